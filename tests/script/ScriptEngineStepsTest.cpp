#include <gtest/gtest.h>

#include "meta/DCArray.h"
#include "platform/EngineCommands.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "script/JobCallbackQueues.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"

namespace {

TEST(ScriptEngineSteps, ScriptStepsOfTheEngineLifeAreFilled)
{
    InstallScriptEngineSteps();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    for (const char* name : {"Job Callback Queues", "Resource Framer", "Mount Resources", "Script Manager", "Project Script"})
        EXPECT_TRUE(init.HasAction(name)) << name;
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Script Manager"));
    EXPECT_TRUE(GameEngine::GetRunEndSteps().HasAction("Script Manager Shutdown"));
    EngineStepTable& update = GameLoop::Get().GetUpdateSteps();
    EXPECT_TRUE(update.HasAction("Scripts"));
    EXPECT_TRUE(update.HasAction("Post Update Script"));
    EXPECT_TRUE(update.HasAction("Job Callbacks"));
    EXPECT_EQ(ScriptManager::GetFileOpener(), &OpenScriptResource);

    // The frame's job step drains queue 0 after what it did before.
    JobCallbackQueues::Create();
    static int sRan = 0;
    Ptr<JobCallback> callback;
    JobCallbackQueues::Get()->CreateCallback(callback, JobHandle::None(), [](uint32_t v) { sRan += int(v); }, 3, 0);
    update.Get(update.Find("Job Callbacks")).mAction();
    EXPECT_EQ(sRan, 3);
    JobCallbackQueues::Destroy();
}

// The engine's commands reach the script state through the hooks the script area installs.
TEST(ScriptEngineSteps, EngineCommandsRunScriptsAndSetThePendingScript)
{
    InstallScriptEngineSteps();
    ScriptManager::Initialize(false, false);
    ScriptManager::RunText(String("function LanguageSetDatabase(name) chosen = name end"));
    RegisterEngineCommands();

    DCArray<String> results;
    EXPECT_TRUE(ExecuteCommandLine("SetLanguageDatabase english", results));
    DCArray<String> chosen = ScriptManager::RunText(String("return chosen"));
    ASSERT_EQ(chosen.GetSize(), 1);
    EXPECT_EQ(chosen[0], String("english"));

    // The argument is a value, never script text: quotes and code in it arrive unchanged.
    EXPECT_TRUE(ExecuteCommandLine("SetLanguageDatabase a\")injected=1--", results));
    chosen = ScriptManager::RunText(String("return chosen, injected"));
    ASSERT_EQ(chosen.GetSize(), 2);
    EXPECT_EQ(chosen[0], String("a\")injected=1--"));
    EXPECT_EQ(chosen[1], String("nil"));

    // No such function: nothing runs and the command says so.
    ScriptManager::RunText(String("LanguageSetDatabase = nil"));
    EXPECT_FALSE(ExecuteCommandLine("SetLanguageDatabase english", results));

    ClearEngineCommands();
    ScriptManager::Shutdown();
}

// The frame's post-update step calls the script's "EnginePostUpdate" only while the switch is on
// and only when that global is a function.
TEST(ScriptEngineSteps, ThePostUpdateStepCallsTheScriptWhileSwitchedOn)
{
    InstallScriptEngineSteps();
    ScriptManager::Initialize(false, false);
    ScriptManager::RunText(String("posts = 0 function EnginePostUpdate(...) posts = posts + 1 + select('#', ...) end"));
    EngineStepTable& update = GameLoop::Get().GetUpdateSteps();
    const auto runStep = [&] { update.Get(update.Find("Post Update Script")).mAction(); };
    const auto posts = [] {
        DCArray<String> values = ScriptManager::RunText(String("return posts"));
        return values.GetSize() == 1 ? values[0] : String("?");
    };
    ScriptManager::SetDoPostUpdateScriptCall(false);
    runStep();
    EXPECT_EQ(posts(), String("0")) << "switched off";
    ScriptManager::SetDoPostUpdateScriptCall(true);
    runStep();
    EXPECT_EQ(posts(), String("1")) << "called once, with no arguments";
    ScriptManager::RunText(String("EnginePostUpdate = 5"));
    runStep();
    EXPECT_EQ(posts(), String("1")) << "a global that is no function is not called";
    ScriptManager::SetDoPostUpdateScriptCall(false);
    ScriptManager::Shutdown();
}

} // namespace
