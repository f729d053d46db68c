// Bytes decoded into a run of calls of the resource, resource-set, location, file, platform
// and event-log script functions, each with typed arguments taken from the bytes (texts,
// numbers, booleans, nil, tables, Symbols). Every call must return to the script: no crash,
// no hang, nothing written outside the scratch folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzConsole.h"
#include "FuzzScriptState.h"
#include "lua.hpp"
#include "meta/EventLogger.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceLoad.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "save/EventLogStore.h"
#include "script/ResourceFramer.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
namespace fs = std::filesystem;

const char* const kFunctions[] = {
    "Load", "LoadWithEncryptionKey", "ResourceIsLoaded", "ResourceExists", "Revert", "ResourceSetNonPurgable",
    "Unload", "Save", "Create", "ResourceCopy", "ResourceDelete", "PreLoad", "_LoadAsync",
    "ResourceAdvancePreloadBatch", "ResourceGetURL", "ResourceGetName", "ResourceResolveURLToConcrete",
    "ResourceResolveAddressToConcreteLocationID", "ResourceAddressGetResourceName", "ResourceGetNames",
    "ResourceLocationGetNames", "ResourceSetCreate", "ResourceSetChangePriority", "ResourceSetMapLocation",
    "ResourceSetExists", "ResourceSetEnabled", "ResourceSetIsDynamic", "ResourceSetIsSticky", "ResourceSetEnable",
    "ResourceSetDisable", "ResourceSetResourceExists", "ResourceSetResourceGetURL",
    "ResourceSetResourceGetLocationID", "ResourceSetDefaultLocation", "ResourceSetGetAll",
    "RegisterResourceDescriptionWithEngine", "ResourceExistsLogicalLocation", "ResourceCreateLogicalLocation",
    "ResourceAchiveFind", "ResourceArchiveIsActive", "ResourceArchiveSetCacheMode", "FileExists", "FileFindFirst",
    "FileFindNext", "PlatformGetStat", "PlatformSetStat", "PlatformGetAchievements", "PlatformGlobalData_Get",
    "PlatformRequestExternalUserResource", "PlatformGetGPUQuality", "InputSetCursorLimits", "GetAchievements",
    "UpdateStatInt64", "CreateEventLogEvent", "EventLogCreate", "EventLogAddTags", "EventLogActive",
    "EventLogRemove", "GetSessionEventLogName", "ForceEventLogFlushPage", "QueryEventLog",
    "DeleteAllEventsAfterEvent", "UploadEventLogResource", "MailCreateEmail"};
constexpr size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

const char* const kTexts[] = {"a.prop",       "x.prop", "s",        "<Fuzz>/", "locator:a.prop", "krcache:n.prop",
                              "log",          "*",      "*.prop",   "int",     "float",          "mem",
                              "../up.prop",   "",       "a\\b.prop", "k",      "file:/nonexistent/", "hddsync"};
constexpr size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

std::string sGameFolder;

// The root location and the scratch folder under it, as at start-up.
void MakeLocations()
{
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<Fuzz>/"), String(sGameFolder.c_str()), 0);
    GetRootLocation()->AddChild(Symbol("fuzz"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
}

// What the calls make lives on from input to input; sets, locations and the records of every
// name a call loaded pile up, and each one makes later calls slower (a thousand inputs a second
// fell to a hundred over ten minutes; with the records kept, 1,800 to 850). Every few thousand
// inputs they go as at the end of an engine life (the script objects of handles first: their
// script locks hold the records) and come back as at its start; the script state stays.
void ResetLocations(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    ScriptManager::DeleteAllScriptObjects(false);
    ResourcePatchSet::DestroyAll();
    SetDefaultLocation(Ptr<ResourceConcreteLocation>());
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    ObjectCache::Get()->FlushUnused();
    MakeLocations();
}

lua_State* Setup()
{
    static lua_State* sState = [] {
        char pattern[] = "/tmp/script-api-calls-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        static const fs::path sRoot = made;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sRoot, ignored);
        });
        setenv("KESTRUNE_DOCUMENTS_DIR", (sRoot / "Documents").c_str(), 1);
        setenv("KESTRUNE_REGISTRY_FILE", (sRoot / "registry").c_str(), 1);
        fs::create_directories(sRoot / "game");
        std::ofstream(sRoot / "game" / "notes.txt") << "notes";
        sGameFolder = (sRoot / "game").string();
        HandleObjectInfoTable::Create();
        new ObjectCache();
        ResourceLoad::Install();
        MakeLocations();
        EventLogger::Initialize();
        EventLogStoreRegistry::Initialize();
        ResourceFramer::Initialize();
        // Sets the scripts make live to the end, as in the engine, whose shutdown destroys them;
        // so do the same at exit (the set lists exist by now, so they outlive the handler).
        ResourcePatchSet::DestroyAll();
        std::atexit([] { ResourcePatchSet::DestroyAll(); });
        RegisterScriptApiFunctions();
        FuzzStartScriptState();
        return ScriptManager::GetState();
    }();
    return sState;
}

struct Bytes
{
    const uint8_t* mpData;
    size_t mSize;
    size_t mAt = 0;
    bool More() const { return mAt < mSize; }
    uint8_t Next() { return mAt < mSize ? mpData[mAt++] : 0; }
};

// One argument of the kind the next byte picks.
void PushArgument(lua_State* L, Bytes& in, int depth)
{
    const uint8_t kind = in.Next();
    switch (kind % 8)
    {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, kind & 0x80); break;
    case 2: lua_pushnumber(L, lua_Number(int8_t(in.Next())) / 4.0); break;
    case 3: lua_pushnumber(L, kind & 0x80 ? 1e300 : -0.0); break;
    case 4: lua_pushstring(L, kTexts[in.Next() % kTextCount]); break;
    case 5:
    {
        const size_t length = in.Next() % 24;
        std::string text;
        for (size_t i = 0; i < length && in.More(); ++i)
            text += char(in.Next());
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 6:
        ScriptManager::PushSymbol(L, Symbol(kTexts[in.Next() % kTextCount]));
        break;
    default:
    {
        lua_newtable(L);
        const int count = depth < 2 ? in.Next() % 4 : 0;
        for (int i = 0; i < count; ++i)
        {
            lua_pushstring(L, kTexts[in.Next() % kTextCount]);
            PushArgument(L, in, depth + 1);
            lua_settable(L, -3);
            PushArgument(L, in, depth + 1);
            lua_rawseti(L, -2, i + 1);
        }
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    lua_State* L = Setup();
    Bytes in{data, size};
    // A few calls an input: the state carries over from input to input, so longer runs of calls
    // come from the fuzzer's sequence of inputs, and a long input no longer costs many.
    for (int call = 0; call < 16 && in.More(); ++call)
    {
        lua_settop(L, 0);
        lua_getglobal(L, kFunctions[in.Next() % kFunctionCount]);
        if (!lua_isfunction(L, -1))
            std::abort();
        const int arguments = in.Next() % 6;
        for (int i = 0; i < arguments; ++i)
            PushArgument(L, in, 0);
        // A script error is an answer; only a crash is a failure.
        lua_pcall(L, arguments, LUA_MULTRET, 0);
    }
    lua_settop(L, 0);
    // The engine steps the script collector each frame; with no frames here garbage would pile up.
    static uint32_t sInputs = 0;
    ++sInputs;
    if (sInputs % 4096 == 0)
        ResetLocations(L);
    else
        lua_gc(L, sInputs % 64 == 0 ? LUA_GCCOLLECT : LUA_GCSTEP, 0);
    return 0;
}
