// The particle effects compile under the OpenGL device, and the sample scene's sparks drawn by
// the frame builder with it under xvfb-run:
// the emitter is switched on and the scene runs 60 frames of 1/30 s (the frame clock fed by the
// test), each frame built, uploaded and drawn; the last one is compared with
// tests/data/render/particle_sparks.png.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

#include "Host/os/HostLog.h"
#include "core/FastTempStack.h"
#include "core/LinearHeap.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleEngineSteps.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "render/objects/RenderAgentModules.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneServices.h"
#include "scene/SceneTestUtil.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "support/PictureCompare.h"
#include "support/XvfbRenderWindow.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_PARTICLE_XVFB_CHILD";
constexpr int kTolerance = 8; // per channel, out of 255

using namespace testpicture;
} // namespace

TEST(ParticleXvfb, TheSampleSparksMatchTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "ParticleXvfbInner.SampleSparks", kXvfbLeakSuppressions);
}

TEST(ParticleXvfbInner, SampleSparks)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by ParticleXvfb";
    XvfbRenderWindow xw;
    ASSERT_NO_FATAL_FAILURE(xw.Open("particle test", Color(0.1f, 0.12f, 0.16f, 1.0f)));
    const bool ownStack = !FastTempStack::HasStack();
    if (ownStack)
        FastTempStack::CreateMain();
    R3EffectTables::Initialize();
    CreateBuiltInResources();
    RenderQuality::Create();
    R3SharedParameterBlocks::Create();
    HandleObjectInfoTable::Create();
    auto* cache = new ObjectCache();
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<SampleData>/"), String((std::string(ENGINE_BINARY_DIR) + "/sample-data/").c_str()), 1);
    ASSERT_TRUE(location);
    GetRootLocation()->AddChild(Symbol("sample data"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
    ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
    RenderAgentModules::Install();
    InstallParticleEngineSteps();
    InitAgentModules();
    RegisterGameTypes();
    RegisterSceneGameTypes();
    RegisterOverlayDataTypes();
    RenderObject_Mesh::RegisterTypes();
    // The module defaults name every key type the module files hold, as the game's start-up
    // makes them.
    {
        PropertySet defaults;
        ParticleEmitter::CreateModuleProps(defaults);
    }
    for (const char* name : {"sample_sparks.prop", "sample_spark.sprite", "sample_spark.particle", "sample_spark.d3dtx"})
        ResourceAddressRegistry::NameSymbol(name);
    scenetest::TestFrameClock clock;

    Handle<Scene> hScene(ResourceAddressRegistry::NameSymbol("sample.scene"));
    Scene* scene = hScene.GetObject();
    ASSERT_NE(scene, nullptr);
    scene->Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> sparks = Agent::FindAgent(Symbol("sparks"));
    ASSERT_TRUE(sparks);
    ParticleEmitter* pEmitter = sparks->mpNode->GetObjData<ParticleEmitter>(Symbol());
    ASSERT_NE(pEmitter, nullptr);
    // Off as the sample ships it: no bucket, nothing drawn.
    EXPECT_EQ(pEmitter->GetBucket(), nullptr);
    sparks->GetAgentProps()->SetKeyValue(Symbol("Emitter - Enabled"), true, true);
    PropertySet::RunDeferredCallbacks();

    // The particle effects' shaders compile: every variant of at most two features and every
    // one of five or more, main and depth effect, at both quality levels (together they reach
    // each feature's code and the ones that meet).
    {
        static int sFailures = 0;
        static std::string sFirstFailure;
        sFailures = 0;
        Host::SetHostLogSink([](const char* line) {
            if (std::strstr(line, "does not compile") && sFailures++ == 0)
                sFirstFailure = line;
        });
        R3EffectCache* pCache = R3EffectCache::Get();
        std::vector<R3EffectCacheProgram*> programs;
        pCache->GetPrograms(programs);
        int32_t compiled = 0;
        for (R3EffectCacheProgram* pProgram : programs)
        {
            if (!pProgram->mpBucket || (pProgram->mpBucket->mEffectType != 1 && pProgram->mpBucket->mEffectType != 2))
                continue;
            int32_t features = 0;
            for (int32_t bit = 0; bit < kEffectStaticFeatureCount; ++bit)
                features += pProgram->mpBucket->mStaticFeatures.Test(bit) ? 1 : 0;
            for (uint32_t word = pProgram->mKey; word; word &= word - 1)
                ++features;
            if (features > 2 && features < 5)
                continue;
            EXPECT_NE(pCache->GetPassProgram(pProgram, 0), nullptr) << features << " features";
            ++compiled;
        }
        Host::SetHostLogSink(nullptr);
        EXPECT_GT(compiled, 100);
        EXPECT_EQ(sFailures, 0) << sFirstFailure;
    }

    ScenePassBuilder builder;
    for (int frameNumber = 1; frameNumber <= 60; ++frameNumber)
    {
        scenetest::TestFrameClock::Tick(33);
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, frameNumber);
        RenderFrame frame(&heap, frameNumber, &updates);
        frame.PrepareDefaults();
        ASSERT_TRUE(builder.BuildFrame(frame));
        int32_t needed[2] = {};
        ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        ASSERT_TRUE(frame.Execute(nullptr));
        RenderDevice::Present();
        frame.Release();
    }
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    EXPECT_GT(pEmitter->GetParticleCount(), 10);
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "particle_sparks.png");
    ASSERT_GE(worst, 0) << "reference missing or of another size";
    EXPECT_LE(worst, kTolerance);

    pEmitter = nullptr;
    sparks = nullptr;
    scene->Close();
    hScene = Handle<Scene>();
    ShutdownAgentModules();
    SetSceneServices(SceneServices());
    location = nullptr;
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete cache;
    HandleObjectInfoTable::Destroy();
    RenderQuality::Destroy();
    R3SharedParameterBlocks::Destroy();
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
    if (ownStack)
        FastTempStack::Destroy();
    xw.Close();
}
