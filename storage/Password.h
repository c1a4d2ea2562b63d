// SPDX-License-Identifier: MIT
// Stored form of the configuration password: an Argon2id hash text ("$argon2id$..."),
// or a plain password kept by an older Config.db.
#pragma once
#include <optional>
#include <string>

// A fresh salted hash of APassword.
std::string HashPassword(const std::string& APassword);
// True when AStored is in the hash form this system writes.
bool IsPasswordHash(const std::string& AStored);
// Hash form: verified against the hash; otherwise compared exactly (constant time).
bool CheckPassword(const std::string& ATyped, const std::string& AStored);
// ADir/Install.ini as far as the initial password goes. The file is UTF-8 (a byte-order
// mark allowed), or UTF-16 LE or BE when it starts with the mark; CR, LF and CRLF all end a
// line.
struct TInstallIni {
  // The value of the first "InitialPassword=" line; nullopt without file or line, and for an
  // empty value (which sets no password, as if the line were missing).
  std::optional<std::string> InitialPassword;
  bool HasPasswordLine = false;  // any "InitialPassword=" line, empty or not
  // The number (from 1) of the first "InitialPassword=" line when its value is not text
  // (bytes of an 8-bit code page): then InitialPassword is nullopt. 0 otherwise.
  int InvalidPasswordLine = 0;
  std::string Problem;  // the file exists but was not read (not a regular file, unreadable)
};
TInstallIni ReadInstallIni(const std::string& ADir = ".");
// The initial password of ReadInstallIni.
std::optional<std::string> ReadInitialPassword(const std::string& ADir = ".");
// Removes every "InitialPassword=" line from ADir/Install.ini, keeping all other lines byte
// for byte, in the file's encoding and line ends (the file is replaced in one step and keeps
// its mode). Returns false when there was no such line; raises EFileError when the file
// cannot be rewritten.
bool RemoveInitialPassword(const std::string& ADir = ".");
