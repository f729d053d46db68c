#include "scene/SceneRenderLists.h"

#include <new>

#include "core/Console.h"
#include "core/Heap.h"
#include "scene/Scene.h"

namespace
{
void* HeapRecord(size_t size, size_t alignment)
{
    return Heap::Allocate(size, alignment);
}

SceneRecordAllocator sAllocate = &HeapRecord;

template <class T>
T* MakeRecord(Scene* pScene)
{
    void* memory = sAllocate(sizeof(T), alignof(T) < 16 ? 16 : alignof(T));
    return memory ? new (memory) T(pScene) : nullptr;
}

template <class T>
void FreeRecord(T* pRecord)
{
    pRecord->~T();
    Heap::Free(pRecord);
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
    DropSceneOnExit<ParticleManager> drop{*this};
    for (ParticleManagerMember* p = mEmitters.GetHead(); p;)
    {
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
    if (!mpParticleManager)
        mpParticleManager = MakeRecord<ParticleManager>(this);
    return mpParticleManager;
}

LightProbeList* Scene::GetLightProbeList()
{
    if (!mpLightProbeList)
        mpLightProbeList = MakeRecord<LightProbeList>(this);
    return mpLightProbeList;
}

void Scene::DestroyRenderLists()
{
    if (ParticleManager* pManager = mpParticleManager)
    {
        mpParticleManager = nullptr;
        pManager->Clear();
        FreeRecord(pManager);
    }
    if (LightProbeList* pList = mpLightProbeList)
    {
        mpLightProbeList = nullptr;
        pList->Clear();
        FreeRecord(pList);
    }
}

bool AttachParticleEmitter(Scene* pScene, ParticleManagerMember* pEmitter)
{
    ParticleManager* pManager = pScene ? pScene->GetParticleManager() : nullptr;
    if (!pManager)
    {
        ConsolePrintf("Particles: no particle manager for scene \"%s\"; emitter not attached\n",
                      pScene ? pScene->GetName().c_str() : "");
        return false;
    }
    pManager->AddEmitter(pEmitter);
    return true;
}

bool AttachParticleAffector(Scene* pScene, ParticleManagerMember* pAffector)
{
    ParticleManager* pManager = pScene ? pScene->GetParticleManager() : nullptr;
    if (!pManager)
    {
        ConsolePrintf("Particles: no particle manager for scene \"%s\"; affector not attached\n",
                      pScene ? pScene->GetName().c_str() : "");
        return false;
    }
    pManager->AddAffector(pAffector);
    return true;
}

bool AttachLightProbe(Scene* pScene, LightProbeListMember* pProbe)
{
    LightProbeList* pList = pScene ? pScene->GetLightProbeList() : nullptr;
    if (!pList)
    {
        ConsolePrintf("LightProbe: no light-probe list for scene \"%s\"; probe not attached\n",
                      pScene ? pScene->GetName().c_str() : "");
        return false;
    }
    pList->PushBack(pProbe);
    return true;
}
