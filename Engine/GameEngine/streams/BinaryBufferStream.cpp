/*
 * Describes BinaryBuffer to the meta system and gives it a serialize operation that handles both
 * directions. The count goes through the stream first; when reading, it then sizes a new block
 * before the bytes follow.
 */
#include "streams/BinaryBufferStream.h"

#include "streams/MetaStream.h"

namespace
{
int32_t SerializeBinaryBuffer(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    BinaryBuffer& buffer = *static_cast<BinaryBuffer*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    int32_t count = buffer.GetSize();
    stream.SerializeInt32(&count);
    if (stream.IsRead())
    {
        buffer.Clear();
        // The count comes from the data: it must fit in the bytes that follow.
        const uint64_t pos = stream.GetPos();
        const uint64_t total = stream.GetSize();
        // Testing pos > total first keeps the subtraction from wrapping. A count of 10 with 6
        // bytes left fails here, before any allocation, and leaves the buffer empty.
        if (count < 0 || pos > total || uint64_t(count) > total - pos)
            return eMetaOp_OutOfMemory;
        if (count > 0 && !buffer.AllocateOnHeap(count, 4))
        {
            // Skips the payload so the stream stands at the next item.
            stream.Advance(count);
            return eMetaOp_OutOfMemory;
        }
    }
    if (buffer.GetSize() > 0 && buffer.GetData())
        stream.SerializeBytes(buffer.GetData(), uint32_t(buffer.GetSize()));
    return eMetaOp_Succeed;
}
} // namespace

META_DESCRIBE(BinaryBuffer)
{
    b.Name("BinaryBuffer");
    b.MemberAt("mDataSize", BinaryBuffer::kSizeOffset, GetMetaClassDescription<int32_t>());
    b.Operation(eMetaOpSerialize, &SerializeBinaryBuffer);
}
