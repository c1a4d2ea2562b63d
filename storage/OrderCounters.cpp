// SPDX-License-Identifier: MIT
#include "OrderCounters.h"

#include <algorithm>
#include <sqlite3.h>

#include "Dataset.h"
#include "PtnLL.h"

namespace OrderCounters {

namespace {
bool HasColumn(TConnection& AWork, const char* AColumn) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM pragma_table_info('Orders') WHERE name=:Name");
  q.SetParam("Name", TValue::Text(AColumn));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

// Keeps NULL apart from zero: a counter never read stays empty instead of reading as 0.
std::optional<int64_t> Opt(const TValue& A) {
  if (A.IsNull()) return std::nullopt;
  return A.AsInteger();
}

// EnsureColumns runs before every write so an older file gains the columns instead of failing the
// UPDATE; a key with no row updates nothing and raises nothing here.
void WriteCounter(TConnection& AWork, const char* ASQL, int64_t AKey, int64_t ACounter) {
  EnsureColumns(AWork);
  TQuery q(AWork, ASQL);
  q.SetParam("Counter", TValue::Int(ACounter));
  q.SetParam("Key", TValue::Int(AKey));
  q.ExecSQL();
}
}  // namespace

bool HasColumns(TConnection& AWork) {
  return HasColumn(AWork, "StartCounter") && HasColumn(AWork, "StopCounter");
}

// Each column is checked and added on its own, so a file holding only one of them gains the other;
// existing rows get NULL, that is "not read".
void EnsureColumns(TConnection& AWork) {
  if (!HasColumn(AWork, "StartCounter"))
    AWork.ExecScript("ALTER TABLE Orders ADD COLUMN StartCounter integer");
  if (!HasColumn(AWork, "StopCounter"))
    AWork.ExecScript("ALTER TABLE Orders ADD COLUMN StopCounter integer");
}

void WriteStart(TConnection& AWork, int64_t AOrderKey, int64_t ACounter) {
  WriteCounter(AWork, "UPDATE Orders SET StartCounter=:Counter WHERE Key=:Key", AOrderKey, ACounter);
}

void WriteStop(TConnection& AWork, int64_t AOrderKey, int64_t ACounter) {
  WriteCounter(AWork, "UPDATE Orders SET StopCounter=:Counter WHERE Key=:Key", AOrderKey, ACounter);
}

std::vector<TOrderEvidence> ReadShiftOrders(TConnection& AWork, int32_t ADutyID) {
  const bool counters = HasColumns(AWork);
  // Without the columns the same field names are selected as NULL, so the loop below reads both
  // layouts alike and gets empty counters.
  TQuery q(AWork, counters ? "SELECT Key, TRKNo, StopDate, LitrOut, StartCounter, StopCounter"
                             " FROM Orders WHERE DutyID=:DutyID ORDER BY Key"
                           : "SELECT Key, TRKNo, StopDate, LitrOut, NULL AS StartCounter,"
                             " NULL AS StopCounter FROM Orders WHERE DutyID=:DutyID ORDER BY Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  std::vector<TOrderEvidence> out;
  for (q.First(); !q.Eof(); q.Next()) {
    TOrderEvidence o;
    o.Key = q.FieldByName("Key").AsInteger();
    o.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    o.Finished = !q.FieldByName("StopDate").IsNull();
    o.LitrOut = q.FieldByName("LitrOut").IsNull() ? 0 : q.FieldByName("LitrOut").AsInteger();
    o.StartCounter = Opt(q.FieldByName("StartCounter"));
    o.StopCounter = Opt(q.FieldByName("StopCounter"));
    out.push_back(o);
  }
  return out;
}

// Without the columns no end reading can exist, so nothing is reported rather than every closed
// order.
std::vector<int64_t> EndUnread(TConnection& AWork, int32_t ADutyID) {
  std::vector<int64_t> out;
  if (!HasColumns(AWork)) return out;
  TQuery q(AWork, "SELECT Key FROM Orders WHERE DutyID=:DutyID AND StopDate IS NOT NULL"
                  " AND StopCounter IS NULL ORDER BY Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName("Key").AsInteger());
  return out;
}

std::optional<TOpenDutyOrders> OrdersInOpenDuty(TConnection& AWork, int32_t ATRKNo) {
  // Both tables must exist before the query below can be prepared; with either missing there is no
  // answer.
  TQuery t(AWork,
           "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name IN ('Dutys','Orders')");
  t.Open();
  if (t.FieldByName("N").AsInteger() < 2) return std::nullopt;
  // The result can carry a duty with N = 0 when the pump has no orders in it; with no open duty
  // the query returns no row.
  TQuery q(AWork,
           "SELECT d.DutyID AS DutyID, (SELECT Count(*) FROM Orders o WHERE o.DutyID=d.DutyID"
           " AND o.TRKNo=:TRKNo) AS N FROM Dutys d WHERE d.StopDate IS NULL"
           " ORDER BY d.DutyID DESC LIMIT 1");
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  if (q.Eof()) return std::nullopt;
  return TOpenDutyOrders{static_cast<int32_t>(q.FieldByName("DutyID").AsInteger()),
                         q.FieldByName("N").AsInteger()};
}

TChangeMark Mark(TConnection& AWork) {
  TChangeMark m;
  // Counts rows changed through this connection only; data_version below moves when another
  // connection commits, so together they cover both kinds of change.
  m.Changes = sqlite3_total_changes64(AWork.Handle());
  TQuery q(AWork, "PRAGMA data_version");
  q.Open();
  m.DataVersion = q.Eof() ? 0 : q.FieldByName("data_version").AsInteger();
  return m;
}

TDigest Digest(TConnection& AWork, int32_t ADutyID) {
  // Every column of every order row, in key order, and the pump's start counter: a change of
  // any of them (not only one that alters a sum) changes the pump's digest.
  const bool counters = HasColumns(AWork);
  // quote() writes NULL as NULL and text in quotes, so a NULL and an empty text give different
  // strings and so different hashes.
  const std::string row =
      std::string("quote(Key)||','||quote(Price)||','||quote(LitrIn)||','||quote(CashIn)||','||"
                  "quote(StartDate)||','||quote(StopDate)||','||quote(LitrOut)||','||"
                  "quote(CashOut)") +
      (counters ? "||','||quote(StartCounter)||','||quote(StopCounter)" : "");
  TDigest d;
  // A 64-bit FNV-1a fold; the trailing 0xFF after each row keeps rows "ab","c" from hashing like
  // "a","bc".
  auto fold = [](int64_t& AHash, const std::string& AText) {
    uint64_t h = static_cast<uint64_t>(AHash);
    for (unsigned char c : AText) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFFu) * 1099511628211ull;  // row separator
    AHash = static_cast<int64_t>(h);
  };
  constexpr int64_t kBasis = static_cast<int64_t>(14695981039346656037ull);
  TQuery q(AWork, "SELECT TRKNo, " + row +
                      " AS R FROM Orders WHERE DutyID=:DutyID ORDER BY TRKNo, Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<int64_t>& v = d[static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger())];
    // Per pump: [0] order count, [1] hash of its order rows, [2] hash of its start counter rows,
    // both hashes starting at the basis.
    if (v.empty()) v = {0, kBasis, kBasis};
    ++v[0];
    fold(v[1], q.FieldByName("R").AsString());
  }
  q.Close();
  TQuery t(AWork,
           "SELECT Count(*) AS N FROM pragma_table_info('StartCounters') WHERE name='Adress'");
  t.Open();
  // A table without Adress, or no StartCounters table at all, leaves every [2] at the basis.
  if (t.FieldByName("N").AsInteger() == 0) return d;  // an older file: no start counters kept
  TQuery s(AWork,
           "SELECT TRKNo, quote(Counter)||','||quote(Adress) AS R FROM StartCounters"
           " WHERE DutyID=:DutyID");
  s.SetParam("DutyID", TValue::Int(ADutyID));
  s.Open();
  for (s.First(); !s.Eof(); s.Next()) {
    std::vector<int64_t>& v = d[static_cast<int32_t>(s.FieldByName("TRKNo").AsInteger())];
    // A pump with a start counter but no orders still gets an entry, with count 0.
    if (v.empty()) v = {0, kBasis, kBasis};
    fold(v[2], s.FieldByName("R").AsString());
  }
  return d;
}

// Pumps are noted once each in the order met, then sorted; for example open orders on pumps 5 then
// 2 give [2, 5].
std::vector<int32_t> PumpsMovedSinceRead(const std::vector<TOrderEvidence>& AOrders,
                                         const std::vector<TCounterRead>& ACounters) {
  std::vector<int32_t> moved;
  auto note = [&](int32_t ATRKNo) {
    if (std::find(moved.begin(), moved.end(), ATRKNo) == moved.end()) moved.push_back(ATRKNo);
  };
  for (const TOrderEvidence& o : AOrders) {
    const auto c = std::find_if(ACounters.begin(), ACounters.end(),
                                [&](const TCounterRead& r) { return r.TRKNo == o.TRKNo; });
    // An open order marks its pump whatever the counters hold.
    if (!o.Finished) {
      note(o.TRKNo);
      continue;
    }
    // A finished order is checked only when its pump's counter was actually answered now and the
    // order's end totalizer is known; otherwise it is skipped, not flagged.
    if (c == ACounters.end() || !c->Read || !o.StopCounter) continue;
    // Ended after the read: its end totalizer lies beyond the counter read (across the wrap).
    if (CounterDifference(c->Counter, *o.StopCounter) > 0) note(o.TRKNo);
  }
  std::sort(moved.begin(), moved.end());
  return moved;
}

}  // namespace OrderCounters
