// Where a character's head and eyes look: a node on its skeleton placed by "Look-at Target Node
// Position", and an eye target agent attached to the character made from "Eye Look-At
// Properties" (or left to the game's scripts when the project generates its own targets).
#include "core/Transform.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/WalkAnimator.h"
#include "script/ScriptManager.h"

namespace
{
const Symbol& ProjectGeneratesKey()
{
    static const Symbol kKey("Project Generates Procedural Look At Targets");
    return kKey;
}

// Hands the eye target to the script function "GenerateLookAtTargets" when the project asks
// for it and the function exists; false when the engine makes the target itself.
bool CallGenerateLookAtTargets(Agent* pAgent, const HandleBase& props)
{
    bool generates = false;
    if (PropertySet* pPrefs = GetWalkAnimatorPreferences())
        pPrefs->GetKeyValue(ProjectGeneratesKey(), generates, true);
    if (!generates)
        return false;
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return false;
    const int top = lua_gettop(L);
    lua_getglobal(L, "GenerateLookAtTargets");
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return false;
    }
    const int functionIndex = lua_gettop(L);
    if (!SceneScript::PushValue(L, pAgent, GetMetaClassDescription<Agent>()))
        lua_pushnil(L);
    Handle<PropertySet> handle(props);
    if (!SceneScript::PushValue(L, &handle, GetMetaClassDescription<Handle<PropertySet>>()))
        lua_pushnil(L);
    ScriptManager::CallFunction(L, functionIndex);
    lua_settop(L, top);
    return true;
}
} // namespace

void WalkAnimator::OnLookAtTargetNodePositionChanged(const Vector3& position)
{
    Agent* pAgent = mpAgent.Get();
    const WalkAnimatorServices& services = GetWalkAnimatorServices();
    if (!pAgent || !pAgent->mpNode || !services.mpGetAdditionalNode)
        return;
    String name("LookHere");
    if (PropertySet* pProps = pAgent->GetAgentProps())
        pProps->GetKeyValue(Symbol("Look-at Target Node Name"), name, true);
    Node* pNode = services.mpGetAdditionalNode(pAgent, Symbol(name), true);
    if (!pNode)
        return;
    Transform local = pNode->GetLocalTransform();
    local.mTrans = position;
    pNode->SetLocalTransform(local);
    if (pNode->IsGlobalCurrent())
        pNode->Invalidate();
    // A node that is the agent's own or above it cannot hang under it.
    if (pNode != pAgent->mpNode.Get() && !pAgent->mpNode->IsDescendantOf(pNode))
        AttachNode(pNode, pAgent->mpNode.Get(), false);
}

void WalkAnimator::OnEyeLookAtPropertiesChanged(const HandleBase& props)
{
    Agent* pAgent = mpAgent.Get();
    if (!pAgent || props.IsEmpty() || props.GetTypeDescription() != GetMetaClassDescription<PropertySet>())
        return;
    if (!GetPropertySetOf(Handle<PropertySet>(props)))
        return;
    if (CallGenerateLookAtTargets(pAgent, props))
        return;
    const String name = String("obj_lookAt") + pAgent->GetName();
    if (Agent::FindAgent(Symbol(name)))
        return;
    Scene* pScene = pAgent->GetScene();
    if (!pScene)
        return;
    Vector3 position(0.0f, 1.5f, 1.5f);
    if (PropertySet* pProps = pAgent->GetAgentProps())
        pProps->GetKeyValue(Symbol("Eye Look-At Position"), position, true);
    Ptr<Agent> target = pScene->CreateAgent(name, Handle<PropertySet>(props), position, Quaternion(), false, false);
    if (target && mpAgent && mpAgent->mpNode)
        target->AttachToNode(mpAgent->mpNode.Get(), false);
}
