// SPDX-License-Identifier: MIT
#include "PollPlan.h"

#include <chrono>

#include "../link/PtnLL.h"

// The steady clock keeps a wall-clock change from aging or refreshing the price.
std::function<int64_t()> PollClockMs = [] {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
};

bool TPollPlan::WantCurrent(int32_t AState, bool AOrderHeld) {
  // This is compared before the overwrite; after StatusFailed, the marker makes the next good
  // state count as a change.
  const bool changed = AState != FSeenState;
  FSeenState = AState;
  if (AState == csNoLink) FPriceDue = true;  // the controller says so itself
  if (!FFast) return true;
  // A retry request is used once and then cleared.
  const bool due = FCurrentDue;
  FCurrentDue = false;
  return changed || due || AOrderHeld || (AState >= csPreset && AState <= csFinished);
}

void TPollPlan::CurrentRead(bool AOk) {
  if (AOk) return;
  FCurrentDue = true;
  FRetries.fetch_add(1, std::memory_order_relaxed);
}

bool TPollPlan::WantPrice(bool ALastOk, int64_t ANowMs) {
  if (!FFast) return true;
  // This holds even when the price is due; the flag survives until a read succeeds.
  if (!ALastOk) return false;
  return !FPriceKnown || FPriceDue.load() || ANowMs - FPriceAtMs >= kPriceEveryMs;
}

void TPollPlan::PriceRead(bool AOk, int64_t ANowMs) {
  if (!AOk) {  // asked again at the next step
    FRetries.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The first read is backdated. At address 5, 5 × 10000 / 16 = 3125 ms earlier, so the next read
  // is due after 6875 ms.
  FPriceAtMs = FPriceKnown ? ANowMs : ANowMs - FPhaseMs;
  FPriceKnown = true;
  FPriceDue = false;
}

void TPollPlan::StatusFailed() {
  FSeenState = INT32_MIN;
  FPriceDue = true;
}

bool TProbeTurns::ShouldPoll(int AIndex, int ACount, const std::function<bool(int)>& ADead) {
  if (ACount <= 0) return false;
  if (AIndex == 0) {
    // The probe is chosen only at index 0. With 4 dispensers, dead ones 1 and 3, and a search
    // starting at 0, the probe is 1 and the next search starts at 2, so the next cycle probes 3.
    FProbe = -1;
    for (int k = 0; k < ACount; ++k) {
      const int i = (FNextFrom + k) % ACount;
      if (ADead(i)) {
        FProbe = i;
        FNextFrom = (i + 1) % ACount;
        break;
      }
    }
  }
  return !ADead(AIndex) || AIndex == FProbe;
}
