// SPDX-License-Identifier: MIT
// A dispenser's panel on the Control tab.
#pragma once
#include <QGroupBox>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "QMoneyEdit.h"

class QLabel;
class QPushButton;
class QFrame;
class QContextMenuEvent;

class TVisTRK : public QWidget {
  Q_OBJECT
 public:
  explicit TVisTRK(QWidget* AOwner = nullptr);
  ~TVisTRK() override;
  // Creates the group box on ATab at ALeft, ATop and every control of the layout table.
  void Build(QWidget* ATab, int ALeft, int ATop, int ANumber);
  void ApplyLanguage(int ANumber, bool AAutomatic);
  // The mode button's hint: the mode it shows now, and that a click switches to the other.
  QString AutoButtonToolTip() const;
  void SetPos(int ALeft, int ATop);
  void ScaleTo(int AHeight);
  // Back to the size, places and fonts the panel had before its first ScaleTo (a layout
  // computed again, e.g. once the window's frame is known, starts from the natural panel).
  void RestoreNaturalSize();
  int WidthForHeight(int AHeight) const;
  int HeightForWidth(int AWidth) const;
  // Marks a money field's context-menu event as handled: no menu appears.
  static void SuppressContextPopup(QContextMenuEvent* AEvent);

  // Scaling arithmetic (64-bit quotient, products in extended precision as the layout
  // was tuned with): Trunc drops the fraction, Round goes to the nearest integer with
  // exact halves to the even neighbour.
  static int TruncScaled(int AValue, double AFactor);
  static int RoundScaled(int AValue, double AFactor);
  // A font's size in points; a font sized in pixels counts at the widget's logical DPI,
  // rounded to whole points.
  static int FontPoints(const QWidget* AWidget);

  QGroupBox* FGroup = nullptr;
  QLabel* FFlagLabel = nullptr;
  QLabel* FPriceCaption = nullptr;
  QLabel* FDoseHeader = nullptr;
  QLabel* FDoseLitrCaption = nullptr;
  QLabel* FDoseCashCaption = nullptr;
  QLabel* FOutHeader = nullptr;
  QLabel* FOutLitrCaption = nullptr;
  QLabel* FOutCashCaption = nullptr;
  QLabel* FStateCaption = nullptr;
  QLabel* FStateLabel = nullptr;
  TQMoneyEdit* FPriceEdit = nullptr;
  TQMoneyEdit* FLitrInEdit = nullptr;
  TQMoneyEdit* FCashInEdit = nullptr;
  TQMoneyEdit* FLitrOutEdit = nullptr;
  TQMoneyEdit* FCashOutEdit = nullptr;
  QFrame* FLitrOutPanel = nullptr;
  QFrame* FCashOutPanel = nullptr;
  QPushButton* FStartStopBtn = nullptr;
  QPushButton* FAutoBtn = nullptr;
  int FStartStopCaption = 32;  // the string number the start/stop button shows

 private:
  struct TNaturalPart {
    QPointer<QWidget> Widget;
    QRect Geometry;
    QFont Font;
  };
  std::vector<TNaturalPart> FNatural;  // taken by the first ScaleTo
  QPointer<QGroupBox> FGroupAlive;  // the tab may have taken the group box with it
};
