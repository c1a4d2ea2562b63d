// SPDX-License-Identifier: MIT
// In-process model of an MX7LINK controller with its dispensers, and a port that talks to it
// without any device. Used by tests, benchmarks and the mx7sim program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "MyCOMM.h"

// What a dispenser does with the replies it owes, set per bus address.
enum class TSimFault {
  None,       // answer normally
  Silent,     // hears nothing, answers nothing, executes nothing
  Corrupt,    // one byte of the reply altered (the CRC no longer matches)
  WrongAddr,  // a well-formed reply carrying another bus address
  Truncate,   // the reply stops before its CRC and trailer are complete
  Late,       // the reply comes after the station's read time-out (TMx7Sim::LateDelayMs)
  Garbage,    // random bytes instead of a frame
};
// "silent", "corrupt", "wrongaddr", "truncate", "late", "garbage", "none".
const char* SimFaultName(TSimFault AFault);
bool ParseSimFault(const std::string& AText, TSimFault& AFault);

// Controller states as the wire carries them.
enum : uint8_t {
  simIdle = 1,
  simPreset = 2,
  simStarted = 3,
  simFuelling = 4,
  simFinished = 5,
};

// A request as the controller received it.
struct TSimRequest {
  int64_t TimeMs = 0;          // model clock when it arrived
  std::vector<uint8_t> Raw;    // wire bytes, stuffed, with trailer
  bool Valid = false;          // CRC, trailer and layout right
  uint8_t Address = 0;
  uint8_t Command = 0;
  std::vector<uint8_t> Params;  // parameter bytes (after N), empty for commands without
  bool Answered = false;        // a reply (good or faulty) was produced
};

// A copy of one dispenser's state.
struct TSimDispenser {
  uint8_t Address = 0;
  uint8_t State = simIdle;
  bool NozzleLifted = false;
  uint8_t Nozzle = 1;                // the nozzle that flows
  int32_t Price[9] = {};             // [1..8], hundredths per litre
  int32_t Param3[9] = {};            // [1..8], parameter kind 3
  int64_t TotalVolume[9] = {};       // [1..8], hundredths of a litre, 0..10^12-1 (wraps)
  int64_t TotalMoney[9] = {};        // [1..8], hundredths, 0..10^12-1 (wraps)
  int32_t DoseVolume = 0;            // accepted dose, hundredths of a litre
  int32_t CurVolume = 0;             // current fuelling
  int32_t CurMoney = 0;              // CurVolume x price / 100, rounded
  double FlowLpm = 40.0;             // litres per minute while fuelling
  TSimFault Fault = TSimFault::None;
  int32_t Fuellings = 0;             // completed (state 5 reached) since creation
  // Error of the meter in percent: the meter and the totalizers count the true volume
  // x (1 + error / 100). FlowLpm is the true flow.
  double MeterErrorPct = 0;
  int64_t LastTrueMl = 0;            // true volume of the last finished sale, millilitres
};

class TMx7Sim {
 public:
  // The model clock starts at 0 and moves only by Advance(), unless real time is switched on.
  TMx7Sim();
  TMx7Sim(const TMx7Sim&) = delete;
  TMx7Sim& operator=(const TMx7Sim&) = delete;

  // --- Configuration -----------------------------------------------------------------
  // Adds (or replaces) the dispenser at bus address 1..255; price applies to all 8 nozzles.
  void AddDispenser(uint8_t AAddress, int32_t APrice = 4550, double AFlowLpm = 40.0);
  bool HasDispenser(uint8_t AAddress) const;
  std::vector<uint8_t> Addresses() const;
  void SetPrice(uint8_t AAddress, uint8_t ANozzle, int32_t APrice);
  void SetFlow(uint8_t AAddress, double AFlowLpm);
  void SetTotals(uint8_t AAddress, uint8_t ANozzle, int64_t AVolume, int64_t AMoney);
  // Meter error in percent (e.g. 0.8 or -0.2); refused (false) at -50 % or below.
  bool SetMeterError(uint8_t AAddress, double APercent);
  // Back to idle by itself this long after the nozzle was hung up in state 5; 0 = never.
  void SetAutoResetMs(int64_t AMs);
  // The delay of mx7sim --auto-reset: a controller that closes each sale by itself.
  static constexpr int64_t kAutoResetMs = 1500;
  // Current-values replies carry the volume record only (no money record), as some
  // controllers send them.
  void SetVolumeOnlyCurrent(uint8_t AAddress, bool AOn);
  // Delay of a reply under TSimFault::Late (default 800 ms, beyond the 612 ms read).
  void SetLateDelayMs(int32_t AMs);
  int32_t LateDelayMs() const;
  // Seeds the random choices (garbage bytes, automatic customer).
  void Seed(uint32_t ASeed);

  // --- Clock -------------------------------------------------------------------------
  // With real time on, the model clock follows the monotonic clock (Advance still adds).
  void SetRealTime(bool AOn);
  void Advance(int64_t AMs);
  int64_t NowMs() const;

  // --- The forecourt -----------------------------------------------------------------
  void LiftNozzle(uint8_t AAddress, uint8_t ANozzle = 1);
  void HangNozzle(uint8_t AAddress);
  void SetFault(uint8_t AAddress, TSimFault AFault);
  // Every address present (used by tools), or one.
  void SetFaultAll(TSimFault AFault);
  // An automatic customer per dispenser: lifts the nozzle after a random pause while idle,
  // waits for the station to start and finish (gives up after AGiveUpMs), hangs up after a
  // short random pause, and again. Pauses are drawn uniformly from [AMinPauseMs, AMaxPauseMs].
  // The default wait is long enough for an order typed by hand; a customer about to give up
  // stays when the fuelling starts after all.
  void SetAutoCustomer(bool AOn, int64_t AMinPauseMs = 1000, int64_t AMaxPauseMs = 4000,
                       int64_t AGiveUpMs = kCustomerGivesUpMs);
  static constexpr int64_t kCustomerGivesUpMs = 300000;

  // Copy of a dispenser's state (a default object when the address is not present).
  TSimDispenser Dispenser(uint8_t AAddress) const;
  // One line per dispenser: address, state, nozzle, volume, money, price, totals, fault.
  std::string StatusText() const;

  // --- The wire ----------------------------------------------------------------------
  // One complete request frame as it came off the wire (stuffed, with trailer). Returns the
  // raw reply bytes (stuffed, with trailer; possibly faulty per the address's fault), or
  // nothing when the controller stays silent. ADelayMs, when given, receives the extra delay
  // before the reply goes out (TSimFault::Late), else 0.
  std::vector<uint8_t> HandleFrame(const uint8_t* ARaw, size_t ACount);
  std::vector<uint8_t> HandleFrame(const uint8_t* ARaw, size_t ACount, int32_t* ADelayMs);

  // Requests received, oldest first (every frame given to HandleFrame, valid or not).
  std::vector<TSimRequest> Requests() const;
  void ClearRequests();

  // --- Persistence -------------------------------------------------------------------
  // Totalizers and prices as text; Load returns false when the file cannot be read.
  bool SaveState(const std::string& APath) const;
  bool LoadState(const std::string& APath);

 private:
  struct TCustomer {
    int64_t NextActionMs = -1;  // next look at the dispenser
    int64_t LiftedAtMs = 0;
    int64_t HangAtMs = -1;      // the fuelling is over (or never came): hang up then
    bool GivingUp = false;      // HangAtMs set because nobody served him
  };
  struct TDisp {
    TSimDispenser D;
    int32_t FuelPrice = 0;       // price locked at Start
    double VolumeExact = 0;      // hundredths, fractional part kept between steps
    int64_t HungAtMs = -1;       // when the nozzle went down (for auto reset)
    int64_t FinishedAtMs = -1;
    bool VolumeOnly = false;     // SetVolumeOnlyCurrent
    TCustomer Cust;
  };

  void SyncClockLocked();  // brings the model up to the real clock when real time is on
  void StepLocked(int64_t AToMs);
  void StepDispenserLocked(TDisp& AD, int64_t AFromMs, int64_t AToMs);
  void FinishLocked(TDisp& AD, int64_t AAtMs);
  void CustomerLocked(TDisp& AD, int64_t AAtMs);
  std::vector<uint8_t> ExecuteLocked(TDisp& AD, uint8_t ACmd, const std::vector<uint8_t>& AParams);
  std::vector<uint8_t> ApplyFaultLocked(TSimFault AFault, std::vector<uint8_t> AFrame,
                                        int32_t* ADelayMs);

  mutable std::mutex FMutex;
  std::map<uint8_t, TDisp> FDisps;
  std::vector<TSimRequest> FRequests;
  int64_t FNowMs = 0;
  int64_t FRealBaseNs = 0;  // monotonic time that corresponds to FRealBaseModelMs
  int64_t FRealBaseModelMs = 0;
  bool FRealTime = false;
  int64_t FAutoResetMs = 0;
  int32_t FLateDelayMs = 800;
  bool FAutoCustomer = false;
  int64_t FCustMinMs = 1000, FCustMaxMs = 4000, FCustGiveUpMs = kCustomerGivesUpMs;
  std::mt19937 FRng{12345u};
};

// Millilitres as litres with three decimals (9921 -> "9.921").
std::string TrueLitres(int64_t AMillilitres);

// Payload bytes -> a complete stuffed wire frame with CRC and trailer (replies and requests).
std::vector<uint8_t> SimEncodeFrame(const std::vector<uint8_t>& APayload);
// Wire bytes of one frame -> payload; false unless the CRC and trailer are right and at least
// two payload bytes remain.
bool SimDecodeFrame(const uint8_t* ARaw, size_t ACount, std::vector<uint8_t>& APayload);
// Request layout: commands 1, 2, 3, 8 carry no count; 4, 6, 7, 9, 10 carry N = 1, 2, 2, 5, 7.
bool SimRequestLayoutOk(const std::vector<uint8_t>& APayload);

// Splits a byte stream into request frames: feed bytes as they come, take frames out. A frame
// ends at a 03 FF whose preceding bytes carry a valid CRC and layout; bytes before it that
// belong to no frame are dropped. Anything longer than 512 bytes without a frame is dropped.
class TSimFramer {
 public:
  void Feed(const uint8_t* AData, size_t ACount);
  // Next complete frame (wire bytes), or false.
  bool Next(std::vector<uint8_t>& AFrame);
  void Clear() { FBuf.clear(); }
  size_t Pending() const { return FBuf.size(); }
  const std::vector<uint8_t>& PendingBytes() const { return FBuf; }

 private:
  std::vector<uint8_t> FBuf;
  std::deque<std::vector<uint8_t>> FReady;
};

// The port of the station, attached to a TMx7Sim in the same process: Write hands complete
// request frames to the model, Read returns the reply. No device, no pseudo-terminal.
class TSimComm : public TZMyComm {
 public:
  explicit TSimComm(TMx7Sim& ASim, const std::string& AName = "SIM");
  ~TSimComm() override = default;

  int32_t SetTimeouts(int32_t AReadInterval, int32_t AReadMultiplier, int32_t AReadConstant,
                      int32_t AWriteMultiplier, int32_t AWriteConstant) override;
  int32_t Write(const uint8_t* AData, int32_t ACount) override;
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override;
  void Purge() override;
  void SetBreak(bool AClear) override;

  // Off: Read returns at once (tests stay fast). On: an unanswered Read really waits the
  // read time-out (multiplier x n + constant), a Late reply really waits.
  void SetRealWait(bool AOn) { FRealWait = AOn; }
  // Moves the model clock by this much on every exchange (wire time, for deterministic
  // fuelling driven by polls); 0 = leave the clock alone.
  void SetAdvancePerExchangeMs(int32_t AMs) { FAdvanceMs = AMs; }
  // A disconnected port writes nothing and reads nothing (like a vanished device).
  void SetConnected(bool AOn) { FConnected = AOn; }
  // An echoing two-wire line: every byte written comes back in front of the reply.
  void SetEcho(bool AOn) { FEcho = AOn; }
  int32_t Exchanges() const { return FExchanges; }

 private:
  TMx7Sim& FSim;
  TSimFramer FFramer;
  std::deque<uint8_t> FInput;         // reply bytes waiting to be read
  std::vector<uint8_t> FLateBytes;    // a Late reply: arrives after the current read
  bool FRealWait = false;
  bool FConnected = true;
  bool FEcho = false;
  int32_t FAdvanceMs = 0;
  int32_t FExchanges = 0;
  int32_t FReadMultiplier = 2, FReadConstant = 100;
};
