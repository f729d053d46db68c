// Script functions that read and edit a chore agent's attachment record (attach to which agent
// and node, placement, world position kept, left attached) and add attachment keys to the
// agent's "Scene: Location Info" value. A missing chore or agent does nothing.
#include <cmath>

#include "animation/Animation.h"
#include "animation/KeyframedValue.h"
#include "chore/Chore.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "lua.hpp"
#include "scene/Agent.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"

namespace
{
// The chore agent named by argument 2 of the chore of argument 1; null when either is missing.
ChoreAgent* ToChoreAgent(lua_State* L, Chore** ppChore = nullptr)
{
    // Reads stack slots 1 and 2, so callers must run this before they clear the stack. The chore
    // is handed out through ppChore even when the agent is not found.
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    if (ppChore)
        *ppChore = pChore;
    if (!pChore)
        return nullptr;
    // A negative index means that the chore has no agent of that name.
    const int32_t index = pChore->FindAgent(Symbol(ScriptArgs::Text(L, 2)));
    return index >= 0 ? pChore->GetAgent(index) : nullptr;
}

// Answers a table of two strings, the agent attached to at 1 and its node at 2, or nil when there
// is no active attachment.
int ChoreGetAgentAttachment(lua_State* L)
{
    ChoreAgent* pAgent = ToChoreAgent(L);
    lua_settop(L, 0);
    // The flag and the name are both tested, so a record whose flag is on but whose name is empty
    // still counts as unattached.
    if (!pAgent || !pAgent->mAttachment.mbDoAttach || pAgent->mAttachment.mAttachTo.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 2, 0);
    ScriptArgs::PushString(L, pAgent->mAttachment.mAttachTo);
    lua_rawseti(L, -2, 1);
    ScriptArgs::PushString(L, pAgent->mAttachment.mAttachToNode);
    lua_rawseti(L, -2, 2);
    return 1;
}

// An empty attach-to name switches the attachment off but is stored all the same.
int ChoreSetAttachmentAgent(lua_State* L)
{
    ChoreAgent* pAgent = ToChoreAgent(L);
    const String to = ScriptArgs::Str(L, 3);
    const String node = ScriptArgs::Str(L, 4);
    lua_settop(L, 0);
    if (pAgent)
    {
        // The flag follows from the name: "Door" turns it on, an empty name turns it off, and
        // ChoreGetAgentAttachment then answers nil. Position, rotation and the other flags of the
        // record are left alone.
        pAgent->mAttachment.mbDoAttach = !to.empty();
        pAgent->mAttachment.mAttachTo = to;
        pAgent->mAttachment.mAttachToNode = node;
    }
    return 0;
}

// Stores the three numbers as given; no conversion to or from world space takes place here.
int ChoreSetAttachmentPosition(lua_State* L)
{
    ChoreAgent* pAgent = ToChoreAgent(L);
    const Vector3 position{ScriptArgs::Number(L, 3), ScriptArgs::Number(L, 4), ScriptArgs::Number(L, 5)};
    lua_settop(L, 0);
    if (pAgent)
        pAgent->mAttachment.mAttachPos = position;
    return 0;
}

int ChoreSetAttachmentRotation(lua_State* L)
{
    constexpr float kDegreesToRadians = 0.017453292f;
    ChoreAgent* pAgent = ToChoreAgent(L);
    // Scripts pass degrees while SetEuler is given radians: 90 becomes about 1.5708.
    const float x = ScriptArgs::Number(L, 3) * kDegreesToRadians;
    const float y = ScriptArgs::Number(L, 4) * kDegreesToRadians;
    const float z = ScriptArgs::Number(L, 5) * kDegreesToRadians;
    lua_settop(L, 0);
    if (pAgent)
        pAgent->mAttachment.mAttachQuat.SetEuler(x, y, z);
    return 0;
}

// Normalised; a quaternion too near zero to normalise becomes the identity.
int ChoreSetAttachmentQuaternion(lua_State* L)
{
    ChoreAgent* pAgent = ToChoreAgent(L);
    Quaternion q{ScriptArgs::Number(L, 3), ScriptArgs::Number(L, 4), ScriptArgs::Number(L, 5), ScriptArgs::Number(L, 6)};
    lua_settop(L, 0);
    if (!pAgent)
        return 0;
    // This is the squared length, so the limit of 1e-20 corresponds to a length of 1e-10. For (0,
    // 0, 0, 2) it is 4, the scale is 0.5 and the result is (0, 0, 0, 1).
    const float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (s >= 1e-20f)
    {
        const float scale = 1.0f / std::sqrt(s);
        q = Quaternion(q.x * scale, q.y * scale, q.z * scale, q.w * scale);
    }
    else
    {
        // A NaN component also ends up here, because any comparison with NaN is false.
        q = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    }
    pAgent->mAttachment.mAttachQuat = q;
    return 0;
}

// The flag is a template argument, so each instance is a plain function that Lua can call, with
// the member to write already fixed.
template <bool ChoreAgent::Attachment::*Flag>
int SetAttachmentFlag(lua_State* L)
{
    ChoreAgent* pAgent = ToChoreAgent(L);
    const bool on = ScriptArgs::Bool(L, 3);
    lua_settop(L, 0);
    if (pAgent)
        pAgent->mAttachment.*Flag = on;
    return 0;
}

// The agent's "Scene: Location Info" keys, made on first use; null when the name is taken by a
// value of another type (it is never treated as keys).
KeyframedValue<LocationInfo>* LocationKeys(Animation& animation, bool transient)
{
    static const Symbol kLocationInfo("Scene: Location Info");
    Ptr<AnimationValueInterfaceBase> found = animation.FindValue(kLocationInfo, nullptr, 0, 0);
    // A value that already exists is returned with its flags untouched; the transient argument
    // matters only when the value is first made.
    if (found)
        return dynamic_cast<KeyframedValue<LocationInfo>*>(found.Get());
    auto* pKeys = new KeyframedValue<LocationInfo>();
    pKeys->SetKind(5);
    pKeys->mFlags |= 0x500000u;
    // Exactly one of these two bits ends up set, which is why each branch clears the other's bit
    // before setting its own.
    if (transient)
        pKeys->mFlags = (pKeys->mFlags & ~0x80000u) | 0x100000u;
    else
        pKeys->mFlags = (pKeys->mFlags & ~0x100000u) | 0x80000u;
    // The name has to be set for the next call's FindValue to find this value instead of making
    // another.
    pKeys->mName = kLocationInfo;
    if (!animation.AddValue(pKeys))
        return nullptr;
    return pKeys;
}

int ChoreAddAttachmentKey(lua_State* L)
{
    // Taken before the stack is cleared, as the count decides which optional arguments were given:
    // the tangent (6), transient (7) and the placement (8 and 9).
    const int count = lua_gettop(L);
    Chore* pChore = nullptr;
    ChoreAgent* pChoreAgent = ToChoreAgent(L, &pChore);
    const String agentName = ScriptArgs::Str(L, 2);
    const float time = ScriptArgs::Number(L, 3);
    const String attachTo = ScriptArgs::Str(L, 4);
    const Symbol node(ScriptArgs::Text(L, 5));
    const int32_t tangent = count >= 6 ? ScriptManager::ToTangentMode(L, 6) : int32_t(eTangentStepped);
    const bool transient = count >= 7 && ScriptArgs::Bool(L, 7);
    Vector3 position(0.0f, 0.0f, 0.0f);
    Quaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
    // Position and rotation count only as a pair. With eight arguments the position is ignored and
    // the agent's current placement is used.
    const bool placed = count >= 9;
    if (placed)
    {
        ScriptManager::ToVector3(L, 8, position);
        ScriptManager::ToQuaternion(L, 9, rotation);
    }
    lua_settop(L, 0);
    if (!pChoreAgent)
        return 0;
    Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
    ChoreResource* pResource = pChoreAgent->GetAgentResource();
    if (!pResource)
        return 0;
    // Called only after the chore agent and its resource are known to exist, because it may add a
    // new value to the animation.
    KeyframedValue<LocationInfo>* pKeys = LocationKeys(pResource->GetControlAnimation(), transient);
    if (!pKeys)
        return 0;
    // An explicit placement wins, then the agent's current world transform, then a default
    // transform if no agent of that name is found.
    Transform world = placed ? Transform(rotation, position) : (agent ? agent->GetWorldTransform() : Transform());
    LocationInfo info;
    if (!attachTo.empty())
    {
        info.mAttachmentAgent = attachTo;
        info.mAttachmentNode = node;
        // This default remains when the target node cannot be resolved; the key is then still
        // added, with the names but without an offset.
        info.mInitialLocalTransform = Transform();
        if (Ptr<Node> pNode = info.ResolveNode())
        {
            const Transform& frame = pNode->GetGlobalTransform();
            // For a unit quaternion the conjugate is the inverse, so this undoes the node's
            // rotation.
            const Quaternion inverse = frame.mRot.Conjugate();
            // Expresses the world placement in the node's frame as it is now, not as it will be at
            // the key's time. With an unrotated node at (10, 0, 0) and a world position of (12, 0,
            // 0), the stored offset is (2, 0, 0).
            info.mInitialLocalTransform = Transform(inverse * world.mRot, (world.mTrans - frame.mTrans) * inverse);
        }
    }
    else
    {
        // With nothing to attach to, the names stay unset and the stored transform is the world
        // placement itself.
        info.mInitialLocalTransform = world;
    }
    pKeys->AddKey(time, info, tangent);
    return 0;
}

// The two flag setters are instances of SetAttachmentFlag; another bool of the attachment record
// needs only one more row.
const ScriptFunctionRegistration kChoreAttachmentFunctions[] = {
    {"ChoreGetAgentAttachment", ChoreGetAgentAttachment},
    {"ChoreSetAttachmentAgent", ChoreSetAttachmentAgent},
    {"ChoreSetAttachmentPosition", ChoreSetAttachmentPosition},
    {"ChoreSetAttachmentRotation", ChoreSetAttachmentRotation},
    {"ChoreSetAttachmentQuaternion", ChoreSetAttachmentQuaternion},
    {"ChoreSetAttachmentPreserveWorldPos", SetAttachmentFlag<&ChoreAgent::Attachment::mbAttachPreserveWorldPos>},
    {"ChoreSetAttachmentLeaveAttached", SetAttachmentFlag<&ChoreAgent::Attachment::mbLeaveAttachedWhenComplete>},
    {"ChoreAddAttachmentKey", ChoreAddAttachmentKey},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiChoreAttachmentList, nullptr, kChoreAttachmentFunctions);
