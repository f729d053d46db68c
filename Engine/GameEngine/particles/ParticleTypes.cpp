/*
 * Supplies the small operations shared by emitters and buckets: reference counting of emitter
 * state, the test for sharing a bucket, and random draws. Whoever drops the last reference to a
 * state deletes it. The draws come from one shared generator, so each call moves the sequence on
 * for its other users.
 */
#include "particles/ParticleTypes.h"

#include "core/XorShift128.h"
#include "particles/ParticleProperties.h"
#include "render/frame/R3OverlayData.h"

ENGINE_DEFINE_POOLED_CLASS(ParticleEmitterState, "ParticleEmitterState", 256, 64, ePoolCategory)

void PtrAdjustRefCount(ParticleEmitterState* pState, int delta)
{
    if (!pState)
        return;
    // fetch_add returns the earlier value, so a count of 1 with delta -1 gives 0 and deletes.
    // Reading the count separately could let two threads both see zero.
    if (pState->mRefCount.fetch_add(delta) + delta == 0)
        delete pState;
}

bool ParticleBucketKey::Matches(const ParticleBucketKey& o) const
{
    if (mRenderLayer != o.mRenderLayer || mAlphaMode != o.mAlphaMode || mQualityLevel != o.mQualityLevel ||
        mSortMode != o.mSortMode || mGeometryType != o.mGeometryType)
        return false;
    const float dx = mPivotX - o.mPivotX;
    const float dy = mPivotY - o.mPivotY;
    // Written as a negated "less than" so that a NaN pivot does not match. A difference of 0.0005
    // on one axis gives 2.5e-7 and matches; 0.002 gives 4e-6 and does not.
    if (!(dx * dx + dy * dy < 1e-6f))
        return false;
    if (mbFaceDirection != o.mbFaceDirection || mbSpriteAnimationSmooth != o.mbSpriteAnimationSmooth ||
        mbLowResolution != o.mbLowResolution || mbSoftDepthTest != o.mbSoftDepthTest)
        return false;
    // Compared by identity: two null states match, but two separate states do not, even with equal
    // contents.
    if (mpLocalSpaceState.Get() != o.mpLocalSpaceState.Get())
        return false;
    if (mhSprite.GetHandleObjectInfo() != o.mhSprite.GetHandleObjectInfo() ||
        mhProperties.GetHandleObjectInfo() != o.mhProperties.GetHandleObjectInfo())
        return false;
    return mLightingGroup == o.mLightingGroup && mParticleGroup == o.mParticleGroup &&
           mbForceLinearDepthWrite == o.mbForceLinearDepthWrite;
}

uint32_t ParticleRandomBits() { return XorShift128::Shared().Next(); }

// Exactly 2^-32: the double nearest 2.3283064e-10 lies a hair below it and rounds about one draw
// in five to the float beneath.
float ParticleRandomUnit() { return float(double(ParticleRandomBits()) * 0x1p-32); }
