// SPDX-License-Identifier: MIT
// Fixture for station tests: a fresh working directory, databases prepared through the data
// module, the five objects created as the program creates them, the controller simulated in
// process, and every message box recorded and answered.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Data1.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "Mx7Sim.h"
#include "Station.h"
#include "ThreadTrk.h"
#include "fMain.h"

struct TShownBox {
  QString Text;
  QString Caption;
  int Flags = 0;
};

class TStationFixture : public ::testing::Test {
 protected:
  // The initial configuration password written to Install.ini (so PASS is its hash).
  static constexpr const char* kPassword = "zarnic-test";

  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FOldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(FDir.path()));
    WriteInstallIni();
    SetLangTable(nullptr);
    // Closing the window in a test must not end the test program's event handling.
    QApplication::setQuitOnLastWindowClosed(false);
    SetMsgBoxAnswerer([this](const QString& AText, const QString& ACaption, int AFlags) {
      Boxes.push_back({AText, ACaption, AFlags});
      if (OnBox) OnBox(Boxes.back());
      if (!Answers.empty()) {
        const int a = Answers.front();
        Answers.pop_front();
        return a;
      }
      return DefaultAnswer;
    });
  }

  void TearDown() override {
    StopStation();
    SetMsgBoxAnswerer({});
    SetLangTable(nullptr);
    QDir::setCurrent(FOldCwd);
  }

  QString WorkDir() const { return FDir.path(); }

  // Install.ini with the initial password (a creation of Config.db stores its hash and
  // removes the line).
  static void WriteInstallIni() {
    QFile ini(QStringLiteral("Install.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QByteArray("InitialPassword=") + kPassword + "\n");
  }

  // ./Lang/<AName> with one "N=text" line per entry (key 0 is the language name).
  void WriteLangFile(const QString& AName, const std::map<int, QString>& AStrings) {
    QDir().mkpath(QStringLiteral("Lang"));
    QFile f(QStringLiteral("Lang/") + AName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const auto& [n, text] : AStrings)
      f.write(QString::number(n).toUtf8() + "=" + text.toUtf8() + "\r\n");
  }
  // An English file with the texts the tests look at; chosen by a fresh Config.db.
  void WriteTestLanguage() {
    WriteLangFile(QStringLiteral("Lang.Eng"),
                  {{0, "English"}, {11, "Question"}, {12, "Error"}, {16, "Cannot open port"},
                   {17, "Request counter"}, {18, "Request all counters"}, {22, "Duty #"},
                   {23, "TRK #"}, {47, "Warning"}, {68, "Close the duty?"},
                   {69, "Cannot open the databases"}, {70, "Close the program?"},
                   {71, "A dispenser is busy"}, {72, "Please wait"}, {88, "Busy: %1"}});
  }
  // Copies the repository's language files (when there are any) into ./Lang.
  void CopyRepoLangFiles() {
    QDir().mkpath(QStringLiteral("Lang"));
    const QDir src(QStringLiteral(ZARNIC_SOURCE_DIR) + QStringLiteral("/Lang"));
    for (const QString& name : src.entryList({QStringLiteral("Lang.*")}, QDir::Files))
      QFile::copy(src.filePath(name), QStringLiteral("Lang/") + name);
  }

  // Creates Config.db and Work.db through the data module. APort: value of TRKCOM (nullopt
  // removes the row); ATRKs: (TRKNo, Adress) rows; each address is also added to the
  // simulator.
  void PrepareConfig(const std::optional<std::string>& APort,
                     const std::vector<std::pair<int, int>>& ATRKs) {
    TDM dm;
    dm.OpenDatabases(".");
    if (APort)
      dm.WritePar("TRKCOM", *APort);
    else
      dm.zConConfig.ExecScript("DELETE FROM Pars WHERE ParKey='TRKCOM'");
    int key = 1;
    for (const auto& [no, adr] : ATRKs) {
      dm.zConConfig.ExecScript("INSERT INTO TRKs VALUES(" + std::to_string(key++) + "," +
                               std::to_string(no) + "," + std::to_string(adr) + ")");
      Sim.AddDispenser(static_cast<uint8_t>(adr));
    }
  }
  // Runs SQL on Work.db (created by PrepareConfig or the running station).
  void ExecWork(const std::string& ASQL) {
    TConnection c;
    c.OpenExisting("Work.db");
    c.ExecScript(ASQL);
  }
  // Rows of a query on Work.db, each a vector of column values.
  std::vector<std::vector<TValue>> QueryWork(const std::string& ASQL) {
    TConnection c;
    c.OpenExisting("Work.db");
    TQuery q(c, ASQL);
    q.Open();
    std::vector<std::vector<TValue>> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::vector<TValue> row;
      for (const std::string& col : q.Columns()) row.push_back(q.FieldByName(col));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  int64_t WorkScalar(const std::string& ASQL) {
    const auto rows = QueryWork(ASQL);
    return rows.empty() || rows[0].empty() ? 0 : rows[0][0].AsInteger();
  }

  // The program's start: the five objects, then InitAfterCreate with ports opened on the
  // simulator (a name other than SimPortName fails with PortOpenError, by default as a
  // missing device does). Returns false when the databases could not be opened.
  bool StartStation() {
    CreateStationObjects();
    Form1->PortFactory = [this](const std::string& AName) -> std::unique_ptr<TZMyComm> {
      if (AName != SimPortName) throw ECommError(AName, PortOpenError);
      ++PortsOpened;
      return std::make_unique<TSimComm>(Sim, AName);
    };
    if (BeforeInit) BeforeInit();
    Form1->InitAfterCreate();
    return !Form1->FDBFailed;
  }
  void StopStation() { DestroyStationObjects(); }
  // Runs between the objects' creation and InitAfterCreate (a test's stand-ins for boxes).
  std::function<void()> BeforeInit;

  // The station with its line stepped by the test: no polling thread and no timers; the
  // port is the one AMakePort gives (on the simulator). Each poll step and tick is then the
  // test's own, so every interleaving is the same at each run.
  void StartSteppedStation(const std::function<std::unique_ptr<TZMyComm>()>& AMakePort) {
    CreateStationObjects();
    Form1->StartPoller = false;
    Form1->PortFactory = [AMakePort](const std::string&) -> std::unique_ptr<TZMyComm> {
      return AMakePort();
    };
    Form1->InitAfterCreate();
    StopTimers();
  }
  // Ticks are run by the test alone.
  static void StopTimers() {
    if (!Form1) return;
    for (TTRK* t : Form1->FTRKs) t->FTimer->stop();
  }

  // Reports rows of a duty: TRKNo, start, stop, counter difference, orders, difference.
  std::vector<std::vector<int64_t>> Reports(int ADutyID) {
    std::vector<std::vector<int64_t>> out;
    for (const auto& r : QueryWork("SELECT TRKNo,TRKStartSum,TRKStopSum,TRKItog,OrderItog,DifItog "
                                   "FROM Reports WHERE DutyID=" + std::to_string(ADutyID) +
                                   " ORDER BY TRKNo")) {
      std::vector<int64_t> v;
      for (const TValue& x : r) v.push_back(x.AsInteger());
      out.push_back(v);
    }
    return out;
  }
  // The texts of every box shown, in order.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> t;
    for (const TShownBox& b : Boxes) t.push_back(b.Text.toStdString());
    return t;
  }

  // Processes events until APred holds or AMs pass.
  static bool WaitFor(const std::function<bool()>& APred, int AMs = 5000) {
    QDeadlineTimer deadline(AMs);
    while (!APred()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }
  // True while the polling thread runs its loop.
  static bool Polling() {
    return Form1 && Form1->FPollThread && Form1->FPollThread->FPollActive.load();
  }

  TMx7Sim Sim;
  std::string SimPortName = "SIM";
  int PortOpenError = ENOENT;  // what opening another name fails with
  int PortsOpened = 0;
  std::vector<TShownBox> Boxes;  // every box, in order
  std::deque<int> Answers;       // answers for the next boxes, then DefaultAnswer
  int DefaultAnswer = ID_OK_;
  std::function<void(const TShownBox&)> OnBox;  // called while the box is "up"

 private:
  QTemporaryDir FDir;
  QString FOldCwd;
};
