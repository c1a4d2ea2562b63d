// SPDX-License-Identifier: MIT
// Who works the shift: the setting (setup mode), the field on the Summary counters tab and
// the question when a shift opens. Nothing is asked or shown while the setting is off.
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>

#include "../storage/Data1.h"
#include "../storage/DutyOperator.h"
#include "LangIds.h"
#include "LangTable.h"
#include "fMain.h"

void TForm1::BuildOperatorRow() {
  // On the Summary counters tab, above its buttons.
  tlbOperator = new QLabel(TntTabSheet2);
  tedOperator = new QLineEdit(TntTabSheet2);
  tedOperator->setMaxLength(static_cast<int>(DutyOperator::kMaxLength));
  tedOperator->setMinimumWidth(tedOperator->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('W'))));
  auto* row = new QHBoxLayout;
  row->addWidget(tlbOperator);
  row->addWidget(tedOperator);
  row->addStretch(1);
  if (auto* lay = qobject_cast<QBoxLayout*>(TntTabSheet2->layout()))
    lay->insertLayout(lay->count() - 1, row);
  tlbOperator->hide();
  tedOperator->hide();
  connect(tedOperator, &QLineEdit::editingFinished, this, [this] { SaveOperatorName(); });
  // The setting (made with the Settings page, beside the tolerance).
  connect(tchkAskOperator, &QCheckBox::clicked, this, [this](bool AOn) {
    DM->WriteParAdding(DutyOperator::SettingKey, AOn ? "1" : "0");
    ShowOperatorRow();
  });
}

bool TForm1::AskOperatorSetting() {
  if (!DM || !DM->zConConfig.Connected()) return false;
  return DM->ReadPar(DutyOperator::SettingKey).value_or("0") == "1";
}

void TForm1::ShowOperatorRow() {
  if (!tedOperator) return;
  const bool on = AskOperatorSetting();
  tlbOperator->setVisible(on);
  tedOperator->setVisible(on);
  tchkAskOperator->setChecked(on);
  if (on && DM && DM->ZConWork.Connected() && !tedOperator->hasFocus())
    tedOperator->setText(QString::fromStdString(DutyOperator::Read(DM->ZConWork, FDutyID)));
}

bool TForm1::SetOperatorName(int32_t ADutyID, const QString& AName) {
  const std::string before = DutyOperator::Read(DM->ZConWork, ADutyID);
  const std::string name = DutyOperator::Clean(AName.toStdString());
  if (name == before) return true;
  // Written only while that shift is still open (checked by the write itself).
  if (!DutyOperator::WriteOpen(DM->ZConWork, ADutyID, name)) return false;
  EventLog::TEvent e = EventLog::Make(EventLog::TKind::OperatorNamed, std::nullopt,
                                      before.empty() ? std::nullopt : std::optional(before),
                                      name.empty() ? std::nullopt : std::optional(name));
  e.DutyID = ADutyID;
  LogEvent(e);
  return true;
}

void TForm1::SaveOperatorName() {
  if (!DM || !DM->ZConWork.Connected() || !AskOperatorSetting()) return;
  try {
    SetOperatorName(FDutyID, tedOperator->text());
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
  }
  tedOperator->setText(QString::fromStdString(DutyOperator::Read(DM->ZConWork, FDutyID)));
}

void TForm1::AskOperatorName() {
  if (!AskOperatorSetting()) return;
  // The question is about this shift: the answer goes to it, and only while it is open.
  const int32_t duty = FDutyID;
  std::optional<QString> name;
  if (AskOperator) {
    name = AskOperator(duty);
  } else {
    QInputDialog d(this);
    d.setWindowTitle(::GetLangString(lang::lsOperatorTitle));
    d.setLabelText(::GetLangString(lang::lsOperatorQuestion).arg(duty));
    d.setOkButtonText(::GetLangString(lang::lsOk));
    d.setCancelButtonText(::GetLangString(lang::lsCancel));
    d.setTextValue(QString());
    if (auto* edit = d.findChild<QLineEdit*>()) edit->setMaxLength(static_cast<int>(DutyOperator::kMaxLength));
    if (d.exec() == QDialog::Accepted) name = d.textValue();
  }
  if (name) {
    try {
      SetOperatorName(duty, *name);
    } catch (const std::exception& e) {
      ReportError(QString::fromUtf8(e.what()));
    }
  }
  ShowOperatorRow();
}

void TForm1::ApplyOperatorLanguage() {
  if (!tlbOperator) return;
  tlbOperator->setText(::GetLangString(lang::lsOperatorLabel));
  tchkAskOperator->setText(::GetLangString(lang::lsOperatorSetting));
}
