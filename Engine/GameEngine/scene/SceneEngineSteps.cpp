/*
 * Connects the scene area to the engine by handing out function pointers and named step actions.
 * InstallSceneEngineSteps fills hook tables, registers the two type functions and sets actions on
 * the initialise, update, run-end and shutdown tables; the work in those actions happens later,
 * when the engine runs the steps. The small functions above it adapt scene calls to the signatures
 * the hooks expect.
 */
#include "scene/SceneEngineSteps.h"

#include "meta/Periodic.h"
#include "platform/EngineLife.h"
#include "platform/GameWindow.h"
#include "platform/GameLoop.h"
#include "resources/ContainerTypeDescriptions.h"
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
#include "scene/WalkBoxes.h"
#include "scene/Skeleton.h"
#include "script/JobCallbackQueues.h"
#include "script/ScriptManager.h"
#include "streams/TypeRegistrar.h"

namespace {

// The scene audio levels live on the bottom scene's agent.
PropertySet* BottomSceneAgentProps()
{
    // Gives null when no scene is open or the bottom scene has no agent, so the caller has to test
    // the result. The property set is borrowed: the local Ptrs end with this call and do not keep
    // it alive.
    Ptr<Scene> scene = Scene::GetBottomScene();
    if (!scene)
        return nullptr;
    Ptr<Agent> agent = scene->GetSceneAgent();
    return agent ? agent->GetAgentProps() : nullptr;
}

// An agent with script locks takes its script object with it when it is destroyed.
void DeleteAgentScriptObject(Agent* pAgent)
{
    ScriptManager::OnObjectDestroyed(pAgent);
}

// Completions of jobs reach agents waiting for set-up, one pass per pending agent.
void RunMainJobCallbacks()
{
    // The queues may not exist yet, or no longer, when an agent asks for this pass; then nothing
    // runs.
    if (JobCallbackQueues* queues = JobCallbackQueues::Get())
        queues->RunCallbacks(0);
}

} // namespace

void InstallSceneEngineSteps()
{
    // The current hooks are read first and written back whole, so slots filled by other code keep
    // their values. Starting from an empty Agent::Hooks would wipe them.
    Agent::Hooks hooks = Agent::GetHooks();
    hooks.mpDeleteScriptObject = &DeleteAgentScriptObject;
    hooks.mpRunJobCallbacks = &RunMainJobCallbacks;
    Agent::SetHooks(hooks);
    GameEngine::SetSceneAudioSource(&BottomSceneAgentProps);
    InstallSceneDefaultOperations();
    AddGameTypeRegistration(&RegisterSceneGameTypes);
    AddContainerTypeRegistration(&RegisterSceneContainerTypes);
    SceneScript::InstallScriptHooks();
    GameWindow::SetResizeListener(&Camera::MarkAllProjectionsStale);
    GameEngine::GetInitializeSteps().SetAction("Agent Modules", [] { InitAgentModules(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Scenes", [] { Scene::UpdateScenes(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Resolve Attachments", [] { Agent::ResolvePendingAttachments(); });
    Physics::Install();
    Trigger::Install();
    PreloadPackage::Install();
    WalkBoxes::InstallSceneLoading();
    Subtitle::Install();
    GameLoop::Get().GetUpdateSteps().SetAction("Triggers", [] { Trigger::UpdateAll(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Periodic", [] { Periodic::UpdateAll(); });
    WalkAnimator::InstallAgentHooks();
    GameLoop::Get().GetUpdateSteps().SetAction("Walk Animators", [] { WalkAnimator::UpdateAll(); });
    // The same clean-up is set for the end of a run and for shutdown, so it can be reached twice
    // and must cope with no scenes being left. Requests are cleared after the scenes, which also
    // drops those made while the scenes were closing.
    GameEngine::GetShutdownSteps().SetAction("Remove Scenes", [] {
        Scene::RemoveAllScenes();
        Scene::ClearRequests();
    });
    GameEngine::GetRunEndSteps().SetAction("Remove Scenes", [] {
        Scene::RemoveAllScenes();
        Scene::ClearRequests();
    });
    GameEngine::GetShutdownSteps().SetAction("Agent Modules", [] { ShutdownAgentModules(); });
}
