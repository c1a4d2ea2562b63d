// SPDX-License-Identifier: MIT
#include "Secret.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

std::optional<std::string> ReadSecretLine(const char* APrompt) {
  // The prompt and the echo change happen only on a terminal; piped input is read as it comes.
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::fputs(APrompt, stderr);
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // ECHONL still echoes the newline, so the cursor moves on after the hidden text.
      quiet.c_lflag |= ECHONL;
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // Settings are restored before got is checked, so echo comes back even at end of input.
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
