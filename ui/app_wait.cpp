// SPDX-License-Identifier: MIT
#include "app_wait.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace {
constexpr int kWaitWidth = 260;
constexpr int kWaitHeight = 80;
constexpr int kInnerBorder = 7;
constexpr int kBarHeight = 22;
constexpr int kModalCancel = 2;
}  // namespace

TWaitForm::TWaitForm(QWidget* AOwner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), FOwner(AOwner), FOwnerAlive(AOwner) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);

  // The window manager draws no frame on a frameless window: a thin raised one of our own.
  auto* border = new QFrame(this);
  border->setFrameStyle(QFrame::Panel | QFrame::Raised);
  border->setLineWidth(2);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(border);

  auto* inner = new QVBoxLayout(border);
  inner->setContentsMargins(kInnerBorder, kInnerBorder, kInnerBorder, kInnerBorder);
  inner->setSpacing(2);
  Info = new QLabel(border);
  Info->setAlignment(Qt::AlignCenter);
  PBar = new QProgressBar(border);
  PBar->setRange(0, 100);
  PBar->setValue(0);
  PBar->setTextVisible(true);
  PBar->setAlignment(Qt::AlignCenter);
  PBar->setFixedHeight(kBarHeight);
  // Without the bar the text takes the whole window; with it, the part above the bar.
  inner->addWidget(Info, 1);
  inner->addWidget(PBar, 0);
  resize(kWaitWidth, kWaitHeight);
}

TWaitForm::~TWaitForm() {
  if (FOwnerDisabled && FOwnerAlive) FOwnerAlive->setEnabled(true);
}

void TWaitForm::showEvent(QShowEvent* AEvent) {
  // A window restored by the window manager is no new show.
  if (!AEvent->spontaneous() && FOwnerAlive && FOwnerAlive->isEnabled()) {
    FOwnerAlive->setEnabled(false);
    FOwnerDisabled = true;
  }
  QWidget::showEvent(AEvent);
}

void TWaitForm::hideEvent(QHideEvent* AEvent) {
  if (!AEvent->spontaneous()) {
    // Only what this window took is given back: an owner disabled by someone else (another
    // wait window, say) stays disabled.
    if (FOwnerDisabled && FOwnerAlive) FOwnerAlive->setEnabled(true);
    FOwnerDisabled = false;
    if (ModalResult == 0) ModalResult = kModalCancel;
  }
  QWidget::hideEvent(AEvent);
}

void TWaitForm::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_F4 && (AEvent->modifiers() & Qt::AltModifier)) {
    AEvent->accept();
    return;
  }
  QWidget::keyPressEvent(AEvent);
}

void TWaitForm::closeEvent(QCloseEvent* AEvent) {
  if (FAllowClose)
    AEvent->accept();
  else
    AEvent->ignore();
}

QRect TProgressWindow::PlaceOver(const QRect& AOwner) {
  return QRect(AOwner.left() + AOwner.width() / 2 - kWaitWidth / 2,
               AOwner.top() + AOwner.height() / 2 - kWaitHeight / 2, kWaitWidth, kWaitHeight);
}

TProgressWindow::TProgressWindow(QWidget* AOwner, bool AShowBar) {
  FForm = new TWaitForm(AOwner);
  try {
    FForm->PBar->setVisible(AShowBar);
    QRect ownerRect;
    if (AOwner && AOwner->isWindow())
      ownerRect = AOwner->frameGeometry();
    else if (AOwner)
      ownerRect = QRect(AOwner->mapToGlobal(QPoint(0, 0)), AOwner->size());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
      ownerRect = screen->availableGeometry();
    FForm->setGeometry(PlaceOver(ownerRect));
    if (AOwner) {
      // Kept above the owner by the window manager, as an owned window is.
      FForm->winId();
      QWidget* top = AOwner->window();
      top->winId();
      if (FForm->windowHandle() && top->windowHandle())
        FForm->windowHandle()->setTransientParent(top->windowHandle());
    }
    FForm->show();
    FForm->repaint();
  } catch (...) {
    FForm->FAllowClose = true;
    delete FForm;
    FForm = nullptr;
    throw;
  }
}

TProgressWindow::~TProgressWindow() {
  if (!FForm) return;
  FForm->FAllowClose = true;
  FForm->close();  // hides it: the owner takes input again
  delete FForm;
  FForm = nullptr;
}

void TProgressWindow::SetProgress(const QString& AText, int APercent) {
  FForm->Info->setText(AText);
  FForm->PBar->setValue(qBound(0, APercent, 100));
  Refresh();
}

void TProgressWindow::Refresh() { QCoreApplication::processEvents(); }
