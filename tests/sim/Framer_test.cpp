// SPDX-License-Identifier: MIT
// Splitting the station's byte stream into requests.
#include <gtest/gtest.h>

#include "Mx7Sim.h"
#include "PtnLL.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The wire frame TPtnLL sends for a command, captured through a recording port.
class TCapture : public TZMyComm {
 public:
  // Only the most recent write is kept, so Wire returns the last frame a command sent; any earlier
  // write by the same command is overwritten.
  TCapture() : TZMyComm("CAPTURE") {}
  int32_t Write(const uint8_t* AData, int32_t ACount) override {
    Last.assign(AData, AData + ACount);
    return ACount;
  }
  Bytes Last;
};

// Builds a link at address 1 over a fresh capture port, runs one command and returns the raw bytes
// it put on the wire, so each call is independent of the others.
Bytes Wire(void (*ARun)(TPtnLL&)) {
  TCapture port;
  TPtnLL ll(1, &port);
  ARun(ll);
  return port.Last;
}

// Feeds the stream in pieces of AChunk bytes (the last piece may be shorter) and drains every
// complete frame after each piece, so a frame split across pieces comes out only once its final
// byte has arrived.
std::vector<Bytes> FeedAll(const Bytes& AStream, size_t AChunk) {
  TSimFramer f;
  std::vector<Bytes> out;
  for (size_t i = 0; i < AStream.size(); i += AChunk) {
    f.Feed(AStream.data() + i, std::min(AChunk, AStream.size() - i));
    Bytes frame;
    while (f.Next(frame)) out.push_back(frame);
  }
  return out;
}

TEST(Framer, ByteByByteAndInOneGo) {
  const Bytes status = Wire([](TPtnLL& l) { l.ReadStatus(); });
  // A chunk of 1 splits every byte apart, while 100 is larger than the frame, so the whole frame
  // arrives in one Feed.
  for (size_t chunk : {1u, 2u, 5u, 100u}) {
    const auto frames = FeedAll(status, chunk);
    ASSERT_EQ(frames.size(), 1u) << chunk;
    EXPECT_EQ(frames[0], status);
  }
}

TEST(Framer, ThreeFFInsideTheDataDoesNotEndTheFrame) {
  // Nozzle 3, kind 0xFF: the parameters carry 03 FF.
  const Bytes w = Wire([](TPtnLL& l) { l.WriteParam(3, 0xFF, 4550); });
  const uint8_t pair[2] = {0x03, 0xFF};
  // The search stops two bytes short of the end, so the pair must be found inside the frame rather
  // than as its closing bytes.
  ASSERT_NE(std::search(w.begin(), w.end() - 2, pair, pair + 2), w.end() - 2);
  const auto frames = FeedAll(w, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], w);
  TMx7Sim sim;
  sim.AddDispenser(1);
  sim.HandleFrame(frames[0].data(), frames[0].size());
  EXPECT_EQ(sim.Requests().at(0).Params, (Bytes{3, 0xFF, 0x00, 0x45, 0x50}));
}

TEST(Framer, StuffedPairIsUnstuffed) {
  const Bytes w = Wire([](TPtnLL& l) { l.ReadParams(0x10, 0xFF); });
  // A doubled 0x10 on the wire; after framing and decoding, the sim must see a single 0x10 among
  // the parameters.
  ASSERT_EQ(w[3], 0x10);
  ASSERT_EQ(w[4], 0x10);
  ASSERT_EQ(w[5], 0xFF);
  TMx7Sim sim;
  sim.AddDispenser(1);
  const auto frames = FeedAll(w, 3);
  ASSERT_EQ(frames.size(), 1u);
  sim.HandleFrame(frames[0].data(), frames[0].size());
  ASSERT_EQ(sim.Requests().size(), 1u);
  EXPECT_TRUE(sim.Requests()[0].Valid);
  EXPECT_EQ(sim.Requests()[0].Params, (Bytes{0x10, 0xFF}));
}

TEST(Framer, GarbageBeforeAFrameIsDropped) {
  const Bytes status = Wire([](TPtnLL& l) { l.ReadStatus(); });
  // The noise holds the same pairs that end frames and appear in the other tests; none of them may
  // yield a frame of its own or swallow the start of the real one.
  Bytes stream = {0x55, 0x03, 0xFF, 0x10, 0xFF, 0x00};
  stream.insert(stream.end(), status.begin(), status.end());
  const auto frames = FeedAll(stream, 4);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], status);
}

TEST(Framer, BackToBackFrames) {
  const Bytes a = Wire([](TPtnLL& l) { l.ReadStatus(); });
  const Bytes b = Wire([](TPtnLL& l) { l.SetDose(1, 1, 68010); });
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), a.begin(), a.end());
  // One chunk holds all three frames, so the single Next loop after it must split them at their
  // boundaries.
  const auto frames = FeedAll(stream, stream.size());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], a);
  EXPECT_EQ(frames[1], b);
  EXPECT_EQ(frames[2], a);
}

TEST(Framer, EndlessNoiseIsBounded) {
  TSimFramer f;
  Bytes noise(5000, 0x42);
  f.Feed(noise.data(), noise.size());
  // A stream with no frame must not grow the buffer without end: of 5000 bytes fed, at most 512
  // are kept.
  EXPECT_LE(f.Pending(), 512u);
  Bytes frame;
  EXPECT_FALSE(f.Next(frame));
}

TEST(SimFrames, RequestLayouts) {
  // Each list is a request payload; only the parameter counts that fit the command pass, so one
  // byte too many or too few fails.
  EXPECT_TRUE(SimRequestLayoutOk({1, 1}));
  EXPECT_FALSE(SimRequestLayoutOk({1, 1, 0}));
  EXPECT_TRUE(SimRequestLayoutOk({1, 4, 1, 4}));
  EXPECT_FALSE(SimRequestLayoutOk({1, 4, 2, 4, 4}));
  EXPECT_TRUE(SimRequestLayoutOk({1, 10, 7, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(SimRequestLayoutOk({1, 5}));
  EXPECT_FALSE(SimRequestLayoutOk({1, 11}));
}
}  // namespace
