// SPDX-License-Identifier: MIT
// zarnic-office --db CONNINFO [--listen ADDR:PORT] [--cert FILE --key FILE] [--lang-dir DIR]
// Serves the office's pages; prints "listening on ADDR:PORT" once it accepts connections
// (port 0 picks a free one). SIGINT and SIGTERM end it.
#include <httplib.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "Central.h"
#include "Site.h"

namespace fs = std::filesystem;

namespace {

// The language files: --lang-dir, else the installed ones beside the program
// (../share/zarnic/Lang), else the source tree's.
std::string DefaultLangDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = self.parent_path().parent_path() / "share" / "zarnic" / "Lang";
    if (fs::exists(installed / "Lang.Eng", ec)) return installed.string();
  }
#ifdef ZARNIC_SOURCE_LANG
  if (fs::exists(fs::path(ZARNIC_SOURCE_LANG) / "Lang.Eng", ec)) return ZARNIC_SOURCE_LANG;
#endif
  return "/usr/share/zarnic/Lang";
}

}  // namespace

int main(int argc, char** argv) {
  Office::TOptions o;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
      if (a == "--help" || a == "-h") {
        std::cout << "usage: zarnic-office --db CONNINFO [--listen ADDR:PORT] [--cert FILE --key FILE]"
                     " [--lang-dir DIR]\n"
                     "Serves the office's pages from the central database (use a role of\n"
                     "zarnic_office). Listens on 127.0.0.1:8080 by default; any other address needs\n"
                     "TLS (--cert, --key) and users log in (zarnic-admin central user add).\n";
        return 0;
      }
    o = Office::ParseArgs(args);
    if (o.LangDir.empty()) o.LangDir = DefaultLangDir();
  } catch (const std::exception& e) {
    std::cerr << "zarnic-office: " << e.what() << "\n";
    return 1;
  }
  // Signals go to the waiting thread below, not to the server's threads.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Few heaps for the server's threads: memory freed by one is found by the next.
  mallopt(M_ARENA_MAX, 2);
  try {
    Office::TSite site(o);
    std::unique_ptr<httplib::Server> srv;
    if (!o.Cert.empty()) {
      auto tls = std::make_unique<httplib::SSLServer>(o.Cert.c_str(), o.Key.c_str());
      if (!tls->is_valid()) {
        std::cerr << "zarnic-office: cannot use the certificate " << o.Cert << " and key " << o.Key << "\n";
        return 1;
      }
      srv = std::move(tls);
    } else {
      srv = std::make_unique<httplib::Server>();
    }
    site.Mount(*srv);
    int port = o.Port;
    if (port == 0) {
      port = srv->bind_to_any_port(o.Host);
      if (port < 0) port = 0;
    } else if (!srv->bind_to_port(o.Host, port)) {
      port = 0;
    }
    if (port <= 0) {
      std::cerr << "zarnic-office: cannot listen on " << o.Host << ":" << o.Port << "\n";
      return 1;
    }
    std::cout << "listening on " << o.Host << ":" << port << (o.Cert.empty() ? "" : " (TLS)")
              << (o.Login ? ", login required" : "") << std::endl;
    std::thread stopper([&] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      srv->stop();
    });
    stopper.detach();
    srv->listen_after_bind();
    return 0;
  } catch (const Central::ECentralError& e) {
    std::cerr << "zarnic-office: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "zarnic-office: " << e.what() << "\n";
    return 1;
  }
}
