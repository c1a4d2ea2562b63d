// SPDX-License-Identifier: MIT
// The message box: buttons, results, title, focus afterwards, and the test answerer.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "MsgBox.h"

namespace {

// Filled in by the queued callback of AnswerNextBox. Found stays false when no QMessageBox was the
// active modal widget when the timer fired, so each test asserts Found before it trusts the other
// fields.
struct TSeen {
  bool Found = false;
  QString Title, Text;
  int Buttons = 0;
  QMessageBox::Icon Icon = QMessageBox::Warning;
  bool Modal = false;
};

// Answers the next box by clicking the given button, noting what it showed.
void AnswerNextBox(TSeen* ASeen, QMessageBox::StandardButton AClick) {
  // A zero-delay single shot runs only once control reaches an event loop. Here that is the modal
  // loop MsgBox starts, so this must be queued before MsgBox is called. When the active modal
  // widget is not a QMessageBox, the callback returns without touching ASeen.
  QTimer::singleShot(0, [ASeen, AClick] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    ASeen->Found = true;
    ASeen->Title = box->windowTitle();
    ASeen->Text = box->text();
    ASeen->Buttons = static_cast<int>(box->buttons().size());
    ASeen->Icon = box->icon();
    ASeen->Modal = box->isModal();
    // Clicking the chosen standard button ends the modal loop, so the blocked MsgBox call returns
    // its mapped result.
    box->button(AClick)->click();
  });
}

class MsgBoxTest : public ::testing::Test {
 protected:
  // Clears any answerer a test installed, so later tests see the real box again.
  void TearDown() override { SetMsgBoxAnswerer(nullptr); }
};

}  // namespace

TEST_F(MsgBoxTest, OkCancelBoxReturnsTheButtonPressed) {
  struct TCase {
    int Flags;
    QMessageBox::StandardButton Click;
    int Buttons;
    int Want;
  };
  // Each case gives flags, the button to click, the expected button count and the expected result;
  // for example MB_OK_ shows a single button, and clicking Ok gives ID_OK_.
  for (const TCase& c : {TCase{MB_OKCANCEL_, QMessageBox::Ok, 2, ID_OK_},
                         TCase{MB_OKCANCEL_, QMessageBox::Cancel, 2, ID_CANCEL_},
                         TCase{MB_OK_, QMessageBox::Ok, 1, ID_OK_}}) {
    TSeen seen;
    AnswerNextBox(&seen, c.Click);
    EXPECT_EQ(MsgBox("Close the duty?", "Question", c.Flags), c.Want);
    ASSERT_TRUE(seen.Found);
    EXPECT_EQ(seen.Text, "Close the duty?");
    EXPECT_EQ(seen.Title, "Question");
    EXPECT_EQ(seen.Buttons, c.Buttons);
    // The box carries no icon, whichever flags were passed.
    EXPECT_EQ(seen.Icon, QMessageBox::NoIcon);
    EXPECT_TRUE(seen.Modal);
  }
}

TEST_F(MsgBoxTest, EscapeAnswersCancelInAQuestionAndOkInANotice) {
  // Escape maps to the cancelling answer: ID_CANCEL_ in an OK/Cancel box, and ID_OK_ when the box
  // has only OK.
  for (const auto& [flags, want] : {std::pair{MB_OKCANCEL_, ID_CANCEL_}, std::pair{MB_OK_, ID_OK_}}) {
    bool pressed = false;
    // pressed proves the key reached a live modal widget, not merely that MsgBox returned.
    QTimer::singleShot(0, [&pressed] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        pressed = true;
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    EXPECT_EQ(MsgBox("Close the current shift?", "Question", flags), want) << flags;
    EXPECT_TRUE(pressed);
  }
}

TEST_F(MsgBoxTest, EmptyCaptionGivesAnEmptyTitle) {
  TSeen seen;
  AnswerNextBox(&seen, QMessageBox::Ok);
  EXPECT_EQ(MsgBox("Password changed", "", MB_OK_), ID_OK_);
  ASSERT_TRUE(seen.Found);
  EXPECT_TRUE(seen.Title.isEmpty());
}

// The window is shown, activated and focused on the second field, so the focus check after the box
// starts from real keyboard focus.
TEST_F(MsgBoxTest, FocusReturnsToTheControlThatHadIt) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* first = new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  layout->addWidget(first);
  layout->addWidget(second);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  second->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), second);

  TSeen seen;
  AnswerNextBox(&seen, QMessageBox::Ok);
  MsgBox("Dose is zero", "Warning", MB_OK_);
  // Lets the queued focus and activation events from closing the box arrive before focus is read.
  QApplication::processEvents();
  ASSERT_TRUE(seen.Found);
  EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(MsgBoxTest, AnswererSeesEveryBoxInsteadOfAPerson) {
  std::vector<std::tuple<QString, QString, int>> seen;
  SetMsgBoxAnswerer([&](const QString& t, const QString& c, int f) {
    seen.emplace_back(t, c, f);
    return f == MB_OKCANCEL_ ? ID_CANCEL_ : ID_OK_;
  });
  EXPECT_EQ(MsgBox("a", "b", MB_OKCANCEL_), ID_CANCEL_);
  EXPECT_EQ(MsgBox("c", "", MB_OK_), ID_OK_);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(QString("a"), QString("b"), MB_OKCANCEL_));
  EXPECT_EQ(seen[1], std::make_tuple(QString("c"), QString(""), MB_OK_));

  // Removing the answerer brings the real box back.
  SetMsgBoxAnswerer(nullptr);
  // With the answerer removed, a real box must appear for the timer to find and cancel.
  TSeen real;
  AnswerNextBox(&real, QMessageBox::Cancel);
  EXPECT_EQ(MsgBox("d", "e", MB_OKCANCEL_), ID_CANCEL_);
  EXPECT_TRUE(real.Found);
}

// A doubtful question (Yes stores something wrong when the operator only pressed on): Enter
// and Escape answer No, also when Yes has the focus; only a click or Space on Yes says Yes.
TEST_F(MsgBoxTest, YesNoQuestionNeverTakesEnterForYes) {
  struct TCase {
    const char* Name;
    std::function<void(QMessageBox*)> Act;
    int Want;
  };
  // Finds Yes by its role, not by its standard button, and returns null when no button has
  // YesRole.
  const auto yesButton = [](QMessageBox* ABox) {
    for (QAbstractButton* b : ABox->buttons())
      if (ABox->buttonRole(b) == QMessageBox::YesRole) return b;
    return static_cast<QAbstractButton*>(nullptr);
  };
  // Return, Enter, Escape, Return with Yes focused, and Tab then Return must all give ID_CANCEL_
  // (the No answer). Only a click or Space on Yes gives ID_OK_.
  const TCase cases[] = {
      {"Return", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, ID_CANCEL_},
      {"Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Enter); }, ID_CANCEL_},
      {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, ID_CANCEL_},
      {"Return on Yes",
       [&](QMessageBox* b) {
         QAbstractButton* yes = yesButton(b);
         yes->setFocus();
         QTest::keyClick(yes, Qt::Key_Return);
       },
       ID_CANCEL_},
      {"Tab, Return",
       [](QMessageBox* b) {
         QTest::keyClick(b, Qt::Key_Tab);
         QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : b,
                         Qt::Key_Return);
       },
       ID_CANCEL_},
      {"click Yes", [&](QMessageBox* b) { yesButton(b)->click(); }, ID_OK_},
      {"Space on Yes",
       [&](QMessageBox* b) {
         QAbstractButton* yes = yesButton(b);
         yes->setFocus();
         QTest::keyClick(yes, Qt::Key_Space);
       },
       ID_OK_},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool acted = false, answered = false;
    int buttons = 0;
    // Runs inside MsgBox's modal loop, performs the case's action, then reads visibility to learn
    // whether the key closed the box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      acted = true;
      buttons = static_cast<int>(box->buttons().size());
      c.Act(box);
      // A box still visible after the action means the key answered nothing; done(Cancel) then
      // ends the loop so MsgBox can return.
      answered = !box->isVisible();
      // A key that answered nothing leaves the box open: the test closes it.
      if (!answered) box->done(QMessageBox::Cancel);
    });
    // The box must keep exactly two buttons, and the Yes/No result maps onto ID_OK_ or ID_CANCEL_.
    EXPECT_EQ(MsgBox("Record 2 ml anyway?", "Question", MB_YESNO_DEFNO_), c.Want);
    EXPECT_TRUE(acted);
    EXPECT_TRUE(answered) << "the key answered the box";
    EXPECT_EQ(buttons, 2);
  }
}
