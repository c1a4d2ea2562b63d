// SPDX-License-Identifier: MIT
// The orders of one shift as a table model over Work.db: the keys are read when the shift is
// chosen, the rows a page at a time as the view asks for them (a few pages kept). No item per
// cell, so a shift of any size is chosen at once and in little memory.
#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>

#include "Data1.h"

class TConnection;

class TDutyOrdersModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDutyOrdersModel(TConnection& AWork, QObject* AParent = nullptr);

  // Shows the orders of ADutyID (0: none).
  void SetDuty(int32_t ADutyID);
  int32_t DutyID() const { return FDutyID; }
  void SetTitles(const QStringList& ATitles);
  // The text of the last column ("stopped", "test delivery") by order key; kept across
  // SetDuty, replaced whole.
  void SetMarks(std::map<int64_t, QString> AMarks);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  static constexpr int kPageRows = 256;
  static constexpr size_t kPagesKept = 16;
  size_t PagesKept() const { return FPages.size(); }

 private:
  const TOrderRow* Row(int ARow) const;
  TConnection& FWork;
  int32_t FDutyID = 0;
  std::vector<int64_t> FKeys;
  QStringList FTitles;
  std::map<int64_t, QString> FMarks;
  // Pages read so far (by page number) and the order they were read in, for eviction.
  mutable std::map<int, std::vector<TOrderRow>> FPages;
  mutable std::vector<int> FPageOrder;
};
