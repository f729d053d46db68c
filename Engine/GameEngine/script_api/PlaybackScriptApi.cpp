// Script functions that play a sound or a voice file, play an animation on an agent (once,
// looping, mirrored, or waiting for its end), and read or change an animation resource. All
// that they start runs on a playback controller handed back to the script.
#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/LuaAnimatedValue.h"
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystem.h"

namespace
{
int PlaybackPushController(lua_State* L, PlaybackController* pController)
{
    if (pController)
        ScriptManager::PushValue(L, pController, GetMetaClassDescription<PlaybackController>());
    else
        lua_pushnil(L);
    return 1;
}

// Yields the calling thread until the controller ends (the thread is registered when there is one).
int WaitFor(lua_State* L, Ptr<PlaybackController>& controller)
{
    WaitOnControllerCurrentThread(L, controller.Get());
    controller = nullptr;
    return lua_yieldk(L, 0, 0, nullptr);
}

// The number at the index, or the default when fewer arguments were given.
float NumberOr(lua_State* L, int index, float fallback)
{
    return lua_gettop(L) >= index ? ScriptArgs::Number(L, index) : fallback;
}

// Plays the sound of argument 1 at once; null when the sound is missing or nothing plays.
Ptr<PlaybackController> StartSound(const Handle<SoundData>& sound, float volume, float fadeIn, uint32_t flags)
{
    if (sound.IsEmpty() || !ScriptObjectArgs::UseHandleObject(sound.GetHandleObjectInfo()) || !SoundSystem::Exists())
        return nullptr;
    SoundPlayRequest request;
    request.mContribution = volume;
    request.mFadeInTime = fadeIn;
    request.mControllerFlags = flags;
    request.mbStartNow = 1;
    return SoundSystem::Get()->Play(SoundReference(sound), request).first;
}

int GetVoiceLength(lua_State* L)
{
    lua_settop(L, 0);
    ScriptArgs::PushNumber(L, 0.0);
    return 1;
}

template <bool Wait>
int AudioPlay(lua_State* L)
{
    Handle<SoundData> sound = ScriptManager::ToHandle<SoundData>(L, 1);
    const float volume = NumberOr(L, 2, 1.0f);
    const float fadeIn = NumberOr(L, 3, 0.0f);
    lua_settop(L, 0);
    Ptr<PlaybackController> controller = StartSound(sound, volume, fadeIn, 0);
    if (!Wait)
        return PlaybackPushController(L, controller.Get());
    return controller ? WaitFor(L, controller) : 0;
}

template <bool Wait>
int VoicePlay(lua_State* L)
{
    Handle<SoundData> sound = ScriptManager::ToHandle<SoundData>(L, 1);
    const float volume = NumberOr(L, 2, 1.0f);
    const bool voice = lua_gettop(L) >= 3 && ScriptArgs::Bool(L, 3);
    lua_settop(L, 0);
    Ptr<PlaybackController> controller = StartSound(sound, volume, 0.0f, voice ? PlaybackController::eFlagVoice : 0u);
    if (!Wait)
        return PlaybackPushController(L, controller.Get());
    return controller ? WaitFor(L, controller) : 0;
}

// The animation of the argument, loaded now when pending; null when missing.
Animation* ToAnimation(lua_State* L, int index)
{
    return ScriptObjectArgs::UseResourceArg<Animation>(L, index);
}

int AnimationCreate(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int AnimationGetName(lua_State* L)
{
    Animation* pAnimation = ToAnimation(L, 1);
    lua_settop(L, 0);
    if (!pAnimation)
    {
        lua_pushnil(L);
        return 1;
    }
    const Symbol name = pAnimation->mName;
    ScriptManager::PushValue(L, &name, GetMetaClassDescription<Symbol>());
    return 1;
}

int AnimationGetLength(lua_State* L)
{
    Animation* pAnimation = ToAnimation(L, 1);
    lua_settop(L, 0);
    ScriptArgs::PushNumber(L, pAnimation ? pAnimation->mLength : 0.0f);
    return 1;
}

int AnimationClear(lua_State* L)
{
    Animation* pAnimation = ToAnimation(L, 1);
    lua_settop(L, 0);
    if (pAnimation)
        pAnimation->ClearValues();
    lua_pushboolean(L, pAnimation ? 1 : 0);
    return 1;
}

int AnimationAddLuaEntry(lua_State* L)
{
    Animation* pAnimation = ToAnimation(L, 1);
    // The value keeps the table itself, so it is read while still on the stack. A description
    // that is no table gives a value without fields (no name, no type, kind 0).
    const bool added = pAnimation && LuaAnimatedValueBase::AddToAnimation(*pAnimation, L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, added ? 1 : 0);
    return 1;
}

// How one of the four animation functions starts its controller.
enum class AnimationPlay
{
    Plain,
    AndWait,
    Looping,
    Mirrored,
};

template <AnimationPlay Mode>
int PlayAnimation(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Animation* pAnimation = ToAnimation(L, 2);
    int32_t priority = 0;
    bool looping = false;
    bool mirrored = false;
    if (Mode == AnimationPlay::Plain)
    {
        priority = count >= 3 ? ScriptArgs::Int(L, 3) : 0;
        looping = ScriptArgs::Bool(L, 4);
        mirrored = ScriptArgs::Bool(L, 5);
    }
    else if (Mode == AnimationPlay::AndWait)
    {
        // The priority counts only when it is the last argument.
        priority = count == 3 ? ScriptArgs::Int(L, 3) : 0;
    }
    else if (Mode == AnimationPlay::Looping)
    {
        mirrored = ScriptArgs::Bool(L, 3);
    }
    else
    {
        looping = ScriptArgs::Bool(L, 3);
    }
    lua_settop(L, 0);
    AnimationManager* pManager = agent && pAnimation ? AnimationManager::GetOrCreate(agent.Get()) : nullptr;
    if (!pManager)
    {
        lua_pushnil(L);
        return 1;
    }
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetLength(pAnimation->mLength);
    auto setBit = [&controller](uint32_t bit, bool on) {
        if (on)
            controller->mFlags |= bit;
        else
            controller->mFlags &= ~bit;
    };
    if (Mode == AnimationPlay::Plain || Mode == AnimationPlay::AndWait)
        controller->SetPriority(priority);
    if (Mode == AnimationPlay::Plain)
    {
        setBit(PlaybackController::eFlagLooping, looping);
        setBit(PlaybackController::eFlagMirrored, mirrored);
    }
    pManager->ApplyAnimation(controller, Ptr<Animation>(pAnimation), -1);
    controller->SetName(pAnimation->mName);
    if (Mode == AnimationPlay::Looping)
        setBit(PlaybackController::eFlagMirrored, mirrored);
    if (Mode == AnimationPlay::Mirrored)
    {
        setBit(PlaybackController::eFlagMirrored, true);
        setBit(PlaybackController::eFlagLooping, looping);
    }
    controller->Play();
    // Set after the start: the start does not clear it.
    if (Mode == AnimationPlay::Looping)
        setBit(PlaybackController::eFlagLooping, true);
    if (Mode == AnimationPlay::AndWait)
        return WaitFor(L, controller);
    return PlaybackPushController(L, controller.Get());
}

const ScriptFunctionRegistration kAudioFunctions[] = {
    {"GetVoiceLength", GetVoiceLength},
    {"AudioPlay", AudioPlay<false>},
    {"AudioPlayAndWait", AudioPlay<true>},
    {"VoicePlay", VoicePlay<false>},
    {"VoicePlayAndWait", VoicePlay<true>},
};

const ScriptFunctionRegistration kAnimationFunctions[] = {
    {"AnimationCreate", AnimationCreate},
    {"AnimationGetName", AnimationGetName},
    {"AnimationGetLength", AnimationGetLength},
    {"AnimationClear", AnimationClear},
    {"AnimationAddLuaEntry", AnimationAddLuaEntry},
    {"PlayAnimation", PlayAnimation<AnimationPlay::Plain>},
    {"PlayAnimationAndWait", PlayAnimation<AnimationPlay::AndWait>},
    {"PlayAnimationLooping", PlayAnimation<AnimationPlay::Looping>},
    {"PlayAnimationMirrored", PlayAnimation<AnimationPlay::Mirrored>},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiAudioList, nullptr, kAudioFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiAnimationList, nullptr, kAnimationFunctions);
