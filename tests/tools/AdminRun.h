// SPDX-License-Identifier: MIT
// Runs the real zarnic-admin binary and captures its exit code and output.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "../storage/TempDir.h"

struct TRun {
  int Code = -1;  // -1: the program did not exit normally; 124: stopped after 60 s
  std::string Out, Err;
};

// zarnic-admin [--dir ADir] AArgs, with AInput on standard input (none: /dev/null); no --dir
// when ADir is empty. AArgs go to the shell as they stand (quote paths in them). The streams
// pass through files in ATmp.
inline TRun RunAdmin(const TTempDir& ATmp, const std::string& ADir, const std::string& AArgs,
                     const std::optional<std::string>& AInput = std::nullopt) {
  const std::string out = ATmp.File("stdout"), err = ATmp.File("stderr");
  std::string in = "/dev/null";
  if (AInput) {
    in = ATmp.File("stdin");
    WriteFile(in, *AInput);
  }
  // A generous limit: a command blocked (on a named pipe, say) ends with code 124 instead
  // of hanging the test.
  std::string cmd = std::string("timeout 60 '") + ZARNIC_ADMIN + "'";
  if (!ADir.empty()) cmd += " --dir '" + ADir + "'";
  cmd += " " + AArgs + " <'" + in + "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  TRun r;
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadFile(out);
  r.Err = ReadFile(err);
  return r;
}
