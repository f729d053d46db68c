// Script functions that query, enable and disable resource sets, and that test and steer
// resource locations and archives. The sets and locations the assembly script makes at
// start-up come from the resource framer's own functions.
#include <map>
#include <optional>
#include <set>

#include "core/Console.h"
#include "lua.hpp"
#include "resources/DiskCache.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "script/ResourceFramer.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLocation_KRArchive.h"
#include "streams/ResourceLogicalLocation.h"

using namespace ScriptArgs;

namespace {

// The script functions here share one pattern: they read their arguments off the Lua stack, clear
// it with lua_settop(L, 0), do their work on the copies and push the results. Sets are found by
// Symbol through FindSet, while NameText keeps a printable form of the same argument for reports.
// A missing set is answered in different ways, as false, as nil or with no result, so a script
// must know which function it called. Archive functions look up a concrete location by name
// instead, and waiting for an archive's caching suspends the calling script thread. The table at
// the end binds the script names to the functions.
String NameText(lua_State* L, int index)
{
    if (ScriptManager::IsSymbol(L, index))
        return ScriptManager::ToSymbol(L, index).AsDecimalString();
    return Str(L, index);
}

// Must run before the caller clears the stack, since it reads the argument at index. The result is
// null when no set has that Symbol, and callers test it before use.
Ptr<ResourcePatchSet> FindSet(lua_State* L, int index)
{
    return ResourcePatchSet::Find(ScriptManager::ToSymbol(L, index));
}

void ReportMissingSet(const char* function, const String& name)
{
    ScriptManager::ReportLine("ScriptError", "%s: no resource set %s", function, name.c_str());
}

// A missing set is passed over without a report, and the script gets no result either way.
int ResourceSetChangePriority(lua_State* L)
{
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    const int32_t priority = Int(L, 2);
    lua_settop(L, 0);
    if (set)
        set->SetPriority(priority);
    return 0;
}

// This is the quiet test: unlike most of its neighbours it reports nothing for a missing set, so
// scripts can probe with it.
int ResourceSetExists(lua_State* L)
{
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, set ? 1 : 0);
    return 1;
}

int ResourceSetEnabled(lua_State* L)
{
    const String name = NameText(L, 1);
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    lua_settop(L, 0);
    // A miss is printed to the console with the script's location and does not end the call: the
    // push below still gives false. To the script, false therefore means either disabled or
    // missing.
    if (!set)
        ConsolePrintf("ResourceSetEnabled: no resource set %s %s\n", name.c_str(),
                    ScriptManager::GetScriptLocation().c_str());
    lua_pushboolean(L, set && set->IsEnabled() ? 1 : 0);
    return 1;
}

// One flag of the set; no result (and a report) for a missing set.
template <uint32_t kFlag>
int ResourceSetFlag(lua_State* L)
{
    const String name = NameText(L, 1);
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    lua_settop(L, 0);
    if (!set)
    {
        // The three registered instantiations share this text, so the report carries only the
        // common start of their names.
        ReportMissingSet("ResourceSetIs", name);
        // No value is pushed here. Lua turns a missing result into nil where a value is expected,
        // so a plain condition in a script still takes it as not true.
        return 0;
    }
    lua_pushboolean(L, (set->GetFlags() & kFlag) != 0 ? 1 : 0);
    return 1;
}

// The result has three forms: nil for a missing set, false when nothing was disabled, and true
// when Disable succeeded.
int ResourceSetDisable(lua_State* L)
{
    const String name = NameText(L, 1);
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    const bool force = Bool(L, 2);
    lua_settop(L, 0);
    if (!set)
    {
        ReportMissingSet("ResourceSetDisable", name);
        lua_pushnil(L);
        return 1;
    }
    // Without force, a set that is already disabled is answered with false and Disable is not
    // called. With force the call goes through even then, so Disable(true, nullptr) can run on a
    // disabled set.
    if (!set->IsEnabled() && !force)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, set->Disable(force, nullptr) ? 1 : 0);
    return 1;
}

// A missing set holds nothing: false, where answering true would tell a script that a
// resource exists which no location can give.
int ResourceSetResourceExists(lua_State* L)
{
    const String name = NameText(L, 1);
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    const Symbol resource = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    if (!set)
    {
        ReportMissingSet("ResourceSetResourceExists", name);
        lua_pushboolean(L, 0);
        return 1;
    }
    // Existence is judged by the address: an empty address means the set cannot locate the
    // resource.
    lua_pushboolean(L, set->LocateResourceAddress(resource).IsEmpty() ? 0 : 1);
    return 1;
}

// The text locate gives for the resource (arg 2) in the set (arg 1); nil, with a report, when
// the set is missing or does not hold the resource.
template <class Locate>
int PushSetResourceText(lua_State* L, const char* function, Locate locate)
{
    const String name = NameText(L, 1);
    Ptr<ResourcePatchSet> set = FindSet(L, 1);
    // Argument 2 is read twice, as text for the report and as a Symbol for the lookup. Both reads
    // must come before the stack is cleared.
    const String resourceText = NameText(L, 2);
    const Symbol resource = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    // The locate callback runs only when the set exists, so it can take a reference. Its own empty
    // result means that the set lacks the resource, and the two failures are told apart below so
    // that just one report is made.
    const std::optional<String> text = set ? locate(*set, resource) : std::nullopt;
    if (!set)
        ReportMissingSet(function, name);
    else if (!text)
        ScriptManager::ReportLine("ScriptError", "%s: %s is not in resource set %s", function, resourceText.c_str(),
                                  name.c_str());
    if (text)
        PushString(L, *text);
    else
        lua_pushnil(L);
    return 1;
}

int ResourceSetResourceGetURL(lua_State* L)
{
    return PushSetResourceText(L, "ResourceSetResourceGetURL",
                               [](ResourcePatchSet& set, const Symbol& resource) -> std::optional<String> {
                                   // The address is tested before it is turned into text, so a
                                   // resource the set lacks becomes nil with a report and not the
                                   // text of an empty address.
                                   const ResourceAddress address = set.LocateResourceAddress(resource);
                                   if (address.IsEmpty())
                                       return std::nullopt;
                                   return ResourceAddressAsString(address);
                               });
}

int ResourceSetResourceGetLocationID(lua_State* L)
{
    return PushSetResourceText(L, "ResourceSetResourceGetLocationID",
                               [](ResourcePatchSet& set, const Symbol& resource) -> std::optional<String> {
                                   // This asks for the location that holds the resource, not for
                                   // its address. The script receives the location's name Symbol
                                   // as AsDecimalString gives it.
                                   Ptr<ResourceConcreteLocation> location = set.LocateConcreteLocation(resource);
                                   if (!location)
                                       return std::nullopt;
                                   return location->GetName().AsDecimalString();
                               });
}

int ResourceSetDefaultLocation(lua_State* L)
{
    String text = Str(L, 1);
    lua_settop(L, 0);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // An unknown location leaves the current default in place, and nothing is reported.
    if (Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::Find(Symbol(text)))
        SetDefaultLocation(location);
    return 0;
}

int ResourceSetGetAll(lua_State* L)
{
    const String mask = Str(L, 1);
    const bool dynamicOnly = Bool(L, 2);
    const bool bootableOnly = Bool(L, 3);
    const bool stickyOnly = Bool(L, 4);
    lua_settop(L, 0);
    // The map is keyed by Symbol, so the script's list follows the order of Symbols and not the
    // order in which sets were made.
    std::map<Symbol, Ptr<ResourcePatchSet>> sets;
    ResourcePatchSet::GetSets(sets, nullptr);
    lua_newtable(L);
    int index = 0;
    for (auto& [name, set] : sets)
    {
        const String text = name.AsDecimalString();
        // An empty mask lets every name through. Otherwise the mask is matched against the same
        // text that is returned to the script.
        if (!mask.empty() && !mask.MatchesWildcard(text))
            continue;
        const uint32_t flags = set->GetFlags();
        // The filters add up: each one asked for must be met. With dynamicOnly and stickyOnly both
        // true, a set with just the dynamic flag is skipped, and with none asked for the flags do
        // not matter.
        if ((dynamicOnly && !(flags & ResourcePatchSet::eFlag_Dynamic)) ||
            (bootableOnly && !(flags & ResourcePatchSet::eFlag_Bootable)) ||
            (stickyOnly && !(flags & ResourcePatchSet::eFlag_Sticky)))
            continue;
        PushString(L, text);
        // The table is at stack index 1 because the stack was cleared before it was made. The
        // index rises only for sets that are kept, so the list runs from 1 without holes.
        lua_rawseti(L, 1, ++index);
    }
    return 1;
}

// ---- locations and archives ----

int ResourceExistsLogicalLocation(lua_State* L)
{
    const Symbol name = ScriptManager::ToSymbol(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, FindLogicalLocation(name) ? 1 : 0);
    return 1;
}

int ResourceAchiveFind(lua_State* L)
{
    const String mask = Str(L, 1);
    lua_settop(L, 0);
    ResourceNameSet names;
    FindArchiveFileNames(names, mask);
    // The array part is sized up front from the number of names found. With no match the script
    // gets an empty table, not nil.
    lua_createtable(L, int(names.size()), 0);
    int index = 0;
    for (const String& name : names)
    {
        PushString(L, name);
        lua_rawseti(L, 1, ++index);
    }
    return 1;
}

int ResourceArchiveIsActive(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    Ptr<ResourceConcreteLocation> location = FindArchiveLocation(name);
    // A missing archive and an inactive one both give false, with no report.
    lua_pushboolean(L, location && location->IsActive() ? 1 : 0);
    return 1;
}

// Mode names compare as Symbols, so without case; -2 for a name that is no mode.
int32_t CacheModeOf(lua_State* L, int index)
{
    const Symbol mode = ScriptManager::ToSymbol(L, index);
    if (mode == Symbol("mem"))
        return eArchiveCache_Memory;
    if (mode == Symbol("hddsync"))
        return eArchiveCache_DiskSync;
    if (mode == Symbol("hddasync"))
        return eArchiveCache_DiskAsync;
    // The caller refuses every negative value, so the eArchiveCache_ values returned above have to
    // stay at zero or higher.
    return -2;
}

int ResourceArchiveSetCacheMode(lua_State* L)
{
    const String name = Str(L, 1);
    const int32_t mode = CacheModeOf(L, 2);
    const String modeText = NameText(L, 2);
    lua_settop(L, 0);
    Ptr<ResourceConcreteLocation> location = FindArchiveLocation(name);
    // The archive is checked before the mode, so a call with both arguments wrong reports only the
    // missing archive. Neither failure changes a cache mode.
    if (!location)
    {
        ScriptManager::ReportLine("ScriptError", "ResourceArchiveSetCacheMode: no archive %s", name.c_str());
        return 0;
    }
    if (mode < 0)
    {
        ScriptManager::ReportLine("ScriptError", "ResourceArchiveSetCacheMode: unknown cache mode %s", modeText.c_str());
        return 0;
    }
    location->SetCacheMode(mode);
    // The disk cache is updated after the location has its new mode, so the update can take that
    // mode into account. Without a disk cache the mode is still set.
    if (DiskCache* cache = DiskCache::Get())
        cache->Update();
    return 0;
}

// Holds the archive until its caching has ended.
class ArchiveCacheSleepHandler : public ScriptSleepHandler
{
public:
    // The handler keeps its own Ptr, because the local one in ResourceArchiveWaitForCaching does
    // not last for the whole wait.
    explicit ArchiveCacheSleepHandler(const Ptr<ResourceConcreteLocation>& archive) : mpArchive(archive) {}
    // The wait ends by polling: each call looks at IsCaching and sets mbDone once it is false. A
    // null archive counts as finished, so it cannot hold a script forever.
    void Update() override
    {
        if (!mpArchive || !mpArchive->IsCaching())
            mbDone = true;
    }
    // Cancelling ends only the wait. The archive's caching is not touched.
    void Cancel() override { mbDone = true; }

private:
    Ptr<ResourceConcreteLocation> mpArchive;
};

int ResourceArchiveWaitForCaching(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    Ptr<ResourceConcreteLocation> location = FindArchiveLocation(name);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    // With no such archive, or outside a script thread, there is nothing to wait on or to suspend,
    // so the script simply carries on.
    if (!location || !pThread)
        return 0;
    // The handler must be in place before the yield below, since it is what decides when the sleep
    // is over.
    pThread->SetSleepHandler(new ArchiveCacheSleepHandler(location));
    // No continuation is given, so on resumption the script goes on after its call and no further
    // code of this function runs.
    return lua_yieldk(L, 0, 0, nullptr);
}

int ResourceLocationInjectIntoResourceSystem(lua_State* L)
{
    const String path = Str(L, 1);
    lua_settop(L, 0);
    // An empty path is stopped here, before FindOrCreate could be asked to make a directory for
    // it.
    Ptr<ResourceDirectory> directory = path.empty() ? nullptr : ResourceDirectory::FindOrCreate(path, false);
    ResourceFramer* framer = ResourceFramer::Get();
    if (!directory || !framer)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The directory is added before the mount, so that MountResources works with it already in the
    // framer. The true result says that both steps were run; neither call's outcome is tested.
    framer->AddDirectory(directory);
    framer->MountResources();
    lua_pushboolean(L, 1);
    return 1;
}

// The three flag queries are instantiations of one template, so a further flag needs only another
// entry here. Entries bound to KeepArguments have no function of their own in this table.
const ScriptFunctionRegistration kResourceSetFunctions[] = {
    {"ResourceSetChangePriority", ResourceSetChangePriority},
    {"ResourceSetExists", ResourceSetExists},
    {"ResourceSetEnabled", ResourceSetEnabled},
    {"ResourceSetIsDynamic", ResourceSetFlag<ResourcePatchSet::eFlag_Dynamic>},
    {"ResourceSetIsBootable", ResourceSetFlag<ResourcePatchSet::eFlag_Bootable>},
    {"ResourceSetIsSticky", ResourceSetFlag<ResourcePatchSet::eFlag_Sticky>},
    {"ResourceSetDisable", ResourceSetDisable},
    {"ResourceSetResourceExists", ResourceSetResourceExists},
    {"ResourceSetResourceGetURL", ResourceSetResourceGetURL},
    {"ResourceSetResourceGetLocationID", ResourceSetResourceGetLocationID},
    {"ResourceSetDefaultLocation", ResourceSetDefaultLocation},
    {"ResourceSetGetAll", ResourceSetGetAll},
    {"ResourceInitializeLegacySubproject", KeepArguments},
    {"ResourceInitializeSubprojects", KeepArguments},
    {"ResourceInitializeWritebackCache", KeepArguments},
    {"ResourceExistsLogicalLocation", ResourceExistsLogicalLocation},
    {"ResourceAchiveFind", ResourceAchiveFind},
    {"ResourceArchiveIsActive", ResourceArchiveIsActive},
    {"ResourceArchiveSetCacheMode", ResourceArchiveSetCacheMode},
    {"ResourceArchiveWaitForCaching", ResourceArchiveWaitForCaching},
    {"ResourceLocationInjectIntoResourceSystem", ResourceLocationInjectIntoResourceSystem},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiResourceSetList, nullptr, kResourceSetFunctions);
