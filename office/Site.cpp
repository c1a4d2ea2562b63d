// SPDX-License-Identifier: MIT
#include "Site.h"

#include <httplib.h>
#include <malloc.h>
#include <sodium.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <stdexcept>

#include "Central.h"
#include "Html.h"
#include "LangTable.h"
#include "Office.h"
#include "Password.h"
#include "Pg.h"

namespace Office {

using Clock = std::chrono::steady_clock;
using Central::TPg;
using Central::TPgResult;

bool IsLoopback(const std::string& AHost) {
  return AHost == "127.0.0.1" || AHost == "::1" || AHost == "localhost";
}

// Reads the command-line words in pairs, each flag followed by its value. It then checks the
// options against each other: a database conninfo is required, cert and key must be given
// together, and any non-loopback host needs TLS.
TOptions ParseArgs(const std::vector<std::string>& AArgs) {
  TOptions o;
  bool haveDb = false;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& a = AArgs[i];
    // Takes the next word as the flag's value and moves i past it, so the loop does not read that
    // value again as a flag. If the flag is the last word, it throws, naming the flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= AArgs.size()) throw std::invalid_argument(a + " needs a value");
      return AArgs[++i];
    };
    if (a == "--db") {
      o.Conninfo = value();
      haveDb = true;
    } else if (a == "--listen") {
      const std::string v = value();
      // The last colon separates address from port, so "[::1]:8080" splits into "[::1]" and
      // "8080". A value starting with ':' has no address and is rejected, because colon == 0
      // there.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--listen expects ADDRESS:PORT");
      std::string host = v.substr(0, colon);
      // Removes the brackets of an IPv6 literal, so "[::1]" becomes "::1", which IsLoopback
      // recognises. A bare "[]" is kept as it is, because of the size > 2 test.
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      const std::string port = v.substr(colon + 1);
      // Checking the length and the digits first keeps std::stoi from throwing or overflowing on
      // input such as "99999999999". A value like "70000" passes those checks and is rejected by
      // the 65535 bound.
      if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(port) > 65535)
        throw std::invalid_argument("--listen: invalid port '" + port + "'");
      o.Host = host;
      o.Port = std::stoi(port);
    } else if (a == "--cert") {
      o.Cert = value();
    } else if (a == "--key") {
      o.Key = value();
    } else if (a == "--lang-dir") {
      o.LangDir = value();
    } else {
      throw std::invalid_argument("unexpected argument '" + a + "'");
    }
  }
  // Conninfo is checked only after all flags are read, so --db may appear anywhere among the
  // arguments.
  if (!haveDb) throw std::invalid_argument("--db CONNINFO is required");
  Central::CheckConninfo(o.Conninfo);
  if (o.Cert.empty() != o.Key.empty()) throw std::invalid_argument("--cert and --key go together");
  // Logins are enabled exactly when the listen address is not loopback. Serve and Mount read this
  // flag to decide between session checks and the Host-header check.
  o.Login = !IsLoopback(o.Host);
  if (o.Login && o.Cert.empty())
    throw std::invalid_argument("listening on " + o.Host +
                                " (beyond the loopback address) needs TLS: --cert FILE --key FILE");
  return o;
}

namespace {

// ---- Language ----------------------------------------------------------------------------------

struct TLang {
  // Code goes into the page's lang attribute. Decimal is the separator Num uses when it formats
  // numbers for this language.
  std::string Code;  // "en", "ru"
  char Decimal = '.';
  std::vector<std::string> S;
  // Looks up text N. A negative or out-of-range N gives a shared empty string instead of throwing,
  // so a missing entry in a language file shows up as blank text.
  const std::string& operator()(int N) const {
    static const std::string none;
    return N >= 0 && static_cast<size_t>(N) < S.size() ? S[static_cast<size_t>(N)] : none;
  }
  // Text N with %1, %2 and %3 replaced (in one pass: a value holding "%2" stays as it is).
  std::string Arg(int N, const std::string& A1, const std::string& A2 = {},
                  const std::string& A3 = {}) const {
    // Worked example: with text "%1 d %2 h", A1 "3" and A2 "5", the result is "3 d 5 h". A '%'
    // followed by anything other than 1-3, such as "%4" or a trailing '%', is copied unchanged.
    const std::string& t = (*this)(N);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '3') {
        out += t[i + 1] == '1' ? A1 : t[i + 1] == '2' ? A2 : A3;
        // Skips the digit after the '%' that was just consumed. The substituted value is never
        // scanned again, which is why a value containing "%2" survives as it is.
        ++i;
      } else {
        out += t[i];
      }
    }
    return out;
  }
};

// Builds a TLang from a language file in ADir. Entry i of the file becomes S[i], so the numbers
// passed to L(...) throughout this file index straight into that file. A missing file throws at
// startup, from the TImpl constructor.
TLang LoadLang(const std::string& ADir, const char* AFile, const char* ACode, char ADecimal) {
  const std::string path = ADir + "/" + AFile;
  const auto bytes = ReadLanguageFile(QString::fromStdString(path));
  if (!bytes) throw std::runtime_error("no language file " + path);
  TLangTable table;
  table.LoadFromBytes(*bytes);
  TLang l;
  l.Code = ACode;
  l.Decimal = ADecimal;
  for (int i = 0; i < table.Count(); ++i) l.S.push_back(table.Get(i).toStdString());
  return l;
}

// ---- Connections -----------------------------------------------------------------------------

class TPool {
 public:
  // Connections are opened lazily and reused. Take hands one out and Give returns it; each
  // connection is used by one request at a time.
  explicit TPool(std::string AConninfo) : FConninfo(std::move(AConninfo)) {}
  std::unique_ptr<TPg> Take() {
    {
      // The lock covers only the idle list. A new connection is opened outside the lock, so a slow
      // connect does not block other threads taking or returning connections.
      std::lock_guard<std::mutex> g(FMutex);
      if (!FIdle.empty()) {
        auto pg = std::move(FIdle.back());
        FIdle.pop_back();
        return pg;
      }
    }
    // The SET statements run only when a connection is first created. A reused connection already
    // carries them, since they stay in effect for the whole database session.
    auto pg = std::make_unique<TPg>(FConninfo);
    // Nothing on the site writes: every transaction is read-only, whatever the role may do.
    pg->Exec("SET default_transaction_read_only = on");
    // Any statement running longer than 30 seconds is cancelled by the server. The resulting error
    // reaches Serve like any other database error.
    pg->Exec("SET statement_timeout = '30s'");
    // Short queries over a few indexed rows: starting parallel workers costs more than it saves.
    pg->Exec("SET max_parallel_workers_per_gather = 0");
    // Compiling a plan (JIT) costs hundreds of milliseconds; these plans never run that long.
    pg->Exec("SET jit = off");
    return pg;
  }
  void Give(std::unique_ptr<TPg> APg) {
    // A broken connection is not kept; it is destroyed when APg goes out of scope, so a later Take
    // opens a fresh one.
    if (PQstatus(APg->Handle()) != CONNECTION_OK) return;
    std::lock_guard<std::mutex> g(FMutex);
    // At most 16 idle connections are kept. A connection returned when the list is full is closed
    // instead of being stored.
    if (FIdle.size() < 16) FIdle.push_back(std::move(APg));
  }

 private:
  // FIdle holds connections that are not in use. FMutex guards only this list; the connections
  // themselves are not shared between threads while in use.
  std::string FConninfo;
  std::mutex FMutex;
  std::vector<std::unique_ptr<TPg>> FIdle;
};

// ---- Sessions and login attempts -----------------------------------------------------------

struct TSession {
  // User is the login name. The session stops counting once Expires has passed; SessionUser checks
  // that, and Login clears such entries.
  std::string User;
  Clock::time_point Expires;
};

struct TAttempts {
  // Consecutive failed logins for one key, and the earliest time another attempt is allowed. A
  // default Next is before any now(), which means no wait.
  int Failures = 0;
  Clock::time_point Next{};
};

// Produces 32 random bytes from libsodium as 64 lowercase hex characters. SessionUser relies on
// that exact length to reject malformed cookies before taking the lock.
std::string HexToken() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Splits the Cookie header on ';' and strips leading spaces from each part. It returns the value
// of the first part that starts with "AName=". The result is empty both when the cookie is absent
// and when its value is empty.
std::string CookieValue(const httplib::Request& AReq, const std::string& AName) {
  const std::string all = AReq.get_header_value("Cookie");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(at, end - at);
    const auto b = part.find_first_not_of(' ');
    part = b == std::string::npos ? "" : part.substr(b);
    // The prefix includes '=', so asking for "zs" does not match a cookie named "zsx".
    if (part.rfind(AName + "=", 0) == 0) return part.substr(AName.size() + 1);
    at = end + 1;
  }
  return {};
}

// ---- One request ------------------------------------------------------------------------------

struct TCtx {
  // The request context handed to every page builder. Req and L are references, so a TCtx must not
  // outlive the request that Serve is handling.
  const httplib::Request& Req;
  const TLang& L;
  std::string User;                                    // empty without login
  // The list comes from the logged-in user's record. Without logins it stays nullopt, so every
  // station is visible.
  std::optional<std::vector<std::string>> Stations;    // nullopt: every station
  // Borrowed from the pool for the current request; Serve takes it before building the page and
  // returns it afterwards.
  TPg* Pg = nullptr;

  std::optional<std::string> StationsParam() const {
    // nullopt becomes an SQL NULL. The queries' "$1::text[] IS NULL OR ..." clause then lets every
    // station through.
    if (!Stations) return std::nullopt;
    return Central::TextArrayLiteral(*Stations);
  }
  bool MaySee(const std::string& AStation) const {
    return !Stations || std::find(Stations->begin(), Stations->end(), AStation) != Stations->end();
  }
  // A parameter's value, checked to be UTF-8 without control characters; nullopt when absent
  // or empty.
  std::optional<std::string> Param(const char* AName) const {
    // An absent parameter gives nullopt, and so does an empty one ("?from="). Page builders can
    // therefore treat an empty form field as not filled in.
    if (!Req.has_param(AName)) return std::nullopt;
    // A parameter given twice is rejected rather than resolved by picking one of the values, so
    // each page sees exactly one value per name.
    if (Req.get_param_value_count(AName) > 1)
      throw EBadRequest(400, std::string("parameter ") + AName + " given more than once");
    const std::string v = Req.get_param_value(AName);
    // Limits the value to 256 bytes and to valid UTF-8. The loop below also rejects C0 controls
    // and DEL, so tabs and newlines count as invalid too.
    if (v.size() > 256 || !ValidUtf8(v))
      throw EBadRequest(400, std::string("invalid ") + AName);
    for (unsigned char c : v)
      if (c < 0x20 || c == 0x7f) throw EBadRequest(400, std::string("invalid ") + AName);
    if (v.empty()) return std::nullopt;
    return v;
  }
  // A station the user may see (an unknown or hidden one: 404, the same answer for both).
  std::string StationParam(const char* AName, bool ARequired) const {
    // A required station that is missing gives 400. An invalid id gives 400, and a station outside
    // the user's list gives 404.
    const auto v = Param(AName);
    if (!v) {
      if (ARequired) throw EBadRequest(400, std::string("missing ") + AName);
      return {};
    }
    // With no station list, MaySee lets any well-formed id through. Pages that need the station to
    // exist, such as Station, check it in the database themselves.
    if (!Central::ValidStationId(*v)) throw EBadRequest(400, std::string("invalid ") + AName);
    if (!MaySee(*v)) throw EBadRequest(404, "no such station");
    return *v;
  }
  TPgResult Q(const std::string& ASQL, const std::vector<std::optional<std::string>>& AParams) const {
    // Every query goes through bound parameters. A nullopt entry is sent as SQL NULL, which the
    // queries' "IS NULL OR" filters use to mean no filter.
    return Pg->Exec(ASQL, AParams);
  }
};

std::string V(const TPgResult& R, int ARow, int ACol) {
  // SQL NULL comes back as an empty string. Callers that must tell NULL apart from an empty value
  // use Null instead.
  return PQgetisnull(R.get(), ARow, ACol) ? std::string() : std::string(PQgetvalue(R.get(), ARow, ACol));
}
bool Null(const TPgResult& R, int ARow, int ACol) { return PQgetisnull(R.get(), ARow, ACol) != 0; }

// A plain text cell; its CSV output uses Text, because UseCsv stays false.
TCell Txt(const std::string& AText, const std::string& ALink = {}) {
  TCell c;
  c.Text = AText;
  c.Link = ALink;
  return c;
}
// A number from the database: shown in the page's way, written to CSV as it came.
TCell NumCell(const TLang& L, const std::string& AValue, const std::string& ALink = {}) {
  // Text is localised, for example "12.50" becomes "12,50" for Russian. The CSV keeps the
  // database's own text, so exported files read the same in either language.
  TCell c;
  c.Text = Num(AValue, L.Decimal);
  c.Csv = AValue;
  c.UseCsv = true;
  c.Number = true;
  c.Link = ALink;
  return c;
}
TCell TimeCell(const std::string& AValue) {
  TCell c;
  // The page shows the shortened stamp, while the CSV gets the ISO "T" form produced by IsoStamp.
  c.Text = Stamp(AValue);
  c.Csv = IsoStamp(AValue);
  c.UseCsv = true;
  return c;
}
// A stored word shown in the page's words (AId 0: as stored).
TCell WordCell(const TLang& L, const std::string& AStored, int AId) {
  TCell c;
  // Text 0 is never used as a word: an id of 0 means the stored value itself is shown,
  // untranslated.
  c.Text = AId ? L(AId) : AStored;
  c.Csv = AStored;
  c.UseCsv = true;
  return c;
}

int VerdictId(const std::string& AVerdict) {
  // Maps a stored value to the index of its text in the language table. Any value not listed gives
  // 0, so WordCell falls back to the stored word.
  return AVerdict == "pass" ? 174 : AVerdict == "fail" ? 175 : AVerdict == "aborted" ? 176 : 0;
}
// Same scheme as VerdictId, for flow kinds: an unlisted kind gives 0 and is shown as stored.
int FlowKindId(const std::string& AKind) { return AKind == "normal" ? 145 : AKind == "slow" ? 146 : 0; }
int ResultId(const std::string& AResult) {
  // Same scheme for the last exchange result shown on the stations page.
  return AResult == "ok" ? 786 : AResult == "conflict" ? 787 : AResult == "behind" ? 788
         : AResult == "error" ? 789 : 0;
}
int AlarmKindId(const std::string& AKind) {
  // Same scheme for alarm kinds on the alarms page.
  return AKind == "silent" ? 769 : AKind == "parked-conflict" ? 770
         : AKind == "counter-difference" ? 771 : AKind == "meter-test-failed" ? 772
         : AKind == "link-drops" ? 773 : 0;
}
// Event kinds in the station's words (the event log's numbers).
int EventKindId(const std::string& AKind) {
  // The position in this array decides the text: entry i maps to text 300 + i, so "unclean-stop"
  // gives 301. Inserting or reordering entries shifts every text after it.
  static const char* const kinds[] = {
      "program-started", "unclean-stop", "program-closed", "setup-entered", "setup-left",
      "pump-added", "pump-changed", "pump-removed", "price-changed", "port-changed",
      "poll-mode-changed", "tolerance-changed", "password-changed", "language-changed",
      "shift-closed", "link-lost", "link-back", "port-lost", "port-reopened", "order-stopped",
      "order-closed-recorded", "meter-test"};
  // A linear search is enough for this short list. A kind that is not listed returns 0 and is
  // shown as stored.
  for (int i = 0; i < static_cast<int>(std::size(kinds)); ++i)
    if (AKind == kinds[i]) return 300 + i;
  return 0;
}

// Turns a count of seconds into words. Example: "90061" is 1 day and 3661 seconds left over, which
// gives Arg(781, "1", "1"). An empty value, from a NULL, gives an empty cell.
std::string Ago(const TLang& L, const std::string& ASeconds) {
  if (ASeconds.empty()) return {};
  long long s = std::stoll(ASeconds);
  // A negative count is treated as zero, so it reads as "0" minutes.
  if (s < 0) s = 0;
  if (s >= 86400) return L.Arg(781, std::to_string(s / 86400), std::to_string(s % 86400 / 3600));
  if (s >= 3600) return L.Arg(782, std::to_string(s / 3600), std::to_string(s % 3600 / 60));
  // Below one hour only whole minutes are shown, so 59 seconds reads as "0".
  return L.Arg(783, std::to_string(s / 60));
}

// Both links encode their values with UrlEnc. They are still passed through Esc when placed in an
// attribute, because '&' joins the parameters.
std::string StationHref(const std::string& AStation) { return "/station?id=" + UrlEnc(AStation); }
std::string ShiftHref(const std::string& AStation, const std::string& ADuty) {
  return "/shift?station=" + UrlEnc(AStation) + "&duty=" + UrlEnc(ADuty);
}

// The page's own URL with csv=ID added (the other parameters kept as they came).
std::string CsvHref(const httplib::Request& AReq, const std::string& AId) {
  // Rebuilds the query string from the parsed parameters and drops any earlier csv value. Example:
  // "/station?id=A" with table "days" becomes "/station?id=A&csv=days".
  std::string q;
  for (const auto& [k, v] : AReq.params) {
    if (k == "csv") continue;
    q += (q.empty() ? "?" : "&") + UrlEnc(k) + "=" + UrlEnc(v);
  }
  // If the request had no other parameters, csv starts the query string with '?'; otherwise it is
  // appended with '&'.
  return AReq.path + q + (q.empty() ? "?" : "&") + "csv=" + UrlEnc(AId);
}

struct TPage {
  // Send puts Before first, then each table followed by After[i] when that entry exists, and Body
  // last, after all the tables.
  std::string Title;
  std::string Body;                 // HTML between the tables' sections
  std::vector<TTable> Tables;
  std::vector<std::string> After;   // HTML after table i (charts), same length or shorter
  std::string Before;               // HTML before the first table
};

// Served at /style.css instead of inline. The Content-Security-Policy set in Mount allows styles
// only from the site itself ('self'), so an inline style block would be blocked.
const char* const kStyle = R"CSS(
body{font-family:sans-serif;margin:0;color:#222;background:#fafafa}
header{background:#234;color:#fff;padding:8px 16px;display:flex;gap:18px;align-items:center}
header a{color:#fff;text-decoration:none}header a.on{text-decoration:underline}
header .sp{flex:1}header form{margin:0}header button{font-size:12px}
main{padding:8px 16px}h1{font-size:20px}h2{font-size:16px;margin:18px 0 6px}
table{border-collapse:collapse;background:#fff;font-size:13px}
th,td{border:1px solid #ccc;padding:3px 7px;text-align:left}th{background:#eef}
td{white-space:nowrap}td.n{text-align:right;font-variant-numeric:tabular-nums}
tr.red td:first-child{border-left:6px solid #d22}tr.amber td:first-child{border-left:6px solid #e90}
tr.green td:first-child{border-left:6px solid #2a2}
tr.red{background:#fde8e8}tr.amber{background:#fff4dd}tr.void td{text-decoration:line-through;color:#777}
tr.void td:last-child{text-decoration:none}
a.csv{font-size:12px;font-weight:normal;margin-left:8px}
form.filter{display:flex;gap:10px;align-items:end;flex-wrap:wrap;margin:8px 0}
form.filter label{display:flex;flex-direction:column;font-size:12px}
.err{color:#b00}.empty{color:#666}.charts{display:flex;flex-wrap:wrap;gap:10px}
svg.chart{background:#fff;border:1px solid #ddd}
)CSS";

}  // namespace

// ---- The site ------------------------------------------------------------------------------------

struct TSite::TImpl {
  // Built once in TSite's constructor and shared by every request thread. Only Sessions, ByUser
  // and ByAddr change after construction, and they do so under Mutex.
  TOptions O;
  TLang En, Ru;
  TPool Pool;
  // When the user is unknown or their stored hash is unusable, Login checks the password against
  // this hash instead. Both paths then run a full hash check and take about the same time.
  std::string DummyHash;  // verified for unknown users, so that both take the same time
  std::mutex Mutex;       // sessions and attempts
  std::map<std::string, TSession> Sessions;
  // Attempt records kept per login name and per remote address. Failed updates both for each
  // failure, and WaitFor takes the longer of the two waits.
  std::map<std::string, TAttempts> ByUser, ByAddr;

  explicit TImpl(const TOptions& AOptions)
      : O(AOptions),
        En(LoadLang(AOptions.LangDir, "Lang.Eng", "en", '.')),
        Ru(LoadLang(AOptions.LangDir, "Lang.Rus", "ru", ',')),
        Pool(AOptions.Conninfo) {
    // Runs in the constructor body, after the language files have loaded. It must come before
    // HexToken and HashPassword below, which use libsodium.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    // A hash of a random token that is never shown anywhere, so no password can be expected to
    // match it. It is computed only when logins are on.
    if (O.Login) DummyHash = HashPassword(HexToken());
  }

  // The language: the cookie set by the switch, else the browser's Accept-Language (the
  // first of en/ru by weight), else English.
  const TLang& LangOf(const httplib::Request& AReq) const {
    // The cookie wins if it is exactly "en" or "ru". Any other value falls through to the
    // Accept-Language header.
    const std::string c = CookieValue(AReq, "lang");
    if (c == "ru") return Ru;
    if (c == "en") return En;
    const std::string al = AReq.get_header_value("Accept-Language");
    double best = -1;
    const TLang* pick = &En;
    size_t at = 0;
    // Uses <= so that an empty header, or a last part after a trailing comma, still runs the loop
    // once with an empty part. at = end + 1 then moves past size() and ends the loop.
    while (at <= al.size()) {
      size_t end = al.find(',', at);
      if (end == std::string::npos) end = al.size();
      std::string part = al.substr(at, end - at);
      at = end + 1;
      double q = 1.0;
      const auto semi = part.find(';');
      if (semi != std::string::npos) {
        const auto qa = part.find("q=", semi);
        // atof reads the number after "q=" and stops at the first non-numeric character. A q it
        // cannot parse becomes 0, which still beats the starting best of -1.
        if (qa != std::string::npos) q = std::atof(part.c_str() + qa + 2);
        part = part.substr(0, semi);
      }
      part.erase(0, part.find_first_not_of(' '));
      // Only the first two letters count, so "ru-RU" and "RU" both match "ru". A language other
      // than en or ru is skipped whatever its weight.
      std::string tag = part.substr(0, 2);
      for (char& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Strictly greater: on equal weights the earlier entry wins. Example:
      // "ru-RU,ru;q=0.9,en;q=0.8" picks Russian with q 1.0.
      if ((tag == "ru" || tag == "en") && q > best) {
        best = q;
        pick = tag == "ru" ? &Ru : &En;
      }
    }
    return *pick;
  }

  std::string CookieAttrs() const {
    // Secure is added only when a certificate is configured, so that cookies still work over plain
    // HTTP on the loopback address.
    return std::string("; Path=/; HttpOnly; SameSite=Strict") + (O.Cert.empty() ? "" : "; Secure");
  }

  // ---- Pages ----

  std::string Layout(const TCtx& C, const std::string& ATitle, const std::string& AActive,
                     const std::string& AContent) const {
    // Wraps the content in the shared page frame: title, header navigation, language switch and,
    // when someone is logged in, the logout form. All text except AContent goes through Esc.
    const TLang& L = C.L;
    // Marks the link whose key equals AActive with class "on", which the stylesheet underlines.
    auto nav = [&](const char* AHref, int AId, const char* AKey) {
      return std::string("<a href=\"") + AHref + "\"" + (AActive == AKey ? " class=\"on\"" : "") +
             ">" + Esc(L(AId)) + "</a>";
    };
    std::string h = "<!DOCTYPE html>\n<html lang=\"" + L.Code +
                    "\"><head><meta charset=\"utf-8\"><title>" + Esc(ATitle) + " - " +
                    Esc(L(720)) + "</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body>"
                    "<header><strong>" + Esc(L(720)) + "</strong>" + nav("/", 721, "stations") +
                    nav("/tests", 724, "tests") + nav("/alarms", 725, "alarms") +
                    "<span class=\"sp\"></span><a href=\"/lang/en\">" + Esc(En(0)) +
                    "</a><a href=\"/lang/ru\">" + Esc(Ru(0)) + "</a>";
    // C.User is empty when logins are off, so the logout form appears only for a logged-in user.
    if (!C.User.empty())
      h += "<span>" + Esc(C.User) + "</span><form method=\"post\" action=\"/logout\"><button>" +
           Esc(L(778)) + "</button></form>";
    return h + "</header><main><h1>" + Esc(ATitle) + "</h1>\n" + AContent + "</main></body></html>\n";
  }

  void Send(const TCtx& C, httplib::Response& ARes, const TPage& APage, const std::string& AActive) const {
    // With csv set, the response is just the matching table as a CSV download and the HTML page is
    // not built. An unknown table id gives 404.
    if (const auto want = C.Param("csv")) {
      for (const TTable& t : APage.Tables)
        if (t.Id == *want) {
          // t.Id is placed into the header unescaped; every Id in this file is a fixed lowercase
          // word.
          ARes.set_header("Content-Disposition", "attachment; filename=\"" + t.Id + ".csv\"");
          ARes.set_content(TableCsv(t), "text/csv; charset=utf-8");
          return;
        }
      throw EBadRequest(404, "no such table");
    }
    // Build order matters: After[i] must follow table i, since Tests puts its charts after its
    // second table.
    std::string body = APage.Before;
    for (size_t i = 0; i < APage.Tables.size(); ++i) {
      body += TableHtml(APage.Tables[i], CsvHref(C.Req, APage.Tables[i].Id), C.L(755));
      if (i < APage.After.size()) body += APage.After[i];
    }
    body += APage.Body;
    ARes.set_content(Layout(C, APage.Title, AActive, body), "text/html; charset=utf-8");
  }

  // One row per visible station. Rows with alarms come first, then rows whose last result was not
  // ok, then the rest. Alarm counts come from ReadAlarms, not from the main query.
  TPage Stations(const TCtx& C) const {
    const TLang& L = C.L;
    TPgResult r = C.Q(R"SQL(
WITH vis AS (SELECT station FROM zarnic.stations
             WHERE $1::text[] IS NULL OR station = ANY($1::text[])),
sd AS (SELECT station, day, litres, money FROM zarnic.station_day
       WHERE day IN (current_date, current_date - 1)),
-- Once for all stations: per station, an index scan would be run a hundred times.
ld AS (SELECT station, count(*) AS n FROM zarnic.events
       WHERE kind = 'link-lost' AND event_date >= current_date - 6 GROUP BY station),
ft AS (SELECT station, count(*) AS n FROM zarnic.meter_tests
       WHERE result = 'fail' AND void_reason IS NULL AND start_date >= current_date - 6
       GROUP BY station)
SELECT v.station,
       to_char(st.last_success, 'YYYY-MM-DD HH24:MI:SS'),
       extract(epoch FROM st.silent_for)::bigint,
       st.last_result,
       coalesce(st.parked_conflicts, 0),
       coalesce(td.litres, 0.00), coalesce(td.money, 0.00),
       coalesce(yd.litres, 0.00), coalesce(yd.money, 0.00),
       ls.duty_id,
       (SELECT (r.dif_itog / 100.0)::numeric(16,2) FROM zarnic.report_rows r
         JOIN zarnic.pump_counter_known k ON k.station = r.station AND k.key = r.key AND k.known
         WHERE r.station = v.station AND r.duty_id = ls.duty_id
         ORDER BY abs(r.dif_itog) DESC, r.trk_no LIMIT 1),
       coalesce(ld.n, 0), coalesce(ft.n, 0)
FROM vis v
LEFT JOIN zarnic.station_status st ON st.station = v.station
LEFT JOIN sd td ON td.station = v.station AND td.day = current_date
LEFT JOIN sd yd ON yd.station = v.station AND yd.day = current_date - 1
LEFT JOIN ld ON ld.station = v.station
LEFT JOIN ft ON ft.station = v.station
LEFT JOIN LATERAL (SELECT s.duty_id FROM zarnic.shifts s WHERE s.station = v.station
                   ORDER BY s.duty_id DESC LIMIT 1) ls ON true
)SQL",
                      {C.StationsParam()});
    // Counts alarms per station. A station without alarms has no entry; the loop below treats that
    // as 0.
    std::map<std::string, int> alarms;
    for (const Central::TAlarm& a : Central::ReadAlarms(*C.Pg, C.Stations)) ++alarms[a.Station];
    struct TRow {
      int Rank;
      int Alarms;
      long long Silent;
      std::string Station;
      int Index;
    };
    std::vector<TRow> order;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      const std::string st = V(r, i, 0), res = V(r, i, 3);
      const int n = alarms.count(st) ? alarms.at(st) : 0;
      // Rank 0, shown red, means the station has at least one alarm. Rank 1, amber, means the last
      // result is something other than "ok". Rank 2, green, means it is "ok" or no result is
      // recorded.
      const int rank = n ? 0 : (res.empty() || res == "ok") ? 2 : 1;
      // A NULL silent time becomes -1, so such a station sorts after every station with a known
      // silent time in the same rank and alarm group.
      order.push_back({rank, n, Null(r, i, 2) ? -1 : std::stoll(V(r, i, 2)), st, i});
    }
    // Sort order: rank ascending, then more alarms first, then longer silence first, then station
    // id. The id makes the order total, so equal rows do not move around between loads.
    std::sort(order.begin(), order.end(), [](const TRow& A, const TRow& B) {
      if (A.Rank != B.Rank) return A.Rank < B.Rank;
      if (A.Alarms != B.Alarms) return A.Alarms > B.Alarms;
      if (A.Silent != B.Silent) return A.Silent > B.Silent;
      return A.Station < B.Station;
    });
    TTable t;
    t.Id = "stations";
    t.Title = L(721);
    t.Empty = L(794);
    t.Columns = {{"Station", L(722)},           {"LastSuccess", L(726)},  {"Since", L(727)},
                 {"LastResult", L(728)},        {"ParkedConflicts", L(729)},
                 {"LitresToday", L(730)},       {"MoneyToday", L(731)},
                 {"LitresYesterday", L(732)},   {"MoneyYesterday", L(733)},
                 {"LastShiftLargestDifference", L(734)}, {"LinkDrops7Days", L(735)},
                 {"FailedMeterTests7Days", L(736)}, {"Alarms", L(737)}};
    // Index points back into the query result, because order has been re-sorted and no longer
    // follows the result's row order.
    for (const TRow& o : order) {
      const int i = o.Index;
      const std::string st = V(r, i, 0);
      // The page shows the silence in words via Ago, while the CSV gets the raw seconds.
      TCell since = Txt(Ago(L, V(r, i, 2)));
      since.Csv = V(r, i, 2);
      since.UseCsv = true;
      const std::string duty = V(r, i, 9);
      // The largest-difference cell links to the last shift when one exists. The alarms count
      // links to the alarms page filtered to this station, but only when it is nonzero.
      t.Rows.push_back({Txt(st, StationHref(st)), TimeCell(V(r, i, 1)), since,
                        WordCell(L, V(r, i, 3), ResultId(V(r, i, 3))), NumCell(L, V(r, i, 4)),
                        NumCell(L, V(r, i, 5)), NumCell(L, V(r, i, 6)), NumCell(L, V(r, i, 7)),
                        NumCell(L, V(r, i, 8)),
                        NumCell(L, V(r, i, 10), duty.empty() ? "" : ShiftHref(st, duty)),
                        NumCell(L, V(r, i, 11)), NumCell(L, V(r, i, 12)),
                        NumCell(L, std::to_string(o.Alarms), o.Alarms ? "/alarms?station=" + UrlEnc(st) : "")});
      t.RowClass.push_back(o.Rank == 0 ? "red" : o.Rank == 1 ? "amber" : "green");
    }
    TPage p;
    p.Title = L(721);
    p.Tables.push_back(std::move(t));
    return p;
  }

  // from/to of a range (default: the 30 days to today); at most 10 years.
  std::pair<std::string, std::string> Range(const TCtx& C, int ADefaultDays) const {
    // Either bound may be left out. A given bound must be a real day, or ParseDay rejects it with
    // 400.
    const auto f = C.Param("from"), t = C.Param("to");
    std::string to = t ? ParseDay(*t, "to") : "";
    std::string from = f ? ParseDay(*f, "from") : "";
    if (to.empty()) {
      // An empty "to" defaults to the database's current_date, the same clock the queries compare
      // against, rather than the web server's clock.
      TPgResult r = C.Q("SELECT current_date::text", {});
      to = V(r, 0, 0);
    }
    // The default range includes both ends: with 30, "from" is 29 days before "to", which gives 30
    // days.
    if (from.empty()) from = DayText(DayNumber(to) - (ADefaultDays - 1));
    if (DayNumber(from) > DayNumber(to)) throw EBadRequest(400, "from is after to");
    // Caps the span at 3660 days. This also bounds Station's loop, which builds one chart bar per
    // day of the range.
    if (DayNumber(to) - DayNumber(from) > 3660) throw EBadRequest(400, "range longer than 10 years");
    return {from, to};
  }

  std::string RangeForm(const TCtx& C, const std::string& AAction, const std::string& AHidden,
                        const std::string& AFrom, const std::string& ATo) const {
    // AHidden is inserted as raw HTML; callers must escape any value they put into it, as Station
    // does with Esc(st).
    return "<form class=\"filter\" method=\"get\" action=\"" + Esc(AAction) + "\">" + AHidden +
           "<label>" + Esc(C.L(750)) + "<input type=\"date\" name=\"from\" value=\"" + Esc(AFrom) +
           "\"></label><label>" + Esc(C.L(751)) + "<input type=\"date\" name=\"to\" value=\"" +
           Esc(ATo) + "\"></label><button>" + Esc(C.L(752)) + "</button></form>\n";
  }

  // Builds a station's page: a day table with a litres chart, per-pump figures, and its shifts,
  // all within one date range.
  TPage Station(const TCtx& C) const {
    const TLang& L = C.L;
    const std::string st = C.StationParam("id", true);
    {
      // StationParam checks only the format and the visible list; with no list an unknown id would
      // pass, so existence is checked here.
      TPgResult e = C.Q("SELECT 1 FROM zarnic.stations WHERE station = $1", {st});
      if (PQntuples(e.get()) == 0) throw EBadRequest(404, "no such station");
    }
    const auto [from, to] = Range(C, 30);
    TPage p;
    p.Title = L(722) + ": " + st;
    p.Before = RangeForm(C, "/station", "<input type=\"hidden\" name=\"id\" value=\"" + Esc(st) + "\">",
                         from, to);
    // Days.
    TPgResult d = C.Q(
        "SELECT day::text, shifts, orders, litres, money, counter_litres, difference"
        " FROM zarnic.station_day WHERE station = $1 AND day BETWEEN $2::date AND $3::date ORDER BY day",
        {st, from, to});
    TTable days;
    days.Id = "days";
    days.Title = L(738);
    days.Empty = L(794);
    days.Columns = {{"Day", L(738)},    {"Shifts", L(739)},        {"Orders", L(740)},
                    {"Litres", L(741)}, {"Money", L(742)},         {"CounterLitres", L(743)},
                    {"Difference", L(744)}};
    TBarChart chart;
    chart.BarsName = L(741);
    chart.MarksName = L(744);
    std::map<std::string, std::pair<double, double>> byDay;
    for (int i = 0; i < PQntuples(d.get()); ++i) {
      days.Rows.push_back({Txt(V(d, i, 0)), NumCell(L, V(d, i, 1)), NumCell(L, V(d, i, 2)),
                           NumCell(L, V(d, i, 3)), NumCell(L, V(d, i, 4)), NumCell(L, V(d, i, 5)),
                           NumCell(L, V(d, i, 6))});
      // Keeps litres (column 3) and difference (column 6) per day for the chart; atof turns an
      // empty NULL value into 0.
      byDay[V(d, i, 0)] = {std::atof(V(d, i, 3).c_str()), std::atof(V(d, i, 6).c_str())};
    }
    // Adds one bar for every calendar day of the range, including days without data, which get 0.
    // Labels drop the year, so "2024-03-05" is shown as "03-05".
    for (int64_t n = DayNumber(from); n <= DayNumber(to); ++n) {
      const std::string day = DayText(n);
      const auto it = byDay.find(day);
      chart.Labels.push_back(day.substr(5));
      chart.Bars.push_back(it == byDay.end() ? 0 : it->second.first);
      chart.Marks.push_back(it == byDay.end() ? 0 : it->second.second);
    }
    p.Tables.push_back(std::move(days));
    p.After.push_back(BarChartSvg(chart));
    // Pumps.
    TPgResult u = C.Q(R"SQL(
WITH sh AS (SELECT duty_id FROM zarnic.shifts
            WHERE station = $1 AND start_date >= $2::date AND start_date < $3::date + 1),
o AS (SELECT trk_no, count(*) AS n, coalesce(sum(litr_out), 0) AS l,
             sum(litr_out) FILTER (WHERE stop_date > start_date) AS lf,
             sum(extract(epoch FROM stop_date - start_date))
               FILTER (WHERE stop_date > start_date AND litr_out IS NOT NULL) AS secs
      FROM zarnic.orders x WHERE station = $1 AND duty_id IN (SELECT duty_id FROM sh)
        AND NOT EXISTS (SELECT FROM zarnic.meter_tests m WHERE m.station = x.station AND m.order_key = x.key)
      GROUP BY trk_no),
p AS (SELECT trk_no FROM o UNION
      SELECT trk_no FROM zarnic.report_rows WHERE station = $1 AND duty_id IN (SELECT duty_id FROM sh)),
d AS (SELECT trk_no, count(*) AS n FROM zarnic.events
      WHERE station = $1 AND kind = 'link-lost' AND event_date >= $2::date
        AND event_date < $3::date + 1 GROUP BY trk_no),
t AS (SELECT DISTINCT ON (trk_no) trk_no, start_date, verdict FROM zarnic.meter_test_results
      WHERE station = $1 AND NOT void ORDER BY trk_no, start_date DESC, key DESC)
SELECT p.trk_no, coalesce(o.n, 0), (coalesce(o.l, 0) / 100.0)::numeric(16,2),
       CASE WHEN o.secs > 0 THEN (o.lf / 100.0 / (o.secs / 60.0))::numeric(10,2) END,
       coalesce(d.n, 0), to_char(t.start_date, 'YYYY-MM-DD HH24:MI:SS'), t.verdict
FROM p LEFT JOIN o USING (trk_no) LEFT JOIN d USING (trk_no) LEFT JOIN t USING (trk_no)
ORDER BY p.trk_no
)SQL",
                      {st, from, to});
    TTable pumps;
    pumps.Id = "pumps";
    pumps.Title = L(745);
    pumps.Empty = L(794);
    pumps.Columns = {{"TRKNo", L(745)},     {"Orders", L(740)},         {"Litres", L(741)},
                     {"Flow", L(746)},      {"LinkDrops", L(747)},      {"LastMeterTest", L(748)},
                     {"Verdict", L(749)}};
    // Litres and flow arrive already scaled by the query (stored hundredths divided by 100). An
    // empty flow means there was no timed delivery, so the query's CASE returned NULL.
    for (int i = 0; i < PQntuples(u.get()); ++i)
      pumps.Rows.push_back({NumCell(L, V(u, i, 0)), NumCell(L, V(u, i, 1)), NumCell(L, V(u, i, 2)),
                            NumCell(L, V(u, i, 3)), NumCell(L, V(u, i, 4)), TimeCell(V(u, i, 5)),
                            WordCell(L, V(u, i, 6), VerdictId(V(u, i, 6)))});
    p.Tables.push_back(std::move(pumps));
    // Shifts, counted as station_day counts them: test deliveries (they went back to the tank)
    // and pumps whose counter was not read are left out. The pumps above leave test deliveries out.
    TPgResult s = C.Q(R"SQL(
SELECT s.duty_id, to_char(s.start_date, 'YYYY-MM-DD HH24:MI:SS'),
       to_char(s.stop_date, 'YYYY-MM-DD HH24:MI:SS'), o.n, o.l, o.m, r.d
FROM zarnic.shifts s
CROSS JOIN LATERAL (SELECT count(*) AS n, (coalesce(sum(litr_out), 0) / 100.0)::numeric(16,2) AS l,
                           (coalesce(sum(cash_out), 0) / 100.0)::numeric(16,2) AS m
                    FROM zarnic.orders x WHERE x.station = s.station AND x.duty_id = s.duty_id
                      AND NOT EXISTS (SELECT FROM zarnic.meter_tests m
                                      WHERE m.station = x.station AND m.order_key = x.key)) o
CROSS JOIN LATERAL (SELECT (coalesce(sum(x.dif_itog), 0) / 100.0)::numeric(16,2) AS d
                    FROM zarnic.report_rows x
                    JOIN zarnic.pump_counter_known k ON k.station = x.station AND k.key = x.key AND k.known
                    WHERE x.station = s.station AND x.duty_id = s.duty_id) r
WHERE s.station = $1 AND s.start_date >= $2::date AND s.start_date < $3::date + 1
ORDER BY s.duty_id DESC
)SQL",
                      {st, from, to});
    TTable shifts;
    shifts.Id = "shifts";
    shifts.Title = L(739);
    shifts.Empty = L(794);
    shifts.Columns = {{"DutyID", L(22)}, {"StartDate", L(753)}, {"StopDate", L(754)},
                      {"Orders", L(740)}, {"Litres", L(741)},   {"Money", L(742)},
                      {"Difference", L(744)}};
    for (int i = 0; i < PQntuples(s.get()); ++i)
      shifts.Rows.push_back({NumCell(L, V(s, i, 0), ShiftHref(st, V(s, i, 0))), TimeCell(V(s, i, 1)),
                             TimeCell(V(s, i, 2)), NumCell(L, V(s, i, 3)), NumCell(L, V(s, i, 4)),
                             NumCell(L, V(s, i, 5)), NumCell(L, V(s, i, 6))});
    p.Tables.push_back(std::move(shifts));
    return p;
  }

  // Builds one shift's page: its counter report, meter tests, events and orders. The duty is
  // validated and reformatted before it reaches any query.
  TPage Shift(const TCtx& C) const {
    const TLang& L = C.L;
    const std::string st = C.StationParam("station", true);
    const auto dv = C.Param("duty");
    if (!dv) throw EBadRequest(400, "missing duty");
    // Parses the duty number and prints it back, so "007" becomes "7". Links and the title then
    // use the plain form, and the value fits the queries' $2::integer cast.
    const std::string duty = std::to_string(ParseInt(*dv, "duty", 1, 2147483647));
    TPgResult h = C.Q("SELECT to_char(start_date, 'YYYY-MM-DD HH24:MI:SS'),"
                      " to_char(stop_date, 'YYYY-MM-DD HH24:MI:SS')"
                      " FROM zarnic.shifts WHERE station = $1 AND duty_id = $2::integer",
                      {st, duty});
    // The shift must exist at this station. If it does not, the page answers 404 whether the duty
    // number is taken elsewhere or not.
    if (PQntuples(h.get()) == 0) throw EBadRequest(404, "no such shift");
    TPage p;
    p.Title = L(723) + " " + duty + ", " + st;
    p.Before = "<p><a href=\"" + Esc(StationHref(st)) + "\">" + Esc(st) + "</a> &middot; " +
               Esc(L(753)) + ": " + Esc(Stamp(V(h, 0, 0))) + " &middot; " + Esc(L(754)) + ": " +
               Esc(Stamp(V(h, 0, 1))) + "</p>\n";
    // The counter report as the station's paper has it: a counter not read is no number, a
    // difference it takes part in is not known, a reading typed by hand is shown as typed with
    // who typed it and when.
    const char* const kReport = R"SQL(
SELECT p.trk_no::text, p.counter_start, p.counter_stop, p.counter_litres, p.order_litres,
       p.difference, p.orders, p.money, p.counter_known,
       coalesce(m.stop_unread, 0) <> 0, to_char(m.last_read, 'YYYY-MM-DD HH24:MI:SS'),
       coalesce(m.start_unread, 0) <> 0, (m.stop_typed / 100.0)::numeric(16,2), m.typed_by,
       to_char(m.typed_at, 'YYYY-MM-DD HH24:MI:SS')
FROM zarnic.pump_shift p
LEFT JOIN zarnic.counter_marks m ON m.station = p.station AND m.duty_id = p.duty_id AND m.trk_no = p.trk_no
WHERE p.station = $1 AND p.duty_id = $2::integer
UNION ALL
SELECT NULL, NULL, NULL, sum(counter_litres), sum(order_litres), sum(difference), sum(orders),
       sum(money), bool_and(counter_known), NULL, NULL, NULL, NULL, NULL, NULL
FROM zarnic.pump_shift WHERE station = $1 AND duty_id = $2::integer
ORDER BY 1 NULLS LAST
)SQL";
    // The UNION ALL in the query adds a totals row with NULL trk_no. ORDER BY 1 NULLS LAST places
    // it after the pump rows.
    TPgResult r = C.Q(kReport, {st, duty});
    TTable rep;
    rep.Id = "report";
    rep.Title = L(723);
    rep.Empty = L(794);
    rep.Columns = {{"TRKNo", L(23)},      {"TRKStartSum", L(5)}, {"TRKStopSum", L(6)},
                   {"TRKItog", L(7)},     {"OrderItog", L(8)},   {"DifItog", L(9)},
                   {"OrderCount", L(253)}, {"Money", L(255)},    {"Mark", L(260)}};
    // A figure that is not a number: the station's word on the page, empty in the CSV.
    auto unknown = [](const std::string& AWord) {
      TCell c;
      c.Text = AWord;
      c.UseCsv = true;
      return c;
    };
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      // The totals row is recognised by its NULL pump number. Its mark columns are NULL, so none
      // of the unread or typed flags below apply to it.
      const bool total = Null(r, i, 0);
      const bool known = V(r, i, 8) == "t";
      const bool stopUnread = V(r, i, 9) == "t", startUnread = V(r, i, 11) == "t";
      // A typed reading counts only when the stop counter was unread and a typed value exists.
      // Otherwise the counter's own stop value is shown.
      const bool typed = stopUnread && !Null(r, i, 12);
      TCell start = startUnread ? unknown(L(266)) : NumCell(L, V(r, i, 1));
      TCell stop = NumCell(L, typed ? V(r, i, 12) : V(r, i, 2));
      // Wraps the formatted typed value in text 549. stop.Csv keeps the raw typed number.
      if (typed) stop.Text = L.Arg(549, stop.Text);
      // An unread stop counter with no typed value replaces the number with the unknown word,
      // which is empty in the CSV.
      if (stopUnread && !typed) stop = unknown(L(266));
      std::vector<std::string> marks;
      // A NULL last-read time selects text 264; otherwise text 263 gets the shortened time.
      if (stopUnread)
        marks.push_back(Null(r, i, 10) ? L(264) : L.Arg(263, Stamp(V(r, i, 10))));
      if (typed)
        marks.push_back(L.Arg(554, Num(V(r, i, 12), L.Decimal), V(r, i, 13), Stamp(V(r, i, 14))));
      if (startUnread) marks.push_back(L(265));
      std::string mark;
      // Joins the notes with "; ", with no separator before the first note.
      for (const std::string& m : marks) mark += (mark.empty() ? "" : "; ") + m;
      // When counter_known is false, the counter litres and the difference show the unknown word.
      // The order litres, order count and money are still shown as numbers.
      rep.Rows.push_back({total ? WordCell(L, "Total", 785) : NumCell(L, V(r, i, 0)), start, stop,
                          known ? NumCell(L, V(r, i, 3)) : unknown(L(548)), NumCell(L, V(r, i, 4)),
                          known ? NumCell(L, V(r, i, 5)) : unknown(L(548)), NumCell(L, V(r, i, 6)),
                          NumCell(L, V(r, i, 7)), Txt(mark)});
      rep.RowClass.push_back(total ? "total" : "");
    }
    // Aggregates without GROUP BY always return one row. With no pump rows, that lone totals row
    // has NULL sums and is dropped, so the table shows its Empty text instead.
    if (PQntuples(r.get()) == 1 && Null(r, 0, 3)) rep.Rows.clear();
    p.Tables.push_back(std::move(rep));
    // Orders.
    TPgResult o = C.Q(
        "SELECT key, trk_no, (price / 100.0)::numeric(16,2), (litr_in / 100.0)::numeric(16,2),"
        " (cash_in / 100.0)::numeric(16,2), to_char(start_date, 'YYYY-MM-DD HH24:MI:SS'),"
        " to_char(stop_date, 'YYYY-MM-DD HH24:MI:SS'), (litr_out / 100.0)::numeric(16,2),"
        " (cash_out / 100.0)::numeric(16,2)"
        " FROM zarnic.orders WHERE station = $1 AND duty_id = $2::integer ORDER BY key",
        {st, duty});
    TTable ord;
    ord.Id = "orders";
    ord.Title = L(740);
    ord.Empty = L(794);
    ord.Columns = {{"Key", L(21)},    {"TRKNo", L(23)},     {"Price", L(24)},
                   {"LitrIn", L(25)}, {"CashIn", L(26)},    {"StartDate", L(27)},
                   {"StopDate", L(28)}, {"LitrOut", L(29)}, {"CashOut", L(30)}};
    // The order key is shown as plain text, not as a number, so it is neither reformatted nor
    // right-aligned.
    for (int i = 0; i < PQntuples(o.get()); ++i)
      ord.Rows.push_back({Txt(V(o, i, 0)), NumCell(L, V(o, i, 1)), NumCell(L, V(o, i, 2)),
                          NumCell(L, V(o, i, 3)), NumCell(L, V(o, i, 4)), TimeCell(V(o, i, 5)),
                          TimeCell(V(o, i, 6)), NumCell(L, V(o, i, 7)), NumCell(L, V(o, i, 8))});
    // Meter tests of the shift.
    TPgResult m = C.Q(
        "SELECT key, trk_no, to_char(start_date, 'YYYY-MM-DD HH24:MI:SS'), nominal_litres,"
        " meter_litres, measured_litres, error_percent, tolerance_percent, flow_l_min, flow_kind,"
        " verdict, void, void_reason FROM zarnic.meter_test_results"
        " WHERE station = $1 AND duty_id = $2::integer"
        " ORDER BY start_date, key",
        {st, duty});
    // Without the station columns, TestsTable reads its fields from column 0; the query above
    // selects them in that order.
    TTable tests = TestsTable(C, m, false);
    // Events.
    TPgResult e = C.Q(
        "SELECT to_char(event_date, 'YYYY-MM-DD HH24:MI:SS'), kind, trk_no, old_value, new_value,"
        " info FROM zarnic.events WHERE station = $1 AND duty_id = $2::integer ORDER BY event_date, key",
        {st, duty});
    TTable ev;
    ev.Id = "events";
    ev.Title = L(756);
    ev.Empty = L(794);
    ev.Columns = {{"EventDate", L(757)}, {"Kind", L(758)},     {"TRKNo", L(23)},
                  {"OldValue", L(759)},  {"NewValue", L(760)}, {"Info", L(761)}};
    for (int i = 0; i < PQntuples(e.get()); ++i)
      ev.Rows.push_back({TimeCell(V(e, i, 0)), WordCell(L, V(e, i, 1), EventKindId(V(e, i, 1))),
                         NumCell(L, V(e, i, 2)), Txt(V(e, i, 3)), Txt(V(e, i, 4)), Txt(V(e, i, 5))});
    // Tables are pushed in the order they appear on the page: report, tests, events, then orders,
    // even though the orders are queried before the tests.
    p.Tables.push_back(std::move(tests));
    p.Tables.push_back(std::move(ev));
    p.Tables.push_back(std::move(ord));
    return p;
  }

  // Meter test rows (station, key, duty, ... as the queries below select them).
  TTable TestsTable(const TCtx& C, const TPgResult& M, bool AWithStation) const {
    // Expects columns in this order: key, trk_no, start time, six numbers, flow kind, verdict,
    // void flag and void reason. With AWithStation, station and duty come first and every index
    // shifts by 2.
    const TLang& L = C.L;
    TTable t;
    t.Id = "tests";
    t.Title = L(724);
    t.Empty = L(794);
    if (AWithStation) t.Columns = {{"Station", L(722)}, {"DutyID", L(22)}};
    const std::vector<TColumn> rest = {
        {"Key", L(21)},         {"TRKNo", L(23)},      {"StartDate", L(166)},
        {"Nominal", L(167)},    {"Meter", L(168)},     {"Measured", L(169)},
        {"Error", L(170)},      {"Tolerance", L(763)}, {"Flow", L(171)},
        {"FlowKind", L(172)},   {"Result", L(173)}};
    t.Columns.insert(t.Columns.end(), rest.begin(), rest.end());
    const int off = AWithStation ? 2 : 0;
    for (int i = 0; i < PQntuples(M.get()); ++i) {
      std::vector<TCell> row;
      if (AWithStation) {
        row.push_back(Txt(V(M, i, 0), StationHref(V(M, i, 0))));
        // The duty cell links to its shift page, built from this row's station and duty.
        row.push_back(NumCell(L, V(M, i, 1), ShiftHref(V(M, i, 0), V(M, i, 1))));
      }
      row.push_back(Txt(V(M, i, off + 0)));
      row.push_back(NumCell(L, V(M, i, off + 1)));
      row.push_back(TimeCell(V(M, i, off + 2)));
      // Columns off+3 to off+8 are the six numeric measures (nominal to flow), each formatted in
      // the page's way.
      for (int c = 3; c <= 8; ++c) row.push_back(NumCell(L, V(M, i, off + c)));
      row.push_back(WordCell(L, V(M, i, off + 9), FlowKindId(V(M, i, off + 9))));
      // A voided test stays listed, struck through, with the reason it is void; it has no
      // verdict any more (the alarms and the per-pump figures leave it out).
      const bool isVoid = V(M, i, off + 11) == "t";
      TCell verdict = WordCell(L, V(M, i, off + 10), VerdictId(V(M, i, off + 10)));
      if (isVoid) {
        // Text 380 gets the void reason as %1, and the CSV writes "void" in place of the verdict.
        verdict.Text = L.Arg(380, V(M, i, off + 12));
        verdict.Csv = "void";
      }
      row.push_back(verdict);
      // Void takes precedence over a failing verdict, so a voided failed test is struck through
      // rather than shown red.
      t.RowClass.push_back(isVoid ? "void" : V(M, i, off + 10) == "fail" ? "red" : "");
      t.Rows.push_back(std::move(row));
    }
    return t;
  }

  std::string MaxTestDays(const TCtx& C) const {
    // Looks for the meter_test_max_days alarm setting and falls back to "365" when it is not set.
    // The value is used as text in the overdue column title and as a query parameter.
    for (const auto& [name, value] : Central::ReadAlarmSettings(*C.Pg))
      if (name == "meter_test_max_days") return value;
    return "365";
  }

  // Lists meter tests filtered by station, pump, verdict and dates. It adds a per-pump summary of
  // overdue tests, and error charts when a single station is chosen.
  TPage Tests(const TCtx& C) const {
    const TLang& L = C.L;
    const std::string st = C.StationParam("station", false);
    const auto pv = C.Param("pump");
    const std::optional<std::string> pump =
        pv ? std::optional<std::string>(std::to_string(ParseInt(*pv, "pump", 1, 255))) : std::nullopt;
    std::optional<std::string> verdict = C.Param("verdict");
    // Only these three verdicts are allowed, and they match the options offered in the form below.
    if (verdict && *verdict != "pass" && *verdict != "fail" && *verdict != "aborted")
      throw EBadRequest(400, "invalid verdict");
    const auto fv = C.Param("from"), tv = C.Param("to");
    const std::optional<std::string> from =
        fv ? std::optional<std::string>(ParseDay(*fv, "from")) : std::nullopt;
    const std::optional<std::string> to = tv ? std::optional<std::string>(ParseDay(*tv, "to")) : std::nullopt;
    const auto dv = C.Param("days");
    // days overrides the stored setting for this page only. It must be 1 to 36500.
    const std::string maxDays = dv ? std::to_string(ParseInt(*dv, "days", 1, 36500)) : MaxTestDays(C);
    // An empty station, meaning none chosen or the "all" option, becomes NULL, so the $2 filter is
    // skipped.
    const std::optional<std::string> station = st.empty() ? std::nullopt : std::optional<std::string>(st);
    TPage p;
    p.Title = L(724);
    // Filters.
    TPgResult sl = C.Q("SELECT station FROM zarnic.stations WHERE $1::text[] IS NULL"
                       " OR station = ANY($1::text[]) ORDER BY station",
                       {C.StationsParam()});
    std::string f = "<form class=\"filter\" method=\"get\" action=\"/tests\"><label>" + Esc(L(722)) +
                    "<select name=\"station\"><option value=\"\">" + Esc(L(792)) + "</option>";
    // Lists only the stations the user may see. The chosen one is marked selected by comparing it
    // with st, which StationParam has already checked.
    for (int i = 0; i < PQntuples(sl.get()); ++i)
      f += "<option" + std::string(V(sl, i, 0) == st ? " selected" : "") + " value=\"" +
           Esc(V(sl, i, 0)) + "\">" + Esc(V(sl, i, 0)) + "</option>";
    f += "</select></label><label>" + Esc(L(745)) + "<input name=\"pump\" size=\"4\" value=\"" +
         Esc(pump.value_or("")) + "\"></label><label>" + Esc(L(749)) + "<select name=\"verdict\">"
         "<option value=\"\">" + Esc(L(792)) + "</option>";
    for (const char* v : {"pass", "fail", "aborted"})
      f += std::string("<option value=\"") + v + "\"" + (verdict && *verdict == v ? " selected" : "") +
           ">" + Esc(L(VerdictId(v))) + "</option>";
    f += "</select></label><label>" + Esc(L(750)) + "<input type=\"date\" name=\"from\" value=\"" +
         Esc(from.value_or("")) + "\"></label><label>" + Esc(L(751)) +
         "<input type=\"date\" name=\"to\" value=\"" + Esc(to.value_or("")) + "\"></label><label>" +
         Esc(L(790)) + "<input name=\"days\" size=\"5\" value=\"" + Esc(maxDays) + "\"></label><button>" +
         Esc(L(752)) + "</button></form>\n";
    p.Before = f;
    // The page shows the newest tests; the CSV carries many more.
    const size_t limit = C.Param("csv") ? 100000 : 1000;
    const std::vector<std::optional<std::string>> params = {C.StationsParam(), station, pump, verdict,
                                                            from, to};
    // Each NULL parameter switches its condition off. The verdict filter also leaves out void
    // tests, since a void test no longer has a verdict. $6 + 1 makes the "to" day inclusive.
    const char* const kWhere =
        " WHERE ($1::text[] IS NULL OR station = ANY($1::text[])) AND ($2::text IS NULL OR station = $2)"
        " AND ($3::integer IS NULL OR trk_no = $3::integer) AND ($4::text IS NULL OR (verdict = $4 AND NOT void))"
        " AND ($5::date IS NULL OR start_date >= $5::date) AND ($6::date IS NULL OR start_date < $6::date + 1)";
    TPgResult m = C.Q(std::string("SELECT station, duty_id, key, trk_no,"
                                  " to_char(start_date, 'YYYY-MM-DD HH24:MI:SS'), nominal_litres,"
                                  " meter_litres, measured_litres, error_percent, tolerance_percent,"
                                  " flow_l_min, flow_kind, verdict, void, void_reason"
                                  " FROM zarnic.meter_test_results") +
                          kWhere + " ORDER BY start_date DESC, station, key DESC LIMIT " +
                          std::to_string(limit + 1),
                      params);
    TTable tests = TestsTable(C, m, true);
    // Drops the extra row and adds text 793 with the limit to the title, so the truncation is
    // visible on the page.
    if (tests.Rows.size() > limit) {
      tests.Rows.resize(limit);
      tests.Title += " (" + L.Arg(793, std::to_string(limit)) + ")";
    }
    p.Tables.push_back(std::move(tests));
    // Per pump: the last test, the last passed one and whether that is too old.
    std::vector<std::optional<std::string>> pp = {C.StationsParam(), station, pump, maxDays};
    // Per pump, over non-void tests only: the last test's time and verdict, and the last pass.
    // Overdue is true when there is no pass at all (the coalesce) or the last pass is older than
    // maxDays. ORDER BY 6 DESC lists overdue pumps first.
    TPgResult s = C.Q(R"SQL(
SELECT station, trk_no, to_char(max(start_date), 'YYYY-MM-DD HH24:MI:SS'),
       (array_agg(verdict ORDER BY start_date DESC, key DESC))[1],
       to_char(max(start_date) FILTER (WHERE verdict = 'pass'), 'YYYY-MM-DD HH24:MI:SS'),
       coalesce(max(start_date) FILTER (WHERE verdict = 'pass') < now() - make_interval(days => $4::integer), true)
FROM zarnic.meter_test_results
WHERE ($1::text[] IS NULL OR station = ANY($1::text[])) AND ($2::text IS NULL OR station = $2)
  AND ($3::integer IS NULL OR trk_no = $3::integer) AND NOT void
GROUP BY station, trk_no ORDER BY 6 DESC, station, trk_no
)SQL",
                      pp);
    TTable pumps;
    pumps.Id = "pumps";
    pumps.Title = L(745);
    pumps.Empty = L(794);
    pumps.Columns = {{"Station", L(722)},        {"TRKNo", L(745)},
                     {"LastMeterTest", L(748)},  {"Verdict", L(749)},
                     {"LastPassed", L(764)},     {"Overdue", L.Arg(765, maxDays)}};
    for (int i = 0; i < PQntuples(s.get()); ++i) {
      // Column 5 is the overdue flag, which libpq returns as "t" or "f".
      const bool overdue = V(s, i, 5) == "t";
      TCell passed = TimeCell(V(s, i, 4));
      // A pump that has never passed shows text 766 instead of an empty time; the CSV stays empty.
      if (V(s, i, 4).empty()) passed.Text = L(766);
      pumps.Rows.push_back({Txt(V(s, i, 0), StationHref(V(s, i, 0))), NumCell(L, V(s, i, 1)),
                            TimeCell(V(s, i, 2)), WordCell(L, V(s, i, 3), VerdictId(V(s, i, 3))),
                            passed, WordCell(L, overdue ? "yes" : "no", overdue ? 798 : 799)});
      pumps.RowClass.push_back(overdue ? "amber" : "");
    }
    p.Tables.push_back(std::move(pumps));
    // The error over time, one chart per pump of the chosen station.
    std::string charts;
    if (station) {
      TPgResult c = C.Q("SELECT trk_no, start_date::date::text, error_percent, tolerance_percent"
                        " FROM zarnic.meter_test_results WHERE station = $1 AND error_percent IS NOT NULL AND NOT void"
                        " AND ($2::integer IS NULL OR trk_no = $2::integer)"
                        " ORDER BY trk_no, start_date, key",
                        {station, pump});
      // Keyed by the pump number as an int, so charts appear in numeric pump order. Every row of a
      // pump appends one point to that pump's chart.
      std::map<int, TPointChart> byPump;
      for (int i = 0; i < PQntuples(c.get()); ++i) {
        TPointChart& ch = byPump[std::stoi(V(c, i, 0))];
        ch.Title = L(745) + " " + V(c, i, 0) + ": " + L(762);
        ch.Days.push_back(DayNumber(V(c, i, 1)));
        ch.Values.push_back(std::atof(V(c, i, 2).c_str()));
        // Each row overwrites the band, so a chart uses the tolerance of its pump's latest test in
        // the query order.
        ch.Band = std::atof(V(c, i, 3).c_str());
      }
      charts = "<div class=\"charts\">";
      for (const auto& [n, ch] : byPump) charts += PointChartSvg(ch);
      charts += "</div>\n";
    }
    // The charts go after the second table, the per-pump summary. They stay empty when no station
    // is chosen.
    p.After = {"", charts};
    return p;
  }

  // Lists the current alarms from ReadAlarms, then the alarm settings. The optional station filter
  // is applied here, after the alarms are read.
  TPage Alarms(const TCtx& C) const {
    const TLang& L = C.L;
    const std::string only = C.StationParam("station", false);
    TPage p;
    p.Title = L(725);
    TTable t;
    t.Id = "alarms";
    t.Title = L(725);
    t.Empty = L(774);
    t.Columns = {{"Kind", L(737)}, {"Station", L(722)}, {"DutyID", L(22)}, {"TRKNo", L(23)},
                 {"At", L(757)},   {"Value", L(767)},   {"Limit", L(768)}, {"Detail", L(795)}};
    // ReadAlarms already limits the alarms to the user's stations. The station filter from the URL
    // is applied on top of that.
    for (const Central::TAlarm& a : Central::ReadAlarms(*C.Pg, C.Stations)) {
      if (!only.empty() && a.Station != only) continue;
      const std::string duty = a.Duty ? std::to_string(*a.Duty) : "";
      TCell kind = WordCell(L, a.Kind, AlarmKindId(a.Kind));
      // The kind links to the alarm's shift when it has a duty, otherwise to the station page.
      kind.Link = duty.empty() ? StationHref(a.Station) : ShiftHref(a.Station, duty);
      t.Rows.push_back({kind, Txt(a.Station, StationHref(a.Station)),
                        NumCell(L, duty, duty.empty() ? "" : ShiftHref(a.Station, duty)),
                        NumCell(L, a.Pump ? std::to_string(*a.Pump) : ""), TimeCell(a.At),
                        NumCell(L, a.Value), NumCell(L, a.Limit), Txt(a.Detail)});
      t.RowClass.push_back("red");
    }
    p.Tables.push_back(std::move(t));
    TTable s;
    s.Id = "settings";
    s.Title = L(784);
    s.Columns = {{"Name", L(784)}, {"Value", L(767)}};
    // This table sets no Empty text, so an empty settings table gets no empty-table message.
    for (const auto& [name, value] : Central::ReadAlarmSettings(*C.Pg))
      s.Rows.push_back({Txt(name), NumCell(L, value)});
    p.Tables.push_back(std::move(s));
    return p;
  }

  // ---- Login ----

  std::string LoginPage(const TLang& L, const std::string& AError) const {
    // A self-contained page without the navigation header. Error text is escaped, and the form
    // posts to /login.
    std::string h = "<!DOCTYPE html>\n<html lang=\"" + L.Code + "\"><head><meta charset=\"utf-8\"><title>" +
                    Esc(L(777)) + " - " + Esc(L(720)) +
                    "</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body><header><strong>" +
                    Esc(L(720)) + "</strong></header><main><h1>" + Esc(L(777)) + "</h1>";
    if (!AError.empty()) h += "<p class=\"err\">" + Esc(AError) + "</p>";
    h += "<form method=\"post\" action=\"/login\"><p><label>" + Esc(L(775)) +
         "<br><input name=\"user\" autocomplete=\"username\" required></label></p><p><label>" +
         Esc(L(776)) + "<br><input name=\"password\" type=\"password\" autocomplete=\"current-password\""
         " required></label></p><p><button>" + Esc(L(777)) + "</button></p></form></main></body></html>\n";
    return h;
  }

  // Seconds to wait before another attempt for this user or address (0: go ahead).
  long long WaitFor(const std::string& AUser, const std::string& AAddr) {
    // Returns the longer remaining pause of the user and address records.
    std::lock_guard<std::mutex> g(Mutex);
    const auto now = Clock::now();
    long long wait = 0;
    for (auto* m : {&ByUser, &ByAddr}) {
      const auto it = m->find(m == &ByUser ? AUser : AAddr);
      // duration_cast truncates, and the +1 rounds up: 0.4 s left gives 1, never 0. So a caller
      // told to wait always waits.
      if (it != m->end() && it->second.Next > now)
        wait = std::max<long long>(
            wait, std::chrono::duration_cast<std::chrono::seconds>(it->second.Next - now).count() + 1);
    }
    return wait;
  }

  void Failed(const std::string& AUser, const std::string& AAddr) {
    std::lock_guard<std::mutex> g(Mutex);
    const auto now = Clock::now();
    // When either map exceeds 100000 entries, both are pruned of records whose pause has already
    // ended. Failures of those records are forgotten as well.
    if (ByUser.size() > 100000 || ByAddr.size() > 100000) {
      // Forget the oldest pauses rather than grow without bound.
      for (auto* m : {&ByUser, &ByAddr})
        for (auto it = m->begin(); it != m->end();)
          it = it->second.Next < now ? m->erase(it) : std::next(it);
    }
    for (auto* m : {&ByUser, &ByAddr}) {
      TAttempts& a = (*m)[m == &ByUser ? AUser : AAddr];
      ++a.Failures;
      // Worked example, taking FreeFailures as 3: the 3rd failure pauses 1 s, the 4th 2 s, the 5th
      // 4 s. From the 13th on, over stays at 10, giving 1024 s, which the cap holds at 900 s.
      if (a.Failures >= O.FreeFailures) {
        const int over = std::min(a.Failures - O.FreeFailures, 10);
        const long long secs = std::min<long long>(1LL << over, 900);
        a.Next = now + std::chrono::seconds(secs);
      }
    }
  }

  void Login(const httplib::Request& AReq, httplib::Response& ARes) {
    // Handles a login form post. The order of steps matters: the attempt limit is checked first,
    // then the user is looked up, then a password is verified whatever the outcome, then a session
    // is created.
    const TLang& L = LangOf(AReq);
    const std::string user = AReq.get_param_value("user"), pass = AReq.get_param_value("password");
    const std::string addr = AReq.remote_addr;
    // The limit is checked before any database lookup or hashing, so repeated tries during a pause
    // cost little work.
    if (const long long wait = WaitFor(user, addr)) {
      ARes.status = 429;
      ARes.set_header("Retry-After", std::to_string(wait));
      ARes.set_content(LoginPage(L, L.Arg(780, std::to_string(wait))), "text/html; charset=utf-8");
      return;
    }
    std::optional<Central::TOfficeUser> u;
    // Names that are not valid and passwords longer than 1024 bytes skip the database, but they
    // still reach the dummy-hash check below.
    if (Central::ValidUserName(user) && pass.size() <= 1024) {
      auto pg = Pool.Take();
      u = Central::FindOfficeUser(*pg, user);
      Pool.Give(std::move(pg));
    }
    const bool hashOk = u && IsPasswordHash(u->Hash);
    // CheckPassword runs before "&& hashOk", so the hash check always happens. An unknown user
    // therefore costs the same time as a wrong password.
    const bool ok = CheckPassword(pass, hashOk ? u->Hash : DummyHash) && hashOk;
    if (!ok) {
      // The failure counts against both the submitted name and the remote address.
      Failed(user, addr);
      ARes.status = 401;
      ARes.set_content(LoginPage(L, L(779)), "text/html; charset=utf-8");
      return;
    }
    const std::string token = HexToken();
    {
      std::lock_guard<std::mutex> g(Mutex);
      // A success clears both pause records. Expired sessions are also purged here, because Login
      // is the only place that prunes the session map.
      ByUser.erase(user);
      ByAddr.erase(addr);
      const auto now = Clock::now();
      for (auto it = Sessions.begin(); it != Sessions.end();)
        it = it->second.Expires < now ? Sessions.erase(it) : std::next(it);
      Sessions[token] = {user, now + std::chrono::hours(12)};
    }
    // Max-Age 43200 seconds is 12 hours, matching the server-side expiry just stored.
    ARes.set_header("Set-Cookie", "zs=" + token + CookieAttrs() + "; Max-Age=43200");
    ARes.status = 303;
    ARes.set_header("Location", "/");
  }

  std::optional<std::string> SessionUser(const httplib::Request& AReq) {
    const std::string token = CookieValue(AReq, "zs");
    // Only 64-character values, the length HexToken produces, are looked up. Anything else is
    // rejected before the lock is taken.
    if (token.size() != 64) return std::nullopt;
    std::lock_guard<std::mutex> g(Mutex);
    const auto it = Sessions.find(token);
    // An expired session is treated as absent here but left in the map; the next successful login
    // removes it.
    if (it == Sessions.end() || it->second.Expires < Clock::now()) return std::nullopt;
    return it->second.User;
  }

  // Runs a page: the user (when logins are on), a connection, the page; errors as 4xx pages.
  void Serve(const httplib::Request& AReq, httplib::Response& ARes,
             TPage (TImpl::*APage)(const TCtx&) const, const char* AActive) {
    // Runs the page builder APage for this request. When logins are on it first checks the session
    // and reloads the user from the database, so removing a user or changing their stations takes
    // effect on the next request.
    const TLang& L = LangOf(AReq);
    std::unique_ptr<TPg> pg;
    try {
      pg = Pool.Take();
      TCtx c{AReq, L, {}, std::nullopt, pg.get()};
      if (O.Login) {
        const auto name = SessionUser(AReq);
        // The user is looked up again on every request. A session whose user no longer exists is
        // sent back to /login.
        const auto u = name ? Central::FindOfficeUser(*pg, *name) : std::nullopt;
        if (!u) {
          // Removed meanwhile, or no session: log in again.
          ARes.status = 303;
          ARes.set_header("Location", "/login");
          Pool.Give(std::move(pg));
          return;
        }
        c.User = u->Name;
        c.Stations = u->Stations;
      }
      // EBadRequest can be thrown while building the page or while Send writes the CSV; both are
      // caught below.
      const TPage page = (this->*APage)(c);
      Send(c, ARes, page, AActive);
      Pool.Give(std::move(pg));
    } catch (const EBadRequest& e) {
      // pg can be empty if Pool.Take itself threw, which is why it is tested here.
      if (pg) Pool.Give(std::move(pg));
      ARes.status = e.Status;
      ARes.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                           std::to_string(e.Status) + "</title></head><body><p>" +
                           Esc(L(e.Status == 404 ? 796 : 797)) + ": " + Esc(e.what()) + "</p></body></html>\n",
                       "text/html; charset=utf-8");
    } catch (const Central::ECentralError& e) {
      // The database is gone or refused: the connection is dropped, the page says so.
      std::cerr << "zarnic-office: " << e.what() << "\n";
      // The connection is not given back on this path. It is closed when pg goes out of scope, so
      // the next Take opens a fresh one.
      ARes.status = 503;
      ARes.set_content("database unavailable\n", "text/plain; charset=utf-8");
    }
  }
};

TSite::TSite(const TOptions& AOptions) : FImpl(std::make_unique<TImpl>(AOptions)) {}
TSite::~TSite() = default;

// Sets up the headers, limits and routes on the server, and the handlers that turn errors into
// short answers. Every route reaches the shared TImpl through the pointer s.
void TSite::Mount(httplib::Server& ASrv) {
  TImpl* s = FImpl.get();
  // No scripts are allowed at all, styles come only from /style.css, and forms may post only to
  // the site itself.
  ASrv.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
       "frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
  });
  // Request bodies are limited to 64 KiB, plenty for the login form.
  ASrv.set_payload_max_length(64 * 1024);
  // On the loopback address without a login, a page from elsewhere could reach the site
  // through a name that resolves to 127.0.0.1 (DNS rebinding): only requests that name the
  // loopback address itself are served.
  if (!s->O.Login)
    ASrv.set_pre_routing_handler([](const httplib::Request& Q, httplib::Response& R) {
      std::string host = Q.get_header_value("Host");
      if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
      } else {
        host = host.substr(0, host.find(':'));
      }
      // A missing Host header leaves an empty string here, so such a request gets 403 as well.
      if (host == "127.0.0.1" || host == "localhost" || host == "[::1]")
        return httplib::Server::HandlerResponse::Unhandled;
      R.status = 403;
      R.set_content("forbidden: not a loopback host name\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
  ASrv.Get("/style.css", [](const httplib::Request&, httplib::Response& R) {
    R.set_content(kStyle, "text/css; charset=utf-8");
  });
  ASrv.Get("/", [s](const httplib::Request& Q, httplib::Response& R) {
    s->Serve(Q, R, &TImpl::Stations, "stations");
  });
  ASrv.Get("/station", [s](const httplib::Request& Q, httplib::Response& R) {
    s->Serve(Q, R, &TImpl::Station, "stations");
  });
  ASrv.Get("/shift", [s](const httplib::Request& Q, httplib::Response& R) {
    s->Serve(Q, R, &TImpl::Shift, "stations");
  });
  ASrv.Get("/tests", [s](const httplib::Request& Q, httplib::Response& R) {
    s->Serve(Q, R, &TImpl::Tests, "tests");
  });
  ASrv.Get("/alarms", [s](const httplib::Request& Q, httplib::Response& R) {
    s->Serve(Q, R, &TImpl::Alarms, "alarms");
  });
  // The route pattern admits only "en" or "ru", so the cookie value is always one of the two
  // values LangOf accepts.
  ASrv.Get("/lang/(en|ru)", [s](const httplib::Request& Q, httplib::Response& R) {
    R.set_header("Set-Cookie", "lang=" + std::string(Q.matches[1]) + s->CookieAttrs() + "; Max-Age=31536000");
    R.status = 303;
    R.set_header("Location", "/");
  });
  ASrv.Get("/login", [s](const httplib::Request& Q, httplib::Response& R) {
    // Without logins there is nothing to log into, so the page redirects home.
    if (!s->O.Login) {
      R.status = 303;
      R.set_header("Location", "/");
      return;
    }
    R.set_content(s->LoginPage(s->LangOf(Q), ""), "text/html; charset=utf-8");
  });
  ASrv.Post("/login", [s](const httplib::Request& Q, httplib::Response& R) {
    if (!s->O.Login) {
      R.status = 404;
      return;
    }
    try {
      // Database errors become 503 here, since Login does not go through Serve.
      s->Login(Q, R);
    } catch (const Central::ECentralError& e) {
      std::cerr << "zarnic-office: " << e.what() << "\n";
      R.status = 503;
      R.set_content("database unavailable\n", "text/plain; charset=utf-8");
    }
  });
  ASrv.Post("/logout", [s](const httplib::Request& Q, httplib::Response& R) {
    // Erasing a missing or empty token changes nothing, so logging out twice is harmless.
    const std::string token = CookieValue(Q, "zs");
    {
      std::lock_guard<std::mutex> g(s->Mutex);
      s->Sessions.erase(token);
    }
    // An empty value with Max-Age=0 tells the browser to drop the session cookie.
    R.set_header("Set-Cookie", "zs=" + s->CookieAttrs() + "; Max-Age=0");
    R.status = 303;
    R.set_header("Location", s->O.Login ? "/login" : "/");
  });
  // A page of many rows takes some megabytes for a moment: given back to the system after
  // every answer, so that the server stays small however its threads' heaps were used.
  ASrv.set_logger([](const httplib::Request&, const httplib::Response&) { malloc_trim(0); });
  // Fills in a minimal page only when the response has no body yet, so the pages Serve already
  // wrote keep their text.
  ASrv.set_error_handler([](const httplib::Request&, httplib::Response& R) {
    if (R.body.empty())
      R.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::to_string(R.status) +
                        "</title></head><body><p>" + std::to_string(R.status) + "</p></body></html>\n",
                    "text/html; charset=utf-8");
  });
  ASrv.set_exception_handler([](const httplib::Request& Q, httplib::Response& R, std::exception_ptr AError) {
    // Logged without the request's parameters; the client learns nothing of the inside.
    try {
      // Rethrowing recovers the exception's message for the log. An unknown exception type is
      // logged with nothing, but the client still gets 500.
      if (AError) std::rethrow_exception(AError);
    } catch (const std::exception& e) {
      std::cerr << "zarnic-office: " << Q.method << " " << Q.path << ": " << e.what() << "\n";
    } catch (...) {
    }
    R.status = 500;
    R.set_content("internal error\n", "text/plain; charset=utf-8");
  });
}

}  // namespace Office
