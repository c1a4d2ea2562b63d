// SPDX-License-Identifier: MIT
// The controller's side of a byte stream (a pseudo-terminal master, a socket, a pipe pair):
// reads requests, lets a TMx7Sim answer them, writes the replies with the wire's timing.
#pragma once
#include <array>
#include <atomic>
#include <random>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Mx7Sim.h"

struct TServerOptions {
  bool Paced = false;        // bytes go out at 11 bits each at 9600 baud, requests count too
  int32_t ReplyDelayMs = 0;  // between the end of a request and the start of its reply
  std::string LogPath;       // one line per request received: its wire bytes in hex
  // A stray 00 after one reply in StrayEvery (chosen at random; 0: never), StrayMinMs to
  // StrayMaxMs after its last byte, as USB adapters and noisy lines produce them.
  int32_t StrayEvery = 0;
  int32_t StrayMinMs = 0;
  int32_t StrayMaxMs = 30;
  uint32_t StraySeed = 1;
  // An echoing two-wire line: every byte received goes back at once (paced: each as its
  // own wire time ends), in front of the reply.
  bool Echo = false;
};

class TMx7Server {
 public:
  // AReadFd and AWriteFd may be the same descriptor. Neither is owned.
  TMx7Server(TMx7Sim& ASim, int AReadFd, int AWriteFd, TServerOptions AOptions = {});
  ~TMx7Server();
  TMx7Server(const TMx7Server&) = delete;
  TMx7Server& operator=(const TMx7Server&) = delete;

  // Waits up to ATimeoutMs for bytes, handles every complete request. Returns false once the
  // stream has ended for good (a read error other than a pseudo-terminal without a peer).
  bool ServeOnce(int ATimeoutMs);
  // Feeds bytes as if read from the stream (answers go to the write descriptor).
  void Feed(const uint8_t* AData, size_t ACount);

  // Serving on a thread of its own, for tests and benchmarks.
  void StartThread();
  void StopThread();

  int64_t RequestsServed() const { return FServed.load(); }
  // Stray bytes sent, and how many followed a reply of each bus address.
  int64_t StraysSent() const { return FStrays.load(); }
  int64_t StraysAfter(uint8_t AAddress) const { return FStraysAfter[AAddress].load(); }
  static constexpr int64_t kByteNs = 11LL * 1000000000LL / 9600;  // one byte, 8O1 at 9600

 private:
  void WriteReply(const std::vector<uint8_t>& ABytes, int64_t AStartNs);
  void SendStrayDue(int64_t AUntilNs);  // the stray byte, once its time has come
  void LogLine(const std::string& ALine);

  TMx7Sim& FSim;
  int FReadFd, FWriteFd;
  TServerOptions FOpt;
  TSimFramer FFramer;
  int64_t FFirstByteNs = 0;  // when the first byte of the frame being received came in
  FILE* FLog = nullptr;
  std::mutex FLogMutex;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int64_t> FServed{0};
  std::mt19937 FStrayRng;
  int64_t FStrayAtNs = -1;  // a stray byte waiting to go out then
  int64_t FEchoDoneNs = 0;  // the last echoed byte's wire time ends then (paced)
  std::atomic<int64_t> FStrays{0};
  std::array<std::atomic<int64_t>, 256> FStraysAfter{};
};

// Wire bytes as "01 0A FF" (uppercase, single blanks).
std::string HexBytes(const uint8_t* AData, size_t ACount);
