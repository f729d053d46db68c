/*
 * Serves one folder of the disk through POSIX calls, with a table of listed names in front of
 * them. Operations on a named resource resolve it with Lookup, which leaves the file's path in
 * mFullPath, and then act on that path with stat, chmod, rename, unlink or a file stream.
 * Operations that change the folder bring the table and the one remembered lookup in step before
 * they release the lock, because the next call trusts both without asking the disk.
 */
#include "resources/ResourceDirectory_Win.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Wildcard.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// A file counts as read-only when all three bits are clear: mode 0444 is read-only, 0644 and 0464
// are not.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// File streams are named by their path; a directory's streams are named as its resources.
Ptr<DataStream> NameAsResource(const Ptr<DataStream>& stream, const ResourceAddress& directory, const String& fileName)
{
    if (!stream)
        return stream;
    ResourceAddress address = ResourceAddressMakeChild(directory, std::string_view(fileName));
    // When no child address can be made, the stream goes out under the name it already has.
    if (address.IsEmpty())
        return stream;
    DataStreamRange range;
    range.mAddress = address;
    return stream->GetSubStream(range);
}

// A null mask accepts every name; otherwise the mask has to match the whole name, not a part of
// it.
bool MatchesMask(const String* mask, const String& name)
{
    return !mask || WildcardMatch(mask->c_str(), name.c_str(), nullptr, eWildcard_Whole);
}

// Read-only comes from the mode's write bits: the process may run as root, where access()
// would say every file is writable.
bool IsReadOnly(const struct stat& st)
{
    return (st.st_mode & kWriteBits) == 0;
}

// Succeeds without a chmod when the file is already in the wanted state. Going back to writable
// restores the owner's bit alone: 0664 made read-only is 0444, and made writable again it is 0644.
bool SetReadOnly(const char* path, const struct stat& st, bool readOnly)
{
    if (IsReadOnly(st) == readOnly)
        return true;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    return chmod(path, mode) == 0;
}
} // namespace

// Brings the path to the form the class relies on, forward slashes and one at the end, so a file
// path is simply folder plus name: "data\packs" becomes "data/packs/". The length is tested after
// that slash is added, so 257 characters with the slash still pass.
ResourceDirectory* CreateWin32Directory(const String& path, bool create)
{
    String folder(path);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    if (folder.size() >= ResourceDirectory_Win::kMaxDirectoryPath)
        return nullptr;
    // Makes the parents first: for "a/b/" it makes "a", then "a/b". Starting at 1 passes over a
    // leading slash, and the look at the previous character passes over doubled ones.
    if (create)
        for (size_t i = 1; i < folder.size(); ++i)
            if (folder[i] == '/' && folder[i - 1] != '/')
                mkdir(folder.substr(0, i).c_str(), 0777); // an existing folder or a failure is ignored
    return new ResourceDirectory_Win(folder);
}

ResourceDirectory_Win::ResourceDirectory_Win(const String& path) : ResourceDirectory(path), mFullPath(path)
{
    // The result is not needed: a folder that cannot be opened gives an empty table, and a later
    // Refresh can fill it.
    ListFolder();
}

ResourceDirectory_Win::~ResourceDirectory_Win() = default;

bool ResourceDirectory_Win::ListFolder()
{
    // Refresh already holds the lock when it calls this, so the lock has to let the same thread
    // enter twice.
    ScopedCriticalSection lock(mLock);
    mFiles.clear();
    DIR* dir = opendir(GetPath().c_str());
    if (!dir)
        return false;
    while (struct dirent* entry = readdir(dir))
    {
        String name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // stat follows links, so a link to a file is listed, while a link to a folder and a link
        // that leads nowhere are passed over.
        if (stat((GetPath() + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        // Names that differ only in ASCII case share a Symbol, so of two such files the one
        // readdir returns last keeps the entry.
        mFiles[Symbol(name)] = name;
    }
    closedir(dir);
    return true;
}

void ResourceDirectory_Win::ClearLookup()
{
    mCachedSymbol = Symbol();
    mbCachedFound = false;
    mFullPath = GetPath();
}

void ResourceDirectory_Win::Refresh()
{
    ScopedCriticalSection lock(mLock);
    // ListFolder replaces the table but leaves the remembered lookup alone; without this a found
    // or not-found answer from the old table would survive the refresh.
    ClearLookup();
    ListFolder();
}

// Call with the lock held. It remembers the last name asked for, absent names included, so a
// repeated question skips the table. After a miss mFullPath still holds an earlier path, so
// callers must not use it unless this returned true.
bool ResourceDirectory_Win::Lookup(const Symbol& name)
{
    if (name == mCachedSymbol && !name.IsEmpty())
        return mbCachedFound;
    mCachedSymbol = name;
    mbCachedFound = false;
    auto it = mFiles.find(name);
    if (it == mFiles.end())
        return false;
    mbCachedFound = true;
    mFullPath = GetPath() + it->second;
    return true;
}

bool ResourceDirectory_Win::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    ScopedCriticalSection lock(mLock);
    for (const auto& [symbol, name] : mFiles)
        if (MatchesMask(mask, name))
            out.insert(name);
    return true;
}

bool ResourceDirectory_Win::GetSubDirectoryNames(ResourceNameSet& out, const String* mask)
{
    ScopedCriticalSection lock(mLock);
    // The table holds no folders, so this reads the disk on each call.
    DIR* dir = opendir(GetPath().c_str());
    if (!dir)
        return false;
    while (struct dirent* entry = readdir(dir))
    {
        String name(entry->d_name);
        // Dot-names are the hidden folders here ("." and ".." among them).
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st;
        if (stat((GetPath() + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The mask is tried on the bare folder name, though the full path goes out: in "data/",
        // the mask "pa*" matches "packs" and yields "data/packs/".
        if (!mask || WildcardMatch(mask->c_str(), name.c_str(), nullptr, eWildcard_Whole))
            out.insert(GetPath() + name + "/");
    }
    closedir(dir);
    return true;
}

bool ResourceDirectory_Win::HasResource(const Symbol& name, String*)
{
    ScopedCriticalSection lock(mLock);
    return Lookup(name);
}

int32_t ResourceDirectory_Win::GetResourceAccess(const Symbol& name)
{
    ScopedCriticalSection lock(mLock);
    if (!Lookup(name))
        return 0;
    struct stat st;
    // The table may still list a file that has since left the disk; it is then reported as absent.
    if (stat(mFullPath.c_str(), &st) != 0)
        return 0;
    return IsReadOnly(st) ? 1 : 3;
}

bool ResourceDirectory_Win::SetResourceAccess(const Symbol& name, int32_t access)
{
    ScopedCriticalSection lock(mLock);
    if (!Lookup(name))
        return false;
    struct stat st;
    if (stat(mFullPath.c_str(), &st) != 0)
        return false;
    return SetReadOnly(mFullPath.c_str(), st, (access & 0x2) == 0);
}

bool ResourceDirectory_Win::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info)
{
    ScopedCriticalSection lock(mLock);
    if (!Lookup(name))
        return false;
    struct stat st;
    if (stat(mFullPath.c_str(), &st) != 0)
        return false;
    info.mSize = static_cast<uint64_t>(st.st_size);
    info.mCreated = static_cast<int64_t>(st.st_ctime);
    info.mModified = static_cast<int64_t>(st.st_mtime);
    return true;
}

String ResourceDirectory_Win::GetResourceFileName(const Symbol& name)
{
    ScopedCriticalSection lock(mLock);
    if (!Lookup(name))
        return String();
    // Gives the spelling of the disk, whatever case the caller used: asking for "HERO.TXT" can
    // answer "Hero.txt".
    return mFullPath.Substring(mFullPath.rfind('/') + 1);
}

bool ResourceDirectory_Win::DeleteResource(const Symbol& name)
{
    ScopedCriticalSection lock(mLock);
    if (!Lookup(name))
        return false;
    struct stat st;
    if (stat(mFullPath.c_str(), &st) == 0)
        SetReadOnly(mFullPath.c_str(), st, false);
    if (unlink(mFullPath.c_str()) != 0)
        return false;
    // The entry goes only after unlink succeeded, so a file that could not be deleted stays
    // listed.
    mFiles.erase(name);
    ClearLookup();
    return true;
}

bool ResourceDirectory_Win::RenameResource(const Symbol& name, const String& newFileName)
{
    ScopedCriticalSection lock(mLock);
    if (!IsPlainFileName(newFileName))
        return false;
    String newPath = GetPath() + newFileName;
    if (newPath.size() > kMaxFilePath)
        return false;
    if (!Lookup(name))
        return false;
    Symbol newSymbol(newFileName);
    // The file the new name already names in another spelling is replaced, as the rename
    // replaces a file of that very spelling.
    String replaced;
    // With "b.txt" listed, renaming "a.txt" to "B.TXT" marks "b.txt" for removal. A mere change of
    // case keeps the Symbol and marks nothing, and neither does an identical spelling, since
    // rename itself overwrites that file and an unlink would then remove the result.
    if (newSymbol != name)
        if (auto it = mFiles.find(newSymbol); it != mFiles.end() && it->second != newFileName)
            replaced = GetPath() + it->second;
    if (rename(mFullPath.c_str(), newPath.c_str()) != 0)
        return false;
    // Done after the rename, so a failed rename costs neither file.
    if (!replaced.empty())
        unlink(replaced.c_str());
    // Erase before insert: when only the case changes both lines use the same key, and the other
    // order would drop the new entry.
    mFiles.erase(name);
    mFiles[newSymbol] = newFileName;
    mCachedSymbol = newSymbol;
    mbCachedFound = true;
    mFullPath = newPath;
    return true;
}

void ResourceDirectory_Win::CreateStream(Ptr<DataStream>& out, const String& fileName, int32_t mode)
{
    ScopedCriticalSection lock(mLock);
    // Cleared first, so every refusal below leaves the caller with a null stream.
    out = nullptr;
    if (!(mode & eResourceStream_Write) || !IsPlainFileName(fileName))
        return;
    String path = GetPath() + fileName;
    if (path.size() > kMaxFilePath)
        return;
    Symbol symbol(fileName);
    out = NameAsResource(OpenFileStream(path, mode, 0), GetAddress(), fileName);
    if (out)
    {
        // A listed name of the same Symbol gives way to the new spelling, on disk as well: the
        // table holds one file per name, and the old file left beside would be found in its
        // place at the next listing.
        if (auto it = mFiles.find(symbol); it != mFiles.end() && it->second != fileName)
            unlink((GetPath() + it->second).c_str());
        // Covers a new file and a new spelling alike; the remembered lookup follows, since it may
        // still say that this name is absent.
        mFiles[symbol] = fileName;
        mCachedSymbol = symbol;
        mbCachedFound = true;
        mFullPath = path;
    }
    else
        ClearLookup();
}

void ResourceDirectory_Win::OpenStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, int32_t flags)
{
    ScopedCriticalSection lock(mLock);
    out = nullptr;
    if (mode == 0)
        return;
    // Forces a fresh search of the table, so the path opened comes from the current entry.
    ClearLookup();
    if (!Lookup(name))
        return;
    // The index cannot insert an empty entry here, because Lookup has just found the name in the
    // table.
    out = NameAsResource(OpenFileStream(mFullPath, mode, flags == 1 ? 0 : 2), GetAddress(), mFiles[name]);
}
