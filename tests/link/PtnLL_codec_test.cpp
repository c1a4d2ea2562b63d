// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "PtnLL.h"
#include "crc16c.h"
#include "frame_helpers.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct EncodeCase {
  const char* Name;
  Bytes Payload;
  Bytes Wire;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, GivesTheWireFrame) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Hex(Encode(c.Payload)), Hex(c.Wire)) << c.Name;
}

TEST_P(EncodeTable, DecodingTheWireFrameGivesBackPayloadCrcAndTrailer) {
  const EncodeCase& c = GetParam();
  TFrameBuf b = MakeBuf(c.Wire);
  if (c.Wire.size() < 8) {
    EXPECT_FALSE(DecodeFrame(b)) << "shorter than the shortest reply";
    return;
  }
  ASSERT_TRUE(DecodeFrame(b)) << c.Name;
  Bytes got = BufBytes(b);
  ASSERT_EQ(got.size(), c.Payload.size() + 4);
  EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + static_cast<long>(c.Payload.size()))), Hex(c.Payload));
  const uint16_t crc = CRC16(0, c.Payload.data(), static_cast<int32_t>(c.Payload.size()));
  EXPECT_EQ(got[c.Payload.size()], crc & 0xFF);
  EXPECT_EQ(got[c.Payload.size() + 1], crc >> 8);
  EXPECT_EQ(got[got.size() - 2], 0x03);
  EXPECT_EQ(got.back(), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EncodeTable,
    ::testing::Values(
        EncodeCase{"status_request", {0x01, 0x01}, {0x01, 0x01, 0xC0, 0x50, 0x03, 0xFF}},
        EncodeCase{"status_reply",
                   {0x01, 0x01, 0x03, 0x01, 0x01, 0x00},
                   {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x03, 0xFF}},
        // The CRC low byte 0xFF follows the data byte 0x10: one 0x10 inserted.
        EncodeCase{"set_dose_stuffed",
                   {0x01, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x06, 0x80, 0x10},
                   {0x01, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x06, 0x80, 0x10, 0x10, 0xFF, 0x9F,
                    0x03, 0xFF}},
        // 0x10 0xFF inside the payload.
        EncodeCase{"payload_pair_10_ff",
                   {0x05, 0x07, 0x02, 0x10, 0xFF},
                   [] {
                     Bytes p = {0x05, 0x07, 0x02, 0x10, 0xFF};
                     uint16_t crc = CRC16(0, p.data(), 5);
                     Bytes w = {0x05, 0x07, 0x02, 0x10, 0x10, 0xFF, static_cast<uint8_t>(crc & 0xFF),
                                static_cast<uint8_t>(crc >> 8), 0x03, 0xFF};
                     return w;
                   }()},
        // A lone 0xFF (not after 0x10) is sent unchanged, and so is a 0x10 not before 0xFF.
        EncodeCase{"lone_ff_and_lone_10",
                   {0x05, 0x07, 0x02, 0xFF, 0x10},
                   [] {
                     Bytes p = {0x05, 0x07, 0x02, 0xFF, 0x10};
                     uint16_t crc = CRC16(0, p.data(), 5);
                     Bytes w = p;
                     if ((crc & 0xFF) == 0xFF) w.push_back(0x10);
                     w.push_back(static_cast<uint8_t>(crc & 0xFF));
                     w.push_back(static_cast<uint8_t>(crc >> 8));
                     w.push_back(0x03);
                     w.push_back(0xFF);
                     return w;
                   }()}),
    [](const auto& tp) { return std::string(tp.param.Name); });

struct DecodeCase {
  const char* Name;
  Bytes Raw;
  bool Ok;
  Bytes Unstuffed;  // checked when not empty
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ChecksLengthCrcAndTrailer) {
  const DecodeCase& c = GetParam();
  TFrameBuf b = MakeBuf(c.Raw);
  EXPECT_EQ(DecodeFrame(b), c.Ok) << c.Name;
  if (!c.Unstuffed.empty()) {
    EXPECT_EQ(Hex(BufBytes(b)), Hex(c.Unstuffed)) << c.Name;
  }
}

Bytes WithCrcAndTrailer(Bytes APayload) {
  const uint16_t crc = CRC16(0, APayload.data(), static_cast<int32_t>(APayload.size()));
  APayload.push_back(static_cast<uint8_t>(crc & 0xFF));
  APayload.push_back(static_cast<uint8_t>(crc >> 8));
  APayload.push_back(0x03);
  APayload.push_back(0xFF);
  return APayload;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeTable,
    ::testing::Values(
        DecodeCase{"good_status_reply",
                   {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x03, 0xFF},
                   true,
                   {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x03, 0xFF}},
        DecodeCase{"crc_low_wrong", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6D, 0x05, 0x03, 0xFF}, false, {}},
        DecodeCase{"crc_high_wrong", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x06, 0x03, 0xFF}, false, {}},
        DecodeCase{"trailer_03_wrong", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x02, 0xFF}, false, {}},
        DecodeCase{"trailer_ff_wrong", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00, 0x6C, 0x05, 0x03, 0xFE}, false, {}},
        // N = 0: CRC and trailer right, 7 raw bytes: too short all the same.
        DecodeCase{"seven_bytes_with_valid_crc", WithCrcAndTrailer({0x01, 0x02, 0x00}), false, {}},
        DecodeCase{"empty", {}, false, {}},
        // Shortest acceptable reply: 8 raw bytes.
        DecodeCase{"eight_bytes", WithCrcAndTrailer({0x01, 0x02, 0x01, 0x00}), true, {}},
        // 10 10 FF -> 10 FF, 10 FF -> FF (inside a reply whose CRC covers the unstuffed bytes).
        DecodeCase{"unstuff_10_10_ff",
                   [] {
                     Bytes w = WithCrcAndTrailer({0x01, 0x07, 0x03, 0x10, 0xFF, 0x00});
                     w.insert(w.begin() + 3, 0x10);  // the stuffed 0x10
                     return w;
                   }(),
                   true,
                   WithCrcAndTrailer({0x01, 0x07, 0x03, 0x10, 0xFF, 0x00})},
        DecodeCase{"unstuff_10_ff_loses_the_10",
                   [] {
                     // Sent as 10 FF (not stuffed): decodes to FF alone, so the CRC computed
                     // over the frame with 10 FF no longer matches.
                     return WithCrcAndTrailer({0x01, 0x07, 0x03, 0x10, 0xFF, 0x00});
                   }(),
                   false,
                   [] {
                     Bytes w = WithCrcAndTrailer({0x01, 0x07, 0x03, 0x10, 0xFF, 0x00});
                     w.erase(w.begin() + 3);
                     return w;
                   }()},
        DecodeCase{"lone_ff_unchanged",
                   WithCrcAndTrailer({0x01, 0x07, 0x03, 0x01, 0xFF, 0x00}),
                   true,
                   WithCrcAndTrailer({0x01, 0x07, 0x03, 0x01, 0xFF, 0x00})}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(Codec, RandomPayloadsSurviveEncodeAndDecode) {
  std::mt19937 rng(7);
  // Bytes drawn from a small alphabet rich in 0x10, 0xFF and 0x03.
  const uint8_t alphabet[] = {0x00, 0x03, 0x10, 0xFF, 0x01, 0x7E};
  for (int round = 0; round < 3000; ++round) {
    Bytes p(2 + rng() % 40);
    for (uint8_t& b : p) b = alphabet[rng() % sizeof alphabet];
    Bytes wire = Encode(p);
    ASSERT_GE(wire.size(), p.size() + 4);
    TFrameBuf b = MakeBuf(wire);
    if (wire.size() < 8) continue;
    ASSERT_TRUE(DecodeFrame(b)) << Hex(p);
    Bytes got = BufBytes(b);
    ASSERT_EQ(Hex(Bytes(got.begin(), got.end() - 4)), Hex(p));
  }
}

TEST(Codec, OversizedPayloadIsRefusedNotOverrun) {
  TFrameBuf b{};
  b[0] = 252;  // CRC, stuffing and trailer could no longer be counted in one byte
  EncodeFrame(b);
  EXPECT_EQ(b[0], 0);
  // Worst case that fits: every CRC/payload pair 10 FF doubles up.
  Bytes p(200);
  for (size_t i = 0; i < p.size(); ++i) p[i] = (i % 2) ? 0xFF : 0x10;
  TFrameBuf c = MakeBuf(p);
  EncodeFrame(c);
  EXPECT_EQ(c[0], 0) << "300 stuffed bytes do not fit";
}

// --- BCD ------------------------------------------------------------------------------

struct PackCase {
  int32_t Value;
  int32_t Digits;
  Bytes Expected;
};

class PackTable : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTable, PacksDecimalText) {
  const PackCase& c = GetParam();
  Bytes out(static_cast<size_t>(c.Digits / 2), 0xEE);
  PackBCD(c.Value, c.Digits, out.data());
  EXPECT_EQ(Hex(out), Hex(c.Expected)) << c.Value << " in " << c.Digits << " digits";
}

INSTANTIATE_TEST_SUITE_P(
    Values, PackTable,
    ::testing::Values(PackCase{0, 6, {0x00, 0x00, 0x00}}, PackCase{4550, 6, {0x00, 0x45, 0x50}},
                      PackCase{1234567, 6, {0x12, 0x34, 0x56}},  // leftmost digits kept
                      PackCase{-5, 6, {0x00, 0x00, 0xD5}},       // '-' has low nibble 0xD
                      PackCase{-12345, 6, {0xD1, 0x23, 0x45}},
                      PackCase{68010, 10, {0x00, 0x00, 0x06, 0x80, 0x10}},
                      PackCase{1000, 10, {0x00, 0x00, 0x00, 0x10, 0x00}},
                      PackCase{2147483647, 10, {0x21, 0x47, 0x48, 0x36, 0x47}},
                      PackCase{-2147483647 - 1, 10, {0xD2, 0x14, 0x74, 0x83, 0x64}},
                      PackCase{123, 12, {0x00, 0x00, 0x00, 0x00, 0x01, 0x23}}));

struct BcdCase {
  Bytes In;
  int32_t Expected;
};

class BcdTable : public ::testing::TestWithParam<BcdCase> {};

TEST_P(BcdTable, ReadsPackedDigits) {
  EXPECT_EQ(BCDToInt(GetParam().In), GetParam().Expected) << Hex(GetParam().In);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BcdTable,
    ::testing::Values(BcdCase{{0x00, 0x00, 0x06, 0x80, 0x10}, 68010}, BcdCase{{0x12, 0x34, 0x56}, 123456},
                      BcdCase{{}, 0}, BcdCase{{0x00, 0x45, 0x50}, 4550},
                      BcdCase{{0x00, 0x00, 0x12, 0x34, 0x56, 0x78}, 12345678},
                      // Nibbles above 9 count with their value: A0 = 10*10 + 0.
                      BcdCase{{0xA0}, 100}, BcdCase{{0x0F}, 15},
                      // 12 digits beyond 32 bits wrap: 999999999999 mod 2^32 as signed.
                      BcdCase{{0x99, 0x99, 0x99, 0x99, 0x99, 0x99},
                              static_cast<int32_t>(static_cast<uint32_t>(999999999999ULL & 0xFFFFFFFFULL))},
                      BcdCase{{0x21, 0x47, 0x48, 0x36, 0x48}, static_cast<int32_t>(0x80000000u)}));

// The 12-digit totalizer field read whole in 64 bits.
TEST(Bcd, TwelveDigitsReadWholeIn64Bits) {
  const std::pair<Bytes, int64_t> cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},
      {{0x00, 0x00, 0x12, 0x34, 0x56, 0x78}, 12345678},
      {{0x00, 0x21, 0x47, 0x48, 0x36, 0x48}, 2147483648LL},      // above 2^31
      {{0x00, 0x42, 0x94, 0x96, 0x72, 0x96}, 4294967296LL},      // 2^32
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x01}, 12345678901LL},     // above 2^32
      {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99}, 999999999999LL},    // the field's last value
      {{0x99, 0x99, 0x99, 0x99, 0x99, 0x98}, 999999999998LL},
      {{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, 10 * 10000000000LL},  // nibbles above 9 count
  };
  for (const auto& [in, v] : cases) {
    EXPECT_EQ(BCDToInt64(in.data(), static_cast<int32_t>(in.size())), v) << Hex(in);
    // The 32-bit decoder keeps its wrap: the low 32 bits of the same number.
    EXPECT_EQ(static_cast<uint32_t>(BCDToInt(in)), static_cast<uint32_t>(v)) << Hex(in);
  }
  EXPECT_EQ(BCDToInt64(nullptr, 6), 0);
  // The shorter fields read the same as with the 32-bit decoder.
  const Bytes five{0x00, 0x00, 0x06, 0x80, 0x10};
  EXPECT_EQ(BCDToInt64(five.data(), 5), 68010);
}

// The counter difference over a shift: across the field's wrap only when that is the only
// sense it makes.
TEST(TotalizerWrap, DifferenceAcrossTheTwelveDigitWrapOnly) {
  constexpr int64_t M = kTotalizerModulus;
  static_assert(M == 1000000000000LL);
  struct TCase {
    int64_t Start, Stop, Diff;
    const char* What;
  };
  const TCase cases[] = {
      {100000, 150000, 50000, "normal"},
      {150000, 150000, 0, "no movement"},
      {M - 50000, 150000, 200000, "across 999,999,999,999"},
      {M - 1, 0, 1, "one hundredth across the wrap"},
      {M - 1000, M - 1, 999, "just below the wrap"},
      {150000, 100000, -50000, "counter set back: shown as it is"},
      {5000000000LL, 4999999000LL, -1000, "set back above 2^32: shown as it is"},
      {4294967000LL, 4294967296LL + 200, 496, "start above 2^32 region, past 2^32: no wrap there"},
      {5000000000LL, 5000123456LL, 123456, "start above 2^32"},
      {M / 2, 0, -M / 2, "half the field back: not a plausible forward movement"},
      {M / 2 + 1, 0, M / 2 - 1, "just past half: taken across the wrap"},
      {0, M - 1, M - 1, "a forward movement of almost the whole field"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CounterDifference(c.Start, c.Stop), c.Diff) << c.What;
}

TEST(Bcd, PackThenReadRoundTripsNonNegativeValues) {
  for (int32_t v : {0, 1, 9, 10, 99, 100, 4550, 999999}) {
    uint8_t b[3];
    PackBCD(v, 6, b);
    EXPECT_EQ(BCDToInt(b, 3), v);
  }
  for (int32_t v : {0, 1, 68010, 99999999, 2147483647}) {
    uint8_t b[5];
    PackBCD(v, 10, b);
    EXPECT_EQ(BCDToInt(b, 5), v);
  }
}
}  // namespace

// --- Where a frame ends ----------------------------------------------------------------

namespace {
// A status reply payload for address 1 whose CRC is ALow, AHigh: the state is fixed, the two
// uninterpreted bytes are searched.
Bytes StatusWithCrc(uint8_t AState, uint8_t ALow, uint8_t AHigh) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      Bytes p = {1, 1, 3, AState, static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      const uint16_t crc = CRC16(0, p.data(), 6);
      if ((crc & 0xFF) == ALow && (crc >> 8) == AHigh) return p;
    }
  return {};
}

Bytes Cat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

struct FrameEndCase {
  const char* Name;
  Bytes Raw;
  int32_t Length;  // raw length of the complete frame at the start, 0 for none, -1 for all
};

void PrintTo(const FrameEndCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FrameEndTable : public ::testing::TestWithParam<FrameEndCase> {};

TEST_P(FrameEndTable, FindsTheFrameAtOnceAndByteByByte) {
  const FrameEndCase& c = GetParam();
  const int32_t n = static_cast<int32_t>(c.Raw.size());
  const int32_t length = c.Length < 0 ? n : c.Length;
  EXPECT_EQ(CompleteFrameLength(c.Raw.data(), 0, n), length);
  // As a port sees it: bytes come one at a time, each call looks only at the new ends.
  int32_t found = 0;
  for (int32_t got = 1; got <= n && found == 0; ++got) found = CompleteFrameLength(c.Raw.data(), got - 1, got);
  EXPECT_EQ(found, length);
  if (length > 0) {
    // The frame that was found decodes.
    TFrameBuf b = MakeBuf(Bytes(c.Raw.begin(), c.Raw.begin() + length));
    EXPECT_TRUE(DecodeFrame(b));
  }
}

const Bytes kIdle = Encode({1, 1, 3, 1, 0, 0});

INSTANTIATE_TEST_SUITE_P(
    Replies, FrameEndTable,
    ::testing::Values(
        FrameEndCase{"status", kIdle, 10},
        FrameEndCase{"status_without_its_last_byte", Bytes(kIdle.begin(), kIdle.end() - 1), 0},
        FrameEndCase{"current_two_records",
                     Encode({1, 4, 13, 4, 1, 0, 0, 1, 0x23, 0x45, 2, 0, 0, 5, 0x67, 0x89}), 20},
        FrameEndCase{"followed_by_bytes", Cat(kIdle, {0x00, 0x03, 0xFF}), 10},
        FrameEndCase{"two_frames_run_together", Cat(kIdle, kIdle), 10},
        FrameEndCase{"bytes_in_front", Cat({0x00}, kIdle), 0},
        FrameEndCase{"broken_crc", [] { Bytes b = kIdle; b[6] ^= 1; return b; }(), 0},
        FrameEndCase{"count_says_more_data", Encode({1, 1, 4, 1, 0, 0}), 0},
        FrameEndCase{"count_says_less_data", Encode({1, 1, 2, 1, 0, 0}), 0},
        FrameEndCase{"count_zero", Encode({1, 1, 0}), 0},
        // CRC 0x10 then 0xFF: the stuffed pair right before the trailer.
        FrameEndCase{"stuffed_crc_before_trailer", Encode(StatusWithCrc(1, 0x10, 0xFF)), -1},
        // The last data byte 0x10 and CRC low byte 0xFF: the pair spans data and CRC.
        FrameEndCase{"stuffed_pair_across_data_and_crc",
                     [] {
                       for (int a = 0; a < 256; ++a) {
                         Bytes p = {1, 1, 3, 1, static_cast<uint8_t>(a), 0x10};
                         if ((CRC16(0, p.data(), 6) & 0xFF) == 0xFF) return Encode(p);
                       }
                       return Bytes{};
                     }(),
                     -1},
        // The CRC reads 03 FF: a trailer look-alike two bytes before the real one.
        FrameEndCase{"crc_looks_like_a_trailer", Encode(StatusWithCrc(4, 0x03, 0xFF)), -1},
        // 03 FF as data: a trailer look-alike inside the payload.
        FrameEndCase{"data_looks_like_a_trailer",
                     Encode({1, 4, 13, 0x03, 0xFF, 0, 0, 0x03, 0xFF, 0x45, 2, 0, 0, 5, 0x03, 0xFF}), -1},
        FrameEndCase{"nothing", {}, 0}),
    [](const auto& tp) { return std::string(tp.param.Name); });

TEST(FrameEnd, EdgeCasesAreWhatTheyClaim) {
  const Bytes crcStuffed = Encode(StatusWithCrc(1, 0x10, 0xFF));
  ASSERT_GE(crcStuffed.size(), 5u);
  EXPECT_EQ(Hex(Bytes(crcStuffed.end() - 5, crcStuffed.end())), "10 10 FF 03 FF");
  const Bytes lookalike = Encode(StatusWithCrc(4, 0x03, 0xFF));
  ASSERT_GE(lookalike.size(), 4u);
  EXPECT_EQ(Hex(Bytes(lookalike.end() - 4, lookalike.end())), "03 FF 03 FF");
}

TEST(FrameEnd, SearchStopsAtTheCountByteLimit) {
  // A frame that would end beyond 255 raw bytes is never complete.
  Bytes junk(250, 0x00);
  Bytes raw = Cat(junk, kIdle);
  EXPECT_EQ(CompleteFrameLength(raw.data(), 0, static_cast<int32_t>(raw.size())), 0);
  EXPECT_EQ(CompleteFrameLength(nullptr, 0, 10), 0);
}
}  // namespace
