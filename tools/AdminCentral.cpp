// SPDX-License-Identifier: MIT
#include "AdminCentral.h"

#include <algorithm>
#include <ctime>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "Central.h"
#include "Data1.h"
#include "Office.h"
#include "Password.h"
#include "Pg.h"
#include "Secret.h"
#include "StationFiles.h"

namespace fs = std::filesystem;
using namespace Central;

namespace {

int Fail(int ACode, const std::string& AMessage) {
  std::cerr << "zarnic-admin: " << AMessage << "\n";
  return ACode;
}

// Runs ABody; an error of any kind becomes one line on stderr and its exit code.
template <class F>
int Guarded(F ABody) {
  // An ECentralError keeps its own exit code; any other std::exception is reported with kUsage.
  try {
    return ABody();
  } catch (const ECentralError& e) {
    return Fail(e.Code, e.what());
  } catch (const std::exception& e) {
    return Fail(kUsage, e.what());
  }
}

// Existence is checked first so that a folder without Config.db gets a message that points at
// 'zarnic-admin central init' instead of failing inside the open.
void OpenConfigOnly(TDM& ADM, const std::string& ADir) {
  if (PathKind((fs::path(ADir) / "Config.db").string()) == TPathKind::Missing)
    throw ECentralError(kUsage, "no Config.db in " + ADir + " (run 'zarnic-admin init' first)");
  ADM.OpenConfigDatabase(ADir, false);
}

// "--db CONNINFO" among AArgs (removed from them); nullopt when absent.
std::optional<std::string> TakeDb(std::vector<std::string>& AArgs) {
  // Only the first "--db" is taken, and a second one stays in AArgs for NoMore to reject. Example:
  // {"--db", "host=x", "extra"} returns "host=x" and leaves {"extra"}. A trailing "--db" with no
  // value after it throws.
  for (size_t i = 0; i < AArgs.size(); ++i) {
    if (AArgs[i] != "--db") continue;
    if (i + 1 >= AArgs.size()) throw ECentralError(kUsage, "--db needs a connection string");
    std::string v = AArgs[i + 1];
    AArgs.erase(AArgs.begin() + static_cast<std::ptrdiff_t>(i),
                AArgs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return v;
  }
  return std::nullopt;
}

// Same take-and-remove as TakeDb, for any option name; TakeStations calls it repeatedly to collect
// a repeated option.
std::optional<std::string> TakeOption(std::vector<std::string>& AArgs, const std::string& AName) {
  for (size_t i = 0; i < AArgs.size(); ++i) {
    if (AArgs[i] != AName) continue;
    if (i + 1 >= AArgs.size()) throw ECentralError(kUsage, AName + " needs a value");
    std::string v = AArgs[i + 1];
    AArgs.erase(AArgs.begin() + static_cast<std::ptrdiff_t>(i),
                AArgs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return v;
  }
  return std::nullopt;
}

// Callers run this only after every expected option has been taken out, so any leftover word is
// reported by the first one.
void NoMore(const std::vector<std::string>& AArgs) {
  if (!AArgs.empty()) throw ECentralError(kUsage, "unexpected argument '" + AArgs[0] + "'");
}

// The last sync's result beside the databases (central.last: time, exit code, its line),
// for the station's status bar, also after a restart and for syncs the timer ran.
void WriteLastSync(const std::string& ADir, int ACode, const std::string& ALine) {
  try {
    const std::string path = (fs::path(ADir) / "central.last").string();
    // The file is created only when missing; later syncs replace its contents.
    if (PathKind(path) == TPathKind::Missing) CreatePrivateFile(path);
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The time is local, to the second, and carries no zone.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string line = ALine;
    // Tabs and newlines in the message become spaces, so the file stays one line of three
    // tab-separated fields: time, code, message.
    for (char& c : line)
      if (c == '\n' || c == '\t') c = ' ';
    ReplaceFileContents(path, std::string(when) + "\t" + std::to_string(ACode) + "\t" + line + "\n");
  } catch (...) {
    // The status bar only misses the line; the sync's result stands.
  }
}

// Every "--station NAME" among AArgs (removed from them); nullopt when there is none.
std::optional<std::vector<std::string>> TakeStations(std::vector<std::string>& AArgs) {
  // out is engaged only when a first --station is found, so giving none yields nullopt and never
  // an empty list.
  std::optional<std::vector<std::string>> out;
  while (const auto s = TakeOption(AArgs, "--station")) {
    if (!ValidStationId(*s)) throw ECentralError(kUsage, "invalid station id '" + *s + "'");
    if (!out) out.emplace();
    out->push_back(*s);
  }
  return out;
}


// Example: nullopt gives "all stations", {"north", "south"} gives "north, south", and an empty
// vector gives "no station".
std::string StationList(const std::optional<std::vector<std::string>>& AStations) {
  if (!AStations) return "all stations";
  std::string out;
  for (const auto& s : *AStations) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "no station" : out;
}

// central alarms | alarm-settings | user ...: the office's commands, run with --db.
int OfficeCommand(const std::string& ACommand, std::vector<std::string> ARest) {
  // --db may stand anywhere among the words and is removed before the rest is parsed.
  const auto db = TakeDb(ARest);
  if (!db) throw ECentralError(kUsage, "central " + ACommand + " needs --db CONNINFO");
  CheckConninfo(*db);
  if (ACommand == "alarms") {
    NoMore(ARest);
    TPg pg(*db);
    const auto alarms = ReadAlarms(pg, std::nullopt);
    std::cout << AlarmsCsv(alarms) << std::flush;
    // The exit code tells a script whether any alarm exists: 0 with none, 1 with at least one. The
    // CSV goes to stdout either way.
    return alarms.empty() ? kOk : 1;
  }
  if (ACommand == "alarm-settings") {
    // Either no further words, which lists the settings, or NAME VALUE, which writes first and
    // then lists, so the new value shows.
    if (ARest.size() != 0 && ARest.size() != 2)
      throw ECentralError(kUsage, "usage: zarnic-admin central alarm-settings --db CONNINFO [NAME VALUE]");
    TPg pg(*db);
    if (ARest.size() == 2) WriteAlarmSetting(pg, ARest[0], ARest[1]);
    for (const auto& [name, value] : ReadAlarmSettings(pg)) std::cout << name << " " << value << "\n";
    return kOk;
  }
  // user add NAME [--station S]... | remove NAME | list | stations NAME [--station S]...
  if (ARest.empty()) throw ECentralError(kUsage, "usage: zarnic-admin central user add|remove|list|stations ...");
  const std::string verb = ARest[0];
  // The verb is dropped so that the remaining words start with NAME.
  ARest.erase(ARest.begin());
  if (verb == "list") {
    NoMore(ARest);
    TPg pg(*db);
    for (const TOfficeUser& u : ListOfficeUsers(pg))
      std::cout << CsvLine({u.Name, StationList(u.Stations)});
    return kOk;
  }
  if (ARest.empty()) throw ECentralError(kUsage, "central user " + verb + " needs a user name");
  const std::string name = ARest[0];
  ARest.erase(ARest.begin());
  if (!ValidUserName(name))
    throw ECentralError(kUsage, "invalid user name '" + name +
                                    "': 1 to 64 of a-z 0-9 . _ -, beginning with a letter or digit");
  // Stations are taken before NoMore so the --station options may come after NAME.
  const auto stations = TakeStations(ARest);
  NoMore(ARest);
  if (verb == "add") {
    auto first = ReadSecretLine("New password: ");
    // The second line is read only when the first one came; if input ends first, both stay
    // nullopt.
    auto second = first ? ReadSecretLine("Repeat password: ") : std::nullopt;
    auto wipe = [](std::optional<std::string>& s) {
      if (s && !s->empty()) sodium_memzero(s->data(), s->size());
    };
    // empty is true when input ended before the first line or that line is blank. same needs both
    // lines present and equal. Example: "abc" then "abd" gives same false and the mismatch error;
    // no input at all gives the empty error, which is checked first.
    const bool same = first && second && *first == *second;
    const bool empty = !first || first->empty();
    std::string hash;
    // The hash is made before wiping, and both plaintext copies are zeroed before either error can
    // be thrown, so every path clears them.
    if (same && !empty) hash = HashPassword(*first);
    wipe(first);
    wipe(second);
    if (empty) throw ECentralError(kUsage, "the new password is expected twice, one line each, on standard input");
    if (!same) throw ECentralError(kUsage, "the two passwords do not match");
    TPg pg(*db);
    AddOfficeUser(pg, name, hash, stations);
    std::cout << "User " << name << " added (" << StationList(stations) << ")\n";
    return kOk;
  }
  if (verb == "remove") {
    // TakeStations returns a value only when at least one --station was given, and remove takes
    // none.
    if (stations) throw ECentralError(kUsage, "unexpected argument '--station'");
    TPg pg(*db);
    if (!RemoveOfficeUser(pg, name)) throw ECentralError(kUsage, "no user " + name);
    std::cout << "User " << name << " removed\n";
    return kOk;
  }
  if (verb == "stations") {
    TPg pg(*db);
    // Without any --station, stations is nullopt and the confirmation reads "sees all stations".
    if (!SetOfficeUserStations(pg, name, stations)) throw ECentralError(kUsage, "no user " + name);
    std::cout << "User " << name << " sees " << StationList(stations) << "\n";
    return kOk;
  }
  throw ECentralError(kUsage, "unknown user command '" + verb + "'");
}

}  // namespace

// Every line starts with two spaces and ends with a newline.
const char* AdminCentralUsage() {
  return "  station-id [NAME]\n"
         "  central init --db CONNINFO [--create-role ROLE [--station NAME]]\n"
         "  central set [--insecure] CONNINFO\n"
         "  central set-aside --db CONNINFO --station NAME\n"
         "  central set CONNINFO\n"
         "  central alarms --db CONNINFO\n"
         "  central alarm-settings --db CONNINFO [NAME VALUE]\n"
         "  central user add|remove|stations NAME [--station S]... --db CONNINFO\n"
         "  central user list --db CONNINFO\n"
         "  sync [--db CONNINFO]\n";
}

// With no argument, this prints the stored id without opening any database. With one argument, it
// validates the id and then writes it through the config database.
int AdminStationId(TDM& ADM, const std::string& ADir, const std::vector<std::string>& AArgs) {
  return Guarded([&] {
    if (AArgs.size() > 1) throw ECentralError(kUsage, "usage: zarnic-admin station-id [NAME]");
    if (AArgs.empty()) {
      const auto id = ReadStationId(ADir);
      if (!id) return Fail(kUsage, "no station id is set (zarnic-admin station-id NAME)");
      std::cout << *id << "\n";
      return kOk;
    }
    if (!ValidStationId(AArgs[0]))
      throw ECentralError(kUsage, "invalid station id: 1 to 64 characters, beginning with a "
                                  "letter, no control characters");
    OpenConfigOnly(ADM, ADir);
    WriteStationId(ADM, AArgs[0]);
    std::cout << "Station id: " << AArgs[0] << "\n";
    return kOk;
  });
}

int AdminCentral(TDM&, const std::string& ADir, const std::vector<std::string>& AArgs) {
  return Guarded([&] {
    if (AArgs.empty()) throw ECentralError(kUsage, "usage: zarnic-admin central init|set ...");
    // rest holds the words after the subcommand.
    std::vector<std::string> rest(AArgs.begin() + 1, AArgs.end());
    if (AArgs[0] == "set") {
      // --insecure may stand before or after CONNINFO; only its first occurrence is removed.
      const auto insecure = std::find(rest.begin(), rest.end(), "--insecure");
      const bool allowPlain = insecure != rest.end();
      if (allowPlain) rest.erase(insecure);
      if (rest.size() != 1)
        throw ECentralError(kUsage, "usage: zarnic-admin central set [--insecure] CONNINFO");
      CheckConninfo(rest[0]);
      // TlsProblem yields an empty string when it has no objection. A non-empty reason refuses the
      // conninfo unless --insecure was given.
      if (const std::string why = TlsProblem(rest[0]); !why.empty() && !allowPlain)
        throw ECentralError(kUsage, why);
      WriteConf(ADir, rest[0]);
      std::cout << "Central database set in " << ConfPath(ADir) << "\n";
      return kOk;
    }
    if (AArgs[0] == "set-aside") {
      const auto db = TakeDb(rest);
      const auto station = TakeOption(rest, "--station");
      // NoMore runs before the required-option check, so a stray word is reported as unexpected
      // rather than with the usage line.
      NoMore(rest);
      if (!db || !station)
        throw ECentralError(kUsage, "usage: zarnic-admin central set-aside --db CONNINFO --station NAME");
      CheckConninfo(*db);
      const int n = SetAsideParked(*db, *station);
      std::cout << "Set aside " << n << " parked shift(s) of station " << *station
                << " (kept in zarnic.set_aside); its next sync sends its own copies\n";
      return kOk;
    }
    // The office commands get rest with --db still in it; OfficeCommand takes it out itself.
    if (AArgs[0] == "alarms" || AArgs[0] == "alarm-settings" || AArgs[0] == "user")
      return OfficeCommand(AArgs[0], rest);
    if (AArgs[0] != "init") throw ECentralError(kUsage, "unknown central command '" + AArgs[0] + "'");
    const auto db = TakeDb(rest);
    if (!db) throw ECentralError(kUsage, "central init needs --db CONNINFO");
    CheckConninfo(*db);
    const auto role = TakeOption(rest, "--create-role");
    auto station = TakeOption(rest, "--station");
    NoMore(rest);
    // --station is refused without --create-role. A role without --station falls back to the
    // station id stored in this folder.
    if (station && !role) throw ECentralError(kUsage, "--station goes with --create-role");
    if (role && !station) station = ReadStationId(ADir);
    if (role && !station)
      throw ECentralError(kUsage, "--create-role needs --station NAME (this folder has no station id)");
    if (role) StationRoleSql(*role, *station);  // names checked before anything is changed
    // InitSchema returns the version found before the change. Example: 0 prints "created at", a
    // lower nonzero number prints "upgraded to", and kSchemaVersion itself prints "is at".
    const int before = InitSchema(*db);
    {
      // The braces end this connection's lifetime before the role is created on the next step.
      TPg pg(*db);
      InitOfficeSchema(pg);
    }
    if (before == kSchemaVersion)
      std::cout << "Central schema is at version " << kSchemaVersion << "\n";
    else
      std::cout << "Central schema " << (before ? "upgraded to" : "created at") << " version "
                << kSchemaVersion << "\n";
    if (role) {
      CreateStationRole(*db, *role, *station);
      std::cout << "Role " << *role << " created for station " << *station
                << " (give it a password with psql's \\password " << *role << ")\n";
    } else {
      // The printed SQL uses this folder's station id when it is valid, and otherwise the literal
      // placeholder STATION.
      const auto own = ReadStationId(ADir);
      std::cout << "-- A station's login role (it adds and reads its own station's rows only);\n"
                   "-- run as the database owner, or use --create-role ROLE --station NAME:\n"
                << StationRoleSql("station_role", own && ValidStationId(*own) ? *own : "STATION");
    }
    return kOk;
  });
}

int AdminSync(const std::string& ADir, const std::vector<std::string>& AArgs) {
  return Guarded([&] {
    // The arguments are copied because TakeDb and NoMore work on a mutable list.
    std::vector<std::string> rest = AArgs;
    TSyncOptions o;
    o.Dir = ADir;
    const auto db = TakeDb(rest);
    NoMore(rest);
    // A --db given here takes precedence over the conninfo stored by 'central set'.
    if (db) CheckConninfo(*db);
    const auto id = ReadStationId(ADir);
    if (!id)
      throw ECentralError(kUsage, "this station has no id (set one with 'zarnic-admin station-id NAME')");
    o.Station = *id;
    if (db) {
      o.Conninfo = *db;
    } else {
      const auto conf = ReadConf(ADir);
      if (!conf)
        throw ECentralError(kUsage, "no central database configured (use --db CONNINFO, or "
                                    "'zarnic-admin central set CONNINFO')");
      o.Conninfo = *conf;
    }
    TSyncResult r;
    // A failing Sync is recorded in central.last and then rethrown, so Guarded still prints it and
    // returns its code.
    try {
      r = Sync(o);
    } catch (const ECentralError& e) {
      WriteLastSync(ADir, e.Code, e.what());
      throw;
    }
    const std::string sent =
        "Sent " + std::to_string(r.Sent) + " shift(s) (" + std::to_string(r.ReportRows) +
        " report rows, " + std::to_string(r.Orders) + " orders, " + std::to_string(r.MeterTests) +
        " meter tests, " + std::to_string(r.Events) + " events); " +
        std::to_string(r.AlreadyThere) + " already there; " + std::to_string(r.Amended.size()) +
        " amended; " + std::to_string(r.Verified) + " verified";
    // The counts go to stdout even when a behind or conflict failure follows on stderr.
    std::cout << sent << "\n";
    // Example: {3, 7} gives "3, 7"; an empty list gives "".
    auto list = [](const std::vector<int32_t>& AList) {
      std::string s;
      for (int32_t d : AList) s += (s.empty() ? "" : ", ") + std::to_string(d);
      return s;
    };
    // Behind is checked before conflicts, so when both occur only behind is reported, with
    // kBehind.
    if (r.Behind) {
      const std::string why = "behind: the office holds shifts or keys that station " + o.Station +
                              " no longer has (Work.db restored from an older copy?); parked: " +
                              list(r.Parked) + "; the office settles it with 'zarnic-admin central "
                              "set-aside --station " + o.Station + "'";
      WriteLastSync(ADir, kBehind, why);
      return Fail(kBehind, why);
    }
    if (!r.Conflicts.empty()) {
      // One conflict reads "shift 5 ... differs"; two read "shifts 5, 6 ... differ".
      const std::string why = "conflict: shift" + std::string(r.Conflicts.size() > 1 ? "s " : " ") +
                              list(r.Conflicts) + " of station " + o.Station +
                              (r.Conflicts.size() > 1 ? " differ" : " differs") +
                              " from the central copy; parked at the office, later shifts sent";
      WriteLastSync(ADir, kConflict, why);
      return Fail(kConflict, why);
    }
    // The counts line is recorded with kOk only when nothing was behind or in conflict.
    WriteLastSync(ADir, kOk, sent);    return kOk;
  });
}
