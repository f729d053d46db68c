// Script functions over input devices, input codes and input mappers.
#include "lua.hpp"
#include "platform/Cursor.h"
#include "platform/GameWindow_PC.h"
#include "platform/InputMapper.h"
#include "platform/KRPlatform.h"
#include "platform/PlatformInput.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "script_api/ScriptObjectArgs.h"

using namespace ScriptArgs;

namespace {

// The mapper behind the argument (ScriptManager::ToInputMapperHandle): a name, a symbol or a
// mapper handle's script object; a mapper that does not load is none.
InputMapper* ToInputMapper(lua_State* L, int index)
{
    MetaClassDescription* pType = GetMetaClassDescription<InputMapper>();
    const HandleBase handle = ScriptManager::ToInputMapperHandle(L, index);
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // The type is compared before the object is used, because the static_cast below cannot detect
    // a handle to something else.
    if (!pInfo || pInfo->GetType() != pType)
        return nullptr;
    return static_cast<InputMapper*>(ScriptObjectArgs::UseHandleObject(pInfo));
}

// Clears the stack before pushing, so callers must have read their arguments by then. Reading them
// inside the call's own argument is fine, since that is evaluated first.
int PushBool(lua_State* L, bool value)
{
    lua_settop(L, 0);
    lua_pushboolean(L, value);
    return 1;
}

int InputHasJoystick(lua_State* L)
{
    return PushBool(L, HasGameController());
}

int IsJoystickXbox(lua_State* L)
{
    return PushBool(L, HasGameController() && IsXbox360Controller());
}

// The script passes a virtual key, which is translated to the platform's code first. A translation
// of 0 counts as not pressed, as does a platform that does not exist.
int InputPCIsVKeyPressed(lua_State* L)
{
    int32_t code = PlatformKeyFromVirtualKey(Int(L, 1));
    KRPlatform* pPlatform = KRPlatform::Get();
    return PushBool(L, code != 0 && pPlatform && pPlatform->IsKeyDown(code));
}

// Answers from the code's range, whether the platform mapper maps it, and whether a controller is
// present. Mapped: 520 follows the controller, 1290 is false and 100 is true. Not mapped: 1025
// follows the controller, 784 is true and the rest are false.
int InputPlatformSupportsEvent(lua_State* L)
{
    int32_t code = Int(L, 1);
    PlatformInputMapper* pMapper = GetPlatformInputMapper();
    if (!pMapper)
        return PushBool(L, false);
    // The range test guards the lookup, so a code such as 5000 is never passed to the mapper and
    // counts as not mapped.
    bool mapped = code >= 0 && code <= 4095 && pMapper->IsInputCodeMapped(code);
    bool joystick = HasGameController();
    bool result = false;
    if (mapped)
    {
        if (code >= 512 && code <= 527)
            result = joystick;
        else if ((code >= 8 && code <= 222) || code == 768 || code == 769 || (code >= 770 && code <= 817))
            result = true;
        else if (code >= 1280 && code <= 1305)
            result = false;
        else
            result = true;
    }
    else
    {
        // Reads as: inside 1024 to 1026 the controller decides, outside it only 784 is supported.
        result = (code >= 1024 && code <= 1026) ? joystick : code == 784;
    }
    return PushBool(L, result);
}

int InputGetInputCodeName(lua_State* L)
{
    int32_t code = Int(L, 1);
    lua_settop(L, 0);
    PushString(L, GetInputCodeName(code));
    return 1;
}

// Reads the arguments and drops them; no device is called. The second and third are optional and
// are read only when passed.
int InputSetVibration(lua_State* L)
{
    int count = lua_gettop(L);
    (void)Number(L, 1);
    if (count >= 2)
        (void)Bool(L, 2);
    if (count >= 3)
        (void)Number(L, 3);
    lua_settop(L, 0);
    return 0;
}

int InputMapperIsActive(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    return PushBool(L, pMapper && pMapper->IsActive());
}

// Returns an array with one entry for each active mapper, in the order of the active list.
int InputMapperGetActiveMapperNames(lua_State* L)
{
    lua_settop(L, 0);
    int32_t count = InputMapper::GetActiveCount();
    lua_createtable(L, count, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        InputMapper* pMapper = InputMapper::GetActive(i);
        // A missing mapper becomes empty text rather than nil, which keeps the array free of holes
        // and its length equal to the count.
        PushString(L, pMapper ? pMapper->mName : String());
        // Lua arrays start at 1, so mapper 0 goes to entry 1. The call pops the text, which leaves
        // the table on top for the next round and for the return.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Despite its name it can also deactivate: the optional second argument is the state to set, and a
// call with the mapper alone activates it.
int InputMapperActivate(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    // A mapper that is not found is noted by name, so this must run while argument 1 is still on
    // the stack.
    if (!pMapper)
        ScriptArgs::NoteMissing("InputMapperActivate", "input map", ScriptArgs::ArgumentText(L, 1));
    bool active = lua_gettop(L) == 1 ? true : Bool(L, 2);
    lua_settop(L, 0);
    if (pMapper)
        pMapper->SetActive(active);
    return 0;
}

// Unlike InputMapperActivate, a mapper that is not found is passed over without a note.
int InputMapperDeactivate(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    lua_settop(L, 0);
    if (pMapper)
        pMapper->SetActive(false);
    return 0;
}

// Takes index 0 in each round because the list closes up as mappers leave. With three active,
// stepping through 0, 1 and 2 would skip the second one and run past the end.
int InputMapperDeactivateAll(lua_State* L)
{
    // Bounded by the starting count: a mapper that would not leave cannot hold the loop.
    for (int32_t guard = InputMapper::GetActiveCount(); guard > 0 && InputMapper::GetActiveCount() > 0; --guard)
        if (InputMapper* pMapper = InputMapper::GetActive(0))
            pMapper->SetActive(false);
    // The stack has not been cleared, so the script gets its own arguments back as results; a call
    // without arguments returns nothing.
    return lua_gettop(L);
}

// Keeps the Lua function alive through a registry reference and hands that reference to the
// mapper. Until AddHandler is called, the reference belongs to this function, which must release
// it on failure.
int InputMapperAddHandler(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    int ref = LUA_NOREF;
    // With nil or no argument, ref stays LUA_NOREF, which the checks below read as no handler
    // given.
    if (!lua_isnoneornil(L, 2))
    {
        // luaL_ref pops the value it stores, so it is given a copy and the argument stays in
        // place.
        lua_pushvalue(L, 2);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, 0);
    if (ref != LUA_NOREF && pMapper)
    {
        pMapper->AddHandler(ref);
        return 0;
    }
    // Without a mapper nobody would release the reference, and the registry would keep the
    // function from being collected.
    if (ref != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    // Reached when either the mapper or the handler is missing.
    ScriptManager::ReportError("ScriptError");
    return 0;
}

// The mapper stores registry references, not functions, so each one is fetched and compared with
// argument 2 to find the one to remove.
int InputMapperRemoveHandler(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    if (pMapper)
    {
        for (int ref : pMapper->GetHandlers())
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            // Raw comparison tests identity and runs no __eq metamethod of the script's.
            bool same = lua_rawequal(L, -1, 2) != 0;
            lua_pop(L, 1);
            if (same)
            {
                // The mapper gives the reference back through its script host.
                pMapper->RemoveHandler(ref);
                // The loop must stop here, because the removal changes the list it walks. A
                // handler added twice therefore needs two calls.
                break;
            }
        }
    }
    // Cleared only now, since the loop compares against argument 2 on the stack.
    lua_settop(L, 0);
    return 0;
}

int InputMapperClear(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    lua_settop(L, 0);
    if (pMapper)
        pMapper->ClearEvents();
    return 0;
}

// Arguments are (mapper, code, event, name, override), the last three optional. A call with only a
// mapper, 27 and 1 adds code 27 with event 1, empty text and override -1.
int InputMapperAddEvent(lua_State* L)
{
    int count = lua_gettop(L);
    InputMapper* pMapper = ToInputMapper(L, 1);
    int32_t code = 0, event = 0, override = -1;
    String name;
    if (count >= 2 && count <= 5)
    {
        if (count >= 5)
            override = Int(L, 5);
        if (count >= 4)
            name = Str(L, 4);
        if (count >= 3)
            event = Int(L, 3);
        code = Int(L, 2);
    }
    lua_settop(L, 0);
    if (pMapper)
        pMapper->AddEvent(code, event, name, override);
    return 0;
}

// Positions outside the mappings change nothing.
bool InRange(InputMapper* pMapper, int32_t position)
{
    // A null mapper counts as out of range, so callers need no check of their own before using it.
    return pMapper && position >= 0 && position < pMapper->GetEventCount();
}

int InputMapperDeleteEvent(lua_State* L)
{
    InputMapper* pMapper = ToInputMapper(L, 1);
    int32_t position = Int(L, 2);
    lua_settop(L, 0);
    // Unlike the setters, a position past the end is pulled back to the last event: with three
    // events, 7 deletes index 2. A negative position deletes nothing, and the test for an empty
    // mapper keeps the pulled-back index from becoming -1.
    if (pMapper && position >= 0 && pMapper->GetEventCount() > 0)
        pMapper->DeleteEvent(position < pMapper->GetEventCount() ? position : pMapper->GetEventCount() - 1);
    return 0;
}

// The setters of one event of a mapper: (mapper, position, value), the value read by read;
// a position outside the mapper changes nothing.
template <class Read, class Set>
int SetEventField(lua_State* L, Read&& read, Set&& set)
{
    // Everything is read before the stack is cleared, and set runs only after the range check.
    // With three events, position 2 is changed and position 3 is ignored.
    InputMapper* pMapper = ToInputMapper(L, 1);
    const int32_t position = Int(L, 2);
    const auto value = read(L, 3);
    lua_settop(L, 0);
    if (InRange(pMapper, position))
        set(*pMapper, position, value);
    return 0;
}

int InputMapperSetInput(lua_State* L)
{
    return SetEventField(L, Int, [](InputMapper& m, int32_t at, int32_t code) { m.SetInputCode(at, code); });
}

int InputMapperSetEvent(lua_State* L)
{
    return SetEventField(L, Int, [](InputMapper& m, int32_t at, int32_t event) { m.SetEventType(at, event); });
}

int InputMapperSetCallback(lua_State* L)
{
    // Passing Str as the reader makes the value a String of its own, so it outlives the clearing
    // of the stack.
    return SetEventField(L, Str, [](InputMapper& m, int32_t at, const String& name) { m.SetCallback(at, name); });
}

int InputMapperSetControllerOverride(lua_State* L)
{
    return SetEventField(L, Int, [](InputMapper& m, int32_t at, int32_t value) {
        // Values below -1 are raised to -1, the value InputMapperAddEvent uses when no override is
        // given; -5 becomes -1 while 0 stays 0.
        m.SetControllerIndexOverride(at, value < -1 ? -1 : value);
    });
}

// Arguments are (code, type [, agent [, number]]). The event is queued at the position of cursor
// 0, with the agent as its target if one was given.
int InputMapperQueueEvent(lua_State* L)
{
    int count = lua_gettop(L);
    int32_t code = Int(L, 1);
    int32_t type = Int(L, 2);
    void* pAgent = count >= 3 ? ScriptManager::ToAgentObject(L, 3) : nullptr;
    // The fourth argument is accepted and read, but its value has no effect on the queued event.
    if (count >= 4)
        (void)Int(L, 4);
    lua_settop(L, 0);
    // Codes 1 to 1026 are queued; 0 and 1027 are dropped without a message.
    if (code < 1 || code > 1026)
        return 0;
    Vector2 at;
    if (GetCursorCount() > 0)
        at = GetCursorNormalisedPosition(0);
    // The void pointer must become an Agent before it converts to the WeakPointerID base, because
    // only that conversion can adjust the address to where the base lies within the object.
    WeakPointerID* pTarget = pAgent ? static_cast<Agent*>(pAgent) : nullptr;
    InputMapper::QueueEvent(code, type, at.x, at.y, pTarget, 4);
    return 0;
}

// (x, y [, button]): a click at a place of the window, in the units of input events (0 to 1 across
// and down the window), given to the window system as the pointer's own events; the button is
// 1 (left, the default), 2 (middle) or 3 (right). True when the click was handed over. Games
// that play themselves (demonstrations, the sample's play-through) click with it.
int InputPostMouseClick(lua_State* L)
{
    const float x = Number(L, 1);
    const float y = Number(L, 2);
    // The count has to be taken before the stack is cleared, as it tells a left-out button from a
    // given one.
    const int32_t button = lua_gettop(L) >= 3 ? Int(L, 3) : 1;
    lua_settop(L, 0);
    // Gives null both when there is no window and when the window is of another class; the script
    // then gets false.
    auto* window = dynamic_cast<GameWindow_PC*>(GameWindow::Get());
    // The tests run left to right, so a button such as 0 or 4 yields false without anything being
    // posted.
    const bool posted = window && button >= 1 && button <= 3 &&
                        window->PostMouseClick(GameWindow::NormalisedToClient(x, y), button);
    lua_pushboolean(L, posted ? 1 : 0);
    return 1;
}

// Rows bound to ReturnTrue or ReturnFalse give a fixed answer without asking a device.
// InputSupportsJoystick is therefore true even while InputHasJoystick, which does ask, is false.
const ScriptFunctionRegistration kInputFunctions[] = {
    {"InputHasJoystick", InputHasJoystick},
    {"IsJoystickXbox", IsJoystickXbox},
    {"InputSupportsJoystick", ReturnTrue},
    {"InputHasKeyboard", ReturnTrue},
    {"InputSupportsKeyboard", ReturnTrue},
    {"InputHasMouse", ReturnTrue},
    {"InputSupportsMouse", ReturnTrue},
    {"InputHasTouch", ReturnFalse},
    {"InputSupportsTouch", ReturnFalse},
    {"InputPCMouseButtonsAreSwapped", ReturnFalse},
    {"InputPCIsVKeyPressed", InputPCIsVKeyPressed},
    {"InputPlatformSupportsEvent", InputPlatformSupportsEvent},
    {"InputGetInputCodeName", InputGetInputCodeName},
    {"InputEnableNunchuk", ScriptArgs::DoNothing},
    {"InputSetVibration", InputSetVibration},
    {"AppleControllerIsConnected", ReturnFalse},
    {"AppleGameControllerSetConnectedCallback", ScriptArgs::DoNothing},
    {"AppleGameControllerSetDisconnectedCallback", ScriptArgs::DoNothing},
    {"InputMapperIsActive", InputMapperIsActive},
    {"InputMapperGetActiveMapperNames", InputMapperGetActiveMapperNames},
    {"InputMapperActivate", InputMapperActivate},
    {"InputMapperDeactivate", InputMapperDeactivate},
    {"InputMapperDeactivateAll", InputMapperDeactivateAll},
    {"InputMapperAddHandler", InputMapperAddHandler},
    {"InputMapperRemoveHandler", InputMapperRemoveHandler},
    {"InputMapperClear", InputMapperClear},
    {"InputMapperAddEvent", InputMapperAddEvent},
    {"InputMapperDeleteEvent", InputMapperDeleteEvent},
    {"InputMapperSetInput", InputMapperSetInput},
    {"InputMapperSetEvent", InputMapperSetEvent},
    {"InputMapperSetCallback", InputMapperSetCallback},
    {"InputMapperSetControllerOverride", InputMapperSetControllerOverride},
    {"InputMapperQueueEvent", InputMapperQueueEvent},
    {"InputPostMouseClick", InputPostMouseClick},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiInputList, nullptr, kInputFunctions);
