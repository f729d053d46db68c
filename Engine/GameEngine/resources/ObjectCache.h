#pragma once
// The one policy object that decides which loaded resource objects stay in memory: table access
// by address, unload and release of single entries, embedded objects, and the sweeps that
// unload what nobody uses.
#include <cstdint>

#include "core/String.h"
#include "resources/Handle.h"
#include "streams/ResourceAddress.h"

class HandleObjectInfo;
class MetaClassDescription;

class ObjectCache
{
public:
    ObjectCache();
    ~ObjectCache();
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    // The process-wide instance, null outside engine initialise and shutdown.
    static ObjectCache* Get();

    HandleBase FindHandle(const ResourceAddress& address);
    HandleBase FindOrCreateHandle(const ResourceAddress& address, MetaClassDescription* pType);
    HandleBase AddObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType);
    bool HasHandleObjectInfo(const ResourceAddress& address);
    bool RenameEntry(const ResourceAddress& address, const Symbol& newName);
    HandleBase FindHandleForObject(const void* pObject);
    // The type comes from the name's extension; none gives the empty handle.
    HandleBase GetHandleForName(const String& name);

    bool UnloadHandle(const HandleBase& handle);
    bool UnloadEntry(HandleObjectInfo* pInfo);
    bool ReleaseHandle(HandleBase& handle);
    void RemoveEntry(HandleObjectInfo* pInfo);
    static bool IsUnreferenced(const HandleObjectInfo* pInfo);

    HandleBase RegisterEmbeddedObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType);
    void UnregisterEmbeddedObject(const ResourceAddress& address);
    void ReleaseEmbeddedEntry(HandleObjectInfo* pInfo);

    bool DeleteResource(HandleBase& handle);
    // Copies the resource to the destination address: an in-memory entry for a "krcache"
    // destination, else through the type's copy operation (70).
    bool CopyResource(const HandleBase& source, const ResourceAddress& destination);

    int32_t FlushUnused();
    int32_t UnloadUnusedOfType(MetaClassDescription* pType);
    int32_t UnloadUnusedInLocation(const ResourceAddress& locationAddress);
    void PurgeStale(int32_t frames, bool byBatch);
    void ReleaseAllPins();
    void RetryFailedLoads();
    void LocateAll();

    // The memory budget check; the eviction policy plugs in here.
    void UpdateMemoryPressure(int32_t mode);

    // The default of meta operation 71 (delete a resource at its location).
    static int32_t MetaOperation_Operation71(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mLastWarningFrame = -1;
};

// The request of meta operation 71.
struct ResourceDeleteRequest
{
    HandleObjectInfo* mpInfo = nullptr;
    Symbol mName;
    LocationRef mLocation;
};

// The request of meta operation 70.
struct ResourceCopyRequest
{
    HandleObjectInfo* mpSource = nullptr;
    void* mpObject = nullptr; // the object the copy produced; the cache takes it over
    Symbol mSourceName;
    String mDestName;
    LocationRef mSourceLocation;
    LocationRef mDestLocation;
};

// How the cache asks a location to delete a name; installed by the location layer.
using ResourceDeleteHook = bool (*)(ResourceConcreteLocation* pLocation, const Symbol& name);
void SetResourceDeleteHook(ResourceDeleteHook hook);
