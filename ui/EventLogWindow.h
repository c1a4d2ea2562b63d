// SPDX-License-Identifier: MIT
// The "Event log" window: the events of Work.db newest first, filtered by kind, pump, shift
// and date range, copied or saved as CSV. The model reads a page at a time, so a log of
// years opens with its newest page only.
#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "../storage/EventLog.h"

class TConnection;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

class TEventLogModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colTime, colKind, colPump, colShift, colOld, colNew, colText, colCount };
  static constexpr int kPage = 200;

  explicit TEventLogModel(TConnection& AWork, QObject* AParent = nullptr);
  // Reads the first page of what AFilter lets through.
  void SetFilter(const EventLog::TFilter& AFilter);
  const EventLog::TFilter& Filter() const { return FFilter; }
  void Reload() { SetFilter(FFilter); }
  const EventLog::TEvent& Event(int ARow) const { return FRows.at(static_cast<size_t>(ARow)); }

  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
  bool canFetchMore(const QModelIndex& AParent) const override;
  void fetchMore(const QModelIndex& AParent) override;

  static QString ColumnTitle(int AColumn);
  // A row's cells as the window shows them (the kind by its name in the current language).
  // AShown: as the window shows them (a value that is a plain number with the language's
  // decimal separator); otherwise as exported (the decimal point, whatever the language).
  static QStringList Cells(const EventLog::TEvent& AEvent, bool AShown = true);

 private:
  TConnection& FWork;
  EventLog::TFilter FFilter;
  std::vector<EventLog::TEvent> FRows;
  bool FAtEnd = true;
};

// Writes an event through the main window (the current shift added); nothing before it exists.
void LogStationEvent(const EventLog::TEvent& AEvent);

// A shift's price and setup events (as ShiftReportData reads them) for its report, oldest
// first, under a heading line; empty when there were none.
QStringList ShiftEventLines(const std::vector<EventLog::TEvent>& AEvents);

// CSV (RFC 4180, CRLF, a title row in the current language) of the events, oldest first.
QByteArray EventLogCsv(const std::vector<EventLog::TEvent>& AEvents);

class TEventLogWindow : public QWidget {
  Q_OBJECT
 public:
  TEventLogWindow(TConnection& AWork, QWidget* AParent);
  void ApplyLanguage();
  // Shows the window with the filter reset; ADutyID: only that shift's events.
  void ShowFor(std::optional<int32_t> ADutyID = std::nullopt);
  // The filter the controls describe.
  EventLog::TFilter CurrentFilter() const;
  void FilterChanged();
  // The selected rows (all rows read so far when none is selected), tab separated.
  QString CopyText() const;
  void CopyClick();
  // Every event the filter lets through, as CSV, into APath; false when it cannot be written.
  bool SaveCsv(const QString& APath);
  void SaveClick();

  QComboBox* FKind = nullptr;
  QSpinBox* FPump = nullptr;   // 0: every pump
  QSpinBox* FShift = nullptr;  // 0: every shift
  QDateEdit* FFrom = nullptr;  // the minimum date: no bound
  QDateEdit* FTo = nullptr;
  QLabel* FKindLabel = nullptr;
  QLabel* FPumpLabel = nullptr;
  QLabel* FShiftLabel = nullptr;
  QLabel* FFromLabel = nullptr;
  QLabel* FToLabel = nullptr;
  QPushButton* FCopyBtn = nullptr;
  QPushButton* FSaveBtn = nullptr;
  QTableView* FView = nullptr;
  TEventLogModel* FModel = nullptr;

 private:
  TConnection& FWork;
  bool FFilling = false;
};
