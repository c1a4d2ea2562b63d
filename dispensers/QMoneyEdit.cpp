// SPDX-License-Identifier: MIT
#include "QMoneyEdit.h"

#include "../link/Decimal.h"
#include "LangLocale.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace {

bool IsAsciiDigit(QChar ACh) { return ACh >= QChar('0') && ACh <= QChar('9'); }

// An optional sign followed by at least one digit.
bool IsPlainInteger(const QString& AText) {
  int i = 0;
  if (i < AText.size() && (AText[i] == QChar('-') || AText[i] == QChar('+'))) ++i;
  if (i == AText.size()) return false;
  for (; i < AText.size(); ++i)
    if (!IsAsciiDigit(AText[i])) return false;
  return true;
}

QChar FirstChar(const QString& AText, QChar AFallback) {
  return AText.isEmpty() ? AFallback : AText.at(0);
}

}  // namespace

// ---- TMoneyEditRules -------------------------------------------------------------------

TMoneyEditRules::TMoneyEditRules(QChar ADecimalSep, QChar AThousandSep)
    : FDecSep(ADecimalSep), FThouSep(AThousandSep), FText(QStringLiteral("0")) {
  // A group separator equal to the decimal one would make every text an integer.
  if (FThouSep == FDecSep) FThouSep = QChar();
  SetDecimals(2);
  PutCaret(IntEnd());
}

void TMoneyEditRules::SetMaxLength(int AValue) {
  if (AValue < 20 && FDecimals + 1 < AValue) FMaxLength = AValue;
}

void TMoneyEditRules::SetDecimals(int AValue) {
  if (AValue < 0 || AValue >= FMaxLength - 1) return;
  const double value = Value();
  FDecimals = AValue;
  SetMaxLength(FMaxLength);
  // The number keeps its value; only the count of decimals shown changes.
  FText = QString::number(value, 'f', FDecimals).replace(QChar('.'), FDecSep);
  Reformat();
  PutCaret(IntEnd());
}

QString TMoneyEditRules::ToPlainNumber(const QString& AText) const {
  QString s = AText;
  if (!FThouSep.isNull()) s.remove(FThouSep);
  s.remove(FDecSep);
  s = s.trimmed();
  if (!IsPlainInteger(s)) return QStringLiteral("0");
  if (FDecimals == 0) return s;
  // Too few digits for the decimals: the missing ones are leading zeros.
  const int sign = (s[0] == QChar('-') || s[0] == QChar('+')) ? 1 : 0;
  const int digits = static_cast<int>(s.size()) - sign;
  if (digits < FDecimals + 1) s.insert(sign, QString(FDecimals + 1 - digits, QChar('0')));
  s.insert(s.size() - FDecimals, FDecSep);
  return s;
}

QString TMoneyEditRules::FormatPlain(const QString& APlain) const {
  // APlain: optional sign, digits, and (Decimals > 0) the separator and the decimals.
  QString s = APlain;
  bool negative = false;
  if (!s.isEmpty() && (s[0] == QChar('-') || s[0] == QChar('+'))) {
    negative = s[0] == QChar('-');
    s.remove(0, 1);
  }
  const qsizetype sep = FDecimals > 0 ? s.indexOf(FDecSep) : -1;
  QString intPart = sep < 0 ? s : s.left(sep);
  QString frac = sep < 0 ? QString() : s.mid(sep + 1);
  frac = frac.left(FDecimals);
  if (frac.size() < FDecimals) frac += QString(FDecimals - frac.size(), QChar('0'));
  qsizetype lead = 0;
  while (lead < intPart.size() - 1 && intPart[lead] == QChar('0')) ++lead;
  intPart.remove(0, lead);
  if (intPart.isEmpty()) intPart = QStringLiteral("0");
  bool zero = true;
  for (QChar c : intPart + frac)
    if (c != QChar('0')) zero = false;
  QString result = (negative && !zero) ? QStringLiteral("-") : QString();
  result += intPart;
  if (FDecimals > 0) result += FDecSep + frac;
  return result;
}

void TMoneyEditRules::Reformat() {
  FText = FormatPlain(ToPlainNumber(FText));
  FCaret = qBound(0, FCaret, static_cast<int>(FText.size()));
  FSelLen = qBound(0, FSelLen, static_cast<int>(FText.size()) - FCaret);
}

double TMoneyEditRules::Value() const {
  QString plain = ToPlainNumber(FText);
  plain.replace(FDecSep, QChar('.'));
  bool ok = false;
  const double value = plain.toDouble(&ok);
  return ok ? value : 0.0;
}

void TMoneyEditRules::SetValue(double AValue) {
  if (!std::isfinite(AValue)) AValue = 0.0;
  FText = QString::number(AValue, 'f', FDecimals).replace(QChar('.'), FDecSep);
  Reformat();
  Enter();
}

void TMoneyEditRules::Enter() {
  PutCaret(IntEnd());
  FJustEntered = true;
}

void TMoneyEditRules::PutCaret(int ARight) {
  const int len = static_cast<int>(FText.size());
  FCaret = qBound(0, len - ARight, len);
  FSelLen = 0;
}

void TMoneyEditRules::SetCaret(int APos, int ASelLen) {
  const int len = static_cast<int>(FText.size());
  FCaret = qBound(0, APos, len);
  FSelLen = qBound(0, ASelLen, len - FCaret);
}

void TMoneyEditRules::SetText(const QString& AText) {
  FText = AText;
  Reformat();
  PutCaret(IntEnd());
}

bool TMoneyEditRules::Paste(const QString& AText) {
  // Pasted text is a number as written, not a series of typed digits: "3.5" is 3.50 and
  // "12" is 12.00. Digits with at most one decimal separator (the user's, or a point);
  // anything else, digit groups included, is refused rather than guessed at, and so is a
  // number with more decimals than the field shows (it would have to be rounded).
  QString text = AText.trimmed();
  if (FDecSep != QChar('.')) text.replace(FDecSep, QChar('.'));
  const std::optional<int64_t> v =
      ParseFixed(text.toStdString(), FDecimals, {false, false, false, int64_t{1} << 52});
  if (!v) return false;
  int64_t scale = 1;
  for (int k = 0; k < FDecimals; ++k) scale *= 10;
  QString plain = QString::number(*v / scale);
  if (FDecimals > 0)
    plain += FDecSep + QStringLiteral("%1").arg(*v % scale, FDecimals, 10, QChar('0'));
  const QString formatted = FormatPlain(plain);
  if (formatted.size() > FMaxLength) return false;
  FText = formatted;
  FJustEntered = false;
  PutCaret(IntEnd());
  return true;
}

bool TMoneyEditRules::KeyPress(QChar ACh) {
  const bool digit = IsAsciiDigit(ACh);
  if (!(digit || ACh == QChar('\b') || ACh == QChar(',') || ACh == QChar('.'))) return false;

  const int d = FDecimals;
  int right;
  if (FJustEntered) {
    SetValue(0.0);
    right = IntEnd();
    FJustEntered = false;
  } else {
    right = static_cast<int>(FText.size()) - FCaret - FSelLen;
  }

  QString s = FText;
  const int len = static_cast<int>(s.size());
  if (ACh == QChar('\b')) {
    if (right >= IntEnd()) {
      // Caret in the integer part: the character before it goes.
      const int i = len - right - 1;
      if (i >= 0) s.remove(i, 1);
    } else if (right == d) {
      // Just after the separator: the last integer digit goes, the caret stays before it.
      right = d + 1;
      const int i = len - d - 2;
      if (i >= 0) s.remove(i, 1);
    } else {
      // Among the decimals: the digit before the caret becomes 0, the caret moves left.
      s[len - right - 1] = QChar('0');
      right += 1;
    }
  } else if (!digit) {
    right = d;  // comma or point: to the decimals
  } else if (right >= IntEnd()) {
    if (len < FMaxLength) s.insert(len - right, ACh);
  } else if (right >= 1) {
    s[len - right] = ACh;  // overwrite the decimal after the caret
    right -= 1;
  }
  FText = s;
  Reformat();
  PutCaret(right);
  return true;
}

void TMoneyEditRules::KeyDelete() {
  const int d = FDecimals;
  QString s = FText;
  const int len = static_cast<int>(s.size());
  int n = len - FCaret - FSelLen;
  int right;
  if (n > IntEnd()) {
    // An integer digit follows the caret: it goes, the caret stays.
    s.remove(len - n, 1);
    right = n - 1;
  } else {
    if (d > 0 && n == d + 1) n = d;  // before the separator: the first decimal is meant
    if (n > 0) {
      s[len - n] = QChar('0');
      right = n - 1;
    } else {
      right = 0;
    }
  }
  FText = s;
  Reformat();
  PutCaret(right);
}

void TMoneyEditRules::SetSeparators(QChar ADecimalSep, QChar AThousandSep) {
  // The separator is one character either way: the text keeps its length and the caret.
  if (ADecimalSep != FDecSep) FText.replace(FDecSep, ADecimalSep);
  FDecSep = ADecimalSep;
  FThouSep = AThousandSep;
}

// ---- TQMoneyEdit -----------------------------------------------------------------------

TQMoneyEdit::TQMoneyEdit(QWidget* AParent)
    : QLineEdit(AParent),
      FRules(LangDecimalPoint(), FirstChar(LangLocale().groupSeparator(), QChar())) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  resize(120, 24);
  setAcceptDrops(false);
  setDragEnabled(false);
  // Composed text would bypass the key rules.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  Show();
}

void TQMoneyEdit::UseLanguageSeparators() {
  FRules.SetSeparators(LangDecimalPoint(), FirstChar(LangLocale().groupSeparator(), QChar()));
  Show();
}

int TQMoneyEdit::MaxLength() const { return FRules.MaxLength(); }

void TQMoneyEdit::SetMaxLength(int AValue) { FRules.SetMaxLength(AValue); }

int TQMoneyEdit::Decimals() const { return FRules.Decimals(); }

void TQMoneyEdit::SetDecimals(int AValue) {
  Sync();
  FRules.SetDecimals(AValue);
  Show();
}

double TQMoneyEdit::Value() const {
  if (text() == FRules.Text()) return FRules.Value();
  // Text set directly on the line edit counts by the same rule.
  TMoneyEditRules rules = FRules;
  rules.SetText(text());
  return rules.Value();
}

void TQMoneyEdit::SetValue(double AValue) {
  FRules.SetValue(AValue);
  Show();
}

bool TQMoneyEdit::PasteText(const QString& AText) {
  Sync();
  const bool taken = FRules.Paste(AText);
  Show();
  return taken;
}

void TQMoneyEdit::Show() {
  if (text() != FRules.Text()) {
    setText(FRules.Text());
    FitText();
  }
  setCursorPosition(FRules.Caret());
}

void TQMoneyEdit::FitText() {
  if (FFitting) return;
  FFitting = true;
  QStyleOptionFrame opt;
  initStyleOption(&opt);
  const QMargins m = textMargins();
  // The line edit shows the text unscrolled when its width, one pixel and the caret fit
  // inside the contents less 2 pixels on each side.
  const int room = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).width() -
                   m.left() - m.right() - 4 - 1 -
                   style()->pixelMetric(QStyle::PM_TextCursorWidth, &opt, this);
  QFont f = font();
  int stretch = 100;
  f.setStretch(stretch);
  while (stretch > 50 && qRound(QFontMetricsF(f).horizontalAdvance(text())) > room) {
    stretch -= 5;
    f.setStretch(stretch);
  }
  const int current = font().stretch() == 0 ? 100 : font().stretch();
  if (current != stretch) setFont(f);
  FFitting = false;
}

void TQMoneyEdit::resizeEvent(QResizeEvent* AEvent) {
  QLineEdit::resizeEvent(AEvent);
  FitText();
}

void TQMoneyEdit::changeEvent(QEvent* AEvent) {
  QLineEdit::changeEvent(AEvent);
  if (AEvent->type() == QEvent::FontChange || AEvent->type() == QEvent::StyleChange) FitText();
}

void TQMoneyEdit::Sync() {
  if (text() != FRules.Text()) FRules.SetText(text());
  if (hasSelectedText())
    FRules.SetCaret(selectionStart(), selectionLength());
  else
    FRules.SetCaret(cursorPosition(), 0);
}

void TQMoneyEdit::PasteFrom(QClipboard::Mode AMode) {
  if (QClipboard* clip = QGuiApplication::clipboard()) PasteText(clip->text(AMode));
}

void TQMoneyEdit::keyPressEvent(QKeyEvent* AEvent) {
  QPointer<TQMoneyEdit> alive(this);
  emit KeyDown(AEvent->key(), AEvent->modifiers());
  // The handler may have closed a dialog's worth of events, or deleted the field.
  if (!alive) return;
  AEvent->accept();

  const int key = AEvent->key();
  const Qt::KeyboardModifiers mods = AEvent->modifiers();
  if (key == Qt::Key_Delete) {
    Sync();
    FRules.KeyDelete();
    Show();
    return;
  }
  if (AEvent->matches(QKeySequence::Paste)) {
    PasteFrom(QClipboard::Clipboard);
    return;
  }
  if (AEvent->matches(QKeySequence::Copy) || AEvent->matches(QKeySequence::Cut)) {
    copy();  // cutting would leave free text: it copies only
    return;
  }
  if (AEvent->matches(QKeySequence::SelectAll) || AEvent->matches(QKeySequence::Deselect)) {
    QLineEdit::keyPressEvent(AEvent);
    return;
  }
  switch (key) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
      QLineEdit::keyPressEvent(AEvent);
      return;
    case Qt::Key_Backspace:
      // Ctrl or Alt with Backspace is no Backspace character: discarded.
      if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        Sync();
        FRules.KeyPress(QChar('\b'));
        Show();
      }
      return;
    default:
      break;
  }
  const QString typed = AEvent->text();
  if (!typed.isEmpty() && !(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
    Sync();
    for (QChar c : typed) FRules.KeyPress(c);
    Show();
    return;
  }
  // Function keys and shortcuts are not the field's: the window may want them.
  AEvent->ignore();
}

void TQMoneyEdit::focusInEvent(QFocusEvent* AEvent) {
  QLineEdit::focusInEvent(AEvent);
  // Coming back from another window or a popup (a message box, say) is no new entry.
  const bool back = FFocusParked && (AEvent->reason() == Qt::ActiveWindowFocusReason ||
                                     AEvent->reason() == Qt::PopupFocusReason);
  FFocusParked = false;
  if (back) return;
  Sync();
  FRules.Enter();
  Show();
}

void TQMoneyEdit::focusOutEvent(QFocusEvent* AEvent) {
  FFocusParked = AEvent->reason() == Qt::ActiveWindowFocusReason ||
                 AEvent->reason() == Qt::PopupFocusReason;
  QLineEdit::focusOutEvent(AEvent);
}

void TQMoneyEdit::contextMenuEvent(QContextMenuEvent* AEvent) {
  // The line edit's menu would cut, paste and undo around the rules.
  AEvent->accept();
}

void TQMoneyEdit::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::MiddleButton && QGuiApplication::clipboard() &&
      QGuiApplication::clipboard()->supportsSelection()) {
    PasteFrom(QClipboard::Selection);
    AEvent->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(AEvent);
}
