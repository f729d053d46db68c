// Script functions of the console user-profile services (storage devices, sign-in, friends,
// statistics, achievements, presence, system screens, gamepad settings). On this machine most
// have fixed answers; the rest reach the store clients through the platform object or change
// the gamepad input settings.
#include <cstdlib>

#include "lua.hpp"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/KRPlatform.h"
#include "platform/PlatformInput.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/PlatformScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace PlatformScript;
using namespace ScriptArgs;

namespace {

// A named array, because ReturnText takes it as a template argument and a string literal cannot be
// one.
constexpr char kConnected[] = "Connected";

// Reads one or two arguments as numbers, drops them and returns at once, without yielding.
// lua_tonumber gives 0 for a value that is no number, so wrong types raise no error.
int UpdateFriendsAndWait(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 1 || count == 2)
        for (int i = 1; i <= count; ++i)
            (void)lua_tonumber(L, i);
    lua_settop(L, 0);
    return 0;
}

// A number, or a text read as an unsigned number in the base its prefix gives.
uint64_t ReadUnsigned(lua_State* L, int index)
{
    // lua_type is used because lua_isstring would accept numbers too. Base 0 reads "0x10" as 16,
    // "010" as 8 and "10" as 10; text that does not start with a number gives 0. Text can carry
    // all 64 bits, which a script number cannot.
    if (lua_type(L, index) == LUA_TSTRING)
        return std::strtoull(Text(L, index), nullptr, 0);
    return uint64_t(Int64(L, index));
}

// Reads its four arguments, stores nothing and returns nothing.
int UpdateStatInt64(lua_State* L)
{
    (void)ReadUnsigned(L, 1);
    (void)ReadUnsigned(L, 2);
    (void)Str(L, 3);
    (void)lua_tonumber(L, 4);
    lua_settop(L, 0);
    return 0;
}

// One body for StartPlayingGame (true) and StopPlayingGame (false). The current thread is handed
// to the request, and YieldIfWaiting then settles how the call returns, with no results.
template <bool kSignIn>
int RequestSignIn(lua_State* L)
{
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->RequestSignIn(kSignIn, pThread);
    return YieldIfWaiting(L, pThread, 0);
}

int GetAchievements(lua_State* L)
{
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->GetAchievements(L, DCArray<String>());
    else
        lua_newtable(L); // no platform: no store client, so no achievements
    // The stack was emptied at the start, so whatever is on it now is the result, and lua_gettop
    // counts it.
    return YieldIfWaiting(L, pThread, lua_gettop(L));
}

int WriteAchievement(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->UnlockAchievement(name);
    return 0;
}

// The context key is fixed; the script chooses just its value. Without a platform the call does
// nothing.
int SetRichPresenceGameState(lua_State* L)
{
    const String state = Str(L, 1);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->SetUserContext(String("GameState"), state);
    return 0;
}

int InputEnableJoystick(lua_State* L)
{
    const bool enable = Bool(L, 1);
    lua_settop(L, 0);
    SetJoystickAsSticks(enable);
    return 0;
}

int InputIsJoystickEnabled(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, IsJoystickAsSticks() ? 1 : 0);
    return 1;
}

// A fraction of the screen: below 0 (or no number) is 0, 1 or more is 1.
float Fraction(lua_State* L, int index)
{
    // lua_isnumber also accepts text that reads as a number, so "0.5" counts as 0.5.
    const float value = lua_isnumber(L, index) ? Number(L, index) : 0.0f;
    // Written as a negated test so that NaN, which fails every comparison, gives 0 as well.
    if (!(value > 0.0f))
        return 0.0f;
    return value >= 1.0f ? 1.0f : value;
}

// Turns four fractions of the screen into cursor limits in the units of the fullscreen size
// setting.
int InputSetCursorLimits(lua_State* L)
{
    const float left = Fraction(L, 1);
    const float top = Fraction(L, 2);
    const float right = Fraction(L, 3);
    const float bottom = Fraction(L, 4);
    lua_settop(L, 0);
    Vector2 size(0.0f, 0.0f);
    Handle<PropertySet>* prefs = GameEngine::GetPrefs();
    PropertySet* set = prefs ? prefs->GetObject() : nullptr;
    // Without preferences, their object or the key, the size is 0 by 0 and all four limits become
    // 0.
    if (!set || !set->GetKeyValue(EngineKeys::kFullscreenSize, size))
        size = Vector2(0.0f, 0.0f);
    // With a size of 1920 by 1080, the fractions 0.25, 0, 0.75 and 1 give the limits 480, 0, 1440
    // and 1080.
    SetVirtualCursorLimits(size.x * left, size.y * top, size.x * right, size.y * bottom);
    return 0;
}

// Names with a fixed answer share the small helpers. IsStorageSelected and GetPrefsLoaded read the
// same platform flag, so they change together.
const ScriptFunctionRegistration kConsoleProfileFunctions[] = {
    {"SetMessagesWhileLoading", DoNothing},
    {"SetContentName", DoNothing},
    {"SetContentSize", DoNothing},
    {"StorageDeviceErrorOnRemoval", DoNothing},
    {"ShowStorageDeviceSelectionUI", DoNothing},
    {"ShowSignInUI", DoNothing},
    {"SetNotifyPositionUI", DoNothing},
    {"WriteGamerPicture", DoNothing},
    {"InputSetJoystickDeadzone", DoNothing},
    {"UpdateStatsAndWait", DoNothing},
    {"UpdateAchievementsAndWait", DoNothing},
    {"UpdateProfileAndWait", DoNothing},
    {"UpdateFriendsAndWait", UpdateFriendsAndWait},
    {"UpdateStatInt64", UpdateStatInt64},
    {"IsUserOnline", ReturnTrue},
    {"GetConnectionStatus", ReturnText<kConnected>},
    {"GetCurrentUserXUID", ReturnEmptyText},
    {"IsSaveGameCorrupt", ReturnFalse},
    {"IsSystemUIShowing", ReturnFalse},
    {"GameRelaunched", ReturnFalse},
    {"ShowSystemMessageUI", ReturnFalse},
    {"GetStats", ReturnNil},
    {"GetStatsMeta", ReturnNil},
    {"GetProfile", ReturnNil},
    {"GetFriends", ReturnNil},
    {"IsStorageSelected", PlatformFlag<&KRPlatform::IsUserSpaceAvailable>},
    {"GetPrefsLoaded", PlatformFlag<&KRPlatform::IsUserSpaceAvailable>},
    {"IsUserSignedIn", PlatformFlag<&KRPlatform::IsUserSignedIn>},
    {"StartPlayingGame", RequestSignIn<true>},
    {"StopPlayingGame", RequestSignIn<false>},
    {"GetAchievements", GetAchievements},
    {"ShowAchievementsUI", PlatformOpenAchievementUI},
    {"WriteAchievement", WriteAchievement},
    {"SetRichPresenceGameState", SetRichPresenceGameState},
    {"InputEnableJoystick", InputEnableJoystick},
    {"InputIsJoystickEnabled", InputIsJoystickEnabled},
    {"InputSetCursorLimits", InputSetCursorLimits},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiConsoleProfileList, nullptr, kConsoleProfileFunctions);
