// SPDX-License-Identifier: MIT
// A meter-test certificate's tests, figures and number.
#include "MeterSession.h"

#include <algorithm>

#include "../storage/Data1.h"
#include "MeterMath.h"

namespace MeterSession {

using MeterTests::TRow;

bool Listed(const TRow& ATest) { return !ATest.Unfinished(); }

bool Counted(const TRow& ATest) {
  // An aborted test never counts, even with an error stored: only passed or failed results that
  // carry both a measured volume and an error, and are not void, enter the figures.
  return !ATest.Void() && ATest.Error.has_value() && ATest.Measured.has_value() &&
         (ATest.Result == MeterTests::ResultPass || ATest.Result == MeterTests::ResultFail);
}

std::optional<int32_t> CorrectionFactor(int32_t AError) {
  // 1 / (1 + e / 10000) = 10000 / (10000 + e), in ten-thousandths.
  const int64_t den = 10000LL + AError;
  // The denominator is zero or negative for an error of -10000 (-100 %) or below, so no factor
  // exists.
  if (den <= 0) return std::nullopt;
  // For example, an error of 50 (0.50 %) gives 100000000 / 10050 = 9950.25, which rounds to 9950
  // (0.9950).
  return static_cast<int32_t>(MeterMath::DivHalfEven(100000000LL, den));
}

TFigures Figures(const std::vector<TRow>& ATests) {
  TFigures f;
  int64_t sum = 0;
  bool pass = true;
  std::optional<int32_t> tolListed, tolCounted;
  for (const TRow& r : ATests) {
    if (!Listed(r)) continue;
    ++f.Listed;
    // Each listed row overwrites this, so the tolerance kept is the last one in ATests' order; a
    // counted row's tolerance wins over a merely listed one.
    tolListed = r.Tolerance;
    if (!Counted(r)) continue;
    tolCounted = r.Tolerance;
    ++f.Counted;
    sum += *r.Error;
    if (MeterMath::Judge(*r.Error, r.Tolerance) != MeterMath::TVerdict::Pass) pass = false;
  }
  f.Tolerance = tolCounted.value_or(tolListed.value_or(0));
  // With no counted test, Mean, Factor and Pass stay empty, so there is no verdict, but Listed and
  // Tolerance are still filled.
  if (f.Counted == 0) return f;
  // Errors 30 and 45 sum to 75; 75 / 2 = 37.5 rounds to the even 38.
  f.Mean = static_cast<int32_t>(MeterMath::DivHalfEven(sum, f.Counted));
  f.Factor = CorrectionFactor(*f.Mean);
  // The verdict follows each test against its own tolerance, not the mean.
  f.Pass = pass;
  return f;
}

bool SameMeasure(const TRow& A, const TRow& B) {
  return A.Nominal == B.Nominal && A.MeasureID == B.MeasureID;
}

namespace {
// A day is the first ten characters of the stamp, compared as text.
std::string Day(const TRow& ATest) { return ATest.StartDate.substr(0, 10); }
}  // namespace

std::vector<TRow> LastSession(const std::vector<TRow>& APumpTests) {
  // The anchor is the last counted row in vector order, and the oldest-first order makes it the
  // latest.
  const TRow* anchor = nullptr;
  for (const TRow& r : APumpTests)
    if (Counted(r)) anchor = &r;
  if (!anchor)
    for (const TRow& r : APumpTests)
      if (Listed(r)) anchor = &r;
  if (!anchor) return {};
  std::vector<TRow> out;
  // The anchor's own day, measure and bus address select the session; input order is kept.
  for (const TRow& r : APumpTests)
    if (Listed(r) && Day(r) == Day(*anchor) && SameMeasure(r, *anchor) &&
        r.Adress == anchor->Adress)
      out.push_back(r);
  return out;
}

std::vector<TRow> Pick(const std::vector<TRow>& APumpTests, const std::vector<int64_t>& AKeys) {
  if (AKeys.empty()) return LastSession(APumpTests);
  std::vector<TRow> out;
  for (const TRow& r : APumpTests)
    if (Listed(r) && std::find(AKeys.begin(), AKeys.end(), r.Key) != AKeys.end())
      out.push_back(r);
  return out;
}

namespace {

std::vector<int64_t> Keys(const std::vector<TRow>& ATests, bool ACountedOnly) {
  std::vector<int64_t> keys;
  for (const TRow& r : ATests)
    if (!ACountedOnly || Counted(r)) keys.push_back(r.Key);
  // Sorted, so the same set of tests gives the same list whatever order it was picked in, which
  // lets FindCertificate match an earlier issue.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Oldest first, as a pump's history lists them.
void SortTests(std::vector<TRow>& ATests) {
  std::stable_sort(ATests.begin(), ATests.end(), [](const TRow& A, const TRow& B) {
    // Stamps compare as text; equal stamps fall back to the key.
    return A.StartDate != B.StartDate ? A.StartDate < B.StartDate : A.Key < B.Key;
  });
}

}  // namespace

std::optional<TCertificate> Issue(TConnection& AWork, int32_t ATRKNo,
                                  const std::vector<int64_t>& AKeys, const std::string& AStamp) {
  MeterTests::EnsureTable(AWork);
  // What is read, picked and numbered is one view of the tests: a test voided or recorded
  // meanwhile cannot slip between the pick and the number.
  TTransaction tr(AWork);
  TCertificate c;
  c.Tests = Pick(MeterTests::ReadPump(AWork, ATRKNo), AKeys);
  if (c.Tests.empty()) return std::nullopt;
  c.Figures = Figures(c.Tests);
  const std::vector<int64_t> tests = Keys(c.Tests, false);
  const std::vector<int64_t> counted = Keys(c.Tests, true);
  // The same tests with the same counted ones reuse the stored number. A test voided since then
  // changes the counted list and gets a new number.
  if (std::optional<MeterTests::TCertificateRow> found =
          MeterTests::FindCertificate(AWork, ATRKNo, tests, counted)) {
    c.Stored = *found;
  } else {
    MeterTests::TCertificateRow row;
    row.TRKNo = ATRKNo;
    row.IssuedAt = AStamp;
    row.Tests = tests;
    row.Counted = counted;
    c.Stored = MeterTests::InsertCertificate(AWork, row);
  }
  tr.Commit();
  return c;
}

std::optional<TCertificate> Read(TConnection& AWork, int64_t ANumber) {
  std::optional<MeterTests::TCertificateRow> stored = MeterTests::ReadCertificate(AWork, ANumber);
  if (!stored) return std::nullopt;
  TCertificate c;
  c.Stored = *stored;
  for (const int64_t key : stored->Tests)
    if (std::optional<TRow> r = MeterTests::ReadOne(AWork, key)) c.Tests.push_back(*r);
  // Stored keys are in key order, not date order, so the oldest-first listing is restored here.
  SortTests(c.Tests);
  c.Figures = Figures(c.Tests);
  return c;
}

}  // namespace MeterSession
