// SPDX-License-Identifier: MIT
// Add or edit a dispenser: number and bus address, 1..255, both unique in TRKs.
#include "AddForm.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

#include "../storage/Data1.h"
#include "LangTable.h"
#include "DialogFit.h"
#include "MsgBox.h"

namespace {

// The dispenser dialog's number field: digits only, at most three of them. A value outside
// the bounds may be typed; it is set to the nearest bound when the text is interpreted
// (focus loss, or Save), and an empty field counts as the minimum.
class TTrkSpinEdit : public QSpinBox {
 public:
  explicit TTrkSpinEdit(QWidget* AParent) : QSpinBox(AParent) {
    setRange(1, 255);
    setSingleStep(1);
    setValue(1);
    lineEdit()->setMaxLength(3);
  }
  QLineEdit* Edit() const { return lineEdit(); }

 protected:
  QValidator::State validate(QString& AText, int&) const override {
    if (AText.size() > 3) return QValidator::Invalid;
    for (QChar c : AText)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QValidator::Invalid;
    if (AText.isEmpty()) return QValidator::Intermediate;
    const int v = AText.toInt();
    return (v >= minimum() && v <= maximum()) ? QValidator::Acceptable : QValidator::Intermediate;
  }
  void fixup(QString& AText) const override { AText = QString::number(Clamped(AText)); }
  int valueFromText(const QString& AText) const override { return Clamped(AText); }

 private:
  int Clamped(const QString& AText) const {
    bool ok = false;
    const int v = AText.toInt(&ok);
    if (!ok) return minimum();  // empty (or unreadable) counts as the minimum
    return std::clamp(v, minimum(), maximum());
  }
};

// seTRKNoKeyPress: the sign and separator characters "+", ",", "-", "." (43..46) never
// reach the number fields.
class TSignKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      const QString t = static_cast<QKeyEvent*>(AEvent)->text();
      if (t.size() == 1 && t[0].unicode() >= 43 && t[0].unicode() <= 46) return true;
    }
    return QObject::eventFilter(AObj, AEvent);
  }
};

}  // namespace

TfAddForm::TfAddForm(TDM* ADM, QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FDM(ADM) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(238, 106);
  setWindowTitle(QStringLiteral("Редактирование ТРК"));

  TntLabel1 = new QLabel(this);
  TntLabel1->move(8, 8);
  TntLabel2 = new QLabel(this);
  TntLabel2->setGeometry(155, 8, 75, 16);
  TntLabel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  tbtSave = new QPushButton(QStringLiteral("Сохранить"), this);
  tbtSave->setGeometry(8, 70, 75, 25);
  tbtCancel = new QPushButton(QStringLiteral("Отменить"), this);
  tbtCancel->setGeometry(155, 70, 75, 25);

  auto* filter = new TSignKeyFilter(this);
  auto* no = new TTrkSpinEdit(this);
  no->setGeometry(26, 32, 57, 22);
  no->Edit()->installEventFilter(filter);
  seTRKNo = no;
  auto* adr = new TTrkSpinEdit(this);
  adr->setGeometry(173, 32, 57, 22);
  adr->Edit()->installEventFilter(filter);
  seAdrTRK = adr;

  // The fields first: the dialog opens on the number, Tab goes to the address, then to the
  // buttons. Enter in a field saves what was typed (Save is the default button).
  setTabOrder(seTRKNo, seAdrTRK);
  setTabOrder(seAdrTRK, tbtSave);
  setTabOrder(tbtSave, tbtCancel);
  tbtSave->setDefault(true);

  connect(tbtCancel, &QPushButton::clicked, this, &TfAddForm::tbtCancelClick);
}

int TfAddForm::NewTRKKey() { return FDM->NewTRKKey(); }

std::pair<int, int> FirstFreeTRK(const std::vector<TTRKRow>& ARows) {
  const auto lowestFree = [&](auto AField) {
    for (int v = 1; v <= 255; ++v) {
      bool used = false;
      for (const TTRKRow& r : ARows) used = used || AField(r) == v;
      if (!used) return v;
    }
    return 1;
  };
  return {lowestFree([](const TTRKRow& r) { return r.TRKNo; }),
          lowestFree([](const TTRKRow& r) { return r.Adress; })};
}

void TfAddForm::AddTRK() {
  // The lowest number and the lowest address not in use (1 and 1 on an empty list).
  std::pair<int, int> proposal{1, 1};
  try {
    proposal = FirstFreeTRK(FDM->ReadTRKs());
  } catch (const std::exception&) {
  }
  seTRKNo->setValue(proposal.first);
  seAdrTRK->setValue(proposal.second);
  setWindowTitle(GetLangString(58));
  FitTitle();
  tbtSave->disconnect(this);
  connect(tbtSave, &QPushButton::clicked, this, &TfAddForm::tbtSaveAddClick);
  exec();
}

void TfAddForm::EditTRK(int AKey, int ATRKNo, int AAdress) {
  seTRKNo->setValue(ATRKNo);
  seAdrTRK->setValue(AAdress);
  FEditKey = AKey;
  setWindowTitle(GetLangString(57));
  FitTitle();
  tbtSave->disconnect(this);
  connect(tbtSave, &QPushButton::clicked, this, &TfAddForm::tbtSaveEditClick);
  exec();
}

namespace {

// Finishes typing in both fields (clamping, empty = 1) and checks the pair against TRKs.
// Shows the clash message and returns false when the pair cannot be stored.
bool CheckFields(TDM& ADM, QSpinBox* ANo, QSpinBox* AAdr, int32_t ASkipKey) {
  ANo->interpretText();
  AAdr->interpretText();
  const TTRKClash clash = ADM.CheckTRKClash(ANo->value(), AAdr->value(), ASkipKey);
  if (clash == tcNone) return true;
  MsgBox(GetLangString(static_cast<int>(clash)), GetLangString(12), MB_OK_);
  return false;
}

}  // namespace

void TfAddForm::tbtSaveAddClick() {
  if (!CheckFields(*FDM, seTRKNo, seAdrTRK, -1)) return;
  FDM->AppendTRK(seTRKNo->value(), seAdrTRK->value());
  accept();
}

void TfAddForm::tbtSaveEditClick() {
  if (!CheckFields(*FDM, seTRKNo, seAdrTRK, FEditKey)) return;
  FDM->UpdateTRK(FEditKey, seTRKNo->value(), seAdrTRK->value());
  accept();
}

void TfAddForm::tbtCancelClick() { reject(); }

void TfAddForm::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Typing starts in the number field and replaces its value.
  seTRKNo->setFocus(Qt::OtherFocusReason);
  seTRKNo->selectAll();
}

void TfAddForm::ApplyLanguage() {
  tbtSave->setText(GetLangString(62));
  tbtCancel->setText(GetLangString(63));
  TntLabel1->setText(GetLangString(19) + QLatin1Char(':'));
  TntLabel1->adjustSize();
  TntLabel2->setText(GetLangString(20) + QLatin1Char(':'));
  // Right-aligned at the design right edge (230), however long the text.
  TntLabel2->adjustSize();
  FitTitle();
}

void TfAddForm::FitTitle() {
  // The right column (address label and field, Cancel) keeps its distance to the right edge.
  const int w = DialogWidthForTitle(windowTitle(), kDesignWidth);
  const int shift = w - kDesignWidth;
  setFixedSize(w, 106);
  TntLabel2->move(230 + shift - TntLabel2->width(), 8);
  seAdrTRK->move(173 + shift, 32);
  // Both buttons as wide as their captions need: Save grows to the right, Cancel to the left.
  tbtSave->resize(ButtonWidthForText(tbtSave, tbtSave->text(), 75), 25);
  const int cancel = ButtonWidthForText(tbtCancel, tbtCancel->text(), 75);
  tbtCancel->setGeometry(230 + shift - cancel, 70, cancel, 25);
}
