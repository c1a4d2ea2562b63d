// SPDX-License-Identifier: MIT
#include "TypedCounter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LangIds.h"
#include "LangTable.h"

// The text is checked in one pass. Digits before the separator build whole, and digits after it
// build frac. Either '.' or ',' is accepted, only once and only after a whole digit, so ".5" and
// "1.2.3" fail. A trailing separator is accepted: "12." gives 1200.
std::optional<int64_t> ParseTypedCounter(const QString& AText) {
  const QString t = AText.trimmed();
  int point = -1;
  int64_t whole = 0;
  int wholeDigits = 0, decimals = 0, frac = 0;
  for (int i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
      if (point >= 0 || wholeDigits == 0) return std::nullopt;
      point = i;
      continue;
    }
    // Only the outer blanks were trimmed. Signs, inner spaces and any other character reject the
    // text.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int d = c.unicode() - '0';
    if (point < 0) {
      // Ten whole digits keep whole below 10^10, so whole * 100 + frac stays far inside int64.
      if (++wholeDigits > 10) return std::nullopt;
      whole = whole * 10 + d;
    } else {
      if (++decimals > 2) return std::nullopt;
      frac = frac * 10 + d;
    }
  }
  if (wholeDigits == 0) return std::nullopt;
  // A single decimal counts tenths. "3,5" gives frac 5, scaled to 50, so the result is 350. "3.05"
  // gives frac 5, so the result is 305.
  if (decimals == 1) frac *= 10;
  return whole * 100 + frac;
}

TTypedCounterDialog::TTypedCounterDialog(QWidget* AParent, int ATRKNo) : QDialog(AParent) {
  setModal(true);
  setWindowTitle(GetLangString(lang::lsTypeCounterTitle));
  tlbText = new QLabel(GetLangString(lang::lsTypeCounterText).arg(ATRKNo), this);
  tlbText->setWordWrap(true);
  tedValue = new QLineEdit(this);
  tlbError = new QLabel(this);
  tlbError->setWordWrap(true);
  tlbError->setVisible(false);
  tbtOk = new QPushButton(QStringLiteral("OK"), this);
  tbtCancel = new QPushButton(GetLangString(lang::lsCancel), this);
  tbtOk->setDefault(true);
  connect(tbtOk, &QPushButton::clicked, this, &TTypedCounterDialog::OkClick);
  connect(tbtCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(tlbText);
  lay->addWidget(tedValue);
  lay->addWidget(tlbError);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(tbtOk);
  buttons->addWidget(tbtCancel);
  lay->addLayout(buttons);
  // The width is fixed at 420, and the height is what the layout asks for.
  resize(420, sizeHint().height());
}

// Invalid input leaves FValue empty and keeps the dialog open, with the error shown and focus back
// in the edit. Cancel rejects without touching FValue.
void TTypedCounterDialog::OkClick() {
  FValue = ParseTypedCounter(tedValue->text());
  if (!FValue) {
    tlbError->setText(GetLangString(lang::lsTypeCounterBad));
    tlbError->setVisible(true);
    tedValue->setFocus();
    return;
  }
  accept();
}
