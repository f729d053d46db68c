#include "save/SaveEngineSteps.h"

#include "animation/AnimationMixing.h"
#include "animation/PlaybackController.h"
#include "dialog/DialogEngineSteps.h"
#include "navigation/Mover.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "platform/KRPlatform.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "save/SaveGame.h"
#include "save/SaveLoadManager.h"
#include "save/SessionEventLog.h"
#include "sound/front/SoundSystem.h"
#include "streams/TypeRegistrar.h"

namespace
{
// A save records where the agent's mover last put it. A node moved from outside since (a hop,
// AgentSetPos) is where the mover goes on from, so the node's own transform is the answer then.
bool GetMoverTransform(Agent* pAgent, Transform& out)
{
    const Mover* pMover = Mover::Find(pAgent);
    if (!pMover || !pAgent->mpNode)
        return false;
    const Transform& applied = pMover->GetLastApplied();
    const Transform& node = pAgent->mpNode->GetLocalTransform();
    const Vector3 moved = node.mTrans - applied.mTrans;
    if (moved.LengthSquared() != 0.0f || node.mRot.x != applied.mRot.x || node.mRot.y != applied.mRot.y ||
        node.mRot.z != applied.mRot.z || node.mRot.w != applied.mRot.w)
        return false;
    out = applied;
    return true;
}

void ResetSoundBuses()
{
    if (SoundSystem* pSound = SoundSystem::Get())
        pSound->ResetBusProperties();
}
} // namespace

void RegisterSaveTypes()
{
    GetMetaClassDescription<EventStorage>();
    GetMetaClassDescription<EventStoragePage>();
    GetMetaClassDescription<SaveGame>();
    AnimationMixing::RegisterHandleMixer<EventStorage>();
    AnimationMixing::RegisterHandleMixer<SaveGame>();
}

void InstallSaveEngineSteps()
{
    AddGameTypeRegistration(&RegisterSaveTypes);
    GameEngine::GetInitializeSteps().SetAction("Event Log Stores", [] {
        GetMetaClassDescription<EventStorage>();
        GetMetaClassDescription<EventStoragePage>();
        EventLogFileManager::Create();
        EventLogStoreRegistry::Initialize();
        SessionEventLog::Initialize();
    });
    GameLoop::Get().GetUpdateSteps().SetAction("Event Log Store", [] {
        if (EventLogFileManager* manager = EventLogFileManager::Get())
            manager->Update();
    });
    // The stores are saved and closed with the object cache they live in. The file manager
    // belongs to the process: on a restart it only lets go of the cache, and the next life
    // reopens the same session log.
    GameEngine::GetShutdownSteps().SetAction("Event Log Stores", [] {
        EventLogStoreRegistry::Shutdown();
        if (!GameEngine::IsResetRequested())
            EventLogFileManager::Destroy();
        else if (EventLogFileManager* manager = EventLogFileManager::Get())
            manager->ReleaseForRestart();
    });
    InstallSaveLoadManagerSteps();
    SaveLoadHooks hooks = SaveLoadManager::GetHooks();
    hooks.mpResetDialogs = &ResetDialogsHook;
    hooks.mpResetSoundBuses = &ResetSoundBuses;
    hooks.mpStopAllControllers = &PlaybackController::KillAll;
    hooks.mpDeleteUnreferencedControllers = &PlaybackController::DeleteUnreferenced;
    hooks.mpGetMoverTransform = &GetMoverTransform;
    // The platform hears when the outermost save begins and ends.
    hooks.mpNotifySaveStarted = [] {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->OnSaveBegin();
    };
    hooks.mpNotifySaveFinished = [] {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->OnSaveEnd();
    };
    SaveLoadManager::SetHooks(hooks);
}
