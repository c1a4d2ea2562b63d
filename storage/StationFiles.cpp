// SPDX-License-Identifier: MIT
#include "StationFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

std::string Reason(int AErr) { return std::strerror(AErr); }

// Every failure below is raised as EFileError with the text "<path>: <why>"; being noreturn, it
// can end a branch without a return.
[[noreturn]] void Fail(const std::string& APath, const std::string& AWhy) {
  throw EFileError(APath + ": " + AWhy);
}

// open() retried on EINTR.
int OpenRetry(const char* APath, int AFlags, mode_t AMode = 0) {
  // A signal arriving during open() gives EINTR and the call is simply made again; any other
  // failure returns -1 with errno left from that attempt.
  int fd;
  do fd = ::open(APath, AFlags, AMode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// write() may take fewer bytes than asked, so it is called until all of AData is out; a zero
// return counts as a failure, so the loop cannot spin without progress.
bool WriteAll(int AFd, const std::string& AData) {
  size_t done = 0;
  while (done < AData.size()) {
    const ssize_t n = ::write(AFd, AData.data() + done, AData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Owns one descriptor and closes it when the scope ends, including when Fail throws; Release hands
// the descriptor out, so the caller can check close() itself and the destructor does not close it
// again.
class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

}  // namespace

TFileRead ReadRegularFile(const std::string& APath, size_t AMaxBytes) {
  TFileRead r;
  // Clears Data so a partly read file is never handed back; NotRegular gets "<path> is not a
  // regular file", every other status "<path>: <reason>".
  auto fail = [&](TFileReadStatus AStatus, const std::string& AWhy) {
    r.Status = AStatus;
    r.Error = AStatus == TFileReadStatus::NotRegular ? APath + " is " + AWhy : APath + ": " + AWhy;
    r.Data.clear();
    return r;
  };
  struct stat st {};
  // Anything but a regular file is turned away before it is opened: opening a device can
  // have effects of its own.
  if (::stat(APath.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? fail(TFileReadStatus::Missing, "no such file")
                                               : fail(TFileReadStatus::Failed, Reason(errno));
  if (!S_ISREG(st.st_mode)) return fail(TFileReadStatus::NotRegular, "not a regular file");
  // It may have been swapped since: O_NONBLOCK keeps a pipe from blocking the open, and
  // fstat looks at what was really opened.
  const TFd fd(OpenRetry(APath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // ENOENT here means the file went away between stat and open, so it is still reported as
  // missing.
  if (fd.Get() < 0)
    return errno == ENOENT ? fail(TFileReadStatus::Missing, "no such file")
                           : fail(TFileReadStatus::Failed, Reason(errno));
  if (::fstat(fd.Get(), &st) != 0) return fail(TFileReadStatus::Failed, Reason(errno));
  if (!S_ISREG(st.st_mode)) return fail(TFileReadStatus::NotRegular, "not a regular file");
  // The size from fstat refuses an oversized file before any read. The loop below checks again
  // because the file can grow while it is read: with AMaxBytes 64, a file of 60 bytes at fstat
  // that reaches 70 fails once Data passes 64.
  if (static_cast<unsigned long long>(st.st_size) > AMaxBytes)
    return fail(TFileReadStatus::Failed, "too large");
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(TFileReadStatus::Failed, Reason(errno));
    if (n == 0) break;
    r.Data.append(buf, static_cast<size_t>(n));
    if (r.Data.size() > AMaxBytes) return fail(TFileReadStatus::Failed, "too large");
  }
  r.Status = TFileReadStatus::Ok;
  return r;
}

// Any lstat failure counts as Missing, not only ENOENT; a dangling link is still SymLink.
TPathKind PathKind(const std::string& APath) {
  struct stat st {};
  if (::lstat(APath.c_str(), &st) != 0) return TPathKind::Missing;
  if (S_ISLNK(st.st_mode)) return TPathKind::SymLink;
  if (S_ISREG(st.st_mode)) return TPathKind::Regular;
  return TPathKind::Other;
}

unsigned long long RegularFileSize(const std::string& APath) {
  struct stat st {};
  // lstat does not follow a link, so a link to a regular file gives 0.
  if (::lstat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<unsigned long long>(st.st_size);
}

void CreatePrivateFile(const std::string& APath) {
  // O_EXCL with O_NOFOLLOW fails with EEXIST when anything at all, a link included, already has
  // the name.
  const TFd fd(OpenRetry(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
  if (fd.Get() < 0) Fail(APath, "cannot create: " + Reason(errno));
  // The umask may have taken bits away, never added any; set the mode exactly.
  if (::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0) Fail(APath, "cannot set its mode: " + Reason(errno));
}

void MakePrivate(const std::string& APath) {
  // O_NOFOLLOW makes a link fail the open; O_NONBLOCK keeps a pipe from blocking before fstat
  // rejects it.
  const TFd fd(OpenRetry(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) Fail(APath, Reason(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) Fail(APath, Reason(errno));
  if (!S_ISREG(st.st_mode)) Fail(APath, "not a regular file");
  // fchmod is only called when the permission bits, setuid, setgid and sticky included, differ
  // from exactly 0600.
  if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0)
    Fail(APath, "cannot set its mode: " + Reason(errno));
}

void ReplaceFileContents(const std::string& APath, const std::string& AData) {
  // Through a link the file it names is rewritten; the link stays a link.
  char resolved[PATH_MAX];
  // Renaming over APath itself would replace a link with a plain file, so the real target is found
  // first; a missing target or a dangling link fails here.
  if (!::realpath(APath.c_str(), resolved)) Fail(APath, Reason(errno));
  const std::string target = resolved;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) Fail(APath, Reason(errno));
  if (!S_ISREG(st.st_mode)) Fail(APath, "not a regular file");

  // The temporary file sits in the target's own directory, so the rename stays within one file
  // system and replaces the name in one step.
  std::string tmp = target + ".XXXXXX";
  TFd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // 0600 from the start
  if (fd.Get() < 0) Fail(APath, "cannot write beside it: " + Reason(errno));
  bool renamed = false;
  try {
    if (!WriteAll(fd.Get(), AData)) Fail(APath, "cannot write: " + Reason(errno));
    if (::fchmod(fd.Get(), st.st_mode & 07777) != 0) Fail(APath, "cannot set its mode: " + Reason(errno));
    // Same owner when allowed (root editing another user's file); otherwise it stays ours.
    if (::fchown(fd.Get(), st.st_uid, st.st_gid) != 0) errno = 0;
    // The data reaches the disk before the name is switched; without this a crash could leave the
    // name pointing at an empty or partial file.
    if (::fsync(fd.Get()) != 0) Fail(APath, "cannot write: " + Reason(errno));
    // Released so close's own error is checked and the destructor does not close the descriptor a
    // second time.
    if (::close(fd.Release()) != 0) Fail(APath, "cannot write: " + Reason(errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) Fail(APath, "cannot replace: " + Reason(errno));
    // After the rename the temporary name no longer exists, so the catch must not unlink it.
    renamed = true;
    // Syncing the directory makes the rename itself survive a crash; a failure here is ignored
    // because the contents are already replaced.
    const std::string dir = std::filesystem::path(target).parent_path().string();
    const TFd dfd(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.Get() >= 0) ::fsync(dfd.Get());
  } catch (...) {
    if (!renamed) ::unlink(tmp.c_str());  // ours: made by mkostemp above
    throw;
  }
}

// ---- TDirLock -------------------------------------------------------------------------

TDirLock::TDirLock(const std::string& ADir, const std::string& ALockName,
                   std::chrono::milliseconds AWait, const std::function<void()>& AOnBusy)
    : FPath((std::filesystem::path(ADir) / ALockName).string()) {
  // The loop only repeats when the file vanished between EEXIST and the second open, and at most
  // four tries are made before the ENOENT is raised.
  for (int attempt = 0; FFd < 0; ++attempt) {
    int fd = OpenRetry(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      ::fchmod(fd, S_IRUSR | S_IWUSR);
    } else if (errno == EEXIST) {
      fd = OpenRetry(FPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && attempt < 3) continue;  // removed in between: again
    }
    if (fd < 0) {
      if (errno == ELOOP) Fail(FPath, "is a symbolic link; the lock file must be a regular file");
      Fail(FPath, "cannot open the lock file: " + Reason(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail(FPath, "the lock file is not a regular file");
    }
    FFd = fd;
  }
  // The lock is polled with a non-blocking flock every 20 ms until the deadline. With AWait 0 the
  // first busy try calls AOnBusy and then raises ELockBusy straight away.
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  bool told = false;
  for (;;) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(FFd);
      FFd = -1;
      Fail(FPath, "cannot lock: " + Reason(err));
    }
    if (!told) {
      told = true;
      if (AOnBusy) AOnBusy();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(FFd);
      FFd = -1;
      // A wait of 3000 ms is reported as "3 s", one of 1500 ms as "1500 ms".
      const auto ms = AWait.count();
      throw ELockBusy(FPath + ": held by another process for more than " +
                      (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                      : std::to_string(ms) + " ms"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TDirLock::~TDirLock() {
  if (FFd >= 0) ::close(FFd);  // closing drops the lock
}

// ---- The station lock ------------------------------------------------------------------

std::unique_ptr<TDirLock> TakeStationLock(const std::string& ADir, std::chrono::milliseconds AWait) {
  const std::string path = (std::filesystem::path(ADir) / kStationLockName).string();
  std::unique_ptr<TDirLock> lock;
  try {
    // No AOnBusy is passed, so nothing is called while waiting.
    lock = std::make_unique<TDirLock>(ADir, kStationLockName, AWait);
  } catch (const ELockBusy&) {
    // The holder wrote its id when it took the lock; the file is read, never locked, here.
    const TFileRead r = ReadRegularFile(path, 64);
    long pid = 0;
    // strtol reads "1234\n" as 1234; an unreadable file or text without digits leaves 0, and the
    // message then names no process.
    if (r.Status == TFileReadStatus::Ok) pid = std::strtol(r.Data.c_str(), nullptr, 10);
    throw EStationBusy(path + ": in use by another process" +
                           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()),
                       pid > 0 ? pid : 0);
  }
  const std::string id = std::to_string(static_cast<long>(::getpid())) + "\n";
  // Truncating first leaves only this id in the file: writing "987\n" over "123456\n" would
  // otherwise keep "56\n" behind it. If this throws, the unique_ptr is destroyed during unwinding,
  // which closes the file and drops the lock.
  if (::ftruncate(lock->Fd(), 0) != 0 ||
      ::pwrite(lock->Fd(), id.data(), id.size(), 0) != static_cast<ssize_t>(id.size()))
    Fail(path, "cannot write the lock file: " + Reason(errno));
  return lock;
}
