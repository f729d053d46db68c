// Script functions that attach agents to each other, walk the node tree attachments make, and
// move and turn an agent's node. Attachments go through the agent's location info so the scene
// keeps them; moves write the node's local transform and invalidate it.
#include <cmath>
#include <vector>

#include "core/Quaternion.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "lua.hpp"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// Gives null both for a missing agent and for an agent without a node, so callers need a single
// test to cover both cases.
Node* NodeOf(const Ptr<Agent>& agent)
{
    return agent ? agent->mpNode.Get() : nullptr;
}

// ---- attachment and hierarchy ----

int AgentAttach(lua_State* L)
{
    // The argument count has to be read before lua_settop empties the stack. An omitted third
    // argument means true, but an explicit nil still counts as an argument and goes through Bool
    // instead of the default.
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> parent = SceneScript::ToAgent(L, 2);
    const bool keepWorld = count >= 3 ? Bool(L, 3) : true;
    lua_settop(L, 0);
    if (agent && parent && parent->mpNode)
        agent->AttachToNode(parent->mpNode.Get(), keepWorld);
    return 0;
}

// Works like AgentAttach but resolves the target by name among the parent's skeleton nodes. When
// no node has that name the agent stays where it is, with no fallback to the parent's own node.
int AgentAttachToNode(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> parent = SceneScript::ToAgent(L, 2);
    const Symbol nodeName = ScriptManager::ToSymbol(L, 3);
    const bool keepWorld = count >= 4 ? Bool(L, 4) : true;
    lua_settop(L, 0);
    if (!agent || !parent)
        return 0;
    if (Ptr<Node> node = parent->GetSkeletonNode(nodeName))
        agent->AttachToNode(node.Get(), keepWorld);
    return 0;
}

int AgentDetach(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const bool keepWorld = count >= 2 ? Bool(L, 2) : true;
    lua_settop(L, 0);
    // Detaching is the same AttachToNode call with a null target, so it takes the same route as
    // attaching, including the keepWorld choice.
    if (agent)
        agent->AttachToNode(nullptr, keepWorld);
    return 0;
}

// The agent that owns the parent node of the agent's node.
Agent* ParentAgentOf(Agent* pAgent)
{
    // Looks exactly one node up. A parent node that has no owning agent gives null, the same
    // answer as having no parent at all, and that ends the walk in AgentIsAncestor.
    Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    Node* pParent = pNode ? pNode->GetParent() : nullptr;
    return pParent ? pParent->GetAgent() : nullptr;
}

// Tells whether the second agent is found above the first. Nil means one of the agents could not
// be resolved, while false means both exist and the climb did not meet the candidate.
int AgentIsAncestor(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> candidate = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    if (!agent || !candidate)
    {
        lua_pushnil(L);
        return 1;
    }
    bool found = false;
    // A cycle of owners cannot happen in a tree, but a bound keeps a corrupt one from hanging.
    int32_t steps = 0;
    // The climb starts at the parent, so the agent itself is not the first one compared. With a
    // hat attached to a man who is attached to a boat, asking about the hat and the boat compares
    // the man, then the boat, and stops with true.
    for (Agent* pUp = ParentAgentOf(agent.Get()); pUp && steps < 100000; pUp = ParentAgentOf(pUp), ++steps)
        if (pUp == candidate.Get())
        {
            found = true;
            break;
        }
    lua_pushboolean(L, found ? 1 : 0);
    return 1;
}

int AgentGetParent(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PushAgent(L, ParentAgentOf(agent.Get()));
    return 1;
}

// Returns the name of the parent node, not the agent that owns it, so for an agent attached to a
// skeleton node this gives that node's name.
int AgentGetParentNode(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    if (pNode && pNode->GetParent())
        ScriptManager::PushSymbol(L, pNode->GetParent()->GetName());
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// Counts any child node, including one that belongs to the agent itself, so true does not prove
// that another agent is attached. AgentGetAttachments answers that question.
int AgentHasChild(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (!agent)
        lua_pushnil(L);
    else
        lua_pushboolean(L, NodeOf(agent) && NodeOf(agent)->GetFirstChild() ? 1 : 0);
    return 1;
}

int AgentGetChild(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    Node* pChild = pNode ? pNode->GetFirstChild() : nullptr;
    // Looks only at the first child node and pushes its owner, which is the agent itself when that
    // child is one of its own nodes.
    PushAgent(L, pChild ? pChild->GetAgent() : nullptr);
    return 1;
}

// Returns nil when the agent has no node and an empty table when it has one but nothing is
// attached.
int AgentGetAttachments(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    // Breadth first through the nodes the agent owns; another owner's node ends its branch.
    std::vector<Node*> work{pNode};
    std::vector<Agent*> found;
    // The loop goes by index and rereads size() because push_back inside it lengthens the vector
    // and may move its storage, which would break an iterator.
    for (size_t i = 0; i < work.size(); ++i)
    {
        Agent* pOwner = work[i]->GetAgent();
        // Only nodes owned by the agent are expanded. If A owns a root and a hand, B's node hangs
        // from the hand and C's from B, the walk visits root, hand and B, and returns just B. A
        // node with no owner is neither listed nor expanded. An owner with two nodes directly
        // below A's nodes is listed twice.
        if (pOwner == agent.Get())
        {
            for (Node* pChild = work[i]->GetFirstChild(); pChild; pChild = pChild->GetNextSibling())
                work.push_back(pChild);
        }
        else if (pOwner)
            found.push_back(pOwner);
    }
    lua_createtable(L, static_cast<int>(found.size()), 0);
    int key = 1;
    for (Agent* pFound : found)
    {
        PushAgent(L, pFound);
        // PushAgent leaves its value on top, which puts the table at -2. lua_rawseti pops the
        // value, so the table is back on top for the next round and for the return.
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

// Covers direct child nodes only, without descending as AgentGetAttachments does, and does not
// filter out children owned by the agent itself.
int AgentGetChildren(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    Node* pFirst = pNode ? pNode->GetFirstChild() : nullptr;
    // The first child alone decides between nil and a table. Later siblings are looked at only
    // once the first has an owner.
    if (!pFirst || !pFirst->GetAgent())
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    int key = 1;
    for (Node* pChild = pFirst; pChild; pChild = pChild->GetNextSibling())
        if (Agent* pOwner = pChild->GetAgent())
        {
            PushAgent(L, pOwner);
            // The key advances only when an owner is stored, so the array has no holes. Children
            // owned by B, nobody and C give B at 1 and C at 2.
            lua_rawseti(L, -2, key++);
        }
    return 1;
}

// ---- position and rotation ----

void SetLocal(Node* pNode, const Transform& local)
{
    // Changes to the local transform go through this helper so that none of them can forget the
    // Invalidate, which must follow the write.
    pNode->SetLocalTransform(local);
    pNode->Invalidate();
}

// The rotation by the angle about the axis as given (not normalised first).
Quaternion AxisAngleDegrees(const Vector3& axis, float degrees)
{
    const float half = degrees * kDegreesToRadians * 0.5f;
    const float s = std::sin(half);
    // The axis length matters. For axis (0, 2, 0) and 90 degrees, s is about 0.707, q is (0,
    // 1.414, 0, 0.707) and its length 1.581, giving (0, 0.894, 0, 0.447), a turn of about 127
    // degrees rather than 90. A zero axis leaves only w, hence no turn.
    Quaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as a negated comparison so that a NaN length also takes this branch. A plain
    // less-than test would let NaN through to the division.
    if (!(lengthSquared >= 1e-20f))
        return Quaternion();
    // Divided by the length, component by component (a reciprocal gives other bits).
    const float length = std::sqrt(lengthSquared);
    return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

void TurnLocal(Node* pNode, const Vector3& axis, float degrees)
{
    Transform local = pNode->GetLocalTransform();
    // The new turn multiplies on the right. Since world rotation here is parent times local, the
    // axis is read in the node's own frame, not the parent's. Only mRot changes, so the position
    // is kept.
    local.mRot = local.mRot * AxisAngleDegrees(axis, degrees);
    SetLocal(pNode, local);
}

// The position is relative to the parent node; AgentSetWorldPos takes world coordinates. The stack
// is cleared last because both the missing-agent note and the vector are read from it.
int AgentSetPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("AgentSetPos", "agent", ScriptArgs::ArgumentText(L, 1));
    Node* pNode = NodeOf(agent);
    if (pNode)
    {
        Vector3 position;
        ScriptManager::ToVector3(L, 2, position);
        Transform local = pNode->GetLocalTransform();
        local.mTrans = position;
        SetLocal(pNode, local);
    }
    lua_settop(L, 0);
    return 0;
}

// Adds to the current rotation, so two calls with 30 turn the node by 60 degrees about its own Y
// axis.
int AgentIncYRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float degrees = Number(L, 2);
    lua_settop(L, 0);
    if (Node* pNode = NodeOf(agent))
        TurnLocal(pNode, Vector3(0, 1, 0), degrees);
    return 0;
}

int AgentIncRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 axis;
    ScriptManager::ToVector3(L, 2, axis);
    const float degrees = Number(L, 3);
    lua_settop(L, 0);
    if (Node* pNode = NodeOf(agent))
        TurnLocal(pNode, axis, degrees);
    return 0;
}

// The direction rotated by the local rotation, or the world one; the world flag counts only
// with exactly two arguments.
int PushTurnedVector(lua_State* L, const Vector3& direction)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // Bool is reached only when the count is exactly two, so a call with three arguments gets the
    // local rotation whatever its second argument says.
    const bool world = count == 2 && Bool(L, 2);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    const Quaternion rotation = world ? pNode->GetGlobalTransform().mRot : pNode->GetLocalTransform().mRot;
    // Only the rotation part is used, so the result is a direction that does not depend on where
    // the node stands. An unrotated node returns the direction passed in.
    ScriptManager::PushVector3(L, direction * rotation);
    return 1;
}

int AgentGetForwardVec(lua_State* L)
{
    return PushTurnedVector(L, Vector3(0, 0, 1));
}

// Right is negative X here, which matches forward +Z crossed with up +Y. Changing the sign of one
// direction function alone would break that handedness.
int AgentGetRightVec(lua_State* L)
{
    return PushTurnedVector(L, Vector3(-1, 0, 0));
}

int AgentGetWorldRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    float x = 0, y = 0, z = 0;
    pNode->GetGlobalTransform().mRot.GetEuler(x, y, z);
    // GetEuler yields radians and scripts work in degrees, the same unit AgentSetWorldRot accepts.
    ScriptManager::PushVector3(L, Vector3(x * kRadiansToDegrees, y * kRadiansToDegrees, z * kRadiansToDegrees));
    return 1;
}

int AgentGetWorldRotQuat(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Node* pNode = NodeOf(agent);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushQuaternion(L, pNode->GetGlobalTransform().mRot);
    return 1;
}

void SetWorldRotation(Node* pNode, const Quaternion& rotation)
{
    Transform local = pNode->GetLocalTransform();
    // World rotation is parent times local, so local is the parent's inverse times the wanted
    // rotation. The conjugate equals the inverse only for a unit quaternion. With the parent at 90
    // degrees about Y and 120 wanted, local becomes 30. Without a parent, local and world are the
    // same.
    if (Node* pParent = pNode->GetParent())
        local.mRot = pParent->GetGlobalTransform().mRot.Conjugate() * rotation;
    else
        local.mRot = rotation;
    SetLocal(pNode, local);
}

int AgentSetWorldRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Vector3 angles;
    ScriptManager::ToVector3(L, 2, angles);
    lua_settop(L, 0);
    if (Node* pNode = NodeOf(agent))
    {
        Quaternion rotation;
        rotation.SetEuler(angles.x * kDegreesToRadians, angles.y * kDegreesToRadians, angles.z * kDegreesToRadians);
        SetWorldRotation(pNode, rotation);
    }
    return 0;
}

// Skips the Euler conversion and uses the quaternion as the script gave it, with no normalising at
// this point.
int AgentSetWorldRotFromQuat(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Quaternion rotation;
    ScriptManager::ToQuaternion(L, 2, rotation);
    lua_settop(L, 0);
    if (Node* pNode = NodeOf(agent))
        SetWorldRotation(pNode, rotation);
    return 0;
}

int AgentSetWorldPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Node* pNode = NodeOf(agent);
    if (pNode)
    {
        Vector3 position;
        ScriptManager::ToVector3(L, 2, position);
        SetNodeWorldPosition(pNode, position);
    }
    lua_settop(L, 0);
    return 0;
}

// Pairs the name a script calls with its function. A new function needs a row here, as nothing
// else in the file refers to it.
const ScriptFunctionRegistration kAgentPlacementFunctions[] = {
    {"AgentAttach", AgentAttach},
    {"AgentAttachToNode", AgentAttachToNode},
    {"AgentDetach", AgentDetach},
    {"AgentIsAncestor", AgentIsAncestor},
    {"AgentGetParent", AgentGetParent},
    {"AgentGetParentNode", AgentGetParentNode},
    {"AgentHasChild", AgentHasChild},
    {"AgentGetChild", AgentGetChild},
    {"AgentGetAttachments", AgentGetAttachments},
    {"AgentGetChildren", AgentGetChildren},
    {"AgentSetPos", AgentSetPos},
    {"AgentIncYRot", AgentIncYRot},
    {"AgentIncRot", AgentIncRot},
    {"AgentGetForwardVec", AgentGetForwardVec},
    {"AgentGetRightVec", AgentGetRightVec},
    {"AgentGetWorldRot", AgentGetWorldRot},
    {"AgentGetWorldRotQuat", AgentGetWorldRotQuat},
    {"AgentSetWorldRot", AgentSetWorldRot},
    {"AgentSetWorldRotFromQuat", AgentSetWorldRotFromQuat},
    {"AgentSetWorldPos", AgentSetWorldPos},
};

} // namespace

// The functions and their table have internal linkage, so this list is what exposes them to the
// rest of the program.
SCRIPT_FUNCTION_LIST(kScriptApiAgentPlacementList, nullptr, kAgentPlacementFunctions);
