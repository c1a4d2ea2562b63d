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

// Install.ini as editors write it: UTF-8 with or without a byte-order mark, or UTF-16 (LE or
// BE) with one; lines ended by CR, LF or CRLF. Each line keeps its raw bytes (line end
// included), so a rewrite gives back every kept line exactly as it was, in the file's own
// encoding and line ends.
struct TIniLine {
  std::string Raw;   // the bytes of the line, its line end included
  std::string Text;  // the line without its end, as UTF-8
  bool Valid = true; // Text is well-formed text (an 8-bit code page is not)
};
struct TIniFile {
  std::string Bom;  // the byte-order mark the file starts with, if any
  std::vector<TIniLine> Lines;
};

bool ValidUtf8(const std::string& AText) {
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = s[i];
    size_t len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    const unsigned min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void AppendUtf8(std::string& AOut, unsigned ACp) {
  if (ACp < 0x80) {
    AOut += static_cast<char>(ACp);
  } else if (ACp < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACp >> 6));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else if (ACp < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACp >> 12));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACp >> 18));
    AOut += static_cast<char>(0x80 | ((ACp >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  }
}

TIniFile DecodeIni(const std::string& AData) {
  TIniFile f;
  size_t pos = 0;
  int unit = 1;        // bytes per code unit
  bool big = false;    // UTF-16 byte order
  if (AData.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    f.Bom = AData.substr(0, 3);
  } else if (AData.compare(0, 2, "\xFF\xFE") == 0) {
    f.Bom = AData.substr(0, 2);
    unit = 2;
  } else if (AData.compare(0, 2, "\xFE\xFF") == 0) {
    f.Bom = AData.substr(0, 2);
    unit = 2;
    big = true;
  }
  pos = f.Bom.size();
  // Code unit at byte offset AAt (a trailing odd byte reads as an invalid unit).
  auto unitAt = [&](size_t AAt) -> unsigned {
    if (unit == 1) return static_cast<unsigned char>(AData[AAt]);
    if (AAt + 1 >= AData.size()) return 0x110000;
    const unsigned a = static_cast<unsigned char>(AData[AAt]);
    const unsigned b = static_cast<unsigned char>(AData[AAt + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  while (pos < AData.size()) {
    TIniLine line;
    const size_t begin = pos;
    std::string bytes;  // UTF-8 files: the line's bytes without its end
    bool ended = false;
    while (pos < AData.size() && !ended) {
      const unsigned u = unitAt(pos);
      if (u == '\r' || u == '\n') {
        pos += unit;
        if (u == '\r' && pos < AData.size() && unitAt(pos) == '\n') pos += unit;
        ended = true;
        break;
      }
      if (unit == 1) {
        bytes += static_cast<char>(u);
        pos += 1;
      } else if (u == 0x110000) {
        line.Valid = false;
        pos = AData.size();
      } else if (u >= 0xD800 && u <= 0xDBFF && pos + 2 < AData.size() &&
                 unitAt(pos + 2) >= 0xDC00 && unitAt(pos + 2) <= 0xDFFF) {
        AppendUtf8(line.Text, 0x10000 + ((u - 0xD800) << 10) + (unitAt(pos + 2) - 0xDC00));
        pos += 4;
      } else {
        if (u >= 0xD800 && u <= 0xDFFF) line.Valid = false;  // a lone surrogate
        else AppendUtf8(line.Text, u);
        pos += 2;
      }
    }
    line.Raw = AData.substr(begin, std::min(pos, AData.size()) - begin);
    if (unit == 1) {
      line.Valid = ValidUtf8(bytes);
      line.Text = std::move(bytes);
    }
    f.Lines.push_back(std::move(line));
  }
  return f;
}

void WipeIni(TIniFile& AFile) {
  for (TIniLine& l : AFile.Lines) {
    sodium_memzero(l.Raw.data(), l.Raw.size());
    sodium_memzero(l.Text.data(), l.Text.size());
  }
}

// The value when ALine is an "InitialPassword=" line (key trimmed, any case).
std::optional<std::string> PasswordLineValue(const std::string& ALine) {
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
  TIniFile ini = DecodeIni(file.Data);
  sodium_memzero(file.Data.data(), file.Data.size());
  for (size_t i = 0; i < ini.Lines.size(); ++i) {
    auto value = PasswordLineValue(ini.Lines[i].Text);
    if (!value) continue;
    r.HasPasswordLine = true;  // the first such line counts
    if (!ini.Lines[i].Valid) {
      // Bytes that are no text (a code page, a broken file): a hash of them could never be
      // matched by anything typed, so nothing is taken.
      r.InvalidPasswordLine = static_cast<int>(i + 1);
      sodium_memzero(value->data(), value->size());
    } else if (!value->empty()) {
      r.InitialPassword = std::move(*value);
    }
    break;
  }
  WipeIni(ini);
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
  TIniFile ini = DecodeIni(file.Data);
  sodium_memzero(file.Data.data(), file.Data.size());
  std::string kept = ini.Bom;
  bool removed = false;
  for (const TIniLine& line : ini.Lines) {
    if (PasswordLineValue(line.Text)) {
      removed = true;
    } else {
      kept += line.Raw;
    }
  }
  WipeIni(ini);
  try {
    if (removed) ReplaceFileContents(path, kept);
  } catch (...) {
    sodium_memzero(kept.data(), kept.size());
    throw;
  }
  sodium_memzero(kept.data(), kept.size());
  return removed;
}
