/*
 * Answers small questions about the operating system for script functions: file sizes, language
 * codes, show modes, program starts and program folders. The functions keep no state between calls
 * and report failure through their return value, such as 0, -1 or an empty string. Execute is the
 * one with an outside effect; it sorts its target by address, directory, plain file or program,
 * and uses SplitParameters for the last case. The language pair works in two steps, from locale
 * name to number and from number to English name.
 */
#include "script_api/ScriptApiSystem.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "Host/os/HostProcess.h"

namespace ScriptApiSystem
{
// Uses stat and never opens the file, so a file without read permission still reports its size. An
// empty file and a missing one both give 0.
int64_t FileSize(const char* path)
{
    struct stat info;
    if (!path || !path[0] || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<int64_t>(info.st_size);
}

int32_t PrimaryLanguageFromLocale(const char* locale)
{
    struct Entry
    {
        const char* code;
        int32_t primary;
    };
    static const Entry kEntries[] = {{"fr", 12}, {"it", 16}, {"de", 7},  {"es", 10}, {"ja", 17}, {"nl", 19},
                                     {"zh", 4},  {"ko", 18}, {"pt", 22}, {"ru", 25}, {"pl", 21}};
    if (!locale)
        return 9;
    // The third character must end the language code, so "kok" is not taken for Korean "ko".
    // Reading locale[2] is within bounds because two characters have already matched.
    for (const Entry& entry : kEntries)
        if (std::strncmp(locale, entry.code, 2) == 0 && (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.'))
            return entry.primary;
    return 9;
}

const char* SystemLanguageName(int32_t primaryLanguage)
{
    // The mask lets a full Windows language id through as well: 0x040C & 0xFF is 12, French.
    // English, 9, has no case and takes the default.
    switch (primaryLanguage & 0xFF)
    {
    case 12: return "french";
    case 16: return "italian";
    case 7: return "german";
    case 10: return "spanish";
    case 17: return "japanese";
    case 19: return "dutch";
    case 4: return "chinese";
    case 18: return "korean";
    case 22: return "portuguese";
    case 25: return "russian";
    case 21: return "polish";
    default: return "english";
    }
}

int32_t ShowModeFromText(const char* text)
{
    struct Entry
    {
        const char* name;
        int32_t mode;
    };
    static const Entry kModes[] = {
        {"SW_HIDE", 0},           {"SW_MAXIMIZE", 3},        {"SW_MINIMIZE", 6},         {"SW_RESTORE", 9},
        {"SW_SHOW", 5},           {"SW_SHOWDEFAULT", 10},    {"SW_SHOWMAXIMIZED", 3},    {"SW_SHOWMINIMIZED", 2},
        {"SW_SHOWMINNOACTIVE", 7}, {"SW_SHOWNA", 8},          {"SW_SHOWNOACTIVATE", 4},
    };
    if (!text)
        return 1;
    for (const Entry& entry : kModes)
        if (std::strcmp(text, entry.name) == 0)
            return entry.mode;
    return 1;
}

std::vector<std::string> SplitParameters(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    bool inQuotes = false;
    // Records that an argument has begun, even an empty one. The text a "b c" "" gives three
    // arguments: a, b c and an empty one; runs of blanks add none.
    bool any = false;
    for (char c : text)
    {
        if (c == '"')
        {
            inQuotes = !inQuotes;
            any = true;
        }
        else if ((c == ' ' || c == '\t') && !inQuotes)
        {
            if (any)
                out.push_back(current);
            current.clear();
            any = false;
        }
        else
        {
            current += c;
            any = true;
        }
    }
    if (any)
        out.push_back(current);
    return out;
}

int32_t Execute(const std::string& file, const std::string& parameters, const std::string& operation,
                const std::string& directory)
{
    constexpr int32_t kStarted = 42;
    if (file.empty() || (!operation.empty() && operation != "open"))
        return -1;
    if (file.compare(0, 7, "http://") == 0 || file.compare(0, 8, "https://") == 0)
        return Host::OpenURL(file) ? kStarted : -1;
    struct stat info;
    bool exists = stat(file.c_str(), &info) == 0;
    // The opener gets only the path; parameters are used in the last case alone.
    if (exists && S_ISDIR(info.st_mode))
        return Host::StartProgram("xdg-open", {file}, directory) ? kStarted : -1;
    if (exists && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0)
        return Host::StartProgram("xdg-open", {file}, directory) ? kStarted : -1;
    return Host::StartProgram(file, SplitParameters(parameters), directory) ? kStarted : -1;
}

std::string FindInstallFolder(const std::string& applicationName)
{
    if (applicationName.empty() || applicationName.find('/') != std::string::npos ||
        applicationName.find('\\') != std::string::npos || applicationName == "." || applicationName == "..")
        return std::string();
    const char* path = std::getenv("PATH");
    if (!path)
        return std::string();
    std::string list(path);
    size_t start = 0;
    // An entry that ends the list sets start to size + 1, which ends the loop. Empty and relative
    // entries are skipped, so a result always begins with '/'.
    while (start <= list.size())
    {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        if (folder.back() != '/')
            folder += '/';
        std::string candidate = folder + applicationName;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0)
            return folder;
    }
    return std::string();
}
} // namespace ScriptApiSystem
