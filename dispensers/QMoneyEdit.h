// SPDX-License-Identifier: MIT
// One-line, right-aligned number field with a fixed count of decimals.
#pragma once
#include <QClipboard>
#include <QLineEdit>
#include <QString>

class QKeyEvent;
class QMouseEvent;

// The editing rules without a widget: text and caret in, text and caret out. The widget
// forwards keys here and shows the result; tests drive it key by key.
//
// The text is always a formatted number: an optional minus sign, at least one integer
// digit without leading zeros, and for Decimals > 0 the decimal separator followed by
// exactly Decimals digits; never digit groups. Editing keeps the caret at the same
// distance from the right end of the text (R characters to its right), so formatting that
// drops leading zeros does not move it against the digits.
//
// MaxLength bounds what typing and pasting produce: no edit makes the text longer than
// MaxLength (or than it already was). A value set by the program (SetValue, SetDecimals)
// is always shown in full, even when it needs more characters: cutting digits would show
// a wrong number.
class TMoneyEditRules {
 public:
  explicit TMoneyEditRules(QChar ADecimalSep = QChar('.'), QChar AThousandSep = QChar(','));
  int MaxLength() const { return FMaxLength; }
  int Decimals() const { return FDecimals; }
  // Accepted only when AValue < 20 and Decimals + 1 < AValue; otherwise ignored.
  void SetMaxLength(int AValue);
  // Accepted only when 0 <= AValue < MaxLength - 1; the value shown is kept (rounded to
  // the new count of decimals).
  void SetDecimals(int AValue);
  double Value() const;
  void SetValue(double AValue);     // formats and enters (caret before the separator)
  void Enter();                     // DoEnter: caret before the separator, FJustEntered
  // Editing keys; ASelStart/ASelLen describe the selection (caret = ASelStart + ASelLen
  // when there is none: ASelLen 0).
  // Backspace is QChar('\b'). Digits, the comma, the point and Backspace are ours (true);
  // every other character is discarded and changes nothing (false).
  bool KeyPress(QChar ACh);
  void KeyDelete();
  void SetText(const QString& AText);  // pasted or set text, formatted by the same rule
  // Pasted text, read as a number: digits with at most one decimal separator (the user's
  // or a point), blanks around them allowed; "3.5" gives 3.50, "12" gives 12.00. Refused
  // (the field keeps its value): more decimals than Decimals, digit groups, signs, any
  // other character, or a result longer than MaxLength. Returns whether it was taken.
  bool Paste(const QString& AText);
  // Caret at APos with no selection, or the selection [APos, APos + ASelLen).
  void SetCaret(int APos, int ASelLen = 0);
  const QString& Text() const { return FText; }
  int Caret() const { return FCaret; }
  bool JustEntered() const { return FJustEntered; }
  QChar DecimalSep() const { return FDecSep; }
  // Another language's separators: the value and the caret stay, the text shows the new
  // decimal separator.
  void SetSeparators(QChar ADecimalSep, QChar AThousandSep);
  QString ToPlainNumber(const QString& AText) const;
  void Reformat();
 private:
  // Characters right of the caret when it stands just before the decimal separator (the
  // whole text is the integer part when there are no decimals).
  int IntEnd() const { return FDecimals > 0 ? FDecimals + 1 : 0; }
  // Formats the output of ToPlainNumber: no leading zeros, no sign on zero.
  QString FormatPlain(const QString& APlain) const;
  void PutCaret(int ARight);  // caret := L - ARight, within the text, no selection
  QChar FDecSep, FThouSep;
  int FDecimals = 2;
  int FMaxLength = 16;
  bool FJustEntered = false;
  QString FText;
  int FCaret = 0;
  int FSelLen = 0;
};

// The field. KeyDown fires for every key press that reaches the field, before the field's
// own handling; the Enter key arrives as Qt::Key_Return (main keyboard) or Qt::Key_Enter
// (keypad), Escape as Qt::Key_Escape. Tab and Backtab move the focus before any key
// handling and never reach it. Arrows, Home, End, Page Up/Down, Enter and Escape keep the
// line edit's behaviour; copying and select-all work; pasting (Ctrl+V, Shift+Insert, the
// middle button) goes through the rules; cut, undo, redo, drag and drop, input methods and
// the context menu are not available, as they would edit around the rules.
// A number wider than the field is drawn horizontally condensed (same character height) so
// that no digit is ever cut off.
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
  // The chosen language's separators (made with them; again at a language switch).
  void UseLanguageSeparators();
  // Pastes AText through the rules (refused text leaves the field unchanged).
  bool PasteText(const QString& AText);
 signals:
  // Fires for every key before the field's own handling (Enter/Escape of the dispenser).
  void KeyDown(int AKey, Qt::KeyboardModifiers AShift);
 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
 private:
  void FitText();  // condenses the font just enough for the whole text to show
  void Show();
  void Sync();  // the widget's text, caret and selection into the rules
  void PasteFrom(QClipboard::Mode AMode);
  TMoneyEditRules FRules;
  bool FFocusParked = false;
  bool FFitting = false;  // lost the focus to another window or a popup, not a control
};
