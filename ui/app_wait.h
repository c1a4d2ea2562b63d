// SPDX-License-Identifier: MIT
// Wait and progress window shown over the main window during lengthy UI-thread work.
#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

// A frameless tool window with a thin raised frame, a centred text line and an optional
// percentage bar. It is a window of its own (not a child of the owner), so that disabling
// the owner does not disable it; it stays above the owner as its transient.
class TWaitForm : public QWidget {
  Q_OBJECT
 public:
  explicit TWaitForm(QWidget* AOwner);
  ~TWaitForm() override;  // gives the owner back its input if still taken
  QLabel* Info = nullptr;
  QProgressBar* PBar = nullptr;
  int ModalResult = 0;  // 2 (Cancel) after hiding unless set otherwise
  QWidget* Owner() const { return FOwner; }
 protected:
  void showEvent(QShowEvent* AEvent) override;   // DoShow: disables the owner
  void hideEvent(QHideEvent* AEvent) override;   // DoHide: enables the owner again
  void keyPressEvent(QKeyEvent* AEvent) override;  // swallows Alt+F4
  void closeEvent(QCloseEvent* AEvent) override;   // only TProgressWindow closes it
 private:
  friend class TProgressWindow;
  QWidget* FOwner;
  QPointer<QWidget> FOwnerAlive;
  bool FAllowClose = false;
  bool FOwnerDisabled = false;      // this window disabled the owner
};

// Creates, places, shows and (in its destructor) releases a TWaitForm; tied to scope so
// that an exception never leaves the window up or the owner disabled.
class TProgressWindow {
 public:
  TProgressWindow(QWidget* AOwner, bool AShowBar);
  ~TProgressWindow();
  TProgressWindow(const TProgressWindow&) = delete;
  TProgressWindow& operator=(const TProgressWindow&) = delete;
  void SetProgress(const QString& AText, int APercent);
  void Refresh();
  TWaitForm* FForm = nullptr;
  // Outer bounds for a wait window over an owner with the outer bounds AOwner.
  static QRect PlaceOver(const QRect& AOwner);
};
