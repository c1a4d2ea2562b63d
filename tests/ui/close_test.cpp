// SPDX-License-Identifier: MIT
// Closing a shift and entering setup mode off the happy path: the counters a report uses,
// busy and silent dispensers, orders held without link, ticks let through by boxes and by
// the wait window, a dead poller, a failed save, a restart in the middle of a fuelling.
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <sqlite3.h>

#include "DutyHistory.h"
#include "LangLocale.h"
#include "Pass.h"
#include "ShiftReport.h"
#include "SummaryGrid.h"
#include "QMoneyEdit.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

class CloseTest : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
  }

  // Duty 1 closed (pump 1 stopped at 1000.00 l), duty 2 current with one finished order of
  // 200.00 l on pump 1; the controller's counter has grown by exactly that order.
  void PrepareShift(const std::vector<std::pair<int, int>>& ATRKs = {{1, 1}, {2, 2}}) {
    PrepareConfig(SimPortName, ATRKs);
    ExecWork(
        "INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
        "INSERT INTO Reports VALUES(1,1,1,50000,100000,50000,50000,0);"
        "INSERT INTO Reports VALUES(2,1,2,7000,7000,0,0,0);"
        "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,2,1,4550,20000,91000,'2024-01-02 09:00:00',"
        "'2024-01-02 09:10:00',20000,91000);");
    Sim.SetTotals(1, 1, 120000, 0);
    Sim.SetTotals(2, 1, 7000, 0);
  }

  int64_t Count(const std::string& ATable) { return WorkScalar("SELECT COUNT(*) FROM " + ATable); }

  // Clicks the setup-mode button; the password dialog, when it comes, gets the password.
  void ClickSave() {
    OnModal<TfPass>([](TfPass* d) {
      TypeInto(d->tedPass, QString::fromLatin1(kPassword));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }

  // Commands to the simulated controller from another station (a port of its own).
  void Controller(uint8_t AAddress, const std::function<void(TPtnLL&)>& ACommands) {
    TSimComm direct(Sim);
    TPtnLL ctl(AAddress, &direct);
    ACommands(ctl);
  }
  // Waits until the poller has seen the state on dispenser AIndex.
  bool Shows(size_t AIndex, int32_t AState) {
    return WaitFor([&] { return Form1->FTRKs[AIndex]->FPtnLL->FState.load() == AState; });
  }
  static QString L(int N) { return GetLangString(N); }
  static std::vector<std::string> Texts(std::initializer_list<QString> ATexts) {
    std::vector<std::string> t;
    for (const QString& s : ATexts) t.push_back(s.toStdString());
    return t;
  }
};

TEST_F(CloseTest, SetupModeCloseReadsEveryCounterItself) {
  PrepareShift();
  ASSERT_TRUE(StartStation());
  // Recorded after the start: the close must recompute the sums, not use the start's.
  ExecWork("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,1,4550,1000,4550,'2024-01-02 11:00:00',"
           "'2024-01-02 11:01:00',1000,4550);");
  Sim.SetTotals(1, 1, 121000, 0);
  // The station may have read the idle pump's counter, but not this value: the report's end
  // counter can only come from the close's own read.
  EXPECT_NE(Form1->FTRKs[0]->FPtnLL->FTotalVolume[1].load(), 121000) << "read before the close";
  Answers = {ID_OK_};  // question 74
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_EQ(BoxTexts(), Texts({L(74)}));
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 100000, 121000, 21000, 21000, 0},
                                                          {2, 7000, 7000, 0, 0, 0}}));
}

TEST_F(CloseTest, UnansweredCounterIsConfirmedOrTheCloseIsCancelled) {
  PrepareShift();
  Sim.SetFault(2, TSimFault::Silent);  // pump 2 never answers in this run
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();  // pump 1's counter read once
  const QDateTime readAt = Form1->FTRKs[0]->FCounterReadAt;
  ASSERT_TRUE(readAt.isValid());
  Sim.SetTotals(1, 1, 125000, 0);  // grew since; nobody can read it now
  Sim.SetFault(1, TSimFault::Silent);
  ASSERT_TRUE(Shows(0, csNoLink));

  const QString pump1 = L(545).arg(1).arg(
      L(86).arg(LangLocale().toString(readAt, QLocale::ShortFormat)));
  const QString pump2 = L(545).arg(2).arg(L(547));
  // Cancel at the second pump: nothing is written.
  Answers = {ID_OK_, ID_OK_, ID_CANCEL_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(BoxTexts(), Texts({L(68), pump1, pump2}));
  EXPECT_EQ(Count("Reports"), 2);
  EXPECT_EQ(Form1->FDutyID, 2);

  // Both confirmed: neither stop counter is known (a counter read before the close is no
  // reading at the close); the rows hold no difference and their marks say so.
  Boxes.clear();
  Answers = {ID_OK_, ID_OK_, ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(BoxTexts(), Texts({L(68), pump1, pump2}));
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 100000, 100000, 0, 20000, 0},
                                                          {2, 7000, 7000, 0, 0, 0}}));
  EXPECT_EQ(Count("CounterMarks WHERE DutyID=2 AND StopUnread<>0"), 2);
  EXPECT_EQ(Form1->FDutyID, 3);
}

TEST_F(CloseTest, CloseShiftIsRefusedWhileAPumpIsBusyAlsoWhenItTurnsBusyDuringTheQuestion) {
  PrepareShift();
  ASSERT_TRUE(StartStation());
  Controller(2, [](TPtnLL& c) { c.SetDose(1, 1, 500); });
  ASSERT_TRUE(Shows(1, csPreset));
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(BoxTexts(), Texts({L(83).arg(QStringLiteral("2"))}));
  EXPECT_EQ(Boxes[0].Flags, MB_OK_);
  EXPECT_EQ(Count("Reports"), 2);

  // Idle at the click; a nozzle is lifted while the question is up.
  Controller(2, [](TPtnLL& c) {
    c.Stop();
    c.ResetTransaction();
  });
  ASSERT_TRUE(Shows(1, csIdle));
  Boxes.clear();
  OnBox = [this](const TShownBox& ABox) {
    if (ABox.Text != L(68)) return;
    Controller(1, [](TPtnLL& c) {
      c.SetDose(1, 1, 500);
      c.Start();
    });
    Sim.LiftNozzle(1);
    ASSERT_TRUE(Shows(0, csFuelling));
  };
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(BoxTexts(), Texts({L(68), L(83).arg(QStringLiteral("1"))}));
  EXPECT_EQ(Count("Reports"), 2);
  EXPECT_EQ(Count("Dutys WHERE StopDate IS NULL"), 1);
  EXPECT_EQ(Form1->FDutyID, 2);
}

TEST_F(CloseTest, OrderHeldWithoutLinkIsClosedOnlyWhenTheOperatorAgrees) {
  PrepareShift({{1, 1}});
  // Pump 1 was fuelling when its link dropped: the order is held with 4.00 l recorded.
  ExecWork("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(5,2,1,4550,1000,4550,'2024-01-02 12:00:00',NULL,400,1820);");
  Sim.SetFault(1, TSimFault::Silent);
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(Form1->FTRKs[0]->HasOrder());
  ASSERT_TRUE(Shows(0, csNoLink));
  const QString held = L(84).arg(1).arg(FormatSum(4.0).trimmed());
  const QString counter = L(545).arg(1).arg(L(547));

  Answers = {ID_OK_, ID_OK_, ID_CANCEL_};  // 74, the counter, the held order
  ClickSave();
  EXPECT_EQ(BoxTexts(), Texts({L(74), counter, held}));
  EXPECT_FALSE(Form1->FConfigMode);
  EXPECT_TRUE(Form1->FTRKs[0]->HasOrder());
  EXPECT_EQ(Count("Reports WHERE DutyID=2"), 0);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 1);

  // Setup mode stays reachable: agreed, the order is closed with what was recorded.
  Boxes.clear();
  Answers = {ID_OK_, ID_OK_, ID_OK_};
  ClickSave();
  EXPECT_EQ(BoxTexts(), Texts({L(74), counter, held}));
  EXPECT_TRUE(Form1->FConfigMode);
  const auto row = QueryWork("SELECT StopDate, LitrOut, DutyID FROM Orders WHERE Key=5");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_FALSE(row[0][0].IsNull());
  EXPECT_EQ(row[0][1].AsInteger(), 400);
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 100000, 100000, 0, 20400, 0}}))
      << "the stop counter was not read: no difference is stored";
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 0);
}

// ---- Boxes are holes in time: what a box was about is read again after it --------------
// The boxes below run a nested event loop while they are up (the station's ticks fire, the
// poller reads, customers act), as a real modal box does, and are answered afterwards.

TEST_F(CloseTest, HeldOrderWhoseLinkReturnsUnderTheBoxIsNotClosed) {
  PrepareShift({{1, 1}});
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550; }));
  t.UpdateView();
  t.FVisTRK->FLitrInEdit->SetValue(5.0);
  t.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(t.HasOrder());
  const int64_t key = t.FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(705);
  ASSERT_TRUE(WaitFor([&] { return t.FOrder->FLitrOut > 0 &&
                                   t.FOrder->FLitrOut == Sim.Dispenser(1).CurVolume; }));
  Sim.SetFault(1, TSimFault::Silent);  // the link drops in the middle of the sale
  ASSERT_TRUE(Shows(0, csNoLink));
  const int32_t recorded = t.FOrder->FLitrOut;
  // Read at the order's start (its totalizer is kept with it).
  const QDateTime readAt = t.FCounterReadAt;
  ASSERT_TRUE(readAt.isValid());
  const QString held = L(84).arg(1).arg(FormatSum(recorded / 100.0).trimmed());
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text != held) return;
    // Under the box the link returns and the customer goes on fuelling.
    Sim.SetFault(1, TSimFault::None);
    Sim.Advance(3000);
    WaitFor([&] { return t.FOrder && t.FOrder->FLitrOut == Sim.Dispenser(1).CurVolume; });
  };
  Answers = {ID_OK_, ID_OK_, ID_OK_};  // the question, pump 1's counter, the held order
  Form1->tbtCloseDutyClick();
  OnBox = nullptr;
  EXPECT_EQ(BoxTexts(),
            Texts({L(68),
                   L(545).arg(1).arg(L(86).arg(LangLocale().toString(readAt, QLocale::ShortFormat))),
                   held, L(83).arg(1)}));
  ASSERT_TRUE(t.HasOrder()) << "the order was closed while its sale went on";
  EXPECT_EQ(t.FOrder->FKey, key);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 1);
  EXPECT_EQ(Count("Reports WHERE DutyID=2"), 0);
  EXPECT_EQ(Form1->FDutyID, 2);

  // The sale ends at its dose; the panel's Close order records all of it.
  Sim.Advance(10000);
  Sim.HangNozzle(1);
  ASSERT_TRUE(Shows(0, csFinished));
  ASSERT_EQ(Sim.Dispenser(1).CurVolume, 500);
  t.StartStopClick();
  EXPECT_FALSE(t.HasOrder());
  const auto row = QueryWork("SELECT StopDate, LitrOut FROM Orders WHERE Key=" + std::to_string(key));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_FALSE(row[0][0].IsNull());
  EXPECT_EQ(row[0][1].AsInteger(), 500);
}

TEST_F(CloseTest, HeldOrderReplacedByANewOneUnderTheBoxIsNotClosedInItsPlace) {
  PrepareShift({{1, 1}});
  Sim.SetAutoResetMs(500);
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550; }));
  t.AutoModeClick();
  Sim.LiftNozzle(1);  // the automatic tick opens an order
  ASSERT_TRUE(WaitFor([&] { return t.HasOrder() && t.FPtnLL->FState.load() == csFuelling; }));
  const int64_t first = t.FOrder->FKey;
  Sim.Advance(1500);
  ASSERT_TRUE(WaitFor([&] { return t.FOrder->FLitrOut > 0; }));
  Sim.SetFault(1, TSimFault::Silent);
  ASSERT_TRUE(Shows(0, csNoLink));
  const QString held = L(84).arg(1).arg(FormatSum(t.FOrder->FLitrOut / 100.0).trimmed());
  int64_t second = 0;
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text != held) return;
    // Under the box: the link returns, the customer hangs up, the controller goes idle and a
    // tick closes that order; the next customer lifts and a tick opens a new order; the link
    // drops again.
    Sim.SetFault(1, TSimFault::None);
    Sim.HangNozzle(1);
    Sim.Advance(1000);
    WaitFor([&] { return !t.HasOrder(); });
    Sim.LiftNozzle(1);
    WaitFor([&] { return t.HasOrder() && t.FPtnLL->FState.load() == csFuelling; });
    second = t.HasOrder() ? t.FOrder->FKey : 0;
    Sim.SetFault(1, TSimFault::Silent);
    Shows(0, csNoLink);
  };
  // The question, pump 1's counter, the first held order (OK), then the new one (Cancel).
  Answers = {ID_OK_, ID_OK_, ID_OK_, ID_CANCEL_};
  Form1->tbtCloseDutyClick();
  OnBox = nullptr;
  ASSERT_NE(second, 0);
  ASSERT_NE(second, first);
  ASSERT_EQ(Boxes.size(), 4u);
  EXPECT_TRUE(Boxes[3].Text.startsWith(L(84).arg(1).section(QStringLiteral("%2"), 0, 0)))
      << Boxes[3].Text.toStdString();
  ASSERT_TRUE(t.HasOrder()) << "the new order was closed by the answer about the old one";
  EXPECT_EQ(t.FOrder->FKey, second);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL AND Key=" +
                       std::to_string(second)), 1);
  EXPECT_EQ(Form1->FDutyID, 2);
  Sim.SetFault(1, TSimFault::None);
}

TEST_F(CloseTest, CountersAreReadAgainAfterABoxUnderWhichASaleWasMade) {
  PrepareShift();
  Sim.SetFault(2, TSimFault::Silent);  // pump 2 never answers
  Sim.SetAutoResetMs(500);
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550; }));
  t.AutoModeClick();
  const QString unread2 = L(545).arg(2).arg(L(547));
  int32_t sold = 0;
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text != unread2) return;
    // Under the box a customer on pump 1 takes about 4 l; the controller returns to idle and
    // the tick closes that order.
    Sim.LiftNozzle(1);
    WaitFor([&] { return t.HasOrder() && t.FPtnLL->FState.load() == csFuelling; });
    Sim.Advance(6000);
    Sim.HangNozzle(1);
    sold = Sim.Dispenser(1).CurVolume;
    Sim.Advance(1000);
    WaitFor([&] { return !t.HasOrder(); });
  };
  Answers = {ID_OK_, ID_OK_};  // the question, pump 2's counter
  Form1->tbtCloseDutyClick();
  OnBox = nullptr;
  ASSERT_GT(sold, 300);
  EXPECT_EQ(BoxTexts(), Texts({L(68), unread2}));
  EXPECT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(Reports(2),
            (std::vector<std::vector<int64_t>>{{1, 100000, 120000 + sold, 20000 + sold, 20000 + sold, 0},
                                               {2, 7000, 7000, 0, 0, 0}}));
}

TEST_F(CloseTest, PumpTurningBusyUnderTheCloseProgramBoxKeepsTheProgramOpen) {
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(Shows(0, csIdle));
  OnBox = [this](const TShownBox& ABox) {
    if (ABox.Text != L(70)) return;
    Controller(1, [](TPtnLL& c) { c.SetDose(1, 1, 500); });
    Shows(0, csPreset);
  };
  Answers = {ID_OK_};
  EXPECT_FALSE(Form1->close()) << "closed while pump 1 was preset";
  OnBox = nullptr;
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, L(70));
}

TEST_F(CloseTest, PumpTurningBusyUnderThePasswordBoxKeepsTheLineRunning) {
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(Shows(0, csIdle));
  // No orders: no duty question; the last look before the line stops comes after the
  // password, and the controller was preset from elsewhere meanwhile.
  OnModal<TfPass>([this](TfPass* d) {
    Controller(1, [](TPtnLL& c) { c.SetDose(1, 1, 500); });
    Shows(0, csPreset);
    TypeInto(d->tedPass, QString::fromLatin1(kPassword));
    QTest::keyClick(d->tedPass, Qt::Key_Return);
  });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  EXPECT_EQ(BoxTexts(), Texts({L(15) + QLatin1Char('\n') + L(88).arg(QStringLiteral("1"))}));
  ASSERT_EQ(Form1->FTRKs.size(), 1u);
  EXPECT_TRUE(WaitFor(Polling));
}

TEST_F(CloseTest, OrderOpenedByATickUnderTheWaitWindowGetsTheNewDuty) {
  PrepareShift({{1, 1}});
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  t.FTimer->stop();
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550; }));
  t.AutoModeClick();
  Sim.LiftNozzle(1);  // the customer calls: the next automatic tick opens an order
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FStatusFlag.load(); }));
  // A duty opened meanwhile; the tick is due while LoadDuty's wait window is up.
  ExecWork("UPDATE Dutys SET StopDate='2024-01-02 20:00:00' WHERE DutyID=2;"
           "INSERT INTO Dutys VALUES(3,3,'2024-01-02 20:00:00',NULL);");
  QTimer::singleShot(0, &t, &TTRK::TimerTick);
  Form1->LoadDuty();
  ASSERT_TRUE(t.HasOrder()) << "the tick ran under the wait window";
  EXPECT_EQ(t.FOrder->FDutyID, 3);
  EXPECT_EQ(WorkScalar("SELECT DutyID FROM Orders WHERE StopDate IS NULL"), 3);
}

TEST_F(CloseTest, LoadingTheDutyAgainKeepsTheOrderADispenserHolds) {
  PrepareShift({{1, 1}});
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  t.FTimer->stop();
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550 && t.FStatusNo.load() > 2; }));
  t.UpdateView();  // the panel shows the controller's price
  t.FVisTRK->FLitrInEdit->SetValue(10.0);
  t.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(t.HasOrder());
  const TOrder before = *t.FOrder;
  ASSERT_GT(before.FDoseStatusNo, 0u);
  Form1->LoadDuty();
  ASSERT_TRUE(t.HasOrder());
  EXPECT_EQ(t.FOrder->FKey, before.FKey);
  EXPECT_EQ(t.FOrder->FDoseStatusNo, before.FDoseStatusNo)
      << "status reads made before the dose would vouch for the previous sale";
  EXPECT_EQ(t.FOrder->FAcceptedNo, before.FAcceptedNo);
}

// Fails every write after Fail is set, as a broken driver does.
class TFailingComm : public TSimComm {
 public:
  using TSimComm::TSimComm;
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    if (Fail) throw std::runtime_error("port driver failed");
    return TSimComm::Write(AData, ACount);
  }
  static inline std::atomic<bool> Fail{false};
};

TEST_F(CloseTest, DeadPollerShowsNoLinkOnEveryPanel) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  CreateStationObjects();
  TFailingComm::Fail = false;
  Form1->PortFactory = [this](const std::string&) -> std::unique_ptr<TZMyComm> {
    return std::make_unique<TFailingComm>(Sim);
  };
  Form1->InitAfterCreate();
  ASSERT_TRUE(Shows(0, csIdle));
  ASSERT_TRUE(Shows(1, csIdle));
  TFailingComm::Fail = true;
  ASSERT_TRUE(WaitFor([] { return Form1->FPollThread->Dead(); }));
  EXPECT_TRUE(WaitFor([this] { return !Boxes.empty(); }));
  for (TTRK* t : Form1->FTRKs) {
    EXPECT_EQ(t->FPtnLL->FState.load(), csNoLink) << t->FTRKNo;
    EXPECT_EQ(t->FVisTRK->FStateLabel->text(), L(37));
  }
  TFailingComm::Fail = false;
}

TEST_F(CloseTest, FailedPortSaveKeepsSetupModeAndLeavingLoadsTheDuty) {
  PrepareShift({{1, 1}});
  ASSERT_TRUE(StartStation());
  Answers = {ID_OK_};
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  ASSERT_TRUE(Form1->FTRKs.empty());
  Form1->tcbCOMPORT->setEditText(QStringLiteral("/dev/ttyUSB7"));
  ASSERT_EQ(sqlite3_exec(DM->zConConfig.Handle(), "PRAGMA query_only=1", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Boxes.clear();
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_EQ(Boxes.size(), 1u) << "the error is shown";
  EXPECT_TRUE(Form1->FConfigMode);
  EXPECT_EQ(Form1->tbtSave->text(), L(14));
  EXPECT_TRUE(Form1->tcbCOMPORT->isEnabled());
  EXPECT_TRUE(Form1->FTRKs.empty()) << "the line stays stopped";

  // Mended: leaving works, the line restarts on the stored port and the duty is loaded.
  ASSERT_EQ(sqlite3_exec(DM->zConConfig.Handle(), "PRAGMA query_only=0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Form1->tcbCOMPORT->setEditText(QString::fromStdString(SimPortName));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  ASSERT_EQ(Form1->FTRKs.size(), 1u);
  EXPECT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(Form1->FTRKs[0]->FDutyID, 3) << "the new dispensers know the duty";
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, 120000) << "sums of the loaded duty";
}

TEST_F(CloseTest, RestartMidFuellingClosesTheOrderWithTheControllersFinalVolume) {
  PrepareConfig(SimPortName, {{1, 1}});
  // The station was killed at 7.14 l; the sale went on to 7.40 l and ended.
  Controller(1, [this](TPtnLL& c) {
    c.SetDose(1, 1, 740);
    c.Start();
    Sim.LiftNozzle(1);
    Sim.Advance(60000);
    Sim.HangNozzle(1);
    c.ResetTransaction();
  });
  ASSERT_EQ(Sim.Dispenser(1).CurVolume, 740);
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-02 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,1000,4550,'2024-01-02 09:00:00',NULL,714,3249);");
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(WaitFor([] { return !Form1->FTRKs[0]->HasOrder(); }));
  const auto row = QueryWork("SELECT StopDate, LitrOut, CashOut FROM Orders WHERE Key=1");
  EXPECT_FALSE(row[0][0].IsNull());
  EXPECT_EQ(row[0][1].AsInteger(), 740);
  EXPECT_EQ(row[0][2].AsInteger(), Sim.Dispenser(1).CurMoney);
}

TEST_F(CloseTest, RestartedOrderWhoseDoseNeverArrivedTakesNoOldSale) {
  PrepareConfig(SimPortName, {{1, 1}});
  // The previous customer's sale of 7.40 l; the next order's dose was lost on the line and the
  // station killed before any value of it was recorded (LitrOut still NULL).
  Controller(1, [this](TPtnLL& c) {
    c.SetDose(1, 1, 740);
    c.Start();
    Sim.LiftNozzle(1);
    Sim.Advance(60000);
    Sim.HangNozzle(1);
    c.ResetTransaction();
  });
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-02 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,740,33670,'2024-01-02 09:00:00',"
           "'2024-01-02 09:02:00',740,33670);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,1,1,4550,1000,4550,'2024-01-02 09:05:00',NULL,NULL,NULL);");
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(WaitFor([] { return !Form1->FTRKs[0]->HasOrder(); }));
  const auto row = QueryWork("SELECT StopDate, LitrOut FROM Orders WHERE Key=2");
  EXPECT_FALSE(row[0][0].IsNull());
  EXPECT_EQ(row[0][1].AsInteger(), 0) << "the previous customer's sale is not this order's";
}

TEST_F(CloseTest, FirstShiftAndAnAddedPumpStartFromTheControllersCounter) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, 123456789, 0);
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FDutyID, 1);
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, 123456789);
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=1 AND TRKNo=1"), 123456789);
  // A 2.00 l order; the counter moves by as much. A restart keeps the start counter.
  ExecWork("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,1,1,4550,200,9100,'2024-01-02 09:00:00',"
           "'2024-01-02 09:01:00',200,9100);");
  Sim.SetTotals(1, 1, 123456989, 0);
  StopStation();
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, 123456789);
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(Reports(1),
            (std::vector<std::vector<int64_t>>{{1, 123456789, 123456989, 200, 200, 0}}));

  // Pump 2 added later: its first shift starts from its own counter, not from 0.
  StopStation();
  Sim.AddDispenser(2);
  Sim.SetTotals(2, 1, 55500000, 0);
  {
    TDM dm;
    dm.OpenDatabases(".");
    dm.zConConfig.ExecScript("INSERT INTO TRKs VALUES(2,2,2)");
  }
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, 123456989);
  EXPECT_EQ(Form1->FTRKs[1]->FTRKStartSum, 55500000);
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 123456989, 123456989, 0, 0, 0},
                                                          {2, 55500000, 55500000, 0, 0, 0}}));
}

TEST_F(CloseTest, CountersAboveTwoBillionHundredthsShowUnsigned) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, 4294967000LL, 0);
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();
  EXPECT_EQ(Form1->SumCell(1, 2), FormatSum(42949670.00));
}

// The totalizer has 12 digits: its largest value is shown whole and fits its column, also in
// the difference columns with a sign.
TEST_F(CloseTest, TwelveDigitCountersAreShownWholeAndFitTheColumns) {
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
           "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
           "INSERT INTO Reports VALUES(1,1,1,0,999999999999,999999999999,0,999999999999);");
  // Set back by half the field: a negative difference of 12 digits, shown as it is.
  Sim.SetTotals(1, 1, 500000000000LL, 0);
  ASSERT_TRUE(StartStation());
  Form1->GetSummaryAllClick();
  EXPECT_EQ(Form1->SumCell(1, 1), FormatSum(9999999999.99));
  EXPECT_EQ(Form1->SumCell(1, 2), FormatSum(5000000000.00));
  EXPECT_EQ(Form1->SumCell(1, 3), FormatSum(-4999999999.99));
  EXPECT_EQ(Form1->SumCell(1, 5), FormatSum(-4999999999.99));
  const QFontMetrics fm(Form1->tsgSum->font());
  for (int c = 1; c <= 5; ++c)
    EXPECT_LE(fm.horizontalAdvance(Form1->SumCell(1, c)), Form1->tsgSum->columnWidth(c) - 4)
        << c << " " << Form1->SumCell(1, c).toStdString();
}

// A pump's totalizer stands just below 9999999999.99 l at the start of the shift and comes
// round to 0 during a sale: the report, the summary and the history show the litres really
// dispensed, which reconcile with the orders; the counters are stored and read back whole.
TEST_F(CloseTest, ShiftAcrossTheTotalizersWrapReportsTheTrueDifference) {
  constexpr int64_t kStart = 999999999900LL;  // 1.00 l before the wrap
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
           "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
           "INSERT INTO Reports VALUES(1,1,1,999999000000,999999999900,999900,999900,0);");
  Sim.SetTotals(1, 1, kStart, 0);
  Sim.SetAutoResetMs(500);
  ASSERT_TRUE(StartStation());
  TTRK& t = *Form1->FTRKs[0];
  EXPECT_EQ(t.FTRKStartSum, kStart) << "the previous stop counter read back whole";
  ASSERT_TRUE(WaitFor([&] { return t.FPtnLL->FPrice[1].load() == 4550; }));
  // A customer takes about 4 l in automatic mode; the tick closes the order at idle.
  t.AutoModeClick();
  Sim.LiftNozzle(1);
  ASSERT_TRUE(WaitFor([&] { return t.HasOrder() && t.FPtnLL->FState.load() == csFuelling; }));
  Sim.Advance(6000);
  Sim.HangNozzle(1);
  const int64_t sold = Sim.Dispenser(1).CurVolume;
  Sim.Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return !t.HasOrder(); }));
  t.AutoModeClick();
  ASSERT_GT(sold, 100) << "the sale passes the wrap";
  const int64_t stop = Sim.Dispenser(1).TotalVolume[1];
  ASSERT_EQ(stop, kStart + sold - kTotalizerModulus);
  EXPECT_EQ(WorkScalar("SELECT SUM(LitrOut) FROM Orders WHERE DutyID=2"), sold);

  Form1->GetSummaryAllClick();
  EXPECT_EQ(Form1->SumCell(1, 1), FormatSum(kStart / 100.0));
  EXPECT_EQ(Form1->SumCell(1, 2), FormatSum(stop / 100.0));
  EXPECT_EQ(Form1->SumCell(1, 3), FormatSum(sold / 100.0));
  EXPECT_EQ(Form1->SumCell(1, 4), FormatSum(sold / 100.0));
  EXPECT_EQ(Form1->SumCell(1, 5), FormatSum(0.0));

  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, kStart, stop, sold, sold, 0}}));
  EXPECT_EQ(t.FTRKStartSum, stop) << "the next shift starts where this one stopped";

  TConnection work;
  work.OpenExisting("Work.db");
  const auto rows = ReadDutyReport(work, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].StartSum, kStart);
  EXPECT_EQ(rows[0].StopSum, stop);
  EXPECT_EQ(rows[0].TRKItog, sold);
  EXPECT_EQ(rows[0].DifItog, 0);
  const auto duty = ReadDuty(work, 2);
  ASSERT_TRUE(duty);
  const TShiftReport paper = ClosedShiftReport(work, *duty);
  ASSERT_EQ(paper.Rows.size(), 1u);
  EXPECT_EQ(ReportRowCells(paper.Rows[0], false).mid(1),
            (QStringList{FormatSum(kStart / 100.0).trimmed(), FormatSum(stop / 100.0).trimmed(),
                         FormatSum(sold / 100.0).trimmed(), FormatSum(sold / 100.0).trimmed(),
                         FormatSum(0.0).trimmed()}));
}

// A first shift's start counter above 2^32 is kept whole in Work.db and survives a restart.
TEST_F(CloseTest, StartCounterAboveThirtyTwoBitsSurvivesARestart) {
  constexpr int64_t kCounter = 12345678901LL;  // 123,456,789.01 l
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, kCounter, 0);
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->FDutyID, 1);
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=1 AND TRKNo=1"), kCounter);
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, kCounter);
  Sim.SetTotals(1, 1, kCounter + 250, 0);
  StopStation();
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, kCounter);
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  EXPECT_EQ(Reports(1),
            (std::vector<std::vector<int64_t>>{{1, kCounter, kCounter + 250, 250, 0, 250}}));
  EXPECT_EQ(Form1->FTRKs[0]->FTRKStartSum, kCounter + 250);
}

}  // namespace
