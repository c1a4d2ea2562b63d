// SPDX-License-Identifier: MIT
#include "Pg.h"

#include <cstring>

#include "Central.h"

namespace Central {

std::string OneLine(const std::string& AText) {
  std::string out, line;
  auto flush = [&] {
    const auto b = line.find_first_not_of(" \t");
    const auto e = line.find_last_not_of(" \t");
    if (b != std::string::npos) {
      if (!out.empty()) out += "; ";
      out += line.substr(b, e - b + 1);
    }
    line.clear();
  };
  for (char c : AText) {
    if (c == '\n' || c == '\r')
      flush();
    else
      line += c == '\t' ? ' ' : c;
  }
  flush();
  return out;
}

TPg::TPg(const std::string& AConninfo) {
  // Parsed first, so that a connection string with its own connect_timeout keeps it.
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(AConninfo.c_str(), &err);
  const bool plainName = !opts && AConninfo.find('=') == std::string::npos &&
                         AConninfo.find("://") == std::string::npos;
  if (!opts && !plainName) {
    const std::string why = err ? OneLine(err) : "out of memory";
    if (err) PQfreemem(err);
    throw ECentralError(kUsage, "invalid connection string: " + why);
  }
  if (err) PQfreemem(err);
  // Defaults unless the connection string names its own: a connect timeout, a name, and
  // TCP keep-alives, so that a connection whose network died is noticed in about 25 s.
  std::vector<std::pair<const char*, const char*>> defaults = {
      {"connect_timeout", "10"}, {"application_name", "zarnic-sync"}, {"keepalives", "1"},
      {"keepalives_idle", "10"}, {"keepalives_interval", "5"},       {"keepalives_count", "3"}};
  for (PQconninfoOption* o = opts; o && o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    for (auto& d : defaults)
      if (d.first && std::strcmp(o->keyword, d.first) == 0) d.first = nullptr;
  }
  if (opts) PQconninfoFree(opts);
  std::vector<const char*> keys = {"dbname"}, values = {AConninfo.c_str()};
  for (const auto& d : defaults) {
    if (!d.first) continue;
    keys.push_back(d.first);
    values.push_back(d.second);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname: the first "dbname" is the whole connection string; the later keys only
  // fill what it leaves unset... which libpq does in order, so they come after it.
  FConn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!FConn) throw ECentralError(kUnreachable, "cannot reach the central database: out of memory");
  if (PQstatus(FConn) != CONNECTION_OK) {
    const std::string why = OneLine(PQerrorMessage(FConn));
    PQfinish(FConn);
    FConn = nullptr;
    throw ECentralError(kUnreachable, "cannot reach the central database: " + why);
  }
  PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
  // The station's texts are UTF-8, whatever the client's locale says.
  if (PQsetClientEncoding(FConn, "UTF8") != 0) {
    const std::string why = OneLine(PQerrorMessage(FConn));
    PQfinish(FConn);
    FConn = nullptr;
    throw ECentralError(kUnreachable, "cannot reach the central database: " + why);
  }
}

TPg::~TPg() {
  if (FConn) PQfinish(FConn);
}

void TPg::Fail(const std::string& AWhat, const PGresult* AResult) {
  // The server's own sentence, without the statement's position lines.
  const char* primary = AResult ? PQresultErrorField(AResult, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string why = primary ? primary : (AResult ? PQresultErrorMessage(AResult) : "");
  if (why.empty()) why = PQerrorMessage(FConn);
  if (PQstatus(FConn) == CONNECTION_BAD)
    throw ECentralError(kUnreachable, "lost the central database: " + OneLine(why));
  throw ECentralError(kUnreachable, AWhat + ": " + OneLine(why));
}

TPgResult TPg::Exec(const std::string& ASQL, const std::vector<std::optional<std::string>>& AParams) {
  std::vector<const char*> values;
  values.reserve(AParams.size());
  for (const auto& p : AParams) values.push_back(p ? p->c_str() : nullptr);
  TPgResult r(PQexecParams(FConn, ASQL.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0));
  const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail("the central database refused", r.get());
  return r;
}

void TPg::CopyIn(const std::string& ACopySQL, const std::string& AData) {
  TPgResult r(PQexec(FConn, ACopySQL.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) Fail("the central database refused", r.get());
  r.reset();
  if (!AData.empty() &&
      PQputCopyData(FConn, AData.data(), static_cast<int>(AData.size())) != 1)
    Fail("sending rows failed", nullptr);
  if (PQputCopyEnd(FConn, nullptr) != 1) Fail("sending rows failed", nullptr);
  TPgResult end(PQgetResult(FConn));
  const bool ok = end && PQresultStatus(end.get()) == PGRES_COMMAND_OK;
  // Drain whatever else the server sent for the command.
  while (PGresult* more = PQgetResult(FConn)) PQclear(more);
  if (!ok) Fail("the central database refused the rows", end.get());
}

void CopyField(std::string& AOut, const char* AText) {
  if (!AText) {
    AOut += "\\N";
    return;
  }
  for (const char* p = AText; *p; ++p) {
    switch (*p) {
      case '\\': AOut += "\\\\"; break;
      case '\t': AOut += "\\t"; break;
      case '\n': AOut += "\\n"; break;
      case '\r': AOut += "\\r"; break;
      default: AOut += *p;
    }
  }
}

}  // namespace Central
