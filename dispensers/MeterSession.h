// SPDX-License-Identifier: MIT
// What a meter-test certificate covers and what it says, without a window: the tests it
// lists (the technician's pick, by default the pump's last session at one measure), the
// tests its figures count (recorded and not void), its mean error, verdict and correction
// factor, and its number (given once, kept by reprints). The paper and the tests use these.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MeterTests.h"

class TConnection;

namespace MeterSession {

// A test a certificate may list: finished (passed, failed or aborted), void or not. A test
// still running or waiting for its measured volume is never listed.
bool Listed(const MeterTests::TRow& ATest);
// A test a certificate's figures count: recorded (passed or failed, with its error) and not
// void.
bool Counted(const MeterTests::TRow& ATest);

struct TFigures {
  int32_t Listed = 0;                  // tests on the paper
  int32_t Counted = 0;                 // tests in the figures
  std::optional<int32_t> Mean;         // mean error, hundredths of a percent (half to even)
  std::optional<int32_t> Factor;       // 1 / (1 + mean), ten-thousandths (half to even)
  std::optional<bool> Pass;            // every counted test within its tolerance; none: no verdict
  int32_t Tolerance = 0;               // the latest counted test's (else the latest listed one's)
};
// The figures of ATests: only the counted ones enter the mean, the verdict and the factor.
TFigures Figures(const std::vector<MeterTests::TRow>& ATests);
// 1 / (1 + error) in ten-thousandths (10000 = 1.0000), AError in hundredths of a percent;
// nothing for an error of -100 % or below.
std::optional<int32_t> CorrectionFactor(int32_t AError);

// The measure a test ran at: its nominal volume and identification.
bool SameMeasure(const MeterTests::TRow& A, const MeterTests::TRow& B);
// The default pick of a pump's tests (oldest first, as MeterTests::ReadPump gives them): the
// last session, i.e. the listed tests on the day of the pump's latest counted test (the
// latest listed one when none counts), at its measure and its bus address.
std::vector<MeterTests::TRow> LastSession(const std::vector<MeterTests::TRow>& APumpTests);
// The listed tests among APumpTests whose keys are in AKeys (oldest first); an empty AKeys
// gives the last session.
std::vector<MeterTests::TRow> Pick(const std::vector<MeterTests::TRow>& APumpTests,
                                   const std::vector<int64_t>& AKeys);

// A certificate: its stored record, the tests it lists (oldest first) and its figures.
struct TCertificate {
  MeterTests::TCertificateRow Stored;
  std::vector<MeterTests::TRow> Tests;
  TFigures Figures;
};
// Issues the certificate of pump ATRKNo's picked tests (AKeys; empty: the last session): in
// one transaction the pump's tests are read, picked, counted, and the stored certificate of
// exactly these tests and counts is found or a new number is stored (AStamp: now). Nothing
// when no test is listed.
std::optional<TCertificate> Issue(TConnection& AWork, int32_t ATRKNo,
                                  const std::vector<int64_t>& AKeys, const std::string& AStamp);
// A stored certificate with its tests as they are now and the figures of those; nothing when
// there is no such number. Its figures equal those of its counted tests while none of them
// has been voided since it was issued (a reprint then gets a new number).
std::optional<TCertificate> Read(TConnection& AWork, int64_t ANumber);

}  // namespace MeterSession
