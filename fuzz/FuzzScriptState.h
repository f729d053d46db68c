#pragma once
// The script state of the targets that run scripts. The engine starts a new collection as soon as
// one ends; a target making a little garbage an input would then walk the whole state (thousands
// of registered functions) several times an input. The targets let memory grow fourfold between
// cycles instead and collect fully at their own resets.
#include "lua.hpp"
#include "script/ScriptManager.h"

inline lua_State* FuzzStartScriptState()
{
    ScriptManager::Initialize(false, false);
    lua_State* L = ScriptManager::GetState();
    if (L)
        lua_gc(L, LUA_GCSETPAUSE, 400);
    return L;
}
