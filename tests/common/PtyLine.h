// SPDX-License-Identifier: MIT
// A pseudo-terminal whose master side the simulator serves; its slave is the station's port,
// reached through a symlink, as a USB adapter is through its stable name. HangUp is the
// adapter pulled: the controller's side closes.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Mx7Server.h"

class TPtyLine {
 public:
  TPtyLine(TMx7Sim& ASim, const std::string& ALink) {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
    FSlave = ::ptsname(FMaster);
    if (const int s = ::open(FSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); s >= 0) {
      termios t{};
      if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(s, TCSANOW, &t);
      }
      ::close(s);
    }
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    ::unlink(ALink.c_str());
    if (::symlink(FSlave.c_str(), ALink.c_str()) != 0) return;
    FServer = std::make_unique<TMx7Server>(ASim, FMaster, FMaster);
    FServer->StartThread();
  }
  ~TPtyLine() { HangUp(); }
  TPtyLine(const TPtyLine&) = delete;
  TPtyLine& operator=(const TPtyLine&) = delete;

  bool Ok() const { return FServer != nullptr; }
  void HangUp() {
    if (FServer) FServer->StopThread();
    FServer.reset();
    if (FMaster >= 0) ::close(FMaster);
    FMaster = -1;
  }

 private:
  int FMaster = -1;
  std::string FSlave;
  std::unique_ptr<TMx7Server> FServer;
};
