// SPDX-License-Identifier: MIT
// Every text a paper draws goes through PaperText: drawn into its rectangle, and told to an
// optional sink with the rectangle, the font and the page's printable area, so that a check
// can measure each text against the cell or line it has (null sink: drawing only).
#pragma once
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRect>
#include <QString>
#include <cmath>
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

// The wrap for AText in AWidth: between words; inside a word only where one word is wider
// than the whole line (a long path).
inline int PaperWrap(const QFontMetricsF& AFm, qreal AWidth, const QString& AText) {
  for (const QString& w : AText.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (AFm.horizontalAdvance(w) > AWidth) return Qt::TextWrapAnywhere;
  return Qt::TextWordWrap;
}
// The height AText takes, laid out in AWidth with AFlags.
inline int PaperHeight(const QFontMetricsF& AFm, int AWidth, int AFlags, const QString& AText) {
  if (AText.isEmpty()) return 0;
  return static_cast<int>(std::ceil(AFm.boundingRect(QRectF(0, 0, AWidth, 1e6), AFlags, AText).height()));
}
// Whether every word of AText fits AWidth (a cell's text then wraps only between words).
inline bool PaperWordsFit(const QFontMetricsF& AFm, qreal AWidth, const QString& AText) {
  for (const QString& w : AText.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (AFm.horizontalAdvance(w) + 1 > AWidth) return false;
  return true;
}
