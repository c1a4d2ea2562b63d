// SPDX-License-Identifier: MIT
// The bounded exchange queue between the line's threads and the line monitor.
#include "LineObserver.h"

#include <algorithm>
#include <cstring>

TExchangeQueue::TExchangeQueue(size_t ACapacity) {
  size_t n = 2;
  while (n < ACapacity) n <<= 1;
  FSlots = std::make_unique<TSlot[]>(n);
  FMask = n - 1;
  for (size_t i = 0; i < n; ++i) FSlots[i].Seq.store(i, std::memory_order_relaxed);
}

void TExchangeQueue::Exchanged(const TExchangeInfo& AInfo) noexcept { Push(AInfo); }

// A slot is free for position p when its sequence is p, and holds the record of position p
// when its sequence is p + 1. Producers claim a position by compare-and-swap on the head;
// nobody ever waits for anybody.
bool TExchangeQueue::Push(const TExchangeInfo& AInfo) noexcept {
  size_t pos = FHead.load(std::memory_order_relaxed);
  TSlot* slot = nullptr;
  for (;;) {
    slot = &FSlots[pos & FMask];
    const size_t seq = slot->Seq.load(std::memory_order_acquire);
    const auto dif = static_cast<std::ptrdiff_t>(seq - pos);
    if (dif == 0) {
      if (FHead.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (dif < 0) {
      FDropped.fetch_add(1, std::memory_order_relaxed);  // full: the consumer is behind
      return false;
    } else {
      pos = FHead.load(std::memory_order_relaxed);
    }
  }
  TExchangeRecord& r = slot->Data;
  r.Owner = AInfo.Owner;
  r.Address = AInfo.Address;
  r.Command = AInfo.Command;
  r.Result = AInfo.Result;
  r.TimeMs = AInfo.TimeMs;
  r.DurationUs = AInfo.DurationUs;
  r.FrameStart = static_cast<uint16_t>(std::clamp<int32_t>(AInfo.FrameStart, 0, 256));
  r.FrameLen = static_cast<uint16_t>(std::clamp<int32_t>(AInfo.FrameLen, 0, 256));
  r.LateBytes = AInfo.LateBytes;
  r.LateOwner = AInfo.LateOwner;
  r.EarlyBytes = AInfo.EarlyBytes;
  r.EchoStart = static_cast<int16_t>(AInfo.EchoStart >= 0 ? std::min<int32_t>(AInfo.EchoStart, 256) : -1);
  r.EchoLen = static_cast<uint16_t>(std::clamp<int32_t>(AInfo.EchoLen, 0, 256));
  const auto reqLen = static_cast<size_t>(std::clamp<int32_t>(AInfo.RequestLen, 0, 256));
  const auto repLen = static_cast<size_t>(std::clamp<int32_t>(AInfo.ReplyLen, 0, 256));
  r.RequestLen = static_cast<uint16_t>(AInfo.Request ? reqLen : 0);
  r.ReplyLen = static_cast<uint16_t>(AInfo.Reply ? repLen : 0);
  if (r.RequestLen) std::memcpy(r.Request.data(), AInfo.Request, r.RequestLen);
  if (r.ReplyLen) std::memcpy(r.Reply.data(), AInfo.Reply, r.ReplyLen);
  slot->Seq.store(pos + 1, std::memory_order_release);
  return true;
}

bool TExchangeQueue::TryPop(TExchangeRecord& AOut) noexcept {
  const size_t pos = FTail.load(std::memory_order_relaxed);
  TSlot& slot = FSlots[pos & FMask];
  const size_t seq = slot.Seq.load(std::memory_order_acquire);
  if (seq != pos + 1) return false;  // empty, or its producer is still writing it
  AOut = slot.Data;
  FTail.store(pos + 1, std::memory_order_relaxed);
  slot.Seq.store(pos + FMask + 1, std::memory_order_release);
  return true;
}
