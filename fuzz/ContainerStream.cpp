// Opens arbitrary bytes as a container stream and reads it through, in whole chunks and in
// pieces that straddle chunks, then through a window.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "streams/Blowfish.h"
#include "streams/DataStream.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamMemory.h"

namespace
{
void ReadThrough(const Ptr<DataStream>& stream, uint32_t piece)
{
    std::vector<uint8_t> buffer(piece);
    uint64_t size = stream->GetSize();
    // The offset moves on by a full piece even after a short read, and the 32 MiB cap bounds the
    // loop whatever size the stream reports.
    for (uint64_t at = 0; at < size && at < (32u << 20); at += piece)
    {
        DataStreamOp op;
        op.mpBuffer = buffer.data();
        op.mSize = piece;
        op.mOffset = at;
        if (!stream->Read(op))
            break;
        // A count above the request would mean bytes written past the buffer, which holds exactly
        // one piece.
        if (op.mCompleted > piece)
            std::abort();
        if (op.mCompleted == 0)
            break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool sKeyed = Blowfish::InitializeShared(); // enciphered seeds read as the engine would
    (void)sKeyed;
    if (size > (4u << 20))
        return 0;
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    // The last argument points at the bytes but shares ownership of the vector, so the memory
    // lives as long as anything holds that pointer.
    Ptr<DataStream> file = bytes->empty()
                               ? CreateNullStream(Symbol("fuzz.container"))
                               : CreateBufferStream(ResourceAddress(Symbol("fuzz.container"), eResourceScheme_Memory),
                                                    bytes->data(), bytes->size(), std::shared_ptr<void>(bytes, bytes->data()));
    uint64_t stored = 0;
    Ptr<DataStream> stream = DataStream_Container::Open(file, &stored);
    if (!stream)
        return 0;
    ReadThrough(stream, 0x10000);
    // 1000 does not divide 0x10000, so the read at 65000 runs across the 65536 mark.
    ReadThrough(stream, 1000);
    uint64_t total = stream->GetSize();
    // The added 1 keeps the second argument above zero: a total of 100 gives 33 and 51, a total of
    // 0 gives 0 and 1.
    Ptr<DataStream> window = stream->GetSubStream(total / 3, total / 2 + 1);
    ReadThrough(window, 777);
    DataStream_Container::GetStoredSize(stream, 0, total);
    DataStream_Container::IsCompressed(stream);
    return 0;
}
