// SPDX-License-Identifier: MIT
// Sets a new configuration password, typed twice; only its salted hash leaves the dialog.
#include "fChangePass.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "../storage/Password.h"
#include "LangTable.h"
#include "DialogFit.h"
#include "MsgBox.h"
#include "PasswordEdit.h"
#include "LangIds.h"

#include <algorithm>

using namespace lang;

TChangePass::TChangePass(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(182, 140);

  tlblExplain = new QLabel(this);
  tlblExplain->setWordWrap(true);
  tlblExplain->hide();
  tlblPass = new QLabel(this);
  tlblPass->move(8, 8);
  tedPass = new QLineEdit(this);
  tedPass->setGeometry(8, 27, 165, 21);
  MakePasswordEdit(tedPass);
  tlblDoublePass = new QLabel(this);
  tlblDoublePass->move(8, 54);
  tedDoublePass = new QLineEdit(this);
  tedDoublePass->setGeometry(8, 73, 165, 21);
  MakePasswordEdit(tedDoublePass);
  tbtOK = new QPushButton(this);
  tbtOK->setGeometry(8, 102, 75, 25);
  tbtCancel = new QPushButton(this);
  tbtCancel->setGeometry(98, 102, 75, 25);
  // Tab goes from the new password to its repetition, then to the buttons; Enter in
  // either field is OK.
  setTabOrder(tedPass, tedDoublePass);
  setTabOrder(tedDoublePass, tbtOK);
  setTabOrder(tbtOK, tbtCancel);
  tbtOK->setDefault(true);

  connect(tbtOK, &QPushButton::clicked, this, &TChangePass::tbtOKClick);
  connect(tbtCancel, &QPushButton::clicked, this, &TChangePass::tbtCancelClick);
}

void TChangePass::AskNewPassword(const std::function<void(const QString& AHash)>& AOnNewHash,
                                 bool AFirst) {
  FFirst = AFirst;
  ApplyLanguage();
  FOnNewHash = AOnNewHash;
  tedPass->clear();
  tedDoublePass->clear();
  tedPass->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  tedPass->clear();
  tedDoublePass->clear();
  FOnNewHash = nullptr;
  const bool first = FFirst;
  FFirst = false;
  ApplyLanguage();
  // The first password is set, not changed: there was none before.
  if (ok) MsgBox(GetLangString(first ? lsPasswordSet : 80), QString(), MB_OK_);
}

void TChangePass::tbtOKClick() {
  if (tedPass->text() != tedDoublePass->text()) {
    MsgBox(GetLangString(79), GetLangString(12), MB_OK_);
    return;  // stays open with both entries as they were
  }
  std::string typed = tedPass->text().toStdString();
  const QString hash = QString::fromStdString(HashPassword(typed));
  WipeString(typed);
  if (FOnNewHash) FOnNewHash(hash);
  accept();
}

void TChangePass::tbtCancelClick() { reject(); }

void TChangePass::ApplyLanguage() {
  tlblPass->setText(GetLangString(81));
  tlblPass->adjustSize();
  tlblDoublePass->setText(GetLangString(82));
  tlblDoublePass->adjustSize();
  tbtOK->setText(GetLangString(75));
  tbtCancel->setText(GetLangString(63));
  setWindowTitle(GetLangString(FFirst ? lsFirstPassTitle : 78));
  tlblExplain->setText(GetLangString(lsFirstPassText));
  Relayout();
}

void TChangePass::Relayout() {
  // The design size, wider when the title needs it; the explanation of the first password
  // above the fields, the rest moved down by its height.
  int w = DialogWidthForTitle(windowTitle(), kDesignWidth);
  int top = 0;
  tlblExplain->setVisible(FFirst);
  if (FFirst) {
    w = std::max(w, 300);
    const int h = tlblExplain->heightForWidth(w - 16);
    tlblExplain->setGeometry(8, 8, w - 16, h);
    top = h + 8;
  }
  const int grow = w - kDesignWidth;
  setFixedSize(w, 140 + top);
  tlblPass->move(8, 8 + top);
  tedPass->setGeometry(8, 27 + top, 165 + grow, 21);
  tlblDoublePass->move(8, 54 + top);
  tedDoublePass->setGeometry(8, 73 + top, 165 + grow, 21);
  tbtOK->move(8, 102 + top);
  tbtCancel->move(98 + grow, 102 + top);
}
