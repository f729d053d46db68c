// Script functions of cloud sync (locations kept in step with the "cloudsync" service, their
// conflicts, content mounting) and of the synchronised file systems.
#include <atomic>
#include <map>
#include <mutex>

#include "lua.hpp"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "online/CloudSync.h"
#include "online/SyncFs.h"
#include "script/ResourceFramer.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/ScriptApiArgs.h"
#include "sound/front/SoundSystem.h"

using namespace ScriptArgs;

namespace {

// The transfer reports into a progress record; one script thread reads it each frame and frees it
// once it is finished. Records and callback names are reached by number: a late report of a
// cycle whose record or name is gone finds nothing rather than freed memory.
struct CloudSyncProgress
{
    String mFunction;
    // Both counts stay 0 until the first report. ProgressStep takes a zero total as "nothing to
    // show yet" and doesn't call the script function.
    uint64_t mDone = 0;
    uint64_t mTotal = 0;
    // Set by the transfer's last report, or by NetworkAPICloudSyncContent when the sync did not
    // start. ProgressStep then erases the record, so the flag is also what ends the thread.
    bool mbFinished = false;
};

// Guards both maps and sNextId. It is not recursive, so it must be released before script code
// runs: the script functions below lock it too.
std::mutex sRecordMutex;
std::map<uintptr_t, CloudSyncProgress> sProgress;
std::map<uintptr_t, String> sCallbackNames;
// Both maps draw their numbers from here. Starting at 1 leaves 0 free to mean "no progress
// record", which OnSyncProgress looks up and does not find.
uintptr_t sNextId = 1;

// Stores the name under a new number, which travels through the transfer as its user data. An
// empty name is stored as well; OnSyncDone then removes it and posts nothing.
uintptr_t NewCallbackName(const String& name)
{
    std::lock_guard<std::mutex> lock(sRecordMutex);
    const uintptr_t id = sNextId++;
    sCallbackNames[id] = name;
    return id;
}

// For a start that was refused: the script learns of that from the return value, so the name must
// not wait for a report. Erasing a number that is already gone does nothing.
void DropCallbackName(uintptr_t id)
{
    std::lock_guard<std::mutex> lock(sRecordMutex);
    sCallbackNames.erase(id);
}

// Turns the end of a sync or of a conflict resolution into a queued script call. The name is taken
// out of the map as it is found, so a second report with the same number calls nothing.
void OnSyncDone(const String&, bool session, bool serverCode, bool, bool changed, bool conflict, bool failed,
                const String& error, void* pUserData)
{
    String name;
    {
        std::lock_guard<std::mutex> lock(sRecordMutex);
        auto it = sCallbackNames.find(reinterpret_cast<uintptr_t>(pUserData));
        if (it == sCallbackNames.end())
            return;
        name = it->second;
        sCallbackNames.erase(it);
    }
    if (name.empty())
        return;
    auto* pCall = new QueuedScriptCall(name);
    const bool always = false;
    // The script function receives its arguments in this order, which differs from the order of
    // the parameters above: changed, error text, failed, conflict, session, serverCode, and a last
    // one that is false in every call.
    pCall->AddArgument(&changed, GetMetaClassDescription<bool>());
    pCall->AddArgument(&error, GetMetaClassDescription<String>());
    pCall->AddArgument(&failed, GetMetaClassDescription<bool>());
    pCall->AddArgument(&conflict, GetMetaClassDescription<bool>());
    pCall->AddArgument(&session, GetMetaClassDescription<bool>());
    pCall->AddArgument(&serverCode, GetMetaClassDescription<bool>());
    pCall->AddArgument(&always, GetMetaClassDescription<bool>());
    PostScriptCall(pCall);
}

void OnSyncProgress(const String&, int32_t finished, int64_t done, int64_t total, void* pUserData)
{
    // The flag and the counts change under one lock, so ProgressStep cannot copy a finished flag
    // without the counts that came with it. Once a record is finished, later reports leave it
    // alone.
    std::lock_guard<std::mutex> lock(sRecordMutex);
    auto it = sProgress.find(reinterpret_cast<uintptr_t>(pUserData));
    if (it == sProgress.end() || it->second.mbFinished)
        return;
    it->second.mbFinished = finished != 0;
    // Counts as reported: a last report without counts leaves the total unknown, so the thread
    // calls no progress function for it.
    it->second.mDone = uint64_t(done);
    it->second.mTotal = uint64_t(total);
}

// Body of the progress thread, resumed through itself as its own continuation. Each later run
// copies the record, calls the script function if there is a total, and yields again until the
// copy says finished.
int ProgressStep(lua_State* L)
{
    // The light userdata holds a record number, not an address, and must never be dereferenced.
    const uintptr_t id = reinterpret_cast<uintptr_t>(lua_touserdata(L, lua_upvalueindex(1)));
    int ctx = 0;
    // lua_getctx gives LUA_OK on the first entry and LUA_YIELD after a resume, which is how the
    // two cases are told apart.
    if (lua_getctx(L, &ctx) == LUA_OK)
        return lua_yieldk(L, 0, 1, &ProgressStep); // the first run only waits for a frame
    CloudSyncProgress record;
    {
        std::lock_guard<std::mutex> lock(sRecordMutex);
        auto it = sProgress.find(id);
        if (it == sProgress.end())
            return 0;
        // Working on a copy lets the lock go before Lua is called, and lets a finished record be
        // erased here while its last counts are still passed on below.
        record = it->second;
        if (record.mbFinished)
            sProgress.erase(it);
    }
    lua_settop(L, 0);
    int index = 0;
    if (!record.mFunction.empty() && record.mTotal != 0 && ScriptManager::PushGlobalFunction(L, record.mFunction, index))
    {
        // The division is done in double and narrowed afterwards, so rounding of the two counts
        // does not affect it. With 50 of 200 done the function gets 0.25, 50 and 200.
        lua_pushnumber(L, lua_Number(double(record.mDone) / double(record.mTotal)));
        lua_pushnumber(L, lua_Number(record.mDone));
        lua_pushnumber(L, lua_Number(record.mTotal));
        ScriptManager::StartThread(L, index, 0);
        lua_settop(L, 0);
    }
    if (record.mbFinished)
        return 0;
    return lua_yieldk(L, 0, 1, &ProgressStep);
}

// "table of names" at the index into a set.
Set<String> NameSet(lua_State* L, int index)
{
    // Anything but a table gives an empty set, and names that occur twice are kept once.
    Set<String> names;
    if (lua_type(L, index) != LUA_TTABLE)
        return names;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // A copy: converting the value in place is harmless, the key must stay as it is.
        lua_pushvalue(L, -1);
        names.insert(Str(L, -1));
        // Removes the copy and the value but leaves the key, which lua_next needs to find the next
        // entry.
        lua_pop(L, 2);
    }
    return names;
}

int NetworkAPICloudSyncUserData(lua_State* L)
{
    const int count = lua_gettop(L);
    // All arguments are read into locals before the stack is cleared. Missing optional ones mean
    // no callback, the UserDataStore type and a false start flag.
    const String location = Str(L, 1);
    const Set<String> files = NameSet(L, 2);
    const String callback = count >= 3 ? Str(L, 3) : String();
    const bool synced = count >= 4 && Bool(L, 4);
    const bool start = count >= 5 && Bool(L, 5);
    lua_settop(L, 0);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    bool started = false;
    if (pManager)
    {
        pManager->DefineLocation(location, synced ? eCloudLocation_UserDataSync : eCloudLocation_UserDataStore, files);
        // The name is registered before the start, so that a report arriving before StartSync
        // returns can already find it.
        const uintptr_t id = NewCallbackName(callback);
        // The cancel flag is shared by all syncs and stays set after NetworkAPICloudCancelAll; it
        // is cleared here so that an earlier cancel does not carry over to this sync.
        NetworkCloudSyncFileManager::SetCancelled(false);
        started = pManager->StartSync(location, start, true, &OnSyncDone, reinterpret_cast<void*>(id), nullptr, nullptr);
        if (!started)
            DropCallbackName(id);
    }
    lua_pushboolean(L, started ? 1 : 0);
    return 1;
}

// Returns whether the sync started; the outcome comes later through the callback. With a progress
// name it also sets up a record and a thread that reads it, both before the transfer starts.
int NetworkAPICloudSyncContent(lua_State* L)
{
    const int count = lua_gettop(L);
    const String location = Str(L, 1);
    const bool patch = Bool(L, 2);
    const String callback = Str(L, 3);
    const String progress = count >= 4 ? Str(L, 4) : String();
    lua_settop(L, 0);
    uintptr_t progressId = 0;
    if (!progress.empty())
    {
        {
            std::lock_guard<std::mutex> lock(sRecordMutex);
            progressId = sNextId++;
            sProgress[progressId].mFunction = progress;
        }
        lua_pushlightuserdata(L, reinterpret_cast<void*>(progressId));
        lua_pushcclosure(L, &ProgressStep, 1);
        // The closure is at index 1 because the stack was cleared above.
        ScriptManager::StartThread(L, 1, 0);
        lua_settop(L, 0);
    }
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    bool started = false;
    if (pManager)
    {
        // A location that is already defined keeps its type, so the patch argument matters just
        // for a new one.
        if (!pManager->HasLocation(location))
            pManager->DefineLocation(location, patch ? eCloudLocation_ContentPatch : eCloudLocation_ContentDlc,
                                     Set<String>());
        NetworkCloudSyncFileManager::SetCancelled(false);
        const uintptr_t id = NewCallbackName(callback);
        // The progress routine goes with every content sync, a record or not: it is what lets
        // NetworkAPICloudCancelAll stop the transfers.
        started = pManager->StartSync(location, false, true, &OnSyncDone, reinterpret_cast<void*>(id),
                                      &OnSyncProgress, reinterpret_cast<void*>(progressId));
        if (!started)
            DropCallbackName(id);
    }
    // Covers a missing manager as well as a refused start. If no counts were reported, the total
    // is still 0 and the thread ends without calling the script function.
    if (!started && progressId)
    {
        // Its thread sees the flag on the next frame and ends.
        std::lock_guard<std::mutex> lock(sRecordMutex);
        sProgress[progressId].mbFinished = true;
    }
    lua_pushboolean(L, started ? 1 : 0);
    return 1;
}

// Reports through OnSyncDone like a sync, so the callback gets the same seven arguments.
int NetworkAPICloudSyncResolveLocationConflict(lua_State* L)
{
    const String location = Str(L, 1);
    const bool keepLocal = Bool(L, 2);
    const String callback = Str(L, 3);
    lua_settop(L, 0);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    bool started = false;
    if (pManager)
    {
        const uintptr_t id = NewCallbackName(callback);
        started = pManager->ResolveConflict(location, keepLocal, &OnSyncDone, reinterpret_cast<void*>(id));
        if (!started)
            DropCallbackName(id);
    }
    lua_pushboolean(L, started ? 1 : 0);
    return 1;
}

// Sets the flag and leaves records and callback names in place; they go when the transfers report
// their end.
int NetworkAPICloudCancelAll(lua_State* L)
{
    lua_settop(L, 0);
    NetworkCloudSyncFileManager::SetCancelled(true);
    return 0;
}

// The script gets nil both without a manager and when the path is empty.
int NetworkAPICloudGetPatchPath(lua_State* L)
{
    lua_settop(L, 0);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    const String path = pManager ? pManager->GetPatchPath() : String();
    if (path.empty())
        lua_pushnil(L);
    else
        PushString(L, path);
    return 1;
}

int NetworkAPICloudCheckLocalSize(lua_State* L)
{
    const String location = Str(L, 1);
    lua_settop(L, 0);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    const int64_t size = pManager ? pManager->GetLocalSize(location) : 0;
    // As a float the size is exact up to 16777216 (2^24); 16777217 comes out as 16777216.
    lua_pushnumber(L, lua_Number(uint64_t(size)));
    return 1;
}

int NetworkCloudErase(lua_State* L)
{
    const String location = Str(L, 1);
    lua_settop(L, 0);
    if (NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get())
        pManager->Erase(location);
    return 0;
}

// Runs after a mount. Resources are mounted first, so the sound banks are reloaded with the new
// content in place; either step is skipped when its object does not exist.
void Remount()
{
    if (ResourceFramer* pFramer = ResourceFramer::Get())
        pFramer->MountResources();
    if (SoundSystem* pSound = SoundSystem::Get())
        pSound->ReloadMasterBanks();
}

int NetworkAPICloudMountContent(lua_State* L)
{
    const String location = Str(L, 1);
    lua_settop(L, 0);
    if (NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get())
    {
        pManager->Mount(location);
        Remount();
    }
    return 0;
}

int NetworkAPICloudMountAllContent(lua_State* L)
{
    lua_settop(L, 0);
    if (NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get())
    {
        pManager->MountAll();
        // One remount serves all locations together.
        Remount();
    }
    return 0;
}

// Also registered as SyncFsRefreshAsync. The two function names go straight to the manager and do
// not use the callback numbers above.
int SyncFsAsync(lua_State* L)
{
    const int count = lua_gettop(L);
    const String name = Str(L, 1);
    const String completion = count >= 2 ? Str(L, 2) : String();
    const String progress = count >= 3 ? Str(L, 3) : String();
    lua_settop(L, 0);
    SyncFs::Manager::Get().RequestAsync(name, completion, progress);
    return 0;
}

int SyncFsCancel(lua_State* L)
{
    lua_settop(L, 0);
    SyncFs::Manager::Get().Cancel();
    return 0;
}

int SyncFsSize(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    // A script number is a float: large sizes come out as the nearest one.
    lua_pushnumber(L, lua_Number(SyncFs::Manager::Get().GetSize(name)));
    return 1;
}

int SyncFsErase(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    SyncFs::Manager::Get().Erase(name);
    return 0;
}

int SyncFsLoad(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRegistration kCloudFunctions[] = {
    {"SyncFsAsync", SyncFsAsync},
    {"SyncFsRefreshAsync", SyncFsAsync},
    {"SyncFsCancel", SyncFsCancel},
    {"SyncFsSize", SyncFsSize},
    {"SyncFsErase", SyncFsErase},
    {"SyncFsLoad", SyncFsLoad},
    {"NetworkAPICloudSyncUserData", NetworkAPICloudSyncUserData},
    {"NetworkAPICloudSyncContent", NetworkAPICloudSyncContent},
    {"NetworkAPICloudSyncResolveLocationConflict", NetworkAPICloudSyncResolveLocationConflict},
    {"NetworkAPICloudCancelAll", NetworkAPICloudCancelAll},
    {"NetworkAPICloudGetPatchPath", NetworkAPICloudGetPatchPath},
    {"NetworkAPICloudCheckLocalSize", NetworkAPICloudCheckLocalSize},
    {"NetworkCloudErase", NetworkCloudErase},
    {"NetworkAPICloudMountContent", NetworkAPICloudMountContent},
    {"NetworkAPICloudMountAllContent", NetworkAPICloudMountAllContent},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiCloudList, nullptr, kCloudFunctions);
