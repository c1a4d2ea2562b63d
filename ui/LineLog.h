// SPDX-License-Identifier: MIT
// The line monitor's model without widgets: the last exchanges of the line in a bounded log,
// what each one meant, the view's filter and the text and CSV exports.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

#include "../link/LineObserver.h"

// Who caused an exchange: the operator's commands (price, dose, start, stop, reset,
// counters) or the reads that keep the dispensers fresh.
enum class TExchangeOrigin { Poll, Operator };
TExchangeOrigin OriginOf(uint8_t ACommand);

struct TLineEntry {
  uint64_t Seq = 0;  // numbering of the log, from 1; never reused
  int64_t TimeMs = 0;
  int32_t TRKNo = 0;
  int32_t Address = 0;
  uint8_t Command = 0;
  TExchangeResult Result = TExchangeResult::Ok;
  int32_t DurationUs = 0;
  QByteArray Request;  // stuffed, as written
  QByteArray Reply;    // raw, as read
  // The frame taken (or judged) among the reply bytes; the bytes around it were dropped.
  int32_t FrameStart = 0;
  int32_t FrameLen = 0;
  // Bytes still arriving after the line's previous reply (that of LateOwner), dropped before
  // this request.
  int32_t LateBytes = 0;
  int32_t LateOwner = 0;
  // The first bytes of Reply that came in while LateOwner's read would still have run: the
  // tail of that pump's transmission, not this pump's.
  int32_t EarlyBytes = 0;
  // Our request coming back among the reply bytes (an echoing line); EchoStart -1: none.
  int32_t EchoStart = -1;
  int32_t EchoLen = 0;
  // Bytes of this reply that were still arriving after the read and were dropped before the
  // next request (set when that request's exchange comes in).
  int32_t DroppedAfter = 0;
  // A marker row instead of an exchange: this many exchanges were not recorded (the queue
  // was full).
  uint64_t NotRecorded = 0;
  bool Failed() const { return NotRecorded == 0 && Result != TExchangeResult::Ok; }
  bool Marker() const { return NotRecorded > 0; }
  // Reply bytes of this exchange dropped around the frame taken (the echo of the request
  // and the previous pump's early bytes are not among them).
  int32_t DroppedAround() const {
    const int32_t n = static_cast<int32_t>(Reply.size()) - FrameLen - EchoLen - EarlyBytes;
    return Result == TExchangeResult::Ok && FrameLen > 0 && n > 0 ? n : 0;
  }
  bool Echoed() const { return EchoStart >= 0 && EchoLen > 0; }
  TExchangeOrigin Origin() const { return OriginOf(Command); }
};

// The last ACapacity exchanges, oldest first.
class TLineLog {
 public:
  static constexpr size_t kCapacity = 10000;
  explicit TLineLog(size_t ACapacity = kCapacity) : FCapacity(ACapacity ? ACapacity : 1) {}

  // Appends (numbering it) and forgets the oldest beyond the capacity.
  void Add(TLineEntry AEntry);
  void Add(const TExchangeRecord& ARecord);
  // Moves what the queue holds into the log, at most AMax records; returns how many.
  size_t Drain(TExchangeQueue& AQueue, size_t AMax = static_cast<size_t>(-1));
  void Clear();  // numbering goes on

  size_t Size() const { return FEntries.size(); }
  size_t Capacity() const { return FCapacity; }
  const TLineEntry& At(size_t AIndex) const { return FEntries[AIndex]; }
  uint64_t FirstSeq() const { return FEntries.empty() ? FNextSeq : FEntries.front().Seq; }
  uint64_t NextSeq() const { return FNextSeq; }
  const TLineEntry* BySeq(uint64_t ASeq) const;  // null once forgotten

 private:
  size_t FCapacity;
  std::deque<TLineEntry> FEntries;
  uint64_t FNextSeq = 1;
};

// What the view shows: one dispenser (0: all) and/or failures only.
struct TLineFilter {
  int32_t TRKNo = 0;
  bool FailuresOnly = false;
  bool Accepts(const TLineEntry& AEntry) const {
    if (AEntry.Marker()) return true;  // which pumps lost exchanges is not known
    return (TRKNo == 0 || AEntry.TRKNo == TRKNo) && (!FailuresOnly || AEntry.Failed());
  }
};

// Columns of the view and of both exports.
enum TLineColumn : int {
  lcTime, lcTRKNo, lcAddress, lcOrigin, lcCommand, lcRequest, lcReply, lcResult, lcDuration,
  lcCount
};
QString LineColumnTitle(int AColumn);

QString CommandName(uint8_t ACommand);  // the command's operation name
QString HexBytes(const QByteArray& ABytes);  // "01 0A FF"
QString FormatEntryTime(int64_t ATimeMs, bool AWithDate);  // local "[yyyy-MM-dd ]hh:mm:ss.zzz"
QString FormatDurationMs(int32_t ADurationUs);  // "31.2"
QString OriginText(TExchangeOrigin AOrigin);
// The failure, or what the reply carried (state and flag, volume and money, totalizers,
// price), decoded from the raw reply.
QString DescribeEntry(const TLineEntry& AEntry);
// Text of one cell; ADate puts the date before the time (exports).
QString LineCell(const TLineEntry& AEntry, int AColumn, bool ADate = false);
// The whole reply for a tooltip: 16 bytes a line, the bytes dropped around the frame marked.
QString ReplyDetail(const TLineEntry& AEntry);

// Tab-separated text with a title line, LF line ends, UTF-8.
QByteArray ExportLineText(const std::vector<const TLineEntry*>& AEntries);
// CSV as RFC 4180 has it: a title row, CRLF line ends, fields with a comma, a quote, CR or
// LF quoted with their quotes doubled; UTF-8.
QByteArray ExportLineCsv(const std::vector<const TLineEntry*>& AEntries);
