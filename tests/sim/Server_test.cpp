// SPDX-License-Identifier: MIT
// The simulator's stream server on a real pseudo-terminal, the station's port on the other side.
#include "Mx7Server.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "PtnLL.h"

namespace {
using Clock = std::chrono::steady_clock;

class ServerTest : public ::testing::Test {
 protected:
  void Start(TServerOptions AOpt) {
    char name[256];
    ASSERT_EQ(::openpty(&Master, &Slave, name, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(Slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(Slave, TCSANOW, &t);
    Sim.AddDispenser(1, 4550, 60);
    Sim.AddDispenser(7, 1999, 60);
    Server = std::make_unique<TMx7Server>(Sim, Master, Master, AOpt);
    Server->StartThread();
    Port = std::make_unique<TZMyComm>(name, 9600, 256, 256, 2, 1, 0, 8);
    Port->SetTimeouts(25, 2, 100, 10, 200);
  }
  void TearDown() override {
    Port.reset();
    Server.reset();
    if (Slave >= 0) ::close(Slave);
    if (Master >= 0) ::close(Master);
  }
  int Master = -1, Slave = -1;
  TMx7Sim Sim;
  std::unique_ptr<TMx7Server> Server;
  std::unique_ptr<TZMyComm> Port;
};

TEST_F(ServerTest, StationTalksToTheSimulatorOverTheLine) {
  Start({});
  TPtnLL one(1, Port.get()), seven(7, Port.get()), absent(9, Port.get());
  one.ReadStatus();
  EXPECT_TRUE(one.FLastCmdOk);
  EXPECT_EQ(one.FState, csIdle);
  seven.ReadParams(1, 1);
  EXPECT_EQ(seven.FPrice[1], 1999);
  one.SetDose(1, 1, 68010);  // the stuffed frame
  EXPECT_TRUE(one.FLastCmdOk);
  one.Start();
  one.ReadStatus();
  EXPECT_EQ(one.FState, csStarted);
  EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 68010);
  absent.ReadStatus();
  EXPECT_EQ(absent.FState, csNoLink);
  one.ReadStatus();
  EXPECT_TRUE(one.FLastCmdOk) << "the line recovers after a silent address";
}

TEST_F(ServerTest, LogHasOneLinePerRequestInHex) {
  const std::string log =
      (std::filesystem::temp_directory_path() / ("zarnic-sim-log-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(log);
  TServerOptions opt;
  opt.LogPath = log;
  Start(opt);
  TPtnLL one(1, Port.get());
  one.ReadStatus();
  one.WriteParam(1, 1, 4550);
  Server.reset();
  std::ifstream f(log);
  std::string l1, l2, l3;
  std::getline(f, l1);
  std::getline(f, l2);
  EXPECT_EQ(l1, "01 01 C0 50 03 FF");
  EXPECT_EQ(l2, "01 09 05 01 01 00 45 50 56 09 03 FF");
  EXPECT_FALSE(std::getline(f, l3));
  std::filesystem::remove(log);
}

TEST_F(ServerTest, PacedRepliesTakeAtLeastTheirWireTime) {
  TServerOptions opt;
  opt.Paced = true;
  opt.ReplyDelayMs = 10;
  Start(opt);
  TPtnLL one(1, Port.get());
  const auto t0 = Clock::now();
  one.ReadCurrent(4);  // 8 bytes out, 20 back
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  EXPECT_TRUE(one.FLastCmdOk);
  // 28 bytes x 11 / 9600 s = 32.1 ms, plus the delay and the 25 ms that end the read.
  EXPECT_GE(ms, 32.0 + 10 + 25);
}

// --stray-bytes: a 00 after replies (here after every one, 0-30 ms later, on the paced line).
// Whichever exchange it meets, in both reply reads, no pump loses its link and every stray
// byte is counted where the station dropped it.
TEST_F(ServerTest, StrayBytesNeverTakeALink) {
  TServerOptions opt;
  opt.Paced = true;
  opt.StrayEvery = 1;
  opt.StraySeed = 7;
  Start(opt);
  TPtnLL one(1, Port.get()), seven(7, Port.get());
  // The outcome of every exchange: a stray byte must never make a reply pass for another
  // pump's (or another command's) - the fault of the station before.
  struct TBlame final : TLineObserver {
    int64_t Blamed = 0;
    void Exchanged(const TExchangeInfo& AInfo) noexcept override {
      Blamed += AInfo.Result == TExchangeResult::OtherAddress ||
                AInfo.Result == TExchangeResult::OtherCommand;
    }
  } blame;
  one.SetObserver(&blame, 1);
  seven.SetObserver(&blame, 7);
  int64_t failures = 0;
  for (bool endOnFrame : {false, true}) {
    one.FEndOnFrame = seven.FEndOnFrame = endOnFrame;
    for (int i = 0; i < 12; ++i) {
      one.ReadStatus();
      failures += !one.FLastCmdOk;
      seven.ReadStatus();
      failures += !seven.FLastCmdOk;
      seven.ReadCurrent(4);
      failures += !seven.FLastCmdOk;
    }
  }
  EXPECT_EQ(blame.Blamed, 0);
  // On a loaded machine the simulator's thread can stall for longer than the 25 ms that end a
  // read, mid-reply: such a reply breaks whatever the stray bytes do. Not more than that.
  EXPECT_LE(failures, 2);
  EXPECT_EQ(one.FState, csIdle);
  EXPECT_EQ(seven.FState, csIdle);
  EXPECT_GT(Server->StraysSent(), 40);
  EXPECT_GT(Server->StraysAfter(1), 0);
  EXPECT_GT(Server->StraysAfter(7), 0);
  // The last one may still be on its way; a reply cut by a stall is dropped too.
  const int64_t counted = one.FDroppedBytes + seven.FDroppedBytes + Port->DiscardedBytes();
  EXPECT_GE(counted, Server->StraysSent() - 1);
  if (failures == 0) EXPECT_LE(counted, Server->StraysSent());
}

// `mx7sim --echo`: every request comes back before its reply, paced or not; the station
// takes each reply behind its echo, in both reads, and counts the echo.
TEST_F(ServerTest, EchoingLineServesTheStation) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "at once");
    TearDown();
    Master = Slave = -1;
    TServerOptions opt;
    opt.Echo = true;
    opt.Paced = paced;
    Start(opt);
    TPtnLL one(1, Port.get());
    for (bool endOnFrame : {false, true}) {
      one.FEndOnFrame = endOnFrame;
      one.ReadStatus();
      EXPECT_TRUE(one.FLastCmdOk);
      one.WriteParam(1, 1, 4700);
      EXPECT_TRUE(one.FLastCmdOk);
      one.ReadParams(1, 1);
      EXPECT_EQ(one.FPrice[1], 4700);
    }
    const int64_t before = one.FEchoBytes;
    one.SetDose(1, 1, 68010);
    EXPECT_TRUE(one.FLastCmdOk);
    EXPECT_EQ(one.FEchoBytes - before, 15) << "the stuffed dose request came back";
    EXPECT_EQ(Sim.Dispenser(1).DoseVolume, 68010);
    // Silent behind the echo: the dose is not confirmed.
    Sim.SetFault(1, TSimFault::Silent);
    one.SetDose(1, 1, 100);
    EXPECT_FALSE(one.FLastCmdOk);
    Sim.SetFault(1, TSimFault::None);
    EXPECT_EQ(one.FDroppedBytes, 0);
  }
}
}  // namespace
