// SPDX-License-Identifier: MIT
#include "WindowFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

// The frame is shrunk to fit first, then its position is clamped. QRect::right() is left + width -
// 1, hence the +1. For a work area 0..1919 and a frame 800 wide, the largest left is 1120, so a
// frame at 1500 moves to 1120.
QRect FrameInsideWorkArea(const QRect& AFrame, const QRect& AWork) {
  QRect r = AFrame;
  r.setWidth(std::min(r.width(), AWork.width()));
  r.setHeight(std::min(r.height(), AWork.height()));
  r.moveLeft(std::clamp(r.left(), AWork.left(), AWork.right() - r.width() + 1));
  r.moveTop(std::clamp(r.top(), AWork.top(), AWork.bottom() - r.height() + 1));
  return r;
}

void FitIntoWorkArea(QWidget* AWindow) {
  if (!AWindow || !AWindow->isWindow()) return;
  const QScreen* scr = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  if (!scr) return;
  const QRect work = scr->availableGeometry();
  const QRect frame = AWindow->frameGeometry();
  if (work.contains(frame)) return;
  const QRect client = AWindow->geometry();
  // These margins are the frame's thickness around the client area. resize() sets the client size,
  // so the target frame minus the margins gives the size to pass. move() then places the frame.
  const QMargins m(client.left() - frame.left(), client.top() - frame.top(),
                   frame.right() - client.right(), frame.bottom() - client.bottom());
  const QRect target = FrameInsideWorkArea(frame, work);
  const QSize size = target.marginsRemoved(m).size();
  if (size != AWindow->size()) AWindow->resize(size);
  AWindow->move(target.topLeft());  // a window's position is its frame's
}

namespace {

class TWorkAreaKeeper : public QObject {
 public:
  // The keeper is parented to the window, so it is deleted with it. The object name is how
  // KeepInWorkArea finds an existing keeper.
  explicit TWorkAreaKeeper(QWidget* AWindow) : QObject(AWindow), FWindow(AWindow) {
    setObjectName(QStringLiteral("WorkAreaKeeper"));
    AWindow->installEventFilter(this);
  }

 protected:
  // FFitting stops a nested fit while one is running, since its own resize and move can raise
  // these events. The event is always passed on to the base filter, so it still reaches the
  // window.
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AObj == FWindow && !FFitting &&
        (AEvent->type() == QEvent::Show || AEvent->type() == QEvent::Move ||
         AEvent->type() == QEvent::Resize) &&
        FWindow->isVisible()) {
      FFitting = true;
      FitIntoWorkArea(FWindow);
      FFitting = false;
    }
    return QObject::eventFilter(AObj, AEvent);
  }

 private:
  QWidget* FWindow;
  bool FFitting = false;
};

}  // namespace

// A direct child with the keeper's name means a keeper is already installed, so each window gets
// one.
void KeepInWorkArea(QWidget* AWindow) {
  if (!AWindow ||
      AWindow->findChild<QObject*>(QStringLiteral("WorkAreaKeeper"), Qt::FindDirectChildrenOnly))
    return;
  new TWorkAreaKeeper(AWindow);
}

// A hidden window is left alone, so it is not raised or activated.
void BackInFront(QWidget* AWindow) {
  if (!AWindow || !AWindow->isVisible()) return;
  AWindow->raise();
  AWindow->activateWindow();
}
