// SPDX-License-Identifier: MIT
// The background thread that polls every dispenser in turn.
//
// No lock guards the port: the UI thread calls SetPolling(false) before it talks to a
// controller, and that call returns only after this thread has left its polling loop.
// FPollRequested is written only by the UI thread, FPollActive only by this thread.
#include "ThreadTrk.h"

#include <exception>

namespace {
constexpr unsigned long kStepSleepMs = 10;
// How often a caller of SetPolling looks whether the thread has done as asked: a pause is
// in the way of a customer's dose.
constexpr unsigned long kWaitLookMs = 1;
}

ThrTrk::ThrTrk(const TArrTRK* ATRKs) : FTRKs(ATRKs) {
  FPollRequested = false;
  FPollActive = false;
  FIndex = 0;
  start();  // runs at once, idle until polling is switched on
}

ThrTrk::~ThrTrk() {
  if (isRunning()) {
    SetPolling(false);
    requestInterruption();
    wait();
  }
}

void ThrTrk::SetPolling(bool AOn) {
  if (FPollRequested.load() == AOn) return;
  FPollRequested = AOn;
  while (FPollActive.load() != AOn) {
    // A thread that has ended never answers; waiting on would hang the UI for good.
    if (FDead.load() || isFinished() || !isRunning()) return;
    QThread::msleep(kWaitLookMs);
  }
}

void ThrTrk::run() {
  try {
    // Termination is looked at only out here, so the thread ends only once polling is off.
    while (!isInterruptionRequested()) {
      if (FPollRequested.load()) {
        FPollActive = true;
        const int n = static_cast<int>(FTRKs->size());
        while (FPollRequested.load()) {
          if (n > 0) {
            int i = FIndex.load();
            if (i >= n) i = 0;
            const bool ask = !FFast || FTurns.ShouldPoll(i, n, [this](int AIdx) {
              return (*FTRKs)[static_cast<size_t>(AIdx)]->FPtnLL->FState.load() == csNoLink;
            });
            if (ask) (*FTRKs)[static_cast<size_t>(i)]->Poll();
            FIndex = (i < n - 1) ? i + 1 : 0;
            if (!ask) continue;  // passed over: no exchange, no pause
          }
          // A pause asked for during the step is taken at once, not after the sleep.
          if (!FPollRequested.load()) break;
          QThread::msleep(kStepSleepMs);
        }
        FPollActive = false;
      }
      QThread::msleep(kStepSleepMs);
    }
  } catch (const std::exception& e) {
    Die(QString::fromUtf8(e.what()));
  } catch (...) {
    Die(QStringLiteral("unknown error"));
  }
}

// The flags go last, so that whoever sees FDead also sees what was done before it.
void ThrTrk::Die(const QString& AText) {
  emit Failed(AText);
  FPollActive = false;
  FDead = true;
}
