// SPDX-License-Identifier: MIT
// Frame codec (CRC, 0x10 stuffing, trailer 03 FF, packed BCD) and the nine controller commands.
#include "PtnLL.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "crc16c.h"

namespace {
constexpr uint8_t kDLE = 0x10;
constexpr uint8_t kEnd1 = 0x03;
constexpr uint8_t kEnd2 = 0xFF;

}  // namespace

int32_t BCDToInt(const uint8_t* ABytes, int32_t ACount) {
  uint32_t r = 0;  // unsigned so that overflow wraps without undefined behaviour
  if (!ABytes) return 0;
  for (int32_t i = 0; i < ACount; ++i) {
    const uint32_t b = ABytes[i];
    r = r * 100u + (b >> 4) * 10u + (b & 0x0Fu);
  }
  return static_cast<int32_t>(r);
}

int64_t BCDToInt64(const uint8_t* ABytes, int32_t ACount) {
  uint64_t r = 0;
  if (!ABytes) return 0;
  for (int32_t i = 0; i < ACount; ++i) {
    const uint64_t b = ABytes[i];
    r = r * 100u + (b >> 4) * 10u + (b & 0x0Fu);
  }
  return static_cast<int64_t>(r);
}

void PackBCD(int32_t AValue, int32_t ADigits, uint8_t* AOut) {
  if (!AOut || ADigits <= 0) return;
  if (ADigits > 12) ADigits = 12;
  ADigits &= ~1;
  char text[16];
  int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(AValue));
  if (len < 0) len = 0;
  if (len > ADigits) len = ADigits;  // keep the leftmost digits
  char digits[16];
  const int pad = ADigits - len;
  std::memset(digits, '0', static_cast<size_t>(pad));
  std::memcpy(digits + pad, text, static_cast<size_t>(len));
  for (int i = 0; i < ADigits / 2; ++i) {
    const uint8_t hi = static_cast<uint8_t>(digits[2 * i]) & 0x0F;
    const uint8_t lo = static_cast<uint8_t>(digits[2 * i + 1]) & 0x0F;
    AOut[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
}

void EncodeFrame(TFrameBuf& ABuf) {
  const int32_t p = ABuf[0];
  // The stuffed frame plus trailer must fit the 255 bytes the length byte can count.
  if (p > 251) {
    ABuf[0] = 0;
    return;
  }
  const uint16_t crc = CRC16(0, &ABuf[1], p);
  ABuf[1 + p] = static_cast<uint8_t>(crc & 0xFF);
  ABuf[2 + p] = static_cast<uint8_t>(crc >> 8);
  const int32_t n = p + 2;
  TFrameBuf scratch;
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = ABuf[1 + i];
    if (b == 0xFF && out > 0 && scratch[out] == kDLE) {
      if (out >= 253) {
        ABuf[0] = 0;
        return;
      }
      scratch[++out] = kDLE;
    }
    if (out >= 253) {
      ABuf[0] = 0;
      return;
    }
    scratch[++out] = b;
  }
  std::memcpy(&ABuf[1], &scratch[1], static_cast<size_t>(out));
  ABuf[1 + out] = kEnd1;
  ABuf[2 + out] = kEnd2;
  ABuf[0] = static_cast<uint8_t>(out + 2);
}

bool DecodeFrame(TFrameBuf& ABuf) {
  const int32_t r = ABuf[0];
  if (r < 8) return false;
  TFrameBuf scratch;
  int32_t m = 0;
  scratch[++m] = ABuf[1];
  for (int32_t i = 2; i <= r; ++i) {
    const uint8_t b = ABuf[i];
    if (b == 0xFF && scratch[m] == kDLE) --m;
    scratch[++m] = b;
  }
  std::memcpy(&ABuf[1], &scratch[1], static_cast<size_t>(m));
  ABuf[0] = static_cast<uint8_t>(m);
  if (m < 4) return false;
  const uint16_t crc = CRC16(0, &ABuf[1], m - 4);
  return ABuf[m - 3] == (crc & 0xFF) && ABuf[m - 2] == (crc >> 8) && ABuf[m - 1] == kEnd1 &&
         ABuf[m] == kEnd2;
}

int32_t CompleteFrameLength(const uint8_t* ARaw, int32_t AChecked, int32_t ACount) {
  if (!ARaw) return 0;
  if (ACount > 255) ACount = 255;  // the frame buffer's count byte holds no more
  for (int32_t end = std::max<int32_t>(AChecked + 1, 8); end <= ACount; ++end) {
    if (ARaw[end - 1] != kEnd2) continue;  // every frame ends in FF
    TFrameBuf b;
    b[0] = static_cast<uint8_t>(end);
    std::memcpy(&b[1], ARaw, static_cast<size_t>(end));
    if (DecodeFrame(b) && b[0] == b[3] + 7) return end;
  }
  return 0;
}

TFrameSpot FindReplyFrame(const uint8_t* ARaw, int32_t ACount, int32_t AAddress,
                          int32_t ACommand, int32_t AChecked) {
  if (!ARaw) return {};
  if (ACount > 256) ACount = 256;  // a frame of at most 255 bytes anywhere in a full read
  // A frame has no start byte: it can begin anywhere its address and command stand. Junk in
  // front (leading zeros included, which the CRC from 0 cannot see) is passed over.
  for (int32_t start = 0; start + 8 <= ACount; ++start) {
    if (AAddress >= 0 && ARaw[start] != AAddress) continue;
    if (ACommand >= 0 && ARaw[start + 1] != ACommand) continue;
    const int32_t len =
        CompleteFrameLength(ARaw + start, std::max<int32_t>(0, AChecked - start), ACount - start);
    if (len > 0) return {start, len};
  }
  return {};
}

TReplyBegin FindReplyBegin(const uint8_t* ARaw, int32_t ACount, int32_t AAddress,
                           int32_t ACommand, const uint8_t* ARequest, int32_t ARequestLen) {
  TReplyBegin r;
  r.Begin = ACount;
  if (!ARaw) return r;
  bool echoPossible = ARequest && ARequestLen > 0;
  for (int32_t p = 0; p < ACount; ++p) {
    if (ARaw[p] != (AAddress & 0xFF)) continue;
    if (p + 1 < ACount && ARaw[p + 1] != ACommand) continue;
    if (echoPossible) {
      // The request begins with the same address and command: as long as the bytes agree
      // with it, they may be its echo.
      const int32_t n = std::min(ACount - p, ARequestLen);
      if (std::memcmp(ARaw + p, ARequest, static_cast<size_t>(n)) == 0) {
        if (n < ARequestLen) return r;  // the echo (or a reply) still coming in
        r.EchoStart = p;
        r.EchoLen = ARequestLen;
        echoPossible = false;
        p += ARequestLen - 1;
        continue;
      }
    }
    r.Begin = p;
    return r;
  }
  return r;
}

// ---------------------------------------------------------------------------------------

int32_t TPtnLL::ExpectedFrameEnd(const void* AContext, const uint8_t* AReceived, int32_t AChecked,
                                 int32_t ACount) {
  const auto* e = static_cast<const TExpected*>(AContext);
  const TReplyBegin b =
      FindReplyBegin(AReceived, ACount, e->Address, e->Command, e->Request, e->RequestLen);
  if (b.Begin >= ACount) return 0;
  const int32_t from = b.Begin;
  const TFrameSpot f = FindReplyFrame(AReceived + from, ACount - from, e->Address, e->Command,
                                      std::max<int32_t>(0, AChecked - from));
  return f.Len > 0 ? from + f.Start + f.Len : 0;
}

int32_t TPtnLL::ExpectedBegin(const void* AContext, const uint8_t* AReceived, int32_t ACount) {
  const auto* e = static_cast<const TExpected*>(AContext);
  return FindReplyBegin(AReceived, ACount, e->Address, e->Command, e->Request, e->RequestLen).Begin;
}

TPtnLL::TPtnLL(int32_t AAddress, TZMyComm* AComm) : FAddress(AAddress), FComm(AComm) {}

void TPtnLL::EncodeRequest() { EncodeFrame(FRequest); }

bool TPtnLL::DecodeReply() { return DecodeFrame(FReply); }

int32_t TPtnLL::Exchange(TFrameBuf& ARequest, TFrameBuf& AReply) {
  const int32_t len = ARequest[0];
  AReply[0] = 0;
  FSent = false;
  FReadCount = 0;
  if (!FComm || len == 0) return 0;
  // A reply that came after its read had given up is still in the input; left there it
  // would be read in front of this request's reply and spoil it (or pass for it).
  FComm->Purge();
  if (FComm->WriteIncomplete(&ARequest[1], len)) {
    if (FTrace) FTrace(FTraceCtx, &ARequest[1], len, &AReply[1], 0);
    return 0;
  }
  FSent = true;
  FExpected = {FAddress, ARequest[2], &ARequest[1], len};
  TZMyComm::TReplyRead rules;
  rules.Begin = &ExpectedBegin;
  rules.FrameEnd = FEndOnFrame ? &ExpectedFrameEnd : nullptr;
  rules.Context = &FExpected;
  int32_t n = FComm->ReadReply(&AReply[1], 256, rules);
  if (n < 0) n = 0;
  if (n > 256) n = 256;
  FReadCount = n;
  if (FTrace) FTrace(FTraceCtx, &ARequest[1], len, &AReply[1], n);
  AReply[0] = static_cast<uint8_t>(n & 0xFF);  // 256 bytes read count as none here
  return AReply[0];
}

// Builds the request, runs the exchange and the checks in order. ARequiredN < 0: the reply
// may carry any N. On success returns the data bytes and their count.
bool TPtnLL::RunCommand(uint8_t ACode, const uint8_t* AParams, int32_t AParamCount, bool AHasCount,
                        int32_t ARequiredN, const uint8_t** AData, int32_t* AN) {
  int32_t p = 0;
  FRequest[1 + p++] = static_cast<uint8_t>(FAddress & 0xFF);
  FRequest[1 + p++] = ACode;
  if (AHasCount) {
    FRequest[1 + p++] = static_cast<uint8_t>(AParamCount);
    for (int32_t i = 0; i < AParamCount; ++i) FRequest[1 + p++] = AParams[i];
  }
  FRequest[0] = static_cast<uint8_t>(p);
  EncodeRequest();
  TLineObserver* const observer = FObserver.load(std::memory_order_acquire);
  using TSteady = std::chrono::steady_clock;
  TSteady::time_point t0;
  int64_t wallMs = 0;
  if (observer) {
    wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    t0 = TSteady::now();
  }
  const int64_t discardedBefore = FComm ? FComm->DiscardedBytes() : 0;
  const int32_t lateOwner = FComm ? FComm->FReaderTag : 0;
  Exchange(FRequest, FReply);
  const int32_t got = FSent ? FReadCount : 0;  // every byte read, a full 256 included
  const int32_t late =
      FComm ? static_cast<int32_t>(FComm->DiscardedBytes() - discardedBefore) : 0;
  if (FComm && FSent) FComm->FReaderTag = FObserverOwner;
  TFrameBuf raw;  // the reply as read; decoding unstuffs FReply in place
  raw[0] = 0;
  std::memcpy(&raw[1], &FReply[1], static_cast<size_t>(got));
  // Our own request coming back in front of the reply (a two-wire line without echo
  // suppression) is passed over; the reply is searched behind it.
  TReplyBegin begin = FindReplyBegin(&raw[1], got, FAddress, ACode, &FRequest[1], FRequest[0]);
  int32_t from = begin.EchoStart >= 0 ? begin.EchoStart + begin.EchoLen : 0;
  TExchangeResult result = TExchangeResult::Ok;
  TFrameSpot spot;
  auto take = [&](TFrameSpot ASpot) {
    // The reply's frame, wherever it starts among the bytes read; the rest is dropped.
    spot = ASpot;
    FReply[0] = static_cast<uint8_t>(spot.Len);
    std::memcpy(&FReply[1], &raw[1 + spot.Start], static_cast<size_t>(spot.Len));
    if (!DecodeReply()) result = TExchangeResult::BadFrame;  // cannot happen: found complete
  };
  if (got == 0) {
    result = FSent ? TExchangeResult::NoReply : TExchangeResult::NotSent;
  } else if ((spot = FindReplyFrame(&raw[1 + from], got - from, FAddress, ACode)).Len > 0) {
    spot.Start += from;
    take(spot);
  } else if (from > 0 && (spot = FindReplyFrame(&raw[1], got, FAddress, ACode)).Len > 0 &&
             spot.Start + spot.Len > from) {
    // What looked like the echo was the reply's own beginning (never the echo itself).
    begin = TReplyBegin{};
    from = 0;
    take(spot);
  } else if ((spot = FindReplyFrame(&raw[1 + from], got - from, -1, -1)).Len > 0) {
    // A whole frame, but not the one asked for.
    spot.Start += from;
    result = static_cast<int32_t>(raw[1 + spot.Start]) != FAddress
                 ? TExchangeResult::OtherAddress
                 : TExchangeResult::OtherCommand;
  } else if (got - from <= 0 || got - from > 255) {
    // Only the echo came back, or a full buffer without a frame: no reply.
    spot = {from, 0};
    result = TExchangeResult::NoReply;
  } else {
    // No frame whose count matches its length: judged as one reply, as it always was.
    spot = {from, got - from};
    FReply[0] = static_cast<uint8_t>(got - from);
    std::memcpy(&FReply[1], &raw[1 + from], static_cast<size_t>(got - from));
    if (!DecodeReply())
      result = TExchangeResult::BadFrame;
    else if (static_cast<int32_t>(FReply[1]) != FAddress)
      result = TExchangeResult::OtherAddress;
    else if (FReply[2] != ACode)
      result = TExchangeResult::OtherCommand;
  }
  const int32_t echoLen = begin.EchoStart >= 0 ? begin.EchoLen : 0;
  if (echoLen > 0) FEchoBytes.fetch_add(echoLen, std::memory_order_relaxed);
  if (result == TExchangeResult::Ok && got > spot.Len + echoLen)
    FDroppedBytes.fetch_add(got - spot.Len - echoLen, std::memory_order_relaxed);
  // Junk in front that came in while the previous reply's read would still have run
  // belongs to that reply's transmission.
  int32_t early = 0;
  if (FComm && got > 0) {
    int32_t firstOwn = spot.Len > 0 ? spot.Start : got;
    if (begin.EchoStart >= 0) firstOwn = std::min(firstOwn, begin.EchoStart);
    early = std::min(FComm->EarlyBytes(), firstOwn);
  }
  int32_t n = result == TExchangeResult::Ok ? FReply[3] : 0;
  // The data that N announces must be inside the frame (payload = length minus CRC and
  // trailer); otherwise stale buffer bytes would be read as data.
  if (result == TExchangeResult::Ok &&
      ((ARequiredN >= 0 && n != ARequiredN) || FReply[0] - 4 < 3 + n))
    result = TExchangeResult::WrongCount;
  const bool ok = result == TExchangeResult::Ok;
  if (observer) {
    TExchangeInfo info;
    info.Owner = FObserverOwner;
    info.Address = FAddress;
    info.Command = ACode;
    info.Result = result;
    info.TimeMs = wallMs;
    info.DurationUs = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(TSteady::now() - t0).count());
    info.Request = &FRequest[1];
    info.RequestLen = FRequest[0];
    info.Reply = &raw[1];
    info.ReplyLen = got;
    info.FrameStart = spot.Start;
    info.FrameLen = spot.Len;
    info.LateBytes = late;
    info.LateOwner = lateOwner;
    info.EarlyBytes = early;
    info.EchoStart = begin.EchoStart;
    info.EchoLen = echoLen;
    observer->Exchanged(info);
  }
  if (!ok) {
    // Only a status that does not answer means the link is gone; another read that fails
    // leaves the state the last status gave (the poller reads it again at its next step).
    if (ACode == cmdStatus) FState = csNoLink;
    FLastCmdOk = false;
    return false;
  }
  if (AData) *AData = &FReply[4];
  if (AN) *AN = n;
  return true;
}

void TPtnLL::ReadStatus() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t before = FStatusAtNs.exchange(now);
  if (before != 0) FStatusGapNs = now - before;
  const uint8_t* d = nullptr;
  if (!RunCommand(cmdStatus, nullptr, 0, false, 3, &d, nullptr)) return;
  FState = d[0];
  FStatusFlag = (d[1] & 0x01) != 0;
  FLastCmdOk = true;
}

void TPtnLL::Start() {
  if (RunCommand(cmdStart, nullptr, 0, false, 1, nullptr, nullptr)) FLastCmdOk = true;
}

void TPtnLL::Stop() {
  if (RunCommand(cmdStop, nullptr, 0, false, 1, nullptr, nullptr)) FLastCmdOk = true;
}

void TPtnLL::ResetTransaction() {
  if (RunCommand(cmdReset, nullptr, 0, false, 1, nullptr, nullptr)) FLastCmdOk = true;
}

void TPtnLL::ReadCurrent(uint8_t ASelector) {
  const uint8_t* d = nullptr;
  int32_t n = 0;
  if (!RunCommand(cmdCurrent, &ASelector, 1, true, -1, &d, &n)) return;
  // data 0 uninterpreted, then records of a kind byte and 5 BCD bytes.
  int32_t records = n == 7 ? 1 : n == 13 ? 2 : 0;
  bool volume = false, money = false;
  for (int32_t r = 0; r < records; ++r) {
    const uint8_t* rec = d + 1 + 6 * r;
    const int32_t v = BCDToInt(rec + 1, 5);
    if (rec[0] == 1) {
      FCurVolume = v;
      volume = true;
    }
    if (rec[0] == 2) {
      FCurMoney = v;
      money = true;
    }
  }
  FCurMoneyRead = money;
  // A reply that brought no volume was of no use: the read did not happen.
  FLastCmdOk = volume;
}

void TPtnLL::ReadTotals(uint8_t ANozzle, uint8_t AKind) {
  const uint8_t params[2] = {ANozzle, AKind};
  const uint8_t* d = nullptr;
  int32_t n = 0;
  if (!RunCommand(cmdTotals, params, 2, true, -1, &d, &n)) return;
  // data 0 nozzle, then records of a kind byte and 6 BCD bytes.
  int32_t records = n == 8 ? 1 : n == 15 ? 2 : 0;
  const uint8_t nozzle = d[0];
  if (nozzle < 1 || nozzle > 8) records = 0;  // nothing outside the tables
  bool asked = false;
  for (int32_t r = 0; r < records; ++r) {
    const uint8_t* rec = d + 1 + 7 * r;
    const int64_t v = BCDToInt64(rec + 1, 6);
    if (rec[0] == 1) FTotalVolume[nozzle] = v;
    if (rec[0] == 2) FTotalMoney[nozzle] = v;
    if (rec[0] == AKind && (AKind == 1 || AKind == 2)) asked = true;
  }
  // Read only when the reply carries the asked kind of the asked nozzle; another nozzle's
  // or an unknown kind's reply leaves the counter unread.
  FLastCmdOk = asked && nozzle == ANozzle;
}

void TPtnLL::ReadParams(uint8_t ANozzle, uint8_t AKind) {
  const uint8_t params[2] = {ANozzle, AKind};
  const uint8_t* d = nullptr;
  int32_t n = 0;
  if (!RunCommand(cmdParams, params, 2, true, -1, &d, &n)) return;
  // data 0 nozzle, then records of a kind byte and 3 BCD bytes.
  int32_t records = n == 5 ? 1 : n == 9 ? 2 : 0;
  const uint8_t nozzle = d[0];
  if (nozzle < 1 || nozzle > 8) records = 0;
  bool asked = false;
  for (int32_t r = 0; r < records; ++r) {
    const uint8_t* rec = d + 1 + 4 * r;
    const int32_t v = BCDToInt(rec + 1, 3);
    if (rec[0] == 1) FPrice[nozzle] = v;
    if (rec[0] == 3) FParam3[nozzle] = v;
    if (rec[0] == AKind && (AKind == 1 || AKind == 3)) asked = true;
  }
  FLastCmdOk = asked && nozzle == ANozzle;
}

void TPtnLL::WriteParam(uint8_t ANozzle, uint8_t AKind, int32_t AValue) {
  uint8_t params[5] = {ANozzle, AKind, 0, 0, 0};
  PackBCD(AValue, 6, params + 2);
  if (RunCommand(cmdWriteParam, params, 5, true, 1, nullptr, nullptr)) FLastCmdOk = true;
}

void TPtnLL::SetDose(uint8_t ANozzle, uint8_t AKind, int32_t AValue) {
  uint8_t params[7] = {ANozzle, AKind, 0, 0, 0, 0, 0};
  PackBCD(AValue, 10, params + 2);
  if (RunCommand(cmdSetDose, params, 7, true, 1, nullptr, nullptr)) FLastCmdOk = true;
}
