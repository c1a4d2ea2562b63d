// SPDX-License-Identifier: MIT
// The language-file parser on arbitrary bytes: every line through SplitLangLine and
// ParseLangLine, the whole input through TLangTable::LoadFromBytes. Checked: no crash, keys
// within 0..kMaxLangKey, texts trimmed, lines taken only when they are valid UTF-8, and a
// table whose size is the highest key + 1 with every key holding its last text and every
// gap its placeholder.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <map>

#include "LangTable.h"
#include "fuzz_check.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) { fuzzref::Fail("lang_file_fuzz", AWhat); }

bool Trimmable(QChar AC) {
  const char16_t u = AC.unicode();
  return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool IsTrimmed(const QString& AText) {
  return AText.isEmpty() || (!Trimmable(AText.front()) && !Trimmable(AText.back()));
}

// Qt's own strict decoder as the second opinion on UTF-8.
bool QtSaysUtf8(const QByteArray& ALine) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decode(ALine);  // the conversion runs here, not in decode()
  (void)text;
  return !decode.hasError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));

  // Line by line, the way LoadFromBytes splits: at LF, one CR before it dropped.
  std::map<int, QString> last;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    QByteArray line = bytes.mid(start, end - start);
    if (line.endsWith('\r')) line.chop(1);
    start = end + 1;

    const auto split = SplitLangLine(line);
    const qsizetype eq = line.indexOf('=');
    if (split) {
      if (eq <= 0) Fail("a line without a key part was split");
      if (!QtSaysUtf8(line)) Fail("a line that is not valid UTF-8 was split");
      if (!IsTrimmed(split->first) || !IsTrimmed(split->second)) Fail("key or text not trimmed");
      if (split->first.contains(u'=')) Fail("split after the first '='");
    } else if (eq > 0 && QtSaysUtf8(line)) {
      Fail("a valid UTF-8 line with a key part was refused");
    }

    const auto parsed = ParseLangLine(line);
    if (parsed) {
      if (!split) Fail("a line parsed that does not split");
      if (parsed->Key < 0 || parsed->Key > kMaxLangKey) Fail("key out of range");
      if (parsed->Text != split->second) Fail("parsed text differs from the split text");
      // The key text is the key's digits, maybe with zeros in front ("-0" counts as 0).
      QString digits = split->first;
      if (digits.startsWith(u'-')) digits.remove(0, 1);
      while (digits.size() > 1 && digits.front() == u'0') digits.remove(0, 1);
      if (digits != QString::number(parsed->Key)) Fail("parsed key differs from the key text");
      last[parsed->Key] = parsed->Text;
    }
  }

  TLangTable table;
  table.LoadFromBytes(bytes);
  const int expectedCount = last.empty() ? 0 : last.rbegin()->first + 1;
  if (table.Count() != expectedCount) Fail("table size is not the highest key + 1");
  if (table.Count() > kMaxLangKey + 1) Fail("table larger than the key bound");
  // Every entry of a small table; of a large one (a key near the bound makes 65536 entries,
  // and formatting each placeholder again would halve the runs) the keys, both ends and a
  // stride of the gaps.
  for (int k = 0; k < table.Count(); ++k) {
    const auto it = last.find(k);
    if (table.Count() > 2048 && it == last.end() && k >= 256 && k < table.Count() - 256 && k % 257)
      continue;
    const QString want = it != last.end() ? it->second : MissingLangString(k);
    if (table.Get(k) != want) Fail("table entry is not the last text of its key or its placeholder");
  }
  if (!table.Get(-1).isEmpty() || !table.Get(table.Count()).isEmpty()) Fail("entry outside the table");
  return 0;
}
