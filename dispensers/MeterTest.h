// SPDX-License-Identifier: MIT
// One meter test: an ordinary order for the test measure's volume, watched until it ends,
// then the volume read on the measure, the verdict and its row. No window here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MeterMath.h"
#include "MeterTests.h"

class TTRK;
class TDM;

// Why a pump cannot take a test now: the language string that says so, or 0.
enum TMeterRefusal : int {
  mrNone = 0,
  mrBusy = 151,     // not idle
  mrOrder = 152,    // holds an order
  mrAuto = 153,     // automatic mode
  mrNoPrice = 154,  // no unit price
  mrNoLink = 155,   // does not answer
};

enum class TMeterPhase {
  Ready,         // nothing started
  Running,       // the order runs
  AwaitMeasure,  // the dose was delivered: the measure is to be read
  Done,          // stored (passed, failed or aborted)
};

class TMeterTestRun {
 public:
  static TMeterRefusal CheckPump(const TTRK& ATrk);

  // Opens the test's order on ATrk; mrNone when it runs. ANominal in hundredths of a litre,
  // ATolerance in hundredths of a percent. The test's row ("running") is written with the
  // order's row, in one transaction, before the dose goes out; the pump is held for the test
  // (TTRK::SetMeterTest) until the caller releases it. Raises what opening the order raises
  // (the test then runs when its row was written). The row keeps the pump's bus address and
  // AMeasureID, the measure's identification as typed.
  TMeterRefusal Start(TTRK& ATrk, TDM& ADM, int32_t ANominal, const std::string& AFlowKind,
                      int32_t ATolerance, int64_t ANowMs, const std::string& AStamp,
                      const std::string& AMeasureID = std::string());
  // One look at the pump (ATrk: the pump with the test's number, or null when there is none).
  // Records the volumes the polls read (with their poll times), closes the order once the
  // controller has finished it, and, once the order's row is closed (by this look, by the
  // pump, at a shift close, or while the pump was gone), decides from that row between a
  // delivered dose and an aborted test. An order that ended while its pump was gone or
  // without link is aborted.
  TMeterPhase Tick(TTRK* ATrk, TDM& ADM, int64_t ANowMs);
  // A test found unfinished in Work.db (a station started again): running while its order
  // is open, waiting for the measured volume once it was delivered.
  void Resume(const MeterTests::TRow& ARow);
  // The test is given up with the reason typed: when waiting for the measured volume, or
  // while its order is held by no pump (ATrk null or holding another order). Never a volume.
  bool CanDiscard(const TTRK* ATrk) const;
  bool Discard(TDM& ADM, const TTRK* ATrk, const std::string& AReason);
  // The test holds its pump: it runs or waits for the measured volume.
  bool Active() const {
    return FPhase == TMeterPhase::Running || FPhase == TMeterPhase::AwaitMeasure;
  }
  // Stops the fuelling; the order then ends as usual and the test is aborted.
  void Stop(TTRK* ATrk);
  // The volume read on the measure, in millilitres: error, flow, verdict; the row is stored.
  // False (nothing stored) unless a dose was delivered and the volume is above 0.
  bool Complete(TDM& ADM, int64_t AMeasuredMl);

  TMeterPhase Phase() const { return FPhase; }
  const MeterTests::TRow& Row() const { return FRow; }
  const std::vector<MeterMath::TReading>& Readings() const { return FReadings; }

 private:
  void Record(int64_t ANowMs, int32_t AVolume);
  void Store(TDM& ADM);
  // The poll's last read of the order's volume, when it is new, the order's own and made
  // while the fuel ran.
  void RecordPoll(const TTRK& ATrk);
  void Finish(TDM& ADM, const std::string& AResult);
  int64_t FLastReadNo = -1;
  TMeterPhase FPhase = TMeterPhase::Ready;
  MeterTests::TRow FRow;
  std::vector<MeterMath::TReading> FReadings;
};
