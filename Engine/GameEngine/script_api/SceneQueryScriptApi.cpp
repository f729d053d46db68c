// Script functions that find open scenes and read what they hold: handles, names, referenced
// scenes, cameras, agents, selectables and agents' scene properties. They change nothing.
#include <cstdio>
#include <set>

#include "core/Console.h"
#include "lua.hpp"
#include "navigation/Selectable.h"
#include "resources/PropertySet.h"
#include "scene/Camera.h"
#include "scene/CameraLayer.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// Leaves exactly one value in either case: the handle table, or nil when there is no scene or
// PushHandleTable reports 0. Callers can therefore return 1 without a check.
void PushSceneHandle(lua_State* L, Scene* pScene)
{
    if (!pScene || ScriptManager::PushHandleTable(L, pScene->GetHandle()) == 0)
        lua_pushnil(L);
}

int SceneFind(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    PushSceneHandle(L, scene.Get());
    return 1;
}

// Keeps any arguments ahead of its result.
int SceneGetBottomScene(lua_State* L)
{
    // Called with two arguments, this returns three values, the scene last.
    PushSceneHandle(L, Scene::GetBottomScene().Get());
    return lua_gettop(L);
}

// The question depends on the argument's kind. A string or symbol asks whether a scene of that
// name is open; anything else is resolved to an open scene and answers with its mbActive flag. A
// number is not a string here and takes the last path.
int SceneIsActive(lua_State* L)
{
    bool active = false;
    if (IsScriptString(L, 1))
    {
        String name = Str(L, 1);
        // The extension is added only to names without a dot: "office" becomes "office.scene", but
        // "office.v2" is looked up unchanged.
        if (name.rfind('.') == String::npos)
            name += ".scene";
        active = Scene::IsSceneOpen(Symbol(name));
    }
    else if (ScriptManager::IsSymbol(L, 1))
        active = Scene::IsSceneOpen(ScriptManager::ToSymbol(L, 1));
    else if (Ptr<Scene> scene = ToOpenScene(L, 1))
        active = scene->mbActive;
    lua_settop(L, 0);
    lua_pushboolean(L, active ? 1 : 0);
    return 1;
}

int SceneIsActiveByName(lua_State* L)
{
    // Unlike SceneIsActive, the name is used exactly as given, so "office" is not completed to
    // "office.scene".
    const Symbol name(Str(L, 1));
    lua_settop(L, 0);
    lua_pushboolean(L, Scene::IsSceneOpen(name) ? 1 : 0);
    return 1;
}

// Each entry names its own scene, with or without the argument (the first scene's name
// repeated would tell a script nothing about the others).
int SceneGetActiveSceneNames(lua_State* L)
{
    lua_settop(L, 0);
    lua_newtable(L);
    int key = 1;
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
    {
        // The table sits just below the pushed name, hence index -2; lua_rawseti pops the name, so
        // the stack does not grow with the number of scenes.
        PushString(L, pScene->mName);
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int SceneGetReferencedScene(lua_State* L)
{
    // The index counts from 0, unlike Lua tables, and defaults to the first reference. With two
    // references, 0 and 1 are valid; 2 or -1 gives nil, as does a handle that cannot be pushed.
    const int count = lua_gettop(L);
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const int32_t index = count >= 2 ? Int(L, 2) : 0;
    lua_settop(L, 0);
    if (scene && index >= 0 && index < scene->mReferencedScenes.GetSize())
    {
        if (ScriptManager::PushHandleTable(L, scene->mReferencedScenes[index]) != 0)
            return 1;
    }
    lua_pushnil(L);
    return 1;
}

int SceneGetCamera(lua_State* L)
{
    // Asks the scene for its active camera, where SceneGetSceneCamera goes to the top camera of
    // the base layer. The two can differ when another layer supplies the active one.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = scene ? scene->GetActiveCamera() : nullptr;
    PushAgent(L, pCamera ? pCamera->GetAgent().Get() : nullptr);
    return 1;
}

int SceneGetSceneCamera(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    // Each step may be missing: the scene, its base layer, or a camera on that layer.
    CameraLayer* pLayer = scene ? scene->GetBaseCameraLayer() : nullptr;
    Camera* pCamera = pLayer ? pLayer->GetTopCamera() : nullptr;
    PushAgent(L, pCamera ? pCamera->GetAgent().Get() : nullptr);
    return 1;
}

int SceneGetSceneAgent(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    Ptr<Agent> agent = scene ? scene->GetSceneAgent() : nullptr;
    // Logged only when the scene was found but has no agent, which keeps that case apart from an
    // unknown scene.
    if (scene && !agent)
        ConsolePrintf("Scene %s has no scene agent\n", scene->mName.c_str());
    PushAgent(L, agent.Get());
    return 1;
}

int SceneGetAgents(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    lua_newtable(L);
    if (!scene)
        return 1;
    int key = 1;
    // Entries in the list may describe agents that do not exist at the moment; those are skipped.
    // The key moves on only after a push, so the result has no gaps and # works on it.
    for (Scene::AgentInfo* pInfo = scene->GetAgentList().GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (pInfo->mpAgent)
        {
            PushAgent(L, pInfo->mpAgent.Get());
            lua_rawseti(L, -2, key++);
        }
    return 1;
}

// Without a scene this returns no value at all, whereas SceneGetAgents returns an empty table. The
// names pass through a std::set, so each appears once and in sorted order, not in the scene's
// order.
int SceneGetAgentNames(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    if (!scene)
        return 0;
    std::set<String> names;
    scene->GetAgentNames(names);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int key = 1;
    for (const String& name : names)
    {
        PushString(L, name);
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int SceneGetSelectableAgents(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    lua_newtable(L);
    if (!scene)
        return 1;
    int key = 1;
    // The list of selectables is shared by all scenes, so each one is matched against this scene
    // through its agent.
    for (Selectable* pSel = Selectable::GetList().GetHead(); pSel; pSel = pSel->mpNext)
        if (pSel->mbGameSelectable && pSel->mpAgent && pSel->mpAgent->GetScene() == scene.Get())
        {
            PushAgent(L, pSel->mpAgent.Get());
            lua_rawseti(L, -2, key++);
        }
    return 1;
}

int SceneGetSelectableAgentsInCamera(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Ptr<Agent> cameraAgent = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    lua_newtable(L);
    // The camera is looked up only if the scene exists; lacking either, the script gets an empty
    // table. The camera's own scene is not compared with the one asked about.
    Camera* pCamera = scene ? GetAgentCamera(cameraAgent.Get()) : nullptr;
    if (!pCamera)
        return 1;
    int key = 1;
    for (Selectable* pSel = Selectable::GetList().GetHead(); pSel; pSel = pSel->mpNext)
    {
        Agent* pAgent = pSel->mpAgent.Get();
        // Tests the cheap flags and pointers before the box. The node check must precede the
        // transform, which is read through that node.
        if (!pSel->mbGameSelectable || !pAgent || pAgent->mbHidden || pAgent->GetScene() != scene.Get() ||
            !pAgent->mpNode)
            continue;
        const Transform world = pAgent->mpNode->GetGlobalTransform();
        if (pCamera->IsBoxVisible(pSel->mBoundingBox, world, Vector3(1, 1, 1)))
        {
            PushAgent(L, pAgent);
            lua_rawseti(L, -2, key++);
        }
    }
    return 1;
}

// The description of the agent named by argument 2 (a name, or an agent object).
Scene::AgentInfo* AgentInfoOf(lua_State* L, Scene* pScene)
{
    // Reads argument 2 from the stack, so it must be called before lua_settop. A string goes
    // straight to the scene's entries and needs no living agent; any other value must first
    // resolve to an agent. Only an unresolved table is reported here.
    if (!pScene)
        return nullptr;
    if (IsScriptString(L, 2))
        return pScene->FindAgentInfo(Symbol(Str(L, 2)));
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    if (!agent)
    {
        if (lua_istable(L, 2))
            ScriptManager::ReportObjectError();
        return nullptr;
    }
    return pScene->FindAgentInfo(agent->mNameSymbol);
}

int SceneGetAgentSceneProps(lua_State* L)
{
    // The local Ptr holds the scene while pInfo, which belongs to it, is still in use after the
    // stack is cleared.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Scene::AgentInfo* pInfo = AgentInfoOf(L, scene.Get());
    lua_settop(L, 0);
    if (!pInfo || ScriptManager::PushHandleTable(L, pInfo->mAgentSceneProps.GetHandle()) == 0)
        lua_pushnil(L);
    return 1;
}

int SceneGetAgentScenePropNames(lua_State* L)
{
    // Returns the parents as separate results, not as a table: three parents give three strings,
    // none gives no result. A missing entry gives a single nil.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Scene::AgentInfo* pInfo = AgentInfoOf(L, scene.Get());
    lua_settop(L, 0);
    if (!pInfo)
    {
        lua_pushnil(L);
        return 1;
    }
    PropertySet::ParentHandleSet parents;
    pInfo->mAgentSceneProps.GetParents(parents, false);
    // One result per parent: more than the few free slots a call is promised.
    if (!lua_checkstack(L, static_cast<int>(parents.size()) + 1))
        return 0;
    for (const Handle<PropertySet>& parent : parents)
    {
        // The CRC goes out as decimal text because a 64-bit value can exceed 2^53, beyond which a
        // double cannot hold every integer. It has at most 20 digits, so 32 bytes are enough.
        char digits[32];
        std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(parent.GetObjectName().GetCRC()));
        lua_pushstring(L, digits);
    }
    return lua_gettop(L);
}

const ScriptFunctionRegistration kSceneQueryFunctions[] = {
    {"SceneFind", SceneFind},
    {"SceneGetBottomScene", SceneGetBottomScene},
    {"SceneIsActive", SceneIsActive},
    {"SceneIsActiveByName", SceneIsActiveByName},
    {"SceneGetActiveSceneNames", SceneGetActiveSceneNames},
    {"SceneGetReferencedScene", SceneGetReferencedScene},
    {"SceneGetCamera", SceneGetCamera},
    {"SceneGetSceneCamera", SceneGetSceneCamera},
    {"SceneGetSceneAgent", SceneGetSceneAgent},
    {"SceneGetAgents", SceneGetAgents},
    {"SceneGetAgentNames", SceneGetAgentNames},
    {"SceneGetSelectableAgents", SceneGetSelectableAgents},
    {"SceneGetSelectableAgentsInCamera", SceneGetSelectableAgentsInCamera},
    {"SceneGetAgentSceneProps", SceneGetAgentSceneProps},
    {"SceneGetAgentScenePropNames", SceneGetAgentScenePropNames},
};

} // namespace

// The macro declares the list extern before defining it, since a const at namespace scope would
// otherwise be visible only in its own source file. It takes the count from the array's size, so a
// new row needs no other change.
SCRIPT_FUNCTION_LIST(kScriptApiSceneQueryList, nullptr, kSceneQueryFunctions);
