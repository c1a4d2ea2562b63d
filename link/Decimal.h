// SPDX-License-Identifier: MIT
// Decimal text to a whole number of hundredths (or of another fixed step): the one parser
// of the program's decimal inputs (meter test volumes and tolerance, the money field's
// paste, mx7ctl and mx7sim arguments). Exact: no floating point on the way.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

struct TDecimalRules {
  bool Sign = false;    // a leading '-' or '+'
  bool Comma = false;   // ',' as the decimal separator, as well as '.'
  bool Blanks = false;  // blanks before and after the number
  int64_t Max = std::numeric_limits<int32_t>::max();  // largest magnitude of the result
  bool BarePoint = true;  // "12." and ".5": a separator with digits on one side only
};

// ASCII digits with at most one separator and at least one digit ("12", "12.5", and with
// BarePoint "12." and ".5"); at most ADecimals digits after the separator. The value in units of
// 10^-ADecimals (ADecimals 0..6), or nothing: anything else, more decimals, or a magnitude
// above ARules.Max.
std::optional<int64_t> ParseFixed(std::string_view AText, int ADecimals, const TDecimalRules& ARules);

// The same in hundredths (two decimals).
inline std::optional<int64_t> ParseHundredths(std::string_view AText, const TDecimalRules& ARules = {}) {
  return ParseFixed(AText, 2, ARules);
}
