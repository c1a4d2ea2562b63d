// SPDX-License-Identifier: MIT
// The MX7LINK command set for one dispenser on the controller bus.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "LineObserver.h"
#include "MyCOMM.h"

// Byte 0: number of frame bytes that follow (0..255); bytes 1..256: the frame.
using TFrameBuf = std::array<uint8_t, 257>;

// Controller state codes held in TPtnLL::FState.
enum : int32_t {
  csUnknown = -1,
  csIdle = 1,
  csPreset = 2,
  csStarted = 3,
  csFuelling = 4,
  csFinished = 5,
  csNoLink = 6,
};

// Controller command codes (code 5 is not used).
enum : uint8_t {
  cmdStatus = 1,
  cmdStart = 2,
  cmdStop = 3,
  cmdCurrent = 4,
  cmdTotals = 6,
  cmdParams = 7,
  cmdReset = 8,
  cmdWriteParam = 9,
  cmdSetDose = 10,
};

// Packed BCD bytes -> integer, 32-bit wrap-around, nibbles above 9 count with their value.
int32_t BCDToInt(const uint8_t* ABytes, int32_t ACount);
inline int32_t BCDToInt(const std::vector<uint8_t>& ABytes) {
  return BCDToInt(ABytes.data(), static_cast<int32_t>(ABytes.size()));
}
// The same in 64 bits, for the 12-digit totalizer fields: six bytes never wrap (nine digit
// pairs and more wrap at 2^64 without undefined behaviour).
int64_t BCDToInt64(const uint8_t* ABytes, int32_t ACount);

// The totalizer field of the controller holds 12 decimal digits (hundredths of a litre): after
// 999,999,999,999 it comes round to 0.
inline constexpr int64_t kTotalizerModulus = 1'000'000'000'000;
// Counter movement from AStart to AStop. A difference below minus half the field's range only
// makes sense as a forward movement through the wrap and is taken across it; any other
// negative difference (meter replaced, counter set back) is returned as it is.
constexpr int64_t CounterDifference(int64_t AStart, int64_t AStop) {
  const int64_t d = AStop - AStart;
  return d < -kTotalizerModulus / 2 ? d + kTotalizerModulus : d;
}
// Packs AValue into ADigits/2 bytes at AOut (ADigits 6, 10 or 12): decimal text, leftmost
// digits kept when too long, zeros in front when short, a minus sign gives nibble 0xD.
void PackBCD(int32_t AValue, int32_t ADigits, uint8_t* AOut);

// Codec steps on frame buffers, usable without a TPtnLL (simulator, tools, fuzzers).
// Payload in ABuf (byte 0 = payload length) -> complete stuffed wire frame with trailer.
void EncodeFrame(TFrameBuf& ABuf);
// Raw reply in ABuf (byte 0 = raw count) -> unstuffed in place; true when length, CRC and
// trailer are right.
bool DecodeFrame(TFrameBuf& ABuf);
// Raw length of the shortest run of bytes at the start of ARaw that is one complete frame:
// trailer, stuffing undone, CRC right and as many data bytes as its count N says. 0 when the
// first ACount bytes hold none; ends at or before AChecked are not looked at again.
int32_t CompleteFrameLength(const uint8_t* ARaw, int32_t AChecked, int32_t ACount);

// Where a reply frame sits among the bytes read: the first position at which a complete
// frame (as CompleteFrameLength has it) with address AAddress and command ACommand starts
// (-1: any address, any command), and its raw length; Len 0 when there is none. Frames
// ending at or before AChecked are not looked at again.
struct TFrameSpot {
  int32_t Start = 0;
  int32_t Len = 0;
};
TFrameSpot FindReplyFrame(const uint8_t* ARaw, int32_t ACount, int32_t AAddress,
                          int32_t ACommand, int32_t AChecked = 0);

// The beginning of a reply among the bytes read after a request: bytes that cannot begin it
// (not its address followed by its command) are passed over, and the request's own bytes
// coming back (the echo of a two-wire line) are passed over once, where they stand in front
// of everything that could begin the reply. Begin: the first byte that can begin the reply,
// ACount while none has come (an echo still coming in counts as none). EchoStart -1: no echo.
struct TReplyBegin {
  int32_t Begin = 0;
  int32_t EchoStart = -1;
  int32_t EchoLen = 0;
};
TReplyBegin FindReplyBegin(const uint8_t* ARaw, int32_t ACount, int32_t AAddress,
                           int32_t ACommand, const uint8_t* ARequest, int32_t ARequestLen);

class TPtnLL {
 public:
  TPtnLL(int32_t AAddress, TZMyComm* AComm);
  TPtnLL(const TPtnLL&) = delete;
  TPtnLL& operator=(const TPtnLL&) = delete;

  // Commands: synchronous, never raise; outcome in FLastCmdOk, FState and the data fields.
  void ReadStatus();
  void Start();
  void Stop();
  void ReadCurrent(uint8_t ASelector);
  void ReadTotals(uint8_t ANozzle, uint8_t AKind);
  void ReadParams(uint8_t ANozzle, uint8_t AKind);
  void ResetTransaction();
  void WriteParam(uint8_t ANozzle, uint8_t AKind, int32_t AValue);
  void SetDose(uint8_t ANozzle, uint8_t AKind, int32_t AValue);

  // Codec on this object's buffers.
  void EncodeRequest();
  int32_t Exchange(TFrameBuf& ARequest, TFrameBuf& AReply);
  bool DecodeReply();

  // Observer of every exchange (mx7ctl --trace): the wire request and the raw reply bytes.
  using TTraceFn = void (*)(void* AContext, const uint8_t* AReq, int32_t AReqLen,
                            const uint8_t* ARep, int32_t ARepLen);
  void SetTrace(TTraceFn AFn, void* AContext) { FTrace = AFn; FTraceCtx = AContext; }
  // Observer of every command's exchange with its outcome (the line monitor); AOwner is
  // passed back in each report. Null detaches. Set it while no command runs.
  void SetObserver(TLineObserver* AObserver, int32_t AOwner = 0) {
    FObserverOwner = AOwner;
    FObserver.store(AObserver, std::memory_order_release);
  }

  // Fields. Those the UI thread reads while the poller writes are atomic words.
  // The reply read ends as soon as a complete frame of the expected address and command is
  // in, instead of after the line's silence. Set before polling starts.
  bool FEndOnFrame = false;
  int32_t FAddress;
  TZMyComm* FComm;  // not owned
  std::atomic<bool> FStatusFlag{false};
  std::array<std::atomic<int32_t>, 9> FPrice{};       // [1..8]
  std::array<std::atomic<int32_t>, 9> FParam3{};      // [1..8]
  std::atomic<int32_t> FState{csUnknown};
  TFrameBuf FReply{};
  TFrameBuf FRequest{};
  std::atomic<bool> FLastCmdOk{false};
  std::atomic<int32_t> FCurVolume{0};
  std::atomic<int32_t> FCurMoney{0};
  // The last current-values reply carried the money (a reply with the volume alone leaves
  // FCurMoney as it was: another sale's).
  std::atomic<bool> FCurMoneyRead{false};
  std::array<std::atomic<int64_t>, 9> FTotalVolume{};  // [1..8], 12 digits
  std::array<std::atomic<int64_t>, 9> FTotalMoney{};   // [1..8], 12 digits
  // When the last status request went out (monotonic ns, 0 before the first) and how long
  // after the one before it: for a polled dispenser, the polling cycle.
  std::atomic<int64_t> FStatusAtNs{0};
  std::atomic<int64_t> FStatusGapNs{0};
  // Bytes read around the frames taken (junk in front, stray bytes behind), in all.
  std::atomic<int64_t> FDroppedBytes{0};
  // Bytes of requests that came back in front of their replies (an echoing line), in all.
  std::atomic<int64_t> FEchoBytes{0};

 private:
  // One command: build, encode, exchange, decode and check; sets state 6 on failure.
  bool RunCommand(uint8_t ACode, const uint8_t* AParams, int32_t AParamCount, bool AHasCount,
                  int32_t ARequiredN, const uint8_t** AData, int32_t* AN);

  TTraceFn FTrace = nullptr;
  void* FTraceCtx = nullptr;
  std::atomic<TLineObserver*> FObserver{nullptr};
  int32_t FObserverOwner = 0;
  bool FSent = false;  // the last Exchange wrote its request
  // The reply the frame-end read waits for (address and command of the running command).
  struct TExpected {
    int32_t Address;
    int32_t Command;
    const uint8_t* Request;  // the request as written (its echo is not the reply)
    int32_t RequestLen;
  } FExpected{0, 0, nullptr, 0};
  static int32_t ExpectedFrameEnd(const void* AContext, const uint8_t* AReceived,
                                  int32_t AChecked, int32_t ACount);
  static int32_t ExpectedBegin(const void* AContext, const uint8_t* AReceived, int32_t ACount);
  // Bytes the last Exchange read (0..256; the reply buffer's count byte keeps only 8 bits).
  int32_t FReadCount = 0;
};
