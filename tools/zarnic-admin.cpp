// SPDX-License-Identifier: MIT
// zarnic-admin: sets up a station's databases from a script, through the station's own data
// module. Every command either does all of its write or none of it.
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Data1.h"
#include "Password.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A failure the user can act on: the message goes to stderr, the exit code is kExitFailed.
struct EAdminError {
  std::string Message;
  int Code = kExitFailed;
};

struct TContext {
  std::string Dir = ".";
  std::vector<std::string> Args;  // the command's own arguments
};

// ---- English texts of the dialog's messages ---------------------------------------------

// Texts of the numbers asked for from DIR/Lang/Lang.Eng ("N=text" lines, split at the first
// "=", trimmed, later lines win, empty texts count as missing); built-in wording otherwise.
std::map<int, std::string> EnglishTexts(const std::string& ADir) {
  std::map<int, std::string> texts = {
      {59, "Both this number and this address are already in use."},
      {60, "This pump number is already in use."},
      {61, "This address is already in use."},
      {79, "The two passwords do not match."}};
  std::ifstream in(fs::path(ADir) / "Lang" / "Lang.Eng", std::ios::binary);
  std::string line;
  auto trim = [](const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
  };
  while (in && std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = trim(line.substr(0, eq));
    if (key.empty() || key.size() > 5 || key.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int n = std::stoi(key);
    const std::string text = trim(line.substr(eq + 1));
    if (texts.count(n) && !text.empty()) texts[n] = text;
  }
  return texts;
}

// ---- Arguments ------------------------------------------------------------------------

int32_t ParseByte(const std::string& AText, const char* AWhat) {
  const bool digits = !AText.empty() && AText.size() <= 3 &&
                      AText.find_first_not_of("0123456789") == std::string::npos;
  const int v = digits ? std::stoi(AText) : 0;
  if (v < 1 || v > 255)
    throw EAdminError{std::string("invalid ") + AWhat + " '" + AText +
                          "': expected an integer from 1 to 255",
                      kExitUsage};
  return v;
}

// ---- Opening the databases -----------------------------------------------------------------

void OpenConfig(TDM& ADM, const TContext& ACtx) {
  const fs::path cfg = fs::path(ACtx.Dir) / "Config.db";
  if (!fs::exists(cfg))
    throw EAdminError{"no Config.db in " + ACtx.Dir + " (run 'zarnic-admin init' first)"};
  ADM.OpenConfigDatabase(ACtx.Dir, false);
}

std::optional<TTRKRow> FindTRK(TDM& ADM, int32_t ATRKNo) {
  for (const auto& r : ADM.ReadTRKs())
    if (r.TRKNo == ATRKNo) return r;
  return std::nullopt;
}

void CheckClash(TDM& ADM, const TContext& ACtx, int32_t ATRKNo, int32_t AAdress, int32_t ASkipKey) {
  const TTRKClash clash = ADM.CheckTRKClash(ATRKNo, AAdress, ASkipKey);
  if (clash != tcNone) throw EAdminError{EnglishTexts(ACtx.Dir).at(static_cast<int>(clash))};
}

// ---- Reading a password ------------------------------------------------------------------

// One line from stdin without its line end; echo is off while a terminal is typed on.
std::optional<std::string> ReadSecretLine(const char* APrompt) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::fputs(APrompt, stderr);
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- Commands ---------------------------------------------------------------------------

int CmdInit(TDM& ADM, const TContext& ACtx) {
  ADM.OpenDatabases(ACtx.Dir);
  std::cout << "Config.db and Work.db are ready in " << ACtx.Dir << "\n";
  if (!ADM.ReadPar("PASS"))
    std::cerr << "note: no configuration password is stored (no Install.ini with "
                 "InitialPassword=); set one with 'zarnic-admin password'\n";
  return kExitOk;
}

int CmdPort(TDM& ADM, const TContext& ACtx) {
  const std::string& name = ACtx.Args[0];
  if (name.empty()) throw EAdminError{"the port name is empty", kExitUsage};
  OpenConfig(ADM, ACtx);
  if (!ADM.ReadPar("TRKCOM")) throw EAdminError{"Config.db has no TRKCOM parameter"};
  ADM.WritePar("TRKCOM", name);
  std::cout << "Port: " << name << "\n";
  return kExitOk;
}

int CmdAdd(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  const int32_t adr = ParseByte(ACtx.Args[1], "address");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  CheckClash(ADM, ACtx, no, adr, -1);
  ADM.AppendTRK(no, adr);
  tr.Commit();
  std::cout << "Added pump " << no << " at address " << adr << "\n";
  return kExitOk;
}

int CmdEdit(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  const int32_t newNo = ParseByte(ACtx.Args[1], "new number");
  const int32_t newAdr = ParseByte(ACtx.Args[2], "new address");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  const auto row = FindTRK(ADM, no);
  if (!row) throw EAdminError{"no pump with number " + std::to_string(no)};
  CheckClash(ADM, ACtx, newNo, newAdr, row->Key);
  if (!ADM.UpdateTRK(row->Key, newNo, newAdr)) throw EAdminError{"the pump row vanished"};
  tr.Commit();
  std::cout << "Pump " << no << " is now pump " << newNo << " at address " << newAdr << "\n";
  return kExitOk;
}

int CmdRemove(TDM& ADM, const TContext& ACtx) {
  const int32_t no = ParseByte(ACtx.Args[0], "number");
  OpenConfig(ADM, ACtx);
  TTransaction tr(ADM.zConConfig);
  const auto row = FindTRK(ADM, no);
  if (!row) throw EAdminError{"no pump with number " + std::to_string(no)};
  ADM.DeleteTRK(row->TRKNo, row->Adress);
  tr.Commit();
  std::cout << "Removed pump " << no << "\n";
  return kExitOk;
}

int CmdList(TDM& ADM, const TContext& ACtx) {
  OpenConfig(ADM, ACtx);
  for (const auto& r : ADM.ReadTRKs()) std::cout << r.TRKNo << " " << r.Adress << "\n";
  return kExitOk;
}

int CmdPassword(TDM& ADM, const TContext& ACtx) {
  OpenConfig(ADM, ACtx);
  auto first = ReadSecretLine("New password: ");
  auto second = first ? ReadSecretLine("Repeat password: ") : std::nullopt;
  auto wipe = [](std::optional<std::string>& s) {
    if (s && !s->empty()) sodium_memzero(s->data(), s->size());
  };
  if (!first || !second) {
    wipe(first);
    throw EAdminError{"the new password is expected twice, one line each, on standard input"};
  }
  const bool same = *first == *second;
  std::string hash;
  if (same) hash = HashPassword(*first);
  wipe(first);
  wipe(second);
  if (!same) throw EAdminError{EnglishTexts(ACtx.Dir).at(79)};
  ADM.WritePassword(hash);
  std::cout << "Password stored\n";
  return kExitOk;
}

struct TCommand {
  const char* Name;
  const char* Args;  // for the usage text
  size_t ArgCount;
  std::function<int(TDM&, const TContext&)> Run;
};

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"init", "", 0, CmdInit},
      {"port", "NAME", 1, CmdPort},
      {"add", "NUMBER ADDRESS", 2, CmdAdd},
      {"edit", "NUMBER NEWNUMBER NEWADDRESS", 3, CmdEdit},
      {"remove", "NUMBER", 1, CmdRemove},
      {"list", "", 0, CmdList},
      {"password", "", 0, CmdPassword},
  };
  return commands;
}

void Usage(std::ostream& AOut) {
  AOut << "usage: zarnic-admin [--dir DIR] COMMAND\ncommands:\n";
  for (const auto& c : Commands()) {
    AOut << "  " << c.Name;
    if (*c.Args) AOut << " " << c.Args;
    AOut << "\n";
  }
  AOut << "Numbers and addresses are 1..255. 'password' reads the new password twice from "
          "standard input.\n";
}

}  // namespace

int main(int argc, char** argv) {
  TContext ctx;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      Usage(std::cout);
      return kExitOk;
    }
    if (args[i] == "--dir") {
      if (i + 1 >= args.size()) {
        std::cerr << "zarnic-admin: --dir needs a directory\n";
        return kExitUsage;
      }
      ctx.Dir = args[++i];
    } else if (args[i].rfind("--dir=", 0) == 0) {
      ctx.Dir = args[i].substr(6);
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    Usage(std::cerr);
    return kExitUsage;
  }
  const std::string name = args[i];
  ctx.Args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  const TCommand* cmd = nullptr;
  for (const auto& c : Commands())
    if (name == c.Name) cmd = &c;
  if (!cmd) {
    std::cerr << "zarnic-admin: unknown command '" << name << "'\n";
    Usage(std::cerr);
    return kExitUsage;
  }
  if (ctx.Args.size() != cmd->ArgCount) {
    std::cerr << "zarnic-admin: usage: zarnic-admin [--dir DIR] " << cmd->Name
              << (*cmd->Args ? " " : "") << cmd->Args << "\n";
    return kExitUsage;
  }
  std::error_code ec;
  if (!fs::is_directory(ctx.Dir, ec)) {
    std::cerr << "zarnic-admin: " << ctx.Dir << " is not a directory\n";
    return kExitFailed;
  }
  try {
    TDM dm;
    return cmd->Run(dm, ctx);
  } catch (const EAdminError& e) {
    std::cerr << "zarnic-admin: " << e.Message << "\n";
    return e.Code;
  } catch (const std::exception& e) {
    std::cerr << "zarnic-admin: " << e.what() << "\n";
    return kExitFailed;
  }
}
