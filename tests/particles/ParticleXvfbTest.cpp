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
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_PARTICLE_XVFB_CHILD";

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
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("particle test", Color(0.1f, 0.12f, 0.16f, 1.0f), &InstallParticleEngineSteps));
    // The thread's temporary stack, which the window's start gave the thread.
    const bool ownStack = !FastTempStack::HasStack();
    if (ownStack)
        FastTempStack::CreateMain();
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

    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());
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
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber));
    }
    ASSERT_NE(pEmitter->GetBucket(), nullptr);
    EXPECT_GT(pEmitter->GetParticleCount(), 10);
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches("particle_sparks.png"));

    pEmitter = nullptr;
    sparks = nullptr;
    stage.Close();
    if (ownStack)
        FastTempStack::Destroy();
}
