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
#include <QTest>

namespace {

class MeterTest : public TStationFixture {
 protected:
  void Start() {
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, {{1, 1}});
    Sim.SetFlow(1, 30.0);
    CreateStationObjects();
    Form1->StartPoller = false;
    Form1->PortFactory = [this](const std::string&) -> std::unique_ptr<TZMyComm> {
      return std::make_unique<TSimComm>(Sim);
    };
    Form1->InitAfterCreate();
    ASSERT_FALSE(Form1->FDBFailed);
    ASSERT_EQ(Form1->FTRKs.size(), 1u);
    T = Form1->FTRKs[0];
    T->FTimer->stop();
    Form1->ShowMeterTests();
    W = Form1->FMeterTests;
    ASSERT_NE(W, nullptr);
    W->FTimer->stop();
    W->Clock = [this] { return Sim.NowMs(); };
    Step();
  }
  // One poll, one tick of the pump, one look of the window, AMs of controller time.
  void Step(int AMs = 500) {
    Sim.Advance(AMs);
    T->Poll();
    T->TimerTick();
    T->FTimer->stop();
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
  EXPECT_EQ(TErrorChart::HalfRange({}, 50), 62);
  EXPECT_EQ(TErrorChart::HalfRange({{0, 80, 50}}, 50), 100);
  EXPECT_EQ(TErrorChart::HalfRange({{0, -200, 50}}, 50), 250);
  EXPECT_EQ(TErrorChart::HalfRange({}, 0), 12) << "never a zero range";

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
