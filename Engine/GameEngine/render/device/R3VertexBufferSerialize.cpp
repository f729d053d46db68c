// Stored form of vertex and index buffers: the described members, then (called by the owner)
// the raw vertex or index bytes. Counts come from files, so every size is checked against what
// the stream still has (bytes, or a document's Base64 text) before anything is allocated, and a
// stored layout must fit its stride before any vertex is decoded or converted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

namespace
{
bool LayoutFits(const SArray<R3VertexComponent, eVertexAttribute_Count>& components, int32_t stride)
{
    for (const R3VertexComponent& c : components)
    {
        if (c.mType == eVTypeNone)
            continue;
        if (c.mType < eVTypeNone || c.mType > eVTypeF16 || c.mCount < 1 || c.mCount > 4)
            return false;
        const uint64_t end = uint64_t(c.mOffset) + uint64_t(R3VertexBuffer::GetComponentSize(c.mType, int32_t(c.mCount)));
        if (end > uint64_t(stride))
            return false;
    }
    return true;
}

} // namespace

META_DESCRIBE(R3VertexComponent)
{
    b.Name("R3VertexComponent");
    b.Member("mOffset", &R3VertexComponent::mOffset);
    b.Member("mCount", &R3VertexComponent::mCount);
    b.Member("mType", &R3VertexComponent::mType);
}

META_DESCRIBE(R3VertexBuffer)
{
    b.Name("R3VertexBuffer");
    b.Member("mNumVerts", &R3VertexBuffer::mNumVerts);
    b.Member("mVertSize", &R3VertexBuffer::mVertSize);
    b.Member("mFlags", &R3VertexBuffer::mFlags);
    b.Member("mUsage", &R3VertexBuffer::mUsage);
    b.Member("mVertexComponents", &R3VertexBuffer::mVertexComponents);
    b.Operation(eMetaOpSerialize, &R3VertexBuffer::MetaOperation_Serialize);
}

META_DESCRIBE(R3IndexBuffer)
{
    b.Name("R3IndexBuffer");
    b.Member("mFormat", &R3IndexBuffer::mFormat);
    b.Member("mNumIndicies", &R3IndexBuffer::mNumIndicies);
    b.Member("mFlags", &R3IndexBuffer::mFlags);
    b.Member("mUsage", &R3IndexBuffer::mUsage);
    b.Operation(eMetaOpSerialize, &R3IndexBuffer::MetaOperation_Serialize);
}

int32_t R3VertexBuffer::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    R3VertexBuffer& buffer = *static_cast<R3VertexBuffer*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (stream.IsWrite() && buffer.mUsage == eUsage_Dynamic)
        return eMetaOp_Fail;
    return Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
}

int32_t R3IndexBuffer::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    return eMetaOp_Succeed;
}

bool R3VertexBuffer::GetAttributeData(float* out, int32_t outStride, int32_t maxCount, int32_t slot, int32_t mode)
{
    if (slot < 0 || slot >= eVertexAttribute_Count || !Lock(true))
        return false;
    const R3VertexComponent c = mVertexComponents[slot];
    const uint8_t* pData = static_cast<const uint8_t*>(mpLocked);
    if (c.mType == eVTypeNone || (!pData && mNumVerts > 0))
    {
        Unlock();
        return false;
    }
    const int32_t count = std::min(mNumVerts, maxCount);
    const int32_t values = c.mType == eVTypeS11_11_10N ? 3 : int32_t(std::min(c.mCount, 4u));
    for (int32_t v = 0; v < count; ++v)
    {
        const uint8_t* pVertex = pData + size_t(v) * size_t(mVertSize) + c.mOffset;
        float* pOut = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(out) + size_t(v) * size_t(outStride));
        if (c.mType == eVTypeS11_11_10N)
        {
            uint32_t word;
            std::memcpy(&word, pVertex, 4);
            const int32_t fields[3] = {int32_t(word << 21) >> 21, int32_t(word << 10) >> 21, int32_t(word) >> 22};
            const float scales[3] = {1023.0f, 1023.0f, 511.0f};
            for (int32_t i = 0; i < 3; ++i)
                pOut[i] = std::clamp(float(fields[i]) / scales[i], -1.0f, 1.0f);
            continue;
        }
        const int32_t step = GetComponentSize(c.mType, 1);
        for (int32_t i = 0; i < values; ++i)
            pOut[i] = DecodeComponentValue(pVertex + i * step, c.mType, mode);
    }
    Unlock();
    return true;
}

int32_t R3VertexBuffer::SerializeData(MetaStream& stream)
{
    // Read counts come from the file: vertices without a stride, or a negative count, describe
    // no bytes the file could hold.
    if (!stream.IsWrite() && (mNumVerts < 0 || (mNumVerts > 0 && mVertSize <= 0)))
        return eMetaOp_Fail;
    if (mNumVerts <= 0 || mVertSize <= 0)
        return eMetaOp_Succeed;
    const uint64_t bytes = uint64_t(mNumVerts) * uint64_t(mVertSize);
    if (stream.IsWrite())
    {
        if (!Lock(true))
            return eMetaOp_Succeed;
        if (mpLocked)
            stream.SerializeBytes(mpLocked, uint32_t(bytes));
        Unlock();
        return eMetaOp_Succeed;
    }
    // A layout that reaches past the stride would make every decode read outside the vertex.
    if (!LayoutFits(mVertexComponents, mVertSize) || !MetaStreamBytesFit(stream, bytes) || bytes > 0x7FFFFFFFu)
        return eMetaOp_Fail;
    if (mUsage == eUsage_System)
    {
        if (!Create(mNumVerts, mVertSize, mUsage, nullptr))
            return eMetaOp_OutOfMemory;
        if (!Lock(false))
            return eMetaOp_Succeed;
        const uint32_t got = mpLocked ? stream.ReadData(mpLocked, uint32_t(bytes)) : 0;
        Unlock();
        return got == bytes ? eMetaOp_Succeed : eMetaOp_Fail;
    }
    if (!AllocateCPUData())
        return eMetaOp_OutOfMemory;
    const uint32_t got = stream.ReadData(mCPU.GetData(), uint32_t(bytes));
    if (got != bytes)
        return eMetaOp_Fail;
    // A conversion that could not have its new copy leaves no vertices: the load failed for want
    // of memory, not with an empty buffer.
    AdaptLayout(&RenderDevice::GetSupportedVertexFormat);
    return HasCPUData() ? eMetaOp_Succeed : eMetaOp_OutOfMemory;
}

int32_t R3IndexBuffer::SerializeData(MetaStream& stream)
{
    // The upload copies the index size of the format per index, so the bytes read must be
    // sized by the same rule; a format that is not an index format is refused.
    const int32_t size = IndexSizeOf(mFormat);
    if (!stream.IsWrite() && (mNumIndicies < 0 || (mNumIndicies > 0 && size == 0)))
        return eMetaOp_Fail;
    if (mNumIndicies <= 0)
        return eMetaOp_Succeed;
    if (stream.IsWrite())
    {
        if (size == 0)
            return eMetaOp_Fail;
        if (!Lock())
            return eMetaOp_Succeed;
        if (mpLocked)
            stream.SerializeBytes(mpLocked, uint32_t(size) * uint32_t(mNumIndicies));
        Unlock();
        return eMetaOp_Succeed;
    }
    // A count the file cannot hold would only allocate memory that is never filled.
    if (!MetaStreamBytesFit(stream, uint64_t(size) * uint64_t(mNumIndicies)))
        return eMetaOp_Fail;
    if (!AllocateCPUData())
        return eMetaOp_OutOfMemory;
    const uint32_t bytes = uint32_t(size) * uint32_t(mNumIndicies);
    return stream.ReadData(mCPU.GetData(), bytes) == bytes ? eMetaOp_Succeed : eMetaOp_Fail;
}
