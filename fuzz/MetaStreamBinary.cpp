// Reads arbitrary bytes as a binary MetaStream holding a record with strings, an array, a map
// and nested blocks; whatever attaches is read through and written back out.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../tests/streams/MetaStreamFuzzRecord.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"

META_FUZZ_RECORD_DESCRIPTIONS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The bytes live in a shared vector because the stream reads them in place and may outlast
    // this scope's pointer.
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    // The extra byte keeps data() non-null for empty input. It must be added before data() is
    // taken, since growth can move the buffer; the stream is still given the original size, so it
    // is not part of the data.
    copy->push_back(0);
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol("fuzz.bin"), eResourceScheme_Memory), copy->data(),
                                                size, std::shared_ptr<void>(copy, copy.get()));
    MetaStream reader;
    if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
        return 0;
    FuzzRecord record;
    // The result is ignored on purpose of coverage: a partly filled record still has to be
    // writable below.
    MetaSerialize::SerializeObject(reader, &record, GetMetaClassDescription<FuzzRecord>());
    if (reader.BeginEmbeddedStream())
    {
        FuzzRecord nested;
        MetaSerialize::SerializeObject(reader, &nested, GetMetaClassDescription<FuzzRecord>());
    }
    reader.EndEmbeddedStream();
    if (reader.BeginAsyncSection())
    {
        String text;
        reader.SerializeString(&text);
        reader.EndAsyncSection();
    }
    reader.Close();

    MetaStream writer;
    writer.OpenForWrite(nullptr, nullptr);
    // Broken input may fail to read, but whatever record it left must serialize, so a failure here
    // aborts.
    if (MetaSerialize::SerializeObject(writer, &record, GetMetaClassDescription<FuzzRecord>()) != eMetaOp_Succeed)
        std::abort();
    Ptr<DataStream> out;
    writer.CloseAndGetStream(out);
    if (!out)
        std::abort();
    return 0;
}
