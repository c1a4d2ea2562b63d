// SPDX-License-Identifier: MIT
// Reading a password or other secret for zarnic-admin's commands.
#pragma once
#include <optional>
#include <string>

// One line from stdin without its line end (a CR before it dropped too); echo is off while
// a terminal is typed on, and the prompt goes to stderr only then. nullopt at the end of
// input.
std::optional<std::string> ReadSecretLine(const char* APrompt);
