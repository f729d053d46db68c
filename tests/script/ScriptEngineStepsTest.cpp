#include <gtest/gtest.h>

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

} // namespace
