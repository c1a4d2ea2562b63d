// SPDX-License-Identifier: MIT
// One meter test, from the order's opening to its stored row.
#include "MeterTest.h"

#include "../storage/EventLog.h"

#include "../storage/Data1.h"
#include "Trk.h"

TMeterRefusal TMeterTestRun::CheckPump(const TTRK& ATrk) {
  const int32_t st = ATrk.FPtnLL->FState.load();
  if (st == csNoLink || st == csUnknown) return mrNoLink;
  if (ATrk.HasOrder()) return mrOrder;
  if (st != csIdle) return mrBusy;
  if (ATrk.FAutoMode) return mrAuto;
  if (ATrk.FPtnLL->FPrice[1].load() <= 0) return mrNoPrice;
  return mrNone;
}

TMeterRefusal TMeterTestRun::Start(TTRK& ATrk, TDM& ADM, int32_t ANominal,
                                   const std::string& AFlowKind, int32_t ATolerance,
                                   int64_t ANowMs, const std::string& AStamp,
                                   const std::string& AMeasureID) {
  if (Active()) return mrBusy;
  const TMeterRefusal why = CheckPump(ATrk);
  if (why != mrNone) return why;
  MeterTests::EnsureTable(ADM.ZConWork);
  MeterTests::TRow row;
  row.DutyID = ATrk.FDutyID;
  row.TRKNo = ATrk.FTRKNo;
  row.StartDate = AStamp;
  row.Nominal = ANominal;
  row.FlowKind = AFlowKind;
  row.Tolerance = ATolerance;
  row.Result = MeterTests::ResultRunning;
  row.Adress = ATrk.FPtnLL->FAddress;
  row.MeasureID = AMeasureID;
  bool written = false;
  // The test's row goes in with its order's row: a station stopped at any point after this
  // finds the test, never a bare sale.
  const auto writeTest = [&](int64_t AOrderKey) {
    row.OrderKey = AOrderKey;
    row.Key = MeterTests::Insert(ADM.ZConWork, row);
    ATrk.FMeterTest = true;
    written = true;
  };
  const auto begin = [&] {
    FRow = row;
    FReadings.clear();
    FLastReadNo = -1;
    Record(ANowMs, 0);
    FPhase = TMeterPhase::Running;
    ATrk.SetMeterTest(true);
  };
  bool started = false;
  try {
    started = ATrk.StartMeterTest(ANominal, writeTest);
  } catch (...) {
    if (written && ATrk.HasOrder()) begin();
    else ATrk.FMeterTest = false;
    throw;
  }
  if (!started) {
    ATrk.FMeterTest = false;
    // The dose check refused (its box said why), or the pump changed meanwhile.
    const TMeterRefusal now = CheckPump(ATrk);
    return now != mrNone ? now : mrNoPrice;
  }
  begin();
  return mrNone;
}

void TMeterTestRun::Resume(const MeterTests::TRow& ARow) {
  FRow = ARow;
  FReadings.clear();
  FLastReadNo = -1;
  FPhase = ARow.Result == MeterTests::ResultDelivered ? TMeterPhase::AwaitMeasure
                                                      : TMeterPhase::Running;
}

void TMeterTestRun::Record(int64_t ANowMs, int32_t AVolume) {
  FReadings.push_back({ANowMs, AVolume});
}

void TMeterTestRun::RecordPoll(const TTRK& ATrk) {
  if (!ATrk.FOrder || ATrk.FOrder->FKey != FRow.OrderKey || ATrk.FOrder->FAcceptedNo == 0)
    return;
  const TTRK::TCurrentRead r = ATrk.CurrentRead();
  if (r.No < ATrk.FOrder->FAcceptedNo || static_cast<int64_t>(r.No) == FLastReadNo) return;
  FLastReadNo = r.No;
  // Only reads made while the fuel ran time the flow: the read that finds the dose complete
  // may come any time after the flow stopped.
  if (r.State == csFuelling) Record(r.AtMs, r.Volume);
}

void TMeterTestRun::Finish(TDM& ADM, const std::string& AResult) {
  FRow.Result = AResult;
  FRow.Flow = MeterMath::FlowHundredthsLpm(FReadings);
  Store(ADM);
  FPhase = AResult == MeterTests::ResultDelivered ? TMeterPhase::AwaitMeasure
                                                  : TMeterPhase::Done;
}

TMeterPhase TMeterTestRun::Tick(TTRK* ATrk, TDM& ADM, int64_t ANowMs) {
  (void)ANowMs;  // readings carry the time of the poll that made them
  if (FPhase != TMeterPhase::Running) return FPhase;
  const bool held = ATrk && ATrk->FOrder && ATrk->FOrder->FKey == FRow.OrderKey;
  if (held) {
    RecordPoll(*ATrk);
    // The controller has finished the order: close it as the start/stop button does (it
    // reads the final values once more). An order that cannot be closed now stays open.
    if (ATrk->FPtnLL->FState.load() == csFinished) {
      ATrk->StartStopClick();
      RecordPoll(*ATrk);
    }
    if (ATrk->FOrder && ATrk->FOrder->FKey == FRow.OrderKey) return FPhase;
  }
  // The order's row says whether it has ended and what the meter counted.
  const std::optional<MeterTests::TOrderOut> out =
      MeterTests::ReadOrderOut(ADM.ZConWork, FRow.OrderKey);
  if (!out) {
    // No such order (a database put back from elsewhere): nothing was delivered.
    FRow.Reason = MeterTests::ReasonNoOrder;
    Finish(ADM, MeterTests::ResultAborted);
    return FPhase;
  }
  if (!out->StopDate) return FPhase;
  FRow.Meter = out->LitrOut;
  FRow.StopDate = out->StopDate;
  // Closed by this look or by the pump itself (with link) counts by its volumes; closed
  // while the pump was gone or silent (a shift close, setup mode) cannot be trusted.
  const int32_t st = ATrk ? ATrk->FPtnLL->FState.load() : csNoLink;
  const bool pumpThere = held || (ATrk && st != csNoLink && st != csUnknown);
  if (pumpThere && out->LitrOut >= out->LitrIn && out->LitrIn > 0) {
    Finish(ADM, MeterTests::ResultDelivered);
  } else {
    if (!pumpThere) FRow.Reason = MeterTests::ReasonNoPump;
    else FRow.Reason = MeterTests::ReasonStopped;
    Finish(ADM, MeterTests::ResultAborted);
  }
  return FPhase;
}

void TMeterTestRun::Stop(TTRK* ATrk) {
  if (FPhase != TMeterPhase::Running || !ATrk) return;
  const int32_t st = ATrk->FPtnLL->FState.load();
  if (st == csPreset || st == csStarted || st == csFuelling) ATrk->StartStopClick();
}

bool TMeterTestRun::CanDiscard(const TTRK* ATrk) const {
  if (FPhase == TMeterPhase::AwaitMeasure) return true;
  if (FPhase != TMeterPhase::Running) return false;
  return !(ATrk && ATrk->FOrder && ATrk->FOrder->FKey == FRow.OrderKey);
}

bool TMeterTestRun::Discard(TDM& ADM, const TTRK* ATrk, const std::string& AReason) {
  if (!CanDiscard(ATrk) || AReason.empty()) return false;
  FRow.Reason = AReason;
  FRow.Measured.reset();
  FRow.Error.reset();
  Finish(ADM, MeterTests::ResultAborted);
  return true;
}

bool TMeterTestRun::Complete(TDM& ADM, int64_t AMeasuredMl) {
  if (FPhase != TMeterPhase::AwaitMeasure) return false;
  const std::optional<int32_t> err =
      MeterMath::ErrorHundredthsPct(FRow.Meter.value_or(0), AMeasuredMl);
  if (!err) return false;
  FRow.Measured = AMeasuredMl;
  FRow.Error = *err;
  if (!FReadings.empty()) FRow.Flow = MeterMath::FlowHundredthsLpm(FReadings);
  FRow.Result = MeterMath::Judge(*err, FRow.Tolerance) == MeterMath::TVerdict::Pass
                    ? MeterTests::ResultPass
                    : MeterTests::ResultFail;
  Store(ADM);
  FPhase = TMeterPhase::Done;
  return true;
}

// The test's row and its event together.
void TMeterTestRun::Store(TDM& ADM) {
  // The row was written when the test started; its result and the event go together.
  TTransaction tr(ADM.ZConWork);
  MeterTests::Update(ADM.ZConWork, FRow);
  if (FRow.Result == MeterTests::ResultRunning || FRow.Result == MeterTests::ResultDelivered) {
    tr.Commit();
    return;
  }
  EventLog::TEvent e = EventLog::Make(
      EventLog::TKind::MeterTest, FRow.TRKNo, std::nullopt, FRow.Result,
      "test " + std::to_string(FRow.Key) + ", order " + std::to_string(FRow.OrderKey) +
          (FRow.Error ? ", error " + EventLog::Hundredths(*FRow.Error) + " %" : ""));
  e.DutyID = FRow.DutyID;
  EventLog::Append(ADM.ZConWork, e);
  tr.Commit();
}
