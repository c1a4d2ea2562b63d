// SPDX-License-Identifier: MIT
// Files of the station's directory handled with care: text files read only when they are
// regular files and without ever blocking, files created readable by their owner alone, a
// file's contents replaced in one step, and the lock held while databases are created.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The lock was held by another process for the whole wait (every other failure to take it
// is a plain EFileError: the lock file cannot be opened, is not a regular file...).
class ELockBusy : public EFileError {
 public:
  using EFileError::EFileError;
};

enum class TFileReadStatus {
  Ok,          // Data holds the file
  Missing,     // no such file (or a dangling link)
  NotRegular,  // a directory, named pipe, device or socket: never read
  Failed       // exists but cannot be read; Error says why
};

struct TFileRead {
  TFileReadStatus Status = TFileReadStatus::Missing;
  std::string Data;
  std::string Error;  // "<path>: <reason>" or "<path> is not a regular file"; empty when Ok
};

// Reads the file at APath when it is a regular file; a symbolic link to one is fine. The
// file is opened with O_NONBLOCK and checked with fstat before a byte is read, so a named
// pipe or a device in its place never blocks the caller. Reads at most AMaxBytes (larger
// files fail).
TFileRead ReadRegularFile(const std::string& APath, size_t AMaxBytes = 16u << 20);

// What lstat says about APath, without following a final symbolic link.
enum class TPathKind { Missing, SymLink, Regular, Other };
TPathKind PathKind(const std::string& APath);
// Size of a regular file (0 for anything else or on failure).
unsigned long long RegularFileSize(const std::string& APath);

// Creates APath exclusively (it must not exist, a link in its place counts as existing) with
// mode 0600 whatever the umask. Raises EFileError.
void CreatePrivateFile(const std::string& APath);
// Sets mode 0600 on the regular file APath without following a link. Raises EFileError.
void MakePrivate(const std::string& APath);

// Replaces the contents of the regular file APath (or of the file a link there points to)
// with AData in one step: a temporary file beside it is written, synced and renamed over
// it, so a crash leaves either the old or the new contents. The file keeps its mode.
// Raises EFileError.
void ReplaceFileContents(const std::string& APath, const std::string& AData);

// An exclusive lock on a lock file (flock on ADir/ALockName, created 0600 and never removed:
// removing a lock file lets two processes hold "the" lock on two different files). Waits up
// to AWait for another holder; then raises ELockBusy naming the file. AOnBusy is called
// once, when the lock is first found held. Released by the destructor (and by the kernel
// when the process dies).
class TDirLock {
 public:
  TDirLock(const std::string& ADir, const std::string& ALockName,
           std::chrono::milliseconds AWait, const std::function<void()>& AOnBusy = {});
  ~TDirLock();
  TDirLock(const TDirLock&) = delete;
  TDirLock& operator=(const TDirLock&) = delete;
  const std::string& Path() const { return FPath; }
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
  std::string FPath;
};

// One station per folder: the running station holds an exclusive lock on ADir/Station.lock
// for its whole run, with its process id written in the file; zarnic-admin's writing
// commands take the same lock for their write. Raised when another process holds it after
// the wait: Holder() is that process's id (0 when the file does not say).
class EStationBusy : public ELockBusy {
 public:
  EStationBusy(const std::string& AText, long AHolder) : ELockBusy(AText), FHolder(AHolder) {}
  long Holder() const { return FHolder; }

 private:
  long FHolder;
};
inline constexpr const char* kStationLockName = "Station.lock";
// Takes the station lock (waiting up to AWait) and writes this process's id into it. Raises
// EStationBusy when another process keeps it, EFileError when the lock file cannot be used.
std::unique_ptr<TDirLock> TakeStationLock(const std::string& ADir, std::chrono::milliseconds AWait);
