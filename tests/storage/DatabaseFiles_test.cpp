// SPDX-License-Identifier: MIT
// The database files against kills, races and odd neighbours: creations cut short at every
// step, two creators at once, modes, links, and the initial password in Install.ini.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "Data1.h"
#include "Password.h"
#include "StationFiles.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

mode_t ModeOf(const std::string& APath) {
  struct stat st {};
  if (::lstat(APath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class TUmask {
 public:
  explicit TUmask(mode_t AMask) : FOld(::umask(AMask)) {}
  ~TUmask() { ::umask(FOld); }

 private:
  mode_t FOld;
};

bool EndsWith(const std::string& AText, const std::string& AEnd) {
  return AText.size() >= AEnd.size() &&
         AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

std::string Scalar(TConnection& ACon, const std::string& ASQL) {
  TQuery q(ACon, ASQL);
  q.Open();
  return q.Eof() ? "<no row>" : q.FieldByName(q.Columns().at(0)).AsString();
}

int64_t Tables(TConnection& ACon) {
  return std::stoll(Scalar(ACon, "select count(*) from sqlite_master where type='table'"));
}

// A database file as a creation that switched the journal mode first and was then killed
// left it: an SQLite header, no table.
void MakeTableLess(const std::string& APath) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(APath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(APath), 0u);
}

// One step that a thread waits for and another announces.
class TSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> l(FMutex);
    FSet = true;
    FCond.notify_all();
  }
  // A generous limit so that a missing signal fails the test instead of hanging it.
  bool Wait() {
    std::unique_lock<std::mutex> l(FMutex);
    return FCond.wait_for(l, 30s, [this] { return FSet; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSet = false;
};

class DatabaseFiles : public ::testing::Test {
 protected:
  TTempDir FDir;
  std::string Cfg() const { return FDir.File("Config.db"); }
  std::string Wrk() const { return FDir.File("Work.db"); }
  // The creator is a child process that dies (as by a kill) at AStep of AFile's creation.
  void KilledAt(const char* AFile, const char* AStep) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TDM dm;
      dm.OnCreationStep = [&](const std::string& APath, const char* AAt) {
        if (EndsWith(APath, std::string("/") + AFile) && std::string(AAt) == AStep) ::_exit(9);
      };
      try {
        dm.OpenDatabases(FDir.Path());
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the creation did not reach " << AStep;
  }
};

}  // namespace

// ---- Creations cut short ------------------------------------------------------------------

TEST_F(DatabaseFiles, ATableLessDatabaseIsNewAndGetsItsTables) {
  WriteFile(FDir.File("Install.ini"), "InitialPassword=Pump-7\n");
  MakeTableLess(Cfg());
  MakeTableLess(Wrk());
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(Tables(dm.zConConfig), 2);
  EXPECT_EQ(Tables(dm.ZConWork), 3);
  ASSERT_TRUE(dm.ReadPar("PASS").has_value());
  EXPECT_TRUE(CheckPassword("Pump-7", *dm.ReadPar("PASS")));
  EXPECT_EQ(Scalar(dm.ZConWork, "PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseFiles, AKillAtAnyStepOfTheFirstStartLeavesFilesTheNextStartUses) {
  const struct {
    const char* File;
    const char* Step;
  } cases[] = {{"Config.db", "file"},      {"Config.db", "tables"}, {"Config.db", "committed"},
               {"Config.db", "ready"},     {"Work.db", "file"},     {"Work.db", "tables"},
               {"Work.db", "committed"},   {"Work.db", "ready"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " at " + c.Step);
    for (const char* f : {"Config.db", "Work.db", "Config.db-journal", "Work.db-wal",
                          "Work.db-shm", "Work.db-journal"})
      fs::remove(FDir.File(f));
    WriteFile(FDir.File("Install.ini"), "[Station]\nInitialPassword=Pump-7\n");
    KilledAt(c.File, c.Step);

    TDM dm;
    ASSERT_NO_THROW(dm.OpenDatabases(FDir.Path()));
    EXPECT_EQ(Tables(dm.zConConfig), 2);
    EXPECT_EQ(Tables(dm.ZConWork), 3);
    const auto pass = dm.ReadPar("PASS");
    ASSERT_TRUE(pass.has_value());
    EXPECT_TRUE(CheckPassword("Pump-7", *pass));
    EXPECT_EQ(Scalar(dm.ZConWork, "PRAGMA journal_mode"), "wal");
    // Stored once, the password leaves Install.ini, even when the first start died between
    // the two.
    EXPECT_EQ(ReadFile(FDir.File("Install.ini")), "[Station]\n");
    EXPECT_EQ(ModeOf(Cfg()), 0600u);
    EXPECT_EQ(ModeOf(Wrk()), 0600u);
  }
}

TEST_F(DatabaseFiles, AFailedCreationRemovesOnlyWhatItMade) {
  // Made by this creation: gone again, so nothing half-made stays.
  TDM dm;
  dm.OnCreationStep = [](const std::string& APath, const char* AStep) {
    if (EndsWith(APath, "/Work.db") && std::string(AStep) == "tables")
      throw EDatabaseError("disk full");
  };
  EXPECT_THROW(dm.OpenDatabases(FDir.Path()), EDatabaseError);
  EXPECT_TRUE(fs::exists(Cfg()));
  for (const char* f : {"Work.db", "Work.db-journal", "Work.db-wal", "Work.db-shm"})
    EXPECT_FALSE(fs::exists(FDir.File(f))) << f;

  // Found empty: it was there before, so it stays (and is still new next time).
  WriteFile(Wrk(), "");
  TDM again;
  again.OnCreationStep = dm.OnCreationStep;
  EXPECT_THROW(again.OpenDatabases(FDir.Path()), EDatabaseError);
  EXPECT_TRUE(fs::exists(Wrk()));
  TDM last;
  last.OpenDatabases(FDir.Path());
  EXPECT_EQ(Tables(last.ZConWork), 3);
}

// ---- Two creators ------------------------------------------------------------------------

// A second process that finds the lock held waits, then opens what the first created.
TEST_F(DatabaseFiles, ASecondCreatorWaitsForTheFirstAndUsesItsFiles) {
  TSignal firstInside, secondWaiting;
  std::promise<void> firstMayGoOn;
  std::shared_future<void> goOn = firstMayGoOn.get_future().share();
  TDM first, second;
  first.OnCreationStep = [&](const std::string& APath, const char* AStep) {
    if (EndsWith(APath, "/Work.db") && std::string(AStep) == "tables") {
      firstInside.Set();
      goOn.wait();
    }
  };
  second.OnCreationStep = [&](const std::string&, const char* AStep) {
    if (std::string(AStep) == "lock-busy") secondWaiting.Set();
  };
  auto a = std::async(std::launch::async, [&] { first.OpenDatabases(FDir.Path()); });
  ASSERT_TRUE(firstInside.Wait());
  auto b = std::async(std::launch::async, [&] { second.OpenDatabases(FDir.Path()); });
  const bool waited = secondWaiting.Wait();
  firstMayGoOn.set_value();
  EXPECT_TRUE(waited) << "the second creator did not wait for the first";
  EXPECT_NO_THROW(a.get());
  EXPECT_NO_THROW(b.get());

  // One Work.db, shared: a row written by the first is read by the second.
  first.ZQOrders.Append({1, 1, 1, 100, 200, 200, NowStamp(), {}, {}, {}});
  EXPECT_EQ(Scalar(second.ZConWork, "select count(*) from Orders"), "1");
  EXPECT_EQ(Tables(second.ZConWork), 3);
}

// A creator that gives up on the lock fails with a clear message and removes nothing.
TEST_F(DatabaseFiles, ACreatorThatGivesUpLeavesTheOthersFilesAlone) {
  TSignal firstInside;
  std::promise<void> firstMayGoOn;
  std::shared_future<void> goOn = firstMayGoOn.get_future().share();
  TDM first;
  first.OnCreationStep = [&](const std::string& APath, const char* AStep) {
    if (EndsWith(APath, "/Work.db") && std::string(AStep) == "tables") {
      firstInside.Set();
      goOn.wait();
    }
  };
  auto a = std::async(std::launch::async, [&] { first.OpenDatabases(FDir.Path()); });
  ASSERT_TRUE(firstInside.Wait());
  TDM loser;
  loser.LockWait = 0ms;
  try {
    loser.OpenDatabases(FDir.Path());
    ADD_FAILURE() << "two creators at once";
  } catch (const EDatabaseError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("Work.db"), std::string::npos) << msg;
    EXPECT_NE(msg.find(TDM::kLockName), std::string::npos) << msg;
  }
  EXPECT_TRUE(fs::exists(Wrk()));
  firstMayGoOn.set_value();
  EXPECT_NO_THROW(a.get());
  first.ZQOrders.Append({1, 1, 1, 100, 200, 200, NowStamp(), {}, {}, {}});
  TDM later;
  later.OpenDatabases(FDir.Path());
  EXPECT_EQ(Scalar(later.ZConWork, "select count(*) from Orders"), "1");
}

// ---- Modes ---------------------------------------------------------------------------------

TEST_F(DatabaseFiles, EveryCreatedFileIsOwnerOnlyUnderUmask022) {
  TUmask um(022);
  WriteFile(FDir.File("Install.ini"), "InitialPassword=Pump-7\n");
  TDM dm;
  mode_t configJournal = 0;
  dm.OnCreationStep = [&](const std::string& APath, const char* AStep) {
    if (EndsWith(APath, "/Config.db") && std::string(AStep) == "tables")
      configJournal = ModeOf(APath + "-journal");
  };
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(configJournal, 0600u);
  // While the station runs: the write-ahead log and its index beside Work.db.
  dm.ZQOrders.Append({1, 1, 1, 100, 200, 200, NowStamp(), {}, {}, {}});
  for (const char* f : {"Config.db", "Work.db", "Work.db-wal", "Work.db-shm", TDM::kLockName}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(fs::exists(FDir.File(f)));
    EXPECT_EQ(ModeOf(FDir.File(f)), 0600u);
  }
  // A table-less file found open to all becomes the database, owner-only.
  TTempDir other;
  MakeTableLess(other.File("Work.db"));
  ::chmod(other.File("Work.db").c_str(), 0644);
  TDM dm2;
  dm2.OpenDatabases(other.Path());
  EXPECT_EQ(ModeOf(other.File("Work.db")), 0600u);
}

// ---- Links ---------------------------------------------------------------------------------

// A umask that takes the owner's write bit away: every file is still made owner
// read-write (the mode is set, not left to the umask), and the station writes to them.
TEST_F(DatabaseFiles, AUmaskOf0277StillGivesOwnerReadWriteFiles) {
  TUmask um(0277);
  WriteFile(FDir.File("Install.ini"), "InitialPassword=Pump-7\n");
  {
    TDM dm;
    dm.OpenDatabases(FDir.Path());
    dm.ZQOrders.Append({1, 1, 1, 100, 200, 200, NowStamp(), {}, {}, {}});
    for (const char* f : {"Config.db", "Work.db", "Work.db-wal", "Work.db-shm", TDM::kLockName}) {
      SCOPED_TRACE(f);
      EXPECT_EQ(ModeOf(FDir.File(f)), 0600u);
    }
    dm.WritePar("TRKCOM", "COM3");
  }
  TDM again;
  again.OpenDatabases(FDir.Path());
  EXPECT_EQ(again.ReadPar("TRKCOM"), "COM3");
  EXPECT_TRUE(CheckPassword("Pump-7", again.ReadPar("PASS").value()));
  EXPECT_EQ(Tables(again.ZConWork), 3);
}

TEST_F(DatabaseFiles, ADatabaseFileThatIsALinkIsRefusedAndNeverWrittenThrough) {
  TTempDir elsewhere;
  {
    TDM good;
    good.OpenDatabases(elsewhere.Path());
  }
  const std::string goodConfig = ReadFile(elsewhere.File("Config.db"));
  const struct {
    const char* Name;
    const char* File;
    std::string Target;
  } cases[] = {
      {"DanglingConfig", "Config.db", elsewhere.File("new.db")},
      {"ConfigToADatabase", "Config.db", elsewhere.File("Config.db")},
      {"DanglingWork", "Work.db", elsewhere.File("new.db")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    if (std::string(c.File) == "Work.db") {
      TDM first;
      first.OpenConfigDatabase(dir.Path());
    }
    fs::create_symlink(c.Target, dir.File(c.File));
    TDM dm;
    try {
      dm.OpenDatabases(dir.Path());
      ADD_FAILURE() << "opened through a link";
    } catch (const EDatabaseError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.File), std::string::npos) << msg;
      EXPECT_NE(msg.find("symbolic link"), std::string::npos) << msg;
    }
    EXPECT_FALSE(fs::exists(elsewhere.File("new.db")));
    EXPECT_EQ(ReadFile(elsewhere.File("Config.db")), goodConfig);
    EXPECT_TRUE(fs::is_symlink(dir.File(c.File)));
    TDM admin;  // an administrator's tool opening the one file without creating it
    if (std::string(c.File) == "Config.db")
      EXPECT_THROW(admin.OpenConfigDatabase(dir.Path(), false), EDatabaseError);
    else
      EXPECT_THROW(admin.OpenWorkDatabase(dir.Path(), false), EDatabaseError);
  }
}

TEST_F(DatabaseFiles, LinksHigherUpThePathAreFine) {
  fs::create_directory(FDir.File("real"));
  fs::create_directory_symlink(FDir.File("real"), FDir.File("home"));
  {
    TDM dm;
    dm.OpenDatabases(FDir.File("home"));
    dm.AppendTRK(3, 4);
  }
  EXPECT_TRUE(fs::is_regular_file(FDir.File("real/Config.db")));
  TDM dm;
  dm.OpenDatabases(FDir.File("home"));
  EXPECT_EQ(dm.ReadTRKs().size(), 1u);
}

// ---- Install.ini ----------------------------------------------------------------------------

TEST_F(DatabaseFiles, TheInitialPasswordLineGoesOnceItsHashIsStored) {
  const std::string ini = "\xEF\xBB\xBF[Station]\r\nName = North\r\ninitialpassword = Pump-7\r\n"
                          "InitialPassword=again\r\nLast=1";
  WriteFile(FDir.File("Install.ini"), ini);
  ::chmod(FDir.File("Install.ini").c_str(), 0640);
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_TRUE(CheckPassword("Pump-7", dm.ReadPar("PASS").value()));
  EXPECT_EQ(ReadFile(FDir.File("Install.ini")), "\xEF\xBB\xBF[Station]\r\nName = North\r\nLast=1");
  EXPECT_EQ(ModeOf(FDir.File("Install.ini")), 0640u);
  ASSERT_EQ(dm.Notes.size(), 1u);
  EXPECT_NE(dm.Notes[0].Text.find("InitialPassword line was removed"), std::string::npos);

  // Written again later, a line that is not the stored password stays, with a note.
  WriteFile(FDir.File("Install.ini"), "InitialPassword=other\n");
  TDM next;
  next.OpenDatabases(FDir.Path());
  EXPECT_EQ(ReadFile(FDir.File("Install.ini")), "InitialPassword=other\n");
  EXPECT_EQ(next.Notes.size(), 1u);
}

// UTF-16 bytes of AText behind a byte-order mark.
std::string Utf16(const std::u16string& AText, bool ABig) {
  std::string out = ABig ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : AText) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += ABig ? hi : lo;
    out += ABig ? lo : hi;
  }
  return out;
}

TEST_F(DatabaseFiles, InstallIniAsEditorsWriteIt) {
  const std::string cp1251 = "\xEF\xE0\xF0\xEE\xEB\xFC";  // "пароль" in Windows-1251
  const struct {
    const char* Name;
    std::string Before;
    std::optional<std::string> Password;  // what the stored hash must check against
    std::string After;                    // the file's bytes after the start
    std::vector<TDMNoteKind> NoteKinds;
  } cases[] = {
      {"CR only", "[Station]\rInitialPassword=abc\rName=North\r", "abc", "[Station]\rName=North\r",
       {TDMNoteKind::PasswordLineRemoved}},
      {"CRLF", "A=1\r\nInitialPassword=abc\r\nB=2\r\n", "abc", "A=1\r\nB=2\r\n",
       {TDMNoteKind::PasswordLineRemoved}},
      {"mixed ends, no end at the last line", "A=1\rB=2\nInitialPassword=abc\r\nC=3", "abc",
       "A=1\rB=2\nC=3", {TDMNoteKind::PasswordLineRemoved}},
      {"UTF-16 LE", Utf16(u"Name=Север\r\nInitialPassword=пароль\r\nLast=1", false),
       "пароль", Utf16(u"Name=Север\r\nLast=1", false), {TDMNoteKind::PasswordLineRemoved}},
      {"UTF-16 BE, CR only", Utf16(u"InitialPassword=Pump-7\rName=Север\r", true), "Pump-7",
       Utf16(u"Name=Север\r", true), {TDMNoteKind::PasswordLineRemoved}},
      {"UTF-8 with BOM, password first", "\xEF\xBB\xBFInitialPassword=пароль\nName=x\n",
       "пароль", "\xEF\xBB\xBFName=x\n", {TDMNoteKind::PasswordLineRemoved}},
      {"8-bit Cyrillic", "Name=N\r\nInitialPassword=" + cp1251 + "\r\n", std::nullopt,
       "Name=N\r\nInitialPassword=" + cp1251 + "\r\n", {TDMNoteKind::PasswordNotText}},
      {"duplicate keys: the first counts, all go",
       "InitialPassword=first\nInitialPassword=second\nX=1\n", "first", "X=1\n",
       {TDMNoteKind::PasswordLineRemoved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    WriteFile(dir.File("Install.ini"), c.Before);
    TDM dm;
    dm.OpenDatabases(dir.Path());
    const auto stored = dm.ReadPar("PASS");
    if (c.Password) {
      ASSERT_TRUE(stored.has_value());
      EXPECT_TRUE(CheckPassword(*c.Password, *stored));
      EXPECT_FALSE(CheckPassword(*c.Password + "x", *stored));
    } else {
      EXPECT_EQ(stored, std::nullopt);
    }
    EXPECT_EQ(ReadFile(dir.File("Install.ini")), c.After);
    std::vector<TDMNoteKind> kinds;
    for (const TDMNote& n : dm.Notes) kinds.push_back(n.Kind);
    EXPECT_EQ(kinds, c.NoteKinds);
    if (!c.Password) {
      ASSERT_FALSE(dm.Notes.empty());
      EXPECT_EQ(dm.Notes[0].File, dir.File("Install.ini"));
      EXPECT_EQ(dm.Notes[0].Detail, "2");  // the line
      EXPECT_NE(dm.Notes[0].Text.find("line 2"), std::string::npos) << dm.Notes[0].Text;
    }
  }
}

TEST_F(DatabaseFiles, AnInstallIniThatCannotBeRewrittenLeavesANoteForTheOperator) {
  // The rewrite writes a temporary file beside the file the link names; with a name of 250
  // characters there the temporary's name is too long, so the rewrite fails (root writes
  // into any folder, so modes cannot make it fail).
  const std::string target = FDir.File(std::string(250, 'i'));
  WriteFile(target, "InitialPassword=abc\n");
  fs::create_symlink(target, FDir.File("Install.ini"));
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_TRUE(CheckPassword("abc", dm.ReadPar("PASS").value()));
  EXPECT_EQ(ReadFile(target), "InitialPassword=abc\n");
  ASSERT_EQ(dm.Notes.size(), 1u);
  EXPECT_EQ(dm.Notes[0].Kind, TDMNoteKind::PasswordLineLeft);
  EXPECT_TRUE(dm.Notes[0].NeedsAction());
  EXPECT_NE(dm.Notes[0].Text.find("still holds the initial password"), std::string::npos);
}

TEST_F(DatabaseFiles, AnEmptyInitialPasswordStoresNoPassword) {
  WriteFile(FDir.File("Install.ini"), "InitialPassword=\n");
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(dm.ReadPar("PASS"), std::nullopt);
  EXPECT_EQ(ReadInitialPassword(FDir.Path()), std::nullopt);
}

TEST_F(DatabaseFiles, ANamedPipeAsInstallIniDoesNotBlockTheCreation) {
  const std::string fifo = FDir.File("Install.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TDM dm;
  auto done = std::async(std::launch::async, [&] { dm.OpenDatabases(FDir.Path()); });
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the named pipe Install.ini";
    const int fd = ::open(fifo.c_str(), O_WRONLY);  // lets the reader go
    if (fd >= 0) ::close(fd);
  }
  done.get();
  EXPECT_EQ(dm.ReadPar("PASS"), std::nullopt);
  ASSERT_FALSE(dm.Notes.empty());
  EXPECT_NE(dm.Notes[0].Text.find("not a regular file"), std::string::npos) << dm.Notes[0].Text;
}

// ---- Refusals --------------------------------------------------------------------------------

TEST_F(DatabaseFiles, EveryRefusalNamesTheFileAndTheReason) {
  const struct {
    const char* Name;
    const char* File;
    std::function<void(const std::string&)> Make;
    const char* Reason;
  } cases[] = {
      {"Text", "Config.db", [](const std::string& p) { WriteFile(p, "TRKCOM=COM1\n"); },
       "not an SQLite database"},
      {"OtherTables", "Work.db",
       [](const std::string& p) {
         TConnection c;
         c.Open(p);
         c.ExecScript("create table Photos(id integer)");
       },
       "table Orders is missing"},
      {"Folder", "Config.db", [](const std::string& p) { fs::create_directory(p); },
       "not a regular file"},
      {"Pipe", "Work.db", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    if (std::string(c.File) == "Work.db") {
      TDM first;
      first.OpenConfigDatabase(dir.Path());
    }
    c.Make(dir.File(c.File));
    TDM dm;
    auto done = std::async(std::launch::async, [&]() -> std::string {
      try {
        dm.OpenDatabases(dir.Path());
      } catch (const EDatabaseError& e) {
        return e.what();
      }
      return "";
    });
    if (done.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      const int fd = ::open(dir.File(c.File).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const std::string msg = done.get();
    EXPECT_NE(msg.find(dir.File(c.File)), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.Reason), std::string::npos) << msg;
  }
}

namespace {

// A database that is not the station's, with one table of 4 KB rows.
void MakeForeign(const std::string& APath, bool AWal, bool AKeepLog) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(APath.c_str(), &db), SQLITE_OK);
  if (AWal) ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  if (AKeepLog) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db,
                         "create table Photos(b blob);"
                         "with recursive n(i) as (select 1 union all select i+1 from n where i<50)"
                         " insert into Photos select randomblob(4000) from n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Copies APath and its rollback journal, as they are in the middle of a transaction whose
// changes have already reached the file (a cache too small to hold them), to ATo: what a
// crash leaves, a hot journal beside the file.
void CopyWithHotJournal(const std::string& APath, const std::string& AStatement,
                        const std::string& ATo) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(APath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, AStatement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  fs::copy_file(APath, ATo, fs::copy_options::overwrite_existing);
  fs::copy_file(APath + "-journal", ATo + "-journal", fs::copy_options::overwrite_existing);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(ATo + "-journal"), 0u);
}

// OpenDatabases in a child process that runs as the user "nobody" (the tests run as root,
// for whom modes never refuse anything); its error text, "" when it opened both files.
std::string OpenAsNobody(const std::string& ADir) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      msg = "setuid failed";
    } else {
      try {
        TDM dm;
        dm.OpenDatabases(ADir);
      } catch (const std::exception& e) {
        msg = e.what();
      }
    }
    if (::write(fds[1], msg.data(), msg.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return msg;
}

void Own(const std::string& APath, uid_t AUid, mode_t AMode) {
  ASSERT_EQ(::chown(APath.c_str(), AUid, AUid), 0);
  ASSERT_EQ(::chmod(APath.c_str(), AMode), 0);
}

}  // namespace

TEST_F(DatabaseFiles, ARefusalSaysWhatIsWrongAndLeavesTheFileAsItWas) {
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* Name;
    // Prepares ADir (the station's two files already made, owned by root); returns the
    // files whose bytes must stay as they were.
    std::function<std::vector<std::string>(const std::string& ADir)> Make;
    bool AsNobody;
    const char* File;    // the file named in the refusal
    const char* Reason;  // what it says
  } cases[] = {
      {"locked by another program",
       [](const std::string& d) { return std::vector<std::string>{d + "/Config.db"}; }, false,
       "Config.db", "is locked by another program"},
      {"read-only file",
       [](const std::string& d) {
         Own(d, kNobody, 0700);
         Own(d + "/Config.db", kNobody, 0600);
         Own(d + "/Work.db", 0, 0644);
         return std::vector<std::string>{d + "/Work.db"};
       },
       true, "Work.db", "cannot be written (the file is read-only"},
      {"read-only folder",
       [](const std::string& d) {
         Own(d, 0, 0755);
         Own(d + "/Config.db", kNobody, 0600);
         Own(d + "/Work.db", kNobody, 0600);
         return std::vector<std::string>{d + "/Config.db", d + "/Work.db"};
       },
       true, "Config.db", "cannot be written (its folder"},
      {"permission denied",
       [](const std::string& d) {
         Own(d, kNobody, 0700);
         Own(d + "/Config.db", 0, 0600);
         return std::vector<std::string>{d + "/Config.db"};
       },
       true, "Config.db", "permission denied"},
      {"foreign file in WAL mode with its log",
       [](const std::string& d) {
         fs::remove(d + "/Work.db");
         MakeForeign(d + "/Work.db", true, true);
         EXPECT_GT(RegularFileSize(d + "/Work.db-wal"), 0u);
         return std::vector<std::string>{d + "/Work.db", d + "/Work.db-wal"};
       },
       false, "Work.db", "table Orders is missing"},
      {"foreign file with a hot journal",
       [](const std::string& d) {
         MakeForeign(d + "/other.db", false, false);
         CopyWithHotJournal(d + "/other.db", "update Photos set b=randomblob(4000)",
                            d + "/Config.db");
         return std::vector<std::string>{d + "/Config.db", d + "/Config.db-journal"};
       },
       false, "Config.db", "table TRKs is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    {
      TDM first;
      first.OpenDatabases(dir.Path());
    }
    const std::vector<std::string> files = c.Make(dir.Path());
    std::vector<std::string> before;
    for (const auto& f : files) before.push_back(ReadFile(f));

    std::string msg;
    if (c.AsNobody) {
      msg = OpenAsNobody(dir.Path());
    } else {
      // Another program holds Config.db's write lock through the whole wait.
      TConnection other;
      other.Open(dir.File("Config.db"));
      const bool lock = std::string(c.Name) == "locked by another program";
      if (lock) other.ExecScript("BEGIN EXCLUSIVE");
      TDM dm;
      dm.LockWait = 300ms;
      try {
        dm.OpenDatabases(dir.Path());
      } catch (const EDatabaseError& e) {
        msg = e.what();
      }
      if (lock) other.ExecScript("ROLLBACK");
    }
    EXPECT_NE(msg.find(dir.File(c.File)), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.Reason), std::string::npos) << msg;
    EXPECT_EQ(msg.find("not an SQLite database"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("another process"), std::string::npos) << msg;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(fs::exists(files[i])) << files[i];
      EXPECT_TRUE(ReadFile(files[i]) == before[i]) << files[i] << " changed";
    }
  }
}

TEST_F(DatabaseFiles, TheStationsOwnFileWithAHotJournalIsRolledBackAndUsed) {
  {
    TDM first;
    first.OpenDatabases(FDir.Path());
  }
  fs::rename(Cfg(), FDir.File("saved.db"));
  CopyWithHotJournal(FDir.File("saved.db"),
                     "with recursive n(i) as (select 1 union all select i+1 from n where i<200)"
                     " insert into Pars select 'k'||i, hex(randomblob(2000)) from n",
                     Cfg());
  TDM dm;
  ASSERT_NO_THROW(dm.OpenDatabases(FDir.Path()));
  EXPECT_EQ(Scalar(dm.zConConfig, "select count(*) from Pars"), "2");  // TRKCOM, LangFile
  EXPECT_FALSE(fs::exists(Cfg() + "-journal"));
}

TEST_F(DatabaseFiles, OnlyALockHeldElsewhereSaysAnotherProcessIsCreating) {
  fs::create_directory(FDir.File(TDM::kLockName));  // the lock file cannot be opened
  TDM dm;
  std::string msg;
  try {
    dm.OpenDatabases(FDir.Path());
  } catch (const EDatabaseError& e) {
    msg = e.what();
  }
  EXPECT_NE(msg.find(TDM::kLockName), std::string::npos) << msg;
  EXPECT_EQ(msg.find("another process"), std::string::npos) << msg;

  fs::remove(FDir.File(TDM::kLockName));
  TDirLock held(FDir.Path(), TDM::kLockName, 0ms);
  TDM waiting;
  waiting.LockWait = 100ms;
  msg.clear();
  try {
    waiting.OpenDatabases(FDir.Path());
  } catch (const EDatabaseError& e) {
    msg = e.what();
  }
  EXPECT_NE(msg.find("being created by another process"), std::string::npos) << msg;
}

// A kill during the commit of a creation: the file holds the new tables' pages, none of them
// committed, and the hot journal beside it undoes them. Judged by what it holds after the
// rollback, it is a file without tables: made again, as an empty one is, and used. The
// uncommitted pages never pass for the station's tables.
TEST_F(DatabaseFiles, AFileWhoseOnlyTablesWereNeverCommittedIsMadeAgain) {
  struct {
    const char* Name;
    bool Config;
  } cases[] = {{"Config.db", true}, {"Work.db", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string target = dir.File(c.Name);
    const std::string blank = dir.File("blank.db");
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(blank.c_str(), &db), SQLITE_OK);
      sqlite3_close(db);
    }
    std::string create = c.Config ? std::string(DMText::ZPCreateConfigTRKs) + ";" +
                                        DMText::ZPCreateConfigPars + ";"
                                  : std::string(DMText::ZPCreateWorkOrders) + ";" +
                                        DMText::ZPCreateWorkDutys + ";" +
                                        DMText::ZPCreateWorkReports + ";";
    // Enough rows that SQLite writes pages into the file before the commit.
    create += c.Config ? "with recursive n(i) as (select 1 union all select i+1 from n where i<200)"
                         " insert into Pars select 'k'||i, hex(randomblob(2000)) from n"
                       : "with recursive n(i) as (select 1 union all select i+1 from n where i<400)"
                         " insert into Dutys select i, i, hex(randomblob(1500)), null from n";
    CopyWithHotJournal(blank, create, target);
    ASSERT_GT(fs::file_size(target), 0u) << "the uncommitted pages are in the file";
    fs::remove(blank);
    TDM dm;
    ASSERT_NO_THROW(dm.OpenDatabases(dir.Path()));
    if (c.Config) {
      EXPECT_EQ(Scalar(dm.zConConfig, "select count(*) from Pars"), "2");  // the seed rows
      EXPECT_TRUE(dm.ReadTRKs().empty());
    } else {
      EXPECT_EQ(Scalar(dm.ZConWork, "select count(*) from Dutys"), "0");
      EXPECT_EQ(Scalar(dm.ZConWork, "select count(*) from Orders"), "0");
    }
    EXPECT_FALSE(fs::exists(target + "-journal"));
    // And the next use after that.
    TDM again;
    EXPECT_NO_THROW(again.OpenDatabases(dir.Path()));
  }
}

// The message for a damaged file says what to do about it.
TEST_F(DatabaseFiles, ADamagedFileIsNamedWithWhatToDo) {
  {
    TDM first;
    first.OpenDatabases(FDir.Path());
  }
  // The first page's tree overwritten: the file header is fine, the schema is not.
  {
    std::string bytes = ReadFile(Cfg());
    ASSERT_GT(bytes.size(), 4096u);
    for (size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
    WriteFile(Cfg(), bytes);
  }
  TDM dm;
  try {
    dm.OpenDatabases(FDir.Path());
    FAIL() << "a damaged file was used";
  } catch (const EDatabaseError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(Cfg()), std::string::npos) << msg;
    EXPECT_NE(msg.find("damaged"), std::string::npos) << msg;
    EXPECT_NE(msg.find("backup"), std::string::npos) << msg;
    EXPECT_NE(msg.find("-journal"), std::string::npos) << msg;
  }
}
