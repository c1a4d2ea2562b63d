// SPDX-License-Identifier: MIT
// The serial port on real pseudo-terminals, the port list and its merge rule.
#include "MyCOMM.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zarnic-link-XXXXXX").string();
  char* d = ::mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

// A pseudo-terminal pair; the test plays the controller on the master side.
struct TPty {
  int Master = -1, Slave = -1;
  std::string Path;
  TPty() {
    char name[256];
    if (::openpty(&Master, &Slave, name, nullptr, nullptr) == 0) Path = name;
  }
  ~TPty() { CloseAll(); }
  void CloseAll() {
    if (Slave >= 0) ::close(Slave);
    if (Master >= 0) ::close(Master);
    Slave = Master = -1;
  }
  void Send(std::initializer_list<uint8_t> ABytes) const {
    std::vector<uint8_t> v(ABytes);
    ASSERT_EQ(::write(Master, v.data(), v.size()), static_cast<ssize_t>(v.size()));
  }
  // Reads what the port wrote, waiting up to AMs.
  std::vector<uint8_t> Receive(int AMs = 200) const {
    std::vector<uint8_t> out;
    auto end = Clock::now() + std::chrono::milliseconds(AMs);
    int fl = ::fcntl(Master, F_GETFL);
    ::fcntl(Master, F_SETFL, fl | O_NONBLOCK);
    while (Clock::now() < end) {
      uint8_t b[256];
      ssize_t n = ::read(Master, b, sizeof b);
      if (n > 0) {
        out.insert(out.end(), b, b + n);
        end = std::min(end, Clock::now() + std::chrono::milliseconds(30));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ::fcntl(Master, F_SETFL, fl);
    return out;
  }
};

std::unique_ptr<TZMyComm> OpenStation(const std::string& APath) {
  auto c = std::make_unique<TZMyComm>(APath, 9600, 256, 256, 2, 1, 0, 8);
  c->SetTimeouts(25, 2, 100, 10, 200);
  return c;
}

// --- Opening ------------------------------------------------------------------------

TEST(CommOpen, RefusesWhatIsNotATerminal) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/regular";
  std::ofstream(file) << "not a port";
  // Each refusal carries the system's reason.
  struct Case {
    std::string Name;
    int Code;
  } cases[] = {{"ttyZARNIC_DOES_NOT_EXIST", ENOENT}, {dir + "/missing", ENOENT}, {file, ENOTTY},
               {dir, EISDIR}, {"/dev/null", ENOTTY}, {"", ENOENT}};
  for (const Case& c : cases) {
    try {
      TZMyComm port(c.Name, 9600, 256, 256, 2, 1, 0, 8);
      ADD_FAILURE() << c.Name << " was opened as a port";
    } catch (const ECommError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open COM-port " + c.Name);
      EXPECT_EQ(e.Code(), c.Code) << c.Name;
      EXPECT_EQ(PortErrorReason(e.Code()), std::strerror(c.Code));
    }
  }
  fs::remove_all(dir);
}

TEST(CommOpen, NameWithoutSlashIsUnderDev) {
  EXPECT_EQ(PortDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(PortDevicePath("COM1"), "/dev/COM1");
  EXPECT_EQ(PortDevicePath("/tmp/zarnic-port"), "/tmp/zarnic-port");
  EXPECT_EQ(PortDevicePath("pts/3"), "pts/3");
}

TEST(CommOpen, SetsRawNineSixHundredEightOddOneAndRestoresOnClose) {
  TPty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.Slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ::cfsetispeed(&before, B38400);
  ::cfsetospeed(&before, B38400);
  ASSERT_EQ(::tcsetattr(pty.Slave, TCSANOW, &before), 0);
  {
    auto port = OpenStation(pty.Path);
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.Slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u) << "parity checking from flag bit 1";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.Slave, &after), 0);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B38400));
}

TEST(CommOpen, SecondOpenOfTheSameLineIsRefused) {
  TPty pty;
  auto first = OpenStation(pty.Path);
  EXPECT_THROW(OpenStation(pty.Path), ECommError);
  first.reset();
  EXPECT_NO_THROW(OpenStation(pty.Path));
}

// --- Bytes ----------------------------------------------------------------------------

TEST(CommIo, EveryByteValuePassesBothWays) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_FALSE(port->WriteIncomplete(all.data(), 256));
  EXPECT_EQ(pty.Receive(), all);
  ASSERT_EQ(::write(pty.Master, all.data(), 255), 255);
  std::vector<uint8_t> in(256);
  EXPECT_EQ(port->Read(in.data(), 255), 255);
  in.resize(255);
  EXPECT_EQ(in, std::vector<uint8_t>(all.begin(), all.begin() + 255));
}

TEST(CommIo, PurgeDropsPendingInput) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  pty.Send({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  port->Purge();
  uint8_t b[8];
  port->SetTimeouts(25, 0, 50, 10, 200);
  EXPECT_EQ(port->Read(b, 8), 0);
}

// --- Timing: generous bounds around 612 ms and 25 ms ---------------------------------

TEST(CommTiming, NothingArrivesReadEndsAfterAbout612Ms) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  uint8_t b[256];
  auto t0 = Clock::now();
  EXPECT_EQ(port->Read(b, 256), 0);
  const double ms = MsSince(t0);
  EXPECT_GT(ms, 600);
  EXPECT_LT(ms, 700);
  EXPECT_TRUE(port->IsOpen()) << "silence is not a vanished device";
}

TEST(CommTiming, TricklingBytesKeepTheReadGoingThenItEndsAfterTheInterval) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  Clock::time_point lastSent;
  std::thread feeder([&] {
    // One byte every 10 ms on a fixed schedule: well inside the 25 ms interval even when a
    // loaded machine wakes the feeder late.
    const auto first = Clock::now() + std::chrono::milliseconds(30);
    for (uint8_t i = 0; i < 12; ++i) {
      std::this_thread::sleep_until(first + std::chrono::milliseconds(10 * i));
      const uint8_t b = i;
      [[maybe_unused]] ssize_t w = ::write(pty.Master, &b, 1);
      lastSent = Clock::now();
    }
  });
  uint8_t b[256];
  const int32_t n = port->Read(b, 256);
  const auto end = Clock::now();
  feeder.join();
  EXPECT_EQ(n, 12);
  for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], i);
  const double after = std::chrono::duration<double, std::milli>(end - lastSent).count();
  EXPECT_GT(after, 20);
  EXPECT_LT(after, 60);
}

TEST(CommTiming, FortyMsGapEndsTheRead) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  Clock::time_point firstBurst;
  std::thread feeder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint8_t a[3] = {1, 2, 3};
    [[maybe_unused]] ssize_t w = ::write(pty.Master, a, 3);
    firstBurst = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const uint8_t c[3] = {4, 5, 6};
    w = ::write(pty.Master, c, 3);
  });
  uint8_t b[256];
  const int32_t n = port->Read(b, 256);
  const auto end = Clock::now();
  feeder.join();
  EXPECT_EQ(n, 3);
  const double after = std::chrono::duration<double, std::milli>(end - firstBurst).count();
  EXPECT_GT(after, 20);
  EXPECT_LT(after, 60);
  // The rest waits for the next read.
  EXPECT_EQ(port->Read(b, 256), 3);
  EXPECT_EQ(b[0], 4);
}

TEST(CommTiming, ReadReturnsAsSoonAsTheCountIsComplete) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  pty.Send({9, 8, 7, 6});
  uint8_t b[4];
  auto t0 = Clock::now();
  EXPECT_EQ(port->Read(b, 4), 4);
  EXPECT_LT(MsSince(t0), 20) << "no interval wait once n bytes are in";
}

// --- A vanished device ----------------------------------------------------------------

TEST(CommGone, HangUpGivesShortCountsAtOnce) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  ::close(pty.Master);
  pty.Master = -1;
  uint8_t b[256];
  auto t0 = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(port->Read(b, 256), 0);
  EXPECT_LT(MsSince(t0), 200) << "20 reads of a gone device must not each wait 612 ms";
  EXPECT_FALSE(port->IsOpen());
  const uint8_t req[6] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  EXPECT_TRUE(port->WriteIncomplete(req, 6));
}

TEST(CommGone, DataBeforeTheHangUpIsStillRead) {
  TPty pty;
  auto port = OpenStation(pty.Path);
  pty.Send({1, 2, 3});
  ::close(pty.Master);
  pty.Master = -1;
  uint8_t b[256];
  const int32_t n = port->Read(b, 256);
  // Linux may discard queued input on hang-up; never more than what was sent, never a wait.
  EXPECT_LE(n, 3);
  EXPECT_FALSE(port->IsOpen());
}

// A stable adapter name (udev's links by serial number) is followed to the device it leads to
// when the adapter comes back; the settings saved at the open go back only to their device.
TEST(CommGone, ReopensWhenTheLineComesBackUnderItsStableName) {
  const std::string dir = TempDir();
  fs::create_directories(dir + "/serial/by-id");
  const std::string link = dir + "/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0";
  auto pty1 = std::make_unique<TPty>();
  ASSERT_EQ(::symlink(pty1->Path.c_str(), link.c_str()), 0);
  auto port = OpenStation(link);
  const uint8_t req[6] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  ASSERT_FALSE(port->WriteIncomplete(req, 6));
  pty1.reset();  // the device disappears
  uint8_t b[16];
  EXPECT_EQ(port->Read(b, 16), 0);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->Write(req, 6), 0) << "nothing there yet";

  TPty pty2;  // comes back under the same name
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(pty2.Path.c_str(), link.c_str()), 0);
  int32_t written = 0;
  const auto t0 = Clock::now();
  while (written == 0 && MsSince(t0) < 3000) {
    written = port->Write(req, 6);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(written, 6);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(pty2.Receive(), std::vector<uint8_t>(req, req + 6));
  pty2.Send({5, 6});
  EXPECT_EQ(port->Read(b, 16), 2);
  // The reopened line has the same settings.
  termios t{};
  ASSERT_EQ(::tcgetattr(pty2.Slave, &t), 0);
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  port.reset();
  // Closed: the new device gets back its own settings (canonical, as openpty made it).
  ASSERT_EQ(::tcgetattr(pty2.Slave, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  fs::remove_all(dir);
}

// A name left behind leads to another device after the first one went away: a symlink to a
// pseudo-terminal whose peer closed, and a new pseudo-terminal under the same number. The
// port refuses it and says so; nothing is written to it, no setting changed, no lock taken.
TEST(CommGone, StaleNameLeadingToAnotherDeviceIsRefused) {
  const std::string dir = TempDir();
  const std::string link = dir + "/port";
  auto pty1 = std::make_unique<TPty>();
  const std::string number = pty1->Path;
  ASSERT_EQ(::symlink(pty1->Path.c_str(), link.c_str()), 0);
  auto port = OpenStation(link);
  const uint8_t req[6] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  ASSERT_FALSE(port->WriteIncomplete(req, 6));
  // In use for a while (a device node's time has the kernel's tick as its grain).
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ::close(pty1->Master);  // the peer goes away
  pty1->Master = -1;
  uint8_t b[16];
  EXPECT_EQ(port->Read(b, 16), 0);
  ASSERT_FALSE(port->IsOpen());
  pty1.reset();

  // An unrelated program takes a pseudo-terminal: the same number when the system gives it
  // (the link is pointed at it otherwise, a device behind the old name either way).
  TPty pty2;
  if (pty2.Path != number) {
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty2.Path.c_str(), link.c_str()), 0);
  }
  termios before{};
  ASSERT_EQ(::tcgetattr(pty2.Slave, &before), 0);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    EXPECT_EQ(port->Write(req, 6), 0);
  }
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->LastOpenError(), kErrAnotherDevice);
  EXPECT_TRUE(pty2.Receive(100).empty()) << "poll frames written into another device";
  termios after{};
  ASSERT_EQ(::tcgetattr(pty2.Slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  // Not locked either: its owner can still lock it.
  EXPECT_EQ(::flock(pty2.Slave, LOCK_EX | LOCK_NB), 0);
  ::flock(pty2.Slave, LOCK_UN);
  port.reset();
  ASSERT_EQ(::tcgetattr(pty2.Slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the first device's settings written at close";
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  fs::remove_all(dir);
}

TEST(CommLate, PortMissingAtStartOpensOnceTheDeviceIsThere) {
  const std::string dir = TempDir();
  const std::string link = dir + "/port";
  auto port = TZMyComm::OpenLater(link, 9600, 2, 1, 0, 8);
  port->SetTimeouts(25, 2, 100, 10, 200);
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->LastOpenError(), ENOENT);
  EXPECT_EQ(port->PortName(), link);
  const uint8_t req[6] = {1, 1, 0xC0, 0x50, 3, 0xFF};
  uint8_t b[16];
  EXPECT_EQ(port->Write(req, 6), 0);
  EXPECT_EQ(port->Read(b, 16), 0);

  // Plugged in: a later write opens it with the station's settings.
  TPty pty;
  ASSERT_EQ(::symlink(pty.Path.c_str(), link.c_str()), 0);
  int32_t written = 0;
  const auto t0 = Clock::now();
  while (written == 0 && MsSince(t0) < 3000) {
    written = port->Write(req, 6);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(written, 6);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(port->LastOpenError(), 0);
  EXPECT_EQ(pty.Receive(), std::vector<uint8_t>(req, req + 6));
  pty.Send({7, 8, 9});
  EXPECT_EQ(port->Read(b, 16), 3);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.Slave, &t), 0);
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

  // A device that is there at once is opened at once.
  port.reset();
  auto now = TZMyComm::OpenLater(link, 9600, 2, 1, 0, 8);
  EXPECT_TRUE(now->IsOpen());
  EXPECT_EQ(now->LastOpenError(), 0);
  // A second holder is refused with the lock's reason and keeps trying.
  auto second = TZMyComm::OpenLater(link, 9600, 2, 1, 0, 8);
  EXPECT_FALSE(second->IsOpen());
  // (EBUSY from the exclusive mode, or, for root, EWOULDBLOCK from the lock.)
  EXPECT_TRUE(second->LastOpenError() == EWOULDBLOCK || second->LastOpenError() == EBUSY)
      << second->LastOpenError();
  now.reset();
  second.reset();
  fs::remove_all(dir);
}

TEST(CommLate, TriesAtMostEveryHalfSecond) {
  const std::string dir = TempDir();
  const std::string link = dir + "/port";
  auto port = TZMyComm::OpenLater(link, 9600, 2, 1, 0, 8);
  TPty pty;
  ASSERT_EQ(::symlink(pty.Path.c_str(), link.c_str()), 0);
  const uint8_t req[1] = {0x55};
  // Right after the failed first try the device is not looked at again.
  EXPECT_EQ(port->Write(req, 1), 0);
  EXPECT_FALSE(port->IsOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  EXPECT_EQ(port->Write(req, 1), 1);
  EXPECT_TRUE(port->IsOpen());
  port.reset();
  fs::remove_all(dir);
}

TEST(CommGone, InProcessPortsNeverTouchADevice) {
  struct TBare : TZMyComm {
    TBare() : TZMyComm("BARE") {}
  } bare;
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(bare.Write(b, 4), 0);
  EXPECT_EQ(bare.Read(b, 4), 0);
  EXPECT_FALSE(bare.IsOpen());
  EXPECT_EQ(bare.PortName(), "BARE");
}
}  // namespace
#endif  // !_WIN32

// --- Port lists (all platforms) -------------------------------------------------------

namespace {
struct MergeCase {
  const char* Name;
  std::vector<std::string> Start, Add, Expected;
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, NoDuplicatesWithoutRegardToCaseExistingFirst) {
  std::vector<std::string> list = GetParam().Start;
  MergePortNames(list, GetParam().Add);
  EXPECT_EQ(list, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, MergeTable,
    ::testing::Values(MergeCase{"into_empty", {}, {"COM1", "COM2"}, {"COM1", "COM2"}},
                      MergeCase{"case_duplicate_keeps_first", {}, {"COM3", "com3"}, {"COM3"}},
                      MergeCase{"existing_stay_first", {"COM9"}, {"COM1", "com9"}, {"COM9", "COM1"}},
                      MergeCase{"nothing_to_add", {"COM1"}, {}, {"COM1"}}),
    [](const auto& tp) { return std::string(tp.param.Name); });

// A made-up registry: keys with subkeys and values.
class TFakeRegistry : public TRegistryReader {
 public:
  std::map<std::string, std::vector<std::string>> Keys;
  std::map<std::string, std::vector<TRegValue>> Vals;
  std::vector<std::string> Opened;
  bool SubKeys(const std::string& AKey, std::vector<std::string>& ANames) override {
    Opened.push_back(AKey);
    auto it = Keys.find(AKey);
    if (it == Keys.end()) return false;
    ANames = it->second;
    return true;
  }
  bool Values(const std::string& AKey, std::vector<TRegValue>& AValues) override {
    Opened.push_back(AKey);
    auto it = Vals.find(AKey);
    if (it == Vals.end()) return false;
    AValues = it->second;
    return true;
  }
};

const std::string kBios = "\\Enum\\BIOS\\*PNP0501";
const std::string kMap = "\\hardware\\devicemap\\serialcomm";

TRegValue Sz(const std::string& AName, const std::string& AData) { return {AName, true, AData}; }
TRegValue Other(const std::string& AName, const std::string& AData) { return {AName, false, AData}; }

TEST(EnumRegistry, BiosPortNamesThenDeviceMapWithoutDuplicates) {
  TFakeRegistry reg;
  reg.Keys[kBios] = {"0000", "0001", "0002"};
  reg.Vals[kBios + "\\0000"] = {Sz("FriendlyName", "x"), Sz("PortName", "COM1")};
  reg.Vals[kBios + "\\0001"] = {Other("PortName", "COM7")};  // expandable string: skipped
  // 0002 cannot be opened: skipped silently.
  reg.Vals[kMap] = {Sz("\\Device\\Serial0", "COM1"), Sz("\\Device\\VCP0", "COM5"),
                    Other("\\Device\\X", "COM8"), Sz("\\Device\\Y", "com5")};
  std::vector<std::string> list = {"COM2"};
  EnumComPortsFrom(reg, list);
  EXPECT_EQ(list, (std::vector<std::string>{"COM2", "COM1", "COM5"}));
}

TEST(EnumRegistry, NeitherKeyLeavesTheListUnchanged) {
  TFakeRegistry reg;
  std::vector<std::string> list = {"COM4"};
  EnumComPortsFrom(reg, list);
  EXPECT_EQ(list, std::vector<std::string>{"COM4"});
  EXPECT_EQ(reg.Opened, (std::vector<std::string>{kBios, kMap}));
}

#ifndef _WIN32
// A made-up /sys/class/tty.
TEST(EnumSysfs, RealDevicesOnlyInNaturalOrder) {
  const std::string dir = TempDir();
  auto dev = [&](const std::string& AName, const char* AType) {
    fs::create_directories(dir + "/" + AName + "/device/driver");
    if (AType) std::ofstream(dir + "/" + AName + "/type") << AType << "\n";
  };
  dev("ttyS0", "4");    // a real 16550A
  dev("ttyS1", "0");    // placeholder without a UART
  dev("ttyS10", "4");
  dev("ttyS2", "4");
  dev("ttyUSB0", nullptr);
  dev("ttyACM1", nullptr);
  dev("ttyACM0", nullptr);
  dev("ttyAMA0", "0");  // type 0: nothing there
  fs::create_directories(dir + "/tty0");         // a virtual console: no device
  fs::create_directories(dir + "/ttyS3/device");  // no driver bound
  fs::create_directories(dir + "/console/device/driver");
  const auto ports = ListSysTtyPorts(dir);
  EXPECT_EQ(ports, (std::vector<std::string>{"ttyACM0", "ttyACM1", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
  EXPECT_TRUE(ListSysTtyPorts(dir + "/missing").empty());
  fs::remove_all(dir);
}

// A small sysfs and /dev: USB adapters laid out as the kernel does (the USB device with its
// identity, its interface, the tty below it, /sys/class/tty/<tty> and its "device" link) and
// an on-board UART.
struct TFakeSys {
  std::string Root = TempDir();
  std::string Sys = Root + "/sys", Dev = Root + "/dev";
  TFakeSys() {
    fs::create_directories(Sys + "/class/tty");
    fs::create_directories(Dev);
  }
  ~TFakeSys() { fs::remove_all(Root); }
  void Put(const std::string& APath, const std::string& AValue) { std::ofstream(APath) << AValue << "\n"; }
  // AUsbPath "1-2": the port the adapter hangs on. ASerial empty: it has none.
  void Adapter(const std::string& ATty, const std::string& AUsbPath, const std::string& AVendor,
               const std::string& AProduct, const std::string& ASerial, const std::string& AIface = "00") {
    Unplug(ATty);
    const std::string usb = Sys + "/devices/pci0000:00/usb1/" + AUsbPath;
    const std::string iface = usb + "/" + AUsbPath + ":1." + AIface;
    fs::create_directories(iface + "/" + ATty + "/tty/" + ATty);
    Put(usb + "/idVendor", AVendor);
    Put(usb + "/idProduct", AProduct);
    if (ASerial.empty()) fs::remove(usb + "/serial"); else Put(usb + "/serial", ASerial);
    Put(iface + "/bInterfaceNumber", AIface);
    fs::create_directory_symlink(iface + "/" + ATty + "/tty/" + ATty, Sys + "/class/tty/" + ATty);
    fs::create_directory_symlink(iface + "/" + ATty, iface + "/" + ATty + "/tty/" + ATty + "/device");
    Put(Dev + "/" + ATty, "");  // the node (a new one at every plug)
  }
  void Uart(const std::string& ATty) {
    Unplug(ATty);
    const std::string dev = Sys + "/devices/platform/serial8250/" + ATty;
    fs::create_directories(dev + "/tty/" + ATty);
    fs::create_directory_symlink(dev + "/tty/" + ATty, Sys + "/class/tty/" + ATty);
    fs::create_directory_symlink(dev, dev + "/tty/" + ATty + "/device");
    Put(Dev + "/" + ATty, "");
  }
  void Unplug(const std::string& ATty) {
    std::error_code ec;
    const fs::path link = Sys + "/class/tty/" + ATty;
    if (fs::is_symlink(link, ec)) {
      fs::remove_all(fs::canonical(link, ec).parent_path().parent_path(), ec);
      fs::remove(link, ec);
    }
    fs::remove(Dev + "/" + ATty, ec);
  }
};

TEST(UsbIdentity, ReadFromSysfs) {
  TFakeSys t;
  t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A10K3ZQ1");
  t.Adapter("ttyUSB1", "1-3.1", "1a86", "7523", "");
  t.Uart("ttyS0");
  const TUsbIdentity a = UsbIdentityOf(t.Sys, "ttyUSB0");
  EXPECT_TRUE(a.Usb);
  EXPECT_EQ(a.Vendor, "0403");
  EXPECT_EQ(a.Product, "6001");
  EXPECT_EQ(a.Serial, "A10K3ZQ1");
  EXPECT_EQ(a.Interface, "00");
  EXPECT_EQ(a.UsbPath, "1-2");
  const TUsbIdentity b = UsbIdentityOf(t.Sys, "ttyUSB1");
  EXPECT_TRUE(b.Usb);
  EXPECT_EQ(b.Serial, "");
  EXPECT_EQ(b.UsbPath, "1-3.1");
  EXPECT_FALSE(UsbIdentityOf(t.Sys, "ttyS0").Usb);
  EXPECT_FALSE(UsbIdentityOf(t.Sys, "ttyUSB9").Usb);
  EXPECT_FALSE(UsbIdentityOf(t.Sys, "../../etc").Usb);
}

// The reopen of a USB adapter, decided from the tree alone: our adapter is taken back at its
// name or at the number a replug gave it; another device at the name is refused by name.
TEST(UsbIdentity, ReopenChoice) {
  struct Case {
    const char* Name;
    void (*Before)(TFakeSys&);  // the tree at the first open: ours at ttyUSB0
    void (*After)(TFakeSys&);   // what the replug left
    TReopenChoice::TVerdict Verdict;
    const char* Path;  // relative to /dev, "" when nothing is opened
  } cases[] = {
      {"replug_new_node_same_name",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       TReopenChoice::Open, "ttyUSB0"},
      {"replug_into_another_socket_with_serial",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) { t.Unplug("ttyUSB0"); t.Adapter("ttyUSB0", "1-4", "0403", "6001", "A1"); },
       TReopenChoice::Open, "ttyUSB0"},
      {"another_adapter_at_the_old_name",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-3", "0403", "6001", "B2"); },
       TReopenChoice::Another, ""},
      {"same_model_other_interface_at_the_old_name",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6010", "A1", "00"); },
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6010", "A1", "01"); },
       TReopenChoice::Another, ""},
      {"same_adapter_at_another_number",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) {
         t.Unplug("ttyUSB0");
         t.Adapter("ttyUSB1", "1-2", "0403", "6001", "A1");
       },
       TReopenChoice::Open, "ttyUSB1"},
      {"another_at_the_name_ours_at_another_number",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) {
         t.Adapter("ttyUSB0", "1-3", "067b", "2303", "X9");
         t.Adapter("ttyUSB1", "1-2", "0403", "6001", "A1");
       },
       TReopenChoice::Open, "ttyUSB1"},
      {"not_plugged_in",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) { t.Unplug("ttyUSB0"); },
       TReopenChoice::Missing, ""},
      {"uart_at_the_name",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-2", "0403", "6001", "A1"); },
       [](TFakeSys& t) { t.Unplug("ttyUSB0"); t.Uart("ttyUSB0"); },
       TReopenChoice::Another, ""},
      {"no_serial_same_socket",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-3.1", "1a86", "7523", ""); },
       [](TFakeSys& t) { t.Unplug("ttyUSB0"); t.Adapter("ttyUSB1", "1-3.1", "1a86", "7523", ""); },
       TReopenChoice::Open, "ttyUSB1"},
      {"no_serial_twin_in_another_socket",
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-3.1", "1a86", "7523", ""); },
       [](TFakeSys& t) { t.Adapter("ttyUSB0", "1-3.2", "1a86", "7523", ""); },
       TReopenChoice::Another, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSys t;
    c.Before(t);
    const TUsbIdentity ours = UsbIdentityOf(t.Sys, "ttyUSB0");
    ASSERT_TRUE(ours.Usb);
    c.After(t);
    const TReopenChoice r = ChooseReopen(t.Sys, t.Dev, t.Dev + "/ttyUSB0", ours);
    EXPECT_EQ(r.Verdict, c.Verdict);
    EXPECT_EQ(r.Path, std::string(*c.Path ? t.Dev + "/" + c.Path : ""));
  }
}

TEST(EnumSysfs, EnumComPortsKeepsWhatTheListHeld) {
  std::vector<std::string> list = {"MYPORT"};
  EnumComPorts(list);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], "MYPORT");
}
#endif
}  // namespace
