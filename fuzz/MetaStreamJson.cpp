// Reads arbitrary text as a JSON MetaStream holding a record with strings, an array, a map and
// nested objects, then writes what was read in both forms.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzConsole.h"
#include "../tests/streams/MetaStreamFuzzRecord.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream_JSON.h"

// In the replay program, where every target shares one link, MetaStreamBinary.cpp describes them.
#ifndef ENGINE_FUZZ_REPLAY
META_FUZZ_RECORD_DESCRIPTIONS
#endif

namespace
{
bool JsonRecordUntouched(const FuzzInner& inner)
{
    return inner.mA == 0 && inner.mName.empty() && std::bit_cast<uint32_t>(inner.mF) == 0 && inner.mList.IsEmpty();
}

// Nothing read into it: the record as constructed (what most broken documents leave).
bool JsonRecordUntouched(FuzzRecord& record)
{
    return record.mTitle.empty() && JsonRecordUntouched(record.mInner) && record.mList.IsEmpty() && record.mMap.GetSize() == 0 &&
           record.mInners.IsEmpty() && record.mSym == Symbol() && !record.mFlag && record.mBig == 0 &&
           JsonRecordUntouched(record.mSecond);
}

void JsonWriteBothForms(FuzzRecord& record)
{
    for (int32_t option : {eMetaStreamJSON_Versioned, eMetaStreamJSON_Plain})
    {
        Ptr<DataStream> target = CreateMemoryStream(Symbol("out.json"), 0x10000, 1);
        MetaStream_JSON writer(option);
        if (!writer.Attach(target, eMetaStreamMode_Write, nullptr))
            std::abort();
        MetaSerialize::SerializeObject(writer, &record, GetMetaClassDescription<FuzzRecord>());
        if (writer.Close() == kMetaStreamCloseFailed)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    if (size > (1u << 20))
        return 0;
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    copy->push_back(0);
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol("fuzz.json"), eResourceScheme_Memory),
                                                copy->data(), size, std::shared_ptr<void>(copy, copy.get()));
    FuzzRecord record;
    {
        MetaStream_JSON reader(eMetaStreamJSON_Plain);
        if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
            return 0;
        MetaSerialize::SerializeObject(reader, &record, GetMetaClassDescription<FuzzRecord>());
        uint8_t raw[16];
        reader.ReadData(raw, sizeof raw);
        reader.ReadDataStream(64);
        reader.Close();
    }
    // The untouched record always writes the same text: once per process, not per input (it was
    // most of a broken document's time).
    static bool sUntouchedWritten = false;
    if (JsonRecordUntouched(record))
    {
        if (sUntouchedWritten)
            return 0;
        sUntouchedWritten = true;
    }
    JsonWriteBothForms(record);
    return 0;
}
