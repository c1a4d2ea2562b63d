// SPDX-License-Identifier: MIT
// Fast polling against the in-process simulator: what each poll step asks in both modes, the
// turns of dispensers without link on the polling thread, and a line of 16 dispensers whose
// finished sale goes back to idle by itself, driven on the simulator's clock.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispFixture.h"
#include "PollPlan.h"
#include "QMoneyEdit.h"
#include "VisTrk.h"

namespace {

using namespace std::chrono_literals;

// Commands the controller received per address, in order.
std::map<int, std::vector<int>> ByAddress(const std::vector<TSimRequest>& AReqs) {
  std::map<int, std::vector<int>> m;
  for (const TSimRequest& r : AReqs)
    if (r.Valid) m[r.Address].push_back(r.Command);
  return m;
}

// A replaceable clock for the price's age.
class TFakeClock {
 public:
  TFakeClock() {
    FSaved = PollClockMs;
    PollClockMs = [this] { return Now; };
  }
  ~TFakeClock() { PollClockMs = FSaved; }
  int64_t Now = 1000000;

 private:
  std::function<int64_t()> FSaved;
};

class FastPollStep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Host.DM.OpenDatabases(Dir.path().toStdString());
    Host.DM.ZQOrders.Open(1);
    Sim.AddDispenser(kAddr, 4550);
  }
  void TearDown() override { Trk.reset(); }
  void Make(bool AFast) {
    Trk = std::make_unique<TTRK>(&Host, 1, kAddr, 3, 3, &Comm);
    Trk->FDutyID = 1;
    Trk->FTimer->setInterval(24 * 3600 * 1000);
    Trk->SetFastPoll(AFast);
  }
  // One poll step as the polling thread runs it; the commands it sent.
  std::vector<int> Step() {
    Sim.ClearRequests();
    Host.InPoller = true;
    Trk->Poll();
    Host.InPoller = false;
    return ByAddress(Sim.Requests())[kAddr];
  }

  static constexpr uint8_t kAddr = 3;
  QTemporaryDir Dir;
  TFakeHost Host;
  TMx7Sim Sim;
  TCheckedComm Comm{Sim, &Host};
  std::unique_ptr<TTRK> Trk;
  TFakeClock Clock;
};

const std::vector<int> kAll = {1, 4, 7};

// The specified step, whatever the state: status, current values, price.
TEST_F(FastPollStep, StandardAsksTheSameThreeAtEveryStep) {
  Make(false);
  EXPECT_FALSE(Trk->FPtnLL->FEndOnFrame);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(), kAll);
  Sim.LiftNozzle(kAddr);
  EXPECT_EQ(Step(), kAll);
  Trk->FPtnLL->SetDose(1, 1, 100000);
  Trk->FPtnLL->Start();
  Sim.Advance(1000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(), kAll);
  Sim.SetFault(kAddr, TSimFault::Corrupt);
  EXPECT_EQ(Step(), std::vector<int>{1}) << "nothing after a failed status";
}

TEST_F(FastPollStep, FastAsksWhatCanHaveChanged) {
  Make(true);
  EXPECT_TRUE(Trk->FPtnLL->FEndOnFrame);
  EXPECT_EQ(Step(), kAll) << "start-up";
  EXPECT_EQ(Step(), std::vector<int>{1}) << "idle without an order: the status alone";
  EXPECT_EQ(Step(), std::vector<int>{1});
  Clock.Now += TPollPlan::kPriceEveryMs;
  EXPECT_EQ(Step(), (std::vector<int>{1, 7})) << "the price at least every 10 s";
  Sim.LiftNozzle(kAddr);  // the flag changes, the state does not
  EXPECT_EQ(Step(), std::vector<int>{1});
  EXPECT_TRUE(Trk->FPtnLL->FStatusFlag);

  // A sale: current values in every busy state.
  Trk->FPtnLL->SetDose(1, 1, 100);
  EXPECT_EQ(Step(), (std::vector<int>{1, 4})) << "preset";
  Trk->FPtnLL->Start();
  for (int i = 0; i < 2; ++i) {
    Sim.Advance(400);
    EXPECT_EQ(Step(), (std::vector<int>{1, 4}));
    EXPECT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  }
  Sim.Advance(5000);  // the dose of 1 litre is reached
  EXPECT_EQ(Step(), (std::vector<int>{1, 4}));
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  EXPECT_EQ(Trk->FPtnLL->FCurVolume.load(), 100);
  Trk->FPtnLL->ResetTransaction();
  EXPECT_EQ(Step(), (std::vector<int>{1, 4})) << "the change back to idle";
  EXPECT_EQ(Step(), std::vector<int>{1});

  // A dispenser without link: its status only, and the next good status is a change.
  Sim.SetFault(kAddr, TSimFault::Corrupt);
  EXPECT_EQ(Step(), std::vector<int>{1});
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csNoLink);
  Sim.SetFault(kAddr, TSimFault::None);
  EXPECT_EQ(Step(), (std::vector<int>{1, 4, 7})) << "back from no link: the price too";
  EXPECT_EQ(Step(), std::vector<int>{1});
}

TEST_F(FastPollStep, FastReadsTheValuesWhileAnOrderIsHeldAndThePriceAfterAWrite) {
  Make(true);
  Step();
  Step();
  // An order held at idle (a sale that went back to idle by itself): its values are read.
  const int64_t key = Host.DM.NextOrderKey();
  TOrderRow r;
  r.Key = key;
  r.DutyID = 1;
  r.TRKNo = 1;
  r.Price = 4550;
  r.LitrIn = 1000;
  r.CashIn = 45500;
  r.StartDate = NowStamp();
  Host.DM.ZQOrders.Append(r);
  Trk->RestoreOrder(key, 4550, 1000, 45500, 0, 0);
  const std::vector<int> held = Step();
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held[0], 1);
  EXPECT_NE(std::find(held.begin(), held.end(), 4), held.end()) << "values read with an order held";

  // A price written from the panel is read back by the next poll step.
  TBoxRecorder boxes;
  Trk->FVisTRK->FPriceEdit->SetValue(52.75);
  Trk->PriceKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_EQ(Sim.Dispenser(kAddr).Price[1], 5275);
  const std::vector<int> after = Step();
  EXPECT_NE(std::find(after.begin(), after.end(), 7), after.end());
}

// ---- The polling thread ---------------------------------------------------------------------

class FastPollThread : public ::testing::Test {
 protected:
  void Make(int ACount, bool AFast) {
    ASSERT_TRUE(Dir.isValid());
    Host.DM.OpenDatabases(Dir.path().toStdString());
    for (int i = 0; i < ACount; ++i) {
      const uint8_t addr = static_cast<uint8_t>(1 + i);
      Sim.AddDispenser(addr);
      TRKs.push_back(new TTRK(&Host, i + 1, addr, 199 * i + 3, 3, &Comm));
      TRKs.back()->FTimer->setInterval(24 * 3600 * 1000);
      TRKs.back()->SetFastPoll(AFast);
    }
    Thread = std::make_unique<ThrTrk>(&TRKs);
    Thread->SetFastPolling(AFast);
    Host.Thread = Thread.get();
  }
  void TearDown() override {
    Host.Thread = nullptr;
    Thread.reset();
    for (TTRK* t : TRKs) delete t;
  }
  // Polls until address 1 has been asked for its status ACycles times, then pauses.
  void PollCycles(int ACycles) {
    auto count = [&] {
      int n = 0;
      for (const TSimRequest& r : Sim.Requests()) n += r.Valid && r.Address == 1 && r.Command == 1;
      return n;
    };
    Thread->SetPolling(true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (count() < ACycles && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    Thread->SetPolling(false);
  }

  QTemporaryDir Dir;
  TFakeHost Host;
  TMx7Sim Sim;
  TCheckedComm Comm{Sim, &Host};
  TArrTRK TRKs;
  std::unique_ptr<ThrTrk> Thread;
};

// Between two status reads of an answering dispenser (one cycle) at most one request goes to
// a dispenser without link, and they take turns.
TEST_F(FastPollThread, DispensersWithoutLinkAreAskedOncePerCycleInAllTakingTurns) {
  Make(8, true);
  for (uint8_t a : {3, 5, 6}) Sim.SetFault(a, TSimFault::Silent);
  PollCycles(14);
  std::vector<std::vector<int>> cycles;  // silent addresses asked, per cycle
  for (const TSimRequest& r : Sim.Requests()) {
    if (!r.Valid) continue;
    if (r.Address == 1 && r.Command == 1) cycles.emplace_back();
    if ((r.Address == 3 || r.Address == 5 || r.Address == 6) && !cycles.empty())
      cycles.back().push_back(r.Address);
  }
  ASSERT_GE(cycles.size(), 12u);
  std::map<int, int> asked;
  // The first two cycles find them still answering-to-be-seen: from the third on, one each.
  for (size_t c = 2; c + 1 < cycles.size(); ++c) {
    EXPECT_LE(cycles[c].size(), 1u) << "cycle " << c;
    for (int a : cycles[c]) ++asked[a];
  }
  for (int a : {3, 5, 6}) EXPECT_GE(asked[a], 2) << "address " << a << " gets its turns";
  for (int a : {3, 5, 6}) EXPECT_EQ(TRKs[static_cast<size_t>(a - 1)]->FPtnLL->FState.load(), csNoLink);
  EXPECT_EQ(Comm.Unbracketed.load(), 0);

  // One comes back: it is asked within the next cycles and polled like the others again.
  Sim.SetFault(5, TSimFault::None);
  Sim.ClearRequests();
  PollCycles(6);
  EXPECT_EQ(TRKs[4]->FPtnLL->FState.load(), csIdle);
  int fiveAsked = 0;
  for (const TSimRequest& r : Sim.Requests()) fiveAsked += r.Valid && r.Address == 5 && r.Command == 1;
  EXPECT_GE(fiveAsked, 2);
}

TEST_F(FastPollThread, StandardAsksEverySilentDispenserEveryCycle) {
  Make(4, false);
  Sim.SetFault(2, TSimFault::Silent);
  Sim.SetFault(3, TSimFault::Silent);
  PollCycles(5);
  const auto m = ByAddress(Sim.Requests());
  const int cycles = static_cast<int>(std::count(m.at(1).begin(), m.at(1).end(), 1));
  for (int a : {2, 3}) EXPECT_NEAR(static_cast<int>(m.at(a).size()), cycles, 1);
  // An answering dispenser: status, current values, price at every step.
  const std::vector<int>& one = m.at(1);
  for (size_t i = 0; i + 2 < one.size(); i += 3) {
    EXPECT_EQ(std::vector<int>(one.begin() + static_cast<long>(i), one.begin() + static_cast<long>(i) + 3), kAll);
  }
}

// ---- A line of 16 on the simulator's clock ------------------------------------------------

// The test plays the polling thread and the 500 ms tick on the simulator's clock: every
// exchange moves the clock by its wire time, every 500 ms of it the dispensers tick. A sale
// that finishes and goes back to idle by itself 1.2 s later is recorded with its final values.
TEST(FastPollLine, FinishedSaleBackToIdleByItselfKeepsItsFinalValues) {
  constexpr int kN = 16;
  constexpr uint8_t kSaleAddr = 9;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TFakeHost host;
  host.DM.OpenDatabases(dir.path().toStdString());
  host.DM.ZQOrders.Open(1);
  TMx7Sim sim;
  sim.SetAutoResetMs(1200);
  TCheckedComm comm(sim, &host);
  comm.SetAdvancePerExchangeMs(20);
  std::vector<std::unique_ptr<TTRK>> trks;
  for (int i = 1; i <= kN; ++i) {
    sim.AddDispenser(static_cast<uint8_t>(i), 4550, 40);
    trks.push_back(std::make_unique<TTRK>(&host, i, i, 3, 3, &comm));
    trks.back()->FDutyID = 1;
    trks.back()->FTimer->setInterval(24 * 3600 * 1000);
    trks.back()->SetFastPoll(true);
  }
  TTRK& sale = *trks[kSaleAddr - 1];
  int64_t nextTick = sim.NowMs() + 500;
  TProbeTurns turns;
  int cycles = 0;
  // One polling cycle; the ticks that fall due on the way.
  auto cycle = [&] {
    for (int i = 0; i < kN; ++i) {
      if (!turns.ShouldPoll(i, kN, [&](int k) { return trks[static_cast<size_t>(k)]->FPtnLL->FState.load() == csNoLink; }))
        continue;
      host.InPoller = true;
      trks[static_cast<size_t>(i)]->Poll();
      host.InPoller = false;
      sim.Advance(10);  // the pause between steps
      while (sim.NowMs() >= nextTick) {
        for (auto& t : trks) t->TimerTick();
        nextTick += 500;
      }
    }
    ++cycles;
  };
  auto runUntil = [&](const std::function<bool()>& ADone, int AMaxCycles) {
    for (int c = 0; c < AMaxCycles && !ADone(); ++c) cycle();
    return ADone();
  };
  ASSERT_TRUE(runUntil([&] { return sale.FPtnLL->FPrice[1].load() == 4550; }, 5));
  for (int i = 0; i < 3; ++i) cycle();  // the panels show the prices

  sale.AutoModeClick();
  sim.LiftNozzle(kSaleAddr);
  ASSERT_TRUE(runUntil([&] { return sale.HasOrder() && sale.FPtnLL->FState.load() == csFuelling; }, 20));
  // Fuelling at 40 l/min for about 3 s, then the customer hangs up.
  const int64_t hangAt = sim.NowMs() + 3000;
  ASSERT_TRUE(runUntil([&] { return sim.NowMs() >= hangAt; }, 100));
  sim.HangNozzle(kSaleAddr);
  const TSimDispenser final = sim.Dispenser(kSaleAddr);
  ASSERT_EQ(final.State, simFinished);
  ASSERT_GT(final.CurVolume, 150);
  // Back to idle by itself 1.2 s later; the order is closed.
  ASSERT_TRUE(runUntil([&] { return !sale.HasOrder(); }, 50));
  EXPECT_EQ(sim.Dispenser(kSaleAddr).State, simIdle);
  TQuery q(host.DM.ZConWork, "select LitrOut, CashOut, StopDate from Orders");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("LitrOut").AsInteger(), final.CurVolume);
  EXPECT_EQ(q.FieldByName("CashOut").AsInteger(), final.CurMoney);
  EXPECT_FALSE(q.FieldByName("StopDate").IsNull());
  q.Next();
  EXPECT_TRUE(q.Eof()) << "one order";
  // The others stayed idle.
  for (int i = 1; i <= kN; ++i) {
    if (i == kSaleAddr) continue;
    EXPECT_EQ(trks[static_cast<size_t>(i - 1)]->FPtnLL->FState.load(), csIdle) << i;
  }
  EXPECT_EQ(comm.Unbracketed.load(), 0);
}

}  // namespace
