// SPDX-License-Identifier: MIT
// Every text a paper draws goes through PaperText: drawn into its rectangle, and told to an
// optional sink with the rectangle, the font and the page's printable area, so that a check
// can measure each text against the cell or line it has (null sink: drawing only).
#pragma once
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <functional>

struct TPaperText {
  int Page = 1;     // from 1
  QRect Rect;       // where the text is drawn, device units
  QRect PageRect;   // the printable area (inside the margins)
  QString Text;
  QFont Font;
  int Flags = 0;    // Qt::AlignmentFlag | Qt::TextFlag
};
using TPaperSink = std::function<void(const TPaperText&)>;

// Draws AText in ARect with the painter's font and tells ASink.
inline void PaperText(QPainter& APainter, const TPaperSink& ASink, int APage, const QRect& APageRect,
                      const QRect& ARect, int AFlags, const QString& AText) {
  APainter.drawText(ARect, AFlags, AText);
  if (ASink) ASink({APage, ARect, APageRect, AText, APainter.font(), AFlags});
}
