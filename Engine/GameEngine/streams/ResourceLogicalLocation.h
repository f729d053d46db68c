#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "core/String.h"
#include "streams/ResourceAddress.h"

class ResourceConcreteLocation;
class ResourceLogicalLocation;

// The collections the location queries fill. Ordered like the engine's Set and Map.
using ResourceSymbolSet = std::set<Symbol>;
using ResourceNameSet = std::set<String>;
using ResourceAddressMap = std::map<Symbol, ResourceAddress>;
using ResourceLocationMap = std::map<Symbol, Ptr<ResourceConcreteLocation>>;

// Reference hook of Ptr<ResourceLogicalLocation>: counts, never frees (locations live until
// DestroyAllLogicalLocations).
void PtrAdjustRefCount(ResourceLogicalLocation* location, int delta);

// A named node of the location tree. Children (logical or concrete locations) are attached by
// resource sets under a set name and a priority and are searched highest priority first;
// children of equal priority in the order they were attached.
class ResourceLogicalLocation
{
public:
    explicit ResourceLogicalLocation(const Symbol& name);
    ResourceLogicalLocation(const ResourceLogicalLocation&) = delete;
    ResourceLogicalLocation& operator=(const ResourceLogicalLocation&) = delete;
    virtual ~ResourceLogicalLocation();

    virtual void Activate();
    virtual void Deactivate();
    virtual bool IsActive();
    // The queries ask every child in order (earlier children's entries win); true when all
    // children answered true.
    virtual bool GetResourceAddresses(ResourceAddressMap& out, const String* mask);
    virtual bool GetResourceLocations(ResourceLocationMap& out, const String* mask);
    virtual bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask);
    virtual bool GetResourceNames(ResourceNameSet& out, const String* mask);
    // The located concrete location's own address made child with the name; empty when none.
    virtual ResourceAddress LocateResourceAddress(const Symbol& name);
    // The first child, in order, that finds the name.
    virtual Ptr<ResourceConcreteLocation> LocateConcreteLocation(const Symbol& name);
    // Every concrete location at or under this one (repeats included): for asking many names of
    // one tree without walking it for each name.
    virtual void CollectConcreteLocations(std::vector<Ptr<ResourceConcreteLocation>>& out);

    void AddChild(const Symbol& setName, int32_t priority, const Ptr<ResourceLogicalLocation>& child);
    // Removes the first entry with this set name and location; nothing when none matches.
    void RemoveChild(const Symbol& setName, const Ptr<ResourceLogicalLocation>& child);
    void RemoveAllChildren();
    // One element per entry, in search order.
    void GetChildren(std::vector<Symbol>& locationNames, std::vector<Symbol>& setNames, std::vector<int32_t>& priorities);

    const Symbol& GetName() const { return mName; }
    // Returns the previous count.
    int32_t AdjustRefCount(int32_t delta) { return mRefCount.fetch_add(delta); }
    int32_t GetRefCount() const { return mRefCount.load(); }

    struct ChildEntry
    {
        Symbol mSetName;
        int32_t mPriority = 0;
        Ptr<ResourceLogicalLocation> mpLocation;
    };

protected:
    // The children as they are now; later changes do not affect the copy.
    std::vector<ChildEntry> SnapshotChildren();

private:
    friend void DestroyAllLogicalLocations();
    friend Ptr<ResourceLogicalLocation> FindLogicalLocation(const Symbol& name);
    friend void GetLogicalLocationNames(ResourceSymbolSet& out);
    friend void FindLogicalLocations(std::set<Ptr<ResourceLogicalLocation>>& out, const String& mask);

    std::atomic<int32_t> mRefCount{0};
    Symbol mName;
    ResourceLogicalLocation* mpPrev = nullptr;
    ResourceLogicalLocation* mpNext = nullptr;
    std::vector<ChildEntry> mChildren;
};

// The first location of that name, newest first (concrete locations included).
Ptr<ResourceLogicalLocation> FindLogicalLocation(const Symbol& name);
void GetLogicalLocationNames(ResourceSymbolSet& out);
// Every location whose name text matches the wildcard mask.
void FindLogicalLocations(std::set<Ptr<ResourceLogicalLocation>>& out, const String& mask);
// Engine shutdown: removes every location's children, then deletes every location.
void DestroyAllLogicalLocations();
// Grows with every DestroyAllLogicalLocations: a reference taken in an earlier era points at a
// location that no longer exists.
uint32_t GetLogicalLocationEra();
int32_t GetLogicalLocationCount();
