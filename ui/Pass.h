// SPDX-License-Identifier: MIT
// Asks for the configuration password before configuration mode is entered.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TfPass : public QDialog {
  Q_OBJECT
 public:
  explicit TfPass(QWidget* AParent = nullptr);
  // True when the right password was entered. AStored: the stored form (hash or plain).
  bool AskPassword(const QString& AStored);
  // The same with the check made by ACheck when OK is pressed (what is stored then counts).
  bool AskPassword(const std::function<bool(const std::string&)>& ACheck);
  void ApplyLanguage();
  QLabel* tlblPass = nullptr;
  QLineEdit* tedPass = nullptr;
  QPushButton* tbtOK = nullptr;
  QPushButton* tbtCancel = nullptr;
 public slots:
  void tbtOKClick();
  void tbtCancelClick();
 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;  // tedPassKeyPress: Enter = OK, Escape = Cancel
 private:
  static constexpr int kDesignWidth = 181;
  std::function<bool(const std::string&)> FCheck;
};
