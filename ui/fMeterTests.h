// SPDX-License-Identifier: MIT
// The "Meter tests" window: a pump's meter against a test measure, its history and chart.
// The test itself is TMeterTestRun; this window only lets the technician drive it.
#pragma once
#include <QDialog>
#include <QElapsedTimer>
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
  // Half the height of the plotted range, in hundredths of a percent: the largest error or
  // tolerance with a quarter more room (at least 0.10 %).
  static int32_t HalfRange(const std::vector<TPoint>& APoints, int32_t ATolerance);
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
  void StartClick();
  void StopClick();
  void RecordClick();
  void Tick();  // every 500 ms while the window is open
  void RefreshHistory();

  const TMeterTestRun& Run() const { return FRun; }
  // Milliseconds for the flow readings (a monotonic clock; tests give their own).
  std::function<int64_t()> Clock;

  QComboBox* tcbPump = nullptr;
  QComboBox* tcbMeasure = nullptr;
  QComboBox* tcbFlow = nullptr;
  QPushButton* tbtStart = nullptr;
  QPushButton* tbtStop = nullptr;
  QLabel* tlbState = nullptr;
  QLabel* tlbMeasured = nullptr;
  QLineEdit* tedMeasured = nullptr;
  QPushButton* tbtRecord = nullptr;
  QLabel* tlbResult = nullptr;
  QTableWidget* tsgHistory = nullptr;
  TErrorChart* FChart = nullptr;
  QTimer* FTimer = nullptr;
  TCertificateButtons FCertificate;

 private:
  TTRK* FindTrk(int32_t ATRKNo) const;
  int32_t SelectedPump() const;
  void ShowState();
  void ShowResult();
  TForm1* FForm;
  TMeterTestRun FRun;
  QElapsedTimer FClock;
  QLabel* FPumpLabel = nullptr;
  QLabel* FMeasureLabel = nullptr;
  QLabel* FFlowLabel = nullptr;
};
