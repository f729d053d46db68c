#include "Host/os/HostRegistry.h"

#include "Host/os/HostFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Host
{
namespace
{
    const char kHeader[] = "kestrune-registry 1";
    // Far above anything the engine writes; a larger file is not ours.
    const size_t kMaxStoreBytes = 16u << 20;

    using Entry = RegistryEntry;

    char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    bool EqualNoCase(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (FoldAscii(a[i]) != FoldAscii(b[i]))
                return false;
        return true;
    }

    bool LessNoCase(const std::string& a, const std::string& b)
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y)); });
    }

    std::string ErrnoText(const char* what, const std::string& path)
    {
        return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
    }

    // Key paths end in "\" in the engine's calls; the stored form has no trailing separator.
    bool NormaliseKeyPath(std::string_view keyPath, std::string& out)
    {
        while (!keyPath.empty() && keyPath.back() == '\\')
            keyPath.remove_suffix(1);
        if (keyPath.empty() || keyPath.find('\0') != std::string_view::npos)
            return false;
        size_t start = 0;
        for (;;)
        {
            size_t end = keyPath.find('\\', start);
            std::string_view part = keyPath.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (part.empty() || Utf16UnitCount(part) > kRegistryMaxKeyNameUnits)
                return false;
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        out.assign(keyPath);
        return true;
    }

    bool ValidName(std::string_view valueName)
    {
        return valueName.find('\0') == std::string_view::npos && Utf16UnitCount(valueName) <= kRegistryMaxValueNameUnits;
    }

    void AppendEscaped(std::string& out, const std::string& text)
    {
        static const char kHex[] = "0123456789ABCDEF";
        for (char c : text)
        {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '%')
            {
                out.push_back('%');
                out.push_back(kHex[u >> 4]);
                out.push_back(kHex[u & 15]);
            }
            else
                out.push_back(c);
        }
    }

    int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    bool Unescape(std::string_view text, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i)
        {
            char c = text[i];
            if (c == '%')
            {
                if (i + 2 >= text.size())
                    return false;
                int high = HexDigit(text[i + 1]);
                int low = HexDigit(text[i + 2]);
                if (high < 0 || low < 0)
                    return false;
                c = static_cast<char>(high * 16 + low);
                i += 2;
                if (c == '\0')
                    return false;
            }
            else if (static_cast<unsigned char>(c) < 0x20)
                return false;
            out.push_back(c);
        }
        return true;
    }

    enum class LoadResult
    {
        Ok,
        Unreadable,
    };

    // Reads the whole store. A missing or empty file is an empty store; a file without our
    // header is not ours and is never rewritten; a malformed line is skipped.
    LoadResult LoadStore(const std::string& path, std::vector<Entry>& entries, std::string& error)
    {
        entries.clear();
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            if (errno == ENOENT)
                return LoadResult::Ok;
            error = ErrnoText("cannot open registry store", path);
            return LoadResult::Unreadable;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxStoreBytes)
        {
            error = "registry store \"" + path + "\" is not a regular file of a sensible size";
            close(fd);
            return LoadResult::Unreadable;
        }
        std::string text;
        char buffer[8192];
        for (;;)
        {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                error = ErrnoText("cannot read registry store", path);
                close(fd);
                return LoadResult::Unreadable;
            }
            if (got == 0)
                break;
            if (text.size() + static_cast<size_t>(got) > kMaxStoreBytes)
            {
                error = "registry store \"" + path + "\" is too large";
                close(fd);
                return LoadResult::Unreadable;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        if (!ParseRegistryStoreText(text, entries))
        {
            error = "registry store \"" + path + "\" has an unknown format";
            return LoadResult::Unreadable;
        }
        return LoadResult::Ok;
    }

    bool WriteAll(int fd, const std::string& data)
    {
        size_t done = 0;
        while (done < data.size())
        {
            ssize_t wrote = write(fd, data.data() + done, data.size() - done);
            if (wrote < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<size_t>(wrote);
        }
        return true;
    }

    std::string FolderOf(const std::string& path)
    {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    // Writes the entries to a temporary file beside the store and renames it over the store.
    bool SaveStore(const std::string& path, std::vector<Entry>& entries, std::string& error)
    {
        std::string text = FormatRegistryStoreText(entries);

        std::string temp = path + ".tmp-XXXXXX";
        std::vector<char> name(temp.begin(), temp.end());
        name.push_back('\0');
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
        {
            error = ErrnoText("cannot create temporary file for registry store", path);
            return false;
        }
        temp = name.data();
        bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
        if (!ok)
            error = ErrnoText("cannot write registry store", temp);
        if (close(fd) != 0 && ok)
        {
            ok = false;
            error = ErrnoText("cannot write registry store", temp);
        }
        if (ok && rename(temp.c_str(), path.c_str()) != 0)
        {
            ok = false;
            error = ErrnoText("cannot replace registry store", path);
        }
        if (!ok)
        {
            unlink(temp.c_str());
            return false;
        }
        int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            fsync(dir);
            close(dir);
        }
        return true;
    }

    // Serialises read-modify-write cycles of every process that shares the store.
    class StoreLock
    {
    public:
        explicit StoreLock(const std::string& storePath)
        {
            std::string lockPath = storePath + ".lock";
            mFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (mFd < 0)
            {
                mError = ErrnoText("cannot open registry lock", lockPath);
                return;
            }
            while (flock(mFd, LOCK_EX) != 0)
            {
                if (errno != EINTR)
                {
                    mError = ErrnoText("cannot lock registry", lockPath);
                    close(mFd);
                    mFd = -1;
                    return;
                }
            }
        }
        ~StoreLock()
        {
            if (mFd >= 0)
                close(mFd);
        }
        StoreLock(const StoreLock&) = delete;
        StoreLock& operator=(const StoreLock&) = delete;
        bool Held() const { return mFd >= 0; }
        const std::string& Error() const { return mError; }

    private:
        int mFd = -1;
        std::string mError;
    };

    // Takes the store's lock (held by the caller's lock object) and reads the store, for a
    // read-modify-write cycle.
    RegistryStatus LockAndLoad(StoreLock& lock, const std::string& path, std::vector<Entry>& entries,
                               std::string& error)
    {
        if (!lock.Held())
        {
            error = lock.Error();
            return RegistryStatus::WriteFailed;
        }
        if (LoadStore(path, entries, error) != LoadResult::Ok)
            return RegistryStatus::StoreUnreadable;
        return RegistryStatus::Ok;
    }

    std::vector<Entry>::iterator FindEntry(std::vector<Entry>& entries, const std::string& key,
                                           std::string_view valueName)
    {
        return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return EqualNoCase(e.key, key) && EqualNoCase(e.name, valueName);
        });
    }
}

bool ParseRegistryStoreText(std::string_view text, std::vector<RegistryEntry>& entries)
{
    entries.clear();
    if (text.empty())
        return true;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first)
        {
            first = false;
            if (line != kHeader)
                return false;
            continue;
        }
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos)
            continue;
        Entry entry;
        std::string rawKey;
        if (!Unescape(line.substr(0, tab1), rawKey) || !NormaliseKeyPath(rawKey, entry.key)
            || !Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), entry.name) || !ValidName(entry.name)
            || !Unescape(line.substr(tab2 + 1), entry.value))
            continue;
        auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return EqualNoCase(e.key, entry.key) && EqualNoCase(e.name, entry.name);
        });
        if (same != entries.end())
            *same = std::move(entry);
        else
            entries.push_back(std::move(entry));
    }
    return true;
}

std::string FormatRegistryStoreText(std::vector<RegistryEntry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!EqualNoCase(a.key, b.key))
            return LessNoCase(a.key, b.key);
        return LessNoCase(a.name, b.name);
    });
    std::string text = kHeader;
    text.push_back('\n');
    for (const Entry& entry : entries)
    {
        AppendEscaped(text, entry.key);
        text.push_back('\t');
        AppendEscaped(text, entry.name);
        text.push_back('\t');
        AppendEscaped(text, entry.value);
        text.push_back('\n');
    }
    return text;
}

const char* RegistryStatusName(RegistryStatus status)
{
    switch (status)
    {
    case RegistryStatus::Ok: return "Ok";
    case RegistryStatus::NotFound: return "NotFound";
    case RegistryStatus::TooLong: return "TooLong";
    case RegistryStatus::BadName: return "BadName";
    case RegistryStatus::StoreUnreadable: return "StoreUnreadable";
    case RegistryStatus::WriteFailed: return "WriteFailed";
    }
    return "Unknown";
}

std::string RegistryMakerKeyPath(std::string_view subKey)
{
    std::string path = kRegistryMakerKey;
    path.append(subKey);
    path.push_back('\\');
    return path;
}

size_t Utf16UnitCount(std::string_view utf8)
{
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size())
    {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80)
        {
            ++units;
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            code = lead & 0x1F;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            code = lead & 0x0F;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            code = lead & 0x07;
        }
        bool good = length != 0 && i + length <= utf8.size();
        for (size_t k = 1; good && k < length; ++k)
        {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                good = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (good && (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            good = false;
        if (!good)
        {
            // Converters replace each bad byte by one replacement character.
            ++units;
            ++i;
            continue;
        }
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

std::string HostRegistry::DefaultStorePath()
{
    const char* file = std::getenv("KESTRUNE_REGISTRY_FILE");
    if (file && file[0] == '/')
        return file;
    std::string config;
    if (!GetConfigFolder(config))
        return std::string();
    return config + "/kestrune-games/registry";
}

HostRegistry::HostRegistry(std::string storePath) : mStorePath(std::move(storePath)) {}

RegistryStatus HostRegistry::WriteString(std::string_view keyPath, std::string_view valueName, std::string_view value)
{
    std::string key;
    if (!NormaliseKeyPath(keyPath, key) || !ValidName(valueName) || value.find('\0') != std::string_view::npos)
    {
        mLastError = "bad registry key path or value name";
        return RegistryStatus::BadName;
    }
    if (Utf16UnitCount(value) > kRegistryMaxWriteUnits)
    {
        mLastError = "registry value longer than " + std::to_string(kRegistryMaxWriteUnits) + " characters refused";
        return RegistryStatus::TooLong;
    }
    if (mStorePath.empty() || !EnsureFolderPath(FolderOf(mStorePath), 0700))
    {
        mLastError = ErrnoText("cannot create folder of registry store", mStorePath);
        return RegistryStatus::WriteFailed;
    }
    StoreLock lock(mStorePath);
    std::vector<Entry> entries;
    if (const RegistryStatus status = LockAndLoad(lock, mStorePath, entries, mLastError); status != RegistryStatus::Ok)
        return status;
    auto same = FindEntry(entries, key, valueName);
    if (same != entries.end())
        same->value.assign(value);
    else
        entries.push_back(Entry{key, std::string(valueName), std::string(value)});
    if (!SaveStore(mStorePath, entries, mLastError))
        return RegistryStatus::WriteFailed;
    return RegistryStatus::Ok;
}

RegistryStatus HostRegistry::ReadString(std::string_view keyPath, std::string_view valueName, std::string& out) const
{
    std::string key;
    if (!NormaliseKeyPath(keyPath, key) || !ValidName(valueName))
    {
        mLastError = "bad registry key path or value name";
        return RegistryStatus::BadName;
    }
    std::vector<Entry> entries;
    if (mStorePath.empty() || LoadStore(mStorePath, entries, mLastError) != LoadResult::Ok)
        return RegistryStatus::StoreUnreadable;
    for (const Entry& entry : entries)
    {
        if (!EqualNoCase(entry.key, key) || !EqualNoCase(entry.name, valueName))
            continue;
        if ((Utf16UnitCount(entry.value) + 1) * 2 > kRegistryReadBufferBytes)
        {
            mLastError = "registry value does not fit the read buffer";
            return RegistryStatus::TooLong;
        }
        out = entry.value;
        return RegistryStatus::Ok;
    }
    return RegistryStatus::NotFound;
}

RegistryStatus HostRegistry::DeleteValue(std::string_view keyPath, std::string_view valueName)
{
    std::string key;
    if (!NormaliseKeyPath(keyPath, key) || !ValidName(valueName))
    {
        mLastError = "bad registry key path or value name";
        return RegistryStatus::BadName;
    }
    if (mStorePath.empty())
        return RegistryStatus::NotFound;
    struct stat info;
    if (stat(mStorePath.c_str(), &info) != 0 && errno == ENOENT)
        return RegistryStatus::NotFound;
    StoreLock lock(mStorePath);
    std::vector<Entry> entries;
    if (const RegistryStatus status = LockAndLoad(lock, mStorePath, entries, mLastError); status != RegistryStatus::Ok)
        return status;
    auto same = FindEntry(entries, key, valueName);
    if (same == entries.end())
        return RegistryStatus::NotFound;
    entries.erase(same);
    if (!SaveStore(mStorePath, entries, mLastError))
        return RegistryStatus::WriteFailed;
    return RegistryStatus::Ok;
}
}
