#pragma once
// The affector module: turns an agent into a force, an attractor, a kill plane, a kill box or a
// collision plane for the particles of the affector groups it names. It keeps its agent's
// placement and its key values; the groups fold them into arrays the buckets apply.
#include <cstdint>

#include "core/Matrix4.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "meta/MetaFwd.h"
#include "meta/Enumerations.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "scene/Node.h"
#include "scene/ScenePtr.h"
#include "scene/SceneRenderLists.h"

class Agent;
class PropertySet;
class Scene;

enum ParticleAffectorType : int32_t
{
    eParticleAffector_Force = 1,
    eParticleAffector_Attractor = 2,
    eParticleAffector_KillPlane = 3,
    eParticleAffector_KillBox = 4,
    eParticleAffector_CollisionPlane = 5,
};

class ParticleAffector : public NodeListener, public ParticleManagerMember
{
public:
    ParticleAffector() = default;
    ~ParticleAffector() override;
    ParticleAffector(const ParticleAffector&) = delete;
    ParticleAffector& operator=(const ParticleAffector&) = delete;

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void Initialize(const Ptr<Agent>& agent);
    void Detach() override;
    void NodeChanged() override { mbTransformChanged = true; }
    // Follows the node and tells the groups when anything changed.
    void Update();

    void SetGroups(const Set<Symbol>& groups);
    void SetEnabled(const bool& on);
    void SetType(const EnumParticleAffectorType& type);
    void SetForceStrength(const float& value);
    void SetAttractorStrength(const float& value);
    void SetAttractorLifeDrain(const float& value);
    void SetAttractorMaxDistance(const float& value);
    void SetKillVolumeExtents(const Vector3& value);
    void SetKillInside(const bool& on);
    void SetColliderBounce(const float& value);
    void SetColliderLifeDrain(const float& value);

    Ptr<Scene> mpScene;
    ParticleManager* mpParticleManager = nullptr;
    Agent* mpAgent = nullptr;
    Set<Symbol> mGroups;
    int32_t mType = eParticleAffector_Attractor;
    Matrix4 mWorldMatrix;
    Vector3 mWorldPosition = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mDirection = Vector3(0.0f, 0.0f, 0.0f);
    float mForceStrength = 0.0f;
    float mAttractorMaxDistance = 0.0f;
    float mAttractorStrength = 0.0f;
    float mAttractorLifeDrain = 0.0f;
    Vector3 mKillVolumeExtents = Vector3(0.0f, 0.0f, 0.0f);
    float mColliderBounce = 0.0f;
    float mColliderLifeDrain = 0.0f;
    bool mbKillInside = false;
    bool mbEnabled = false;
    bool mbTransformChanged = true;
    bool mbParamsChanged = true;

private:
    void LeaveGroups();
};

META_DESCRIBED(ParticleAffector);
