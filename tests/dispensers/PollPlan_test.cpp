// SPDX-License-Identifier: MIT
// The reads of a poll step and the turns of dispensers without link, in both modes.
#include "PollPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "PtnLL.h"

namespace {

// One good status of a step and what the step reads after it.
struct TStep {
  int32_t State;
  bool OrderHeld;
  int64_t AtMs;
  bool Current, Price;  // expected
};

struct TPlanCase {
  const char* Name;
  std::vector<TStep> Steps;
};

void PrintTo(const TPlanCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FastPlan : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(FastPlan, ReadsOnlyWhatCanHaveChanged) {
  TPollPlan plan;
  plan.SetFast(true);
  int n = 0;
  for (const TStep& s : GetParam().Steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    EXPECT_EQ(plan.WantCurrent(s.State, s.OrderHeld), s.Current);
    const bool price = plan.WantPrice(true, s.AtMs);
    EXPECT_EQ(price, s.Price);
    if (price) plan.PriceRead(true, s.AtMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FastPlan,
    ::testing::Values(
        // Start-up reads everything once; an idle dispenser without order then costs its
        // status alone, with the price again after 10 s.
        TPlanCase{"idle",
                  {{csIdle, false, 0, true, true},
                   {csIdle, false, 500, false, false},
                   {csIdle, false, 9999, false, false},
                   {csIdle, false, 10000, false, true},
                   {csIdle, false, 10500, false, false}}},
        // Busy states read the current values at every step.
        TPlanCase{"a_sale",
                  {{csIdle, false, 0, true, true},
                   {csPreset, true, 100, true, false},
                   {csStarted, true, 200, true, false},
                   {csFuelling, true, 300, true, false},
                   {csFuelling, true, 400, true, false},
                   {csFinished, true, 500, true, false},
                   // Back to idle by itself with the order still held: its values go on
                   // being read until the order is closed.
                   {csIdle, true, 600, true, false},
                   {csIdle, true, 700, true, false},
                   {csIdle, false, 800, false, false}}},
        // A change of state reads the values once, whatever the state.
        TPlanCase{"state_changes",
                  {{csIdle, false, 0, true, true},
                   {200, false, 100, true, false},
                   {200, false, 200, false, false},
                   {csIdle, false, 300, true, false},
                   {csIdle, false, 400, false, false}}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(FastPlanPrice, AfterAWriteAndAfterAFailedRead) {
  TPollPlan plan;
  plan.SetFast(true);
  plan.WantCurrent(csIdle, false);
  ASSERT_TRUE(plan.WantPrice(true, 0));
  plan.PriceRead(false, 0);  // the read failed: asked again at the next step
  plan.WantCurrent(csIdle, false);
  ASSERT_TRUE(plan.WantPrice(true, 100));
  plan.PriceRead(true, 100);
  plan.WantCurrent(csIdle, false);
  EXPECT_FALSE(plan.WantPrice(true, 200));
  plan.PriceWritten();
  plan.WantCurrent(csIdle, false);
  EXPECT_FALSE(plan.WantPrice(false, 300)) << "nothing after a failed command";
  EXPECT_TRUE(plan.WantPrice(true, 300));
  plan.PriceRead(true, 300);
  EXPECT_FALSE(plan.WantPrice(true, 400));
}

// Sixteen dispensers whose first prices were read in the same cycle read them again spread
// over the period, never all in one cycle; each still at least once a period.
TEST(FastPlanPrice, PriceReadsOfALineAreSpreadOverThePeriod) {
  constexpr int64_t kCycle = 500;
  std::vector<TPollPlan> plans(16);
  std::vector<int64_t> last(16, 0);
  std::map<int64_t, int> perCycle;
  for (int64_t now = 0; now < 6 * TPollPlan::kPriceEveryMs; now += kCycle) {
    for (int a = 1; a <= 16; ++a) {
      TPollPlan& p = plans[static_cast<size_t>(a - 1)];
      if (now == 0) {
        p.SetFast(true);
        p.SetPhase(a);
      }
      p.WantCurrent(csIdle, false);
      if (!p.WantPrice(true, now + a)) continue;
      if (now > 0) EXPECT_LE(now - last[static_cast<size_t>(a - 1)], TPollPlan::kPriceEveryMs + kCycle);
      last[static_cast<size_t>(a - 1)] = now;
      p.PriceRead(true, now + a);
      if (now > 0) ++perCycle[now];
    }
  }
  int most = 0;
  for (const auto& [at, n] : perCycle) most = std::max(most, n);
  EXPECT_LE(most, 2) << "the reads bunch up in one cycle";
  EXPECT_GE(perCycle.size(), 40u);
}

TEST(FastPlanStatus, AFailedStatusMakesTheNextGoodOneAChange) {
  TPollPlan plan;
  plan.SetFast(true);
  plan.WantCurrent(csIdle, false);
  EXPECT_FALSE(plan.WantCurrent(csIdle, false));
  plan.StatusFailed();
  EXPECT_TRUE(plan.WantCurrent(csIdle, false));
}

// The specified step: current values and price after every good status, whatever happened.
TEST(StandardPlan, ReadsEverythingAtEveryStep) {
  TPollPlan plan;
  for (int32_t st : std::vector<int32_t>{csIdle, csIdle, csFuelling, csIdle, 200, csNoLink}) {
    for (bool order : {false, true}) {
      EXPECT_TRUE(plan.WantCurrent(st, order));
      EXPECT_TRUE(plan.WantPrice(true, 0));
      EXPECT_TRUE(plan.WantPrice(false, 0)) << "also after a failed current read";
      plan.PriceRead(true, 0);
    }
  }
}

// Runs ACycles cycles over ACount dispensers; returns the indices polled, cycle by cycle.
std::vector<std::vector<int>> Cycles(TProbeTurns& ATurns, int ACount, int ACycles,
                                     const std::function<bool(int, int)>& ADead) {
  std::vector<std::vector<int>> out;
  for (int c = 0; c < ACycles; ++c) {
    out.emplace_back();
    for (int i = 0; i < ACount; ++i)
      if (ATurns.ShouldPoll(i, ACount, [&](int AIdx) { return ADead(c, AIdx); })) out.back().push_back(i);
  }
  return out;
}

TEST(ProbeTurns, DeadDispensersTakeTurnsOnePerCycle) {
  TProbeTurns turns;
  const std::set<int> dead = {1, 3, 4};
  const auto cycles = Cycles(turns, 6, 6, [&](int, int i) { return dead.count(i) > 0; });
  const std::vector<int> probed = {1, 3, 4, 1, 3, 4};
  for (size_t c = 0; c < cycles.size(); ++c) {
    std::vector<int> expected = {0, 2, 5};
    expected.push_back(probed[c]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cycles[c], expected) << "cycle " << c;
  }
}

TEST(ProbeTurns, AllDeadStillOneExchangePerCycle) {
  TProbeTurns turns;
  const auto cycles = Cycles(turns, 4, 8, [](int, int) { return true; });
  for (size_t c = 0; c < cycles.size(); ++c)
    EXPECT_EQ(cycles[c], std::vector<int>{static_cast<int>(c % 4)}) << "cycle " << c;
}

TEST(ProbeTurns, NoneDeadPollsAllAndARevivedOneIsPolledAtOnce) {
  TProbeTurns turns;
  // Dispenser 2 is dead in cycles 0-2 (dispenser 4 too, taking the other turns) and comes
  // back in the middle of cycle 3: from then on it is polled like the others.
  const auto cycles = Cycles(turns, 5, 5, [](int c, int i) {
    if (i == 4) return c < 3;
    return i == 2 && c < 3;
  });
  EXPECT_EQ(cycles[0], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cycles[1], (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(cycles[2], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cycles[3], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(cycles[4], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Cycles(turns, 0, 1, [](int, int) { return false; })[0].size(), 0u);
}

// Fast mode: a current-values read that failed is asked again at the next step, and a pump that
// comes back from no link gets its price read at once, not when the 10 s are up.
TEST(FastPlanRetry, FailedReadsComeAgainAndThePriceAfterNoLink) {
  TPollPlan plan;
  plan.SetFast(true);
  ASSERT_TRUE(plan.WantCurrent(csIdle, false));
  ASSERT_TRUE(plan.WantPrice(true, 0));
  plan.PriceRead(true, 0);
  EXPECT_FALSE(plan.WantCurrent(csIdle, false));
  plan.CurrentRead(true);
  EXPECT_FALSE(plan.WantCurrent(csIdle, false));
  plan.CurrentRead(false);
  EXPECT_EQ(plan.Retries(), 1u);
  EXPECT_TRUE(plan.WantCurrent(csIdle, false)) << "the failed read comes again";
  plan.CurrentRead(true);
  EXPECT_FALSE(plan.WantCurrent(csIdle, false));
  // A failed price read, too.
  ASSERT_FALSE(plan.WantPrice(true, 1000));
  plan.StatusFailed();  // the controller goes away at 2 s and is back at 3 s
  EXPECT_TRUE(plan.WantCurrent(csIdle, false));
  EXPECT_TRUE(plan.WantPrice(true, 3000)) << "no price read for 10 s after the return";
  plan.PriceRead(false, 3000);
  EXPECT_EQ(plan.Retries(), 2u);
  EXPECT_TRUE(plan.WantPrice(true, 3500));
  plan.PriceRead(true, 3500);
  EXPECT_FALSE(plan.WantPrice(true, 4000));
}
}  // namespace
