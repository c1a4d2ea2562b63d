// SPDX-License-Identifier: MIT
// CRC-16/ARC with the 256-entry table of the reflected polynomial 0xA001.
#include "crc16c.h"

#include <array>

namespace {
// Each entry is the register after shifting byte value i through eight reflected steps: when the
// low bit is set, shift right and XOR 0xA001, otherwise shift right only.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0xC0C1 && kTable[128] == 0xA001, "CRC-16/ARC table");
}  // namespace

uint16_t CRC16(uint16_t AInit, const uint8_t* AData, int32_t ACount) {
  if (!AData || ACount <= 0) return AInit;
  uint16_t crc = AInit;
  // The low register byte XOR the data byte picks the entry and the high byte moves down, so
  // passing a result back as AInit continues one CRC across pieces.
  for (int32_t i = 0; i < ACount; ++i)
    crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ AData[i]) & 0xFF]);
  return crc;
}
