// Script functions for the engine's own cursors (their look, position and marks) and for the
// questions that hang on a cursor: the ray it casts through a scene's camera and the agent or
// point of an agent under it.
#include <algorithm>
#include <cmath>

#include "core/BoundingBox.h"
#include "core/Rect.h"
#include "lua.hpp"
#include "navigation/Selectable.h"
#include "platform/Cursor.h"
#include "platform/GameWindow.h"
#include "render/device/R3Texture.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// The cursor of the index at position `at` (0 when the call is shorter); a missing one is
// reported unless told not to.
Cursor* CursorArg(lua_State* L, int at, bool report = true)
{
    // Has to be called before lua_settop: on a cleared stack the count is 0, and the call would
    // silently choose cursor 0 instead of the one asked for. CursorHide(true), for example, has
    // one argument while its cursor position is 2, so it acts on cursor 0.
    const int32_t index = lua_gettop(L) >= at ? ScriptArgs::Int(L, at) : 0;
    Cursor* pCursor = Cursor::Get(index);
    if (!pCursor && report)
        ScriptManager::ReportError("ScriptError");
    return pCursor;
}

// Without a render device the resolution is (0, 0), so code that divides by it has to test for
// zero first.
Vector2 WindowResolution()
{
    GameWindowRenderDevice* pDevice = GameWindow::GetRenderDevice();
    return pDevice ? pDevice->GetWindowResolution() : Vector2();
}

// The offset of the game viewport's corner inside the window. It is subtracted when a cursor
// position is read and added when one is set, so the two directions must stay in step.
PixelPoint ViewportOrigin()
{
    GameWindowRenderDevice* pDevice = GameWindow::GetRenderDevice();
    return pDevice ? pDevice->GetGameViewportOrigin() : PixelPoint();
}

// A script Vector2: a table {x, y} or a vector value; anything else reads (0, 0).
Vector2 CursorReadVector2(lua_State* L, int index)
{
    Vector2 value;
    // Resets the value on failure, so nothing that a failed conversion may have written is used.
    if (!ScriptManager::ToVector2(L, index, value))
        value = Vector2();
    return value;
}

PixelPoint LogicalToWindowPixel(const Vector2& logical)
{
    const Vector2 resolution = WindowResolution();
    // Clamping comes before scaling and keeps the result within the window's size: in a 1920 by
    // 1080 window, (0.5, 1.2) becomes (960, 1080). fmax returns its other operand for a NaN, so a
    // NaN turns into 0 before the cast to an integer.
    const float x = std::fmin(std::fmax(logical.x, 0.0f), 1.0f);
    const float y = std::fmin(std::fmax(logical.y, 0.0f), 1.0f);
    return PixelPoint{static_cast<int32_t>(x * resolution.x), static_cast<int32_t>(y * resolution.y)};
}

// Script positions in two dimensions travel as a Vector3 with z at 0.
void PushXY(lua_State* L, float x, float y)
{
    ScriptManager::PushVector3(L, Vector3(x, y, 0.0f));
}

int CursorConfine(lua_State* L)
{
    const int count = lua_gettop(L);
    GameWindow* pWindow = GameWindow::Get();
    if (count >= 3)
    {
        lua_settop(L, 0);
        ScriptManager::ReportError("");
        return 0;
    }
    if (!pWindow)
    {
        lua_settop(L, 0);
        return 0;
    }
    // No argument turns confinement on, one boolean sets it, and two tables give the corners of a
    // rectangle in 0 to 1 coordinates. Other combinations of one or two arguments change nothing
    // and are not reported.
    if (count == 0)
        pWindow->ConfineCursor(true);
    else if (count == 1 && lua_isboolean(L, 1))
        pWindow->ConfineCursor(ScriptArgs::Bool(L, 1));
    else if (count == 2 && lua_istable(L, 1) && lua_istable(L, 2))
    {
        const PixelPoint topLeft = LogicalToWindowPixel(CursorReadVector2(L, 1));
        const PixelPoint bottomRight = LogicalToWindowPixel(CursorReadVector2(L, 2));
        pWindow->ConfineCursorToRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    lua_settop(L, 0);
    return 0;
}

// Turns multiple cursors on or off and makes sure that at least count of them exist. Cursors are
// only added here, so a smaller count removes none.
int CursorEnableMultiple(lua_State* L)
{
    const bool enable = ScriptArgs::Bool(L, 1);
    const int32_t count = lua_gettop(L) >= 2 ? ScriptArgs::Int(L, 2) : 1;
    lua_settop(L, 0);
    Cursor::SetMultipleEnabled(enable);
    // A count no script could mean would only exhaust memory.
    constexpr int32_t kMostCursors = 64;
    // With one cursor and a count of 4 this creates three more, and a count of 1000 stops at 64.
    // The break on failure is needed because the cursor count would otherwise stay the same and
    // the loop would not end.
    while (GetCursorCount() < count && GetCursorCount() < kMostCursors)
        if (!CreateCursor())
            break;
    return 0;
}

int CursorReset(lua_State* L)
{
    Cursor* pCursor = CursorArg(L, 1);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->Reset();
    return 0;
}

int CursorSet(lua_State* L)
{
    Handle<PropertySet> properties = ScriptManager::ToPropertySetHandle(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    // The property set has to resolve to an object, but the handle is what the cursor receives. An
    // empty set therefore leaves the cursor's present look alone.
    if (pCursor && properties.GetObject())
        pCursor->SetProperties(properties);
    return 0;
}

// The cursor argument's position in pixels from the viewport's corner; nil is pushed (and false
// given) when there is no such cursor.
bool CursorFromViewport(lua_State* L, float& x, float& y)
{
    // On failure x and y are left untouched and nil is already on the stack, so the caller only
    // has to return 1.
    Cursor* pCursor = CursorArg(L, 1);
    lua_settop(L, 0);
    if (!pCursor)
    {
        lua_pushnil(L);
        return false;
    }
    const PixelPoint at = pCursor->GetPosition();
    const PixelPoint origin = ViewportOrigin();
    // A cursor at (700, 400) with the viewport's corner at (100, 40) gives (600, 360).
    x = float(at.x - origin.x);
    y = float(at.y - origin.y);
    return true;
}

int CursorGetPos(lua_State* L)
{
    float x = 0.0f, y = 0.0f;
    if (!CursorFromViewport(L, x, y))
        return 1;
    const Vector2 resolution = WindowResolution();
    // Pixels become fractions of the window resolution: (600, 360) in a 1200 by 720 window gives
    // (0.5, 0.5). The tests avoid dividing by zero when there is no render device.
    PushXY(L, resolution.x > 0.0f ? x / resolution.x : 0.0f, resolution.y > 0.0f ? y / resolution.y : 0.0f);
    return 1;
}

int CursorGetDevicePos(lua_State* L)
{
    float x = 0.0f, y = 0.0f;
    // Whichever way this goes, one value is on the stack: the position, or the nil pushed by
    // CursorFromViewport.
    if (CursorFromViewport(L, x, y))
        PushXY(L, x, y);
    return 1;
}

// Undoes the subtraction in CursorFromViewport. The cursor must not be null.
void SetViewportPos(Cursor* pCursor, const PixelPoint& pixel)
{
    const PixelPoint origin = ViewportOrigin();
    pCursor->SetPosition(pixel.x + origin.x, pixel.y + origin.y);
}

int CursorSetPos(lua_State* L)
{
    const Vector2 logical = CursorReadVector2(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    // Reverses CursorGetPos: with the viewport's corner at (100, 40) and a 1200 by 720 window,
    // (0.5, 0.5) becomes (600, 360) and the cursor is placed at (700, 400).
    if (pCursor)
        SetViewportPos(pCursor, LogicalToWindowPixel(logical));
    return 0;
}

int CursorSetAtScreenCenter(lua_State* L)
{
    Cursor* pCursor = CursorArg(L, 1);
    lua_settop(L, 0);
    GameWindow* pWindow = GameWindow::Get();
    if (!pWindow)
    {
        ScriptManager::ReportError("ScriptError");
        return 0;
    }
    if (!pCursor)
        return 0;
    Rect rect;
    pWindow->GetClientRect(rect);
    // Integer division drops a half pixel, so a client area 801 wide gives 400.
    SetViewportPos(pCursor, PixelPoint{(rect.right - rect.left) / 2, (rect.bottom - rect.top) / 2});
    return 0;
}

int CursorHide(lua_State* L)
{
    const bool hide = ScriptArgs::Bool(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    // The script's flag says hide while the cursor's setter takes shown, hence the negation.
    if (pCursor)
        pCursor->SetShown(!hide);
    return 0;
}

int CursorHidden(lua_State* L)
{
    // Reporting is turned off, so a script can ask about a cursor that may not exist and simply
    // get nil.
    Cursor* pCursor = CursorArg(L, 1, false);
    lua_settop(L, 0);
    if (pCursor)
        lua_pushboolean(L, !pCursor->IsShown());
    else
        lua_pushnil(L);
    return 1;
}

int CursorEnable(lua_State* L)
{
    const bool enable = ScriptArgs::Bool(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->SetEnabled(enable);
    return 0;
}

int CursorIsEnabled(lua_State* L)
{
    Cursor* pCursor = CursorArg(L, 1);
    lua_settop(L, 0);
    // A missing cursor gives nil, so a script can tell it from one that is disabled, though both
    // test as false.
    if (pCursor)
        lua_pushboolean(L, pCursor->IsEnabled());
    else
        lua_pushnil(L);
    return 1;
}

int CursorSetOffset(lua_State* L)
{
    const float x = ScriptArgs::Number(L, 1);
    const float y = ScriptArgs::Number(L, 2);
    Cursor* pCursor = CursorArg(L, 3);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->SetOffset(x, y);
    return 0;
}

int CursorSetSize(lua_State* L)
{
    const float size = ScriptArgs::Number(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->SetSize(size);
    return 0;
}

int CursorSetColor(lua_State* L)
{
    // The cursor index comes after the four colour components, so a script that names a cursor has
    // to pass all four.
    const Color color{ScriptArgs::Number(L, 1), ScriptArgs::Number(L, 2), ScriptArgs::Number(L, 3),
                      ScriptArgs::Number(L, 4)};
    Cursor* pCursor = CursorArg(L, 5);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->SetColor(color);
    return 0;
}

int CursorSetTexture(lua_State* L)
{
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 1);
    Cursor* pCursor = CursorArg(L, 2);
    lua_settop(L, 0);
    if (pCursor)
        pCursor->SetTexture(texture);
    return 0;
}

int CursorGetTexture(lua_State* L)
{
    Cursor* pCursor = CursorArg(L, 1);
    lua_settop(L, 0);
    if (!pCursor)
    {
        lua_pushnil(L);
        return 1;
    }
    const Handle<R3Texture> texture(pCursor->GetTexture());
    // What is pushed is the handle, not the texture, so the type description has to be that of
    // Handle<R3Texture>. A description of R3Texture would read the handle's memory as a texture.
    ScriptManager::PushValue(L, &texture, GetMetaClassDescription<Handle<R3Texture>>());
    return 1;
}

int CursorGetAgent(lua_State* L)
{
    const int32_t index = lua_gettop(L) >= 1 ? ScriptArgs::Int(L, 1) : 0;
    lua_settop(L, 0);
    // The cursor's existence is checked first, so Selectable is not asked about an index that has
    // no cursor. Unlike calls through CursorArg, a missing one is not reported here.
    Ptr<Agent> agent = Cursor::Get(index) ? Selectable::GetAgentAtCursor(index, true) : Ptr<Agent>();
    // If the agent cannot be pushed, nil takes its place, since the function promises Lua one
    // result.
    if (!agent || !SceneScript::PushValue(L, agent.Get(), GetMetaClassDescription<Agent>()))
        lua_pushnil(L);
    return 1;
}

// A camera's position is that of its agent's node. A null camera, a missing agent or a missing
// node all give (0, 0, 0), which is why callers may pass null.
Vector3 CameraPosition(Camera* pCamera)
{
    Ptr<Agent> agent = pCamera ? pCamera->GetAgent() : Ptr<Agent>();
    return agent && agent->mpNode ? agent->mpNode->GetGlobalTransform().mTrans : Vector3();
}

// Uses cursor 0 whatever the script passes. The camera must not be null, because unlike
// CameraPosition this does not test it.
Vector3 DirectionThroughCursor0(Camera* pCamera)
{
    const PixelPoint at = GetCursorPosition(0);
    const PixelPoint origin = ViewportOrigin();
    return pCamera->GetWorldDirFromPixel(float(at.x - origin.x), float(at.y - origin.y));
}

// The point where the segment from a to b enters the box: a itself when a is inside; the entry
// point when only the far end (or neither end) is inside and the segment crosses the box.
bool EntryPoint(const BoundingBox& box, const Vector3& a, const Vector3& b, Vector3& out)
{
    const float start[3] = {a.x, a.y, a.z};
    const float delta[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float low[3] = {box.mMin.x, box.mMin.y, box.mMin.z};
    const float high[3] = {box.mMax.x, box.mMax.y, box.mMax.z};
    // enter and leave bound the part of the segment that is inside the box on the axes tested so
    // far, as fractions from a (0) to b (1). For a box from -1 to 1 on each axis and a segment
    // from (-5, 0, 0) to (5, 0, 0), x narrows them to 0.4 and 0.6, and the point found is (-1, 0,
    // 0).
    float enter = 0.0f;
    float leave = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        // A segment that does not move along this axis would divide by zero. It misses when it
        // lies outside the two faces; otherwise the axis sets no limit.
        if (delta[axis] == 0.0f)
        {
            if (start[axis] < low[axis] || start[axis] > high[axis])
                return false;
            continue;
        }
        float t0 = (low[axis] - start[axis]) / delta[axis];
        float t1 = (high[axis] - start[axis]) / delta[axis];
        // A segment running towards lower values meets the high face first. From 5 to -5 the
        // fractions come out as 0.6 and 0.4 and have to be swapped.
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::fmax(enter, t0);
        leave = std::fmin(leave, t1);
        // Equal values pass, so a segment that only touches an edge or corner still counts as a
        // hit.
        if (enter > leave)
            return false;
    }
    // When a is inside the box, enter is still 0 and the result is a itself.
    out = a + (b - a) * enter;
    return true;
}

// Casts a ray from the camera through cursor 0 and finds where it enters the agent's selectable
// box. A miss, an agent that is not selectable and a missing camera all answer (0, 0, 0), so a
// script cannot tell them from a real hit at the world's origin.
int CursorGetPointOnAgent(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Vector3 result;
    Selectable* pSelectable = agent ? Selectable::Find(agent.Get()) : nullptr;
    Scene* pScene = agent ? agent->GetScene() : nullptr;
    Camera* pCamera = pScene ? pScene->GetActiveCamera() : nullptr;
    if (pSelectable && pSelectable->mbGameSelectable && pCamera && agent->mpNode)
    {
        const Vector3 dir = DirectionThroughCursor0(pCamera);
        const Vector3 from = CameraPosition(pCamera);
        // EntryPoint works on a segment, so the ray has to end somewhere; a box beyond this end is
        // missed.
        const Vector3 to = from + dir * 10000.0f;
        const Transform world = agent->mpNode->GetGlobalTransform();
        // The conjugate undoes the rotation only for a quaternion of unit length, which a node's
        // rotation has to be here.
        const Quaternion inverse = world.mRot.Conjugate();
        Vector3 local;
        // The box is given in the agent's own space, so the segment is moved there instead: first
        // the translation is removed, then the rotation. The hit goes back in reverse order,
        // rotation first. For an unrotated agent at (10, 0, 0), a world x of 9 is tested as -1 and
        // returns as 9.
        if (EntryPoint(pSelectable->mBoundingBox, (from - world.mTrans) * inverse, (to - world.mTrans) * inverse, local))
            result = local * world.mRot + world.mTrans;
    }
    ScriptManager::PushVector3(L, result);
    return 1;
}

// The scene of the 3D cursor queries: argument 1 when it is the only one, else the bottom scene.
Camera* QueryCamera(lua_State* L)
{
    // Depends on the argument count, so it must run before lua_settop; on a cleared stack a scene
    // passed by the script would be ignored.
    Ptr<Scene> scene = lua_gettop(L) == 1 ? SceneScript::ToScene(L, 1) : Scene::GetBottomScene();
    return scene ? scene->GetActiveCamera() : nullptr;
}

// Without a scene or camera the origin is (0, 0, 0) and the direction straight ahead.
int CursorGet3DOrigin(lua_State* L)
{
    Camera* pCamera = QueryCamera(L);
    lua_settop(L, 0);
    ScriptManager::PushVector3(L, CameraPosition(pCamera));
    return 1;
}

int CursorGet3DDirection(lua_State* L)
{
    Camera* pCamera = QueryCamera(L);
    lua_settop(L, 0);
    // The null test is needed because DirectionThroughCursor0 uses the camera without checking it.
    ScriptManager::PushVector3(L, pCamera ? DirectionThroughCursor0(pCamera) : Vector3(0.0f, 0.0f, 1.0f));
    return 1;
}

int ScreenPosToWorldDir(lua_State* L)
{
    const Vector2 logical = CursorReadVector2(L, 1);
    // The scene has to be named here: there is no fallback to the bottom scene as in QueryCamera,
    // and a call without one is reported.
    Ptr<Scene> scene = lua_gettop(L) >= 2 ? SceneScript::ToScene(L, 2) : Ptr<Scene>();
    lua_settop(L, 0);
    Camera* pCamera = scene ? scene->GetActiveCamera() : nullptr;
    if (!pCamera)
    {
        ScriptManager::ReportError("ScriptError");
        // A result is pushed even after the error, so the script receives a vector and not nil.
        ScriptManager::PushVector3(L, Vector3());
        return 1;
    }
    // GetWorldDirFromPixel takes pixels, so the 0 to 1 screen position is converted by the same
    // camera first.
    const Vector2 pixel = pCamera->ScreenPosToPixels(logical);
    ScriptManager::PushVector3(L, pCamera->GetWorldDirFromPixel(pixel.x, pixel.y));
    return 1;
}

// The optional cursor index is the last argument of each setter that takes one, such as second in
// CursorHide and third in CursorSetOffset. A new parameter placed before it would change the
// meaning of existing script calls.
const ScriptFunctionRegistration kCursorFunctions[] = {
    {"CursorConfine", CursorConfine},
    {"CursorEnableMultiple", CursorEnableMultiple},
    {"CursorReset", CursorReset},
    {"CursorSet", CursorSet},
    {"CursorGetPos", CursorGetPos},
    {"CursorGetDevicePos", CursorGetDevicePos},
    {"CursorSetPos", CursorSetPos},
    {"CursorSetAtScreenCenter", CursorSetAtScreenCenter},
    {"CursorHide", CursorHide},
    {"CursorHidden", CursorHidden},
    {"CursorEnable", CursorEnable},
    {"CursorIsEnabled", CursorIsEnabled},
    {"CursorSetOffset", CursorSetOffset},
    {"CursorSetSize", CursorSetSize},
    {"CursorSetColor", CursorSetColor},
    {"CursorSetTexture", CursorSetTexture},
    {"CursorGetTexture", CursorGetTexture},
    {"CursorGetAgent", CursorGetAgent},
    {"CursorGetPointOnAgent", CursorGetPointOnAgent},
    {"CursorGet3DOrigin", CursorGet3DOrigin},
    {"CursorGet3DDirection", CursorGet3DDirection},
    {"ScreenPosToWorldDir", ScreenPosToWorldDir},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiCursorList, nullptr, kCursorFunctions);
