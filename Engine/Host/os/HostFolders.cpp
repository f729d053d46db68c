/*
 * Finds the home, configuration, documents and runtime folders and the path of the running
 * executable. Each folder lookup tries its sources in a fixed order, an absolute path from the
 * environment first, and ends at a path from the password database, under the home folder or in
 * /tmp. The documents lookup builds on two others: it needs the home folder, then reads a settings
 * file in the configuration folder. Only the runtime lookup and EnsureFolderPath create folders,
 * so the other paths may not exist. Nothing is cached, so a changed environment shows at the next
 * call.
 */
#include "Host/os/HostFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Host
{
namespace
{
    bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

    // A path given by the environment: only an absolute one counts, so that a stray relative
    // value never makes the engine write into whatever folder it was started from.
    bool FromEnvironment(const char* name, std::string& out)
    {
        const char* value = std::getenv(name);
        if (!IsAbsolute(value))
            return false;
        out = value;
        // "/data/docs//" becomes "/data/docs", while "/" stays as it is because the last character
        // is never removed.
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        return true;
    }

    bool ReadWholeFile(const std::string& path, std::string& out, size_t limit)
    {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            return false;
        out.clear();
        char buffer[4096];
        size_t got;
        bool ok = true;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        {
            // A file over the limit is refused as a whole instead of being cut, since a cut line
            // could parse as a different, shorter path.
            if (out.size() + got > limit)
            {
                ok = false;
                break;
            }
            out.append(buffer, got);
        }
        if (std::ferror(file))
            ok = false;
        std::fclose(file);
        return ok;
    }
}

bool GetHomeFolder(std::string& out)
{
    if (FromEnvironment("HOME", out))
        return true;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    // pw_dir points into buffer, so it must be copied to out before this function returns.
    if (!IsAbsolute(result->pw_dir))
        return false;
    out = result->pw_dir;
    return true;
}

// Goes through the text line by line and keeps the last line that gives a usable path; a bad line
// later on does not undo an earlier good one. out is written only on success, so a caller's value
// survives a failed parse.
bool ParseUserDirsDocuments(const std::string& fileText, const std::string& home, std::string& out)
{
    static const char kKey[] = "XDG_DOCUMENTS_DIR=";
    const size_t keyLength = sizeof kKey - 1;
    bool found = false;
    std::string result;
    size_t pos = 0;
    while (pos < fileText.size())
    {
        size_t end = fileText.find('\n', pos);
        if (end == std::string::npos)
            end = fileText.size();
        size_t start = pos;
        pos = end + 1;
        while (start < end && (fileText[start] == ' ' || fileText[start] == '\t'))
            ++start;
        // The length is checked first so that the comparison cannot run on into the next line. A
        // line that starts with '#' fails the comparison too, which is how comments are skipped.
        if (end - start < keyLength || fileText.compare(start, keyLength, kKey) != 0)
            continue;

        // The shell form the desktop tools write: "..." with backslash escapes, or one bare word.
        std::string value;
        size_t at = start + keyLength;
        bool good = true;
        if (at < end && fileText[at] == '"')
        {
            ++at;
            bool closed = false;
            while (at < end)
            {
                char c = fileText[at++];
                if (c == '"')
                {
                    closed = true;
                    break;
                }
                if (c == '\\')
                {
                    // A backslash as the last character of the line leaves closed false, so the
                    // line is dropped like one without a closing quote.
                    if (at >= end)
                        break;
                    c = fileText[at++];
                }
                value.push_back(c);
            }
            good = closed;
        }
        else
        {
            // A bare word also ends at '\r', so a file with Windows line ends does not put that
            // character into the path.
            while (at < end && fileText[at] != ' ' && fileText[at] != '\t' && fileText[at] != '\r')
                value.push_back(fileText[at++]);
        }
        if (!good)
            continue;

        std::string path;
        // Only a whole "$HOME" counts. With home "/home/ann", "$HOME/Docs" gives "/home/ann/Docs",
        // while "$HOMES/Docs" falls through and is refused because it does not start with '/'.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        {
            if (home.empty())
                continue;
            path = home + value.substr(5);
        }
        else if (!value.empty() && value[0] == '/')
            path = value;
        else
            continue;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        result = path;
        found = true;
    }
    if (found)
        out = result;
    return found;
}

bool GetConfigFolder(std::string& out)
{
    if (FromEnvironment("KESTRUNE_CONFIG_DIR", out) || FromEnvironment("XDG_CONFIG_HOME", out))
        return true;
    std::string home;
    if (!GetHomeFolder(home))
        return false;
    // A home of "/" is replaced by nothing, which gives "/.config" and not "//.config".
    out = (home == "/" ? std::string() : home) + "/.config";
    return true;
}

bool GetDocumentsFolder(std::string& out)
{
    if (FromEnvironment("KESTRUNE_DOCUMENTS_DIR", out))
        return true;
    std::string home;
    if (!GetHomeFolder(home))
        return false;
    std::string config;
    if (GetConfigFolder(config))
    {
        std::string text;
        // A file that is missing, over 1 MiB or without a usable entry is no failure; the default
        // below takes over.
        if (ReadWholeFile(config + "/user-dirs.dirs", text, 1 << 20) && ParseUserDirsDocuments(text, home, out))
            return true;
    }
    out = (home == "/" ? std::string() : home) + "/Documents";
    return true;
}

bool GetUserRuntimeFolder(std::string& out)
{
    if (FromEnvironment("KESTRUNE_RUNTIME_DIR", out))
        return true;
    // A session can name a runtime folder that is already gone (a lingering login's variable).
    struct stat info;
    if (FromEnvironment("XDG_RUNTIME_DIR", out) && stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;

    // /tmp is shared: accept our folder only when it is a real folder of ours that nobody else
    // can write, so that another user cannot plant or hold our lock files.
    std::string path = "/tmp/kestrune-" + std::to_string(static_cast<unsigned long>(geteuid()));
    // An existing entry of any kind passes here, and the check below decides whether it can be
    // used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat looks at a link itself, so a symbolic link in this place is refused even when it leads
    // to a folder of ours. Any permission bit for group or others refuses it as well: 0755 & 077
    // leaves 055, 0700 & 077 leaves 0.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()
        || (info.st_mode & 077) != 0)
        return false;
    out = path;
    return true;
}

bool GetExecutablePath(std::string& out)
{
    std::vector<char> buffer(1024);
    for (;;)
    {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return false;
        // readlink cuts a long path silently and adds no terminator. Only a length below the
        // buffer size proves that the path is whole; a full buffer is doubled and read again, from
        // 1024 bytes up to 1 MiB.
        if (static_cast<size_t>(length) < buffer.size())
        {
            out.assign(buffer.data(), static_cast<size_t>(length));
            break;
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
    // A binary replaced while it runs reads back as "<path> (deleted)"; the name it was
    // started under is what identifies it.
    static const char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof kDeleted - 1;
    if (out.size() > deletedLength && out.compare(out.size() - deletedLength, deletedLength, kDeleted) == 0)
    {
        struct stat info;
        // The suffix goes only when no file has the full name, so a program whose real name ends
        // in " (deleted)" keeps it.
        if (stat(out.c_str(), &info) != 0)
            out.resize(out.size() - deletedLength);
    }
    return true;
}

std::string FileNameOfPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool GetExecutableFileName(std::string& out)
{
    std::string path;
    if (!GetExecutablePath(path))
        return false;
    out = FileNameOfPath(path);
    return !out.empty();
}

bool EnsureFolderPath(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    size_t pos = 0;
    while (pos != std::string::npos)
    {
        // Each round takes a prefix up to the next '/': "/a/b" gives "/a", then "/a/b" when no
        // further '/' is found. Starting at pos + 1 skips the leading '/'. A prefix that ends in
        // '/' comes from a doubled separator and needs no folder of its own.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || part.back() == '/')
            continue;
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file as well, so the end result has to be checked for being
    // a folder.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}
