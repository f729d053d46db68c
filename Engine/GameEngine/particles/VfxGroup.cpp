/*
 * Builds one particle emitter for each usable property set listed on an agent and keeps them in
 * step with that agent's properties. Attaching stores a new group on the agent's node and binds
 * three property keys to its setters; firing those callbacks once makes the first emitters by the
 * same path as later edits. A change to the list deletes and rebuilds the emitters, while the
 * other two setters adjust them in place.
 */
#include "particles/VfxGroup.h"

#include "meta/Meta.h"
#include "particles/ParticleEmitter.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"

namespace
{
struct VfxKeys
{
    Symbol mProperties{"VFX Properties"};
    Symbol mEnabled{"Emitters - Enabled"};
    Symbol mEffectScale{"Emitters - Effect Scale"};
};

const VfxKeys& VfxGroupKeys()
{
    static const VfxKeys sKeys;
    return sKeys;
}
} // namespace

META_DESCRIBE(VfxGroup)
{
    b.Name("VfxGroup");
}

VfxGroup::~VfxGroup()
{
    ClearEmitters();
    // The callbacks were bound with this group as their target; left in place, the set could call
    // into a deleted object.
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
    mpAgent = nullptr;
}

void VfxGroup::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(VfxGroupKeys().mProperties, DCArray<Handle<PropertySet>>(), true);
    set.SetKeyValue(VfxGroupKeys().mEnabled, true, true);
    set.SetKeyValue(VfxGroupKeys().mEffectScale, 1.0f, true);
}

void VfxGroup::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    auto* pGroup = new VfxGroup();
    pGroup->Initialize(agent);
    agent->mpNode->AddObjData(pGroup, Symbol());
}

void VfxGroup::Initialize(const Ptr<Agent>& agent)
{
    // Set before the callbacks run, because SetVfxProperties skips every handle while there is no
    // agent.
    mpAgent = agent.Get();
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, VfxGroupKeys().mProperties, this, &VfxGroup::SetVfxProperties);
    BindModuleKey(*pProps, VfxGroupKeys().mEnabled, this, &VfxGroup::SetEmittersEnabled);
    BindModuleKey(*pProps, VfxGroupKeys().mEffectScale, this, &VfxGroup::SetEmittersEffectScale);
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

void VfxGroup::SetVfxProperties(const DCArray<Handle<PropertySet>>& sets)
{
    // The value may be our own copy: take it before clearing.
    DCArray<Handle<PropertySet>> wanted(sets);
    ClearEmitters();
    // ClearEmitters also emptied this list, so it can be filled only now.
    mVfxProperties = wanted;
    for (int32_t i = 0; i < mVfxProperties.GetSize(); ++i)
    {
        const Handle<PropertySet>& handle = mVfxProperties[i];
        // Skipped handles stay in mVfxProperties, so indices there need not match mEmitters: if
        // the first of two sets is not loaded, emitter 0 comes from entry 1.
        if (!mpAgent || handle.IsEmpty() || !GetPropertySetOf(handle))
            continue;
        auto* pEmitter = new ParticleEmitter();
        pEmitter->Initialize(Ptr<Agent>(mpAgent), handle);
        Owned owned;
        owned.mpEmitter = pEmitter;
        owned.mhProps = handle;
        if (!mEmitters.Add(owned))
            delete pEmitter;
    }
}

void VfxGroup::SetEmittersEnabled(const bool& on)
{
    mbEmittersEnabled = on;
    for (Owned& owned : mEmitters)
        if (owned.mpEmitter)
            owned.mpEmitter->SetEnabled(on);
}

void VfxGroup::SetEmittersEffectScale(const float& scale)
{
    mEmittersEffectScale = scale;
    for (Owned& owned : mEmitters)
        if (owned.mpEmitter)
            owned.mpEmitter->SetEffectScale(scale);
}

void VfxGroup::ClearEmitters()
{
    for (Owned& owned : mEmitters)
    {
        // The handle is kept beside the emitter for this step: callbacks bound to the emitter's
        // address must go before the emitter does.
        if (PropertySet* pProps = GetPropertySetOf(owned.mhProps))
            pProps->RemoveAllCallbacks(owned.mpEmitter);
        delete owned.mpEmitter;
        owned.mpEmitter = nullptr;
    }
    mEmitters.Clear();
    mVfxProperties.Clear();
}
