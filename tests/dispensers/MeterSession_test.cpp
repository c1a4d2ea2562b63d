// SPDX-License-Identifier: MIT
// A meter-test certificate without a window: which tests it lists and counts, its figures,
// its default session and its number.
#include "MeterSession.h"

#include <gtest/gtest.h>

#include <random>

#include "Data1.h"
#include "TempDir.h"

namespace {

using MeterTests::TRow;

// A finished test of pump 1 at 10.00 l (address 1, measure "M-1") on 2026-12-14.
TRow Row(int64_t AKey, const char* AResult, std::optional<int32_t> AError,
          const char* AStart = "2026-12-14 10:00:00") {
  TRow r;
  r.Key = AKey;
  r.OrderKey = AKey;
  r.DutyID = 1;
  r.TRKNo = 1;
  r.StartDate = AStart;
  r.Nominal = 1000;
  r.Tolerance = 50;
  r.Result = AResult;
  r.Adress = 1;
  r.MeasureID = "M-1";
  r.Error = AError;
  if (AError) {
    r.Meter = 1000;
    r.Measured = 10000 - *AError / 10;  // not used by the figures
  }
  return r;
}
TRow Void(TRow ARow, const char* AReason) {
  ARow.VoidReason = AReason;
  return ARow;
}

// The figures count only recorded, non-void tests; the others are listed (void, aborted)
// or not at all (running, delivered).
TEST(MeterSession, FiguresCountOnlyRecordedNonVoidTests) {
  struct {
    const char* Name;
    std::vector<TRow> Tests;
    int32_t Listed, Counted;
    std::optional<int32_t> Mean, Factor;
    std::optional<bool> Pass;
  } cases[] = {
      // A typo (2 ml for 10 l: +49,900 %) voided: out of the figures, still listed.
      {"void typo",
       {Row(1, "pass", -20), Void(Row(2, "fail", 4990000), "typo: litres"), Row(3, "pass", -20)},
       3, 2, -20, 10020, true},
      // The same typo not voided fails the meter (nothing hides a recorded test).
      {"typo kept", {Row(1, "pass", -20), Row(2, "fail", 4990000)}, 2, 2, 2494990, 40, false},
      // Aborted and unfinished tests: no error to count; unfinished ones not even listed.
      {"aborted and unfinished",
       {Row(1, "aborted", std::nullopt), Row(2, "pass", 45), Row(3, "running", std::nullopt),
        Row(4, "delivered", std::nullopt), Row(5, "pass", 15)},
       3, 2, 30, 9970, true},
      // Nothing recorded: no mean, no factor, no verdict (never "failed").
      {"none recorded", {Row(1, "aborted", std::nullopt), Void(Row(2, "pass", 10), "x")},
       2, 0, std::nullopt, std::nullopt, std::nullopt},
      // Each test is judged by its own tolerance; the mean rounds half to even.
      {"own tolerance", {Row(1, "pass", 45), Row(2, "fail", 60)}, 2, 2, 52, 9948, false},
      {"half to even", {Row(1, "pass", 1), Row(2, "pass", 2)}, 2, 2, 2, 9998, true},
      // An error of -100 % has no factor.
      {"-100 %", {Row(1, "fail", -10000)}, 1, 1, -10000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const MeterSession::TFigures f = MeterSession::Figures(c.Tests);
    EXPECT_EQ(f.Listed, c.Listed);
    EXPECT_EQ(f.Counted, c.Counted);
    EXPECT_EQ(f.Mean, c.Mean);
    EXPECT_EQ(f.Factor, c.Factor);
    EXPECT_EQ(f.Pass, c.Pass);
  }
  // The tolerance shown is the latest counted test's.
  TRow wide = Row(2, "pass", 60);
  wide.Tolerance = 100;
  EXPECT_EQ(MeterSession::Figures({Row(1, "pass", 10), wide, Row(3, "aborted", std::nullopt)}).Tolerance,
            100);
}

// The default pick: the day of the latest counted test, its measure and its bus address.
TEST(MeterSession, LastSessionIsOneDayOneMeasureOneAddress) {
  TRow older = Row(1, "fail", 100, "2026-12-01 09:00:00");  // before the meter was changed
  TRow small = Row(2, "pass", 20, "2026-12-14 09:00:00");
  small.Nominal = 500;
  TRow otherId = Row(3, "pass", 20, "2026-12-14 09:10:00");
  otherId.MeasureID = "M-2";
  TRow otherAdr = Row(4, "pass", 20, "2026-12-14 09:20:00");
  otherAdr.Adress = 9;
  TRow a = Row(5, "pass", 45, "2026-12-14 10:00:00");
  TRow aborted = Row(6, "aborted", std::nullopt, "2026-12-14 10:10:00");
  TRow typo = Void(Row(7, "fail", 4990000, "2026-12-14 10:20:00"), "typo");
  TRow b = Row(8, "pass", 15, "2026-12-14 10:30:00");
  TRow running = Row(9, "running", std::nullopt, "2026-12-14 10:40:00");
  TRow spilled = Row(10, "aborted", std::nullopt, "2026-12-14 10:50:00");
  spilled.Nominal = 2000;  // the latest listed test, but nothing counted at 20 l
  const std::vector<TRow> all = {older, small, otherId, otherAdr, a, aborted, typo, b, running, spilled};
  std::vector<int64_t> keys;
  for (const TRow& r : MeterSession::LastSession(all)) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<int64_t>{5, 6, 7, 8}));
  // Without a counted test the latest listed one is the anchor.
  keys.clear();
  for (const TRow& r : MeterSession::LastSession({aborted, running, spilled})) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<int64_t>{10}));
  // A pick keeps the listed tests picked, oldest first; a running one is never picked.
  keys.clear();
  for (const TRow& r : MeterSession::Pick(all, {9, 8, 1})) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<int64_t>{1, 8}));
  EXPECT_TRUE(MeterSession::LastSession({running}).empty());
}

class MeterSessionDb : public ::testing::Test {
 protected:
  void SetUp() override {
    Work.Open(Dir.File("Work.db"));
    Work.ExecScript(DMText::ZPCreateWorkOrders);
    MeterTests::EnsureTable(Work);
  }
  int64_t Add(TRow ARow) {
    ARow.Key = 0;
    return MeterTests::Insert(Work, ARow);
  }
  TTempDir Dir;
  TConnection Work;
};

// A number is given once: the same pick printed again keeps it; another pick, or the same
// tests after one was voided, gets the next; a stored certificate reads back with its tests.
TEST_F(MeterSessionDb, NumbersAreKeptByReprintsAndChangeWithWhatIsCounted) {
  const int64_t t1 = Add(Row(0, "pass", -20, "2026-12-14 10:00:00"));
  const int64_t t2 = Add(Row(0, "fail", 4990000, "2026-12-14 10:10:00"));
  const int64_t t3 = Add(Row(0, "pass", -20, "2026-12-14 10:20:00"));
  Add(Row(0, "running", std::nullopt, "2026-12-14 10:30:00"));
  ASSERT_TRUE(MeterTests::MarkVoid(Work, t2, "typo"));

  const auto first = MeterSession::Issue(Work, 1, {}, "2026-12-14 11:00:00");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Stored.Number, 1);
  EXPECT_EQ(first->Stored.Tests, (std::vector<int64_t>{t1, t2, t3}));
  EXPECT_EQ(first->Stored.Counted, (std::vector<int64_t>{t1, t3}));
  EXPECT_EQ(first->Figures.Mean, -20);
  EXPECT_EQ(first->Figures.Pass, std::optional<bool>(true));

  const auto again = MeterSession::Issue(Work, 1, {t3, t1, t2}, "2026-12-15 08:00:00");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Stored.Number, 1) << "a reprint keeps its number";
  EXPECT_EQ(again->Stored.IssuedAt, "2026-12-14 11:00:00");

  const auto two = MeterSession::Issue(Work, 1, {t1, t3}, "2026-12-15 08:01:00");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Stored.Number, 2);

  ASSERT_TRUE(MeterTests::MarkVoid(Work, t3, "spilled"));
  const auto after = MeterSession::Issue(Work, 1, {t1, t3}, "2026-12-15 08:02:00");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Stored.Number, 3) << "what it counts changed";
  EXPECT_EQ(after->Stored.Counted, (std::vector<int64_t>{t1}));

  EXPECT_FALSE(MeterSession::Issue(Work, 2, {}, "2026-12-15 08:03:00")) << "pump 2 has none";
  EXPECT_EQ(MeterTests::ReadCertificates(Work).size(), 3u);

  const auto read = MeterSession::Read(Work, 1);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->Tests.size(), 3u);
  EXPECT_EQ(read->Tests[1].Key, t2);
  EXPECT_FALSE(MeterSession::Read(Work, 4));
}

// Seeded random sessions: every stored certificate's figures equal those of its non-void,
// recorded tests, computed here on their own; a running test is never on one.
TEST_F(MeterSessionDb, EveryCertificateEqualsItsNonVoidTests) {
  std::mt19937 rng(33);
  const char* results[] = {"pass", "fail", "aborted", "running", "delivered"};
  for (int i = 0; i < 60; ++i) {
    const char* res = results[rng() % 5];
    const bool recorded = std::string(res) == "pass" || std::string(res) == "fail";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:00", 10 + static_cast<int>(rng() % 3),
                  8 + i / 10, i % 60);
    TRow r = Row(0, res, recorded ? std::optional<int32_t>(static_cast<int32_t>(rng() % 200) - 100)
                                   : std::nullopt,
                  stamp);
    r.TRKNo = 1 + static_cast<int32_t>(rng() % 2);
    r.Nominal = rng() % 2 ? 1000 : 2000;
    const int64_t key = Add(r);
    if (!MeterTests::ReadOne(Work, key)->Unfinished() && rng() % 4 == 0)
      MeterTests::MarkVoid(Work, key, "random");
    if (rng() % 5 == 0) {
      std::vector<int64_t> pick;
      for (int k = 0; k < 3; ++k) pick.push_back(1 + static_cast<int64_t>(rng() % key));
      MeterSession::Issue(Work, r.TRKNo, rng() % 2 ? pick : std::vector<int64_t>{}, stamp);
    }
  }
  const auto stored = MeterTests::ReadCertificates(Work);
  ASSERT_GT(stored.size(), 3u);
  int checked = 0;  // certificates whose tests were not voided after they were issued
  for (const MeterTests::TCertificateRow& s : stored) {
    SCOPED_TRACE(s.Number);
    const auto c = MeterSession::Read(Work, s.Number);
    ASSERT_TRUE(c);
    int64_t sum = 0, n = 0;
    std::vector<int64_t> counted;
    for (const TRow& r : c->Tests) {
      EXPECT_FALSE(r.Unfinished());
      EXPECT_EQ(r.TRKNo, s.TRKNo);
      if (r.Void() || !r.Error) continue;
      sum += *r.Error;
      ++n;
      counted.push_back(r.Key);
    }
    // Voids made after the number was given are the only way its counts can differ.
    if (counted != s.Counted) continue;
    ++checked;
    EXPECT_EQ(c->Figures.Counted, n);
    if (n == 0) {
      EXPECT_FALSE(c->Figures.Mean);
      EXPECT_FALSE(c->Figures.Pass);
      continue;
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    ASSERT_TRUE(c->Figures.Mean);
    EXPECT_LE(std::abs(*c->Figures.Mean - mean), 0.5);
  }
  EXPECT_GT(checked, 3);
}

}  // namespace
