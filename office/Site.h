// SPDX-License-Identifier: MIT
// zarnic-office: the office's pages over the central database, served by cpp-httplib.
// Everything read goes through the office role's connection in read-only transactions.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace Office {

struct TOptions {
  std::string Conninfo;
  std::string Host = "127.0.0.1";
  int Port = 8080;
  std::string Cert, Key;    // TLS; required for any address but 127.0.0.1, ::1, localhost
  bool Login = false;       // set when listening beyond the loopback address
  std::string LangDir;      // Lang.Eng and Lang.Rus
  // Login attempts: after this many failures for one user name or one client address, each
  // further attempt waits (doubling from 1 s, at most 15 min) before it is even checked.
  int FreeFailures = 5;
};

// The command line: --db CONNINFO [--listen ADDR:PORT] [--cert F --key F] [--lang-dir D].
// Raises std::invalid_argument with the reason.
TOptions ParseArgs(const std::vector<std::string>& AArgs);
// True for 127.0.0.1, ::1 and localhost: listening there needs neither TLS nor a login.
bool IsLoopback(const std::string& AHost);

class TSite {
 public:
  explicit TSite(const TOptions& AOptions);
  ~TSite();
  // Routes and handlers on ASrv (an httplib::SSLServer when TLS is on).
  void Mount(httplib::Server& ASrv);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace Office
