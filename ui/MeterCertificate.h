// SPDX-License-Identifier: MIT
// The meter-test certificate on paper: the tests the technician picked (by default the
// pump's last session at one measure), numbered once and kept by reprints, each run with its
// time, and the mean error, verdict and correction factor of the recorded, non-void tests
// (MeterSession). A void test is listed struck through with its reason.
#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "../dispensers/MeterSession.h"
#include "PaperText.h"

class QPagedPaintDevice;
class QPushButton;
class QWidget;
class TConnection;

struct TMeterCertificate {
  QString Station;    // the computer's name
  QString Folder;     // the station's working folder
  QDateTime Printed;  // when this paper was made
  MeterSession::TCertificate Cert;
  int32_t TRKNo() const { return Cert.Stored.TRKNo; }
  int64_t Number() const { return Cert.Stored.Number; }
};

// The certificate of pump ATRKNo's tests APicked (their keys; empty: the last session),
// issued (numbered, or its number found again) now; nothing when none of them can be listed.
std::optional<TMeterCertificate> IssueMeterCertificate(TConnection& AWork, int32_t ATRKNo,
                                                       const std::vector<int64_t>& APicked,
                                                       const QDateTime& ANow);
// "0.9970"
QString FactorText(int32_t ATenThousandths);

// One line of the table: its cells, struck through when the test is void (all but the note).
struct TCertificateLine {
  QStringList Cells;
  bool Struck = false;
};
// The certificate's lines above and below its table, and the table's cells.
QStringList CertificateHeadLines(const TMeterCertificate& ACert);
QStringList CertificateTitleCells();
std::vector<TCertificateLine> CertificateRows(const TMeterCertificate& ACert);
QStringList CertificateSummaryLines(const TMeterCertificate& ACert);

// ASink, when set, is told every text drawn (a layout check).
int PaintMeterCertificate(QPagedPaintDevice& ADevice, const TMeterCertificate& ACert,
                          const TPaperSink& ASink = {});
bool SaveMeterCertificatePdf(const QString& APath, const TMeterCertificate& ACert);

// The two buttons of the Meter tests window: "Print certificate..." and "Save as PDF..." for
// the pump and tests that APick gives at the click (the pump's number, the keys picked);
// the certificate is issued after the print or file dialog, from the tests as they are then.
// A pick without a test to list gets a message instead.
struct TCertificateButtons {
  QPushButton* Print = nullptr;
  QPushButton* Pdf = nullptr;
};
using TPickFn = std::function<std::pair<int32_t, std::vector<int64_t>>()>;
TCertificateButtons AddCertificateButtons(QWidget* AParent, TConnection& AWork, TPickFn APick);
void ApplyCertificateLanguage(const TCertificateButtons& AButtons);
