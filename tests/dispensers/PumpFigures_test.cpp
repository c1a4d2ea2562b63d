// SPDX-License-Identifier: MIT
// A pump's figures from the poller's reads: flow, time to start, link drops.
#include "PumpFigures.h"

#include <gtest/gtest.h>

#include "../../link/PtnLL.h"

namespace {

// A fuelling read every 500 ms: 10 s at 20 l/min, then 10 s at 40 l/min (Start at 0, the
// first volume 3 s later). Average 30 l/min over the whole, peak 40 l/min.
TEST(PumpFigures, FlowAverageAndPeakAndTimeToStart) {
  TPumpFigures f;
  f.StartSent(0);
  int64_t t = 0;
  int32_t vol = 0;
  f.Seen(t, csStarted, 0);
  for (; t < 3000; t += 500) f.Seen(t, csStarted, 0);
  for (int i = 0; i < 20; ++i, t += 500) {
    vol += 17;  // 20 l/min = 16.67 hundredths per 500 ms: 17 is near enough for the test
    f.Seen(t, csFuelling, vol);
  }
  const int32_t slow = vol;
  for (int i = 0; i < 20; ++i, t += 500) {
    vol += 33;
    f.Seen(t, csFuelling, vol);
  }
  f.Seen(t, csFinished, vol);
  const TFuellingFigures r = f.TakeFuelling();
  ASSERT_TRUE(r.StartMs && r.FlowAvg && r.FlowPeak);
  EXPECT_EQ(*r.StartMs, 3000);
  // From the first rise (3.0 s, 0.17 l) to the last (22.5 s): (vol - 17) x 60000 / 19500 ms.
  EXPECT_EQ(*r.FlowAvg, static_cast<int32_t>(((vol - 17) * 60000 + 9750) / 19500));
  EXPECT_EQ(*r.FlowPeak, 33 * 4 * 60 / 2) << "0.33 l per 500 ms: 39.60 l/min";
  EXPECT_GT(slow, 0);
  // The next fuelling starts afresh.
  const TFuellingFigures none = f.TakeFuelling();
  EXPECT_FALSE(none.StartMs || none.FlowAvg || none.FlowPeak);
}

TEST(PumpFigures, ReadsWithoutAStartOrWithoutRisesGiveNoFlow) {
  TPumpFigures f;
  f.Seen(0, csFuelling, 100);  // no Start sent: another station's sale
  EXPECT_FALSE(f.TakeFuelling().StartMs);
  f.StartSent(1000);
  f.Seen(1500, csFuelling, 10);  // one rise only: a start time, no flow
  const TFuellingFigures r = f.TakeFuelling();
  EXPECT_EQ(r.StartMs, 500);
  EXPECT_FALSE(r.FlowAvg);
}

TEST(PumpFigures, LinkDropsAndTimeWithoutLink) {
  TPumpFigures f;
  // No link from the start is not a drop (the pump was never reached).
  f.Seen(0, csNoLink, 0);
  f.Seen(500, csIdle, 0);
  EXPECT_EQ(f.TakeLink(600, true).Drops, 0);
  f.Seen(1000, csNoLink, 0);
  f.Seen(1500, csNoLink, 0);
  // Still without link: not counted until it is back, unless asked to.
  TLinkFigures l = f.TakeLink(2000, false);
  EXPECT_EQ(l.Drops, 1);
  EXPECT_EQ(l.NoLinkMs, 0);
  f.Seen(4000, csIdle, 0);
  l = f.TakeLink(4000, false);
  EXPECT_EQ(l.Drops, 0);
  EXPECT_EQ(l.NoLinkMs, 3000);
  f.Seen(5000, csNoLink, 0);
  l = f.TakeLink(6000, true);
  EXPECT_EQ(l.Drops, 1);
  EXPECT_EQ(l.NoLinkMs, 1000);
  f.Seen(6500, csIdle, 0);
  EXPECT_EQ(f.TakeLink(7000, true).NoLinkMs, 500) << "the rest of the stretch";
}

TEST(PumpFigures, MedianOfOddAndEvenCounts) {
  EXPECT_FALSE(Median({}));
  EXPECT_EQ(Median({4000, 1000, 2000}), 2000);
  EXPECT_EQ(Median({4000, 1000, 2000, 3000}), 2500);
  EXPECT_EQ(Median({1001, 1000}), 1000) << "1000.5, half to even";
}

}  // namespace
