/*
 * Describes the machine, the user and the system from files under /etc, /proc, /sys, /usr/lib and
 * /var/lib, from system calls and from the environment. The Get and Read functions fetch the text,
 * and the Parse functions work on text alone, so they can be run on any sample. File paths go
 * through SystemPath, which can move them under another root; answers from system calls are not
 * moved. What cannot be found comes back as an empty text or 0, or as "en" for the language, and
 * no call reports an error.
 */
#include "Host/os/HostIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace Host
{
namespace
{
    // With the root variable set to "/srv/fake/", "/etc/machine-id" becomes
    // "/srv/fake/etc/machine-id". A root of "/" shrinks to nothing and leaves the path as it was;
    // a relative root is ignored.
    std::string SystemPath(const char* path)
    {
        const char* root = std::getenv("KESTRUNE_SYSTEM_ROOT");
        if (root && root[0] == '/')
        {
            std::string out = root;
            while (!out.empty() && out.back() == '/')
                out.pop_back();
            return out + path;
        }
        return path;
    }

    // Reads at most limit bytes; files under /proc and /sys report no size, so read in steps.
    bool ReadFileText(const std::string& path, std::string& out, size_t limit)
    {
        // O_NONBLOCK keeps the open from waiting for a writer should the path name a pipe.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        out.clear();
        char buffer[4096];
        bool ok = true;
        // Reaching the limit ends the loop with success, so a longer file comes back cut and the
        // caller is not told.
        while (out.size() < limit)
        {
            size_t want = std::min(sizeof buffer, limit - out.size());
            ssize_t got = read(fd, buffer, want);
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            if (got == 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        return ok;
    }

    std::string Trim(const std::string& text)
    {
        size_t start = 0;
        size_t end = text.size();
        while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
            ++start;
        // Zero bytes are trimmed at the end only, for files that close their text with one.
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\0'))
            --end;
        return text.substr(start, end - start);
    }

    std::string ReadField(const char* path)
    {
        std::string text;
        // A field that cannot be read, such as a serial number open to root only, looks the same
        // as an empty one.
        if (!ReadFileText(SystemPath(path), text, kIdentityFieldMaxBytes))
            return std::string();
        return Trim(text);
    }

    bool IsMachineId(const std::string& text)
    {
        if (text.size() != 32)
            return false;
        for (char c : text)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        return true;
    }

    // One line of a text file, split at its first ':' (cpuinfo, meminfo).
    bool SplitField(const std::string& line, std::string& key, std::string& value)
    {
        // Only the first ':' splits, so a value may hold more of them. Trimming removes the tab
        // padding: "model name\t: X" gives the key "model name" and the value "X".
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        key = Trim(line.substr(0, colon));
        value = Trim(line.substr(colon + 1));
        return true;
    }

    // Calls f with each line, without its '\n', until f returns true. A last line without '\n' is
    // passed on too, and empty lines are not skipped.
    template <typename F>
    void ForEachLine(const std::string& text, F&& f)
    {
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            if (f(text.substr(pos, end - pos)))
                return;
            pos = end + 1;
        }
    }
}

// Shortens to at most maxBytes without splitting a character. "aé" is three bytes, 61 C3 A9; with
// maxBytes 2 the byte at index 2 is a continuation byte, so end steps back to 1 and only "a" is
// left.
std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the sequence that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void ReadMachineIdentity(HostMachineIdentity& out)
{
    // Clears what an earlier call left, so a field that cannot be read now does not keep an old
    // value.
    out = HostMachineIdentity();
    std::string id = ReadField("/etc/machine-id");
    if (!IsMachineId(id))
        id = ReadField("/var/lib/dbus/machine-id");
    // Checked again because id may now come from the second file; machineId stays at its default
    // when neither holds 32 hex digits.
    if (IsMachineId(id))
        out.machineId = id;
    out.boardSerial = ReadField("/sys/class/dmi/id/board_serial");
    out.boardName = ReadField("/sys/class/dmi/id/board_name");
    out.productName = ReadField("/sys/class/dmi/id/product_name");
    out.productSerial = ReadField("/sys/class/dmi/id/product_serial");
}

std::string GetUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    // The account of the effective user goes before USER, which anyone can set to any text.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name
        && result->pw_name[0])
        return result->pw_name;
    const char* user = std::getenv("USER");
    return user ? std::string(user) : std::string();
}

std::string GetComputerName()
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return std::string();
    // A name too long for the buffer may be cut without a terminator, so one is put in.
    name[sizeof name - 1] = '\0';
    return name;
}

std::string ParseOsReleasePrettyName(const std::string& osReleaseText)
{
    std::string result;
    ForEachLine(osReleaseText, [&](const std::string& line) {
        static const char kKey[] = "PRETTY_NAME=";
        if (line.compare(0, sizeof kKey - 1, kKey) != 0)
            return false;
        std::string value = Trim(line.substr(sizeof kKey - 1));
        // At least two characters are needed, or a lone quote would match itself as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string clean;
        for (size_t i = 0; i < value.size(); ++i)
        {
            char c = value[i];
            // The backslash is dropped and the next character kept as it is; a backslash at the
            // very end stays.
            if (c == '\\' && i + 1 < value.size())
                c = value[++i];
            // Control characters are dropped. The cast makes bytes from 0x80 up count as large
            // values, so UTF-8 text passes through.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                clean.push_back(c);
        }
        result = clean;
        return true;
    });
    return result;
}

std::string GetOsDescription()
{
    std::string text;
    std::string release;
    // The second file is read only when the first cannot be, not when the first merely has no name
    // in it.
    if (ReadFileText(SystemPath("/etc/os-release"), release, 16384)
        || ReadFileText(SystemPath("/usr/lib/os-release"), release, 16384))
        text = ParseOsReleasePrettyName(release);

    struct utsname names;
    if (uname(&names) == 0)
    {
        if (!text.empty())
            text += ", ";
        text += names.sysname;
        text += " ";
        text += names.release;
        std::string machine = names.machine;
        // Matches "x86_64" and "aarch64" alike. It has to come before the "arm" test below, or
        // "arm64" would be called 32-bit.
        if (machine.find("64") != std::string::npos)
            text += ", 64-bit";
        else if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686"
                 || machine.compare(0, 3, "arm") == 0)
            text += ", 32-bit";
        else if (!machine.empty())
            text += ", " + machine;
    }
    return CutUtf8(text, kOsDescriptionMaxBytes);
}

std::string ParseCpuInfoModelName(const std::string& cpuInfoText)
{
    std::string result;
    std::string fallback;
    ForEachLine(cpuInfoText, [&](const std::string& line) {
        std::string key;
        std::string value;
        if (!SplitField(line, key, value))
            return false;
        if (key == "model name")
        {
            result = value;
            // The first processor speaks for all, so the lines of the others are not read.
            return true;
        }
        // Processors that have no model-name line still say what they are.
        if (fallback.empty() && (key == "Hardware" || key == "cpu model" || key == "Processor" || key == "uarch"))
            fallback = value;
        return false;
    });
    // The fallback also serves when a model-name line is there but empty.
    std::string text = result.empty() ? fallback : result;
    std::string clean;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean.push_back(c);
    return CutUtf8(clean, kCpuDescriptionMaxBytes);
}

std::string GetCpuDescription()
{
    std::string text;
    if (!ReadFileText(SystemPath("/proc/cpuinfo"), text, 1 << 20))
        return std::string();
    return ParseCpuInfoModelName(text);
}

uint64_t ParseMemInfoTotalBytes(const std::string& memInfoText)
{
    uint64_t bytes = 0;
    ForEachLine(memInfoText, [&](const std::string& line) {
        std::string key;
        std::string value;
        if (!SplitField(line, key, value) || key != "MemTotal")
            return false;
        uint64_t number = 0;
        size_t i = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        {
            // Up to this bound number * 10 + 9 still fits in 64 bits. A larger number ends the
            // search with bytes at 0, the same answer as for a missing line.
            if (number > (UINT64_MAX - 9) / 10)
                return true;
            number = number * 10 + static_cast<uint64_t>(value[i] - '0');
        }
        if (i == 0)
            return true;
        std::string unit = Trim(value.substr(i));
        // "16384 kB" gives 16384 * 1024 = 16777216 bytes. Any unit other than "kB" or none gives
        // scale 0, which leaves the answer at 0 instead of a wrong size.
        uint64_t scale = unit == "kB" ? 1024 : (unit.empty() ? 1 : 0);
        // Testing scale first also keeps the division from dividing by zero.
        if (scale != 0 && number <= UINT64_MAX / scale)
            bytes = number * scale;
        return true;
    });
    return bytes;
}

uint64_t GetPhysicalMemoryBytes()
{
    std::string text;
    if (ReadFileText(SystemPath("/proc/meminfo"), text, 1 << 16))
    {
        uint64_t bytes = ParseMemInfoTotalBytes(text);
        // Zero means that the text gave no usable total, and the system call below is asked
        // instead.
        if (bytes != 0)
            return bytes;
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes. It is widened before the multiplication, so the
    // product does not overflow where long has 32 bits.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

// Takes the letters before the first separator, in lower case: "de_DE.UTF-8" gives "de". A name
// that is not two or three plain letters gives "en"; "C.UTF-8" ends there because its code is the
// single letter "c".
std::string LanguageCodeFromLocale(const char* locale)
{
    if (!locale || !locale[0] || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        return "en";
    std::string code;
    for (const char* p = locale; *p && *p != '_' && *p != '.' && *p != '@' && *p != '-'; ++p)
    {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            return "en";
        code.push_back(c);
    }
    if (code.size() < 2 || code.size() > 3)
        return "en";
    return code;
}

std::string GetSystemLanguageCode()
{
    // The usual order of precedence for locale variables. The first one that is not empty decides
    // alone, even when its value only leads to "en".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        if (value && value[0])
            return LanguageCodeFromLocale(value);
    }
    return "en";
}

int32_t GetUserTerritoryNumber()
{
    // The process's own locale stays "C" (numbers must print the same everywhere): the user's
    // is opened beside it.
    locale_t user = newlocale(LC_ADDRESS_MASK, "", locale_t(0));
    if (user == locale_t(0))
        return 0;
    // A number item: the answer's bits are the value, not a text.
    const char* item = nl_langinfo_l(_NL_ADDRESS_COUNTRY_NUM, user);
    // The number sits in the pointer's own bits, so item must never be read as a string. The copy
    // made here does not depend on the locale, which can then be freed.
    const auto number = static_cast<int32_t>(reinterpret_cast<intptr_t>(item));
    freelocale(user);
    // Country numbers have at most three digits; a locale without one, or a value out of range,
    // gives 0.
    return number > 0 && number < 1000 ? number : 0;
}
}
