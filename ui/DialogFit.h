// SPDX-License-Identifier: MIT
// Small dialogs keep their design size unless their title would be cut in the title bar.
#pragma once
#include <QApplication>
#include <QFontMetrics>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <algorithm>

// Width a dialog needs to show ATitle in full: the title in the application's font, bold as
// most window systems draw it, plus room for the frame's icon and buttons (a window manager
// may draw an icon and three buttons, and its own margins); never below ADesignWidth.
inline int DialogWidthForTitle(const QString& ATitle, int ADesignWidth) {
  QFont f = QApplication::font();
  f.setBold(true);
  constexpr int kFrameRoom = 140;
  return std::max(ADesignWidth, QFontMetrics(f).horizontalAdvance(ATitle) + kFrameRoom);
}

// Width a push button needs for its text (its margins and frame included); never below
// ADesignWidth.
inline int ButtonWidthForText(const QWidget* AButton, const QString& AText, int ADesignWidth) {
  const QStyle* st = AButton->style();
  return std::max(ADesignWidth, AButton->fontMetrics().horizontalAdvance(AText) +
                                    2 * st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, AButton) +
                                    2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AButton));
}
