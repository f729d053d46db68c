#include "platform/EngineEnvironment.h"

#include <cstring>
#include <initializer_list>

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

struct Rule
{
    const char* mVariable;
    bool (*mUnderstood)(const char* value);
    const char* mExpected;
    const char* mInstead;
    // What is used instead when there is no display, where that differs.
    const char* mInsteadWithoutDisplay;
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
     "preferences and saves go under the desktop's Documents folder (else $HOME/Documents)", nullptr},
    {"KESTRUNE_CONFIG_DIR", &AbsolutePath, "an absolute path",
     "the configuration folder is XDG_CONFIG_HOME (else $HOME/.config)", nullptr},
    {"KESTRUNE_RUNTIME_DIR", &AbsolutePath, "an absolute path",
     "the lock files go to XDG_RUNTIME_DIR (else /tmp/kestrune-<user id>)", nullptr},
    {"KESTRUNE_REGISTRY_FILE", &AbsolutePath, "an absolute path",
     "the registry store is the one in the configuration folder", nullptr},
    {"KESTRUNE_SYSTEM_ROOT", &AbsolutePath, "an absolute path", "the system's own files are read", nullptr},
    {kScreenShotFolderVariable, &AbsolutePath, "an absolute path", "ScreenShot takes no pictures", nullptr},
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
        if (value[0] && rule.mUnderstood(value))
            continue;
        check.mIgnored.push_back(rule.mVariable);
        if (!value[0])
            continue;
        const char* instead = !hasDisplay && rule.mInsteadWithoutDisplay ? rule.mInsteadWithoutDisplay : rule.mInstead;
        check.mLines.push_back(std::string(rule.mVariable) + " is \"" + ShowEnvironmentValue(value) + "\", not " +
                               rule.mExpected + ": it is ignored, and " + instead);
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
