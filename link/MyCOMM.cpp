// SPDX-License-Identifier: MIT
// The serial port: Win32 serial API on Windows, termios + poll() elsewhere.
#include "MyCOMM.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

ECommError::ECommError(const std::string& APortName, int ACode)
    : std::runtime_error("Cannot open COM-port " + APortName), FCode(ACode) {}

bool TZMyComm::WriteIncomplete(const uint8_t* AData, int32_t ACount) {
  return Write(AData, ACount) < ACount;
}

bool TZMyComm::ReadIncomplete(uint8_t* ABuffer, int32_t ACount) {
  return Read(ABuffer, ACount) < ACount;
}

// ---------------------------------------------------------------------------------------
// Merge rule and registry walk (all platforms, so tests can feed a made-up registry)

namespace {
bool SameTextNoCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  }
  return true;
}

bool SameNameNoCase(const std::string& A, const char* B) { return SameTextNoCase(A, B); }
}  // namespace

std::string PortDevicePath(const std::string& APortName) {
#ifdef _WIN32
  return "\\\\?\\" + APortName;
#else
  return APortName.find('/') == std::string::npos ? "/dev/" + APortName : APortName;
#endif
}

void MergePortNames(std::vector<std::string>& AList, const std::vector<std::string>& ANames) {
  for (const std::string& name : ANames) {
    bool present = std::any_of(AList.begin(), AList.end(),
                               [&](const std::string& e) { return SameTextNoCase(e, name); });
    if (!present) AList.push_back(name);
  }
}

void EnumComPortsFrom(TRegistryReader& AReg, std::vector<std::string>& AList) {
  static const std::string kBios = "\\Enum\\BIOS\\*PNP0501";
  static const std::string kDeviceMap = "\\hardware\\devicemap\\serialcomm";
  std::vector<std::string> subkeys;
  if (AReg.SubKeys(kBios, subkeys)) {
    for (const std::string& sub : subkeys) {
      std::vector<TRegValue> values;
      if (!AReg.Values(kBios + "\\" + sub, values)) continue;
      for (const TRegValue& v : values) {
        if (SameNameNoCase(v.Name, "PortName") && v.PlainString) {
          MergePortNames(AList, {v.Data});
          break;
        }
      }
    }
  }
  std::vector<TRegValue> values;
  if (AReg.Values(kDeviceMap, values)) {
    for (const TRegValue& v : values)
      if (v.PlainString) MergePortNames(AList, {v.Data});
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------------------------------
// sysfs listing

namespace {
bool ExistsPath(const std::string& APath) {
  struct stat st;
  return ::stat(APath.c_str(), &st) == 0;
}

// ttyS10 after ttyS9: compare the name's letters, then its trailing number as a number.
bool NaturalLess(const std::string& A, const std::string& B) {
  auto split = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    unsigned long long num = 0;
    bool has = i < s.size();
    for (size_t k = i; k < s.size() && k < i + 18; ++k) num = num * 10 + (s[k] - '0');
    return std::make_tuple(s.substr(0, i), has, num, s);
  };
  return split(A) < split(B);
}

bool LooksLikeSerial(const std::string& AName) {
  static const char* const kSkip[] = {"tty", "console", "ptmx"};
  for (const char* p : kSkip)
    if (AName == p) return false;
  return AName.rfind("tty", 0) == 0 || AName.rfind("rfcomm", 0) == 0;
}
}  // namespace

std::vector<std::string> ListSysTtyPorts(const std::string& AClassDir) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(AClassDir.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !LooksLikeSerial(name)) continue;
    const std::string base = AClassDir + "/" + name;
    // Virtual consoles and pseudo-terminals have no device behind them.
    if (!ExistsPath(base + "/device/driver")) continue;
    // serial_core reports the UART type; 0 means no UART answered at that port.
    std::ifstream type(base + "/type");
    if (type) {
      long t = -1;
      if (!(type >> t) || t == 0) continue;
    }
    out.push_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), NaturalLess);
  return out;
}

void EnumComPorts(std::vector<std::string>& AList) { MergePortNames(AList, ListSysTtyPorts()); }

namespace {
std::string ReadSysValue(const std::filesystem::path& APath) {
  std::ifstream f(APath);
  std::string v;
  if (f) std::getline(f, v);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  return v;
}

// The tty name a device path leads to now ("/dev/ttyUSB0" and links to it: "ttyUSB0").
std::string TtyNameOf(const std::string& APath) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(APath, ec);
  if (ec) return std::string();
  return real.filename().string();
}
}  // namespace

bool TUsbIdentity::SameAdapter(const TUsbIdentity& AOther) const {
  if (!Usb || !AOther.Usb) return false;
  if (Vendor != AOther.Vendor || Product != AOther.Product || Interface != AOther.Interface)
    return false;
  if (!Serial.empty() || !AOther.Serial.empty()) return Serial == AOther.Serial;
  return UsbPath == AOther.UsbPath;
}

TUsbIdentity UsbIdentityOf(const std::string& ASysRoot, const std::string& ATtyName) {
  namespace fs = std::filesystem;
  TUsbIdentity id;
  if (ATtyName.empty() || ATtyName.find('/') != std::string::npos) return id;
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path(ASysRoot) / "class" / "tty" / ATtyName / "device", ec);
  if (ec) return id;
  const fs::path root = fs::canonical(ASysRoot, ec);
  if (ec) return id;
  // Up from the tty's device: the USB interface (bInterfaceNumber), then the USB device
  // (idVendor), never above the sysfs root.
  for (int depth = 0; depth < 16 && dir != root && dir.has_parent_path(); ++depth) {
    if (id.Interface.empty() && fs::exists(dir / "bInterfaceNumber", ec))
      id.Interface = ReadSysValue(dir / "bInterfaceNumber");
    if (fs::exists(dir / "idVendor", ec)) {
      id.Vendor = ReadSysValue(dir / "idVendor");
      id.Product = ReadSysValue(dir / "idProduct");
      id.Serial = ReadSysValue(dir / "serial");
      id.UsbPath = dir.filename().string();
      id.Usb = !id.Vendor.empty();
      return id;
    }
    dir = dir.parent_path();
  }
  return id;
}

TReopenChoice ChooseReopen(const std::string& ASysRoot, const std::string& ADevDir,
                           const std::string& AName, const TUsbIdentity& AOurs) {
  TReopenChoice c;
  const std::string atName = TtyNameOf(AName);
  bool another = false;
  if (!atName.empty()) {
    if (UsbIdentityOf(ASysRoot, atName).SameAdapter(AOurs)) {
      c.Verdict = TReopenChoice::Open;
      c.Path = AName;
      return c;
    }
    another = true;  // something else is at the name: never opened
  }
  // The same adapter under another number (the kernel gave it the next free one).
  DIR* d = ::opendir((ASysRoot + "/class/tty").c_str());
  if (d) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (!n.empty() && n[0] != '.' && n != atName) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const std::string& n : names) {
      if (!UsbIdentityOf(ASysRoot, n).SameAdapter(AOurs)) continue;
      const std::string path = ADevDir + "/" + n;
      if (!ExistsPath(path)) continue;  // its node not made yet
      c.Verdict = TReopenChoice::Open;
      c.Path = path;
      return c;
    }
  }
  c.Verdict = another ? TReopenChoice::Another : TReopenChoice::Missing;
  return c;
}

bool PortDevicePresent(const std::string& AName) {
  struct stat st;
  return ::stat(AName.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<std::string> ListStablePortNames(const std::string& ADir) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(ADir.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = ADir + "/" + name;
    struct stat st;
    // Only links that lead to a character device: a stale link names no adapter.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    out.push_back(path);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------
// POSIX port

namespace {
constexpr int64_t kReopenEveryMs = 500;

int64_t NowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

speed_t BaudToSpeed(int32_t ABaud) {
  switch (ABaud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// A pseudo-terminal slave (Unix98 majors 136..143): it accepts parity but does not keep it.
bool IsPtySlave(int AFd) {
  struct stat st;
  if (::fstat(AFd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned maj = major(st.st_rdev);
  return maj >= 136 && maj <= 143;
}

struct TDeviceId {
  dev_t Rdev = 0;
  int64_t NodeNs = 0;
  bool operator==(const TDeviceId& A) const { return Rdev == A.Rdev && NodeNs == A.NodeNs; }
};

TDeviceId DeviceIdOf(const struct stat& ASt) {
  return {ASt.st_rdev, static_cast<int64_t>(ASt.st_ctim.tv_sec) * 1000000000 + ASt.st_ctim.tv_nsec};
}

// A name that stays with its adapter (udev's links by serial number): followed to whatever
// device it leads to now.
bool IsStableName(const std::string& APath) {
  return APath.find("/serial/by-id/") != std::string::npos;
}
}  // namespace

struct TZMyComm::TPortState {
  bool Device = false;  // opened through the public constructor or OpenLater
  bool Retry = false;   // not open: Write tries to open it (OpenLater, or the device vanished)
  int LastError = 0;    // errno of the last failed open
  std::string Path;
  int32_t Baud = 9600, DcbFlags = 2;
  uint8_t Parity = 1, StopBits = 0, ByteSize = 8;
  bool HaveOrig = false;
  termios Orig{};
  // The device the port opened first (device number and when its node was made: a new
  // pseudo-terminal or adapter under an old number gets a new node), and the one the saved
  // settings came from.
  bool HaveDevice = false;
  TDeviceId Device0{};
  TDeviceId OrigDevice{};
  // The first device was a USB adapter: it is known by its identity, not its node.
  bool HaveUsb = false;
  TUsbIdentity Usb;
  std::string OpenPath;  // where it was opened last (its name, or its number after a replug)
  // Time-outs in milliseconds, Win32 meaning.
  uint32_t ReadInterval = 0, ReadMultiplier = 0, ReadConstant = 0;
  uint32_t WriteMultiplier = 0, WriteConstant = 0;
  int64_t LastReopenNs = 0;
  // A read ended on a frame's last byte (at LastByteNs): the rest of that transmission may
  // still be on the way.
  bool TrailWatch = false;
  int64_t LastByteNs = 0;
  // The last read ended on its frame at this time (0: it ran to the silence or failed).
  int64_t FrameEndNs = 0;
};

namespace {
// A port opened on a USB adapter remembers the adapter's identity for its reopen.
template <typename TState>
void NoteUsbIdentity(TState& AState, const std::string& APath) {
  const TUsbIdentity id = UsbIdentityOf("/sys", TtyNameOf(APath));
  AState.HaveUsb = id.Usb;
  AState.Usb = id;
}
}  // namespace

namespace {
// Opens and configures the device; returns the descriptor or -1 (errno kept meaningful).
// AExpect: only that device is taken; another one is closed untouched (nothing written, no
// setting changed) with *AOther set. ADevice: the device opened.
int OpenConfigured(const std::string& APath, int32_t ABaud, int32_t AFlags, uint8_t AParity,
                   uint8_t AStopBits, uint8_t AByteSize, termios* AOrig, bool* AHaveOrig,
                   const TDeviceId* AExpect = nullptr, TDeviceId* ADevice = nullptr,
                   bool* AOther = nullptr) {
  if (AOther) *AOther = false;
  int fd = ::open(APath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  auto fail = [&]() {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  };
  // A regular file or a directory must never pass for a port.
  if (!::isatty(fd)) return fail();
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail();
  const TDeviceId id = DeviceIdOf(st);
  if (AExpect && !(id == *AExpect)) {
    if (AOther) *AOther = true;
    errno = ENODEV;
    return fail();
  }
  if (ADevice) *ADevice = id;
  // flock keeps out other processes (root included); TIOCEXCL keeps out plain opens.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();
  if (::ioctl(fd, TIOCEXCL) != 0) return fail();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail();
  if (AOrig) *AOrig = t;
  if (AHaveOrig) *AHaveOrig = true;

  speed_t speed = BaudToSpeed(ABaud);
  if (speed == B0) return fail();
  // Raw mode, every flag named.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                      IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                      NOFLSH | TOSTOP);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS
#ifdef CMSPAR
                                      | CMSPAR
#endif
  );
  t.c_cflag |= CLOCAL | CREAD;
  switch (AByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  // Parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
  switch (AParity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: break;
  }
  // Stop bits 0 one, 1 one and a half (no termios equivalent: two), 2 two.
  if (AStopBits != 0) t.c_cflag |= CSTOPB;
  // Flag word: bit 1 parity checking, bit 2 CTS flow, bits 8/9 XON/XOFF out/in.
  if (AFlags & 0x2) t.c_iflag |= INPCK;
  if (AFlags & 0x4) t.c_cflag |= CRTSCTS;
  if (AFlags & 0x100) t.c_iflag |= IXON;
  if (AFlags & 0x200) t.c_iflag |= IXOFF;
  // Reads are driven by poll(); the driver never waits.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  // glibc reports EINVAL when a pseudo-terminal dropped PARENB and nothing else changed (a
  // second open after a program left the line set up, e.g. one that was killed); the
  // read-back below checks everything a pseudo-terminal keeps.
  if (::tcsetattr(fd, TCSANOW, &t) != 0 && !(errno == EINVAL && IsPtySlave(fd))) return fail();

  termios back{};
  if (::tcgetattr(fd, &back) != 0) return fail();
  tcflag_t cmask = CSIZE | CSTOPB | CLOCAL | CREAD | CRTSCTS | PARENB | PARODD;
  if (IsPtySlave(fd)) cmask &= ~static_cast<tcflag_t>(PARENB | PARODD);
  const tcflag_t lmask = ICANON | ECHO | ISIG | IEXTEN;
  const tcflag_t imask = INPCK | IXON | IXOFF | ICRNL | ISTRIP;
  if ((back.c_cflag & cmask) != (t.c_cflag & cmask) || (back.c_lflag & lmask) != (t.c_lflag & lmask) ||
      (back.c_iflag & imask) != (t.c_iflag & imask) || ::cfgetispeed(&back) != speed ||
      ::cfgetospeed(&back) != speed || (back.c_oflag & OPOST) != 0) {
    errno = EINVAL;
    return fail();
  }

  // DTR and RTS: bits 4-5 and 12-13 of the flag word, 0 = held inactive, 1 = active.
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) == 0) {  // not on a pseudo-terminal
    int dtr = (AFlags >> 4) & 3, rts = (AFlags >> 12) & 3;
    if (dtr == 1) bits |= TIOCM_DTR;
    if (dtr == 0) bits &= ~TIOCM_DTR;
    if (rts == 1) bits |= TIOCM_RTS;
    if (rts == 0) bits &= ~TIOCM_RTS;
    ::ioctl(fd, TIOCMSET, &bits);
  }
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}
}  // namespace

TZMyComm::TZMyComm(const std::string& APortName, int32_t ABaudRate, int32_t AInQueue,
                   int32_t AOutQueue, int32_t ADcbFlags, uint8_t AParity, uint8_t AStopBits,
                   uint8_t AByteSize)
    : FPortName(APortName), FOs(std::make_unique<TPortState>()) {
  (void)AInQueue;  // the tty layer sizes its own queues
  (void)AOutQueue;
  FOs->Device = true;
  FOs->Path = PortDevicePath(APortName);
  FOs->Baud = ABaudRate;
  FOs->DcbFlags = ADcbFlags;
  FOs->Parity = AParity;
  FOs->StopBits = AStopBits;
  FOs->ByteSize = AByteSize;
  if (APortName.empty()) throw ECommError(APortName, ENOENT);
  FHandle = OpenConfigured(FOs->Path, ABaudRate, ADcbFlags, AParity, AStopBits, AByteSize,
                           &FOs->Orig, &FOs->HaveOrig, nullptr, &FOs->Device0);
  if (FHandle < 0) throw ECommError(APortName, errno);
  FOs->HaveDevice = true;
  NoteUsbIdentity(*FOs, FOs->Path);
  FOs->OrigDevice = FOs->Device0;
}

std::string PortErrorReason(int ACode) {
  if (ACode == kErrAnotherDevice) return "another device is now at the port";
  return std::strerror(ACode);
}

void TZMyComm::TryReopen(bool ANow) {
  if (FHandle >= 0 || !FOs->Retry) return;
  const int64_t now = NowNs();
  if (!ANow && now - FOs->LastReopenNs < kReopenEveryMs * 1000000) return;
  FOs->LastReopenNs = now;
  if (FPortName.empty()) {
    FOs->LastError = ENOENT;
    return;
  }
  // Only the device that was open before: a name left behind (a symlink to a pseudo-terminal
  // that is gone, /dev/ttyUSB0 after an unplug) may lead to another device by now, which is
  // neither configured nor written to. A stable adapter name is followed.
  std::string path = FOs->Path;
  const TDeviceId* expect = nullptr;
  if (FOs->HaveUsb) {
    // A USB adapter comes back as a new node (new ctime, owner and mode set again by udev),
    // at its name or at another number: found by its identity before anything is opened; a
    // device of another kind at its name is refused by name, never opened.
    const TReopenChoice c = ChooseReopen("/sys", "/dev", FOs->Path, FOs->Usb);
    if (c.Verdict != TReopenChoice::Open) {
      FOs->LastError = c.Verdict == TReopenChoice::Another ? kErrAnotherDevice : ENOENT;
      return;
    }
    path = c.Path;
  } else {
    const bool stable = IsStableName(FOs->Path);
    expect = FOs->HaveDevice && !stable ? &FOs->Device0 : nullptr;
  }
  termios orig{};
  bool haveOrig = false;
  TDeviceId id{};
  bool other = false;
  const int fd = OpenConfigured(path, FOs->Baud, FOs->DcbFlags, FOs->Parity, FOs->StopBits,
                                FOs->ByteSize, &orig, &haveOrig, expect, &id, &other);
  if (fd < 0) {
    FOs->LastError = other ? kErrAnotherDevice : errno;
    return;
  }
  FOs->OpenPath = path;
  // The settings a program left on the line are restored only to the device they came from:
  // those of the first device are kept across its returns; a new device (a stable name that
  // leads to another one now) gives its own.
  if (!FOs->HaveOrig || !(id == FOs->OrigDevice)) {
    FOs->Orig = orig;
    FOs->HaveOrig = haveOrig;
    FOs->OrigDevice = id;
  }
  if (!FOs->HaveDevice) {
    FOs->HaveDevice = true;
    FOs->Device0 = id;
    NoteUsbIdentity(*FOs, path);
  }
  FHandle = fd;
  FOs->Retry = false;
  FOs->LastError = 0;
}

TZMyComm::TZMyComm(const std::string& APortName)
    : FPortName(APortName), FOs(std::make_unique<TPortState>()) {}

TZMyComm::~TZMyComm() {
  if (FHandle >= 0) {
    struct stat st;
    if (FOs->HaveOrig && ::fstat(FHandle, &st) == 0 && DeviceIdOf(st) == FOs->OrigDevice)
      ::tcsetattr(FHandle, TCSANOW, &FOs->Orig);
    ::ioctl(FHandle, TIOCNXCL);
    ::close(FHandle);
    FHandle = -1;
  }
}

bool TZMyComm::IsOpen() const { return FHandle >= 0; }

int32_t TZMyComm::SetTimeouts(int32_t AReadInterval, int32_t AReadMultiplier,
                              int32_t AReadConstant, int32_t AWriteMultiplier,
                              int32_t AWriteConstant) {
  FOs->ReadInterval = static_cast<uint32_t>(AReadInterval);
  FOs->ReadMultiplier = static_cast<uint32_t>(AReadMultiplier);
  FOs->ReadConstant = static_cast<uint32_t>(AReadConstant);
  FOs->WriteMultiplier = static_cast<uint32_t>(AWriteMultiplier);
  FOs->WriteConstant = static_cast<uint32_t>(AWriteConstant);
  return 0;
}

namespace {
// Waits for AEvents until ADeadlineNs (-1: no deadline; a past deadline still looks once).
// Returns revents, 0 on time-out.
short PollUntil(int AFd, short AEvents, int64_t ADeadlineNs) {
  for (;;) {
    timespec ts{};
    timespec* pts = nullptr;
    if (ADeadlineNs >= 0) {
      const int64_t left = std::max<int64_t>(0, ADeadlineNs - NowNs());
      ts.tv_sec = static_cast<time_t>(left / 1000000000);
      ts.tv_nsec = static_cast<long>(left % 1000000000);
      pts = &ts;
    }
    pollfd p{AFd, AEvents, 0};
    const int r = ::ppoll(&p, 1, pts, nullptr);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}
}  // namespace

int32_t TZMyComm::Write(const uint8_t* AData, int32_t ACount) {
  if (!FOs->Device) return 0;
  // Not open (yet, or any more): try to get it, at most every half second.
  TryReopen(false);
  if (FHandle < 0 || !AData || ACount <= 0) return 0;
  const int64_t total =
      static_cast<int64_t>(FOs->WriteMultiplier) * ACount + FOs->WriteConstant;
  const int64_t deadline = total > 0 ? NowNs() + total * 1000000 : -1;
  int32_t done = 0;
  while (done < ACount) {
    ssize_t w = ::write(FHandle, AData + done, static_cast<size_t>(ACount - done));
    if (w > 0) {
      done += static_cast<int32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short ev = PollUntil(FHandle, POLLOUT, deadline);
      if (ev == 0) break;  // write time-out: short count
      if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
        MarkGone();
        break;
      }
      continue;
    }
    MarkGone();  // EIO and friends: the device is gone
    break;
  }
  return done;
}

int32_t TZMyComm::Read(uint8_t* ABuffer, int32_t ACount) {
  return ReadDevice(ABuffer, ACount, nullptr, nullptr);
}

int32_t TZMyComm::ReadFrame(uint8_t* ABuffer, int32_t ACount, TFrameEndFn AFrameEnd,
                            const void* AContext) {
  if (FOs->Device) return ReadDevice(ABuffer, ACount, AFrameEnd, AContext);
  return Read(ABuffer, ACount);
}

int32_t TZMyComm::ReadReply(uint8_t* ABuffer, int32_t ACount, const TReplyRead& ARules) {
  FEarly = 0;
  if (FOs->Device) return ReadDevice(ABuffer, ACount, ARules.FrameEnd, ARules.Context, ARules.Begin);
  return ARules.FrameEnd ? ReadFrame(ABuffer, ACount, ARules.FrameEnd, ARules.Context)
                         : Read(ABuffer, ACount);
}

int32_t TZMyComm::ReadDevice(uint8_t* ABuffer, int32_t ACount, TFrameEndFn AFrameEnd,
                             const void* AContext, TReplyBeginFn ABegin) {
  FEarly = 0;
  const int64_t prevFrameEnd = FOs->FrameEndNs;
  FOs->FrameEndNs = 0;
  if (FHandle < 0 || !ABuffer || ACount <= 0) return 0;
  const uint32_t kMax = 0xFFFFFFFFu;
  const TPortState& o = *FOs;
  const int64_t start = NowNs();
  // Win32 rules: interval MAXDWORD with both totals 0 returns what is there at once;
  // interval and multiplier MAXDWORD with a constant returns on the first byte or at the
  // constant. Otherwise a total of 0 means no total limit and an interval of 0 no interval.
  bool immediate = o.ReadInterval == kMax && o.ReadMultiplier == 0 && o.ReadConstant == 0;
  bool firstByte = o.ReadInterval == kMax && o.ReadMultiplier == kMax && o.ReadConstant != 0 &&
                   o.ReadConstant != kMax;
  int64_t totalMs = -1;
  if (firstByte)
    totalMs = o.ReadConstant;
  else if (immediate)
    totalMs = 0;
  else if (o.ReadMultiplier != 0 || o.ReadConstant != 0)
    totalMs = static_cast<int64_t>(o.ReadMultiplier) * ACount + o.ReadConstant;
  const int64_t totalDeadline = totalMs >= 0 ? start + totalMs * 1000000 : -1;
  const int64_t intervalNs =
      (o.ReadInterval != 0 && o.ReadInterval != kMax) ? static_cast<int64_t>(o.ReadInterval) * 1000000 : -1;

  // Bytes in before this moment would still have come in on the previous reply's read.
  const int64_t earlyUntil =
      (prevFrameEnd > 0 && intervalNs >= 0) ? prevFrameEnd + intervalNs : -1;
  int32_t got = 0;
  int64_t lastByte = 0;
  bool begun = ABegin == nullptr;  // the reply has begun: the read interval runs
  bool polled = false;
  for (;;) {
    // In raw mode with VMIN = VTIME = 0 read() returns 0 both for "nothing yet" and for "the
    // other side is gone", so read only what poll() reports; 0 after that means gone.
    int64_t deadline = totalDeadline;
    if (got > 0 && begun && intervalNs >= 0) {
      const int64_t d = lastByte + intervalNs;
      deadline = deadline < 0 ? d : std::min(deadline, d);
    }
    if (polled && (immediate || (deadline >= 0 && NowNs() >= deadline))) return got;
    const short ev = PollUntil(FHandle, POLLIN, immediate ? start : deadline);
    polled = true;
    if (ev == 0) return got;  // time-out: a short count
    if (!(ev & POLLIN)) {     // POLLHUP, POLLERR, POLLNVAL without data
      MarkGone();
      return got;
    }
    const ssize_t r = ::read(FHandle, ABuffer + got, static_cast<size_t>(ACount - got));
    if (r > 0) {
      const int32_t checked = got;
      got += static_cast<int32_t>(r);
      lastByte = NowNs();
      if (earlyUntil >= 0 && lastByte < earlyUntil) FEarly = got;
      if (!begun) begun = ABegin(AContext, ABuffer, got) < got;
      if (AFrameEnd && AFrameEnd(AContext, ABuffer, checked, got) > 0) {
        FOs->TrailWatch = true;
        FOs->LastByteNs = lastByte;
        FOs->FrameEndNs = lastByte;
        return got;
      }
      if (got >= ACount || firstByte) return got;
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    MarkGone();  // 0 after POLLIN, EIO: the other side of a pseudo-terminal closed, a USB
    return got;  // adapter pulled
  }
}

void TZMyComm::MarkGone() {
  if (FHandle < 0) return;
  // One state change: close, so the lock goes and a re-created device can be opened again.
  ::ioctl(FHandle, TIOCNXCL);
  ::close(FHandle);
  FHandle = -1;
  FOs->Retry = true;
  FOs->LastError = ENODEV;
  FOs->LastReopenNs = NowNs();
}

void TZMyComm::Purge() {
  DropTrailing();
  if (FHandle < 0) return;
  int waiting = 0;  // what the flush throws away is counted too
  if (::ioctl(FHandle, FIONREAD, &waiting) == 0 && waiting > 0) FDiscarded += waiting;
  ::tcflush(FHandle, TCIOFLUSH);
}

// Bytes that follow a frame without a pause of 3.5 character times (the gap that separates
// frames on a serial line) belong to its transmission: they are read and dropped until the
// line has been quiet that long, so that none of them arrives after the flush and passes for
// the start of the next reply. Costs nothing once the line has been quiet since the frame.
void TZMyComm::DropTrailing() {
  if (!FOs->TrailWatch) return;
  FOs->TrailWatch = false;
  if (FHandle < 0 || FOs->Baud <= 0) return;
  const int64_t bits = 1 + FOs->ByteSize + (FOs->Parity != 0 ? 1 : 0) + (FOs->StopBits != 0 ? 2 : 1);
  const int64_t gapNs = 7 * bits * 1000000000LL / (2 * FOs->Baud);
  const int64_t limit = NowNs() + 100 * 1000000LL;  // a line that never goes quiet
  int64_t last = FOs->LastByteNs;
  uint8_t scratch[256];
  for (;;) {
    const short ev = PollUntil(FHandle, POLLIN, std::min(last + gapNs, limit));
    if (ev == 0) return;
    if (!(ev & POLLIN)) {
      MarkGone();
      return;
    }
    const ssize_t r = ::read(FHandle, scratch, sizeof scratch);
    if (r > 0) {
      FDiscarded += r;
      last = NowNs();
      if (last >= limit) return;
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    MarkGone();
    return;
  }
}

void TZMyComm::SetBreak(bool AClear) {
  if (FHandle < 0) return;
  ::ioctl(FHandle, AClear ? TIOCCBRK : TIOCSBRK);
}

#else  // _WIN32
// A COM name says nothing without opening it: every name counts as present.
bool PortDevicePresent(const std::string&) { return true; }

// ---------------------------------------------------------------------------------------
// Win32 port

struct TZMyComm::TPortState {
  bool Retry = false;  // not open: Write tries to open it (OpenLater)
  int LastError = 0;   // GetLastError of the last failed open
  bool Device = false;
  std::string Path;
  int32_t Baud = 9600, DcbFlags = 2, InQueue = 256, OutQueue = 256;
  uint8_t Parity = 1, StopBits = 0, ByteSize = 8;
  bool HaveTimeouts = false;
  COMMTIMEOUTS Timeouts{};
  ULONGLONG LastReopenMs = 0;
};

namespace {
HANDLE OpenWinPort(const std::string& APath, int32_t ABaudRate, int32_t AInQueue,
                   int32_t AOutQueue, int32_t ADcbFlags, uint8_t AParity, uint8_t AStopBits,
                   uint8_t AByteSize) {
  HANDLE h = ::CreateFileA(APath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  // Results not examined: a port that rejects the settings shows as failing exchanges.
  ::SetupComm(h, static_cast<DWORD>(AInQueue), static_cast<DWORD>(AOutQueue));
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  ::GetCommState(h, &dcb);
  dcb.BaudRate = static_cast<DWORD>(ABaudRate);
  // The flag word is the 32-bit bit-field block right after BaudRate.
  const DWORD flags = static_cast<DWORD>(ADcbFlags);
  static_assert(sizeof(DWORD) == 4, "DWORD");
  std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
              &flags, sizeof flags);
  dcb.Parity = AParity;
  dcb.StopBits = AStopBits;
  dcb.ByteSize = AByteSize;
  ::SetCommState(h, &dcb);
  return h;
}
}  // namespace

TZMyComm::TZMyComm(const std::string& APortName, int32_t ABaudRate, int32_t AInQueue,
                   int32_t AOutQueue, int32_t ADcbFlags, uint8_t AParity, uint8_t AStopBits,
                   uint8_t AByteSize)
    : FPortName(APortName), FOs(std::make_unique<TPortState>()) {
  FOs->Device = true;
  HANDLE h = OpenWinPort(PortDevicePath(APortName), ABaudRate, AInQueue, AOutQueue, ADcbFlags,
                         AParity, AStopBits, AByteSize);
  if (h == INVALID_HANDLE_VALUE) throw ECommError(APortName, static_cast<int>(::GetLastError()));
  FHandle = h;
}

std::string PortErrorReason(int ACode) {
  if (ACode == kErrAnotherDevice) return "another device is now at the port";
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ACode), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "error " + std::to_string(ACode);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return out;
}

void TZMyComm::TryReopen(bool ANow) {
  if (IsOpen() || !FOs->Retry) return;
  const ULONGLONG now = ::GetTickCount64();
  if (!ANow && now - FOs->LastReopenMs < 500) return;
  FOs->LastReopenMs = now;
  HANDLE h = OpenWinPort(FOs->Path, FOs->Baud, FOs->InQueue, FOs->OutQueue, FOs->DcbFlags,
                         FOs->Parity, FOs->StopBits, FOs->ByteSize);
  if (h == INVALID_HANDLE_VALUE) {
    FOs->LastError = static_cast<int>(::GetLastError());
    return;
  }
  FHandle = h;
  if (FOs->HaveTimeouts) ::SetCommTimeouts(h, &FOs->Timeouts);
  FOs->Retry = false;
  FOs->LastError = 0;
}

TZMyComm::TZMyComm(const std::string& APortName)
    : FPortName(APortName), FOs(std::make_unique<TPortState>()) {}

TZMyComm::~TZMyComm() {
  if (FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
  FHandle = nullptr;
}

bool TZMyComm::IsOpen() const { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }

void TZMyComm::MarkGone() {}

int32_t TZMyComm::SetTimeouts(int32_t AReadInterval, int32_t AReadMultiplier,
                              int32_t AReadConstant, int32_t AWriteMultiplier,
                              int32_t AWriteConstant) {
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = static_cast<DWORD>(AReadInterval);
  t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(AReadMultiplier);
  t.ReadTotalTimeoutConstant = static_cast<DWORD>(AReadConstant);
  t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(AWriteMultiplier);
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(AWriteConstant);
  FOs->Timeouts = t;
  FOs->HaveTimeouts = true;
  if (!IsOpen()) return 0;  // applied when the port opens
  ::SetCommTimeouts(FHandle, &t);
  return static_cast<int32_t>(::GetLastError());
}

int32_t TZMyComm::Write(const uint8_t* AData, int32_t ACount) {
  TryReopen(false);
  if (!IsOpen() || !AData || ACount <= 0) return 0;
  DWORD written = 0;
  if (!::WriteFile(FHandle, AData, static_cast<DWORD>(ACount), &written, nullptr)) return 0;
  return static_cast<int32_t>(written);
}

int32_t TZMyComm::Read(uint8_t* ABuffer, int32_t ACount) {
  if (!IsOpen() || !ABuffer || ACount <= 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(FHandle, ABuffer, static_cast<DWORD>(ACount), &got, nullptr)) return 0;
  return static_cast<int32_t>(got);
}

// The specified read (interval time-out) stays; the caller takes the frame from what came.
int32_t TZMyComm::ReadFrame(uint8_t* ABuffer, int32_t ACount, TFrameEndFn, const void*) {
  return Read(ABuffer, ACount);
}

int32_t TZMyComm::ReadReply(uint8_t* ABuffer, int32_t ACount, const TReplyRead& ARules) {
  FEarly = 0;
  return ARules.FrameEnd ? ReadFrame(ABuffer, ACount, ARules.FrameEnd, ARules.Context)
                         : Read(ABuffer, ACount);
}

void TZMyComm::Purge() {
  if (!IsOpen()) return;
  DWORD errors = 0;
  COMSTAT stat{};
  if (::ClearCommError(FHandle, &errors, &stat) && stat.cbInQue > 0) FDiscarded += stat.cbInQue;
  ::PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void TZMyComm::SetBreak(bool AClear) {
  if (!IsOpen()) return;
  if (AClear)
    ::ClearCommBreak(FHandle);
  else
    ::SetCommBreak(FHandle);
}

// The registry of this machine, HKEY_LOCAL_MACHINE, read only.
namespace {
class TWinRegistry : public TRegistryReader {
 public:
  bool SubKeys(const std::string& AKey, std::vector<std::string>& ANames) override {
    HKEY k;
    if (!Open(AKey, k)) return false;
    DWORD maxLen = 0;
    ::RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    std::vector<char> name(maxLen + 2);
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(name.size());
      LONG r = ::RegEnumKeyExA(k, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_MORE_DATA) {
        name.resize(name.size() * 2 + 64);
        --i;
        continue;
      }
      if (r != ERROR_SUCCESS) break;
      ANames.emplace_back(name.data(), len);
    }
    ::RegCloseKey(k);
    return true;
  }

  bool Values(const std::string& AKey, std::vector<TRegValue>& AValues) override {
    HKEY k;
    if (!Open(AKey, k)) return false;
    DWORD maxName = 0, maxData = 0;
    ::RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                       &maxData, nullptr, nullptr);
    std::vector<char> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
      DWORD nameLen = static_cast<DWORD>(name.size());
      DWORD dataLen = static_cast<DWORD>(data.size());
      DWORD type = 0;
      LONG r = ::RegEnumValueA(k, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
      if (r == ERROR_MORE_DATA) {
        name.resize(name.size() * 2 + 64);
        data.resize(data.size() * 2 + 64);
        --i;
        continue;
      }
      if (r != ERROR_SUCCESS) break;
      TRegValue v;
      v.Name.assign(name.data(), nameLen);
      v.PlainString = type == REG_SZ;
      if (v.PlainString) {
        size_t n = dataLen;
        while (n > 0 && data[n - 1] == 0) --n;  // stored with its terminator (or several)
        v.Data.assign(reinterpret_cast<const char*>(data.data()), n);
      }
      AValues.push_back(std::move(v));
    }
    ::RegCloseKey(k);
    return true;
  }

 private:
  static bool Open(const std::string& AKey, HKEY& AOut) {
    // Paths are given from the root; the API wants them relative to it.
    std::string rel = AKey;
    while (!rel.empty() && rel[0] == '\\') rel.erase(0, 1);
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, rel.c_str(), 0, KEY_READ, &AOut) == ERROR_SUCCESS;
  }
};
}  // namespace

void EnumComPorts(std::vector<std::string>& AList) {
  TWinRegistry reg;
  EnumComPortsFrom(reg, AList);
}

std::vector<std::string> ListSysTtyPorts(const std::string&) { return {}; }

std::vector<std::string> ListStablePortNames(const std::string&) { return {}; }

// COM ports are opened by name; no USB identity is read here.
bool TUsbIdentity::SameAdapter(const TUsbIdentity&) const { return false; }
TUsbIdentity UsbIdentityOf(const std::string&, const std::string&) { return {}; }
TReopenChoice ChooseReopen(const std::string&, const std::string&, const std::string& AName,
                           const TUsbIdentity&) {
  TReopenChoice c;
  c.Verdict = TReopenChoice::Open;
  c.Path = AName;
  return c;
}
#endif

// ---------------------------------------------------------------------------------------
// Ports opened late (all platforms)

std::unique_ptr<TZMyComm> TZMyComm::OpenLater(const std::string& APortName, int32_t ABaudRate,
                                              int32_t ADcbFlags, uint8_t AParity,
                                              uint8_t AStopBits, uint8_t AByteSize) {
  std::unique_ptr<TZMyComm> port(new TZMyComm(APortName));
  TPortState& o = *port->FOs;
  o.Device = true;
  o.Retry = true;
  o.Path = PortDevicePath(APortName);
  o.Baud = ABaudRate;
  o.DcbFlags = ADcbFlags;
  o.Parity = AParity;
  o.StopBits = AStopBits;
  o.ByteSize = AByteSize;
  port->TryReopen(true);
  return port;
}

int TZMyComm::LastOpenError() const { return FOs->LastError; }
