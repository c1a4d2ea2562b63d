// SPDX-License-Identifier: MIT
// The event log through the station: every kind comes out of the path that causes it (the
// setup dialogs, a price typed on a panel, a close with its boxes, a link lost and back on
// the simulator, a port pulled and plugged in again, a station ended without its close and
// started again), checked row by row; a change rolled back leaves no event; the window's
// filters and paging.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <sqlite3.h>

#include <QDir>
#include <QCheckBox>
#include <QProcess>
#include <QRegularExpression>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>

#include "AddForm.h"
#include "DutyHistory.h"
#include "EventLog.h"
#include "EventLogWindow.h"
#include "Mx7Server.h"
#include "../common/PtyLine.h"
#include "Pass.h"
#include "QMoneyEdit.h"
#include "ShiftHistory.h"
#include "ShiftReport.h"
#include "VisTrk.h"
#include "fChangePass.h"
#include "fMeterTests.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

class EventsTest : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
  }
  // The station on the in-process simulator; without its poller every poll step and tick is
  // run by Step.
  void Start(const std::vector<std::pair<int, int>>& ATRKs, bool APrepare = true) {
    if (APrepare) PrepareConfig(SimPortName, ATRKs);
    CreateStationObjects();
    Form1->StartPoller = false;
    Form1->PortFactory = [this](const std::string& AName) -> std::unique_ptr<TZMyComm> {
      if (AName != SimPortName) throw ECommError(AName, PortOpenError);
      return std::make_unique<TSimComm>(Sim, AName);
    };
    Form1->InitAfterCreate();
    ASSERT_FALSE(Form1->FDBFailed);
    StopTimers();
  }
  static void StopTimers() {
    for (TTRK* t : Form1->FTRKs) t->FTimer->stop();
  }
  // One poll step of every pump, then one tick of each.
  void Step(int AMs = 500) {
    Sim.Advance(AMs);
    for (TTRK* t : Form1->FTRKs) t->Poll();
    for (TTRK* t : Form1->FTRKs) {
      t->TimerTick();
      t->FTimer->stop();
    }
  }
  // Events after key AAfter as "kind|pump|shift|old|new|text".
  std::vector<std::string> Events(int64_t AAfter = 0) {
    std::vector<std::string> out;
    for (const auto& r : QueryWork("SELECT Kind, TRKNo, DutyID, OldValue, NewValue, Info FROM Events"
                                   " WHERE Key>" + std::to_string(AAfter) + " ORDER BY Key")) {
      std::string s;
      for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r[i].AsString();
      out.push_back(s);
    }
    return out;
  }
  int64_t LastKey() { return WorkScalar("SELECT Coalesce(Max(Key),0) FROM Events"); }

  void ClickSave() {
    OnModal<TfPass>([](TfPass* d) {
      TypeInto(d->tedPass, QString::fromLatin1(kPassword));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }
  static void SelectNumber(int ANo) {
    for (QTableWidgetItem* it : Form1->tsgTRK->findItems(QString::number(ANo), Qt::MatchExactly))
      if (it->column() == 0) Form1->tsgTRK->setCurrentCell(it->row(), 0);
  }
  static void PumpDialog(QPushButton* AButton, int ANo, int AAdr) {
    OnModal<TfAddForm>([ANo, AAdr](TfAddForm* d) {
      TypeInto(d->seTRKNo, QString::number(ANo));
      TypeInto(d->seAdrTRK, QString::number(AAdr));
      QTest::mouseClick(d->tbtSave, Qt::LeftButton);
      if (d->isVisible()) QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
    });
    QTest::mouseClick(AButton, Qt::LeftButton);
  }
  // Types a price on pump AIndex's panel and presses Enter (the question is answered OK).
  static void TypePrice(size_t AIndex, const QString& APrice) {
    TQMoneyEdit* e = Form1->FTRKs[AIndex]->FVisTRK->FPriceEdit;
    e->setFocus();
    e->SetValue(APrice.toDouble());
    QTest::keyClick(e, Qt::Key_Return);
  }
  static void TypeDose(size_t AIndex, const QString& ALitres) {
    TQMoneyEdit* e = Form1->FTRKs[AIndex]->FVisTRK->FLitrInEdit;
    TypeInto(e, ALitres);
    QTest::keyClick(e, Qt::Key_Return);
  }
};

// The program's start, the setup dialogs and every setting of setup mode, one event each,
// with what was there before and what is there now; nothing for a save that changes nothing.
TEST_F(EventsTest, SetupModeAndItsSettings) {
  Start({{1, 1}});
  EXPECT_EQ(Events(), (std::vector<std::string>{"program-started||1|||"}));
  const int64_t k0 = LastKey();
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  PumpDialog(Form1->tbtAdd, 2, 5);
  SelectNumber(2);
  PumpDialog(Form1->tbtEdit, 3, 7);
  SelectNumber(1);
  PumpDialog(Form1->tbtEdit, 1, 1);  // saved unchanged: no event
  SelectNumber(3);
  Answers = {ID_CANCEL_, ID_OK_};
  QTest::mouseClick(Form1->tbtDel, Qt::LeftButton);  // cancelled: no event
  QTest::mouseClick(Form1->tbtDel, Qt::LeftButton);
  QTest::mouseClick(Form1->tchkFastPoll, Qt::LeftButton);
  Form1->tedTolerance->setText(QStringLiteral("0.75"));
  Form1->SaveTolerance();
  OnModal<TChangePass>([](TChangePass* d) {
    TypeInto(d->tedPass, QStringLiteral("s3cret-new"));
    TypeInto(d->tedDoublePass, QStringLiteral("s3cret-new"));
    QTest::mouseClick(d->tbtOK, Qt::LeftButton);
  });
  QTest::mouseClick(Form1->tbtnChangePass, Qt::LeftButton);
  SimPortName = "SIM2";
  Form1->tcbCOMPORT->setEditText(QStringLiteral("SIM2"));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);  // leaves setup mode, the port saved
  ASSERT_FALSE(Form1->FConfigMode);
  StopTimers();
  EXPECT_EQ(Events(k0), (std::vector<std::string>{
                            "setup-entered||1|||",
                            "pump-added|2|1||number 2, address 5|",
                            "pump-changed|3|1|number 2, address 5|number 3, address 7|",
                            "pump-removed|3|1|number 3, address 7||",
                            "poll-mode-changed||1|standard|fast|",
                            "tolerance-changed||1|0.50|0.75|",
                            "password-changed||1|||",
                            "port-changed||1|SIM|SIM2|",
                            "setup-left||1|||",
                        }));
  // Never the password itself, nor its stored form.
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM Events WHERE Info LIKE '%s3cret%' OR"
                       " NewValue LIKE '%argon%' OR OldValue LIKE '%argon%'"), 0);

  // The language, chosen in the list.
  const int64_t k1 = LastKey();
  Form1->tcbLangDropDown();
  Form1->tcbLang->setCurrentIndex(Form1->tcbLang->findText(QStringLiteral("Русский")));
  Form1->tcbLangCloseUp();
  const auto lang = Events(k1);
  ASSERT_EQ(lang.size(), 1u);
  EXPECT_EQ(lang[0], std::string("language-changed||1|.\\Lang\\Lang.Eng|.\\Lang\\Lang.Rus|"));
}

// A price typed on a panel: the controller's old price and the new one; a price the
// controller did not take (no link) leaves no event, nor does a question answered Cancel.
TEST_F(EventsTest, PriceChangedOnThePanel) {
  Start({{1, 1}, {2, 2}});
  Sim.SetPrice(2, 1, 5120);
  Step();
  const int64_t k0 = LastKey();
  TypePrice(0, QStringLiteral("47.10"));
  Answers = {ID_CANCEL_};
  TypePrice(1, QStringLiteral("50.00"));
  Sim.SetFault(2, TSimFault::Silent);
  TypePrice(1, QStringLiteral("52.00"));
  Sim.SetFault(2, TSimFault::None);
  Step();
  TypePrice(1, QStringLiteral("53.30"));
  EXPECT_EQ(Events(k0), (std::vector<std::string>{"price-changed|1|1|45.50|47.10|",
                                                   "price-changed|2|1|51.20|53.30|"}));
  EXPECT_EQ(Sim.Dispenser(1).Price[1], 4710);
}

// A link lost for two status reads and back; a single failed read is counted, not logged,
// and its count closes the run.
TEST_F(EventsTest, LinkLostAndBackOnTheSimulator) {
  Start({{1, 1}, {2, 2}});
  Step();
  const int64_t k0 = LastKey();
  Sim.SetFault(2, TSimFault::Silent);
  Step();
  Sim.SetFault(2, TSimFault::None);
  Step();
  EXPECT_TRUE(Events(k0).empty()) << "a drop shorter than one cycle is not logged";
  EXPECT_EQ(Form1->FTRKs[1]->FLinkWatch.ShortDrops(), 1u);
  Sim.SetFault(2, TSimFault::Silent);
  Step();
  Step();
  Step();
  Sim.SetFault(2, TSimFault::None);
  Step();
  Step();
  EXPECT_EQ(Events(k0), (std::vector<std::string>{"link-lost|2|1|||short drops so far: 1",
                                                   "link-back|2|1|||short drops so far: 1"}));
  // Lost and back between two ticks: both logged, in order.
  Sim.SetFault(1, TSimFault::Silent);
  for (int i = 0; i < 2; ++i) Form1->FTRKs[0]->Poll();
  Sim.SetFault(1, TSimFault::None);
  Form1->FTRKs[0]->Poll();
  Step();
  const auto e = Events(k0);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2], "link-lost|1|1|||short drops so far: 0");
  EXPECT_EQ(e[3], "link-back|1|1|||short drops so far: 0");

  // The close of the program says how many short drops there were.
  const int64_t k1 = LastKey();
  Answers = {ID_OK_};
  Form1->close();
  EXPECT_EQ(Events(k1), (std::vector<std::string>{"program-closed||1|||short link drops: pump 2: 1"}));
}

// A station ended without its close (as a kill leaves it) is found out at the next start; a
// closed one is not.
TEST_F(EventsTest, UncleanStopFoundAtTheNextStart) {
  Start({{1, 1}});
  const std::string started = QueryWork("SELECT EventDate FROM Events WHERE Key=1")[0][0].AsString();
  StopStation();  // no close: the window never asked
  Start({}, false);
  EXPECT_EQ(Events(1), (std::vector<std::string>{
                           "unclean-stop||1|||the run started " + started + " wrote no close",
                           "program-started||1|||"}));
  Answers = {ID_OK_};
  Form1->close();
  StopStation();
  const int64_t k = LastKey();
  Start({}, false);
  EXPECT_EQ(Events(k), (std::vector<std::string>{"program-started||1|||"}));
}

// The close of a shift with its boxes: the unread counter confirmed and the order held
// without link closed; the answers are in the event, which belongs to the closed shift.
// A close cancelled at a box, or one whose writing fails, leaves no event.
TEST_F(EventsTest, ShiftClosedWithTheOperatorsAnswers) {
  Start({{1, 1}, {2, 2}});
  Sim.SetFlow(1, 6.0);
  Step();
  TypeDose(0, QStringLiteral("10.00"));
  Sim.LiftNozzle(1);
  Step();
  Step();
  ASSERT_TRUE(Form1->FTRKs[0]->HasOrder());
  ASSERT_GT(Form1->FTRKs[0]->FOrder->FLitrOut, 0);
  const int64_t key = Form1->FTRKs[0]->FOrder->FKey;
  const std::string litres = EventLog::Hundredths(Form1->FTRKs[0]->FOrder->FLitrOut);
  Sim.SetFault(1, TSimFault::Silent);
  Sim.SetFault(2, TSimFault::Silent);
  Step();
  Step();
  const int64_t k0 = LastKey();
  Answers = {ID_OK_, ID_OK_, ID_CANCEL_};  // two unread counters, then the held order
  EXPECT_FALSE(Form1->CloseDuty());
  EXPECT_EQ(Events(k0), (std::vector<std::string>{})) << "cancelled: nothing";

  // The close's writing fails inside its transaction: no event either.
  {
    TConnection c;
    c.OpenExisting("Work.db");
    ASSERT_EQ(sqlite3_exec(c.Handle(),
                           "CREATE TRIGGER NoDuty BEFORE INSERT ON Dutys BEGIN"
                           " SELECT RAISE(ABORT,'full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Answers = {ID_OK_, ID_OK_, ID_OK_};
  EXPECT_THROW(Form1->CloseDuty(), std::exception);
  ExecWork("DROP TRIGGER NoDuty");
  // The held order was closed (its own event) before the failed write.
  EXPECT_EQ(Events(k0), (std::vector<std::string>{"order-closed-recorded|1|1||" + litres +
                                                   "|order " + std::to_string(key) +
                                                   ", held without link"}));
  const int64_t k1 = LastKey();
  Answers = {ID_OK_, ID_OK_};
  ASSERT_TRUE(Form1->CloseDuty());
  EXPECT_EQ(Events(k1), (std::vector<std::string>{
                            "shift-closed||1|1|2|pump 1: counter not read, not known; "
                            "pump 2: counter not read, not known; "}));
  EXPECT_EQ(Form1->FDutyID, 2);
}

// The operator stops a fuelling with the panel's button.
TEST_F(EventsTest, OrderStoppedByTheOperator) {
  Start({{1, 1}});
  Sim.SetFlow(1, 6.0);
  Step();
  TypeDose(0, QStringLiteral("10.00"));
  Sim.LiftNozzle(1);
  Step();
  ASSERT_EQ(Form1->FTRKs[0]->FPtnLL->FState.load(), csFuelling);
  const int64_t key = Form1->FTRKs[0]->FOrder->FKey;
  const int64_t k0 = LastKey();
  QTest::mouseClick(Form1->FTRKs[0]->FVisTRK->FStartStopBtn, Qt::LeftButton);
  EXPECT_EQ(Events(k0),
            (std::vector<std::string>{"order-stopped|1|1|||order " + std::to_string(key)}));
}

// An order left open by the run before is closed after the restart with what its row
// recorded: logged as such.
TEST_F(EventsTest, OrderClosedAfterARestart) {
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2026-01-01 08:00:00',NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(7,1,1,4550,1000,4550,'2026-01-01 09:00:00',NULL,250,1138)");
  Start({}, false);
  ASSERT_TRUE(Form1->FTRKs[0]->HasOrder());
  const int64_t k0 = LastKey();
  Step();
  EXPECT_FALSE(Form1->FTRKs[0]->HasOrder());
  EXPECT_EQ(Events(k0), (std::vector<std::string>{
                            "order-closed-recorded|1|1||2.50|order 7, after a restart"}));
}

// A meter test recorded through its window: the event goes with the test's row.
TEST_F(EventsTest, MeterTestRecorded) {
  Start({{1, 1}});
  Sim.SetFlow(1, 30.0);
  ASSERT_TRUE(Sim.SetMeterError(1, 0.8));
  Form1->ShowMeterTests();
  TfMeterTests* w = Form1->FMeterTests;
  w->FTimer->stop();
  w->Clock = [this] { return Sim.NowMs(); };
  auto step = [&] {
    Step();
    w->Tick();
  };
  step();
  const int64_t k0 = LastKey();
  w->tcbMeasure->setCurrentText(QStringLiteral("10.00"));
  w->StartClick();
  ASSERT_EQ(w->Run().Phase(), TMeterPhase::Running);
  Sim.LiftNozzle(1);
  for (int i = 0; i < 400 && w->Run().Phase() != TMeterPhase::AwaitMeasure; ++i) step();
  ASSERT_EQ(w->Run().Phase(), TMeterPhase::AwaitMeasure);
  Sim.HangNozzle(1);
  w->tedMeasured->setText(QString::number(Sim.Dispenser(1).LastTrueMl));
  w->RecordClick();
  ASSERT_EQ(w->Run().Phase(), TMeterPhase::Done);
  const MeterTests::TRow& r = w->Run().Row();
  EXPECT_EQ(Events(k0), (std::vector<std::string>{
                            "meter-test|1|1||fail|test " + std::to_string(r.Key) + ", order " +
                            std::to_string(r.OrderKey) + ", error 0.80 %"}));
}

// The shift history opens the window on the selected shift; the Settings tab on everything.
TEST_F(EventsTest, WindowOpensFromSettingsAndShiftHistory) {
  Start({{1, 1}});
  ExecWork("INSERT INTO Events VALUES(100,'2020-01-01 00:00:00','price-changed',1,5,'1.00','2.00','')");
  QTest::mouseClick(Form1->tbtEventLog, Qt::LeftButton);
  ASSERT_NE(Form1->FEventLog, nullptr);
  EXPECT_TRUE(Form1->FEventLog->isVisible());
  EXPECT_EQ(Form1->FEventLog->FModel->rowCount(), 2);
  Form1->ShowShiftHistory();
  Form1->FShiftHistory->SelectShift(0);
  QTest::mouseClick(Form1->FShiftHistory->FEventLogBtn, Qt::LeftButton);
  EXPECT_EQ(Form1->FEventLog->FShift->value(), 1);
  ASSERT_EQ(Form1->FEventLog->FModel->rowCount(), 1);
  EXPECT_EQ(Form1->FEventLog->FModel->Event(0).Kind, "program-started");
}

// The shift's PDF lists its price and setup events after the table, oldest first; other
// kinds and other shifts' events are not listed.
TEST_F(EventsTest, ShiftPdfListsPriceAndSetupEventsAfterTheTable) {
  Start({{1, 1}});
  Step();
  TypePrice(0, QStringLiteral("47.10"));
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  PumpDialog(Form1->tbtAdd, 2, 5);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  StopTimers();
  ExecWork("INSERT INTO Events VALUES(900,'2020-01-01 00:00:00','price-changed',1,99,'1.00','2.00','');"
           "INSERT INTO Events VALUES(901,'2020-01-01 00:00:00','link-lost',1,1,NULL,NULL,'')");
  Answers = {ID_OK_};
  ASSERT_TRUE(Form1->CloseDuty());
  const auto d = ReadDuty(DM->ZConWork, 1);
  ASSERT_TRUE(d);
  const TShiftReport r = ClosedShiftReport(DM->ZConWork, *d);
  const QString path = WorkDir() + QStringLiteral("/shift1.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(path, r, CurrentHeading()));
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  QStringList lines;
  for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (!l.trimmed().isEmpty()) lines << l.simplified();
  const int at = lines.indexOf(GetLangString(337));
  ASSERT_GE(at, 0) << lines.join(QLatin1Char('\n')).toStdString();
  const int table = lines.indexOf(QRegularExpression(QStringLiteral("^") + GetLangString(23) + "1 .*"));
  ASSERT_GE(table, 0);
  EXPECT_LT(table, at);
  QStringList listed = lines.mid(at + 1, 4);
  for (QString& l : listed) l = l.mid(20);  // without the time
  EXPECT_EQ(listed, (QStringList{GetLangString(308) + ", " + GetLangString(324) + " 1: 45.50 -> 47.10",
                                 GetLangString(303),
                                 GetLangString(305) + ", " + GetLangString(324) + " 2: -> number 2, address 5",
                                 GetLangString(304)}));
  EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(GetLangString(315)));
  EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("1.00 -> 2.00")));
}

// A short run as an operator has it: a link drop on pump 2, a price change on pump 1, a pump
// added in setup mode; the window lists them newest first with their names. With
// ZARNIC_SHOT_DIR set the window's picture is saved there as eventlog.png.
TEST_F(EventsTest, DemoRunInTheWindow) {
  Start({{1, 1}, {2, 2}});
  Form1->show();
  Step();
  Sim.SetFault(2, TSimFault::Silent);
  for (int i = 0; i < 3; ++i) Step();
  Sim.SetFault(2, TSimFault::None);
  Step();
  TypePrice(0, QStringLiteral("47.10"));
  Step();
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  PumpDialog(Form1->tbtAdd, 3, 3);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  StopTimers();
  QTest::mouseClick(Form1->tbtEventLog, Qt::LeftButton);
  TEventLogWindow* w = Form1->FEventLog;
  ASSERT_NE(w, nullptr);
  w->resize(1100, 360);
  QStringList kinds;
  for (int r = 0; r < w->FModel->rowCount(); ++r)
    kinds << w->FModel->data(w->FModel->index(r, TEventLogModel::colKind), Qt::DisplayRole).toString();
  EXPECT_EQ(kinds, (QStringList{GetLangString(304), GetLangString(305), GetLangString(303),
                                GetLangString(308), GetLangString(316), GetLangString(315),
                                GetLangString(300)}));
  if (const QByteArray dir = qgetenv("ZARNIC_SHOT_DIR"); !dir.isEmpty()) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/eventlog.png")));
  }
}

// ---- The port pulled and plugged in again ---------------------------------------------------

TEST_F(EventsTest, PortLostAndReopened) {
  // A stable by-id name: a reopen follows it to the adapter that comes back (a plain name
  // that now leads to another device is refused).
  QDir().mkpath(WorkDir() + QStringLiteral("/serial/by-id"));
  const std::string link = WorkDir().toStdString() + "/serial/by-id/usb-MX7LINK_E1-if00-port0";
  Sim.SetRealTime(true);
  auto line = std::make_unique<TPtyLine>(Sim, link);
  ASSERT_TRUE(line->Ok());
  PrepareConfig(link, {{1, 1}});
  CreateStationObjects();  // the real port
  Form1->InitAfterCreate();
  ASSERT_FALSE(Form1->FDBFailed);
  ASSERT_TRUE(WaitFor([] { return Form1->FTRKs[0]->FPtnLL->FState.load() == csIdle; }));
  const int64_t k0 = LastKey();
  line->HangUp();
  ASSERT_TRUE(WaitFor([&] { return Events(k0).size() >= 1; }, 5000));
  line = std::make_unique<TPtyLine>(Sim, link);
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& e : Events(k0))
      if (e.rfind("port-reopened", 0) == 0) return true;
    return false;
  }, 8000));
  std::vector<std::string> port;
  for (const std::string& e : Events(k0))
    if (e.rfind("port-", 0) == 0) port.push_back(e);
  ASSERT_EQ(port.size(), 2u);
  // Why, in words, with the system's number after it.
  EXPECT_EQ(port[0].rfind("port-lost||1||" + link + "|", 0), 0u) << port[0];
  const std::string why = port[0].substr(("port-lost||1||" + link + "|").size());
  EXPECT_NE(why.rfind("error ", 0), 0u) << "a bare number: " << port[0];
  EXPECT_NE(why.find(" (error "), std::string::npos) << port[0];
  EXPECT_EQ(port[1], "port-reopened||1||" + link + "|");
  line.reset();
}

// ---- The window -----------------------------------------------------------------------------

class EventWindowTest : public TStationFixture {};

TEST_F(EventWindowTest, FiltersPagesCopyAndCsv) {
  CopyRepoLangFiles();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  PrepareConfig(SimPortName, {});
  TConnection c;
  c.OpenExisting("Work.db");
  EventLog::EnsureTable(c);
  {
    TTransaction tr(c);
    // 450 link events on pumps 1..3, one a minute from 2026-03-01 00:00, then two prices.
    for (int i = 0; i < 450; ++i) {
      EventLog::TEvent e = EventLog::Make(i % 2 ? EventLog::TKind::LinkBack : EventLog::TKind::LinkLost,
                                          1 + i % 3);
      e.Date = FormatStamp(2026, 3, 1 + i / 1440, (i / 60) % 24, i % 60, 0);
      e.DutyID = 1;
      EventLog::Append(c, e);
    }
    EventLog::TEvent p = EventLog::Make(EventLog::TKind::PriceChanged, 2, std::string("45.50"),
                                        std::string("47.10"), "a, \"quoted\" text");
    p.Date = "2026-03-02 10:00:00";
    p.DutyID = 2;
    EventLog::Append(c, p);
    p.Date = "2026-03-03 10:00:00";
    p.OldValue = "47.10";
    p.NewValue = "48.00";
    p.Text.clear();
    EventLog::Append(c, p);
    tr.Commit();
  }
  TEventLogWindow w(c, nullptr);
  w.ShowFor();
  TEventLogModel& m = *w.FModel;
  ASSERT_EQ(m.rowCount(), TEventLogModel::kPage);
  EXPECT_EQ(m.Event(0).Date, "2026-03-03 10:00:00");  // newest first
  EXPECT_EQ(m.data(m.index(0, TEventLogModel::colKind), Qt::DisplayRole).toString(),
            GetLangString(308));
  ASSERT_TRUE(m.canFetchMore({}));
  m.fetchMore({});
  m.fetchMore({});
  EXPECT_EQ(m.rowCount(), 452);
  EXPECT_FALSE(m.canFetchMore({}));
  for (int r = 1; r < m.rowCount(); ++r)
    ASSERT_TRUE(m.Event(r - 1).Date > m.Event(r).Date ||
                (m.Event(r - 1).Date == m.Event(r).Date && m.Event(r - 1).Key > m.Event(r).Key));

  // Kind, pump and dates.
  w.FKind->setCurrentIndex(w.FKind->findData(QStringLiteral("price-changed")));
  EXPECT_EQ(m.rowCount(), 2);
  w.FPump->setValue(3);
  EXPECT_EQ(m.rowCount(), 0);
  w.FKind->setCurrentIndex(w.FKind->findData(QStringLiteral("link-lost")));
  EXPECT_EQ(m.rowCount(), 75);  // i even and i % 3 == 2
  w.FFrom->setDate(QDate(2026, 3, 1));
  w.FTo->setDate(QDate(2026, 3, 1));
  EXPECT_EQ(m.rowCount(), 75);
  w.FFrom->setDate(QDate(2026, 3, 2));
  EXPECT_EQ(m.rowCount(), 0);
  w.FKind->setCurrentIndex(0);
  w.FPump->setValue(0);
  w.FTo->setDate(QDate(2026, 3, 3));
  EXPECT_EQ(m.rowCount(), 2);
  w.FShift->setValue(2);
  EXPECT_EQ(m.rowCount(), 2);
  w.FShift->setValue(1);
  EXPECT_EQ(m.rowCount(), 0);

  // Copy and CSV of what the filter shows.
  w.FShift->setValue(2);
  const QString tab = QString(QChar('\t'));
  const QString copy = w.CopyText();
  const QStringList lines = copy.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], QStringLiteral("2026-03-03 10:00:00") + tab + GetLangString(308) + tab + "2" +
                          tab + "2" + tab + "47.10" + tab + "48.00" + tab);
  const QString path = WorkDir() + QStringLiteral("/events.csv");
  ASSERT_TRUE(w.SaveCsv(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString kind = GetLangString(308);
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            GetLangString(332) + "," + GetLangString(323) + "," + GetLangString(324) + "," +
                GetLangString(325) + "," + GetLangString(333) + "," + GetLangString(334) + "," +
                GetLangString(335) + "\r\n" +
                "2026-03-02 10:00:00," + kind + ",2,2,45.50,47.10,\"a, \"\"quoted\"\" text\"\r\n" +
                "2026-03-03 10:00:00," + kind + ",2,2,47.10,48.00,\r\n");
}

}  // namespace
