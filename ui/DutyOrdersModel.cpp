// SPDX-License-Identifier: MIT
// A shift's orders as a model over Work.db.
#include "DutyOrdersModel.h"

#include <algorithm>
#include <exception>

#include "DutyHistory.h"
#include "OrdersModel.h"

TDutyOrdersModel::TDutyOrdersModel(TConnection& AWork, QObject* AParent)
    : QAbstractTableModel(AParent), FWork(AWork) {}

// Rebuilds the model for one shift: only the order keys are read now, and rows are read later a
// page at a time by Row. A duty of 0 or less leaves the model with no rows.
void TDutyOrdersModel::SetDuty(int32_t ADutyID) {
  beginResetModel();
  FDutyID = ADutyID;
  // The cached pages belong to the previous shift's keys, so they are dropped before any new row
  // can be served.
  FPages.clear();
  FPageOrder.clear();
  FKeys.clear();
  // If reading the keys fails, the model is left empty instead of passing the error on to the
  // view.
  try {
    if (ADutyID > 0) FKeys = ReadDutyOrderKeys(FWork, ADutyID);
  } catch (const std::exception&) {
    FKeys.clear();
  }
  // Gives back the memory of a larger shift shown before.
  FKeys.shrink_to_fit();
  endResetModel();
}

void TDutyOrdersModel::SetTitles(const QStringList& ATitles) {
  FTitles = ATitles;
  // The signal covers the order columns 0 to colCount - 1.
  emit headerDataChanged(Qt::Horizontal, 0, TOrdersModel::colCount - 1);
}

int TDutyOrdersModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FKeys.size());
}

// Only the mark column (index colCount) is reported changed, for every row. Nothing is emitted
// when the shift has no rows.
void TDutyOrdersModel::SetMarks(std::map<int64_t, QString> AMarks) {
  FMarks = std::move(AMarks);
  if (!FKeys.empty())
    emit dataChanged(index(0, TOrdersModel::colCount),
                     index(static_cast<int>(FKeys.size()) - 1, TOrdersModel::colCount));
}

int TDutyOrdersModel::columnCount(const QModelIndex& AParent) const {
  // The mark column sits just after the order columns, at index colCount.
  return AParent.isValid() ? 0 : TOrdersModel::colCount + 1;  // and the order's mark
}

// Maps a row to its page and reads the page when it is not cached. For example, row 600 is page 2,
// which is read from FKeys[512] for up to 256 rows, and the row sits at position 88 in it. If the
// read fails, nothing is cached and nullptr is returned, so a later call tries again.
const TOrderRow* TDutyOrdersModel::Row(int ARow) const {
  if (ARow < 0 || static_cast<size_t>(ARow) >= FKeys.size()) return nullptr;
  const int page = ARow / kPageRows;
  auto it = FPages.find(page);
  if (it == FPages.end()) {
    std::vector<TOrderRow> rows;
    try {
      rows = ReadDutyOrdersFrom(FWork, FDutyID, FKeys[static_cast<size_t>(page) * kPageRows],
                                kPageRows);
    } catch (const std::exception&) {
      return nullptr;
    }
    // Evicts in the order pages were read, not the order they were used. At most kPagesKept pages
    // stay cached, which is 16 × 256 = 4096 rows.
    if (FPages.size() >= kPagesKept && !FPageOrder.empty()) {
      FPages.erase(FPageOrder.front());
      FPageOrder.erase(FPageOrder.begin());
    }
    it = FPages.emplace(page, std::move(rows)).first;
    FPageOrder.push_back(page);
  }
  const size_t i = static_cast<size_t>(ARow - page * kPageRows);
  // A row deleted since the keys were read shifts the page: look the key up.
  const int64_t key = FKeys[static_cast<size_t>(ARow)];
  const std::vector<TOrderRow>& rows = it->second;
  // The fast path is taken when the row is still at its expected position. Otherwise the binary
  // search treats the page's rows as ascending by Key. A key that is no longer found gives
  // nullptr, and the cell shows empty.
  if (i < rows.size() && rows[i].Key == key) return &rows[i];
  const auto hit = std::lower_bound(rows.begin(), rows.end(), key,
                                    [](const TOrderRow& r, int64_t k) { return r.Key < k; });
  return hit != rows.end() && hit->Key == key ? &*hit : nullptr;
}

QVariant TDutyOrdersModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  const int c = AIndex.column();
  // Dates and the mark are aligned left; every numeric column is aligned right.
  if (ARole == Qt::TextAlignmentRole)
    return static_cast<int>((c == TOrdersModel::colStartDate || c == TOrdersModel::colStopDate ||
                                     c == TOrdersModel::colCount
                                 ? Qt::AlignLeft
                                 : Qt::AlignRight) |
        Qt::AlignVCenter);
  if (ARole == Qt::ToolTipRole && c == TOrdersModel::colCount) {
    // The mark in full, should the column be narrower than two marks at once.
    const TOrderRow* o = Row(AIndex.row());
    const auto m = o ? FMarks.find(o->Key) : FMarks.end();
    return m == FMarks.end() ? QVariant() : QVariant(m->second);
  }
  if (ARole != Qt::DisplayRole) return {};
  const TOrderRow* o = Row(AIndex.row());
  if (!o) return {};
  // An unset out value shows as an empty cell rather than as zero.
  const auto opt = [](const std::optional<int32_t>& v) {
    return v ? FormatHundredths(*v) : QString();
  };
  switch (c) {
    case TOrdersModel::colKey: return QString::number(o->Key);
    case TOrdersModel::colDutyID: return QString::number(o->DutyID);
    case TOrdersModel::colTRKNo: return QString::number(o->TRKNo);
    case TOrdersModel::colPrice: return FormatHundredths(o->Price);
    case TOrdersModel::colLitrIn: return FormatHundredths(o->LitrIn);
    case TOrdersModel::colCashIn: return FormatHundredths(o->CashIn);
    case TOrdersModel::colStartDate: return FormatOrderStamp(o->StartDate);
    // An unset stop date is formatted from an empty string.
    case TOrdersModel::colStopDate: return FormatOrderStamp(o->StopDate.value_or(std::string()));
    case TOrdersModel::colLitrOut: return opt(o->LitrOut);
    case TOrdersModel::colCashOut: return opt(o->CashOut);
    case TOrdersModel::colCount: {
      const auto m = FMarks.find(o->Key);
      return m == FMarks.end() ? QString() : m->second;
    }
    default: return {};
  }
}

QVariant TDutyOrdersModel::headerData(int ASection, Qt::Orientation AOrientation,
                                      int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole) return {};
  // A section beyond the titles given has no header text.
  if (ASection >= 0 && ASection < FTitles.size()) return FTitles[ASection];
  return {};
}
