/*
 * Ties an agent's placement and key values to the particle groups it names. AttachToAgent makes
 * the affector; Initialize finds the scene's manager, listens to the node and binds the keys to
 * the setters. From then on NodeChanged and the setters raise flags, and Update, which
 * UpdateParticleManager runs before the groups rebuild, turns those flags into fresh world data
 * and dirty groups. Detach unbinds the keys and leaves the groups.
 */
#include "particles/ParticleAffector.h"

#include <cmath>

#include "meta/Meta.h"
#include "particles/ParticleAffectorGroup.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"

namespace
{
struct AffectorKeys
{
    Symbol mGroups{"Affector - Groups"};
    Symbol mEnabled{"Affector - Enabled"};
    Symbol mType{"Affector - Type"};
    Symbol mExtents{"KillVolume - Extents"};
    Symbol mAttractorStrength{"Attractor - Strength"};
    Symbol mAttractorLifeDrain{"Attractor - Life Drain"};
    Symbol mColliderBounce{"Collider - Bounce"};
    Symbol mColliderLifeDrain{"Collider - Life Drain"};
    Symbol mMaxDistance{"Attractor - Max Distance"};
    Symbol mForceStrength{"Force - Strength"};
    Symbol mKillInside{"KillVolume - Kill Inside"};
};

// The static is built on the first call, so the key names are not made during program start-up,
// and later calls reuse the same symbols.
const AffectorKeys& Keys()
{
    static const AffectorKeys sKeys;
    return sKeys;
}

template <class T>
void StoreChanged(T& field, const T& value, bool& changed)
{
    // An equal value leaves the flag alone, so writing a key again with the same value costs no
    // group rebuild. The flag is raised here and lowered in Update.
    if (field != value)
    {
        field = value;
        changed = true;
    }
}

// Life drains are never negative (nor not-a-number).
void StoreDrain(float& field, float value, bool& changed)
{
    if (value == field)
        return;
    // A comparison with not-a-number is false, so it ends as 0 just like a negative value: -0.5 is
    // stored as 0.
    field = value >= 0.0f ? value : 0.0f;
    changed = true;
}
} // namespace

META_DESCRIBE(ParticleAffector)
{
    b.Name("ParticleAffector");
}

ParticleAffector::~ParticleAffector() { Detach(); }

void ParticleAffector::CreateModuleProps(PropertySet& set)
{
    const AffectorKeys& k = Keys();
    EnumParticleAffectorType type;
    type.mVal = eParticleAffector_Attractor;
    set.SetKeyValue(k.mGroups, Set<Symbol>(), true);
    set.SetKeyValue(k.mEnabled, true, true);
    set.SetKeyValue(k.mType, type, true);
    set.SetKeyValue(k.mExtents, Vector3(0.5f, 0.5f, 0.5f), true);
    set.SetKeyValue(k.mAttractorStrength, 1.0f, true);
    set.SetKeyValue(k.mAttractorLifeDrain, 0.0f, true);
    set.SetKeyValue(k.mColliderBounce, 1.0f, true);
    set.SetKeyValue(k.mColliderLifeDrain, 0.0f, true);
    set.SetKeyValue(k.mMaxDistance, 10.0f, true);
    set.SetKeyValue(k.mForceStrength, 1.0f, true);
    set.SetKeyValue(k.mKillInside, true, true);
}

void ParticleAffector::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    auto* pAffector = new ParticleAffector();
    pAffector->Initialize(agent);
    agent->mpNode->AddObjData(pAffector, Symbol());
}

void ParticleAffector::Initialize(const Ptr<Agent>& agent)
{
    Scene* pScene = agent ? agent->GetScene() : nullptr;
    mpScene = pScene;
    mpAgent = agent.Get();
    // The manager must be known before the callbacks run below, because SetGroups joins groups
    // through it. With a null manager no group is found or made and the names are merely
    // remembered.
    if (pScene && AttachParticleAffector(pScene, this))
        mpParticleManager = pScene->GetParticleManager();
    if (agent && agent->mpNode)
        agent->mpNode->AddListener(this);
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    const AffectorKeys& k = Keys();
    BindModuleKey(*pProps, k.mGroups, this, &ParticleAffector::SetGroups);
    BindModuleKey(*pProps, k.mEnabled, this, &ParticleAffector::SetEnabled);
    BindModuleKey(*pProps, k.mForceStrength, this, &ParticleAffector::SetForceStrength);
    BindModuleKey(*pProps, k.mAttractorStrength, this, &ParticleAffector::SetAttractorStrength);
    BindModuleKey(*pProps, k.mAttractorLifeDrain, this, &ParticleAffector::SetAttractorLifeDrain);
    BindModuleKey(*pProps, k.mMaxDistance, this, &ParticleAffector::SetAttractorMaxDistance);
    BindModuleKey(*pProps, k.mType, this, &ParticleAffector::SetType);
    BindModuleKey(*pProps, k.mExtents, this, &ParticleAffector::SetKillVolumeExtents);
    BindModuleKey(*pProps, k.mKillInside, this, &ParticleAffector::SetKillInside);
    BindModuleKey(*pProps, k.mColliderBounce, this, &ParticleAffector::SetColliderBounce);
    BindModuleKey(*pProps, k.mColliderLifeDrain, this, &ParticleAffector::SetColliderLifeDrain);
    // Runs the callbacks bound above, so the members take the keys' present values. Before this
    // they hold the header's defaults, with the affector disabled.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

void ParticleAffector::LeaveGroups()
{
    // Looks groups up without creating them, since a group that does not exist has nothing to
    // leave. mGroups must still hold the old names here.
    for (const Symbol& name : mGroups)
        if (ParticleAffectorGroup* pGroup = FindOrCreateParticleGroup(mpParticleManager, name, false))
            pGroup->RemoveAffector(this);
}

void ParticleAffector::Detach()
{
    // Callbacks go first, so a key change can no longer reach an affector that is being taken
    // apart. Clearing both pointers makes a second Detach, such as the destructor's, do nothing.
    if (mpAgent)
    {
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
        mpAgent = nullptr;
    }
    if (mpParticleManager)
    {
        // The groups keep raw pointers to this affector, and LeaveGroups finds them through
        // mpParticleManager, so it must run before that pointer is cleared.
        LeaveGroups();
        mpParticleManager->RemoveAffector(this);
        mpParticleManager = nullptr;
    }
}

void ParticleAffector::Update()
{
    if (mbTransformChanged && mpAgent)
    {
        mWorldPosition = mpAgent->GetWorldPosition();
        const Transform& world = mpAgent->GetWorldTransform();
        // The direction is the local +Z axis turned by the agent's world rotation. A move counts
        // as a parameter change too, because the groups store world positions and planes.
        mDirection = Vector3(0.0f, 0.0f, 1.0f) * world.mRot;
        mWorldMatrix = Matrix4::FromRotationTranslation(world.mRot, world.mTrans);
        mbTransformChanged = false;
        mbParamsChanged = true;
    }
    if (mbParamsChanged)
    {
        for (const Symbol& name : mGroups)
            if (ParticleAffectorGroup* pGroup = FindOrCreateParticleGroup(mpParticleManager, name, false))
                pGroup->MarkDirty();
        mbParamsChanged = false;
    }
}

void ParticleAffector::SetGroups(const Set<Symbol>& groups)
{
    // Leaving by the old names first keeps the affector from standing twice in a group that is in
    // both sets, as AddAffector does not look for duplicates.
    LeaveGroups();
    for (const Symbol& name : groups)
        if (ParticleAffectorGroup* pGroup = FindOrCreateParticleGroup(mpParticleManager, name, true))
            pGroup->AddAffector(this);
    // If the caller passes mGroups itself, clearing it would empty the source as well.
    if (&groups != &mGroups)
    {
        mGroups.clear();
        mGroups.insert(groups.begin(), groups.end());
    }
    mbParamsChanged = true;
}

void ParticleAffector::SetEnabled(const bool& on) { StoreChanged(mbEnabled, on, mbParamsChanged); }
void ParticleAffector::SetType(const EnumParticleAffectorType& type) { StoreChanged(mType, type.mVal, mbParamsChanged); }
void ParticleAffector::SetForceStrength(const float& value) { StoreChanged(mForceStrength, value, mbParamsChanged); }
void ParticleAffector::SetAttractorStrength(const float& value)
{
    StoreChanged(mAttractorStrength, value, mbParamsChanged);
}
void ParticleAffector::SetAttractorLifeDrain(const float& value) { StoreDrain(mAttractorLifeDrain, value, mbParamsChanged); }
void ParticleAffector::SetAttractorMaxDistance(const float& value)
{
    StoreChanged(mAttractorMaxDistance, value, mbParamsChanged);
}
void ParticleAffector::SetKillVolumeExtents(const Vector3& value)
{
    // Changes shorter than 0.0001 are ignored (its square is 1e-8). The comparison is with the
    // stored value, so small steps in one direction add up until one gets through.
    if ((value - mKillVolumeExtents).LengthSquared() < 1e-8f)
        return;
    mKillVolumeExtents = value;
    mbParamsChanged = true;
}
void ParticleAffector::SetKillInside(const bool& on) { StoreChanged(mbKillInside, on, mbParamsChanged); }
void ParticleAffector::SetColliderBounce(const float& value) { StoreChanged(mColliderBounce, value, mbParamsChanged); }
void ParticleAffector::SetColliderLifeDrain(const float& value) { StoreDrain(mColliderLifeDrain, value, mbParamsChanged); }
