// SPDX-License-Identifier: MIT
// Start-up, the line, the close question, the page lock and the error report.
#include <QFile>
#include <sys/stat.h>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <stdexcept>

#include "MeterTests.h"
#include "VisTrk.h"
#include "LangIds.h"
#include "LineStatus.h"
#include "ui_fixture.h"

using namespace lang;

namespace {

// Tests that drive the station's main window through a shared fixture. Each test prepares the
// working directory (config rows, language files, Install.ini or a broken database), starts the
// station with StartStation, and then checks Form1's fields and widgets, the PortsOpened count and
// the message boxes recorded in Boxes. Answers gives the replies to boxes that ask something, and
// OnBox lets a test act when a box is recorded. Order matters in many checks: boxes that must wait
// for the window are expected only after Form1->show(), and the closing tests stop the poller
// before they set a dispenser state so that the state stays.
class Startup : public TStationFixture {};

TEST_F(Startup, FreshDirectoryHasNoPortAndSaysWhatToDoFirst) {
  // No Config.db, no Work.db, no language files.
  ASSERT_TRUE(StartStation());
  // StartStation ran without Form1->show(), so any box recorded here would have come before the
  // window.
  EXPECT_TRUE(Boxes.empty()) << "nothing before the window";
  EXPECT_TRUE(QFile::exists("Config.db"));
  EXPECT_TRUE(QFile::exists("Work.db"));
  // Only the owner reads them; the initial password's line has left Install.ini.
  for (const char* f : {"Config.db", "Work.db", "Work.db-wal", "Work.db-shm"}) {
    // The struct is zero-initialised. Masking with 07777 drops the file-type bits and keeps the
    // permission, setuid, setgid and sticky bits, so 0600 means the owner may read and write and
    // no other bit is set.
    struct stat st {};
    ASSERT_EQ(::stat(f, &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  QFile ini("Install.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  // The file must still open, so it is emptied and not deleted.
  EXPECT_EQ(ini.readAll(), QByteArray());
  EXPECT_TRUE(QDir("Lang").exists()) << "the language folder is created";
  // The fresh Config.db's "NONE" is no port: nothing is opened or tried again later.
  EXPECT_EQ(Form1->FComm, nullptr);
  EXPECT_EQ(PortsOpened, 0);
  EXPECT_EQ(Form1->tcbCOMPORT->currentText(), QString());
  EXPECT_TRUE(Form1->FTRKs.empty());
  EXPECT_EQ(Form1->FPollThread, nullptr);
  EXPECT_TRUE(Form1->TntTabSheet1->findChildren<QGroupBox*>().isEmpty());
  EXPECT_TRUE(Form1->tlbFirstRun->isVisibleTo(Form1)) << "the empty Control tab says how to add pumps";
  // The sum table has two more rows than there are dispensers: 2 here with none, 3 with two, 4
  // with three.
  EXPECT_EQ(Form1->tsgSum->rowCount(), 2);
  EXPECT_EQ(Form1->SumCell(1, 0), QString());
  EXPECT_EQ(Form1->FDutyID, 1);
  EXPECT_FALSE(Form1->isVisible()) << "the window appears only with the message loop";

  // The status bar says that no port is set; no box, also once the window is up.
  const QStringList fields = LineStatusFields(Form1->LineStatus());
  ASSERT_FALSE(fields.isEmpty());
  // With no language files, the first status field joins the fallbacks MissingLangString gives for
  // ids 191 and 195 with one space.
  EXPECT_EQ(fields[0], MissingLangString(191) + " " + MissingLangString(195));
  Form1->show();
  QTest::qWait(50);
  // gtest evaluates the streamed message only when the check fails, so Boxes[0] is read only if a
  // box exists.
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Text.toStdString();
}

// A stored port of "NONE" or an empty name is no port, with pumps configured as well.
TEST_F(Startup, NoneOrEmptyPortNameIsNoPort) {
  // Only the "NONE" pass writes a dispenser at address 1. The empty-name pass writes none, yet it
  // still expects one dispenser, so it relies on the first pass's row still being there.
  bool first = true;
  for (const char* name : {"NONE", ""}) {
    SCOPED_TRACE(name);
    PrepareConfig(std::string(name), first ? std::vector<std::pair<int, int>>{{1, 1}}
                                           : std::vector<std::pair<int, int>>{});
    first = false;
    ASSERT_TRUE(StartStation());
    EXPECT_EQ(PortsOpened, 0);
    EXPECT_EQ(Form1->FComm, nullptr);
    EXPECT_EQ(Form1->FTRKs.size(), 1u);
    EXPECT_FALSE(Form1->LineStatus().HasPort);
    Form1->show();
    QTest::qWait(50);
    EXPECT_TRUE(Boxes.empty());
    // Stopping between passes lets the next StartStation build a fresh window from the files.
    StopStation();
  }
}

// Install.ini still holds something the operator must deal with: said once the window is
// up, in the operator's language, and only once.
TEST_F(Startup, TheStationSaysOnceWhatInstallIniStillNeeds) {
  CopyRepoLangFiles();
  {
    QFile ini(QStringLiteral("Install.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The value's bytes are not valid UTF-8, which is what the note checked below reports.
    ini.write("[Station]\r\nInitialPassword=\xEF\xE0\xF0\xEE\xEB\xFC\r\n");  // Windows-1251
  }
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Boxes.empty()) << "nothing before the window";
  // No PASS parameter is stored, because the password could not be read as text.
  EXPECT_FALSE(DM->ReadPar("PASS").has_value());
  // Only boxes captioned "Station files" count, so other boxes cannot satisfy or break the
  // once-only check.
  auto notes = [this] {
    std::vector<QString> texts;
    for (const TShownBox& b : Boxes)
      if (b.Caption == QStringLiteral("Station files")) texts.push_back(b.Text);
    return texts;
  };
  Form1->show();
  ASSERT_TRUE(WaitFor([&] { return !notes().empty(); }));
  // The note names the file by the canonical current directory, so the expected path is built the
  // same way.
  const QString path = QDir::current().canonicalPath() + QStringLiteral("/Install.ini");
  EXPECT_EQ(notes()[0], path + QStringLiteral(", line 2: the initial password is not text in "
                                              "UTF-8 or UTF-16 (save the file as UTF-8); no "
                                              "password was stored from it."));
  // Showing the window a second time must not repeat the note.
  Form1->hide();
  Form1->show();
  QTest::qWait(50);
  EXPECT_EQ(notes().size(), 1u) << "said once";
}

// Files from before meter tests: the station's start adds the table and the tolerance row,
// and keeps what was there.
TEST_F(Startup, AnOldWorkDbGainsTheMeterTestTableAtStart) {
  {
    // The scope closes this TDM before the station starts, so the station opens files that were
    // set up without the meter test table. The duty row with id 1 is what later shows the old data
    // was kept.
    TDM old;
    old.OpenDatabases(".");
    old.ZConWork.ExecScript("INSERT INTO Dutys VALUES(1,1,'2024-01-02 08:00:00',NULL)");
    ASSERT_FALSE(MeterTests::HasTable(old.ZConWork));
  }
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(MeterTests::HasTable(DM->ZConWork));
  EXPECT_TRUE(DM->ReadPar("MeterTolerance").has_value()) << "the tolerance row is added";
  EXPECT_EQ(Form1->FDutyID, 1);
}

TEST_F(Startup, ConfiguredLineCreatesPanelsAndPolls) {
  WriteTestLanguage();
  // Each pair is a dispenser number and its bus address. They are listed as 3, 1, 12 to check that
  // the station sorts them into 1, 3, 12, with dispenser 3 keeping address 7.
  PrepareConfig(SimPortName, {{3, 7}, {1, 1}, {12, 2}});
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Text.toStdString();
  ASSERT_NE(Form1->FComm, nullptr);
  EXPECT_EQ(Form1->FComm->PortName(), SimPortName);
  ASSERT_EQ(Form1->FTRKs.size(), 3u);
  // Ascending dispenser number, each with its own bus address.
  EXPECT_EQ(Form1->FTRKs[0]->FTRKNo, 1);
  EXPECT_EQ(Form1->FTRKs[1]->FTRKNo, 3);
  EXPECT_EQ(Form1->FTRKs[1]->FPtnLL->FAddress, 7);
  EXPECT_EQ(Form1->FTRKs[2]->FTRKNo, 12);
  EXPECT_EQ(Form1->TntTabSheet1->findChildren<QGroupBox*>().size(), 3);
  ASSERT_NE(Form1->FPollThread, nullptr);
  EXPECT_TRUE(Polling());
  // The poller reaches every dispenser: each leaves the unknown state.
  EXPECT_TRUE(WaitFor([] {
    for (const TTRK* t : Form1->FTRKs)
      if (t->FPtnLL->FState.load() != csIdle) return false;
    return true;
  }));
  EXPECT_EQ(Form1->tsgSum->rowCount(), 4);
  // Rows 1 to 3 are labelled in ascending dispenser order, one row per dispenser.
  EXPECT_EQ(Form1->SumCell(1, 0), "TRK #1");
  EXPECT_EQ(Form1->SumCell(2, 0), "TRK #3");
  EXPECT_EQ(Form1->SumCell(3, 0), "TRK #12");
  EXPECT_EQ(Form1->windowTitle(), MissingLangString(1)) << "the test language has no string 1";
}

TEST_F(Startup, NoDispensersOpensPortButNoThread) {
  // An empty dispenser list still opens the port, but it starts no poll thread and adds no summary
  // rows.
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_NE(Form1->FComm, nullptr);
  EXPECT_EQ(Form1->FPollThread, nullptr);
  EXPECT_EQ(Form1->tsgSum->rowCount(), 2);
  EXPECT_EQ(Form1->SumCell(1, 0), QString());
}

TEST_F(Startup, WithoutPortRowDispensersRunWithoutPort) {
  // std::nullopt writes no port row at all, which differs from a stored name of "NONE" or an empty
  // name.
  PrepareConfig(std::nullopt, {{1, 1}});
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(PortsOpened, 0);
  EXPECT_EQ(Form1->FComm, nullptr);
  EXPECT_EQ(Form1->FTRKs.size(), 1u);
}

TEST_F(Startup, PortThatCannotBeOpenedKeepsThePumpsWithoutLink) {
  CopyRepoLangFiles();
  // This path names no device, so opening the port fails at start.
  PrepareConfig("/dev/ttyNOPE9", {{1, 1}, {2, 2}});
  ASSERT_TRUE(StartStation());
  ASSERT_NE(Form1->FComm, nullptr);
  EXPECT_FALSE(Form1->FComm->IsOpen());
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  EXPECT_EQ(Form1->TntTabSheet1->findChildren<QGroupBox*>().size(), 2);
  // The first-run hint is hidden because dispensers are configured, even though none of them has a
  // link.
  EXPECT_FALSE(Form1->tlbFirstRun->isVisibleTo(Form1));
  ASSERT_NE(Form1->FPollThread, nullptr);
  // The poll thread runs even on a closed port, and each dispenser settles on csNoLink.
  EXPECT_TRUE(WaitFor([] {
    for (const TTRK* t : Form1->FTRKs)
      if (t->FPtnLL->FState.load() != csNoLink) return false;
    return true;
  }));
  EXPECT_TRUE(WaitFor([] {
    return Form1->FTRKs[1]->FVisTRK->FStateLabel->text() == GetLangString(37);
  })) << "the panels say no link";
  EXPECT_EQ(Form1->tsgSum->rowCount(), 3);
  // The port error is held back until the window is shown and then appears as one "Error" box.
  EXPECT_TRUE(Boxes.empty());

  Form1->show();
  ASSERT_TRUE(WaitFor([&] { return !Boxes.empty(); }));
  EXPECT_EQ(Boxes[0].Text,
            "Cannot open the port /dev/ttyNOPE9: no such device (is the adapter plugged in? is "
            "the name right?)\nThe station keeps trying to open it: the pumps show \"No link\" "
            "until then.");
  EXPECT_EQ(Boxes[0].Caption, "Error");
}

// A file that is not one of our databases, under each of the two names.
class DatabaseFailure : public TStationFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(DatabaseFailure, SaysInEnglishWhichFileAndWhyAndShowsNothing) {
  WriteTestLanguage();  // not loaded yet when the databases fail: English, no placeholders
  // For Work.db, a valid Config.db with one dispenser is written first, so the failure comes from
  // Work.db alone.
  if (std::string(GetParam()) == "Work.db") PrepareConfig(SimPortName, {{1, 1}});
  QFile f(GetParam());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("this is not a database, it is a text file\n");
  f.close();
  EXPECT_FALSE(StartStation());
  ASSERT_EQ(Boxes.size(), 1u);
  // The message names the file by its canonical path, as in the start-up note.
  const QString file = QDir(WorkDir()).canonicalPath() + "/" + GetParam();
  EXPECT_TRUE(Boxes[0].Text.startsWith("The station's databases cannot be opened.\n\n" + file))
      << Boxes[0].Text.toStdString();
  EXPECT_TRUE(Boxes[0].Text.contains("is not an SQLite database")) << Boxes[0].Text.toStdString();
  EXPECT_EQ(Boxes[0].Caption, "Error");
  EXPECT_TRUE(Form1->FDBFailed);
  EXPECT_FALSE(Form1->isVisible());
  EXPECT_TRUE(Form1->FTRKs.empty());
  EXPECT_EQ(PortsOpened, 0) << "no step after the databases ran";
  // Closing asks nothing.
  EXPECT_TRUE(Form1->close());
  EXPECT_EQ(Boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, DatabaseFailure, ::testing::Values("Config.db", "Work.db"),
                         [](const auto& AInfo) {
                           // gtest allows only letters, digits and underscores in parameter names,
                           // so the dotted file names are mapped to Config and Work.
                           return std::string(AInfo.param) == "Config.db" ? "Config" : "Work";
                         });

// ---- Closing ---------------------------------------------------------------------------

class Closing : public TStationFixture {
 protected:
  void StartWithTwo() {
    // The config is written only when Config.db is absent, so a test that restarts the station in
    // a loop reuses the same files.
    if (!QFile::exists("Config.db")) {
      WriteTestLanguage();
      PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
    }
    ASSERT_TRUE(StartStation());
    // Boxes from start-up are cleared, so each test counts only the boxes that closing produces.
    Boxes.clear();
    Form1->show();
  }
  // Stops the poller so that a state set by the test stays.
  void SetState(size_t AIndex, int32_t AState) {
    // Polling and every dispenser's timer are stopped, otherwise the next poll would overwrite the
    // state the test sets.
    Form1->SetPolling(false);
    for (TTRK* t : Form1->FTRKs) t->FTimer->stop();
    Form1->FTRKs[AIndex]->FPtnLL->FState = AState;
  }
};

TEST_F(Closing, IdleOkCloses) {
  StartWithTwo();
  // Answers holds the reply given to the next box that asks something.
  Answers = {ID_OK_};
  EXPECT_TRUE(Form1->close());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Close the program?");
  EXPECT_EQ(Boxes[0].Caption, "Question");
  EXPECT_EQ(Boxes[0].Flags, MB_OKCANCEL_);
}

TEST_F(Closing, IdleCancelStays) {
  StartWithTwo();
  Answers = {ID_CANCEL_};
  EXPECT_FALSE(Form1->close());
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(Closing, BusyDispenserIsNamedInAnOkOnlyBoxAndTheWindowStays) {
  // The index is the zero-based position in FTRKs, and Names lists dispenser numbers. With config
  // {1,1},{2,2}, index 0 is dispenser 1. In the third case csNoLink does not count as busy, so
  // only dispenser 2 is named.
  struct TCase {
    std::vector<std::pair<size_t, int32_t>> States;
    const char* Names;
  } cases[] = {
      {{{1, csFuelling}}, "Busy: 2"},
      {{{0, csPreset}, {1, csFinished}}, "Busy: 1, 2"},
      {{{0, csNoLink}, {1, csStarted}}, "Busy: 2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Names);
    StartWithTwo();
    for (const auto& [index, state] : c.States) SetState(index, state);
    // Refused at once: nobody is asked whether to close a program that will not close.
    Answers = {ID_OK_};
    EXPECT_FALSE(Form1->close());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("A dispenser is busy\n") + c.Names);
    EXPECT_EQ(Boxes[0].Caption, "Warning");
    EXPECT_EQ(Boxes[0].Flags, MB_OK_);
    EXPECT_TRUE(Form1->isVisible());
    StopStation();
  }
}

TEST_F(Closing, BusyButCancelledAsksOnce) {
  StartWithTwo();
  SetState(0, csPreset);
  Answers = {ID_CANCEL_};
  EXPECT_FALSE(Form1->close());
  // The busy warning is the only box; no close question follows it.
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(Closing, IdleMeansOutsidePresetToFinished) {
  StartWithTwo();
  // Only csPreset, csStarted, csFuelling and csFinished count as busy. Every other value in the
  // table, including the raw 0 and 7, counts as idle.
  const std::pair<int32_t, bool> table[] = {{csUnknown, true}, {csIdle, true},
                                            {csPreset, false}, {csStarted, false},
                                            {csFuelling, false}, {csFinished, false},
                                            {csNoLink, true}, {0, true}, {7, true}};
  for (const auto& [state, idle] : table) {
    SetState(0, state);
    EXPECT_EQ(Form1->AllTRKsIdle(), idle) << "state " << state;
  }
}

// ---- Page lock -------------------------------------------------------------------------

TEST_F(Startup, ConfigurationModeLocksThePage) {
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  Form1->show();
  QTabBar* bar = Form1->vPages->tabBar();
  Form1->vPages->setCurrentIndex(2);
  // The lock keeps the page that is current when configuration mode turns on, here page 2.
  Form1->FConfigMode = true;

  // Clearing the hint first proves that this click is what sets it.
  Form1->FSetupModeHint.clear();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(Form1->vPages->currentIndex(), 2) << "mouse";
  // The refusal is not silent: it says how to get the other tabs back.
  EXPECT_EQ(Form1->FSetupModeHint, GetLangString(lsSetupModeTabs));
  // Ctrl+Tab, the arrow keys on the tab bar and setCurrentIndex from code are each refused in
  // turn.
  QTest::keyClick(Form1->vPages, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Form1->vPages->currentIndex(), 2) << "Ctrl+Tab";
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Left);
  EXPECT_EQ(Form1->vPages->currentIndex(), 2) << "arrow key on the tab bar";
  Form1->vPages->setCurrentIndex(1);
  EXPECT_EQ(Form1->vPages->currentIndex(), 2) << "from code";

  // Leaving configuration mode lets the same click change the page again.
  Form1->FConfigMode = false;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(Form1->vPages->currentIndex(), 0) << "unlocked again";
}

// ---- Stopping the line -------------------------------------------------------------------

TEST_F(Startup, StopLineFreesThreadDispensersPanelsAndPort) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(Polling());
  Form1->StopLine();
  EXPECT_EQ(Form1->FPollThread, nullptr);
  EXPECT_TRUE(Form1->FTRKs.empty());
  EXPECT_EQ(Form1->FComm, nullptr);
  // The panels are only gone once the deferred deletions have been processed, so those events are
  // flushed before the group boxes are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Form1->TntTabSheet1->findChildren<QGroupBox*>().isEmpty());
  // And it starts again from the stored configuration.
  Form1->StartLine();
  EXPECT_EQ(Form1->FTRKs.size(), 2u);
  EXPECT_TRUE(Polling());
  // The port is opened once at start and once more by StartLine, which gives 2.
  EXPECT_EQ(PortsOpened, 2);
}

// ---- Errors ------------------------------------------------------------------------------

TEST_F(Startup, ErrorReportShowsTheTextAndGoesOn) {
  // RunReported catches the exception, shows its message in an OK-only box and returns false.
  EXPECT_FALSE(RunReported([]() -> bool { throw std::runtime_error("disk on fire"); }));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "disk on fire");
  EXPECT_EQ(Boxes[0].Flags, MB_OK_);
  // A call that does not throw returns its own result and adds no box.
  EXPECT_TRUE(RunReported([] { return true; }));
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(Startup, DispenserErrorsAreShownOnceEachWithoutStackingBoxes) {
  WriteTestLanguage();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  Boxes.clear();
  // A second report arriving while the first box is up waits for it.
  OnBox = [&](const TShownBox& ABox) {
    if (ABox.Text == "first") {
      Form1->ReportError("second");
      // The same text is reported twice, yet it must lead to only one box after the first one
      // closes.
      Form1->ReportError("second");
      EXPECT_EQ(Boxes.size(), 1u) << "no box on top of a box";
    }
  };
  Form1->ReportError("first");
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "first");
  EXPECT_EQ(Boxes[1].Text, "second");
  EXPECT_EQ(Boxes[1].Caption, "Error");
}

}  // namespace
