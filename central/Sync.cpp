// SPDX-License-Identifier: MIT
// Sending closed shifts to the central database. Work.db is opened read-only and read in one
// read transaction. The office is the one that writes: the station stages its rows (COPY into
// staging tables the office made for the session) and zarnic.sync_apply moves them in,
// checked, a batch per transaction, so a shift is there entirely or not at all.
//
// What a sync reads grows with what is new, not with the station's history. The station keeps
// what the office acknowledged (central.ack beside the databases: per shift its meter-test
// digest, version and head line, and the office's summary when the last sync ended); while
// the office's summary still matches, the office is asked only for a small slice of older
// shifts, the latest few, the parked ones, those whose digests it cleared and those whose
// head line differs from the station's or that the station lost. The station reads its
// shift list, its meter tests and counter marks (few rows), the events written since the
// office's newest, the new shifts, and the slice, whose core and events are verified against
// the office's copy (the slice moves on each sync and starts again after the last shift).
//
// A shift already there may change in known ways after its close (meter tests, counter
// marks, events): those go as amendments with the version the station read. A change of its
// core (times, counter report, orders) is a conflict: the shift is parked at the office with
// both digests, later shifts go on. A station whose Work.db is behind the office (restored
// from an older copy) is recognised and its colliding shifts parked, never sent over the
// office's rows.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Central.h"
#include "Pg.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace Central {

namespace {

// ---- Texts --------------------------------------------------------------------------------

// The station's text as sent: each byte sequence that is not UTF-8 (and each NUL) becomes
// U+FFFD. Returns true when anything was replaced.
bool Sanitize(const unsigned char* AText, size_t ALen, std::string& AOut) {
  AOut.clear();
  bool changed = false;
  size_t i = 0;
  while (i < ALen) {
    const unsigned char c = AText[i];
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0x01 && c < 0x80) {
      AOut += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    }
    bool ok = n > 0;
    for (size_t k = 1; ok && k <= n; ++k) {
      if (i + k >= ALen || (AText[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (AText[i + k] & 0x3F);
    }
    if (ok && ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      AOut.append(reinterpret_cast<const char*>(AText + i), n + 1);
      i += n + 1;
    } else {
      AOut += "\xEF\xBF\xBD";
      changed = true;
      ++i;
    }
  }
  return changed;
}

std::string Hex(const unsigned char* AData, size_t ALen) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(ALen * 2);
  for (size_t i = 0; i < ALen; ++i) {
    out += digits[AData[i] >> 4];
    out += digits[AData[i] & 15];
  }
  return out;
}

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

// One table's rows of a run of shifts in DutyID, then key order; the first column is the
// DutyID, the others the station's columns. Handed out shift by shift, ascending.
class TCursor {
 public:
  TCursor() = default;  // a table the file lacks: no rows
  explicit TCursor(TStmt AStmt) : FStmt(std::move(AStmt)) { Step(); }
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

// The tables sent with a shift.
enum TTable { tReports, tOrders, tTests, tMarks, tEvents, kTables };
enum TKind { kInt, kTime, kText };

struct TColumn {
  const char* Station;
  const char* Central;
  TKind Kind;
  bool Optional;  // added by later versions of the station: NULL where the file lacks it
};
struct TTableInfo {
  const char* From;     // the station's table
  const char* Central;  // the central table
  const char* Tag;      // the digest line's tag
  const char* Order;    // the station's key column (order within a shift)
  size_t DutyAfter;     // duty_id goes after this many of the station's columns
  std::vector<TColumn> Columns;
};
const TTableInfo& Info(int ATable) {
  static const TTableInfo info[kTables] = {
      {"Reports", "report_rows", "R", "Key", 1,
       {{"Key", "key", kInt, false},
        {"TRKNo", "trk_no", kInt, false},
        {"TRKStartSum", "trk_start_sum", kInt, false},
        {"TRKStopSum", "trk_stop_sum", kInt, false},
        {"TRKItog", "trk_itog", kInt, false},
        {"OrderItog", "order_itog", kInt, false},
        {"DifItog", "dif_itog", kInt, false}}},
      {"Orders", "orders", "O", "Key", 1,
       {{"Key", "key", kInt, false},
        {"TRKNo", "trk_no", kInt, false},
        {"Price", "price", kInt, false},
        {"LitrIn", "litr_in", kInt, false},
        {"CashIn", "cash_in", kInt, false},
        {"StartDate", "start_date", kTime, false},
        {"StopDate", "stop_date", kTime, false},
        {"LitrOut", "litr_out", kInt, false},
        {"CashOut", "cash_out", kInt, false},
        {"StartCounter", "start_counter", kInt, true},
        {"StopCounter", "stop_counter", kInt, true}}},
      {"MeterTests", "meter_tests", "T", "Key", 2,
       {{"Key", "key", kInt, false},
        {"OrderKey", "order_key", kInt, false},
        {"TRKNo", "trk_no", kInt, false},
        {"StartDate", "start_date", kTime, false},
        {"StopDate", "stop_date", kTime, false},
        {"Nominal", "nominal", kInt, false},
        {"Meter", "meter", kInt, false},
        {"Measured", "measured", kInt, false},
        {"Error", "error", kInt, false},
        {"Flow", "flow", kInt, false},
        {"FlowKind", "flow_kind", kText, false},
        {"Tolerance", "tolerance", kInt, false},
        {"Result", "result", kText, false},
        {"Reason", "reason", kText, true},
        {"VoidReason", "void_reason", kText, true},
        {"Adress", "adress", kInt, true}}},
      {"CounterMarks", "counter_marks", "M", "TRKNo", 0,
       {{"TRKNo", "trk_no", kInt, false},
        {"StopUnread", "stop_unread", kInt, false},
        {"LastRead", "last_read", kTime, false},
        {"StartUnread", "start_unread", kInt, false},
        {"StopTyped", "stop_typed", kInt, true},
        {"TypedBy", "typed_by", kText, true},
        {"TypedAt", "typed_at", kTime, true}}},
      {"Events", "events", "E", "Key", 1,
       {{"Key", "key", kInt, false},
        {"EventDate", "event_date", kTime, false},
        {"Kind", "kind", kText, false},
        {"TRKNo", "trk_no", kInt, false},
        {"OldValue", "old_value", kText, false},
        {"NewValue", "new_value", kText, false},
        {"Info", "info", kText, false}}},
  };
  return info[ATable];
}

// The central COPY column list of a table: station, its columns, duty_id in its place.
std::string CentralColumns(int ATable) {
  const TTableInfo& t = Info(ATable);
  std::string s = "station";
  if (t.DutyAfter == 0) s += ", duty_id";
  for (size_t i = 0; i < t.Columns.size(); ++i) {
    s += std::string(", ") + t.Columns[i].Central;
    if (i + 1 == t.DutyAfter) s += ", duty_id";
  }
  return s;
}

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
    for (int t = 0; t < kTables; ++t) {
      std::set<std::string> have = ColumnsOf(Info(t).From);
      FHas[t] = !have.empty();
      std::string sel;
      for (const TColumn& c : Info(t).Columns) {
        sel += sel.empty() ? "" : ", ";
        sel += (have.count(c.Station) || !c.Optional) ? c.Station : "NULL";
      }
      FSelect[t] = sel;
    }
    const std::set<std::string> duty = ColumnsOf("Dutys");
    FOperator = duty.count("Operator") ? "Operator" : "NULL";
  }

  struct TDuty {
    int32_t DutyID;
    std::string Start, Stop;
    bool HasOperator = false;
    std::string Operator;
  };
  // Shifts with rows in any of the tables.
  std::set<int32_t> DutiesWithRows(std::initializer_list<int> ATables) {
    std::set<int32_t> out;
    for (int t : ATables) {
      if (!FHas[t]) continue;
      TStmt s = Prepare(std::string("SELECT DISTINCT DutyID FROM ") + Info(t).From + " WHERE DutyID IS NOT NULL");
      int rc;
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.insert(sqlite3_column_int(s.get(), 0));
      if (rc != SQLITE_DONE) WorkFailed(FDb.get());
    }
    return out;
  }

  std::vector<TDuty> ClosedDuties() {
    TStmt s = Prepare("SELECT DutyID, StartDate, StopDate, " + FOperator +
                      " FROM Dutys WHERE StopDate IS NOT NULL ORDER BY DutyID");
    std::vector<TDuty> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      TDuty d{sqlite3_column_int(s.get(), 0), Text(s.get(), 1), Text(s.get(), 2), false, {}};
      if (sqlite3_column_type(s.get(), 3) != SQLITE_NULL) {
        d.HasOperator = true;
        d.Operator.assign(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 3)),
                          static_cast<size_t>(sqlite3_column_bytes(s.get(), 3)));
      }
      out.push_back(std::move(d));
    }
    if (rc != SQLITE_DONE) WorkFailed(FDb.get());
    return out;
  }

  // One table's rows of shifts ALo..AHi.
  TCursor Rows(int ATable, int32_t ALo, int32_t AHi) {
    if (!FHas[ATable]) return TCursor();
    TStmt s = Prepare(std::string("SELECT DutyID, ") + FSelect[ATable] + " FROM " + Info(ATable).From +
                      " WHERE DutyID BETWEEN ?1 AND ?2 ORDER BY DutyID, " + Info(ATable).Order);
    sqlite3_bind_int(s.get(), 1, ALo);
    sqlite3_bind_int(s.get(), 2, AHi);
    return TCursor(std::move(s));
  }
  // Events of no shift after key AAfter, in key order (the DutyID column NULL).
  TCursor NoShiftEvents(int64_t AAfter) {
    if (!FHas[tEvents]) return TCursor();
    TStmt s = Prepare(std::string("SELECT 0, ") + FSelect[tEvents] +
                      " FROM Events WHERE DutyID IS NULL AND Key > ?1 ORDER BY Key");
    sqlite3_bind_int64(s.get(), 1, AAfter);
    return TCursor(std::move(s));
  }
  // The keys of the events of no shift, ascending.
  std::vector<int64_t> NoShiftEventKeys() {
    std::vector<int64_t> out;
    if (!FHas[tEvents]) return out;
    TStmt s = Prepare("SELECT Key FROM Events WHERE DutyID IS NULL ORDER BY Key");
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s.get(), 0));
    return out;
  }
  // Shifts with events after key AAfter.
  std::set<int32_t> DutiesWithEventsAfter(int64_t AAfter) {
    std::set<int32_t> out;
    if (!FHas[tEvents]) return out;
    TStmt s = Prepare("SELECT DISTINCT DutyID FROM Events WHERE Key > ?1 AND DutyID IS NOT NULL");
    sqlite3_bind_int64(s.get(), 1, AAfter);
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.insert(sqlite3_column_int(s.get(), 0));
    return out;
  }
  // Per shift from AFirst on: the smallest and greatest key of its rows in a table.
  std::map<int32_t, std::pair<int64_t, int64_t>> KeyRanges(int ATable, int32_t AFirst) {
    std::map<int32_t, std::pair<int64_t, int64_t>> out;
    if (!FHas[ATable]) return out;
    TStmt s = Prepare(std::string("SELECT DutyID, min(Key), max(Key) FROM ") + Info(ATable).From +
                      " WHERE DutyID >= ?1 GROUP BY DutyID");
    sqlite3_bind_int(s.get(), 1, AFirst);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      out[sqlite3_column_int(s.get(), 0)] = {sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2)};
    if (rc != SQLITE_DONE) WorkFailed(FDb.get());
    return out;
  }
  // The greatest key of a table (0: none); of one shift's rows when ADuty is given, with
  // the smallest in AMin.
  int64_t MaxKey(int ATable, std::optional<int32_t> ADuty = std::nullopt, int64_t* AMin = nullptr) {
    if (!FHas[ATable]) return 0;
    TStmt s = Prepare(std::string("SELECT coalesce(max(Key), 0), coalesce(min(Key), 0) FROM ") +
                      Info(ATable).From + (ADuty ? " WHERE DutyID = ?1" : ""));
    if (ADuty) sqlite3_bind_int(s.get(), 1, *ADuty);
    if (sqlite3_step(s.get()) != SQLITE_ROW) WorkFailed(FDb.get());
    if (AMin) *AMin = sqlite3_column_int64(s.get(), 1);
    return sqlite3_column_int64(s.get(), 0);
  }
  bool Has(int ATable) const { return FHas[ATable]; }

  static std::string Text(sqlite3_stmt* S, int I) {
    const unsigned char* t = sqlite3_column_text(S, I);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

 private:
  std::set<std::string> ColumnsOf(const char* ATable) {
    std::set<std::string> out;
    TStmt s = Prepare("SELECT name FROM pragma_table_info(?1)");
    sqlite3_bind_text(s.get(), 1, ATable, -1, SQLITE_STATIC);
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.insert(Text(s.get(), 0));
    return out;
  }
  TStmt Prepare(const std::string& ASQL) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), ASQL.c_str(), -1, &s, nullptr) != SQLITE_OK)
      WorkFailed(FDb.get());
    return TStmt(s);
  }

  std::unique_ptr<sqlite3, TSqliteClose> FDb;
  bool FHas[kTables] = {};
  std::string FSelect[kTables];
  std::string FOperator;
};

// ---- Digests ----------------------------------------------------------------------------------

// One line per row: the tag, then the fields separated by "|", NULL as \N, free texts as
// their length in bytes, ":" and the text (as sent: see Sanitize). The office builds the same
// lines from its rows (zarnic.core_digest, tests_digest, events_digest).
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
    return Central::Hex(h, sizeof h);
  }

 private:
  crypto_hash_sha256_state FState;
};

// A text replaced on its way (see Sanitize): its original bytes for zarnic.raw_texts.
struct TRawText {
  std::string Table, Key, Column, Hex;
  int32_t Duty;  // 0: none
};

// Reads one table's rows of a shift from its cursor: into the digest (when given) and as COPY
// rows into AOut (when given); AFull is called whenever AOut has grown beyond a chunk.
constexpr size_t kChunkBytes = size_t(1) << 20;
int64_t ReadTable(TCursor& ACursor, int ATable, int32_t ADutyID, const std::string& AStation,
                  THash* AHash, std::string* AOut, std::vector<TRawText>* ARaw,
                  const std::function<void()>& AFull = {}) {
  const TTableInfo& info = Info(ATable);
  const std::string duty = ADutyID ? std::to_string(ADutyID) : "\\N";
  std::string line, text;
  std::vector<std::optional<std::string>> values(info.Columns.size());
  return ACursor.Each(ADutyID, [&](sqlite3_stmt* S) {
    for (size_t i = 0; i < info.Columns.size(); ++i) {
      const int col = static_cast<int>(i) + 1;
      if (sqlite3_column_type(S, col) == SQLITE_NULL) {
        values[i].reset();
        continue;
      }
      const auto* p = sqlite3_column_text(S, col);
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(S, col));
      if (info.Columns[i].Kind == kText && Sanitize(p, n, text)) {
        if (ARaw)
          ARaw->push_back({info.Central,
                           (ATable == tMarks ? duty + ":" : std::string()) +
                               reinterpret_cast<const char*>(sqlite3_column_text(S, 1)),
                           info.Columns[i].Central, Hex(p, n), ADutyID});
        values[i] = text;
      } else if (info.Columns[i].Kind == kText) {
        values[i] = text;
      } else {
        values[i] = std::string(reinterpret_cast<const char*>(p), n);
      }
    }
    if (AHash) {
      line = info.Tag;
      for (size_t i = 0; i < values.size(); ++i) {
        line += '|';
        if (!values[i]) {
          line += "\\N";
        } else {
          if (info.Columns[i].Kind == kText) line += std::to_string(values[i]->size()) + ':';
          line += *values[i];
        }
      }
      line += '\n';
      AHash->Add(line);
    }
    if (AOut) {
      CopyField(*AOut, AStation.c_str());
      if (info.DutyAfter == 0) *AOut += '\t' + duty;
      for (size_t i = 0; i < values.size(); ++i) {
        *AOut += '\t';
        CopyField(*AOut, values[i] ? values[i]->c_str() : nullptr);
        if (i + 1 == info.DutyAfter) *AOut += '\t' + duty;
      }
      *AOut += '\n';
      if (AFull && AOut->size() >= kChunkBytes) AFull();
    }
  });
}

std::string ShiftLine(const TWorkReader::TDuty& ADuty, std::string* AOperator,
                      std::vector<TRawText>* ARaw) {
  std::string op;
  if (ADuty.HasOperator &&
      Sanitize(reinterpret_cast<const unsigned char*>(ADuty.Operator.data()), ADuty.Operator.size(), op) &&
      ARaw)
    ARaw->push_back({"shifts", std::to_string(ADuty.DutyID), "operator",
                     Hex(reinterpret_cast<const unsigned char*>(ADuty.Operator.data()),
                         ADuty.Operator.size()),
                     ADuty.DutyID});
  if (AOperator) *AOperator = op;
  return "S|" + std::to_string(ADuty.DutyID) + "|" + ADuty.Start + "|" + ADuty.Stop + "|" +
         (ADuty.HasOperator ? std::to_string(op.size()) + ":" + op : "\\N") + "\n";
}

// ---- Sending ------------------------------------------------------------------------------------

void Script(TPg& APg, const std::string& ASQL) {
  TPgResult r(PQexec(APg.Handle(), ASQL.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) APg.Refused(r.get());
}

// The staging tables besides the row tables, with their COPY columns.
enum TExtra { xShifts, xAmend, xParked, xRaw, kExtras };
const char* const kExtraTable[kExtras] = {"in_shifts", "in_amend", "in_parked", "in_raw"};
const char* const kExtraColumns[kExtras] = {
    "station, duty_id, start_date, stop_date, operator, time_zone, digest, tests_digest,"
    " events_digest",
    "station, duty_id, version, tests, tests_digest, events, events_digest",
    "station, duty_id, reason, station_digest, office_digest",
    "station, table_name, key, column_name, duty_id, original_hex"};

// What a batch sends: COPY text per staging table.
struct TBatch {
  std::string Data[kTables], Extra[kExtras];
  std::vector<int32_t> Duties;  // shifts sent whole
  int64_t Count[kTables] = {};
  int Items = 0;
};

// One batch, one transaction. Its rows go to the staging tables in chunks, as they are read
// (memory stays bounded however large a shift is); zarnic.sync_apply moves them in.
class TSender {
 public:
  TSender(TPg& APg, const std::string& AStation) : FPg(APg), FStation(AStation) {}
  TBatch Batch;

  void Stage() {
    if (!FOpen) {
      Script(FPg, "BEGIN");
      FOpen = true;
    }
    for (int t = 0; t < kTables; ++t)
      Copy(std::string("in_") + Info(t).Central, CentralColumns(t), Batch.Data[t]);
    for (int x = 0; x < kExtras; ++x) Copy(kExtraTable[x], kExtraColumns[x], Batch.Extra[x]);
  }
  // The sync's last batch commits durably: that also makes every earlier (asynchronous)
  // commit of this session durable, since the log is flushed in order.
  void Commit(bool ALast) {
    Stage();
    if (ALast) Script(FPg, "SET LOCAL synchronous_commit TO on");
    FPg.Exec("SELECT zarnic.sync_apply($1)", {FStation});
    Script(FPg, "COMMIT");
    FOpen = false;
    Batch = TBatch();
  }

 private:
  void Copy(const std::string& ATable, const std::string& AColumns, std::string& AData) {
    if (AData.empty()) return;
    FPg.CopyIn("COPY pg_temp." + ATable + "(" + AColumns + ") FROM STDIN", AData);
    AData.clear();
  }
  TPg& FPg;
  std::string FStation;
  bool FOpen = false;
};

// Batches grow from one shift (a short sync commits its first shifts at once) to this many
// rows (a first sync of a large station: few transactions, bounded memory).
constexpr int64_t kBatchRows = 40000;
// Older shifts verified per sync, office digests computed per sync, and the latest shifts
// verified on every sync (a Work.db restored from an older copy reuses their numbers).
constexpr int kSlice = 40;
constexpr int kDigestsPerSync = 500;
constexpr int kLatest = 5;

// What the office holds of one shift. Head: the shift's first digest line (number, times,
// operator), compared on every sync for every shift: cheap, and it differs for a shift
// closed again under a number the office holds.
struct TOffice {
  std::string Digest, TestsDigest, EventsDigest, Head;
  bool HasEvents = false;
  int Version = 1;
};

// ---- What the office acknowledged, kept by the station ---------------------------------------
//
// DIR/central.ack (SQLite, written by the sync only): the office's identity (a digest of the
// station and its lock key: another office database, or the same one made again, does not
// match), the office's summary when the last sync ended (shift count, greatest number, sum
// of versions, last sent and last amended times), and per shift what the office holds: its
// tests digest, version, whether it has an events row, and its head line. (Core and events
// digests are read from the office for the shifts verified, which are few.)
// A sync uses it only while the office's summary is the same; anything else that changed the
// office's copy of this station (a set-aside, a sync of another copy of the folder, a sync
// that died after its commit) changes the summary, and the office's list is read again.
// It lives outside Work.db: a Work.db restored from an older copy meets the acknowledgement
// of what the office holds, and is found behind without asking the office.
class TAck {
 public:
  explicit TAck(const std::string& ADir) {
    const std::string path = (fs::path(ADir) / "central.ack").string();
    // Owner-only, as the station's databases (it holds shift times and operators' names;
    // SQLite gives its companion files the same mode).
    try {
      const TPathKind kind = PathKind(path);
      if (kind == TPathKind::Missing) CreatePrivateFile(path);
      else if (kind == TPathKind::Regular) MakePrivate(path);
      else return;
    } catch (const std::exception&) {
      return;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    FDb.reset(db);
    if (rc != SQLITE_OK ||
        !Exec("PRAGMA busy_timeout = 5000;"
              // A lost last transaction leaves the old summary, which then no longer matches.
              "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
              "CREATE TABLE IF NOT EXISTS Office(Identity TEXT NOT NULL, Summary TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS Acked(DutyID INTEGER PRIMARY KEY, TestsDigest TEXT,"
              " HasEvents INTEGER NOT NULL, Version INTEGER NOT NULL, Head TEXT)"))
      FDb.reset();
  }

  // The acknowledged shifts into AOut when the identity and the summary match.
  bool Load(const std::string& AIdentity, const std::string& ASummary, std::map<int32_t, TOffice>& AOut) {
    if (!FDb || !Exec("BEGIN")) return false;
    bool ok = false;
    {
      TStmt s = Prepare("SELECT Identity, Summary FROM Office");
      ok = s && sqlite3_step(s.get()) == SQLITE_ROW && Text(s.get(), 0) == AIdentity &&
           Text(s.get(), 1) == ASummary;
    }
    if (ok) {
      TStmt s = Prepare("SELECT DutyID, TestsDigest, HasEvents, Version, Head FROM Acked");
      int rc = SQLITE_ERROR;
      auto hint = AOut.end();
      while (s && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        hint = AOut.emplace_hint(hint, sqlite3_column_int(s.get(), 0), TOffice());
        TOffice& o = hint->second;
        o.TestsDigest = Text(s.get(), 1);
        o.HasEvents = sqlite3_column_int(s.get(), 2) != 0;
        o.Version = sqlite3_column_int(s.get(), 3);
        o.Head = Text(s.get(), 4);
      }
      ok = rc == SQLITE_DONE;
      if (!ok) AOut.clear();
    }
    Exec("COMMIT");
    return ok;
  }

  // Stores the shifts AChanged of AAll (all of them when AChanged is null) and the office's
  // summary, in one transaction; a failure leaves the old summary, which no longer matches.
  void Save(const std::string& AIdentity, const std::string& ASummary,
            const std::map<int32_t, TOffice>& AAll, const std::set<int32_t>* AChanged) {
    if (!FDb || !Exec("BEGIN IMMEDIATE")) return;
    bool ok = Exec("DELETE FROM Office") && (AChanged || Exec("DELETE FROM Acked"));
    TStmt put = ok ? Prepare("INSERT OR REPLACE INTO Acked(DutyID, TestsDigest, HasEvents, Version, Head)"
                             " VALUES (?1, ?2, ?3, ?4, ?5)")
                   : TStmt();
    auto one = [&](int32_t ADuty, const TOffice& AOffice) {
      sqlite3_reset(put.get());
      sqlite3_bind_int(put.get(), 1, ADuty);
      sqlite3_bind_text(put.get(), 2, AOffice.TestsDigest.c_str(), static_cast<int>(AOffice.TestsDigest.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int(put.get(), 3, AOffice.HasEvents ? 1 : 0);
      sqlite3_bind_int(put.get(), 4, AOffice.Version);
      sqlite3_bind_text(put.get(), 5, AOffice.Head.c_str(), static_cast<int>(AOffice.Head.size()), SQLITE_STATIC);
      return sqlite3_step(put.get()) == SQLITE_DONE;
    };
    ok = ok && put;
    if (ok && AChanged) {
      for (int32_t d : *AChanged)
        if (const auto it = AAll.find(d); ok && it != AAll.end()) ok = one(d, it->second);
    } else if (ok) {
      for (const auto& [d, o] : AAll)
        if (ok) ok = one(d, o);
    }
    if (ok) {
      TStmt s = Prepare("INSERT INTO Office(Identity, Summary) VALUES (?1, ?2)");
      sqlite3_bind_text(s.get(), 1, AIdentity.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s.get(), 2, ASummary.c_str(), -1, SQLITE_TRANSIENT);
      ok = s && sqlite3_step(s.get()) == SQLITE_DONE;
    }
    put.reset();
    Exec(ok ? "COMMIT" : "ROLLBACK");
  }

 private:
  bool Exec(const char* ASQL) { return sqlite3_exec(FDb.get(), ASQL, nullptr, nullptr, nullptr) == SQLITE_OK; }
  TStmt Prepare(const char* ASQL) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(FDb.get(), ASQL, -1, &s, nullptr);
    return TStmt(s);
  }
  static std::string Text(sqlite3_stmt* S, int I) {
    const unsigned char* t = sqlite3_column_text(S, I);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(S, I))) : "";
  }
  std::unique_ptr<sqlite3, TSqliteClose> FDb;
};

// The office's summary of a station's shifts (see TAck), and the shifts whose digests it
// cleared (an edit, an upgrade), at most kDigestsPerSync.
const char* const kSummarySql =
    "SELECT s.summary || '|' || e.summary, (SELECT array_agg(d) FROM (SELECT DISTINCT d FROM"
    "  unnest(s.cleared || e.cleared) d ORDER BY d LIMIT $2) c)"
    " FROM (SELECT count(*) || '|' || coalesce(max(duty_id), 0) || '|' || coalesce(sum(version), 0)"
    "  || '|' || coalesce(extract(epoch FROM max(synced))::text, '')"
    "  || '|' || coalesce(extract(epoch FROM max(amended))::text, '') AS summary,"
    "  coalesce(array_agg(duty_id) FILTER (WHERE digest IS NULL OR tests_digest IS NULL), '{}') AS cleared"
    "  FROM zarnic.shifts WHERE station = $1) s,"
    " (SELECT count(*) || '|' || coalesce(extract(epoch FROM max(synced))::text, '') AS summary,"
    "  coalesce(array_agg(duty_id) FILTER (WHERE digest IS NULL), '{}') AS cleared"
    "  FROM zarnic.shift_events WHERE station = $1) e";

// The columns the office's per-shift rows are read with (s: shifts, e: shift_events).
const char* const kOfficeColumns =
    "s.duty_id, s.digest, s.tests_digest, s.version, e.digest, e.station IS NOT NULL,"
    " 'S|' || s.duty_id || '|' || to_char(s.start_date, 'YYYY-MM-DD HH24:MI:SS') || '|'"
    " || to_char(s.stop_date, 'YYYY-MM-DD HH24:MI:SS') || '|'"
    " || coalesce(octet_length(s.operator) || ':' || s.operator, '\\N') || E'\\n'";

std::vector<int32_t> IntArray(const char* AText) {
  std::vector<int32_t> out;
  for (const char* p = AText; *p;) {
    if (*p >= '0' && *p <= '9') {
      char* end = nullptr;
      out.push_back(static_cast<int32_t>(std::strtol(p, &end, 10)));
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}

std::string OptText(const PGresult* R, int ARow, int ACol) {
  return PQgetisnull(R, ARow, ACol) ? std::string() : PQgetvalue(R, ARow, ACol);
}
int64_t OptInt(const PGresult* R, int ARow, int ACol) {
  return PQgetisnull(R, ARow, ACol) ? 0 : std::stoll(PQgetvalue(R, ARow, ACol));
}

void AddRaw(std::string& AOut, const std::string& AStation, const TRawText& ARaw) {
  CopyField(AOut, AStation.c_str());
  for (const std::string* f : {&ARaw.Table, &ARaw.Key, &ARaw.Column}) {
    AOut += '\t';
    CopyField(AOut, f->c_str());
  }
  AOut += '\t' + (ARaw.Duty ? std::to_string(ARaw.Duty) : std::string("\\N")) + '\t' + ARaw.Hex + '\n';
}

}  // namespace

std::string ProgramVersion() { return ZARNIC_VERSION; }

int SetAsideParked(const std::string& AConninfo, const std::string& AStation) {
  TPg pg(AConninfo);
  TPgResult r = pg.Exec("SELECT zarnic.set_aside_parked($1)", {AStation});
  return std::stoi(PQgetvalue(r.get(), 0, 0));
}

std::string StationTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  std::ifstream f("/etc/timezone");
  std::string name;
  if (f && std::getline(f, name) && !name.empty()) return name;
  std::error_code ec;
  const fs::path link = fs::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string s = link.string();
    const auto at = s.find("zoneinfo/");
    if (at != std::string::npos) return s.substr(at + 9);
  }
  return "";
}

TSyncResult Sync(const TSyncOptions& AOptions) {
  if (sodium_init() < 0) throw ECentralError(kUnreachable, "libsodium failed to start");
  TWorkReader work(AOptions.Dir);
  TPg pg(AOptions.Conninfo);
  const std::string& station = AOptions.Station;
  const std::string version =
      AOptions.SoftwareVersion.empty() ? ProgramVersion() : AOptions.SoftwareVersion;
  const std::string zoneAsked = AOptions.TimeZone ? *AOptions.TimeZone : StationTimeZone();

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

  // A sync that dies (killed, frozen, its network gone) is ended by the server within
  // seconds, so its lock never holds the next sync for long: statement, idle and
  // keep-alive limits of this session. Asynchronous commits for the batches (see Commit).
  // (One round trip.)
  Script(pg,
         "SET synchronous_commit TO off; SET statement_timeout TO '45s';"
         " SET idle_in_transaction_session_timeout TO '30s'; SET idle_session_timeout TO '30s';"
         " SET tcp_keepalives_idle TO 10; SET tcp_keepalives_interval TO 5;"
         " SET tcp_keepalives_count TO 3; SET tcp_user_timeout TO 20000;"
         " SET client_connection_check_interval TO 5000");

  TSyncResult result;
  try {
    TPgResult begun = pg.Exec("SELECT lock_key, verified_through, time_zone FROM zarnic.sync_begin($1, $2, $3)",
                              {station, zoneAsked, version});
    const std::string lockKey = PQgetvalue(begun.get(), 0, 0);
    const int32_t verifiedThrough = static_cast<int32_t>(OptInt(begun.get(), 0, 1));
    const std::string zone = PQgetisnull(begun.get(), 0, 2) ? "UTC" : PQgetvalue(begun.get(), 0, 2);
    result.TimeZone = zone;
    // The station's own lock: its key is readable by this station's role only.
    // The station's own lock: its key is readable by this station's role only. A holder
    // that has been silent for half a minute, waiting for its client (a sync frozen or cut
    // off mid-transfer, which no server timeout ends), is ended; the wait is bounded.
    {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(AOptions.LockWaitSeconds);
      for (;;) {
        TPgResult got = pg.Exec("SELECT pg_try_advisory_lock($1::bigint)", {lockKey});
        if (std::string(PQgetvalue(got.get(), 0, 0)) == "t") break;
        if (std::chrono::steady_clock::now() >= until)
          throw ECentralError(kUnreachable, "another sync of station " + station + " holds its lock");
        pg.Exec("SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
                " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
                " AND l.classid::bigint = (($1::bigint >> 32) & 4294967295)"
                " AND l.objid::bigint = ($1::bigint & 4294967295)"
                " AND a.wait_event = 'ClientRead' AND a.state_change < now() - interval '30 seconds'",
                {lockKey});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    Script(pg, "SET lock_timeout TO '20s'; SET statement_timeout TO '45s'");

    // ---- What the office holds ----
    // Its summary first: while it equals the one kept with the acknowledgement, the office's
    // per-shift list is the acknowledged one and is not read again.
    std::string identity;
    {
      THash h;
      h.Add(station + "\n" + lockKey);
      identity = h.Hex();
    }
    auto summaryNow = [&](std::vector<int32_t>* ACleared) {
      TPgResult r = pg.Exec(kSummarySql, {station, std::to_string(kDigestsPerSync)});
      if (ACleared && !PQgetisnull(r.get(), 0, 1)) *ACleared = IntArray(PQgetvalue(r.get(), 0, 1));
      return std::string(PQgetvalue(r.get(), 0, 0));
    };
    std::vector<int32_t> cleared;
    const std::string summary = summaryNow(&cleared);
    if (!cleared.empty()) pg.Exec("SELECT zarnic.sync_digests($1, $2)", {station, std::to_string(kDigestsPerSync)});
    TAck ack(AOptions.Dir);
    std::map<int32_t, TOffice> office;
    auto officeRow = [&](const PGresult* R, int I, bool AOverlay) {
      TOffice& o = office[std::stoi(PQgetvalue(R, I, 0))];
      // A tests digest the office lacks (over the bounded number computed per sync) leaves
      // the acknowledged one in place.
      o.Digest = OptText(R, I, 1);
      if (!AOverlay || !PQgetisnull(R, I, 2)) o.TestsDigest = OptText(R, I, 2);
      o.EventsDigest = OptText(R, I, 4);
      o.Version = std::stoi(PQgetvalue(R, I, 3));
      o.HasEvents = std::string(PQgetvalue(R, I, 5)) == "t";
      o.Head = PQgetvalue(R, I, 6);
    };
    result.FullList = !ack.Load(identity, summary, office);
    if (result.FullList) {
      office.clear();
      TPgResult r = pg.Exec(std::string("SELECT ") + kOfficeColumns +
                                " FROM zarnic.shifts s LEFT JOIN zarnic.shift_events e"
                                " ON e.station = s.station AND e.duty_id = s.duty_id WHERE s.station = $1",
                            {station});
      for (int i = 0; i < PQntuples(r.get()); ++i) officeRow(r.get(), i, false);
    }
    const std::vector<TWorkReader::TDuty> closed = work.ClosedDuties();
    std::map<int32_t, const TWorkReader::TDuty*> byId;
    for (const auto& d : closed) byId[d.DutyID] = &d;

    // The office's own rows of the shifts verified now: a slice of those after the last one
    // verified (from the first again after the last), the latest, the parked ones, those
    // whose digests it cleared, and every shift whose head line differs from the station's
    // (a shift closed again under a number the office holds).
    std::set<int32_t> verifyNow;
    int32_t nextVerified = 0;
    {
      // (And the shifts the station no longer has, for their digests in the office's record.)
      for (const auto& [d, o] : office)
        if (const auto at = byId.find(d);
            at == byId.end() || (!o.Head.empty() && o.Head != ShiftLine(*at->second, nullptr, nullptr)))
          cleared.push_back(d);
      std::string ids = "{";
      for (size_t i = 0; i < cleared.size(); ++i) ids += (i ? "," : "") + std::to_string(cleared[i]);
      ids += "}";
      TPgResult r = pg.Exec(
          std::string("WITH slice AS (SELECT duty_id FROM zarnic.shifts WHERE station = $1 AND duty_id > $2"
                      " ORDER BY duty_id LIMIT $3),"
                      " ids AS (SELECT duty_id FROM slice"
                      " UNION SELECT duty_id FROM (SELECT duty_id FROM zarnic.shifts WHERE station = $1"
                      "  ORDER BY duty_id DESC LIMIT $4) l"
                      " UNION SELECT duty_id FROM zarnic.parked_conflicts WHERE station = $1"
                      " UNION SELECT unnest($5::integer[]))"
                      " SELECT ") + kOfficeColumns + ", s.duty_id IN (SELECT duty_id FROM slice)"
          " FROM ids JOIN zarnic.shifts s ON s.station = $1 AND s.duty_id = ids.duty_id"
          " LEFT JOIN zarnic.shift_events e ON e.station = s.station AND e.duty_id = s.duty_id",
          {station, std::to_string(verifiedThrough), std::to_string(kSlice), std::to_string(kLatest), ids});
      int slice = 0;
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        officeRow(r.get(), i, !result.FullList);
        const int32_t d = std::stoi(PQgetvalue(r.get(), i, 0));
        verifyNow.insert(d);
        if (std::string(PQgetvalue(r.get(), i, 7)) == "t") {
          ++slice;
          nextVerified = std::max(nextVerified, d);
        }
      }
      if (slice < kSlice) nextVerified = 0;
    }
    std::map<int32_t, std::string> parked;  // duty -> reason
    {
      TPgResult r = pg.Exec("SELECT duty_id, reason FROM zarnic.parked_conflicts WHERE station = $1",
                            {station});
      for (int i = 0; i < PQntuples(r.get()); ++i)
        parked[std::stoi(PQgetvalue(r.get(), i, 0))] = PQgetvalue(r.get(), i, 1);
    }
    int64_t officeMax[kTables] = {}, officeNoShiftEvent = 0;
    {
      TPgResult r = pg.Exec(
          "SELECT (SELECT max(key) FROM zarnic.report_rows WHERE station = $1),"
          " (SELECT max(key) FROM zarnic.orders WHERE station = $1),"
          " (SELECT max(key) FROM zarnic.meter_tests WHERE station = $1),"
          " (SELECT max(key) FROM zarnic.events WHERE station = $1 AND duty_id IS NOT NULL),"
          " (SELECT max(key) FROM zarnic.events WHERE station = $1 AND duty_id IS NULL)",
          {station});
      officeMax[tReports] = OptInt(r.get(), 0, 0);
      officeMax[tOrders] = OptInt(r.get(), 0, 1);
      officeMax[tTests] = OptInt(r.get(), 0, 2);
      officeMax[tEvents] = OptInt(r.get(), 0, 3);
      officeNoShiftEvent = OptInt(r.get(), 0, 4);
    }

    // ---- The station ----

    // Behind: the office holds shifts or keys the station no longer has.
    std::vector<int32_t> lacking;
    for (const auto& [duty, o] : office)
      if (!byId.count(duty)) lacking.push_back(duty);
    // (Shifts the station has again under the same numbers, with other content, are found
    // by the verification below, the latest always among them; new shifts whose keys the
    // office holds, by the key check further below.)
    result.Behind = !lacking.empty();

    TSender sender(pg, station);
    TBatch& batch = sender.Batch;
    std::vector<TRawText> raw;
    auto park = [&](int32_t ADuty, const std::string& AReason, const std::string& AStationDigest,
                    const std::string& AOfficeDigest, bool AConflict) {
      std::string& s = batch.Extra[xParked];
      CopyField(s, station.c_str());
      s += '\t' + std::to_string(ADuty) + '\t';
      CopyField(s, AReason.c_str());
      s += '\t';
      CopyField(s, AStationDigest.empty() ? nullptr : AStationDigest.c_str());
      s += '\t';
      CopyField(s, AOfficeDigest.empty() ? nullptr : AOfficeDigest.c_str());
      s += '\n';
      ++batch.Items;
      result.Parked.push_back(ADuty);
      result.ParkReasons.push_back(AReason);
      if (AConflict) result.Conflicts.push_back(ADuty);
    };
    for (int32_t d : lacking)
      park(d,
           "behind: the station no longer has this shift (its Work.db restored from an older "
           "copy?)",
           "", office[d].Digest, false);

    // Core and events of the shifts to verify now (read from the office above).
    std::vector<int32_t> verify;
    for (int32_t d : verifyNow)
      if (byId.count(d)) verify.push_back(d);
    std::set<int32_t> conflicted;
    std::map<int32_t, std::string> stationEvents;  // events digests read while verifying
    std::vector<int32_t> unparked;
    // Read in runs of near shifts: the rows between runs are never read.
    for (size_t run = 0, end = 0; run < verify.size(); run = end) {
      for (end = run + 1; end < verify.size() && verify[end] - verify[end - 1] <= 8;) ++end;
      TCursor reports = work.Rows(tReports, verify[run], verify[end - 1]);
      TCursor orders = work.Rows(tOrders, verify[run], verify[end - 1]);
      TCursor events = work.Rows(tEvents, verify[run], verify[end - 1]);
      for (size_t k = run; k < end; ++k) {
        const int32_t d = verify[k];
        const TOffice& o = office[d];
        THash core, ev;
        core.Add(ShiftLine(*byId[d], nullptr, nullptr));
        ReadTable(reports, tReports, d, station, &core, nullptr, nullptr);
        ReadTable(orders, tOrders, d, station, &core, nullptr, nullptr);
        ReadTable(events, tEvents, d, station, &ev, nullptr, nullptr);
        const std::string digest = core.Hex();
        stationEvents[d] = ev.Hex();
        ++result.Verified;
        if (o.Digest.empty()) continue;  // the office's digest comes with a later sync
        if (digest != o.Digest) {
          conflicted.insert(d);
          park(d,
               std::string(result.Behind ? "behind: " : "") +
                   "the station's copy differs from the office's (shift times, counter report "
                   "or orders)",
               digest, o.Digest, true);
        } else if (parked.count(d)) {
          unparked.push_back(d);
        }
      }
    }
    for (const auto& [d, why] : parked)
      if (office.count(d) && byId.count(d) && !conflicted.count(d) &&
          !std::count(unparked.begin(), unparked.end(), d) && !office[d].Digest.empty())
        conflicted.insert(d);  // not comparable yet: stays parked

    // Amendments: meter tests and counter marks of every stored shift compared (few rows),
    // events of the shifts with events the office has not seen or that the slice found
    // different.
    const std::set<int32_t> newEvents = work.DutiesWithEventsAfter(officeMax[tEvents]);
    struct TAmend {
      int32_t Duty;
      bool Tests = false, Events = false;
    };
    std::vector<TAmend> amends;
    if (!office.empty() && !closed.empty()) {
      const int32_t lo = office.begin()->first, hi = office.rbegin()->first;
      TCursor tests = work.Rows(tTests, lo, hi), marks = work.Rows(tMarks, lo, hi);
      // Shifts with no meter tests and no marks all have the same digest.
      const std::set<int32_t> withRows = work.DutiesWithRows({tTests, tMarks});
      const std::string none = THash().Hex();
      for (const auto& [d, o] : office) {
        if (!byId.count(d) || conflicted.count(d)) continue;
        std::string testsDigest = none;
        if (withRows.count(d)) {
          THash h;
          ReadTable(tests, tTests, d, station, &h, nullptr, nullptr);
          ReadTable(marks, tMarks, d, station, &h, nullptr, nullptr);
          testsDigest = h.Hex();
        }
        TAmend a{d};
        a.Tests = !o.TestsDigest.empty() && testsDigest != o.TestsDigest;
        const auto ev = stationEvents.find(d);
        a.Events = !o.HasEvents || newEvents.count(d) ||
                   (ev != stationEvents.end() && !o.EventsDigest.empty() && ev->second != o.EventsDigest);
        if (a.Tests || a.Events) amends.push_back(a);
      }
    }

    // New shifts: those the office lacks, unless their keys are held by the office for
    // other shifts (a restored station before the office has set its copies aside).
    std::vector<const TWorkReader::TDuty*> fresh;
    std::map<int32_t, std::pair<int64_t, int64_t>> ranges[kTables];  // duty -> its keys' range
    int32_t firstFresh = 0;
    for (const auto& d : closed)
      if (!office.count(d.DutyID)) {
        firstFresh = d.DutyID;
        break;
      }
    if (firstFresh)
      for (int t : {tReports, tOrders, tTests, tEvents}) ranges[t] = work.KeyRanges(t, firstFresh);
    for (const auto& d : closed) {
      if (office.count(d.DutyID)) continue;
      bool collides = false;
      for (int t : {tReports, tOrders, tTests, tEvents}) {
        const auto range = ranges[t].find(d.DutyID);
        if (range == ranges[t].end()) continue;
        const int64_t lo = range->second.first, hi = range->second.second;
        if (lo > std::max(officeMax[t], t == tEvents ? officeNoShiftEvent : 0)) continue;
        TPgResult r = pg.Exec(std::string("SELECT EXISTS (SELECT FROM zarnic.") + Info(t).Central +
                                  " WHERE station = $1 AND key BETWEEN $2 AND $3)",
                              {station, std::to_string(lo), std::to_string(hi)});
        if (std::string(PQgetvalue(r.get(), 0, 0)) == "t") collides = true;
      }
      if (collides) {
        result.Behind = true;
        park(d.DutyID,
             "behind: its keys are held by the office for shifts this station no longer has",
             "", "", false);
        continue;
      }
      fresh.push_back(&d);
    }

    const std::function<void()> full = [&] { sender.Stage(); };
    auto flushRaw = [&] {
      for (const TRawText& r : raw) AddRaw(batch.Extra[xRaw], station, r);
      raw.clear();
    };
    size_t batchShifts = 1;
    auto send = [&](bool ALast) {
      flushRaw();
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

    // First batch: amendments and the events of no shift, with the first new shifts.
    std::map<int32_t, TOffice> acknowledged;  // what the office holds once this sync is done
    for (const TAmend& a : amends) {
      std::string& s = batch.Extra[xAmend];
      std::string testsDigest, eventsDigest;
      if (a.Tests) {
        THash h;
        TCursor tests = work.Rows(tTests, a.Duty, a.Duty), marks = work.Rows(tMarks, a.Duty, a.Duty);
        batch.Count[tTests] += ReadTable(tests, tTests, a.Duty, station, &h, &batch.Data[tTests], &raw, full);
        ReadTable(marks, tMarks, a.Duty, station, &h, &batch.Data[tMarks], &raw, full);
        testsDigest = h.Hex();
      }
      if (a.Events) {
        THash h;
        TCursor events = work.Rows(tEvents, a.Duty, a.Duty);
        batch.Count[tEvents] += ReadTable(events, tEvents, a.Duty, station, &h, &batch.Data[tEvents], &raw, full);
        eventsDigest = h.Hex();
      }
      CopyField(s, station.c_str());
      s += '\t' + std::to_string(a.Duty) + '\t' + std::to_string(office[a.Duty].Version) + '\t' +
           (a.Tests ? "t\t" + testsDigest : std::string("f\t\\N")) + '\t' +
           (a.Events ? "t\t" + eventsDigest : std::string("f\t\\N")) + '\n';
      ++batch.Items;
      result.Amended.push_back(a.Duty);
      TOffice now = office[a.Duty];
      ++now.Version;
      if (a.Tests) now.TestsDigest = testsDigest;
      if (a.Events) now.EventsDigest = eventsDigest, now.HasEvents = true;
      acknowledged[a.Duty] = now;
    }
    {
      // Events of no shift: the new ones, or (when the office holds others than the station's
      // first ones, as after a restore) all of them in place of the office's.
      std::vector<int64_t> officeKeys;
      TPgResult k = pg.Exec("SELECT key FROM zarnic.events WHERE station = $1 AND duty_id IS NULL ORDER BY key",
                            {station});
      for (int i = 0; i < PQntuples(k.get()); ++i) officeKeys.push_back(std::stoll(PQgetvalue(k.get(), i, 0)));
      const std::vector<int64_t> stationKeys = work.NoShiftEventKeys();
      const bool prefix = officeKeys.size() <= stationKeys.size() &&
                          std::equal(officeKeys.begin(), officeKeys.end(), stationKeys.begin());
      // A station behind leaves the office's alone until the office has set its copies aside.
      if (!prefix && !result.Behind) {
        std::string& s = batch.Extra[xAmend];
        CopyField(s, station.c_str());
        s += "\t\\N\t0\tf\t\\N\tt\t\\N\n";
        ++batch.Items;
      }
      TCursor loose = work.NoShiftEvents(prefix || result.Behind ? officeNoShiftEvent : 0);
      const int64_t n = ReadTable(loose, tEvents, 0, station, nullptr, &batch.Data[tEvents], &raw, full);
      batch.Count[tEvents] += n;
      batch.Items += n > 0;
    }

    std::vector<TCursor> rows;
    if (!fresh.empty())
      for (int t = 0; t < kTables; ++t) rows.push_back(work.Rows(t, fresh.front()->DutyID, fresh.back()->DutyID));
    for (size_t i = 0; i < fresh.size(); ++i) {
      const TWorkReader::TDuty& duty = *fresh[i];
      THash core, tests, events;
      std::string op;
      const std::string head = ShiftLine(duty, &op, &raw);
      core.Add(head);
      for (int t : {tReports, tOrders})
        batch.Count[t] += ReadTable(rows[t], t, duty.DutyID, station, &core, &batch.Data[t], &raw, full);
      batch.Count[tTests] +=
          ReadTable(rows[tTests], tTests, duty.DutyID, station, &tests, &batch.Data[tTests], &raw, full);
      ReadTable(rows[tMarks], tMarks, duty.DutyID, station, &tests, &batch.Data[tMarks], &raw, full);
      batch.Count[tEvents] +=
          ReadTable(rows[tEvents], tEvents, duty.DutyID, station, &events, &batch.Data[tEvents], &raw, full);
      std::string& s = batch.Extra[xShifts];
      CopyField(s, station.c_str());
      s += '\t' + std::to_string(duty.DutyID) + '\t';
      CopyField(s, duty.Start.c_str());
      s += '\t';
      CopyField(s, duty.Stop.c_str());
      s += '\t';
      CopyField(s, duty.HasOperator ? op.c_str() : nullptr);
      s += '\t';
      CopyField(s, zone.c_str());
      TOffice& sent = acknowledged[duty.DutyID];
      sent.Digest = core.Hex();
      sent.TestsDigest = tests.Hex();
      sent.EventsDigest = events.Hex();
      sent.HasEvents = true;
      sent.Head = head;
      s += '\t' + sent.Digest + '\t' + sent.TestsDigest + '\t' + sent.EventsDigest + '\n';
      batch.Duties.push_back(duty.DutyID);
      ++batch.Items;
      ++result.Sent;
      int64_t n = 0;
      for (int64_t c : batch.Count) n += c;
      if (i + 1 < fresh.size() && (batch.Duties.size() >= batchShifts || n >= kBatchRows)) send(false);
    }
    if (batch.Items > 0 || !raw.empty()) send(true);

    for (const auto& d : closed)
      if (office.count(d.DutyID)) ++result.AlreadyThere;
    result.AlreadyThere -= static_cast<int>(result.Amended.size());
    for (int32_t d : result.Parked)
      if (office.count(d) && byId.count(d)) --result.AlreadyThere;
    result.Pending = 0;
    for (const auto& d : closed)
      if (std::count(result.Parked.begin(), result.Parked.end(), d.DutyID)) ++result.Pending;
    const std::string outcome = result.Behind ? "behind" : !result.Conflicts.empty() ? "conflict" : "ok";
    std::string unparkedList = "{";
    for (size_t i = 0; i < unparked.size(); ++i) unparkedList += (i ? "," : "") + std::to_string(unparked[i]);
    unparkedList += "}";
    std::string note;
    if (!result.Parked.empty()) {
      note = std::to_string(result.Parked.size()) + " shift(s) parked, first " +
             std::to_string(result.Parked.front()) + ": " + result.ParkReasons.front();
    }
    pg.Exec("SELECT zarnic.sync_attempt($1, $2, $3, $4, $5, $6, $7, $8)",
            {station, outcome, note.empty() ? std::nullopt : std::optional<std::string>(note),
             std::to_string(result.Pending), version, zone, std::to_string(nextVerified),
             unparkedList});
    // What the office holds now, with its summary taken under the station's lock.
    for (const auto& [d, o] : acknowledged) {
      office[d] = o;
      verifyNow.insert(d);
    }
    ack.Save(identity, summaryNow(nullptr), office, result.FullList ? nullptr : &verifyNow);
    return result;
  } catch (const ECentralError& e) {
    // The attempt is recorded when the server can still be told.
    if (PQstatus(pg.Handle()) == CONNECTION_OK) {
      try {
        if (PQtransactionStatus(pg.Handle()) != PQTRANS_IDLE) Script(pg, "ROLLBACK");
        pg.Exec("SELECT zarnic.sync_attempt($1, 'error', $2, NULL, $3, $4, NULL, NULL)",
                {station, std::string(e.what()), version, zoneAsked});
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace Central
