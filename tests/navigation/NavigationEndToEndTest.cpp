// The small scene of the scene tests, "hero" and the trigger "zone" at (3, 0, 0), opened with a
// camera and running scripts, through the engine's own modules: the hero walks through the zone
// and the scripts hear it enter and leave once each; then, in the headless game window, the
// cursor moved over the hero rolls it on and the rolled-on script function hears its name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NavigationTestUtil.h"
#include "lua.hpp"
#include "platform/InputTestSupport.h"
#include "scene/SceneCameras.h"
#include "scene/SceneScript.h"
#include "scene/Trigger.h"
#include "script/ScriptManager.h"
#include "script/ScriptTestUtil.h"

namespace
{
std::vector<std::string> sLog;

int Log(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    sLog.push_back(text ? text : "?");
    lua_settop(L, 0);
    return 0;
}

int AgentName(lua_State* L)
{
    Agent* pAgent = static_cast<Agent*>(ScriptManager::ToAgentObject(L, 1));
    lua_settop(L, 0);
    lua_pushstring(L, pAgent ? pAgent->mName.c_str() : "nil");
    return 1;
}

const char kBoot[] = R"lua(
function heroEnteredzone() Log("heroEnteredzone") end
function heroExitedzone() Log("heroExitedzone") end
function HeroRolledOn(agent) Log(AgentName(agent)) end
)lua";

class NavigationEndToEndTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        sLog.clear();
        mWindow = std::make_unique<InputWindowFixture>();
        mWindow->OpenWindow();
        scripttest::Files()["_boot.lua"] = scripttest::EncipherText(kBoot);
        ScriptManager::SetFileOpener(scripttest::OpenFile);
        SceneScript::InstallScriptHooks();
        ScriptManager::Initialize(false, false);
        lua_register(ScriptManager::GetState(), "Log", &Log);
        lua_register(ScriptManager::GetState(), "AgentName", &AgentName);
        ASSERT_TRUE(ScriptManager::RunScriptFile("_boot.lua"));
        // Opening the window emptied the seams the navigation area fills.
        InstallNavigation();
    }

    void TearDown() override
    {
        mpScene.reset();
        ScriptManager::Shutdown();
        mWindow.reset();
        NavigationFixture::TearDown();
    }

    static void MoveTo(const Ptr<Agent>& agent, float x)
    {
        agent->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(x, 0.0f, 0.0f)));
        agent->mpNode->Invalidate();
    }

    std::unique_ptr<InputWindowFixture> mWindow;
    std::unique_ptr<Scene> mpScene;
};

TEST_F(NavigationEndToEndTest, TheHeroCrossesTheZoneAndRollsOverUnderTheCursor)
{
    // The hero also carries the rollover module, so the cursor has something to show.
    WriteChain("hero", {"module_selectable.prop", "module_rollover.prop"});
    mpScene = std::make_unique<Scene>();
    mpScene->mName = "sample";
    mpScene->AddAgentInfo("sample", GetAgentModuleHandle(eAgentModule_Scene));
    mpScene->AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
    mpScene->AddAgentInfo("hero", scenetest::ModuleHandle("hero.prop"));
    mpScene->AddAgentInfo("zone", GetAgentModuleHandle(eAgentModule_Trigger), Vector3(3, 0, 0), Quaternion(), false,
                          false);
    mpScene->Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> hero = Agent::FindAgent(Symbol("hero"));
    Ptr<Agent> cam = Agent::FindAgent(Symbol("cam"));
    ASSERT_TRUE(hero && cam);
    cam->GetAgentProps()->SetKeyValue(Symbol("Camera Push"), true);
    PropertySet::RunDeferredCallbacks();
    ASSERT_NE(Selectable::Find(hero.Get()), nullptr);
    ASSERT_NE(mpScene->GetActiveCamera(), nullptr);

    for (float x : {-2.0f, 0.0f, 2.7f, 3.0f, 3.4f, 6.0f, 8.0f})
    {
        MoveTo(hero, x);
        Trigger::UpdateAll();
    }
    EXPECT_EQ(sLog, (std::vector<std::string>{"heroEnteredzone", "heroExitedzone"}));

    // The camera stands back from the hero, which it sees at the centre of the picture.
    sLog.clear();
    MoveTo(hero, 0.0f);
    cam->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 0, -10)));
    cam->mpNode->Invalidate();
    Cursor* pCursor = Cursor::Get(0);
    ASSERT_NE(pCursor, nullptr);
    pCursor->SetShown(true);
    pCursor->SetRolledOnCallback(String("HeroRolledOn"));
    pCursor->FollowDevice(PixelPoint{100, 100});
    DrawCursors(static_cast<RenderContext*>(nullptr));
    EXPECT_TRUE(sLog.empty());
    pCursor->FollowDevice(PixelPoint{navtest::kCentreX, navtest::kCentreY});
    DrawCursors(static_cast<RenderContext*>(nullptr));
    DrawCursors(static_cast<RenderContext*>(nullptr));
    EXPECT_EQ(sLog, (std::vector<std::string>{"hero"}));
    EXPECT_EQ(pCursor->GetRolloverAgent(), hero.Get());
}
} // namespace
