// SPDX-License-Identifier: MIT
// Language choice: the files of .\Lang offered by name, the stored choice, and the routine
// that puts every text of the main window, the dialogs and the dispenser panels in place.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSignalBlocker>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>

#include "../dispensers/VisTrk.h"
#include "../storage/Data1.h"
#include "AddForm.h"
#include "LangList.h"
#include "LangLocale.h"
#include "LangTable.h"
#include "LangIds.h"
#include "OrdersModel.h"
#include "Pass.h"
#include "fChangePass.h"
#include "fMain.h"
#include "fMeterTests.h"

namespace {

// A key as the language files write integers: optional minus, decimal digits.
bool IsIntegerKey(const QString& AKey) {
  qsizetype i = AKey.startsWith(u'-') ? 1 : 0;
  if (i == AKey.size()) return false;
  for (; i < AKey.size(); ++i)
    if (AKey[i] < u'0' || AKey[i] > u'9') return false;
  return true;
}

// Lines before this one may carry keys that are not integers; from it on such a key means
// the file is not a language file.
constexpr int kFirstStrictLine = 101;

}  // namespace

void FitOrderColumns(QTableView* AGrid) {
  // Each column at least its design width, wide enough for its title and, for the times,
  // for a stamp in the language's format (the finish time with its "stopped" mark).
  const QFontMetrics fm(AGrid->font());
  const int pad = 2 * AGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AGrid) + 8;
  QHeaderView* header = AGrid->horizontalHeader();
  const QString stamp = LangStamp(QStringLiteral("2026-12-28 23:58:58"));
  const QString stopped =
      stamp + QStringLiteral(" (") + ::GetLangString(lang::lsReportStopped) + QLatin1Char(')');
  for (int c = 0; c < TOrdersModel::colCount; ++c) {
    const int design = TOrdersModel::ColumnWidth(c);
    if (design <= 0) continue;
    int w = std::max(design, header->sectionSizeHint(c));
    if (c == TOrdersModel::colStartDate) w = std::max(w, fm.horizontalAdvance(stamp) + pad);
    if (c == TOrdersModel::colStopDate) w = std::max(w, fm.horizontalAdvance(stopped) + pad);
    AGrid->setColumnWidth(c, w);
  }
}

std::optional<QString> LangFileDisplayName(const QString& APath) {
  // Folders, pipes and devices named Lang.* are skipped without being waited on.
  const auto data = ReadLanguageFile(APath);
  if (!data) return std::nullopt;
  int lineNo = 0;
  for (qsizetype start = 0; start < data->size();) {
    qsizetype end = data->indexOf('\n', start);
    if (end < 0) end = data->size();
    QByteArray line = data->mid(start, end - start);
    start = end + 1;
    ++lineNo;
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    const auto parts = SplitLangLine(line);
    if (!parts) continue;  // no "=", "=" first, or not UTF-8
    if (IsIntegerKey(parts->first)) {
      const auto parsed = ParseLangLine(line);
      if (parsed && parsed->Key == 0) return parts->second;
      continue;
    }
    if (lineNo >= kFirstStrictLine) return std::nullopt;
  }
  return std::nullopt;
}

std::vector<TLangList> FindLanguageFiles() {
  std::vector<TLangList> list;
  const QString folder = QStringLiteral("Lang");
  const QFileInfo info(folder);
  if (!info.isDir()) {
    if (!info.exists()) QDir().mkdir(folder);
    return list;
  }
  // Sorted by name so that the order (and the first of two equal names) does not depend on
  // the file system.
  const QDir dir(folder);
  const QStringList names =
      dir.entryList({QStringLiteral("Lang.*")},
                    QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    const auto langName = LangFileDisplayName(dir.filePath(name));
    if (!langName) continue;  // not a language file, or it cannot be read
    list.push_back({QStringLiteral(".\\Lang\\") + name, *langName});
  }
  return list;
}

QString PlatformPath(const QString& AStoredPath) {
  QString p = AStoredPath;
  p.replace(u'\\', u'/');
  return p;
}

void TForm1::ReadLangFileParam() {
  FLangFile = QString::fromStdString(DM->ReadPar("LangFile").value_or(std::string()));
}

void TForm1::ListLanguageFiles() {
  FLangList.clear();
  if (!QFileInfo(QStringLiteral("Lang")).isDir()) {
    FindLanguageFiles();  // creates the folder
    return;               // the combo's selection is left alone
  }
  FLangList = FindLanguageFiles();
  for (const TLangList& l : FLangList) tcbLang->addItem(l.LangName);
  tcbLang->setCurrentIndex(tcbLang->findText(LangNameByPath(FLangFile), Qt::MatchExactly));
}

QString TForm1::LangNameByPath(const QString& APath) const {
  for (const TLangList& l : FLangList)
    if (l.FileName == APath) return l.LangName;
  return QString();
}

QString TForm1::LangPathByName(const QString& AName) const {
  for (const TLangList& l : FLangList)
    if (l.LangName == AName) return l.FileName;
  return QString();
}

void TForm1::LoadLanguage() {
  if (!FLangFile.isEmpty()) ::LoadLanguage(PlatformPath(FLangFile));
}

void TForm1::ApplyLanguage() {
  auto L = [](int N) { return ::GetLangString(N); };
  // Qt's own dialogs (files, printing) speak the language too.
  InstallQtTranslations(LangLocale());

  setWindowTitle(L(1));
  vPages->setTabText(vPages->indexOf(TntTabSheet1), L(2));
  vPages->setTabText(vPages->indexOf(TntTabSheet2), L(3));
  vPages->setTabText(vPages->indexOf(TntTabSheet3), L(4));

  if (N5) N5->setText(L(18));
  if (N6) N6->setText(L(550));  // type the pump's totalizer reading
  N1->setText(L(65));
  N2->setText(L(66));
  N3->setText(L(67));
  tbtAdd->setText(L(65));
  tbtEdit->setText(L(66));
  tbtDel->setText(L(67));
  if (tbtCloseDuty) tbtCloseDuty->setText(L(64));
  if (tbtMeterTests) tbtMeterTests->setText(L(141));
  if (tlbTolerance) tlbTolerance->setText(L(165));
  if (FMeterTests) FMeterTests->ApplyLanguage();

  tbtSave->setText(L(FConfigMode ? 14 : 13));
  FitSetupButton();
  tbtnChangePass->setText(L(78));
  if (tchkFastPoll) tchkFastPoll->setText(L(95));

  if (FOrdersModel) {
    QStringList titles;
    for (int i = 0; i < 10; ++i) titles << L(21 + i);
    FOrdersModel->SetTitles(titles);
    FitOrderColumns(TntOrderGrid);
  }

  if (tsgSum) {
    tsgSum->setVisible(true);
    tsgSum->setColumnCount(6);
    for (int c = 0; c < 6; ++c) tsgSum->setColumnWidth(c, 150);
    for (int c = 1; c <= 5; ++c) SetSumCell(0, c, L(4 + c));
  }

  tlbLang->setText(L(73));
  tlbCOM->setText(L(191));
  tlbCOM->adjustSize();
  // How to add pumps, and where the station keeps what it writes.
  const QString folder = QDir::toNativeSeparators(QDir::currentPath());
  const QString where = L(198);
  tlbFirstRun->setText(L(190) + QStringLiteral("\n\n") +
                       (where.contains(QLatin1String("%1")) ? where.arg(folder)
                                                            : where + QLatin1Char(' ') + folder));
  UpdateStatusBar();

  ApplyToolsLanguage();
  ApplyOperatorLanguage();
  // The tolerance (shown or being typed) with the language's decimal separator.
  if (tedTolerance)
    tedTolerance->setText(LangNumberText(tedTolerance->text().replace(QLatin1Char(','), QLatin1Char('.'))));
  FitSetupButton();  // every caption of the Settings tab is set now
  if (fAddForm) fAddForm->ApplyLanguage();
  if (fPass) fPass->ApplyLanguage();
  if (ChangePass) ChangePass->ApplyLanguage();

  for (size_t i = 0; i < FTRKs.size(); ++i) {
    const TTRK* t = FTRKs[i];
    if (t->FVisTRK) t->FVisTRK->ApplyLanguage(t->FTRKNo, t->FAutoMode);
    if (tsgSum) SetSumCell(static_cast<int>(i) + 1, 0, L(23) + QString::number(t->FTRKNo));
  }
}

void TForm1::tcbLangDropDown() {
  tcbLang->clear();
  ListLanguageFiles();
}

void TForm1::tcbLangCloseUp() {
  const QString path = LangPathByName(tcbLang->currentText());
  if (path == FLangFile) return;
  // A choice whose file went away (or is no longer readable) since the list was made keeps
  // the current language: storing it would leave the next start without any texts.
  if (path.isEmpty() || !::LoadLanguage(PlatformPath(path))) {
    const QSignalBlocker block(tcbLang);
    tcbLang->setCurrentIndex(tcbLang->findText(LangNameByPath(FLangFile), Qt::MatchExactly));
    return;
  }
  const QString old = FLangFile;
  FLangFile = path;
  DM->WritePar("LangFile", FLangFile.toStdString());
  LogEvent(EventLog::Make(EventLog::TKind::LanguageChanged, std::nullopt, old.toStdString(),
                          path.toStdString()));
  ApplyLanguage();
  TntTabSheet3Show();
}
