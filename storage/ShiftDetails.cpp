// SPDX-License-Identifier: MIT
// Money, stopped orders and counter marks of a shift.
#include "ShiftDetails.h"

#include <algorithm>

#include "Data1.h"

namespace ShiftDetails {

namespace {
// Round(ANum / ADen), halves to the even neighbour; ADen > 0.
int64_t DivHalfEvenInt(int64_t ANum, int64_t ADen) {
  // C++ division truncates toward zero, so a negative ANum leaves a negative remainder. The
  // adjustment turns q into the floor and r into 0..ADen-1. For example, -7/2 gives q=-3 and r=-1,
  // which become q=-4 and r=1. That is a tie with q even, so -4 is returned (-3.5 rounds to -4).
  int64_t q = ANum / ADen, r = ANum % ADen;
  if (r < 0) {
    r += ADen;
    --q;
  }
  // A remainder past the half rounds up. An exact half rounds up only when q is odd, landing on
  // the even neighbour: 5/2 gives q=2, r=1, tie, so 2; 7/2 gives q=3, r=1, tie, so 4.
  if (2 * r > ADen || (2 * r == ADen && (q & 1))) ++q;
  return q;
}
}  // namespace

// The OrderKey primary key keeps at most one row per order, which MarkStopped's INSERT OR IGNORE
// relies on.
const char* const CreateStoppedOrders =
    "Create Table If Not Exists StoppedOrders(\n"
    "OrderKey integer not null primary key,\n"
    "StopDate TimeStamp not null);\n";
// The primary key allows one mark per duty and pump. EnsureCounterMarks adds the last three
// columns to a table created without them.
const char* const CreateCounterMarks =
    "Create Table If Not Exists CounterMarks(\n"
    "DutyID integer not null,\n"
    "TRKNo integer not null,\n"
    "StopUnread integer not null,\n"
    "LastRead TimeStamp,\n"
    "StartUnread integer not null,\n"
    "StopTyped integer,\n"
    "TypedBy text,\n"
    "TypedAt varchar(19),\n"
    "primary key (DutyID, TRKNo));\n";

const char* const CreateOrderFigures =
    "Create Table If Not Exists OrderFigures(\n"
    "OrderKey integer not null primary key,\n"
    "FlowAvg integer,\n"
    "FlowPeak integer,\n"
    "StartMs integer);\n";
const char* const CreateLinkFigures =
    "Create Table If Not Exists LinkFigures(\n"
    "DutyID integer not null,\n"
    "TRKNo integer not null,\n"
    "Drops integer not null,\n"
    "NoLinkMs integer not null,\n"
    "primary key (DutyID, TRKNo));\n";

// Reads the SQLite catalog. The readers below call it first, so a Work.db without the table gives
// an empty or false result rather than a query error.
bool HasTable(TConnection& AWork, const char* AName) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text(AName));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

bool HasColumn(TConnection& AWork, const char* ATable, const char* AColumn) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM pragma_table_info(:Table) WHERE name=:Name");
  q.SetParam("Table", TValue::Text(ATable));
  q.SetParam("Name", TValue::Text(AColumn));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

namespace {
// A missing table is created whole, with the typed columns, so the column checks are skipped. An
// existing table gets each typed column only when absent, because SQLite's ADD COLUMN fails on a
// column that is already there.
void EnsureCounterMarks(TConnection& AWork) {
  if (!HasTable(AWork, "CounterMarks")) {
    AWork.ExecScript(CreateCounterMarks);
    return;
  }
  if (!HasColumn(AWork, "CounterMarks", "StopTyped"))
    AWork.ExecScript("ALTER TABLE CounterMarks ADD COLUMN StopTyped integer");
  if (!HasColumn(AWork, "CounterMarks", "TypedBy"))
    AWork.ExecScript("ALTER TABLE CounterMarks ADD COLUMN TypedBy text");
  if (!HasColumn(AWork, "CounterMarks", "TypedAt"))
    AWork.ExecScript("ALTER TABLE CounterMarks ADD COLUMN TypedAt varchar(19)");
}
}  // namespace

void EnsureTables(TConnection& AWork) {
  if (!HasTable(AWork, "StoppedOrders")) AWork.ExecScript(CreateStoppedOrders);
  EnsureCounterMarks(AWork);
  if (!HasTable(AWork, "OrderFigures")) AWork.ExecScript(CreateOrderFigures);
  if (!HasTable(AWork, "LinkFigures")) AWork.ExecScript(CreateLinkFigures);
}

// OR IGNORE makes a second stop of the same order a no-op, so the first StopDate stays.
void MarkStopped(TConnection& AWork, int64_t AOrderKey, const std::string& AWhen) {
  if (!HasTable(AWork, "StoppedOrders")) AWork.ExecScript(CreateStoppedOrders);
  TQuery q(AWork, "INSERT OR IGNORE INTO StoppedOrders VALUES(:OrderKey, :StopDate)");
  q.SetParam("OrderKey", TValue::Int(AOrderKey));
  q.SetParam("StopDate", TValue::Text(AWhen));
  q.ExecSQL();
}

bool IsStopped(TConnection& AWork, int64_t AOrderKey) {
  if (!HasTable(AWork, "StoppedOrders")) return false;
  TQuery q(AWork, "SELECT Count(*) AS N FROM StoppedOrders WHERE OrderKey=:OrderKey");
  q.SetParam("OrderKey", TValue::Int(AOrderKey));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

// The join with Orders limits the set to the duty; a stopped key with no Orders row is left out.
std::set<int64_t> StoppedOrders(TConnection& AWork, int32_t ADutyID) {
  std::set<int64_t> out;
  if (!HasTable(AWork, "StoppedOrders")) return out;
  TQuery q(AWork,
           "SELECT s.OrderKey AS OrderKey FROM StoppedOrders s JOIN Orders o ON o.Key = s.OrderKey"
           " WHERE o.DutyID=:DutyID");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) out.insert(q.FieldByName("OrderKey").AsInteger());
  return out;
}

// One query is reused for every mark, with all parameters set again each time. OR REPLACE
// overwrites an existing mark of the same duty and pump. A mark with neither flag is skipped.
// LastRead is written only with StopUnread, so a StartUnread-only mark stores NULL there. For
// example, StopUnread=false, StartUnread=true, StopTyped=123 stores 0, NULL, 1 and NULL typed
// columns.
void WriteCounterMarks(TConnection& AWork, int32_t ADutyID, const std::vector<TCounterMark>& AMarks) {
  EnsureCounterMarks(AWork);
  TQuery q(AWork,
           "INSERT OR REPLACE INTO CounterMarks(DutyID, TRKNo, StopUnread, LastRead, StartUnread,"
           " StopTyped, TypedBy, TypedAt) VALUES(:DutyID, :TRKNo, :StopUnread, :LastRead,"
           " :StartUnread, :StopTyped, :TypedBy, :TypedAt)");
  for (const TCounterMark& m : AMarks) {
    if (!m.StopUnread && !m.StartUnread) continue;
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.SetParam("TRKNo", TValue::Int(m.TRKNo));
    q.SetParam("StopUnread", TValue::Int(m.StopUnread ? 1 : 0));
    q.SetParam("LastRead", m.StopUnread && !m.LastRead.empty() ? TValue::Text(m.LastRead) : TValue());
    q.SetParam("StartUnread", TValue::Int(m.StartUnread ? 1 : 0));
    // A typed reading is kept only with a stop counter not read and a value present; otherwise all
    // three typed columns go in as NULL together.
    const bool typed = m.StopUnread && m.StopTyped;
    q.SetParam("StopTyped", typed ? TValue::Int(*m.StopTyped) : TValue());
    q.SetParam("TypedBy", typed ? TValue::Text(m.TypedBy) : TValue());
    q.SetParam("TypedAt", typed ? TValue::Text(m.TypedAt) : TValue());
    q.ExecSQL();
  }
}

std::vector<TCounterMark> ReadCounterMarks(TConnection& AWork, int32_t ADutyID) {
  std::vector<TCounterMark> out;
  if (!HasTable(AWork, "CounterMarks")) return out;
  // An older file (read only by an export) may lack the typed reading's columns.
  const bool typed = HasColumn(AWork, "CounterMarks", "StopTyped");
  // The NULL aliases give both queries the same field names, so the loop reads either one
  // unchanged and finds StopTyped null.
  TQuery q(AWork, typed ? "SELECT TRKNo, StopUnread, LastRead, StartUnread, StopTyped, TypedBy,"
                          " TypedAt FROM CounterMarks WHERE DutyID=:DutyID ORDER BY TRKNo"
                        : "SELECT TRKNo, StopUnread, LastRead, StartUnread, NULL AS StopTyped,"
                          " NULL AS TypedBy, NULL AS TypedAt FROM CounterMarks"
                          " WHERE DutyID=:DutyID ORDER BY TRKNo");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) {
    TCounterMark m;
    m.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    m.StopUnread = q.FieldByName("StopUnread").AsInteger() != 0;
    m.LastRead = q.FieldByName("LastRead").AsString();
    m.StartUnread = q.FieldByName("StartUnread").AsInteger() != 0;
    const TValue t = q.FieldByName("StopTyped");
    // Mirrors WriteCounterMarks: typed values are taken only for a StopUnread mark with a stored
    // reading.
    if (m.StopUnread && !t.IsNull()) {
      m.StopTyped = t.AsInteger();
      m.TypedBy = q.FieldByName("TypedBy").AsString();
      m.TypedAt = q.FieldByName("TypedAt").AsString();
    }
    out.push_back(m);
  }
  return out;
}

// Gets its answer in two steps. When the previous duty has no Reports row for the pump, no counter
// was read then, so the answer is true even without CounterMarks. Otherwise only a StopUnread mark
// with no LastRead counts; a missing marks table means false.
bool StartCounterUnread(TConnection& AWork, int32_t APrevDutyID, int32_t ATRKNo) {
  {
    TQuery q(AWork, "SELECT Count(*) AS N FROM Reports WHERE DutyID=:DutyID AND TRKNo=:TRKNo");
    q.SetParam("DutyID", TValue::Int(APrevDutyID));
    q.SetParam("TRKNo", TValue::Int(ATRKNo));
    q.Open();
    if (q.FieldByName("N").AsInteger() == 0) return true;
  }
  if (!HasTable(AWork, "CounterMarks")) return false;
  TQuery q(AWork,
           "SELECT Count(*) AS N FROM CounterMarks WHERE DutyID=:DutyID AND TRKNo=:TRKNo"
           " AND StopUnread <> 0 AND LastRead IS NULL");
  q.SetParam("DutyID", TValue::Int(APrevDutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

std::vector<TPumpMoney> ShiftMoney(TConnection& AWork, int32_t ADutyID) {
  TQuery q(AWork,
           "SELECT TRKNo, Price, Count(*) AS N, Sum(Coalesce(LitrOut, 0)) AS L,"
           " Sum(Coalesce(CashOut, 0)) AS M, Min(Key) AS First FROM Orders"
           " WHERE DutyID=:DutyID GROUP BY TRKNo, Price ORDER BY TRKNo, First");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.Open();
  std::vector<TPumpMoney> out;
  for (q.First(); !q.Eof(); q.Next()) {
    const int32_t trk = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    // A new pump entry opens whenever TRKNo changes. This works because the ORDER BY keeps each
    // pump's groups together.
    if (out.empty() || out.back().TRKNo != trk) {
      out.emplace_back();
      out.back().TRKNo = trk;
    }
    TPriceLine l;
    l.Price = static_cast<int32_t>(q.FieldByName("Price").AsInteger());
    l.Orders = static_cast<int32_t>(q.FieldByName("N").AsInteger());
    l.Litres = q.FieldByName("L").AsInteger();
    l.Money = q.FieldByName("M").AsInteger();
    TPumpMoney& p = out.back();
    p.Orders += l.Orders;
    p.Litres += l.Litres;
    p.Money += l.Money;
    p.Prices.push_back(l);
  }
  return out;
}

namespace {
// Opt maps an empty optional to a NULL TValue; OptOf maps a NULL field back to nullopt.
TValue Opt(const std::optional<int64_t>& A) { return A ? TValue::Int(*A) : TValue(); }
std::optional<int64_t> OptOf(const TValue& A) {
  if (A.IsNull()) return std::nullopt;
  return A.AsInteger();
}
}  // namespace

// The int32 figures are widened to int64 for Opt. OR REPLACE means a second write for the same
// order replaces all three figures, turning a value into NULL when the new argument is empty.
void WriteFuelling(TConnection& AWork, int64_t AOrderKey, std::optional<int32_t> AFlowAvg,
                   std::optional<int32_t> AFlowPeak, std::optional<int64_t> AStartMs) {
  if (!HasTable(AWork, "OrderFigures")) AWork.ExecScript(CreateOrderFigures);
  TQuery q(AWork, "INSERT OR REPLACE INTO OrderFigures VALUES(:OrderKey, :FlowAvg, :FlowPeak, :StartMs)");
  q.SetParam("OrderKey", TValue::Int(AOrderKey));
  q.SetParam("FlowAvg", Opt(AFlowAvg ? std::optional<int64_t>(*AFlowAvg) : std::nullopt));
  q.SetParam("FlowPeak", Opt(AFlowPeak ? std::optional<int64_t>(*AFlowPeak) : std::nullopt));
  q.SetParam("StartMs", Opt(AStartMs));
  q.ExecSQL();
}

// The upsert inserts on a pump's first call and adds to the stored totals afterwards. For example,
// calls with 2 drops/1500 ms and then 1/500 leave 3 drops and 2000 ms.
void AddLink(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t ADrops, int64_t ANoLinkMs) {
  if (!HasTable(AWork, "LinkFigures")) AWork.ExecScript(CreateLinkFigures);
  TQuery q(AWork,
           "INSERT INTO LinkFigures VALUES(:DutyID, :TRKNo, :Drops, :NoLinkMs)"
           " ON CONFLICT(DutyID, TRKNo) DO UPDATE SET Drops = Drops + excluded.Drops,"
           " NoLinkMs = NoLinkMs + excluded.NoLinkMs");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.SetParam("Drops", TValue::Int(ADrops));
  q.SetParam("NoLinkMs", TValue::Int(ANoLinkMs));
  q.ExecSQL();
}

std::vector<TPumpFiguresRow> ReadPumpFigures(TConnection& AWork, int32_t ADutyID) {
  std::vector<TPumpFiguresRow> out;
  // Finds the pump's row by linear search or appends a new one. The returned reference is used
  // before the next call, since an append can move the vector.
  auto row = [&](int32_t ATRKNo) -> TPumpFiguresRow& {
    for (TPumpFiguresRow& r : out)
      if (r.TRKNo == ATRKNo) return r;
    out.push_back({});
    out.back().TRKNo = ATRKNo;
    return out.back();
  };
  {
    // Pumps with orders get a row first, so they appear even with no figures at all.
    TQuery q(AWork, "SELECT DISTINCT TRKNo FROM Orders WHERE DutyID=:DutyID");
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) row(static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger()));
  }
  if (HasTable(AWork, "OrderFigures")) {
    TQuery q(AWork,
             "SELECT o.TRKNo AS TRKNo, f.FlowAvg AS FlowAvg, f.FlowPeak AS FlowPeak,"
             " f.StartMs AS StartMs FROM OrderFigures f JOIN Orders o ON o.Key = f.OrderKey"
             " WHERE o.DutyID=:DutyID ORDER BY o.Key");
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.Open();
    // sums and starts are per-pump lists, filled here and reduced after the loop into FlowAvg and
    // StartMedianMs.
    std::vector<std::pair<int32_t, int64_t>> sums;  // per pump: sum of average flows
    std::vector<std::pair<int32_t, std::vector<int64_t>>> starts;
    for (q.First(); !q.Eof(); q.Next()) {
      TPumpFiguresRow& r = row(static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger()));
      const std::optional<int64_t> avg = OptOf(q.FieldByName("FlowAvg"));
      const std::optional<int64_t> peak = OptOf(q.FieldByName("FlowPeak"));
      const std::optional<int64_t> start = OptOf(q.FieldByName("StartMs"));
      // Fuellings counts only orders with a FlowAvg, so every pump in sums has Fuellings of at
      // least 1 and the division below has a positive divisor.
      if (avg) {
        ++r.Fuellings;
        auto it = std::find_if(sums.begin(), sums.end(), [&](auto& p) { return p.first == r.TRKNo; });
        if (it == sums.end()) sums.push_back({r.TRKNo, *avg}); else it->second += *avg;
      }
      // Keeps the highest peak seen; the first peak fills an empty FlowPeak.
      if (peak && (!r.FlowPeak || *peak > *r.FlowPeak)) r.FlowPeak = static_cast<int32_t>(*peak);
      if (start) {
        auto it = std::find_if(starts.begin(), starts.end(), [&](auto& p) { return p.first == r.TRKNo; });
        if (it == starts.end()) starts.push_back({r.TRKNo, {*start}}); else it->second.push_back(*start);
      }
    }
    for (const auto& [trk, sum] : sums) {
      TPumpFiguresRow& r = row(trk);
      // The mean is rounded half to even. For example, averages 1000 and 1001 sum to 2001; 2001/2
      // is 1000.5, a tie with q=1000 even, so FlowAvg is 1000.
      r.FlowAvg = static_cast<int32_t>(DivHalfEvenInt(sum, r.Fuellings));
    }
    for (auto& [trk, v] : starts) {
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      // An odd count takes the middle value. An even count takes the rounded mean of the two
      // middle values, e.g. 300, 400, 500, 700 gives 450, and 300, 401 gives 701/2, a tie that
      // rounds to 350.
      row(trk).StartMedianMs = n % 2 ? v[n / 2] : DivHalfEvenInt(v[n / 2 - 1] + v[n / 2], 2);
    }
  }
  if (HasTable(AWork, "StoppedOrders")) {
    TQuery q(AWork,
             "SELECT o.TRKNo AS TRKNo, Count(*) AS N FROM StoppedOrders s JOIN Orders o"
             " ON o.Key = s.OrderKey WHERE o.DutyID=:DutyID GROUP BY o.TRKNo");
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
      row(static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger())).Stopped =
          static_cast<int32_t>(q.FieldByName("N").AsInteger());
  }
  // Pumps with only link figures also get a row here. The values are assigned, not added, since
  // the table holds one row per duty and pump.
  if (HasTable(AWork, "LinkFigures")) {
    TQuery q(AWork, "SELECT TRKNo, Drops, NoLinkMs FROM LinkFigures WHERE DutyID=:DutyID");
    q.SetParam("DutyID", TValue::Int(ADutyID));
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
      TPumpFiguresRow& r = row(static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger()));
      r.Drops = static_cast<int32_t>(q.FieldByName("Drops").AsInteger());
      r.NoLinkMs = q.FieldByName("NoLinkMs").AsInteger();
    }
  }
  // Rows were appended in discovery order across the four queries, so they are sorted by pump
  // number at the end.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.TRKNo < b.TRKNo; });
  return out;
}

}  // namespace ShiftDetails
