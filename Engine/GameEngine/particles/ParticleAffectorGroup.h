#pragma once
// A named group of affectors of one scene, flattened into the arrays a bucket's simulation
// applies to its particles: one summed force, attractors, kill planes with their kill-set
// table, and collision planes.
#include <cstdint>
#include <vector>

#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "scene/SceneRenderLists.h"

class ParticleAffector;
class ParticleEmitterState;

struct ParticleAttractorParams
{
    Vector3 mPosition = Vector3(0.0f, 0.0f, 0.0f);
    float mInvMaxDistance = 0.0f;
    float mStrength = 0.0f;
    float mLifeDrain = 0.0f;
};

struct ParticleKillPlaneParams
{
    float mPlane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t mKillSet = 0;
};

struct ParticleCollisionPlaneParams
{
    float mPlane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float mBounce = 0.0f;
    float mLifeDrain = 0.0f;
};

static_assert(sizeof(ParticleAttractorParams) == 24 && sizeof(ParticleKillPlaneParams) == 20 &&
              sizeof(ParticleCollisionPlaneParams) == 24);

// What a simulation step reads; the arrays are the group's own, or copies on the thread's fast
// temporary stack for a local-space bucket.
struct ParticleAffectorGroupParams
{
    Vector3 mForce = Vector3(0.0f, 0.0f, 0.0f);
    const ParticleAttractorParams* mpAttractors = nullptr;
    const ParticleKillPlaneParams* mpKillPlanes = nullptr;
    const ParticleCollisionPlaneParams* mpCollisionPlanes = nullptr;
    const uint32_t* mpKillSets = nullptr;
    uint32_t mAttractorCount = 0;
    uint32_t mKillPlaneCount = 0;
    uint32_t mCollisionPlaneCount = 0;
    uint32_t mKillSetCount = 0;

    // Into the emitter's space. False, with the view unchanged, when the thread's fast
    // temporary stack cannot hold the copies: the step then runs without the group.
    bool TransformToLocal(const ParticleEmitterState& state);
};

class ParticleAffectorGroup : public ParticleManagerRecord
{
public:
    ParticleAffectorGroup(ParticleManager* pManager, const Symbol& name);
    ~ParticleAffectorGroup() override;

    void AddAffector(ParticleAffector* pAffector);
    void RemoveAffector(ParticleAffector* pAffector);
    void MarkDirty() { mbDirty = true; }
    void Rebuild();
    void GetParams(ParticleAffectorGroupParams& out) const;

    ParticleManager* mpManager = nullptr;
    Symbol mName;
    std::vector<ParticleAffector*> mAffectors;
    DCArray<ParticleAttractorParams> mAttractors;
    DCArray<ParticleKillPlaneParams> mKillPlanes;
    DCArray<ParticleCollisionPlaneParams> mCollisionPlanes;
    DCArray<uint32_t> mKillSets;
    Vector3 mTotalForce = Vector3(0.0f, 0.0f, 0.0f);
    bool mbDirty = true;

private:
    void AddKillBox(const ParticleAffector& affector);
};

META_DESCRIBED(ParticleAttractorParams);
META_DESCRIBED(ParticleKillPlaneParams);
META_DESCRIBED(ParticleCollisionPlaneParams);

// The manager's group operations (the manager itself lives with the scene).
ParticleAffectorGroup* FindOrCreateParticleGroup(ParticleManager* pManager, const Symbol& name, bool create);
