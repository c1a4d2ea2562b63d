// SPDX-License-Identifier: MIT
// The Settings page: configuration mode with its password, duty question and line stop and
// restart, the dispenser list with add, edit and remove, the port name, the password.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <sqlite3.h>

#include "AddForm.h"
#include "Pass.h"
#include "Password.h"
#include "fChangePass.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

class SettingsTest : public TStationFixture {
 protected:
  void Start(const std::optional<std::string>& APort, const std::vector<std::pair<int, int>>& ATRKs) {
    WriteTestLanguage();
    PrepareConfig(APort, ATRKs);
    ASSERT_TRUE(StartStation());
    Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  }

  // Clicks tbtSave; the password dialog, when it comes, gets APassword and Enter.
  void ClickSave(const QString& APassword = QString::fromLatin1(kPassword)) {
    OnModal<TfPass>([APassword](TfPass* d) {
      TypeInto(d->tedPass, APassword);
      QTest::keyClick(d->tedPass, Qt::Key_Return);
      // A wrong password leaves the dialog open for another try: give up.
      if (d->isVisible()) QTest::keyClick(d->tedPass, Qt::Key_Escape);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }

  // The list as (number, address) texts, one pair per table row.
  static std::vector<std::pair<QString, QString>> ListRows() {
    std::vector<std::pair<QString, QString>> rows;
    QTableWidget* g = Form1->tsgTRK;
    for (int r = 0; r < g->rowCount(); ++r) {
      auto cell = [g, r](int c) { return g->item(r, c) ? g->item(r, c)->text() : QString(); };
      rows.emplace_back(cell(0), cell(1));
    }
    return rows;
  }
  static std::vector<int> LineNumbers() {
    std::vector<int> n;
    for (const TTRK* t : Form1->FTRKs) n.push_back(t->FTRKNo);
    return n;
  }
  static std::vector<QWidget*> ConfigControls() {
    return {Form1->tlbCOM, Form1->tcbCOMPORT, Form1->tsgTRK, Form1->tbtAdd, Form1->tbtEdit,
            Form1->tbtDel, Form1->tbtnChangePass, Form1->pnConfig};
  }
  static int ConfigChanges() { return sqlite3_total_changes(DM->zConConfig.Handle()); }

  static void AddWithDialog(int ANo, int AAdr) {
    OnModal<TfAddForm>([ANo, AAdr](TfAddForm* d) {
      TypeInto(d->seTRKNo, QString::number(ANo));
      TypeInto(d->seAdrTRK, QString::number(AAdr));
      QTest::mouseClick(d->tbtSave, Qt::LeftButton);
      if (d->isVisible()) QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Form1->tbtAdd, Qt::LeftButton);
  }
  static void SelectNumber(int ANo) {
    const auto items = Form1->tsgTRK->findItems(QString::number(ANo), Qt::MatchExactly);
    for (QTableWidgetItem* it : items)
      if (it->column() == 0) Form1->tsgTRK->setCurrentCell(it->row(), 0);
  }
};

TEST_F(SettingsTest, RoundTripEditsTheListAndRestartsTheLineFromIt) {
  // A port name that cannot be opened: said once the window is up; the pumps stay, without
  // link, while the port is tried again.
  Start(std::string("BAD"), {{1, 1}, {2, 2}});
  Form1->show();
  ASSERT_TRUE(WaitFor([&] { return !Boxes.empty(); }));
  EXPECT_EQ(Boxes.back().Text, QStringLiteral("Cannot open port BAD: ") + MissingLangString(180) +
                                   QStringLiteral("\n") + MissingLangString(196));
  EXPECT_EQ(LineNumbers(), (std::vector<int>{1, 2}));
  for (QWidget* w : ConfigControls()) EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(ListRows(), (std::vector<std::pair<QString, QString>>{{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(Form1->tsgTRK->horizontalHeaderItem(0)->text(), GetLangString(19));
  EXPECT_EQ(Form1->tsgTRK->horizontalHeaderItem(1)->text(), GetLangString(20));

  Boxes.clear();
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_TRUE(Boxes.empty());  // an empty duty asks nothing
  EXPECT_EQ(Form1->tbtSave->text(), GetLangString(14));
  for (QWidget* w : ConfigControls()) EXPECT_TRUE(w->isEnabled());
  // The page cannot be left while the mode is on.
  Form1->vPages->setCurrentIndex(0);
  EXPECT_EQ(Form1->vPages->currentWidget(), Form1->TntTabSheet3);

  // Add 3 at 7; a clash (number 1) is refused with its message.
  AddWithDialog(3, 7);
  AddWithDialog(1, 9);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(60));
  EXPECT_EQ(ListRows(),
            (std::vector<std::pair<QString, QString>>{{"1", "1"}, {"2", "2"}, {"3", "7"}}));

  // Edit 2 at 2 -> 4 at 2.
  SelectNumber(2);
  OnModal<TfAddForm>([](TfAddForm* d) {
    EXPECT_EQ(d->seTRKNo->value(), 2);
    TypeInto(d->seTRKNo, QStringLiteral("4"));
    QTest::mouseClick(d->tbtSave, Qt::LeftButton);
  });
  QTest::mouseClick(Form1->tbtEdit, Qt::LeftButton);
  EXPECT_EQ(ListRows(),
            (std::vector<std::pair<QString, QString>>{{"1", "1"}, {"3", "7"}, {"4", "2"}}));

  // Remove 3 at 7: Cancel keeps it, OK removes it.
  SelectNumber(3);
  Boxes.clear();
  Answers = {ID_CANCEL_, ID_OK_};
  QTest::mouseClick(Form1->tbtDel, Qt::LeftButton);
  EXPECT_EQ(ListRows().size(), 3u);
  QTest::mouseClick(Form1->tbtDel, Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1].Text, GetLangString(10) + QStringLiteral(" №3 ?"));
  EXPECT_EQ(Boxes[1].Caption, QStringLiteral("Question"));
  EXPECT_EQ(Boxes[1].Flags, MB_OKCANCEL_);
  EXPECT_EQ(ListRows(), (std::vector<std::pair<QString, QString>>{{"1", "1"}, {"4", "2"}}));

  // The port, then leave: the name is stored and the line runs with the new list.
  Form1->tcbCOMPORT->setEditText(QString::fromStdString(SimPortName));
  Boxes.clear();
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(DM->ReadPar("TRKCOM"), SimPortName);
  EXPECT_EQ(LineNumbers(), (std::vector<int>{1, 4}));
  EXPECT_TRUE(WaitFor(Polling));
  EXPECT_EQ(Form1->tbtSave->text(), GetLangString(13));
  for (QWidget* w : ConfigControls()) EXPECT_FALSE(w->isEnabled());
  Form1->vPages->setCurrentIndex(0);
  EXPECT_EQ(Form1->vPages->currentIndex(), 0);
}

TEST_F(SettingsTest, EnteringStopsTheLineAndLeavingWithTheSamePortWritesNothing) {
  Start(SimPortName, {{1, 1}});
  ASSERT_TRUE(WaitFor(Polling));
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_TRUE(LineNumbers().empty());
  EXPECT_EQ(Form1->FPollThread, nullptr);
  EXPECT_EQ(Form1->FComm, nullptr);
  const int before = ConfigChanges();
  const int opened = PortsOpened;
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_EQ(ConfigChanges(), before);
  EXPECT_EQ(PortsOpened, opened + 1);
  EXPECT_EQ(LineNumbers(), (std::vector<int>{1}));
}

// The polling-mode box: off outside configuration mode, a click stores the mode at once, and
// the line takes it only when it starts again on leaving the mode.
TEST_F(SettingsTest, PollModeBoxStoresTheModeAndTheLineTakesItWhenItStarts) {
  Start(SimPortName, {{1, 1}, {2, 2}});
  ASSERT_TRUE(WaitFor(Polling));
  QCheckBox* box = Form1->tchkFastPoll;
  EXPECT_EQ(box->text(), GetLangString(95));
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  for (const TTRK* t : Form1->FTRKs) EXPECT_FALSE(t->FPtnLL->FEndOnFrame);

  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_TRUE(box->isEnabled());
  const int before = ConfigChanges();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  ASSERT_TRUE(box->isChecked());
  EXPECT_EQ(DM->ReadPollMode(), TPollMode::Fast);
  EXPECT_EQ(ConfigChanges(), before + 1);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ASSERT_FALSE(Form1->FConfigMode);
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(box->isChecked());
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  for (const TTRK* t : Form1->FTRKs) EXPECT_TRUE(t->FPtnLL->FEndOnFrame);

  // Stored by another program (zarnic-admin) during the mode: the line and the box take it
  // when the line starts.
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  {
    TDM other;
    other.OpenDatabases(".");
    other.WritePollMode(TPollMode::Standard);
  }
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(box->isChecked());
  for (const TTRK* t : Form1->FTRKs) EXPECT_FALSE(t->FPtnLL->FEndOnFrame);
  ClickSave();
  EXPECT_FALSE(box->isChecked());
}

TEST_F(SettingsTest, BusyDispenserOrWrongPasswordKeepsTheModeOff) {
  Start(SimPortName, {{1, 1}});
  ASSERT_TRUE(WaitFor(Polling));
  Form1->SetPolling(false);  // the state below stays as set
  Form1->FTRKs[0]->FPtnLL->FState = csFuelling;
  bool asked = false;
  const auto watcher = OnModal<QDialog>([&](QDialog* d) {
    asked = true;
    d->reject();
  });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  ASSERT_EQ(Boxes.size(), 1u);
  // The busy pumps are named after the text.
  EXPECT_EQ(Boxes[0].Text, GetLangString(15) + QLatin1Char('\n') + GetLangString(88).arg(QStringLiteral("1")));
  EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Warning"));
  QTest::qWait(30);
  EXPECT_FALSE(asked);
  CancelModal(watcher);

  Form1->FTRKs[0]->FPtnLL->FState = csIdle;
  Boxes.clear();
  ClickSave(QStringLiteral("wrong"));
  EXPECT_FALSE(Form1->FConfigMode);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(77));
  EXPECT_EQ(LineNumbers(), (std::vector<int>{1}));  // the line runs on
  ClickSave();
  EXPECT_TRUE(Form1->FConfigMode);
}

TEST_F(SettingsTest, DutyWithOrdersIsClosedBeforeTheLineStops) {
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ExecWork("INSERT INTO Dutys VALUES(1, 1, '2024-03-01 09:00:00', NULL);"
           "INSERT INTO Orders(Key,DutyID,TRKNo,Price,LitrIn,CashIn,StartDate,StopDate,LitrOut,CashOut) VALUES(1, 1, 1, 4550, 1000, 45500, '2024-03-01 09:05:03',"
           " '2024-03-01 09:06:00', 1000, 45500)");
  WriteTestLanguage();
  ASSERT_TRUE(StartStation());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ASSERT_EQ(Form1->FDutyID, 1);
  ASSERT_EQ(DM->ZQOrders.RecordCount(), 1);

  // Cancel: nothing changes.
  Boxes.clear();
  Answers = {ID_CANCEL_};
  ClickSave();
  EXPECT_FALSE(Form1->FConfigMode);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(74));
  EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Warning"));
  EXPECT_EQ(Boxes[0].Flags, MB_OKCANCEL_);
  EXPECT_EQ(Form1->FDutyID, 1);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports"), 0);

  // OK: the duty is closed with a report row for each dispenser of the running line.
  Boxes.clear();
  ClickSave();
  EXPECT_TRUE(Form1->FConfigMode);
  EXPECT_EQ(Form1->FDutyID, 2);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Reports WHERE DutyID = 1"), 2);
  EXPECT_EQ(WorkScalar("SELECT COUNT(*) FROM Dutys WHERE DutyID = 1 AND StopDate IS NOT NULL"), 1);
  EXPECT_EQ(DM->ZQOrders.RecordCount(), 0);
}

TEST_F(SettingsTest, EmptyListKeepsEditAndRemoveOffAndTheyChangeNothing) {
  Start(SimPortName, {});
  EXPECT_EQ(ListRows(), (std::vector<std::pair<QString, QString>>{{"", ""}}));
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_EQ(Form1->tsgTRK->currentRow(), 0);
  EXPECT_FALSE(Form1->tbtEdit->isEnabled());
  EXPECT_FALSE(Form1->tbtDel->isEnabled());
  EXPECT_TRUE(Form1->tbtAdd->isEnabled());

  // From the context menu: plain captions, and neither item asks or changes anything.
  const QPoint at = Form1->tsgTRK->visualRect(Form1->tsgTRK->model()->index(0, 0)).center();
  QTest::mouseClick(Form1->tsgTRK->viewport(), Qt::RightButton, {}, at);
  EXPECT_TRUE(Form1->tppmConfig->isVisible());
  EXPECT_EQ(Form1->N2->text(), GetLangString(66));
  EXPECT_EQ(Form1->N3->text(), GetLangString(67));
  Form1->tppmConfig->hide();
  Boxes.clear();
  const int before = ConfigChanges();
  Form1->N2->trigger();
  Form1->N3->trigger();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(ConfigChanges(), before);

  // The first dispenser turns them on; removing it turns them off again.
  AddWithDialog(3, 7);
  EXPECT_TRUE(Form1->tbtEdit->isEnabled());
  EXPECT_TRUE(Form1->tbtDel->isEnabled());
  QTest::mouseClick(Form1->tbtDel, Qt::LeftButton);
  EXPECT_EQ(ListRows(), (std::vector<std::pair<QString, QString>>{{"", ""}}));
  EXPECT_FALSE(Form1->tbtEdit->isEnabled());
  EXPECT_FALSE(Form1->tbtDel->isEnabled());
}

TEST_F(SettingsTest, ContextMenuNamesTheRowWithoutMovingIt) {
  Start(SimPortName, {{3, 7}, {5, 9}});
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  Form1->tsgTRK->setCurrentCell(1, 0);
  const QPoint onFirst = Form1->tsgTRK->visualRect(Form1->tsgTRK->model()->index(0, 1)).center();
  QTest::mouseClick(Form1->tsgTRK->viewport(), Qt::RightButton, {}, onFirst);
  EXPECT_EQ(Form1->tsgTRK->currentRow(), 1);
  EXPECT_TRUE(Form1->tppmConfig->isVisible());
  EXPECT_EQ(Form1->N2->text(), GetLangString(66) + QStringLiteral(" ") + GetLangString(21) + "5");
  EXPECT_EQ(Form1->N3->text(), GetLangString(67) + QStringLiteral(" ") + GetLangString(21) + "5");
  EXPECT_TRUE(Form1->N1->isEnabled() && Form1->N2->isEnabled() && Form1->N3->isEnabled());
  Form1->tppmConfig->hide();
  // Selecting rows in the mode keeps Edit and Remove on for filled rows.
  Form1->tsgTRK->setCurrentCell(0, 0);
  EXPECT_TRUE(Form1->tbtEdit->isEnabled());
}

// ---- The password of configuration mode -------------------------------------------------

struct TStoredCase {
  const char* Name;
  std::optional<std::string> Stored;  // PASS row; nullopt: no row (Install.ini applies)
  const char* Password;
};

TEST_F(SettingsTest, StoredFormsOpenTheModeAndAChangeStoresTheHash) {
  const TStoredCase cases[] = {
      {"hash written by this system", HashPassword("alpha"), "alpha"},
      {"plain value of an older file", std::string("beta 7"), "beta 7"},
      {"no row: the installation's initial password", std::nullopt, kPassword},
  };
  for (const TStoredCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StopStation();
    QFile::remove(QStringLiteral("Config.db"));
    QFile::remove(QStringLiteral("Work.db"));
    WriteTestLanguage();
    PrepareConfig(SimPortName, {});
    {
      TDM dm;
      dm.OpenDatabases(".");
      if (c.Stored)
        dm.WritePassword(*c.Stored);
      else
        dm.zConConfig.ExecScript("DELETE FROM Pars WHERE ParKey='PASS'");
    }
    // The creation above stored the initial password and took its line out of Install.ini.
    WriteInstallIni();
    ASSERT_TRUE(StartStation());
    Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
    Boxes.clear();
    ClickSave(QStringLiteral("wrong"));
    EXPECT_FALSE(Form1->FConfigMode);
    ClickSave(QString::fromUtf8(c.Password));
    ASSERT_TRUE(Form1->FConfigMode);

    // A new password: PASS then holds its hash, and only it opens the mode.
    OnModal<TChangePass>([](TChangePass* d) {
      TypeInto(d->tedPass, QStringLiteral("gamma"));
      TypeInto(d->tedDoublePass, QStringLiteral("gamma"));
      QTest::mouseClick(d->tbtOK, Qt::LeftButton);
    });
    QTest::mouseClick(Form1->tbtnChangePass, Qt::LeftButton);
    const auto pass = DM->ReadPar("PASS");
    ASSERT_TRUE(pass.has_value());
    EXPECT_TRUE(IsPasswordHash(*pass));
    EXPECT_TRUE(CheckPassword("gamma", *pass));
    EXPECT_EQ(Form1->FPassword.toStdString(), *pass);
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);  // leave
    ClickSave(QString::fromUtf8(c.Password));
    EXPECT_FALSE(Form1->FConfigMode);
    ClickSave(QStringLiteral("gamma"));
    EXPECT_TRUE(Form1->FConfigMode);
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }
}

TEST_F(SettingsTest, APasswordStoredWhileTheStationRunsCountsAtTheNextCheck) {
  QFile::remove(QStringLiteral("Install.ini"));
  WriteTestLanguage();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());  // without a password
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  auto storeElsewhere = [](const std::string& AStored) {  // as zarnic-admin password does
    TDM admin;
    admin.OpenConfigDatabase(".", false);
    admin.WritePassword(AStored);
  };
  storeElsewhere(HashPassword("admin-set"));
  ClickSave(QString());
  EXPECT_FALSE(Form1->FConfigMode);
  ClickSave(QStringLiteral("admin-set"));
  ASSERT_TRUE(Form1->FConfigMode);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);  // leave

  storeElsewhere(HashPassword("next"));
  ClickSave(QStringLiteral("admin-set"));
  EXPECT_FALSE(Form1->FConfigMode);
  ClickSave(QStringLiteral("next"));
  ASSERT_TRUE(Form1->FConfigMode);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);

  // A legacy plain value: the right entry replaces it by its hash.
  storeElsewhere("plain 9");
  ClickSave(QStringLiteral("plain 9"));
  ASSERT_TRUE(Form1->FConfigMode);
  const auto pass = DM->ReadPar("PASS");
  ASSERT_TRUE(pass.has_value());
  EXPECT_TRUE(IsPasswordHash(*pass));
  EXPECT_TRUE(CheckPassword("plain 9", *pass));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
}

TEST_F(SettingsTest, EmptyNewPasswordThenNothingTypedOpensTheMode) {
  Start(SimPortName, {});
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  OnModal<TChangePass>([](TChangePass* d) { QTest::mouseClick(d->tbtOK, Qt::LeftButton); });
  QTest::mouseClick(Form1->tbtnChangePass, Qt::LeftButton);
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ClickSave(QString());
  EXPECT_TRUE(Form1->FConfigMode);
}

TEST_F(SettingsTest, WithoutAStoredPasswordTheFirstEntrySetsOne) {
  QFile::remove(QStringLiteral("Install.ini"));
  WriteTestLanguage();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  ASSERT_FALSE(DM->ReadPar("PASS").has_value());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);

  // The change-password dialog comes instead of the password dialog. Cancel: no password,
  // no mode.
  std::vector<QString> shown;
  auto firstDialog = [&shown](const std::function<void(TChangePass*)>& AAct) {
    OnModal<QDialog>([&shown, AAct](QDialog* d) {
      shown.push_back(QString::fromLatin1(d->metaObject()->className()));
      if (auto* c = qobject_cast<TChangePass*>(d))
        AAct(c);
      else
        d->reject();
    });
  };
  firstDialog([](TChangePass* d) { QTest::mouseClick(d->tbtCancel, Qt::LeftButton); });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  EXPECT_FALSE(DM->ReadPar("PASS").has_value());

  // Typed twice: stored as a hash and the mode is on; no old password was asked for.
  firstDialog([](TChangePass* d) {
    TypeInto(d->tedPass, QStringLiteral("first"));
    TypeInto(d->tedDoublePass, QStringLiteral("first"));
    QTest::mouseClick(d->tbtOK, Qt::LeftButton);
  });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_TRUE(Form1->FConfigMode);
  const auto pass = DM->ReadPar("PASS");
  ASSERT_TRUE(pass.has_value());
  EXPECT_TRUE(IsPasswordHash(*pass));
  EXPECT_TRUE(CheckPassword("first", *pass));
  EXPECT_EQ(shown, (std::vector<QString>{"TChangePass", "TChangePass"}));

  // From now on the password dialog guards the mode.
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ClickSave(QStringLiteral("first"));
  EXPECT_TRUE(Form1->FConfigMode);
}

}  // namespace
