// SPDX-License-Identifier: MIT
// Configuration password: Argon2id hashes through libsodium, legacy plain values compared in
// constant time, the installation's initial password from Install.ini (read only when it is a
// regular file; its line is removed once the hash is stored). Nothing here logs or keeps a
// typed password.
#include "Password.h"

#include <sodium.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "StationFiles.h"

namespace {

constexpr char kHashPrefix[] = "$argon2id$";

void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// A keyed digest of a legacy plain value. The key is random per process, so digests say
// nothing outside it.
void PlainDigest(const std::string& AText, unsigned char (&AOut)[crypto_generichash_BYTES]) {
  static unsigned char key[crypto_generichash_KEYBYTES];
  static std::once_flag once;
  std::call_once(once, [] { randombytes_buf(key, sizeof key); });
  crypto_generichash(AOut, sizeof AOut, reinterpret_cast<const unsigned char*>(AText.data()),
                     AText.size(), key, sizeof key);
}

std::string Trim(const std::string& AText) {
  const auto b = AText.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = AText.find_last_not_of(" \t\r\n");
  return AText.substr(b, e - b + 1);
}

bool SameKey(const std::string& A, const char* B) {
  size_t i = 0;
  for (; i < A.size() && B[i]; ++i)
    if ((A[i] | 0x20) != (B[i] | 0x20)) return false;
  return i == A.size() && !B[i];
}

}  // namespace

std::string HashPassword(const std::string& APassword) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, APassword.data(), APassword.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("out of memory while hashing the password");
  std::string r(out);
  sodium_memzero(out, sizeof out);
  return r;
}

bool IsPasswordHash(const std::string& AStored) {
  return AStored.compare(0, sizeof kHashPrefix - 1, kHashPrefix) == 0;
}

bool CheckPassword(const std::string& ATyped, const std::string& AStored) {
  InitSodium();
  if (IsPasswordHash(AStored)) {
    if (AStored.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(AStored.c_str(), ATyped.data(), ATyped.size()) == 0;
  }
  // Legacy plain value. Both sides are reduced to fixed-size keyed digests and those are
  // compared with sodium_memcmp, so the time taken does not depend on where the texts first
  // differ, nor on whether their lengths match; only the hashing time grows with the lengths.
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  PlainDigest(ATyped, a);
  PlainDigest(AStored, b);
  const bool same = sodium_memcmp(a, b, sizeof a) == 0;
  sodium_memzero(a, sizeof a);
  return same;
}

namespace {

std::string InstallIniPath(const std::string& ADir) {
  return (std::filesystem::path(ADir) / "Install.ini").string();
}

// The lines of AData with their line ends (a last line without one included).
std::vector<std::string> SplitKeepingEnds(const std::string& AData) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AData.size()) {
    size_t end = AData.find('\n', start);
    end = end == std::string::npos ? AData.size() : end + 1;
    lines.push_back(AData.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The value when ALine is an "InitialPassword=" line (key trimmed, any case).
std::optional<std::string> PasswordLineValue(std::string ALine, bool AFirst) {
  if (AFirst && ALine.compare(0, 3, "\xEF\xBB\xBF") == 0) ALine.erase(0, 3);  // editors' BOM
  const auto eq = ALine.find('=');
  if (eq == std::string::npos) return std::nullopt;
  if (!SameKey(Trim(ALine.substr(0, eq)), "InitialPassword")) return std::nullopt;
  return Trim(ALine.substr(eq + 1));
}

}  // namespace

TInstallIni ReadInstallIni(const std::string& ADir) {
  TInstallIni r;
  TFileRead file = ReadRegularFile(InstallIniPath(ADir), 1u << 20);
  if (file.Status == TFileReadStatus::Missing) return r;
  if (file.Status != TFileReadStatus::Ok) {
    r.Problem = file.Error;
    return r;
  }
  bool first = true;
  for (std::string& line : SplitKeepingEnds(file.Data)) {
    auto value = PasswordLineValue(line, first);
    first = false;
    sodium_memzero(line.data(), line.size());
    if (!value) continue;
    r.HasPasswordLine = true;  // the first such line counts
    if (!value->empty()) r.InitialPassword = std::move(*value);
    break;
  }
  if (!file.Data.empty()) sodium_memzero(file.Data.data(), file.Data.size());
  return r;
}

std::optional<std::string> ReadInitialPassword(const std::string& ADir) {
  return ReadInstallIni(ADir).InitialPassword;
}

bool RemoveInitialPassword(const std::string& ADir) {
  const std::string path = InstallIniPath(ADir);
  TFileRead file = ReadRegularFile(path, 1u << 20);
  if (file.Status == TFileReadStatus::Missing) return false;
  if (file.Status != TFileReadStatus::Ok) throw EFileError(file.Error);
  std::string kept;
  bool removed = false, first = true;
  for (std::string& line : SplitKeepingEnds(file.Data)) {
    if (PasswordLineValue(line, first)) {
      removed = true;
      // A byte-order mark in front of a removed first line stays in front of the next one.
      if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) kept += "\xEF\xBB\xBF";
    } else {
      kept += line;
    }
    first = false;
    sodium_memzero(line.data(), line.size());
  }
  sodium_memzero(file.Data.data(), file.Data.size());
  if (removed) ReplaceFileContents(path, kept);
  return removed;
}
