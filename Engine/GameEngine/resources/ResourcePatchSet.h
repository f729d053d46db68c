#pragma once
// A resource set: a named, prioritised list of mappings, each attaching a source location to a
// destination location of the location tree. Enabling attaches every source under the set's
// name and priority; disabling detaches them. Both first unload what the change would shadow
// and afterwards make the object cache look its locations up again.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceLogicalLocation.h"

class PropertySet;
class ResourceConcreteLocation;
class ResourcePatchSet;

void PtrAdjustRefCount(ResourcePatchSet* pSet, int delta);

class ResourcePatchSet
{
public:
    enum : uint32_t
    {
        eFlag_Enabled = 0x2,
        eFlag_Dynamic = 0x4,
        eFlag_Bootable = 0x8,
        eFlag_Sticky = 0x10,
    };

    struct SetData
    {
        Symbol mSrcLocation;
        Symbol mDstLocation;
    };

    ResourcePatchSet();
    virtual ~ResourcePatchSet();
    ResourcePatchSet(const ResourcePatchSet&) = delete;
    ResourcePatchSet& operator=(const ResourcePatchSet&) = delete;

    virtual void Print();

    void SetName(const Symbol& name) { mName = name; }
    const Symbol& GetName() const { return mName; }
    void SetPriority(int32_t priority) { mPriority = priority; }
    int32_t GetPriority() const { return mPriority; }
    uint32_t& GetFlags() { return mFlags; }
    bool IsEnabled() const { return (mFlags & eFlag_Enabled) != 0; }

    // Takes effect at the next enable.
    void AddMapping(const Symbol& source, const Symbol& destination);
    const DCArray<SetData>& GetMappings() const { return mMappings; }

    static Ptr<ResourcePatchSet> Find(const Symbol& name);
    static void GetSetNames(std::set<Symbol>& out, const String* pMask);
    static void GetSets(std::map<Symbol, Ptr<ResourcePatchSet>>& out, const String* pMask);
    static void GetPendingSets(std::vector<Ptr<ResourcePatchSet>>& out);
    // At shutdown: empties the pending list, then deletes every set.
    static void DestroyAll();

    Ptr<ResourceConcreteLocation> LocateConcreteLocation(const Symbol& name);
    ResourceAddress LocateResourceAddress(const Symbol& name);
    bool GetResourceAddresses(ResourceAddressMap& out, const String* pMask);

    // False when objects from the set's sources could not be unloaded (named in pNotUnloaded).
    bool UnloadResources(std::vector<Symbol>* pNotUnloaded);
    // False (and pending) while a mapped location is missing; false when shadowed objects stay
    // loaded unless forced.
    bool Enable(bool unloadFirst, bool force);
    bool Disable(bool force, std::vector<Symbol>* pNotUnloaded);

    // The user preferences that keep "Resource Active Sets" and "Resource Sticky Sets", and the
    // sound system's notices; the engine installs them, tests too.
    using PrefsFn = PropertySet* (*)();
    using NoticeFn = void (*)();
    static void SetPrefsProvider(PrefsFn fn);
    // Enabling asks for a bank-map rescan; disabling for a rescan and a stale sound-data purge.
    static void SetSoundNotices(NoticeFn rescan, NoticeFn stalePurge);

    std::atomic<int32_t> mRefCount{0};

private:
    Symbol mName;
    int32_t mPriority = 0;
    uint32_t mFlags = 0;
    DCArray<SetData> mMappings;
};

// Seam for the disk cache's update after an enable; set by the disk cache.
void SetResourcePatchSetDiskCacheHook(void (*update)());
