// SPDX-License-Identifier: MIT
#include "PollPlan.h"

#include <chrono>

#include "../link/PtnLL.h"

std::function<int64_t()> PollClockMs = [] {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
};

bool TPollPlan::WantCurrent(int32_t AState, bool AOrderHeld) {
  const bool changed = AState != FSeenState;
  FSeenState = AState;
  if (!FFast) return true;
  return changed || AOrderHeld || (AState >= csPreset && AState <= csFinished);
}

bool TPollPlan::WantPrice(bool ALastOk, int64_t ANowMs) {
  if (!FFast) return true;
  if (!ALastOk) return false;
  return !FPriceKnown || FPriceDue.load() || ANowMs - FPriceAtMs >= kPriceEveryMs;
}

void TPollPlan::PriceRead(bool AOk, int64_t ANowMs) {
  if (!AOk) return;  // asked again at the next step
  FPriceKnown = true;
  FPriceAtMs = ANowMs;
  FPriceDue = false;
}

void TPollPlan::StatusFailed() { FSeenState = INT32_MIN; }

bool TProbeTurns::ShouldPoll(int AIndex, int ACount, const std::function<bool(int)>& ADead) {
  if (ACount <= 0) return false;
  if (AIndex == 0) {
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
