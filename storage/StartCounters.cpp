// SPDX-License-Identifier: MIT
#include "StartCounters.h"

#include "Dataset.h"

namespace StartCounters {

namespace {
// 2^32, the range of the narrow start counters that WidenLegacyStart widens.
constexpr int64_t kTwo32 = int64_t{1} << 32;
constexpr int64_t kTotalizerModulus = 1'000'000'000'000;  // the controller's 12 digits
// The SchemaMarks row name that records the duty at which MarkUpgrade ran.
constexpr const char* kMarkName = "Counters64";

bool HasColumn(TConnection& AWork, const char* ATable, const char* AColumn) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM pragma_table_info(:Table) WHERE name=:Name");
  q.SetParam("Table", TValue::Text(ATable));
  q.SetParam("Name", TValue::Text(AColumn));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}

bool HasTable(TConnection& AWork, const char* AName) {
  TQuery q(AWork, "SELECT Count(*) AS N FROM sqlite_master WHERE type='table' AND name=:Name");
  q.SetParam("Name", TValue::Text(AName));
  q.Open();
  return q.FieldByName("N").AsInteger() > 0;
}
}  // namespace

// One start counter per duty and pump. Adress records the pump address the counter was read from.
const char* const CreateTable =
    "CREATE TABLE IF NOT EXISTS StartCounters ("
    " DutyID integer NOT NULL,"
    " TRKNo integer NOT NULL,"
    " Counter integer NOT NULL,"
    " ReadAt varchar(19),"
    " Adress integer,"
    " PRIMARY KEY (DutyID, TRKNo))";

// IF NOT EXISTS leaves an existing table alone. The Adress column is added only when absent,
// because ADD COLUMN fails on a column that is already there.
void EnsureTable(TConnection& AWork) {
  AWork.ExecScript(CreateTable);
  if (!HasColumn(AWork, "StartCounters", "Adress"))
    AWork.ExecScript("ALTER TABLE StartCounters ADD COLUMN Adress integer");
}

std::optional<TStart> ReadRow(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo) {
  if (!HasTable(AWork, "StartCounters")) return std::nullopt;
  const bool adress = HasColumn(AWork, "StartCounters", "Adress");
  // Without an Adress column, the NULL alias leaves the returned Adress unset.
  TQuery q(AWork, adress ? "SELECT Counter, ReadAt, Adress FROM StartCounters"
                           " WHERE DutyID=:DutyID AND TRKNo=:TRKNo"
                         : "SELECT Counter, ReadAt, NULL AS Adress FROM StartCounters"
                           " WHERE DutyID=:DutyID AND TRKNo=:TRKNo");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.Open();
  if (q.Eof()) return std::nullopt;
  TStart s;
  s.Counter = q.FieldByName("Counter").AsInteger();
  s.ReadAt = q.FieldByName("ReadAt").AsString();
  const TValue a = q.FieldByName("Adress");
  if (!a.IsNull()) s.Adress = static_cast<int32_t>(a.AsInteger());
  return s;
}

std::optional<int64_t> Read(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t AAdress) {
  const std::optional<TStart> s = ReadRow(AWork, ADutyID, ATRKNo);
  // A row stored for a different address gives nullopt, so a counter read from another address is
  // not taken as this start.
  if (!s || s->Adress != AAdress) return std::nullopt;
  return s->Counter;
}

// The WHERE on the upsert overwrites an existing row only when its Adress differs; IS NOT also
// treats a NULL Adress as different. Example: writing 100 at address 3, then 120 at 3, keeps 100;
// then 130 at 4 stores 130 and address 4. An empty AReadAt is stored as NULL.
void Write(TConnection& AWork, int32_t ADutyID, int32_t ATRKNo, int32_t AAdress, int64_t ACounter,
           const std::string& AReadAt) {
  TQuery q(AWork,
           "INSERT INTO StartCounters(DutyID, TRKNo, Counter, ReadAt, Adress)"
           " VALUES(:DutyID, :TRKNo, :Counter, :ReadAt, :Adress)"
           " ON CONFLICT(DutyID, TRKNo) DO UPDATE SET Counter = excluded.Counter,"
           " ReadAt = excluded.ReadAt, Adress = excluded.Adress"
           " WHERE StartCounters.Adress IS NOT excluded.Adress");
  q.SetParam("DutyID", TValue::Int(ADutyID));
  q.SetParam("TRKNo", TValue::Int(ATRKNo));
  q.SetParam("Counter", TValue::Int(ACounter));
  q.SetParam("ReadAt", AReadAt.empty() ? TValue() : TValue::Text(AReadAt));
  q.SetParam("Adress", TValue::Int(AAdress));
  q.ExecSQL();
}

std::optional<int32_t> LegacyDuty(TConnection& AWork) {
  if (!HasTable(AWork, "SchemaMarks")) return std::nullopt;
  TQuery q(AWork, "SELECT DutyID FROM SchemaMarks WHERE Name=:Name");
  q.SetParam("Name", TValue::Text(kMarkName));
  q.Open();
  if (q.Eof()) return std::nullopt;
  return static_cast<int32_t>(q.FieldByName("DutyID").AsInteger());
}

void MarkUpgrade(TConnection& AWork, const std::vector<std::pair<int32_t, int32_t>>& ATRKs,
                 const std::string& ANow) {
  EnsureTable(AWork);
  AWork.ExecScript(
      "CREATE TABLE IF NOT EXISTS SchemaMarks (Name varchar(40) NOT NULL PRIMARY KEY,"
      " DutyID integer NOT NULL, MarkedAt varchar(19))");
  // LegacyDuty is engaged whenever the mark row exists, even with DutyID 0, so this body runs only
  // once per Work.db.
  if (LegacyDuty(AWork)) return;
  TTransaction tr(AWork);
  int32_t duty = 0;
  {
    // The latest duty, or 0 when Dutys is empty. In that case the loop breaks at once, but the
    // mark is still written, with DutyID 0.
    TQuery q(AWork, "SELECT Coalesce(Max(DutyID), 0) AS D FROM Dutys");
    q.Open();
    duty = static_cast<int32_t>(q.FieldByName("D").AsInteger());
  }
  const bool marks = HasTable(AWork, "CounterMarks");
  for (const auto& [trk, adress] : ATRKs) {
    if (duty <= 0) break;
    if (const std::optional<TStart> s = ReadRow(AWork, duty, trk)) {
      // An existing start row keeps its counter and only gets the pump's address filled in when it
      // has none.
      if (!s->Adress) {
        TQuery u(AWork, "UPDATE StartCounters SET Adress=:Adress WHERE DutyID=:DutyID AND TRKNo=:TRKNo");
        u.SetParam("Adress", TValue::Int(adress));
        u.SetParam("DutyID", TValue::Int(duty));
        u.SetParam("TRKNo", TValue::Int(trk));
        u.ExecSQL();
      }
      continue;
    }
    // The previous close's stop counter, when it was read then.
    TQuery q(AWork,
             std::string("SELECT r.TRKStopSum AS Stop, d.StopDate AS At FROM Reports r"
                         " LEFT JOIN Dutys d ON d.DutyID = r.DutyID"
                         " WHERE r.DutyID=:DutyID AND r.TRKNo=:TRKNo") +
                 (marks ? " AND NOT EXISTS (SELECT 1 FROM CounterMarks m WHERE m.DutyID = r.DutyID"
                          " AND m.TRKNo = r.TRKNo AND m.StopUnread <> 0)"
                        : "") +
                 " ORDER BY r.Key");
    // The previous close is taken as duty - 1. Pumps whose stop counter there was marked
    // StopUnread are excluded and get no start row.
    q.SetParam("DutyID", TValue::Int(duty - 1));
    q.SetParam("TRKNo", TValue::Int(trk));
    q.Open();
    if (q.Eof()) continue;
    Write(AWork, duty, trk, adress, q.FieldByName("Stop").AsInteger(), q.FieldByName("At").AsString());
  }
  TQuery m(AWork, "INSERT INTO SchemaMarks(Name, DutyID, MarkedAt) VALUES(:Name, :DutyID, :At)");
  m.SetParam("Name", TValue::Text(kMarkName));
  m.SetParam("DutyID", TValue::Int(duty));
  m.SetParam("At", TValue::Text(ANow));
  m.ExecSQL();
  tr.Commit();
}

// Values outside 0..2^32-1 are returned as they are. nearest returns the value congruent to AStart
// modulo 2^32 that lies within [-2^31, 2^31) of its argument. Example: stop 5,000,000,000 and
// start 705,032,604 give d=100, so plain is 4,999,999,900. wrapped is 1,004,999,999,900, outside
// the 12 digits, so plain is returned.
int64_t WidenLegacyStart(int64_t AStart, int64_t AStop) {
  if (AStart < 0 || AStart >= kTwo32) return AStart;
  // The counter it stood for lies within 2^31 of the stop counter, or of the stop counter
  // plus the field's range when the 12 digits came round since; of the two, the one that
  // moved least.
  auto nearest = [&](int64_t AStopSeen) {
    int64_t d = (AStopSeen - AStart) % kTwo32;
    if (d < 0) d += kTwo32;
    if (d >= kTwo32 / 2) d -= kTwo32;
    return AStopSeen - d;
  };
  const int64_t plain = nearest(AStop);
  const int64_t wrapped = nearest(AStop + kTotalizerModulus);
  // The distance from the stop counter back to a candidate. A candidate more than half the modulus
  // above the stop (the wrapped one) has the modulus added, so it counts as having come round.
  auto moved = [&](int64_t ACandidate) {
    int64_t d = AStop - ACandidate;
    if (d < -kTotalizerModulus / 2) d += kTotalizerModulus;
    return d < 0 ? -d : d;
  };
  const bool plainOk = plain >= 0 && plain < kTotalizerModulus;
  const bool wrappedOk = wrapped >= 0 && wrapped < kTotalizerModulus;
  // Prefers the in-range candidate that moved least, with plain winning a tie. When neither lies
  // within the 12 digits, AStart is returned unchanged.
  if (plainOk && (!wrappedOk || moved(plain) <= moved(wrapped))) return plain;
  if (wrappedOk) return wrapped;
  return AStart;
}

}  // namespace StartCounters
