// Script functions that query and edit a loaded walk-boxes resource: where a click lands, the
// nearest point on the boxes, and switching triangles on and off. Edits stay in memory.
#include "core/BoundingBox.h"
#include "lua.hpp"
#include "navigation/Selectable.h"
#include "platform/Cursor.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

namespace
{
// An argument that is no vector becomes a default one, so the callers cannot tell a bad position
// from a given default.
Vector3 WalkBoxReadVector(lua_State* L, int index)
{
    Vector3 value;
    if (!ScriptManager::ToVector3(L, index, value))
        value = Vector3();
    return value;
}

// The base handle does not carry the type, so the cast trusts the caller to pass a handle to walk
// boxes. An empty result stays null.
WalkBoxes* LoadedBoxes(const HandleBase& handle)
{
    return static_cast<WalkBoxes*>(handle.GetObject());
}

// Null both without a scene and for a scene with no walk boxes loaded.
WalkBoxes* SceneBoxes(Scene* pScene)
{
    return pScene ? LoadedBoxes(pScene->mhWalkBoxes) : nullptr;
}

int WalkBoxesGetClickPos(lua_State* L)
{
    // The argument count decides what the arguments mean, so it is taken before anything clears
    // the stack.
    const int count = lua_gettop(L);
    Ptr<Scene> scene;
    WalkBoxes* pBoxes = nullptr;
    String given;
    if (count == 1)
    {
        Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
        // Given boxes say nothing about a scene, so the bottom scene supplies the camera for the
        // ray.
        scene = Scene::GetBottomScene();
        pBoxes = boxes.GetObject();
        given = ScriptArgs::ArgumentText(L, 1);
    }
    else
    {
        // Two arguments name the scene in the second; none or three and more use the bottom one.
        scene = count == 2 ? SceneScript::ToScene(L, 2) : Scene::GetBottomScene();
        pBoxes = SceneBoxes(scene.Get());
        if (count == 2)
            given = ScriptArgs::ArgumentText(L, 2);
    }
    lua_settop(L, 0);
    if (!scene || !pBoxes)
    {
        // The scene is tested first because the last note reads its name. The argument text was
        // saved earlier, as the stack is already empty here.
        if (!scene)
            ScriptArgs::NoteMissing("WalkBoxesGetClickPos", count == 2 ? "scene" : "open scene",
                                    count == 2 ? given : String("to click in"));
        else if (count == 1)
            ScriptArgs::NoteMissing("WalkBoxesGetClickPos", "walk boxes", given);
        else
            ScriptArgs::NoteMissing("WalkBoxesGetClickPos", "walk boxes in scene", scene->mName);
        lua_pushnil(L);
        return 1;
    }
    // A scene without an active camera has no ray to cast: no click position either.
    Camera* pCamera = scene->GetActiveCamera();
    Ptr<Agent> cameraAgent = pCamera ? pCamera->GetAgent() : Ptr<Agent>();
    Cursor* pCursor = Cursor::Get(0);
    // The tests run from left to right, so the agent's node is looked at only when there is an
    // agent. These cases give nil without a note.
    if (!pCamera || !cameraAgent || !cameraAgent->mpNode || !pCursor)
    {
        lua_pushnil(L);
        return 1;
    }
    // The ray starts at the camera's world position and runs through the pixel under the cursor.
    const Vector3 origin = cameraAgent->mpNode->GetGlobalTransform().mTrans;
    const PixelPoint at = pCursor->GetPosition();
    // The cursor is in window pixels; the ray starts from the game's (letterboxed) viewport.
    const Vector3 dir = pCamera->GetWorldDirFromWindowPos(float(at.x), float(at.y));
    // The point is the answer even when the test calls the hit inexact (the nearest candidate).
    Vector3 hit;
    pBoxes->IntersectRay(origin, dir, 0.0f, &hit, false, -1.0f);
    ScriptManager::PushVector3(L, hit);
    return 1;
}

int WalkBoxesPosOnWalkBoxes(lua_State* L)
{
    // With three or more arguments the boxes come from the third, with exactly two from the bottom
    // scene. With fewer there are no boxes to ask.
    const int count = lua_gettop(L);
    const Vector3 position = WalkBoxReadVector(L, 1);
    const float margin = ScriptArgs::Number(L, 2);
    Handle<WalkBoxes> given;
    if (count >= 3)
        given = ScriptManager::ToHandle<WalkBoxes>(L, 3);
    // -1 stands for no drop distance, so passing -1 as the fourth argument equals leaving it out.
    const float drop = count >= 4 ? ScriptArgs::Number(L, 4) : -1.0f;
    lua_settop(L, 0);
    WalkBoxes* pBoxes = nullptr;
    if (count >= 3)
        pBoxes = given.GetObject();
    else if (count == 2)
        pBoxes = SceneBoxes(Scene::GetBottomScene().Get());
    // Pushed even when no boxes were found, so the script gets a default vector there and not nil.
    Vector3 result;
    // A drop distance other than -1 raises the position and casts down from there: the walk
    // boxes do the raising themselves.
    if (pBoxes)
        pBoxes->GetPosOnWalkBoxes(position, margin, &result, false, drop);
    ScriptManager::PushVector3(L, result);
    return 1;
}

int WalkBoxesValidatePosition(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    const Vector3 position = WalkBoxReadVector(L, 2);
    lua_settop(L, 0);
    bool valid = false;
    if (WalkBoxes* pBoxes = boxes.GetObject())
    {
        const int32_t tri = pBoxes->GetTriangleAtPos(position);
        // A negative index means that no triangle lies there, and it must be ruled out before
        // mTris is indexed. A position on a disabled triangle counts as not valid, the same as one
        // off the boxes.
        valid = tri >= 0 && !(pBoxes->mTris[tri].mFlags.mFlags & WalkBoxes::eTriFlag_Disabled);
    }
    lua_pushboolean(L, valid);
    return 1;
}

int WalkBoxesEnableAll(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    lua_settop(L, 0);
    if (WalkBoxes* pBoxes = boxes.GetObject())
        pBoxes->EnableAll();
    return 0;
}

int WalkBoxesDisableTri(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    const int32_t index = ScriptArgs::Int(L, 2);
    // Leaving out the third argument disables the triangle; passing false switches it on again.
    // The count is read while the arguments are still on the stack.
    const bool disable = lua_gettop(L) >= 3 ? ScriptArgs::Bool(L, 3) : true;
    lua_settop(L, 0);
    if (WalkBoxes* pBoxes = boxes.GetObject())
        pBoxes->SetTriDisabled(index, disable);
    return 0;
}

int WalkBoxesSetVertexPos(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    // Passed on as given, with no range check here. A third argument that is no vector moves the
    // vertex to the default position.
    const int32_t index = ScriptArgs::Int(L, 2);
    const Vector3 position = WalkBoxReadVector(L, 3);
    lua_settop(L, 0);
    WalkBoxes* pBoxes = boxes.GetObject();
    if (pBoxes)
        pBoxes->SetVertPos(index, position);
    return 0;
}

// Shared by the two area functions, which differ only in the growth and the flag. The agent must
// not be null, as its node is read here; both callers check that first.
void SetAreaAroundAgent(WalkBoxes* pBoxes, Agent* pAgent, const Vector3& grow, bool enable)
{
    Selectable* pSelectable = Selectable::Find(pAgent);
    if (!pBoxes || !pSelectable || !pAgent->mpNode)
        return;
    // A copy, so that growing it leaves the agent's own selection box as it was.
    BoundingBox box = pSelectable->mBoundingBox;
    // The growth applies on both sides: a box from -1 to 1 on one axis, grown by 0.5, runs from
    // -1.5 to 1.5 and is 1 wider. A negative growth shrinks it.
    box.mMin = box.mMin - grow;
    box.mMax = box.mMax + grow;
    // The box is not moved into the world here; the agent's transform goes along with it as a
    // separate argument.
    pBoxes->SetAreaEnabled(box, pAgent->mpNode->GetGlobalTransform(), enable);
}

int WalkBoxesDisableAreaAroundAgent(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    Vector3 grow;
    if (lua_gettop(L) >= 3)
    {
        // A number grows the box equally on all axes, a vector by its own amount on each. The type
        // itself is tested, so a string such as "2" takes the vector path.
        if (lua_type(L, 3) == LUA_TNUMBER)
        {
            const float margin = ScriptArgs::Number(L, 3);
            grow = Vector3(margin, margin, margin);
        }
        else
        {
            grow = WalkBoxReadVector(L, 3);
        }
    }
    lua_settop(L, 0);
    if (agent)
        SetAreaAroundAgent(boxes.GetObject(), agent.Get(), grow, false);
    return 0;
}

// Reads no growth argument: a third argument, which the disabling function accepts, has no effect
// here.
int WalkBoxesEnableAreaAroundAgent(lua_State* L)
{
    Handle<WalkBoxes> boxes = ScriptManager::ToHandle<WalkBoxes>(L, 1);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    if (agent)
        SetAreaAroundAgent(boxes.GetObject(), agent.Get(), Vector3(), true);
    return 0;
}

// Scripts find the functions by the names in the first column, so renaming a C++ function leaves
// scripts working while renaming an entry does not.
const ScriptFunctionRegistration kWalkBoxFunctions[] = {
    {"WalkBoxesGetClickPos", WalkBoxesGetClickPos},
    {"WalkBoxesPosOnWalkBoxes", WalkBoxesPosOnWalkBoxes},
    {"WalkBoxesValidatePosition", WalkBoxesValidatePosition},
    {"WalkBoxesEnableAll", WalkBoxesEnableAll},
    {"WalkBoxesDisableTri", WalkBoxesDisableTri},
    {"WalkBoxesSetVertexPos", WalkBoxesSetVertexPos},
    {"WalkBoxesDisableAreaAroundAgent", WalkBoxesDisableAreaAroundAgent},
    {"WalkBoxesEnableAreaAroundAgent", WalkBoxesEnableAreaAroundAgent},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiWalkBoxList, nullptr, kWalkBoxFunctions);
