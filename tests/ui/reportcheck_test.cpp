// SPDX-License-Identifier: MIT
// A shift report that reconciles whatever the timing: the station runs without its polling
// thread and timers, the test runs every poll step and tick itself, and moves the world
// between two exchanges on the line (a sale goes on while the counters are read one by one)
// or under a box. Each order keeps the pump's totalizer at its start and its end; the close
// and the current shift's paper check the orders against the counters read inside the
// transaction that writes (or reads) the report.
#include <QPushButton>

#include "LangIds.h"
#include "Pass.h"
#include "QMoneyEdit.h"
#include "ShiftReport.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

// The station's port on the simulator. Before a request goes out, the test may act (a poll
// step of another pump, a customer, a fault): Before(address, command) runs once per request
// and never for the requests it makes itself.
class THookPort : public TSimComm {
 public:
  explicit THookPort(TMx7Sim& ASim) : TSimComm(ASim) {}
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    std::vector<uint8_t> payload;
    if (!SimDecodeFrame(AData, static_cast<size_t>(ACount), payload) || payload.size() < 2)
      return TSimComm::Write(AData, ACount);
    const uint8_t a = payload[0], cmd = payload[1];
    if (Before && !FInHook) {
      FInHook = true;
      auto fn = Before;
      fn(a, cmd);
      FInHook = false;
    }
    // One status reply of this address lost on the line (the request goes nowhere).
    if (cmd == cmdStatus && a == LoseStatusOf) {
      LoseStatusOf = 0;
      return ACount;
    }
    return TSimComm::Write(AData, ACount);
  }
  std::function<void(uint8_t, uint8_t)> Before;
  uint8_t LoseStatusOf = 0;

 private:
  bool FInHook = false;
};

class ReportCheck : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    CopyRepoLangFiles();
    Sim.SetAutoResetMs(500);  // the controller closes each sale by itself
  }

  void Start(const std::vector<std::pair<int, int>>& APumps = {{1, 1}, {2, 2}}) {
    PrepareConfig(SimPortName, APumps);
    Sim.SetTotals(1, 1, 100000, 0);
    Sim.SetTotals(2, 1, 7000, 0);
    StartSteppedStation([this]() -> std::unique_ptr<TZMyComm> {
      auto p = std::make_unique<THookPort>(Sim);
      Port = p.get();
      return p;
    });
    for (TTRK* t : Form1->FTRKs) Step(*t);  // states and prices known
  }
  TTRK& Pump(int AIndex) { return *Form1->FTRKs[static_cast<size_t>(AIndex)]; }
  // One poll step and one tick of the pump, as the poller and its timer would run them.
  static void Step(TTRK& AT) {
    AT.Poll();
    AT.TimerTick();
    AT.FTimer->stop();
  }
  // A typed dose of ALitres hundredths on an idle pump in manual mode.
  static void TypedOrder(TTRK& AT, int32_t ALitres) {
    AT.FVisTRK->FLitrInEdit->SetValue(ALitres / 100.0);
    AT.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(AT.HasOrder());
  }
  // A whole sale of ALitres on pump index AIndex (address AIndex + 1), closed by the panel.
  void ManualSale(int AIndex, int32_t ALitres) {
    TTRK& t = Pump(AIndex);
    const uint8_t a = static_cast<uint8_t>(t.FPtnLL->FAddress);
    TypedOrder(t, ALitres);
    Sim.LiftNozzle(a);
    Sim.Advance(ALitres * 60000 / 4000 + 500);  // 40 l/min
    Sim.HangNozzle(a);
    Step(t);
    ASSERT_EQ(t.FPtnLL->FState.load(), csFinished);
    t.StartStopClick();
    ASSERT_FALSE(t.HasOrder());
    Step(t);
  }
  void ClickSave() {
    OnModal<TfPass>([](TfPass* d) {
      TypeInto(d->tedPass, QString::fromLatin1(kPassword));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }
  static QString L(int N) { return GetLangString(N); }

  THookPort* Port = nullptr;
};

// ---- A: the close's look closes an order that ended after its counter was read -----------
// Pump 1 (automatic) is fuelling when its counter is read. While pump 2's counter is read,
// the customer takes 2 l more and hangs up; the controller returns to idle by itself and the
// poller sees it. The look then closes the 4.00 l order. The report must not be written from
// the counter read at 2.00 l: the order ended after it (its end totalizer says so), so the
// counters are read again. Through the close button and through setup mode alike.
class ReportCheckA : public ReportCheck, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportCheckA, OrderEndingAfterItsCounterWasReadIsNeverReportedAgainstThatCounter) {
  const bool setupMode = GetParam();
  Start();
  ManualSale(1, 100);  // pump 2: 1.00 l (setup mode asks about a shift with orders)
  TTRK& t1 = Pump(0);
  t1.AutoModeClick();
  int64_t key = 0;
  // Idle at the click; under the question a customer lifts pump 1's nozzle and takes 2 l.
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text != L(setupMode ? 74 : 68)) return;
    Sim.LiftNozzle(1);
    Step(t1);  // the automatic order opens and starts
    if (!t1.HasOrder()) return;
    key = t1.FOrder->FKey;
    Sim.Advance(3000);  // 2.00 l
    Step(t1);
  };
  bool moved = false;
  Port->Before = [&](uint8_t AAddress, uint8_t ACommand) {
    // Pump 1's counter was read at 2.00 l; before pump 2's is read the sale goes on.
    if (moved || key == 0 || AAddress != 2 || ACommand != cmdTotals) return;
    moved = true;
    Sim.Advance(3000);  // 2.00 l more
    Sim.HangNozzle(1);
    Sim.Advance(600);   // back to idle by itself
    t1.Poll();          // the poller sees it between two counter reads
  };
  Answers = {ID_OK_};  // the close question, or setup mode's question 74
  if (setupMode)
    ClickSave();
  else
    Form1->tbtCloseDutyClick();
  Port->Before = nullptr;
  OnBox = nullptr;
  ASSERT_NE(key, 0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(Form1->FConfigMode, setupMode);
  const auto order = QueryWork("SELECT LitrOut, StartCounter, StopCounter, DutyID, StopDate FROM Orders"
                               " WHERE Key=" + std::to_string(key));
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0][0].AsInteger(), 400);
  EXPECT_EQ(order[0][1].AsInteger(), 100000);
  EXPECT_EQ(order[0][2].AsInteger(), 100400);
  EXPECT_EQ(order[0][3].AsInteger(), 1);
  EXPECT_FALSE(order[0][4].IsNull());
  // Shift 1 holds the whole sale on both sides.
  EXPECT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 100000, 100400, 400, 400, 0},
                                                          {2, 7000, 7100, 100, 100, 0}}));
}

INSTANTIATE_TEST_SUITE_P(CloseButtonAndSetupMode, ReportCheckA, ::testing::Values(false, true));

// ---- B: the current shift's paper --------------------------------------------------------
// Pump 2 does not answer: its box is up while pump 1 sells 4 l and the tick closes that
// order. The paper must not print pump 1's counter read before the box against an order sum
// that holds the sale: it reads again after the box and sums under one check.
TEST_F(ReportCheck, CurrentShiftPaperIsReadAndSummedUnderOneCheck) {
  Start();
  TTRK& t1 = Pump(0);
  Sim.SetFault(2, TSimFault::Silent);
  Step(Pump(1));
  t1.AutoModeClick();
  const QString unread2 = L(545).arg(2).section(QStringLiteral("%2"), 0, 0);
  OnBox = [&](const TShownBox& ABox) {
    if (!ABox.Text.startsWith(unread2) || t1.HasOrder()) return;
    // Under the box: a whole sale on pump 1, closed by a tick.
    Sim.LiftNozzle(1);
    Step(t1);
    Sim.Advance(6000);
    Sim.HangNozzle(1);
    Sim.Advance(600);
    Step(t1);
  };
  const std::optional<TShiftReport> paper = Form1->CurrentShiftReport(true);
  OnBox = nullptr;
  ASSERT_TRUE(paper.has_value());
  const int64_t sold = WorkScalar("SELECT SUM(LitrOut) FROM Orders WHERE TRKNo=1");
  ASSERT_GE(sold, 390);
  ASSERT_EQ(paper->Rows.size(), 2u);
  const TReportRow& r = paper->Rows[0];
  EXPECT_EQ(r.StopSum, 100000 + sold);
  EXPECT_EQ(r.TRKItog, sold);
  EXPECT_EQ(r.OrderItog, sold);
  EXPECT_EQ(r.DifItog, 0);
  EXPECT_TRUE(paper->Moved.empty());
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports"), 0) << "a paper writes nothing";
}

// A pump that is still fuelling while every pass reads the counters: the paper prints what
// was read and says that the pump moved.
TEST_F(ReportCheck, CurrentShiftPaperSaysWhichPumpMoved) {
  Start();
  TTRK& t1 = Pump(0);
  TypedOrder(t1, 1000);
  Sim.LiftNozzle(1);
  Sim.Advance(1500);
  Step(t1);
  ASSERT_EQ(t1.FPtnLL->FState.load(), csFuelling);
  Port->Before = [&](uint8_t AAddress, uint8_t ACommand) {
    if (AAddress == 2 && ACommand == cmdTotals) Sim.Advance(1500);
  };
  const std::optional<TShiftReport> paper = Form1->CurrentShiftReport(true);
  Port->Before = nullptr;
  ASSERT_TRUE(paper.has_value());
  EXPECT_EQ(paper->Moved, std::vector<int32_t>{1});
  const QStringList lines = CounterMarkLines(*paper);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.front(), L(lang::lsPaperPumpMoved).arg(1));
}

// ---- C: an order held without link -------------------------------------------------------
// Pump 1's link drops in the middle of a 5.00 l sale. Under the held-order box the link comes
// back and the sale goes on; after the box one status reply is lost (the current values are
// read). One lost reply is no lost link: the order is not closed at what was recorded, and
// the close does not happen while the sale goes on. The same when nothing is lost after the
// box (a held close that does not read again, or does not look again, closes it).
class ReportCheckC : public ReportCheck, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportCheckC, HeldOrderIsClosedOnlyWhenAReadAfterTheBoxGetsNoAnswer) {
  const bool loseStatus = GetParam();
  Start({{1, 1}});
  TTRK& t = Pump(0);
  TypedOrder(t, 500);
  const int64_t key = t.FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(3700);  // 2.46 l
  Step(t);
  const int32_t recorded = t.FOrder->FLitrOut;
  ASSERT_GT(recorded, 200);
  Sim.SetFault(1, TSimFault::Silent);
  Step(t);
  ASSERT_EQ(t.FPtnLL->FState.load(), csNoLink);
  const QString held = L(84).arg(1).arg(FormatSum(recorded / 100.0).trimmed());
  bool underBox = false;
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text != held || underBox) return;
    underBox = true;
    Sim.SetFault(1, TSimFault::None);
    Sim.Advance(1000);  // the customer goes on fuelling
    if (loseStatus) Port->LoseStatusOf = 1;
  };
  // The question, pump 1's counter, the held order (OK); anything after it: Cancel.
  Answers = {ID_OK_, ID_OK_, ID_OK_};
  DefaultAnswer = ID_CANCEL_;
  Form1->tbtCloseDutyClick();
  OnBox = nullptr;
  ASSERT_GE(Boxes.size(), 3u);
  EXPECT_EQ(Boxes[2].Text, held);
  ASSERT_TRUE(t.HasOrder()) << "closed at " << recorded << " while its sale went on";
  EXPECT_EQ(t.FOrder->FKey, key);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 1);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports"), 0);
  EXPECT_EQ(Form1->FDutyID, 1);

  // The sale ends at its dose and is closed with all of it.
  Sim.Advance(10000);
  Sim.HangNozzle(1);
  Step(t);
  ASSERT_EQ(t.FPtnLL->FState.load(), csFinished);
  t.StartStopClick();
  const auto row = QueryWork("SELECT LitrOut, StartCounter, StopCounter FROM Orders WHERE Key=" +
                             std::to_string(key));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].AsInteger(), 500);
  EXPECT_EQ(row[0][2].AsInteger() - row[0][1].AsInteger(), 500);
}

INSTANTIATE_TEST_SUITE_P(OneLostStatusReplyOrNone, ReportCheckC, ::testing::Values(true, false));

// ---- After a box the counters are read again ---------------------------------------------
// Pump 2 does not answer at the close; under its box the link returns. The report uses a
// counter read after the box, not the one confirmed unread before it.
TEST_F(ReportCheck, CounterWhoseLinkReturnsUnderItsBoxIsReadAgain) {
  Start();
  ManualSale(1, 300);
  Sim.SetFault(2, TSimFault::Silent);
  Step(Pump(1));
  const QString unread2 = L(545).arg(2).section(QStringLiteral("%2"), 0, 0);
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text.startsWith(unread2)) Sim.SetFault(2, TSimFault::None);
  };
  Answers = {ID_OK_, ID_OK_};
  Form1->tbtCloseDutyClick();
  OnBox = nullptr;
  EXPECT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 100000, 100000, 0, 0, 0},
                                                          {2, 7000, 7300, 300, 300, 0}}));
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM CounterMarks WHERE DutyID=1 AND StopUnread<>0"), 0)
      << "pump 2's counter was read after the box";
}

// ---- Orders carry the totalizer ---------------------------------------------------------
// A failed end read leaves the order's StopCounter NULL (its mark) and is read again by the
// next ticks while no order is held; the start of each order is read before its dose.
TEST_F(ReportCheck, EachOrderKeepsItsStartAndEndTotalizerAndAFailedEndReadIsRetried) {
  Start({{1, 1}});
  TTRK& t = Pump(0);
  ManualSale(0, 250);
  TypedOrder(t, 120);
  const int64_t key = t.FOrder->FKey;
  Sim.LiftNozzle(1);
  Sim.Advance(5000);
  Sim.HangNozzle(1);
  Step(t);
  ASSERT_EQ(t.FPtnLL->FState.load(), csFinished);
  // The end totalizer's reply is lost: the order closes, its StopCounter stays unread.
  bool lost = false;
  Port->Before = [&](uint8_t, uint8_t ACommand) {
    if (ACommand == cmdTotals && !lost) {
      lost = true;
      Sim.SetFault(1, TSimFault::Silent);
    } else if (lost) {
      Sim.SetFault(1, TSimFault::None);
    }
  };
  t.StartStopClick();
  Port->Before = nullptr;
  Sim.SetFault(1, TSimFault::None);
  ASSERT_TRUE(lost);
  ASSERT_FALSE(t.HasOrder());
  EXPECT_TRUE(QueryWork("SELECT StopCounter FROM Orders WHERE Key=" + std::to_string(key))[0][0].IsNull());
  // The paper's order list says so until it is read.
  const std::optional<TShiftReport> before = Form1->CurrentShiftReport(false);
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->Orders.size(), 2u);
  EXPECT_EQ(OrderListCells(before->Orders[1]).back(), L(lang::lsOrderCounterUnread));
  EXPECT_EQ(OrderListCells(before->Orders[0]).back(), QString());
  Step(t);  // the next tick reads it
  const auto rows = QueryWork("SELECT LitrOut, StartCounter, StopCounter FROM Orders ORDER BY Key");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].AsInteger(), 100000);
  EXPECT_EQ(rows[0][2].AsInteger(), 100250);
  EXPECT_EQ(rows[1][1].AsInteger(), 100250);
  EXPECT_EQ(rows[1][2].AsInteger(), 100370);
  EXPECT_EQ(rows[1][0].AsInteger(), 120);
}

// ---- H: a current-values reply with the volume only --------------------------------------
// The previous sale's money stays in the controller object; an order whose replies carry no
// money gets the money of its volume at its price, never the money of another sale.
TEST_F(ReportCheck, OrderWhoseRepliesCarryNoMoneyNeverTakesAnotherSalesMoney) {
  Start({{1, 1}});
  ManualSale(0, 200);  // 2.00 l at 45.50: 91.00, replies with money
  ASSERT_EQ(WorkScalar("SELECT CashOut FROM Orders WHERE Key=1"), 9100);
  Sim.SetVolumeOnlyCurrent(1, true);
  ManualSale(0, 100);  // 1.00 l
  const auto row = QueryWork("SELECT LitrOut, CashOut, Price FROM Orders WHERE Key=2");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][2].AsInteger(), 4550);
  EXPECT_EQ(row[0][0].AsInteger(), 100);
  EXPECT_EQ(row[0][1].AsInteger(), 4550);
}


// ---- What the check decides by -----------------------------------------------------------
// Between the counter reads and the transaction that checks them, rows are written: events of
// this station, line figures, a row of another connection. None of them is an order or a
// start counter, so the close is written from the first pass. An order row changed there
// (a column no sum shows, or one that leaves the pump's sums as they were) makes the close
// read again; changed at every pass, it refuses the close and names the pump.
struct TAcrossTheClose {
  const char* Name;
  int ChangedPasses;  // passes under which pump 1's order row changes
  bool OtherRows;     // events and line figures written under every pass
  int Passes;         // passes expected
  bool Written;
};

class ReportCheckAcross : public ReportCheck, public ::testing::WithParamInterface<TAcrossTheClose> {};

TEST_P(ReportCheckAcross, OnlyTheShiftsOrderRowsDecideAnotherPass) {
  const TAcrossTheClose c = GetParam();
  Start();
  ManualSale(0, 200);
  ManualSale(0, 150);
  ManualSale(1, 100);
  int passes = 0;
  Form1->BeforeReportCheck = [&] {
    ++passes;
    if (c.OtherRows) {
      Form1->LogEvent(EventLog::Make(EventLog::TKind::PriceChanged, 2, "45.50", "45.50"));
      ExecWork("INSERT INTO Events(Key, EventDate, Kind, TRKNo, DutyID, OldValue, NewValue, Info)"
               " VALUES((SELECT COALESCE(MAX(Key),0)+1 FROM Events), '2026-01-01 00:00:00', 'program-started',"
               " 1, 1, NULL, NULL, 'another program')");
      ExecWork("INSERT OR REPLACE INTO LinkFigures VALUES(1, 2, 1, 500)");
    }
    if (passes <= c.ChangedPasses)
      // Two orders of pump 1 trade a hundredth: every sum stays, the rows do not.
      ExecWork("UPDATE Orders SET CashOut = CashOut + (CASE WHEN Key=1 THEN 1 ELSE -1 END)"
               " WHERE Key IN (1, 2) AND TRKNo=1");
  };
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  Form1->BeforeReportCheck = nullptr;
  EXPECT_EQ(passes, c.Passes);
  if (c.Written) {
    EXPECT_EQ(Form1->FDutyID, 2);
    EXPECT_EQ(Reports(1), (std::vector<std::vector<int64_t>>{{1, 100000, 100350, 350, 350, 0},
                                                            {2, 7000, 7100, 100, 100, 0}}));
  } else {
    EXPECT_EQ(Form1->FDutyID, 1);
    EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports"), 0);
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.back().Text, L(lang::lsCloseCountersMoved).arg(QStringLiteral("1")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportCheckAcross,
    ::testing::Values(TAcrossTheClose{"OtherRowsAtEveryPass", 0, true, 1, true},
                      TAcrossTheClose{"OrderRowChangedOnce", 1, true, 2, true},
                      TAcrossTheClose{"OrderRowChangedAtEveryPass", 99, false, 3, false}),
    [](const ::testing::TestParamInfo<TAcrossTheClose>& AInfo) { return std::string(AInfo.param.Name); });

// The current shift's paper decides the same way: rows of other tables written between its
// reads and its sums leave it as read, without a "moved" note.
TEST_F(ReportCheck, CurrentShiftPaperIgnoresRowsOfOtherTables) {
  Start();
  ManualSale(0, 200);
  int passes = 0;
  Form1->BeforeReportCheck = [&] {
    ++passes;
    Form1->LogEvent(EventLog::Make(EventLog::TKind::PriceChanged, 1, "45.50", "45.50"));
    ExecWork("INSERT OR REPLACE INTO LinkFigures VALUES(1, 1, 1, 500)");
  };
  const std::optional<TShiftReport> paper = Form1->CurrentShiftReport(true);
  Form1->BeforeReportCheck = nullptr;
  ASSERT_TRUE(paper.has_value());
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(paper->Moved.empty());
  ASSERT_EQ(paper->Rows.size(), 2u);
  EXPECT_EQ(paper->Rows[0].TRKItog, 200);
  EXPECT_EQ(paper->Rows[0].OrderItog, 200);
}

}  // namespace
