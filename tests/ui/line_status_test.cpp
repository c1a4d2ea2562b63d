// SPDX-License-Identifier: MIT
// What the operator is told about the line: why the port cannot be opened, the status bar
// against the simulator, a port that turns up after the start, the port list, the first-run
// hint and the remove question in the shipped languages.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QStatusBar>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "LineStatus.h"
#include "Mx7Server.h"
#include "../common/PtyLine.h"
#include "VisTrk.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;

class LineStatusTest : public TStationFixture {
 protected:
  static QStringList StatusTexts() {
    QStringList out;
    for (QLabel* l : Form1->sbFields)
      if (l->isVisibleTo(Form1->sbLine)) out << l->text();
    return out;
  }
  static bool AllInState(int32_t AState) {
    for (const TTRK* t : Form1->FTRKs)
      if (t->FPtnLL->FState.load() != AState) return false;
    return !Form1->FTRKs.empty();
  }
  void ChooseRussian() {
    Form1->tcbLangDropDown();
    Form1->tcbLang->setCurrentText(QStringLiteral("Русский"));
    Form1->tcbLangCloseUp();
  }
};

TEST_F(LineStatusTest, PortErrorsSayWhyInTheOperatorsWords) {
  CopyRepoLangFiles();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  const QString missing = QStringLiteral("no such device (is the adapter plugged in? is the name right?)");
  const QString dialout = QStringLiteral(
      "On Linux the user must be in the \"dialout\" group: sudo usermod -aG dialout $USER, then "
      "log out and in again.");
  const struct {
    int Code;
    QString Reason;
    QString Hint;
  } cases[] = {
      {ENOENT, missing, {}},
      {ENODEV, missing, {}},
      {ENXIO, missing, {}},
      {EACCES, QStringLiteral("permission denied"), dialout},
      {EPERM, QStringLiteral("permission denied"), dialout},
      {EBUSY, QStringLiteral("the port is in use by another program"), {}},
      {EWOULDBLOCK, QStringLiteral("the port is in use by another program"), {}},
      {ENOTTY, QStringLiteral("this is not a serial port"), {}},
      {EISDIR, QStringLiteral("this is not a serial port"), {}},
      {EINVAL, QStringLiteral("the port does not accept the line settings 9600 8O1"), {}},
      // Anything else in the system's own words.
      {EIO, QString::fromLocal8Bit(std::strerror(EIO)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(PortErrorText(c.Code), c.Reason);
    EXPECT_EQ(PortErrorHint(c.Code), c.Hint);
    const QString msg = PortFailedMessage(QStringLiteral("/dev/ttyUSB0"), c.Code);
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Cannot open the port /dev/ttyUSB0: ") + c.Reason))
        << msg.toStdString();
    EXPECT_EQ(msg.contains(QStringLiteral("dialout")), !c.Hint.isEmpty());
  }
}

// A port whose name now leads to another device refuses it: the status bar and the line
// monitor say so, naming the port.
TEST_F(LineStatusTest, AnotherDeviceAtThePortIsShown) {
  CopyRepoLangFiles();
  ASSERT_TRUE(LoadLanguage(QStringLiteral("Lang/Lang.Eng")));
  TLineStatus st;
  st.HasPort = true;
  st.PortName = QStringLiteral("/dev/ttyUSB0");
  st.Error = kErrAnotherDevice;
  const QStringList f = LineStatusFields(st);
  ASSERT_GE(f.size(), 2);
  EXPECT_EQ(f[1].toStdString(), "not open: another device is now at /dev/ttyUSB0");
  EXPECT_EQ(LinePortNote(st).toStdString(), "another device is now at /dev/ttyUSB0");
  st.Error = ENODEV;
  EXPECT_TRUE(LinePortNote(st).isEmpty());
}

TEST_F(LineStatusTest, PermissionDeniedAtStartNamesTheDialoutGroup) {
  // Tests run as root, where no file mode stops an open: the error is injected.
  CopyRepoLangFiles();
  PrepareConfig("/dev/ttyUSB7", {{1, 1}});
  PortOpenError = EACCES;
  ASSERT_TRUE(StartStation());
  Form1->show();
  ASSERT_TRUE(WaitFor([&] { return !Boxes.empty(); }));
  EXPECT_EQ(Boxes[0].Text,
            "Cannot open the port /dev/ttyUSB7: permission denied\n"
            "On Linux the user must be in the \"dialout\" group: sudo usermod -aG dialout $USER, "
            "then log out and in again.\n"
            "The station keeps trying to open it: the pumps show \"No link\" until then.");
  EXPECT_EQ(Boxes[0].Caption, "Error");
  EXPECT_EQ(Form1->FTRKs.size(), 1u);
}

TEST_F(LineStatusTest, StatusBarFollowsTheLine) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}, {3, 3}});
  ASSERT_TRUE(StartStation());
  ASSERT_TRUE(WaitFor([] { return AllInState(csIdle); }));
  // A cycle measured twice over: the poller has been round at least twice.
  ASSERT_TRUE(WaitFor([] {
    for (const TTRK* t : Form1->FTRKs)
      if (t->FPtnLL->FStatusGapNs.load() <= 0) return false;
    return true;
  }));
  Form1->UpdateStatusBar();
  QStringList f = StatusTexts();
  ASSERT_EQ(f.size(), 5);
  EXPECT_EQ(f[4], "Polling: standard");
  EXPECT_EQ(f[0], "Port: SIM  9600 8O1");
  EXPECT_EQ(f[1], "open");
  EXPECT_EQ(f[2], "Pumps answering: 3 of 3");
  ASSERT_TRUE(f[3].startsWith("Polling cycle: ")) << f[3].toStdString();
  const double cycle = f[3].mid(15, f[3].size() - 17).toDouble();
  EXPECT_GT(cycle, 0.0) << f[3].toStdString();
  EXPECT_TRUE(f[3].endsWith(" s"));

  // One pump silent: it drops out of the count.
  Sim.SetFault(2, TSimFault::Silent);
  ASSERT_TRUE(WaitFor([] { return Form1->FTRKs[1]->FPtnLL->FState.load() == csNoLink; }));
  Form1->UpdateStatusBar();
  EXPECT_EQ(StatusTexts()[2], "Pumps answering: 2 of 3");

  // In the other language, the same fields in its words.
  ChooseRussian();
  f = StatusTexts();
  EXPECT_EQ(f[0], "Порт: SIM  9600 8O1");
  EXPECT_EQ(f[1], "открыт");
  EXPECT_EQ(f[2], "ТРК на связи: 2 из 3");
  EXPECT_TRUE(f[3].startsWith("Цикл опроса: "));
  EXPECT_EQ(f[4], "Опрос: обычный");

  // The mode the line takes at its next start.
  DM->WritePollMode(TPollMode::Fast);
  EXPECT_EQ(StatusTexts()[4], "Опрос: обычный");
  Form1->StopLine();
  Form1->StartLine();
  Form1->UpdateStatusBar();
  EXPECT_EQ(StatusTexts()[4], "Опрос: быстрый");

  // Setup mode stops the line: no port, nothing answering, no cycle, no mode.
  Form1->StopLine();
  Form1->UpdateStatusBar();
  f = StatusTexts();
  ASSERT_EQ(f.size(), 4);
  EXPECT_EQ(f[0], "Порт: SIM  9600 8O1");
  EXPECT_EQ(f[1], "не открыт");
  EXPECT_EQ(f[2], "ТРК на связи: 0 из 0");
  EXPECT_EQ(f[3], "Цикл опроса: - с");
}

TEST_F(LineStatusTest, StatusBarTakesItsHeightFromTheOrdersGrid) {
  PrepareConfig(SimPortName, {{1, 1}});
  ASSERT_TRUE(StartStation());
  const QRect grid = Form1->TntOrderGrid->geometry();
  const QRect bar = Form1->sbLine->geometry();
  EXPECT_EQ(bar.top(), grid.bottom() + 1);
  EXPECT_EQ(bar.bottom(), Form1->height() - 1);
  EXPECT_EQ(bar.height(), Form1->StatusBarHeight());
  EXPECT_GE(bar.height(), Form1->sbFields[0]->fontMetrics().height());
  EXPECT_EQ(Form1->vPages->height() + grid.height() + bar.height(), Form1->height());
}

TEST_F(LineStatusTest, AdapterPluggedInAfterTheStartJustWorks) {
  CopyRepoLangFiles();
  const std::string link = (fs::path(WorkDir().toStdString()) / "ttyUSB-later").string();
  PrepareConfig(link, {{1, 1}, {2, 2}});
  CreateStationObjects();  // the real port, not the fixture's in-process one
  Form1->InitAfterCreate();
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  ASSERT_TRUE(WaitFor([] { return AllInState(csNoLink); }));
  Form1->UpdateStatusBar();
  EXPECT_EQ(StatusTexts()[1],
            "not open: no such device (is the adapter plugged in? is the name right?)");
  EXPECT_EQ(StatusTexts()[2], "Pumps answering: 0 of 2");

  TPtyLine line(Sim, link);
  ASSERT_TRUE(line.Ok());
  EXPECT_TRUE(WaitFor([] { return AllInState(csIdle); }, 10000)) << "the pumps answer once it is there";
  EXPECT_TRUE(Form1->FComm->IsOpen());
  Form1->UpdateStatusBar();
  EXPECT_EQ(StatusTexts()[1], "open");
  EXPECT_EQ(StatusTexts()[2], "Pumps answering: 2 of 2");
  Form1->StopLine();  // before the line's other side goes
}

TEST_F(LineStatusTest, PortListHoldsThePortInUse) {
  PrepareConfig(std::string("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), {});
  ASSERT_TRUE(StartStation());
  QStringList items;
  for (int i = 0; i < Form1->tcbCOMPORT->count(); ++i) items << Form1->tcbCOMPORT->itemText(i);
  EXPECT_TRUE(items.contains("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  EXPECT_EQ(items.removeDuplicates(), 0);
  EXPECT_EQ(Form1->tcbCOMPORT->currentText(),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // The box reaches towards the buttons up to its widest, which shows such a path in full.
  const QComboBox* box = Form1->tcbCOMPORT;
  const QFontMetrics fm(box->font());
  EXPECT_GE(box->maximumWidth(), fm.horizontalAdvance(box->currentText()) + 30);
  EXPECT_TRUE(box->width() == box->maximumWidth() ||
              box->geometry().right() + 1 + 12 == Form1->tbtAdd->x())
      << box->width() << " " << box->geometry().right() << " " << Form1->tbtAdd->x();
  EXPECT_GT(box->width(), 128);
}

// A port on which the pumps answered stays on offer after the technician changed to another
// port and restarted, as long as its device is there; a gone one is not offered.
TEST_F(LineStatusTest, PortListKeepsThePortThatWorkedAfterAChange) {
  CopyRepoLangFiles();
  const std::string link = (fs::path(WorkDir().toStdString()) / "ttyMX7-bench").string();
  PrepareConfig(link, {{1, 1}});
  auto items = [] {
    QStringList out;
    for (int i = 0; i < Form1->tcbCOMPORT->count(); ++i) out << Form1->tcbCOMPORT->itemText(i);
    return out;
  };
  {
    TPtyLine line(Sim, link);
    ASSERT_TRUE(line.Ok());
    CreateStationObjects();  // the real port
    Form1->InitAfterCreate();
    ASSERT_TRUE(WaitFor([] { return AllInState(csIdle); }, 10000));
    Form1->UpdateStatusBar();
    EXPECT_EQ(DM->ReadPar("TRKCOMOK").value_or(""), link);
    // The technician tries another port, and the program starts again on it.
    Form1->StopLine();
    Form1->tcbCOMPORT->setEditText(QStringLiteral("/dev/ttyUSB7"));
    Form1->SaveComPort();
    DestroyStationObjects();
    CreateStationObjects();
    Form1->InitAfterCreate();
    EXPECT_EQ(Form1->tcbCOMPORT->currentText(), "/dev/ttyUSB7");
    EXPECT_TRUE(items().contains(QString::fromStdString(link))) << items().join(' ').toStdString();
    EXPECT_EQ(items().removeDuplicates(), 0);
    Form1->StopLine();
    DestroyStationObjects();
  }
  // The device behind the name went away: the name is no longer offered.
  CreateStationObjects();
  Form1->InitAfterCreate();
  EXPECT_FALSE(items().contains(QString::fromStdString(link))) << items().join(' ').toStdString();
  Form1->StopLine();
}

TEST(WorkingPorts, NewestFirstEachOnceAtMostFive) {
  EXPECT_EQ(WithWorkingPort(std::nullopt, "/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(WithWorkingPort(std::string("/dev/ttyUSB0\n/dev/ttyS1"), "/dev/ttyS1"),
            "/dev/ttyS1\n/dev/ttyUSB0");
  EXPECT_EQ(WithWorkingPort(std::string("a\nb\nc\nd\ne"), "f"), "f\na\nb\nc\nd");
  EXPECT_EQ(WithWorkingPort(std::string("COM3"), "NONE"), "COM3");  // no port is not a port
  EXPECT_EQ(WorkingPorts(std::string("COM3\r\n\nNONE\ncom3\nCOM4")),
            (std::vector<std::string>{"COM3", "COM4"}));
}

TEST(StablePortNames, OnlyLinksToCharacterDevices) {
  const fs::path dir = fs::temp_directory_path() / ("zarnic-byid-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "usb-B_Adapter-if00-port0");
  fs::create_symlink("/dev/zero", dir / "usb-A_Adapter-if00-port0");
  fs::create_symlink(dir / "gone", dir / "usb-C_Stale-if00-port0");
  std::ofstream(dir / "not-a-link.txt") << "x";
  const std::vector<std::string> want = {(dir / "usb-A_Adapter-if00-port0").string(),
                                         (dir / "usb-B_Adapter-if00-port0").string()};
  EXPECT_EQ(ListStablePortNames(dir.string()), want);
  EXPECT_TRUE(ListStablePortNames((dir / "none").string()).empty());
  fs::remove_all(dir);
}

TEST_F(LineStatusTest, RemoveQuestionIsOneSentenceInEachLanguage) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{3, 7}});
  ASSERT_TRUE(StartStation());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  Form1->tsgTRK->setCurrentCell(0, 0);
  DefaultAnswer = ID_CANCEL_;
  Form1->tbtRemoveTRKClick();
  ChooseRussian();
  Form1->tsgTRK->setCurrentCell(0, 0);
  Form1->tbtRemoveTRKClick();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "Remove pump 3?");
  EXPECT_EQ(Boxes[1].Text, "Удалить ТРК №3?");
}

TEST_F(LineStatusTest, FirstRunHintOnlyOnAnEmptyControlTab) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(Form1->tlbFirstRun->isVisibleTo(Form1));
  EXPECT_TRUE(Form1->tlbFirstRun->text().contains("Enter setup mode"));
  EXPECT_TRUE(Form1->tlbFirstRun->text().contains("Add pump"));
  // Where the data are: the station's working directory.
  EXPECT_TRUE(Form1->tlbFirstRun->text().endsWith(
      "language files in Lang) in the folder " + QDir::toNativeSeparators(QDir::currentPath())))
      << Form1->tlbFirstRun->text().toStdString();
  EXPECT_EQ(Form1->tlbFirstRun->parentWidget(), Form1->TntTabSheet1);
  Form1->StopLine();
  DM->AppendTRK(1, 1);
  Sim.AddDispenser(1);
  Form1->StartLine();
  EXPECT_FALSE(Form1->tlbFirstRun->isVisibleTo(Form1));
}

TEST_F(LineStatusTest, SetupButtonCaptionsFitInBothLanguages) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  for (int lang = 0; lang < 2; ++lang) {
    if (lang == 1) ChooseRussian();
    const QFontMetrics fm(Form1->tbtSave->font());
    for (int n : {13, 14}) {
      SCOPED_TRACE(n);
      EXPECT_LE(fm.horizontalAdvance(GetLangString(n)) + 12, Form1->tbtSave->width())
          << GetLangString(n).toStdString();
    }
    // It keeps its place at the right edge.
    EXPECT_EQ(Form1->tbtSave->parentWidget()->width() - Form1->tbtSave->geometry().right() - 1, 5);
  }
}

}  // namespace
