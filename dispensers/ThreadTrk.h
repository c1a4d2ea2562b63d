// SPDX-License-Identifier: MIT
// The background thread that polls every dispenser in turn.
#pragma once
#include <QThread>
#include <atomic>

#include "PollPlan.h"
#include "Trk.h"

class ThrTrk : public QThread {
  Q_OBJECT
 public:
  explicit ThrTrk(const TArrTRK* ATRKs);  // shared array, non-empty; starts idle
  ~ThrTrk() override;
  // Pauses or resumes polling; returns once the thread has acknowledged, or at once when
  // the thread is no longer running. UI thread only.
  void SetPolling(bool AOn);
  int Index() const { return FIndex.load(); }
  // Fast polling: dispensers without link (state 6) are asked at most once per cycle in all,
  // in turns; the others are passed over without an exchange or a pause. Set before polling
  // is first switched on.
  void SetFastPolling(bool AFast) { FFast = AFast; }
  // True once the thread has ended without being asked to (an error escaped a poll step).
  bool Dead() const { return FDead.load(); }

 signals:
  // Text of the error that ended the thread; delivered queued to the receiver's thread.
  void Failed(const QString& AText);

 public:

  std::atomic<bool> FPollRequested{false};
  std::atomic<bool> FPollActive{false};
 protected:
  void run() override;  // Execute
 private:
  void Die(const QString& AText);
  const TArrTRK* FTRKs;
  bool FFast = false;
  TProbeTurns FTurns;  // polling thread only
  std::atomic<int> FIndex{0};
  std::atomic<bool> FDead{false};
};
