// SPDX-License-Identifier: MIT
// The money field's editing rules driven by a byte stream of keys, caret moves, pasted and
// set texts, values, decimals and lengths. After every step the text must be a formatted
// number (an optional minus on a non-zero value, integer digits without leading zeros, and
// for Decimals > 0 the separator and exactly Decimals digits), the caret inside it, the
// limits consistent, and typing or pasting must never make the text longer than MaxLength
// (or than it already was). A value set by the program (SetValue, SetDecimals, SetText) is
// shown in full, whatever its length: the rules say so, and the target checks that its
// number is kept instead.
//
// Input: byte 0 picks the separators; then steps of an op byte and its argument bytes.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QMoneyEdit.h"
#include "fuzz_check.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) { fuzzref::Fail("money_edit_fuzz", AWhat); }

struct TInput {
  const uint8_t* P;
  size_t N, Pos = 0;
  bool More() const { return Pos < N; }
  uint8_t Byte() { return Pos < N ? P[Pos++] : 0; }
  QString Text() {  // a length byte, then that many characters from a small alphabet
    static const char16_t kChars[] = u"0123456789.,-+ eE\u00a0x\t";
    const int len = Byte() % 24;
    QString s;
    for (int i = 0; i < len; ++i) s += QChar(kChars[Byte() % (sizeof kChars / sizeof kChars[0] - 1)]);
    return s;
  }
};

bool IsDigit(QChar AC) { return AC >= u'0' && AC <= u'9'; }

void CheckFormatted(const TMoneyEditRules& AR) {
  const QString& t = AR.Text();
  const int d = AR.Decimals();
  int i = 0;
  if (i < t.size() && t[i] == u'-') ++i;
  const int intStart = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  const int intDigits = i - intStart;
  if (intDigits == 0) Fail("no integer digit");
  if (intDigits > 1 && t[intStart] == u'0') Fail("leading zero");
  if (d > 0) {
    if (i >= t.size() || t[i] != AR.DecimalSep()) Fail("no decimal separator");
    ++i;
    const int fracStart = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    if (i - fracStart != d) Fail("not exactly Decimals digits after the separator");
  }
  if (i != t.size()) Fail("characters after the number");
  if (intStart == 1) {
    bool zero = true;
    for (QChar c : t)
      if (IsDigit(c) && c != u'0') zero = false;
    if (zero) Fail("minus sign on zero");
  }
  if (AR.Caret() < 0 || AR.Caret() > t.size()) Fail("caret outside the text");
  if (AR.Decimals() < 0 || AR.Decimals() + 1 >= AR.MaxLength() || AR.MaxLength() >= 20)
    Fail("Decimals and MaxLength out of their bounds");
}

// The number a text stands for, read digit by digit (no parser in between).
long double Number(const TMoneyEditRules& AR) {
  long double v = 0;
  int fracDigits = -1;
  bool negative = false;
  for (QChar c : AR.Text()) {
    if (c == u'-') negative = true;
    else if (c == AR.DecimalSep()) fracDigits = 0;
    else {
      v = v * 10 + (c.unicode() - u'0');
      if (fracDigits >= 0) ++fracDigits;
    }
  }
  if (fracDigits > 0) v /= std::pow(10.0L, fracDigits);
  return negative ? -v : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TInput in{AData, ASize};
  static const QChar kSeps[][2] = {{u'.', u','}, {u',', u'.'}, {u',', u'\u00a0'}, {u'.', QChar()},
                                   {u',', u' '}, {u'.', u'.'}};
  const auto& sep = kSeps[in.Byte() % 6];
  TMoneyEditRules r(sep[0], sep[1]);
  CheckFormatted(r);

  // Once the program has set a text longer than MaxLength, typing may keep that length.
  for (int step = 0; step < 200 && in.More(); ++step) {
    const QString before = r.Text();
    const int caretBefore = r.Caret();
    const bool enteredBefore = r.JustEntered();
    const int bound = std::max<int>(r.MaxLength(), static_cast<int>(before.size()));
    bool typed = false;
    const uint8_t op = in.Byte();
    switch (op % 16) {
      case 0: case 1: case 2: case 3:  // digits, most of the time
        r.KeyPress(QChar(u'0' + in.Byte() % 10));
        typed = true;
        break;
      case 4: r.KeyPress(QChar(u'.')); typed = true; break;
      case 5: r.KeyPress(QChar(u',')); typed = true; break;
      case 6: r.KeyPress(QChar(u'\b')); typed = true; break;
      case 7: r.KeyDelete(); typed = true; break;
      case 8: {  // caret moves and selections
        const int pos = in.Byte() % 24;
        const int sel = in.Byte() % 4;
        r.SetCaret(pos - 2, sel == 3 ? -1 : sel);
        if (r.Text() != before) Fail("moving the caret changed the text");
        break;
      }
      case 9: {  // any other character is discarded
        const QChar c(static_cast<char16_t>(in.Byte() | (in.Byte() << 8)));
        const bool ours = (c >= u'0' && c <= u'9') || c == u'.' || c == u',' || c == u'\b';
        const bool took = r.KeyPress(c);
        if (took != ours) Fail("KeyPress took a character it should discard, or the reverse");
        if (!took && (r.Text() != before || r.Caret() != caretBefore || r.JustEntered() != enteredBefore))
          Fail("a discarded character changed the field");
        typed = took;
        break;
      }
      case 10: {
        const QString text = in.Text();
        const bool taken = r.Paste(text);
        if (!taken && r.Text() != before) Fail("a refused paste changed the text");
        if (taken) {
          // Taken means read as the number written, in full.
          QString plain = text.trimmed();
          plain.replace(r.DecimalSep(), QChar(u'.'));
          bool ok = false;
          const double want = plain.toDouble(&ok);
          if (!ok || std::fabs(r.Value() - want) > 1e-9 * std::fmax(1.0, std::fabs(want)))
            Fail("a taken paste is not the pasted number");
        }
        typed = true;
        break;
      }
      case 11:
        r.SetText(in.Text());
        break;
      case 12: {
        const int d = static_cast<int>(in.Byte() % 24) - 2;
        const long double v = Number(r);
        const int oldD = r.Decimals();
        r.SetDecimals(d);
        if (d < 0 || d >= r.MaxLength() - 1) {
          if (r.Decimals() != oldD || r.Text() != before) Fail("refused SetDecimals changed the field");
        } else if (std::fabs(v) < 1e12L) {
          // The number is kept, rounded to the new decimals.
          const long double tol = 0.5L * std::pow(10.0L, -d) + std::fabs(v) * 1e-15L + 1e-12L;
          if (std::fabs(Number(r) - v) > tol) Fail("SetDecimals changed the number");
        }
        break;
      }
      case 13: {
        const int m = static_cast<int>(in.Byte() % 26) - 3;
        const int oldM = r.MaxLength();
        r.SetMaxLength(m);
        const bool accepted = m < 20 && r.Decimals() + 1 < m;
        if (r.MaxLength() != (accepted ? m : oldM)) Fail("SetMaxLength broke its rule");
        break;
      }
      case 14: {  // a value: raw bits (NaN, infinities, huge) or a plain amount
        double v;
        if (in.Byte() & 1) {
          uint8_t b[8];
          for (auto& x : b) x = in.Byte();
          std::memcpy(&v, b, 8);
        } else {
          int32_t i;
          uint8_t b[4];
          for (auto& x : b) x = in.Byte();
          std::memcpy(&i, b, 4);
          v = i / 100.0;
        }
        r.SetValue(v);
        if (!r.JustEntered()) Fail("SetValue did not enter the field");
        if (std::isfinite(v) && std::fabs(v) < 1e12) {
          const long double tol =
              0.5L * std::pow(10.0L, -r.Decimals()) + std::fabs(v) * 1e-15L + 1e-12L;
          if (std::fabs(Number(r) - v) > tol) Fail("SetValue shows another number");
        }
        break;
      }
      case 15:
        r.Enter();
        if (!r.JustEntered()) Fail("Enter did not set the entered flag");
        break;
    }
    CheckFormatted(r);
    if (typed && r.Text().size() > bound) Fail("typing or pasting made the text longer than MaxLength");
    if (!std::isfinite(r.Value())) Fail("Value is not a finite number");
  }
  return 0;
}
