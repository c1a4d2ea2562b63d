// SPDX-License-Identifier: MIT
// A dispenser's link as its status reads tell it, for the event log. The reader (the poller,
// or the UI thread while it holds the port) reports each status read; the UI thread asks
// what changed since it last looked. A single failed read between two good ones (a drop
// shorter than one polling cycle) is only counted; two failed reads in a row are a loss,
// and the next good read after a loss is the return.
#pragma once
#include <atomic>
#include <cstdint>

class TLinkWatch {
 public:
  // The reader's side.
  void StatusRead(bool AOk) {
    if (!AOk) {
      const uint32_t run = FFailRun.load() + 1;
      FFailRun.store(run);
      if (run == 2) FLosses.store(FLosses.load() + 1);
      return;
    }
    const uint32_t run = FFailRun.load();
    if (run == 1) FShortDrops.store(FShortDrops.load() + 1);
    if (run >= 2) FReturns.store(FReturns.load() + 1);
    FFailRun.store(0);
  }
  // The UI thread's side: the next change not yet taken, in the order they happened.
  enum class TChange { None, Lost, Back };
  TChange Take() {
    // Returns never outrun losses: a loss is taken before its return.
    if (FTakenLosses == FTakenReturns && FTakenLosses < FLosses.load()) {
      ++FTakenLosses;
      return TChange::Lost;
    }
    if (FTakenReturns < FTakenLosses && FTakenReturns < FReturns.load()) {
      ++FTakenReturns;
      return TChange::Back;
    }
    return TChange::None;
  }
  // A loss has been taken and its return has not (UI thread).
  bool Lost() const { return FTakenLosses > FTakenReturns; }
  // Drops shorter than one cycle seen so far.
  uint32_t ShortDrops() const { return FShortDrops.load(); }

 private:
  std::atomic<uint32_t> FFailRun{0};
  std::atomic<uint32_t> FLosses{0};
  std::atomic<uint32_t> FReturns{0};
  std::atomic<uint32_t> FShortDrops{0};
  uint32_t FTakenLosses = 0;   // UI thread only
  uint32_t FTakenReturns = 0;
};
