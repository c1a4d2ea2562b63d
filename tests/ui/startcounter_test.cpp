// SPDX-License-Identifier: MIT
// Where a shift's counter report starts and what it says of a counter nobody read: the start
// counter read at the pump's first answer (or the previous close's stop read at the same
// address), an order refused while its start cannot be read, addresses changed between two
// shifts, a Work.db of the version before the 64-bit counters, a link lost at the close and
// the reading typed from the pump's own totalizer. The line runs without its polling thread:
// every poll step and tick is made by the test, so each interleaving is the same at each run.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <map>

#include "DutyHistory.h"
#include "LangIds.h"
#include "LangLocale.h"
#include "MsgBox.h"
#include "ShiftDetails.h"
#include "ShiftHistory.h"
#include "ShiftReport.h"
#include "StartCounters.h"
#include "SummaryGrid.h"
#include "TypedCounter.h"
#include "VisTrk.h"
#include "QMoneyEdit.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

using namespace lang;

namespace {

QString L(int N) { return GetLangString(N); }

// The simulator's port, losing the replies of one command while a budget lasts (the
// controller did not answer that request).
class TLossyComm : public TSimComm {
 public:
  using TSimComm::TSimComm;
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    std::vector<uint8_t> payload;
    if (LoseTotals > 0 && SimDecodeFrame(AData, static_cast<size_t>(ACount), payload) &&
        payload.size() >= 2 && payload[1] == cmdTotals) {
      --LoseTotals;
      ++TotalsLost;
      return ACount;
    }
    return TSimComm::Write(AData, ACount);
  }
  int LoseTotals = 0;
  int TotalsLost = 0;
};

class StartCounterTest : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
  }

  // The station with its line stepped by the test.
  void Launch() {
    StartSteppedStation([this]() -> std::unique_ptr<TZMyComm> {
      auto c = std::make_unique<TLossyComm>(Sim);
      c->LoseTotals = LoseTotalsAtStart;
      Comm = c.get();
      return c;
    });
    ASSERT_FALSE(Form1->FDBFailed);
  }
  void Relaunch() {
    StopStation();
    Comm = nullptr;
    Launch();
  }
  // One poll step and one tick of every pump; the start reads' retry pause is let pass.
  void Step() {
    for (TTRK* t : Form1->FTRKs) {
      t->FStartTry.invalidate();
      t->Poll();
      t->TimerTick();
      t->FTimer->stop();
    }
  }
  TTRK* Pump(int ANo) {
    for (TTRK* t : Form1->FTRKs)
      if (t->FTRKNo == ANo) return t;
    return nullptr;
  }
  // A finished order of ALitres hundredths on pump ATRKNo in the current duty, as the
  // station records it; the pump's counter moves by the same.
  void Sale(int ATRKNo, uint8_t AAddress, int64_t ALitres) {
    const int64_t key = WorkScalar("SELECT Coalesce(Max(Key),0)+1 FROM Orders");
    ExecWork("INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(" + std::to_string(key) + "," + std::to_string(Form1->FDutyID) +
             "," + std::to_string(ATRKNo) + ",4550," + std::to_string(ALitres) + ",1,"
             "'2024-01-02 09:00:00','2024-01-02 09:10:00'," + std::to_string(ALitres) + ",1);");
    Sim.SetTotals(AAddress, 1, Sim.Dispenser(AAddress).TotalVolume[1] + ALitres, 0);
  }
  // Closes the shift from the Summary tab's button, every box answered OK.
  void Close() {
    const int32_t before = Form1->FDutyID;
    DefaultAnswer = ID_OK_;
    Form1->tbtCloseDutyClick();
    ASSERT_EQ(Form1->FDutyID, before + 1) << "the close went through";
  }
  std::vector<QStringList> Admin(const QStringList& AArgs) {
    QProcess p;
    p.start(QStringLiteral(ZARNIC_ADMIN), QStringList{QStringLiteral("--dir"), WorkDir()} + AArgs);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<QStringList> rows;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("\r\n")))
      if (!l.isEmpty()) rows.push_back(l.split(QLatin1Char(',')));
    return rows;
  }

  static void RemoveDatabases() {
    for (const char* f : {"Work.db", "Work.db-wal", "Work.db-shm", "Config.db"})
      QFile::remove(QString::fromLatin1(f));
  }

  TLossyComm* Comm = nullptr;
  int LoseTotalsAtStart = 0;
};

// ---- Plain rules ---------------------------------------------------------------------------

TEST(LegacyStart, AValueHeldModulo32BitsIsWidenedToTheCounterItStoodFor) {
  constexpr int64_t k32 = int64_t{1} << 32;
  struct TCase {
    int64_t Stored, Stop, Start;
  };
  const TCase cases[] = {
      // Real counter 1,234,567,890.12 l, stored modulo 2^32, 200.00 l sold since.
      {123456789012LL % k32, 123456789012LL + 20000, 123456789012LL},
      // The 32-bit value itself wrapped during the shift.
      {k32 - 100, k32 + 50, k32 - 100},
      {(5 * k32 - 100) % k32, 5 * k32 + 300, 5 * k32 - 100},
      // Small counters are what they are.
      {100000, 120000, 100000},
      {0, 777, 0},
      // A counter set back stays set back.
      {150000, 100000, 150000},
      // 2^32 and above were never stored by a 32-bit version.
      {k32, k32 + 5, k32},
      {999999950000LL, 150000, 999999950000LL},
      // The 12-digit field came round after the upgrade.
      {(1000000000000LL - 500) % k32, 300, 1000000000000LL - 500},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StartCounters::WidenLegacyStart(c.Stored, c.Stop), c.Start) << c.Stored << " " << c.Stop;
    EXPECT_EQ(ComputeKnownSums(c.Stored, c.Stop, 0, true).Sums.TRKItog,
              CounterDifference(c.Start, c.Stop));
  }
}

TEST(KnownSums, ACounterNotReadMakesNoNumberThatCouldPassForADifference) {
  struct TCase {
    std::optional<int64_t> Start, Stop;
    int64_t Orders;
    bool StartKnown, StopKnown;
    int64_t Itog, Dif;
  };
  const TCase cases[] = {
      {100000, 120000, 20000, true, true, 20000, 0},
      {100000, std::nullopt, 2000, true, false, 0, 0},
      {std::nullopt, 120000, 0, false, true, 0, 0},
      {std::nullopt, std::nullopt, 500, false, false, 0, 0},
  };
  for (const TCase& c : cases) {
    const TKnownSums k = ComputeKnownSums(c.Start, c.Stop, c.Orders);
    EXPECT_EQ(k.StartKnown, c.StartKnown);
    EXPECT_EQ(k.StopKnown, c.StopKnown);
    EXPECT_EQ(k.Sums.TRKItog, c.Itog);
    EXPECT_EQ(k.Sums.DifItog, c.Dif);
    EXPECT_EQ(k.Sums.OrderItog, c.Orders);
    EXPECT_EQ(k.DifferencesKnown(), c.StartKnown && c.StopKnown);
  }
}

TEST(TypedCounter, LitresWithAtMostTwoDecimals) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"1234.56", 123456}, {"1234,5", 123450}, {" 7 ", 700}, {"0", 0}, {"0.05", 5},
      {"9999999999.99", 999999999999LL}, {"12345678901", std::nullopt}, {"1.234", std::nullopt},
      {"-5", std::nullopt}, {"1 234", std::nullopt}, {"1,234.56", std::nullopt}, {"", std::nullopt},
      {".5", std::nullopt}, {"5.", 500}, {"abc", std::nullopt}, {"1e3", std::nullopt}};
  for (const auto& [text, value] : cases)
    EXPECT_EQ(ParseTypedCounter(QString::fromLatin1(text)), value) << text;
}

// ---- D: a stop counter never read leaves no start behind ------------------------------------

// Pump 1 never answered in shift 1 (its start and stop counters unread, the operator went on
// at the close). Shift 2 starts from the counter read at its first answer, not from 0: its
// report shows the 2.00 l sold, not the pump's whole life.
TEST_F(StartCounterTest, AStopCounterNeverReadLeavesTheNextStartToThePumpsFirstAnswer) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, 123456989, 0);  // 1,234,569.89 l
  Sim.SetFault(1, TSimFault::Silent);
  Launch();
  Step();
  ASSERT_EQ(Form1->FDutyID, 1);
  Close();
  EXPECT_EQ(Boxes.size(), 2u) << "the close and the unread counter";
  const auto marks = QueryWork("SELECT StopUnread, StartUnread FROM CounterMarks WHERE DutyID=1");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0][0].AsInteger(), 1);
  EXPECT_EQ(marks[0][1].AsInteger(), 1);
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM StartCounters WHERE DutyID=2"), 0)
      << "no counter was read: shift 2 has no start yet";

  Sim.SetFault(1, TSimFault::None);
  Step();  // the first answer
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=2 AND TRKNo=1"), 123456989);
  EXPECT_EQ(WorkScalar("SELECT Adress FROM StartCounters WHERE DutyID=2 AND TRKNo=1"), 1);
  Sale(1, 1, 200);
  Boxes.clear();
  Close();
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 123456989, 123457189, 200, 200, 0}}));
  // Shift 1 reads back as not known, on screen and in the CSV: no whole-life difference.
  const std::vector<TReportRow> rows = ReadDutyReport(DM->ZConWork, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].StartKnown);
  EXPECT_FALSE(rows[0].StopKnown);
  const QStringList cells = ReportRowCells(rows[0], true);
  EXPECT_EQ(cells.mid(1), (QStringList{L(lsReportNotRead), L(lsReportNotRead), L(lsNotKnown),
                                       QStringLiteral("0.00"), L(lsNotKnown)}));
  const auto csv = Admin({QStringLiteral("reports"), QStringLiteral("--shift"), QStringLiteral("1")});
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[1].mid(5, 5), (QStringList{QStringLiteral("not known"), QStringLiteral("not known"),
                                           QStringLiteral("not known"), QStringLiteral("0.00"),
                                           QStringLiteral("not known")}));
}

// ---- E: an order waits for its start counter ------------------------------------------------

TEST_F(StartCounterTest, AnOrderOpensOnlyOnceItsStartCounterIsRead) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, 500000, 0);
  LoseTotalsAtStart = 1000;  // every totals request of this run is lost, until said otherwise
  Launch();
  Step();
  TTRK* t = Pump(1);
  ASSERT_EQ(t->FPtnLL->FState.load(), csIdle);
  ASSERT_EQ(WorkScalar("SELECT Count(*) FROM StartCounters"), 0);
  t->FVisTRK->FPriceEdit->SetValue(45.50);

  struct TCase {
    const char* What;
    int Lost;       // totals replies lost from the order's Enter on
    bool Opens;
  };
  const TCase cases[] = {
      {"no reply at all: refused, nothing sent", 1000, false},
      {"two replies lost: refused", 2, false},
      {"one reply lost: read again at once, the order opens", 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Boxes.clear();
    Comm->LoseTotals = c.Lost;
    const int requests = static_cast<int>(Sim.Requests().size());
    t->FVisTRK->FLitrInEdit->SetValue(10.0);
    t->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(t->HasOrder(), c.Opens);
    EXPECT_EQ(WorkScalar("SELECT Count(*) FROM Orders"), c.Opens ? 1 : 0);
    if (!c.Opens) {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{L(lsStartUnreadOrder).arg(1).toStdString()});
      for (size_t i = static_cast<size_t>(requests); i < Sim.Requests().size(); ++i)
        EXPECT_NE(Sim.Requests()[i].Command, cmdSetDose) << "no dose went out";
      EXPECT_EQ(Sim.Dispenser(1).State, simIdle);
      EXPECT_EQ(WorkScalar("SELECT Count(*) FROM StartCounters"), 0);
    } else {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=1 AND TRKNo=1"), 500000);
    }
  }
}

TEST_F(StartCounterTest, AutomaticModeWithoutAStartCounterOpensNothingAndGoesOff) {
  PrepareConfig(SimPortName, {{1, 1}});
  LoseTotalsAtStart = 1000;
  Launch();
  Step();
  TTRK* t = Pump(1);
  t->FVisTRK->FPriceEdit->SetValue(45.50);
  t->AutoModeClick();
  Sim.LiftNozzle(1);
  Step();
  Step();
  EXPECT_FALSE(t->HasOrder());
  EXPECT_FALSE(t->FAutoMode) << "the box is not shown again at every tick";
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{L(lsStartUnreadOrder).arg(1).toStdString()});
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM Orders"), 0);
}

// ---- F: a start counter belongs to its address ----------------------------------------------

// Shift 1 closes with both counters read. Between the runs the configuration changes; the
// next shift's start is the counter of the controller now at the pump's address, never the
// stop counter of the one it had. Controller 3 stands at 4,999,001.00 l.
TEST_F(StartCounterTest, AnAddressChangedBetweenRunsStartsFromTheNewControllersCounter) {
  struct TCase {
    const char* What;
    std::vector<std::pair<int, int>> After;  // (number, address) in the next run
  };
  const TCase cases[] = {
      {"zarnic-admin edit: pump 1 to address 3", {{1, 3}, {2, 2}}},
      {"pumps 1 and 2 swap numbers", {{1, 2}, {2, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Boxes.clear();
    RemoveDatabases();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    Sim.AddDispenser(3);
    Sim.SetFaultAll(TSimFault::None);
    Sim.SetTotals(1, 1, 100000, 0);
    Sim.SetTotals(2, 1, 7000, 0);
    Sim.SetTotals(3, 1, 499900100, 0);
    Launch();
    Step();
    Sale(1, 1, 20000);
    Close();
    ASSERT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 100000, 120000, 20000, 20000, 0},
                                                            {2, 7000, 7000, 0, 0, 0}}));
    StopStation();
    {
      TDM dm;
      dm.OpenDatabases(".");
      dm.zConConfig.ExecScript("DELETE FROM TRKs");
      for (const auto& [no, adr] : c.After) dm.AppendTRK(no, adr);
    }
    Launch();
    Step();
    std::map<int, int> address;
    for (const auto& [no, adr] : c.After) address[no] = adr;
    for (const auto& [no, adr] : c.After)
      EXPECT_EQ(WorkScalar("SELECT Adress FROM StartCounters WHERE DutyID=2 AND TRKNo=" +
                           std::to_string(no)), adr) << "pump " << no;
    Sale(1, static_cast<uint8_t>(address[1]), 300);
    Close();
    const auto rows = Reports(2);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
      EXPECT_EQ(r[3], r[4]) << "pump " << r[0] << ": the counter moved by its orders";
      EXPECT_EQ(r[5], 0) << "pump " << r[0];
    }
    EXPECT_EQ(rows[0][1], Sim.Dispenser(static_cast<uint8_t>(address[1])).TotalVolume[1] - 300);
    StopStation();
  }
}

// The same in setup mode: the shift is closed on the way in (it has orders), the address
// changed, and the start read at the new address when the line comes back.
TEST_F(StartCounterTest, AnAddressChangedInSetupModeStartsFromTheNewControllersCounter) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.AddDispenser(3);
  Sim.SetTotals(1, 1, 100000, 0);
  Sim.SetTotals(3, 1, 499900100, 0);
  Launch();
  Step();
  Sale(1, 1, 20000);
  Form1->GetSummaryAllClick();
  // Entering setup mode closes the shift (the question, then the close itself).
  DefaultAnswer = ID_OK_;
  ASSERT_TRUE(Form1->CloseDuty());
  ASSERT_EQ(Form1->FDutyID, 2);
  Form1->StopLine();
  Form1->FConfigMode = true;
  ASSERT_TRUE(DM->UpdateTRK(DM->GetTRKKey(1, 1), 1, 3));
  Form1->FConfigMode = false;
  Form1->StartLine();
  StopTimers();
  Form1->LoadDuty();
  StopTimers();
  Step();
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=2 AND TRKNo=1"), 499900100);
  Sale(1, 3, 300);
  Close();
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 499900100, 499900400, 300, 300, 0}}));
}

// ---- G: a Work.db of the 32-bit version -----------------------------------------------------

// Work.db as the version before the 64-bit counters wrote it: report rows and start counters
// modulo 2^32 of counters far above it. The first shift closed after the upgrade reports what
// was sold, once; the one after it takes its start counters whole.
TEST_F(StartCounterTest, AnUpgradedWorkDbTakesItsFirstDifferenceModulo32BitsOnce) {
  constexpr int64_t k32 = int64_t{1} << 32;
  constexpr int64_t kPump1 = 123456789012LL;  // 1,234,567,890.12 l at the close of shift 1
  constexpr int64_t kPump2 = 98765432100LL;   // pump 2, added in shift 2
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  for (const char* f : {"Work.db", "Work.db-wal", "Work.db-shm"}) QFile::remove(QString::fromLatin1(f));
  {
    TConnection c;
    c.Open("Work.db");
    c.ExecScript(
        "Create Table Orders(\nKey integer not null primary key,\nDutyID integer not null,\n"
        "TRKNo integre not null,\nPrice integer not null,\nLitrIn integer not null,\n"
        "CashIn integer not null,\nStartDate TimeStamp not null,\nStopDate TimeStamp,\n"
        "LitrOut integer,\nCashOut integer);\n");
    c.ExecScript(
        "Create Table Dutys(\nKey integer not null primary key,\nDutyID integer not null,\n"
        "StartDate TimeStamp not null,\nStopDate TimeStamp);");
    c.ExecScript(
        "Create Table Reports(\nKey integer not null primary key,\nDutyID integer not null,\n"
        "TRKNo integer not null,\nTRKStartSum integer not null, \nTRKStopSum integer not null,\n"
        "TRKItog integer not null,\nOrderItog integer not null,\nDifItog integer not null);");
    c.ExecScript(
        "CREATE TABLE StartCounters ( DutyID integer NOT NULL, TRKNo integer NOT NULL,"
        " Counter integer NOT NULL, ReadAt varchar(19), PRIMARY KEY (DutyID, TRKNo))");
    c.ExecScript(
        "Create Table CounterMarks(\nDutyID integer not null,\nTRKNo integer not null,\n"
        "StopUnread integer not null,\nLastRead TimeStamp,\nStartUnread integer not null,\n"
        "primary key (DutyID, TRKNo));\n");
    const auto u32 = [&](int64_t AValue) { return std::to_string(AValue % k32); };
    c.ExecScript("INSERT INTO Dutys VALUES(1,1,'2024-01-01 08:00:00','2024-01-01 20:00:00');"
                 "INSERT INTO Dutys VALUES(2,2,'2024-01-02 08:00:00',NULL);"
                 "INSERT INTO Reports VALUES(1,1,1," + u32(kPump1 - 50000) + "," + u32(kPump1) +
                 ",50000,50000,0);"
                 "INSERT INTO StartCounters VALUES(2,2," + u32(kPump2) + ",'2024-01-02 08:05:00');"
                 "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1,2,1,4550,20000,91000,'2024-01-02 09:00:00',"
                 "'2024-01-02 09:10:00',20000,91000);"
                 "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(2,2,2,4550,500,2275,'2024-01-02 09:00:00',"
                 "'2024-01-02 09:10:00',500,2275);");
  }
  Sim.SetTotals(1, 1, kPump1 + 20000, 0);
  Sim.SetTotals(2, 1, kPump2 + 500, 0);
  Launch();
  EXPECT_EQ(WorkScalar("SELECT DutyID FROM SchemaMarks WHERE Name='Counters64'"), 2);
  Step();
  // The Summary tab before the close: 200.00 l and 5.00 l, not k x 2^32.
  Form1->GetSummaryAllClick();
  EXPECT_EQ(Form1->SumCell(1, 3).trimmed(), QStringLiteral("200.00"));
  EXPECT_EQ(Form1->SumCell(2, 3).trimmed(), QStringLiteral("5.00"));
  // A second start of the upgraded file changes nothing.
  Relaunch();
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM SchemaMarks"), 1);
  Step();
  Close();
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, kPump1, kPump1 + 20000, 20000, 20000, 0},
                                                          {2, kPump2, kPump2 + 500, 500, 500, 0}}));
  // Once: the next shift's start counters are whole.
  Step();
  Sale(1, 1, 100);
  Close();
  EXPECT_EQ(Reports(3), (std::vector<std::vector<int64_t>>{
                            {1, kPump1 + 20000, kPump1 + 20100, 100, 100, 0},
                            {2, kPump2 + 500, kPump2 + 500, 0, 0, 0}}));
}

// ---- L: a link lost at the close -------------------------------------------------------------

// Tried as a new user would: the counters read on the Summary tab, a sale, the simulator
// stopped, then Close shift. The question says when the counter was read; the Summary tab,
// the paper and the CSV say "not known" where today they showed -20.00; the next shift
// starts at the pump's first answer, with no unexplained +20.00.
TEST_F(StartCounterTest, ALinkLostAtTheCloseLeavesTheDifferenceNotKnownAndTheQuestionTrue) {
  PrepareConfig(SimPortName, {{1, 1}});
  Sim.SetTotals(1, 1, 100000, 0);
  Launch();
  Step();
  Form1->GetSummaryAllClick();
  const QDateTime readAt = Pump(1)->FCounterReadAt;
  ASSERT_TRUE(readAt.isValid());
  Sale(1, 1, 2000);
  Sim.SetFault(1, TSimFault::Silent);
  Step();
  Form1->GetSummaryAllClick();
  EXPECT_EQ(Form1->SumCell(1, 2), L(lsReportNotRead));
  EXPECT_EQ(Form1->SumCell(1, 3), L(lsNotKnown));
  EXPECT_EQ(Form1->SumCell(1, 5), L(lsNotKnown)) << "no shortage that does not exist";
  EXPECT_EQ(Form1->SumCell(1, 4).trimmed(), QStringLiteral("20.00"));

  Answers = {ID_OK_, ID_OK_};
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 2);
  ASSERT_EQ(Boxes.size(), 2u);
  const QString when = L(lsCounterLastRead).arg(LangLocale().toString(readAt, QLocale::ShortFormat));
  EXPECT_EQ(Boxes[1].Text, L(lsCounterUnreadNotKnown).arg(1).arg(when));
  EXPECT_FALSE(Boxes[1].Text.contains(L(87))) << "the start counter is not used in its place";

  const std::vector<TReportRow> rows = ReadDutyReport(DM->ZConWork, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].StartKnown);
  EXPECT_FALSE(rows[0].StopKnown);
  EXPECT_EQ(rows[0].DifItog, 0) << "nothing stored that passes for a shortage";
  EXPECT_EQ(ReportRowCells(rows[0], true).mid(1),
            (QStringList{QStringLiteral("1000.00"), L(lsReportNotRead), L(lsNotKnown),
                         QStringLiteral("20.00"), L(lsNotKnown)}));
  const TReportTotals totals = SumReport(rows);
  EXPECT_EQ(ReportTotalCells(totals)[5], L(lsNotKnown));
  // The paper of the closed shift.
  Form1->ShowShiftHistory();
  TShiftHistoryWindow* h = Form1->FShiftHistory;
  ASSERT_GE(h->Shifts().size(), 2u);
  h->FShiftGrid->setCurrentCell(1, 0);
  EXPECT_EQ(h->FReportGrid->item(0, 5)->text(), L(lsNotKnown));
  const auto csv = Admin({QStringLiteral("reports"), QStringLiteral("--shift"), QStringLiteral("1")});
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[1][5], QStringLiteral("1000.00"));
  EXPECT_EQ(csv[1][6], QStringLiteral("not known"));
  EXPECT_EQ(csv[1][9], QStringLiteral("not known"));

  // Shift 2: the start is read when the pump answers again, after 20.00 l more.
  Sim.SetFault(1, TSimFault::None);
  Sim.SetTotals(1, 1, 104000, 0);
  Step();
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=2 AND TRKNo=1"), 104000);
  Sale(1, 1, 500);
  Boxes.clear();
  Close();
  EXPECT_EQ(Reports(2), (std::vector<std::vector<int64_t>>{{1, 104000, 104500, 500, 500, 0}}));
}

// The reading shown on the pump's own totalizer, typed for a counter the controller does not
// give: stored with who typed it and when, and the report's stop counter, shown as typed.
// A counter read while the question is up (the world goes on under it) is the truth.
TEST_F(StartCounterTest, AReadingTypedFromThePumpsTotalizerIsUsedAsTypedUnlessACounterIsReadMeanwhile) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  Sim.SetTotals(1, 1, 100000, 0);
  Sim.SetTotals(2, 1, 50000, 0);
  Launch();
  Step();
  Sale(1, 1, 2000);
  Sale(2, 2, 300);
  Sim.SetFault(1, TSimFault::Silent);
  Sim.SetFault(2, TSimFault::Silent);
  Form1->GetSummaryAllClick();

  // Pump 1: typed as the operator reads it off the pump.
  Form1->tsgSum->setCurrentCell(1, 1);
  OnModal<TTypedCounterDialog>([](TTypedCounterDialog* d) {
    TypeInto(d->tedValue, QStringLiteral("1020,00"));
    QTest::mouseClick(d->tbtOk, Qt::LeftButton);
  });
  Form1->TypeCounterClick();
  EXPECT_EQ(Form1->SumCell(1, 2), L(lsTypedValue).arg(QStringLiteral("1020.00")).replace('.', QLocale::system().decimalPoint()));
  EXPECT_EQ(Form1->SumCell(1, 5).trimmed(), QStringLiteral("0.00"));
  // Pump 2: its link comes back while the question is up and its counter is read.
  Form1->tsgSum->setCurrentCell(2, 1);
  OnModal<TTypedCounterDialog>([this](TTypedCounterDialog* d) {
    Sim.SetFault(2, TSimFault::None);
    ASSERT_TRUE(Pump(2)->RequestCounter());
    TypeInto(d->tedValue, QStringLiteral("999"));
    QTest::mouseClick(d->tbtOk, Qt::LeftButton);
  });
  Form1->TypeCounterClick();
  EXPECT_FALSE(Form1->TypedCounterOf(*Pump(2))) << "the counter read under the question wins";

  Answers = {ID_OK_, ID_OK_};
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 2);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_TRUE(Boxes[1].Text.startsWith(L(lsCounterUnreadTyped).arg(1).section('(', 0, 0)))
      << Boxes[1].Text.toStdString();
  EXPECT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 100000, 102000, 2000, 2000, 0},
                                                          {2, 50000, 50300, 300, 300, 0}}));
  const auto typed = QueryWork("SELECT StopUnread, StopTyped, TypedBy, TypedAt FROM CounterMarks"
                               " WHERE DutyID=1 AND TRKNo=1");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0][0].AsInteger(), 1);
  EXPECT_EQ(typed[0][1].AsInteger(), 102000);
  EXPECT_EQ(typed[0][2].AsString(), TForm1::OperatorName().toStdString());
  EXPECT_EQ(typed[0][3].AsString().size(), 19u);
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM CounterMarks WHERE DutyID=1 AND TRKNo=2"), 0);
  // Printed as typed, with who and when.
  const std::vector<TReportRow> rows = ReadDutyReport(DM->ZConWork, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].StopTyped);
  EXPECT_EQ(ReportRowCells(rows[0], true)[2], L(lsTypedValue).arg(QStringLiteral("1020.00")).replace('.', QLocale::system().decimalPoint()));
  const auto marks = ShiftDetails::ReadCounterMarks(DM->ZConWork, 1);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(CounterMarkText(marks[0]).contains(TForm1::OperatorName()));
  // A typed reading is no start: shift 2 starts at pump 1's first answer.
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM StartCounters WHERE DutyID=2 AND TRKNo=1"), 0);
  EXPECT_EQ(WorkScalar("SELECT Counter FROM StartCounters WHERE DutyID=2 AND TRKNo=2"), 50300);
  const auto csv = Admin({QStringLiteral("reports"), QStringLiteral("--shift"), QStringLiteral("1")});
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1][6], QStringLiteral("1020.00"));
  EXPECT_TRUE(csv[1].join(',').contains(QStringLiteral("\"counter not read: last read ")))
      << csv[1].join(',').toStdString();
  EXPECT_TRUE(csv[1].join(',').contains(QStringLiteral("counter typed from the pump's totalizer: 1020.00")))
      << csv[1].join(',').toStdString();
}

// ---- A seeded random run ----------------------------------------------------------------------

// Pumps fall silent and come back, addresses change between runs, the operator closes
// shifts and sometimes types a reading; sales happen only through recorded orders. Whatever
// the order of these, every report row either reconciles (counter difference = orders) or
// says what it does not know; no start counter is ever another address's counter.
TEST_F(StartCounterTest, SeededRunsKeepEveryKnownRowReconciled) {
  for (const uint32_t seed : {11u, 4242u, 90210u}) {
    SCOPED_TRACE(seed);
    QRandomGenerator rnd(seed);
    Boxes.clear();
    RemoveDatabases();
    PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    for (uint8_t a = 3; a <= 4; ++a) Sim.AddDispenser(a);
    Sim.SetFaultAll(TSimFault::None);
    for (uint8_t a = 1; a <= 4; ++a)
      Sim.SetTotals(a, 1, static_cast<int64_t>(rnd.bounded(1000000)) * 1000, 0);
    std::map<int, int> address{{1, 1}, {2, 2}};
    Launch();
    int closes = 0, known = 0;
    for (int step = 0; step < 60; ++step) {
      const int what = static_cast<int>(rnd.bounded(10));
      const int pump = 1 + static_cast<int>(rnd.bounded(2));
      const auto adr = static_cast<uint8_t>(address[pump]);
      if (what < 3) {
        Step();
        // A sale needs the start (an order would have been refused without it).
        if (Form1->StartCounterOf(*Pump(pump)) && Sim.Dispenser(adr).Fault == TSimFault::None)
          Sale(pump, adr, 100 + rnd.bounded(5000));
      } else if (what < 5) {
        Sim.SetFault(adr, rnd.bounded(2) ? TSimFault::Silent : TSimFault::None);
        Step();
      } else if (what < 7) {
        if (rnd.bounded(3) == 0 && !Pump(pump)->FLastCounterOk) {
          Form1->SetTypedCounter(*Pump(pump), Sim.Dispenser(adr).TotalVolume[1], QStringLiteral("t"),
                                 QDateTime::currentDateTime());
        }
        DefaultAnswer = ID_OK_;
        Form1->tbtCloseDutyClick();
        ++closes;
      } else if (what < 8) {
        // Between runs: two pumps swap addresses or one moves to a free controller. (Setup mode
        // closes a shift with orders first; so does the operator here.)
        if (WorkScalar("SELECT Count(*) FROM Orders WHERE DutyID=" + std::to_string(Form1->FDutyID)) > 0) {
          DefaultAnswer = ID_OK_;
          Form1->tbtCloseDutyClick();
          ++closes;
          if (WorkScalar("SELECT Count(*) FROM Orders WHERE DutyID=" + std::to_string(Form1->FDutyID)) > 0)
            continue;
        }
        StopStation();
        if (rnd.bounded(2)) {
          std::swap(address[1], address[2]);
        } else {
          int free = 3;
          while (address[1] == free || address[2] == free) ++free;
          address[pump] = free;
        }
        {
          TDM dm;
          dm.OpenDatabases(".");
          dm.zConConfig.ExecScript("DELETE FROM TRKs");
          for (const auto& [no, a] : address) dm.AppendTRK(no, a);
        }
        Launch();
      } else {
        Step();
      }
    }
    for (const auto& r : QueryWork("SELECT r.DutyID, r.TRKNo, r.TRKItog, r.OrderItog, r.DifItog,"
                                   " Coalesce(m.StopUnread,0), Coalesce(m.StartUnread,0), m.StopTyped"
                                   " FROM Reports r LEFT JOIN CounterMarks m ON m.DutyID=r.DutyID"
                                   " AND m.TRKNo=r.TRKNo")) {
      const bool startKnown = r[6].AsInteger() == 0;
      const bool stopKnown = r[5].AsInteger() == 0 || !r[7].IsNull();
      if (startKnown && stopKnown) {
        ++known;
        EXPECT_EQ(r[2].AsInteger(), r[3].AsInteger()) << "shift " << r[0].AsInteger() << " pump " << r[1].AsInteger();
        EXPECT_EQ(r[4].AsInteger(), 0);
      } else {
        EXPECT_EQ(r[2].AsInteger(), 0) << "a difference not known is stored as none";
        EXPECT_EQ(r[4].AsInteger(), 0);
      }
    }
    std::cout << "seed " << seed << ": closes " << closes << ", report rows known " << known << "\n";
    StopStation();
  }
}

}  // namespace
