/*
 * Keeps vertex bytes in reference-counted blocks that several holders can share. Create and Copy
 * return a block on which the caller still has to take a reference; PtrAdjustRefCount frees it
 * when the count falls to zero. Serialize first goes through MakeUnique, so a load never
 * overwrites bytes another holder sees, then streams the counts and after them the raw bytes.
 */
#include "render/VertexSample.h"

#include <cstring>
#include <new>

#include "core/Heap.h"
#include "core/String.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
IR3Allocator* HeapAllocator()
{
    static R3HeapAllocator sAllocator;
    return &sAllocator;
}

constexpr MetaLifecycleTable kAbstractLifecycle = {
    &Meta::NullNew, &Meta::EmptyRoutine, &Meta::EmptyRoutine, &Meta::EmptyCopy, &Meta::EmptyRoutine, nullptr,
};
} // namespace

R3VertexSampleDataBase::~R3VertexSampleDataBase()
{
    // The bytes have to go back to the allocator that supplied them, so mpAllocator must outlive
    // the block.
    if (mpData && mpAllocator)
        mpAllocator->Free(mpData);
    mpData = nullptr;
}

R3VertexSampleDataBase* R3VertexSampleDataBase::Create(IR3Allocator* pAllocator)
{
    // Heap memory plus placement new pairs with the explicit destructor call and Heap::Free in
    // PtrAdjustRefCount; a plain delete would not match.
    void* p = Heap::Allocate(-1, sizeof(R3VertexSampleDataBase), alignof(R3VertexSampleDataBase));
    if (!p)
        return nullptr;
    R3VertexSampleDataBase* pData = new (p) R3VertexSampleDataBase();
    pData->mpAllocator = pAllocator ? pAllocator : HeapAllocator();
    return pData;
}

R3VertexSampleDataBase* R3VertexSampleDataBase::Copy() const
{
    R3VertexSampleDataBase* pCopy = Create(mpAllocator);
    if (!pCopy)
        return nullptr;
    if (mNumVerts > 0 && mpData)
    {
        if (!pCopy->Allocate(mNumVerts, mVertSize))
        {
            // Raising and dropping the count sends the unused copy through the normal release
            // path.
            PtrAdjustRefCount(pCopy, 1);
            PtrAdjustRefCount(pCopy, -1);
            return nullptr;
        }
        std::memcpy(pCopy->mpData, mpData, size_t(mNumVerts) * size_t(mVertSize));
    }
    // Without vertices Allocate never ran, so the vertex size has to be carried over here.
    pCopy->mVertSize = mVertSize;
    return pCopy;
}

// Old bytes are released before the arguments are checked, so a failed call leaves an empty block,
// not the previous contents.
bool R3VertexSampleDataBase::Allocate(int32_t numVerts, int32_t vertSize)
{
    if (mpData)
        mpAllocator->Free(mpData);
    mpData = nullptr;
    mNumVerts = 0;
    if (numVerts < 0 || vertSize < 0)
        return false;
    mVertSize = vertSize;
    // Widening first keeps the product exact: 65536 * 65536 would wrap to 0 in 32 bits.
    uint64_t bytes = uint64_t(numVerts) * uint64_t(vertSize);
    if (bytes == 0)
        return true;
    // 50000 vertices of 50000 bytes make 2500000000, above the limit of 2147483647, and are
    // refused. The limit also keeps the uint32_t casts in MetaOperation_Serialize lossless.
    if (bytes > 0x7FFFFFFFu)
        return false;
    mpData = mpAllocator->Allocate(size_t(bytes));
    if (!mpData)
        return false;
    std::memset(mpData, 0, size_t(bytes));
    mNumVerts = numVerts;
    return true;
}

int32_t R3VertexSampleDataBase::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                        void* pUserData)
{
    R3VertexSampleDataBase* self = static_cast<R3VertexSampleDataBase*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    int32_t numVerts = self->mNumVerts, vertSize = self->mVertSize;
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    if (stream.IsRead())
    {
        // The counts come from the data: the block they describe must still be in the stream.
        numVerts = self->mNumVerts;
        vertSize = self->mVertSize;
        // The generic pass has already stored the count, but no memory backs it yet; an early
        // return must not leave a block claiming vertices.
        self->mNumVerts = 0;
        // A negative count or size becomes the largest value and so fails the test below. With
        // 1000 bytes in the stream and the position at 400, 20 vertices of 32 bytes need 640 and
        // fail, as only 600 remain.
        uint64_t bytes = numVerts < 0 || vertSize < 0 ? ~0ull : uint64_t(numVerts) * uint64_t(vertSize);
        uint64_t size = stream.GetSize(), pos = stream.GetPos();
        if (bytes > (size > pos ? size - pos : 0))
            return eMetaOp_Fail;
        if (!self->Allocate(numVerts, vertSize))
            return eMetaOp_OutOfMemory;
        if (bytes > 0)
            stream.SerializeBytes(self->mpData, uint32_t(bytes));
        return eMetaOp_Succeed;
    }
    uint64_t bytes = numVerts > 0 && vertSize > 0 ? uint64_t(numVerts) * uint64_t(vertSize) : 0;
    if (bytes > 0 && self->mpData)
        stream.SerializeBytes(self->mpData, uint32_t(bytes));
    return eMetaOp_Succeed;
}

void PtrAdjustRefCount(R3VertexSampleDataBase* pData, int32_t delta)
{
    if (!pData)
        return;
    // fetch_add returns the old count, so delta is added again: 2 with -1 gives 1 and the block
    // lives, 1 with -1 gives 0 and it is freed. Acquire-release ordering lets the freeing thread
    // see the other holders' writes.
    if (pData->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta <= 0)
    {
        pData->~R3VertexSampleDataBase();
        Heap::Free(pData);
    }
}

namespace VertexSampleDetail
{
R3VertexSampleDataBase* MakeUnique(R3VertexSampleDataBase*& pData)
{
    if (!pData)
    {
        pData = R3VertexSampleDataBase::Create(nullptr);
        if (pData)
            PtrAdjustRefCount(pData, 1);
        return pData;
    }
    // A count of 1 is the caller's own reference, so the block can be changed in place.
    if (pData->mRefCount.load(std::memory_order_acquire) < 2)
        return pData;
    R3VertexSampleDataBase* pCopy = pData->Copy();
    // On failure pData still holds the shared block and its reference.
    if (!pCopy)
        return nullptr;
    PtrAdjustRefCount(pCopy, 1);
    PtrAdjustRefCount(pData, -1);
    pData = pCopy;
    return pData;
}

int32_t Serialize(R3VertexSampleDataBase*& pData, void* pStream)
{
    // Writing takes this path too: a null pointer gets an empty block, so there are counts to
    // write.
    if (!MakeUnique(pData))
        return eMetaOp_OutOfMemory;
    return Meta::PerformSerialize(pData, GetMetaClassDescription<R3VertexSampleDataBase>(), nullptr,
                                  *static_cast<MetaStream*>(pStream));
}
} // namespace VertexSampleDetail

META_DESCRIBE(R3VertexSampleDataBase)
{
    b.Name("R3VertexSampleDataBase");
    b.Lifecycle(&kAbstractLifecycle);
    b.Member("mNumVerts", &R3VertexSampleDataBase::mNumVerts);
    b.Member("mVertSize", &R3VertexSampleDataBase::mVertSize);
    b.Operation(eMetaOpSerialize, &R3VertexSampleDataBase::MetaOperation_Serialize);
}

META_DESCRIBE(R3PositionSample)
{
    b.Name("R3VertexBufferSample<R3PositionSampleData,R3HeapAllocator>");
    b.Operation(eMetaOpSerialize, &R3PositionSample::MetaOperation_Serialize);
}

META_DESCRIBE(R3NormalSample)
{
    b.Name("R3VertexBufferSample<R3NormalSampleData,R3HeapAllocator>");
    b.Operation(eMetaOpSerialize, &R3NormalSample::MetaOperation_Serialize);
}

// Unlike MakeUnique, this returns a shared block as it is, so changes made through the result
// reach every holder.
R3VertexSampleDataBase* GetOrCreateVertexSampleData(R3VertexSampleDataBase*& pData)
{
    if (!pData)
    {
        pData = R3VertexSampleDataBase::Create(nullptr);
        if (pData)
            PtrAdjustRefCount(pData, 1);
    }
    return pData;
}
