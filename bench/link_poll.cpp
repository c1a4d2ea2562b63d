// SPDX-License-Identifier: MIT
// The poll step of one dispenser against the paced simulator over a pseudo-terminal, compared
// with its floor (the wire time of the six frames, the three 25 ms silences that end the reads
// and the simulator's reply delays); an unanswered exchange; the codec alone.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "Mx7Server.h"
#include "Mx7Sim.h"
#include "PtnLL.h"

namespace {
using Clock = std::chrono::steady_clock;

// A paced simulator on the master side of a pseudo-terminal, the station's port on the slave.
struct TLine {
  int Master = -1, Slave = -1;
  TMx7Sim Sim;
  std::unique_ptr<TMx7Server> Server;
  std::unique_ptr<TZMyComm> Port;
  explicit TLine(int32_t AReplyDelayMs) {
    char name[256];
    if (::openpty(&Master, &Slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(Slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(Slave, TCSANOW, &t);
    Sim.AddDispenser(1, 4550, 40);
    TServerOptions opt;
    opt.Paced = true;
    opt.ReplyDelayMs = AReplyDelayMs;
    Server = std::make_unique<TMx7Server>(Sim, Master, Master, opt);
    Server->StartThread();
    Port = std::make_unique<TZMyComm>(name, 9600, 256, 256, 2, 1, 0, 8);
    Port->SetTimeouts(25, 2, 100, 10, 200);
  }
  ~TLine() {
    Port.reset();
    Server.reset();
    ::close(Slave);
    ::close(Master);
  }
};

struct TByteCount {
  int64_t Bytes = 0;
  int64_t Exchanges = 0;
};

void CountBytes(void* AContext, const uint8_t*, int32_t AReqLen, const uint8_t*, int32_t ARepLen) {
  auto* c = static_cast<TByteCount*>(AContext);
  c->Bytes += AReqLen + ARepLen;
  c->Exchanges += 1;
}

void BM_PollStepPaced(benchmark::State& state) {
  const int32_t delay = static_cast<int32_t>(state.range(0));
  TLine line(delay);
  TPtnLL ll(1, line.Port.get());
  TByteCount count;
  ll.SetTrace(&CountBytes, &count);
  double measuredMs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ll.ReadStatus();
    ll.ReadCurrent(4);
    ll.ReadParams(1, 1);
    measuredMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ll.FLastCmdOk) state.SkipWithError("exchange failed");
  }
  const double n = static_cast<double>(state.iterations());
  const double bytesPerStep = static_cast<double>(count.Bytes) / n;
  const double floorMs = bytesPerStep * 11.0 / 9600.0 * 1000.0 + 3 * 25.0 + 3.0 * delay;
  state.counters["bytes"] = bytesPerStep;
  state.counters["floor_ms"] = floorMs;
  state.counters["step_ms"] = measuredMs / n;
  state.counters["ratio"] = measuredMs / n / floorMs;
}
BENCHMARK(BM_PollStepPaced)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_UnansweredExchange(benchmark::State& state) {
  TLine line(0);
  TPtnLL nobody(9, line.Port.get());  // no dispenser at 9: no reply
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    nobody.ReadStatus();
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (nobody.FLastCmdOk) state.SkipWithError("unexpected reply");
  }
  state.counters["exchange_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnansweredExchange)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_CodecEncodeDecode(benchmark::State& state) {
  // SetDose request (with a stuffed pair) out, a two-record ReadCurrent reply in.
  const uint8_t request[] = {0x01, 0x0A, 0x07, 0x01, 0x01, 0x00, 0x00, 0x06, 0x80, 0x10};
  TFrameBuf reply{};
  {
    const uint8_t payload[] = {0x01, 0x04, 0x0D, 0x04, 0x01, 0x00, 0x00, 0x01, 0x23, 0x45,
                               0x02, 0x00, 0x00, 0x05, 0x67, 0x89};
    reply[0] = sizeof payload;
    std::copy(std::begin(payload), std::end(payload), reply.begin() + 1);
    EncodeFrame(reply);
  }
  TFrameBuf req{}, rep{};
  for (auto _ : state) {
    req[0] = sizeof request;
    std::copy(std::begin(request), std::end(request), req.begin() + 1);
    EncodeFrame(req);
    rep = reply;
    const bool ok = DecodeFrame(rep);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(req);
    benchmark::DoNotOptimize(BCDToInt(&rep[6], 5));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CodecEncodeDecode);
}  // namespace

BENCHMARK_MAIN();
