// SPDX-License-Identifier: MIT
// The "Meter tests" window: a pump's meter against a test measure, its history and chart.
// The test itself is TMeterTestRun; this window only lets the technician drive it.
#pragma once
#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "../dispensers/MeterTest.h"
#include "MeterCertificate.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TForm1;
class QTimer;
class TForm1;
class TTRK;

// A small chart of a pump's test errors over time against the tolerance band.
class TErrorChart : public QWidget {
  Q_OBJECT
 public:
  explicit TErrorChart(QWidget* AParent = nullptr);
  struct TPoint {
    qint64 Secs = 0;     // time of the test (seconds since the epoch)
    int32_t Error = 0;   // hundredths of a percent
    int32_t Tolerance = 0;
  };
  void SetData(std::vector<TPoint> APoints, int32_t ATolerance);
  const std::vector<TPoint>& Points() const { return FPoints; }
  // Half the height of the plotted range, in hundredths of a percent: the larger of three
  // times the tolerance and the largest error shown, at least 0.10 % and at most twenty
  // times the tolerance (a wild error is drawn at the edge, the band stays visible); 64-bit
  // arithmetic throughout.
  static int64_t HalfRange(const std::vector<TPoint>& APoints, int32_t ATolerance);
 protected:
  void paintEvent(QPaintEvent* AEvent) override;
 private:
  std::vector<TPoint> FPoints;
  int32_t FTolerance = 0;
};

class TfMeterTests : public QDialog {
  Q_OBJECT
 public:
  explicit TfMeterTests(TForm1* AForm);
  void ApplyLanguage();
  // Refills the pump list from the line and shows the window.
  void ShowFor(int32_t ATRKNo = 0);

  // The nominal volume chosen, in hundredths of a litre (nothing when not a volume).
  std::optional<int32_t> Nominal() const;
  // The measures offered, in hundredths of a litre, and the range a typed one must lie in.
  static const std::vector<int32_t>& ListedMeasures();
  static constexpr int32_t kMinMeasure = 50;      // 0.50 l
  static constexpr int32_t kMaxMeasure = 200000;  // 2,000.00 l
  void StartClick();
  void StopClick();
  void RecordClick();
  void DiscardClick();  // gives the test up with a typed reason (never a volume)
  void VoidClick();     // marks the history's selected test void with a typed reason
  void Tick();  // every 500 ms while the window is open
  void RefreshHistory();
  // Takes up a test that a stopped station left unfinished (false: none).
  bool ResumeUnfinished();
  // The question asked before the program closes while a test holds its pump (empty: none).
  QString CloseQuestion() const;
  // Asks for a reason (the prompt); nothing when cancelled. Tests give their own.
  std::function<std::optional<QString>(const QString&)> AskReason;

  const TMeterTestRun& Run() const { return FRun; }
  // Milliseconds for the flow readings (a monotonic clock; tests give their own).
  std::function<int64_t()> Clock;

  QComboBox* tcbPump = nullptr;
  QComboBox* tcbMeasure = nullptr;
  QComboBox* tcbFlow = nullptr;
  QLineEdit* tedMeasureID = nullptr;  // the test measure's identification, stored with each test
  QPushButton* tbtStart = nullptr;
  QPushButton* tbtStop = nullptr;
  QLabel* tlbState = nullptr;
  QLabel* tlbMeasured = nullptr;
  QLineEdit* tedMeasured = nullptr;
  QPushButton* tbtRecord = nullptr;
  QPushButton* tbtDiscard = nullptr;
  QPushButton* tbtVoid = nullptr;
  QLabel* tlbMeasuredHint = nullptr;  // shown when the field holds anything but digits
  QLabel* tlbResult = nullptr;
  QTableWidget* tsgHistory = nullptr;
  TErrorChart* FChart = nullptr;
  QTimer* FTimer = nullptr;
  TCertificateButtons FCertificate;
  QLabel* tlbCertificate = nullptr;
  // The certificate's pick: the selected pump and the history's selected tests (none: the
  // pump's last session).
  std::pair<int32_t, std::vector<int64_t>> CertificatePick() const;

 private:
  TTRK* FindTrk(int32_t ATRKNo) const;
  int32_t SelectedPump() const;
  void ShowState();
  void ShowResult();
  // Every pump's panel is held exactly while the test runs on it or waits for its volume.
  void SyncPumpLock();
  void MeasuredEdited();
  TForm1* FForm;
  TMeterTestRun FRun;
  std::vector<int64_t> FHistoryKeys;  // the history's rows, by test key
  QLabel* FPumpLabel = nullptr;
  QLabel* FMeasureLabel = nullptr;
  QLabel* FFlowLabel = nullptr;
  QLabel* FMeasureIDLabel = nullptr;
};
