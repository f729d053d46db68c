/*
 * Switches named groups of location mappings in and out of the resource tree. Enable resolves the
 * two ends of each mapping and hangs each source under its destination with the set's name and
 * priority; Disable unloads what the sources supplied and takes them off again. Both then record
 * the change in the preferences, let the object cache locate its objects anew and send the
 * notices, in that order, since the later steps depend on the tree's new shape. Sets enter a
 * shared list when constructed, and one whose locations do not exist yet waits in a second list.
 */
#include "resources/ResourcePatchSet.h"

#include <algorithm>
#include <mutex>

#include "core/Seams.h"
#include "core/Console.h"
#include "core/Wildcard.h"
#include "meta/Map.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

using ActiveSets = Map<Symbol, int32_t, std::less<Symbol>>;
using StickySets = Set<Symbol, std::less<Symbol>>;

// Sets live until DestroyAll; the lists are main-thread state.
std::vector<ResourcePatchSet*>& AllSets()
{
    // Built on first use, so a set constructed during static initialisation already finds the list
    // ready.
    static std::vector<ResourcePatchSet*> sSets;
    return sSets;
}

std::vector<ResourcePatchSet*>& PendingSets()
{
    static std::vector<ResourcePatchSet*> sPending;
    return sPending;
}

// While this is null, or when it returns null, sets are switched without any record in the
// preferences.
ResourcePatchSet::PrefsFn sPrefs = nullptr;
ResourcePatchSet::NoticeFn sRescanNotice = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sResourcePatchSetSeams("ResourcePatchSet", {
    SEAM_VARIABLE("SetPrefsProvider", sPrefs),
    SEAM_VARIABLE("SetSoundNotices", sRescanNotice),
});
ResourcePatchSet::NoticeFn sPurgeNotice = nullptr;
// Enable calls it last, after the tree, the cache and the listeners have caught up; null skips it.
void (*sDiskCacheUpdate)() = nullptr;

// The preference under this key maps the name of each enabled set to its priority.
const Symbol& ActiveSetsKey()
{
    static const Symbol kKey("Resource Active Sets");
    return kKey;
}

// The preference under this key holds the names of the enabled sets that carry eFlag_Sticky.
const Symbol& StickySetsKey()
{
    static const Symbol kKey("Resource Sticky Sets");
    return kKey;
}

// An empty mask accepts everything, just as a null one does. A Symbol cannot be matched against
// wildcards, so its recorded text is used.
bool MatchesMask(const Symbol& name, const String* pMask)
{
    if (!pMask || pMask->empty())
        return true;
    String text = ResourceAddressRegistry::GetNameText(name);
    return WildcardMatch(pMask->c_str(), text.c_str(), nullptr, eWildcard_Whole);
}

void NotifyRescan()
{
    if (sRescanNotice)
        sRescanNotice();
}

void NotifyPurge()
{
    if (sPurgeNotice)
        sPurgeNotice();
}

// Every name the sources list.
std::vector<Symbol> AllNamesIn(const std::vector<Ptr<ResourceLogicalLocation>>& sources)
{
    // Gathering into a map first means that a name held by several sources comes out once.
    ResourceAddressMap all;
    for (const Ptr<ResourceLogicalLocation>& source : sources)
        source->GetResourceAddresses(all, nullptr);
    std::vector<Symbol> names;
    names.reserve(all.size());
    for (const auto& [name, address] : all)
        names.push_back(name);
    return names;
}

// Table visitor; the context is the vector of names RelocatableNamesIn passes in. It always
// continues, so the whole table is seen, and whether a source holds the name is settled
// afterwards.
HandleObjectInfoTable::VisitResult CollectRelocatable(HandleObjectInfo* pInfo, void* pContext)
{
    if (pInfo->HasFlag(HandleObjectInfo::eFlag_Relocatable))
        static_cast<std::vector<Symbol>*>(pContext)->push_back(pInfo->GetObjectName());
    return HandleObjectInfoTable::eVisit_Continue;
}

// The names the sources hold that have a relocatable record, the only ones a locator handle
// finds. A set of archives holds far more names than the table has records, so each record's
// name is asked of the sources (a location holds a name exactly when it lists it) instead of
// listing every name of the sources.
std::vector<Symbol> RelocatableNamesIn(const std::vector<Ptr<ResourceLogicalLocation>>& sources)
{
    std::vector<Symbol> names;
    if (HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get())
        pTable->ForEach(&CollectRelocatable, &names);
    // unique removes only neighbours, hence the sort, which also gives the name order
    // UnloadResources works in.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The sources' trees are walked once: a walk for each name copied every child list on the
    // way, which made disabling a set cost names times locations in allocations.
    std::vector<Ptr<ResourceConcreteLocation>> holders;
    for (const Ptr<ResourceLogicalLocation>& source : sources)
        source->CollectConcreteLocations(holders);
    // The order of the pointers means nothing; it only brings equal ones together, so a location
    // reached through two sources is asked once per name.
    std::sort(holders.begin(), holders.end(),
              [](const Ptr<ResourceConcreteLocation>& a, const Ptr<ResourceConcreteLocation>& b) { return a.Get() < b.Get(); });
    holders.erase(std::unique(holders.begin(), holders.end(),
                              [](const Ptr<ResourceConcreteLocation>& a, const Ptr<ResourceConcreteLocation>& b) {
                                  return a.Get() == b.Get();
                              }),
                  holders.end());
    auto held = [&holders](const Symbol& name) {
        for (const Ptr<ResourceConcreteLocation>& holder : holders)
            if (holder->HoldsResource(name))
                return true;
        return false;
    };
    // Each remaining name costs at most one question per distinct location, and the first that
    // holds it ends the search.
    names.erase(std::remove_if(names.begin(), names.end(), [&held](const Symbol& name) { return !held(name); }),
                names.end());
    return names;
}

// Call once the tree has its new shape: a load that failed before may now find its file, and a
// name may now belong to another location. Without an object cache there is nothing to bring up to
// date.
void AfterLocationsChanged()
{
    if (ObjectCache* pCache = ObjectCache::Get())
    {
        pCache->RetryFailedLoads();
        pCache->LocateAll();
    }
}

} // namespace

void PtrAdjustRefCount(ResourcePatchSet* pSet, int delta)
{
    // Counted, never freed by the count: sets are deleted only at shutdown.
    pSet->mRefCount.fetch_add(delta);
}

void SetResourcePatchSetDiskCacheHook(void (*update)())
{
    sDiskCacheUpdate = update;
}

ResourcePatchSet::ResourcePatchSet()
{
    AllSets().push_back(this);
}

// Both lists hold plain pointers, so a set has to leave both or the next walk would touch freed
// memory.
ResourcePatchSet::~ResourcePatchSet()
{
    std::vector<ResourcePatchSet*>& all = AllSets();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    std::vector<ResourcePatchSet*>& pending = PendingSets();
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
}

void ResourcePatchSet::Print()
{
    ConsolePrintf("Resource set %s\n", ResourceAddressRegistry::GetNameText(mName).c_str());
    for (const SetData& mapping : mMappings)
        ConsolePrintf("  %s <- %s\n", ResourceAddressRegistry::GetNameText(mapping.mDstLocation).c_str(),
                      ResourceAddressRegistry::GetNameText(mapping.mSrcLocation).c_str());
}

// Only records the pair. A set that is already enabled does not attach it, because Enable returns
// at once for such a set.
void ResourcePatchSet::AddMapping(const Symbol& source, const Symbol& destination)
{
    SetData mapping;
    mapping.mSrcLocation = source;
    mapping.mDstLocation = destination;
    mMappings.Add(mapping);
}

// Nothing keeps two sets from sharing a name; the one constructed first is found.
Ptr<ResourcePatchSet> ResourcePatchSet::Find(const Symbol& name)
{
    for (ResourcePatchSet* pSet : AllSets())
    {
        if (pSet->mName == name)
            return Ptr<ResourcePatchSet>(pSet);
    }
    return Ptr<ResourcePatchSet>();
}

void ResourcePatchSet::GetSetNames(std::set<Symbol>& out, const String* pMask)
{
    for (ResourcePatchSet* pSet : AllSets())
    {
        if (MatchesMask(pSet->mName, pMask))
            out.insert(pSet->mName);
    }
}

void ResourcePatchSet::GetSets(std::map<Symbol, Ptr<ResourcePatchSet>>& out, const String* pMask)
{
    for (ResourcePatchSet* pSet : AllSets())
    {
        // emplace keeps an entry that is already there, so of two sets with one name the first
        // constructed stays, as in Find.
        if (MatchesMask(pSet->mName, pMask))
            out.emplace(pSet->mName, Ptr<ResourcePatchSet>(pSet));
    }
}

void ResourcePatchSet::GetPendingSets(std::vector<Ptr<ResourcePatchSet>>& out)
{
    for (ResourcePatchSet* pSet : PendingSets())
        out.push_back(Ptr<ResourcePatchSet>(pSet));
}

void ResourcePatchSet::DestroyAll()
{
    PendingSets().clear();
    // Works on a copy because each destructor erases its set from the shared list, which would
    // upset a loop running over that list.
    std::vector<ResourcePatchSet*> sets = AllSets();
    for (ResourcePatchSet* pSet : sets)
        delete pSet;
    AllSets().clear();
}

// Mappings are tried in the order they were added and the first source that has the name wins. It
// does not matter whether the set is enabled, and a source that does not exist is passed over.
Ptr<ResourceConcreteLocation> ResourcePatchSet::LocateConcreteLocation(const Symbol& name)
{
    for (const SetData& mapping : mMappings)
    {
        Ptr<ResourceLogicalLocation> source = FindLogicalLocation(mapping.mSrcLocation);
        if (!source)
            continue;
        if (Ptr<ResourceConcreteLocation> found = source->LocateConcreteLocation(name))
            return found;
    }
    return Ptr<ResourceConcreteLocation>();
}

ResourceAddress ResourcePatchSet::LocateResourceAddress(const Symbol& name)
{
    Ptr<ResourceConcreteLocation> location = LocateConcreteLocation(name);
    return location ? ResourceAddressMakeChild(location->GetAddress(), name) : ResourceAddress();
}

bool ResourcePatchSet::GetResourceAddresses(ResourceAddressMap& out, const String* pMask)
{
    bool all = true;
    for (const SetData& mapping : mMappings)
    {
        Ptr<ResourceLogicalLocation> source = FindLogicalLocation(mapping.mSrcLocation);
        // The call stands before "&& all" on purpose of evaluation order: the other way round, one
        // failed source would keep all later ones from being listed. A mapping without a source
        // does not make the result false.
        if (source)
            all = source->GetResourceAddresses(out, pMask) && all;
    }
    return all;
}

// Unloads in passes, because one object may keep another in use. If "a" is used by "b", the first
// pass puts "a" aside and unloads "b", and the second unloads "a". Two objects that hold each
// other stop the loop with a pass that frees nothing, and both are reported.
bool ResourcePatchSet::UnloadResources(std::vector<Symbol>* pNotUnloaded)
{
    std::vector<Ptr<ResourceLogicalLocation>> sources;
    for (const SetData& mapping : mMappings)
    {
        if (Ptr<ResourceLogicalLocation> source = FindLogicalLocation(mapping.mSrcLocation))
            sources.push_back(source);
    }
    // Without a cache the loop below does not run, so every name the sources list counts as not
    // unloaded.
    ObjectCache* pCache = ObjectCache::Get();
    // In name order, like the listing of the sources they come from.
    std::vector<Symbol> names = pCache ? RelocatableNamesIn(sources) : AllNamesIn(sources);
    bool progress = true;
    while (progress && !names.empty() && pCache)
    {
        progress = false;
        std::vector<Symbol> waiting;
        for (const Symbol& name : names)
        {
            HandleBase handle = pCache->FindHandle(ResourceAddress(name, eResourceScheme_Locator));
            HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
            const bool relocatable = pInfo && pInfo->HasFlag(HandleObjectInfo::eFlag_Relocatable);
            if (pInfo && pInfo->IsLoaded() && relocatable)
            {
                if (handle.CanUnload())
                {
                    // The handle above is ours; it does not keep the object.
                    if (pInfo->Unload())
                        progress = true;
                    pInfo->DropRelocatableLocation();
                }
                else
                {
                    waiting.push_back(name); // unloading another object may release this one
                }
                continue;
            }
            // Records with nothing to unload let go of their location too, as the sources are
            // about to enter or leave the tree.
            if (pInfo)
                pInfo->DropRelocatableLocation();
        }
        // Only refused names go into the next pass, so what is left after the loop is exactly what
        // could not be unloaded.
        names.swap(waiting);
    }
    if (names.empty())
        return true;
    for (const Symbol& name : names)
    {
        if (pNotUnloaded)
            pNotUnloaded->push_back(name);
        ConsoleLogf(1, "ResourceLocation", "Resource set %s: could not unload %s\n",
                    ResourceAddressRegistry::GetNameText(mName).c_str(),
                    ResourceAddressRegistry::GetNameText(name).c_str());
    }
    return false;
}

bool ResourcePatchSet::Enable(bool unloadFirst, bool force)
{
    if (IsEnabled())
        return true;
    // All mappings are resolved before the tree is touched, so a missing location cannot leave the
    // set half attached.
    std::vector<std::pair<Ptr<ResourceLogicalLocation>, Ptr<ResourceLogicalLocation>>> resolved;
    for (const SetData& mapping : mMappings)
    {
        Ptr<ResourceLogicalLocation> source = FindLogicalLocation(mapping.mSrcLocation);
        Ptr<ResourceLogicalLocation> destination = FindLogicalLocation(mapping.mDstLocation);
        if (!source || !destination)
        {
            // The set waits here until someone enables it again; the search keeps repeated
            // attempts from listing it twice.
            std::vector<ResourcePatchSet*>& pending = PendingSets();
            if (std::find(pending.begin(), pending.end(), this) == pending.end())
                pending.push_back(this);
            return false;
        }
        resolved.emplace_back(source, destination);
    }
    std::vector<ResourcePatchSet*>& pending = PendingSets();
    // Every location exists now, so the set stops waiting even if the unload below refuses.
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    // force matters only together with unloadFirst: it goes on although some objects stayed
    // loaded.
    if (unloadFirst && !UnloadResources(nullptr) && !force)
        return false;
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    for (auto& [source, destination] : resolved)
    {
        // Only a source hung directly under the root is activated here, and that happens before it
        // is attached; Disable undoes the two steps in reverse.
        if (root && destination.Get() == root.Get())
            source->Activate();
        destination->AddChild(mName, mPriority, source);
    }
    mFlags |= eFlag_Enabled;
    if (PropertySet* pPrefs = sPrefs ? sPrefs() : nullptr)
    {
        // The whole map is read, changed and written back, so the entries of other sets survive.
        ActiveSets active;
        pPrefs->GetKeyValue(ActiveSetsKey(), active);
        active[mName] = mPriority;
        pPrefs->SetKeyValue(ActiveSetsKey(), active, true);
        if (mFlags & eFlag_Sticky)
        {
            StickySets sticky;
            pPrefs->GetKeyValue(StickySetsKey(), sticky);
            sticky.insert(mName);
            pPrefs->SetKeyValue(StickySetsKey(), sticky, true);
        }
    }
    AfterLocationsChanged();
    NotifyRescan();
    if (sDiskCacheUpdate)
        sDiskCacheUpdate();
    return true;
}

// Unloading comes first, while the sources are still attached. A refusal changes nothing in the
// tree unless force is set, and pNotUnloaded receives the names that stayed loaded in either case.
bool ResourcePatchSet::Disable(bool force, std::vector<Symbol>* pNotUnloaded)
{
    if (!UnloadResources(pNotUnloaded) && !force)
        return false;
    Ptr<ResourceLogicalLocation> root = GetRootLocation();
    for (const SetData& mapping : mMappings)
    {
        Ptr<ResourceLogicalLocation> source = FindLogicalLocation(mapping.mSrcLocation);
        Ptr<ResourceLogicalLocation> destination = FindLogicalLocation(mapping.mDstLocation);
        // A location that has gone does not stop the others from being detached, whereas Enable
        // gives up on the first one missing.
        if (!source || !destination)
            continue;
        destination->RemoveChild(mName, source);
        if (root && destination.Get() == root.Get())
            source->Deactivate();
    }
    mFlags &= ~eFlag_Enabled;
    if (PropertySet* pPrefs = sPrefs ? sPrefs() : nullptr)
    {
        ActiveSets active;
        pPrefs->GetKeyValue(ActiveSetsKey(), active);
        // Removes this set's entry alone; the rest of the map is written back as it was read.
        active.erase(mName);
        pPrefs->SetKeyValue(ActiveSetsKey(), active, true);
        if (mFlags & eFlag_Sticky)
        {
            StickySets sticky;
            pPrefs->GetKeyValue(StickySetsKey(), sticky);
            sticky.erase(mName);
            pPrefs->SetKeyValue(StickySetsKey(), sticky, true);
        }
    }
    AfterLocationsChanged();
    NotifyRescan();
    // Sent after the rescan notice, and only when a set is disabled; Enable sends the rescan
    // alone.
    NotifyPurge();
    return true;
}

// Passing null switches the record in the preferences off.
void ResourcePatchSet::SetPrefsProvider(PrefsFn fn)
{
    sPrefs = fn;
}

// Sets both notices at once, so a null for either silences that one even if it was set before.
void ResourcePatchSet::SetSoundNotices(NoticeFn rescan, NoticeFn stalePurge)
{
    sRescanNotice = rescan;
    sPurgeNotice = stalePurge;
}
