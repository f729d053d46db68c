// The path-blocking value: the path position and heading, the damping per frame step, focus
// keys toward other agents and bones, the controller it is bound through, clones, and a value
// destroyed while bound.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AnimationTestUtil.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/PlaybackController.h"
#include "meta/ComputedValueTransform.h"
#include "platform/FrameClock.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/Skeleton.h"

namespace
{
// Milliseconds returned to FrameClock while the fixture runs. A test changes it through Step, so a
// frame lasts exactly as long as the test says and no real time leaks into the damping.
uint32_t sNow = 0;
uint32_t FakeMilliseconds() { return sNow; }

// Builds a turn about y from the half angle: 90 degrees gives h = 0.7854 and the quaternion (0,
// 0.7071, 0, 0.7071). The factor 0.017453292 turns degrees into radians.
Quaternion Yaw(float degrees)
{
    const float h = degrees * 0.017453292f * 0.5f;
    return Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h));
}

// Turns the +z axis by q and measures where it lands in the xz plane, so yaw 0 faces +z and yaw 90
// faces +x. The result lies between -180 and 180, and a half turn may come out with either sign.
float YawOf(const Quaternion& q)
{
    const Vector3 f = Vector3(0, 0, 1) * q;
    return std::atan2(f.x, f.z) * 57.29578f;
}

using Key = CompressedPathBlockingValue::CompressedPathInfoKey;

class CompressedPathBlockingValueTest : public SceneFixture
{
protected:
    // The fake time source goes in after the clock is reset, and the Tick at 1000 ms sets the base
    // from which the first Step is measured. The walker stands at the origin with no turn, so
    // every expected heading counts from 0.
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&FakeMilliseconds);
        sNow = 1000;
        FrameClock::Tick();
        mpClassProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = "room";
        mWalker = mpScene->CreateAgent("walker", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mpScene->Open(); // the bottom scene
        mValue = std::make_unique<CompressedPathBlockingValue>();
        mValue->mAgentName = Symbol("walker");
    }
    // The value goes first, while the scene and the controllers it may be bound to still exist.
    // The agent references are dropped before the scene is closed and deleted, and the class
    // properties outlive the agents made from their handle.
    void TearDown() override
    {
        mValue.reset();
        mWalker = nullptr;
        mOthers.clear();
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        mpClassProps.reset();
        SceneFixture::TearDown();
    }
    // Moves the clock and ticks once, so the frame step equals the argument. Step(0) still ticks
    // and gives a frame of zero length.
    void Step(uint32_t milliseconds)
    {
        sNow += milliseconds;
        FrameClock::Tick();
    }
    // The reference kept in mOthers holds the agent until TearDown, so a test can use the returned
    // raw pointer without owning it.
    Agent* Other(const char* name, const Vector3& position)
    {
        mOthers.push_back(mpScene->CreateAgent(name, mpClassProps->GetHandle(), position, Quaternion(), false, false));
        return mOthers.back().Get();
    }
    // Starts from a fresh output each time, so nothing carries over from an earlier evaluation
    // except what mValue itself keeps. The contributions are all one.
    ComputedValue<Transform> Evaluate(float time, PlaybackController* pController = nullptr)
    {
        ComputedValue<Transform> out;
        mValue->ComputeValue(&out, pController, time, kContributionOnes);
        return out;
    }
    // With an empty bone name the key's bone is left as constructed, and the key aims at the agent
    // itself.
    static Key Focus(const char* agent, const char* bone = "", float damping = 12.5f)
    {
        Key k;
        k.mFocusAgentName = Symbol(agent);
        if (*bone)
            k.mFocusAgentBoneName = Symbol(bone);
        k.mfDampingFactor = damping;
        return k;
    }

    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mWalker;
    std::vector<Ptr<Agent>> mOthers;
    std::unique_ptr<CompressedPathBlockingValue> mValue;
};
} // namespace

// At a damping of 12.5 per second, 20 ms covers 0.02 * 12.5 = 0.25 of the turn, or 22.5 of the 90
// degrees. 100 ms would cover 1.25 and stops at the full turn. The position isn't damped.
TEST_F(CompressedPathBlockingValueTest, TheHeadingTurnsByTheFrameStepTimesTheDamping)
{
    mValue->AddKey(0.0f, Transform(Yaw(90.0f), Vector3(1, 0, 2)), eTangentKnot);
    struct Case
    {
        uint32_t mStepMs;
        float mYaw;
    } cases[] = {{100, 90.0f}, {20, 22.5f}, {0, 0.0f}};
    // Each evaluation begins again at the walker's own heading, because nothing here applies the
    // output to the agent. That is why a zero step after the 22.5 degree case gives 0.
    for (const Case& c : cases)
    {
        Step(c.mStepMs);
        const ComputedValue<Transform> out = Evaluate(0.0f);
        EXPECT_NEAR(YawOf(out.mValue.mRot), c.mYaw, 1e-3f) << c.mStepMs << " ms";
        EXPECT_NEAR(Dot(out.mValue.mRot, out.mValue.mRot), 1.0f, 1e-6f);
        EXPECT_EQ(out.mValue.mTrans, Vector3(1, 0, 2));
        EXPECT_EQ(out.mTransContribution, 1.0f);
        EXPECT_EQ(out.mRotContribution, 1.0f);
    }
}

// The output is filled with sevens beforehand, so any write would show. The first call has no path
// keys; the second has a key but names an agent that isn't in the scene, so the two conditions are
// tested apart.
TEST_F(CompressedPathBlockingValueTest, NothingIsWrittenWithoutAPathOrAnAgent)
{
    ComputedValue<Transform> out;
    out.mValue.mTrans = Vector3(7, 7, 7);
    mValue->ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
    EXPECT_EQ(out.mValue.mTrans, Vector3(7, 7, 7));
    mValue->AddKey(0.0f, Transform(Quaternion(), Vector3(1, 0, 0)), eTangentKnot);
    mValue->mAgentName = Symbol("nobody");
    mValue->ComputeValue(&out, nullptr, 0.0f, kContributionOnes);
    EXPECT_EQ(out.mValue.mTrans, Vector3(7, 7, 7));
}

TEST_F(CompressedPathBlockingValueTest, FocusKeysTurnTowardAgentsAndBones)
{
    Other("east", Vector3(10, 0, 0));
    Other("west", Vector3(-10, 0, 0));
    Other("eastish", Vector3(10, 0, 0.001f));
    Agent* pRig = Other("rig", Vector3(0, 0, -10));
    // The hand hangs 20 units along x from the root, and the rig stands at (0, 0, -10), which puts
    // the hand at (20, 0, -10). Its heading from the origin is atan2(20, -10), about 116.565
    // degrees. Aiming at the rig's node would give 180.
    Skeleton skeleton;
    Skeleton::Entry* e = skeleton.mEntries.AddDefault();
    e->mJointName = Symbol("root");
    e->mParentIndex = -1;
    e = skeleton.mEntries.AddDefault();
    e->mJointName = Symbol("hand");
    e->mParentIndex = 0;
    e->mLocalPos = Vector3(20, 0, 0);
    SkeletonInstance::PrepareSkeleton(skeleton);
    ASSERT_NE(SkeletonInstance::Create(&skeleton, pRig, pRig->mpNode.Get(), Handle<Skeleton>()), nullptr);
    // P is the position the focus is seen from, and ahead is the path direction used when the
    // focus agent isn't found.
    const Vector3 P(0, 0, 0), ahead(0, 0, 1);
    float damping = 0.0f;

    struct Case
    {
        Key mKey;
        float mYaw;
    } cases[] = {
        {Focus("east"), 90.0f},
        {Focus("west"), -90.0f},
        {Focus("rig"), 180.0f},
        {Focus("rig", "hand"), 116.565051f}, // the hand at (20, 0, -10)
        {Focus("rig", "nose"), 180.0f},             // a missing bone: the agent's node
        {Focus("nobody"), 0.0f},                    // a missing agent: the path direction
    };
    // Magnitudes are compared because a half turn may read as 180 or -180.
    for (const Case& c : cases)
        EXPECT_NEAR(std::fabs(YawOf(mValue->GetFocusRotation(c.mKey, P, ahead))), std::fabs(c.mYaw), 1e-3f)
            << c.mYaw;

    // Two keys whose rotations differ by at most 0.001 give the first, without blending.
    mValue->mCompressedPathInfoKeys.AddKey(0.0f, Focus("east", "", 10.0f), eTangentKnot);
    // The two targets are 0.001 / 10 = 0.0001 radians apart as seen from P, so their quaternions
    // differ by far less than 0.001. The damping is then the first key's 10 as well, not the 15
    // that lies halfway between the keys.
    mValue->mCompressedPathInfoKeys.AddKey(1.0f, Focus("eastish", "", 20.0f), eTangentKnot);
    const Quaternion first = mValue->GetFocusRotation(Focus("east"), P, ahead);
    EXPECT_EQ(mValue->GetFacingRotation(0.5f, P, ahead, damping), first);
    EXPECT_EQ(damping, 10.0f);
    // Keys that differ blend between their rotations.
    mValue->mCompressedPathInfoKeys.mSamples.Clear();
    // Halfway between east at 90 degrees and the rig at 180 the heading is 135. Outside the key
    // range the nearest key holds, so times 2 and -1 give the headings of the last and first keys.
    mValue->mCompressedPathInfoKeys.AddKey(0.0f, Focus("east", "", 10.0f), eTangentKnot);
    mValue->mCompressedPathInfoKeys.AddKey(1.0f, Focus("rig", "", 20.0f), eTangentKnot);
    EXPECT_NEAR(YawOf(mValue->GetFacingRotation(0.5f, P, ahead, damping)), 135.0f, 1e-2f);
    EXPECT_NEAR(std::fabs(YawOf(mValue->GetFacingRotation(2.0f, P, ahead, damping))), 180.0f, 1e-3f); // past the last key
    EXPECT_EQ(damping, 20.0f);
    EXPECT_NEAR(YawOf(mValue->GetFacingRotation(-1.0f, P, ahead, damping)), 90.0f, 1e-3f); // before the first
    // Keys less than 1e-6 s apart give the first key's rotation.
    mValue->mCompressedPathInfoKeys.mSamples.Clear();
    mValue->mCompressedPathInfoKeys.AddKey(0.0f, Focus("east"), eTangentKnot);
    // Time 2e-7 lies 0.4 of the way between these keys, so a blend would clearly turn away from
    // east. The short interval is never used as a divisor.
    mValue->mCompressedPathInfoKeys.AddKey(5e-7f, Focus("west"), eTangentKnot);
    EXPECT_NEAR(YawOf(mValue->GetFacingRotation(2e-7f, P, ahead, damping)), 90.0f, 1e-3f);
}

// Equality is exact here, so the expected value has to take the same arithmetic steps as
// GetFocusRotation: square root of the squared length, then three divisions.
TEST_F(CompressedPathBlockingValueTest, FocusDirectionsAreDividedByTheirLength)
{
    // The direction toward the focus is divided by its length component by component (a
    // reciprocal gives other bits, and so another heading).
    struct Row
    {
        const char* mName;
        Vector3 mAt;
    } rows[] = {
        {"near", Vector3(0.1f, 0.2f, 0.3f)},
        {"up", Vector3(0.3f, 0.7f, 0.2f)},
        {"far", Vector3(3.0f, -4.0f, 12.5f)},
    };
    for (const Row& row : rows)
    {
        Other(row.mName, row.mAt);
        const float length = std::sqrt(row.mAt.LengthSquared());
        Quaternion expected;
        // The focus is seen from the origin, so its position is also the direction. The height
        // stays in, so the rotation pitches as well as yaws.
        expected.SetDirection(Vector3(row.mAt.x / length, row.mAt.y / length, row.mAt.z / length));
        EXPECT_EQ(mValue->GetFocusRotation(Focus(row.mName), Vector3(), Vector3(0, 0, 1)), expected) << row.mName;
    }
}

// The path runs 10 units in 10 seconds, so x equals the time that was used. Binding through the
// child follows its parent: x is 4 from the parent's mSyncTime although the call passes time 1.
// Once the child completes, the passed time counts again and x is 1.
TEST_F(CompressedPathBlockingValueTest, TheBoundControllerGivesTheTimeUntilItCompletes)
{
    mValue->AddKey(0.0f, Transform(Quaternion(), Vector3(0, 0, 0)), eTangentKnot);
    mValue->AddKey(10.0f, Transform(Quaternion(), Vector3(10, 0, 0)), eTangentKnot);
    Ptr<PlaybackController> parent(new PlaybackController());
    Ptr<PlaybackController> child(new PlaybackController());
    child->SetParent(parent.Get());
    parent->mSyncTime = 4.0f;
    // The count is taken as a baseline, so the test needs no assumption about callbacks a new
    // controller may already hold.
    const int32_t before = child->mCompleteCallbacks.Count();
    mValue->SetPlaybackController(child.Get());
    EXPECT_EQ(mValue->GetBoundController(), parent.Get());
    EXPECT_EQ(child->mCompleteCallbacks.Count(), before + 1);
    EXPECT_NEAR(Evaluate(1.0f).mValue.mTrans.x, 4.0f, 1e-4f);
    // Killing the child runs its completion callback, which clears the binding and takes itself
    // off the list. The Ptr keeps the child alive so the list can still be counted.
    child->Kill();
    EXPECT_EQ(mValue->GetBoundController(), nullptr);
    EXPECT_EQ(child->mCompleteCallbacks.Count(), before);
    EXPECT_NEAR(Evaluate(1.0f).mValue.mTrans.x, 1.0f, 1e-4f);
}

// Bound again through another controller, the value leaves the first one: that controller's
// completion no longer unbinds it from the playback that now drives it.
TEST_F(CompressedPathBlockingValueTest, ABindingThroughAnotherControllerLeavesTheFirst)
{
    mValue->AddKey(0.0f, Transform(Quaternion(), Vector3(0, 0, 0)), eTangentKnot);
    mValue->AddKey(10.0f, Transform(Quaternion(), Vector3(10, 0, 0)), eTangentKnot);
    Ptr<PlaybackController> parents[2] = {Ptr<PlaybackController>(new PlaybackController()),
                                          Ptr<PlaybackController>(new PlaybackController())};
    Ptr<PlaybackController> children[2] = {Ptr<PlaybackController>(new PlaybackController()),
                                           Ptr<PlaybackController>(new PlaybackController())};
    int32_t before[2];
    for (int i = 0; i < 2; ++i)
    {
        children[i]->SetParent(parents[i].Get());
        // The parents stand at 3 and 4 seconds, so x tells which of them drives the path.
        parents[i]->mSyncTime = 3.0f + float(i);
        before[i] = children[i]->mCompleteCallbacks.Count();
    }
    mValue->SetPlaybackController(children[0].Get());
    // The second binding must take its callback off children[0] before it adds one to children[1].
    // Otherwise the first child's Kill would clear a binding it no longer owns.
    mValue->SetPlaybackController(children[1].Get());
    EXPECT_EQ(mValue->GetBoundController(), parents[1].Get());
    EXPECT_EQ(children[0]->mCompleteCallbacks.Count(), before[0]);
    EXPECT_EQ(children[1]->mCompleteCallbacks.Count(), before[1] + 1);
    children[0]->Kill();
    EXPECT_EQ(mValue->GetBoundController(), parents[1].Get());
    EXPECT_NEAR(Evaluate(1.0f).mValue.mTrans.x, 4.0f, 1e-4f);
    children[1]->Kill();
    EXPECT_EQ(mValue->GetBoundController(), nullptr);
    EXPECT_EQ(children[1]->mCompleteCallbacks.Count(), before[1]);
}

// The callback refers to the value, so the value's destructor has to remove it from the child. The
// reset in TearDown then finds nothing left to destroy.
TEST_F(CompressedPathBlockingValueTest, AValueDestroyedWhileBoundLeavesNoCallback)
{
    Ptr<PlaybackController> parent(new PlaybackController());
    Ptr<PlaybackController> child(new PlaybackController());
    child->SetParent(parent.Get());
    const int32_t before = child->mCompleteCallbacks.Count();
    mValue->SetPlaybackController(child.Get());
    ASSERT_EQ(child->mCompleteCallbacks.Count(), before + 1);
    mValue.reset();
    EXPECT_EQ(child->mCompleteCallbacks.Count(), before);
    child->Kill(); // would call into the deleted value
}

// The clone is a plain keyframed transform: it has no agent, focus keys or damping, and it keeps
// the name and the path keys. At time 1 of 2 it is halfway, at x = 2, with the full stored heading
// of 90.
TEST_F(CompressedPathBlockingValueTest, AClonePlaysThePathAlone)
{
    mValue->AddKey(0.0f, Transform(Yaw(90.0f), Vector3(0, 0, 0)), eTangentKnot);
    mValue->AddKey(2.0f, Transform(Yaw(90.0f), Vector3(4, 0, 0)), eTangentKnot);
    mValue->mCompressedPathInfoKeys.AddKey(0.0f, Focus("nobody"), eTangentKnot);
    mValue->mName = Symbol("walker");
    std::unique_ptr<AnimationValueInterfaceBase> clone(mValue->Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetMetaClassDescription(), GetMetaClassDescription<KeyframedValue<Transform>>());
    EXPECT_EQ(clone->mName, Symbol("walker"));
    Step(20); // a damped turn would not reach 90 in one short step
    ComputedValue<Transform> out;
    clone->ComputeValue(&out, nullptr, 1.0f, kContributionOnes);
    EXPECT_NEAR(out.mValue.mTrans.x, 2.0f, 1e-4f);
    EXPECT_NEAR(YawOf(out.mValue.mRot), 90.0f, 1e-3f);
    // The source still reports its own class, so the plain type seen on the clone comes from Clone
    // and not from a shared description.
    EXPECT_EQ(GetMetaClassDescription<CompressedPathBlockingValue>(), mValue->GetMetaClassDescription());
}
