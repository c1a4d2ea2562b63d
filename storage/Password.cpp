// SPDX-License-Identifier: MIT
// Configuration password: Argon2id hashes through libsodium, legacy plain values compared in
// constant time, the installation's initial password from Install.ini. Nothing here logs or
// keeps a typed password.
#include "Password.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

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

std::optional<std::string> ReadInitialPassword(const std::string& ADir) {
  std::ifstream in(std::filesystem::path(ADir) / "Install.ini", std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // editors' BOM
    first = false;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameKey(Trim(line.substr(0, eq)), "InitialPassword")) return Trim(line.substr(eq + 1));
  }
  return std::nullopt;
}
