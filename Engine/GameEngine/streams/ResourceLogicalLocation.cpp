/*
 * Implements the tree of named locations: a node keeps its children sorted by priority and answers
 * a query by asking them in that order. Every node is also linked into one process-wide list, used
 * for lookup by name or mask. A single lock guards the child sets and that list, but resource
 * queries walk a copy of the children, so this file doesn't hold the lock while a child answers.
 * DestroyAllLogicalLocations clears the tree and the list together and advances an era counter
 * that callers can compare.
 */
#include "streams/ResourceLogicalLocation.h"

#include <algorithm>
#include <atomic>

#include "core/CriticalSection.h"
#include "core/Wildcard.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Guards every child set and the list of all locations.
CriticalSection& LocationLock()
{
    static CriticalSection sLock;
    return sLock;
}

struct LocationList
{
    int32_t mCount = 0;
    ResourceLogicalLocation* mpHead = nullptr;
    ResourceLogicalLocation* mpTail = nullptr;
};

LocationList& AllLocations()
{
    static LocationList sList;
    return sList;
}

std::atomic<uint32_t> sEra{0};
} // namespace

// The acquire load pairs with the increment in DestroyAllLogicalLocations. A caller that stored an
// earlier value and now reads another knows that the locations of that time are deleted or about
// to be.
uint32_t GetLogicalLocationEra()
{
    return sEra.load(std::memory_order_acquire);
}

void PtrAdjustRefCount(ResourceLogicalLocation* location, int delta)
{
    location->AdjustRefCount(delta);
}

// New locations go to the head, so the name lookup below meets the newest first.
ResourceLogicalLocation::ResourceLogicalLocation(const Symbol& name) : mName(name)
{
    ScopedCriticalSection lock(LocationLock());
    LocationList& list = AllLocations();
    mpNext = list.mpHead;
    if (list.mpHead)
        list.mpHead->mpPrev = this;
    else
        list.mpTail = this;
    list.mpHead = this;
    ++list.mCount;
}

ResourceLogicalLocation::~ResourceLogicalLocation()
{
    // Declared outside the locked block, so the references to the children are dropped only after
    // the lock is released.
    std::vector<ChildEntry> children;
    {
        ScopedCriticalSection lock(LocationLock());
        LocationList& list = AllLocations();
        if (mpPrev)
            mpPrev->mpNext = mpNext;
        else if (list.mpHead == this)
            list.mpHead = mpNext;
        if (mpNext)
            mpNext->mpPrev = mpPrev;
        else if (list.mpTail == this)
            list.mpTail = mpPrev;
        --list.mCount;
        mpPrev = mpNext = nullptr;
        children.swap(mChildren);
    }
}

// Here the lock is held during the calls, unlike in the queries. A child using this same version
// enters it again on the same thread, so the lock must be re-entrant.
void ResourceLogicalLocation::Activate()
{
    ScopedCriticalSection lock(LocationLock());
    for (ChildEntry& entry : mChildren)
        entry.mpLocation->Activate();
}

void ResourceLogicalLocation::Deactivate()
{
    ScopedCriticalSection lock(LocationLock());
    for (ChildEntry& entry : mChildren)
        entry.mpLocation->Deactivate();
}

bool ResourceLogicalLocation::IsActive()
{
    return false;
}

// The copied entries hold references of their own. A child added or removed while a query runs
// doesn't disturb its loop; the next query sees the change.
std::vector<ResourceLogicalLocation::ChildEntry> ResourceLogicalLocation::SnapshotChildren()
{
    ScopedCriticalSection lock(LocationLock());
    return mChildren;
}

bool ResourceLogicalLocation::GetResourceAddresses(ResourceAddressMap& out, const String* mask)
{
    bool all = true;
    // The call stands left of && so that each child is asked even after one has returned false.
    // Results true, false, true: all three add their entries and the answer is false. With no
    // children the answer is true.
    for (ChildEntry& entry : SnapshotChildren())
        all = entry.mpLocation->GetResourceAddresses(out, mask) && all;
    return all;
}

bool ResourceLogicalLocation::GetResourceLocations(ResourceLocationMap& out, const String* mask)
{
    bool all = true;
    for (ChildEntry& entry : SnapshotChildren())
        all = entry.mpLocation->GetResourceLocations(out, mask) && all;
    return all;
}

bool ResourceLogicalLocation::GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    bool all = true;
    for (ChildEntry& entry : SnapshotChildren())
        all = entry.mpLocation->GetResourceSymbols(out, mask) && all;
    return all;
}

bool ResourceLogicalLocation::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    bool all = true;
    for (ChildEntry& entry : SnapshotChildren())
        all = entry.mpLocation->GetResourceNames(out, mask) && all;
    return all;
}

ResourceAddress ResourceLogicalLocation::LocateResourceAddress(const Symbol& name)
{
    Ptr<ResourceConcreteLocation> location = LocateConcreteLocation(name);
    if (!location)
        return ResourceAddress();
    // The address is built on the location that holds the resource, which may lie several levels
    // below this one.
    return ResourceAddressMakeChild(location->GetAddress(), name);
}

Ptr<ResourceConcreteLocation> ResourceLogicalLocation::LocateConcreteLocation(const Symbol& name)
{
    // The first answer ends the search, so priority decides: if children of priority 10 and 5 both
    // hold the name, the one with 10 is returned.
    for (ChildEntry& entry : SnapshotChildren())
        if (Ptr<ResourceConcreteLocation> found = entry.mpLocation->LocateConcreteLocation(name))
            return found;
    return Ptr<ResourceConcreteLocation>();
}

void ResourceLogicalLocation::CollectConcreteLocations(std::vector<Ptr<ResourceConcreteLocation>>& out)
{
    for (ChildEntry& entry : SnapshotChildren())
        entry.mpLocation->CollectConcreteLocations(out);
}

void ResourceLogicalLocation::AddChild(const Symbol& setName, int32_t priority, const Ptr<ResourceLogicalLocation>& child)
{
    if (!child)
        return;
    // A location under itself would send every search round for ever: refused.
    auto reaches = [this](auto& self, ResourceLogicalLocation* location) -> bool {
        // Searches depth-first from the new child for this location. If A already has child B,
        // adding A to B is refused, because the walk from A arrives at B; adding a location to
        // itself stops at the first test. The lambda receives itself as a parameter because it
        // can't refer to its own name while that is being deduced.
        if (location == this)
            return true;
        for (ChildEntry& entry : location->SnapshotChildren())
            if (self(self, entry.mpLocation.Get()))
                return true;
        return false;
    };
    if (reaches(reaches, child.Get()))
        return;
    ScopedCriticalSection lock(LocationLock());
    // Finds the first entry of lower priority and inserts before it, which keeps the order
    // descending and puts equal priorities in the order they were added. With 10, 5, 5 present, a
    // 7 goes after the 10 and another 5 goes last.
    auto it = std::find_if(mChildren.begin(), mChildren.end(),
                           [priority](const ChildEntry& e) { return e.mPriority < priority; });
    mChildren.insert(it, ChildEntry{setName, priority, child});
}

void ResourceLogicalLocation::RemoveChild(const Symbol& setName, const Ptr<ResourceLogicalLocation>& child)
{
    // Declared before the lock, so it is destroyed after it: the child's reference is dropped with
    // the lock released.
    ChildEntry removed;
    ScopedCriticalSection lock(LocationLock());
    // Both the set name and the child must match, and only the first such entry goes; a child
    // added twice needs two calls.
    for (auto it = mChildren.begin(); it != mChildren.end(); ++it)
        if (it->mSetName == setName && it->mpLocation == child)
        {
            removed = std::move(*it);
            mChildren.erase(it);
            return;
        }
}

void ResourceLogicalLocation::RemoveAllChildren()
{
    // Same order as in RemoveChild: the old entries are released after the lock.
    std::vector<ChildEntry> removed;
    ScopedCriticalSection lock(LocationLock());
    removed.swap(mChildren);
}

// Appends to three parallel vectors. One index describes one child across them only if they had
// equal lengths on entry.
void ResourceLogicalLocation::GetChildren(std::vector<Symbol>& locationNames, std::vector<Symbol>& setNames,
                                          std::vector<int32_t>& priorities)
{
    for (ChildEntry& entry : SnapshotChildren())
    {
        locationNames.push_back(entry.mpLocation->GetName());
        setNames.push_back(entry.mSetName);
        priorities.push_back(entry.mPriority);
    }
}

Ptr<ResourceLogicalLocation> FindLogicalLocation(const Symbol& name)
{
    ScopedCriticalSection lock(LocationLock());
    for (ResourceLogicalLocation* l = AllLocations().mpHead; l; l = l->mpNext)
        if (l->mName == name)
            return Ptr<ResourceLogicalLocation>(l);
    return Ptr<ResourceLogicalLocation>();
}

void GetLogicalLocationNames(ResourceSymbolSet& out)
{
    ScopedCriticalSection lock(LocationLock());
    for (ResourceLogicalLocation* l = AllLocations().mpHead; l; l = l->mpNext)
        out.insert(l->mName);
}

void FindLogicalLocations(std::set<Ptr<ResourceLogicalLocation>>& out, const String& mask)
{
    ScopedCriticalSection lock(LocationLock());
    for (ResourceLogicalLocation* l = AllLocations().mpHead; l; l = l->mpNext)
    {
        // A name whose text was never recorded is matched by its decimal value.
        String text = ResourceAddressRegistry::GetNameText(l->mName);
        if (WildcardMatch(mask.c_str(), text.c_str(), nullptr, eWildcard_Whole))
            out.insert(Ptr<ResourceLogicalLocation>(l));
    }
}

void DestroyAllLogicalLocations()
{
    // The pointers are gathered first because each destructor unlinks its object, which would
    // break a walk along the list itself.
    std::vector<ResourceLogicalLocation*> all;
    {
        ScopedCriticalSection lock(LocationLock());
        for (ResourceLogicalLocation* l = AllLocations().mpHead; l; l = l->mpNext)
            all.push_back(l);
    }
    // Children first, so no entry still counts a location being deleted.
    for (ResourceLogicalLocation* l : all)
        l->RemoveAllChildren();
    // Advanced before the first delete, so the new era is never later than the deletions it
    // announces.
    sEra.fetch_add(1, std::memory_order_acq_rel);
    // Deletes whatever the reference counts say, so pointers kept elsewhere end here. No lock is
    // held around the loop; each destructor takes it for itself.
    for (ResourceLogicalLocation* l : all)
        delete l;
}

// Concrete locations are included, since their constructor runs the base one that counts.
int32_t GetLogicalLocationCount()
{
    ScopedCriticalSection lock(LocationLock());
    return AllLocations().mCount;
}
