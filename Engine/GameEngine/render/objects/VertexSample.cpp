/*
 * Holds blocks of per-vertex values that several owners can share by reference count, with
 * arithmetic on them and their stream format. Create and Copy return an object to which the caller
 * must add the first reference; PtrAdjustRefCount destroys it when the count falls to zero. The
 * arithmetic changes a block in place for all its owners, so a holder wanting a private one calls
 * MakeUnique first. Serialize does that itself before it passes the block to the meta system.
 */
#include "render/objects/VertexSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Heap.h"
#include "core/String.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

namespace
{
// Blocks keep this pointer for later frees, so the allocator has to be static.
IR3Allocator* HeapAllocator()
{
    static R3HeapAllocator sAllocator;
    return &sAllocator;
}

// Keeps the meta system from constructing, copying or destroying these objects itself; their
// lifetime runs through Create and PtrAdjustRefCount.
constexpr MetaLifecycleTable kAbstractLifecycle = {
    &Meta::NullNew, &Meta::EmptyRoutine, &Meta::EmptyRoutine, &Meta::EmptyCopy, &Meta::EmptyRoutine, nullptr,
};
} // namespace

R3VertexSampleDataBase::~R3VertexSampleDataBase()
{
    // Releases the values only. The memory of the object itself is returned by PtrAdjustRefCount.
    FreeValues();
}

R3VertexSampleDataBase* R3VertexSampleDataBase::Create(IR3Allocator* pAllocator)
{
    // The object comes from the heap by placement new, so it must be ended through
    // PtrAdjustRefCount and not by delete. The allocator argument serves the values alone.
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
            // No one holds the copy yet, so one reference is added and dropped to run the normal
            // destruction path.
            PtrAdjustRefCount(pCopy, 1);
            PtrAdjustRefCount(pCopy, -1);
            return nullptr;
        }
        std::memcpy(pCopy->mpData, mpData, size_t(mNumVerts) * size_t(mVertSize));
    }
    // Needed when there were no values to copy: Allocate was not called then, and the element size
    // would be lost.
    pCopy->mVertSize = mVertSize;
    return pCopy;
}

bool R3VertexSampleDataBase::Resize(int32_t n)
{
    // An unchanged count succeeds before the element size is looked at; any other count needs a
    // positive one.
    if (n == mNumVerts)
        return true;
    if (n < 0 || mVertSize <= 0)
        return false;
    // Multiplied in 64 bits so the product can't wrap before it is compared with the limit of 2^31
    // - 1 bytes.
    const uint64_t bytes = uint64_t(n) * uint64_t(mVertSize);
    if (bytes > 0x7FFFFFFFu)
        return false;
    // The new block is obtained before the old one is freed, so a failed resize leaves the sample
    // as it was. Growing from 4 to 6 elements of 12 bytes takes 72 bytes: 48 are copied and the
    // last 24 stay zero.
    void* pValues = bytes ? mpAllocator->Allocate(size_t(bytes)) : nullptr;
    if (bytes && !pValues)
        return false;
    if (bytes)
        std::memset(pValues, 0, size_t(bytes));
    const int32_t keep = std::min(n, mNumVerts);
    if (keep > 0 && mpData)
        std::memcpy(pValues, mpData, size_t(keep) * size_t(mVertSize));
    FreeValues();
    mpData = pValues;
    mNumVerts = n;
    return true;
}

void R3VertexSampleDataBase::SetElement(int32_t i, const void* p)
{
    // There is no range check here: i must be an existing element and p must point to mVertSize
    // readable bytes outside it.
    std::memcpy(GetElement(i), p, size_t(mVertSize));
}

void R3VertexSampleDataBase::FreeValues()
{
    if (mpData && mpAllocator)
        mpAllocator->Free(mpData);
    // The vertex count is left alone, so a caller that goes on using the sample must set it, as
    // Resize does.
    mpData = nullptr;
}

namespace
{
// The destination grows to src's count; the elements from start that src covers are visited
// (three floats each).
template <class Op>
void ForEachElement(R3VertexSampleDataBase& dst, const R3VertexSampleDataBase& src, int32_t start, Op op)
{
    // Twelve bytes are the three floats that op touches. Larger elements are accepted, and their
    // remaining bytes stay unchanged.
    if (src.mNumVerts <= 0 || !src.mpData || src.mVertSize < 12 || dst.mVertSize < 12)
        return;
    // Growth looks at the source count and not at start. With 10 source elements, 6 in the
    // destination and start 4, the destination grows to 10 and source elements 0 to 5 land on 4 to
    // 9; the other four are dropped. If growing fails, nothing is changed and the caller isn't
    // told.
    if (dst.mNumVerts < src.mNumVerts && !dst.Resize(src.mNumVerts))
        return;
    start = std::max(start, 0);
    // Negative when start lies past the end, in which case the loop does not run.
    const int32_t n = std::min(src.mNumVerts, dst.mNumVerts - start);
    for (int32_t i = 0; i < n; ++i)
    {
        float* d = static_cast<float*>(dst.GetElement(start + i));
        const float* s = static_cast<const float*>(src.GetElement(i));
        op(d[0], s[0]);
        op(d[1], s[1]);
        op(d[2], s[2]);
    }
}
} // namespace

void R3VertexSampleDataBase::Lerp(const R3VertexSampleDataBase& src, float t, int32_t start)
{
    // t is not limited to 0..1: from 2 towards 6, 0.25 gives 3 and 1.5 gives 8. Elements added by
    // growth start from zero.
    ForEachElement(*this, src, start, [t](float& d, float s) { d = d + (s - d) * t; });
}

void R3VertexSampleDataBase::Add(const R3VertexSampleDataBase& src, int32_t start)
{
    // Added elements are zero beforehand, so they end up equal to the source.
    ForEachElement(*this, src, start, [](float& d, float s) { d += s; });
}

void R3VertexSampleDataBase::Subtract(const R3VertexSampleDataBase& src)
{
    ForEachElement(*this, src, 0, [](float& d, float s) { d -= s; });
}

void R3VertexSampleDataBase::AddScaled(const R3VertexSampleDataBase& src, float w, int32_t start)
{
    // A weight of 0 adds nothing but can still grow the destination.
    ForEachElement(*this, src, start, [w](float& d, float s) { d += s * w; });
}

void R3VertexSampleDataBase::NormalizeAll()
{
    if (!mpData || mVertSize < 12)
        return;
    for (int32_t i = 0; i < mNumVerts; ++i)
    {
        float* p = static_cast<float*>(GetElement(i));
        const float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        // Divided by the length (not times its reciprocal: other bits); by 1 when too short.
        const float length = len2 < 1e-20f ? 1.0f : std::sqrt(len2);
        p[0] /= length;
        p[1] /= length;
        p[2] /= length;
    }
}

bool R3VertexSampleDataBase::operator==(const R3VertexSampleDataBase& o) const
{
    if (mNumVerts != o.mNumVerts || mVertSize != o.mVertSize)
        return false;
    const size_t bytes = size_t(std::max(mNumVerts, 0)) * size_t(std::max(mVertSize, 0));
    // Compares bytes, not numbers: 0.0 and -0.0 differ, while NaNs with the same bits match.
    return bytes == 0 || (mpData && o.mpData && std::memcmp(mpData, o.mpData, bytes) == 0);
}

bool R3VertexSampleDataBase::Allocate(int32_t numVerts, int32_t vertSize)
{
    if (mpData)
        mpAllocator->Free(mpData);
    mpData = nullptr;
    // Cleared before the checks, so each failure below leaves an empty sample. The old values are
    // gone by then, unlike in Resize.
    mNumVerts = 0;
    if (numVerts < 0 || vertSize < 0)
        return false;
    mVertSize = vertSize;
    uint64_t bytes = uint64_t(numVerts) * uint64_t(vertSize);
    // Succeeds without a block, and the count stays 0: asking for 5 elements of size 0 returns
    // true with no vertices.
    if (bytes == 0)
        return true;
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
    // The described members, the two counts, go through the stream first; the raw values follow
    // them.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    if (stream.IsRead())
    {
        // The counts come from the data: the block they describe must still be in the stream.
        numVerts = self->mNumVerts;
        vertSize = self->mVertSize;
        // The block for the new count does not exist yet, so the count is zeroed until Allocate
        // sets it; a failure in between leaves no vertices claimed.
        self->mNumVerts = 0;
        // Negative counts become the largest 64-bit number, which makes the size test below turn
        // them down.
        uint64_t bytes = numVerts < 0 || vertSize < 0 ? ~0ull : uint64_t(numVerts) * uint64_t(vertSize);
        if (!MetaStreamBytesFit(stream, bytes))
            return eMetaOp_Fail;
        if (!self->Allocate(numVerts, vertSize))
            return eMetaOp_OutOfMemory;
        // The narrowing cast loses nothing, since Allocate has already refused sizes above 2^31 -
        // 1.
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
    // fetch_add returns the old count, so delta is added again to get the new one: 1 with delta -1
    // gives 0 and destroys the object. The caller must not use the pointer after dropping its
    // reference.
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
    // Below 2, this holder is the only one, and the block can be changed in place.
    if (pData->mRefCount.load(std::memory_order_acquire) < 2)
        return pData;
    R3VertexSampleDataBase* pCopy = pData->Copy();
    // On failure pData still points to the shared block, so the caller must heed the null result
    // and not write through pData.
    if (!pCopy)
        return nullptr;
    PtrAdjustRefCount(pCopy, 1);
    // Drops only this holder's reference; the other owners keep the old block and its values.
    PtrAdjustRefCount(pData, -1);
    pData = pCopy;
    return pData;
}

int32_t Serialize(R3VertexSampleDataBase*& pData, void* pStream)
{
    // Runs for writing as well as reading, so saving a shared block first gives this holder its
    // own copy, and saving a null pointer creates an empty sample.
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
    // The values are not a described member; this operation is what carries them after the two
    // counts.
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

R3VertexSampleDataBase* GetOrCreateVertexSampleData(R3VertexSampleDataBase*& pData)
{
    // Unlike MakeUnique, an existing block is returned even when it is shared, so changes made
    // through it are seen by its other owners. The result is null only if creation fails.
    if (!pData)
    {
        pData = R3VertexSampleDataBase::Create(nullptr);
        if (pData)
            PtrAdjustRefCount(pData, 1);
    }
    return pData;
}
