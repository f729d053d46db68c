// Script functions that drive the ballistic mover: moves to or through a point by time or speed,
// free motions, stops, the moving position and the done-moving callbacks. A time of 0, or a
// speed of 0, gives no velocity to aim with: the mover starts the agent standing where it is.
#include <strings.h>

#include "lua.hpp"
#include "scene/Physics.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// Binds Lua calls to Physics, which moves agents along ballistic paths. Each function reads its
// arguments by stack position into locals, clears the stack, and only then calls Physics; the ones
// that take an agent pass nothing on when the first argument gives none. Both through-moves run
// one shared body and differ by a flag. No state of a motion is kept here: the ground plane is a
// constant handed on by address. The table at the end pairs script names with functions.
Vector3 PhysicsReadVector3(lua_State* L, int index)
{
    Vector3 value;
    ScriptManager::ToVector3(L, index, value);
    return value;
}

// "time" in any case ends on time; every other word, and none, at rest.
int32_t EndMode(lua_State* L, int index)
{
    // The whole word has to match: "TIME" and "Time" end on time, while "timed" ends at rest.
    return strcasecmp(Text(L, index), "time") == 0 ? Physics::eStopMode_Time : Physics::eStopMode_Rest;
}

// Lives at namespace scope, so the address given to Physics stays valid after the binding has
// returned. A null pointer in its place means no bounce was asked for.
const Physics::GroundPlane kGround;

int PhysicsMoveAgentToByTime(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 point = PhysicsReadVector3(L, 2);
    const float time = Number(L, 3);
    const bool moveNode = Bool(L, 4);
    const bool gravity = Bool(L, 5);
    // Everything needed is in locals by now, because clearing the stack drops the Lua values the
    // arguments came from.
    lua_settop(L, 0);
    if (agent)
        Physics::MoveAgentToByTime(agent, point, time, moveNode, gravity);
    return 0;
}

int PhysicsMoveAgentToBySpeed(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 point = PhysicsReadVector3(L, 2);
    const float speed = Number(L, 3);
    const bool moveNode = Bool(L, 4);
    const bool gravity = Bool(L, 5);
    lua_settop(L, 0);
    if (agent)
        Physics::MoveAgentToBySpeed(agent, point, speed, moveNode, gravity);
    return 0;
}

// The through-moves: time or speed at 3, end mode 6, parameter 7, bounce 8, restitution 9.
int MoveThrough(lua_State* L, bool bySpeed)
{
    // Taken before the stack is cleared; the count tells an omitted optional argument from one
    // that was passed.
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 point = PhysicsReadVector3(L, 2);
    const float timeOrSpeed = Number(L, 3);
    const bool moveNode = Bool(L, 4);
    const bool gravity = Bool(L, 5);
    const int32_t endMode = EndMode(L, 6);
    const float parameter = Number(L, 7);
    const bool bounce = count > 7 && Bool(L, 8);
    // The default applies only when the ninth argument is absent, so an explicit 0 is kept. Eight
    // arguments ending in true bounce with 0.5; seven give no plane at all.
    const float restitution = count > 8 ? Number(L, 9) : 0.5f;
    lua_settop(L, 0);
    if (!agent)
        return 0;
    const Physics::GroundPlane* pPlane = bounce ? &kGround : nullptr;
    if (bySpeed)
        Physics::MoveAgentThroughBySpeed(agent, point, timeOrSpeed, moveNode, gravity, endMode, pPlane, restitution,
                                         parameter);
    else
        Physics::MoveAgentThroughByTime(agent, point, timeOrSpeed, moveNode, gravity, endMode, pPlane, restitution,
                                        parameter);
    return 0;
}

int PhysicsMoveAgentThroughByTime(lua_State* L)
{
    return MoveThrough(L, false);
}

int PhysicsMoveAgentThroughBySpeed(lua_State* L)
{
    return MoveThrough(L, true);
}

int PhysicsMoveAgent(lua_State* L)
{
    // Two vectors at 2 and 3 and no gravity flag put the optional arguments one place earlier than
    // in the through-moves: bounce at 7, restitution at 8.
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Vector3 velocity = PhysicsReadVector3(L, 2);
    const Vector3 acceleration = PhysicsReadVector3(L, 3);
    const bool moveNode = Bool(L, 4);
    const int32_t endMode = EndMode(L, 5);
    const float limit = Number(L, 6);
    const bool bounce = count > 6 && Bool(L, 7);
    const float restitution = count > 7 ? Number(L, 8) : 0.5f;
    lua_settop(L, 0);
    if (agent)
        Physics::MoveAgent(agent, velocity, acceleration, moveNode, endMode, limit, bounce ? &kGround : nullptr,
                           restitution);
    return 0;
}

int PhysicsStopMovingAgent(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // With the agent alone the count is 1, so notify is false.
    const bool notify = count > 1 && Bool(L, 2);
    lua_settop(L, 0);
    if (agent)
        Physics::StopMovingAgent(agent, notify);
    return 0;
}

// Without arguments the (empty) stack is left as it is.
int PhysicsStopAllMovingAgents(lua_State* L)
{
    const bool notify = lua_gettop(L) >= 1 && Bool(L, 1);
    if (lua_gettop(L) > 0)
        lua_settop(L, 0);
    Physics::StopAllMovingAgents(notify);
    return 0;
}

int PhysicsGetMovingAgentPos(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // Without an agent a default-constructed Vector3 is pushed, so the script gets one result
    // either way.
    ScriptManager::PushVector3(L, agent ? Physics::GetMovingAgentPos(agent) : Vector3());
    return 1;
}

int PhysicsSetDoneMovingCallback(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    Physics::SetDoneMovingCallback(name);
    return 0;
}

const ScriptFunctionRegistration kPhysicsFunctions[] = {
    {"PhysicsMoveAgentToByTime", PhysicsMoveAgentToByTime},
    {"PhysicsMoveAgentToBySpeed", PhysicsMoveAgentToBySpeed},
    {"PhysicsMoveAgentThroughByTime", PhysicsMoveAgentThroughByTime},
    {"PhysicsMoveAgentThroughBySpeed", PhysicsMoveAgentThroughBySpeed},
    {"PhysicsMoveAgent", PhysicsMoveAgent},
    {"PhysicsStopMovingAgent", PhysicsStopMovingAgent},
    {"PhysicsStopAllMovingAgents", PhysicsStopAllMovingAgents},
    {"PhysicsGetMovingAgentPos", PhysicsGetMovingAgentPos},
    {"PhysicsSetDoneMovingCallback", PhysicsSetDoneMovingCallback},
};

} // namespace

// Stands outside the unnamed namespace, which keeps the table and the functions local to this
// source.
SCRIPT_FUNCTION_LIST(kScriptApiPhysicsList, nullptr, kPhysicsFunctions);
