// SPDX-License-Identifier: MIT
// The pump's volume totalizer kept with each order (hundredths, NULL while not read): read
// when the order starts and when it ends, so that any counter report can be checked order by
// order. The two columns are added to an older Orders table when missing.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class TConnection;

namespace OrderCounters {

// Adds StartCounter and StopCounter to Orders when missing.
void EnsureColumns(TConnection& AWork);
bool HasColumns(TConnection& AWork);

// Writes one order's totalizer at its start / its end.
void WriteStart(TConnection& AWork, int64_t AOrderKey, int64_t ACounter);
void WriteStop(TConnection& AWork, int64_t AOrderKey, int64_t ACounter);

// An order of a shift as the counter check sees it.
struct TOrderEvidence {
  int64_t Key = 0;
  int32_t TRKNo = 0;
  bool Finished = false;  // StopDate set
  int64_t LitrOut = 0;    // NULL as 0
  std::optional<int64_t> StartCounter;
  std::optional<int64_t> StopCounter;
};
std::vector<TOrderEvidence> ReadShiftOrders(TConnection& AWork, int32_t ADutyID);
// The open duty (the highest without a stop date) and the number of pump ATRKNo's orders in
// it; none without an open duty or without the tables. A pump with orders there keeps its
// number and bus address until the duty is closed: the duty's start counter is read per
// address, and orders at the old one would stay in a sum the new one's counter cannot match.
struct TOpenDutyOrders {
  int32_t DutyID = 0;
  int64_t Orders = 0;
};
std::optional<TOpenDutyOrders> OrdersInOpenDuty(TConnection& AWork, int32_t ATRKNo);

// Keys of the shift's closed orders whose end totalizer is not read (none without the columns).
std::vector<int64_t> EndUnread(TConnection& AWork, int32_t ADutyID);

// What a report depends on may have changed when this mark differs from one taken before:
// a write of this connection (total changes) or a commit of another one (data version).
struct TChangeMark {
  int64_t Changes = 0;
  int64_t DataVersion = 0;
  bool operator==(const TChangeMark& A) const {
    return Changes == A.Changes && DataVersion == A.DataVersion;
  }
  bool operator!=(const TChangeMark& A) const { return !(*this == A); }
};
TChangeMark Mark(TConnection& AWork);

// Per pump, a digest of every column of the shift's order rows and of its start counter:
// tells which pumps' orders changed between two looks. Rows of other tables (events, line
// health) do not enter it.
using TDigest = std::map<int32_t, std::vector<int64_t>>;
TDigest Digest(TConnection& AWork, int32_t ADutyID);

// One pump's totalizer as a close (or a paper) read it.
struct TCounterRead {
  int32_t TRKNo = 0;
  bool Read = false;    // answered now (false: the last known value, confirmed by the operator)
  int64_t Counter = 0;  // hundredths
};

// Why a pump's orders do not fit the counter read: an order still open, or one whose end
// totalizer is past the counter read (it ended after the read). Pumps whose counter was not
// read are not checked against it.
std::vector<int32_t> PumpsMovedSinceRead(const std::vector<TOrderEvidence>& AOrders,
                                         const std::vector<TCounterRead>& ACounters);

}  // namespace OrderCounters
