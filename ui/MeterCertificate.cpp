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

#include "../dispensers/MeterMath.h"
#include "../i18n/LangIds.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "Station.h"

namespace {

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
QString Units(int64_t AHundredths) { return QString::fromStdString(MeterMath::Hundredths(AHundredths)); }

QFont CertFont(int APoints, bool ABold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSize(APoints);
  f.setBold(ABold);
  // No ligatures: the paper's text stays searchable as typed ("fi", not one glyph).
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

QDate DateOf(const std::string& AStamp) {
  return QDateTime::fromString(QString::fromStdString(AStamp), QStringLiteral("yyyy-MM-dd HH:mm:ss")).date();
}

}  // namespace

std::optional<TMeterCertificate> SessionCertificate(TConnection& AWork, int32_t ATRKNo,
                                                    int32_t AAddress) {
  const std::vector<MeterTests::TRow> all = MeterTests::ReadPump(AWork, ATRKNo);
  if (all.empty()) return std::nullopt;
  TMeterCertificate c;
  c.Station = QSysInfo::machineHostName();
  c.Folder = QDir::toNativeSeparators(QDir::currentPath());
  c.TRKNo = ATRKNo;
  c.Address = AAddress;
  c.Date = DateOf(all.back().StartDate);
  for (const MeterTests::TRow& r : all)
    if (DateOf(r.StartDate) == c.Date) c.Tests.push_back(r);
  c.Tolerance = c.Tests.back().Tolerance;
  return c;
}

std::optional<int32_t> MeanError(const std::vector<MeterTests::TRow>& ATests) {
  int64_t sum = 0, n = 0;
  for (const MeterTests::TRow& r : ATests)
    if (r.Error && r.Result != MeterTests::ResultAborted) {
      sum += *r.Error;
      ++n;
    }
  if (n == 0) return std::nullopt;
  return static_cast<int32_t>(MeterMath::DivHalfEven(sum, n));
}

int32_t CorrectionFactor(int32_t AError) {
  // 1 / (1 + e / 10000) = 10000 / (10000 + e), in ten-thousandths.
  return static_cast<int32_t>(MeterMath::DivHalfEven(100000000LL, 10000LL + AError));
}

bool CertificatePasses(const TMeterCertificate& ACert) {
  bool any = false;
  for (const MeterTests::TRow& r : ACert.Tests) {
    if (!r.Error || r.Result == MeterTests::ResultAborted) continue;
    any = true;
    if (MeterMath::Judge(*r.Error, r.Tolerance) != MeterMath::TVerdict::Pass) return false;
  }
  return any;
}

QString FactorText(int32_t ATenThousandths) {
  return QStringLiteral("%1.%2").arg(ATenThousandths / 10000).arg(ATenThousandths % 10000, 4, 10, QLatin1Char('0'));
}

QStringList CertificateHeadLines(const TMeterCertificate& ACert) {
  const int32_t nominal = ACert.Tests.empty() ? 0 : ACert.Tests.back().Nominal;
  return {L(lang::lsCertTitle),
          L(lang::lsCertStation).arg(ACert.Station, ACert.Folder),
          L(lang::lsCertPump).arg(ACert.TRKNo).arg(ACert.Address),
          L(lang::lsCertDate).arg(LangLocale().toString(ACert.Date, QLocale::LongFormat)),
          L(lang::lsCertMeasure).arg(Units(nominal))};
}

QStringList CertificateTitleCells() {
  QStringList t{L(21), L(lang::lsCertFlowKind)};  // "#": the test's number in the session
  for (int i = 0; i < 5; ++i) t << L(lsMeasureCol + i);
  t << L(lsResultCol);
  return t;
}

std::vector<QStringList> CertificateRows(const TMeterCertificate& ACert) {
  std::vector<QStringList> rows;
  int n = 0;
  for (const MeterTests::TRow& r : ACert.Tests) {
    const QString verdict = r.Result == MeterTests::ResultPass   ? L(lsResPass)
                            : r.Result == MeterTests::ResultFail ? L(lsResFail)
                                                                 : L(lsResAborted);
    rows.push_back({QString::number(++n),
                    r.FlowKind == MeterTests::FlowSlow ? L(lsSlow) : L(lsNormal),
                    Units(r.Nominal),
                    r.Meter ? Units(*r.Meter) : QString(),
                    r.Measured ? QString::fromStdString(MeterMath::Millilitres(*r.Measured)) : QString(),
                    r.Error ? Units(*r.Error) : QString(),
                    r.Flow ? Units(*r.Flow) : QString(),
                    verdict});
  }
  return rows;
}

QStringList CertificateSummaryLines(const TMeterCertificate& ACert) {
  const std::optional<int32_t> mean = MeanError(ACert.Tests);
  const bool pass = CertificatePasses(ACert);
  return {L(lang::lsCertMeanError).arg(mean ? Units(*mean) : QStringLiteral("-")),
          L(lang::lsCertTolerance).arg(Units(ACert.Tolerance)),
          L(lang::lsCertVerdict).arg(pass ? L(lsResPass) : L(lsResFail)),
          L(lang::lsCertCorrection).arg(mean ? FactorText(CorrectionFactor(*mean)) : QStringLiteral("-")),
          QString(),
          L(lang::lsCertSignatures)};
}

int PaintMeterCertificate(QPagedPaintDevice& ADevice, const TMeterCertificate& ACert) {
  QPainter p;
  if (!p.begin(&ADevice)) return 0;
  const QRect page(0, 0, ADevice.width(), ADevice.height());
  const QFont title = CertFont(14, true), text = CertFont(10), cell = CertFont(8),
              bold = CertFont(8, true);
  const int line = QFontMetrics(text, &ADevice).height();
  const int cellLine = QFontMetrics(cell, &ADevice).height();
  const QStringList head = CertificateHeadLines(ACert);
  int y = 0;
  p.setFont(title);
  const int th = QFontMetrics(title, &ADevice).height();
  p.drawText(QRect(0, y, page.width(), th), Qt::AlignLeft | Qt::AlignVCenter, head[0]);
  y += th * 2;
  p.setFont(text);
  for (int i = 1; i < head.size(); ++i) {
    p.drawText(QRect(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, head[i]);
    y += line * 3 / 2;
  }
  y += line;
  const int widths[8] = {6, 12, 12, 12, 14, 12, 14, 18};
  auto row = [&](const QStringList& ACells, bool ATitle) {
    p.setFont(ATitle ? bold : cell);
    const int h = ATitle ? cellLine * 5 / 2 : cellLine * 3 / 2;
    if (y + h > page.height()) {
      ADevice.newPage();
      y = 0;
    }
    int left = 0;
    for (int c = 0; c < 8 && c < ACells.size(); ++c) {
      const int w = page.width() * widths[c] / 100;
      const QRect r(left, y, w, h);
      p.drawRect(r);
      p.drawText(r.adjusted(cellLine / 3, 0, -cellLine / 3, 0),
                 ATitle ? Qt::AlignCenter | Qt::TextWordWrap
                        : (c <= 1 ? Qt::AlignLeft : c == 7 ? Qt::AlignHCenter : Qt::AlignRight) |
                              Qt::AlignVCenter,
                 ACells[c]);
      left += w;
    }
    y += h;
  };
  row(CertificateTitleCells(), true);
  for (const QStringList& r : CertificateRows(ACert)) row(r, false);
  y += line;
  p.setFont(text);
  for (const QString& l : CertificateSummaryLines(ACert)) {
    if (y + line * 2 > page.height()) {
      ADevice.newPage();
      y = 0;
    }
    p.drawText(QRect(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, l);
    y += line * 2;
  }
  p.end();
  return 1;
}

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
std::optional<TMeterCertificate> CertificateOrMessage(TConnection& AWork, const TPumpFn& APump) {
  const auto [trk, address] = APump();
  std::optional<TMeterCertificate> c = SessionCertificate(AWork, trk, address);
  if (!c) MsgBox(L(lang::lsCertNone).arg(trk), L(47), MB_OK_);
  return c;
}
}  // namespace

TCertificateButtons AddCertificateButtons(QWidget* AParent, TConnection& AWork, TPumpFn APump) {
  TCertificateButtons b{new QPushButton(AParent), new QPushButton(AParent)};
  b.Print->setObjectName(QStringLiteral("tbtPrintCertificate"));
  b.Pdf->setObjectName(QStringLiteral("tbtCertificatePdf"));
  QObject::connect(b.Print, &QPushButton::clicked, AParent, [AParent, &AWork, APump] {
    const std::optional<TMeterCertificate> c = CertificateOrMessage(AWork, APump);
    if (!c) return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(L(lang::lsCertTitle));
    QPrintDialog dialog(&printer, AParent);
    if (dialog.exec() != QDialog::Accepted) return;
    PaintMeterCertificate(printer, *c);
  });
  QObject::connect(b.Pdf, &QPushButton::clicked, AParent, [AParent, &AWork, APump] {
    const std::optional<TMeterCertificate> c = CertificateOrMessage(AWork, APump);
    if (!c) return;
    const QString path = QFileDialog::getSaveFileName(
        AParent, L(lang::lsCertPdf),
        QStringLiteral("ZARNIC-meter-test-pump%1-%2.pdf")
            .arg(c->TRKNo)
            .arg(c->Date.toString(QStringLiteral("yyyy-MM-dd"))),
        L(lang::lsPdfFiles));
    if (path.isEmpty()) return;
    if (!SaveMeterCertificatePdf(path, *c))
      ShowErrorReport(L(lang::lsCannotWrite).arg(QDir::toNativeSeparators(path)));
  });
  ApplyCertificateLanguage(b);
  return b;
}

void ApplyCertificateLanguage(const TCertificateButtons& AButtons) {
  AButtons.Print->setText(L(lang::lsCertPrint));
  AButtons.Pdf->setText(L(lang::lsCertPdf));
}
