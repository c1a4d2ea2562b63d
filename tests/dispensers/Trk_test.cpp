// SPDX-License-Identifier: MIT
// The dispenser workflow against the in-process controller simulator: the tick's state
// table in both modes, dose entry and checks, price entry, the order records, failures and
// whole fuelling cycles typed into the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <sqlite3.h>

#include "DispFixture.h"
#include "ShiftDetails.h"
#include "LangIds.h"
#include "LangTable.h"
#include "QMoneyEdit.h"
#include "VisTrk.h"

using namespace lang;

namespace {

constexpr int kDay = 24 * 3600 * 1000;
constexpr uint8_t kAddr = 5;
constexpr int kTRKNo = 7;

std::vector<int> Codes(const std::vector<TSimRequest>& AReqs, uint8_t AAddr = kAddr) {
  std::vector<int> out;
  for (const TSimRequest& r : AReqs)
    if (r.Valid && r.Address == AAddr) out.push_back(r.Command);
  return out;
}

bool Contains(const std::vector<int>& ACodes, int ACode) {
  return std::find(ACodes.begin(), ACodes.end(), ACode) != ACodes.end();
}

class TrkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Host.DM.OpenDatabases(Dir.path().toStdString());
    Host.DM.ZQOrders.Open(1);
    Sim.AddDispenser(kAddr, 4550);
    Trk = NewTrk();
  }

  void TearDown() override {
    Trk.reset();
    EXPECT_EQ(Comm.Unbracketed.load(), 0) << "a command was sent while the poller could run";
  }

  std::unique_ptr<TTRK> NewTrk() {
    auto t = std::make_unique<TTRK>(&Host, kTRKNo, kAddr, 3, 3, &Comm);
    t->FDutyID = 1;
    // Ticks are called by the tests; the timer must not fire on its own.
    t->FTimer->setInterval(kDay);
    PollBy(*t);
    t->UpdateView();
    return t;
  }

  // One poll step as the polling thread would run it.
  void PollBy(TTRK& AT) {
    Host.InPoller = true;
    AT.Poll();
    Host.InPoller = false;
  }
  void Poll() { PollBy(*Trk); }
  void Tick() { Trk->TimerTick(); }
  // The controller's clock moves, the poller reads, the dispenser ticks.
  void Step(int64_t AMs = 500) {
    Sim.Advance(AMs);
    Poll();
    Tick();
  }
  std::vector<int> Sent() { return Codes(Sim.Requests()); }

  TVisTRK* V() const { return Trk->FVisTRK; }
  QString Btn() const { return V()->FStartStopBtn->text(); }

  std::optional<TOrderRow> Row(int64_t AKey) {
    TQuery q(Host.DM.ZConWork, "select * from Orders where Key=:k");
    q.SetParam("k", TValue::Int(AKey));
    q.Open();
    if (q.Eof()) return std::nullopt;
    TOrderRow r;
    r.Key = q.FieldByName("Key").AsInteger();
    r.DutyID = static_cast<int32_t>(q.FieldByName("DutyID").AsInteger());
    r.TRKNo = static_cast<int32_t>(q.FieldByName("TRKNo").AsInteger());
    r.Price = static_cast<int32_t>(q.FieldByName("Price").AsInteger());
    r.LitrIn = static_cast<int32_t>(q.FieldByName("LitrIn").AsInteger());
    r.CashIn = static_cast<int32_t>(q.FieldByName("CashIn").AsInteger());
    r.StartDate = q.FieldByName("StartDate").AsString();
    if (!q.FieldByName("StopDate").IsNull()) r.StopDate = q.FieldByName("StopDate").AsString();
    if (!q.FieldByName("LitrOut").IsNull())
      r.LitrOut = static_cast<int32_t>(q.FieldByName("LitrOut").AsInteger());
    if (!q.FieldByName("CashOut").IsNull())
      r.CashOut = static_cast<int32_t>(q.FieldByName("CashOut").AsInteger());
    return r;
  }
  int OrderCount() {
    TQuery q(Host.DM.ZConWork, "select count(*) as N from Orders");
    q.Open();
    return static_cast<int>(q.FieldByName("N").AsInteger());
  }
  void SetReadOnly(bool AOn) {
    ASSERT_EQ(sqlite3_exec(Host.DM.ZConWork.Handle(), AOn ? "PRAGMA query_only=1" : "PRAGMA query_only=0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  int64_t DbChanges() { return sqlite3_total_changes(Host.DM.ZConWork.Handle()); }

  // An order already running: its row exists and the dispenser holds it.
  int64_t GiveOrder(int32_t ALitrIn = 1000, int32_t ACashIn = 45500, int32_t ALitrOut = 0,
                    int32_t ACashOut = 0, int32_t ADuty = 1) {
    const int64_t key = Host.DM.NextOrderKey();
    TOrderRow r;
    r.Key = key;
    r.DutyID = ADuty;
    r.TRKNo = kTRKNo;
    r.Price = 4550;
    r.LitrIn = ALitrIn;
    r.CashIn = ACashIn;
    r.StartDate = NowStamp();
    Host.DM.ZQOrders.Append(r);
    Trk->RestoreOrder(key, 4550, ALitrIn, ACashIn, ALitrOut, ACashOut);
    return key;
  }

  // Gives the panel a window with the keyboard focus.
  void ShowPanel() {
    Host.Tab.resize(400, 400);
    Host.Tab.show();
    QApplication::setActiveWindow(&Host.Tab);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Host.Tab));
  }

  void Type(TQMoneyEdit* AEdit, const QString& AText) {
    AEdit->setFocus();
    QTest::keyClicks(AEdit, AText);
  }

  QTemporaryDir Dir;
  TFakeHost Host;
  TMx7Sim Sim;
  TCheckedComm Comm{Sim, &Host};
  TBoxRecorder Boxes;
  std::unique_ptr<TTRK> Trk;
};

// ---- Rounding ------------------------------------------------------------------------------

TEST(DispRounding, HalvesGoToTheEvenNeighbour) {
  struct {
    int64_t Num, Den, Want;
  } cases[] = {{5, 2, 2},     {7, 2, 4},     {-5, 2, -2},   {-7, 2, -4},  {10, 4, 2},
               {14, 4, 4},    {21978, 100, 220}, {1001000, 100, 10010}, {3, 2, 2},
               {1, 3, 0},     {2, 3, 1},     {0, 7, 0},     {450, 100, 4}, {550, 100, 6}};
  for (const auto& c : cases) EXPECT_EQ(DivRoundEven(c.Num, c.Den), c.Want) << c.Num << "/" << c.Den;
  EXPECT_EQ(RoundHundredths(45.5), 4550);
  EXPECT_EQ(RoundHundredths(0.29), 29);  // 28.999... in binary
  EXPECT_EQ(RoundHundredths(0.125), 12);  // exact half -> even
  EXPECT_EQ(RoundHundredths(0.135), 14);
  EXPECT_EQ(RoundHundredths(999.99), 99999);
}

// ---- Dose checks ---------------------------------------------------------------------------

TEST_F(TrkTest, MoneyDoseBecomesWholeHundredthsOfALitre) {
  struct {
    double Price, Money;
    int32_t LitrIn, CashIn;
    const char* Shown;
  } cases[] = {
      {45.50, 100.00, 220, 10010, "100.10"},  // 219.78 l -> 2.20 l -> 100.10
      {0.30, 0.45, 150, 45, "0.45"},
      {0.40, 0.01, 2, 1, "0.01"},             // 2.5 hundredths -> 2 (even), 0.8 -> 1
      {0.40, 0.03, 8, 3, "0.03"},             // 7.5 -> 8, 3.2 -> 3
      {999.99, 99999.99, 10000, 9999900, "99999.00"},
  };
  for (const auto& c : cases) {
    Trk->FPtnLL->FPrice[1] = RoundHundredths(c.Price);
    Trk->UpdateView();
    V()->FCashInEdit->SetValue(c.Money);
    ASSERT_TRUE(Trk->CheckCashDose()) << c.Price << " " << c.Money;
    EXPECT_EQ(Trk->FLitrIn, c.LitrIn) << c.Price << " " << c.Money;
    EXPECT_EQ(Trk->FCashIn, c.CashIn) << c.Price << " " << c.Money;
    EXPECT_EQ(V()->FCashInEdit->text(), QString::fromLatin1(c.Shown));
  }
  EXPECT_TRUE(Boxes.Seen.empty());
}

TEST_F(TrkTest, VolumeDoseGivesItsMoneyRoundedHalfToEven) {
  struct {
    double Price, Litres;
    int32_t LitrIn, CashIn;
  } cases[] = {
      {45.50, 10.00, 1000, 45500}, {1.50, 0.01, 1, 2},  // 1.5 -> 2
      {2.50, 0.01, 1, 2},                               // 2.5 -> 2
      {3.50, 0.01, 1, 4},                               // 3.5 -> 4
      {45.50, 99999.99, 9999999, 454999954},            // 454999954.5 -> even
  };
  for (const auto& c : cases) {
    Trk->FPtnLL->FPrice[1] = RoundHundredths(c.Price);
    Trk->UpdateView();
    V()->FLitrInEdit->SetValue(c.Litres);
    ASSERT_TRUE(Trk->CheckLitrDose()) << c.Price << " " << c.Litres;
    EXPECT_EQ(Trk->FLitrIn, c.LitrIn);
    EXPECT_EQ(Trk->FCashIn, c.CashIn) << c.Price << " " << c.Litres;
  }
}

TEST_F(TrkTest, DoseChecksRefuseZeroPriceZeroDoseAndUnrecordableMoney) {
  struct {
    double Price, Litres, Money;
    bool Cash;
    int Text;
  } cases[] = {
      {0, 10, 10, false, 50}, {0, 10, 10, true, 50},  {45.5, 0, 10, false, 51},
      {45.5, 10, 0, true, 51},
      {999.99, 99999.99, 0, false, 51},  // its money does not fit a 32-bit record
      {45.5, 0, 0.22, true, 51},         // 0.0048 l: no hundredth of a litre
      {0.4, 0.01, 0, false, 51},         // 0.004 of money: no hundredth
  };
  for (const auto& c : cases) {
    Boxes.Seen.clear();
    Trk->FLitrIn = 11;
    Trk->FCashIn = 22;
    Trk->FPtnLL->FPrice[1] = RoundHundredths(c.Price);
    Trk->UpdateView();
    V()->FLitrInEdit->SetValue(c.Litres);
    V()->FCashInEdit->SetValue(c.Money);
    EXPECT_FALSE(c.Cash ? Trk->CheckCashDose() : Trk->CheckLitrDose());
    ASSERT_EQ(Boxes.Seen.size(), 1u);
    EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(c.Text));
    EXPECT_EQ(Boxes.Seen[0].Caption, GetLangString(47));
    EXPECT_EQ(Boxes.Seen[0].Flags, MB_OK_);
    EXPECT_EQ(Trk->FLitrIn, 11);  // nothing accepted
    EXPECT_EQ(Trk->FCashIn, 22);
  }
}

// ---- The tick's state table --------------------------------------------------------------

struct TTickCase {
  const char* Name;
  bool Auto;
  int32_t State;
  bool Order;
  bool Flag;
  bool AutoStarted;
  std::vector<int> Cmds;  // commands the controller receives during the tick
  int BtnEnabled;         // -1: left as it was
  int Caption;            // 0: left as it was
  int Edits;              // -1: left as it was
  bool OrderAfter;
  bool AutoStartedAfter;
};

std::ostream& operator<<(std::ostream& AOut, const TTickCase& ACase) { return AOut << ACase.Name; }

class TrkTickTable : public TrkTest, public ::testing::WithParamInterface<TTickCase> {};

TEST_P(TrkTickTable, ActsAsTheStateTableSays) {
  const TTickCase& c = GetParam();
  // Every case runs from both settings of what the tick may leave alone.
  for (bool preset : {false, true}) {
    SCOPED_TRACE(preset ? "controls were on" : "controls were off");
    Trk = NewTrk();
    Sim.ClearRequests();
    int64_t key = 0;
    if (c.Order) key = GiveOrder(1000, 45500, 120, 5460);
    Trk->FAutoMode = c.Auto;
    Trk->FAutoStarted = c.AutoStarted;
    Trk->FPtnLL->FState = c.State;
    Trk->FPtnLL->FStatusFlag = c.Flag;
    V()->FStartStopBtn->setEnabled(preset);
    V()->FStartStopBtn->setText("-");
    for (QWidget* w : {static_cast<QWidget*>(V()->FPriceEdit), static_cast<QWidget*>(V()->FLitrInEdit),
                       static_cast<QWidget*>(V()->FCashInEdit)})
      w->setEnabled(preset);

    Tick();

    EXPECT_EQ(Sent(), c.Cmds);
    EXPECT_EQ(V()->FStartStopBtn->isEnabled(), c.BtnEnabled < 0 ? preset : c.BtnEnabled == 1);
    EXPECT_EQ(Btn(), c.Caption == 0 ? QString("-") : GetLangString(c.Caption));
    const bool edits = c.Edits < 0 ? preset : c.Edits == 1;
    EXPECT_EQ(V()->FPriceEdit->isEnabled(), edits);
    EXPECT_EQ(V()->FLitrInEdit->isEnabled(), edits);
    EXPECT_EQ(V()->FCashInEdit->isEnabled(), edits);
    EXPECT_EQ(Trk->HasOrder(), c.OrderAfter);
    EXPECT_EQ(Trk->FAutoStarted, c.AutoStartedAfter);
    EXPECT_TRUE(Boxes.Seen.empty());
    if (c.Order && !c.OrderAfter) {
      // Closed with what was recorded so far.
      const auto row = Row(key);
      ASSERT_TRUE(row.has_value());
      EXPECT_TRUE(row->StopDate.has_value());
      EXPECT_EQ(row->LitrOut, 120);
      EXPECT_EQ(row->CashOut, 5460);
    }
    Trk.reset();
  }
}

const std::vector<int> kPolls = {1, 4, 7};
// An order's end: the final values, then the pump's totalizer (6), kept with the order.
const std::vector<int> kEnd = {1, 4, 7, 6};
std::vector<int> Then(std::vector<int> AFirst, const std::vector<int>& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

INSTANTIATE_TEST_SUITE_P(
    Manual, TrkTickTable,
    ::testing::Values(
        // An order at idle is closed with what the controller reports once more.
        TTickCase{"IdleClosesTheOrder", false, csIdle, true, false, false, kEnd, 0, 32, 1, false, false},
        // Idle without an order: the totalizer is read once, the next order's start.
        TTickCase{"Idle", false, csIdle, false, false, false, {6}, 0, 32, 1, false, false},
        TTickCase{"PresetStartsAgain", false, csPreset, true, false, false, Then({2}, kPolls), -1, 0, -1, true, false},
        // Preset by someone else: nothing is started or polled; the button can stop it.
        TTickCase{"PresetWithoutOrder", false, csPreset, false, false, false, {}, 1, 32, 0, false, false},
        TTickCase{"Started", false, csStarted, true, false, false, {}, 1, 32, 0, true, false},
        TTickCase{"Fuelling", false, csFuelling, true, false, false, {}, 1, 32, 0, true, false},
        TTickCase{"Finished", false, csFinished, true, false, false, {}, 1, 33, 0, true, false},
        TTickCase{"NoLinkWithOrder", false, csNoLink, true, false, false, {}, -1, 0, 0, true, false},
        TTickCase{"NoLinkWithoutOrder", false, csNoLink, false, false, false, {}, 0, 0, 0, false, false},
        TTickCase{"Unknown", false, csUnknown, true, true, false, {}, -1, 0, -1, true, false},
        TTickCase{"OutOfRange", false, 9, false, false, false, {}, -1, 0, -1, false, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Automatic, TrkTickTable,
    ::testing::Values(
        TTickCase{"IdleFlagClear", true, csIdle, false, false, false, {6}, 0, 32, -1, false, false},
        TTickCase{"IdleFlagSetOpensOrder", true, csIdle, false, true, false, Then({6, 10, 2}, kPolls), 0, 32, -1, true, true},
        TTickCase{"IdleClosesTheOrder", true, csIdle, true, false, true, kEnd, 0, 32, -1, false, true},
        TTickCase{"PresetStartsAndTakesCharge", true, csPreset, true, false, false, Then({2}, kPolls), 1, 32, -1, true, true},
        TTickCase{"PresetWithoutOrder", true, csPreset, false, false, false, {}, 1, 32, -1, false, false},
        TTickCase{"StartedNotOursIsStopped", true, csStarted, true, false, false, Then({3}, kPolls), 1, 32, -1, true, false},
        TTickCase{"StartedOursFlagClear", true, csStarted, true, false, true, {}, 1, 32, -1, true, true},
        TTickCase{"StartedOursFlagSetIsStopped", true, csStarted, true, true, true, Then({3}, kPolls), 1, 32, -1, true, true},
        TTickCase{"Fuelling", true, csFuelling, true, false, true, {}, 1, 32, -1, true, true},
        TTickCase{"Finished", true, csFinished, true, false, true, {}, 1, 33, -1, true, true},
        TTickCase{"NoLinkWithOrder", true, csNoLink, true, false, true, {}, -1, 0, -1, true, true},
        TTickCase{"NoLinkWithoutOrder", true, csNoLink, false, false, false, {}, 0, 0, -1, false, false},
        TTickCase{"Unknown", true, csUnknown, false, true, false, {}, -1, 0, -1, false, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(TrkTest, AutomaticIdleOpensAnOrderFor999Litres) {
  Trk->FAutoMode = true;
  Trk->FPtnLL->FStatusFlag = true;
  Sim.ClearRequests();
  Tick();
  ASSERT_TRUE(Trk->HasOrder());
  EXPECT_EQ(Trk->FOrder->FLitrIn, 99999);
  EXPECT_EQ(Trk->FOrder->FCashIn, 4549954);  // 4549954.5 -> even
  EXPECT_EQ(Trk->FOrder->FPrice, 4550);
  const auto reqs = Sim.Requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Command, 6);  // the totalizer at the order's start, before its dose
  EXPECT_EQ(reqs[1].Command, 10);
  EXPECT_EQ(reqs[1].Params, (std::vector<uint8_t>{1, 1, 0x00, 0x00, 0x09, 0x99, 0x99}));
  const auto row = Row(Trk->FOrder->FKey);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->LitrIn, 99999);
  EXPECT_FALSE(row->StopDate.has_value());
}

TEST_F(TrkTest, AutomaticModeWithoutPriceSwitchesItselfOffOnce) {
  Sim.SetPrice(kAddr, 1, 0);
  Poll();
  Trk->AutoModeClick();
  Trk->FPtnLL->FStatusFlag = true;
  Sim.ClearRequests();
  Tick();
  ASSERT_EQ(Boxes.Seen.size(), 1u);
  EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(50));
  EXPECT_FALSE(Trk->FAutoMode);
  EXPECT_EQ(V()->FAutoBtn->text(), GetLangString(48));
  EXPECT_EQ(V()->FLitrInEdit->Value(), 0.0);
  EXPECT_FALSE(Trk->HasOrder());
  // Nothing for an order; the idle pump's totalizer is read for the next order's start.
  EXPECT_EQ(Sent(), std::vector<int>{cmdTotals});
  Trk->FPtnLL->FStatusFlag = true;
  Tick();  // manual now: no second box
  EXPECT_EQ(Boxes.Seen.size(), 1u);
}

// ---- The panel -----------------------------------------------------------------------------

TEST_F(TrkTest, StateLabelAndFlagLabel) {
  struct {
    int32_t State;
    int Text;
    bool Red;
  } cases[] = {{csIdle, 35, false},     {csPreset, 36, false},   {csStarted, 36, false},
               {csFuelling, 38, false}, {csFinished, 39, false}, {csNoLink, 37, true},
               {csUnknown, 42, false},  {0, 42, false},          {200, 42, false}};
  const QColor normal = QApplication::palette().color(QPalette::WindowText);
  for (const auto& c : cases) {
    Trk->FPtnLL->FState = c.State;
    Trk->UpdateView();
    EXPECT_EQ(V()->FStateLabel->text(), GetLangString(c.Text)) << c.State;
    EXPECT_EQ(V()->FStateLabel->palette().color(QPalette::WindowText),
              c.Red ? QColor(Qt::red) : normal)
        << c.State;
  }
  Trk->FPtnLL->FStatusFlag = true;
  Trk->UpdateView();
  EXPECT_EQ(V()->FFlagLabel->text(), GetLangString(43));
  EXPECT_EQ(V()->FFlagLabel->palette().color(QPalette::Window), QColor(0, 255, 0));
  EXPECT_TRUE(V()->FFlagLabel->autoFillBackground());
  Trk->FPtnLL->FStatusFlag = false;
  Trk->UpdateView();
  EXPECT_EQ(V()->FFlagLabel->text(), GetLangString(44));
  EXPECT_EQ(V()->FFlagLabel->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
}

TEST_F(TrkTest, ViewShowsTheOrderAndTheControllerPrice) {
  Trk->UpdateView();
  EXPECT_EQ(V()->FPriceEdit->text(), "45.50");
  V()->FLitrInEdit->SetValue(3);
  V()->FCashInEdit->SetValue(4);
  Trk->UpdateView();
  EXPECT_EQ(V()->FLitrInEdit->Value(), 0.0);  // no order: both doses read 0
  EXPECT_EQ(V()->FCashInEdit->Value(), 0.0);
  GiveOrder(1000, 45500, 250, 11375);
  Trk->FPtnLL->FState = csUnknown;
  Trk->UpdateView();
  EXPECT_EQ(V()->FLitrInEdit->text(), "10.00");
  EXPECT_EQ(V()->FCashInEdit->text(), "455.00");
  EXPECT_EQ(V()->FLitrOutEdit->text(), "2.50");
  EXPECT_EQ(V()->FCashOutEdit->text(), "113.75");
}

TEST_F(TrkTest, FieldWithTheFocusIsNotOverwritten) {
  ShowPanel();
  for (TQMoneyEdit* e : {V()->FPriceEdit, V()->FLitrInEdit, V()->FCashInEdit}) {
    e->setEnabled(true);
    e->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), e);
    e->SetValue(12.34);
    Trk->UpdateView();
    EXPECT_EQ(e->text(), "12.34");
  }
  V()->FStartStopBtn->setEnabled(true);
  V()->FStartStopBtn->setFocus();
  Trk->UpdateView();
  EXPECT_EQ(V()->FCashInEdit->text(), "0.00");
  EXPECT_EQ(V()->FPriceEdit->text(), "45.50");
}

TEST_F(TrkTest, DispensedValuesOnlyGrowAndUnchangedTicksDoNotWrite) {
  const int64_t key = GiveOrder(1000, 45500, 500, 22750);
  Trk->FPtnLL->FState = csFuelling;
  Trk->FPtnLL->FCurVolume = 0;  // a reset controller reads 0
  Trk->FPtnLL->FCurMoney = 0;
  Trk->UpdateView();
  EXPECT_EQ(Trk->FOrder->FLitrOut, 500);
  EXPECT_EQ(Trk->FOrder->FCashOut, 22750);
  auto row = Row(key);
  EXPECT_EQ(row->LitrOut, 500);  // the first tick writes what is held
  EXPECT_EQ(row->CashOut, 22750);

  int64_t before = DbChanges();
  Trk->UpdateView();
  EXPECT_EQ(DbChanges(), before) << "nothing changed, nothing to write";

  Trk->FPtnLL->FCurVolume = 700;
  Trk->FPtnLL->FCurMoney = 22000;  // money lower than recorded: kept
  Trk->UpdateView();
  EXPECT_EQ(DbChanges(), before + 1);
  row = Row(key);
  EXPECT_EQ(row->LitrOut, 700);
  EXPECT_EQ(row->CashOut, 22750);
  EXPECT_FALSE(row->StopDate.has_value());

  // Outside the busy states nothing is taken from the controller.
  Trk->FPtnLL->FState = csNoLink;
  Trk->FPtnLL->FCurVolume = 900;
  before = DbChanges();
  Trk->UpdateView();
  EXPECT_EQ(Trk->FOrder->FLitrOut, 700);
  EXPECT_EQ(DbChanges(), before);
}

// ---- Flags and buttons ---------------------------------------------------------------------

TEST_F(TrkTest, ModeButtonSwitchesModeCaptionFieldsAndTakesChargeOfABusyDispenser) {
  Trk->AutoModeClick();
  EXPECT_TRUE(Trk->FAutoMode);
  EXPECT_FALSE(Trk->FAutoStarted);  // idle: nothing to take charge of
  EXPECT_EQ(V()->FAutoBtn->text(), GetLangString(49));
  EXPECT_FALSE(V()->FPriceEdit->isEnabled());
  EXPECT_FALSE(V()->FLitrInEdit->isEnabled());
  EXPECT_FALSE(V()->FCashInEdit->isEnabled());
  Trk->AutoModeClick();
  EXPECT_FALSE(Trk->FAutoMode);
  EXPECT_EQ(V()->FAutoBtn->text(), GetLangString(48));
  EXPECT_TRUE(V()->FPriceEdit->isEnabled());
  EXPECT_TRUE(V()->FLitrInEdit->isEnabled());
  EXPECT_TRUE(V()->FCashInEdit->isEnabled());

  Trk->FPtnLL->FState = csFuelling;
  Trk->AutoModeClick();
  EXPECT_TRUE(Trk->FAutoStarted);
  Trk->AutoModeClick();  // off again: the flag stays
  EXPECT_TRUE(Trk->FAutoStarted);
  EXPECT_TRUE(Boxes.Seen.empty());
}

TEST_F(TrkTest, StartStopButtonByState) {
  struct {
    int32_t State;
    std::vector<int> Cmds;
  } cases[] = {{csPreset, Then({3}, kPolls)}, {csStarted, Then({3}, kPolls)},
               {csFuelling, Then({3}, kPolls)}, {csIdle, {}}, {csNoLink, {}}, {csUnknown, {}}};
  for (const auto& c : cases) {
    Sim.ClearRequests();
    Trk->FPtnLL->FState = c.State;
    Trk->StartStopClick();
    EXPECT_EQ(Sent(), c.Cmds) << c.State;
  }
}

TEST_F(TrkTest, StartStopInFinishedClosesTheOrderAndHandsBackTheFocus) {
  const int64_t key = GiveOrder(1000, 45500, 1000, 45500);
  Trk->FAutoMode = true;
  Trk->FAutoStarted = true;
  Trk->FLitrIn = 1000;
  Trk->FCashIn = 45500;
  Trk->FPtnLL->FState = csFinished;
  Sim.ClearRequests();
  Trk->StartStopClick();
  EXPECT_FALSE(Trk->FAutoStarted);
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_TRUE(Trk->FFocusDose);
  EXPECT_EQ(Trk->FLitrIn, 0);
  EXPECT_EQ(Trk->FCashIn, 0);
  // The final values read once more, the totalizer, the reset, then the refresh.
  EXPECT_EQ(Sent(), Then(kEnd, Then({8}, kPolls)));
  const auto row = Row(key);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_EQ(row->LitrOut, 1000);
}

TEST_F(TrkTest, FocusFlagsMoveTheFocusOnceInManualMode) {
  ShowPanel();
  GiveOrder();
  Trk->FFocusStart = true;
  Trk->FPtnLL->FState = csStarted;
  V()->FPriceEdit->setFocus();
  Tick();
  EXPECT_FALSE(Trk->FFocusStart);
  EXPECT_EQ(QApplication::focusWidget(), V()->FStartStopBtn);
  V()->FAutoBtn->setFocus();
  Trk->FPtnLL->FState = csStarted;
  Tick();
  EXPECT_EQ(QApplication::focusWidget(), V()->FAutoBtn) << "only the first tick moves it";

  Trk->FOrder.reset();
  Trk->FFocusDose = true;
  Trk->FPtnLL->FState = csIdle;
  Tick();
  EXPECT_FALSE(Trk->FFocusDose);
  EXPECT_EQ(QApplication::focusWidget(), V()->FLitrInEdit);
}

TEST_F(TrkTest, FocusMovesNeverTakeTheKeyboardFromAnotherPanel) {
  ShowPanel();
  auto other = std::make_unique<TTRK>(&Host, 3, 3, 200, 3, &Comm);
  other->FTimer->stop();
  // The operator types a dose into pump 3 while pump 1's tick would move the focus.
  for (const int32_t state : {csIdle, csStarted}) {
    SCOPED_TRACE(state);
    Trk->FOrder.reset();
    if (state == csStarted) GiveOrder();
    Trk->FFocusDose = state == csIdle;
    Trk->FFocusStart = state == csStarted;
    Trk->FPtnLL->FState = state;
    other->FVisTRK->FLitrInEdit->setFocus();
    QTest::keyClicks(other->FVisTRK->FLitrInEdit, "12");
    Tick();
    EXPECT_EQ(QApplication::focusWidget(), other->FVisTRK->FLitrInEdit);
    QTest::keyClicks(other->FVisTRK->FLitrInEdit, "3");
    EXPECT_EQ(RoundHundredths(other->FVisTRK->FLitrInEdit->Value()), 12300)
        << "every digit lands in the field typed into";
    EXPECT_EQ(RoundHundredths(V()->FLitrInEdit->Value()), state == csIdle ? 0 : 1000);
    EXPECT_FALSE(Trk->FFocusDose);
    EXPECT_FALSE(Trk->FFocusStart);
    other->FVisTRK->FLitrInEdit->SetValue(0);
  }
  // With the focus on a button of another panel (not a field) the move still lands.
  Trk->FOrder.reset();
  Trk->FFocusDose = true;
  Trk->FPtnLL->FState = csIdle;
  other->FVisTRK->FAutoBtn->setFocus();
  Tick();
  EXPECT_EQ(QApplication::focusWidget(), V()->FLitrInEdit);
}

TEST_F(TrkTest, PresetWithoutAnOrderIsStoppedAndClosedFromThePanel) {
  // Preset by another station: the dispenser waits for a start that never comes.
  TSimComm direct(Sim);
  TPtnLL ctl(kAddr, &direct);
  ctl.SetDose(1, 1, 500);
  Poll();
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csPreset);
  Sim.ClearRequests();
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_TRUE(Sent().empty()) << "no command bracket on every tick";
  EXPECT_TRUE(V()->FStartStopBtn->isEnabled());
  EXPECT_EQ(Btn(), GetLangString(32));
  Trk->StartStopClick();  // Stop
  EXPECT_EQ(Sent(), Then({3}, kPolls));
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  Tick();
  EXPECT_EQ(Btn(), GetLangString(33));
  Trk->StartStopClick();  // Close order: the transaction is reset
  Poll();
  Tick();
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csIdle);
  EXPECT_EQ(Sim.Dispenser(kAddr).State, simIdle);
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_EQ(OrderCount(), 0);
}

// ---- Price entry ---------------------------------------------------------------------------

TEST_F(TrkTest, PriceEntryAsksAndSendsOnlyOnOk) {
  struct {
    int Answer;
    double Typed;
    std::vector<int> Boxes;  // texts shown
    bool Written;
  } cases[] = {{ID_OK_, 52.75, {45}, true},
               {ID_CANCEL_, 52.75, {45}, false},
               // A price of nothing is refused before any question.
               {ID_OK_, 0, {46}, false}};
  for (const auto& c : cases) {
    Boxes.Seen.clear();
    Boxes.Answer = c.Answer;
    Sim.SetPrice(kAddr, 1, 4550);
    Poll();
    Sim.ClearRequests();
    V()->FPriceEdit->SetValue(c.Typed);
    Trk->PriceKeyDown(Qt::Key_Return, Qt::NoModifier);
    ASSERT_EQ(Boxes.Seen.size(), c.Boxes.size());
    for (size_t i = 0; i < c.Boxes.size(); ++i) EXPECT_EQ(Boxes.Seen[i].Text, GetLangString(c.Boxes[i]));
    const bool asked = c.Boxes[0] == 45;
    EXPECT_EQ(Boxes.Seen[0].Caption, GetLangString(asked ? 11 : 47));
    EXPECT_EQ(Boxes.Seen[0].Flags, asked ? MB_OKCANCEL_ : MB_OK_);
    const std::vector<int> sent = Sent();
    EXPECT_EQ(Contains(sent, 9), c.Written);
    EXPECT_EQ(Sim.Dispenser(kAddr).Price[1], c.Written ? 5275 : 4550);
    // PollNow follows in every case and shows the controller's price.
    EXPECT_EQ(std::vector<int>(sent.end() - 3, sent.end()), kPolls);
    EXPECT_EQ(Trk->FPtnLL->FPrice[1].load(), c.Written ? 5275 : 4550);
    EXPECT_EQ(V()->FPriceEdit->text(), c.Written ? "52.75" : "45.50");
  }
  Boxes.Seen.clear();
  Sim.ClearRequests();
  Trk->PriceKeyDown(Qt::Key_Return, Qt::ShiftModifier);
  Trk->PriceKeyDown(Qt::Key_A, Qt::NoModifier);
  EXPECT_TRUE(Boxes.Seen.empty());
  EXPECT_TRUE(Sent().empty());
}

// The operator types into the focused price field: a refused price (nothing, the question
// cancelled, no answer from the pump) leaves the field showing what the pump holds, though
// the field keeps the focus (a tick leaves a field being typed in alone).
TEST_F(TrkTest, RefusedPriceTypedIntoTheFieldShowsThePumpsPriceAgain) {
  struct {
    const char* Name;
    const char* Typed;
    int Answer;
    bool Silent;             // the pump stops answering before the write
    std::vector<int> Boxes;  // texts shown
  } cases[] = {{"zero", "0", ID_OK_, false, {46}},
               {"cancelled", "52.75", ID_CANCEL_, false, {45}},
               {"no_answer", "52.75", ID_OK_, true, {45}}};
  ShowPanel();
  for (const auto& c : cases) {
    Sim.SetFault(kAddr, TSimFault::None);
    Sim.SetPrice(kAddr, 1, 4730);
    Poll();
    Trk->UpdateView();
    ASSERT_EQ(V()->FPriceEdit->text(), "47.30") << c.Name;
    Boxes.Seen.clear();
    Boxes.Answer = c.Answer;
    if (c.Silent) Sim.SetFault(kAddr, TSimFault::Silent);
    V()->FPriceEdit->setFocus();
    V()->FPriceEdit->SetValue(0);
    QTest::keyClicks(V()->FPriceEdit, QString::fromLatin1(c.Typed));
    QTest::keyClick(V()->FPriceEdit, Qt::Key_Return);
    ASSERT_EQ(Boxes.Seen.size(), c.Boxes.size()) << c.Name;
    for (size_t i = 0; i < c.Boxes.size(); ++i)
      EXPECT_EQ(Boxes.Seen[i].Text, GetLangString(c.Boxes[i])) << c.Name;
    EXPECT_EQ(Sim.Dispenser(kAddr).Price[1], 4730) << c.Name;
    EXPECT_EQ(V()->FPriceEdit->text(), "47.30") << c.Name << ": the field shows the pump's price";
    Tick();
    EXPECT_EQ(V()->FPriceEdit->text(), "47.30") << c.Name << " after a tick";
  }
  Sim.SetFault(kAddr, TSimFault::None);
}

// Right after the line starts the poller may not have read a pump's price yet: a refused
// price then reads it from the pump, never showing 0.00 as the pump's price.
TEST_F(TrkTest, RefusedPriceBeforeThePricesFirstReadShowsThePumpsPrice) {
  ShowPanel();
  Sim.SetPrice(kAddr, 1, 4730);
  Trk->FPtnLL->FPrice[1].store(0);  // not read yet
  Boxes.Seen.clear();
  Boxes.Answer = ID_CANCEL_;  // the question cancelled
  V()->FPriceEdit->setFocus();
  V()->FPriceEdit->SetValue(0);
  QTest::keyClicks(V()->FPriceEdit, QStringLiteral("52.75"));
  QTest::keyClick(V()->FPriceEdit, Qt::Key_Return);
  ASSERT_EQ(Boxes.Seen.size(), 1u);
  EXPECT_EQ(V()->FPriceEdit->text(), "47.30");
  Trk->FPtnLL->FPrice[1].store(0);
  Boxes.Seen.clear();
  V()->FPriceEdit->SetValue(0);
  QTest::keyClick(V()->FPriceEdit, Qt::Key_Return);  // zero: refused before any question
  ASSERT_EQ(Boxes.Seen.size(), 1u);
  EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(46));
  EXPECT_EQ(V()->FPriceEdit->text(), "47.30");
}

// ---- Dose entry ----------------------------------------------------------------------------

TEST_F(TrkTest, EnterOpensAnOrderOnlyWithoutShiftCtrlAlt) {
  struct {
    int Key;
    Qt::KeyboardModifiers Mods;
    bool Opens;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, true},   {Qt::Key_Enter, Qt::KeypadModifier, true},
      {Qt::Key_Return, Qt::ShiftModifier, false}, {Qt::Key_Return, Qt::ControlModifier, false},
      {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, false}, {Qt::Key_Space, Qt::NoModifier, false},
  };
  for (const auto& c : cases) {
    for (bool cash : {false, true}) {
      Trk = NewTrk();
      Sim.ClearRequests();
      V()->FLitrInEdit->SetValue(2);
      V()->FCashInEdit->SetValue(91);
      if (cash)
        Trk->CashKeyDown(c.Key, c.Mods);
      else
        Trk->LitrKeyDown(c.Key, c.Mods);
      EXPECT_EQ(Trk->HasOrder(), c.Opens) << c.Key << " " << c.Mods << " cash " << cash;
      EXPECT_EQ(Trk->FFocusStart, c.Opens);
      EXPECT_EQ(Contains(Sent(), 10), c.Opens);
      if (c.Opens && Trk->HasOrder()) {
        EXPECT_EQ(Trk->FOrder->FLitrIn, 200);
        EXPECT_EQ(Trk->FOrder->FCashIn, 9100);
      }
      Trk.reset();
    }
  }
}

TEST_F(TrkTest, EscapeClearsTheFieldAndNothingWorksWhileAnOrderIsHeld) {
  V()->FLitrInEdit->SetValue(5);
  Trk->LitrKeyDown(Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_EQ(V()->FLitrInEdit->Value(), 5.0);
  Trk->LitrKeyDown(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(V()->FLitrInEdit->Value(), 0.0);
  V()->FCashInEdit->SetValue(6);
  Trk->CashKeyDown(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(V()->FCashInEdit->Value(), 0.0);

  const int64_t key = GiveOrder();
  V()->FLitrInEdit->SetValue(5);
  V()->FCashInEdit->SetValue(6);
  Sim.ClearRequests();
  Trk->LitrKeyDown(Qt::Key_Escape, Qt::NoModifier);
  Trk->CashKeyDown(Qt::Key_Escape, Qt::NoModifier);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  Trk->CashKeyDown(Qt::Key_Return, Qt::NoModifier);
  EXPECT_EQ(V()->FLitrInEdit->Value(), 5.0);
  EXPECT_EQ(V()->FCashInEdit->Value(), 6.0);
  EXPECT_EQ(Trk->FOrder->FKey, key);
  EXPECT_EQ(OrderCount(), 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TrkTest, ZeroPriceOrZeroDoseOpensNothing) {
  struct {
    int32_t Price;
    double Dose;
    int Text;
  } cases[] = {{0, 10, 50}, {4550, 0, 51}};
  for (const auto& c : cases) {
    for (bool cash : {false, true}) {
      Boxes.Seen.clear();
      Sim.SetPrice(kAddr, 1, c.Price);
      Poll();
      Trk->UpdateView();
      Sim.ClearRequests();
      (cash ? V()->FCashInEdit : V()->FLitrInEdit)->SetValue(c.Dose);
      if (cash)
        Trk->CashKeyDown(Qt::Key_Return, Qt::NoModifier);
      else
        Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
      ASSERT_EQ(Boxes.Seen.size(), 1u);
      EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(c.Text));
      EXPECT_FALSE(Trk->HasOrder());
      EXPECT_TRUE(Sent().empty());
      EXPECT_EQ(OrderCount(), 0);
    }
  }
}

TEST_F(TrkTest, DoseThatRoundsToNothingIsRefusedBeforeAnyRow) {
  // 0.01 at 45.50 a litre is 0.0002 litres: no hundredth of a litre.
  V()->FCashInEdit->SetValue(0.01);
  Sim.ClearRequests();
  Trk->CashKeyDown(Qt::Key_Return, Qt::NoModifier);
  EXPECT_FALSE(Trk->HasOrder());
  ASSERT_EQ(Boxes.Seen.size(), 1u);
  EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(51));
  EXPECT_TRUE(Sent().empty()) << "neither dose nor start";
  EXPECT_EQ(OrderCount(), 0);
  EXPECT_EQ(Sim.Dispenser(kAddr).State, simIdle);
}

// ---- Errors of a tick ----------------------------------------------------------------------

TEST_F(TrkTest, FailingTickIsReportedOnceAndTheTimerGoesOn) {
  GiveOrder();
  Trk->FPtnLL->FState = csFuelling;
  Trk->FPtnLL->FCurVolume = 10;
  SetReadOnly(true);  // every write now fails
  Tick();
  EXPECT_TRUE(Trk->FTimer->isActive());
  ASSERT_EQ(Host.Errors.size(), 1);
  for (int i = 0; i < 5; ++i) {
    Trk->FPtnLL->FCurVolume = 20 + i;
    Tick();
  }
  EXPECT_EQ(Host.Errors.size(), 1) << "the same failure is not repeated every tick";
  EXPECT_TRUE(Trk->FTimer->isActive());
  Trk->FPtnLL->FState = csUnknown;  // a tick that writes nothing succeeds
  Tick();
  Trk->FPtnLL->FState = csFuelling;
  Trk->FPtnLL->FCurVolume = 99;
  Tick();
  EXPECT_EQ(Host.Errors.size(), 2) << "after a good tick the failure is news again";
  EXPECT_TRUE(Trk->HasOrder()) << "the order is kept while it cannot be written";
  SetReadOnly(false);
  Trk->FPtnLL->FState = csIdle;
  Tick();
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_EQ(Host.Errors.size(), 2);
}

// Another program holds Work.db's write lock: the tick gives up after the station's short
// wait, says nothing, and the row catches up at the first tick after the lock is gone; a
// lock that lasts is said once.
TEST_F(TrkTest, ABusyDatabaseIsWrittenAtALaterTickWithoutAMessage) {
  const int64_t key = GiveOrder();
  Host.DM.ZConWork.SetBusyTimeout(static_cast<int>(TDM::kUiWriteWait.count()));
  Trk->FPtnLL->FState = csFuelling;
  TConnection other;
  other.Open(Host.DM.ZConWork.Path());
  other.ExecScript("BEGIN IMMEDIATE");
  for (int i = 0; i < 5; ++i) {
    Trk->FPtnLL->FCurVolume = 100 + i;
    Tick();
  }
  EXPECT_TRUE(Host.Errors.isEmpty()) << Host.Errors.join("; ").toStdString();
  EXPECT_TRUE(Trk->FTimer->isActive());
  other.ExecScript("ROLLBACK");
  EXPECT_EQ(Row(key)->LitrOut, std::nullopt);
  Tick();
  EXPECT_EQ(Row(key)->LitrOut, 104);
  EXPECT_TRUE(Host.Errors.isEmpty());

  // Held for good: said once, after a while.
  other.ExecScript("BEGIN IMMEDIATE");
  for (int i = 0; i < 25; ++i) {
    Trk->FPtnLL->FCurVolume = 200 + i;
    Tick();
  }
  EXPECT_EQ(Host.Errors.size(), 1);
  other.ExecScript("ROLLBACK");
  Tick();
  EXPECT_EQ(Row(key)->LitrOut, 224);
  EXPECT_TRUE(Trk->HasOrder());
}

// ---- Records -------------------------------------------------------------------------------

TEST_F(TrkTest, OrderKeysRunOnOverAllDuties) {
  EXPECT_EQ(Trk->NextOrderKey(), 1);
  GiveOrder(1000, 45500, 0, 0, 3);
  Trk->FOrder.reset();
  EXPECT_EQ(Trk->NextOrderKey(), 2);
  GiveOrder(1000, 45500, 0, 0, 1);
  EXPECT_EQ(Trk->NextOrderKey(), 3);
}

TEST_F(TrkTest, UpdateLandsInItsOwnRowWhileTheViewShowsAnotherDuty) {
  const int64_t mine = GiveOrder(1000, 45500, 0, 0, 1);
  // The duty is closed while the order runs: the view now shows duty 2 with its own order.
  Host.DM.ZQOrders.Open(2);
  TOrderRow other;
  other.Key = Host.DM.NextOrderKey();
  other.DutyID = 2;
  other.TRKNo = 3;
  other.Price = 100;
  other.LitrIn = 5;
  other.CashIn = 5;
  other.StartDate = NowStamp();
  Host.DM.ZQOrders.Append(other);
  Trk->FDutyID = 2;

  Trk->FPtnLL->FState = csFuelling;
  Trk->FPtnLL->FCurVolume = 333;
  Trk->FPtnLL->FCurMoney = 15151;
  Trk->UpdateView();
  Trk->FPtnLL->FState = csIdle;
  Tick();
  EXPECT_FALSE(Trk->HasOrder());

  const auto row = Row(mine);
  EXPECT_EQ(row->DutyID, 1);
  EXPECT_EQ(row->LitrOut, 333);
  EXPECT_EQ(row->CashOut, 15151);
  EXPECT_TRUE(row->StopDate.has_value());
  const auto untouched = Row(other.Key);
  EXPECT_FALSE(untouched->LitrOut.has_value());
  EXPECT_FALSE(untouched->StopDate.has_value());
  ASSERT_EQ(Host.DM.ZQOrders.RecordCount(), 1);
  EXPECT_FALSE(Host.DM.ZQOrders.Row(0).LitrOut.has_value());
}

TEST_F(TrkTest, DestroyingSendsNothingAndLeavesTheRowOpen) {
  const int64_t key = GiveOrder(1000, 45500, 300, 13650);
  Sim.ClearRequests();
  const int64_t before = DbChanges();
  Trk.reset();
  EXPECT_TRUE(Sim.Requests().empty());
  EXPECT_EQ(DbChanges(), before);
  EXPECT_FALSE(Row(key)->StopDate.has_value());
  EXPECT_TRUE(Host.Tab.findChildren<QPushButton*>().isEmpty()) << "the panel goes with it";
}


// ---- Whole cycles against the simulator ------------------------------------------------------

class TrkCycle : public TrkTest {
 protected:
  // Ticks with the controller's clock moving until the state is reached (or gives up).
  bool StepUntil(int32_t AState, int AMaxSteps = 40) {
    for (int i = 0; i < AMaxSteps; ++i) {
      if (Trk->FPtnLL->FState.load() == AState) return true;
      Step();
    }
    return Trk->FPtnLL->FState.load() == AState;
  }
};

// The poll step that first sees the end reads the final volume after the status; a tick in
// between (the poller queues one on the change) must not show "Finished" beside a volume
// short of the dose. Here that step's volume read fails, so the tick sees the end alone.
TEST_F(TrkCycle, FinishedShowsOnlyWithTheFinalVolume) {
  ShowPanel();
  Type(V()->FLitrInEdit, "2");
  QTest::keyClick(V()->FLitrInEdit, Qt::Key_Return);
  ASSERT_TRUE(Trk->HasOrder());
  Sim.LiftNozzle(kAddr);
  for (int i = 0; i < 40; ++i) {
    Sim.Advance(500);
    if (Sim.Dispenser(kAddr).State == simFinished) break;
    Poll();
    Tick();
  }
  ASSERT_EQ(Sim.Dispenser(kAddr).State, simFinished);
  ASSERT_LT(V()->FLitrOutEdit->Value(), 2.0);
  Comm.BreakReplyTo = cmdCurrent;
  Poll();
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  Tick();
  EXPECT_LT(V()->FLitrOutEdit->Value(), 2.0);
  EXPECT_NE(V()->FStateLabel->text(), GetLangString(lsFinished))
      << "the end shown with " << V()->FLitrOutEdit->text().toStdString() << " of 2.00";
  Poll();
  Tick();
  EXPECT_EQ(V()->FLitrOutEdit->Value(), 2.0);
  EXPECT_EQ(V()->FStateLabel->text(), GetLangString(lsFinished));
}

TEST_F(TrkCycle, ManualOrderByVolumeTypedIntoThePanel) {
  ShowPanel();
  Type(V()->FLitrInEdit, "2");
  ASSERT_EQ(V()->FLitrInEdit->text(), "2.00");
  QTest::keyClick(V()->FLitrInEdit, Qt::Key_Return);
  ASSERT_TRUE(Trk->HasOrder());
  const int64_t key = Trk->FOrder->FKey;
  EXPECT_EQ(key, 1);
  EXPECT_TRUE(Trk->FFocusStart);
  auto reqs = Sim.Requests();
  std::vector<int> codes = Codes(reqs);
  // Dose, start, refresh; the row between dose and start.
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(std::vector<int>(codes.end() - 5, codes.end()), Then({10, 2}, kPolls));
  auto row = Row(key);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->LitrIn, 200);
  EXPECT_EQ(row->CashIn, 9100);
  EXPECT_EQ(row->Price, 4550);
  EXPECT_EQ(row->TRKNo, kTRKNo);
  EXPECT_EQ(row->DutyID, 1);
  EXPECT_EQ(row->LitrOut, 0);  // the refresh after the start saw the order busy
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csStarted);

  Tick();
  EXPECT_EQ(QApplication::focusWidget(), V()->FStartStopBtn);
  EXPECT_TRUE(V()->FStartStopBtn->isEnabled());
  EXPECT_FALSE(V()->FLitrInEdit->isEnabled());
  EXPECT_EQ(Btn(), GetLangString(32));

  Sim.LiftNozzle(kAddr);
  Step(1000);
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  row = Row(key);
  ASSERT_TRUE(row->LitrOut.has_value());
  EXPECT_GT(*row->LitrOut, 0);
  EXPECT_LT(*row->LitrOut, 200);
  EXPECT_EQ(V()->FLitrOutEdit->Value(), *row->LitrOut / 100.0);

  ASSERT_TRUE(StepUntil(csFinished));
  EXPECT_EQ(Btn(), GetLangString(33));
  EXPECT_TRUE(V()->FStartStopBtn->isEnabled());
  Sim.HangNozzle(kAddr);
  Step();
  EXPECT_TRUE(Trk->HasOrder()) << "a finished order waits for the operator";

  QTest::mouseClick(V()->FStartStopBtn, Qt::LeftButton);
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_TRUE(Contains(Sent(), 8));
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csIdle);
  row = Row(key);
  EXPECT_EQ(row->LitrOut, 200);
  EXPECT_EQ(row->CashOut, 9100);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_GE(*row->StopDate, row->StartDate);

  Tick();
  EXPECT_EQ(QApplication::focusWidget(), V()->FLitrInEdit);
  EXPECT_FALSE(V()->FStartStopBtn->isEnabled());
  EXPECT_EQ(Btn(), GetLangString(32));
  EXPECT_TRUE(V()->FLitrInEdit->isEnabled());
  EXPECT_TRUE(Boxes.Seen.empty());
}

TEST_F(TrkCycle, ManualOrderByMoneyTypedIntoThePanel) {
  ShowPanel();
  Type(V()->FCashInEdit, "100");
  QTest::keyClick(V()->FCashInEdit, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(Trk->HasOrder());
  EXPECT_EQ(V()->FCashInEdit->text(), "100.10");
  EXPECT_EQ(Trk->FOrder->FLitrIn, 220);
  EXPECT_EQ(Trk->FOrder->FCashIn, 10010);
  EXPECT_EQ(Sim.Dispenser(kAddr).DoseVolume, 220);
  const int64_t key = Trk->FOrder->FKey;

  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Step();  // the tick after the last reading
  Trk->StartStopClick();
  Sim.HangNozzle(kAddr);
  Step();
  const auto row = Row(key);
  EXPECT_EQ(row->LitrIn, 220);
  EXPECT_EQ(row->CashIn, 10010);
  EXPECT_EQ(row->LitrOut, 220);
  EXPECT_EQ(row->CashOut, 10010);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_FALSE(Trk->HasOrder());
}

TEST_F(TrkCycle, OperatorStopsAFuellingEarly) {
  V()->FLitrInEdit->SetValue(10);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  Sim.LiftNozzle(kAddr);
  Step(1500);
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  Trk->StartStopClick();
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  Tick();
  const int32_t dispensed = Sim.Dispenser(kAddr).CurVolume;
  EXPECT_GT(dispensed, 0);
  EXPECT_LT(dispensed, 1000);
  const int64_t key = Trk->FOrder->FKey;
  Trk->StartStopClick();
  const auto row = Row(key);
  EXPECT_EQ(row->LitrOut, dispensed);
  EXPECT_EQ(row->CashOut, Sim.Dispenser(kAddr).CurMoney);
  EXPECT_TRUE(row->StopDate.has_value());
}

TEST_F(TrkCycle, DoseThatRoundsToNothingAfterASaleTakesNothingOfIt) {
  // A 2.00 l sale, served and closed.
  V()->FLitrInEdit->SetValue(2);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  const int64_t first = Trk->FOrder->FKey;
  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Sim.HangNozzle(kAddr);
  Step();
  Trk->StartStopClick();
  ASSERT_FALSE(Trk->HasOrder());
  ASSERT_EQ(Row(first)->LitrOut, 200);
  Step();
  // 0.22 at 45.50 is less than a hundredth of a litre; the controller still shows 2.00 l.
  ASSERT_EQ(Sim.Dispenser(kAddr).CurVolume, 200);
  Boxes.Seen.clear();
  V()->FCashInEdit->SetValue(0.22);
  Trk->CashKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_EQ(Boxes.Seen.size(), 1u);
  EXPECT_EQ(Boxes.Seen[0].Text, GetLangString(51));
  EXPECT_FALSE(Trk->HasOrder());
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(OrderCount(), 1) << "the sale is counted once";
  EXPECT_EQ(Row(first)->LitrOut, 200);
}

TEST_F(TrkCycle, LostDoseAfterASaleTakesNothingOfIt) {
  // A 2.00 l sale, served and closed: its busy status reads are the last ones seen.
  V()->FLitrInEdit->SetValue(2);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Sim.HangNozzle(kAddr);
  Step();
  Trk->StartStopClick();
  ASSERT_FALSE(Trk->HasOrder());
  Step();
  ASSERT_GT(Trk->FBusyNo.load(), 0u);
  // The next order's dose is lost on the line; the controller stays idle and goes on
  // reporting the 2.00 l sale, read after those busy status reads.
  Sim.SetFault(kAddr, TSimFault::Silent);
  V()->FLitrInEdit->SetValue(3);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk->HasOrder());
  const int64_t key = Trk->FOrder->FKey;
  Sim.SetFault(kAddr, TSimFault::None);
  Step();
  ASSERT_EQ(Sim.Dispenser(kAddr).State, simIdle);
  ASSERT_EQ(Sim.Dispenser(kAddr).CurVolume, 200);
  // The unconfirmed order waits for the operator; it never takes the previous sale.
  EXPECT_TRUE(Trk->HasOrder());
  auto row = Row(key);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->StopDate.has_value());
  EXPECT_EQ(row->LitrOut.value_or(0), 0) << "the previous sale taken as this order's";
  EXPECT_EQ(row->CashOut.value_or(0), 0);
  // Sent again: this order's own 3.00 l, nothing of the 2.00 l before it.
  Trk->StartStopButtonClicked();
  ASSERT_EQ(Trk->FOrder->FNotStarted, 0);
  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Sim.HangNozzle(kAddr);
  Step();
  Trk->StartStopClick();
  EXPECT_FALSE(Trk->HasOrder());
  row = Row(key);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_EQ(row->LitrOut, 300);
}

// A dose the controller did not confirm never starts: on a line that echoes every request
// (the request of a dose is itself a complete frame with the pump's address and command)
// and on a silent one. The order and its row stay, the panel says why, the button offers
// "Send again"; sent again once the controller answers, the order starts and is recorded.
TEST_F(TrkCycle, DoseNotConfirmedNeverStarts) {
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echoing line" : "silent line");
    Trk.reset();
    Sim.ClearRequests();
    Sim.AddDispenser(kAddr, 4550);
    Comm.SetEcho(echo);
    Trk = NewTrk();
    ASSERT_EQ(Trk->FPtnLL->FState.load(), csIdle);
    Sim.SetFault(kAddr, TSimFault::Silent);
    V()->FLitrInEdit->SetValue(2);
    Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(Trk->HasOrder());
    const int64_t key = Trk->FOrder->FKey;
    EXPECT_TRUE(Contains(Sent(), 10)) << "the dose went out";
    EXPECT_FALSE(Contains(Sent(), 2)) << "Start without a confirmed dose";
    EXPECT_EQ(Trk->FOrder->FNotStarted, lsDoseNotConfirmed);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_FALSE(Contains(Sent(), 2));
    EXPECT_EQ(V()->FStateLabel->text(), GetLangString(lsDoseNotConfirmed));
    // The controller answers again, idle: nothing is closed or started on trust.
    Sim.SetFault(kAddr, TSimFault::None);
    Step();
    Step();
    EXPECT_TRUE(Trk->HasOrder());
    EXPECT_FALSE(Contains(Sent(), 2));
    EXPECT_EQ(Btn(), GetLangString(lsSendAgain));
    EXPECT_TRUE(V()->FStartStopBtn->isEnabled());
    EXPECT_FALSE(V()->FLitrInEdit->isEnabled());
    EXPECT_FALSE(Row(key)->StopDate.has_value());
    Trk->StartStopButtonClicked();
    EXPECT_EQ(Trk->FOrder->FNotStarted, 0);
    EXPECT_TRUE(Contains(Sent(), 2));
    EXPECT_EQ(Sim.Dispenser(kAddr).DoseVolume, 200);
    Sim.LiftNozzle(kAddr);
    ASSERT_TRUE(StepUntil(csFinished));
    Sim.HangNozzle(kAddr);
    Step();
    QTest::qWait(Trk->kRepeatClickMs + 100);
    Trk->StartStopButtonClicked();
    EXPECT_FALSE(Trk->HasOrder());
    const auto row = Row(key);
    EXPECT_EQ(row->LitrOut, 200);
    EXPECT_EQ(row->CashOut, 9100);
    EXPECT_TRUE(row->StopDate.has_value());
    EXPECT_TRUE(Boxes.Seen.empty());
  }
  Comm.SetEcho(false);
}

// On an echoing line whose controller answers, the whole sale runs as on a clean line: the
// dose is confirmed by the reply behind the echo, and the dispensed volume is recorded.
TEST_F(TrkCycle, EchoingLineSellsAndRecords) {
  Comm.SetEcho(true);
  Poll();
  V()->FLitrInEdit->SetValue(2);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk->HasOrder());
  EXPECT_EQ(Trk->FOrder->FNotStarted, 0);
  const int64_t key = Trk->FOrder->FKey;
  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  EXPECT_EQ(V()->FLitrOutEdit->Value(), 2.0);
  Sim.HangNozzle(kAddr);
  Step();
  Trk->StartStopClick();
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_EQ(Row(key)->LitrOut, 200);
  EXPECT_GT(Trk->FPtnLL->FEchoBytes.load(), 0);
  Comm.SetEcho(false);
}

// A price whose write was not confirmed is written again before the next dose, and the dose
// does not start until both are confirmed.
TEST_F(TrkCycle, UnconfirmedPriceIsWrittenBeforeTheDoseAndHoldsTheStart) {
  V()->FPriceEdit->SetValue(50);
  Comm.BreakReplyTo = 9;  // the price's reply comes back broken
  Trk->PriceKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk->FPendingPrice.has_value());
  EXPECT_EQ(*Trk->FPendingPrice, 5000);
  Step();
  // Written again at the dose, and broken again: no dose, no start.
  Sim.ClearRequests();
  V()->FPriceEdit->SetValue(50);
  V()->FLitrInEdit->SetValue(2);
  Comm.BreakReplyTo = 9;
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk->HasOrder());
  EXPECT_EQ(Trk->FOrder->FNotStarted, lsPriceNotConfirmed);
  EXPECT_TRUE(Contains(Sent(), 9));
  EXPECT_FALSE(Contains(Sent(), 10));
  EXPECT_FALSE(Contains(Sent(), 2));
  Step();
  EXPECT_EQ(V()->FStateLabel->text(), GetLangString(lsPriceNotConfirmed));
  // Sent again: price, dose, start, in that order.
  Sim.ClearRequests();
  Trk->StartStopButtonClicked();
  const std::vector<int> codes = Sent();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 3), (std::vector<int>{9, 10, 2}));
  EXPECT_FALSE(Trk->FPendingPrice.has_value());
  EXPECT_EQ(Sim.Dispenser(kAddr).Price[1], 5000);
  EXPECT_EQ(Trk->FOrder->FNotStarted, 0);
}

// Stop: the state reads "Stopped" (not "Finished" as at the dose), the button offers Close
// order only once the controller has reported the end, and a second click that follows the
// Stop at once closes nothing.
TEST_F(TrkCycle, StopIsShownAsStoppedAndTheButtonWaitsForTheEnd) {
  ShowPanel();
  V()->FLitrInEdit->SetValue(10);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  Sim.LiftNozzle(kAddr);
  Step(1500);
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  ASSERT_EQ(Btn(), GetLangString(lsStop));
  ASSERT_TRUE(V()->FStartStopBtn->isEnabled());
  const int64_t key = Trk->FOrder->FKey;

  Sim.ClearRequests();
  QTest::mouseClick(V()->FStartStopBtn, Qt::LeftButton);  // Stop
  EXPECT_EQ(Sent(), Then({3}, kPolls));
  QTest::mouseClick(V()->FStartStopBtn, Qt::LeftButton);  // the double click's second half
  EXPECT_EQ(Sent(), Then({3}, kPolls)) << "a second click within 0.5 s is ignored";
  EXPECT_TRUE(Trk->HasOrder());

  // The controller has not reported the end yet: the button waits, greyed.
  Trk->FPtnLL->FState = csFuelling;
  Tick();
  EXPECT_FALSE(V()->FStartStopBtn->isEnabled());
  EXPECT_EQ(Btn(), GetLangString(lsStop));
  QTest::qWait(Trk->kRepeatClickMs + 100);
  // The end is read, but no tick has shown it: a click on the old "Stop" closes nothing.
  Poll();
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  V()->FStartStopBtn->setEnabled(true);
  Sim.ClearRequests();
  QTest::mouseClick(V()->FStartStopBtn, Qt::LeftButton);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Trk->HasOrder());

  Tick();
  EXPECT_EQ(V()->FStateLabel->text(), GetLangString(lsPumpStopped));
  EXPECT_NE(GetLangString(lsPumpStopped), GetLangString(lsFinished));
  EXPECT_EQ(Btn(), GetLangString(lsClose));
  EXPECT_TRUE(V()->FStartStopBtn->isEnabled());
  QTest::qWait(Trk->kRepeatClickMs + 100);
  QTest::mouseClick(V()->FStartStopBtn, Qt::LeftButton);  // Close order
  EXPECT_FALSE(Trk->HasOrder());
  EXPECT_TRUE(Row(key)->StopDate.has_value());

  // The next order that reaches its dose reads "Finished" again.
  Sim.HangNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csIdle));
  V()->FLitrInEdit->SetValue(1);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  Sim.LiftNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Tick();
  EXPECT_EQ(V()->FStateLabel->text(), GetLangString(lsFinished));
}

// In automatic mode the button never shows a greyed "Close order": while the pump fuels it
// offers Stop, at the end Close order (enabled), at idle a greyed Stop.
TEST_F(TrkCycle, AutomaticModeNeverShowsAGreyedCloseOrder) {
  Trk->AutoModeClick();
  Sim.SetAutoResetMs(1000);
  for (int customer = 0; customer < 2; ++customer) {
    Sim.LiftNozzle(kAddr);
    for (int i = 0; i < 16; ++i) {
      if (i == 8) Sim.HangNozzle(kAddr);
      Step();
      const int32_t st = Trk->FPtnLL->FState.load();
      const bool enabled = V()->FStartStopBtn->isEnabled();
      if (Btn() == GetLangString(lsClose)) {
        EXPECT_TRUE(enabled) << "step " << i;
        EXPECT_EQ(st, csFinished) << "step " << i;
      }
      if (st == csFuelling) EXPECT_EQ(Btn(), GetLangString(lsStop)) << "step " << i;
    }
  }
  EXPECT_GE(OrderCount(), 2);
}

TEST_F(TrkCycle, AutomaticModeServesTheLiftedNozzle) {
  Trk->AutoModeClick();
  Step();
  EXPECT_FALSE(Trk->HasOrder()) << "flag clear: no order";
  Sim.LiftNozzle(kAddr);
  Step();  // the poll sees the flag, the tick opens the order
  ASSERT_TRUE(Trk->HasOrder());
  EXPECT_TRUE(Trk->FAutoStarted);
  const int64_t first = Trk->FOrder->FKey;
  EXPECT_EQ(Trk->FOrder->FLitrIn, 99999);
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  Step(3000);
  Sim.HangNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csFinished));
  Step();
  EXPECT_EQ(Btn(), GetLangString(33));
  Trk->StartStopClick();
  EXPECT_FALSE(Trk->FAutoStarted);
  EXPECT_FALSE(Trk->HasOrder());
  auto row = Row(first);
  EXPECT_EQ(row->LitrOut, Sim.Dispenser(kAddr).CurVolume);
  EXPECT_GT(*row->LitrOut, 0);
  EXPECT_TRUE(row->StopDate.has_value());

  // The next customer; this time the controller returns to idle by itself, and the first
  // tick that sees it closes the order.
  Sim.SetAutoResetMs(1000);
  Sim.LiftNozzle(kAddr);
  Step();
  ASSERT_TRUE(Trk->HasOrder());
  const int64_t second = Trk->FOrder->FKey;
  EXPECT_EQ(second, first + 1);
  Step(2000);
  Sim.HangNozzle(kAddr);
  ASSERT_TRUE(StepUntil(csIdle));
  EXPECT_FALSE(Trk->HasOrder());
  row = Row(second);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_GT(*row->LitrOut, 0);
  EXPECT_TRUE(Boxes.Seen.empty());
}

TEST_F(TrkCycle, LinkLostDuringAFuellingAndBack) {
  V()->FLitrInEdit->SetValue(5);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  const int64_t key = Trk->FOrder->FKey;
  Sim.LiftNozzle(kAddr);
  Step(1000);
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  const int32_t before = *Row(key)->LitrOut;

  Sim.SetFault(kAddr, TSimFault::Silent);
  Step(1000);
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csNoLink);
  EXPECT_EQ(V()->FStateLabel->text(), GetLangString(37));
  EXPECT_EQ(V()->FStateLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_TRUE(V()->FStartStopBtn->isEnabled()) << "an order is held";
  Sim.ClearRequests();
  const int64_t writes = DbChanges();
  Trk->StartStopClick();
  EXPECT_TRUE(Sim.Requests().empty()) << "a click in lost link does nothing";
  Step(1000);
  EXPECT_EQ(DbChanges(), writes) << "the row waits for the link";
  EXPECT_EQ(*Row(key)->LitrOut, before);
  EXPECT_TRUE(Trk->HasOrder());

  Sim.SetFault(kAddr, TSimFault::None);
  ASSERT_TRUE(StepUntil(csFinished));
  Step();
  EXPECT_EQ(*Row(key)->LitrOut, 500);
  Trk->StartStopClick();
  EXPECT_TRUE(Row(key)->StopDate.has_value());
  EXPECT_FALSE(Trk->HasOrder());
}

// One broken current-values reply of a fuelling pump: it answered its status, so it keeps its
// state (no "No link" on the panel, not once); the values are read again at the next step and
// the order's final values are recorded.
TEST_F(TrkCycle, OneBrokenCurrentValuesReplyKeepsTheLink) {
  V()->FLitrInEdit->SetValue(5);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk->HasOrder());
  const int64_t key = Trk->FOrder->FKey;
  Sim.LiftNozzle(kAddr);
  Step(1000);
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  const int32_t before = *Row(key)->LitrOut;
  Comm.BreakReplyTo = cmdCurrent;
  Sim.Advance(1000);
  Poll();
  EXPECT_EQ(Comm.BreakReplyTo.load(), 0) << "the broken reply was read";
  EXPECT_EQ(Trk->FPtnLL->FState.load(), csFuelling);
  Tick();
  EXPECT_NE(V()->FStateLabel->text(), GetLangString(37)) << "the panel showed no link";
  EXPECT_EQ(*Row(key)->LitrOut, before) << "nothing recorded from the broken reply";
  for (int i = 0; i < 40 && Trk->FPtnLL->FState.load() != csFinished; ++i) {
    Step();
    ASSERT_NE(V()->FStateLabel->text(), GetLangString(37)) << "step " << i;
  }
  ASSERT_EQ(Trk->FPtnLL->FState.load(), csFinished);
  Step();
  EXPECT_EQ(*Row(key)->LitrOut, 500);
  EXPECT_EQ(*Row(key)->CashOut, 22750);
  Trk->StartStopClick();
  EXPECT_TRUE(Row(key)->StopDate.has_value());
}

// A change the poller sees (the state, or the nozzle flag) runs the tick at once through a
// queued call, not only at the 500 ms timer; a tick in progress is not entered again.
TEST_F(TrkTest, StateChangeSeenByThePollerQueuesATick) {
  Trk->AutoModeClick();
  ASSERT_TRUE(Trk->FAutoMode);
  Poll();
  QCoreApplication::processEvents();
  ASSERT_FALSE(Trk->HasOrder());
  // Nothing new: no tick (a tick would put the state text back).
  V()->FStateLabel->setText(QStringLiteral("probe"));
  Poll();
  QCoreApplication::processEvents();
  EXPECT_EQ(V()->FStateLabel->text(), QStringLiteral("probe")) << "a tick ran without a change";
  Sim.LiftNozzle(kAddr);
  Poll();  // the flag changes
  EXPECT_FALSE(Trk->HasOrder()) << "nothing before the event loop runs";
  QCoreApplication::processEvents();
  EXPECT_TRUE(Trk->HasOrder()) << "the lifted nozzle waited for the timer";
}

TEST_F(TrkCycle, RestoredOrderAfterARestartIsRecordedAndClosed) {
  V()->FLitrInEdit->SetValue(4);
  Trk->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  const int64_t key = Trk->FOrder->FKey;
  Sim.LiftNozzle(kAddr);
  Step(1200);
  const TOrderRow saved = *Row(key);
  ASSERT_GT(*saved.LitrOut, 0);

  // The station stops: nothing is sent, the row stays open; the controller goes on.
  Sim.ClearRequests();
  Trk.reset();
  EXPECT_TRUE(Sim.Requests().empty());
  Sim.Advance(1000);

  Trk = NewTrk();
  Trk->RestoreOrder(saved.Key, saved.Price, saved.LitrIn, saved.CashIn, *saved.LitrOut,
                    *saved.CashOut);
  EXPECT_FALSE(Trk->FAutoMode);
  Trk->FPtnLL->FState = csUnknown;
  Trk->UpdateView();
  EXPECT_EQ(V()->FLitrOutEdit->Value(), *saved.LitrOut / 100.0);
  EXPECT_EQ(V()->FLitrInEdit->text(), "4.00");

  ASSERT_TRUE(StepUntil(csFinished));
  Step();
  EXPECT_EQ(*Row(key)->LitrOut, 400);
  Trk->StartStopClick();
  const auto row = Row(key);
  EXPECT_EQ(row->LitrOut, 400);
  EXPECT_EQ(row->CashOut, 18200);
  EXPECT_TRUE(row->StopDate.has_value());
  EXPECT_EQ(OrderCount(), 1);
}

}  // namespace

namespace {
// The pump's link figures of a duty (0, 0 when it has none).
std::pair<int32_t, int64_t> LinkOf(TConnection& AWork, int32_t ADuty) {
  for (const auto& r : ShiftDetails::ReadPumpFigures(AWork, ADuty))
    if (r.TRKNo == kTRKNo) return {r.Drops, r.NoLinkMs};
  return {0, 0};
}
std::vector<std::string> Kinds(const std::vector<EventLog::TEvent>& AEvents) {
  std::vector<std::string> out;
  for (const auto& e : AEvents) out.push_back(e.Kind);
  return out;
}
}  // namespace

// An outage over a shift's close: the time without link up to the close goes to the closing
// shift, the rest to the next one; each "link lost" gets its "link back", or "line stopped"
// when the line's stop (setup mode) ends it, with the time up to the stop counted.
TEST_F(TrkCycle, OutageOverACloseIsSplitAndTheLineStopEndsIt) {
  ShiftDetails::EnsureTables(Host.DM.ZConWork);
  const auto savedClock = PollClockMs;
  int64_t now = 1000000;
  PollClockMs = [&now] { return now; };
  Poll();
  Tick();
  Host.Events.clear();
  Sim.SetFault(kAddr, TSimFault::Silent);
  now += 1000;  // the first failed read: the stretch without link begins
  Poll();
  now += 1000;
  Poll();
  Tick();
  EXPECT_EQ(Kinds(Host.Events), (std::vector<std::string>{"link-lost"}));
  EXPECT_EQ(V()->FFlagLabel->text(), GetLangString(lsFlagOff)) << "no call flag without link";
  now += 60000;  // the close, 61 s after the link went
  Trk->CloseLinkFigures(1);
  Trk->FDutyID = 2;
  now += 30000;
  Sim.SetFault(kAddr, TSimFault::None);
  Poll();
  Tick();
  EXPECT_EQ(Kinds(Host.Events), (std::vector<std::string>{"link-lost", "link-back"}));
  EXPECT_EQ(LinkOf(Host.DM.ZConWork, 1), (std::pair<int32_t, int64_t>{1, 61000}));
  EXPECT_EQ(LinkOf(Host.DM.ZConWork, 2), (std::pair<int32_t, int64_t>{0, 30000}));
  // Lost again; setup mode stops the line 5 s later.
  Sim.SetFault(kAddr, TSimFault::Silent);
  now += 1000;
  Poll();
  Poll();
  Tick();
  now += 5000;
  Trk->LineStopping("setup mode");
  ASSERT_EQ(Host.Events.size(), 4u);
  EXPECT_EQ(Host.Events[2].Kind, "link-lost");
  EXPECT_EQ(Host.Events[3].Kind, "line-stopped");
  EXPECT_NE(Host.Events[3].Text.find("setup mode"), std::string::npos);
  EXPECT_EQ(LinkOf(Host.DM.ZConWork, 2), (std::pair<int32_t, int64_t>{1, 35000}));
  // A line stop with the link there logs nothing.
  Sim.SetFault(kAddr, TSimFault::None);
  Poll();
  Tick();
  const size_t n = Host.Events.size();
  Trk->LineStopping("program closed");
  EXPECT_EQ(Host.Events.size(), n);
  PollClockMs = savedClock;
}
