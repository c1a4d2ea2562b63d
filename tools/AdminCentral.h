// SPDX-License-Identifier: MIT
// zarnic-admin's head-office commands: station-id, central (init, set), sync. Each prints
// its own errors ("zarnic-admin: ..." on one line) and returns its exit code.
#pragma once
#include <string>
#include <vector>

class TDM;

int AdminStationId(TDM& ADM, const std::string& ADir, const std::vector<std::string>& AArgs);
int AdminCentral(TDM& ADM, const std::string& ADir, const std::vector<std::string>& AArgs);
int AdminSync(const std::string& ADir, const std::vector<std::string>& AArgs);
// The usage lines of the three commands.
const char* AdminCentralUsage();
