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
                                   int64_t ANowMs, const std::string& AStamp) {
  const TMeterRefusal why = CheckPump(ATrk);
  if (why != mrNone) return why;
  MeterTests::EnsureTable(ADM.ZConWork);
  if (!ATrk.StartMeterTest(ANominal)) {
    // The dose check refused (its box said why), or the pump changed meanwhile.
    const TMeterRefusal now = CheckPump(ATrk);
    return now != mrNone ? now : mrNoPrice;
  }
  FRow = MeterTests::TRow{};
  FRow.OrderKey = ATrk.FOrder ? ATrk.FOrder->FKey : 0;
  FRow.DutyID = ATrk.FDutyID;
  FRow.TRKNo = ATrk.FTRKNo;
  FRow.StartDate = AStamp;
  FRow.Nominal = ANominal;
  FRow.FlowKind = AFlowKind;
  FRow.Tolerance = ATolerance;
  FReadings.clear();
  Record(ANowMs, 0);
  FPhase = TMeterPhase::Running;
  return mrNone;
}

void TMeterTestRun::Record(int64_t ANowMs, int32_t AVolume) {
  FReadings.push_back({ANowMs, AVolume});
}

TMeterPhase TMeterTestRun::Tick(TTRK* ATrk, TDM& ADM, int64_t ANowMs) {
  if (FPhase != TMeterPhase::Running) return FPhase;
  const bool held = ATrk && ATrk->FOrder && ATrk->FOrder->FKey == FRow.OrderKey;
  if (held) {
    Record(ANowMs, ATrk->FOrder->FLitrOut);
    // The controller has finished the order: close it as the start/stop button does (it
    // reads the final values once more). An order that cannot be closed now stays open.
    if (ATrk->FPtnLL->FState.load() == csFinished) ATrk->StartStopClick();
    if (ATrk->FOrder && ATrk->FOrder->FKey == FRow.OrderKey) return FPhase;
  } else if (ATrk == nullptr) {
    return FPhase;  // the line is down; the order's row waits for its dispenser
  }
  // The order has ended: its row says what the meter counted.
  const std::optional<MeterTests::TOrderOut> out =
      MeterTests::ReadOrderOut(ADM.ZConWork, FRow.OrderKey);
  if (!out || !out->StopDate) return FPhase;
  FRow.Meter = out->LitrOut;
  FRow.StopDate = out->StopDate;
  Record(ANowMs, out->LitrOut);
  if (out->LitrOut >= out->LitrIn && out->LitrIn > 0) {
    FPhase = TMeterPhase::AwaitMeasure;
  } else {
    // Stopped before its dose: no verdict.
    FRow.Result = MeterTests::ResultAborted;
    FRow.Flow = MeterMath::FlowHundredthsLpm(FReadings);
    Store(ADM);
    FPhase = TMeterPhase::Done;
  }
  return FPhase;
}

void TMeterTestRun::Stop(TTRK* ATrk) {
  if (FPhase != TMeterPhase::Running || !ATrk) return;
  const int32_t st = ATrk->FPtnLL->FState.load();
  if (st == csPreset || st == csStarted || st == csFuelling) ATrk->StartStopClick();
}

bool TMeterTestRun::Complete(TDM& ADM, int64_t AMeasuredMl) {
  if (FPhase != TMeterPhase::AwaitMeasure) return false;
  const std::optional<int32_t> err =
      MeterMath::ErrorHundredthsPct(FRow.Meter.value_or(0), AMeasuredMl);
  if (!err) return false;
  FRow.Measured = AMeasuredMl;
  FRow.Error = *err;
  FRow.Flow = MeterMath::FlowHundredthsLpm(FReadings);
  FRow.Result = MeterMath::Judge(*err, FRow.Tolerance) == MeterMath::TVerdict::Pass
                    ? MeterTests::ResultPass
                    : MeterTests::ResultFail;
  Store(ADM);
  FPhase = TMeterPhase::Done;
  return true;
}

// The test's row and its event together.
void TMeterTestRun::Store(TDM& ADM) {
  TTransaction tr(ADM.ZConWork);
  FRow.Key = MeterTests::Insert(ADM.ZConWork, FRow);
  EventLog::TEvent e = EventLog::Make(
      EventLog::TKind::MeterTest, FRow.TRKNo, std::nullopt, FRow.Result,
      "test " + std::to_string(FRow.Key) + ", order " + std::to_string(FRow.OrderKey) +
          (FRow.Error ? ", error " + EventLog::Hundredths(*FRow.Error) + " %" : ""));
  e.DutyID = FRow.DutyID;
  EventLog::Append(ADM.ZConWork, e);
  tr.Commit();
}
