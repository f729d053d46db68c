#pragma once
// The small system services the core script functions need, kept testable on their own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/String.h"

namespace ScriptApiSystem
{
// The geographical-location answer when the platform has none.
inline constexpr int32_t kGeoIdNotAvailable = -1;

// Size of a regular file in bytes; 0 when it cannot be opened.
int64_t FileSize(const char* path);

// The primary-language byte (the low byte of a Windows language id) of a POSIX locale name
// such as "fr_FR.UTF-8"; 9 (English) for anything unknown.
int32_t PrimaryLanguageFromLocale(const char* locale);
// "french", "german", ... for the primary-language bytes the engine knows, else "english".
const char* SystemLanguageName(int32_t primaryLanguage);

// Show modes of the shell's execute operation by their exact names; 1 for anything else.
int32_t ShowModeFromText(const char* text);
// Splits a parameter text into arguments at blanks; double quotes group, and are removed.
std::vector<std::string> SplitParameters(const std::string& text);
// Starts a file or program with an argument vector, never through a shell: http(s) addresses
// go to the desktop opener, an existing non-executable file is opened with it, anything else
// is run as a program with the parameters. Only the operations "" and "open" are known.
// Answers 42 when started, -1 otherwise (the shell's convention: above 32 is success).
int32_t Execute(const std::string& file, const std::string& parameters, const std::string& operation,
                const std::string& directory);
// The folder (with its trailing '/') of the first executable of that name on PATH; "" when
// none. Names with separators are refused.
std::string FindInstallFolder(const std::string& applicationName);
} // namespace ScriptApiSystem
