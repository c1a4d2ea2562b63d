// SPDX-License-Identifier: MIT
// The controller model: dispensers, their state machine and fuelling, the command set as the
// controller answers it, faults, and the in-process port.
#include "Mx7Sim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "PtnLL.h"
#include "crc16c.h"

namespace {
// Real-time mode measures elapsed model time with this steady clock.
int64_t MonoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Money of a volume at a price, both in hundredths: V x P / 100, rounded half up.
int64_t MoneyOf(int64_t AVolume, int64_t APrice) {
  // Example: 12.34 L (1234) at 1.59 (159) gives 196206; adding 50 and dividing by 100 gives 1962,
  // that is 19.62. Negative products round the same way, away from zero.
  const int64_t p = AVolume * APrice;
  return p >= 0 ? (p + 50) / 100 : -((-p + 50) / 100);
}

// Unsigned packed BCD of ADigits digits (the value modulo 10^ADigits).
void PackBCD64(int64_t AValue, int ADigits, uint8_t* AOut) {
  // Negative values pack as zero. Digits above ADigits are dropped. Example: 12345 in 6 digits
  // gives 01 23 45, filled from the last byte backwards.
  uint64_t v = AValue < 0 ? 0 : static_cast<uint64_t>(AValue);
  for (int i = ADigits / 2 - 1; i >= 0; --i) {
    const uint8_t lo = static_cast<uint8_t>(v % 10);
    v /= 10;
    const uint8_t hi = static_cast<uint8_t>(v % 10);
    v /= 10;
    AOut[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
}

// A totalizer value within the 12 digits of its field: counted round past the last.
int64_t WrapTotal(int64_t AValue) {
  // C++ % keeps the sign of the dividend, so a negative remainder is moved up. Example: -1 becomes
  // kTotalizerModulus - 1.
  const int64_t r = AValue % kTotalizerModulus;
  return r < 0 ? r + kTotalizerModulus : r;
}

// Every nibble must be 0 to 9 before the bytes are read as BCD.
bool BCDDigitsOnly(const uint8_t* AData, size_t ACount) {
  for (size_t i = 0; i < ACount; ++i)
    if ((AData[i] >> 4) > 9 || (AData[i] & 0x0F) > 9) return false;
  return true;
}

// Example: 12345 gives "123.45" and -5 gives "-0.05". The sign is printed separately because the
// digits come from the absolute value.
std::string Hundredths(int64_t AValue) {
  char buf[40];
  const int64_t a = AValue < 0 ? -AValue : AValue;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", AValue < 0 ? "-" : "",
                static_cast<long long>(a / 100), static_cast<long long>(a % 100));
  return buf;
}

}  // namespace

// Example: 1500 ml gives "1.500".
std::string TrueLitres(int64_t AMillilitres) {
  char buf[40];
  const int64_t a = AMillilitres < 0 ? -AMillilitres : AMillilitres;
  std::snprintf(buf, sizeof buf, "%s%lld.%03lld", AMillilitres < 0 ? "-" : "",
                static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
  return buf;
}

namespace {
// Data byte of a one-byte acknowledgement.
constexpr uint8_t kAccepted = 0;
constexpr uint8_t kRefused = 1;
}  // namespace

// ParseSimFault matches against these names, so a name changed here changes what it accepts. A
// value outside the enum gives "none".
const char* SimFaultName(TSimFault AFault) {
  switch (AFault) {
    case TSimFault::None: return "none";
    case TSimFault::Silent: return "silent";
    case TSimFault::Corrupt: return "corrupt";
    case TSimFault::WrongAddr: return "wrongaddr";
    case TSimFault::Truncate: return "truncate";
    case TSimFault::Late: return "late";
    case TSimFault::Garbage: return "garbage";
  }
  return "none";
}

// Compares against the name of each fault. Unknown text returns false and leaves AFault as it was.
bool ParseSimFault(const std::string& AText, TSimFault& AFault) {
  static const TSimFault kAll[] = {TSimFault::None,     TSimFault::Silent,   TSimFault::Corrupt,
                                   TSimFault::WrongAddr, TSimFault::Truncate, TSimFault::Late,
                                   TSimFault::Garbage};
  for (TSimFault f : kAll) {
    if (AText == SimFaultName(f)) {
      AFault = f;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Frames

std::vector<uint8_t> SimEncodeFrame(const std::vector<uint8_t>& APayload) {
  // buf[0] carries the payload length into EncodeFrame. The encoded bytes are then read back from
  // buf[1] onward, with buf[0] as their count. A payload over 251 bytes gives an empty vector.
  TFrameBuf buf{};
  if (APayload.size() > 251) return {};
  buf[0] = static_cast<uint8_t>(APayload.size());
  std::copy(APayload.begin(), APayload.end(), buf.begin() + 1);
  EncodeFrame(buf);
  return std::vector<uint8_t>(buf.begin() + 1, buf.begin() + 1 + buf[0]);
}

// Undoes the stuffing: after the first byte, a 0x10 directly before 0xFF is dropped. Then the last
// four bytes must be the CRC of everything before them, low byte first, followed by 03 FF. Only
// the bytes before the CRC are returned as payload.
bool SimDecodeFrame(const uint8_t* ARaw, size_t ACount, std::vector<uint8_t>& APayload) {
  APayload.clear();
  if (!ARaw || ACount < 6) return false;
  std::vector<uint8_t> out;
  out.reserve(ACount);
  out.push_back(ARaw[0]);
  for (size_t i = 1; i < ACount; ++i) {
    if (ARaw[i] == 0xFF && !out.empty() && out.back() == 0x10) out.pop_back();
    out.push_back(ARaw[i]);
  }
  const size_t m = out.size();
  if (m < 6) return false;
  const uint16_t crc = CRC16(0, out.data(), static_cast<int32_t>(m - 4));
  if (out[m - 4] != (crc & 0xFF) || out[m - 3] != (crc >> 8) || out[m - 2] != 0x03 ||
      out[m - 1] != 0xFF)
    return false;
  APayload.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(m - 4));
  return true;
}

// Status, start, stop and reset are exactly address and command. The other commands carry a length
// byte equal to their data count n, so the payload holds 3 + n bytes. Example: totals is address,
// command, 02 and two data bytes, five in all.
bool SimRequestLayoutOk(const std::vector<uint8_t>& APayload) {
  if (APayload.size() < 2) return false;
  int n = -1;
  switch (APayload[1]) {
    case cmdStatus:
    case cmdStart:
    case cmdStop:
    case cmdReset: return APayload.size() == 2;
    case cmdCurrent: n = 1; break;
    case cmdTotals:
    case cmdParams: n = 2; break;
    case cmdWriteParam: n = 5; break;
    case cmdSetDose: n = 7; break;
    default: return false;
  }
  return APayload.size() == static_cast<size_t>(3 + n) && APayload[2] == n;
}

// Bytes pile up until the last two are 03 FF with at least six held. Below that, more than 512
// bytes are cut to the last 256 to bound memory. If no start position decodes, the buffer is kept,
// because the 03 FF may belong to a longer frame still arriving.
void TSimFramer::Feed(const uint8_t* AData, size_t ACount) {
  std::vector<uint8_t> payload;
  for (size_t k = 0; k < ACount; ++k) {
    FBuf.push_back(AData[k]);
    const size_t n = FBuf.size();
    if (n < 6 || FBuf[n - 2] != 0x03 || FBuf[n - 1] != 0xFF) {
      if (n > 512) FBuf.erase(FBuf.begin(), FBuf.end() - 256);
      continue;
    }
    // A candidate end: the earliest start that gives a valid request wins; bytes before it
    // belong to no frame.
    for (size_t s = 0; s + 6 <= n; ++s) {
      if (SimDecodeFrame(FBuf.data() + s, n - s, payload) && SimRequestLayoutOk(payload)) {
        FReady.emplace_back(FBuf.begin() + static_cast<std::ptrdiff_t>(s), FBuf.end());
        FBuf.clear();
        break;
      }
    }
  }
}

// Hands out finished requests in arrival order.
bool TSimFramer::Next(std::vector<uint8_t>& AFrame) {
  if (FReady.empty()) return false;
  AFrame = std::move(FReady.front());
  FReady.pop_front();
  return true;
}

// ---------------------------------------------------------------------------------------
// Model

TMx7Sim::TMx7Sim() = default;

// Address 0 is ignored. Nozzles are indexed 1 to 8 and all get APrice. An existing dispenser at
// the same address is replaced whole, totals included.
void TMx7Sim::AddDispenser(uint8_t AAddress, int32_t APrice, double AFlowLpm) {
  if (AAddress == 0) return;
  std::lock_guard<std::mutex> lock(FMutex);
  TDisp d;
  d.D.Address = AAddress;
  for (int i = 1; i <= 8; ++i) d.D.Price[i] = APrice;
  d.D.FlowLpm = AFlowLpm;
  FDisps[AAddress] = d;
}

bool TMx7Sim::HasDispenser(uint8_t AAddress) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDisps.count(AAddress) != 0;
}

std::vector<uint8_t> TMx7Sim::Addresses() const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<uint8_t> out;
  for (const auto& [a, d] : FDisps) out.push_back(a);
  return out;
}

void TMx7Sim::SetPrice(uint8_t AAddress, uint8_t ANozzle, int32_t APrice) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FDisps.find(AAddress);
  if (it != FDisps.end() && ANozzle >= 1 && ANozzle <= 8) it->second.D.Price[ANozzle] = APrice;
}

// The clock is synced before the change, so the time up to now is counted at the old flow.
// SetMeterError and SetAutoResetMs do the same.
void TMx7Sim::SetFlow(uint8_t AAddress, double AFlowLpm) {
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  auto it = FDisps.find(AAddress);
  if (it != FDisps.end()) it->second.D.FlowLpm = AFlowLpm;
}

void TMx7Sim::SetTotals(uint8_t AAddress, uint8_t ANozzle, int64_t AVolume, int64_t AMoney) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FDisps.find(AAddress);
  if (it == FDisps.end() || ANozzle < 1 || ANozzle > 8) return;
  it->second.D.TotalVolume[ANozzle] = WrapTotal(AVolume);
  it->second.D.TotalMoney[ANozzle] = WrapTotal(AMoney);
}

bool TMx7Sim::SetMeterError(uint8_t AAddress, double APercent) {
  // The range is open at both ends. A NaN fails here because every comparison with it is false.
  if (!(APercent > -50.0 && APercent < 100.0)) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  auto it = FDisps.find(AAddress);
  if (it == FDisps.end()) return false;
  it->second.D.MeterErrorPct = APercent;
  return true;
}

void TMx7Sim::SetAutoResetMs(int64_t AMs) {
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  FAutoResetMs = AMs < 0 ? 0 : AMs;
}

void TMx7Sim::SetVolumeOnlyCurrent(uint8_t AAddress, bool AOn) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FDisps.find(AAddress);
  if (it != FDisps.end()) it->second.VolumeOnly = AOn;
}

void TMx7Sim::SetLateDelayMs(int32_t AMs) {
  std::lock_guard<std::mutex> lock(FMutex);
  FLateDelayMs = AMs;
}

int32_t TMx7Sim::LateDelayMs() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLateDelayMs;
}

void TMx7Sim::Seed(uint32_t ASeed) {
  std::lock_guard<std::mutex> lock(FMutex);
  FRng.seed(ASeed);
}

void TMx7Sim::SetRealTime(bool AOn) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Re-bases the clock: model time goes on from the current FNowMs, and real time is measured from
  // this moment.
  SyncClockLocked();
  FRealTime = AOn;
  FRealBaseNs = MonoNs();
  FRealBaseModelMs = FNowMs;
}

// In real-time mode the base is moved ahead, so the model jumps AMs past real time. In stepped
// mode the model is stepped straight to the new time.
void TMx7Sim::Advance(int64_t AMs) {
  if (AMs <= 0) return;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FRealTime) {
    FRealBaseModelMs += AMs;
    SyncClockLocked();
  } else {
    StepLocked(FNowMs + AMs);
  }
}

int64_t TMx7Sim::NowMs() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // Reading the time can move the model forward, hence the cast on a const method.
  const_cast<TMx7Sim*>(this)->SyncClockLocked();
  return FNowMs;
}

void TMx7Sim::SyncClockLocked() {
  if (!FRealTime) return;
  // Example: base 1000 ms with 2.5 s of real time elapsed gives model time 3500 ms.
  const int64_t model = FRealBaseModelMs + (MonoNs() - FRealBaseNs) / 1000000;
  if (model > FNowMs) StepLocked(model);
}

void TMx7Sim::StepLocked(int64_t AToMs) {
  if (AToMs <= FNowMs) return;
  // Every dispenser covers the same interval before FNowMs moves, so none is left behind.
  for (auto& [a, d] : FDisps) StepDispenserLocked(d, FNowMs, AToMs);
  FNowMs = AToMs;
}

// Event-driven: at each moment t it applies the auto-reset and the customer. It then jumps to the
// nearest next event, capped at AToMs: the dose's end, the auto-reset deadline, or a customer
// action. Flow is integrated over the jump.
void TMx7Sim::StepDispenserLocked(TDisp& AD, int64_t AFromMs, int64_t AToMs) {
  int64_t t = AFromMs;
  for (;;) {
    // Things that happen at the moment t.
    if (AD.D.State == simFinished && !AD.D.NozzleLifted && FAutoResetMs > 0) {
      const int64_t since = std::max(AD.HungAtMs, AD.FinishedAtMs);
      if (since >= 0 && t >= since + FAutoResetMs) AD.D.State = simIdle;
    }
    if (FAutoCustomer) CustomerLocked(AD, t);
    if (t >= AToMs) break;

    // The next moment something can happen.
    int64_t next = AToMs;
    const bool flowing = AD.D.State == simFuelling && AD.D.NozzleLifted && AD.D.FlowLpm > 0;
    // Hundredths of a litre per ms as the meter counts them.
    const double rate = AD.D.FlowLpm * 100.0 / 60000.0 * (1.0 + AD.D.MeterErrorPct / 100.0);
    if (flowing) {
      const double left = AD.D.DoseVolume - AD.VolumeExact;
      // Rounding up makes the flow reach the dose at tDose. The 1 ms minimum keeps each jump
      // moving forward.
      const int64_t tDose = t + std::max<int64_t>(1, static_cast<int64_t>(std::ceil(left / rate)));
      next = std::min(next, tDose);
    }
    if (AD.D.State == simFinished && !AD.D.NozzleLifted && FAutoResetMs > 0) {
      const int64_t since = std::max(AD.HungAtMs, AD.FinishedAtMs);
      if (since >= 0 && since + FAutoResetMs > t) next = std::min(next, since + FAutoResetMs);
    }
    if (FAutoCustomer) {
      if (AD.Cust.NextActionMs > t) next = std::min(next, AD.Cust.NextActionMs);
      if (AD.Cust.HangAtMs > t) next = std::min(next, AD.Cust.HangAtMs);
    }

    if (flowing) {
      AD.VolumeExact = std::min<double>(AD.D.DoseVolume, AD.VolumeExact + rate * static_cast<double>(next - t));
      // Whole hundredths only; a hair below the dose from rounding counts as the dose.
      int64_t vol = static_cast<int64_t>(std::floor(AD.VolumeExact + 1e-6));
      if (vol > AD.D.DoseVolume) vol = AD.D.DoseVolume;
      const int64_t dv = vol - AD.D.CurVolume;
      if (dv > 0) {
        // Sale money is recomputed from the whole volume, and the totalizer gets only its change.
        // Rounding therefore never drifts between the sale and the total.
        const int64_t money = MoneyOf(vol, AD.FuelPrice);
        // The totalizers have 12 digits and come round to 0 after the last.
        AD.D.TotalVolume[AD.D.Nozzle] = WrapTotal(AD.D.TotalVolume[AD.D.Nozzle] + dv);
        AD.D.TotalMoney[AD.D.Nozzle] = WrapTotal(AD.D.TotalMoney[AD.D.Nozzle] + money - AD.D.CurMoney);
        AD.D.CurVolume = static_cast<int32_t>(vol);
        AD.D.CurMoney = static_cast<int32_t>(money);
      }
      // The fuelling ends at the moment the last hundredth was counted, not at AToMs.
      if (AD.D.CurVolume >= AD.D.DoseVolume) FinishLocked(AD, next);
    }
    t = next;
  }
}

void TMx7Sim::FinishLocked(TDisp& AD, int64_t AAtMs) {
  AD.D.State = simFinished;
  // What really ran into the tank: the meter's count without its error.
  AD.D.LastTrueMl =
      std::llround(AD.VolumeExact * 10.0 / (1.0 + AD.D.MeterErrorPct / 100.0));
  AD.FinishedAtMs = AAtMs;
  AD.D.Fuellings++;
}

// A simulated customer. NextActionMs below 0 means nothing is planned yet, so a random pause is
// drawn. With the nozzle up, the customer hangs it at HangAtMs. A finished sale, or an idle or
// preset one waiting past FCustGiveUpMs, schedules that hang half a pause ahead. With the nozzle
// down, the customer lifts it when due.
void TMx7Sim::CustomerLocked(TDisp& AD, int64_t AAtMs) {
  TCustomer& c = AD.Cust;
  auto pause = [&]() {
    std::uniform_int_distribution<int64_t> dist(FCustMinMs, std::max(FCustMinMs, FCustMaxMs));
    return dist(FRng);
  };
  if (c.NextActionMs < 0) c.NextActionMs = AAtMs + pause();
  if (AD.D.NozzleLifted) {
    if (c.GivingUp && (AD.D.State == simStarted || AD.D.State == simFuelling)) {
      // Served after all, just before he left: he stays for the fuelling.
      c.GivingUp = false;
      c.HangAtMs = -1;
    }
    if (c.HangAtMs >= 0 && AAtMs >= c.HangAtMs) {
      // Hang up: the fuelling ended (or never began).
      AD.D.NozzleLifted = false;
      AD.HungAtMs = AAtMs;
      if (AD.D.State == simFuelling) FinishLocked(AD, AAtMs);
      c.HangAtMs = -1;
      c.GivingUp = false;
      c.NextActionMs = AAtMs + pause();
      return;
    }
    if (c.HangAtMs < 0) {
      const bool over = AD.D.State == simFinished;
      const bool waitedTooLong = (AD.D.State == simIdle || AD.D.State == simPreset) &&
                                 AAtMs - c.LiftedAtMs >= FCustGiveUpMs;
      if (over || waitedTooLong) {
        c.HangAtMs = AAtMs + pause() / 2;
        c.GivingUp = !over;
        return;
      }
    }
    // Keeps a wake-up 250 ms ahead, so StepDispenserLocked stops again to look at the state.
    if (c.NextActionMs <= AAtMs) c.NextActionMs = AAtMs + 250;
    return;
  }
  if (AAtMs < c.NextActionMs) return;
  if (AD.D.State == simIdle || AD.D.State == simPreset || AD.D.State == simStarted) {
    AD.D.NozzleLifted = true;
    AD.HungAtMs = -1;
    c.LiftedAtMs = AAtMs;
    c.HangAtMs = -1;
    if (AD.D.State == simStarted) AD.D.State = simFuelling;
    c.NextActionMs = AAtMs + 250;
  } else {
    c.NextActionMs = AAtMs + 250;  // the last sale is still open: look again soon
  }
}

// An already lifted nozzle is ignored. The nozzle number changes only in the idle state. A started
// sale begins fuelling at once.
void TMx7Sim::LiftNozzle(uint8_t AAddress, uint8_t ANozzle) {
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  auto it = FDisps.find(AAddress);
  if (it == FDisps.end()) return;
  TDisp& d = it->second;
  if (d.D.NozzleLifted) return;
  d.D.NozzleLifted = true;
  d.HungAtMs = -1;
  if (d.D.State == simIdle && ANozzle >= 1 && ANozzle <= 8) d.D.Nozzle = ANozzle;
  if (d.D.State == simStarted) d.D.State = simFuelling;
}

// HungAtMs starts the auto-reset wait, and a running fuelling is closed at the current model time.
void TMx7Sim::HangNozzle(uint8_t AAddress) {
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  auto it = FDisps.find(AAddress);
  if (it == FDisps.end()) return;
  TDisp& d = it->second;
  if (!d.D.NozzleLifted) return;
  d.D.NozzleLifted = false;
  d.HungAtMs = FNowMs;
  if (d.D.State == simFuelling) FinishLocked(d, FNowMs);
}

void TMx7Sim::SetFault(uint8_t AAddress, TSimFault AFault) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FDisps.find(AAddress);
  if (it != FDisps.end()) it->second.D.Fault = AFault;
}

void TMx7Sim::SetFaultAll(TSimFault AFault) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (auto& [a, d] : FDisps) d.D.Fault = AFault;
}

// Pauses are clamped so the minimum is at least 0 and the maximum at least the minimum. Every
// customer is cleared, and when turned on each gets a first action planned at once.
void TMx7Sim::SetAutoCustomer(bool AOn, int64_t AMinPauseMs, int64_t AMaxPauseMs,
                              int64_t AGiveUpMs) {
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  FAutoCustomer = AOn;
  FCustMinMs = std::max<int64_t>(0, AMinPauseMs);
  FCustMaxMs = std::max<int64_t>(FCustMinMs, AMaxPauseMs);
  FCustGiveUpMs = AGiveUpMs;
  for (auto& [a, d] : FDisps) d.Cust = TCustomer{};
  if (AOn)
    for (auto& [a, d] : FDisps) CustomerLocked(d, FNowMs);
}

TSimDispenser TMx7Sim::Dispenser(uint8_t AAddress) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const_cast<TMx7Sim*>(this)->SyncClockLocked();
  auto it = FDisps.find(AAddress);
  // An unknown address gives a default-constructed dispenser.
  return it == FDisps.end() ? TSimDispenser{} : it->second.D;
}

std::string TMx7Sim::StatusText() const {
  std::lock_guard<std::mutex> lock(FMutex);
  const_cast<TMx7Sim*>(this)->SyncClockLocked();
  std::ostringstream os;
  for (const auto& [a, d] : FDisps) {
    const TSimDispenser& s = d.D;
    os << "address=" << int(a) << " state=" << int(s.State)
       << " nozzle=" << (s.NozzleLifted ? "up" : "down") << " dose=" << Hundredths(s.DoseVolume)
       << " volume=" << Hundredths(s.CurVolume) << " money=" << Hundredths(s.CurMoney)
       << " price=" << Hundredths(s.Price[s.Nozzle]) << " total_volume="
       << Hundredths(s.TotalVolume[s.Nozzle]) << " total_money=" << Hundredths(s.TotalMoney[s.Nozzle])
       << " fault=" << SimFaultName(s.Fault) << " meter_error=" << s.MeterErrorPct
       << " last_true=" << TrueLitres(s.LastTrueMl) << "\n";
  }
  return os.str();
}

// ---------------------------------------------------------------------------------------
// The wire

std::vector<uint8_t> TMx7Sim::HandleFrame(const uint8_t* ARaw, size_t ACount) {
  return HandleFrame(ARaw, ACount, nullptr);
}

// Every request, valid or not, is logged with its model time. Only a valid request to a known,
// non-silent dispenser is executed, framed and then distorted by its fault. Past 100000 entries
// the oldest 50000 are dropped.
std::vector<uint8_t> TMx7Sim::HandleFrame(const uint8_t* ARaw, size_t ACount, int32_t* ADelayMs) {
  if (ADelayMs) *ADelayMs = 0;
  std::lock_guard<std::mutex> lock(FMutex);
  SyncClockLocked();
  TSimRequest rq;
  rq.TimeMs = FNowMs;
  if (ARaw && ACount) rq.Raw.assign(ARaw, ARaw + ACount);
  std::vector<uint8_t> payload;
  rq.Valid = SimDecodeFrame(ARaw, ACount, payload) && SimRequestLayoutOk(payload);
  if (payload.size() >= 2) {
    rq.Address = payload[0];
    rq.Command = payload[1];
    // Params are the data bytes after the length byte.
    if (payload.size() > 3) rq.Params.assign(payload.begin() + 3, payload.end());
  }
  std::vector<uint8_t> reply;
  auto it = rq.Valid ? FDisps.find(rq.Address) : FDisps.end();
  // A broken request, an address nobody has, a silent dispenser: no answer at all.
  if (it != FDisps.end() && it->second.D.Fault != TSimFault::Silent) {
    TDisp& d = it->second;
    reply = ApplyFaultLocked(d.D.Fault, SimEncodeFrame(ExecuteLocked(d, rq.Command, rq.Params)),
                             ADelayMs);
    rq.Answered = true;
  }
  FRequests.push_back(std::move(rq));
  if (FRequests.size() > 100000) FRequests.erase(FRequests.begin(), FRequests.begin() + 50000);
  return reply;
}

// The reply payload is address, command, data length and data. HandleFrame passes only commands
// SimRequestLayoutOk accepts, so the data sizes read below are already checked.
std::vector<uint8_t> TMx7Sim::ExecuteLocked(TDisp& AD, uint8_t ACmd,
                                            const std::vector<uint8_t>& AParams) {
  TSimDispenser& s = AD.D;
  std::vector<uint8_t> data;
  auto ack = [&](bool AOk) { data = {AOk ? kAccepted : kRefused}; };
  switch (ACmd) {
    case cmdStatus:
      // Data is state, lifted flag and nozzle number, with 0 for the nozzle while it is hung.
      data = {s.State, static_cast<uint8_t>(s.NozzleLifted ? 0x01 : 0x00),
              static_cast<uint8_t>(s.NozzleLifted ? s.Nozzle : 0)};
      break;
    case cmdStart:
      // Only a preset sale can start, and the price is fixed at this moment for the whole
      // fuelling.
      if (s.State == simPreset) {
        AD.FuelPrice = s.Price[s.Nozzle];
        // With the nozzle already in hand the fuelling starts at once.
        s.State = s.NozzleLifted ? simFuelling : simStarted;
        ack(true);
      } else {
        ack(false);
      }
      break;
    case cmdStop:
      // Stopping any open sale finishes it with the volume reached so far.
      if (s.State == simPreset || s.State == simStarted || s.State == simFuelling) {
        FinishLocked(AD, FNowMs);
        ack(true);
      } else {
        ack(false);
      }
      break;
    case cmdReset:
      if (s.State == simFuelling) {
        ack(false);  // stop first
      } else {
        s.State = simIdle;
        ack(true);
      }
      break;
    // The requested byte is echoed first. Then come tag 1 and 10 BCD digits of volume, and tag 2
    // and 10 of money. VolumeOnly keeps the first 7 bytes, which end with the volume.
    case cmdCurrent: {
      data.resize(13);
      data[0] = AParams.empty() ? 0 : AParams[0];
      data[1] = 1;
      PackBCD64(s.CurVolume, 10, &data[2]);
      data[7] = 2;
      PackBCD64(s.CurMoney, 10, &data[8]);
      if (AD.VolumeOnly) data.resize(7);
      break;
    }
    case cmdTotals: {
      // The layout check guarantees two data bytes, so AParams[0] exists.
      const uint8_t n = AParams[0];
      if (n < 1 || n > 8) {
        ack(false);
        break;
      }
      data.resize(15);
      data[0] = n;
      data[1] = 1;
      // Totals are 12 digits, 6 bytes each: volume under tag 1, money under tag 2.
      PackBCD64(s.TotalVolume[n], 12, &data[2]);
      data[8] = 2;
      PackBCD64(s.TotalMoney[n], 12, &data[9]);
      break;
    }
    case cmdParams: {
      const uint8_t n = AParams[0];
      if (n < 1 || n > 8) {
        ack(false);
        break;
      }
      data.resize(9);
      data[0] = n;
      data[1] = 1;
      // Price under tag 1 and Param3 under tag 3, 6 digits in 3 bytes each.
      PackBCD64(s.Price[n], 6, &data[2]);
      data[5] = 3;
      PackBCD64(s.Param3[n], 6, &data[6]);
      break;
    }
    case cmdWriteParam: {
      // The data is nozzle, kind and 3 BCD bytes. Any bad field refuses the write and changes
      // nothing.
      const uint8_t n = AParams[0], kind = AParams[1];
      const bool ok = n >= 1 && n <= 8 && (kind == 1 || kind == 3) &&
                      BCDDigitsOnly(&AParams[2], 3);
      if (ok) {
        const int32_t v = BCDToInt(&AParams[2], 3);
        if (kind == 1) s.Price[n] = v;
        else s.Param3[n] = v;
      }
      ack(ok);
      break;
    }
    case cmdSetDose: {
      const uint8_t n = AParams[0], kind = AParams[1];
      // Kind 1 is a volume and kind 2 a money amount, each 10 BCD digits. A dose is accepted only
      // in the idle or preset state.
      bool ok = n >= 1 && n <= 8 && (kind == 1 || kind == 2) && BCDDigitsOnly(&AParams[2], 5) &&
                (s.State == simIdle || s.State == simPreset);
      int64_t volume = ok ? BCDToInt(&AParams[2], 5) : 0;
      // Example: money 5000 (50.00) at price 159 gives 500000 / 159 = 3144, that is 31.44 L. A
      // zero price gives 0, which the next check refuses.
      if (ok && kind == 2) volume = s.Price[n] > 0 ? volume * 100 / s.Price[n] : 0;  // money
      ok = ok && volume > 0 && volume <= 99999999;
      if (ok) {
        s.Nozzle = n;
        s.DoseVolume = static_cast<int32_t>(volume);
        s.CurVolume = 0;
        s.CurMoney = 0;
        AD.VolumeExact = 0;
        s.State = simPreset;
      }
      ack(ok);
      break;
    }
    default:
      break;
  }
  std::vector<uint8_t> payload = {s.Address, ACmd, static_cast<uint8_t>(data.size())};
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

// Turns a correct reply into the faulty one the dispenser is set to send.
std::vector<uint8_t> TMx7Sim::ApplyFaultLocked(TSimFault AFault, std::vector<uint8_t> AFrame,
                                               int32_t* ADelayMs) {
  switch (AFault) {
    case TSimFault::None:
    case TSimFault::Silent:
      return AFrame;
    case TSimFault::Corrupt: {
      // Alter one byte of the payload so that the CRC no longer matches.
      std::vector<uint8_t> payload;
      // Flips one byte at a time, from the data (position 3) when the frame is longer than 6
      // bytes, and never the final 03 FF. It keeps the first result that no longer decodes. If
      // none fails, the first byte is flipped instead.
      for (size_t pos = AFrame.size() > 6 ? 3 : 1; pos + 2 < AFrame.size(); ++pos) {
        std::vector<uint8_t> f = AFrame;
        f[pos] ^= 0x5A;
        if (!SimDecodeFrame(f.data(), f.size(), payload)) return f;
      }
      AFrame[0] ^= 0x5A;
      return AFrame;
    }
    case TSimFault::WrongAddr: {
      std::vector<uint8_t> payload;
      if (!SimDecodeFrame(AFrame.data(), AFrame.size(), payload)) return AFrame;
      // Re-encoded, so the frame stays valid but names the next address, with 255 going to 1.
      payload[0] = static_cast<uint8_t>(payload[0] == 255 ? 1 : payload[0] + 1);
      return SimEncodeFrame(payload);
    }
    case TSimFault::Truncate:
      // Cut before the end of the CRC: the trailer never comes.
      AFrame.resize(AFrame.size() > 3 ? AFrame.size() - 3 : 0);
      return AFrame;
    case TSimFault::Late:
      // The reply is unchanged; only the delay goes back to the caller.
      if (ADelayMs) *ADelayMs = FLateDelayMs;
      return AFrame;
    case TSimFault::Garbage: {
      // 5 to 24 random bytes from the model's generator, which the customer simulation also draws
      // from.
      std::uniform_int_distribution<int> len(5, 24), byte(0, 255);
      std::vector<uint8_t> g(static_cast<size_t>(len(FRng)));
      for (uint8_t& b : g) b = static_cast<uint8_t>(byte(FRng));
      g.back() = 0x55;  // never a trailer
      return g;
    }
  }
  return AFrame;
}

std::vector<TSimRequest> TMx7Sim::Requests() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // Returns a copy, so the caller can read it without holding the lock.
  return FRequests;
}

void TMx7Sim::ClearRequests() {
  std::lock_guard<std::mutex> lock(FMutex);
  FRequests.clear();
}

// ---------------------------------------------------------------------------------------
// Persistence: one line per dispenser and nozzle.

bool TMx7Sim::SaveState(const std::string& APath) const {
  // The text is built under the lock, and file input and output happen after it is released.
  std::ostringstream os;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    os << "# mx7sim state: address nozzle price param3 total_volume total_money\n";
    for (const auto& [a, d] : FDisps)
      for (int n = 1; n <= 8; ++n)
        os << int(a) << ' ' << n << ' ' << d.D.Price[n] << ' ' << d.D.Param3[n] << ' '
           << d.D.TotalVolume[n] << ' ' << d.D.TotalMoney[n] << '\n';
  }
  // Written beside and renamed over, so a crash never leaves half a file.
  const std::string tmp = APath + ".tmp";
  {
    // The temporary file is renamed over the target, so readers see either the old file or the
    // complete new one.
    std::ofstream f(tmp, std::ios::trunc);
    if (!f) return false;
    f << os.str();
    f.flush();
    if (!f) return false;
  }
  return std::rename(tmp.c_str(), APath.c_str()) == 0;
}

bool TMx7Sim::LoadState(const std::string& APath) {
  // Only dispensers that already exist are updated. Malformed lines and unknown addresses are
  // skipped, and totals are wrapped to 12 digits. The result is true even when no line matched.
  std::ifstream f(APath);
  if (!f) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    int a = 0, n = 0;
    int32_t price = 0, p3 = 0;
    int64_t tv = 0, tm = 0;
    if (!(is >> a >> n >> price >> p3 >> tv >> tm)) continue;
    auto it = FDisps.find(static_cast<uint8_t>(a));
    // The range check rejects addresses that the cast to uint8_t would have wrapped onto another
    // dispenser.
    if (a < 1 || a > 255 || n < 1 || n > 8 || it == FDisps.end()) continue;
    it->second.D.Price[n] = price;
    it->second.D.Param3[n] = p3;
    it->second.D.TotalVolume[n] = WrapTotal(tv);
    it->second.D.TotalMoney[n] = WrapTotal(tm);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// In-process port

TSimComm::TSimComm(TMx7Sim& ASim, const std::string& AName) : TZMyComm(AName), FSim(ASim) {}

// Only the read multiplier and constant are kept; they set Read's wait. The other timeouts are
// ignored.
int32_t TSimComm::SetTimeouts(int32_t, int32_t AReadMultiplier, int32_t AReadConstant, int32_t,
                              int32_t) {
  FReadMultiplier = AReadMultiplier;
  FReadConstant = AReadConstant;
  return 0;
}

// Echoed bytes go into the input before any reply, in the order a two-wire line returns them. Each
// complete request is answered at once, with the model clock moved FAdvanceMs per exchange. Late
// replies are held back until a read times out.
int32_t TSimComm::Write(const uint8_t* AData, int32_t ACount) {
  if (!FConnected || !AData || ACount <= 0) return 0;
  if (FEcho) FInput.insert(FInput.end(), AData, AData + ACount);
  FFramer.Feed(AData, static_cast<size_t>(ACount));
  std::vector<uint8_t> frame;
  while (FFramer.Next(frame)) {
    int32_t delay = 0;
    std::vector<uint8_t> reply = FSim.HandleFrame(frame.data(), frame.size(), &delay);
    if (FAdvanceMs > 0) FSim.Advance(FAdvanceMs);
    ++FExchanges;
    if (delay > 0)
      FLateBytes.insert(FLateBytes.end(), reply.begin(), reply.end());
    else
      FInput.insert(FInput.end(), reply.begin(), reply.end());
  }
  return ACount;
}

// With nothing to read, it optionally sleeps the timeout in real time. Example: multiplier 2, 10
// bytes, constant 50 give 70 ms. Held-back late bytes then become readable, and this read still
// returns 0.
int32_t TSimComm::Read(uint8_t* ABuffer, int32_t ACount) {
  if (!FConnected || !ABuffer || ACount <= 0) return 0;
  if (FInput.empty()) {
    if (FRealWait) {
      const int64_t ms = static_cast<int64_t>(FReadMultiplier) * ACount + FReadConstant;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // A late reply lands after this read has given up: the next read finds it first.
    FInput.insert(FInput.end(), FLateBytes.begin(), FLateBytes.end());
    FLateBytes.clear();
    return 0;
  }
  int32_t n = 0;
  while (n < ACount && !FInput.empty()) {
    ABuffer[n++] = FInput.front();
    FInput.pop_front();
  }
  return n;
}

// Drops pending input, held-back late bytes and any partial request in the framer.
void TSimComm::Purge() {
  FInput.clear();
  FLateBytes.clear();
  FFramer.Clear();
}

// A break has no effect on the in-process port.
void TSimComm::SetBreak(bool) {}
