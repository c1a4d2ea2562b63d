// SPDX-License-Identifier: MIT
// The Win32 port without a device: opening failures and a port that never opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "MyCOMM.h"

namespace {

struct TOpenFailureCase {
  const char* Name;
};

class OpenFailure : public ::testing::TestWithParam<TOpenFailureCase> {};

TEST_P(OpenFailure, RaisesECommErrorNamingThePort) {
  const std::string name = GetParam().Name;
  try {
    TZMyComm port(name, 9600, 256, 256, 2, 1, 0, 8);
    FAIL() << "opened " << name;
  } catch (const ECommError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open COM-port " + name);
  }
}

// A port number nobody maps, a name that is no device, an empty name (the path is then "\\?\",
// the device namespace itself) and a file-system path behind the prefix.
INSTANTIATE_TEST_SUITE_P(Names, OpenFailure,
                         ::testing::Values(TOpenFailureCase{"COM97"}, TOpenFailureCase{"NOPORT"},
                                           TOpenFailureCase{""},
                                           TOpenFailureCase{"C:\\no\\such\\file"}));

// A transport that is no device: every operation is harmless and reports nothing done.
class TBarePort : public TZMyComm {
 public:
  TBarePort() : TZMyComm("BARE") {}
};

TEST(UnopenedPort, TransfersNothingAndSaysSo) {
  TBarePort port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortName(), "BARE");
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(port.Write(buf, 8), 0);
  EXPECT_EQ(port.Read(buf, 8), 0);
  EXPECT_TRUE(port.WriteIncomplete(buf, 8));
  EXPECT_TRUE(port.ReadIncomplete(buf, 8));
  EXPECT_EQ(buf[0], 1);  // nothing was read into the buffer
  port.Purge();
  port.SetBreak(false);
  port.SetBreak(true);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
