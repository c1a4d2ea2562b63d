// SPDX-License-Identifier: MIT
#include "Mx7Server.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {
// Reads CLOCK_MONOTONIC, the same clock SleepUntilNs sleeps on, so deadlines built from this value
// can be handed straight to it.
int64_t NowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps to an absolute deadline on the monotonic clock. An interrupted sleep is retried with the
// same deadline, so a signal never stretches the wait. A deadline already past returns at once.
void SleepUntilNs(int64_t ADeadline) {
  timespec ts{static_cast<time_t>(ADeadline / 1000000000), static_cast<long>(ADeadline % 1000000000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Keeps writing until every byte is out. On EAGAIN it waits up to 50 ms for POLLOUT and tries
// again, so a non-blocking descriptor also works. A write that returns 0, or any other error,
// gives false.
bool WriteAll(int AFd, const uint8_t* AData, size_t ACount) {
  size_t done = 0;
  while (done < ACount) {
    ssize_t w = ::write(AFd, AData + done, ACount - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{AFd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    return false;
  }
  return true;
}
}  // namespace

// Example: bytes 01 0A FF give "01 0A FF". With ACount 0 the result is an empty string.
std::string HexBytes(const uint8_t* AData, size_t ACount) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  s.reserve(ACount * 3);
  for (size_t i = 0; i < ACount; ++i) {
    if (i) s += ' ';
    s += kHex[AData[i] >> 4];
    s += kHex[AData[i] & 0x0F];
  }
  return s;
}

TMx7Server::TMx7Server(TMx7Sim& ASim, int AReadFd, int AWriteFd, TServerOptions AOptions)
    : FSim(ASim), FReadFd(AReadFd), FWriteFd(AWriteFd), FOpt(std::move(AOptions)) {
  // If the file cannot be opened, FLog stays null and LogLine drops every line.
  if (!FOpt.LogPath.empty()) FLog = std::fopen(FOpt.LogPath.c_str(), "a");
  // With the same seed and the same requests, the stray bytes repeat the same pattern.
  FStrayRng.seed(FOpt.StraySeed);
}

// Returns at once when no stray is pending (-1) or when it is due after AUntilNs. Otherwise it
// sleeps until the stray's time, writes one 00 byte and clears the pending time.
void TMx7Server::SendStrayDue(int64_t AUntilNs) {
  if (FStrayAtNs < 0 || FStrayAtNs > AUntilNs) return;
  SleepUntilNs(FStrayAtNs);
  const uint8_t zero = 0;
  WriteAll(FWriteFd, &zero, 1);
  FStrayAtNs = -1;
}

TMx7Server::~TMx7Server() {
  StopThread();
  // StopThread runs first, so the serving thread can no longer add to the framer while its
  // leftover bytes are read here.
  if (FFramer.Pending() > 0) {
    // What came in but never made a request is still on record.
    LogLine("partial " + HexBytes(FFramer.PendingBytes().data(), FFramer.Pending()));
  }
  if (FLog) std::fclose(FLog);
}

void TMx7Server::LogLine(const std::string& ALine) {
  // The serving thread and the destructor can both log, so each line is written and flushed whole
  // under the mutex.
  std::lock_guard<std::mutex> lock(FLogMutex);
  if (!FLog) return;
  std::fputs(ALine.c_str(), FLog);
  std::fputc('\n', FLog);
  std::fflush(FLog);
}

bool TMx7Server::ServeOnce(int ATimeoutMs) {
  if (FStrayAtNs >= 0) {  // wake up for the stray byte
    // The poll timeout is cut so the loop wakes when the stray is due. Example: stray due in 7.5
    // ms with ATimeoutMs 20 gives left 7 and a 7 ms poll. A stray already overdue gives a negative
    // left, which clamps to 0.
    const int64_t left = (FStrayAtNs - NowNs()) / 1000000;
    ATimeoutMs = static_cast<int>(std::clamp<int64_t>(left, 0, ATimeoutMs));
  }
  pollfd p{FReadFd, POLLIN, 0};
  int r = ::poll(&p, 1, ATimeoutMs);
  // Runs whatever poll returned, so a due stray goes out even on a timeout or an error.
  SendStrayDue(NowNs());
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  if (p.revents & POLLIN) {
    uint8_t buf[512];
    ssize_t n = ::read(FReadFd, buf, sizeof buf);
    if (n > 0) {
      Feed(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A pseudo-terminal master reads EIO while no one holds the other side: wait for one.
    if (n < 0 && errno == EIO) {
      ::usleep(20000);
      return true;
    }
    return false;
  }
  if (p.revents & POLLHUP) {  // no peer on the pseudo-terminal: no busy loop
    ::usleep(20000);
    return true;
  }
  // No POLLIN or POLLHUP: only POLLERR or POLLNVAL ends serving, and any other wake-up counts as
  // success.
  return (p.revents & (POLLERR | POLLNVAL)) == 0;
}

void TMx7Server::Feed(const uint8_t* AData, size_t ACount) {
  if (ACount == 0) return;
  // Stamps the first byte of a new request. Paced echo and paced reply timing both count wire time
  // from this stamp.
  if (FFramer.Pending() == 0) FFirstByteNs = NowNs();
  if (FOpt.Echo) {
    if (!FOpt.Paced) {
      WriteAll(FWriteFd, AData, ACount);
    } else {
      // The line hands each byte back as it passes: one byte's wire time after the other.
      int64_t at = std::max(FEchoDoneNs, FFramer.Pending() == 0 ? FFirstByteNs : NowNs());
      for (size_t i = 0; i < ACount; ++i) {
        at += kByteNs;
        SleepUntilNs(at);
        if (!WriteAll(FWriteFd, AData + i, 1)) break;
      }
      FEchoDoneNs = at;
    }
  }
  FFramer.Feed(AData, ACount);
  std::vector<uint8_t> frame;
  while (FFramer.Next(frame)) {
    LogLine(HexBytes(frame.data(), frame.size()));
    // The request's last byte reaches a real controller only after its wire time.
    int64_t start = NowNs();
    // A paced reply cannot start before the whole request would have crossed the wire. Example: an
    // 8-byte request takes 8 × 1145833 ns, about 9.17 ms after its first byte.
    if (FOpt.Paced) start = std::max(start, FFirstByteNs + static_cast<int64_t>(frame.size()) * kByteNs);
    int32_t late = 0;
    std::vector<uint8_t> reply = FSim.HandleFrame(frame.data(), frame.size(), &late);
    // Adds the fixed reply delay and any extra delay reported by the model's Late fault.
    start += static_cast<int64_t>(FOpt.ReplyDelayMs + late) * 1000000;
    // A stray byte due before this reply goes out first; one due later waits behind it.
    SendStrayDue(start);
    if (!reply.empty()) {
      WriteReply(reply, start);
      // A new stray is drawn only when none is pending, with odds 1 in StrayEvery. Its time is the
      // reply's last byte plus a random StrayMinMs..StrayMaxMs. A maximum below the minimum is
      // raised to the minimum.
      if (FOpt.StrayEvery > 0 && FStrayAtNs < 0 &&
          std::uniform_int_distribution<int32_t>(1, FOpt.StrayEvery)(FStrayRng) == 1) {
        const int32_t ms = std::uniform_int_distribution<int32_t>(
            FOpt.StrayMinMs, std::max(FOpt.StrayMinMs, FOpt.StrayMaxMs))(FStrayRng);
        const int64_t end = FOpt.Paced ? start + static_cast<int64_t>(reply.size()) * kByteNs
                                       : NowNs();
        FStrayAtNs = std::max(end, NowNs()) + static_cast<int64_t>(ms) * 1000000;
        FStrays.fetch_add(1);
        // Counted under the request's first raw byte, or 0 for an empty frame.
        FStraysAfter[frame.size() > 0 ? frame[0] : 0].fetch_add(1);
      }
    }
    FServed.fetch_add(1);
    FFirstByteNs = NowNs();
  }
}

// Unpaced: sleeps until AStartNs, then writes the whole reply at once. Paced: byte i goes out at
// AStartNs + (i+1) × kByteNs. The first failed write ends the reply.
void TMx7Server::WriteReply(const std::vector<uint8_t>& ABytes, int64_t AStartNs) {
  if (!FOpt.Paced) {
    SleepUntilNs(AStartNs);
    WriteAll(FWriteFd, ABytes.data(), ABytes.size());
    return;
  }
  // Each byte is handed over when its stop bit would have arrived.
  for (size_t i = 0; i < ABytes.size(); ++i) {
    SleepUntilNs(AStartNs + static_cast<int64_t>(i + 1) * kByteNs);
    if (!WriteAll(FWriteFd, &ABytes[i], 1)) return;
  }
}

void TMx7Server::StartThread() {
  // While a thread exists, even one whose loop has ended, a second start does nothing.
  if (FThread.joinable()) return;
  FStop = false;
  FThread = std::thread([this] {
    // The 20 ms poll bounds how long StopThread waits for the loop to see FStop. A false ServeOnce
    // ends the loop on its own.
    while (!FStop.load())
      if (!ServeOnce(20)) break;
  });
}

void TMx7Server::StopThread() {
  // With no thread running, this only sets the flag.
  FStop = true;
  if (FThread.joinable()) FThread.join();
}
