// SPDX-License-Identifier: MIT
// The meter-test certificate: a pump's tests of one session (the day of its latest test) on
// paper for the technician and the owner to sign, with the mean error, the verdict and the
// correction factor to apply.
#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "../storage/MeterTests.h"

class QPagedPaintDevice;
class QPushButton;
class QWidget;
class TConnection;

struct TMeterCertificate {
  QString Station;   // the computer's name
  QString Folder;    // the station's working folder
  int32_t TRKNo = 0;
  int32_t Address = 0;
  QDate Date;                            // the session's day
  std::vector<MeterTests::TRow> Tests;   // oldest first
  int32_t Tolerance = 0;                 // hundredths of a percent (the latest test's)
};

// The pump's session: its tests on the day of its latest one; nullopt when it has none.
std::optional<TMeterCertificate> SessionCertificate(TConnection& AWork, int32_t ATRKNo,
                                                    int32_t AAddress);
// Mean error of the tests that have one (aborted ones have none), in hundredths of a
// percent, rounded half to even; nothing when no test has an error.
std::optional<int32_t> MeanError(const std::vector<MeterTests::TRow>& ATests);
// The correction 1 / (1 + error) in ten-thousandths (10000 = 1.0000), rounded half to even;
// AError in hundredths of a percent.
int32_t CorrectionFactor(int32_t AError);
// Pass when every test with an error is within the tolerance (aborted ones do not count)
// and there is at least one.
bool CertificatePasses(const TMeterCertificate& ACert);
// "0.9970"
QString FactorText(int32_t ATenThousandths);

// The certificate's lines above and below its table, and the table's cells.
QStringList CertificateHeadLines(const TMeterCertificate& ACert);
QStringList CertificateTitleCells();
std::vector<QStringList> CertificateRows(const TMeterCertificate& ACert);
QStringList CertificateSummaryLines(const TMeterCertificate& ACert);

int PaintMeterCertificate(QPagedPaintDevice& ADevice, const TMeterCertificate& ACert);
bool SaveMeterCertificatePdf(const QString& APath, const TMeterCertificate& ACert);

// The two buttons of the Meter tests window: "Print certificate..." and "Save as PDF..." for
// the pump that APump gives at the click (its number and address); a pump without tests
// gets a message instead.
struct TCertificateButtons {
  QPushButton* Print = nullptr;
  QPushButton* Pdf = nullptr;
};
using TPumpFn = std::function<std::pair<int32_t, int32_t>()>;
TCertificateButtons AddCertificateButtons(QWidget* AParent, TConnection& AWork, TPumpFn APump);
void ApplyCertificateLanguage(const TCertificateButtons& AButtons);
