// SPDX-License-Identifier: MIT
// A dispenser's panel on the Control tab.
#pragma once
#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QFrame;
class TQMoneyEdit;

class TVisTRK : public QWidget {
  Q_OBJECT
 public:
  explicit TVisTRK(QWidget* AOwner = nullptr);
  ~TVisTRK() override;
  // Creates the group box on ATab at ALeft, ATop and every control of the layout table.
  void Build(QWidget* ATab, int ALeft, int ATop, int ANumber);
  void ApplyLanguage(int ANumber, bool AAutomatic);
  void SetPos(int ALeft, int ATop);
  void ScaleTo(int AHeight);
  int WidthForHeight(int AHeight) const;
  int HeightForWidth(int AWidth) const;

  QGroupBox* FGroup = nullptr;
  QLabel* FFlagLabel = nullptr;
  QLabel* FPriceCaption = nullptr;
  QLabel* FDoseHeader = nullptr;
  QLabel* FDoseLitrCaption = nullptr;
  QLabel* FDoseCashCaption = nullptr;
  QLabel* FOutHeader = nullptr;
  QLabel* FOutLitrCaption = nullptr;
  QLabel* FOutCashCaption = nullptr;
  QLabel* FStateCaption = nullptr;
  QLabel* FStateLabel = nullptr;
  TQMoneyEdit* FPriceEdit = nullptr;
  TQMoneyEdit* FLitrInEdit = nullptr;
  TQMoneyEdit* FCashInEdit = nullptr;
  TQMoneyEdit* FLitrOutEdit = nullptr;
  TQMoneyEdit* FCashOutEdit = nullptr;
  QFrame* FLitrOutPanel = nullptr;
  QFrame* FCashOutPanel = nullptr;
  QPushButton* FStartStopBtn = nullptr;
  QPushButton* FAutoBtn = nullptr;
};
