// Script functions reaching the platform's services (store clients, statistics, sessions,
// platform screens, web pages, a user-space folder) and asking it about the machine, the user
// and the connection; global data strings and the generic text box. Each calls one operation
// of the platform object; without one the answers are those of a platform lacking the feature.
#include <cstdio>
#include <string>

#include "Host/os/HostFolders.h"
#include "core/Console.h"
#include "lua.hpp"
#include "meta/DCArray.h"
#include "meta/EventLogger.h"
#include "platform/FrameClock.h"
#include "platform/KRPlatform.h"
#include "platform/TextEntry.h"
#include "render/device/RenderDevice.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/PlatformScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "streams/ResourceAddressRegistry.h"

using namespace PlatformScript;
using namespace ScriptArgs;

namespace {

// Exposes the KRPlatform object to Lua, together with registry-backed strings, a text box, a
// folder mount and the GPU quality. The usual path is to copy the arguments into locals, clear the
// stack, fetch the platform and call it if there is one. Functions that may suspend the script
// fetch its ScriptThread before the platform call and finish through YieldIfWaiting, which yields
// if that thread is now marked as waiting. Queries push an answer even without a platform, whereas
// the report functions return nothing. The table at the end ties functions, template instances and
// fixed answers to script names.
constexpr char kUnknown[] = "unknown";
// A named array with static storage, since ReturnText takes its text as a template argument and a
// string literal cannot be one.
constexpr char kUS[] = "US";

// ---- store clients, sessions and reports ----

int StartExternalPlatforms(lua_State* L)
{
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->StartExternalPlatforms();
    return 0;
}

int PlatformResetStatsAndAchievements(lua_State* L)
{
    const bool achievements = Bool(L, 1);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->ResetStatsAndAchievements(achievements);
    return 0;
}

// The flag is a template parameter because a Lua function has a fixed signature: each instance is
// a plain function the table can point to, true for start and false for end.
template <bool kActive>
int PlayerSessionActive(lua_State* L)
{
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->SetPlayerSessionActive(kActive);
    return 0;
}

// Pause and resume are the two instances. They leave the active flag alone, so resuming does not
// start a session.
template <bool kPaused>
int PlayerSessionPaused(lua_State* L)
{
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->SetPlayerSessionPaused(kPaused);
    return 0;
}

int PlatformReportProgress(lua_State* L)
{
    const float progress = Number(L, 1);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->ReportProgress(progress);
    return 0;
}

int PlatformReportEpisodesCompleted(lua_State* L)
{
    const int32_t count = Int(L, 1);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->ReportEpisodesCompleted(count);
    return 0;
}

int PlatformReportIncrementChoiceMade(lua_State* L)
{
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->ReportIncrementChoiceMade();
    return 0;
}

int PlatformReportIncrementTimesDied(lua_State* L)
{
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->ReportIncrementTimesDied();
    return 0;
}

int PlatformSetUserContext(lua_State* L)
{
    // Copied into String objects, so both texts outlast the stack slots they were read from.
    const String key = Str(L, 1);
    const String value = Str(L, 2);
    lua_settop(L, 0);
    if (KRPlatform* p = Platform())
        p->SetUserContext(key, value);
    return 0;
}

// ---- achievements and statistics ----

int PlatformUnlockAchievement(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    // The event is opened before the unlock and closed after it, and it is recorded even when
    // there is no platform to unlock anything. Begin and End must stay paired, so no early return
    // belongs between them.
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(Symbol("Achievement"), Symbol(name), eEventSeverity_Info);
    if (KRPlatform* p = Platform())
        p->UnlockAchievement(name);
    EventLogger::EndEvent();
    return 0;
}

// True for "int"; anything but "int" or "float" is reported and read as "float".
bool IsIntStat(lua_State* L, int index)
{
    // A missing or nil type means float and is not reported; only a type that was given and is
    // unknown gets a line in the log.
    if (lua_isnoneornil(L, index))
        return false;
    const String type = Str(L, index);
    if (type == "int")
        return true;
    if (type != "float")
    {
        ScriptManager::ReportLine("ScriptError", "Unknown stat type %s, read as float", type.c_str());
    }
    return false;
}

int PlatformGetStat(lua_State* L)
{
    const String name = Str(L, 1);
    // The type is the second argument here but the third in PlatformSetStat, where the value takes
    // the second place.
    const bool isInt = IsIntStat(L, 2);
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    if (isInt)
    {
        // The platform returns success apart from the value, so a stored 0 comes back as 0 and a
        // stat it cannot give as nil.
        int32_t value = 0;
        if (p && p->GetStatInt(name, value))
        {
            lua_pushinteger(L, value);
            return 1;
        }
    }
    else
    {
        float value = 0.0f;
        if (p && p->GetStatFloat(name, value))
        {
            // Widening shows the float's rounding: a stat stored as 0.1 reaches a script with
            // double numbers as about 0.100000001.
            lua_pushnumber(L, lua_Number(value));
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int PlatformSetStat(lua_State* L)
{
    const String name = Str(L, 1);
    const bool isInt = IsIntStat(L, 3);
    // Kept in a local because the test after the stack is cleared still needs the type.
    const int kind = lua_type(L, 2);
    int32_t intValue = 0;
    float floatValue = 0.0f;
    if (kind == LUA_TNUMBER)
    {
        // Both forms are prepared; isInt picks the one that is written.
        floatValue = Number(L, 2);
        intValue = Int(L, 2);
    }
    else if (kind == LUA_TSTRING)
    {
        const char* text = Text(L, 2);
        if (isInt)
        {
            // %i also reads base prefixes and stops at the first unusable character: "0x10" gives
            // 16, "010" gives 8 and "12abc" gives 12. Text with no number leaves intValue at 0,
            // and the float branch likewise falls back to 0.
            int parsed = 0;
            if (std::sscanf(text, "%i", &parsed) == 1)
                intValue = parsed;
        }
        else if (std::sscanf(text, "%f", &floatValue) != 1)
            floatValue = 0.0f;
    }
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    // A nil, boolean or table value writes nothing, unlike unreadable text, which writes 0.
    if (!p || (kind != LUA_TNUMBER && kind != LUA_TSTRING))
        return 0;
    if (isInt)
        p->SetStatInt(name, intValue);
    else
        p->SetStatFloat(name, floatValue);
    return 0;
}

int PlatformGetAchievements(lua_State* L)
{
    DCArray<String> names;
    if (lua_istable(L, 1))
    {
        // The raw length ignores any __len metamethod, matching the raw reads in the loop.
        const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
        for (lua_Integer i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, 1, i);
            // An entry that is not a string becomes an empty name instead of being skipped, so
            // positions still match the script's table: {"a", {}, "b"} gives "a", "", "b".
            names.Add(IsScriptString(L, -1) ? Str(L, -1) : String());
            // Removes the entry pushed by lua_rawgeti; without it the stack would grow by one slot
            // per name.
            lua_pop(L, 1);
        }
    }
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->GetAchievements(L, names);
    // The stack was emptied before the call, so whatever lies on it now was pushed by the platform
    // and is returned. If the thread waits instead, the yield has no continuation, and the values
    // given on resuming become this call's results.
    return YieldIfWaiting(L, pThread, lua_gettop(L));
}

// ---- platform screens ----

int PlatformOpenHelpUI(lua_State* L)
{
    lua_settop(L, 0);
    // Fetched before the call and checked for being alive after it, so a thread that ended in
    // between is not dereferenced.
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->OpenHelpUI();
    return YieldIfWaiting(L, pThread, 0);
}

int PlatformOpenAccountPickerUI(lua_State* L)
{
    lua_settop(L, 0);
    // The same pointer goes to the platform and to the check below, so both speak of the thread
    // that made this call.
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->OpenAccountPickerUI(pThread);
    return YieldIfWaiting(L, pThread, 0);
}

int PlatformRequestSignIn(lua_State* L)
{
    const bool show = Bool(L, 1);
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->RequestSignIn(show, pThread);
    return YieldIfWaiting(L, pThread, 0);
}

// The event is recorded before the page is opened, so a failed opening is logged as well.
int PlatformOpenURL(lua_State* L)
{
    const String url = Str(L, 1);
    lua_settop(L, 0);
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(Symbol("Platform Open URL"), Symbol(url), eEventSeverity_Info);
    EventLogger::AddData(Symbol("Time"), int64_t(FrameClock::GetTotalTime()), eEventSeverity_Info);
    EventLogger::EndEvent();
    if (KRPlatform* p = Platform())
        p->OpenURL(url);
    return 0;
}

// ---- external user space ----

// One folder name below the maker folder: no separators, no "..", no drive or absolute form.
bool IsPlainFolderName(const String& name)
{
    // The test for ".." is on the text, not on path parts, so a name such as "a..b" is refused
    // too. An empty name passes, and the path then ends at the maker folder.
    if (name.find_first_of("/\\:") != String::npos || name.find("..") != String::npos)
        return false;
    // A zero byte would cut the path short wherever it is read as a C string, so the checked name
    // and the opened one could differ.
    return name.find('\0') == String::npos;
}

int PlatformMountExternalUserSpace(lua_State* L)
{
    const Symbol location = ScriptManager::ToSymbol(L, 1);
    // Holds the function by reference, because the stack is cleared before the callback is run.
    LuaReference callback;
    if (lua_isfunction(L, 3))
        callback = LuaReference(L, 3);
    else if (IsScriptString(L, 3))
    {
        // A callback given by name is looked up now, not after the mount. If the global is no
        // function, the reference stays empty and no callback runs.
        lua_getglobal(L, Text(L, 3));
        if (lua_isfunction(L, -1))
            callback = LuaReference(L, -1);
        // Pops the global whether or not it was a function, so the stack is level again before the
        // table is read.
        lua_pop(L, 1);
    }
    String folder;
    if (lua_istable(L, 2))
    {
        lua_getfield(L, 2, "directory_name");
        size_t length = 0;
        const char* text = Text(L, -1, &length);
        // Built with the explicit length, so a zero byte inside the name survives and is seen by
        // IsPlainFolderName.
        folder = String(text, length);
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    std::string documents;
    bool mounted = false;
    // The name is checked before any path is built. If the documents folder cannot be found, the
    // mount fails without a report; only a refused name is logged below.
    if (IsPlainFolderName(folder) && Host::GetDocumentsFolder(documents) && !documents.empty())
    {
        String path(documents.c_str());
        path += "/Kestrune Games/";
        // Brings the host's path to forward slashes before the folder is added: "C:\Docs" with the
        // folder "Saves" starts with "C:/Docs/" and ends in "/Saves/". The closing slash marks a
        // directory.
        for (char& c : path)
            if (c == '\\')
                c = '/';
        path += folder;
        path += "/";
        mounted = ResourceConcreteLocation_Directory::Create(location, path, 0) != nullptr;
    }
    else if (!IsPlainFolderName(folder))
        ScriptManager::ReportLine("ScriptError", "PlatformMountExternalUserSpace: refused folder name %s", folder.c_str());
    // The callback hears of success only; a failed mount shows just in the returned false.
    if (mounted && callback.HasValue())
    {
        callback.Push(L);
        if (lua_isfunction(L, -1))
        {
            lua_pushboolean(L, 1);
            // With LUA_MULTRET the callback's results stay on the stack. On failure there is only
            // the error message, which is logged and popped.
            if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK)
            {
                ScriptManager::LogScriptFailure(L, -1, "PlatformMountExternalUserSpace");
                lua_pop(L, 1);
            }
        }
        else
            lua_pop(L, 1);
    }
    lua_pushboolean(L, mounted ? 1 : 0);
    // Returns the callback's results ahead of the flag: if it returned 1 and 2, the script
    // receives 1, 2, true. Without a callback the flag is the single result.
    return lua_gettop(L);
}

// Nothing is fetched here: the resource is as available as it will be, so the callback hears
// true at once.
int PlatformRequestExternalUserResource(lua_State* L)
{
    // Only a function value is accepted here; a global's name, which the mount function takes, is
    // passed over.
    if (lua_isfunction(L, 3))
    {
        // lua_pcall removes the function and its argument from the stack, so a copy is pushed for
        // it.
        lua_pushvalue(L, 3);
        lua_pushboolean(L, 1);
        // An error in the callback is logged and does not change the answer, which is true in
        // either case.
        if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        {
            ScriptManager::LogScriptFailure(L, -1, "PlatformRequestExternalUserResource");
            lua_pop(L, 1);
        }
    }
    lua_settop(L, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- platform queries ----

template <String (KRPlatform::*kQuery)()>
int PlatformText(lua_State* L)
{
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    // The query is a member pointer fixed at compile time, giving one function per table entry;
    // without a platform the text is empty.
    PushString(L, p ? (p->*kQuery)() : String());
    return 1;
}

int PlatformGetFreeDiskSpace(lua_State* L)
{
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    // The size passes through float, which holds every whole number only up to 16777216: 16777217
    // arrives as 16777216, and larger sizes are rounded more coarsely.
    lua_pushnumber(L, lua_Number(float(p ? p->GetFreeDiskSpace() : 0)));
    return 1;
}

// Takes a pointer to a data member, so one body serves type, model and name. Each call fills a
// fresh structure and pushes the one field; without a platform that field is as constructed.
template <String PlatformDeviceInfo::*kField>
int DeviceInfoText(lua_State* L)
{
    lua_settop(L, 0);
    PlatformDeviceInfo info;
    info.mNumProcessors = 1;
    if (KRPlatform* p = Platform())
        p->GetDeviceInfo(info);
    PushString(L, info.*kField);
    return 1;
}

int PlatformGetGPUQuality(lua_State* L)
{
    lua_settop(L, 0);
    // Asked of the render device, so this answer does not depend on a platform object.
    lua_pushinteger(L, RenderDevice::GetGPUQuality());
    return 1;
}

int PlatformGlobalDataSet(lua_State* L)
{
    const String key = Str(L, 1);
    const String name = Str(L, 2);
    // Only strings and numbers can be stored. For nil, a boolean or a table nothing is written and
    // the script gets false.
    const bool storable = lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER;
    String value;
    if (storable)
    {
        // Converted on a copy, because Lua's conversion of a number to a string rewrites the stack
        // slot itself. The number 3.5 is stored as the text "3.5".
        lua_pushvalue(L, 3);
        value = Str(L, -1); // the runtime's own number format
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    // The chain stops at the first false, so the write is tried only with a storable value and a
    // platform, and its own result becomes the answer.
    lua_pushboolean(L, storable && p && p->WriteRegistryValue(key, name, value) ? 1 : 0);
    return 1;
}

int PlatformGlobalDataGet(lua_State* L)
{
    const String key = Str(L, 1);
    const String name = Str(L, 2);
    lua_settop(L, 0);
    String value;
    KRPlatform* p = Platform();
    // Drops anything a failed read may have left in value, so the script sees an empty string
    // instead.
    if (!p || !p->ReadRegistryValue(key, name, value))
        value = String();
    PushString(L, value);
    return 1;
}

// ---- generic text box ----

int ShowGenericTextBox(lua_State* L)
{
    const String title = Str(L, 1);
    const String initial = Str(L, 2);
    lua_settop(L, 0);
    // The script passes title, then initial text; this call takes them the other way round.
    RequestTextBox(initial, title);
    return 0;
}

// The suffix keeps the binding apart from the engine function it calls; the table registers it
// without the suffix. Scripts can poll it between showing the box and fetching the result.
int IsGenericTextBoxFinishedFunction(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, IsGenericTextBoxFinished() ? 1 : 0);
    return 1;
}

int GetGenericTextBoxResults(lua_State* L)
{
    lua_settop(L, 0);
    String text;
    // Any state but confirmed gives nil, so a text confirmed while empty can still be told from no
    // result.
    if (GetTextBoxResult(text) == eTextBox_Confirmed)
        PushString(L, text);
    else
        lua_pushnil(L);
    return 1;
}

// Several names share a function: pgds and pgdg are short forms of the global data pair, both
// update queries ask IsUpdateRequired, and the second spelling of the achievement screen must stay
// for scripts that use it. The fixed answers at the end never reach the platform.
const ScriptFunctionRegistration kPlatformServiceFunctions[] = {
    // services
    {"StartExternalPlatforms", StartExternalPlatforms},
    {"PlatformResetStatsAndAchievements", PlatformResetStatsAndAchievements},
    {"PlatformPlayerSessionStart", PlayerSessionActive<true>},
    {"PlatformPlayerSessionEnd", PlayerSessionActive<false>},
    {"PlatformPlayerSessionPause", PlayerSessionPaused<true>},
    {"PlatformPlayerSessionResume", PlayerSessionPaused<false>},
    {"PlatformReportProgress", PlatformReportProgress},
    {"PlatformReportEpisodesCompleted", PlatformReportEpisodesCompleted},
    {"PlatformReportIncrementChoiceMade", PlatformReportIncrementChoiceMade},
    {"PlatformReportIncrementTimesDied", PlatformReportIncrementTimesDied},
    {"PlatformSetUserContext", PlatformSetUserContext},
    {"PlatformUnlockAchievement", PlatformUnlockAchievement},
    {"PlatformGetStat", PlatformGetStat},
    {"PlatformSetStat", PlatformSetStat},
    {"PlatformGetAchievements", PlatformGetAchievements},
    {"PlatformOpenHelpUI", PlatformOpenHelpUI},
    {"PlatformOpenAchievementUI", PlatformOpenAchievementUI},
    {"PlatformOpenAchivementUI", PlatformOpenAchievementUI},
    {"PlatformOpenAccountPickerUI", PlatformOpenAccountPickerUI},
    {"PlatformRequestSignIn", PlatformRequestSignIn},
    {"PlatformOpenURL", PlatformOpenURL},
    {"PlatformMountExternalUserSpace", PlatformMountExternalUserSpace},
    {"PlatformRequestExternalUserResource", PlatformRequestExternalUserResource},
    // information
    {"IsRunningFromPack", PlatformFlag<&KRPlatform::IsRunningFromPack>},
    {"PlatformIsUserSpaceAvailable", PlatformFlag<&KRPlatform::IsUserSpaceAvailable>},
    {"PlatformIsUserSignedIn", PlatformFlag<&KRPlatform::IsUserSignedIn>},
    {"PlatformIsAgeRestricted", PlatformFlag<&KRPlatform::IsAgeRestricted>},
    {"PlatformIsConnectedToInternet", PlatformFlag<&KRPlatform::IsConnectedToInternet>},
    {"PlatformIsTitleUpdateRequired", PlatformFlag<&KRPlatform::IsUpdateRequired>},
    {"PlatformIsSystemUpdateRequired", PlatformFlag<&KRPlatform::IsUpdateRequired>},
    {"PlatformIsDiscBootGame", PlatformFlag<&KRPlatform::IsDiscBootGame>},
    {"PlatformGetFreeDiskSpace", PlatformGetFreeDiskSpace},
    {"PlatformGetMachineID", PlatformText<&KRPlatform::GetMachineID>},
    {"PlatformGetRegion", PlatformText<&KRPlatform::GetRegion>},
    {"PlatformGetUserID", PlatformText<&KRPlatform::GetUserID>},
    {"PlatformGetOsString", PlatformText<&KRPlatform::GetOsInfo>},
    {"PlatformGetDeviceType", DeviceInfoText<&PlatformDeviceInfo::mDeviceType>},
    {"PlatformGetDeviceModel", DeviceInfoText<&PlatformDeviceInfo::mDeviceModel>},
    {"PlatformGetDeviceName", DeviceInfoText<&PlatformDeviceInfo::mDeviceName>},
    {"PlatformGetGPUQuality", PlatformGetGPUQuality},
    {"PlatformGlobalData_Set", PlatformGlobalDataSet},
    {"pgds", PlatformGlobalDataSet},
    {"PlatformGlobalData_Get", PlatformGlobalDataGet},
    {"pgdg", PlatformGlobalDataGet},
    {"ShowGenericTextBox", ShowGenericTextBox},
    {"IsGenericTextBoxFinished", IsGenericTextBoxFinishedFunction},
    {"GetGenericTextBoxResults", GetGenericTextBoxResults},
    {"IsPasswordBoxSupported", ReturnTrue},
    {"PlatformGetUserName", ReturnEmptyText},
    {"PlatformGetIOSDeviceType", ReturnText<kUnknown>},
    {"PlatformGetTextureFormat", ReturnText<kUnknown>},
    {"IOSGetCountryCode", ReturnText<kUS>},
    {"PlatformGetLaunchURL", ReturnEmptyText},
    {"PlatformCanOpenURL", ReturnFalse},
    {"PlatformUpdateNotification", ReturnFalse},
    {"PlatformUpdateStats", ReturnFalse},
    {"PlatformFlushStats", ReturnFalse},
    {"PlatformGetStatsByRank", ReturnNil},
    {"PlatformGetStatsByXUID", ReturnNil},
    {"PlatformGetStatsByXUIDList", ReturnNil},
    {"PlatformUpdateActivityIndicator", DoNothing},
    {"PlatformShowActivityIndicator", DoNothing},
    {"PlatformHideActivityIndicator", DoNothing},
    {"PlatformRegisterNotification", DoNothing},
    {"PlatformShowKeyboard", DoNothing},
    {"PlatformHideKeyboard", DoNothing},
    {"PlatformRatingSetStrings", DoNothing},
    {"PlatformRatingSetParameters", DoNothing},
    {"PlatformRatingEventNotify", DoNothing},
    {"ShowGamerCardUI", DoNothing},
    {"PlatformGetFriends", DoNothing},
    {"PlatformEnableExternalScreenCutoff", DoNothing},
    {"PlatformXBOneEnableKinect", DoNothing},
    {"PlatformSonyShowStoreIcon", DoNothing},
    {"PlatformSetExternalScreenCutoff", DoNothing},
};

} // namespace

// The exported list refers to the table above, so a function becomes visible to scripts by an
// entry there.
SCRIPT_FUNCTION_LIST(kScriptApiPlatformServiceList, nullptr, kPlatformServiceFunctions);
