// SPDX-License-Identifier: MIT
// The head office against a real PostgreSQL: pg_virtualenv starts a throw-away cluster
// around this binary (see CMakeLists.txt). Each test has a database of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "Central.h"
#include "Data1.h"
#include "PgTest.h"
#include "StationFill.h"
#include "StationFiles.h"

namespace fs = std::filesystem;

namespace {

// A station folder: filled from a seed, with its id set through zarnic-admin.
struct TStation {
  TTempDir Tmp;
  std::string Dir;
  TStation(const std::string& AId, const TFillOptions& AFill) {
    Dir = Tmp.File("station");
    fs::create_directory(Dir);
    FillStation(Dir, AFill);
    const TAdminRun r = Admin(Tmp, Dir, {"station-id", AId});
    if (r.Code != 0) throw std::runtime_error("station-id failed: " + r.Err);
  }
  TAdminRun Sync(const std::string& AConninfo, const std::map<std::string, std::string>& AEnv = {}) {
    return Admin(Tmp, Dir, {"sync", "--db", AConninfo}, AEnv);
  }
};

// A sum over Work.db (one integer).
long long LocalSum(const std::string& ADir, const std::string& ASQL) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((fs::path(ADir) / "Work.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, ASQL.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// Hundredths as the views print them: 12345 -> "123.45".
std::string Units(long long AHundredths) {
  char b[40];
  std::snprintf(b, sizeof b, "%s%lld.%02lld", AHundredths < 0 ? "-" : "", std::llabs(AHundredths) / 100,
                std::llabs(AHundredths) % 100);
  return b;
}

std::string FileBytes(const std::string& APath) { return ReadFile(APath); }

// The first column of a query's rows over Work.db, as text (NULL as "<null>").
std::vector<std::string> LocalColumn(const std::string& ADir, const std::string& ASQL) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((fs::path(ADir) / "Work.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(db, ASQL.c_str(), -1, &s, nullptr) != SQLITE_OK)
    ADD_FAILURE() << sqlite3_errmsg(db) << ": " << ASQL;
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Events of closed shifts and of no shift, one line each, as the station holds them and as
// the central copy holds them (same text in both).
const char* const kLocalEvents =
    "SELECT Key || '|' || coalesce(DutyID, '-') || '|' || EventDate || '|' || Kind || '|' || coalesce(TRKNo, '-')"
    " || '|' || coalesce(OldValue, '-') || '|' || coalesce(NewValue, '-') || '|' || Info"
    " FROM Events WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)"
    " OR DutyID IS NULL ORDER BY Key";
std::string CentralEvents(const std::string& AStation) {
  return "SELECT key || '|' || coalesce(duty_id::text, '-') || '|' || event_date || '|' || kind || '|' ||"
         " coalesce(trk_no::text, '-') || '|' || coalesce(old_value, '-') || '|' ||"
         " coalesce(new_value, '-') || '|' || info FROM zarnic.events WHERE station = '" +
         AStation + "' ORDER BY key";
}

// Everything the central database holds of the stations, as one text (to see "nothing changed");
// AEvents false: the tables of schema version 1 only.
std::string Snapshot(TTestPg& APg, bool AEvents = true) {
  std::string s;
  int n = 0;
  for (const char* q :
       {"SELECT string_agg((t.station, t.registered)::text, ';' ORDER BY t.station) FROM zarnic.stations t",
        "SELECT string_agg((t.station, t.duty_id, t.start_date, t.stop_date)::text, ';' ORDER BY t.station, t.duty_id) FROM zarnic.shifts t",
        "SELECT string_agg(t::text, ';' ORDER BY t.station, t.key) FROM zarnic.report_rows t",
        "SELECT string_agg((t.station, t.key, t.duty_id, t.trk_no, t.price, t.litr_in, t.cash_in,"
        " t.start_date, t.stop_date, t.litr_out, t.cash_out)::text, ';' ORDER BY t.station, t.key)"
        " FROM zarnic.orders t",
        "SELECT string_agg((t.station, t.key, t.order_key, t.duty_id, t.trk_no, t.start_date,"
        " t.stop_date, t.nominal, t.meter, t.measured, t.error, t.flow, t.flow_kind, t.tolerance,"
        " t.result)::text, ';' ORDER BY t.station, t.key) FROM zarnic.meter_tests t",
        "SELECT string_agg((t.station, t.duty_id)::text, ';' ORDER BY t.station, t.duty_id) FROM zarnic.shift_events t",
        "SELECT string_agg(t::text, ';' ORDER BY t.station, t.key) FROM zarnic.events t"})
    if (++n <= 5 || AEvents) s += APg.Value(q) + "\n";
  return s;
}

// The views, to the hundredth, against the station's own counter reports and orders.
void ExpectViewsEqualReports(TTestPg& APg, const std::string& ADir, const std::string& AId) {
  SCOPED_TRACE(AId);
  const std::string where = " WHERE station = '" + AId + "'";
  const std::string closed = " WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)";
  auto local = [&](const std::string& ASQL) { return LocalSum(ADir, ASQL + closed); };
  EXPECT_EQ(APg.Value("SELECT sum(counter_litres) FROM zarnic.station_day" + where),
            Units(local("SELECT sum(TRKItog) FROM Reports")));
  EXPECT_EQ(APg.Value("SELECT sum(report_order_litres) FROM zarnic.station_day" + where),
            Units(local("SELECT sum(OrderItog) FROM Reports")));
  EXPECT_EQ(APg.Value("SELECT sum(difference) FROM zarnic.station_day" + where),
            Units(local("SELECT sum(DifItog) FROM Reports")));
  // Sales leave the meter tests' deliveries out; those are counted apart.
  const std::string sales = " AND Key NOT IN (SELECT OrderKey FROM MeterTests WHERE OrderKey IS NOT NULL)";
  const std::string testOrders = " AND Key IN (SELECT OrderKey FROM MeterTests WHERE OrderKey IS NOT NULL)";
  EXPECT_EQ(APg.Value("SELECT sum(litres) FROM zarnic.station_day" + where),
            Units(LocalSum(ADir, "SELECT coalesce(sum(LitrOut), 0) FROM Orders" + closed + sales)));
  EXPECT_EQ(APg.Value("SELECT sum(money) FROM zarnic.station_day" + where),
            Units(LocalSum(ADir, "SELECT coalesce(sum(CashOut), 0) FROM Orders" + closed + sales)));
  EXPECT_EQ(APg.Value("SELECT sum(orders) FROM zarnic.station_day" + where),
            std::to_string(LocalSum(ADir, "SELECT count(*) FROM Orders" + closed + sales)));
  EXPECT_EQ(APg.Value("SELECT sum(test_litres) FROM zarnic.station_day" + where),
            Units(LocalSum(ADir, "SELECT coalesce(sum(LitrOut), 0) FROM Orders" + closed + testOrders)));
  EXPECT_EQ(APg.Value("SELECT sum(test_orders) FROM zarnic.station_day" + where),
            std::to_string(LocalSum(ADir, "SELECT count(*) FROM Orders" + closed + testOrders)));
  EXPECT_EQ(APg.Value("SELECT sum(shifts) FROM zarnic.station_day" + where),
            std::to_string(LocalSum(ADir, "SELECT count(*) FROM Dutys WHERE StopDate IS NOT NULL")));
  // Per pump and shift: the report's volume equals the orders' volume of that pump.
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.pump_shift" + where +
                      " AND order_litres <> litres + test_litres"),
            "0");
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.pump_shift" + where),
            std::to_string(local("SELECT count(*) FROM Reports")));
  const long long tests = local("SELECT count(*) FROM MeterTests");
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.meter_test_results" + where), std::to_string(tests));
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.meter_test_results" + where +
                      " AND verdict = CASE WHEN abs(error_percent) <= tolerance_percent"
                      " THEN 'pass' ELSE 'fail' END"),
            std::to_string(tests));
}

class CentralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HavePgEnv()) << "run under pg_virtualenv (ctest -L central does)";
    Db = std::make_unique<TTestDb>();
    const TAdminRun r = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", Db->Conninfo()});
    ASSERT_EQ(r.Code, 0) << r.Err;
    Pg = std::make_unique<TTestPg>(Db->Conninfo());
  }
  TTempDir Tmp;
  std::unique_ptr<TTestDb> Db;
  std::unique_ptr<TTestPg> Pg;
};

// ---- Two stations into one database -------------------------------------------------------

TEST_F(CentralTest, TwoStationsViewsEqualTheirReports) {
  TStation a("North-1", {.Shifts = 12, .OrdersPerShift = 30, .Pumps = 4, .Seed = 11});
  TStation b("Юг-2", {.Shifts = 7, .OrdersPerShift = 45, .Pumps = 6, .Seed = 12});
  for (TStation* st : {&a, &b}) {
    const TAdminRun r = st->Sync(Db->Conninfo());
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(LineCount(r.Out), 1) << r.Out;
  }
  ExpectViewsEqualReports(*Pg, a.Dir, "North-1");
  ExpectViewsEqualReports(*Pg, b.Dir, "Юг-2");
  // The open shift is not sent.
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), "19");
  // Again: nothing twice.
  const std::string before = Snapshot(*Pg);
  const TAdminRun again = a.Sync(Db->Conninfo());
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_NE(again.Out.find("Sent 0 shift(s)"), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find("12 already there"), std::string::npos) << again.Out;
  EXPECT_EQ(Snapshot(*Pg), before);
  // New closed shifts are sent on the next sync, the earlier ones stay as they were.
  FillStation(a.Dir, {.Shifts = 2, .OrdersPerShift = 10, .Pumps = 4, .Seed = 13});
  const TAdminRun more = a.Sync(Db->Conninfo());
  ASSERT_EQ(more.Code, 0) << more.Err;
  EXPECT_NE(more.Out.find("Sent 2 shift(s)"), std::string::npos) << more.Out;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), "21");
}

// Counters of 12 digits (above 2^32, and across the totalizer's wrap at 9999999999.99 l)
// arrive whole: the central rows equal the station's, and the views add up the same.
TEST_F(CentralTest, TwelveDigitCountersArriveWhole) {
  TStation st("Wrap-1", {.Shifts = 6, .OrdersPerShift = 30, .Pumps = 3, .Seed = 21,
                         .FirstCounter = 1000000000000LL - 60000});
  const std::string closed = " WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)";
  ASSERT_GT(LocalSum(st.Dir, "SELECT count(*) FROM Reports" + closed +
                                 " AND TRKStopSum < TRKStartSum AND TRKItog > 0"), 0)
      << "the fill takes some counter round";
  ASSERT_GT(LocalSum(st.Dir, "SELECT max(TRKStartSum) FROM Reports" + closed), 4294967296LL);
  const TAdminRun r = st.Sync(Db->Conninfo());
  ASSERT_EQ(r.Code, 0) << r.Err;
  for (const char* col : {"TRKStartSum", "TRKStopSum", "TRKItog"}) {
    const std::string pg = std::string(col) == "TRKStartSum" ? "trk_start_sum"
                           : std::string(col) == "TRKStopSum" ? "trk_stop_sum" : "trk_itog";
    SCOPED_TRACE(col);
    EXPECT_EQ(Pg->Value("SELECT sum(" + pg + ") FROM zarnic.report_rows WHERE station = 'Wrap-1'"),
              std::to_string(LocalSum(st.Dir, std::string("SELECT sum(") + col + ") FROM Reports" + closed)));
    EXPECT_EQ(Pg->Value("SELECT max(" + pg + ") FROM zarnic.report_rows WHERE station = 'Wrap-1'"),
              std::to_string(LocalSum(st.Dir, std::string("SELECT max(") + col + ") FROM Reports" + closed)));
  }
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.report_rows WHERE station = 'Wrap-1'"
                      " AND trk_stop_sum < trk_start_sum AND trk_itog > 0"),
            std::to_string(LocalSum(st.Dir, "SELECT count(*) FROM Reports" + closed +
                                                " AND TRKStopSum < TRKStartSum AND TRKItog > 0")));
  ExpectViewsEqualReports(*Pg, st.Dir, "Wrap-1");
}

#if defined(STATION_PATH) && defined(MX7SIM_PATH)
// One folder made by the station itself (the unattended station on the simulated controller,
// with real closes), one filled from a seed: both into one database.
TEST_F(CentralTest, StationMadeFolderAndFilledFolderViewsEqualReports) {
  TTempDir made;
  const std::string dir = made.File("station"), link = made.File("ttyMX7");
  fs::create_directory(dir);
  const std::string pidFile = made.File("sim.pid");
  ASSERT_EQ(std::system((std::string(MX7SIM_PATH) + " --link '" + link +
                         "' --addresses 1-3 --auto-customer --seed 9 --flow 40000"
                         " --auto-reset-ms 800 >/dev/null 2>&1 & echo $! > '" + pidFile + "'")
                            .c_str()),
            0);
  for (int i = 0; i < 200 && PathKind(link) == TPathKind::Missing; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(PathKind(link), TPathKind::Missing) << "mx7sim did not start";
  EXPECT_EQ(Admin(made, dir, {"init"}).Code, 0);
  EXPECT_EQ(Admin(made, dir, {"port", link}).Code, 0);
  for (const char* n : {"1", "2", "3"}) EXPECT_EQ(Admin(made, dir, {"add", n, n}).Code, 0);
  const int run = std::system(("timeout 90 " + std::string(STATION_PATH) + " --dir '" + dir +
                               "' --run-ms 6000 --close-every-ms 1500 --drain-ms 8000 >'" +
                               made.File("station.log") + "' 2>&1")
                                  .c_str());
  std::system(("kill $(cat '" + pidFile + "') 2>/dev/null").c_str());
  ASSERT_EQ(run, 0) << ReadFile(made.File("station.log"));
  ASSERT_EQ(Admin(made, dir, {"station-id", "Made-1"}).Code, 0);
  const long long closed = LocalSum(dir, "SELECT count(*) FROM Dutys WHERE StopDate IS NOT NULL");
  ASSERT_GE(closed, 1);
  ASSERT_GT(LocalSum(dir, "SELECT count(*) FROM Orders"), 0);
  TStation filled("Filled-2", {.Shifts = 6, .OrdersPerShift = 25, .Pumps = 3, .Seed = 14});
  const TAdminRun a = Admin(made, dir, {"sync", "--db", Db->Conninfo()});
  ASSERT_EQ(a.Code, 0) << a.Err;
  ASSERT_EQ(filled.Sync(Db->Conninfo()).Code, 0);
  ExpectViewsEqualReports(*Pg, dir, "Made-1");
  ExpectViewsEqualReports(*Pg, filled.Dir, "Filled-2");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), std::to_string(closed + 6));
}
#endif

// ---- The event log -------------------------------------------------------------------------

void ExpectWholeShifts(TTestPg& APg, const std::string& ADir);

TEST_F(CentralTest, EventsArriveOnceAndEqualTheStations) {
  TStation st("Ev-1", {.Shifts = 8, .OrdersPerShift = 12, .Pumps = 3, .Seed = 101});
  const TAdminRun r = st.Sync(Db->Conninfo());
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto local = LocalColumn(st.Dir, kLocalEvents);
  ASSERT_GE(local.size(), 16u);
  EXPECT_NE(r.Out.find(std::to_string(local.size()) + " events)"), std::string::npos) << r.Out;
  EXPECT_EQ(Pg->Column(CentralEvents("Ev-1")), local);
  // The open shift's event waits; the event stamped with no shift is sent as it is.
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.events WHERE kind = 'setup-entered'"), "0");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.events WHERE kind = 'program-started' AND duty_id IS NULL"), "1");
  // Per day and kind, as the station counts them.
  auto perDay = Pg->Column("SELECT day || '|' || kind || '|' || events FROM zarnic.station_day_events"
                           " WHERE station = 'Ev-1'");
  auto localPerDay = LocalColumn(st.Dir,
      "SELECT date(EventDate) || '|' || Kind || '|' || count(*) FROM Events WHERE DutyID IN"
      " (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL) OR DutyID IS NULL"
      " GROUP BY date(EventDate), Kind");
  std::sort(perDay.begin(), perDay.end());
  std::sort(localPerDay.begin(), localPerDay.end());
  EXPECT_EQ(perDay, localPerDay);
  // Again: nothing twice.
  const std::string before = Snapshot(*Pg);
  const TAdminRun again = st.Sync(Db->Conninfo());
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_NE(again.Out.find("Sent 0 shift(s)"), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find(", 0 events); 8 already there"), std::string::npos) << again.Out;
  EXPECT_EQ(Snapshot(*Pg), before);
  // The open shift closed: its events go with it; the one of no shift still waits.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(st.Dir) / "Work.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE Dutys SET StopDate = '2026-12-01 10:00:00' WHERE StopDate IS NULL",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const TAdminRun closed = st.Sync(Db->Conninfo());
  ASSERT_EQ(closed.Code, 0) << closed.Err;
  EXPECT_NE(closed.Out.find("Sent 1 shift(s)"), std::string::npos) << closed.Out;
  EXPECT_EQ(Pg->Column(CentralEvents("Ev-1")), LocalColumn(st.Dir, kLocalEvents));
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.events WHERE kind = 'setup-entered'"), "1");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.events WHERE kind = 'program-started'"), "1");
  ExpectWholeShifts(*Pg, st.Dir);
}

// A central copy made before the event log: shifts, rows, NULL digests (as after an office's
// edits), put in with plain SQL from the station's rows.
void FillVersion1(TTestPg& APg, const std::string& ADir, const std::string& AId) {
  const std::string closed = " WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)";
  const std::string id = "'" + AId + "'";
  const std::string quoted = "''" + AId + "''";  // the id as a literal inside SQLite's literal
  struct {
    const char* Table;
    const char* Columns;
    std::string Values;
  } tables[] = {
      {"shifts", "station, duty_id, start_date, stop_date",
       "SELECT '(' || " + ("quote('" + AId + "')") + " || ',' || DutyID || ',' || quote(StartDate) || ',' ||"
       " quote(StopDate) || ')' FROM Dutys WHERE StopDate IS NOT NULL"},
      {"report_rows", "station, key, duty_id, trk_no, trk_start_sum, trk_stop_sum, trk_itog, order_itog, dif_itog",
       "SELECT '(" + quoted + ",' || Key || ',' || DutyID || ',' || TRKNo || ',' || TRKStartSum || ',' ||"
       " TRKStopSum || ',' || TRKItog || ',' || OrderItog || ',' || DifItog || ')' FROM Reports" + closed},
      {"orders", "station, key, duty_id, trk_no, price, litr_in, cash_in, start_date, stop_date, litr_out, cash_out",
       "SELECT '(" + quoted + ",' || Key || ',' || DutyID || ',' || TRKNo || ',' || Price || ',' || LitrIn || ','"
       " || CashIn || ',' || quote(StartDate) || ',' || quote(StopDate) || ',' || quote(LitrOut) || ','"
       " || quote(CashOut) || ')' FROM Orders" + closed},
      {"meter_tests", "station, key, order_key, duty_id, trk_no, start_date, stop_date, nominal, meter,"
       " measured, error, flow, flow_kind, tolerance, result",
       "SELECT '(" + quoted + ",' || Key || ',' || quote(OrderKey) || ',' || DutyID || ',' || TRKNo || ','"
       " || quote(StartDate) || ',' || quote(StopDate) || ',' || Nominal || ',' || quote(Meter) || ','"
       " || quote(Measured) || ',' || quote(Error) || ',' || quote(Flow) || ',' || quote(FlowKind) ||"
       " ',' || Tolerance || ',' || quote(Result) || ')' FROM MeterTests" + closed},
  };
  APg.Exec("BEGIN");
  APg.Exec("INSERT INTO zarnic.stations(station) VALUES (" + id + ")");
  for (const auto& t : tables) {
    std::string values;
    for (const std::string& row : LocalColumn(ADir, t.Values)) values += (values.empty() ? "" : ",") + row;
    if (!values.empty())
      APg.Exec(std::string("INSERT INTO zarnic.") + t.Table + "(" + t.Columns + ") VALUES " + values);
  }
  APg.Exec("COMMIT");
}

TEST_F(CentralTest, UpgradeFromVersion1KeepsItsRowsThenSendsEvents) {
  TTestDb v1db;
  ASSERT_EQ(Central::InitSchema(v1db.Conninfo(), 1), 0);
  TTestPg v1(v1db.Conninfo());
  ASSERT_EQ(v1.Value("SELECT max(version) FROM zarnic.schema_version"), "1");
  ASSERT_EQ(v1.Value("SELECT to_regclass('zarnic.events') IS NULL"), "t");
  TStation st("Up-1", {.Shifts = 6, .OrdersPerShift = 15, .Pumps = 3, .Seed = 111});
  FillVersion1(v1, st.Dir, "Up-1");
  const std::string before = Snapshot(v1, false);
  // This program refuses to sync into the older schema...
  const TAdminRun old = st.Sync(v1db.Conninfo());
  EXPECT_EQ(old.Code, 1) << old.Err;
  EXPECT_NE(old.Err.find("schema version 1"), std::string::npos) << old.Err;
  // ...until central init upgrades it in place, keeping every row.
  const TAdminRun up = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", v1db.Conninfo()});
  ASSERT_EQ(up.Code, 0) << up.Err;
  EXPECT_NE(up.Out.find("upgraded to version 3"), std::string::npos) << up.Out;
  EXPECT_EQ(v1.Value("SELECT max(version) FROM zarnic.schema_version"), "3");
  EXPECT_EQ(Snapshot(v1, false), before);
  // The shifts there are compared (equal) and their events sent as amendments; nothing else.
  const auto local = LocalColumn(st.Dir, kLocalEvents);
  ASSERT_GE(local.size(), 12u);
  const TAdminRun sync = st.Sync(v1db.Conninfo());
  ASSERT_EQ(sync.Code, 0) << sync.Err;
  EXPECT_NE(sync.Out.find("Sent 0 shift(s) (0 report rows, 0 orders, 0 meter tests, " +
                          std::to_string(local.size()) + " events); 0 already there; 6 amended"),
            std::string::npos) << sync.Out;
  EXPECT_EQ(Snapshot(v1, false), before);
  EXPECT_EQ(v1.Column(CentralEvents("Up-1")), local);
  ExpectWholeShifts(v1, st.Dir);
  const TAdminRun again = st.Sync(v1db.Conninfo());
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_NE(again.Out.find(", 0 events); 6 already there"), std::string::npos) << again.Out;
  EXPECT_EQ(v1.Column(CentralEvents("Up-1")), local);
}

// ---- Cut short: killed at random moments, the server stopped -----------------------------

// Every central shift is whole: its rows are exactly the station's rows of that shift.
void ExpectWholeShifts(TTestPg& APg, const std::string& ADir) {
  // Per central shift "duty:rows" of each table, there and in the station (one query per
  // table on each side, so that large stations stay quick to check).
  const auto duties = APg.Column("SELECT duty_id FROM zarnic.shifts ORDER BY duty_id");
  for (auto [central, local] : {std::pair{"orders", "Orders"}, std::pair{"report_rows", "Reports"},
                                std::pair{"meter_tests", "MeterTests"}, std::pair{"events", "Events"}}) {
    SCOPED_TRACE(central);
    std::map<std::string, std::string> there, here;
    for (const std::string& row : APg.Column(
             std::string("SELECT s.duty_id || ':' || count(x.key) FROM zarnic.shifts s LEFT JOIN zarnic.") +
             central + " x ON x.station = s.station AND x.duty_id = s.duty_id GROUP BY s.duty_id"))
      there[row.substr(0, row.find(':'))] = row;
    for (const std::string& row : LocalColumn(ADir, std::string("SELECT DutyID || ':' || count(*) FROM ") +
                                                        local + " GROUP BY DutyID"))
      here[row.substr(0, row.find(':'))] = row;
    std::string want, got;
    for (const std::string& d : duties) {
      got += there[d] + " ";
      want += (here.count(d) ? here[d] : d + ":0") + " ";
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.shifts s WHERE NOT EXISTS (SELECT FROM"
                      " zarnic.shift_events e WHERE e.station = s.station AND e.duty_id = s.duty_id)"),
            "0");
}

TEST_F(CentralTest, KilledAtRandomMomentsEveryShiftExactlyOnce) {
  // Large enough that a sync outlasts the kills' window, its batches growing.
  constexpr int kShifts = 1500;
  TStation st("Kill-1", {.Shifts = kShifts, .OrdersPerShift = 40, .Pumps = 4, .Seed = 21});
  const std::string work = FileBytes(fs::path(st.Dir) / "Work.db");
  const char* seedText = std::getenv("ZARNIC_CENTRAL_SEED");
  std::mt19937 rng(seedText ? static_cast<unsigned>(std::atoi(seedText)) : 7u);
  int killedMidway = 0;
  for (int round = 0; round < 12; ++round) {
    TAdminProc p(st.Tmp, st.Dir, {"sync", "--db", Db->Conninfo()});
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, 400000)(rng)));
    p.Kill();
    const TAdminRun r = p.Wait();
    const int sent = std::stoi(Pg->Value("SELECT count(*) FROM zarnic.shifts"));
    if (r.Code == -1 && sent > 0 && sent < kShifts) ++killedMidway;
    ExpectWholeShifts(*Pg, st.Dir);
    if (sent == kShifts) break;
  }
  std::printf("central: %d kills landed in the middle of a sync\n", killedMidway);
  const TAdminRun last = st.Sync(Db->Conninfo());
  ASSERT_EQ(last.Code, 0) << last.Err;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), std::to_string(kShifts));
  EXPECT_EQ(Pg->Value("SELECT count(DISTINCT duty_id) FROM zarnic.shifts"), std::to_string(kShifts));
  ExpectWholeShifts(*Pg, st.Dir);
  // The content is the station's: a further sync finds all equal.
  const TAdminRun check = st.Sync(Db->Conninfo());
  EXPECT_EQ(check.Code, 0) << check.Err;
  EXPECT_NE(check.Out.find(std::to_string(kShifts) + " already there"), std::string::npos) << check.Out;
  EXPECT_EQ(FileBytes(fs::path(st.Dir) / "Work.db"), work) << "a sync wrote Work.db";
}

// pg_ctlcluster on the cluster pg_virtualenv made.
int Cluster(const std::string& AAction) {
  const char* v = std::getenv("PGVERSION");
  const std::string cmd = std::string("pg_ctlcluster ") + (v ? v : "15") + " regress " + AAction +
                          (AAction == "stop" ? " -m fast" : "") + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST_F(CentralTest, ServerStoppedInTheMiddleOfASync) {
  // Enough shifts that the sync is still sending when 20 are in, its batches growing.
  constexpr int kShifts = 1000;
  TStation st("Stop-1", {.Shifts = kShifts, .OrdersPerShift = 40, .Pumps = 4, .Seed = 31});
  TAdminProc p(st.Tmp, st.Dir, {"sync", "--db", Db->Conninfo()});
  // Wait until some shifts are in, then stop the server under the running sync.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int seen = 0;
  while (std::chrono::steady_clock::now() < deadline && !p.Exited()) {
    seen = std::stoi(Pg->Value("SELECT count(*) FROM zarnic.shifts"));
    if (seen >= 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen, 20) << "the sync ended before the server could be stopped";
  Pg.reset();
  ASSERT_EQ(Cluster("stop"), 0);
  const TAdminRun cut = p.Wait();
  ASSERT_EQ(Cluster("start"), 0);
  EXPECT_EQ(cut.Code, 3) << cut.Out << cut.Err;
  EXPECT_EQ(LineCount(cut.Err), 1) << cut.Err;
  // The server gone: the next sync names the reason and exits 3 too (tested below); back up,
  // the next sync sends the rest.
  Pg = std::make_unique<TTestPg>(Db->Conninfo());
  const int before = std::stoi(Pg->Value("SELECT count(*) FROM zarnic.shifts"));
  EXPECT_LT(before, kShifts);
  ExpectWholeShifts(*Pg, st.Dir);
  const TAdminRun rest = st.Sync(Db->Conninfo());
  ASSERT_EQ(rest.Code, 0) << rest.Err;
  EXPECT_NE(rest.Out.find("Sent " + std::to_string(kShifts - before) + " shift(s)"), std::string::npos)
      << rest.Out;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), std::to_string(kShifts));
  ExpectWholeShifts(*Pg, st.Dir);
}

// ---- Conflict ----------------------------------------------------------------------------------

// Runs SQL on Work.db (read-write), as the station would change it.
void LocalExec(const std::string& ADir, const std::string& ASQL) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(ADir) / "Work.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, ASQL.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << ": " << ASQL;
  sqlite3_free(err);
  sqlite3_close(db);
}

bool LocalHasTable(const std::string& ADir, const std::string& ATable) {
  return LocalSum(ADir, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + ATable + "'") > 0;
}

// The office's copy of station AId equals the station's closed shifts row for row: shifts,
// counter report, orders, meter tests (void and reasons), counter marks, events (closed shifts
// and no shift; texts compared byte for byte, the original bytes of a replaced text from
// zarnic.raw_texts).
void ExpectOfficeEqualsStation(TTestPg& APg, const std::string& ADir, const std::string& AId) {
  SCOPED_TRACE("office copy of " + AId);
  const std::string closed = " WHERE DutyID IN (SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL)";
  const std::string where = " WHERE station = '" + AId + "'";
  auto t = [](const char* c) { return std::string("to_char(") + c + ", 'YYYY-MM-DD HH24:MI:SS')"; };
  // An event's text, byte for byte: "|" and its bytes in hex ("-" for NULL); at the office the
  // original bytes of a replaced text.
  auto lh = [](const char* c) {
    return std::string(" || '|' || CASE WHEN ") + c + " IS NULL THEN '-' ELSE lower(hex(CAST(" + c + " AS BLOB))) END";
  };
  auto ch = [](const char* c) {
    return std::string(" || '|' || coalesce((SELECT r.original_hex FROM zarnic.raw_texts r WHERE r.station = e.station"
                       " AND r.table_name = 'events' AND r.key = e.key::text AND r.column_name = '") + c +
           "'), encode(convert_to(e." + c + ", 'UTF8'), 'hex'), '-')";
  };
  struct {
    const char* What;
    std::string Local, Central;
  } tables[] = {
      {"shifts", "SELECT DutyID || '|' || StartDate || '|' || StopDate FROM Dutys WHERE StopDate IS NOT NULL ORDER BY DutyID",
       "SELECT duty_id || '|' || " + t("start_date") + " || '|' || " + t("stop_date") + " FROM zarnic.shifts" + where + " ORDER BY duty_id"},
      {"report rows", "SELECT Key || '|' || DutyID || '|' || TRKNo || '|' || TRKStartSum || '|' || TRKStopSum || '|' || TRKItog || '|' || OrderItog || '|' || DifItog FROM Reports" + closed + " ORDER BY Key",
       "SELECT key || '|' || duty_id || '|' || trk_no || '|' || trk_start_sum || '|' || trk_stop_sum || '|' || trk_itog || '|' || order_itog || '|' || dif_itog FROM zarnic.report_rows" + where + " ORDER BY key"},
      {"orders", "SELECT Key || '|' || DutyID || '|' || TRKNo || '|' || Price || '|' || LitrIn || '|' || CashIn || '|' || StartDate || '|' || coalesce(StopDate, '-') || '|' || coalesce(LitrOut, '-') || '|' || coalesce(CashOut, '-') FROM Orders" + closed + " ORDER BY Key",
       "SELECT key || '|' || duty_id || '|' || trk_no || '|' || price || '|' || litr_in || '|' || cash_in || '|' || " + t("start_date") + " || '|' || coalesce(" + t("stop_date") + ", '-') || '|' || coalesce(litr_out::text, '-') || '|' || coalesce(cash_out::text, '-') FROM zarnic.orders" + where + " ORDER BY key"},
      {"meter tests", "SELECT Key || '|' || DutyID || '|' || coalesce(OrderKey, '-') || '|' || TRKNo || '|' || coalesce(Meter, '-') || '|' || coalesce(Measured, '-') || '|' || coalesce(Error, '-') || '|' || Result || '|' || CASE WHEN Reason IS NULL THEN '-' ELSE lower(hex(CAST(Reason AS BLOB))) END || '|' || coalesce(VoidReason, '-') FROM MeterTests" + closed + " ORDER BY Key",
       "SELECT m.key || '|' || m.duty_id || '|' || coalesce(m.order_key::text, '-') || '|' || m.trk_no || '|' || coalesce(m.meter::text, '-') || '|' || coalesce(m.measured::text, '-') || '|' || coalesce(m.error::text, '-') || '|' || m.result || '|' || coalesce((SELECT r.original_hex FROM zarnic.raw_texts r WHERE r.station = m.station AND r.table_name = 'meter_tests' AND r.key = m.key::text AND r.column_name = 'reason'), encode(convert_to(m.reason, 'UTF8'), 'hex'), '-') || '|' || coalesce(m.void_reason, '-') FROM zarnic.meter_tests m WHERE m.station = '" + AId + "' ORDER BY m.key"},
      {"events", "SELECT Key || '|' || coalesce(DutyID, '-') || '|' || EventDate" + lh("Kind") + lh("OldValue") + lh("NewValue") + lh("Info") + " FROM Events" + closed + " OR DutyID IS NULL ORDER BY Key",
       "SELECT e.key || '|' || coalesce(e.duty_id::text, '-') || '|' || " + t("e.event_date") + ch("kind") + ch("old_value") + ch("new_value") + ch("info") + " FROM zarnic.events e WHERE e.station = '" + AId + "' ORDER BY e.key"},
  };
  for (const auto& tab : tables) {
    SCOPED_TRACE(tab.What);
    const auto there = APg.Column(tab.Central), here = LocalColumn(ADir, tab.Local);
    if (there == here) continue;
    // The rows only one side has, named.
    std::vector<std::string> onlyThere, onlyHere;
    std::set_difference(there.begin(), there.end(), here.begin(), here.end(), std::back_inserter(onlyThere));
    std::set_difference(here.begin(), here.end(), there.begin(), there.end(), std::back_inserter(onlyHere));
    ADD_FAILURE() << "office only: " << testing::PrintToString(onlyThere)
                  << "\nstation only: " << testing::PrintToString(onlyHere);
  }
  if (LocalHasTable(ADir, "CounterMarks"))
    EXPECT_EQ(APg.Column("SELECT duty_id || '|' || trk_no || '|' || stop_unread || '|' || start_unread FROM zarnic.counter_marks" + where + " ORDER BY duty_id, trk_no"),
              LocalColumn(ADir, "SELECT DutyID || '|' || TRKNo || '|' || StopUnread || '|' || StartUnread FROM CounterMarks" + closed + " ORDER BY DutyID, TRKNo"));
  EXPECT_EQ(APg.Value("SELECT count(*) FROM zarnic.parked_conflicts" + where), "0");
}

// An edit of the office's copy. Of a shift's core (times, counter report, orders): a
// conflict, parked with both digests while the later shifts go on, settled by set-aside (the
// next sync sends the station's copy). Of its meter tests or events, which the station may
// amend: put back to the station's copy by an amendment.
TEST_F(CentralTest, OfficeEditsAreParkedOrAmendedBack) {
  TStation st("Conf-1", {.Shifts = 5, .OrdersPerShift = 10, .Pumps = 2, .Seed = 41});
  ASSERT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  ASSERT_EQ(Pg->Value("SELECT count(*) FROM zarnic.events WHERE kind = 'shift-closed' AND duty_id = 5"
                      " AND strpos(info, '|') > 0"), "1");
  struct {
    const char* Edit;
    int Shift;  // the shift a core edit parks; 0: an amendable edit
  } cases[] = {
      {"UPDATE zarnic.orders SET litr_out = litr_out + 1 WHERE key = (SELECT min(key) FROM zarnic.orders WHERE duty_id = 3)", 3},
      {"UPDATE zarnic.report_rows SET dif_itog = dif_itog - 1 WHERE duty_id = 2 AND trk_no = 1", 2},
      {"DELETE FROM zarnic.orders WHERE key = (SELECT max(key) FROM zarnic.orders WHERE duty_id = 4)", 4},
      {"UPDATE zarnic.shifts SET stop_date = stop_date + interval '1 second' WHERE duty_id = 5", 5},
      {"UPDATE zarnic.orders SET cash_out = NULL WHERE key = (SELECT min(key) FROM zarnic.orders WHERE duty_id = 1)", 1},
      {"INSERT INTO zarnic.orders VALUES ('Conf-1', 999999, 2, 1, 5000, 100, 50, '2026-01-01 00:00:00', NULL, NULL, NULL)", 2},
      {"UPDATE zarnic.events SET info = info || '.' WHERE kind = 'shift-closed' AND duty_id = 2", 0},
      {"DELETE FROM zarnic.events WHERE kind = 'price-changed' AND duty_id = 3", 0},
      {"UPDATE zarnic.events SET new_value = NULL WHERE kind = 'price-changed' AND duty_id = 4", 0},
      // Info's text up to its "|" moved to the end of new_value, after a "|": joined by "|",
      // the fields read as before.
      {"UPDATE zarnic.events SET new_value = new_value || '|' || split_part(info, '|', 1),"
       " info = substr(info, strpos(info, '|') + 1) WHERE kind = 'shift-closed' AND duty_id = 5", 0},
      {"INSERT INTO zarnic.events VALUES ('Conf-1', 999999, 1, '2026-01-01 00:00:00', 'setup-left', NULL, NULL, NULL, '')", 0},
      {"UPDATE zarnic.events SET event_date = event_date + interval '1 second' WHERE kind = 'shift-closed' AND duty_id = 1", 0},
      {"UPDATE zarnic.meter_tests SET measured = measured + 1 WHERE key = (SELECT min(key) FROM zarnic.meter_tests)", 0},
      {"DELETE FROM zarnic.meter_tests WHERE key = (SELECT max(key) FROM zarnic.meter_tests)", 0},
  };
  ASSERT_GE(LocalSum(st.Dir, "SELECT count(*) FROM MeterTests"), 2);
  int shifts = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Edit);
    Pg->Exec(c.Edit);
    // A new closed shift waits: the edit never holds it back.
    FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 5, .Pumps = 2, .Seed = static_cast<unsigned>(42 + shifts)});
    ++shifts;
    const std::string work = FileBytes(fs::path(st.Dir) / "Work.db");
    const TAdminRun r = st.Sync(Db->Conninfo());
    EXPECT_EQ(FileBytes(fs::path(st.Dir) / "Work.db"), work) << "a sync wrote Work.db";
    EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts WHERE duty_id = " + std::to_string(shifts)), "1")
        << r.Out << r.Err;
    if (c.Shift) {
      const std::string d = std::to_string(c.Shift);
      EXPECT_EQ(r.Code, 2) << r.Out << r.Err;
      EXPECT_EQ(LineCount(r.Err), 1) << r.Err;
      EXPECT_NE(r.Err.find("conflict: shift " + d + " of station Conf-1 differs"), std::string::npos) << r.Err;
      EXPECT_EQ(Pg->Value("SELECT string_agg(duty_id || ':' || (station_digest <> office_digest), ',')"
                          " FROM zarnic.parked_conflicts"), d + ":true");
      EXPECT_EQ(Pg->Value("SELECT last_result || ':' || parked_conflicts FROM zarnic.station_status"), "conflict:1");
      // Parked stays parked, and is not sent over the office's copy, until the office settles it.
      const TAdminRun again = st.Sync(Db->Conninfo());
      EXPECT_EQ(again.Code, 2) << again.Err;
      const TAdminRun aside = Admin(Tmp, Tmp.Path(), {"central", "set-aside", "--db", Db->Conninfo(), "--station", "Conf-1"});
      EXPECT_EQ(aside.Code, 0) << aside.Err;
      EXPECT_NE(aside.Out.find("Set aside 1 parked shift(s)"), std::string::npos) << aside.Out;
      EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.set_aside WHERE duty_id = " + d +
                          " AND set_aside_at = (SELECT max(set_aside_at) FROM zarnic.set_aside)"
                          " AND jsonb_array_length(content->'orders') > 0"), "1");
      const TAdminRun ok = st.Sync(Db->Conninfo());
      EXPECT_EQ(ok.Code, 0) << ok.Err;
      EXPECT_NE(ok.Out.find("Sent 1 shift(s)"), std::string::npos) << ok.Out;
    } else {
      EXPECT_EQ(r.Code, 0) << r.Err;
      EXPECT_NE(r.Out.find("; 1 amended;"), std::string::npos) << r.Out;
    }
    ExpectOfficeEqualsStation(*Pg, st.Dir, "Conf-1");
    EXPECT_EQ(Pg->Value("SELECT last_result FROM zarnic.station_status"), "ok");
  }
  ExpectWholeShifts(*Pg, st.Dir);
}

TEST_F(CentralTest, TwoStationsWithOneIdConflict) {
  TStation a("Twin", {.Shifts = 3, .OrdersPerShift = 10, .Pumps = 2, .Seed = 51});
  TStation b("Twin", {.Shifts = 3, .OrdersPerShift = 10, .Pumps = 2, .Seed = 52});
  ASSERT_EQ(a.Sync(Db->Conninfo()).Code, 0);
  const std::string before = Snapshot(*Pg);
  const TAdminRun r = b.Sync(Db->Conninfo());
  EXPECT_EQ(r.Code, 2) << r.Err;
  EXPECT_NE(r.Err.find("shifts 1, 2, 3 of station Twin differ"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(*Pg), before);
}

// ---- Row-level security -----------------------------------------------------------------------

TEST_F(CentralTest, StationRoleSeesAndAddsOnlyItsOwnRows) {
  TStation a("Alpha", {.Shifts = 3, .OrdersPerShift = 8, .Pumps = 2, .Seed = 61});
  TStation b("Beta", {.Shifts = 2, .OrdersPerShift = 8, .Pumps = 2, .Seed = 62});
  const std::string suffix = Db->Name();
  const std::string ra = "sa_" + suffix, rb = "sb_" + suffix, ro = "so_" + suffix;
  for (auto [role, id] : {std::pair{ra, "Alpha"}, std::pair{rb, "Beta"}}) {
    const TAdminRun r = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", Db->Conninfo(),
                                                "--create-role", role, "--station", id});
    ASSERT_EQ(r.Code, 0) << r.Err;
    Pg->Exec("ALTER ROLE " + role + " PASSWORD 'pw-" + role + "'");
  }
  Pg->Exec("CREATE ROLE " + ro + " LOGIN PASSWORD 'pw-office' IN ROLE zarnic_office");
  auto as = [&](const std::string& ARole) {
    return std::map<std::string, std::string>{{"PGUSER", ARole}, {"PGPASSWORD", "pw-" + ARole}};
  };
  ASSERT_EQ(a.Sync(Db->Conninfo(), as(ra)).Code, 0);
  ASSERT_EQ(b.Sync(Db->Conninfo(), as(rb)).Code, 0);
  // Beta's role runs Alpha's folder: refused, exit 3, nothing added.
  const TAdminRun wrong = a.Sync(Db->Conninfo() + " user=" + rb, {{"PGPASSWORD", "pw-" + rb}});
  EXPECT_EQ(wrong.Code, 3) << wrong.Err;
  EXPECT_NE(wrong.Err.find("may sync station Beta only"), std::string::npos) << wrong.Err;

  const std::string host = std::getenv("PGHOST");
  auto login = [&](const std::string& ARole, const std::string& APass) {
    return std::make_unique<TTestPg>(Db->Conninfo() + " user=" + ARole + " password=" + APass);
  };
  auto beta = login(rb, "pw-" + rb);
  // Reads: only its own rows, in tables and views.
  for (const char* t : {"stations", "shifts", "report_rows", "orders", "meter_tests", "station_day",
                        "pump_shift", "meter_test_results", "shift_events", "events",
                        "station_day_events", "counter_marks", "raw_texts", "parked_conflicts",
                        "sync_attempts", "station_status", "orders_in_units", "station_roles"})
    EXPECT_EQ(beta->Value(std::string("SELECT count(*) FROM zarnic.") + t + " WHERE station <> 'Beta'"), "0") << t;
  EXPECT_EQ(beta->Value("SELECT count(*) FROM zarnic.shifts"), "2");
  EXPECT_EQ(beta->Value("SELECT count(*) FROM zarnic.events"),
            std::to_string(LocalSum(b.Dir, "SELECT count(*) FROM Events WHERE DutyID <= 2 OR DutyID IS NULL")));
  EXPECT_NE(Pg->Value("SELECT count(*) FROM zarnic.events WHERE station = 'Alpha'"), "0");
  // Its own role row only; station_of tells it nothing of another role.
  EXPECT_EQ(beta->Value("SELECT count(*) FROM zarnic.station_roles"), "1");
  EXPECT_EQ(beta->Value("SELECT coalesce(zarnic.station_of('" + ra + "'), '<none>')"), "<none>");
  EXPECT_EQ(beta->Value("SELECT zarnic.station_of('" + rb + "')"), "Beta");
  // Alpha's lock key is not Beta's to read (its own it is).
  EXPECT_EQ(beta->Value("SELECT count(*) FROM zarnic.stations WHERE station = 'Alpha'"), "0");
  EXPECT_EQ(beta->Value("SELECT count(lock_key) FROM zarnic.stations"), "1");
  // Inserts: not for Alpha, not into a shift of Alpha's, no updates or deletes of its own.
  for (const char* sql :
       {"INSERT INTO zarnic.shifts VALUES ('Alpha', 99, now(), now())",
        "INSERT INTO zarnic.stations VALUES ('Gamma')",
        "INSERT INTO zarnic.orders VALUES ('Alpha', 999999, 1, 1, 1, 1, 1, now(), now(), 1, 1)",
        "INSERT INTO zarnic.events VALUES ('Alpha', 999999, 1, now(), 'setup-left', NULL, NULL, NULL, '')",
        "INSERT INTO zarnic.shift_events VALUES ('Alpha', 99, now(), NULL)",
        "UPDATE zarnic.orders SET litr_out = 0",
        "UPDATE zarnic.events SET info = ''",
        "DELETE FROM zarnic.orders",
        "DELETE FROM zarnic.events",
        "INSERT INTO zarnic.station_roles VALUES ('x', 'Alpha')",
        // Writes only through the sync: nothing into its own stored shifts or a new one of its
        // own, by hand.
        "INSERT INTO zarnic.orders VALUES ('Beta', 999999, 1, 1, 1, -99999999, -99999999, now(), now(), -99999999, -99999999)",
        "INSERT INTO zarnic.shifts VALUES ('Beta', 99, now(), now())",
        "INSERT INTO zarnic.meter_tests(station, key, duty_id, trk_no, start_date, nominal, flow_kind, tolerance, result)"
        " VALUES ('Beta', 999999, 1, 1, now(), 1, 'normal', 1, 'pass')",
        "UPDATE zarnic.meter_tests SET void_reason = 'x'",
        "DELETE FROM zarnic.shifts",
        "UPDATE zarnic.stations SET lock_key = 1",
        "INSERT INTO zarnic.sync_attempts VALUES ('Alpha', now(), 'ok', NULL, 0, 'x', 'UTC')",
        "INSERT INTO zarnic.parked_conflicts VALUES ('Beta', 1, 'x', NULL, NULL, now())",
        "SELECT zarnic.set_aside_parked('Beta')",
        "SELECT zarnic.sync_begin('Alpha', 'UTC', 'x')",
        "SELECT zarnic.sync_apply('Alpha')",
        "SELECT zarnic.sync_attempt('Alpha', 'error', 'x', 0, 'x', 'UTC', NULL, NULL)"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(beta->Exec(sql), std::runtime_error);
  }
  // Through the sync's own functions, rows only for a shift sent in the same transaction:
  // not for a stored shift, not for another station, not a stored shift again.
  const std::string day = beta->Value("SELECT sum(money) FROM zarnic.station_day");
  beta->Exec("SELECT * FROM zarnic.sync_begin('Beta', 'UTC', 'probe')");
  for (const char* forged :
       {"INSERT INTO pg_temp.in_orders VALUES ('Beta', 999999, 1, 1, 1, 1, -99999999, now(), now(), 1, -99999999)",
        "INSERT INTO pg_temp.in_orders VALUES ('Alpha', 999999, 99, 1, 1, 1, 1, now(), now(), 1, 1);"
        " INSERT INTO pg_temp.in_shifts VALUES ('Alpha', 99, now(), now(), NULL, 'UTC', 'x', 'x', 'x')",
        "INSERT INTO pg_temp.in_shifts VALUES ('Beta', 1, now(), now(), NULL, 'UTC', 'x', 'x', 'x')",
        "INSERT INTO pg_temp.in_events VALUES ('Beta', 999999, 1, now(), 'setup-left', NULL, NULL, NULL, '')",
        "INSERT INTO pg_temp.in_amend VALUES ('Beta', 1, 99, true, 'x', false, NULL)"}) {
    SCOPED_TRACE(forged);
    beta->Exec("BEGIN");
    beta->Exec(forged);
    EXPECT_THROW(beta->Exec("SELECT zarnic.sync_apply('Beta')"), std::runtime_error);
    beta->Exec("ROLLBACK");
  }
  EXPECT_EQ(beta->Value("SELECT sum(money) FROM zarnic.station_day"), day);
  // Staging tables belong to the office: the station cannot put a table of its own in their place.
  auto other = login(rb, "pw-" + rb);
  other->Exec("CREATE TEMP TABLE in_orders (LIKE zarnic.orders)");
  EXPECT_THROW(other->Exec("SELECT * FROM zarnic.sync_begin('Beta', 'UTC', 'probe')"), std::runtime_error);
  // The office reads everything.
  auto office = login(ro, "pw-office");
  EXPECT_EQ(office->Value("SELECT count(DISTINCT station) FROM zarnic.station_day"), "2");
  EXPECT_EQ(office->Value("SELECT count(*) FROM zarnic.shifts"), "5");
  EXPECT_EQ(office->Value("SELECT count(DISTINCT station) FROM zarnic.station_day_events"), "2");
  EXPECT_EQ(office->Value("SELECT count(*) FROM zarnic.station_status"), "2");
  EXPECT_EQ(office->Value("SELECT count(DISTINCT station) FROM zarnic.sync_attempts"), "2");
  EXPECT_EQ(office->Value("SELECT count(*) FROM zarnic.station_roles"), "2");
  const std::string all = Snapshot(*Pg);
  for (const char* sql :
       {"DELETE FROM zarnic.orders", "DELETE FROM zarnic.events", "UPDATE zarnic.shifts SET version = 9",
        "INSERT INTO zarnic.parked_conflicts VALUES ('Beta', 1, 'x', NULL, NULL, now())",
        "DELETE FROM zarnic.sync_attempts", "UPDATE zarnic.meter_tests SET void_reason = 'x'",
        "SELECT zarnic.set_aside_parked('Beta')", "SELECT zarnic.sync_begin('Beta', 'UTC', 'x')",
        "SELECT zarnic.sync_apply('Beta')", "SELECT zarnic.sync_digests('Beta', 10)",
        "SELECT zarnic.sync_attempt('Beta', 'ok', NULL, 0, 'x', 'UTC', NULL, NULL)"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(office->Exec(sql), std::runtime_error);
  }
  EXPECT_EQ(Snapshot(*Pg), all);
  (void)host;
}

// ---- Errors: one line, the documented exit code -------------------------------------------

TEST_F(CentralTest, ErrorsAreOneLineWithTheirExitCode) {
  TStation st("Err-1", {.Shifts = 1, .OrdersPerShift = 3, .Pumps = 1, .Seed = 71});
  TTempDir bare;
  const std::string noId = bare.File("noid");
  fs::create_directory(noId);
  FillStation(noId, {.Shifts = 1, .OrdersPerShift = 3, .Pumps = 1, .Seed = 72});
  const std::string secret = "wrong-secret-123";
  struct TCase {
    const char* What;
    std::string Dir;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int Code;
    const char* Says;
  };
  const std::vector<TCase> cases = {
      {"no station id", noId, {"sync", "--db", Db->Conninfo()}, {}, 1, "no id"},
      {"no central database", st.Dir, {"sync"}, {}, 1, "no central database configured"},
      {"wrong password", st.Dir, {"sync", "--db", Db->Conninfo()}, {{"PGPASSWORD", secret}}, 3,
       "password authentication failed"},
      {"nobody listening", st.Dir, {"sync", "--db", "host=127.0.0.1 port=1 dbname=x"}, {}, 3,
       "Connection refused"},
      {"no such database", st.Dir, {"sync", "--db", "dbname=zt_none_such"}, {}, 3, "does not exist"},
      {"password on the command line", st.Dir,
       {"sync", "--db", Db->Conninfo() + " password=" + secret}, {}, 1, "holds a password"},
      {"password in a URI", st.Dir, {"central", "set", "postgresql://u:" + secret + "@h/db"}, {}, 1,
       "holds a password"},
      {"unknown argument", st.Dir, {"sync", "--bogus"}, {}, 1, "unexpected argument"},
      {"schema missing", st.Dir, {"sync", "--db", "dbname=postgres"}, {}, 1, "no ZARNIC schema"},
      {"bad station id", st.Dir, {"station-id", "0042"}, {}, 1, "invalid station id"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TAdminRun r = Admin(Tmp, c.Dir, c.Args, c.Env);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_EQ(LineCount(r.Err), 1) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find(secret), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out.find(secret), std::string::npos) << r.Out;
  }
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), "0");
}

TEST_F(CentralTest, CentralConfIsOwnerOnlyAndUsedBySync) {
  TStation st("Conf-2", {.Shifts = 2, .OrdersPerShift = 3, .Pumps = 1, .Seed = 81});
  const TAdminRun set = Admin(st.Tmp, st.Dir, {"central", "set", Db->Conninfo()});
  ASSERT_EQ(set.Code, 0) << set.Err;
  const std::string conf = (fs::path(st.Dir) / "central.conf").string();
  struct stat sb {};
  ASSERT_EQ(stat(conf.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(conf), Db->Conninfo() + "\n");
  const TAdminRun r = Admin(st.Tmp, st.Dir, {"sync"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts WHERE station = 'Conf-2'"), "2");
  // Opened to others: refused with the reason, nothing tried.
  chmod(conf.c_str(), 0644);
  const TAdminRun open = Admin(st.Tmp, st.Dir, {"sync"});
  EXPECT_EQ(open.Code, 1);
  EXPECT_NE(open.Err.find("owner-only"), std::string::npos) << open.Err;
  // station-id without a name prints it.
  const TAdminRun id = Admin(st.Tmp, st.Dir, {"station-id"});
  EXPECT_EQ(id.Out, "Conf-2\n");
}

TEST_F(CentralTest, InitIsVersionedAndRepeatable) {
  EXPECT_EQ(Pg->Value("SELECT max(version) FROM zarnic.schema_version"),
            std::to_string(Central::kSchemaVersion));
  const TAdminRun again = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", Db->Conninfo()});
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_NE(again.Out.find("is at version"), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find("CREATE ROLE station_role LOGIN"), std::string::npos) << again.Out;
  // A newer schema than the program knows is left alone.
  Pg->Exec("UPDATE zarnic.schema_version SET version = 99");
  const TAdminRun newer = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", Db->Conninfo()});
  EXPECT_EQ(newer.Code, 1);
  EXPECT_NE(newer.Err.find("newer"), std::string::npos) << newer.Err;
  TStation st("Ver-1", {.Shifts = 1, .OrdersPerShift = 3, .Pumps = 1, .Seed = 91});
  const TAdminRun sync = st.Sync(Db->Conninfo());
  EXPECT_EQ(sync.Code, 1);
  EXPECT_NE(sync.Err.find("schema version 99"), std::string::npos) << sync.Err;
  // Role names go into SQL: only plain identifiers pass.
  const TAdminRun bad = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", Db->Conninfo(),
                                                "--create-role", "x; DROP TABLE y", "--station", "A"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("invalid role name"), std::string::npos) << bad.Err;
}

// ---- Round 2: a station's life -----------------------------------------------------------

// A meter test recorded, discarded or voided after its shift was sent, and an event stamped
// with a shift already sent: amendments, applied with the new shifts; the shift's version
// goes up; nothing is a conflict, no later shift waits.
TEST_F(CentralTest, ChangesAfterTheCloseAreAmendments) {
  TStation st("Amend-1", {.Shifts = 8, .OrdersPerShift = 6, .Pumps = 2, .Seed = 201});
  // A test of shift 2 awaiting its measured volume when the shift was closed.
  LocalExec(st.Dir, "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal, Meter,"
                    " FlowKind, Tolerance, Result) SELECT 900001, min(Key), 2, 1, '2026-01-01 06:01:00',"
                    " '2026-01-01 06:02:00', 1000, 1000, 'normal', 50, 'delivered' FROM Orders WHERE DutyID = 2");
  ASSERT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  const auto tests = LocalColumn(st.Dir, "SELECT Key || ':' || DutyID FROM MeterTests WHERE Key <> 900001 ORDER BY Key");
  ASSERT_GE(tests.size(), 2u);
  const std::string voided = tests[0].substr(0, tests[0].find(':')), discarded = tests[1].substr(0, tests[1].find(':'));
  struct {
    const char* What;
    std::string Change;
  } steps[] = {
      {"recorded", "UPDATE MeterTests SET Measured = 10012, Error = 12, Result = 'pass' WHERE Key = 900001"},
      {"voided", "UPDATE MeterTests SET VoidReason = 'measure not level' WHERE Key = " + voided},
      {"discarded", "DELETE FROM MeterTests WHERE Key = " + discarded},
      {"event", "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) VALUES (900001, '2026-01-02 10:00:00',"
                " 'meter-test', 2, 'recorded after the close')"},
      {"void reason changed", "UPDATE MeterTests SET VoidReason = 'wrong measure' WHERE Key = " + voided},
  };
  int shifts = 8;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.What);
    const std::string versions = Pg->Value("SELECT string_agg(duty_id || ':' || version, ',' ORDER BY duty_id) FROM zarnic.shifts");
    LocalExec(st.Dir, step.Change);
    FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 4, .Pumps = 2, .Seed = static_cast<unsigned>(300 + shifts)});
    ++shifts;
    const TAdminRun r = st.Sync(Db->Conninfo());
    ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("Sent 1 shift(s)"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("; 1 amended;"), std::string::npos) << r.Out;
    ExpectOfficeEqualsStation(*Pg, st.Dir, "Amend-1");
    EXPECT_NE(Pg->Value("SELECT string_agg(duty_id || ':' || version, ',' ORDER BY duty_id) FROM zarnic.shifts"
                        " WHERE duty_id < " + std::to_string(shifts)), versions);
    // Again: nothing more to amend.
    const TAdminRun again = st.Sync(Db->Conninfo());
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_NE(again.Out.find("Sent 0 shift(s)"), std::string::npos) << again.Out;
    EXPECT_NE(again.Out.find("; 0 amended;"), std::string::npos) << again.Out;
  }
  // Shift 2's version: one up for each step that changed it.
  const int changes2 = 2 + 2 * (tests[0].substr(tests[0].find(':') + 1) == "2") +
                       (tests[1].substr(tests[1].find(':') + 1) == "2");
  EXPECT_EQ(Pg->Value("SELECT version FROM zarnic.shifts WHERE duty_id = 2"), std::to_string(1 + changes2));
  EXPECT_EQ(Pg->Value("SELECT void || ':' || void_reason FROM zarnic.meter_test_results WHERE key = " + voided),
            "true:wrong measure");
  EXPECT_EQ(Pg->Value("SELECT verdict FROM zarnic.meter_test_results WHERE key = 900001"), "pass");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.sync_attempts WHERE result <> 'ok'"), "0");
}

// A Work.db restored from an older copy: the office holds shifts and keys the station lost,
// and the station's new shifts reuse their numbers and keys. The first sync says so (exit 4,
// the status file, the office's station_status), parks both sides' shifts and sends nothing
// over the office's rows; the office's one command sets its copies aside; the next sync sends
// the station's shifts.
TEST_F(CentralTest, RestoredWorkDbIsBehindUntilTheOfficeSetsItsCopiesAside) {
  TStation st("Restore-1", {.Shifts = 3, .OrdersPerShift = 8, .Pumps = 2, .Seed = 211});
  const fs::path work = fs::path(st.Dir) / "Work.db", old = fs::path(st.Tmp.File("Work.old"));
  fs::copy_file(work, old);
  FillStation(st.Dir, {.Shifts = 3, .OrdersPerShift = 8, .Pumps = 2, .Seed = 212});
  ASSERT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  ASSERT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), "6");
  fs::copy_file(old, work, fs::copy_options::overwrite_existing);
  FillStation(st.Dir, {.Shifts = 2, .OrdersPerShift = 8, .Pumps = 2, .Seed = 213});
  const std::string before = Snapshot(*Pg);
  const TAdminRun r = st.Sync(Db->Conninfo());
  EXPECT_EQ(r.Code, 4) << r.Out << r.Err;
  EXPECT_EQ(LineCount(r.Err), 1) << r.Err;
  EXPECT_NE(r.Err.find("behind"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("central set-aside --station Restore-1"), std::string::npos) << r.Err;
  EXPECT_NE(ReadFile((fs::path(st.Dir) / "central.last").string()).find("\t4\tbehind"), std::string::npos);
  EXPECT_EQ(Snapshot(*Pg), before) << "a behind station's shifts went over the office's";
  EXPECT_EQ(Pg->Value("SELECT string_agg(duty_id || ':' || (reason LIKE 'behind:%'), ',' ORDER BY duty_id)"
                      " FROM zarnic.parked_conflicts"), "4:true,5:true,6:true");
  EXPECT_EQ(Pg->Value("SELECT last_result || ':' || parked_conflicts || ':' || shifts_pending FROM zarnic.station_status"),
            "behind:3:2");
  const TAdminRun aside = Admin(Tmp, Tmp.Path(), {"central", "set-aside", "--db", Db->Conninfo(), "--station", "Restore-1"});
  ASSERT_EQ(aside.Code, 0) << aside.Err;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.set_aside WHERE duty_id > 0"), "3");
  const TAdminRun ok = st.Sync(Db->Conninfo());
  EXPECT_EQ(ok.Code, 0) << ok.Out << ok.Err;
  EXPECT_NE(ok.Out.find("Sent 2 shift(s)"), std::string::npos) << ok.Out;
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Restore-1");
  ExpectWholeShifts(*Pg, st.Dir);
  EXPECT_EQ(Pg->Value("SELECT last_result || ':' || parked_conflicts FROM zarnic.station_status"), "ok:0");
  EXPECT_NE(ReadFile((fs::path(st.Dir) / "central.last").string()).find("\t0\tSent 2"), std::string::npos);
  // The station goes on as usual.
  FillStation(st.Dir, {.Shifts = 2, .OrdersPerShift = 8, .Pumps = 2, .Seed = 214});
  const TAdminRun next = st.Sync(Db->Conninfo());
  EXPECT_EQ(next.Code, 0) << next.Out << next.Err;
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Restore-1");
}

// A sync frozen with the station's lock (stopped mid-transfer: its connection alive, silent):
// the server ends its session, and the next sync of the station completes.
TEST_F(CentralTest, AFrozenSyncHoldingTheLockDoesNotStopTheNext) {
  constexpr int kShifts = 800;
  TStation st("Frozen-1", {.Shifts = kShifts, .OrdersPerShift = 40, .Pumps = 4, .Seed = 221});
  TAdminProc frozen(st.Tmp, st.Dir, {"sync", "--db", Db->Conninfo()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int seen = 0;
  while (std::chrono::steady_clock::now() < deadline && !frozen.Exited()) {
    seen = std::stoi(Pg->Value("SELECT count(*) FROM zarnic.shifts"));
    if (seen >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(seen, 3) << "the first sync ended before it could be frozen";
  ASSERT_LT(seen, kShifts);
  frozen.Signal(SIGSTOP);
  ASSERT_EQ(Pg->Value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted"), "1");
  TAdminProc next(st.Tmp, st.Dir, {"sync", "--db", Db->Conninfo()});
  const bool done = next.WaitExit(150);
  if (!done) next.Kill();
  const TAdminRun r = next.Wait();
  frozen.Signal(SIGCONT);
  frozen.Kill();
  frozen.Wait();
  ASSERT_TRUE(done) << "the next sync still waits for the frozen one";
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.shifts"), std::to_string(kShifts));
  ExpectWholeShifts(*Pg, st.Dir);
}

// Texts that are not UTF-8 (and a NUL byte) in a new shift, in an amendment and in an event
// of no shift: sent with U+FFFD in place of each bad byte, the original bytes kept; a sync
// never stops on them, and the next finds nothing to send.
TEST_F(CentralTest, TextsThatAreNotUtf8ArriveReplacedWithTheirBytesKept) {
  TStation st("Text-1", {.Shifts = 3, .OrdersPerShift = 4, .Pumps = 2, .Seed = 231});
  LocalExec(st.Dir,
            "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) VALUES (900001, '2026-01-01 05:00:00',"
            " 'note', 1, CAST(X'6162FFFE0063D0' AS TEXT));"
            "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) VALUES (900002, '2026-01-01 05:00:01',"
            " CAST(X'6B69C0AF6E64' AS TEXT), NULL, 'no shift');"
            "UPDATE MeterTests SET Reason = CAST(X'C0AF41ED' AS TEXT) WHERE Key = (SELECT min(Key) FROM MeterTests)");
  ASSERT_EQ(LocalSum(st.Dir, "SELECT length(CAST(Info AS BLOB)) FROM Events WHERE Key = 900001"), 7);
  const TAdminRun r = st.Sync(Db->Conninfo());
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Pg->Value("SELECT info FROM zarnic.events WHERE key = 900001"), "ab\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_EQ(Pg->Value("SELECT original_hex FROM zarnic.raw_texts WHERE table_name = 'events' AND key = '900001'"), "6162fffe0063d0");
  EXPECT_EQ(Pg->Value("SELECT kind FROM zarnic.events WHERE key = 900002"), "ki\xEF\xBF\xBD\xEF\xBF\xBDnd");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.raw_texts"), "3");
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Text-1");
  // After the close: an event with bad bytes in a shift already sent, an amended reason.
  LocalExec(st.Dir,
            "INSERT INTO Events(Key, EventDate, Kind, DutyID, OldValue, Info) VALUES (900003, '2026-01-02 05:00:00',"
            " 'note', 2, CAST(X'FF' AS TEXT), 'x');"
            "UPDATE MeterTests SET Reason = CAST(X'41F8' AS TEXT) WHERE Key = (SELECT min(Key) FROM MeterTests)");
  const TAdminRun later = st.Sync(Db->Conninfo());
  ASSERT_EQ(later.Code, 0) << later.Err;
  EXPECT_NE(later.Out.find("; 2 amended;"), std::string::npos) << later.Out;
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Text-1");
  const TAdminRun again = st.Sync(Db->Conninfo());
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_NE(again.Out.find("Sent 0 shift(s) (0 report rows, 0 orders, 0 meter tests, 0 events); 3 already there; 0 amended"),
            std::string::npos) << again.Out;
}

// A sync reads what is new and a slice of older shifts (40, and the latest 5): a change of an
// old shift's core at the station is found when the slice reaches it (after a bounded number
// of syncs), then parked; the slice goes round again, the parked shift always in it.
TEST_F(CentralTest, OlderShiftsAreVerifiedInBoundedSlices) {
  TStation st("Slice-1", {.Shifts = 450, .OrdersPerShift = 2, .Pumps = 1, .Seed = 241});
  ASSERT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  LocalExec(st.Dir, "UPDATE Orders SET LitrOut = LitrOut + 1 WHERE Key = (SELECT min(Key) FROM Orders WHERE DutyID = 430)");
  struct {
    int Code;
    const char* Verified;
  } rounds[] = {
      // 1..40 and the latest five, 41..80 and them, ... up to 401..440, which holds 430.
      {0, "; 45 verified"}, {0, "; 45 verified"}, {0, "; 45 verified"}, {0, "; 45 verified"},
      {0, "; 45 verified"}, {0, "; 45 verified"}, {0, "; 45 verified"}, {0, "; 45 verified"},
      {0, "; 45 verified"}, {0, "; 45 verified"}, {2, "; 45 verified"},
      // 441..450 (the latest among them) and 430; then from the first again, 430 with them.
      {2, "; 11 verified"}, {2, "; 46 verified"}};
  int n = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(++n);
    const TAdminRun r = st.Sync(Db->Conninfo());
    EXPECT_EQ(r.Code, round.Code) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(round.Verified), std::string::npos) << r.Out;
    if (round.Code == 2) EXPECT_NE(r.Err.find("conflict: shift 430 "), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Pg->Value("SELECT string_agg(duty_id::text, ',') FROM zarnic.parked_conflicts"), "430");
}

// The station keeps what the office acknowledged (central.ack): later syncs do not read the
// office's per-shift list, yet every change after the acknowledgement still goes as an
// amendment with the new shift of the same sync. Whatever else changes the office's copy
// (an office edit, another office database, the file lost) makes the station read the list
// again.
TEST_F(CentralTest, AcknowledgedShiftsStillSendEveryLaterChange) {
  TStation st("Ack-1", {.Shifts = 6, .OrdersPerShift = 6, .Pumps = 2, .Seed = 281});
  LocalExec(st.Dir,
            "CREATE TABLE IF NOT EXISTS CounterMarks(DutyID integer not null, TRKNo integer not null,"
            " StopUnread integer not null, LastRead TimeStamp, StartUnread integer not null,"
            " primary key (DutyID, TRKNo));"
            "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal, Meter,"
            " FlowKind, Tolerance, Result) SELECT 900001, min(Key), 4, 1, '2026-01-01 06:01:00',"
            " '2026-01-01 06:02:00', 1000, 1000, 'normal', 50, 'delivered' FROM Orders WHERE DutyID = 4");
  Central::TSyncOptions o;
  o.Dir = st.Dir;
  o.Conninfo = Db->Conninfo();
  o.Station = "Ack-1";
  const Central::TSyncResult first = Central::Sync(o);
  EXPECT_TRUE(first.FullList);
  EXPECT_EQ(first.Sent, 6);
  struct stat ackMode {};
  ASSERT_EQ(stat((fs::path(st.Dir) / "central.ack").c_str(), &ackMode), 0);
  EXPECT_EQ(ackMode.st_mode & 0777, 0600u) << "it holds shift times and operators' names";
  const auto old = LocalColumn(st.Dir, "SELECT Key || ':' || DutyID FROM MeterTests WHERE Key <> 900001 ORDER BY Key");
  ASSERT_GE(old.size(), 1u);
  const std::string key = old[0].substr(0, old[0].find(':'));
  const int32_t keyDuty = std::stoi(old[0].substr(old[0].find(':') + 1));
  struct {
    const char* What;
    std::string Change;
    std::vector<int32_t> Amended;
  } steps[] = {
      {"nothing changed", "", {}},
      {"a test recorded after the close", "UPDATE MeterTests SET Measured = 10012, Error = 12, Result = 'pass' WHERE Key = 900001", {4}},
      {"a test voided", "UPDATE MeterTests SET VoidReason = 'measure not level' WHERE Key = " + key, {keyDuty}},
      {"its void reason changed", "UPDATE MeterTests SET VoidReason = 'wrong measure' WHERE Key = " + key, {keyDuty}},
      {"a test discarded", "DELETE FROM MeterTests WHERE Key = 900001", {4}},
      {"an event stamped with shift 2", "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) VALUES (900001,"
                                        " '2026-01-02 10:00:00', 'note', 2, 'late')", {2}},
      {"a counter mark of shift 5", "INSERT INTO CounterMarks(DutyID, TRKNo, StopUnread, LastRead, StartUnread)"
                                    " VALUES (5, 1, 1, '2026-01-02 11:00:00', 0)", {5}},
      {"two shifts at once", "UPDATE MeterTests SET Reason = 'again' WHERE Key = " + key + ";"
                             "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) SELECT max(Key) + 1,"
                             " '2026-01-02 10:00:00', 'note', 1, 'later' FROM Events", {}},
  };
  steps[7].Amended = keyDuty == 1 ? std::vector<int32_t>{1} : std::vector<int32_t>{1, keyDuty};
  unsigned seed = 290;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.What);
    if (!step.Change.empty()) LocalExec(st.Dir, step.Change);
    FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 4, .Pumps = 2, .Seed = ++seed});
    Central::TSyncResult r = Central::Sync(o);
    EXPECT_FALSE(r.FullList);
    EXPECT_EQ(r.Sent, 1);
    std::sort(r.Amended.begin(), r.Amended.end());
    EXPECT_EQ(r.Amended, step.Amended);
    EXPECT_TRUE(r.Parked.empty());
    ExpectOfficeEqualsStation(*Pg, st.Dir, "Ack-1");
  }
  // The office changed the station's rows itself: the summary differs, the list is read.
  Pg->Exec("UPDATE zarnic.shifts SET version = version + 1 WHERE station = 'Ack-1' AND duty_id = 3");
  EXPECT_TRUE(Central::Sync(o).FullList);
  EXPECT_FALSE(Central::Sync(o).FullList);
  // Another office database: nothing acknowledged there.
  TTestDb other;
  ASSERT_EQ(Admin(Tmp, Tmp.Path(), {"central", "init", "--db", other.Conninfo()}).Code, 0);
  Central::TSyncOptions there = o;
  there.Conninfo = other.Conninfo();
  const Central::TSyncResult toOther = Central::Sync(there);
  EXPECT_TRUE(toOther.FullList);
  EXPECT_EQ(toOther.Sent, 6 + static_cast<int>(std::size(steps)));
  EXPECT_TRUE(Central::Sync(o).FullList);
  // The file lost.
  for (const char* f : {"central.ack", "central.ack-wal", "central.ack-shm"}) fs::remove(fs::path(st.Dir) / f);
  LocalExec(st.Dir, "UPDATE MeterTests SET VoidReason = NULL WHERE Key = " + key);
  const Central::TSyncResult lost = Central::Sync(o);
  EXPECT_TRUE(lost.FullList);
  EXPECT_EQ(lost.Amended, std::vector<int32_t>{keyDuty});
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Ack-1");
}

// A Work.db restored from an older copy is found behind at its first sync, whether the
// acknowledgement beside it was kept (it names shifts the station lacks), restored with it
// (older than the office's summary) or lost; and whether the station closed fewer shifts
// since than it lost or more (their numbers and keys held by the office). Nothing goes over
// the office's rows.
TEST_F(CentralTest, RestoredWorkDbIsRecognisedWhateverItsAcknowledgement) {
  enum TAck { kKept, kRestoredWithIt, kLost };
  for (const TAck ack : {kKept, kRestoredWithIt, kLost}) {
    for (const int closedSince : {1, 4}) {
      SCOPED_TRACE(std::to_string(ack) + "/" + std::to_string(closedSince));
      TTestDb db;
      ASSERT_EQ(Admin(Tmp, Tmp.Path(), {"central", "init", "--db", db.Conninfo()}).Code, 0);
      TTestPg pg(db.Conninfo());
      TStation st("Back-1", {.Shifts = 3, .OrdersPerShift = 5, .Pumps = 2, .Seed = 301});
      Central::TSyncOptions o;
      o.Dir = st.Dir;
      o.Conninfo = db.Conninfo();
      o.Station = "Back-1";
      ASSERT_EQ(Central::Sync(o).Sent, 3);
      const fs::path work = fs::path(st.Dir) / "Work.db", ackFile = fs::path(st.Dir) / "central.ack";
      const fs::path oldWork = st.Tmp.File("Work.old"), oldAck = st.Tmp.File("ack.old");
      fs::copy_file(work, oldWork);
      fs::copy_file(ackFile, oldAck);
      FillStation(st.Dir, {.Shifts = 3, .OrdersPerShift = 5, .Pumps = 2, .Seed = 302});
      ASSERT_EQ(Central::Sync(o).Sent, 3);
      fs::copy_file(oldWork, work, fs::copy_options::overwrite_existing);
      if (ack == kRestoredWithIt) fs::copy_file(oldAck, ackFile, fs::copy_options::overwrite_existing);
      if (ack == kLost)
        for (const char* f : {"central.ack", "central.ack-wal", "central.ack-shm"}) fs::remove(fs::path(st.Dir) / f);
      FillStation(st.Dir, {.Shifts = closedSince, .OrdersPerShift = 5, .Pumps = 2, .Seed = 303});
      // (Events of no shift still go: they hold no shift's number.)
      const std::string before = Snapshot(pg, false);
      const Central::TSyncResult r = Central::Sync(o);
      EXPECT_TRUE(r.Behind);
      EXPECT_EQ(r.FullList, ack != kKept);
      EXPECT_EQ(r.Sent, 0);
      EXPECT_FALSE(r.Parked.empty());
      EXPECT_EQ(Snapshot(pg, false), before) << "a behind station's shifts went over the office's";
      // Shift 4 closed again under its number (its digest differs), 5 and 6 lost or closed
      // again, 7 with keys the office holds.
      EXPECT_EQ(pg.Value("SELECT string_agg(duty_id::text, ',' ORDER BY duty_id) FROM zarnic.parked_conflicts"),
                closedSince == 1 ? "4,5,6" : "4,5,6,7");
      EXPECT_EQ(pg.Value("SELECT last_result FROM zarnic.station_status"), "behind");
    }
  }
}

// `central set`: a server off this machine only with TLS asked for, unless --insecure.
TEST_F(CentralTest, CentralSetAsksForTlsOffThisMachine) {
  TStation st("Tls-1", {.Shifts = 1, .OrdersPerShift = 1, .Pumps = 1, .Seed = 251});
  struct {
    std::string Conninfo;
    bool Insecure;
    int Code;
  } cases[] = {
      {"host=office.example dbname=zarnic", false, 1},
      {"host=office.example dbname=zarnic sslmode=prefer", false, 1},
      {"host=office.example dbname=zarnic sslmode=allow", false, 1},
      {"host=office.example dbname=zarnic sslmode=require", false, 0},
      {"host=office.example dbname=zarnic sslmode=verify-full", false, 0},
      {"hostaddr=10.1.2.3 dbname=zarnic", false, 1},
      {"host=localhost,office.example dbname=zarnic", false, 1},
      {"postgresql://office.example/zarnic", false, 1},
      {"postgresql://office.example/zarnic?sslmode=verify-ca", false, 0},
      {"host=office.example dbname=zarnic", true, 0},
      {"host=localhost dbname=zarnic", false, 0},
      {"host=127.0.0.1 dbname=zarnic", false, 0},
      {"host=/var/run/postgresql dbname=zarnic", false, 0},
      {"dbname=zarnic", false, 0},
      {"zarnic", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Conninfo);
    std::vector<std::string> args = {"central", "set"};
    if (c.Insecure) args.push_back("--insecure");
    args.push_back(c.Conninfo);
    std::filesystem::remove(fs::path(st.Dir) / "central.conf");
    const TAdminRun r = Admin(st.Tmp, st.Dir, args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_EQ(PathKind((fs::path(st.Dir) / "central.conf").string()) != TPathKind::Missing, c.Code == 0);
    if (c.Code) EXPECT_NE(r.Err.find("sslmode=verify-full"), std::string::npos) << r.Err;
  }
}

// The very first version-1 schema (no digests, foreign keys checked at once, no triggers)
// is upgraded in place, its rows kept; a sync then finds them equal.
TEST_F(CentralTest, FirstVersion1SchemaUpgrades) {
  TTestDb v1db;
  ASSERT_EQ(Central::InitSchema(v1db.Conninfo(), 1), 0);
  TTestPg v1(v1db.Conninfo());
  v1.Exec("DROP FUNCTION zarnic.shift_rows_changed() CASCADE; DROP FUNCTION zarnic.shift_changed() CASCADE;"
          "ALTER TABLE zarnic.shifts DROP COLUMN digest;"
          "ALTER TABLE zarnic.orders ALTER CONSTRAINT orders_station_duty_id_fkey NOT DEFERRABLE;"
          "ALTER TABLE zarnic.report_rows ALTER CONSTRAINT report_rows_station_duty_id_fkey NOT DEFERRABLE;"
          "ALTER TABLE zarnic.meter_tests ALTER CONSTRAINT meter_tests_station_duty_id_fkey NOT DEFERRABLE");
  TStation st("First-1", {.Shifts = 4, .OrdersPerShift = 6, .Pumps = 2, .Seed = 261});
  FillVersion1(v1, st.Dir, "First-1");
  const std::string before = Snapshot(v1, false);
  const TAdminRun up = Admin(Tmp, Tmp.Path(), {"central", "init", "--db", v1db.Conninfo()});
  ASSERT_EQ(up.Code, 0) << up.Err;
  EXPECT_EQ(Snapshot(v1, false), before);
  const TAdminRun sync = st.Sync(v1db.Conninfo());
  EXPECT_EQ(sync.Code, 0) << sync.Err;
  ExpectOfficeEqualsStation(v1, st.Dir, "First-1");
}

// Counter marks, the newer columns of Work.db (where the station's file has them), the
// business day, zones and test deliveries in the office's views.
TEST_F(CentralTest, CounterMarksNewerColumnsAndTheBusinessDay) {
  TStation st("Marks-1", {.Shifts = 3, .OrdersPerShift = 6, .Pumps = 2, .Seed = 271});
  LocalExec(st.Dir,
            "CREATE TABLE IF NOT EXISTS CounterMarks(DutyID integer not null, TRKNo integer not null,"
            " StopUnread integer not null, LastRead TimeStamp, StartUnread integer not null,"
            " primary key (DutyID, TRKNo));");
  // The newer columns, where the station's own tables do not have them yet.
  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"CounterMarks", "StopTyped integer"}, {"CounterMarks", "TypedBy text"},
           {"CounterMarks", "TypedAt varchar(19)"}, {"Orders", "StartCounter integer"},
           {"Orders", "StopCounter integer"}, {"MeterTests", "Adress integer"}, {"Dutys", "Operator text"}}) {
    const std::string name = column.substr(0, column.find(' '));
    if (LocalSum(st.Dir, "SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + name + "'") == 0)
      LocalExec(st.Dir, "ALTER TABLE " + table + " ADD COLUMN " + column);
  }
  LocalExec(st.Dir,
            "INSERT INTO CounterMarks(DutyID, TRKNo, StopUnread, LastRead, StartUnread) VALUES (2, 1, 1, '2026-01-01 07:00:00', 0);"
            "UPDATE Orders SET StartCounter = 100000 + Key, StopCounter = 100000 + Key + LitrOut WHERE DutyID = 1;"
            "UPDATE MeterTests SET Adress = 7;"
            "UPDATE Dutys SET Operator = 'Иван' WHERE DutyID = 1;"
            // A night shift: its sales belong to the day it started.
            "UPDATE Dutys SET StartDate = '2026-01-01 22:00:00', StopDate = '2026-01-02 06:00:00' WHERE DutyID = 3");
  const TAdminRun r = st.Sync(Db->Conninfo(), {{"TZ", "Europe/Moscow"}});
  ASSERT_EQ(r.Code, 0) << r.Err;
  ExpectOfficeEqualsStation(*Pg, st.Dir, "Marks-1");
  EXPECT_EQ(Pg->Value("SELECT sum(start_counter) FROM zarnic.orders"), std::to_string(LocalSum(st.Dir, "SELECT sum(StartCounter) FROM Orders")));
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.meter_tests WHERE adress = 7"), std::to_string(LocalSum(st.Dir, "SELECT count(*) FROM MeterTests WHERE DutyID <= 3")));
  EXPECT_EQ(Pg->Value("SELECT operator FROM zarnic.shifts WHERE duty_id = 1"), "Иван");
  EXPECT_EQ(Pg->Value("SELECT string_agg(day || ':' || shifts, ',') FROM zarnic.station_day"), "2026-01-01:3");
  EXPECT_EQ(Pg->Value("SELECT to_char(start_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') || ' ' || time_zone FROM zarnic.shifts WHERE duty_id = 3"),
            "2026-01-01 19:00 Europe/Moscow");
  EXPECT_EQ(Pg->Value("SELECT time_zone FROM zarnic.station_status"), "Europe/Moscow");
  // The unread counter is left out of the counter figures, and said so.
  const std::string closed = " WHERE DutyID <= 3";
  EXPECT_EQ(Pg->Value("SELECT unread_counters FROM zarnic.station_day"), "1");
  EXPECT_EQ(Pg->Value("SELECT difference FROM zarnic.station_day"),
            Units(LocalSum(st.Dir, "SELECT sum(DifItog) FROM Reports" + closed + " AND NOT (DutyID = 2 AND TRKNo = 1)")));
  EXPECT_EQ(Pg->Value("SELECT counter_known FROM zarnic.pump_shift WHERE duty_id = 2 AND trk_no = 1"), "f");
  EXPECT_EQ(Pg->Value("SELECT count(*) FROM zarnic.orders_in_units WHERE test_delivery"),
            std::to_string(LocalSum(st.Dir, "SELECT count(*) FROM MeterTests" + closed + " AND OrderKey IS NOT NULL")));
  EXPECT_EQ(Pg->Value("SELECT sum(litres) FROM zarnic.orders_in_units WHERE NOT test_delivery"),
            Pg->Value("SELECT sum(litres) FROM zarnic.station_day"));
  // The counter typed by hand later: an amendment, and the counter counts again.
  LocalExec(st.Dir, "UPDATE CounterMarks SET StopTyped = 123456, TypedBy = 'Оля', TypedAt = '2026-01-02 08:00:00'");
  const TAdminRun typed = st.Sync(Db->Conninfo(), {{"TZ", "Europe/Moscow"}});
  ASSERT_EQ(typed.Code, 0) << typed.Err;
  EXPECT_NE(typed.Out.find("; 1 amended;"), std::string::npos) << typed.Out;
  EXPECT_EQ(Pg->Value("SELECT typed_by || ':' || stop_typed FROM zarnic.counter_marks"), "Оля:123456");
  EXPECT_EQ(Pg->Value("SELECT unread_counters FROM zarnic.station_day"), "0");
  EXPECT_EQ(Pg->Value("SELECT difference FROM zarnic.station_day"), Units(LocalSum(st.Dir, "SELECT sum(DifItog) FROM Reports" + closed)));
}

// Every attempt is recorded at the office, a failed one with its reason; station_status
// shows the last completed one apart from the last attempt.
TEST_F(CentralTest, EveryAttemptIsRecorded) {
  TStation st("Try-1", {.Shifts = 2, .OrdersPerShift = 3, .Pumps = 1, .Seed = 281});
  ASSERT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  Pg->Exec("CREATE FUNCTION public.no_orders() RETURNS trigger LANGUAGE plpgsql AS"
           " $$ BEGIN RAISE EXCEPTION 'the office says no'; END $$;"
           "CREATE TRIGGER no_orders BEFORE INSERT ON zarnic.orders FOR EACH ROW EXECUTE FUNCTION public.no_orders()");
  FillStation(st.Dir, {.Shifts = 1, .OrdersPerShift = 3, .Pumps = 1, .Seed = 282});
  const TAdminRun refused = st.Sync(Db->Conninfo());
  EXPECT_EQ(refused.Code, 3) << refused.Err;
  EXPECT_NE(refused.Err.find("the office says no"), std::string::npos) << refused.Err;
  EXPECT_EQ(Pg->Value("SELECT last_result || ':' || (last_error LIKE '%the office says no%') || ':' ||"
                      " (last_success < last_attempt) || ':' || software_version FROM zarnic.station_status"),
            "error:true:true:" + Central::ProgramVersion());
  Pg->Exec("DROP TRIGGER no_orders ON zarnic.orders");
  EXPECT_EQ(st.Sync(Db->Conninfo()).Code, 0);
  EXPECT_EQ(Pg->Column("SELECT result FROM zarnic.sync_attempts ORDER BY attempted_at"),
            (std::vector<std::string>{"ok", "error", "ok"}));
  EXPECT_EQ(Pg->Value("SELECT last_result || ':' || shifts_pending || ':' || (silent_for < interval '1 minute')"
                      " FROM zarnic.station_status"), "ok:0:true");
}

// A station's life from a seed: closes, meter tests recorded, voided and discarded after
// their shift was sent, events with text that is not UTF-8 (in closed shifts and in none),
// Work.db restored from older copies, syncs killed midway. After every sync the office's
// copy equals the station's closed shifts, amendments included; a station behind or in
// conflict is told so and the office's one command settles it: no station stops for good.
TEST_F(CentralTest, SeededStationLifeKeepsTheOfficeEqual) {
  const char* seedText = std::getenv("ZARNIC_CENTRAL_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::atoi(seedText)) : 35u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TStation st("Life-1", {.Shifts = 3, .OrdersPerShift = 5, .Pumps = 2, .Seed = seed});
  const fs::path work = fs::path(st.Dir) / "Work.db";
  std::vector<fs::path> copies;
  unsigned fills = 0;
  int behind = 0, parked = 0, killed = 0, amended = 0;
  auto randomClosed = [&]() {
    return LocalSum(st.Dir, "SELECT DutyID FROM Dutys WHERE StopDate IS NOT NULL ORDER BY random() LIMIT 1");
  };
  for (int step = 0; step < 36; ++step) {
    const int what = rnd(0, 8);
    SCOPED_TRACE("step " + std::to_string(step) + " does " + std::to_string(what));
    bool kill = false;
    switch (what) {
      case 0:
      case 1:
        FillStation(st.Dir, {.Shifts = rnd(1, 2), .OrdersPerShift = rnd(1, 6), .Pumps = 2, .Seed = seed * 100 + ++fills});
        break;
      case 2: {  // a test recorded a minute after its shift's close
        const long long d = randomClosed();
        LocalExec(st.Dir, "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal, Meter,"
                          " Measured, Error, FlowKind, Tolerance, Result) SELECT coalesce((SELECT max(Key) FROM MeterTests), 0) + 1,"
                          " min(Key), " + std::to_string(d) + ", 1, '2026-01-01 06:01:00', '2026-01-01 06:02:00', 1000, 1000,"
                          " 10000 + " + std::to_string(rnd(-90, 90)) + ", 0, 'normal', 50, 'pass' FROM Orders WHERE DutyID = " + std::to_string(d));
        break;
      }
      case 3:  // a test voided, or discarded
        if (rnd(0, 1))
          LocalExec(st.Dir, "UPDATE MeterTests SET VoidReason = 'void " + std::to_string(step) +
                                "' WHERE Key = (SELECT Key FROM MeterTests ORDER BY random() LIMIT 1)");
        else
          LocalExec(st.Dir, "DELETE FROM MeterTests WHERE Key = (SELECT Key FROM MeterTests ORDER BY random() LIMIT 1)");
        break;
      case 4: {  // an event with bytes that are not UTF-8, in a closed shift or in none
        const std::string duty = rnd(0, 2) ? std::to_string(randomClosed()) : "NULL";
        LocalExec(st.Dir, "INSERT INTO Events(Key, EventDate, Kind, DutyID, Info) SELECT max(Key) + 1,"
                          " '2026-01-05 10:00:00', 'note', " + duty + ", CAST(X'41FF00C3' AS TEXT) || 'x' FROM Events");
        break;
      }
      case 5:  // a copy kept for a later restore
        copies.push_back(st.Tmp.File("copy" + std::to_string(step)));
        fs::copy_file(work, copies.back());
        break;
      case 6:  // Work.db restored from an older copy; the station closes shifts again
        if (copies.empty()) break;
        fs::copy_file(copies[static_cast<size_t>(rnd(0, static_cast<int>(copies.size()) - 1))], work,
                      fs::copy_options::overwrite_existing);
        FillStation(st.Dir, {.Shifts = rnd(0, 2), .OrdersPerShift = rnd(1, 6), .Pumps = 2, .Seed = seed * 100 + ++fills});
        break;
      default:
        kill = true;
        FillStation(st.Dir, {.Shifts = rnd(1, 3), .OrdersPerShift = 40, .Pumps = 2, .Seed = seed * 100 + ++fills});
        break;
    }
    if (kill) {
      TAdminProc p(st.Tmp, st.Dir, {"sync", "--db", Db->Conninfo()});
      std::this_thread::sleep_for(std::chrono::microseconds(rnd(0, 150000)));
      p.Kill();
      killed += p.Wait().Code == -1;
      ExpectWholeShifts(*Pg, st.Dir);
    }
    TAdminRun r = st.Sync(Db->Conninfo());
    ASSERT_TRUE(r.Code == 0 || r.Code == 2 || r.Code == 4) << r.Out << r.Err;
    amended += r.Out.find("; 0 amended;") == std::string::npos;
    if (r.Code != 0) {
      // Told at the station and at the office; settled by the office's command.
      behind += r.Code == 4;
      ++parked;
      EXPECT_NE(ReadFile((fs::path(st.Dir) / "central.last").string()).find("\t" + std::to_string(r.Code) + "\t"),
                std::string::npos);
      EXPECT_EQ(Pg->Value("SELECT last_result FROM zarnic.station_status"), r.Code == 4 ? "behind" : "conflict");
      const TAdminRun aside = Admin(Tmp, Tmp.Path(), {"central", "set-aside", "--db", Db->Conninfo(), "--station", "Life-1"});
      ASSERT_EQ(aside.Code, 0) << aside.Err;
      r = st.Sync(Db->Conninfo());
      ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
    }
    ExpectOfficeEqualsStation(*Pg, st.Dir, "Life-1");
    ExpectWholeShifts(*Pg, st.Dir);
    if (HasFailure()) break;
  }
  std::printf("station life (seed %u): %d behind, %d parked, %d syncs amended, %d kills midway\n", seed,
              behind, parked, amended, killed);
}

// ---- Plain functions ----------------------------------------------------------------------------

TEST(CentralNames, StationIds) {
  struct {
    const char* Id;
    bool Valid;
  } cases[] = {{"North-1", true}, {"Юг-2", true},      {"a", true},     {"", false},
               {"0042", false},   {"1st", false},      {" x", false},   {"x ", false},
               {"a\tb", false},   {"-x", false},       {"a b", true}};
  for (const auto& c : cases) EXPECT_EQ(Central::ValidStationId(c.Id), c.Valid) << c.Id;
  EXPECT_FALSE(Central::ValidStationId(std::string(65, 'a')));
  EXPECT_TRUE(Central::ValidStationId(std::string(64, 'a')));
}

TEST(CentralNames, OneLine) {
  EXPECT_EQ(Central::OneLine("connection failed: refused\n\tIs the server running?\n"),
            "connection failed: refused; Is the server running?");
  EXPECT_EQ(Central::OneLine("plain"), "plain");
}

}  // namespace
