// Where the sound system meets the engine's life and the areas below it that report to sound.

#include "animation/AnimatedValueTypes.h"
#include "animation/PlaybackController.h"
#include "dialog/DialogRuntime.h"
#include "language/LanguageHooks.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSteps.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow_PC.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "scene/Camera.h"
#include "scene/SceneServices.h"
#include "scene/SoundRecords.h"
#include "sound/front/SoundBankMaps.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundModules.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystem.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/TypeRegistrar.h"

namespace
{
SoundSystem* Sound() { return SoundSystem::Get(); }

void OnPause(bool paused)
{
    SoundSystem* pSound = Sound();
    if (paused)
    {
        if (pSound)
        {
            pSound->PauseSystem(true);
            pSound->MuteSystem(true);
        }
        return;
    }
    if (pSound)
        pSound->PauseSystem(false);
    // A playing sound takes its controller's time at once after the jump.
    for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
        p->GetRoot()->mFlags |= PlaybackController::eFlagTimeSet;
    if (pSound)
        pSound->MuteSystem(false);
}

void PreloadForQueue(const ResourceAddress& address, MetaClassDescription* pType, int32_t batch, float start,
                     float deadline)
{
    SoundSystem* pSound = Sound();
    if (!pSound || !pType)
        return;
    if (pType == GetMetaClassDescription<SoundData>())
    {
        Ptr<ResourceConcreteLocation> location = LocateResource(address.GetName());
        pSound->QueueSoundDataForPreload(batch, address.GetName(), location ? location->GetName() : Symbol(), start,
                                         deadline);
    }
    else if (pType == GetMetaClassDescription<SoundEventData>())
    {
        pSound->QueueSoundEventDataForPreload(batch, address.GetName(), start, deadline);
    }
}

void WaitForQueuePreloads()
{
    if (SoundSystem* pSound = Sound())
        pSound->WaitForPreloads();
}

void RescanNotice() { SoundSystem::RequestBankMapRescan(); }

void PurgeNotice()
{
    if (SoundSystem* pSound = Sound())
        pSound->RequestStaleSoundDataPurge();
}

void PrepareSceneChange()
{
    if (SoundSystem* pSound = Sound())
        pSound->ResetBusProperties();
}

void OnSceneClosed(const Symbol& sceneName)
{
    if (SoundSystem* pSound = Sound())
        pSound->UnloadAllEventBanks(sceneName);
}

// A scene's list names bank files (with their extension); other elements name nothing.
Symbol BankName(const void* pElement, MetaClassDescription* pType)
{
    if (pType != GetMetaClassDescription<FileName<SoundEventBankDummy>>())
        return Symbol();
    return static_cast<const FileName<SoundEventBankDummy>*>(pElement)->mFileName;
}

void SetSceneEventBanks(const Symbol& sceneName, ContainerInterface* pBanks)
{
    SoundSystem* pSound = Sound();
    if (!pSound)
        return;
    // The scene's set is emptied, then filled in array order.
    pSound->UnloadAllEventBanks(sceneName);
    if (!pBanks)
        return;
    MetaClassDescription* pType = pBanks->GetElementMetaClassDescription();
    for (int32_t i = 0; i < pBanks->GetSize(); ++i)
        if (const void* pElement = pBanks->GetElement(i))
        {
            const Symbol bank = BankName(pElement, pType);
            if (!bank.IsEmpty())
                pSound->LoadEventBank(bank, sceneName);
        }
}

bool ReadSoundEventName(const void* pValue, MetaClassDescription* pType, SceneSoundEventName& out)
{
    if (!pValue || !pType)
        return false;
    if (pType != GetMetaClassDescription<SoundEventName<0>>() && pType != GetMetaClassDescription<SoundEventName<1>>() &&
        pType != GetMetaClassDescription<SoundEventName<2>>() && pType != GetMetaClassDescription<SoundEventNameBase>())
        return false;
    const auto* pName = static_cast<const SoundEventNameBase*>(pValue);
    out.mEventName = pName->mEventName;
    out.mEventGuid = pName->mEventGuid;
    out.mKind = pName->mKind;
    return true;
}
// The language records' voice lengths.
float CachedVoiceLength(Symbol fileName)
{
    SoundSystem* pSound = Sound();
    return pSound ? pSound->GetCachedSoundLength(fileName) : 0.0f;
}

// A timed line of the legacy dialogs: its voice joins the line's controller, which the timed
// text starts itself. An unknown length leaves the line timed by its text.
float PlayTimedTextVoice(const Handle<SoundData>& voice, PlaybackController* pController)
{
    constexpr uint32_t kVoicedLineFlags = 0x2000;
    SoundSystem* pSound = Sound();
    SoundData* pData = voice.IsEmpty() ? nullptr : voice.GetObject();
    if (!pSound || !pData || !pController)
        return -1.0f;
    SoundPlayRequest request;
    request.mpController = Ptr<PlaybackController>(pController);
    request.mControllerFlags = kVoicedLineFlags;
    request.mbStartNow = 0;
    pSound->Play(SoundReference(HandleBase(voice)), request);
    const float length = pData->GetLength(false);
    return length > 0.0f ? length : -1.0f;
}

// A line's length is the voice's own, measured now when it is not yet known: the sound system's
// asynchronous query would answer its 1000-second stand-in until the measurement arrives.
float VoiceDataLength(const HandleBase& voice)
{
    SoundData* pData = voice.IsEmpty() ? nullptr : Handle<SoundData>(voice).GetObject();
    return pData ? pData->GetLength(false) : 0.0f;
}

} // namespace

void InstallSoundEngineSteps()
{
    // Bank maps are named by symbol in data read before the sound system starts.
    AddGameTypeRegistration(&RegisterSoundBankMapTypes);
    GameEngine::GetInitializeSteps().SetAction("Sound System", [] { SoundSystem::Initialize(); });
    GameEngine::GetShutdownSteps().SetAction("Sound System", [] { SoundSystem::Shutdown(); });
    GameLoop::Get().GetUpdateSteps().SetAction("Sound Frame Start", [] {
        if (SoundSystem* pSound = SoundSystem::Get())
            pSound->FrameBegin();
    });
    SetEngineSoundPauseHandler(&OnPause);
    AsyncLoadQueue::SetSoundHooks(&PreloadForQueue, &WaitForQueuePreloads);
    ResourcePatchSet::SetSoundNotices(&RescanNotice, &PurgeNotice);
    SceneServices services = GetSceneServices();
    services.mpPrepareSceneChange = &PrepareSceneChange;
    services.mpOnSceneClosed = &OnSceneClosed;
    services.mpSetSceneEventBanks = &SetSceneEventBanks;
    SetSceneServices(services);
    Camera::SetSoundEventReader(&ReadSoundEventName);
    LanguageHooks language = GetLanguageHooks();
    language.mpGetCachedSoundLength = &CachedVoiceLength;
    language.mpGetSoundDataLength = &VoiceDataLength;
    language.mpGetSoundEventData = [](const Symbol& name) { return HandleBase(GetSoundEventData(name)); };
    SetLanguageHooks(language);
    LegacyDialogServices dialogs = GetLegacyDialogServices();
    dialogs.mpPlayVoice = &PlayTimedTextVoice;
    SetLegacyDialogServices(dialogs);
    InstallSoundModules();
}
