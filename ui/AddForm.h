// SPDX-License-Identifier: MIT
// Add or edit a dispenser (number and bus address, each 1..255, both unique).
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;
class TDM;

class TfAddForm : public QDialog {
  Q_OBJECT
 public:
  TfAddForm(TDM* ADM, QWidget* AParent = nullptr);
  void AddTRK();
  void EditTRK(int AKey, int ATRKNo, int AAdress);
  void ApplyLanguage();
  int NewTRKKey();
  QLabel* TntLabel1 = nullptr;
  QLabel* TntLabel2 = nullptr;
  QPushButton* tbtSave = nullptr;
  QPushButton* tbtCancel = nullptr;
  QSpinBox* seTRKNo = nullptr;
  QSpinBox* seAdrTRK = nullptr;
  int FEditKey = 0;
 public slots:
  void tbtSaveAddClick();
  void tbtSaveEditClick();
  void tbtCancelClick();
 protected:
  void showEvent(QShowEvent* AEvent) override;  // focus on the number field
 private:
  static constexpr int kDesignWidth = 238;
  void FitTitle();  // widens the dialog so that its title shows in full
  TDM* FDM;
};
