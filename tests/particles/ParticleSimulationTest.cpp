// Buckets, layouts and affector groups without a scene: key matching, layout choice,
// retirement, the simulation step and the groups' flattened arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // The braces initialise the fields not set below. The neutral values that follow, size 1,
    // bounce 1 and no rotation, keep them out of the results unless a test changes them.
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

// Gives each test one emitter state and one bucket of layout 0 without a scene, plus the thread
// context and temporary stack that the simulation needs. Tests reach into the public fields of
// both objects and call Simulate by hand.
class BucketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary stack lives in the thread's context.
        ThreadContext::InitializeMainThread();
        // An earlier test or the program may already have a stack on this thread. It is created
        // only when no bytes are free, and mbOwnStack remembers this so that TearDown destroys
        // just what SetUp made.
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
        // The bucket goes first, because its destruction lowers the live count in the state its
        // particles point to. The stack goes last, when nothing can use it any more.
        mpBucket.reset();
        mpState = nullptr;
        if (mbOwnStack)
            FastTempStack::Destroy();
    }
    void Add(const ParticleSpawnRecord& r)
    {
        // The spawning side raises the live count and the bucket lowers it for each particle that
        // dies or is released. Without this line the count would fall below zero.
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
    // Key a keeps its default pivot, so the numbers are the differences. Half a thousandth on both
    // axes still matches, while a full 0.001 on one axis, in either direction, is enough to part
    // the keys.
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
    // A bucket in local space belongs to one emitter state, so a key with such a state must not
    // match a key without one even though all else is equal.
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
    // The expected numbers add up: quads start at 4, facing the direction of travel adds 2 and a
    // device without vertex textures adds 1. A quad with both is 4 + 2 + 1 = 7. Streaks count as
    // facing whether or not the flag is set, so the first streak row already gives 2.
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
    // The limit is exclusive: exactly 5 seconds keeps the bucket.
    mpBucket->mIdleTime = 5.0f;
    EXPECT_FALSE(mpBucket->IsRetired());
    mpBucket->mIdleTime = 5.001f;
    EXPECT_TRUE(mpBucket->IsRetired());
    // A user keeps the bucket alive however long it has been idle.
    mpBucket->AddUser();
    EXPECT_FALSE(mpBucket->IsRetired());
    mpBucket->RemoveUser();
    // Idle time grows only while empty, and a spawn resets it.
    mpBucket->mIdleTime = 0.0f;
    mpBucket->PrepareFrame(2.0f);
    mpBucket->PrepareFrame(3.0f);
    EXPECT_FLOAT_EQ(mpBucket->mIdleTime, 5.0f);
    // Even a spawn of no records resets the idle time. The null pointer is allowed because the
    // count is 0.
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
    // With the time scale at 0 and a step of 0 no particle can age to its end, so the deaths below
    // can come only from the kill request.
    mpState->mTimeScale = 0.0f;
    mpBucket->Simulate(0.0f);
    EXPECT_EQ(mpBucket->GetParticleCount(), 0);
    EXPECT_EQ(mpState->mParticleCount.load(), 0);
    // Nothing left: the bounds are the empty box.
    const float big = std::numeric_limits<float>::max();
    // A minimum of +max and a maximum of -max is the usual start for growing a box: the first
    // point added replaces both.
    EXPECT_EQ(mpBucket->mBounds.mMin.x, big);
    EXPECT_EQ(mpBucket->mBounds.mMax.y, -big);
}

TEST_F(BucketTest, TimeScaleZeroFreezesAgeAndMotionButTeleportsAndPlanesAct)
{
    Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 1.0f, 0.25f));
    // This one starts at y = 5, above the kill plane, and is the survivor. The first starts at y =
    // 0 and dies although time stands still.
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
    // The step reads the flattened arrays and not the affectors, so the group has to be rebuilt
    // before the first Simulate.
    group.Rebuild();
    mpBucket->mpAffectorGroup = &group;
    for (int step = 0; step < 10; ++step)
        mpBucket->Simulate(0.1f);
    ASSERT_EQ(mpBucket->GetParticleCount(), 1);
    const ParticleEntry& e = mpBucket->mParticles[0];
    EXPECT_EQ(e.mAge, 0.0f);
    EXPECT_EQ(e.mPosition.x, 0.0f);
    // The teleport offset is added once in every step and is not scaled by time: 10 steps of 2
    // give 20, while x stays at 0 because the velocity is scaled by 0.
    EXPECT_FLOAT_EQ(e.mPosition.z, 20.0f);
    EXPECT_EQ(mpState->mParticleCount.load(), 1);
    // The bucket belongs to the fixture and outlives this local group, so the pointer is taken
    // away before the group is destroyed.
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
    // The order of joining decides which plane comes first. At x = 0 the particle is behind the
    // wall at x = 1 as well, so the wall would act if the search went on after the floor.
    group.AddAffector(&floor);
    group.AddAffector(&wall);
    group.Rebuild();
    ASSERT_EQ(group.mCollisionPlanes.GetSize(), 2);
    mpBucket->mpAffectorGroup = &group;
    mpBucket->Simulate(0.0f);
    ASSERT_EQ(mpBucket->GetParticleCount(), 1);
    const ParticleEntry& e = mpBucket->mParticles[0];
    // The reflected speed is 1 and the bounce factors multiply: 0.5 from the floor times 1 from
    // the particle gives 0.5. The position goes back by 0.01 * 1.01 + 0.001 = 0.0111, from -0.01
    // to just above the floor.
    EXPECT_FLOAT_EQ(e.mVelocity.y, 0.5f);
    EXPECT_EQ(e.mVelocity.x, 0.0f);
    EXPECT_GT(e.mPosition.y, 0.0f);
    mpBucket->mpAffectorGroup = nullptr;
}

TEST_F(BucketTest, ZeroSizeSkipsDragAndEmptyPropertiesTakeRowZero)
{
    // A size of 0 gives a radius of 0, and the drag term divides by the radius. The step must
    // leave drag out, so the velocity stays exactly 2 and never becomes infinite or NaN.
    mpBucket->mSpriteSize = Vector2(0.0f, 0.0f);
    mpState->mDrag = 1.0f;
    ParticleSpawnRecord r = Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f), 10.0f);
    // The state has no properties to index, so any index must fall back to row 0.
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
    // Destroying the bucket has to lower the count just as ReleaseAllParticles does, since the
    // state can outlive it.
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
    // A local-space bucket needs the group's data in the emitter's space, so it works on copies
    // that it places on the temporary stack.
    mpBucket->mKey.mpLocalSpaceState = mpState;
    Add(Record(mpState.Get(), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f), 10.0f));
    // A full temporary stack: the copies cannot be made.
    const int32_t mark = FastTempStack::GetMark();
    // Large blocks first for speed, then 16 bytes at a time, until not even a small copy would
    // fit.
    while (FastTempStack::Allocate(4096, 16))
    {
    }
    while (FastTempStack::Allocate(16, 16))
    {
    }
    mpBucket->Simulate(1.0f);
    // Gives back all the filler at once, because the mark was taken before the first allocation.
    FastTempStack::FreeToMark(mark);
    EXPECT_EQ(mpBucket->mParticles[0].mVelocity.x, 0.0f);
    // With room, the attractor pulls.
    mpBucket->Simulate(1.0f);
    // The distance of 10 is well inside the limit of 100, so the pull keeps nine tenths of its
    // strength.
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
    // All six planes belong to one set, and the set stores its number of planes less one. A
    // particle must be behind all six to be inside the box, so no single plane may kill.
    EXPECT_EQ(group.mKillSets[0], 5u);
    for (const ParticleKillPlaneParams& p : group.mKillPlanes)
    {
        EXPECT_EQ(p.mKillSet, 0u);
        // The centre is inside: on the affected side of every plane.
        EXPECT_GE(p.mPlane[3], 0.0f);
    }

    inside.mbKillInside = false;
    // The field was written directly and not through a setter, so the group has to be told that
    // its arrays are out of date.
    group.MarkDirty();
    group.Rebuild();
    EXPECT_EQ(group.mKillPlanes.GetSize(), 6);
    ASSERT_EQ(group.mKillSets.GetSize(), 6);
    for (int i = 0; i < 6; ++i)
    {
        // Killing outside needs just one plane to be crossed, so each plane has a set of its own
        // with the value 0.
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
    // mbEnabled is left at its default, which is off. The affector is a member of the group, yet
    // the total force below must stay zero.
    ParticleAffector disabled;
    disabled.mType = eParticleAffector_Force;
    disabled.mForceStrength = 3.0f;
    group.RemoveAffector(&inside);
    group.AddAffector(&attractor);
    group.AddAffector(&collider);
    group.AddAffector(&disabled);
    group.Rebuild();
    ASSERT_EQ(group.mAttractors.GetSize(), 1);
    // A maximum distance of 0 is raised to 0.000001 before it is inverted, so the fall-off never
    // divides by zero.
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
    // SetGroups looks up and creates its groups through this manager.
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
    // The second group now holds affector and then other. Leaving and joining again moves affector
    // behind other, which the check on the last element relies on.
    pSecond->AddAffector(&other);
    // Rebuilding clears the dirty marks, so those found after the next SetGroups were set by that
    // call.
    pFirst->Rebuild();
    pSecond->Rebuild();

    affector.SetGroups(names({"second", "third"}));
    ParticleAffectorGroup* pThird = FindOrCreateParticleGroup(&manager, Symbol("third"), false);
    ASSERT_NE(pThird, nullptr);
    EXPECT_TRUE(pFirst->mAffectors.empty());
    ASSERT_EQ(pSecond->mAffectors.size(), 2u);
    EXPECT_EQ(pSecond->mAffectors.back(), &affector); // rejoined at the end
    EXPECT_TRUE(pFirst->mbDirty && pSecond->mbDirty && pThird->mbDirty);
    // With false as the last argument the function only looks up, and a name that no group has
    // gives null.
    EXPECT_EQ(FindOrCreateParticleGroup(&manager, Symbol("fourth"), false), nullptr);

    struct DrainCase
    {
        float value, stored;
    };
    // NaN fails every comparison, so a setter that only tested for a negative value would store
    // it. It must become 0 like the negative drain.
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
    // Detach leaves all groups at once. It runs before the groups are deleted, so that the
    // affector does not keep pointers to them.
    affector.Detach();
    EXPECT_TRUE(pSecond->mAffectors.empty());
    EXPECT_TRUE(pThird->mAffectors.empty());
    manager.DeleteAffectorGroups();
}

// ---- the step's arithmetic, bit for bit ----
// Each row runs the engine's step on inputs where multiplying by a reciprocal instead of
// dividing, or grouping a sum or product otherwise, gives other last bits; the expected values
// are the same step written out one operation after the other.

namespace
{
// Comparing bits is stricter than comparing floats: 0 and -0 differ, and a NaN equals itself. The
// copy through memcpy is the well-defined way to read them.
uint32_t StepBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// One particle as the written step sees it.
struct Written
{
    // Plain arrays keep the engine's vector operators, and any grouping of their own, out of the
    // expected values. Once dead is set, the remaining fields hold whatever the step had reached.
    float p[3], v[3];
    float age, life, radius, bounce, rot, rotSpeed;
    float q[4], w[3];
    bool dead = false;
};

Written FromEntry(const ParticleEntry& e)
{
    Written r;
    for (int i = 0; i < 3; ++i)
    {
        // Indexing from x relies on x, y and z being adjacent floats, in the entry as well as in
        // Vector3.
        r.p[i] = (&e.mPosition.x)[i];
        r.v[i] = (&e.mVelocity.x)[i];
        r.w[i] = (&e.mAngularVelocity.x)[i];
    }
    r.age = e.mAge;
    r.life = e.mLifespan;
    r.radius = e.mRadius;
    r.bounce = e.mBounceFactor;
    r.rot = e.mRotation;
    r.rotSpeed = e.mRotationSpeed;
    r.q[0] = e.mOrientation.x;
    r.q[1] = e.mOrientation.y;
    r.q[2] = e.mOrientation.z;
    r.q[3] = e.mOrientation.w;
    return r;
}

// The orientation advanced over t: the Euler step applied on the right, then divided by its length.
void WrittenRotate(Written& e, float t)
{
    Quaternion p;
    // The Euler conversion is the engine's own, so a change in it shifts both sides alike. What is
    // checked here is the product and the division.
    p.SetEuler(e.w[0] * t, e.w[1] * t, e.w[2] * t);
    const float qx = e.q[0], qy = e.q[1], qz = e.q[2], qw = e.q[3];
    float r[4] = {qx * p.w + qw * p.x + qy * p.z - qz * p.y, qy * p.w + qw * p.y + qz * p.x - qx * p.z,
                  qz * p.w + qw * p.z + qx * p.y - qy * p.x, qw * p.w - qx * p.x - qy * p.y - qz * p.z};
    const float lengthSquared = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3];
    // A length near zero has no direction to keep, so the orientation becomes the identity. NaN
    // fails this comparison too and ends the same way.
    if (lengthSquared - 1e-20f >= 0.0f)
    {
        const float length = std::sqrt(lengthSquared);
        for (float& c : r)
            c = c / length;
    }
    else
    {
        r[0] = r[1] = r[2] = 0.0f;
        r[3] = 1.0f;
    }
    std::memcpy(e.q, r, sizeof(r));
}

// One simulation step of a world-space particle, with the group's arrays as the group built them.
void WrittenStep(Written& e, const ParticleEmitterState& S, const ParticleAffectorGroup& g, float dt, bool quad)
{
    // A kill request works through the age: with the age equal to the lifespan, the test below
    // fails whatever the time scale.
    if (S.mbKillParticles)
        e.age = e.life;
    const float dts = S.mTimeScale * dt;
    e.age += S.mLifeUpdate * dts;
    // Written as a negation so that a NaN age also dies. Reaching the lifespan exactly is enough
    // here, while the later tests after a life drain kill only when it is exceeded.
    if (!(e.life > e.age))
    {
        e.dead = true;
        return;
    }
    for (const ParticleCollisionPlaneParams& c : g.mCollisionPlanes)
    {
        const float* n = c.mPlane;
        const float dist = n[0] * e.p[0] + n[1] * e.p[1] + n[2] * e.p[2] + n[3];
        // The plane is stored so that its positive side is the one to be kept out of. Particles on
        // the free side go on to the next plane.
        if (!(dist >= 0.0f))
            continue;
        const float speedSquared = e.v[0] * e.v[0] + e.v[1] * e.v[1] + e.v[2] * e.v[2];
        // A particle at rest has no direction. Dividing by 1 leaves the components tiny or zero
        // and avoids a division by zero.
        const float speed = speedSquared < 1e-20f ? 1.0f : std::sqrt(speedSquared);
        const float u[3] = {e.v[0] / speed, e.v[1] / speed, e.v[2] / speed};
        // The part of the movement that goes into the plane. The floor of 1e-6 covers movement
        // along or away from it: a depth of 0.01 then gives a way back of 10000, and the particle
        // dies at the next test.
        const float en = std::max(n[0] * u[0] + n[1] * u[1] + n[2] * u[2], 1e-6f);
        const float s = dist / en;
        if (s > 0.1f)
        {
            e.dead = true;
            return;
        }
        // Goes back along the path by slightly more than the way in, so rounding cannot leave the
        // particle on the wrong side. For s = 0.01 the distance is 0.0111.
        for (int i = 0; i < 3; ++i)
            e.p[i] = e.p[i] - u[i] * (s * 1.01f + 0.001f);
        const float r = -2.0f * (n[0] * e.v[0] + n[1] * e.v[1] + n[2] * e.v[2]);
        const float k = c.mBounce * e.bounce * S.mBounce;
        for (int i = 0; i < 3; ++i)
            e.v[i] = (e.v[i] + n[i] * r) * k;
        // The drain is a fraction of the lifespan per second, so short-lived and long-lived
        // particles lose the same share.
        e.age += c.mLifeDrain * e.life * dts;
        if (e.age > e.life)
        {
            e.dead = true;
            return;
        }
        // Ends the search after the first plane that was hit. Planes further on see nothing of
        // this particle until the next step.
        break;
    }
    float F[3] = {g.mTotalForce.x * S.mForce, g.mTotalForce.y * S.mForce, g.mTotalForce.z * S.mForce};
    for (const ParticleAttractorParams& a : g.mAttractors)
    {
        const float d[3] = {a.mPosition.x - e.p[0], a.mPosition.y - e.p[1], a.mPosition.z - e.p[2]};
        const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const float L = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
        // The fall-off drops linearly from 1 at the attractor to 0 at the maximum distance, and is
        // held at 0 beyond it so that far particles are not pushed away.
        const float fall = std::max(0.0f, 1.0f - a.mInvMaxDistance * L);
        for (int i = 0; i < 3; ++i)
            F[i] = F[i] + d[i] / L * a.mStrength * fall * S.mAttraction;
        // The absolute value makes a negative attraction, which repels, still cost life instead of
        // giving it back.
        e.age += a.mLifeDrain * fall * e.life * dts * std::fabs(S.mAttraction);
        if (e.age > e.life)
        {
            e.dead = true;
            return;
        }
    }
    const float* teleport = &S.mTeleportOffset.x;
    const float* acceleration = &S.mAcceleration.x;
    // Not multiplied by dts, so a teleport acts in full even when time is frozen.
    for (int i = 0; i < 3; ++i)
        e.p[i] = e.p[i] + teleport[i];
    // The position uses the velocity from before this step's forces. Swapping this with the next
    // loop would change every moving particle under a force.
    for (int i = 0; i < 3; ++i)
        e.p[i] = e.p[i] + e.v[i] * dts * S.mSpeedWeight;
    for (int i = 0; i < 3; ++i)
        e.v[i] = e.v[i] + (F[i] * dts + acceleration[i] * dts);
    // Computed once, before the loop, from the radius: a larger particle is slowed less. The
    // radius must not be 0 here.
    const float drag = -(S.mDrag * dts / e.radius);
    for (int i = 0; i < 3; ++i)
        e.v[i] = e.v[i] + e.v[i] * drag;
    if (quad)
        WrittenRotate(e, dts);
    else
        e.rot = e.rot + e.rotSpeed * dts;
}

void ExpectSameBits(const ParticleEntry& e, const Written& w, bool quad, const char* row)
{
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(StepBits((&e.mPosition.x)[i]), StepBits(w.p[i])) << row << " position " << i;
        EXPECT_EQ(StepBits((&e.mVelocity.x)[i]), StepBits(w.v[i])) << row << " velocity " << i;
    }
    EXPECT_EQ(StepBits(e.mAge), StepBits(w.age)) << row;
    // Sprites turn by a single angle and quads by an orientation, so just the one that the step
    // advances is compared.
    if (!quad)
    {
        EXPECT_EQ(StepBits(e.mRotation), StepBits(w.rot)) << row;
        return;
    }
    const float q[4] = {e.mOrientation.x, e.mOrientation.y, e.mOrientation.z, e.mOrientation.w};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StepBits(q[i]), StepBits(w.q[i])) << row << " orientation " << i;
}

struct StepRow
{
    const char* mName;
    Vector3 mPosition, mVelocity;
    float mAge;             // the spawn age: above 1e-6 the bucket advances the new particle by it
    float mSpeedWeight;
    Vector3 mAcceleration;
    Vector3 mForce;         // a force affector: direction times strength 1
    bool mCollider;         // a floor through the origin (collision plane, bounce 0.8)
    bool mAttractor;        // at (2.5, 1.3, -0.7), strength 3.7, max distance 9, attraction 1.3
    // The rows about the spawn pass 0, so their step adds no time and the check after AddParticles
    // is the one that matters.
    float mDt;
};

template <int N>
void RunStepRow(const StepRow& row)
{
    Ptr<ParticleEmitterState> state = new ParticleEmitterState();
    state->mSpeedWeight = row.mSpeedWeight;
    state->mAcceleration = row.mAcceleration;
    state->mDrag = 0.2f;
    state->mAttraction = row.mAttractor ? 1.3f : 1.0f;
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector force, floor, attractor;
    // A zero vector has no direction, so rows without a force leave this affector switched off.
    // All three join the group in every row, and the enabled flag decides which of them end up in
    // its arrays.
    force.mbEnabled = row.mForce.LengthSquared() > 0.0f;
    force.mType = eParticleAffector_Force;
    force.mDirection = row.mForce;
    force.mForceStrength = 1.0f;
    floor.mbEnabled = row.mCollider;
    floor.mType = eParticleAffector_CollisionPlane;
    floor.mDirection = Vector3(0.0f, 1.0f, 0.0f);
    floor.mColliderBounce = 0.8f;
    attractor.mbEnabled = row.mAttractor;
    attractor.mType = eParticleAffector_Attractor;
    attractor.mWorldPosition = Vector3(2.5f, 1.3f, -0.7f);
    attractor.mAttractorStrength = 3.7f;
    attractor.mAttractorMaxDistance = 9.0f;
    for (ParticleAffector* p : {&force, &floor, &attractor})
        group.AddAffector(p);
    group.Rebuild();

    // The inner braces are needed: with parentheses this line would declare a function and not an
    // object.
    ParticleBucketImpl<N> bucket{Ptr<Scene>()};
    bucket.mSpriteSize = Vector2(1.0f, 1.0f);
    bucket.mpAffectorGroup = &group;
    ParticleSpawnRecord r = Record(state.Get(), row.mPosition, row.mVelocity, 10.0f, row.mAge);
    r.mRotationSpeed = 0.7f;
    r.mRotationSpeed3D = Vector3(1.1f, -0.7f, 2.3f);
    r.mOrientation = Quaternion(0.1f, 0.2f, 0.3f, 0.927f);
    r.mBounce = 0.9f;

    // The spawn: with an age above 1e-6 the particle is advanced by it.
    Written w = FromEntry(ParticleEntry{});
    for (int i = 0; i < 3; ++i)
    {
        w.p[i] = (&r.mPosition.x)[i];
        w.v[i] = (&r.mVelocity.x)[i];
        w.w[i] = (&r.mRotationSpeed3D.x)[i];
    }
    w.q[0] = r.mOrientation.x;
    w.q[1] = r.mOrientation.y;
    w.q[2] = r.mOrientation.z;
    w.q[3] = r.mOrientation.w;
    w.age = r.mAge;
    w.life = r.mLifespan;
    w.radius = 1.0f;
    w.bounce = r.mBounce;
    w.rot = 0.0f;
    w.rotSpeed = r.mRotationSpeed;
    const float t = r.mAge;
    if (t > 1e-6f)
    {
        const float* G = &group.mTotalForce.x;
        // This differs from the step: the speed weight scales just the force term and not the
        // velocity, and acceleration and drag are left out. For t = 0.19 the factor t * t * 0.5 is
        // 0.01805. The position must be advanced before the velocity changes in the next loop.
        for (int i = 0; i < 3; ++i)
            w.p[i] = w.p[i] + (w.v[i] * t + G[i] * (t * t * 0.5f) * state->mSpeedWeight);
        for (int i = 0; i < 3; ++i)
            w.v[i] = w.v[i] + G[i] * t;
        if (ParticleBucketImpl<N>::kQuad)
            WrittenRotate(w, t);
        else
            w.rot = w.rot + w.rotSpeed * t;
    }
    state->mParticleCount.fetch_add(1);
    bucket.AddParticles(&r, 1);
    // A fatal assertion returns from this function only, so the caller still runs its remaining
    // rows.
    ASSERT_EQ(bucket.GetParticleCount(), 1) << row.mName;
    ExpectSameBits(bucket.mParticles[0], w, ParticleBucketImpl<N>::kQuad, row.mName);

    // One step.
    w = FromEntry(bucket.mParticles[0]);
    // The expected state starts again from the engine's entry, so a difference at the spawn is
    // reported once and does not spread into the step's comparison.
    WrittenStep(w, *state, group, row.mDt, ParticleBucketImpl<N>::kQuad);
    // A row whose particle dies would compare half-updated fields, so such inputs are rejected
    // first.
    ASSERT_FALSE(w.dead) << row.mName;
    bucket.Simulate(row.mDt);
    ASSERT_EQ(bucket.GetParticleCount(), 1) << row.mName;
    ExpectSameBits(bucket.mParticles[0], w, ParticleBucketImpl<N>::kQuad, row.mName);
    bucket.mpAffectorGroup = nullptr;
}

const Vector3 kZero(0.0f, 0.0f, 0.0f);
} // namespace

TEST_F(BucketTest, TheStepDividesAndSumsAsWritten)
{
    // The inputs are picked for their last bits but must also keep the particle alive. In the
    // collision row the speed is about 1.674 and the part into the floor about 0.896, so the way
    // back is 0.02 / 0.896, about 0.022, below the limit of 0.1.
    const StepRow kRows[] = {
        // The bounce's unit vector is the velocity divided by its length.
        {"collision", Vector3(0.3f, -0.02f, 0.7f), Vector3(0.25f, -1.5f, 0.7f), 0.0f, 1.0f, kZero, kZero, true,
         false, 0.03f},
        // The pull is the direction divided by the distance, then times strength, fall-off and attraction.
        {"attractor", Vector3(-0.95f, -0.9f, 0.1f), Vector3(0.5f, 0.0f, -0.3f), 0.0f, 1.0f, kZero, kZero, false, true,
         0.03f},
        // The position moves by velocity times the step, then times the speed weight.
        {"speed weight", Vector3(-0.3f, 0.8f, 1.7f), Vector3(-0.1f, 1.5f, 0.45f), 0.0f, 1.49f, kZero, kZero, false,
         false, 0.033f},
        // The velocity gains the force's and the acceleration's changes summed first.
        {"velocity change", Vector3(0.0f, 1.0f, 0.0f), Vector3(-0.05f, 0.1f, 3.1f), 0.0f, 1.0f,
         Vector3(2.55f, -9.8f, 0.3f), Vector3(0.45f, 0.27f, -0.9f), false, false, 0.028f},
        // The spawn age's advance adds velocity and force terms summed first.
        {"spawn age", Vector3(0.93f, -0.4f, 2.2f), Vector3(-0.76f, 1.9f, 0.35f), 0.19f, 0.85f, kZero,
         Vector3(-2.68f, 1.1f, 0.6f), false, false, 0.0f},
    };
    for (const StepRow& row : kRows)
        RunStepRow<0>(row);
    // Oriented quads: the advanced orientation is divided by its length.
    const StepRow kQuadRows[] = {
        {"orientation", Vector3(0.0f, 0.0f, 0.0f), kZero, 0.0f, 1.0f, kZero, kZero, false, false, 0.021f},
        {"orientation at spawn", Vector3(0.0f, 0.0f, 0.0f), kZero, 0.37f, 1.0f, kZero, kZero, false, false, 0.0f},
    };
    // Layout 4 is the oriented quad, for which the bucket advances the orientation in place of the
    // angle.
    for (const StepRow& row : kQuadRows)
        RunStepRow<4>(row);
}

TEST(ParticleAffectorGroupTest, KillBoxNormalsAreDividedByTheirLength)
{
    ParticleManager manager(nullptr);
    ParticleAffectorGroup group(&manager, Symbol("g"));
    ParticleAffector box;
    box.mbEnabled = true;
    box.mType = eParticleAffector_KillBox;
    box.mbKillInside = false;
    box.mKillVolumeExtents = Vector3(0.7f, 1.3f, 2.1f);
    Quaternion rotation;
    rotation.SetEuler(0.3f, -0.5f, 0.8f);
    // The rotation makes the normals slanted, so dividing by the length and multiplying by its
    // reciprocal can differ in the last bits. An upright box would have two zero components in
    // each normal.
    box.mWorldMatrix = Matrix4::FromRotationTranslation(rotation, Vector3(1.5f, -0.25f, 3.0f));
    group.AddAffector(&box);
    group.Rebuild();
    ASSERT_EQ(group.mKillPlanes.GetSize(), 6);

    const Matrix4& m = box.mWorldMatrix;
    // The first three rows of the matrix are the box's axes and the fourth is its centre.
    const float* axes[4] = {m.m[0], m.m[1], m.m[2], m.m[3]};
    const float* e = &box.mKillVolumeExtents.x;
    float corners[8][3];
    for (int k = 0; k < 8; ++k)
    {
        // The index encodes the signs: corner 0 is (-, -, -), corner 6 is (+, +, +) and corner 7
        // is (+, +, -). The face table below depends on this numbering.
        const float sx = k >= 4 ? 1.0f : -1.0f;
        const float sy = (k == 2 || k == 3 || k == 6 || k == 7) ? 1.0f : -1.0f;
        const float sz = (k == 1 || k == 2 || k == 5 || k == 6) ? 1.0f : -1.0f;
        for (int i = 0; i < 3; ++i)
            corners[k][i] = axes[3][i] + sx * e[0] * axes[0][i] + sy * e[1] * axes[1][i] + sz * e[2] * axes[2][i];
    }
    // Faces in the group's own order: +y, -y, -x, +x, -z, +z. Each lists its corners so that the
    // cross product of the edges from the first to the second and to the fourth points out of the
    // box, which is the side to kill on here.
    const int kFaces[6][4] = {{7, 3, 2, 6}, {4, 5, 1, 0}, {0, 1, 2, 3}, {4, 7, 6, 5}, {0, 3, 7, 4}, {1, 5, 6, 2}};
    for (int f = 0; f < 6; ++f)
    {
        const float* p0 = corners[kFaces[f][0]];
        const float* p1 = corners[kFaces[f][1]];
        const float* p3 = corners[kFaces[f][3]];
        const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float b[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
        // Before the division the length is the area of the face: 1.4 * 4.2 = 5.88 for the first
        // one.
        float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const float lengthSquared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // A box with a zero extent has faces without area. Their normal stays as it is, since
        // there is no length to divide by.
        if (lengthSquared >= 1e-20f)
        {
            const float length = std::sqrt(lengthSquared);
            for (float& c : n)
                c = c / length;
        }
        // Chosen so that the first corner lies exactly on the plane. Another corner of the same
        // face could round to different last bits.
        const float d = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
        const ParticleKillPlaneParams& plane = group.mKillPlanes[f];
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(StepBits(plane.mPlane[i]), StepBits(n[i])) << "face " << f << " component " << i;
        EXPECT_EQ(StepBits(plane.mPlane[3]), StepBits(d)) << "face " << f;
    }
    group.RemoveAffector(&box);
}
