// The per-frame scene pass with a live script state: requests served in their fixed order and
// the scripts told through their callbacks.
#include <algorithm>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "navigation/NavigationEngineSteps.h"
#include "lua.hpp"
#include "platform/Cursor.h"
#include "platform/InputMapper.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "script/ScriptInputHost.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
#include "script/ScriptTestUtil.h"
#include "support/ConsoleLines.h"

namespace
{
std::vector<std::string>& sSceneUpdateLog = scripttest::LoggedLines();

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

// The frame number the script threads see; the tests advance it.
int32_t sFrameNumber = 0;
int32_t FrameNumber()
{
    return sFrameNumber;
}

// The script threads' pass of the next frame.
void NextThreadPass()
{
    ++sFrameNumber;
    UpdateScriptThreads(ScriptManager::GetState());
}

const char kSceneUpdateBoot[] = R"lua(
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
        ScriptManager::SetFrameSources(&FixedStep, &FrameNumber);
        SceneScript::InstallScriptHooks();
        ASSERT_TRUE(scripttest::StartWithBoot(kSceneUpdateBoot, {{"AgentName", &AgentName}, {"SceneName", &SceneName}}));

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
        scripttest::StopAfterBoot();
        ScriptManager::SetFrameSources(nullptr, nullptr);
        SceneFixture::TearDown();
    }

    static ResourceAddress Address(const char* name)
    {
        ResourceAddressRegistry::NameSymbol(name);
        return ResourceAddress(Symbol(name), eResourceScheme_Locator);
    }

    // One frame's scene steps, after a frame clock step of 100 ms (kSceneStep).
    void Frame()
    {
        mClock.Tick(100);
        Scene::UpdateScenes();
        Agent::ResolvePendingAttachments();
    }
    static constexpr float kSceneStep = 0.1f;

    scenetest::TestFrameClock mClock;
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
    EXPECT_EQ(sSceneUpdateLog, expected);
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore + 4);
    EXPECT_EQ(scene->FindAgentInfo(Symbol("tmp")), nullptr);
    Ptr<Agent> zone = Agent::FindAgent(Symbol("zone"));
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->GetWorldPosition(), Vector3(3, 0, 0));
    EXPECT_TRUE(AgentUsesModule(zone, GetAgentModuleHandle(eAgentModule_Selectable)));
    EXPECT_EQ(Scene::GetCompletedOpenCount() > 0, true);

    // The clock of the open scene follows the frame clock's step.
    const float clock = scene->GetPreloadClock();
    Frame();
    EXPECT_FLOAT_EQ(scene->GetPreloadClock(), clock + kSceneStep);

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
    sSceneUpdateLog.clear();
    Scene::RequestAdd(Address("other.scene"), "other()");
    Scene::RequestAdd(Address("other.scene"), "other()");
    EXPECT_EQ(Scene::GetPendingAddCount(), 1) << "an add of a pending address is dropped";
    Scene::RequestOpen(Address("tiny.scene"), "");
    Frame();
    std::vector<std::string> order;
    for (const std::string& line : sSceneUpdateLog)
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
    sSceneUpdateLog.clear();
    Scene::RequestAdd(Address("other.scene"), "other()");
    Frame();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"other()", "add finished other"}));
    EXPECT_EQ(Agent::FindAgent(Symbol("prop")), prop);
}

TEST_F(SceneUpdateTest, MissingScenesAndUnknownRemovalsAreDroppedQuietly)
{
    Scene::RequestOpen(Address("missing.scene"), "tiny()");
    Scene::RequestRemove(Symbol("nothing"));
    Frame();
    EXPECT_FALSE(Scene::HasPendingOpen());
    EXPECT_EQ(Scene::GetPendingRemoveCount(), 0);
    EXPECT_TRUE(sSceneUpdateLog.empty());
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
    EXPECT_FLOAT_EQ(other->GetPreloadClock(), moving + kSceneStep);
}

TEST_F(SceneUpdateTest, OpeningASceneRestartsTheAverageFrameTime)
{
    for (int i = 0; i < 4; ++i)
        mClock.Tick(20);
    ASSERT_FLOAT_EQ(FrameClock::GetAverageFrameTime(), 0.02f);
    Scene::RequestOpen(Address("tiny.scene"), "");
    Scene::UpdateScenes();
    ASSERT_TRUE(Scene::FindScene(Symbol("tiny")));
    // The frame after the open clears the history and keeps the average; the next one is alone in it.
    mClock.Tick(80);
    EXPECT_FLOAT_EQ(FrameClock::GetAverageFrameTime(), 0.02f);
    mClock.Tick(80);
    EXPECT_FLOAT_EQ(FrameClock::GetAverageFrameTime(), 0.08f);

    // A frame that only removes a scene leaves the average alone.
    Scene::RequestRemove(Symbol("tiny"));
    Scene::UpdateScenes();
    mClock.Tick(40);
    EXPECT_FLOAT_EQ(FrameClock::GetAverageFrameTime(), 0.06f);
}

TEST_F(SceneUpdateTest, ThePreOpenCallbackGetsTheName)
{
    ScriptManager::Initialize(false, false);
    lua_register(ScriptManager::GetState(), "Log", &scripttest::ScriptLog);
    luaL_dostring(ScriptManager::GetState(), "function EngineOnScenePreOpen(name) Log('pre ' .. name) end");
    Scene::CallPreOpenCallback("tiny.scene");
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"pre tiny.scene"}));
}

// Engine-called scene callbacks run as script threads of their own: each may wait across frames,
// and an error in one ends only that thread. Agent set-up callbacks are protected calls on the
// main state instead: a wait there returns at once.
TEST_F(SceneUpdateTest, CallbacksRunAsThreadsThatMayWaitAcrossFrames)
{
    lua_State* L = ScriptManager::GetState();
    ASSERT_EQ(luaL_dostring(L, R"lua(
function WaitingSetup(agent)
    local name = AgentName(agent)
    Log("wait " .. name .. (GetCurrentThread() and " on thread" or " off thread"))
    WaitForNextFrame()
    Log("after " .. name)
end
function EngineOnSceneOpenFinished(scene)
    Log("open finished")
    error_in_callback()
end
function EngineOnSceneAddFinished(scene)
    WaitForNextFrame()
    Log("add finished " .. SceneName(scene))
end
function tiny() Yield() Log("tiny() resumed") end
)lua"),
              LUA_OK);
    ASSERT_TRUE(ScriptManager::AddAgentSetupCallback(ScriptManager::RefGlobal("WaitingSetup")));
    Scene::RequestOpen(Address("other.scene"), "tiny()");
    Scene::RequestAdd(Address("tiny.scene"), "");
    Frame();
    // Every call started and stopped at its wait; the failing callback did not stop the pass.
    EXPECT_EQ(sSceneUpdateLog,
              (std::vector<std::string>{"setup prop", "wait prop off thread", "after prop", "open finished",
                                        "setup tiny", "wait tiny off thread", "after tiny", "setup cam",
                                        "wait cam off thread", "after cam", "setup hero", "wait hero off thread",
                                        "after hero", "setup zone", "wait zone off thread", "after zone"}));
    EXPECT_EQ(Scene::GetSceneCount(), 2);
    sSceneUpdateLog.clear();
    NextThreadPass();
    std::vector<std::string> resumed = sSceneUpdateLog;
    std::sort(resumed.begin(), resumed.end());
    EXPECT_EQ(resumed, (std::vector<std::string>{"add finished tiny", "tiny() resumed"}));
    EXPECT_EQ(GetScriptThreadCount(), 0);
}

// Agent set-up callbacks: each is called in a protected call with the agent; an error is
// passed over (written as a failed call) and the next callback still runs for the same agent.
TEST_F(SceneUpdateTest, AgentSetupCallbacksAreProtectedCallsWhoseErrorsArePassedOver)
{
    lua_State* L = ScriptManager::GetState();
    ASSERT_EQ(luaL_dostring(L, R"lua(
function FailingSetup(agent)
    Log("failing " .. AgentName(agent) .. (GetCurrentThread() and " on thread" or " off thread"))
    local missing = nil
    missing.x = 1
end
function NextSetup(agent) Log("next " .. AgentName(agent)) end
)lua"),
              LUA_OK);
    ASSERT_TRUE(ScriptManager::AddAgentSetupCallback(ScriptManager::RefGlobal("FailingSetup")));
    ASSERT_TRUE(ScriptManager::AddAgentSetupCallback(ScriptManager::RefGlobal("NextSetup")));
    TestConsole::Recorder console;
    Scene::RequestOpen(Address("other.scene"), "");
    Frame();
    EXPECT_EQ(sSceneUpdateLog,
              (std::vector<std::string>{"setup prop", "failing prop off thread", "next prop", "open finished other"}));
    EXPECT_EQ(console.Find("Script call failed").size(), 1u) << console.All();
    EXPECT_TRUE(console.Find("Script thread failed").empty()) << console.All();
}

TEST_F(SceneUpdateTest, ThePreOpenCallbackRunsAsAThread)
{
    ASSERT_EQ(luaL_dostring(ScriptManager::GetState(),
                            "function EngineOnScenePreOpen(name) WaitForNextFrame() Log('pre ' .. name) end"),
              LUA_OK);
    Scene::CallPreOpenCallback("tiny.scene");
    EXPECT_TRUE(sSceneUpdateLog.empty());
    NextThreadPass();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"pre tiny.scene"}));
}

// Callbacks added by scripts run for every agent set up afterwards, in the order added, after
// the script files' own OnSetupAgent; nil adds an entry that calls nothing.
TEST_F(SceneUpdateTest, AddedAgentSetupCallbacksRunForEverySetUpAgent)
{
    RegisterScriptApiFunctions();
    ScriptManager::Initialize(false, false);
    lua_State* L = ScriptManager::GetState();
    lua_register(L, "Log", &scripttest::ScriptLog);
    lua_register(L, "AgentName", &AgentName);
    lua_register(L, "SceneName", &SceneName);
    ASSERT_TRUE(ScriptManager::RunScriptFile("_boot.lua"));
    ASSERT_EQ(luaL_dostring(L, R"lua(
EngineAddOnAgentSetupCallback(function(agent) Log("first " .. AgentName(agent)) end)
EngineAddOnAgentSetupCallback(nil)
EngineAddOnAgentSetupCallback("ignored", function(agent) Log("second " .. AgentName(agent)) end)
EngineAddOnAgentSetupCallback()
)lua"),
              LUA_OK);
    int32_t count = 0;
    const int32_t* refs = ScriptManager::GetAgentSetupCallbacks(count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(refs[2], -1);
    Scene::RequestOpen(Address("other.scene"), "");
    Frame();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"setup prop", "first prop", "second prop", "open finished other"}));
}

// Input mappers call scripts through the host the script state installs: every call is a
// script thread of its own, with the event table the mapper made.
TEST_F(SceneUpdateTest, AnActiveMapperCallsItsScriptOnAThreadWithTheEventTable)
{
    InputMapper::ResetForTests();
    InputMapper::SetInputEnabled(true);
    EXPECT_EQ(GetInputScriptHost(), GetScriptInputHost());
    lua_State* L = ScriptManager::GetState();
    ASSERT_EQ(luaL_dostring(L, R"lua(
local function Describe(e)
    return string.format("%d %d %g %g %d %s %s %s", e.code, e.type, e.x, e.y, e.controller,
        e.agent and AgentName(e.agent) or "nil", e.agentName, GetCurrentThread() and "thread" or "main")
end
function OnKeyhero(e) Log("function " .. Describe(e)) WaitForNextFrame() Log("function after") end
function OnKey(e) Log("no agent " .. Describe(e)) end
handler = {}
function handler:OnKeyhero(e) Log("method " .. tostring(self == handler) .. " " .. Describe(e)) end
)lua"),
              LUA_OK);
    Scene::RequestOpen(Address("tiny.scene"), "");
    Frame();
    Ptr<Agent> hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_TRUE(hero);
    sSceneUpdateLog.clear();

    InputMapper mapper;
    mapper.mName = "Keys";
    mapper.AddEvent(65, 1, String("OnKey<AGENT>"), 2);
    mapper.AddEvent(66, 0, String("OnKey"));
    mapper.SetActive(true);
    InputMapper::UpdateAll();
    InputMapper::QueueEvent(65, 1, 0.25f, 0.5f, hero.Get(), 7);
    InputMapper::QueueEvent(66, 0, 0.0f, 1.0f, nullptr, 7);
    InputMapper::UpdateAll();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"function 65 1 0.25 0.5 2 hero hero thread",
                                              "no agent 66 0 0 1 7 nil  thread"}));
    sSceneUpdateLog.clear();
    NextThreadPass();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"function after"}));

    // With a handler the mapping's name is the handler's method.
    sSceneUpdateLog.clear();
    lua_getglobal(L, "handler");
    mapper.AddHandler(luaL_ref(L, LUA_REGISTRYINDEX));
    InputMapper::QueueEvent(65, 1, 0.5f, 0.5f, hero.Get(), 0);
    InputMapper::UpdateAll();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"method true 65 1 0.5 0.5 2 hero hero thread"}));

    // The state's shutdown deactivates the mapper and releases its handler and functions.
    ScriptManager::Shutdown();
    EXPECT_FALSE(mapper.IsActive());
    EXPECT_TRUE(mapper.GetHandlers().empty());
    EXPECT_EQ(GetInputScriptHost(), nullptr);
    InputMapper::ResetForTests();
}

TEST_F(SceneUpdateTest, RolloverCallbacksGetTheAgentOnAThread)
{
    // The rollover module and the cursors' rollover services are the navigation area's.
    InstallNavigation();
    Scene roll;
    roll.mName = "roll";
    roll.AddAgentInfo("knob", GetAgentModuleHandle(eAgentModule_Rollover));
    roll.AddAgentInfo("plain", Handle<PropertySet>());
    WriteScene(roll, "roll.scene");
    lua_State* L = ScriptManager::GetState();
    ASSERT_EQ(luaL_dostring(L, R"lua(
function RolledOn(agent) Log("on " .. AgentName(agent) .. (GetCurrentThread() and " thread" or " main")) end
function RolledOff(agent) Log("off " .. AgentName(agent)) end
)lua"),
              LUA_OK);
    Scene::RequestOpen(Address("roll.scene"), "");
    Frame();
    Ptr<Agent> knob = Agent::FindAgent(Symbol("knob"));
    Ptr<Agent> plain = Agent::FindAgent(Symbol("plain"));
    ASSERT_TRUE(knob && plain);
    sSceneUpdateLog.clear();
    DestroyAllCursors();
    EnsureFirstCursor();
    Cursor* cursor = Cursor::Get(0);
    ASSERT_NE(cursor, nullptr);
    cursor->SetRolledOnCallback(String("RolledOn"));
    cursor->SetRolledOffCallback(String("RolledOff"));
    cursor->BeginRollover(plain.Get());
    EXPECT_EQ(cursor->GetRolloverAgent(), nullptr) << "an agent without the rollover module";
    cursor->BeginRollover(knob.Get());
    cursor->EndRollover();
    EXPECT_EQ(sSceneUpdateLog, (std::vector<std::string>{"on knob thread", "off knob"}));

    // The state's shutdown forgets the callbacks.
    ScriptManager::Shutdown();
    EXPECT_TRUE(cursor->GetRolledOnCallback().empty());
    EXPECT_TRUE(cursor->GetRolledOffCallback().empty());
    DestroyAllCursors();
}

// The script functions that ask for scenes: their requests are served by the next scene pass.
class SceneControlScriptTest : public SceneUpdateTest
{
protected:
    void SetUp() override
    {
        SceneUpdateTest::SetUp();
        Scene forest;
        forest.mName = "forest.scene";
        forest.AddAgentInfo("tree", Handle<PropertySet>());
        WriteScene(forest, "forest.scene");
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        lua_register(L, "Log", &scripttest::ScriptLog);
        lua_register(L, "SceneName", &SceneName);
        ASSERT_EQ(luaL_dostring(L, R"lua(
function forest() Log("forest()") end
function Begin(x) Log("Begin(" .. tostring(x) .. ")") end
function EngineOnScenePreOpen(name) Log("pre " .. name) end
function EngineOnSceneOpenFinished(scene) Log("open finished " .. SceneName(scene)) end
function EngineOnSceneAddFinished(scene) Log("add finished " .. SceneName(scene)) end
)lua"),
                  LUA_OK);
    }

    std::vector<std::string> RunFrame(const char* code)
    {
        sSceneUpdateLog.clear();
        EXPECT_EQ(luaL_dostring(L, code), LUA_OK) << code;
        Frame();
        return sSceneUpdateLog;
    }

    lua_State* L = nullptr;
};

TEST_F(SceneControlScriptTest, SceneOpenBuildsTheTextRunOnceTheSceneIsOpen)
{
    const struct
    {
        const char* mCode;
        std::vector<std::string> mLog;
    } kCases[] = {
        {"SceneOpen('forest')", {"pre forest.scene", "forest()", "open finished forest.scene"}},
        {"SceneOpen('forest.whatever')", {"pre forest.scene", "forest()", "open finished forest.scene"}},
        {"SceneOpen('forest', 'Begin')", {"pre forest.scene", "Begin(nil)", "open finished forest.scene"}},
        {"SceneOpen('forest', 'Begin()')", {"pre forest.scene", "Begin(nil)", "open finished forest.scene"}},
        {"SceneOpen('forest', 'Begin', 'x')", {"pre forest.scene", "Begin(x)", "open finished forest.scene"}},
        {"SceneOpen('forest', 'Begin', 7)", {"pre forest.scene", "Begin(7)", "open finished forest.scene"}},
        {"SceneOpen('forest', nil)", {"pre forest.scene", "open finished forest.scene"}},
        // From a script thread: the pre-open callback starts a thread of its own meanwhile.
        {"ThreadStart(function() SceneOpen('forest', 'Begin', 'y') end)",
         {"pre forest.scene", "Begin(y)", "open finished forest.scene"}},
        // Only the second of two opens in one frame is served; both were announced.
        {"SceneOpen('tiny') SceneOpen('forest')",
         {"pre tiny.scene", "pre forest.scene", "forest()", "open finished forest.scene"}},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(RunFrame(c.mCode), c.mLog) << c.mCode;
        EXPECT_TRUE(Scene::FindScene(Symbol("forest.scene"))) << c.mCode;
        EXPECT_EQ(Scene::GetSceneCount(), 1) << c.mCode;
    }
}

TEST_F(SceneControlScriptTest, SceneAddRemoveAndRemoveAll)
{
    EXPECT_EQ(RunFrame("SceneAdd('forest', 'Begin', 'a') SceneAdd('forest')"),
              (std::vector<std::string>{"Begin(a)", "add finished forest.scene"}))
        << "a second add of a pending scene is dropped";
    EXPECT_EQ(RunFrame("SceneAdd('forest')"), (std::vector<std::string>{"add finished forest.scene"}))
        << "an add of an open scene runs no text and does not reopen it";
    EXPECT_TRUE(Scene::FindScene(Symbol("forest.scene")));
    RunFrame("SceneRemove('forest') SceneRemove('nothing')");
    EXPECT_FALSE(Scene::FindScene(Symbol("forest.scene")));

    RunFrame("SceneAdd('forest')");
    ASSERT_TRUE(Scene::FindScene(Symbol("forest.scene")));
    ASSERT_EQ(luaL_dostring(L, "kept = select('#', SceneRemoveAll(1, 2, 3))"), LUA_OK);
    EXPECT_FALSE(Scene::FindScene(Symbol("forest.scene"))) << "closed at once";
    lua_getglobal(L, "kept");
    EXPECT_EQ(lua_tointeger(L, -1), 3) << "its arguments come back unchanged";
    lua_pop(L, 1);
}

// Destroy and set-up callbacks run script, and script may delete agents at once
// (`SceneDeleteAgent`) while the scene is still walking its descriptions or its pending agents:
// the walks go on past what was deleted and free nothing twice.
TEST_F(SceneControlScriptTest, CallbacksThatDeleteAgentsLeaveTheWalksWhole)
{
    ASSERT_EQ(luaL_dostring(L, R"lua(
function tiny() end
EngineAddOnAgentSetupCallback(function(agent) if setupHook then setupHook(AgentGetName(agent)) end end)
)lua"),
              LUA_OK);
    const struct
    {
        const char* mSetupHook; // before the open
        const char* mAfterOpen;
        const char* mTrigger;
        std::vector<std::string> mLog; // of the open (with a set-up hook) or of the trigger
        std::vector<std::string> mLive;
        std::vector<std::string> mDescriptions;
    } kCases[] = {
        // The set-up pass: cam's callback deletes hero, the agent after it; zone still comes in
        // the same pass, before the scene's text runs.
        {"setupHook = function(n) Log('setup ' .. n) if n == 'cam' then SceneDeleteAgent('tiny.scene', 'hero') end end",
         "", "",
         {"pre tiny.scene", "setup tiny", "setup cam", "setup zone", "open finished tiny"},
         {"tiny", "cam", "zone"},
         {"tiny", "cam", "zone"}},
        // The close: hero's callback deletes zone, the description after hero's.
        {"setupHook = nil",
         "AgentAddOnDestroyCallback('hero', function() Log('hero goes') SceneDeleteAgent('tiny.scene', 'zone') end)",
         "SceneRemoveAll()",
         {"hero goes"},
         {},
         {"tiny", "cam", "hero"}},
        // The close: hero's callback closes every scene, this one too, meanwhile.
        {"setupHook = nil",
         "AgentAddOnDestroyCallback('hero', function() Log('hero goes') SceneRemoveAll() end)",
         "SceneRemoveAll()",
         {"hero goes"},
         {},
         {"tiny", "cam", "hero", "zone"}},
        // The deletes of a frame: hero's callback deletes hero's own description meanwhile.
        {"setupHook = nil",
         "AgentAddOnDestroyCallback('hero', function() Log('hero goes') SceneDeleteAgent('tiny.scene', 'hero') end) "
         "AgentDestroy('hero')",
         "",
         {"hero goes"},
         {"tiny", "cam", "zone"},
         {"tiny", "cam", "zone"}},
        // The deletes of a frame: hero's callback deletes zone, queued after it, and makes an
        // agent; the new agent stays.
        {"setupHook = nil",
         "AgentAddOnDestroyCallback('hero', function() Log('hero goes') SceneDeleteAgent('tiny.scene', 'zone') "
         "AgentCreate('fresh', 'module_scene.prop') end) AgentDestroy('hero') AgentDestroy('zone')",
         "",
         {"hero goes"},
         {"tiny", "cam", "fresh"},
         {"tiny", "cam", "fresh"}},
    };
    const int32_t agentsBefore = Agent::GetAgentCount();
    for (const auto& c : kCases)
    {
        ASSERT_EQ(luaL_dostring(L, c.mSetupHook), LUA_OK) << c.mSetupHook;
        std::vector<std::string> log = RunFrame("SceneOpen('tiny')");
        Ptr<Scene> scene = Scene::FindScene(Symbol("tiny"));
        ASSERT_TRUE(scene) << c.mSetupHook;
        if (*c.mAfterOpen)
            log = RunFrame(c.mAfterOpen);
        if (*c.mTrigger)
            log = RunFrame(c.mTrigger);
        EXPECT_EQ(log, c.mLog) << c.mSetupHook << " / " << c.mAfterOpen;
        std::vector<std::string> live;
        for (const char* name : {"tiny", "cam", "hero", "zone", "fresh"})
            if (Agent::FindAgent(Symbol(name)))
                live.push_back(name);
        EXPECT_EQ(live, c.mLive) << c.mAfterOpen;
        std::vector<std::string> descriptions;
        for (const Scene::AgentInfo* pInfo = scene->GetAgentList().GetHead(); pInfo; pInfo = pInfo->mpNext)
            descriptions.push_back(pInfo->mAgentName.c_str());
        EXPECT_EQ(descriptions, c.mDescriptions) << c.mAfterOpen;
        EXPECT_EQ(int32_t(descriptions.size()), scene->GetAgentList().GetCount()) << c.mAfterOpen;
        scene = nullptr;
        Scene::RemoveAllScenes();
        EXPECT_EQ(Agent::GetAgentCount(), agentsBefore) << c.mAfterOpen;
        EXPECT_EQ(LoadScene("tiny.scene").GetHandleObjectInfo()->GetLockCount(), 0) << c.mAfterOpen;
        // The next row reads the scene anew from its file.
        EXPECT_TRUE(mpCache->UnloadHandle(LoadScene("tiny.scene"))) << c.mAfterOpen;
    }
}
