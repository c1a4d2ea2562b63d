// SPDX-License-Identifier: MIT
// One dispenser: fuelling workflow, order records, panel updates.
#pragma once
#include <QObject>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "../link/PtnLL.h"
#include "../storage/EventLog.h"
#include "LinkWatch.h"
#include "PollPlan.h"
#include "PumpFigures.h"

class TVisTRK;
class TDM;
class QWidget;
class TTRK;

// One open fuelling order.
struct TOrder {
  TOrder(uint32_t AKey, int32_t ADutyID, int32_t ATRKNo, int32_t APrice, int32_t ALitrIn,
         int32_t ACashIn)
      : FKey(AKey), FDutyID(ADutyID), FTRKNo(ATRKNo), FPrice(APrice), FLitrIn(ALitrIn),
        FCashIn(ACashIn) {}
  uint32_t FKey;
  int32_t FDutyID;
  int32_t FTRKNo;
  int32_t FPrice;
  int32_t FLitrIn;
  int32_t FCashIn;
  int32_t FLitrOut = 0;
  int32_t FCashOut = 0;
  // Status reads of the dispenser made before the dose went out. The controller's current
  // values belong to this order only once a later status read has shown the dose taken
  // (state 2 or later); until then they may still be the previous customer's.
  uint32_t FDoseStatusNo = 0;
  // The status read that first showed the dose taken; 0 while not yet seen.
  uint32_t FAcceptedNo = 0;
  // Handed back after a restart (RestoreOrder) rather than opened in this run.
  bool FRestored = false;
  // The pump's totalizer at the order's start was read and kept with the row (or never can
  // be: restored orders). Until then ticks read it again while nothing is dispensed.
  bool FStartCounterRead = false;
  // The totalizer at the order's start, when FStartCounterRead and the order was opened in
  // this run.
  int64_t FStartCounter = 0;
  // Why Start was not sent: the dose (or a price written before it) got no reply. The
  // language string that says so; 0 once the dose is confirmed.
  int FNotStarted = 0;
};

using TArrTRK = std::vector<TTRK*>;

// What a dispenser needs of the main window.
class TTrkHost {
 public:
  virtual ~TTrkHost() = default;
  virtual TDM& Data() = 0;
  virtual QWidget* ControlTab() = 0;
  // FPollThread.SetPolling, or nothing when no thread runs.
  virtual void SetPolling(bool AOn) = 0;
  // An error of a tick, reported once through the application's error report.
  virtual void ReportError(const QString& AText) = 0;
  // The program's modal message box (flags and results: MsgBoxFlags.h).
  virtual int MsgBox(const QString& AText, const QString& ACaption, int AFlags) = 0;
  // Writes an event of a dispenser to the event log (the host adds the shift).
  virtual void LogEvent(const EventLog::TEvent& AEvent) { (void)AEvent; }
  // Called before an order is opened on the dispenser: its start counter in the duty is read
  // first. False when it is not known and cannot be read now (the order is refused).
  virtual bool BeforeOrder(TTRK& /*ATrk*/) { return true; }
  // A tick found the dispenser answering while its start counter in the duty is not known
  // (FStartDuty): the host reads it now.
  virtual void FirstAnswer(TTRK& /*ATrk*/) {}
};

class TTRK : public QObject {
  Q_OBJECT
 public:
  TTRK(TTrkHost* AHost, int32_t ATRKNo, int32_t AAddress, int ALeft, int ATop, TZMyComm* AComm);
  ~TTRK() override;

  void Poll();  // polling thread only
  // Fast polling: frame-end reads and poll steps that read only what can have changed. Set
  // before polling starts.
  void SetFastPoll(bool AFast);
  void PollNow();
  // Reads the totalizer; true when the controller answered (the time is kept). An order
  // closed before its end totalizer could be read gets this one, when no order is held. A
  // reading made while the dispenser is idle is kept as the idle reading (IdleCounter).
  bool RequestCounter();
  // The totalizer as it stands now without asking the controller: the last reading made
  // while the dispenser was idle, when nothing can have flowed since. That is so while every
  // status read since it answered and showed idle, each within kWatchGapMs of the one before,
  // and no dose or start went out. Otherwise (or when a closed order still owes its end)
  // nothing: the totalizer must be read.
  std::optional<int64_t> IdleCounter() const;
  // The controller's status and current values, read once more and recorded in the order;
  // false when either could not be read. *AAnswered: the controller answered either read.
  bool ReadFinalValues(bool* AAnswered = nullptr);
  // Closes an order at idle with the values the controller reports now; it stays open when
  // they cannot be read or the controller is no longer idle.
  void FinishIdleOrder();
  // Closes the held order with the values recorded so far (the operator's decision for a
  // dispenser that does not answer).
  void CloseHeldOrder() { FinishOrder("held without link"); }
  // The shift closes: the time without link so far goes to the closing shift (ADutyID); a
  // stretch still going on counts on in the next one. Inside the close's transaction.
  void CloseLinkFigures(int32_t ADutyID);
  // The line stops (AWhy: setup mode, program closed): the link changes not yet logged and
  // the time without link so far are written; a loss without its return gets "line stopped".
  void LineStopping(const char* AWhy);
  // ADoseTaken: the order's row shows that the controller had taken its dose (its dispensed
  // values were recorded at least once); otherwise the dose may never have arrived.
  void RestoreOrder(int64_t AKey, int32_t APrice, int32_t ALitrIn, int32_t ACashIn,
                    int32_t ALitrOut, int32_t ACashOut, bool ADoseTaken = true);
  bool HasOrder() const { return FOrder != nullptr; }
  // Opens an ordinary order for ALitres hundredths of a litre at the price the panel shows,
  // as a volume typed into the dose field and Enter would (a meter test's delivery). False,
  // with nothing sent, unless the dispenser is idle, in manual mode and without an order, or
  // when the dose check refuses (its box says why).
  // AWriteTest runs with the order's key just before the order's row is written, in the
  // same transaction (the test's own row), before any dose goes out.
  bool StartMeterTest(int32_t ALitres,
                      const std::function<void(int64_t AOrderKey)>& AWriteTest = {});
  // The controller's current volume as the poll read it, with the poll's time (PollClockMs),
  // the state its status read showed and that status read's number (No 0: never read).
  // Any thread.
  struct TCurrentRead {
    int64_t AtMs = 0;
    int32_t Volume = 0;
    int32_t State = csUnknown;
    uint32_t No = 0;
  };
  TCurrentRead CurrentRead() const {
    std::lock_guard<std::mutex> lock(FCurrentMx);
    return FCurrentRead;
  }
  // A meter test holds the pump (from its start until it is recorded or abandoned): the panel
  // refuses mode changes, price changes and typed doses, and says so; automatic mode is off.
  void SetMeterTest(bool AOn);
  bool MeterTestHeld() const { return FMeterTest; }
  int64_t NextOrderKey();
  void UpdateView();
  bool CheckLitrDose();
  bool CheckCashDose();

 signals:
  // The order's row was closed (its stop time written).
  void OrderFinished(int ATRKNo);

 public slots:
  void TimerTick();
  void StartStopClick();
  // A click on the start/stop button: acts on what the button offered (a Stop that comes
  // after the dose ended closes nothing) and ignores a repeat within kRepeatClickMs.
  void StartStopButtonClicked();
  void AutoModeClick();
  void LitrKeyDown(int AKey, Qt::KeyboardModifiers AShift);
  void CashKeyDown(int AKey, Qt::KeyboardModifiers AShift);
  void PriceKeyDown(int AKey, Qt::KeyboardModifiers AShift);

 public:
  std::unique_ptr<TPtnLL> FPtnLL;
  std::unique_ptr<TOrder> FOrder;
  TVisTRK* FVisTRK = nullptr;
  QTimer* FTimer = nullptr;
  bool FAutoMode = false;
  bool FAutoStarted = false;
  int32_t FTRKNo = 0;
  int32_t FDutyID = 0;
  int32_t FLitrIn = 0;
  int32_t FCashIn = 0;
  // Counters and their differences (hundredths of a litre; the totalizer has 12 digits).
  int64_t FTRKStartSum = 0;
  int64_t FTRKStopSum = 0;
  int64_t FTRKItog = 0;
  int64_t FOrderItog = 0;
  int64_t FDifItog = 0;
  // Which of them are known: a counter not read is not (a typed stop counter is, as typed).
  bool FStartKnown = false;
  bool FStopKnown = false;
  bool FStopTyped = false;
  // Stop was sent for what the controller runs now: the button waits for the end, and the
  // end reads "Stopped" (cleared when the transaction is closed).
  bool FStopSent = false;
  static constexpr int kRepeatClickMs = 500;
  bool FFocusStart = false;
  bool FFocusDose = false;
  bool FMeterTest = false;  // SetMeterTest
  // A price the operator confirmed whose write got no reply: written again before the next
  // dose, which does not start until it is confirmed.
  std::optional<int32_t> FPendingPrice;
  // An order is held (FOrder belongs to the UI thread; the poller reads this).
  std::atomic<bool> FOrderHeld{false};
  // The duty whose start counter is known at this dispenser's address (set by the host; 0:
  // none yet). Until it is, the ticks ask the host to read it, at most every kStartRetryMs.
  int32_t FStartDuty = 0;
  static constexpr int kStartRetryMs = 10000;  // a failed read may take 612 ms of the line
  QElapsedTimer FStartTry;
  // The totalizer as last received in this run, and when (invalid: never read).
  QDateTime FCounterReadAt;
  // The last request of the totalizer was answered (false before the first request).
  bool FLastCounterOk = false;
  // Flow, time to start and link figures from the poller's reads (kept with the orders and
  // the duty in Work.db).
  TPumpFigures FFigures;

  // Reads of the controller, numbered by the status read that began them. Written only by
  // whoever holds the port (the poller, or the UI thread while polling is paused); each
  // number is stored after the values it vouches for.
  std::atomic<uint32_t> FStatusNo{0};   // status reads begun so far
  std::atomic<uint32_t> FBusyNo{0};     // the last status read that showed state 2..5
  std::atomic<uint32_t> FCurrentNo{0};  // the status read after which the current values were read
  // The status read after which the last current values that carried the money were read.
  std::atomic<uint32_t> FMoneyNo{0};
  // The last status read after which the dispenser may no longer be idle as it was: the read
  // failed or showed another state, came more than kWatchGapMs after the one before (the
  // line was not watched in between), or a dose or start went out after it.
  std::atomic<uint32_t> FNotIdleNo{0};
  static constexpr int64_t kWatchGapMs = 10000;
  // Losses and returns of the link, for the event log.
  TLinkWatch FLinkWatch;
  // An order closed whose end totalizer is still to be read (0: none). The next read while
  // no order is held (a tick's retry, the next order's start, a close) is its end: nothing
  // can be dispensed in between without an order.
  int64_t FPendingStopKey = 0;

 private:
  // The idle reading (UI thread): the totalizer, and the number of the status read, showing
  // idle, that it came after (0: none).
  int64_t FIdleCounter = 0;
  uint32_t FIdleStatusNo = 0;
  // When the tick last tried to take an idle reading that failed (a failed read may take
  // 612 ms of the line: tried again after kStartRetryMs).
  QElapsedTimer FIdleTry;
  // When the last status read was over (PollClockMs; written by the port holder).
  std::atomic<int64_t> FLastStatusMs{-1};
  // The tick at idle without an order: takes an idle reading when there is none, so that the
  // next order needs no read before its dose.
  void KeepIdleCounter();
  // A command that may start a sale (dose, start) goes out: the status reads so far no
  // longer vouch for an idle dispenser.
  void NoteCommandSent() { FNotIdleNo.store(FStatusNo.load()); }
  // One read step: status, then the current values and the price (when AAlways, whatever the
  // status gave). True when both the status and the current values were read.
  // AAfterStatus runs right after a successful status read (the poller's change report).
  bool ReadStep(bool AAlways, const std::function<void()>& AAfterStatus = {},
                bool* AAnswered = nullptr);
  // Tick: the totalizer reads still owed (an order's start while nothing is dispensed yet, a
  // closed order's end while no order is held).
  void RetryCounterReads();
  // The order may take the controller's current values (read after its dose was taken).
  bool CurrentValuesValid();
  // Keyboard focus sits in a field of another dispenser's panel.
  bool FocusInOtherPanel() const;
  // False when no order was opened (nothing sent; a box said why).
  bool OpenOrder(const std::function<void(int64_t)>& ABeforeRow = {});
  // The dose (after a price whose write was not confirmed): true when the controller
  // confirmed both. Otherwise the order notes why, and Start is not sent.
  bool SendDose();
  // The operator's "Send again" for an order whose dose was not confirmed: dose, then Start
  // once it is confirmed.
  void SendAgain();
  void StartFuelling();
  void StartAndRead();  // StartFuelling and PollNow in one pause
  void StopFuelling();
  void CloseTransaction();
  void ChangePrice();
  // The price field shows the price the pump holds (as last read), typed text dropped.
  void ShowPumpPrice();
  void EnableDoseEdits(bool AOn);
  void InsertOrder();
  void UpdateOrder();
  // AHeld: why an order is closed with the values recorded so far (logged); a restored order
  // is logged as closed after a restart.
  void FinishOrder(const char* AHeld = nullptr);
  void LogLinkChanges();
  void DoseKeyDown(int AKey, Qt::KeyboardModifiers AShift, bool ACash);
  void WriteOrderRow(bool AFinish);
  void ReportTickError(const QString& AText);
  void SetButton(bool AEnabled, int ACaption);
  void NoteOrder() { FOrderHeld = FOrder != nullptr; }
  // Boxes are shown by the host.
  int MsgBox(const QString& AText, const QString& ACaption, int AFlags) {
    return FHost->MsgBox(AText, ACaption, AFlags);
  }
  TTrkHost* FHost;
  mutable std::mutex FCurrentMx;
  TCurrentRead FCurrentRead;
  QElapsedTimer FLastClick;  // the last accepted click on the start/stop button
  TPollPlan FPollPlan;  // the poller's reads; polling thread only (PriceWritten excepted)
  // Last values written to the order's row; a tick that changes nothing skips the write.
  bool FRowWritten = false;
  int32_t FRowLitrOut = 0;
  int32_t FRowCashOut = 0;
  // Error of a failed tick already reported (cleared by a tick that succeeds).
  QString FLastError;
  // A tick is running (its boxes run nested event loops): a queued tick waits for the timer.
  bool FInTick = false;
  int FBusyTicks = 0;  // ticks in a row that found Work.db locked by another program
  static constexpr int kBusyTicksReported = 20;  // 10 s
};

// Integer hundredths of a field value (round to nearest, halves to even).
int32_t RoundHundredths(double AValue);
// Round(ANum / ADen) of integers, halves to the even neighbour; ADen > 0.
int64_t DivRoundEven(int64_t ANum, int64_t ADen);
