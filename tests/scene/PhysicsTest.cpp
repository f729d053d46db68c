// Ballistic motions of agents driven frame by frame; game time is the frame clock's, read from a
// fake timer.
#include <cmath>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "core/CallbackList.h"
#include "lua.hpp"
#include "meta/Periodic.h"
#include "scene/Node.h"
#include "scene/Physics.h"
#include "script/ScriptTestUtil.h"

namespace
{
std::vector<std::string> sDone;

void RecordDone(const String& name)
{
    sDone.push_back(name.c_str());
}

Ptr<Agent> sRestartAgent;
void RestartWhenDone(const String&)
{
    // A done callback that starts the next motion of the same agent at once.
    if (sRestartAgent && Physics::GetMovingAgentPos(sRestartAgent).x < 5.0f)
        Physics::MoveAgentToByTime(sRestartAgent, Vector3(8.0f, 0.0f, 0.0f), 1.0f, true, false);
}

void StopAllWhenDone(const String&)
{
    Physics::StopAllMovingAgents(false);
}
} // namespace

class PhysicsTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        sDone.clear();
        mpScene = new Scene();
        mpScene->mName = "yard";
        Physics::GetDoneMovingCallbacks().Add(MakeFunctionCallback(&RecordDone));
    }

    void TearDown() override
    {
        sRestartAgent = nullptr;
        for (Ptr<Agent>& agent : mAgents)
            Agent::Destroy(agent);
        Physics::Shutdown();
        delete mpScene;
        SceneFixture::TearDown();
    }

    Ptr<Agent> MakeAgent(const char* name, const Vector3& position = Vector3())
    {
        Ptr<Agent> agent = Agent::Create(name, mpScene);
        Transform local;
        local.mTrans = position;
        agent->mpNode->SetLocalTransform(local);
        agent->mpNode->Invalidate();
        mAgents.push_back(agent);
        return agent;
    }

    // Advances the game time and runs the frame's periodic pass.
    void Frame(float step)
    {
        mClock.Advance(step);
        Periodic::UpdateAll();
    }

    static Vector3 NodePos(const Ptr<Agent>& agent) { return agent->mpNode->GetLocalTransform().mTrans; }

    scenetest::TestFrameClock mClock;
    Scene* mpScene = nullptr;
    std::vector<Ptr<Agent>> mAgents;
};

TEST_F(PhysicsTest, GravityMoveToATargetPeaksHalfwayAndLandsExactlyOnTheTarget)
{
    Ptr<Agent> ball = MakeAgent("ball");
    Physics::MoveAgentToByTime(ball, Vector3(4.0f, 0.0f, 0.0f), 2.0f, true, true);
    Physics::State* pState = Physics::FindState(ball.Get());
    ASSERT_NE(pState, nullptr);
    EXPECT_FLOAT_EQ(pState->mVelocity.x, 2.0f);
    EXPECT_FLOAT_EQ(pState->mVelocity.y, 9.8f);
    EXPECT_FLOAT_EQ(pState->mAcceleration.y, -9.8f);

    Frame(0.5f);
    Frame(0.5f);
    EXPECT_NEAR(NodePos(ball).y, 4.9f, 1e-5f);
    EXPECT_NEAR(NodePos(ball).x, 2.0f, 1e-5f);
    Frame(0.7f);
    EXPECT_TRUE(sDone.empty());
    // This frame passes the duration: the agent is placed at the position for exactly 2 s.
    Frame(0.7f);
    EXPECT_NEAR(NodePos(ball).x, 4.0f, 1e-5f);
    EXPECT_NEAR(NodePos(ball).y, 0.0f, 1e-5f);
    ASSERT_EQ(sDone.size(), 1u);
    EXPECT_EQ(sDone[0], "ball");
    // The manager removed the finished state in the same frame.
    EXPECT_EQ(Physics::FindState(ball.Get()), nullptr);
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
    Frame(0.5f);
    EXPECT_EQ(sDone.size(), 1u);
}

TEST_F(PhysicsTest, MotionTimesFollowTheDistanceAndSpeed)
{
    struct Row
    {
        Vector3 mTarget;
        float mSpeed;
        float mDuration;
    };
    const Row rows[] = {
        {Vector3(6.0f, 0.0f, 0.0f), 2.0f, 3.0f},
        {Vector3(0.0f, 3.0f, 4.0f), 5.0f, 1.0f},
        // No speed: a motion that never arrives, standing until it is stopped.
        {Vector3(1.0f, 1.0f, 1.0f), 0.0f, INFINITY},
        // A negative speed gives a negative time.
        {Vector3(6.0f, 0.0f, 0.0f), -2.0f, -3.0f},
    };
    for (const Row& row : rows)
    {
        Ptr<Agent> agent = MakeAgent("runner");
        Physics::MoveAgentToBySpeed(agent, row.mTarget, row.mSpeed, true, false);
        Physics::State* pState = Physics::FindState(agent.Get());
        ASSERT_NE(pState, nullptr);
        EXPECT_FLOAT_EQ(pState->mDuration, row.mDuration) << row.mTarget.x << "," << row.mTarget.y;
        Physics::StopMovingAgent(agent, false);
    }
}

// Times and speeds without a flight to aim still start a motion: it ends the motion in progress and
// tells the scripts when it is over; no position ever becomes no number.
TEST_F(PhysicsTest, MotionsOfNoOrNegativeTimeEndAtTheirFirstUpdate)
{
    struct Row
    {
        const char* mCall;
        float mValue;
        bool mbGravity;
        Vector3 mAfter; // the node after one frame
        size_t mDone;   // done callbacks after that frame
    };
    const Row rows[] = {
        {"time", 0.0f, false, Vector3(1.0f, 0.0f, 0.0f), 1},
        {"time", 0.0f, true, Vector3(1.0f, 0.0f, 0.0f), 1},
        {"time", -2.0f, false, Vector3(5.0f, 0.0f, 0.0f), 1},
        {"time", -2.0f, true, Vector3(5.0f, 0.0f, 0.0f), 1},
        {"speed", -4.0f, false, Vector3(5.0f, 0.0f, 0.0f), 1},
        {"speed", 0.0f, true, Vector3(1.0f, 0.0f, 0.0f), 0},
    };
    for (const Row& row : rows)
    {
        sDone.clear();
        Ptr<Agent> ball = MakeAgent("ball", Vector3(1.0f, 0.0f, 0.0f));
        Physics::MoveAgentToByTime(ball, Vector3(-3.0f, 0.0f, 0.0f), 1.0f, true, false);
        const Vector3 target(5.0f, 0.0f, 0.0f);
        if (std::string(row.mCall) == "time")
            Physics::MoveAgentToByTime(ball, target, row.mValue, true, row.mbGravity);
        else
            Physics::MoveAgentToBySpeed(ball, target, row.mValue, true, row.mbGravity);
        ASSERT_NE(Physics::FindState(ball.Get()), nullptr) << row.mCall << " " << row.mValue;
        Frame(0.25f);
        const Vector3 at = NodePos(ball);
        EXPECT_NEAR(at.x, row.mAfter.x, 1e-4f) << row.mCall << " " << row.mValue;
        EXPECT_NEAR(at.y, row.mAfter.y, 1e-4f) << row.mCall << " " << row.mValue;
        EXPECT_EQ(sDone.size(), row.mDone) << row.mCall << " " << row.mValue;
        Physics::StopMovingAgent(ball, false);
    }
}

TEST_F(PhysicsTest, MovingToTheOwnPositionEndsTheMotionSilently)
{
    Ptr<Agent> ball = MakeAgent("ball", Vector3(1.0f, 2.0f, 3.0f));
    Physics::MoveAgentToByTime(ball, Vector3(5.0f, 2.0f, 3.0f), 1.0f, true, false);
    ASSERT_NE(Physics::FindState(ball.Get()), nullptr);
    Physics::MoveAgentToByTime(ball, Vector3(1.00005f, 2.0f, 3.0f), 1.0f, true, false);
    EXPECT_EQ(Physics::FindState(ball.Get()), nullptr);
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
    EXPECT_TRUE(sDone.empty());
    // The free flight has no goal, so it moves even from there.
    Physics::MoveAgent(ball, Vector3(1.0f, 0.0f, 0.0f), Vector3(), true, Physics::eStopMode_Time, 1.0f, nullptr, 0.0f);
    EXPECT_NE(Physics::FindState(ball.Get()), nullptr);
}

TEST_F(PhysicsTest, BouncesKeepTheFactorOfTheVerticalSpeedUntilHopsGetShort)
{
    Ptr<Agent> ball = MakeAgent("ball");
    Physics::GroundPlane plane;
    Physics::MoveAgent(ball, Vector3(1.0f, 9.8f, 0.0f), Vector3(0.0f, -9.8f, 0.0f), true, Physics::eStopMode_Time,
                       6.0f, &plane, 0.5f);
    Physics::State* pState = Physics::FindState(ball.Get());
    ASSERT_NE(pState, nullptr);
    EXPECT_NEAR(pState->mTimeToContact, 2.0f, 1e-5f);

    std::vector<float> peaks;
    float peak = 0.0f;
    float lastY = 0.0f;
    bool rising = true;
    for (int i = 0; i < 590; ++i)
    {
        Frame(0.01f);
        const float y = NodePos(ball).y;
        EXPECT_GE(y, -1e-3f) << "frame " << i;
        if (rising && y < lastY)
        {
            peaks.push_back(peak);
            rising = false;
        }
        if (!rising && y > lastY)
        {
            rising = true;
            peak = 0.0f;
        }
        peak = std::max(peak, y);
        lastY = y;
    }
    ASSERT_GE(peaks.size(), 4u);
    EXPECT_NEAR(peaks[0], 4.9f, 2e-3f);
    // Half the vertical speed each time: a quarter of the height.
    EXPECT_NEAR(peaks[1], 4.9f / 4.0f, 2e-3f);
    EXPECT_NEAR(peaks[2], 4.9f / 16.0f, 2e-3f);
    // Horizontal speed is kept through the bounces.
    EXPECT_NEAR(NodePos(ball).x, 5.9f, 1e-2f);
    // A hop under 0.1 s sets the factor to 1: from then on the hops keep their height.
    EXPECT_FLOAT_EQ(pState->mBounceFactor, 1.0f);
    EXPECT_NEAR(peaks[peaks.size() - 1], peaks[peaks.size() - 2], 2e-3f);
}

// Thrown up from below the ground, both crossings lie ahead: the first contact is the earlier one.
TEST_F(PhysicsTest, WhenBothCrossingsLieAheadTheEarlierIsTheContact)
{
    Ptr<Agent> ball = MakeAgent("ball", Vector3(0.0f, -1.0f, 0.0f));
    Physics::GroundPlane plane;
    Physics::MoveAgent(ball, Vector3(0.0f, 10.0f, 0.0f), Vector3(0.0f, -9.8f, 0.0f), true, Physics::eStopMode_Time,
                       3.0f, &plane, 0.5f);
    Physics::State* pState = Physics::FindState(ball.Get());
    ASSERT_NE(pState, nullptr);
    const float s = std::sqrt(100.0f - 4.0f * 4.9f);
    EXPECT_NEAR(pState->mTimeToContact, (10.0f - s) / 9.8f, 1e-5f);
    EXPECT_TRUE(pState->mbBounce);
}

TEST_F(PhysicsTest, WithoutVerticalAccelerationNoContactIsPredicted)
{
    Ptr<Agent> ball = MakeAgent("ball", Vector3(0.0f, 1.0f, 0.0f));
    Physics::GroundPlane plane;
    Physics::MoveAgent(ball, Vector3(0.0f, -1.0f, 0.0f), Vector3(), true, Physics::eStopMode_Time, 3.0f, &plane, 0.5f);
    Physics::State* pState = Physics::FindState(ball.Get());
    ASSERT_NE(pState, nullptr);
    EXPECT_FALSE(pState->mbBounce);
    EXPECT_FLOAT_EQ(pState->mTimeToContact, -1.0f);
    Frame(2.0f);
    EXPECT_NEAR(NodePos(ball).y, -1.0f, 1e-5f);
}

TEST_F(PhysicsTest, StoppingOneLeavesTheOthersAndStopAllNotifiesEachOnce)
{
    Ptr<Agent> a = MakeAgent("a");
    Ptr<Agent> b = MakeAgent("b");
    Ptr<Agent> c = MakeAgent("c");
    for (const Ptr<Agent>& agent : {a, b, c})
        Physics::MoveAgentToByTime(agent, Vector3(3.0f, 0.0f, 0.0f), 3.0f, true, false);
    Physics::StopMovingAgent(b, false);
    EXPECT_TRUE(sDone.empty());
    ASSERT_EQ(Physics::GetMovingAgents().GetSize(), 2);
    EXPECT_EQ(Physics::GetMovingAgents()[0], a);
    EXPECT_EQ(Physics::GetMovingAgents()[1], c);
    Frame(1.0f);
    EXPECT_NEAR(NodePos(a).x, 1.0f, 1e-5f);
    EXPECT_NEAR(NodePos(b).x, 0.0f, 1e-5f);
    Physics::StopAllMovingAgents(true);
    EXPECT_EQ(sDone, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
    EXPECT_EQ(Physics::FindState(a.Get()), nullptr);
}

TEST_F(PhysicsTest, WithoutMovingTheNodeThePositionIsStillComputed)
{
    Ptr<Agent> ghost = MakeAgent("ghost");
    Physics::MoveAgentToByTime(ghost, Vector3(0.0f, 0.0f, 4.0f), 4.0f, false, false);
    Frame(1.0f);
    EXPECT_EQ(NodePos(ghost), Vector3());
    EXPECT_NEAR(Physics::GetMovingAgentPos(ghost).z, 1.0f, 1e-5f);
    EXPECT_EQ(Physics::GetMovingAgentPos(MakeAgent("still")), Vector3());
}

TEST_F(PhysicsTest, TheSceneTimeScaleSlowsTheMotion)
{
    Ptr<Agent> ball = MakeAgent("ball");
    mpScene->mTimeScale = 0.5f;
    Physics::MoveAgentToByTime(ball, Vector3(2.0f, 0.0f, 0.0f), 2.0f, true, false);
    Frame(1.0f);
    EXPECT_NEAR(NodePos(ball).x, 0.5f, 1e-5f);
}

TEST_F(PhysicsTest, ARestingMotionEndsWhenAFrameMovesItNoMoreThanOneHundredth)
{
    Ptr<Agent> ball = MakeAgent("ball");
    // Decelerating: v = 1 - t, so the frame steps shrink until one moves under 0.01.
    Physics::MoveAgent(ball, Vector3(1.0f, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f), true, Physics::eStopMode_Rest, 0.0f,
                       nullptr, 0.0f);
    int frames = 0;
    while (sDone.empty() && frames < 200)
    {
        Frame(0.1f);
        ++frames;
    }
    ASSERT_EQ(sDone.size(), 1u);
    EXPECT_GE(frames, 9);
    EXPECT_LE(frames, 11);
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
}

TEST_F(PhysicsTest, ADoneCallbackMayRestartOrStopMotionsOfTheAgentItReports)
{
    Ptr<Agent> ball = MakeAgent("ball");
    sRestartAgent = ball;
    Physics::GetDoneMovingCallbacks().Add(MakeFunctionCallback(&RestartWhenDone));
    Physics::MoveAgentToByTime(ball, Vector3(4.0f, 0.0f, 0.0f), 1.0f, true, false);
    Frame(1.0f);
    ASSERT_EQ(sDone.size(), 1u);
    // The callback's new motion replaced the finished one and survives the manager's pass.
    ASSERT_NE(Physics::FindState(ball.Get()), nullptr);
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 1);
    Frame(0.5f);
    EXPECT_NEAR(NodePos(ball).x, 6.0f, 1e-5f);
    Frame(0.5f);
    EXPECT_NEAR(NodePos(ball).x, 8.0f, 1e-5f);
    EXPECT_EQ(sDone.size(), 2u);

    Physics::GetDoneMovingCallbacks().Add(MakeFunctionCallback(&StopAllWhenDone));
    Physics::MoveAgentToByTime(ball, Vector3(0.0f, 0.0f, 0.0f), 1.0f, true, false);
    Frame(1.5f);
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
    EXPECT_EQ(Physics::FindState(ball.Get()), nullptr);
    Frame(0.5f);
}

// A stop that notifies ends the motion it stops; one its done callback starts for the agent goes on.
TEST_F(PhysicsTest, AStopEndsTheMotionItStopsAndNotTheNextOneItsCallbackStarts)
{
    Physics::GetDoneMovingCallbacks().Add(MakeFunctionCallback(&RestartWhenDone));
    struct Case
    {
        bool mNotify;
        size_t mDone;  // done callbacks the stop ran
        bool mMoving;  // a motion stands after the stop
        float mX;      // half a second later
    };
    const Case kCases[] = {
        {false, 0u, false, 1.0f},
        // The callback restarts towards x = 8 in a second, from x = 1.
        {true, 1u, true, 4.5f},
    };
    int32_t row = 0;
    for (const Case& c : kCases)
    {
        Ptr<Agent> ball = MakeAgent(("ball" + std::to_string(row++)).c_str());
        sRestartAgent = ball;
        Physics::MoveAgentToByTime(ball, Vector3(4.0f, 0.0f, 0.0f), 2.0f, true, false);
        Frame(0.5f);
        ASSERT_NEAR(NodePos(ball).x, 1.0f, 1e-5f);
        sDone.clear();
        Physics::StopMovingAgent(ball, c.mNotify);
        EXPECT_EQ(sDone.size(), c.mDone) << c.mNotify;
        EXPECT_EQ(Physics::FindState(ball.Get()) != nullptr, c.mMoving) << c.mNotify;
        EXPECT_EQ(Physics::GetMovingAgents().GetSize(), c.mMoving ? 1 : 0) << c.mNotify;
        Frame(0.5f);
        EXPECT_NEAR(NodePos(ball).x, c.mX, 1e-5f) << c.mNotify;
        Physics::StopAllMovingAgents(false);
    }
}

TEST_F(PhysicsTest, DestroyingAMovingAgentTakesItOffTheList)
{
    Ptr<Agent> keep = MakeAgent("keep");
    Ptr<Agent> gone = Agent::Create("gone", mpScene);
    Physics::MoveAgentToByTime(keep, Vector3(1.0f, 0.0f, 0.0f), 1.0f, true, false);
    Physics::MoveAgentToByTime(gone, Vector3(1.0f, 0.0f, 0.0f), 1.0f, true, false);
    ASSERT_EQ(Physics::GetMovingAgents().GetSize(), 2);
    Agent::Destroy(gone);
    ASSERT_EQ(Physics::GetMovingAgents().GetSize(), 1);
    EXPECT_EQ(Physics::GetMovingAgents()[0], keep);
    Frame(1.0f);
    EXPECT_EQ(sDone, (std::vector<std::string>{"keep"}));
}

TEST_F(PhysicsTest, ScriptDoneCallbacksGetTheAgentNameOncePerRegistration)
{
    ASSERT_TRUE(scripttest::StartWithBoot("function OnLanded(name) Log('landed ' .. name) end"));
    Physics::SetDoneMovingCallback("OnLanded");
    Physics::SetDoneMovingCallback("OnLanded");
    Physics::SetDoneMovingCallback("NoSuchFunction");
    Ptr<Agent> ball = MakeAgent("ball");
    Physics::MoveAgentToByTime(ball, Vector3(1.0f, 0.0f, 0.0f), 0.5f, true, true);
    Frame(0.5f);
    EXPECT_EQ(scripttest::LoggedLines(), (std::vector<std::string>{"landed ball", "landed ball"}));
    Physics::Shutdown();
    ScriptManager::Shutdown();
}

TEST_F(PhysicsTest, AfterTheLastContactTheFlightGoesOnFromTheContactPointWithoutAJump)
{
    Ptr<Agent> ball = MakeAgent("ball");
    Physics::GroundPlane plane;
    // A bounce factor of 0 leaves no vertical speed: no further contact is predicted.
    Physics::MoveAgent(ball, Vector3(1.0f, 9.8f, 0.0f), Vector3(0.0f, -9.8f, 0.0f), true, Physics::eStopMode_Time,
                       5.0f, &plane, 0.0f);
    for (int i = 1; i <= 10; ++i)
    {
        Frame(0.3f);
        // The horizontal speed is 1 throughout, so x is the time flown.
        EXPECT_NEAR(NodePos(ball).x, 0.3f * float(i), 1e-4f) << "frame " << i;
    }
    Physics::State* pState = Physics::FindState(ball.Get());
    ASSERT_NE(pState, nullptr);
    EXPECT_FALSE(pState->mbBounce);
}
