// Opens arbitrary bytes as an archive, lists it with and without a mask, and reads every entry
// with its name.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/String.h"
#include "streams/Blowfish.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/KRArchive2.h"

namespace
{
void ReadThrough(const Ptr<DataStream>& stream)
{
    std::vector<uint8_t> buffer(0x10000);
    uint64_t size = stream->GetSize();
    for (uint64_t at = 0; at < size && at < (64u << 20); at += buffer.size())
    {
        DataStreamOp op;
        op.mpBuffer = buffer.data();
        op.mSize = uint32_t(buffer.size());
        op.mOffset = at;
        if (!stream->Read(op) || op.mCompleted == 0)
            break;
        if (op.mCompleted > buffer.size())
            std::abort();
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
    Ptr<DataStream> file = bytes->empty()
                               ? CreateNullStream(Symbol("fuzz.krar"))
                               : CreateBufferStream(ResourceAddress(Symbol("fuzz.krar"), eResourceScheme_Memory),
                                                    bytes->data(), bytes->size(), std::shared_ptr<void>(bytes, bytes->data()));
    std::unique_ptr<KRArchive2> archive(KRArchive2::Open(file));
    if (!archive)
        return 0;
    ResourceNameSet names;
    archive->GetResourceNames(names, nullptr);
    String mask("*.lua");
    ResourceSymbolSet symbols;
    archive->GetResourceSymbols(symbols, &mask);
    archive->GetResourceSymbols(symbols, nullptr);
    int32_t opened = 0;
    for (const KRArchive2::ResourceEntry& entry : archive->GetEntries())
    {
        Symbol name(entry.mNameCRC);
        String text = archive->GetResourceName(name);
        if (text.size() >= kArchiveNamePageSize)
            std::abort();
        // Versions 3 and 4 are searched as stored, so an index stored out of order may miss a name.
        ResourceLocationInfo info;
        archive->GetResourceInfo(name, info);
        archive->GetStoredSize(name);
        if (opened++ < 256)
            if (Ptr<DataStream> stream = archive->OpenResource(name))
                ReadThrough(stream);
    }
    return 0;
}
