// The path mover over a fake straight path: the walk's controller, the speed without and with a
// forward value, the distance limit, the heading and the turn, walks that cannot start, a new walk
// while walking, and the mover's description.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/AnimationManager.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/WalkBoxes.h"

namespace
{
// Walks one agent along fake polylines and checks the path mover's distance, speed, heading and
// controller after each frame. The fake services capture nothing, so they reach their settings and
// logs through the file's static variables, which SetUp resets before each test. Time stands still
// until Step advances the fake clock and ticks it; the mover then moves when the test calls Update
// or Periodic::UpdateAll. Placements reach a fake agent mover that only records them, so they are
// read from the mover's placement value and not from the agent's node.
uint32_t sPathMoverNow = 0;
uint32_t PathMoverFakeMilliseconds() { return sPathMoverNow; }

// A polyline from the start point through the corners; the search joins start and destination
// through sCorners, or fails when sReachable is false.
struct FakePath
{
    std::vector<Vector3> mPoints;
};
// Read only while a path is searched: the points are copied into the path, so a later change
// leaves a running walk alone.
std::vector<Vector3> sCorners;
bool sReachable = true;
// Paths created and not yet deleted. TearDown expects 0, so a walk that loses its path fails
// whichever test started it.
int sLivePaths = 0;
int sMadePaths = 0;

// Sums the segments between neighbouring points; no points or a single one give 0. (0,0,0),
// (1,0,0), (1,3,0) measure 1 + 3 = 4.
float FakeLength(const void* pPath)
{
    const auto& points = static_cast<const FakePath*>(pPath)->mPoints;
    float length = 0.0f;
    for (size_t i = 1; i < points.size(); ++i)
        length += (points[i] - points[i - 1]).Length();
    return length;
}

// Uses up the distance segment by segment and interpolates in the one where it runs out. On
// (0,0,0), (1,0,0), (1,3,0) a distance of 1.5 leaves 0.5 for the second segment and gives
// (1,0.5,0). Negative distances give the first point, those beyond the end the last.
Vector3 FakePointAt(const void* pPath, float distance)
{
    const auto& points = static_cast<const FakePath*>(pPath)->mPoints;
    if (points.empty())
        return Vector3();
    for (size_t i = 1; i < points.size(); ++i)
    {
        const float segment = (points[i] - points[i - 1]).Length();
        // A segment of length 0 is taken only when the distance is 0 or less, and then the factor
        // below is 0, so nothing is divided by zero.
        if (distance <= segment)
            return points[i - 1] + (points[i] - points[i - 1]) * (distance > 0.0f ? distance / segment : 0.0f);
        distance -= segment;
    }
    return points.back();
}

struct FakePathTo
{
    bool mEnable = true;
    float mMaxLength = 1000.0f;
    std::vector<float> mRecorded;
};
// Points at a local of the test that sets it, so such a test must end its walks before it returns.
// While it is null, walks start without these settings.
FakePathTo* spPathTo = nullptr;

// What reached the agent's mover.
struct MoverRecord
{
    // Neither pointer is owned; they serve for comparing identities while the test holds the
    // controller and the mover lives.
    PlaybackController* mpController;
    AnimationValueInterfaceBase* mpValue;
};
std::vector<MoverRecord> sMoverValues;
// Only the address matters: it gives the manager a mover that is not null, and the fake add
// function ignores it.
int sMoverToken = 0;

PathMoverServices FakeServices()
{
    PathMoverServices s;
    s.mpCreatePath = [](WalkBoxes*) -> void* {
        ++sLivePaths;
        ++sMadePaths;
        return new FakePath();
    };
    // The path travels as void*, so it must be cast back to the type that was created for its
    // points to be freed.
    s.mpDeletePath = [](void* p) {
        --sLivePaths;
        delete static_cast<FakePath*>(p);
    };
    s.mpFindPath = [](WalkBoxes&, const Vector3& start, const Vector3& destination, float radius, void* pPath,
                      int32_t flags) {
        // Checked at each search in each test. EXPECT is needed here, since a fatal ASSERT returns
        // without a value and would not compile in a lambda that returns bool.
        EXPECT_EQ(radius, 0.0f);
        EXPECT_EQ(flags, 0);
        // Fails before touching the path, which stays empty and still has to be deleted by the
        // caller.
        if (!sReachable)
            return false;
        auto& points = static_cast<FakePath*>(pPath)->mPoints;
        // Appends without clearing, which relies on a new path for each search. The start comes
        // first, so distance 0 lies where the walk begins.
        points.push_back(start);
        points.insert(points.end(), sCorners.begin(), sCorners.end());
        points.push_back(destination);
        return true;
    };
    s.mpGetLength = &FakeLength;
    s.mpGetPointAt = &FakePointAt;
    s.mpFindPathTo = [](Agent*) -> void* { return spPathTo; };
    s.mpGetPathToSettings = [](void* p, bool& enable, float& maxLength) {
        enable = static_cast<FakePathTo*>(p)->mEnable;
        maxLength = static_cast<FakePathTo*>(p)->mMaxLength;
    };
    s.mpRecordWalk = [](void* p, float distance) { static_cast<FakePathTo*>(p)->mRecorded.push_back(distance); };
    return s;
}

// Turns the forward axis +z by the rotation and measures its angle in the ground plane, in
// degrees: +z gives 0 and +x gives atan2(1, 0), which is 90.
float PathMoverYawOf(const Quaternion& q)
{
    const Vector3 f = Vector3(0, 0, 1) * q;
    return std::atan2(f.x, f.z) * 57.29578f;
}

// A scene with one agent, "hero", standing unrotated at the origin, with walk boxes named in its
// properties. The service tables it replaces are global, so they are saved first and put back at
// the end.
class PathMoverTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        // Made once and left in place, so later tests in the same process find it and skip this.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&PathMoverFakeMilliseconds);
        // The first tick takes 1000 as its base, so the first Step measures only its own
        // milliseconds.
        sPathMoverNow = 1000;
        FrameClock::Tick();
        sCorners.clear();
        sReachable = true;
        sLivePaths = sMadePaths = 0;
        sMoverValues.clear();
        spPathTo = nullptr;
        // Must come before the fakes are set, or TearDown would put the fakes back.
        mSavedPathServices = GetPathMoverServices();
        SetPathMoverServices(FakeServices());
        mSavedManagerServices = GetAnimationManagerServices();
        AnimationManagerServices manager;
        manager.mpGetMover = [](Agent*) -> void* { return &sMoverToken; };
        manager.mpMoverAddValue = [](void*, PlaybackController* c, AnimationValueInterfaceBase* v) {
            sMoverValues.push_back({c, v});
        };
        SetAnimationManagerServices(manager);

        mpClassProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = "room";
        mpScene->mbActive = true;
        mHero = mpScene->CreateAgent("hero", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mhBoxes = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<WalkBoxes>(), new WalkBoxes(), false,
                                                                 ResourceAddress(Symbol("floor.wbox"), eResourceScheme_Locator));
        // The mover finds its walk boxes through this property; an empty handle here keeps a walk
        // from starting.
        mHero->GetAgentProps()->SetKeyValue(Symbol("Walk Animator - Walk Boxes"), Handle<WalkBoxes>(mhBoxes));
    }
    void TearDown() override
    {
        // The test's own reference goes before the scene that made the agent.
        mHero = nullptr;
        mpScene->Close();
        delete mpScene;
        // Killing comes first, so that controllers nobody refers to any more can then be deleted.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // Counted after the scene and controllers are gone but before the services are restored,
        // as paths made by the fake must be deleted by the fake too.
        EXPECT_EQ(sLivePaths, 0);
        SetPathMoverServices(mSavedPathServices);
        SetAnimationManagerServices(mSavedManagerServices);
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        mhBoxes.Clear();
        // Held until the scene is deleted, because the agent was created from this set's handle.
        mpClassProps.reset();
        SceneFixture::TearDown();
    }
    // Makes one frame of the given length, so Step(100) is a frame step of 0.1 s. It does not
    // update the mover.
    void Step(uint32_t milliseconds)
    {
        sPathMoverNow += milliseconds;
        FrameClock::Tick();
    }
    // An agent has one mover, so a second call returns the same object with the scale and other
    // state an earlier walk left in it.
    PathMover* Mover()
    {
        PathMover* p = PathMover::GetOrCreate(mHero.Get());
        p->SetAgent(mHero);
        return p;
    }

    PathMoverServices mSavedPathServices;
    AnimationManagerServices mSavedManagerServices;
    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mHero;
    HandleBase mhBoxes;
};
} // namespace

TEST_F(PathMoverTest, AWalkPlaysUnderItsOwnControllerAndPlacesTheAgentAtTheStart)
{
    PathMover* pMover = Mover();
    Ptr<PlaybackController> c = pMover->MoveTo(Vector3(10, 0, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c.Get(), pMover->mpController.Get());
    EXPECT_EQ(c->mName, Symbol("hero - Path mover controller"));
    EXPECT_EQ(c->mPriority, -599);
    EXPECT_EQ(c->mLength, 1.0f);
    EXPECT_NE(c->mFlags & PlaybackController::eFlagLooping, 0u);
    EXPECT_NE(c->mFlags & PlaybackController::eFlagDrift, 0u);
    EXPECT_EQ(c->GetScene(), mpScene);
    EXPECT_TRUE(pMover->IsPathing());
    // No frame has passed since the clock's base, so the whole path from the origin is still
    // ahead.
    EXPECT_EQ(pMover->GetDistanceRemaining(), 10.0f);
    // The placement value reaches the mover as kind 4 under the walk's controller.
    ASSERT_EQ(sMoverValues.size(), 1u);
    EXPECT_EQ(sMoverValues[0].mpController, c.Get());
    EXPECT_EQ(sMoverValues[0].mpValue, pMover->GetPlacementValue());
    EXPECT_EQ(pMover->GetPlacementValue()->mName, Symbol("absoluteNode"));
    EXPECT_EQ(pMover->GetPlacementValue()->GetKind(), 4);
    EXPECT_NE(pMover->GetPlacementValue()->mFlags & eAnimValue_RuntimeProperty, 0u);
    EXPECT_EQ(pMover->GetPlacementValue()->mValue.mTrans, Vector3(0, 0, 0));
}

TEST_F(PathMoverTest, WithoutAForwardValueTheSpeedIsOneUnitTimesScaleTimesTheScenesTimeScale)
{
    struct Case
    {
        float mScale;
        float mSceneTimeScale;
        float mPerFrame; // 100 ms frames
    } cases[] = {{1.0f, 1.0f, 0.1f}, {2.0f, 0.5f, 0.1f}, {3.0f, 1.0f, 0.3f}, {0.0f, 1.0f, 0.0f}};
    // The frame's distance is speed × scale × scene time scale × 0.1 s: the second case gives 1 ×
    // 2 × 0.5 × 0.1 = 0.1, the third 0.3.
    for (const Case& k : cases)
    {
        mpScene->mTimeScale = k.mSceneTimeScale;
        PathMover* pMover = Mover();
        pMover->mScale = k.mScale;
        Ptr<PlaybackController> c = pMover->MoveTo(Vector3(0, 0, 10));
        ASSERT_TRUE(c);
        for (int frame = 1; frame <= 3; ++frame)
        {
            Step(100);
            // Reaches the mover through the periodic list, without a direct call to its Update.
            Periodic::UpdateAll();
            EXPECT_NEAR(pMover->mDistanceAlongPath, k.mPerFrame * float(frame), 1e-5f) << k.mScale;
            // The scales act on the distance only and are not folded into the stored speed.
            EXPECT_EQ(pMover->mSpeed, 1.0f);
            EXPECT_NEAR(pMover->GetPlacementValue()->mValue.mTrans.z, k.mPerFrame * float(frame), 1e-5f);
        }
        // A scale of 0 holds the agent while its controller plays on.
        EXPECT_TRUE(pMover->IsPathing());
        // All cases share one mover, so the walk must end here; started over a running walk, the
        // next one would move at once and be a frame ahead.
        pMover->SetPath(nullptr);
        EXPECT_FALSE(pMover->IsPathing());
        EXPECT_TRUE(c->IsDone() || !c->IsActive());
    }
}

TEST_F(PathMoverTest, AForwardValueGivesTheSpeedFromItsTranslationZ)
{
    auto walk = std::make_unique<Animation>();
    walk->mLength = 2.0f;
    // With a single key the value is the same at any time, so the speed does not depend on where
    // the forward controller stands.
    auto* pRelative = new KeyframedValue<Transform>(
        MakeKeyframed<Transform>({{0.0f, Transform(Quaternion(), Vector3(0, 0, 2.5f)), eTangentKnot}}));
    pRelative->mName = Symbol("relativeNode");
    walk->AddValue(pRelative);
    PathMover* pMover = Mover();
    // The animation stays a local of the test, so the mover is given an empty pointer further
    // down, before the local goes.
    pMover->SetForwardAnimation(Ptr<Animation>(walk.get()));
    ASSERT_TRUE(pMover->mpForwardController);
    EXPECT_EQ(pMover->mpForwardController->mName, Symbol("hero - Path mover forward velocity controller"));
    EXPECT_EQ(pMover->mpForwardController->mLength, 2.0f);
    EXPECT_EQ(pMover->mpForwardValue, pRelative);
    ASSERT_TRUE(pMover->MoveTo(Vector3(0, 0, 10)));
    Step(100);
    pMover->Update();
    EXPECT_NEAR(pMover->mSpeed, 2.5f, 1e-6f);
    // 2.5 units per second over 0.1 s.
    EXPECT_NEAR(pMover->mDistanceAlongPath, 0.25f, 1e-6f);
    EXPECT_NEAR(pMover->mpForwardController->mSyncTime, 0.1f, 1e-6f);
    // Without the value the speed is 1 again.
    pMover->SetForwardAnimation(Ptr<Animation>());
    EXPECT_FALSE(pMover->mpForwardController);
    Step(100);
    pMover->Update();
    EXPECT_EQ(pMover->mSpeed, 1.0f);
    // The walk goes on from where it was: 0.25 + 1 × 0.1.
    EXPECT_NEAR(pMover->mDistanceAlongPath, 0.35f, 1e-6f);
    pMover->SetPath(nullptr);
}

TEST_F(PathMoverTest, TheWalkEndsAtTheMaximumDistanceOrThePathsEndAndRecordsIt)
{
    FakePathTo pathTo;
    pathTo.mMaxLength = 0.25f;
    spPathTo = &pathTo;
    PathMover* pMover = Mover();
    Ptr<PlaybackController> c = pMover->MoveTo(Vector3(5, 0, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(pMover->mMaxDistanceToTravel, 0.25f);
    // The frames reach 0.1 and 0.2, and the third would reach 0.3 but is held at 0.25.
    for (int frame = 0; frame < 3; ++frame)
    {
        Step(100);
        pMover->Update();
    }
    EXPECT_EQ(pMover->mDistanceAlongPath, 0.25f); // clamped: the walk goes on until the next frame
    EXPECT_TRUE(pMover->IsPathing());
    EXPECT_TRUE(pathTo.mRecorded.empty());
    Step(100);
    // The limit was already reached, so this update ends the walk instead of moving: it drops path
    // and controller and reports the distance once.
    pMover->Update();
    EXPECT_EQ(pMover->mpPath, nullptr);
    EXPECT_FALSE(pMover->mpController);
    EXPECT_FALSE(c->IsActive());
    ASSERT_EQ(pathTo.mRecorded.size(), 1u);
    EXPECT_EQ(pathTo.mRecorded[0], 0.25f);

    // A short path ends at its length.
    pathTo.mMaxLength = 1000.0f;
    ASSERT_TRUE(pMover->MoveTo(Vector3(0.15f, 0, 0)));
    for (int frame = 0; frame < 3; ++frame)
    {
        Step(100);
        pMover->Update();
    }
    EXPECT_EQ(pMover->mpPath, nullptr);
    ASSERT_EQ(pathTo.mRecorded.size(), 2u);
    // The steps go to 0.1 and 0.2, and the third update finds the path's end passed. Only the
    // maximum clamps the distance, so 0.2 is recorded and not the path's 0.15.
    EXPECT_NEAR(pathTo.mRecorded[1], 0.2f, 1e-6f);
}

TEST_F(PathMoverTest, WalksThatCannotStartGiveNoControllerAndLeaveNoPath)
{
    FakePathTo pathTo;
    struct Case
    {
        const char* mWhat;
        bool mBoxes;
        bool mEnable;
        bool mReachable;
        Vector3 mDestination;
    } cases[] = {
        {"no walk boxes", false, true, true, Vector3(1, 0, 0)},
        {"pathing disabled", true, false, true, Vector3(1, 0, 0)},
        {"no path", true, true, false, Vector3(1, 0, 0)},
        {"zero length", true, true, true, Vector3(0, 0, 0)},
    };
    // Each row spoils one condition and leaves the others good, so a walk that does start points
    // at the check that failed.
    for (const Case& k : cases)
    {
        mHero->GetAgentProps()->SetKeyValue(Symbol("Walk Animator - Walk Boxes"),
                                            k.mBoxes ? Handle<WalkBoxes>(mhBoxes) : Handle<WalkBoxes>());
        pathTo.mEnable = k.mEnable;
        spPathTo = &pathTo;
        sReachable = k.mReachable;
        PathMover* pMover = Mover();
        EXPECT_FALSE(pMover->MoveTo(k.mDestination)) << k.mWhat;
        EXPECT_EQ(pMover->mpPath, nullptr) << k.mWhat;
        EXPECT_FALSE(pMover->IsPathing()) << k.mWhat;
        EXPECT_EQ(pMover->GetDistanceRemaining(), 0.0f) << k.mWhat;
        // In the zero-length row the search succeeds with two equal points, so a path made for it
        // must be deleted again although nothing failed.
        EXPECT_EQ(sLivePaths, 0) << k.mWhat;
    }
}

TEST_F(PathMoverTest, ANewWalkEndsTheOldOneAndUpdatesAtOnce)
{
    PathMover* pMover = Mover();
    Ptr<PlaybackController> first = pMover->MoveTo(Vector3(10, 0, 0));
    ASSERT_TRUE(first);
    Step(100);
    pMover->Update();
    Ptr<PlaybackController> second = pMover->MoveTo(Vector3(-10, 0, 0));
    ASSERT_TRUE(second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_FALSE(first->IsActive());
    EXPECT_TRUE(first->IsDone());
    // The clock has not moved since the first walk's update, so its 0.1 s step is applied once
    // more, to the new path. A walk started while none is running begins at 0 instead.
    EXPECT_NEAR(pMover->mDistanceAlongPath, 0.1f, 1e-6f); // the immediate update
    // The first walk's path was deleted; only the new one is left.
    EXPECT_EQ(sLivePaths, 1);
    // Toward an unreachable point: the walk stops and no controller comes back.
    sReachable = false;
    // The running walk is given up even though no new one can replace it.
    EXPECT_FALSE(pMover->MoveTo(Vector3(3, 0, 0)));
    EXPECT_FALSE(second->IsActive());
    EXPECT_FALSE(pMover->IsPathing());
    EXPECT_EQ(sLivePaths, 0);
}

TEST_F(PathMoverTest, TheHeadingFollowsThePathFlatAndTurnsByFrameStepTimesTurnRate)
{
    PathMover* pMover = Mover();
    // East, then straight up: the vertical piece keeps the eastward heading.
    sCorners = {Vector3(1, 0, 0), Vector3(1, 3, 0)};
    // The destination repeats the last corner, which adds a segment of length 0 and leaves the
    // path 4 long.
    ASSERT_TRUE(pMover->MoveTo(Vector3(1, 3, 0)));
    Step(100); // 0.1 × 12.5 ≥ 1: turns at once
    pMover->Update();
    EXPECT_NEAR(PathMoverYawOf(pMover->mFacing), 90.0f, 1e-3f);
    EXPECT_NEAR(PathMoverYawOf(pMover->GetPlacementValue()->mValue.mRot), 90.0f, 1e-3f);
    // Set directly to skip the frames between: 1 along the eastward piece and 0.5 up the vertical
    // one, which has no flat direction to turn to.
    pMover->mDistanceAlongPath = 1.5f;
    pMover->ApplyPlacement();
    EXPECT_NEAR(PathMoverYawOf(pMover->mFacing), 90.0f, 1e-3f);
    EXPECT_EQ(pMover->GetPlacementValue()->mValue.mTrans, Vector3(1, 0.5f, 0));
    // A 20 ms step turns a quarter of the way from the node's rotation (identity).
    Step(20);
    pMover->mDistanceAlongPath = 0.5f;
    pMover->ApplyPlacement();
    // 0.02 × 12.5 = 0.25 of the 90 degrees. The fake mover applied no earlier placement to the
    // node, so the turn starts from identity again and not from the 90 reached before.
    EXPECT_NEAR(PathMoverYawOf(pMover->GetPlacementValue()->mValue.mRot), 22.5f, 1e-3f);
    pMover->SetPath(nullptr);
}

TEST_F(PathMoverTest, TheDescriptionNamesItsMembersAndMakesMoversOnTheHeap)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<PathMover>();
    EXPECT_STREQ(pDesc->GetName(), "PathMover");
    std::vector<std::string> names;
    // Follows the description's linked list, so the comparison covers the order of the members as
    // well as their names.
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    const std::vector<std::string> expected = {"Baseclass_Animation", "mpAgent", "mpPath", "mpController", "mbRun",
                                               "mScale", "mSpeed", "mDistanceAlongPath", "mMaxDistanceToTravel"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(pDesc->mpFirstMember->mFlags & MemberFlag_BaseClass, 0u);

    // One mover per agent, made through the description.
    PathMover* pMover = PathMover::GetOrCreate(mHero.Get());
    ASSERT_NE(pMover, nullptr);
    EXPECT_EQ(PathMover::GetOrCreate(mHero.Get()), pMover);
    EXPECT_EQ(pMover->mScale, 1.0f);
    // The value before any walk; an update replaces it with 1 or the forward value's speed.
    EXPECT_EQ(pMover->mSpeed, 5.0f);
    EXPECT_EQ(pMover->mMaxDistanceToTravel, 100000.0f);
    EXPECT_EQ(pMover->mValues.GetSize(), 1);

    // A copy stands still with a placement value of its own.
    pMover->SetAgent(mHero);
    // Differs from the default of 1, so the copy's scale shows that it was really copied.
    pMover->mScale = 0.5f;
    ASSERT_TRUE(pMover->MoveTo(Vector3(4, 0, 0)));
    void* pCopy = pDesc->New();
    ASSERT_NE(pCopy, nullptr);
    pDesc->Delete(pCopy);
    // Raw storage with the type's alignment: CopyConstruct builds the object in place, so the test
    // must call the destructor itself.
    alignas(PathMover) unsigned char storage[sizeof(PathMover)];
    pDesc->CopyConstruct(storage, pMover);
    PathMover* pCopied = reinterpret_cast<PathMover*>(storage);
    EXPECT_EQ(pCopied->mScale, 0.5f);
    EXPECT_EQ(pCopied->mpPath, nullptr);
    EXPECT_FALSE(pCopied->mpController);
    EXPECT_NE(pCopied->GetPlacementValue(), pMover->GetPlacementValue());
    pCopied->~PathMover();
    // The copy shares neither path nor controller, so destroying it leaves the original walking.
    EXPECT_TRUE(pMover->IsPathing());
    pMover->SetPath(nullptr);
}
