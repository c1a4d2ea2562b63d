// SPDX-License-Identifier: MIT
// The dispenser dialog (uniqueness, number fields, keys), the password dialog and the
// change-password dialog, driven as a user drives them.
#include <QAbstractButton>
#include <QClipboard>
#include <QMessageBox>
#include <QGuiApplication>
#include <QLabel>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include "AddForm.h"
#include "Password.h"
#include "Pass.h"
#include "fChangePass.h"
#include "LangIds.h"
#include "modal_helpers.h"
#include "ui_fixture.h"

namespace {

using TRows = std::vector<std::tuple<int, int, int>>;  // Key, TRKNo, Adress

// Reduces every dispenser row to (Key, TRKNo, Adress) and sorts the tuples. Since tuples compare
// member by member, rows end up ordered by key, so an expected TRows can be written in key order
// whatever order ReadTRKs returns.
TRows ReadRows() {
  TRows r;
  for (const TTRKRow& t : DM->ReadTRKs()) r.emplace_back(t.Key, t.TRKNo, t.Adress);
  std::sort(r.begin(), r.end());
  return r;
}

// Outcome of one RunAddForm call: both flags false means the dialog was cancelled without any
// clash being shown.
struct TDialogOutcome {
  bool Accepted = false;
  bool StayedOpen = false;  // still shown after Save (a clash)
};

// Types ANo and AAdr into the dispenser dialog, clicks Save; Cancel when it stays open.
TDialogOutcome RunAddForm(const std::function<void()>& AShow, const QString& ANo,
                          const QString& AAdr) {
  TDialogOutcome out;
  OnModal<TfAddForm>([&](TfAddForm* d) {
    TypeInto(d->seTRKNo, ANo);
    TypeInto(d->seAdrTRK, AAdr);
    QTest::mouseClick(d->tbtSave, Qt::LeftButton);
    // Visibility is read right after Save: a clash keeps the dialog shown. Cancel then closes it
    // so that AShow can return, and the result is no longer Accepted.
    out.StayedOpen = d->isVisible();
    if (out.StayedOpen) QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  // The handler is registered before AShow opens the dialog; it runs while the dialog is up, and
  // AShow returns only once the dialog has closed.
  AShow();
  // The result is read after the modal run has ended, so it reflects Save or Cancel, whichever
  // closed the dialog.
  out.Accepted = fAddForm->result() == QDialog::Accepted;
  return out;
}

class DialogsTest : public TStationFixture {
 protected:
  // Boxes is cleared after the start, so only boxes raised by the test's own actions are counted.
  void Start(const std::vector<std::pair<int, int>>& ATRKs) {
    WriteTestLanguage();
    PrepareConfig(SimPortName, ATRKs);
    ASSERT_TRUE(StartStation());
    Boxes.clear();
  }
};

// ---- Dispenser dialog ------------------------------------------------------------------

struct TAddCase {
  const char* Name;
  const char* No;
  const char* Adr;
  int Box;     // language string of the clash message, 0 for none
  TRows After;  // TRKs afterwards
};

TEST_F(DialogsTest, AddChecksNumberAndAddressAgainstEveryRow) {
  // Dispenser 5 at address 2 (key 1) and dispenser 6 at address 9 (key 2).
  const TRows base{{1, 5, 2}, {2, 6, 9}};
  // Worked cases: "5","9" takes row 1's number and row 2's address, so message 59 is expected.
  // "300" is held to 255. An empty field and 0 both end as 1. "-1+2" keeps the digits 12 and
  // "1,0." keeps 10. Each accepted row gets key 3, the highest key 2 plus one.
  const TAddCase cases[] = {
      {"number of one row, address of another", "5", "9", 59, base},
      {"number used", "5", "3", 60, base},
      {"address used", "7", "2", 61, base},
      {"both free", "7", "3", 0, {{1, 5, 2}, {2, 6, 9}, {3, 7, 3}}},
      {"above the bound is clamped", "300", "300", 0, {{1, 5, 2}, {2, 6, 9}, {3, 255, 255}}},
      {"empty counts as 1, 0 becomes 1", "", "0", 0, {{1, 5, 2}, {2, 6, 9}, {3, 1, 1}}},
      {"signs and separators are dropped", "-1+2", "1,0.", 0, {{1, 5, 2}, {2, 6, 9}, {3, 12, 10}}},
  };
  Start({{5, 2}, {6, 9}});
  for (const TAddCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes whatever row the previous accepted case added, so each case starts from the two base
    // rows and can again be given key 3.
    DM->zConConfig.ExecScript("DELETE FROM TRKs WHERE Key > 2");
    Boxes.clear();
    const TDialogOutcome out = RunAddForm([] { fAddForm->AddTRK(); }, c.No, c.Adr);
    if (c.Box == 0) {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_TRUE(out.Accepted);
      EXPECT_FALSE(out.StayedOpen);
    } else {
      // A clash shows exactly one box, with caption "Error" and only an OK button, and writes
      // nothing.
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text, GetLangString(c.Box));
      EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Error"));
      EXPECT_EQ(Boxes[0].Flags, MB_OK_);
      EXPECT_TRUE(out.StayedOpen);
      EXPECT_FALSE(out.Accepted);
    }
    EXPECT_EQ(ReadRows(), c.After);
  }
}

TEST_F(DialogsTest, EditDoesNotCountTheEditedRow) {
  Start({{5, 2}, {6, 9}});
  // 5 at 2 -> 5 at 3: its own number is no clash.
  auto out = RunAddForm([] { fAddForm->EditTRK(1, 5, 2); }, QStringLiteral("5"), QStringLiteral("3"));
  EXPECT_TRUE(out.Accepted);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(ReadRows(), (TRows{{1, 5, 3}, {2, 6, 9}}));
  EXPECT_EQ(fAddForm->windowTitle(), GetLangString(57));

  // 5 at 3 -> 6 at 3: the other row's number is.
  out = RunAddForm([] { fAddForm->EditTRK(1, 5, 3); }, QStringLiteral("6"), QStringLiteral("3"));
  EXPECT_TRUE(out.StayedOpen);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(60));
  EXPECT_EQ(ReadRows(), (TRows{{1, 5, 3}, {2, 6, 9}}));
}

TEST_F(DialogsTest, EditShowsTheRowAndAddStartsFromOne) {
  Start({{5, 2}});
  int shownNo = 0, shownAdr = 0;
  // The handler only reads the fields the dialog opened with, then cancels.
  OnModal<TfAddForm>([&](TfAddForm* d) {
    shownNo = d->seTRKNo->value();
    shownAdr = d->seAdrTRK->value();
    QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  fAddForm->EditTRK(1, 5, 2);
  EXPECT_EQ(shownNo, 5);
  EXPECT_EQ(shownAdr, 2);
  EXPECT_EQ(fAddForm->result(), QDialog::Rejected);

  OnModal<TfAddForm>([&](TfAddForm* d) {
    shownNo = d->seTRKNo->value();
    shownAdr = d->seAdrTRK->value();
    QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  fAddForm->AddTRK();
  // With only 5 at 2 in use, number 1 and address 1 are both free, so the proposal is 1 and 1.
  EXPECT_EQ(shownNo, 1);
  EXPECT_EQ(shownAdr, 1);
  EXPECT_EQ(fAddForm->windowTitle(), GetLangString(58));
  EXPECT_EQ(ReadRows(), (TRows{{1, 5, 2}}));  // Cancel wrote nothing
}

// Add pump proposes the lowest number and the lowest address still free.
TEST(AddPumpProposal, LowestFreeNumberAndAddress) {
  // Number and address are chosen independently. For example, {1 at 2, 3 at 1} has numbers 1 and 3
  // taken, giving 2, and addresses 1 and 2 taken, giving 3. {5 at 2} gives number 1 and address 1.
  const struct {
    std::vector<TTRKRow> Rows;
    std::pair<int, int> Proposal;
  } cases[] = {
      {{}, {1, 1}},
      {{{1, 1, 1}}, {2, 2}},
      {{{1, 1, 1}, {2, 2, 3}}, {3, 2}},
      {{{1, 5, 2}}, {1, 1}},
      {{{1, 1, 2}, {2, 3, 1}}, {2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstFreeTRK(c.Rows), c.Proposal);
}

TEST_F(DialogsTest, AddProposesAFreePumpAfterTheFirst) {
  Start({{1, 1}, {2, 2}});
  int shownNo = 0, shownAdr = 0;
  OnModal<TfAddForm>([&](TfAddForm* d) {
    shownNo = d->seTRKNo->value();
    shownAdr = d->seAdrTRK->value();
    QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  fAddForm->AddTRK();
  // Rows 1 at 1 and 2 at 2 leave 3 as the lowest free number and also as the lowest free address.
  EXPECT_EQ(shownNo, 3);
  EXPECT_EQ(shownAdr, 3);
}

TEST_F(DialogsTest, NewRowsTakeTheHighestKeyPlusOne) {
  Start({});
  // On an empty table the first key is 1.
  EXPECT_EQ(fAddForm->NewTRKKey(), 1);
  RunAddForm([] { fAddForm->AddTRK(); }, QStringLiteral("1"), QStringLiteral("1"));
  EXPECT_EQ(ReadRows(), (TRows{{1, 1, 1}}));
  // Inserted straight into the table, bypassing the dialog. The next row gets key 5, not 2, so
  // gaps below the highest key are never reused.
  DM->zConConfig.ExecScript("INSERT INTO TRKs VALUES(4, 4, 4)");
  RunAddForm([] { fAddForm->AddTRK(); }, QStringLiteral("9"), QStringLiteral("9"));
  EXPECT_EQ(ReadRows(), (TRows{{1, 1, 1}, {4, 4, 4}, {5, 9, 9}}));
}

// ---- Password dialog -------------------------------------------------------------------

struct TPassCase {
  const char* Name;
  std::string Stored;  // as held in PASS
  const char* Typed;
  bool Right;
};

TEST_F(DialogsTest, PasswordIsCheckedAgainstHashOrLegacyPlainValue) {
  Start({});
  // PASS may hold either a password hash or a plain value. Both are compared exactly: letter case
  // matters, and an empty password is valid only when the stored value is the hash of an empty
  // string.
  const TPassCase cases[] = {
      {"hash, right", HashPassword("Secret 1"), "Secret 1", true},
      {"hash, wrong case", HashPassword("Secret 1"), "secret 1", false},
      {"hash of empty, empty typed", HashPassword(""), "", true},
      {"hash of empty, text typed", HashPassword(""), "x", false},
      {"plain, right", "Secret 1", "Secret 1", true},
      {"plain, wrong case", "Secret 1", "secret 1", false},
      {"plain number", "1234", "1234", true},
      {"plain, longer", "1234", "12345", false},
  };
  for (const TPassCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Boxes.clear();
    bool stayedOpen = false;
    QString left;
    OnModal<TfPass>([&](TfPass* d) {
      // The field is empty each time the dialog opens, even though the previous case typed into
      // it.
      EXPECT_TRUE(d->tedPass->text().isEmpty());
      TypeInto(d->tedPass, QString::fromUtf8(c.Typed));
      QTest::keyClick(d->tedPass, Qt::Key_Return);  // Enter checks
      // Still visible after Enter means the password was refused. Escape then closes the dialog,
      // so AskPassword returns false.
      stayedOpen = d->isVisible();
      left = d->tedPass->text();
      if (stayedOpen) QTest::keyClick(d->tedPass, Qt::Key_Escape);
    });
    // AskPassword runs the dialog that the handler above answers and returns whether it was
    // accepted.
    EXPECT_EQ(fPass->AskPassword(QString::fromStdString(c.Stored)), c.Right);
    if (c.Right) {
      EXPECT_TRUE(Boxes.empty());
    } else {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text, GetLangString(77));
      EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Error"));
    }
    // A wrong password keeps the dialog for another try, its field emptied.
    EXPECT_EQ(stayedOpen, !c.Right);
    // The field reads back empty after a right answer too, so no typed text stays in it.
    EXPECT_TRUE(left.isEmpty());
    EXPECT_FALSE(fPass->isVisible());
  }
}

TEST_F(DialogsTest, WrongPasswordThenRightOneInTheSameDialog) {
  Start({});
  const QString stored = QString::fromStdString(HashPassword("pw"));
  int shown = 0;
  OnModal<TfPass>([&](TfPass* d) {
    ++shown;
    // "Pw" differs only in case and "pw " only by a trailing space; both are refused, so nothing
    // is folded or trimmed.
    for (const char* typed : {"Pw", "pw "}) {
      TypeInto(d->tedPass, QString::fromLatin1(typed));
      QTest::keyClick(d->tedPass, Qt::Key_Return);
      ASSERT_TRUE(d->isVisible()) << typed;
    }
    // The focus is back in the field: the next try is typed straight away.
    EXPECT_EQ(d->focusWidget(), d->tedPass);
    // Typing into whatever has the focus proves that the field took it back after the second
    // refusal.
    QTest::keyClicks(d->focusWidget(), QStringLiteral("pw"));
    QTest::keyClick(d->focusWidget(), Qt::Key_Return);
  });
  EXPECT_TRUE(fPass->AskPassword(stored));
  // All three tries happen inside one showing of the dialog, and each refusal adds one box with
  // text 77.
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(Boxes.size(), 2u);
  for (const TShownBox& b : Boxes) EXPECT_EQ(b.Text, GetLangString(77));
}

TEST_F(DialogsTest, PasswordEscapeAndCancelAskNothing) {
  Start({});
  const QString stored = QString::fromStdString(HashPassword("pw"));
  OnModal<TfPass>([](TfPass* d) {
    TypeInto(d->tedPass, QStringLiteral("pw"));
    QTest::keyClick(d->tedPass, Qt::Key_Escape);
  });
  // Escape and Cancel both return false without checking anything, so a right password typed
  // before them still gives no access.
  EXPECT_FALSE(fPass->AskPassword(stored));
  OnModal<TfPass>([](TfPass* d) {
    TypeInto(d->tedPass, QStringLiteral("pw"));
    QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(fPass->AskPassword(stored));
  OnModal<TfPass>([](TfPass* d) {
    TypeInto(d->tedPass, QStringLiteral("pw"));
    // OK checks the entry the same way Enter does.
    QTest::mouseClick(d->tbtOK, Qt::LeftButton);
  });
  EXPECT_TRUE(fPass->AskPassword(stored));
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(fPass->tedPass->text().isEmpty());  // nothing typed stays behind
}

TEST_F(DialogsTest, TypedPasswordNeverReachesClipboardOrMessages) {
  Start({});
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  OnModal<TfPass>([](TfPass* d) {
    TypeInto(d->tedPass, QStringLiteral("TopSecret"));
    // The whole entry is selected, so Copy and Cut would have text to take if the field allowed
    // it.
    d->tedPass->selectAll();
    QTest::keySequence(d->tedPass, QKeySequence::Copy);
    QTest::keySequence(d->tedPass, QKeySequence::Cut);
    // "other" is stored as a plain value, so this Enter is refused and raises box 77; Escape then
    // closes the dialog.
    QTest::keyClick(d->tedPass, Qt::Key_Return);
    QTest::keyClick(d->tedPass, Qt::Key_Escape);
  });
  EXPECT_FALSE(fPass->AskPassword(QStringLiteral("other")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_EQ(fPass->tedPass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(fPass->tedPass->contextMenuPolicy(), Qt::NoContextMenu);
  // Whatever boxes were raised, none carries the typed text.
  for (const TShownBox& b : Boxes) EXPECT_FALSE(b.Text.contains(QStringLiteral("TopSecret")));
}

// ---- Change-password dialog ------------------------------------------------------------

TEST_F(DialogsTest, ChangePasswordNeedsTwoEqualEntries) {
  Start({});
  std::vector<QString> hashes;
  bool stayedOpen = false;
  QString firstAfter, secondAfter;
  // First try: the entries differ by one character, so box 79 appears and the dialog stays open
  // with both fields as typed. Only the second field is then retyped, and OK succeeds.
  OnModal<TChangePass>([&](TChangePass* d) {
    TypeInto(d->tedPass, QStringLiteral("new one"));
    TypeInto(d->tedDoublePass, QStringLiteral("new 0ne"));
    QTest::mouseClick(d->tbtOK, Qt::LeftButton);
    stayedOpen = d->isVisible();
    firstAfter = d->tedPass->text();
    secondAfter = d->tedDoublePass->text();
    TypeInto(d->tedDoublePass, QStringLiteral("new one"));
    QTest::mouseClick(d->tbtOK, Qt::LeftButton);
  });
  // The callback receives the stored text only on success; here it runs once, after the second OK.
  ChangePass->AskNewPassword([&](const QString& AHash) { hashes.push_back(AHash); });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(firstAfter, QStringLiteral("new one"));
  EXPECT_EQ(secondAfter, QStringLiteral("new 0ne"));
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(79));
  EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(Boxes[1].Text, GetLangString(80));
  // The success box 80 has an empty caption, unlike the "Error" caption of the mismatch box.
  EXPECT_EQ(Boxes[1].Caption, QString());
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_TRUE(IsPasswordHash(hashes[0].toStdString()));
  EXPECT_TRUE(CheckPassword("new one", hashes[0].toStdString()));
  // The stored text is a hash that checks against the password and does not contain it.
  EXPECT_FALSE(hashes[0].contains(QStringLiteral("new one")));
}

TEST_F(DialogsTest, ChangePasswordAcceptsEmptyAndCancelChangesNothing) {
  Start({});
  std::vector<QString> hashes;
  // OK on two empty fields is accepted, and the hash checks against the empty password.
  OnModal<TChangePass>([](TChangePass* d) { QTest::mouseClick(d->tbtOK, Qt::LeftButton); });
  ChangePass->AskNewPassword([&](const QString& AHash) { hashes.push_back(AHash); });
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_TRUE(CheckPassword("", hashes[0].toStdString()));

  // A fresh salt each time: the same password never gives the same stored text.
  OnModal<TChangePass>([](TChangePass* d) { QTest::mouseClick(d->tbtOK, Qt::LeftButton); });
  ChangePass->AskNewPassword([&](const QString& AHash) { hashes.push_back(AHash); });
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_NE(hashes[0], hashes[1]);

  Boxes.clear();
  OnModal<TChangePass>([](TChangePass* d) {
    TypeInto(d->tedPass, QStringLiteral("x"));
    TypeInto(d->tedDoublePass, QStringLiteral("x"));
    QTest::mouseClick(d->tbtCancel, Qt::LeftButton);
  });
  ChangePass->AskNewPassword([&](const QString& AHash) { hashes.push_back(AHash); });
  // Cancel does not call the callback, so still only the two earlier hashes are held.
  EXPECT_EQ(hashes.size(), 2u);
  EXPECT_TRUE(Boxes.empty());  // no "changed" message after Cancel
}

TEST_F(DialogsTest, DialogTextsFollowTheLanguage) {
  // Written before the start, so the dialogs pick the texts up when they are built. The test
  // expects a colon added to the number, address and password labels, but not to the
  // change-password labels 81 and 82.
  WriteLangFile(QStringLiteral("Lang.Eng"),
                {{0, "English"}, {19, "Number"}, {20, "Address"}, {62, "Save"}, {63, "Cancel"},
                 {75, "OK"}, {76, "Password"}, {78, "Change password"}, {81, "New"}, {82, "Again"}});
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  EXPECT_EQ(fAddForm->tbtSave->text(), QStringLiteral("Save"));
  EXPECT_EQ(fAddForm->tbtCancel->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(fAddForm->TntLabel1->text(), QStringLiteral("Number:"));
  EXPECT_EQ(fAddForm->TntLabel2->text(), QStringLiteral("Address:"));
  EXPECT_EQ(fPass->windowTitle(), QStringLiteral("Password"));
  EXPECT_EQ(fPass->tlblPass->text(), QStringLiteral("Password:"));
  EXPECT_EQ(fPass->tbtOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(fPass->tbtCancel->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(ChangePass->windowTitle(), QStringLiteral("Change password"));
  EXPECT_EQ(ChangePass->tlblPass->text(), QStringLiteral("New"));
  EXPECT_EQ(ChangePass->tlblDoublePass->text(), QStringLiteral("Again"));
  EXPECT_EQ(ChangePass->tbtOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(ChangePass->tbtCancel->text(), QStringLiteral("Cancel"));
}

// ---- Focus, keys and titles --------------------------------------------------------------

// Widgets in the order Tab visits them, starting with the one that has the focus when the
// dialog opens.
template <class T>
std::vector<QWidget*> FocusWalk(T* ADialog, int ASteps) {
  // Records the focused widget, presses Tab on it, and reads the focus again. It stops early if
  // nothing has the focus, so a broken chain shows up as a shorter walk.
  std::vector<QWidget*> walk;
  QWidget* w = ADialog->focusWidget();
  for (int i = 0; i < ASteps && w; ++i) {
    walk.push_back(w);
    QTest::keyClick(w, Qt::Key_Tab);
    w = ADialog->focusWidget();
  }
  return walk;
}

TEST_F(DialogsTest, DialogsOpenOnTheirFirstFieldAndTabFollowsTheFields) {
  Start({{5, 2}});
  struct TCase {
    const char* Name;
    std::function<void()> Show;
    std::function<std::vector<QWidget*>()> Order;  // from the first focus, Tab by Tab
    std::function<std::vector<QWidget*>(int)> Walk;
  };
  // Each expected order ends with its first widget again, which proves that Tab from Cancel wraps
  // back to the first field.
  const TCase cases[] = {
      {"add", [] { fAddForm->AddTRK(); },
       [] { return std::vector<QWidget*>{fAddForm->seTRKNo, fAddForm->seAdrTRK, fAddForm->tbtSave,
                                         fAddForm->tbtCancel, fAddForm->seTRKNo}; },
       [](int n) { return FocusWalk(fAddForm, n); }},
      {"edit", [] { fAddForm->EditTRK(1, 5, 2); },
       [] { return std::vector<QWidget*>{fAddForm->seTRKNo, fAddForm->seAdrTRK, fAddForm->tbtSave,
                                         fAddForm->tbtCancel, fAddForm->seTRKNo}; },
       [](int n) { return FocusWalk(fAddForm, n); }},
      {"password", [] { fPass->AskPassword(QStringLiteral("x")); },
       [] { return std::vector<QWidget*>{fPass->tedPass, fPass->tbtOK, fPass->tbtCancel,
                                         fPass->tedPass}; },
       [](int n) { return FocusWalk(fPass, n); }},
      {"change password", [] { ChangePass->AskNewPassword([](const QString&) {}); },
       [] { return std::vector<QWidget*>{ChangePass->tedPass, ChangePass->tedDoublePass,
                                         ChangePass->tbtOK, ChangePass->tbtCancel,
                                         ChangePass->tedPass}; },
       [](int n) { return FocusWalk(ChangePass, n); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<QWidget*> want = c.Order();
    std::vector<QWidget*> got;
    // Rejecting the dialog ends its modal run, so Show returns and the next case can begin.
    auto walk = [&](QDialog* d) {
      got = c.Walk(static_cast<int>(want.size()));
      d->reject();
    };
    // OnModal is picked by the dialog's class, so the case name selects the matching type.
    if (std::string(c.Name) == "password")
      OnModal<TfPass>(walk);
    else if (std::string(c.Name) == "change password")
      OnModal<TChangePass>(walk);
    else
      OnModal<TfAddForm>(walk);
    c.Show();
    EXPECT_EQ(got, want);
  }
}

TEST_F(DialogsTest, TypedKeysReachTheFieldsAndEnterSavesThem) {
  Start({});
  // Digits typed at once land in the number field (its 1 replaced), Tab, the address, Enter.
  OnModal<TfAddForm>([](TfAddForm* d) {
    // The first key goes straight to the focused number field.
    QTest::keyClicks(d->focusWidget(), QStringLiteral("5"));
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(d->focusWidget(), QStringLiteral("9"));
    // Enter on the address field accepts the dialog as Save does, and the row is written with key
    // 1.
    QTest::keyClick(d->focusWidget(), Qt::Key_Return);
  });
  fAddForm->AddTRK();
  EXPECT_EQ(fAddForm->result(), QDialog::Accepted);
  EXPECT_EQ(ReadRows(), (TRows{{1, 5, 9}}));

  // The new password, Tab, its repetition, Enter: accepted.
  std::vector<QString> hashes;
  OnModal<TChangePass>([](TChangePass* d) {
    // Tab moves from the new password to its repetition, and Enter there accepts; one success box,
    // text 80, follows.
    QTest::keyClicks(d->focusWidget(), QStringLiteral("abc12345"));
    QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(d->focusWidget(), QStringLiteral("abc12345"));
    QTest::keyClick(d->focusWidget(), Qt::Key_Return);
  });
  ChangePass->AskNewPassword([&](const QString& AHash) { hashes.push_back(AHash); });
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_TRUE(CheckPassword("abc12345", hashes[0].toStdString()));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, GetLangString(80));
}

TEST_F(DialogsTest, TitlesAreNotCutAndShortTitlesKeepTheDesignSize) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  // Design is the size each dialog is laid out for. RightGap is the pixel distance the test
  // expects between RightEdge and the dialog's right border.
  struct TCase {
    const char* Name;
    QDialog* Dialog;
    QSize Design;
    std::function<void()> Show;
    QWidget* RightEdge;  // keeps its distance to the right edge
    int RightGap;
  };
  for (const QString& lang : {QStringLiteral("English"), QStringLiteral("Русский")}) {
    SCOPED_TRACE(lang.toStdString());
    // Dropdown, choice and close-up are called in the order a user's pick triggers them, so the
    // language switch takes the same path.
    Form1->tcbLangDropDown();
    Form1->tcbLang->setCurrentText(lang);
    Form1->tcbLangCloseUp();
    const TCase cases[] = {
        {"add", fAddForm, {238, 106}, [] { fAddForm->AddTRK(); }, fAddForm->tbtCancel, 8},
        {"edit", fAddForm, {238, 106}, [] { fAddForm->EditTRK(1, 1, 1); }, fAddForm->seAdrTRK, 8},
        {"password", fPass, {181, 88}, [] { fPass->AskPassword(QString()); }, fPass->tbtCancel, 8},
        {"change password", ChangePass, {182, 140},
         [] { ChangePass->AskNewPassword([](const QString&) {}); }, ChangePass->tedDoublePass, 9},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      QString title;
      QSize size;
      int gap = -1;
      // Typed as QDialog so one handler serves all three dialog classes.
      const QPointer<QTimer> w = OnModal<QDialog>([&](QDialog* d) {
        title = d->windowTitle();
        size = d->size();
        // geometry().right() is x + width - 1, so this is the number of free pixels to the border.
        // For example, with width 238 and a right edge at 229, the gap is 8.
        gap = d->width() - c.RightEdge->geometry().right() - 1;
        d->reject();
      });
      c.Show();
      ASSERT_FALSE(title.isEmpty());
      // The width must hold the title in a bold font plus 64 pixels. The height must stay at the
      // design height, whatever the language.
      EXPECT_GE(size.width(), fm.horizontalAdvance(title) + 64) << title.toStdString();
      EXPECT_GE(size.width(), c.Design.width());
      EXPECT_EQ(size.height(), c.Design.height());
      EXPECT_EQ(gap, c.RightGap);
    }
  }
  // A short title leaves the design width as it is.
  WriteLangFile(QStringLiteral("Lang.Short"), {{0, "Short"}, {58, "Add"}, {76, "PIN"}, {78, "New"}});
  Form1->tcbLangDropDown();
  Form1->tcbLang->setCurrentText(QStringLiteral("Short"));
  Form1->tcbLangCloseUp();
  EXPECT_EQ(fPass->size(), QSize(181, 88));
  EXPECT_EQ(ChangePass->size(), QSize(182, 140));
  OnModal<TfAddForm>([](TfAddForm* d) { d->reject(); });
  fAddForm->AddTRK();
  EXPECT_EQ(fAddForm->size(), QSize(238, 106));
}

// The first entry into setup mode sets the password: the dialog says so in its title and in
// a line above the fields, in either language, and the title fits; the next change of the
// password is the ordinary dialog again.
TEST_F(DialogsTest, FirstPasswordIsExplainedInATitleThatFits) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  for (const QString& lang : {QStringLiteral("English"), QStringLiteral("Русский")}) {
    SCOPED_TRACE(lang.toStdString());
    Form1->tcbLangDropDown();
    Form1->tcbLang->setCurrentText(lang);
    Form1->tcbLangCloseUp();
    QString title, explained;
    bool shown = false;
    int needed = 0;
    QSize size;
    OnModal<TChangePass>([&](TChangePass* d) {
      title = d->windowTitle();
      shown = d->tlblExplain->isVisible();
      explained = d->tlblExplain->text();
      // A height above zero at the label's current width means the explanation has text to lay
      // out.
      needed = d->tlblExplain->heightForWidth(d->tlblExplain->width());
      size = d->size();
      // The explanation sits above the password label, and the OK button stays inside the dialog.
      EXPECT_LE(d->tlblExplain->geometry().bottom(), d->tlblPass->geometry().top());
      EXPECT_LE(d->tbtOK->geometry().bottom(), d->height());
      d->reject();
    });
    // The second argument true asks for the first-password form. Without it, as below, the title
    // is text 78 and the explanation is hidden.
    ChangePass->AskNewPassword([](const QString&) {}, true);
    EXPECT_EQ(title, GetLangString(lang::lsFirstPassTitle));
    EXPECT_TRUE(shown);
    EXPECT_EQ(explained, GetLangString(lang::lsFirstPassText));
    EXPECT_GE(size.width(), fm.horizontalAdvance(title) + 64);
    EXPECT_GT(needed, 0);
    OnModal<TChangePass>([&](TChangePass* d) {
      title = d->windowTitle();
      shown = d->tlblExplain->isVisible();
      d->reject();
    });
    ChangePass->AskNewPassword([](const QString&) {});
    EXPECT_EQ(title, GetLangString(78));
    EXPECT_FALSE(shown);
  }
}

// The buttons of every box speak the loaded language.
TEST_F(DialogsTest, MessageBoxButtonsFollowTheLanguage) {
  CopyRepoLangFiles();
  PrepareConfig(SimPortName, {});
  ASSERT_TRUE(StartStation());
  Form1->tcbLangDropDown();
  Form1->tcbLang->setCurrentText(QStringLiteral("Русский"));
  Form1->tcbLangCloseUp();
  // With an empty answerer, the test expects MsgBox to show a real QMessageBox that the handler
  // can inspect.
  SetMsgBoxAnswerer({});
  QStringList texts;
  OnModal<QMessageBox>([&](QMessageBox* b) {
    for (QAbstractButton* x : b->buttons()) texts << x->text();
    b->reject();
  });
  MsgBox(QStringLiteral("?"), QStringLiteral("?"), MB_OKCANCEL_);
  // Both lists are sorted so that the order the buttons are laid out in does not matter;
  // MB_OKCANCEL_ is expected to give texts 75 and 63.
  texts.sort();
  QStringList expected{GetLangString(75), GetLangString(63)};
  expected.sort();
  EXPECT_EQ(texts, expected);
}

}  // namespace
