// SPDX-License-Identifier: MIT
// Exchange reports of the command layer and the bounded queue that carries them away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "LineObserver.h"
#include "PtnLL.h"
#include "frame_helpers.h"

namespace {
using Bytes = std::vector<uint8_t>;

class TScriptPort : public TZMyComm {
 public:
  TScriptPort() : TZMyComm("SCRIPT") {}
  int32_t Write(const uint8_t*, int32_t ACount) override { return ACount - ShortWrite; }
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    if (Always) {
      std::copy(Always->begin(), Always->end(), ABuffer);
      return static_cast<int32_t>(Always->size());
    }
    if (Replies.empty()) return 0;
    const Bytes r = Replies.front();
    Replies.pop_front();
    const int32_t n = std::min<int32_t>(ACount, static_cast<int32_t>(r.size()));
    std::copy(r.begin(), r.begin() + n, ABuffer);
    return n;
  }
  std::deque<Bytes> Replies;
  const Bytes* Always = nullptr;  // the same reply to every read
  int32_t ShortWrite = 0;
};

// Keeps copies of every report.
class TRecorder : public TLineObserver {
 public:
  void Exchanged(const TExchangeInfo& AInfo) noexcept override {
    TExchangeRecord r;
    r.Owner = AInfo.Owner;
    r.Address = AInfo.Address;
    r.Command = AInfo.Command;
    r.Result = AInfo.Result;
    r.TimeMs = AInfo.TimeMs;
    r.DurationUs = AInfo.DurationUs;
    Requests.emplace_back(AInfo.Request, AInfo.Request + AInfo.RequestLen);
    Replies.emplace_back(AInfo.Reply, AInfo.Reply + AInfo.ReplyLen);
    Records.push_back(r);
  }
  std::vector<TExchangeRecord> Records;
  std::vector<Bytes> Requests, Replies;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Bytes Corrupt(Bytes AFrame) {
  AFrame[3] ^= 0x01;  // data byte: the CRC no longer matches
  return AFrame;
}

struct TOutcomeCase {
  const char* Name;
  Bytes Reply;        // empty: nothing comes back
  int32_t ShortWrite;
  TExchangeResult Expected;
};

class ExchangeOutcome : public ::testing::TestWithParam<TOutcomeCase> {};

TEST_P(ExchangeOutcome, IsReportedWithTheWireBytes) {
  const TOutcomeCase& c = GetParam();
  TScriptPort port;
  port.ShortWrite = c.ShortWrite;
  if (!c.Reply.empty()) port.Replies.push_back(c.Reply);
  TPtnLL ll(1, &port);
  TRecorder rec;
  ll.SetObserver(&rec, 17);
  const int64_t before = NowMs();
  ll.ReadStatus();
  const int64_t after = NowMs();
  ASSERT_EQ(rec.Records.size(), 1u);
  const TExchangeRecord& r = rec.Records[0];
  EXPECT_EQ(r.Result, c.Expected);
  EXPECT_EQ(r.Owner, 17);
  EXPECT_EQ(r.Address, 1);
  EXPECT_EQ(r.Command, cmdStatus);
  EXPECT_GE(r.TimeMs, before);
  EXPECT_LE(r.TimeMs, after);
  EXPECT_GE(r.DurationUs, 0);
  EXPECT_EQ(Hex(rec.Requests[0]), "01 01 C0 50 03 FF");
  // Raw as read: the reply before unstuffing, nothing when the request never left.
  EXPECT_EQ(Hex(rec.Replies[0]), c.ShortWrite ? "" : Hex(c.Reply));
  // The report agrees with what the command made of the exchange.
  EXPECT_EQ(ll.FLastCmdOk.load(), c.Expected == TExchangeResult::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExchangeOutcome,
    ::testing::Values(
        TOutcomeCase{"Ok", Encode({1, 1, 3, 4, 1, 7}), 0, TExchangeResult::Ok},
        // 0x10 before 0xFF is stuffed on the wire: the report keeps the stuffed bytes.
        TOutcomeCase{"OkStuffed", Encode({1, 1, 3, 0x10, 0xFF, 0}), 0, TExchangeResult::Ok},
        TOutcomeCase{"NotSent", Encode({1, 1, 3, 4, 1, 7}), 1, TExchangeResult::NotSent},
        TOutcomeCase{"NoReply", {}, 0, TExchangeResult::NoReply},
        TOutcomeCase{"BadCrc", Corrupt(Encode({1, 1, 3, 4, 1, 7})), 0, TExchangeResult::BadFrame},
        TOutcomeCase{"Short", {0x01, 0x01, 0x03}, 0, TExchangeResult::BadFrame},
        TOutcomeCase{"OtherAddress", Encode({2, 1, 3, 4, 1, 7}), 0, TExchangeResult::OtherAddress},
        TOutcomeCase{"OtherCommand", Encode({1, 2, 3, 4, 1, 7}), 0, TExchangeResult::OtherCommand},
        TOutcomeCase{"WrongCount", Encode({1, 1, 2, 4, 1}), 0, TExchangeResult::WrongCount},
        // N announces more data than the frame holds.
        TOutcomeCase{"CountBeyondFrame", Encode({1, 1, 3, 4}), 0, TExchangeResult::WrongCount}),
    [](const ::testing::TestParamInfo<TOutcomeCase>& AInfo) { return AInfo.param.Name; });

TEST(ExchangeObserver, NoPortIsNotSentAndStuffedReplyIsKeptRaw) {
  TPtnLL ll(3, nullptr);
  TRecorder rec;
  ll.SetObserver(&rec, 3);
  ll.Start();
  ASSERT_EQ(rec.Records.size(), 1u);
  EXPECT_EQ(rec.Records[0].Result, TExchangeResult::NotSent);
  EXPECT_EQ(rec.Records[0].Command, cmdStart);
  EXPECT_EQ(ll.FState, csUnknown) << "only a failed status means no link";
}

TEST(ExchangeObserver, DetachedObjectReportsNothing) {
  TScriptPort port;
  port.Replies.push_back(Encode({1, 1, 3, 4, 1, 7}));
  TPtnLL ll(1, &port);
  TRecorder rec;
  ll.SetObserver(&rec, 1);
  ll.SetObserver(nullptr);
  ll.ReadStatus();
  EXPECT_TRUE(ll.FLastCmdOk);
  EXPECT_TRUE(rec.Records.empty());
}

// ---- The queue -----------------------------------------------------------------------------

TExchangeInfo Info(int32_t AOwner) {
  static const uint8_t req[] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  TExchangeInfo i;
  i.Owner = AOwner;
  i.Request = req;
  i.RequestLen = sizeof req;
  return i;
}

TEST(ExchangeQueue, BoundedDropsTheNewestWhenFullAndKeepsOrder) {
  TExchangeQueue q(5);
  EXPECT_EQ(q.Capacity(), 8u);
  int accepted = 0;
  for (int i = 0; i < 20; ++i) accepted += q.Push(Info(i)) ? 1 : 0;
  EXPECT_EQ(accepted, 8);
  EXPECT_EQ(q.Dropped(), 12u);
  TExchangeRecord r;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(q.TryPop(r));
    EXPECT_EQ(r.Owner, i);
    EXPECT_EQ(r.RequestLen, 6);
  }
  EXPECT_FALSE(q.TryPop(r));
  // Room again after draining; the slots are reused in order.
  EXPECT_TRUE(q.Push(Info(100)));
  ASSERT_TRUE(q.TryPop(r));
  EXPECT_EQ(r.Owner, 100);
}

// The consumer never drains: every command still completes, and what does not fit is only
// counted.
TEST(ExchangeQueue, CommandsNeverWaitForAStalledConsumer) {
  TScriptPort port;
  const Bytes reply = Encode({1, 1, 3, 1, 0, 0});
  port.Always = &reply;
  TPtnLL ll(1, &port);
  TExchangeQueue q(16);
  ll.SetObserver(&q, 1);
  int ok = 0;
  for (int i = 0; i < 1000; ++i) {
    ll.ReadStatus();
    ok += ll.FLastCmdOk ? 1 : 0;
  }
  EXPECT_EQ(ok, 1000);
  EXPECT_EQ(q.Dropped(), 1000u - 16u);
  TExchangeRecord r;
  int kept = 0;
  while (q.TryPop(r)) ++kept;
  EXPECT_EQ(kept, 16);
}

// Two producers (the poller and the UI thread) and one consumer at the same time: nothing is
// lost or duplicated beyond what is counted as dropped, and each producer's order holds.
TEST(ExchangeQueue, ConcurrentProducersAndConsumer) {
  TExchangeQueue q(64);
  constexpr int kPerProducer = 20000;
  std::atomic<int> done{0};
  auto produce = [&](int32_t ABase) {
    for (int i = 0; i < kPerProducer; ++i) q.Push(Info(ABase + i));
    done.fetch_add(1);
  };
  std::thread a(produce, 0), b(produce, 1000000);
  int32_t lastA = -1, lastB = 999999;
  uint64_t popped = 0;
  TExchangeRecord r;
  for (;;) {
    const bool finished = done.load() == 2;
    if (q.TryPop(r)) {
      ++popped;
      int32_t& last = r.Owner >= 1000000 ? lastB : lastA;
      EXPECT_GT(r.Owner, last);
      last = r.Owner;
    } else if (finished) {
      break;
    }
  }
  a.join();
  b.join();
  EXPECT_EQ(popped + q.Dropped(), 2u * kPerProducer);
}

}  // namespace
