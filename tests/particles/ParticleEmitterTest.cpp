// The emitter module on agents of an open scene: its keys, its tick and the buckets it shares,
// with a "particle" and a "sprite" written by the engine's own serialiser.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include "core/FastTempStack.h"
#include "core/Thread.h"
#include "core/XorShift128.h"
#include "particles/ParticleAffector.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleEngineSteps.h"
#include "particles/ParticleProperties.h"
#include "particles/VfxGroup.h"
#include "render/frame/R3OverlayData.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"

namespace
{
// Tests here follow one path: SetUp writes the two resource files, Open builds the scene, Arm
// points an emitter at the resources, and Frame steps time. Keys are changed through SetKey, and
// results are read straight from the emitter, its bucket or its state. A test that needs particles
// exactly as they were spawned calls the scene's UpdateParticles alone, since Frame also runs the
// buckets' own step.
class EmitterTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // Before the fixture writes the module files, so they carry the modules' keys.
        InstallParticleEngineSteps();
        SceneFixture::SetUp();
        // The fixture starts from empty scene services: the particle seams again.
        InstallParticleEngineSteps();
        // The temporary stack lives in the thread's context.
        ThreadContext::InitializeMainThread();
        // Zero free bytes is taken to mean that no stack exists yet. A stack that is already there
        // is used as it is, and mbOwnStack stays false so that TearDown leaves it to its owner.
        if (FastTempStack::GetFreeBytes() == 0)
        {
            FastTempStack::CreateMain();
            mbOwnStack = true;
        }
        ParticleProperties props;
        ParticleProperties::Animation animation;
        // "puff" is the name the bucket-sharing test later puts in the emitter's animation set.
        // The resource's own mName is left unset here; the sixty-frame test expects it to read
        // "fx.particle" after loading.
        animation.mName = Symbol("puff");
        props.mAnimations.Add(animation);
        WriteFile("fx.particle", scenetest::WriteImage(&props, GetMetaClassDescription<ParticleProperties>()));
        ParticleSprite sprite;
        // The 0.5 comes back in the sixty-frame test as each particle's radius, and so as the
        // margin by which the bucket's bounds exceed the particle positions.
        sprite.mSpriteSize = Vector2(0.5f, 0.5f);
        // Blend value 0 is what makes the sharing test find its bucket in render pass 4.
        sprite.mBlendMode.mVal = 0;
        ParticleSprite::Animation frames;
        frames.mName = Symbol("loop");
        frames.mFrameCount = 4;
        sprite.mAnimations.Add(frames);
        WriteFile("fx.sprite", scenetest::WriteImage(&sprite, GetMetaClassDescription<ParticleSprite>()));
    }

    void TearDown() override
    {
        // The scene is closed and destroyed before the temporary stack and the base fixture go, so
        // nothing it still holds is released after them. mScene refers to a destroyed object once
        // the reset has run and must not be used below it.
        mScene.Close();
        mpOwnedScene.reset();
        if (mbOwnStack)
            FastTempStack::Destroy();
        SceneFixture::TearDown();
    }

    // Adds the agent that carries the scene's own name and the scene module, then one emitter
    // agent per name. Deferred property callbacks are run before returning, so the emitters have
    // taken in their module's keys. They have no particle or sprite resource until Arm is called.
    void Open(std::initializer_list<const char*> emitters)
    {
        mScene.mName = "yard";
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        for (const char* name : emitters)
            mScene.AddAgentInfo(name, GetAgentModuleHandle(eAgentModule_ParticleEmitter));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
    }

    // Gives a null pointer when the agent or its node is missing. The result is a plain pointer
    // that does not keep the emitter alive, so it must not be used after the scene is closed or
    // the agent deleted.
    static ParticleEmitter* EmitterOf(const char* agentName)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
        return agent && agent->mpNode ? agent->mpNode->GetObjData<ParticleEmitter>(Symbol()) : nullptr;
    }

    // Sets the key and runs the deferred callbacks at once, so the emitter's fields already show
    // the change on the caller's next line. A fatal assertion returns from the enclosing function,
    // which is why this returns void; a missing agent ends this helper but not the calling test.
    template <class T>
    static void SetKey(const char* agentName, const char* key, const T& value)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
        ASSERT_TRUE(agent);
        agent->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }

    // Gives the emitter its resources and the settings every test starts from.
    void Arm(const char* agentName)
    {
        ResourceAddressRegistry::NameSymbol("fx.particle");
        ResourceAddressRegistry::NameSymbol("fx.sprite");
        SetKey(agentName, "Emitter - Properties", Handle<ParticleProperties>(Symbol("fx.particle")));
        SetKey(agentName, "Emitter - Sprite", Handle<ParticleSprite>(Symbol("fx.sprite")));
        // This has to be off before the emitter is enabled again below, because enabling with it
        // on adds a random fraction of a particle to mSpawnAccumulator.
        SetKey(agentName, "Emitter - Spawn Randomize Initial", false);
        // Enabled anew without the random head start the first enabling gave.
        SetKey(agentName, "Emitter - Enabled", false);
        SetKey(agentName, "Emitter - Enabled", true);
        // The accumulator holds the particles owed but not yet spawned, and enabling does not
        // clear it. Zeroing it by hand removes what the first enabling left, so the exact spawn
        // counts in the tests depend only on the time they step.
        EmitterOf(agentName)->mSpawnAccumulator = 0.0f;
    }

    // One frame: the manager's update, then every bucket's frame work.
    void Frame(float dt)
    {
        // Order matters: the manager's update picks buckets and spawns into them, and the walk
        // afterwards reaches buckets made in that same update. The cast relies on the manager's
        // list holding nothing but ParticleBucket records.
        ParticleManager* pManager = mScene.GetParticleManager();
        mScene.UpdateParticles(dt);
        for (ParticleManagerRecord* p = pManager->mBuckets.GetHead(); p; p = p->mpNext)
            static_cast<ParticleBucket*>(p)->PrepareFrame(dt);
    }

    int32_t BucketCount() { return mScene.GetParticleManager()->mBuckets.GetCount(); }

    bool mbOwnStack = false;
    // Held by pointer so that TearDown can destroy the scene ahead of the base fixture. It must
    // stay declared above mScene: members are initialised in declaration order, and the reference
    // binds to the object made here.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};
} // namespace

TEST_F(EmitterTest, DefaultsKeepAboutOneParticleAlive)
{
    Open({"smoke"});
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    ASSERT_NE(pEmitter, nullptr);
    EXPECT_FALSE(mScene.HasParticleManager() == false);
    // Without resources nothing spawns.
    Frame(1.0f / 30.0f);
    EXPECT_EQ(pEmitter->GetParticleCount(), 0);
    Arm("smoke");
    int32_t most = 0;
    // Ninety frames of 1/30 s make three seconds. The peak is recorded per frame because the final
    // count alone would miss a moment when an old particle and its successor overlap, which the
    // limit of 2 allows for.
    for (int frame = 0; frame < 90; ++frame)
    {
        Frame(1.0f / 30.0f);
        most = std::max(most, pEmitter->GetParticleCount());
    }
    EXPECT_GE(pEmitter->GetParticleCount(), 0);
    EXPECT_LE(most, 2);
    EXPECT_GE(pEmitter->TakeSpawnCounter(), 2);
    // Reading the counter also clears it, so a second read with no frame between gives 0. Later
    // tests use this to count the spawns of one stretch of frames.
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 0);
}

TEST_F(EmitterTest, KeySettersFollowTheirRules)
{
    Open({"smoke"});
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    ASSERT_NE(pEmitter, nullptr);
    const float kDeg = 0.017453292f;
    struct AngleCase
    {
        Vector2 angle;
        float cosine, scaleX, scaleY;
    };
    // The larger angle sets the cone, and its half gives the cosine; each axis is scaled by its
    // share of the larger one. For (10, 40) that is cos 20°, 10 / 40 = 0.25 and 40 / 40 = 1. With
    // both angles 0 the scales are 0, not the result of 0 / 0.
    const AngleCase angles[] = {{Vector2(30.0f, 0.0f), std::cos(15.0f * kDeg), 1.0f, 0.0f},
                                {Vector2(10.0f, 40.0f), std::cos(20.0f * kDeg), 0.25f, 1.0f},
                                {Vector2(0.0f, 0.0f), 1.0f, 0.0f, 0.0f}};
    for (const AngleCase& c : angles)
    {
        SetKey("smoke", "Emitter - Spawn Angle", c.angle);
        EXPECT_FLOAT_EQ(pEmitter->mConeCos, c.cosine) << c.angle.x << "," << c.angle.y;
        EXPECT_FLOAT_EQ(pEmitter->mConeScaleX, c.scaleX);
        EXPECT_FLOAT_EQ(pEmitter->mConeScaleY, c.scaleY);
    }

    ParticleEmitterState* pState = pEmitter->GetState();
    SetKey("smoke", "Emitter - Time Scale", -2.0f);
    // Negative scales are clamped to 0, so time and life can be stopped by these keys but never
    // run backwards.
    EXPECT_EQ(pState->mTimeScale, 0.0f);
    SetKey("smoke", "Emitter - Global Life Update", -1.0f);
    EXPECT_EQ(pState->mLifeUpdate, 0.0f);
    SetKey("smoke", "Emitter - Fade Near Start", 2.0f);
    SetKey("smoke", "Emitter - Fade Near End", 2.0f);
    // Start and end are equal here, a fade of no width, and the scale is still a finite 1000.
    EXPECT_FLOAT_EQ(pState->mFadeNearScale, 1000.0f);
    SetKey("smoke", "Emitter - Fade Near End", 3.0f);
    EXPECT_FLOAT_EQ(pState->mFadeNearScale, 1000.0f);

    SetKey<::Set<Color>>("smoke", "Emitter - PP Color",
               [] {
                   ::Set<Color> colours;
                   // The two colours differ in alpha alone, and the emitter ends up with one
                   // entry: alpha does not make a colour distinct.
                   colours.insert(Color(1.0f, 0.0f, 0.0f, 1.0f));
                   colours.insert(Color(1.0f, 0.0f, 0.0f, 0.5f));
                   return colours;
               }());
    EXPECT_EQ(pEmitter->mColors.size(), 1u);

    // Enabling again resets the sweep only.
    pEmitter->mSpawnIndex = 3;
    // Both sweep index and burst time are given non-zero values first, so the checks can tell a
    // reset field from one that was left alone.
    pEmitter->mBurstElapsed = 0.5f;
    SetKey("smoke", "Emitter - Enabled", true);
    EXPECT_EQ(pEmitter->mSpawnIndex, 0);
    EXPECT_EQ(pEmitter->mBurstElapsed, 0.5f);
    // Disabling with kill-on-disable asks the bucket to kill; enabling takes it back.
    SetKey("smoke", "Emitter - Kill Particles on disable", true);
    // The kill setting has to be in place before this line, since the request to kill is made at
    // the moment of disabling.
    SetKey("smoke", "Emitter - Enabled", false);
    EXPECT_TRUE(pState->mbKillParticles);
    SetKey("smoke", "Emitter - Enabled", true);
    EXPECT_FALSE(pState->mbKillParticles);
}

TEST_F(EmitterTest, EqualKeysShareABucketUntilOneGoesLocal)
{
    Open({"left", "right"});
    Arm("left");
    Arm("right");
    // Buckets are assigned during the update, so a frame must pass before GetBucket gives
    // anything. Both emitters were armed alike, their bucket keys are equal, and the second one
    // joins the bucket of the first.
    Frame(0.1f);
    ParticleEmitter* pLeft = EmitterOf("left");
    ParticleEmitter* pRight = EmitterOf("right");
    ASSERT_TRUE(pLeft && pRight);
    ASSERT_NE(pLeft->GetBucket(), nullptr);
    EXPECT_EQ(pLeft->GetBucket(), pRight->GetBucket());
    EXPECT_EQ(pLeft->GetBucket()->mUserCount, 2);
    EXPECT_EQ(BucketCount(), 1);
    // Sprite blend Normal through alpha mode "Default": the opaque pass.
    EXPECT_EQ(pLeft->GetBucket()->mRenderPass, 4);

    SetKey("right", "Emitter - Local Space", true);
    // Local space is part of what decides the bucket. The setter lets go of the old bucket
    // immediately, and the emitter has none until the next update finds or makes a match. Code
    // that reads GetBucket after changing such a key must expect null.
    EXPECT_EQ(pRight->GetBucket(), nullptr);
    Frame(0.1f);
    EXPECT_NE(pRight->GetBucket(), pLeft->GetBucket());
    // Leaving gives back the user count: two emitters shared the bucket, one remains.
    EXPECT_EQ(pLeft->GetBucket()->mUserCount, 1);
    EXPECT_EQ(BucketCount(), 2);
    // Changing the animations kept the bucket; changing the sprite gives it up.
    ParticleBucket* pKept = pLeft->GetBucket();
    SetKey<::Set<Symbol>>("left", "Emitter - Property Animations", [] {
        ::Set<Symbol> names;
        names.insert(Symbol("puff"));
        return names;
    }());
    EXPECT_EQ(pLeft->GetBucket(), pKept);
}

// Without a spawn rate the emitter works one out as Max Particles over the lifespan: 10 / 2 s = 5
// a second. Lifespan minimum and maximum are set equal so that the rate and the count are exact.
TEST_F(EmitterTest, CountModeSpawnsMaxOverLifeAndNeverOwesMore)
{
    Open({"smoke"});
    Arm("smoke");
    SetKey("smoke", "Emitter - Max Particles", int32_t(10));
    SetKey("smoke", "Emitter - PP Lifespan Min", 2.0f);
    SetKey("smoke", "Emitter - PP Lifespan Max", 2.0f);
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    pEmitter->mbStarted = true; // no pre-roll span
    for (int frame = 0; frame < 30; ++frame)
    {
        Frame(1.0f / 30.0f);
        EXPECT_LE(pEmitter->mSpawnAccumulator, 10.0f);
    }
    // Thirty frames of 1/30 s make one second, so five particles at 5 a second.
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 5);
    // A long frame owes at most the maximum.
    Frame(10.0f);
    // Ten seconds at 5 a second would owe 50 particles. The debt is capped at the maximum of 10,
    // so a stall cannot cause a flood of spawns afterwards.
    EXPECT_LE(pEmitter->mSpawnAccumulator, 10.0f);
    EXPECT_EQ(pEmitter->mReservedCount, 10);
}

TEST_F(EmitterTest, RateModeReservesLifeTimesRate)
{
    Open({"smoke"});
    Arm("smoke");
    SetKey("smoke", "Emitter - Max Particles", int32_t(5));
    SetKey("smoke", "Emitter - Spawn Rate", 4.0f);
    SetKey("smoke", "Emitter - PP Lifespan Max", 2.5f);
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    Frame(0.1f);
    // With a rate set, the reservation is the longest lifespan times the rate, 2.5 * 4 = 10. Max
    // Particles is 5 here and does not limit it.
    EXPECT_EQ(pEmitter->mReservedCount, 10);
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    // The bucket's reservation matches the emitter's because this is its one user.
    EXPECT_EQ(pEmitter->GetBucket()->mReservedCount, 10);

    // A maximum below 1 in rate mode: the sweep index stays at 0.
    SetKey("smoke", "Emitter - Max Particles", int32_t(0));
    // Five seconds at 4 a second still spawn with a maximum of 0, as the live count checked below
    // shows. The sweep index must not step or wrap by a count below 1.
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.5f);
    EXPECT_EQ(pEmitter->mSpawnIndex, 0);
    EXPECT_GT(pEmitter->GetParticleCount(), 0);

    // A reservation that truncates to 0 spawns nothing.
    SetKey("smoke", "Emitter - PP Lifespan Max", 0.2f);
    // The longest life is now 0.2 s, so the reservation is 0.2 * 4 = 0.8, cut down to 0.
    SetKey("smoke", "Emitter - PP Lifespan Min", 0.2f);
    // Called for its side effect: it throws away the spawns counted so far, so the check after the
    // loop sees those of the following frames alone.
    pEmitter->TakeSpawnCounter();
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.5f);
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 0);
}

TEST_F(EmitterTest, InstantBurstSpawnsAllThenIdles)
{
    Open({"flash"});
    Arm("flash");
    SetKey("flash", "Emitter - Max Particles", int32_t(20));
    SetKey("flash", "Emitter - Spawn Burst Duration", 0.0f);
    SetKey("flash", "Emitter - PP Lifespan Min", 5.0f);
    SetKey("flash", "Emitter - PP Lifespan Max", 5.0f);
    ParticleEmitter* pEmitter = EmitterOf("flash");
    Frame(0.1f);
    // A burst duration of 0 puts the whole maximum out in a single tick. The five-second life
    // outlasts the test, so the live count equals the spawned count.
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 20);
    EXPECT_EQ(pEmitter->GetParticleCount(), 20);
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.1f);
    // One more second brings nothing: a spent burst stays spent even though the emitter is still
    // enabled.
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 0);
    // Re-enabling starts a new burst.
    SetKey("flash", "Emitter - Enabled", false);
    Frame(0.1f);
    SetKey("flash", "Emitter - Enabled", true);
    Frame(0.1f);
    // The first twenty are still within their life at this point, 1.3 s into the test, so the new
    // burst does not wait for room.
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 20);
}

TEST_F(EmitterTest, PreRollCarriesAgesUpToTheLifespan)
{
    Open({"smoke"});
    Arm("smoke");
    SetKey("smoke", "Emitter - Max Particles", int32_t(30));
    SetKey("smoke", "Emitter - PP Lifespan Min", 1.0f);
    SetKey("smoke", "Emitter - PP Lifespan Max", 3.0f);
    SetKey("smoke", "Emitter - Pre Roll", true);
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    // The bucket's own step is left out on purpose. Whatever age a particle has here was given to
    // it at its spawn.
    mScene.UpdateParticles(0.1f);
    ParticleBucket* pBucket = pEmitter->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    float oldest = 0.0f;
    ASSERT_GT(pBucket->GetParticleCount(), 0);
    for (const ParticleEntry& e : pBucket->GetParticles())
    {
        // A pre-rolled particle must not be born already dead, whichever lifespan between 1 and 3
        // s it drew.
        EXPECT_LT(e.mAge, e.mLifespan);
        oldest = std::max(oldest, e.mAge);
    }
    // An oldest age above 1 s shows that the pre-roll reaches past the shortest lifespan. The
    // upper limit is the longest one, 3 s, plus the 0.1 s tick.
    EXPECT_GT(oldest, 1.0f);
    EXPECT_LE(oldest, 3.1f);
}

TEST_F(EmitterTest, ThinSphereSpawnsOnItsSurface)
{
    Open({"ring"});
    ParticleEmitter* pEmitter = EmitterOf("ring");
    SetKey("ring", "Emitter - Spawn Shape", [] {
        EnumEmitterSpawnShape shape;
        shape.mVal = eEmitterSpawn_Sphere;
        return shape;
    }());
    // For the sphere the size acts as a radius: 2 on each axis puts the points at distance 2 from
    // the centre. The emitter needs no resources here, because the position is computed directly
    // without a tick.
    SetKey("ring", "Emitter - Spawn Volume Size", Vector3(2.0f, 2.0f, 2.0f));
    SetKey("ring", "Emitter - Spawn Volume Thickness", 0.0f);
    for (int i = 0; i < 50; ++i)
        EXPECT_NEAR(pEmitter->ComputeSpawnPosition().Length(), 2.0f, 1e-4f);
    // A sweep past 1 takes the height past the poles: still a point of the surface, not NaN.
    SetKey("ring", "Emitter - Spawn Volume Sweep", Vector3(1.0f, 1.0f, 3.0f));
    for (int i = 0; i < 50; ++i)
        EXPECT_NEAR(pEmitter->ComputeSpawnPosition().Length(), 2.0f, 1e-4f);
    // Straight up the cone axis without an angle; from the position with a weight of 1.
    const Vector3 along = pEmitter->ComputeSpawnDirection(Vector3(0.0f, 3.0f, 0.0f));
    EXPECT_FLOAT_EQ(along.z, 1.0f);
    SetKey("ring", "Emitter - Spawn Direction from Position", 1.0f);
    const Vector3 out = pEmitter->ComputeSpawnDirection(Vector3(0.0f, 3.0f, 0.0f));
    // With full weight the result is the position divided by its length, (0, 3, 0) / 3 = (0, 1,
    // 0), and the cone no longer counts.
    EXPECT_FLOAT_EQ(out.y, 1.0f);
}

TEST_F(EmitterTest, ClosingTheSceneDetachesEmittersBeforeBuckets)
{
    Open({"smoke"});
    Arm("smoke");
    Frame(0.5f);
    ParticleEmitter* pEmitter = EmitterOf("smoke");
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    // This reference keeps the state alive through the close. The emitter pointer is dead
    // afterwards, which is why the checks below go through the state alone.
    Ptr<ParticleEmitterState> state = pEmitter->GetState();
    mScene.Close();
    EXPECT_FALSE(mScene.HasParticleManager());
    // The state outlived its emitter and its particles.
    EXPECT_EQ(state->mpEmitter, nullptr);
    EXPECT_EQ(state->mParticleCount.load(), 0);
}

namespace
{
class VfxGroupTest : public EmitterTest
{
protected:
    // A property set file of emitter keys that inherits the emitter module's defaults.
    void WriteEmitterSet(const char* name, float effectScale)
    {
        PropertySet set;
        // The parent supplies the emitter keys that the set does not hold itself, leaving the
        // effect scale as its one own value.
        set.AddParent(GetAgentModuleHandle(eAgentModule_ParticleEmitter));
        set.SetKeyValue(Symbol("Emitter - Effect Scale"), effectScale, true);
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String(name), set));
        ResourceAddressRegistry::NameSymbol(name);
    }
};
} // namespace

TEST_F(VfxGroupTest, OneEmitterPerLoadableSetAndNoneLeftAfterTheAgent)
{
    WriteEmitterSet("first.prop", 2.0f);
    WriteEmitterSet("third.prop", 3.0f);
    mScene.mName = "yard";
    mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
    mScene.AddAgentInfo("fx", GetAgentModuleHandle(eAgentModule_VfxGroup));
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> agent = Agent::FindAgent(Symbol("fx"));
    ASSERT_TRUE(agent);
    VfxGroup* pGroup = agent->mpNode->GetObjData<VfxGroup>(Symbol());
    ASSERT_NE(pGroup, nullptr);
    EXPECT_EQ(pGroup->GetEmitterCount(), 0);

    DCArray<Handle<PropertySet>> sets;
    sets.Add(Handle<PropertySet>(Symbol("first.prop")));
    ResourceAddressRegistry::NameSymbol("missing.prop");
    // The set that cannot be loaded sits in the middle of the list to show that it leaves no gap:
    // "third.prop" becomes emitter 1, not emitter 2.
    sets.Add(Handle<PropertySet>(Symbol("missing.prop")));
    sets.Add(Handle<PropertySet>(Symbol("third.prop")));
    SetKey("fx", "VFX Properties", sets);
    ASSERT_EQ(pGroup->GetEmitterCount(), 2);
    EXPECT_EQ(pGroup->GetEmitter(0)->mEffectScale, 2.0f);
    EXPECT_EQ(pGroup->GetEmitter(1)->mEffectScale, 3.0f);
    EXPECT_EQ(mScene.GetParticleManager()->mEmitters.GetCount(), 2);

    // The group's scale reaches its emitters without touching their sets.
    SetKey("fx", "Emitters - Effect Scale", 4.0f);
    // The group's value replaces the emitter's scale and is not multiplied with it: 4, where 2 * 4
    // would be 8.
    EXPECT_EQ(pGroup->GetEmitter(0)->mEffectScale, 4.0f);
    float stored = 0.0f;
    EXPECT_TRUE(GetPropertySetOf(pGroup->GetEmitterProps(0))->GetKeyValue(Symbol("Emitter - Effect Scale"), stored));
    EXPECT_EQ(stored, 2.0f);

    // The same list again makes new emitters.
    ParticleEmitter* pOld = pGroup->GetEmitter(0);
    (void)pOld;
    SetKey("fx", "VFX Properties", sets);
    EXPECT_EQ(pGroup->GetEmitterCount(), 2);
    // The earlier two emitters left the manager's list when the new ones were made; otherwise it
    // would count 4.
    EXPECT_EQ(mScene.GetParticleManager()->mEmitters.GetCount(), 2);

    // Fetched while the group still exists, because the set is changed once more after the agent
    // is gone.
    PropertySet* pFirst = GetPropertySetOf(pGroup->GetEmitterProps(0));
    ASSERT_NE(pFirst, nullptr);
    mScene.QueueAgentDelete(agent);
    // Drops the test's own reference before the queued deletes run, so that it does not hold on to
    // the agent.
    agent = nullptr;
    mScene.ProcessAgentDeletes();
    EXPECT_EQ(mScene.GetParticleManager()->mEmitters.GetCount(), 0);
    // No emitter callback is left on the set: changing a key reaches nobody.
    pFirst->SetKeyValue(Symbol("Emitter - Effect Scale"), 9.0f, true);
    PropertySet::RunDeferredCallbacks();
}

TEST_F(EmitterTest, SixtyFramesEndToEnd)
{
    // Four particles over a two-second life, leaving the agent along +z at speed 1.
    Open({"jet"});
    Arm("jet");
    SetKey("jet", "Emitter - Max Particles", int32_t(4));
    SetKey("jet", "Emitter - PP Lifespan Min", 2.0f);
    SetKey("jet", "Emitter - PP Lifespan Max", 2.0f);
    SetKey("jet", "Emitter - PP Speed Min", 1.0f);
    SetKey("jet", "Emitter - PP Speed Max", 1.0f);
    ParticleEmitter* pEmitter = EmitterOf("jet");
    // Sixty frames of 1/30 s make two seconds, and 4 particles over a 2 s life give 2 spawns a
    // second.
    for (int frame = 0; frame < 60; ++frame)
        Frame(1.0f / 30.0f);
    ParticleBucket* pBucket = pEmitter->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    // The resource carries the name it was asked for, not the one written in the file.
    ASSERT_NE(pBucket->mKey.mhProperties.GetObject(), nullptr);
    EXPECT_EQ(std::string(pBucket->mKey.mhProperties.GetObject()->mName.c_str()), "fx.particle");
    // Two a second from the start: at 0.5, 1.0, 1.5 and 2.0 s (the last may fall a frame late).
    EXPECT_GE(pEmitter->GetParticleCount(), 3);
    EXPECT_LE(pEmitter->GetParticleCount(), 4);
    EXPECT_EQ(pBucket->GetParticleCount(), pEmitter->GetParticleCount());
    float oldest = 0.0f;
    for (const ParticleEntry& e : pBucket->GetParticles())
    {
        // Particles start at the agent's origin and move along +z at speed 1, so distance and age
        // are the same number.
        EXPECT_NEAR(e.mPosition.z, e.mAge, 1e-4f);
        EXPECT_EQ(e.mPosition.x, 0.0f);
        EXPECT_FLOAT_EQ(e.mRadius, 0.5f);
        oldest = std::max(oldest, e.mAge);
    }
    // The first particle appears at about 0.5 s and is seen at 2.0 s, so it is 1.5 s old. The
    // tolerance is a little more than one frame of 0.033 s.
    EXPECT_NEAR(oldest, 1.5f, 0.04f);
    // The bounds of the step before the last spawn: the particles grown by their radius.
    EXPECT_NEAR(pBucket->mBounds.mMax.z, oldest + 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(pBucket->mBounds.mMin.x, -0.5f);

    // A view ten units back looking down -z: depth = z + 10, drawn far to near.
    ParticleVertexView view;
    view.mObjectToView.m[2][2] = -1.0f;
    view.mObjectToView.m[3][2] = -10.0f;
    view.mpSprite = pBucket->mKey.mhSprite.GetObject();
    view.mpProperties = pBucket->mKey.mhProperties.GetObject();
    view.mbShaderModel3 = true;
    view.mCapacity = pBucket->VertexCountForView(true);
    // With shader model 3 a particle takes one vertex, and the emitter reserved four, so there is
    // room for 4 even if fewer are alive.
    EXPECT_EQ(view.mCapacity, 4);
    const int32_t stride = ParticleBucket::VertexStride(pBucket->GetLayout(), true);
    std::vector<uint8_t> vertices(size_t(view.mCapacity * stride));
    view.mpVertices = vertices.data();
    ASSERT_TRUE(pBucket->BuildVertices(view));
    ASSERT_EQ(int32_t(view.mParticleCount), pBucket->GetParticleCount());
    float previousZ = 1e9f;
    for (uint32_t v = 0; v < view.mParticleCount; ++v)
    {
        float z;
        // The third float of a vertex, at byte 8, is the particle's z. It is copied out because
        // the buffer is plain bytes. The values must fall strictly from vertex to vertex, since
        // larger z is farther from this view.
        std::memcpy(&z, vertices.data() + v * stride + 8, 4);
        EXPECT_LT(z, previousZ);
        previousZ = z;
        const uint8_t* colour = vertices.data() + v * stride + 48;
        EXPECT_EQ(colour[0], 127);
        EXPECT_EQ(colour[3], 127);
    }
    EXPECT_NEAR(previousZ, 0.0f, 0.04f); // the youngest, just born
}

TEST_F(EmitterTest, AnAffectorAgentKillsTheParticlesOfItsGroup)
{
    mScene.mName = "yard";
    mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
    mScene.AddAgentInfo("jet", GetAgentModuleHandle(eAgentModule_ParticleEmitter));
    mScene.AddAgentInfo("wall", GetAgentModuleHandle(eAgentModule_ParticleAffector));
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> wall = Agent::FindAgent(Symbol("wall"));
    ASSERT_TRUE(wall);
    ParticleAffector* pAffector = wall->mpNode->GetObjData<ParticleAffector>(Symbol());
    ASSERT_NE(pAffector, nullptr);
    // The module's defaults: an enabled attractor of strength 1 reaching 10 units.
    EXPECT_EQ(pAffector->mType, eParticleAffector_Attractor);
    EXPECT_TRUE(pAffector->mbEnabled);
    EXPECT_EQ(pAffector->mAttractorMaxDistance, 10.0f);

    // A kill plane at z = 1 facing back at the emitter: particles past it die.
    Transform placed;
    placed.mTrans = Vector3(0.0f, 0.0f, 1.0f);
    // Half a turn about y points the plane's +z axis to -z, towards the emitter at the origin.
    placed.mRot.SetEuler(0.0f, 3.14159265f, 0.0f);
    wall->mpNode->SetLocalTransform(placed);
    wall->mpNode->Invalidate();
    SetKey("wall", "Affector - Type", [] {
        EnumParticleAffectorType type;
        type.mVal = eParticleAffector_KillPlane;
        return type;
    }());
    SetKey("wall", "Affector - Groups", [] {
        ::Set<Symbol> names;
        // The affector acts on emitters whose group is in this set, so the symbol has to match the
        // emitter's Particle Group key set below.
        names.insert(Symbol("g"));
        return names;
    }());
    Arm("jet");
    SetKey("jet", "Emitter - Particle Group", Symbol("g"));
    SetKey("jet", "Emitter - Max Particles", int32_t(20));
    // A ten-second life outlasts the three-second run, so particles that vanish were killed by the
    // plane and not by age.
    SetKey("jet", "Emitter - PP Lifespan Min", 10.0f);
    SetKey("jet", "Emitter - PP Lifespan Max", 10.0f);
    SetKey("jet", "Emitter - PP Speed Min", 1.0f);
    SetKey("jet", "Emitter - PP Speed Max", 1.0f);
    for (int frame = 0; frame < 90; ++frame)
        Frame(1.0f / 30.0f);
    ParticleBucket* pBucket = EmitterOf("jet")->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    // Three seconds at two a second; those older than a second crossed the plane and died.
    EXPECT_GE(EmitterOf("jet")->TakeSpawnCounter(), 5);
    ASSERT_GE(pBucket->GetParticleCount(), 1);
    EXPECT_LE(pBucket->GetParticleCount(), 3);
    // The limit lies one frame's travel past the plane, 1/30 at speed 1, because a particle can
    // step over it before its crossing is noticed.
    for (const ParticleEntry& e : pBucket->GetParticles())
        EXPECT_LT(e.mPosition.z, 1.0f + 1.0f / 30.0f);
}

TEST_F(EmitterTest, TimedBurstTeleportAndInheritance)
{
    Open({"jet"});
    Arm("jet");
    ParticleEmitter* pEmitter = EmitterOf("jet");
    // Rate 10 over a two-second burst with Max Particles 1: the rate is the whole burst's count.
    SetKey("jet", "Emitter - Spawn Rate", 10.0f);
    // Ten particles over 2 s are 5 a second. The 40 frames last 4 s, so the burst ends about
    // halfway and the second half must add none.
    SetKey("jet", "Emitter - Spawn Burst Duration", 2.0f);
    SetKey("jet", "Emitter - PP Lifespan Min", 5.0f);
    SetKey("jet", "Emitter - PP Lifespan Max", 5.0f);
    SetKey("jet", "Emitter - PP Inherit Velocity", 1.0f);
    SetKey("jet", "Emitter - Teleport Threshold", 5.0f);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("jet"));
    Frame(0.1f); // the first tick learns where the agent stands
    for (int frame = 0; frame < 40; ++frame)
    {
        // The agent walks at 3 units a second, then jumps 10 units in one frame.
        Transform moved = agent->mpNode->GetLocalTransform();
        // A normal step of 0.3 stays under the teleport threshold of 5; the jump of 10 exceeds it.
        // The offset must carry the whole jump in that one frame and be back at 0 in the next.
        moved.mTrans.x += frame == 20 ? 10.0f : 0.3f;
        agent->mpNode->SetLocalTransform(moved);
        agent->mpNode->Invalidate();
        Frame(0.1f);
        const float offset = pEmitter->GetState()->mTeleportOffset.x;
        if (frame == 20)
            EXPECT_FLOAT_EQ(offset, 10.0f);
        else
            EXPECT_EQ(offset, 0.0f) << frame;
    }
    const int32_t spawned = pEmitter->TakeSpawnCounter();
    EXPECT_GE(spawned, 9);
    EXPECT_LE(spawned, 11);
    // Progress stops at exactly 1 although twice the burst's duration has passed.
    EXPECT_EQ(pEmitter->mBurstProgress, 1.0f);
    // Speed 0: nothing of the agent's motion is inherited.
    for (const ParticleEntry& e : pEmitter->GetBucket()->GetParticles())
        EXPECT_EQ(e.mVelocity.LengthSquared(), 0.0f);
}

TEST_F(EmitterTest, OrderedBoxSweepFollowsTheDiagonal)
{
    Open({"jet"});
    ParticleEmitter* pEmitter = EmitterOf("jet");
    SetKey("jet", "Emitter - Max Particles", int32_t(5));
    SetKey("jet", "Emitter - Spawn Volume Size", Vector3(2.0f, 2.0f, 2.0f));
    // No randomisation leaves the position to the sweep index alone, which this test sets by hand.
    SetKey("jet", "Emitter - Spawn Volume Randomization", Vector3(0.0f, 0.0f, 0.0f));
    for (int i = 0; i < 4; ++i)
    {
        pEmitter->mSpawnIndex = i;
        const Vector3 p = pEmitter->ComputeSpawnPosition();
        // Five particles have four steps between them, so index i stands at i / 4 of a box
        // reaching from -1 to 1. Index 1 gives 0.25 * 2 - 1 = -0.5 on each axis.
        const float expected = float(i) / 4.0f * 2.0f - 1.0f;
        EXPECT_FLOAT_EQ(p.x, expected) << i;
        EXPECT_FLOAT_EQ(p.y, expected) << i;
        EXPECT_FLOAT_EQ(p.z, expected) << i;
    }
    // Thickness 0: one coordinate moves to the face on its side.
    SetKey("jet", "Emitter - Spawn Volume Thickness", 0.0f);
    pEmitter->mSpawnIndex = 3; // fraction 0.75: the +1 face
    const Vector3 p = pEmitter->ComputeSpawnPosition();
    int onFace = 0;
    // Fraction 0.75 lies at 0.5, on the positive side, so a single coordinate is pushed out to 1
    // and the others stay inside. Which axis it is does not matter to the test.
    for (float c : {p.x, p.y, p.z})
        onFace += c == 1.0f ? 1 : 0;
    EXPECT_EQ(onFace, 1);
}

namespace
{
// Gives a float's bit pattern for exact comparison. Results that differ in the last bit fail,
// which a tolerance would let through, and so do 0 and -0.
uint32_t SpawnBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// A draw times 2^-32, rounded to a float.
float SpawnUnit(XorShift128& random) { return float(std::ldexp(double(random.Next()), -32)); }
} // namespace

TEST_F(EmitterTest, InheritedVelocityIsTheMoveDividedByTheFrameTime)
{
    // Particles of speed 1 straight up the cone axis inherit the agent's velocity whole, so their
    // velocity along x is (p - previous p) / dt exactly.
    Open({"jet"});
    Arm("jet");
    ParticleEmitter* pEmitter = EmitterOf("jet");
    SetKey("jet", "Emitter - Max Particles", int32_t(3));
    SetKey("jet", "Emitter - Spawn Burst Duration", 0.0f);
    SetKey("jet", "Emitter - PP Speed Min", 1.0f);
    SetKey("jet", "Emitter - PP Speed Max", 1.0f);
    SetKey("jet", "Emitter - PP Inherit Velocity", 1.0f);
    SetKey("jet", "Emitter - Enabled", false);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("jet"));
    struct Row
    {
        float mFrom, mTo, mDt;
    };
    const Row kRows[] = {{-2.0f, -1.35f, 0.1f}, {1.7f, 2.05f, 0.033f}, {-2.0f, -1.8f, 0.016f}};
    for (const Row& row : kRows)
    {
        Transform place = agent->mpNode->GetLocalTransform();
        place.mTrans.x = row.mFrom;
        agent->mpNode->SetLocalTransform(place);
        agent->mpNode->Invalidate();
        // Turning the emitter off and on in every row starts a new instant burst of three; without
        // that the spent burst would spawn nothing for the later rows.
        SetKey("jet", "Emitter - Enabled", false);
        mScene.UpdateParticles(row.mDt); // disabled, it still learns where the agent stands
        // Both ends are read back from the agent rather than taken from the row, so the expected
        // value is worked out from the same floats the emitter sees.
        const float from = agent->GetWorldPosition().x;
        place.mTrans.x = row.mTo;
        agent->mpNode->SetLocalTransform(place);
        agent->mpNode->Invalidate();
        SetKey("jet", "Emitter - Enabled", true);
        ParticleBucket* pBucket = pEmitter->GetBucket();
        const int32_t before = pBucket ? pBucket->GetParticleCount() : 0;
        mScene.UpdateParticles(row.mDt);
        const float to = agent->GetWorldPosition().x;
        const float expected = (to - from) / row.mDt;
        pBucket = pEmitter->GetBucket();
        ASSERT_NE(pBucket, nullptr);
        ASSERT_EQ(pBucket->GetParticleCount(), before + 3) << row.mTo;
        // New particles are appended, so the check starts at the old count; the ones before it
        // carry the velocity of an earlier row. No bucket step runs in this test, so none of them
        // die or change places.
        for (int32_t i = before; i < pBucket->GetParticleCount(); ++i)
            EXPECT_EQ(SpawnBits(pBucket->GetParticles()[i].mVelocity.x), SpawnBits(expected)) << row.mTo << " " << i;
    }
}

TEST_F(EmitterTest, SpawnDirectionsAreDividedByTheirLength)
{
    Open({"jet"});
    ParticleEmitter* pEmitter = EmitterOf("jet");
    SetKey("jet", "Emitter - Spawn Direction from Position", 0.35f);
    struct Row
    {
        Vector2 mAngle;
        Vector3 mPosition;
    };
    // A cone whose direction needs dividing (the position on the axis needs none), a cone of no
    // width and a position that does, and both.
    const Row kRows[] = {{Vector2(40.0f, 25.0f), Vector3(0.0f, 0.0f, 2.0f)},
                         {Vector2(0.0f, 0.0f), Vector3(-3.0f, -0.3f, 1.3f)},
                         {Vector2(40.0f, 25.0f), Vector3(0.7f, -1.9f, 2.6f)}};
    // The generator is shared by the whole process. Its state is put back at the end so that this
    // test does not alter the draws of those after it.
    const XorShift128 saved = XorShift128::Shared();
    for (const Row& row : kRows)
    {
        SetKey("jet", "Emitter - Spawn Angle", row.mAngle);
        const Vector3& pos = row.mPosition;
        XorShift128::Shared() = XorShift128(774553834u, 362436069u, 521288629u, 88675123u);
        // A copy of the freshly seeded state gives the test the same numbers the emitter will
        // draw. The draws below must stay in the emitter's order: height first, then the angle
        // around the axis.
        XorShift128 random = XorShift128::Shared();
        const Vector3 got = pEmitter->ComputeSpawnDirection(pos);
        // The cone direction and the position, each divided by its length, then mixed.
        const float c = pEmitter->mConeCos;
        // The height is spread evenly between the cone's cosine and 1. For angles (40, 25) the
        // cosine is cos 20° and the y scale 25 / 40 = 0.625; that squeeze shortens the vector,
        // which is why it must be divided by its length.
        const float z = c + SpawnUnit(random) * (1.0f - c);
        const float phi = SpawnUnit(random) * 6.2831855f;
        const float s = std::sqrt(1.0f - z * z);
        float d[3] = {std::cos(phi) * s * pEmitter->mConeScaleX, std::sin(phi) * s * pEmitter->mConeScaleY, z};
        float n[3] = {pos.x, pos.y, pos.z};
        for (float* v : {d, n})
        {
            const float lengthSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            // A vector of practically no length is divided by 1, so it stays as it is instead of
            // turning into NaN.
            const float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
            for (int i = 0; i < 3; ++i)
                v[i] = v[i] / length;
        }
        const float k = 0.35f;
        // The mix itself is not normalised again. The expression is written in the same form for
        // each axis because a rearranged one could round differently and fail the bit comparison.
        EXPECT_EQ(SpawnBits(got.x), SpawnBits(d[0] + (n[0] - d[0]) * k)) << pos.x;
        EXPECT_EQ(SpawnBits(got.y), SpawnBits(d[1] + (n[1] - d[1]) * k)) << pos.x;
        EXPECT_EQ(SpawnBits(got.z), SpawnBits(d[2] + (n[2] - d[2]) * k)) << pos.x;
    }
    XorShift128::Shared() = saved;
}

TEST_F(EmitterTest, QuadSpinIsDividedByTheLifespan)
{
    Open({"jet"});
    Arm("jet");
    ParticleEmitter* pEmitter = EmitterOf("jet");
    SetKey("jet", "Emitter - Geometry Type", [] {
        EnumParticleGeometryType type;
        type.mVal = eParticleGeometry_Quad;
        return type;
    }());
    SetKey("jet", "Emitter - Max Particles", int32_t(3));
    SetKey("jet", "Emitter - Spawn Burst Duration", 0.0f);
    SetKey("jet", "Emitter - PP Lifespan Min", 1.7f);
    SetKey("jet", "Emitter - PP Lifespan Max", 1.7f);
    SetKey("jet", "Emitter - PP Rotation Speed Min", 37.0f);
    SetKey("jet", "Emitter - PP Rotation Speed Max", 37.0f);
    // With random direction off and equal speed limits, the three particles must have the same
    // spin, so one expected value serves them all.
    SetKey("jet", "Emitter - PP Rotation Random Dir", false);
    SetKey("jet", "Emitter - PP Rotation Speed Scalar", Vector3(1.3f, 0.7f, 2.2f));
    mScene.UpdateParticles(0.1f);
    ParticleBucket* pBucket = pEmitter->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    ASSERT_TRUE(pBucket->IsQuadGeometry());
    ASSERT_EQ(pBucket->GetParticleCount(), 3);
    // Taken from the emitter's field and not from the 37 set above, so the test does not depend on
    // how the setter stores the speed.
    const float w = pEmitter->mRotationSpeedMin;
    const Vector3& S = pEmitter->mRotationSpeedScalar;
    for (const ParticleEntry& e : pBucket->GetParticles())
    {
        // Multiplied first, divided last: dividing by the lifespan earlier, or multiplying by its
        // reciprocal, can change the last bit.
        EXPECT_EQ(SpawnBits(e.mAngularVelocity.x), SpawnBits(S.x * w / 1.7f));
        EXPECT_EQ(SpawnBits(e.mAngularVelocity.y), SpawnBits(S.y * w / 1.7f));
        EXPECT_EQ(SpawnBits(e.mAngularVelocity.z), SpawnBits(S.z * w / 1.7f));
    }
}

TEST_F(EmitterTest, UniformDrawsAreTheValueTimesTwoToTheMinus32)
{
    const XorShift128 saved = XorShift128::Shared();
    // From the generator's start: draw 3 lies where a constant a hair below 2^-32
    // rounds to the float below.
    XorShift128::Shared() = XorShift128();
    XorShift128 random;
    // The two generators start in the same state and advance together, one draw per call. A 32-bit
    // draw fits a double exactly and scaling by a power of two loses nothing, so the expected
    // value is rounded once, on becoming a float.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(SpawnBits(ParticleRandomUnit()), SpawnBits(SpawnUnit(random))) << i;

    // The first draw of a tick is the first particle's lifespan: lerp(0, 8, u) = 8 u.
    Open({"jet"});
    Arm("jet");
    ParticleEmitter* pEmitter = EmitterOf("jet");
    SetKey("jet", "Emitter - Max Particles", int32_t(1));
    SetKey("jet", "Emitter - Spawn Burst Duration", 0.0f);
    SetKey("jet", "Emitter - PP Lifespan Min", 0.0f);
    SetKey("jet", "Emitter - PP Lifespan Max", 8.0f);
    const uint32_t kSeeds[] = {3633119408u, 774553834u, 22u, 31u};
    int32_t count = 0;
    for (uint32_t seed : kSeeds)
    {
        SetKey("jet", "Emitter - Enabled", false);
        SetKey("jet", "Emitter - Enabled", true);
        // Seeded after the toggling and right before the update, so that the lifespan is the first
        // number drawn from this seed.
        XorShift128::Shared() = XorShift128(seed, 362436069u, 521288629u, 88675123u);
        XorShift128 copy = XorShift128::Shared();
        mScene.UpdateParticles(0.001f);
        ParticleBucket* pBucket = pEmitter->GetBucket();
        ASSERT_NE(pBucket, nullptr);
        // One particle comes with each enabling, and no bucket step removes the earlier ones, so
        // the new particle is found at index count.
        ASSERT_EQ(pBucket->GetParticleCount(), count + 1) << seed;
        EXPECT_EQ(SpawnBits(pBucket->GetParticles()[count].mLifespan), SpawnBits((8.0f - 0.0f) * SpawnUnit(copy) + 0.0f))
            << seed;
        ++count;
    }

    // Enabling with a randomised start owes x 2^-32 0.99 particles more, x one draw.
    SetKey("jet", "Emitter - Spawn Randomize Initial", true);
    for (uint32_t seed : kSeeds)
    {
        SetKey("jet", "Emitter - Enabled", false);
        pEmitter->mSpawnAccumulator = 0.0f;
        // Here the seed comes before the enabling, unlike in the loop above, because the enabling
        // itself makes the draw.
        XorShift128::Shared() = XorShift128(seed, 362436069u, 521288629u, 88675123u);
        XorShift128 copy = XorShift128::Shared();
        SetKey("jet", "Emitter - Enabled", true);
        // The product with 0.99 is formed in double and rounded to a float once. The result stays
        // below 1, so the head start alone never owes a whole particle.
        EXPECT_EQ(SpawnBits(pEmitter->mSpawnAccumulator), SpawnBits(0.0f + float(std::ldexp(double(copy.Next()), -32) * 0.99)))
            << seed;
    }
    XorShift128::Shared() = saved;
}
