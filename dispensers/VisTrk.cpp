// SPDX-License-Identifier: MIT
#include "VisTrk.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <qdrawutil.h>

#include <cmath>

#include "../i18n/LangTable.h"

namespace {

constexpr int kPanelWidth = 193;
constexpr int kPanelHeight = 310;

// A frame whose only child always covers it (the two display fields).
class TFillFrame : public QFrame {
 public:
  using QFrame::QFrame;
  void FillChildren() {
    for (QObject* o : children())
      if (auto* w = qobject_cast<QWidget*>(o)) w->setGeometry(rect());
  }
 protected:
  void resizeEvent(QResizeEvent* AEvent) override {
    QFrame::resizeEvent(AEvent);
    FillChildren();
  }
};

// The group box drawn with its frame line through the middle of the caption, so that the
// controls from the top of the box downwards lie inside the frame.
class TPanelBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    // An etched line: a dark one with a light one inside.
    qDrawShadeRect(&p, rect().adjusted(0, fm.height() / 2, 0, 0), palette(), true, 1, 0);
    if (title().isEmpty()) return;
    const QRect caption(fm.averageCharWidth(), 0, fm.horizontalAdvance(title()) + 4, fm.height());
    p.fillRect(caption, palette().brush(backgroundRole()));
    style()->drawItemText(&p, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                          foregroundRole());
  }
};

// The mode button's hint is looked up when it is about to show: it names the other mode,
// which follows the caption the dispenser set last.
class TModeHint : public QObject {
 public:
  TModeHint(TVisTRK* APanel) : QObject(APanel), FPanel(APanel) {}

 protected:
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::ToolTip && AObj == FPanel->FAutoBtn)
      FPanel->FAutoBtn->setToolTip(FPanel->AutoButtonToolTip());
    return QObject::eventFilter(AObj, AEvent);
  }

 private:
  TVisTRK* FPanel;
};

// Filters the money fields' context-menu events for the panel.
class TPopupSuppressor : public QObject {
 public:
  using QObject::QObject;
 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::ContextMenu) {
      TVisTRK::SuppressContextPopup(static_cast<QContextMenuEvent*>(AEvent));
      return true;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }
};

int PixelsOf(const QFont& AFont, const QWidget* AWidget) {
  if (AFont.pixelSize() > 0) return AFont.pixelSize();
  return qRound(AFont.pointSizeF() * AWidget->logicalDpiY() / 72.0);
}

// Gives AWidget a font of its own (family, size and weight fixed, so that a parent's font
// change does not reach it), starting from the toolkit's default for its class.
// APixelSize > 0 sets the character height in pixels; APixelDelta adds to the default's.
void SetOwnFont(QWidget* AWidget, bool ABold = false, int APixelSize = 0, int APixelDelta = 0) {
  QFont f = QApplication::font(AWidget);
  f.setFamily(f.family());
  if (APixelSize > 0)
    f.setPixelSize(APixelSize);
  else if (APixelDelta != 0)
    f.setPixelSize(PixelsOf(f, AWidget) + APixelDelta);
  else if (f.pointSize() > 0)
    f.setPointSize(f.pointSize());
  else
    f.setPixelSize(f.pixelSize());
  f.setBold(ABold);
  AWidget->setFont(f);
}

// A caption whose text no longer fits (a longer language text, a larger font) grows to the
// side away from the edge it is aligned to, as an auto-sized caption does; it never shrinks,
// so a text that fits keeps the layout's place and size.
void FitLabel(QLabel* ALabel) {
  const int need = ALabel->fontMetrics().horizontalAdvance(ALabel->text()) + 1;
  const QRect g = ALabel->geometry();
  if (need <= g.width()) return;
  if (ALabel->alignment() & Qt::AlignRight)
    ALabel->setGeometry(g.right() + 1 - need, g.top(), need, g.height());
  else
    ALabel->setGeometry(g.left(), g.top(), need, g.height());
}

void SetFontPoints(QWidget* AWidget, int APoints) {
  QFont f = AWidget->font();
  f.setPointSize(qMax(1, APoints));  // a font cannot shrink to nothing
  AWidget->setFont(f);
}

}  // namespace

TVisTRK::TVisTRK(QWidget* AOwner) : QWidget(AOwner) {
  resize(kPanelWidth, kPanelHeight);
}

TVisTRK::~TVisTRK() {
  delete FGroupAlive.data();
}

int TVisTRK::TruncScaled(int AValue, double AFactor) {
  const long double x = static_cast<long double>(AValue) * static_cast<long double>(AFactor);
  return static_cast<int>(std::trunc(x));
}

int TVisTRK::RoundScaled(int AValue, double AFactor) {
  const long double x = static_cast<long double>(AValue) * static_cast<long double>(AFactor);
  const long double lower = std::floor(x);
  const long double diff = x - lower;
  long double r = lower;
  if (diff > 0.5L)
    r = lower + 1;
  else if (diff == 0.5L)
    r = std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
  return static_cast<int>(r);
}

int TVisTRK::FontPoints(const QWidget* AWidget) {
  const QFont f = AWidget->font();
  if (f.pointSize() > 0) return f.pointSize();
  return qRound(f.pixelSize() * 72.0 / AWidget->logicalDpiY());
}

void TVisTRK::SuppressContextPopup(QContextMenuEvent* AEvent) { AEvent->accept(); }

void TVisTRK::Build(QWidget* ATab, int ALeft, int ATop, int ANumber) {
  delete FGroupAlive.data();
  auto* suppressor = new TPopupSuppressor(this);

  FGroup = new TPanelBox(ATab);
  FGroupAlive = FGroup;
  SetOwnFont(FGroup);
  FGroup->setGeometry(ALeft, ATop, kPanelWidth, kPanelHeight);
  FGroup->setTitle(GetLangString(23) + QString::number(ANumber));

  enum TAlign { Left, Right };
  auto label = [this](int l, int t, int w, int h, TAlign a, bool bold, int text,
                      int pixels = 0) {
    auto* lbl = new QLabel(FGroup);
    SetOwnFont(lbl, bold, pixels);
    lbl->setGeometry(l, t, w, h);
    lbl->setAlignment((a == Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    lbl->setText(GetLangString(text));
    lbl->setAttribute(Qt::WA_TransparentForMouseEvents);
    FitLabel(lbl);
    return lbl;
  };
  auto money = [suppressor](QWidget* parent, int l, int t, int w, int h, int maxLength) {
    auto* e = new TQMoneyEdit(parent);
    SetOwnFont(e, false, 0, 4);
    e->setGeometry(l, t, w, h);
    e->SetMaxLength(maxLength);
    e->SetDecimals(2);
    e->SetValue(0);
    e->installEventFilter(suppressor);
    return e;
  };
  auto frame = [this](int l, int t, int w, int h) {
    auto* f = new TFillFrame(FGroup);
    SetOwnFont(f);
    f->setGeometry(l, t, w, h);
    f->setFrameShape(QFrame::NoFrame);
    f->setEnabled(false);
    return f;
  };
  auto button = [this](int l, int t, int w, int h, int text) {
    auto* b = new QPushButton(FGroup);
    SetOwnFont(b);
    b->setGeometry(l, t, w, h);
    b->setText(GetLangString(text));
    return b;
  };

  FFlagLabel = label(11, 29, 97, 14, Left, false, 44);
  FPriceCaption = label(154, 10, 25, 14, Right, false, 24);
  FDoseHeader = label(11, 55, 47, 14, Left, true, 52);
  FDoseLitrCaption = label(56, 72, 33, 14, Right, false, 53);
  FDoseCashCaption = label(142, 72, 36, 14, Right, false, 54);
  FOutHeader = label(11, 125, 70, 14, Left, true, 55);
  FOutLitrCaption = label(56, 141, 33, 14, Right, false, 53);
  FOutCashCaption = label(142, 141, 36, 14, Right, false, 54);
  FStateCaption = label(11, 191, 62, 14, Left, false, 56);
  FStateLabel = label(96, 206, 82, 16, Right, true, 42, 13);
  FLitrInEdit = money(FGroup, 11, 90, 78, 24, 8);
  FCashInEdit = money(FGroup, 101, 90, 78, 24, 8);
  FPriceEdit = money(FGroup, 121, 30, 59, 24, 6);
  FPriceEdit->setFocusPolicy(Qt::ClickFocus);  // no tab stop
  FLitrOutPanel = frame(11, 158, 78, 24);
  FLitrOutEdit = money(FLitrOutPanel, 0, 0, 78, 24, 16);
  FCashOutPanel = frame(101, 158, 78, 24);
  FCashOutEdit = money(FCashOutPanel, 0, 0, 78, 24, 16);
  FStartStopBtn = button(96, 235, 82, 25, 32);
  FAutoBtn = button(11, 270, 168, 25, 48);
  FAutoBtn->installEventFilter(new TModeHint(this));
  // The flag label explains itself on hover.
  FFlagLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  FFlagLabel->setToolTip(GetLangString(197));

  // The display fields sit in disabled frames only so that they take no focus: they keep
  // the colours of a normal field.
  for (TQMoneyEdit* e : {FLitrOutEdit, FCashOutEdit}) {
    QPalette p = e->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::Window,
                                     QPalette::WindowText, QPalette::Button})
      p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    e->setPalette(p);
  }

  QWidget::setTabOrder(FLitrInEdit, FCashInEdit);
  QWidget::setTabOrder(FCashInEdit, FStartStopBtn);
  QWidget::setTabOrder(FStartStopBtn, FAutoBtn);

  FGroup->show();
}

void TVisTRK::ApplyLanguage(int ANumber, bool AAutomatic) {
  if (!FGroupAlive) return;
  FGroup->setTitle(GetLangString(23) + QString::number(ANumber));
  FPriceCaption->setText(GetLangString(24));
  FDoseHeader->setText(GetLangString(52));
  FDoseLitrCaption->setText(GetLangString(53));
  FDoseCashCaption->setText(GetLangString(54));
  FOutHeader->setText(GetLangString(55));
  FOutLitrCaption->setText(GetLangString(53));
  FOutCashCaption->setText(GetLangString(54));
  FStateCaption->setText(GetLangString(56));
  FAutoBtn->setText(GetLangString(AAutomatic ? 49 : 48));
  FStartStopBtn->setText(GetLangString(FStartStopCaption));
  FAutoBtn->setToolTip(AutoButtonToolTip());
  FFlagLabel->setToolTip(GetLangString(197));
  for (QLabel* l : FGroup->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) FitLabel(l);
  for (TQMoneyEdit* e : FGroup->findChildren<TQMoneyEdit*>()) e->UseLanguageSeparators();
}

QString TVisTRK::AutoButtonToolTip() const {
  if (!FGroupAlive) return QString();
  return GetLangString(FAutoBtn->text() == GetLangString(49) ? 194 : 193);
}

void TVisTRK::SetPos(int ALeft, int ATop) {
  if (FGroupAlive) FGroup->move(ALeft, ATop);
}

void TVisTRK::ScaleTo(int AHeight) {
  if (!FGroupAlive || FGroup->height() <= 0) return;
  if (FNatural.empty()) {
    FNatural.push_back({FGroup, FGroup->geometry(), FGroup->font()});
    for (QWidget* w : FGroup->findChildren<QWidget*>())
      FNatural.push_back({w, w->geometry(), w->font()});
  }
  // A row too low for the 6-pixel margin leaves nothing to show.
  const double k = AHeight > 6 ? static_cast<double>(AHeight - 6) / FGroup->height() : 0.0;

  FGroup->resize(TruncScaled(FGroup->width(), k), TruncScaled(FGroup->height(), k));
  SetFontPoints(FGroup, TruncScaled(FontPoints(FGroup), k));

  for (QObject* o : FGroup->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    const QRect g = w->geometry();
    w->setGeometry(TruncScaled(g.left(), k), TruncScaled(g.top(), k),
                   TruncScaled(g.width(), k), TruncScaled(g.height(), k));
    if (auto* l = qobject_cast<QLabel*>(w)) {
      SetFontPoints(w, TruncScaled(FontPoints(w), k));
      FitLabel(l);
    } else if (qobject_cast<TQMoneyEdit*>(w) || qobject_cast<QPushButton*>(w)) {
      SetFontPoints(w, TruncScaled(FontPoints(w), k));
    } else if (auto* f = qobject_cast<QFrame*>(w)) {
      for (QObject* c : f->children()) {
        if (auto* inner = qobject_cast<QWidget*>(c)) {
          SetFontPoints(inner, RoundScaled(FontPoints(inner), k));
          inner->setGeometry(f->rect());
        }
      }
    }
  }
}

void TVisTRK::RestoreNaturalSize() {
  for (const TNaturalPart& p : FNatural) {
    if (!p.Widget) continue;
    p.Widget->setFont(p.Font);
    p.Widget->setGeometry(p.Geometry);
  }
}

int TVisTRK::WidthForHeight(int AHeight) const {
  if (!FGroupAlive || FGroup->height() <= 0) return 0;
  return RoundScaled(FGroup->width(), static_cast<double>(AHeight - 6) / FGroup->height());
}

int TVisTRK::HeightForWidth(int AWidth) const {
  if (!FGroupAlive || FGroup->width() <= 0) return 0;
  return RoundScaled(FGroup->height(), static_cast<double>(AWidth - 6) / FGroup->width());
}
