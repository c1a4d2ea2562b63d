// SPDX-License-Identifier: MIT
// The meter tests' table and tolerance: added to old files without touching anything else.
#include "MeterTests.h"

#include <gtest/gtest.h>

#include "Data1.h"
#include "TempDir.h"

namespace {

// Every row of sqlite_master, as text, in a fixed order.
std::vector<std::string> Master(TConnection& ACon) {
  // Joining the columns with '|' and turning a null sql into '' gives one string per row. Sorting
  // by type and name makes two snapshots comparable, and rootpage is included so a table rebuilt
  // elsewhere would show up.
  TQuery q(ACon,
           "SELECT type || '|' || name || '|' || tbl_name || '|' || rootpage || '|' ||"
           " coalesce(sql, '') AS R FROM sqlite_master ORDER BY type, name");
  q.Open();
  std::vector<std::string> out;
  for (q.First(); !q.Eof(); q.Next()) out.push_back(q.FieldByName("R").AsString());
  return out;
}

// A Work.db as an older station left it: the three tables by their creation scripts, and
// some orders, without the meter tests' table.
TEST(MeterTestsStorage, OldWorkDbGainsTheTableAndKeepsEveryOtherDefinition) {
  TTempDir dir;
  {
    // This scope closes the connection before TDM opens the same file.
    TConnection c;
    c.Open(dir.File("Work.db"));
    c.ExecScript(DMText::ZPCreateWorkOrders);
    c.ExecScript(DMText::ZPCreateWorkDutys);
    c.ExecScript(DMText::ZPCreateWorkReports);
    c.ExecScript(
        "INSERT INTO Dutys VALUES(1,1,'2026-01-01 08:00:00',NULL);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,1000,45500,'2026-01-01 09:00:00',"
        "'2026-01-01 09:01:00',1000,45500)");
  }
  TDM dm;
  dm.OpenWorkDatabase(dir.Path(), false);
  const std::vector<std::string> before = Master(dm.ZConWork);
  ASSERT_FALSE(MeterTests::HasTable(dm.ZConWork));
  // A missing table reads as no tests rather than an error.
  EXPECT_TRUE(MeterTests::ReadPump(dm.ZConWork, 1).empty()) << "no table reads as no tests";

  MeterTests::EnsureTable(dm.ZConWork);
  // The size check below expects three added rows, not six, so this second call must add nothing.
  MeterTests::EnsureTable(dm.ZConWork);  // a second start changes nothing
  const std::vector<std::string> after = Master(dm.ZConWork);
  // The table, the certificates' table and the trigger that completes a test's row with its
  // order's close.
  ASSERT_EQ(after.size(), before.size() + 3);
  std::vector<std::string> others;
  // rfind with position 0 is a prefix test. The trigger's tbl_name is Orders and its name is not
  // enclosed as "|MeterTests|", so it needs its own test to be left out.
  for (const auto& r : after)
    if (r.find("|MeterTests|") == std::string::npos &&
        r.find("|MeterCertificates|") == std::string::npos &&
        r.rfind("trigger|MeterTestsOrderClosed|Orders|", 0) != 0)
      others.push_back(r);
  EXPECT_EQ(others, before) << "every other row of sqlite_master byte for byte";
  EXPECT_TRUE(MeterTests::HasTable(dm.ZConWork));

  // The existing order survives the schema change.
  TQuery n(dm.ZConWork, "SELECT Count(*) AS N FROM Orders");
  n.Open();
  EXPECT_EQ(n.FieldByName("N").AsInteger(), 1);
}

TEST(MeterTestsStorage, RowsRoundTripWithBoundValuesAndNulls) {
  TTempDir dir;
  TDM dm;
  dm.OpenWorkDatabase(dir.Path());
  MeterTests::EnsureTable(dm.ZConWork);
  // On an empty table the next key is 1, and each Insert below returns the key it used, 1 and then
  // 2.
  EXPECT_EQ(MeterTests::NextKey(dm.ZConWork), 1);

  MeterTests::TRow pass;
  pass.OrderKey = 7;
  pass.DutyID = 3;
  pass.TRKNo = 2;
  pass.StartDate = "2026-12-14 10:00:00";
  pass.StopDate = "2026-12-14 10:01:00";
  pass.Nominal = 1000;
  pass.Meter = 1000;
  pass.Measured = 10020;
  pass.Error = -20;
  pass.Flow = 4012;
  pass.FlowKind = MeterTests::FlowSlow;
  pass.Tolerance = 50;
  pass.Result = MeterTests::ResultPass;
  EXPECT_EQ(MeterTests::Insert(dm.ZConWork, pass), 1);

  MeterTests::TRow aborted;
  aborted.OrderKey = 8;
  aborted.DutyID = 3;
  aborted.TRKNo = 2;
  aborted.StartDate = "2026-12-14 10:05:00";
  aborted.Nominal = 500;
  aborted.Meter = 120;
  // A quote and a semicolon survive the round trip only if the value is passed as a parameter.
  aborted.FlowKind = "it's; a 'quote'";  // bound, never spliced
  aborted.Result = MeterTests::ResultAborted;
  EXPECT_EQ(MeterTests::Insert(dm.ZConWork, aborted), 2);

  // Both rows belong to pump 2 and come back with the first inserted row first.
  const auto rows = MeterTests::ReadPump(dm.ZConWork, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Measured, std::optional<int64_t>(10020));
  EXPECT_EQ(rows[0].Error, std::optional<int32_t>(-20));
  EXPECT_EQ(rows[0].Flow, std::optional<int32_t>(4012));
  // FlowSlow is stored and read back as the text "slow".
  EXPECT_EQ(rows[0].FlowKind, "slow");
  EXPECT_EQ(rows[0].StopDate, std::optional<std::string>("2026-12-14 10:01:00"));
  EXPECT_EQ(rows[1].FlowKind, "it's; a 'quote'");
  EXPECT_FALSE(rows[1].Measured);
  EXPECT_FALSE(rows[1].Error);
  EXPECT_FALSE(rows[1].StopDate);
  EXPECT_EQ(rows[1].Result, "aborted");
  // Pump 1 has no tests, and duty 3 holds both rows.
  EXPECT_TRUE(MeterTests::ReadPump(dm.ZConWork, 1).empty());
  EXPECT_EQ(MeterTests::ReadDuty(dm.ZConWork, 3).size(), 2u);
}

// A MeterTests table of an older station (no address, no measure identification) gains both
// columns at start; its rows read with neither, and new rows keep both.
TEST(MeterTestsStorage, OlderTableGainsTheAddressAndTheMeasureIdentification) {
  TTempDir dir;
  TDM dm;
  dm.OpenWorkDatabase(dir.Path());
  // This table has no Adress or MeasureID column, so EnsureTable must add them without losing the
  // existing row.
  dm.ZConWork.ExecScript(
      "CREATE TABLE MeterTests(Key integer not null primary key, OrderKey integer,"
      " DutyID integer not null, TRKNo integer not null, StartDate TimeStamp not null,"
      " StopDate TimeStamp, Nominal integer not null, Meter integer, Measured integer,"
      " Error integer, Flow integer, FlowKind text not null, Tolerance integer not null,"
      " Result text not null, Reason text, VoidReason text);"
      "INSERT INTO MeterTests VALUES(1,1,1,2,'2026-12-01 10:00:00','2026-12-01 10:01:00',1000,"
      "1000,10000,0,4000,'normal',50,'pass',NULL,NULL)");
  MeterTests::EnsureTable(dm.ZConWork);
  MeterTests::TRow r = *MeterTests::ReadOne(dm.ZConWork, 1);
  // The old row reads back with no address and an empty measure identification.
  EXPECT_FALSE(r.Adress);
  EXPECT_EQ(r.MeasureID, "");
  // Key is reset so that the row read back can be inserted again with the new columns set.
  r.Key = 0;
  r.Adress = 17;
  r.MeasureID = "MS-0417 'ten'";
  const int64_t key = MeterTests::Insert(dm.ZConWork, r);
  const MeterTests::TRow back = *MeterTests::ReadOne(dm.ZConWork, key);
  EXPECT_EQ(back.Adress, std::optional<int32_t>(17));
  EXPECT_EQ(back.MeasureID, "MS-0417 'ten'");
  // A raw query confirms that the column is literally named Adress.
  TQuery q(dm.ZConWork, "SELECT Adress FROM MeterTests WHERE Key=:Key");
  q.SetParam("Key", TValue::Int(key));
  q.Open();
  EXPECT_EQ(q.FieldByName("Adress").AsInteger(), 17) << "the agreed column name";
}

TEST(MeterTestsStorage, ToleranceRowInsertedWhenMissingAndKeptOtherwise) {
  TTempDir dir;
  TDM dm;
  dm.OpenConfigDatabase(dir.Path());
  // The config database starts without the tolerance row, yet ReadTolerance still returns the
  // default of 50.
  ASSERT_FALSE(dm.ReadPar(MeterTests::TolerancePar));
  EXPECT_EQ(MeterTests::ReadTolerance(dm.zConConfig), 50) << "default without a row";
  MeterTests::EnsureTolerancePar(dm.zConConfig);
  ASSERT_TRUE(dm.ReadPar(MeterTests::TolerancePar));
  EXPECT_EQ(MeterTests::ReadTolerance(dm.zConConfig), 50);

  MeterTests::WriteTolerance(dm.zConConfig, 30);
  MeterTests::EnsureTolerancePar(dm.zConConfig);  // the next start keeps the setting
  EXPECT_EQ(MeterTests::ReadTolerance(dm.zConConfig), 30);
  // Exactly one Pars row means EnsureTolerancePar did not add a second row beside the written
  // value.
  TQuery n(dm.zConConfig, "SELECT Count(*) AS N FROM Pars WHERE ParKey=:K");
  n.SetParam("K", TValue::Text(MeterTests::TolerancePar));
  n.Open();
  EXPECT_EQ(n.FieldByName("N").AsInteger(), 1);

  // A hand-edited value that is no percentage falls back to the default.
  dm.WritePar(MeterTests::TolerancePar, "abc");
  EXPECT_EQ(MeterTests::ReadTolerance(dm.zConConfig), 50);
  dm.WritePar(MeterTests::TolerancePar, "1.5");
  // The text "1.5" reads as 150, so ReadTolerance returns hundredths of the stored percentage, and
  // the default 50 stands for 0.5.
  EXPECT_EQ(MeterTests::ReadTolerance(dm.zConConfig), 150);
}

}  // namespace
