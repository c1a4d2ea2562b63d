// SPDX-License-Identifier: MIT
// A pump's figures from the poller's reads.
#include "PumpFigures.h"

#include <algorithm>

#include "../link/PtnLL.h"
#include "MeterMath.h"

void TPumpFigures::StartSent(int64_t ANowMs) {
  std::lock_guard<std::mutex> g(FLock);
  FStartMs = ANowMs;
  FSamples.clear();
}

void TPumpFigures::Seen(int64_t ANowMs, int32_t AState, int32_t AVolume) {
  std::lock_guard<std::mutex> g(FLock);
  if (AState == csNoLink) {
    if (!FNoLink && FSeenLink) {
      ++FLink.Drops;
      FNoLink = true;
      FNoLinkSince = ANowMs;
    }
    return;
  }
  FSeenLink = true;
  if (FNoLink) {
    FLink.NoLinkMs += ANowMs - FNoLinkSince;
    FNoLink = false;
  }
  if (!FStartMs || AState < csStarted || AState > csFinished) return;
  // The volume's rises: the time of each first sight of a larger volume.
  if (FSamples.empty() ? AVolume > 0 : AVolume > FSamples.back().Volume)
    FSamples.push_back({ANowMs, AVolume});
}

TFuellingFigures TPumpFigures::TakeFuelling() {
  std::lock_guard<std::mutex> g(FLock);
  TFuellingFigures f;
  if (FStartMs && !FSamples.empty()) f.StartMs = FSamples.front().Ms - *FStartMs;
  // Flow from the first rise to the last: the volume between them over the time between.
  if (FSamples.size() >= 2 && FSamples.back().Ms > FSamples.front().Ms) {
    const TSample& a = FSamples.front();
    const TSample& b = FSamples.back();
    f.FlowAvg = static_cast<int32_t>(
        MeterMath::DivHalfEven(static_cast<int64_t>(b.Volume - a.Volume) * 60000, b.Ms - a.Ms));
    // Peak: the fastest stretch of at least kPeakWindowMs between two rises.
    size_t j = 0;
    for (size_t i = 0; i < FSamples.size(); ++i) {
      j = std::max(j, i + 1);
      while (j < FSamples.size() && FSamples[j].Ms - FSamples[i].Ms < kPeakWindowMs) ++j;
      if (j >= FSamples.size()) break;
      const int64_t dt = FSamples[j].Ms - FSamples[i].Ms;
      const int32_t flow = static_cast<int32_t>(MeterMath::DivHalfEven(
          static_cast<int64_t>(FSamples[j].Volume - FSamples[i].Volume) * 60000, dt));
      if (!f.FlowPeak || flow > *f.FlowPeak) f.FlowPeak = flow;
    }
    if (!f.FlowPeak) f.FlowPeak = f.FlowAvg;  // shorter than one window: the whole of it
  }
  FStartMs.reset();
  FSamples.clear();
  return f;
}

TLinkFigures TPumpFigures::TakeLink(int64_t ANowMs, bool AOngoing) {
  std::lock_guard<std::mutex> g(FLock);
  TLinkFigures out = FLink;
  if (FNoLink && AOngoing) {
    out.NoLinkMs += ANowMs - FNoLinkSince;
    FNoLinkSince = ANowMs;
  }
  FLink = {};
  return out;
}

std::optional<int64_t> Median(std::vector<int64_t> AValues) {
  if (AValues.empty()) return std::nullopt;
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  if (n % 2) return AValues[n / 2];
  return MeterMath::DivHalfEven(AValues[n / 2 - 1] + AValues[n / 2], 2);
}
