// SPDX-License-Identifier: MIT
// Small helpers shared by the link tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PtnLL.h"

// Byte 0 holds the payload length cast to one byte; the payload follows from index 1, with at most
// 256 bytes copied.
inline TFrameBuf MakeBuf(const std::vector<uint8_t>& ABytes) {
  TFrameBuf b{};
  b[0] = static_cast<uint8_t>(ABytes.size());
  for (size_t i = 0; i < ABytes.size() && i < 256; ++i) b[1 + i] = ABytes[i];
  return b;
}

// Reverses MakeBuf by returning the ABuf[0] bytes that follow the length byte.
inline std::vector<uint8_t> BufBytes(const TFrameBuf& ABuf) {
  return std::vector<uint8_t>(ABuf.begin() + 1, ABuf.begin() + 1 + ABuf[0]);
}

// Upper-case hex pairs joined by single spaces, e.g. {0x01, 0xC0} gives "01 C0"; an empty vector
// gives "".
inline std::string Hex(const std::vector<uint8_t>& ABytes) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < ABytes.size(); ++i) {
    if (i) s += ' ';
    s += k[ABytes[i] >> 4];
    s += k[ABytes[i] & 15];
  }
  return s;
}

// Payload -> wire frame by the codec under test.
inline std::vector<uint8_t> Encode(const std::vector<uint8_t>& APayload) {
  // EncodeFrame works on the buffer in place, and the encoded frame is read back through its
  // length byte.
  TFrameBuf b = MakeBuf(APayload);
  EncodeFrame(b);
  return BufBytes(b);
}
