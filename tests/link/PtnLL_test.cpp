// SPDX-License-Identifier: MIT
// The command layer against a scripted port.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <tuple>

#include "PtnLL.h"
#include "crc16c.h"
#include "frame_helpers.h"

namespace {
using Bytes = std::vector<uint8_t>;

// A port that records what is written and answers each read with the next scripted reply.
class TScriptPort : public TZMyComm {
 public:
  TScriptPort() : TZMyComm("SCRIPT") {}
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    Written.emplace_back(AData, AData + ACount);
    return ACount - ShortWrite;
  }
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    ++Reads;
    if (Replies.empty()) return 0;
    Bytes r = Replies.front();
    Replies.pop_front();
    const int32_t n = std::min<int32_t>(ACount, static_cast<int32_t>(r.size()));
    std::copy(r.begin(), r.begin() + n, ABuffer);
    return n;
  }
  std::vector<Bytes> Written;
  std::deque<Bytes> Replies;
  int32_t ShortWrite = 0;
  int Reads = 0;
};

// A reply frame from its payload (address, command, N, data).
Bytes Reply(const Bytes& APayload) { return Encode(APayload); }

class PtnLLTest : public ::testing::Test {
 protected:
  TScriptPort Port;
  TPtnLL LL{1, &Port};

  // Puts a known value in every data field, through good replies.
  void FillFields() {
    Port.Replies.push_back(Reply({1, 1, 3, 4, 1, 0}));
    Port.Replies.push_back(Reply({1, 4, 13, 4, 1, 0, 0, 0, 0x11, 0x11, 2, 0, 0, 0, 0x22, 0x22}));
    Port.Replies.push_back(Reply({1, 7, 9, 1, 1, 0, 0x33, 0x33, 3, 0, 0, 0x44}));
    Port.Replies.push_back(Reply({1, 6, 15, 1, 1, 0, 0, 0, 0, 0x55, 0x55, 2, 0, 0, 0, 0, 0x66, 0x66}));
    LL.ReadStatus();
    LL.ReadCurrent(4);
    LL.ReadParams(1, 1);
    LL.ReadTotals(1, 1);
    ASSERT_TRUE(LL.FLastCmdOk);
  }
  void ExpectFieldsUnchanged() {
    EXPECT_TRUE(LL.FStatusFlag);
    EXPECT_EQ(LL.FCurVolume, 1111);
    EXPECT_EQ(LL.FCurMoney, 2222);
    EXPECT_EQ(LL.FPrice[1], 3333);
    EXPECT_EQ(LL.FParam3[1], 44);
    EXPECT_EQ(LL.FTotalVolume[1], 5555);
    EXPECT_EQ(LL.FTotalMoney[1], 6666);
  }
};

TEST_F(PtnLLTest, FreshObject) {
  TPtnLL ll(7, &Port);
  EXPECT_EQ(ll.FState, csUnknown);
  EXPECT_FALSE(ll.FStatusFlag);
  EXPECT_FALSE(ll.FLastCmdOk);
  EXPECT_EQ(ll.FAddress, 7);
  EXPECT_EQ(ll.FCurVolume, 0);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(ll.FPrice[n], 0);
}

TEST_F(PtnLLTest, StatusRequestAndReply) {
  Port.Replies.push_back(Reply({1, 1, 3, 4, 1, 7}));
  LL.ReadStatus();
  ASSERT_EQ(Port.Written.size(), 1u);
  EXPECT_EQ(Hex(Port.Written[0]), "01 01 C0 50 03 FF");
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csFuelling);
  EXPECT_TRUE(LL.FStatusFlag);
  // Only bit 0 of the flags counts.
  Port.Replies.push_back(Reply({1, 1, 3, 1, 0xFE, 0}));
  LL.ReadStatus();
  EXPECT_EQ(LL.FState, csIdle);
  EXPECT_FALSE(LL.FStatusFlag);
  // Any state byte is stored as it comes.
  Port.Replies.push_back(Reply({1, 1, 3, 200, 1, 0}));
  LL.ReadStatus();
  EXPECT_EQ(LL.FState, 200);
}

struct RequestCase {
  const char* Name;
  void (*Run)(TPtnLL&);
  const char* Wire;
};

class RequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, SendsTheExactFrame) {
  TScriptPort port;
  TPtnLL ll(1, &port);
  GetParam().Run(ll);
  ASSERT_EQ(port.Written.size(), 1u);
  EXPECT_EQ(Hex(port.Written[0]), GetParam().Wire);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTable,
    ::testing::Values(
        RequestCase{"status", [](TPtnLL& l) { l.ReadStatus(); }, "01 01 C0 50 03 FF"},
        RequestCase{"start", [](TPtnLL& l) { l.Start(); }, "01 02 80 51 03 FF"},
        RequestCase{"stop", [](TPtnLL& l) { l.Stop(); }, "01 03 41 91 03 FF"},
        RequestCase{"reset", [](TPtnLL& l) { l.ResetTransaction(); }, "01 08 00 56 03 FF"},
        RequestCase{"current", [](TPtnLL& l) { l.ReadCurrent(4); }, "01 04 01 04 40 6E 03 FF"},
        RequestCase{"totals", [](TPtnLL& l) { l.ReadTotals(1, 1); }, "01 06 02 01 01 5C D8 03 FF"},
        RequestCase{"params", [](TPtnLL& l) { l.ReadParams(1, 1); }, "01 07 02 01 01 5D 24 03 FF"},
        RequestCase{"write_price", [](TPtnLL& l) { l.WriteParam(1, 1, 4550); },
                    "01 09 05 01 01 00 45 50 56 09 03 FF"},
        RequestCase{"set_dose_1000", [](TPtnLL& l) { l.SetDose(1, 1, 1000); },
                    "01 0A 07 01 01 00 00 00 10 00 72 52 03 FF"},
        RequestCase{"set_dose_68010_stuffed", [](TPtnLL& l) { l.SetDose(1, 1, 68010); },
                    "01 0A 07 01 01 00 00 06 80 10 10 FF 9F 03 FF"}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(PtnLLRequest, AddressByteIsTheLowByte) {
  TScriptPort port;
  TPtnLL ll(0x1FE, &port);
  ll.ReadStatus();
  ASSERT_EQ(port.Written.size(), 1u);
  EXPECT_EQ(port.Written[0][0], 0xFE);
}

// Replies that must fail: state 6, FLastCmdOk false, data fields untouched.
struct FailCase {
  const char* Name;
  Bytes Raw;  // empty = nothing comes back
};

void PrintTo(const FailCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// Both reply reads: to the line's silence (false) and to the end of a complete frame (true).
class StatusFailTable : public PtnLLTest,
                        public ::testing::WithParamInterface<std::tuple<FailCase, bool>> {};

TEST_P(StatusFailTable, FailsWithoutTouchingData) {
  const FailCase& c = std::get<0>(GetParam());
  LL.FEndOnFrame = std::get<1>(GetParam());
  FillFields();
  if (!c.Raw.empty()) Port.Replies.push_back(c.Raw);
  LL.ReadStatus();
  EXPECT_EQ(LL.FState, csNoLink) << c.Name;
  EXPECT_FALSE(LL.FLastCmdOk);
  ExpectFieldsUnchanged();
  // The next exchange is not affected.
  Port.Replies.push_back(Reply({1, 1, 3, 3, 0, 0}));
  LL.ReadStatus();
  EXPECT_TRUE(LL.FLastCmdOk) << c.Name;
  EXPECT_EQ(LL.FState, csStarted);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusFailTable,
    ::testing::Combine(::testing::Values(
        FailCase{"no_reply", {}},
        FailCase{"count_2", Reply({1, 1, 2, 1, 0})},
        FailCase{"other_command", Reply({1, 2, 3, 1, 0, 0})},
        FailCase{"other_address", Reply({2, 1, 3, 1, 0, 0})},
        FailCase{"bad_crc", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x06, 0x03, 0xFF}},
        FailCase{"bad_trailer", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x03, 0xFE}},
        FailCase{"truncated", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C}},
        FailCase{"too_short_N0", Reply({1, 1, 0})},
        FailCase{"garbage", {0x55, 0xAA, 0x00, 0x13, 0x10, 0xFF, 0x03, 0x77, 0x91}},
        // 256 bytes fill the one-byte count to 0: no reply.
        FailCase{"exactly_256_bytes_without_frame",
                 [] {
                   Bytes a = Reply({1, 1, 3, 1, 0, 0});
                   a[3] ^= 0x40;
                   a.resize(256, 0x00);
                   return a;
                 }()}),
                                       ::testing::Bool()),
    [](const auto& tp) {
      return std::string(std::get<0>(tp.param).Name) + (std::get<1>(tp.param) ? "_frame_end" : "_silence");
    });

// Collects what the command layer reports of each exchange.
struct TDropSeen final : public TLineObserver {
  TExchangeInfo Last;
  void Exchanged(const TExchangeInfo& AInfo) noexcept override { Last = AInfo; }
};

// A reply that does not begin with its frame is searched for it, in both reads: the first
// position where a complete frame with the command's address and command starts is taken,
// and the bytes around it are dropped and counted.
TEST_F(PtnLLTest, FrameAmongOtherBytesIsTakenAndTheRestCounted) {
  const Bytes frame = Reply({1, 1, 3, 4, 1, 0});
  ASSERT_EQ(frame.size(), 10u);
  auto cat = [](std::initializer_list<Bytes> AParts) {
    Bytes out;
    for (const Bytes& p : AParts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct {
    const char* Name;
    Bytes Raw;
    int32_t Start;
  } cases[] = {{"leading_zero", cat({{0x00}, frame}), 1},
               {"leading_zeros", cat({{0x00, 0x00, 0x00}, frame}), 3},
               {"junk_with_a_trailer", cat({{0x55, 0x03, 0xFF}, frame}), 3},
               {"another_address_first", cat({Reply({2, 1, 3, 1, 0, 0}), frame}), 10},
               {"another_command_first", cat({Reply({1, 4, 1, 0}), frame}), 8},
               {"our_address_and_command_in_the_junk", cat({{0x01, 0x01, 0x77}, frame}), 3},
               {"one_byte_behind", cat({frame, {0x00}}), 0},
               {"second_frame_behind", cat({frame, Reply({1, 1, 3, 1, 0, 0})}), 0},
               {"zeros_on_both_sides", cat({{0x00}, frame, {0x00, 0x00}}), 1}};
  TDropSeen seen;
  LL.SetObserver(&seen, 7);
  for (bool endOnFrame : {false, true}) {
    LL.FEndOnFrame = endOnFrame;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (endOnFrame ? " frame end" : " silence"));
      LL.FState = csIdle;
      const int64_t before = LL.FDroppedBytes;
      Port.Replies.push_back(c.Raw);
      LL.ReadStatus();
      EXPECT_TRUE(LL.FLastCmdOk);
      EXPECT_EQ(LL.FState, csFuelling);
      EXPECT_EQ(LL.FReply[0], 10) << "the frame alone";
      EXPECT_EQ(seen.Last.FrameStart, c.Start);
      EXPECT_EQ(seen.Last.FrameLen, 10);
      EXPECT_EQ(seen.Last.ReplyLen, static_cast<int32_t>(c.Raw.size()));
      EXPECT_EQ(LL.FDroppedBytes - before, static_cast<int64_t>(c.Raw.size()) - 10);
    }
  }
}

// A port that hands every request back in front of its scripted reply, as a two-wire line
// without echo suppression does.
class TEchoPort : public TScriptPort {
 public:
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    Bytes r = Written.empty() ? Bytes{} : Written.back();
    if (!Replies.empty()) {
      r.insert(r.end(), Replies.front().begin(), Replies.front().end());
      Replies.pop_front();
    }
    const int32_t n = std::min<int32_t>(ACount, static_cast<int32_t>(r.size()));
    std::copy(r.begin(), r.begin() + n, ABuffer);
    return n;
  }
};

// On an echoing line every command takes the reply behind its own request, and a command
// whose request comes back without a reply fails: a request that carries data is itself a
// complete frame with the right address and command, and must never pass for the reply.
TEST(PtnLLEcho, ReplyBehindTheEchoOrNothing) {
  struct Case {
    const char* Name;
    void (*Run)(TPtnLL&);
    Bytes Reply;  // empty: the controller says nothing
    bool Ok;
  } cases[] = {
      {"status", [](TPtnLL& l) { l.ReadStatus(); }, Encode({1, 1, 3, 4, 1, 0}), true},
      {"dose", [](TPtnLL& l) { l.SetDose(1, 1, 1000); }, Encode({1, 10, 1, 0}), true},
      {"dose_stuffed", [](TPtnLL& l) { l.SetDose(1, 1, 68010); }, Encode({1, 10, 1, 0}), true},
      {"price", [](TPtnLL& l) { l.WriteParam(1, 1, 4550); }, Encode({1, 9, 1, 0}), true},
      {"current", [](TPtnLL& l) { l.ReadCurrent(4); },
       Encode({1, 4, 7, 4, 1, 0, 0, 0, 0x12, 0x34}), true},
      {"start", [](TPtnLL& l) { l.Start(); }, Encode({1, 2, 1, 0}), true},
      {"dose_silent", [](TPtnLL& l) { l.SetDose(1, 1, 1000); }, {}, false},
      {"price_silent", [](TPtnLL& l) { l.WriteParam(1, 1, 4550); }, {}, false},
      {"current_silent", [](TPtnLL& l) { l.ReadCurrent(4); }, {}, false},
      {"status_silent", [](TPtnLL& l) { l.ReadStatus(); }, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TEchoPort port;
    TPtnLL ll(1, &port);
    TDropSeen seen;
    ll.SetObserver(&seen, 3);
    if (!c.Reply.empty()) port.Replies.push_back(c.Reply);
    c.Run(ll);
    ASSERT_EQ(port.Written.size(), 1u);
    const int32_t reqLen = static_cast<int32_t>(port.Written[0].size());
    EXPECT_EQ(ll.FLastCmdOk.load(), c.Ok);
    EXPECT_EQ(seen.Last.Result, c.Ok ? TExchangeResult::Ok : TExchangeResult::NoReply);
    EXPECT_EQ(seen.Last.EchoStart, 0);
    EXPECT_EQ(seen.Last.EchoLen, reqLen);
    EXPECT_EQ(ll.FEchoBytes.load(), reqLen);
    EXPECT_EQ(ll.FDroppedBytes.load(), 0) << "the echo is no dropped byte";
    if (c.Ok) EXPECT_EQ(seen.Last.FrameStart, reqLen);
  }
}

// The same command set without echo on the same kind of port: nothing is taken for an echo.
TEST(PtnLLEcho, NoEchoNoSetting) {
  TScriptPort port;
  TPtnLL ll(1, &port);
  TDropSeen seen;
  ll.SetObserver(&seen, 3);
  port.Replies.push_back(Encode({1, 10, 1, 0}));
  ll.SetDose(1, 1, 1000);
  EXPECT_TRUE(ll.FLastCmdOk);
  EXPECT_EQ(seen.Last.EchoStart, -1);
  EXPECT_EQ(ll.FEchoBytes.load(), 0);
  // A reply to Start whose first bytes happen to be the request's own is still the reply.
  port.Replies.push_back(Encode({1, 2, 1, 0}));
  ll.Start();
  EXPECT_TRUE(ll.FLastCmdOk);
}

// Where a reply can begin: junk that cannot begin it and the request's own echo are passed
// over; an echo still coming in is nothing yet.
TEST(PtnLLEcho, FindReplyBegin) {
  const Bytes req = {0x01, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x72, 0x52, 0x03, 0xFF};
  const Bytes rep = Encode({1, 10, 1, 0});
  auto cat = [](std::initializer_list<Bytes> AParts) {
    Bytes out;
    for (const Bytes& p : AParts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct {
    const char* Name;
    Bytes Raw;
    int32_t Begin, EchoStart;
  } cases[] = {
      {"nothing", {}, 0, -1},
      {"junk_only", {0x00, 0x55, 0xFF}, 3, -1},
      {"reply", rep, 0, -1},
      {"junk_then_reply", cat({{0x00, 0x00}, rep}), 2, -1},
      {"echo_in_progress", Bytes(req.begin(), req.begin() + 5), 5, -1},
      {"echo_complete", req, 14, 0},
      {"echo_then_reply", cat({req, rep}), 14, 0},
      {"junk_echo_reply", cat({{0x00}, req, rep}), 15, 1},
      {"address_alone_may_be_the_echo", {0x01}, 1, -1},
      {"address_other_command", {0x01, 0x04}, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReplyBegin b = FindReplyBegin(c.Raw.data(), static_cast<int32_t>(c.Raw.size()), 1, 10,
                                         req.data(), static_cast<int32_t>(req.size()));
    EXPECT_EQ(b.Begin, c.Begin);
    EXPECT_EQ(b.EchoStart, c.EchoStart);
  }
}

// A read that fills all 256 bytes still holds the reply when a whole frame is among them.
TEST_F(PtnLLTest, FullReadKeepsItsFrame) {
  Bytes raw = Reply({1, 1, 3, 4, 1, 0});
  raw.resize(256, 0x55);
  Port.Replies.push_back(raw);
  LL.ReadStatus();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csFuelling);
  // Behind junk that fills the read as well.
  Bytes behind(246, 0x00);
  const Bytes frame = Reply({1, 1, 3, 1, 0, 0});
  behind.insert(behind.end(), frame.begin(), frame.end());
  ASSERT_EQ(behind.size(), 256u);
  Port.Replies.push_back(behind);
  LL.ReadStatus();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csIdle);
}

// Line noise in front of another pump's frame is not taken for it, and is not reported as
// if that pump had answered: the outcome names the frame that was there.
TEST_F(PtnLLTest, NoiseIsNotAnotherAddress) {
  TDropSeen seen;
  LL.SetObserver(&seen, 1);
  Bytes raw = {0x00};
  const Bytes other = Reply({2, 1, 3, 1, 0, 0});
  raw.insert(raw.end(), other.begin(), other.end());
  Port.Replies.push_back(raw);
  LL.ReadStatus();
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(seen.Last.Result, TExchangeResult::OtherAddress);
  EXPECT_EQ(seen.Last.FrameStart, 1);
  // A leading zero before our own Start reply is dropped, not "another address".
  Bytes start = {0x00};
  const Bytes ok = Reply({1, 2, 1, 0});
  start.insert(start.end(), ok.begin(), ok.end());
  Port.Replies.push_back(start);
  LL.Start();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(seen.Last.Result, TExchangeResult::Ok);
}

// More data than N announces: no complete frame by its count, so the frame-end read too waits
// for the silence, and the reply is judged as it always was.
TEST_F(PtnLLTest, DataBeyondTheCountIsJudgedAsBefore) {
  for (bool endOnFrame : {false, true}) {
    LL.FEndOnFrame = endOnFrame;
    Port.Replies.push_back(Reply({1, 1, 3, 2, 0, 0, 0x99}));
    LL.ReadStatus();
    EXPECT_TRUE(LL.FLastCmdOk);
    EXPECT_EQ(LL.FState, csPreset);
    EXPECT_EQ(LL.FReply[0], 11);
  }
}

TEST_F(PtnLLTest, AddressIsComparedAsAWholeInteger) {
  TPtnLL ll(257, &Port);  // low byte 1 on the wire
  Port.Replies.push_back(Reply({1, 1, 3, 1, 0, 0}));
  ll.ReadStatus();
  EXPECT_EQ(Port.Written.back()[0], 0x01);
  EXPECT_FALSE(ll.FLastCmdOk);
  EXPECT_EQ(ll.FState, csNoLink);
}

TEST_F(PtnLLTest, IncompleteWriteFailsWithoutReading) {
  Port.ShortWrite = 1;
  Port.Replies.push_back(Reply({1, 2, 1, 0}));
  LL.Start();
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csUnknown) << "only a status that fails means no link";
  EXPECT_EQ(Port.Reads, 0);
  EXPECT_EQ(LL.FReply[0], 0);
}

TEST_F(PtnLLTest, ShortCommandsNeedNOne) {
  struct {
    uint8_t Code;
    void (*Run)(TPtnLL&);
  } cmds[] = {{2, [](TPtnLL& l) { l.Start(); }},
              {3, [](TPtnLL& l) { l.Stop(); }},
              {8, [](TPtnLL& l) { l.ResetTransaction(); }},
              {9, [](TPtnLL& l) { l.WriteParam(1, 1, 4550); }},
              {10, [](TPtnLL& l) { l.SetDose(1, 1, 1000); }}};
  for (auto& c : cmds) {
    Port.Replies.push_back(Reply({1, 1, 3, 2, 0, 0}));
    LL.ReadStatus();
    ASSERT_EQ(LL.FState, csPreset);
    Port.Replies.push_back(Reply({1, c.Code, 1, 0}));
    c.Run(LL);
    EXPECT_TRUE(LL.FLastCmdOk) << int(c.Code);
    EXPECT_EQ(LL.FState, csPreset) << "only a status reply changes the state";
    Port.Replies.push_back(Reply({1, c.Code, 2, 0, 0}));
    c.Run(LL);
    EXPECT_FALSE(LL.FLastCmdOk) << int(c.Code);
    EXPECT_EQ(LL.FState, csPreset) << "the state of the last status stays";
  }
}

TEST_F(PtnLLTest, AfterAFailureStateStaysSixUntilAGoodStatus) {
  LL.ReadStatus();  // nothing comes back
  ASSERT_EQ(LL.FState, csNoLink);
  Port.Replies.push_back(Reply({1, 2, 1, 0}));
  LL.Start();
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csNoLink);
  Port.Replies.push_back(Reply({1, 1, 3, 3, 0, 0}));
  LL.ReadStatus();
  EXPECT_EQ(LL.FState, csStarted);
}

TEST_F(PtnLLTest, ReadCurrentLayouts) {
  Port.Replies.push_back(Reply({1, 4, 13, 4, 1, 0x00, 0x00, 0x01, 0x23, 0x45, 2, 0x00, 0x00, 0x05, 0x67, 0x89}));
  LL.ReadCurrent(4);
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FCurVolume, 12345);
  EXPECT_EQ(LL.FCurMoney, 56789);
  // One record: only the kind it carries changes.
  Port.Replies.push_back(Reply({1, 4, 7, 4, 2, 0x00, 0x00, 0x00, 0x00, 0x99}));
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 12345);
  EXPECT_EQ(LL.FCurMoney, 99);
  // Records in the other order, and an unknown kind ignored.
  Port.Replies.push_back(Reply({1, 4, 13, 0, 7, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0x42}));
  LL.ReadCurrent(4);
  EXPECT_EQ(LL.FCurVolume, 42);
  EXPECT_EQ(LL.FCurMoney, 99);
  // N = 6 matches no layout: nothing stored, and no read took place.
  Port.Replies.push_back(Reply({1, 4, 6, 4, 1, 0, 0, 0, 0x77}));
  LL.ReadCurrent(4);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FCurVolume, 42);
  EXPECT_NE(LL.FState, csNoLink) << "an unusable reply is not a lost link";
  // Without a volume record (money only, or an unknown kind) the values were not read.
  for (const Bytes& r : {Bytes{1, 4, 7, 4, 2, 0, 0, 0, 0, 0x98}, Bytes{1, 4, 7, 4, 9, 0, 0, 0, 0, 0x97}}) {
    Port.Replies.push_back(Reply(r));
    LL.ReadCurrent(4);
    EXPECT_FALSE(LL.FLastCmdOk);
    EXPECT_EQ(LL.FCurVolume, 42);
  }
}

TEST_F(PtnLLTest, ReadParamsLayouts) {
  Port.Replies.push_back(Reply({1, 7, 9, 1, 1, 0x00, 0x45, 0x50, 3, 0x00, 0x00, 0x12}));
  LL.ReadParams(1, 1);
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FPrice[1], 4550);
  EXPECT_EQ(LL.FParam3[1], 12);
  // Kind 2 is ignored; the price asked for was not read.
  Port.Replies.push_back(Reply({1, 7, 5, 1, 2, 0x00, 0x99, 0x99}));
  LL.ReadParams(1, 1);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FPrice[1], 4550);
  // The nozzle comes from the reply; another nozzle's price is no read of nozzle 1's.
  Port.Replies.push_back(Reply({1, 7, 5, 8, 1, 0x01, 0x23, 0x45}));
  LL.ReadParams(1, 1);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FPrice[8], 12345);
  EXPECT_EQ(LL.FPrice[1], 4550);
}

TEST_F(PtnLLTest, NozzleOutsideOneToEightWritesNothing) {
  FillFields();
  for (uint8_t nozzle : {0, 9, 255}) {
    Port.Replies.push_back(Reply({1, 7, 9, nozzle, 1, 0x00, 0x11, 0x11, 3, 0, 0, 0x11}));
    LL.ReadParams(nozzle, 1);
    EXPECT_FALSE(LL.FLastCmdOk);
    Port.Replies.push_back(Reply({1, 6, 15, nozzle, 1, 0, 0, 0, 0, 0x11, 0x11, 2, 0, 0, 0, 0, 0x11, 0x11}));
    LL.ReadTotals(nozzle, 1);
    EXPECT_FALSE(LL.FLastCmdOk);
  }
  ExpectFieldsUnchanged();
  for (int n = 2; n <= 8; ++n) {
    EXPECT_EQ(LL.FPrice[n], 0);
    EXPECT_EQ(LL.FTotalVolume[n], 0);
  }
  EXPECT_EQ(LL.FPrice[0], 0) << "slot 0 is outside the table";
  EXPECT_EQ(LL.FTotalVolume[0], 0);
}

TEST_F(PtnLLTest, ReadTotalsLayouts) {
  Port.Replies.push_back(Reply({1, 6, 8, 1, 1, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}));
  LL.ReadTotals(1, 1);
  EXPECT_TRUE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FTotalVolume[1], 12345678);
  Port.Replies.push_back(Reply({1, 6, 15, 3, 2, 0, 0, 0, 0, 0x01, 0x00, 1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}));
  LL.ReadTotals(3, 1);
  EXPECT_EQ(LL.FTotalMoney[3], 100);
  EXPECT_EQ(LL.FTotalVolume[3], 999999999999LL) << "12 digits read whole";
  // N = 9 matches no layout: the counter was not read.
  Port.Replies.push_back(Reply({1, 6, 9, 1, 1, 0, 0, 0, 0, 0, 0x01, 0}));
  LL.ReadTotals(1, 1);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FTotalVolume[1], 12345678);
  // Another nozzle's counter, or only the money counter: nozzle 1's volume stays unread.
  for (const Bytes& r : {Bytes{1, 6, 8, 2, 1, 0, 0, 0, 0, 0x01, 0x11},
                         Bytes{1, 6, 8, 1, 2, 0, 0, 0, 0, 0x01, 0x22},
                         Bytes{1, 6, 8, 1, 5, 0, 0, 0, 0, 0x01, 0x33}}) {
    Port.Replies.push_back(Reply(r));
    LL.ReadTotals(1, 1);
    EXPECT_FALSE(LL.FLastCmdOk);
    EXPECT_EQ(LL.FTotalVolume[1], 12345678);
  }
}

TEST_F(PtnLLTest, TotalsAboveThirtyTwoBitsAreKeptWhole) {
  const std::pair<Bytes, int64_t> cases[] = {
      {{0x00, 0x21, 0x47, 0x48, 0x36, 0x48}, 2147483648LL},   // above 2^31
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x01}, 12345678901LL},  // above 2^32
      {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99}, 999999999999LL},
  };
  for (const auto& [bcd, v] : cases) {
    Bytes r{1, 6, 15, 1, 1};
    r.insert(r.end(), bcd.begin(), bcd.end());
    r.push_back(2);
    r.insert(r.end(), bcd.begin(), bcd.end());
    Port.Replies.push_back(Reply(r));
    LL.ReadTotals(1, 1);
    EXPECT_TRUE(LL.FLastCmdOk);
    EXPECT_EQ(LL.FTotalVolume[1].load(), v);
    EXPECT_EQ(LL.FTotalMoney[1].load(), v);
  }
}

TEST_F(PtnLLTest, CountBeyondTheFrameFails) {
  // N = 13 announced, five data bytes present: the rest would be stale buffer bytes.
  FillFields();
  Port.Replies.push_back(Reply({1, 4, 13, 4, 1, 0x00, 0x00}));
  LL.ReadCurrent(4);
  EXPECT_FALSE(LL.FLastCmdOk);
  EXPECT_EQ(LL.FState, csFuelling) << "a broken current-values reply keeps the link";
  ExpectFieldsUnchanged();
}

// Only a status read that fails means no link: every other command that fails leaves the
// state of the last status (and the data fields) as they were.
TEST_F(PtnLLTest, OnlyAFailedStatusMeansNoLink) {
  struct {
    const char* Name;
    void (*Run)(TPtnLL&);
    uint8_t Code;
  } cmds[] = {{"current", [](TPtnLL& l) { l.ReadCurrent(4); }, cmdCurrent},
              {"price", [](TPtnLL& l) { l.ReadParams(1, 1); }, cmdParams},
              {"totals", [](TPtnLL& l) { l.ReadTotals(1, 1); }, cmdTotals},
              {"start", [](TPtnLL& l) { l.Start(); }, cmdStart},
              {"dose", [](TPtnLL& l) { l.SetDose(1, 1, 1000); }, cmdSetDose}};
  FillFields();
  for (auto& c : cmds) {
    SCOPED_TRACE(c.Name);
    const Bytes broken[] = {{}, Reply({2, c.Code, 1, 0}), {0x01, c.Code, 0x01, 0x00, 0x11, 0x22, 0x03, 0xFF}};
    for (const Bytes& raw : broken) {
      if (!raw.empty()) Port.Replies.push_back(raw);
      c.Run(LL);
      EXPECT_FALSE(LL.FLastCmdOk);
      EXPECT_EQ(LL.FState, csFuelling);
      ExpectFieldsUnchanged();
    }
  }
  LL.ReadStatus();  // nothing comes back
  EXPECT_EQ(LL.FState, csNoLink);
}

TEST_F(PtnLLTest, TraceSeesWireRequestAndRawReply) {
  struct Seen {
    std::string Req, Rep;
    int Calls = 0;
  } seen;
  LL.SetTrace(
      [](void* c, const uint8_t* q, int32_t ql, const uint8_t* r, int32_t rl) {
        auto* s = static_cast<Seen*>(c);
        s->Req = Hex(Bytes(q, q + ql));
        s->Rep = Hex(Bytes(r, r + rl));
        ++s->Calls;
      },
      &seen);
  LL.SetDose(1, 1, 68010);  // no reply
  EXPECT_EQ(seen.Req, "01 0A 07 01 01 00 00 06 80 10 10 FF 9F 03 FF");
  EXPECT_EQ(seen.Rep, "");
  Bytes stuffed = Reply({1, 7, 5, 1, 1, 0x10, 0xFF, 0});
  Port.Replies.push_back(stuffed);
  LL.ReadParams(1, 1);
  EXPECT_EQ(seen.Rep, Hex(stuffed)) << "raw, before unstuffing";
  EXPECT_EQ(seen.Calls, 2);
}

TEST(PortInterface, IncompleteHelpersCompareCounts) {
  TScriptPort port;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(port.WriteIncomplete(b, 4));
  port.ShortWrite = 1;
  EXPECT_TRUE(port.WriteIncomplete(b, 4));
  port.Replies.push_back({9, 9});
  EXPECT_TRUE(port.ReadIncomplete(b, 4));
  port.Replies.push_back({9, 9, 9, 9});
  EXPECT_FALSE(port.ReadIncomplete(b, 4));
}
}  // namespace
