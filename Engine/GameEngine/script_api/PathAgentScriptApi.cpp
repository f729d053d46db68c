// Script functions that walk an agent over the walk boxes with its path mover, wait for and
// query the walk, and turn an agent toward a point, another agent or the camera.
#include <cmath>

#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/WalkPath.h"
#include "lua.hpp"
#include "navigation/PathTo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

namespace
{
// An argument that is not a vector gives the default vector; the reset discards anything a failed
// conversion may have written.
Vector3 ReadVector(lua_State* L, int index)
{
    Vector3 value;
    if (!ScriptManager::ToVector3(L, index, value))
        value = Vector3();
    return value;
}

// The agent's path mover bound to the agent; asking makes an idle one when it has none.
PathMover* BoundMover(const Ptr<Agent>& agent)
{
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    if (pMover)
        pMover->SetAgent(agent);
    return pMover;
}

// The path is borrowed from the mover, so use it at once and do not keep it. Null means no agent,
// no mover or no path.
const WalkPath* CurrentPath(const Ptr<Agent>& agent)
{
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    return pMover ? static_cast<const WalkPath*>(pMover->mpPath) : nullptr;
}

// The agent's own walk boxes when they load, else its scene's.
HandleBase AgentWalkBoxes(Agent* pAgent)
{
    if (PropertySet* pProps = pAgent->GetAgentProps())
    {
        const Handle<WalkBoxes>* pHandle =
            pProps->GetKeyValuePointer<Handle<WalkBoxes>>(Symbol("Walk Animator - Walk Boxes"), true);
        // A handle that is set but does not load falls through to the scene's boxes, just like a
        // missing key.
        if (pHandle && pHandle->HandleBase::GetObject())
            return *pHandle;
    }
    Scene* pScene = pAgent->GetScene();
    return pScene ? pScene->mhWalkBoxes : HandleBase();
}

// Pushes exactly one value, nil for a null controller, so the script can always test the result.
int PathAgentPushController(lua_State* L, PlaybackController* pController)
{
    if (pController)
        ScriptManager::PushValue(L, pController, GetMetaClassDescription<PlaybackController>());
    else
        lua_pushnil(L);
    return 1;
}

// PathAgentTo(agent, destination): starts the walk and returns its controller at once, or nil when
// there is none.
int PathAgentTo(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // The note must come before the stack is cleared, because it quotes the first argument. A
    // missing agent does not end the call here; it goes on to return nil.
    if (!agent)
        ScriptArgs::NoteMissing("PathAgentTo", "agent", ScriptArgs::ArgumentText(L, 1));
    const Vector3 destination = ReadVector(L, 2);
    lua_settop(L, 0);
    PathMover* pMover = BoundMover(agent);
    // The counted pointer keeps the controller alive until it has been pushed.
    Ptr<PlaybackController> controller = pMover ? pMover->MoveTo(destination) : Ptr<PlaybackController>();
    return PathAgentPushController(L, controller.Get());
}

// The mover holds a controller only while it holds a path, and kills it (running its end
// callbacks, again after a stop) when the path ends or is cleared: a wait on it always ends.
int WaitOn(lua_State* L, const Ptr<PlaybackController>& controller)
{
    // With nothing to wait for, the script carries on without a pause.
    if (!controller)
        return 0;
    WaitOnControllerCurrentThread(L, controller.Get());
    // With no continuation given, a resumed script goes straight on after its call, and nothing
    // here runs again.
    return lua_yieldk(L, 0, 0, nullptr);
}

// PathAgentToAndWait(agent, destination): starts the walk as PathAgentTo does, but suspends the
// script until the controller ends and does not hand the controller out.
int PathAgentToAndWait(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("PathAgentToAndWait", "agent", ScriptArgs::ArgumentText(L, 1));
    const Vector3 destination = ReadVector(L, 2);
    lua_settop(L, 0);
    PathMover* pMover = BoundMover(agent);
    Ptr<PlaybackController> controller = pMover ? pMover->MoveTo(destination) : Ptr<PlaybackController>();
    return WaitOn(L, controller);
}

// PathAgentWait(agent): waits for a walk that is already under way. An idle mover holds no
// controller, so the call then returns at once.
int PathAgentWait(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PathMover* pMover = BoundMover(agent);
    return pMover ? WaitOn(L, pMover->mpController) : 0;
}

// PathAgentStop(agent): clearing the path also kills the controller, which releases scripts
// waiting on the walk.
int PathAgentStop(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr)
        pMover->SetPath(nullptr);
    return 0;
}

// PathAgentIsPathing(agent): false, not nil, for a missing agent.
int PathAgentIsPathing(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    lua_pushboolean(L, pMover && pMover->IsPathing());
    return 1;
}

// PathAgentGetSpeedScale(agent): 0 stands for a missing agent or mover; the setter below never
// stores that value.
int PathAgentGetSpeedScale(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    ScriptArgs::PushNumber(L, pMover ? pMover->mScale : 0.0f);
    return 1;
}

int PathAgentSetSpeedScale(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float scale = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    // A scale of 0 is ignored and the old one stays: after 0.5, a call with 0 still leaves 0.5.
    // Use PathAgentStop to halt a walk.
    if (pMover && scale != 0.0f)
        pMover->mScale = scale;
    return 0;
}

// PathAgentSetMaxPathLength(agent, length): writes the agent's property and does not touch the
// mover or its present path.
int PathAgentSetMaxPathLength(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float length = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr)
        pProps->SetKeyValue(Symbol("Max Path Length"), length);
    return 0;
}

int PathAgentGetWalkBoxes(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    const HandleBase boxes = agent ? AgentWalkBoxes(agent.Get()) : HandleBase();
    // An empty handle, or one for which no table is pushed, becomes nil, so there is always one
    // result.
    if (!boxes.GetHandleObjectInfo() || ScriptManager::PushHandleTable(L, boxes) == 0)
        lua_pushnil(L);
    return 1;
}

// PathAgentDoesPathReachDestination(agent): an agent without a path gives false, the same answer
// as a path that stops short.
int PathAgentDoesPathReachDestination(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    const WalkPath* pPath = CurrentPath(agent);
    lua_pushboolean(L, pPath && pPath->DoesPathReachDestination());
    return 1;
}

// PathAgentIsBlocked(agent): true when at least one triangle the path crosses is disabled or
// degenerate now. The flags are read at each call, so the answer can change during a walk.
int PathAgentIsBlocked(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    const WalkPath* pPath = CurrentPath(agent);
    bool blocked = false;
    if (pPath)
    {
        // The path's triangle numbers are indices into a set of walk boxes, so the path's own
        // boxes come first and the agent's serve only when those do not load.
        WalkBoxes* pBoxes = pPath->GetWalkBoxes().GetObject();
        if (!pBoxes)
            pBoxes = static_cast<WalkBoxes*>(AgentWalkBoxes(agent.Get()).GetObject());
        // Either flag is enough to block, since the test below asks for any common bit.
        constexpr uint32_t kBlocking = WalkBoxes::eTriFlag_Disabled | WalkBoxes::eTriFlag_Degenerate;
        // Without boxes the loop does not run and the path counts as clear. Numbers outside the
        // triangle array, negative ones included, are skipped.
        for (auto it = pPath->GetWalkBoxTrisBegin(); pBoxes && it != pPath->GetWalkBoxTrisEnd(); ++it)
            if (*it >= 0 && *it < pBoxes->mTris.GetSize() && (pBoxes->mTris[*it].mFlags.mFlags & kBlocking))
                blocked = true;
    }
    lua_pushboolean(L, blocked);
    return 1;
}

int PathAgentGetPathDistanceRemaining(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PathMover* pMover = agent ? PathMover::GetOrCreate(agent.Get()) : nullptr;
    // The distance is asked for only while there is a path; otherwise the answer is 0, the same as
    // on arrival.
    ScriptArgs::PushNumber(L, pMover && pMover->mpPath ? pMover->GetDistanceRemaining() : 0.0f);
    return 1;
}

// PathAgentSamplePath(agent, distance): the position that far along the path. A missing or empty
// path gives the default vector, which a script cannot tell from a real position.
int PathAgentSamplePath(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float distance = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    const WalkPath* pPath = CurrentPath(agent);
    ScriptManager::PushVector3(L, pPath && !pPath->IsEmpty() ? pPath->GetPositionAtDistance(distance) : Vector3());
    return 1;
}

// Turns the agent about its own vertical axis: the target is flattened onto the agent's plane.
void FacePosition(Agent* pAgent, const Vector3& target)
{
    Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    if (!pNode)
        return;
    const Transform world = pNode->GetGlobalTransform();
    // The conjugate undoes the agent's rotation, which puts the target in the agent's own space,
    // where y is its vertical axis.
    Vector3 local = (target - world.mTrans) * world.mRot.Conjugate();
    // Dropping the height keeps the agent from tilting. Unrotated at (1, 0, 1) with a target at
    // (4, 5, 1), local goes from (3, 5, 0) to (3, 0, 0), and the agent faces (4, 0, 1).
    local.y = 0.0f;
    pNode->FacePos(local * world.mRot + world.mTrans);
}

// Gives the default vector without a node, so callers check the node first; otherwise the agent
// would turn toward that point.
Vector3 WorldPosition(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform().mTrans : Vector3();
}

// PathAgentFacePos(agent, position): a position that is not a vector is read as the default one,
// and the agent turns toward that.
int PathAgentFacePos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 target = ReadVector(L, 2);
    lua_settop(L, 0);
    FacePosition(agent.Get(), target);
    return 0;
}

// PathAgentFaceAgent(agent, other): turns once toward where the other stands now and does not
// follow it afterwards.
int PathAgentFaceAgent(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> other = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    if (other && other->mpNode)
        FacePosition(agent.Get(), WorldPosition(other.Get()));
    return 0;
}

// A scene without an active camera leaves the agent as it is.
int PathAgentFaceCamera(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    Ptr<Agent> cameraAgent = pCamera ? pCamera->GetAgent() : Ptr<Agent>();
    // The camera's position comes from the node of its agent, so a camera without either changes
    // nothing.
    if (cameraAgent && cameraAgent->mpNode)
        FacePosition(agent.Get(), WorldPosition(cameraAgent.Get()));
    return 0;
}

// PathAgentMatchAgent(agent, other): puts the agent at the other's place and rotation in one step,
// without walking. Both need a node, or nothing changes.
int PathAgentMatchAgent(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> other = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    Node* pNode = agent ? agent->mpNode.Get() : nullptr;
    Node* pOther = other ? other->mpNode.Get() : nullptr;
    if (!pNode || !pOther)
        return 0;
    const Transform world = pOther->GetGlobalTransform();
    Node* pParent = pNode->GetParent();
    // The node stores its transform relative to its parent. With an unrotated parent at (10, 0, 0)
    // and the other agent at (12, 0, 0), the local position is (2, 0, 0); without a parent, the
    // world transform is used as it is.
    pNode->SetLocalTransform(pParent ? RelativeTransform(pParent->GetGlobalTransform(), world) : world);
    pNode->Invalidate();
    return 0;
}

// PathAgentGetUsePosition(agent, target): the point from which the agent would use the target, in
// world space. It lies along the target's use direction, at a distance of both radii together.
int PathAgentGetUsePosition(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> target = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    if (!agent || !target || !target->mpNode)
    {
        ScriptManager::PushVector3(L, Vector3());
        return 1;
    }
    const PathTo* pOwn = PathTo::Find(agent.Get());
    const PathTo* pTarget = PathTo::Find(target.Get());
    // An agent without a PathTo adds nothing: radii of 0.5 and 0.75 give 1.25, and the first alone
    // gives 0.5.
    const float distance = (pOwn ? pOwn->mRadius : 0.0f) + (pTarget ? pTarget->mRadius : 0.0f);
    const Transform world = target->mpNode->GetGlobalTransform();
    // The use direction is in the target's own space and turns with it; without a PathTo, the
    // target's local z axis is used.
    const Vector3 dir = (pTarget ? pTarget->mUseDir : Vector3(0.0f, 0.0f, 1.0f)) * world.mRot;
    const float squared = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    // A direction of almost no length would make the division below blow up. With 1 in its place,
    // the result is practically the target's own position.
    const float length = squared < 1e-20f ? 1.0f : std::sqrt(squared);
    // Dividing by the length makes the direction's size irrelevant: (0, 0, 2) with distance 1.25
    // is scaled by 0.625 to (0, 0, 1.25), so a target at (3, 0, 4) gives (3, 0, 5.25).
    ScriptManager::PushVector3(L, dir * (distance / length) + world.mTrans);
    return 1;
}

const ScriptFunctionRegistration kPathAgentFunctions[] = {
    {"PathAgentTo", PathAgentTo},
    {"PathAgentToAndWait", PathAgentToAndWait},
    {"PathAgentWait", PathAgentWait},
    {"PathAgentStop", PathAgentStop},
    {"PathAgentIsPathing", PathAgentIsPathing},
    {"PathAgentGetSpeedScale", PathAgentGetSpeedScale},
    {"PathAgentSetSpeedScale", PathAgentSetSpeedScale},
    {"PathAgentSetMaxPathLength", PathAgentSetMaxPathLength},
    {"PathAgentGetWalkBoxes", PathAgentGetWalkBoxes},
    {"PathAgentDoesPathReachDestination", PathAgentDoesPathReachDestination},
    {"PathAgentIsBlocked", PathAgentIsBlocked},
    {"PathAgentGetPathDistanceRemaining", PathAgentGetPathDistanceRemaining},
    {"PathAgentSamplePath", PathAgentSamplePath},
    {"PathAgentFacePos", PathAgentFacePos},
    {"PathAgentFaceAgent", PathAgentFaceAgent},
    {"PathAgentFaceCamera", PathAgentFaceCamera},
    {"PathAgentMatchAgent", PathAgentMatchAgent},
    {"PathAgentGetUsePosition", PathAgentGetUsePosition},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiPathAgentList, nullptr, kPathAgentFunctions);
