// SPDX-License-Identifier: MIT
// One dispenser: fuelling workflow, order records, panel updates.
#include "Trk.h"

#include <optional>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <cfenv>
#include <cmath>
#include <exception>
#include <limits>

#include "../storage/Data1.h"
#include "../storage/ShiftDetails.h"
#include "../storage/OrderCounters.h"
#include "../i18n/LangTable.h"
#include "../i18n/LangIds.h"
#include "../i18n/MsgBoxFlags.h"
#include "QMoneyEdit.h"
#include "VisTrk.h"

using namespace lang;

namespace {

constexpr int kTickMs = 500;
constexpr int32_t kAutoDose = 99999;  // 999.99 litres

// Pauses the poller for the commands of one dispenser; resumes it on every way out. Pauses
// nest (UI thread only): the outermost one pauses and resumes, so commands that belong
// together go out with no other dispenser's step between them.
class TPollPause {
 public:
  explicit TPollPause(TTrkHost* AHost) : FHost(AHost) {
    if (FDepth++ == 0) FHost->SetPolling(false);
  }
  ~TPollPause() {
    if (--FDepth == 0) FHost->SetPolling(true);
  }
  TPollPause(const TPollPause&) = delete;
  TPollPause& operator=(const TPollPause&) = delete;

 private:
  TTrkHost* FHost;
  static thread_local int FDepth;
};
thread_local int TPollPause::FDepth = 0;

bool NoShiftCtrlAlt(Qt::KeyboardModifiers AShift) {
  // The keypad flag only says where the key sits; it is not a modifier the operator holds.
  return (AShift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
}

bool IsEnter(int AKey) { return AKey == Qt::Key_Return || AKey == Qt::Key_Enter; }

bool IsBusy(int32_t AState) { return AState >= csPreset && AState <= csFinished; }

// A sale that can be closed: finished, or already reset to idle.
bool IsSettled(int32_t AState) { return AState == csFinished || AState == csIdle; }

void SetEnabledIfDiffers(QWidget* AWidget, bool AOn) {
  if (AWidget->testAttribute(Qt::WA_Disabled) == AOn) AWidget->setEnabled(AOn);
}

void SetLabelColor(QLabel* ALabel, QPalette::ColorRole ARole, const QColor& AColor) {
  QPalette pal = ALabel->palette();
  if (pal.color(ARole) == AColor) return;
  pal.setColor(ARole, AColor);
  ALabel->setPalette(pal);
}

bool Fits32(int64_t AValue) {
  return AValue >= std::numeric_limits<int32_t>::min() &&
         AValue <= std::numeric_limits<int32_t>::max();
}

}  // namespace

int64_t DivRoundEven(int64_t ANum, int64_t ADen) {
  int64_t q = ANum / ADen;
  int64_t r = ANum % ADen;
  if (r == 0) return q;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  const int64_t sign = (ANum < 0) ? -1 : 1;
  if (twice > ADen || (twice == ADen && (q % 2 != 0))) q += sign;
  return q;
}

int32_t RoundHundredths(double AValue) {
  const int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(AValue * 100.0);
  if (saved != FE_TONEAREST) std::fesetround(saved);
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    return r < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// ---- Creation and destruction -----------------------------------------------------------

TTRK::TTRK(TTrkHost* AHost, int32_t ATRKNo, int32_t AAddress, int ALeft, int ATop,
           TZMyComm* AComm)
    : FHost(AHost) {
  FTRKNo = ATRKNo;
  FPtnLL = std::make_unique<TPtnLL>(AAddress, AComm);
  FVisTRK = new TVisTRK(nullptr);
  FVisTRK->Build(FHost->ControlTab(), ALeft, ATop, ATRKNo);
  // The flag label shows its state as a background colour.
  FVisTRK->FFlagLabel->setAutoFillBackground(true);

  connect(FVisTRK->FStartStopBtn, &QPushButton::clicked, this, &TTRK::StartStopButtonClicked);
  connect(FVisTRK->FAutoBtn, &QPushButton::clicked, this, &TTRK::AutoModeClick);
  connect(FVisTRK->FPriceEdit, &TQMoneyEdit::KeyDown, this, &TTRK::PriceKeyDown);
  connect(FVisTRK->FLitrInEdit, &TQMoneyEdit::KeyDown, this, &TTRK::LitrKeyDown);
  connect(FVisTRK->FCashInEdit, &TQMoneyEdit::KeyDown, this, &TTRK::CashKeyDown);

  FFocusStart = false;
  FFocusDose = false;
  FAutoMode = false;

  FTimer = new QTimer(this);
  FTimer->setInterval(kTickMs);
  connect(FTimer, &QTimer::timeout, this, &TTRK::TimerTick);
  FTimer->start();
}

// Sends nothing and writes nothing: an open order keeps its row without StopDate and is
// handed back by RestoreOrder when the duty is loaded again.
TTRK::~TTRK() {
  FPtnLL.reset();
  delete FVisTRK;
  FVisTRK = nullptr;
  FTimer->stop();
  delete FTimer;
  FTimer = nullptr;
  FOrder.reset();
}

// ---- Controller traffic -----------------------------------------------------------------

void TTRK::SetFastPoll(bool AFast) {
  FPollPlan.SetFast(AFast);
  FPollPlan.SetPhase(FPtnLL->FAddress);
  FPtnLL->FEndOnFrame = AFast;
}

// A change the poller sees (state, or the nozzle flag) is handled by a tick at once instead
// of at the next 500 ms timer; the tick stays the only place that acts on it.
void TTRK::Poll() {
  const int32_t state = FPtnLL->FState.load();
  const bool flag = FPtnLL->FStatusFlag.load();
  const auto changed = [&] {
    return FPtnLL->FState.load() != state || FPtnLL->FStatusFlag.load() != flag;
  };
  const auto tickNow = [this] {
    QMetaObject::invokeMethod(this, [this] { if (!FInTick) TimerTick(); }, Qt::QueuedConnection);
  };
  // A change the status shows reaches the tick at once, while the step reads on: the tick's
  // work (the order's row) overlaps the rest of the step, and its commands go out as soon as
  // the step ends.
  bool queued = false;
  ReadStep(false, [&] {
    if (changed()) {
      tickNow();
      queued = true;
    }
  });
  FFigures.Seen(PollClockMs(), FPtnLL->FState.load(), FPtnLL->FCurVolume.load());
  if (!queued && changed()) tickNow();
}

// The poller's steps in fast polling read after the status only what the poll plan asks for;
// every other step reads the current values and the price.
bool TTRK::ReadStep(bool AAlways, const std::function<void()>& AAfterStatus, bool* AAnswered) {
  const uint32_t n = FStatusNo.load() + 1;
  FStatusNo.store(n);
  FPtnLL->ReadStatus();
  const int64_t at = PollClockMs();  // when its answer (or none) was in
  const int64_t before = FLastStatusMs.exchange(at);
  const bool statusOk = FPtnLL->FLastCmdOk;
  if (AAnswered) *AAnswered = statusOk;
  FLinkWatch.StatusRead(statusOk);
  if (statusOk && IsBusy(FPtnLL->FState.load())) FBusyNo.store(n);
  if (!statusOk || FPtnLL->FState.load() != csIdle)
    FNotIdleNo.store(n);
  else if (before >= 0 && at - before > kWatchGapMs)
    FNotIdleNo.store(n - 1);  // idle now, but the time before it was not watched
  if (!statusOk && !AAlways) {
    FPollPlan.StatusFailed();
    return false;
  }
  if (AAfterStatus) AAfterStatus();
  const bool planned = !AAlways && FPollPlan.Fast();
  bool currentOk = false;
  if (!planned || FPollPlan.WantCurrent(FPtnLL->FState.load(), FOrderHeld.load())) {
    FPtnLL->ReadCurrent(4);
    currentOk = FPtnLL->FLastCmdOk;
    if (currentOk) {
      const std::lock_guard<std::mutex> lock(FCurrentMx);
      FCurrentRead = {PollClockMs(), FPtnLL->FCurVolume.load(), FPtnLL->FState.load(), n};
    }
    if (currentOk && FPtnLL->FCurMoneyRead.load()) FMoneyNo.store(n);
    if (currentOk) FCurrentNo.store(n);
    if (currentOk && AAnswered) *AAnswered = true;
    if (planned) FPollPlan.CurrentRead(currentOk);
  }
  // The current values vouch for the order only together with the status read before them.
  const bool read = statusOk && currentOk;
  if (!planned) {
    FPtnLL->ReadParams(1, 1);
    return read;
  }
  const int64_t now = PollClockMs();
  if (FPollPlan.WantPrice(FPtnLL->FLastCmdOk, now)) {
    FPtnLL->ReadParams(1, 1);
    FPollPlan.PriceRead(FPtnLL->FLastCmdOk, now);
  }
  return read;
}

void TTRK::PollNow() { ReadFinalValues(); }

bool TTRK::ReadFinalValues(bool* AAnswered) {
  bool ok;
  {
    TPollPause pause(FHost);
    ok = ReadStep(true, {}, AAnswered);
  }
  UpdateView();
  return ok;
}

bool TTRK::RequestCounter() {
  bool ok;
  uint32_t statusNo;
  {
    TPollPause pause(FHost);
    statusNo = FStatusNo.load();
    FPtnLL->ReadTotals(1, 1);
    ok = FPtnLL->FLastCmdOk;
  }
  if (ok) FCounterReadAt = QDateTime::currentDateTime();
  FLastCounterOk = ok;
  // Read after a status that showed the dispenser idle, with nothing sent since: the idle
  // reading (what any later reading would give while the dispenser stays idle).
  if (ok && statusNo != 0 && FNotIdleNo.load() < statusNo) {
    FIdleCounter = FPtnLL->FTotalVolume[1].load();
    FIdleStatusNo = statusNo;
  }
  if (ok && FPendingStopKey != 0 && !FOrder) {
    OrderCounters::WriteStop(FHost->Data().ZConWork, FPendingStopKey,
                             FPtnLL->FTotalVolume[1].load());
    FPendingStopKey = 0;
  }
  return ok;
}

std::optional<int64_t> TTRK::IdleCounter() const {
  if (FIdleStatusNo == 0 || FPendingStopKey != 0) return std::nullopt;
  if (FNotIdleNo.load() >= FIdleStatusNo) return std::nullopt;  // not idle throughout since
  // The last status read is recent: the line is being watched now.
  const int64_t last = FLastStatusMs.load();
  if (last < 0 || PollClockMs() - last > kWatchGapMs) return std::nullopt;
  return FIdleCounter;
}

void TTRK::KeepIdleCounter() {
  if (FOrder || FMeterTest || FPtnLL->FState.load() != csIdle) return;
  // A lifted nozzle in automatic mode opens its order at once, which reads for itself.
  if (FAutoMode && FPtnLL->FStatusFlag.load()) return;
  if (IdleCounter()) return;
  // Only a reading after a status read that showed idle can be one.
  const uint32_t n = FStatusNo.load();
  if (n == 0 || FNotIdleNo.load() >= n) return;
  if (FIdleTry.isValid() && FIdleTry.elapsed() < kStartRetryMs) return;
  RequestCounter();
  if (IdleCounter())
    FIdleTry.invalidate();
  else
    FIdleTry.start();
}

void TTRK::RetryCounterReads() {
  const int32_t st = FPtnLL->FState.load();
  if (FOrder && !FOrder->FStartCounterRead) {
    // Only while the dose has not begun to flow: afterwards a read is no longer the start.
    if (FOrder->FLitrOut == 0 && FPtnLL->FCurVolume.load() == 0 &&
        (st == csPreset || st == csStarted) && RequestCounter()) {
      FOrder->FStartCounter = FPtnLL->FTotalVolume[1].load();
      OrderCounters::WriteStart(FHost->Data().ZConWork, FOrder->FKey, FOrder->FStartCounter);
      FOrder->FStartCounterRead = true;
    }
  } else if (!FOrder && FPendingStopKey != 0 && st != csNoLink) {
    RequestCounter();
  }
}

bool TTRK::CurrentValuesValid() {
  if (!FOrder) return false;
  if (FOrder->FAcceptedNo == 0) {
    const uint32_t busy = FBusyNo.load();
    if (busy <= FOrder->FDoseStatusNo) return false;
    FOrder->FAcceptedNo = busy;
  }
  return FCurrentNo.load() >= FOrder->FAcceptedNo;
}

bool TTRK::FocusInOtherPanel() const {
  const QWidget* f = FVisTRK->FPriceEdit->window()->focusWidget();
  if (!f || !qobject_cast<const QLineEdit*>(f)) return false;
  if (FVisTRK->FGroup->isAncestorOf(f)) return false;
  const QWidget* tab = FHost->ControlTab();
  return tab && tab->isAncestorOf(f);
}

bool TTRK::SendDose() {
  if (!FOrder) return false;
  // The status reads made so far never vouch for this order, also when no dose goes out.
  TPollPause pause(FHost);
  NoteCommandSent();
  FOrder->FDoseStatusNo = FStatusNo.load();
  // A dose that rounded to nothing cannot be started; sending it would leave the
  // controller waiting for a start that never comes.
  if (FOrder->FLitrIn == 0 || FOrder->FCashIn == 0) return false;
  if (FPendingPrice) {
    // The controller may hold either price: the order's own price is written (the one its
    // money is computed at), and the dose waits for it.
    const int32_t oldPrice = FPtnLL->FPrice[1].load();
    FPtnLL->WriteParam(1, 1, FOrder->FPrice);
    FPollPlan.PriceWritten();
    if (!FPtnLL->FLastCmdOk) {
      FOrder->FNotStarted = lsPriceNotConfirmed;
      return false;
    }
    FHost->LogEvent(EventLog::Make(EventLog::TKind::PriceChanged, FTRKNo,
                                   EventLog::Hundredths(oldPrice),
                                   EventLog::Hundredths(FOrder->FPrice)));
    FPendingPrice.reset();
  }
  FPtnLL->SetDose(1, 1, FOrder->FLitrIn);
  // Without the controller's reply the dose may not be there, or not be this one (an
  // echoing line, a lost reply): never started on trust.
  FOrder->FNotStarted = FPtnLL->FLastCmdOk ? 0 : lsDoseNotConfirmed;
  return FOrder->FNotStarted == 0;
}

void TTRK::SendAgain() {
  if (!FOrder || FOrder->FNotStarted == 0) return;
  TPollPause pause(FHost);
  SendDose();
  StartFuelling();
  PollNow();
}

void TTRK::StartFuelling() {
  if (!FOrder) return;
  if (FOrder->FNotStarted != 0) return;  // the dose was not confirmed: the panel says so
  if (FOrder->FLitrIn != 0 && FOrder->FCashIn != 0) {
    TPollPause pause(FHost);
    NoteCommandSent();
    FPtnLL->Start();
    if (FPtnLL->FLastCmdOk) FFigures.StartSent(PollClockMs());
  } else {
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
  }
}

void TTRK::StartAndRead() {
  // A dose of nothing gets its box with the poller running: a box under a pause would freeze
  // every other dispenser's values for as long as it is up.
  const bool dose = FOrder && FOrder->FLitrIn != 0 && FOrder->FCashIn != 0;
  std::optional<TPollPause> pause;
  if (dose) pause.emplace(FHost);  // the start and the read after it together
  StartFuelling();
  PollNow();
}

void TTRK::StopFuelling() {
  FStopSent = true;
  {
    TPollPause pause(FHost);
    FPtnLL->Stop();
  }
  UpdateView();
}

void TTRK::CloseTransaction() {
  {
    TPollPause pause(FHost);
    FPtnLL->ResetTransaction();
    FLitrIn = 0;
    FCashIn = 0;
    FStopSent = false;
  }
  UpdateView();
}

void TTRK::ChangePrice() {
  // The typed price is checked before it is asked about: a price of nothing is refused
  // at once, and the field shows again what the pump holds.
  const int32_t price = RoundHundredths(FVisTRK->FPriceEdit->Value());
  if (price <= 0) {
    MsgBox(GetLangString(lsZeroPrice), GetLangString(lsWarning), MB_OK_);
    ShowPumpPrice();
    return;
  }
  if (MsgBox(GetLangString(lsPriceQuestion), GetLangString(lsQuestion), MB_OKCANCEL_) !=
      ID_OK_) {
    ShowPumpPrice();
    return;
  }
  if (FMeterTest) {  // a meter test took the pump while the box was up
    ShowPumpPrice();
    return;
  }
  const int32_t oldPrice = FPtnLL->FPrice[1].load();
  bool written;
  {
    TPollPause pause(FHost);
    // The price checked and confirmed, not what the field may show now.
    FPtnLL->WriteParam(1, 1, price);
    written = FPtnLL->FLastCmdOk;
    FPollPlan.PriceWritten();
  }
  // Unconfirmed: the field shows what the pump is known to hold, and the next dose first
  // writes its own price again and waits for it.
  if (written)
    FPendingPrice.reset();
  else
    FPendingPrice = price;
  if (written)
    FHost->LogEvent(EventLog::Make(EventLog::TKind::PriceChanged, FTRKNo,
                                   EventLog::Hundredths(oldPrice), EventLog::Hundredths(price)));
  else
    ShowPumpPrice();
  UpdateView();
}

void TTRK::ShowPumpPrice() {
  // A price not read yet (the line has just started, the poller has not come to it) is read
  // now: the field would otherwise show 0.00, a price the pump does not hold.
  if (FPtnLL->FPrice[1].load() == 0) {
    TPollPause pause(FHost);
    FPtnLL->ReadParams(1, 1);
  }
  // Also while the field has the focus (the tick leaves a field being typed in alone).
  FVisTRK->FPriceEdit->SetValue(FPtnLL->FPrice[1].load() / 100.0);
  UpdateView();
}

// ---- The panel --------------------------------------------------------------------------

void TTRK::UpdateView() {
  TVisTRK* v = FVisTRK;
  QLabel* state = v->FStateLabel;
  QColor textColor = QApplication::palette().color(QPalette::WindowText);

  const int32_t st = FPtnLL->FState.load();
  int text = lsUnknown;
  switch (st) {
    case csIdle: text = lsIdle; break;
    case csPreset:
    case csStarted: text = lsPreset; break;
    case csFuelling: text = lsFuelling; break;
    case csFinished: text = FStopSent ? lsPumpStopped : lsFinished; break;
    case csNoLink:
      text = lsNoLink;
      textColor = QColor(Qt::red);
      break;
    default: break;
  }
  // An order whose dose was not confirmed: why it did not start.
  const int notStarted = FOrder ? FOrder->FNotStarted : 0;
  if (notStarted) textColor = QColor(Qt::red);
  // A tick that the poller queued on seeing the end comes before the step has read the final
  // volume: "Finished" waits for the values read after that status (the label keeps what
  // it showed until then).
  const bool endBeforeValues = st == csFinished && FCurrentNo.load() < FStatusNo.load();
  SetLabelColor(state, QPalette::WindowText, textColor);
  QString stateText = FMeterTest ? GetLangString(text) + QStringLiteral(" \u2013 ") +
                                       GetLangString(lang::lsMeterPanelHeld)
                                 : GetLangString(text);
  if (notStarted) stateText = GetLangString(notStarted);
  if (state->text() != stateText && !endBeforeValues) state->setText(stateText);

  // The main window's active control: it stays the field the operator typed in while a box
  // that the field's own Enter opened is up (the application's focus is then in the box).
  QWidget* active = v->FPriceEdit->window()->focusWidget();
  if (active != v->FLitrInEdit) v->FLitrInEdit->SetValue(FOrder ? FOrder->FLitrIn / 100.0 : 0.0);
  if (active != v->FCashInEdit) v->FCashInEdit->SetValue(FOrder ? FOrder->FCashIn / 100.0 : 0.0);

  // Only values read after the order's dose was taken are its own; only upwards, so that a
  // reset controller or a stale reply never shrinks what was dispensed. An idle controller
  // still reports the sale it has just finished.
  if (FOrder && st >= csIdle && st <= csFinished && CurrentValuesValid()) {
    // The money counts only when the last reply carried it (read after this order's dose
    // was taken); a reply with the volume alone leaves the controller's money of another
    // sale: then it is the volume at the order's price.
    const uint32_t moneyNo = FMoneyNo.load();
    const bool moneyRead = moneyNo == FCurrentNo.load() && moneyNo >= FOrder->FAcceptedNo;
    FOrder->FLitrOut = std::max(FOrder->FLitrOut, FPtnLL->FCurVolume.load());
    const int64_t money =
        moneyRead ? FPtnLL->FCurMoney.load()
                  : DivRoundEven(static_cast<int64_t>(FOrder->FLitrOut) * FOrder->FPrice, 100);
    if (Fits32(money))
      FOrder->FCashOut = std::max(FOrder->FCashOut, static_cast<int32_t>(money));
    if (FOrder->FKey != 0) UpdateOrder();
  }

  v->FCashOutEdit->SetValue(FOrder ? FOrder->FCashOut / 100.0 : 0.0);
  v->FLitrOutEdit->SetValue(FOrder ? FOrder->FLitrOut / 100.0 : 0.0);

  if (active != v->FPriceEdit) v->FPriceEdit->SetValue(FPtnLL->FPrice[1].load() / 100.0);

  QLabel* flag = v->FFlagLabel;
  // Without link the flag of the last good status says nothing about the pump now.
  if (FPtnLL->FStatusFlag && st != csNoLink) {
    flag->setText(GetLangString(lsFlagOn));
    SetLabelColor(flag, QPalette::Window, QColor(0, 255, 0));
  } else {
    flag->setText(GetLangString(lsFlagOff));
    SetLabelColor(flag, QPalette::Window, QApplication::palette().color(QPalette::Button));
  }
}

void TTRK::SetButton(bool AEnabled, int ACaption) {
  QPushButton* b = FVisTRK->FStartStopBtn;
  SetEnabledIfDiffers(b, AEnabled);
  if (ACaption != 0) {
    FVisTRK->FStartStopCaption = ACaption;
    const QString text = GetLangString(ACaption);
    if (b->text() != text) b->setText(text);
  }
}

void TTRK::EnableDoseEdits(bool AOn) {
  if (FMeterTest) AOn = false;  // the meter test's dose only
  SetEnabledIfDiffers(FVisTRK->FAutoBtn, !FMeterTest);
  SetEnabledIfDiffers(FVisTRK->FPriceEdit, AOn);
  SetEnabledIfDiffers(FVisTRK->FLitrInEdit, AOn);
  SetEnabledIfDiffers(FVisTRK->FCashInEdit, AOn);
}

// ---- The workflow -----------------------------------------------------------------------

void TTRK::TimerTick() {
  FTimer->stop();
  const bool outerTick = FInTick;
  FInTick = true;
  try {
    LogLinkChanges();
    UpdateView();
    RetryCounterReads();
    // Link drops and stretches without link that ended, kept with the duty.
    const TLinkFigures link = FFigures.TakeLink(PollClockMs(), false);
    if (link.Drops || link.NoLinkMs)
      ShiftDetails::AddLink(FHost->Data().ZConWork, FDutyID, FTRKNo, link.Drops, link.NoLinkMs);
    const int32_t st = FPtnLL->FState.load();
    // The duty's start counter is read at the dispenser's first answer.
    if (FStartDuty != FDutyID && st >= csIdle && st <= csFinished &&
        (!FStartTry.isValid() || FStartTry.elapsed() >= kStartRetryMs)) {
      FStartTry.start();
      FHost->FirstAnswer(*this);
    }
    QPushButton* btn = FVisTRK->FStartStopBtn;
    if (FOrder && FOrder->FNotStarted != 0 && (st == csIdle || st == csPreset || st == csNoLink)) {
      // The dose was not confirmed: nothing is started or closed on trust; the operator sends
      // it again (whatever the controller shows meanwhile, its dose may not be this one).
      EnableDoseEdits(false);
      SetButton(true, lsSendAgain);
    } else if (!FAutoMode) {
      switch (st) {
        case csIdle:
          if (FOrder) FinishIdleOrder();
          if (!FOrder) FStopSent = false;
          EnableDoseEdits(true);
          if (FFocusDose) {
            FFocusDose = false;
            if (!FocusInOtherPanel()) FVisTRK->FLitrInEdit->setFocus();
          }
          SetButton(false, lsStop);
          break;
        case csPreset:
          if (FOrder) {
            StartAndRead();
          } else {
            // Preset by someone else: nothing to start; the button can stop it.
            EnableDoseEdits(false);
            SetButton(true, lsStop);
          }
          break;
        case csStarted:
          EnableDoseEdits(false);
          SetButton(true, 0);
          if (FFocusStart) {
            FFocusStart = false;
            if (!FocusInOtherPanel()) btn->setFocus();
          }
          SetButton(!FStopSent, lsStop);
          break;
        case csFuelling:
          EnableDoseEdits(false);
          SetButton(!FStopSent, lsStop);
          break;
        case csFinished:
          EnableDoseEdits(false);
          SetButton(true, lsClose);
          break;
        case csNoLink:
          EnableDoseEdits(false);
          if (!FOrder) SetButton(false, 0);
          break;
        default: break;
      }
    } else {
      switch (st) {
        case csIdle:
          // Greyed "Stop", never a greyed "Close order" left from the last sale.
          SetButton(false, lsStop);
          if (FOrder) FinishIdleOrder();
          if (!FOrder) FStopSent = false;
          if (!FOrder && FPtnLL->FStatusFlag) {
            FVisTRK->FLitrInEdit->SetValue(kAutoDose / 100.0);
            if (CheckLitrDose()) {
              if (OpenOrder()) FAutoStarted = true;
            } else {
              AutoModeClick();
              FVisTRK->FLitrInEdit->SetValue(0);
            }
          }
          break;
        case csPreset:
          if (FOrder) {
            StartAndRead();
            FAutoStarted = true;
            SetButton(true, lsStop);
          } else {
            SetButton(true, lsStop);
          }
          break;
        case csStarted:
          SetButton(!FStopSent, lsStop);
          if (!FAutoStarted || FPtnLL->FStatusFlag) {
            StopFuelling();
            PollNow();
          }
          break;
        case csFuelling: SetButton(!FStopSent, lsStop); break;
        case csFinished: SetButton(true, lsClose); break;
        case csNoLink:
          if (!FOrder) SetButton(false, 0);
          break;
        default: break;
      }
    }
    KeepIdleCounter();
    FLastError.clear();
    FBusyTicks = 0;
  } catch (const EDatabaseError& e) {
    // Another program holds Work.db's lock: the row is written at a later tick (nothing is
    // lost). Said only when it lasts (kBusyTicksReported ticks in a row).
    if (!TDM::IsBusy(e) || ++FBusyTicks >= kBusyTicksReported)
      ReportTickError(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    ReportTickError(QString::fromUtf8(e.what()));
  } catch (...) {
    ReportTickError(QStringLiteral("unknown error"));
  }
  NoteOrder();
  FInTick = outerTick;
  // On again also after an error: the dispenser must keep being watched.
  if (FTimer) FTimer->start();
}

// The same failure every 500 ms is reported once, until a tick succeeds or the text changes.
void TTRK::ReportTickError(const QString& AText) {
  if (AText == FLastError) return;
  FLastError = AText;
  FHost->ReportError(AText);
}

bool TTRK::OpenOrder(const std::function<void(int64_t)>& ABeforeRow) {
  // A dose of nothing is no order: refused before any row is written.
  if (FLitrIn == 0 || FCashIn == 0) {
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  // An order counts against the duty's start counter: without it no order opens. Automatic
  // mode goes off, so the box is not shown again at every tick.
  if (!FHost->BeforeOrder(*this)) {
    if (FAutoMode) AutoModeClick();
    MsgBox(GetLangString(lsStartUnreadOrder).arg(FTRKNo), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  // The totalizer at the start: the idle reading when nothing can have flowed since it, so
  // that nothing stands between the lift and the dose. Otherwise it is read now, before the
  // order exists (a closed order still owed its end totalizer gets the same reading), in the
  // pause that also sends the dose: no other dispenser's step between the read and the dose.
  std::optional<TPollPause> pause;
  std::optional<int64_t> start = IdleCounter();
  if (!start) {
    pause.emplace(FHost);
    if (RequestCounter()) start = FPtnLL->FTotalVolume[1].load();
  }
  const int32_t price = RoundHundredths(FVisTRK->FPriceEdit->Value());
  FOrder = std::make_unique<TOrder>(static_cast<uint32_t>(NextOrderKey()), FDutyID, FTRKNo,
                                    price, FLitrIn, FCashIn);
  FOrder->FStartCounterRead = start.has_value();
  FOrder->FStartCounter = start.value_or(0);
  NoteOrder();
  FRowWritten = false;
  // The row first, then the dose: a controller must never hold a dose that no row records
  // (after a crash between the two it would sit preset for good, with nothing to start it).
  // The row and its start totalizer in one commit (one wait for the disk in the lift's way).
  try {
    TTransaction tr(FHost->Data().ZConWork);
    if (ABeforeRow) ABeforeRow(FOrder->FKey);
    InsertOrder();
    tr.Commit();
  } catch (...) {
    // Without its row the order could not be recorded: nothing is sent.
    FOrder.reset();
    NoteOrder();
    throw;
  }
  // Dose, start and the read after it in one pause: no other dispenser's step between them.
  if (!pause) pause.emplace(FHost);
  SendDose();
  StartFuelling();
  PollNow();
  return true;
}

void TTRK::SetMeterTest(bool AOn) {
  FMeterTest = AOn;
  if (AOn && FAutoMode) AutoModeClick();  // never while the test's order may close
  FVisTRK->FGroup->setToolTip(AOn ? GetLangString(lang::lsMeterPanelHeld) : QString());
  EnableDoseEdits(!AOn && !FAutoMode && !IsBusy(FPtnLL->FState.load()));
  UpdateView();
}

bool TTRK::StartMeterTest(int32_t ALitres, const std::function<void(int64_t)>& AWriteTest) {
  if (FOrder || FAutoMode || FPtnLL->FState.load() != csIdle || ALitres <= 0) return false;
  FVisTRK->FLitrInEdit->SetValue(ALitres / 100.0);
  if (!CheckLitrDose()) return false;
  return OpenOrder(AWriteTest);
}

void TTRK::StartStopClick() {
  try {
    switch (FPtnLL->FState.load()) {
      case csPreset:
      case csStarted:
      case csFuelling:
        FHost->LogEvent(EventLog::Make(EventLog::TKind::OrderStopped, FTRKNo, std::nullopt,
                                       std::nullopt, FOrder ? "order " + std::to_string(FOrder->FKey) : ""));
        StopFuelling();
        // The operator's stop is kept with the order; a failed write never holds back the
        // stop itself (sent above) nor the read after it.
        if (FOrder) {
          try {
            ShiftDetails::MarkStopped(FHost->Data().ZConWork, FOrder->FKey, NowStamp());
          } catch (const std::exception& e) {
            FHost->ReportError(QString::fromUtf8(e.what()));
          }
        }
        PollNow();
        break;
      case csFinished:
        // The last poll may have come before the final volume: read it once more; an order
        // whose status and values cannot both be read now, or whose controller is no longer
        // finished (or idle) after the read, stays open.
        if (FOrder && (!ReadFinalValues() || !IsSettled(FPtnLL->FState.load()))) break;
        if (FAutoMode && FAutoStarted) FAutoStarted = false;
        FinishOrder();
        CloseTransaction();
        PollNow();
        FFocusDose = true;
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    FHost->ReportError(QString::fromUtf8(e.what()));
  }
}

void TTRK::StartStopButtonClicked() {
  if (FLastClick.isValid() && FLastClick.elapsed() < kRepeatClickMs) return;
  FLastClick.start();
  const int32_t st = FPtnLL->FState.load();
  if (FVisTRK->FStartStopCaption == lsSendAgain) {
    try {
      SendAgain();
    } catch (const std::exception& e) {
      FHost->ReportError(QString::fromUtf8(e.what()));
    }
    return;
  }
  if (FVisTRK->FStartStopCaption == lsClose) {
    if (st == csFinished) StartStopClick();
    return;
  }
  // The button offered Stop: an end that came meanwhile is shown by the next tick, and
  // only a second, deliberate click closes the order.
  if (st == csFinished) return;
  StartStopClick();
  // Until the controller reports the end, nothing more to press.
  if (FStopSent && FPtnLL->FState.load() != csFinished) SetButton(false, lsStop);
}

void TTRK::AutoModeClick() {
  if (FMeterTest && !FAutoMode) return;  // a meter test holds the pump
  if (FAutoMode) {
    FAutoMode = false;
    FVisTRK->FAutoBtn->setText(GetLangString(lsManual));
    EnableDoseEdits(true);
  } else {
    FAutoMode = true;
    if (FPtnLL->FState.load() != csIdle) FAutoStarted = true;
    FVisTRK->FAutoBtn->setText(GetLangString(lsAuto));
    EnableDoseEdits(false);
  }
}

void TTRK::LitrKeyDown(int AKey, Qt::KeyboardModifiers AShift) { DoseKeyDown(AKey, AShift, false); }

void TTRK::CashKeyDown(int AKey, Qt::KeyboardModifiers AShift) { DoseKeyDown(AKey, AShift, true); }

void TTRK::DoseKeyDown(int AKey, Qt::KeyboardModifiers AShift, bool ACash) {
  if (FOrder || FMeterTest) return;
  try {
    if (IsEnter(AKey) && NoShiftCtrlAlt(AShift)) {
      if ((ACash ? CheckCashDose() : CheckLitrDose()) && OpenOrder()) FFocusStart = true;
    } else if (AKey == Qt::Key_Escape && NoShiftCtrlAlt(AShift)) {
      (ACash ? FVisTRK->FCashInEdit : FVisTRK->FLitrInEdit)->SetValue(0);
    }
  } catch (const std::exception& e) {
    FHost->ReportError(QString::fromUtf8(e.what()));
  }
}

void TTRK::PriceKeyDown(int AKey, Qt::KeyboardModifiers AShift) {
  if (!IsEnter(AKey) || !NoShiftCtrlAlt(AShift) || FMeterTest) return;
  try {
    ChangePrice();
    PollNow();
  } catch (const std::exception& e) {
    FHost->ReportError(QString::fromUtf8(e.what()));
  }
}

// ---- Dose checks ------------------------------------------------------------------------
// The fields hold numbers with two decimals; the arithmetic runs on their hundredths so
// that 100.00 / 45.50 gives exactly 219.78..., never a neighbour of a half.

bool TTRK::CheckLitrDose() {
  const int32_t p = RoundHundredths(FVisTRK->FPriceEdit->Value());
  if (p == 0) {
    MsgBox(GetLangString(lsNoPrice), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  const int32_t l = RoundHundredths(FVisTRK->FLitrInEdit->Value());
  if (l == 0) {
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  const int64_t cash = DivRoundEven(static_cast<int64_t>(l) * p, 100);
  if (!Fits32(cash) || cash == 0) {
    // The money of such a dose does not fit the order's record, or rounds to nothing.
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  FLitrIn = l;
  FCashIn = static_cast<int32_t>(cash);
  return true;
}

bool TTRK::CheckCashDose() {
  const int32_t p = RoundHundredths(FVisTRK->FPriceEdit->Value());
  if (p == 0) {
    MsgBox(GetLangString(lsNoPrice), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  const int32_t m = RoundHundredths(FVisTRK->FCashInEdit->Value());
  if (m == 0) {
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  const int64_t litr = DivRoundEven(static_cast<int64_t>(m) * 100, p);
  const int64_t cash = DivRoundEven(static_cast<int64_t>(p) * litr, 100);
  // A sum that buys less than a hundredth of a litre doses nothing.
  if (!Fits32(litr) || !Fits32(cash) || litr == 0 || cash == 0) {
    MsgBox(GetLangString(lsNoDose), GetLangString(lsWarning), MB_OK_);
    return false;
  }
  FLitrIn = static_cast<int32_t>(litr);
  FCashIn = static_cast<int32_t>(cash);
  FVisTRK->FCashInEdit->SetValue(FCashIn / 100.0);
  return true;
}

// ---- Order records ----------------------------------------------------------------------

int64_t TTRK::NextOrderKey() { return FHost->Data().NextOrderKey(); }

void TTRK::RestoreOrder(int64_t AKey, int32_t APrice, int32_t ALitrIn, int32_t ACashIn,
                        int32_t ALitrOut, int32_t ACashOut, bool ADoseTaken) {
  FOrder = std::make_unique<TOrder>(static_cast<uint32_t>(AKey), FDutyID, FTRKNo, APrice,
                                    ALitrIn, ACashIn);
  FOrder->FLitrOut = ALitrOut;
  FOrder->FCashOut = ACashOut;
  // No dose was sent since: once the controller had taken this order's dose, its last sale
  // is this order's and any read counts. Whether it had is known only from the row; if not,
  // the controller's values are taken once a status read shows it busy with the dose.
  FOrder->FAcceptedNo = ADoseTaken ? 1 : 0;
  FOrder->FRestored = true;
  FOrder->FStartCounterRead = true;  // its start is in its row, or was never read
  FRowWritten = false;
  NoteOrder();
}

void TTRK::InsertOrder() {
  if (!FOrder) return;
  TOrdersView& view = FHost->Data().ZQOrders;
  if (!view.Active()) view.Open(FOrder->FDutyID);
  TOrderRow row;
  row.Key = FOrder->FKey;
  row.DutyID = FOrder->FDutyID;
  row.TRKNo = FOrder->FTRKNo;
  row.Price = FOrder->FPrice;
  row.StartDate = NowStamp();
  row.LitrIn = FOrder->FLitrIn;
  row.CashIn = FOrder->FCashIn;
  view.Append(row);
  if (FOrder->FStartCounterRead)
    OrderCounters::WriteStart(FHost->Data().ZConWork, FOrder->FKey, FOrder->FStartCounter);
}

// The row is addressed by its key in Orders, so the write lands in this order's own row
// also when the view shows another duty (the duty was closed while the order ran).
void TTRK::WriteOrderRow(bool AFinish) {
  if (!FOrder) return;
  TOrdersView& view = FHost->Data().ZQOrders;
  if (!view.Active()) view.Open(FDutyID);
  if (AFinish) {
    view.UpdateOut(FOrder->FKey, FOrder->FLitrOut, FOrder->FCashOut, NowStamp());
  } else {
    if (FRowWritten && FRowLitrOut == FOrder->FLitrOut && FRowCashOut == FOrder->FCashOut) return;
    view.UpdateOut(FOrder->FKey, FOrder->FLitrOut, FOrder->FCashOut);
  }
  FRowWritten = true;
  FRowLitrOut = FOrder->FLitrOut;
  FRowCashOut = FOrder->FCashOut;
}

void TTRK::UpdateOrder() { WriteOrderRow(false); }

void TTRK::FinishIdleOrder() {
  if (!ReadFinalValues()) return;  // kept until its values can be read
  if (FPtnLL->FState.load() == csIdle) FinishOrder();
}

void TTRK::FinishOrder(const char* AHeld) {
  if (!FOrder) return;
  const char* why = AHeld ? AHeld : FOrder->FRestored ? "after a restart" : nullptr;
  // The totalizer at the end, read after the controller reported the sale over. A held order
  // (no link) has none: its sale may have gone on.
  const bool stopRead = !AHeld && RequestCounter();
  const int64_t stop = FPtnLL->FTotalVolume[1].load();
  {
    // The close, its end totalizer and its event together.
    TTransaction tr(FHost->Data().ZConWork);
    WriteOrderRow(true);
    if (stopRead) OrderCounters::WriteStop(FHost->Data().ZConWork, FOrder->FKey, stop);
    const TFuellingFigures f = FFigures.TakeFuelling();
    if (f.FlowAvg || f.StartMs)
      ShiftDetails::WriteFuelling(FHost->Data().ZConWork, FOrder->FKey, f.FlowAvg, f.FlowPeak,
                                  f.StartMs);
    if (why)
      FHost->LogEvent(EventLog::Make(EventLog::TKind::OrderClosedRecorded, FTRKNo, std::nullopt,
                                     EventLog::Hundredths(FOrder->FLitrOut),
                                     "order " + std::to_string(FOrder->FKey) + ", " + why));
    tr.Commit();
  }
  // Read at the next ticks (or by the next read of the counter) until it is got.
  FPendingStopKey = stopRead || AHeld ? 0 : FOrder->FKey;
  FOrder.reset();
  FRowWritten = false;
  NoteOrder();
  emit OrderFinished(FTRKNo);
}

void TTRK::CloseLinkFigures(int32_t ADutyID) {
  const TLinkFigures link = FFigures.TakeLink(PollClockMs(), true);
  if (link.Drops || link.NoLinkMs)
    ShiftDetails::AddLink(FHost->Data().ZConWork, ADutyID, FTRKNo, link.Drops, link.NoLinkMs);
}

void TTRK::LineStopping(const char* AWhy) {
  LogLinkChanges();
  CloseLinkFigures(FDutyID);
  if (FLinkWatch.Lost())
    FHost->LogEvent(EventLog::Make(EventLog::TKind::LineStopped, FTRKNo, std::nullopt,
                                   std::nullopt, std::string("link not back: ") + AWhy));
}

// Each loss and return of the link the status reads showed since the last tick, in order.
void TTRK::LogLinkChanges() {
  for (;;) {
    const TLinkWatch::TChange c = FLinkWatch.Take();
    if (c == TLinkWatch::TChange::None) return;
    FHost->LogEvent(EventLog::Make(
        c == TLinkWatch::TChange::Lost ? EventLog::TKind::LinkLost : EventLog::TKind::LinkBack,
        FTRKNo, std::nullopt, std::nullopt,
        "short drops so far: " + std::to_string(FLinkWatch.ShortDrops())));
  }
}
