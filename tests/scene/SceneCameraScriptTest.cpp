// Scripts told of active-camera changes by the names in the scene's callback list.
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "lua.hpp"
#include "scene/Camera.h"
#include "scene/SceneCameras.h"
#include "scene/SceneScript.h"
#include "script/ScriptTestUtil.h"

namespace
{
// This is a reference to the log shared by the script tests, so lines written by Log in the boot
// script appear here without copying.
std::vector<std::string>& sLog = scripttest::LoggedLines();

// The different prefixes show which function was called, so the log gives both the listener and
// the order.
const char kBoot[] = R"lua(
function OnCamera(name) Log("camera " .. name) end
function AlsoOnCamera(name) Log("also " .. name) end
)lua";
} // namespace

class SceneCameraScriptTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        SceneScript::InstallScriptHooks();
        ASSERT_TRUE(scripttest::StartWithBoot(kBoot));
    }

    void TearDown() override
    {
        // Scenes go while the script state is still up, since StopAfterBoot comes next and the
        // scenes have script hooks installed.
        Scene::RemoveAllScenes();
        scripttest::StopAfterBoot();
        SceneFixture::TearDown();
    }
};

TEST_F(SceneCameraScriptTest, EveryNamedFunctionHearsTheNewCamerasAgentInOrder)
{
    Scene scene;
    scene.mName = "room";
    scene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
    scene.AddAgentInfo("cam1", GetAgentModuleHandle(eAgentModule_Camera));
    scene.AddAgentInfo("cam2", GetAgentModuleHandle(eAgentModule_Camera));
    scene.Open();
    // The empty name and "Missing", which the boot script does not define, must be passed over
    // without stopping the walk: "AlsoOnCamera" comes after both and still has to be called.
    scene.mCameraChangeCallbacks = {String("OnCamera"), String(), String("Missing"), String("AlsoOnCamera")};
    Camera* pCam1 = GetAgentCamera(Agent::FindAgent(Symbol("cam1")).Get());
    Camera* pCam2 = GetAgentCamera(Agent::FindAgent(Symbol("cam2")).Get());
    scene.PushCamera(pCam1);
    // Pushing the camera that is already active is no change, so it adds nothing to the log.
    scene.PushCamera(pCam1);
    scene.PushCamera(pCam2);
    scene.RemoveCamera(pCam1); // not the active one: nobody is told
    scene.RemoveCamera(pCam2); // back to nothing: nobody is told either
    // There are two changes, to cam1 and then to cam2, with two working callbacks for each, which
    // makes four lines.
    EXPECT_EQ(sLog, (std::vector<std::string>{"camera cam1", "also cam1", "camera cam2", "also cam2"}));
    scene.Close();
    EXPECT_TRUE(scene.mCameraChangeCallbacks.empty());
}
