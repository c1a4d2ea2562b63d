// SPDX-License-Identifier: MIT
// The one decimal parser: a table of texts and the rules they meet.
#include <gtest/gtest.h>

#include "Decimal.h"

namespace {

// One row: the text, the rules it is read under, and the expected hundredths or nullopt for
// rejection.
struct TCase {
  const char* Text;
  TDecimalRules Rules;
  std::optional<int64_t> Hundredths;
};

// The cases show the flags: kSigned admits a sign, kLoose also admits surrounding blanks and a
// comma point; kSmall's cap of 999999 hundredths passes 9999.99 and rejects 10000; kStrict's last
// false demands digits on both sides of the point.
const TDecimalRules kPlain{};
const TDecimalRules kSigned{true, false, false};
const TDecimalRules kLoose{true, true, true};
const TDecimalRules kSmall{false, false, false, 999999};
const TDecimalRules kStrict{false, false, false, 999999, false};

TEST(Decimal, TextToHundredths) {
  // At most two decimals, no rounding: "45.505" is rejected; with plain rules the largest value is
  // 2147483647 hundredths, so 21474836.48 fails.
  const TCase cases[] = {
      {"45.50", kPlain, 4550},       {"45.5", kPlain, 4550},      {"45", kPlain, 4500},
      {"0", kPlain, 0},              {"45.", kPlain, 4500},       {".5", kPlain, 50},
      {"007.05", kPlain, 705},       {"45.505", kPlain, {}},      {"", kPlain, {}},
      {".", kPlain, {}},             {"-5", kPlain, {}},          {"+5", kPlain, {}},
      {"5,5", kPlain, {}},           {" 5", kPlain, {}},          {"5 ", kPlain, {}},
      {"1.2.3", kPlain, {}},         {"1e3", kPlain, {}},         {"0x10", kPlain, {}},
      {"١٢", kPlain, {}},            {"5-", kPlain, {}},          {"--5", kSigned, {}},
      {"-5.25", kSigned, -525},      {"+5.25", kSigned, 525},     {"-", kSigned, {}},
      {" -10,02 ", kLoose, -1002},   {"\t3.5\t", kLoose, 350},    {"1 000", kLoose, {}},
      {"21474836.47", kPlain, 2147483647}, {"21474836.48", kPlain, {}},
      {"9999.99", kSmall, 999999},   {"10000", kSmall, {}},
      {"12.", kStrict, {}},          {".5", kStrict, {}},         {"0.5", kStrict, 50},
      // Far too long never overflows into a small number.
      {"99999999999999999999999999", kPlain, {}},
      {"184467440737095516.16", kLoose, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ParseHundredths(c.Text, c.Rules), c.Hundredths) << "'" << c.Text << "'";
  }
}

TEST(Decimal, OtherSteps) {
  // The second argument is the number of decimals: "10.02" with 3 gives 10020, a fourth decimal is
  // rejected, 0 places still accepts a trailing point, and 7 places is refused even for "1".
  EXPECT_EQ(ParseFixed("10.021", 3, {}), 10021);
  EXPECT_EQ(ParseFixed("10.02", 3, {}), 10020);
  EXPECT_EQ(ParseFixed("10.0211", 3, {}), std::nullopt);
  EXPECT_EQ(ParseFixed("12", 0, {}), 12);
  EXPECT_EQ(ParseFixed("12.5", 0, {}), std::nullopt);
  EXPECT_EQ(ParseFixed("12.", 0, {}), 12);
  EXPECT_EQ(ParseFixed("1", 7, {}), std::nullopt);
}

}  // namespace
