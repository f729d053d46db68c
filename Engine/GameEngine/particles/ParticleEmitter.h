/*
 * Gathers the settings and running state of one particle source and keeps it tied to the right
 * bucket. Initialize binds it to an agent and a key set, RunEmitterSimulation then advances it
 * once a tick, and Detach is the override for taking it off again. Inline setters come in two
 * kinds: some only store a value for later spawning, while others change mBucketKey through
 * Rebucket, which gives up the current bucket when the value really differs. Events such as a
 * moved node or changed lighting only raise flags, so their cost is put off until the flags are
 * read.
 */
#pragma once
// The emitter module: spawns particles into the bucket its key shares, steered by the
// "Emitter - " keys of its property set. Its state record outlives it while its particles do.
#include <cstdint>

#include "core/Color.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/Enumerations.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "particles/ParticleTypes.h"
#include "render/device/BlendMode.h"
#include "resources/Handle.h"
#include "scene/Node.h"
#include "scene/ScenePtr.h"
#include "scene/SceneRenderLists.h"

// Named here only through pointers, references and wrapper templates, so a declaration is enough;
// a source that uses their members has to include the real headers.
class Agent;
class ParticleBucket;
class PropertySet;
class Scene;

class ParticleEmitter : public NodeListener, public ParticleManagerMember
{
public:
    ParticleEmitter();
    ~ParticleEmitter() override;
    // A member-wise copy would share the plain manager and bucket pointers and the same state
    // record, leaving two emitters acting on one set of particles.
    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // Binds to the agent and to the set carrying the keys (the agent's own when it yields none).
    void Initialize(const Ptr<Agent>& agent, const Handle<PropertySet>& hProps);
    void Detach() override;
    // Only raises a flag, so ten node changes between two ticks cost no more than one.
    void NodeChanged() override { mbTransformChanged = true; }

    // One tick: follow the agent, work out what is owed, spawn it into the bucket.
    void RunEmitterSimulation(float dt);

    int32_t GetParticleCount() const;
    int32_t TakeSpawnCounter();
    const Matrix4& GetWorldMatrix() const;
    // Null until an agent has been bound.
    Agent* GetAgent() const { return mpAgent; }
    // Lends a plain pointer while mpState keeps the reference; a caller that needs the record for
    // longer should hold its own Ptr.
    ParticleEmitterState* GetState() const { return mpState.Get(); }
    // Do not keep this pointer across a setter call: a changed key field leads to ReleaseBucket.
    // It is null while no bucket has been taken.
    ParticleBucket* GetBucket() const { return mpBucket; }
    void ReleaseBucket();
    void UpdateFadeNearScale();
    void UpdateFadeFarScale();
    void MarkLightingDirty() { mbLightingDirty = true; }

    // Spawn geometry in the emitter's space (draws from the shared generator).
    Vector3 ComputeSpawnPosition();
    // Takes a position already drawn, so ComputeSpawnPosition comes first for each particle. Both
    // draw from the shared generator, so adding, dropping or swapping a call shifts the random
    // values that later callers get.
    Vector3 ComputeSpawnDirection(const Vector3& pos);
    Color PickSpawnColor();

    // Key setters.
    void SetEnabled(const bool& on);
    void SetKillOnDisable(const bool& on) { mbKillOnDisable = on; }
    void SetLocalSpace(const bool& on);
    void SetEffectScale(const float& v) { mEffectScale = v; }
    void SetTimeScale(const float& v);
    void SetPreRoll(const bool& on) { mbPreRoll = on; }
    void SetTeleportThreshold(const float& v) { mTeleportThreshold = v; }
    void SetSpawnRate(const float& v) { mSpawnRate = v; }
    void SetMaxParticles(const int32_t& v) { mMaxParticles = v; }
    void SetBurstDuration(const float& v) { mBurstDuration = v; }
    void SetSpawnAngle(const Vector2& v);
    void SetSpawnShape(const EnumEmitterSpawnShape& v) { mSpawnShape = v.mVal; }
    void SetSpawnExtentMin(const Vector3& v) { mSpawnExtentMin = v; }
    void SetSpawnExtentMax(const Vector3& v) { mSpawnExtentMax = v; }
    void SetSpawnVolumeSize(const Vector3& v) { mSpawnVolumeSize = v; }
    void SetSpawnVolumeOffset(const Vector3& v) { mSpawnVolumeOffset = v; }
    void SetSpawnVolumeSweep(const Vector3& v) { mSpawnVolumeSweep = v; }
    void SetSpawnVolumeRandomization(const Vector3& v) { mSpawnVolumeRandomization = v; }
    void SetSpawnVolumeThickness(const float& v) { mSpawnVolumeThickness = v; }
    void SetSpawnDirectionFromPosition(const float& v) { mSpawnDirectionFromPosition = v; }
    void SetRandomizeInitial(const bool& on) { mbRandomizeInitial = on; }
    // The two ends of a range arrive in separate calls and are stored without being compared.
    // Setting the minimum to 2 while the maximum is still 0 leaves the range reversed until the
    // second call.
    void SetLifespanMin(const float& v) { mLifespanMin = v; }
    void SetLifespanMax(const float& v) { mLifespanMax = v; }
    void SetSpeedMin(const float& v) { mSpeedMin = v; }
    void SetSpeedMax(const float& v) { mSpeedMax = v; }
    void SetScaleX(const float& v) { mScaleX = v; }
    void SetScaleY(const float& v) { mScaleY = v; }
    void SetScaleMin(const float& v) { mScaleMin = v; }
    void SetScaleMax(const float& v) { mScaleMax = v; }
    // The key is in degrees and the field in radians: 90 is stored as about 1.5708. Code reading
    // the field must not convert again.
    void SetRotationMin(const float& v) { mRotationMin = v * kDegToRad; }
    void SetRotationMax(const float& v) { mRotationMax = v * kDegToRad; }
    void SetRotationScalar(const Vector3& v) { mRotationScalar = v; }
    // Same conversion as the start rotation, so 360 is stored as about 6.2832.
    void SetRotationSpeedMin(const float& v) { mRotationSpeedMin = v * kDegToRad; }
    void SetRotationSpeedMax(const float& v) { mRotationSpeedMax = v * kDegToRad; }
    void SetRotationSpeedScalar(const Vector3& v) { mRotationSpeedScalar = v; }
    void SetRotationRandomDir(const bool& on) { mbRotationRandomDir = on; }
    void SetRotationUseEmitterDir(const bool& on) { mbRotationUseEmitterDir = on; }
    void SetIntensityMin(const float& v) { mIntensityMin = v; }
    void SetIntensityMax(const float& v) { mIntensityMax = v; }
    void SetAlphaMin(const float& v) { mAlphaMin = v; }
    void SetAlphaMax(const float& v) { mAlphaMax = v; }
    void SetColors(const Set<Color>& v);
    void SetColorType(const EnumEmitterColorType& v) { mColorType = v.mVal; }
    void SetBounceMin(const float& v) { mBounceMin = v; }
    void SetBounceMax(const float& v) { mBounceMax = v; }
    void SetInheritVelocity(const float& v) { mInheritVelocity = v; }
    void SetScaleBySpeed(const float& v) { mScaleBySpeed = v; }
    void SetFaceDirection(const bool& on) { Rebucket(mBucketKey.mbFaceDirection, on); }
    void SetAcceleration(const Vector3& v);
    void SetSpeedWeight(const float& v);
    void SetTint(const Color& v);
    void SetGlobalAlpha(const float& v);
    void SetCameraAngleAlpha(const float& v);
    void SetCameraAngleAlphaFalloff(const float& v);
    void SetColorCorrection(const float& v);
    void SetForce(const float& v);
    void SetDrag(const float& v);
    void SetAttraction(const float& v);
    void SetBounce(const float& v);
    void SetLifeUpdate(const float& v);
    void SetFadeNearStart(const float& v);
    void SetFadeNearEnd(const float& v);
    void SetFadeFarStart(const float& v);
    void SetFadeFarEnd(const float& v);
    void SetGeometryRotation(const float& v);
    void SetRenderLayer(const int32_t& v) { Rebucket(mBucketKey.mRenderLayer, v); }
    // Passes mVal rather than the wrapper, because Rebucket deduces one type from both arguments
    // and the key field has to match it exactly.
    void SetAlphaMode(const BlendMode& v) { Rebucket(mBucketKey.mAlphaMode, v.mVal); }
    void SetSortMode(const EnumParticleSortMode& v) { Rebucket(mBucketKey.mSortMode, v.mVal); }
    void SetGeometryType(const EnumParticleGeometryType& v) { Rebucket(mBucketKey.mGeometryType, v.mVal); }
    // The comparison is exact for floats: setting 0.5 over 0.5 keeps the bucket, 0.5001 releases
    // it. A pivot that is animated therefore gives up its bucket at each new value.
    void SetPivotX(const float& v) { Rebucket(mBucketKey.mPivotX, v); }
    void SetPivotY(const float& v) { Rebucket(mBucketKey.mPivotY, v); }
    void SetLightingGroup(const Symbol& v);
    void SetLightingEnable(const bool& on);
    void SetParticleGroup(const Symbol& v) { Rebucket(mBucketKey.mParticleGroup, v); }
    void SetLowResolution(const bool& on);
    void SetSoftDepthTest(const bool& on) { Rebucket(mBucketKey.mbSoftDepthTest, on); }
    void SetForceLinearDepthWrite(const bool& on) { Rebucket(mBucketKey.mbForceLinearDepthWrite, on); }
    void SetProperties(const HandleBase& h);
    void SetPropertyAnimations(const Set<Symbol>& v);
    void SetSprite(const HandleBase& h);
    void SetSpriteAnimations(const Set<Symbol>& v);
    // Rate and cycles stay outside the bucket key, so they can change freely while particles are
    // live; the smooth flag below is part of the key and can cost the bucket.
    void SetSpriteAnimationRate(const float& v) { mSpriteAnimationRate = v; }
    void SetSpriteAnimationCycles(const float& v) { mSpriteAnimationCycles = v; }
    void SetSpriteAnimationSmooth(const bool& on) { Rebucket(mBucketKey.mbSpriteAnimationSmooth, on); }
    void SetVisible(const bool& on);

    static constexpr float kDegToRad = 0.017453292f;

    ParticleManager* mpManager = nullptr;
    ParticleBucket* mpBucket = nullptr;
    Ptr<ParticleEmitterState> mpState;
    Ptr<Scene> mpScene;
    Agent* mpAgent = nullptr;
    Handle<PropertySet> mhKeyProps; // the set carrying the "Emitter - " keys
    // Starts at the origin, not at the agent. A difference taken before it is seeded would read as
    // a 10-unit jump for an agent standing at (10, 0, 0).
    Vector3 mPrevWorldPos = Vector3(0.0f, 0.0f, 0.0f);
    // Already unit length, so it is a valid direction before any transform has been read.
    Vector3 mWorldForward = Vector3(0.0f, 0.0f, 1.0f);
    // Change its fields through Rebucket. A direct write would leave the emitter in a bucket
    // chosen for the old key.
    ParticleBucketKey mBucketKey;

    // Settings.
    bool mbKillOnDisable = false;
    bool mbLocalSpace = false;
    float mEffectScale = 1.0f;
    bool mbPreRoll = false;
    float mTeleportThreshold = 0.0f;
    float mSpawnRate = 0.0f;
    int32_t mMaxParticles = 0;
    float mBurstDuration = 0.0f;
    Vector2 mSpawnAngle = Vector2(0.0f, 0.0f);
    int32_t mSpawnShape = eEmitterSpawn_Box;
    Vector3 mSpawnExtentMin = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mSpawnExtentMax = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mSpawnVolumeSize = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mSpawnVolumeOffset = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mSpawnVolumeSweep = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mSpawnVolumeRandomization = Vector3(0.0f, 0.0f, 0.0f);
    float mSpawnVolumeThickness = 0.0f;
    float mSpawnDirectionFromPosition = 0.0f;
    // On by default, like mbRotationRandomDir and unlike the other switches among the settings, so
    // a set without this key still gets it.
    bool mbRandomizeInitial = true;
    float mLifespanMin = 0.0f, mLifespanMax = 0.0f;
    float mSpeedMin = 0.0f, mSpeedMax = 0.0f;
    float mScaleX = 0.0f, mScaleY = 0.0f;
    float mScaleMin = 0.0f, mScaleMax = 0.0f;
    float mRotationMin = 0.0f, mRotationMax = 0.0f;
    Vector3 mRotationScalar = Vector3(0.0f, 0.0f, 0.0f);
    float mRotationSpeedMin = 0.0f, mRotationSpeedMax = 0.0f;
    Vector3 mRotationSpeedScalar = Vector3(0.0f, 0.0f, 0.0f);
    bool mbRotationRandomDir = true;
    bool mbRotationUseEmitterDir = false;
    float mIntensityMin = 0.0f, mIntensityMax = 0.0f;
    float mAlphaMin = 0.0f, mAlphaMax = 0.0f;
    Set<Color> mColors;
    int32_t mColorType = eEmitterColorType_Constant;
    float mBounceMin = 0.0f, mBounceMax = 0.0f;
    float mInheritVelocity = 0.0f;
    float mScaleBySpeed = 0.0f;
    // The lighting choices are kept here as given, apart from mBucketKey, so the key's lighting
    // part can be worked out again from them.
    Symbol mLightingGroupName;
    bool mbLightingEnable = false;
    Set<Symbol> mPropertyAnimations;
    Set<Symbol> mSpriteAnimations;
    float mSpriteAnimationRate = 0.0f;
    float mSpriteAnimationCycles = 0.0f;

    // Run-time.
    DCArray<int32_t> mPropertyAnimIndices;
    DCArray<int32_t> mSpriteAnimIndices;
    int32_t mReservedCount = 0;
    int32_t mSpawnCounter = 0;
    int32_t mSpawnIndex = 0;
    // A float among integer counters, so it can carry a fraction of a particle from one tick to
    // the next.
    float mSpawnAccumulator = 0.0f;
    float mBurstElapsed = 0.0f;
    float mBurstProgress = 0.0f;
    // Matches the zero mSpawnAngle: the cosine of 0 is 1 and both scales are 0, so the cone and
    // its setting agree before SetSpawnAngle is called.
    float mConeCos = 1.0f;
    float mConeScaleX = 0.0f;
    float mConeScaleY = 0.0f;
    Vector3 mCurrentVolumeSize = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mCurrentVolumeCentre = Vector3(0.0f, 0.0f, 0.0f);
    bool mbEnabled = false;
    bool mbStarted = false;
    // This flag and the lighting one start raised, so the first check sees a change without
    // waiting for an event.
    bool mbTransformChanged = true;
    bool mbLightingDirty = true;

private:
    // Single path for changing a key field. Equal values return early, which matters because
    // setting a key again to what it already holds would otherwise cost the emitter its bucket.
    template <class T>
    void Rebucket(T& field, const T& value)
    {
        if (field == value)
            return;
        // Stored before the release, so ReleaseBucket and whatever it calls already see the new
        // key.
        field = value;
        ReleaseBucket();
    }
    // The indices belong to the particular object passed in, so they go stale when that object or
    // the chosen animation names change; the sprite version follows the same rule.
    void BuildPropertyAnimationIndices(const ParticleProperties& props);
    void BuildSpriteAnimationIndices(const ParticleSprite& sprite);
    void UpdateLightingKey();
    void BindKeys(PropertySet& props);
};

META_DESCRIBED(ParticleEmitter);
