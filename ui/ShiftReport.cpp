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
#include "LangTable.h"
#include "LangIds.h"
#include "EventLogWindow.h"
#include "MeterTestReport.h"
#include "OrdersModel.h"
#include "SummaryGrid.h"

using namespace lang;

namespace {

QString Sum(double AValue) { return FormatSum(AValue).trimmed(); }

QFont ReportFont(int APoints, bool ABold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(APoints);
  f.setBold(ABold);
  return f;
}
}  // namespace

TReportHeading CurrentHeading() {
  TReportHeading h;
  h.Computer = QSysInfo::machineHostName();
  h.Folder = QDir::toNativeSeparators(QDir::currentPath());
  if (const auto id = Central::ReadStationId(QFile::encodeName(QDir::currentPath()).toStdString()))
    h.Station = QString::fromStdString(*id);
  h.Printed = QDateTime::currentDateTime();
  return h;
}

TShiftReport ClosedShiftReport(TConnection& AWork, const TDutyInfo& ADuty) {
  TShiftReport r;
  r.DutyID = ADuty.DutyID;
  r.Start = FormatOrderStamp(ADuty.StartDate);
  r.Stop = ADuty.StopDate ? FormatOrderStamp(*ADuty.StopDate) : QString();
  r.Rows = ReadDutyReport(AWork, ADuty.DutyID);
  r.TestDeliveries = ShiftTestDeliveryLines(AWork, ADuty.DutyID);
  r.Events = ShiftEventLines(AWork, ADuty.DutyID);
  return r;
}

QStringList ReportTitleCells(const TShiftReport& AReport) {
  QStringList t{GetLangString(lsDuty) + QString::number(AReport.DutyID)};
  for (int i = 0; i < 5; ++i) t << GetLangString(lsStartCounter + i);
  return t;
}

QStringList ReportRowCells(const TReportRow& ARow) {
  return {GetLangString(lsTRK) + QString::number(ARow.TRKNo), Sum(ARow.StartSum / 100.0),
          Sum(ARow.StopSum / 100.0), Sum(ARow.TRKItog / 100.0), Sum(ARow.OrderItog / 100.0),
          Sum(ARow.DifItog / 100.0)};
}

QStringList ReportTotalCells(const TReportTotals& ATotals) {
  return {GetLangString(lsTotal),
          Sum(static_cast<double>(ATotals.StartSum) / 100.0),
          Sum(static_cast<double>(ATotals.StopSum) / 100.0),
          Sum(static_cast<double>(ATotals.TRKItog) / 100.0),
          Sum(static_cast<double>(ATotals.OrderItog) / 100.0),
          Sum(static_cast<double>(ATotals.DifItog) / 100.0)};
}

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
  return lines;
}

QString ReportFooter(const TReportHeading& AHeading, int APage, int APages) {
  return GetLangString(lsFooter)
      .arg(QLocale().toString(AHeading.Printed, QLocale::ShortFormat))
      .arg(APage)
      .arg(APages);
}

int PaintShiftReport(QPagedPaintDevice& ADevice, const TShiftReport& AReport,
                     const TReportHeading& AHeading) {
  QPainter p;
  if (!p.begin(&ADevice)) return 0;
  const QRect page(0, 0, ADevice.width(), ADevice.height());  // inside the margins
  const QFont titleFont = ReportFont(14, true);
  const QFont headFont = ReportFont(10);
  const QFont footFont = ReportFont(8);

  // Table rows: one per dispenser, then the totals.
  std::vector<QStringList> rows;
  for (const TReportRow& r : AReport.Rows) rows.push_back(ReportRowCells(r));
  rows.push_back(ReportTotalCells(SumReport(AReport.Rows)));
  const QStringList titles = ReportTitleCells(AReport);
  const QStringList heading = ReportHeadingLines(AReport, AHeading);

  // Column 0 takes the labels, the five numbers share the rest; the table's font is the
  // largest (10 points down to 6) at which every number fits its column.
  const int labelW = page.width() * 18 / 100;
  const int numW = (page.width() - labelW) / 5;
  QFont cellFont = ReportFont(10);
  QFont boldFont = ReportFont(10, true);
  for (int pt = 10; pt >= 6; --pt) {
    cellFont = ReportFont(pt);
    boldFont = ReportFont(pt, true);
    const QFontMetrics fm(boldFont, &ADevice);
    const int room = numW - fm.height() * 2 / 3;
    bool fits = true;
    for (const QStringList& r : rows)
      for (int c = 1; c < r.size() && fits; ++c) fits = fm.horizontalAdvance(r[c]) <= room;
    if (fits) break;
  }
  const int line = QFontMetrics(headFont, &ADevice).height();
  const int cellLine = QFontMetrics(cellFont, &ADevice).height();
  const int rowH = cellLine * 3 / 2;
  const int titleH = cellLine * 5 / 2;  // two lines: long titles wrap
  const int footH = QFontMetrics(footFont, &ADevice).height() * 2;

  const int headH = QFontMetrics(titleFont, &ADevice).height() * 3 / 2 +
                    static_cast<int>(heading.size() - 1) * line * 3 / 2 + line;
  const int firstCap = std::max(1, (page.height() - headH - footH - titleH) / rowH);
  const int nextCap = std::max(1, (page.height() - footH - titleH) / rowH);
  const int n = static_cast<int>(rows.size());
  const int tablePages = n <= firstCap ? 1 : 1 + (n - firstCap + nextCap - 1) / nextCap;

  // The test deliveries, then the shift's events, follow the table, one line each, on
  // further pages when needed.
  const QStringList extras = AReport.TestDeliveries + AReport.Events;
  const int bottom = page.height() - footH;
  const int lastRows = tablePages == 1 ? n : n - firstCap - (tablePages - 2) * nextCap;
  const int tableEnd = (tablePages == 1 ? headH : 0) + titleH + lastRows * rowH;
  std::vector<std::pair<int, int>> extraAt;  // (page, top) of each delivery line
  {
    int pg = tablePages, y = tableEnd + line;
    for (int i = 0; i < extras.size(); ++i) {
      if (y + line > bottom) {
        ++pg;
        y = 0;
      }
      extraAt.push_back({pg, y});
      y += line * 3 / 2;
    }
  }
  const int pages = extraAt.empty() ? tablePages : std::max(tablePages, extraAt.back().first);
  auto drawExtra = [&](int APage) {
    p.setFont(headFont);
    for (size_t i = 0; i < extraAt.size(); ++i)
      if (extraAt[i].first == APage)
        p.drawText(QRect(0, extraAt[i].second, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                   extras[static_cast<int>(i)]);
  };

  auto cellRect = [&](int ACol, int ATop, int AHeight) {
    const int left = ACol == 0 ? 0 : labelW + (ACol - 1) * numW;
    return QRect(left, ATop, ACol == 0 ? labelW : numW, AHeight);
  };
  auto drawRow = [&](const QStringList& ACells, int ATop, int AHeight, bool ABold, bool ATitle) {
    p.setFont(ABold ? boldFont : cellFont);
    for (int c = 0; c < ACells.size() && c < 6; ++c) {
      const QRect r = cellRect(c, ATop, AHeight);
      p.drawRect(r);
      const QRect inner = r.adjusted(cellLine / 3, 0, -cellLine / 3, 0);
      const int align = ATitle ? Qt::AlignCenter | Qt::TextWordWrap
                               : (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
      p.drawText(inner, align, ACells[c]);
    }
  };

  int next = 0;
  for (int pg = 1; pg <= pages; ++pg) {
    if (pg > 1) ADevice.newPage();
    int y = 0;
    if (pg == 1) {
      p.setFont(titleFont);
      const int th = QFontMetrics(titleFont, &ADevice).height();
      p.drawText(QRect(0, y, page.width(), th), Qt::AlignLeft | Qt::AlignVCenter, heading[0]);
      y += th * 3 / 2;
      p.setFont(headFont);
      for (int i = 1; i < heading.size(); ++i) {
        p.drawText(QRect(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, heading[i]);
        y += line * 3 / 2;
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
    drawExtra(pg);
    p.setFont(footFont);
    p.drawText(QRect(0, page.height() - footH, page.width(), footH),
               Qt::AlignRight | Qt::AlignBottom, ReportFooter(AHeading, pg, pages));
  }
  p.end();
  return pages;
}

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
