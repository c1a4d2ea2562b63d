// SPDX-License-Identifier: MIT
// The reading shown on a pump's own totalizer, typed by the operator when the controller does
// not give the counter: the parse rule and the small dialog that asks for it.
#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Litres with at most two decimals (point or comma), 0 to 9,999,999,999.99 (the totalizer's
// 12 digits), as hundredths; none for anything else (signs, blanks inside, separators of
// thousands, a third decimal).
std::optional<int64_t> ParseTypedCounter(const QString& AText);

class TTypedCounterDialog : public QDialog {
  Q_OBJECT
 public:
  TTypedCounterDialog(QWidget* AParent, int ATRKNo);
  // The value typed; set when the dialog was accepted.
  std::optional<int64_t> Value() const { return FValue; }

  QLabel* tlbText = nullptr;
  QLineEdit* tedValue = nullptr;
  QLabel* tlbError = nullptr;
  QPushButton* tbtOk = nullptr;
  QPushButton* tbtCancel = nullptr;

 private:
  void OkClick();
  std::optional<int64_t> FValue;
};
