// SPDX-License-Identifier: MIT
// Table model of the orders grid over the data module's orders view (the current duty).
#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <optional>
#include <string>

class TOrdersView;

// 12345 -> "123.45", 5 -> "0.05", -250 -> "-2.50": hundredths with the chosen language's
// decimal separator (LangHundredths), whatever the computer's locale.
QString FormatHundredths(int64_t AValue);
// "yyyy-mm-dd hh:mm:ss" -> the locale's short date and long time (no time zone); text that
// is not such a stamp comes back unchanged.
QString FormatOrderStamp(const std::string& AStamp);

class TOrdersModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colKey, colDutyID, colTRKNo, colPrice, colLitrIn, colCashIn, colStartDate,
                 colStopDate, colLitrOut, colCashOut, colCount };

  // Hooks the view's change callbacks; they are unhooked by the destructor.
  explicit TOrdersModel(TOrdersView& AView, QObject* AParent = nullptr);
  ~TOrdersModel() override;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  // Column titles 0..9 (language strings 21..30); fewer entries keep the defaults.
  void SetTitles(const QStringList& ATitles);
  QStringList Titles() const;
  // The fields' display labels, shown until titles are set.
  static QStringList DefaultTitles();
  // Design widths of the columns; -1 keeps the grid's default width.
  static int ColumnWidth(int AColumn);
  // Re-reads everything from the view (a full reset).
  void Refresh();
  // Where the grid learns that the operator stopped an order (shown after its stop time);
  // asked once per order and again when its row changes.
  void SetStoppedLookup(std::function<bool(int64_t AKey)> ALookup);

 private:
  void ViewReset();
  void ViewRowInserted(int AIndex);
  void ViewRowChanged(int AIndex);

  TOrdersView& FView;
  int FCount = 0;  // rows the attached views know of
  QStringList FTitles;
  std::function<bool(int64_t)> FStoppedLookup;
  mutable std::unordered_map<int64_t, bool> FStopped;
};
