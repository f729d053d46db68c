// Script functions that make a camera agent's camera its scene's camera, stack cameras, read and
// set the field of view, and convert between world and screen positions through a camera.
#include <algorithm>

#include "core/Console.h"
#include "lua.hpp"
#include "platform/GameWindow.h"
#include "scene/Camera.h"
#include "scene/CameraLayer.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// The agent's camera; an agent without one is noted on "ScriptError" when report is set. An
// argument that names no agent is silent.
Camera* CameraOf(const Ptr<Agent>& agent, bool report)
{
    if (!agent)
        return nullptr;
    Camera* pCamera = GetAgentCamera(agent.Get());
    if (!pCamera && report)
    {
        ScriptManager::ReportLine("ScriptError", "%s has no camera", agent->GetName().c_str());
    }
    return pCamera;
}

// The own camera layer of the camera agent's scene.
CameraLayer* SceneLayerOf(const Ptr<Agent>& agent)
{
    // A missing agent or scene falls through to null, so callers need to test only the layer.
    Scene* pScene = agent ? agent->GetScene() : nullptr;
    return pScene ? pScene->GetBaseCameraLayer() : nullptr;
}

int CameraActivate(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, true);
    if (!pCamera)
        return 0;
    // With no layer to change, the camera is not set, yet the frame skip below is still raised.
    if (CameraLayer* pLayer = SceneLayerOf(agent))
        pLayer->SetCamera(pCamera);
    // The first frame with the new camera would show the old one's render targets.
    GameWindow::RaiseRenderSkipCount(1);
    return 0;
}

// Adds the camera to the layer through PushCamera, where CameraActivate uses SetCamera. Unlike
// CameraActivate, it skips no frame.
int CameraPush(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, true);
    CameraLayer* pLayer = SceneLayerOf(agent);
    if (pCamera && pLayer)
        pLayer->PushCamera(pCamera);
    return 0;
}

// Removes the camera of the agent named, not simply whichever was pushed last, so a script must
// pass the same camera agent it gave to CameraPush.
int CameraPop(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, true);
    CameraLayer* pLayer = SceneLayerOf(agent);
    if (pCamera && pLayer)
        pLayer->RemoveCamera(pCamera);
    return 0;
}

int CameraGetFOV(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, true);
    // The script sees the effective angle: a field of view of 60 with a scale of 0.5 reads as 30.
    // Without a camera the answer is 0, not nil.
    PushNumber(L, pCamera ? pCamera->GetHFOV() * pCamera->GetHFOVScale() : 0.0);
    return 1;
}

// Hands the number to SetHFOV as it stands, without dividing out the scale that CameraGetFOV
// multiplies in. With a scale other than 1, the value set and the value read back therefore
// differ.
int CameraSetFOV(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float fov = Number(L, 2);
    lua_settop(L, 0);
    if (Camera* pCamera = CameraOf(agent, true))
        pCamera->SetHFOV(fov);
    return 0;
}

// Notes an agent without a camera as an error and answers nil, so a script can tell failure from a
// real position.
int CameraGetScreenPosFromWorldPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 world;
    ScriptManager::ToVector3(L, 2, world);
    lua_settop(L, 0);
    if (Camera* pCamera = CameraOf(agent, true))
        ScriptManager::PushVector3(L, pCamera->GetScreenPosFromWorldPos(world));
    else
        lua_pushnil(L);
    return 1;
}

// Uses the same conversion as CameraGetScreenPosFromWorldPos but stays silent: without a camera it
// answers a default vector, never nil, so the script cannot tell that case from the result's type.
int CameraGetLogicalScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 world;
    ScriptManager::ToVector3(L, 2, world);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, false);
    ScriptManager::PushVector3(L, pCamera ? pCamera->GetScreenPosFromWorldPos(world) : Vector3());
    return 1;
}

int CameraGetWorldPosFromLogicalScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector2 screen;
    ScriptManager::ToVector2(L, 2, screen);
    const float depth = Number(L, 3);
    lua_settop(L, 0);
    Camera* pCamera = CameraOf(agent, false);
    Vector3 world;
    // The depth is raised to the near clip distance if it is smaller, so the point never lies in
    // front of the near plane. With a near clip of 0.1, a depth of 0 becomes 0.1 and a depth of 5
    // stays 5. Without a camera the default vector is returned.
    if (pCamera)
        world = pCamera->GetWorldPosFromScreenPos(screen.x, screen.y, std::max(depth, pCamera->GetNearClip()));
    ScriptManager::PushVector3(L, world);
    return 1;
}

// Each row makes one function callable under the name on its left.
const ScriptFunctionRegistration kCameraFunctions[] = {
    {"CameraActivate", CameraActivate},
    {"CameraPush", CameraPush},
    {"CameraPop", CameraPop},
    {"CameraGetFOV", CameraGetFOV},
    {"CameraSetFOV", CameraSetFOV},
    {"CameraGetScreenPosFromWorldPos", CameraGetScreenPosFromWorldPos},
    {"CameraGetLogicalScreenPos", CameraGetLogicalScreenPos},
    {"CameraGetWorldPosFromLogicalScreenPos", CameraGetWorldPosFromLogicalScreenPos},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiCameraList, nullptr, kCameraFunctions);
