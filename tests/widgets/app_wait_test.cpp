// SPDX-License-Identifier: MIT
// Wait and progress window: placement, bar, owner input, closing, release on exceptions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "app_wait.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

// An 800 x 600 owner at 100, 50 with one button, shown and exposed before each test, so clicks,
// keys and geometry act on a real window.
class WaitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    FOwner = std::make_unique<QWidget>();
    FButton = new QPushButton("Go", FOwner.get());
    FButton->setGeometry(10, 10, 80, 30);
    FOwner->setGeometry(100, 50, 800, 600);
    FOwner->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FOwner.get()));
  }
  void TearDown() override { FOwner.reset(); }

  // Counts clicked signals from a single mouse click; 0 means the owner refused the input.
  int Clicks() {
    QSignalSpy spy(FButton, &QPushButton::clicked);
    QTest::mouseClick(FButton, Qt::LeftButton);
    return static_cast<int>(spy.count());
  }

  std::unique_ptr<QWidget> FOwner;
  QPushButton* FButton = nullptr;
};

TEST_F(WaitWindow, PlacedCentredOverItsOwner) {
  // The owner's outer bounds here: what the platform reports around 100, 50, 800 x 600.
  const QRect outer = FOwner->frameGeometry();
  // The second argument selects the progress bar, which is hidden when false.
  TProgressWindow w(FOwner.get(), false);
  EXPECT_EQ(w.FForm->geometry(), QRect(outer.left() + outer.width() / 2 - 130,
                                       outer.top() + outer.height() / 2 - 40, 260, 80));
  EXPECT_EQ(w.FForm->frameGeometry().size(), QSize(260, 80));
  // Worked example: 100 + 800/2 - 130 = 370 and 50 + 600/2 - 40 = 310. For 801 x 601, integer
  // halves give 270 and 260; negative origins give -380 and -30.
  EXPECT_EQ(TProgressWindow::PlaceOver(QRect(100, 50, 800, 600)), QRect(370, 310, 260, 80));
  EXPECT_EQ(TProgressWindow::PlaceOver(QRect(0, 0, 801, 601)), QRect(270, 260, 260, 80));
  EXPECT_EQ(TProgressWindow::PlaceOver(QRect(-300, -20, 100, 60)), QRect(-380, -30, 260, 80));
}

TEST_F(WaitWindow, FramelessToolWindowShownWithoutActivation) {
  TProgressWindow w(FOwner.get(), false);
  TWaitForm* f = w.FForm;
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(f->isWindow());
  EXPECT_TRUE(f->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(f->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(f->Owner(), FOwner.get());
  // The wait window is a separate top-level window, so disabling the owner leaves it enabled.
  EXPECT_TRUE(f->isEnabled());  // disabling the owner does not reach the wait window
}

TEST_F(WaitWindow, WithoutBarTheTextFillsTheWindow) {
  TProgressWindow w(FOwner.get(), false);
  w.SetProgress("Reading counters", 0);
  TWaitForm* f = w.FForm;
  EXPECT_FALSE(f->PBar->isVisible());
  EXPECT_EQ(f->Info->text(), "Reading counters");
  EXPECT_TRUE(f->Info->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(f->Info->alignment() & Qt::AlignVCenter);
  // Inside the thin frame and the 7-pixel border, the label has all the room.
  const QRect info(f->Info->mapTo(f, QPoint(0, 0)), f->Info->size());
  // These are lower bounds, because the frame width is platform dependent; the label must be
  // vertically centred within one pixel.
  EXPECT_GE(info.height(), 55);
  EXPECT_GE(info.width(), 235);
  EXPECT_NEAR(info.center().y(), f->height() / 2, 1);
}

TEST_F(WaitWindow, WithBarTheTextTakesTheTopAndTheBarTheBottom22Pixels) {
  TProgressWindow w(FOwner.get(), true);
  w.SetProgress("Working", 40);
  TWaitForm* f = w.FForm;
  EXPECT_TRUE(f->PBar->isVisible());
  EXPECT_EQ(f->PBar->height(), 22);
  EXPECT_EQ(f->PBar->value(), 40);
  EXPECT_TRUE(f->PBar->isTextVisible());
  const QRect info(f->Info->mapTo(f, QPoint(0, 0)), f->Info->size());
  const QRect bar(f->PBar->mapTo(f, QPoint(0, 0)), f->PBar->size());
  EXPECT_LT(info.bottom(), bar.top());
  EXPECT_GT(bar.top(), f->height() / 2);
  // Only the frame and border fit below the bar, at most 10 pixels.
  EXPECT_LE(f->height() - 1 - bar.bottom(), 10);  // only the frame and border below it
  // Values are clamped to 0..100: 150 becomes 100 and -5 becomes 0.
  w.SetProgress("Working", 150);
  EXPECT_EQ(f->PBar->value(), 100);
  w.SetProgress("Working", -5);
  EXPECT_EQ(f->PBar->value(), 0);
}

TEST_F(WaitWindow, OwnerTakesNoInputWhileItExists) {
  ASSERT_EQ(Clicks(), 1);
  {
    TProgressWindow w(FOwner.get(), false);
    // While the window exists, the owner is disabled, so mouse clicks and Space both fail to click
    // the button; destroying the window restores both.
    EXPECT_FALSE(FOwner->isEnabled());
    EXPECT_EQ(Clicks(), 0);
    QSignalSpy typed(FButton, &QPushButton::clicked);
    QTest::keyClick(FButton, Qt::Key_Space);
    EXPECT_EQ(typed.count(), 0);
  }
  EXPECT_TRUE(FOwner->isEnabled());
  EXPECT_EQ(Clicks(), 1);
}

// The inner window leaves the owner disabled, because the outer one still holds it; only the outer
// window's release enables it again.
TEST_F(WaitWindow, NestedWindowsGiveBackOnlyWhatTheyTook) {
  auto outer = std::make_unique<TProgressWindow>(FOwner.get(), false);
  {
    TProgressWindow inner(FOwner.get(), false);
    EXPECT_FALSE(FOwner->isEnabled());
  }
  EXPECT_FALSE(FOwner->isEnabled());
  outer.reset();
  EXPECT_TRUE(FOwner->isEnabled());
}

TEST_F(WaitWindow, AltF4AndCloseRequestsLeaveItOpen) {
  TProgressWindow w(FOwner.get(), false);
  TWaitForm* f = w.FForm;
  // Alt+F4 and close() are refused, and close() returns false. The window stays up and the owner
  // stays disabled.
  QTest::keyClick(f, Qt::Key_F4, Qt::AltModifier);
  EXPECT_TRUE(f->isVisible());
  EXPECT_FALSE(f->close());  // what the window manager's close request does
  EXPECT_TRUE(f->isVisible());
  EXPECT_FALSE(FOwner->isEnabled());
}

// ModalResult starts at 0 and becomes 2 on hide unless set first, so a set value such as 1
// survives hiding. Showing disables the owner and hiding enables it again.
TEST_F(WaitWindow, ModalResultIsCancelAfterHidingUnlessSet) {
  TWaitForm f(FOwner.get());
  EXPECT_EQ(f.ModalResult, 0);
  f.show();
  EXPECT_FALSE(FOwner->isEnabled());
  f.hide();
  EXPECT_TRUE(FOwner->isEnabled());
  EXPECT_EQ(f.ModalResult, 2);

  TWaitForm g(FOwner.get());
  g.show();
  g.ModalResult = 1;
  g.hide();
  EXPECT_EQ(g.ModalResult, 1);
}

// Destroying a form that is still shown must enable the owner, just as hiding it does.
TEST_F(WaitWindow, AFormDestroyedWhileShownGivesTheOwnerBack) {
  auto f = std::make_unique<TWaitForm>(FOwner.get());
  f->show();
  EXPECT_FALSE(FOwner->isEnabled());
  f.reset();
  EXPECT_TRUE(FOwner->isEnabled());
}

// Stack unwinding runs the TProgressWindow destructor. The form is deleted, so the QPointer goes
// null, the owner is enabled again, and no TWaitForm remains among the top-level widgets.
TEST_F(WaitWindow, ReleasedWhenAnExceptionLeavesTheScope) {
  QPointer<TWaitForm> form;
  try {
    TProgressWindow w(FOwner.get(), true);
    form = w.FForm;
    ASSERT_TRUE(form->isVisible());
    ASSERT_FALSE(FOwner->isEnabled());
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(form.isNull());
  EXPECT_TRUE(FOwner->isEnabled());
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<TWaitForm*>(top)) << "wait window left behind";
}

// Refresh, and SetProgress too, process pending events, so a zero-delay timer posted to the owner
// runs during the call.
TEST_F(WaitWindow, RefreshHandlesPendingEvents) {
  TProgressWindow w(FOwner.get(), false);
  bool ran = false;
  QTimer::singleShot(0, FOwner.get(), [&ran] { ran = true; });
  w.Refresh();
  EXPECT_TRUE(ran);
  ran = false;
  QTimer::singleShot(0, FOwner.get(), [&ran] { ran = true; });
  w.SetProgress("x", 1);
  EXPECT_TRUE(ran);
}

}  // namespace
