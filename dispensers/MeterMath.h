// SPDX-License-Identifier: MIT
// Meter test arithmetic: a dispenser's meter against a calibrated test measure.
// Volumes of the controller are hundredths of a litre; the measure is read in millilitres;
// percentages are kept in hundredths of a percent (50 = 0.50 %), flows in hundredths of a
// litre per minute. Everything is integer, rounded half to even.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MeterMath {

// Round(ANum / ADen), exact halves to the even neighbour; ADen > 0.
int64_t DivHalfEven(int64_t ANum, int64_t ADen);

// Error of the meter in hundredths of a percent: (meter - measured) / measured x 100,
// positive when the meter over-reports. Nothing for a measured volume of 0 or less.
std::optional<int32_t> ErrorHundredthsPct(int32_t AMeterHundredths, int64_t AMeasuredMl);

// One look at the order's dispensed volume.
struct TReading {
  int64_t TimeMs = 0;
  int32_t Volume = 0;  // hundredths of a litre
};
// Average flow from the first to the last reading at which the volume had grown since the
// reading before, in hundredths of a litre per minute. Nothing when fewer than two such
// readings lie apart in time.
std::optional<int32_t> FlowHundredthsLpm(const std::vector<TReading>& AReadings);

enum class TVerdict { Pass, Fail };
// Pass when |error| <= tolerance (both hundredths of a percent).
TVerdict Judge(int32_t AErrorHundredthsPct, int32_t AToleranceHundredthsPct);

// One controller step (0.01 l) of a measure of ANominal hundredths, in hundredths of a
// percent, rounded half to even (5.00 l: 20, i.e. 0.20 %).
int32_t StepHundredthsPct(int32_t ANominal);
// The tolerance cannot be told apart from the controller's resolution: it is less than two
// steps of the measure (exact comparison, no rounding). ANominal > 0.
bool ToleranceBelowTwoSteps(int32_t AToleranceHundredthsPct, int32_t ANominal);

// Hundredths as text with two decimals: 80 -> "0.80", -20 -> "-0.20".
std::string Hundredths(int64_t AValue);
// Millilitres as litres with three decimals: 9921 -> "9.921".
std::string Millilitres(int64_t AValue);
// "0.5", "0.50", "1", "-0.2" -> hundredths; at most two decimals; nothing when not a number.
std::optional<int32_t> ParseHundredths(const std::string& AText);

}  // namespace MeterMath
