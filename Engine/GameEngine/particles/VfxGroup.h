#pragma once
// The effect-group module: one agent carries a whole effect of several emitters, one per
// property set listed in "VFX Properties". The group owns its emitters and switches and scales
// them together.
#include <cstdint>

#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class Agent;
class ParticleEmitter;
class PropertySet;

class VfxGroup
{
public:
    VfxGroup() = default;
    ~VfxGroup();
    // A copy would share (and free twice) the emitters.
    VfxGroup(const VfxGroup&) = delete;
    VfxGroup& operator=(const VfxGroup&) = delete;

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void Initialize(const Ptr<Agent>& agent);

    void SetVfxProperties(const DCArray<Handle<PropertySet>>& sets);
    void SetEmittersEnabled(const bool& on);
    void SetEmittersEffectScale(const float& scale);
    void ClearEmitters();

    int32_t GetEmitterCount() const { return mEmitters.GetSize(); }
    ParticleEmitter* GetEmitter(int32_t index) const { return mEmitters[index].mpEmitter; }
    const Handle<PropertySet>& GetEmitterProps(int32_t index) const { return mEmitters[index].mhProps; }

    bool mbEmittersEnabled = false;
    float mEmittersEffectScale = 1.0f;
    Agent* mpAgent = nullptr;
    DCArray<Handle<PropertySet>> mVfxProperties;

private:
    // An emitter and the set it was made from.
    struct Owned
    {
        ParticleEmitter* mpEmitter = nullptr;
        Handle<PropertySet> mhProps;
    };
    DCArray<Owned> mEmitters;
    friend struct MetaDescriber<VfxGroup>;
};

META_DESCRIBED(VfxGroup);
