// SPDX-License-Identifier: MIT
// zarnic-admin orders / reports: the real binary's CSV on a work database filled here.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AdminRun.h"
#include "Data1.h"

namespace {

class Export : public ::testing::Test {
 protected:
  // Runs the real binary against FDir as the station folder, with FTmp holding the captured
  // streams. Every test in this fixture therefore exports from the same Work.db that Work() fills.
  TRun Run(const std::string& AArgs) { return RunAdmin(FTmp, FDir.Path(), AArgs); }
  // A work database as the station leaves it.
  TDM& Work() {
    // The work database is opened only on first use, and later calls reuse the open connection. A
    // test that never calls Work(), Duty(), Order() or Report() leaves the folder without Work.db.
    // The first loop of BadArgumentsAndMissingDataFailClearly depends on that.
    if (!FDM.ZConWork.Connected()) FDM.OpenWorkDatabase(FDir.Path(), true);
    return FDM;
  }
  // Each call builds its own query, binds the named parameters by name and executes it at once.
  // Nothing is kept between calls, so the rows are in the file before Run starts the binary.
  void Exec(const std::string& ASQL, const std::vector<std::pair<std::string, TValue>>& AParams) {
    TQuery q(Work().ZConWork, ASQL);
    for (const auto& [name, value] : AParams) q.SetParam(name, value);
    q.ExecSQL();
  }
  // The key and DutyID are both ADuty. A null AStop binds a default TValue for the stop column,
  // and the exports treat a duty with that column empty as the current one.
  void Duty(int ADuty, const char* AStart, const char* AStop) {
    Exec("INSERT INTO Dutys VALUES(:k,:d,:s,:e)",
         {{"k", TValue::Int(ADuty)}, {"d", TValue::Int(ADuty)}, {"s", TValue::Text(AStart)},
          {"e", AStop ? TValue::Text(AStop) : TValue()}});
  }
  // Money and litres are passed in hundredths, exactly as stored. For example, Price 4550 is
  // exported as 45.50 and LitrIn 220 as 2.20.
  void Order(int AKey, int ADuty, int ATRK, int APrice, int ALitrIn, int ACashIn,
             const char* AStart, const char* AStop, std::optional<int> ALitrOut,
             std::optional<int> ACashOut) {
    // An absent LitrOut or CashOut binds a default TValue, the same as a missing StopDate. In the
    // CSV it becomes an empty field.
    auto opt = [](std::optional<int> v) { return v ? TValue::Int(*v) : TValue(); };
    Exec("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(:k,:d,:t,:p,:li,:ci,:s,:e,:lo,:co)",
         {{"k", TValue::Int(AKey)}, {"d", TValue::Int(ADuty)}, {"t", TValue::Int(ATRK)},
          {"p", TValue::Int(APrice)}, {"li", TValue::Int(ALitrIn)}, {"ci", TValue::Int(ACashIn)},
          {"s", TValue::Text(AStart)}, {"e", AStop ? TValue::Text(AStop) : TValue()},
          {"lo", opt(ALitrOut)}, {"co", opt(ACashOut)}});
  }
  // The VALUES list is positional, so the argument order must match the Reports table's column
  // order: key, duty, pump, start counter, stop counter, counter total, order total, difference.
  void Report(int AKey, int ADuty, int ATRK, int64_t AStart, int64_t AStop, int ATRKItog,
              int AOrderItog, int ADif) {
    Exec("INSERT INTO Reports VALUES(:k,:d,:t,:a,:b,:c,:o,:f)",
         {{"k", TValue::Int(AKey)}, {"d", TValue::Int(ADuty)}, {"t", TValue::Int(ATRK)},
          {"a", TValue::Int(AStart)}, {"b", TValue::Int(AStop)}, {"c", TValue::Int(ATRKItog)},
          {"o", TValue::Int(AOrderItog)}, {"f", TValue::Int(ADif)}});
  }
  // Three duties: 1 and 2 closed, 3 current.
  void ThreeDuties() {
    // Duty 2 closes at 08:00:05, so order 3 (07:59:59 to 08:00:01) still belongs to it. Only duty
    // 3's order counts as current.
    Duty(1, "2026-03-01 08:00:00", "2026-03-01 20:00:00");
    Duty(2, "2026-03-01 20:00:00", "2026-03-02 08:00:05");
    Duty(3, "2026-03-02 08:00:05", nullptr);
    Order(1, 1, 1, 4550, 1000, 45500, "2026-03-01 09:00:00", "2026-03-01 09:02:00", 1000, 45500);
    Order(2, 2, 2, 4550, 220, 10010, "2026-03-01 21:15:30", "2026-03-01 21:16:01", 219, 9965);
    // Large values check that formatting is exact integer division by 100. CashIn 123443765 must
    // come out as 1234437.65, and LitrIn 99999 as 999.99, with no rounding.
    Order(3, 2, 1, 12345, 99999, 123443765, "2026-03-02 07:59:59", "2026-03-02 08:00:01", 5, 617);
    // Order 4 has no stop time and no outputs, so its last three fields export empty.
    Order(4, 3, 2, 4550, 1000, 45500, "2026-03-02 09:30:00", nullptr, std::nullopt,
          std::nullopt);
    Report(1, 1, 1, 0, 1000, 1000, 1000, 0);
    Report(2, 1, 2, 0, 0, 0, 0, 0);
    Report(3, 2, 1, 1000, 1005, 5, 5, 0);
    // A stop counter of 4294967295 must export as 42949672.95, with no 32-bit wrap. The TRKItog of
    // -1 and DifItog of -250 check the sign handling: they export as -0.01 and -2.50.
    Report(4, 2, 2, 0, 4294967295LL, -1, 219, -250);
  }
  TTempDir FDir, FTmp;
  TDM FDM;
};

// Every line ends in CR LF, including the header. Mark is the last column and is empty in every
// row these tests write.
const char* const kOrdersHeader =
    "Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut,Mark\r\n";
const char* const kReportsHeader =
    "Key,DutyID,DutyStart,DutyStop,TRKNo,TRKStartSum,TRKStopSum,TRKItog,OrderItog,DifItog,"
    "OrderCount,Money,CounterMark\r\n";

}  // namespace

// With no option, the export covers the last closed duty (2) and the current one (3). Duty 1's
// order 1 is therefore absent. Dates are exported with a T in place of the space.
TEST_F(Export, OrdersByDefaultCoverTheCurrentAndTheLastClosedDuty) {
  ThreeDuties();
  const TRun r = Run("orders");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, std::string(kOrdersHeader) +
                       "2,2,2,45.50,2.20,100.10,2026-03-01T21:15:30,2026-03-01T21:16:01,2.19,99.65,\r\n"
                       "3,2,1,123.45,999.99,1234437.65,2026-03-02T07:59:59,2026-03-02T08:00:01,"
                       "0.05,6.17,\r\n"
                       "4,3,2,45.50,10.00,455.00,2026-03-02T09:30:00,,,,\r\n");
}

// Only the last closed duty's reports are exported. OrderCount and Money come from that duty's
// orders on each pump. Pump 1 has order 3 with CashOut 617, giving 1 and 6.17. Pump 2 has order 2
// with CashOut 9965, giving 1 and 99.65.
TEST_F(Export, ReportsByDefaultAreTheLastClosedDutysCounterReport) {
  ThreeDuties();
  const TRun r = Run("reports");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, std::string(kReportsHeader) +
                       "3,2,2026-03-01T20:00:00,2026-03-02T08:00:05,1,10.00,10.05,0.05,0.05,0.00,1,6.17,\r\n"
                       "4,2,2026-03-01T20:00:00,2026-03-02T08:00:05,2,0.00,42949672.95,-0.01,"
                       "2.19,-2.50,1,99.65,\r\n");
}

// --duty selects just the named duty's rows. In duty 1, pump 2 has a report but no orders, so its
// OrderCount is 0 and its Money is 0.00.
TEST_F(Export, DutyOptionSelectsExactlyThatDuty) {
  ThreeDuties();
  const TRun orders = Run("orders --duty 1");
  ASSERT_EQ(orders.Code, 0) << orders.Err;
  EXPECT_EQ(orders.Out, std::string(kOrdersHeader) +
                            "1,1,1,45.50,10.00,455.00,2026-03-01T09:00:00,2026-03-01T09:02:00,"
                            "10.00,455.00,\r\n");
  // Duty 1 is closed, so its two reports exist. The later check on duty 3 shows that a duty with
  // no reports gives the header alone and still exits 0.
  const TRun reports = Run("reports --duty 1");
  ASSERT_EQ(reports.Code, 0) << reports.Err;
  EXPECT_EQ(reports.Out, std::string(kReportsHeader) +
                             "1,1,2026-03-01T08:00:00,2026-03-01T20:00:00,1,0.00,10.00,10.00,"
                             "10.00,0.00,1,455.00,\r\n"
                             "2,1,2026-03-01T08:00:00,2026-03-01T20:00:00,2,0.00,0.00,0.00,"
                             "0.00,0.00,0,0.00,\r\n");
  // The current duty has orders but no report yet.
  EXPECT_EQ(Run("reports --duty 3").Out, kReportsHeader);
}

// Missing data exits with code 1, and misuse of the arguments exits with code 2. In every case
// stdout stays empty, so a script never reads half a file.
TEST_F(Export, BadArgumentsAndMissingDataFailClearly) {
  struct TCase {
    const char* Args;
    int Code;
    const char* Message;
  };
  // No Work.db yet.
  for (const TCase& c : {TCase{"orders", 1, "no Work.db"}, TCase{"reports", 1, "no Work.db"}}) {
    // Before ThreeDuties nothing has opened the work database, so the folder has no Work.db.
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << c.Args;
  }
  // The rows are added only after the first loop, because they would create Work.db.
  ThreeDuties();
  // The station's word is "shift": so are the messages, for --shift and --duty alike.
  for (const TCase& c : {TCase{"orders --duty 9", 1, "no shift 9"},
                         TCase{"orders --shift 9", 1, "no shift 9"},
                         TCase{"reports --duty 0", 2, "invalid shift '0'"},
                         TCase{"orders --shift x", 2, "invalid shift 'x'"},
                         TCase{"orders --duty 99999999999", 2, "invalid shift"},
                         TCase{"orders --duty", 2, "--duty needs a shift number"},
                         TCase{"orders --shift", 2, "--shift needs a shift number"},
                         TCase{"reports --list --shift 1", 2, "--list lists every closed shift"},
                         TCase{"orders --lang", 2, "--lang needs a language"},
                         TCase{"orders --lang Xyz", 2, "no language file"},
                         TCase{"orders --list", 2, "unexpected argument '--list'"},
                         TCase{"reports --list --duty 1", 2, "--list lists every closed shift"},
                         TCase{"orders --dutty 1", 2, "unexpected argument '--dutty'"},
                         TCase{"reports 1 2 3", 2, "unexpected argument '1'"},
                         TCase{"reports 1 2 3 4 5 6", 2, "usage"}}) {
    // The pairing of cases checks several rules. Unknown duties give code 1, as do an unknown name
    // for duties and one in the table. A zero or non-numeric duty gives code 2, and so does one
    // too large for the parser. Options missing their value, --list with a duty option, and --list
    // on orders are all refused.
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << c.Args;
  }
}

// Work() creates the schema with no rows. Both exports must then print their header and exit 0.
TEST_F(Export, AnEmptyWorkDatabaseGivesTheHeaderOnly) {
  Work();
  for (const char* cmd : {"orders", "reports"}) {
    const TRun r = Run(cmd);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, cmd == std::string("orders") ? kOrdersHeader : kReportsHeader);
  }
}

// The duty is left open so that the default export includes the rows inserted below.
TEST_F(Export, FieldsWithSeparatorsQuotesOrLineEndsAreQuoted) {
  // Text the station never writes, but a hand-edited database might hold.
  Duty(1, "2026-03-01 08:00:00", nullptr);
  struct TCase {
    const char* Stored;
    const char* Field;
  };
  // Each stored text goes into both StartDate and LitrOut. The expected field shows the quoting
  // rule: a comma, quote, CR LF or bare LF forces quotes, and inner quotes are doubled.
  const TCase cases[] = {{"a,b", "\"a,b\""},
                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                         {"two\r\nlines", "\"two\r\nlines\""},
                         {"lf\nonly", "\"lf\nonly\""},
                         {"plain text", "plain text"},
                         {"-12", "-0.12"}};
  // The keys run from 1 in case order. The second loop rebuilds the same numbering, so each
  // expected row lines up with the export's key order.
  int key = 0;
  for (const TCase& c : cases) {
    ++key;
    // Price 100, LitrIn 1 and CashIn 1 fix the middle columns as 1.00, 0.01 and 0.01. StopDate and
    // CashOut stay empty.
    Exec("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(:k,1,1,100,1,1,:s,NULL,:lo,NULL)",
         {{"k", TValue::Int(key)}, {"s", TValue::Text(c.Stored)}, {"lo", TValue::Text(c.Stored)}});
  }
  const TRun r = Run("orders");
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::string expected = kOrdersHeader;
  key = 0;
  for (const TCase& c : cases) {
    ++key;
    // StartDate is passed on as text; LitrOut is converted only when it reads as a number
    // (the "integer" column stores "-12" as the integer -12).
    const std::string start = c.Stored == std::string("-12") ? "-12" : c.Field;
    // The StopDate and CashOut fields are empty, and so is the trailing Mark field.
    expected += std::to_string(key) + ",1,1,1.00,0.01,0.01," + start + ",," + c.Field + ",,\r\n";
  }
  EXPECT_EQ(r.Out, expected);
}

// ---- Spreadsheets, words and the list of closed duties -------------------------------------

namespace {
// std::filesystem::copy_file with default options fails if the target exists. Each test folder
// must therefore get the files once only.
void CopyLanguages(const std::string& ADir) {
  std::filesystem::create_directories(ADir + "/Lang");
  for (const char* f : {"Lang.Eng", "Lang.Rus"})
    std::filesystem::copy_file(std::string(ZARNIC_SOURCE_DIR) + "/Lang/" + f,
                               ADir + "/Lang/" + f);
}
}  // namespace

// --decimal-comma changes both the separator to ';' and the decimal point to ','. The plain run
// must still print the comma form unchanged.
TEST_F(Export, DecimalCommaForSpreadsheetsAndTheDefaultStaysAsItIs) {
  ThreeDuties();
  // A text with the spreadsheet's separator in it, as a hand-edited database might hold.
  Exec("UPDATE Orders SET StopDate='a;b' WHERE Key=4", {});
  const struct {
    const char* Args;
    const char* Out;
  } cases[] = {
      {"orders --duty 2 --decimal-comma",
       "Key;DutyID;TRKNo;Price;LitrIn;CashIn;StartDate;StopDate;LitrOut;CashOut;Mark\r\n"
       "2;2;2;45,50;2,20;100,10;2026-03-01T21:15:30;2026-03-01T21:16:01;2,19;99,65;\r\n"
       "3;2;1;123,45;999,99;1234437,65;2026-03-02T07:59:59;2026-03-02T08:00:01;0,05;6,17;\r\n"},
      {"orders --decimal-comma --duty 3",  // options in any order
       "Key;DutyID;TRKNo;Price;LitrIn;CashIn;StartDate;StopDate;LitrOut;CashOut;Mark\r\n"
       "4;3;2;45,50;10,00;455,00;2026-03-02T09:30:00;\"a;b\";;;\r\n"},
      {"reports --decimal-comma",
       "Key;DutyID;DutyStart;DutyStop;TRKNo;TRKStartSum;TRKStopSum;TRKItog;OrderItog;DifItog;"
       "OrderCount;Money;CounterMark\r\n"
       "3;2;2026-03-01T20:00:00;2026-03-02T08:00:05;1;10,00;10,05;0,05;0,05;0,00;1;6,17;\r\n"
       "4;2;2026-03-01T20:00:00;2026-03-02T08:00:05;2;0,00;42949672,95;-0,01;2,19;-2,50;1;99,65;\r\n"},
      // Without the option, exactly what scripts read.
      {"orders --duty 3",
       "Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut,Mark\r\n"
       "4,3,2,45.50,10.00,455.00,2026-03-02T09:30:00,a;b,,,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
  }
}

// A --lang header starts with three fixed bytes and uses the language file's titles. Titles that
// contain the active separator are quoted: "Preset, L" is quoted with commas, and the same title
// stays bare with semicolons.
TEST_F(Export, HeadersInWordsOfEitherLanguage) {
  ThreeDuties();
  CopyLanguages(FDir.Path());
  const struct {
    const char* Args;
    const char* Header;
  } cases[] = {
      {"orders --duty 1 --lang Eng",
       "\xEF\xBB\xBF#,Shift #,Pump #,Price,\"Preset, L\",Preset sum,Started,Finished,\"Dispensed, L\","
       "Dispensed sum,Mark\r\n"},
      {"orders --duty 1 --lang Rus",
       "\xEF\xBB\xBF№,Смена №,ТРК №,Цена,Задано л,Сумма заказа,Начало,Окончание,Отпущено л,Сумма отпуска,"
       "Отметка\r\n"},
      {"orders --shift 1 --lang Eng --decimal-comma",
       "\xEF\xBB\xBF#;Shift #;Pump #;Price;Preset, L;Preset sum;Started;Finished;Dispensed, L;Dispensed sum;"
       "Mark\r\n"},
      {"reports --duty 1 --lang Eng",
       "\xEF\xBB\xBF#,Shift #,Started,Finished,Pump #,Start counter,Stop counter,Counter diff.,Orders total,"
       "Difference,Orders,Money,Mark\r\n"},
      {"reports --duty 1 --lang Rus",
       "\xEF\xBB\xBF№,Смена №,Начало,Окончание,ТРК №,Счётчик нач.,Счётчик кон.,Разница,По заказам,"
       "Расхождение,Заказов,Сумма,Отметка\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    // Only the first line, up to and including its CR LF, is compared here. The data rows are
    // checked after the loop.
    ASSERT_EQ(r.Out.substr(0, r.Out.find("\r\n") + 2), c.Header);
  }
  // The rows are the same whatever the header's language.
  const std::string plain = Run("orders --duty 1").Out;
  const std::string words = Run("orders --duty 1 --lang Rus").Out;
  // Everything from the first CR LF on must be identical, so the language changes only the header.
  EXPECT_EQ(plain.substr(plain.find("\r\n")), words.substr(words.find("\r\n")));
  // A language file that lacks a title keeps the column's name there.
  std::ofstream(FDir.Path() + "/Lang/Lang.Few") << "0=Few\n21=No.\n23=Pump\n";
  const TRun few = Run("orders --duty 1 --lang Few");
  EXPECT_EQ(few.Out.substr(0, few.Out.find("\r\n")),
            "\xEF\xBB\xBFNo.,DutyID,Pump,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut,Mark");
}

// --list prints one line per closed duty, so current duty 3 is absent. Pumps counts that duty's
// report rows, which is 2 for both duties. The plain list has no leading bytes; with --lang the
// header gains them and the translated titles.
TEST_F(Export, ReportsListTheClosedDuties) {
  ThreeDuties();
  CopyLanguages(FDir.Path());
  const struct {
    const char* Args;
    const char* Out;
  } cases[] = {
      {"reports --list",
       "DutyID,DutyStart,DutyStop,Pumps\r\n"
       "1,2026-03-01T08:00:00,2026-03-01T20:00:00,2\r\n"
       "2,2026-03-01T20:00:00,2026-03-02T08:00:05,2\r\n"},
      {"reports --list --lang Rus --decimal-comma",
       "\xEF\xBB\xBFСмена №;Начало;Окончание;ТРК в отчёте\r\n"
       "1;2026-03-01T08:00:00;2026-03-01T20:00:00;2\r\n"
       "2;2026-03-01T20:00:00;2026-03-02T08:00:05;2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun r = Run(c.Args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, c.Out);
  }
}

namespace {

// Opens the file with sqlite directly, bypassing TDM, so no station schema or setup is applied. If
// the open fails, the ASSERT returns from this function early.
void RawSql(const std::string& APath, const char* ASQL) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(APath.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec sets err only on failure, and sqlite3_free(nullptr) is a no-op, so the free below
  // is correct on both paths.
  EXPECT_EQ(sqlite3_exec(db, ASQL, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace

// Exports read Work.db and never write it: a file that is not the station's database is
// refused with its reason and left as it was, and the station's own file stays byte for
// byte (no journal mode set, no index made), even one that only this user cannot write.
TEST_F(Export, ExportsOnlyReadWorkDb) {
  // Each case builds Work.db its own way. Refusal is the text the error must contain, or nullptr
  // where all three commands must succeed.
  const struct {
    const char* Name;
    std::function<void(const std::string& AWork)> Make;
    const char* Refusal;  // nullptr: the exports work
  } cases[] = {
      {"empty file", [](const std::string& w) { WriteFile(w, ""); }, "is empty"},
      {"foreign database", [](const std::string& w) { RawSql(w, "create table Photos(b blob)"); },
       "table Orders is missing"},
      {"the station's, in rollback mode and without its index",
       [](const std::string& w) {
         {
           TDM dm;
           // dm lives only inside the braces, so its connection is closed before RawSql reopens
           // the file.
           dm.OpenWorkDatabase(std::filesystem::path(w).parent_path().string(), true);
         }
         // The station's file is left in rollback journal mode and without its index. The exports
         // must neither switch the mode back nor recreate the index, or the byte comparison below
         // fails.
         RawSql(w, "PRAGMA journal_mode=DELETE; DROP INDEX IX_Orders_DutyID_TRKNo");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh folders for each case keep one case's Work.db from affecting the next.
    TTempDir dir, tmp;
    const std::string work = dir.File("Work.db");
    c.Make(work);
    const std::string before = ReadFile(work);
    for (const char* cmd : {"orders", "reports", "tests"}) {
      const TRun r = RunAdmin(tmp, dir.Path(), cmd);
      if (c.Refusal) {
        EXPECT_NE(r.Code, 0) << cmd;
        // A refusal must name the file's full path as well as the reason.
        EXPECT_NE(r.Err.find(work), std::string::npos) << cmd << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Refusal), std::string::npos) << cmd << ": " << r.Err;
      } else {
        EXPECT_EQ(r.Code, 0) << cmd << ": " << r.Err;
      }
      // After each command the file must be byte for byte unchanged. No -wal or -journal file may
      // have appeared beside it either.
      EXPECT_TRUE(ReadFile(work) == before) << cmd << " changed Work.db";
      EXPECT_FALSE(std::filesystem::exists(work + "-wal")) << cmd;
      EXPECT_FALSE(std::filesystem::exists(work + "-journal")) << cmd;
    }
  }
}

TEST_F(Export, AReadOnlyCopyIsExported) {
  ThreeDuties();
  // The fixture's connection is closed before copying, so this process holds no connection to the
  // file.
  FDM.ZConWork.Close();
  // A copy that the user "nobody" may read but not write, in a folder it cannot write
  // (the tests run as root, for whom no mode refuses anything).
  TTempDir copy;
  // These modes let other users read the folder and the file but not write to either. Each chmod
  // is asserted because the test means nothing if a mode is not applied.
  ASSERT_EQ(::chmod(copy.Path().c_str(), 0755), 0);
  std::filesystem::copy_file(FDir.File("Work.db"), copy.File("Work.db"));
  ASSERT_EQ(::chmod(copy.File("Work.db").c_str(), 0644), 0);
  const std::string before = ReadFile(copy.File("Work.db"));
  // The export runs under an unprivileged user and group with no supplementary groups. The timeout
  // stops a hang from stalling the suite.
  const std::string cmd = std::string("timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups '") +
                          ZARNIC_ADMIN + "' --dir '" + copy.Path() + "' orders >'" +
                          FTmp.File("out") + "' 2>'" + FTmp.File("err") + "'";
  ASSERT_EQ(::chmod(FTmp.Path().c_str(), 0777), 0);
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, so the exit code is checked through WIFEXITED and
  // WEXITSTATUS.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(FTmp.File("err"));
  const std::string out = ReadFile(FTmp.File("out"));
  // rfind with position 0 succeeds only when the output starts with the header.
  EXPECT_EQ(out.rfind(kOrdersHeader, 0), 0u) << out;
  EXPECT_NE(out.find("\r\n4,3,2,45.50,"), std::string::npos) << out;  // the current duty's order
  EXPECT_TRUE(ReadFile(copy.File("Work.db")) == before);
}

// An export of 100,000 orders while the station writes orders: no station write has to
// wait for it (the station's connection gives up after 100 ms, so a wait shows as a failed
// write).
TEST_F(Export, ALargeExportNeverDelaysTheStationsWrites) {
  Duty(1, "2026-03-01 08:00:00", "2026-03-01 20:00:00");
  Duty(2, "2026-03-01 20:00:00", nullptr);
  // The recursive CTE inserts keys 1 to 100000, all in duty 1, across pumps 1 to 8. Together with
  // the header this gives the 100001 lines expected at the end.
  Exec("with recursive n(i) as (select 1 union all select i+1 from n where i<100000)"
       " insert into Orders select i, 1, 1 + i % 8, 4550, 1000, 45500, '2026-03-01 09:00:00',"
       " '2026-03-01 09:01:00', 1000, 45500 from n",
       {});
  // The fixture's connection is closed so that only the station object and the exporting process
  // use Work.db.
  FDM.ZConWork.Close();

  TDM station;
  station.OpenDatabases(FDir.Path());
  // With a 100 ms busy timeout, any write that waits longer for the export throws inside the
  // writer thread and ends the loop.
  station.ZConWork.SetBusyTimeout(100);
  station.ZQOrders.Open(2);
  std::atomic<bool> stop{false};
  int writes = 0;
  std::string failure;
  // Each order costs three writes: the insert, a partial output update and a final update with a
  // stop time. Writes never go to duty 1, so the export's row count is fixed.
  std::thread writer([&] {
    try {
      for (int i = 0; !stop; ++i) {
        TOrderRow row;
        row.Key = station.NextOrderKey();
        row.DutyID = 2;
        row.TRKNo = 1 + i % 8;
        row.Price = 4550;
        row.LitrIn = 1000;
        row.CashIn = 45500;
        station.ZQOrders.Append(row);
        station.ZQOrders.UpdateOut(row.Key, 500, 22750);
        station.ZQOrders.UpdateOut(row.Key, 1000, 45500, NowStamp());
        writes += 3;
      }
    } catch (const std::exception& e) {
      // The exception is caught inside the thread, because one escaping a std::thread ends the
      // process. Its text is kept for the check after join.
      failure = e.what();
    }
  });
  const TRun r = Run("orders --duty 1");
  // The writer keeps going for the whole export and stops only after Run returns. writes and
  // failure are read only after join, so the thread has finished with them.
  stop = true;
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(writes, 0);
  ASSERT_EQ(r.Code, 0) << r.Err;
  // 100001 newlines is the header plus every duty 1 order. A shorter count means the export lost
  // rows or stopped early.
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 100001);
}
