// SPDX-License-Identifier: MIT
// zarnic-admin tests: the meter tests as CSV, like the other exports.
#include <gtest/gtest.h>

#include <string>

#include "AdminRun.h"
#include "Data1.h"
#include "MeterTests.h"

namespace {

const char* const kHeader =
    "Key,OrderKey,DutyID,TRKNo,StartDate,StopDate,Nominal,Meter,Measured,Error,Flow,FlowKind,"
    "Tolerance,Result\r\n";

class TestsExport : public ::testing::Test {
 protected:
  TRun Run(const std::string& AArgs) { return RunAdmin(FTmp, FDir.Path(), AArgs); }
  TTempDir FDir, FTmp;
};

TEST_F(TestsExport, RowsAsCsvWithUnitsAndAPumpFilter) {
  {
    TDM dm;
    dm.OpenWorkDatabase(FDir.Path(), true);
    MeterTests::EnsureTable(dm.ZConWork);
    MeterTests::TRow fail;
    fail.OrderKey = 4;
    fail.DutyID = 2;
    fail.TRKNo = 1;
    fail.StartDate = "2026-12-14 10:00:00";
    fail.StopDate = "2026-12-14 10:00:21";
    fail.Nominal = 1000;
    fail.Meter = 1000;
    fail.Measured = 9921;
    fail.Error = 80;
    fail.Flow = 3024;
    fail.Tolerance = 50;
    fail.Result = MeterTests::ResultFail;
    MeterTests::Insert(dm.ZConWork, fail);
    MeterTests::TRow aborted;
    aborted.OrderKey = 5;
    aborted.DutyID = 2;
    aborted.TRKNo = 2;
    aborted.StartDate = "2026-12-14 11:00:00";
    aborted.StopDate = "2026-12-14 11:00:09";
    aborted.Nominal = 2000;
    aborted.Meter = 305;
    aborted.Error = -5;  // a negative value keeps its sign before the point
    aborted.FlowKind = MeterTests::FlowSlow;
    aborted.Tolerance = 30;
    aborted.Result = MeterTests::ResultAborted;
    MeterTests::Insert(dm.ZConWork, aborted);
  }
  const std::string row1 =
      "1,4,2,1,2026-12-14T10:00:00,2026-12-14T10:00:21,10.00,10.00,9.921,0.80,30.24,normal,"
      "0.50,fail\r\n";
  const std::string row2 =
      "2,5,2,2,2026-12-14T11:00:00,2026-12-14T11:00:09,20.00,3.05,,-0.05,,slow,0.30,aborted\r\n";
  const TRun all = Run("tests");
  ASSERT_EQ(all.Code, 0) << all.Err;
  EXPECT_EQ(all.Out, kHeader + row1 + row2);
  const TRun two = Run("tests --pump 2");
  ASSERT_EQ(two.Code, 0) << two.Err;
  EXPECT_EQ(two.Out, kHeader + row2);
  EXPECT_EQ(Run("tests --pump 3").Out, kHeader);
  const TRun bad = Run("tests --pump 0");
  EXPECT_EQ(bad.Code, 2);
  EXPECT_EQ(bad.Out, "");
  EXPECT_EQ(Run("tests --pumps 1").Code, 2);
  EXPECT_EQ(Run("tests --duty 1").Code, 2) << "tests are listed by pump, not by duty";
  EXPECT_EQ(Run("tests --pump").Code, 2);

  // For a spreadsheet: decimal commas (the measured litres too), ';' between fields, and
  // the header in words.
  const TRun comma = Run("tests --pump 1 --decimal-comma --lang " ZARNIC_SOURCE_DIR "/Lang/Lang.Eng");
  ASSERT_EQ(comma.Code, 0) << comma.Err;
  // In words: a byte-order mark, the header, and the flow kind and result as the language
  // file says them.
  EXPECT_EQ(comma.Out,
            "\xEF\xBB\xBF"
            "#;Order;Shift #;Pump #;Start;Finished;Measure, l;Meter, l;Measured, l;"
            "Error, %;Flow, l/min;Flow kind;Meter test tolerance, \xC2\xB1%;Result\r\n"
            "1;4;2;1;2026-12-14T10:00:00;2026-12-14T10:00:21;10,00;10,00;9,921;0,80;30,24;normal;"
            "0,50;failed\r\n");
  const TRun rus = Run("tests --lang " ZARNIC_SOURCE_DIR "/Lang/Lang.Rus");
  ASSERT_EQ(rus.Code, 0) << rus.Err;
  EXPECT_EQ(rus.Out.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(rus.Out.find(",номинальный,0.50,не годен\r\n"), std::string::npos) << rus.Out;
  EXPECT_NE(rus.Out.find(",малый,0.30,прервана\r\n"), std::string::npos) << rus.Out;
  EXPECT_EQ(rus.Out.find("normal"), std::string::npos);
  EXPECT_EQ(rus.Out.find("fail"), std::string::npos);
}

// A Work.db from before meter tests: the header only, and the file gains no table.
TEST_F(TestsExport, OldWorkDbGivesTheHeaderAndStaysAsItWas) {
  {
    TDM dm;
    dm.OpenWorkDatabase(FDir.Path(), true);
  }
  const TRun r = Run("tests");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, kHeader);
  TDM dm;
  dm.OpenWorkDatabase(FDir.Path(), false);
  EXPECT_FALSE(MeterTests::HasTable(dm.ZConWork));
  EXPECT_EQ(RunAdmin(FTmp, FDir.Path() + "/nowhere", "tests").Code, 1);
}

}  // namespace
