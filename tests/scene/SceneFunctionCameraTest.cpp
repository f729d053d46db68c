// A scene's own function (the text SceneOpen runs once the scene is open) asks its navigation
// camera for screen conversions before the frame's navigation pass has turned that camera to its
// target: the conversions answer from the camera as placed and leave it there; after
// CameraSettle they answer from the camera as it will be drawn.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../script_api/LuaResultsTestUtil.h"
#include "SceneTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "navigation/NavCam.h"
#include "navigation/NavigationEngineSteps.h"
#include "platform/GameLogic.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptTestUtil.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
CameraViewport GameViewport()
{
    return CameraViewport{true, 1280.0f, 720.0f, 0, 0};
}

// The scene function keeps what it was told; the test reads it after the frame's passes.
const char kRoomBoot[] = R"lua(
function room()
  early = CameraGetScreenPosFromWorldPos("cam", Vector(1, 2, 4))
  earlyPlaced = CameraGetWorldPosFromLogicalScreenPos("cam", Vector(0.6, 0.2, 0), 5)
  earlyLogical = CameraGetLogicalScreenPos("cam", Vector(1, 2, 4))
  again = CameraGetScreenPosFromWorldPos("cam", Vector(1, 2, 4))
  CameraSettle("cam")
  placed = CameraGetWorldPosFromLogicalScreenPos("cam", Vector(0.6, 0.2, 0), 5)
  shown = CameraGetScreenPosFromWorldPos("cam", Vector(1, 2, 4))
  logical = CameraGetLogicalScreenPos("cam", Vector(1, 2, 4))
end
)lua";
} // namespace

class SceneFunctionCameraTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // The navigation camera's module is written with the others.
        InstallNavigation();
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        Camera::SetViewportSource(&GameViewport);
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ASSERT_TRUE(scripttest::StartWithBoot(kRoomBoot));

        // A navigation camera placed looking along +z, its target off to the side and below:
        // the pass turns it to look at the target.
        PropertySet cam;
        for (const char* parent : {"module_camera.prop", "module_nav_cam.prop"})
        {
            cam.mParentList.emplace_back();
            cam.mParentList.back().mhParent = scenetest::ModuleHandle(parent);
        }
        cam.SetKeyValue(Symbol("NavCam - Target Agent"), String("target"));
        cam.SetKeyValue(Symbol("Camera Push"), true);
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("room_cam.prop"), cam));
        Scene room;
        room.mName = "room";
        room.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        room.AddAgentInfo("target", Handle<PropertySet>(), Vector3(2.0f, 0.0f, 1.0f), Quaternion(), false, false);
        room.AddAgentInfo("cam", scenetest::ModuleHandle("room_cam.prop"), Vector3(0.0f, 1.5f, -6.0f), Quaternion(),
                          false, false);
        WriteScene(room, "room.scene");
    }

    void TearDown() override
    {
        Scene::RemoveAllScenes();
        scripttest::StopAfterBoot();
        ClearGameLogicHandle();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        Camera::SetViewportSource(nullptr);
        SceneFixture::TearDown();
    }

    // The frame that serves the open: its scene step (the scene function runs there), then the
    // navigation camera's pass.
    void OpenRoom()
    {
        ResourceAddressRegistry::NameSymbol("room.scene");
        Scene::RequestOpen(ResourceAddress(Symbol("room.scene"), eResourceScheme_Locator), "room()");
        mClock.Tick(33);
        Scene::UpdateScenes();
        Agent::ResolvePendingAttachments();
        NavCam::UpdateAll();
    }

    static std::vector<float> Numbers(const std::string& code)
    {
        std::vector<float> numbers;
        for (const std::string& text : luaresults::Run(ScriptManager::GetState(), code))
        {
            char* end = nullptr;
            numbers.push_back(std::strtof(text.c_str(), &end));
            if (end == text.c_str())
                ADD_FAILURE() << code << ": " << text;
        }
        return numbers;
    }

    scenetest::TestFrameClock mClock;
};

TEST_F(SceneFunctionCameraTest, ConversionsAnswerFromTheCameraAsPlacedUntilItIsSettled)
{
    OpenRoom();
    Ptr<Agent> cam = Agent::FindAgent(Symbol("cam"));
    ASSERT_TRUE(cam && cam->mpNode);
    // The pass did turn the camera: its look is no longer the one it was placed with.
    const Quaternion turned = cam->mpNode->GetGlobalTransform().mRot;
    ASSERT_GT(std::fabs(turned.y) + std::fabs(turned.x), 0.05f) << "the camera looks where it was placed";

    // Where the scene function placed a point by screen position after settling, the drawn
    // camera shows it; the point placed before the settle shows elsewhere.
    const std::vector<float> at = Numbers("local s = CameraGetScreenPosFromWorldPos('cam', placed) return s.x, s.y");
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(at[0], 0.6f, 1e-3f);
    EXPECT_NEAR(at[1], 0.2f, 1e-3f);
    const std::vector<float> early =
        Numbers("local s = CameraGetScreenPosFromWorldPos('cam', earlyPlaced) return s.x, s.y");
    ASSERT_EQ(early.size(), 2u);
    EXPECT_GT(std::fabs(early[0] - 0.6f) + std::fabs(early[1] - 0.2f), 0.02f);

    // Each answer the function kept, against the drawn camera's answer for the same point: those
    // asked before the settle come from the camera as placed (and asking twice moved nothing).
    const struct
    {
        const char* mpAsked;
        bool mbDrawn;
    } kCases[] = {
        {"early", false}, {"earlyLogical", false}, {"again", false}, {"shown", true}, {"logical", true},
    };
    const std::vector<float> now = Numbers("local s = CameraGetScreenPosFromWorldPos('cam', Vector(1, 2, 4)) "
                                           "return s.x, s.y, s.z");
    ASSERT_EQ(now.size(), 3u);
    const std::vector<float> first = Numbers("return early.x, early.y, early.z");
    for (const auto& c : kCases)
    {
        const std::string asked = c.mpAsked;
        const std::vector<float> kept = Numbers("return " + asked + ".x, " + asked + ".y, " + asked + ".z");
        ASSERT_EQ(kept.size(), 3u) << asked;
        float fromDrawn = 0.0f;
        for (size_t i = 0; i < 3; ++i)
            fromDrawn += std::fabs(kept[i] - now[i]);
        if (c.mbDrawn)
        {
            EXPECT_LT(fromDrawn, 1e-3f) << asked;
        }
        else
        {
            EXPECT_GT(fromDrawn, 0.02f) << asked;
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(kept[i], first[i], 1e-5f) << asked << " component " << i;
        }
    }
}
