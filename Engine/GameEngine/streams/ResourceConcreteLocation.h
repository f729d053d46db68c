#pragma once
#include <atomic>
#include <cstdint>

#include "streams/ResourceLogicalLocation.h"

class DataStream;
class ResourceConcreteLocation;

// What a location reports about one resource. Callers zero the sizes and set mReserved to -1.
struct ResourceLocationInfo
{
    uint64_t mSize = 0;        // bytes of the resource's data
    uint64_t mOffset = 0;      // where the data starts in its physical container (0 for plain files)
    uint64_t mPreloadSize = 0; // bytes worth reading ahead; 0 when unknown
    int32_t mReserved = -1;
    // Seconds since 1970 (UTC); set by directories only. Stand in for the engine's date stamp.
    int64_t mCreated = 0;
    int64_t mModified = 0;
};

// Resource access flags.
enum ResourceAccess : int32_t
{
    eResourceAccess_None = 0,
    eResourceAccess_Read = 0x1,
    eResourceAccess_Write = 0x2,
};

// Stream modes of OpenStream and DoCreateStream.
enum ResourceStreamMode : int32_t
{
    eResourceStream_Read = 0x1,
    eResourceStream_Write = 0x2,
};

// Reference hook of Ptr<ResourceConcreteLocation>: counts, never frees. Returns the previous count.
int32_t PtrAdjustRefCount(ResourceConcreteLocation* location, int delta);

// A place that holds resources: a folder, an archive, a bundle. Every concrete location is in
// one of two registry lists (newest first) from construction to destruction, so it can be found
// by name and by address.
class ResourceConcreteLocation : public ResourceLogicalLocation
{
public:
    ~ResourceConcreteLocation() override;

    bool IsActive() override { return false; }
    // Children first (an existing entry always wins), then this location's own names.
    bool GetResourceAddresses(ResourceAddressMap& out, const String* mask) override;
    bool GetResourceLocations(ResourceLocationMap& out, const String* mask) override;
    bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask) override = 0;
    bool GetResourceNames(ResourceNameSet& out, const String* mask) override;
    // A child's answer first, else this location when it holds the name.
    Ptr<ResourceConcreteLocation> LocateConcreteLocation(const Symbol& name) override;
    void CollectConcreteLocations(std::vector<Ptr<ResourceConcreteLocation>>& out) override;
    // HasResource under the lock LocateConcreteLocation takes.
    bool HoldsResource(const Symbol& name);

    virtual const ResourceAddress& GetAddress() = 0;
    virtual bool HasResource(const Symbol& name) = 0;
    virtual int32_t GetResourceAccess(const Symbol& name) = 0;
    virtual bool SetResourceAccess(const Symbol& name, int32_t flags) = 0;
    virtual bool MakeResourceWritable(const Symbol& name) = 0;
    virtual bool ReservedQuery(const Symbol&) { return false; }
    virtual bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) = 0;
    virtual String GetResourceName(const Symbol& name) = 0;
    virtual Ptr<DataStream> OpenStream(const Symbol& name, int32_t mode, int32_t hint) = 0;
    virtual bool DeleteResource(const Symbol& name) = 0;
    virtual bool RenameResource(const Symbol& name, const String& newName);
    virtual void SetCacheMode(int32_t) {}
    virtual bool IsCaching() { return false; }
    virtual Ptr<DataStream> DoCreateStream(const String& name, int32_t mode) = 0;

    // The entry for creating a resource: DoCreateStream, then a handle that asked for the name
    // before the file existed is told where it now lives.
    Ptr<DataStream> CreateStream(const String& name, int32_t mode);

    static Ptr<ResourceConcreteLocation> Find(const Symbol& name);
    static Ptr<ResourceConcreteLocation> FindByAddress(const ResourceAddress& address);
    static void CollectLocationNames(ResourceSymbolSet& out);
    // Copies every resource of source into destination; with deleteOthers, removes destination
    // resources the source lacks (and those whose copy moved nothing). Returns the count copied.
    static int32_t MirrorLocation(const Ptr<ResourceConcreteLocation>& destination,
                                  const Ptr<ResourceConcreteLocation>& source, bool deleteOthers);

    // The process-wide locations lock (re-entrant), held across the registry-wide queries.
    static void LockLocations();
    static void UnlockLocations();

    // Called by CreateStream with the new resource's address; the handle table installs it.
    using ResourceCreatedHook = void (*)(const ResourceAddress& address);
    static void SetResourceCreatedHook(ResourceCreatedHook hook);

    int32_t AdjustConcreteRefCount(int32_t delta) { return mConcreteRefCount.fetch_add(delta); }
    int32_t GetConcreteRefCount() const { return mConcreteRefCount.load(); }
    int32_t GetRegistryIndex() const { return mRegistryIndex; }

protected:
    ResourceConcreteLocation(const Symbol& name, int32_t registryIndex);

private:
    ResourceConcreteLocation* mpRegistryPrev = nullptr;
    ResourceConcreteLocation* mpRegistryNext = nullptr;
    std::atomic<int32_t> mConcreteRefCount{0};
    int32_t mRegistryIndex;
};
