// SPDX-License-Identifier: MIT
// A temporary directory that removes itself, and small file helpers for the storage tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Creates a unique directory under the system temporary directory and removes it, with everything
// in it, when the object dies. Copying is deleted so that two objects never remove the same
// directory.
class TTempDir {
 public:
  TTempDir() {
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, which is why the writable
    // data() is passed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarnic-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // AName may include subdirectories, such as "etc/Install.ini".
  std::string File(const std::string& AName) const {
    return (std::filesystem::path(FPath) / AName).string();
  }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& APath, const std::string& AData) {
  // trunc replaces any existing contents, and binary mode keeps "\r\n" and other bytes exactly as
  // given.
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AData;
}

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  // A file that can't be opened yields an empty string.
  s << in.rdbuf();
  return s.str();
}
