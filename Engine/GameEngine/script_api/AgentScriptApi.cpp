// Script functions that find, create, copy, destroy and name agents. Every agent function reads
// its arguments, clears the stack, works and answers what it pushed; a missing agent or scene
// is never fatal (nil, false or nothing, with a "ScriptError" note where a caller must hear).
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// A plain question, so a missing agent is answered with false and no note is made; AgentFind makes
// one.
int AgentExists(lua_State* L)
{
    const Symbol name = ScriptManager::ToSymbol(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, Agent::FindAgent(name) ? 1 : 0);
    return lua_gettop(L);
}

int AgentFind(lua_State* L)
{
    const Symbol name = ScriptManager::ToSymbol(L, 1);
    // Taken before the stack is cleared, for the note about an agent that was not found.
    const String argument = ArgumentText(L, 1);
    lua_settop(L, 0);
    Ptr<Agent> agent;
    // An empty name is not looked up and counts directly as not found.
    if (name != Symbol())
        agent = Agent::FindAgent(name);
    if (!agent)
        NoteMissing("AgentFind", "agent", argument);
    PushAgent(L, agent.Get());
    return lua_gettop(L);
}

int AgentCreate(lua_State* L)
{
    // The arguments are name, property set, position, angles in degrees, scene, hidden and
    // transient. The count decides which optional ones are read; the rest keep the defaults below:
    // not hidden, transient.
    const int count = lua_gettop(L);
    const String name = Str(L, 1);
    Handle<PropertySet> props = ScriptManager::ToPropertySetHandle(L, 2);
    const String propsText = ArgumentText(L, 2);
    const String sceneText = count >= 5 ? ArgumentText(L, 5) : String();
    Vector3 position;
    Quaternion rotation;
    Ptr<Scene> scene;
    bool hidden = false;
    bool transient = true;
    // Eight or more arguments are another calling form: the optional ones keep their defaults.
    if (count < 8)
    {
        if (count >= 7)
            transient = Bool(L, 7);
        if (count >= 6)
            hidden = Bool(L, 6);
        if (count >= 5)
            scene = ToOpenScene(L, 5);
        // The type test lets a script pass something else, such as nil, to keep the default
        // rotation and still give later arguments. The position is handled alike.
        if (count >= 4 && ScriptManager::IsVector3(L, 4))
        {
            Vector3 angles;
            ScriptManager::ToVector3(L, 4, angles);
            rotation.SetEuler(angles.x * kDegreesToRadians, angles.y * kDegreesToRadians,
                              angles.z * kDegreesToRadians);
        }
        if (count >= 3 && ScriptManager::IsVector3(L, 3))
            ScriptManager::ToVector3(L, 3, position);
    }
    lua_settop(L, 0);
    // Covers both a left-out scene and a fifth argument that yields no open scene: the agent is
    // then made in the bottom scene.
    if (!scene)
        scene = Scene::GetBottomScene();
    // The order matters: the property set is asked to load only once a scene exists and the handle
    // is not empty.
    if (!scene || props.IsEmpty() || !props.EnsureLoaded())
    {
        if (!scene)
            NoteMissing("AgentCreate", "open scene", sceneText.empty() ? String("to make it in") : sceneText);
        else
            NoteMissing("AgentCreate", "property set", propsText);
        lua_pushnil(L);
        return lua_gettop(L);
    }
    Ptr<Agent> agent = scene->CreateAgent(name, props, position, rotation, transient, hidden);
    if (!agent)
        NoteMissing("AgentCreate", "agent made for", name);
    PushAgent(L, agent.Get());
    return lua_gettop(L);
}

struct NamerContext
{
    // The index refers to the script's live stack, so the context is usable only while the
    // arguments of AgentDuplicate are still there. Index 0 means that no function was given, as
    // Lua positions start at 1.
    lua_State* mpState = nullptr;
    int mFunctionIndex = 0;
};

// Calls the script's naming function with the source's name; a raising function is noted and
// leaves the default name.
bool NameWithScriptFunction(void* pContext, const String& sourceName, String& out)
{
    NamerContext& context = *static_cast<NamerContext*>(pContext);
    lua_State* L = context.mpState;
    if (!L || context.mFunctionIndex == 0 || !lua_isfunction(L, context.mFunctionIndex))
        return false;
    // Each path below returns the stack to this height, so the function's index stays valid if the
    // naming is called again during the same duplication.
    const int top = lua_gettop(L);
    lua_pushvalue(L, context.mFunctionIndex);
    PushString(L, sourceName);
    // A protected call: an error in the script comes back as a status here and does not jump out
    // through the duplication in progress.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
    {
        NoteScriptError();
        lua_settop(L, top);
        return false;
    }
    // lua_isstring also accepts numbers, so a numeric result counts as a name.
    const bool named = lua_isstring(L, -1) != 0;
    // Copied out before the stack is restored, which removes the result. An empty string is then
    // refused in the return below.
    if (named)
        out = Str(L, -1);
    lua_settop(L, top);
    return named && !out.empty();
}

int AgentDuplicate(lua_State* L)
{
    const int count = lua_gettop(L);
    const String name = Str(L, 1);
    Ptr<Agent> source = SceneScript::ToAgent(L, 2);
    const bool withChildren = count >= 3 && Bool(L, 3);
    const bool keepParent = count >= 4 && Bool(L, 4);
    const bool copyValues = count >= 5 && Bool(L, 5);
    const bool classOption6 = count >= 6 && Bool(L, 6);
    const bool classOption7 = count >= 7 && Bool(L, 7);
    Ptr<Scene> target;
    if (count >= 8)
        target = ToOpenScene(L, 8);
    NamerContext namer;
    namer.mpState = L;
    namer.mFunctionIndex = count >= 9 ? 9 : 0;

    Ptr<Agent> copy;
    if (source)
    {
        if (!target)
            target = source->GetScene();
        Node* pParent = nullptr;
        // The source's parent is kept only for a copy in the same scene; a copy made in another
        // scene gets no parent here, even if the script asked to keep it.
        if (keepParent && target.Get() == source->GetScene() && source->mpNode)
            pParent = source->mpNode->GetParent();
        if (target)
            copy = target->DuplicateAgent(source, name, name, withChildren, copyValues, classOption6, classOption7,
                                          pParent, &NameWithScriptFunction, &namer);
    }
    // Cleared only after the duplication, because the naming function at position 9 is called from
    // inside it. Clearing the stack right after the argument reads would take the function away.
    lua_settop(L, 0);
    if (!copy)
        NoteScriptError();
    PushAgent(L, copy.Get());
    return lua_gettop(L);
}

int AgentDestroy(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // The deletion is queued with the agent's scene, not carried out here. An agent without a
    // scene is left alone.
    if (agent && agent->GetScene())
        agent->GetScene()->QueueAgentDelete(agent);
    return 0;
}

int AgentPreLoad(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (!agent || !agent->mpNode)
        return 0;
    float context = 0.0f;
    const MetaOperation fallback = Meta::GetDefaultOperation(eMetaOp54);
    // Walks the list of objects attached to the agent's node and performs the operation on each
    // entry that has both a type and an object.
    for (ObjOwner::ObjData* pData = agent->mpNode->GetFirstObjData(); pData; pData = pData->mpNext)
        if (pData->mpType && pData->mpObject)
            Meta::PerformOperation(pData->mpObject, pData->mpType, nullptr, eMetaOp54, fallback, &context);
    return 0;
}

int AgentGetName(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // A missing agent answers an empty string, not nil, so scripts can use the result as text
    // without a test.
    PushString(L, agent ? agent->GetName() : String());
    return lua_gettop(L);
}

int AgentSetName(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const String name = Str(L, 2);
    lua_settop(L, 0);
    if (!agent)
    {
        NoteScriptError();
        return 0;
    }
    agent->SetName(name);
    return 0;
}

const ScriptFunctionRegistration kAgentFunctions[] = {
    {"AgentExists", AgentExists},
    {"AgentFind", AgentFind},
    {"AgentCreate", AgentCreate},
    {"AgentDuplicate", AgentDuplicate},
    {"AgentDestroy", AgentDestroy},
    {"AgentPreLoad", AgentPreLoad},
    {"AgentGetName", AgentGetName},
    {"AgentSetName", AgentSetName},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiAgentList, nullptr, kAgentFunctions);
