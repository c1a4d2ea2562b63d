// SPDX-License-Identifier: MIT
// The whole station against faults of the line: every fault the controller can show, a
// dispenser that never answers, a controller that resets during a fuelling, and a port whose
// device goes away and comes back under the same name.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "Mx7Server.h"
#include "../common/PtyLine.h"
#include "VisTrk.h"
#include "ui_fixture.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

constexpr int32_t kNoLinkText = 37;  // the panel's "no link" state text
constexpr int32_t kIdleText = 35;
constexpr double kReadTimeoutMs = 612;  // an unanswered read: 2 x 256 + 100 ms
constexpr double kTickMs = 500;         // the panel's timer

class LineFixture : public TStationFixture {
 protected:
  // A station with dispensers 1..AN at bus addresses 1..AN, on the in-process simulator
  // running on the real clock; unanswered reads really wait their time-out.
  void StartRealTime(int AN) {
    WriteTestLanguage();
    std::vector<std::pair<int, int>> trks;
    for (int i = 1; i <= AN; ++i) trks.emplace_back(i, i);
    PrepareConfig(SimPortName, trks);
    Sim.SetRealTime(true);
    CreateStationObjects();
    Form1->PortFactory = [this](const std::string& AName) -> std::unique_ptr<TZMyComm> {
      auto port = std::make_unique<TSimComm>(Sim, AName);
      port->SetRealWait(true);
      return port;
    };
    Form1->InitAfterCreate();
    ASSERT_FALSE(Form1->FDBFailed);
    ASSERT_EQ(Form1->FTRKs.size(), static_cast<size_t>(AN));
  }

  static TTRK& Trk(int ATRKNo) { return *Form1->FTRKs.at(static_cast<size_t>(ATRKNo - 1)); }
  static int32_t State(int ATRKNo) { return Trk(ATRKNo).FPtnLL->FState.load(); }
  static QString Label(int ATRKNo) { return Trk(ATRKNo).FVisTRK->FStateLabel->text(); }
  static bool ShowsNoLink(int ATRKNo) {
    return State(ATRKNo) == csNoLink && Label(ATRKNo) == GetLangString(kNoLinkText) &&
           Trk(ATRKNo).FVisTRK->FStateLabel->palette().color(QPalette::WindowText) ==
               QColor(Qt::red);
  }
  static bool ShowsIdle(int ATRKNo) {
    return State(ATRKNo) == csIdle && Label(ATRKNo) == GetLangString(kIdleText);
  }
  static bool AllIdle(int AN) {
    for (int i = 1; i <= AN; ++i)
      if (!ShowsIdle(i)) return false;
    return true;
  }

  // Model-clock times of the status requests addressed to AAddress at or after AFromMs.
  std::vector<int64_t> StatusTimes(uint8_t AAddress, int64_t AFromMs) const {
    std::vector<int64_t> t;
    for (const TSimRequest& r : Sim.Requests())
      if (r.Valid && r.Address == AAddress && r.Command == 1 && r.TimeMs >= AFromMs)
        t.push_back(r.TimeMs);
    return t;
  }
  static int64_t MaxGap(const std::vector<int64_t>& ATimes) {
    int64_t g = 0;
    for (size_t i = 1; i < ATimes.size(); ++i) g = std::max(g, ATimes[i] - ATimes[i - 1]);
    return g;
  }
};

// ---- Faults of one dispenser -------------------------------------------------------------

struct TFaultCase {
  TSimFault Fault;
  bool CostsATimeOut;  // nothing arrives in time: the read runs to its 612 ms time-out
};

void PrintTo(const TFaultCase& ACase, std::ostream* AOut) { *AOut << SimFaultName(ACase.Fault); }

class LineFault : public LineFixture, public ::testing::WithParamInterface<TFaultCase> {};

std::string FaultCaseName(const ::testing::TestParamInfo<TFaultCase>& AInfo) {
  return SimFaultName(AInfo.param.Fault);
}

// The faulty dispenser shows "no link" within one polling cycle and its panel within the
// next tick; the next good reply brings it back; its neighbours never lose their link for
// a moment, and no message box comes up.
TEST_P(LineFault, ShowsNoLinkAndRecoversWithTheNextGoodReply) {
  const TFaultCase c = GetParam();
  constexpr int kN = 3;
  StartRealTime(kN);
  ASSERT_TRUE(WaitFor([] { return AllIdle(kN); }, 5000));

  // A cycle of three answering dispensers takes some tens of milliseconds; a faulty one adds
  // at most one read time-out. The bounds are generous: the machine may be busy.
  const double cycleMs = c.CostsATimeOut ? kReadTimeoutMs + 800 : 800;
  std::vector<int> neighbourNoLink(kN + 1, 0);
  auto watchNeighbours = [&] {
    for (int i : {1, 3})
      if (State(i) == csNoLink) ++neighbourNoLink[static_cast<size_t>(i)];
  };

  auto t0 = TClock::now();
  Sim.SetFault(2, c.Fault);
  ASSERT_TRUE(WaitFor([&] { watchNeighbours(); return State(2) == csNoLink; }, 3000));
  const double stateMs = MsSince(t0);
  EXPECT_LE(stateMs, cycleMs) << "state 6 within one polling cycle";
  ASSERT_TRUE(WaitFor([&] { watchNeighbours(); return ShowsNoLink(2); }, 3000));
  const double panelMs = MsSince(t0);
  EXPECT_LE(panelMs, cycleMs + kTickMs + 500) << "the panel follows within a tick";
  // It stays so while the fault lasts.
  const auto hold = TClock::now();
  while (MsSince(hold) < 1500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
    watchNeighbours();
    EXPECT_NE(State(2), csIdle) << "a faulty reply never reads as a good one";
  }
  EXPECT_TRUE(ShowsNoLink(2));
  EXPECT_TRUE(ShowsIdle(1));
  EXPECT_TRUE(ShowsIdle(3));

  t0 = TClock::now();
  Sim.SetFault(2, TSimFault::None);
  ASSERT_TRUE(WaitFor([&] { return State(2) == csIdle; }, 3000));
  const double backMs = MsSince(t0);
  EXPECT_LE(backMs, cycleMs + kReadTimeoutMs) << "the next good reply recovers";
  ASSERT_TRUE(WaitFor([] { return ShowsIdle(2); }, 3000));
  std::printf("fault %s: state 6 after %.0f ms, on the panel after %.0f ms; state 1 again %.0f ms "
              "after the fault ended, on the panel after %.0f ms\n",
              SimFaultName(c.Fault), stateMs, panelMs, backMs, MsSince(t0));
  EXPECT_TRUE(AllIdle(kN));
  EXPECT_TRUE(Boxes.empty()) << "faults of the line raise no message box";
  // A late reply must not spoil the next dispenser's exchange: the input is emptied before
  // every request, so nothing left over from an earlier reply is read as part of a new one.
  EXPECT_EQ(neighbourNoLink[1] + neighbourNoLink[3], 0) << "the neighbours never noticed";
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, LineFault,
    ::testing::Values(TFaultCase{TSimFault::Silent, true}, TFaultCase{TSimFault::Corrupt, false},
                      TFaultCase{TSimFault::Truncate, false}, TFaultCase{TSimFault::Late, true},
                      TFaultCase{TSimFault::Garbage, false},
                      TFaultCase{TSimFault::WrongAddr, false}),
    FaultCaseName);

// A dispenser that never answers costs one read time-out per cycle (its status only, not
// three commands) and the others keep being polled at that pace.
TEST_F(LineFixture, SilentDispenserCostsOneTimeOutPerCycle) {
  constexpr int kN = 4;
  StartRealTime(kN);
  ASSERT_TRUE(WaitFor([] { return AllIdle(kN); }, 5000));
  // The pace without a fault.
  int64_t from = Sim.NowMs();
  ASSERT_TRUE(WaitFor([&] { return StatusTimes(1, from).size() >= 6; }, 5000));
  const int64_t healthyGap = MaxGap(StatusTimes(1, from));
  EXPECT_LT(healthyGap, 500);

  Sim.SetFault(3, TSimFault::Silent);
  ASSERT_TRUE(WaitFor([] { return State(3) == csNoLink; }, 3000));
  from = Sim.NowMs();
  ASSERT_TRUE(WaitFor([&] { return StatusTimes(1, from).size() >= 5; }, 10000));
  const std::vector<int64_t> t1 = StatusTimes(1, from);
  const std::vector<int64_t> t4 = StatusTimes(4, from);
  std::printf("silent dispenser: cycle %lld ms healthy, %lld ms with one dispenser silent\n",
              static_cast<long long>(healthyGap), static_cast<long long>(MaxGap(t1)));
  // Between two polls of dispenser 1: one time-out and the healthy rest of the cycle.
  EXPECT_GE(MaxGap(t1), kReadTimeoutMs - 5);
  EXPECT_LE(MaxGap(t1), kReadTimeoutMs + healthyGap + 400) << "one time-out, not three";
  EXPECT_LE(MaxGap(t4), kReadTimeoutMs + healthyGap + 400);
  // The silent dispenser is asked once per cycle, only for its status.
  int silentOther = 0, silentStatus = 0;
  for (const TSimRequest& r : Sim.Requests()) {
    if (r.TimeMs < from || r.Address != 3) continue;
    (r.Command == 1 ? silentStatus : silentOther)++;
  }
  EXPECT_EQ(silentOther, 0);
  EXPECT_NEAR(silentStatus, static_cast<int>(t1.size()), 1);
  EXPECT_TRUE(ShowsIdle(1) && ShowsIdle(2) && ShowsIdle(4));
  EXPECT_TRUE(ShowsNoLink(3));
}

// ---- A controller that resets during a fuelling ------------------------------------------

class ControllerReset : public LineFixture, public ::testing::WithParamInterface<bool> {};

// The controller comes back idle with its values at 0: the order keeps what was measured,
// its row never goes down, it closes, and the next order runs normally.
TEST_P(ControllerReset, OrderKeepsItsValuesAndCloses) {
  const bool automatic = GetParam();
  StartRealTime(1);
  Sim.SetFlow(1, 600);  // 10 litres a second
  ASSERT_TRUE(WaitFor([] { return AllIdle(1); }, 5000));
  TTRK& t = Trk(1);
  if (automatic) {
    t.AutoModeClick();
    Sim.LiftNozzle(1);
  } else {
    t.FVisTRK->FLitrInEdit->SetValue(200);
    t.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    Sim.LiftNozzle(1);
  }
  ASSERT_TRUE(WaitFor([&] { return t.HasOrder() && State(1) == csFuelling; }, 5000));
  const int64_t key = t.FOrder->FKey;
  auto rowOut = [&](int64_t& ALitr, int64_t& ACash, bool& AClosed) {
    const auto rows = QueryWork("SELECT LitrOut, CashOut, StopDate FROM Orders WHERE Key=" +
                                std::to_string(key));
    if (rows.size() != 1) return false;
    ALitr = rows[0][0].IsNull() ? 0 : rows[0][0].AsInteger();
    ACash = rows[0][1].IsNull() ? 0 : rows[0][1].AsInteger();
    AClosed = !rows[0][2].IsNull();
    return true;
  };
  int64_t litr = 0, cash = 0;
  bool closed = false;
  ASSERT_TRUE(WaitFor([&] { return rowOut(litr, cash, closed) && litr >= 1000; }, 5000));

  // The reset: same address, fresh state, nothing dispensed.
  Sim.AddDispenser(1, 4550, 600);
  int64_t lastLitr = litr, lastCash = cash;
  ASSERT_TRUE(WaitFor(
      [&] {
        int64_t l = 0, m = 0;
        bool c = false;
        EXPECT_TRUE(rowOut(l, m, c));
        EXPECT_GE(l, lastLitr) << "the recorded volume never goes down";
        EXPECT_GE(m, lastCash) << "the recorded money never goes down";
        lastLitr = std::max(lastLitr, l);
        lastCash = std::max(lastCash, m);
        closed = c;
        return c && !t.HasOrder();
      },
      5000));
  EXPECT_GE(lastLitr, litr);
  EXPECT_GT(lastCash, 0);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 0);

  // The next order after the reset starts from its own zero.
  Sim.HangNozzle(1);
  if (automatic) {
    Sim.LiftNozzle(1);
  } else {
    ASSERT_TRUE(WaitFor([] { return ShowsIdle(1); }, 3000));
    t.FVisTRK->FLitrInEdit->SetValue(2);
    t.LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
    Sim.LiftNozzle(1);
  }
  ASSERT_TRUE(WaitFor([&] { return t.HasOrder() && t.FOrder->FKey != key; }, 5000));
  const int64_t second = t.FOrder->FKey;
  if (!automatic) {
    ASSERT_TRUE(WaitFor([] { return State(1) == csFinished; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return t.FOrder && t.FOrder->FLitrOut == 200; }, 3000));
    t.StartStopClick();
    EXPECT_EQ(WorkScalar("SELECT LitrOut FROM Orders WHERE Key=" + std::to_string(second)), 200);
    EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders WHERE StopDate IS NULL"), 0);
  } else {
    ASSERT_TRUE(WaitFor([&] { return t.FOrder && t.FOrder->FLitrOut > 0; }, 5000));
    EXPECT_LT(t.FOrder->FLitrOut, lastLitr + 100000) << "no carry-over from the reset order";
  }
  EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(BothModes, ControllerReset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                           return std::string(AInfo.param ? "Automatic" : "Manual");
                         });

// ---- The device goes away and comes back --------------------------------------------------

double ProcessCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The real port of the station on a pseudo-terminal: pulling the device shows "no link" on
// every panel within one cycle, without spinning and without a box; an adapter that comes
// back under its stable name (a by-id link) is opened again and polling resumes, without a
// restart. (A plain name that leads to a new device is refused: MyCOMM_test.)
TEST_F(LineFixture, UnpluggedPortReopensByItsNameWhenTheDeviceReturns) {
  constexpr int kN = 3;
  ASSERT_TRUE(QDir().mkpath(WorkDir() + QStringLiteral("/serial/by-id")));
  const std::string link = WorkDir().toStdString() + "/serial/by-id/usb-MX7LINK_A1B2-if00-port0";
  Sim.SetRealTime(true);
  auto line = std::make_unique<TPtyLine>(Sim, link);
  ASSERT_TRUE(line->Ok());
  WriteTestLanguage();
  PrepareConfig(link, {{1, 1}, {2, 2}, {3, 3}});
  CreateStationObjects();  // the real port: no factory
  Form1->InitAfterCreate();
  ASSERT_FALSE(Form1->FDBFailed);
  ASSERT_TRUE(Form1->FComm && Form1->FComm->IsOpen());
  ASSERT_TRUE(WaitFor([] { return AllIdle(kN); }, 5000));
  EXPECT_TRUE(Boxes.empty());

  auto t0 = TClock::now();
  line->HangUp();
  ASSERT_TRUE(WaitFor([] { return State(1) == csNoLink && State(2) == csNoLink && State(3) == csNoLink; },
                      3000));
  EXPECT_LE(MsSince(t0), 1000) << "every dispenser fails at once, no time-out per dispenser";
  const double goneMs = MsSince(t0);
  ASSERT_TRUE(WaitFor([] { return ShowsNoLink(1) && ShowsNoLink(2) && ShowsNoLink(3); }, 3000));
  EXPECT_LE(MsSince(t0), 1000 + kTickMs + 500);
  std::printf("unplugged: state 6 on all panels' dispensers after %.0f ms, on the panels after %.0f ms\n",
              goneMs, MsSince(t0));
  EXPECT_FALSE(Form1->FComm->IsOpen());

  // Two seconds without the device: the poller keeps its 10 ms pace between steps, the
  // process stays nearly idle, and nothing is reported.
  const double cpu0 = ProcessCpuMs();
  const auto w0 = TClock::now();
  WaitFor([] { return false; }, 2000);
  const double cpuMs = ProcessCpuMs() - cpu0, wallMs = MsSince(w0);
  EXPECT_LT(cpuMs, wallMs * 0.25) << "no busy loop: " << cpuMs << " ms CPU in " << wallMs << " ms";
  EXPECT_TRUE(Boxes.empty()) << "no error box per poll";
  EXPECT_TRUE(ShowsNoLink(1) && ShowsNoLink(2) && ShowsNoLink(3));

  // The device comes back under the same name.
  t0 = TClock::now();
  line = std::make_unique<TPtyLine>(Sim, link);
  ASSERT_TRUE(line->Ok());
  ASSERT_TRUE(WaitFor([] { return AllIdle(kN); }, 5000));
  const double resumeMs = MsSince(t0);
  EXPECT_LE(resumeMs, 2000) << "polling resumes within 2 s";
  std::printf("unplugged: %.0f ms CPU in %.0f ms without the device; panels idle again %.0f ms "
              "after it came back\n", cpuMs, wallMs, resumeMs);
  EXPECT_TRUE(Form1->FComm->IsOpen());
  EXPECT_TRUE(Boxes.empty());

  // And the line works for real again: a fuelling on the reopened port.
  Sim.SetFlow(2, 600);
  Trk(2).AutoModeClick();
  Sim.LiftNozzle(2);
  ASSERT_TRUE(WaitFor([] { return Trk(2).HasOrder() && Trk(2).FOrder->FLitrOut > 0; }, 5000));
  Sim.HangNozzle(2);
  line.reset();
}

}  // namespace
