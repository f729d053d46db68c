#pragma once
// What the agent script functions share: how an agent reaches scripts, the silent script-error
// note and the degree factor of script angles.
#include "lua.hpp"
#include "scene/Agent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"

namespace AgentScript
{
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;

// Only the console's category changes: callers see nil, false or nothing.
inline void NoteScriptError()
{
    ScriptManager::ReportError("ScriptError");
}

// The agent's script table (the same each time), nil for none.
inline void PushAgent(lua_State* L, Agent* pAgent)
{
    if (pAgent)
    {
        Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(pAgent);
        if (object && object->PushTable(L) != 0)
            return;
    }
    lua_pushnil(L);
}
} // namespace AgentScript
