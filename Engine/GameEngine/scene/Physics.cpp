#include "scene/Physics.h"

#include <cmath>
#include <vector>

#include "core/CallbackList.h"
#include "core/Heap.h"
#include "meta/Meta.h"
#include "platform/FrameClock.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "script/ScriptReferences.h"

META_DESCRIBE(Physics::State)
{
    b.Name("Physics::State");
}

namespace Physics
{
namespace
{
constexpr float kGravity = 9.8f;
constexpr float kRestDistance = 0.01f;
constexpr float kContactEpsilon = 0.000001f;
constexpr float kShortHop = 0.1f;
constexpr float kSameSpotSquared = 1e-8f;

DCArray<Ptr<Agent>>& MovingAgents()
{
    static DCArray<Ptr<Agent>> sMovingAgents;
    return sMovingAgents;
}

CallbackList& DoneCallbacks()
{
    static CallbackList sDoneMovingCallbacks;
    return sDoneMovingCallbacks;
}

Manager* spManager = nullptr;
uint32_t sMotionsStarted = 0;

// The state whose Update is running. A done callback may stop or restart that same agent's
// motion; the state must not be deleted under its own Update, so it is retired instead and
// the manager deletes it later in the frame.
State* spUpdating = nullptr;
std::vector<State*>& Retired()
{
    static std::vector<State*> sRetired;
    return sRetired;
}

void DeleteRetired()
{
    std::vector<State*> retired;
    retired.swap(Retired());
    for (State* pState : retired)
    {
        if (pState == spUpdating)
            Retired().push_back(pState); // still inside its own Update
        else
            delete pState;
    }
}

int32_t FindListed(const Agent* pAgent)
{
    DCArray<Ptr<Agent>>& list = MovingAgents();
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (list[i].Get() == pAgent)
            return i;
    return -1;
}

void Unlist(const Agent* pAgent)
{
    const int32_t index = FindListed(pAgent);
    if (index >= 0)
        MovingAgents().RemoveElement(index);
}

// Takes the state off its node and destroys it (its destructor unlists the agent).
void DestroyState(State* pState)
{
    if (!pState)
        return;
    if (pState->mpAgent && pState->mpAgent->mpNode)
        pState->mpAgent->mpNode->RemoveObjData(pState);
    if (pState == spUpdating)
    {
        if (pState->mpAgent)
            Unlist(pState->mpAgent.Get());
        pState->mbRetired = true;
        Retired().push_back(pState);
        return;
    }
    delete pState;
}

Vector3 LocalPosition(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetLocalTransform().mTrans : Vector3();
}

// The velocity that reaches `target` from `from` after `time` seconds, with or without gravity.
void AimVelocity(const Vector3& from, const Vector3& target, float time, bool bGravity, Vector3& velocity,
                 Vector3& acceleration)
{
    velocity = (target - from) / time;
    acceleration = Vector3();
    if (bGravity)
    {
        acceleration = Vector3(0.0f, -kGravity, 0.0f);
        velocity.y = (target.y - from.y) / time + 0.5f * kGravity * time;
    }
}

struct MotionSetup
{
    Vector3 mVelocity;
    Vector3 mAcceleration;
    int32_t mStopMode = eStopMode_Time;
    float mDuration = 0.0f;
    bool mbMoveNode = true;
    bool mbBounce = false;
    float mBounceFactor = 0.0f;
    const GroundPlane* mpPlane = nullptr;
    float mLimit = 0.0f;

    // A stop at the time, else at rest; a ground plane makes the motion bounce off it.
    void SetStop(int32_t stopMode, const GroundPlane* pPlane, float bounceFactor)
    {
        mStopMode = stopMode == eStopMode_Time ? eStopMode_Time : eStopMode_Rest;
        mbBounce = pPlane != nullptr;
        mBounceFactor = pPlane ? bounceFactor : 0.0f;
        mpPlane = pPlane;
    }
};

void StartMotion(const Ptr<Agent>& agent, const MotionSetup& setup)
{
    GetManager();
    StopMovingAgent(agent, false);
    State* pState = FindState(agent.Get());
    if (!pState)
    {
        if (!agent->mpNode)
            return;
        pState = new State();
        agent->mpNode->AddObjData(pState, Symbol());
        MovingAgents().Add(agent);
    }
    pState->mpAgent = agent;
    pState->mMotionId = ++sMotionsStarted;
    pState->mArcStart = pState->mPos = LocalPosition(agent.Get());
    pState->mLastTime = GetGameTime();
    pState->mElapsed = 0.0f;
    pState->mArcTime = 0.0f;
    pState->mbDone = false;
    pState->mbMoveNode = setup.mbMoveNode;
    pState->mStopMode = setup.mStopMode;
    pState->mDuration = setup.mDuration;
    pState->mVelocity = setup.mVelocity;
    pState->mAcceleration = setup.mAcceleration;
    pState->mbBounce = setup.mbBounce;
    pState->mBounceFactor = setup.mBounceFactor;
    pState->mbHasGroundPlane = setup.mpPlane != nullptr;
    pState->mGroundPlane = setup.mpPlane ? *setup.mpPlane : GroundPlane();
    pState->mLimit = setup.mLimit;
    pState->mTimeToContact = -1.0f;
    pState->PredictContact(false);
}

bool IsAtGoal(const Agent* pAgent, const Vector3& goal)
{
    return (goal - LocalPosition(pAgent)).LengthSquared() < kSameSpotSquared;
}

// Aims a motion that reaches the target after the time; false when there is none to start: no
// agent, or the agent already there (which ends the motion it has). A negative time aims as any
// other (a timed motion then ends at its first update, placed at that time's position). A time of
// no length, or one that is no finite number (a speed of 0 gives an endless one), has no flight to
// aim: the velocity would be endless or no number. That motion stands where it is, a timed one
// until its first update ends it (an endless one until it is stopped).
bool AimAt(const Ptr<Agent>& agent, const Vector3& target, float time, bool bGravity, MotionSetup& setup)
{
    if (!agent)
        return false;
    if (IsAtGoal(agent.Get(), target))
    {
        StopMovingAgent(agent, false);
        return false;
    }
    if (time != 0.0f && std::isfinite(time))
    {
        AimVelocity(LocalPosition(agent.Get()), target, time, bGravity, setup.mVelocity, setup.mAcceleration);
        setup.mDuration = time;
        return true;
    }
    setup.mVelocity = Vector3();
    setup.mAcceleration = Vector3();
    setup.mDuration = std::isinf(time) && time > 0.0f ? time : 0.0f;
    return true;
}
} // namespace

float GetGameTime()
{
    return FrameClock::GetTotalTime();
}

State::State(const State& other)
    : Periodic(), mpAgent(other.mpAgent), mArcStart(other.mArcStart), mPos(other.mPos), mVelocity(other.mVelocity),
      mAcceleration(other.mAcceleration), mStopMode(other.mStopMode), mBounceFactor(other.mBounceFactor),
      mDuration(other.mDuration), mLastTime(other.mLastTime), mElapsed(other.mElapsed),
      mTimeToContact(other.mTimeToContact), mArcTime(other.mArcTime), mbMoveNode(other.mbMoveNode),
      mbBounce(other.mbBounce), mbDone(other.mbDone), mbHasGroundPlane(other.mbHasGroundPlane),
      mGroundPlane(other.mGroundPlane), mLimit(other.mLimit), mbRetired(other.mbRetired), mMotionId(other.mMotionId)
{
}

State::~State()
{
    // Also reached from the node's teardown: the agent leaves the list with its state. A
    // retired state left the list when it was retired; the agent may be listed again since.
    if (mpAgent && !mbRetired)
        Unlist(mpAgent.Get());
}

void State::PredictContact(bool contact)
{
    if (!mbBounce)
    {
        mTimeToContact = -1.0f;
        mArcTime = 0.0f;
        return;
    }
    const float oldTimeToContact = mTimeToContact;
    if (contact)
    {
        const float tc = mArcTime + mTimeToContact;
        mArcStart = mPos = mArcStart + mVelocity * tc + mAcceleration * (0.5f * tc * tc);
        const float vy = mVelocity.y + mAcceleration.y * tc;
        mVelocity.x += mAcceleration.x * tc;
        mVelocity.z += mAcceleration.z * tc;
        mVelocity.y = -mBounceFactor * vy;
    }
    // Solve start.y + vy t + ay/2 t^2 = 0 for the next contact after now.
    const float vy = mVelocity.y;
    const float b = 0.5f * mAcceleration.y;
    const float discriminant = vy * vy - 4.0f * b * mArcStart.y;
    float contactTime = -1.0f;
    if (b != 0.0f && discriminant >= 0.0f)
    {
        const float s = std::sqrt(discriminant);
        const float r1 = (s - vy) / (2.0f * b);
        const float r2 = (-vy - s) / (2.0f * b);
        const bool ok1 = r1 > kContactEpsilon;
        const bool ok2 = r2 > kContactEpsilon;
        if (ok1 && ok2)
            contactTime = r1 < r2 ? r1 : r2;
        else if (ok1)
            contactTime = r1;
        else if (ok2)
            contactTime = r2;
    }
    if (contactTime > kContactEpsilon)
    {
        if (contact)
        {
            mArcTime = -oldTimeToContact;
            mTimeToContact = contactTime + oldTimeToContact;
        }
        else
        {
            mArcTime = 0.0f;
            mTimeToContact = contactTime;
        }
        // Hops this short keep their height from now on instead of shrinking further.
        if (contactTime < kShortHop)
            mBounceFactor = 1.0f;
    }
    else
    {
        mbBounce = false;
        // After a last contact the new arc starts at the contact point, so its time is the
        // time spent since the contact (not the old arc's time, which would jump ahead).
        mArcTime = contact ? -oldTimeToContact : 0.0f;
        mTimeToContact = -1.0f;
    }
}

void State::Update()
{
    if (mbRetired)
        return;
    const float now = GetGameTime();
    float timeScale = 1.0f;
    if (mpAgent)
        if (Scene* pScene = mpAgent->GetScene())
            timeScale = pScene->mTimeScale;
    const float dt = (now - mLastTime) * timeScale;
    mArcTime += dt;
    mElapsed += dt;
    mTimeToContact -= dt;
    if (mStopMode == eStopMode_Time && mElapsed >= mDuration)
    {
        // The last frame of a timed motion lands exactly on the position at the duration.
        const float overshoot = mElapsed - mDuration;
        mArcTime -= overshoot;
        mTimeToContact += overshoot;
        mElapsed = mDuration;
        mbDone = true;
    }
    State* pOuter = spUpdating;
    spUpdating = this;
    const Vector3 before = mPos;
    if (mbBounce && mTimeToContact <= 0.0f)
        PredictContact(true);
    const float t = mArcTime;
    mPos = mArcStart + mVelocity * t + mAcceleration * (0.5f * t * t);
    if (mbMoveNode && mpAgent && mpAgent->mpNode)
    {
        Node* pNode = mpAgent->mpNode.Get();
        Transform local = pNode->GetLocalTransform();
        local.mTrans = mPos;
        pNode->SetLocalTransform(local);
        pNode->Invalidate();
    }
    if (mStopMode == eStopMode_Rest && (mPos - before).Length() <= kRestDistance)
        mbDone = true;
    mLastTime = now;
    if (mbDone)
        NotifyDone();
    spUpdating = pOuter;
}

void State::NotifyDone()
{
    String name = mpAgent ? mpAgent->GetName() : String();
    DoneCallbacks().Call(&name, GetMetaClassDescription<String>());
}

void Manager::Update()
{
    DeleteRetired();
    DCArray<Ptr<Agent>>& list = MovingAgents();
    for (int32_t i = list.GetSize() - 1; i >= 0; --i)
    {
        if (i >= list.GetSize())
            continue;
        State* pState = FindState(list[i].Get());
        if (pState && pState->mbDone)
            DestroyState(pState);
    }
}

Manager& GetManager()
{
    if (!spManager)
        spManager = new Manager();
    return *spManager;
}

State* FindState(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<State>(Symbol());
}

const DCArray<Ptr<Agent>>& GetMovingAgents()
{
    return MovingAgents();
}

CallbackList& GetDoneMovingCallbacks()
{
    return DoneCallbacks();
}

void MoveAgentToByTime(const Ptr<Agent>& agent, const Vector3& target, float time, bool bMoveNode, bool bGravity)
{
    MotionSetup setup;
    if (!AimAt(agent, target, time, bGravity, setup))
        return;
    setup.mStopMode = eStopMode_Time;
    setup.mbMoveNode = bMoveNode;
    setup.mLimit = time;
    StartMotion(agent, setup);
}

void MoveAgentToBySpeed(const Ptr<Agent>& agent, const Vector3& target, float speed, bool bMoveNode, bool bGravity)
{
    if (!agent)
        return;
    const float distance = (target - LocalPosition(agent.Get())).Length();
    if (distance > 0.0f)
        MoveAgentToByTime(agent, target, distance / speed, bMoveNode, bGravity);
}

void MoveAgentThroughByTime(const Ptr<Agent>& agent, const Vector3& point, float time, bool bMoveNode, bool bGravity,
                            int32_t stopMode, const GroundPlane* pPlane, float bounceFactor, float limit)
{
    MotionSetup setup;
    if (!AimAt(agent, point, time, bGravity, setup))
        return;
    setup.SetStop(stopMode, pPlane, bounceFactor);
    setup.mbMoveNode = bMoveNode;
    setup.mLimit = limit;
    StartMotion(agent, setup);
}

void MoveAgentThroughBySpeed(const Ptr<Agent>& agent, const Vector3& point, float speed, bool bMoveNode,
                             bool bGravity, int32_t stopMode, const GroundPlane* pPlane, float bounceFactor,
                             float limit)
{
    if (!agent)
        return;
    const float distance = (point - LocalPosition(agent.Get())).Length();
    if (distance > 0.0f)
        MoveAgentThroughByTime(agent, point, distance / speed, bMoveNode, bGravity, stopMode, pPlane, bounceFactor,
                               limit);
}

void MoveAgent(const Ptr<Agent>& agent, const Vector3& velocity, const Vector3& acceleration, bool bMoveNode,
               int32_t stopMode, float duration, const GroundPlane* pPlane, float bounceFactor)
{
    if (!agent)
        return;
    MotionSetup setup;
    setup.mVelocity = velocity;
    setup.mAcceleration = acceleration;
    setup.SetStop(stopMode, pPlane, bounceFactor);
    setup.mDuration = setup.mStopMode == eStopMode_Time ? duration : 0.0f;
    setup.mbMoveNode = bMoveNode;
    setup.mLimit = duration;
    StartMotion(agent, setup);
}

void StopMovingAgent(const Ptr<Agent>& agent, bool bNotify)
{
    if (!agent || FindListed(agent.Get()) < 0)
        return;
    if (State* pState = FindState(agent.Get()))
    {
        if (bNotify)
        {
            const uint32_t motion = pState->mMotionId;
            pState->NotifyDone();
            // A callback may have ended this motion already, or started the agent's next one:
            // that one is not the motion asked to stop, and goes on.
            pState = FindState(agent.Get());
            if (!pState || pState->mMotionId != motion)
                return;
        }
        DestroyState(pState);
    }
    Unlist(agent.Get());
}

void StopAllMovingAgents(bool bNotify)
{
    DCArray<Ptr<Agent>>& list = MovingAgents();
    if (bNotify)
    {
        // Copied first: a callback may start or stop motions.
        DCArray<Ptr<Agent>> agents(list);
        for (int32_t i = agents.GetSize() - 1; i >= 0; --i)
            if (State* pState = FindState(agents[i].Get()))
                pState->NotifyDone();
    }
    while (list.GetSize() > 0)
    {
        const int32_t last = list.GetSize() - 1;
        Ptr<Agent> agent = list[last];
        if (State* pState = FindState(agent.Get()))
            DestroyState(pState);
        if (list.GetSize() > last && list[last] == agent)
            list.RemoveElement(last);
    }
    DeleteRetired();
}

Vector3 GetMovingAgentPos(const Ptr<Agent>& agent)
{
    State* pState = FindState(agent.Get());
    return pState ? pState->mPos : Vector3();
}

void SetDoneMovingCallback(const String& functionName)
{
    DoneCallbacks().Add(new LUAFunction(functionName));
}

void Install()
{
    GetManager();
}

void Shutdown()
{
    StopAllMovingAgents(false);
    DoneCallbacks().Clear();
    delete spManager;
    spManager = nullptr;
}
} // namespace Physics
