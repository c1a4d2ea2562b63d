// SPDX-License-Identifier: MIT
// A pump's figures from what the poller already reads (no extra traffic): per fuelling its
// average and peak flow and the time from Start on the wire to the first volume; link drops
// and the time without link. Fed by the poller (Seen) and the UI thread (StartSent, Take*);
// a mutex keeps the two apart.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct TFuellingFigures {
  std::optional<int32_t> FlowAvg;   // hundredths of a litre per minute
  std::optional<int32_t> FlowPeak;  // the same, over any stretch of at least kPeakWindowMs
  std::optional<int64_t> StartMs;   // Start sent -> first volume seen
};

struct TLinkFigures {
  int32_t Drops = 0;   // link lost (state 6 after another state)
  int64_t NoLinkMs = 0;
};

class TPumpFigures {
 public:
  static constexpr int64_t kPeakWindowMs = 2000;
  // The UI thread sent Start for the order in hand.
  void StartSent(int64_t ANowMs);
  // One read of the poller: the state and the current volume (hundredths of a litre).
  void Seen(int64_t ANowMs, int32_t AState, int32_t AVolume);
  // The figures of the fuelling since StartSent, and a fresh start for the next one.
  TFuellingFigures TakeFuelling();
  // Drops and time without link since the last take; with AOngoing a stretch still going on
  // counts up to ANowMs and goes on from there, otherwise it waits until the link is back.
  TLinkFigures TakeLink(int64_t ANowMs, bool AOngoing);

 private:
  struct TSample {
    int64_t Ms;
    int32_t Volume;
  };
  std::mutex FLock;
  std::optional<int64_t> FStartMs;
  std::vector<TSample> FSamples;  // volume rises of the fuelling, the first at volume 0 or more
  bool FNoLink = false;
  bool FSeenLink = false;
  int64_t FNoLinkSince = 0;
  TLinkFigures FLink;
};

// Median of the values (the mean of the middle two for an even count); nothing when empty.
std::optional<int64_t> Median(std::vector<int64_t> AValues);
