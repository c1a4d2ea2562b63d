// SPDX-License-Identifier: MIT
// The Settings page: configuration mode, the port name, the dispenser list, the password.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "LangLocale.h"
#include "../dispensers/MeterMath.h"
#include "../storage/Data1.h"
#include "../storage/MeterTests.h"
#include "../storage/Password.h"
#include "AddForm.h"
#include "LangTable.h"
#include "MsgBox.h"
#include "Pass.h"
#include "PasswordEdit.h"
#include "fChangePass.h"
#include "fMain.h"
#include "EventLogWindow.h"
#include "LangIds.h"

namespace {

// Keeps children at their design distance from the parent's anchored edges, as the form
// designer's anchors do: anchored left and right stretches, right only follows the edge.
class TAnchors : public QObject {
 public:
  TAnchors(QWidget* AParent, QSize ADesign) : QObject(AParent), FParent(AParent), FDesign(ADesign) {
    AParent->installEventFilter(this);
  }
  void Add(QWidget* AWidget, QRect ARect, Qt::Edges AEdges) {
    AWidget->setGeometry(ARect);
    FItems.push_back({AWidget, ARect, AEdges});
  }
  // A new design rectangle for a control already added.
  void Replace(QWidget* AWidget, QRect ARect) {
    for (auto& it : FItems)
      if (it.Widget == AWidget) it.Rect = ARect;
    Layout();
  }

 protected:
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AObj == FParent && AEvent->type() == QEvent::Resize) Layout();
    return QObject::eventFilter(AObj, AEvent);
  }

 private:
  void Layout() {
    const int dw = FParent->width() - FDesign.width();
    const int dh = FParent->height() - FDesign.height();
    for (const auto& it : FItems) {
      QRect r = it.Rect;
      if (it.Edges & Qt::RightEdge) {
        if (it.Edges & Qt::LeftEdge)
          r.setWidth(r.width() + dw);
        else
          r.moveLeft(r.left() + dw);
      }
      if (it.Edges & Qt::BottomEdge) {
        if (it.Edges & Qt::TopEdge)
          r.setHeight(r.height() + dh);
        else
          r.moveTop(r.top() + dh);
      }
      if (r.width() < 0) r.setWidth(0);
      if (r.height() < 0) r.setHeight(0);
      it.Widget->setGeometry(r);
    }
  }
  struct TItem {
    QWidget* Widget;
    QRect Rect;
    Qt::Edges Edges;
  };
  QWidget* FParent;
  QSize FDesign;
  std::vector<TItem> FItems;
};

constexpr Qt::Edges kTopLeft = Qt::TopEdge | Qt::LeftEdge;
constexpr Qt::Edges kTopRight = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomRight = Qt::BottomEdge | Qt::RightEdge;
constexpr Qt::Edges kAllSides = Qt::TopEdge | Qt::LeftEdge | Qt::BottomEdge | Qt::RightEdge;

// The language combo: a drop-down list whose list is rebuilt each time it drops down
// (OnDropDown) and whose choice is taken when it closes up (OnCloseUp).
class TLangCombo : public QComboBox {
 public:
  explicit TLangCombo(QWidget* AParent) : QComboBox(AParent) {
    setEditable(false);
    // The popup can also close without hidePopup (a click outside it).
    view()->window()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this](int) {
      // A choice made with the keyboard while the list is closed.
      if (!FDropped && OnCloseUp) OnCloseUp();
    });
  }
  std::function<void()> OnDropDown;
  std::function<void()> OnCloseUp;

  void showPopup() override {
    if (OnDropDown) OnDropDown();
    FDropped = true;
    if (count() == 0) {
      // Nothing to show: the empty list opens and closes at once.
      CloseUp();
      return;
    }
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    CloseUp();
  }

 protected:
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Hide && AObj == view()->window()) CloseUp();
    return QComboBox::eventFilter(AObj, AEvent);
  }

 private:
  void CloseUp() {
    if (!FDropped) return;
    FDropped = false;
    if (OnCloseUp) OnCloseUp();
  }
  bool FDropped = false;
};

// Cells of the dispenser list: background, then the text horizontally centred from the top
// of the cell reduced by 2 pixels on every side.
class TCenteredCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override {
    QStyleOptionViewItem opt(AOption);
    initStyleOption(&opt, AIndex);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &opt, APainter, w);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    APainter->save();
    APainter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    APainter->drawText(opt.rect.adjusted(2, 2, -2, -2),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
    APainter->restore();
  }
};

// Right mouse button on the list: the context menu, without moving the current row.
class TRightClickFilter : public QObject {
 public:
  TRightClickFilter(QObject* AParent, std::function<void(const QPoint&)> AOnRightClick)
      : QObject(AParent), FOnRightClick(std::move(AOnRightClick)) {}

 protected:
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::MouseButtonPress || AEvent->type() == QEvent::MouseButtonDblClick) {
      auto* me = static_cast<QMouseEvent*>(AEvent);
      if (me->button() == Qt::RightButton) {
        if (AEvent->type() == QEvent::MouseButtonPress) FOnRightClick(me->globalPosition().toPoint());
        return true;
      }
    }
    if (AEvent->type() == QEvent::ContextMenu) return true;
    return QObject::eventFilter(AObj, AEvent);
  }

 private:
  std::function<void(const QPoint&)> FOnRightClick;
};

QString CellText(const QTableWidget* AGrid, int ARow, int ACol) {
  const QTableWidgetItem* it = AGrid->item(ARow, ACol);
  return it ? it->text() : QString();
}

void SetCellText(QTableWidget* AGrid, int ARow, int ACol, const QString& AText) {
  QTableWidgetItem* it = AGrid->item(ARow, ACol);
  if (!it) {
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    AGrid->setItem(ARow, ACol, it);
  }
  it->setText(AText);
}

// The list's data rows are the table's rows 0.. (the form's rows 1..); its title row is
// the header. A row is empty when its number cell holds no text.
bool RowIsEmpty(const QTableWidget* AGrid, int ARow) { return CellText(AGrid, ARow, 0).isEmpty(); }

// tsgTRKSelectCell: Edit and Remove are off while the first data row is current and empty.
void ApplyRowRule(TForm1& AForm, int ARow) {
  const bool off = ARow == 0 && RowIsEmpty(AForm.tsgTRK, 0);
  AForm.tbtEdit->setEnabled(!off);
  AForm.tbtDel->setEnabled(!off);
}

// tsgTRKMouseDown with the right button: menu captions for the current row, then the menu.
void ConfigMenuPopup(TForm1& AForm, const QPoint& AGlobal) {
  AForm.N1->setEnabled(true);
  AForm.N2->setEnabled(true);
  AForm.N3->setEnabled(true);
  const int row = AForm.tsgTRK->currentRow();
  if (row >= 0 && !RowIsEmpty(AForm.tsgTRK, row)) {
    const QString n = GetLangString(21) + CellText(AForm.tsgTRK, row, 0);
    AForm.N2->setText(GetLangString(66) + QLatin1Char(' ') + n);
    AForm.N3->setText(GetLangString(67) + QLatin1Char(' ') + n);
  } else {
    AForm.N2->setText(GetLangString(66));
    AForm.N3->setText(GetLangString(67));
  }
  AForm.tppmConfig->popup(AGlobal);
}

}  // namespace

void TForm1::BuildSettingsPage() {
  QWidget* page = TntTabSheet3;
  auto* pageAnchors = new TAnchors(page, QSize(655, 400));
  FSettingsAnchors = pageAnchors;

  tlbLang = new QLabel(page);
  pageAnchors->Add(tlbLang, QRect(3, 8, 100, 16), kTopLeft);
  auto* lang = new TLangCombo(page);
  lang->OnDropDown = [this] { tcbLangDropDown(); };
  lang->OnCloseUp = [this] { tcbLangCloseUp(); };
  tcbLang = lang;
  pageAnchors->Add(tcbLang, QRect(107, 5, 166, 24), kTopLeft);
  tbtSave = new QPushButton(QStringLiteral("Войти в режим настройки"), page);
  pageAnchors->Add(tbtSave, QRect(481, 1, 169, 29), kTopRight);
  connect(tbtSave, &QPushButton::clicked, this, &TForm1::tbtSaveClick);
  // Outside the configuration panel: setup mode never locks it.
  tbtLineMonitor = new QPushButton(QStringLiteral("Line monitor"), page);
  pageAnchors->Add(tbtLineMonitor, QRect(306, 1, 169, 29), kTopRight);
  connect(tbtLineMonitor, &QPushButton::clicked, this, &TForm1::ShowLineMonitor);
  tbtEventLog = new QPushButton(QStringLiteral("Event log"), page);
  pageAnchors->Add(tbtEventLog, QRect(131, 1, 169, 29), kTopRight);
  connect(tbtEventLog, &QPushButton::clicked, this, [this] { ShowEventLog(); });

  pnConfig = new QFrame(page);
  pnConfig->setFrameShape(QFrame::StyledPanel);
  pageAnchors->Add(pnConfig, QRect(0, 39, 655, 361), kAllSides);
  auto* anchors = new TAnchors(pnConfig, QSize(655, 361));
  FPanelAnchors = anchors;

  // The caption comes from the language table (ApplyLanguage); the design text until then.
  tlbCOM = new QLabel(QStringLiteral("COM-port:"), pnConfig);
  QFont bold = tlbCOM->font();
  bold.setBold(true);
  tlbCOM->setFont(bold);
  tlbCOM->adjustSize();
  anchors->Add(tlbCOM, QRect(QPoint(13, 16), tlbCOM->size()), kTopLeft);
  tcbCOMPORT = new QComboBox(pnConfig);
  tcbCOMPORT->setEditable(true);
  tcbCOMPORT->setInsertPolicy(QComboBox::NoInsert);
  // Wide enough for a full device path (/dev/serial/by-id/usb-...): it reaches towards the
  // buttons as the window widens, up to a width that still reads as one field.
  const int comLeft = std::max(85, tlbCOM->x() + tlbCOM->width() + 4);
  tcbCOMPORT->setMaximumWidth(600);
  anchors->Add(tcbCOMPORT, QRect(comLeft, 13, 312 - 12 - comLeft, 24),
               Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);

  tsgTRK = new QTableWidget(1, 2, pnConfig);
  tsgTRK->verticalHeader()->hide();
  tsgTRK->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignTop);
  tsgTRK->horizontalHeader()->setSectionsClickable(false);
  tsgTRK->horizontalHeader()->setStretchLastSection(false);
  tsgTRK->setSelectionBehavior(QAbstractItemView::SelectRows);
  tsgTRK->setSelectionMode(QAbstractItemView::SingleSelection);
  tsgTRK->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tsgTRK->setShowGrid(true);
  tsgTRK->setItemDelegate(new TCenteredCellDelegate(tsgTRK));
  tsgTRK->setColumnWidth(0, 115);
  tsgTRK->setColumnWidth(1, 135);
  // Its bottom 28 pixels hold the meter test tolerance (below).
  anchors->Add(tsgTRK, QRect(1, 53, 651, 243), kAllSides);
  connect(tsgTRK, &QTableWidget::currentCellChanged, this, [this](int ARow, int, int, int) {
    // tsgTRKSelectCell: only configuration mode reacts; the move is never refused.
    if (FConfigMode) ApplyRowRule(*this, ARow);
  });
  tsgTRK->viewport()->installEventFilter(new TRightClickFilter(
      tsgTRK, [this](const QPoint& AGlobal) { ConfigMenuPopup(*this, AGlobal); }));

  tbtAdd = new QPushButton(QStringLiteral("Добавить ТРК"), pnConfig);
  anchors->Add(tbtAdd, QRect(312, 13, 112, 28), kTopRight);
  tbtEdit = new QPushButton(QStringLiteral("Изменить ТРК"), pnConfig);
  anchors->Add(tbtEdit, QRect(430, 13, 108, 28), kTopRight);
  tbtDel = new QPushButton(QStringLiteral("Удалить ТРК"), pnConfig);
  anchors->Add(tbtDel, QRect(544, 13, 107, 28), kTopRight);
  tbtnChangePass = new QPushButton(pnConfig);
  anchors->Add(tbtnChangePass, QRect(520, 328, 130, 28), kBottomRight);
  connect(tbtAdd, &QPushButton::clicked, this, &TForm1::tbtAddTRKClick);
  connect(tbtEdit, &QPushButton::clicked, this, &TForm1::tbtEditTRKClick);
  connect(tbtDel, &QPushButton::clicked, this, &TForm1::tbtRemoveTRKClick);
  connect(tbtnChangePass, &QPushButton::clicked, this, &TForm1::tbtnChangePassClick);
  tchkFastPoll = new QCheckBox(pnConfig);
  anchors->Add(tchkFastPoll, QRect(13, 331, 480, 24), Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
  // Only the operator's click stores the mode; setting the box from the file writes nothing.
  connect(tchkFastPoll, &QCheckBox::clicked, this, [this](bool AChecked) {
    const TPollMode old = DM->ReadPollMode(), mode = AChecked ? TPollMode::Fast : TPollMode::Standard;
    DM->WritePollMode(mode);
    if (old != mode)
      LogEvent(EventLog::Make(EventLog::TKind::PollModeChanged, std::nullopt,
                              old == TPollMode::Fast ? "fast" : "standard", AChecked ? "fast" : "standard"));
  });
  // The meter test tolerance, in a row between the dispenser list and the polling mode.
  tlbTolerance = new QLabel(pnConfig);
  anchors->Add(tlbTolerance, QRect(13, 302, 190, 20), Qt::BottomEdge | Qt::LeftEdge);
  tedTolerance = new QLineEdit(pnConfig);
  tedTolerance->setMaxLength(6);
  // A percentage with at most two decimals (point or comma): letters never get in.
  tedTolerance->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,3}([.,][0-9]{0,2})?")), tedTolerance));
  anchors->Add(tedTolerance, QRect(207, 299, 60, 24), Qt::BottomEdge | Qt::LeftEdge);
  // Whether the operator's name is asked when a shift opens: right of the tolerance.
  tchkAskOperator = new QCheckBox(pnConfig);
  anchors->Add(tchkAskOperator, QRect(290, 300, 360, 22), Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
  // Saved when the field is left (also by the click that leaves setup mode).
  connect(tedTolerance, &QLineEdit::editingFinished, this, &TForm1::SaveTolerance);

  tppmConfig = new QMenu(this);
  N1 = tppmConfig->addAction(QStringLiteral("Добавить ТРК"));
  N2 = tppmConfig->addAction(QStringLiteral("Изменить ТРК"));
  N3 = tppmConfig->addAction(QStringLiteral("Удалить ТРК"));
  connect(N1, &QAction::triggered, this, &TForm1::tbtAddTRKClick);
  connect(N2, &QAction::triggered, this, &TForm1::tbtEditTRKClick);
  connect(N3, &QAction::triggered, this, &TForm1::tbtRemoveTRKClick);

}

void TForm1::FitSetupButton() {
  // Every caption of the Settings tab in full, in whatever language: widths from the texts,
  // rows laid out from their fixed edge (design coordinates; the anchors follow the tab).
  auto* page = static_cast<TAnchors*>(FSettingsAnchors);
  auto* panel = static_cast<TAnchors*>(FPanelAnchors);
  if (!page || !panel) return;
  const auto hintW = [](QWidget* AWidget, int AMin) { return std::max(AMin, AWidget->sizeHint().width()); };
  // Top row: the setup-mode button at the right, wide enough for both of its captions, the
  // line monitor button left of it; the language label and list at the left.
  const QFontMetrics fm(tbtSave->font());
  const int save = std::max({169, fm.horizontalAdvance(::GetLangString(13)) + 24,
                             fm.horizontalAdvance(::GetLangString(14)) + 24, hintW(tbtSave, 0)});
  page->Replace(tbtSave, QRect(650 - save, 1, save, 29));
  const int monitor = hintW(tbtLineMonitor, 120);
  page->Replace(tbtLineMonitor, QRect(650 - save - 6 - monitor, 1, monitor, 29));
  // The event log's button left of the line monitor's; the language list gives way to it
  // (a language's name needs far less than the list's design width).
  const int events = hintW(tbtEventLog, 90);
  const int eventsLeft = 650 - save - 6 - monitor - 6 - events;
  page->Replace(tbtEventLog, QRect(eventsLeft, 1, events, 29));
  const int lang = hintW(tlbLang, 100);
  page->Replace(tlbLang, QRect(3, 8, lang, 16));
  const int langLeft = 3 + lang + 4;
  const int langW = std::clamp(eventsLeft - 6 - langLeft, std::min(110, hintW(tcbLang, 0)), 166);
  page->Replace(tcbLang, QRect(langLeft, 5, langW, 24));
  // The panel's first row: Remove, Edit, Add from the right, the port field takes the rest.
  int right = 651;
  for (QPushButton* b : {tbtDel, tbtEdit, tbtAdd}) {
    const int w = hintW(b, 100);
    right -= w;
    panel->Replace(b, QRect(right, 13, w, 28));
    right -= 6;
  }
  tlbCOM->adjustSize();
  panel->Replace(tlbCOM, QRect(QPoint(13, 16), tlbCOM->size()));
  const int comLeft = std::max(85, 13 + tlbCOM->width() + 4);
  panel->Replace(tcbCOMPORT, QRect(comLeft, 13, std::max(80, right - 6 - comLeft), 24));
  // The tolerance: its field after the whole label.
  const int tol = hintW(tlbTolerance, 60);
  panel->Replace(tlbTolerance, QRect(13, 302, tol, 20));
  panel->Replace(tedTolerance, QRect(13 + tol + 6, 299, 60, 24));
  const int askLeft = 13 + tol + 6 + 60 + 16;
  panel->Replace(tchkAskOperator, QRect(askLeft, 300, std::max(40, 650 - askLeft), 22));
  // The last row: the password button at the right, the polling box the rest.
  const int pass = hintW(tbtnChangePass, 130);
  panel->Replace(tbtnChangePass, QRect(650 - pass, 328, pass, 28));
  panel->Replace(tchkFastPoll, QRect(13, 331, 650 - pass - 8 - 13, 24));
}

void TForm1::DisableConfigControls() {
  for (QWidget* w : {static_cast<QWidget*>(tlbCOM), static_cast<QWidget*>(tcbCOMPORT),
                     static_cast<QWidget*>(tsgTRK), static_cast<QWidget*>(tbtAdd),
                     static_cast<QWidget*>(tbtEdit), static_cast<QWidget*>(tbtDel),
                     static_cast<QWidget*>(tbtnChangePass), static_cast<QWidget*>(tchkFastPoll),
                     static_cast<QWidget*>(tchkAskOperator), static_cast<QWidget*>(pnConfig)})
    w->setEnabled(false);
  tedTolerance->setEnabled(false);
}

void TForm1::EnableConfigControls() {
  for (QWidget* w : {static_cast<QWidget*>(tlbCOM), static_cast<QWidget*>(tcbCOMPORT),
                     static_cast<QWidget*>(tsgTRK), static_cast<QWidget*>(tbtAdd),
                     static_cast<QWidget*>(tbtnChangePass), static_cast<QWidget*>(tchkFastPoll),
                     static_cast<QWidget*>(tchkAskOperator), static_cast<QWidget*>(pnConfig)})
    w->setEnabled(true);
  tchkAskOperator->setChecked(AskOperatorSetting());
  tchkFastPoll->setChecked(DM->ReadPollMode() == TPollMode::Fast);
  ApplyRowRule(*this, tsgTRK->currentRow());
  tedTolerance->setText(LangHundredths(MeterTests::ReadTolerance(DM->zConConfig)));
  tedTolerance->setEnabled(true);
}

bool TForm1::SaveTolerance() {
  if (!FConfigMode || !tedTolerance->isEnabled() || FCheckingTolerance) return true;
  const int32_t old = MeterTests::ReadTolerance(DM->zConConfig);
  const QString oldText = LangHundredths(old);
  const std::optional<int32_t> v = ToleranceFromText(tedTolerance->text());
  if (!v) {
    // Said at once, and the field shows again the tolerance that stays.
    FCheckingTolerance = true;
    tedTolerance->setText(oldText);
    // The press on "Leave setup mode" that took the focus from the field does not also
    // leave: its release belongs to the box (events run again once the box is gone).
    FToleranceRefused = true;
    QTimer::singleShot(0, this, [this] { FToleranceRefused = false; });
    ::MsgBox(::GetLangString(lang::lsToleranceRefused).arg(oldText), ::GetLangString(47), MB_OK_);
    FCheckingTolerance = false;
    return false;
  }
  if (*v != old) MeterTests::WriteTolerance(DM->zConConfig, *v);
  if (const int32_t now = MeterTests::ReadTolerance(DM->zConConfig); now != old)
    LogEvent(EventLog::Make(EventLog::TKind::ToleranceChanged, std::nullopt,
                            EventLog::Hundredths(old), EventLog::Hundredths(now)));
  tedTolerance->setText(LangHundredths(MeterTests::ReadTolerance(DM->zConConfig)));
  return true;
}

std::optional<int32_t> ToleranceFromText(const QString& AText) {
  const QString t = AText.trimmed();
  if (t.isEmpty()) return std::nullopt;
  for (const QChar c : t)
    if (!c.isDigit() && c != u'.' && c != u',') return std::nullopt;
  const std::optional<int32_t> v = MeterMath::ParseHundredths(t.toStdString());
  if (!v || *v <= 0 || *v > 10000) return std::nullopt;
  return v;
}

void TForm1::SaveComPort() {
  // Writes TRKCOM only when the text differs from the stored value.
  const std::optional<std::string> old = DM->ReadPar("TRKCOM");
  const std::string port = tcbCOMPORT->currentText().toStdString();
  DM->WritePar("TRKCOM", port);
  if (old != port) LogEvent(EventLog::Make(EventLog::TKind::PortChanged, std::nullopt, old, port));
}

void TForm1::ReadPasswordParam() {
  if (const auto stored = DM->ReadPar("PASS")) {
    FPassword = QString::fromStdString(*stored);
    return;
  }
  // No PASS row: the installation's initial password applies, if there is one.
  if (auto initial = ReadInitialPassword(".")) {
    FPassword = QString::fromStdString(HashPassword(*initial));
    WipeString(*initial);
    return;
  }
  FPassword.clear();  // no password stored
}

void TForm1::SavePassword() {
  const auto stored = DM->ReadPar("PASS");
  const std::string value = FPassword.toStdString();
  if (stored && *stored == value) return;
  DM->WritePassword(value);
  LogEvent(EventLog::Make(EventLog::TKind::PasswordChanged));  // never the value
}

int TForm1::GetTRKKey(int ATRKNo, int AAdress) { return DM->GetTRKKey(ATRKNo, AAdress); }

void TForm1::tbtSaveClick() {
  if (FConfigMode) {
    // A tolerance typed and not yet taken is checked first: refused, it is said so, the
    // field shows the stored one again and setup mode stays on for a correction.
    if (FToleranceRefused) return;
    // The port is saved first: a failed save leaves setup mode on, with the error shown.
    try {
      if (!SaveTolerance()) return;
      SaveComPort();
    } catch (const std::exception& e) {
      ReportError(QString::fromUtf8(e.what()));
      return;
    }
    tbtSave->setText(::GetLangString(13));
    FConfigMode = false;
    DisableConfigControls();
    StartLine();
    LoadDuty();
    LogEvent(EventLog::Make(EventLog::TKind::SetupLeft));
    return;
  }

  if (!AllTRKsIdle()) {
    ::MsgBox(::GetLangString(15) + QLatin1Char('\n') + ::GetLangString(88).arg(BusyTRKList()),
             ::GetLangString(47), MB_OK_);
    return;
  }
  // Read now from Config.db, not kept from the start: the stored row is the truth.
  ReadPasswordParam();
  if (!DM->HasConfigPassword()) {
    // No password stored yet (no PASS row, no Install.ini): the first entry sets one.
    bool stored = false;
    ChangePass->AskNewPassword([this, &stored](const QString& AHash) {
      FPassword = AHash;
      SavePassword();
      stored = true;
    }, /*AFirst=*/true);
    if (!stored) return;
  } else if (!fPass->AskPassword(
                 [](const std::string& ATyped) { return DM->CheckConfigPassword(ATyped); })) {
    return;
  } else {
    ReadPasswordParam();  // a legacy plain value is a hash now
  }
  bool closed = false;
  if (DM->ZQOrders.Active() && DM->ZQOrders.RecordCount() > 0) {
    if (::MsgBox(::GetLangString(74), ::GetLangString(47), MB_OKCANCEL_) != ID_OK_) return;
    if (!CloseDuty(15)) return;
    closed = true;
  }
  // The boxes above let ticks run: a dispenser may have become busy meanwhile. Nothing is
  // handled between this last look and the line's stop.
  if (!SettleOrdersBeforeStop(15)) return;
  FConfigMode = true;
  StopLine("setup mode");
  LogEvent(EventLog::Make(EventLog::TKind::SetupEntered));
  tbtSave->setText(::GetLangString(14));
  EnableConfigControls();
  // The close opened a shift: who works it is asked once setup mode is on.
  if (closed) AskOperatorName();
}

void TForm1::TntTabSheet3Show() {
  tsgTRK->setColumnCount(2);
  auto title = [this](int ACol, int AString) {
    QTableWidgetItem* it = tsgTRK->horizontalHeaderItem(ACol);
    if (!it) {
      it = new QTableWidgetItem;
      tsgTRK->setHorizontalHeaderItem(ACol, it);
    }
    it->setText(::GetLangString(AString));
  };
  title(0, 19);
  title(1, 20);

  const std::vector<TTRKRow> rows = DM->ReadTRKs();
  // One data row per dispenser; an empty one when there is none. Resized in one step so
  // that the current row stays where it was.
  tsgTRK->setRowCount(rows.empty() ? 1 : static_cast<int>(rows.size()));
  if (rows.empty()) {
    SetCellText(tsgTRK, 0, 0, QString());
    SetCellText(tsgTRK, 0, 1, QString());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SetCellText(tsgTRK, static_cast<int>(i), 0, QString::number(rows[i].TRKNo));
    SetCellText(tsgTRK, static_cast<int>(i), 1, QString::number(rows[i].Adress));
  }
  // The empty row of an empty list is never shown selected: there is nothing in it to act on.
  for (int r = 0; r < tsgTRK->rowCount(); ++r)
    for (int c = 0; c < 2; ++c)
      if (QTableWidgetItem* it = tsgTRK->item(r, c))
        it->setFlags(rows.empty() ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  if (tsgTRK->currentRow() < 0) tsgTRK->setCurrentCell(0, 0);
  if (rows.empty()) tsgTRK->clearSelection();
  // The list changed under the current row (a dispenser added to an empty list, the last
  // one removed): Edit and Remove follow it.
  if (FConfigMode) ApplyRowRule(*this, tsgTRK->currentRow());
}

void TForm1::tbtAddTRKClick() {
  const std::vector<TTRKRow> before = DM->ReadTRKs();
  fAddForm->AddTRK();
  LogPumpChanges(before);
  TntTabSheet3Show();
}

void TForm1::tbtEditTRKClick() {
  const int row = tsgTRK->currentRow();
  if (row >= 0 && !RowIsEmpty(tsgTRK, row)) {
    const int n = CellText(tsgTRK, row, 0).toInt();
    const int a = CellText(tsgTRK, row, 1).toInt();
    const int key = GetTRKKey(n, a);
    const std::vector<TTRKRow> before = DM->ReadTRKs();
    if (key >= 0) fAddForm->EditTRK(key, n, a);
    LogPumpChanges(before);
  }
  TntTabSheet3Show();
}

void TForm1::tbtRemoveTRKClick() {
  const int row = tsgTRK->currentRow();
  if (row < 0) return;  // no data row current
  if (!RowIsEmpty(tsgTRK, row)) {
    const QString n = CellText(tsgTRK, row, 0);
    const QString a = CellText(tsgTRK, row, 1);
    // The question as one sentence of the language ("Remove pump 3?"); a language file
    // without it asks in the older form, text 10 followed by " №", the number and " ?".
    const QString whole = ::GetLangString(192);
    const QString text = whole.contains(QLatin1String("%1"))
                             ? whole.arg(n)
                             : ::GetLangString(10) + QStringLiteral(" №") + n + QStringLiteral(" ?");
    const std::vector<TTRKRow> before = DM->ReadTRKs();
    if (::MsgBox(text, ::GetLangString(11), MB_OKCANCEL_) == ID_OK_) DM->DeleteTRK(n.toInt(), a.toInt());
    LogPumpChanges(before);
  }
  TntTabSheet3Show();
}

void TForm1::tbtnChangePassClick() {
  ChangePass->AskNewPassword([this](const QString& AHash) {
    FPassword = AHash;
    SavePassword();
  });
}
