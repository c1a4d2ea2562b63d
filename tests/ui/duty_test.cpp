// SPDX-License-Identifier: MIT
// Duties, counter reports, the Summary counters tab and the orders grid.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <sqlite3.h>

#include "OrdersModel.h"
#include "SummaryGrid.h"
#include "app_wait.h"
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>

#include "LangIds.h"
#include "LangLocale.h"
#include "ui_fixture.h"

using namespace lang;

namespace {

// ---- Plain rules -------------------------------------------------------------------------

TEST(DutySums, SixtyFourBitCountersWrapAtTheTotalizersTwelveDigits) {
  struct TCase {
    int64_t Start, Stop, Orders, Itog, Dif;
  };
  const TCase cases[] = {
      {100000, 150000, 45000, 50000, 5000},
      {0, 777, 0, 777, 777},
      {0, 1000, 1250, 1000, -250},
      {150000, 150000, 0, 0, 0},
      // Past 2^32 nothing wraps any more.
      {4294967000LL, 4294967496LL, 496, 496, 0},
      {0, 4294967295LL, 0, 4294967295LL, 4294967295LL},
      {0, 2147483647LL, -1, 2147483647LL, 2147483648LL},
      {12345678901LL, 12345778901LL, 100000, 100000, 0},
      // The 12-digit totalizer came round during the shift.
      {999999950000LL, 150000, 200000, 200000, 0},
      {999999999999LL, 99, 100, 100, 0},
      // A counter set back is shown as it is.
      {150000, 100000, 0, -50000, -50000},
      {12345678901LL, 12345678001LL, 0, -900, -900},
  };
  for (const TCase& c : cases) {
    const TDutySums s = ComputeDutySums(c.Start, c.Stop, c.Orders);
    EXPECT_EQ(s.StartSum, c.Start);
    EXPECT_EQ(s.StopSum, c.Stop);
    EXPECT_EQ(s.TRKItog, c.Itog) << c.Start << " " << c.Stop;
    EXPECT_EQ(s.OrderItog, c.Orders);
    EXPECT_EQ(s.DifItog, c.Dif) << c.Start << " " << c.Stop << " " << c.Orders;
  }
}

TEST(SummaryFormat, TwelveWideTwoDecimalsWithTheGivenSeparator) {
  const std::tuple<double, const char*, const char*> cases[] = {
      {1234.56, ".", "     1234.56"}, {-2.5, ".", "       -2.50"}, {0, ",", "        0,00"},
      {42949672.95, ",", " 42949672,95"}, {-21474836.48, ".", "-21474836.48"},
      {123456789.0, ".", "123456789.00"}};
  for (const auto& [v, point, text] : cases)
    EXPECT_EQ(FormatSum(v, QString::fromLatin1(point)), QString::fromLatin1(text)) << v;
  EXPECT_EQ(FormatSum(1.5), FormatSum(1.5, QString(LangDecimalPoint())));
}

TEST(SummaryFormat, CellAlignment) {
  EXPECT_EQ(SumCellAlignment(0, 0), Qt::AlignHCenter | Qt::AlignTop);
  EXPECT_EQ(SumCellAlignment(0, 3), Qt::AlignHCenter | Qt::AlignTop);
  EXPECT_EQ(SumCellAlignment(2, 0), Qt::AlignRight | Qt::AlignTop);
  EXPECT_EQ(SumCellAlignment(5, 4), Qt::AlignRight | Qt::AlignTop);
}

TEST(OrdersFormat, HundredthsWithLiteralPoint) {
  const std::pair<int64_t, const char*> cases[] = {
      {12345, "123.45"}, {5, "0.05"}, {0, "0.00"}, {-250, "-2.50"}, {-5, "-0.05"},
      {100, "1.00"}, {INT32_MAX, "21474836.47"}, {INT32_MIN, "-21474836.48"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatHundredths(v), QString(text)) << v;
}

TEST(OrdersFormat, StampsInLocaleFormat) {
  const QString s = FormatOrderStamp("2024-03-01 09:05:03");
  EXPECT_TRUE(s.contains(QStringLiteral("05:03"))) << s.toStdString();
  EXPECT_NE(s, QStringLiteral("2024-03-01 09:05:03"));
  EXPECT_EQ(FormatOrderStamp("not a time"), QStringLiteral("not a time"));
}

// ---- Station -----------------------------------------------------------------------------

class Duty : public TStationFixture {
 protected:
  // Duty 1 closed with a report for dispenser 1 (stop sum 100000), duty 2 current.
  void PrepareTwoDuties() {
    WriteTestLanguage();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    ExecWork(
        "INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
        "INSERT INTO Reports VALUES(1,1,1,50000,100000,50000,50000,0);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,99999,454954,'2024-01-01 09:00:00',"
        "'2024-01-01 09:10:00',99999,454954);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,1,4550,30000,136500,'2024-01-02 09:00:00',"
        "'2024-01-02 09:10:00',30000,136500);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(3,2,1,4550,15000,68250,'2024-01-02 10:00:00',"
        "'2024-01-02 10:10:00',15000,68250);");
    Sim.SetTotals(1, 1, 150000, 0);
    Sim.SetTotals(2, 1, 777, 0);
  }
  QString Cell(int ARow, int ACol) { return Form1->SumCell(ARow, ACol); }
  static QString Sum(double AValue) { return FormatSum(AValue); }
};

TEST_F(Duty, EmptyDatabaseCreatesDutyOne) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  const auto rows = QueryWork("SELECT Key, DutyID, StartDate, StopDate FROM Dutys");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsInteger(), 1);
  EXPECT_EQ(rows[0][1].AsInteger(), 1);
  EXPECT_TRUE(QString::fromStdString(rows[0][2].AsString())
                  .contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
  EXPECT_TRUE(rows[0][3].IsNull());
  EXPECT_EQ(Form1->FDutyID, 1);
  EXPECT_EQ(Form1->FTRKs[0]->FDutyID, 1);
  Form1->FillSummaryGrid();
  EXPECT_EQ(Cell(0, 0), "Duty #1");
  // Duty 1 has no previous report: the start sum is 0.
  EXPECT_EQ(Cell(1, 1), Sum(0));
}

TEST_F(Duty, SummaryTabRequestsCountersAndShowsTheFiveSums) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(Form1->FDutyID, 2);
  // The station may read an idle pump's counter by itself; the tab must read it again.
  Sim.SetTotals(1, 1, 160000, 0);
  EXPECT_NE(Form1->FTRKs[0]->FPtnLL->FTotalVolume[1].load(), 160000) << "not requested yet";
  Form1->vPages->setCurrentIndex(1);  // showing the tab requests every counter
  EXPECT_EQ(Form1->FProgress, nullptr);
  EXPECT_EQ(Cell(0, 0), "Duty #2");
  // Dispenser 1: start from duty 1's report, orders of duty 2 only.
  EXPECT_EQ(Cell(1, 1), Sum(1000.00));
  EXPECT_EQ(Cell(1, 2), Sum(1600.00));
  EXPECT_EQ(Cell(1, 3), Sum(600.00));
  EXPECT_EQ(Cell(1, 4), Sum(450.00));
  EXPECT_EQ(Cell(1, 5), Sum(150.00));
  // Dispenser 2 has no report in duty 1: it starts from its counter read at the duty's load,
  // not from 0 (its whole life is not this shift's).
  EXPECT_EQ(Cell(2, 1), Sum(7.77));
  EXPECT_EQ(Cell(2, 2), Sum(7.77));
  EXPECT_EQ(Cell(2, 3), Sum(0));
  EXPECT_EQ(Cell(2, 5), Sum(0));
  EXPECT_EQ(Cell(1, 2).size(), 12);
}

TEST_F(Duty, CloseWritesTheReportAndOpensTheNextDuty) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();
  Boxes.clear();
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Close the duty?");
  EXPECT_EQ(Boxes[0].Caption, "Question");
  EXPECT_EQ(Boxes[0].Flags, MB_OKCANCEL_);

  const std::vector<std::vector<int64_t>> expect = {{1, 100000, 150000, 50000, 45000, 5000},
                                                    {2, 777, 777, 0, 0, 0}};
  EXPECT_EQ(Reports(2), expect);
  const auto duties = QueryWork("SELECT Key, DutyID, StopDate FROM Dutys ORDER BY Key");
  ASSERT_EQ(duties.size(), 3u);
  EXPECT_FALSE(duties[1][2].IsNull()) << "duty 2 closed";
  EXPECT_EQ(duties[2][0].AsInteger(), 3);
  EXPECT_EQ(duties[2][1].AsInteger(), 3);
  EXPECT_TRUE(duties[2][2].IsNull());
  EXPECT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(DM->ZQOrders.DutyID(), 3);
  EXPECT_EQ(Form1->FOrdersModel->rowCount(), 0);
  EXPECT_EQ(Form1->FTRKs[1]->FDutyID, 3);
  // The grid shows the new duty: start sums are the stop sums just reported.
  EXPECT_EQ(Cell(0, 0), "Duty #3");
  EXPECT_EQ(Cell(1, 1), Sum(1500.00));
  EXPECT_EQ(Cell(1, 3), Sum(0));
  EXPECT_EQ(Cell(1, 5), Sum(0));

  // A second close at once: start equals stop, all differences 0.
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  const std::vector<std::vector<int64_t>> again = {{1, 150000, 150000, 0, 0, 0},
                                                   {2, 777, 777, 0, 0, 0}};
  EXPECT_EQ(Reports(3), again);
  EXPECT_EQ(Form1->FDutyID, 4);
}

TEST_F(Duty, CancelledCloseWritesNothing) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  Answers = {ID_CANCEL_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports"), 1);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Dutys"), 2);
  EXPECT_EQ(Form1->FDutyID, 2);
}

TEST_F(Duty, NegativeDifferenceShowsMinus) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,100,1250,1250,'2024-01-01 09:00:00',"
           "'2024-01-01 09:01:00',1250,1250);");
  ASSERT_TRUE(StartStation());  // the start counter is read: 0
  Sim.SetTotals(1, 1, 1000, 0);
  Form1->GetSummaryAllClick();
  const QString point = QLocale::system().decimalPoint();
  EXPECT_EQ(Cell(1, 5), QStringLiteral("       -2") + point + QStringLiteral("50"));
  EXPECT_EQ(Form1->FTRKs[0]->FDifItog, -250);
}

TEST_F(Duty, OrdersWithoutLitrOutCountAsZeroAndRunningOnesCount) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,100,500,500,'2024-01-01 09:00:00',NULL,NULL,NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,1,1,100,900,900,'2024-01-01 09:00:00',NULL,300,300);");
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(Form1->FTRKs[0]->FOrderItog, 300);
}

TEST_F(Duty, UnfinishedOrdersOfTheCurrentDutyOnlyAreHandedBack) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ExecWork(
      "INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
      "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
      // Dispenser 1: only an unfinished order of the older duty.
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,1000,4550,'2024-01-01 09:00:00',NULL,200,910);"
      // Dispenser 2: two unfinished orders in the current duty, the first one counts.
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,2,4000,2000,8000,'2024-01-02 09:00:00',NULL,500,NULL);"
      "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(3,2,2,4100,3000,12300,'2024-01-02 09:30:00',NULL,NULL,NULL);");
  ASSERT_TRUE(StartStation());
  EXPECT_FALSE(Form1->FTRKs[0]->HasOrder());
  ASSERT_TRUE(Form1->FTRKs[1]->HasOrder());
  const TOrder& o = *Form1->FTRKs[1]->FOrder;
  EXPECT_EQ(o.FKey, 2u);
  EXPECT_EQ(o.FDutyID, 2);
  EXPECT_EQ(o.FTRKNo, 2);
  EXPECT_EQ(o.FPrice, 4000);
  EXPECT_EQ(o.FLitrIn, 2000);
  EXPECT_EQ(o.FCashIn, 8000);
  EXPECT_EQ(o.FLitrOut, 500);
  EXPECT_EQ(o.FCashOut, 0) << "NULL CashOut passed as 0";
  // The grid shows the current duty's orders, positioned on the last one.
  EXPECT_EQ(Form1->FOrdersModel->rowCount(), 2);
  EXPECT_EQ(Form1->TntOrderGrid->currentIndex().row(), 1);
}

TEST_F(Duty, CloseIsAllOrNothing) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  // The second report row of this close fails.
  {
    TConnection c;
    c.OpenExisting("Work.db");
    ASSERT_EQ(sqlite3_exec(c.Handle(),
                           "CREATE TRIGGER fail_second BEFORE INSERT ON Reports "
                           "WHEN (SELECT COUNT(*) FROM Reports WHERE DutyID = NEW.DutyID) >= 1 "
                           "BEGIN SELECT RAISE(ABORT, 'report store failed'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  EXPECT_THROW(Form1->CloseDuty(), std::exception);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports WHERE DutyID=2"), 0);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Dutys"), 2);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Dutys WHERE StopDate IS NULL AND DutyID=2"), 1);
  EXPECT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(DM->ZQOrders.DutyID(), 2);

  // Mended, the close goes through once, with one row per dispenser.
  ExecWork("DROP TRIGGER fail_second;");
  Form1->CloseDuty();
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports WHERE DutyID=2"), 2);
  EXPECT_EQ(Form1->FDutyID, 3);
}

TEST_F(Duty, ErrorUnderTheWaitWindowReleasesItAndTheWindow) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  Form1->show();
  const auto waitWindowsUp = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TWaitForm*>(w) && w->isVisible()) return true;
    return false;
  };
  // The sums read the shift's orders (the start counters no longer come from Reports).
  ExecWork("DROP TABLE Orders;");
  EXPECT_THROW(Form1->GetSummaryAllClick(), std::exception);
  EXPECT_EQ(Form1->FProgress, nullptr);
  EXPECT_TRUE(Form1->isEnabled());
  EXPECT_FALSE(waitWindowsUp());

  EXPECT_THROW(Form1->LoadDuty(), std::exception);
  EXPECT_EQ(Form1->FProgress, nullptr);
  EXPECT_TRUE(Form1->isEnabled());
  EXPECT_FALSE(waitWindowsUp());
}

TEST_F(Duty, OrderHeldAtIdleIsFinishedInItsOwnDutyBeforeTheClose) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(7,1,1,4550,1000,4550,'2024-01-01 09:00:00',NULL,400,1820);");
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(Form1->FTRKs[0]->HasOrder());
  Form1->FTRKs[0]->FTimer->stop();  // no tick may end the order before the close
  ASSERT_TRUE(Form1->CloseDuty());
  EXPECT_EQ(Form1->FDutyID, 2);
  EXPECT_FALSE(Form1->FTRKs[0]->HasOrder()) << "no order is left open in a closed duty";
  EXPECT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 0, 0, 0, 400, -400}}));
  const auto rows = QueryWork("SELECT DutyID, StopDate, LitrOut FROM Orders");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsInteger(), 1);
  EXPECT_FALSE(rows[0][1].IsNull());
  EXPECT_EQ(rows[0][2].AsInteger(), 400);
  EXPECT_EQ(Form1->FOrdersModel->rowCount(), 0) << "the new duty shows no foreign order";
}

// The Summary counters tab shown while an order closes: the grid reads that pump's counter
// again and shows the new orders total without the tab being entered again; a pump that holds
// an order is marked until then.
TEST_F(Duty, SummaryShownRefreshesWhenAnOrderClosesAndMarksBusyPumps) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(7,1,1,4550,1000,4550,'2024-01-01 09:00:00',NULL,400,1820);");
  Sim.SetTotals(1, 1, 100000, 0);
  ASSERT_TRUE(StartStation());
  TTRK* t = Form1->FTRKs[0];
  ASSERT_TRUE(t->HasOrder());
  t->FTimer->stop();  // the order closes when the test says
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet2);
  EXPECT_EQ(Cell(1, 2), Sum(1000.00));
  EXPECT_EQ(Cell(1, 4), Sum(4.00));
  // Pump 1 holds its order: its row is tinted and named under the grid; pump 2 is not.
  EXPECT_TRUE(Form1->tlbSumBusy->isVisibleTo(Form1->TntTabSheet2));
  EXPECT_EQ(Form1->tlbSumBusy->text(), GetLangString(lsSumBusy).arg("1"));
  EXPECT_NE(Form1->tsgSum->item(1, 5)->background(), QBrush());
  EXPECT_EQ(Form1->tsgSum->item(2, 5)->background(), QBrush());

  // The pump fuelled 6 l more before its order closes at idle.
  Sim.SetTotals(1, 1, 100600, 0);
  t->TimerTick();
  ASSERT_FALSE(t->HasOrder());
  ASSERT_TRUE(WaitFor([&] { return Cell(1, 2) == Sum(1006.00); })) << Cell(1, 2).toStdString();
  EXPECT_EQ(Cell(1, 4), Sum(4.00));
  // The first shift starts from the counter read at start (1000.00), not from 0.
  EXPECT_EQ(Cell(1, 1), Sum(1000.00));
  EXPECT_EQ(Cell(1, 5), Sum(1006.00 - 1000.00 - 4.00));
  EXPECT_FALSE(Form1->tlbSumBusy->isVisibleTo(Form1->TntTabSheet2));
  EXPECT_EQ(Form1->tsgSum->item(1, 5)->background(), QBrush());

  // On another tab nothing is read.
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet1);
  ExecWork("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(8,1,1,4550,1000,4550,'2024-01-01 10:00:00',NULL,100,455);");
  Sim.SetTotals(1, 1, 100700, 0);
  Form1->RefreshSummaryIfShown(1);
  EXPECT_EQ(Cell(1, 2), Sum(1006.00));
}

// Forty test deliveries: the list under the grid scrolls, the grid keeps its room and the
// total line stays in view.
TEST_F(Duty, ManyTestDeliveriesScrollAndTheirTotalStaysInView) {
  CopyRepoLangFiles();  // the lines' texts with their numbers
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());  // duty 1 is opened
  std::string sql;
  for (int i = 1; i <= 40; ++i) {
    const std::string k = std::to_string(i);
    sql += "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(" + k + ",1,1,4550,1000,4550,'2024-01-01 09:00:00',"
           "'2024-01-01 09:01:00',1000,4550);"
           "INSERT INTO MeterTests VALUES(" + k + "," + k + ",1,1,'2024-01-01 09:00:00',"
           "'2024-01-01 09:01:00',1000,1000,10000,0,3000,'normal',50,'pass',NULL,NULL,1,NULL);";
  }
  ExecWork(sql);
  Form1->resize(1024, 768);
  Form1->show();
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet2);
  QApplication::processEvents();
  ASSERT_TRUE(Form1->tlwTestDeliveries->isVisible());
  EXPECT_EQ(Form1->tlwTestDeliveries->count(), 40);
  EXPECT_TRUE(Form1->tlwTestDeliveries->verticalScrollBar()->isVisible());
  // The total in view: inside the tab, below the list.
  const QRect tab = Form1->TntTabSheet2->rect();
  const QRect total = Form1->tlbTestDeliveriesTotal->geometry();
  EXPECT_TRUE(Form1->tlbTestDeliveriesTotal->isVisible());
  EXPECT_TRUE(tab.contains(total)) << total.y() << "+" << total.height() << " in " << tab.height();
  EXPECT_TRUE(Form1->tlbTestDeliveriesTotal->text().contains("400.00"))
      << Form1->tlbTestDeliveriesTotal->text().toStdString();
  // The counter grid keeps room for its header and its pump row.
  EXPECT_GE(Form1->tsgSum->height(), 2 * Form1->tsgSum->rowHeight(0));
}

// ---- The summary grid's menu -------------------------------------------------------------

TEST_F(Duty, RightClickOpensTheMenuForTheSelectedRowWithoutMovingIt) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  Form1->show();
  Form1->vPages->setCurrentIndex(1);
  QTableWidget* g = Form1->tsgSum;
  g->setCurrentCell(2, 1);
  const QPoint onRow1 = g->visualItemRect(g->item(1, 2)).center();
  QTest::mouseClick(g->viewport(), Qt::RightButton, {}, onRow1);
  EXPECT_EQ(g->currentRow(), 2) << "a right click does not move the selection";
  EXPECT_TRUE(Form1->tppmGetSum->isVisible());
  EXPECT_EQ(Form1->N4->text(), "Request counter TRK #2");
  EXPECT_TRUE(Form1->N4->isEnabled());
  Form1->tppmGetSum->hide();

  // The menu's single request: only the selected dispenser's counter.
  Form1->SetPolling(false);
  Sim.SetTotals(2, 1, 999, 0);
  Sim.SetTotals(1, 1, 123456, 0);
  Form1->GetSummaryClick();
  EXPECT_EQ(Form1->FTRKs[1]->FPtnLL->FTotalVolume[1].load(), 999);
  EXPECT_EQ(Cell(2, 2), Sum(9.99));
  EXPECT_EQ(Cell(1, 2), Sum(1500.00)) << "dispenser 1 keeps its last counter";
  Form1->SetPolling(true);
}

TEST_F(Duty, NoDispensersNoMenuAndNoRequest) {
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  Form1->show();
  Form1->vPages->setCurrentIndex(1);
  QTableWidget* g = Form1->tsgSum;
  g->setCurrentCell(1, 1);
  QTest::mouseClick(g->viewport(), Qt::RightButton, {}, g->visualItemRect(g->item(1, 1)).center());
  EXPECT_FALSE(Form1->tppmGetSum->isVisible());
  const int before = static_cast<int>(Sim.Requests().size());
  Form1->GetSummaryClick();
  Form1->FillSummaryGrid();
  EXPECT_EQ(static_cast<int>(Sim.Requests().size()), before);
  EXPECT_EQ(Cell(0, 0), QString()) << "no dispensers: the grid is left as it is";
}

// ---- The orders grid -----------------------------------------------------------------------

TEST_F(Duty, OrdersGridRefreshesOneRowPerChange) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  TOrdersModel* m = Form1->FOrdersModel;
  ASSERT_EQ(m->rowCount(), 2);
  EXPECT_EQ(m->data(m->index(0, TOrdersModel::colPrice)).toString(), "45.50");
  EXPECT_EQ(m->data(m->index(1, TOrdersModel::colLitrOut)).toString(), "150.00");
  EXPECT_EQ(m->data(m->index(0, TOrdersModel::colKey)).toString(), "2");
  QSignalSpy resets(m, &QAbstractItemModel::modelReset);
  QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);

  ASSERT_TRUE(DM->ZQOrders.UpdateOut(3, 15100, 68705));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
  EXPECT_EQ(m->data(m->index(1, TOrdersModel::colLitrOut)).toString(), "151.00");

  TOrderRow row;
  row.Key = 9;
  row.DutyID = 2;
  row.TRKNo = 2;
  row.Price = 4550;
  row.LitrIn = 1000;
  row.CashIn = 4550;
  DM->ZQOrders.Append(row);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->data(m->index(2, TOrdersModel::colLitrOut)).toString(), QString()) << "NULL";
  EXPECT_EQ(resets.size(), 0);
}

TEST_F(Duty, OrdersGridColumnsTitlesAndWidths) {
  PrepareTwoDuties();
  ASSERT_TRUE(StartStation());
  TOrdersModel* m = Form1->FOrdersModel;
  ASSERT_EQ(m->columnCount(), 10);
  // The language is applied at start: titles are strings 21..30 (placeholders here).
  for (int c = 0; c < 10; ++c)
    EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), GetLangString(21 + c));
  EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "TRK #");
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), MissingLangString(21));
  // The design widths, wider where a title (or the language's time stamp) needs more.
  const int widths[] = {71, 84, 73, 84, 92, 157, 160, 94, 96};
  for (int c = 1; c < 10; ++c) {
    EXPECT_GE(Form1->TntOrderGrid->columnWidth(c), widths[c - 1]) << c;
    EXPECT_GE(Form1->TntOrderGrid->columnWidth(c),
              Form1->TntOrderGrid->horizontalHeader()->sectionSizeHint(c)) << c;
  }
  EXPECT_EQ(Form1->TntOrderGrid->font().pixelSize(), 12);
  EXPECT_EQ(Form1->TntOrderGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
  m->SetTitles({"A", "B"});
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "A");
  EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "TRK #") << "fewer titles keep the rest";
}

}  // namespace
