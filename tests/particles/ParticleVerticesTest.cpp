// What a view's vertex work writes: culling by the fade ends, sort orders, the vertex record of
// each layout, the four-corner submission, sprite frames and colour bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FastTempStack.h"
#include "core/Thread.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleProperties.h"
#include "particles/ParticlePropertySamples.h"
#include "render/frame/R3OverlayData.h"

namespace
{
// Drives particle buckets with an empty scene pointer and checks the sort keys and raw vertex
// bytes they produce. Spawn records all point at the one emitter state that the fixture builds
// anew for each test, so a fade, rotation or emitter set on it affects every particle. A test adds
// records to a bucket, sizes a byte buffer through View and lets BuildVertices fill it, then reads
// values back at fixed byte offsets. Particles have to be added before View is called, because the
// buffer's capacity comes from the bucket's count.
class VertexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary stack lives in the thread's context.
        ThreadContext::InitializeMainThread();
        // A stack is created only when the thread has no free temporary space, and mbOwnStack
        // records that, so TearDown destroys only a stack made here.
        if (FastTempStack::GetFreeBytes() == 0)
        {
            FastTempStack::CreateMain();
            mbOwnStack = true;
        }
        mpState = new ParticleEmitterState();
        mpState->mFadeNearEnd = 1.0f;
        mpState->mFadeNearScale = 1.0f; // full from depth 2
        mpState->mFadeFarEnd = 100.0f;
        mpState->mFadeFarScale = 1.0f;  // full up to depth 99
        mpState->mGlobalAlpha = 1.0f;
        // The animation covers frames 4, 5 and 6. Starting above zero lets a test tell a wrap to
        // the first frame from a wrap to frame 0.
        ParticleSprite::Animation frames;
        frames.mStartFrame = 4;
        frames.mFrameCount = 3;
        mSprite.mAnimations.Add(frames);
    }
    void TearDown() override
    {
        mpState = nullptr;
        if (mbOwnStack)
            FastTempStack::Destroy();
    }

    // A particle at view depth `depth` (the view matrix is the identity: depth = -z).
    ParticleSpawnRecord At(float depth, float age = 0.0f)
    {
        ParticleSpawnRecord r{};
        r.mpState = mpState.Get();
        r.mColor = Color(1.0f, 0.5f, 4.0f, -1.0f);
        r.mPosition = Vector3(0.0f, 0.0f, -depth);
        r.mSize = Vector2(1.0f, 2.0f);
        r.mLifespan = 10.0f;
        r.mAge = age;
        r.mFrameRate = 1.0f;
        r.mOrientation = Quaternion::Identity();
        return r;
    }

    template <int N>
    std::unique_ptr<ParticleBucketImpl<N>> Bucket(int32_t sortMode)
    {
        auto bucket = std::make_unique<ParticleBucketImpl<N>>(Ptr<Scene>());
        bucket->mSpriteSize = Vector2(1.0f, 1.0f);
        bucket->mKey.mSortMode = sortMode;
        return bucket;
    }

    // The returned view points into storage and at mSprite, so storage must outlive the view and
    // must not be resized while it is used.
    ParticleVertexView View(std::vector<uint8_t>& storage, const ParticleBucket& bucket, bool sm3)
    {
        ParticleVertexView view;
        view.mpSprite = &mSprite;
        view.mbShaderModel3 = sm3;
        view.mCapacity = bucket.VertexCountForView(sm3);
        // Capacity counts vertices, so it is multiplied by the stride: one layout 0 particle needs
        // 1 * 52 bytes, or 4 * 60 = 240 in the four-corner form. The 0xAB fill makes bytes that
        // the build leaves alone recognisable.
        storage.assign(size_t(view.mCapacity) * size_t(ParticleBucket::VertexStride(bucket.GetLayout(), sm3)), 0xAB);
        view.mpVertices = storage.data();
        return view;
    }

    bool mbOwnStack = false;
    Ptr<ParticleEmitterState> mpState;
    ParticleSprite mSprite;
};

float FloatAt(const std::vector<uint8_t>& v, size_t offset)
{
    // Copying the bytes avoids alignment and aliasing trouble when reading a float out of a byte
    // buffer. The offset must leave four bytes before the end.
    float f;
    std::memcpy(&f, v.data() + offset, 4);
    return f;
}
} // namespace

TEST_F(VertexTest, FadeEndsAreNotDrawnAndDistanceSortsFarToNear)
{
    auto bucket = Bucket<0>(eParticleSortMode_ByDistance);
    // Depths 1 and 100 lie exactly on the fade ends and 0.5 lies before the near end, so all three
    // are culled. Depths 5 (index 1) and 50 (index 3) remain, and the farther one comes first.
    const ParticleSpawnRecord records[] = {At(1.0f), At(5.0f), At(100.0f), At(50.0f), At(0.5f)};
    bucket->AddParticles(records, 5);
    std::vector<ParticleSortKey> keys(5);
    const int32_t n = bucket->CollectVisible(Matrix4(), keys.data());
    ASSERT_EQ(n, 2);
    EXPECT_EQ(keys[0].mIndex, 3);
    EXPECT_EQ(keys[1].mIndex, 1);

    auto young = Bucket<0>(eParticleSortMode_YoungestFirst);
    // Ages 1, 3 and 2 sort to indices 0, 2, 1, so the oldest particle ends up last.
    const ParticleSpawnRecord aged[] = {At(5.0f, 1.0f), At(5.0f, 3.0f), At(5.0f, 2.0f)};
    young->AddParticles(aged, 3);
    ASSERT_EQ(young->CollectVisible(Matrix4(), keys.data()), 3);
    EXPECT_EQ(keys[0].mIndex, 0);
    EXPECT_EQ(keys[2].mIndex, 1);
}

TEST_F(VertexTest, ReservationAndSubmissionSizeTheRegion)
{
    auto bucket = Bucket<0>(eParticleSortMode_None);
    // The reservation is smaller than the 25 particles added, and it must not cap the view: 25
    // vertices with shader model 3, 25 * 4 = 100 without.
    bucket->mReservedCount = 10;
    std::vector<ParticleSpawnRecord> records(25, At(5.0f));
    bucket->AddParticles(records.data(), 25);
    EXPECT_EQ(bucket->VertexCountForView(true), 25);
    EXPECT_EQ(bucket->VertexCountForView(false), 100);
    struct Case
    {
        int32_t layout;
        int32_t sm3, fallback;
    };
    // The fallback stride is always 8 bytes larger, room for the two corner floats. The record
    // itself grows by 16 bytes at layout 2 and again at layout 6.
    const Case strides[] = {{0, 52, 60}, {1, 52, 60}, {2, 68, 76}, {3, 68, 76}, {4, 68, 76}, {5, 68, 76}, {6, 84, 92}, {7, 84, 92}};
    for (const Case& c : strides)
    {
        EXPECT_EQ(ParticleBucket::VertexStride(c.layout, true), c.sm3) << c.layout;
        EXPECT_EQ(ParticleBucket::VertexStride(c.layout, false), c.fallback) << c.layout;
    }
}

TEST_F(VertexTest, RecordCarriesFramesColourAndCorners)
{
    auto bucket = Bucket<0>(eParticleSortMode_None);
    // Age 2.5 at one frame a second in a three-frame animation starting at frame 4.
    const ParticleSpawnRecord record = At(5.0f, 2.5f);
    bucket->AddParticles(&record, 1);
    std::vector<uint8_t> one;
    ParticleVertexView view = View(one, *bucket, true);
    ASSERT_TRUE(bucket->BuildVertices(view));
    ASSERT_EQ(view.mParticleCount, 1u);
    EXPECT_FLOAT_EQ(FloatAt(one, 8), -5.0f);
    EXPECT_FLOAT_EQ(FloatAt(one, 16), 1.0f);  // T00 = width
    EXPECT_FLOAT_EQ(FloatAt(one, 28), 2.0f);  // T11 = height
    // Age 2.5 over a lifespan of 10 gives 0.25.
    EXPECT_FLOAT_EQ(FloatAt(one, 32), 0.25f); // life fraction
    // 4 + 2.5 = 6.5; the following frame would be 7, past the last frame 6, so frame B goes back
    // to 4.
    EXPECT_FLOAT_EQ(FloatAt(one, 40), 6.5f);  // frame A
    EXPECT_FLOAT_EQ(FloatAt(one, 44), 4.0f);  // frame B wraps to the first
    // Colour: half the spawn colour, saturated and clamped.
    EXPECT_EQ(one[48], 127);
    // Green 0.5 halves to 0.25, and 0.25 * 255 = 63.75 is truncated to 63. Blue 4 halves to 2 and
    // is held at 1; the negative alpha is held at 0.
    EXPECT_EQ(one[49], 63);
    EXPECT_EQ(one[50], 255);
    EXPECT_EQ(one[51], 0);

    std::vector<uint8_t> four;
    ParticleVertexView fallback = View(four, *bucket, false);
    ASSERT_TRUE(bucket->BuildVertices(fallback));
    const size_t stride = 60;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; ++c)
    {
        // All four vertices repeat the single-vertex record and differ only in the corner pair
        // after it. Vertex 2, for example, starts at byte 120 and has its corner at 172 and 176.
        EXPECT_EQ(std::memcmp(four.data() + c * stride, one.data(), 52), 0) << c;
        EXPECT_EQ(FloatAt(four, c * stride + 52), corners[c][0]);
        EXPECT_EQ(FloatAt(four, c * stride + 56), corners[c][1]);
    }
}

TEST_F(VertexTest, MissingFramesSamplesAndEmitterAreNotReadPast)
{
    // A sprite animation index past the sprite, an odd layout without samples, a detached state.
    auto bucket = Bucket<1>(eParticleSortMode_None);
    ParticleSpawnRecord record = At(5.0f, 1.0f);
    // The fixture's sprite has a single animation, so index 7 selects none and both frame values
    // are expected to be 0.
    record.mSpriteAnimIndex = 7;
    record.mPropertyAnimIndex = 2;
    bucket->AddParticles(&record, 1);
    ParticleProperties props;
    ParticleProperties::Animation bare;
    props.mAnimations.Add(bare);
    std::vector<uint8_t> out;
    ParticleVertexView view = View(out, *bucket, true);
    view.mpProperties = &props;
    ASSERT_TRUE(bucket->BuildVertices(view));
    ASSERT_EQ(view.mParticleCount, 1u);
    EXPECT_EQ(FloatAt(out, 40), 0.0f);
    EXPECT_EQ(FloatAt(out, 44), 0.0f);
    // The two floats the odd layouts do not use stay as they were.
    EXPECT_EQ(out[32], 0xAB);
    // No emitter: alpha 0.
    EXPECT_EQ(out[51], 0);
    props.Clear();
}

namespace
{
// Returns the raw bits because a float comparison treats -0 and +0 as equal.
uint32_t BitsAt(const std::vector<uint8_t>& v, size_t offset)
{
    uint32_t u;
    std::memcpy(&u, v.data() + offset, 4);
    return u;
}

uint32_t VertexBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
} // namespace

TEST_F(VertexTest, CameraAngleDirectionIsDividedByItsLength)
{
    // Camera at the origin, emitter world z axis (0, 0, 1), k = 0.5: the alpha byte of these
    // positions falls on the other side of a step when the direction is scaled by a reciprocal.
    ParticleEmitter emitter;
    mpState->mpEmitter = &emitter;
    mpState->mCameraAngleAlpha = 0.5f;
    // Each place has length 1.7 and z / length = 12/17, or half of both, which makes the fade
    // 14/17. With a tint alpha of 1 that is 14/17 * 255 = 210, right on a byte step, so the last
    // bit of rounding decides between 209 and 210.
    const Vector3 kPlaces[] = {Vector3(0.1f, 1.2f, 1.2f), Vector3(0.05f, 0.6f, 0.6f), Vector3(0.8f, 0.9f, 1.2f)};
    for (const Vector3& place : kPlaces)
    {
        emitter.mPrevWorldPos = place;
        auto bucket = Bucket<0>(eParticleSortMode_None);
        ParticleSpawnRecord record = At(5.0f);
        // Spawn alpha 2 halves to 1, leaving the tint, global alpha and camera fade to decide the
        // byte.
        record.mColor = Color(1.0f, 1.0f, 1.0f, 2.0f);
        bucket->AddParticles(&record, 1);
        std::vector<uint8_t> out;
        ParticleVertexView view = View(out, *bucket, true);
        view.mbHasCamera = true;
        view.mCameraPosition = Vector3(0.0f, 0.0f, 0.0f);
        ASSERT_TRUE(bucket->BuildVertices(view));
        ASSERT_EQ(view.mParticleCount, 1u);

        // The expected value is worked out in float, one operation at a time; regrouping the terms
        // could change the rounding and with it the byte.
        float v[3] = {place.x - 0.0f, place.y - 0.0f, place.z - 0.0f};
        const float lengthSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // A camera practically on the emitter divides by 1 instead of by zero.
        const float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
        for (float& c : v)
            c = c / length;
        const Matrix4& m = mpState->mWorldMatrix;
        const float u = std::fabs(v[0] * m.m[2][0] + v[1] * m.m[2][1] + v[2] * m.m[2][2] + m.m[2][3]);
        // With k = 0.5 the fade runs from 1 at u = 0 (view direction across the axis) down to 0.75
        // at u = 1 (along it).
        const float k = 0.5f;
        const float x = k * (1.0f - u);
        const float h = (k + 1.0f) * 0.5f;
        const float y = (1.0f - h) * (1.0f - std::fabs(x)) + h * x;
        float g = 1.0f - std::fabs(k) + y;
        if (g >= 1.0f)
            g = 1.0f;
        const float alpha = 1.0f * 1.0f * mpState->mGlobalAlpha * g; // both fades full at depth 5
        const float a = mpState->mTint.a * (1.0f * 1.0f * alpha);
        EXPECT_EQ(out[51], uint8_t(std::min(std::max(a, 0.0f), 1.0f) * 255.0f)) << place.x;
    }
    // The state belongs to the fixture and outlives the local emitter, so the link is cut before
    // the emitter is destroyed.
    mpState->mpEmitter = nullptr;
}

TEST_F(VertexTest, EvenLayoutsWriteTheRotationAndSizeMatrixItself)
{
    // No sample: the matrix written is R, a zero width keeping its sign.
    mpState->mGeometryRotation = 200.0f * 0.017453292f;
    auto bucket = Bucket<0>(eParticleSortMode_None);
    ParticleSpawnRecord record = At(5.0f);
    // At 200 degrees sine and cosine are both negative, so the zero width gives -0 in elements 0
    // and 2. The height gives about 0.513 and -1.410 in the other two.
    record.mSize = Vector2(0.0f, 1.5f);
    bucket->AddParticles(&record, 1);
    std::vector<uint8_t> out;
    ParticleVertexView view = View(out, *bucket, true);
    ASSERT_TRUE(bucket->BuildVertices(view));
    ASSERT_EQ(view.mParticleCount, 1u);
    const float theta = 0.0f + mpState->mGeometryRotation;
    const float R[4] = {0.0f * std::cos(theta), -1.5f * std::sin(theta), 0.0f * std::sin(theta), 1.5f * std::cos(theta)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(BitsAt(out, 16 + 4 * size_t(i)), VertexBits(R[i])) << i;
}
