#pragma once
// Two side records of a scene, made on first request and taken apart when the scene closes:
// the particle manager (the scene's particle emitters, affectors, buckets and affector groups)
// and the light-probe list. The particle and light-probe modules live in areas above the
// scene; they derive their objects from the link classes here and attach through the helpers
// at the end, which tolerate a scene that could not make its record.
#include <cstdint>

#include "core/LinkedList.h"
#include "core/Ptr.h"
#include "scene/ScenePtr.h"

class Scene;

// An emitter or affector module instance as its scene's manager lists it.
class ParticleManagerMember
{
public:
    ParticleManagerMember() = default;
    ParticleManagerMember(const ParticleManagerMember&) = delete;
    ParticleManagerMember& operator=(const ParticleManagerMember&) = delete;
    virtual ~ParticleManagerMember() = default;
    // Leaves the manager (unlink, drop the manager pointer, the key callbacks and the agent);
    // the object itself lives on with its agent.
    virtual void Detach() = 0;

    ParticleManagerMember* mpPrev = nullptr;
    ParticleManagerMember* mpNext = nullptr;
};

// A particle bucket or affector group: owned by the manager and deleted when it clears.
class ParticleManagerRecord
{
public:
    ParticleManagerRecord() = default;
    ParticleManagerRecord(const ParticleManagerRecord&) = delete;
    ParticleManagerRecord& operator=(const ParticleManagerRecord&) = delete;
    virtual ~ParticleManagerRecord() = default;

    ParticleManagerRecord* mpPrev = nullptr;
    ParticleManagerRecord* mpNext = nullptr;
};

class ParticleManager
{
public:
    explicit ParticleManager(Scene* pScene);
    ~ParticleManager() = default;
    ParticleManager(const ParticleManager&) = delete;
    ParticleManager& operator=(const ParticleManager&) = delete;

    // Emitters (first to last) detach, then affectors, then the buckets and affector groups
    // are deleted; the scene pointer is dropped last.
    void Clear();
    void DeleteBuckets();
    void DeleteAffectorGroups();

    void AddEmitter(ParticleManagerMember* pEmitter) { mEmitters.AddTail(pEmitter); }
    void RemoveEmitter(ParticleManagerMember* pEmitter) { mEmitters.Remove(pEmitter); }
    void AddAffector(ParticleManagerMember* pAffector) { mAffectors.AddTail(pAffector); }
    void RemoveAffector(ParticleManagerMember* pAffector) { mAffectors.Remove(pAffector); }
    // New buckets go to the end, new affector groups to the front.
    void AddBucket(ParticleManagerRecord* pBucket) { mBuckets.AddTail(pBucket); }
    void AddAffectorGroup(ParticleManagerRecord* pGroup) { mAffectorGroups.AddHead(pGroup); }

    Ptr<Scene> mpScene;
    LinkedList<ParticleManagerRecord> mBuckets;
    LinkedList<ParticleManagerRecord> mAffectorGroups;
    LinkedList<ParticleManagerMember> mEmitters;
    LinkedList<ParticleManagerMember> mAffectors;
};

// Pointers to the manager keep no count: the scene is its only owner.
inline void PtrAdjustRefCountNoOp3(ParticleManager*, int) {}
inline void PtrAdjustRefCount(ParticleManager* p, int delta)
{
    PtrAdjustRefCountNoOp3(p, delta);
}

// A light-probe module instance as its scene's list holds it.
class LightProbeListMember
{
public:
    LightProbeListMember() = default;
    LightProbeListMember(const LightProbeListMember&) = delete;
    LightProbeListMember& operator=(const LightProbeListMember&) = delete;
    virtual ~LightProbeListMember() = default;
    // Removes its callbacks, drops its agent, leaves the list and drops its list pointer.
    virtual void Detach() = 0;

    LightProbeListMember* mpPrev = nullptr;
    LightProbeListMember* mpNext = nullptr;
};

class LightProbeList
{
public:
    explicit LightProbeList(Scene* pScene);
    ~LightProbeList() = default;
    LightProbeList(const LightProbeList&) = delete;
    LightProbeList& operator=(const LightProbeList&) = delete;

    void PushBack(LightProbeListMember* pProbe) { mProbes.AddTail(pProbe); }
    bool Remove(LightProbeListMember* pProbe) { return mProbes.Remove(pProbe); }
    // Every probe detaches, first to last; then the scene pointer is dropped.
    void Clear();
    int32_t GetCount() const { return mProbes.GetCount(); }

    Ptr<Scene> mpScene;
    LinkedList<LightProbeListMember> mProbes;
};

inline void PtrAdjustRefCount(LightProbeList*, int) {}

// The attach steps of the modules: ask the scene for its record and link the object. When the
// record cannot be made the object is left unattached, with one console line, and false.
bool AttachParticleEmitter(Scene* pScene, ParticleManagerMember* pEmitter);
bool AttachParticleAffector(Scene* pScene, ParticleManagerMember* pAffector);
bool AttachLightProbe(Scene* pScene, LightProbeListMember* pProbe);

// Where the two records' memory comes from (the engine heap); tests install a refusing one.
using SceneRecordAllocator = void* (*)(size_t size, size_t alignment);
void SetSceneRecordAllocator(SceneRecordAllocator allocate);
