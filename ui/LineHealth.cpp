// SPDX-License-Identifier: MIT
#include "LineHealth.h"

#include <QDateTime>
#include <algorithm>

#include "LangLocale.h"
#include "../i18n/LangIds.h"
#include "LangTable.h"

namespace {
// Title id of the no-reply column, used in kTitles below in place of a lang:: name.
enum : int { lsNoReply = 119 };

// QString::number writes a point whatever the C library's locale; the language's separator
// replaces it.
QString Percent(double ARate) { return LangNumberText(QString::number(ARate * 100.0, 'f', 1)) + QStringLiteral(" %"); }

// Milliseconds as seconds with one decimal and the language's separator: 1500 gives "1.5 s", with
// a comma where the language writes one.
QString Seconds(int64_t AMs) { return LangNumberText(QString::number(AMs / 1000.0, 'f', 1)) + QStringLiteral(" s"); }
}  // namespace

void TLineHealth::Add(const TLineEntry& AEntry) {
  if (AEntry.NotRecorded > 0) return;  // a marker, no exchange
  // Bytes of the previous reply's transmission count for the exchange whose read they would
  // have come in on: that of the pump that sent it.
  if (const int32_t trailing = AEntry.LateBytes + AEntry.EarlyBytes; trailing > 0) {
    // The trailing bytes go to LateOwner's row only if that pump already has one; bytes of a pump
    // with no exchange yet are counted nowhere.
    auto it = FPumps.find(AEntry.LateOwner);
    if (it != FPumps.end()) it->second.DroppedBytes += static_cast<uint64_t>(trailing);
  }
  // operator[] creates the row on a pump's first exchange, and Exchanges still being 0 marks it as
  // new for the setup below.
  TPumpHealth& p = FPumps[AEntry.TRKNo];
  if (p.Exchanges == 0) {
    p.TRKNo = AEntry.TRKNo;
    p.FirstMs = AEntry.TimeMs;
    p.Recent.reserve(TPumpHealth::kWindow);
  }
  // The address follows the latest exchange, so a pump whose address changes shows the new one.
  p.Address = AEntry.Address;
  ++p.Exchanges;
  const bool failed = AEntry.Failed();
  switch (AEntry.Result) {
    case TExchangeResult::Ok: break;
    case TExchangeResult::NotSent:
    // A request that could not be sent counts with the missing replies, as the header's NoReply
    // field says.
    case TExchangeResult::NoReply: ++p.NoReply; break;
    case TExchangeResult::BadFrame: ++p.BadFrame; break;
    case TExchangeResult::OtherAddress: ++p.OtherAddress; break;
    case TExchangeResult::OtherCommand: ++p.OtherCommand; break;
    case TExchangeResult::WrongCount: ++p.WrongCount; break;
  }
  if (failed) ++p.Failures;
  // DroppedAround counts only reply bytes outside the frame, the echo and the early bytes, and
  // only for Ok results, so failed exchanges add nothing here.
  p.DroppedBytes += static_cast<uint64_t>(AEntry.DroppedAround());
  if (AEntry.Echoed()) ++p.Echoes;
  // The longest time without a good reply: between good replies, and up to this exchange
  // while none comes.
  const int64_t since = p.LastGoodMs ? p.LastGoodMs : p.FirstMs;
  // Example: the first exchange at 1000 ms fails, so since is FirstMs; failures at 4000 and 9000
  // give 3000 and 8000, and a good reply at 10000 makes it 9000 and sets LastGoodMs.
  p.LongestWithoutMs = std::max(p.LongestWithoutMs, AEntry.TimeMs - since);
  if (!failed) p.LastGoodMs = AEntry.TimeMs;
  // Until kWindow outcomes are kept the vector grows; after that RecentNext points at the oldest
  // slot, whose failure is taken off RecentFailed before it is overwritten, so RecentFailed always
  // counts the failures among the kept outcomes.
  if (p.Recent.size() < static_cast<size_t>(TPumpHealth::kWindow)) {
    p.Recent.push_back(failed);
  } else {
    if (p.Recent[p.RecentNext]) --p.RecentFailed;
    p.Recent[p.RecentNext] = failed;
    p.RecentNext = (p.RecentNext + 1) % TPumpHealth::kWindow;
  }
  if (failed) ++p.RecentFailed;
}

// Pointers into the map, in ascending pump number; std::map nodes do not move when pumps are
// added, but Clear invalidates every one of them.
std::vector<const TPumpHealth*> TLineHealth::Rows() const {
  std::vector<const TPumpHealth*> out;
  out.reserve(FPumps.size());
  for (const auto& [no, p] : FPumps) out.push_back(&p);
  return out;
}

// nullptr for a pump with no exchange recorded since the last Clear.
const TPumpHealth* TLineHealth::Pump(int32_t ATRKNo) const {
  auto it = FPumps.find(ATRKNo);
  return it == FPumps.end() ? nullptr : &it->second;
}

QString PumpLabel(int32_t ATRKNo, int32_t AAddress) {
  return GetLangString(lang::lsHealthPumpLabel).arg(ATRKNo).arg(AAddress);
}

// kTitles follows THealthColumn's order; a column outside 0..hcCount-1 gets an empty title.
QString HealthColumnTitle(int AColumn) {
  static const int kTitles[hcCount] = {
      lang::lsHealthPump,       lang::lsHealthExchanges, lsNoReply,
      lang::lsHealthBadFrame,   lang::lsHealthOtherAddress, lang::lsHealthOtherCommand,
      lang::lsHealthWrongCount,             lang::lsHealthRecentRate, lang::lsHealthTotalRate,
      lang::lsHealthDropped,    lang::lsHealthLastGood,  lang::lsHealthLongest,
      lang::lsHealthEcho};
  return AColumn >= 0 && AColumn < hcCount ? GetLangString(kTitles[AColumn]) : QString();
}

QString HealthCell(const TPumpHealth& APump, int AColumn) {
  switch (AColumn) {
    case hcPump: return PumpLabel(APump.TRKNo, APump.Address);
    case hcExchanges: return QString::number(APump.Exchanges);
    case hcNoReply: return QString::number(APump.NoReply);
    case hcBadFrame: return QString::number(APump.BadFrame);
    case hcOtherAddress: return QString::number(APump.OtherAddress);
    case hcOtherCommand: return QString::number(APump.OtherCommand);
    case hcWrongCount: return QString::number(APump.WrongCount);
    case hcRecentRate: return Percent(APump.RecentRate());
    case hcTotalRate: return Percent(APump.TotalRate());
    case hcDropped: return QString::number(APump.DroppedBytes);
    case hcLastGood:
      // LastGoodMs 0 means no good reply yet and shows the language's "never" text; otherwise the
      // local time with milliseconds.
      return APump.LastGoodMs ? QDateTime::fromMSecsSinceEpoch(APump.LastGoodMs)
                                    .toString(QStringLiteral("hh:mm:ss.zzz"))
                              : GetLangString(lang::lsHealthNever);
    case hcLongest: return Seconds(APump.LongestWithoutMs);
    case hcEcho: return QString::number(APump.Echoes);
    default: return QString();
  }
}
