/*
 * Makes one install call, then looks up each scene step of engine start, frame update and shutdown
 * by its name and checks that the script manager can find agents and their properties.
 */
#include <gtest/gtest.h>

#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptManager.h"

TEST(SceneEngineStepsTest, TheSceneStepsOfInitialiseFrameAndShutdownAreFilled)
{
    InstallSceneEngineSteps();
    EXPECT_TRUE(GameEngine::GetInitializeSteps().HasAction("Agent Modules"));
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Scenes"));
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Resolve Attachments"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Remove Scenes"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Agent Modules"));
    // The script host can now reach agents.
    EXPECT_NE(ScriptManager::GetEngineHooks().FindAgent, nullptr);
    EXPECT_NE(ScriptManager::GetEngineHooks().GetAgentProps, nullptr);
    // The step lists are reached through static accessors and outlive this test, so the five
    // actions go back to null; otherwise they would still be there for later tests in the same
    // process.
    GameEngine::GetInitializeSteps().SetAction("Agent Modules", nullptr);
    GameLoop::Get().GetUpdateSteps().SetAction("Scenes", nullptr);
    GameLoop::Get().GetUpdateSteps().SetAction("Resolve Attachments", nullptr);
    GameEngine::GetShutdownSteps().SetAction("Remove Scenes", nullptr);
    GameEngine::GetShutdownSteps().SetAction("Agent Modules", nullptr);
}
