/*
 * Presents one opened archive as a read-only concrete location and keeps all such locations in a
 * list, oldest first. Queries and reads go to the owned KRArchive2, while requests to write or
 * create give null. Activate, Deactivate, SetCacheMode, the destructor and ReloadArchive share
 * mbCachingStarted, which is true between a StartCaching and its StopCaching. The free functions
 * at the end create a location, find it by file name, or swap its reader.
 */
#include "streams/ResourceLocation_KRArchive.h"

#include "core/Wildcard.h"
#include "streams/DataStream.h"
#include "streams/KRArchive2.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
struct ArchiveList
{
    int32_t mCount = 0;
    ResourceLocation_KRArchive* mpHead = nullptr;
    ResourceLocation_KRArchive* mpTail = nullptr;
};

ArchiveList& Archives()
{
    static ArchiveList sList;
    return sList;
}

// The concrete location holding the file's address (the first ancestor with no name).
const ResourceAddress* HostAddressOf(const ResourceAddress& file)
{
    // Climbs until an ancestor has an empty name. With a named parent P1 whose own parent P2 has
    // an empty name, the result is P2; if P1 has no parent, P1 itself is returned. A file without
    // a parent gives null.
    const ResourceAddress* current = file.mpParent;
    while (current && !current->mName.IsEmpty() && current->mpParent)
        current = current->mpParent;
    return current;
}
} // namespace

// Takes ownership of the archive, which must not be null. Registry index 1 lets FindByAddress see
// the location. The cache mode is only stored: caching starts with Activate or SetCacheMode.
ResourceLocation_KRArchive::ResourceLocation_KRArchive(const Symbol& name, KRArchive2* archive, const String& fileName,
                                                       int32_t cacheMode)
    : ResourceConcreteLocation(name, 1), mpArchive(archive), mFileName(fileName)
{
    ArchiveList& list = Archives();
    mpArchivePrev = list.mpTail;
    if (list.mpTail)
        list.mpTail->mpArchiveNext = this;
    else
        list.mpHead = this;
    list.mpTail = this;
    ++list.mCount;
    mCacheMode = cacheMode;
}

ResourceLocation_KRArchive::~ResourceLocation_KRArchive()
{
    ArchiveList& list = Archives();
    if (mpArchivePrev)
        mpArchivePrev->mpArchiveNext = mpArchiveNext;
    else
        list.mpHead = mpArchiveNext;
    if (mpArchiveNext)
        mpArchiveNext->mpArchivePrev = mpArchivePrev;
    else
        list.mpTail = mpArchivePrev;
    --list.mCount;
    // Caching has to stop while the reader still exists, so this comes before the delete.
    if (mbCachingStarted)
    {
        mbCachingStarted = false;
        mpArchive->StopCaching();
    }
    delete mpArchive;
    mpArchive = nullptr;
}

// A second call doesn't start caching again. With eArchiveCache_None the location becomes active
// without caching.
void ResourceLocation_KRArchive::Activate()
{
    mbActive = true;
    if (!mbCachingStarted && mCacheMode != eArchiveCache_None)
    {
        mpArchive->StartCaching(mCacheMode);
        mbCachingStarted = true;
    }
}

// mCacheMode is kept, so the next Activate resumes caching in the same mode.
void ResourceLocation_KRArchive::Deactivate()
{
    mbActive = false;
    if (mbCachingStarted)
    {
        mbCachingStarted = false;
        mpArchive->StopCaching();
    }
}

bool ResourceLocation_KRArchive::GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    return mpArchive->GetResourceSymbols(out, mask);
}

bool ResourceLocation_KRArchive::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    return mpArchive->GetResourceNames(out, mask);
}

const ResourceAddress& ResourceLocation_KRArchive::GetAddress()
{
    return mpArchive->GetAddress();
}

bool ResourceLocation_KRArchive::HasResource(const Symbol& name)
{
    return mpArchive->HasResource(name);
}

int32_t ResourceLocation_KRArchive::GetResourceAccess(const Symbol& name)
{
    return HasResource(name) ? eResourceAccess_Read : eResourceAccess_None;
}

bool ResourceLocation_KRArchive::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info)
{
    return mpArchive->GetResourceInfo(name, info);
}

String ResourceLocation_KRArchive::GetResourceName(const Symbol& name)
{
    return mpArchive->GetResourceName(name, 0);
}

Ptr<DataStream> ResourceLocation_KRArchive::OpenStream(const Symbol& name, int32_t mode, int32_t)
{
    // Tests the bit, not the whole value: read and write together (0x3) is refused as well.
    if (mode & eResourceStream_Write)
        return nullptr;
    return mpArchive->OpenResource(name);
}

void ResourceLocation_KRArchive::SetCacheMode(int32_t mode)
{
    // With no caching running, any mode is accepted and caching starts at once, whether or not the
    // location is active.
    if (!mbCachingStarted)
    {
        mCacheMode = mode;
        if (mode != eArchiveCache_None)
        {
            mpArchive->StartCaching(mode);
            mbCachingStarted = true;
        }
        return;
    }
    // While caching runs, only two changes count: DiskAsync to DiskSync, and any mode to None. Any
    // other request is ignored and the stored mode stays, so asking for DiskAsync (2) while in
    // Memory (0) leaves 0.
    if (mCacheMode == eArchiveCache_DiskAsync && mode == eArchiveCache_DiskSync)
    {
        mCacheMode = eArchiveCache_DiskSync;
        mpArchive->MakeCachingSynchronous();
    }
    else if (mode == eArchiveCache_None)
    {
        mCacheMode = eArchiveCache_None;
        mpArchive->StopCaching();
        mbCachingStarted = false;
    }
}

bool ResourceLocation_KRArchive::IsCaching()
{
    return mbCachingStarted && mpArchive->IsCaching();
}

// Null makes CreateStream return before it calls the created hook.
Ptr<DataStream> ResourceLocation_KRArchive::DoCreateStream(const String&, int32_t)
{
    return nullptr;
}

Ptr<ResourceConcreteLocation> CreateArchiveLocation(const Symbol& locationName, const Ptr<DataStream>& file,
                                                    int32_t cacheMode)
{
    // An existing location is returned as it is; the file and cache mode passed in are then not
    // used.
    if (Ptr<ResourceConcreteLocation> existing = ResourceConcreteLocation::Find(locationName))
        return existing;
    if (!file)
        return nullptr;
    KRArchive2* archive = KRArchive2::Open(file);
    if (!archive)
        return nullptr;
    String fileName;
    // The file's name is asked of the location that holds it, since the stream's address has only
    // the Symbol. If no such location is registered, fileName keeps its default value and the
    // archive location is still made.
    if (const ResourceAddress* host = HostAddressOf(file->mResourceName))
        if (Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::FindByAddress(*host))
            fileName = location->GetResourceName(file->mResourceName.mName);
    return Ptr<ResourceConcreteLocation>(new ResourceLocation_KRArchive(locationName, archive, fileName, cacheMode));
}

// Walks from the oldest archive, so of two with the same file name the first created is returned.
Ptr<ResourceConcreteLocation> FindArchiveLocation(const String& fileName)
{
    for (ResourceLocation_KRArchive* l = Archives().mpHead; l; l = l->mpArchiveNext)
        if (l->mFileName == fileName)
            return Ptr<ResourceConcreteLocation>(l);
    return nullptr;
}

void FindArchiveFileNames(ResourceNameSet& out, const String& mask)
{
    for (ResourceLocation_KRArchive* l = Archives().mpHead; l; l = l->mpArchiveNext)
        if (WildcardMatch(mask.c_str(), l->mFileName.c_str(), nullptr, eWildcard_Whole))
            out.insert(l->mFileName);
}

KRArchive2* ReloadArchive(const Ptr<ResourceConcreteLocation>& location, const Ptr<DataStream>& file)
{
    auto* archiveLocation = dynamic_cast<ResourceLocation_KRArchive*>(location.Get());
    if (!archiveLocation || !file)
        return nullptr;
    // The new reader is opened before the old one is touched, so a failure leaves the location as
    // it was.
    KRArchive2* fresh = KRArchive2::Open(file);
    if (!fresh)
        return nullptr;
    // The old container must not stay with the disk cache once its reader is gone.
    if (archiveLocation->mbCachingStarted)
        archiveLocation->mpArchive->StopCaching();
    // Pointers obtained earlier from GetArchive are dead from here on.
    delete archiveLocation->mpArchive;
    archiveLocation->mpArchive = fresh;
    // mbCachingStarted stayed true through the swap, so it still tells that the new reader has to
    // start, in the stored mode.
    if (archiveLocation->mbCachingStarted)
        fresh->StartCaching(archiveLocation->mCacheMode);
    return fresh;
}
