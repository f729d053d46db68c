#pragma once
// The records the emitters, buckets and their jobs share: the emitter's state (kept alive by
// the particles it spawned), the settings that decide which bucket an emitter shares, and one
// new particle as an emitter hands it to its bucket.
#include <atomic>
#include <cstdint>

#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class ParticleEmitter;
class ParticleProperties;
class ParticleSprite;

enum EmitterSpawnShape : int32_t
{
    eEmitterSpawn_Box = 1,
    eEmitterSpawn_Sphere = 2,
    eEmitterSpawn_Cylinder = 3,
};

enum EmitterColorType : int32_t
{
    eEmitterColorType_Constant = 1,
    eEmitterColorType_Random_Lerp = 2,
    eEmitterColorType_Random_Discrete = 3,
    eEmitterColorType_BurstLife_Lerp = 4,
};

enum ParticleSortMode : int32_t
{
    eParticleSortMode_None = 1,
    eParticleSortMode_ByDistance = 2,
    eParticleSortMode_YoungestFirst = 3,
    eParticleSortMode_OldestFirst = 4,
};

enum ParticleGeometryType : int32_t
{
    eParticleGeometry_Sprite = 1,
    eParticleGeometry_Quad = 2,
    eParticleGeometry_Streak = 3,
};

// Shared by the emitter, its local-space bucket key and every particle it spawned; the
// particles read it after the emitter is gone, so the count is atomic.
class ParticleEmitterState
{
public:
    ENGINE_POOLED_CLASS(ParticleEmitterState)

    ParticleEmitterState() = default;
    ParticleEmitterState(const ParticleEmitterState&) = delete;
    ParticleEmitterState& operator=(const ParticleEmitterState&) = delete;

    std::atomic<int32_t> mRefCount{0};
    ParticleEmitter* mpEmitter = nullptr;
    Matrix4 mWorldMatrix;
    Matrix4 mInvWorldMatrix;
    Vector3 mTeleportOffset = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mAcceleration = Vector3(0.0f, 0.0f, 0.0f);
    // Live particles (the bucket's count, down as they die) and every particle spawned over the
    // emitter's life (only ever up; what scripts read).
    std::atomic<int32_t> mParticleCount{0};
    std::atomic<int32_t> mTotalSpawnCount{0};
    float mTimeScale = 1.0f;
    float mGlobalAlpha = 0.0f;
    float mCameraAngleAlpha = 0.0f;
    float mCameraAngleAlphaFalloff = 1.0f;
    float mColorCorrection = 0.0f;
    float mFadeNearStart = 0.0f;
    float mFadeNearEnd = 0.0f;
    float mFadeNearScale = 1.0f;
    float mFadeFarStart = 0.0f;
    float mFadeFarEnd = 0.0f;
    float mFadeFarScale = 1.0f;
    float mGeometryRotation = 0.0f;
    float mForce = 1.0f;
    float mDrag = 0.0f;
    float mAttraction = 1.0f;
    float mBounce = 1.0f;
    float mLifeUpdate = 1.0f;
    float mSpeedWeight = 1.0f;
    Color mTint = Color(1.0f, 1.0f, 1.0f, 1.0f);
    bool mbVisible = true;
    bool mbKillParticles = false;
};

void PtrAdjustRefCount(ParticleEmitterState* pState, int delta);

struct ParticleBucketKey
{
    Ptr<ParticleEmitterState> mpLocalSpaceState;
    int32_t mQualityLevel = 0;
    int32_t mSortMode = eParticleSortMode_ByDistance;
    int32_t mGeometryType = eParticleGeometry_Sprite;
    float mPivotX = 0.0f;
    float mPivotY = 0.0f;
    int32_t mRenderLayer = 0;
    int32_t mAlphaMode = 1;
    Handle<ParticleProperties> mhProperties;
    Handle<ParticleSprite> mhSprite;
    Symbol mLightingGroup;
    Symbol mParticleGroup;
    bool mbFaceDirection = false;
    bool mbSpriteAnimationSmooth = false;
    bool mbLowResolution = false;
    bool mbSoftDepthTest = false;
    bool mbForceLinearDepthWrite = false;

    // Buckets are shared by equal keys: pivots within 1e-6 squared, handles by the resource
    // they name, the rest exactly.
    bool Matches(const ParticleBucketKey& other) const;
};

struct ParticleSpawnRecord
{
    ParticleEmitterState* mpState;
    Color mColor;
    Vector3 mPosition;
    Vector3 mVelocity;
    float mRotationSpeed;
    float mRotation;
    Quaternion mOrientation;
    Vector3 mRotationSpeed3D;
    Quaternion mOrientation2;
    Vector2 mSize;
    float mLifespan;
    float mFrameRate;
    float mBounce;
    float mScaleBySpeed;
    float mAge;
    int32_t mPropertyAnimIndex;
    int32_t mSpriteAnimIndex;
};

// The shared uniform draw: a 32-bit value times 2^-32, as a float in [0, 1].
float ParticleRandomUnit();
uint32_t ParticleRandomBits();
