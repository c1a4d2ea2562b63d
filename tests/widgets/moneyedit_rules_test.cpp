// SPDX-License-Identifier: MIT
// Editing rules of the money field, key by key, with the point and with the comma as the
// decimal separator.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "QMoneyEdit.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

struct TSeparators {
  QChar Dec;
  QChar Thou;
  const char* Name;
};

const TSeparators kPoint{QChar('.'), QChar(','), "point"};
const TSeparators kComma{QChar(','), QChar('.'), "comma"};

// Texts are written with '.' as the separator and '|' for the caret; '[' and ']' mark a
// selection (the caret then is its end). They are translated to the separator under test.
struct TState {
  QString Text;
  int SelStart = 0;
  int SelLen = 0;
};

TState ParseState(const char* AMarked, QChar ASep) {
  TState st;
  int caret = -1, selFrom = -1, selTo = -1;
  for (const char* p = AMarked; *p; ++p) {
    const int pos = static_cast<int>(st.Text.size());
    if (*p == '|') caret = pos;
    else if (*p == '[') selFrom = pos;
    else if (*p == ']') selTo = pos;
    else st.Text += (*p == '.') ? ASep : QChar(*p);
  }
  if (selFrom >= 0) {
    st.SelStart = selFrom;
    st.SelLen = selTo - selFrom;
  } else {
    st.SelStart = caret < 0 ? static_cast<int>(st.Text.size()) : caret;
  }
  return st;
}

QString Marked(const TMoneyEditRules& ARules) {
  QString s = ARules.Text();
  s.insert(ARules.Caret(), QChar('|'));
  return s;
}

QString Translate(const char* AMarked, QChar ASep) {
  QString s;
  for (const char* p = AMarked; *p; ++p) s += (*p == '.') ? ASep : QChar(*p);
  return s;
}

// Keys: '<' Backspace, '#' Delete, '!' entering the field; anything else is typed.
void Press(TMoneyEditRules& ARules, const char* AKeys) {
  for (const char* p = AKeys; *p; ++p) {
    if (*p == '<') ARules.KeyPress(QChar('\b'));
    else if (*p == '#') ARules.KeyDelete();
    else if (*p == '!') ARules.Enter();
    else ARules.KeyPress(QChar(*p));
  }
}

struct TKeyCase {
  const char* Name;
  int MaxLength;
  int Decimals;
  const char* Start;  // marked text; a leading '!' enters the field after setting it
  const char* Keys;
  const char* Expected;  // marked text
  bool JustEntered;      // expected afterwards
};

const TKeyCase kKeyCases[] = {
    // Typing after entering starts from 0, inserting before the separator.
    {"EnterPutsCaretBeforeSeparator", 8, 2, "!12.50", "", "12|.50", true},
    {"TypingAfterEnterStartsFromZero", 8, 2, "!12.50", "7", "7|.00", false},
    {"SecondDigitInserts", 8, 2, "!12.50", "75", "75|.00", false},
    {"PointThenDecimalsOverwrite", 8, 2, "75|.00", ".25", "75.25|", false},
    {"CommaJumpsLikePoint", 8, 2, "75|.00", ",25", "75.25|", false},
    {"DigitAtEndChangesNothing", 8, 2, "75.25|", "3", "75.25|", false},
    {"JumpWithinDecimals", 8, 2, "75.2|5", ".", "75.|25", false},
    {"OverwriteFirstDecimal", 8, 2, "75.|25", "9", "75.9|5", false},
    // Backspace chain from the end.
    {"BackspaceAtEndZeroesLastDecimal", 8, 2, "75.25|", "<", "75.2|0", false},
    {"BackspaceTwiceReachesSeparator", 8, 2, "75.25|", "<<", "75.|00", false},
    {"BackspaceAfterSeparatorEatsLastIntegerDigit", 8, 2, "75.25|", "<<<", "7|.00", false},
    {"BackspaceChainToZero", 8, 2, "75.25|", "<<<<<<", "0|.00", false},
    {"BackspaceInIntegerPart", 8, 2, "123|.00", "<", "12|.00", false},
    {"BackspaceMidInteger", 8, 2, "12|3.00", "<", "1|3.00", false},
    {"BackspaceAtStartDoesNothing", 8, 2, "|75.00", "<", "|75.00", false},
    {"BackspaceOnlyIntegerDigitLeavesZero", 8, 2, "7.|00", "<", "0|.00", false},
    {"BackspaceAfterEnterStartsFromZero", 8, 2, "!12.50", "<", "0|.00", false},
    // Delete chain.
    {"DeleteBeforeSeparatorZeroesFirstDecimal", 8, 2, "75|.25", "#", "75.0|5", false},
    {"DeleteIntegerDigit", 8, 2, "|75.25", "#", "|5.25", false},
    {"DeleteChainFromStart", 8, 2, "|75.25", "###", "0.0|5", false},
    {"DeleteChainToEnd", 8, 2, "|75.25", "######", "0.00|", false},
    {"DeleteAtEndDoesNothing", 8, 2, "75.25|", "#", "75.25|", false},
    {"DeleteMidInteger", 8, 2, "1|23.45", "#", "1|3.45", false},
    {"DeleteDoesNotEndEntering", 8, 2, "!12.50", "#", "12.0|0", true},
    {"DeleteThenDigitStillStartsFromZero", 8, 2, "!12.50", "#7", "7|.00", false},
    // MaxLength counts every character.
    {"FullFieldTakesNoIntegerDigit", 8, 2, "12345|.00", "6", "12345|.00", false},
    {"FullFieldTakesNoDigitAtStart", 8, 2, "|12345.00", "6", "|12345.00", false},
    {"FullFieldStillOverwritesDecimals", 8, 2, "12345.|00", "99", "12345.99|", false},
    {"FieldOneShortTakesOneMore", 8, 2, "1234|.00", "56", "12345|.00", false},
    {"TypingFromEntryStopsAtMaxLength", 8, 2, "!0.00", "12345678", "12345|.00", false},
    {"BackspaceFreesRoomAgain", 8, 2, "12345|.00", "<9", "12349|.00", false},
    {"PriceFieldTakesThreeIntegerDigits", 6, 2, "!0.00", "1234", "123|.00", false},
    {"DefaultMaxLengthSixteen", 16, 2, "!0.00", "99999999999999999", "9999999999999|.00", false},
    // Leading zeros go, the caret keeps its distance from the right end.
    {"DigitBeforeZeroKeepsCaret", 8, 2, "0|.00", "7", "7|.00", false},
    {"DigitAtStartBeforeZero", 8, 2, "|0.00", "7", "7|0.00", false},
    {"DeleteLeadingDigitDropsZeros", 8, 2, "|100.00", "#", "|0.00", false},
    // Discarded characters change nothing, not even the entering state.
    {"LettersSignsBlanksDiscarded", 8, 2, "75|.25", "a- x+e", "75|.25", false},
    {"DiscardedKeepsEntering", 8, 2, "!12.50", "a", "12|.50", true},
    {"DiscardedThenDigit", 8, 2, "!12.50", "-5", "5|.00", false},
    // Selection: R counts from the end of the selection, which is not removed.
    {"DigitOverSelectionEndingInDecimals", 8, 2, "7[5.2]5", "9", "75.29|", false},
    {"BackspaceWithSelection", 8, 2, "[75].25", "<", "7|.25", false},
    {"DeleteWithSelection", 8, 2, "[7]5.25", "#", "7|.25", false},
    // Other decimal counts.
    {"ThreeDecimals", 8, 3, "!1.000", "5.678", "5.678|", false},
    {"ThreeDecimalsBackspace", 8, 3, "5.678|", "<<", "5.6|00", false},
    {"OneDecimal", 8, 1, "!0.0", "42.5", "42.5|", false},
    // Without decimals the whole text is the integer part and the caret starts at the end.
    {"NoDecimalsTyping", 8, 0, "!0", "75", "75|", false},
    {"NoDecimalsBackspace", 8, 0, "75|", "<", "7|", false},
    {"NoDecimalsBackspaceToZero", 8, 0, "7|", "<", "0|", false},
    {"NoDecimalsDelete", 8, 0, "|75", "#", "|5", false},
    {"NoDecimalsDeleteAtEnd", 8, 0, "75|", "#", "75|", false},
    {"NoDecimalsPointGoesToEnd", 8, 0, "|75", ".", "75|", false},
    {"NoDecimalsMaxLength", 4, 0, "!0", "123456", "1234|", false},
};

class MoneyEditKeys : public ::testing::TestWithParam<TSeparators> {};

TEST_P(MoneyEditKeys, KeySequences) {
  const TSeparators sep = GetParam();
  for (const TKeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.Name);
    TMoneyEditRules rules(sep.Dec, sep.Thou);
    rules.SetMaxLength(c.MaxLength);
    rules.SetDecimals(c.Decimals);
    ASSERT_EQ(rules.MaxLength(), c.MaxLength);
    ASSERT_EQ(rules.Decimals(), c.Decimals);
    const bool enter = c.Start[0] == '!';
    const TState st = ParseState(enter ? c.Start + 1 : c.Start, sep.Dec);
    rules.SetText(st.Text);
    ASSERT_EQ(rules.Text(), st.Text) << "start text must already be formatted";
    if (enter)
      rules.Enter();
    else
      rules.SetCaret(st.SelStart, st.SelLen);
    Press(rules, c.Keys);
    EXPECT_EQ(Marked(rules), Translate(c.Expected, sep.Dec));
    EXPECT_EQ(rules.JustEntered(), c.JustEntered);
  }
}

TEST_P(MoneyEditKeys, NewFieldShowsZeroWithSystemSeparator) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  EXPECT_EQ(rules.MaxLength(), 16);
  EXPECT_EQ(rules.Decimals(), 2);
  EXPECT_EQ(rules.Text(), Translate("0.00", sep.Dec));
  EXPECT_EQ(rules.Value(), 0.0);
}

TEST_P(MoneyEditKeys, ToPlainNumber) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  struct {
    QString In;
    const char* Out;
  } cases[] = {
      {Translate("12.50", sep.Dec), "12.50"},
      {QString("12") + sep.Thou + "345" + sep.Dec + "67", "12345.67"},
      {"", "0"},
      {"abc", "0"},
      {"1e5", "0"},
      {"5", "0.05"},
      {"1250", "12.50"},
      {Translate("1.2.5.0", sep.Dec), "12.50"},  // separators anywhere: last two digits
      {Translate("007.5", sep.Dec), "00.75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In.toStdString());
    const QString expected = (QString(c.Out) == "0") ? QString("0") : Translate(c.Out, sep.Dec);
    EXPECT_EQ(rules.ToPlainNumber(c.In), expected);
  }
}

TEST_P(MoneyEditKeys, TextsAreReformatted) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  struct {
    QString In;
    const char* Out;
  } cases[] = {
      {"", "0.00"},          {"xyz", "0.00"},
      {"0012.50", "12.50"},  {Translate(".05", sep.Dec), "0.05"},
      {"-000", "0.00"},      {Translate("-1.50", sep.Dec), "-1.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In.toStdString());
    rules.SetText(c.In);
    EXPECT_EQ(rules.Text(), Translate(c.Out, sep.Dec));
  }
  rules.SetText("");
  EXPECT_EQ(rules.Value(), 0.0);
}

TEST_P(MoneyEditKeys, ValueRoundTrip) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  struct {
    double In;
    const char* Text;
    double Out;
  } cases[] = {
      {7.5, "7.50", 7.5},
      {0.1 + 0.2, "0.30", 0.3},
      {999.99, "999.99", 999.99},
      {-0.001, "0.00", 0.0},  // no minus on zero
      {-12.5, "-12.50", -12.5},
      {21474836.47, "21474836.47", 21474836.47},  // a program value is shown in full
      {std::numeric_limits<double>::quiet_NaN(), "0.00", 0.0},
      {std::numeric_limits<double>::infinity(), "0.00", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    rules.SetValue(c.In);
    EXPECT_EQ(rules.Text(), Translate(c.Text, sep.Dec));
    EXPECT_DOUBLE_EQ(rules.Value(), c.Out);
    EXPECT_TRUE(rules.JustEntered());
    EXPECT_EQ(rules.Caret(), rules.Text().size() - 3);  // before the separator
  }
}

// Pasted text is read as the number it shows. "D" stands for the user's decimal separator,
// "G" for the user's group separator; a refused paste leaves the field at 42.00.
TEST_P(MoneyEditKeys, PasteReadsTheNumberAsWritten) {
  const TSeparators sep = GetParam();
  auto spell = [&sep](const char* AText) {
    QString s;
    for (const char* p = AText; *p; ++p)
      s += *p == 'D' ? sep.Dec : *p == 'G' ? sep.Thou : QChar(*p);
    return s;
  };
  struct {
    const char* In;
    const char* After;  // marked; nullptr: refused
  } cases[] = {
      {"3.5", "3|.50"},          // a point is a decimal separator for every user
      {"3D5", "3|.50"},
      {"12", "12|.00"},          // no separator: a whole number, not hundredths
      {"0.05", "0|.05"},
      {"D75", "0|.75"},
      {"7D", "7|.00"},
      {"007D50", "7|.50"},
      {"  42 \n", "42|.00"},     // blanks around the number
      {"12345D78", "12345|.78"}, // 8 characters: as long as the field allows
      {"123456D78", nullptr},    // 9 characters
      {"3.555", nullptr},        // more decimals than the field shows: never rounded
      {"3D555", nullptr},
      {"1G234", nullptr},        // digit groups
      {"1G234D50", nullptr},
      {"1.2.3", nullptr},        // two separators
      {"3D5.", nullptr},
      {"-5", nullptr},           // signs, exponents, letters, inner blanks
      {"+5", nullptr},
      {"1e5", nullptr},
      {"12a", nullptr},
      {"1 2", nullptr},
      {"D", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const QString in = spell(c.In);
    SCOPED_TRACE(in.toStdString());
    TMoneyEditRules rules(sep.Dec, sep.Thou);
    rules.SetMaxLength(8);
    rules.SetValue(42.0);
    const bool taken = rules.Paste(in);
    EXPECT_EQ(taken, c.After != nullptr);
    EXPECT_EQ(Marked(rules), Translate(c.After ? c.After : "42|.00", sep.Dec));
    EXPECT_EQ(rules.JustEntered(), !taken);
  }
  // Without decimals: whole numbers only.
  TMoneyEditRules whole(sep.Dec, sep.Thou);
  whole.SetDecimals(0);
  EXPECT_TRUE(whole.Paste("12"));
  EXPECT_EQ(whole.Text(), "12");
  EXPECT_TRUE(whole.Paste("13."));
  EXPECT_EQ(whole.Text(), "13");
  EXPECT_FALSE(whole.Paste("13.5"));
  EXPECT_EQ(whole.Text(), "13");
  // Typing goes on from the pasted value.
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  rules.SetMaxLength(10);
  ASSERT_TRUE(rules.Paste(Translate("12345.78", sep.Dec)));
  Press(rules, "3");
  EXPECT_EQ(Marked(rules), Translate("123453|.78", sep.Dec));
}

TEST_P(MoneyEditKeys, BoundsOfDecimalsAndMaxLength) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  rules.SetDecimals(19);  // not below MaxLength - 1
  EXPECT_EQ(rules.Decimals(), 2);
  rules.SetMaxLength(20);
  EXPECT_EQ(rules.MaxLength(), 16);
  rules.SetMaxLength(8);
  rules.SetMaxLength(3);  // Decimals + 1 < MaxLength fails
  EXPECT_EQ(rules.MaxLength(), 8);
  rules.SetMaxLength(4);
  EXPECT_EQ(rules.MaxLength(), 4);
  rules.SetMaxLength(19);
  EXPECT_EQ(rules.MaxLength(), 19);
  rules.SetDecimals(-1);
  EXPECT_EQ(rules.Decimals(), 2);
  rules.SetDecimals(18);
  EXPECT_EQ(rules.Decimals(), 2);
  rules.SetMaxLength(16);
  rules.SetDecimals(14);
  EXPECT_EQ(rules.Decimals(), 14);
  rules.SetDecimals(15);
  EXPECT_EQ(rules.Decimals(), 14);
  rules.SetMaxLength(15);  // 14 + 1 < 15 fails
  EXPECT_EQ(rules.MaxLength(), 16);
}

TEST_P(MoneyEditKeys, DecimalsChangeKeepsTheValue) {
  const TSeparators sep = GetParam();
  TMoneyEditRules rules(sep.Dec, sep.Thou);
  rules.SetValue(12.75);
  rules.SetDecimals(3);
  EXPECT_EQ(rules.Text(), Translate("12.750", sep.Dec));
  EXPECT_DOUBLE_EQ(rules.Value(), 12.75);
  rules.SetDecimals(0);
  EXPECT_EQ(rules.Text(), "13");  // rounded to the count of decimals shown
  EXPECT_DOUBLE_EQ(rules.Value(), 13.0);
}

// Whatever is typed, deleted or pasted, and wherever the caret or selection stands, the
// text stays a formatted number no longer than MaxLength and the caret stays inside it.
TEST_P(MoneyEditKeys, RandomEditingKeepsFormattedTextWithinMaxLength) {
  const TSeparators sep = GetParam();
  std::mt19937 rng(12345);
  const QString keys = QStringLiteral("0123456789.,\b\b#a -");
  const QString pasteChars = QString("0123456789 x") + sep.Dec + sep.Thou;
  for (const auto& [maxLen, dec] : std::vector<std::pair<int, int>>{
           {8, 2}, {6, 2}, {16, 2}, {4, 2}, {8, 0}, {5, 3}, {19, 1}}) {
    TMoneyEditRules rules(sep.Dec, sep.Thou);
    rules.SetMaxLength(maxLen);
    rules.SetDecimals(dec);
    ASSERT_EQ(rules.MaxLength(), maxLen);
    ASSERT_EQ(rules.Decimals(), dec);
    const QString pattern = dec > 0 ? QString("^(0|[1-9][0-9]*)%1[0-9]{%2}$")
                                          .arg(QRegularExpression::escape(QString(sep.Dec)))
                                          .arg(dec)
                                    : QString("^(0|[1-9][0-9]*)$");
    const QRegularExpression formatted(pattern);
    for (int step = 0; step < 4000; ++step) {
      const int len = static_cast<int>(rules.Text().size());
      const int action = static_cast<int>(rng() % 10);
      if (action == 0) {
        const int from = static_cast<int>(rng() % (len + 1));
        rules.SetCaret(from, static_cast<int>(rng() % (len - from + 1)));
      } else if (action == 1) {
        rules.Enter();
      } else if (action == 2) {
        QString text;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) text += pasteChars[static_cast<int>(rng() % pasteChars.size())];
        rules.Paste(text);
      } else {
        const QChar k = keys[static_cast<int>(rng() % keys.size())];
        if (k == QChar('#'))
          rules.KeyDelete();
        else
          rules.KeyPress(k);
      }
      ASSERT_TRUE(formatted.match(rules.Text()).hasMatch())
          << rules.Text().toStdString() << " at step " << step;
      ASSERT_LE(rules.Text().size(), maxLen);
      ASSERT_GE(rules.Caret(), 0);
      ASSERT_LE(rules.Caret(), rules.Text().size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Separators, MoneyEditKeys, ::testing::Values(kPoint, kComma),
                         [](const ::testing::TestParamInfo<TSeparators>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

}  // namespace
