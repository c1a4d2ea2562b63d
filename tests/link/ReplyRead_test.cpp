// SPDX-License-Identifier: MIT
// Reply rules on a real pseudo-terminal, with both reply reads: to the line's silence and to
// the end of a complete frame. The test plays the controller on the master side.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "PtnLL.h"
#include "crc16c.h"
#include "frame_helpers.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Bytes the controller sends, after a pause; AfterTaken waits first until the station has
// read everything sent so far (the bytes then arrive while it is already past its read).
struct TChunk {
  int PauseMs = 0;
  Bytes Data;
  bool AfterTaken = false;
};

struct TPtyLine {
  int Master = -1, Slave = -1;
  std::string Path;
  TPtyLine() {
    char name[256];
    if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0) return;
    Path = name;
    termios t{};
    ::tcgetattr(Slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(Slave, TCSANOW, &t);
  }
  ~TPtyLine() {
    if (Slave >= 0) ::close(Slave);
    if (Master >= 0) ::close(Master);
  }
  // Waits for ACount request bytes from the station (up to 3 s).
  Bytes Request(size_t ACount) const {
    Bytes got;
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (got.size() < ACount && Clock::now() < end) {
      pollfd p{Master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t b[64];
      const ssize_t n = ::read(Master, b, std::min(sizeof b, ACount - got.size()));
      if (n > 0) got.insert(got.end(), b, b + n);
    }
    return got;
  }
  int Queued() const {
    int n = 0;
    ::ioctl(Slave, FIONREAD, &n);
    return n;
  }
  void Send(const std::vector<TChunk>& AChunks) const {
    for (const TChunk& c : AChunks) {
      if (c.PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.PauseMs));
      if (c.AfterTaken) {
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Queued() > 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (c.Data.empty()) continue;
      [[maybe_unused]] const ssize_t w = ::write(Master, c.Data.data(), c.Data.size());
    }
  }
};

std::unique_ptr<TZMyComm> OpenStation(const std::string& APath) {
  auto c = std::make_unique<TZMyComm>(APath, 9600, 256, 256, 2, 1, 0, 8);
  c->SetTimeouts(25, 2, 100, 10, 200);
  return c;
}

Bytes Cat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// A status reply for address 1 in state 4 whose CRC is ALow, AHigh (the two uninterpreted
// bytes searched).
Bytes FuellingWithCrc(uint8_t ALow, uint8_t AHigh) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      Bytes p = {1, 1, 3, 4, static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      const uint16_t crc = CRC16(0, p.data(), 6);
      if ((crc & 0xFF) == ALow && (crc >> 8) == AHigh) return Encode(p);
    }
  return {};
}

const Bytes kFuelling = Encode({1, 1, 3, 4, 1, 0});

struct RuleCase {
  const char* Name;
  std::vector<TChunk> Reply;
  bool OkToSilence;   // the reply is taken by the read that runs to the line's silence
  bool OkToFrameEnd;  // ... by the read that ends with a complete frame
};

void PrintTo(const RuleCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ReplyRules : public ::testing::TestWithParam<std::tuple<RuleCase, bool>> {};

// Each case is a status exchange followed at once by a current-values exchange: the first
// has the outcome of its rule, the second is never spoiled by what the first left behind.
TEST_P(ReplyRules, OutcomeAndTheNextExchange) {
  const RuleCase& c = std::get<0>(GetParam());
  const bool endOnFrame = std::get<1>(GetParam());
  TPtyLine line;
  ASSERT_FALSE(line.Path.empty());
  auto port = OpenStation(line.Path);
  TPtnLL ll(1, port.get());
  ll.FEndOnFrame = endOnFrame;
  std::atomic<bool> sent{false};
  Bytes statusReq, currentReq;
  std::thread controller([&] {
    statusReq = line.Request(6);
    line.Send(c.Reply);
    sent = true;
    currentReq = line.Request(8);
    line.Send({{0, Encode({1, 4, 7, 4, 1, 0, 0, 0, 0x12, 0x34})}});
  });
  ll.ReadStatus();
  const bool ok = ll.FLastCmdOk;
  const int32_t state = ll.FState;
  // Bytes sent late on purpose (the split frame) are in before the next request, as they
  // would be after the poller's pause; trailing bytes of a transmission are not waited for.
  if (c.Reply.size() > 1 && !c.Reply.back().AfterTaken) {
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ll.ReadCurrent(4);
  controller.join();
  EXPECT_EQ(Hex(statusReq), "01 01 C0 50 03 FF");
  EXPECT_EQ(Hex(currentReq), "01 04 01 04 40 6E 03 FF");
  const bool expected = endOnFrame ? c.OkToFrameEnd : c.OkToSilence;
  EXPECT_EQ(ok, expected);
  EXPECT_EQ(state, expected ? csFuelling : csNoLink);
  EXPECT_TRUE(ll.FLastCmdOk) << "the next exchange was spoiled";
  EXPECT_EQ(ll.FCurVolume, 1234);
}

INSTANTIATE_TEST_SUITE_P(
    Pty, ReplyRules,
    ::testing::Combine(
        ::testing::Values(
            RuleCase{"good", {{0, kFuelling}}, true, true},
            RuleCase{"broken_crc", {{0, [] { Bytes b = kFuelling; b[7] ^= 0x01; return b; }()}}, false, false},
            RuleCase{"wrong_address", {{0, Encode({2, 1, 3, 4, 1, 0})}}, false, false},
            RuleCase{"wrong_command", {{0, Encode({1, 2, 3, 4, 1, 0})}}, false, false},
            RuleCase{"wrong_count", {{0, Encode({1, 1, 2, 4, 1})}}, false, false},
            RuleCase{"stuffed_crc_before_trailer", {{0, FuellingWithCrc(0x10, 0xFF)}}, true, true},
            RuleCase{"crc_looks_like_a_trailer", {{0, FuellingWithCrc(0x03, 0xFF)}}, true, true},
            RuleCase{"truncated", {{0, Bytes(kFuelling.begin(), kFuelling.end() - 2)}}, false, false},
            // A frame behind junk is found in both reads; the junk is dropped.
            RuleCase{"bytes_in_front", {{0, Cat({0x00, 0x03, 0xFF}, kFuelling)}}, true, true},
            RuleCase{"leading_zeros", {{0, Cat({0x00, 0x00}, kFuelling)}}, true, true},
            RuleCase{"another_address_in_front",
                     {{0, Cat(Encode({2, 1, 3, 1, 0, 0}), kFuelling)}}, true, true},
            RuleCase{"another_address_then_ours_after_10ms",
                     {{0, Encode({2, 1, 3, 1, 0, 0})}, {10, kFuelling}}, true, true},
            // The read ends in the 40 ms gap; the rest arrives before the next request.
            RuleCase{"split_by_a_40ms_gap",
                     {{0, Bytes(kFuelling.begin(), kFuelling.begin() + 5)},
                      {40, Bytes(kFuelling.begin() + 5, kFuelling.end())}},
                     false, false},
            // Bytes behind a complete frame are dropped by both reads.
            RuleCase{"bytes_behind_the_frame", {{0, Cat(kFuelling, {0x55, 0x03, 0xFF})}}, true, true},
            RuleCase{"bytes_behind_the_frame_still_coming",
                     {{0, kFuelling}, {0, {0x55, 0x01, 0x01, 0x03, 0xFF}, true}},
                     true, true}),
        ::testing::Bool()),
    [](const auto& tp) {
      return std::string(std::get<0>(tp.param).Name) + (std::get<1>(tp.param) ? "_frame_end" : "_silence");
    });

// Collects what the command layer reports of each exchange.
struct TCollect final : public TLineObserver {
  std::vector<TExchangeInfo> Infos;
  std::vector<Bytes> Replies;
  void Exchanged(const TExchangeInfo& AInfo) noexcept override {
    Infos.push_back(AInfo);
    Replies.emplace_back(AInfo.Reply, AInfo.Reply + AInfo.ReplyLen);
  }
  int64_t Dropped() const {
    int64_t n = 0;
    for (const TExchangeInfo& i : Infos)
      n += (i.FrameLen > 0 ? i.ReplyLen - i.FrameLen : 0) + i.LateBytes;
    return n;
  }
};

// A stray 00 that follows pump 1's status reply by ADelayMs (a USB adapter hands bytes over
// in bursts, so 4-25 ms gaps are common), then the next exchange: pump 1's current values at
// once, or pump 2's status 10 ms later. Neither exchange may be spoiled, and the stray byte
// is counted wherever it was dropped.
enum class TNext { SameCurrentAtOnce, OtherStatusAfter10ms };
class TrailingByte : public ::testing::TestWithParam<std::tuple<int, TNext, bool>> {};

TEST_P(TrailingByte, NeitherExchangeIsSpoiled) {
  const int delayMs = std::get<0>(GetParam());
  const TNext next = std::get<1>(GetParam());
  const bool endOnFrame = std::get<2>(GetParam());
  TPtyLine line;
  ASSERT_FALSE(line.Path.empty());
  auto port = OpenStation(line.Path);
  TCollect seen;
  TPtnLL a(1, port.get()), b(2, port.get());
  a.FEndOnFrame = b.FEndOnFrame = endOnFrame;
  a.SetObserver(&seen, 1);
  b.SetObserver(&seen, 2);
  Bytes firstReq, secondReq;
  std::thread controller([&] {
    firstReq = line.Request(6);
    line.Send({{0, kFuelling}, {delayMs, {0x00}}});
    if (next == TNext::SameCurrentAtOnce) {
      secondReq = line.Request(8);
      line.Send({{0, Encode({1, 4, 7, 4, 1, 0, 0, 0, 0x12, 0x34})}});
    } else {
      secondReq = line.Request(6);
      line.Send({{0, Encode({2, 1, 3, 1, 0, 0})}});
    }
  });
  a.ReadStatus();
  const bool firstOk = a.FLastCmdOk;
  bool secondOk = false;
  if (next == TNext::SameCurrentAtOnce) {
    a.ReadCurrent(4);
    secondOk = a.FLastCmdOk;
    EXPECT_EQ(a.FCurVolume, 1234);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.ReadStatus();
    secondOk = b.FLastCmdOk;
    EXPECT_EQ(b.FState, csIdle);
  }
  controller.join();
  EXPECT_EQ(Hex(firstReq), "01 01 C0 50 03 FF");
  EXPECT_TRUE(firstOk) << "the first reply is whole";
  EXPECT_EQ(a.FState, csFuelling) << "pump 1 keeps its link";
  EXPECT_TRUE(secondOk) << "the stray byte spoiled the next exchange";
  ASSERT_EQ(seen.Infos.size(), 2u);
  // The byte is either in a reply beside its frame, or was discarded before the request (it
  // may also still be on its way when the test ends: at most one).
  EXPECT_LE(seen.Dropped(), 1);
  EXPECT_EQ(seen.Dropped() + line.Queued(), 1) << "the stray byte was neither counted nor left";
}

INSTANTIATE_TEST_SUITE_P(
    Pty, TrailingByte,
    ::testing::Combine(::testing::Values(6, 16),
                       ::testing::Values(TNext::SameCurrentAtOnce, TNext::OtherStatusAfter10ms),
                       ::testing::Bool()),
    [](const auto& tp) {
      return "00_after_" + std::to_string(std::get<0>(tp.param)) + "ms_" +
             (std::get<1>(tp.param) == TNext::SameCurrentAtOnce ? "same_current" : "other_status") +
             (std::get<2>(tp.param) ? "_frame_end" : "_silence");
    });

// A line that echoes: the station's request comes back byte for byte, then the controller
// answers after AReplyMs (or never). Both reads, each command kind: the reply behind the
// echo is taken, an echo without a reply is no reply, and a slow controller's reply is
// waited for (the echo does not start the read's interval).
TEST(EchoingLine, ReplyBehindTheEchoWithBothReads) {
  struct Case {
    const char* Name;
    void (*Run)(TPtnLL&);
    size_t ReqLen;
    Bytes Reply;
    int ReplyMs;
    bool Ok;
  } cases[] = {
      {"status_at_once", [](TPtnLL& l) { l.ReadStatus(); }, 6, kFuelling, 0, true},
      {"status_after_35ms", [](TPtnLL& l) { l.ReadStatus(); }, 6, kFuelling, 35, true},
      {"dose_after_35ms", [](TPtnLL& l) { l.SetDose(1, 1, 1000); }, 14, Encode({1, 10, 1, 0}), 35, true},
      {"price_after_30ms", [](TPtnLL& l) { l.WriteParam(1, 1, 4550); }, 12, Encode({1, 9, 1, 0}), 30, true},
      {"current_after_40ms", [](TPtnLL& l) { l.ReadCurrent(4); }, 8,
       Encode({1, 4, 7, 4, 1, 0, 0, 0, 0x12, 0x34}), 40, true},
      {"dose_silent", [](TPtnLL& l) { l.SetDose(1, 1, 1000); }, 14, {}, 0, false},
      {"price_silent", [](TPtnLL& l) { l.WriteParam(1, 1, 4550); }, 12, {}, 0, false},
  };
  for (bool endOnFrame : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (endOnFrame ? " frame end" : " silence"));
      TPtyLine line;
      ASSERT_FALSE(line.Path.empty());
      auto port = OpenStation(line.Path);
      TPtnLL ll(1, port.get());
      ll.FEndOnFrame = endOnFrame;
      TCollect seen;
      ll.SetObserver(&seen, 1);
      std::thread controller([&] {
        const Bytes req = line.Request(c.ReqLen);
        line.Send({{0, req}});  // the echo, as the request passes
        if (!c.Reply.empty()) line.Send({{c.ReplyMs, c.Reply}});
      });
      c.Run(ll);
      controller.join();
      EXPECT_EQ(ll.FLastCmdOk.load(), c.Ok);
      ASSERT_EQ(seen.Infos.size(), 1u);
      EXPECT_EQ(seen.Infos[0].EchoStart, 0);
      EXPECT_EQ(seen.Infos[0].EchoLen, static_cast<int32_t>(c.ReqLen));
      EXPECT_EQ(seen.Infos[0].Result, c.Ok ? TExchangeResult::Ok : TExchangeResult::NoReply);
    }
  }
}

// Junk that cannot begin the reply (a stray 00, the tail of another transmission) never
// starts the read's interval: a controller that answers 30-40 ms later is still heard, in
// both reads. The total time-out stays: junk and nothing else ends the read after 612 ms.
TEST(JunkThenSlowReply, JunkDoesNotEndTheRead) {
  struct Case {
    const char* Name;
    Bytes Junk;
    int ReplyMs;
  } cases[] = {{"zero_then_30ms", {0x00}, 30}, {"zero_then_40ms", {0x00}, 40},
               {"ff_run_then_35ms", Bytes(20, 0xFF), 35},
               {"other_command_then_35ms", {0x01, 0x04, 0x77}, 35}};
  for (bool endOnFrame : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (endOnFrame ? " frame end" : " silence"));
      TPtyLine line;
      ASSERT_FALSE(line.Path.empty());
      auto port = OpenStation(line.Path);
      TPtnLL ll(1, port.get());
      ll.FEndOnFrame = endOnFrame;
      std::thread controller([&] {
        line.Request(6);
        line.Send({{0, c.Junk}, {c.ReplyMs, kFuelling}});
      });
      ll.ReadStatus();
      controller.join();
      EXPECT_TRUE(ll.FLastCmdOk);
      EXPECT_EQ(ll.FState, csFuelling);
    }
  }
  TPtyLine line;
  ASSERT_FALSE(line.Path.empty());
  auto port = OpenStation(line.Path);
  TPtnLL ll(1, port.get());
  std::thread controller([&] {
    line.Request(6);
    line.Send({{0, {0x00}}});
  });
  const auto t0 = Clock::now();
  ll.ReadStatus();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  controller.join();
  EXPECT_FALSE(ll.FLastCmdOk);
  EXPECT_GT(ms, 500) << "junk alone: the read runs to its total time-out";
  EXPECT_LT(ms, 2000);
}

// Fast polling on a noisy line: pump 1's reply is followed 12-16 ms later by a stray 00;
// pump 2 is asked 10 ms after pump 1's reply and answers after 35 ms. Pump 2 keeps its
// link, and the stray byte counts for pump 1, on whose read it would have come in.
TEST(StrayBlame, TheByteCountsForThePumpThatSentIt) {
  for (int strayMs : {12, 16}) {
    SCOPED_TRACE(strayMs);
    TPtyLine line;
    ASSERT_FALSE(line.Path.empty());
    auto port = OpenStation(line.Path);
    TCollect seen;
    TPtnLL a(1, port.get()), b(2, port.get());
    a.FEndOnFrame = b.FEndOnFrame = true;
    a.SetObserver(&seen, 1);
    b.SetObserver(&seen, 2);
    std::thread controller([&] {
      line.Request(6);
      line.Send({{0, kFuelling}, {strayMs, {0x00}}});
      line.Request(6);
      line.Send({{35, Encode({2, 1, 3, 1, 0, 0})}});
    });
    a.ReadStatus();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.ReadStatus();
    controller.join();
    EXPECT_TRUE(a.FLastCmdOk);
    EXPECT_TRUE(b.FLastCmdOk) << "the stray byte took pump 2's link";
    ASSERT_EQ(seen.Infos.size(), 2u);
    const TExchangeInfo& second = seen.Infos[1];
    EXPECT_EQ(second.LateOwner, 1);
    EXPECT_EQ(second.EarlyBytes + second.LateBytes, 1) << "the byte is pump 1's";
    EXPECT_EQ(second.FrameLen > 0 ? second.ReplyLen - second.FrameLen - second.EarlyBytes : 0, 0)
        << "nothing is left to blame on pump 2";
  }
}

// Without a further byte, the frame-end read is over long before the 25 ms of silence that
// end the other read (best of five, generous bounds).
TEST(ReplyReadTiming, FrameEndDoesNotWaitForSilence) {
  TPtyLine line;
  ASSERT_FALSE(line.Path.empty());
  auto port = OpenStation(line.Path);
  for (bool endOnFrame : {false, true}) {
    TPtnLL ll(1, port.get());
    ll.FEndOnFrame = endOnFrame;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      std::thread controller([&] {
        line.Request(6);
        line.Send({{0, kFuelling}});
      });
      const auto t0 = Clock::now();
      ll.ReadStatus();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      controller.join();
      ASSERT_TRUE(ll.FLastCmdOk);
      best = std::min(best, ms);
    }
    if (endOnFrame)
      EXPECT_LT(best, 20) << "frame end";
    else
      EXPECT_GT(best, 24) << "silence";
  }
}
}  // namespace
#endif  // !_WIN32
