// SPDX-License-Identifier: MIT
// The line monitor: the traffic collector that lives as long as the main window, the table
// model over its log, and the window a technician opens to watch the line.
#pragma once
#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <vector>

#include "../dispensers/Trk.h"
#include "LineLog.h"

class QTimer;
class QTableView;
class QPushButton;
class QComboBox;
class QCheckBox;
class QLabel;

// Collects every exchange of the line: the dispensers' controller objects report to a
// bounded queue, and a timer on the UI thread moves what arrived into the log.
class TLineTraffic : public QObject {
  Q_OBJECT
 public:
  explicit TLineTraffic(QObject* AParent = nullptr, size_t ACapacity = TLineLog::kCapacity);
  // Every dispenser reports its exchanges here, tagged with its number. Call before the
  // poller starts.
  void Attach(const TArrTRK& ATRKs);
  // Moves what the queue holds into the log; emits Changed when anything came.
  void Drain();
  TExchangeQueue& Queue() { return FQueue; }
  TLineLog& Log() { return FLog; }
  uint64_t Dropped() const { return FQueue.Dropped(); }
  static constexpr int kDrainMs = 200;

 signals:
  void Changed();

 private:
  TExchangeQueue FQueue;
  TLineLog FLog;
  QTimer* FTimer;
};

// The rows the window shows: the log's entries that pass the filter, up to the moment the
// view was paused.
class TLineTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TLineTableModel(TLineLog& ALog, QObject* AParent = nullptr);
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  // Forgets rows the log no longer holds; unless paused, adds what came since the last sync.
  void Sync();
  void SetFilter(const TLineFilter& AFilter);
  const TLineFilter& Filter() const { return FFilter; }
  void SetPaused(bool APaused);
  bool Paused() const { return FPaused; }
  void Clear();  // empties the log and the view
  const TLineEntry* Entry(int ARow) const;
  std::vector<const TLineEntry*> Shown() const;
  void Retitle();  // the language changed

 private:
  TLineLog& FLog;
  TLineFilter FFilter;
  bool FPaused = false;
  uint64_t FSeen = 1;  // next log number to look at
  std::vector<uint64_t> FRows;
};

class TLineMonitorWindow : public QWidget {
  Q_OBJECT
 public:
  TLineMonitorWindow(TLineTraffic& ATraffic, QWidget* AParent);
  void ApplyLanguage();
  // The dispensers offered by the pump filter (the line's, and those in the log).
  void SetPumps(const std::vector<int32_t>& ATRKNos);
  TLineTableModel& Model() { return *FModel; }
  QTableView* Table() const { return FTable; }
  // Writes what is shown; false when the file cannot be written.
  bool SaveShown(const QString& APath, bool ACsv);

  QPushButton* FPauseBtn = nullptr;
  QPushButton* FClearBtn = nullptr;
  QPushButton* FSaveTextBtn = nullptr;
  QPushButton* FSaveCsvBtn = nullptr;
  QComboBox* FPumpBox = nullptr;
  QCheckBox* FFailuresBox = nullptr;
  QLabel* FStatus = nullptr;

 private:
  void Refresh();
  void FilterChanged();
  void SaveClick(bool ACsv);
  TLineTraffic& FTraffic;
  TLineTableModel* FModel;
  QTableView* FTable;
};
