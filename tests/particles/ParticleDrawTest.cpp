// What a bucket prepares for drawing on the recording device: render pass and states by blend
// class, its parameter blocks, its vertex buffers, and the primitives its draw calls get once
// the frame's jobs have counted the particles.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/FastTempStack.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "particles/ParticleBucket.h"
#include "render/device/BlendMode.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/frame/R3DrawCall.h"
#include "streams/DataStreamMemory.h"
#include "support/ShaderPackage.h"

namespace
{
class ParticleDrawTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        Host::Gfx::ResetRecordingSettings();
        // The parameter: a device with shader model 3, or one without it.
        if (!GetParam())
            Host::Gfx::GetRecordingSettings().mProfile = Host::Gfx::CapsProfile::eShaderModel2Only;
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
        RenderDevice::ResetForTests();
        R3RenderResourceManager::Create();
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        R3EffectParameters::Initialize();
    }
    void TearDown() override
    {
        RenderDevice::ResetForTests();
        Host::Gfx::ResetRecordingSettings();
    }

    static std::unique_ptr<ParticleBucket> Make(const ParticleBucketKey& key)
    {
        return std::unique_ptr<ParticleBucket>(ParticleBucket::Create(key, nullptr));
    }
};

constexpr int32_t kDepthTest = 1;
constexpr int32_t kDepthWrite = 2;
constexpr int32_t kCull = 4;
constexpr int32_t kColorWrite = 13;
} // namespace

TEST_P(ParticleDrawTest, PassAndRenderStatesFollowTheBlendClass)
{
    struct Case
    {
        int32_t alphaMode;
        bool lowResolution;
        int32_t pass;
        uint32_t depthWrite, depthTest, colorWrite;
        uint32_t variant; // the blend mode's variant bits
    };
    const Case cases[] = {
        {BlendMode::eNormal, false, 4, 1, 1, 15, 0},
        {BlendMode::eNormal, true, 4, 1, 1, 15, 0}, // opaque stays in the main pass at low resolution
        {BlendMode::eAlpha, false, 5, 0, 1, 7, 0x400},
        {BlendMode::eAdd, true, 7, 0, 0, 15, 0},
        {BlendMode::eAlphaTest, false, 5, 0, 1, 7, 0x200},
    };
    for (const Case& c : cases)
    {
        ParticleBucketKey key;
        key.mAlphaMode = c.alphaMode;
        key.mbLowResolution = c.lowResolution;
        std::unique_ptr<ParticleBucket> bucket = Make(key);
        ASSERT_NE(bucket, nullptr);
        EXPECT_EQ(bucket->mRenderPass, c.pass) << c.alphaMode << c.lowResolution;
        EXPECT_EQ(bucket->mRenderStates.GetField(kDepthWrite), c.depthWrite) << c.alphaMode << c.lowResolution;
        EXPECT_EQ(bucket->mRenderStates.GetField(kDepthTest), c.depthTest) << c.alphaMode << c.lowResolution;
        EXPECT_EQ(bucket->mRenderStates.GetField(kColorWrite), c.colorWrite) << c.alphaMode << c.lowResolution;
        EXPECT_EQ(bucket->mRenderStates.GetField(kCull), 0u);
        EXPECT_EQ(bucket->mEffectFlags[0], c.variant) << c.alphaMode;
        if (c.pass == 7)
        {
            EXPECT_EQ(bucket->mRenderStates.GetField(14), 1u);
            EXPECT_EQ(bucket->mRenderStates.GetField(17), 5u);
        }
    }
}

TEST_P(ParticleDrawTest, TheBucketsBlocksHoldTheDefaultLightTheAlphaReferenceAndTheSheet)
{
    ParticleBucketKey key;
    key.mPivotX = 0.25f;
    key.mPivotY = -0.5f;
    std::unique_ptr<ParticleBucket> bucket = Make(key);
    ASSERT_NE(bucket->mpParameterBuffer, nullptr);
    const float* data = bucket->mpParameterBuffer->mpData;
    ASSERT_NE(data, nullptr);
    // The light block without a lighting group: zero but (1, 1, 1, 0) at byte 80.
    const float* light = data + bucket->mParameterLayout[3];
    for (int32_t i = 0; i < 156; ++i)
        EXPECT_EQ(light[i], (i >= 20 && i <= 22) ? 1.0f : 0.0f) << i;
    EXPECT_EQ(data[bucket->mParameterLayout[5] + 31], 0.5f);
    // Without a sprite the sheet is one frame; the pivot is the key's.
    const float* sheet = data + bucket->mParameterLayout[10];
    EXPECT_EQ(sheet[0], 1.0f);
    EXPECT_EQ(sheet[1], 1.0f);
    EXPECT_EQ(sheet[2], 0.25f);
    EXPECT_EQ(sheet[3], -0.5f);
    // The group the draws carry reads the three blocks from the buffer.
    for (int32_t id : {3, 5, 10})
        EXPECT_GE(bucket->mParameters.FindEntry(id), 0) << id;
    EXPECT_EQ(bucket->mParameters.GetCount(), 3);
}

TEST_P(ParticleDrawTest, TheDrawCallsGetTheirPrimitivesFromTheCount)
{
    const bool shaderModel3 = GetParam();
    DrawCall main;
    DrawCall depth;
    ParticleBucketDrawPair pair;
    pair.mpMain = &main;
    pair.mpDepth = &depth;
    // Nothing written: both draws stay as they were (nothing drawn).
    ParticleBucket::FixupDrawCalls(&pair);
    EXPECT_EQ(main.mPrimitiveType, 0);
    EXPECT_EQ(depth.mPrimitiveType, 0);

    pair.mParticleCount = 25;
    ParticleBucket::FixupDrawCalls(&pair);
    for (const DrawCall* draw : {&main, &depth})
    {
        EXPECT_EQ(draw->mPrimitiveType, 4); // triangle list
        EXPECT_EQ(draw->mStart, 0);
        EXPECT_EQ(draw->mMinIndex, 0);
        if (shaderModel3)
        {
            EXPECT_EQ(draw->mMaxIndex, 3);
            EXPECT_EQ(draw->mPrimitiveCount, 2);
            EXPECT_EQ(draw->mInstanceCount, 25);
        }
        else
        {
            EXPECT_EQ(draw->mMaxIndex, 99);
            EXPECT_EQ(draw->mPrimitiveCount, 50);
            EXPECT_EQ(draw->mInstanceCount, 1);
        }
    }
    // A lone main draw (no depth draw) is completed too.
    DrawCall alone;
    ParticleBucketDrawPair single;
    single.mpMain = &alone;
    single.mParticleCount = 3;
    ParticleBucket::FixupDrawCalls(&single);
    EXPECT_EQ(alone.mPrimitiveCount, shaderModel3 ? 2 : 6);
}

TEST_P(ParticleDrawTest, ReservedAndLiveCountsGiveTheViewsVertexRoom)
{
    const bool shaderModel3 = GetParam();
    ParticleBucketKey key;
    std::unique_ptr<ParticleBucket> bucket = Make(key);
    ParticleEmitterState* pState = new ParticleEmitterState();
    Ptr<ParticleEmitterState> state(pState);
    bucket->AddReservedCount(10);
    ParticleSpawnRecord record{};
    record.mpState = pState;
    record.mLifespan = 5.0f;
    record.mSize = Vector2(1.0f, 1.0f);
    record.mOrientation = Quaternion::Identity();
    for (int i = 0; i < 25; ++i)
    {
        pState->mParticleCount.fetch_add(1);
        bucket->AddParticles(&record, 1);
    }
    EXPECT_EQ(bucket->VertexCountForView(shaderModel3), shaderModel3 ? 25 : 100);
    EXPECT_EQ(bucket->mVertexStride, shaderModel3 ? 52 : 60);
    bucket->ReleaseAllParticles();
}

// Every key a bucket can be made for finds its main and depth effects in the package the build
// writes, and a program for the variant flags of every blend class and of a lit bucket.
TEST_P(ParticleDrawTest, EveryKeyFindsItsEffectsAndProgramsInTheBuiltPackage)
{
    R3EffectTables::Initialize();
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    const int32_t geometries[] = {eParticleGeometry_Sprite, eParticleGeometry_Streak, eParticleGeometry_Quad};
    for (int32_t geometry : geometries)
        for (int32_t flags = 0; flags < 16; ++flags)
        {
            ParticleBucketKey key;
            key.mGeometryType = geometry;
            key.mbFaceDirection = (flags & 1) != 0;
            key.mbSpriteAnimationSmooth = (flags & 2) != 0;
            key.mbSoftDepthTest = (flags & 4) != 0;
            key.mbLowResolution = (flags & 8) != 0;
            std::unique_ptr<ParticleBucket> bucket = Make(key);
            bucket->SelectEffects(nullptr);
            EXPECT_NE(bucket->mMainProgram, nullptr) << geometry << " " << flags;
            EXPECT_NE(bucket->mDepthProgram, nullptr) << geometry << " " << flags;
            EXPECT_EQ(bucket->mRenderDirty & RenderObjectInterface::eDirty_EffectVariant, 0u);
            // Alpha blended, alpha tested, additive, and lit (the diffuse light bit).
            for (uint32_t variant : {0u, 0x400u, 0x200u, 0x1u, 0x8000u})
            {
                R3EffectCacheProgram* pBuilding = nullptr;
                R3EffectDynamicFeatureSet features;
                features.mWords[0] = variant;
                EXPECT_NE(R3EffectCache::Get()->GetProgram(pBuilding, 1, bucket->mMainProgram, features), nullptr)
                    << geometry << " " << flags << " " << variant;
                features.mWords[0] = variant | 0x20000u;
                EXPECT_NE(R3EffectCache::Get()->GetProgram(pBuilding, 1, bucket->mDepthProgram, features), nullptr)
                    << geometry << " " << flags << " " << variant;
            }
        }
    R3EffectCache::Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Devices, ParticleDrawTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ShaderModel3" : "WithoutShaderModel3";
                         });
