/*
 * Keeps one process-wide record of the location tree's root and a default concrete location, and
 * answers lookups by name through that root. The root has to be created before the user folder is
 * attached, because attaching links the folder under it. Most queries copy the root into a counted
 * pointer under the lock and walk the tree after the lock is released. With no root they report
 * false or return an empty result.
 */
#include "resources/ResourceRoots.h"

#include "core/CriticalSection.h"
#include "resources/ResourcePatchSet.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
struct Roots
{
    CriticalSection mLock;
    // A plain pointer that holds no reference, unlike mpDefault, so it has to be cleared once the
    // location is gone.
    ResourceLogicalLocation* mpRoot = nullptr;
    Ptr<ResourceConcreteLocation> mpDefault;
};

Roots& GetRoots()
{
    // Built on the first call, so it is ready however early that call comes.
    static Roots sRoots;
    return sRoots;
}

// A one-mapping resource set that attaches a folder to a new logical location; the set stays
// in the list of sets (scripts see it by name), the location in the list of locations.
void AttachFolder(const char* setName, const char* logicalName, const Ptr<ResourceConcreteLocation>& folder)
{
    ResourcePatchSet* pSet = new ResourcePatchSet();
    pSet->SetName(ResourceAddressRegistry::NameSymbol(setName));
    Symbol logical = ResourceAddressRegistry::NameSymbol(logicalName);
    // With a null folder the set stays without mappings, but the set and the logical location are
    // still made.
    if (folder)
        pSet->AddMapping(folder->GetName(), logical);
    // Has to exist before the enable, which fails and leaves the set pending while a mapped
    // location is missing.
    new ResourceLogicalLocation(logical);
    pSet->Enable(false, true);
}
} // namespace

void CreateRootLocation()
{
    Roots& roots = GetRoots();
    ScopedCriticalSection lock(roots.mLock);
    // A repeated call keeps the existing root and whatever is attached to it.
    if (!roots.mpRoot)
        roots.mpRoot = new ResourceLogicalLocation(ResourceAddressRegistry::NameSymbol("<>"));
}

void ForgetRootLocation()
{
    Roots& roots = GetRoots();
    ScopedCriticalSection lock(roots.mLock);
    roots.mpRoot = nullptr;
    roots.mpDefault = nullptr;
}

Ptr<ResourceLogicalLocation> GetRootLocation()
{
    Roots& roots = GetRoots();
    ScopedCriticalSection lock(roots.mLock);
    return Ptr<ResourceLogicalLocation>(roots.mpRoot);
}

void SetUserLocation(const Ptr<ResourceConcreteLocation>& userFolder)
{
    AttachFolder("User Data", "<User>", userFolder);
    Ptr<ResourceLogicalLocation> user = FindLogicalLocation(Symbol("<User>"));
    // Without a root the folder is still mapped to its logical location, but lookups from the root
    // do not reach it through this call.
    if (Ptr<ResourceLogicalLocation> root = GetRootLocation(); root && user)
        root->AddChild(ResourceAddressRegistry::NameSymbol("User"), kUserLocationPriority, user);
}

void SetTempLocation(const Ptr<ResourceConcreteLocation>& tempFolder)
{
    AttachFolder("Temp Space", "<Temp>", tempFolder);
}

void SetDefaultLocation(const Ptr<ResourceConcreteLocation>& location)
{
    Roots& roots = GetRoots();
    ScopedCriticalSection lock(roots.mLock);
    roots.mpDefault = location;
}

Ptr<ResourceConcreteLocation> GetDefaultLocation()
{
    Roots& roots = GetRoots();
    ScopedCriticalSection lock(roots.mLock);
    return roots.mpDefault;
}

bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    if (!root)
        return false;
    root->GetResourceSymbols(out, mask);
    return true;
}

bool GetResourceNames(ResourceNameSet& out, const String* mask)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    if (!root)
        return false;
    root->GetResourceNames(out, mask);
    return true;
}

bool GetResourceLocations(ResourceLocationMap& out, const String* mask)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    if (!root)
        return false;
    root->GetResourceLocations(out, mask);
    return true;
}

bool GetResourceAddresses(ResourceAddressMap& out, const String* mask)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    if (!root)
        return false;
    root->GetResourceAddresses(out, mask);
    return true;
}

ResourceAddress LocateResourceAddress(const Symbol& name)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    // A missing root gives a default-constructed address, so callers need no separate check for
    // startup or shutdown.
    return root ? root->LocateResourceAddress(name) : ResourceAddress();
}

Ptr<ResourceConcreteLocation> LocateResource(const Symbol& name)
{
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    return root ? root->LocateConcreteLocation(name) : Ptr<ResourceConcreteLocation>();
}

bool ResourceIsLocatable(const Symbol& name)
{
    Roots& roots = GetRoots();
    // Held for the whole search, unlike in the other queries: the raw pointer is used directly,
    // and ForgetRootLocation waits until the search ends.
    ScopedCriticalSection lock(roots.mLock);
    return roots.mpRoot && roots.mpRoot->LocateConcreteLocation(name);
}
