// SPDX-License-Identifier: MIT
// A shift's counter report on paper.
#include "ShiftReport.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QSysInfo>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "Central.h"
#include "LangIds.h"
#include "../dispensers/Trk.h"
#include "LangLocale.h"
#include "LangTable.h"
#include "LangIds.h"
#include "EventLogWindow.h"
#include "MeterTestReport.h"
#include "OrdersModel.h"
#include "SummaryGrid.h"
#include "../storage/DutyOperator.h"
#include "../storage/StartCounters.h"
#include "../storage/OrderCounters.h"
#include "../storage/ShiftReportData.h"
#include "../i18n/LangIds.h"

using namespace lang;

namespace {

QString Sum(double AValue) { return FormatSum(AValue).trimmed(); }
QString Sum64(int64_t AHundredths) { return Sum(static_cast<double>(AHundredths) / 100.0); }

QFont ReportFont(int APoints, bool ABold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(APoints);
  f.setBold(ABold);
  // No ligatures: the paper's text stays searchable as typed ("fi", not one glyph).
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}
}  // namespace

// Collects the heading facts at the moment of printing: the host name, the working folder with
// native separators, and the print time. The station id is read for the working folder, and
// Station stays empty when ReadStationId gives nothing; ReportHeadingLines then leaves the station
// line out.
TReportHeading CurrentHeading() {
  TReportHeading h;
  h.Computer = QSysInfo::machineHostName();
  h.Folder = QDir::toNativeSeparators(QDir::currentPath());
  if (const auto id = Central::ReadStationId(QFile::encodeName(QDir::currentPath()).toStdString()))
    h.Station = QString::fromStdString(*id);
  h.Printed = QDateTime::currentDateTime();
  return h;
}

// Builds the report of a listed shift from its TDutyInfo. With no stop date, Stop stays empty, and
// ReportHeadingLines then prints the current-shift word in its place. Current is not set here;
// AddShiftDetails copies the stored rows and marks only when it is false.
TShiftReport ClosedShiftReport(TConnection& AWork, const TDutyInfo& ADuty, bool AWithOrders) {
  TShiftReport r;
  r.DutyID = ADuty.DutyID;
  r.Start = FormatOrderStamp(ADuty.StartDate);
  r.Stop = ADuty.StopDate ? FormatOrderStamp(*ADuty.StopDate) : QString();
  AddShiftDetails(AWork, r, AWithOrders);
  return r;
}

// Fills everything except the start and stop stamps from the stored shift data. When
// ShiftReportData::Read gives nothing, the report is returned untouched. Each order is flagged by
// whether its key is in the stopped, test or end-unread key sets.
void AddShiftDetails(TConnection& AWork, TShiftReport& AReport, bool AWithOrders) {
  const std::optional<ShiftReportData::TShiftData> d =
      ShiftReportData::Read(AWork, AReport.DutyID, AWithOrders);
  if (!d) return;
  // A current shift's rows and marks come from the counters just read.
  if (!AReport.Current) {
    AReport.Rows = d->Rows;
    AReport.Marks = d->Marks;
  }
  AReport.Operator = QString::fromStdString(d->Operator);
  AReport.Money = d->Money;
  AReport.TestDeliveries = TestDeliveryLines(d->TestDeliveries);
  AReport.Events = ShiftEventLines(d->Events);
  AReport.StoppedKeys = d->StoppedKeys;
  AReport.TestKeys = d->TestKeys;
  AReport.EndUnreadKeys = d->EndUnreadKeys;
  // Rebuilt from empty so that calling this again on the same report does not list any order
  // twice.
  AReport.Orders.clear();
  for (const TOrderRow& o : d->Orders)
    AReport.Orders.push_back({o, d->StoppedKeys.count(o.Key) > 0, d->TestKeys.count(o.Key) > 0,
                              d->EndUnreadKeys.count(o.Key) > 0});
  AReport.Figures = d->Figures;
}

// Eight titles in the same order as FiguresRows' cells; PaintShiftReport gives this table eight
// width percentages to match.
QStringList FiguresTitleCells() {
  return {GetLangString(lang::lsReportPump),      GetLangString(lang::lsFiguresFuellings),
          GetLangString(lang::lsFiguresFlowAvg),  GetLangString(lang::lsFiguresFlowPeak),
          GetLangString(lang::lsFiguresStart),    GetLangString(lang::lsFiguresStopped),
          GetLangString(lang::lsFiguresDrops),    GetLangString(lang::lsFiguresNoLink)};
}

// Milliseconds to H:MM:SS, with the hours unbounded and the leftover milliseconds dropped. For
// example, 3725400 ms gives s = 3725, which prints as 1:02:05 (3725/3600 = 1, 3725/60 % 60 = 2,
// 3725 % 60 = 5).
QString Duration(int64_t AMs) {
  const int64_t s = AMs / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// One row per pump of AReport.Figures. The optional flow values print as a dash when absent;
// otherwise they are shown as hundredths through Sum64.
std::vector<QStringList> FiguresRows(const TShiftReport& AReport) {
  std::vector<QStringList> rows;
  auto opt = [](const auto& AValue) { return AValue ? Sum64(*AValue) : QStringLiteral("-"); };
  // The start median is rounded to hundredths of a second by (ms + 5) / 10 before Sum64. For
  // example, 1234 ms becomes 123 hundredths, that is 1.23 seconds.
  for (const ShiftDetails::TPumpFiguresRow& f : AReport.Figures)
    rows.push_back({GetLangString(lsTRK) + QString::number(f.TRKNo), QString::number(f.Fuellings),
                    opt(f.FlowAvg), opt(f.FlowPeak),
                    f.StartMedianMs ? Sum64((*f.StartMedianMs + 5) / 10) : QStringLiteral("-"),
                    QString::number(f.Stopped), QString::number(f.Drops), Duration(f.NoLinkMs)});
  return rows;
}

// Builds the counter marks from the live dispensers rather than storage. Stop is unread when the
// dispenser's last counter reading failed. Start is unread when no start counter is stored for
// this shift, pump and link address.
std::vector<ShiftDetails::TCounterMark> CounterMarksNow(TConnection& AWork, int32_t ADutyID,
                                                        const std::vector<TTRK*>& ATRKs) {
  std::vector<ShiftDetails::TCounterMark> marks;
  for (const TTRK* t : ATRKs) {
    ShiftDetails::TCounterMark m;
    m.TRKNo = t->FTRKNo;
    m.StopUnread = !t->FLastCounterOk;
    // LastRead is written in the same format that CounterMarkText parses back. An invalid read
    // time leaves it empty, which CounterMarkText shows as never read.
    if (m.StopUnread && t->FCounterReadAt.isValid())
      m.LastRead = t->FCounterReadAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    // The start counter is known only as read at this address (or the previous close's
    // stop counter read there).
    m.StartUnread = !StartCounters::Read(AWork, ADutyID, t->FTRKNo, t->FPtnLL->FAddress);
    marks.push_back(m);
  }
  return marks;
}

// Gives the first mark of the pump that has something unread. A mark with both flags false counts
// as no mark, so that row gets no asterisk. The pointer points into AReport.Marks and is only
// valid while that vector is unchanged.
const ShiftDetails::TCounterMark* MarkOf(const TShiftReport& AReport, int32_t ATRKNo) {
  for (const ShiftDetails::TCounterMark& m : AReport.Marks)
    if (m.TRKNo == ATRKNo && (m.StopUnread || m.StartUnread)) return &m;
  return nullptr;
}

// Joins up to three parts with "; ": the last read time (or never read), the typed stop value, and
// the unread start. A typed value is shown only together with an unread stop.
QString CounterMarkText(const ShiftDetails::TCounterMark& AMark) {
  QStringList parts;
  if (AMark.StopUnread) {
    const QDateTime at = QDateTime::fromString(QString::fromStdString(AMark.LastRead),
                                               QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    parts << (at.isValid() ? GetLangString(lang::lsReportMarkLastRead)
                                 .arg(LangLocale().toString(at, QStringLiteral("d MMM HH:mm")))
                           : GetLangString(lang::lsReportMarkNeverRead));
  }
  if (AMark.StopUnread && AMark.StopTyped) {
    // When TypedAt does not parse, the raw stored text is printed instead of a localized time.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(AMark.TypedAt),
                                               QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    parts << GetLangString(lang::lsReportMarkTyped)
                 .arg(Sum64(*AMark.StopTyped), QString::fromStdString(AMark.TypedBy),
                      at.isValid() ? LangLocale().toString(at, QStringLiteral("d MMM HH:mm"))
                                   : QString::fromStdString(AMark.TypedAt));
  }
  if (AMark.StartUnread) parts << GetLangString(lang::lsReportMarkStartUnread);
  return parts.join(QStringLiteral("; "));
}

// Lists the moved pumps first, then one line per marked row in the order of Rows. The " *:" ties
// each line to the asterisk that ReportRowCells puts on that pump's row. A mark whose pump has no
// row in Rows is not listed.
QStringList CounterMarkLines(const TShiftReport& AReport) {
  QStringList lines;
  for (int32_t no : AReport.Moved) lines << GetLangString(lang::lsPaperPumpMoved).arg(no);
  for (const TReportRow& r : AReport.Rows)
    if (const ShiftDetails::TCounterMark* m = MarkOf(AReport, r.TRKNo))
      lines << GetLangString(lsTRK) + QString::number(r.TRKNo) + QStringLiteral(" *: ") +
                   CounterMarkText(*m);
  return lines;
}

// Five titles matching MoneyRows' cells and the widths {18, 18, 16, 24, 24} used in
// PaintShiftReport.
QStringList MoneyTitleCells() {
  return {GetLangString(lang::lsReportPump), GetLangString(lang::lsReportPrice),
          GetLangString(lang::lsReportOrders), GetLangString(lang::lsReportLitres),
          GetLangString(lang::lsReportMoney)};
}

// A pump sold at exactly one price shows that price in its own row. With several prices, its price
// cell stays empty and an indented row per price follows it. The total row adds up only the pump
// rows, so the price rows are never counted twice.
std::vector<QStringList> MoneyRows(const TShiftReport& AReport) {
  std::vector<QStringList> rows;
  // Totals are summed in hundredths as int64_t and converted only at display time.
  int64_t orders = 0, litres = 0, money = 0;
  for (const ShiftDetails::TPumpMoney& p : AReport.Money) {
    const bool one = p.Prices.size() == 1;
    rows.push_back({GetLangString(lsTRK) + QString::number(p.TRKNo),
                    one ? Sum64(p.Prices.front().Price) : QString(), QString::number(p.Orders),
                    Sum64(p.Litres), Sum64(p.Money)});
    if (!one)
      for (const ShiftDetails::TPriceLine& l : p.Prices)
        rows.push_back({QStringLiteral("   ") + GetLangString(lang::lsReportAtPrice), Sum64(l.Price),
                        QString::number(l.Orders), Sum64(l.Litres), Sum64(l.Money)});
    orders += p.Orders;
    litres += p.Litres;
    money += p.Money;
  }
  rows.push_back({GetLangString(lsTotal), QString(), QString::number(orders), Sum64(litres),
                  Sum64(money)});
  return rows;
}

// Nine titles. OrderListCells fills them in the same order, and PaintShiftReport gives nine
// widths.
QStringList OrderListTitleCells() {
  return {GetLangString(lang::lsReportOrderNo), GetLangString(lang::lsReportPump),
          GetLangString(lsStarted),             GetLangString(lsFinished),
          GetLangString(lang::lsReportPrice),   GetLangString(lang::lsReportPreset),
          GetLangString(lang::lsReportLitres),  GetLangString(lang::lsReportMoney),
          GetLangString(lang::lsReportMark)};
}

// Any combination of the three marks, joined with a comma. With none set, the result is an empty
// cell.
QString OrderMarkText(bool AStopped, bool ATest, bool AEndUnread) {
  QStringList m;
  if (AStopped) m << GetLangString(lang::lsReportStopped);
  if (ATest) m << GetLangString(lang::lsReportTestDelivery);
  if (AEndUnread) m << GetLangString(lang::lsOrderCounterUnread);
  return m.join(QStringLiteral(", "));
}

// An unfinished order gets its stop stamp from an empty string. Its delivered litres and money
// stay blank when they are absent. The preset column shows LitrIn.
QStringList OrderListCells(const TShiftReport::TOrder& AOrder) {
  const TOrderRow& o = AOrder.Row;
  return {QString::number(o.Key),
          QString::number(o.TRKNo),
          FormatOrderStamp(o.StartDate),
          FormatOrderStamp(o.StopDate.value_or(std::string())),
          Sum64(o.Price),
          Sum64(o.LitrIn),
          o.LitrOut ? Sum64(*o.LitrOut) : QString(),
          o.CashOut ? Sum64(*o.CashOut) : QString(),
          OrderMarkText(AOrder.Stopped, AOrder.Test, AOrder.EndUnread)};
}

QString SignatureLine() { return GetLangString(lang::lsReportSignatures); }

// The first cell is the shift number. The next five take the language ids that directly follow
// lsStartCounter, so those five ids must stay consecutive and in column order.
QStringList ReportTitleCells(const TShiftReport& AReport) {
  QStringList t{GetLangString(lsDuty) + QString::number(AReport.DutyID)};
  for (int i = 0; i < 5; ++i) t << GetLangString(lsStartCounter + i);
  return t;
}

// Gives six cells: the label, then start, stop, dispenser total, order total and difference. A
// marked row's label gets " *".
QStringList ReportRowCells(const TReportRow& ARow, bool AMarked) {
  // A counter not read is no number, nor is a difference it takes part in.
  const QString notRead = GetLangString(lang::lsReportNotRead);
  const QString notKnown = GetLangString(lang::lsNotKnown);
  // When DifferencesKnown is false, the dispenser total and the difference show the not-known
  // word. The order total is always a number, since it does not depend on the counters.
  const bool diffs = ARow.DifferencesKnown();
  QString stop = ARow.StopKnown ? Sum64(ARow.StopSum) : notRead;
  // A stop counter typed in by hand is wrapped in the lsTypedValue text, so on paper it is set
  // apart from a read one.
  if (ARow.StopKnown && ARow.StopTyped) stop = GetLangString(lang::lsTypedValue).arg(stop);
  return {GetLangString(lsTRK) + QString::number(ARow.TRKNo) + (AMarked ? QStringLiteral(" *") : QString()),
          ARow.StartKnown ? Sum64(ARow.StartSum) : notRead, stop,
          diffs ? Sum64(ARow.TRKItog) : notKnown, Sum64(ARow.OrderItog),
          diffs ? Sum64(ARow.DifItog) : notKnown};
}

// Each counter total is shown only when its known-flag is set. The order total is always shown.
// Hundredths are divided by 100 just as Sum64 does.
QStringList ReportTotalCells(const TReportTotals& ATotals) {
  const QString notKnown = GetLangString(lang::lsNotKnown);
  return {GetLangString(lsTotal),
          ATotals.StartKnown ? Sum(static_cast<double>(ATotals.StartSum) / 100.0) : notKnown,
          ATotals.StopKnown ? Sum(static_cast<double>(ATotals.StopSum) / 100.0) : notKnown,
          ATotals.DifferencesKnown ? Sum(static_cast<double>(ATotals.TRKItog) / 100.0) : notKnown,
          Sum(static_cast<double>(ATotals.OrderItog) / 100.0),
          ATotals.DifferencesKnown ? Sum(static_cast<double>(ATotals.DifItog) / 100.0) : notKnown};
}

// Entry 0 is the big title that PaintShiftReport draws in its title font; the rest are heading
// lines. The stop stamp falls back to the current-shift word when the report is current or its
// stop is empty.
QStringList ReportHeadingLines(const TShiftReport& AReport, const TReportHeading& AHeading) {
  const QString stop = AReport.Current || AReport.Stop.isEmpty() ? GetLangString(lsCurrent)
                                                                 : AReport.Stop;
  QStringList lines = {QStringLiteral("ZARNIC"),
          GetLangString(lsDuty) + QString::number(AReport.DutyID),
          GetLangString(lsStarted) + QStringLiteral(": ") + AReport.Start + QStringLiteral("    ") +
              GetLangString(lsFinishedAt) + QStringLiteral(": ") + stop,
          GetLangString(lsComputer).arg(AHeading.Computer),
          GetLangString(lsFolder).arg(AHeading.Folder)};
  if (!AHeading.Station.isEmpty()) lines << GetLangString(lang::lsOfficeStation).arg(AHeading.Station);
  // Inserted at index 3, so the operator comes right after the start and finish line and before
  // the computer line.
  if (!AReport.Operator.isEmpty()) lines.insert(3, GetLangString(lang::lsReportOperator).arg(AReport.Operator));
  return lines;
}

// The footer holds the print time in the locale's short format, then the page number and the page
// count.
QString ReportFooter(const TReportHeading& AHeading, int APage, int APages) {
  return GetLangString(lsFooter)
      .arg(LangLocale().toString(AHeading.Printed, QLocale::ShortFormat))
      .arg(APage)
      .arg(APages);
}

// Works in two passes. First it measures everything and assigns each item a page and a top, so the
// page count is known before any footer "page of pages" is drawn. Then it draws page by page. It
// returns the page count, or 0 when the painter cannot start on the device.
int PaintShiftReport(QPagedPaintDevice& ADevice, const TShiftReport& AReport,
                     const TReportHeading& AHeading, const TPaperSink& ASink) {
  QPainter p;
  if (!p.begin(&ADevice)) return 0;
  // Coordinates are in device units, starting at the top left corner inside the margins.
  const QRect page(0, 0, ADevice.width(), ADevice.height());  // inside the margins
  int curPage = 1;
  // All text goes through PaperText with the page being drawn; curPage is updated in the drawing
  // loop below.
  auto text = [&](const QRect& ARect, int AFlags, const QString& AText) {
    PaperText(p, ASink, curPage, page, ARect, AFlags, AText);
  };
  const QFont titleFont = ReportFont(14, true);
  const QFont headFont = ReportFont(10);
  const QFont footFont = ReportFont(8);

  // Metrics are taken against the device, so widths and heights come in the device's units (for
  // example 300 dpi for the PDF).
  auto fm = [&ADevice](const QFont& AFont) { return QFontMetricsF(AFont, &ADevice); };

  // Table rows: one per dispenser, then the totals.
  std::vector<QStringList> rows;
  for (const TReportRow& r : AReport.Rows)
    rows.push_back(ReportRowCells(r, MarkOf(AReport, r.TRKNo) != nullptr));
  // The totals row comes last, and the drawing loop makes it bold by its index n - 1.
  rows.push_back(ReportTotalCells(SumReport(AReport.Rows)));
  const QStringList titles = ReportTitleCells(AReport);
  const QStringList heading = ReportHeadingLines(AReport, AHeading);

  // Column 0 takes the labels, the five numbers share the rest; the table's font is the
  // largest (10 points down to 5) at which every cell fits its column on one line.
  const int labelW = page.width() * 18 / 100;
  const int numW = (page.width() - labelW) / 5;
  QFont cellFont = ReportFont(10);
  QFont boldFont = ReportFont(10, true);
  // If nothing fits even at 5 points, the loop ends with 5-point fonts, and the cells are drawn at
  // that size anyway.
  for (int pt = 10; pt >= 5; --pt) {
    cellFont = ReportFont(pt);
    boldFont = ReportFont(pt, true);
    const QFontMetricsF bm = fm(boldFont);
    // Each side of a cell keeps a third of a line as padding. The extra 2 units leave a little
    // slack for rounding.
    const int pad = QFontMetrics(cellFont, &ADevice).height() / 3;
    bool fits = true;
    for (const QStringList& r : rows)
      for (int c = 0; c < r.size() && c < 6 && fits; ++c)
        fits = bm.horizontalAdvance(r[c]) + 2 <= (c == 0 ? labelW : numW) - 2 * pad;
    // Titles wrap between words; a word ("Расхождение") must fit whole.
    for (int c = 0; c < titles.size() && c < 6 && fits; ++c)
      fits = PaperWordsFit(bm, (c == 0 ? labelW : numW) - 2 * pad, titles[c]);
    if (fits) break;
  }
  const int line = QFontMetrics(headFont, &ADevice).height();
  const int cellLine = QFontMetrics(cellFont, &ADevice).height();
  // Data rows are 1.5 lines high. The title row is at least 2.5 lines high and grows with its
  // wrapped titles.
  const int rowH = cellLine * 3 / 2;
  // The title row is as high as its highest wrapped title.
  int titleH = cellLine * 5 / 2;
  for (int c = 0; c < titles.size() && c < 6; ++c)
    titleH = std::max(titleH, PaperHeight(fm(boldFont), (c == 0 ? labelW : numW) - 2 * (cellLine / 3),
                                          Qt::AlignCenter | Qt::TextWordWrap, titles[c]) +
                                  cellLine / 2);
  const int footH = QFontMetrics(footFont, &ADevice).height() * 2;

  // The heading's lines wrap (a long folder or name), each as high as it needs.
  const int th = QFontMetrics(titleFont, &ADevice).height();
  auto lineFlags = [&](const QFont& AFont, const QString& AText) {
    return Qt::AlignLeft | Qt::AlignVCenter | PaperWrap(fm(AFont), page.width(), AText);
  };
  std::vector<int> headLineH;
  // The same sum of heights that the drawing loop steps through on page 1: the title line, its
  // gap, each heading line plus half a line, then one line before the table.
  int headH = th * 3 / 2 + line;
  for (int i = 1; i < heading.size(); ++i) {
    headLineH.push_back(std::max(line, PaperHeight(fm(headFont), page.width(),
                                                   lineFlags(headFont, heading[i]), heading[i])));
    headH += headLineH.back() + line / 2;
  }
  // At least one row per page, so the table always advances even when the heading leaves no room.
  const int firstCap = std::max(1, (page.height() - headH - footH - titleH) / rowH);
  const int nextCap = std::max(1, (page.height() - footH - titleH) / rowH);
  const int n = static_cast<int>(rows.size());
  // For example, n = 12, firstCap = 5 and nextCap = 8 give 1 + (12 - 5 + 7) / 8 = 2 pages.
  // lastRows is then 12 - 5 = 7, and tableEnd = titleH + 7 * rowH.
  const int tablePages = n <= firstCap ? 1 : 1 + (n - firstCap + nextCap - 1) / nextCap;

  // After the table, in this order: the marks, the money table, the test deliveries, the
  // orders and the signatures; each a line or a table row, on further pages when needed (a
  // table's titles are repeated at the top of a new page).
  const int bottom = page.height() - footH;
  const int lastRows = tablePages == 1 ? n : n - firstCap - (tablePages - 2) * nextCap;
  const int tableEnd = (tablePages == 1 ? headH : 0) + titleH + lastRows * rowH;
  // A layout unit after the counter table: a text line, a table title or a table row. Title is -1
  // for lines and for titles; rows hold the index of their title item, so it can be repeated at
  // the top of a new page.
  struct TItem {
    QStringList Cells;        // one cell: a line of text
    std::vector<int> Widths;  // per cell, in percent of the page; empty for a line
    QFont Font;
    int Height = 0;
    int Title = -1;           // index of the table's title row
    bool Box = false;
  };
  std::vector<TItem> items;
  // A line wraps when it is wider than the page: it grows by the lines it takes.
  auto addLine = [&](const QString& AText, const QFont& AFont, int AHeight) {
    const int need = PaperHeight(fm(AFont), page.width(), lineFlags(AFont, AText), AText);
    const int one = QFontMetrics(AFont, &ADevice).height();
    items.push_back({{AText}, {}, AFont, std::max(AHeight, need + AHeight - one), -1, false});
  };
  // A table's font is the largest (APoints down to 5) at which every word of its titles and
  // cells fits its column; a cell wraps between words and its row grows to hold it.
  auto addTable = [&](const QStringList& ATitles, const std::vector<QStringList>& ARows,
                      const std::vector<int>& AWidths, int APoints, bool ABoldLast) {
    QFont f = ReportFont(APoints), b = ReportFont(APoints, true);
    for (int pt = APoints; pt >= 5; --pt) {
      f = ReportFont(pt);
      b = ReportFont(pt, true);
      const int pad = QFontMetrics(f, &ADevice).height() / 3;
      bool fits = true;
      for (size_t c = 0; c < AWidths.size() && fits; ++c) {
        const qreal room = page.width() * AWidths[c] / 100 - 2 * pad;
        fits = PaperWordsFit(fm(b), room, ATitles.value(static_cast<int>(c)));
        for (const QStringList& r : ARows) fits = fits && PaperWordsFit(fm(b), room, r.value(static_cast<int>(c)));
      }
      if (fits) break;
    }
    const int l = QFontMetrics(f, &ADevice).height();
    auto height = [&](const QStringList& ACells, const QFont& AFont, int AMin, int AFlags) {
      int h = AMin;
      for (int c = 0; c < ACells.size() && c < static_cast<int>(AWidths.size()); ++c)
        h = std::max(h, PaperHeight(fm(AFont), page.width() * AWidths[static_cast<size_t>(c)] / 100 - 2 * (l / 3),
                                    AFlags, ACells[c]) + l / 2);
      return h;
    };
    const int title = static_cast<int>(items.size());
    // Title cells are centred and wrapped, with a minimum of 2.5 lines. Data rows are left-aligned
    // for measuring, with a minimum of 1.5 lines.
    items.push_back({ATitles, AWidths, b, height(ATitles, b, l * 5 / 2, Qt::AlignCenter | Qt::TextWordWrap), -1, true});
    for (size_t i = 0; i < ARows.size(); ++i) {
      const QFont& rf = ABoldLast && i + 1 == ARows.size() ? b : f;
      items.push_back({ARows[i], AWidths, rf, height(ARows[i], rf, l * 3 / 2, Qt::AlignLeft | Qt::TextWordWrap),
                       title, true});
    }
  };
  // The order of pushes is the order on paper: marks, money, figures when present, test
  // deliveries, events, orders when present, then the signatures after a two-line gap.
  for (const QString& l : CounterMarkLines(AReport)) addLine(l, headFont, line * 3 / 2);
  addLine(QString(), headFont, line / 2);
  addLine(GetLangString(lang::lsReportMoneyHeading), ReportFont(10, true), line * 3 / 2);
  // Starts from the counter table's chosen size, so the money table matches it unless its own
  // cells need a smaller font.
  addTable(MoneyTitleCells(), MoneyRows(AReport), {18, 18, 16, 24, 24}, cellFont.pointSize(), true);
  if (!AReport.Figures.empty()) {
    addLine(QString(), headFont, line / 2);
    addLine(GetLangString(lang::lsFiguresHeading), ReportFont(10, true), line * 3 / 2);
    addTable(FiguresTitleCells(), FiguresRows(AReport), {12, 10, 13, 13, 15, 12, 11, 14}, 7, false);
  }
  if (!AReport.TestDeliveries.isEmpty()) addLine(QString(), headFont, line / 2);
  for (const QString& l : AReport.TestDeliveries) addLine(l, headFont, line * 3 / 2);
  if (!AReport.Events.isEmpty()) addLine(QString(), headFont, line / 2);
  for (const QString& l : AReport.Events) addLine(l, headFont, line * 3 / 2);
  if (!AReport.Orders.empty()) {
    addLine(QString(), headFont, line / 2);
    addLine(GetLangString(lang::lsReportOrdersHeading), ReportFont(10, true), line * 3 / 2);
    std::vector<QStringList> orders;
    for (const TShiftReport::TOrder& o : AReport.Orders) orders.push_back(OrderListCells(o));
    addTable(OrderListTitleCells(), orders, {8, 5, 17, 17, 8, 9, 10, 11, 15}, 7, false);
  }
  addLine(QString(), headFont, line * 2);
  addLine(SignatureLine(), headFont, line * 3 / 2);

  // Items are placed from just below the counter table on its last page. An item that would cross
  // the footer starts a new page. If that item is a table row, its title is repeated at the top
  // and the row goes below it.
  std::vector<std::pair<int, int>> itemAt;  // (page, top) of each item; titles repeated
  std::vector<std::pair<int, int>> repeatAt;  // (page, title item) drawn at the page's top
  {
    int pg = tablePages, y = tableEnd + line;
    for (size_t i = 0; i < items.size(); ++i) {
      if (y + items[i].Height > bottom) {
        ++pg;
        y = 0;
        if (items[i].Title >= 0) {
          repeatAt.push_back({pg, items[i].Title});
          y += items[static_cast<size_t>(items[i].Title)].Height;
        }
      }
      itemAt.push_back({pg, y});
      y += items[i].Height;
    }
  }
  // The last placed item's page sets the count; without items it is the counter table's page
  // count.
  const int pages = itemAt.empty() ? tablePages : std::max(tablePages, itemAt.back().first);
  // A line spans the full page width. A table item draws boxed cells. Title cells are centred; in
  // data rows the first column is left-aligned and the others right-aligned.
  auto drawItem = [&](const TItem& AItem, int ATop) {
    p.setFont(AItem.Font);
    if (AItem.Widths.empty()) {
      text(QRect(0, ATop, page.width(), AItem.Height), lineFlags(AItem.Font, AItem.Cells.value(0)),
           AItem.Cells.value(0));
      return;
    }
    const int pad = QFontMetrics(AItem.Font, &ADevice).height() / 3;
    int left = 0;
    for (int c = 0; c < AItem.Cells.size() && c < static_cast<int>(AItem.Widths.size()); ++c) {
      const int w = page.width() * AItem.Widths[static_cast<size_t>(c)] / 100;
      const QRect r(left, ATop, w, AItem.Height);
      p.drawRect(r);
      text(r.adjusted(pad, 0, -pad, 0),
           AItem.Title < 0 ? Qt::AlignCenter | Qt::TextWordWrap
                           : (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter |
                                 Qt::TextWordWrap,
           AItem.Cells[c]);
      left += w;
    }
  };
  // The repeated titles are drawn first, at top 0; the layout already placed that page's rows
  // below their height.
  auto drawExtra = [&](int APage) {
    for (const auto& [pg, title] : repeatAt)
      if (pg == APage) drawItem(items[static_cast<size_t>(title)], 0);
    for (size_t i = 0; i < items.size(); ++i)
      if (itemAt[i].first == APage) drawItem(items[i], itemAt[i].second);
  };

  // Column 0 starts at the left edge, and column k starts at labelW + (k - 1) * numW.
  auto cellRect = [&](int ACol, int ATop, int AHeight) {
    const int left = ACol == 0 ? 0 : labelW + (ACol - 1) * numW;
    return QRect(left, ATop, ACol == 0 ? labelW : numW, AHeight);
  };
  // Only title cells wrap; data cells stay on one line, since the font was chosen so that they
  // fit.
  auto drawRow = [&](const QStringList& ACells, int ATop, int AHeight, bool ABold, bool ATitle) {
    p.setFont(ABold ? boldFont : cellFont);
    for (int c = 0; c < ACells.size() && c < 6; ++c) {
      const QRect r = cellRect(c, ATop, AHeight);
      p.drawRect(r);
      const QRect inner = r.adjusted(cellLine / 3, 0, -cellLine / 3, 0);
      const int align = ATitle ? Qt::AlignCenter | Qt::TextWordWrap
                               : (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
      text(inner, align, ACells[c]);
    }
  };

  // The index of the next counter row to draw; it carries across pages.
  int next = 0;
  for (int pg = 1; pg <= pages; ++pg) {
    // The device already has its first page open, so a new page is started only from page 2 on.
    if (pg > 1) ADevice.newPage();
    curPage = pg;
    int y = 0;
    // The heading is drawn only on page 1, using the heights measured earlier, so tableEnd and
    // firstCap still hold.
    if (pg == 1) {
      p.setFont(titleFont);
      text(QRect(0, y, page.width(), th), Qt::AlignLeft | Qt::AlignVCenter, heading[0]);
      y += th * 3 / 2;
      p.setFont(headFont);
      for (int i = 1; i < heading.size(); ++i) {
        const int h = headLineH[static_cast<size_t>(i - 1)];
        text(QRect(0, y, page.width(), h), lineFlags(headFont, heading[i]), heading[i]);
        y += h + line / 2;
      }
      y += line;
    }
    if (pg <= tablePages) {
      drawRow(titles, y, titleH, true, true);
      y += titleH;
      const int cap = pg == 1 ? firstCap : nextCap;
      for (int i = 0; i < cap && next < n; ++i, ++next) {
        drawRow(rows[static_cast<size_t>(next)], y, rowH, next == n - 1, false);
        y += rowH;
      }
    }
    // Drawn after the counter table, so on its last page the extra items fall below the table at
    // the tops the layout gave them.
    drawExtra(pg);
    p.setFont(footFont);
    text(QRect(0, page.height() - footH, page.width(), footH), Qt::AlignRight | Qt::AlignBottom,
         ReportFooter(AHeading, pg, pages));
  }
  p.end();
  return pages;
}

// Writes an A4 portrait PDF at 300 dpi with 15 mm margins on every side. It returns false when
// painting could not start; otherwise it returns whether the file now exists at APath.
bool SaveShiftReportPdf(const QString& APath, const TShiftReport& AReport,
                        const TReportHeading& AHeading) {
  QPdfWriter pdf(APath);
  pdf.setCreator(QStringLiteral("ZARNIC"));
  pdf.setTitle(GetLangString(lsDuty) + QString::number(AReport.DutyID));
  pdf.setResolution(300);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
  if (PaintShiftReport(pdf, AReport, AHeading) == 0) return false;
  return QFile::exists(APath);
}
