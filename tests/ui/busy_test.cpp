// SPDX-License-Identifier: MIT
// Another program holds Work.db's write lock: the window does not wait for it. A shift close
// that finds the database busy writes nothing and says why; tried again later it works.
#include <QTest>

#include "Station.h"
#include "ui_fixture.h"

namespace {

class Busy : public TStationFixture {
 protected:
  void PrepareTwoDuties() {
    WriteTestLanguage();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    ExecWork(
        "INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
        "INSERT INTO Reports VALUES(1,1,1,50000,100000,50000,50000,0);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,1,4550,30000,136500,'2024-01-02 09:00:00',"
        "'2024-01-02 09:10:00',30000,136500);");
    Sim.SetTotals(1, 1, 150000, 0);
    Sim.SetTotals(2, 1, 777, 0);
  }
  int64_t Count(const std::string& ASQL) { return QueryWork(ASQL).at(0).at(0).AsInteger(); }
};

TEST_F(Busy, TheStationWaitsAtMostATenthOfASecondForALock) {
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(DM->ZConWork.BusyTimeout(), 100);
  EXPECT_EQ(DM->zConConfig.BusyTimeout(), 100);
}

TEST_F(Busy, AShiftCloseThatFindsWorkDbLockedWritesNothingAndSaysWhy) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();
  TConnection other;
  other.Open(DM->ZConWork.Path());
  other.ExecScript("BEGIN IMMEDIATE");
  Boxes.clear();
  Answers = {ID_OK_};
  // As the application runs a click: what it raises is reported.
  RunReported([] {
    Form1->tbtCloseDutyClick();
    return true;
  });
  ASSERT_EQ(Boxes.size(), 2u);  // the question, then why it failed
  EXPECT_TRUE(Boxes[1].Text.contains(QStringLiteral("locked"))) << Boxes[1].Text.toStdString();
  other.ExecScript("ROLLBACK");
  EXPECT_EQ(Count("SELECT count(*) FROM Reports WHERE DutyID=2"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM Dutys WHERE StopDate IS NULL AND DutyID=2"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM Dutys"), 2);
  EXPECT_EQ(Form1->FDutyID, 2);

  // Nothing lost: once the lock is gone the close goes through.
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(Count("SELECT count(*) FROM Reports WHERE DutyID=2"), 2);
  EXPECT_EQ(Form1->FDutyID, 3);
}

}  // namespace
