// SPDX-License-Identifier: MIT
// A thin layer over libpq: one connection, statements with bound parameters, COPY.
#pragma once
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Central {

struct TPgResultFree {
  void operator()(PGresult* R) const { PQclear(R); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultFree>;

class TPg {
 public:
  // Connects; raises ECentralError(kUnreachable) with libpq's reason. A connect_timeout of
  // 10 s is added unless the connection string names one.
  explicit TPg(const std::string& AConninfo);
  ~TPg();
  TPg(const TPg&) = delete;
  TPg& operator=(const TPg&) = delete;

  // Runs one statement with text parameters (nullopt: NULL); raises ECentralError
  // (kUnreachable) with the server's message.
  TPgResult Exec(const std::string& ASQL,
                 const std::vector<std::optional<std::string>>& AParams = {});
  // COPY ... FROM STDIN with AData in COPY's text format.
  void CopyIn(const std::string& ACopySQL, const std::string& AData);
  PGconn* Handle() const { return FConn; }
  // Raises ECentralError(kUnreachable) with the server's message of AResult.
  [[noreturn]] void Refused(const PGresult* AResult) { Fail("the central database refused", AResult); }

 private:
  [[noreturn]] void Fail(const std::string& AWhat, const PGresult* AResult);
  PGconn* FConn = nullptr;
};

// A text value for COPY's text format: backslash, tab, newline and carriage return escaped.
void CopyField(std::string& AOut, const char* AText);

}  // namespace Central
