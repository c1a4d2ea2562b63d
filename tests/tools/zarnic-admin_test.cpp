// SPDX-License-Identifier: MIT
// zarnic-admin end to end: the real binary on a temporary station directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "AdminRun.h"
#include "Data1.h"
#include "Password.h"
#include "StationFiles.h"

#include <unistd.h>

#include <chrono>

namespace fs = std::filesystem;

namespace {

class Admin : public ::testing::Test {
 protected:
  // Runs zarnic-admin --dir <temp> ARGS with AInput on standard input.
  TRun Run(const std::string& AArgs, const std::string& AInput = "", bool AWithDir = true) {
    // With AWithDir false no --dir is added, so a test can pass its own --dir inside AArgs.
    return RunAdmin(FTmp, AWithDir ? FDir.Path() : std::string(), AArgs, AInput);
  }
  std::string Config() const { return FDir.File("Config.db"); }
  TTempDir FDir;  // the station's working directory
  TTempDir FTmp;  // the command's captured streams
};

}  // namespace

// The defaults read back show a pump port of NONE, the English language file and no pumps. The
// password from Install.ini is stored only as a value that CheckPassword accepts.
TEST_F(Admin, InitCreatesBothDatabasesAsTheStationDoes) {
  WriteFile(FDir.File("Install.ini"), "InitialPassword=Pump-7\n");
  const TRun r = Run("init");
  ASSERT_EQ(r.Code, 0) << r.Err;
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(dm.ReadPar("TRKCOM"), "NONE");
  EXPECT_EQ(dm.ReadPar("LangFile"), ".\\Lang\\Lang.Eng");
  ASSERT_TRUE(dm.ReadPar("PASS"));
  EXPECT_TRUE(CheckPassword("Pump-7", *dm.ReadPar("PASS")));
  EXPECT_TRUE(dm.ReadTRKs().empty());
  EXPECT_TRUE(fs::exists(FDir.File("Work.db")));
  // A second init on existing files must also exit 0.
  EXPECT_EQ(Run("init").Code, 0);  // again: the existing files are opened, not rebuilt
}

TEST_F(Admin, InitWithoutInstallIniSaysThatNoPasswordIsStored) {
  const TRun r = Run("init");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Err.find("no configuration password"), std::string::npos) << r.Err;
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(dm.ReadPar("PASS"), std::nullopt);
}

// A new pump's number and its address must each be unused. The message says which one clashed, or
// that both did. list prints "number address" pairs sorted by number.
TEST_F(Admin, DispenserListFollowsTheDialogRules) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  ASSERT_EQ(Run("add 6 9").Code, 0);
  EXPECT_EQ(Run("list").Out, "5 2\n6 9\n");

  struct TCase {
    const char* Args;
    const char* Message;  // expected on stderr
  };
  for (const TCase& c : {TCase{"add 5 9", "Both this number and this address are already in use."},
                         TCase{"add 5 7", "This pump number is already in use."},
                         TCase{"add 7 2", "This address is already in use."},
                         TCase{"edit 5 6 3", "This pump number is already in use."},
                         TCase{"edit 5 5 9", "This address is already in use."}}) {
    // Config.db is compared byte for byte, so a refused command must not write anything at all.
    const std::string before = ReadFile(Config());
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Code, 1) << c.Args;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
    EXPECT_EQ(ReadFile(Config()), before) << c.Args;
  }

  // Editing pump 5 to keep number 5 does not count as a clash with its own row.
  EXPECT_EQ(Run("edit 5 5 3").Code, 0);  // the row itself is no clash
  EXPECT_EQ(Run("add 1 255").Code, 0);
  EXPECT_EQ(Run("list").Out, "1 255\n5 3\n6 9\n");
  EXPECT_EQ(Run("remove 6").Code, 0);
  EXPECT_EQ(Run("list").Out, "1 255\n5 3\n");
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  // The pump added first has key 1. After the edit it is still found under key 1 with its new
  // address 3.
  EXPECT_EQ(dm.GetTRKKey(5, 3), 1);  // edited in place, key kept
}

// Bad syntax or values exit with code 2, and a pump that does not exist exits with code 1. The
// cases fix the number range as 1 to 255: 0 and 256 fail, while 255 passes in the test above.
// Addresses must be plain non-negative decimal numbers.
TEST_F(Admin, BadInputFailsClearlyAndWritesNothing) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  struct TCase {
    const char* Args;
    int Code;
    const char* Message;
  };
  for (const TCase& c : {TCase{"add 0 1", 2, "invalid number '0'"},
                         TCase{"add 256 1", 2, "invalid number '256'"},
                         TCase{"add x 1", 2, "invalid number 'x'"},
                         TCase{"add 1 -3", 2, "invalid address '-3'"},
                         TCase{"add 1 0x10", 2, "invalid address"},
                         TCase{"add 1", 2, "usage"},
                         TCase{"edit 9 1 1", 1, "no pump with number 9"},
                         TCase{"edit 5 1 300", 2, "invalid new address '300'"},
                         TCase{"remove 7", 1, "no pump with number 7"},
                         TCase{"port ''", 2, "port name is empty"},
                         TCase{"frobnicate", 2, "unknown command"},
                         TCase{"", 2, "usage"}}) {
    const std::string before = ReadFile(Config());
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Code, c.Code) << c.Args;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
    EXPECT_EQ(ReadFile(Config()), before) << c.Args;
  }
  EXPECT_EQ(Run("list").Out, "5 2\n");
}

TEST_F(Admin, CommandsOtherThanInitNeedTheDatabase) {
  for (const char* args : {"list", "add 1 1", "port COM1", "remove 1", "poll", "poll fast"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.Code, 1) << args;
    EXPECT_NE(r.Err.find("run 'zarnic-admin init' first"), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(fs::exists(Config()));
  EXPECT_FALSE(fs::exists(FDir.File("Work.db")));
  // The caller's own --dir points at a path that does not exist, so the fixture's --dir is left
  // off.
  const TRun r = Run("--dir '" + FDir.File("nowhere") + "' list", "", false);
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("is not a directory"), std::string::npos) << r.Err;
}

// A file that is not a database is refused by init as well, and its contents stay unchanged.
TEST_F(Admin, AForeignConfigFileIsRefusedAndUntouched) {
  WriteFile(Config(), "not a database at all\n");
  for (const char* args : {"list", "add 1 1", "init"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.Code, 1) << args;
    EXPECT_FALSE(r.Err.empty());
    EXPECT_EQ(ReadFile(Config()), "not a database at all\n") << args;
  }
}

// init removes only the InitialPassword line and keeps the other lines and the section header as
// they were. It stores the password and writes a note to stderr.
TEST_F(Admin, InitTakesTheInitialPasswordOutOfInstallIniAndSaysSo) {
  WriteFile(FDir.File("Install.ini"), "[Station]\nInitialPassword=Pump-7\nName=North\n");
  const TRun r = Run("init");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Err.find("note: the InitialPassword line was removed from"), std::string::npos)
      << r.Err;
  EXPECT_EQ(ReadFile(FDir.File("Install.ini")), "[Station]\nName=North\n");
  TDM dm;
  dm.OpenConfigDatabase(FDir.Path(), false);
  // value() throws if PASS is absent, which fails the test.
  EXPECT_TRUE(CheckPassword("Pump-7", dm.ReadPar("PASS").value()));

  // An empty value stores no password, as without the file.
  TTempDir other;
  WriteFile(other.File("Install.ini"), "InitialPassword=\n");
  const TRun e = Run("--dir '" + other.Path() + "' init", "", false);
  ASSERT_EQ(e.Code, 0) << e.Err;
  EXPECT_NE(e.Err.find("no configuration password"), std::string::npos) << e.Err;
  TDM dm2;
  dm2.OpenConfigDatabase(other.Path(), false);
  EXPECT_EQ(dm2.ReadPar("PASS"), std::nullopt);
}

// If init opened the pipe for reading it would block with no writer, and the run would hang until
// its timeout. The first assertion treats code 124 as that hang, as its message says.
TEST_F(Admin, ANamedPipeAsInstallIniIsReportedNotWaitedFor) {
  ASSERT_EQ(::mkfifo(FDir.File("Install.ini").c_str(), 0600), 0);
  const TRun r = Run("init");
  ASSERT_NE(r.Code, 124) << "blocked on the named pipe";
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Err.find("Install.ini is not a regular file"), std::string::npos) << r.Err;
}

// Config.db is a link to a file that does not exist. Every command must refuse the link rather
// than follow it, so no file appears at the target.
TEST_F(Admin, ALinkAsADatabaseFileIsAClearError) {
  TTempDir elsewhere;
  fs::create_symlink(elsewhere.File("Config.db"), Config());
  for (const char* args : {"init", "list", "add 1 1"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.Code, 1) << args;
    EXPECT_NE(r.Err.find("Config.db is a symbolic link"), std::string::npos) << args << ": " << r.Err;
  }
  EXPECT_FALSE(fs::exists(elsewhere.File("Config.db")));
}

// Each line holds key=text, split at the first '=', with the spaces around the text removed. CR LF
// and LF both end a line. An empty text keeps the built-in wording, and a key given twice takes
// the later line. Missing keys also use the built-in wording.
TEST_F(Admin, MessagesComeFromTheStationsEnglishLanguageFile) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  fs::create_directory(FDir.File("Lang"));
  WriteFile(FDir.File("Lang/Lang.Eng"),
            "0=English\r\n60 = Number taken = pick another \r\n61=\r\n"
            "79=first wording\n79=Passwords differ \xE2\x80\x94 again\n");
  struct TCase {
    const char* Args;
    const char* Input;
    const char* Message;  // expected on stderr
  };
  for (const TCase& c : {
           TCase{"add 5 3", "", "Number taken = pick another\n"},  // split at the first "="
           TCase{"add 6 2", "", "This address is already in use."},  // empty text: built in
           TCase{"add 5 2", "", "Both this number and this address are already in use."},  // no line
           TCase{"password", "one\ntwo\n", "Passwords differ \xE2\x80\x94 again\n"},  // later line wins
       }) {
    const TRun r = Run(c.Args, c.Input);
    EXPECT_EQ(r.Code, 1) << c.Args;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
  }
}

// A pipe in place of the language file must not block. The built-in English message is printed
// instead.
TEST_F(Admin, ANamedPipeAsTheEnglishFileGivesTheBuiltInWording) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  fs::create_directory(FDir.File("Lang"));
  ASSERT_EQ(::mkfifo(FDir.File("Lang/Lang.Eng").c_str(), 0600), 0);
  const TRun r = Run("add 5 3");
  ASSERT_NE(r.Code, 124) << "blocked on the named pipe";
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("This pump number is already in use."), std::string::npos) << r.Err;
}

TEST_F(Admin, PortIsStored) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("port /dev/ttyUSB0").Code, 0);
  TDM dm;
  dm.OpenDatabases(FDir.Path());
  EXPECT_EQ(dm.ReadPar("TRKCOM"), "/dev/ttyUSB0");
}

// Without a stored mode, poll prints standard. Setting the mode does not change the pump list.
TEST_F(Admin, PollModeIsPrintedAndStoredAndListStaysAsItWas) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 3 7").Code, 0);
  TRun r = Run("poll");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "standard\n") << "a file without the row";
  r = Run("poll fast");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Run("poll").Out, "fast\n");
  EXPECT_EQ(Run("list").Out, "3 7\n");
  {
    TDM dm;
    dm.OpenDatabases(FDir.Path());
    EXPECT_EQ(dm.ReadPollMode(), TPollMode::Fast);
  }
  // The mode word is case sensitive and must be the only argument. Each refusal exits with code 2
  // and leaves the stored mode as fast.
  for (const char* bad : {"poll quick", "poll FAST", "poll fast standard"}) {
    r = Run(bad);
    EXPECT_EQ(r.Code, 2) << bad;
    EXPECT_FALSE(r.Err.empty()) << bad;
  }
  EXPECT_EQ(Run("poll").Out, "fast\n") << "a refused argument writes nothing";
  EXPECT_EQ(Run("poll standard").Code, 0);
  EXPECT_EQ(Run("poll").Out, "standard\n");
}

// The password is read twice from standard input, and CR LF line ends are accepted. It must appear
// neither in the output nor, as plain text, in the stored value.
TEST_F(Admin, PasswordIsReadTwiceAndStoredAsAHash) {
  ASSERT_EQ(Run("init").Code, 0);  // no Install.ini: no PASS row yet
  TRun r = Run("password", "S3cret word\r\nS3cret word\r\n");
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ((r.Out + r.Err).find("S3cret"), std::string::npos);
  std::string stored;
  {
    TDM dm;
    dm.OpenDatabases(FDir.Path());
    ASSERT_TRUE(dm.ReadPar("PASS"));
    stored = *dm.ReadPar("PASS");
  }
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_TRUE(CheckPassword("S3cret word", stored));

  struct TCase {
    const char* Input;
    const char* Message;
  };
  // Two lines that differ, or fewer than two lines, exit with code 1 and leave Config.db byte for
  // byte unchanged.
  for (const TCase& c : {TCase{"abc\nabd\n", "The two passwords do not match."},
                         TCase{"abc\n", "expected twice"}, TCase{"", "expected twice"}}) {
    const std::string before = ReadFile(Config());
    r = Run("password", c.Input);
    EXPECT_EQ(r.Code, 1) << c.Input;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(Config()), before);
  }
}

// One station per folder: while a station holds the folder's lock, the commands that write
// wait a little, then fail naming the process; reads and exports go on. Once it is free,
// the writes work again.
TEST_F(Admin, WritingCommandsWaitForTheStationLock) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  {
    // This process takes the lock with a zero wait and holds it until the braces close. The pid
    // below is therefore the one each refusal must name.
    const auto held = TakeStationLock(FDir.Path(), std::chrono::milliseconds(0));
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    for (const char* args : {"init", "add 6 3", "edit 5 5 4", "remove 5", "port ttyS9", "poll fast"}) {
      SCOPED_TRACE(args);
      const TRun r = Run(args);
      EXPECT_NE(r.Code, 0);
      EXPECT_NE(r.Err.find("station is running"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find("process " + pid), std::string::npos) << r.Err;
    }
    // With the lock still held, list, reading poll and orders all succeed, and the list shows that
    // none of the refused writes went through.
    const TRun list = Run("list");
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_EQ(list.Out, "5 2\n") << "nothing was written";
    EXPECT_EQ(Run("poll").Code, 0) << "reading the mode needs no lock";
    EXPECT_EQ(Run("orders").Code, 0) << "exports need no lock";
  }
  // Once the lock is released, the same add that was refused now works.
  EXPECT_EQ(Run("add 6 3").Code, 0);
  EXPECT_EQ(Run("list").Out, "5 2\n6 3\n");
}

// A pump's number or address changes only between shifts: with orders of the pump in the open
// shift (under its number now, or under the number it would take), the edit is refused and
// nothing is written; the same edit goes through once the shift is closed. An edit that keeps
// both, and a pump without orders there, are not held back.
TEST_F(Admin, EditOfAPumpWithOrdersInTheOpenShiftWaitsForTheClose) {
  ASSERT_EQ(Run("init").Code, 0);
  ASSERT_EQ(Run("add 5 2").Code, 0);
  ASSERT_EQ(Run("add 6 9").Code, 0);
  {
    // The TConnection is closed at the end of the braces, before the binary runs. Duty 2 is left
    // open and holds orders for pumps 5 and 7. Pump 6's only order is in closed duty 1.
    TConnection w;
    w.OpenExisting(FDir.File("Work.db"));
    w.ExecScript(
        "INSERT INTO Dutys VALUES(1, 1, '2026-01-01 08:00:00', '2026-01-01 20:00:00');"
        "INSERT INTO Dutys VALUES(2, 2, '2026-01-01 20:00:00', NULL);"
        "INSERT INTO Orders (Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut, CashOut)"
        " VALUES(1, 1, 6, 4550, 100, 4550, '2026-01-01 09:00:00', '2026-01-01 09:01:00', 100, 4550);"
        "INSERT INTO Orders (Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut, CashOut)"
        " VALUES(2, 2, 5, 4550, 200, 9100, '2026-01-01 21:00:00', '2026-01-01 21:01:00', 200, 9100);"
        "INSERT INTO Orders (Key, DutyID, TRKNo, Price, LitrIn, CashIn, StartDate, StopDate, LitrOut, CashOut)"
        " VALUES(3, 2, 7, 4550, 200, 9100, '2026-01-01 21:00:00', '2026-01-01 21:01:00', 200, 9100);");
  }
  struct TCase {
    const char* Args;
    const char* Message;  // empty: goes through
  };
  // A change is refused if the open shift has orders for the pump's current number or for its new
  // number. "edit 6 7 9" fails on order 3 under number 7, which no pump in the list has. Keeping
  // both values, or editing pump 6, goes through.
  for (const TCase& c :
       {TCase{"edit 5 5 3", "pump 5 has 1 order in the open shift 2: close the shift at the station first"},
        TCase{"edit 5 8 2", "pump 5 has 1 order in the open shift 2"},
        TCase{"edit 6 7 9", "pump 7 has 1 order in the open shift 2"},  // a removed pump's orders
        TCase{"edit 5 5 2", ""},                                        // nothing changes
        TCase{"edit 6 6 4", ""}}) {                                     // orders in a closed shift only
    const std::string before = ReadFile(Config());
    const TRun r = Run(c.Args);
    if (*c.Message) {
      EXPECT_EQ(r.Code, 1) << c.Args;
      EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
      EXPECT_EQ(ReadFile(Config()), before) << c.Args;
    } else {
      EXPECT_EQ(r.Code, 0) << c.Args << ": " << r.Err;
    }
  }
  // Only the edit of pump 6 was applied, so its address is now 4.
  EXPECT_EQ(Run("list").Out, "5 2\n6 4\n");
  {
    TConnection w;
    w.OpenExisting(FDir.File("Work.db"));
    // Duty 2 is closed and duty 3 opened with no orders. The edit of pump 5 that was refused
    // earlier now succeeds.
    w.ExecScript("UPDATE Dutys SET StopDate='2026-01-02 08:00:00' WHERE DutyID=2;"
                 "INSERT INTO Dutys VALUES(3, 3, '2026-01-02 08:00:00', NULL);");
  }
  const TRun r = Run("edit 5 5 3");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Run("list").Out, "5 3\n6 4\n");
}
