// SPDX-License-Identifier: MIT
// The money field as a widget: real key events through Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QLocale>
#include <memory>

#include "LangTable.h"
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <memory>
#include <vector>

#include "QMoneyEdit.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

class MoneyEditWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    FWindow = std::make_unique<QWidget>();
    FWindow->resize(300, 100);
    FField = new TQMoneyEdit(FWindow.get());
    FOther = new QLineEdit(FWindow.get());
    FOther->move(0, 50);
    FWindow->show();
    FWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    FField->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(FField->hasFocus());
  }

  // The text with '|' at the caret.
  QString Marked() const {
    QString s = FField->text();
    s.insert(FField->cursorPosition(), QChar('|'));
    return s;
  }

  std::unique_ptr<QWidget> FWindow;
  TQMoneyEdit* FField = nullptr;
  QLineEdit* FOther = nullptr;
};

TEST_F(MoneyEditWidget, DefaultsAndEntering) {
  auto field = std::make_unique<TQMoneyEdit>();
  EXPECT_EQ(field->size(), QSize(120, 24));
  EXPECT_TRUE(field->alignment() & Qt::AlignRight);
  EXPECT_EQ(field->MaxLength(), 16);
  EXPECT_EQ(field->Decimals(), 2);
  EXPECT_EQ(field->text(), "0.00");
  // Getting the focus put the caret before the separator and starts a new value.
  EXPECT_EQ(Marked(), "0|.00");
  EXPECT_TRUE(FField->Rules().JustEntered());
}

TEST_F(MoneyEditWidget, TypingEditsByTheRules) {
  FField->SetMaxLength(8);
  FField->SetValue(12.5);
  EXPECT_EQ(Marked(), "12|.50");
  QTest::keyClicks(FField, "75");
  EXPECT_EQ(Marked(), "75|.00");
  QTest::keyClicks(FField, ".25");
  EXPECT_EQ(Marked(), "75.25|");
  QTest::keyClick(FField, Qt::Key_Backspace);
  EXPECT_EQ(Marked(), "75.2|0");
  QTest::keyClick(FField, Qt::Key_Backspace);
  QTest::keyClick(FField, Qt::Key_Backspace);
  EXPECT_EQ(Marked(), "7|.00");
  QTest::keyClicks(FField, "a -x");
  EXPECT_EQ(Marked(), "7|.00");
  QTest::keyClicks(FField, "123456");
  EXPECT_EQ(Marked(), "71234|.00");  // 8 characters: full
  EXPECT_DOUBLE_EQ(FField->Value(), 71234.0);
}

TEST_F(MoneyEditWidget, NavigationKeysMoveTheCaretTheRulesUse) {
  QTest::keyClicks(FField, "75");
  QTest::keyClick(FField, Qt::Key_Left);
  QTest::keyClicks(FField, "3");
  EXPECT_EQ(Marked(), "73|5.00");
  QTest::keyClick(FField, Qt::Key_End);
  QTest::keyClick(FField, Qt::Key_Backspace);
  EXPECT_EQ(Marked(), "735.0|0");
  QTest::keyClick(FField, Qt::Key_Home);
  QTest::keyClick(FField, Qt::Key_Delete);
  EXPECT_EQ(Marked(), "|35.00");
  // Shift+Delete is the Delete key here, not cut.
  QTest::keyClick(FField, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(Marked(), "|5.00");
  // A selection made with Shift+arrows: R counts from its end.
  QTest::keyClick(FField, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClicks(FField, "9");
  EXPECT_EQ(Marked(), "59|.00");
}

TEST_F(MoneyEditWidget, KeyDownFiresBeforeTheFieldsOwnHandling) {
  FField->SetMaxLength(8);
  QTest::keyClicks(FField, "75.25");
  QTest::keyClick(FField, Qt::Key_Left);
  QTest::keyClick(FField, Qt::Key_Left);
  QTest::keyClick(FField, Qt::Key_Left);
  ASSERT_EQ(Marked(), "75|.25");

  struct TSeen {
    int Key;
    Qt::KeyboardModifiers Mods;
    QString Text;
  };
  std::vector<TSeen> seen;
  QObject::connect(FField, &TQMoneyEdit::KeyDown, FField,
                   [&](int AKey, Qt::KeyboardModifiers AMods) {
                     // QTest presses the modifier keys themselves too.
                     if (AKey == Qt::Key_Shift || AKey == Qt::Key_Control || AKey == Qt::Key_Alt)
                       return;
                     seen.push_back({AKey, AMods, FField->text()});
                     if (AKey == Qt::Key_Escape && AMods == Qt::NoModifier) FField->SetValue(0);
                   });

  QTest::keyClick(FField, Qt::Key_Delete);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Key, Qt::Key_Delete);
  EXPECT_EQ(seen[0].Text, "75.25");  // the handler saw the text before the field's Delete
  EXPECT_EQ(Marked(), "75.0|5");

  QTest::keyClick(FField, Qt::Key_9);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Text, "75.05");
  EXPECT_EQ(Marked(), "75.09|");

  QTest::keyClick(FField, Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Key, Qt::Key_Return);
  EXPECT_EQ(seen[2].Mods, Qt::ShiftModifier);
  EXPECT_EQ(FField->text(), "75.09");

  QTest::keyClick(FField, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].Key, Qt::Key_Enter);

  // The handler's Escape (value 0) stands after the field's own handling, and the next
  // digit starts a new value.
  QTest::keyClick(FField, Qt::Key_Escape);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].Text, "75.09");
  EXPECT_EQ(Marked(), "0|.00");
  QTest::keyClicks(FField, "3");
  EXPECT_EQ(Marked(), "3|.00");

  // Keys the field discards still reach the handler.
  QTest::keyClick(FField, Qt::Key_A);
  QTest::keyClick(FField, Qt::Key_F5);
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[6].Key, Qt::Key_A);
  EXPECT_EQ(seen[7].Key, Qt::Key_F5);
  EXPECT_EQ(FField->text(), "3.00");
}

TEST_F(MoneyEditWidget, ClipboardGoesThroughTheRules) {
  QClipboard* clip = QGuiApplication::clipboard();
  ASSERT_NE(clip, nullptr);
  FField->SetMaxLength(8);
  clip->setText("12.50");
  QTest::keyClick(FField, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Marked(), "12|.50");
  clip->setText("abc");
  QTest::keyClick(FField, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(FField->text(), "12.50");
  clip->setText("123456.78");  // longer than MaxLength
  QTest::keyClick(FField, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(FField->text(), "12.50");
  // The pasted text is the number it shows, not digits typed one by one.
  clip->setText("3.5");
  QTest::keyClick(FField, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(FField->text(), "3.50");
  clip->setText("12");
  QTest::keyClick(FField, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(FField->text(), "12.00");
  clip->setText("3.555");  // would need rounding: refused
  QTest::keyClick(FField, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(FField->text(), "12.00");

  // Cut copies without removing; undo does not bring free text back.
  QTest::keyClick(FField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(FField, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(FField->text(), "12.00");
  EXPECT_EQ(clip->text(), "12.00");
  QTest::keyClick(FField, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(FField->text(), "12.00");
}

TEST_F(MoneyEditWidget, NoContextMenu) {
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), FField->mapToGlobal(QPoint(5, 5)));
  ev.ignore();
  QApplication::sendEvent(FField, &ev);
  EXPECT_TRUE(ev.isAccepted());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MoneyEditWidget, FocusEntersOnlyWhenTheFocusMovesIn) {
  FField->SetValue(12.5);
  QTest::keyClicks(FField, "7");
  QTest::keyClick(FField, Qt::Key_End);
  ASSERT_EQ(Marked(), "7.00|");
  // Another window in between, then back: no new entry, the caret stays.
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_FALSE(FField->hasFocus());
  FWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
  ASSERT_TRUE(FField->hasFocus());
  EXPECT_EQ(Marked(), "7.00|");
  EXPECT_FALSE(FField->Rules().JustEntered());
  // Tabbing away and back: entered again.
  FOther->setFocus(Qt::TabFocusReason);
  FField->setFocus(Qt::BacktabFocusReason);
  EXPECT_EQ(Marked(), "7|.00");
  EXPECT_TRUE(FField->Rules().JustEntered());
}

TEST_F(MoneyEditWidget, TextSetDirectlyCountsByTheSameRule) {
  FField->setText("0042.5");
  EXPECT_DOUBLE_EQ(FField->Value(), 4.25);  // digits 00425, the last two the decimals
  // The next key edits the reformatted text 4.25.
  QTest::keyClick(FField, Qt::Key_Home);
  QTest::keyClick(FField, Qt::Key_Delete);
  EXPECT_EQ(Marked(), "0|.25");
}

// The separator is the chosen language's (its locale, string 467), not Qt's default locale
// nor the computer's.
TEST(MoneyEditLocale, CommaSeparatorFromTheLanguage) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto table = std::make_shared<TLangTable>();
  table->LoadFromBytes("0=Test\n467=ru_RU\n");
  SetLangTable(table);
  QWidget window;
  auto* field = new TQMoneyEdit(&window);
  SetLangTable(nullptr);
  QLocale::setDefault(saved);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(field->text(), "0,00");
  QTest::keyClicks(field, "12.5");  // the point key jumps to the decimals as well
  EXPECT_EQ(field->text(), "12,50");
  EXPECT_DOUBLE_EQ(field->Value(), 12.5);
  field->SetValue(1234.5);
  EXPECT_EQ(field->text(), "1234,50");
  // Pasted: the user's separator or a point; digit groups are refused, never guessed.
  EXPECT_TRUE(field->PasteText("1234,75"));
  EXPECT_EQ(field->text(), "1234,75");
  EXPECT_TRUE(field->PasteText("3.5"));
  EXPECT_EQ(field->text(), "3,50");
  EXPECT_FALSE(field->PasteText("1.234,75"));
  EXPECT_EQ(field->text(), "3,50");
}

}  // namespace

namespace {

// Room for the text inside the field: the line edit scrolls the text when its width, one
// pixel and the caret do not fit the contents less 2 pixels on each side.
int TextRoom(TQMoneyEdit& AField) {
  QStyleOptionFrame opt;
  opt.initFrom(&AField);
  opt.rect = AField.rect();
  opt.lineWidth = AField.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &AField);
  opt.features = QStyleOptionFrame::None;
  const int contents =
      AField.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &AField).width();
  return contents - 4 - 1 - AField.style()->pixelMetric(QStyle::PM_TextCursorWidth, &opt, &AField);
}

int Width(TQMoneyEdit& AField) {
  return qRound(QFontMetricsF(AField.font()).horizontalAdvance(AField.text()));
}

TEST(MoneyEditFit, WideNumbersAreCondensedNotCut) {
  QWidget window;
  auto* field = new TQMoneyEdit(&window);
  QFont big = field->font();
  big.setPixelSize(QFontInfo(big).pixelSize() + 4);
  field->setFont(big);
  field->setGeometry(0, 0, 59, 24);
  field->SetMaxLength(6);
  window.show();
  const int pixels = QFontInfo(field->font()).pixelSize();

  field->SetValue(1.5);
  EXPECT_EQ(field->font().stretch() == 0 ? 100 : field->font().stretch(), 100);
  field->SetValue(999.99);
  EXPECT_LE(Width(*field), TextRoom(*field));
  EXPECT_EQ(QFontInfo(field->font()).pixelSize(), pixels);  // same character height
  QFont plain = field->font();
  plain.setStretch(100);
  if (QFontMetrics(plain).horizontalAdvance(field->text()) > TextRoom(*field)) {
    EXPECT_LT(field->font().stretch(), 100);
  }
  // Scaled fonts and sizes (as the panel scales) are fitted again.
  field->setGeometry(0, 0, 79, 32);
  QFont larger = field->font();
  larger.setPointSize(16);
  field->setFont(larger);
  EXPECT_LE(Width(*field), TextRoom(*field));
  // Short again: the normal width comes back.
  field->SetValue(2);
  EXPECT_EQ(field->font().stretch() == 0 ? 100 : field->font().stretch(), 100);
}

}  // namespace
