// SPDX-License-Identifier: MIT
// Stored form of the configuration password: an Argon2id hash text ("$argon2id$..."),
// or a plain password kept by an older Config.db.
#pragma once
#include <optional>
#include <string>

// A fresh salted hash of APassword.
std::string HashPassword(const std::string& APassword);
// True when AStored is in the hash form this system writes.
bool IsPasswordHash(const std::string& AStored);
// Hash form: verified against the hash; otherwise compared exactly (constant time).
bool CheckPassword(const std::string& ATyped, const std::string& AStored);
// "InitialPassword=<text>" from ADir/Install.ini, nullopt when the file or line is missing.
std::optional<std::string> ReadInitialPassword(const std::string& ADir = ".");
