// SPDX-License-Identifier: MIT
// Meter test arithmetic: error, flow, verdict and the resolution warning as tables.
#include "MeterMath.h"

#include <gtest/gtest.h>

using namespace MeterMath;

namespace {

struct TErrorCase {
  int32_t Meter;       // hundredths of a litre
  int64_t Measured;    // millilitres
  std::optional<int32_t> Error;  // hundredths of a percent
  const char* Why;
};

TEST(MeterMath, ErrorTable) {
  const TErrorCase cases[] = {
      {1000, 10000, 0, "exact"},
      {1001, 10000, 10, "one step over on 10 l is exactly 0.10 %"},
      {999, 10000, -10, "one step under: negative"},
      {1000, 9921, 80, "+0.8 % meter: 79/9921 = 0.7963 % rounds up"},
      {1000, 10020, -20, "-0.2 % meter: -20/10020 = -0.1996 % rounds to -0.20"},
      {801, 8000, 12, "12.5 hundredths: half to even goes down"},
      {803, 8000, 38, "37.5 hundredths: half to even goes up"},
      {799, 8000, -12, "-12.5 hundredths: half to even, negative"},
      {797, 8000, -38, "-37.5 hundredths: half to even, negative, away from zero"},
      {500, 4999, 2, "0.0200 %: not a half"},
      {2000, 19999, 1, "20 l, one millilitre short: 0.005 % rounds to 0.01 %"},
      {0, 5000, -10000, "nothing counted: -100 %"},
      {1000, 0, std::nullopt, "zero measured refused"},
      {1000, -5, std::nullopt, "negative measured refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_EQ(ErrorHundredthsPct(c.Meter, c.Measured), c.Error);
  }
}

TEST(MeterMath, FlowFromFirstToLastGrowingReading) {
  // Idle readings before and after the fuelling do not count; the flow is measured between
  // the readings at which the volume had grown.
  const std::vector<TReading> run = {{0, 0},     {500, 0},    {1000, 33}, {1500, 66},
                                     {2000, 100}, {2500, 100}, {3000, 100}};
  EXPECT_EQ(FlowHundredthsLpm(run), std::optional<int32_t>(4020));  // 0.67 l in 1 s
  // Slow flow over a long pause in the middle: the pause is part of the average.
  const std::vector<TReading> pause = {{0, 0}, {1000, 10}, {61000, 10}, {62000, 20}};
  EXPECT_EQ(FlowHundredthsLpm(pause), std::optional<int32_t>(DivHalfEven(10 * 60000, 61000)));
  // A reading that went down (a stale reply) is no growth; the one after it is.
  const std::vector<TReading> dip = {{0, 0}, {600, 50}, {1200, 40}, {1800, 100}};
  EXPECT_EQ(FlowHundredthsLpm(dip), std::optional<int32_t>(DivHalfEven(50 * 60000, 1200)));
  EXPECT_EQ(FlowHundredthsLpm({}), std::nullopt);
  EXPECT_EQ(FlowHundredthsLpm({{0, 0}, {500, 100}}), std::nullopt) << "one growing reading";
  EXPECT_EQ(FlowHundredthsLpm({{0, 0}, {500, 10}, {500, 20}}), std::nullopt) << "no time apart";
}

TEST(MeterMath, VerdictAndResolutionWarning) {
  EXPECT_EQ(Judge(50, 50), TVerdict::Pass);
  EXPECT_EQ(Judge(-50, 50), TVerdict::Pass);
  EXPECT_EQ(Judge(51, 50), TVerdict::Fail);
  EXPECT_EQ(Judge(-51, 50), TVerdict::Fail);
  EXPECT_EQ(Judge(0, 0), TVerdict::Pass);

  struct {
    int32_t Tol, Nominal;
    bool Warn;
    int32_t Step;
  } cases[] = {
      {50, 500, false, 20},   // 0.50 % on 5 l: two steps are 0.40 %
      {40, 500, false, 20},   // exactly two steps
      {39, 500, true, 20},
      {30, 500, true, 20},    // the 0.3 % class on a 5 l can
      {30, 1000, false, 10},
      {19, 1000, true, 10},
      {10, 2000, false, 5},
      {9, 2000, true, 5},
      {50, 300, true, 33},    // a typed 3 l measure: 0.333 % a step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Tol << " on " << c.Nominal);
    EXPECT_EQ(ToleranceBelowTwoSteps(c.Tol, c.Nominal), c.Warn);
    EXPECT_EQ(StepHundredthsPct(c.Nominal), c.Step);
  }
}

TEST(MeterMath, TextsAndParsing) {
  EXPECT_EQ(Hundredths(80), "0.80");
  EXPECT_EQ(Hundredths(-20), "-0.20");
  EXPECT_EQ(Hundredths(-5), "-0.05");
  EXPECT_EQ(Millilitres(9921), "9.921");
  EXPECT_EQ(Millilitres(20040), "20.040");
  EXPECT_EQ(ParseHundredths("0.5"), std::optional<int32_t>(50));
  EXPECT_EQ(ParseHundredths("0,50"), std::optional<int32_t>(50));
  EXPECT_EQ(ParseHundredths(" 1 "), std::optional<int32_t>(100));
  EXPECT_EQ(ParseHundredths("-0.2"), std::optional<int32_t>(-20));
  EXPECT_EQ(ParseHundredths("0.505"), std::nullopt);
  EXPECT_EQ(ParseHundredths("abc"), std::nullopt);
  EXPECT_EQ(ParseHundredths(""), std::nullopt);
  EXPECT_EQ(ParseHundredths("."), std::nullopt);
}

}  // namespace
