// SPDX-License-Identifier: MIT
// Station files: reads that never block on a pipe, private modes, one-step rewrites, the lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "StationFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns the permission bits of the path itself, including the setuid, setgid and sticky bits.
// lstat reports a link's own mode, not its target's. Gives 0 when the path can't be stat'ed.
mode_t ModeOf(const std::string& APath) {
  struct stat st {};
  if (::lstat(APath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the umask for one scope.
class TUmask {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask is process-wide, so
  // it must be restored before later tests run.
  explicit TUmask(mode_t AMask) : FOld(::umask(AMask)) {}
  ~TUmask() { ::umask(FOld); }

 private:
  mode_t FOld;
};

// Runs AReader on a thread. Should it still be blocked in the FIFO at APath after a
// generous limit, the test fails and a writer's open-and-close releases it with EOF.
template <typename F>
auto WithinLimit(const std::string& AFifo, F AReader) {
  // The reader runs on its own thread so that a reader stuck opening a FIFO cannot stall the test
  // thread.
  auto done = std::async(std::launch::async, AReader);
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the named pipe " << AFifo;
    // Opening the FIFO for writing pairs with the reader's blocked open. Closing it at once gives
    // the reader EOF, so done.get() below returns instead of hanging.
    const int fd = ::open(AFifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  // get also rethrows any exception thrown by the reader.
  return done.get();
}

}  // namespace

TEST(StationFiles, OnlyRegularFilesAreRead) {
  TTempDir dir;
  WriteFile(dir.File("plain"), "0=English\n");
  fs::create_symlink(dir.File("plain"), dir.File("link"));
  fs::create_symlink(dir.File("nowhere"), dir.File("dangling"));
  fs::create_directory(dir.File("folder"));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);

  struct {
    const char* Name;
    TFileReadStatus Status;
  } cases[] = {{"plain", TFileReadStatus::Ok},       {"link", TFileReadStatus::Ok},
               {"dangling", TFileReadStatus::Missing}, {"missing", TFileReadStatus::Missing},
               {"folder", TFileReadStatus::NotRegular}, {"fifo", TFileReadStatus::NotRegular}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    const TFileRead r = WithinLimit(path, [&] { return ReadRegularFile(path); });
    EXPECT_EQ(r.Status, c.Status);
    if (c.Status == TFileReadStatus::Ok) {
      EXPECT_EQ(r.Data, "0=English\n");
      EXPECT_TRUE(r.Error.empty());
    } else {
      EXPECT_TRUE(r.Data.empty());
      // The error text starts with the path it concerns.
      EXPECT_EQ(r.Error.rfind(path, 0), 0u) << r.Error;  // names the file
    }
  }
  WriteFile(dir.File("big"), std::string(100, 'x'));
  // The second argument is a size limit. A 100-byte file fails at a limit of 99 and is read whole
  // at exactly 100.
  EXPECT_EQ(ReadRegularFile(dir.File("big"), 99).Status, TFileReadStatus::Failed);
  EXPECT_EQ(ReadRegularFile(dir.File("big"), 100).Data.size(), 100u);
}

TEST(StationFiles, PrivateFilesAreOwnerOnlyWhateverTheUmask) {
  TTempDir dir;
  // Under a permissive umask, no umask and a strict umask, the new file is 0600 each time.
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TUmask um(mask);
    const std::string path = dir.File("new" + std::to_string(mask));
    CreatePrivateFile(path);
    EXPECT_EQ(ModeOf(path), 0600u);
    // A second create on a path that already exists throws.
    EXPECT_THROW(CreatePrivateFile(path), EFileError);  // never over an existing file
  }
  // A link in the file's place is neither followed nor replaced.
  fs::create_symlink(dir.File("target"), dir.File("link"));
  EXPECT_THROW(CreatePrivateFile(dir.File("link")), EFileError);
  // The link's target was not created, so the create did not follow the link.
  EXPECT_FALSE(fs::exists(dir.File("target")));
  EXPECT_THROW(MakePrivate(dir.File("link")), EFileError);

  WriteFile(dir.File("open"), "x");
  ::chmod(dir.File("open").c_str(), 0644);
  // The file was given 0644, so this checks that MakePrivate narrows an existing file to
  // owner-only.
  MakePrivate(dir.File("open"));
  EXPECT_EQ(ModeOf(dir.File("open")), 0600u);
}

TEST(StationFiles, ReplacedContentsKeepModeAndLink) {
  TTempDir dir;
  fs::create_directory(dir.File("etc"));
  const std::string target = dir.File("etc/Install.ini");
  WriteFile(target, "a\nb\n");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink(target, dir.File("Install.ini"));
  // The write goes through the link: the target gets the new text, the link stays a link, and the
  // target keeps its 0640 mode.
  ReplaceFileContents(dir.File("Install.ini"), "b\n");
  EXPECT_EQ(ReadFile(target), "b\n");
  EXPECT_TRUE(fs::is_symlink(dir.File("Install.ini")));
  EXPECT_EQ(ModeOf(target), 0640u);
  // Nothing left beside it.
  size_t files = 0;
  // Only Install.ini remains in etc, so no temporary file is left beside it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.File("etc"))) ++files;
  EXPECT_EQ(files, 1u);
  // A missing file is neither written nor created.
  EXPECT_THROW(ReplaceFileContents(dir.File("missing"), "x"), EFileError);
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

TEST(StationFiles, TheLockIsExclusiveAndSaysWhichFile) {
  TTempDir dir;
  // Under umask 022 a file would normally get 0644, yet the lock file must still be 0600.
  TUmask um(022);
  {
    // With a 0ms wait, the first lock must succeed immediately.
    TDirLock first(dir.Path(), "x.lock", 0ms);
    EXPECT_EQ(ModeOf(dir.File("x.lock")), 0600u);
    int busy = 0;
    try {
      // The second lock waits up to 50ms and calls the callback once on finding the lock held. Its
      // construction must throw, so the next line is never reached.
      TDirLock second(dir.Path(), "x.lock", 50ms, [&] { ++busy; });
      ADD_FAILURE() << "a second holder";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find(dir.File("x.lock")), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("another process"), std::string::npos) << e.what();
    }
    EXPECT_EQ(busy, 1);
  }
  // When the first holder leaves its scope, the lock is free again even with no wait.
  TDirLock again(dir.Path(), "x.lock", 0ms);  // released with its holder
  EXPECT_TRUE(fs::exists(dir.File("x.lock")));  // and never removed

  fs::create_symlink(dir.File("elsewhere"), dir.File("y.lock"));
  // A link in the lock's place is refused, and its target is not created.
  EXPECT_THROW(TDirLock(dir.Path(), "y.lock", 0ms), EFileError);
  EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
}
