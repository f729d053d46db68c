/*
 * Gives containers a default iteration by index, default answers for optional abilities, and the
 * meta operations that work on any element type. The iterator's state is one heap-allocated int32,
 * and the virtual GetSize, GetElement and GetKey do the real access, so a container kind that
 * supplies those can be walked without iteration code of its own. A null state, left by a failed
 * allocation, reads as an iteration already at its end.
 */
#include "meta/ContainerInterface.h"

#include "core/Checksum.h"
#include "core/Seams.h"
#include "core/String.h"
#include "meta/MetaOperations.h"

namespace {

const Seams::Table sContainerSeams("ContainerInterface", {
    SEAM_VARIABLE("SetElementsEndingHook", ContainerInterface::HasElementsEndingHook()),
});

void FreeIndexState(void* pState)
{
    Meta::Free(pState);
}

// Requires a non-null state made by the IteratorBegin below; each caller tests for null first.
int32_t& IndexOf(ContainerIterator& it)
{
    return *static_cast<int32_t*>(it.mpState);
}

} // namespace

void ContainerInterface::SetElementsEndingHook(ElementsEndingHook hook)
{
    // Relaxed order makes only the pointer itself atomic. Data the hook depends on needs its own
    // synchronisation with the threads that may call it.
    sElementsEndingHook.store(hook, std::memory_order_relaxed);
}

// Overwrites the state without freeing it, so an iterator already in use must go through
// IteratorReset instead.
void ContainerInterface::IteratorBegin(ContainerIterator& it)
{
    int32_t* pIndex = static_cast<int32_t*>(Meta::Allocate(sizeof(int32_t)));
    if (pIndex)
        *pIndex = 0;
    it.mpState = pIndex;
    it.mpDeleter = &FreeIndexState;
}

bool ContainerInterface::IteratorHoldsPosition(const ContainerIterator& it)
{
    // The deleter doubles as a tag for the kind of state, so an iteration with another kind of
    // state must set a different deleter.
    return it.mpDeleter == &FreeIndexState;
}

void ContainerInterface::IteratorReset(ContainerIterator& it)
{
    // The old state is released by the deleter stored with it, whichever kind of iteration made
    // it.
    if (it.mpDeleter)
        it.mpDeleter(it.mpState);
    IteratorBegin(it);
}

bool ContainerInterface::IteratorAtEnd(ContainerIterator& it)
{
    return !it.mpState || IndexOf(it) >= GetSize();
}

bool ContainerInterface::IteratorNext(ContainerIterator& it)
{
    if (!it.mpState)
        return false;
    // Steps first and then tests. With three elements the calls give true (1), true (2) and false
    // (3), after which IteratorAtEnd is true.
    return ++IndexOf(it) < GetSize();
}

String ContainerInterface::IteratorGetElementName(ContainerIterator& it)
{
    return it.mpState ? GetElementName(IndexOf(it)) : String();
}

void* ContainerInterface::IteratorGetElement(ContainerIterator& it)
{
    return it.mpState ? GetElement(IndexOf(it)) : nullptr;
}

void* ContainerInterface::IteratorGetKey(ContainerIterator& it)
{
    return it.mpState ? GetKey(IndexOf(it)) : nullptr;
}

bool ContainerInterface::IsKeyed()
{
    return false;
}

void* ContainerInterface::GetKey(int32_t)
{
    return nullptr;
}

MetaClassDescription* ContainerInterface::GetKeyMetaClassDescription()
{
    return nullptr;
}

bool ContainerInterface::IsValid()
{
    return true;
}

bool ContainerInterface::Resize(int32_t)
{
    return false;
}

void ContainerInterface::Clear() {}

int32_t ContainerInterface::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The cast from void* adjusts nothing, so pObj must be the address of the ContainerInterface
    // part itself. Element results are ignored, and the same user data goes to each element, so
    // all add to one collection.
    static_cast<ContainerInterface*>(pObj)->ForEachElement([pUserData](void* pElement, MetaClassDescription* pElementDesc) {
        Meta::PerformOperation(pElement, pElementDesc, nullptr, eMetaOpCollectObjectsOfType, &CollectObjectsOfType, pUserData);
    });
    return eMetaOp_Succeed;
}

int32_t ContainerInterface::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The checksum is chained from element to element, so their order matters; an empty container
    // leaves it unchanged.
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    // Only the first four bytes of each element, whatever its type; container kinds with their
    // own StateCrc replace this.
    static_cast<ContainerInterface*>(pObj)->ForEachElement([pInfo](void* pElement, MetaClassDescription*) {
        if (pElement)
            pInfo->mCrc = Crc32Update(pInfo->mCrc, pElement, 4);
    });
    return eMetaOp_Succeed;
}

int32_t ContainerInterface::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    ContainerInterface* pContainer = static_cast<ContainerInterface*>(pObj);
    // The text itself is not read: a keyed container keeps its contents, any other is asked to
    // clear itself, and both report success.
    if (pContainer->IsKeyed())
        return eMetaOp_Succeed;
    pContainer->Clear();
    return eMetaOp_Succeed;
}

int32_t ContainerInterface::MetaOperation_ToString(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The text routines are not registered here, so a container kind that wants them has to name them
// in its own description.
META_DESCRIBE(ContainerInterface)
{
    b.Name("ContainerInterface");
    b.Operation(eMetaOpScriptLock, &ReturnOne);
    b.Operation(eMetaOpScriptUnlock, &ReturnOne);
    b.Operation(eMetaOpCollectObjectsOfType, &ContainerInterface::MetaOperation_CollectObjectsOfType);
    b.Operation(eMetaOpStateCrc, &ContainerInterface::MetaOperation_StateCrc);
}
