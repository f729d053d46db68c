/*
 * Carries calls both ways between the scene code and Lua. Going out, a call takes the script
 * state, notes the stack top, pushes a function and its one argument, hands them to ScriptManager
 * and puts the top back, so that the stack is left as it was found. Coming in, the hooks in the
 * unnamed namespace answer ScriptManager's questions about agents, scenes and animation values
 * through untyped pointers, once InstallScriptHooks has set them. Engine values go out through
 * PushValue, which tries the installed pusher first.
 */
#include "scene/SceneScript.h"

#include "core/Seams.h"
#include "core/Console.h"
#include "lua.hpp"
#include "platform/InputMapper.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/AnimOrChore.h"
#include "scene/Scene.h"
#include "script/ScriptManager.h"

namespace
{
SceneScript::ValuePusher sPusher = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sSceneScriptSeams("SceneScript", {
    SEAM_VARIABLE_WITH_DEFAULT("SetValuePusher", sPusher),
});

void* FindAgentHook(const Symbol& name)
{
    return Agent::FindAgent(name).Get();
}

HandleObjectInfo* AgentPropsHook(void* pAgent)
{
    return pAgent ? static_cast<Agent*>(pAgent)->mhAgentProps.GetHandleObjectInfo() : nullptr;
}

// The answer is null for no agent, for an agent without a scene, and for a scene without a handle
// record of its own.
HandleObjectInfo* AgentSceneHook(void* pAgent)
{
    Scene* pScene = pAgent ? static_cast<Agent*>(pAgent)->GetScene() : nullptr;
    return pScene ? pScene->mpOwnHandleInfo : nullptr;
}

// Either out pointer may be null when the caller wants just one half; a null value writes null to
// those given.
void GetAnimOrChoreHook(const void* pValue, HandleObjectInfo** ppChore, HandleObjectInfo** ppAnimation)
{
    const AnimOrChore* pAnimOrChore = static_cast<const AnimOrChore*>(pValue);
    if (ppChore)
        *ppChore = pAnimOrChore ? pAnimOrChore->mhChore.GetHandleObjectInfo() : nullptr;
    if (ppAnimation)
        *ppAnimation = pAnimOrChore ? pAnimOrChore->mhAnim.GetHandleObjectInfo() : nullptr;
}

// Stores the handle as chore or animation by the type of its resource; null clears the value and
// counts as success, another type changes nothing and answers false.
bool SetAnimOrChoreHook(void* pValue, HandleObjectInfo* pInfo)
{
    AnimOrChore* pAnimOrChore = static_cast<AnimOrChore*>(pValue);
    if (!pAnimOrChore)
        return false;
    if (!pInfo)
    {
        pAnimOrChore->Clear();
        return true;
    }
    // The type is tested for null first, so that an untyped handle cannot match a class whose
    // description is also null.
    if (pInfo->GetType() && pInfo->GetType() == AnimOrChore::GetChoreType())
        pAnimOrChore->SetChore(HandleBase(pInfo));
    else if (pInfo->GetType() && pInfo->GetType() == AnimOrChore::GetAnimationType())
        pAnimOrChore->SetAnimation(HandleBase(pInfo));
    else
        return false;
    return true;
}

// Input events and cursors hold agents as weak-pointer targets.
Agent* AgentFromWeakPointer(WeakPointerID* pObject)
{
    // The cast checks the real type: a target that is not an agent gives null, as a null pointer
    // does.
    return dynamic_cast<Agent*>(pObject);
}

void* AgentFromWeakPointerHook(WeakPointerID* pObject)
{
    return AgentFromWeakPointer(pObject);
}

String InputAgentName(WeakPointerID* pObject)
{
    Agent* pAgent = AgentFromWeakPointer(pObject);
    return pAgent ? pAgent->GetName() : String();
}


// Pushes the global function of that name; false (nothing pushed) when it is not a function.
bool PushGlobalFunction(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}
} // namespace

namespace SceneScript
{
bool HasState()
{
    return ScriptManager::HasState();
}

bool IsGlobalFunction(const char* name)
{
    return name && ScriptManager::IsGlobalFunction(String(name));
}

void CollectGarbage()
{
    ScriptManager::CollectGarbage(1);
}

void CallGlobalWithText(const char* function, const String& text)
{
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return;
    const int top = lua_gettop(L);
    if (PushGlobalFunction(L, function))
    {
        const int function = lua_gettop(L);
        // The length is passed along, so text with zero bytes inside arrives whole.
        lua_pushlstring(L, text.data(), text.size());
        ScriptManager::CallFunction(L, function);
    }
    lua_settop(L, top);
}

void CallGlobalWithScene(const char* function, Scene* pScene)
{
    lua_State* L = ScriptManager::GetState();
    if (!L || !pScene)
        return;
    const int top = lua_gettop(L);
    if (PushGlobalFunction(L, function))
    {
        const int function = lua_gettop(L);
        Handle<Scene> handle = pScene->GetHandle();
        // nil takes the argument's place when nothing was pushed, so the function still gets one
        // argument.
        if (!PushValue(L, &handle, GetMetaClassDescription<Handle<Scene>>()))
            lua_pushnil(L);
        ScriptManager::CallFunction(L, function);
    }
    lua_settop(L, top);
}

void CallGlobalWithAgent(const char* function, Agent* pAgent)
{
    lua_State* L = ScriptManager::GetState();
    if (!L || !function || !*function)
        return;
    const int top = lua_gettop(L);
    if (PushGlobalFunction(L, function))
    {
        const int functionIndex = lua_gettop(L);
        // Without an agent the function is still called, with nil; CallGlobalWithScene, by
        // contrast, makes no call without a scene.
        if (!pAgent || !PushValue(L, pAgent, GetMetaClassDescription<Agent>()))
            lua_pushnil(L);
        ScriptManager::CallFunction(L, functionIndex);
    }
    lua_settop(L, top);
}

void RunText(const String& text)
{
    if (!ScriptManager::HasState() || text.empty())
        return;
    // A thread of its own: the text may wait across frames; what it returns is dropped.
    ScriptManager::RunText(text);
}

void CallAgentSetupCallbacks(Agent* pAgent)
{
    lua_State* L = ScriptManager::GetState();
    if (!L || !pAgent)
        return;
    int32_t count = 0;
    const int32_t* pRefs = ScriptManager::GetAgentSetupCallbacks(count);
    for (int32_t i = 0; i < count; ++i)
    {
        if (pRefs[i] == -1)
            continue;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, pRefs[i]);
        if (!lua_isfunction(L, -1))
        {
            lua_settop(L, top);
            continue;
        }
        const int function = lua_gettop(L);
        if (!PushValue(L, pAgent, GetMetaClassDescription<Agent>()))
            lua_pushnil(L);
        // A protected call, not a thread: the agent is set up when the call returns, and a
        // failing callback is written and passed over.
        ScriptManager::PCallAt(L, function);
        lua_settop(L, top);
        // The callback may have re-created or shut the state down.
        if (ScriptManager::GetState() != L)
            return;
        // The callback may have registered others, which can move the array and change its length,
        // so pointer and count are read again before the next index.
        pRefs = ScriptManager::GetAgentSetupCallbacks(count);
    }
}

void InstallScriptHooks()
{
    // Starts from the hooks already set, so that those filled in elsewhere survive the write back.
    ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
    hooks.FindAgent = &FindAgentHook;
    hooks.GetAgentProps = &AgentPropsHook;
    hooks.GetAgentScene = &AgentSceneHook;
    hooks.GetAnimOrChore = &GetAnimOrChoreHook;
    hooks.SetAnimOrChore = &SetAnimOrChoreHook;
    hooks.AgentFromWeakPointer = &AgentFromWeakPointerHook;
    hooks.AnySceneOpenOrPending = [] {
        return Scene::GetFirstScene() != nullptr || Scene::HasPendingOpen() || Scene::GetPendingAddCount() > 0;
    };
    ScriptManager::SetEngineHooks(hooks);
    SetInputAgentNameFunction(&InputAgentName);
}

void SetValuePusher(ValuePusher pusher)
{
    sPusher = pusher;
}

bool PushValue(lua_State* L, void* pValue, MetaClassDescription* pType)
{
    // A pusher that answers false must leave the stack alone: ScriptManager then pushes the value,
    // and a leftover would stand below it as an extra argument.
    if (sPusher && sPusher(L, pValue, pType))
        return true;
    const int top = lua_gettop(L);
    ScriptManager::PushValue(L, pValue, pType);
    // The outcome is read off the stack: a top that went from 3 to 4 answers true, an unchanged
    // one false.
    return lua_gettop(L) > top;
}
} // namespace SceneScript

namespace SceneScript
{
Ptr<Agent> ToAgent(lua_State* L, int index)
{
    return static_cast<Agent*>(ScriptManager::ToAgentObject(L, index));
}

Ptr<Scene> ToScene(lua_State* L, int index)
{
    return static_cast<Scene*>(ScriptManager::ToSceneObject(L, index));
}
} // namespace SceneScript
