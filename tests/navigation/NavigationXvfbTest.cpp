// The sample scene drawn with the OpenGL device under xvfb-run while its navigation camera
// follows the hero: the hero is moved out of the middle of the screen, and frame by frame the
// drawn box slides across the picture as the camera turns, until the camera settles and the
// pictures stop changing. Every frame is kept as artefacts/navcam_follow_NN.png.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "core/LinearHeap.h"
#include "navigation/NavCam.h"
#include "navigation/NavigationEngineSteps.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "render/objects/RenderAgentModules.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneServices.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_NAVCAM_XVFB_CHILD";

using namespace testpicture;

uint32_t sNavigationNow = 0;
uint32_t NavigationFakeMilliseconds()
{
    return sNavigationNow;
}

// The screen the navigation camera measures its dead zone on: the window's back buffer.
CameraViewport sViewport;
CameraViewport ReadViewport()
{
    return sViewport;
}

// The mean column of the pixels that differ from the background (the colour of the bottom left
// corner); -1 when there are none.
double DrawnColumn(const Picture& picture)
{
    const size_t corner = size_t((picture.mHeight - 1) * picture.mWidth) * 3;
    double sum = 0.0;
    double count = 0.0;
    for (int y = 0; y < picture.mHeight; ++y)
        for (int x = 0; x < picture.mWidth; ++x)
        {
            // The corner viewport (top right) shows the same camera again: left out.
            if (x > picture.mWidth * 7 / 10 && y < picture.mHeight * 3 / 10)
                continue;
            const size_t i = size_t(y * picture.mWidth + x) * 3;
            if (std::abs(int(picture.mRgb[i]) - int(picture.mRgb[corner])) +
                    std::abs(int(picture.mRgb[i + 1]) - int(picture.mRgb[corner + 1])) +
                    std::abs(int(picture.mRgb[i + 2]) - int(picture.mRgb[corner + 2])) >
                24)
            {
                sum += x;
                count += 1.0;
            }
        }
    return count > 0.0 ? sum / count : -1.0;
}
} // namespace

TEST(NavigationXvfb, TheSampleCameraTurnsAfterTheHeroFrameByFrame)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "NavigationXvfbInner.*", kXvfbLeakSuppressions);
}

TEST(NavigationXvfbInner, SampleCameraFollowsTheHero)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by NavigationXvfb";
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data/";
    if (access((data + "sample_camera.prop").c_str(), R_OK) != 0 || access((data + "engine_shaders.r3fxpack").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no sample data built";
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(
        stage.Open("navigation camera test", Color(0.25f, 0.3f, 0.35f, 1.0f), &InstallNavigation));
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    InitializeContributionOnes();
    sNavigationNow = FrameClock::ReadMilliseconds();
    FrameClock::SetTimeSource(&NavigationFakeMilliseconds);

    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());
    Scene* scene = stage.GetScene();
    // The box alone is measured: the sample's floor is hidden.
    Agent* pFloor = Agent::FindAgent(Symbol("floor")).Get();
    ASSERT_NE(pFloor, nullptr);
    pFloor->GetAgentProps()->SetKeyValue(Symbol("Runtime: Visible"), false, true);
    PropertySet::RunDeferredCallbacks();
    Agent* pCamera = Agent::FindAgent(Symbol("cam_sample")).Get();
    Agent* pHero = Agent::FindAgent(Symbol("hero")).Get();
    ASSERT_NE(pCamera, nullptr);
    ASSERT_NE(pHero, nullptr);
    NavCam* pNavCam = NavCam::Find(pCamera);
    ASSERT_NE(pNavCam, nullptr);

    const Picture first = ReadBackBuffer();
    ASSERT_GT(first.mWidth, 0);
    sViewport.mbWindowExists = true;
    sViewport.mWidth = float(first.mWidth);
    sViewport.mHeight = float(first.mHeight);
    Camera::SetViewportSource(&ReadViewport);

    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts";
    std::system(("mkdir -p '" + artefacts + "'").c_str());
    ScenePassBuilder builder;
    std::vector<double> columns;
    std::vector<bool> moving;
    for (int frameNumber = 1; frameNumber <= 60; ++frameNumber)
    {
        if (frameNumber == 4)
        {
            // Out of the middle of the screen, to the right.
            pHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(4.0f, 0, 0.5f)));
            pHero->mpNode->Invalidate();
        }
        sNavigationNow += 40;
        FrameClock::Tick();
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetFrameTime());
        const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
        for (const char* step : {"Navigation Camera", "Movers"})
            steps.Get(steps.Find(step)).mAction();
        PropertySet::RunDeferredCallbacks();

        Picture picture;
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber, {}, [&] { picture = ReadBackBuffer(); }));
        ASSERT_GT(picture.mWidth, 0);
        char name[64];
        std::snprintf(name, sizeof(name), "/navcam_follow_%02d.png", frameNumber);
        WritePng(artefacts + name, picture);
        columns.push_back(DrawnColumn(picture));
        moving.push_back(pNavCam->mbMoving);
    }
    // Before the hero moves the camera holds still.
    ASSERT_GT(columns[0], 0.0);
    EXPECT_NEAR(columns[2], columns[1], 0.5);
    // The camera turns toward the hero, on the left of the screen (the world's +x): the box
    // slides right, frame by frame.
    EXPECT_TRUE(moving[3]);
    EXPECT_GT(columns[4], columns[2] + 1.0);
    size_t settled = 0;
    for (size_t i = 4; i < columns.size(); ++i)
    {
        ASSERT_GE(columns[i], 0.0) << "the box left the picture at frame " << i + 1;
        EXPECT_GE(columns[i], columns[i - 1] - 0.5) << "frame " << i + 1;
        if (!moving[i] && !settled)
            settled = i;
    }
    ASSERT_GT(settled, 5u) << "the camera never settled";
    // Once settled the pictures stay as they are.
    for (size_t i = settled + 2; i < columns.size(); ++i)
        EXPECT_NEAR(columns[i], columns[settled + 1], 0.5) << "frame " << i + 1;

    // Settled with the hero back inside the margins of the dead zone.
    pCamera->mpNode->Invalidate();
    const float heroX = scene->GetActiveCamera()
                            ->GetScreenPosFromWorldPos(pHero->mpNode->GetGlobalTransform().mTrans + Vector3(0, 1.5f, 0))
                            .x;
    EXPECT_GT(heroX, pNavCam->mHorizontalTriggerPercentage);
    EXPECT_LT(heroX, 1.0f - pNavCam->mHorizontalTriggerPercentage);

    stage.CloseScene();
    Camera::SetViewportSource(nullptr);
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
    FrameClock::SetTimeSource(nullptr);
    stage.Close();
}
