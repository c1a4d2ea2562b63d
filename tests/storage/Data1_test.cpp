// SPDX-License-Identifier: MIT
// The data module: creating and opening the two files, statements, parameters, keys.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <regex>

#include "Data1.h"
#include "Password.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Column or NULL marker of a single-value query.
std::string Scalar(TConnection& ACon, const std::string& ASQL) {
  // Only the first row's first column is read. The markers "<no row>" and "<null>" keep an empty
  // result and a NULL apart from an empty string, so a test can tell them from any real value.
  TQuery q(ACon, ASQL);
  q.Open();
  if (q.Eof()) return "<no row>";
  const TValue v = q.FieldByName(q.Columns().at(0));
  return v.IsNull() ? "<null>" : v.AsString();
}

// Maps each table name to the creation text SQLite stored for it. Comparing whole maps catches a
// missing or extra table and any changed character in a script.
std::map<std::string, std::string> TableSql(TConnection& ACon) {
  std::map<std::string, std::string> r;
  TQuery q(ACon, "select name, sql from sqlite_master where type='table'");
  for (q.Open(); !q.Eof(); q.Next()) r[q.FieldByName("name").AsString()] = q.FieldByName("sql").AsString();
  return r;
}

// The keys become map keys, so comparing two results checks which rows exist and what they hold,
// whatever order the query returns them in.
std::map<std::string, std::string> Pars(TConnection& ACon) {
  std::map<std::string, std::string> r;
  TQuery q(ACon, "select ParKey, ParValue from Pars");
  for (q.Open(); !q.Eof(); q.Next())
    r[q.FieldByName("ParKey").AsString()] = q.FieldByName("ParValue").AsString();
  return r;
}

// Each test gets a fresh temporary folder from TTempDir. OpenDatabases therefore starts with
// neither file present unless the test writes one first.
class DataModule : public ::testing::Test {
 protected:
  TTempDir FDir;
  std::string Cfg() const { return FDir.File("Config.db"); }
  std::string Wrk() const { return FDir.File("Work.db"); }
};

}  // namespace

TEST_F(DataModule, FreshStartCreatesSchemaSeedRowsAndHashedInitialPassword) {
  // Install.ini is written before the first OpenDatabases so that the creation of Config.db finds
  // the initial password.
  WriteFile(FDir.File("Install.ini"), "[Station]\nInitialPassword=Pump-7\n");
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  ASSERT_TRUE(fs::exists(Cfg()));
  ASSERT_TRUE(fs::exists(Wrk()));

  // The creation scripts as SQLite keeps them: from "Create" up to the closing bracket, with
  // its own spelling of the leading "CREATE TABLE" and every other character as written.
  const std::map<std::string, std::string> config = {
      {"TRKs",
       "CREATE TABLE TRKs(\nKey integer not null primary key,\nTRKNo integre not null unique,\n"
       "Adress integer not null)"},
      {"Pars", "CREATE TABLE Pars(\nParKey string not null unique,\nParValue string not null)"}};
  const std::map<std::string, std::string> work = {
      {"Orders",
       "CREATE TABLE Orders(\nKey integer not null primary key,\nDutyID integer not null,\n"
       "TRKNo integre not null,\nPrice integer not null,\nLitrIn integer not null,\n"
       "CashIn integer not null,\nStartDate TimeStamp not null,\nStopDate TimeStamp,\n"
       "LitrOut integer,\nCashOut integer)"},
      {"Dutys",
       "CREATE TABLE Dutys(\nKey integer not null primary key,\nDutyID integer not null,\n"
       "StartDate TimeStamp not null,\nStopDate TimeStamp)"},
      {"Reports",
       "CREATE TABLE Reports(\nKey integer not null primary key,\nDutyID integer not null,\n"
       "TRKNo integer not null,\nTRKStartSum integer not null, \nTRKStopSum integer not null,\n"
       "TRKItog integer not null,\nOrderItog integer not null,\nDifItog integer not null)"}};
  // The comparison is exact, so the spellings "integre" and "Adress" and the blank before a line
  // break in Reports are all part of the checked schema.
  EXPECT_EQ(TableSql(dm.zConConfig), config);
  EXPECT_EQ(TableSql(dm.ZConWork), work);
  // The index is found by the text of its column list in the stored SQL, and exactly one such
  // index on Orders must exist.
  EXPECT_EQ(Scalar(dm.ZConWork,
                   "select count(*) from sqlite_master where type='index' and tbl_name='Orders' "
                   "and sql like '%(DutyID, TRKNo)%'"),
            "1");

  const auto pars = Pars(dm.zConConfig);
  // Three seed rows: TRKCOM, LangFile and PASS. The next test shows that PASS is only there
  // because Install.ini gave a password.
  ASSERT_EQ(pars.size(), 3u);
  EXPECT_EQ(pars.at("TRKCOM"), "NONE");
  EXPECT_EQ(pars.at("LangFile"), ".\\Lang\\Lang.Eng");
  // The stored value must be a hash, and it must check against the exact password only: "pump-7"
  // differs by case alone and still fails.
  EXPECT_TRUE(IsPasswordHash(pars.at("PASS")));
  EXPECT_TRUE(CheckPassword("Pump-7", pars.at("PASS")));
  EXPECT_FALSE(CheckPassword("pump-7", pars.at("PASS")));
  // Pars is left out of this loop because it holds the seed rows; every other table starts empty.
  for (const char* t : {"TRKs"})
    EXPECT_EQ(Scalar(dm.zConConfig, std::string("select count(*) from ") + t), "0");
  for (const char* t : {"Orders", "Dutys", "Reports"})
    EXPECT_EQ(Scalar(dm.ZConWork, std::string("select count(*) from ") + t), "0");
}

TEST_F(DataModule, WithoutInstallIniNoPasswordRowIsWritten) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(Pars(dm.zConConfig).count("PASS"), 0u);
  EXPECT_EQ(dm.ReadPar("PASS"), std::nullopt);
}

TEST_F(DataModule, DeclaredTypesGiveTheirAffinities) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  // Both values are given as text, so what is read back shows the conversion the declared column
  // type applies.
  dm.zConConfig.ExecScript("insert into TRKs values (1, '0042', '7')");
  dm.zConConfig.ExecScript("insert into Pars values ('X', '0042')");
  // "integre" is an integer column; "string" is numeric, so '0042' reads as 42.
  EXPECT_EQ(Scalar(dm.zConConfig, "select typeof(TRKNo) from TRKs"), "integer");
  EXPECT_EQ(Scalar(dm.zConConfig, "select ParValue from Pars where ParKey='X'"), "42");
}

TEST_F(DataModule, ExistingConfigIsKeptWhenOnlyWorkIsMissing) {
  {
    TDM dm;
    // The block closes the first TDM before Work.db is removed and Config.db is read byte for
    // byte.
    dm.OpenDatabases(FDir.Path());
    dm.WritePar("TRKCOM", "/dev/ttyS3");
    dm.AppendTRK(4, 17);
  }
  fs::remove(Wrk());
  // Config.db already exists here, so the password is not expected to reach it.
  WriteFile(FDir.File("Install.ini"), "InitialPassword=late\n");  // must not be applied now
  // A byte comparison of the whole file, so any write to Config.db during the reopen fails the
  // test, not just a changed row.
  const std::string before = ReadFile(Cfg());
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(ReadFile(Cfg()), before);
  EXPECT_EQ(dm.ReadPar("TRKCOM"), "/dev/ttyS3");
  // No PASS row appears, because the password is only applied when Config.db is created.
  EXPECT_EQ(dm.ReadPar("PASS"), std::nullopt);
  ASSERT_EQ(dm.ReadTRKs().size(), 1u);
  // Work.db is made again with all three of its tables.
  EXPECT_EQ(TableSql(dm.ZConWork).size(), 3u);
}

TEST_F(DataModule, ExistingWorkGetsItsIndexWithoutOtherChanges) {
  {
    TDM dm;
    dm.OpenDatabases(FDir.Path());
    // Both indexes are dropped from an existing Work.db; the reopen must add them back without
    // recreating the file.
    dm.ZConWork.ExecScript("DROP INDEX IX_Orders_DutyID_TRKNo");
    dm.ZConWork.ExecScript("DROP INDEX IX_Orders_DutyMoney");
    // This duty row surviving the reopen shows that Work.db was kept and not replaced.
    dm.ZConWork.ExecScript("insert into Dutys values (1, 1, '2024-03-01 09:05:03', null)");
  }
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(Scalar(dm.ZConWork, "select count(*) from sqlite_master where type='index' and "
                                "name in ('IX_Orders_DutyID_TRKNo', 'IX_Orders_DutyMoney')"),
            "2");
  // A duty's money per pump and price comes from the index alone.
  TQuery plan(dm.ZConWork,
              "explain query plan select TRKNo, Price, Count(*), Sum(Coalesce(LitrOut, 0)),"
              " Sum(Coalesce(CashOut, 0)), Min(Key) from Orders where DutyID=1"
              " group by TRKNo, Price");
  plan.Open();
  std::string details;
  // EXPLAIN QUERY PLAN returns one row per step; their detail texts are joined so the message
  // shows the whole plan when the check fails.
  for (plan.First(); !plan.Eof(); plan.Next()) details += plan.FieldByName("detail").AsString() + "; ";
  // A covering index means the grouped sums are read from IX_Orders_DutyMoney without touching the
  // table's rows.
  EXPECT_NE(details.find("COVERING INDEX IX_Orders_DutyMoney"), std::string::npos) << details;
  EXPECT_EQ(Scalar(dm.ZConWork, "select StartDate from Dutys"), "2024-03-01 09:05:03");
}

TEST_F(DataModule, EveryCommitIsSyncedAndWorkUsesTheWriteAheadLog) {
  // The first pass creates both files and the second reopens them, so the settings must hold in
  // both paths.
  for (bool fresh : {true, false}) {
    TDM dm;
    dm.OpenDatabases(FDir.Path());
    EXPECT_EQ(Scalar(dm.zConConfig, "PRAGMA synchronous"), "2") << fresh;  // FULL
    EXPECT_EQ(Scalar(dm.ZConWork, "PRAGMA synchronous"), "2") << fresh;
    // Config.db keeps a rollback journal that is deleted after each commit, while Work.db writes
    // through a write-ahead log.
    EXPECT_EQ(Scalar(dm.zConConfig, "PRAGMA journal_mode"), "delete") << fresh;
    EXPECT_EQ(Scalar(dm.ZConWork, "PRAGMA journal_mode"), "wal") << fresh;
  }
}

// Files of zero bytes are taken as new: they get the full schema and the seed rows, as a missing
// file would.
TEST_F(DataModule, ZeroLengthFilesAreNewDatabases) {
  WriteFile(Cfg(), "");
  WriteFile(Wrk(), "");
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(TableSql(dm.zConConfig).size(), 2u);
  EXPECT_EQ(TableSql(dm.ZConWork).size(), 3u);
  EXPECT_EQ(dm.ReadPar("TRKCOM"), "NONE");
}

// Name becomes the test's suffix through the naming lambda of the instantiation.
struct TForeignCase {
  const char* Name;
  const char* File;                                 // "Config.db" or "Work.db"
  std::function<void(const std::string&)> Make;     // writes the foreign file
};

class ForeignFile : public DataModule, public ::testing::WithParamInterface<TForeignCase> {};

// Writes a real SQLite database from AScript. A case built with it can only be refused by checking
// the tables, not by the file header.
void MakeDb(const std::string& APath, const std::string& AScript) {
  TConnection c;
  c.Open(APath);
  c.ExecScript(AScript);
}

TEST_P(ForeignFile, IsRefusedAndLeftUntouched) {
  const auto& c = GetParam();
  // The other file is a good one, so that the failure can only come from the foreign one.
  {
    // Both files are first created properly, so the one replaced below is the only cause of the
    // expected failure.
    TDM good;
    good.OpenDatabases(FDir.Path());
  }
  const std::string path = FDir.File(c.File);
  fs::remove(path);
  c.Make(path);
  // The foreign file's bytes are kept so that the refusal can be shown to leave it exactly as it
  // was, with no rollback journal left beside it.
  const std::string before = ReadFile(path);
  TDM dm;
  EXPECT_THROW(dm.OpenDatabases(FDir.Path()), EDatabaseError);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(fs::exists(path + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFile,
    ::testing::Values(
        TForeignCase{"TextConfig", "Config.db",
                     [](const std::string& p) { WriteFile(p, "TRKCOM=COM1\nthis is not a database\n"); }},
        TForeignCase{"BinaryWork", "Work.db",
                     [](const std::string& p) { WriteFile(p, std::string(4096, '\x5a')); }},
        TForeignCase{"OtherDatabase", "Work.db",
                     [](const std::string& p) { MakeDb(p, "create table Photos(id integer)"); }},
        TForeignCase{"WorkWithoutReports", "Work.db",
                     [](const std::string& p) {
                       // Orders and Dutys match the station's own tables but Reports is absent, so
                       // a partial match is still refused.
                       MakeDb(p,
                              "CREATE TABLE Orders(Key integer not null primary key, DutyID integer not null, "
                              "TRKNo integre not null, Price integer not null, LitrIn integer not null, "
                              "CashIn integer not null, StartDate TimeStamp not null, StopDate TimeStamp, "
                              "LitrOut integer, CashOut integer);"
                              "CREATE TABLE Dutys(Key integer not null primary key, DutyID integer not null, "
                              "StartDate TimeStamp not null, StopDate TimeStamp)");
                     }},
        TForeignCase{"ConfigWithOtherColumns", "Config.db",
                     [](const std::string& p) {
                       // Both table names are right but the columns differ, so the check goes
                       // further than the names.
                       MakeDb(p, "create table TRKs(Key integer, Number integer);"
                                 "create table Pars(ParKey string, ParValue string)");
                     }}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST_F(DataModule, OpeningWithoutCreateRefusesAMissingFile) {
  TDM dm;
  // With its second argument false, OpenConfigDatabase fails on a missing file instead of creating
  // it.
  EXPECT_THROW(dm.OpenConfigDatabase(FDir.Path(), false), EDatabaseError);
  EXPECT_FALSE(fs::exists(Cfg()));
}

TEST_F(DataModule, KeysAreMaximumPlusOneAndTheHighestDeletedKeyComesBack) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  // On empty tables each key function gives 1.
  EXPECT_EQ(dm.NewTRKKey(), 1);
  EXPECT_EQ(dm.NextOrderKey(), 1);
  EXPECT_EQ(dm.NextDutyKey(), 1);
  EXPECT_EQ(dm.NextReportKey(), 1);

  for (int i = 1; i <= 5; ++i) {
    // AppendTRK returns the key it used, which here equals i because the keys run from 1 without
    // gaps.
    EXPECT_EQ(dm.AppendTRK(i, 10 + i), i);
    dm.ZQOrders.Append({dm.NextOrderKey(), 1, i, 100, 200, 200, NowStamp(), {}, {}, {}});
    dm.ZQDutyOpen.SetParam("key", TValue::Int(dm.NextDutyKey()));
    dm.ZQDutyOpen.SetParam("DutyID", TValue::Int(i));
    dm.ZQDutyOpen.SetParam("StartDate", TValue::Text(NowStamp()));
    dm.ZQDutyOpen.ExecSQL();
    dm.ZQAddReport.SetParam("key", TValue::Int(dm.NextReportKey()));
    for (const char* p : {"DutyID", "TRKNo", "TRKStartSum", "TRKStopSum", "TRKItog", "OrderItog", "DifItog"})
      dm.ZQAddReport.SetParam(p, TValue::Int(i));
    dm.ZQAddReport.ExecSQL();
  }
  // After five rows with keys 1 to 5, each function gives the maximum plus one: 6.
  EXPECT_EQ(dm.NewTRKKey(), 6);
  EXPECT_EQ(dm.NextOrderKey(), 6);
  EXPECT_EQ(dm.NextDutyKey(), 6);
  EXPECT_EQ(dm.NextReportKey(), 6);

  EXPECT_EQ(dm.AppendTRK(6, 16), 6);
  // Given the same number and address that AppendTRK took, DeleteTRK returns 1 here. With key 6
  // gone the maximum is 5 again, so 6 comes back.
  EXPECT_EQ(dm.DeleteTRK(6, 16), 1);
  EXPECT_EQ(dm.NewTRKKey(), 6);
  EXPECT_EQ(dm.DeleteTRK(3, 13), 1);  // a gap below the maximum is not reused
  EXPECT_EQ(dm.NewTRKKey(), 6);
}

TEST_F(DataModule, MissingParReadsAsNullAndIsNeverAdded) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(dm.ReadPar("NoSuchKey"), std::nullopt);
  const auto before = Pars(dm.zConConfig);
  // WritePar only changes a row that already exists; an unknown key adds nothing, and reading it
  // still gives nullopt.
  dm.WritePar("NoSuchKey", "x");
  EXPECT_EQ(Pars(dm.zConConfig), before);
  EXPECT_EQ(dm.ReadPar("NoSuchKey"), std::nullopt);
}

TEST_F(DataModule, WriteParWritesOnlyAChangedValueAndKeepsTextAsGiven) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  sqlite3* db = dm.zConConfig.Handle();
  // sqlite3_total_changes counts the rows changed on this connection, so the difference shows how
  // many rows a call wrote.
  const int changes = sqlite3_total_changes(db);
  // TRKCOM already holds "NONE", so writing the same value changes no row.
  dm.WritePar("TRKCOM", "NONE");
  EXPECT_EQ(sqlite3_total_changes(db), changes);
  // Quotes, a semicolon and a comment marker: the text must be stored as a value and never run as
  // SQL.
  const std::string odd = "O'Brien\"; DROP TABLE TRKs; --";
  dm.WritePar("LangFile", odd);
  EXPECT_EQ(sqlite3_total_changes(db), changes + 1);
  EXPECT_EQ(dm.ReadPar("LangFile"), odd);
  // TRKs still existing confirms the text was bound as a value.
  EXPECT_EQ(TableSql(dm.zConConfig).count("TRKs"), 1u);
}

// The polling mode is the one row added to an existing file: a file without it reads as
// standard and is left alone until another mode is chosen; choosing it again writes nothing.
TEST_F(DataModule, PollModeRowIsAddedOnlyWhenAnotherModeIsChosen) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  const auto seed = Pars(dm.zConConfig);
  // PollMode is not among the seed rows, so a freshly created file has no such row.
  ASSERT_EQ(seed.count("PollMode"), 0u) << "not a seed row";
  EXPECT_EQ(dm.ReadPollMode(), TPollMode::Standard);
  sqlite3* db = dm.zConConfig.Handle();
  const int changes = sqlite3_total_changes(db);
  // Choosing standard while no row exists writes nothing, and the Pars rows stay exactly the seed.
  dm.WritePollMode(TPollMode::Standard);
  EXPECT_EQ(sqlite3_total_changes(db), changes);
  EXPECT_EQ(Pars(dm.zConConfig), seed);

  // Choosing fast adds the row with the text "fast".
  dm.WritePollMode(TPollMode::Fast);
  EXPECT_EQ(dm.ReadPollMode(), TPollMode::Fast);
  auto expected = seed;
  expected["PollMode"] = "fast";
  EXPECT_EQ(Pars(dm.zConConfig), expected) << "one row added, nothing else changed";
  const int afterFast = sqlite3_total_changes(db);
  dm.WritePollMode(TPollMode::Fast);
  EXPECT_EQ(sqlite3_total_changes(db), afterFast);

  // Going back to standard rewrites the same row as "standard"; a second PollMode row would fail
  // the map comparison.
  dm.WritePollMode(TPollMode::Standard);
  EXPECT_EQ(dm.ReadPollMode(), TPollMode::Standard);
  expected["PollMode"] = "standard";
  EXPECT_EQ(Pars(dm.zConConfig), expected) << "updated in place, not a second row";

  // A value nobody wrote reads as standard.
  dm.WritePar("PollMode", "FAST");
  // Only the lower-case text that WritePollMode writes counts; "FAST" in capitals falls back to
  // standard.
  EXPECT_EQ(dm.ReadPollMode(), TPollMode::Standard);
}

TEST_F(DataModule, ParametersMatchWithoutRegardToCaseAndUnknownNamesRaise) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  // The key of the row for dispenser 5 at address 2, which the update below moves to number 7 and
  // address 9.
  const int32_t key = dm.AppendTRK(5, 2);
  // ZQTRKsUpdate spells ":TRKNo", ":ADRESS", ":key".
  dm.ZQTRKsUpdate.SetParam("trkno", TValue::Int(7));
  dm.ZQTRKsUpdate.SetParam("Adress", TValue::Int(9));
  dm.ZQTRKsUpdate.SetParam("KEY", TValue::Int(key));
  dm.ZQTRKsUpdate.ExecSQL();
  // One row is matched by :key, so RowsAffected is 1.
  EXPECT_EQ(dm.ZQTRKsUpdate.RowsAffected(), 1);
  EXPECT_EQ(dm.GetTRKKey(7, 9), key);
  // After the update the old pair finds no row, which GetTRKKey reports as -1.
  EXPECT_EQ(dm.GetTRKKey(5, 2), -1);
  // A name that appears in no parameter of the statement raises instead of being ignored.
  EXPECT_THROW(dm.ZQTRKsUpdate.SetParam("Number", TValue::Int(1)), EDatabaseError);
  // An update of a key that has no row writes nothing.
  EXPECT_FALSE(dm.UpdateTRK(key + 1, 8, 8));
  EXPECT_EQ(dm.ReadTRKs().size(), 1u);
  // A failing statement raises with the database's reason and leaves no partial row.
  try {
    // Number 7 is already taken by the updated row, so the unique constraint on TRKNo makes the
    // insert fail.
    dm.AppendTRK(7, 1);
    ADD_FAILURE() << "duplicate number accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
  }
  EXPECT_EQ(dm.ReadTRKs().size(), 1u);
  // The failed insert took no key: the next key is still the only row's key plus one.
  EXPECT_EQ(dm.NewTRKKey(), key + 1);
}

TEST_F(DataModule, NullStaysApartFromZeroAndEmptyText) {
  TConnection c;
  c.Open(":memory:");
  // :v appears twice and :V once, and the single SetParam("V") below binds all three.
  TQuery q(c, "select :v as v, :v is null as wasnull, typeof(:V) as t");
  struct TCase {
    TValue In;
    bool Null;
    const char* Type;
  };
  // NULL, integer 0, empty text and a real each come back with their own type; 0 and "" never read
  // as null.
  for (const TCase& tc : {TCase{TValue(), true, "null"}, TCase{TValue::Int(0), false, "integer"},
                          TCase{TValue::Text(""), false, "text"},
                          TCase{TValue::Real(2.5), false, "real"}}) {
    // The same query is bound again and reopened on every pass.
    q.SetParam("V", tc.In);
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("v").IsNull(), tc.Null);
    EXPECT_EQ(q.FieldByName("WASNULL").AsInteger(), tc.Null ? 1 : 0);
    EXPECT_EQ(q.FieldByName("t").AsString(), tc.Type);
  }
  EXPECT_THROW(q.FieldByName("nope"), EDatabaseError);
  // A NULL value converts to 0 and to empty text when asked for either.
  EXPECT_EQ(TValue().AsInteger(), 0);
  EXPECT_EQ(TValue().AsString(), "");
  // A leading blank is accepted (" 41" gives 41), but trailing characters such as "4x" raise.
  EXPECT_EQ(TValue::Text(" 41").AsInteger(), 41);
  EXPECT_THROW(TValue::Text("4x").AsInteger(), EDatabaseError);
}

TEST_F(DataModule, SumsAndUnfinishedOrdersPerDispenser) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  auto itog = [&](int trk, int duty) {
    // Close comes before the new parameters, so each call runs the query again rather than reading
    // the old result.
    dm.ZQItog.Close();
    dm.ZQItog.SetParam("TRKNo", TValue::Int(trk));
    dm.ZQItog.SetParam("DutyID", TValue::Int(duty));
    dm.ZQItog.Open();
    return dm.ZQItog.FieldByName("Itog");
  };
  // With no orders the sum is NULL, not 0.
  EXPECT_TRUE(itog(1, 1).IsNull());
  // Orders 1 and 2 are dispenser 1 in duty 1, order 3 is dispenser 2 and order 4 is duty 2. Only
  // the first two count for itog(1, 1).
  dm.ZQOrders.Append({1, 1, 1, 100, 500, 500, "2024-03-01 09:05:03", {}, {}, {}});
  dm.ZQOrders.Append({2, 1, 1, 100, 500, 500, "2024-03-01 09:06:03", {}, {}, {}});
  dm.ZQOrders.Append({3, 1, 2, 100, 500, 500, "2024-03-01 09:07:03", {}, {}, {}});
  dm.ZQOrders.Append({4, 2, 1, 100, 500, 500, "2024-03-01 09:08:03", {}, {}, {}});
  EXPECT_TRUE(dm.ZQOrders.UpdateOut(1, 250, 250, std::string("2024-03-01 09:09:00")));
  // Without a stop date, order 2 keeps StopDate NULL, while order 1 got one above.
  EXPECT_TRUE(dm.ZQOrders.UpdateOut(2, 120, 120));
  EXPECT_TRUE(dm.ZQOrders.UpdateOut(3, 999, 999));
  EXPECT_TRUE(dm.ZQOrders.UpdateOut(4, 999, 999));
  // 250 from order 1 plus 120 from order 2 gives 370; orders 3 and 4, with 999 each, are left out
  // by dispenser and duty.
  EXPECT_EQ(itog(1, 1).AsInteger(), 370);

  dm.ZQUnfinOrders.Close();
  dm.ZQUnfinOrders.SetParam("dutyid", TValue::Int(1));
  dm.ZQUnfinOrders.SetParam("trkno", TValue::Int(1));
  dm.ZQUnfinOrders.Open();
  // Only order 2 of dispenser 1 in duty 1 has no stop date, so it is the one unfinished order.
  ASSERT_EQ(dm.ZQUnfinOrders.RecordCount(), 1);
  EXPECT_EQ(dm.ZQUnfinOrders.FieldByName("Key").AsInteger(), 2);
  EXPECT_EQ(dm.ZQUnfinOrders.FieldByName("LitrOut").AsInteger(), 120);
}

TEST_F(DataModule, ReportsKeepUnsignedCounterSums) {
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  dm.ZQAddReport.SetParam("key", TValue::Int(dm.NextReportKey()));
  dm.ZQAddReport.SetParam("DutyID", TValue::Int(3));
  dm.ZQAddReport.SetParam("TRKNo", TValue::Int(2));
  // These sums are above the 32-bit signed range and must come back unchanged, and DifItog must
  // keep its minus sign.
  dm.ZQAddReport.SetParam("TRKStartSum", TValue::Int(4294967000LL));
  dm.ZQAddReport.SetParam("TRKStopSum", TValue::Int(4294967295LL));
  dm.ZQAddReport.SetParam("TRKItog", TValue::Int(295));
  dm.ZQAddReport.SetParam("OrderItog", TValue::Int(300));
  dm.ZQAddReport.SetParam("DifItog", TValue::Int(-5));
  dm.ZQAddReport.ExecSQL();
  // ZQBegSum finds the stored report by dispenser and duty and returns its stop sum.
  dm.ZQBegSum.SetParam("TRKNo", TValue::Int(2));
  dm.ZQBegSum.SetParam("DutyID", TValue::Int(3));
  dm.ZQBegSum.Open();
  EXPECT_EQ(dm.ZQBegSum.FieldByName("TRKStopSum").AsInteger(), 4294967295LL);
  EXPECT_EQ(Scalar(dm.ZConWork, "select DifItog from Reports"), "-5");
}

TEST(DataModuleTexts, MultiLineStatementsKeepTheirLineBreaksAndBlanks) {
  // The statement texts exist on a TDM whose databases were never opened.
  TDM dm;
  EXPECT_EQ(dm.ZQAddReport.SQL(),
            "INSERT INTO REPORTS VALUES(:key,:DutyID,:TRKNo,:TRKStartSum,\n"
            + std::string(25, ' ') + ":TRKStopSum,:TRKItog,:OrderItog,:DifItog)");
  EXPECT_EQ(dm.ZQUnfinOrders.SQL(),
            "SELECT * FROM ORDERS \nWHERE (DUTYID=:DUTYID)AND(TRKNo=:TRKNo)AND(STOPDATE IS NULL)");
}

struct TTRKClashCase {
  const char* Name;
  int32_t TRKNo, Adress;
  bool Edit;  // edit the row of dispenser 5 instead of adding
  TTRKClash Want;
};

class TRKClash : public DataModule, public ::testing::WithParamInterface<TTRKClashCase> {};

TEST_P(TRKClash, FollowsTheDialogRule) {
  const auto& c = GetParam();
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  // Dispenser 5 at address 2 is the row an edit case edits; dispenser 6 at address 9 is the other
  // row.
  const int32_t key5 = dm.AppendTRK(5, 2);
  dm.AppendTRK(6, 9);
  // An edit passes key5 so the edited row's own number and address are not counted as clashes;
  // adding passes -1.
  EXPECT_EQ(dm.CheckTRKClash(c.TRKNo, c.Adress, c.Edit ? key5 : -1), c.Want);
}

// Example: number 5 with address 9 hits dispenser 5's number and dispenser 6's address, two
// different rows, so the answer is tcBoth.
INSTANTIATE_TEST_SUITE_P(
    Cases, TRKClash,
    ::testing::Values(TTRKClashCase{"BothFromDifferentRows", 5, 9, false, tcBoth},
                      TTRKClashCase{"NumberOnly", 5, 7, false, tcNumber},
                      TTRKClashCase{"AddressOnly", 7, 2, false, tcAddress},
                      TTRKClashCase{"Free", 7, 7, false, tcNone},
                      TTRKClashCase{"EditKeepsOwnNumber", 5, 3, true, tcNone},
                      TTRKClashCase{"EditOntoAnotherNumber", 6, 3, true, tcNumber},
                      TTRKClashCase{"EditOntoAnotherAddress", 5, 9, true, tcAddress}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(DataModuleTransaction, RollsBackUnlessCommittedAndNests) {
  TConnection c;
  c.Open(":memory:");
  c.ExecScript("create table T(v integer);");
  {
    // t is destroyed without Commit, so both inserts are rolled back and the count is 0.
    TTransaction t(c);
    c.ExecScript("insert into T values (1); insert into T values (2)");
  }
  EXPECT_EQ(Scalar(c, "select count(*) from T"), "0");
  {
    TTransaction outer(c);
    c.ExecScript("insert into T values (1)");
    {
      // This inner transaction ends without Commit, so only value 2 is undone while the outer work
      // stays.
      TTransaction inner(c);
      c.ExecScript("insert into T values (2)");
    }  // inner rolled back alone
    {
      TTransaction inner(c);
      c.ExecScript("insert into T values (3)");
      // A committed inner transaction becomes part of the outer one and lasts only once the outer
      // commits.
      inner.Commit();
    }
    outer.Commit();
  }
  // Only 1 and 3 remain after the outer commit.
  EXPECT_EQ(Scalar(c, "select group_concat(v) from (select v from T order by v)"), "1,3");
}

TEST(DataModuleStamp, FormatsLocalTimeAsText) {
  // Month, day and time fields are zero-padded to two digits.
  EXPECT_EQ(FormatStamp(2024, 3, 1, 9, 5, 3), "2024-03-01 09:05:03");
  EXPECT_EQ(FormatStamp(1999, 12, 31, 23, 59, 59), "1999-12-31 23:59:59");
  // Builds the same text from localtime_r, so NowStamp is checked against local time rather than
  // UTC.
  auto local = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  };
  // NowStamp is read between two local readings. The fixed-width text sorts like the time it
  // shows, so plain string comparison can bound it.
  const std::string before = local();
  const std::string now = NowStamp();
  const std::string after = local();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << now;
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}
