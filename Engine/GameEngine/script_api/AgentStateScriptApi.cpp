// Script functions of an agent's state: hiding and restoring, its place in its scene's order,
// simple questions (hidden, referenced, valid, scene, camera, skeleton nodes, alpha textures),
// its playing controllers, on-destroy callbacks, its mover, and its skeleton and mesh modules.
#include <climits>

#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "navigation/Mover.h"
#include "render/device/BlendMode.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/Skeleton.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"

namespace
{
// Looks up the T stored on the agent's node under the default symbol. A missing agent or node
// gives null, so callers make a single test. This is the plain lookup; AgentEnableMover goes
// through GetOrCreateObjData instead.
template <class T>
T* ModuleOf(const Ptr<Agent>& agent)
{
    return agent && agent->mpNode ? agent->mpNode->GetObjData<T>(Symbol()) : nullptr;
}

// Gives the script three answers: nil for no agent, otherwise true or false. Lua treats nil and
// false alike in a condition, so a script must compare with nil to tell a missing agent apart. The
// value argument is computed before this runs, so callers guard it with "agent &&" themselves.
int PushOptionalBool(lua_State* L, const Ptr<Agent>& agent, bool value)
{
    if (agent)
        lua_pushboolean(L, value ? 1 : 0);
    else
        lua_pushnil(L);
    return 1;
}

// Sets one agent's hidden state and, when a third argument is given and true, passes the same
// state to the agents below it.
int AgentHide(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const bool hide = ScriptArgs::Bool(L, 2);
    // The argument count has to be taken before lua_settop empties the stack; afterwards it would
    // be 0 and the recursive flag would be lost.
    const bool recursive = lua_gettop(L) >= 3 && ScriptArgs::Bool(L, 3);
    lua_settop(L, 0);
    if (!agent)
        return 0;
    // An agent already in the wanted state is left alone, so its runtime key is written only on a
    // real change. The key holds visibility, the opposite of the argument: hiding stores false.
    if (agent->mbHidden != hide)
    {
        agent->SetHidden(hide);
        if (PropertySet* pRuntime = agent->GetRuntimeProps())
            pRuntime->SetKeyValue(SceneKeys::RuntimeVisible(), !hide, true);
    }
    // The agents below follow even when this one did not change.
    if (recursive)
        agent->PropagateHidden(hide, nullptr);
    return 0;
}

int AgentIsHidden(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    return PushOptionalBool(L, agent, agent && agent->mbHidden);
}

int AgentIsReferenced(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    return PushOptionalBool(L, agent, agent && agent->mbReferenced);
}

// True or nil, never false.
int AgentIsValid(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (agent)
        lua_pushboolean(L, 1);
    else
        lua_pushnil(L);
    return 1;
}

// Changes the order in the second agent's scene: the first agent's entry is moved before the
// second's, both given by name. Naming the same agent twice, or a second agent without a scene,
// does nothing.
int AgentInsert(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> other = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    if (agent && other && agent != other && other->mpScene)
        other->mpScene->MoveAgentInfoBefore(agent->mName, other->mName);
    return 0;
}

int AgentRestore(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // Location only (1), visibility only (2), or everything.
    int32_t mode = 0x0FFFFFFF;
    // A given mode is squeezed to 1 or 2: 0 and 1 both become 1, while 2 and 7 both become 2. Only
    // leaving the argument out keeps the "everything" value.
    if (lua_gettop(L) >= 2)
        mode = ScriptArgs::Int(L, 2) <= 1 ? 1 : 2;
    lua_settop(L, 0);
    if (agent && agent->mpScene)
        agent->mpScene->RestoreAgent(agent, mode);
    return 0;
}

int AgentFacePos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 position;
    ScriptManager::ToVector3(L, 2, position);
    lua_settop(L, 0);
    if (agent && agent->mpNode)
        agent->mpNode->FacePos(position);
    return 0;
}

int AgentSetSelectable(lua_State* L)
{
    static const Symbol kSelectable("Game Selectable");
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    // The property is changed only where the key is already present; it is never introduced here.
    // SetPropertyFromScript reads the value from stack slot 2, so the stack must stay filled until
    // after this call.
    if (pProps && lua_gettop(L) >= 2 && pProps->HasKey(kSelectable, true))
        ScriptManager::SetPropertyFromScript(L, pProps, kSelectable, 2);
    lua_settop(L, 0);
    return 0;
}

int AgentGetScene(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // No agent, no scene and a scene with an empty handle all end in the same nil.
    Handle<Scene> scene = agent && agent->mpScene ? agent->mpScene->GetHandle() : Handle<Scene>();
    if (scene.IsEmpty())
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushHandleTable(L, scene);
    return 1;
}

int AgentGetCamera(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    if (!pCamera)
    {
        lua_pushnil(L);
        return 1;
    }
    // The result is the agent that the camera reports as its owner, not the argument handed back.
    Ptr<Agent> owner = pCamera->GetAgent();
    // Returning 0 yields no value at all, unlike the nil pushed above: an assignment still sees
    // nil, but a call that takes this result as its last argument receives one argument fewer.
    if (!owner)
        return 0;
    // A failed push is replaced by nil, so the one promised result is there.
    if (!SceneScript::PushValue(L, owner.Get(), GetMetaClassDescription<Agent>()))
        lua_pushnil(L);
    return 1;
}

int AgentEnableMover(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const bool enable = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (!agent || !agent->mpNode)
    {
        ScriptManager::ReportError("ScriptError");
        return 0;
    }
    // The mover is requested through GetOrCreateObjData for disabling too, so that the flag has a
    // place to be kept. Only the Disabled bit changes; the other mover flags stay as they were.
    if (Mover* pMover = agent->mpNode->GetOrCreateObjData<Mover>(Symbol()))
    {
        pMover->SetAgent(agent);
        if (enable)
            pMover->mMoverFlags &= ~int32_t(Mover::eMoverFlag_Disabled);
        else
            pMover->mMoverFlags |= Mover::eMoverFlag_Disabled;
    }
    return 0;
}

int AgentAddOnDestroyCallback(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // The type is tested before the agent, so a non-function is noted as an error even when the
    // agent is missing. A proper function with a missing agent is dropped silently.
    if (lua_type(L, 2) != LUA_TFUNCTION)
    {
        lua_settop(L, 0);
        ScriptManager::ReportError("ScriptError");
        return 0;
    }
    if (agent)
    {
        // Built from slot 2, so the stack may be cleared only afterwards. Once Add accepts the
        // object, the callback list keeps the pointer; if Add refuses, it still belongs to this
        // function and is deleted here.
        auto* pFunction = new LUAFunction(L, 2);
        if (!agent->mDestroyCallbacks.Add(pFunction))
            delete pFunction;
    }
    lua_settop(L, 0);
    return 0;
}

int AgentGetControllers(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    AnimationManager* pManager = agent ? AnimationManager::Find(agent.Get()) : nullptr;
    // A missing agent or manager gives an empty table rather than nil, so a script can loop over
    // the result without a test.
    lua_createtable(L, pManager ? int(pManager->mpControllers.size()) : 0, 0);
    if (!pManager)
        return 1;
    int index = 1;
    for (const Ptr<PlaybackController>& controller : pManager->mpControllers)
    {
        ScriptManager::PushValue(L, controller.Get(), GetMetaClassDescription<PlaybackController>());
        // lua_rawseti pops the pushed controller, leaving the table on top for the next round.
        // Indices start at 1, as Lua arrays do.
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int AgentGetPriorityOfHighestPriorityContoller(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // This is also the answer when there is no agent, no manager or no controller: the script then
    // gets -2147483648. With priorities 3, 10 and -5 it gets 10.
    int32_t highest = INT32_MIN;
    if (AnimationManager* pManager = agent ? AnimationManager::Find(agent.Get()) : nullptr)
        for (const Ptr<PlaybackController>& controller : pManager->mpControllers)
            if (controller && controller->mPriority > highest)
                highest = controller->mPriority;
    ScriptArgs::PushInt(L, highest);
    return 1;
}

// Answers false, never nil, for a missing agent, an empty name or an agent without a skeleton.
int AgentHasNode(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // The text is turned into a symbol and tested for emptiness before the stack is cleared,
    // because a Lua string is only sure to live while something still refers to it.
    const char* text = ScriptArgs::Text(L, 2);
    const Symbol name(text);
    const bool named = text[0] != '\0';
    lua_settop(L, 0);
    SkeletonInstance* pInstance = named ? ModuleOf<SkeletonInstance>(agent) : nullptr;
    // Both must hold: the skeleton resource has an entry of that name, and this instance has a
    // node for it.
    const bool has = pInstance && pInstance->mpSkeleton && pInstance->mpSkeleton->FindEntryIndex(name) >= 0 &&
                     pInstance->FindNode(name) != nullptr;
    lua_pushboolean(L, has ? 1 : 0);
    return 1;
}

int AgentResetSkeletonHomogenousInfo(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<Skeleton> skeleton = ScriptManager::ToHandle<Skeleton>(L, 2);
    lua_settop(L, 0);
    // The skeleton is checked before anything is touched, so an unusable one leaves both the pose
    // data and the mesh as they were.
    if (!agent || !ScriptObjectArgs::UseHandleObject(skeleton.GetHandleObjectInfo()))
        return 0;
    if (SkeletonInstance* pInstance = ModuleOf<SkeletonInstance>(agent))
        pInstance->ResetHomogenousInfo(skeleton);
    // The mesh is bound again so its state follows the new skeleton.
    if (RenderObject_Mesh* pMesh = ModuleOf<RenderObject_Mesh>(agent))
    {
        // The handle is copied first, since the next call replaces the mesh with an empty one and
        // the copy is what brings it back.
        const Handle<D3DMesh> mesh = pMesh->GetMeshHandle();
        pMesh->SetMesh(Handle<D3DMesh>());
        pMesh->SetMesh(mesh);
    }
    return 0;
}

int AgentHasAlphaBlendedTexture(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    bool alpha = false;
    if (RenderObject_Mesh* pMesh = ModuleOf<RenderObject_Mesh>(agent))
    {
        alpha = pMesh->mbForceAsAlpha;
        const Handle<D3DMesh> handle = pMesh->GetMeshHandle();
        // A mesh forced to alpha has its answer already, so the data stays null and the loop is
        // skipped. Otherwise the loop stops at the first triangle set whose mode is eAlpha; other
        // blend modes do not count.
        const D3DMesh* pData = alpha ? nullptr : handle.GetObject();
        for (int32_t i = 0; pData && !alpha && i < pData->mTriangleSets.GetSize(); ++i)
            alpha = pData->mTriangleSets[i].mAlphaMode == BlendMode::eAlpha;
    }
    lua_pushboolean(L, alpha ? 1 : 0);
    return 1;
}

int AgentSetLightingForAllTextures(lua_State* L)
{
    static const Symbol kLightingGroups("Render Lighting Groups");
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol group(ScriptArgs::Text(L, 2));
    lua_settop(L, 0);
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    Map<Symbol, Symbol> groups;
    // Read from wherever the key lives; written to the agent's own set, so a parent keeps its map.
    if (!pProps || !pProps->GetKeyValue(kLightingGroups, groups, true))
        return 0;
    // The keys stay and each value is replaced: {a: x, b: y} with group g becomes {a: g, b: g}.
    // This works on a local copy, so nothing changes until SetKeyValue stores it.
    for (auto& entry : groups)
        entry.second = group;
    pProps->SetKeyValue(kLightingGroups, groups, true);
    return 0;
}

// Pairs the name a script calls with its function. A new function needs a row here to be
// reachable, since the functions themselves are local to this file.
const ScriptFunctionRegistration kAgentStateFunctions[] = {
    {"AgentHide", AgentHide},
    {"AgentIsHidden", AgentIsHidden},
    {"AgentIsReferenced", AgentIsReferenced},
    {"AgentIsValid", AgentIsValid},
    {"AgentInsert", AgentInsert},
    {"AgentRestore", AgentRestore},
    {"AgentFacePos", AgentFacePos},
    {"AgentSetSelectable", AgentSetSelectable},
    {"AgentGetScene", AgentGetScene},
    {"AgentGetCamera", AgentGetCamera},
    {"AgentEnableMover", AgentEnableMover},
    {"AgentAddOnDestroyCallback", AgentAddOnDestroyCallback},
    {"AgentGetControllers", AgentGetControllers},
    // The name is spelt as scripts call it.
    {"AgentGetPriorityOfHighestPriorityContoller", AgentGetPriorityOfHighestPriorityContoller},
    {"AgentHasNode", AgentHasNode},
    {"AgentResetSkeletonHomogenousInfo", AgentResetSkeletonHomogenousInfo},
    {"AgentHasAlphaBlendedTexture", AgentHasAlphaBlendedTexture},
    {"AgentSetLightingForAllTextures", AgentSetLightingForAllTextures},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiAgentStateList, nullptr, kAgentStateFunctions);
