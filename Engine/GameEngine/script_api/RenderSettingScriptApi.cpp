// Script functions that drive the renderer as a whole: the render step, rendering on and off,
// render delay, quality level and features, window sizes, aspect ratio, gamma, display modes and
// the after-effect selection mark. A group of them are empty here and exist so that scripts
// written for other platforms run unchanged.
#include <cmath>
#include <cstdlib>

#include "core/Console.h"
#include "lua.hpp"
#include "platform/EngineEnvironment.h"
#include "platform/GameWindow.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "render/device/ScreenShots.h"
#include "render/objects/RenderAgentModules.h"
#include "resources/ResourceDirectory.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/ObjOwner.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// Leaves its arguments on the stack: scripts get them back.
int Render(lua_State* L)
{
    GameWindow::RenderFrameAndBoxes();
    return lua_gettop(L);
}

// Evicts the device's managed resources. Like Render it leaves the stack alone, so a script gets
// its own arguments back as results.
int RenderReset(lua_State* L)
{
    RenderDevice::EvictManagedResources();
    return lua_gettop(L);
}

int RenderSetMultithreadEnable(lua_State* L)
{
    // Arguments are read before lua_settop clears the stack; afterwards index 1 would hold
    // nothing. The functions here that take arguments and clear the stack keep this order.
    const bool on = ScriptArgs::Bool(L, 1);
    lua_settop(L, 0);
    RenderThread::SetThreaded(on);
    return 0;
}

// True only when rendering is switched on and no frames are left to skip. A skip count of 3
// answers false even while rendering is enabled.
int RenderIsRendering(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, RenderDevice::IsRenderingEnabled() && GameWindow::GetRenderSkipCount() <= 0);
    return 1;
}

// Hands a frame count to the window's skip count, the same one RenderIsRendering tests, so a delay
// also shows up there as not rendering.
int RenderDelay(lua_State* L)
{
    const int32_t frames = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    GameWindow::RaiseRenderSkipCount(frames);
    return 0;
}

// Answers the array 1 to 9 on a device with the four-target shader model 3 capability, and 1 to 6
// otherwise. RenderSetCurQualityLevel picks the richer engine level from 7 up, so a script
// choosing from the short list always gets the plainer one.
int RenderGetQualityLevels(lua_State* L)
{
    lua_settop(L, 0);
    const int32_t count = RenderDevice::HasCapability(RenderDevice::eCap_ShaderModel3FourTargets) ? 9 : 6;
    lua_createtable(L, count, 0);
    for (int32_t i = 1; i <= count; ++i)
    {
        lua_pushnumber(L, i);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

// Turns the engine's two levels back into the script scale: engine level 0 answers 9, another
// level or missing quality settings answers 1. The number set is not kept, so a script that sets 7
// reads 9 and one that sets 6 reads 1.
int RenderGetCurQualityLevel(lua_State* L)
{
    lua_settop(L, 0);
    const bool richer = RenderQuality::Exists() && RenderQuality::GetCurQualityLevel() == 0;
    lua_pushnumber(L, richer ? 9 : 1);
    return 1;
}

// Scripts count 1 to 9: below 7 is the engine's plainer level 1, from 7 up its richer level 0.
int RenderSetCurQualityLevel(lua_State* L)
{
    // There is no range check: 0 or a negative number lands on the plainer level, 12 on the richer
    // one, and the result is true in each case.
    const int32_t level = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    RenderQuality::SetCurQualityLevel(level < 7 ? 1 : 0);
    lua_pushboolean(L, 1);
    return 1;
}

// Switches one quality feature, looked up by its name, on or off.
int RenderSetFeatureEnabled(lua_State* L)
{
    const Symbol name(ScriptArgs::Text(L, 1));
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    const int32_t feature = RenderQuality::FindFeature(name);
    // The index must lie within 0 to kFeatureCount - 1 before it is used. An unknown name is
    // reported and changes no feature.
    if (feature < 0 || feature >= RenderQuality::kFeatureCount)
    {
        ScriptManager::ReportError("ScriptError");
        return 0;
    }
    RenderQuality::SetFeatureEnabled(feature, on);
    return 0;
}

// Keeps the scale within 0.1 and 1.0: 0.05 becomes 0.1 and 2 becomes 1.
int RenderSetScale(lua_State* L)
{
    float scale = ScriptArgs::Number(L, 1);
    lua_settop(L, 0);
    // The negated test also catches NaN, for which every ordered comparison is false, and turns it
    // into 0.1. Written as scale < 0.1f it would let NaN pass both limits.
    if (!(scale >= 0.1f))
        scale = 0.1f;
    if (scale > 1.0f)
        scale = 1.0f;
    RenderQuality::SetScale(scale);
    return 0;
}

// Gives the windowed and the full-screen size the same value, so a later toggle keeps the chosen
// size. Without a game window the call has no effect.
int RenderSetScreenSize(lua_State* L)
{
    const Vector2 size{static_cast<float>(ScriptArgs::Int(L, 1)), static_cast<float>(ScriptArgs::Int(L, 2))};
    lua_settop(L, 0);
    if (!GameWindow::Get())
        return 0;
    RenderDevice::SetWindowSize(size);
    RenderDevice::SetFullscreenSize(size);
    return 0;
}

// Tells whether the display offers a mode of this width and height. Without a game window the
// answer is false and the device is not asked.
int TestResolution(lua_State* L)
{
    const int32_t width = ScriptArgs::Int(L, 1);
    const int32_t height = ScriptArgs::Int(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, GameWindow::Get() && RenderDevice::IsDisplayModeAvailable(width, height));
    return 1;
}

// Leaves one new table with fields x and y on top of the stack. lua_setfield pops the value it
// stores, so index -2 is the table both times.
void PushSize(lua_State* L, float x, float y)
{
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, y);
    lua_setfield(L, -2, "y");
}

// Answers an array of x and y tables, one for each display resolution. When the device lists none
// there is no result at all, which a script sees as nil and not as an empty table.
int RenderGetDisplayResolutions(lua_State* L)
{
    lua_settop(L, 0);
    DCArray<Vector2> sizes;
    RenderDevice::GetDisplayResolutions(sizes);
    if (sizes.GetSize() == 0)
        return 0;
    lua_createtable(L, sizes.GetSize(), 0);
    for (int32_t i = 0; i < sizes.GetSize(); ++i)
    {
        PushSize(L, sizes[i].x, sizes[i].y);
        // Pops the size table just pushed, leaving the array on top for the next round; element 0
        // is stored at Lua index 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// The flag argument is ignored: scripts can only switch the 16:9 letterbox on.
int RenderForce_16_by_9_AspectRatio(lua_State* L)
{
    lua_settop(L, 0);
    RenderDevice::SetLetterbox(true);
    RenderDevice::SetGameAspectRatio(16.0f / 9.0f);
    return 0;
}

// Changes the ratio alone and leaves the letterbox switch as it stands, unlike
// RenderForce_16_by_9_AspectRatio.
int RenderSetAspectRatio(lua_State* L)
{
    const float ratio = ScriptArgs::Number(L, 1);
    lua_settop(L, 0);
    RenderDevice::SetGameAspectRatio(ratio);
    return 0;
}

int RenderGetAspectRatio(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushnumber(L, RenderDevice::GetGameAspectRatio());
    return 1;
}

// A script function answering one of the device's resolutions as a size.
template <void (*GetResolution)(int32_t&, int32_t&)>
int PushResolution(lua_State* L)
{
    // The getter is a template argument because a Lua C function receives nothing but the state;
    // each instance is a function of its own that the table below can list.
    lua_settop(L, 0);
    int32_t width = 0;
    int32_t height = 0;
    GetResolution(width, height);
    PushSize(L, float(width), float(height));
    return 1;
}

int RenderSetGamma(lua_State* L)
{
    const float gamma = ScriptArgs::Number(L, 1);
    lua_settop(L, 0);
    RenderDevice::SetGamma(gamma);
    return 0;
}

int RenderGetGamma(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushnumber(L, RenderDevice::GetGamma());
    return 1;
}

// Dumps the render target pool for debugging.
int RenderTargetDebugDump(lua_State* L)
{
    lua_settop(L, 0);
    // With a render thread, the current frame is submitted first and then flushed, so the dump
    // comes after that work and not in the middle of it.
    if (RenderThread::Exists())
    {
        RenderThread::SubmitFrame();
        RenderThread::Flush();
    }
    R3RenderTargetPool::DumpRenderTargets();
    return 0;
}

// Sets the selectable mark on the after-effect of an agent's node. An unknown agent, or one
// without a node, is passed over silently.
int RenderSetAgentSelectableAE(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const bool selectable = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    Node* pNode = agent ? agent->mpNode.Get() : nullptr;
    if (!pNode)
        return 0;
    MetaClassDescription* pType = GetMetaClassDescription<AfterEffect>();
    for (ObjOwner::ObjData* p = pNode->GetFirstObjData(); p; p = p->mpNext)
    {
        // Only the entry with an empty name counts; an after-effect attached under another name is
        // skipped.
        if (p->mpType == pType && p->mName == Symbol())
        {
            // A matching entry may hold no object. The search ends at this first match either way.
            if (p->mpObject)
                static_cast<AfterEffect*>(p->mpObject)->mSelectable = selectable;
            break;
        }
    }
    return 0;
}

// ---- empty on this platform ----

int RenderFullscreenTexture(lua_State* L)
{
    // The flag is read and dropped, and only when exactly two arguments came; the answer is false
    // in any case.
    if (lua_gettop(L) == 2)
        (void)ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

// Answers a constant 0, which has no relation to the 1 to 9 scale of RenderGetCurQualityLevel.
int RenderGetQualityLevel(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushnumber(L, 0);
    return 1;
}

// Pictures are taken only for a run that asks for them by naming a folder in
// ENGINE_SCREENSHOT_DIR: the next frame presented is written there as a PNG file under the name
// (see ScreenShots.h). The name is a file name alone, so a script never writes elsewhere.
int ScreenShot(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    const char* folder = std::getenv(kScreenShotFolderVariable);
    // An unset or empty variable, or an empty name, ends the call without a message; only a
    // refused name is printed.
    if (!folder || !folder[0] || name.empty())
        return 0;
    if (!ResourceDirectory::IsPlainFileName(name))
    {
        ConsolePrintf("ScreenShot: \"%s\" is refused: a picture is named by a file name alone, without a folder\n",
                      name.c_str());
        return 0;
    }
    std::string path = folder;
    // The folder was found non-empty above, so back() has a character to read. The folders "shots"
    // and "shots/" both give "shots/intro" for the name "intro".
    if (path.back() != '/')
        path += '/';
    ScreenShots::Request(path + name.c_str(), name.c_str());
    return 0;
}

// The names scripts call. RenderGetScreenResolution answers the game resolution and
// RenderGetDeviceResolution the window's. Names bound to DoNothing stay callable, so a script
// using them does not fail on a nil function.
const ScriptFunctionRegistration kRenderSettingFunctions[] = {
    {"Render", Render},
    {"RenderReset", RenderReset},
    {"RenderSetMultithreadEnable", RenderSetMultithreadEnable},
    {"RenderIsRendering", RenderIsRendering},
    {"RenderDelay", RenderDelay},
    {"RenderGetQualityLevels", RenderGetQualityLevels},
    {"RenderGetCurQualityLevel", RenderGetCurQualityLevel},
    {"RenderSetCurQualityLevel", RenderSetCurQualityLevel},
    {"RenderSetFeatureEnabled", RenderSetFeatureEnabled},
    {"RenderSetScale", RenderSetScale},
    {"RenderSetScreenSize", RenderSetScreenSize},
    {"TestResolution", TestResolution},
    {"RenderGetDisplayResolutions", RenderGetDisplayResolutions},
    {"RenderForce_16_by_9_AspectRatio", RenderForce_16_by_9_AspectRatio},
    {"RenderSetAspectRatio", RenderSetAspectRatio},
    {"RenderGetAspectRatio", RenderGetAspectRatio},
    {"RenderGetScreenResolution", PushResolution<&RenderDevice::GetGameResolution>},
    {"RenderGetDeviceResolution", PushResolution<&RenderDevice::GetWindowResolution>},
    {"RenderSetGamma", RenderSetGamma},
    {"RenderGetGamma", RenderGetGamma},
    {"RenderTargetDebugDump", RenderTargetDebugDump},
    {"RenderSetAgentSelectableAE", RenderSetAgentSelectableAE},
    {"RenderSetRebootTexture", ScriptArgs::DoNothing},
    {"RenderFullscreenTexture", RenderFullscreenTexture},
    {"RenderLightmaps", ScriptArgs::DoNothing},
    {"RenderGetQualityLevel", RenderGetQualityLevel},
    {"RenderSetQualityLevel", ScriptArgs::DoNothing},
    {"RenderUseLightsRadiusForDistances", ScriptArgs::DoNothing},
    {"RenderSetIphoneEmulation", ScriptArgs::DoNothing},
    {"ResetShaderEmulation", ScriptArgs::DoNothing},
    {"RenderSetSelectDimAmountAE", ScriptArgs::DoNothing},
    {"RenderSetFXToonRenderingQuality", ScriptArgs::DoNothing},
    {"RenderSetFXShadowsRenderingQuality", ScriptArgs::DoNothing},
    {"RenderAfterEffectsOnOff", ScriptArgs::DoNothing},
    {"RenderPreloadShader", ScriptArgs::DoNothing},
    {"ScreenShot", ScreenShot},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRenderSettingList, nullptr, kRenderSettingFunctions);
