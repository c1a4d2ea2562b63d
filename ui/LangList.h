// SPDX-License-Identifier: MIT
// Which files of the language folder are languages, and under which name.
#pragma once
#include <QString>
#include <optional>
#include <vector>

struct TLangList;

// Display name of the language file at APath: the text of its first key-0 line. nullopt
// when the file cannot be read, has no key-0 line, or shows a non-integer key on its 101st
// or a later line before any key-0 line.
std::optional<QString> LangFileDisplayName(const QString& APath);

// The language files in the folder ".\Lang" of the working directory: entries
// matching "Lang.*", sorted by name, each with FileName ".\Lang\" + its name. Creates the
// folder and lists nothing when it does not exist.
std::vector<TLangList> FindLanguageFiles();

// A stored path (".\Lang\Lang.Eng") as a path of this platform ("./Lang/Lang.Eng").
QString PlatformPath(const QString& AStoredPath);
