// SPDX-License-Identifier: MIT
// Add or edit a dispenser (number and bus address, each 1..255, both unique).
#pragma once
#include <QDialog>
#include <utility>
#include <vector>

#include "../storage/Data1.h"

class QLabel;
class QPushButton;
class QSpinBox;
class TDM;

// What Add pump proposes: the lowest number and the lowest address that no row uses.
std::pair<int, int> FirstFreeTRK(const std::vector<TTRKRow>& ARows);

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
