// Script functions asking which platform and build the game runs in, and a few system services.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Host/os/HostIdentity.h"
#include "lua.hpp"
#include "platform/EngineLife.h"
#include "platform/KRPlatform.h"
#include "platform/PlatformServices.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptApiSystem.h"

using namespace ScriptArgs;

namespace {

// Answers script questions about the platform, build, executable, region, language and window, and
// switches full screen. The answers come from fixed results in the table, from GameEngine and
// KRPlatform, or from optional callbacks in ScriptApiState::Services(), which are tested before
// use because they may be unset. Where a source is absent, a function falls back to another one or
// to a neutral answer such as false. The file keeps no state: the interruption switch is held by
// ScriptApiState.
int IsRunningFromCommandLine(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, GameEngine::IsRunningFromCommandLine());
    return 1;
}

int IsRunningSteam(lua_State* L)
{
    lua_settop(L, 0);
    auto active = ScriptApiState::Services().IsStoreClientActive;
    // An unset callback answers false; the left operand keeps it from being called.
    lua_pushboolean(L, active && active());
    return 1;
}

int ToolModeGet(lua_State* L)
{
    lua_settop(L, 0);
    const char* path = GameEngine::GetExecutablePath();
    // The answer is what FileSize gives for the executable's path, not a mode number.
    PushInt(L, ScriptApiSystem::FileSize(path ? path : ""));
    return 1;
}

// The user's geographic id, the same number the platform's region gives (`PlatformGetRegion`);
// the system's "not available" answer without a platform or a known territory.
int RegionGetGeo(lua_State* L)
{
    lua_settop(L, 0);
    int32_t id = ScriptApiSystem::kGeoIdNotAvailable;
    if (KRPlatform* platform = KRPlatform::Get())
    {
        const String region = platform->GetRegion();
        char* end = nullptr;
        // strtol sets end to the first character it could not use. For an empty region it isn't
        // called, end stays null and the test below fails.
        const long value = region.empty() ? 0 : std::strtol(region.c_str(), &end, 10);
        // The whole text must be a number from 1 to 999: "244" is taken, while "244x" stops at the
        // x and "1000" is out of range, and both leave the "not available" id.
        if (end && *end == '\0' && value > 0 && value < 1000)
            id = static_cast<int32_t>(value);
    }
    PushInt(L, id);
    return 1;
}

// The platform's name of the system language, the one the preferences keep as "System
// Language"; without a platform, the same reading of the system's locale.
int GetUserSystemLanguage(lua_State* L)
{
    lua_settop(L, 0);
    String name;
    // The sources are tried in order: the service callback, the platform object, then the host's
    // language code. Only the first one present is asked, even if its name turns out empty.
    if (auto primary = ScriptApiState::Services().GetSystemPrimaryLanguage)
        name = ScriptApiSystem::SystemLanguageName(primary());
    else if (KRPlatform* platform = KRPlatform::Get())
        name = platform->GetSystemLanguageName();
    else
        name = KRPlatform::GetLanguageName(PlatformServices::LanguageFromCode(Host::GetSystemLanguageCode().c_str()));
    // An empty name becomes nil, so a script can test the result directly.
    if (!name.empty())
        PushString(L, name);
    else
        lua_pushnil(L);
    return 1;
}

int GetExecutable(lua_State* L)
{
    lua_settop(L, 0);
    const char* path = GameEngine::GetExecutablePath();
    // lua_pushstring turns a null pointer into nil; the fallback keeps the result a string.
    lua_pushstring(L, path ? path : "");
    return 1;
}

int GetSynchFSLocation(lua_State* L)
{
    lua_settop(L, 0);
    const char* path = GameEngine::GetExecutablePath();
    String exePath(path ? path : "");
    auto folder = ScriptApiState::Services().GetUserDataFolder;
    // The callback receives just the file name, the fallback the full path. "SyncFs/" is then
    // appended with no separator of its own, so the folder must already end in one.
    String result = folder ? folder(exePath.FileName()) : PlatformServices::ComputeUserDataFolder(exePath);
    result += "SyncFs/";
    PushString(L, result);
    return 1;
}

int FullScreen(lua_State* L)
{
    // A call without arguments means on. The count and the flag must both be read before the stack
    // is cleared.
    bool on = lua_gettop(L) == 0 || Bool(L, 1);
    lua_settop(L, 0);
    const ScriptApiServices& services = ScriptApiState::Services();
    // The service can only toggle, so the current state has to be known first; with either
    // callback unset nothing happens.
    if (!services.IsWindowed || !services.ToggleWindowed)
        return 0;
    bool windowed = services.IsWindowed();
    // Toggling only on a mismatch makes repeated calls harmless: a second FullScreen(true) finds
    // windowed false and does nothing.
    if (on && windowed)
    {
        services.ToggleWindowed();
    }
    else if (!on && !windowed)
    {
        services.ToggleWindowed();
        // The position is restored only when going back to a window, after the toggle, and only if
        // a game window exists.
        if (services.GameWindowExists && services.GameWindowExists() && services.RestoreWindowPosition)
            services.RestoreWindowPosition();
    }
    return 0;
}

int IsFullScreen(lua_State* L)
{
    lua_settop(L, 0);
    auto windowed = ScriptApiState::Services().IsWindowed;
    // Without the callback the answer is false, as if windowed.
    lua_pushboolean(L, windowed ? !windowed() : false);
    return 1;
}

int SystemInterruptionEnable(lua_State* L)
{
    bool on = Bool(L, 1);
    lua_settop(L, 0);
    ScriptApiState::SetSystemInterruptionsEnabled(on);
    return 0;
}

int PointerEnable(lua_State* L)
{
    (void)Bool(L, 1);
    if (lua_gettop(L) == 2)
        (void)Number(L, 2);
    lua_settop(L, 0);
    return 0;
}

int DeveloperKeyPressed(lua_State* L)
{
    lua_settop(L, 0);
    auto down = ScriptApiState::Services().IsKeyDown;
    const int32_t keys[] = {0x10, 0x11, 'D'}; // shift, control, D
    bool all = down != nullptr;
    for (int32_t key : keys)
    {
        // Stops at the first key that is up. With no callback, all starts false and the loop ends
        // before calling it.
        if (!all)
            break;
        all = down(key);
    }
    lua_pushboolean(L, all);
    return 1;
}

int MouseClick(lua_State* L)
{
    if (auto click = ScriptApiState::Services().ClickMouse)
        click();
    // The stack is not cleared, so the script gets its own arguments back as results, and none if
    // it passed none.
    return lua_gettop(L);
}

// Names with a constant answer point at shared helpers. RegionGetLocale runs the same function as
// RegionGetGeo, so it too gives the numeric id.
const ScriptFunctionRegistration kPlatformFunctions[] = {
    {"IsEnginePC", ReturnTrue},
    {"IsEngineWii", ReturnFalse},
    {"IsEngineXbox360", ReturnFalse},
    {"IsEngineXBOne", ReturnFalse},
    {"IsEnginePS3", ReturnFalse},
    {"IsEngineMac", ReturnFalse},
    {"IsEngineIPhone", ReturnFalse},
    {"IsEngineAndroid", ReturnFalse},
    {"IsEngineVita", ReturnFalse},
    {"IsEnginePS4", ReturnFalse},
    {"IsEngineWiiU", ReturnFalse},
    {"IsShipping", ReturnTrue},
    {"IsToolBuild", ReturnFalse},
    {"IsToolBuildRaw", ReturnFalse},
    {"IsRunningFromMaya", ReturnFalse},
    {"IsEditorMode", ReturnFalse},
    {"IsRunningFromCommandLine", IsRunningFromCommandLine},
    {"IsRunningSteam", IsRunningSteam},
    {"IsSafeMode", ReturnFalse},
    {"GameMode", ScriptArgs::KeepArguments},
    {"EditorMode", ScriptArgs::KeepArguments},
    {"ToolModeSet", ScriptArgs::DoNothing},
    {"ToolModeGet", ToolModeGet},
    {"RegionGetGeo", RegionGetGeo},
    {"RegionGetLocale", RegionGetGeo},
    {"GetUserSystemLanguage", GetUserSystemLanguage},
    {"GetDateTimeWii", ReturnEmptyText},
    {"GetExecutable", GetExecutable},
    {"GetSynchFSLocation", GetSynchFSLocation},
    {"FullScreen", FullScreen},
    {"IsFullScreen", IsFullScreen},
    {"ActivateSystemHUD", ScriptArgs::DoNothing},
    {"SystemHUDSetBGTexture", ScriptArgs::DoNothing},
    {"CanActivateSystemHUD", ScriptArgs::DoNothing},
    {"SuspendSystemExits", ScriptArgs::DoNothing},
    {"ScreenBurnInProtectionEnable", ScriptArgs::DoNothing},
    {"SystemInterruptionEnable", SystemInterruptionEnable},
    {"SetSystemInterruptionDelayTime", ScriptArgs::DoNothing},
    {"SetSystemInterruptionDelayTimeToDefault", ScriptArgs::KeepArguments},
    {"PointerEnable", PointerEnable},
    {"DeveloperKeyPressed", DeveloperKeyPressed},
    {"MouseClick", MouseClick},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiPlatformList, nullptr, kPlatformFunctions);
