#pragma once
// Per-vertex sample data (positions or normals of one frame) shared between animated values by
// a counted pointer; a value copies a block only before it writes into it.
#include <atomic>
#include <cstdint>

#include "meta/Meta.h"
#include "meta/R3Allocator.h"

class R3VertexSampleDataBase
{
public:
    R3VertexSampleDataBase() = default;
    R3VertexSampleDataBase(const R3VertexSampleDataBase&) = delete;
    R3VertexSampleDataBase& operator=(const R3VertexSampleDataBase&) = delete;
    virtual ~R3VertexSampleDataBase();

    // A fresh empty block (no vertices, 12 bytes a vertex) on the given allocator (the heap's
    // when null); null when there is no memory.
    static R3VertexSampleDataBase* Create(IR3Allocator* pAllocator);
    // A private copy with the same allocator, counts and data; null when there is no memory.
    R3VertexSampleDataBase* Copy() const;
    // numVerts × vertSize bytes of fresh data (old data freed); false when there is no memory.
    bool Allocate(int32_t numVerts, int32_t vertSize);
    float* GetFloats() const { return static_cast<float*>(mpData); }
    int32_t GetFloatCount() const { return mVertSize >= 4 ? mNumVerts * (mVertSize / 4) : 0; }

    // n elements (the new ones zero, the old ones kept as far as they fit); nothing when n is
    // the count already; false without memory.
    bool Resize(int32_t n);
    // Element i (no bound check) and a copy of one element's bytes into it.
    void* GetElement(int32_t i) const { return static_cast<uint8_t*>(mpData) + size_t(i) * size_t(mVertSize); }
    void SetElement(int32_t i, const void* p);
    // The values go back to the allocator.
    void FreeValues();
    // Element arithmetic on the first three floats of each element, dst[start + i] op src[i];
    // the destination first grows to src's count. An empty src changes nothing.
    void Lerp(const R3VertexSampleDataBase& src, float t, int32_t start);
    void Add(const R3VertexSampleDataBase& src, int32_t start);
    void Subtract(const R3VertexSampleDataBase& src);
    void AddScaled(const R3VertexSampleDataBase& src, float w, int32_t start);
    // Every element divided by its length (one shorter than 1e-10 stays as it is).
    void NormalizeAll();
    // Same counts, sizes and bytes.
    bool operator==(const R3VertexSampleDataBase& o) const;
    bool operator!=(const R3VertexSampleDataBase& o) const { return !(*this == o); }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    IR3Allocator* mpAllocator = nullptr;
    std::atomic<int32_t> mRefCount{0};
    int32_t mNumVerts = 0;
    int32_t mVertSize = 12;
    void* mpData = nullptr;
};

// Adjusts the block's count; at zero the block and its data are freed.
void PtrAdjustRefCount(R3VertexSampleDataBase* pData, int32_t delta);

class R3PositionSampleData : public R3VertexSampleDataBase
{
};
class R3NormalSampleData : public R3VertexSampleDataBase
{
};

template <class TData, class TAllocator>
class R3VertexBufferSample
{
public:
    R3VertexBufferSample() = default;
    R3VertexBufferSample(const R3VertexBufferSample& o) : mpData(o.mpData)
    {
        if (mpData)
            PtrAdjustRefCount(mpData, 1);
    }
    R3VertexBufferSample& operator=(const R3VertexBufferSample& o)
    {
        // The new block is taken before the old one goes, so self-assignment is safe.
        if (o.mpData)
            PtrAdjustRefCount(o.mpData, 1);
        R3VertexSampleDataBase* pOld = mpData;
        mpData = o.mpData;
        if (pOld)
            PtrAdjustRefCount(pOld, -1);
        return *this;
    }
    ~R3VertexBufferSample() { Reset(); }

    void Reset()
    {
        if (mpData)
            PtrAdjustRefCount(mpData, -1);
        mpData = nullptr;
    }
    bool IsEmpty() const { return mpData == nullptr; }
    R3VertexSampleDataBase* Get() const { return mpData; }
    // The block made exclusive to this value (a new empty one when it has none); null when
    // there is no memory.
    R3VertexSampleDataBase* MakeUnique();
    // Holds the block (taking a reference).
    void Set(R3VertexSampleDataBase* pData)
    {
        if (pData)
            PtrAdjustRefCount(pData, 1);
        Reset();
        mpData = pData;
    }

    bool operator==(const R3VertexBufferSample& o) const { return mpData == o.mpData; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    R3VertexSampleDataBase* mpData = nullptr;
};

using R3PositionSample = R3VertexBufferSample<R3PositionSampleData, R3HeapAllocator>;
using R3NormalSample = R3VertexBufferSample<R3NormalSampleData, R3HeapAllocator>;

namespace VertexSampleDetail
{
R3VertexSampleDataBase* MakeUnique(R3VertexSampleDataBase*& pData);
int32_t Serialize(R3VertexSampleDataBase*& pData, void* pStream);
} // namespace VertexSampleDetail

// The block the holder keeps; an empty holder first gets a new empty block (12 bytes a vertex)
// with one reference. Null when there is no memory.
R3VertexSampleDataBase* GetOrCreateVertexSampleData(R3VertexSampleDataBase*& pData);
template <class TData, class TAllocator>
R3VertexSampleDataBase* GetOrCreateVertexSampleData(R3VertexBufferSample<TData, TAllocator>& sample)
{
    return GetOrCreateVertexSampleData(sample.mpData);
}

template <class TData, class TAllocator>
R3VertexSampleDataBase* R3VertexBufferSample<TData, TAllocator>::MakeUnique()
{
    return VertexSampleDetail::MakeUnique(mpData);
}

template <class TData, class TAllocator>
int32_t R3VertexBufferSample<TData, TAllocator>::MetaOperation_Serialize(void* pObj, MetaClassDescription*,
                                                                         MetaMemberDescription*, void* pUserData)
{
    return VertexSampleDetail::Serialize(static_cast<R3VertexBufferSample*>(pObj)->mpData, pUserData);
}

META_DESCRIBED(R3VertexSampleDataBase);
META_DESCRIBED(R3PositionSample);
META_DESCRIBED(R3NormalSample);
