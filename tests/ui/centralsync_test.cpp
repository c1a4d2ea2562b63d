// SPDX-License-Identifier: MIT
// The head-office sync as the station runs it: a separate process after a shift close, the
// status bar's line, never a wait for the sync.
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Central.h"
#include "CentralSync.h"
#include "LangIds.h"
#include "ShiftReport.h"
#include "LangLocale.h"
#include "ui_fixture.h"

namespace {

// A stand-in for zarnic-admin: sleeps, prints a line, exits with the code in DIR/code, and
// counts its runs in DIR/runs.
QString FakeAdmin(const QTemporaryDir& ATmp) {
  // The script reads its folder from its second argument, appends one line to runs on each start
  // and sleeps 0.4 s, so a Start that returned at once is measurable against a process still
  // running; it then prints the result line and exits with the code stored in that folder.
  const QString path = ATmp.filePath(QStringLiteral("fake-admin"));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("#!/bin/sh\n"
          "echo run >> \"$2/runs\"\n"
          "sleep 0.4\n"
          "echo \"zarnic-admin: result $(cat \"$2/code\")\"\n"
          "exit $(cat \"$2/code\")\n");
  f.close();
  // Owner read, write and execute are set so the file can be started as a program.
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

void Write(const QString& APath, const QByteArray& AData) {
  QFile f(APath);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(AData);
}

// Events are processed in 20 ms slices until the state is no longer ANot and nothing is pending;
// it returns false once AMs (10 s by default) have passed. Pending is checked too, because a
// queued follow-up run sets the state back to Running.
bool WaitState(TCentralSync& ASync, TCentralSyncState ANot, int AMs = 10000) {
  QDeadlineTimer deadline(AMs);
  while (ASync.State() == ANot || ASync.Pending()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Each exit code maps to one state and one status-bar text. Start must return within 300 ms even
// though the script sleeps for 400 ms, and Reason must be the line the program printed.
TEST(CentralSyncTest, ExitCodesBecomeStatesAndStartNeverWaits) {
  QTemporaryDir tmp;
  const QString program = FakeAdmin(tmp);
  struct {
    const char* Code;
    TCentralSyncState State;
    int Text;
  } cases[] = {{"0", TCentralSyncState::Done, lang::lsOfficeSyncDone},
               {"2", TCentralSyncState::Conflict, lang::lsOfficeSyncParked},
               {"4", TCentralSyncState::Behind, lang::lsOfficeSyncBehind},
               {"3", TCentralSyncState::Unreachable, lang::lsOfficeSyncUnreachable},
               {"1", TCentralSyncState::Failed, lang::lsOfficeSyncFailed}};
  Write(tmp.filePath(QStringLiteral("central.conf")), "dbname=x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    Write(tmp.filePath(QStringLiteral("code")), c.Code);
    // A new object is built for each case, so one case's state and pending flag cannot leak into
    // the next.
    TCentralSync sync(tmp.path(), nullptr, program);
    QElapsedTimer t;
    t.start();
    sync.Start();
    EXPECT_LT(t.elapsed(), 300) << "Start waited for the sync";
    EXPECT_EQ(sync.State(), TCentralSyncState::Running);
    ASSERT_TRUE(WaitState(sync, TCentralSyncState::Running));
    EXPECT_EQ(sync.State(), c.State);
    EXPECT_EQ(sync.Reason(), QStringLiteral("zarnic-admin: result ") + QString::fromLatin1(c.Code));
    // The status text holds the language string with the finish time, in the short time format of
    // LangLocale.
    EXPECT_TRUE(sync.StatusText().contains(
        GetLangString(c.Text).arg(LangLocale().toString(sync.When().time(), QLocale::ShortFormat))))
        << sync.StatusText().toStdString();
  }
}

// The last sync as `zarnic-admin sync` left it in central.last (a timer's sync, or one before
// a restart) is on the status bar from the start; a file that is not one is ignored.
TEST(CentralSyncTest, TheLastSyncIsShownAfterARestart) {
  // A central.last line is an ISO time, a tab, the exit code, a tab and the reason. Text 0 marks
  // the cases expected to stay Never, and the loop skips the time and text checks for them.
  QTemporaryDir tmp;
  const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
  struct {
    QByteArray File;
    TCentralSyncState State;
    int Text;
  } cases[] = {
      {yesterday.toString(Qt::ISODate).toUtf8() + "\t4\tbehind: the office holds shifts\n",
       TCentralSyncState::Behind, lang::lsOfficeSyncBehind},
      {yesterday.toString(Qt::ISODate).toUtf8() + "\t2\tconflict: shift 3\n", TCentralSyncState::Conflict,
       lang::lsOfficeSyncParked},
      {yesterday.toString(Qt::ISODate).toUtf8() + "\t0\tSent 1 shift(s)\n", TCentralSyncState::Done,
       lang::lsOfficeSyncDone},
      {"garbage", TCentralSyncState::Never, 0},
      {"not-a-time\t0\tSent\n", TCentralSyncState::Never, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    Write(tmp.filePath(QStringLiteral("central.last")), c.File);
    // The program path does not exist, so the state can come only from central.last as the
    // constructor reads it.
    TCentralSync sync(tmp.path(), nullptr, QStringLiteral("/nonexistent"));
    EXPECT_EQ(sync.State(), c.State);
    if (!c.Text) continue;
    EXPECT_EQ(sync.When().toString(Qt::ISODate), yesterday.toString(Qt::ISODate));
    EXPECT_TRUE(sync.StatusText().contains(
        GetLangString(c.Text).arg(QLocale().toString(yesterday, QLocale::ShortFormat))))
        << sync.StatusText().toStdString();
  }
}

// Before central.conf exists, Start leaves the state Never and never starts the script. Three
// Starts while a run is going give exactly two runs: the current one plus one pending follow-up.
TEST(CentralSyncTest, NotConfiguredRunsNothingAndASecondRequestFollowsTheFirst) {
  QTemporaryDir tmp;
  const QString program = FakeAdmin(tmp);
  Write(tmp.filePath(QStringLiteral("code")), "0");
  TCentralSync sync(tmp.path(), nullptr, program);
  sync.Start();
  EXPECT_EQ(sync.State(), TCentralSyncState::Never);
  EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("runs"))));
  Write(tmp.filePath(QStringLiteral("central.conf")), "dbname=x\n");
  sync.Start();
  sync.Start();  // a close while the first sync runs
  sync.Start();
  EXPECT_TRUE(sync.Pending());
  ASSERT_TRUE(WaitState(sync, TCentralSyncState::Running));
  QFile runs(tmp.filePath(QStringLiteral("runs")));
  ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
  // Each run appends one line, so two lines means the extra Starts merged into a single follow-up
  // run.
  EXPECT_EQ(runs.readAll().count('\n'), 2);
}

// A program that cannot be started must end as Failed instead of waiting as Running.
TEST(CentralSyncTest, MissingProgramIsAFailedSync) {
  QTemporaryDir tmp;
  Write(tmp.filePath(QStringLiteral("central.conf")), "dbname=x\n");
  TCentralSync sync(tmp.path(), nullptr, tmp.filePath(QStringLiteral("no-such-program")));
  sync.Start();
  ASSERT_TRUE(WaitState(sync, TCentralSyncState::Running));
  EXPECT_EQ(sync.State(), TCentralSyncState::Failed);
}

class CentralCloseTest : public TStationFixture {
 protected:
  void SetUp() override {
    TStationFixture::SetUp();
    // The repository's language files are copied so that the expected strings below come from the
    // same files the station loads.
    CopyRepoLangFiles();
  }
};

// A close with a central database configured starts the real zarnic-admin sync (here
// against a port nobody listens on): the close returns before the sync ends, the status bar
// then shows the station and the failed sync.
TEST_F(CentralCloseTest, CloseStartsASyncAndTheStatusBarShowsItsResult) {
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-02 08:00:00',NULL);");
  {
    TDM dm;
    dm.OpenConfigDatabase(".", false);
    Central::WriteStationId(dm, "North-7");
  }
  // Port 1 on the loopback address normally refuses the connection, so the real sync ends as
  // Unreachable, with "Connection refused" in its reason.
  Write(QStringLiteral("central.conf"), "host=127.0.0.1 port=1 dbname=x connect_timeout=5\n");
  QFile::setPermissions(QStringLiteral("central.conf"), QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Form1->sbCentral->text().contains(QStringLiteral("North-7")));
  // Reports name the station under the folder.
  const TReportHeading heading = CurrentHeading();
  EXPECT_EQ(heading.Station, QStringLiteral("North-7"));
  // The station's line is the last line of a report heading.
  EXPECT_EQ(ReportHeadingLines(TShiftReport{}, heading).back(),
            GetLangString(lang::lsOfficeStation).arg(QStringLiteral("North-7")));
  Answers = {ID_OK_};
  // The close moves the shift from 1 to 2 and returns while the sync is still Running.
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(Form1->FCentralSync->State(), TCentralSyncState::Running);
  ASSERT_TRUE(WaitState(*Form1->FCentralSync, TCentralSyncState::Running));
  EXPECT_EQ(Form1->FCentralSync->State(), TCentralSyncState::Unreachable)
      << Form1->FCentralSync->Reason().toStdString();
  EXPECT_TRUE(Form1->FCentralSync->Reason().contains(QStringLiteral("Connection refused")))
      << Form1->FCentralSync->Reason().toStdString();
  const QString text = Form1->sbCentral->text();
  EXPECT_TRUE(text.contains(QStringLiteral("North-7"))) << text.toStdString();
  // Only the text before the first '%' placeholder is compared, so the check does not depend on
  // the time filled in.
  EXPECT_TRUE(text.contains(GetLangString(lang::lsOfficeSyncUnreachable).section(QLatin1Char('%'), 0, 0)))
      << text.toStdString();
}

// Without central.conf, a close starts no sync, the status bar's field stays empty and report
// headings name no station.
TEST_F(CentralCloseTest, WithoutCentralConfACloseStartsNothing) {
  PrepareConfig(SimPortName, {{1, 1}});
  ExecWork("INSERT INTO Dutys VALUES(1,1,'2024-01-02 08:00:00',NULL);");
  ASSERT_TRUE(StartStation());
  Answers = {ID_OK_};
  Form1->tbtCloseDutyClick();
  ASSERT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(Form1->FCentralSync->State(), TCentralSyncState::Never);
  EXPECT_TRUE(Form1->sbCentral->text().isEmpty());
  EXPECT_TRUE(CurrentHeading().Station.isEmpty());
}

}  // namespace
