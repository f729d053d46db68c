/*
 * Keeps one process-wide list of folder objects, with no two sharing an address, and builds the
 * larger folder operations from the basic ones. FindOrCreate turns a path into a listed folder,
 * reusing an entry when the address matches. Bulk deletion, the subfolder walk and copying are
 * loops or sequences over listing, opening, creating and deleting. The list owns its entries until
 * DestroyAll deletes them.
 */
#include "resources/ResourceDirectory.h"

#include <vector>

#include "resources/DataStreamDeferred.h"
#include "resources/ParsedResourceAddress.h"
#include "streams/DataStream.h"

namespace
{
// Singly linked through each folder's mpNext, in order of registration. Head and tail are both
// null when the list is empty; the tail lets Register append without a walk.
struct DirectoryList
{
    ResourceDirectory* mpHead = nullptr;
    ResourceDirectory* mpTail = nullptr;
    int32_t mCount = 0;
};

DirectoryList& Directories()
{
    // Built on the first call, so it is ready even for code running during static initialisation.
    static DirectoryList sList;
    return sList;
}
} // namespace

ResourceDirectory::ResourceDirectory(const String& path)
    : mPath(path), mAddress(ParseResourceAddress(path, eResourceScheme_File))
{
}

ResourceDirectory::~ResourceDirectory()
{
    mAddress = ResourceAddress();
}

bool ResourceDirectory::IsPlainFileName(const String& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Plain char may be signed: without the cast a byte such as 0xC3 would compare as -61, fall
    // below 0x20 and be refused as a control character.
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

bool ResourceDirectory::DeleteAllResources()
{
    ResourceNameSet names;
    GetResourceNames(names, nullptr);
    bool all = true;
    // DeleteResource stands left of the && so that it still runs after an earlier failure;
    // swapped, the first failure would stop all further deletions.
    for (const String& name : names)
        all = DeleteResource(Symbol(name)) && all;
    return all;
}

bool ResourceDirectory::GetAllSubDirectories(ResourceNameSet& out, const String* mask)
{
    ResourceNameSet immediate;
    bool all = GetSubDirectoryNames(immediate, mask);
    for (const String& path : immediate)
    {
        // Passing false keeps the walk from creating folders. One that cannot be found is skipped
        // without making the result false. Those found join the directory list and stay there.
        Ptr<ResourceDirectory> sub = FindOrCreate(path, false);
        if (!sub)
            continue;
        out.insert(sub->GetPath());
        // Recurses with the same mask, so a folder the mask leaves out is not searched for deeper
        // matches either.
        all = sub->GetAllSubDirectories(out, mask) && all;
    }
    return all;
}

bool ResourceDirectory::RenameResource(const Symbol&, const String&)
{
    return false;
}

bool ResourceDirectory::CopyResource(const Symbol& source, const String& targetFileName, bool overwrite)
{
    if (!IsPlainFileName(targetFileName))
        return false;
    Symbol target(targetFileName);
    // Copying a resource onto itself succeeds here, whatever overwrite says, before a write stream
    // could be opened on the file being read.
    if (target == source)
        return true;
    if (!overwrite && HasResource(target, nullptr))
        return false;
    // The source is opened before the target is created, so a missing source leaves an existing
    // target untouched.
    Ptr<DataStream> in;
    OpenStream(in, source, eResourceStream_Read, 0);
    if (!in)
        return false;
    Ptr<DataStream> out;
    CreateStream(out, targetFileName, eResourceStream_Write);
    if (!out)
        return false;
    return in->Copy(out, 0, 0, 0) != 0;
}

void ResourceDirectory::OpenResourceStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, bool deferred)
{
    out = nullptr;
    if (!deferred)
    {
        OpenStream(out, name, mode, 0);
        return;
    }
    ResourceLocationInfo info;
    if (!GetResourceInfo(name, info))
        return;
    out = new DataStreamDeferred(this, name, String(), mode, info);
}

void ResourceDirectory::CreateResourceStream(Ptr<DataStream>& out, const String& fileName, int32_t mode, bool deferred)
{
    out = nullptr;
    if (!deferred)
    {
        CreateStream(out, fileName, mode);
        return;
    }
    if (!IsPlainFileName(fileName))
        return;
    Symbol name(fileName);
    // A file about to be created may well have no information yet, so a failed lookup is not an
    // error here, unlike in OpenResourceStream. The reset discards anything the lookup left half
    // filled.
    ResourceLocationInfo info;
    if (!GetResourceInfo(name, info))
        info = ResourceLocationInfo();
    out = new DataStreamDeferred(this, name, fileName, mode, info);
}

int32_t ResourceDirectory::GetListedCount()
{
    return Directories().mCount;
}

ResourceDirectory* ResourceDirectory::FindByAddress(const ResourceAddress& address)
{
    for (ResourceDirectory* d = Directories().mpHead; d; d = d->mpNext)
        if (d->mAddress == address)
            return d;
    return nullptr;
}

Ptr<ResourceDirectory> ResourceDirectory::FindOrCreate(const String& path, bool create)
{
    // Parsed as a directory keeps its own path, so relative paths are found again too.
    if (ResourceDirectory* existing = FindByAddress(ParseResourceAddress(path, eResourceScheme_File)))
        return Ptr<ResourceDirectory>(existing);
    // Not yet listed, so this function must either delete it or hand it to Register.
    ResourceDirectory* made = CreateWin32Directory(path, create);
    if (!made)
        return Ptr<ResourceDirectory>();
    if (ResourceDirectory* existing = FindByAddress(made->mAddress))
    {
        // Another spelling of a listed folder (a missing trailing slash, for example).
        delete made;
        return Ptr<ResourceDirectory>(existing);
    }
    Register(made);
    return Ptr<ResourceDirectory>(made);
}

bool ResourceDirectory::Register(ResourceDirectory* directory)
{
    // On false the list has not taken the folder, and ownership stays with the caller.
    if (!directory || FindByAddress(directory->mAddress))
        return false;
    DirectoryList& list = Directories();
    directory->mpNext = nullptr;
    if (list.mpTail)
        list.mpTail->mpNext = directory;
    else
        list.mpHead = directory;
    list.mpTail = directory;
    ++list.mCount;
    return true;
}

void ResourceDirectory::RefreshAll()
{
    for (ResourceDirectory* d = Directories().mpHead; d; d = d->mpNext)
        d->Refresh();
}

void ResourceDirectory::DestroyAll()
{
    // First listed, first destroyed; each leaves the list before its destructor runs.
    DirectoryList& list = Directories();
    while (list.mCount != 0 && list.mpHead)
    {
        ResourceDirectory* d = list.mpHead;
        list.mpHead = d->mpNext;
        // Clearing the tail along with the last entry keeps the list consistent during the delete;
        // otherwise a later Register would link onto a destroyed folder.
        if (!list.mpHead)
            list.mpTail = nullptr;
        d->mpNext = nullptr;
        --list.mCount;
        delete d;
    }
    list.mpHead = list.mpTail = nullptr;
    list.mCount = 0;
}
