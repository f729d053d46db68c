/*
 * Keeps the concrete locations in two process-wide lists and answers resource queries by joining
 * what child locations report with what the location itself holds. The constructor links an object
 * in and the destructor takes it out; the static lookups walk the lists under the same lock. The
 * gathering queries mostly let the ResourceLogicalLocation version fill the output from the
 * children first, then add their own names through virtual methods of the derived class.
 * CreateStream wraps the derived DoCreateStream and reports the new resource to a hook, and
 * MirrorLocation copies through these same calls.
 */
#include "streams/ResourceConcreteLocation.h"

#include "core/Seams.h"
#include "core/CriticalSection.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
struct RegistryList
{
    int32_t mCount = 0;
    ResourceConcreteLocation* mpHead = nullptr;
    ResourceConcreteLocation* mpTail = nullptr;
};

// Built on first use, so a location made during static initialisation finds it ready. The queries
// below hold this lock while the base class takes its own child lock, so code needing both must
// take this one first.
CriticalSection& LocationsLock()
{
    static CriticalSection sLock;
    return sLock;
}

// 0 gives the first list and every other index the second: 5 gives sLists[1].
RegistryList& Registry(int32_t index)
{
    static RegistryList sLists[2];
    return sLists[index == 0 ? 0 : 1];
}

std::atomic<ResourceConcreteLocation::ResourceCreatedHook> sResourceCreatedHook{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sResourceConcreteLocationSeams("ResourceConcreteLocation", {
    SEAM_VARIABLE("SetResourceCreatedHook", sResourceCreatedHook.load()),
});
} // namespace

int32_t PtrAdjustRefCount(ResourceConcreteLocation* location, int delta)
{
    return location->AdjustConcreteRefCount(delta);
}

// Each call needs an UnlockLocations on the same thread; a location query made in between simply
// enters the lock again.
void ResourceConcreteLocation::LockLocations()
{
    LocationsLock().Enter();
}

void ResourceConcreteLocation::UnlockLocations()
{
    LocationsLock().Leave();
}

void ResourceConcreteLocation::SetResourceCreatedHook(ResourceCreatedHook hook)
{
    sResourceCreatedHook.store(hook);
}

// The base constructor has already put the object in the list of all locations; this adds the
// registry link. The index is reduced to 0 or 1 here, so the destructor unlinks from the same
// list.
ResourceConcreteLocation::ResourceConcreteLocation(const Symbol& name, int32_t registryIndex)
    : ResourceLogicalLocation(name), mRegistryIndex(registryIndex == 0 ? 0 : 1)
{
    ScopedCriticalSection lock(LocationsLock());
    RegistryList& list = Registry(mRegistryIndex);
    mpRegistryNext = list.mpHead;
    if (list.mpHead)
        list.mpHead->mpRegistryPrev = this;
    else
        list.mpTail = this;
    list.mpHead = this;
    ++list.mCount;
}

// Runs before the base destructor, so registry lookups stop finding the object while its base part
// is still whole.
ResourceConcreteLocation::~ResourceConcreteLocation()
{
    ScopedCriticalSection lock(LocationsLock());
    RegistryList& list = Registry(mRegistryIndex);
    // With A, B, C linked and B going, A's next becomes C and C's previous becomes A; at either
    // end the head or tail moves instead.
    if (mpRegistryPrev)
        mpRegistryPrev->mpRegistryNext = mpRegistryNext;
    else
        list.mpHead = mpRegistryNext;
    if (mpRegistryNext)
        mpRegistryNext->mpRegistryPrev = mpRegistryPrev;
    else
        list.mpTail = mpRegistryPrev;
    --list.mCount;
    mpRegistryPrev = mpRegistryNext = nullptr;
}

bool ResourceConcreteLocation::RenameResource(const Symbol&, const String&)
{
    return false;
}

// Appends without looking for duplicates: a location reached through two parents appears twice.
void ResourceConcreteLocation::CollectConcreteLocations(std::vector<Ptr<ResourceConcreteLocation>>& out)
{
    ResourceLogicalLocation::CollectConcreteLocations(out);
    out.push_back(Ptr<ResourceConcreteLocation>(this));
}

bool ResourceConcreteLocation::HoldsResource(const Symbol& name)
{
    ScopedCriticalSection lock(LocationsLock());
    return HasResource(name);
}

Ptr<ResourceConcreteLocation> ResourceConcreteLocation::LocateConcreteLocation(const Symbol& name)
{
    ScopedCriticalSection lock(LocationsLock());
    if (Ptr<ResourceConcreteLocation> found = ResourceLogicalLocation::LocateConcreteLocation(name))
        return found;
    if (HasResource(name))
        return Ptr<ResourceConcreteLocation>(this);
    return Ptr<ResourceConcreteLocation>();
}

bool ResourceConcreteLocation::GetResourceAddresses(ResourceAddressMap& out, const String* mask)
{
    ScopedCriticalSection lock(LocationsLock());
    ResourceLogicalLocation::GetResourceAddresses(out, mask);
    // The own names go to a separate set first, because the output may already hold children's
    // entries that must stay.
    ResourceSymbolSet symbols;
    GetResourceSymbols(symbols, mask);
    const ResourceAddress& address = GetAddress();
    for (const Symbol& name : symbols)
        if (out.find(name) == out.end())
            out.emplace(name, ResourceAddressMakeChild(address, name));
    return true;
}

bool ResourceConcreteLocation::GetResourceLocations(ResourceLocationMap& out, const String* mask)
{
    ScopedCriticalSection lock(LocationsLock());
    ResourceLogicalLocation::GetResourceLocations(out, mask);
    ResourceSymbolSet symbols;
    GetResourceSymbols(symbols, mask);
    for (const Symbol& name : symbols)
        if (out.find(name) == out.end())
            out.emplace(name, Ptr<ResourceConcreteLocation>(this));
    return true;
}

// Unlike the two queries above, this one doesn't ask the children: only names from this location's
// GetResourceSymbols are added.
bool ResourceConcreteLocation::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    ScopedCriticalSection lock(LocationsLock());
    ResourceSymbolSet symbols;
    GetResourceSymbols(symbols, mask);
    for (const Symbol& name : symbols)
        out.insert(GetResourceName(name));
    return true;
}

Ptr<DataStream> ResourceConcreteLocation::CreateStream(const String& name, int32_t mode)
{
    Ptr<DataStream> stream = DoCreateStream(name, mode);
    if (!stream)
        return stream;
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook. It runs before the caller has the stream, hence before the caller writes any data.
    if (ResourceCreatedHook hook = sResourceCreatedHook.load())
        hook(ResourceAddressMakeChild(GetAddress(), std::string_view(name)));
    return stream;
}

// List 0 is searched before list 1, and each from its newest entry, so with equal names an older
// location in list 0 still beats a newer one in list 1.
Ptr<ResourceConcreteLocation> ResourceConcreteLocation::Find(const Symbol& name)
{
    ScopedCriticalSection lock(LocationsLock());
    for (int32_t index = 0; index < 2; ++index)
        for (ResourceConcreteLocation* l = Registry(index).mpHead; l; l = l->mpRegistryNext)
            if (l->GetName() == name)
                return Ptr<ResourceConcreteLocation>(l);
    return Ptr<ResourceConcreteLocation>();
}

// Searches list 1 only: a location built with registry index 0 is not found by address.
Ptr<ResourceConcreteLocation> ResourceConcreteLocation::FindByAddress(const ResourceAddress& address)
{
    ScopedCriticalSection lock(LocationsLock());
    for (ResourceConcreteLocation* l = Registry(1).mpHead; l; l = l->mpRegistryNext)
        if (l->GetAddress() == address)
            return Ptr<ResourceConcreteLocation>(l);
    return Ptr<ResourceConcreteLocation>();
}

void ResourceConcreteLocation::CollectLocationNames(ResourceSymbolSet& out)
{
    ScopedCriticalSection lock(LocationsLock());
    for (int32_t index = 0; index < 2; ++index)
        for (ResourceConcreteLocation* l = Registry(index).mpHead; l; l = l->mpRegistryNext)
            out.insert(l->GetName());
}

int32_t ResourceConcreteLocation::MirrorLocation(const Ptr<ResourceConcreteLocation>& destination,
                                                 const Ptr<ResourceConcreteLocation>& source, bool deleteOthers)
{
    if (!destination || !source)
        return 0;
    ResourceNameSet names;
    source->GetResourceNames(names, nullptr);
    // Starts as everything in the destination and loses each name that was copied. Source {a, b}
    // and destination {b, c}: both copies succeed, 2 is returned and only c is left to delete.
    ResourceSymbolSet existing;
    destination->GetResourceSymbols(existing, nullptr);
    int32_t copied = 0;
    for (const String& name : names)
    {
        Symbol symbol(name);
        Ptr<DataStream> in = source->OpenStream(symbol, eResourceStream_Read, 0);
        if (!in)
            continue;
        Ptr<DataStream> out = destination->CreateStream(name, eResourceStream_Write);
        if (!out)
            continue;
        if (in->Copy(out, 0, 0, 0) != 0)
        {
            ++copied;
            existing.erase(symbol);
        }
    }
    if (deleteOthers)
        for (const Symbol& symbol : existing)
            destination->DeleteResource(symbol);
    return copied;
}
