#pragma once
#include <string>
#include <vector>

#include "platform/EngineLife.h"

// The engine's environment variables are read by several layers, each of which takes a value it
// does not know as unset. Before anything reads them, the process entry asks this check which
// values are not understood: each gives one line naming the variable, its value and what the
// run does instead, and the variable is then removed, so that every layer agrees it is unset.
// A folder variable whose path a file stands in, and a key file that cannot give the key, are
// not understood either. An empty value counts as unset without a line.
struct EnvironmentCheck
{
    // One line per variable, without its line end.
    std::vector<std::string> mLines;
    // Variables whose value is taken as unset (not understood, or empty).
    std::vector<const char*> mIgnored;
};

// The folder a run's pictures (the script function ScreenShot) go to; without it none are taken.
inline constexpr const char kScreenShotFolderVariable[] = "ENGINE_SCREENSHOT_DIR";

// hasDisplay: whether a display could take a window (what an ignored ENGINE_HEADLESS gives).
EnvironmentCheck CheckEngineEnvironment(EnvironmentReader reader, bool hasDisplay);

// A value as a line may show it: at most 120 bytes, control characters as '?'.
std::string ShowEnvironmentValue(const char* value);
