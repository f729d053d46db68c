// Particles in the engine's own frame: the scene pass builder on the recording device runs the
// scene's particle update, then the buckets step as render objects; hidden scenes stand still.
#include <cstring>
#include <memory>
#include <string>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/FastTempStack.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleEngineSteps.h"
#include "particles/ParticleProperties.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "scene/Camera.h"
#include "scene/RenderObjectInterface.h"
#include "scene/LightGroupInstance.h"
#include "scene/Node.h"
#include "scene/SceneLights.h"
#include "scene/SceneCameras.h"
#include "scene/SceneTestUtil.h"

namespace
{
class ParticleFrameTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        InstallParticleEngineSteps();
        SceneFixture::SetUp();
        InstallParticleEngineSteps();
        ThreadContext::InitializeMainThread();
        if (FastTempStack::GetFreeBytes() == 0)
        {
            FastTempStack::CreateMain();
            mbOwnStack = true;
        }
        Host::Gfx::ResetRecordingSettings();
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
        RenderDevice::ResetForTests();
        R3RenderResourceManager::Create();
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        RenderQuality::Create();
        RenderQuality::SetCurQualityLevel(1);
        ParticleProperties props;
        WriteFile("fx.particle", scenetest::WriteImage(&props, GetMetaClassDescription<ParticleProperties>()));
        ParticleSprite sprite;
        WriteFile("fx.sprite", scenetest::WriteImage(&sprite, GetMetaClassDescription<ParticleSprite>()));
        ResourceAddressRegistry::NameSymbol("fx.particle");
        ResourceAddressRegistry::NameSymbol("fx.sprite");
    }

    void TearDown() override
    {
        mScene.Close();
        mpOwnedScene.reset();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        if (mbOwnStack)
            FastTempStack::Destroy();
        SceneFixture::TearDown();
    }

    // Particles draw in the alpha pass, which only the full chain has: the yard turns its after
    // effects on unless asked not to.
    void OpenWithEmitter(bool afterEffects = true)
    {
        mScene.mName = "yard";
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("jet", GetAgentModuleHandle(eAgentModule_ParticleEmitter));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
        Agent::FindAgent(Symbol("yard"))->GetAgentProps()->SetKeyValue(Symbol("After Effects Enabled"), afterEffects, true);
        PropertySet::RunDeferredCallbacks();
        Ptr<Agent> camera = Agent::FindAgent(Symbol("cam"));
        ASSERT_TRUE(camera);
        Transform back;
        back.mTrans = Vector3(0.0f, 0.0f, -10.0f);
        camera->mpNode->SetLocalTransform(back);
        camera->mpNode->Invalidate();
        mScene.PushCamera(GetAgentCamera(camera.Get()));
        PropertySet* pProps = Agent::FindAgent(Symbol("jet"))->GetAgentProps();
        pProps->SetKeyValue(Symbol("Emitter - Properties"), Handle<ParticleProperties>(Symbol("fx.particle")), true);
        pProps->SetKeyValue(Symbol("Emitter - Sprite"), Handle<ParticleSprite>(Symbol("fx.sprite")), true);
        pProps->SetKeyValue(Symbol("Emitter - Max Particles"), int32_t(20), true);
        pProps->SetKeyValue(Symbol("Emitter - PP Lifespan Min"), 4.0f, true);
        pProps->SetKeyValue(Symbol("Emitter - PP Lifespan Max"), 4.0f, true);
        PropertySet::RunDeferredCallbacks();
    }

    void Build()
    {
        mFrameHeap = std::make_unique<LinearHeap>();
        mUpdates = std::make_unique<RenderFrameUpdateList>(mFrameHeap.get(), 1);
        mFrame = std::make_unique<RenderFrame>(mFrameHeap.get(), 1, mUpdates.get());
        mBuilder.BuildFrame(*mFrame);
    }

    // count frames of 33 ms, each built.
    void BuildFrames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            scenetest::TestFrameClock::Tick(33);
            Build();
        }
    }

    // The first draw call of the frame's views with the vertex array of a particle bucket.
    const DrawCall* FindParticleDraw()
    {
        ParticleEmitter* pEmitter = Emitter();
        ParticleBucket* pBucket = pEmitter ? pEmitter->GetBucket() : nullptr;
        if (!pBucket || !mFrame)
            return nullptr;
        for (RenderView* pView = mFrame->GetFirstView(); pView; pView = pView->mpNext)
            for (RenderViewChild* pChild = pView->mpFirstChild; pChild; pChild = pChild->mpNext)
            {
                if (pChild->mChildKind != 0)
                    continue;
                for (DrawCall* pDraw = static_cast<RenderPass*>(pChild)->mpFirstDraw; pDraw; pDraw = pDraw->mpNext)
                    for (const auto& pair : pBucket->mBuffers)
                        for (const auto& buffers : pair)
                            if (pDraw->mpVertexArray == buffers.mpArray)
                                return pDraw;
            }
        return nullptr;
    }

    // The staged records reach the device's buffer when the frame is applied; every colour is
    // the hand-worked (127, 127, 127, 127).
    void ExpectDeviceVertices(const R3VertexArray* pArray, const uint8_t* pStaged, int32_t count)
    {
        ASSERT_NE(pArray, nullptr);
        int32_t needed[2] = {};
        ASSERT_EQ(mUpdates->Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        R3VertexBuffer* pBuffer = pArray->mpVertexBuffers[eVertexAttribute_Position];
        ASSERT_NE(pBuffer, nullptr);
        ASSERT_NE(pBuffer->mpD3DBuffer, nullptr);
        EXPECT_TRUE(pBuffer->mbPerInstance);
        void* pData = nullptr;
        ASSERT_TRUE(Host::Gfx::SUCCEEDED(pBuffer->mpD3DBuffer->Lock(0, 0, &pData, Host::Gfx::D3DLOCK_READONLY)));
        const auto* pBytes = static_cast<const uint8_t*>(pData);
        const int32_t stride = pBuffer->mVertSize;
        EXPECT_EQ(stride, 52);
        EXPECT_EQ(std::memcmp(pBytes, pStaged, size_t(count) * size_t(stride)), 0);
        for (int32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_EQ(pBytes[size_t(i) * size_t(stride) + 48 + size_t(c)], 127) << i << " " << c;
        pBuffer->mpD3DBuffer->Unlock();
    }

    ParticleEmitter* Emitter()
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol("jet"));
        return agent ? agent->mpNode->GetObjData<ParticleEmitter>(Symbol()) : nullptr;
    }

    bool mbOwnStack = false;
    scenetest::TestFrameClock mClock;
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
    ScenePassBuilder mBuilder;
    std::unique_ptr<LinearHeap> mFrameHeap;
    std::unique_ptr<RenderFrameUpdateList> mUpdates;
    std::unique_ptr<RenderFrame> mFrame;
};
} // namespace

TEST_F(ParticleFrameTest, ThePassBuilderSpawnsAndStepsParticles)
{
    OpenWithEmitter();
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    BuildFrames(30);
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    // Twenty over four seconds: about five in the first second.
    EXPECT_GE(pEmitter->GetParticleCount(), 4);
    EXPECT_LE(pEmitter->GetParticleCount(), 6);
    EXPECT_EQ(pEmitter->GetBucket()->mKey.mQualityLevel, 1);
    // The bucket is a render object of the scene, and its step ran: the bounds hold particles.
    EXPECT_LE(pEmitter->GetBucket()->mBounds.mMin.x, pEmitter->GetBucket()->mBounds.mMax.x);
    // The camera ten units behind the emitter sees every particle: one vertex record each in the
    // frame's staged vertices, and the view's draw call draws that many instances.
    const ParticleBucketJob* pJob = pEmitter->GetBucket()->GetLastJob();
    ASSERT_NE(pJob, nullptr);
    ASSERT_EQ(pJob->mViewCount, 1u);
    const ParticleBucketViewRecord& view = *pJob->mppViews[0];
    EXPECT_EQ(int32_t(view.mParticleCount), pEmitter->GetParticleCount());
    ASSERT_NE(view.mpVertices, nullptr);
    float z = 0.0f;
    std::memcpy(&z, view.mpVertices + 8, 4);
    EXPECT_EQ(z, 0.0f);
    const DrawCall* pDraw = FindParticleDraw();
    ASSERT_NE(pDraw, nullptr);
    EXPECT_EQ(pDraw->mPrimitiveCount, 2);
    EXPECT_EQ(int32_t(pDraw->mInstanceCount), pEmitter->GetParticleCount());
    // Uploaded, the device's buffer holds the records: white spawn colour halved (127 each), the
    // fades, the global alpha and the camera angle all 1 at ten units.
    const R3VertexArray* pArray = pDraw->mpVertexArray;
    ExpectDeviceVertices(pArray, view.mpVertices, int32_t(view.mParticleCount));

    // The next drawn frame writes the other buffer pair.
    BuildFrames(1);
    const DrawCall* pNext = FindParticleDraw();
    ASSERT_NE(pNext, nullptr);
    EXPECT_NE(pNext->mpVertexArray, pArray);
    const int32_t current = pEmitter->GetBucket()->mCurrentBuffer;

    // Turned away, the camera culls the bucket: no view gets vertices.
    Transform away = Agent::FindAgent(Symbol("cam"))->mpNode->GetLocalTransform();
    away.mRot.SetEuler(0.0f, 3.14159265f, 0.0f);
    Agent::FindAgent(Symbol("cam"))->mpNode->SetLocalTransform(away);
    Agent::FindAgent(Symbol("cam"))->mpNode->Invalidate();
    BuildFrames(1);
    ASSERT_NE(pEmitter->GetBucket()->GetLastJob(), nullptr);
    EXPECT_EQ(pEmitter->GetBucket()->GetLastJob()->mViewCount, 0u);
    EXPECT_EQ(FindParticleDraw(), nullptr);
    // A frame without a visible view keeps the buffer pair.
    EXPECT_EQ(pEmitter->GetBucket()->mCurrentBuffer, current);

    // A hidden scene neither spawns nor steps.
    mScene.SetHidden(true);
    const int32_t spawned = pEmitter->TakeSpawnCounter();
    EXPECT_GT(spawned, 0);
    float age = pEmitter->GetBucket()->GetParticles()[0].mAge;
    BuildFrames(10);
    EXPECT_EQ(pEmitter->TakeSpawnCounter(), 0);
    EXPECT_EQ(pEmitter->GetBucket()->GetParticles()[0].mAge, age);
}

// A frame whose scenes have no after effects is drawn in one pass, without the alpha pass: the
// particles are stepped but not drawn.
TEST_F(ParticleFrameTest, AFrameWithoutAfterEffectsDrawsNoParticles)
{
    OpenWithEmitter(false);
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    BuildFrames(30);
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    EXPECT_GE(pEmitter->GetParticleCount(), 4);
    EXPECT_EQ(FindParticleDraw(), nullptr);
}

TEST_F(ParticleFrameTest, TheJobsOnTheSchedulersWorkersGiveTheSameDraws)
{
    JobScheduler::Initialize();
    OpenWithEmitter();
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    for (int frame = 0; frame < 30; ++frame)
    {
        scenetest::TestFrameClock::Tick(33);
        Build();
        // The builder waited for the frame's jobs: every drawn view has its count and its draw.
        const ParticleBucket* pBucket = pEmitter->GetBucket();
        if (!pBucket || !pBucket->GetLastJob() || pBucket->GetLastJob()->mViewCount == 0)
            continue;
        const ParticleBucketViewRecord& view = *pBucket->GetLastJob()->mppViews[0];
        EXPECT_EQ(int32_t(view.mParticleCount), pEmitter->GetParticleCount());
        const DrawCall* pDraw = FindParticleDraw();
        ASSERT_NE(pDraw, nullptr);
        EXPECT_EQ(int32_t(pDraw->mInstanceCount), pEmitter->GetParticleCount());
    }
    EXPECT_GE(pEmitter->GetParticleCount(), 4);
    mFrame.reset();
    mUpdates.reset();
    mFrameHeap.reset();
    JobScheduler::Shutdown();
}

TEST_F(ParticleFrameTest, ALitBucketFollowsTheScenesLightGroupOfItsName)
{
    OpenWithEmitter();
    PropertySet* pProps = Agent::FindAgent(Symbol("jet"))->GetAgentProps();
    pProps->SetKeyValue(Symbol("Emitter - Lighting Group"), Symbol("embers"), true);
    pProps->SetKeyValue(Symbol("Emitter - Lighting Enable"), true, true);
    PropertySet::RunDeferredCallbacks();
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    BuildFrames(10);
    ParticleBucket* pBucket = pEmitter->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    EXPECT_EQ(pBucket->mKey.mLightingGroup, Symbol("embers"));
    ASSERT_NE(pBucket->mpLightGroupInstance, nullptr);
    EXPECT_EQ(pBucket->mpLightGroupInstance->mGroupName, Symbol("embers"));
    // The scene had no such group: the bucket made it, and the drawn frames evaluated it.
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("embers"), false);
    ASSERT_NE(pGroup, nullptr);
    EXPECT_EQ(pBucket->mpLightGroupInstance->mpLightGroup, pGroup);
    EXPECT_FALSE(pBucket->mpLightGroupInstance->mbNeedsUpdate);
    // Unlit buckets keep their default block and have no instance.
    pProps->SetKeyValue(Symbol("Emitter - Lighting Enable"), false, true);
    PropertySet::RunDeferredCallbacks();
    BuildFrames(3);
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    EXPECT_EQ(pEmitter->GetBucket()->mpLightGroupInstance, nullptr);
}

// A view with the main pass and the linear-depth pass, drawn without the builder: a bucket that
// forces linear depth under depth of field adds a depth draw there with the depth pass's
// states; a local-space bucket's draws carry the emitter's world matrix.
TEST_F(ParticleFrameTest, ALinearDepthBucketAddsItsDepthDrawAndLocalSpaceCarriesTheWorld)
{
    OpenWithEmitter();
    Ptr<Agent> jet = Agent::FindAgent(Symbol("jet"));
    PropertySet* pProps = jet->GetAgentProps();
    pProps->SetKeyValue(Symbol("Emitter - Force Linear Depth Write"), true, true);
    pProps->SetKeyValue(Symbol("Emitter - Local Space"), true, true);
    Transform placed;
    placed.mTrans = Vector3(0.5f, 0.25f, 0.0f);
    jet->mpNode->SetLocalTransform(placed);
    jet->mpNode->Invalidate();
    PropertySet::RunDeferredCallbacks();
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    BuildFrames(20);
    ParticleBucket* pBucket = pEmitter->GetBucket();
    ASSERT_NE(pBucket, nullptr);
    ASSERT_GT(pBucket->GetParticleCount(), 0);
    ASSERT_NE(pBucket->mKey.mpLocalSpaceState.Get(), nullptr);
    Camera* pCamera = mScene.GetActiveCamera();
    ASSERT_NE(pCamera, nullptr);
    pCamera->mbDOFEnabled = true;

    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 7);
    RenderFrame frame(&heap, 7, &updates);
    RenderViewDesc viewDesc;
    viewDesc.mpCamera = pCamera;
    RenderView* pView = frame.AddView(frame.AddBareScene(), viewDesc);
    ASSERT_NE(pView, nullptr);
    RenderTargetUsage usage;
    RenderPassDesc passDesc;
    passDesc.mKind = pBucket->mRenderPass;
    RenderPass* pMainPass = pView->AddPass(passDesc, usage);
    passDesc.mKind = 11;
    RenderPass* pDepthPass = pView->AddPass(passDesc, usage);
    ASSERT_NE(pMainPass, nullptr);
    ASSERT_NE(pDepthPass, nullptr);
    RenderObjectViewBlock block;
    block.mViews[0] = pView;
    RenderObjectViews views;
    views.mCount = 1;
    views.mpFirst = views.mpLast = &block;
    const int32_t count = pBucket->GetParticleCount();
    pBucket->Render(views, &frame);

    ASSERT_EQ(pMainPass->mDrawCount, 1);
    ASSERT_EQ(pDepthPass->mDrawCount, 1);
    const DrawCall& main = *pMainPass->mpFirstDraw;
    const DrawCall& depth = *pDepthPass->mpFirstDraw;
    EXPECT_EQ(main.mpVertexArray, depth.mpVertexArray);
    EXPECT_EQ(depth.mRenderState.GetField(2), 0u); // no depth write
    EXPECT_EQ(depth.mRenderState.GetField(1), 1u); // depth test
    EXPECT_EQ(depth.mRenderState.GetField(3), 3u);
    EXPECT_EQ(depth.mRenderState.GetField(9), 0u); // no blending
    // Without the builder's group the job ran at once and the draws are complete.
    const int32_t drawn = int32_t(pBucket->GetLastJob()->mppViews[0]->mParticleCount);
    EXPECT_GT(drawn, 0);
    EXPECT_LE(drawn, count);
    EXPECT_EQ(int32_t(main.mInstanceCount), drawn);
    EXPECT_EQ(int32_t(depth.mInstanceCount), drawn);
    // The object block in front of each draw holds the emitter's world matrix, translation last
    // in each row.
    for (const DrawCall* pDraw : {&main, &depth})
    {
        ASSERT_NE(pDraw->mParameters.mpHead, nullptr);
        const float* pObject = pDraw->mParameters.mpHead->GetData(2);
        ASSERT_NE(pObject, nullptr);
        EXPECT_FLOAT_EQ(pObject[3], 0.5f);
        EXPECT_FLOAT_EQ(pObject[7], 0.25f);
        EXPECT_FLOAT_EQ(pObject[11], 0.0f);
    }
}

// The camera ten units behind looks exactly along the emitter's z axis: with "Emitter - Global
// Camera Angle Alpha" 1 every particle is written fully transparent, its colour kept.
TEST_F(ParticleFrameTest, TheCameraAngleFadeUsesTheScenesCamera)
{
    OpenWithEmitter();
    Agent::FindAgent(Symbol("jet"))->GetAgentProps()->SetKeyValue(Symbol("Emitter - Global Camera Angle Alpha"), 1.0f,
                                                                   true);
    PropertySet::RunDeferredCallbacks();
    ParticleEmitter* pEmitter = Emitter();
    ASSERT_NE(pEmitter, nullptr);
    BuildFrames(30);
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    const ParticleBucketJob* pJob = pEmitter->GetBucket()->GetLastJob();
    ASSERT_NE(pJob, nullptr);
    ASSERT_EQ(pJob->mViewCount, 1u);
    const ParticleBucketViewRecord& view = *pJob->mppViews[0];
    EXPECT_TRUE(view.mbHasCamera);
    EXPECT_FLOAT_EQ(view.mCameraPosition.z, -10.0f);
    ASSERT_GT(view.mParticleCount, 0u);
    for (uint32_t i = 0; i < view.mParticleCount; ++i)
    {
        const uint8_t* pColour = view.mpVertices + size_t(i) * 52 + 48;
        EXPECT_EQ(pColour[0], 127) << i;
        EXPECT_EQ(pColour[3], 0) << i;
    }
}
