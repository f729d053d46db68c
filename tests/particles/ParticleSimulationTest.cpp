// Buckets, layouts and affector groups without a scene: key matching, layout choice,
// retirement, the simulation step and the groups' flattened arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/FastTempStack.h"
#include "core/Thread.h"
#include "particles/ParticleAffector.h"
#include "particles/ParticleAffectorGroup.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleTypes.h"

namespace
{
ParticleSpawnRecord Record(ParticleEmitterState* pState, const Vector3& position, const Vector3& velocity,
                           float lifespan, float age = 0.0f)
{
    ParticleSpawnRecord r{};
    r.mpState = pState;
    r.mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    r.mPosition = position;
    r.mVelocity = velocity;
    r.mSize = Vector2(1.0f, 1.0f);
    r.mLifespan = lifespan;
    r.mBounce = 1.0f;
    r.mAge = age;
    r.mOrientation = Quaternion::Identity();
    return r;
}

class BucketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary stack lives in the thread's context.
        ThreadContext::InitializeMainThread();
        if (FastTempStack::GetFreeBytes() == 0)
        {
            FastTempStack::CreateMain();
            mbOwnStack = true;
        }
        mpState = new ParticleEmitterState();
        mpBucket = std::make_unique<ParticleBucketImpl<0>>(Ptr<Scene>());
        mpBucket->mSpriteSize = Vector2(1.0f, 1.0f);
    }
    void TearDown() override
    {
        mpBucket.reset();
        mpState = nullptr;
        if (mbOwnStack)
            FastTempStack::Destroy();
    }
    void Add(const ParticleSpawnRecord& r)
    {
        mpState->mParticleCount.fetch_add(1);
        mpBucket->AddParticles(&r, 1);
    }

    bool mbOwnStack = false;
    Ptr<ParticleEmitterState> mpState;
    std::unique_ptr<ParticleBucketImpl<0>> mpBucket;
};
} // namespace

TEST(ParticleBucketKeyTest, PivotsMatchWithinTheTolerance)
{
    struct Case
    {
        float x, y;
        bool match;
    };
    const Case cases[] = {{0.0f, 0.0f, true}, {0.0005f, 0.0005f, true}, {0.001f, 0.0f, false}, {0.0f, -0.001f, false}};
    for (const Case& c : cases)
    {
        ParticleBucketKey a;
        ParticleBucketKey b;
        b.mPivotX = c.x;
        b.mPivotY = c.y;
        EXPECT_EQ(a.Matches(b), c.match) << c.x << "," << c.y;
    }
    ParticleBucketKey plain;
    ParticleBucketKey local;
    local.mpLocalSpaceState = new ParticleEmitterState();
    EXPECT_FALSE(plain.Matches(local));
    EXPECT_TRUE(local.Matches(local));
}

TEST(ParticleBucketKeyTest, LayoutFollowsGeometryFacingAndDevice)
{
    struct Case
    {
        int32_t geometry;
        bool face;
        bool vertexTextures;
        int32_t layout;
    };
    const Case cases[] = {{eParticleGeometry_Sprite, false, true, 0}, {eParticleGeometry_Sprite, false, false, 1},
                          {eParticleGeometry_Sprite, true, true, 2},  {eParticleGeometry_Streak, false, true, 2},
                          {eParticleGeometry_Streak, true, false, 3}, {eParticleGeometry_Quad, false, true, 4},
                          {eParticleGeometry_Quad, true, true, 6},    {eParticleGeometry_Quad, true, false, 7}};
    for (const Case& c : cases)
    {
        ParticleBucketKey key;
        key.mGeometryType = c.geometry;
        key.mbFaceDirection = c.face;
        EXPECT_EQ(ParticleBucket::ChooseLayout(key, c.vertexTextures), c.layout) << c.geometry << c.face << c.vertexTextures;
    }
}

TEST_F(BucketTest, RetiredOnlyAfterMoreThanFiveIdleSecondsWithoutUsers)
{
    mpBucket->mIdleTime = 5.0f;
    EXPECT_FALSE(mpBucket->IsRetired());
    mpBucket->mIdleTime = 5.001f;
    EXPECT_TRUE(mpBucket->IsRetired());
    mpBucket->AddUser();
    EXPECT_FALSE(mpBucket->IsRetired());
    mpBucket->RemoveUser();
    // Idle time grows only while empty, and a spawn resets it.
    mpBucket->mIdleTime = 0.0f;
    mpBucket->PrepareFrame(2.0f);
    mpBucket->PrepareFrame(3.0f);
    EXPECT_FLOAT_EQ(mpBucket->mIdleTime, 5.0f);
    mpBucket->AddParticles(nullptr, 0);
    EXPECT_EQ(mpBucket->mIdleTime, 0.0f);
    EXPECT_EQ(mpBucket->GetParticleCount(), 0);
}

TEST_F(BucketTest, KillRequestKillsEveryParticleInTheNextStep)
{
    for (int i = 0; i < 5; ++i)
        Add(Record(mpState.Get(), Vector3(float(i), 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 10.0f));
    mpBucket->Simulate(0.0f);
    EXPECT_EQ(mpBucket->GetParticleCount(), 5);
    mpState->mbKillParticles = true;
    mpState->mTimeScale = 0.0f;
    mpBucket->Simulate(0.0f);
    EXPECT_EQ(mpBucket->GetParticleCount(), 0);
    EXPECT_EQ(mpState->mParticleCount.load(), 0);
    // Nothing left: the bounds are the empty box.
    const float big = std::numeric_limits<float>::max();
    EXPECT_EQ(mpBucket->mBounds.mMin.x, big);
    EXPECT_EQ(mpBucket->mBounds.mMax.y, -big);
}

TEST_F(BucketTest, TimeScaleZeroFreezesAgeAndMotionButTeleportsAndPlanesAct)
{
    Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 1.0f, 0.25f));
    Add(Record(mpState.Get(), Vector3(0.0f, 5.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 1.0f));
    mpState->mTimeScale = 0.0f;
    mpState->mTeleportOffset = Vector3(0.0f, 0.0f, 2.0f);
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector killer;
    killer.mbEnabled = true;
    killer.mType = eParticleAffector_KillPlane;
    killer.mDirection = Vector3(0.0f, 1.0f, 0.0f); // kills below y = 1
    killer.mWorldPosition = Vector3(0.0f, 1.0f, 0.0f);
    group.AddAffector(&killer);
    group.Rebuild();
    mpBucket->mpAffectorGroup = &group;
    for (int step = 0; step < 10; ++step)
        mpBucket->Simulate(0.1f);
    ASSERT_EQ(mpBucket->GetParticleCount(), 1);
    const ParticleEntry& e = mpBucket->mParticles[0];
    EXPECT_EQ(e.mAge, 0.0f);
    EXPECT_EQ(e.mPosition.x, 0.0f);
    EXPECT_FLOAT_EQ(e.mPosition.z, 20.0f);
    EXPECT_EQ(mpState->mParticleCount.load(), 1);
    mpBucket->mpAffectorGroup = nullptr;
    group.RemoveAffector(&killer);
}

TEST_F(BucketTest, OnlyTheFirstCollisionPlaneBounces)
{
    // Falling onto the floor y = 0; a second plane would push it sideways.
    Add(Record(mpState.Get(), Vector3(0.0f, -0.01f, 0.0f), Vector3(0.0f, -1.0f, 0.0f), 10.0f));
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector floor;
    floor.mbEnabled = true;
    floor.mType = eParticleAffector_CollisionPlane;
    floor.mDirection = Vector3(0.0f, 1.0f, 0.0f);
    floor.mColliderBounce = 0.5f;
    ParticleAffector wall;
    wall.mbEnabled = true;
    wall.mType = eParticleAffector_CollisionPlane;
    wall.mDirection = Vector3(1.0f, 0.0f, 0.0f);
    wall.mWorldPosition = Vector3(1.0f, 0.0f, 0.0f);
    wall.mColliderBounce = 1.0f;
    group.AddAffector(&floor);
    group.AddAffector(&wall);
    group.Rebuild();
    ASSERT_EQ(group.mCollisionPlanes.GetSize(), 2);
    mpBucket->mpAffectorGroup = &group;
    mpBucket->Simulate(0.0f);
    ASSERT_EQ(mpBucket->GetParticleCount(), 1);
    const ParticleEntry& e = mpBucket->mParticles[0];
    EXPECT_FLOAT_EQ(e.mVelocity.y, 0.5f);
    EXPECT_EQ(e.mVelocity.x, 0.0f);
    EXPECT_GT(e.mPosition.y, 0.0f);
    mpBucket->mpAffectorGroup = nullptr;
}

TEST_F(BucketTest, ZeroSizeSkipsDragAndEmptyPropertiesTakeRowZero)
{
    mpBucket->mSpriteSize = Vector2(0.0f, 0.0f);
    mpState->mDrag = 1.0f;
    ParticleSpawnRecord r = Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f), 10.0f);
    r.mPropertyAnimIndex = 3;
    Add(r);
    mpBucket->Simulate(0.5f);
    const ParticleEntry& e = mpBucket->mParticles[0];
    EXPECT_EQ(e.mPropertyRow, 0.0f);
    EXPECT_EQ(e.mVelocity.x, 2.0f);
    EXPECT_FLOAT_EQ(e.mPosition.x, 1.0f);
    EXPECT_TRUE(std::isfinite(e.mVelocity.x));
}

TEST_F(BucketTest, ReleasingAllParticlesLowersTheLiveCount)
{
    for (int i = 0; i < 3; ++i)
        Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 10.0f));
    EXPECT_EQ(mpState->mParticleCount.load(), 3);
    mpBucket->ReleaseAllParticles();
    EXPECT_EQ(mpState->mParticleCount.load(), 0);
    Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 10.0f));
    mpBucket.reset();
    EXPECT_EQ(mpState->mParticleCount.load(), 0);
}

TEST_F(BucketTest, LocalSpaceWithoutTempStackRunsWithoutTheGroup)
{
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector attractor;
    attractor.mbEnabled = true;
    attractor.mType = eParticleAffector_Attractor;
    attractor.mWorldPosition = Vector3(10.0f, 0.0f, 0.0f);
    attractor.mAttractorMaxDistance = 100.0f;
    attractor.mAttractorStrength = 5.0f;
    group.AddAffector(&attractor);
    group.Rebuild();
    mpBucket->mpAffectorGroup = &group;
    mpBucket->mKey.mpLocalSpaceState = mpState;
    Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 10.0f));
    // A full temporary stack: the copies cannot be made.
    const int32_t mark = FastTempStack::GetMark();
    while (FastTempStack::Allocate(4096, 16))
    {
    }
    while (FastTempStack::Allocate(16, 16))
    {
    }
    mpBucket->Simulate(1.0f);
    FastTempStack::FreeToMark(mark);
    EXPECT_EQ(mpBucket->mParticles[0].mVelocity.x, 0.0f);
    // With room, the attractor pulls.
    mpBucket->Simulate(1.0f);
    EXPECT_GT(mpBucket->mParticles[0].mVelocity.x, 0.0f);
    mpBucket->mpAffectorGroup = nullptr;
}

TEST(ParticleAffectorGroupTest, KillBoxesAttractorsAndCollidersFlatten)
{
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector inside;
    inside.mbEnabled = true;
    inside.mType = eParticleAffector_KillBox;
    inside.mbKillInside = true;
    inside.mKillVolumeExtents = Vector3(1.0f, 1.0f, 1.0f);
    group.AddAffector(&inside);
    group.Rebuild();
    EXPECT_EQ(group.mKillPlanes.GetSize(), 6);
    ASSERT_EQ(group.mKillSets.GetSize(), 1);
    EXPECT_EQ(group.mKillSets[0], 5u);
    for (const ParticleKillPlaneParams& p : group.mKillPlanes)
    {
        EXPECT_EQ(p.mKillSet, 0u);
        // The centre is inside: on the affected side of every plane.
        EXPECT_GE(p.mPlane[3], 0.0f);
    }

    inside.mbKillInside = false;
    group.MarkDirty();
    group.Rebuild();
    EXPECT_EQ(group.mKillPlanes.GetSize(), 6);
    ASSERT_EQ(group.mKillSets.GetSize(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(group.mKillSets[i], 0u);
        EXPECT_EQ(group.mKillPlanes[i].mKillSet, uint32_t(i));
    }

    ParticleAffector attractor;
    attractor.mbEnabled = true;
    attractor.mType = eParticleAffector_Attractor;
    attractor.mAttractorMaxDistance = 0.0f;
    ParticleAffector collider;
    collider.mbEnabled = true;
    collider.mType = eParticleAffector_CollisionPlane;
    collider.SetColliderBounce(-1.0f);
    ParticleAffector disabled;
    disabled.mType = eParticleAffector_Force;
    disabled.mForceStrength = 3.0f;
    group.RemoveAffector(&inside);
    group.AddAffector(&attractor);
    group.AddAffector(&collider);
    group.AddAffector(&disabled);
    group.Rebuild();
    ASSERT_EQ(group.mAttractors.GetSize(), 1);
    EXPECT_FLOAT_EQ(group.mAttractors[0].mInvMaxDistance, 1000000.0f);
    ASSERT_EQ(group.mCollisionPlanes.GetSize(), 1);
    EXPECT_EQ(group.mCollisionPlanes[0].mBounce, 0.0f);
    EXPECT_EQ(group.mTotalForce.LengthSquared(), 0.0f);
    EXPECT_EQ(group.mKillPlanes.GetSize(), 0);
}

TEST(ParticleAffectorTest, GroupsAreLeftThenJoinedAndDrainsNeverGoNegative)
{
    ParticleManager manager(nullptr);
    ParticleAffector affector;
    affector.mpParticleManager = &manager;
    auto names = [](std::initializer_list<const char*> list) {
        Set<Symbol> set;
        for (const char* n : list)
            set.insert(Symbol(n));
        return set;
    };
    affector.SetGroups(names({"first", "second"}));
    ParticleAffectorGroup* pFirst = FindOrCreateParticleGroup(&manager, Symbol("first"), false);
    ParticleAffectorGroup* pSecond = FindOrCreateParticleGroup(&manager, Symbol("second"), false);
    ASSERT_TRUE(pFirst && pSecond);
    ParticleAffector other;
    pSecond->AddAffector(&other);
    pFirst->Rebuild();
    pSecond->Rebuild();

    affector.SetGroups(names({"second", "third"}));
    ParticleAffectorGroup* pThird = FindOrCreateParticleGroup(&manager, Symbol("third"), false);
    ASSERT_NE(pThird, nullptr);
    EXPECT_TRUE(pFirst->mAffectors.empty());
    ASSERT_EQ(pSecond->mAffectors.size(), 2u);
    EXPECT_EQ(pSecond->mAffectors.back(), &affector); // rejoined at the end
    EXPECT_TRUE(pFirst->mbDirty && pSecond->mbDirty && pThird->mbDirty);
    EXPECT_EQ(FindOrCreateParticleGroup(&manager, Symbol("fourth"), false), nullptr);

    struct DrainCase
    {
        float value, stored;
    };
    const DrainCase drains[] = {{-3.0f, 0.0f}, {0.5f, 0.5f}, {std::nanf(""), 0.0f}};
    for (const DrainCase& c : drains)
    {
        affector.SetAttractorLifeDrain(c.value);
        affector.SetColliderLifeDrain(c.value);
        EXPECT_EQ(affector.mAttractorLifeDrain, c.stored);
        EXPECT_EQ(affector.mColliderLifeDrain, c.stored);
    }
    // A change shorter than 1e-4 is no change.
    affector.mbParamsChanged = false;
    affector.SetKillVolumeExtents(Vector3(0.00005f, 0.0f, 0.0f));
    EXPECT_FALSE(affector.mbParamsChanged);

    pSecond->RemoveAffector(&other);
    affector.Detach();
    EXPECT_TRUE(pSecond->mAffectors.empty());
    EXPECT_TRUE(pThird->mAffectors.empty());
    manager.DeleteAffectorGroups();
}
