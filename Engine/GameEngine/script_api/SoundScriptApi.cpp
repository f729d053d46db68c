// Script functions of the sound system: play studio events (by GUID or path name) and sound
// files, wait for them, load and release event banks, steer a playing sound's pitch and raw
// time, stop it, start the music drift for a scene change and give an agent the bus keys.
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystem.h"

namespace
{
// Banks that scripts load and release are held under this owner.
const Symbol& ScriptBankOwner()
{
    static const Symbol kOwner("Script");
    return kOwner;
}

SoundSystem* LiveSoundSystem()
{
    return SoundSystem::Exists() ? SoundSystem::Get() : nullptr;
}

// What the play functions read after argument 1.
struct PlayArguments
{
    float mVolume = 1.0f;
    float mFadeIn = 0.0f;
    Ptr<Scene> mpScene;
    // Argument 6 of the sound-file functions: the bus the sound is routed to first.
    Symbol mBus;
};

// Volume and fade-in count only as numbers (or texts that read as numbers); the scene only when
// given.
PlayArguments ReadPlayArguments(lua_State* L, int count)
{
    PlayArguments args;
    if (count >= 2 && lua_isnumber(L, 2))
        args.mVolume = ScriptArgs::Number(L, 2);
    if (count >= 3 && lua_isnumber(L, 3))
        args.mFadeIn = ScriptArgs::Number(L, 3);
    if (count >= 4)
        args.mpScene = SceneScript::ToScene(L, 4);
    return args;
}

Ptr<PlaybackController> Start(const SoundReference& sound, const PlayArguments& args)
{
    SoundSystem* pSound = LiveSoundSystem();
    if (!pSound)
        return nullptr;
    SoundPlayRequest request;
    request.mpScene = args.mpScene ? args.mpScene : Scene::GetBottomScene();
    request.mContribution = args.mVolume;
    request.mFadeInTime = args.mFadeIn;
    request.mBus = args.mBus;
    request.mbStartNow = 1;
    return pSound->Play(sound, request).first;
}

enum class Result
{
    Controller,
    Nothing,
    Wait,
};

template <Result R>
int Finish(lua_State* L, Ptr<PlaybackController>& controller)
{
    if (R == Result::Controller)
    {
        if (controller)
            ScriptManager::PushValue(L, controller.Get(), GetMetaClassDescription<PlaybackController>());
        else
            lua_pushnil(L);
        return 1;
    }
    if (R == Result::Nothing || !controller)
        return 0;
    WaitOnControllerCurrentThread(L, controller.Get());
    controller = nullptr;
    return lua_yieldk(L, 0, 0, nullptr);
}

template <bool ByName, Result R>
int PlayEvent(lua_State* L)
{
    const int count = lua_gettop(L);
    Symbol guid(ScriptArgs::Text(L, 1));
    const String name = ScriptArgs::ArgumentText(L, 1);
    const PlayArguments args = ReadPlayArguments(L, count);
    lua_settop(L, 0);
    Ptr<PlaybackController> controller;
    SoundSystem* pSound = LiveSoundSystem();
    if (ByName)
    {
        // A silent run (no sound system) knows no events: only a live one can say a name is unknown.
        const bool live = pSound && !pSound->IsDisabled();
        guid = live ? pSound->GetSoundEventGuidFromDisplayName(guid) : Symbol();
        if (live && guid.IsEmpty())
            ScriptArgs::NoteMissing(R == Result::Wait ? "SoundPlayEventByNameAndWait" : "SoundPlayEventByName",
                                    "sound event", name);
    }
    // A name that names no event gives nothing to play.
    if (!guid.IsEmpty())
        controller = Start(SoundReference(GetSoundEventData(guid)), args);
    return Finish<R>(L, controller);
}

template <Result R>
int SoundPlay(lua_State* L)
{
    const int count = lua_gettop(L);
    Handle<SoundData> sound = ScriptManager::ToHandle<SoundData>(L, 1);
    const String soundText = ScriptArgs::ArgumentText(L, 1);
    PlayArguments args = ReadPlayArguments(L, count);
    const bool streamed = count > 4 && ScriptArgs::Bool(L, 5);
    // The controller keeps the sound's own name; this one goes with the request.
    args.mBus = Symbol(count > 5 ? ScriptArgs::Text(L, 6) : "");
    lua_settop(L, 0);
    Ptr<PlaybackController> controller;
    auto* pData = static_cast<SoundData*>(ScriptObjectArgs::UseHandleObject(sound.GetHandleObjectInfo()));
    if (!pData)
        ScriptArgs::NoteMissing(R == Result::Wait      ? "SoundPlayAndWait"
                                : R == Result::Nothing ? "SoundPlayNoReturn"
                                                       : "SoundPlay",
                                "sound", soundText);
    else
    {
        // Without argument 5 the flag is cleared, whatever an earlier call set.
        pData->SetStreamed(streamed);
        controller = Start(SoundReference(sound), args);
    }
    return Finish<R>(L, controller);
}

int SoundLoadEventBank(lua_State* L)
{
    const Symbol bank(ScriptArgs::Text(L, 1));
    lua_settop(L, 0);
    if (SoundSystem* pSound = LiveSoundSystem())
        pSound->LoadEventBank(bank, ScriptBankOwner());
    return 0;
}

int SoundUnloadEventBank(lua_State* L)
{
    const Symbol bank(ScriptArgs::Text(L, 1));
    lua_settop(L, 0);
    if (SoundSystem* pSound = LiveSoundSystem())
        pSound->UnloadEventBank(bank, ScriptBankOwner());
    return 0;
}

int SoundStartMusicDriftForSceneChange(lua_State* L)
{
    Ptr<Scene> scene = SceneScript::ToScene(L, 1);
    lua_settop(L, 0);
    if (SoundSystem* pSound = LiveSoundSystem())
        pSound->StartMusicDrift(scene.Get());
    return 0;
}

int SoundSystemCreateBuses(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SoundSystem* pSound = LiveSoundSystem();
    if (pSound && agent)
        pSound->CreateBusProperties(agent.Get());
    return 0;
}

// The stack is left as it is: the arguments come back as the results.
int SoundSystemSetAudioThreadPauseThreshold(lua_State* L)
{
    if (SoundSystem* pSound = LiveSoundSystem())
        pSound->SetAudioThreadPauseThreshold(ScriptArgs::Number(L, 1));
    return lua_gettop(L);
}

// The playback id of the sound on the controller of argument 1; -1 for none.
int32_t PlaybackIdOf(lua_State* L)
{
    Ptr<PlaybackController> controller = ScriptObjectArgs::ToController(L, 1);
    return controller && LiveSoundSystem() ? GetChannelHolderId(*controller) : -1;
}

int SoundSetPitch(lua_State* L)
{
    const int32_t id = PlaybackIdOf(L);
    const float pitch = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (id >= 0)
        SoundSystem::Get()->SetPlaybackPitch(id, pitch);
    return 0;
}

int SoundStopWithCoda(lua_State* L)
{
    const int32_t id = PlaybackIdOf(L);
    lua_settop(L, 0);
    if (id >= 0)
        SoundSystem::Get()->Stop(id);
    return 0;
}

int SoundGetRawTime(lua_State* L)
{
    const int32_t id = PlaybackIdOf(L);
    lua_settop(L, 0);
    ScriptArgs::PushNumber(L, id >= 0 ? SoundSystem::Get()->GetPlaybackRawTime(id) : 0.0f);
    return 1;
}

int SoundRawSetTime(lua_State* L)
{
    const int32_t id = PlaybackIdOf(L);
    const float seconds = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (id >= 0)
        SoundSystem::Get()->SetPlaybackRawTime(id, seconds);
    return 0;
}

// Unclamped: the sound system gets the sum as it is.
int SoundRawAdjustTime(lua_State* L)
{
    const int32_t id = PlaybackIdOf(L);
    const float delta = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (id >= 0)
        SoundSystem::Get()->SetPlaybackRawTime(id, SoundSystem::Get()->GetPlaybackRawTime(id) + delta);
    return 0;
}

int DoNothing(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRegistration kSoundFunctions[] = {
    {"SoundPlayEventByGuid", PlayEvent<false, Result::Controller>},
    {"SoundPlayEventByGuidAndWait", PlayEvent<false, Result::Wait>},
    {"SoundPlayEventByName", PlayEvent<true, Result::Controller>},
    {"SoundPlayEventByNameAndWait", PlayEvent<true, Result::Wait>},
    {"SoundPlay", SoundPlay<Result::Controller>},
    {"SoundPlayNoReturn", SoundPlay<Result::Nothing>},
    {"SoundPlayAndWait", SoundPlay<Result::Wait>},
    {"SoundLoadEventBank", SoundLoadEventBank},
    {"SoundUnloadEventBank", SoundUnloadEventBank},
    {"SoundStartMusicDriftForSceneChange", SoundStartMusicDriftForSceneChange},
    {"SoundSystemCreateBuses", SoundSystemCreateBuses},
    {"SoundSystemSetAudioThreadPauseThreshold", SoundSystemSetAudioThreadPauseThreshold},
    {"SoundSetPitch", SoundSetPitch},
    {"SoundStopWithCoda", SoundStopWithCoda},
    {"SoundGetRawTime", SoundGetRawTime},
    {"SoundRawSetTime", SoundRawSetTime},
    {"SoundRawAdjustTime", SoundRawAdjustTime},
    {"SoundDebugDumpMessageQueueStatistics", DoNothing},
    {"SoundSystemActivateAdvancedFeatures", DoNothing},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiSoundList, nullptr, kSoundFunctions);
