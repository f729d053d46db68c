#include "scene/SceneEngineSteps.h"

#include "platform/EngineLife.h"
#include "meta/Periodic.h"
#include "platform/GameLoop.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Physics.h"
#include "scene/SceneScript.h"
#include "scene/Scene.h"

void InstallSceneEngineSteps()
{
    InstallSceneDefaultOperations();
    SceneScript::InstallScriptHooks();
    GameEngine::GetInitializeSteps().SetAction("Agent Modules", [] { InitAgentModules(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Scenes", [] { Scene::UpdateScenes(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Resolve Attachments", [] { Agent::ResolvePendingAttachments(); });
    Physics::Install();
    GameLoop::Get().GetUpdateSteps().SetAction("Periodic", [] { Periodic::UpdateAll(); });
    GameEngine::GetShutdownSteps().SetAction("Remove Scenes", [] {
        Scene::RemoveAllScenes();
        Scene::ClearRequests();
    });
    GameEngine::GetShutdownSteps().SetAction("Agent Modules", [] { ShutdownAgentModules(); });
}
