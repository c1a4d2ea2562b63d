// SPDX-License-Identifier: MIT
// Observers of the controller line: every exchange a TPtnLL runs, as it happened on the wire,
// with what the command made of the reply. Called on the thread that ran the exchange.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// How an exchange ended; the failures in the order the command checks them.
enum class TExchangeResult : uint8_t {
  Ok,
  NotSent,       // no port, or the request could not be written
  NoReply,       // nothing came back before the read gave up
  BadFrame,      // length, CRC or trailer wrong
  OtherAddress,  // a reply from another bus address
  OtherCommand,  // a reply to another command
  WrongCount,    // a data count other than the command requires, or beyond the frame
};

struct TExchangeInfo {
  int32_t Owner = 0;    // tag given to SetObserver (the station passes the dispenser number)
  int32_t Address = 0;  // the command's bus address
  uint8_t Command = 0;  // the command code sent
  TExchangeResult Result = TExchangeResult::Ok;
  int64_t TimeMs = 0;       // wall-clock time of the request, ms since 1970-01-01 UTC
  int32_t DurationUs = 0;   // purge, write and read
  const uint8_t* Request = nullptr;  // the stuffed frame as written
  int32_t RequestLen = 0;
  const uint8_t* Reply = nullptr;    // the raw bytes as read, before unstuffing
  int32_t ReplyLen = 0;
  // The frame the command took (or judged) among the reply bytes; FrameLen 0: none. The
  // bytes around it were dropped.
  int32_t FrameStart = 0;
  int32_t FrameLen = 0;
  // Bytes still arriving from the line's previous reply, discarded before the request, and
  // the owner of the exchange that read that reply.
  int32_t LateBytes = 0;
  int32_t LateOwner = 0;
  // Bytes at the start of Reply that came in while the previous reply's read would still
  // have run (LateOwner's transmission, not this exchange's).
  int32_t EarlyBytes = 0;
  // Our request coming back at this place among the reply bytes (an echoing line); -1: none.
  int32_t EchoStart = -1;
  int32_t EchoLen = 0;
};

class TLineObserver {
 public:
  virtual ~TLineObserver() = default;
  // Runs inside the exchanging thread's command: it must return at once and never block.
  virtual void Exchanged(const TExchangeInfo& AInfo) noexcept = 0;
};

// A copy of one exchange that outlives the command.
struct TExchangeRecord {
  int32_t Owner = 0;
  int32_t Address = 0;
  uint8_t Command = 0;
  TExchangeResult Result = TExchangeResult::Ok;
  int64_t TimeMs = 0;
  int32_t DurationUs = 0;
  uint16_t RequestLen = 0;
  uint16_t ReplyLen = 0;
  uint16_t FrameStart = 0;
  uint16_t FrameLen = 0;
  int32_t LateBytes = 0;
  int32_t LateOwner = 0;
  int32_t EarlyBytes = 0;
  int16_t EchoStart = -1;
  uint16_t EchoLen = 0;
  std::array<uint8_t, 256> Request{};
  std::array<uint8_t, 256> Reply{};
};

// Hands exchanges from the line's threads to one consumer without ever making a producer
// wait: a bounded lock-free queue (sequence number per slot). When the consumer falls behind
// and the queue is full, the newest exchange is dropped and counted instead.
class TExchangeQueue final : public TLineObserver {
 public:
  explicit TExchangeQueue(size_t ACapacity = 2048);  // rounded up to a power of two
  TExchangeQueue(const TExchangeQueue&) = delete;
  TExchangeQueue& operator=(const TExchangeQueue&) = delete;

  void Exchanged(const TExchangeInfo& AInfo) noexcept override;
  // Any number of producers; false (and counted as dropped) when full.
  bool Push(const TExchangeInfo& AInfo) noexcept;
  // One consumer at a time: the oldest record, or false when empty.
  bool TryPop(TExchangeRecord& AOut) noexcept;

  size_t Capacity() const { return FMask + 1; }
  uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

 private:
  struct TSlot {
    std::atomic<size_t> Seq{0};
    TExchangeRecord Data;
  };
  std::unique_ptr<TSlot[]> FSlots;
  size_t FMask = 0;
  alignas(64) std::atomic<size_t> FHead{0};  // next slot to write
  alignas(64) std::atomic<size_t> FTail{0};  // next slot to read
  alignas(64) std::atomic<uint64_t> FDropped{0};
};
