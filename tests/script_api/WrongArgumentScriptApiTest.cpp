// Script functions given arguments of the wrong kind, run through the registered functions of a
// real script state: the argument reads as its neutral value (0, the empty text, the default
// vector), the function acts and answers with it, and one "ScriptError" line names the function,
// the argument and the kind given. Failing functions' lines carry the calling script's file and
// line, and the lines that called it when the script runs nested.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../script/ScriptTestUtil.h"
#include "EngineTestPaths.h"
#include "ConsoleLinesTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "PathAgentScriptApiTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "chore/Chore.h"
#include "core/ConsoleBase.h"
#include "core/FastTempStack.h"
#include "Host/audio/AudioStudio.h"
#include "Host/audio/SoundFile.h"
#include "platform/FrameClock.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ResourceRoots.h"
#include "render/objects/RenderAgentModules.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"
#include "sound/front/SoundSystem.h"
#include "support/ScriptFunctionNames.h"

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
        mVerbosity = GetConsole()->GetVerbosity();
        ASSERT_TRUE(scripttest::StartWithBoot(kWrongArgumentBoot));
        lua_register(ScriptManager::GetState(), "TimeScale", [](lua_State* L) {
            lua_pushnumber(L, lua_Number(FrameClock::GetTimeScale()));
            return 1;
        });
        lua_register(ScriptManager::GetState(), "Verbosity", [](lua_State* L) {
            lua_pushnumber(L, lua_Number(GetConsole()->GetVerbosity()));
            return 1;
        });
        RegisterChoreTypes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        lua_register(ScriptManager::GetState(), "ControllerSceneName", [](lua_State* L) {
            Ptr<PlaybackController> controller = ScriptObjectArgs::ToController(L, 1);
            Scene* pScene = controller ? controller->GetScene() : nullptr;
            lua_pushstring(L, !controller ? "no controller" : pScene ? pScene->mName.c_str() : "no scene");
            return 1;
        });
        MakeChore("wave.chore");
        // A running sound system with the null output, and a short silent sound.
        HostAudio::SetOutputKind(HostAudio::kOutputNull);
        HostAudio::SetInlineLoading(true);
        std::vector<float> silence(4800, 0.0f);
        std::string wav;
        HostAudio::WriteWav16(silence.data(), uint32_t(silence.size()), 1, 48000, wav);
        WriteFile("tone.wav", wav);
        SoundSystem::Initialize();
        mpBottom = std::make_unique<Scene>();
        mpBottom->mName = "bottom";
        mpBottom->Open();
        mSign = mpScene->CreateAgent(String("sign"), GetAgentModuleHandle(eAgentModule_Text), Vector3(), Quaternion(),
                                     false, false);
        mTwelve = mpScene->CreateAgent(String("12"), GetAgentModuleHandle(eAgentModule_Text), Vector3(4, 0, 4),
                                       Quaternion(), false, false);
        PropertySet::RunDeferredCallbacks();
        ASSERT_EQ(Run("TextSet('sign', 'keep out') return TextGet('sign')"), Results{"keep out"});
        mLines->Lines().clear();
    }
    void TearDown() override
    {
        SoundSystem::Shutdown();
        mpBottom->Close();
        mpBottom.reset();
        FrameClock::SetTimeScale(1.0f);
        GetConsole()->SetVerbosity(mVerbosity);
        mSign = nullptr;
        mTwelve = nullptr;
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

    // A chore of its own, registered under the name, with no agents.
    static void MakeChore(const char* name)
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->mLength = 2.0f;
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(name), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
    }

    std::unique_ptr<consoletest::ConsoleLines> mLines;
    Ptr<Agent> mSign;
    Ptr<Agent> mTwelve;
    std::unique_ptr<Scene> mpBottom; // an open scene of its own, the bottom one
    int32_t mVerbosity = 0;
};

struct WrongArgumentCase
{
    std::string mCall;               // run as "calls.lua"
    Results mResults;                // what the call answers
    std::string mProbe;              // an expression showing what the call did ("" for none)
    Results mProbed;                 // its value after the call
    std::vector<std::string> mLines; // the "ScriptError" lines
};

TEST_F(WrongArgumentScriptApiTest, AWrongKindReadsAsItsNeutralValueTheFunctionActsAndOneLineSaysSo)
{
    const std::vector<WrongArgumentCase> kCases = {
        {"SetTimeScale(3) SetTimeScale('fast')", {}, "TimeScale()", {"0"},
         {"calls.lua:1: SetTimeScale: argument 1: number expected, got string \"fast\""}},
        {"ConsoleSetVerbosity(3) ConsoleSetVerbosity('x')", {}, "Verbosity()", {"0"},
         {"calls.lua:1: ConsoleSetVerbosity: argument 1: number expected, got string \"x\""}},
        {"TextSetColor('sign', Color(1, 1, 1, 0.5)) TextSetColor('sign', 5)", {}, "C(AgentGetProperty('sign', 'Text Color'))",
         {"0 0 0 1"}, {"calls.lua:1: TextSetColor: argument 2: Color expected, got number 5"}},
        {"return V(VectorAdd(Vector(1, 2, 3), 5))", {"1 2 3"}, "", {},
         {"calls.lua:1: VectorAdd: argument 2: Vector3 expected, got number 5"}},
        {"return VectorDistance(Vector(3, 4, 0), true)", {"5"}, "", {},
         {"calls.lua:1: VectorDistance: argument 2: Vector3 expected, got boolean"}},
        {"local c = ChorePlay('wave.chore', 'high') return type(c), ControllerGetPriority(c)", {"table", "0"}, "", {},
         {"calls.lua:1: ChorePlay: argument 2: number expected, got string \"high\""}},
        {"AgentSetPos('hero', Vector(1, 0, 1)) AgentSetPos('hero', 'over there')", {}, "V(AgentGetPos('hero'))", {"0 0 0"},
         {"calls.lua:1: AgentSetPos: argument 2: Vector3 expected, got string \"over there\""}},
        {"return SaveGame({})", {"nil"}, "", {}, {"calls.lua:1: SaveGame: argument 1: text expected, got table"}},
        {"return V(AgentGetPos(12))", {"4 0 4"}, "", {}, {}},
        {"return ControllerSceneName(SoundPlay('tone.wav', 1, 0, true))", {"bottom"}, "", {},
         {"calls.lua:1: SoundPlay: argument 4: scene expected, got boolean"}},
        {"return ResourceExists({})", {"false"}, "", {}, {}}, // the quiet reading of a plain table
        {"TextSet('sign', {1, 2})", {}, "TextGet('sign')", {""}, {"calls.lua:1: TextSet: argument 2: text expected, got table"}},
        {"return V(Vector('a', 'b', 'c'))", {"0 0 0"}, "", {},
         {"calls.lua:1: Vector: argument 1: number expected, got string \"a\"",
          "calls.lua:1: Vector: argument 2: number expected, got string \"b\"",
          "calls.lua:1: Vector: argument 3: number expected, got string \"c\""}},
        {"TextSet('sign', 'keep out') AgentSetProperty('sign', 'Text String', {})", {}, "TextGet('sign')", {"keep out"},
         {"calls.lua:1: AgentSetProperty: argument 3: String expected, got table"}},
        {"AgentSetPos(true, Vector(1, 1, 1))", {}, "V(AgentGetPos('hero'))", {"0 0 0"},
         {"calls.lua:1: AgentSetPos: argument 1: agent expected, got boolean"}},
        {"AgentSetWorldRot('hero', Vector(0, 90, 0)) AgentSetWorldRotFromQuat('hero', 'sideways')", {},
         "V(AgentGetWorldRot('hero'))", {"0 0 0"},
         {"calls.lua:1: AgentSetWorldRotFromQuat: argument 2: Quaternion expected, got string \"sideways\""}},
        {"return AgentGetName(true)", {""}, "", {}, {"calls.lua:1: AgentGetName: argument 1: agent expected, got boolean"}},
        {"return AgentExists({})", {"false"}, "", {}, {"calls.lua:1: AgentExists: argument 1: name expected, got table"}},
        {"return ControllerGetTime('walk')", {"0"}, "", {},
         {"calls.lua:1: ControllerGetTime: argument 1: controller expected, got string \"walk\""}},
        {"return type(SceneGetAgents(true))", {"table"}, "", {},
         {"calls.lua:1: SceneGetAgents: argument 1: scene expected, got boolean"}},
        {"ThreadKill('t')", {}, "", {}, {"calls.lua:1: ThreadKill: argument 1: thread expected, got string \"t\""}},
        {"return ChorePlay(true)", {"nil"}, "", {}, {"calls.lua:1: ChorePlay: argument 1: Chore expected, got boolean"}},
        // An argument read twice is told once.
        {"return AgentHasNode('hero', {})", {"false"}, "", {},
         {"calls.lua:1: AgentHasNode: argument 2: text expected, got table"}},
        // A number names a resource by its text: nothing wrong in its kind, only nothing of that name.
        {"return SoundPlay(42)", {"nil"}, "", {}, {"calls.lua:1: SoundPlay: no sound 42"}},
        {"return ChorePlay(42)", {"nil"}, "", {}, {"calls.lua:1: ChorePlay: no chore 42"}},
        {"return SymbolToCRC({})", {"0"}, "", {}, {"calls.lua:1: SymbolToCRC: argument 1: name expected, got table"}},
        {"return ContainerGetNumElements('x')", {"0"}, "", {},
         {"calls.lua:1: ContainerGetNumElements: argument 1: container expected, got string \"x\""}},
        {"return ThreadStart(5)", {}, "GetNumExecutingThreads()", {"0"},
         {"calls.lua:1: ThreadStart: argument 1: function expected, got number 5"}},
    };
    for (const WrongArgumentCase& c : kCases)
    {
        mLines->Lines().clear();
        EXPECT_EQ(Run(c.mCall), c.mResults) << c.mCall;
        EXPECT_EQ(ErrorLines(), c.mLines) << c.mCall;
        if (!c.mProbe.empty())
        {
            EXPECT_EQ(Run("return " + c.mProbe), c.mProbed) << c.mCall << ": " << c.mProbe;
        }
    }

    // Lua's own conversions are no wrong kinds, and a missing argument takes its default: these
    // act and say nothing.
    const std::vector<std::pair<std::string, Results>> kAccepted = {
        {"return V(Vector('1', '2.5', ' 3 '))", {"1 2.5 3"}},
        {"TextSet('sign', 42) return TextGet('sign')", {"42"}},
        {"AgentSetPos('hero', Vector('0.5', 0, '0.5')) return V(AgentGetPos('hero'))", {"0.5 0 0.5"}},
        {"AgentSetPos('hero', '1, 0, 0.5') return V(AgentGetPos('hero'))", {"1 0 0.5"}},
        {"AgentSetPos('hero') return V(AgentGetPos('hero'))", {"0 0 0"}},
        {"TextSet('sign') return TextGet('sign')", {""}},
        {"return type(SceneGetAgents(42)), AgentGetName(12)", {"table", "12"}},
    };
    mLines->Lines().clear();
    for (const auto& [code, expected] : kAccepted)
        EXPECT_EQ(Run(code), expected) << code;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
}

// Each failed call writes its own line, also when the calls are alike: in a loop, side by side on
// one line, and around a wait in a thread (the wait ends the call that wrote a line).
TEST_F(WrongArgumentScriptApiTest, EachFailedCallHasItsOwnLine)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> kCalls = {
        {"for _, a in ipairs({true, 'nobody'}) do AgentSetPos(a, Vector()) end",
         {"calls.lua:1: AgentSetPos: argument 1: agent expected, got boolean", "calls.lua:1: AgentSetPos: no agent nobody"}},
        {"AgentSetPos(true, Vector()) AgentSetPos('nobody', Vector())",
         {"calls.lua:1: AgentSetPos: argument 1: agent expected, got boolean", "calls.lua:1: AgentSetPos: no agent nobody"}},
        {"for i = 1, 2 do AgentHasNode('hero', {}) end",
         {"calls.lua:1: AgentHasNode: argument 2: text expected, got table",
          "calls.lua:1: AgentHasNode: argument 2: text expected, got table"}},
        // Read as a text and then as a name, with no set of that name: one line.
        {"ResourceSetIsSticky({})", {"calls.lua:1: ResourceSetIsSticky: argument 1: text expected, got table"}},
        {"SoundPlayAndWait('nothing.wav')", {"calls.lua:1: SoundPlayAndWait: no sound nothing.wav"}},
        {"ThreadStart(function() Sleep('x') AgentSetPos('nobody', Vector()) end)",
         {"calls.lua:1: Sleep: argument 1: number expected, got string \"x\"", "calls.lua:1: AgentSetPos: no agent nobody"}},
    };
    for (const auto& [call, lines] : kCalls)
    {
        mLines->Lines().clear();
        EXPECT_EQ(Run(call), Results{}) << call;
        UpdateScriptThreads(ScriptManager::GetState());
        EXPECT_EQ(ErrorLines(), lines) << call;
    }
}

// Every registered function given one value of a wrong kind beside the world's objects tells each
// argument once and adds at most one line of its own, and that only before any argument's line:
// after a wrong argument the missing thing it read as is not told again.
TEST_F(WrongArgumentScriptApiTest, NoCallTellsOneFailureTwice)
{
    const std::set<std::string> kSkipped = {"Execute", "MouseClick", "EngineQuit", "AgentDestroy", "SceneClose",
                                            "SceneRemove", "SaveGame", "LoadGame"};
    ASSERT_EQ(Run("gC = ChorePlay('wave.chore') gP = AgentGetProperties('hero') return gC ~= nil, gP ~= nil"),
              (Results{"true", "true"}));
    const char* kObjects[] = {"'hero'", "'sign'", "'wave.chore'", "'tone.wav'", "'room'", "gC", "gP", "'nobody'"};
    const char* kWrong[] = {"{}", "true", "42", "'word'"};
    for (const std::string& name : testsupport::RegisteredScriptFunctionNames())
    {
        if (kSkipped.count(name))
            continue;
        for (int position = 1; position <= 3; ++position)
            for (const char* object : kObjects)
                for (const char* wrong : kWrong)
                {
                    std::string arguments;
                    for (int i = 1; i <= position; ++i)
                        arguments += std::string(i > 1 ? ", " : "") + (i == position ? wrong : i == 1 ? object : "'hero'");
                    mLines->Lines().clear();
                    Run("pcall(" + name + ", " + arguments + ")");
                    std::set<std::string> told;
                    int own = 0;
                    const std::vector<std::string> lines = ErrorLines();
                    for (size_t i = 0; i < lines.size(); ++i)
                    {
                        const size_t at = lines[i].find(": argument ");
                        if (at == std::string::npos)
                        {
                            ++own;
                            EXPECT_EQ(i, 0u) << name << "(" << arguments << "): " << lines[i];
                        }
                        else
                            EXPECT_TRUE(told.insert(lines[i].substr(at, lines[i].find(':', at + 2) - at)).second)
                                << name << "(" << arguments << "): " << lines[i];
                    }
                    EXPECT_LE(own, 1) << name << "(" << arguments << ")";
                }
    }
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
    EXPECT_EQ(Run("return TextGet('sign')"), Results{""}) << "a table reads as the empty text";
}

// Every registered function called beside the world's own objects (an agent, a text agent, a chore, a sound, the
// walk boxes, the scene, a playing controller, a property set) with indexes, counts and numbers that no data holds:
// no call may crash or read outside what it indexes (the sanitizer runs show it), and the state stays usable.
TEST_F(WrongArgumentScriptApiTest, EveryFunctionSurvivesHostileValuesBesideRealObjects)
{
    // Functions that reach outside the process, end the run or take the world away are left out.
    const std::set<std::string> kSkipped = {"Execute", "MouseClick", "EngineQuit", "AgentDestroy", "SceneClose",
                                            "SceneRemove"};
    // What the calls write stays in a scratch folder.
    const std::filesystem::path scratch = std::filesystem::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / "world";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    setenv("KESTRUNE_REGISTRY_FILE", (scratch / "registry").c_str(), 1);
    setenv("KESTRUNE_NEWSCRIPT_DIR", (scratch / "NewScript").c_str(), 1);
    setenv("KESTRUNE_DOCUMENTS_DIR", (scratch / "Documents").c_str(), 1);
    ASSERT_EQ(Run("gC = ChorePlay('wave.chore') gP = AgentGetProperties('hero') return gC ~= nil, gP ~= nil"),
              (Results{"true", "true"}));
    const char* kObjects[] = {"'hero'", "'sign'", "'wave.chore'", "'tone.wav'", "'floor.wbox'", "'room'", "gC", "gP"};
    const char* kValues[] = {
        "-1", "0", "1", "2147483648", "-2147483649", "1e30", "-1e30", "0/0", "1/0", "-1/0", "2^53", "0.5",
        "'-1'", "'0x10'", "''", "{}", "nil", "true", "'hero'",
    };
    const std::vector<std::string> names = testsupport::RegisteredScriptFunctionNames();
    for (const std::string& name : names)
    {
        if (kSkipped.count(name))
            continue;
        for (const char* object : kObjects)
            for (const char* value : kValues)
            {
                const std::string v(value);
                const std::string call = std::string(object) + ", " + v + ", " + v + ", " + v + ", " + v;
                EXPECT_EQ(Run("pcall(" + name + ", " + call + ") pcall(" + name + ", " + object + ", " + v + ")"),
                          Results{})
                    << name << "(" << call << ")";
            }
    }
    EXPECT_EQ(Run("return 1 + 1"), Results{"2"});
    // The engine lets go of a default location a call chose before its locations go; so does the test.
    SetDefaultLocation(Ptr<ResourceConcreteLocation>());
    unsetenv("KESTRUNE_REGISTRY_FILE");
    unsetenv("KESTRUNE_NEWSCRIPT_DIR");
    unsetenv("KESTRUNE_DOCUMENTS_DIR");
}
} // namespace
