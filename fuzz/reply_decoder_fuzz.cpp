// SPDX-License-Identifier: MIT
// The frame codec against arbitrary bytes: a raw reply goes through DecodeFrame exactly as
// Exchange leaves it in the reply buffer, and the result is compared with a plain
// re-implementation of the unstuffing and the checks. The same bytes, taken as a payload,
// must survive EncodeFrame + DecodeFrame, and as a number PackBCD + BCDToInt; six decimal
// bytes are the same 12-digit number for BCDToInt64.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PtnLL.h"
#include "crc16c.h"
#include "fuzz_frames.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) { fuzzref::Fail("reply_decoder_fuzz", AWhat); }

// The buffer lives alone on the heap, so a write past its 257 bytes is an ASan report.
std::unique_ptr<TFrameBuf> FreshBuffer(uint8_t AFill) {
  auto buf = std::make_unique<TFrameBuf>();
  buf->fill(AFill);
  return buf;
}

void CheckDecode(const uint8_t* AData, size_t ASize) {
  // What Exchange stores: at most 256 bytes read, the count truncated to 8 bits (256 -> 0).
  const size_t n = ASize > 256 ? 256 : ASize;
  // Bytes past the reply are stale; 0x10 is the byte the unstuffing looks back for.
  auto buf = FreshBuffer(0x10);
  std::memcpy(&(*buf)[1], AData, n);
  (*buf)[0] = static_cast<uint8_t>(n & 0xFF);
  const std::vector<uint8_t> raw(AData, AData + ((*buf)[0]));
  const TFrameBuf before = *buf;

  const bool ok = DecodeFrame(*buf);
  const fuzzref::TDecoded ref = fuzzref::DecodeReply(raw);
  if (ok != ref.Ok) Fail("DecodeFrame disagrees with the reference on success");
  if (raw.size() < 8) {
    if (*buf != before) Fail("a reply shorter than 8 bytes changed the buffer");
    return;
  }
  const size_t m = (*buf)[0];
  if (m != ref.Frame.size()) Fail("unstuffed length differs from the reference");
  if (m > raw.size()) Fail("unstuffing made the frame longer");
  if (std::memcmp(&(*buf)[1], ref.Frame.data(), m) != 0) Fail("unstuffed bytes differ");
  // Nothing past the unstuffed frame is touched.
  if (std::memcmp(&(*buf)[1 + m], &before[1 + m], 256 - m) != 0)
    Fail("bytes past the unstuffed frame changed");
}

void CheckRoundTrip(const uint8_t* AData, size_t ASize) {
  if (ASize < 2 || ASize > 251) return;
  auto buf = FreshBuffer(0xEE);
  std::memcpy(&(*buf)[1], AData, ASize);
  (*buf)[0] = static_cast<uint8_t>(ASize);
  EncodeFrame(*buf);
  const size_t wire = (*buf)[0];
  // Stuffed payload + CRC, then the trailer, must fit the one-byte count: refused exactly
  // when they would not.
  std::vector<uint8_t> plain(AData, AData + ASize);
  const uint16_t crc = CRC16(0, AData, static_cast<int32_t>(ASize));
  plain.push_back(static_cast<uint8_t>(crc & 0xFF));
  plain.push_back(static_cast<uint8_t>(crc >> 8));
  size_t stuffed = plain.size();
  for (size_t i = 1; i < plain.size(); ++i) stuffed += plain[i - 1] == 0x10 && plain[i] == 0xFF;
  if ((wire == 0) != (stuffed + 2 > 255)) Fail("EncodeFrame refused a frame that fits, or the reverse");
  if (wire == 0) return;
  if (wire != stuffed + 2) Fail("wire length is not the stuffed length plus the trailer");
  if ((*buf)[wire - 1] != 0x03 || (*buf)[wire] != 0xFF) Fail("no trailer after EncodeFrame");
  if (wire < 8) return;  // too short to be read back as a reply
  if (!DecodeFrame(*buf)) Fail("an encoded frame does not decode");
  if ((*buf)[0] != ASize + 4) Fail("decoded length differs from payload + CRC + trailer");
  if (std::memcmp(&(*buf)[1], AData, ASize) != 0) Fail("payload changed in the round trip");
}

bool BCDDigits(const uint8_t* AData, size_t ACount) {
  for (size_t i = 0; i < ACount; ++i)
    if ((AData[i] >> 4) > 9 || (AData[i] & 0x0F) > 9) return false;
  return true;
}

void CheckBcd(const uint8_t* AData, size_t ASize) {
  if (ASize < 4) return;
  int32_t v;
  std::memcpy(&v, AData, sizeof v);
  const std::string text = std::to_string(v);
  for (const int digits : {6, 10, 12}) {
    uint8_t packed[6] = {};
    PackBCD(v, digits, packed);
    const int32_t back = BCDToInt(packed, digits / 2);
    if (v >= 0) {
      // Leftmost digits kept when too long, zeros in front when short.
      const std::string kept = text.size() > static_cast<size_t>(digits) ? text.substr(0, digits) : text;
      if (back != static_cast<int32_t>(std::stoll(kept))) Fail("PackBCD/BCDToInt lost a number");
    }
  }
  // Six bytes of decimal digits are a 12-digit number in 64 bits, never wrapped: the same
  // number as their decimal text, below the totalizer's modulus.
  if (ASize >= 6 && BCDDigits(AData, 6)) {
    const int64_t v64 = BCDToInt64(AData, 6);
    char hex[13];
    for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", AData[i]);
    if (v64 != std::stoll(hex) || v64 >= kTotalizerModulus) Fail("BCDToInt64 lost a 12-digit number");
    // Its low 32 bits are what the 32-bit decoder gives.
    if (static_cast<uint32_t>(v64) != static_cast<uint32_t>(BCDToInt(AData, 6)))
      Fail("BCDToInt64 and BCDToInt differ in the low 32 bits");
  }
  // BCDToInt and BCDToInt64 over any bytes wrap without undefined behaviour (UBSan watches).
  (void)BCDToInt(AData, static_cast<int32_t>(ASize > 64 ? 64 : ASize));
  (void)BCDToInt64(AData, static_cast<int32_t>(ASize > 64 ? 64 : ASize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  CheckDecode(AData, ASize);
  CheckRoundTrip(AData, ASize);
  CheckBcd(AData, ASize);
  return 0;
}
