/*
 * Binds an agent's property keys to the emitter's setters and, once per tick, turns elapsed time
 * into a batch of spawn records for a particle bucket. Setters write either emitter fields, the
 * shared ParticleEmitterState that live particles also reference, or the bucket key. A setter that
 * changes the key gives up the current bucket, and the next spawning tick looks one up again. The
 * tick refreshes the world matrices, works out rate and reservation, adds the owed particles to an
 * accumulator and spawns the whole part of it. Initialize must make the state before the key
 * callbacks run, and Detach cuts the state's way back to the emitter, since particles can outlive
 * it.
 */
#include "particles/ParticleEmitter.h"

#include <algorithm>
#include <cmath>

#include "core/FastTempStack.h"
#include "core/Transform.h"
#include "meta/Meta.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleProperties.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3OverlayData.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"

namespace
{
constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kLowResAlphaFeature = 7;

// The factor is not clamped. Equal ends give exactly `a`, whatever `u` is.
float Lerp(float a, float b, float u) { return (b - a) * u + a; }
float Draw() { return ParticleRandomUnit(); }
// Remainder of x divided by 1, with the sign of x.
float Frac(float x) { return std::fmod(x, 1.0f); }

// Divided by its length (a reciprocal times the vector gives other last bits); a vector of
// nearly no length is divided by 1.
Vector3 Normalised(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v / std::sqrt(lengthSquared);
}

// Sets the value of an enum wrapper inside one expression, which the key table needs for its
// defaults.
template <class E>
E MakeEnum(int32_t value)
{
    E e;
    e.mVal = value;
    return e;
}

// One key: its name, how its default is written, and the setter it is bound to.
struct EmitterKey
{
    // The full key name, with the "Emitter - " prefix that the macro puts in front.
    const char* mpName;
    void (*mpWriteDefault)(PropertySet& set, const Symbol& key);
    void (*mpBind)(PropertySet& set, const Symbol& key, ParticleEmitter* pEmitter);
};

// The setter is a template argument, so each key gets a plain function of the same signature and
// setters of different value types fit in one table column.
template <class T, void (ParticleEmitter::*Setter)(const T&)>
void BindKey(PropertySet& set, const Symbol& key, ParticleEmitter* pEmitter)
{
    BindModuleKey(set, key, pEmitter, Setter);
}

// The lambda captures nothing and so converts to a function pointer. The default expression sits
// in its body and is evaluated when a default is written, not when the table is built. A type with
// a comma outside parentheses would be split into two macro arguments.
#define EMITTER_KEY(name, T, setter, value)                                                                          \
    EmitterKey                                                                                                       \
    {                                                                                                                \
        "Emitter - " name, [](PropertySet& s, const Symbol& k) { s.SetKeyValue(k, value, true); },                 \
            &BindKey<T, &ParticleEmitter::setter>                                                                    \
    }

// In the order the keys are bound.
const EmitterKey kKeys[] = {
    EMITTER_KEY("Enabled", bool, SetEnabled, true),
    EMITTER_KEY("Kill Particles on disable", bool, SetKillOnDisable, false),
    EMITTER_KEY("Local Space", bool, SetLocalSpace, false),
    EMITTER_KEY("Effect Scale", float, SetEffectScale, 1.0f),
    EMITTER_KEY("Global Alpha", float, SetGlobalAlpha, 1.0f),
    EMITTER_KEY("Global Camera Angle Alpha", float, SetCameraAngleAlpha, 0.0f),
    EMITTER_KEY("Global Camera Angle Alpha Falloff", float, SetCameraAngleAlphaFalloff, 1.0f),
    EMITTER_KEY("Global Color Correction", float, SetColorCorrection, 0.0f),
    EMITTER_KEY("Global Speed Weight", float, SetSpeedWeight, 1.0f),
    EMITTER_KEY("Global Tint", Color, SetTint, Color(1.0f, 1.0f, 1.0f, 1.0f)),
    EMITTER_KEY("Spawn Rate", float, SetSpawnRate, -1.0f),
    EMITTER_KEY("Max Particles", int32_t, SetMaxParticles, int32_t(1)),
    EMITTER_KEY("Spawn Burst Duration", float, SetBurstDuration, -1.0f),
    EMITTER_KEY("Spawn Angle", Vector2, SetSpawnAngle, Vector2(0.0f, 0.0f)),
    EMITTER_KEY("Spawn Shape", EnumEmitterSpawnShape, SetSpawnShape, MakeEnum<EnumEmitterSpawnShape>(eEmitterSpawn_Box)),
    EMITTER_KEY("Spawn Extent Min", Vector3, SetSpawnExtentMin, Vector3(0.0f, 0.0f, 0.0f)),
    EMITTER_KEY("Spawn Extent Max", Vector3, SetSpawnExtentMax, Vector3(0.0f, 0.0f, 0.0f)),
    EMITTER_KEY("Spawn Volume Size", Vector3, SetSpawnVolumeSize, Vector3(0.0f, 0.0f, 0.0f)),
    EMITTER_KEY("Spawn Volume Offset", Vector3, SetSpawnVolumeOffset, Vector3(0.0f, 0.0f, 0.0f)),
    EMITTER_KEY("Spawn Volume Sweep", Vector3, SetSpawnVolumeSweep, Vector3(1.0f, 1.0f, 1.0f)),
    EMITTER_KEY("Spawn Volume Randomization", Vector3, SetSpawnVolumeRandomization, Vector3(1.0f, 1.0f, 1.0f)),
    EMITTER_KEY("Spawn Volume Thickness", float, SetSpawnVolumeThickness, 1.0f),
    EMITTER_KEY("Spawn Direction from Position", float, SetSpawnDirectionFromPosition, 0.0f),
    EMITTER_KEY("Spawn Randomize Initial", bool, SetRandomizeInitial, true),
    EMITTER_KEY("Global Acceleration", Vector3, SetAcceleration, Vector3(0.0f, 0.0f, 0.0f)),
    EMITTER_KEY("PP Lifespan Min", float, SetLifespanMin, 1.0f),
    EMITTER_KEY("PP Lifespan Max", float, SetLifespanMax, 1.0f),
    EMITTER_KEY("PP Speed Min", float, SetSpeedMin, 0.0f),
    EMITTER_KEY("PP Speed Max", float, SetSpeedMax, 0.0f),
    EMITTER_KEY("Render Layer", int32_t, SetRenderLayer, int32_t(0)),
    EMITTER_KEY("Sprite", HandleBase, SetSprite, Handle<ParticleSprite>()),
    EMITTER_KEY("Sprite Animations", Set<Symbol>, SetSpriteAnimations, Set<Symbol>()),
    EMITTER_KEY("PP ScaleX", float, SetScaleX, 1.0f),
    EMITTER_KEY("PP ScaleY", float, SetScaleY, 1.0f),
    EMITTER_KEY("PP Scale Min", float, SetScaleMin, 1.0f),
    EMITTER_KEY("PP Scale Max", float, SetScaleMax, 1.0f),
    EMITTER_KEY("PP Rotation Min", float, SetRotationMin, 0.0f),
    EMITTER_KEY("PP Rotation Max", float, SetRotationMax, 0.0f),
    EMITTER_KEY("PP Rotation Scalar", Vector3, SetRotationScalar, Vector3(1.0f, 1.0f, 1.0f)),
    EMITTER_KEY("PP Rotation Speed Min", float, SetRotationSpeedMin, 0.0f),
    EMITTER_KEY("PP Rotation Speed Max", float, SetRotationSpeedMax, 0.0f),
    EMITTER_KEY("PP Rotation Speed Scalar", Vector3, SetRotationSpeedScalar, Vector3(1.0f, 1.0f, 1.0f)),
    EMITTER_KEY("PP Intensity Min", float, SetIntensityMin, 1.0f),
    EMITTER_KEY("PP Intensity Max", float, SetIntensityMax, 1.0f),
    EMITTER_KEY("PP Alpha Min", float, SetAlphaMin, 1.0f),
    EMITTER_KEY("PP Alpha Max", float, SetAlphaMax, 1.0f),
    EMITTER_KEY("PP Color Type", EnumEmitterColorType, SetColorType,
                MakeEnum<EnumEmitterColorType>(eEmitterColorType_Constant)),
    EMITTER_KEY("PP Bounce Min", float, SetBounceMin, 1.0f),
    EMITTER_KEY("PP Bounce Max", float, SetBounceMax, 1.0f),
    EMITTER_KEY("Sprite Animation Rate", float, SetSpriteAnimationRate, 10.0f),
    EMITTER_KEY("Alpha Mode", BlendMode, SetAlphaMode, BlendMode()),
    EMITTER_KEY("Sort Mode", EnumParticleSortMode, SetSortMode,
                MakeEnum<EnumParticleSortMode>(eParticleSortMode_ByDistance)),
    EMITTER_KEY("Properties", HandleBase, SetProperties, Handle<ParticleProperties>()),
    EMITTER_KEY("Property Animations", Set<Symbol>, SetPropertyAnimations, Set<Symbol>()),
    EMITTER_KEY("PP Color", Set<Color>, SetColors, Set<Color>()),
    EMITTER_KEY("Lighting Group", Symbol, SetLightingGroup, Symbol()),
    EMITTER_KEY("Particle Group", Symbol, SetParticleGroup, Symbol()),
    EMITTER_KEY("PP Inherit Velocity", float, SetInheritVelocity, 0.0f),
    EMITTER_KEY("PP Face Direction", bool, SetFaceDirection, false),
    EMITTER_KEY("Sprite Animation Smooth", bool, SetSpriteAnimationSmooth, false),
    EMITTER_KEY("Lighting Enable", bool, SetLightingEnable, false),
    EMITTER_KEY("Low Resolution", bool, SetLowResolution, false),
    EMITTER_KEY("Soft Depth Test", bool, SetSoftDepthTest, false),
    EMITTER_KEY("PP Scale By Speed", float, SetScaleBySpeed, 0.0f),
    EMITTER_KEY("Sprite Animation Cycles", float, SetSpriteAnimationCycles, 0.0f),
    EMITTER_KEY("Fade Near Start", float, SetFadeNearStart, 1.0f),
    EMITTER_KEY("Fade Near End", float, SetFadeNearEnd, 0.5f),
    EMITTER_KEY("Fade Far Start", float, SetFadeFarStart, 299.0f),
    EMITTER_KEY("Fade Far End", float, SetFadeFarEnd, 300.0f),
    EMITTER_KEY("Global Force", float, SetForce, 1.0f),
    EMITTER_KEY("Global Drag", float, SetDrag, 0.0f),
    EMITTER_KEY("Global Attraction", float, SetAttraction, 1.0f),
    EMITTER_KEY("Global Bounce", float, SetBounce, 1.0f),
    EMITTER_KEY("Global Life Update", float, SetLifeUpdate, 1.0f),
    EMITTER_KEY("Teleport Threshold", float, SetTeleportThreshold, -1.0f),
    EMITTER_KEY("Time Scale", float, SetTimeScale, 1.0f),
    EMITTER_KEY("Pre Roll", bool, SetPreRoll, false),
    EMITTER_KEY("PP Rotation Random Dir", bool, SetRotationRandomDir, true),
    EMITTER_KEY("PP Rotation Use Emitter Dir", bool, SetRotationUseEmitterDir, false),
    EMITTER_KEY("Geometry Type", EnumParticleGeometryType, SetGeometryType,
                MakeEnum<EnumParticleGeometryType>(eParticleGeometry_Sprite)),
    EMITTER_KEY("Geometry Pivot X", float, SetPivotX, 0.0f),
    EMITTER_KEY("Geometry Pivot Y", float, SetPivotY, 0.0f),
    EMITTER_KEY("Geometry Rotation", float, SetGeometryRotation, 0.0f),
    EMITTER_KEY("Force Linear Depth Write", bool, SetForceLinearDepthWrite, false),
};
#undef EMITTER_KEY
constexpr int32_t kKeyCount = int32_t(sizeof(kKeys) / sizeof(kKeys[0]));
// Stops the build when a key is added or removed without changing the number here.
static_assert(kKeyCount == 84, "the emitter has 84 keys");

// Entry i belongs to kKeys[i]; the loops that write defaults and bind setters rely on the two
// arrays running in parallel.
const Symbol* KeySymbols()
{
    // A function-local static is built on the first call, so no Symbol is made during static
    // initialisation.
    static const struct Table
    {
        Symbol mSymbols[kKeyCount];
        Table()
        {
            for (int32_t i = 0; i < kKeyCount; ++i)
                mSymbols[i] = Symbol(kKeys[i].mpName);
        }
    } sTable;
    return sTable.mSymbols;
}

// Kept out of kKeys: CreateModuleProps writes no default for it, and Initialize binds it to the
// agent's own properties instead of the key properties.
const Symbol& VisibleKey()
{
    static const Symbol sKey("Runtime: Visible");
    return sKey;
}
} // namespace

META_DESCRIBE(ParticleEmitter)
{
    b.Name("ParticleEmitter");
}

ParticleEmitter::ParticleEmitter() = default;

// Every part of Detach tests and then clears its pointer, so it does no harm here if it has run
// before. The bucket key of a local-space emitter holds its own reference to the state, which
// Detach leaves in place.
ParticleEmitter::~ParticleEmitter()
{
    Detach();
    mBucketKey.mpLocalSpaceState = nullptr;
}

void ParticleEmitter::CreateModuleProps(PropertySet& set)
{
    const Symbol* symbols = KeySymbols();
    for (int32_t i = 0; i < kKeyCount; ++i)
        kKeys[i].mpWriteDefault(set, symbols[i]);
}

// `moduleProps` only decides whether the agent gets an emitter; the emitter itself reads the
// agent's properties. It is reachable afterwards through the node's object data, as no pointer is
// kept here.
void ParticleEmitter::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    auto* pEmitter = new ParticleEmitter();
    pEmitter->Initialize(agent, agent->mhAgentProps);
    agent->mpNode->AddObjData(pEmitter, Symbol());
}

void ParticleEmitter::BindKeys(PropertySet& props)
{
    const Symbol* symbols = KeySymbols();
    for (int32_t i = 0; i < kKeyCount; ++i)
        kKeys[i].mpBind(props, symbols[i], this);
}

// Connects the emitter to scene, manager and node, makes its state, then binds the keys and runs
// their callbacks. The manager pointer is set only when the scene accepted the emitter.
void ParticleEmitter::Initialize(const Ptr<Agent>& agent, const Handle<PropertySet>& hProps)
{
    Scene* pScene = agent ? agent->GetScene() : nullptr;
    mpScene = pScene;
    mpAgent = agent.Get();
    if (pScene && AttachParticleEmitter(pScene, this))
        mpManager = pScene->GetParticleManager();
    // Makes the first tick compute the world matrices even if the node never moves.
    mbTransformChanged = true;
    if (agent && agent->mpNode)
        agent->mpNode->AddListener(this);
    // Must come before the callbacks below: the setters that write into the state drop their value
    // when there is none, and SetLocalSpace copies this pointer into the bucket key.
    mpState = new ParticleEmitterState();
    mpState->mpEmitter = this;

    PropertySet* pAgentProps = LoadedAgentProps(agent);
    PropertySet* pKeyProps = GetPropertySetOf(hProps);
    if (pKeyProps)
        mhKeyProps = hProps;
    else
    {
        // When the given handle yields no property set, the agent's own properties supply the
        // keys.
        pKeyProps = pAgentProps;
        if (agent)
            mhKeyProps = agent->mhAgentProps;
    }
    if (pAgentProps)
        BindModuleKey(*pAgentProps, VisibleKey(), this, &ParticleEmitter::SetVisible);
    if (pKeyProps)
    {
        BindKeys(*pKeyProps);
        pKeyProps->CallAllCallbacks(static_cast<void*>(this));
    }
}

// Undoes Initialize and leaves the pointers null. The bucket goes first, while the reservation
// made in it is still known.
void ParticleEmitter::Detach()
{
    ReleaseBucket();
    if (mpAgent)
    {
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
        mpAgent = nullptr;
    }
    mhKeyProps.Clear();
    if (mpManager)
    {
        mpManager->RemoveEmitter(this);
        mpManager = nullptr;
    }
    if (mpState)
    {
        // Live particles hold references to the state, so it can outlast the emitter; the back
        // pointer is cleared so that none of them reaches a deleted emitter.
        mpState->mpEmitter = nullptr;
        mpState = nullptr;
    }
}

// Gives 0 after Detach, even while particles of this emitter are still alive in a bucket.
int32_t ParticleEmitter::GetParticleCount() const { return mpState ? mpState->mParticleCount.load() : 0; }

// Reads and resets in one go: the result is the number spawned since the last call, so a second
// caller would see only what came after the first.
int32_t ParticleEmitter::TakeSpawnCounter()
{
    const int32_t count = mSpawnCounter;
    mSpawnCounter = 0;
    return count;
}

// The matrix is the one the last tick stored, so it can lag behind an agent moved since. The
// static identity keeps the returned reference valid without a state.
const Matrix4& ParticleEmitter::GetWorldMatrix() const
{
    static const Matrix4 kIdentity;
    return mpState ? mpState->mWorldMatrix : kIdentity;
}

// Returns the reservation and the user count, but leaves the live particles where they are. The
// bucket may retire once it has no users and its idle time has passed kRetireIdleSeconds.
// mReservedCount can keep its old value, because the next bucket is given the whole new
// reservation.
void ParticleEmitter::ReleaseBucket()
{
    if (!mpBucket)
        return;
    mpBucket->AddReservedCount(-mReservedCount);
    mpBucket->RemoveUser();
    mpBucket = nullptr;
}

// ---- setters ----

void ParticleEmitter::SetEnabled(const bool& on)
{
    // Only the change from off to on restarts the burst; writing true again leaves a running burst
    // alone.
    if (on && !mbEnabled)
    {
        mBurstElapsed = 0.0f;
        mBurstProgress = 0.0f;
        // Adds a random part of one particle, at most 0.99, so that emitters enabled together
        // don't all spawn on the same tick. Random bits of 0x80000000 add 0.495.
        if (mbRandomizeInitial)
            mSpawnAccumulator += float(double(ParticleRandomBits()) * 0x1p-32 * 0.99);
    }
    mSpawnIndex = 0;
    // Enabling always lowers the flag again; disabling raises it only if the kill option is set at
    // this moment.
    if (mpState)
        mpState->mbKillParticles = !on && mbKillOnDisable;
    mbEnabled = on;
}

void ParticleEmitter::SetLocalSpace(const bool& on)
{
    if (on == mbLocalSpace)
        return;
    mbLocalSpace = on;
    // The state becomes part of the bucket key. The bucket has to be released after any change of
    // the key, because the tick looks up a bucket only when it has none and would otherwise go on
    // filling the old one.
    mBucketKey.mpLocalSpaceState = on ? mpState : Ptr<ParticleEmitterState>();
    ReleaseBucket();
}

void ParticleEmitter::SetTimeScale(const float& v)
{
    // Negative values, and NaN as well since the comparison fails, become 0, which halts the spawn
    // clock.
    if (mpState)
        mpState->mTimeScale = v >= 0.0f ? v : 0.0f;
}

void ParticleEmitter::SetSpawnAngle(const Vector2& v)
{
    const float dx = v.x - mSpawnAngle.x;
    const float dy = v.y - mSpawnAngle.y;
    // Compares squared distance, so a change of less than 0.001 in length is ignored.
    if (dx * dx + dy * dy < 1e-6f)
        return;
    mSpawnAngle = v;
    // Handled apart because the last branch would divide 0 by 0.
    if (std::fabs(v.x) < 1e-6f && std::fabs(v.y) < 1e-6f)
    {
        mConeCos = 1.0f;
        mConeScaleX = 0.0f;
        mConeScaleY = 0.0f;
    }
    else if (v.y > v.x)
    {
        // The wider angle sets the cone and the narrower axis is squeezed to fit. An angle of (30,
        // 60) gives a half angle of 30 degrees, a cosine of about 0.866, an x scale of 0.5 and a y
        // scale of 1.
        mConeCos = std::cos(v.y * 0.5f * kDegToRad);
        mConeScaleX = v.x / v.y;
        mConeScaleY = 1.0f;
    }
    else
    {
        mConeCos = std::cos(v.x * 0.5f * kDegToRad);
        mConeScaleX = 1.0f;
        mConeScaleY = v.y / v.x;
    }
}

void ParticleEmitter::SetColors(const Set<Color>& v)
{
    // Writing the same colours again must not cost the emitter its bucket.
    const bool same = v.size() == mColors.size() && std::equal(v.begin(), v.end(), mColors.begin());
    if (same)
        return;
    mColors.clear();
    mColors.insert(v.begin(), v.end());
    ReleaseBucket();
}

// These values live in the state and not in the emitter, so a change is also visible to particles
// already spawned, which reference the same state. Without a state the value is lost.
#define STATE_SETTER(name, field)                   \
    void ParticleEmitter::name(const float& v)      \
    {                                               \
        if (mpState)                                \
            mpState->field = v;                     \
    }
STATE_SETTER(SetSpeedWeight, mSpeedWeight)
STATE_SETTER(SetGlobalAlpha, mGlobalAlpha)
STATE_SETTER(SetCameraAngleAlpha, mCameraAngleAlpha)
STATE_SETTER(SetCameraAngleAlphaFalloff, mCameraAngleAlphaFalloff)
STATE_SETTER(SetColorCorrection, mColorCorrection)
STATE_SETTER(SetForce, mForce)
STATE_SETTER(SetDrag, mDrag)
STATE_SETTER(SetAttraction, mAttraction)
STATE_SETTER(SetBounce, mBounce)
#undef STATE_SETTER

void ParticleEmitter::SetAcceleration(const Vector3& v)
{
    if (mpState)
        mpState->mAcceleration = v;
}

void ParticleEmitter::SetTint(const Color& v)
{
    if (mpState)
        mpState->mTint = v;
}

void ParticleEmitter::SetLifeUpdate(const float& v)
{
    // Zero, negative and NaN input all store 0. In rate mode that makes the spawn rate 0, so
    // nothing is spawned.
    if (mpState)
        mpState->mLifeUpdate = v > 0.0f ? v : 0.0f;
}

// Stores the reciprocal of the fade length. A start of 1 and an end of 0.5 give 2; equal or
// reversed distances are held at a length of 0.001, which gives 1000 and avoids dividing by zero.
// Both setters call it, as the two values arrive one at a time.
void ParticleEmitter::UpdateFadeNearScale()
{
    if (mpState)
        mpState->mFadeNearScale = 1.0f / std::max(mpState->mFadeNearStart - mpState->mFadeNearEnd, 0.001f);
}

// The far fade runs outward, so the difference is end minus start: 299 and 300 give 1.
void ParticleEmitter::UpdateFadeFarScale()
{
    if (mpState)
        mpState->mFadeFarScale = 1.0f / std::max(mpState->mFadeFarEnd - mpState->mFadeFarStart, 0.001f);
}

void ParticleEmitter::SetFadeNearStart(const float& v)
{
    if (mpState)
        mpState->mFadeNearStart = v;
    UpdateFadeNearScale();
}

void ParticleEmitter::SetFadeNearEnd(const float& v)
{
    if (mpState)
        mpState->mFadeNearEnd = v;
    UpdateFadeNearScale();
}

void ParticleEmitter::SetFadeFarStart(const float& v)
{
    if (mpState)
        mpState->mFadeFarStart = v;
    UpdateFadeFarScale();
}

void ParticleEmitter::SetFadeFarEnd(const float& v)
{
    if (mpState)
        mpState->mFadeFarEnd = v;
    UpdateFadeFarScale();
}

void ParticleEmitter::SetGeometryRotation(const float& v)
{
    // The key is in degrees, the state in radians.
    if (mpState)
        mpState->mGeometryRotation = v * kDegToRad;
}

void ParticleEmitter::SetLightingGroup(const Symbol& v)
{
    // Only marks the change. The next tick that gets as far as UpdateLightingKey applies it, so
    // changing name and enable flag together releases the bucket at most once.
    if (v != mLightingGroupName)
        mbLightingDirty = true;
    mLightingGroupName = v;
}

void ParticleEmitter::SetLightingEnable(const bool& on)
{
    if (on != mbLightingEnable)
        mbLightingDirty = true;
    mbLightingEnable = on;
}

void ParticleEmitter::SetLowResolution(const bool& on)
{
    // With the quality feature off or no quality settings, the request is dropped and the key
    // keeps its present value.
    if (RenderQuality::Exists() && RenderQuality::IsFeatureEnabled(kLowResAlphaFeature))
        Rebucket(mBucketKey.mbLowResolution, on);
}

void ParticleEmitter::SetProperties(const HandleBase& h)
{
    if (h.GetHandleObjectInfo() == mBucketKey.mhProperties.GetHandleObjectInfo())
        return;
    mBucketKey.mhProperties = Handle<ParticleProperties>(h);
    // The cached indices point into the old resource's animations; an empty list makes the next
    // spawning tick build them anew.
    mPropertyAnimIndices.Clear();
    ReleaseBucket();
}

void ParticleEmitter::SetSprite(const HandleBase& h)
{
    if (h.GetHandleObjectInfo() == mBucketKey.mhSprite.GetHandleObjectInfo())
        return;
    mBucketKey.mhSprite = Handle<ParticleSprite>(h);
    mSpriteAnimIndices.Clear();
    ReleaseBucket();
}

void ParticleEmitter::SetPropertyAnimations(const Set<Symbol>& v)
{
    if (v.size() == mPropertyAnimations.size() && std::equal(v.begin(), v.end(), mPropertyAnimations.begin()))
        return;
    mPropertyAnimations.clear();
    mPropertyAnimations.insert(v.begin(), v.end());
    // The bucket stays, because the names only decide which animation index new records receive.
    mPropertyAnimIndices.Clear();
}

void ParticleEmitter::SetSpriteAnimations(const Set<Symbol>& v)
{
    if (v.size() == mSpriteAnimations.size() && std::equal(v.begin(), v.end(), mSpriteAnimations.begin()))
        return;
    mSpriteAnimations.clear();
    mSpriteAnimations.insert(v.begin(), v.end());
    mSpriteAnimIndices.Clear();
}

void ParticleEmitter::SetVisible(const bool& on)
{
    // Sets a flag in the state and nothing else; the tick does not test it, so a hidden emitter
    // goes on spawning.
    if (mpState)
        mpState->mbVisible = on;
}

// ---- tick ----

void ParticleEmitter::BuildPropertyAnimationIndices(const ParticleProperties& props)
{
    // Named animations are looked up and unknown names skipped; with no names at all, every
    // animation of the resource is allowed.
    if (!mPropertyAnimations.empty())
    {
        for (const Symbol& name : mPropertyAnimations)
        {
            const int32_t index = props.FindAnimation(name);
            if (index != -1)
                mPropertyAnimIndices.Add(index);
        }
    }
    else
        for (int32_t i = 0; i < props.mAnimations.GetSize(); ++i)
            mPropertyAnimIndices.Add(i);
    // The list must never stay empty: the spawn loop takes a random number modulo its size, and an
    // empty list would be rebuilt on each tick. Names that all fail to match therefore give index
    // 0, not every animation.
    if (mPropertyAnimIndices.IsEmpty())
        mPropertyAnimIndices.Add(0);
}

// Works like the property version. Index 0 is added even for a sprite without animations, so code
// that uses the index must check its range.
void ParticleEmitter::BuildSpriteAnimationIndices(const ParticleSprite& sprite)
{
    if (!mSpriteAnimations.empty())
    {
        for (const Symbol& name : mSpriteAnimations)
        {
            const int32_t index = sprite.FindAnimationIndex(name);
            if (index != -1)
                mSpriteAnimIndices.Add(index);
        }
    }
    else
        for (int32_t i = 0; i < sprite.mAnimations.GetSize(); ++i)
            mSpriteAnimIndices.Add(i);
    if (mSpriteAnimIndices.IsEmpty())
        mSpriteAnimIndices.Add(0);
}

void ParticleEmitter::UpdateLightingKey()
{
    // Disabled lighting counts as an empty group name, so a change of name while lighting is off
    // leaves the key and the bucket alone.
    const Symbol wanted = mbLightingEnable ? mLightingGroupName : Symbol();
    if (wanted != mBucketKey.mLightingGroup)
    {
        mBucketKey.mLightingGroup = wanted;
        ReleaseBucket();
    }
    mbLightingDirty = false;
}

// Returns a point in the emitter's own space. It builds a shape of unit extent around the origin,
// then scales it by the size and moves it to the centre.
Vector3 ParticleEmitter::ComputeSpawnPosition()
{
    Vector3 size;
    Vector3 centre;
    // The extent pair wins over the volume size and offset as soon as either corner is more than
    // about 0.0001 from the origin.
    if (mSpawnExtentMin.LengthSquared() >= 1e-8f || mSpawnExtentMax.LengthSquared() >= 1e-8f)
    {
        size = mSpawnExtentMax - mSpawnExtentMin;
        centre = mSpawnExtentMin + (mSpawnExtentMax - mSpawnExtentMin) * 0.5f;
    }
    else
    {
        size = mSpawnVolumeSize;
        centre = mSpawnVolumeOffset;
    }
    size = size * mEffectScale;
    centre = centre * mEffectScale;
    // Recorded before the box case halves `size`, so the stored value is the full one.
    mCurrentVolumeSize = size;
    mCurrentVolumeCentre = centre;

    // Position of this particle in the sweep, from 0 for the first to 1 for the last of
    // mMaxParticles: index 2 of 5 gives 0.5. The divisor is 1 for fewer than two particles.
    const float f = float(mSpawnIndex) / (mMaxParticles >= 2 ? float(mMaxParticles - 1) : 1.0f);
    const Vector3& W = mSpawnVolumeSweep;
    const Vector3& Q = mSpawnVolumeRandomization;
    const float T = mSpawnVolumeThickness;
    // Blends an ordered sweep with a random draw: `q` of 0 uses only the sweep, 1 only the draw,
    // and `w` shortens the range `k`. With k = 1, w = 0.5, q = 0.25, f = 1 and u = 0.2 the result
    // is 0.375 + 0.025 = 0.4.
    auto mix = [f](float k, float w, float q, float u) { return f * (k * w) * (1.0f - q) + u * (k * w) * q; };
    auto mixAxis = [&](int axis, float k, float u) {
        const float w = axis == 0 ? W.x : axis == 1 ? W.y : W.z;
        const float q = axis == 0 ? Q.x : axis == 1 ? Q.y : Q.z;
        return mix(k, w, q, u);
    };

    Vector3 v(0.0f, 0.0f, 0.0f);
    switch (mSpawnShape)
    {
    case eEmitterSpawn_Sphere:
    {
        // The x settings steer the angle around the axis, z the height and y the radius. Choosing
        // the height evenly, and not the polar angle, spreads random points evenly over the
        // surface.
        const float theta = mixAxis(0, kTwoPi, Draw());
        const float z = mixAxis(2, 2.0f, Draw()) - 1.0f;
        // A sweep above 1 can push the height out of range, where acos would return NaN.
        const float phi = std::acos(std::clamp(z, -1.0f, 1.0f));
        v = Vector3(std::sin(theta) * std::sin(phi), std::cos(theta) * std::sin(phi), std::cos(phi));
        const float r = Frac(mixAxis(1, 1.0f, Draw()));
        // Thickness 0 puts every point on the surface, 1 lets them reach the centre. T = 0.2 and r
        // = 0.5 give a length of 0.9.
        const float length = (1.0f - T) + T * r;
        const float lengthSquared = v.LengthSquared();
        const float current = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
        v = v * (length / current);
        break;
    }
    case eEmitterSpawn_Cylinder:
    {
        const float theta = mixAxis(0, kTwoPi, Draw());
        const float u = Draw();
        // Sweep and draw are each mapped to -1..1 before blending, so the height is centred on the
        // volume. Thickness affects only the radius.
        const float h = (f * W.z * 2.0f - 1.0f) * (1.0f - Q.z) + (u * W.z * 2.0f - 1.0f) * Q.z;
        const float r = Frac(mixAxis(1, 1.0f, Draw()));
        const float F = (1.0f - T) + T * r;
        v = Vector3(std::sin(theta) * F, std::cos(theta) * F, h);
        break;
    }
    default: // box
    {
        // Box coordinates run from -1 to 1, so half the size makes the key the full width. Sphere
        // and cylinder are not halved: for them the size acts as the radius.
        size = size * 0.5f;
        float c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = (Frac(mixAxis(i, 1.0f, Draw())) - 0.5f) * 2.0f;
        const int axis = int(ParticleRandomBits() % 3u);
        // Snaps to one of the two opposite faces: 0.7 gives +1 and 0.3 gives -1.
        const float face = (std::floor(Frac(mixAxis(axis, 1.0f, Draw())) + 0.5f) - 0.5f) * 2.0f;
        // Pulls one random axis towards its face. T = 0 puts the point on the face, T = 1 leaves
        // it alone; T = 0.25 with face +1 and coordinate 0.2 gives 0.75 + 0.05 = 0.8.
        c[axis] = face * (1.0f - T) + T * c[axis];
        v = Vector3(c[0], c[1], c[2]);
        break;
    }
    }
    return Vector3(size.x * v.x, size.y * v.y, size.z * v.z) + centre;
}

Vector3 ParticleEmitter::ComputeSpawnDirection(const Vector3& pos)
{
    // An even draw between the cone's cosine and 1 spreads directions evenly over a round cone
    // around +z. A cosine of 1 always gives straight ahead.
    const float z = mConeCos + Draw() * (1.0f - mConeCos);
    const float phi = Draw() * kTwoPi;
    const float s = std::sqrt(1.0f - z * z);
    const Vector3 d = Normalised(Vector3(std::cos(phi) * s * mConeScaleX, std::sin(phi) * s * mConeScaleY, z));
    const Vector3 n = Normalised(pos);
    // Blends from the cone direction to the direction from the emitter's origin to the point. The
    // result is not normalised again, so a part-way blend can be shorter than 1 and lowers the
    // starting speed.
    return d + (n - d) * mSpawnDirectionFromPosition;
}

Color ParticleEmitter::PickSpawnColor()
{
    const size_t n = mColors.size();
    if (n == 0)
        return Color(1.0f, 1.0f, 1.0f, 1.0f);
    if (n == 1)
        return *mColors.begin();
    // The small amount taken off keeps a draw at the upper end below the last index, so there is
    // still a next colour to blend with.
    const float m = float(n - 1) - 1e-6f;
    auto at = [this](size_t k) {
        auto it = mColors.begin();
        // The clamp covers the upper neighbour of the last colour, and large sets where the small
        // amount above is lost in rounding.
        std::advance(it, std::min(k, mColors.size() - 1));
        return *it;
    };
    // The whole part picks the colour pair and the fraction blends it: 1.5 lies halfway between
    // the second and third colours.
    auto lerpAt = [&](float e) {
        const size_t k = size_t(std::floor(e));
        const Color a = at(k);
        const Color b = at(k + 1);
        const float t = e - float(k);
        return Color(Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t), Lerp(a.a, b.a, t));
    };
    switch (mColorType)
    {
    case eEmitterColorType_Random_Lerp: return lerpAt(Draw() * m);
    // Rounds to the nearest index. With three colours, draws from about 0.25 to 0.75 take the
    // middle one and each end gets about a quarter.
    case eEmitterColorType_Random_Discrete: return at(size_t(std::floor(Draw() * m + 0.5f)));
    case eEmitterColorType_BurstLife_Lerp:
        // Progress is updated once before the spawn loop, so all particles of one tick share this
        // colour.
        if (mBurstDuration > 0.0f)
            return lerpAt(mBurstProgress * m);
        return *mColors.begin();
    default: return *mColors.begin();
    }
}

// One tick: follow the transform, stop early if nothing may spawn, bring the bucket key up to
// date, then compute rate, reservation and the number owed, and fill and hand over the records.
// `dt` is frame time; spawning uses it multiplied by the time scale.
void ParticleEmitter::RunEmitterSimulation(float dt)
{
    if (!mpState)
        return;
    ParticleEmitterState& state = *mpState;
    const float elapsed = dt * state.mTimeScale;

    Vector3 velocity(0.0f, 0.0f, 0.0f);
    Vector3 teleport(0.0f, 0.0f, 0.0f);
    // Comes before the enabled test, so a disabled emitter still tracks its agent and does not see
    // the whole distance as one jump when it is enabled.
    if (mbTransformChanged && mpAgent)
    {
        const Vector3 p = mpAgent->GetWorldPosition();
        if (dt > 0.0f)
        {
            velocity = (p - mPrevWorldPos) / dt;
            // The threshold is a speed, and a negative one turns the test off. Moving 5 units in
            // 0.02 seconds is 250 per second, so a threshold of 100 reports the 5 units as a
            // teleport.
            if (mTeleportThreshold >= 0.0f && velocity.Length() > mTeleportThreshold)
                teleport = p - mPrevWorldPos;
        }
        mPrevWorldPos = p;
        const Transform& world = mpAgent->GetWorldTransform();
        mWorldForward = Vector3(0.0f, 0.0f, 1.0f) * world.mRot;
        state.mWorldMatrix = Matrix4::FromRotationTranslation(world.mRot, world.mTrans);
        const Quaternion inverse = world.mRot.Conjugate();
        // Inverse for row vectors: the translation is negated and then turned by the inverse
        // rotation. The conjugate is the inverse only for a unit quaternion.
        state.mInvWorldMatrix = Matrix4::FromRotationTranslation(inverse, (world.mTrans * -1.0f) * inverse);
        mbTransformChanged = false;
    }
    // Written on every tick, so an offset lasts for one tick and then returns to zero.
    state.mTeleportOffset = teleport;

    if (!mbEnabled)
    {
        // The next enabled tick counts as a first one again and can pre-roll.
        mbStarted = false;
        return;
    }
    // Tested before this tick's time is added, so the tick that crosses the end of the burst still
    // spawns for its whole span.
    if (mBurstDuration >= 0.0f && mBurstElapsed > mBurstDuration)
        return;
    const ParticleProperties* pProps = mBucketKey.mhProperties.GetObject();
    const ParticleSprite* pSprite = mBucketKey.mhSprite.GetObject();
    // Without both resources nothing accumulates and the burst clock stands still, so a burst
    // begins only when they are available.
    if (!pProps || !pSprite)
        return;

    const int32_t mark = FastTempStack::GetMark();
    // Frees the batch on each way out of the method. The records are gone afterwards, so
    // AddParticles must not keep a pointer to them.
    struct Rollback
    {
        int32_t mMark;
        ~Rollback() { FastTempStack::FreeToMark(mMark); }
    } rollback{mark};

    const int32_t quality = RenderQuality::Exists() ? RenderQuality::GetCurQualityLevel() : 0;
    // The quality level is part of the bucket key, so a change moves the emitter to another
    // bucket.
    if (quality != mBucketKey.mQualityLevel)
    {
        mBucketKey.mQualityLevel = quality;
        ReleaseBucket();
    }
    if (mPropertyAnimIndices.IsEmpty())
        BuildPropertyAnimationIndices(*pProps);
    if (mSpriteAnimIndices.IsEmpty())
        BuildSpriteAnimationIndices(*pSprite);
    if (mbLightingDirty)
        UpdateLightingKey();

    const int32_t N = mMaxParticles;
    float R = mSpawnRate;
    const float B = mBurstDuration;
    const float L = mLifespanMax;
    const float G = state.mLifeUpdate;
    // A negative spawn rate means the maximum count drives the emitter; otherwise the rate does.
    const bool countMode = N >= 1 && R < 0.0f;
    float rate = 0.0f;
    int32_t reservation = 0;
    if (countMode)
    {
        reservation = N;
        // Spreads N over the longest lifespan to hold about N alive: 100 with a lifespan of 2
        // gives 50 per second. A burst shorter than the lifespan has to emit them all within
        // itself: a duration of 0.5 gives 200 per second.
        rate = (B > 0.0f && L > B) ? float(N) / B : float(N) / L * G;
    }
    else if (R > 0.0f)
    {
        rate = G * R;
        // Particles expected alive at once: 20 per second living 3 seconds reserve 60. The limit
        // on the next line matters because converting a float beyond the int range is undefined.
        const float reserved = L * rate;
        reservation = reserved >= 2147483647.0f ? 2147483647 : int32_t(reserved);
    }
    // Ends the tick before any bucket is looked up or made.
    if (reservation <= 0)
        return;

    if (!mpBucket)
    {
        mpBucket = FindOrCreateParticleBucket(mpManager, mBucketKey);
        if (!mpBucket)
            return;
        mpBucket->AddUser();
        mpBucket->AddReservedCount(reservation);
    }
    else
        mpBucket->AddReservedCount(reservation - mReservedCount);
    // Must match what the bucket was told, as ReleaseBucket subtracts exactly this number.
    mReservedCount = reservation;

    float span = elapsed;
    if (!mbStarted)
    {
        // Adds one longest lifespan to the first span, so the effect starts with the spread of
        // ages it would have after running that long.
        if (mbPreRoll)
            span += L;
        mbStarted = true;
    }

    // Carries the fraction of a particle from tick to tick, so low rates still spawn at the right
    // average.
    float& A = mSpawnAccumulator;
    if (B < 0.0f)
        A += span * rate;
    else if (B < 1e-6f)
    {
        // A burst of no duration releases the whole reservation at once; the elapsed time of 1
        // then ends it at the next tick's test.
        A = float(reservation);
        mBurstElapsed = 1.0f;
        mBurstProgress = 1.0f;
    }
    else
    {
        if (!countMode)
            rate /= B;
        A += rate * span;
        mBurstElapsed += span;
        mBurstProgress = std::min(mBurstElapsed / B, 1.0f);
    }
    // A long frame or pre-roll cannot owe more than the maximum count.
    if (countMode && A > float(N))
        A = float(N);

    int32_t count = A >= 2147483647.0f ? 2147483647 : int32_t(A);
    if (count <= 0)
        return;
    // The batch lives on the thread's fast temporary stack; what it cannot hold is not spawned.
    const int32_t room = FastTempStack::GetFreeBytes() / int32_t(sizeof(ParticleSpawnRecord) + 16);
    const int32_t slots = std::min(count, std::max(room, 0));
    // No constructor runs on this memory, so a field that the loop does not assign holds leftover
    // bytes.
    auto* pRecords = slots > 0 ? static_cast<ParticleSpawnRecord*>(
                                     FastTempStack::Allocate(sizeof(ParticleSpawnRecord) * size_t(slots), 16))
                               : nullptr;
    const int32_t usable = pRecords ? slots : 0;
    // Spreads the births evenly over the span so they don't come in clumps at low frame rates. A
    // span of 0.1 with 4 owed gives ages 0.075, 0.05, 0.025 and 0. At least 1 is owed here, so the
    // division is sound.
    const float step = span / A;
    float t = span;
    int32_t spawned = 0;
    const bool quad = mBucketKey.mGeometryType == eParticleGeometry_Quad;
    const Quaternion emitterRotation = mpAgent ? mpAgent->GetWorldTransform().mRot : Quaternion::Identity();

    for (int32_t slot = 0; slot < usable; ++slot)
    {
        t -= step;
        // Paid before the test below, so a slot that yields no particle is used up and not tried
        // again.
        A -= 1.0f;
        const float lifespan = Lerp(mLifespanMin, mLifespanMax, Draw());
        const float scale = Lerp(mScaleMin, mScaleMax, Draw()) * mEffectScale;
        // A particle older than its lifespan would already be dead, which happens mostly in a
        // pre-roll. Skipped slots take no record and do not advance the sweep index.
        if (lifespan <= t || scale <= 0.0f)
            continue;
        ParticleSpawnRecord& r = pRecords[spawned++];
        const Vector3 pos = ComputeSpawnPosition();
        const Vector3 dir = ComputeSpawnDirection(pos);
        const float intensity = Lerp(mIntensityMin, mIntensityMax, Draw());
        const float alpha = Lerp(mAlphaMin, mAlphaMax, Draw());
        const Color col = PickSpawnColor();
        r.mColor = Color(col.r * intensity, col.g * intensity, col.b * intensity, col.a * alpha);
        const uint32_t propertyDraw = ParticleRandomBits();
        r.mPropertyAnimIndex = mPropertyAnimIndices[int32_t(propertyDraw % uint32_t(mPropertyAnimIndices.GetSize()))];
        const uint32_t spriteDraw = ParticleRandomBits();
        r.mSpriteAnimIndex = mSpriteAnimIndices[int32_t(spriteDraw % uint32_t(mSpriteAnimIndices.GetSize()))];
        r.mBounce = Lerp(mBounceMin, mBounceMax, Draw());
        const float speed = Lerp(mSpeedMin, mSpeedMax, Draw()) * mEffectScale;

        const float rMin = mRotationMin, rMax = mRotationMax, sMin = mRotationSpeedMin, sMax = mRotationSpeedMax;
        const Vector3& K = mRotationScalar;
        const Vector3& S = mRotationSpeedScalar;
        Quaternion start = Quaternion::Identity();
        Vector3 a(rMin, rMin, rMin);
        if (quad)
        {
            if (mbRotationUseEmitterDir)
                start = emitterRotation;
            // Equal limits skip the random draws, so the range settings also change how many
            // random numbers a particle uses.
            if (rMin != rMax)
            {
                a.x = Lerp(rMin, rMax, Draw());
                a.y = Lerp(rMin, rMax, Draw());
                a.z = Lerp(rMin, rMax, Draw());
            }
            a = Vector3(K.x * a.x, K.y * a.y, K.z * a.z);
            Vector3 w(sMin, sMin, sMin);
            if (sMin != sMax)
            {
                w.x = Lerp(sMin, sMax, Draw());
                w.y = Lerp(sMin, sMax, Draw());
                w.z = Lerp(sMin, sMax, Draw());
            }
            if (mbRotationRandomDir)
            {
                if (Draw() > 0.5f)
                    w.x = -w.x;
                if (Draw() > 0.5f)
                    w.y = -w.y;
                if (Draw() > 0.5f)
                    w.z = -w.z;
            }
            // The keys give the turn over a whole life, not per second: 180 with a lifespan of 2
            // becomes 90 per second. Each axis has its own draw and its own sign.
            r.mRotationSpeed3D = Vector3(S.x * w.x, S.y * w.y, S.z * w.z) / lifespan;
            r.mRotation = rMin;
            r.mRotationSpeed = sMin;
        }
        else
        {
            float angle = rMin;
            if (rMin != rMax)
                angle = Lerp(rMin, rMax, Draw());
            r.mRotation = K.x * angle;
            float w = sMin;
            if (sMin != sMax)
                w = Lerp(sMin, sMax, Draw());
            if (mbRotationRandomDir && Draw() > 0.5f)
                w = -w;
            // Same rule as for quads, but a sprite turns about one axis and uses only the x part
            // of the scalars.
            r.mRotationSpeed = S.x * w / lifespan;
            r.mRotationSpeed3D = Vector3(sMin, sMin, sMin);
        }
        Quaternion e;
        e.SetEuler(a.x, a.y, a.z);
        const Quaternion& s = start;
        // The quaternion product of the starting rotation and the particle's own angles, written
        // out by component. An identity start leaves the angles unchanged.
        r.mOrientation = Quaternion(s.w * e.x + s.x * e.w + s.y * e.z - s.z * e.y,
                                    s.w * e.y + s.y * e.w + s.z * e.x - s.x * e.z,
                                    s.w * e.z + s.z * e.w + s.x * e.y - s.y * e.x,
                                    s.w * e.w - s.x * e.x - s.y * e.y - s.z * e.z);
        r.mOrientation2.SetEuler(kDegToRad, 0.0f, 0.0f);

        if (!mbLocalSpace)
        {
            // Row-vector matrix: the first three rows are the emitter's axes and the last is its
            // position. Directions leave the last row out.
            const Matrix4& M = state.mWorldMatrix;
            const Vector3 m0(M.m[0][0], M.m[0][1], M.m[0][2]);
            const Vector3 m1(M.m[1][0], M.m[1][1], M.m[1][2]);
            const Vector3 m2(M.m[2][0], M.m[2][1], M.m[2][2]);
            const Vector3 m3(M.m[3][0], M.m[3][1], M.m[3][2]);
            r.mVelocity = (m0 * dir.x + m1 * dir.y + m2 * dir.z + velocity * mInheritVelocity) * speed;
            r.mPosition = m0 * pos.x + m1 * pos.y + m2 * pos.z + m3;
        }
        else
        {
            // Stays in the emitter's space, where the bucket key carries the state that holds the
            // emitter's matrices.
            r.mVelocity = dir * speed;
            r.mPosition = pos;
        }

        if (mSpriteAnimationCycles > 0.0f)
        {
            const int32_t index = r.mSpriteAnimIndex;
            // The index can be the fallback 0 of a sprite that has no animations, hence the range
            // check.
            const float frames = index >= 0 && index < pSprite->mAnimations.GetSize()
                                     ? float(pSprite->mAnimations[index].mFrameCount)
                                     : 0.0f;
            // Sets the rate so the requested cycles fill the lifespan: 16 frames, 2 cycles and 4
            // seconds give 8 frames per second. Smooth playback has one step fewer than frames, so
            // it gives 31 / 4 = 7.75.
            float f = frames * mSpriteAnimationCycles;
            if (mBucketKey.mbSpriteAnimationSmooth)
                f -= 1.0f;
            r.mFrameRate = f / lifespan;
        }
        else
            r.mFrameRate = mSpriteAnimationRate;

        r.mpState = mpState.Get();
        r.mLifespan = lifespan;
        r.mSize = Vector2(mScaleX * scale, mScaleY * scale);
        r.mScaleBySpeed = mScaleBySpeed;
        // How long before the end of this tick the particle was born; position and velocity are
        // still those at birth.
        r.mAge = t;
        // Without a positive maximum the sweep has no cycle: the index stays at 0.
        if (N >= 1)
        {
            ++mSpawnIndex;
            // Keeps the index below N, also when the maximum has been lowered since the last
            // spawn.
            while (mSpawnIndex >= N)
                mSpawnIndex -= N;
        }
        else
            mSpawnIndex = 0;
    }
    // Slots the temporary stack could not hold are not owed any more.
    A -= float(count - usable);
    // Removes a small negative remainder left by rounding.
    if (A < 0.0f)
        A = 0.0f;

    if (spawned > 0)
    {
        mSpawnCounter += spawned;
        // The counts rise before the bucket receives the particles, so the live count is never
        // behind when the bucket starts to lower it.
        state.mParticleCount.fetch_add(spawned);
        state.mTotalSpawnCount.fetch_add(spawned);
        mpBucket->AddParticles(pRecords, spawned);
    }
}
