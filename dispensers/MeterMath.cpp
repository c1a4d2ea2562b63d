// SPDX-License-Identifier: MIT
// Meter test arithmetic.
#include "MeterMath.h"

#include "../link/Decimal.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace MeterMath {

int64_t DivHalfEven(int64_t ANum, int64_t ADen) {
  int64_t q = ANum / ADen;
  const int64_t r = ANum % ADen;
  if (r == 0) return q;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > ADen || (twice == ADen && q % 2 != 0)) q += ANum < 0 ? -1 : 1;
  return q;
}

// Works in millilitres and hundredths of a percent: meter 2005 hundredths of a litre (20050 ml)
// against 20000 ml measured gives 50 × 10000 / 20000 = 25, that is 0.25%. A measured volume of
// zero or less, or a result outside int32, gives no value.
std::optional<int32_t> ErrorHundredthsPct(int32_t AMeterHundredths, int64_t AMeasuredMl) {
  if (AMeasuredMl <= 0) return std::nullopt;
  // meter in ml = hundredths x 10; percent x 100 = ratio x 10000.
  const int64_t diff = static_cast<int64_t>(AMeterHundredths) * 10 - AMeasuredMl;
  // Ties round to even, so 2.5 hundredths becomes 2 and 3.5 becomes 4.
  const int64_t e = DivHalfEven(diff * 10000, AMeasuredMl);
  if (e > std::numeric_limits<int32_t>::max() || e < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  return static_cast<int32_t>(e);
}

std::optional<int32_t> FlowHundredthsLpm(const std::vector<TReading>& AReadings) {
  const TReading* first = nullptr;
  const TReading* last = nullptr;
  // Only readings whose volume rose over the one before count, so the span runs from the first
  // rise to the last, skipping idle stretches at either end.
  for (size_t i = 1; i < AReadings.size(); ++i) {
    if (AReadings[i].Volume <= AReadings[i - 1].Volume) continue;
    if (!first) first = &AReadings[i];
    last = &AReadings[i];
  }
  // Fewer than two rising readings, or no time between them, gives no value.
  if (!first || last->TimeMs <= first->TimeMs) return std::nullopt;
  const int64_t dv = static_cast<int64_t>(last->Volume) - first->Volume;
  // hundredths per ms x 60000 = hundredths of a litre per minute.
  return static_cast<int32_t>(DivHalfEven(dv * 60000, last->TimeMs - first->TimeMs));
}

TVerdict Judge(int32_t AErrorHundredthsPct, int32_t AToleranceHundredthsPct) {
  const int64_t e = AErrorHundredthsPct;
  // Widened to int64 so negating INT32_MIN cannot overflow; an error equal to the tolerance
  // passes.
  return (e < 0 ? -e : e) <= AToleranceHundredthsPct ? TVerdict::Pass : TVerdict::Fail;
}

int32_t StepHundredthsPct(int32_t ANominal) {
  // Nominal 200 gives 10000 / 200 = 50, that is 0.50%; a nominal of zero or less gives 0.
  return ANominal > 0 ? static_cast<int32_t>(DivHalfEven(10000, ANominal)) : 0;
}

bool ToleranceBelowTwoSteps(int32_t AToleranceHundredthsPct, int32_t ANominal) {
  // tolerance / 10000 < 2 / nominal  <=>  tolerance x nominal < 20000
  return static_cast<int64_t>(AToleranceHundredthsPct) * ANominal < 20000;
}

namespace {
std::string Fixed(int64_t AValue, int64_t AScale, int ADigits) {
  // Negating through uint64 keeps INT64_MIN representable; the fraction is zero-padded, so -5 in
  // hundredths prints "-0.05".
  const uint64_t a = AValue < 0 ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%0*llu", AValue < 0 ? "-" : "",
                static_cast<unsigned long long>(a / static_cast<uint64_t>(AScale)), ADigits,
                static_cast<unsigned long long>(a % static_cast<uint64_t>(AScale)));
  return buf;
}
}  // namespace

std::string Hundredths(int64_t AValue) { return Fixed(AValue, 100, 2); }
std::string Millilitres(int64_t AValue) { return Fixed(AValue, 1000, 3); }

std::optional<int32_t> ParseHundredths(const std::string& AText) {
  // Blanks, a sign and a decimal comma are taken; up to 9,999,999.99.
  const std::optional<int64_t> v = ::ParseHundredths(AText, {true, true, true, 999999999});
  if (!v) return std::nullopt;
  // The cap of 999999999 keeps the value within int32.
  return static_cast<int32_t>(*v);
}

}  // namespace MeterMath
