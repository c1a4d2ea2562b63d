// SPDX-License-Identifier: MIT
// The polling thread: order of the dispensers, the pause handshake, ending the thread.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "DispFixture.h"

namespace {

using namespace std::chrono_literals;

class ThrTrkTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(3); }
  void TearDown() override {
    Host.Thread = nullptr;
    Thread.reset();
    for (TTRK* t : TRKs) delete t;
    TRKs.clear();
  }

  void Make(int ACount) {
    ASSERT_TRUE(Dir.isValid());
    Host.DM.OpenDatabases(Dir.path().toStdString());
    for (int i = 0; i < ACount; ++i) {
      const uint8_t addr = static_cast<uint8_t>(11 + i);
      Sim.AddDispenser(addr);
      TRKs.push_back(new TTRK(&Host, i + 1, addr, 199 * i + 3, 3, &Comm));
      // The workflow timers stay out of these tests: only the poller talks.
      TRKs.back()->FTimer->setInterval(24 * 3600 * 1000);
    }
    Thread = std::make_unique<ThrTrk>(&TRKs);
    Host.Thread = Thread.get();
  }

  // Addresses of the status requests the controller received, oldest first.
  std::vector<int> StatusAddresses() {
    std::vector<int> out;
    for (const TSimRequest& r : Sim.Requests())
      if (r.Valid && r.Command == 1) out.push_back(r.Address);
    return out;
  }

  // Polls until at least AMin status requests arrived, then pauses.
  void PollAtLeast(size_t AMin) {
    Thread->SetPolling(true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (StatusAddresses().size() < AMin && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    Thread->SetPolling(false);
  }

  QTemporaryDir Dir;
  TFakeHost Host;
  TMx7Sim Sim;
  TCheckedComm Comm{Sim, &Host};
  TArrTRK TRKs;
  std::unique_ptr<ThrTrk> Thread;
};

TEST_F(ThrTrkTest, PollsEachDispenserInTurnStartingWithTheFirst) {
  PollAtLeast(7);
  const std::vector<int> seen = StatusAddresses();
  ASSERT_GE(seen.size(), 7u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 11 + static_cast<int>(i % 3)) << i;
  // A good status is followed by the current values and the price of the same dispenser.
  const std::vector<TSimRequest> all = Sim.Requests();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].Command, 1);
  EXPECT_EQ(all[1].Command, 4);
  EXPECT_EQ(all[2].Command, 7);
  EXPECT_EQ(TRKs[0]->FPtnLL->FState.load(), csIdle);
  EXPECT_EQ(TRKs[0]->FPtnLL->FPrice[1].load(), 4550);
  EXPECT_EQ(Comm.Unbracketed.load(), 0);
}

TEST_F(ThrTrkTest, ResumesWithTheDispenserDueNext) {
  for (int round = 0; round < 4; ++round) {
    const size_t before = StatusAddresses().size();
    PollAtLeast(before + 1 + static_cast<size_t>(round));
    const std::vector<int> seen = StatusAddresses();
    const int last = seen.back();
    EXPECT_EQ(Thread->Index(), (last - 11 + 1) % 3);
    Sim.ClearRequests();
    PollAtLeast(1);
    const std::vector<int> after = StatusAddresses();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), 11 + (last - 11 + 1) % 3) << "round " << round;
  }
}

TEST_F(ThrTrkTest, SilentDispenserIsNotSkipped) {
  Sim.SetFault(12, TSimFault::Silent);
  PollAtLeast(7);
  const std::vector<int> seen = StatusAddresses();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 11 + static_cast<int>(i % 3));
  EXPECT_EQ(TRKs[1]->FPtnLL->FState.load(), csNoLink);
  // After a failed status nothing else is asked of that dispenser.
  const std::vector<TSimRequest> all = Sim.Requests();
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i].Address == 12) {
      EXPECT_EQ(all[i + 1].Address, 13);
    }
  }
}

TEST_F(ThrTrkTest, SwitchingToTheCurrentSettingReturnsAtOnce) {
  Thread->SetPolling(false);  // already off
  EXPECT_FALSE(Thread->FPollActive.load());
  Thread->SetPolling(true);
  EXPECT_TRUE(Thread->FPollActive.load());
  Comm.CloseGate();  // a poll step now hangs in the port
  ASSERT_TRUE(Comm.WaitHeld(5000));
  Thread->SetPolling(true);  // already on: must not wait for the hung step
  EXPECT_TRUE(Comm.Held.load());
  Comm.OpenGate();
  Thread->SetPolling(false);
  EXPECT_FALSE(Thread->FPollActive.load());
}

TEST_F(ThrTrkTest, PauseWaitsForTheStepInProgress) {
  Thread->SetPolling(true);
  Comm.CloseGate();
  ASSERT_TRUE(Comm.WaitHeld(5000));
  const size_t before = Sim.Requests().size();
  std::atomic<bool> returned{false};
  std::thread ui([&] {
    Thread->SetPolling(false);
    returned = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(returned.load()) << "SetPolling(false) returned while a step was on the wire";
  Comm.OpenGate();
  ui.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(Thread->FPollActive.load());
  // The held exchange was finished, and nothing follows the acknowledgement.
  const size_t atPause = Sim.Requests().size();
  EXPECT_GT(atPause, before);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(Sim.Requests().size(), atPause);
}

TEST_F(ThrTrkTest, TerminationWaitsUntilPollingIsOff) {
  Thread->SetPolling(true);
  Thread->requestInterruption();
  EXPECT_FALSE(Thread->wait(QDeadlineTimer(200)));
  EXPECT_TRUE(Thread->isRunning());
  Thread->SetPolling(false);
  EXPECT_TRUE(Thread->wait(QDeadlineTimer(5000)));
  EXPECT_FALSE(Thread->Dead());
}

TEST_F(ThrTrkTest, SetPollingReturnsWhenTheThreadHasEnded) {
  Thread->requestInterruption();
  ASSERT_TRUE(Thread->wait(QDeadlineTimer(5000)));
  // Nobody will acknowledge: both calls must return anyway.
  auto done = std::async(std::launch::async, [this] {
    Thread->SetPolling(true);
    Thread->SetPolling(false);
  });
  if (done.wait_for(5s) != std::future_status::ready) {
    // The caller is stuck for good; the process cannot be torn down cleanly.
    std::fprintf(stderr, "SetPolling did not return after the thread had ended\n");
    std::_Exit(1);
  }
}

TEST_F(ThrTrkTest, AnErrorEndingThePollerIsReportedAndReleasesTheHandshake) {
  QString failure;
  QObject::connect(Thread.get(), &ThrTrk::Failed, Thread.get(),
                   [&](const QString& AText) { failure = AText; }, Qt::DirectConnection);
  Comm.Throw = true;
  Thread->SetPolling(true);
  ASSERT_TRUE(Thread->wait(QDeadlineTimer(5000)));
  EXPECT_TRUE(Thread->Dead());
  EXPECT_EQ(failure, QStringLiteral("port driver failed"));
  Thread->SetPolling(false);
  Thread->SetPolling(true);  // returns although the thread is gone
  EXPECT_FALSE(Thread->FPollActive.load());
}

TEST_F(ThrTrkTest, CommandsFromTheUiThreadNeverOverlapAPoll) {
  Comm.DelayMs = 2;
  Thread->SetPolling(true);
  for (int i = 0; i < 20; ++i) {
    TTRK* t = TRKs[static_cast<size_t>(i % 3)];
    t->PollNow();         // pauses the poller through the host
    t->RequestCounter();
  }
  Thread->SetPolling(false);
  EXPECT_EQ(Comm.Unbracketed.load(), 0);
  EXPECT_EQ(Host.PauseCount, 40);
}

TEST_F(ThrTrkTest, ARefreshWaitsForThePollOnTheWire) {
  Thread->SetPolling(true);
  Comm.CloseGate();
  ASSERT_TRUE(Comm.WaitHeld(5000));
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    Comm.OpenGate();
  });
  TRKs[0]->PollNow();  // must not talk before the held step has ended
  opener.join();
  // The poller goes on after the refresh; once it has asked every dispenser (a step in
  // progress ends before the stop), each exchange's answer is checked below.
  const auto asked = [this] {
    const std::vector<int> seen = StatusAddresses();
    return std::set<int>(seen.begin(), seen.end()).size();
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (asked() < TRKs.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  Thread->SetPolling(false);
  EXPECT_EQ(Comm.Unbracketed.load(), 0);
  // Every exchange got its answer: nothing was mixed on the line.
  for (TTRK* t : TRKs) EXPECT_EQ(t->FPtnLL->FState.load(), csIdle);
}

class ThrTrkSingle : public ThrTrkTest {
 protected:
  void SetUp() override { Make(1); }
};

TEST_F(ThrTrkSingle, OneDispenserIsPolledEveryStep) {
  PollAtLeast(4);
  for (int a : StatusAddresses()) EXPECT_EQ(a, 11);
  EXPECT_EQ(Thread->Index(), 0);
}

}  // namespace
