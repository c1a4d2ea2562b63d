// SPDX-License-Identifier: MIT
// The "Meter tests" window.
#include "fMeterTests.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "../dispensers/Trk.h"
#include "../storage/Data1.h"
#include "LangTable.h"
#include "LangIds.h"
#include "MsgBoxFlags.h"
#include "fMain.h"

using namespace lang;

namespace {

QString L(int N) { return GetLangString(N); }
QString Units(int64_t AHundredths) {
  return QString::fromStdString(MeterMath::Hundredths(AHundredths));
}
QString Litres(int64_t AMl) { return QString::fromStdString(MeterMath::Millilitres(AMl)); }

QString ResultText(const std::string& AResult) {
  if (AResult == MeterTests::ResultPass) return L(lsResPass);
  if (AResult == MeterTests::ResultFail) return L(lsResFail);
  return L(lsResAborted);
}

void SetColor(QLabel* ALabel, const QColor& AColor) {
  QPalette pal = ALabel->palette();
  pal.setColor(QPalette::WindowText, AColor);
  ALabel->setPalette(pal);
}

}  // namespace

// ---- The chart ---------------------------------------------------------------------------

TErrorChart::TErrorChart(QWidget* AParent) : QWidget(AParent) {
  setMinimumSize(320, 140);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void TErrorChart::SetData(std::vector<TPoint> APoints, int32_t ATolerance) {
  FPoints = std::move(APoints);
  FTolerance = ATolerance;
  update();
}

int32_t TErrorChart::HalfRange(const std::vector<TPoint>& APoints, int32_t ATolerance) {
  int32_t m = std::max<int32_t>(ATolerance, 10);
  for (const TPoint& p : APoints) m = std::max(m, std::max(p.Error, -p.Error));
  return m + m / 4;
}

void TErrorChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(48, 8, -8, -20);
  p.fillRect(rect(), palette().color(QPalette::Base));
  const double half = HalfRange(FPoints, FTolerance);
  auto y = [&](double AErr) { return area.center().y() - AErr / half * area.height() / 2; };

  // The tolerance band and the zero line.
  p.fillRect(QRectF(area.left(), y(FTolerance), area.width(), y(-FTolerance) - y(FTolerance)),
             QColor(200, 240, 200));
  p.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
  p.drawLine(QPointF(area.left(), y(0)), QPointF(area.right(), y(0)));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawRect(area);
  const QString tol = QString::fromStdString(MeterMath::Hundredths(FTolerance));
  p.drawText(QRectF(0, y(FTolerance) - 8, 46, 16), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("+") + tol);
  p.drawText(QRectF(0, y(-FTolerance) - 8, 46, 16), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("-") + tol);
  if (FPoints.empty()) return;

  // Time runs left to right; one test sits in the middle.
  const qint64 t0 = FPoints.front().Secs, t1 = FPoints.back().Secs;
  auto x = [&](qint64 ASecs) {
    if (t1 <= t0) return area.center().x();
    return area.left() + 8 + double(ASecs - t0) / double(t1 - t0) * (area.width() - 16);
  };
  QPainterPath line;
  for (size_t i = 0; i < FPoints.size(); ++i) {
    const QPointF pt(x(FPoints[i].Secs), y(FPoints[i].Error));
    if (i == 0) line.moveTo(pt); else line.lineTo(pt);
  }
  p.setPen(QPen(palette().color(QPalette::WindowText), 1));
  p.drawPath(line);
  for (const TPoint& pt : FPoints) {
    const bool inside = std::max(pt.Error, -pt.Error) <= pt.Tolerance;
    p.setBrush(inside ? QColor(0, 150, 0) : QColor(210, 0, 0));
    p.drawEllipse(QPointF(x(pt.Secs), y(pt.Error)), 3.5, 3.5);
  }
  const auto date = [](qint64 s) {
    return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd"));
  };
  p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignLeft, date(t0));
  if (t1 > t0)
    p.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignRight, date(t1));
}

// ---- The window --------------------------------------------------------------------------

TfMeterTests::TfMeterTests(TForm1* AForm) : QDialog(AForm), FForm(AForm) {
  setModal(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  resize(720, 560);

  FPumpLabel = new QLabel(this);
  tcbPump = new QComboBox(this);
  FMeasureLabel = new QLabel(this);
  tcbMeasure = new QComboBox(this);
  tcbMeasure->setEditable(true);
  tcbMeasure->setInsertPolicy(QComboBox::NoInsert);
  tcbMeasure->addItems({QStringLiteral("5.00"), QStringLiteral("10.00"), QStringLiteral("20.00")});
  tcbMeasure->setCurrentIndex(1);
  FFlowLabel = new QLabel(this);
  tcbFlow = new QComboBox(this);
  tcbFlow->addItems({QString(), QString()});
  tbtStart = new QPushButton(this);
  tbtStop = new QPushButton(this);
  tlbState = new QLabel(this);
  tlbState->setWordWrap(true);
  tlbMeasured = new QLabel(this);
  tedMeasured = new QLineEdit(this);
  tedMeasured->setValidator(new QIntValidator(1, 9999999, tedMeasured));
  tbtRecord = new QPushButton(this);
  tlbResult = new QLabel(this);
  QFont big = tlbResult->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  tlbResult->setFont(big);
  tlbResult->setWordWrap(true);
  tsgHistory = new QTableWidget(0, 8, this);
  tsgHistory->verticalHeader()->hide();
  tsgHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tsgHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  tsgHistory->setContextMenuPolicy(Qt::NoContextMenu);
  FChart = new TErrorChart(this);

  auto* grid = new QGridLayout;
  grid->addWidget(FPumpLabel, 0, 0);
  grid->addWidget(tcbPump, 0, 1);
  grid->addWidget(FMeasureLabel, 0, 2);
  grid->addWidget(tcbMeasure, 0, 3);
  grid->addWidget(FFlowLabel, 0, 4);
  grid->addWidget(tcbFlow, 0, 5);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(tbtStart);
  buttons->addWidget(tbtStop);
  buttons->addStretch(1);
  auto* measured = new QHBoxLayout;
  measured->addWidget(tlbMeasured);
  measured->addWidget(tedMeasured);
  measured->addWidget(tbtRecord);
  measured->addStretch(1);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(grid);
  lay->addLayout(buttons);
  lay->addWidget(tlbState);
  lay->addLayout(measured);
  lay->addWidget(tlbResult);
  lay->addWidget(tsgHistory, 1);
  lay->addWidget(FChart, 1);

  connect(tbtStart, &QPushButton::clicked, this, &TfMeterTests::StartClick);
  connect(tbtStop, &QPushButton::clicked, this, &TfMeterTests::StopClick);
  connect(tbtRecord, &QPushButton::clicked, this, &TfMeterTests::RecordClick);
  connect(tedMeasured, &QLineEdit::returnPressed, this, &TfMeterTests::RecordClick);
  connect(tcbPump, &QComboBox::currentIndexChanged, this, [this] {
    ShowState();
    RefreshHistory();
  });
  FTimer = new QTimer(this);
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, &TfMeterTests::Tick);
  FClock.start();
  Clock = [this] { return static_cast<int64_t>(FClock.elapsed()); };
  ApplyLanguage();
}

void TfMeterTests::ApplyLanguage() {
  setWindowTitle(L(lsMeterTests));
  FPumpLabel->setText(L(lsMeterPump));
  FMeasureLabel->setText(L(lsMeasure));
  FFlowLabel->setText(L(lsFlow));
  tcbFlow->setItemText(0, L(lsNormal));
  tcbFlow->setItemText(1, L(lsSlow));
  tbtStart->setText(L(lsStartTest));
  tbtStop->setText(L(lsStopTest));
  tlbMeasured->setText(L(lsMeasured));
  tbtRecord->setText(L(lsRecord));
  QStringList titles;
  for (int i = 0; i < 8; ++i) titles << L(lsMeterColStart + i);
  tsgHistory->setHorizontalHeaderLabels(titles);
  ShowState();
  RefreshHistory();
}

void TfMeterTests::ShowFor(int32_t ATRKNo) {
  const int32_t keep = ATRKNo ? ATRKNo : SelectedPump();
  {
    const QSignalBlocker block(tcbPump);
    tcbPump->clear();
    for (const TTRK* t : FForm->FTRKs) tcbPump->addItem(QString::number(t->FTRKNo), t->FTRKNo);
    const int i = tcbPump->findData(keep);
    if (i >= 0) tcbPump->setCurrentIndex(i);
  }
  ShowState();
  RefreshHistory();
  FTimer->start();
  show();
  raise();
}

TTRK* TfMeterTests::FindTrk(int32_t ATRKNo) const {
  for (TTRK* t : FForm->FTRKs)
    if (t->FTRKNo == ATRKNo) return t;
  return nullptr;
}

int32_t TfMeterTests::SelectedPump() const {
  if (FRun.Phase() == TMeterPhase::Running || FRun.Phase() == TMeterPhase::AwaitMeasure)
    return FRun.Row().TRKNo;
  return tcbPump->currentIndex() >= 0 ? tcbPump->currentData().toInt() : 0;
}

std::optional<int32_t> TfMeterTests::Nominal() const {
  const std::optional<int32_t> v = MeterMath::ParseHundredths(tcbMeasure->currentText().toStdString());
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

void TfMeterTests::StartClick() {
  if (FRun.Phase() == TMeterPhase::Running || FRun.Phase() == TMeterPhase::AwaitMeasure) return;
  TTRK* trk = FindTrk(SelectedPump());
  if (!trk) return;
  const std::optional<int32_t> nominal = Nominal();
  if (!nominal) {
    FForm->MsgBox(L(lsNoDose), L(lsWarning), MB_OK_);
    return;
  }
  const TMeterRefusal why = TMeterTestRun::CheckPump(*trk);
  if (why != mrNone) {
    ShowState();
    return;
  }
  try {
    const int32_t tol = MeterTests::ReadTolerance(FForm->Data().zConConfig);
    if (MeterMath::ToleranceBelowTwoSteps(tol, *nominal)) {
      const QString text = L(lsResolution)
                               .arg(Units(tol), Units(MeterMath::StepHundredthsPct(*nominal)),
                                    Units(*nominal));
      if (FForm->MsgBox(text, L(lsQuestion), MB_OKCANCEL_) != ID_OK_) return;
      trk = FindTrk(SelectedPump());  // the box ran the event loop
      if (!trk) return;
    }
    const std::string kind =
        tcbFlow->currentIndex() == 1 ? MeterTests::FlowSlow : MeterTests::FlowNormal;
    tlbResult->clear();
    tedMeasured->clear();
    FRun.Start(*trk, FForm->Data(), *nominal, kind, tol, Clock(), NowStamp());
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  ShowState();
}

void TfMeterTests::StopClick() {
  FRun.Stop(FindTrk(FRun.Row().TRKNo));
  ShowState();
}

void TfMeterTests::Tick() {
  try {
    if (FRun.Phase() == TMeterPhase::Running) {
      FRun.Tick(FindTrk(FRun.Row().TRKNo), FForm->Data(), Clock());
      if (FRun.Phase() == TMeterPhase::AwaitMeasure) tedMeasured->setFocus();
      if (FRun.Phase() == TMeterPhase::Done) {
        ShowResult();
        RefreshHistory();
        FForm->RefreshSummaryIfShown();
      }
    }
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  ShowState();
}

void TfMeterTests::RecordClick() {
  if (FRun.Phase() != TMeterPhase::AwaitMeasure) return;
  bool ok = false;
  const qlonglong ml = tedMeasured->text().trimmed().toLongLong(&ok);
  if (!ok || ml <= 0) {
    FForm->MsgBox(L(lsNoMeasured), L(lsWarning), MB_OK_);
    return;
  }
  try {
    if (!FRun.Complete(FForm->Data(), ml)) return;
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
    return;
  }
  ShowResult();
  RefreshHistory();
  FForm->RefreshSummaryIfShown();
  ShowState();
}

void TfMeterTests::ShowState() {
  const TMeterPhase ph = FRun.Phase();
  const bool running = ph == TMeterPhase::Running;
  const bool await = ph == TMeterPhase::AwaitMeasure;
  tcbPump->setEnabled(!running && !await);
  tcbMeasure->setEnabled(!running && !await);
  tcbFlow->setEnabled(!running && !await);
  tbtStop->setEnabled(running);
  tedMeasured->setEnabled(await);
  tbtRecord->setEnabled(await);
  const MeterTests::TRow& r = FRun.Row();
  if (running) {
    const TTRK* t = FindTrk(r.TRKNo);
    const int32_t v = t && t->FOrder ? t->FOrder->FLitrOut : 0;
    tlbState->setText(L(lsRunning).arg(r.TRKNo).arg(Units(v), Units(r.Nominal)));
    tbtStart->setEnabled(false);
    return;
  }
  if (await) {
    tlbState->setText(L(lsDelivered).arg(Units(r.Meter.value_or(0))));
    tbtStart->setEnabled(false);
    return;
  }
  const int32_t no = SelectedPump();
  const TTRK* t = FindTrk(no);
  const TMeterRefusal why = t ? TMeterTestRun::CheckPump(*t) : mrNoLink;
  const int text = why == mrNone ? static_cast<int>(lsReady) : static_cast<int>(why);
  tlbState->setText(no == 0 ? QString() : L(text).arg(no));
  tbtStart->setEnabled(t && why == mrNone);
}

void TfMeterTests::ShowResult() {
  const MeterTests::TRow& r = FRun.Row();
  if (r.Result == MeterTests::ResultAborted) {
    tlbResult->setText(L(lsAborted).arg(Units(r.Meter.value_or(0))));
    SetColor(tlbResult, palette().color(QPalette::WindowText));
    return;
  }
  const bool pass = r.Result == MeterTests::ResultPass;
  tlbResult->setText(L(pass ? lsPassed : lsFailed)
                         .arg(Units(r.Error.value_or(0)), Units(r.Tolerance)));
  SetColor(tlbResult, pass ? QColor(0, 140, 0) : QColor(210, 0, 0));
}

void TfMeterTests::RefreshHistory() {
  const int32_t no = SelectedPump();
  std::vector<MeterTests::TRow> rows;
  try {
    if (no != 0) rows = MeterTests::ReadPump(FForm->Data().ZConWork, no);
  } catch (const std::exception& e) {
    FForm->ReportError(QString::fromUtf8(e.what()));
  }
  tsgHistory->setRowCount(static_cast<int>(rows.size()));
  std::vector<TErrorChart::TPoint> points;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const MeterTests::TRow& r = rows[static_cast<size_t>(i)];
    const QStringList cells = {
        QString::fromStdString(r.StartDate),
        Units(r.Nominal),
        r.Meter ? Units(*r.Meter) : QString(),
        r.Measured ? Litres(*r.Measured) : QString(),
        r.Error ? Units(*r.Error) : QString(),
        r.Flow ? Units(*r.Flow) : QString(),
        L(r.FlowKind == MeterTests::FlowSlow ? lsSlow : lsNormal),
        ResultText(r.Result)};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 7 && r.Result != MeterTests::ResultAborted)
        item->setForeground(r.Result == MeterTests::ResultPass ? QColor(0, 140, 0)
                                                               : QColor(210, 0, 0));
      tsgHistory->setItem(i, c, item);
    }
    if (r.Error) {
      const QDateTime at =
          QDateTime::fromString(QString::fromStdString(r.StartDate), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      points.push_back({at.isValid() ? at.toSecsSinceEpoch() : 0, *r.Error, r.Tolerance});
    }
  }
  tsgHistory->resizeColumnsToContents();
  // Every column in view without scrolling sideways, in either language.
  tsgHistory->setMinimumWidth(tsgHistory->horizontalHeader()->length() +
                              tsgHistory->verticalHeader()->width() + 2 * tsgHistory->frameWidth() +
                              tsgHistory->verticalScrollBar()->sizeHint().width());
  if (!rows.empty()) tsgHistory->scrollToBottom();
  int32_t tol = MeterTests::kDefaultTolerance;
  try {
    tol = MeterTests::ReadTolerance(FForm->Data().zConConfig);
  } catch (const std::exception&) {
  }
  FChart->SetData(std::move(points), tol);
}
