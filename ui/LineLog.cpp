// SPDX-License-Identifier: MIT
// The line monitor's log, the meaning of each exchange and the exports.
#include "LineLog.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cstring>

#include "../link/PtnLL.h"
#include "LangTable.h"
#include "LangIds.h"

using namespace lang;

namespace {

// The current language's string with id N.
QString L(int N) { return GetLangString(N); }

// Hundredths as a signed decimal with two places: 12345 gives "123.45", -150 gives "-1.50"; the
// magnitude is taken in unsigned arithmetic, so the most negative int64 also converts.
QString Units(int64_t AHundredths) {
  const uint64_t a = AHundredths < 0 ? 0 - static_cast<uint64_t>(AHundredths)
                                     : static_cast<uint64_t>(AHundredths);
  return QString::asprintf("%s%llu.%02llu", AHundredths < 0 ? "-" : "",
                           static_cast<unsigned long long>(a / 100),
                           static_cast<unsigned long long>(a % 100));
}

// csPreset and csStarted share one text; any state not listed gets the unknown text.
QString StateText(int AState) {
  switch (AState) {
    case csIdle: return L(lsIdle);
    case csPreset:
    case csStarted: return L(lsPreset);
    case csFuelling: return L(lsFuelling);
    case csFinished: return L(lsFinished);
    case csNoLink: return L(lsNoLink);
    default: return L(lsUnknown);
  }
}

// Records of a kind byte and ADigits/2 BCD bytes after data byte 0, as the command reads them.
QStringList Records(const uint8_t* AData, int ACount, int ABytes,
                    const std::vector<std::pair<int, int>>& AKinds) {
  QStringList parts;
  for (int r = 0; r < ACount; ++r) {
    // Record r starts after data byte 0 at 1 + (ABytes + 1) * r: with 5-byte values the second
    // record's kind byte sits at offset 7.
    const uint8_t* rec = AData + 1 + (ABytes + 1) * r;
    // The 12-digit totalizers in 64 bits, the shorter fields as the decoder reads them.
    const int64_t v = ABytes == 6 ? BCDToInt64(rec + 1, ABytes) : BCDToInt(rec + 1, ABytes);
    // A record whose kind byte matches none of AKinds adds no part.
    for (const auto& [kind, text] : AKinds)
      if (rec[0] == kind) parts << L(text).arg(Units(v));
  }
  return parts;
}

QString Meaning(const TLineEntry& AEntry) {
  TFrameBuf b{};
  // The frame the command took, where it said; the whole reply otherwise.
  const bool framed = AEntry.FrameLen > 0 && AEntry.FrameStart >= 0 &&
                      AEntry.FrameStart + AEntry.FrameLen <= AEntry.Reply.size();
  const int from = framed ? AEntry.FrameStart : 0;
  // At most 256 bytes are copied; exactly 256 is refused below, since the length byte b[0] holds
  // no more than 255.
  const int n = static_cast<int>(
      std::min<qsizetype>(framed ? AEntry.FrameLen : AEntry.Reply.size(), 256));
  b[0] = static_cast<uint8_t>(n);
  std::memcpy(&b[1], AEntry.Reply.constData() + from, static_cast<size_t>(n));
  // No text when the frame is too long, DecodeFrame fails, or the length byte it leaves is below
  // 7; b[3] is then read as the data count and the data starts at b[4].
  if (n == 256 || !DecodeFrame(b) || b[0] < 7) return QString();
  const int count = b[3];
  const uint8_t* d = &b[4];
  switch (AEntry.Command) {
    case cmdStatus:
      // Bit 0 of the flags is the pump's call: the customer has lifted the nozzle.
      return L(lang::lsMonitorStateNozzle)
          .arg(d[0])
          .arg(StateText(d[0]))
          .arg(L((d[1] & 1) ? lang::lsMonitorNozzleLifted : lang::lsMonitorNozzleHung));
    case cmdCurrent: {
      // The count includes data byte 0: one 5-byte record with its kind byte takes 1 + 6 = 7, two
      // take 13; any other count has no known layout.
      const int recs = count == 7 ? 1 : count == 13 ? 2 : 0;
      if (recs == 0) return L(lsNoLayout);
      return Records(d, recs, 5, {{1, lsVolume}, {2, lsMoney}}).join(QStringLiteral(", "));
    }
    case cmdTotals:
    case cmdParams: {
      const bool totals = AEntry.Command == cmdTotals;
      // Totals use 6-byte records (1 + 7 = 8, or 1 + 14 = 15), parameters 3-byte records (1 + 4 =
      // 5, or 1 + 8 = 9).
      const int recs = totals ? (count == 8 ? 1 : count == 15 ? 2 : 0)
                              : (count == 5 ? 1 : count == 9 ? 2 : 0);
      // d[0] is the nozzle number, accepted only from 1 to 8.
      if (recs == 0 || d[0] < 1 || d[0] > 8) return L(lsNoLayout);
      const QStringList parts =
          totals ? Records(d, recs, 6, {{1, lsVolume}, {2, lsMoney}})
                 : Records(d, recs, 3, {{1, lsPrice}, {3, lang::lsMonitorParam3}});
      const QString nozzle = L(lsNozzle).arg(d[0]);
      // When no record has a known kind, only the nozzle text is shown.
      return parts.isEmpty() ? nozzle : nozzle + QLatin1Char(' ') + parts.join(QStringLiteral(", "));
    }
    // The Ok reply of any other command is shown only as accepted.
    default: return L(lsAccepted);
  }
}

}  // namespace

// Status, current and parameter reads count as polling; every other command, totals included,
// counts as the operator's.
TExchangeOrigin OriginOf(uint8_t ACommand) {
  switch (ACommand) {
    case cmdStatus:
    case cmdCurrent:
    case cmdParams: return TExchangeOrigin::Poll;
    default: return TExchangeOrigin::Operator;
  }
}

// ---- The log -------------------------------------------------------------------------------

void TLineLog::Add(TLineEntry AEntry) {
  // Sequence numbers stay consecutive in FEntries, because entries are removed only from the front
  // or all at once in Clear; BySeq relies on this.
  AEntry.Seq = FNextSeq++;
  FEntries.push_back(std::move(AEntry));
  while (FEntries.size() > FCapacity) FEntries.pop_front();
}

void TLineLog::Add(const TExchangeRecord& ARecord) {
  TLineEntry e;
  e.TimeMs = ARecord.TimeMs;
  e.TRKNo = ARecord.Owner;
  e.Address = ARecord.Address;
  e.Command = ARecord.Command;
  e.Result = ARecord.Result;
  e.DurationUs = ARecord.DurationUs;
  e.Request = QByteArray(reinterpret_cast<const char*>(ARecord.Request.data()), ARecord.RequestLen);
  e.Reply = QByteArray(reinterpret_cast<const char*>(ARecord.Reply.data()), ARecord.ReplyLen);
  e.FrameStart = ARecord.FrameStart;
  e.FrameLen = ARecord.FrameLen;
  e.LateBytes = ARecord.LateBytes;
  e.LateOwner = ARecord.LateOwner;
  e.EarlyBytes = ARecord.EarlyBytes;
  e.EchoStart = ARecord.EchoStart;
  e.EchoLen = ARecord.EchoLen;
  // Bytes that trailed the line's previous reply belong to that exchange: the log's last
  // entry, as the queue keeps the line's order.
  const int32_t trailing = e.LateBytes + e.EarlyBytes;
  // This must run before Add(e), while back() is still the previous exchange; if that entry
  // belongs to another pump or is a marker, the bytes are recorded on no entry.
  if (trailing > 0 && !FEntries.empty() && FEntries.back().TRKNo == e.LateOwner &&
      !FEntries.back().Marker())
    FEntries.back().DroppedAfter += trailing;
  Add(std::move(e));
}

size_t TLineLog::Drain(TExchangeQueue& AQueue, size_t AMax) {
  size_t n = 0;
  TExchangeRecord r;
  // Stops at AMax even when the queue holds more, leaving the rest for the next call.
  while (n < AMax && AQueue.TryPop(r)) {
    Add(r);
    ++n;
  }
  return n;
}

void TLineLog::Clear() { FEntries.clear(); }

const TLineEntry* TLineLog::BySeq(uint64_t ASeq) const {
  // The index comes from the front's number: with the front at 501, sequence 510 is element 9;
  // numbers outside the kept range give nullptr.
  if (FEntries.empty() || ASeq < FEntries.front().Seq || ASeq > FEntries.back().Seq) return nullptr;
  return &FEntries[static_cast<size_t>(ASeq - FEntries.front().Seq)];
}

// ---- Texts ---------------------------------------------------------------------------------

QString LineColumnTitle(int AColumn) {
  static const int kTitles[lcCount] = {lsTime,    lsPumpNo, lsAddress, lsSource,  lsCommand,
                                       lsRequest, lsReply,  lsResult,  lsDuration};
  // kTitles follows TLineColumn's order; a column outside 0..lcCount-1 gets an empty title.
  return AColumn >= 0 && AColumn < lcCount ? L(kTitles[AColumn]) : QString();
}

QString CommandName(uint8_t ACommand) {
  switch (ACommand) {
    case cmdStatus: return QStringLiteral("ReadStatus");
    case cmdStart: return QStringLiteral("Start");
    case cmdStop: return QStringLiteral("Stop");
    case cmdCurrent: return QStringLiteral("ReadCurrent");
    case cmdTotals: return QStringLiteral("ReadTotals");
    case cmdParams: return QStringLiteral("ReadParams");
    case cmdReset: return QStringLiteral("ResetTransaction");
    case cmdWriteParam: return QStringLiteral("WriteParam");
    case cmdSetDose: return QStringLiteral("SetDose");
    // An unknown command shows as its decimal code.
    default: return QString::number(ACommand);
  }
}

QString HexBytes(const QByteArray& ABytes) {
  // toHex with a space separator, then uppercased: the bytes 0x01 0x0A 0xFF give "01 0A FF".
  return QString::fromLatin1(ABytes.toHex(' ').toUpper());
}

QString FormatEntryTime(int64_t ATimeMs, bool AWithDate) {
  return QDateTime::fromMSecsSinceEpoch(ATimeMs).toString(
      AWithDate ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss.zzz"));
}

QString FormatDurationMs(int32_t ADurationUs) {
  // 31234 µs gives "31.2".
  return QString::asprintf("%.1f", ADurationUs / 1000.0);
}

QString OriginText(TExchangeOrigin AOrigin) {
  return L(AOrigin == TExchangeOrigin::Operator ? lsOperator : lsPolling);
}

QString DescribeEntry(const TLineEntry& AEntry) {
  // A marker's result is the not-recorded text with its count, and no other notes are added.
  if (AEntry.Marker()) return L(lang::lsMonitorNotRecorded).arg(AEntry.NotRecorded);
  QString text;
  switch (AEntry.Result) {
    case TExchangeResult::Ok: text = Meaning(AEntry); break;
    case TExchangeResult::NotSent: text = L(lsNotSent); break;
    case TExchangeResult::NoReply: text = L(lsNoReply); break;
    case TExchangeResult::BadFrame: text = L(lsBadFrame); break;
    case TExchangeResult::OtherAddress: text = L(lsOtherAddress); break;
    case TExchangeResult::OtherCommand: text = L(lsOtherCommand); break;
    case TExchangeResult::WrongCount: text = L(lsWrongCount); break;
  }
  // The count adds the bytes around the frame to those that trailed it (DroppedAfter, filled in
  // when the next exchange arrived): 3 around and 2 after show 5.
  if (const int32_t n = AEntry.DroppedAround() + AEntry.DroppedAfter)
    text += QStringLiteral("; ") + L(lang::lsMonitorDropped).arg(n);
  if (AEntry.Echoed()) text += QStringLiteral("; ") + L(lang::lsMonitorEcho);
  // Early bytes are reported with the pump whose transmission they were (LateOwner).
  if (AEntry.EarlyBytes > 0)
    text += QStringLiteral("; ") + L(lang::lsMonitorEarly).arg(AEntry.EarlyBytes).arg(AEntry.LateOwner);
  return text;
}

QString ReplyDetail(const TLineEntry& AEntry) {
  QStringList lines;
  const int n = static_cast<int>(AEntry.Reply.size());
  // Brackets are used only when something was dropped around the frame or came early; otherwise
  // bytes outside the frame stay plain.
  const bool framed = AEntry.DroppedAround() > 0 || AEntry.EarlyBytes > 0;
  QString line;
  for (int i = 0; i < n; ++i) {
    // A new line every 16 bytes: a 20-byte reply gives one line of 16 bytes and one of 4.
    if (i > 0 && i % 16 == 0) {
      lines << line;
      line.clear();
    }
    // The echo of the request in braces, dropped bytes in brackets.
    const bool echo = AEntry.Echoed() && i >= AEntry.EchoStart && i < AEntry.EchoStart + AEntry.EchoLen;
    // A byte inside the echo gets braces even when it also lies outside the frame.
    const bool dropped =
        !echo && framed && (i < AEntry.FrameStart || i >= AEntry.FrameStart + AEntry.FrameLen);
    if (!line.isEmpty()) line += QLatin1Char(' ');
    const QString hex = QString::asprintf("%02X", static_cast<uint8_t>(AEntry.Reply[i]));
    line += echo ? QLatin1Char('{') + hex + QLatin1Char('}')
                 : dropped ? QLatin1Char('[') + hex + QLatin1Char(']') : hex;
  }
  if (!line.isEmpty()) lines << line;
  // Bytes that kept arriving after the read are not in Reply, so they get a line of their own with
  // their count.
  if (AEntry.DroppedAfter > 0)
    lines << L(lang::lsMonitorLateBytes).arg(AEntry.DroppedAfter);
  return lines.join(QLatin1Char('\n'));
}

QString LineCell(const TLineEntry& AEntry, int AColumn, bool ADate) {
  // A marker row shows only its time and its not-recorded text; every other column is empty.
  if (AEntry.Marker() && AColumn != lcTime && AColumn != lcResult) return QString();
  switch (AColumn) {
    case lcTime: return FormatEntryTime(AEntry.TimeMs, ADate);
    case lcTRKNo: return QString::number(AEntry.TRKNo);
    case lcAddress: return QString::number(AEntry.Address);
    case lcOrigin: return OriginText(AEntry.Origin());
    case lcCommand: return CommandName(AEntry.Command);
    case lcRequest: return HexBytes(AEntry.Request);
    case lcReply: return HexBytes(AEntry.Reply);
    case lcResult: return DescribeEntry(AEntry);
    case lcDuration: return FormatDurationMs(AEntry.DurationUs);
    default: return QString();
  }
}

// ---- Exports -------------------------------------------------------------------------------

namespace {

QString CsvField(const QString& AText) {
  // A field stays bare unless it holds a comma, quote, CR or LF; a"b becomes "a""b" inside quotes.
  if (!AText.contains(QLatin1Char(',')) && !AText.contains(QLatin1Char('"')) &&
      !AText.contains(QLatin1Char('\r')) && !AText.contains(QLatin1Char('\n')))
    return AText;
  QString t = AText;
  t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + t + QLatin1Char('"');
}

// Tabs and line ends inside a text field would break its line.
QString TextField(QString AText) {
  // Each tab, CR or LF becomes a space, so one entry stays one line of the tab-separated file.
  for (QChar& c : AText)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
      c = QLatin1Char(' ');
  return AText;
}

QByteArray Export(const std::vector<const TLineEntry*>& AEntries, bool ACsv) {
  const QString sep = ACsv ? QStringLiteral(",") : QStringLiteral("\t");
  const QString end = ACsv ? QStringLiteral("\r\n") : QStringLiteral("\n");
  // Each cell is escaped the way its format needs.
  const auto field = [ACsv](const QString& AText) { return ACsv ? CsvField(AText) : TextField(AText); };
  QString out;
  QStringList row;
  // The title row uses the current language's column titles.
  for (int c = 0; c < lcCount; ++c) row << field(LineColumnTitle(c));
  out += row.join(sep) + end;
  for (const TLineEntry* e : AEntries) {
    // Null entries are skipped and leave no empty row.
    if (!e) continue;
    row.clear();
    // ADate is true here, so exported times carry the date, unlike the window's cells.
    for (int c = 0; c < lcCount; ++c) row << field(LineCell(*e, c, true));
    out += row.join(sep) + end;
  }
  return out.toUtf8();
}

}  // namespace

QByteArray ExportLineText(const std::vector<const TLineEntry*>& AEntries) {
  return Export(AEntries, false);
}

QByteArray ExportLineCsv(const std::vector<const TLineEntry*>& AEntries) {
  return Export(AEntries, true);
}
