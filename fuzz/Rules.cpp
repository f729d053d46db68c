// Reads arbitrary bytes as a "rules" file: a MetaStream whose object is one rule set. Any
// outcome is allowed except a crash, a hang or a read outside the data.
#include <cstdint>

#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script_api/Rule.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool sStarted = [] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        GetMetaClassDescription<Handle<PropertySet>>();
        GetMetaClassDescription<Rules>();
        return true;
    }();
    (void)sStarted;
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("fuzz.rules"), 0x10000, eMemoryPages_Heap);
    if (size > 0)
    {
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(data);
        op.mSize = static_cast<uint32_t>(size);
        if (!stream->Write(op))
            return 0;
    }
    {
        MetaStream meta;
        if (meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        {
            Rules rules;
            MetaSerialize::SerializeObject(meta, &rules, GetMetaClassDescription<Rules>());
            rules.Execute();
        }
    }
    PropertySet::RunDeferredCallbacks();
    ObjectCache::Get()->FlushUnused();
    return 0;
}
