#include "scene/SceneEngineSteps.h"

#include "meta/Periodic.h"
#include "platform/EngineLife.h"
#include "platform/GameWindow.h"
#include "platform/GameLoop.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Camera.h"
#include "scene/Physics.h"
#include "scene/PreloadPackage.h"
#include "scene/SceneCameras.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneScript.h"
#include "scene/Scene.h"
#include "scene/Subtitle.h"
#include "scene/Trigger.h"
#include "scene/WalkAnimator.h"
#include "streams/TypeRegistrar.h"

void InstallSceneEngineSteps()
{
    InstallSceneDefaultOperations();
    AddGameTypeRegistration(&RegisterSceneGameTypes);
    SceneScript::InstallScriptHooks();
    InstallSceneCameraServices();
    GameWindow::SetResizeListener(&Camera::MarkAllProjectionsStale);
    GameEngine::GetInitializeSteps().SetAction("Agent Modules", [] { InitAgentModules(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Scenes", [] { Scene::UpdateScenes(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Resolve Attachments", [] { Agent::ResolvePendingAttachments(); });
    Physics::Install();
    Trigger::Install();
    PreloadPackage::Install();
    Subtitle::Install();
    GameLoop::Get().GetUpdateSteps().SetAction("Triggers", [] { Trigger::UpdateAll(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Periodic", [] { Periodic::UpdateAll(); });
    WalkAnimator::InstallAgentHooks();
    GameLoop::Get().GetUpdateSteps().SetAction("Walk Animators", [] { WalkAnimator::UpdateAll(); });
    GameEngine::GetShutdownSteps().SetAction("Remove Scenes", [] {
        Scene::RemoveAllScenes();
        Scene::ClearRequests();
    });
    GameEngine::GetShutdownSteps().SetAction("Agent Modules", [] { ShutdownAgentModules(); });
}
