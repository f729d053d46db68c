// Script functions that load, reload, save, create, copy, delete, pin and unload resources by
// name, and the preload requests. A resource argument is a name (found or made in the object
// cache when its extension names a type), a Symbol (found only) or a handle object. Failures
// leave a console note and a nil or false result; none raises a script error.
#include "core/Console.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "streams/Blowfish.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

using namespace ScriptArgs;

namespace {

// Writes a failure to the console log with the place the script had reached, since the script
// itself sees only nil, false or nothing.
void ResourceNote(const char* function, const String& argument)
{
    ConsoleLogf(0, nullptr, "%s: %s %s\n", function, argument.c_str(), ScriptManager::GetScriptLocation().c_str());
}

// Used by Create for its refusals. It only reports, so the caller goes on and still has to push
// its result.
void ReportScriptError(const char* function, const String& argument)
{
    ScriptManager::ReportLine("ScriptError", "%s: %s", function, argument.c_str());
}

// Names the argument for messages. A handle object is a table without text of its own and shows as
// "<object>"; a Symbol shows its registered name.
String ResourceArgumentText(lua_State* L, int index)
{
    if (ScriptManager::IsSymbol(L, index))
        return ResourceAddressRegistry::GetNameText(ScriptManager::ToSymbol(L, index));
    if (lua_istable(L, index))
        return String("<object>");
    return Str(L, index);
}

// The handle's info when its object is present or a pending load completes now.
HandleObjectInfo* Available(const HandleBase& handle)
{
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    if (!info)
        return nullptr;
    // Must come before the object pointer is tested, otherwise a resource whose load is still
    // pending would count as missing.
    info->EnsureIsLoadedIfPending();
    return info->GetObjectPointer() ? info : nullptr;
}

// The registered concrete location an address lives in; locator and logical addresses are
// resolved first.
Ptr<ResourceConcreteLocation> ConcreteLocationOf(const ResourceAddress& address)
{
    // Null is the answer for an address without a scheme, for one with no location part and for a
    // location that is not registered, so callers have a single test to make.
    if (address.GetScheme() == eResourceScheme_None)
        return nullptr;
    const ResourceAddress concrete =
        address.GetScheme() == eResourceScheme_Locator || address.GetScheme() == eResourceScheme_Logical
            ? ResourceAddressResolveToConcrete(address)
            : address;
    const ResourceAddress* location = ResourceAddressGetLocationAddress(concrete);
    return location ? ResourceConcreteLocation::FindByAddress(*location) : nullptr;
}

// Tells whether a resource exists without loading it. A cache address is looked up in the object
// cache, where an entry is enough even if its object is not loaded; other addresses are put to
// their concrete location.
bool AddressHoldsResource(const ResourceAddress& address)
{
    if (address.GetScheme() == eResourceScheme_None)
        return false;
    if (address.GetScheme() == eResourceScheme_KrCache)
    {
        ObjectCache* cache = ObjectCache::Get();
        return cache && cache->HasHandleObjectInfo(address);
    }
    Ptr<ResourceConcreteLocation> location = ConcreteLocationOf(address);
    return location && location->HasResource(ResourceAddressName(address));
}

// Pushes the handle object, or notes the failure and pushes nil. Load and LoadWithEncryptionKey
// ignore the returned count and return 1 themselves.
int PushLoaded(lua_State* L, HandleObjectInfo* info, const char* function, const String& argument)
{
    if (!info)
    {
        ResourceNote(function, argument);
        lua_pushnil(L);
        return 1;
    }
    return ScriptManager::PushHandleObject(L, info);
}

// Answers a handle object once the resource is available, else nil. The text and the handle are
// both taken from argument 1 before the stack is cleared: the text for a possible note, the handle
// for the load.
int Load(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo* info = Available(handle);
    PushLoaded(L, info, "Load", argument);
    return 1;
}

// Loads a resource with a cipher made from the script's key, or with the shared cipher when no key
// is given.
int LoadWithEncryptionKey(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    // lua_isstring also accepts numbers, so a number as the second argument counts as a key too.
    const bool keyed = lua_gettop(L) >= 2 && lua_isstring(L, 2);
    const String key = keyed ? Str(L, 2) : String();
    lua_settop(L, 0);
    Blowfish* cipher = nullptr;
    if (keyed)
    {
        cipher = new Blowfish();
        // This reference is paired with the Release at the end. That comes after Available, which
        // may still complete a load, so the cipher outlives any use of it in this call.
        cipher->AddRef();
        if (!key.empty())
            cipher->Initialize(key.c_str());
    }
    Blowfish* use = keyed ? cipher : Blowfish::GetShared();
    // The result of this load is not looked at; whether it worked is judged below by the object
    // being present.
    if (HandleObjectInfo* info = handle.GetHandleObjectInfo())
        info->Load(use);
    PushLoaded(L, Available(handle), "LoadWithEncryptionKey", argument);
    if (cipher)
        cipher->Release();
    return 1;
}

// Does not go through Available, so asking does not itself complete a pending load. An empty
// handle answers false.
int ResourceIsLoaded(lua_State* L)
{
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, !handle.IsEmpty() && handle.IsLoaded() ? 1 : 0);
    return 1;
}

// Answers by the kind of argument: a table must be a live script object, a Symbol is taken as a
// locator address, and a string or number is parsed as an address. Anything else, such as nil,
// answers false. Text is not turned into a handle here, since that could make a cache entry for a
// resource that does not exist.
int ResourceExists(lua_State* L)
{
    bool exists = false;
    if (lua_istable(L, 1))
        exists = ScriptManager::ToScriptObject(L, 1, true) != nullptr;
    else if (ScriptManager::IsSymbol(L, 1))
        exists = AddressHoldsResource(ResourceAddress(ScriptManager::ToSymbol(L, 1), eResourceScheme_Locator));
    else if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
    {
        size_t length = 0;
        const char* text = Text(L, 1, &length);
        exists = AddressHoldsResource(ParseResourceAddress(std::string_view(text, length)));
    }
    lua_settop(L, 0);
    lua_pushboolean(L, exists ? 1 : 0);
    return 1;
}

// Reloads a resource from its stored form. A location counts only when exactly two arguments came;
// an empty one is treated as if it were not given.
int Revert(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const bool withLocation = lua_gettop(L) == 2;
    const String locationText = withLocation ? Str(L, 2) : String();
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    bool reverted = false;
    if (!info)
        ResourceNote("Revert", argument);
    else if (locationText.empty())
        reverted = info->Revert();
    else
    {
        // The location only gates the revert: the reload reads from the resource's own place.
        const ResourceAddress address = ParseResourceAddress(std::string_view(locationText.c_str()));
        const int32_t scheme = address.GetScheme();
        // None, locator and cache addresses do not name a storage place, so they answer false
        // without a note and the resource stays as it is.
        if (scheme != eResourceScheme_None && scheme != eResourceScheme_Locator && scheme != eResourceScheme_KrCache)
        {
            const ResourceAddress* location = ResourceAddressGetLocationAddress(address);
            // An address without a location part of its own is tried as the location itself.
            Ptr<ResourceConcreteLocation> found = ResourceConcreteLocation::FindByAddress(location ? *location : address);
            reverted = found && info->Revert();
        }
    }
    lua_pushboolean(L, reverted ? 1 : 0);
    return 1;
}

// Pins or releases a resource against purging. The object must be available; if it is not, the
// request is only noted and is not remembered for a later load.
int ResourceSetNonPurgable(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    const bool pinned = Bool(L, 2);
    lua_settop(L, 0);
    if (HandleObjectInfo* info = Available(handle))
        info->SetNonPurgeable(pinned);
    else
        ResourceNote("ResourceSetNonPurgable", argument);
    return 0;
}

// The script gets no result: an empty handle, a missing cache and a refusal by the cache all end
// in the same console note.
int Unload(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    ObjectCache* cache = ObjectCache::Get();
    if (handle.IsEmpty() || !cache || !cache->UnloadHandle(handle))
        ResourceNote("Unload", argument);
    return 0;
}

int UnloadAll(lua_State* L)
{
    lua_settop(L, 0);
    if (ObjectCache* cache = ObjectCache::Get())
        cache->FlushUnused();
    return 0;
}

// Compares the handle infos and not the names. The test for an empty handle matters: without it,
// an empty argument would match preferences that have no info either, as null equals null.
bool IsPrefsHandle(const HandleBase& handle)
{
    Handle<PropertySet>* prefs = GameEngine::GetPrefs();
    return prefs && !handle.IsEmpty() && prefs->GetHandleObjectInfo() == handle.GetHandleObjectInfo();
}

// Saves a resource through its handle, except the preferences, which go through
// GameEngine::SavePrefs.
int Save(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    bool saved = false;
    // Empty handles must be sorted out first, because the last branch uses the info without a null
    // test.
    if (handle.IsEmpty())
        ResourceNote("Save", argument);
    else if (IsPrefsHandle(handle))
        saved = GameEngine::SavePrefs();
    else
        saved = handle.GetHandleObjectInfo()->Save();
    lua_pushboolean(L, saved ? 1 : 0);
    return 1;
}

// The stack is kept: any arguments come back ahead of the result.
int SavePrefs(lua_State* L)
{
    const bool saved = GameEngine::SavePrefs();
    // With no arguments the script gets just the flag; called with one argument it gets two values
    // back, and the flag is the second.
    lua_pushboolean(L, saved ? 1 : 0);
    return lua_gettop(L);
}

// Makes a new object whose type follows from the name's extension. A cache address gives a pinned
// object in memory; other accepted addresses need a registered location, and the object is saved
// there. The result is true only when the last step of its branch worked.
int Create(lua_State* L)
{
    const String text = Str(L, 1);
    lua_settop(L, 0);
    ObjectCache* cache = ObjectCache::Get();
    const ParsedResourceAddress parsed(std::string_view(text.c_str()), eResourceScheme_KrCache);
    const ResourceAddress address = parsed.ToAddress();
    bool created = false;
    const int32_t scheme = parsed.mScheme;
    const String name = parsed.GetResourceName();
    // Only the text after the last dot counts: "a.b.prop" looks up "prop". A name without a dot
    // leaves the type null, which is refused below.
    const size_t dot = name.rfind('.');
    MetaClassDescription* type = dot == String::npos ? nullptr : MetaClassDescription::FindByExtension(name.c_str() + dot + 1);
    // The checks run in this order and only the first failure is reported. No object has been made
    // yet at that point, so there is nothing to undo.
    if (!cache)
        ReportScriptError("Create", text);
    else if (cache->HasHandleObjectInfo(address))
        ReportScriptError("Create: already exists", text);
    else if (scheme == eResourceScheme_None || scheme == eResourceScheme_Locator)
        ReportScriptError("Create: no place for", text);
    else if (!type)
        ReportScriptError("Create: no type for", name);
    else if (scheme == eResourceScheme_KrCache)
    {
        void* object = type->New();
        if (object)
        {
            String objectName = name;
            Meta::PerformOperation(object, type, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &objectName);
            // The cache takes over the object when it returns a usable handle. With an empty
            // handle the object still belongs to this function and must be deleted through its
            // type.
            HandleBase handle = cache->AddObject(address, object, type);
            if (HandleObjectInfo* info = handle.GetHandleObjectInfo())
            {
                // The object was never written to a location, so if it were purged there would be
                // no stored copy to load it from again.
                info->SetNonPurgeable(true);
                created = true;
            }
            else
                type->Delete(object);
        }
    }
    else
    {
        Ptr<ResourceConcreteLocation> location = ConcreteLocationOf(address);
        if (!location)
            ReportScriptError("Create: no location for", text);
        else if (void* object = type->New())
        {
            String objectName = name;
            Meta::PerformOperation(object, type, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &objectName);
            // The stream serves as a test that the location can be written and is dropped at once;
            // the content is written by handle.Save below. If the test fails, the object still
            // enters the cache but the answer is false.
            const bool writable = location->CreateStream(name, eResourceStream_Write) != nullptr;
            HandleBase handle = cache->AddObject(address, object, type);
            if (handle.IsEmpty())
                type->Delete(object);
            else if (writable)
                created = handle.Save();
        }
    }
    lua_pushboolean(L, created ? 1 : 0);
    return 1;
}

// Copies in one of two ways: a source whose extension names a type goes through the object cache,
// any other is copied as plain bytes between locations. A known type without a cache answers false
// and does not fall back to bytes.
int ResourceCopy(lua_State* L)
{
    const String sourceText = Str(L, 1);
    const String destinationText = Str(L, 2);
    lua_settop(L, 0);
    const ResourceAddress source = ParseResourceAddress(std::string_view(sourceText.c_str()));
    const ResourceAddress destination = ParsedResourceAddress(std::string_view(destinationText.c_str())).ToAddress();
    const String sourceName = ParsedResourceAddress(std::string_view(sourceText.c_str())).GetResourceName();
    const size_t dot = sourceName.rfind('.');
    MetaClassDescription* type =
        dot == String::npos ? nullptr : MetaClassDescription::FindByExtension(sourceName.c_str() + dot + 1);
    ObjectCache* cache = ObjectCache::Get();
    bool copied = false;
    if (type && cache)
    {
        const HandleBase handle = cache->FindOrCreateHandle(source, type);
        copied = cache->CopyResource(handle, destination);
    }
    else if (!type)
    {
        Ptr<ResourceConcreteLocation> from = ConcreteLocationOf(source);
        Ptr<ResourceConcreteLocation> to = ConcreteLocationOf(destination);
        const Symbol fromName = ResourceAddressName(source);
        const Symbol toName = ResourceAddressName(destination);
        // A copy onto itself counts as done. This must be settled before any stream is opened,
        // since creating the target for writing could destroy the very data to be read.
        if (from && from == to && fromName == toName)
            copied = true;
        else if (from && to && destination.GetScheme() != eResourceScheme_KrCache)
        {
            Ptr<DataStream> in = from->OpenStream(fromName, eResourceStream_Read, 0);
            // The target is created only once the source is open, so a missing source does not
            // leave an empty target behind.
            Ptr<DataStream> out = in ? to->CreateStream(ResourceAddressRegistry::GetNameText(toName), eResourceStream_Write)
                                     : nullptr;
            // Success needs both streams and a copy that reports a nonzero result.
            copied = in && out && in->Copy(out, 0, 0, 0) != 0;
        }
    }
    lua_pushboolean(L, copied ? 1 : 0);
    return 1;
}

// Deletes a resource through the cache and tells whether that worked; a resource that is not
// present is only noted.
int ResourceDelete(lua_State* L)
{
    const String argument = ResourceArgumentText(L, 1);
    HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    ObjectCache* cache = ObjectCache::Get();
    // An object in memory is enough. Otherwise the stored resource must exist, and that is not
    // even asked when an earlier load has failed.
    const bool present = info && (info->GetObjectPointer() || info->IsLoaded() ||
                                  (!info->HasFlag(HandleObjectInfo::eFlag_LoadFailed) && info->ResourceExists()));
    bool deleted = false;
    if (present && cache)
        deleted = cache->DeleteResource(handle);
    else
        ResourceNote("ResourceDelete", argument);
    lua_pushboolean(L, deleted ? 1 : 0);
    return 1;
}

// No load is started here: the answer tells whether the name gives a resource at all.
int PreLoad(lua_State* L)
{
    // A handle that is not empty answers true, even if a later load of it fails. The function is
    // registered as PreloadAsync too.
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, handle.IsEmpty() ? 0 : 1);
    return 1;
}

// Puts the load in the queue and returns without a result. An empty handle is passed over without
// a note, unlike in Load.
int LoadAsync(lua_State* L)
{
    const HandleBase handle = ScriptManager::ToHandle(L, 1);
    // The second argument is optional: when it is missing or not a number, the offset is 0.
    const float offset = lua_isnumber(L, 2) ? Number(L, 2) : 0.0f;
    lua_settop(L, 0);
    if (HandleObjectInfo* info = handle.GetHandleObjectInfo())
        AsyncLoadQueue::QueueHandle(info, -1, offset, -1.0f, -1);
    return 0;
}

// Moves the preload batch on by the given count, or by 1 when called without arguments.
int ResourceAdvancePreloadBatch(lua_State* L)
{
    const int32_t count = lua_gettop(L) == 0 ? 1 : Int(L, 1);
    lua_settop(L, 0);
    ResourceClock::AddToPreloadBatch(count);
    return 0;
}

const ScriptFunctionRegistration kResourceFunctions[] = {
    {"Load", Load},
    {"LoadWithEncryptionKey", LoadWithEncryptionKey},
    {"ResourceIsLoaded", ResourceIsLoaded},
    {"ResourceExists", ResourceExists},
    {"Revert", Revert},
    {"ResourceSetNonPurgable", ResourceSetNonPurgable},
    {"Unload", Unload},
    {"UnloadAll", UnloadAll},
    {"Save", Save},
    {"SavePrefs", SavePrefs},
    {"Create", Create},
    {"ResourceCopy", ResourceCopy},
    {"ResourceDelete", ResourceDelete},
    {"PreLoad", PreLoad},
    {"PreloadAsync", PreLoad},
    {"_LoadAsync", LoadAsync},
    {"ResourceAdvancePreloadBatch", ResourceAdvancePreloadBatch},
    {"SaveAsJSON", ReturnFalse},
    {"ResourceOpenUser", KeepArguments},
    {"ResourceSetLoadingCall", DoNothing},
    {"ResourceGetLoadingCall", ReturnEmptyText},
    {"ResourceSaveManifest", DoNothing},
    {"ResourceLoadManifest", DoNothing},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiResourceList, nullptr, kResourceFunctions);
