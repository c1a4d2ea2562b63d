// SPDX-License-Identifier: MIT
// zarnic-admin's argument handling, in process: tools/zarnic-admin.cpp is compiled into
// this target with its main renamed to zarnic_admin_main, and each fuzz input runs a short
// script of invocations in a fresh working directory. Checked: no crash, an exit code of
// 0, 1 or 2, and nothing written outside that directory.
//
// Input: text lines, one invocation each (arguments split at single blanks, so two blanks
// give an empty argument), at most 8. Two kinds of line prepare the run instead:
//   <TEXT  standard input for the following invocations, '|' standing for a line end;
//   #TEXT  a line appended to Lang/Lang.Eng of the working directory.
// The value of --dir is kept inside the working directory: a leading '/' is dropped and a
// ".." component becomes "up".
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"

int zarnic_admin_main(int argc, char** argv);

// The Argon2id hash at the station's limits (64 MiB, ~0.2 s) would hold the fuzzer to a
// few runs a second; zarnic-admin.cpp is compiled with HashPassword renamed to this, which
// writes a hash of the same form at libsodium's smallest limits.
std::string FuzzHashPassword(const std::string& APassword) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, APassword.data(), APassword.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0)
    throw std::runtime_error("hashing failed");
  return out;
}

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* AWhat) { fuzzref::Fail("admin_args_fuzz", AWhat); }

fs::path GRoot;  // holds only "work"; anything else appearing here is a write outside
fs::path GWork;

std::vector<std::string> Split(const std::string& ALine) {
  std::vector<std::string> out(1);
  for (char c : ALine) {
    if (c == ' ')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::string InsideDir(const std::string& ADir) {
  std::string result;
  std::string part;
  std::istringstream in(ADir);
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    if (result.size()) result += '/';
    result += part == ".." ? "up" : part;
  }
  return ADir.empty() ? ADir : result.empty() ? "." : result;
}

class TNullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) Fail("sodium_init");
  // In memory when the machine has it: the databases sync on every commit. The directory
  // is named after this process; those of processes that are gone (a run that crashed
  // leaves its directory behind) are removed.
  const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  const std::string prefix = "zarnic-admin-fuzz.";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
  }
  GRoot = base / (prefix + std::to_string(getpid()));
  fs::remove_all(GRoot, ec);
  if (!fs::create_directory(GRoot)) Fail("cannot create the working directory");
  GWork = GRoot / "work";
  fs::create_directory(GWork);
  fs::current_path(GWork);
  // Never a terminal: the password prompt would wait for one.
  if (!std::freopen("/dev/null", "r", stdin)) Fail("stdin");
  std::atexit([] {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(GRoot, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(GWork)) fs::remove_all(e.path(), ec);

  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  std::istringstream lines(text);
  std::string line, input;
  static TNullBuf null;
  int runs = 0;
  while (runs < 8 && std::getline(lines, line)) {
    if (!line.empty() && line[0] == '<') {
      input = line.substr(1);
      for (char& c : input)
        if (c == '|') c = '\n';
      continue;
    }
    if (!line.empty() && line[0] == '#') {
      fs::create_directories(GWork / "Lang", ec);
      std::ofstream(GWork / "Lang" / "Lang.Eng", std::ios::app | std::ios::binary) << line.substr(1) << "\n";
      continue;
    }
    std::vector<std::string> args = Split(line);
    // A real argument ends at its first NUL byte; cut there before --dir is checked.
    for (auto& a : args) a = a.c_str();
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--dir" && i + 1 < args.size())
        args[i + 1] = InsideDir(args[i + 1]), ++i;
      else if (args[i].rfind("--dir=", 0) == 0)
        args[i] = "--dir=" + InsideDir(args[i].substr(6));
    }
    std::vector<char*> argv;
    std::string name = "zarnic-admin";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::istringstream stdinText(input);
    auto* oldIn = std::cin.rdbuf(stdinText.rdbuf());
    auto* oldOut = std::cout.rdbuf(&null);
    auto* oldErr = std::cerr.rdbuf(&null);
    const int rc = zarnic_admin_main(static_cast<int>(argv.size() - 1), argv.data());
    std::cin.rdbuf(oldIn);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    for (std::ios* s : {static_cast<std::ios*>(&std::cin), static_cast<std::ios*>(&std::cout),
                        static_cast<std::ios*>(&std::cerr)})
      s->clear();
    ++runs;

    if (rc < 0 || rc > 2) Fail("exit code other than 0, 1 or 2");
    if (fs::current_path() != GWork) Fail("the working directory changed");
    for (const auto& e : fs::directory_iterator(GRoot))
      if (e.path().filename() != "work") Fail("a file was written outside the working directory");
  }
  return 0;
}
