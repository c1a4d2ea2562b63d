// SPDX-License-Identifier: MIT
// Sets a new configuration password, typed twice.
#pragma once
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class TChangePass : public QDialog {
  Q_OBJECT
 public:
  explicit TChangePass(QWidget* AParent = nullptr);
  // Shows the dialog; on OK, AOnNewHash receives the hash form of the new password.
  // AFirst: no password is stored yet; the dialog says so and why one is set now.
  void AskNewPassword(const std::function<void(const QString& AHash)>& AOnNewHash,
                      bool AFirst = false);
  void ApplyLanguage();
  QLabel* tlblExplain = nullptr;  // shown when the first password is set
  QLabel* tlblPass = nullptr;
  QLineEdit* tedPass = nullptr;
  QLabel* tlblDoublePass = nullptr;
  QLineEdit* tedDoublePass = nullptr;
  QPushButton* tbtOK = nullptr;
  QPushButton* tbtCancel = nullptr;
 public slots:
  void tbtOKClick();
  void tbtCancelClick();
 private:
  static constexpr int kDesignWidth = 182;
  std::function<void(const QString&)> FOnNewHash;
  bool FFirst = false;
  void Relayout();
};
