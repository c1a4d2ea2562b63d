// SPDX-License-Identifier: MIT
// The one modal message box of the program.
#include "MsgBox.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "LangIds.h"
#include "LangTable.h"

namespace {

TMsgBoxAnswerer GAnswerer;

// The active window, else the program's main window, else none.
QWidget* BoxOwner() {
  if (QWidget* w = QApplication::activeWindow()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && !w->parentWidget()) return w;
  return nullptr;
}

}  // namespace

void SetMsgBoxAnswerer(TMsgBoxAnswerer AAnswerer) { GAnswerer = std::move(AAnswerer); }

int MsgBox(const QString& AText, const QString& ACaption, int AFlags) {
  if (GAnswerer) return GAnswerer(AText, ACaption, AFlags);

  QPointer<QWidget> owner = BoxOwner();
  QPointer<QWidget> active = QApplication::activeWindow();
  QPointer<QWidget> focus = QApplication::focusWidget();

  const bool yesNo = AFlags == MB_YESNO_DEFNO_;
  const bool withCancel = AFlags == MB_OKCANCEL_ || yesNo;
  int result = withCancel ? ID_CANCEL_ : ID_OK_;
  {
    QMessageBox box(owner);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(ACaption);
    box.setText(AText);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);  // every other window waits
    if (owner) box.setLayoutDirection(owner->layoutDirection());
    QPushButton* yes = nullptr;
    if (yesNo) {
      yes = box.addButton(QMessageBox::Yes);
      QPushButton* no = box.addButton(QMessageBox::No);
      // Enter goes to the default button, and a button that takes the focus becomes the
      // default unless it is no auto-default: Yes never is.
      yes->setAutoDefault(false);
      box.setDefaultButton(no);
      box.setEscapeButton(no);
      no->setFocus();
      if (CurrentLangTable()) {
        yes->setText(GetLangString(lang::lsYes));
        no->setText(GetLangString(lang::lsNo));
      }
    } else if (withCancel) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
    }
    // The buttons speak the program's language (OK and Cancel of the language file), once
    // one is loaded.
    if (CurrentLangTable()) {
      if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(GetLangString(lang::lsOk));
      if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
        cancel->setText(GetLangString(lang::lsCancel));
    }
    box.exec();
    if (yesNo ? box.clickedButton() == yes
              : box.clickedButton() == box.button(QMessageBox::Ok))
      result = ID_OK_;
  }

  // Give the focus back to where it was, in the window that was active.
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  return result;
}
