// Script functions that relate agents to the screen and to each other: picks under a screen
// position or the cursor, selection-box tests, screen positions of agents and the world places
// that show an agent at a screen position, and the geometry scripts stage characters with
// (named-node placement, space conversions, angles, turning, the selection box on screen).
#include <cmath>
#include <limits>
#include <vector>

#include "core/BoundingBox.h"
#include "core/Geometry.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "lua.hpp"
#include "navigation/Selectable.h"
#include "platform/Cursor.h"
#include "platform/FrameClock.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "scene/Skeleton.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// The answer of AgentDistanceToScreenPos when the agent, its selectable or its camera is absent.
// It is greater than any finite distance, so a script looking for the nearest agent passes over
// it.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Folds two cases into one null: no agent, and an agent without a node. Callers can test the
// pointer alone.
Node* AgentScreenNodeOf(const Ptr<Agent>& agent)
{
    return agent ? agent->mpNode.Get() : nullptr;
}

// Answers by value, so the vector stays usable after the caller has cleared the Lua stack.
Vector3 ReadVector3(lua_State* L, int index)
{
    Vector3 value;
    ScriptManager::ToVector3(L, index, value);
    return value;
}

Vector2 ReadVector2(lua_State* L, int index)
{
    Vector2 value;
    ScriptManager::ToVector2(L, index, value);
    return value;
}

void PushVector(lua_State* L, const Vector3& value)
{
    ScriptManager::PushVector3(L, value);
}

// Rotates first and then translates; scale plays no part. With the agent at (10, 0, 0) and a half
// turn about y, the point (1, 0, 0) becomes (-1, 0, 0) and then (9, 0, 0). AgentWorldToLocal
// undoes the two steps in the reverse order, so the two must change together.
Vector3 LocalToWorld(const Transform& world, const Vector3& point)
{
    return world.mTrans + point * world.mRot;
}

// ---- picks and selection tests ----

// The optional scene argument of the picks: any scene when it names none.
Scene* PickScene(lua_State* L, int index)
{
    return lua_gettop(L) >= index ? ToOpenScene(L, index).Get() : nullptr;
}

// Restricts the pick unless the script says otherwise. Presence is judged by stack height, so an
// explicit nil counts as given and goes through Bool.
bool GameSelectableOnly(lua_State* L, int index)
{
    return lua_gettop(L) >= index ? Bool(L, index) : true;
}

int AgentAtCursorPos(lua_State* L)
{
    lua_settop(L, 0);
    PushAgent(L, Selectable::GetAgentAtCursor(0, true).Get());
    return 1;
}

int AgentAtScreenPos(lua_State* L)
{
    const Vector2 position = ReadVector2(L, 1);
    const bool gameOnly = GameSelectableOnly(L, 2);
    Scene* pScene = PickScene(L, 3);
    // Must come after the argument reads: GameSelectableOnly and PickScene look at the stack
    // height, and on a cleared stack both would fall back to their defaults.
    lua_settop(L, 0);
    const CameraViewport viewport = Camera::GetViewport();
    Ptr<Agent> agent;
    // Without a window there are no pixels to map to, so the pick is skipped and the null agent is
    // pushed.
    if (viewport.mbWindowExists)
    {
        // Turns a fraction of the viewport into whole pixels, offset by the viewport's origin. For
        // a width of 1280, an origin of 100 and x = 0.25 this is 320 + 100 = 420; the cast drops
        // any fraction.
        const int32_t x = static_cast<int32_t>(viewport.mWidth * position.x + float(viewport.mOriginX));
        const int32_t y = static_cast<int32_t>(viewport.mHeight * position.y + float(viewport.mOriginY));
        agent = Selectable::GetAgentAtScreenPos(x, y, gameOnly, pScene);
    }
    PushAgent(L, agent.Get());
    return 1;
}

// Unlike AgentAtScreenPos, this hands the position on unconverted and does not look at the
// viewport or the window.
int AgentAtLogicalScreenPos(lua_State* L)
{
    const Vector2 position = ReadVector2(L, 1);
    const bool gameOnly = GameSelectableOnly(L, 2);
    Scene* pScene = PickScene(L, 3);
    lua_settop(L, 0);
    PushAgent(L, Selectable::GetAgentAtLogicalScreenPos(position.x, position.y, gameOnly, pScene).Get());
    return 1;
}

int AgentsAtLogicalScreenPos(lua_State* L)
{
    const Vector2 position = ReadVector2(L, 1);
    const bool gameOnly = GameSelectableOnly(L, 2);
    Scene* pScene = PickScene(L, 3);
    lua_settop(L, 0);
    std::vector<Ptr<Agent>> agents;
    Selectable::GetAgentsAtLogicalScreenPos(position.x, position.y, gameOnly, pScene, agents);
    // No hit answers nil, not an empty table, so scripts must test the result before they iterate
    // over it.
    if (agents.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, static_cast<int>(agents.size()), 0);
    // Lua sequences start at 1. The agents keep the order in which the pick delivered them, and
    // lua_rawseti pops each one, which leaves the table on top for the next round.
    int key = 1;
    for (const Ptr<Agent>& agent : agents)
    {
        PushAgent(L, agent.Get());
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int AgentIsUnderCursor(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, agent && Selectable::IsAgentUnderCursor(agent.Get(), 0) ? 1 : 0);
    return 1;
}

int IsAgentAtLogicalScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector2 position = ReadVector2(L, 2);
    lua_settop(L, 0);
    // The selectable is looked up first, so an agent without one answers false and the hit test is
    // not run.
    const bool hit = agent && Selectable::Find(agent.Get()) &&
                     Selectable::IsAgentAtLogicalScreenPos(agent.Get(), position.x, position.y);
    lua_pushboolean(L, hit ? 1 : 0);
    return 1;
}

int AgentSelectionIsOccluded(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, agent && Selectable::Find(agent.Get()) && Selectable::IsOccluded(agent.Get()) ? 1 : 0);
    return 1;
}

// Both agents' selection boxes placed by their world transforms, to the box test.
template <class Test>
int TestSelectionBoxes(lua_State* L, Test test)
{
    Ptr<Agent> first = SceneScript::ToAgent(L, 1);
    Ptr<Agent> second = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    // A missing agent or one without a selectable ends in false, so false alone does not tell a
    // script that the two boxes are apart.
    Selectable* pFirst = first ? Selectable::Find(first.Get()) : nullptr;
    Selectable* pSecond = second ? Selectable::Find(second.Get()) : nullptr;
    bool answer = false;
    if (pFirst && pSecond)
    {
        const Transform firstWorld = first->GetWorldTransform();
        const Transform secondWorld = second->GetWorldTransform();
        answer = test(pFirst->mBoundingBox, firstWorld, pSecond->mBoundingBox, secondWorld);
    }
    lua_pushboolean(L, answer ? 1 : 0);
    return 1;
}

int AgentCollide(lua_State* L)
{
    return TestSelectionBoxes(L, &OrientedBoxesIntersect);
}

// Containment, unlike intersection, depends on the order of the agents: the box of the first
// script argument is the first operand of the test.
int AgentContaining(lua_State* L)
{
    return TestSelectionBoxes(L, &OrientedBoxContains);
}

// ---- screen positions ----

// The camera-space depth of a world point: along the view of the camera's agent.
float CameraSpaceDepth(Camera* pCamera, const Vector3& world)
{
    Ptr<Agent> cameraAgent = pCamera->GetAgent();
    // A camera that has no agent is placed by its own transform instead.
    const Transform viewer = cameraAgent ? cameraAgent->GetWorldTransform() : pCamera->GetTransform();
    // Moves the point into the camera's axes and keeps z alone, so sideways offset does not count.
    // From an unrotated camera at (0, 0, -5), the point (2, 1, 3) has depth 8, not its straight
    // distance. Points behind the camera come out negative.
    return ((world - viewer.mTrans) * viewer.mRot.Conjugate()).z;
}

int AgentGetScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    Camera* pCamera = agent->GetCamera();
    // Only a missing agent answers nil. An agent without a camera answers the default vector, so
    // scripts get a vector to work with in that case.
    PushVector(L, pCamera ? pCamera->GetScreenPosGuarded(agent->GetWorldPosition()) : Vector3());
    return 1;
}

int AgentGetLogicalScreenPos(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> cameraAgent = count >= 2 ? SceneScript::ToAgent(L, 2) : Ptr<Agent>();
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    // The optional second argument chooses whose camera projects the point. If it does not resolve
    // to an agent, the agent's own camera is used, as if the argument had been left out.
    Camera* pCamera = cameraAgent ? GetAgentCamera(cameraAgent.Get()) : agent->GetCamera();
    PushVector(L, pCamera ? pCamera->GetScreenPosFromWorldPos(agent->GetWorldPosition()) : Vector3());
    return 1;
}

int AgentGetSelectionScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    Vector3 world = agent->GetWorldPosition();
    // With a selectable, the middle of its box is projected in place of the agent's origin. A box
    // from (-1, 0, -1) to (1, 2, 1) has its middle at (0, 1, 0), which is then placed by the
    // agent's world transform.
    if (Selectable* pSel = Selectable::Find(agent.Get()))
        world = LocalToWorld(agent->GetWorldTransform(), (pSel->mBoundingBox.mMin + pSel->mBoundingBox.mMax) * 0.5f);
    Camera* pCamera = agent->GetCamera();
    PushVector(L, pCamera ? pCamera->GetScreenPosGuarded(world) : Vector3());
    return 1;
}

// Shows the agent at the screen position: a depth under 0.001 keeps its current distance, and
// no depth goes nearer than the near clip.
void PlaceAtScreenPos(const Ptr<Agent>& agent, Camera* pCamera, const Vector2& position, float depth)
{
    Node* pNode = AgentScreenNodeOf(agent);
    if (!pNode || !pCamera)
        return;
    // Written as a negated comparison so that a NaN depth also takes this branch; a plain "less
    // than" would let it through.
    if (!(depth >= 0.001f))
        depth = CameraSpaceDepth(pCamera, agent->GetWorldPosition());
    // Must follow the replacement above: an agent behind the camera yields a negative current
    // depth, and this raises it to the near clip as well.
    if (depth < pCamera->GetNearClip())
        depth = pCamera->GetNearClip();
    SetNodeWorldPosition(pNode, pCamera->GetWorldPosFromScreenPos(position.x, position.y, depth));
}

int AgentSetWorldPosFromScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector2 position = ReadVector2(L, 2);
    const float depth = Number(L, 3);
    lua_settop(L, 0);
    // The agent is tested here because its camera is fetched in the same call; PlaceAtScreenPos
    // itself checks the camera and the node.
    if (agent)
        PlaceAtScreenPos(agent, agent->GetCamera(), position, depth);
    return 0;
}

int AgentSetWorldPosFromLogicalScreenPos(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector2 position = ReadVector2(L, 2);
    const float depth = Number(L, 3);
    Ptr<Agent> cameraAgent = count >= 4 ? SceneScript::ToAgent(L, 4) : Ptr<Agent>();
    lua_settop(L, 0);
    if (agent)
        PlaceAtScreenPos(agent, cameraAgent ? GetAgentCamera(cameraAgent.Get()) : agent->GetCamera(), position, depth);
    return 0;
}

// Also moves the agent: the computed place is written to its node and then answered. Without an
// agent, camera or node nothing moves and the answer is nil.
int AgentGetWorldPosFromScreenPos(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector2 position = ReadVector2(L, 2);
    const float givenDepth = Number(L, 3);
    lua_settop(L, 0);
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    if (!pCamera || !AgentScreenNodeOf(agent))
    {
        lua_pushnil(L);
        return 1;
    }
    // A left-out depth means the near clip. A given depth is used as it stands, without the
    // minimum that PlaceAtScreenPos applies.
    const float depth = count >= 3 ? givenDepth : pCamera->GetNearClip();
    const Vector3 world = pCamera->GetWorldPosFromScreenPos(position.x, position.y, depth);
    SetNodeWorldPosition(AgentScreenNodeOf(agent), world);
    PushVector(L, world);
    return 1;
}

// The world place under cursor 0 at the agent's current camera-space depth.
bool WorldPosUnderCursor(const Ptr<Agent>& agent, Vector3& world)
{
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    if (!pCamera)
        return false;
    // Using the agent's own depth keeps it equally far along the camera's view, so an agent set to
    // this place slides across the view without coming nearer.
    const float depth = CameraSpaceDepth(pCamera, agent->GetWorldPosition());
    const CameraViewport viewport = Camera::GetViewport();
    float px = 0.0f;
    float py = 0.0f;
    // Without cursor 0 the pixel stays (0, 0), and a place is still computed.
    if (Cursor* pCursor = Cursor::Get(0))
    {
        px = float(pCursor->GetPosition().x - viewport.mOriginX);
        py = float(pCursor->GetPosition().y - viewport.mOriginY);
    }
    // A cursor outside the viewport is pulled to its nearest edge: at a width of 1280, -40 becomes
    // 0 and 1300 becomes 1280.
    px = std::fmin(std::fmax(px, 0.0f), viewport.mWidth);
    py = std::fmin(std::fmax(py, 0.0f), viewport.mHeight);
    world = pCamera->GetWorldPosFromPixel(px, py, depth);
    return true;
}

int AgentSetWorldPosFromCursorPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Vector3 world;
    // The node is tested before the place is computed, since the place is written to the node.
    // AgentGetWorldPosFromCursorPos needs only the camera.
    if (AgentScreenNodeOf(agent) && WorldPosUnderCursor(agent, world))
        SetNodeWorldPosition(AgentScreenNodeOf(agent), world);
    return 0;
}

int AgentGetWorldPosFromCursorPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Vector3 world;
    if (WorldPosUnderCursor(agent, world))
        PushVector(L, world);
    else
        lua_pushnil(L);
    return 1;
}

// ---- named nodes, spaces, angles ----

// The agent's own node for an empty name, else a node of its skeleton instance: a bone of the
// skeleton, or with additional also the instance's additional nodes.
Node* NamedNode(const Ptr<Agent>& agent, const Symbol& name, bool additional)
{
    Node* pNode = AgentScreenNodeOf(agent);
    // An agent without a node answers null whatever the name; an empty name answers the agent's
    // own node and needs no skeleton.
    if (!pNode || name.IsEmpty())
        return pNode;
    SkeletonInstance* pSkeleton = pNode->GetObjData<SkeletonInstance>(Symbol());
    if (!pSkeleton)
        return nullptr;
    if (additional)
    {
        SklNodeData* pData = pSkeleton->FindNodeIncludingAdditional(name);
        // The node lies inside the skeleton instance's data, so callers borrow the pointer and
        // must not free it.
        return pData ? &pData->mNode : nullptr;
    }
    // The name must be an entry of the skeleton itself before the instance is asked, which keeps
    // this path to bones.
    if (!pSkeleton->mpSkeleton || pSkeleton->mpSkeleton->FindEntryIndex(name) < 0)
        return nullptr;
    SklNodeData* pData = pSkeleton->FindNode(name);
    return pData ? &pData->mNode : nullptr;
}

// The node an optional name argument selects; a name that selects nothing is noted.
Node* NodeArgument(lua_State* L, const Ptr<Agent>& agent, int nameIndex, int countNeeded, bool additional)
{
    // Must run before the caller clears the stack, because the name counts as given only when the
    // stack is at least countNeeded high. A left-out name becomes the empty symbol, which selects
    // the agent's own node.
    const Symbol name = lua_gettop(L) >= countNeeded ? Symbol(Str(L, nameIndex)) : Symbol();
    Node* pNode = NamedNode(agent, name, additional);
    if (!pNode)
        NoteScriptError();
    return pNode;
}

int AgentGetPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Node* pNode = agent ? NodeArgument(L, agent, 2, 2, false) : nullptr;
    lua_settop(L, 0);
    // This is the local translation, relative to the node's parent; AgentGetWorldPos answers the
    // global one. A missing agent and a name that selects nothing both answer nil.
    if (pNode)
        PushVector(L, pNode->GetLocalTransform().mTrans);
    else
        lua_pushnil(L);
    return 1;
}

int AgentGetRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // Noted before the stack is cleared, because the note quotes the script's argument.
    if (!agent)
        ScriptArgs::NoteMissing("AgentGetRot", "agent", ScriptArgs::ArgumentText(L, 1));
    Node* pNode = agent ? NodeArgument(L, agent, 2, 2, false) : nullptr;
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    // Stays at the default when the name selects no node, so only a missing agent answers nil
    // here, unlike AgentGetPos.
    Vector3 angles;
    if (pNode)
    {
        pNode->GetLocalTransform().mRot.GetEuler(angles.x, angles.y, angles.z);
        // Scripts work in degrees and the quaternion in radians; AgentSetRot converts the other
        // way.
        angles = angles * kRadiansToDegrees;
    }
    PushVector(L, angles);
    return 1;
}

int AgentGetQuat(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Node* pNode = agent ? NodeArgument(L, agent, 2, 2, false) : nullptr;
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    if (pNode)
        ScriptManager::PushQuaternion(L, pNode->GetLocalTransform().mRot);
    // The stack was cleared, so its height is the number of results: 1 with a rotation, 0 when the
    // name selects no node. In the latter case the script receives no value at all, not a nil.
    return lua_gettop(L);
}

// Reads the whole local transform back first, so that writing the rotation leaves the node's
// translation as it was.
void SetLocalRotation(Node* pNode, const Quaternion& rotation)
{
    Transform local = pNode->GetLocalTransform();
    local.mRot = rotation;
    pNode->SetLocalTransform(local);
    pNode->Invalidate();
}

int AgentSetRot(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("AgentSetRot", "agent", ScriptArgs::ArgumentText(L, 1));
    const Vector3 angles = ReadVector3(L, 2);
    Node* pNode = agent ? NodeArgument(L, agent, 3, 3, false) : nullptr;
    lua_settop(L, 0);
    if (pNode)
    {
        Quaternion rotation;
        rotation.SetEuler(angles.x * kDegreesToRadians, angles.y * kDegreesToRadians, angles.z * kDegreesToRadians);
        SetLocalRotation(pNode, rotation);
    }
    return 0;
}

int AgentSetRotFromQuat(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Quaternion rotation;
    // An argument that does not read as a quaternion is replaced by the default one, and the
    // node's rotation is still written.
    if (!ScriptManager::ToQuaternion(L, 2, rotation))
        rotation = Quaternion();
    Node* pNode = agent ? NodeArgument(L, agent, 3, 3, false) : nullptr;
    lua_settop(L, 0);
    if (pNode)
        SetLocalRotation(pNode, rotation);
    return 0;
}

int AgentGetWorldPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("AgentGetWorldPos", "agent", ScriptArgs::ArgumentText(L, 1));
    // Looks among the instance's additional nodes too, so a name that AgentGetPos, AgentGetRot and
    // AgentGetQuat do not find may be found here.
    Node* pNode = agent ? NodeArgument(L, agent, 2, 2, true) : nullptr;
    lua_settop(L, 0);
    if (pNode)
        PushVector(L, pNode->GetGlobalTransform().mTrans);
    else
        lua_pushnil(L);
    return 1;
}

// A conversion through the agent's world transform.
template <class Convert>
int ConvertThroughWorld(lua_State* L, Convert convert)
{
    // Both arguments are read before the stack is cleared; the conversion then runs on copies. A
    // missing agent or node answers nil, not the unconverted value.
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 value = ReadVector3(L, 2);
    lua_settop(L, 0);
    Node* pNode = AgentScreenNodeOf(agent);
    if (pNode)
        PushVector(L, convert(pNode->GetGlobalTransform(), value));
    else
        lua_pushnil(L);
    return 1;
}

int AgentLocalToWorld(lua_State* L)
{
    return ConvertThroughWorld(L, [](const Transform& world, const Vector3& p) { return LocalToWorld(world, p); });
}

int AgentWorldToLocal(lua_State* L)
{
    // The inverse of LocalToWorld: translation off first, then the conjugate rotation. For an
    // unrotated agent at (10, 0, 0), the world point (12, 0, 3) becomes (2, 0, 3).
    return ConvertThroughWorld(
        L, [](const Transform& world, const Vector3& p) { return (p - world.mTrans) * world.mRot.Conjugate(); });
}

// For directions, not points: the agent's position is left out, so where the agent stands does not
// alter the result. AgentRotateToLocal is the inverse.
int AgentRotateToWorld(lua_State* L)
{
    return ConvertThroughWorld(L, [](const Transform& world, const Vector3& d) { return d * world.mRot; });
}

int AgentRotateToLocal(lua_State* L)
{
    return ConvertThroughWorld(L, [](const Transform& world, const Vector3& d) { return d * world.mRot.Conjugate(); });
}

float Length(const Vector3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

int AgentDistanceToAgent(lua_State* L)
{
    Ptr<Agent> first = SceneScript::ToAgent(L, 1);
    Ptr<Agent> second = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    // Also the answer when either agent is missing, which a script cannot tell from two agents at
    // the same place.
    float distance = 0.0f;
    if (first && second)
        distance = Length(first->GetWorldPosition() - second->GetWorldPosition());
    PushNumber(L, distance);
    return 1;
}

int AgentGetAnglesTo(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 target = ReadVector3(L, 2);
    const Vector3 offset = count >= 3 ? ReadVector3(L, 3) : Vector3();
    lua_settop(L, 0);
    float yaw = 0.0f;
    float pitch = 0.0f;
    if (Node* pNode = AgentScreenNodeOf(agent))
    {
        const Transform& world = pNode->GetGlobalTransform();
        // The offset is added along the world axes, before the agent's rotation is undone; it does
        // not turn with the agent.
        const Vector3 d = (target - (world.mTrans + offset)) * world.mRot.Conjugate();
        float r = Length(d);
        // Guards the divisions below. With the target practically at the eye point, dividing by 1
        // leaves tiny components, and both angles come out near 0.
        if (r * r < 1e-20f)
            r = 1.0f;
        // Zero along the agent's +z and positive towards its +x: the local direction (1, 0, 1)
        // gives a yaw of 45 degrees.
        yaw = std::atan2(d.x / r, d.z / r) * kRadiansToDegrees;
        // Rounding can push the ratio slightly past 1, where asin would give NaN, hence the clamp.
        // The minus sign makes targets on the +y side negative: (0, 1, 1) gives -45 degrees.
        pitch = -std::asin(std::fmax(-1.0f, std::fmin(1.0f, d.y / r))) * kRadiansToDegrees;
    }
    // Two results in this order, yaw and then pitch; both are 0 when the agent or its node is
    // missing.
    PushNumber(L, yaw);
    PushNumber(L, pitch);
    return 2;
}

int AgentTurnTowards(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float rate = Number(L, 2) * kDegreesToRadians;
    const Vector3 target = ReadVector3(L, 3);
    lua_settop(L, 0);
    Node* pNode = AgentScreenNodeOf(agent);
    if (!pNode)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    // The most this call may turn. A rate of 90 degrees and a frame time of 0.1 allow 9 degrees,
    // so a script has to call again in later frames to complete a larger turn.
    const float step = rate * FrameClock::GetFrameTime();
    const Transform& world = pNode->GetGlobalTransform();
    const Vector3 d = (target - world.mTrans) * world.mRot.Conjugate();
    // The angle to the target about the agent's own y axis, in radians from -pi to pi; its sign
    // gives the shorter way round. Height is ignored.
    const float heading = std::atan2(d.x, d.z);
    bool reached = false;
    float turn = 0.0f;
    // The last step turns by the exact remainder and does not overshoot. With 10 degrees to go and
    // a step of 3, the calls turn 3, 3, 3 and 1, and only the fourth answers true. The comparison
    // is strict: a step equal to the remainder completes the turn but answers false until the next
    // call.
    if (step > std::fabs(heading))
    {
        turn = heading;
        reached = true;
    }
    else if (heading != 0.0f)
        turn = heading > 0.0f ? step : -step;
    Quaternion delta;
    delta.SetEuler(0.0f, turn, 0.0f);
    Transform local = pNode->GetLocalTransform();
    // Added onto the existing local rotation, so only the change in heading is applied and the
    // earlier orientation is kept.
    local.mRot = local.mRot * delta;
    pNode->SetLocalTransform(local);
    pNode->Invalidate();
    lua_pushboolean(L, reached ? 1 : 0);
    return 1;
}

// ---- the selection box and the screen ----

int AgentGetSelectionCenter(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // World space needs exactly two arguments with the second one true; any other count answers
    // the centre in the agent's local space.
    const bool world = count == 2 && Bool(L, 2);
    lua_settop(L, 0);
    Selectable* pSel = agent ? Selectable::Find(agent.Get()) : nullptr;
    if (!pSel)
    {
        lua_pushnil(L);
        return 1;
    }
    const Vector3 centre = (pSel->mBoundingBox.mMin + pSel->mBoundingBox.mMax) * 0.5f;
    PushVector(L, world ? LocalToWorld(agent->GetWorldTransform(), centre) : centre);
    return 1;
}

// Each of the low three bits chooses the minimum on its axis when set and the maximum when clear:
// 0 is the maximum corner, 7 the minimum corner, and 5 takes minimum x, maximum y and minimum z.
// Higher bits are ignored. The corner is in local space, and without a selectable the default
// vector is answered.
int AgentGetCorner(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const int32_t bits = Int(L, 2);
    lua_settop(L, 0);
    Selectable* pSel = agent ? Selectable::Find(agent.Get()) : nullptr;
    Vector3 corner;
    if (pSel)
    {
        const BoundingBox& box = pSel->mBoundingBox;
        corner = Vector3((bits & 1) ? box.mMin.x : box.mMax.x, (bits & 2) ? box.mMin.y : box.mMax.y,
                         (bits & 4) ? box.mMin.z : box.mMax.z);
    }
    PushVector(L, corner);
    return 1;
}

int AgentIsOnScreen(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Selectable* pSel = agent ? Selectable::Find(agent.Get()) : nullptr;
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    bool visible = false;
    if (pSel && pCamera)
        visible = pCamera->IsBoxVisible(pSel->mBoundingBox, agent->GetWorldTransform(), Vector3(1, 1, 1));
    lua_pushboolean(L, visible ? 1 : 0);
    return 1;
}

int AgentGetPixelScale(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    // Without a camera the answer is 1, so a script that multiplies by it leaves its sizes
    // unchanged.
    PushNumber(L, pCamera ? pCamera->GetPixelScale(agent->GetWorldPosition()) : 1.0);
    return 1;
}

// The distance on the screen from S to the outline of the agent's projected selection box
// (0 inside); edges reaching behind the camera are cut at a small depth first.
float DistanceToProjectedBox(Camera* pCamera, const BoundingBox& box, const Transform& world, Vector3 s)
{
    // Distances are measured in the screen plane, so z is cleared here and on the projected
    // points; otherwise depth would add to the lengths.
    s.z = 0.0f;
    constexpr float kCut = 0.001f;
    const Vector3& mn = box.mMin;
    const Vector3& mx = box.mMax;
    // The order is tied to kEdges: 0 to 3 run round the face at minimum x, 4 to 7 round the face
    // at maximum x, and corner i + 4 lies opposite corner i.
    const Vector3 corners[8] = {Vector3(mn.x, mn.y, mn.z), Vector3(mn.x, mn.y, mx.z), Vector3(mn.x, mx.y, mx.z),
                                Vector3(mn.x, mx.y, mn.z), Vector3(mx.x, mn.y, mn.z), Vector3(mx.x, mn.y, mx.z),
                                Vector3(mx.x, mx.y, mx.z), Vector3(mx.x, mx.y, mn.z)};
    Ptr<Agent> cameraAgent = pCamera->GetAgent();
    const Transform viewer = cameraAgent ? cameraAgent->GetWorldTransform() : pCamera->GetTransform();
    Vector3 view[8];
    Vector3 screen[8];
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 w = LocalToWorld(world, corners[i]);
        // Kept beside the screen position because the front test and the cut need the depth. The
        // projection of a corner behind the cut is computed but not used below.
        view[i] = (w - viewer.mTrans) * viewer.mRot.Conjugate();
        screen[i] = pCamera->GetScreenPosFromWorldPos(w);
        screen[i].z = 0.0f;
    }
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // Filled in pairs: entries 2k and 2k + 1 are the two ends of one edge. The loop over the edges
    // further down steps by two and relies on this.
    std::vector<Vector3> points;
    Vector3 sum;
    for (const auto& edge : kEdges)
    {
        const int a = edge[0];
        const int b = edge[1];
        const bool aFront = view[a].z > kCut;
        const bool bFront = view[b].z > kCut;
        if (aFront && bFront)
        {
            points.push_back(screen[a]);
            points.push_back(screen[b]);
        }
        else if (aFront || bFront)
        {
            const int front = aFront ? a : b;
            const int back = aFront ? b : a;
            // The share of the way from the front corner to the back one at which the depth equals
            // kCut. From z = 3 to z = -1, t = 2.999 / 4 = 0.74975, and 3 - 4 * 0.74975 = 0.001.
            // The divisor is positive because one end lies beyond the cut and the other does not.
            const float t = (view[front].z - kCut) / (view[front].z - view[back].z);
            const Vector3 cutView = view[front] + (view[back] - view[front]) * t;
            // The cut point was found in camera space, and the projection takes world points, so
            // it is carried back through the viewer's transform first.
            Vector3 cut = pCamera->GetScreenPosFromWorldPos(viewer.mTrans + cutView * viewer.mRot);
            cut.z = 0.0f;
            points.push_back(screen[front]);
            points.push_back(cut);
        }
        else
            continue;
        sum = sum + points[points.size() - 2] + points.back();
    }
    // Taken when no corner lies beyond the cut depth; it also keeps the division by the point
    // count below from dividing by zero.
    if (points.empty())
        return 0.0f;
    // Corners shared by several edges are counted several times, so this is a weighted mean. It
    // still lies within the hull of the points, which is enough to tell the inner side of an edge.
    const Vector3 centroid = sum * (1.0f / float(points.size()));
    // A cross product whose sign tells on which side of the line p lies, 0 being on it. From (0,
    // 0) along (1, 0), the point (0, -1) gives 1 and (0, 1) gives -1. The value grows with the
    // length of d, so it is not a distance.
    auto side = [](const Vector3& start, const Vector3& d, const Vector3& p) {
        return (start.y - p.y) * d.x - (start.x - p.x) * d.y;
    };
    float result = 0.0f;
    bool haveCandidate = false;
    for (size_t i = 0; i + 1 < points.size(); i += 2)
    {
        Vector3 start = points[i];
        Vector3 end = points[i + 1];
        Vector3 d = end - start;
        const Vector3 fromCentroid = start - centroid;
        const float lengthSquared = d.x * d.x + d.y * d.y + d.z * d.z;
        // Skips edges shorter than a thousandth of the start's distance from the centroid;
        // squared, that factor is 1e-6. An edge seen end on shrinks to nearly a point, and its
        // direction is too weak for the side tests: they would give about 0 for all points and
        // pass it as outline.
        if ((fromCentroid.x * fromCentroid.x + fromCentroid.y * fromCentroid.y + fromCentroid.z * fromCentroid.z) *
                1e-6f >
            lengthSquared)
            continue;
        // Directs the edge so that the centroid is on its non-negative side. After that a negative
        // side means outside for every edge, and d must be taken anew because the swap reverses
        // it.
        if (side(start, d, centroid) < 0.0f)
        {
            std::swap(start, end);
            d = end - start;
        }
        bool outline = true;
        // An edge belongs to the outline if no point lies outside it. The small tolerance admits
        // its own ends and points on the same line despite rounding.
        for (const Vector3& p : points)
            if (side(start, d, p) < -1e-6f)
            {
                outline = false;
                break;
            }
        // A position on the inner side of this edge gives no candidate. Inside the outline that
        // holds for all its edges, so the result remains 0.
        if (!outline || side(start, d, s) >= 0.0f)
            continue;
        const Vector3 toS = s - start;
        const float u = toS.x * d.x + toS.y * d.y + toS.z * d.z;
        // The nearest point on the segment, not on the endless line. From (0, 0) to (4, 0) with s
        // at (1, 3), u is 4 and the squared length 16, so the nearest point is a quarter along, at
        // (1, 0), and the distance is 3.
        const Vector3 nearest = u < 0.0f ? start : (u > lengthSquared ? end : start + d * (u / lengthSquared));
        const float distance = Length(s - nearest);
        // The first candidate is taken unconditionally, since the initial 0 would otherwise beat
        // any distance.
        if (!haveCandidate || distance < result)
            result = distance;
        haveCandidate = true;
    }
    return result;
}

int AgentDistanceToScreenPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 position = ReadVector3(L, 2);
    lua_settop(L, 0);
    Selectable* pSel = agent ? Selectable::Find(agent.Get()) : nullptr;
    Camera* pCamera = agent ? agent->GetCamera() : nullptr;
    float distance = kInfinity;
    if (pSel && pCamera)
        distance = DistanceToProjectedBox(pCamera, pSel->mBoundingBox, agent->GetWorldTransform(), position);
    PushNumber(L, distance);
    return 1;
}

// Pairs the names scripts call with their functions. Renaming a string breaks scripts that use it,
// while the C++ function may be renamed freely.
const ScriptFunctionRegistration kAgentScreenFunctions[] = {
    {"AgentAtCursorPos", AgentAtCursorPos},
    {"AgentAtScreenPos", AgentAtScreenPos},
    {"AgentAtLogicalScreenPos", AgentAtLogicalScreenPos},
    {"AgentsAtLogicalScreenPos", AgentsAtLogicalScreenPos},
    {"AgentIsUnderCursor", AgentIsUnderCursor},
    {"IsAgentAtLogicalScreenPos", IsAgentAtLogicalScreenPos},
    {"AgentSelectionIsOccluded", AgentSelectionIsOccluded},
    {"AgentCollide", AgentCollide},
    {"AgentContaining", AgentContaining},
    {"AgentGetScreenPos", AgentGetScreenPos},
    {"AgentGetLogicalScreenPos", AgentGetLogicalScreenPos},
    {"AgentGetSelectionScreenPos", AgentGetSelectionScreenPos},
    {"AgentSetWorldPosFromScreenPos", AgentSetWorldPosFromScreenPos},
    {"AgentSetWorldPosFromLogicalScreenPos", AgentSetWorldPosFromLogicalScreenPos},
    {"AgentGetWorldPosFromScreenPos", AgentGetWorldPosFromScreenPos},
    {"AgentSetWorldPosFromCursorPos", AgentSetWorldPosFromCursorPos},
    {"AgentGetWorldPosFromCursorPos", AgentGetWorldPosFromCursorPos},
    {"AgentGetPos", AgentGetPos},
    {"AgentGetRot", AgentGetRot},
    {"AgentGetQuat", AgentGetQuat},
    {"AgentSetRot", AgentSetRot},
    {"AgentSetRotFromQuat", AgentSetRotFromQuat},
    {"AgentGetWorldPos", AgentGetWorldPos},
    {"AgentLocalToWorld", AgentLocalToWorld},
    {"AgentWorldToLocal", AgentWorldToLocal},
    {"AgentRotateToWorld", AgentRotateToWorld},
    {"AgentRotateToLocal", AgentRotateToLocal},
    {"AgentDistanceToAgent", AgentDistanceToAgent},
    {"AgentGetAnglesTo", AgentGetAnglesTo},
    {"AgentTurnTowards", AgentTurnTowards},
    {"AgentGetSelectionCenter", AgentGetSelectionCenter},
    {"AgentGetCorner", AgentGetCorner},
    {"AgentIsOnScreen", AgentIsOnScreen},
    {"AgentGetPixelScale", AgentGetPixelScale},
    {"AgentDistanceToScreenPos", AgentDistanceToScreenPos},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiAgentScreenList, nullptr, kAgentScreenFunctions);
