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
  // ATolerance in hundredths of a percent. Raises what opening the order raises.
  TMeterRefusal Start(TTRK& ATrk, TDM& ADM, int32_t ANominal, const std::string& AFlowKind,
                      int32_t ATolerance, int64_t ANowMs, const std::string& AStamp);
  // One look at the pump (ATrk: the pump with the test's number, or null when the line is
  // down). Records the dispensed volume, closes the order once the controller has finished
  // it, and decides between a delivered dose and an aborted test (stored at once).
  TMeterPhase Tick(TTRK* ATrk, TDM& ADM, int64_t ANowMs);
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
  TMeterPhase FPhase = TMeterPhase::Ready;
  MeterTests::TRow FRow;
  std::vector<MeterMath::TReading> FReadings;
};
