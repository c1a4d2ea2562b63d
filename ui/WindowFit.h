// SPDX-License-Identifier: MIT
// Tool windows (line monitor, event log, shift history, meter tests) open inside the
// screen's work area, frame included, whatever their design size and the screen.
#pragma once
#include <QMargins>
#include <QRect>

class QWidget;

// The frame rectangle AFrame moved (and shrunk when it is larger) to lie inside AWork.
QRect FrameInsideWorkArea(const QRect& AFrame, const QRect& AWork);
// Keeps AWindow inside its screen's work area each time it is shown and when the window
// system frames or moves it there (installed once per window).
void KeepInWorkArea(QWidget* AWindow);
// Fits AWindow now (its frame as the window system reports it).
void FitIntoWorkArea(QWidget* AWindow);
// After a box: the window that showed it in front again and active (a window manager may
// have activated another one when the box closed).
void BackInFront(QWidget* AWindow);
