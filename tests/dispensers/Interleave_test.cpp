// SPDX-License-Identifier: MIT
// Interleavings of the polling thread and the dispenser's tick, placed exactly: the poller's
// exchanges wait until the test releases them one by one, so a tick can run between the
// status read of a poll step and its current-values read.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Data1.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "Mx7Sim.h"
#include "QMoneyEdit.h"
#include "ThreadTrk.h"
#include "Trk.h"
#include "VisTrk.h"

namespace {

// A port on the simulator. Exchanges of the polling thread wait for a permit from the test;
// while the UI thread asks for the port (a pause is requested) they pass, so that the poll
// step under way can end and the pause complete. Exchanges of the UI thread always pass.
class TSteppedComm : public TSimComm {
 public:
  explicit TSteppedComm(TMx7Sim& ASim) : TSimComm(ASim) {}

  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    if (std::this_thread::get_id() != FUiThread) {
      std::unique_lock<std::mutex> lock(FMutex);
      FAtGate = true;
      FCv.notify_all();
      FCv.wait(lock, [this] { return FPermits > 0 || FFree; });
      FAtGate = false;
      if (!FFree) --FPermits;
    }
    // The request's command code: the byte after the address.
    FLastCmd = ACount > 1 ? AData[1] : 0;
    return TSimComm::Write(AData, ACount);
  }

  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    int32_t n = TSimComm::Read(ABuffer, ACount);
    if (FDropCmd != 0 && FLastCmd == FDropCmd) {
      Purge();
      n = 0;  // the reply was lost on the line
    }
    if (std::this_thread::get_id() != FUiThread) {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FDone;
      FCv.notify_all();
    }
    return n;
  }

  // Lets AN exchanges of the poller through and waits until they have been answered and
  // the poller has taken in the replies (it waits at its next exchange).
  void Release(int AN) {
    std::unique_lock<std::mutex> lock(FMutex);
    const int target = FDone + AN;
    FPermits += AN;
    FCv.notify_all();
    ASSERT_TRUE(FCv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return FDone >= target && FAtGate && FPermits == 0; }))
        << "the poller did not make its exchanges";
  }
  void SetFree(bool AOn) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFree = AOn;
    FPermits = 0;
    FCv.notify_all();
  }
  // Replies to this command are lost on the line until called again with 0.
  void DropReplies(uint8_t ACmd) { FDropCmd = ACmd; }

 private:
  std::thread::id FUiThread = std::this_thread::get_id();
  std::mutex FMutex;
  std::condition_variable FCv;
  int FPermits = 0;
  int FDone = 0;
  bool FFree = false;
  bool FAtGate = false;
  std::atomic<uint8_t> FLastCmd{0};
  std::atomic<uint8_t> FDropCmd{0};
};

class TSteppedHost : public TTrkHost {
 public:
  explicit TSteppedHost(TSteppedComm& APort) : FPort(APort) {}
  TDM DM;
  QWidget Tab;
  ThrTrk* Thread = nullptr;
  QStringList Errors;

  TDM& Data() override { return DM; }
  QWidget* ControlTab() override { return &Tab; }
  void SetPolling(bool AOn) override {
    if (!Thread) return;
    if (AOn) {
      Thread->SetPolling(true);
    } else {
      FPort.SetFree(true);
      Thread->SetPolling(false);
      FPort.SetFree(false);
    }
  }
  void ReportError(const QString& AText) override { Errors << AText; }
  int MsgBox(const QString& AText, const QString& ACaption, int AFlags) override {
    return ::MsgBox(AText, ACaption, AFlags);
  }

 private:
  TSteppedComm& FPort;
};

class Interleave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Host.DM.OpenDatabases(Dir.path().toStdString());
    Host.DM.ZQOrders.Open(1);
    SetMsgBoxAnswerer([this](const QString& AText, const QString&, int) {
      Boxes << AText;
      return ID_OK_;
    });
  }
  void TearDown() override {
    if (Thread) {
      Host.SetPolling(false);
      delete Thread;
    }
    Trks.clear();
    SetMsgBoxAnswerer(nullptr);
  }

  // Dispensers at the given addresses (numbers = addresses), ticked by the test only, and
  // the polling thread over them, polling.
  void StartLine(std::initializer_list<uint8_t> AAddresses) {
    int i = 0;
    for (uint8_t a : AAddresses) {
      if (!Sim.HasDispenser(a)) Sim.AddDispenser(a, 4550);
      Trks.push_back(std::make_unique<TTRK>(&Host, a, a, 199 * i++ + 3, 3, &Port));
      Trks.back()->FTimer->stop();
      Trks.back()->FDutyID = 1;
      Arr.push_back(Trks.back().get());
    }
    Thread = new ThrTrk(&Arr);
    Host.Thread = Thread;
    Host.SetPolling(true);
  }
  TTRK& T(size_t AIndex = 0) { return *Trks[AIndex]; }

  // A sale made at the controller by someone else (the previous customer), finished and
  // reset: the controller goes on reporting its volume until the next dose.
  void PreviousSale(uint8_t AAddress, int32_t AVolume) {
    TSimComm direct(Sim);
    TPtnLL ctl(AAddress, &direct);
    ctl.SetDose(1, 1, AVolume);
    ctl.Start();
    Sim.LiftNozzle(AAddress);
    Sim.Advance(10 * 60 * 1000);
    Sim.HangNozzle(AAddress);
    ctl.ResetTransaction();
  }

  // The operator's dose in litres, Enter.
  void EnterDose(TTRK& AT, double ALitres) {
    AT.FVisTRK->FLitrInEdit->SetValue(ALitres);
    AT.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  }

  std::optional<int64_t> RowLitrOut(int64_t AKey) {
    TQuery q(Host.DM.ZConWork, "select LitrOut from Orders where Key=:k");
    q.SetParam("k", TValue::Int(AKey));
    q.Open();
    if (q.Eof() || q.FieldByName("LitrOut").IsNull()) return std::nullopt;
    return q.FieldByName("LitrOut").AsInteger();
  }
  std::optional<int64_t> StartCounter(int64_t AKey) {
    TQuery q(Host.DM.ZConWork, "select StartCounter from Orders where Key=:k");
    q.SetParam("k", TValue::Int(AKey));
    q.Open();
    if (q.Eof() || q.FieldByName("StartCounter").IsNull()) return std::nullopt;
    return q.FieldByName("StartCounter").AsInteger();
  }
  bool RowFinished(int64_t AKey) {
    TQuery q(Host.DM.ZConWork, "select StopDate from Orders where Key=:k");
    q.SetParam("k", TValue::Int(AKey));
    q.Open();
    return !q.Eof() && !q.FieldByName("StopDate").IsNull();
  }

  QTemporaryDir Dir;
  TMx7Sim Sim;
  TSteppedComm Port{Sim};
  TSteppedHost Host{Port};
  std::vector<std::unique_ptr<TTRK>> Trks;
  TArrTRK Arr;
  ThrTrk* Thread = nullptr;
  QStringList Boxes;
};

TEST_F(Interleave, NewOrderNeverTakesThePreviousCustomersVolume) {
  Sim.AddDispenser(1, 4550);
  PreviousSale(1, 740);
  ASSERT_EQ(Sim.Dispenser(1).State, simIdle);
  ASSERT_EQ(Sim.Dispenser(1).CurVolume, 740);
  StartLine({1});
  Port.Release(3);  // status, current values (the old sale), price
  ASSERT_EQ(T().FPtnLL->FCurVolume.load(), 740);
  T().TimerTick();

  // While the order opens, the current-values replies are lost on the line: the station
  // still holds the old sale's volume when the poller next reads the status.
  Port.DropReplies(cmdCurrent);
  EnterDose(T(), 10.00);
  Port.DropReplies(0);
  ASSERT_TRUE(T().HasOrder());
  const int64_t key = T().FOrder->FKey;
  ASSERT_EQ(Sim.Dispenser(1).State, simStarted);
  ASSERT_EQ(T().FPtnLL->FCurVolume.load(), 740);

  Port.Release(1);  // the poller's status read: started
  ASSERT_EQ(T().FPtnLL->FState.load(), csStarted);
  T().TimerTick();  // between the status and its current-values read
  EXPECT_EQ(T().FOrder->FLitrOut, 0);
  EXPECT_NE(RowLitrOut(key), std::optional<int64_t>(740));
  Port.Release(2);

  // The customer takes a little and hangs up: far less than the old sale.
  Sim.LiftNozzle(1);
  Sim.Advance(4500);
  Sim.HangNozzle(1);
  const int32_t sold = Sim.Dispenser(1).CurVolume;
  ASSERT_GT(sold, 0);
  ASSERT_LT(sold, 740);
  Port.Release(3);
  T().TimerTick();
  EXPECT_EQ(T().FOrder->FLitrOut, sold);
  T().StartStopClick();  // Close order
  EXPECT_FALSE(T().HasOrder());
  EXPECT_TRUE(RowFinished(key));
  EXPECT_EQ(RowLitrOut(key), std::optional<int64_t>(sold));
}

TEST_F(Interleave, CloseOfAFinishedOrderTakesTheFinalVolume) {
  StartLine({1});
  Port.Release(3);
  T().TimerTick();
  EnterDose(T(), 10.00);
  ASSERT_TRUE(T().HasOrder());
  const int64_t key = T().FOrder->FKey;
  Sim.LiftNozzle(1);
  for (int i = 0; i < 3; ++i) {
    Sim.Advance(1500);
    Port.Release(3);
    T().TimerTick();
  }
  const int32_t seen = T().FOrder->FLitrOut;
  ASSERT_GT(seen, 0);

  // The customer goes on a little, then hangs up: the fuelling is finished.
  Sim.Advance(600);
  Sim.HangNozzle(1);
  const int32_t sold = Sim.Dispenser(1).CurVolume;
  ASSERT_GT(sold, seen);
  Port.Release(1);  // the poller has the state, not yet the final volume
  ASSERT_EQ(T().FPtnLL->FState.load(), csFinished);
  T().TimerTick();
  ASSERT_EQ(T().FVisTRK->FStartStopBtn->text(), GetLangString(33));
  T().StartStopClick();  // the operator closes the order at once
  EXPECT_FALSE(T().HasOrder());
  EXPECT_TRUE(RowFinished(key));
  EXPECT_EQ(RowLitrOut(key), std::optional<int64_t>(sold));
}

TEST_F(Interleave, CloseWithALostStatusReplyKeepsTheOrderOpen) {
  StartLine({1});
  Port.Release(3);
  T().TimerTick();
  EnterDose(T(), 10.00);
  ASSERT_TRUE(T().HasOrder());
  const int64_t key = T().FOrder->FKey;
  Sim.LiftNozzle(1);
  for (int i = 0; i < 3; ++i) {
    Sim.Advance(1500);
    Port.Release(3);
    T().TimerTick();
  }
  const int32_t seen = T().FOrder->FLitrOut;
  ASSERT_GT(seen, 0);
  Sim.Advance(600);
  Sim.HangNozzle(1);
  const int32_t sold = Sim.Dispenser(1).CurVolume;
  ASSERT_GT(sold, seen);
  Port.Release(1);
  ASSERT_EQ(T().FPtnLL->FState.load(), csFinished);
  T().TimerTick();

  // Close order: the status reply is lost, the current values arrive.
  Port.DropReplies(cmdStatus);
  T().StartStopClick();
  Port.DropReplies(0);
  EXPECT_TRUE(T().HasOrder()) << "closed without a status read";
  EXPECT_FALSE(RowFinished(key));
  EXPECT_EQ(Sim.Dispenser(1).State, simFinished) << "the controller was reset";

  // The next poll step reads both; the operator closes it again.
  Port.Release(3);
  T().TimerTick();
  ASSERT_EQ(T().FPtnLL->FState.load(), csFinished);
  T().StartStopClick();
  EXPECT_FALSE(T().HasOrder());
  EXPECT_TRUE(RowFinished(key));
  EXPECT_EQ(RowLitrOut(key), std::optional<int64_t>(sold));
}

TEST_F(Interleave, OrderClosedAtIdleTakesTheVolumeReadAfterTheIdleState) {
  StartLine({1});
  Port.Release(3);
  T().TimerTick();
  EnterDose(T(), 10.00);
  const int64_t key = T().FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(1500);
  Port.Release(3);
  T().TimerTick();
  const int32_t seen = T().FOrder->FLitrOut;
  ASSERT_GT(seen, 0);
  // The sale goes on, ends and is reset by someone else before the next poll.
  Sim.Advance(900);
  Sim.HangNozzle(1);
  const int32_t sold = Sim.Dispenser(1).CurVolume;
  ASSERT_GT(sold, seen);
  {
    TSimComm direct(Sim);
    TPtnLL(1, &direct).ResetTransaction();
  }
  Port.Release(1);  // status: idle, the current values not read yet
  ASSERT_EQ(T().FPtnLL->FState.load(), csIdle);
  T().TimerTick();
  EXPECT_FALSE(T().HasOrder());
  EXPECT_EQ(RowLitrOut(key), std::optional<int64_t>(sold));
}

TEST_F(Interleave, PauseIsTakenAfterTheCurrentStepAndPollingResumesWithTheNextDispenser) {
  StartLine({1, 2, 3});
  Port.Release(3);  // dispenser 1: status, current values, price
  Port.Release(1);  // dispenser 2: status; the poller waits for its current-values read
  Sim.ClearRequests();
  std::atomic<bool> paused{false};
  std::thread ui([&] {
    Host.SetPolling(false);
    paused = true;
  });
  ui.join();
  ASSERT_TRUE(paused);
  std::vector<int> seen;
  for (const TSimRequest& r : Sim.Requests()) seen.push_back(r.Address * 100 + r.Command);
  // Dispenser 2's step ends; dispenser 3 is not touched while the pause lasts.
  EXPECT_EQ(seen, (std::vector<int>{200 + cmdCurrent, 200 + cmdParams}));
  EXPECT_EQ(Thread->Index(), 2);

  Sim.ClearRequests();
  Host.SetPolling(true);
  Port.Release(1);
  const auto after = Sim.Requests();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().Address, 3);
  EXPECT_EQ(after.front().Command, cmdStatus);
}

// An order's dose, its start and the read after it go out in one pause: no other
// dispenser's poll step comes between them (each used to wait for one). The totalizer at the
// order's start is the one the tick read while the pump stood idle: no read before the dose.
TEST_F(Interleave, DoseStartAndTheReadAfterItGoOutWithNoStepBetween) {
  StartLine({1, 2});
  Port.Release(3);  // dispenser 1: status, current values, price
  Sim.ClearRequests();
  T().TimerTick();  // idle without an order: its totalizer is read (dispenser 2's step first)
  ASSERT_EQ(Sim.Requests().back().Address * 100 + Sim.Requests().back().Command, 100 + cmdTotals);
  const int64_t total = Sim.Dispenser(1).TotalVolume[1];
  ASSERT_EQ(T().IdleCounter(), std::optional<int64_t>(total));
  Port.Release(3);  // dispenser 1's next step: idle; the poller waits at dispenser 2's status
  Sim.ClearRequests();
  EnterDose(T(), 10.00);
  ASSERT_TRUE(T().HasOrder());
  std::vector<int> seen;
  for (const TSimRequest& r : Sim.Requests()) seen.push_back(r.Address * 100 + r.Command);
  // Dispenser 2's step under way ends first; then dose, start and the read after them.
  EXPECT_EQ(seen, (std::vector<int>{200 + cmdStatus, 200 + cmdCurrent, 200 + cmdParams,
                                    100 + cmdSetDose, 100 + cmdStart, 100 + cmdStatus,
                                    100 + cmdCurrent, 100 + cmdParams}));
  EXPECT_EQ(StartCounter(T().FOrder->FKey), std::optional<int64_t>(total));
}

// What may have happened between the idle reading and the order, and must make the order
// read its totalizer before its dose: the read, the dose and the start then go out in one
// pause, and the order's start is the totalizer after whatever was sold meanwhile.
enum class TMeanwhile { SaleSeenBusy, StatusFailedOverASale, UnwatchedGapOverASale, ReadWhileBusy };

struct TNoIdleCase {
  const char* Name;
  TMeanwhile What;
};
std::ostream& operator<<(std::ostream& AOut, const TNoIdleCase& ACase) { return AOut << ACase.Name; }

class InterleaveNoIdle : public Interleave, public ::testing::WithParamInterface<TNoIdleCase> {
 protected:
  void SetUp() override {
    Interleave::SetUp();
    FSavedClock = PollClockMs;
    PollClockMs = [this] { return Clock.load(); };
  }
  void TearDown() override {
    Interleave::TearDown();
    PollClockMs = FSavedClock;
  }
  // A sale at the controller by someone else, under way: fuelling.
  void SaleUnderWay(TPtnLL& ACtl) {
    ACtl.SetDose(1, 1, 500);
    ACtl.Start();
    Sim.LiftNozzle(1);
    Sim.Advance(2000);
  }
  void SaleEnds(TPtnLL& ACtl) {
    Sim.Advance(60 * 1000);
    Sim.HangNozzle(1);
    ACtl.ResetTransaction();
  }
  std::atomic<int64_t> Clock{1000000};  // read by the poller

 private:
  std::function<int64_t()> FSavedClock;
};

TEST_P(InterleaveNoIdle, TheOrderReadsItsStartBeforeTheDose) {
  StartLine({1, 2});
  Port.Release(3);  // dispenser 1
  T().TimerTick();  // the idle reading (dispenser 2's step under way first)
  const int64_t before = Sim.Dispenser(1).TotalVolume[1];
  ASSERT_EQ(T().IdleCounter(), std::optional<int64_t>(before));
  // The poller waits at dispenser 1's status; each case leaves it there.
  TSimComm direct(Sim);
  TPtnLL ctl(1, &direct);
  switch (GetParam().What) {
    case TMeanwhile::SaleSeenBusy:
      SaleUnderWay(ctl);
      Port.Release(3);  // dispenser 1: fuelling
      ASSERT_EQ(T().FPtnLL->FState.load(), csFuelling);
      Port.Release(3);  // dispenser 2
      SaleEnds(ctl);
      break;
    case TMeanwhile::StatusFailedOverASale:
      Port.DropReplies(cmdStatus);
      Port.Release(1);  // dispenser 1: no reply, nothing more in its step
      Port.DropReplies(0);
      PreviousSale(1, 500);
      Port.Release(3);  // dispenser 2
      break;
    case TMeanwhile::UnwatchedGapOverASale:
      PreviousSale(1, 500);
      Clock += TTRK::kWatchGapMs + 1;
      break;
    case TMeanwhile::ReadWhileBusy:
      SaleUnderWay(ctl);
      Port.Release(3);  // dispenser 1: fuelling
      // A read while it runs (the first answer's, a close's): the pause lets dispenser 2's
      // step end first.
      ASSERT_TRUE(T().RequestCounter());
      SaleEnds(ctl);
      break;
  }
  const int64_t total = Sim.Dispenser(1).TotalVolume[1];
  ASSERT_GT(total, before);
  Clock += 100;
  Port.Release(3);  // dispenser 1: idle again
  ASSERT_EQ(T().FPtnLL->FState.load(), csIdle);
  EXPECT_FALSE(T().IdleCounter().has_value());
  Sim.ClearRequests();
  EnterDose(T(), 10.00);
  ASSERT_TRUE(T().HasOrder());
  std::vector<int> seen;
  for (const TSimRequest& r : Sim.Requests()) seen.push_back(r.Address * 100 + r.Command);
  EXPECT_EQ(seen, (std::vector<int>{200 + cmdStatus, 200 + cmdCurrent, 200 + cmdParams,
                                    100 + cmdTotals, 100 + cmdSetDose, 100 + cmdStart,
                                    100 + cmdStatus, 100 + cmdCurrent, 100 + cmdParams}));
  EXPECT_EQ(StartCounter(T().FOrder->FKey), std::optional<int64_t>(total));
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, InterleaveNoIdle,
    ::testing::Values(TNoIdleCase{"SaleSeenBusy", TMeanwhile::SaleSeenBusy},
                      TNoIdleCase{"StatusFailedOverASale", TMeanwhile::StatusFailedOverASale},
                      TNoIdleCase{"UnwatchedGapOverASale", TMeanwhile::UnwatchedGapOverASale},
                      TNoIdleCase{"ReadWhileBusy", TMeanwhile::ReadWhileBusy}),
    [](const ::testing::TestParamInfo<TNoIdleCase>& AInfo) { return std::string(AInfo.param.Name); });

// The tick's idle read got no answer: there is no idle reading, the order reads its own,
// and the tick does not try again at once (a read without reply costs the line 612 ms).
TEST_F(Interleave, AFailedIdleReadIsNotRepeatedAtEveryTickAndTheOrderReadsItsStart) {
  StartLine({1, 2});
  Port.Release(3);
  Port.DropReplies(cmdTotals);
  T().TimerTick();
  Port.DropReplies(0);
  EXPECT_FALSE(T().IdleCounter().has_value());
  Port.Release(3);  // dispenser 1 again: the poller waits at dispenser 2's status
  Sim.ClearRequests();
  T().TimerTick();
  EXPECT_TRUE(Sim.Requests().empty()) << "tried again at the next tick";
  const int64_t total = Sim.Dispenser(1).TotalVolume[1];
  EnterDose(T(), 10.00);
  ASSERT_TRUE(T().HasOrder());
  std::vector<int> seen;
  for (const TSimRequest& r : Sim.Requests()) seen.push_back(r.Address * 100 + r.Command);
  EXPECT_EQ(seen, (std::vector<int>{200 + cmdStatus, 200 + cmdCurrent, 200 + cmdParams,
                                    100 + cmdTotals, 100 + cmdSetDose, 100 + cmdStart,
                                    100 + cmdStatus, 100 + cmdCurrent, 100 + cmdParams}));
  EXPECT_EQ(StartCounter(T().FOrder->FKey), std::optional<int64_t>(total));
}

// A lifted nozzle in automatic mode reaches the tick as soon as the status shows it: the
// order opens while the poll step still has its current-values and price reads to make.
TEST_F(Interleave, TheTickHearsOfALiftRightAfterTheStatusRead) {
  StartLine({1});
  Port.Release(3);  // status, current values, price: the price is known
  QCoreApplication::processEvents();  // the tick the first step asked for
  ASSERT_FALSE(T().HasOrder());
  T().AutoModeClick();
  ASSERT_TRUE(T().FAutoMode);
  Sim.LiftNozzle(1);
  Port.Release(1);  // the status with the nozzle flag; the current-values read waits
  ASSERT_TRUE(T().FPtnLL->FStatusFlag.load());
  QCoreApplication::processEvents();
  EXPECT_TRUE(T().HasOrder()) << "the tick waited for the whole step";
  EXPECT_GE(Sim.Dispenser(1).State, simStarted) << "started";
}

// A preset order whose dose is nothing (a row from an older station) gets its box while the
// poller runs: a box under the start's pause would freeze every dispenser's values.
TEST_F(Interleave, TheBoxOfAnEmptyDoseIsShownWithThePollerRunning) {
  StartLine({1});
  Port.Release(3);
  QCoreApplication::processEvents();
  {
    TSimComm direct(Sim);
    TPtnLL(1, &direct).SetDose(1, 1, 100);
  }
  Port.Release(3);  // the status shows the preset
  ASSERT_EQ(T().FPtnLL->FState.load(), csPreset);
  T().FOrder = std::make_unique<TOrder>(7, 1, 1, 4550, 0, 0);
  std::vector<bool> polling;
  SetMsgBoxAnswerer([&](const QString&, const QString&, int) {
    polling.push_back(Thread->FPollRequested.load());
    return ID_OK_;
  });
  T().TimerTick();
  ASSERT_EQ(polling.size(), 1u) << "the empty dose's box";
  EXPECT_TRUE(polling[0]) << "the box came with the poller paused";
  EXPECT_TRUE(Thread->FPollRequested.load());
}

}  // namespace
