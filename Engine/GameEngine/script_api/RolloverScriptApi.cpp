// Script functions for the pointer's rollover feedback: the callbacks a cursor calls when it
// rolls on and off an agent, and switching an agent's text colours and mesh between their
// normal and rollover values.
#include "core/Color.h"
#include "lua.hpp"
#include "platform/Cursor.h"
#include "render/objects/D3DMesh.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

namespace
{
int RolloverResetStatus(lua_State* L)
{
    lua_settop(L, 0);
    ResetAllRollovers();
    return 0;
}

// A cursor index with no cursor is told on "ScriptError" and changes nothing.
int SetRolloverCallback(lua_State* L, const char* function, void (Cursor::*setter)(const String&))
{
    const String name = ScriptArgs::Str(L, 1);
    const int32_t index = lua_gettop(L) >= 2 ? ScriptArgs::Int(L, 2) : 0;
    lua_settop(L, 0);
    Cursor* pCursor = Cursor::Get(index);
    if (!pCursor)
    {
        ScriptArgs::NoteMissing(function, "cursor", String::Format("%d", index));
        return 0;
    }
    (pCursor->*setter)(name);
    return 0;
}

int RolloverSetRolledOnCallback(lua_State* L)
{
    return SetRolloverCallback(L, "RolloverSetRolledOnCallback", &Cursor::SetRolledOnCallback);
}

int RolloverSetRolledOffCallback(lua_State* L)
{
    return SetRolloverCallback(L, "RolloverSetRolledOffCallback", &Cursor::SetRolledOffCallback);
}

int RolloverGetText(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    String text;
    if (pProps && pProps->GetKeyValue(Symbol("Rollover Text"), text, true))
        ScriptArgs::PushString(L, text);
    else
        lua_pushnil(L);
    return 1;
}

// On: the rollover key's value into the normal key. Off: the normal key's value as the scene
// gave it to the agent. A missing source writes nothing.
template <typename T>
void SwitchValue(Agent* pAgent, bool on, const char* rolloverKey, const char* normalKey)
{
    PropertySet* pProps = pAgent ? pAgent->GetAgentProps() : nullptr;
    if (!pProps)
        return;
    PropertySet* pSource = pProps;
    Handle<PropertySet> sceneProps;
    if (!on)
    {
        sceneProps = pAgent->GetSceneProperties();
        pSource = sceneProps.GetObject();
    }
    const T* pValue = pSource ? pSource->GetKeyValuePointer<T>(Symbol(on ? rolloverKey : normalKey), true) : nullptr;
    if (pValue)
    {
        const T value = *pValue;
        pProps->SetKeyValue(Symbol(normalKey), value);
    }
}

template <typename T>
int EnableRollover(lua_State* L, const char* rolloverKey, const char* normalKey)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    SwitchValue<T>(agent.Get(), on, rolloverKey, normalKey);
    return 0;
}

int RolloverEnableTextColor(lua_State* L)
{
    return EnableRollover<Color>(L, "Rollover Text Color", "Text Color");
}

int RolloverEnableTextBackgroundColor(lua_State* L)
{
    return EnableRollover<Color>(L, "Rollover Text Background Color", "Text Background Color");
}

int RolloverEnableRolloverMesh(lua_State* L)
{
    return EnableRollover<Handle<D3DMesh>>(L, "Rollover Mesh", "D3D Mesh");
}

const ScriptFunctionRegistration kRolloverFunctions[] = {
    {"RolloverResetStatus", RolloverResetStatus},
    {"RolloverSetRolledOnCallback", RolloverSetRolledOnCallback},
    {"RolloverSetRolledOffCallback", RolloverSetRolledOffCallback},
    {"RolloverGetText", RolloverGetText},
    {"RolloverEnableTextColor", RolloverEnableTextColor},
    {"RolloverEnableTextBackgroundColor", RolloverEnableTextBackgroundColor},
    {"RolloverEnableRolloverMesh", RolloverEnableRolloverMesh},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRolloverList, nullptr, kRolloverFunctions);
