// SPDX-License-Identifier: MIT
// Shared pieces of the dispenser tests: a main window stand-in, a port that checks the
// polling bracket, and the message box recorder.
#pragma once
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Data1.h"
#include "Mx7Sim.h"
#include "MsgBox.h"
#include "ThreadTrk.h"
#include "Trk.h"

// The main window as a dispenser sees it.
class TFakeHost : public TTrkHost {
 public:
  TDM DM;
  QWidget Tab;
  ThrTrk* Thread = nullptr;            // forwarded to when set
  std::atomic<bool> Paused{false};     // between SetPolling(false) and SetPolling(true)
  std::atomic<bool> InPoller{false};   // the test plays the polling thread
  int PauseCount = 0;
  QStringList Errors;

  TDM& Data() override { return DM; }
  QWidget* ControlTab() override { return &Tab; }
  void SetPolling(bool AOn) override {
    // Paused covers exactly the time in which the poller must be silent.
    if (AOn) {
      Paused = false;
      if (Thread) Thread->SetPolling(true);
    } else {
      ++PauseCount;
      if (Thread) Thread->SetPolling(false);
      Paused = true;
    }
  }
  void ReportError(const QString& AText) override { Errors << AText; }
  // Events of the dispensers, in order (the main window writes them to Work.db).
  std::vector<EventLog::TEvent> Events;
  void LogEvent(const EventLog::TEvent& AEvent) override { Events.push_back(AEvent); }
  // As the main window does: through the message box, which the tests answer.
  int MsgBox(const QString& AText, const QString& ACaption, int AFlags) override {
    return ::MsgBox(AText, ACaption, AFlags);
  }
};

// The in-process port, plus: counts writes made outside the polling bracket, can hold a
// write until released, and can fail like a broken driver.
class TCheckedComm : public TSimComm {
 public:
  TCheckedComm(TMx7Sim& ASim, TFakeHost* AHost) : TSimComm(ASim), FHost(AHost) {}

  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    const bool ui = std::this_thread::get_id() == FUiThread;
    if (FHost) {
      // The UI talks only while the poller is paused; the poller only while it is not.
      if (ui ? (!FHost->Paused && !FHost->InPoller) : FHost->Paused.load()) ++Unbracketed;
    }
    if (Throw) throw std::runtime_error("port driver failed");
    // Wire time: keeps a poll step on the line long enough for overlaps to show.
    if (const int ms = DelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    {
      std::unique_lock<std::mutex> lock(FGateMutex);
      if (FGateClosed && !ui) {  // only the polling thread is held
        Held = true;
        FGateCv.notify_all();
        FGateCv.wait(lock, [this] { return !FGateClosed; });
      }
    }
    FLastCommand = ACount >= 2 ? AData[1] : 0;
    return TSimComm::Write(AData, ACount);
  }
  // The next reply to command BreakReplyTo comes back with its CRC broken (once).
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    const int32_t n = TSimComm::Read(ABuffer, ACount);
    if (n > 4 && BreakReplyTo.load() != 0 && FLastCommand == BreakReplyTo.load()) {
      ABuffer[n - 4] ^= 0x01;
      BreakReplyTo = 0;
    }
    return n;
  }

  void CloseGate() {
    std::lock_guard<std::mutex> lock(FGateMutex);
    FGateClosed = true;
    Held = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(FGateMutex);
    FGateClosed = false;
    FGateCv.notify_all();
  }
  bool WaitHeld(int AMs) {
    std::unique_lock<std::mutex> lock(FGateMutex);
    return FGateCv.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return Held.load(); });
  }

  std::atomic<int> Unbracketed{0};
  std::atomic<bool> Throw{false};
  std::atomic<int> DelayMs{0};
  std::atomic<bool> Held{false};
  std::atomic<int> BreakReplyTo{0};

 private:
  std::atomic<int> FLastCommand{0};
  TFakeHost* FHost;
  std::thread::id FUiThread = std::this_thread::get_id();
  std::mutex FGateMutex;
  std::condition_variable FGateCv;
  bool FGateClosed = false;
};

struct TBoxSeen {
  QString Text, Caption;
  int Flags = 0;
};

// Answers every box with Answer and keeps what it saw.
class TBoxRecorder {
 public:
  TBoxRecorder() {
    SetMsgBoxAnswerer([this](const QString& AText, const QString& ACaption, int AFlags) {
      Seen.push_back({AText, ACaption, AFlags});
      return Answer;
    });
  }
  ~TBoxRecorder() { SetMsgBoxAnswerer(nullptr); }
  std::vector<TBoxSeen> Seen;
  int Answer = ID_OK_;
};
