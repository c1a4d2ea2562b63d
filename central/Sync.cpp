// SPDX-License-Identifier: MIT
// Sending closed shifts to the central database. Work.db is opened read-only. Each shift
// goes in one transaction (its row, its counter report, its orders, its meter tests, by
// COPY), so a shift is there entirely or not at all; a sync cut short anywhere leaves only
// whole shifts and the next one sends the rest. A shift already there is compared by a
// digest of its content, computed on both sides from the same canonical text.
#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>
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

class TWorkReader {
 public:
  // The rows of one shift's table: each row its fields as text (nullopt: NULL).
  using TRows = std::vector<std::vector<std::optional<std::string>>>;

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
    FDutys = Prepare(
        "SELECT DutyID, StartDate, StopDate FROM Dutys WHERE StopDate IS NOT NULL ORDER BY DutyID");
    FOrders = Prepare(
        "SELECT Key, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut, CashOut"
        " FROM Orders WHERE DutyID=?1 ORDER BY Key");
    // Reports and MeterTests have no index on DutyID: one pass over each (closed shifts
    // only) instead of a scan per shift. Orders are read per shift through their index.
    // Everything is read in one read transaction: a close committing meanwhile is seen
    // either wholly or not at all.
    Exec("BEGIN");
    LoadByDuty(FReports,
               "SELECT DutyID, Key, TRKNo, TRKStartSum, TRKStopSum, TRKItog, OrderItog, DifItog"
               " FROM Reports WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)"
               " ORDER BY DutyID, Key");
    TStmt has = Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='MeterTests'");
    if (sqlite3_step(has.get()) == SQLITE_ROW && sqlite3_column_int(has.get(), 0) > 0)
      LoadByDuty(FTests,
                 "SELECT DutyID, Key, OrderKey, TRKNo, StartDate, StopDate, Nominal, Meter, Measured,"
                 " Error, Flow, FlowKind, Tolerance, Result FROM MeterTests WHERE DutyID IN"
                 " (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL) ORDER BY DutyID, Key");
  }

  struct TDuty {
    int32_t DutyID;
    std::string Start, Stop;
  };
  std::vector<TDuty> ClosedDuties() {
    std::vector<TDuty> out;
    sqlite3_stmt* s = FDutys.get();
    sqlite3_reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      out.push_back({sqlite3_column_int(s, 0), Text(s, 1), Text(s, 2)});
    Check(rc);
    return out;
  }

  struct TShift {
    TDuty Duty;
    TRows Reports, Orders, Tests;
  };
  TShift Read(const TDuty& ADuty) {
    TShift s{ADuty, {}, Rows(FOrders.get(), ADuty.DutyID), {}};
    if (auto it = FReports.find(ADuty.DutyID); it != FReports.end()) s.Reports = it->second;
    if (auto it = FTests.find(ADuty.DutyID); it != FTests.end()) s.Tests = it->second;
    return s;
  }

 private:
  TStmt Prepare(const char* ASQL) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), ASQL, -1, &s, nullptr) != SQLITE_OK)
      throw ECentralError(kUsage, std::string("Work.db: ") + sqlite3_errmsg(FDb.get()));
    return TStmt(s);
  }
  void Check(int ARc) {
    if (ARc != SQLITE_DONE)
      throw ECentralError(kUsage, std::string("Work.db: ") + sqlite3_errmsg(FDb.get()));
  }
  void Exec(const char* ASQL) {
    if (sqlite3_exec(FDb.get(), ASQL, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw ECentralError(kUsage, std::string("Work.db: ") + sqlite3_errmsg(FDb.get()));
  }
  // Rows of a query whose first column is the DutyID, by DutyID (without that column).
  void LoadByDuty(std::map<int32_t, TRows>& AOut, const char* ASQL) {
    TStmt st = Prepare(ASQL);
    sqlite3_stmt* S = st.get();
    const int n = sqlite3_column_count(S);
    int rc;
    while ((rc = sqlite3_step(S)) == SQLITE_ROW) {
      auto& row = AOut[sqlite3_column_int(S, 0)].emplace_back();
      for (int i = 1; i < n; ++i) {
        if (sqlite3_column_type(S, i) == SQLITE_NULL)
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(Text(S, i));
      }
    }
    Check(rc);
  }
  static std::string Text(sqlite3_stmt* S, int I) {
    const unsigned char* t = sqlite3_column_text(S, I);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  TRows Rows(sqlite3_stmt* S, int32_t ADutyID) {
    sqlite3_reset(S);
    sqlite3_bind_int(S, 1, ADutyID);
    TRows out;
    const int n = sqlite3_column_count(S);
    int rc;
    while ((rc = sqlite3_step(S)) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(S, i) == SQLITE_NULL)
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(Text(S, i));
      }
    }
    Check(rc);
    return out;
  }

  std::unique_ptr<sqlite3, TSqliteClose> FDb;
  TStmt FDutys, FOrders;
  std::map<int32_t, TRows> FReports, FTests;
};

// ---- The digest of a shift --------------------------------------------------------------------

// One line per row: a tag, then the fields separated by "|", NULL as \N; the shift's line,
// then its report rows, orders and meter tests, each by key. The server builds the same
// text from its rows (kServerDigests).
void DigestLine(std::string& AOut, const char* ATag,
                const std::vector<std::optional<std::string>>& AFields) {
  AOut += ATag;
  for (const auto& f : AFields) {
    AOut += '|';
    AOut += f ? *f : "\\N";
  }
  AOut += '\n';
}

std::string Hex(const unsigned char* AData, size_t ALen) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < ALen; ++i) {
    out += digits[AData[i] >> 4];
    out += digits[AData[i] & 15];
  }
  return out;
}

std::string LocalDigest(const TWorkReader::TShift& AShift) {
  std::string text;
  DigestLine(text, "S", {std::to_string(AShift.Duty.DutyID), AShift.Duty.Start, AShift.Duty.Stop});
  for (const auto& r : AShift.Reports) DigestLine(text, "R", r);
  for (const auto& r : AShift.Orders) DigestLine(text, "O", r);
  for (const auto& r : AShift.Tests) DigestLine(text, "T", r);
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return Hex(h, sizeof h);
}

#define ZF(x) "coalesce((" x ")::text, '\\N')"
#define ZT(x) "coalesce(to_char(" x ", 'YYYY-MM-DD HH24:MI:SS'), '\\N')"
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
#undef ZF
#undef ZT

// ---- Sending ------------------------------------------------------------------------------------

std::string CopyRows(const std::string& AStation, int32_t ADutyID, const TWorkReader::TRows& ARows,
                     size_t ADutyAfter) {
  // Central rows are (station, key, duty_id, the station's other columns...); ADutyAfter
  // is where duty_id goes among the station's columns (after its key).
  std::string out;
  const std::string duty = std::to_string(ADutyID);
  for (const auto& row : ARows) {
    CopyField(out, AStation.c_str());
    for (size_t i = 0; i < row.size(); ++i) {
      out += '\t';
      CopyField(out, row[i] ? row[i]->c_str() : nullptr);
      if (i + 1 == ADutyAfter) {
        out += '\t';
        out += duty;
      }
    }
    out += '\n';
  }
  return out;
}

// Rows arrive by COPY into temporary tables of the session (row-level security allows no COPY
// into its tables) and go on by INSERT ... SELECT, where the policies check them.
const char* const kTempTables =
    "CREATE TEMP TABLE in_report_rows (LIKE zarnic.report_rows) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_orders (LIKE zarnic.orders) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE in_meter_tests (LIKE zarnic.meter_tests) ON COMMIT DELETE ROWS";

void SendRows(TPg& APg, const char* ATable, const char* AColumns, const std::string& AData) {
  APg.CopyIn(std::string("COPY pg_temp.in_") + ATable + "(" + AColumns + ") FROM STDIN", AData);
  APg.Exec(std::string("INSERT INTO zarnic.") + ATable + "(" + AColumns + ") SELECT " + AColumns +
           " FROM pg_temp.in_" + ATable);
}

void SendShift(TPg& APg, const std::string& AStation, const TWorkReader::TShift& AShift,
               bool ALast) {
  APg.Exec("BEGIN");
  // The sync's last shift commits durably: that also makes every earlier (asynchronous)
  // commit of this session durable, since the log is flushed in order.
  if (ALast) APg.Exec("SET LOCAL synchronous_commit TO on");
  if (!AShift.Reports.empty())
    SendRows(APg, "report_rows",
             "station, key, duty_id, trk_no, trk_start_sum, trk_stop_sum, trk_itog, order_itog,"
             " dif_itog",
             CopyRows(AStation, AShift.Duty.DutyID, AShift.Reports, 1));
  if (!AShift.Orders.empty())
    SendRows(APg, "orders",
             "station, key, duty_id, trk_no, price, litr_in, cash_in, start_date, stop_date,"
             " litr_out, cash_out",
             CopyRows(AStation, AShift.Duty.DutyID, AShift.Orders, 1));
  if (!AShift.Tests.empty())
    SendRows(APg, "meter_tests",
             "station, key, order_key, duty_id, trk_no, start_date, stop_date, nominal, meter,"
             " measured, error, flow, flow_kind, tolerance, result",
             CopyRows(AStation, AShift.Duty.DutyID, AShift.Tests, 2));
  // The shift's row last, with its digest (see the triggers of the schema).
  APg.Exec("INSERT INTO zarnic.shifts(station, duty_id, start_date, stop_date, digest)"
           " VALUES ($1,$2,$3,$4,$5)",
           {AStation, std::to_string(AShift.Duty.DutyID), AShift.Duty.Start, AShift.Duty.Stop,
            LocalDigest(AShift)});
  APg.Exec("COMMIT");
}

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

  // Asynchronous commits for the shifts (see SendShift); one sync per station at a time.
  pg.Exec("SET synchronous_commit TO off");
  pg.Exec("SELECT pg_advisory_lock(hashtext('zarnic sync'), hashtext($1))", {station});
  pg.Exec("INSERT INTO zarnic.stations(station) VALUES ($1) ON CONFLICT DO NOTHING", {station});

  // The digests stored with the shifts; where a change has cleared one, the digest of what
  // the central copy holds now.
  std::map<int32_t, std::string> central;
  {
    TPgResult d = pg.Exec("SELECT duty_id, digest FROM zarnic.shifts WHERE station = $1 AND"
                          " digest IS NOT NULL", {station});
    for (int i = 0; i < PQntuples(d.get()); ++i)
      central[std::stoi(PQgetvalue(d.get(), i, 0))] = PQgetvalue(d.get(), i, 1);
    TPgResult c = pg.Exec(kServerDigests, {station});
    for (int i = 0; i < PQntuples(c.get()); ++i)
      central[std::stoi(PQgetvalue(c.get(), i, 0))] = PQgetvalue(c.get(), i, 1);
  }

  TSyncResult result;
  std::vector<TWorkReader::TDuty> missing;
  for (const auto& duty : work.ClosedDuties()) {
    const auto it = central.find(duty.DutyID);
    if (it == central.end()) {
      missing.push_back(duty);
      continue;
    }
    if (LocalDigest(work.Read(duty)) == it->second)
      ++result.AlreadyThere;
    else
      result.Conflicts.push_back(duty.DutyID);
  }
  if (!result.Conflicts.empty()) return result;
  if (!missing.empty()) {
    TPgResult t(PQexec(pg.Handle(), kTempTables));
    if (!t || PQresultStatus(t.get()) != PGRES_COMMAND_OK)
      throw ECentralError(kUnreachable, "the central database refused: " +
                                            OneLine(PQerrorMessage(pg.Handle())));
  }

  for (size_t i = 0; i < missing.size(); ++i) {
    const auto shift = work.Read(missing[i]);
    SendShift(pg, station, shift, i + 1 == missing.size());
    ++result.Sent;
    result.ReportRows += static_cast<int64_t>(shift.Reports.size());
    result.Orders += static_cast<int64_t>(shift.Orders.size());
    result.MeterTests += static_cast<int64_t>(shift.Tests.size());
    if (AOptions.OnShiftSent) AOptions.OnShiftSent(shift.Duty.DutyID);
  }
  return result;
}

}  // namespace Central
