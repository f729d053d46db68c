// Script functions that show, hide and bump screen overlays (the loading screen among them) and
// read the spawn counters of an agent's particle emitter.
#include "lua.hpp"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleTypes.h"
#include "platform/GlobalPrefsObject.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3OverlayData.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/ObjOwner.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// The argument is read only once the overlay is known to load.
int OverlayShowLoadingScreen(lua_State* L)
{
    const HandleBase& overlay = GetLoadingScreenOverlay().GetHandle();
    // With no loading screen overlay, or one that does not load, the call does nothing.
    if (!overlay.IsEmpty() && overlay.GetObject())
    {
        const Symbol name = overlay.GetObjectName();
        // False does not hide the overlay through Show, as OverlayShow does, but passes it to
        // HoldForFrames.
        if (ScriptArgs::Bool(L, 1))
            OverlayManager::Show(name, 0);
        else
            OverlayManager::HoldForFrames(name);
    }
    lua_settop(L, 0);
    return 0;
}

// OverlayShow(overlay, show): Show takes 0 to show and 2 to hide. An overlay that does not load is
// left alone either way.
int OverlayShow(lua_State* L)
{
    Handle<R3OverlayData> overlay = ScriptManager::ToHandle<R3OverlayData>(L, 1);
    const bool show = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (!overlay.IsEmpty() && overlay.GetObject())
        OverlayManager::Show(overlay.GetObjectName(), show ? 0 : 2);
    return 0;
}

// Bumps an overlay by a number. The manager's function is a template argument, so each instance is
// a plain Lua function that can stand in the table below.
template <void (*Queue)(const Symbol&, float)>
int QueueBump(lua_State* L)
{
    Handle<R3OverlayData> overlay = ScriptManager::ToHandle<R3OverlayData>(L, 1);
    const float amount = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    // Tests only that the handle is not empty; unlike OverlayShow, it does not ask for the object.
    if (!overlay.IsEmpty())
        Queue(overlay.GetObjectName(), amount);
    return 0;
}

// The first emitter attached to the agent's node, whatever its name.
ParticleEmitter* FirstEmitter(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    // Clears the stack for the callers, which then push their result as the only value.
    lua_settop(L, 0);
    Node* pNode = agent ? agent->mpNode.Get() : nullptr;
    MetaClassDescription* pType = GetMetaClassDescription<ParticleEmitter>();
    // Types are compared by pointer, so only an object registered as exactly this type matches.
    // Without a node the loop does not run and the result is null.
    for (ObjOwner::ObjData* p = pNode ? pNode->GetFirstObjData() : nullptr; p; p = p->mpNext)
        if (p->mpType == pType && p->mpObject)
            return static_cast<ParticleEmitter*>(p->mpObject);
    return nullptr;
}

// ParticleEmitterGetCount(agent): reads the total and leaves it unchanged. No agent, no emitter
// and an emitter without state all give 0.
int ParticleEmitterGetCount(lua_State* L)
{
    ParticleEmitter* pEmitter = FirstEmitter(L);
    ParticleEmitterState* pState = pEmitter ? pEmitter->GetState() : nullptr;
    lua_pushnumber(L, pState ? pState->mTotalSpawnCount.load() : 0);
    return 1;
}

// ParticleEmitterGetAndResetSpawnCounter(agent): this counter is separate from the total above,
// and reading takes it, so two scripts polling one emitter would each see only part of the spawns.
int ParticleEmitterGetAndResetSpawnCounter(lua_State* L)
{
    ParticleEmitter* pEmitter = FirstEmitter(L);
    lua_pushnumber(L, pEmitter ? pEmitter->TakeSpawnCounter() : 0);
    return 1;
}

const ScriptFunctionRegistration kOverlayParticleFunctions[] = {
    {"OverlayShowLoadingScreen", OverlayShowLoadingScreen},
    {"OverlayShow", OverlayShow},
    {"OverlayBump", QueueBump<&OverlayManager::Bump>},
    {"OverlayBumpOnHitch", QueueBump<&OverlayManager::BumpOnHitch>},
    {"ParticleEmitterGetCount", ParticleEmitterGetCount},
    {"ParticleEmitterGetAndResetSpawnCounter", ParticleEmitterGetAndResetSpawnCounter},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiOverlayParticleList, nullptr, kOverlayParticleFunctions);
