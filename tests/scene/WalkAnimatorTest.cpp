/*
 * The tests drive the walk animator from outside: they set property keys on an agent, move its
 * node, run single update passes, and then read the fake controllers and the calls recorded in the
 * world. Setting a key runs the walk animator's callback, which loads the value and asks the
 * services for a controller; Frame() then compares the agent's position with mPrevPos to choose
 * between walking and standing. Table tests reuse one agent for their rows, so each row first
 * resets the state it depends on. Random draws come from a queue, which makes start times and
 * scales exact.
 */
#include <cmath>

#include "WalkAnimatorFakes.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "scene/Node.h"
#include "scene/SceneEngineSteps.h"
#include "streams/ResourceAddressRegistry.h"
#include "support/ConsoleLines.h"

using scenetest::AboutY;

class WalkAnimatorTest : public WalkWorldFixture
{
protected:
    // A character with a forward animation whose root moves 2 units along z per second.
    Ptr<Agent> Walker(const char* name = "hero")
    {
        Ptr<Agent> agent = MakeCharacter(name);
        // This first start only serves to load the animation, because the mover set is keyed by
        // the loaded object's address.
        SetKey(agent, "Walk Animation - Forward", Anim("walk.walkanm"));
        if (WalkAnimator* pWalk = WalkOf(agent))
            if (pWalk->mpForwardAnimation)
                mWorld.mAnimationsWithMover.insert(pWalk->mpForwardAnimation);
        // The mover is looked up when the slot starts: start it again now that it has one.
        SetKey(agent, "Walk Animation - Forward", AnimOrChore());
        // The empty value in between is needed: setting the same address again would count as no
        // change and leave the slot as it was.
        SetKey(agent, "Walk Animation - Forward", Anim("walk.walkanm"));
        // The two translations add up: 1 + 1 = 2 units along z. The values are read when the speed
        // is sampled, so they may be set after the slot has started.
        mWorld.mMover.mFirst = Transform(Quaternion(), Vector3(0, 0, 1));
        mWorld.mMover.mSecond = Transform(Quaternion(), Vector3(0, 0, 1));
        return agent;
    }
    // Needs an agent that has a walk animator; gives null while its forward slot has no
    // controller.
    FakeController* Forward(const Ptr<Agent>& agent) { return Fake(WalkOf(agent)->mpForwardController.Get()); }
};

TEST_F(WalkAnimatorTest, TheModuleAttachesOnlyToAgentsThatInheritItsDefaultSet)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    // The empty handle gives this agent no class set, hence no module defaults to inherit.
    Ptr<Agent> prop = mpScene->CreateAgent("prop", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_NE(WalkOf(hero), nullptr);
    EXPECT_EQ(WalkOf(prop), nullptr);
    EXPECT_EQ(WalkOf(hero)->mpAgent, hero);
    // Module defaults reached the fields through their key callbacks.
    EXPECT_EQ(WalkOf(hero)->mMaxWalkSpeed, 1e9f);
    EXPECT_EQ(WalkOf(hero)->mIdleScaleRange, TRange<float>(0.85f, 1.15f));
    // Counted before the lookup below, because operator[] on a map would insert a missing key.
    EXPECT_EQ(WalkOf(hero)->mIdleAgentRemap.count(String("default")), 1u);
    EXPECT_EQ(WalkOf(hero)->mIdleAgentRemap[String("default")], String("hero"));
}

TEST_F(WalkAnimatorTest, TheModuleFileHoldsEveryKeyWithItsDefault)
{
    PropertySet* pModule = GetPropertySetOf(GetAgentModuleHandle(eAgentModule_WalkAnimator));
    ASSERT_NE(pModule, nullptr);
    // All start at 0, which differs from each expected default, so a read that wrote nothing would
    // show.
    float maxSpeed = 0, fadeIn = 0, turn = 0, force = 0;
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Walk Animator - Max Walk Speed"), maxSpeed));
    EXPECT_EQ(maxSpeed, 1e9f);
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Walk Animation - Fade In Time"), fadeIn));
    EXPECT_EQ(fadeIn, 0.1f);
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Turn Dampen"), turn));
    EXPECT_EQ(turn, 12.5f);
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Idle Force Start"), force));
    EXPECT_EQ(force, -1.0f);
    String nodeName;
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Look-at Target Node Name"), nodeName));
    EXPECT_EQ(nodeName, String("LookHere"));
    Vector3 eye;
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Eye Look-At Position"), eye));
    EXPECT_EQ(eye, Vector3(0, 1.5f, 1.5f));
    AnimOrChore forward;
    // Only the key's presence and type are checked here, not its value.
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Walk Animation - Forward"), forward));
    PropertySet* pLookAt = pModule->GetEmbeddedSet(Symbol("Walk Animation - Auto Act Lookat"));
    ASSERT_NE(pLookAt, nullptr);
    // Starts as the opposite of the expected default, so the check below proves that the value was
    // really read.
    bool privateNode = true;
    EXPECT_TRUE(pLookAt->GetKeyValue(Symbol("Use Private Node"), privateNode, false));
    EXPECT_FALSE(privateNode);
    ResourceAddressRegistry::NameSymbol("module_procedual_look_at.prop");
    EXPECT_TRUE(pLookAt->HasParent(Handle<PropertySet>(Symbol("module_procedual_look_at.prop")), false));
}

TEST_F(WalkAnimatorTest, SpeedAtOrBelowTheThresholdAndTeleportsCountAsStanding)
{
    struct Case
    {
        const char* mName;
        float mDistance;
        float mDt;
        bool mWalking;
    };
    // The lower bound is exclusive: 0.0001 units in 1 s still counts as standing. A normal walk
    // covers 0.1 units in 0.1 s, or 1 unit per second, while 5 units in 0.1 s is 50 per second and
    // exceeds the limit of 10 set below. The last row checks that a step of zero length counts as
    // standing too.
    const Case kCases[] = {
        {"no motion", 0.0f, 1.0f, false},
        {"exactly 1e-4 per second", 0.0001f, 1.0f, false},
        {"below the threshold", 0.00005f, 1.0f, false},
        {"just above", 0.0002f, 1.0f, true},
        {"a normal walk", 0.1f, 0.1f, true},
        {"faster than the max walk speed", 5.0f, 0.1f, false},
        {"no time at all", 0.0f, 0.0f, false},
    };
    Ptr<Agent> hero = Walker();
    // The default limit of 1e9 would let the 50 units per second row pass as walking.
    SetKey(hero, "Walk Animator - Max Walk Speed", 10.0f);
    for (const Case& c : kCases)
    {
        FakeController* pForward = Forward(hero);
        ASSERT_NE(pForward, nullptr) << c.mName;
        // The fake keeps mbPaused through a stop, so the previous row's value has to be cleared
        // here.
        pForward->mbPaused = false;
        pForward->mStops = 0;
        pForward->mContribution = 0.0f; // standing then stops at once instead of fading
        MoveTo(hero, Vector3());
        // Written directly so that the row's distance is measured from the origin, whatever the
        // previous row left behind.
        WalkOf(hero)->mPrevPos = Vector3();
        MoveTo(hero, Vector3(0, 0, c.mDistance));
        Frame(c.mDt);
        EXPECT_EQ(pForward->mbPaused, c.mWalking) << c.mName;
        EXPECT_EQ(pForward->mStops, c.mWalking ? 0 : 1) << c.mName;
        // The position is taken over for standing and teleporting agents too, so a jump is not
        // measured a second time in the next pass.
        EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3(0, 0, c.mDistance)) << c.mName;
    }
}

TEST_F(WalkAnimatorTest, TheWalkCycleAdvancesAtTheRatioOfRealToAnimatedForwardSpeed)
{
    struct Case
    {
        const char* mName;
        Vector3 mMove;
        Quaternion mFacing;
        float mMoverZ; // the animation's own forward speed
        bool mClamp;
        float mClampValue;
        float mExpectedAdvance; // over a 0.5 s frame
    };
    // The advance is the frame time times real speed over animated speed. Moving 2 units in 0.5 s
    // is 4 per second; over 2 that gives a rate of 2 and an advance of 1.0 s. In the clamped row 1
    // per second over 2 gives 0.5, which is raised to 3, so 0.5 s becomes 1.5 s. A rate of 0, or
    // an animation with no forward speed, advances by the plain 0.5 s.
    const Case kCases[] = {
        {"same speed", Vector3(0, 0, 1), Quaternion(), 2.0f, false, 0, 0.5f},
        {"twice as fast", Vector3(0, 0, 2), Quaternion(), 2.0f, false, 0, 1.0f},
        {"half as fast", Vector3(0, 0, 0.5f), Quaternion(), 2.0f, false, 0, 0.25f},
        {"forward is the agent's own z", Vector3(1, 0, 0), AboutY(90.0f), 2.0f, false, 0, 0.5f},
        {"clamped from below", Vector3(0, 0, 0.5f), Quaternion(), 2.0f, true, 3.0f, 1.5f},
        {"sideways: rate 0 falls back to real time", Vector3(1, 0, 0), Quaternion(), 2.0f, false, 0, 0.5f},
        {"no forward speed in the animation", Vector3(0, 0, 1), Quaternion(), 0.0f, false, 0, 0.5f},
    };
    Ptr<Agent> hero = Walker();
    for (const Case& c : kCases)
    {
        // Each transform carries half, because the walk animator adds the two translations.
        mWorld.mMover.mFirst = Transform(Quaternion(), Vector3(0, 0, c.mMoverZ / 2));
        mWorld.mMover.mSecond = Transform(Quaternion(), Vector3(0, 0, c.mMoverZ / 2));
        SetKey(hero, "Use Forward Scale Min Clamp", c.mClamp);
        SetKey(hero, "Forward Scale Min Clamp", c.mClampValue);
        // The facing is set along with the position because forward speed is measured along the
        // agent's own z axis: turned 90 degrees about y, a move along x is a move forward.
        MoveTo(hero, Vector3(), c.mFacing);
        WalkOf(hero)->mPrevPos = Vector3();
        FakeController* pForward = Forward(hero);
        // A start other than 0 shows that the time is advanced from where it was rather than set
        // outright.
        pForward->mTime = 1.0f;
        MoveTo(hero, c.mMove, c.mFacing);
        Frame(0.5f);
        EXPECT_NEAR(pForward->mTime, 1.0f + c.mExpectedAdvance, 1e-5f) << c.mName;
    }
}

TEST_F(WalkAnimatorTest, TheMoverTranslationRotatesTheSecondTransformByTheFirst)
{
    Ptr<Agent> hero = Walker();
    // First: turned 90 degrees about y with no offset; second: 2 units along x, which the turn
    // makes -2 along z... so the animation walks backwards at 2 units per second.
    mWorld.mMover.mFirst = Transform(AboutY(90.0f), Vector3(0, 0, 0));
    mWorld.mMover.mSecond = Transform(Quaternion(), Vector3(2, 0, 0));
    WalkOf(hero)->mPrevPos = Vector3();
    MoveTo(hero, Vector3(0, 0, -1));
    Forward(hero)->mTime = 0.0f;
    // Moving -1 unit in 0.5 s is -2 per second, and over the animation's own -2 that gives a rate
    // of +1, so the cycle runs forwards by 0.5 s.
    Frame(0.5f);
    EXPECT_NEAR(Forward(hero)->mTime, 0.5f, 1e-5f);
    // The advance alone would not prove the rotation: without it the animation would have no z
    // speed, and the fallback to real time gives the same 0.5 s. The velocity tells the two apart.
    EXPECT_NEAR(WalkOf(hero)->GetForwardAnimVelocity().z, -2.0f, 1e-5f);
}

TEST_F(WalkAnimatorTest, TheWalkFadesInAndOutOrSwitchesWithoutBlending)
{
    Ptr<Agent> hero = Walker();
    FakeController* pForward = Forward(hero);
    EXPECT_EQ(pForward->mContribution, 0.0f);
    EXPECT_EQ(pForward->mPriority, -599);
    EXPECT_TRUE(pForward->mbLooping);
    EXPECT_EQ(pForward->mPlays, 0); // the update drives it
    float z = 0;
    // Each moving step covers 0.1 units in 0.05 s, which is 2 units per second. z lives outside
    // the lambda so that the agent keeps going from where it last stood.
    auto step = [&](bool move) {
        if (move)
            z += 0.1f;
        MoveTo(hero, Vector3(0, 0, z));
        Frame(0.05f);
        return pForward->mContribution;
    };
    // With the default fade-in time of 0.1 s, a 0.05 s frame adds half of the full contribution,
    // and the third step shows that it stops at 1.
    EXPECT_NEAR(step(true), 0.5f, 1e-6f);
    EXPECT_NEAR(step(true), 1.0f, 1e-6f);
    EXPECT_NEAR(step(true), 1.0f, 1e-6f);
    EXPECT_NEAR(step(false), 0.5f, 1e-6f);
    EXPECT_NEAR(step(false), 0.0f, 1e-6f);
    // A time other than 0 makes the coming rewind visible.
    pForward->mTime = 0.7f;
    // Reaching zero contribution does not stop the controller in that same pass; the next standing
    // pass rewinds and stops it.
    EXPECT_EQ(pForward->mStops, 0);
    step(false);
    EXPECT_EQ(pForward->mTime, 0.0f);
    EXPECT_EQ(pForward->mStops, 1);

    // Without blending the contribution jumps to its end value in a single frame, in both
    // directions.
    SetKey(hero, "Walk Animation - Blend Animations", false);
    EXPECT_EQ(step(true), 1.0f);
    EXPECT_EQ(step(false), 0.0f);
}

TEST_F(WalkAnimatorTest, SkippingAnUpdateRewindsAndStopsTheWalkAtOnce)
{
    Ptr<Agent> hero = Walker();
    FakeController* pForward = Forward(hero);
    MoveTo(hero, Vector3(0, 0, 1));
    Frame(0.5f);
    ASSERT_GT(pForward->mContribution, 0.0f);
    pForward->mTime = 0.3f;
    WalkOf(hero)->SkipNextUpdate();
    // This move would count as walking at 2 units per second, so the stop below can only come from
    // the skip.
    MoveTo(hero, Vector3(0, 0, 2));
    Frame(0.5f);
    EXPECT_EQ(pForward->mTime, 0.0f);
    EXPECT_EQ(pForward->mStops, 1);
    // The request covers one pass and is used up by it.
    EXPECT_FALSE(WalkOf(hero)->mbSkipNextUpdate);
}

TEST_F(WalkAnimatorTest, ASceneTimeScaleOfZeroFreezesEverything)
{
    Ptr<Agent> hero = Walker();
    // Frame() multiplies this scale, so even a stretched step of 0.5 s stays at zero length.
    mpScene->mTimeScale = 0.0f;
    MoveTo(hero, Vector3(0, 0, 1));
    Frame(0.5f);
    // The old position is kept while frozen, so the move is still pending when time runs again.
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3());
    EXPECT_FALSE(Forward(hero)->mbPaused);
    EXPECT_EQ(Forward(hero)->mStops, 0);
    mpScene->mTimeScale = 1.0f;
    // The agent has not moved since the freeze. The pass still sees 1 unit in 0.5 s, because
    // mPrevPos was left at the origin.
    Frame(0.5f);
    EXPECT_TRUE(Forward(hero)->mbPaused);
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3(0, 0, 1));
}

TEST_F(WalkAnimatorTest, SettingASlotToTheSameAddressDoesNotRestartIt)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    mWorld.mDraws = {0x80000000u, 0x40000000u};
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    WalkController* pFirst = WalkOf(hero)->mpIdleController.Get();
    ASSERT_NE(pFirst, nullptr);
    const float time = Fake(pFirst)->mTime;
    // Another value object naming the same resource: nothing changes, no new random phase.
    mWorld.mDraws = {0x10000000u, 0x10000000u};
    AnimOrChore same = Anim("idle.walkanm");
    // Calls the slot's handler directly, so the check reaches the walk animator's own comparison
    // whatever the property set does with an equal value.
    WalkOf(hero)->OnIdleChanged(same);
    EXPECT_EQ(WalkOf(hero)->mpIdleController.Get(), pFirst);
    EXPECT_FALSE(Fake(pFirst)->mbKilled);
    EXPECT_EQ(Fake(pFirst)->mTime, time);
    // Both draws are still queued, so no new scale or phase was picked.
    EXPECT_EQ(mWorld.mDraws.size(), 2u);
    SetKey(hero, "Walk Animation - Idle", Anim("idle2.walkanm"));
    EXPECT_TRUE(Fake(pFirst)->mbKilled);
    // The world still holds pFirst, so the new controller cannot have been given its address and
    // the comparison means something.
    ASSERT_NE(WalkOf(hero)->mpIdleController.Get(), pFirst);
    EXPECT_EQ(WalkOf(hero)->mIdle.GetName(), Symbol("idle2.walkanm"));
    EXPECT_TRUE(WalkOf(hero)->mIdle.IsLocked());
}

TEST_F(WalkAnimatorTest, SlotsStartWithTheirPrioritiesTimingAndMasks)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    // r1 = 0.5, r2 = 0.25 for every slot that draws.
    mWorld.mDraws = {0x80000000u, 0x40000000u, 0x80000000u, 0x40000000u, 0x80000000u, 0x40000000u};
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    SetKey(hero, "Walk Animation - Idle Face", Anim("face.walkanm"));
    SetKey(hero, "Walk Animation - Eyes", Anim("eyes.walkanm"));
    WalkAnimator* pWalk = WalkOf(hero);
    struct Case
    {
        const char* mName;
        WalkController* mpController;
        int32_t mPriority;
        float mScale;
        float mTime;
    };
    const Case kCases[] = {
        {"idle", pWalk->mpIdleController.Get(), -1000, 0.85f + 0.3f * 0.5f, 0.25f * 2.0f},
        {"face idle", pWalk->mpFaceIdleController.Get(), -1001, 0.85f + 0.29999995f * 0.5f, 0.5f},
        {"eyes", pWalk->mpEyeController.Get(), -1000, 0.85f + 0.29999995f * 0.5f, 0.5f},
    };
    for (const Case& c : kCases)
    {
        ASSERT_NE(c.mpController, nullptr) << c.mName;
        FakeController* p = Fake(c.mpController);
        EXPECT_EQ(p->mPriority, c.mPriority) << c.mName;
        EXPECT_NEAR(p->mTimeScale, c.mScale, 1e-6f) << c.mName;
        EXPECT_NEAR(p->mTime, c.mTime, 1e-6f) << c.mName;
        EXPECT_TRUE(p->mbLooping) << c.mName;
        EXPECT_EQ(p->mLength, 2.0f) << c.mName;
        EXPECT_TRUE(p->mbPlaying) << c.mName;
        EXPECT_FALSE(p->mName.IsEmpty()) << c.mName;
    }
    ASSERT_EQ(mWorld.mApplied.size(), 3u);
    for (const walktest::Applied& applied : mWorld.mApplied)
    {
        EXPECT_EQ(applied.mMask, -1);
        EXPECT_EQ(applied.mpAgent, hero.Get());
    }
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    // The forward slot passes a different mask from the three slots above.
    EXPECT_EQ(mWorld.mApplied.back().mMask, -3);
}

TEST_F(WalkAnimatorTest, IdleStartTimeIsForcedOrRandom)
{
    struct Case
    {
        const char* mName;
        float mForce;
        TRange<float> mRange;
        float mScale;
        float mTime;
    };
    // A forced start is used as it stands, even past the animation's 2 s, and the scale stays 1
    // despite the range. A negative force picks both at random. When the range is empty the start
    // is 0, although the queued 0.25 would otherwise give 0.5 s.
    const Case kCases[] = {
        {"forced start", 2.5f, TRange<float>(0.85f, 1.15f), 1.0f, 2.5f},
        {"random start and scale", -1.0f, TRange<float>(0.85f, 1.15f), 0.85f + 0.3f * 0.5f, 0.5f},
        {"an empty range starts at 0", -1.0f, TRange<float>(1.0f, 1.0f), 1.0f, 0.0f},
    };
    Ptr<Agent> hero = MakeCharacter("hero");
    for (const Case& c : kCases)
    {
        // Clearing the slot makes the same animation start again; otherwise each row would look at
        // the first row's controller.
        SetKey(hero, "Walk Animation - Idle", AnimOrChore());
        SetKey(hero, "Idle Force Start", c.mForce);
        SetKey(hero, "Idle Scale Range", c.mRange);
        // Replaces the whole queue, so draws an earlier row did not use cannot shift this row's
        // values.
        mWorld.mDraws = {0x80000000u, 0x40000000u};
        SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
        FakeController* p = Fake(WalkOf(hero)->mpIdleController.Get());
        ASSERT_NE(p, nullptr) << c.mName;
        EXPECT_NEAR(p->mTimeScale, c.mScale, 1e-6f) << c.mName;
        EXPECT_NEAR(p->mTime, c.mTime, 1e-6f) << c.mName;
    }
}

TEST_F(WalkAnimatorTest, PrioritySchemesApplyToControllersMadeAfterwards)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Eyes", Anim("eyes.walkanm"));
    SetKey(hero, "Walk Animation - Idle Face", Chore("face.walkchore"));
    FakeController* pOldEyes = Fake(WalkOf(hero)->mpEyeController.Get());
    EXPECT_EQ(pOldEyes->mPriority, -1000);
    ASSERT_EQ(mWorld.mChores.size(), 1u);
    // Under the default scheme a face chore starts at -1000, while a face animation gets -1001.
    EXPECT_EQ(mWorld.mChores[0].mPriority, -1000);
    EXPECT_EQ(mWorld.mChores[0].mRemap["default"], "hero");

    WalkAnimator::UseCurrentPriorities();
    // Another animation is used because the same address would not make a new controller. The face
    // slot below gets the same chore again, so it is cleared first.
    SetKey(hero, "Walk Animation - Eyes", Anim("idle.walkanm"));
    SetKey(hero, "Walk Animation - Idle Face", AnimOrChore());
    SetKey(hero, "Walk Animation - Idle Face", Chore("face.walkchore"));
    EXPECT_EQ(Fake(WalkOf(hero)->mpEyeController.Get())->mPriority, -598);
    EXPECT_EQ(mWorld.mChores.back().mPriority, -1001);
    // Changing the scheme leaves existing controllers alone; only those made later take the new
    // numbers.
    EXPECT_EQ(pOldEyes->mPriority, -1000);

    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    FakeController* pOldForward = Fake(WalkOf(hero)->mpForwardController.Get());
    EXPECT_EQ(pOldForward->mPriority, -599);
    WalkAnimator::UsePrioritiesVer2();
    EXPECT_EQ(pOldForward->mPriority, -599);
    SetKey(hero, "Walk Animation - Forward", Anim("run.walkanm"));
    SetKey(hero, "Walk Animation - Eyes", Chore("eyes.walkchore"));
    EXPECT_EQ(Fake(WalkOf(hero)->mpForwardController.Get())->mPriority, -549);
    EXPECT_EQ(Fake(WalkOf(hero)->mpEyeController.Get())->mPriority, -548);
    // A chore in the eye slot is started with the same priority as its controller.
    EXPECT_EQ(mWorld.mChores.back().mPriority, -548);
}

namespace
{
// The callback is a plain function and cannot carry state, so it records here. Each test that uses
// it clears the list first.
std::vector<void*> sForwardSeen;
void RecordForward(void* pAnimation)
{
    sForwardSeen.push_back(pAnimation);
}
} // namespace

TEST_F(WalkAnimatorTest, AForwardChorePlaysTheAnimationOfTheAgentInsideIt)
{
    // Static so that its address stays valid while the world and the walk animator point at it
    // during teardown.
    static WalkTestAnimation sHeroWalk;
    mWorld.mChoreAgentAnimations["hero"] = &sHeroWalk;
    Ptr<Agent> hero = MakeCharacter("hero");
    Ptr<Agent> other = MakeCharacter("other");
    sForwardSeen.clear();
    WalkOf(hero)->mForwardAnimationCallbacks.Add(new FunctionImpl<void (*)(void*)>(&RecordForward));
    SetKey(hero, "Walk Animation - Forward", Chore("walk.walkchore"));
    EXPECT_EQ(WalkOf(hero)->mpForwardAnimation, &sHeroWalk);
    EXPECT_EQ(mWorld.mChores.back().mPriority, -599);
    // One entry means that subscribers were told exactly once, and with the agent's own animation
    // rather than the chore.
    EXPECT_EQ(sForwardSeen, std::vector<void*>{&sHeroWalk});
    SetKey(other, "Walk Animation - Forward", Chore("walk.walkchore"));
    // The chore has no part for "other": no forward animation, the controller stays.
    EXPECT_EQ(WalkOf(other)->mpForwardAnimation, nullptr);
    EXPECT_NE(WalkOf(other)->mpForwardController.Get(), nullptr);
    // Clearing the slot tells the subscribers with no animation.
    SetKey(hero, "Walk Animation - Forward", AnimOrChore());
    EXPECT_EQ(sForwardSeen.back(), nullptr);
}

TEST_F(WalkAnimatorTest, AForwardSetWhileHiddenWaitsUntilTheAgentIsShown)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    FakeController* pIdle = Fake(WalkOf(hero)->mpIdleController.Get());
    sForwardSeen.clear();
    WalkOf(hero)->mForwardAnimationCallbacks.Add(new FunctionImpl<void (*)(void*)>(&RecordForward));
    hero->SetHidden(true);
    // Hiding stops the idle but keeps its controller, which is why the same pointer can be
    // expected again at the end.
    EXPECT_FALSE(pIdle->mbPlaying);
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    EXPECT_EQ(WalkOf(hero)->mpForwardController.Get(), nullptr);
    // The slot does not take the value while the agent is hidden. The key still holds it, and
    // showing the agent brings it into the slot.
    EXPECT_TRUE(WalkOf(hero)->mForward.GetName().IsEmpty());
    // Subscribers hear of the change even so, with null because no animation was started.
    EXPECT_EQ(sForwardSeen, std::vector<void*>{nullptr});
    hero->SetHidden(false);
    EXPECT_NE(WalkOf(hero)->mpForwardController.Get(), nullptr);
    EXPECT_NE(WalkOf(hero)->mpForwardAnimation, nullptr);
    EXPECT_EQ(sForwardSeen.back(), WalkOf(hero)->mpForwardAnimation);
    // The idle was kept, and plays again.
    EXPECT_EQ(WalkOf(hero)->mpIdleController.Get(), pIdle);
    EXPECT_TRUE(pIdle->mbPlaying);
}

TEST_F(WalkAnimatorTest, AnUnloadableValueLeavesTheSlotEmpty)
{
    // Created before the keys are set, so that it catches the lines the failed loads print.
    TestConsole::Recorder console;
    ResourceAddressRegistry::NameSymbol("missing.walkanm");
    ResourceAddressRegistry::NameSymbol("missing_walk.chore");
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Idle", Anim("missing.walkanm"));
    EXPECT_EQ(WalkOf(hero)->mpIdleController.Get(), nullptr);
    EXPECT_TRUE(WalkOf(hero)->mIdle.GetName().IsEmpty());
    // No controller is created for a value that fails to load, so there is nothing to clean up.
    EXPECT_TRUE(mWorld.mMade.empty());
    // The line names the agent, the slot and what kind of value failed.
    SetKey(hero, "Walk Animation - Forward", Chore("missing_walk.chore"));
    // A count of 1 also checks that a failure is reported once, not again for the same set.
    EXPECT_EQ(console.Find("hero: the idle animation \"missing.walkanm\" could not be loaded").size(), 1u)
        << console.All();
    EXPECT_EQ(console.Find("hero: the walk chore \"missing_walk.chore\" could not be loaded").size(), 1u)
        << console.All();
}

TEST_F(WalkAnimatorTest, AKeyHoldingAnotherTypeIsIgnored)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Forward", 3.0f);
    SetKey(hero, "Walk Animator - Max Walk Speed", String("fast"));
    SetKey(hero, "Shadow Properties", 1.0f);
    // A value of the wrong type leaves the field at the module's default and starts nothing; for
    // the shadow key that means no "hero_shadow" agent either.
    EXPECT_EQ(WalkOf(hero)->mpForwardController.Get(), nullptr);
    EXPECT_EQ(WalkOf(hero)->mMaxWalkSpeed, 1e9f);
    EXPECT_FALSE(Agent::FindAgent(Symbol("hero_shadow")));
}

TEST_F(WalkAnimatorTest, TalkingStartsFadesAndCrossFadesTheTalkingIdle)
{
    PropertySet prefs;
    prefs.SetKeyValue(Symbol("Talking Idle Transition Time"), 0.25f);
    mWorld.mpPrefs = &prefs;
    Ptr<Agent> hero = MakeCharacter("hero");
    // Talking with no talking idle: nothing.
    SetKey(hero, "Talking", true);
    EXPECT_EQ(WalkOf(hero)->mpTalkController.Get(), nullptr);
    SetKey(hero, "Talking", false);
    // A talking idle while not talking: nothing until talking starts.
    SetKey(hero, "Talking Idle", Anim("talk.walkanm"));
    EXPECT_EQ(WalkOf(hero)->mpTalkController.Get(), nullptr);
    SetKey(hero, "Talking", true);
    FakeController* pTalk = Fake(WalkOf(hero)->mpTalkController.Get());
    ASSERT_NE(pTalk, nullptr);
    EXPECT_EQ(pTalk->mPriority, 10000);
    // The fake only records fades, so this is the target contribution set at the start, not a
    // value reached by fading.
    EXPECT_EQ(pTalk->mContribution, 1.0f);
    EXPECT_EQ(pTalk->mFadeIn, 0.25f);
    EXPECT_TRUE(pTalk->mbPlaying);
    EXPECT_TRUE(WalkOf(hero)->HasTalkingIdle());
    // A new talking idle while talking cross-fades from the old controller.
    SetKey(hero, "Talking Idle", Anim("talk2.walkanm"));
    FakeController* pTalk2 = Fake(WalkOf(hero)->mpTalkController.Get());
    ASSERT_NE(pTalk2, pTalk);
    // pTalk can still be compared here although the walk animator has moved on, because the world
    // holds a reference to it.
    EXPECT_EQ(pTalk2->mpCrossFrom, pTalk);
    EXPECT_EQ(pTalk2->mCrossTime, 0.25f);
    EXPECT_EQ(pTalk2->mCrossContribution, 1.0f);
    SetKey(hero, "Talking", false);
    EXPECT_EQ(pTalk2->mFadeOut, 0.25f);
    // The controller is let go as soon as the fade-out is requested, so the next talk starts with
    // a new one.
    EXPECT_EQ(WalkOf(hero)->mpTalkController.Get(), nullptr);
    // prefs ends with this scope, but teardown still has to destroy the agent, so the world must
    // not keep its address.
    mWorld.mpPrefs = nullptr;
}

// With no preferences of its own the walk animator reads the engine's user preferences; with
// none loaded, or without the key, the talking idle fades in over 0.1 s.
TEST_F(WalkAnimatorTest, TheTalkingTransitionTimeComesFromTheUserPreferences)
{
    WalkAnimatorServices services = GetWalkAnimatorServices();
    // Only this entry is cleared, which makes the walk animator turn to the engine's preferences;
    // the other services stay fake. TearDown replaces the whole table, so the change ends with the
    // test.
    services.mpGetPreferences = nullptr;
    SetWalkAnimatorServices(services);
    GameEngine::CreatePrefs();
    ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Talking Idle Transition Time"), 0.4f);
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Talking Idle", Anim("talk.walkanm"));
    SetKey(hero, "Talking", true);
    FakeController* pTalk = Fake(WalkOf(hero)->mpTalkController.Get());
    ASSERT_NE(pTalk, nullptr);
    EXPECT_EQ(pTalk->mFadeIn, 0.4f);
    SetKey(hero, "Talking", false);
    EXPECT_EQ(pTalk->mFadeOut, 0.4f);
    // The set is still loaded here and lacks only the key. The case with no set at all follows
    // after ReleasePrefs.
    GameEngine::GetPrefsSet()->RemoveKey(Symbol("Talking Idle Transition Time"));
    SetKey(hero, "Talking", true);
    FakeController* pSilent = Fake(WalkOf(hero)->mpTalkController.Get());
    ASSERT_NE(pSilent, nullptr);
    EXPECT_EQ(pSilent->mFadeIn, 0.1f);
    SetKey(hero, "Talking", false);
    GameEngine::ReleasePrefs();
    SetKey(hero, "Talking", true);
    FakeController* pNoPrefs = Fake(WalkOf(hero)->mpTalkController.Get());
    ASSERT_NE(pNoPrefs, nullptr);
    EXPECT_EQ(pNoPrefs->mFadeIn, 0.1f);
    SetKey(hero, "Talking", false);
}

TEST_F(WalkAnimatorTest, ForwardSamplingWithoutAForwardControllerDoesNothing)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    WalkAnimator* pWalk = WalkOf(hero);
    // Serves as a marker: with no forward controller, switching sampling on and off must leave the
    // pending skip as it is.
    pWalk->SkipNextUpdate();
    pWalk->SetForwardSampling(true);
    pWalk->SetForwardSampling(false);
    EXPECT_TRUE(pWalk->mbSkipNextUpdate);
    EXPECT_EQ(pWalk->GetForwardAnimVelocity(), Vector3());
}

TEST_F(WalkAnimatorTest, ForwardSamplingSavesAndRestoresTheForwardController)
{
    Ptr<Agent> hero = Walker();
    FakeController* pForward = Forward(hero);
    // Both values differ from what sampling sets, so the save and the restore can each be seen.
    pForward->mbActive = false;
    pForward->mContribution = 0.25f;
    WalkOf(hero)->SetForwardSampling(true);
    EXPECT_TRUE(pForward->mbActive);
    EXPECT_EQ(pForward->mContribution, 1.0f);
    WalkOf(hero)->SetForwardSampling(false);
    EXPECT_FALSE(pForward->mbActive);
    EXPECT_EQ(pForward->mContribution, 0.25f);
    // The velocity is sampled at full contribution and scaled by "Walk Speed Scale".
    SetKey(hero, "Walk Speed Scale", 1.5f);
    const int changes = pForward->mActiveChanges;
    // The animation's 2 units per second times the scale of 1.5 gives 3.
    EXPECT_NEAR(WalkOf(hero)->GetForwardAnimVelocity().z, 3.0f, 1e-6f);
    EXPECT_FALSE(pForward->mbActive);
    EXPECT_EQ(pForward->mContribution, 0.25f);
    // Two changes, on and off again, show that the sample really switched the controller on and
    // did not just find the old state unchanged.
    EXPECT_EQ(pForward->mActiveChanges, changes + 2);
}

TEST_F(WalkAnimatorTest, StoredPoseKeepsEveryBoneOfAPartialLastGroup)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    WalkAnimator* pWalk = WalkOf(hero);
    EXPECT_EQ(pWalk->GetStoredPose(), nullptr);
    // Five bones: two groups of four in the pose's arrays.
    std::vector<float> a(2 * WalkAnimator::kFloatsPerBoneGroup), b(2 * WalkAnimator::kFloatsPerBoneGroup);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = float(i);
        // Negated so that mixing up the two transform arrays would show.
        b[i] = -float(i);
    }
    std::vector<float> v0 = {1, 2, 3, 4, 5}, v1 = {5, 4, 3, 2, 1};
    const float* transforms[2] = {a.data(), b.data()};
    const float* values[2] = {v0.data(), v1.data()};
    // Only the address matters: the pose stores it as the skeleton's identity.
    int skeleton = 0;
    pWalk->StorePose(&skeleton, 5, transforms, values);
    const WalkAnimator::StoredPose* pPose = pWalk->GetStoredPose();
    ASSERT_NE(pPose, nullptr);
    EXPECT_EQ(pPose->mpSkeleton, &skeleton);
    ASSERT_EQ(pPose->mTransforms[0].size(), a.size());
    EXPECT_EQ(pPose->mTransforms[0].back(), a.back());
    EXPECT_EQ(pPose->mTransforms[1].back(), b.back());
    EXPECT_EQ(pPose->mBoneValues[1], v1);
    pWalk->ClearStoredPose();
    EXPECT_EQ(pWalk->GetStoredPose(), nullptr);
    // The pose was just cleared, so a null result shows that a negative bone count stores nothing.
    pWalk->StorePose(&skeleton, -1, transforms, values);
    EXPECT_EQ(pWalk->GetStoredPose(), nullptr);
}

TEST_F(WalkAnimatorTest, DestroyingTheAgentKillsTheControllersAndLeavesTheList)
{
    // Counts are compared with this start value, so walk animators that exist already do not
    // matter.
    const int32_t before = WalkAnimator::GetCount();
    Ptr<Agent> hero = Walker();
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    EXPECT_EQ(WalkAnimator::GetCount(), before + 1);
    FakeController* pIdle = Fake(WalkOf(hero)->mpIdleController.Get());
    FakeController* pForward = Forward(hero);
    PropertySet* pProps = hero->GetAgentProps();
    mpScene->QueueAgentDelete(hero);
    // Queued deletes take effect only here; until then the agent and its walk animator still
    // exist.
    mpScene->ProcessAgentDeletes();
    EXPECT_EQ(WalkAnimator::GetCount(), before);
    // The agent is gone, but the world's references keep both fakes readable.
    EXPECT_TRUE(pIdle->mbKilled);
    EXPECT_TRUE(pForward->mbKilled);
    (void)pProps;
    // A pass after the deletion would reach the destroyed walk animator if it were still in the
    // list.
    WalkAnimator::UpdateAll();
}

TEST_F(WalkAnimatorTest, ReflectionReachesEverySlot)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    SetKey(hero, "Walk Animation - Eyes", Chore("eyes.walkchore"));
    Set<HandleObjectInfo*> handles;
    MetaClassDescription* pType = GetMetaClassDescription<WalkAnimator>();
    EXPECT_EQ(Meta::PerformOperation(WalkOf(hero), pType, nullptr, WalkAnimator::kMetaOpCollectHandles, nullptr, &handles),
              eMetaOp_Succeed);
    // One handle for each of the two filled slots; the empty ones add none.
    EXPECT_EQ(handles.size(), 2u);
    float argument = 0.0f;
    EXPECT_EQ(Meta::PerformOperation(WalkOf(hero), pType, nullptr, eMetaOp54, nullptr, &argument), eMetaOp_Succeed);
    EXPECT_NE(pType->GetMemberDescription("mPrevPos"), nullptr);
    EXPECT_NE(pType->GetMemberDescription("mIdleForceStart"), nullptr);
}

TEST(WalkAnimatorStepsTest, TheFrameStepAndTheHidingHookAreInstalled)
{
    const Agent::Hooks saved = Agent::GetHooks();
    Agent::Hooks without = saved;
    // Cleared first, so that finding a hook afterwards proves InstallSceneEngineSteps put it
    // there.
    without.mpSetWalkAnimatorHidden = nullptr;
    Agent::SetHooks(without);
    InstallSceneEngineSteps();
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Walk Animators"));
    EXPECT_NE(Agent::GetHooks().mpSetWalkAnimatorHidden, nullptr);
    int32_t count = 0;
    const AgentModuleStep* pSteps = GetAgentModuleSteps(count);
    bool attached = false;
    for (int32_t i = 0; i < count; ++i)
        if (std::string(pSteps[i].mpName) == "WalkAnimator")
            attached = pSteps[i].mpAttach == &WalkAnimator::AttachToAgent;
    EXPECT_TRUE(attached);
    // The update steps and agent hooks are shared by the whole program, and this test has no
    // fixture to reset them, so it puts them back itself.
    GameLoop::Get().GetUpdateSteps().SetAction("Walk Animators", nullptr);
    Agent::SetHooks(saved);
}

TEST_F(WalkAnimatorTest, WalkBoxesStayLockedWhileNamedAndAnimationSetsReachTheMixer)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    ResourceAddressRegistry::NameSymbol("a.prop");
    ResourceAddressRegistry::NameSymbol("b.prop");
    Handle<PropertySet> first(Symbol("a.prop"));
    Handle<PropertySet> second(Symbol("b.prop"));
    // The handle objects may be locked already, so the checks compare against these counts instead
    // of fixed numbers.
    const int32_t firstLocks = first.GetHandleObjectInfo()->GetLockCount();
    const int32_t secondLocks = second.GetHandleObjectInfo()->GetLockCount();
    SetKey(hero, "Walk Animator - Walk Boxes", first);
    EXPECT_EQ(first.GetHandleObjectInfo()->GetLockCount(), firstLocks + 1);
    SetKey(hero, "Walk Animator - Walk Boxes", second);
    // Naming another set moves the lock: the old one gets its count back and the new one gains
    // one.
    EXPECT_EQ(first.GetHandleObjectInfo()->GetLockCount(), firstLocks);
    EXPECT_EQ(second.GetHandleObjectInfo()->GetLockCount(), secondLocks + 1);
    Set<String> names;
    names.insert(String("calm"));
    SetKey(hero, "Walk Animation - Animation Set", names);
    ASSERT_FALSE(mWorld.mAnimationSets.empty());
    EXPECT_EQ(mWorld.mAnimationSets.back().count(String("calm")), 1u);
    // Destroying the agent lets go of the walk boxes.
    mpScene->QueueAgentDelete(hero);
    mpScene->ProcessAgentDeletes();
    EXPECT_EQ(second.GetHandleObjectInfo()->GetLockCount(), secondLocks);
}
