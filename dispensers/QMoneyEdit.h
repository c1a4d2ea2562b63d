// SPDX-License-Identifier: MIT
// One-line, right-aligned number field with a fixed count of decimals.
#pragma once
#include <QLineEdit>
#include <QString>

class QKeyEvent;

// The editing rules without a widget: text and caret in, text and caret out. The widget
// forwards keys here and shows the result; tests drive it key by key.
class TMoneyEditRules {
 public:
  explicit TMoneyEditRules(QChar ADecimalSep = QChar('.'), QChar AThousandSep = QChar(','));
  int MaxLength() const { return FMaxLength; }
  int Decimals() const { return FDecimals; }
  void SetMaxLength(int AValue);
  void SetDecimals(int AValue);
  double Value() const;
  void SetValue(double AValue);     // formats and enters (caret before the separator)
  void Enter();                     // DoEnter: caret before the separator, FJustEntered
  // Editing keys; ASelStart/ASelLen describe the selection (caret = ASelStart + ASelLen
  // when there is none: ASelLen 0).
  bool KeyPress(QChar ACh);         // true when the character was one of ours (consumed)
  void KeyDelete();
  void SetText(const QString& AText);  // pasted or set text, formatted by the same rule
  void SetCaret(int APos, int ASelLen = 0);
  const QString& Text() const { return FText; }
  int Caret() const { return FCaret; }
  bool JustEntered() const { return FJustEntered; }
  QString ToPlainNumber(const QString& AText) const;
  void Reformat();
 private:
  QChar FDecSep, FThouSep;
  int FDecimals = 2;
  int FMaxLength = 16;
  bool FJustEntered = false;
  QString FText;
  int FCaret = 0;
  int FSelLen = 0;
};

class TQMoneyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TQMoneyEdit(QWidget* AParent = nullptr);
  int MaxLength() const;
  void SetMaxLength(int AValue);
  int Decimals() const;
  void SetDecimals(int AValue);
  double Value() const;
  void SetValue(double AValue);
  TMoneyEditRules& Rules() { return FRules; }
 signals:
  // Fires for every key before the field's own handling (Enter/Escape of the dispenser).
  void KeyDown(int AKey, Qt::KeyboardModifiers AShift);
 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;
 private:
  void Show();
  TMoneyEditRules FRules;
};
