// Script functions that reach into an agent's walk animator and skeleton: the priority scheme,
// the previous position (so that a teleport is not taken for a walk), the idle and forward
// controllers, the forward animation's speed and the look-at target's world position.
#include "core/Transform.h"
#include "lua.hpp"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "scene/WalkAnimator.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
int WalkAnimatorUseCurrentPriorities(lua_State* L)
{
    WalkAnimator::UseCurrentPriorities();
    // The arguments are left on the stack and returned as the results, so a call with two
    // arguments answers those same two.
    return lua_gettop(L);
}

int WalkAnimatorUsePrioritiesVer2(lua_State* L)
{
    WalkAnimator::UsePrioritiesVer2();
    // Hands its arguments back in the same way.
    return lua_gettop(L);
}

int AgentSetWalkAnimatorPrevPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 position;
    // An argument that is no vector does not cancel the call: a default vector is stored as the
    // previous position.
    if (!ScriptManager::ToVector3(L, 2, position))
        position = Vector3();
    lua_settop(L, 0);
    // Without a walk animator nothing is stored, and the script is not told.
    if (WalkAnimator* pWalk = WalkAnimator::Find(agent.Get()))
        pWalk->mPrevPos = position;
    return 0;
}

// The controller's script table; nil without a walk animator or controller, nothing at all
// when the argument is no agent.
int PushController(lua_State* L, Ptr<WalkController> WalkAnimator::*member)
{
    // The member pointer chooses which controller is read, so the idle and forward getters share
    // all the checks below.
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // Returning 0 gives the script no value at all, which differs from the nil pushed further down
    // when, for example, a varargs call counts its results.
    if (!agent)
        return 0;
    WalkAnimator* pWalk = WalkAnimator::Find(agent.Get());
    Ptr<WalkController> controller = pWalk ? pWalk->*member : Ptr<WalkController>();
    MetaClassDescription* pType = nullptr;
    // The call answers the object and fills in its type through the argument. Both are needed to
    // wrap it for script, so either one missing ends in nil.
    void* pObject = controller ? controller->GetScriptObject(pType) : nullptr;
    // Goes through the get-or-create call, so a script object that already exists for the
    // controller can be used again.
    Ptr<ScriptObject> object = pObject && pType ? ScriptManager::GetOrCreateScriptObject(pObject, pType) : nullptr;
    if (object)
        object->PushTable(L);
    else
        lua_pushnil(L);
    return 1;
}

int AgentGetWalkAnimatorIdleController(lua_State* L)
{
    return PushController(L, &WalkAnimator::mpIdleController);
}

int AgentGetWalkAnimatorForwardController(lua_State* L)
{
    return PushController(L, &WalkAnimator::mpForwardController);
}

int AgentGetForwardAnimVelocity(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // Stays 0 without a walk animator. The length drops the direction, so walking backwards at the
    // same rate gives the same positive number.
    float speed = 0.0f;
    if (WalkAnimator* pWalk = WalkAnimator::Find(agent.Get()))
        speed = pWalk->GetForwardAnimVelocity().Length();
    ScriptArgs::PushNumber(L, speed);
    return 1;
}

int AgentGetLookAtPosition(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // Built once, on the first call, and kept for later ones.
    static const Symbol kNameKey("Look-at Target Node Name");
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    const WalkAnimatorServices& services = GetWalkAnimatorServices();
    // The node lookup is a service that may be unset, so it is tested before it is used. Without
    // the key the answer is nil and the default name below is not tried.
    if (!pProps || !services.mpGetAdditionalNode || !pProps->HasKey(kNameKey, true))
    {
        lua_pushnil(L);
        return 1;
    }
    // HasKey has already passed, so this name is looked up only if the read below leaves it
    // unchanged.
    String name("LookHere");
    pProps->GetKeyValue(kNameKey, name, true);
    Node* pNode = services.mpGetAdditionalNode(agent.Get(), Symbol(name), true);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    // Only the translation of the node's global transform is answered; its rotation is left out.
    ScriptManager::PushVector3(L, pNode->GetGlobalTransform().mTrans);
    return 1;
}

// The two controller getters are thin entries over PushController, so a change to its nil rules
// shows under both names.
const ScriptFunctionRegistration kWalkAnimatorFunctions[] = {
    {"WalkAnimatorUseCurrentPriorities", WalkAnimatorUseCurrentPriorities},
    {"WalkAnimatorUsePrioritiesVer2", WalkAnimatorUsePrioritiesVer2},
    {"AgentSetWalkAnimatorPrevPos", AgentSetWalkAnimatorPrevPos},
    {"AgentGetWalkAnimatorIdleController", AgentGetWalkAnimatorIdleController},
    {"AgentGetWalkAnimatorForwardController", AgentGetWalkAnimatorForwardController},
    {"AgentGetForwardAnimVelocity", AgentGetForwardAnimVelocity},
    {"AgentGetLookAtPosition", AgentGetLookAtPosition},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiWalkAnimatorList, nullptr, kWalkAnimatorFunctions);
