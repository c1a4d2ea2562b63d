// SPDX-License-Identifier: MIT
// What a poll step reads, and which dispenser the poller asks next, in the two polling
// modes. Standard: status, then current values and price whenever the status answered, every
// dispenser in turn. Fast (long lines): only what can have changed, and dispensers without
// link asked at most once per cycle in all. No Qt: tests drive these directly.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

// The reads of one dispenser's poll step after its status. Polling thread only, except
// PriceWritten.
class TPollPlan {
 public:
  static constexpr int64_t kPriceEveryMs = 10000;

  void SetFast(bool AFast) { FFast = AFast; }
  // Spreads the dispensers' price reads over the period by their bus address: the first read
  // counts as made AAddress mod 16 sixteenths of the period earlier, so the line's price
  // reads never all fall into one cycle (which would double that cycle for every dispenser).
  void SetPhase(int32_t AAddress) {
    FPhaseMs = (AAddress >= 0 ? AAddress % 16 : 0) * kPriceEveryMs / 16;
  }
  bool Fast() const { return FFast; }

  // After a good status in state AState: read the current values? Fast: while the state is
  // 2 to 5, when it differs from the one the previous step saw, while an order is held, and
  // after a read of them that failed.
  bool WantCurrent(int32_t AState, bool AOrderHeld);
  // The current values answered (AOk) or not: one that failed is read again at the next step.
  void CurrentRead(bool AOk);
  // Then, with the step's last command ALastOk: read the price? Fast: after start-up, after
  // a price was written, and when it is AEveryMs old; never after a failed command.
  bool WantPrice(bool ALastOk, int64_t ANowMs);
  // The price read answered (AOk) or not, at ANowMs.
  void PriceRead(bool AOk, int64_t ANowMs);
  // A status that failed: the next good one counts as a change, and the price is read again
  // at the step that finds the controller back.
  void StatusFailed();
  // Reads after a good status that failed and are asked again at the next step, in all.
  uint32_t Retries() const { return FRetries.load(std::memory_order_relaxed); }
  // A price was written to the controller (any thread): read it back at the next step.
  void PriceWritten() { FPriceDue = true; }

 private:
  bool FFast = false;
  int32_t FSeenState = INT32_MIN;  // state of the previous good status, none yet
  bool FPriceKnown = false;
  int64_t FPriceAtMs = 0;
  int64_t FPhaseMs = 0;
  std::atomic<bool> FPriceDue{false};
  bool FCurrentDue = false;
  std::atomic<uint32_t> FRetries{0};
};

// Monotonic milliseconds for the price's age; tests may replace it.
extern std::function<int64_t()> PollClockMs;

// Fast mode's turns of the dispensers without link: at the start of each cycle (index 0) the
// next of them in turn is chosen; in that cycle only it is asked, the others are passed
// over without an exchange and without the pause between steps.
class TProbeTurns {
 public:
  // Whether the dispenser at AIndex (of ACount) is polled now; ADead says which have no
  // link. Called for every index in polling order.
  bool ShouldPoll(int AIndex, int ACount, const std::function<bool(int)>& ADead);
  int Probe() const { return FProbe; }

 private:
  int FProbe = -1;      // the dispenser without link asked in this cycle
  int FNextFrom = 0;    // where the search for the next one starts
};
