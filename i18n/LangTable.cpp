// SPDX-License-Identifier: MIT
// Language files: "N=text" lines, UTF-8, decoded into a dense table of numbered strings.
#include "LangTable.h"

#include <QFile>
#include <QStringDecoder>

#include "StationFiles.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const QByteArray& AData) {
  // The bytes are read as unsigned so that the lead-byte masks and the comparisons work above
  // 0x7F.
  const auto* p = reinterpret_cast<const unsigned char*>(AData.constData());
  const qsizetype n = AData.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    // The lead byte gives the sequence length and its payload bits. A stray continuation byte
    // (10xxxxxx) or 0xF8..0xFF falls to the else branch and is refused.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the data is invalid.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // This is the smallest code point each length may encode. For example, C0 80 decodes to 0,
    // which is below 0x80, so it is refused as overlong.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool IsTrimmed(QChar AC) {
  const char16_t u = AC.unicode();
  // Other Unicode spaces are kept.
  return u <= 0x20 || (u >= 0x7F && u <= 0x9F);  // blanks and control characters
}

QString TrimText(const QString& AText) {
  qsizetype b = 0, e = AText.size();
  while (b < e && IsTrimmed(AText[b])) ++b;
  while (e > b && IsTrimmed(AText[e - 1])) --e;
  // A text made only of blanks gives an empty string.
  return AText.mid(b, e - b);
}

// Decimal digits only (an optional minus is read so that negative keys can be refused).
std::optional<long long> ParseKey(const QString& AKey) {
  if (AKey.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (AKey[0] == u'-') {
    negative = true;
    i = 1;
  }
  if (i == AKey.size()) return std::nullopt;
  long long v = 0;
  for (; i < AKey.size(); ++i) {
    const char16_t u = AKey[i].unicode();
    if (u < u'0' || u > u'9') return std::nullopt;
    v = v * 10 + (u - u'0');
    // Clamping keeps the value above kMaxLangKey, so a key of twenty digits is still refused
    // instead of wrapping.
    if (v > (1LL << 40)) v = 1LL << 40;  // far above any key we accept; no overflow
  }
  // "-0" gives 0 and so is accepted as key 0.
  return negative ? -v : v;
}

std::shared_ptr<TLangTable> GLangTable;

}  // namespace

std::optional<std::pair<QString, QString>> SplitLangLine(const QByteArray& ALine) {
  const qsizetype eq = ALine.indexOf('=');
  // This byte check lets a line without '=' be refused before any decoding.
  if (eq <= 0) return std::nullopt;  // no "=", or "=" first
  if (!IsValidUtf8(ALine)) return std::nullopt;
  // The decoder keeps a byte-order mark as a character (fromUtf8 would drop it), so a
  // marked first line keeps the mark in its key.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  const QString line = decode(ALine);
  // In valid UTF-8 an '=' byte is always that character, so this is the same first '=' found in
  // the bytes.
  const qsizetype qeq = line.indexOf(u'=');
  // Both sides are trimmed and the text may hold further '='. For example, "12 = a=b " gives "12"
  // and "a=b".
  return std::make_pair(TrimText(line.left(qeq)), TrimText(line.mid(qeq + 1)));
}

std::optional<TLangLine> ParseLangLine(const QByteArray& ALine) {
  const auto parts = SplitLangLine(ALine);
  if (!parts) return std::nullopt;
  const auto key = ParseKey(parts->first);
  if (!key || *key < 0 || *key > kMaxLangKey) return std::nullopt;
  return TLangLine{static_cast<int>(*key), parts->second};
}

// For example, MissingLangString(5) is "\" 5 \"".
QString MissingLangString(int N) { return QStringLiteral("\" %1 \"").arg(N); }

void TLangTable::LoadFromBytes(const QByteArray& AData) {
  // The previous contents are discarded, so a file with no valid line gives an empty table.
  FStrings.clear();
  qsizetype start = 0;
  while (start < AData.size()) {
    qsizetype end = AData.indexOf('\n', start);
    if (end < 0) end = AData.size();
    QByteArray line = AData.mid(start, end - start);
    // This accepts CRLF line ends as well as LF.
    if (line.endsWith('\r')) line.chop(1);
    start = end + 1;
    const auto parsed = ParseLangLine(line);
    if (!parsed) continue;
    while (FStrings.size() < parsed->Key) FStrings.append(MissingLangString(static_cast<int>(FStrings.size())));
    // A repeated key overwrites the earlier text, so the last line wins.
    if (parsed->Key < FStrings.size())
      FStrings[parsed->Key] = parsed->Text;
    else
      FStrings.append(parsed->Text);
  }
}

QString TLangTable::Get(int N) const {
  if (N < 0 || N >= FStrings.size()) return QString();
  return FStrings[N];
}

void SetLangTable(std::shared_ptr<TLangTable> ATable) { GLangTable = std::move(ATable); }

std::shared_ptr<TLangTable> CurrentLangTable() { return GLangTable; }

QString GetLangString(int N) {
  if (GLangTable) {
    QString s = GLangTable->Get(N);
    // An empty entry ("5=") counts as missing and gives the placeholder, just as an index outside
    // the table does.
    if (!s.isEmpty()) return s;
  }
  return MissingLangString(N);
}

std::optional<QByteArray> ReadLanguageFile(const QString& APath) {
  const TFileRead r = ReadRegularFile(QFile::encodeName(APath).toStdString());
  if (r.Status != TFileReadStatus::Ok) return std::nullopt;
  return QByteArray::fromStdString(r.Data);
}

bool LoadLanguage(const QString& APath) {
  if (APath.isEmpty()) return false;
  QString path = APath;
#ifndef Q_OS_WIN
  // Stored paths use the Windows separator (".\Lang\Lang.Eng").
  if (!QFile::exists(path)) path.replace(u'\\', u'/');
#endif
  const auto data = ReadLanguageFile(path);
  if (!data) return false;
  auto table = std::make_shared<TLangTable>();
  table->LoadFromBytes(*data);
  // The table is replaced only after a successful read, and holders of the old shared_ptr keep
  // their copy.
  SetLangTable(std::move(table));
  return true;
}
