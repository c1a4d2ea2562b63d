// SPDX-License-Identifier: MIT
// What a technician meets in the first hour: typed values checked before they are used or
// asked about, the close of the program, the empty pump list, the first password, wrong
// passwords in the event log, who works a shift, and every word in the chosen language.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>

#include "DutyOperator.h"
#include "EventLog.h"
#include "EventText.h"
#include "LangIds.h"
#include "LangLocale.h"
#include "MeterTests.h"
#include "OrdersModel.h"
#include "Pass.h"
#include "ShiftReport.h"
#include "fChangePass.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

using namespace lang;

namespace {

class FirstHour : public TStationFixture {
 protected:
  void Start(const std::vector<std::pair<int, int>>& ATRKs, const char* ALang = "Lang.Eng") {
    CopyRepoLangFiles();
    PrepareConfig(SimPortName, ATRKs);
    {
      TDM dm;
      dm.OpenDatabases(".");
      dm.WritePar("LangFile", std::string(".\\Lang\\") + ALang);
    }
    ASSERT_TRUE(StartStation());
  }
  // Clicks the setup-mode button; the password dialog gets APassword (then gives up if it
  // is still there).
  void ClickSave(const QString& APassword = QString::fromLatin1(kPassword)) {
    OnModal<TfPass>([APassword](TfPass* d) {
      TypeInto(d->tedPass, APassword);
      QTest::keyClick(d->tedPass, Qt::Key_Return);
      if (d->isVisible()) QTest::keyClick(d->tedPass, Qt::Key_Escape);
    });
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> t;
    for (const TShownBox& b : Boxes) t.push_back(b.Text.toStdString());
    return t;
  }
  static QString L(int N) { return GetLangString(N); }
  std::vector<std::string> EventKinds() {
    std::vector<std::string> k;
    for (const auto& r : QueryWork("SELECT Kind FROM Events ORDER BY Key")) k.push_back(r[0].AsString());
    return k;
  }
  static int32_t StoredTolerance() {
    TConnection c;
    c.OpenExisting("Config.db");
    return MeterTests::ReadTolerance(c);
  }
};

// ---- Typed values ----------------------------------------------------------------------

TEST(ToleranceText, OnlyPercentagesFromAHundredthToAHundred) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"0.5", 50},    {"0,75", 75},        {" 1.25 ", 125},     {"100", 10000},
      {"0.01", 1},    {"0", std::nullopt}, {"0.00", std::nullopt}, {"100.01", std::nullopt},
      {"", std::nullopt}, {"abc", std::nullopt}, {"-1", std::nullopt}, {"1e2", std::nullopt},
      {"0.005", std::nullopt}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ToleranceFromText(QString::fromLatin1(text)), want) << text;
}

// Letters never get into the tolerance field; a refused value is said at once, the field
// shows the stored tolerance again, and leaving setup mode is held up until it is right.
TEST_F(FirstHour, ToleranceFieldTakesNoTextAndARefusedValueIsSaidAndPutBack) {
  Start({{1, 1}});
  Form1->show();
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  QLineEdit* f = Form1->tedTolerance;
  TypeInto(f, QStringLiteral("abc"));
  EXPECT_EQ(f->text(), QStringLiteral("0.50")) << "letters typed over the value";
  TypeInto(f, QStringLiteral("1x2,5"));
  EXPECT_EQ(f->text(), QStringLiteral("12,5"));

  for (const char* typed : {"0", "150", ""}) {
    QApplication::processEvents();  // the operator's next try comes after the last box
    Boxes.clear();
    TypeInto(f, QString::fromLatin1(typed));
    QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);  // leave setup mode
    EXPECT_TRUE(Form1->FConfigMode) << typed << ": setup mode is left only with a right value";
    EXPECT_EQ(StoredTolerance(), 50) << typed;
    EXPECT_EQ(f->text(), QStringLiteral("0.50")) << typed;
    ASSERT_FALSE(Boxes.empty()) << typed << ": refused without a word";
    EXPECT_EQ(Boxes.front().Text, L(lsToleranceRefused).arg(QStringLiteral("0.50"))) << typed;
  }
  QApplication::processEvents();
  Boxes.clear();
  TypeInto(f, QStringLiteral("0,75"));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  EXPECT_FALSE(Form1->FConfigMode);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(StoredTolerance(), 75);
  EXPECT_EQ(f->text(), QStringLiteral("0.75"));
  Form1->hide();
}

// ---- The close, the empty list, the first password -------------------------------------

// A busy pump refuses the close at once: no question whose answer cannot be kept.
TEST_F(FirstHour, CloseWhileAPumpIsBusyRefusesWithoutAsking) {
  Start({{1, 1}, {2, 2}});
  TSimComm direct(Sim);
  TPtnLL ctl(2, &direct);
  ctl.SetDose(1, 1, 500);
  ASSERT_TRUE(WaitFor([] { return Form1->FTRKs[1]->FPtnLL->FState.load() == csPreset; }));
  Answers = {ID_OK_, ID_OK_};
  EXPECT_FALSE(Form1->close());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            (L(lsCloseBusy) + QLatin1Char('\n') + L(lsBusyPumps).arg(2)).toStdString()}));
  EXPECT_EQ(Boxes[0].Flags, MB_OK_);
}

TEST_F(FirstHour, EmptyPumpListShowsNoSelectedRow) {
  Start({});
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  QTableWidget* g = Form1->tsgTRK;
  ASSERT_EQ(g->rowCount(), 1);
  EXPECT_EQ(g->currentRow(), 0);
  EXPECT_TRUE(g->selectionModel()->selectedIndexes().isEmpty());
  // A click on the empty row selects nothing either.
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(0, 0)).center());
  EXPECT_TRUE(g->selectionModel()->selectedIndexes().isEmpty());
  // A pump added: its row can be selected.
  DM->zConConfig.ExecScript("INSERT INTO TRKs VALUES(1,3,7)");
  Form1->TntTabSheet3Show();
  g->selectRow(0);
  EXPECT_FALSE(g->selectionModel()->selectedIndexes().isEmpty());
  // And removed again: nothing selected.
  DM->zConConfig.ExecScript("DELETE FROM TRKs");
  Form1->TntTabSheet3Show();
  EXPECT_TRUE(g->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(FirstHour, TheFirstPasswordIsSaidToBeSetAndALaterOneChanged) {
  QFile::remove(QStringLiteral("Install.ini"));
  Start({});
  ASSERT_FALSE(DM->ReadPar("PASS").has_value());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  const auto typeTwice = [](const QString& APassword) {
    OnModal<TChangePass>([APassword](TChangePass* d) {
      TypeInto(d->tedPass, APassword);
      TypeInto(d->tedDoublePass, APassword);
      QTest::mouseClick(d->tbtOK, Qt::LeftButton);
    });
  };
  typeTwice(QStringLiteral("first"));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ASSERT_TRUE(Form1->FConfigMode);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{L(lsPasswordSet).toStdString()}));
  Boxes.clear();
  typeTwice(QStringLiteral("second"));
  QTest::mouseClick(Form1->tbtnChangePass, Qt::LeftButton);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{L(80).toStdString()}));
  EXPECT_NE(L(lsPasswordSet), L(80));
}

// ---- The event log -----------------------------------------------------------------------

// Every wrong password is logged (never its text); the entry that follows is logged too.
TEST_F(FirstHour, WrongPasswordsAndTheEntryIntoSetupModeAreLogged) {
  Start({{1, 1}});
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  // Two wrong tries in one dialog, then the right one.
  OnModal<TfPass>([](TfPass* d) {
    for (const char* p : {"guess-one", "guess-two", kPassword}) {
      TypeInto(d->tedPass, QString::fromLatin1(p));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
    }
  });
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ASSERT_TRUE(Form1->FConfigMode);
  const std::vector<std::string> kinds = EventKinds();
  const std::vector<std::string> tail(kinds.end() - 3, kinds.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"password-refused", "password-refused", "setup-entered"}));
  for (const auto& r : QueryWork("SELECT Kind, IFNULL(OldValue,''), IFNULL(NewValue,''), Info FROM Events"))
    for (const TValue& v : r)
      EXPECT_EQ(v.AsString().find("guess"), std::string::npos) << "a typed password in the log";
  // The kind has its own name in both languages.
  EXPECT_NE(L(EventLog::KindString(EventLog::TKind::PasswordRefused)),
            MissingLangString(EventLog::KindString(EventLog::TKind::PasswordRefused)));
}

// ---- Who works the shift -------------------------------------------------------------------

TEST(DutyOperatorName, CleanedTrimmedAndCut) {
  const std::string longName(70, 'x');
  std::string cyr;
  for (int i = 0; i < 70; ++i) cyr += "Ж";
  const std::pair<std::string, std::string> cases[] = {
      {"  Anna Petrova  ", "Anna Petrova"},
      {"Anna\tPetrova\n", "Anna Petrova"},
      {"\r\n", ""},
      {longName, std::string(60, 'x')},
      {cyr, cyr.substr(0, 120)},  // 60 letters of two bytes, none cut in half
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DutyOperator::Clean(in), want) << in;
}

// Off by default: nothing asked, nothing shown. On: asked when the next shift opens, kept
// with that shift and printed on its paper; the Summary tab's field changes it.
TEST_F(FirstHour, OperatorNameIsAskedOnlyWhenTheSettingIsOnAndKeptWithItsShift) {
  Start({{1, 1}});
  std::vector<int32_t> asked;
  Form1->AskOperator = [&asked](int32_t ADuty) -> std::optional<QString> {
    asked.push_back(ADuty);
    return QStringLiteral("  Anna Petrova ");
  };
  EXPECT_FALSE(Form1->AskOperatorSetting());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet2);
  EXPECT_FALSE(Form1->tedOperator->isVisibleTo(Form1));
  QTest::mouseClick(Form1->tbtCloseDuty, Qt::LeftButton);
  ASSERT_EQ(Form1->FDutyID, 2);
  EXPECT_TRUE(asked.empty()) << "asked while the setting is off";
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, 2), "");

  // The setting, in setup mode.
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ClickSave();
  ASSERT_TRUE(Form1->FConfigMode);
  ASSERT_TRUE(Form1->tchkAskOperator->isEnabled());
  QTest::mouseClick(Form1->tchkAskOperator, Qt::LeftButton);
  EXPECT_EQ(DM->ReadPar(DutyOperator::SettingKey), std::optional<std::string>("1"));
  QTest::mouseClick(Form1->tbtSave, Qt::LeftButton);
  ASSERT_FALSE(Form1->FConfigMode);

  Form1->vPages->setCurrentWidget(Form1->TntTabSheet2);
  EXPECT_TRUE(Form1->tedOperator->isVisibleTo(Form1));
  QTest::mouseClick(Form1->tbtCloseDuty, Qt::LeftButton);
  ASSERT_EQ(Form1->FDutyID, 3);
  EXPECT_EQ(asked, (std::vector<int32_t>{3}));
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, 3), "Anna Petrova");
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, 2), "") << "the closed shift keeps its own";
  EXPECT_EQ(Form1->tedOperator->text(), QStringLiteral("Anna Petrova"));

  // Changed on the Summary tab.
  TypeInto(Form1->tedOperator, QStringLiteral("Ivan"));
  QTest::keyClick(Form1->tedOperator, Qt::Key_Return);
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, 3), "Ivan");
  const auto named = QueryWork(
      "SELECT IFNULL(OldValue,''), NewValue, DutyID FROM Events WHERE Kind='operator-named' ORDER BY Key");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0][0].AsString(), "");
  EXPECT_EQ(named[0][1].AsString(), "Anna Petrova");
  EXPECT_EQ(named[1][0].AsString(), "Anna Petrova");
  EXPECT_EQ(named[1][1].AsString(), "Ivan");
  EXPECT_EQ(named[1][2].AsInteger(), 3);

  // On the paper of the shift.
  const std::optional<TShiftReport> r = Form1->CurrentShiftReport(false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Operator, QStringLiteral("Ivan"));
  EXPECT_TRUE(ReportHeadingLines(*r, CurrentHeading()).contains(L(lsReportOperator).arg(QStringLiteral("Ivan"))));
}

// The very first shift (a new work database) opens at start; with the setting on, who works
// it is asked there as at every later shift. A restart with that shift open asks nothing.
TEST_F(FirstHour, OperatorNameIsAskedAtTheVeryFirstShift) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {{1, 1}});
  {
    TDM dm;
    dm.OpenDatabases(".");
    dm.WritePar("LangFile", ".\\Lang\\Lang.Eng");
    dm.WriteParAdding(DutyOperator::SettingKey, "1");
  }
  ASSERT_TRUE(QueryWork("SELECT 1 FROM Dutys").empty()) << "no shift before the first start";
  std::vector<int32_t> asked;
  BeforeInit = [&asked] {
    Form1->AskOperator = [&asked](int32_t ADuty) -> std::optional<QString> {
      asked.push_back(ADuty);
      return QStringLiteral("Anna Petrova");
    };
  };
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(asked, (std::vector<int32_t>{1}));
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, 1), "Anna Petrova");
  EXPECT_EQ(Form1->tedOperator->text(), QStringLiteral("Anna Petrova"));
  StopStation();
  asked.clear();
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(Form1->FDutyID, 1);
  EXPECT_TRUE(asked.empty()) << "asked again for a shift that was open already";
}

// The question is a hole in time: the shift it asks about may be closed under it. The name
// then goes nowhere (never onto the closed shift, never onto the next one).
TEST_F(FirstHour, OperatorNameForAShiftClosedUnderTheQuestionIsNotWritten) {
  Start({{1, 1}});
  DM->WriteParAdding(DutyOperator::SettingKey, "1");
  bool closedUnder = false;
  Form1->AskOperator = [&closedUnder](int32_t) -> std::optional<QString> {
    if (!closedUnder) {
      closedUnder = true;
      Form1->CloseDuty();  // another close while the question is up
    }
    return QStringLiteral("Late Answer");
  };
  const int32_t asked = Form1->FDutyID;
  Form1->AskOperatorName();
  ASSERT_TRUE(closedUnder);
  EXPECT_EQ(Form1->FDutyID, asked + 1);
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, asked), "");
  EXPECT_EQ(DutyOperator::Read(DM->ZConWork, asked + 1), "");
  EXPECT_FALSE(DutyOperator::WriteOpen(DM->ZConWork, asked, "x"));
}

// ---- Words and dates in the language -------------------------------------------------------

class Words : public FirstHour, public ::testing::WithParamInterface<const char*> {};

// Dates follow the chosen language, never the computer's (a Russian screen on an English
// computer shows no "Dec").
TEST_P(Words, DatesAndStoredEventTextsInTheChosenLanguage) {
  Start({{1, 1}}, GetParam());
  const bool ru = QString::fromLatin1(GetParam()).endsWith(QLatin1String("Rus"));
  EXPECT_EQ(LangLocale().language(), ru ? QLocale::Russian : QLocale::English);
  const QString stamp = FormatOrderStamp("2026-12-14 09:05:07");
  EXPECT_TRUE(stamp.contains(QStringLiteral(":05:07"))) << stamp.toStdString();
  EXPECT_FALSE(stamp.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << stamp.toStdString();
  const QString month = LangLocale().toString(QDate(2026, 12, 14), QStringLiteral("d MMM"));
  if (ru)
    EXPECT_FALSE(month.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << month.toStdString();
  else
    EXPECT_EQ(month, QStringLiteral("14 Dec"));

  // What the station stored is shown in the language; the numbers stay.
  const std::pair<const char*, const char*> stored[] = {
      {"short drops so far: 3", "3"},
      {"number 5, address 9", "9"},
      {"pump 2: counter unread, last one used; pump 3: held order closed; ", "3"},
      {"test 4, order 17, error 0.80 %", "0.80"},
      {"order 12, held without link", "12"},
      {"short link drops: pump 1: 3, pump 2: 1", "2"},
      {"the run started 2026-12-14 08:00:00 wrote no close", "2026-12-14 08:00:00"},
      {"error 2", "2"},
  };
  for (const auto& [text, number] : stored) {
    const QString shown = EventTextShown(text);
    EXPECT_TRUE(shown.contains(QString::fromLatin1(number))) << text << " -> " << shown.toStdString();
    if (ru)
      EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("[a-z]{3,}")))) << text << " -> " << shown.toStdString();
    else
      EXPECT_EQ(shown, QString::fromLatin1(text));
  }
  EXPECT_EQ(EventTextShown("fast"), L(lsEventFast));
  EXPECT_EQ(EventTextShown("COM7"), QStringLiteral("COM7")) << "not a phrase of the station";
}

// Qt's own dialogs follow the language switch: its words come from Qt's translations.
TEST_P(Words, QtsOwnDialogWordsFollowTheLanguage) {
  Start({{1, 1}}, GetParam());
  const bool ru = QString::fromLatin1(GetParam()).endsWith(QLatin1String("Rus"));
  const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
  if (ru) {
    EXPECT_TRUE(lookIn.contains(QRegularExpression(QStringLiteral("[А-Яа-я]")))) << lookIn.toStdString();
  } else {
    EXPECT_EQ(lookIn, QStringLiteral("Look in:"));
  }
  // Switched back to English, Qt's own words are English again.
  Form1->FLangFile = QStringLiteral(".\\Lang\\Lang.Eng");
  Form1->LoadLanguage();
  Form1->ApplyLanguage();
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

INSTANTIATE_TEST_SUITE_P(Languages, Words, ::testing::Values("Lang.Eng", "Lang.Rus"),
                         [](const auto& AInfo) { return std::string(AInfo.param).substr(5); });

}  // namespace
