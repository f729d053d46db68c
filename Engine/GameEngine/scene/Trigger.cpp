#include "scene/Trigger.h"

#include <algorithm>
#include <new>

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/FunctionBase.h"
#include "core/Geometry.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"

META_DESCRIBE(Trigger)
{
    b.Name("Trigger");
    b.Member("mEnteredCallback", &Trigger::mEnteredCallback);
    b.Member("mExitedCallback", &Trigger::mExitedCallback);
    b.Member("mTargetName", &Trigger::mTargetName);
    b.Member("mbEnabled", &Trigger::mbEnabled);
}

namespace
{
TriggerSelectables* spSelectables = nullptr;

enum TriggerKey
{
    eKey_Entered,
    eKey_Exited,
    eKey_Target,
    eKey_Enabled,
};

const Symbol& Key(TriggerKey key)
{
    static const Symbol sKeys[] = {Symbol("Trigger Entered Callback"), Symbol("Trigger Exited Callback"),
                                   Symbol("Trigger Target Name"), Symbol("Trigger Enabled")};
    return sKeys[key];
}

// Calls the global script function when it exists, as a new script thread, with the agents as
// arguments (null entries end the list). Answers whether the function existed.
bool CallGlobal(const String& name, Agent* pFirst, Agent* pSecond)
{
    lua_State* L = ScriptManager::GetState();
    if (!L || name.empty())
        return false;
    const int top = lua_gettop(L);
    lua_getglobal(L, name.c_str());
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return false;
    }
    const int function = lua_gettop(L);
    for (Agent* pAgent : {pFirst, pSecond})
    {
        if (!pAgent)
            break;
        if (!SceneScript::PushValue(L, pAgent, GetMetaClassDescription<Agent>()))
            lua_pushnil(L);
    }
    ScriptManager::CallFunction(L, function);
    lua_settop(L, top);
    return true;
}

Transform WorldTransformOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform() : Transform();
}
} // namespace

struct Trigger::OwnBox
{
    BoundingBox mBox;
    Transform mXform;
};

LinkedList<Trigger>& Trigger::GetList()
{
    static LinkedList<Trigger> sList;
    return sList;
}

Trigger::Trigger()
{
    GetList().AddTail(this);
}

Trigger::~Trigger()
{
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    GetList().Remove(this);
}

void Trigger::SetAgent(const Ptr<Agent>& agent)
{
    if (PropertySet* pOld = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pOld->RemoveAllCallbacks(this);
    mpAgent = agent;
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    if (!pProps)
        return;
    pProps->AddKeyCallback(Key(eKey_Entered), MakeMethodCallback(this, &Trigger::SetEnteredCallback));
    pProps->AddKeyCallback(Key(eKey_Exited), MakeMethodCallback(this, &Trigger::SetExitedCallback));
    pProps->AddKeyCallback(Key(eKey_Target), MakeMethodCallback(this, &Trigger::SetTargetName));
    pProps->AddKeyCallback(Key(eKey_Enabled), MakeMethodCallback(this, &Trigger::SetEnabled));
    pProps->CallAllCallbacks(this);
}

bool Trigger::IsInside(const Selectable* pSelectable) const
{
    return std::find(mInside.begin(), mInside.end(), pSelectable) != mInside.end();
}

void Trigger::UpdateAll()
{
    TriggerSelectables* pSelectables = spSelectables;
    if (!pSelectables)
        return;
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger;)
    {
        if (pTrigger->mbEnabled)
            pTrigger->Update(*pSelectables);
        pTrigger = pTrigger->mpNext;
    }
}

void Trigger::Update(TriggerSelectables& selectables)
{
    Agent* pOwnAgent = mpAgent.Get();
    if (!pOwnAgent)
        return;
    Selectable* pOwn = selectables.Find(pOwnAgent);
    if (!pOwn)
        return;
    Scene* pScene = pOwnAgent->GetScene();
    // The own box is placed once per pass; callbacks run after each test, so it is re-read
    // after any of them fired.
    OwnBox own{selectables.GetBox(pOwn), WorldTransformOf(pOwnAgent)};
    if (!mTargetName.empty())
    {
        if (!pScene)
            return;
        Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(mTargetName));
        if (!pInfo || !pInfo->mpAgent || pInfo->mpAgent.Get() == pOwnAgent)
            return;
        if (Selectable* pTarget = selectables.Find(pInfo->mpAgent.Get()))
            Test(selectables, own, pTarget);
        return;
    }
    for (Selectable* pCandidate = selectables.GetFirst(); pCandidate;)
    {
        // Read before testing: a callback may add selectables (they join at the end).
        Selectable* pNext = selectables.GetNext(pCandidate);
        if (pCandidate != pOwn)
        {
            Agent* pAgent = selectables.GetAgent(pCandidate);
            if (pAgent && pAgent->GetScene() == pScene && Test(selectables, own, pCandidate))
            {
                own.mBox = selectables.GetBox(pOwn);
                own.mXform = WorldTransformOf(pOwnAgent);
            }
        }
        pCandidate = pNext;
    }
}

bool Trigger::Test(TriggerSelectables& selectables, const OwnBox& own, Selectable* pCandidate)
{
    Agent* pAgent = selectables.GetAgent(pCandidate);
    if (!pAgent)
        return false;
    const auto found = std::find(mInside.begin(), mInside.end(), pCandidate);
    const bool wasInside = found != mInside.end();
    bool inside = false;
    if (!pAgent->mbHidden)
        inside = OrientedBoxesIntersect(own.mBox, own.mXform, selectables.GetBox(pCandidate), WorldTransformOf(pAgent));
    if (inside && !wasInside)
    {
        mInside.push_back(pCandidate);
        Fire(selectables, pCandidate, true);
        return true;
    }
    if (!inside && wasInside)
    {
        mInside.erase(found);
        Fire(selectables, pCandidate, false);
        return true;
    }
    return false;
}

void Trigger::Fire(TriggerSelectables& selectables, Selectable* pCandidate, bool entry)
{
    Agent* pAgent = selectables.GetAgent(pCandidate);
    Ptr<Agent> own = mpAgent;
    if (!pAgent || !own)
        return;
    const String& name = entry ? mEnteredCallback : mExitedCallback;
    if (!name.empty())
    {
        if (!mTargetName.empty())
            CallGlobal(name, own.Get(), nullptr);
        else
            CallGlobal(name, pAgent, own.Get());
        return;
    }
    String defaultName = pAgent->GetName();
    defaultName += entry ? "Entered" : "Exited";
    defaultName += own->GetName();
    CallGlobal(defaultName, nullptr, nullptr);
}

void Trigger::ForgetAgent(Agent* pAgent)
{
    TriggerSelectables* pSelectables = spSelectables;
    if (!pAgent || !pSelectables)
        return;
    Selectable* pSelectable = pSelectables->Find(pAgent);
    if (!pSelectable)
        return;
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext)
    {
        if (pTrigger->mpAgent.Get() == pAgent)
            continue;
        std::vector<Selectable*>& inside = pTrigger->mInside;
        inside.erase(std::remove(inside.begin(), inside.end(), pSelectable), inside.end());
    }
}

void Trigger::ClearAllInside()
{
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext)
        pTrigger->mInside.clear();
}

Trigger* Trigger::Find(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<Trigger>(Symbol());
}

void Trigger::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    Trigger* pTrigger = new (std::nothrow) Trigger();
    if (!pTrigger)
        return;
    pTrigger->SetAgent(agent);
    agent->mpNode->AddObjData(pTrigger, Symbol());
}

void Trigger::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Game Selectable"), false);
    set.SetKeyValue(Symbol("Selection Color"), Color(1.0f, 0.25f, 0.25f, 1.0f));
    set.SetKeyValue(Symbol("Extents Max"), Vector3(0.5f, 0.25f, 0.5f));
    set.SetKeyValue(Symbol("Extents Min"), Vector3(-0.5f, 0.0f, -0.5f));
    set.SetKeyValue(Key(eKey_Entered), String());
    set.SetKeyValue(Key(eKey_Exited), String());
    set.SetKeyValue(Key(eKey_Target), String());
    set.SetKeyValue(Key(eKey_Enabled), true);
}

void Trigger::SetSelectables(TriggerSelectables* pSelectables)
{
    spSelectables = pSelectables;
}

TriggerSelectables* Trigger::GetSelectables()
{
    return spSelectables;
}

void Trigger::Install()
{
    GetMetaClassDescription<Trigger>();
    Agent::Hooks hooks = Agent::GetHooks();
    hooks.mpForgetAgent = &Trigger::ForgetAgent;
    Agent::SetHooks(hooks);
}
