/*
 * Keeps one object of a type known only at run time, as a pointer paired with the description that
 * can copy, delete and serialise it. Both pointers are set together and cleared together, and
 * every path that replaces the object goes through Reset first. A read that fails part way leaves
 * the loader empty.
 */
#include "resources/DependencyLoader.h"

#include "meta/Meta.h"
#include "meta/MetaOperationDefaults.h"
#include "meta/Symbol.h"
#include "streams/MetaStream.h"

template <int N>
void DependencyLoader<N>::SetObject(void* pObject, MetaClassDescription* pDescription)
{
    // The old object goes first, so pObject must not be the one already held. With either argument
    // null the loader ends empty and takes no ownership.
    Reset();
    if (pObject && pDescription)
    {
        mpResNames = pObject;
        mpResNamesDescription = pDescription;
    }
}

template <int N>
void DependencyLoader<N>::Reset()
{
    void* pObject = mpResNames;
    MetaClassDescription* pDescription = mpResNamesDescription;
    // Cleared before the deletion, so the loader already reads as empty while the object is
    // destroyed, and a second Reset does nothing.
    mpResNames = nullptr;
    mpResNamesDescription = nullptr;
    if (pObject && pDescription)
        pDescription->Delete(pObject);
}

template <int N>
void DependencyLoader<N>::CopyFrom(const DependencyLoader& other)
{
    // Overwrites the pointers without releasing them, so callers must come with an empty loader,
    // as the copy constructor and the assignment do. A type without a copy constructor leaves the
    // copy empty.
    MetaClassDescription* pDescription = other.mpResNamesDescription;
    if (!other.mpResNames || !pDescription || !pDescription->mpVTable || !pDescription->mpVTable->CopyConstruct)
        return;
    void* pCopy = Meta::Allocate(pDescription->mClassSize);
    if (!pCopy)
        return;
    pDescription->CopyConstruct(pCopy, other.mpResNames);
    mpResNames = pCopy;
    mpResNamesDescription = pDescription;
}

template <int N>
int32_t DependencyLoader<N>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pLoader = static_cast<DependencyLoader*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pLoader || !pStream)
        return eMetaOp_Fail;
    // When writing, this is the value stored; when reading, the stream replaces it.
    bool held = pLoader->mpResNames != nullptr;
    pStream->SerializeBool(&held);
    if (pStream->IsWrite())
    {
        if (!held)
            return eMetaOp_Succeed;
        Symbol type = pLoader->mpResNamesDescription->GetSymbol();
        pStream->SerializeSymbol(&type);
        return Meta::PerformOperation(pLoader->mpResNames, pLoader->mpResNamesDescription, eMetaOpSerialize, pStream);
    }
    // Whatever was held is dropped even when the stream holds no object, so the result matches the
    // stream.
    pLoader->Reset();
    if (!held)
        return eMetaOp_Succeed;
    Symbol type;
    pStream->SerializeSymbol(&type);
    MetaClassDescription* pDescription = MetaClassDescription::FindBySymbol(type);
    if (!pDescription)
        return eMetaOp_Fail;
    void* pMade = pDescription->New();
    if (!pMade)
        return eMetaOp_OutOfMemory;
    const int32_t result = Meta::PerformOperation(pMade, pDescription, eMetaOpSerialize, pStream);
    // The new object is attached only after a full read; a partly read one is deleted here.
    if (result != eMetaOp_Succeed)
    {
        pDescription->Delete(pMade);
        return result;
    }
    pLoader->mpResNames = pMade;
    pLoader->mpResNamesDescription = pDescription;
    return eMetaOp_Succeed;
}

template <int N>
int32_t DependencyLoader<N>::MetaOperation_Release(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                   void* pUserData)
{
    if (auto* pLoader = static_cast<DependencyLoader*>(pObj))
        pLoader->Reset();
    if (MetaOperation fallback = Meta::GetDefaultOperation(kMetaOpReleaseOwned))
        return fallback(pObj, pDesc, pMember, pUserData);
    return eMetaOp_Succeed;
}

// The member definitions are in this source file, so another value of N needs its own
// instantiation here.
template class DependencyLoader<1>;

META_DESCRIBE(DependencyLoader<1>)
{
    b.Name("DependencyLoader<1>");
    b.Operation(eMetaOpSerialize, &DependencyLoader<1>::MetaOperation_Serialize);
    b.Operation(kMetaOpReleaseOwned, &DependencyLoader<1>::MetaOperation_Release);
}
