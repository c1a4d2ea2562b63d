// SPDX-License-Identifier: MIT
// Work.db cannot be written during a fuelling (the disk is full): one clear error, no crash,
// the fuelling goes on, and the order's row catches up once the file can be written again.
// The full disk is a file-size limit: writes beyond it fail with EFBIG, as on a full disk.
#include <signal.h>
#include <sys/resource.h>

#include <QLabel>

#include "QMoneyEdit.h"
#include "VisTrk.h"

#include "ui_fixture.h"

namespace {

// Lowers the file-size limit of this process while it lives; SIGXFSZ is ignored so the
// write fails instead of ending the program.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t ABytes) {
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit r = FOld;
    r.rlim_cur = ABytes;
    FOk = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~TFileSizeLimit() { Lift(); }
  bool Ok() const { return FOk; }
  void Lift() {
    if (!FOk) return;
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    ::signal(SIGXFSZ, FOldHandler);
    FOk = false;
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler = SIG_DFL;
  bool FOk = false;
};

class StorageFull : public TStationFixture {
 protected:
  void Start(int AN) {
    WriteTestLanguage();
    std::vector<std::pair<int, int>> trks;
    for (int i = 1; i <= AN; ++i) trks.emplace_back(i, i);
    PrepareConfig(SimPortName, trks);
    Sim.SetRealTime(true);
    ASSERT_TRUE(StartStation());
  }
  static TTRK& Trk(int ATRKNo) { return *Form1->FTRKs.at(static_cast<size_t>(ATRKNo - 1)); }
  int64_t RowLitr(int64_t AKey) {
    return WorkScalar("SELECT IFNULL(LitrOut,0) FROM Orders WHERE Key=" + std::to_string(AKey));
  }
};

TEST_F(StorageFull, OneErrorDuringTheFullDiskAndTheRowCatchesUpAfterwards) {
  constexpr int kN = 2;
  Start(kN);
  for (int i = 1; i <= kN; ++i) {
    Sim.SetFlow(static_cast<uint8_t>(i), 120);  // 2 litres a second
    Trk(i).AutoModeClick();
  }
  ASSERT_TRUE(WaitFor([] { return Trk(1).FPtnLL->FState.load() == csIdle; }, 5000));
  for (int i = 1; i <= kN; ++i) Sim.LiftNozzle(static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitFor([] { return Trk(1).HasOrder() && Trk(2).HasOrder(); }, 5000));
  const int64_t key1 = Trk(1).FOrder->FKey, key2 = Trk(2).FOrder->FKey;
  ASSERT_TRUE(WaitFor([&] { return RowLitr(key1) > 0 && RowLitr(key2) > 0; }, 5000));

  // A box stays up until the operator answers it; the ticks of every dispenser go on under it.
  OnBox = [](const TShownBox&) { WaitFor([] { return false; }, 1500); };
  {
    TFileSizeLimit full(1);
    ASSERT_TRUE(full.Ok());
    const int64_t frozen1 = RowLitr(key1);
    // Six ticks of both dispensers, each failing to write its row.
    WaitFor([] { return false; }, 3000);
    ASSERT_EQ(Boxes.size(), 1u) << "one error, not one per tick or per dispenser";
    const QString text = Boxes[0].Text;
    std::printf("the error shown: %s\n", text.toUtf8().constData());
    EXPECT_TRUE(text.contains(QStringLiteral("full"), Qt::CaseInsensitive) ||
                text.contains(QStringLiteral("disk"), Qt::CaseInsensitive) ||
                text.contains(QStringLiteral("write"), Qt::CaseInsensitive))
        << text.toStdString();
    // The fuelling went on and the panel kept counting.
    EXPECT_TRUE(Trk(1).HasOrder());
    EXPECT_GT(Trk(1).FOrder->FLitrOut, frozen1);
    EXPECT_EQ(Trk(1).FPtnLL->FState.load(), csFuelling);
    full.Lift();
  }

  // Writable again: the rows catch up with what the panels show, and the orders close.
  ASSERT_TRUE(WaitFor([&] { return RowLitr(key1) >= Trk(1).FOrder->FLitrOut - 200; }, 3000));
  // The sale stays open a while after the hang-up (longer than a tick), then the controller
  // goes back to idle by itself.
  Sim.SetAutoResetMs(1500);
  for (int i = 1; i <= kN; ++i) Sim.HangNozzle(static_cast<uint8_t>(i));
  ASSERT_TRUE(WaitFor([] { return !Trk(1).HasOrder() && !Trk(2).HasOrder(); }, 5000));
  for (int64_t key : {key1, key2}) {
    const auto rows = QueryWork("SELECT LitrOut, StopDate FROM Orders WHERE Key=" + std::to_string(key));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0][1].IsNull()) << "the order closed";
  }
  const uint8_t a1 = 1;
  EXPECT_EQ(RowLitr(key1), Sim.Dispenser(a1).CurVolume) << "the row holds what was dispensed";
  EXPECT_EQ(Boxes.size(), 1u) << "and nothing more was reported";
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders"), 2);
}

}  // namespace

namespace {

// An order whose row cannot be written is not sent: the controller never holds a dose that
// no row records (it would stay preset with nothing to start it, as after a crash between
// the dose and the row).
TEST_F(StorageFull, OrderWithoutItsRowSendsNoDose) {
  Start(1);
  // Idle, and the panel shows the controller's price.
  ASSERT_TRUE(WaitFor(
      [] { return Trk(1).FPtnLL->FState.load() == csIdle && Trk(1).FVisTRK->FPriceEdit->Value() > 0; },
      5000));
  Sim.ClearRequests();
  Trk(1).FVisTRK->FLitrInEdit->SetValue(10);
  {
    TFileSizeLimit full(1);
    ASSERT_TRUE(full.Ok());
    Trk(1).LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  }
  ASSERT_EQ(Boxes.size(), 1u) << "the failed write is reported";
  // The row and its start counter are one commit: the statement or the commit fails.
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral("INSERT")) ||
              Boxes[0].Text.contains(QStringLiteral("commit")))
      << Boxes[0].Text.toStdString();
  EXPECT_FALSE(Trk(1).HasOrder());
  for (const TSimRequest& r : Sim.Requests())
    EXPECT_TRUE(r.Command != 10 && r.Command != 2) << "command " << int(r.Command) << " was sent";
  EXPECT_EQ(Sim.Dispenser(1).State, simIdle);
  EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 0);

  // With room again the same entry opens, records and starts the order.
  Trk(1).LitrKeyDown(Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(Trk(1).HasOrder());
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Orders"), 1);
  EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 1000);
  EXPECT_EQ(Sim.Dispenser(1).State, simStarted);
}

}  // namespace
