// SPDX-License-Identifier: MIT
// mx7ctl: one controller command from the command line, for technicians and scripts.
//   mx7ctl [--trace] PORT ADDRESS COMMAND [ARG]
//   mx7ctl --help | -h
// Exit codes: 0 success (and --help), 1 failed exchange, 2 usage error (nothing sent),
// 3 port not opened. Standard output carries the one result line scripts read; what a person
// wants to know besides (why an exchange failed, state names) goes to standard error.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Decimal.h"
#include "MyCOMM.h"
#include "PtnLL.h"

namespace {
const char* kUsage =
    "usage: mx7ctl [--trace] PORT ADDRESS COMMAND [ARG]\n"
    "       mx7ctl --help\n"
    "  PORT     serial port: a name under /dev (ttyUSB0) or a path\n"
    "  ADDRESS  bus address of the dispenser, 1..255\n"
    "  COMMAND  status | start | stop | reset | current | totals [NOZZLE] |\n"
    "           params [NOZZLE] | price VALUE | dose VALUE\n"
    "  NOZZLE   1..8 (default 1)\n"
    "  VALUE    a decimal with at most two decimals, no sign (45.50):\n"
    "           price 0.00..9999.99 per litre; dose in litres 0.00..21474836.47\n"
    "  --trace  print each request (>) and the raw reply (<) in hex on stderr\n"
    "Prints one line on stdout: \"ok=1 ...\" when the controller answered; \"ok=0 state=6\"\n"
    "(no link) when a status read failed, \"ok=0 state=-1\" (state unknown: no status was\n"
    "read) when any other command failed. Why the exchange failed and the state's name go\n"
    "to stderr. Exit status: 0 done, 1 failed exchange, 2 usage error (nothing sent),\n"
    "3 the port cannot be opened.\n";

// The reason comes first and the full usage text after it. Exit 2 tells scripts that nothing
// reached the port.
int UsageError(const char* AWhy) {
  std::fprintf(stderr, "mx7ctl: %s\n%s", AWhy, kUsage);
  return 2;
}

bool AllDigits(const std::string& A) {
  if (A.empty()) return false;
  for (char c : A)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whole number in [ALo, AHi], digits only.
bool ParseRange(const std::string& AText, long ALo, long AHi, long& AOut) {
  // Capping the text at 9 digits keeps std::stol within range before the bounds check. Leading
  // zeros pass: "007" gives 7.
  if (!AllDigits(AText) || AText.size() > 9) return false;
  const long v = std::stol(AText);
  if (v < ALo || v > AHi) return false;
  AOut = v;
  return true;
}

// "45.50" -> 4550, "45.5" -> 4550, "45" -> 4500; digits, at most one point, at most two
// decimals, no sign, no comma; exact (no floating point).
bool ParseValue(const std::string& AText, long long AMax, int32_t& AOut) {
  // AMax is in hundredths. A price max of 999999 allows 9999.99, and a dose max of 2147483647
  // allows 21474836.47.
  const std::optional<int64_t> v = ParseHundredths(AText, {false, false, false, AMax, false});
  if (!v) return false;
  // The cast cannot lose digits, because both limits the caller passes fit in int32_t.
  AOut = static_cast<int32_t>(*v);
  return true;
}

// Hundredths with two decimals: 12345 -> 123.45, -250 -> -2.50.
std::string Money(int64_t AValue) {
  const long long v = AValue;
  // The sign is printed apart from the magnitude. Example: -250 gives a = 250 and prints "-2.50";
  // 5 prints "0.05".
  const long long a = v < 0 ? -v : v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", v < 0 ? "-" : "", a / 100, a % 100);
  return buf;
}

// Each byte becomes two uppercase hex digits, separated by spaces: {0x01, 0xAB} prints "01 AB". A
// count of zero or less prints "(none)".
void PrintHexLine(const char* APrefix, const uint8_t* AData, int32_t ACount) {
  std::string s = APrefix;
  if (ACount <= 0) {
    s += "(none)";
  } else {
    static const char* kHex = "0123456789ABCDEF";
    for (int32_t i = 0; i < ACount; ++i) {
      if (i) s += ' ';
      s += kHex[AData[i] >> 4];
      s += kHex[AData[i] & 0x0F];
    }
  }
  s += '\n';
  std::fputs(s.c_str(), stderr);
}

// What the last exchange looked like, kept to explain a failure.
struct TSeen {
  bool Trace = false;
  std::vector<uint8_t> Reply;
};

// This is the trace callback TPtnLL calls after each exchange. Only the latest reply is kept,
// replacing the previous one, and a negative length is stored as empty.
void Observe(void* AContext, const uint8_t* AReq, int32_t AReqLen, const uint8_t* ARep,
             int32_t ARepLen) {
  auto* seen = static_cast<TSeen*>(AContext);
  if (seen->Trace) {
    PrintHexLine("> ", AReq, AReqLen);
    PrintHexLine("< ", ARep, ARepLen);
  }
  seen->Reply.assign(ARep, ARep + (ARepLen > 0 ? ARepLen : 0));
}

// Why an exchange failed, from the raw reply bytes, in the order the command set checks.
std::string FailureReason(const std::vector<uint8_t>& AReply, int AAddress, uint8_t ACode) {
  // The reply is copied after a leading length byte, the layout DecodeFrame takes. After decoding,
  // buf[1] is checked as the address and buf[2] as the command code. When both match, only the
  // length is left to blame.
  if (AReply.empty()) return "no reply";
  if (AReply.size() > 256) return "reply too long";
  TFrameBuf buf{};
  buf[0] = static_cast<uint8_t>(AReply.size());
  std::memcpy(&buf[1], AReply.data(), AReply.size());
  if (!DecodeFrame(buf)) return "broken frame (length, CRC or trailer wrong)";
  if (buf[1] != AAddress) return "reply from address " + std::to_string(buf[1]);
  if (buf[2] != ACode) return "reply to command " + std::to_string(buf[2]);
  return "unexpected reply length";
}

// Name of a controller state code.
const char* StateName(int32_t AState) {
  switch (AState) {
    case csIdle: return "idle";
    case csPreset: return "dose set";
    case csStarted: return "started";
    case csFuelling: return "fuelling";
    case csFinished: return "finished";
    case csNoLink: return "no link";
    default: return "unknown";
  }
}

enum class TCmd { Status, Start, Stop, Reset, Current, Totals, Params, Price, Dose };

// This maps to the wire code the reply must echo, so FailureReason can compare buf[2]. Price is
// sent as a parameter write.
uint8_t CommandCode(TCmd ACmd) {
  switch (ACmd) {
    case TCmd::Status: return cmdStatus;
    case TCmd::Start: return cmdStart;
    case TCmd::Stop: return cmdStop;
    case TCmd::Reset: return cmdReset;
    case TCmd::Current: return cmdCurrent;
    case TCmd::Totals: return cmdTotals;
    case TCmd::Params: return cmdParams;
    case TCmd::Price: return cmdWriteParam;
    case TCmd::Dose: return cmdSetDose;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Help is given only when it is the sole argument; anywhere else it is read as PORT.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int i = 1;
  bool trace = false;
  // --trace is recognised only directly after the program name.
  if (i < argc && std::strcmp(argv[i], "--trace") == 0) {
    trace = true;
    ++i;
  }
  // rest counts PORT ADDRESS COMMAND [ARG]. Example: "mx7ctl --trace ttyUSB0 5 status" gives i =
  // 2, argc = 5, rest = 3.
  const int rest = argc - i;
  if (rest < 3) return UsageError("too few arguments");
  const std::string port = argv[i], addrText = argv[i + 1], cmd = argv[i + 2];
  const bool hasArg = rest >= 4;
  const std::string arg = hasArg ? argv[i + 3] : "";
  if (rest > 4) return UsageError("too many arguments");
  if (port.empty()) return UsageError("empty port name");

  long address = 0;
  if (!ParseRange(addrText, 1, 255, address)) return UsageError("ADDRESS must be 1..255");

  TCmd c = TCmd::Status;
  long nozzle = 1;
  int32_t value = 0;
  // These commands take no argument; naming any is a usage error.
  if (cmd == "status" || cmd == "start" || cmd == "stop" || cmd == "reset" || cmd == "current") {
    if (hasArg) return UsageError("this command takes no argument");
    c = cmd == "status" ? TCmd::Status
        : cmd == "start" ? TCmd::Start
        : cmd == "stop"  ? TCmd::Stop
        : cmd == "reset" ? TCmd::Reset
                         : TCmd::Current;
  } else if (cmd == "totals" || cmd == "params") {
    c = cmd == "totals" ? TCmd::Totals : TCmd::Params;
    // NOZZLE is optional here, and nozzle stays 1 when it is absent.
    if (hasArg && !ParseRange(arg, 1, 8, nozzle)) return UsageError("NOZZLE must be 1..8");
  } else if (cmd == "price" || cmd == "dose") {
    c = cmd == "price" ? TCmd::Price : TCmd::Dose;
    if (!hasArg) return UsageError("VALUE missing");
    // A price travels as 6 BCD digits, a dose as 10 (and a 32-bit number).
    const long long max = c == TCmd::Price ? 999999LL : 2147483647LL;
    if (!ParseValue(arg, max, value))
      return UsageError(c == TCmd::Price ? "VALUE must be 0.00..9999.99, at most two decimals"
                                         : "VALUE must be a decimal with at most two decimals");
  } else {
    return UsageError("unknown command");
  }

  // The port is opened only after every argument has been checked, so exit 2 always means nothing
  // was sent.
  TZMyComm* comm = nullptr;
  try {
    // The station's line settings and time-outs.
    comm = new TZMyComm(port, 9600, 256, 256, 2, 1, 0, 8);
  } catch (const ECommError& e) {
    // Said as the station says it: the port, then why.
    if (e.Code() != 0)
      std::fprintf(stderr, "mx7ctl: cannot open the port %s: %s\n", port.c_str(),
                   PortErrorReason(e.Code()).c_str());
    else
      std::fprintf(stderr, "mx7ctl: cannot open the port %s\n", port.c_str());
    return 3;
  }
  comm->SetTimeouts(25, 2, 100, 10, 200);

  // ll talks to the controller through comm. seen is passed as the callback's context, so Observe
  // can record the reply for the failure message.
  TPtnLL ll(static_cast<int32_t>(address), comm);
  TSeen seen;
  seen.Trace = trace;
  ll.SetTrace(&Observe, &seen);
  const uint8_t n = static_cast<uint8_t>(nozzle);
  switch (c) {
    case TCmd::Status: ll.ReadStatus(); break;
    case TCmd::Start: ll.Start(); break;
    case TCmd::Stop: ll.Stop(); break;
    case TCmd::Reset: ll.ResetTransaction(); break;
    case TCmd::Current: ll.ReadCurrent(4); break;
    case TCmd::Totals: ll.ReadTotals(n, 1); break;
    case TCmd::Params: ll.ReadParams(n, 1); break;
    case TCmd::Price: ll.WriteParam(1, 1, value); break;
    case TCmd::Dose: ll.SetDose(1, 1, value); break;
  }
  // The port is closed after the single command; the results are then read only from ll's fields.
  delete comm;

  // A failure prints ll's current state on stdout for scripts. The decoded reason and the state's
  // name go to stderr, and the exit is 1.
  if (!ll.FLastCmdOk) {
    std::printf("ok=0 state=%d\n", static_cast<int>(ll.FState));
    std::fprintf(stderr, "mx7ctl: %s (state %d: %s)\n",
                 FailureReason(seen.Reply, static_cast<int>(address), CommandCode(c)).c_str(),
                 static_cast<int>(ll.FState), StateName(ll.FState));
    return 1;
  }
  // Totals and params read their per-nozzle arrays at index n, the same nozzle the request used.
  switch (c) {
    case TCmd::Status:
      std::printf("ok=1 state=%d flag=%d\n", static_cast<int>(ll.FState), ll.FStatusFlag ? 1 : 0);
      std::fprintf(stderr, "mx7ctl: state %d: %s, flag %s\n", static_cast<int>(ll.FState),
                   StateName(ll.FState), ll.FStatusFlag ? "set (pump calling)" : "clear");
      break;
    case TCmd::Current:
      std::printf("ok=1 volume=%s money=%s\n", Money(ll.FCurVolume).c_str(), Money(ll.FCurMoney).c_str());
      break;
    case TCmd::Totals:
      std::printf("ok=1 nozzle=%ld volume=%s money=%s\n", nozzle, Money(ll.FTotalVolume[n]).c_str(),
                  Money(ll.FTotalMoney[n]).c_str());
      break;
    case TCmd::Params:
      std::printf("ok=1 nozzle=%ld price=%s param3=%d\n", nozzle, Money(ll.FPrice[n]).c_str(),
                  static_cast<int>(ll.FParam3[n]));
      break;
    // Start, stop, reset, price and dose report only that the controller answered.
    default:
      std::printf("ok=1\n");
      break;
  }
  return 0;
}
