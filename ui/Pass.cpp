// SPDX-License-Identifier: MIT
// Asks for the configuration password before configuration mode is entered.
#include "Pass.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "../storage/Password.h"
#include "LangTable.h"
#include "DialogFit.h"
#include "EventLogWindow.h"
#include "MsgBox.h"
#include "PasswordEdit.h"

TfPass::TfPass(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(181, 88);
  setWindowTitle(QStringLiteral("Введите пароль"));

  tlblPass = new QLabel(this);
  tlblPass->move(8, 8);
  tedPass = new QLineEdit(this);
  tedPass->setGeometry(8, 27, 165, 21);
  MakePasswordEdit(tedPass);
  tbtOK = new QPushButton(this);
  tbtOK->setGeometry(8, 54, 75, 25);
  tbtCancel = new QPushButton(this);
  tbtCancel->setGeometry(98, 54, 75, 25);
  setTabOrder(tedPass, tbtOK);
  setTabOrder(tbtOK, tbtCancel);

  connect(tbtOK, &QPushButton::clicked, this, &TfPass::tbtOKClick);
  connect(tbtCancel, &QPushButton::clicked, this, &TfPass::tbtCancelClick);
}

bool TfPass::AskPassword(const QString& AStored) {
  const std::string stored = AStored.toStdString();
  return AskPassword([stored](const std::string& ATyped) { return CheckPassword(ATyped, stored); });
}

bool TfPass::AskPassword(const std::function<bool(const std::string&)>& ACheck) {
  FCheck = ACheck;
  tedPass->clear();
  tedPass->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  tedPass->clear();
  FCheck = nullptr;
  return ok;
}

void TfPass::tbtOKClick() {
  std::string typed = tedPass->text().toStdString();
  const bool right = FCheck && FCheck(typed);
  WipeString(typed);
  tedPass->clear();
  if (right) {
    accept();
    return;
  }
  // Wrong: logged (never the text typed), said so, and the dialog stays for another try
  // (Cancel or Escape gives up).
  LogStationEvent(EventLog::Make(EventLog::TKind::PasswordRefused));
  MsgBox(GetLangString(77), GetLangString(12), MB_OK_);
  tedPass->setFocus(Qt::OtherFocusReason);
}

void TfPass::tbtCancelClick() { reject(); }

void TfPass::keyPressEvent(QKeyEvent* AEvent) {
  // tedPassKeyPress: in the password field Enter checks and Escape cancels. Elsewhere the
  // dialog's own keys apply (Enter on a focused button presses that button).
  const int key = AEvent->key();
  if (key == Qt::Key_Escape) {
    tbtCancelClick();
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && focusWidget() == tedPass) {
    tbtOKClick();
    return;
  }
  QDialog::keyPressEvent(AEvent);
}

void TfPass::ApplyLanguage() {
  setWindowTitle(GetLangString(76));
  tlblPass->setText(GetLangString(76) + QLatin1Char(':'));
  tlblPass->adjustSize();
  tbtOK->setText(GetLangString(75));
  tbtCancel->setText(GetLangString(63));
  // Wider only when the title needs it; the field and Cancel follow the right edge.
  const int w = DialogWidthForTitle(windowTitle(), kDesignWidth);
  setFixedSize(w, 88);
  tedPass->resize(165 + w - kDesignWidth, 21);
  tbtCancel->move(98 + w - kDesignWidth, 54);
}
