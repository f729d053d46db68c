#pragma once
#include "streams/ResourceConcreteLocation.h"

class KRArchive2;

// Archive cache modes.
enum ArchiveCacheMode : int32_t
{
    eArchiveCache_None = -1,
    eArchiveCache_Memory = 0,    // "mem": the whole file read into memory
    eArchiveCache_DiskSync = 1,  // "hddsync"
    eArchiveCache_DiskAsync = 2, // "hddasync"
};

// One archive file as a concrete location. Owns its reader, remembers the archive's file name,
// and drives the background caching of the file by its cache mode. Archive locations are made,
// found and dropped on the main thread; the archive list takes no lock.
class ResourceLocation_KRArchive : public ResourceConcreteLocation
{
public:
    ResourceLocation_KRArchive(const Symbol& name, KRArchive2* archive, const String& fileName, int32_t cacheMode);
    ~ResourceLocation_KRArchive() override;

    void Activate() override;
    void Deactivate() override;
    bool IsActive() override { return mbActive; }
    bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask) override;
    bool GetResourceNames(ResourceNameSet& out, const String* mask) override;
    const ResourceAddress& GetAddress() override;
    bool HasResource(const Symbol& name) override;
    int32_t GetResourceAccess(const Symbol& name) override;
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override;
    String GetResourceName(const Symbol& name) override;
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t mode, int32_t hint) override;
    bool DeleteResource(const Symbol&) override { return false; }
    bool RenameResource(const Symbol&, const String&) override { return false; }
    void SetCacheMode(int32_t mode) override;
    bool IsCaching() override;
    Ptr<DataStream> DoCreateStream(const String&, int32_t) override;

    KRArchive2* GetArchive() const { return mpArchive; }
    const String& GetFileName() const { return mFileName; }
    int32_t GetCacheMode() const { return mCacheMode; }
    bool IsCachingStarted() const { return mbCachingStarted; }

private:
    friend KRArchive2* ReloadArchive(const Ptr<ResourceConcreteLocation>& location, const Ptr<DataStream>& file);
    friend Ptr<ResourceConcreteLocation> FindArchiveLocation(const String& fileName);
    friend void FindArchiveFileNames(ResourceNameSet& out, const String& mask);

    ResourceLocation_KRArchive* mpArchivePrev = nullptr;
    ResourceLocation_KRArchive* mpArchiveNext = nullptr;
    KRArchive2* mpArchive;
    String mFileName;
    bool mbActive = false;
    bool mbCachingStarted = false;
    int32_t mCacheMode = eArchiveCache_None;
};

// The location of that name when one exists (of any class, reading nothing); otherwise a new
// archive location on the file, or null when the file is not an archive.
Ptr<ResourceConcreteLocation> CreateArchiveLocation(const Symbol& locationName, const Ptr<DataStream>& file,
                                                    int32_t cacheMode);
// By the archive's file name, exactly (case matters).
Ptr<ResourceConcreteLocation> FindArchiveLocation(const String& fileName);
// Adds the file name of every archive location that the wildcard mask matches (case ignored).
void FindArchiveFileNames(ResourceNameSet& out, const String& mask);
// Replaces the archive of an archive location; null (the old one kept) when the file is no archive.
KRArchive2* ReloadArchive(const Ptr<ResourceConcreteLocation>& location, const Ptr<DataStream>& file);
