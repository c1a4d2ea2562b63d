// SPDX-License-Identifier: MIT
// The meter-test certificate.
#include "MeterCertificate.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include "LangLocale.h"
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSysInfo>
#include <algorithm>

#include "../dispensers/MeterMath.h"
#include "../i18n/LangIds.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "Station.h"

namespace {

// Language string ids used here by number; lsMeasureCol is the first of five consecutive column
// titles that CertificateTitleCells reads.
enum : int {
  lsNormal = 145,
  lsSlow = 146,
  lsMeasureCol = 167,  // 167..171: measure, meter, measured, error, flow
  lsResultCol = 173,
  lsResPass = 174,
  lsResFail = 175,
  lsResAborted = 176,
};

QString L(int N) { return GetLangString(N); }
// A value in hundredths, formatted by MeterMath::Hundredths and given the language's decimal
// point.
QString Units(int64_t AHundredths) {
  return LangNumberText(QString::fromStdString(MeterMath::Hundredths(AHundredths)));
}

QFont CertFont(int APoints, bool ABold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(APoints);
  f.setBold(ABold);
  // No ligatures: the paper's text stays searchable as typed ("fi", not one glyph).
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

// Only the date part is kept; a stamp not in this form gives an invalid date, whose text is empty.
QDate DateOf(const std::string& AStamp) {
  return QDateTime::fromString(QString::fromStdString(AStamp), QStringLiteral("yyyy-MM-dd HH:mm:ss")).date();
}

}  // namespace

// Returns nullopt when MeterSession::Issue issues nothing; otherwise adds the host name, the
// current folder in native separators and ANow as the print time, and the issue stamp is ANow to
// the second.
std::optional<TMeterCertificate> IssueMeterCertificate(TConnection& AWork, int32_t ATRKNo,
                                                       const std::vector<int64_t>& APicked,
                                                       const QDateTime& ANow) {
  std::optional<MeterSession::TCertificate> cert = MeterSession::Issue(
      AWork, ATRKNo, APicked, ANow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
  if (!cert) return std::nullopt;
  TMeterCertificate c;
  c.Station = QSysInfo::machineHostName();
  c.Folder = QDir::toNativeSeparators(QDir::currentPath());
  c.Printed = ANow;
  c.Cert = std::move(*cert);
  return c;
}

// Ten-thousandths as a decimal with the language's point, the fraction padded to four digits:
// 10025 gives "1.0025" and 9876 gives "0.9876".
QString FactorText(int32_t ATenThousandths) {
  return QStringLiteral("%1%2%3")
      .arg(ATenThousandths / 10000)
      .arg(LangDecimalPoint())
      .arg(ATenThousandths % 10000, 4, 10, QLatin1Char('0'));
}

namespace {

// A stamp shorter than 16 characters comes back whole.
QString Stamp(const std::string& AStamp) {
  // "yyyy-mm-dd hh:mm:ss" shown to the minute.
  return QString::fromStdString(AStamp.substr(0, 16));
}

// The distinct values of the listed tests, in their order, joined.
template <class F>
QString Distinct(const std::vector<MeterTests::TRow>& ATests, F AText) {
  // Values are kept in the order they first appear; repeats are skipped.
  QStringList seen;
  for (const MeterTests::TRow& r : ATests) {
    const QString t = AText(r);
    if (!seen.contains(t)) seen << t;
  }
  return seen.join(QStringLiteral(", "));
}

// Compares each test's date part with the first test's, so ATests must not be empty;
// CertificateRows checks that before calling.
bool OneDay(const std::vector<MeterTests::TRow>& ATests) {
  for (const MeterTests::TRow& r : ATests)
    if (r.StartDate.substr(0, 10) != ATests.front().StartDate.substr(0, 10)) return false;
  return true;
}

// Known abort reasons get the language's words, any other is shown as stored, and no reason gives
// "".
QString ReasonText(const std::optional<std::string>& AReason) {
  if (!AReason) return QString();
  if (*AReason == MeterTests::ReasonNoPump) return L(lang::lsMeterReasonNoPump);
  if (*AReason == MeterTests::ReasonStopped) return L(lang::lsMeterReasonStopped);
  if (*AReason == MeterTests::ReasonNoOrder) return L(lang::lsMeterReasonNoOrder);
  return QString::fromStdString(*AReason);
}

}  // namespace

QStringList CertificateHeadLines(const TMeterCertificate& ACert) {
  const std::vector<MeterTests::TRow>& tests = ACert.Cert.Tests;
  const QString addresses = Distinct(tests, [](const MeterTests::TRow& r) {
    return r.Adress ? QString::number(*r.Adress) : L(lang::lsCertNotRecorded);
  });
  const QString days = Distinct(tests, [](const MeterTests::TRow& r) {
    return DateOf(r.StartDate).toString(QStringLiteral("yyyy-MM-dd"));
  });
  const QString nominals = Distinct(tests, [](const MeterTests::TRow& r) { return Units(r.Nominal); });
  const QString ids = Distinct(tests, [](const MeterTests::TRow& r) {
    return r.MeasureID.empty() ? L(lang::lsCertNotGiven) : QString::fromStdString(r.MeasureID);
  });
  return {L(lang::lsCertTitle),
          L(lang::lsCertNumber).arg(ACert.Number()).arg(Stamp(ACert.Cert.Stored.IssuedAt)),
          L(lang::lsCertPrinted).arg(ACert.Printed.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
          L(lang::lsCertStation).arg(ACert.Station, ACert.Folder),
          L(lang::lsCertPump).arg(ACert.TRKNo()).arg(addresses),
          L(lang::lsCertDate).arg(days),
          L(lang::lsCertMeasure).arg(nominals),
          L(lang::lsCertMeasureID).arg(ids)};
}

QStringList CertificateTitleCells() {
  QStringList t{L(21), L(lang::lsCertTimeCol), L(lang::lsCertFlowKind)};  // "#": the test's number here
  for (int i = 0; i < 5; ++i) t << L(lsMeasureCol + i);
  t << L(lsResultCol) << L(lang::lsMeterColNote);
  return t;
}

// Only tests MeterSession::Listed accepts become rows, numbered 1, 2, ... in that order, so the
// numbers have no gaps where tests were skipped.
std::vector<TCertificateLine> CertificateRows(const TMeterCertificate& ACert) {
  const std::vector<MeterTests::TRow>& tests = ACert.Cert.Tests;
  // Whether all tests share one day is judged over every test, listed or not.
  const bool oneDay = tests.empty() || OneDay(tests);
  std::vector<TCertificateLine> rows;
  int n = 0;
  for (const MeterTests::TRow& r : tests) {
    if (!MeterSession::Listed(r)) continue;
    const QString verdict = r.Result == MeterTests::ResultPass   ? L(lsResPass)
                            : r.Result == MeterTests::ResultFail ? L(lsResFail)
                                                                 : L(lsResAborted);
    // An abort reason is noted only for aborted tests; a void reason replaces any note.
    QString note = r.Result == MeterTests::ResultAborted ? ReasonText(r.Reason) : QString();
    if (r.VoidReason) note = L(lang::lsMeterVoidNote).arg(QString::fromStdString(*r.VoidReason));
    // From "yyyy-MM-dd HH:mm:ss", characters 11..15 are "HH:mm" when all tests share a day;
    // otherwise the date is kept too.
    const QString time = QString::fromStdString(oneDay ? r.StartDate.substr(11, 5)
                                                       : r.StartDate.substr(0, 16));
    TCertificateLine line;
    // Void rows are struck through by the painter in every column but the note.
    line.Struck = r.Void();
    // Ten cells in the order of CertificateTitleCells and the painter's column widths; missing
    // readings are left blank.
    line.Cells = {QString::number(++n),
                  time,
                  r.FlowKind == MeterTests::FlowSlow ? L(lsSlow) : L(lsNormal),
                  Units(r.Nominal),
                  r.Meter ? Units(*r.Meter) : QString(),
                  r.Measured ? LangNumberText(QString::fromStdString(MeterMath::Millilitres(*r.Measured))) : QString(),
                  r.Error ? Units(*r.Error) : QString(),
                  r.Flow ? Units(*r.Flow) : QString(),
                  verdict,
                  note};
    rows.push_back(std::move(line));
  }
  return rows;
}

QStringList CertificateSummaryLines(const TMeterCertificate& ACert) {
  const MeterSession::TFigures& f = ACert.Cert.Figures;
  const QString none = QStringLiteral("-");
  // An unset Pass gives "no verdict"; otherwise pass or fail.
  const QString verdict = !f.Pass ? L(lang::lsCertNoVerdict) : *f.Pass ? L(lsResPass) : L(lsResFail);
  // The empty line leaves a blank line before the signatures.
  return {L(lang::lsCertCounted).arg(f.Counted).arg(f.Listed),
          L(lang::lsCertMeanError).arg(f.Mean ? Units(*f.Mean) : none),
          L(lang::lsCertTolerance).arg(Units(f.Tolerance)),
          L(lang::lsCertVerdict).arg(verdict),
          L(lang::lsCertCorrection).arg(f.Factor ? FactorText(*f.Factor) : none),
          QString(),
          L(lang::lsCertSignatures)};
}

// Returns 0 when the painter cannot start on the device, else 1; pages are added as the table and
// summary need them.
int PaintMeterCertificate(QPagedPaintDevice& ADevice, const TMeterCertificate& ACert,
                          const TPaperSink& ASink) {
  QPainter p;
  if (!p.begin(&ADevice)) return 0;
  const QRect page(0, 0, ADevice.width(), ADevice.height());
  int curPage = 1;
  auto draw = [&](const QRect& ARect, int AFlags, const QString& AText) {
    PaperText(p, ASink, curPage, page, ARect, AFlags, AText);
  };
  auto fm = [&ADevice](const QFont& AFont) { return QFontMetricsF(AFont, &ADevice); };
  const QFont title = CertFont(14, true), text = CertFont(10);
  // The body text's line height sets the gaps between the head lines, the table and the summary.
  const int line = QFontMetrics(text, &ADevice).height();
  // A line wider than the page wraps (a long folder, a measure's long name).
  auto lineFlags = [&](const QString& AText) {
    return Qt::AlignLeft | Qt::AlignVCenter | PaperWrap(fm(text), page.width(), AText);
  };
  auto lineHeight = [&](const QString& AText) {
    return std::max(line, PaperHeight(fm(text), page.width(), lineFlags(AText), AText));
  };
  const QStringList head = CertificateHeadLines(ACert);
  int y = 0;
  p.setFont(title);
  const int th = QFontMetrics(title, &ADevice).height();
  // The title takes one title-font line, then one more line of space.
  draw(QRect(0, y, page.width(), th), Qt::AlignLeft | Qt::AlignVCenter, head[0]);
  y += th * 2;
  p.setFont(text);
  for (int i = 1; i < head.size(); ++i) {
    const int h = lineHeight(head[i]);
    draw(QRect(0, y, page.width(), h), lineFlags(head[i]), head[i]);
    y += h + line / 2;
  }
  y += line;
  constexpr int kCols = 10;
  // Column widths in percent of the page width; they add up to 100.
  const int widths[kCols] = {4, 8, 12, 9, 10, 9, 10, 10, 11, 17};
  const QStringList titles = CertificateTitleCells();
  const std::vector<TCertificateLine> lines = CertificateRows(ACert);
  // The table's font is the largest (8 points down to 5) at which every word of its titles
  // and cells fits its column; cells wrap between words and a row grows to hold them.
  QFont cell = CertFont(8), bold = CertFont(7, true);
  // If no size fits, the loop ends with the last one tried, 5 points.
  for (int pt = 8; pt >= 5; --pt) {
    cell = CertFont(pt);
    bold = CertFont(std::max(5, pt - 1), true);
    const int pad = QFontMetrics(cell, &ADevice).height() / 3;
    bool fits = true;
    for (int c = 0; c < kCols && fits; ++c) {
      // Integer percent of the page minus padding on both sides: a 2000-wide page and 17 % give
      // 340, less 2 * pad.
      const qreal room = page.width() * widths[c] / 100 - 2 * pad;
      fits = PaperWordsFit(fm(bold), room, titles.value(c));
      for (const TCertificateLine& l : lines) fits = fits && PaperWordsFit(fm(cell), room, l.Cells.value(c));
    }
    if (fits) break;
  }
  QFont struck = cell;
  struck.setStrikeOut(true);
  const int cellLine = QFontMetrics(cell, &ADevice).height();
  const int pad = cellLine / 3;
  auto row = [&](const QStringList& ACells, bool ATitle, bool AStruck) {
    // At least 2.5 lines for the title row and 1.5 for others; the tallest wrapped cell plus half
    // a line wins.
    int h = ATitle ? cellLine * 5 / 2 : cellLine * 3 / 2;
    for (int c = 0; c < kCols && c < ACells.size(); ++c)
      h = std::max(h, PaperHeight(fm(ATitle ? bold : cell), page.width() * widths[c] / 100 - 2 * pad,
                                  Qt::AlignLeft | Qt::TextWordWrap, ACells[c]) +
                          cellLine / 2);
    // A row that would cross the page bottom starts a new page at the top.
    if (y + h > page.height()) {
      ADevice.newPage();
      ++curPage;
      y = 0;
    }
    int left = 0;
    for (int c = 0; c < kCols && c < ACells.size(); ++c) {
      const int w = page.width() * widths[c] / 100;
      const QRect r(left, y, w, h);
      // The strike-out font skips the last column, so a void test's note stays readable.
      p.setFont(ATitle ? bold : AStruck && c < kCols - 1 ? struck : cell);
      p.drawRect(r);
      // Titles centred; number, time, flow kind and note left; the result centred; the measured
      // figures right-aligned.
      const int align = ATitle            ? Qt::AlignCenter
                        : c <= 2 || c == kCols - 1 ? Qt::AlignLeft | Qt::AlignVCenter
                        : c == kCols - 2  ? Qt::AlignHCenter | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter;
      // Padding only left and right; the row height already holds half a line of slack.
      draw(r.adjusted(pad, 0, -pad, 0), align | Qt::TextWordWrap, ACells[c]);
      left += w;
    }
    y += h;
  };
  row(titles, true, false);
  for (const TCertificateLine& r : lines) row(r.Cells, false, r.Struck);
  y += line;
  p.setFont(text);
  for (const QString& l : CertificateSummaryLines(ACert)) {
    const int h = lineHeight(l);
    // A summary line moves to a new page unless it and one more line's gap still fit.
    if (y + h + line > page.height()) {
      ADevice.newPage();
      ++curPage;
      y = 0;
    }
    draw(QRect(0, y, page.width(), h), lineFlags(l), l);
    y += h + line;
  }
  p.end();
  return 1;
}

// A4 portrait at 300 dpi with 15 mm margins; success means painting started and the file exists
// afterwards.
bool SaveMeterCertificatePdf(const QString& APath, const TMeterCertificate& ACert) {
  QPdfWriter pdf(APath);
  pdf.setCreator(QStringLiteral("ZARNIC"));
  pdf.setTitle(L(lang::lsCertTitle));
  pdf.setResolution(300);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
  if (PaintMeterCertificate(pdf, ACert) == 0) return false;
  return QFile::exists(APath);
}

namespace {

// Whether the pick lists any test now (asked before a dialog; the paper is made after it).
bool AnyTest(TConnection& AWork, int32_t ATRKNo, const std::vector<int64_t>& APicked) {
  // Reads the pump's tests and applies the pick; an empty result shows the "no tests" message and
  // stops.
  const bool any = !MeterSession::Pick(MeterTests::ReadPump(AWork, ATRKNo), APicked).empty();
  if (!any) MsgBox(L(lang::lsCertNone).arg(ATRKNo), L(47), MB_OK_);
  return any;
}

// The dialog was a hole in time: the tests are read again and the certificate issued now,
// from the technician's pick.
std::optional<TMeterCertificate> IssueAfterDialog(TConnection& AWork, int32_t ATRKNo,
                                                  const std::vector<int64_t>& APicked) {
  // Issued with the time after the dialog closed; a failure shows the same "no tests" message.
  std::optional<TMeterCertificate> c =
      IssueMeterCertificate(AWork, ATRKNo, APicked, QDateTime::currentDateTime());
  if (!c) MsgBox(L(lang::lsCertNone).arg(ATRKNo), L(47), MB_OK_);
  return c;
}

}  // namespace

TCertificateButtons AddCertificateButtons(QWidget* AParent, TConnection& AWork, TPickFn APick) {
  // Both buttons are children of AParent; the object names identify them.
  TCertificateButtons b{new QPushButton(AParent), new QPushButton(AParent)};
  b.Print->setObjectName(QStringLiteral("tbtPrintCertificate"));
  b.Pdf->setObjectName(QStringLiteral("tbtCertificatePdf"));
  QObject::connect(b.Print, &QPushButton::clicked, AParent, [AParent, &AWork, APick] {
    // The pick is asked at each click, so it reflects the current pump and selection.
    const auto [trk, picked] = APick();
    if (!AnyTest(AWork, trk, picked)) return;
    // Order: check for tests, run the print dialog, then re-read and issue; a cancelled dialog
    // issues nothing.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(L(lang::lsCertTitle));
    QPrintDialog dialog(&printer, AParent);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::optional<TMeterCertificate> c = IssueAfterDialog(AWork, trk, picked);
    if (c) PaintMeterCertificate(printer, *c);
  });
  QObject::connect(b.Pdf, &QPushButton::clicked, AParent, [AParent, &AWork, APick] {
    const auto [trk, picked] = APick();
    if (!AnyTest(AWork, trk, picked)) return;
    // The offered file name carries the pump number and today's date.
    const QString path = QFileDialog::getSaveFileName(
        AParent, L(lang::lsCertPdf),
        QStringLiteral("ZARNIC-meter-test-pump%1-%2.pdf")
            .arg(trk)
            .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        L(lang::lsPdfFiles));
    if (path.isEmpty()) return;
    const std::optional<TMeterCertificate> c = IssueAfterDialog(AWork, trk, picked);
    // The write error is reported only for an issued certificate; when none was issued, a message
    // was already shown.
    if (c && !SaveMeterCertificatePdf(path, *c)) ShowErrorReport(L(lang::lsCannotWrite).arg(QDir::toNativeSeparators(path)));
  });
  // Texts come from ApplyCertificateLanguage, which can be called again when the language changes.
  ApplyCertificateLanguage(b);
  return b;
}

void ApplyCertificateLanguage(const TCertificateButtons& AButtons) {
  AButtons.Print->setText(L(lang::lsCertPrint));
  AButtons.Pdf->setText(L(lang::lsCertPdf));
}
