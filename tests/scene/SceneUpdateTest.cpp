// The per-frame scene pass with a live script state: requests served in their fixed order and
// the scripts told through their callbacks.
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "lua.hpp"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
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

// The names of the engine objects scripts were given.
int AgentName(lua_State* L)
{
    Agent* pAgent = static_cast<Agent*>(ScriptManager::ToAgentObject(L, 1));
    lua_settop(L, 0);
    lua_pushstring(L, pAgent ? pAgent->mName.c_str() : "?");
    return 1;
}

int SceneName(lua_State* L)
{
    Scene* pScene = static_cast<Scene*>(ScriptManager::ToSceneObject(L, 1));
    lua_settop(L, 0);
    lua_pushstring(L, pScene ? pScene->mName.c_str() : "?");
    return 1;
}

float FixedStep()
{
    return 0.125f;
}

const char kBoot[] = R"lua(
function OnSetupAgent(agent) Log("setup " .. AgentName(agent)) end
function EngineOnSceneOpenFinished(scene) Log("open finished " .. SceneName(scene)) end
function EngineOnSceneAddFinished(scene) Log("add finished " .. SceneName(scene)) end
function tiny() Log("tiny()") end
function other() Log("other()") end
)lua";
} // namespace

class SceneUpdateTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        sLog.clear();
        SceneServices services;
        services.mpGetFrameTime = &FixedStep;
        services.mpGetTimeScale = [] { return 1.0f; };
        SetSceneServices(services);
        scripttest::Files()["_boot.lua"] = scripttest::EncipherText(kBoot);
        ScriptManager::SetFileOpener(scripttest::OpenFile);
        SceneScript::InstallScriptHooks();
        ScriptManager::Initialize(false, false);
        lua_register(ScriptManager::GetState(), "Log", &Log);
        lua_register(ScriptManager::GetState(), "AgentName", &AgentName);
        lua_register(ScriptManager::GetState(), "SceneName", &SceneName);
        ASSERT_TRUE(ScriptManager::RunScriptFile("_boot.lua"));

        Scene tiny;
        tiny.mName = "tiny";
        tiny.AddAgentInfo("tiny", GetAgentModuleHandle(eAgentModule_Scene));
        tiny.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
        tiny.AddAgentInfo("hero", GetAgentModuleHandle(eAgentModule_Selectable));
        tiny.AddAgentInfo("zone", GetAgentModuleHandle(eAgentModule_Trigger), Vector3(3, 0, 0), Quaternion(), false,
                          false);
        tiny.AddAgentInfo("tmp", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
        WriteScene(tiny, "tiny.scene");
        Scene other;
        other.mName = "other";
        other.AddAgentInfo("prop", Handle<PropertySet>());
        WriteScene(other, "other.scene");
    }

    void TearDown() override
    {
        Scene::RemoveAllScenes();
        ScriptManager::Shutdown();
        ScriptManager::SetFileOpener(nullptr);
        scripttest::Files().clear();
        SceneFixture::TearDown();
    }

    static ResourceAddress Address(const char* name)
    {
        ResourceAddressRegistry::NameSymbol(name);
        return ResourceAddress(Symbol(name), eResourceScheme_Locator);
    }

    // One frame's scene steps.
    static void Frame()
    {
        Scene::UpdateScenes();
        Agent::ResolvePendingAttachments();
    }
};

TEST_F(SceneUpdateTest, TheTinySceneOpensRunsItsScriptSetsUpItsAgentsAndCloses)
{
    const int32_t agentsBefore = Agent::GetAgentCount();
    Scene::RequestOpen(Address("tiny.scene"), "tiny()");
    Frame();
    Ptr<Scene> scene = Scene::FindScene(Symbol("tiny"));
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->IsActive());
    EXPECT_FALSE(Scene::HasPendingOpen());
    // Agents reach scripts as their script objects, the scene as its handle's table.
    const std::vector<std::string> expected = {"setup tiny", "setup cam", "setup hero", "setup zone", "tiny()",
                                               "open finished tiny"};
    EXPECT_EQ(sLog, expected);
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore + 4);
    EXPECT_EQ(scene->FindAgentInfo(Symbol("tmp")), nullptr);
    Ptr<Agent> zone = Agent::FindAgent(Symbol("zone"));
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->GetWorldPosition(), Vector3(3, 0, 0));
    EXPECT_TRUE(AgentUsesModule(zone, GetAgentModuleHandle(eAgentModule_Selectable)));
    EXPECT_EQ(Scene::GetCompletedOpenCount() > 0, true);

    // The clock of the open scene follows the fixed step.
    const float clock = scene->GetPreloadClock();
    Frame();
    EXPECT_FLOAT_EQ(scene->GetPreloadClock(), clock + 0.125f);

    Scene::RequestRemove(Symbol("tiny"));
    Frame();
    EXPECT_FALSE(Scene::FindScene(Symbol("tiny")));
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore);
    EXPECT_EQ(scene->GetAgentList().GetCount(), 4) << "non-transient descriptions stay";

    ScriptManager::Shutdown();
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore);
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), 0);
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), 0);
}

TEST_F(SceneUpdateTest, AnOpenAndAnAddInOneFrameCloseEverythingThenOpenThenAdd)
{
    Scene::RequestOpen(Address("other.scene"), "");
    Frame();
    ASSERT_TRUE(Scene::FindScene(Symbol("other")));
    sLog.clear();
    Scene::RequestAdd(Address("other.scene"), "other()");
    Scene::RequestAdd(Address("other.scene"), "other()");
    EXPECT_EQ(Scene::GetPendingAddCount(), 1) << "an add of a pending address is dropped";
    Scene::RequestOpen(Address("tiny.scene"), "");
    Frame();
    std::vector<std::string> order;
    for (const std::string& line : sLog)
        if (line.rfind("setup", 0) != 0)
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"open finished tiny", "other()", "add finished other"}));
    EXPECT_EQ(Scene::GetSceneCount(), 2);
    EXPECT_TRUE(Scene::FindScene(Symbol("other")));
}

TEST_F(SceneUpdateTest, AnAddOfAnOpenSceneRunsItsTextWithoutReopening)
{
    Scene::RequestOpen(Address("other.scene"), "");
    Frame();
    Ptr<Agent> prop = Agent::FindAgent(Symbol("prop"));
    ASSERT_TRUE(prop);
    sLog.clear();
    Scene::RequestAdd(Address("other.scene"), "other()");
    Frame();
    EXPECT_EQ(sLog, (std::vector<std::string>{"other()", "add finished other"}));
    EXPECT_EQ(Agent::FindAgent(Symbol("prop")), prop);
}

TEST_F(SceneUpdateTest, MissingScenesAndUnknownRemovalsAreDroppedQuietly)
{
    Scene::RequestOpen(Address("missing.scene"), "tiny()");
    Scene::RequestRemove(Symbol("nothing"));
    Frame();
    EXPECT_FALSE(Scene::HasPendingOpen());
    EXPECT_EQ(Scene::GetPendingRemoveCount(), 0);
    EXPECT_TRUE(sLog.empty());
}

TEST_F(SceneUpdateTest, WithoutAScriptStateOnlyRemovalsAreServed)
{
    Scene::RequestOpen(Address("other.scene"), "");
    Frame();
    ScriptManager::Shutdown();
    Scene::RequestOpen(Address("tiny.scene"), "");
    Scene::RequestRemove(Symbol("other"));
    Frame();
    EXPECT_TRUE(Scene::HasPendingOpen());
    EXPECT_FALSE(Scene::FindScene(Symbol("other")));
}

TEST_F(SceneUpdateTest, ASceneWithTimeScaleZeroKeepsItsClockStill)
{
    Scene::RequestOpen(Address("tiny.scene"), "");
    Scene::RequestAdd(Address("other.scene"), "");
    Frame();
    Ptr<Scene> tiny = Scene::FindScene(Symbol("tiny"));
    Ptr<Scene> other = Scene::FindScene(Symbol("other"));
    ASSERT_TRUE(tiny && other);
    tiny->mTimeScale = 0.0f;
    const float still = tiny->GetPreloadClock();
    const float moving = other->GetPreloadClock();
    Frame();
    EXPECT_EQ(tiny->GetPreloadClock(), still);
    EXPECT_FLOAT_EQ(other->GetPreloadClock(), moving + 0.125f);
}

TEST_F(SceneUpdateTest, ThePreOpenCallbackGetsTheName)
{
    ScriptManager::Initialize(false, false);
    lua_register(ScriptManager::GetState(), "Log", &Log);
    luaL_dostring(ScriptManager::GetState(), "function EngineOnScenePreOpen(name) Log('pre ' .. name) end");
    Scene::CallPreOpenCallback("tiny.scene");
    EXPECT_EQ(sLog, (std::vector<std::string>{"pre tiny.scene"}));
}
