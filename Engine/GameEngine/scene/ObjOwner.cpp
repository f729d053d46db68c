/*
 * Keeps attached objects in a doubly linked list whose records come from one pool shared by all
 * owners. Both add methods fill a record through NewObjData and link it at one end; lookup walks
 * from the head, so list order decides between equal entries. Removal hands the object back to the
 * caller, while DestroyAllObjects deletes it through its type description.
 */
#include "scene/ObjOwner.h"

#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/MemoryPool.h"
#include "meta/Meta.h"

namespace
{
MemoryPool& ObjDataPool()
{
    // Allocated once and never deleted, so owners torn down during static destruction can still
    // return their records.
    static MemoryPool* sPool = new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))
        MemoryPool(false, "ObjData", int32_t(sizeof(ObjOwner::ObjData)), 1024, 256, ePoolCategory);
    return *sPool;
}

// An unlinked record from the pool, null when the pool has no block.
ObjOwner::ObjData* NewObjData(void* pObject, MetaClassDescription* pType, const Symbol& name)
{
    void* block = ObjDataPool().Allocate(sizeof(ObjOwner::ObjData), "ObjData");
    if (!block)
        return nullptr;
    ObjOwner::ObjData* pData = new (block) ObjOwner::ObjData();
    pData->mName = name;
    pData->mpType = pType;
    pData->mpObject = pObject;
    return pData;
}
} // namespace

void* ObjOwner::AddObjData(void* pObject, MetaClassDescription* pType, const Symbol& name)
{
    ObjData* pData = NewObjData(pObject, pType, name);
    // On failure the list is unchanged and the object still belongs to the caller.
    if (!pData)
        return nullptr;
    pData->mpPrev = mpLast;
    if (mpLast)
        mpLast->mpNext = pData;
    else
        mpFirst = pData;
    mpLast = pData;
    return pObject;
}

void* ObjOwner::AddObjDataFirst(void* pObject, MetaClassDescription* pType, const Symbol& name)
{
    ObjData* pData = NewObjData(pObject, pType, name);
    if (!pData)
        return nullptr;
    // With A and B under one type and name, GetObjData answers A; once C is put first, it answers
    // C.
    pData->mpNext = mpFirst;
    if (mpFirst)
        mpFirst->mpPrev = pData;
    else
        mpLast = pData;
    mpFirst = pData;
    return pObject;
}

void* ObjOwner::GetObjData(MetaClassDescription* pType, const Symbol& name) const
{
    for (ObjData* p = mpFirst; p; p = p->mpNext)
        if (p->mpType == pType && p->mName == name && p->mpObject)
            return p->mpObject;
    return nullptr;
}

bool ObjOwner::RemoveObjData(void* pObject)
{
    for (ObjData* p = mpFirst; p; p = p->mpNext)
    {
        // Only the first entry holding this pointer goes; a second one for the same object would
        // stay.
        if (p->mpObject != pObject)
            continue;
        (p->mpPrev ? p->mpPrev->mpNext : mpFirst) = p->mpNext;
        (p->mpNext ? p->mpNext->mpPrev : mpLast) = p->mpPrev;
        p->~ObjData();
        ObjDataPool().Free(p);
        return true;
    }
    return false;
}

void ObjOwner::DestroyAllObjects()
{
    // An object's destructor may look at this list: each entry leaves it before its object goes.
    while (ObjData* p = mpFirst)
    {
        mpFirst = p->mpNext;
        if (mpFirst)
            mpFirst->mpPrev = nullptr;
        else
            mpLast = nullptr;
        // Copied out because the record is back in the pool before the object is deleted.
        void* pObject = p->mpObject;
        MetaClassDescription* pType = p->mpType;
        p->~ObjData();
        ObjDataPool().Free(p);
        if (pObject && pType)
            pType->Delete(pObject);
    }
}

int32_t ObjOwner::GetObjDataCount() const
{
    int32_t count = 0;
    for (ObjData* p = mpFirst; p; p = p->mpNext)
        ++count;
    return count;
}

void* ObjOwner::NewDescribedObject(MetaClassDescription* pType)
{
    return pType ? pType->New() : nullptr;
}
