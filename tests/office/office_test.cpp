// SPDX-License-Identifier: MIT
// zarnic-office against a real PostgreSQL (pg_virtualenv around this binary) holding three
// stations synced by the real sync, the pages loaded in Debian's headless Chromium and over
// plain HTTP(S) on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "OfficeFixture.h"

using namespace office_test;

namespace {

// Everything the tests share: made once for the binary.
struct TWorld {
  TTempDir Tmp;
  std::unique_ptr<TTestDb> Db;
  std::unique_ptr<TTestPg> Pg;  // superuser
  std::string OfficeConninfo;   // the office role
  std::string Owner;            // the database's owner (superuser here)
  std::map<std::string, std::string> Dirs;
  int LastNorthDuty = 0;
  int MarkedNorthDuty = 0;  // the shift before the last: pump 2 not read, pump 3 typed
};
TWorld* W = nullptr;

TAdminRun AdminDb(const std::vector<std::string>& AArgs, const std::string& AStdin = "") {
  if (AStdin.empty()) return Admin(W->Tmp, W->Tmp.Path(), AArgs);
  // Through a shell for the password lines on standard input.
  const std::string in = W->Tmp.File("stdin.txt");
  WriteFile(in, AStdin);
  auto quote = [](const std::string& A) {
    std::string q = "'";
    for (char c : A) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = std::string(ZARNIC_ADMIN) + " --dir " + quote(W->Tmp.Path());
  for (const auto& a : AArgs) cmd += " " + quote(a);
  const std::string out = W->Tmp.File("admin.out"), err = W->Tmp.File("admin.err");
  const int st = std::system((cmd + " <'" + in + "' >'" + out + "' 2>'" + err + "'").c_str());
  TAdminRun r;
  r.Code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.Out = ReadFile(out);
  r.Err = ReadFile(err);
  return r;
}

std::string Lit(const std::string& AText) {
  std::string out = "'";
  for (char c : AText) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class OfficeEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(HavePgEnv()) << "run under pg_virtualenv (ctest -L office does)";
    W = new TWorld;
    W->Db = std::make_unique<TTestDb>();
    const TAdminRun init = AdminDb({"central", "init", "--db", W->Db->Conninfo()});
    ASSERT_EQ(init.Code, 0) << init.Err;
    W->Pg = std::make_unique<TTestPg>(W->Db->Conninfo());
    // The office's login role: same password as the cluster's superuser (PGPASSWORD).
    const char* pw = std::getenv("PGPASSWORD");
    W->Pg->Exec("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'office_t') THEN"
                " CREATE ROLE office_t LOGIN IN ROLE zarnic_office; END IF; END $$");
    W->Pg->Exec(std::string("ALTER ROLE office_t PASSWORD '") + (pw ? pw : "") + "'");
    W->OfficeConninfo = W->Db->Conninfo() + " user=office_t";
    // Three stations.
    const std::vector<std::pair<std::string, unsigned>> stations = {
        {kNorth, 31}, {kSouth, 32}, {kQuiet, 33}};
    for (const auto& [id, seed] : stations) {
      const std::string dir = W->Tmp.File("st" + std::to_string(seed));
      fs::create_directory(dir);
      FillStation(dir, {.Shifts = 10, .OrdersPerShift = 24, .Pumps = 3, .Seed = seed});
      // Counters agree with the orders and every test passes, unless made otherwise below.
      Sqlite(dir, "UPDATE Reports SET TRKItog = OrderItog, DifItog = 0,"
                  " TRKStopSum = TRKStartSum + OrderItog;"
                  "UPDATE MeterTests SET Error = 12, Measured = 10012, Result = 'pass';");
      MoveToNow(dir);
      W->Dirs[id] = dir;
    }
    // North-1: pump 1 of its last closed shift counted 2.50 l more than its orders.
    Sqlite(W->Dirs[kNorth],
           "UPDATE Reports SET DifItog = 250, TRKItog = OrderItog + 250, TRKStopSum = TRKStopSum + 250"
           " WHERE TRKNo = 1 AND DutyID = (SELECT max(DutyID) FROM Dutys WHERE StopDate IS NOT NULL)");
    // South-2: its pump's latest meter test failed (+1.20 % against 0.50 %).
    Sqlite(W->Dirs[kSouth],
           "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal, Meter,"
           " Measured, Error, Flow, FlowKind, Tolerance, Result)"
           " SELECT (SELECT coalesce(max(Key), 0) + 1 FROM MeterTests), o.Key, o.DutyID, 2, o.StartDate,"
           " o.StopDate, 1000, 1000, 9880, 120, 3800, 'normal', 50, 'fail' FROM Orders o"
           " WHERE o.DutyID = (SELECT max(DutyID) FROM Dutys WHERE StopDate IS NOT NULL) AND o.TRKNo = 2"
           " ORDER BY o.Key DESC LIMIT 1");
    // North-1's shift before the last: pump 2's end counter was never read; pump 3's was not
    // read either, its reading typed from the pump's totalizer.
    Sqlite(W->Dirs[kNorth],
           "CREATE TABLE IF NOT EXISTS CounterMarks(DutyID integer not null, TRKNo integer not null,"
           " StopUnread integer not null, LastRead TimeStamp, StartUnread integer not null,"
           " StopTyped integer, TypedBy text, TypedAt varchar(19), primary key (DutyID, TRKNo));"
           "INSERT INTO CounterMarks(DutyID, TRKNo, StopUnread, LastRead, StartUnread, StopTyped, TypedBy, TypedAt)"
           " SELECT DutyID, TRKNo, 1, NULL, 0, NULL, NULL, NULL FROM Reports WHERE TRKNo = 2 AND DutyID ="
           " (SELECT max(DutyID) - 1 FROM Dutys WHERE StopDate IS NOT NULL);"
           "INSERT INTO CounterMarks(DutyID, TRKNo, StopUnread, LastRead, StartUnread, StopTyped, TypedBy, TypedAt)"
           " SELECT r.DutyID, r.TRKNo, 1, d.StartDate, 0, r.TRKStopSum, 'Olga <i>', d.StopDate"
           " FROM Reports r JOIN Dutys d ON d.DutyID = r.DutyID WHERE r.TRKNo = 3 AND r.DutyID ="
           " (SELECT max(DutyID) - 1 FROM Dutys WHERE StopDate IS NOT NULL);");
    // South-2: a later failed test of pump 3, voided: no alarm, no verdict for its pump.
    Sqlite(W->Dirs[kSouth],
           "INSERT INTO MeterTests(Key, OrderKey, DutyID, TRKNo, StartDate, StopDate, Nominal, Meter,"
           " Measured, Error, Flow, FlowKind, Tolerance, Result, VoidReason)"
           " SELECT (SELECT coalesce(max(Key), 0) + 1 FROM MeterTests), o.Key, o.DutyID, 3, o.StartDate,"
           " o.StopDate, 1000, 1000, 9700, 300, 3800, 'normal', 50, 'fail', 'wrong can <b>' FROM Orders o"
           " WHERE o.DutyID = (SELECT max(DutyID) FROM Dutys WHERE StopDate IS NOT NULL) AND o.TRKNo = 3"
           " ORDER BY o.Key DESC LIMIT 1");
    // The quiet one: an event whose text holds markup and quotes.
    Sqlite(W->Dirs[kQuiet],
           "INSERT INTO Events(Key, EventDate, Kind, TRKNo, DutyID, OldValue, NewValue, Info)"
           " SELECT (SELECT max(Key) + 1 FROM Events), StopDate, 'order-stopped', 1, DutyID, NULL, NULL, " +
               Lit(kEventText) + " FROM Dutys WHERE DutyID = 1");
    for (const auto& [id, seed] : stations) {
      const std::string dir = W->Dirs[id];
      ASSERT_EQ(Admin(W->Tmp, dir, {"station-id", id}).Code, 0) << id;
      const TAdminRun s = Admin(W->Tmp, dir, {"sync", "--db", W->Db->Conninfo()});
      ASSERT_EQ(s.Code, 0) << id << ": " << s.Err;
    }
    // Every station's sync wrote its attempt.
    ASSERT_EQ(W->Pg->Value("SELECT count(*) FROM zarnic.sync_attempts WHERE result = 'ok'"), "3");
    // Silent for three days; and one shift of North-1 parked as a conflict (written as the
    // database's owner, in the columns the sync writes).
    W->Pg->Exec("UPDATE zarnic.sync_attempts SET attempted_at = attempted_at - interval '3 days'"
                " WHERE station = 'Quiet<script>alert(\"q\")</script>''1'");
    W->Pg->Exec("INSERT INTO zarnic.parked_conflicts(station, duty_id, reason, station_digest,"
                " office_digest, parked_at) VALUES ('North-1', 99, 'rows differ <b>', 'a', 'b', now())");
    W->LastNorthDuty = std::stoi(W->Pg->Value("SELECT max(duty_id) FROM zarnic.shifts WHERE station = 'North-1'"));
    W->MarkedNorthDuty = W->LastNorthDuty - 1;
    ASSERT_EQ(W->Pg->Value("SELECT count(*) FROM zarnic.counter_marks WHERE station = 'North-1' AND duty_id = " +
                           std::to_string(W->MarkedNorthDuty)),
              "2");
    ASSERT_EQ(W->Pg->Value("SELECT count(*) FROM zarnic.meter_tests WHERE station = 'South-2'"
                           " AND void_reason = 'wrong can <b>'"),
              "1");
  }
  void TearDown() override {
    delete W;
    W = nullptr;
  }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new OfficeEnv);

httplib::Result Get(const TOffice& AOffice, const std::string& APath, const httplib::Headers& AHeaders = {}) {
  httplib::Client c(AOffice.Host, AOffice.Port);
  c.set_read_timeout(60, 0);
  return c.Get(APath.c_str(), AHeaders);
}

}  // namespace

// ---- What the pages show ------------------------------------------------------------------------

// The Stations page in Chromium: one row per station, worst first, every number equal to what
// the views say for that station.
TEST(OfficePages, StationsPageNumbersEqualTheViews) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string dom = Chromium(W->Tmp, {"--dump-dom", office.Url("/")});
  const auto rows = Rows(dom, "stations");
  ASSERT_EQ(rows.size(), 3u) << dom.substr(0, 2000);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.Cells.at("Station"));
  // Alarmed stations first (North-1: two alarms; the others one each), then by name.
  EXPECT_EQ(order[0], kNorth);
  for (const auto& r : rows) EXPECT_EQ(r.Class, "red") << r.Cells.at("Station");
  for (const auto& r : rows) {
    const std::string st = r.Cells.at("Station");
    SCOPED_TRACE(st);
    const std::string w = " WHERE station = " + Lit(st);
    auto day = [&](const char* ACol, const char* ADay) {
      return W->Pg->Value(std::string("SELECT coalesce((SELECT ") + ACol + " FROM zarnic.station_day" + w +
                          " AND day = " + ADay + "), 0.00)");
    };
    EXPECT_EQ(r.Cells.at("LitresToday"), day("litres", "current_date"));
    EXPECT_EQ(r.Cells.at("MoneyToday"), day("money", "current_date"));
    EXPECT_EQ(r.Cells.at("LitresYesterday"), day("litres", "current_date - 1"));
    EXPECT_EQ(r.Cells.at("MoneyYesterday"), day("money", "current_date - 1"));
    EXPECT_EQ(r.Cells.at("LastShiftLargestDifference"),
              W->Pg->Value("SELECT difference FROM zarnic.pump_shift" + w +
                           " AND duty_id = (SELECT max(duty_id) FROM zarnic.shifts" + w +
                           ") AND counter_known ORDER BY abs(difference) DESC, trk_no LIMIT 1"));
    EXPECT_EQ(r.Cells.at("LinkDrops7Days"),
              W->Pg->Value("SELECT coalesce(sum(events), 0) FROM zarnic.station_day_events" + w +
                           " AND kind = 'link-lost' AND day >= current_date - 6"));
    EXPECT_EQ(r.Cells.at("FailedMeterTests7Days"),
              W->Pg->Value("SELECT count(*) FROM zarnic.meter_test_results" + w +
                           " AND verdict = 'fail' AND NOT void AND start_date >= current_date - 6"));
    EXPECT_EQ(r.Cells.at("ParkedConflicts"),
              W->Pg->Value("SELECT parked_conflicts FROM zarnic.station_status" + w));
    EXPECT_EQ(r.Links.at("Station"),
              "/station?id=" + (st == kQuiet ? std::string("Quiet%3Cscript%3Ealert%28%22q%22%29%3C%2Fscript%3E%271") : st));
  }
  // The litres of today and yesterday are not all zero: the fixture's shifts are recent.
  EXPECT_NE(W->Pg->Value("SELECT coalesce(sum(litres), 0) FROM zarnic.station_day WHERE day >= current_date - 1"),
            "0");
  EXPECT_EQ(rows[0].Cells.at("LastShiftLargestDifference"), "2.50");
  // The same table as CSV: the same numbers, the header of column names.
  const auto csv = ParseCsv(Get(office, "/?csv=stations")->body);
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[0][0], "Station");
  EXPECT_EQ(csv[0][5], "LitresToday");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(csv[i + 1][0], rows[i].Cells.at("Station"));
    EXPECT_EQ(csv[i + 1][5], rows[i].Cells.at("LitresToday"));
    EXPECT_EQ(csv[i + 1][9], rows[i].Cells.at("LastShiftLargestDifference"));
  }
}

// The Station page's days and shifts, and a Shift page's counter report, equal the views row by
// row; the CSV of each table carries the same rows.
TEST(OfficePages, StationAndShiftPagesEqualTheViews) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string from = W->Pg->Value("SELECT (current_date - 10)::text");
  const std::string dom =
      Chromium(W->Tmp, {"--dump-dom", office.Url("/station?id=North-1&from=" + from)});
  const auto days = Rows(dom, "days");
  const auto expected = W->Pg->Column(
      "SELECT day || '|' || shifts || '|' || orders || '|' || litres || '|' || money || '|' ||"
      " counter_litres || '|' || difference FROM zarnic.station_day WHERE station = 'North-1'"
      " AND day BETWEEN current_date - 10 AND current_date ORDER BY day");
  ASSERT_GE(expected.size(), 2u);
  ASSERT_EQ(days.size(), expected.size());
  for (size_t i = 0; i < days.size(); ++i) {
    const auto& c = days[i].Cells;
    EXPECT_EQ(c.at("Day") + "|" + c.at("Shifts") + "|" + c.at("Orders") + "|" + c.at("Litres") + "|" +
                  c.at("Money") + "|" + c.at("CounterLitres") + "|" + c.at("Difference"),
              expected[i]);
  }
  // A chart with a bar per day of the range.
  size_t bars = 0;
  for (size_t at = dom.find("class=\"bar\""); at != std::string::npos; at = dom.find("class=\"bar\"", at + 1)) ++bars;
  EXPECT_EQ(bars, 11u);
  const auto shifts = Rows(dom, "shifts");
  EXPECT_EQ(std::to_string(shifts.size()),
            W->Pg->Value("SELECT count(*) FROM zarnic.shifts WHERE station = 'North-1'"
                         " AND start_date >= current_date - 10 AND start_date < current_date + 1"));
  // The last shift's report: each pump's row and the totals as pump_shift has them.
  const std::string duty = std::to_string(W->LastNorthDuty);
  const std::string shift = Chromium(W->Tmp, {"--dump-dom", office.Url("/shift?station=North-1&duty=" + duty)});
  const auto report = Rows(shift, "report");
  const auto want = W->Pg->Column(
      "SELECT trk_no || '|' || counter_start || '|' || counter_stop || '|' || counter_litres || '|' ||"
      " order_litres || '|' || difference || '|' || orders || '|' || money FROM zarnic.pump_shift"
      " WHERE station = 'North-1' AND duty_id = " + duty + " ORDER BY trk_no");
  ASSERT_EQ(report.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& c = report[i].Cells;
    EXPECT_EQ(c.at("TRKNo") + "|" + c.at("TRKStartSum") + "|" + c.at("TRKStopSum") + "|" + c.at("TRKItog") +
                  "|" + c.at("OrderItog") + "|" + c.at("DifItog") + "|" + c.at("OrderCount") + "|" +
                  c.at("Money"),
              want[i]);
  }
  EXPECT_EQ(report.back().Cells.at("DifItog"),
            W->Pg->Value("SELECT sum(difference) FROM zarnic.pump_shift WHERE station = 'North-1'"
                         " AND duty_id = " + duty));
  EXPECT_EQ(report.back().Cells.at("Money"),
            W->Pg->Value("SELECT sum(money) FROM zarnic.pump_shift WHERE station = 'North-1'"
                         " AND duty_id = " + duty));
  // Events of the shift in the station's words.
  const auto events = Rows(shift, "events");
  EXPECT_EQ(std::to_string(events.size()),
            W->Pg->Value("SELECT count(*) FROM zarnic.events WHERE station = 'North-1' AND duty_id = " + duty));
  bool closed = false;
  for (const auto& e : events) closed = closed || e.Cells.at("Kind") == "Shift closed";
  EXPECT_TRUE(closed);
  // CSV of the report: the same rows, times and numbers as written for scripts.
  const auto csv = ParseCsv(Get(office, "/shift?station=North-1&duty=" + duty + "&csv=report")->body);
  ASSERT_EQ(csv.size(), want.size() + 2);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"TRKNo", "TRKStartSum", "TRKStopSum", "TRKItog", "OrderItog",
                                               "DifItog", "OrderCount", "Money", "Mark"}));
  EXPECT_EQ(csv[1][0] + "|" + csv[1][1], want[0].substr(0, want[0].find('|', want[0].find('|') + 1)));
}

// A shift with counter marks, as the station's paper shows it: a counter not read is "not
// read" and its differences "not known" (also in the total), a typed reading is shown as
// typed with who typed it and when; in both languages; the CSV leaves the unknown figures
// empty and keeps the typed one.
TEST(OfficePages, ShiftPageShowsCounterMarks) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string duty = std::to_string(W->MarkedNorthDuty);
  const std::string path = "/shift?station=North-1&duty=" + duty;
  const std::string w = " FROM zarnic.pump_shift WHERE station = 'North-1' AND duty_id = " + duty;
  const std::string typedAt = W->Pg->Value(
      "SELECT to_char(typed_at, 'YYYY-MM-DD HH24:MI') FROM zarnic.counter_marks WHERE station = 'North-1'"
      " AND duty_id = " + duty + " AND trk_no = 3");
  const std::string lastRead = W->Pg->Value(
      "SELECT to_char(last_read, 'YYYY-MM-DD HH24:MI') FROM zarnic.counter_marks WHERE station = 'North-1'"
      " AND duty_id = " + duty + " AND trk_no = 3");
  const std::string typed = W->Pg->Value("SELECT counter_stop" + w + " AND trk_no = 3");
  ASSERT_FALSE(typedAt.empty());
  ASSERT_FALSE(lastRead.empty());
  struct TCase {
    std::string Lang, NotRead, NotKnown, NeverRead, Typed, TypedMark;
  };
  auto comma = [](std::string A) {
    std::replace(A.begin(), A.end(), '.', ',');
    return A;
  };
  const std::vector<TCase> cases = {
      {"en", "not read", "not known", "counter not read: never read", typed + " (typed)",
       "counter not read: last read " + lastRead + "; counter typed from the pump's totalizer: " + typed +
           ", by Olga <i>, " + typedAt},
      {"ru", "не прочитан", "неизвестно", "счётчик не прочитан: не читался ни разу", comma(typed) + " (введено)",
       "счётчик не прочитан: последнее чтение " + lastRead + "; счётчик введён с колонки: " + comma(typed) +
           ", ввёл Olga <i>, " + typedAt}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lang);
    const std::string page = Chromium(W->Tmp, {"--lang=" + c.Lang, "--accept-lang=" + c.Lang, "--dump-dom",
                                               office.Url(path)});
    const auto report = Rows(page, "report");
    ASSERT_EQ(std::to_string(report.size()), W->Pg->Value("SELECT count(*) + 1" + w));
    std::map<std::string, TRow> byPump;
    for (const auto& r : report) byPump[r.Cells.at("TRKNo")] = r;
    ASSERT_TRUE(byPump.count("2") && byPump.count("3") && byPump.count("1"));
    const auto& two = byPump["2"].Cells;
    EXPECT_EQ(two.at("TRKStopSum"), c.NotRead);
    EXPECT_EQ(two.at("TRKItog"), c.NotKnown);
    EXPECT_EQ(two.at("DifItog"), c.NotKnown);
    EXPECT_EQ(two.at("Mark"), c.NeverRead);
    const auto& three = byPump["3"].Cells;
    EXPECT_EQ(three.at("TRKStopSum"), c.Typed);
    EXPECT_EQ(three.at("Mark"), c.TypedMark);
    EXPECT_NE(three.at("DifItog"), c.NotKnown);
    EXPECT_EQ(byPump["1"].Cells.at("Mark"), "");
    EXPECT_NE(byPump["1"].Cells.at("DifItog"), c.NotKnown);
    // One counter not known: the totals of counter litres and differences are not known.
    EXPECT_EQ(report.back().Cells.at("TRKItog"), c.NotKnown);
    EXPECT_EQ(report.back().Cells.at("DifItog"), c.NotKnown);
  }
  // The typed name is text, not markup.
  EXPECT_EQ(Get(office, path)->body.find("Olga <i>"), std::string::npos);
  const auto csv = ParseCsv(Get(office, path + "&csv=report")->body);
  ASSERT_GE(csv.size(), 4u);
  for (const auto& row : csv) {
    if (row[0] == "2") {
      EXPECT_EQ(row[2], "");
      EXPECT_EQ(row[3], "");
      EXPECT_EQ(row[5], "");
    }
    if (row[0] == "3") EXPECT_EQ(row[2], typed);
  }
  // The day of that shift in station_day leaves pump 2 out and says so.
  EXPECT_EQ(W->Pg->Value("SELECT sum(unread_counters) FROM zarnic.station_day WHERE station = 'North-1'"), "1");
}

// Meter tests: every test listed once across the stations; South-2's failed pump is marked;
// one chart per pump of a chosen station.
TEST(OfficePages, MeterTestsPage) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string all = Get(office, "/tests")->body;
  const auto rows = Rows(all, "tests");
  EXPECT_EQ(std::to_string(rows.size()), W->Pg->Value("SELECT count(*) FROM zarnic.meter_test_results"));
  size_t failed = 0;
  for (const auto& r : rows) failed += r.Cells.at("Result") == "failed";
  EXPECT_EQ(failed, 1u);
  // The voided test stays listed, struck through, with its reason as text; its CSV says void.
  std::vector<TRow> voided;
  for (const auto& r : rows)
    if (r.Class == "void") voided.push_back(r);
  ASSERT_EQ(voided.size(), 1u);
  EXPECT_EQ(voided[0].Cells.at("Result"), "void: wrong can <b>");
  EXPECT_EQ(voided[0].Cells.at("TRKNo"), "3");
  EXPECT_EQ(all.find("wrong can <b>"), std::string::npos);
  size_t voidCsv = 0;
  for (const auto& r : ParseCsv(Get(office, "/tests?csv=tests")->body)) voidCsv += r.back() == "void";
  EXPECT_EQ(voidCsv, 1u);
  // Nor does it count as pump 3's last test: that is the last one not void (a passed one).
  const std::string lastOfThree = W->Pg->Value(
      "SELECT coalesce((SELECT verdict FROM zarnic.meter_test_results WHERE station = 'South-2' AND trk_no = 3"
      " AND NOT void ORDER BY start_date DESC, key DESC LIMIT 1), 'none')");
  std::string shownOfThree = "none";
  for (const auto& r : Rows(Get(office, "/tests?station=South-2")->body, "pumps"))
    if (r.Cells.at("TRKNo") == "3") shownOfThree = r.Cells.at("Verdict");
  EXPECT_EQ(shownOfThree, lastOfThree == "pass" ? "passed" : lastOfThree);
  const std::string south = Get(office, "/tests?station=South-2&verdict=fail")->body;
  const auto f = Rows(south, "tests");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Cells.at("Error"), "1.20");
  EXPECT_EQ(f[0].Cells.at("TRKNo"), "2");
  const auto pumps = Rows(south, "pumps");
  EXPECT_EQ(std::to_string(pumps.size()),
            W->Pg->Value("SELECT count(DISTINCT trk_no) FROM zarnic.meter_test_results WHERE station = 'South-2'"
                         " AND NOT void"));
  size_t charts = 0;
  for (size_t at = south.find("<svg"); at != std::string::npos; at = south.find("<svg", at + 1)) ++charts;
  EXPECT_EQ(std::to_string(charts), W->Pg->Value("SELECT count(DISTINCT trk_no) FROM"
                                                 " zarnic.meter_test_results WHERE station = 'South-2'"
                                                 " AND NOT void"));
  // Overdue: every pass here is recent, so with a limit of 3650 days only a pump that never
  // passed is overdue; with 1 day, a pump whose last pass is over a day old is overdue too.
  const auto fresh = Rows(Get(office, "/tests?days=3650")->body, "pumps");
  for (const auto& r : fresh)
    EXPECT_EQ(r.Cells.at("Overdue"), r.Cells.at("LastPassed") == "never" ? "yes" : "no")
        << r.Cells.at("Station") << " " << r.Cells.at("TRKNo");
}

// ---- Alarms ----------------------------------------------------------------------------------------

std::multiset<std::string> AlarmKeys(const std::vector<std::vector<std::string>>& ACsv) {
  std::multiset<std::string> out;
  for (size_t i = 1; i < ACsv.size(); ++i) out.insert(ACsv[i][0] + "|" + ACsv[i][1] + "|" + ACsv[i][2] + "|" + ACsv[i][3]);
  return out;
}

// The alarms command and the Alarms page give the expected alarms; thresholds set with
// zarnic-admin change them.
TEST(OfficeAlarms, ExpectedAlarmsFromCommandAndPage) {
  const TAdminRun r = AdminDb({"central", "alarms", "--db", W->Db->Conninfo()});
  EXPECT_EQ(r.Code, 1) << r.Err;
  const auto csv = ParseCsv(r.Out);
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv[0], (std::vector<std::string>{"Kind", "Station", "DutyID", "TRKNo", "At", "Value", "Limit", "Detail"}));
  const std::string duty = std::to_string(W->LastNorthDuty);
  const std::string southDuty =
      W->Pg->Value("SELECT duty_id FROM zarnic.meter_tests WHERE station = 'South-2' AND result = 'fail'"
                   " AND void_reason IS NULL");
  const std::multiset<std::string> expected = {
      "silent|" + kQuiet + "||", "parked-conflict|North-1|99|",
      "counter-difference|North-1|" + duty + "|1", "meter-test-failed|South-2|" + southDuty + "|2"};
  EXPECT_EQ(AlarmKeys(csv), expected) << r.Out;
  // The page, in Chromium: the same alarms, each linking to its shift or station.
  TOffice office(W->Tmp, W->OfficeConninfo);
  const auto rows = Rows(Chromium(W->Tmp, {"--dump-dom", office.Url("/alarms")}), "alarms");
  std::multiset<std::string> shown;
  for (const auto& a : rows) {
    shown.insert(a.Cells.at("Station") + "|" + a.Cells.at("DutyID") + "|" + a.Cells.at("TRKNo"));
    const std::string link = a.Links.at("Kind");
    if (a.Cells.at("DutyID").empty())
      EXPECT_EQ(link.rfind("/station?id=", 0), 0u) << link;
    else
      EXPECT_NE(link.find("&duty=" + a.Cells.at("DutyID")), std::string::npos) << link;
  }
  EXPECT_EQ(shown, (std::multiset<std::string>{kQuiet + "||", "North-1|99|", "North-1|" + duty + "|1",
                                                "South-2|" + southDuty + "|2"}));
  const auto difference = std::find_if(rows.begin(), rows.end(), [](const TRow& A) { return A.Cells.at("TRKNo") == "1"; });
  ASSERT_NE(difference, rows.end());
  EXPECT_EQ(difference->Cells.at("Value"), "2.50");
  EXPECT_EQ(difference->Cells.at("Limit"), "1.00");

  // Thresholds: a wider tolerance drops the difference; no link drop allowed makes one alarm
  // per pump and day with drops, as the events say.
  ASSERT_EQ(AdminDb({"central", "alarm-settings", "--db", W->Db->Conninfo(), "counter_difference_litres", "2.5"}).Code, 0);
  ASSERT_EQ(AdminDb({"central", "alarm-settings", "--db", W->Db->Conninfo(), "link_drops_per_day", "0"}).Code, 0);
  const auto after = ParseCsv(AdminDb({"central", "alarms", "--db", W->Db->Conninfo()}).Out);
  std::multiset<std::string> drops;
  size_t differences = 0;
  for (size_t i = 1; i < after.size(); ++i) {
    if (after[i][0] == "link-drops") drops.insert(after[i][1] + "|" + after[i][3] + "|" + after[i][4] + "|" + after[i][5]);
    differences += after[i][0] == "counter-difference";
  }
  EXPECT_EQ(differences, 0u);
  const auto want = W->Pg->Column(
      "SELECT station || '|' || trk_no || '|' || event_date::date || '|' || count(*) FROM zarnic.events"
      " WHERE kind = 'link-lost' AND event_date >= current_date - 7 GROUP BY station, trk_no, event_date::date");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(drops, std::multiset<std::string>(want.begin(), want.end()));
  // Bad settings are refused and change nothing.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"no_such", "1"}, {"silent_hours", "-1"},
                                              {"silent_hours", "1e9"}, {"silent_hours", "1.2.3"}, {"silent_hours", "'; DROP"}}) {
    std::vector<std::string> args = {"central", "alarm-settings", "--db", W->Db->Conninfo()};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(AdminDb(args).Code, 1) << bad[1];
  }
  ASSERT_EQ(AdminDb({"central", "alarm-settings", "--db", W->Db->Conninfo(), "counter_difference_litres", "1.00"}).Code, 0);
  ASSERT_EQ(AdminDb({"central", "alarm-settings", "--db", W->Db->Conninfo(), "link_drops_per_day", "5"}).Code, 0);
  EXPECT_EQ(AlarmKeys(ParseCsv(AdminDb({"central", "alarms", "--db", W->Db->Conninfo()}).Out)), expected);
}

// ---- Languages and the picture ---------------------------------------------------------------------

// The browser's language picks the page's; the switch's cookie overrides it. Screenshots of the
// Stations page in both go to artifacts/office/ to be looked at.
TEST(OfficePages, EnglishAndRussianByTheBrowsersLanguage) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string ru = Chromium(W->Tmp, {"--lang=ru", "--accept-lang=ru-RU,ru", "--dump-dom", office.Url("/")});
  EXPECT_NE(ru.find("<html lang=\"ru\""), std::string::npos);
  EXPECT_NE(ru.find("Литры сегодня"), std::string::npos);
  const std::string en = Chromium(W->Tmp, {"--lang=en-US", "--accept-lang=en-US,en", "--dump-dom", office.Url("/")});
  EXPECT_NE(en.find("Litres today"), std::string::npos);
  // Over HTTP: Accept-Language with weights, and the cookie.
  EXPECT_NE(Get(office, "/", {{"Accept-Language", "de;q=1, ru;q=0.8, en;q=0.5"}})->body.find("Станции"), std::string::npos);
  EXPECT_NE(Get(office, "/", {{"Accept-Language", "ru;q=0.2, en;q=0.9"}})->body.find("Stations"), std::string::npos);
  EXPECT_NE(Get(office, "/", {{"Accept-Language", "ru"}, {"Cookie", "lang=en"}})->body.find("Litres today"), std::string::npos);
  // Russian pages write numbers with a decimal comma; the CSV keeps the point.
  const auto rows = Rows(Get(office, "/", {{"Accept-Language", "ru"}})->body, "stations");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].Cells.at("LastShiftLargestDifference"), "2,50");
  const std::string dir = fs::path(ZARNIC_ARTIFACTS).string();
  fs::create_directories(dir);
  for (const char* lang : {"en", "ru"}) {
    const std::string file = dir + "/stations-" + lang + ".png";
    fs::remove(file);
    Chromium(W->Tmp, {std::string("--lang=") + lang, std::string("--accept-lang=") + lang, "--window-size=1400,420",
                      "--hide-scrollbars", "--screenshot=" + file, office.Url("/")});
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_GT(fs::file_size(file), 20000u) << file;
  }
}

// ---- Security ------------------------------------------------------------------------------------------

// Markup and quotes in a station id and in an event's text are shown as text: the page has no
// script element at all, and Chromium's DOM holds the text itself.
TEST(OfficeSecurity, MarkupInDataIsShownAsText) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string quietUrl = "/station?id=Quiet%3Cscript%3Ealert%28%22q%22%29%3C%2Fscript%3E%271";
  const std::string duty1 = "/shift?station=Quiet%3Cscript%3Ealert%28%22q%22%29%3C%2Fscript%3E%271&duty=1";
  for (const std::string& path : {std::string("/"), quietUrl, duty1, std::string("/alarms"), std::string("/tests")}) {
    SCOPED_TRACE(path);
    const auto res = Get(office, path);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body.find("<script"), std::string::npos);
    EXPECT_EQ(res->body.find("<b>"), std::string::npos);
    const std::string dom = Chromium(W->Tmp, {"--dump-dom", office.Url(path)});
    EXPECT_EQ(dom.find("<script"), std::string::npos);
  }
  const auto events = Rows(Get(office, duty1)->body, "events");
  bool seen = false;
  for (const auto& e : events) seen = seen || e.Cells.at("Info") == kEventText;
  EXPECT_TRUE(seen);
  const auto st = Rows(Get(office, "/")->body, "stations");
  bool quiet = false;
  for (const auto& r : st) quiet = quiet || r.Cells.at("Station") == kQuiet;
  EXPECT_TRUE(quiet);
  // Headers of every page: only the site itself.
  const auto res = Get(office, "/");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy").find("default-src 'none'"), 0u);
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
}

// Parameters that try SQL, paths, huge numbers and bad UTF-8 get a 4xx with no inner detail.
TEST(OfficeSecurity, HostileParametersGetFourHundreds) {
  TOffice office(W->Tmp, W->OfficeConninfo);
  const std::string before = W->Pg->Value(
      "SELECT md5(string_agg(t::text, ';' ORDER BY t::text)) FROM (SELECT * FROM zarnic.orders) t");
  const std::vector<std::string> paths = {
      "/station?id=%27%20OR%201%3D1%20--",
      "/station?id=x%27%20OR%20%271%27%3D%271",
      "/station?id=North-1%27%3B%20DROP%20TABLE%20zarnic.orders%3B%20--",
      "/shift?station=North-1&duty=1%3B%20DELETE%20FROM%20zarnic.orders",
      "/shift?station=North-1&duty=99999999999999999999999999",
      "/shift?station=North-1&duty=2147483648",
      "/shift?station=North-1&duty=-1",
      "/shift?station=North-1&duty=0x10",
      "/shift?station=North-1",
      "/shift?station=North-1&duty=1&duty=2",
      "/station?id=North-1&from=2026-02-30",
      "/station?id=North-1&from=99999-01-01",
      "/station?id=North-1&from=2026-01-01&to=2025-01-01",
      "/station?id=North-1&from=2000-01-01&to=2099-12-31",
      "/station?id=%FF%FE",
      "/station?id=%C0%AF",
      "/station?id=North%ED%A0%80",
      "/station?id=North%001",
      "/station?id=..%2F..%2Fetc%2Fpasswd",
      "/station",
      "/tests?pump=256",
      "/tests?pump=1e3",
      "/tests?verdict=%3Cscript%3E",
      "/tests?days=99999999999999999999",
      "/tests?station=%C3%28",
      "/?csv=..%2F..%2Fetc%2Fpasswd",
      "/station?id=North-1&csv=nothing",
      "/../../etc/passwd",
      "/station/../../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/nothing-here",
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const auto res = Get(office, p);
    ASSERT_TRUE(res);
    EXPECT_GE(res->status, 400);
    EXPECT_LT(res->status, 500);
    for (const char* leak : {"internal", "ERROR", "exception", "zarnic.", "SELECT", "what()"})
      EXPECT_EQ(res->body.find(leak), std::string::npos) << leak << " in " << res->body;
  }
  // On loopback without a login, a foreign host name (DNS rebinding) is refused.
  for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1.evil.example"}) {
    const auto res = Get(office, "/", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << host;
    EXPECT_EQ(res->body.find("North-1"), std::string::npos);
  }
  // Still serving, nothing changed.
  EXPECT_EQ(Get(office, "/")->status, 200);
  EXPECT_EQ(W->Pg->Value("SELECT md5(string_agg(t::text, ';' ORDER BY t::text)) FROM (SELECT * FROM zarnic.orders) t"),
            before);
}

namespace {

// A self-signed certificate for loopback tests.
void MakeCert(const TTempDir& ATmp) {
  if (fs::exists(ATmp.File("cert.pem"))) return;
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.2 -keyout '" +
                          ATmp.File("key.pem") + "' -out '" + ATmp.File("cert.pem") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

struct TTls {
  std::unique_ptr<TOffice> Office;
  std::unique_ptr<httplib::SSLClient> Client;
  explicit TTls(const std::string& AHost = "127.0.0.2") {
    MakeCert(W->Tmp);
    Office = std::make_unique<TOffice>(W->Tmp, W->OfficeConninfo,
                                       std::vector<std::string>{"--listen", AHost + ":0", "--cert", W->Tmp.File("cert.pem"),
                                                                "--key", W->Tmp.File("key.pem")});
    Client = std::make_unique<httplib::SSLClient>(Office->Host, Office->Port);
    Client->enable_server_certificate_verification(false);
    Client->set_read_timeout(60, 0);
  }
  httplib::Result Login(const std::string& AUser, const std::string& APass) {
    return Client->Post("/login", httplib::Params{{"user", AUser}, {"password", APass}});
  }
  // The session cookie of a successful login ("zs=...").
  std::string Session(const std::string& AUser, const std::string& APass) {
    const auto r = Login(AUser, APass);
    if (!r || r->status != 303) return {};
    const std::string c = r->get_header_value("Set-Cookie");
    return c.substr(0, c.find(';'));
  }
};

void AddUser(const std::string& AName, const std::string& APass, const std::vector<std::string>& AStations) {
  std::vector<std::string> args = {"central", "user", "add", AName, "--db", W->Db->Conninfo()};
  for (const auto& s : AStations) args.insert(args.end(), {"--station", s});
  const TAdminRun r = AdminDb(args, APass + "\n" + APass + "\n");
  ASSERT_EQ(r.Code, 0) << r.Err;
}

}  // namespace

// Beyond loopback: TLS is required to start, and no page answers without a login.
TEST(OfficeSecurity, NoPageWithoutLoginBeyondLoopback) {
  // Without a certificate the program refuses to listen there.
  {
    TProc p({ZARNIC_OFFICE, "--db", W->OfficeConninfo, "--lang-dir", ZARNIC_LANG_DIR, "--listen", "127.0.0.2:0"},
            W->Tmp.File("refused.err"));
    EXPECT_EQ(p.ReadLine(), "");
    EXPECT_EQ(p.Stop(), 1);
    EXPECT_NE(ReadFile(W->Tmp.File("refused.err")).find("needs TLS"), std::string::npos);
  }
  TTls tls;
  for (const char* path : {"/", "/?csv=stations", "/station?id=North-1", "/shift?station=North-1&duty=1",
                           "/tests", "/tests?csv=tests", "/alarms", "/alarms?csv=alarms"}) {
    SCOPED_TRACE(path);
    const auto r = tls.Client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(r->body.find("North-1"), std::string::npos);
    // A made-up session is no session.
    const auto fake = tls.Client->Get(path, {{"Cookie", "zs=" + std::string(64, 'a')}});
    EXPECT_EQ(fake->status, 303);
  }
  AddUser("anna", "correct horse", {});
  const auto ok = tls.Login("anna", "correct horse");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 303);
  const std::string cookie = ok->get_header_value("Set-Cookie");
  for (const char* attr : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"})
    EXPECT_NE(cookie.find(attr), std::string::npos) << attr << " in " << cookie;
  const std::string session = cookie.substr(0, cookie.find(';'));
  const auto page = tls.Client->Get("/", {{"Cookie", session}});
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(Rows(page->body, "stations").size(), 3u);
  // Logged out, or removed: the session ends.
  EXPECT_EQ(tls.Client->Post("/logout", {{"Cookie", session}}, "", "text/plain")->status, 303);
  EXPECT_EQ(tls.Client->Get("/", {{"Cookie", session}})->status, 303);
  const std::string again = tls.Session("anna", "correct horse");
  ASSERT_FALSE(again.empty());
  ASSERT_EQ(AdminDb({"central", "user", "remove", "anna", "--db", W->Db->Conninfo()}).Code, 0);
  EXPECT_EQ(tls.Client->Get("/", {{"Cookie", again}})->status, 303);
}

// Wrong passwords: after five failures for a name (or from an address) every further attempt is
// refused with 429 before the password is even looked at, the right one included.
TEST(OfficeSecurity, WrongPasswordsAreRateLimited) {
  AddUser("boris", "right one", {});
  TTls tls;
  for (int i = 0; i < 5; ++i) {
    const auto r = tls.Login("boris", "wrong " + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << i;
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "");
  }
  for (const auto& [user, pass] : std::vector<std::pair<std::string, std::string>>{
           {"boris", "right one"}, {"boris", "wrong"}, {"nobody", "x"}}) {
    const auto r = tls.Login(user, pass);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429) << user;
    EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "");
  }
  // After the pause (1 s after the fifth failure), the right password gets in.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_FALSE(tls.Session("boris", "right one").empty());
  ASSERT_EQ(AdminDb({"central", "user", "remove", "boris", "--db", W->Db->Conninfo()}).Code, 0);
}

// A user limited to one station sees no other: not on the pages, not in their CSV, not in the
// charts, not by asking for it by name.
TEST(OfficeSecurity, LimitedUserSeesOnlyTheirStation) {
  AddUser("nina", "north only", {kNorth});
  TTls tls;
  const std::string s = tls.Session("nina", "north only");
  ASSERT_FALSE(s.empty());
  const httplib::Headers h = {{"Cookie", s}};
  auto body = [&](const std::string& APath) {
    const auto r = tls.Client->Get(APath.c_str(), h);
    return r ? std::to_string(r->status) + "\n" + r->body : std::string("no answer");
  };
  const std::vector<std::string> pages = {
      "/", "/?csv=stations", "/alarms", "/alarms?csv=alarms", "/tests", "/tests?csv=tests", "/tests?csv=pumps",
      "/station?id=North-1", "/station?id=North-1&csv=days", "/tests?station=North-1"};
  for (const std::string& p : pages) {
    SCOPED_TRACE(p);
    const std::string b = body(p);
    EXPECT_EQ(b.substr(0, 4), "200\n");
    // Every page and every CSV with a station column names North-1.
    if (p.find("csv=days") == std::string::npos) EXPECT_NE(b.find("North-1"), std::string::npos);
    EXPECT_EQ(b.find("South-2"), std::string::npos);
    EXPECT_EQ(b.find("Quiet"), std::string::npos);
  }
  EXPECT_EQ(ParseCsv(body("/?csv=stations").substr(4)).size(), 2u);
  for (const std::string& p : {std::string("/station?id=South-2"), std::string("/station?id=South-2&csv=days"),
                               std::string("/shift?station=South-2&duty=1"),
                               std::string("/shift?station=South-2&duty=1&csv=report"),
                               std::string("/tests?station=South-2"), std::string("/tests?station=South-2&csv=tests"),
                               std::string("/alarms?station=South-2")}) {
    SCOPED_TRACE(p);
    const std::string b = body(p);
    EXPECT_EQ(b.substr(0, 4), "404\n");
    EXPECT_EQ(b.find("South-2"), std::string::npos);
  }
  // The limit is changed from the command line; the running session follows it.
  ASSERT_EQ(AdminDb({"central", "user", "stations", "nina", "--station", kSouth, "--db", W->Db->Conninfo()}).Code, 0);
  EXPECT_EQ(body("/station?id=North-1").substr(0, 4), "404\n");
  EXPECT_EQ(body("/station?id=South-2").substr(0, 4), "200\n");
  const TAdminRun list = AdminDb({"central", "user", "list", "--db", W->Db->Conninfo()});
  EXPECT_NE(list.Out.find("nina,South-2"), std::string::npos) << list.Out;
  ASSERT_EQ(AdminDb({"central", "user", "remove", "nina", "--db", W->Db->Conninfo()}).Code, 0);
}

// User names and passwords from the command line are checked before anything is stored.
TEST(OfficeSecurity, UserCommandRefusesBadInput) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Stdin;
  };
  const std::vector<TCase> cases = {
      {{"add", "Bad Name"}, "a\na\n"},  {{"add", "x'; DROP"}, "a\na\n"},
      {{"add", "mia"}, "one\ntwo\n"},   {{"add", "mia"}, ""},
      {{"add", "mia", "--station", "1bad"}, "a\na\n"}, {{"remove", "nobody"}, ""},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"central", "user"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"--db", W->Db->Conninfo()});
    const TAdminRun r = AdminDb(args, c.Stdin.empty() ? "\n" : c.Stdin);
    EXPECT_EQ(r.Code, 1) << c.Args[1] << ": " << r.Out;
  }
  EXPECT_EQ(W->Pg->Value("SELECT count(*) FROM zarnic.office_users WHERE name = 'mia'"), "0");
  // The stored hash is Argon2id, never the password.
  AddUser("mia", "secret words", {});
  EXPECT_EQ(W->Pg->Value("SELECT hash LIKE '$argon2id$%' AND hash NOT LIKE '%secret%' FROM zarnic.office_users"
                         " WHERE name = 'mia'"),
            "t");
  ASSERT_EQ(AdminDb({"central", "user", "add", "mia", "--db", W->Db->Conninfo()}, "x\nx\n").Code, 1);
  ASSERT_EQ(AdminDb({"central", "user", "remove", "mia", "--db", W->Db->Conninfo()}).Code, 0);
}

// The office role reads and never writes: the server's connections are read-only whatever the
// role may do, and the role itself may not change the thresholds or users.
TEST(OfficeSecurity, OfficeRoleWritesNothing) {
  TTestPg office(W->OfficeConninfo);
  for (const char* sql : {"UPDATE zarnic.alarm_settings SET value = 0",
                          "INSERT INTO zarnic.office_users(name, hash) VALUES ('x', 'y')",
                          "DELETE FROM zarnic.orders"}) {
    EXPECT_THROW(office.Exec(sql), std::runtime_error) << sql;
  }
  EXPECT_EQ(office.Value("SELECT count(*) > 0 FROM zarnic.alarm_settings"), "t");
}
