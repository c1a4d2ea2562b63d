// SPDX-License-Identifier: MIT
#include "Decimal.h"

namespace {
bool IsDigit(char AC) { return AC >= '0' && AC <= '9'; }
bool IsBlank(char AC) { return AC == ' ' || AC == '\t'; }
}  // namespace

std::optional<int64_t> ParseFixed(std::string_view AText, int ADecimals, const TDecimalRules& ARules) {
  // The limit of six keeps scale at or below 10^6.
  if (ADecimals < 0 || ADecimals > 6) return std::nullopt;
  size_t i = 0, end = AText.size();
  if (ARules.Blanks) {
    while (i < end && IsBlank(AText[i])) ++i;
    while (end > i && IsBlank(AText[end - 1])) --end;
  }
  bool neg = false;
  if (ARules.Sign && i < end && (AText[i] == '-' || AText[i] == '+')) neg = AText[i++] == '-';
  int64_t scale = 1;
  for (int k = 0; k < ADecimals; ++k) scale *= 10;
  // Far above any Max: the sum below cannot overflow before it is refused.
  constexpr int64_t kLimit = int64_t{1} << 56;
  int64_t whole = 0;
  size_t digits = 0;
  while (i < end && IsDigit(AText[i])) {
    whole = whole * 10 + (AText[i++] - '0');
    ++digits;
    // Checking after each digit keeps whole * scale at or below 2^56, so the sum with frac further
    // down cannot overflow.
    if (whole > kLimit / scale) return std::nullopt;
  }
  int64_t frac = 0;
  int fd = 0;
  bool point = false;
  if (i < end && (AText[i] == '.' || (ARules.Comma && AText[i] == ','))) {
    point = true;
    ++i;
    while (i < end && IsDigit(AText[i])) {
      // An extra decimal refuses the text instead of rounding: "1.234" with two decimals gives
      // nothing.
      if (++fd > ADecimals) return std::nullopt;
      frac = frac * 10 + (AText[i++] - '0');
    }
  }
  // This refuses trailing characters and texts with no digit at all, such as "", "." or "-".
  if (i != end || digits + static_cast<size_t>(fd) == 0) return std::nullopt;
  if (point && !ARules.BarePoint && (digits == 0 || fd == 0)) return std::nullopt;
  // For example, "12.5" with two decimals gives whole 12, frac 5 scaled to 50, and v = 1250.
  for (int k = fd; k < ADecimals; ++k) frac *= 10;
  const int64_t v = whole * scale + frac;
  // The magnitude is compared before the sign is applied, so -Max is accepted as well.
  if (v > ARules.Max) return std::nullopt;
  return neg ? -v : v;
}
