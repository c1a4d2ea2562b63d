// SPDX-License-Identifier: MIT
// Measures what the port's read time-outs do on this system (Windows, or Wine with a COM
// port mapped to pty_peer). For each scenario letter it writes the letter, reads 256 bytes
// and prints the count and the time the read took. Also lists EnumComPorts.
//   comm_probe --ports
//   comm_probe COM7 NBTSGF
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MyCOMM.h"

namespace {
// The station's port, with its handle at hand for the raw ReadFile of scenario 'n'.
class TProbePort : public TZMyComm {
 public:
  using TZMyComm::TZMyComm;
  HANDLE Handle() const { return static_cast<HANDLE>(FHandle); }
};

void PrintState(HANDLE AHandle, const char* AWhen) {
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  const BOOL ok = ::GetCommState(AHandle, &dcb);
  std::printf("GetCommState %s: %d baud %lu parity %u stopbits %u bytesize %u fBinary %u "
              "fParity %u fDtrControl %u fRtsControl %u fOutX %u fInX %u\n",
              AWhen, static_cast<int>(ok), static_cast<unsigned long>(dcb.BaudRate),
              static_cast<unsigned>(dcb.Parity), static_cast<unsigned>(dcb.StopBits),
              static_cast<unsigned>(dcb.ByteSize), static_cast<unsigned>(dcb.fBinary),
              static_cast<unsigned>(dcb.fParity), static_cast<unsigned>(dcb.fDtrControl),
              static_cast<unsigned>(dcb.fRtsControl), static_cast<unsigned>(dcb.fOutX),
              static_cast<unsigned>(dcb.fInX));
}

double NowMs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(freq.QuadPart);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--ports") == 0) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    for (const std::string& p : ports) std::printf("port %s\n", p.c_str());
    std::printf("ports %zu\n", ports.size());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: comm_probe --ports | comm_probe PORT SCENARIOS\n");
    return 2;
  }
  try {
    TProbePort port(argv[1], 9600, 256, 256, 2, 1, 0, 8);
    // What the driver kept of the line settings the port's constructor wrote.
    PrintState(port.Handle(), "after open");
    // The constructor does not look at SetCommState's result: ask again with the same values.
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    ::GetCommState(port.Handle(), &dcb);
    dcb.BaudRate = 9600;
    const DWORD flags = 2;
    std::memcpy(reinterpret_cast<unsigned char*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
                &flags, sizeof flags);
    dcb.Parity = ODDPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.ByteSize = 8;
    ::SetLastError(0);
    const BOOL set = ::SetCommState(port.Handle(), &dcb);
    std::printf("SetCommState(9600, flags 2, odd, one, 8) %d GetLastError %lu\n",
                static_cast<int>(set), static_cast<unsigned long>(::GetLastError()));
    PrintState(port.Handle(), "after SetCommState");
    ::SetLastError(0);
    const int32_t err = port.SetTimeouts(25, 2, 100, 10, 200);
    COMMTIMEOUTS t;
    ::GetCommTimeouts(port.Handle(), &t);
    std::printf("settimeouts %d readback %lu %lu %lu %lu %lu\n", static_cast<int>(err),
                static_cast<unsigned long>(t.ReadIntervalTimeout),
                static_cast<unsigned long>(t.ReadTotalTimeoutMultiplier),
                static_cast<unsigned long>(t.ReadTotalTimeoutConstant),
                static_cast<unsigned long>(t.WriteTotalTimeoutMultiplier),
                static_cast<unsigned long>(t.WriteTotalTimeoutConstant));
    for (const char* s = argv[2]; *s; ++s) {
      port.Purge();
      const uint8_t code = static_cast<uint8_t>(*s);
      if (port.Write(&code, 1) != 1) {
        std::printf("scenario %c write failed\n", *s);
        return 1;
      }
      uint8_t buf[256];
      const double t0 = NowMs();
      if (*s == 'n') {
        // The same unanswered read as 'N', straight through ReadFile, to see its result.
        DWORD got = 0;
        ::SetLastError(0);
        const BOOL ok = ::ReadFile(port.Handle(), buf, 256, &got, nullptr);
        const DWORD lastError = ::GetLastError();
        const double t1 = NowMs();
        std::printf("scenario n bytes %lu ms %.1f ReadFile %d GetLastError %lu\n",
                    static_cast<unsigned long>(got), t1 - t0, static_cast<int>(ok),
                    static_cast<unsigned long>(lastError));
      } else {
        const int32_t n = port.Read(buf, 256);
        const double t1 = NowMs();
        std::printf("scenario %c bytes %d ms %.1f\n", *s, static_cast<int>(n), t1 - t0);
      }
      std::fflush(stdout);
      ::Sleep(1500);  // let a pattern that outlasts the read end before the next purge
    }
  } catch (const ECommError& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
  return 0;
}
