// SPDX-License-Identifier: MIT
// Reading closed duties back: their times, their counter reports and their orders.
#include "DutyHistory.h"

#include <sqlite3.h>

#include "ShiftDetails.h"

namespace {

// Builds one duty from the row the query currently stands on. The query must select DutyID,
// StartDate and StopDate. StopDate stays empty when the column is NULL, which is how an open duty
// reads.
TDutyInfo DutyFrom(const TQuery& AQ) {
  TDutyInfo d;
  d.DutyID = static_cast<int32_t>(AQ.FieldByName("DutyID").AsInteger());
  d.StartDate = AQ.FieldByName("StartDate").AsString();
  const TValue stop = AQ.FieldByName("StopDate");
  if (!stop.IsNull()) d.StopDate = stop.AsString();
  return d;
}

// A NULL column becomes nullopt rather than zero. An order with no LitrOut or CashOut stored then
// shows no value instead of a reading of 0.
std::optional<int32_t> OptInt(const TValue& AValue) {
  if (AValue.IsNull()) return std::nullopt;
  return static_cast<int32_t>(AValue.AsInteger());
}

}  // namespace

// Adds every column in int64 and ANDs the known flags across rows. One row with an unread start
// counter clears StartKnown for the total, while its number is still added to the sum. Example:
// rows with StartSum 100 and 250, the second not known, give StartSum 350 and StartKnown false. An
// empty list gives zeros with every flag true.
TReportTotals SumReport(const std::vector<TReportRow>& ARows) {
  TReportTotals t;
  for (const TReportRow& r : ARows) {
    t.StartSum += r.StartSum;
    t.StopSum += r.StopSum;
    t.TRKItog += r.TRKItog;
    t.OrderItog += r.OrderItog;
    t.DifItog += r.DifItog;
    t.StartKnown = t.StartKnown && r.StartKnown;
    t.StopKnown = t.StopKnown && r.StopKnown;
    // The result always equals StartKnown && StopKnown of the total, since each row's value is its
    // own start and stop flags ANDed.
    t.DifferencesKnown = t.DifferencesKnown && r.DifferencesKnown();
  }
  return t;
}

// Only rows with a stop date are returned. Each stored row is returned, and rows sharing a DutyID
// come newest Key first.
std::vector<TDutyInfo> ReadClosedDuties(TConnection& AWork) {
  TQuery q(AWork,
           "SELECT DutyID, StartDate, StopDate FROM Dutys WHERE StopDate IS NOT NULL"
           " ORDER BY DutyID DESC, Key DESC");
  q.Open();
  std::vector<TDutyInfo> out;
  for (q.First(); !q.Eof(); q.Next()) out.push_back(DutyFrom(q));
  return out;
}

// Returns the lowest-Key row of the duty, open or closed. Returns nullopt when the duty has no
// row.
std::optional<TDutyInfo> ReadDuty(TConnection& AWork, int32_t ADutyID) {
  TQuery q(AWork, "SELECT DutyID, StartDate, StopDate FROM Dutys WHERE DutyID=:DutyID ORDER BY Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  // A non-empty result is read from the row the query stands on after Open, with no First call.
  if (q.Eof()) return std::nullopt;
  return DutyFrom(q);
}

// Reads the stored counter rows in pump order, then applies the shift's counter marks. A pump with
// no mark keeps its rows' default known flags.
std::vector<TReportRow> ReadDutyReport(TConnection& AWork, int32_t ADutyID) {
  TQuery q(AWork,
           "SELECT Key, TRKNo, TRKStartSum, TRKStopSum, TRKItog, OrderItog, DifItog FROM Reports"
           " WHERE DutyID=:DutyID ORDER BY TRKNo, Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  std::vector<TReportRow> out;
  for (q.First(); !q.Eof(); q.Next()) {
    TReportRow r;
    r.Key = q.FieldByName("Key").AsInteger();
    r.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    r.StartSum = q.FieldByName("TRKStartSum").AsInteger();
    r.StopSum = q.FieldByName("TRKStopSum").AsInteger();
    r.TRKItog = q.FieldByName("TRKItog").AsInteger();
    r.OrderItog = q.FieldByName("OrderItog").AsInteger();
    r.DifItog = q.FieldByName("DifItog").AsInteger();
    out.push_back(r);
  }
  // Every mark is applied to every row with the same TRKNo. A pump with two rows gets both marked,
  // and a later mark for that pump overwrites the flags an earlier one set.
  for (const ShiftDetails::TCounterMark& m : ShiftDetails::ReadCounterMarks(AWork, ADutyID))
    for (TReportRow& r : out)
      if (r.TRKNo == m.TRKNo) ApplyCounterMark(r, m);
  return out;
}

// Sets all three flags from the mark, whatever they held before. Example: StopUnread true with a
// StopTyped value gives StopKnown true and StopTyped true. StopUnread false gives StopKnown true
// and StopTyped false. StopUnread true without a typed value gives both false.
void ApplyCounterMark(TReportRow& ARow, const ShiftDetails::TCounterMark& AMark) {
  ARow.StartKnown = !AMark.StartUnread;
  ARow.StopKnown = !AMark.StopUnread || AMark.StopTyped.has_value();
  ARow.StopTyped = AMark.StopUnread && AMark.StopTyped.has_value();
}

namespace {
// Opens the prepared query and maps each row. The caller's SQL must select every column read here.
// StopDate, LitrOut and CashOut stay empty when NULL.
std::vector<TOrderRow> ReadOrderRows(TQuery& q) {
  q.Open();
  std::vector<TOrderRow> out;
  for (q.First(); !q.Eof(); q.Next()) {
    TOrderRow r;
    r.Key = q.FieldByName("Key").AsInteger();
    r.DutyID = static_cast<int32_t>(q.FieldByName("DutyID").AsInteger());
    r.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    r.Price = static_cast<int32_t>(q.FieldByName("Price").AsInteger());
    r.LitrIn = static_cast<int32_t>(q.FieldByName("LitrIn").AsInteger());
    r.CashIn = static_cast<int32_t>(q.FieldByName("CashIn").AsInteger());
    r.StartDate = q.FieldByName("StartDate").AsString();
    const TValue stop = q.FieldByName("StopDate");
    if (!stop.IsNull()) r.StopDate = stop.AsString();
    r.LitrOut = OptInt(q.FieldByName("LitrOut"));
    r.CashOut = OptInt(q.FieldByName("CashOut"));
    out.push_back(r);
  }
  return out;
}
}  // namespace

std::vector<TOrderRow> ReadDutyOrders(TConnection& AWork, int32_t ADutyID) {
  TQuery q(AWork,
           "SELECT Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut,"
           " CashOut FROM Orders WHERE DutyID=:DutyID ORDER BY Key");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  return ReadOrderRows(q);
}

// Throws EDatabaseError when there is no handle, when the statement fails to prepare, or when
// stepping ends in anything but SQLITE_DONE.
std::vector<int64_t> ReadDutyOrderKeys(TConnection& AWork, int32_t ADutyID) {
  // Stepped directly: a shift may hold tens of thousands of orders, and only their keys are
  // wanted here (no row of values per order).
  sqlite3* db = AWork.Handle();
  if (!db) throw EDatabaseError("not connected");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT Key FROM Orders WHERE DutyID=?1 ORDER BY Key", -1, &st,
                         nullptr) != SQLITE_OK)
    throw EDatabaseError(sqlite3_errmsg(db));
  sqlite3_bind_int64(st, 1, ADutyID);
  std::vector<int64_t> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
  // The statement is released before the result is checked, so the throw below does not leave it
  // open.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(db));
  return out;
}

// Pages through a duty by key. A page starts at a key taken from ReadDutyOrderKeys, and the next
// page starts at the key after the page's last one. Example: keys 5, 8, 9 and 12 with AFromKey 8
// and ACount 2 give orders 8 and 9. A negative count means no limit under SQLite's LIMIT.
std::vector<TOrderRow> ReadDutyOrdersFrom(TConnection& AWork, int32_t ADutyID, int64_t AFromKey,
                                          int ACount) {
  TQuery q(AWork,
           "SELECT Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut,"
           " CashOut FROM Orders WHERE DutyID=:DutyID AND Key>=:FromKey ORDER BY Key"
           " LIMIT :Count");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("FromKey", TValue::Int(AFromKey));
  q.SetParam("Count", TValue::Int(ACount));
  return ReadOrderRows(q);
}
