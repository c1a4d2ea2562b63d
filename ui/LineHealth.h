// SPDX-License-Identifier: MIT
// Line health: per dispenser, how its exchanges went (failures by kind, failure rate over the
// last 100 and since the start, bytes dropped around its replies, the last good reply and
// the longest time without one), so a bad pump or cable shows at a glance. No widgets.
#pragma once
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "LineLog.h"

struct TPumpHealth {
  static constexpr int kWindow = 100;  // exchanges of the recent failure rate
  static constexpr double kRedRate = 0.05;

  int32_t TRKNo = 0;
  int32_t Address = 0;
  uint64_t Exchanges = 0;
  uint64_t Failures = 0;
  uint64_t NoReply = 0;       // no reply (and requests that could not be sent)
  uint64_t BadFrame = 0;      // broken frame or CRC
  uint64_t OtherAddress = 0;
  uint64_t OtherCommand = 0;
  uint64_t WrongCount = 0;
  uint64_t DroppedBytes = 0;  // around its frames, and still arriving after them
  uint64_t Echoes = 0;        // exchanges whose request came back in front of the reply
  int64_t FirstMs = 0;        // the first exchange
  int64_t LastGoodMs = 0;     // 0: none yet
  int64_t LongestWithoutMs = 0;
  // The last kWindow outcomes (true = failed), oldest first once full.
  std::vector<bool> Recent;
  size_t RecentNext = 0;
  uint32_t RecentFailed = 0;

  double RecentRate() const { return Recent.empty() ? 0 : double(RecentFailed) / double(Recent.size()); }
  double TotalRate() const { return Exchanges ? double(Failures) / double(Exchanges) : 0; }
  bool Red() const { return RecentRate() > kRedRate; }
};

class TLineHealth {
 public:
  void Add(const TLineEntry& AEntry);
  void Clear() { FPumps.clear(); }
  // Every dispenser with exchanges, by number.
  std::vector<const TPumpHealth*> Rows() const;
  const TPumpHealth* Pump(int32_t ATRKNo) const;

 private:
  std::map<int32_t, TPumpHealth> FPumps;
};

// Columns of the health table.
enum THealthColumn : int {
  hcPump, hcExchanges, hcNoReply, hcBadFrame, hcOtherAddress, hcOtherCommand, hcWrongCount,
  hcRecentRate, hcTotalRate, hcDropped, hcLastGood, hcLongest, hcEcho, hcCount
};
QString HealthColumnTitle(int AColumn);
QString HealthCell(const TPumpHealth& APump, int AColumn);
// "Pump N (address A)"
QString PumpLabel(int32_t ATRKNo, int32_t AAddress);
