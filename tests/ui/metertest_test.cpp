// SPDX-License-Identifier: MIT
// Meter tests through the station against the simulator: every poll step, tick and look of
// the window driven by the test, the simulator's meter off by a known error.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "DutyHistory.h"
#include "MeterTestReport.h"
#include "ShiftHistory.h"
#include "ShiftReport.h"
#include <QProcess>
#include "MeterTests.h"
#include "Station.h"
#include "fMeterTests.h"
#include "Pass.h"
#include "modal_helpers.h"
#include "ui_fixture.h"
#include "PollPlan.h"
#include "VisTrk.h"
#include "LangIds.h"
#include <QInputDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QItemSelectionModel>
#include <functional>
#include <QTest>

namespace {

class MeterTest : public TStationFixture {
 protected:
  void TearDown() override {
    PollClockMs = FSavedClock;
    TStationFixture::TearDown();
  }
  void Start(std::vector<std::pair<int, int>> APumps = {{1, 1}}) {
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, APumps);
    for (const auto& [no, adr] : APumps) Sim.SetFlow(static_cast<uint8_t>(adr), 30.0);
    Launch();
  }
  // The station's objects, made as the program makes them (again after a kill: the same
  // databases and controller).
  void Launch() {
    PollClockMs = [this] { return Sim.NowMs(); };
    CreateStationObjects();
    Form1->StartPoller = false;
    Form1->PortFactory = [this](const std::string&) -> std::unique_ptr<TZMyComm> {
      auto c = std::make_unique<TSimComm>(Sim);
      c->SetAdvancePerExchangeMs(AdvancePerExchange);
      Comm = c.get();
      return c;
    };
    Form1->InitAfterCreate();
    ASSERT_FALSE(Form1->FDBFailed);
    ASSERT_GE(Form1->FTRKs.size(), 1u);
    T = Form1->FTRKs[0];
    for (TTRK* t : Form1->FTRKs) t->FTimer->stop();
    if (!Form1->FMeterTests) Form1->ShowMeterTests();
    W = Form1->FMeterTests;
    ASSERT_NE(W, nullptr);
    W->FTimer->stop();
    W->Clock = [this] { return Sim.NowMs(); };
    Step();
  }
  // The station stops dead (killed): nothing is closed or written on the way out.
  void Kill() {
    DestroyStationObjects();
    T = nullptr;
    W = nullptr;
  }
  // One poll, one tick of the pump, one look of the window, AMs of controller time.
  void Step(int AMs = 500) {
    Sim.Advance(AMs);
    for (TTRK* t : Form1->FTRKs) {
      t->Poll();
      t->TimerTick();
      t->FTimer->stop();
    }
    W->Tick();
  }
  bool StepUntil(TMeterPhase APhase, int AMax = 400) {
    for (int i = 0; i < AMax && W->Run().Phase() != APhase; ++i) Step();
    return W->Run().Phase() == APhase;
  }
  // A whole test of AMeasure litres; the technician reads the simulator's true volume.
  void RunTest(const char* AMeasure) {
    W->tcbMeasure->setCurrentText(QString::fromLatin1(AMeasure));
    ASSERT_TRUE(W->tbtStart->isEnabled()) << W->tlbState->text().toStdString();
    W->StartClick();
    ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running) << W->tlbState->text().toStdString();
    Sim.LiftNozzle(1);
    ASSERT_TRUE(StepUntil(TMeterPhase::AwaitMeasure));
    EXPECT_TRUE(W->tedMeasured->isEnabled());
    Sim.HangNozzle(1);
    W->tedMeasured->setText(QString::number(Sim.Dispenser(1).LastTrueMl));
    W->RecordClick();
    ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
    for (int i = 0; i < 3; ++i) Step();  // the pump back to idle
  }
  MeterTests::TRow LastRow() {
    TConnection c;
    c.OpenExisting("Work.db");
    const auto rows = MeterTests::ReadPump(c, 1);
    return rows.empty() ? MeterTests::TRow{} : rows.back();
  }
  std::vector<std::vector<TValue>> Order(int64_t AKey) {
    return QueryWork("SELECT DutyID, LitrIn, LitrOut, StopDate FROM Orders WHERE Key=" +
                     std::to_string(AKey));
  }
  TTRK* T = nullptr;
  TfMeterTests* W = nullptr;
  TSimComm* Comm = nullptr;
  int32_t AdvancePerExchange = 0;
  std::function<int64_t()> FSavedClock = PollClockMs;
};

// +0.8 % fails, -0.2 % passes; both deliveries are orders of the shift, so its counter
// report still reconciles, and they are listed again as the shift's test deliveries.
TEST_F(MeterTest, FailingAndPassingMetersAndTheShiftStillReconciles) {
  Start();
  struct {
    double Pct;
    int64_t TrueMl;
    int32_t Error;
    const char* Result;
    QColor Color;
  } cases[] = {{0.8, 9921, 80, "fail", QColor(210, 0, 0)},
               {-0.2, 10020, -20, "pass", QColor(0, 140, 0)}};
  std::vector<int64_t> orderKeys;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pct);
    ASSERT_TRUE(Sim.SetMeterError(1, c.Pct));
    RunTest("10.00");
    const MeterTests::TRow r = LastRow();
    EXPECT_EQ(r.TRKNo, 1);
    EXPECT_EQ(r.DutyID, 1);
    EXPECT_EQ(r.Nominal, 1000);
    EXPECT_EQ(r.Meter, std::optional<int32_t>(1000));
    EXPECT_EQ(r.Measured, std::optional<int64_t>(c.TrueMl));
    EXPECT_EQ(r.Error, std::optional<int32_t>(c.Error));
    EXPECT_EQ(r.Result, c.Result);
    EXPECT_EQ(r.Tolerance, 50);
    EXPECT_EQ(r.FlowKind, "normal");
    ASSERT_TRUE(r.Flow);
    // 30 l/min true flow counted by the erring meter, read every 500 ms.
    const double meterFlow = 3000 * (1 + c.Pct / 100);
    EXPECT_NEAR(*r.Flow, meterFlow, meterFlow * 0.03);
    EXPECT_TRUE(r.StopDate);
    EXPECT_EQ(W->tlbResult->palette().color(QPalette::WindowText), c.Color);
    EXPECT_TRUE(W->tlbResult->text().contains(
        QString::fromStdString(MeterMath::Hundredths(c.Error))))
        << W->tlbResult->text().toStdString();
    const auto order = Order(r.OrderKey);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0][0].AsInteger(), 1);
    EXPECT_EQ(order[0][1].AsInteger(), 1000);
    EXPECT_EQ(order[0][2].AsInteger(), 1000);
    EXPECT_FALSE(order[0][3].IsNull());
    orderKeys.push_back(r.OrderKey);
  }
  EXPECT_NE(orderKeys[0], orderKeys[1]);
  // The current shift's summary lists them under its counters.
  Form1->FillSummaryGrid();
  EXPECT_FALSE(Form1->tlbTestDeliveries->isHidden());
  EXPECT_TRUE(Form1->tlbTestDeliveries->text().contains(GetLangString(177)));
  EXPECT_EQ(W->tsgHistory->rowCount(), 2);
  EXPECT_EQ(W->FChart->Points().size(), 2u);
  EXPECT_FALSE(T->HasOrder());

  // The shift's close: the counter moved by both deliveries, and so did the orders.
  Form1->tbtCloseDutyClick();
  const auto rep = QueryWork(
      "SELECT TRKStartSum, TRKStopSum, TRKItog, OrderItog, DifItog FROM Reports WHERE DutyID=1");
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0][2].AsInteger(), 2000);
  EXPECT_EQ(rep[0][3].AsInteger(), 2000);
  EXPECT_EQ(rep[0][4].AsInteger(), 0);
  TConnection c;
  c.OpenExisting("Work.db");
  const auto deliveries = MeterTests::ShiftTestDeliveries(c, 1);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].OrderKey, orderKeys[0]);
  EXPECT_EQ(deliveries[0].LitrOut, 1000);
  EXPECT_EQ(deliveries[0].Result, "fail");
  EXPECT_EQ(deliveries[1].Result, "pass");
  EXPECT_TRUE(MeterTests::ShiftTestDeliveries(c, 2).empty());
  // As the shift report lists them (the repository's English texts).
  const QStringList lines = ShiftTestDeliveryLines(c, 1);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], GetLangString(177));
  EXPECT_EQ(lines[1], GetLangString(178).arg(1).arg(orderKeys[0]).arg(QStringLiteral("10.00"),
                                                                       GetLangString(175)));
  EXPECT_EQ(lines[3], GetLangString(179).arg(QStringLiteral("20.00")));
  EXPECT_TRUE(ShiftTestDeliveryLines(c, 2).isEmpty());

  // The closed shift's report on screen and on paper lists them after its table.
  const auto duty = ReadDuty(c, 1);
  ASSERT_TRUE(duty);
  const TShiftReport report = ClosedShiftReport(c, *duty);
  EXPECT_EQ(report.TestDeliveries, lines);
  Form1->ShowShiftHistory();
  ASSERT_NE(Form1->FShiftHistory, nullptr);
  const auto& shifts = Form1->FShiftHistory->Shifts();
  for (size_t i = 0; i < shifts.size(); ++i)
    if (shifts[i].DutyID == 1) Form1->FShiftHistory->SelectShift(static_cast<int>(i));
  EXPECT_FALSE(Form1->FShiftHistory->FTestDeliveries->isHidden());
  EXPECT_EQ(Form1->FShiftHistory->FTestDeliveries->text(), lines.join(QLatin1Char('\n')));
  const QString pdf = WorkDir() + QStringLiteral("/shift1.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, CurrentHeading()));
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput());
  for (const QString& l : lines) EXPECT_TRUE(text.contains(l)) << l.toStdString();
}

// Many deliveries after a table that nearly fills its page go on over numbered pages.
TEST_F(MeterTest, DeliveriesAfterALongTableGoOnOverPages) {
  CopyRepoLangFiles();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  TShiftReport report;
  report.DutyID = 4;
  report.Start = QStringLiteral("start");
  report.Stop = QStringLiteral("stop");
  for (int i = 1; i <= 30; ++i) report.Rows.push_back({i, 100, 200, 100, 100, 0});
  for (int i = 1; i <= 80; ++i) report.TestDeliveries << QStringLiteral("delivery line %1 end").arg(i);
  TReportHeading heading;
  heading.Printed = QDateTime(QDate(2026, 12, 14), QTime(11, 0));
  const QString pdf = WorkDir() + QStringLiteral("/long.pdf");
  ASSERT_TRUE(SaveShiftReportPdf(pdf, report, heading));
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput());
  const int pages = text.count(QLatin1Char('\f'));
  ASSERT_GE(pages, 2);
  for (int pg = 1; pg <= pages; ++pg)
    EXPECT_TRUE(text.contains(QStringLiteral("page %1 of %2").arg(pg).arg(pages))) << pg;
  for (int i = 1; i <= 80; ++i)
    EXPECT_EQ(text.count(QStringLiteral("delivery line %1 end").arg(i)), 1) << i;
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(text.count(QStringLiteral("Pump #%1 ").arg(i)), 1) << i;
}

// Stopped before its dose: the order closes with what ran, the test has no verdict.
TEST_F(MeterTest, StoppedTestIsAbortedWithoutVerdict) {
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("20.00"));
  W->StartClick();
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  Sim.LiftNozzle(1);
  for (int i = 0; i < 6; ++i) Step();
  W->StopClick();
  ASSERT_TRUE(StepUntil(TMeterPhase::Done));
  Sim.HangNozzle(1);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.Result, "aborted");
  ASSERT_TRUE(r.Meter);
  EXPECT_GT(*r.Meter, 0);
  EXPECT_LT(*r.Meter, 2000);
  EXPECT_FALSE(r.Measured);
  EXPECT_FALSE(r.Error);
  EXPECT_FALSE(W->tedMeasured->isEnabled());
  const auto order = Order(r.OrderKey);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0][2].AsInteger(), *r.Meter);
  EXPECT_FALSE(order[0][3].IsNull());
  // A measured volume typed now is not taken.
  W->tedMeasured->setText(QStringLiteral("1000"));
  W->RecordClick();
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM MeterTests"), 1);
  // The aborted delivery is still part of the shift's orders.
  for (int i = 0; i < 3; ++i) Step();
  Form1->tbtCloseDutyClick();
  const auto rep = QueryWork("SELECT TRKItog, OrderItog, DifItog FROM Reports WHERE DutyID=1");
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0][0].AsInteger(), *r.Meter);
  EXPECT_EQ(rep[0][2].AsInteger(), 0);
}

// The window says why a pump cannot take a test, and starts nothing then.
TEST_F(MeterTest, RefusedPumpsAndTheResolutionWarning) {
  Start();
  T->AutoModeClick();
  Step();
  EXPECT_FALSE(W->tbtStart->isEnabled());
  EXPECT_EQ(W->tlbState->text(), GetLangString(153).arg(1));
  W->StartClick();
  EXPECT_FALSE(T->HasOrder());
  T->AutoModeClick();

  Sim.SetPrice(1, 1, 0);
  Step();
  EXPECT_EQ(W->tlbState->text(), GetLangString(154).arg(1));
  W->StartClick();
  EXPECT_FALSE(T->HasOrder());
  Sim.SetPrice(1, 1, 4550);
  Step();
  EXPECT_EQ(W->tlbState->text(), GetLangString(156).arg(1));

  // 0.30 % on a 5 l measure is less than two steps of 0.20 %: asked first; Cancel starts
  // nothing.
  {
    TConnection c;
    c.OpenExisting("Config.db");
    MeterTests::WriteTolerance(c, 30);
  }
  W->tcbMeasure->setCurrentText(QStringLiteral("5.00"));
  Boxes.clear();
  Answers = {ID_CANCEL_};
  W->StartClick();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("0.30"))) << Boxes[0].Text.toStdString();
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("0.20"))) << Boxes[0].Text.toStdString();
  EXPECT_FALSE(T->HasOrder());
  // On a 20 l measure the same tolerance needs no question.
  W->tcbMeasure->setCurrentText(QStringLiteral("20.00"));
  Boxes.clear();
  W->StartClick();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(T->HasOrder());
  EXPECT_EQ(W->Run().Row().Tolerance, 30);
  EXPECT_EQ(T->FOrder->FLitrIn, 2000);
  // While it runs, the pump is the test's and the choice cannot change.
  EXPECT_FALSE(W->tcbPump->isEnabled());
  EXPECT_FALSE(W->tbtStart->isEnabled());
}

}  // namespace

namespace {

// The tolerance is changed in setup mode only, and only to a valid percentage.
TEST_F(MeterTest, ToleranceIsSetInSetupModeOnly) {
  Start();
  Form1->show();
  EXPECT_FALSE(Form1->tedTolerance->isEnabled());
  EXPECT_EQ(Form1->tedTolerance->text(), QStringLiteral("0.50"));
  OnModal<TfPass>([](TfPass* d) {
    TypeInto(d->tedPass, QString::fromLatin1(kPassword));
    QTest::keyClick(d->tedPass, Qt::Key_Return);
    if (d->isVisible()) QTest::keyClick(d->tedPass, Qt::Key_Escape);
  });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ASSERT_TRUE(Form1->FConfigMode);
  ASSERT_TRUE(Form1->tedTolerance->isEnabled());
  const auto stored = [] {
    TConnection c;
    c.OpenExisting("Config.db");
    return MeterTests::ReadTolerance(c);
  };
  for (const auto& [typed, kept, shown] :
       {std::tuple<const char*, int, const char*>{"0.3", 30, "0.30"},
        {"abc", 30, "0.30"},
        {"0", 30, "0.30"},
        {"1,25", 125, "1.25"}}) {
    Form1->tedTolerance->setText(QString::fromLatin1(typed));
    emit Form1->tedTolerance->editingFinished();
    EXPECT_EQ(stored(), kept) << typed;
    EXPECT_EQ(Form1->tedTolerance->text(), QString::fromLatin1(shown)) << typed;
  }
}

int CountColor(const QImage& AImage, const QColor& AColor) {
  int n = 0;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x)
      if (AImage.pixelColor(x, y) == AColor) ++n;
  return n;
}

// The chart: the band always, a red dot only for a test outside its tolerance.
TEST(ErrorChart, BandAndDotsByVerdict) {
  // The scale itself: ScaleIsThreeTolerancesOrTheLargestErrorClampedIn64Bits.

  TErrorChart chart;
  chart.resize(400, 200);
  chart.SetData({{1000, 10, 50}, {2000, -20, 50}}, 50);
  QImage passed = chart.grab().toImage();
  EXPECT_GT(CountColor(passed, QColor(200, 240, 200)), 1000) << "the tolerance band";
  EXPECT_GT(CountColor(passed, QColor(0, 150, 0)), 0);
  EXPECT_EQ(CountColor(passed, QColor(210, 0, 0)), 0);
  chart.SetData({{1000, 10, 50}, {2000, 80, 50}}, 50);
  EXPECT_GT(CountColor(chart.grab().toImage(), QColor(210, 0, 0)), 0);
}

}  // namespace

namespace {

// Presses a key in a widget of the window as the technician does (the event goes on to the
// window when the widget leaves it).
void Press(QWidget* AWidget, int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
  QTest::keyClick(AWidget, static_cast<Qt::Key>(AKey), AMods);
}

class MeterTest2 : public MeterTest {
 protected:
  int64_t Orders() { return WorkScalar("SELECT Count(*) FROM Orders"); }
  int64_t Tests() { return WorkScalar("SELECT Count(*) FROM MeterTests"); }
  // Starts a test of AMeasure litres by a click, the nozzle lifted, and runs it until the
  // dose is delivered.
  void DeliverDose(const char* AMeasure = "10.00", uint8_t AAdr = 1) {
    W->tcbMeasure->setCurrentText(QString::fromLatin1(AMeasure));
    ASSERT_TRUE(W->tbtStart->isEnabled()) << W->tlbState->text().toStdString();
    QTest::mouseClick(W->tbtStart, Qt::LeftButton);
    ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running) << W->tlbState->text().toStdString();
    Sim.LiftNozzle(AAdr);
    ASSERT_TRUE(StepUntil(TMeterPhase::AwaitMeasure));
  }
  // Types into the measured field and presses Enter there.
  void TypeMeasuredAndEnter(const QString& AText) {
    W->activateWindow();
    TypeInto(W->tedMeasured, AText);
    Press(W->tedMeasured, Qt::Key_Return);
  }
};

// While a test runs or waits for its volume, its pump's panel takes no mode change, no price
// and no typed dose, and says a meter test runs; the order that ends with the nozzle still
// in the measure never becomes an automatic 999.99 l order.
TEST_F(MeterTest2, ThePumpIsHeldForTheTestAndNeverFallsIntoAutomaticMode) {
  Start();
  DeliverDose("5.00");
  ASSERT_TRUE(T->MeterTestHeld());
  TVisTRK* v = T->FVisTRK;
  EXPECT_FALSE(v->FAutoBtn->isEnabled());
  EXPECT_FALSE(v->FPriceEdit->isEnabled());
  EXPECT_FALSE(v->FLitrInEdit->isEnabled());
  EXPECT_FALSE(v->FCashInEdit->isEnabled());
  EXPECT_TRUE(v->FStateLabel->text().contains(GetLangString(lang::lsMeterPanelHeld)))
      << v->FStateLabel->text().toStdString();
  // Whatever reaches the panel is refused: the mode button, Enter in price and dose.
  T->AutoModeClick();
  EXPECT_FALSE(T->FAutoMode);
  const int32_t price = Sim.Dispenser(1).Price[1];
  Boxes.clear();
  T->PriceKeyDown(Qt::Key_Return, Qt::NoModifier);
  T->LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  EXPECT_TRUE(Boxes.empty());
  // The nozzle stays in the measure: the pump flags a call for many ticks.
  for (int i = 0; i < 12; ++i) Step();
  EXPECT_FALSE(T->HasOrder());
  EXPECT_EQ(Orders(), 1);
  EXPECT_EQ(Sim.Dispenser(1).State, simIdle);
  EXPECT_EQ(Sim.Dispenser(1).Price[1], price);
  // Recorded: the panel is the operator's again.
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  Step();
  EXPECT_FALSE(T->MeterTestHeld());
  EXPECT_TRUE(v->FAutoBtn->isEnabled());
  EXPECT_TRUE(v->FLitrInEdit->isEnabled());
  EXPECT_FALSE(v->FStateLabel->text().contains(GetLangString(lang::lsMeterPanelHeld)));
}

// The mode button clicked while the test's dose runs (the fault's path): it is disabled, and
// automatic mode set before the test refuses the test.
TEST_F(MeterTest2, ModeButtonClickedDuringTheTestChangesNothing) {
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("5.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  Sim.LiftNozzle(1);
  Step();
  Form1->show();
  QTest::mouseClick(T->FVisTRK->FAutoBtn, Qt::LeftButton);
  EXPECT_FALSE(T->FAutoMode);
  ASSERT_TRUE(StepUntil(TMeterPhase::AwaitMeasure));
  for (int i = 0; i < 12; ++i) Step();
  EXPECT_EQ(Orders(), 1);
  EXPECT_FALSE(T->HasOrder());
}

// Enter in the measured field records the result and starts nothing; no button of the window
// is a default button; "Start test" takes no keyboard focus and answers its Alt key.
TEST_F(MeterTest2, EnterRecordsAndNeverStartsAnotherTest) {
  Start();
  for (QPushButton* b : W->findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
  }
  EXPECT_EQ(W->tbtStart->focusPolicy(), Qt::NoFocus);
  ASSERT_TRUE(Sim.SetMeterError(1, 0.8));
  DeliverDose("10.00");
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  EXPECT_EQ(LastRow().Result, "fail");
  EXPECT_FALSE(W->tlbResult->text().isEmpty());
  // Enter again, in the field and on the window: nothing starts.
  Press(W->tedMeasured, Qt::Key_Return);
  Press(W, Qt::Key_Return);
  Press(W, Qt::Key_Enter);
  Press(W, Qt::Key_Space);
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_EQ(W->Run().Phase(), TMeterPhase::Done);
  EXPECT_FALSE(T->HasOrder());
  EXPECT_EQ(Orders(), 1);
  EXPECT_EQ(Sim.Dispenser(1).State, simIdle);
  EXPECT_TRUE(W->tlbResult->text().contains(QStringLiteral("0.80")))
      << W->tlbResult->text().toStdString();
  // Alt and the button's letter start a test, as a click does.
  ASSERT_TRUE(W->tbtStart->isEnabled());
  W->show();
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W));
  const QString text = W->tbtStart->text();
  const int amp = text.indexOf(QLatin1Char('&'));
  ASSERT_GE(amp, 0) << text.toStdString();
  const QKeySequence alt = QKeySequence::mnemonic(text);
  ASSERT_FALSE(alt.isEmpty());
  // Through the window system, as a real key press: shortcuts are matched there.
  ASSERT_EQ(alt, QKeySequence(Qt::ALT | Qt::Key_S));
  QTest::keyClick(W->windowHandle(), Qt::Key_S, Qt::AltModifier);
  // A button's shortcut clicks it as an animated click, a moment later.
  EXPECT_TRUE(WaitFor([this] { return W->Run().Phase() == TMeterPhase::Running; }, 3000));
  EXPECT_EQ(W->Run().Phase(), TMeterPhase::Running);
  EXPECT_TRUE(T->HasOrder());
}

// The measure: a listed volume starts at once; a typed one within 0.50-2000 l is confirmed
// in a box naming it in litres; anything else is refused.
TEST_F(MeterTest2, TypedMeasuresAreRefusedOrConfirmedInLitres) {
  Start();
  struct {
    const char* Typed;
    int Boxes;          // boxes shown
    int Answer;         // to the box
    bool AskedLitres;   // the box is the litres question (else the range refusal)
    int32_t Dose;       // the dose sent (0: nothing started)
  } cases[] = {
      {"10000", 1, ID_OK_, false, 0},   // a millilitre habit: 10,000 l
      {"2000.01", 1, ID_OK_, false, 0},
      {"0.4", 1, ID_OK_, false, 0},
      {"7.5", 1, ID_CANCEL_, true, 0},
      {"7.5", 1, ID_OK_, true, 750},
      {"10.00", 0, ID_OK_, false, 1000},
      {"20", 0, ID_OK_, false, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    W->tcbMeasure->setCurrentText(QString::fromLatin1(c.Typed));
    Boxes.clear();
    Answers = {c.Answer};
    QTest::mouseClick(W->tbtStart, Qt::LeftButton);
    Answers.clear();
    ASSERT_EQ(static_cast<int>(Boxes.size()), c.Boxes);
    if (c.Boxes) {
      const QString expected =
          c.AskedLitres ? GetLangString(lang::lsMeterMeasureAsk).arg(QStringLiteral("7.50"))
                        : GetLangString(lang::lsMeterMeasureRange);
      EXPECT_EQ(Boxes[0].Text, expected);
    }
    if (c.Dose == 0) {
      EXPECT_FALSE(T->HasOrder());
      EXPECT_EQ(W->Run().Phase() == TMeterPhase::Running, false);
      continue;
    }
    ASSERT_TRUE(T->HasOrder());
    EXPECT_EQ(T->FOrder->FLitrIn, c.Dose);
    EXPECT_EQ(Sim.Dispenser(1).DoseVolume, c.Dose);
    // Given up before any fuel ran.
    QTest::mouseClick(W->tbtStop, Qt::LeftButton);
    ASSERT_TRUE(StepUntil(TMeterPhase::Done));
    for (int i = 0; i < 3; ++i) Step();
  }
}

// The test's row is written with its order and completed by the order's close; a station
// killed while the test runs, or while it waits for the volume, finds it again and finishes
// it; the shift's report counts the delivery whether recorded or not.
TEST_F(MeterTest2, AKilledStationFindsTheTestAgain) {
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("10.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  {
    const auto rows = QueryWork("SELECT Result, OrderKey, Nominal FROM MeterTests");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsString(), "running");
    EXPECT_EQ(rows[0][1].AsInteger(), T->FOrder->FKey);
  }
  Sim.LiftNozzle(1);
  for (int i = 0; i < 6; ++i) Step();
  {
    TConnection c;
    c.OpenExisting("Work.db");
    const QStringList lines = ShiftTestDeliveryLines(c, 1);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(GetLangString(lang::lsMeterNotRecorded)))
        << lines[1].toStdString();
  }
  Kill();
  Sim.Advance(2000);
  Launch();
  // Taken up: the window shows the test on its pump, the pump is held.
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  EXPECT_TRUE(W->isVisible());
  EXPECT_TRUE(T->MeterTestHeld());
  ASSERT_TRUE(StepUntil(TMeterPhase::AwaitMeasure));
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM MeterTests WHERE Result='delivered'"), 1);
  // Killed again while it waits for the volume.
  Kill();
  Launch();
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::AwaitMeasure);
  EXPECT_TRUE(W->tedMeasured->isEnabled());
  EXPECT_TRUE(W->tbtDiscard->isEnabled());
  EXPECT_TRUE(T->MeterTestHeld());
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.Result, "pass");
  EXPECT_EQ(r.Meter, std::optional<int32_t>(1000));
  EXPECT_EQ(Orders(), 1);
  EXPECT_EQ(Tests(), 1);
  EXPECT_FALSE(T->MeterTestHeld());
}

// Closing the program while a test holds its pump is asked first; Cancel keeps it open.
TEST_F(MeterTest2, ClosingWhileATestRunsAsksFirst) {
  Start();
  DeliverDose("5.00");
  Form1->show();
  Boxes.clear();
  Answers = {ID_CANCEL_};
  EXPECT_FALSE(Form1->close());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(lang::lsMeterCloseAsk).arg(1));
  EXPECT_TRUE(Form1->isVisible());
  // Recorded: the ordinary question only.
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  Boxes.clear();
  Answers = {ID_CANCEL_};
  EXPECT_FALSE(Form1->close());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_NE(Boxes[0].Text, GetLangString(lang::lsMeterCloseAsk).arg(1));
}

// Link lost during the test and the held order closed at the shift close: the test resolves
// to aborted from its order's row and frees the window.
TEST_F(MeterTest2, ATestWhosePumpIsGoneResolvesToAborted) {
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("20.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  Sim.LiftNozzle(1);
  for (int i = 0; i < 6; ++i) Step();
  Sim.SetFault(1, TSimFault::Silent);
  for (int i = 0; i < 4; ++i) Step();
  ASSERT_EQ(T->FPtnLL->FState.load(), csNoLink);
  EXPECT_EQ(W->Run().Phase(), TMeterPhase::Running);
  DefaultAnswer = ID_OK_;  // old counter accepted, the held order closed
  Form1->tbtCloseDutyClick();
  ASSERT_FALSE(T->HasOrder());
  Step();
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.Result, "aborted");
  EXPECT_EQ(r.Reason, std::optional<std::string>(MeterTests::ReasonNoPump));
  EXPECT_FALSE(r.Measured);
  EXPECT_FALSE(T->MeterTestHeld());
  EXPECT_TRUE(W->tcbPump->isEnabled());
}

// The pump taken away under a running test (setup mode removed it): the test can be
// discarded, and resolves as soon as its order's row is closed.
TEST_F(MeterTest2, ATestWithoutItsPumpCanBeDiscarded) {
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("20.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  EXPECT_FALSE(W->tbtDiscard->isEnabled()) << "its pump holds the order";
  // The pump's number changes under the test: no pump holds the order now.
  T->FTRKNo = 7;
  W->Tick();
  EXPECT_EQ(W->tlbState->text(), GetLangString(lang::lsMeterNotHeld).arg(1));
  ASSERT_TRUE(W->tbtDiscard->isEnabled());
  W->AskReason = [](const QString&) { return std::optional<QString>(QStringLiteral("pump renumbered")); };
  QTest::mouseClick(W->tbtDiscard, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.Result, "aborted");
  EXPECT_EQ(r.Reason, std::optional<std::string>("pump renumbered"));
  T->FTRKNo = 1;
}

// A spilled measure: "Discard" stores the test as aborted with the reason typed, never a
// volume, and the next test can start on any pump. Cancelling the reason keeps waiting.
TEST_F(MeterTest2, ADeliveredTestCanBeDiscardedWithAReason) {
  Start();
  DeliverDose("10.00");
  EXPECT_FALSE(W->tbtStop->isEnabled());
  ASSERT_TRUE(W->tbtDiscard->isEnabled());
  // Through the real question box: cancelled first, then answered.
  OnModal<QInputDialog>([](QInputDialog* d) { d->reject(); });
  QTest::mouseClick(W->tbtDiscard, Qt::LeftButton);
  EXPECT_EQ(W->Run().Phase(), TMeterPhase::AwaitMeasure);
  OnModal<QInputDialog>([](QInputDialog* d) {
    d->setTextValue(QStringLiteral("measure spilled"));
    d->accept();
  });
  QTest::mouseClick(W->tbtDiscard, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.Result, "aborted");
  EXPECT_EQ(r.Reason, std::optional<std::string>("measure spilled"));
  EXPECT_FALSE(r.Measured);
  EXPECT_FALSE(r.Error);
  EXPECT_EQ(r.Meter, std::optional<int32_t>(1000));
  Sim.HangNozzle(1);
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_TRUE(W->tbtStart->isEnabled()) << W->tlbState->text().toStdString();
}

// The measured field: digits only, said when anything else is typed; a volume far from the
// meter's is asked about ("did you mean litres?").
TEST_F(MeterTest2, TypedVolumesAreRefusedQuestionedOrStored) {
  Start();
  struct {
    const char* Typed;
    bool Hint;        // the digits-only line shows
    int Boxes;        // questions asked
    int Answer;
    const char* Stored;  // the result stored, or nullptr
    int64_t Measured;
  } cases[] = {
      {"10.02", true, 0, ID_OK_, nullptr, 0},
      {"-5", true, 0, ID_OK_, nullptr, 0},
      {"10,02", true, 0, ID_OK_, nullptr, 0},
      {"10", false, 1, ID_CANCEL_, nullptr, 0},   // litres typed
      {"100200", false, 1, ID_CANCEL_, nullptr, 0},
      {"9100", false, 0, ID_OK_, "fail", 9100},    // -9 %: no question, a failed meter
  };
  DeliverDose("10.00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    Boxes.clear();
    Answers = {c.Answer};
    TypeMeasuredAndEnter(QString::fromLatin1(c.Typed));
    Answers.clear();
    EXPECT_EQ(W->tlbMeasuredHint->isVisible(), c.Hint);
    ASSERT_EQ(static_cast<int>(Boxes.size()), c.Boxes);
    if (c.Boxes)
      EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("10.00"))) << Boxes[0].Text.toStdString();
    if (!c.Stored) {
      EXPECT_EQ(W->Run().Phase(), TMeterPhase::AwaitMeasure);
      EXPECT_EQ(LastRow().Result, "delivered");
      continue;
    }
    ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
    EXPECT_EQ(LastRow().Result, c.Stored);
    EXPECT_EQ(LastRow().Measured, std::optional<int64_t>(c.Measured));
  }
  // "10" confirmed after all: stored as typed.
  Sim.HangNozzle(1);
  for (int i = 0; i < 3; ++i) Step();
  DeliverDose("10.00");
  Answers = {ID_OK_};
  TypeMeasuredAndEnter(QStringLiteral("10"));
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  EXPECT_EQ(LastRow().Measured, std::optional<int64_t>(10));
  EXPECT_EQ(LastRow().Error, std::optional<int32_t>(9990000));
}

// A wrong result is marked void with a reason: kept, struck through, out of the chart and
// the verdict; the chart's scale stays sane for any error.
TEST_F(MeterTest2, AVoidRowIsKeptStruckThroughAndLeftOutOfChartAndVerdict) {
  Start();
  ASSERT_TRUE(Sim.SetMeterError(1, -0.2));
  DeliverDose("10.00");
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  for (int i = 0; i < 3; ++i) Step();
  DeliverDose("5.00");
  Answers = {ID_OK_};
  TypeMeasuredAndEnter(QStringLiteral("4"));  // a typo confirmed: -124,875 %
  Sim.HangNozzle(1);
  for (int i = 0; i < 3; ++i) Step();
  ASSERT_EQ(W->tsgHistory->rowCount(), 2);
  EXPECT_EQ(W->FChart->Points().size(), 2u);
  EXPECT_FALSE(W->tlbResult->text().isEmpty());
  EXPECT_FALSE(W->tbtVoid->isEnabled()) << "nothing selected";
  W->tsgHistory->selectRow(1);
  ASSERT_TRUE(W->tbtVoid->isEnabled());
  W->AskReason = [](const QString& APrompt) {
    EXPECT_EQ(APrompt, GetLangString(lang::lsMeterVoidWhy));
    return std::optional<QString>(QStringLiteral("typo: litres"));
  };
  QTest::mouseClick(W->tbtVoid, Qt::LeftButton);
  const MeterTests::TRow r = LastRow();
  EXPECT_EQ(r.VoidReason, std::optional<std::string>("typo: litres"));
  EXPECT_EQ(r.Measured, std::optional<int64_t>(4));
  ASSERT_EQ(W->tsgHistory->rowCount(), 2);
  EXPECT_TRUE(W->tsgHistory->item(1, 0)->font().strikeOut());
  EXPECT_FALSE(W->tsgHistory->item(0, 0)->font().strikeOut());
  EXPECT_TRUE(W->tsgHistory->item(1, 8)->text().contains(QStringLiteral("typo: litres")));
  ASSERT_EQ(W->FChart->Points().size(), 1u);
  EXPECT_EQ(W->FChart->Points()[0].Error, -20);
  EXPECT_TRUE(W->tlbResult->text().isEmpty()) << "the verdict of a void test is gone";
  W->tsgHistory->selectRow(1);
  EXPECT_FALSE(W->tbtVoid->isEnabled()) << "void once";
}

TEST(ErrorChart, ScaleIsThreeTolerancesOrTheLargestErrorClampedIn64Bits) {
  using P = TErrorChart::TPoint;
  struct {
    std::vector<P> Points;
    int32_t Tol;
    int64_t Half;
  } cases[] = {
      {{}, 50, 150},
      {{{0, 80, 50}}, 50, 150},
      {{{0, -200, 50}}, 50, 200},
      {{{0, -12487500, 50}}, 50, 1000},  // clamped: the band stays visible
      {{{0, INT32_MIN, 50}, {1, INT32_MAX, 50}}, 50, 1000},
      {{{0, 1700000000, 2000000000}}, 2000000000, 6000000000LL},
      {{}, 0, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(TErrorChart::HalfRange(c.Points, c.Tol), c.Half);
  TErrorChart chart;
  chart.resize(400, 200);
  chart.SetData({{1000, 10, 50}, {2000, -12487500, 50}}, 50);
  const QImage img = chart.grab().toImage();
  EXPECT_GT(CountColor(img, QColor(200, 240, 200)), 1000) << "the tolerance band";
  EXPECT_GT(CountColor(img, QColor(210, 0, 0)), 0) << "the wild point on the edge";
}

// The verdict belongs to its pump and test: another pump chosen shows none, back again
// shows it; a new test clears it.
TEST_F(MeterTest2, TheVerdictBelongsToItsPump) {
  Start({{1, 1}, {2, 2}});
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  W->tcbPump->setCurrentIndex(W->tcbPump->findData(1));
  ASSERT_TRUE(Sim.SetMeterError(1, 0.8));
  DeliverDose("10.00");
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  const QString failed = W->tlbResult->text();
  ASSERT_TRUE(failed.contains(QStringLiteral("0.80")));
  for (int i = 0; i < 3; ++i) Step();
  W->tcbPump->setCurrentIndex(W->tcbPump->findData(2));
  EXPECT_EQ(W->tlbState->text(), GetLangString(156).arg(2));
  EXPECT_TRUE(W->tlbResult->text().isEmpty()) << W->tlbResult->text().toStdString();
  W->tcbPump->setCurrentIndex(W->tcbPump->findData(1));
  EXPECT_EQ(W->tlbResult->text(), failed);
  W->tcbPump->setCurrentIndex(W->tcbPump->findData(2));
  DeliverDose("5.00", 2);
  EXPECT_TRUE(W->tlbResult->text().isEmpty());
}

// Flow is timed by the polls that read the volumes, not by the window's look: a pump polled
// every 3 s on a slow line still gives the simulator's 30 l/min within 3 %.
TEST_F(MeterTest2, FlowFollowsThePollsOfASlowLine) {
  AdvancePerExchange = 40;  // every exchange takes 40 ms of controller time
  Start();
  W->tcbMeasure->setCurrentText(QStringLiteral("5.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  Sim.LiftNozzle(1);
  // The window looks every 500 ms; the pump is polled once in six looks.
  for (int i = 0; i < 400 && W->Run().Phase() == TMeterPhase::Running; ++i) {
    Sim.Advance(500);
    if (i % 6 == 0) T->Poll();
    T->TimerTick();
    T->FTimer->stop();
    W->Tick();
  }
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::AwaitMeasure);
  Sim.HangNozzle(1);
  TypeMeasuredAndEnter(QString::number(Sim.Dispenser(1).LastTrueMl));
  const MeterTests::TRow r = LastRow();
  ASSERT_TRUE(r.Flow);
  EXPECT_NEAR(*r.Flow, 3000, 90) << *r.Flow;
}


// "Did you mean litres?" through the real box: 2 typed for 10 l and Enter pressed twice (the
// second lands on the box) stores nothing, nor does the keypad's Enter, Escape, or Tab and
// Enter; only Yes records the 2 ml.
TEST_F(MeterTest2, LitresQuestionTakesNoEnterForYes) {
  Start();
  DeliverDose("10.00");
  Sim.HangNozzle(1);
  SetMsgBoxAnswerer({});  // the program's own box from here on
  struct {
    const char* Name;
    std::function<void(QMessageBox*)> Act;
  } keys[] = {
      {"Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }},
      {"keypad Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Enter); }},
      {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }},
      {"Tab, Enter",
       [](QMessageBox* b) {
         QTest::keyClick(b, Qt::Key_Tab);
         QWidget* f = QApplication::focusWidget();
         QTest::keyClick(f && f->window() == b ? f : b, Qt::Key_Return);
       }},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.Name);
    bool shown = false;
    OnModal<QMessageBox>([&](QMessageBox* b) {
      shown = true;
      EXPECT_TRUE(b->text().contains(QStringLiteral("10.00"))) << b->text().toStdString();
      k.Act(b);
      if (b->isVisible()) b->done(QMessageBox::Cancel);  // a key that did nothing
    });
    TypeMeasuredAndEnter(QStringLiteral("2"));
    EXPECT_TRUE(shown);
    EXPECT_EQ(W->Run().Phase(), TMeterPhase::AwaitMeasure);
    EXPECT_EQ(LastRow().Result, "delivered");
    EXPECT_FALSE(LastRow().Measured);
  }
  OnModal<QMessageBox>([](QMessageBox* b) {
    for (QAbstractButton* btn : b->buttons())
      if (b->buttonRole(btn) == QMessageBox::YesRole || b->buttonRole(btn) == QMessageBox::AcceptRole)
        btn->click();
  });
  TypeMeasuredAndEnter(QStringLiteral("2"));
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
  EXPECT_EQ(LastRow().Measured, std::optional<int64_t>(2));
  EXPECT_EQ(LastRow().Result, "fail");
}

class MeterCertificateUi : public MeterTest2 {
 protected:
  // A recorded test of AMeasure litres: the simulator's true volume, or ATyped (confirmed).
  void Recorded(const char* AMeasure, const QString& ATyped = QString()) {
    DeliverDose(AMeasure);
    Sim.HangNozzle(1);
    Answers = {ID_OK_};
    TypeMeasuredAndEnter(ATyped.isEmpty() ? QString::number(Sim.Dispenser(1).LastTrueMl) : ATyped);
    Answers.clear();
    ASSERT_EQ(W->Run().Phase(), TMeterPhase::Done);
    for (int i = 0; i < 3; ++i) Step();
  }
  // Voids the history's row ARow with the reason given.
  void VoidRow(int ARow, const QString& AReason) {
    W->tsgHistory->selectRow(ARow);
    ASSERT_TRUE(W->tbtVoid->isEnabled());
    W->AskReason = [AReason](const QString&) { return std::optional<QString>(AReason); };
    QTest::mouseClick(W->tbtVoid, Qt::LeftButton);
    W->tsgHistory->clearSelection();
  }
  // "Save as PDF..." of the window, the file dialog answered with a new file; its text.
  QString SavedCertificate() {
    const QString path = WorkDir() + QStringLiteral("/cert-%1.pdf").arg(++FSaved);
    OnModal<QFileDialog>([path](QFileDialog* d) {
      d->selectFile(path);
      static_cast<QDialog*>(d)->accept();
    });
    Boxes.clear();
    QTest::mouseClick(W->FCertificate.Pdf, Qt::LeftButton);
    EXPECT_TRUE(Boxes.empty()) << (Boxes.empty() ? "" : Boxes[0].Text.toStdString());
    if (!QFile::exists(path)) {
      ADD_FAILURE() << "no certificate written";
      return QString();
    }
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000)) << "pdftotext (poppler-utils) missing?";
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  int FSaved = 0;
};

// A typo confirmed and voided (2 ml read for 10 l) is on the paper only as a listed, void
// row: the mean, the verdict and the correction factor are those of the recorded tests.
TEST_F(MeterCertificateUi, AVoidTestIsOutOfTheCertificatesFigures) {
  Start();
  ASSERT_TRUE(Sim.SetMeterError(1, -0.2));
  Recorded("10.00");
  Recorded("10.00", QStringLiteral("2"));
  Recorded("10.00");
  ASSERT_EQ(W->tsgHistory->rowCount(), 3);
  VoidRow(1, QStringLiteral("typo: litres"));
  const QString text = SavedCertificate();
  const auto has = [&](const QString& AWhat) {
    EXPECT_TRUE(text.contains(AWhat)) << AWhat.toStdString() << "\n" << text.toStdString();
  };
  has(GetLangString(lang::lsCertMeanError).arg(QStringLiteral("-0.20")));
  has(GetLangString(lang::lsCertVerdict).arg(GetLangString(lang::lsResPass)));
  has(GetLangString(lang::lsCertCorrection).arg(QStringLiteral("1.0020")));
  has(QStringLiteral("typo: litres"));
}

// The default certificate is the pump's last session at one measure, with the measure's
// identification typed, each run's time, the address the tests were made at (the pump has
// another now), the printing date and a number that a reprint keeps; a test in progress is
// not on it. The technician's pick of rows gets its own number.
TEST_F(MeterCertificateUi, TheSessionNumberedWithItsMeasureTimesAndAddress) {
  Start();
  ASSERT_TRUE(Sim.SetMeterError(1, -0.2));
  W->tedMeasureID->setText(QStringLiteral("MS-0001"));
  Recorded("5.00");
  W->tedMeasureID->setText(QStringLiteral("MS-0417"));
  Recorded("10.00");
  Recorded("10.00");
  // A test started and left running; then the pump's address is changed (as setup mode does).
  W->tcbMeasure->setCurrentText(QStringLiteral("10.00"));
  QTest::mouseClick(W->tbtStart, Qt::LeftButton);
  ASSERT_EQ(W->Run().Phase(), TMeterPhase::Running);
  T->FPtnLL->FAddress = 9;
  const auto tests = QueryWork("SELECT Key, StartDate, Adress, MeasureID FROM MeterTests ORDER BY Key");
  ASSERT_EQ(tests.size(), 4u);
  for (const auto& t : tests) EXPECT_EQ(t[2].AsInteger(), 1) << "the address at the test";
  EXPECT_EQ(tests[1][3].AsString(), "MS-0417");

  const QString text = SavedCertificate();
  const auto has = [&](const QString& AWhat, bool AWant = true) {
    EXPECT_EQ(text.contains(AWhat), AWant) << AWhat.toStdString() << "\n" << text.toStdString();
  };
  has(GetLangString(lang::lsCertNumber).arg(1).arg(QString()).trimmed());
  has(GetLangString(lang::lsCertPrinted).arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
  has(GetLangString(lang::lsCertPump).arg(1).arg(1));
  has(GetLangString(lang::lsCertPump).arg(1).arg(9), false);
  has(GetLangString(lang::lsCertMeasureID).arg(QStringLiteral("MS-0417")));
  has(QStringLiteral("MS-0001"), false);
  has(GetLangString(lang::lsCertCounted).arg(2).arg(2));
  has(GetLangString(lang::lsCertMeanError).arg(QStringLiteral("-0.20")));
  // The running test is no third row, aborted or otherwise.
  has(GetLangString(lang::lsMeterResRunning), false);
  for (const QString& line : text.split(QLatin1Char('\n')))
    EXPECT_FALSE(line.trimmed().startsWith(QStringLiteral("3 "))) << line.toStdString();
  // Each run with its time.
  for (int i : {1, 2}) {
    const QString row = QString::number(i) + QLatin1Char(' ');
    bool found = false;
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (line.trimmed().startsWith(row)) {
        found = true;
        EXPECT_TRUE(line.contains(QString::fromStdString(tests[static_cast<size_t>(i)][1].AsString().substr(11, 5))))
            << line.toStdString();
      }
    EXPECT_TRUE(found) << i;
  }
  // Printed again: the same number.
  has(GetLangString(lang::lsCertNumber).arg(1).arg(QString()).trimmed());
  const QString again = SavedCertificate();
  EXPECT_TRUE(again.contains(GetLangString(lang::lsCertNumber).arg(1).arg(QString()).trimmed()));
  // The 5 l test and the first 10 l one, picked.
  QItemSelectionModel* sel = W->tsgHistory->selectionModel();
  sel->clearSelection();
  for (int r : {0, 1})
    sel->select(W->tsgHistory->model()->index(r, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QString picked = SavedCertificate();
  EXPECT_TRUE(picked.contains(GetLangString(lang::lsCertNumber).arg(2).arg(QString()).trimmed()))
      << picked.toStdString();
  EXPECT_TRUE(picked.contains(QStringLiteral("MS-0001"))) << picked.toStdString();
  EXPECT_TRUE(picked.contains(GetLangString(lang::lsCertCounted).arg(2).arg(2)));
  EXPECT_EQ(WorkScalar("SELECT Count(*) FROM MeterCertificates"), 2);
}
}  // namespace
