// SPDX-License-Identifier: MIT
// The "Meter tests" window.
#include "LangLocale.h"
#include "fMeterTests.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "../dispensers/PollPlan.h"
#include "../dispensers/Trk.h"
#include "../storage/Data1.h"
#include "LangIds.h"
#include "LangTable.h"
#include "LangIds.h"
#include "MsgBoxFlags.h"
#include "fMain.h"

using namespace lang;

namespace {

QString L(int N) { return GetLangString(N); }
// Turns an amount kept in hundredths into text in the language's number form; tolerances, errors,
// measures and meter readings all pass through it.
QString Units(int64_t AHundredths) {
  return LangNumberText(QString::fromStdString(MeterMath::Hundredths(AHundredths)));
}
// Same as Units, but for amounts kept as whole millilitres, as the typed measurements are stored.
QString Litres(int64_t AMl) { return LangNumberText(QString::fromStdString(MeterMath::Millilitres(AMl))); }

// Any stored result other than the four named ones is shown with the aborted wording.
QString ResultText(const std::string& AResult) {
  if (AResult == MeterTests::ResultPass) return L(lsResPass);
  if (AResult == MeterTests::ResultFail) return L(lsResFail);
  if (AResult == MeterTests::ResultRunning) return L(lang::lsMeterResRunning);
  if (AResult == MeterTests::ResultDelivered) return L(lang::lsMeterNotRecorded);
  return L(lsResAborted);
}

// An abort's reason as shown: the station's own reasons in the language, a typed one as typed.
QString ReasonText(const std::optional<std::string>& AReason) {
  // No reason gives empty text, so the note cell stays blank.
  if (!AReason) return QString();
  if (*AReason == MeterTests::ReasonNoPump) return L(lang::lsMeterReasonNoPump);
  if (*AReason == MeterTests::ReasonStopped) return L(lang::lsMeterReasonStopped);
  if (*AReason == MeterTests::ReasonNoOrder) return L(lang::lsMeterReasonNoOrder);
  return QString::fromStdString(*AReason);
}

// Whole millilitres as typed: digits only (at most nine); nothing for anything else.
std::optional<int64_t> ParseMillilitres(const QString& AText) {
  // Nine digits at most keep the value below one thousand million, so the int64 sum cannot
  // overflow. "1002" gives 1002, while "" or "10.2" gives nothing. "0" passes here; RecordClick
  // turns it away.
  const QString t = AText.trimmed();
  if (t.isEmpty() || t.size() > 9) return std::nullopt;
  int64_t v = 0;
  for (const QChar c : t) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    v = v * 10 + (c.unicode() - '0');
  }
  return v;
}

// An empty text counts as digits only, so an empty field hides the red hint; RecordClick catches
// it later through ParseMillilitres.
bool OnlyDigits(const QString& AText) {
  for (const QChar c : AText)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// No button of the window takes Enter: starting a test needs a click or its Alt key.
void NoDefault(QPushButton* AButton) {
  // Clearing both flags keeps a QDialog from passing Enter to this button.
  AButton->setAutoDefault(false);
  AButton->setDefault(false);
}

// QLabel draws its text in the WindowText role, so a copy of the palette with that colour changed
// recolours only this label.
void SetColor(QLabel* ALabel, const QColor& AColor) {
  QPalette pal = ALabel->palette();
  pal.setColor(QPalette::WindowText, AColor);
  ALabel->setPalette(pal);
}

}  // namespace

// ---- The chart ---------------------------------------------------------------------------

TErrorChart::TErrorChart(QWidget* AParent) : QWidget(AParent) {
  setMinimumSize(320, 140);
  setContextMenuPolicy(Qt::NoContextMenu);
}

// Takes the points by value and moves them in; update() only schedules a repaint.
void TErrorChart::SetData(std::vector<TPoint> APoints, int32_t ATolerance) {
  FPoints = std::move(APoints);
  FTolerance = ATolerance;
  update();
}

// Gives the error shown at the top edge of the plot, which is the negative of the bottom edge. It
// starts at three times the absolute tolerance, grows to the largest absolute error, then is
// clamped to between 10 and twenty times the tolerance. Example: tolerance 50 with errors up to
// 400 gives 400; an error of 2000 gives 1000. Tolerance 0 always gives 10.
int64_t TErrorChart::HalfRange(const std::vector<TPoint>& APoints, int32_t ATolerance) {
  const int64_t tol = ATolerance < 0 ? -static_cast<int64_t>(ATolerance) : ATolerance;
  int64_t m = 3 * tol;
  for (const TPoint& p : APoints) {
    const int64_t e = p.Error;
    m = std::max(m, e < 0 ? -e : e);
  }
  const int64_t lo = 10;
  const int64_t hi = std::max<int64_t>(20 * tol, lo);
  return std::clamp(m, lo, hi);
}

void TErrorChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves 48 px on the left for the tolerance labels and 20 px below for the dates.
  const QRectF area = QRectF(rect()).adjusted(48, 8, -8, -20);
  p.fillRect(rect(), palette().color(QPalette::Base));
  const double half = static_cast<double>(HalfRange(FPoints, FTolerance));
  // Errors beyond the range sit on its edge.
  auto y = [&](double AErr) {
    // Zero maps to the vertical centre and +half to the top. Example: half 150, height 100, error
    // 50 sits 16.7 px above the centre.
    const double c = std::clamp(AErr, -half, half);
    return area.center().y() - c / half * area.height() / 2;
  };

  // The tolerance band and the zero line.
  p.fillRect(QRectF(area.left(), y(FTolerance), area.width(), y(-FTolerance) - y(FTolerance)),
             QColor(200, 240, 200));
  // A dashed line marks zero error.
  p.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
  p.drawLine(QPointF(area.left(), y(0)), QPointF(area.right(), y(0)));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawRect(area);
  // Each label sits in the 46 px strip left of the plot, 16 px high and centred on its band edge.
  const QString tol = Units(FTolerance);
  p.drawText(QRectF(0, y(FTolerance) - 8, 46, 16), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("+") + tol);
  p.drawText(QRectF(0, y(-FTolerance) - 8, 46, 16), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("-") + tol);
  // With no tests, only the band, the frame and the labels are drawn.
  if (FPoints.empty()) return;

  // Time runs left to right; one test sits in the middle.
  const qint64 t0 = FPoints.front().Secs, t1 = FPoints.back().Secs;
  // The first and last points set the ends of the time axis, inset 8 px from each side. When they
  // share a second, every point is drawn at the centre.
  auto x = [&](qint64 ASecs) {
    if (t1 <= t0) return area.center().x();
    return area.left() + 8 + double(ASecs - t0) / double(t1 - t0) * (area.width() - 16);
  };
  QPainterPath line;
  for (size_t i = 0; i < FPoints.size(); ++i) {
    const QPointF pt(x(FPoints[i].Secs), y(FPoints[i].Error));
    if (i == 0) line.moveTo(pt); else line.lineTo(pt);
  }
  p.setPen(QPen(palette().color(QPalette::WindowText), 1));
  p.drawPath(line);
  for (const TPoint& pt : FPoints) {
    // Each dot is coloured by the tolerance stored with its own test, so a dot can fall outside
    // the band drawn from today's setting and still be green.
    const bool inside = std::max(pt.Error, -pt.Error) <= pt.Tolerance;
    p.setBrush(inside ? QColor(0, 150, 0) : QColor(210, 0, 0));
    p.drawEllipse(QPointF(x(pt.Secs), y(pt.Error)), 3.5, 3.5);
  }
  // The seconds are shown as a local date. A test whose date could not be read arrives with 0
  // seconds.
  const auto date = [](qint64 s) {
    return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd"));
  };
  p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignLeft, date(t0));
  // A second date is drawn only when the points span some time.
  if (t1 > t0)
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignRight, date(t1));
}

// ---- The window --------------------------------------------------------------------------

TfMeterTests::TfMeterTests(TForm1* AForm) : QDialog(AForm), FForm(AForm) {
  // Non-modal, so the main window stays usable while a test runs.
  setModal(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  resize(720, 560);

  FPumpLabel = new QLabel(this);
  tcbPump = new QComboBox(this);
  FMeasureLabel = new QLabel(this);
  tcbMeasure = new QComboBox(this);
  // Typed measures are never added to the list. Nominal() parses the shown text, not the item
  // data.
  tcbMeasure->setEditable(true);
  tcbMeasure->setInsertPolicy(QComboBox::NoInsert);
  for (const int32_t v : ListedMeasures()) tcbMeasure->addItem(Units(v), v);
  // Each item carries its value in hundredths, and the window opens on the 1000 entry.
  tcbMeasure->setCurrentIndex(tcbMeasure->findData(1000));
  FFlowLabel = new QLabel(this);
  tcbFlow = new QComboBox(this);
  // The two entries get their words in ApplyLanguage. Index 1 is read as slow flow, anything else
  // as normal.
  tcbFlow->addItems({QString(), QString()});
  FMeasureIDLabel = new QLabel(this);
  tedMeasureID = new QLineEdit(this);
  tedMeasureID->setMaxLength(40);
  tbtStart = new QPushButton(this);
  tbtStop = new QPushButton(this);
  tlbState = new QLabel(this);
  tlbState->setWordWrap(true);
  tlbMeasured = new QLabel(this);
  tedMeasured = new QLineEdit(this);
  tedMeasured->setMaxLength(12);
  tbtRecord = new QPushButton(this);
  tbtDiscard = new QPushButton(this);
  tbtVoid = new QPushButton(this);
  tlbMeasuredHint = new QLabel(this);
  // Red and hidden until something other than digits is typed.
  SetColor(tlbMeasuredHint, QColor(210, 0, 0));
  tlbMeasuredHint->hide();
  for (QPushButton* b : {tbtStart, tbtStop, tbtRecord, tbtDiscard, tbtVoid}) NoDefault(b);
  // Never reached by Tab and Space: a test starts by a click or by its Alt key only.
  tbtStart->setFocusPolicy(Qt::NoFocus);
  tlbResult = new QLabel(this);
  QFont big = tlbResult->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  tlbResult->setFont(big);
  tlbResult->setWordWrap(true);
  // Eleven columns: the eight titled from lsMeterColStart onward, then the note, the measure ID
  // and the address. Column 7 holds the result and, under UserRole, whether the test may be
  // voided.
  tsgHistory = new QTableWidget(0, 11, this);
  tsgHistory->verticalHeader()->hide();
  tsgHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tsgHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The certificate covers the rows picked here (with Ctrl or Shift).
  tsgHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tsgHistory->setContextMenuPolicy(Qt::NoContextMenu);
  // Titles are sized to their text: a title drawn bold for the selected row would be cut.
  tsgHistory->horizontalHeader()->setHighlightSections(false);
  FChart = new TErrorChart(this);

  auto* grid = new QGridLayout;
  grid->addWidget(FPumpLabel, 0, 0);
  grid->addWidget(tcbPump, 0, 1);
  grid->addWidget(FMeasureLabel, 0, 2);
  grid->addWidget(tcbMeasure, 0, 3);
  grid->addWidget(FFlowLabel, 0, 4);
  grid->addWidget(tcbFlow, 0, 5);
  grid->addWidget(FMeasureIDLabel, 1, 0);
  // The measure ID field spans the three columns to the right of its label.
  grid->addWidget(tedMeasureID, 1, 1, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(tbtStart);
  buttons->addWidget(tbtStop);
  buttons->addWidget(tbtDiscard);
  // The stretch sets Void apart at the far right, away from Start and Stop.
  buttons->addStretch(1);
  buttons->addWidget(tbtVoid);
  auto* measured = new QHBoxLayout;
  measured->addWidget(tlbMeasured);
  measured->addWidget(tedMeasured);
  measured->addWidget(tbtRecord);
  measured->addWidget(tlbMeasuredHint);
  measured->addStretch(1);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(grid);
  lay->addLayout(buttons);
  lay->addWidget(tlbState);
  lay->addLayout(measured);
  lay->addWidget(tlbResult);
  // History and chart share the spare height equally.
  lay->addWidget(tsgHistory, 1);
  lay->addWidget(FChart, 1);
  // The certificate of the selected pump's picked tests, or of its last session.
  FCertificate = AddCertificateButtons(this, FForm->Data().ZConWork,
                                       [this] { return CertificatePick(); });
  // The certificate buttons are kept from Enter as well.
  NoDefault(FCertificate.Print);
  NoDefault(FCertificate.Pdf);
  tlbCertificate = new QLabel(this);
  tlbCertificate->setWordWrap(true);
  auto* certificate = new QHBoxLayout;
  certificate->addWidget(tlbCertificate, 1);
  certificate->addWidget(FCertificate.Print);
  certificate->addWidget(FCertificate.Pdf);
  lay->addLayout(certificate);

  connect(tbtStart, &QPushButton::clicked, this, &TfMeterTests::StartClick);
  connect(tbtStop, &QPushButton::clicked, this, &TfMeterTests::StopClick);
  connect(tbtRecord, &QPushButton::clicked, this, &TfMeterTests::RecordClick);
  // Enter in the measured field is the one Enter that records, through the same checks as the
  // button.
  connect(tedMeasured, &QLineEdit::returnPressed, this, &TfMeterTests::RecordClick);
  connect(tedMeasured, &QLineEdit::textChanged, this, &TfMeterTests::MeasuredEdited);
  connect(tbtDiscard, &QPushButton::clicked, this, &TfMeterTests::DiscardClick);
  connect(tbtVoid, &QPushButton::clicked, this, &TfMeterTests::VoidClick);
  // Selecting rows changes whether Void is enabled.
  connect(tsgHistory, &QTableWidget::itemSelectionChanged, this, &TfMeterTests::ShowState);
  // A new pump gets its own state line and history, and the verdict is hidden unless it belongs to
  // that pump.
  connect(tcbPump, &QComboBox::currentIndexChanged, this, [this] {
    ShowState();
    ShowResult();
    RefreshHistory();
  });
  FTimer = new QTimer(this);
  // Polls the running test every 500 ms.
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, &TfMeterTests::Tick);
  // The clock of the poll's stamps, so that the start and the polls share one time line.
  Clock = [] { return PollClockMs(); };
  // A cancelled box or a blank answer gives nothing, and Discard and Void then stop without
  // acting.
  AskReason = [this](const QString& APrompt) -> std::optional<QString> {
    bool ok = false;
    const QString r = QInputDialog::getText(this, windowTitle(), APrompt, QLineEdit::Normal,
                                            QString(), &ok);
    if (!ok || r.trimmed().isEmpty()) return std::nullopt;
    return r.trimmed();
  };
  // Fills every text and also loads the first state and history.
  ApplyLanguage();
}

void TfMeterTests::ApplyLanguage() {
  setWindowTitle(L(lsMeterTests));
  FPumpLabel->setText(L(lsMeterPump));
  FMeasureLabel->setText(L(lsMeasure));
  FFlowLabel->setText(L(lsFlow));
  FMeasureIDLabel->setText(L(lang::lsMeterMeasureID));
  tlbCertificate->setText(L(lang::lsMeterCertHint));
  tcbFlow->setItemText(0, L(lsNormal));
  tcbFlow->setItemText(1, L(lsSlow));
  // The Alt key of "Start test" (its first letter unless the language file sets one).
  const QString start = L(lsStartTest);
  // Adds a leading '&' only when the language text has none, so its first letter becomes the Alt
  // key.
  tbtStart->setText(start.contains(QLatin1Char('&')) ? start : QStringLiteral("&") + start);
  tbtStop->setText(L(lsStopTest));
  tlbMeasured->setText(L(lsMeasured));
  tbtRecord->setText(L(lsRecord));
  tbtDiscard->setText(L(lang::lsMeterDiscard));
  tbtVoid->setText(L(lang::lsMeterVoid));
  tlbMeasuredHint->setText(L(lang::lsMeterDigitsOnly));
  QStringList titles;
  // Relies on the eight column ids following one another from lsMeterColStart, in the order of the
  // cells RefreshHistory builds.
  for (int i = 0; i < 8; ++i) titles << L(lsMeterColStart + i);
  titles << L(lang::lsMeterColNote) << L(lang::lsMeterMeasureID) << L(lsAddress);
  tsgHistory->setHorizontalHeaderLabels(titles);
  ApplyCertificateLanguage(FCertificate);
  ShowState();
  ShowResult();  // the verdict's words too
  RefreshHistory();
}

void TfMeterTests::ShowFor(int32_t ATRKNo) {
  // A pump number of 0 keeps the pump shown now, or the pump of a test under way.
  const int32_t keep = ATRKNo ? ATRKNo : SelectedPump();
  {
    // Blocked so that rebuilding the list does not fire the pump-change refreshes once per item.
    // When the kept pump is gone, the combo is left on the first pump added.
    const QSignalBlocker block(tcbPump);
    tcbPump->clear();
    for (const TTRK* t : FForm->FTRKs) tcbPump->addItem(QString::number(t->FTRKNo), t->FTRKNo);
    const int i = tcbPump->findData(keep);
    if (i >= 0) tcbPump->setCurrentIndex(i);
  }
  ShowState();
  RefreshHistory();
  // The timer starts on first showing. Tick does nothing while no test is running, apart from
  // refreshing the pump lock and the state.
  FTimer->start();
  show();
  raise();
}

// Gives null when the pump is no longer in the main window's list, and callers give up on null.
TTRK* TfMeterTests::FindTrk(int32_t ATRKNo) const {
  for (TTRK* t : FForm->FTRKs)
    if (t->FTRKNo == ATRKNo) return t;
  return nullptr;
}

std::pair<int32_t, std::vector<int64_t>> TfMeterTests::CertificatePick() const {
  std::vector<int64_t> keys;
  // Table rows map to keys by index in FHistoryKeys. Selected rows outside it are skipped, and the
  // keys may be empty.
  for (const QModelIndex& i : tsgHistory->selectionModel()->selectedRows())
    if (i.row() >= 0 && i.row() < static_cast<int>(FHistoryKeys.size()))
      keys.push_back(FHistoryKeys[static_cast<size_t>(i.row())]);
  return {SelectedPump(), keys};
}

int32_t TfMeterTests::SelectedPump() const {
  // While a test runs or waits for its measure, its own pump counts, whatever the combo shows.
  if (FRun.Phase() == TMeterPhase::Running || FRun.Phase() == TMeterPhase::AwaitMeasure)
    return FRun.Row().TRKNo;
  return tcbPump->currentIndex() >= 0 ? tcbPump->currentData().toInt() : 0;
}

const std::vector<int32_t>& TfMeterTests::ListedMeasures() {
  // Kept in hundredths; a value typed but not listed here is confirmed before a start.
  static const std::vector<int32_t> list = {200, 500, 1000, 2000, 5000, 10000, 20000};
  return list;
}

std::optional<int32_t> TfMeterTests::Nominal() const {
  const std::optional<int32_t> v = MeterMath::ParseHundredths(tcbMeasure->currentText().toStdString());
  // Text that does not parse, zero or a negative value gives nothing, and StartClick then warns
  // that no dose is set.
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

void TfMeterTests::StartClick() {
  // A start goes through guards in a fixed order: no run active, a known pump, a positive measure
  // within kMinMeasure to kMaxMeasure, and a confirmation for an unlisted measure.
  if (FRun.Active()) return;
  if (!FindTrk(SelectedPump())) return;
  const std::optional<int32_t> nominal = Nominal();
  if (!nominal) {
    FForm->MsgBox(L(lsNoDose), L(lsWarning), MB_OK_);
    return;
  }
  if (*nominal < kMinMeasure || *nominal > kMaxMeasure) {
    FForm->MsgBox(L(lang::lsMeterMeasureRange), L(lsWarning), MB_OK_);
    return;
  }
  // A typed measure that is not a listed one is confirmed in litres ("10000" is no 10 l).
  const auto& listed = ListedMeasures();
  if (std::find(listed.begin(), listed.end(), *nominal) == listed.end() &&
      FForm->MsgBox(L(lang::lsMeterMeasureAsk).arg(Units(*nominal)), L(lsQuestion),
                    MB_OKCANCEL_) != ID_OK_)
    return;
  // Each box ran the event loop: everything is looked at again.
  if (FRun.Active()) return;
  TTRK* trk = FindTrk(SelectedPump());
  if (!trk) return;
  // A refusal is not shown in a box: ShowState writes the reason on the state line, since the
  // refusal value doubles as its language string id.
  const TMeterRefusal why = TMeterTestRun::CheckPump(*trk);
  if (why != mrNone) {
    ShowState();
    return;
  }
  try {
    // When the tolerance is below two steps of the measure, the user must accept the coarse
    // resolution first. A failed read lands in the catch and no test starts.
    const int32_t tol = MeterTests::ReadTolerance(FForm->Data().zConConfig);
    if (MeterMath::ToleranceBelowTwoSteps(tol, *nominal)) {
      const QString text = L(lsResolution)
                               .arg(Units(tol), Units(MeterMath::StepHundredthsPct(*nominal)),
                                    Units(*nominal));
      if (FForm->MsgBox(text, L(lsQuestion), MB_OKCANCEL_) != ID_OK_) return;
      if (FRun.Active()) return;
      trk = FindTrk(SelectedPump());  // the box ran the event loop
      if (!trk) return;
    }
    const std::string kind =
        tcbFlow->currentIndex() == 1 ? MeterTests::FlowSlow : MeterTests::FlowNormal;
    tlbResult->clear();
    tedMeasured->clear();
    // The start time comes from the poll clock, so the run compares it with the pump's own poll
    // stamps. The measure ID is stored trimmed.
    FRun.Start(*trk, FForm->Data(), *nominal, kind, tol, Clock(), NowStamp(),
               tedMeasureID->text().trimmed().toStdString());
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  // Runs whether the start worked or threw, so a pump is held only while a run is active.
  SyncPumpLock();
  ShowState();
  ShowResult();
  RefreshHistory();
}

void TfMeterTests::StopClick() {
  // The pump may be gone, and the run gets null then.
  FRun.Stop(FindTrk(FRun.Row().TRKNo));
  ShowState();
}

void TfMeterTests::Tick() {
  try {
    // Only a running test is ticked. A test waiting for its measure stays put until Record or
    // Discard.
    if (FRun.Phase() == TMeterPhase::Running) {
      FRun.Tick(FindTrk(FRun.Row().TRKNo), FForm->Data(), Clock());
      // Once the pump has delivered, the cursor waits in the measured field, so the figure can be
      // typed at once.
      if (FRun.Phase() == TMeterPhase::AwaitMeasure) tedMeasured->setFocus();
      // Leaving Running, whether to waiting or done, refreshes the verdict, the history and the
      // main window's summary.
      if (FRun.Phase() != TMeterPhase::Running) {
        ShowResult();
        RefreshHistory();
        FForm->RefreshSummaryIfShown();
      }
    }
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  // Runs on every tick, idle or not, so the state line follows the pump's readiness every 500 ms.
  SyncPumpLock();
  ShowState();
}

void TfMeterTests::MeasuredEdited() {
  // The hint appears while typing, before any attempt to record.
  tlbMeasuredHint->setVisible(!OnlyDigits(tedMeasured->text().trimmed()));
}

void TfMeterTests::RecordClick() {
  // Recording happens only once the pump has delivered and the test waits for its measure.
  if (FRun.Phase() != TMeterPhase::AwaitMeasure) return;
  const QString text = tedMeasured->text().trimmed();
  if (!OnlyDigits(text)) {
    // "10.02" or "-5" is not a number of millilitres: say so, store nothing.
    tlbMeasuredHint->show();
    return;
  }
  const std::optional<int64_t> ml = ParseMillilitres(text);
  if (!ml || *ml <= 0) {
    FForm->MsgBox(L(lsNoMeasured), L(lsWarning), MB_OK_);
    return;
  }
  // Further than 10 % from the meter: most likely litres typed, or a digit too many.
  const int64_t meterMl = static_cast<int64_t>(FRun.Row().Meter.value_or(0)) * 10;
  const int64_t diff = *ml > meterMl ? *ml - meterMl : meterMl - *ml;
  if (diff * 10 > meterMl) {
    const std::optional<int32_t> err =
        MeterMath::ErrorHundredthsPct(FRun.Row().Meter.value_or(0), *ml);
    // How far apart the figures are, in hundredths of a percent, rounded half to even: 9990 apart
    // on 10000 gives 9990, shown as about 99.9 %.
    const int64_t apart = meterMl > 0 ? MeterMath::DivHalfEven(diff * 10000, meterMl) : 0;
    (void)err;
    // Yes stores a failed test: Enter (pressed again out of habit) answers No.
    if (FForm->MsgBox(L(lang::lsMeterLitresAsk)
                          .arg(QString::number(*ml), Units(FRun.Row().Meter.value_or(0)),
                               Units(apart)),
                      L(lsQuestion), MB_YESNO_DEFNO_) != ID_OK_)
      return;
    if (FRun.Phase() != TMeterPhase::AwaitMeasure) return;  // the box ran the event loop
  }
  try {
    // A false return from Complete leaves everything as it was, with no refresh.
    if (!FRun.Complete(FForm->Data(), *ml)) return;
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
    return;
  }
  SyncPumpLock();
  ShowResult();
  RefreshHistory();
  FForm->RefreshSummaryIfShown();
  ShowState();
}

void TfMeterTests::DiscardClick() {
  // Discard is offered only while the run allows it for its pump. Asking first keeps a refused
  // discard from prompting for a reason.
  if (!FRun.CanDiscard(FindTrk(FRun.Row().TRKNo)) || !AskReason) return;
  const std::optional<QString> why = AskReason(L(lang::lsMeterDiscardWhy));
  if (!why) return;
  try {
    // Looked at again after the question: the test may have moved on meanwhile.
    if (!FRun.Discard(FForm->Data(), FindTrk(FRun.Row().TRKNo), why->toStdString())) return;
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
    return;
  }
  // The figure typed for the discarded test is dropped.
  tedMeasured->clear();
  SyncPumpLock();
  ShowResult();
  RefreshHistory();
  ShowState();
}

void TfMeterTests::VoidClick() {
  // Acts on the current row, and ShowState enables the button only when it is the single selected
  // row.
  const int row = tsgHistory->currentRow();
  if (row < 0 || row >= static_cast<int>(FHistoryKeys.size()) || !AskReason) return;
  const int64_t key = FHistoryKeys[static_cast<size_t>(row)];
  const std::optional<QString> why = AskReason(L(lang::lsMeterVoidWhy));
  if (!why) return;
  try {
    // A failed mark is reported, but the window is still refreshed from the database.
    MeterTests::MarkVoid(FForm->Data().ZConWork, key, why->toStdString());
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  ShowResult();
  RefreshHistory();
  ShowState();
}

// Each pump is held only while a run is active on that pump; every other pump is released.
// SetMeterTest is called only where the hold must change.
void TfMeterTests::SyncPumpLock() {
  const bool active = FRun.Active();
  for (TTRK* t : FForm->FTRKs) {
    const bool want = active && t->FTRKNo == FRun.Row().TRKNo;
    if (t->MeterTestHeld() != want) t->SetMeterTest(want);
  }
}

bool TfMeterTests::ResumeUnfinished() {
  std::vector<MeterTests::TRow> rows;
  try {
    // A read error is reported and nothing is resumed.
    rows = MeterTests::ReadUnfinished(FForm->Data().ZConWork);
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
    return false;
  }
  if (rows.empty() || FRun.Active()) return false;
  // Only the first unfinished test is taken up, and none when a run is already active.
  FRun.Resume(rows.front());
  SyncPumpLock();
  ShowFor(rows.front().TRKNo);
  tlbResult->setText(L(lang::lsMeterResumed).arg(rows.front().TRKNo));
  SetColor(tlbResult, palette().color(QPalette::WindowText));
  // A running test whose order has ended meanwhile is resolved by the first look.
  Tick();
  return true;
}

QString TfMeterTests::CloseQuestion() const {
  // Empty text means no test is under way and there is nothing to ask.
  if (!FRun.Active()) return QString();
  return L(lang::lsMeterCloseAsk).arg(FRun.Row().TRKNo);
}

void TfMeterTests::ShowState() {
  const TMeterPhase ph = FRun.Phase();
  const bool running = ph == TMeterPhase::Running;
  const bool await = ph == TMeterPhase::AwaitMeasure;
  // Pump, measure and flow stay locked from start until the test is done or discarded.
  tcbPump->setEnabled(!running && !await);
  tcbMeasure->setEnabled(!running && !await);
  tcbFlow->setEnabled(!running && !await);
  tbtStop->setEnabled(running);
  tedMeasured->setEnabled(await);
  tbtRecord->setEnabled(await);
  const TTRK* runTrk = FRun.Active() ? FindTrk(FRun.Row().TRKNo) : nullptr;
  tbtDiscard->setEnabled(FRun.CanDiscard(runTrk));
  {
    const int row = tsgHistory->currentRow();
    bool canVoid = false;
    // Void needs exactly one selected row whose result cell carries the flag set in
    // RefreshHistory: not void and not unfinished.
    if (row >= 0 && row < static_cast<int>(FHistoryKeys.size()) &&
        tsgHistory->selectionModel()->selectedRows().size() == 1) {
      const QTableWidgetItem* res = tsgHistory->item(row, 7);
      canVoid = res && res->data(Qt::UserRole).toBool();
    }
    tbtVoid->setEnabled(canVoid);
  }
  const MeterTests::TRow& r = FRun.Row();
  if (running) {
    // The test's pump counts as held only while its current order has the key the test started
    // with. Otherwise the state line says the pump is not held.
    const bool held = runTrk && runTrk->FOrder && runTrk->FOrder->FKey == r.OrderKey;
    if (!held) {
      tlbState->setText(L(lang::lsMeterNotHeld).arg(r.TRKNo));
    } else {
      // The litres delivered so far, set against the measure.
      const int32_t v = runTrk->FOrder->FLitrOut;
      tlbState->setText(L(lsRunning).arg(r.TRKNo).arg(Units(v), Units(r.Nominal)));
    }
    tbtStart->setEnabled(false);
    return;
  }
  if (await) {
    tlbState->setText(L(lsDelivered).arg(Units(r.Meter.value_or(0))));
    tbtStart->setEnabled(false);
    return;
  }
  const int32_t no = SelectedPump();
  const TTRK* t = FindTrk(no);
  const TMeterRefusal why = t ? TMeterTestRun::CheckPump(*t) : mrNoLink;
  // With no pump found the line reads as no link, and with pump number 0 it stays empty.
  const int text = why == mrNone ? static_cast<int>(lsReady) : static_cast<int>(why);
  tlbState->setText(no == 0 ? QString() : L(text).arg(no));
  // Start is enabled only for a known pump that CheckPump does not refuse.
  tbtStart->setEnabled(t && why == mrNone);
}

// The verdict belongs to its pump and test: shown only while that pump is chosen, the test
// is the last one run and it is not void.
void TfMeterTests::ShowResult() {
  const MeterTests::TRow& r = FRun.Row();
  // A test still under way, or a verdict for a pump not chosen, clears the line.
  if (FRun.Phase() != TMeterPhase::Done || r.TRKNo != SelectedPump()) {
    tlbResult->clear();
    return;
  }
  try {
    // Read again because the test may have been voided since. A failed read is ignored and the
    // verdict is shown.
    const std::optional<MeterTests::TRow> now = MeterTests::ReadOne(FForm->Data().ZConWork, r.Key);
    if (now && now->Void()) {
      tlbResult->clear();
      return;
    }
  } catch (const std::exception&) {
  }
  if (r.Result == MeterTests::ResultAborted) {
    // A reason other than a user stop is shown in words. A stop, or no reason, shows the amount
    // the meter counted.
    tlbResult->setText(r.Reason && *r.Reason != MeterTests::ReasonStopped
                           ? L(lang::lsMeterAbortedWhy).arg(ReasonText(r.Reason))
                           : L(lsAborted).arg(Units(r.Meter.value_or(0))));
    SetColor(tlbResult, palette().color(QPalette::WindowText));
    return;
  }
  // Any result other than pass is drawn in red with the failed wording.
  const bool pass = r.Result == MeterTests::ResultPass;
  tlbResult->setText(L(pass ? lsPassed : lsFailed)
                         .arg(Units(r.Error.value_or(0)), Units(r.Tolerance)));
  SetColor(tlbResult, pass ? QColor(0, 140, 0) : QColor(210, 0, 0));
}

void TfMeterTests::RefreshHistory() {
  const int32_t no = SelectedPump();
  std::vector<MeterTests::TRow> rows;
  try {
    // No pump gives an empty table. A read error is reported and also leaves the table empty.
    if (no != 0) rows = MeterTests::ReadPump(FForm->Data().ZConWork, no);
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  // Blocked so that refilling does not fire the selection handler row by row.
  const QSignalBlocker block(tsgHistory);
  tsgHistory->setRowCount(static_cast<int>(rows.size()));
  // Kept in step with the rows, so row i of the table is key i here; CertificatePick and VoidClick
  // rely on it.
  FHistoryKeys.clear();
  std::vector<TErrorChart::TPoint> points;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const MeterTests::TRow& r = rows[static_cast<size_t>(i)];
    FHistoryKeys.push_back(r.Key);
    QString note = r.Result == MeterTests::ResultAborted ? ReasonText(r.Reason) : QString();
    // A void note replaces any abort reason in the note cell.
    if (r.VoidReason) note = L(lang::lsMeterVoidNote).arg(QString::fromStdString(*r.VoidReason));
    const QStringList cells = {
        QString::fromStdString(r.StartDate),
        Units(r.Nominal),
        r.Meter ? Units(*r.Meter) : QString(),
        r.Measured ? Litres(*r.Measured) : QString(),
        r.Error ? Units(*r.Error) : QString(),
        r.Flow ? Units(*r.Flow) : QString(),
        L(r.FlowKind == MeterTests::FlowSlow ? lsSlow : lsNormal),
        ResultText(r.Result),
        note,
        QString::fromStdString(r.MeasureID),
        r.Adress ? QString::number(*r.Adress) : QString()};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 7 && !r.Void() &&
          (r.Result == MeterTests::ResultPass || r.Result == MeterTests::ResultFail))
        item->setForeground(r.Result == MeterTests::ResultPass ? QColor(0, 140, 0)
                                                               : QColor(210, 0, 0));
      // A void test is kept, struck through.
      if (r.Void()) {
        QFont f = item->font();
        f.setStrikeOut(true);
        item->setFont(f);
      }
      // The flag that ShowState reads to allow Void.
      if (c == 7) item->setData(Qt::UserRole, !r.Void() && !r.Unfinished());
      tsgHistory->setItem(i, c, item);
    }
    // The chart takes only tests with an error that are not void. A start date that does not parse
    // becomes 0 seconds.
    if (r.Error && !r.Void()) {
      const QDateTime at =
          QDateTime::fromString(QString::fromStdString(r.StartDate), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      points.push_back({at.isValid() ? at.toSecsSinceEpoch() : 0, *r.Error, r.Tolerance});
    }
  }
  tsgHistory->resizeColumnsToContents();
  // Every column in view without scrolling sideways, in either language.
  tsgHistory->setMinimumWidth(tsgHistory->horizontalHeader()->length() +
                              tsgHistory->verticalHeader()->width() + 2 * tsgHistory->frameWidth() +
                              tsgHistory->verticalScrollBar()->sizeHint().width());
  // Shows the last row read.
  if (!rows.empty()) tsgHistory->scrollToBottom();
  // Falls back to the default when the configuration cannot be read, so the band is still drawn.
  int32_t tol = MeterTests::kDefaultTolerance;
  try {
    tol = MeterTests::ReadTolerance(FForm->Data().zConConfig);
  } catch (const std::exception&) {
  }
  FChart->SetData(std::move(points), tol);
}
