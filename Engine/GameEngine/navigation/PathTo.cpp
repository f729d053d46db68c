/*
 * Keeps an agent's walking settings in step with its properties and adds up the distance it has
 * walked. AttachModule hangs the object on the agent's node, where Find looks it up; SetAgent
 * connects the property keys to the setters, which then run whenever callbacks are delivered. Data
 * flows back the other way in RecordWalk, which writes the new total to the key.
 */
#include "navigation/PathTo.h"

#include "meta/Meta.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"

namespace
{
const Symbol& ScriptEnforcedKey()
{
    static const Symbol sKey("Enable Path To (script-enforced)");
    return sKey;
}
const Symbol& EnablePathingKey()
{
    static const Symbol sKey("Enable Pathing");
    return sKey;
}
const Symbol& DistanceTraveledKey()
{
    static const Symbol sKey("Distance Traveled");
    return sKey;
}
const Symbol& MaxPathLengthKey()
{
    static const Symbol sKey("Max Path Length");
    return sKey;
}
const Symbol& WalkRadiusKey()
{
    static const Symbol sKey("Walk Radius");
    return sKey;
}
const Symbol& UseDirectionKey()
{
    static const Symbol sKey("Use Direction");
    return sKey;
}

} // namespace

META_DESCRIBE(PathTo)
{
    b.Name("PathTo");
    b.Lifecycle(&MetaLifecycle<PathTo>::kTable);
    b.Member("mEnablePathing", &PathTo::mEnablePathing);
    b.Member("mDistanceTraveled", &PathTo::mDistanceTraveled);
    b.Member("mMaxPathLength", &PathTo::mMaxPathLength);
    b.Member("mRadius", &PathTo::mRadius);
    b.Member("mUseDir", &PathTo::mUseDir);
}

PathTo::~PathTo()
{
    // The callbacks hold this object's address, so they must go before it does; the agent is still
    // needed here to reach its properties.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    mpAgent = nullptr;
}

void PathTo::Register(PropertySet& set)
{
    // This key only gets a default: SetAgent binds the other five, so no field mirrors it.
    set.SetKeyValue(ScriptEnforcedKey(), true, true);
    set.SetKeyValue(EnablePathingKey(), true, true);
    set.SetKeyValue(DistanceTraveledKey(), 0.0f, true);
    set.SetKeyValue(MaxPathLengthKey(), 1000.0f, true);
    set.SetKeyValue(WalkRadiusKey(), 0.5f, true);
    set.SetKeyValue(UseDirectionKey(), Vector3(0.0f, 0.0f, 1.0f), true);
}

void PathTo::AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    PathTo* pPathTo = new PathTo();
    pPathTo->SetAgent(agent);
    agent->mpNode->AddObjData(pPathTo, Symbol());
}

void PathTo::SetAgent(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* pProps = LoadedAgentProps(agent);
    // Without loaded properties the fields keep their initial values, with pathing off and all
    // numbers 0, not the defaults that Register writes.
    if (!pProps)
        return;
    BindModuleKey(*pProps, EnablePathingKey(), this, &PathTo::SetEnablePathing);
    BindModuleKey(*pProps, DistanceTraveledKey(), this, &PathTo::SetDistanceTraveled);
    BindModuleKey(*pProps, MaxPathLengthKey(), this, &PathTo::SetMaxPathLength);
    BindModuleKey(*pProps, WalkRadiusKey(), this, &PathTo::SetRadius);
    BindModuleKey(*pProps, UseDirectionKey(), this, &PathTo::SetUseDir);
    // Must follow the binds, since it pushes the present values through the setters just
    // connected.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

PathTo* PathTo::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<PathTo>(Symbol()) : nullptr;
}

void PathTo::RecordWalk(float distance)
{
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    // Written as a negated comparison so that a NaN distance is turned away along with zero and
    // negative ones.
    if (!pProps || !(distance > 0.0f))
        return;
    // The key's callback runs in the frame's deferred pass; the field follows at once so that a
    // second walk ending in the same frame adds to this one.
    mDistanceTraveled += distance;
    // Walks of 2 and 3 in one frame write 2 and then 5; had the field waited for its callback, the
    // second write would have been 3.
    pProps->SetKeyValue(DistanceTraveledKey(), mDistanceTraveled, true);
}

void PathTo::Install()
{
    GetMetaClassDescription<PathTo>();
    SetAgentModuleAttach("PathTo", &PathTo::AttachModule);
    SetAgentModuleDefaults("module_path_to.prop", &PathTo::Register);
}
