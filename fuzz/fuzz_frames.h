// SPDX-License-Identifier: MIT
// Plain re-implementations of the reply rules, written for clarity rather than speed, that
// the fuzz targets compare the link's codec and command layer against.
#pragma once
#include <cstdint>
#include <vector>

#include "crc16c.h"
#include "fuzz_check.h"

namespace fuzzref {

// Removes the 0x10 in front of every received 0xFF that follows it.
inline std::vector<uint8_t> Unstuff(const std::vector<uint8_t>& ARaw) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < ARaw.size(); ++i) {
    if (i > 0 && ARaw[i] == 0xFF && !out.empty() && out.back() == 0x10) out.pop_back();
    out.push_back(ARaw[i]);
  }
  return out;
}

// CRC (low, high) over all but the last four bytes, then 03 FF.
inline bool ChecksOut(const std::vector<uint8_t>& AFrame) {
  if (AFrame.size() < 4) return false;
  const size_t m = AFrame.size();
  const uint16_t crc = CRC16(0, AFrame.data(), static_cast<int32_t>(m - 4));
  return AFrame[m - 4] == (crc & 0xFF) && AFrame[m - 3] == (crc >> 8) && AFrame[m - 2] == 0x03 &&
         AFrame[m - 1] == 0xFF;
}

struct TDecoded {
  bool Ok = false;
  std::vector<uint8_t> Frame;  // unstuffed bytes, when the raw length was acceptable
};

// A reply: at least 8 raw bytes, unstuffed, CRC and trailer right.
inline TDecoded DecodeReply(const std::vector<uint8_t>& ARaw) {
  TDecoded d;
  if (ARaw.size() < 8) return d;
  d.Frame = Unstuff(ARaw);
  d.Ok = ChecksOut(d.Frame);
  return d;
}

// Packed BCD, 32-bit wrap-around, nibbles above 9 count with their value.
inline int32_t Bcd(const uint8_t* AP, int ACount) {
  uint32_t r = 0;
  for (int i = 0; i < ACount; ++i) r = r * 100u + (AP[i] >> 4) * 10u + (AP[i] & 0x0Fu);
  return static_cast<int32_t>(r);
}
// The same in 64 bits (the 12-digit totalizers).
inline int64_t Bcd64(const uint8_t* AP, int ACount) {
  uint64_t r = 0;
  for (int i = 0; i < ACount; ++i) r = r * 100u + (AP[i] >> 4) * 10u + (AP[i] & 0x0Fu);
  return static_cast<int64_t>(r);
}

}  // namespace fuzzref
