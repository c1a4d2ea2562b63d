// SPDX-License-Identifier: MIT
// Wait and progress window shown over the main window during lengthy UI-thread work.
#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;

class TWaitForm : public QWidget {
  Q_OBJECT
 public:
  explicit TWaitForm(QWidget* AOwner);
  QLabel* Info = nullptr;
  QProgressBar* PBar = nullptr;
  int ModalResult = 0;  // 2 (Cancel) after hiding unless set otherwise
 protected:
  void showEvent(QShowEvent* AEvent) override;   // DoShow: disables the owner
  void hideEvent(QHideEvent* AEvent) override;   // DoHide: enables the owner again
  void keyPressEvent(QKeyEvent* AEvent) override;  // swallows Alt+F4
  void closeEvent(QCloseEvent* AEvent) override;
 private:
  QWidget* FOwner;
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
};
