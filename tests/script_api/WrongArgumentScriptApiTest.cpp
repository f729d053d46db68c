// Script functions given arguments of the wrong kind, run through the registered functions of a
// real script state: one "ScriptError" line naming the function, the argument and the kind
// given, the call's failure answer, and nothing changed. Failing functions' lines carry the
// calling script's file and line, and the lines that called it when the script runs nested.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/ScriptTestUtil.h"
#include "ConsoleLinesTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "PathAgentScriptApiTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "platform/FrameClock.h"
#include "platform/GameLogic.h"
#include "render/objects/RenderAgentModules.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Helpers the calls below use to show state as text.
const char kWrongArgumentBoot[] = R"lua(function R(x) if math.abs(x) < 5e-5 then return "0" end return string.format("%.4g", x) end
function V(v) if v == nil then return "nil" end return R(v.x) .. " " .. R(v.y) .. " " .. R(v.z) end
function C(c) if c == nil then return "nil" end return R(c.r) .. " " .. R(c.g) .. " " .. R(c.b) .. " " .. R(c.a) end
function Place()
    AgentSetPos("rovr", Vector(1, 2, 3))
end
function Caption(text)
    TextSet("sign", text)
end
function OnLine()
    Caption({1, 2})
end
function Broken()
    local missing = nil
    return missing.field
end
function OnBroken()
    Broken()
end
function Deep(n)
    if n == 0 then AgentSetPos("hero", "nowhere") else Deep(n - 1) end
    return n
end
function OnDeep()
    Deep(4)
end
Place()
)lua";

// The path-agent world with its agent "hero" on the floor, and a text agent "sign".
class WrongArgumentScriptApiTest : public PathAgentScriptApiFixture
{
protected:
    void SetUp() override
    {
        PathAgentScriptApiFixture::SetUp();
        InstallPlaybackControllerServices();
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        GetMetaClassDescription<Agent>();
        mLines = std::make_unique<consoletest::ConsoleLines>();
        ASSERT_TRUE(scripttest::StartWithBoot(kWrongArgumentBoot));
        mSign = mpScene->CreateAgent(String("sign"), GetAgentModuleHandle(eAgentModule_Text), Vector3(), Quaternion(),
                                     false, false);
        PropertySet::RunDeferredCallbacks();
        ASSERT_EQ(Run("TextSet('sign', 'keep out') return TextGet('sign')"), Results{"keep out"});
        mLines->Lines().clear();
    }
    void TearDown() override
    {
        mSign = nullptr;
        mLines.reset();
        ScriptManager::SetFileOpener(nullptr);
        PathAgentScriptApiFixture::TearDown();
    }

    // Runs code as the script file "calls.lua" (so its lines read "calls.lua:1: ...").
    static Results Run(const std::string& code)
    {
        lua_State* L = ScriptManager::GetState();
        Results results;
        const int base = lua_gettop(L);
        if (luaL_loadbuffer(L, code.data(), code.size(), "@calls.lua") != LUA_OK ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
            results.push_back("<error> " + luaresults::Describe(L, -1));
        else
            for (int i = base + 1; i <= lua_gettop(L); ++i)
                results.push_back(luaresults::Describe(L, i));
        lua_settop(L, base);
        PropertySet::RunDeferredCallbacks();
        return results;
    }

    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> found;
        for (const consoletest::Line& line : mLines->Lines())
            if (line.mChannel == "ScriptError")
                found.push_back(line.mText);
        return found;
    }

    std::unique_ptr<consoletest::ConsoleLines> mLines;
    Ptr<Agent> mSign;
};

struct WrongArgumentCase
{
    std::string mCall;    // run as "calls.lua"
    std::string mProbe;   // an expression showing the state the call must leave alone ("" for none)
    std::string mLine;    // the one "ScriptError" line
    Results mResults;     // what the call answers
};

TEST_F(WrongArgumentScriptApiTest, AWrongKindWritesOneLineAnswersTheFailureAnswerAndChangesNothing)
{
    const std::vector<WrongArgumentCase> kCases = {
        {"AgentSetPos('hero', 'over there')", "V(AgentGetPos('hero'))",
         "calls.lua:1: AgentSetPos: argument 2: Vector3 expected, got string \"over there\"", {}},
        {"TextSet('sign', {1, 2})", "TextGet('sign')", "calls.lua:1: TextSet: argument 2: text expected, got table", {}},
        {"return PathAgentTo('hero', 5)", "tostring(PathAgentIsPathing('hero')) .. ' ' .. V(AgentGetPos('hero'))",
         "calls.lua:1: PathAgentTo: argument 2: Vector3 expected, got number 5", {"nil"}},
        {"return Vector('a', 'b', 'c')", "", "calls.lua:1: Vector: argument 1: number expected, got string \"a\"", {}},
        {"TextSetColor('sign', 5)", "C(AgentGetProperty('sign', 'Text Color'))",
         "calls.lua:1: TextSetColor: argument 2: Color expected, got number 5", {}},
        {"AgentSetProperty('sign', 'Text String', {})", "TextGet('sign')",
         "calls.lua:1: AgentSetProperty: argument 3: String expected, got table", {}},
        {"AgentSetPos(true, Vector(1, 1, 1))", "V(AgentGetPos('hero'))",
         "calls.lua:1: AgentSetPos: argument 1: agent expected, got boolean", {}},
        {"AgentSetWorldRotFromQuat('hero', 'sideways')", "V(AgentGetWorldRot('hero'))",
         "calls.lua:1: AgentSetWorldRotFromQuat: argument 2: Quaternion expected, got string \"sideways\"", {}},
        {"return AgentGetName(true)", "", "calls.lua:1: AgentGetName: argument 1: agent expected, got boolean", {""}},
        {"return AgentExists({})", "", "calls.lua:1: AgentExists: argument 1: name expected, got table", {"false"}},
        {"return VectorDistance(Vector(1, 2, 3), true)", "",
         "calls.lua:1: VectorDistance: argument 2: Vector3 expected, got boolean", {"0"}},
        {"return ControllerGetTime('walk')", "", "calls.lua:1: ControllerGetTime: argument 1: controller expected, got string \"walk\"",
         {"0"}},
        {"return SceneGetAgents(true)", "", "calls.lua:1: SceneGetAgents: argument 1: scene expected, got boolean", {"table"}},
        {"ThreadKill('t')", "", "calls.lua:1: ThreadKill: argument 1: thread expected, got string \"t\"", {}},
        {"return DlgRun(5, 'start')", "", "calls.lua:1: DlgRun: argument 1: Dlg expected, got number 5", {"-1"}},
        {"return ChorePlay(true)", "", "calls.lua:1: ChorePlay: argument 1: Chore expected, got boolean", {"nil"}},
        {"return SymbolToCRC({})", "", "calls.lua:1: SymbolToCRC: argument 1: name expected, got table", {"0"}},
        {"return ContainerGetNumElements('x')", "",
         "calls.lua:1: ContainerGetNumElements: argument 1: container expected, got string \"x\"", {"0"}},
        {"return SaveGame({})", "", "calls.lua:1: SaveGame: argument 1: text expected, got table", {"nil"}},
        {"return ThreadStart(5)", "GetNumExecutingThreads()",
         "calls.lua:1: ThreadStart: argument 1: function expected, got number 5", {}},
    };
    for (const WrongArgumentCase& c : kCases)
    {
        const Results before = c.mProbe.empty() ? Results() : Run("return " + c.mProbe);
        mLines->Lines().clear();
        EXPECT_EQ(Run(c.mCall), c.mResults) << c.mCall;
        EXPECT_EQ(ErrorLines(), std::vector<std::string>{c.mLine}) << c.mCall;
        if (!c.mProbe.empty())
        {
            EXPECT_EQ(Run("return " + c.mProbe), before) << c.mCall << " changed " << c.mProbe;
        }
    }
    EXPECT_FALSE(PathMover::GetOrCreate(mHero.Get())->mpController) << "no walk started";

    // Lua's own conversions are no wrong kinds, and a missing argument takes its default: these
    // act and say nothing.
    const std::vector<std::pair<std::string, Results>> kAccepted = {
        {"return V(Vector('1', '2.5', ' 3 '))", {"1 2.5 3"}},
        {"TextSet('sign', 42) return TextGet('sign')", {"42"}},
        {"AgentSetPos('hero', Vector('0.5', 0, '0.5')) return V(AgentGetPos('hero'))", {"0.5 0 0.5"}},
        {"AgentSetPos('hero', '1, 0, 0.5') return V(AgentGetPos('hero'))", {"1 0 0.5"}},
        {"AgentSetPos('hero') return V(AgentGetPos('hero'))", {"0 0 0"}},
        {"TextSet('sign') return TextGet('sign')", {""}},
    };
    mLines->Lines().clear();
    for (const auto& [code, expected] : kAccepted)
        EXPECT_EQ(Run(code), expected) << code;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
}

TEST_F(WrongArgumentScriptApiTest, AFailingFunctionsLineCarriesTheScriptsFileAndLine)
{
    // The boot's own call of Place (line 27) made its line when the boot ran; run it again as a
    // callback, then from a chunk of the test.
    mLines->Lines().clear();
    ScriptManager::CallGlobal("Place");
    EXPECT_EQ(Run("Place()"), Results{});
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"_boot.lua:5: AgentSetPos: no agent rovr",
                                                      "_boot.lua:5: AgentSetPos: no agent rovr (called from calls.lua:1)"}));
    mLines->Lines().clear();
    EXPECT_EQ(Run("\n\nAgentSetPos('rovr', Vector())"), Results{});
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"calls.lua:3: AgentSetPos: no agent rovr"});
    mLines->Lines().clear();
    EXPECT_EQ(Run("return CameraGetScreenPosFromWorldPos('hero', Vector())"), Results{"nil"});
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"calls.lua:1: hero has no camera"});
}

TEST_F(WrongArgumentScriptApiTest, TheBootsLineWasWrittenWhenItRan)
{
    // Recorded from the start: the boot called Place at its line 27.
    consoletest::ConsoleLines lines;
    ASSERT_TRUE(scripttest::StartWithBoot(kWrongArgumentBoot));
    EXPECT_EQ(lines.Matching("ScriptError", "AgentSetPos"),
              std::vector<std::string>{"_boot.lua:5: AgentSetPos: no agent rovr (called from _boot.lua:27)"});
}

TEST_F(WrongArgumentScriptApiTest, AnErrorInAFunctionACallbackCalledShowsTheCallersLines)
{
    ScriptManager::CallGlobal("OnLine");
    ScriptManager::CallGlobal("OnBroken");
    ScriptManager::CallGlobal("OnDeep");
    EXPECT_EQ(ErrorLines(),
              (std::vector<std::string>{
                  "_boot.lua:8: TextSet: argument 2: text expected, got table (called from _boot.lua:11)",
                  "Script thread failed: _boot.lua:15: attempt to index local 'missing' (a nil value) (called from "
                  "_boot.lua:18)",
                  "_boot.lua:21: AgentSetPos: argument 2: Vector3 expected, got string \"nowhere\" (called from "
                  "_boot.lua:21, _boot.lua:21, _boot.lua:21, ...)",
              }));
    EXPECT_EQ(Run("return TextGet('sign')"), Results{"keep out"});
}
} // namespace
