#pragma once
// Simple ballistic motion of agents: a straight or parabolic flight towards or through a point,
// or a free flight from a velocity and an acceleration, optionally bouncing on the ground plane
// y = 0 of the node's parent space, ending after a time or when the agent comes to rest. Each
// moving agent carries one Physics::State on its node; the one Physics::Manager removes the
// finished ones. Both are Periodic objects, so the frame's periodic pass drives them. Main
// thread only.
#include <cstdint>

#include "core/Ptr.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Periodic.h"
#include "scene/Agent.h"

class CallbackList;
class String;

namespace Physics
{
// 0: the motion ends when its duration has elapsed; 1: when the agent moved at most 0.01 in a frame.
enum StopMode : int32_t
{
    eStopMode_Time = 0,
    eStopMode_Rest = 1,
};

// The plane handed to the bouncing motions. It is stored with the motion; contacts are always
// tested against y = 0.
struct GroundPlane
{
    Vector3 mNormal = Vector3(0.0f, 1.0f, 0.0f);
    float mOffset = 0.0f;
};

class State : public Periodic
{
public:
    State() = default;
    // Copies every field; the copy joins the periodic list on its own.
    State(const State& other);
    State& operator=(const State&) = delete;
    ~State() override;

    void Update() override;
    // Calls the done callbacks with the agent's name.
    void NotifyDone();
    // Bounce (contact true) and prediction of the next ground contact.
    void PredictContact(bool contact);

    Ptr<Agent> mpAgent;
    Vector3 mArcStart;
    Vector3 mPos;
    Vector3 mVelocity;
    Vector3 mAcceleration;
    int32_t mStopMode = eStopMode_Time;
    float mBounceFactor = 0.0f;
    float mDuration = 0.0f;
    float mLastTime = 0.0f;
    float mElapsed = 0.0f;
    float mTimeToContact = -1.0f;
    float mArcTime = 0.0f;
    bool mbMoveNode = true;
    bool mbBounce = false;
    bool mbDone = false;
    // Kept with the motion for its callers; the update does not read them.
    bool mbHasGroundPlane = false;
    GroundPlane mGroundPlane;
    float mLimit = 0.0f;
    // Ended while inside its own Update; the manager deletes it.
    bool mbRetired = false;
    // Tells this motion from a later one of the same agent (a state's address may be reused).
    uint32_t mMotionId = 0;
};

class Manager : public Periodic
{
public:
    void Update() override;
};

// The manager, created on first use (before any state, so that the periodic pass updates the
// states first and then removes the finished ones in the same frame).
Manager& GetManager();

void MoveAgentToByTime(const Ptr<Agent>& agent, const Vector3& target, float time, bool bMoveNode, bool bGravity);
void MoveAgentToBySpeed(const Ptr<Agent>& agent, const Vector3& target, float speed, bool bMoveNode, bool bGravity);
// pPlane null: no ground plane, no bouncing.
void MoveAgentThroughByTime(const Ptr<Agent>& agent, const Vector3& point, float time, bool bMoveNode, bool bGravity,
                            int32_t stopMode, const GroundPlane* pPlane, float bounceFactor, float limit = 0.0f);
void MoveAgentThroughBySpeed(const Ptr<Agent>& agent, const Vector3& point, float speed, bool bMoveNode,
                             bool bGravity, int32_t stopMode, const GroundPlane* pPlane, float bounceFactor,
                             float limit = 0.0f);
void MoveAgent(const Ptr<Agent>& agent, const Vector3& velocity, const Vector3& acceleration, bool bMoveNode,
               int32_t stopMode, float duration, const GroundPlane* pPlane, float bounceFactor);
void StopMovingAgent(const Ptr<Agent>& agent, bool bNotify);
void StopAllMovingAgents(bool bNotify);
// The computed position of a moving agent, (0,0,0) when it has no motion.
Vector3 GetMovingAgentPos(const Ptr<Agent>& agent);
// Appends the global script function of that name to the done callbacks (never removed).
void SetDoneMovingCallback(const String& functionName);
CallbackList& GetDoneMovingCallbacks();
// The agent's state, null when it has none.
State* FindState(Agent* pAgent);
const DCArray<Ptr<Agent>>& GetMovingAgents();

// Game time for the states (seconds): the frame clock's total.
float GetGameTime();

// Makes the manager.
void Install();
// Every motion ends silently, the callbacks and the manager go.
void Shutdown();
} // namespace Physics

META_DESCRIBED(Physics::State);
