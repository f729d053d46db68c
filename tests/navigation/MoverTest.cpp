// The mover: absolute, layered and root-motion tracks written into the agent's node once per
// frame; the animation manager's route to it; and a path mover walking a found path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "NavigationTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/SingleValue.h"
#include "animation/WalkPath.h"
#include "navigation/Mover.h"
#include "platform/GameLoop.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/WalkBoxes.h"

namespace
{
// The clock that Step moves by hand. FrameClock reads it through FakeMilliseconds, so a frame
// lasts as long as the test says and not as long as the machine takes.
uint32_t sNow = 0;
uint32_t FakeMilliseconds()
{
    return sNow;
}

::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float eps = 1e-4f)
{
    // The tolerance holds for each axis on its own, not for the distance between the points. A NaN
    // component makes its comparison false, so it is reported as a mismatch and doesn't slip
    // through.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

// A track whose absolute-node form (what the mixer asks of it under a relative-motion
// controller) is its value as a velocity.
class RootMotionValue : public SingleValue<Transform>
{
public:
    void ComputeAbsoluteNodeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override
    {
        ComputeValue(pOut, pController, time, pContribution);
    }
};

// One agent in a scene under a hand-driven clock. The fixture owns the tracks and animations that
// the tests hand to movers and controllers by plain pointer, so they must live here and not as
// locals of a test.
class MoverTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        // Takes the current reading before the source is swapped, so the fake clock carries on
        // from the real one and the change brings no jump in time.
        sNow = FrameClock::ReadMilliseconds();
        FrameClock::SetTimeSource(&FakeMilliseconds);
        FrameClock::SetTimeScale(1.0f);
        mpScene = NewScene("yard");
        mAgent = mpScene->CreateAgent(String("mover"), WriteChain("mover", {}), Vector3(), Quaternion(), false, false);
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // The order matters. Controllers go first, while the values their mixer entries point at
        // still exist; then the values and animations are freed. The clock's scale and source are
        // put back so later tests don't read sNow, and the agent is let go before the base fixture
        // goes down.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mValues.clear();
        mAnimations.clear();
        FrameClock::SetTimeScale(1.0f);
        FrameClock::SetTimeSource(nullptr);
        mhBoxes.Clear();
        mAgent = nullptr;
        NavigationFixture::TearDown();
    }

    // One frame of dt seconds.
    void Step(uint32_t milliseconds)
    {
        // The time must be advanced before Tick, which is where the clock picks it up. At scale 1,
        // Step(80) makes a frame of 0.08 s; at scale 0 the same call makes a frame of no length.
        sNow += milliseconds;
        FrameClock::Tick();
    }

    // A playing controller of 100 s, far longer than the fraction of a second these tests step
    // through, so it ends when a test kills it and not by running out. The flags are added to
    // those the constructor set.
    Ptr<PlaybackController> Playing(uint32_t flags = 0)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->mFlags |= flags;
        c->SetLength(100.0f);
        c->Play();
        return c;
    }

    // Makes a track that mValues owns. The plain pointer is returned so that a test can change
    // mValue between frames and see whether the mover picks it up. With rootMotion set, the track
    // is the subclass that also answers for the absolute-node form.
    SingleValue<Transform>* Value(const char* name, const Transform& value, uint32_t flags = 0, bool rootMotion = false)
    {
        SingleValue<Transform>* p = rootMotion ? new RootMotionValue() : new SingleValue<Transform>();
        p->mName = Symbol(name);
        p->mValue = value;
        p->mFlags |= flags;
        mValues.emplace_back(p);
        return p;
    }

    // Finds or makes the mover on the agent and ties it to the agent. A failed EXPECT doesn't
    // leave the function, so null can come back and callers assert on the result before using it.
    Mover* NewMover()
    {
        Mover* pMover = Mover::GetOrCreate(mAgent.Get());
        EXPECT_NE(pMover, nullptr);
        if (pMover)
            pMover->SetAgent(mAgent);
        return pMover;
    }

    // The local transform, the same one the tests write with SetLocalTransform, so both sides of a
    // comparison are in one frame.
    Vector3 NodePos() const { return mAgent->mpNode->GetLocalTransform().mTrans; }

    Scene* mpScene = nullptr;
    Ptr<Agent> mAgent;
    // Freed after every controller is gone (the mixers' entries point at them).
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    // A Ptr does not own an animation: the test does, until every controller is gone.
    std::vector<std::unique_ptr<Animation>> mAnimations;
    // Keeps the walk boxes that the path test registers. It is cleared in TearDown, ahead of the
    // base fixture's own cleanup.
    HandleBase mhBoxes;
};
} // namespace

// Follows one track through the values 5, 7 and 9. The node takes a new value when time has passed
// or the mover has been marked; otherwise the old placement stays.
TEST_F(MoverTest, AnAbsoluteTrackPlacesTheAgentAndNoTimeMeansNoWriteUnlessDirty)
{
    Mover* pMover = NewMover();
    ASSERT_NE(pMover, nullptr);
    EXPECT_EQ(Mover::GetOrCreate(mAgent.Get()), pMover);
    Ptr<PlaybackController> c = Playing();
    SingleValue<Transform>* pValue = Value("absoluteNode", Transform(Quaternion(), Vector3(5, 0, 0)));
    pMover->AddAnimation(c, Ptr<Animation>());
    pMover->AddAnimationValue(c, pValue);

    // From here Step(100) moves the clock but yields a frame time of zero, which leaves the dirty
    // mark as the one reason for an update to write.
    FrameClock::SetTimeScale(0.0f);
    Step(100);
    pMover->Update(); // dirty: runs although no time passed
    EXPECT_TRUE(Near(NodePos(), Vector3(5, 0, 0)));
    pValue->mValue.mTrans = Vector3(7, 0, 0);
    Step(100);
    pMover->Update();
    EXPECT_TRUE(Near(NodePos(), Vector3(5, 0, 0)));
    // The controller is already known, so no second entry is made, as the size check below
    // confirms. The mark alone lets the 7 through that the update before had ignored.
    pMover->AddAnimation(c, Ptr<Animation>()); // same controller: only marks the mover
    pMover->Update();
    EXPECT_TRUE(Near(NodePos(), Vector3(7, 0, 0)));
    EXPECT_EQ(pMover->mControllers.size(), 1u);

    // Disabled: nothing is written, whatever the track says.
    FrameClock::SetTimeScale(1.0f);
    // UpdateAll is used here as it is the route a frame takes. The 9 set while the mover is off
    // isn't lost: the first frame after it is enabled again reads the track and writes it.
    pMover->SetEnabled(false);
    pValue->mValue.mTrans = Vector3(9, 0, 0);
    Step(100);
    Mover::UpdateAll();
    EXPECT_TRUE(Near(NodePos(), Vector3(7, 0, 0)));
    pMover->SetEnabled(true);
    Step(100);
    Mover::UpdateAll();
    EXPECT_TRUE(Near(NodePos(), Vector3(9, 0, 0)));
}

// The track's value is (0, 0, 1) per second and the node faces +x, so forward in the agent's frame
// becomes +x in its parent's. A frame of 0.1 s gives x = 0.1 and a further 0.08 s gives 0.18.
TEST_F(MoverTest, RootMotionIsAVelocityInTheAgentsFrameAndAScriptMoveIsContinuedFrom)
{
    Quaternion facingX;
    facingX.SetDirection(Vector3(1, 0, 0));
    mAgent->mpNode->SetLocalTransform(Transform(facingX, Vector3()));
    // Runs the same motion through both routes to root motion: by the track's name, then by the
    // controller's flag. The expected positions are the same for the two.
    for (uint32_t flags : {0u, Mover::kControllerRelativeFlag})
    {
        mAgent->mpNode->SetLocalTransform(Transform(facingX, Vector3()));
        Mover* pMover = NewMover();
        ASSERT_NE(pMover, nullptr);
        Ptr<PlaybackController> c = Playing(flags);
        // Without the controller flag the track must be named "relativeNode"; with it, an
        // "absoluteNode" track is root motion too.
        const char* name = flags ? "absoluteNode" : "relativeNode";
        pMover->AddAnimation(c, Ptr<Animation>());
        // The flagged pass needs a RootMotionValue, because the mixer then asks the track for its
        // absolute-node form. The unflagged pass uses a plain value.
        pMover->AddAnimationValue(c, Value(name, Transform(Quaternion(), Vector3(0, 0, 1)), 0, flags != 0));
        // The first update takes the node as placed from outside.
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3()));
        Step(100);
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3(0.1f, 0, 0), 1e-4f)) << name;
        Step(80);
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3(0.18f, 0, 0), 1e-4f)) << name;

        // Moved from outside between frames: this frame continues from there.
        mAgent->mpNode->SetLocalTransform(Transform(facingX, Vector3(10, 0, 0)));
        // The frame that notices the outside move takes x = 10 as its new base and adds no motion,
        // although 0.1 s has passed. The velocity counts again from the next frame, which ends at
        // 10.1.
        Step(100);
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3(10, 0, 0), 1e-4f)) << name;
        Step(100);
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3(10.1f, 0, 0), 1e-4f)) << name;

        // A completed controller stops contributing; the node keeps the last base.
        c->Kill();
        // The entry is gone as soon as Kill returns, with no update in between.
        EXPECT_TRUE(pMover->mControllers.empty()) << name;
        Step(100);
        pMover->Update();
        EXPECT_TRUE(Near(NodePos(), Vector3(10.1f, 0, 0), 1e-4f)) << name;
        // Destroys the mover along with the node's other objects. Without this the second pass
        // would get the same mover back, with its base from the first pass, and its first update
        // wouldn't be a first one.
        mAgent->mpNode->DestroyAllObjects();
        EXPECT_EQ(Mover::Find(mAgent.Get()), nullptr);
    }
}

// Tries the right type under a wrong name, then the right name with a wrong type. Both are turned
// down before a mixer is made, so the mixer pointers stay null and an update leaves the node at
// the origin.
TEST_F(MoverTest, OtherNamesAndTypesAreNotMoverValues)
{
    Mover* pMover = NewMover();
    ASSERT_NE(pMover, nullptr);
    Ptr<PlaybackController> c = Playing();
    pMover->AddAnimationValue(c, Value("headNode", Transform(Quaternion(), Vector3(3, 0, 0))));
    auto* pFloat = new SingleValue<float>();
    pFloat->mName = Symbol("absoluteNode");
    mValues.emplace_back(pFloat);
    pMover->AddAnimationValue(c, pFloat);
    EXPECT_EQ(pMover->mAbsoluteMixer, nullptr);
    EXPECT_EQ(pMover->mRelativeMixer, nullptr);
    Step(100);
    pMover->Update();
    EXPECT_TRUE(Near(NodePos(), Vector3()));
}

// Nothing here calls NewMover: the mover has to come into being inside ApplyAnimation and be bound
// to the agent there. That is why Find, which doesn't create one, is used for the check.
TEST_F(MoverTest, TheAnimationManagerHandsMovingAnimationsToTheAgentsMover)
{
    mAnimations.emplace_back(new Animation());
    Ptr<Animation> animation(mAnimations.back().get());
    auto* pValue = new SingleValue<Transform>();
    pValue->mName = Symbol("absoluteNode");
    pValue->mValue = Transform(Quaternion(), Vector3(2, 0, 3));
    pValue->SetKind(eAnimKind_Mover);
    animation->AddValue(pValue);
    Ptr<PlaybackController> c = Playing();
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    ASSERT_NE(pManager, nullptr);
    pManager->ApplyAnimation(c, animation, -1);
    Mover* pMover = Mover::Find(mAgent.Get());
    ASSERT_NE(pMover, nullptr);
    EXPECT_EQ(pMover->mpAgent.Get(), mAgent.Get());
    // The frame's "Movers" step is the engine's.
    Step(100);
    const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
    ASSERT_TRUE(steps.HasAction("Movers"));
    // Looks the step up by name and runs its action instead of calling Mover::UpdateAll, so the
    // test also fails if the step isn't registered with the game loop.
    steps.Get(steps.Find("Movers")).mAction();
    EXPECT_TRUE(Near(NodePos(), Vector3(2, 0, 3)));
    c->Kill();
}

TEST_F(MoverTest, APathMoverWalksTheFoundPathFromBoxToBox)
{
    auto* pBoxes = new WalkBoxes();
    // Two boxes joined by a corridor: an L of unit cells.
    const Vector3 cells[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {2, 0, 2}};
    for (const Vector3& c : cells)
    {
        // Two triangles make a unit square, split along the diagonal from (1, 0, 0) to (0, 0, 1)
        // and wound the same way. Neighbouring cells repeat the same corner positions along their
        // common edge.
        pBoxes->AddTri(c, c + Vector3(1, 0, 0), c + Vector3(0, 0, 1), false);
        pBoxes->AddTri(c + Vector3(1, 0, 1), c + Vector3(0, 0, 1), c + Vector3(1, 0, 0), false);
    }
    mhBoxes = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<WalkBoxes>(), pBoxes, false,
                                                             ResourceAddress(Symbol("yard.wbox"), eResourceScheme_Locator));
    mAgent->GetAgentProps()->SetKeyValue(Symbol("Walk Animator - Walk Boxes"), Handle<WalkBoxes>(mhBoxes));
    // The middle of the first cell; the goal below is the middle of the last one. A straight line
    // between them would pass over ground that no cell covers.
    mAgent->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.5f, 0, 0.5f)));
    mAgent->mpNode->Invalidate();
    PropertySet::RunDeferredCallbacks();

    PathMover* pWalker = PathMover::GetOrCreate(mAgent.Get());
    ASSERT_NE(pWalker, nullptr);
    pWalker->SetAgent(mAgent);
    const Vector3 goal(2.5f, 0, 2.5f);
    Ptr<PlaybackController> c = pWalker->MoveTo(goal);
    ASSERT_TRUE(c) << "no walk started";
    // The cast is unchecked, so it holds only as long as MoveTo builds a WalkPath.
    const auto* pPath = static_cast<const WalkPath*>(pWalker->mpPath);
    ASSERT_NE(pPath, nullptr);
    EXPECT_GE(pPath->GetNumSegments(), 2); // the corner cannot be cut
    // Straight to the inner corner (2, 0, 1) and on to the goal.
    EXPECT_NEAR(pPath->GetLength(), 2.0f * std::sqrt(2.5f), 1e-3f);

    Vector3 last = NodePos();
    float walked = 0.0f;
    // The limit is 200 frames of 50 ms, or 10 s of walking. A walker that doesn't arrive leaves
    // the loop there and fails the check after it, where an open loop would hang.
    for (int frame = 0; frame < 200 && pWalker->IsPathing(); ++frame)
    {
        Step(50);
        // The path mover runs before the movers, as the node gets its new placement from them. The
        // position is read after both, so it belongs to this frame.
        pWalker->Update();
        Mover::UpdateAll();
        mAgent->mpNode->Invalidate();
        const Vector3 now = NodePos();
        // Adds up straight steps between frames. The step that spans the corner is a little
        // shorter than the path around it, hence the wider tolerance of 0.05 on the total of about
        // 3.162, twice the square root of 2.5.
        walked += (now - last).Length();
        // Every position the agent passes through is on the walk boxes.
        EXPECT_NE(pBoxes->GetTriangleAtPos(now), -1) << frame;
        last = now;
    }
    EXPECT_FALSE(pWalker->IsPathing());
    EXPECT_TRUE(Near(NodePos(), goal, 1e-3f));
    EXPECT_NEAR(walked, 2.0f * std::sqrt(2.5f), 0.05f);
}

// The query must give the rotation the absolute tracks blend to, before additive parts are put on
// top. The node's own rotation has both, so the test compares the two against facingX and expects
// them to differ.
TEST_F(MoverTest, PathBlockingTurnsFromTheMoversBlendedPlacement)
{
    const CompressedPathBlockingValue::MoverQuery query = CompressedPathBlockingValue::GetMoverQuery();
    ASSERT_NE(query, nullptr) << "the engine's navigation installs it";
    Quaternion rotation;
    // Without a mover the query returns false, so a caller must look at the result before it uses
    // the rotation.
    EXPECT_FALSE(query(mAgent.Get(), rotation)); // no mover yet
    Mover* pMover = NewMover();
    ASSERT_NE(pMover, nullptr);
    Ptr<PlaybackController> c = Playing();
    Quaternion facingX;
    facingX.SetDirection(Vector3(1, 0, 0));
    pMover->AddAnimation(c, Ptr<Animation>());
    pMover->AddAnimationValue(c, Value("absoluteNode", Transform(facingX, Vector3(1, 0, 0))));
    // An additive part turns the written placement further; the blended base is before it.
    Quaternion quarter;
    quarter.SetDirection(Vector3(0, 0, -1));
    pMover->AddAnimationValue(c, Value("absoluteNode", Transform(quarter, Vector3()), eAnimValue_Additive));
    Step(100);
    pMover->Update();
    ASSERT_TRUE(query(mAgent.Get(), rotation));
    // The absolute value is taken because q and -q are the same rotation. A result of 1 means
    // equal orientations; below 0.9, as asked of the node next, means more than about 51 degrees
    // apart, from 2·acos(0.9).
    EXPECT_NEAR(std::fabs(Dot(rotation, facingX)), 1.0f, 1e-4f);
    EXPECT_LT(std::fabs(Dot(mAgent->mpNode->GetLocalTransform().mRot, facingX)), 0.9f);
}
