// Script functions of the renderer's debugging aids and effect preload lists.
#include "lua.hpp"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/RenderDevice.h"
#include "resources/ParsedResourceAddress.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// DbgListShaders([pattern]): prints the loaded effect programs whose variant names match.
int DbgListShaders(lua_State* L)
{
    const String pattern = lua_gettop(L) >= 1 && ScriptArgs::IsScriptString(L, 1) ? ScriptArgs::Str(L, 1) : String();
    lua_settop(L, 0);
    if (R3EffectCache* cache = R3EffectCache::Get())
        cache->DebugListShaders(pattern.c_str());
    return 0;
}

ResourceAddress AddressArg(lua_State* L, int index)
{
    size_t length = 0;
    const char* name = ScriptArgs::Text(L, index, &length);
    return ParseResourceAddress(std::string_view(name, length));
}

// RenderSetEffectPreloadRecordingEnabled(on): whether recordings may start.
int RenderSetEffectPreloadRecordingEnabled(lua_State* L)
{
    const bool on = ScriptArgs::Bool(L, 1);
    lua_settop(L, 0);
    R3EffectPreloadRecorder::SetRecordingEnabled(on);
    return 0;
}

// The recording creates a file named by script text: only a bare resource name may name it,
// never a path, a parent step, an absolute name or another scheme's address.
bool IsBareResourceName(std::string_view name)
{
    if (name.empty() || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    return true;
}

// RenderBeginEffectPreloadRecording(name): records into the pack named after the resource.
int RenderBeginEffectPreloadRecording(lua_State* L)
{
    size_t length = 0;
    const char* text = ScriptArgs::Text(L, 1, &length);
    const bool bare = IsBareResourceName(std::string_view(text, length));
    const ResourceAddress address = bare ? ParseResourceAddress(std::string_view(text, length)) : ResourceAddress();
    lua_settop(L, 0);
    lua_pushboolean(L, bare && address.GetScheme() == eResourceScheme_Locator && BeginEffectPreloadRecording(address));
    return 1;
}

// RenderEndEffectPreloadRecording(): writes what was recorded and closes the pack.
int RenderEndEffectPreloadRecording(lua_State* L)
{
    lua_settop(L, 0);
    EndEffectPreloadRecording();
    return 0;
}

// RenderEffectPreloadPackage(name, offset): prepares the programs a pack lists.
int RenderEffectPreloadPackage(lua_State* L)
{
    const ResourceAddress address = AddressArg(L, 1);
    const float offset = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    LoadEffectPreloadPack(address, offset);
    return 0;
}

// RenderEnable(on): frames are built and drawn only while on.
int RenderEnable(lua_State* L)
{
    const bool on = ScriptArgs::Bool(L, 1);
    lua_settop(L, 0);
    RenderDevice::SetRenderingEnabled(on);
    return 0;
}

const ScriptFunctionRegistration kRenderFunctions[] = {
    {"DbgListShaders", DbgListShaders},
    {"RenderEnable", RenderEnable},
    {"RenderSetEffectPreloadRecordingEnabled", RenderSetEffectPreloadRecordingEnabled},
    {"RenderBeginEffectPreloadRecording", RenderBeginEffectPreloadRecording},
    {"RenderEndEffectPreloadRecording", RenderEndEffectPreloadRecording},
    {"RenderEffectPreloadPackage", RenderEffectPreloadPackage},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRenderList, nullptr, kRenderFunctions);
