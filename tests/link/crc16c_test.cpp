// SPDX-License-Identifier: MIT
#include "crc16c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
struct CrcCase {
  const char* Name;
  std::vector<uint8_t> Data;
  uint16_t Expected;
};

class Crc16Table : public ::testing::TestWithParam<CrcCase> {};

// Each row runs CRC16 from initial value 0 over its whole vector, and the row's name is streamed
// into the failure message so a mismatch says which row failed.
TEST_P(Crc16Table, MatchesKnownValues) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(CRC16(0, c.Data.data(), static_cast<int32_t>(c.Data.size())), c.Expected) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Known, Crc16Table,
    ::testing::Values(
        CrcCase{"check", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xBB3D},
        CrcCase{"status request", {0x01, 0x01}, 0x50C0},
        CrcCase{"status reply", {0x01, 0x01, 0x03, 0x01, 0x01, 0x00}, 0x056C},
        CrcCase{"set dose", {0x01, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x06, 0x80, 0x10}, 0x9FFF},
        CrcCase{"one byte 0x80 is table entry 128", {0x80}, 0xA001},
        CrcCase{"one byte 0x01 is table entry 1", {0x01}, 0xC0C1}),
    [](const auto& tp) {
      // Parameterized test names may hold only letters, digits and underscores, so every other
      // character becomes '_', e.g. "status request" gives "status_request".
      std::string n = tp.param.Name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A null pointer, a zero length or a negative length each return the initial value unchanged, even
// when null comes with a count of 5.
TEST(Crc16, NothingToCoverReturnsTheInitialValue) {
  const uint8_t b[1] = {0x55};
  EXPECT_EQ(CRC16(0, nullptr, 5), 0);
  EXPECT_EQ(CRC16(0x1234, nullptr, 5), 0x1234);
  EXPECT_EQ(CRC16(0x1234, b, 0), 0x1234);
  EXPECT_EQ(CRC16(0xBEEF, b, -3), 0xBEEF);
}

// Splitting the nine bytes 4 + 5 and passing the first result as the second call's initial value
// must give the single-call check value.
TEST(Crc16, ContinuesFromAnInitialValue) {
  const char* s = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  EXPECT_EQ(CRC16(CRC16(0, p, 4), p + 4, 5), 0xBB3D);
}
}  // namespace
