// SPDX-License-Identifier: MIT
// Table model of the orders grid. The view tells exactly which row changed, so a tick that
// rewrites one order repaints one row and the grid keeps its position.
#include "OrdersModel.h"

#include <QDateTime>
#include <QLocale>

#include "../i18n/LangIds.h"
#include "../storage/Data1.h"
#include "LangLocale.h"
#include "LangTable.h"

// Prices, volumes and sums are kept as integer hundredths; the text comes from LangHundredths.
QString FormatHundredths(int64_t AValue) { return LangHundredths(AValue); }

QString FormatOrderStamp(const std::string& AStamp) {
  // In the operator's language, not the computer's.
  return LangStamp(QString::fromStdString(AStamp));
}

TOrdersModel::TOrdersModel(TOrdersView& AView, QObject* AParent)
    : QAbstractTableModel(AParent), FView(AView), FTitles(DefaultTitles()) {
  // FCount is the row count the model has announced to Qt: the view's count when it is active,
  // else 0.
  FCount = FView.Active() ? FView.RecordCount() : 0;
  // The callbacks capture this, so the destructor must clear them before the model is gone.
  FView.OnReset = [this] { ViewReset(); };
  FView.OnRowInserted = [this](int AIndex) { ViewRowInserted(AIndex); };
  FView.OnRowChanged = [this](int AIndex) { ViewRowChanged(AIndex); };
}

TOrdersModel::~TOrdersModel() {
  FView.OnReset = nullptr;
  FView.OnRowInserted = nullptr;
  FView.OnRowChanged = nullptr;
}

QStringList TOrdersModel::DefaultTitles() {
  return {QStringLiteral("№"),        QStringLiteral("Смена №"),  QStringLiteral("ТРК №"),
          QStringLiteral("Цена"),     QStringLiteral("Задано л"), QStringLiteral("На сумму"),
          QStringLiteral("Начало"),   QStringLiteral("Окончание"), QStringLiteral("Отпущено л"),
          QStringLiteral("На сумму")};
}

int TOrdersModel::ColumnWidth(int AColumn) {
  // Index 0 (the key column) is -1 and keeps the grid's own width; an index outside 0..colCount-1
  // also gives -1.
  static constexpr int kWidths[colCount] = {-1, 71, 84, 73, 84, 92, 157, 160, 94, 96};
  return AColumn >= 0 && AColumn < colCount ? kWidths[AColumn] : -1;
}

int TOrdersModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : FCount;
}

int TOrdersModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : colCount;
}

QVariant TOrdersModel::data(const QModelIndex& AIndex, int ARole) const {
  // A row past either the announced count or the view's own count gives no data.
  if (!AIndex.isValid() || AIndex.row() >= FCount || AIndex.row() >= FView.RecordCount())
    return {};
  const int col = AIndex.column();
  if (ARole == Qt::TextAlignmentRole) {
    // Start and stop times are left-aligned; every other column is right-aligned.
    const bool date = col == colStartDate || col == colStopDate;
    return QVariant::fromValue(Qt::Alignment(date ? Qt::AlignLeft : Qt::AlignRight) |
                               Qt::AlignVCenter);
  }
  if (ARole != Qt::DisplayRole) return {};
  // Only DisplayRole reaches this point; alignment was answered above without reading the row.
  const TOrderRow& r = FView.Row(AIndex.row());
  switch (col) {
    case colKey: return QString::number(r.Key);
    case colDutyID: return QString::number(r.DutyID);
    case colTRKNo: return QString::number(r.TRKNo);
    case colPrice: return FormatHundredths(r.Price);
    case colLitrIn: return FormatHundredths(r.LitrIn);
    case colCashIn: return FormatHundredths(r.CashIn);
    case colStartDate: return FormatOrderStamp(r.StartDate);
    case colStopDate: {
      // An order not yet stopped has no stop date, so the cell is empty unless the mark follows.
      QString text = r.StopDate ? FormatOrderStamp(*r.StopDate) : QString();
      if (FStoppedLookup) {
        auto it = FStopped.find(r.Key);
        // FStopped is mutable because data() is const: the lookup runs once per key, and later
        // paints reuse the cached answer.
        if (it == FStopped.end()) it = FStopped.emplace(r.Key, FStoppedLookup(r.Key)).first;
        if (it->second)
          text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('(') +
                  GetLangString(lang::lsReportStopped) + QLatin1Char(')');
      }
      return text;
    }
    // The dispensed volume and sum stay blank until the order has them.
    case colLitrOut: return r.LitrOut ? FormatHundredths(*r.LitrOut) : QString();
    case colCashOut: return r.CashOut ? FormatHundredths(*r.CashOut) : QString();
    default: return {};
  }
}

QVariant TOrdersModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // Roles other than display fall back to the base class.
  if (ARole != Qt::DisplayRole) return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
  if (AOrientation == Qt::Horizontal)
    return ASection >= 0 && ASection < FTitles.size() ? FTitles[ASection] : QString();
  return QString();  // the row indicator column carries no numbers
}

void TOrdersModel::SetTitles(const QStringList& ATitles) {
  // Titles past colCount are ignored, and the whole header is repainted.
  for (int i = 0; i < colCount && i < ATitles.size(); ++i) FTitles[i] = ATitles[i];
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
}

QStringList TOrdersModel::Titles() const { return FTitles; }

void TOrdersModel::Refresh() { ViewReset(); }

void TOrdersModel::SetStoppedLookup(std::function<bool(int64_t)> ALookup) {
  FStoppedLookup = std::move(ALookup);
  // A new lookup may answer differently, so every cached answer is dropped.
  FStopped.clear();
}

void TOrdersModel::ViewReset() {
  beginResetModel();
  // After a reset the rows may be other orders, so the cached answers no longer apply.
  FStopped.clear();
  FCount = FView.Active() ? FView.RecordCount() : 0;
  endResetModel();
}

void TOrdersModel::ViewRowInserted(int AIndex) {
  // AIndex == FCount is an append. Anything outside 0..FCount means model and view disagree, and a
  // full reset recovers: with FCount 5, index 5 appends and index 7 resets.
  if (AIndex < 0 || AIndex > FCount) {
    ViewReset();
    return;
  }
  beginInsertRows(QModelIndex(), AIndex, AIndex);
  ++FCount;
  endInsertRows();
}

void TOrdersModel::ViewRowChanged(int AIndex) {
  if (AIndex < 0 || AIndex >= FCount) return;
  // The changed row's cached stopped answer is dropped, so the next paint asks the lookup again.
  if (AIndex < FView.RecordCount()) FStopped.erase(FView.Row(AIndex).Key);
  // Only this one row, across all its columns, is repainted.
  emit dataChanged(index(AIndex, 0), index(AIndex, colCount - 1), {Qt::DisplayRole});
}
