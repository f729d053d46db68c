// Script functions of the engine frame, time, lifecycle, identity, memory and preferences.
#include <cstring>

#include "core/Seams.h"
#include "core/Heap.h"
#include "core/NeverDestroyed.h"
#include "core/XorShift128.h"
#include "language/LanguageDB.h"
#include "lua.hpp"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/ObjectCache.h"
#include "resources/ResourcePatchSet.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script/ScriptReferences.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"

using namespace ScriptArgs;

namespace {

// Bits of the engine's reset code. ResetEngine sets the first, and GetResetCode turns both into
// the small numbers scripts see.
constexpr uint32_t kResetKindScript = 0x20;
constexpr uint32_t kResetKindOther = 0x40;
// Includes the terminator, so a stored name has at most 511 bytes.
constexpr size_t kProjectNameBytes = 512;

// What these functions remember between calls. ResetForTests replaces it whole and carries over
// only the services.
struct EngineScriptState
{
    ScriptApiServices mServices;
    // The Lua state whose registry holds both references below. They share this one field, so it
    // may be cleared only when both are released.
    lua_State* mpCallbackState = nullptr;
    int mShutdownRef = LUA_NOREF;
    int mSuspendRef = LUA_NOREF;
    int32_t mProjectId = 0;
    bool mbPermitsManualSaves = true;
    bool mbSystemInterruptions = true;
    // An empty first byte means that no name has been found yet.
    char mProjectName[kProjectNameBytes] = {};
};

// Built on first use, because the static seam table further down already asks for the services
// during static initialisation. It is never destroyed, so calls late in shutdown still find it.
EngineScriptState& State()
{
    static NeverDestroyed<EngineScriptState> sState;
    return *sState;
}

// A reference is good only in the state that made it.
bool CallbackStateIsLive()
{
    return State().mpCallbackState && State().mpCallbackState == ScriptManager::GetState();
}

// Resets the caller's number as well, so a second release does nothing. When the state is no
// longer the live one the number is just dropped, since its registry must not be touched.
void ReleaseRef(int& ref)
{
    if (ref != LUA_NOREF && ref != LUA_REFNIL && CallbackStateIsLive())
        luaL_unref(State().mpCallbackState, LUA_REGISTRYINDEX, ref);
    ref = LUA_NOREF;
}

// argumentCount must be 0 or 1, because one boolean at most is pushed here. Without a usable
// reference the call does nothing.
void CallRef(int ref, int argumentCount, bool argument)
{
    if (ref == LUA_NOREF || ref == LUA_REFNIL || !CallbackStateIsLive())
        return;
    lua_State* L = State().mpCallbackState;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (argumentCount > 0)
        lua_pushboolean(L, argument);
    ScriptManager::PCall(L, argumentCount, 0);
}

// Copies at most the buffer less its terminator, never splitting a UTF-8 character.
void CopyBounded(char* out, size_t capacity, const String& text)
{
    // The capacity must be at least 1. With 512 and a text of 600 bytes, the length starts at 511.
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // text[length] is the first byte left out. If it is a continuation byte, the cut lies inside a
    // character and moves back to that character's start. With a three-byte character at bytes 510
    // to 512, the length goes from 511 to 510.
    if (length < text.size())
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// ---- frame, time, lifecycle ----

int GetFrameNumberScript(lua_State* L)
{
    // Arguments are dropped so that the result stands alone on the stack. Functions that take
    // arguments read them before this call.
    lua_settop(L, 0);
    PushInt(L, FrameClock::GetFrameNumber());
    return 1;
}

int GetFrameTime(lua_State* L)
{
    lua_settop(L, 0);
    PushNumber(L, FrameClock::GetFrameTime());
    return 1;
}

int GetAverageFrameTime(lua_State* L)
{
    lua_settop(L, 0);
    PushNumber(L, FrameClock::GetAverageFrameTime());
    return 1;
}

int GetTotalTime(lua_State* L)
{
    lua_settop(L, 0);
    PushNumber(L, FrameClock::GetTotalTime());
    return 1;
}

int SetTimeScale(lua_State* L)
{
    float scale = Number(L, 1);
    lua_settop(L, 0);
    FrameClock::SetTimeScale(scale);
    return 0;
}

int EngineQuit(lua_State* L)
{
    // The slot may be empty, in which case the request has no effect.
    if (auto post = ScriptApiState::Services().PostQuit)
        post(1);
    // The arguments were left on the stack, so the script gets them back as its results.
    return lua_gettop(L);
}

int ResetEngine(lua_State* L)
{
    lua_settop(L, 0);
    // The kind is recorded before the request, so the reset code already names a script as the
    // cause.
    GameEngine::SetResetKind(kResetKindScript, true);
    GameEngine::RequestReset();
    return 0;
}

int GetNeedResetEngine(lua_State* L)
{
    lua_settop(L, 0);
    // A constant answer: scripts are told that no reset is needed, whatever the reset code holds.
    lua_pushboolean(L, 0);
    return 1;
}

int GetResetCode(lua_State* L)
{
    lua_settop(L, 0);
    uint32_t word = GameEngine::GetResetCode();
    // The script bit wins: 0x20 and 0x60 both give 2, 0x40 alone gives 3, and a word with neither
    // bit gives 1.
    PushInt(L, (word & kResetKindScript) ? 2 : (word & kResetKindOther) ? 3 : 1);
    return 1;
}

// Bit numbers are taken as unsigned: only 0-7 name a user bit (a negative number or 2^32 none).
bool ReadUserBit(lua_State* L, int index, int32_t& bit)
{
    const int64_t value = Int64(L, index);
    bit = static_cast<int32_t>(value);
    // The 64-bit value is tested and not the narrowed one: 2^32 narrows to 0 and would otherwise
    // pass as bit 0.
    return value >= 0 && value < 8;
}

int SetResetUserBit(lua_State* L)
{
    int32_t bit = 0;
    bool valid = ReadUserBit(L, 1, bit);
    bool on = Bool(L, 2);
    lua_settop(L, 0);
    if (valid)
        GameEngine::SetResetUserBit(bit, on);
    return 0;
}

int GetResetUserBit(lua_State* L)
{
    int32_t bit = 0;
    bool valid = ReadUserBit(L, 1, bit);
    lua_settop(L, 0);
    // An invalid number reads as false without asking the engine.
    lua_pushboolean(L, valid && GameEngine::GetResetUserBit(bit));
    return 1;
}

int EngineAddOnAgentSetupCallback(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return 0;
    // Nil is handed on as -1, the value of LUA_REFNIL. Otherwise luaL_ref pops the last argument,
    // which is the one used when several are given.
    int ref = -1;
    if (lua_isnil(L, -1))
        lua_pop(L, 1);
    else
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // The host releases the reference itself when it cannot grow the list.
    ScriptManager::AddAgentSetupCallback(ref);
    lua_settop(L, 0);
    return 0;
}

int RegisterShutdownCallback(lua_State* L)
{
    // A value that is neither text nor number gives an empty name, which only removes the callback
    // already registered.
    String name = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    // Released while mpCallbackState still names the state that made the reference; that field is
    // overwritten below.
    ReleaseRef(State().mShutdownRef);
    if (name.empty())
        return 0;
    // The global is looked up now, so assigning it again later does not change what runs at
    // shutdown. An undefined name pushes nil, luaL_ref returns LUA_REFNIL, and nothing is called.
    lua_getglobal(L, name.c_str());
    State().mShutdownRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // The manager's state is kept and not L, which may be a coroutine. Both share one registry,
    // and the liveness test compares with the manager's state.
    State().mpCallbackState = ScriptManager::GetState();
    return 0;
}

int RegisterSuspendCallback(lua_State* L)
{
    int ref = LUA_NOREF;
    if (lua_isfunction(L, 1))
    {
        lua_pushvalue(L, 1);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    else if (IsScriptString(L, 1) || lua_isnumber(L, 1))
    {
        // A number names the global its text names.
        lua_getglobal(L, Str(L, 1).c_str());
        // Unlike the shutdown callback, a global that is not a function is refused here, and ref
        // stays LUA_NOREF.
        if (lua_isfunction(L, -1))
            ref = luaL_ref(L, LUA_REGISTRYINDEX);
        else
            lua_pop(L, 1);
    }
    lua_settop(L, 0);
    // The old callback goes even when no new one was accepted, so passing nil unregisters it.
    ReleaseRef(State().mSuspendRef);
    State().mSuspendRef = ref;
    // Left alone when nothing was registered, because the shutdown reference may still depend on
    // it.
    if (ref != LUA_NOREF)
        State().mpCallbackState = ScriptManager::GetState();
    return 0;
}

int SetDoPostUpdateScriptCall(lua_State* L)
{
    bool on = Bool(L, 1);
    lua_settop(L, 0);
    // The frame's "Post Update Script" step reads the script manager's switch.
    ScriptManager::SetDoPostUpdateScriptCall(on);
    return 0;
}

// ---- identity, memory, preferences ----

int GetProjectName(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushstring(L, ScriptApiState::GetProjectNameBuffer());
    return 1;
}

int GameGetName(lua_State* L)
{
    lua_settop(L, 0);
    const char* name = GameEngine::GetGameName();
    // lua_pushstring turns a null pointer into nil; the empty text makes sure scripts get a
    // string.
    lua_pushstring(L, name ? name : "");
    return 1;
}

int GameSetName(lua_State* L)
{
    // Copied before the stack is cleared, since Lua may collect a string that is no longer on it.
    String name = Str(L, 1);
    lua_settop(L, 0);
    GameEngine::SetGameName(name.c_str());
    return 0;
}

int ProjectSetID(lua_State* L)
{
    int32_t id = Int(L, 1);
    lua_settop(L, 0);
    // Kept signed for GetProjectId, while the language database takes the same bits unsigned: -1
    // becomes 0xFFFFFFFF there.
    State().mProjectId = id;
    // The process-wide id that new dialogs and language databases take.
    LanguageDB::sCurrentProjectID = static_cast<uint32_t>(id);
    return 0;
}

int GetSubProjectExists(lua_State* L)
{
    String path = IsScriptString(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    // The name tested is that of the folder holding the file: "Packs\Sub\a.lua" is cut to
    // "Packs\Sub", and its last part is taken. A forward slash counts only when there is no
    // backslash, and a path without either is used as it stands.
    size_t cut = path.rfind('\\');
    if (cut == String::npos)
        cut = path.rfind('/');
    String name = cut == String::npos ? path : String(path.substr(0, cut)).FileName();
    auto exists = ScriptApiState::Services().PatchSetExists;
    // An installed service decides alone; the patch set list is searched only when the slot is
    // empty.
    bool found = exists ? exists(Symbol(name)) : ResourcePatchSet::Find(Symbol(name)) != nullptr;
    lua_pushboolean(L, found);
    return 1;
}

int GameSetPermitsManualSaves(lua_State* L)
{
    bool on = Bool(L, 1);
    lua_settop(L, 0);
    State().mbPermitsManualSaves = on;
    return 0;
}

int GameEngine_GetBuildVersionInfo(lua_State* L)
{
    lua_settop(L, 0);
    int32_t count = 0;
    const char* const* texts = GameEngine::GetBuildVersionInfo(&count);
    lua_createtable(L, count, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        lua_pushstring(L, texts[i]);
        // Lua arrays start at 1, so text 0 goes to index 1. The table is at -2 because the text
        // lies above it.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int GameEngine_AddBuildVersionInfo(lua_State* L)
{
    String text = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    static const char kPhrase[] = "episode_number not specified";
    const size_t phraseLength = sizeof(kPhrase) - 1;
    // The search resumes 4 characters on, just past the "101*" put in. In "v episode_number not
    // specified x" the phrase is found at 2, the text becomes "v 101* x", and the search goes on
    // from 6.
    for (size_t at = text.find(kPhrase); at != String::npos; at = text.find(kPhrase, at + 4))
        text.replace(at, phraseLength, "101*");
    GameEngine::AddBuildVersionInfo(text.c_str());
    return 0;
}

int GetPreferences(lua_State* L)
{
    lua_settop(L, 0);
    Handle<PropertySet>* pPrefs = GameEngine::GetPrefs();
    Handle<PropertySet> prefs;
    // An installed service replaces the engine's own preferences entirely, even when the handle it
    // returns is empty.
    if (auto getPrefs = ScriptApiState::Services().GetPrefs)
        prefs = getPrefs();
    else if (pPrefs)
        prefs = *pPrefs;
    if (prefs.IsEmpty() || !ScriptManager::PushHandleTable(L, prefs))
    {
        // Clears whatever is on the stack and returns no value at all, not an explicit nil.
        lua_settop(L, 0);
        return 0;
    }
    return 1;
}

int UpdateUsagePrefs(lua_State* L)
{
    float total = FrameClock::GetTotalTime();
    if (ObjectCache* pCache = ObjectCache::Get())
    {
        Handle<PropertySet> prefs = pCache->GetHandleForName(String("prefs.prop"));
        // Without a cache, or when the set cannot be had, the time is not recorded and the script
        // sees no difference.
        if (PropertySet* pSet = prefs.IsEmpty() ? nullptr : GetPropertySetOf(prefs))
            pSet->SetKeyValue(Symbol("Usage Session Execution Time"), total);
    }
    return lua_gettop(L);
}

int EngineFlushCache(lua_State* L)
{
    if (ObjectCache* pCache = ObjectCache::Get())
        pCache->FlushUnused();
    return lua_gettop(L);
}

// Megabytes to bytes in 64 bits: 2,048 MB and more stay positive; a negative count asks for nothing.
int64_t MegabytesToBytes(lua_State* L)
{
    int32_t megabytes = Int(L, 1);
    // Widened before the shift: 2048 MB is 2,147,483,648 bytes, one more than an int32_t can hold.
    return megabytes > 0 ? static_cast<int64_t>(megabytes) << 20 : 0;
}

int MemoryReclaimHeap(lua_State* L)
{
    int64_t bytes = MegabytesToBytes(L);
    lua_settop(L, 0);
    // The service comes first and the object cache second. A count of zero or less still reaches
    // either of them, as 0 bytes.
    if (auto reclaim = ScriptApiState::Services().ReclaimHeapMemory)
        reclaim(bytes, -1, false, true);
    else if (ObjectCache* pCache = ObjectCache::Get())
        pCache->ReclaimHeap(static_cast<uint64_t>(bytes), -1, true);
    return 0;
}

int MemoryReclaimVram(lua_State* L)
{
    int64_t bytes = MegabytesToBytes(L);
    lua_settop(L, 0);
    if (auto reclaim = ScriptApiState::Services().ReclaimVideoMemory)
        reclaim(bytes, true);
    else if (ObjectCache* pCache = ObjectCache::Get())
        pCache->ReclaimRender(static_cast<uint64_t>(bytes), true);
    return 0;
}

int GetHeapSizeMB(lua_State* L)
{
    lua_settop(L, 0);
    // This is the heap's budget, not the amount in use. The fraction is kept, so 1,572,864 bytes
    // give 1.5.
    PushNumber(L, static_cast<double>(Heap::GetBudget()) * (1.0 / 1024.0) * (1.0 / 1024.0));
    return 1;
}

int GarbageCollect(lua_State* L)
{
    // The engine's full collection: nothing while the collector is stopped, and it restarts the
    // wait before the next timed slice.
    ScriptManager::CollectGarbage(1);
    return lua_gettop(L);
}

const ScriptFunctionRegistration kEngineFunctions[] = {
    {"EngineGetFrameNumber", GetFrameNumberScript},
    {"EngineFlushCache", EngineFlushCache},
    {"EngineAddOnAgentSetupCallback", EngineAddOnAgentSetupCallback},
};

// Several names may share one function, as ResetEngine and ResetSystemHardware do. The DoNothing
// entries keep their names callable, so scripts that use them do not fail on a nil global.
const ScriptFunctionRegistration kEngineMiscFunctions[] = {
    {"GetFrameNumber", GetFrameNumberScript},
    {"GetFrameTime", GetFrameTime},
    {"GetAverageFrameTime", GetAverageFrameTime},
    {"GetTotalTime", GetTotalTime},
    {"SetTimeScale", SetTimeScale},
    {"DbgSetFixedTimeStep", ScriptArgs::DoNothing},
    {"EngineQuit", EngineQuit},
    {"ResetEngine", ResetEngine},
    {"ResetSystemHardware", ResetEngine},
    {"GetNeedResetEngine", GetNeedResetEngine},
    {"GetResetCode", GetResetCode},
    {"SetResetUserBit", SetResetUserBit},
    {"GetResetUserBit", GetResetUserBit},
    {"RegisterShutdownCallback", RegisterShutdownCallback},
    {"RegisterSuspendCallback", RegisterSuspendCallback},
    {"SetDoPostUpdateScriptCall", SetDoPostUpdateScriptCall},
    {"GetProjectName", GetProjectName},
    {"GameGetName", GameGetName},
    {"GameSetName", GameSetName},
    {"ProjectSetID", ProjectSetID},
    {"SetSubProject", ScriptArgs::DoNothing},
    {"GetSubProjectExists", GetSubProjectExists},
    {"GameSetPermitsManualSaves", GameSetPermitsManualSaves},
    {"GameEngine_GetBuildVersionInfo", GameEngine_GetBuildVersionInfo},
    {"GameEngine_AddBuildVersionInfo", GameEngine_AddBuildVersionInfo},
    {"GetPreferences", GetPreferences},
    {"UpdateUsagePrefs", UpdateUsagePrefs},
    {"MemoryReclaimHeap", MemoryReclaimHeap},
    {"MemoryReclaimVram", MemoryReclaimVram},
    {"GetHeapSizeMB", GetHeapSizeMB},
    {"GarbageCollect", GarbageCollect},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiEngineList, nullptr, kEngineFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiEngineMiscList, nullptr, kEngineMiscFunctions);

namespace ScriptApiState
{
// A reference into the lasting state, so slots filled through it take effect at once. A slot may
// be null, and the callers here test it before use.
ScriptApiServices& Services()
{
    return State().mServices;
}

// The slots of the table, for the list of seams start-up fills.
const Seams::Table sScriptApiServicesSeams("ScriptApiServices", {
    SEAM_MEMBER_WITH_DEFAULT(Services(), GetPrefs),
    SEAM_MEMBER_WITH_DEFAULT(Services(), PatchSetExists),
    SEAM_MEMBER_WITH_DEFAULT(Services(), ReclaimHeapMemory),
    SEAM_MEMBER_WITH_DEFAULT(Services(), ReclaimVideoMemory),
    SEAM_MEMBER(Services(), IsWindowed),
    SEAM_MEMBER(Services(), ToggleWindowed),
    SEAM_MEMBER(Services(), GameWindowExists),
    SEAM_MEMBER(Services(), RestoreWindowPosition),
    SEAM_MEMBER(Services(), GetGameResolution),
    SEAM_MEMBER(Services(), GetWindowResolution),
    SEAM_MEMBER(Services(), GetClientRect),
    SEAM_MEMBER(Services(), IsStoreClientActive),
    SEAM_MEMBER_WITH_DEFAULT(Services(), GetSystemPrimaryLanguage),
    SEAM_MEMBER(Services(), IsKeyDown),
    SEAM_MEMBER(Services(), ClickMouse),
    SEAM_MEMBER_WITH_DEFAULT(Services(), GetUserDataFolder),
    SEAM_MEMBER(Services(), GetAgentSelectionBox),
    SEAM_MEMBER(Services(), GetLanguageText),
    SEAM_MEMBER(Services(), AddNoteCategory),
    SEAM_MEMBER(Services(), PostQuit),
});

bool GetDoPostUpdateScriptCall()
{
    return ScriptManager::GetDoPostUpdateScriptCall();
}

void SetDoPostUpdateScriptCall(bool on)
{
    ScriptManager::SetDoPostUpdateScriptCall(on);
}

// As a script function held for the engine is called: in a script thread of its own, with one
// value (none given, so nil).
void CallShutdownCallback()
{
    const int ref = State().mShutdownRef;
    if (ref == LUA_NOREF || ref == LUA_REFNIL || !CallbackStateIsLive())
        return;
    lua_State* L = State().mpCallbackState;
    // The height is restored at the end, which removes whatever the call leaves behind. The
    // function's index is taken as an absolute one, so it still holds once the argument is pushed
    // above it.
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    const int function = lua_gettop(L);
    lua_pushnil(L);
    ScriptManager::CallFunction(L, function);
    lua_settop(L, top);
}

void CallSuspendCallback(bool suspended)
{
    CallRef(State().mSuspendRef, 1, suspended);
}

// Both references must go before the state pointer is cleared, because ReleaseRef needs that
// pointer to free their registry slots. Calling this again is harmless, as both numbers are then
// LUA_NOREF.
void ReleaseScriptReferences()
{
    ReleaseRef(State().mShutdownRef);
    ReleaseRef(State().mSuspendRef);
    State().mpCallbackState = nullptr;
}

void InstallEngineCallbackSteps()
{
    // The references belong to the state that made them: a state made afresh holds neither, and
    // an old reference number would name another value there.
    ScriptManager::AddShutdownHook(&ReleaseScriptReferences);
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    // The callback runs before its own reference and the other held Lua functions are released, so
    // it can still use them.
    shutdown.SetAction("Shutdown Callback", [] {
        CallShutdownCallback();
        ReleaseRef(State().mShutdownRef);
        ReleaseAllLUAFunctions();
    });
    shutdown.SetAction("Release Suspend Callback", [] { ReleaseRef(State().mSuspendRef); });
}

int32_t GetProjectId()
{
    return State().mProjectId;
}

bool GetPermitsManualSaves()
{
    return State().mbPermitsManualSaves;
}

bool GetSystemInterruptionsEnabled()
{
    return State().mbSystemInterruptions;
}

void SetSystemInterruptionsEnabled(bool on)
{
    State().mbSystemInterruptions = on;
}

// The first name found is kept, and later changes to the preferences do not show until the state
// is reset. While the buffer is empty, each call searches again. The pointer stays valid because
// the buffer is part of the lasting state.
const char* GetProjectNameBuffer()
{
    EngineScriptState& s = State();
    if (s.mProjectName[0])
        return s.mProjectName;
    String name;
    bool found = false;
    const Symbol key("Project Name");
    PropertySet* pPrefs = nullptr;
    if (auto getPrefs = s.mServices.GetPrefs)
    {
        Handle<PropertySet> prefs = getPrefs();
        pPrefs = prefs.IsEmpty() ? nullptr : GetPropertySetOf(prefs);
    }
    else
    {
        pPrefs = GameEngine::GetPrefsSet();
    }
    if (pPrefs)
        found = pPrefs->GetKeyValue(key, name, true);
    // The project's own property set is asked only when the preferences do not have the key.
    if (!found)
    {
        if (ObjectCache* pCache = ObjectCache::Get())
        {
            Handle<PropertySet> project = pCache->GetHandleForName(String("project_general.prop"));
            if (PropertySet* pSet = project.IsEmpty() ? nullptr : GetPropertySetOf(project))
                found = pSet->GetKeyValue(key, name, true);
        }
    }
    if (found)
        CopyBounded(s.mProjectName, sizeof(s.mProjectName), name);
    return s.mProjectName;
}

XorShift128& SharedRandom()
{
    return ScriptManager::GetScriptRandom();
}

// References are released first, because overwriting the state would lose their numbers and leave
// the registry slots taken. The services are carried over, since start-up filled them and nothing
// here would do so again.
void ResetForTests()
{
    ReleaseScriptReferences();
    ScriptApiServices services = State().mServices;
    State() = EngineScriptState();
    State().mServices = services;
    ScriptManager::SetDoPostUpdateScriptCall(false);
}
} // namespace ScriptApiState
