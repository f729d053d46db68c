/*
 * Creates, empties and frees the two records a scene keeps for rendering: its particle manager and
 * its light-probe list. A record is built on first demand, usually when the first emitter,
 * affector or probe is attached, and lives until the scene destroys it. Members are linked in but
 * not owned, so emptying a record detaches them, while the particle manager's buckets and affector
 * groups are deleted with it. Creation can fail; attaching then reports to the console and returns
 * false.
 */
#include "scene/SceneRenderLists.h"

#include <new>

#include "core/Console.h"
#include "core/Heap.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"

namespace
{
void* HeapRecord(size_t size, size_t alignment)
{
    return Heap::Allocate(size, alignment);
}

// DestroyRecord returns memory through Heap::Free, so a replacement allocator must hand out memory
// that Heap::Free accepts. It may return null, which the callers handle.
SceneRecordAllocator sAllocate = &HeapRecord;

template <class T>
T* MakeRecord(Scene* pScene)
{
    // Alignment is raised to at least 16: a type that needs 8 gets 16, one that needs 32 keeps 32.
    void* memory = sAllocate(sizeof(T), alignof(T) < 16 ? 16 : alignof(T));
    return memory ? new (memory) T(pScene) : nullptr;
}

// Unhooks the scene's record first, so that nothing reaches it while it empties.
template <class T>
void DestroyRecord(T*& pSlot)
{
    T* pRecord = pSlot;
    if (!pRecord)
        return;
    pSlot = nullptr;
    pRecord->Clear();
    // The record was built by placement new, so its destructor is called by hand before the memory
    // is freed.
    pRecord->~T();
    Heap::Free(pRecord);
}

// The scene's list takes the member; without a scene or a list the console says which.
template <class List, class Member>
bool AttachToList(Scene* pScene, List* pList, void (List::*add)(Member*), Member* pMember, const char* missing,
                  const char* member)
{
    // Covers both a null scene, for which the name prints empty, and a scene whose record couldn't
    // be allocated.
    if (!pList)
    {
        ConsolePrintf("%s for scene \"%s\"; %s not attached\n", missing, pScene ? pScene->GetName().c_str() : "",
                      member);
        return false;
    }
    (pList->*add)(pMember);
    return true;
}

// Drops the scene pointer also when a step before it throws.
template <class T>
struct DropSceneOnExit
{
    T& mRecord;
    ~DropSceneOnExit() { mRecord.mpScene = nullptr; }
};
} // namespace

void SetSceneRecordAllocator(SceneRecordAllocator allocate)
{
    sAllocate = allocate ? allocate : &HeapRecord;
}

// ---- particle manager ----

ParticleManager::ParticleManager(Scene* pScene) : mpScene(pScene) {}

void ParticleManager::Clear()
{
    // The scene pointer is dropped on leaving the function, so it is still set during every Detach
    // call.
    DropSceneOnExit<ParticleManager> drop{*this};
    for (ParticleManagerMember* p = mEmitters.GetHead(); p;)
    {
        // The next link is read first because detaching takes p out of the list. Everything before
        // p is already gone, so a p that is still linked must be the head, and comparing with the
        // head is enough.
        ParticleManagerMember* pNext = p->mpNext;
        p->Detach();
        // A detach that left the link in place would make the walk revisit it.
        if (mEmitters.GetHead() == p)
            mEmitters.Remove(p);
        p = pNext;
    }
    for (ParticleManagerMember* p = mAffectors.GetHead(); p;)
    {
        ParticleManagerMember* pNext = p->mpNext;
        p->Detach();
        if (mAffectors.GetHead() == p)
            mAffectors.Remove(p);
        p = pNext;
    }
    // The buckets and affector groups go only after all emitters and affectors have been detached.
    DeleteBuckets();
    DeleteAffectorGroups();
}

void ParticleManager::DeleteBuckets()
{
    while (ParticleManagerRecord* pBucket = mBuckets.RemoveHead())
        delete pBucket;
}

void ParticleManager::DeleteAffectorGroups()
{
    while (ParticleManagerRecord* pGroup = mAffectorGroups.RemoveHead())
        delete pGroup;
}

// ---- light-probe list ----

LightProbeList::LightProbeList(Scene* pScene) : mpScene(pScene) {}

void LightProbeList::Clear()
{
    DropSceneOnExit<LightProbeList> drop{*this};
    for (LightProbeListMember* p = mProbes.GetHead(); p;)
    {
        LightProbeListMember* pNext = p->mpNext;
        p->Detach();
        if (mProbes.GetHead() == p)
            mProbes.Remove(p);
        p = pNext;
    }
}

// ---- the scene's side ----

ParticleManager* Scene::GetParticleManager()
{
    // After a failed allocation the pointer stays null and the next call tries again. The flag
    // follows the pointer, and the scene's close reads it to decide whether to call the particle
    // service.
    if (!mpParticleManager)
        mpParticleManager = MakeRecord<ParticleManager>(this);
    mbHasParticleManager = mpParticleManager != nullptr;
    return mpParticleManager;
}

void Scene::UpdateParticles(float frameTime)
{
    const SceneServices& services = GetSceneServices();
    // Reads the pointer directly, so a scene without particles doesn't get a manager just by being
    // updated. Hidden scenes don't advance their particles.
    if (!mbHidden && mpParticleManager && services.mpUpdateParticleManager)
        services.mpUpdateParticleManager(mpParticleManager, frameTime);
}

void Scene::DestroyParticleManager()
{
    DestroyRecord(mpParticleManager);
    mbHasParticleManager = false;
}

LightProbeList* Scene::GetLightProbeList()
{
    if (!mpLightProbeList)
        mpLightProbeList = MakeRecord<LightProbeList>(this);
    return mpLightProbeList;
}

void Scene::DestroyRenderLists()
{
    // Either record may be missing. The particle flag isn't touched here; the caller clears it.
    DestroyRecord(mpParticleManager);
    DestroyRecord(mpLightProbeList);
}

bool AttachParticleEmitter(Scene* pScene, ParticleManagerMember* pEmitter)
{
    return AttachToList(pScene, pScene ? pScene->GetParticleManager() : nullptr, &ParticleManager::AddEmitter, pEmitter,
                        "Particles: no particle manager", "emitter");
}

bool AttachParticleAffector(Scene* pScene, ParticleManagerMember* pAffector)
{
    return AttachToList(pScene, pScene ? pScene->GetParticleManager() : nullptr, &ParticleManager::AddAffector,
                        pAffector, "Particles: no particle manager", "affector");
}

bool AttachLightProbe(Scene* pScene, LightProbeListMember* pProbe)
{
    // Asking for the list creates it if need be, so the first probe attached brings it into being.
    return AttachToList(pScene, pScene ? pScene->GetLightProbeList() : nullptr, &LightProbeList::PushBack, pProbe,
                        "LightProbe: no light-probe list", "probe");
}
