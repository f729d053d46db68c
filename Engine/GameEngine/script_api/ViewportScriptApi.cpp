// Converting positions between the whole window and the letterboxed game viewport.
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/Vector.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ViewportMath.h"

namespace ViewportMath
{
Sizes ReadSizes()
{
    // Every size starts at 0 and stays there when its service is not set. The converters then
    // refuse a zero they would divide by.
    Sizes s;
    const ScriptApiServices& services = ScriptApiState::Services();
    if (services.GetGameResolution)
        services.GetGameResolution(s.mViewportWidth, s.mViewportHeight);
    if (services.GetWindowResolution)
        services.GetWindowResolution(s.mWindowWidth, s.mWindowHeight);
    if (services.GetClientRect)
        services.GetClientRect(s.mClientLeft, s.mClientTop, s.mClientRight, s.mClientBottom);
    return s;
}

// The shared second half of both conversions into the viewport: takes window pixels and answers
// fractions of the viewport. Nothing is clamped, so a point in the bars lies outside 0 to 1.
bool ToViewport(const Sizes& s, int32_t px, int32_t py, Vector3& out)
{
    if (s.mViewportWidth == 0 || s.mViewportHeight == 0)
        return false;
    // Half of the spare room is the bar on each side. With a 1920x1200 window and a 1920x1080
    // viewport oy is 60, so pixel row 600 becomes (600 - 60) / 1080 = 0.5 and row 0 becomes about
    // -0.056.
    int32_t ox = (s.mWindowWidth - s.mViewportWidth) / 2;
    int32_t oy = (s.mWindowHeight - s.mViewportHeight) / 2;
    out = Vector3(static_cast<float>(px - ox) / static_cast<float>(s.mViewportWidth),
                  static_cast<float>(py - oy) / static_cast<float>(s.mViewportHeight), 0.0f);
    return true;
}

bool DeviceToViewport(const Sizes& s, float x, float y, Vector3& out)
{
    // x and y are fractions of the client rectangle. The cast drops the part of a pixel.
    int32_t px = static_cast<int32_t>(static_cast<float>(s.mClientRight - s.mClientLeft) * x);
    int32_t py = static_cast<int32_t>(static_cast<float>(s.mClientBottom - s.mClientTop) * y);
    return ToViewport(s, px, py, out);
}

bool ScreenToViewport(const Sizes& s, float x, float y, Vector3& out)
{
    // As above, but the fractions are of the whole window.
    int32_t px = static_cast<int32_t>(static_cast<float>(s.mWindowWidth) * x);
    int32_t py = static_cast<int32_t>(static_cast<float>(s.mWindowHeight) * y);
    return ToViewport(s, px, py, out);
}

bool ViewportToScreen(const Sizes& s, float x, float y, Vector3& out)
{
    // Here the window is the divisor, so its size is the one checked.
    if (s.mWindowWidth == 0 || s.mWindowHeight == 0)
        return false;
    int32_t ox = (s.mWindowWidth - s.mViewportWidth) / 2;
    int32_t oy = (s.mWindowHeight - s.mViewportHeight) / 2;
    // The reverse path: scale to viewport pixels, then add the bar. In the 1920x1200 example y = 0
    // gives row 60 and so 0.05 of the window, and y = 0.5 gives 540 + 60 = 600, again 0.5.
    int32_t qx = static_cast<int32_t>(static_cast<float>(s.mViewportWidth) * x) + ox;
    int32_t qy = static_cast<int32_t>(static_cast<float>(s.mViewportHeight) * y) + oy;
    out = Vector3(static_cast<float>(qx) / static_cast<float>(s.mWindowWidth),
                  static_cast<float>(qy) / static_cast<float>(s.mWindowHeight), 0.0f);
    return true;
}
} // namespace ViewportMath

namespace {

using Converter = bool (*)(const ViewportMath::Sizes&, float, float, Vector3&);

// One script function per converter. The converter is a template argument because a registered
// function has no other place to carry it.
template <Converter kConvert>
int Convert(lua_State* L)
{
    Vector2 position;
    ScriptManager::ToVector2(L, 1, position);
    lua_settop(L, 0);
    // The service itself may be unset, so the pointer is tested before it is called; the sizes are
    // read only once a window is known to exist.
    auto exists = ScriptApiState::Services().GameWindowExists;
    Vector3 out;
    // Without a window, or with a zero size to divide by, there is no answer.
    if (exists && exists() && kConvert(ViewportMath::ReadSizes(), position.x, position.y, out))
        ScriptManager::PushVector3(L, out);
    else
        lua_pushnil(L);
    return 1;
}

// Answers without asking for a window: with no resolution service the width and height are 0, not
// nil.
int GetViewportDimensions(lua_State* L)
{
    lua_settop(L, 0);
    ViewportMath::Sizes s = ViewportMath::ReadSizes();
    ScriptManager::PushVector3(L, Vector3(static_cast<float>(s.mViewportWidth), static_cast<float>(s.mViewportHeight), 0.0f));
    return 1;
}

int GetDevicePhysicalSize(lua_State* L)
{
    lua_settop(L, 0);
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
    }
    ScriptManager::PushVector3(L, Vector3());
    return 1;
}

// Two pairs of names share a function, ViewportToDevice with ViewportToScreen and
// GetDeviceDimensions with GetViewportDimensions. Changing one of a pair changes the other.
const ScriptFunctionRegistration kViewportFunctions[] = {
    {"DeviceToViewport", Convert<&ViewportMath::DeviceToViewport>},
    {"ScreenToViewport", Convert<&ViewportMath::ScreenToViewport>},
    {"ViewportToDevice", Convert<&ViewportMath::ViewportToScreen>},
    {"ViewportToScreen", Convert<&ViewportMath::ViewportToScreen>},
    {"GetViewportDimensions", GetViewportDimensions},
    {"GetDeviceDimensions", GetViewportDimensions},
    {"GetDevicePhysicalSize", GetDevicePhysicalSize},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiViewportList, nullptr, kViewportFunctions);
