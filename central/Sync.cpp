// SPDX-License-Identifier: MIT
// Sending closed shifts to the central database. Work.db is opened read-only and read in one
// read transaction, table by table in shift order (one cursor per table), so memory stays
// bounded whatever the station's size. Shifts go a batch at a time: the rows of every table
// by COPY, then the shifts, in one transaction, so a shift is there entirely or not at all;
// a sync cut short anywhere leaves only whole shifts and the next one sends the rest. A
// shift already there is compared by a digest of its content, computed on both sides from
// the same canonical text; its events by a digest of their own.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "Central.h"
#include "Pg.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace Central {

namespace {

// ---- The station's file, read-only ----------------------------------------------------------

struct TSqliteClose {
  void operator()(sqlite3* D) const { sqlite3_close_v2(D); }
};
struct TStmtFinalize {
  void operator()(sqlite3_stmt* S) const { sqlite3_finalize(S); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalize>;

[[noreturn]] void WorkFailed(sqlite3* ADb) {
  throw ECentralError(kUsage, std::string("Work.db: ") + sqlite3_errmsg(ADb));
}

// One table's rows of a run of shifts in DutyID, then Key order; the first column is the
// DutyID, the others the station's columns. Handed out shift by shift, ascending.
class TCursor {
 public:
  TCursor() = default;  // a table the file lacks: no rows
  explicit TCursor(TStmt AStmt) : FStmt(std::move(AStmt)) { Step(); }
  // Calls AOnRow(statement) for each row of ADutyID; rows of earlier shifts are passed over.
  template <class F>
  int64_t Each(int32_t ADutyID, F&& AOnRow) {
    int64_t n = 0;
    while (FRow && FDuty < ADutyID) Step();
    for (; FRow && FDuty == ADutyID; Step(), ++n) AOnRow(FStmt.get());
    return n;
  }

 private:
  void Step() {
    const int rc = sqlite3_step(FStmt.get());
    FRow = rc == SQLITE_ROW;
    if (FRow)
      FDuty = sqlite3_column_int(FStmt.get(), 0);
    else if (rc != SQLITE_DONE)
      WorkFailed(sqlite3_db_handle(FStmt.get()));
  }
  TStmt FStmt;
  bool FRow = false;
  int32_t FDuty = 0;
};

// The tables sent with a shift, in the order of the digest.
enum TTable { tReports, tOrders, tTests, tEvents, kTables };

struct TTableInfo {
  const char* Select;   // the station's columns after DutyID
  const char* From;     // the station's table
  const char* Central;  // the central table
  const char* Columns;  // its columns, as COPY gets them
  size_t DutyAfter;     // duty_id goes after this many of the station's columns
  const char* Tag;      // the digest line's tag
  unsigned Texts;       // station columns (bit i: column i) hashed with their length
};
const TTableInfo kInfo[kTables] = {
    {"Key, TRKNo, TRKStartSum, TRKStopSum, TRKItog, OrderItog, DifItog", "Reports",
     "report_rows",
     "station, key, duty_id, trk_no, trk_start_sum, trk_stop_sum, trk_itog, order_itog, dif_itog",
     1, "R", 0},
    {"Key, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut, CashOut", "Orders",
     "orders",
     "station, key, duty_id, trk_no, price, litr_in, cash_in, start_date, stop_date, litr_out,"
     " cash_out",
     1, "O", 0},
    {"Key, OrderKey, TRKNo, StartDate, StopDate, Nominal, Meter, Measured, Error, Flow, FlowKind,"
     " Tolerance, Result",
     "MeterTests", "meter_tests",
     "station, key, order_key, duty_id, trk_no, start_date, stop_date, nominal, meter, measured,"
     " error, flow, flow_kind, tolerance, result",
     2, "T", 0},
    // Free texts: each with its length, so that no text can pass for two fields.
    {"Key, EventDate, Kind, TRKNo, OldValue, NewValue, Info", "Events", "events",
     "station, key, duty_id, event_date, kind, trk_no, old_value, new_value, info", 1, "E",
     (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6)},
};

class TWorkReader {
 public:
  explicit TWorkReader(const std::string& ADir) {
    const std::string path = (fs::path(ADir) / "Work.db").string();
    if (PathKind(path) != TPathKind::Regular)
      throw ECentralError(kUsage, "no Work.db in " + ADir);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    FDb.reset(db);
    if (rc != SQLITE_OK)
      throw ECentralError(kUsage, "cannot open " + path + ": " + sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, 10000);
    // Everything is read in one read transaction: a close committing meanwhile is seen
    // either wholly or not at all.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) WorkFailed(db);
    TStmt has = Prepare("SELECT name FROM sqlite_master WHERE type='table' AND name IN"
                        " ('MeterTests', 'Events')");
    while (sqlite3_step(has.get()) == SQLITE_ROW) {
      const std::string name = Text(has.get(), 0);
      FHas[name == "Events" ? tEvents : tTests] = true;
    }
    FHas[tReports] = FHas[tOrders] = true;
  }

  struct TDuty {
    int32_t DutyID;
    std::string Start, Stop;
  };
  std::vector<TDuty> ClosedDuties() {
    TStmt s = Prepare(
        "SELECT DutyID, StartDate, StopDate FROM Dutys WHERE StopDate IS NOT NULL ORDER BY DutyID");
    std::vector<TDuty> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      out.push_back({sqlite3_column_int(s.get(), 0), Text(s.get(), 1), Text(s.get(), 2)});
    if (rc != SQLITE_DONE) WorkFailed(FDb.get());
    return out;
  }

  // The rows of shifts ALo..AHi, one cursor per table.
  struct TRows {
    TCursor Table[kTables];
  };
  std::unique_ptr<TRows> Rows(int32_t ALo, int32_t AHi) {
    auto out = std::make_unique<TRows>();
    for (int t = 0; t < kTables; ++t) {
      if (!FHas[t]) continue;
      TStmt s = Prepare(std::string("SELECT DutyID, ") + kInfo[t].Select + " FROM " + kInfo[t].From +
                        " WHERE DutyID BETWEEN ?1 AND ?2 ORDER BY DutyID, Key");
      sqlite3_bind_int(s.get(), 1, ALo);
      sqlite3_bind_int(s.get(), 2, AHi);
      out->Table[t] = TCursor(std::move(s));
    }
    return out;
  }

  static std::string Text(sqlite3_stmt* S, int I) {
    const unsigned char* t = sqlite3_column_text(S, I);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

 private:
  TStmt Prepare(const std::string& ASQL) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), ASQL.c_str(), -1, &s, nullptr) != SQLITE_OK)
      WorkFailed(FDb.get());
    return TStmt(s);
  }

  std::unique_ptr<sqlite3, TSqliteClose> FDb;
  bool FHas[kTables] = {};
};

// ---- The digests of a shift -----------------------------------------------------------------

// The shift's digest hashes one line per row: a tag, then the fields separated by "|", NULL as
// \N; the shift's line, then its report rows, orders and meter tests, each by key. Its events
// have a digest of their own, one "E" line per event, where the free texts are written as
// their length in bytes, ":" and the text. The server builds the same texts from its rows
// (kServerDigests, kServerEventDigests).
class THash {
 public:
  THash() { crypto_hash_sha256_init(&FState); }
  void Add(const std::string& ALine) {
    crypto_hash_sha256_update(&FState, reinterpret_cast<const unsigned char*>(ALine.data()),
                              ALine.size());
  }
  std::string Hex() {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&FState, h);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : h) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

 private:
  crypto_hash_sha256_state FState;
};

#define ZF(x) "coalesce((" x ")::text, '\\N')"
#define ZT(x) "coalesce(to_char(" x ", 'YYYY-MM-DD HH24:MI:SS'), '\\N')"
#define ZL(x) "coalesce(octet_length(" x ") || ':' || " x ", '\\N')"
const char* const kServerDigests =
    "SELECT s.duty_id, encode(sha256(convert_to("
    " 'S|' || s.duty_id || '|' || " ZT("s.start_date") " || '|' || " ZT("s.stop_date") " || E'\\n'"
    " || coalesce((SELECT string_agg('R|' || x.key || '|' || x.trk_no || '|' || x.trk_start_sum"
    "   || '|' || x.trk_stop_sum || '|' || x.trk_itog || '|' || x.order_itog || '|' || x.dif_itog"
    "   || E'\\n', '' ORDER BY x.key) FROM zarnic.report_rows x"
    "   WHERE x.station = s.station AND x.duty_id = s.duty_id), '')"
    " || coalesce((SELECT string_agg('O|' || x.key || '|' || x.trk_no || '|' || x.price || '|'"
    "   || x.litr_in || '|' || x.cash_in || '|' || " ZT("x.start_date") " || '|' || "
    ZT("x.stop_date") " || '|' || " ZF("x.litr_out") " || '|' || " ZF("x.cash_out")
    "   || E'\\n', '' ORDER BY x.key) FROM zarnic.orders x"
    "   WHERE x.station = s.station AND x.duty_id = s.duty_id), '')"
    " || coalesce((SELECT string_agg('T|' || x.key || '|' || " ZF("x.order_key") " || '|' ||"
    "   x.trk_no || '|' || " ZT("x.start_date") " || '|' || " ZT("x.stop_date") " || '|' ||"
    "   x.nominal || '|' || " ZF("x.meter") " || '|' || " ZF("x.measured") " || '|' || "
    ZF("x.error") " || '|' || " ZF("x.flow") " || '|' || x.flow_kind || '|' || x.tolerance"
    "   || '|' || x.result || E'\\n', '' ORDER BY x.key) FROM zarnic.meter_tests x"
    "   WHERE x.station = s.station AND x.duty_id = s.duty_id), '')"
    " , 'UTF8')), 'hex') FROM zarnic.shifts s WHERE s.station = $1 AND s.digest IS NULL";
const char* const kServerEventDigests =
    "SELECT s.duty_id, encode(sha256(convert_to("
    " coalesce((SELECT string_agg('E|' || x.key || '|' || " ZT("x.event_date") " || '|' || "
    ZL("x.kind") " || '|' || " ZF("x.trk_no") " || '|' || " ZL("x.old_value") " || '|' || "
    ZL("x.new_value") " || '|' || " ZL("x.info") " || E'\\n', '' ORDER BY x.key)"
    "   FROM zarnic.events x WHERE x.station = s.station AND x.duty_id = s.duty_id), '')"
    " , 'UTF8')), 'hex') FROM zarnic.shift_events s WHERE s.station = $1 AND s.digest IS NULL";
#undef ZF
#undef ZT
#undef ZL

// ---- Sending ------------------------------------------------------------------------------------

// COPY text of a batch not yet staged (see TSender) beyond this many bytes is staged at once.
constexpr size_t kChunkBytes = size_t(1) << 20;

// Reads one table's rows of a shift from its cursor: into the digest (when given) and as COPY
// rows (central columns: station, key, duty_id, ...) into AOut (when given); AFull is called
// whenever AOut has grown beyond kChunkBytes.
int64_t ReadTable(TCursor& ACursor, TTable ATable, int32_t ADutyID, const std::string& AStation,
                  THash* AHash, std::string* AOut, const std::function<void()>& AFull = {}) {
  const TTableInfo& info = kInfo[ATable];
  const std::string duty = std::to_string(ADutyID);
  std::string line;
  return ACursor.Each(ADutyID, [&](sqlite3_stmt* S) {
    const int n = sqlite3_column_count(S);
    if (AHash) {
      line = info.Tag;
      for (int i = 1; i < n; ++i) {
        line += '|';
        if (sqlite3_column_type(S, i) == SQLITE_NULL) {
          line += "\\N";
          continue;
        }
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(S, i));
        if (info.Texts & (1u << (i - 1))) {
          line += std::to_string(sqlite3_column_bytes(S, i));  // after the text: its length
          line += ':';
        }
        line += t ? t : "";
      }
      line += '\n';
      AHash->Add(line);
    }
    if (AOut) {
      CopyField(*AOut, AStation.c_str());
      for (int i = 1; i < n; ++i) {
        *AOut += '\t';
        CopyField(*AOut, sqlite3_column_type(S, i) == SQLITE_NULL
                             ? nullptr
                             : reinterpret_cast<const char*>(sqlite3_column_text(S, i)));
        if (static_cast<size_t>(i) == info.DutyAfter) {
          *AOut += '\t';
          *AOut += duty;
        }
      }
      *AOut += '\n';
      if (AFull && AOut->size() >= kChunkBytes) AFull();
    }
  });
}

std::string ShiftLine(const TWorkReader::TDuty& ADuty) {
  return "S|" + std::to_string(ADuty.DutyID) + "|" + ADuty.Start + "|" + ADuty.Stop + "\n";
}

// The digests of a shift and of its events, read from the cursors.
struct TDigests {
  std::string Shift, Events;
};
TDigests ReadDigests(TWorkReader::TRows& ARows, const TWorkReader::TDuty& ADuty,
                     const std::string& AStation) {
  THash shift, events;
  shift.Add(ShiftLine(ADuty));
  for (TTable t : {tReports, tOrders, tTests})
    ReadTable(ARows.Table[t], t, ADuty.DutyID, AStation, &shift, nullptr);
  ReadTable(ARows.Table[tEvents], tEvents, ADuty.DutyID, AStation, &events, nullptr);
  return {shift.Hex(), events.Hex()};
}

// Rows arrive by COPY into temporary tables of the session (row-level security allows no COPY
// into its tables) and go on by INSERT ... SELECT, where the policies check them.
const char* const kTempTables =
    "CREATE TEMP TABLE in_report_rows (LIKE zarnic.report_rows) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_orders (LIKE zarnic.orders) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_meter_tests (LIKE zarnic.meter_tests) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_events (LIKE zarnic.events) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_shifts (station text, duty_id integer, start_date timestamp,"
    " stop_date timestamp, digest text) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_shift_events (station text, duty_id integer, digest text)"
    " ON COMMIT DELETE ROWS";

void Script(TPg& APg, const std::string& ASQL) {
  TPgResult r(PQexec(APg.Handle(), ASQL.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) APg.Refused(r.get());
}

// What a batch sends: COPY text per table, and the shifts it completes.
struct TBatch {
  std::string Data[kTables], Shifts, ShiftEvents;
  std::vector<int32_t> Duties;  // shifts whose transaction this is (whole or their events)
  int64_t Count[kTables] = {};
};

// One batch, one transaction. Its rows go to the session's staging tables in chunks, as they
// are read (memory stays bounded however large a shift is); the commit moves them into the
// real tables: every table's rows, then the shifts (their rows' triggers then find no shift
// whose digest they would clear), then the records of their events.
class TSender {
 public:
  explicit TSender(TPg& APg) : FPg(APg) {}
  TBatch Batch;

  // The COPY text gathered so far into the staging tables; the first begins the transaction.
  void Stage() {
    if (!FOpen) {
      Script(FPg, "BEGIN");
      FOpen = true;
    }
    for (int t = 0; t < kTables; ++t) Copy(t, kInfo[t].Central, kInfo[t].Columns, Batch.Data[t]);
    Copy(kTables, "shifts", kShiftColumns, Batch.Shifts);
    Copy(kTables + 1, "shift_events", kShiftEventColumns, Batch.ShiftEvents);
  }
  // The sync's last batch commits durably: that also makes every earlier (asynchronous)
  // commit of this session durable, since the log is flushed in order.
  void Commit(bool ALast) {
    Stage();
    std::string sql = ALast ? "SET LOCAL synchronous_commit TO on;" : "";
    for (int t = 0; t < kTables; ++t)
      if (FStaged[t]) sql += Insert(kInfo[t].Central, kInfo[t].Columns);
    if (FStaged[kTables]) sql += Insert("shifts", kShiftColumns);
    if (FStaged[kTables + 1]) sql += Insert("shift_events", kShiftEventColumns);
    Script(FPg, sql + "COMMIT");
    FOpen = false;
    for (bool& b : FStaged) b = false;
    Batch = TBatch();
  }

 private:
  static constexpr const char* kShiftColumns = "station, duty_id, start_date, stop_date, digest";
  static constexpr const char* kShiftEventColumns = "station, duty_id, digest";
  void Copy(int AIndex, const char* ATable, const char* AColumns, std::string& AData) {
    if (AData.empty()) return;
    FPg.CopyIn(std::string("COPY pg_temp.in_") + ATable + "(" + AColumns + ") FROM STDIN", AData);
    AData.clear();
    FStaged[AIndex] = true;
  }
  static std::string Insert(const char* ATable, const char* AColumns) {
    return std::string("INSERT INTO zarnic.") + ATable + "(" + AColumns + ") SELECT " + AColumns +
           " FROM pg_temp.in_" + ATable + ";";
  }
  TPg& FPg;
  bool FOpen = false;
  bool FStaged[kTables + 2] = {};
};

// Batches grow from one shift (a short sync commits its first shifts at once) to this many
// rows (a first sync of a large station: few transactions, bounded memory).
constexpr int64_t kBatchRows = 40000;

}  // namespace

TSyncResult Sync(const TSyncOptions& AOptions) {
  if (sodium_init() < 0) throw ECentralError(kUnreachable, "libsodium failed to start");
  TWorkReader work(AOptions.Dir);
  TPg pg(AOptions.Conninfo);
  const std::string& station = AOptions.Station;

  TPgResult has = pg.Exec("SELECT to_regclass('zarnic.schema_version') IS NOT NULL");
  TPgResult v = std::string(PQgetvalue(has.get(), 0, 0)) == "t"
                    ? pg.Exec("SELECT max(version) FROM zarnic.schema_version")
                    : TPgResult();
  if (!v || PQgetisnull(v.get(), 0, 0))
    throw ECentralError(kUsage, "the central database has no ZARNIC schema (run 'zarnic-admin "
                                "central init' there first)");
  if (std::stoi(PQgetvalue(v.get(), 0, 0)) != kSchemaVersion)
    throw ECentralError(kUsage, std::string("the central database has schema version ") +
                                    PQgetvalue(v.get(), 0, 0) + ", this program needs " +
                                    std::to_string(kSchemaVersion) +
                                    " (run 'zarnic-admin central init' with the newer program)");

  // Asynchronous commits for the batches (see SendBatch); one sync per station at a time.
  pg.Exec("SET synchronous_commit TO off");
  pg.Exec("SELECT pg_advisory_lock(hashtext('zarnic sync'), hashtext($1))", {station});
  pg.Exec("INSERT INTO zarnic.stations(station) VALUES ($1) ON CONFLICT DO NOTHING", {station});

  // The digests stored with the shifts and with their events; where a change has cleared
  // one, the digest of what the central copy holds now.
  auto digests = [&](const char* AStored, const char* AServer) {
    std::map<int32_t, std::string> out;
    TPgResult d = pg.Exec(AStored, {station});
    for (int i = 0; i < PQntuples(d.get()); ++i)
      out[std::stoi(PQgetvalue(d.get(), i, 0))] = PQgetvalue(d.get(), i, 1);
    TPgResult c = pg.Exec(AServer, {station});
    for (int i = 0; i < PQntuples(c.get()); ++i)
      out[std::stoi(PQgetvalue(c.get(), i, 0))] = PQgetvalue(c.get(), i, 1);
    return out;
  };
  const auto central = digests(
      "SELECT duty_id, digest FROM zarnic.shifts WHERE station = $1 AND digest IS NOT NULL",
      kServerDigests);
  const auto centralEvents = digests(
      "SELECT duty_id, digest FROM zarnic.shift_events WHERE station = $1 AND digest IS NOT NULL",
      kServerEventDigests);

  // What to send, in shift order: whole shifts the central copy lacks, and the events of
  // shifts it holds without them (sent before it kept events).
  struct TItem {
    const TWorkReader::TDuty* Duty;
    bool Whole;
  };
  const std::vector<TWorkReader::TDuty> closed = work.ClosedDuties();
  std::vector<const TWorkReader::TDuty*> there;
  for (const auto& duty : closed)
    if (central.count(duty.DutyID)) there.push_back(&duty);

  // First every shift already there is compared; any difference and nothing is sent.
  TSyncResult result;
  std::vector<TItem> items;
  {
    std::unique_ptr<TWorkReader::TRows> rows;
    if (!there.empty()) rows = work.Rows(there.front()->DutyID, there.back()->DutyID);
    size_t next = 0;
    for (const auto& duty : closed) {
      if (next == there.size() || there[next] != &duty) {
        items.push_back({&duty, true});
        continue;
      }
      ++next;
      const TDigests local = ReadDigests(*rows, duty, station);
      const auto events = centralEvents.find(duty.DutyID);
      if (local.Shift != central.at(duty.DutyID) ||
          (events != centralEvents.end() && events->second != local.Events)) {
        result.Conflicts.push_back(duty.DutyID);
        continue;
      }
      ++result.AlreadyThere;
      if (events == centralEvents.end()) items.push_back({&duty, false});
    }
  }
  if (!result.Conflicts.empty() || items.empty()) return result;

  Script(pg, kTempTables);
  auto rows = work.Rows(items.front().Duty->DutyID, items.back().Duty->DutyID);
  TSender sender(pg);
  TBatch& batch = sender.Batch;
  const std::function<void()> full = [&] { sender.Stage(); };
  size_t batchShifts = 1;
  auto send = [&](bool ALast) {
    // Counted before the commit: a failed one ends the sync with an error, not this result.
    result.ReportRows += batch.Count[tReports];
    result.Orders += batch.Count[tOrders];
    result.MeterTests += batch.Count[tTests];
    result.Events += batch.Count[tEvents];
    const std::vector<int32_t> duties = std::move(batch.Duties);
    sender.Commit(ALast);
    if (AOptions.OnShiftSent)
      for (int32_t d : duties) AOptions.OnShiftSent(d);
    batchShifts = std::min<size_t>(batchShifts * 2, 1u << 20);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const TWorkReader::TDuty& duty = *items[i].Duty;
    const std::string id = std::to_string(duty.DutyID);
    THash shift, events;
    if (items[i].Whole) {
      shift.Add(ShiftLine(duty));
      for (TTable t : {tReports, tOrders, tTests})
        batch.Count[t] +=
            ReadTable(rows->Table[t], t, duty.DutyID, station, &shift, &batch.Data[t], full);
      std::string& s = batch.Shifts;
      CopyField(s, station.c_str());
      s += '\t' + id + '\t';
      CopyField(s, duty.Start.c_str());
      s += '\t';
      CopyField(s, duty.Stop.c_str());
      s += '\t' + shift.Hex() + '\n';
      ++result.Sent;
    }
    batch.Count[tEvents] +=
        ReadTable(rows->Table[tEvents], tEvents, duty.DutyID, station, &events,
                  &batch.Data[tEvents], full);
    CopyField(batch.ShiftEvents, station.c_str());
    batch.ShiftEvents += '\t' + id + '\t' + events.Hex() + '\n';
    batch.Duties.push_back(duty.DutyID);
    int64_t n = 0;
    for (int64_t c : batch.Count) n += c;
    if (i + 1 == items.size())
      send(true);
    else if (batch.Duties.size() >= batchShifts || n >= kBatchRows)
      send(false);
  }
  return result;
}

}  // namespace Central
