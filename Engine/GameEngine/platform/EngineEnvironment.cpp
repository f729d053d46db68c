#include "platform/EngineEnvironment.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

#include "streams/EngineCipherKey.h"

namespace
{
bool IsOneOf(const char* value, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (std::strcmp(value, word) == 0)
            return true;
    return false;
}

bool HeadlessUnderstood(const char* value)
{
    return IsOneOf(value, {"1", "0"});
}

bool FrameLimitUnderstood(const char* value)
{
    int32_t limit = 0;
    return ParseEngineFrameLimit(value, limit);
}

bool GfxUnderstood(const char* value)
{
    return IsOneOf(value, {"opengl", "recording"});
}

bool AudioOutputUnderstood(const char* value)
{
    return IsOneOf(value, {"null", "sdl"});
}

// Full dumps are asked for by a value beginning with "1".
bool FullDumpUnderstood(const char* value)
{
    return value[0] == '1' || value[0] == '0';
}

// The host's folders and files from the environment count only as absolute paths, so that a
// relative one never makes the engine write wherever it was started from.
bool AbsolutePath(const char* value)
{
    return value[0] == '/';
}

// A folder variable's path must be a folder, or a path the engine can make into one: empty when
// it is, else what is in the way ("a file, not a folder"). What cannot be looked at is left to
// the layers that use the folder.
std::string WhatKeepsItFromAFolder(const char* value)
{
    std::string path = value;
    struct stat info;
    for (;;)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (stat(path.c_str(), &info) == 0)
            break;
        if (errno != ENOENT && errno != ENOTDIR)
            return std::string();
        const size_t slash = path.rfind('/');
        if (slash == 0 || slash == std::string::npos)
            return std::string();
        path.resize(slash);
    }
    if (S_ISDIR(info.st_mode))
        return std::string();
    std::string whole = value;
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    if (path == whole)
        return "a file, not a folder";
    return "a path inside the file \"" + ShowEnvironmentValue(path.c_str()) + "\", not a folder";
}

struct Rule
{
    const char* mVariable;
    bool (*mUnderstood)(const char* value);
    const char* mExpected;
    const char* mInstead;
    // What is used instead when there is no display, where that differs.
    const char* mInsteadWithoutDisplay;
    // The value names a folder, which a file must not stand in the way of.
    bool mFolder = false;
};

const Rule kRules[] = {
    {"ENGINE_HEADLESS", &HeadlessUnderstood, "\"1\" (headless) or \"0\" (a window)", "a window opens on the display",
     "the run is headless (there is no display)"},
    {"ENGINE_FRAME_LIMIT", &FrameLimitUnderstood, "a whole number from 1 to 100000000", "the run has no frame limit",
     nullptr},
    {"ENGINE_GFX", &GfxUnderstood, "\"opengl\" or \"recording\"",
     "the drawing device is chosen as usual (OpenGL for a window, recording without one)", nullptr},
    {"KR_AUDIO_OUTPUT", &AudioOutputUnderstood, "\"null\" or \"sdl\"",
     "sound goes to the sound device (to the null output when none opens)", nullptr},
    {"KESTRUNE_ENABLE_FULLDUMP", &FullDumpUnderstood, "a value beginning with \"1\" (full dumps) or \"0\"",
     "crash dumps stay small", nullptr},
    {"KESTRUNE_DOCUMENTS_DIR", &AbsolutePath, "an absolute path",
     "preferences and saves go under the desktop's Documents folder (else $HOME/Documents)", nullptr, true},
    {"KESTRUNE_CONFIG_DIR", &AbsolutePath, "an absolute path",
     "the configuration folder is XDG_CONFIG_HOME (else $HOME/.config)", nullptr, true},
    {"KESTRUNE_RUNTIME_DIR", &AbsolutePath, "an absolute path",
     "the lock files go to XDG_RUNTIME_DIR (else /tmp/kestrune-<user id>)", nullptr, true},
    {"KESTRUNE_REGISTRY_FILE", &AbsolutePath, "an absolute path",
     "the registry store is the one in the configuration folder", nullptr},
    {"KESTRUNE_SYSTEM_ROOT", &AbsolutePath, "an absolute path", "the system's own files are read", nullptr, true},
    {kScreenShotFolderVariable, &AbsolutePath, "an absolute path", "ScreenShot takes no pictures", nullptr, true},
};
} // namespace

std::string ShowEnvironmentValue(const char* value)
{
    constexpr size_t kShown = 120;
    std::string shown;
    for (const char* p = value; *p && shown.size() < kShown; ++p)
        shown += static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F ? '?' : *p;
    if (std::strlen(value) > kShown)
        shown += "...";
    return shown;
}

EnvironmentCheck CheckEngineEnvironment(EnvironmentReader reader, bool hasDisplay)
{
    EnvironmentCheck check;
    if (!reader)
        return check;
    for (const Rule& rule : kRules)
    {
        const char* value = reader(rule.mVariable);
        if (!value)
            continue;
        std::string problem;
        if (value[0] && rule.mUnderstood(value))
        {
            if (rule.mFolder)
                problem = WhatKeepsItFromAFolder(value);
            if (problem.empty())
                continue;
        }
        check.mIgnored.push_back(rule.mVariable);
        if (!value[0])
            continue;
        if (problem.empty())
            problem = std::string("not ") + rule.mExpected;
        const char* instead = !hasDisplay && rule.mInsteadWithoutDisplay ? rule.mInsteadWithoutDisplay : rule.mInstead;
        check.mLines.push_back(std::string(rule.mVariable) + " is \"" + ShowEnvironmentValue(value) + "\", " + problem +
                               ": it is ignored, and " + instead);
    }
    // A key file that cannot give the key is said here, before the cipher reads it.
    if (const char* keyFile = reader(kEngineCipherKeyFileVariable))
    {
        const std::string problem = keyFile[0] ? EngineCipherKeyFileProblem(keyFile) : std::string();
        if (!keyFile[0] || !problem.empty())
            check.mIgnored.push_back(kEngineCipherKeyFileVariable);
        if (!problem.empty())
            check.mLines.push_back(std::string(kEngineCipherKeyFileVariable) + " is \"" + ShowEnvironmentValue(keyFile) +
                                   "\", a file that " + problem + ": it is ignored, and the built-in key is used");
    }
    // Only the null output keeps what it mixes; with sound going to a device the capture waits
    // for a device that fails to open.
    const char* capture = reader("KR_AUDIO_CAPTURE");
    const char* output = reader("KR_AUDIO_OUTPUT");
    if (capture && capture[0] && !(output && std::strcmp(output, "null") == 0))
        check.mLines.push_back("KR_AUDIO_CAPTURE is \"" + ShowEnvironmentValue(capture) +
                               "\", but only the null output captures (KR_AUDIO_OUTPUT=null): nothing is captured "
                               "unless no sound device opens");
    return check;
}
