// SPDX-License-Identifier: MIT
// The dispenser panel: layout after Build, scaling, sizing, relabelling, fonts, focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "LangTable.h"
#include "VisTrk.h"

// Readable values in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
// googletest uses this overload to print QRect values in failed geometry checks, as left,top
// widthxheight (for example 11,29 97x14), so a wrong place reads like the layout table.
inline void PrintTo(const QRect& ARect, std::ostream* AOut) {
  *AOut << ARect.left() << "," << ARect.top() << " " << ARect.width() << "x" << ARect.height();
}

namespace {

// Short texts: every caption fits its place in the layout.
const char kLangA[] =
    "0=Alpha\n23=P \n24=Pr\n32=Go\n42=?\n44=F\n48=Man\n49=Aut\n52=D\n53=L\n54=M\n"
    "55=Out\n56=S:\n";
// Long texts: captions wider than their places.
const char kLangB[] =
    "0=Beta\n23=Colonne \n24=Prix unitaire\n32=Arret\n42=Inconnu\n44=Sans drapeau\n"
    "48=Manuel\n49=Automatique\n52=Dose demandee\n53=Litres servis\n54=Somme\n"
    "55=Servi\n56=Etat:\n";

// Each call builds a fresh table and installs it globally, so every later GetLangString call reads
// it. A panel that is already built keeps its captions until ApplyLanguage is called, which is why
// the relabelling tests call it right after this.
void UseLanguage(const char* ABytes) {
  auto table = std::make_shared<TLangTable>();
  table->LoadFromBytes(QByteArray(ABytes));
  SetLangTable(table);
}

// Each test gets a fresh 800x600 tab, which SetUp does not show, and panel number 3 built at 5,7
// under the short texts. Tests that need focus, tooltips or global positions show the tab
// themselves.
class VisTrkTest : public ::testing::Test {
 protected:
  // The language must be installed before Build, because Build reads its captions and title from
  // the current table.
  void SetUp() override {
    UseLanguage(kLangA);
    FTab = std::make_unique<QWidget>();
    FTab->resize(800, 600);
    FVis = std::make_unique<TVisTRK>();
    FVis->Build(FTab.get(), 5, 7, 3);
  }
  // The panel goes before its tab, the usual order; SetPosAndDestruction covers the reverse. The
  // table is global, so it is cleared so that no later test inherits language A or B.
  void TearDown() override {
    FVis.reset();
    FTab.reset();
    SetLangTable(nullptr);
  }

  // Pairs a control with its name so that a failing geometry check says which control is off.
  struct TPlace {
    const char* Name;
    QWidget* Widget;
  };
  // The controls directly in the group box, in the order of the layout table.
  std::vector<TPlace> Controls() const {
    // This order must match kBuilt and the scaled tables entry by entry. It must also match the
    // group box's creation order, which BuildPlacesEveryControlOfTheLayout checks.
    TVisTRK& v = *FVis;
    return {{"FFlagLabel", v.FFlagLabel},           {"FPriceCaption", v.FPriceCaption},
            {"FDoseHeader", v.FDoseHeader},         {"FDoseLitrCaption", v.FDoseLitrCaption},
            {"FDoseCashCaption", v.FDoseCashCaption}, {"FOutHeader", v.FOutHeader},
            {"FOutLitrCaption", v.FOutLitrCaption}, {"FOutCashCaption", v.FOutCashCaption},
            {"FStateCaption", v.FStateCaption},     {"FStateLabel", v.FStateLabel},
            {"FLitrInEdit", v.FLitrInEdit},         {"FCashInEdit", v.FCashInEdit},
            {"FPriceEdit", v.FPriceEdit},           {"FLitrOutPanel", v.FLitrOutPanel},
            {"FCashOutPanel", v.FCashOutPanel},     {"FStartStopBtn", v.FStartStopBtn},
            {"FAutoBtn", v.FAutoBtn}};
  }

  // Checks the group size, then each control's geometry against the rectangle at the same index.
  // The count is asserted first so that a short table stops the test instead of indexing past its
  // end.
  void ExpectLayout(const QSize& AGroup, const std::vector<QRect>& ARects) {
    EXPECT_EQ(FVis->FGroup->size(), AGroup);
    const auto controls = Controls();
    ASSERT_EQ(controls.size(), ARects.size());
    for (size_t i = 0; i < controls.size(); ++i)
      EXPECT_EQ(controls[i].Widget->geometry(), ARects[i]) << controls[i].Name;
    // The display fields fill their frames.
    EXPECT_EQ(FVis->FLitrOutEdit->geometry(), FVis->FLitrOutPanel->rect());
    // A display field fills its frame when its geometry equals the frame's rect(): at 0,0 and the
    // same size, both at natural size and after scaling.
    EXPECT_EQ(FVis->FCashOutEdit->geometry(), FVis->FCashOutPanel->rect());
  }

  // The group box is a Qt child of FTab, so deleting the tab also deletes the panel's widgets.
  std::unique_ptr<QWidget> FTab;
  std::unique_ptr<TVisTRK> FVis;
};

// Left, top, width, height in the order of Controls().
const std::vector<QRect> kBuilt = {
    {11, 29, 97, 14},  {154, 10, 25, 14},  {11, 55, 47, 14},  {56, 72, 33, 14},
    {142, 72, 36, 14}, {11, 125, 70, 14},  {56, 141, 33, 14}, {142, 141, 36, 14},
    {11, 191, 62, 14}, {96, 206, 82, 16},  {11, 90, 78, 24},  {101, 90, 78, 24},
    {121, 30, 59, 24}, {11, 158, 78, 24},  {101, 158, 78, 24}, {96, 235, 82, 25},
    {11, 270, 168, 25}};

// Build sizes the panel at 193x310 and places it at the given 5,7 inside the tab, but the panel is
// not visible, since the tab is never shown.
TEST_F(VisTrkTest, BuildPlacesEveryControlOfTheLayout) {
  EXPECT_EQ(FVis->size(), QSize(193, 310));
  EXPECT_FALSE(FVis->isVisible());
  EXPECT_EQ(FVis->FGroup->parentWidget(), FTab.get());
  EXPECT_EQ(FVis->FGroup->geometry(), QRect(5, 7, 193, 310));
  ExpectLayout(QSize(193, 310), kBuilt);
  for (const auto& c : Controls()) EXPECT_EQ(c.Widget->parentWidget(), FVis->FGroup) << c.Name;
  EXPECT_EQ(FVis->FLitrOutEdit->parentWidget(), FVis->FLitrOutPanel);
  EXPECT_EQ(FVis->FCashOutEdit->parentWidget(), FVis->FCashOutPanel);
  // Child order is the table's order (ScaleTo walks it).
  std::vector<QWidget*> order;
  // children() lists children in the order they were added; qobject_cast keeps only the widgets,
  // so non-widget children do not shift the comparison.
  for (QObject* o : FVis->FGroup->children())
    if (auto* w = qobject_cast<QWidget*>(o)) order.push_back(w);
  const auto controls = Controls();
  ASSERT_EQ(order.size(), controls.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], controls[i].Widget) << i;
}

TEST_F(VisTrkTest, BuildSetsTextsAlignmentAndFields) {
  TVisTRK& v = *FVis;
  // The title is string 23 with the panel number appended; under language A that is "P " and "3".
  EXPECT_EQ(v.FGroup->title(), GetLangString(23) + "3");
  const std::pair<QLabel*, int> texts[] = {
      {v.FFlagLabel, 44},      {v.FPriceCaption, 24},   {v.FDoseHeader, 52},
      {v.FDoseLitrCaption, 53}, {v.FDoseCashCaption, 54}, {v.FOutHeader, 55},
      {v.FOutLitrCaption, 53}, {v.FOutCashCaption, 54}, {v.FStateCaption, 56},
      {v.FStateLabel, 42}};
  // Each label is compared with the string number it should show, and that number is printed on
  // failure.
  for (const auto& [label, n] : texts) EXPECT_EQ(label->text(), GetLangString(n)) << n;
  EXPECT_EQ(v.FStartStopBtn->text(), GetLangString(32));
  EXPECT_EQ(v.FAutoBtn->text(), GetLangString(48));

  // Captions beside fields and the state text are right-aligned; headers, the flag and the state
  // caption are left-aligned.
  for (QLabel* l : {v.FPriceCaption, v.FDoseLitrCaption, v.FDoseCashCaption,
                    v.FOutLitrCaption, v.FOutCashCaption, v.FStateLabel})
    EXPECT_TRUE(l->alignment() & Qt::AlignRight) << l->text().toStdString();
  for (QLabel* l : {v.FFlagLabel, v.FDoseHeader, v.FOutHeader, v.FStateCaption})
    EXPECT_TRUE(l->alignment() & Qt::AlignLeft) << l->text().toStdString();

  // The entry fields take 8 characters and the price 6; the display fields keep 16, which is the
  // field's own default. Every field shows two decimals and starts at 0.00.
  const struct {
    TQMoneyEdit* Edit;
    int MaxLength;
  } fields[] = {{v.FLitrInEdit, 8}, {v.FCashInEdit, 8}, {v.FPriceEdit, 6},
                {v.FLitrOutEdit, 16}, {v.FCashOutEdit, 16}};
  for (const auto& f : fields) {
    EXPECT_EQ(f.Edit->MaxLength(), f.MaxLength);
    EXPECT_EQ(f.Edit->Decimals(), 2);
    EXPECT_EQ(f.Edit->text(), "0.00");
  }
  // The display fields' frames have no bevel and take no input.
  for (QFrame* f : {v.FLitrOutPanel, v.FCashOutPanel}) {
    // The frames have no bevel of their own; the disabled display field inside draws the box.
    EXPECT_EQ(f->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(f->isEnabled());
  }
  EXPECT_FALSE(v.FLitrOutEdit->isEnabled());
  EXPECT_FALSE(v.FCashOutEdit->isEnabled());
  // Shown like a normal field although disabled.
  EXPECT_EQ(v.FLitrOutEdit->palette().color(QPalette::Disabled, QPalette::Text),
            v.FLitrOutEdit->palette().color(QPalette::Active, QPalette::Text));
}

TEST_F(VisTrkTest, FontsOfTheLayout) {
  TVisTRK& v = *FVis;
  const QFont base = QApplication::font(v.FFlagLabel);
  // The application font's point size converted to pixels: points x DPI / 72, so 9 pt at 96 DPI
  // gives 12 px.
  const int basePixels = qRound(base.pointSizeF() * v.FFlagLabel->logicalDpiY() / 72.0);
  for (QWidget* w : {static_cast<QWidget*>(v.FDoseHeader), static_cast<QWidget*>(v.FOutHeader),
                     static_cast<QWidget*>(v.FStateLabel)})
    EXPECT_TRUE(w->font().bold());
  for (QWidget* w : {static_cast<QWidget*>(v.FFlagLabel), static_cast<QWidget*>(v.FStateCaption),
                     static_cast<QWidget*>(v.FStartStopBtn)})
    EXPECT_FALSE(w->font().bold());
  // The state text is a fixed 13-pixel bold font, while the money fields are 4 pixels above the
  // base font.
  EXPECT_EQ(v.FStateLabel->font().pixelSize(), 13);
  for (TQMoneyEdit* e : {v.FPriceEdit, v.FLitrInEdit, v.FCashInEdit, v.FLitrOutEdit, v.FCashOutEdit})
    EXPECT_EQ(QFontInfo(e->font()).pixelSize(), basePixels + 4);
  EXPECT_EQ(QFontInfo(v.FFlagLabel->font()).pixelSize(), basePixels);

  // Every control has a font of its own: a change of the group box's does not reach it.
  QFont big = v.FGroup->font();
  // A 30-point bold group font would reach any child whose font attributes were left unset. The
  // unchanged label and field prove that Build gave each control a font of its own.
  big.setPointSize(30);
  big.setBold(true);
  v.FGroup->setFont(big);
  EXPECT_EQ(QFontInfo(v.FFlagLabel->font()).pixelSize(), basePixels);
  EXPECT_FALSE(v.FFlagLabel->font().bold());
  EXPECT_EQ(QFontInfo(v.FLitrOutEdit->font()).pixelSize(), basePixels + 4);
}

// The height of 426 gives a factor of 420/310. For the flag label, 11,29 97x14 gives 14.9, 39.3,
// 131.4 and 18.97, which truncate to 14,39 131x18. The width 193 x 1.3548 = 261.48 gives 261.
TEST_F(VisTrkTest, ScaleTo426GivesThe261By419Panel) {
  FVis->ScaleTo(426);
  // Trunc of value x (420 / 310): 62 x k lies just below 84 and gives 83.
  ExpectLayout(QSize(261, 419),
               {{14, 39, 131, 18},  {208, 13, 33, 18},  {14, 74, 63, 18},  {75, 97, 44, 18},
                {192, 97, 48, 18},  {14, 169, 94, 18},  {75, 191, 44, 18}, {192, 191, 48, 18},
                {14, 258, 83, 18},  {130, 279, 111, 21}, {14, 121, 105, 32}, {136, 121, 105, 32},
                {163, 40, 79, 32},  {14, 214, 105, 32}, {136, 214, 105, 32}, {130, 318, 111, 33},
                {14, 365, 227, 33}});
  // ScaleTo changes only sizes and the places inside the group; the group keeps its place in the
  // tab.
  EXPECT_EQ(FVis->FGroup->pos(), QPoint(5, 7));  // only SetPos moves the panel
}

// A height of 161 gives k = 155/310 = 0.5, so 193 becomes 96.5, truncated to 96. The flag label
// 11,29 97x14 becomes 5,14 48x7.
TEST_F(VisTrkTest, ScaleToOtherHeights) {
  {
    SCOPED_TRACE("half size");
    TVisTRK v;
    v.Build(FTab.get(), 0, 0, 1);
    v.ScaleTo(161);
    EXPECT_EQ(v.FGroup->size(), QSize(96, 155));
    EXPECT_EQ(v.FFlagLabel->geometry(), QRect(5, 14, 48, 7));
    EXPECT_EQ(v.FAutoBtn->geometry(), QRect(5, 135, 84, 12));
    EXPECT_EQ(v.FCashOutEdit->geometry(), QRect(0, 0, 39, 12));
  }
  {
    SCOPED_TRACE("natural size");
    TVisTRK v;
    v.Build(FTab.get(), 0, 0, 1);
    // A height of 316 gives k = 310/310 = 1, so the layout is unchanged.
    v.ScaleTo(316);
    EXPECT_EQ(v.FGroup->size(), QSize(193, 310));
    EXPECT_EQ(v.FStateCaption->geometry(), QRect(11, 191, 62, 14));
  }
  {
    SCOPED_TRACE("600");
    TVisTRK v;
    v.Build(FTab.get(), 0, 0, 1);
    v.ScaleTo(600);
    EXPECT_EQ(v.FGroup->size(), QSize(369, 593));  // 310 x (594 / 310) lies below 594
    EXPECT_EQ(v.FAutoBtn->geometry(), QRect(21, 517, 321, 47));
  }
  {
    SCOPED_TRACE("too low");
    TVisTRK v;
    v.Build(FTab.get(), 0, 0, 1);
    // A height below 6 gives a factor of zero or less, so the group collapses to 0x0 while fonts
    // keep at least 1 point.
    v.ScaleTo(4);
    EXPECT_EQ(v.FGroup->size(), QSize(0, 0));
    EXPECT_GE(v.FLitrInEdit->font().pointSize(), 1);
    v.ScaleTo(426);  // nothing left to scale from: stays as it is
    EXPECT_EQ(v.FGroup->size(), QSize(0, 0));
    // Both conversions scale from the current size, which is now 0x0, so both give 0.
    EXPECT_EQ(v.WidthForHeight(426), 0);
    EXPECT_EQ(v.HeightForWidth(261), 0);
  }
}

// FontPoints gives a control's font size in points even when the font was set in pixels. For
// example, the 13-pixel state font is 9.75 pt at 96 DPI, which gives 10.
TEST_F(VisTrkTest, ScaleToScalesFontsInPoints) {
  TVisTRK& v = *FVis;
  const int labelPt = TVisTRK::FontPoints(v.FFlagLabel);
  const int statePt = TVisTRK::FontPoints(v.FStateLabel);  // 13 pixels
  const int moneyPt = TVisTRK::FontPoints(v.FLitrInEdit);
  const int groupPt = TVisTRK::FontPoints(v.FGroup);
  ASSERT_EQ(statePt, qRound(13 * 72.0 / v.FStateLabel->logicalDpiY()));
  // 409 - 6 = 403, and 403/310 = 1.3, so a 9-point label becomes 11.7, truncated to 11.
  v.ScaleTo(409);  // k = 1.3
  const double k = 403.0 / 310.0;
  EXPECT_EQ(v.FFlagLabel->font().pointSize(), static_cast<int>(labelPt * k));
  EXPECT_EQ(v.FStateLabel->font().pointSize(), static_cast<int>(statePt * k));
  EXPECT_EQ(v.FGroup->font().pointSize(), static_cast<int>(groupPt * k));
  EXPECT_EQ(v.FStartStopBtn->font().pointSize(), static_cast<int>(labelPt * k));
  // The money fields truncate, the display fields in the frames round.
  EXPECT_EQ(v.FLitrInEdit->font().pointSize(), static_cast<int>(moneyPt * k));
  // A 12-point display field gives 15.6, which rounds to 16; the entry field truncates the same
  // value to 15.
  EXPECT_EQ(v.FLitrOutEdit->font().pointSize(), static_cast<int>(std::floor(moneyPt * k + 0.5)));
  if (moneyPt == 12) {  // the toolkit's 9-point default at 96 DPI
    EXPECT_EQ(v.FLitrInEdit->font().pointSize(), 15);
    EXPECT_EQ(v.FCashOutEdit->font().pointSize(), 16);
  }
  EXPECT_TRUE(v.FStateLabel->font().bold());
}

// 310 x (420/310) comes out just below 420 in double arithmetic, so truncation gives 419. Rounding
// goes half to even: 2.5 gives 2, 3.5 gives 4, 1.5 gives 2, 0.5 gives 0 and 4.5 gives 4. Values
// that are not halves round normally: 15.6 gives 16 and 14.4 gives 14.
TEST(VisTrkArithmetic, TruncAndRoundHalfEven) {
  EXPECT_EQ(TVisTRK::TruncScaled(310, 420.0 / 310.0), 419);
  EXPECT_EQ(TVisTRK::TruncScaled(193, 420.0 / 310.0), 261);
  EXPECT_EQ(TVisTRK::TruncScaled(9, 0.5), 4);
  const struct {
    int Value;
    double K;
    int Expected;
  } rounds[] = {{5, 0.5, 2}, {7, 0.5, 4}, {3, 0.5, 2}, {1, 0.5, 0}, {9, 0.5, 4},
                {12, 1.3, 16}, {12, 1.2, 14}, {193, 420.0 / 310.0, 261}};
  for (const auto& r : rounds)
    EXPECT_EQ(TVisTRK::RoundScaled(r.Value, r.K), r.Expected) << r.Value << " x " << r.K;
}

// Both conversions take off the same 6 pixels that ScaleTo does. An input of 6 leaves nothing, so
// both give 0.
TEST_F(VisTrkTest, WidthForHeightAndHeightForWidth) {
  const struct {
    int In;
    int Width;   // WidthForHeight(In) = Round(193 x (In - 6) / 310)
    int Height;  // HeightForWidth(In) = Round(310 x (In - 6) / 193)
  } cases[] = {
      {426, 261, 675},  // 261.48; 674.61
      {316, 193, 498},  // 193; 497.93
      {199, 120, 310},  // 120.16; 310
      {161, 96, 249},   // 96.5 goes to the even 96; 248.96
      {471, 290, 747},  // 289.5 goes to the even 290; 746.89
      {6, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FVis->WidthForHeight(c.In), c.Width) << c.In;
    EXPECT_EQ(FVis->HeightForWidth(c.In), c.Height) << c.In;
  }
  // After scaling they start from the new size (261 x 419).
  FVis->ScaleTo(426);
  // After scaling, the ratio is 261:419. A height of 426 gives 261 x 420/419 = 261.62, so 262; a
  // width of 267 gives 419 x 261/261 = 419.
  EXPECT_EQ(FVis->WidthForHeight(426), 262);  // 261 x 420/419 = 261.62
  EXPECT_EQ(FVis->HeightForWidth(267), 419);
}

// ApplyLanguage renumbers the title and rereads the fixed captions from the current table. Its
// second argument chooses between strings 48 and 49 for the mode button.
TEST_F(VisTrkTest, ApplyLanguageRelabelsTheFixedCaptions) {
  TVisTRK& v = *FVis;
  const QString flagBefore = v.FFlagLabel->text();
  const QString stateBefore = v.FStateLabel->text();
  const QString buttonBefore = v.FStartStopBtn->text();
  UseLanguage(kLangB);
  ASSERT_NE(GetLangString(24), QString("Pr"));
  v.ApplyLanguage(7, false);
  EXPECT_EQ(v.FGroup->title(), GetLangString(23) + "7");
  EXPECT_EQ(v.FPriceCaption->text(), GetLangString(24));
  EXPECT_EQ(v.FDoseHeader->text(), GetLangString(52));
  EXPECT_EQ(v.FDoseLitrCaption->text(), GetLangString(53));
  EXPECT_EQ(v.FDoseCashCaption->text(), GetLangString(54));
  EXPECT_EQ(v.FOutHeader->text(), GetLangString(55));
  EXPECT_EQ(v.FOutLitrCaption->text(), GetLangString(53));
  EXPECT_EQ(v.FOutCashCaption->text(), GetLangString(54));
  EXPECT_EQ(v.FStateCaption->text(), GetLangString(56));
  EXPECT_EQ(v.FAutoBtn->text(), GetLangString(48));
  // The flag and the state follow the dispenser's next tick; the button's caption is
  // relabelled at once (it would otherwise keep the old language until the pump answers).
  EXPECT_EQ(v.FFlagLabel->text(), flagBefore);
  EXPECT_EQ(v.FStateLabel->text(), stateBefore);
  EXPECT_NE(v.FStartStopBtn->text(), buttonBefore);
  // FStartStopCaption holds the number of the string that the start/stop button shows, so the
  // button is relabelled from that number in the new table.
  EXPECT_EQ(v.FStartStopBtn->text(), GetLangString(v.FStartStopCaption));
  v.ApplyLanguage(7, true);
  EXPECT_EQ(v.FAutoBtn->text(), GetLangString(49));
  EXPECT_EQ(v.FAutoBtn->text(), "Automatique");
}

// The tooltip is filled in only when a ToolTip help event arrives, so hintNow sends one and then
// reads the tip. Caption 48 gives hint 193 and caption 49 gives hint 194.
TEST_F(VisTrkTest, ModeButtonHintFollowsTheModeShown) {
  TVisTRK& v = *FVis;
  UseLanguage(kLangB);
  // The hint is chosen when it is about to show, from the caption the dispenser set.
  const auto hintNow = [&v] {
    QHelpEvent e(QEvent::ToolTip, QPoint(4, 4), v.FAutoBtn->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(v.FAutoBtn, &e);
    return v.FAutoBtn->toolTip();
  };
  v.ApplyLanguage(7, false);
  EXPECT_EQ(hintNow(), GetLangString(193));
  v.FAutoBtn->setText(GetLangString(49));  // as the dispenser does on a click
  EXPECT_EQ(hintNow(), GetLangString(194));
  v.FAutoBtn->setText(GetLangString(48));
  EXPECT_EQ(hintNow(), GetLangString(193));
  EXPECT_EQ(v.FFlagLabel->toolTip(), GetLangString(197));
  // The flag label has to receive mouse events, or its tooltip could never show.
  EXPECT_FALSE(v.FFlagLabel->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A caption needs its text advance plus one pixel. A caption that is too wide grows away from its
// aligned edge: the price caption keeps its right edge at 154 + 25 - 1 = 178, and the dose header
// keeps its left edge at 11.
TEST_F(VisTrkTest, CaptionsTooLongGrowAwayFromTheirAlignedEdge) {
  TVisTRK& v = *FVis;
  UseLanguage(kLangB);
  v.ApplyLanguage(3, false);
  const auto need = [](QLabel* l) { return l->fontMetrics().horizontalAdvance(l->text()) + 1; };
  // Right-aligned: the right edge stays where the layout puts it.
  ASSERT_GT(need(v.FPriceCaption), 25);
  EXPECT_EQ(v.FPriceCaption->geometry(), QRect(154 + 25 - need(v.FPriceCaption), 10,
                                               need(v.FPriceCaption), 14));
  EXPECT_EQ(v.FDoseLitrCaption->geometry().right(), 56 + 33 - 1);
  // Left-aligned: the left edge stays.
  ASSERT_GT(need(v.FDoseHeader), 47);
  EXPECT_EQ(v.FDoseHeader->geometry(), QRect(11, 55, need(v.FDoseHeader), 14));
  // A caption that fits keeps its place and size.
  EXPECT_EQ(v.FStateCaption->geometry(), QRect(11, 191, 62, 14));
  // Back to short texts: nothing shrinks, so the texts stand where they stood.
  UseLanguage(kLangA);
  // Captions never shrink back, so after the short texts return the price caption still ends at
  // 178.
  v.ApplyLanguage(3, false);
  EXPECT_EQ(v.FPriceCaption->geometry().right(), 178);
  // Scaling starts from the grown place.
  const QRect grown = v.FDoseHeader->geometry();
  v.ScaleTo(426);
  // Scaling multiplies the grown rectangle, not the layout table's, so the left edge is the grown
  // left x 420/310, truncated.
  EXPECT_EQ(v.FDoseHeader->geometry().left(), TVisTRK::TruncScaled(grown.left(), 420.0 / 310));
}

// With no table installed, MissingLangString supplies the placeholder texts, and the title still
// gets its number.
TEST(VisTrkNoLanguage, PlaceholdersWithoutATable) {
  SetLangTable(nullptr);
  QWidget tab;
  TVisTRK v;
  v.Build(&tab, 0, 0, 12);
  EXPECT_EQ(v.FGroup->title(), MissingLangString(23) + "12");
  EXPECT_EQ(v.FAutoBtn->text(), MissingLangString(48));
}

// The tab is shown so that mapToGlobal gives real screen positions. Each money field must accept
// the menu event itself and open no popup.
TEST_F(VisTrkTest, NoContextMenuOnMoneyFields) {
  TVisTRK& v = *FVis;
  FTab->show();
  for (TQMoneyEdit* e : {v.FPriceEdit, v.FLitrInEdit, v.FCashInEdit, v.FLitrOutEdit, v.FCashOutEdit}) {
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(3, 3), e->mapToGlobal(QPoint(3, 3)));
    ev.ignore();
    QApplication::sendEvent(e, &ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

// The price field takes focus only by click, and the disabled display fields take none. So Tab
// cycles from litres to money, to start/stop, to the mode button and back to litres.
TEST_F(VisTrkTest, TabOrderSkipsThePriceAndTheDisplayFields) {
  TVisTRK& v = *FVis;
  FTab->show();
  FTab->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FTab.get()));
  EXPECT_FALSE(v.FPriceEdit->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(v.FPriceEdit->focusPolicy() & Qt::ClickFocus);
  v.FLitrInEdit->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), v.FLitrInEdit);
  const QWidget* expected[] = {v.FCashInEdit, v.FStartStopBtn, v.FAutoBtn, v.FLitrInEdit};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

// SetPos moves the group box without resizing it. Destroying the panel deletes its group box from
// the tab. In the reverse order, Qt deletes the group box together with the tab, and the later
// panel reset must not delete it again; SUCCEED marks that the test got through without a crash.
TEST_F(VisTrkTest, SetPosAndDestruction) {
  FVis->SetPos(40, 50);
  EXPECT_EQ(FVis->FGroup->geometry(), QRect(40, 50, 193, 310));
  FVis.reset();
  EXPECT_TRUE(FTab->findChildren<QGroupBox*>().isEmpty());
  // A tab that goes first takes the panel with it; the panel object then frees nothing twice.
  auto vis = std::make_unique<TVisTRK>();
  vis->Build(FTab.get(), 0, 0, 2);
  FTab.reset();
  vis.reset();
  SUCCEED();
}

}  // namespace
