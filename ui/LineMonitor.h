// SPDX-License-Identifier: MIT
// The line monitor: the traffic collector that lives as long as the main window, the table
// model over its log, and the window a technician opens to watch the line.
#pragma once
#include <QAbstractTableModel>
#include <QWidget>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "../dispensers/Trk.h"
#include "LineHealth.h"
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
  TLineHealth& Health() { return FHealth; }
  uint64_t Dropped() const { return FQueue.Dropped(); }
  static constexpr int kDrainMs = 200;

 signals:
  void Changed();

 private:
  TExchangeQueue FQueue;
  TLineLog FLog;
  TLineHealth FHealth;
  uint64_t FDroppedSeen = 0;  // exchanges the queue dropped that the log has a marker for
  QTimer* FTimer;
};

// The health table: one row per dispenser with exchanges; red over 5 % failed of the last 100.
class THealthTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit THealthTableModel(TLineHealth& AHealth, QObject* AParent = nullptr);
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;
  void Refresh();  // the counts changed
  const TPumpHealth* Pump(int ARow) const;

 private:
  TLineHealth& FHealth;
  std::vector<const TPumpHealth*> FRows;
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
  // While paused: exchanges that came since (not shown). After a resume: exchanges that came
  // and left the log while paused, never shown (until the next pause or Clear).
  uint64_t Waiting() const;
  uint64_t PassedOver() const { return FPassedOver; }

 private:
  const TLineEntry* BySeq(uint64_t ASeq) const;
  TLineLog& FLog;
  TLineFilter FFilter;
  bool FPaused = false;
  uint64_t FSeen = 1;  // next log number to look at
  std::vector<uint64_t> FRows;
  // While paused the view keeps its own copy of the log up to FSeen: the log rolls on.
  std::deque<TLineEntry> FKept;
  uint64_t FPassedOver = 0;
};

class TLineMonitorWindow : public QWidget {
  Q_OBJECT
 public:
  TLineMonitorWindow(TLineTraffic& ATraffic, QWidget* AParent);
  void ApplyLanguage();
  // The dispensers offered by the pump filter (the line's, and those in the log).
  void SetPumps(const std::vector<int32_t>& ATRKNos);
  // The same with each dispenser's bus address ("Pump N (address A)").
  void SetPumps(const std::vector<std::pair<int32_t, int32_t>>& APumps);
  // A note about the line (the port refused, ...), shown under the tables; "" for none.
  void SetLineNote(const QString& AText);
  THealthTableModel& HealthModel() { return *FHealthModel; }
  QTableView* HealthTable() const { return FHealthTable; }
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
  QLabel* FHealthTitle = nullptr;

 private:
  void Refresh();
  void FilterChanged();
  void SaveClick(bool ACsv);
  TLineTraffic& FTraffic;
  TLineTableModel* FModel;
  QTableView* FTable;
  THealthTableModel* FHealthModel;
  QTableView* FHealthTable;
  QString FLineNote;
  std::map<int32_t, int32_t> FAddresses;  // dispenser number -> bus address, of the line
};
