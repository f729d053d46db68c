#pragma once
// What the agent script functions share: how an agent reaches scripts, the silent script-error
// note and the degree factor of script angles.
#include "core/Transform.h"
#include "lua.hpp"
#include "scene/Node.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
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

// The open scene an argument designates (a name, a scene object or an agent's scene); null for
// a scene that is not open, so a query never works on one that is merely loaded or closed.
inline Ptr<Scene> ToOpenScene(lua_State* L, int index)
{
    Ptr<Scene> scene = SceneScript::ToScene(L, index);
    return scene && scene->IsActive() ? scene : Ptr<Scene>();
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
// Places the node at a world position: relative to its parent's world frame when it has one.
inline void SetNodeWorldPosition(Node* pNode, const Vector3& world)
{
    Transform local = pNode->GetLocalTransform();
    if (Node* pParent = pNode->GetParent())
    {
        const Transform& parent = pParent->GetGlobalTransform();
        local.mTrans = (world - parent.mTrans) * parent.mRot.Conjugate();
    }
    else
        local.mTrans = world;
    pNode->SetLocalTransform(local);
    pNode->Invalidate();
}
} // namespace AgentScript
