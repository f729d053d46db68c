// Script functions that find and steer playback controllers: play, pause, stop and kill, wait
// for the end, fades, time, length, time scale, contribution, volume, priority, name, scene, the
// state bits, the parent and the chore played. A missing controller is no error: setters do
// nothing and getters answer nil, 0 or false.
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"

// Resolves script arguments to PlaybackController references and applies one operation to each,
// with the results going back on the Lua stack. ToController takes either a handle object or a
// direct object, and the type has to match exactly. Small wrapper functions are turned into Lua
// functions by the OnController, OnControllerNumber, SetBit and Fade templates, which read their
// arguments, clear the stack and then act. ControllerWait suspends the calling script thread
// instead of returning, and the hooks installed at the end give the script system untyped access
// to the controllers its threads wait on.
Ptr<PlaybackController> ScriptObjectArgs::ToController(lua_State* L, int index)
{
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, false, "controller");
    if (!object)
        return nullptr;
    MetaClassDescription* pControllerType = GetMetaClassDescription<PlaybackController>();
    if (object->IsHandleObject())
    {
        HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
        // The type is compared before the void pointer is cast, because static_cast from void*
        // checks nothing. A handle of another type is reported and is not loaded.
        if (!pInfo || pInfo->GetType() != pControllerType)
        {
            ScriptManager::WrongArgument(L, index, "controller");
            return nullptr;
        }
        return static_cast<PlaybackController*>(ScriptObjectArgs::UseHandleObject(pInfo));
    }
    if (object->GetType() != pControllerType)
    {
        ScriptManager::WrongArgument(L, index, "controller");
        return nullptr;
    }
    return static_cast<PlaybackController*>(object->GetObject());
}

namespace
{
// The overload for script functions whose controller is argument 1. It must run before the stack
// is cleared.
Ptr<PlaybackController> ToController(lua_State* L)
{
    return ScriptObjectArgs::ToController(L, 1);
}

// Pushes exactly one value, nil for a null controller, and returns the result count so that
// callers can return it directly.
int PushController(lua_State* L, PlaybackController* pController)
{
    if (pController)
        ScriptManager::PushValue(L, pController, GetMetaClassDescription<PlaybackController>());
    else
        lua_pushnil(L);
    return 1;
}

// Returns the result count for Lua, not the boolean itself.
int ControllerPushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// Functions of one controller and nothing else.
template <void (*Do)(PlaybackController&)>
int OnController(lua_State* L)
{
    // The counted reference keeps the controller alive through Do, even though clearing the stack
    // drops the script's own argument. Because Do is a template argument, each instance is a plain
    // function that the table can hold without any bound data.
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    if (controller)
        Do(*controller);
    return 0;
}

// Functions of one controller and one number.
template <void (*Do)(PlaybackController&, float)>
int OnControllerNumber(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    // The number has to be read before lua_settop, since index 2 is empty afterwards.
    const float value = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (controller)
        Do(*controller, value);
    return 0;
}

// Functions that set or clear one state bit.
template <uint32_t Bit>
int SetBit(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (controller)
    {
        // Only Bit changes and the other state bits keep their values. With mFlags 5 and Bit 4,
        // clearing gives 1 and setting again gives 5.
        if (on)
            controller->mFlags |= Bit;
        else
            controller->mFlags &= ~Bit;
    }
    return 0;
}

int ControllerFind(lua_State* L)
{
    // An argument with no text names nothing (not the many controllers that bear no name).
    const bool named = lua_isstring(L, 1) != 0;
    // lua_isstring also accepts numbers, so a number counts as a name through its text. The symbol
    // is built while the argument is still on the stack.
    const Symbol name(ScriptArgs::Text(L, 1));
    lua_settop(L, 0);
    // The list runs oldest first: the last match is the most recently made.
    PlaybackController* pFound = nullptr;
    // An unnamed search starts at null, so the loop never runs and the script gets nil. The loop
    // has no early exit, because a later match must replace an earlier one.
    for (PlaybackController* p = named ? PlaybackController::GetFirst() : nullptr; p; p = p->GetNext())
        if (p->mName == name)
            pFound = p;
    return PushController(L, pFound);
}

// These wrappers exist because the templates take a plain function with a controller reference, a
// form that a member function pointer does not have.
void Play(PlaybackController& c)
{
    c.Play();
}
void Pause(PlaybackController& c)
{
    c.Pause();
}
void Stop(PlaybackController& c)
{
    c.Stop();
}
void Kill(PlaybackController& c)
{
    c.Kill();
}

// Suspends the calling script thread until the controller ends. If it is missing or not running,
// the function returns at once, since a thread that waited then might have no end to wake it.
int ControllerWait(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    // A start that is still pending counts as running, so a script can play a controller and wait
    // on it straight away. ControllerIsPlaying uses the same two bits, and the two tests should
    // stay alike.
    constexpr uint32_t kRunning = PlaybackController::eFlagActive | PlaybackController::eFlagStartPending;
    if (!controller || !(controller->mFlags & kRunning))
        return 0;
    // The wait has to be registered before the yield, because lua_yieldk does not normally come
    // back to this function. With no continuation given, a resumed thread carries on in the script
    // after the call.
    WaitOnControllerCurrentThread(L, controller.Get());
    return lua_yieldk(L, 0, 0, nullptr);
}

// Fade in and out: argument 3 (smooth) counts only when given.
template <bool In>
int Fade(lua_State* L)
{
    // The count is taken while the arguments are still on the stack; after lua_settop it would be
    // 0 and smooth would always be false.
    const bool smooth = lua_gettop(L) >= 3 && ScriptArgs::Bool(L, 3);
    Ptr<PlaybackController> controller = ToController(L);
    const float seconds = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (!controller)
        return 0;
    // In is fixed at compile time, so Fade<true> only ever fades in and Fade<false> only ever
    // fades out.
    if (In)
        controller->FadeIn(seconds, smooth ? 1 : 0);
    else
        controller->FadeOut(seconds, smooth ? 1 : 0);
    return 0;
}

int ControllerFadeTo(lua_State* L)
{
    const bool pauseAtEnd = lua_gettop(L) >= 4 && ScriptArgs::Bool(L, 4);
    Ptr<PlaybackController> controller = ToController(L);
    const float seconds = ScriptArgs::Number(L, 2);
    const float target = ScriptArgs::Number(L, 3);
    lua_settop(L, 0);
    // The fade starts from the contribution in effect now, so there is no jump at its start. With
    // 0.8 in effect, a call with 2 seconds and target 0.5 runs from 0.8 to 0.5. The null test also
    // guards the read of that starting value.
    if (controller)
        controller->FadeTo(seconds, controller->mEffectiveContribution, target, pauseAtEnd, 0);
    return 0;
}

// Writes the field directly, without a setter, so any work that should follow a change of scale
// has to be added here.
void SetTimeScale(PlaybackController& c, float scale)
{
    c.mTimeScale = scale;
}
void SetLength(PlaybackController& c, float seconds)
{
    c.SetLength(seconds);
}
void SetContribution(PlaybackController& c, float value)
{
    c.SetContribution(value);
}
void SetSoundVolume(PlaybackController& c, float value)
{
    c.SetSoundVolume(value);
}
// Raises eFlagTimeSet as well as moving the time; SetTimePercent below does not raise it in its
// own body.
void SetTime(PlaybackController& c, float seconds)
{
    c.SetTime(seconds);
    c.mFlags |= PlaybackController::eFlagTimeSet;
}
// The number goes on unscaled as a fraction, so a script passes 0.5 for half way, not 50.
void SetTimePercent(PlaybackController& c, float fraction)
{
    c.SetTimeFraction(fraction);
}

int ControllerGetLength(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    // Nil lets a script tell a missing controller from one of length 0. The time and contribution
    // getters answer 0 in both cases.
    if (!controller)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptArgs::PushNumber(L, controller->mLength);
    return 1;
}

int ControllerIsPlaying(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    constexpr uint32_t kRunning = PlaybackController::eFlagActive | PlaybackController::eFlagStartPending;
    // The null test comes first, so the flags are never read through an empty reference.
    return ControllerPushBoolean(L, controller && (controller->mFlags & kRunning) != 0);
}

int ControllerIsPaused(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    return ControllerPushBoolean(L, controller && controller->IsPaused());
}

int ControllerGetTime(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    // The time the controller shows: its parent's for one that follows its parent.
    ScriptArgs::PushNumber(L, controller ? controller->mSyncTime : 0.0f);
    return 1;
}

int ControllerGetContribution(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    // This is the same effective value that ControllerFadeTo starts from, which may differ from
    // the number last passed to SetContribution.
    ScriptArgs::PushNumber(L, controller ? controller->mEffectiveContribution : 0.0f);
    return 1;
}

int ControllerSetName(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    // The name becomes a Symbol before the stack is cleared, while the script's text is still held
    // there.
    const Symbol name(ScriptArgs::Text(L, 2));
    lua_settop(L, 0);
    if (controller)
        controller->SetName(name);
    return 0;
}

int ControllerSetPriority(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    const int32_t priority = ScriptArgs::Int(L, 2);
    lua_settop(L, 0);
    if (controller)
        controller->SetPriority(priority);
    return 0;
}

int ControllerGetPriority(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    // A missing controller answers nil, because 0 could be a real priority.
    if (!controller)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptArgs::PushInt(L, controller->mPriority);
    return 1;
}

int ControllerSetScene(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    Ptr<Scene> scene = SceneScript::ToScene(L, 2);
    lua_settop(L, 0);
    // Both must resolve. A missing scene leaves the controller where it is, so a script cannot use
    // this call to take a controller out of its scene.
    if (controller && scene)
        controller->SetScene(scene.Get());
    return 0;
}

// With one argument the answer comes from GetRoot; only a second argument that reads false selects
// the direct parent. If the chosen one is null, the script gets nil.
int ControllerGetParent(lua_State* L)
{
    const bool root = lua_gettop(L) < 2 || ScriptArgs::Bool(L, 2);
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    if (!controller)
        return PushController(L, nullptr);
    return PushController(L, root ? controller->GetRoot() : controller->GetParent());
}

int ControllerGetChore(lua_State* L)
{
    Ptr<PlaybackController> controller = ToController(L);
    lua_settop(L, 0);
    auto* pInst = controller ? static_cast<ChoreInst*>(controller->GetChoreInst()) : nullptr;
    HandleObjectInfo* pInfo = nullptr;
    if (pInst)
    {
        // The instance's handle is tried first, then the handle info of the chore object it points
        // to. Either may be absent, and nil is pushed only when both give nothing.
        pInfo = pInst->mhChore.GetHandleObjectInfo();
        if (!pInfo && pInst->mpChore)
            pInfo = pInst->mpChore->GetHandleObjectInfo();
    }
    if (!pInfo)
    {
        lua_pushnil(L);
        return 1;
    }
    // The script receives the chore as a handle object, not as a bare pointer, so later uses go
    // through the resource's handle info.
    ScriptManager::PushHandleObject(L, pInfo);
    return 1;
}

// Some script names share one function: ControllerSetVolume and ControllerSetContribution both run
// SetContribution, so a change there affects both.
const ScriptFunctionRegistration kControllerFunctions[] = {
    {"ControllerFind", ControllerFind},
    {"ControllerPlay", OnController<&Play>},
    {"ControllerPause", OnController<&Pause>},
    {"ControllerStop", OnController<&Stop>},
    {"ControllerKill", OnController<&Kill>},
    {"ControllerWait", ControllerWait},
    {"ControllerFadeIn", Fade<true>},
    {"ControllerFadeOut", Fade<false>},
    {"ControllerFadeTo", ControllerFadeTo},
    {"ControllerSetTimeScale", OnControllerNumber<&SetTimeScale>},
    {"ControllerGetLength", ControllerGetLength},
    {"ControllerSetLength", OnControllerNumber<&SetLength>},
    {"ControllerIsPlaying", ControllerIsPlaying},
    {"ControllerIsPaused", ControllerIsPaused},
    {"ControllerSetVolume", OnControllerNumber<&SetContribution>},
    {"ControllerSetSoundVolume", OnControllerNumber<&SetSoundVolume>},
    {"ControllerSetLooping", SetBit<PlaybackController::eFlagLooping>},
    {"ControllerSetMirrored", SetBit<PlaybackController::eFlagMirrored>},
    {"ControllerSetEndPause", SetBit<PlaybackController::eFlagEndPause>},
    {"ControllerGetTime", ControllerGetTime},
    {"ControllerSetTime", OnControllerNumber<&SetTime>},
    {"ControllerSetTimePercent", OnControllerNumber<&SetTimePercent>},
    {"ControllerGetContribution", ControllerGetContribution},
    {"ControllerSetContribution", OnControllerNumber<&SetContribution>},
    {"ControllerDisableTimeSync", SetBit<PlaybackController::eFlagTimeSyncDisabled>},
    {"ControllerSetVoice", SetBit<PlaybackController::eFlagVoice>},
    {"ControllerSetMusic", SetBit<PlaybackController::eFlagMusic>},
    {"ControllerSetAmbient", SetBit<PlaybackController::eFlagAmbient>},
    // The language bit is the voice bit.
    {"ControllerSetLanguage", SetBit<PlaybackController::eFlagVoice>},
    {"ControllerSetName", ControllerSetName},
    {"ControllerDrift", SetBit<PlaybackController::eFlagDrift>},
    {"ControllerSetPriority", ControllerSetPriority},
    {"ControllerGetPriority", ControllerGetPriority},
    {"ControllerSetScene", ControllerSetScene},
    {"ControllerGetParent", ControllerGetParent},
    {"ControllerGetChore", ControllerGetChore},
};
// What a script thread waiting on a controller needs of it: a counted reference, its end
// callbacks, its name, and the name of its scene when that scene stands still.
void ControllerAdjustRef(void* pController, int delta)
{
    // The delta is signed: a positive one takes references and a negative one gives them back. The
    // caller has to balance them, or the controller stays referenced for good.
    PtrAdjustRefCount(static_cast<PlaybackController*>(pController), delta);
}

// Takes over the callback in either case: the list keeps it when Add succeeds, and otherwise it is
// deleted here. The caller must not use or delete it afterwards.
void ControllerAddEndCallback(void* pController, FunctionBase* pCallback)
{
    if (!static_cast<PlaybackController*>(pController)->mEndCallbacks.Add(pCallback))
        delete pCallback;
}

// The probe only tells the list what to remove. It is not deleted here and stays the caller's.
void ControllerRemoveEndCallback(void* pController, const FunctionBase* pProbe)
{
    static_cast<PlaybackController*>(pController)->mEndCallbacks.Remove(pProbe);
}

// Gives the name as its 64-bit hash, so the caller needs neither the Symbol type nor the text.
uint64_t ControllerName(void* pController)
{
    return static_cast<PlaybackController*>(pController)->mName.GetCRC();
}

// Null means there is no scene, or one whose time scale is not exactly 0; a scale of 0.001 still
// counts as moving. The text belongs to the scene, so a caller that keeps it must copy it.
const char* ControllerStoppedScene(void* pController)
{
    Scene* pScene = static_cast<PlaybackController*>(pController)->GetScene();
    return pScene && pScene->mTimeScale == 0.0f ? pScene->mName.c_str() : nullptr;
}
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiControllerList, nullptr, kControllerFunctions);

// Starts from the hooks already set and replaces only the controller fields, so the container hook
// is kept whichever installer runs first.
void InstallControllerScriptHooks()
{
    ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
    hooks.ControllerAdjustRef = &ControllerAdjustRef;
    hooks.ControllerAddEndCallback = &ControllerAddEndCallback;
    hooks.ControllerRemoveEndCallback = &ControllerRemoveEndCallback;
    hooks.ControllerName = &ControllerName;
    hooks.ControllerStoppedScene = &ControllerStoppedScene;
    hooks.DeleteUnreferencedControllers = &PlaybackController::DeleteUnreferenced;
    ScriptManager::SetEngineHooks(hooks);
}
