// Script functions of save games (save, load, new game, the save bracket, the runtime property
// sets) and of resource bundles as small stores of named resources.
#include <cstring>
#include <map>
#include <set>

#include "lua.hpp"
#include "meta/Meta.h"
#include "platform/GameWindow.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/ResourcePatchSet.h"
#include "resources/RuntimePropertySet.h"
#include "save/SaveLoadManager.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

using namespace ScriptArgs;

namespace {

// Script calls are turned into SaveLoadManager and ResourceBundle operations, with the arguments
// copied off the Lua stack before it is cleared. Bundle arguments first pass through
// ToBundleHandle, and functions that work on the contents then use UsableBundle, which checks the
// type and completes a pending load. SaveGame builds an address in the user folder, starts the
// save and waits in SaveLanded for the outcome before it answers. Failures come back as plain
// script values such as nil, false or an empty table. Several registered names are bound to shared
// stubs that give a fixed answer.
MetaClassDescription* BundleType()
{
    return GetMetaClassDescription<ResourceBundle>();
}

// A bundle argument: a name ("bundle" added when it has no extension), a name Symbol or a
// handle object; anything else is the empty handle.
HandleBase ToBundleHandle(lua_State* L, int index)
{
    HandleBase handle;
    if (lua_type(L, index) == LUA_TSTRING)
    {
        String name = Str(L, index);
        if (name.empty())
            return handle;
        // Only the last part of the path is searched for a dot, so one in a folder name does not
        // count: a.b/slot becomes a.b/slot.bundle, while slot.dat keeps its extension.
        if (name.FileName().find('.') == String::npos)
            name.SetExtension("bundle");
        ScriptManager::GetHandle(handle, ParseResourceAddress(std::string_view(name.data(), name.size())), BundleType());
        return handle;
    }
    if (ScriptManager::IsSymbol(L, index))
    {
        // A Symbol is used as it stands. No extension can be added to it, so it must already stand
        // for the full resource name.
        ScriptManager::GetHandle(handle, ResourceAddress(ScriptManager::ToSymbol(L, index), eResourceScheme_Locator),
                                 BundleType());
        return handle;
    }
    if (lua_istable(L, index))
        return ScriptManager::ToHandle(L, index);
    return handle;
}

// The bundle when its handle names a loadable bundle (a pending load is completed now).
ResourceBundle* UsableBundle(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // The type is checked before the load and the cast, so a handle to another kind of resource is
    // neither loaded nor misread as a bundle.
    if (!pInfo || pInfo->GetType() != BundleType())
        return nullptr;
    // Must come before GetObject, so that a bundle still waiting to load is ready when its pointer
    // is taken. The pointer can still be null if no object results.
    pInfo->EnsureIsLoadedIfPending();
    return static_cast<ResourceBundle*>(handle.GetObject());
}

// The file-name part of the text with the bundle extension: "dir/x.txt" is "x.bundle".
String SaveBundleName(const String& text)
{
    String name = text.FileName();
    // The extension registered for the bundle type is preferred, and the literal is used only when
    // the type has none.
    const char* ext = BundleType()->mpExt ? BundleType()->mpExt : "bundle";
    name.SetExtension(ext);
    return name;
}

// Waits for the bundle's write to end: the script is told whether the file was written (a full
// disk fails it), and the frame the save ends on is the one it began on, in every run. error
// gets the system's reason of a failed write (0 when none is known).
bool SaveLanded(const ResourceAddress& address, int32_t& error)
{
    // Cleared first, so each early return leaves the caller with 0, meaning no known reason.
    error = 0;
    ObjectCache* pCache = ObjectCache::Get();
    HandleBase handle = pCache ? pCache->FindHandle(address) : HandleBase();
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // A bundle that is not in the cache, or is not loaded there, has no save result to read and
    // counts as a failed save.
    if (!pInfo || !pInfo->IsLoaded() || pInfo->GetType() != BundleType())
        return false;
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(pInfo->GetObjectPointer());
    // The failure flag and error are read only after this wait, since before it they could still
    // describe an unfinished write.
    pBundle->WaitForPendingJob();
    error = pBundle->mbLastSaveFailed ? pBundle->mLastSaveError : 0;
    return !pBundle->mbLastSaveFailed;
}

int SaveGameFunction(lua_State* L)
{
    // A call without arguments goes on with an empty name, which SaveBundleName still gives the
    // extension.
    const String name = SaveBundleName(lua_gettop(L) >= 1 ? Str(L, 1) : String());
    lua_settop(L, 0);
    Ptr<ResourceConcreteLocation> user =
        ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<User>/"));
    if (!user)
    {
        NoteMissing("SaveGame", "user folder to write", name);
        lua_pushnil(L);
        return 1;
    }
    const ResourceAddress address = ResourceAddressMakeChild(user->GetAddress(), std::string_view(name.data(), name.size()));
    int32_t error = 0;
    // SaveLanded runs only when SaveGame accepted the request. If SaveGame refuses, error is still
    // 0 and the note below carries the name alone. On success the script gets the final file name,
    // so a request for dir/x.txt is answered with the x name and the bundle extension.
    if (SaveLoadManager::SaveGame(address) && SaveLanded(address, error))
        PushString(L, name);
    else
    {
        NoteMissing("SaveGame", "save written for", error ? String(name + ": " + std::strerror(error)) : name);
        lua_pushnil(L);
    }
    return 1;
}

int SaveGameToBundle(lua_State* L)
{
    HandleBase handle = ToBundleHandle(L, 1);
    lua_settop(L, 0);
    bool result = false;
    // Called for its checks and for completing a pending load; the pointer itself is not needed,
    // because the save takes the handle.
    if (UsableBundle(handle))
    {
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        // The lock count is raised for the length of the save and lowered by the same amount after
        // it. An early return added between the two would leave the bundle locked.
        pInfo->AdjustLockCount(1);
        result = SaveLoadManager::SaveGameToBundle(handle);
        pInfo->AdjustLockCount(-1);
    }
    lua_pushboolean(L, result);
    return 1;
}

int LoadGame(lua_State* L)
{
    HandleBase handle = ToBundleHandle(L, 1);
    const String argument = ArgumentText(L, 1);
    lua_settop(L, 0);
    // The note is made when there is no info at all, or when the resource is not loaded, is not a
    // runtime one and does not exist. A runtime bundle is exempt from the existence test.
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // The load itself is left as it is (it fails on its own): the note only says why.
    if (!pInfo || (!pInfo->IsLoaded() && !pInfo->IsRuntime() && !pInfo->ResourceExists()))
        NoteMissing("LoadGame", "saved game", argument);
    // Only an empty handle ends the call. A handle that got the note above still goes on to
    // LoadGame.
    if (handle.IsEmpty())
        return 0;
    // Raised ahead of the load, so the skip count is already in force when loading begins.
    GameWindow::RaiseRenderSkipCount(3);
    SaveLoadManager::LoadGame(handle);
    return 0;
}

int NewGame(lua_State* L)
{
    const String script = Str(L, 1);
    lua_settop(L, 0);
    std::map<Symbol, Ptr<ResourcePatchSet>> sets;
    ResourcePatchSet::GetSets(sets, nullptr);
    List<Symbol> names;
    for (auto& [name, set] : sets)
    {
        const uint32_t flags = set->GetFlags();
        // Both flags are required: a set that is bootable but disabled, or enabled but not
        // bootable, is left out of the new game's list.
        if ((flags & ResourcePatchSet::eFlag_Enabled) && (flags & ResourcePatchSet::eFlag_Bootable))
            names.push_back(set->GetName());
    }
    SaveLoadManager::NewGame(script, names);
    return 0;
}

// Ends in the same SaveLoadManager::NewGame call as NewGame, but the set names come from the
// script's table and not from the flags of the current sets. Without a table the list is empty.
int ResetGame(lua_State* L)
{
    const String script = Str(L, 1);
    List<Symbol> names;
    if (lua_gettop(L) >= 2 && lua_istable(L, 2))
    {
        // The nil is the starting key that lua_next needs.
        lua_pushnil(L);
        while (lua_next(L, 2) != 0)
        {
            // The table's values are the names and its keys are ignored. lua_next promises no
            // order, so the list may not follow the order in the script.
            names.push_back(ScriptManager::ToSymbol(L, -1));
            // Only the value is popped. The key has to stay on the stack, as lua_next uses it to
            // find the next entry.
            lua_pop(L, 1);
        }
    }
    lua_settop(L, 0);
    SaveLoadManager::NewGame(script, names);
    return 0;
}

// Only opens the bracket. The script has to close it with SaveLoadPostSave, since nothing in this
// function does.
int SaveLoadPreSave(lua_State* L)
{
    lua_settop(L, 0);
    SaveLoadManager::BeginSave();
    return 0;
}

int SaveLoadPostSave(lua_State* L)
{
    lua_settop(L, 0);
    SaveLoadManager::EndSave();
    return 0;
}

int SetSaveFinishedCallback(lua_State* L)
{
    // A call with no argument passes empty text on as the script.
    const String text = lua_gettop(L) >= 1 ? Str(L, 1) : String();
    lua_settop(L, 0);
    SaveLoadManager::SetPostSaveScript(text);
    return 0;
}

int IsSaving(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, ResourceBundle::IsSaving());
    return 1;
}

int SaveLoadGetRuntimeProperties(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    // Asking for a name that has no set yet creates one, so this query can change state.
    Handle<PropertySet> handle = GetOrCreateRuntimePropertySet(ResourceAddressRegistry::NameSymbol(name));
    // The handle is tested for being empty first, because the second test goes through its info
    // pointer.
    if (handle.IsEmpty() || !handle.GetHandleObjectInfo()->IsLoaded())
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushValue(L, &handle, GetMetaClassDescription<Handle<PropertySet>>());
    return 1;
}

int SaveLoadClearRuntimeProperties(lua_State* L)
{
    lua_settop(L, 0);
    SaveLoadManager::ClearRuntimeProperties(false);
    return 0;
}

// Functions kept for other platforms.
int SaveGameIncremental(lua_State* L)
{
    (void)Str(L, 1);
    // The flag is read only when exactly two arguments were given. Neither argument affects the
    // result, which is an empty text.
    if (lua_gettop(L) == 2)
        (void)Bool(L, 2);
    return ReturnEmptyText(L);
}

// ---- bundles ----

void PushResource(lua_State* L, const HandleBase& handle)
{
    // An empty handle and a handle that cannot be pushed both become a single nil, so callers can
    // report one result in every case.
    if (handle.IsEmpty())
        lua_pushnil(L);
    else if (ScriptManager::PushHandleTable(L, handle) == 0)
        lua_pushnil(L);
}

int BundleCreateResource(lua_State* L)
{
    HandleBase bundle = ToBundleHandle(L, 1);
    const String name = Str(L, 2);
    lua_settop(L, 0);
    ResourceBundle* pBundle = UsableBundle(bundle);
    const String ext = name.Extension();
    // The resource type comes from the name's extension, so a name ending in .prop is looked up as
    // prop. With no extension or an unknown one, nothing is created and the script gets nil.
    MetaClassDescription* pType = ext.empty() ? nullptr : MetaClassDescription::FindByExtension(ext.c_str());
    HandleBase handle;
    if (pBundle && pType)
        handle = pBundle->CreateResource(name, pType);
    PushResource(L, handle);
    return 1;
}

int BundleRemoveResource(lua_State* L)
{
    HandleBase bundle = ToBundleHandle(L, 1);
    const Symbol name = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    ResourceBundle* pBundle = UsableBundle(bundle);
    // False covers both an unusable bundle and a resource that could not be removed.
    lua_pushboolean(L, pBundle && pBundle->RemoveResource(name));
    return 1;
}

int BundleGetResource(lua_State* L)
{
    HandleBase bundle = ToBundleHandle(L, 1);
    const Symbol name = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    ResourceBundle* pBundle = UsableBundle(bundle);
    HandleBase handle = pBundle ? pBundle->GetResource(name) : HandleBase();
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
    {
        pInfo->EnsureIsLoadedIfPending();
        // A resource that has info but no object even after its pending load is treated as absent:
        // the handle is cleared so that PushResource gives nil.
        if (!handle.GetObject())
            handle.Clear();
    }
    PushResource(L, handle);
    return 1;
}

int BundleGetResources(lua_State* L)
{
    HandleBase bundle = ToBundleHandle(L, 1);
    MetaClassDescription* pType = nullptr;
    if (lua_gettop(L) >= 2)
    {
        // The optional type argument is tried as an extension first and then as the Symbol of a
        // type. If neither matches, pType stays null, the same value as when no type was given.
        if (IsScriptString(L, 2))
            pType = MetaClassDescription::FindByExtension(Text(L, 2));
        if (!pType)
            pType = MetaClassDescription::FindBySymbol(ScriptManager::ToSymbol(L, 2));
    }
    lua_settop(L, 0);
    // The table is made before the bundle is checked, so an unusable bundle gives an empty table
    // that a script can loop over without a nil test.
    lua_newtable(L);
    ResourceBundle* pBundle = UsableBundle(bundle);
    if (!pBundle)
        return 1;
    // The set removes duplicates and fixes the order by Symbol; the script receives the names as
    // Symbols, not as text.
    std::set<Symbol> names;
    pBundle->GetResourceSymbols(names, pType);
    int index = 1;
    for (const Symbol& name : names)
    {
        ScriptManager::PushSymbol(L, name);
        lua_rawseti(L, 1, index++);
    }
    return 1;
}

// The entries bound to ReturnFalse, ReturnTrue, ReturnNil, ReturnEmptyText and DoNothing keep
// those names callable from scripts without a function of their own here.
const ScriptFunctionRegistration kSaveFunctions[] = {
    {"SaveGame", &SaveGameFunction},
    {"SaveGameToBundle", &SaveGameToBundle},
    {"LoadGame", &LoadGame},
    {"NewGame", &NewGame},
    {"ResetGame", &ResetGame},
    {"SaveLoadPreSave", &SaveLoadPreSave},
    {"SaveLoadPostSave", &SaveLoadPostSave},
    {"SetSaveFinishedCallback", &SetSaveFinishedCallback},
    {"IsSaving", &IsSaving},
    {"SaveLoadGetRuntimeProperties", &SaveLoadGetRuntimeProperties},
    {"SaveLoadClearRuntimeProperties", &SaveLoadClearRuntimeProperties},
    {"SetupSaveIndicatorFlipBook", &ReturnFalse},
    {"SetupSaveIndicatorSpinner", &ReturnFalse},
    {"SetSaveIndicatorColors", &ReturnFalse},
    {"SetupSaveIndicatorDisplay", &ReturnFalse},
    {"SaveLoadCreateBanner", &ReturnFalse},
    {"SaveLoadHasAvailableSpace", &ReturnTrue},
    {"GetSaveGameImage", &ReturnNil},
    {"SaveLoadGetSystemWriteOpUnderwayMessage", &ReturnEmptyText},
    {"SaveGameIncremental", &SaveGameIncremental},
    {"DbgListSaveData", &DoNothing},
    {"CacheSaveGameImage", &DoNothing},
    {"SaveLoadSetSaveDisplayName", &DoNothing},
    {"SaveLoadRemoveUserFiles", &DoNothing},
    {"BundleCreateResource", &BundleCreateResource},
    {"BundleRemoveResource", &BundleRemoveResource},
    {"BundleGetResource", &BundleGetResource},
    {"BundleGetResources", &BundleGetResources},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiSaveList, nullptr, kSaveFunctions);
