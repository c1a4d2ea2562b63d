// SPDX-License-Identifier: MIT
// Language choice: which files of .\Lang are languages, the stored choice, and the switch at
// run time that replaces every fixed text at once.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AddForm.h"
#include "LangList.h"
#include "OrdersModel.h"
#include "Pass.h"
#include "VisTrk.h"
#include "fChangePass.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

class LangTest : public TStationFixture {
 protected:
  static void WriteRaw(const QString& AName, const QByteArray& AData) {
    QDir().mkpath(QStringLiteral("Lang"));
    QFile f(QStringLiteral("Lang/") + AName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
  }
  // ACount lines "N=text" with integer keys 1.., each ending in CR LF.
  static QByteArray IntegerLines(int ACount) {
    QByteArray b;
    for (int i = 1; i <= ACount; ++i) b += QByteArray::number(i) + "=t" + QByteArray::number(i) + "\r\n";
    return b;
  }
  static std::vector<std::pair<QString, QString>> Listed() {
    std::vector<std::pair<QString, QString>> r;
    for (const TLangList& l : FindLanguageFiles()) r.emplace_back(l.FileName, l.LangName);
    return r;
  }
  static QStringList ComboItems() {
    QStringList items;
    for (int i = 0; i < Form1->tcbLang->count(); ++i) items << Form1->tcbLang->itemText(i);
    return items;
  }
  // Opens the language list, picks AName (when it is listed) and closes the list.
  static void ChooseLanguage(const QString& AName) {
    QComboBox* c = Form1->tcbLang;
    c->showPopup();
    const int i = c->findText(AName);
    if (i >= 0) c->setCurrentIndex(i);
    if (c->count() > 0) c->hidePopup();
  }
  static int ConfigChanges() { return sqlite3_total_changes(DM->zConConfig.Handle()); }
};

struct TFileCase {
  const char* Name;
  QByteArray Data;
  const char* Listed;  // display name, nullptr when the file is not a language file
};

TEST_F(LangTest, WhichFilesAreLanguages) {
  const QByteArray bom("\xEF\xBB\xBF");
  const TFileCase cases[] = {
      {"only a name line", "just a comment\r\n=orphan\r\n0=Deutsch\r\n", "Deutsch"},
      {"no key-0 line", "5=A\r\n2=B\r\n", nullptr},
      {"name after a byte-order mark", bom + "0=Name\r\n1=x\r\n", nullptr},
      {"byte-order mark, then a later name", bom + "0=Name\n1=x\n0=Second\n", "Second"},
      {"blanks around key and name, LF ends", "  0 =  Espa\xC3\xB1ol  \n", "Español"},
      {"name on line 151", IntegerLines(150) + "0=Late\r\n", "Late"},
      {"non-integer key on line 101", IntegerLines(100) + "abc=x\r\n0=Name\r\n", nullptr},
      {"non-integer key on line 100", IntegerLines(99) + "abc=x\r\n0=Name\r\n", "Name"},
      {"lines without = do not stop the scan", IntegerLines(100) + "no key\r\n=x\r\n0=Name\r\n",
       "Name"},
      {"negative and huge integer keys are integers", IntegerLines(100) + "-3=x\r\n99999999=y\r\n0=N",
       "N"},
      {"invalid UTF-8 line is skipped", IntegerLines(100) + "\xFF\xFE=x\r\n0=Ok\r\n", "Ok"},
      {"the first name wins", "0=One\r\n0=Two\r\n", "One"},
      {"empty file", "", nullptr},
  };
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(QStringLiteral("Lang")).removeRecursively();
    WriteRaw(QStringLiteral("Lang.X"), c.Data);
    const auto listed = Listed();
    if (c.Listed) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].first, QStringLiteral(".\\Lang\\Lang.X"));
      EXPECT_EQ(listed[0].second, QString::fromUtf8(c.Listed));
    } else {
      EXPECT_TRUE(listed.empty());
    }
  }
}

TEST_F(LangTest, FolderPatternOrderAndUnreadableCandidates) {
  // No folder: it is created and nothing is listed.
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(QFileInfo(QStringLiteral("Lang")).isDir());

  WriteRaw(QStringLiteral("Lang.Rus"), "0=Русский\r\n");
  WriteRaw(QStringLiteral("Lang.Eng"), "0=English\r\n");
  WriteRaw(QStringLiteral("Other.Fra"), "0=Français\r\n");   // does not match Lang.*
  WriteRaw(QStringLiteral("Lang"), "0=NoDot\r\n");             // neither
  QDir().mkpath(QStringLiteral("Lang/Lang.Dir"));              // a folder that matches
  WriteRaw(QStringLiteral("Lang.Dir/Lang.Inner"), "0=Inner\r\n");
  // Sorted by name, whatever order the file system keeps.
  EXPECT_EQ(Listed(), (std::vector<std::pair<QString, QString>>{
                          {".\\Lang\\Lang.Eng", "English"}, {".\\Lang\\Lang.Rus", "Русский"}}));
}

TEST_F(LangTest, ChoiceIsListedSelectedAndStoredOnlyOnChange) {
  WriteLangFile(QStringLiteral("Lang.Eng"), {{0, "English"}, {73, "Language"}});
  WriteLangFile(QStringLiteral("Lang.Deu"), {{0, "Deutsch"}});
  WriteLangFile(QStringLiteral("Lang.Dup"), {{0, "English"}, {73, "Other"}});
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  // Sorted: Lang.Deu, Lang.Dup, Lang.Eng; the stored choice (.\Lang\Lang.Eng) is selected.
  EXPECT_EQ(ComboItems(), (QStringList{"Deutsch", "English", "English"}));
  EXPECT_EQ(Form1->FLangFile, QStringLiteral(".\\Lang\\Lang.Eng"));
  EXPECT_EQ(Form1->tcbLang->currentText(), QStringLiteral("English"));
  EXPECT_EQ(Form1->tlbLang->text(), QStringLiteral("Language"));
  EXPECT_EQ(Form1->LangNameByPath(QStringLiteral(".\\Lang\\Lang.Deu")), QStringLiteral("Deutsch"));
  EXPECT_EQ(Form1->LangNameByPath(QStringLiteral(".\\Lang\\lang.deu")), QString());
  // Two files with one name: the name stands for the first in the listing.
  EXPECT_EQ(Form1->LangPathByName(QStringLiteral("English")), QStringLiteral(".\\Lang\\Lang.Dup"));

  // Picking the shown language again writes nothing.
  const int before = ConfigChanges();
  ChooseLanguage(QStringLiteral("Deutsch"));
  EXPECT_EQ(Form1->FLangFile, QStringLiteral(".\\Lang\\Lang.Deu"));
  EXPECT_EQ(DM->ReadPar("LangFile"), std::string(".\\Lang\\Lang.Deu"));
  EXPECT_EQ(ConfigChanges(), before + 1);
  ChooseLanguage(QStringLiteral("Deutsch"));
  EXPECT_EQ(ConfigChanges(), before + 1);
  // Deutsch has only its name: every text is a placeholder now.
  EXPECT_EQ(Form1->tlbLang->text(), QStringLiteral("\" 73 \""));

  // A file added while running appears the next time the list drops down.
  WriteLangFile(QStringLiteral("Lang.Ita"), {{0, "Italiano"}});
  ChooseLanguage(QStringLiteral("Italiano"));
  EXPECT_EQ(ComboItems(), (QStringList{"Deutsch", "English", "English", "Italiano"}));
  EXPECT_EQ(Form1->FLangFile, QStringLiteral(".\\Lang\\Lang.Ita"));
}

// A language file that went away after the list was made: the choice keeps the current
// language (stored and shown), never an empty one that would leave the next start without
// texts.
TEST_F(LangTest, ChoiceOfAVanishedFileKeepsTheCurrentLanguage) {
  WriteLangFile(QStringLiteral("Lang.Eng"), {{0, "English"}, {73, "Language"}});
  WriteLangFile(QStringLiteral("Lang.Rus"), {{0, "Russian"}, {73, "Yazyk"}});
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  ASSERT_EQ(Form1->tlbLang->text(), QStringLiteral("Language"));
  const QString before = Form1->FLangFile;
  ASSERT_FALSE(before.isEmpty());
  // The list is open with both; Russian's file is removed before it is chosen.
  Form1->tcbLangDropDown();
  ASSERT_EQ(Form1->tcbLang->count(), 2);
  QFile::remove(QStringLiteral("Lang/Lang.Rus"));
  Form1->tcbLang->setCurrentIndex(Form1->tcbLang->findText(QStringLiteral("Russian")));
  Form1->tcbLangCloseUp();
  EXPECT_EQ(Form1->FLangFile, before);
  EXPECT_EQ(DM->ReadPar("LangFile"), before.toStdString());
  EXPECT_EQ(Form1->tlbLang->text(), QStringLiteral("Language"));
  EXPECT_EQ(Form1->tcbLang->currentText(), QStringLiteral("English"));
  // Every file gone: the empty list changes nothing either.
  QFile::remove(QStringLiteral("Lang/Lang.Eng"));
  ChooseLanguage(QString());
  EXPECT_EQ(Form1->FLangFile, before);
  EXPECT_EQ(DM->ReadPar("LangFile"), before.toStdString());
  EXPECT_EQ(Form1->tlbLang->text(), QStringLiteral("Language"));
}

// While it lives, a thread that, should the test's thread still be inside after a generous
// limit, keeps opening the named pipes for writing: a reader blocked on one gets going
// again (and reads nothing), so a fault fails the test instead of hanging it.
class TPipeWatch {
 public:
  explicit TPipeWatch(QStringList APipes) : FPipes(std::move(APipes)), FThread([this] { Run(); }) {}
  ~TPipeWatch() { Finish(); }
  // Ends the watch; true when it had to release a blocked reader.
  bool Finish() {
    {
      std::lock_guard<std::mutex> l(FMutex);
      FDone = true;
    }
    FCond.notify_all();
    if (FThread.joinable()) FThread.join();
    return FFired;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(FMutex);
    if (FCond.wait_for(l, std::chrono::seconds(20), [this] { return FDone; })) return;
    FFired = true;
    while (!FDone) {
      for (const QString& p : FPipes) {
        const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      FCond.wait_for(l, std::chrono::milliseconds(50), [this] { return FDone; });
    }
  }
  QStringList FPipes;
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FDone = false;
  std::atomic<bool> FFired{false};
  std::thread FThread;
};

TEST_F(LangTest, NamedPipesAmongTheLanguageFilesNeverBlock) {
  PrepareConfig(SimPortName, {});  // the stored choice: .\Lang\Lang.Eng
  WriteRaw(QStringLiteral("Lang.Aaa"), "0=Real\r\n1=Real title\r\n");
  const QStringList pipes = {QStringLiteral("Lang/Lang.Eng"), QStringLiteral("Lang/Lang.Pipe")};
  for (const QString& p : pipes) ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);

  TPipeWatch start(pipes);
  const bool started = StartStation();
  EXPECT_FALSE(start.Finish()) << "the start waited on a named pipe";
  ASSERT_TRUE(started);
  EXPECT_EQ(ComboItems(), QStringList{QStringLiteral("Real")});
  EXPECT_EQ(Form1->windowTitle(), QStringLiteral("\" 1 \""));  // the chosen pipe is not read

  TPipeWatch choose(pipes);
  ChooseLanguage(QStringLiteral("Real"));
  EXPECT_FALSE(choose.Finish()) << "the language list waited on a named pipe";
  EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Real title"));
}

TEST_F(LangTest, StartWithoutLangFolderCreatesItAndShowsPlaceholders) {
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(QFileInfo(QStringLiteral("Lang")).isDir());
  EXPECT_EQ(Form1->tcbLang->count(), 0);
  EXPECT_EQ(Form1->windowTitle(), QStringLiteral("\" 1 \""));
  EXPECT_EQ(Form1->tbtSave->text(), QStringLiteral("\" 13 \""));
}

// Every fixed caption that the language switch sets, read back from the widgets.
std::map<QString, QString> FixedCaptions() {
  std::map<QString, QString> m;
  m["window"] = Form1->windowTitle();
  for (int i = 0; i < 3; ++i) m["tab" + QString::number(i)] = Form1->vPages->tabText(i);
  m["N1"] = Form1->N1->text();
  m["N2"] = Form1->N2->text();
  m["N3"] = Form1->N3->text();
  m["N5"] = Form1->N5->text();
  m["tbtAdd"] = Form1->tbtAdd->text();
  m["tbtEdit"] = Form1->tbtEdit->text();
  m["tbtDel"] = Form1->tbtDel->text();
  m["tbtCloseDuty"] = Form1->tbtCloseDuty->text();
  m["tbtSave"] = Form1->tbtSave->text();
  m["tbtnChangePass"] = Form1->tbtnChangePass->text();
  m["tlbLang"] = Form1->tlbLang->text();
  const QStringList titles = Form1->FOrdersModel->Titles();
  for (int i = 0; i < titles.size(); ++i) m["order" + QString::number(i)] = titles[i];
  for (int c = 1; c <= 5; ++c) m["sum" + QString::number(c)] = Form1->SumCell(0, c);
  for (int r = 1; r < Form1->tsgSum->rowCount(); ++r) m["sumrow" + QString::number(r)] = Form1->SumCell(r, 0);
  m["add.save"] = fAddForm->tbtSave->text();
  m["add.cancel"] = fAddForm->tbtCancel->text();
  m["add.l1"] = fAddForm->TntLabel1->text();
  m["add.l2"] = fAddForm->TntLabel2->text();
  m["pass.caption"] = fPass->windowTitle();
  m["pass.label"] = fPass->tlblPass->text();
  m["pass.ok"] = fPass->tbtOK->text();
  m["chg.caption"] = ChangePass->windowTitle();
  m["chg.l1"] = ChangePass->tlblPass->text();
  m["chg.l2"] = ChangePass->tlblDoublePass->text();
  m["list0"] = Form1->tsgTRK->horizontalHeaderItem(0)->text();
  m["list1"] = Form1->tsgTRK->horizontalHeaderItem(1)->text();
  for (size_t i = 0; i < Form1->FTRKs.size(); ++i)
    m["panel" + QString::number(i)] = Form1->FTRKs[i]->FVisTRK->FPriceCaption->text();
  return m;
}

TEST_F(LangTest, SwitchReplacesEveryFixedCaptionAtOnce) {
  // Two complete languages whose texts differ for every number.
  std::map<int, QString> a{{0, "Alpha"}}, b{{0, "Beta"}};
  for (int n = 1; n <= 198; ++n) {
    a[n] = QStringLiteral("A%1").arg(n);
    b[n] = QStringLiteral("B%1").arg(n);
  }
  WriteLangFile(QStringLiteral("Lang.Eng"), a);
  WriteLangFile(QStringLiteral("Lang.Zzz"), b);
  PrepareConfig(SimPortName, {{1, 1}, {2, 2}});
  ASSERT_TRUE(StartStation());
  Form1->vPages->setCurrentWidget(Form1->TntTabSheet3);
  ASSERT_EQ(Form1->FTRKs.size(), 2u);
  ASSERT_EQ(Form1->tcbLang->currentText(), QStringLiteral("Alpha"));

  const auto before = FixedCaptions();
  for (const auto& [what, text] : before) {
    SCOPED_TRACE(what.toStdString());
    EXPECT_TRUE(text.contains(QLatin1Char('A')) && !text.contains(QLatin1Char('B')));
  }
  EXPECT_EQ(before.at("sumrow2"), QStringLiteral("A232"));
  EXPECT_EQ(before.at("order9"), QStringLiteral("A30"));

  ChooseLanguage(QStringLiteral("Beta"));
  EXPECT_EQ(DM->ReadPar("LangFile"), std::string(".\\Lang\\Lang.Zzz"));
  const auto after = FixedCaptions();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [what, text] : after) {
    SCOPED_TRACE(what.toStdString());
    QString expected = before.at(what);
    expected.replace(QLatin1Char('A'), QLatin1Char('B'));
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(Form1->tlbCOM->text(), QStringLiteral("B191"));
  EXPECT_EQ(Form1->tlbFirstRun->text(),
            QStringLiteral("B190\n\nB198 ") + QDir::toNativeSeparators(QDir::currentPath()));
  EXPECT_EQ(Form1->tsgSum->columnCount(), 6);
  EXPECT_EQ(Form1->tsgSum->columnWidth(5), 150);
}

}  // namespace
