#pragma once
// Shared body of the targets that read arbitrary bytes as one described object: the handle
// table and object cache are started once, the bytes go into a memory stream, and `read` runs
// when a MetaStream attaches to it. Deferred key callbacks run and unused records are dropped
// afterwards, so the table stays small across runs.
#include <cstddef>
#include <cstdint>

#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

// Once per process, not once per reader type: each instantiation of the template below has its
// own statics, and a second cache would replace the first (which nothing could then free).
inline void FuzzStartObjectCache()
{
    static bool sStarted = [] {
        HandleObjectInfoTable::Create();
        if (!ObjectCache::Get())
            new ObjectCache();
        GetMetaClassDescription<Handle<PropertySet>>();
        return true;
    }();
    (void)sStarted;
}

// `flushPeriod`: the unused records are dropped after every that many inputs. Dropping walks
// the whole table, which is most of a fast target's time; a target whose inputs never reuse a
// resource name may drop them only now and then (the table grows by that many records at most).
template <class ReadFn>
int FuzzReadMetaObject(const uint8_t* data, size_t size, const char* streamName, ReadFn&& read, uint32_t flushPeriod = 1)
{
    if (size > (1u << 20))
        return 0;
    FuzzStartObjectCache();
    Ptr<DataStream> stream = CreateMemoryStream(Symbol(streamName), 0x10000, eMemoryPages_Heap);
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
            read(meta);
    }
    PropertySet::RunDeferredCallbacks();
    static uint32_t sInputs = 0;
    if (++sInputs % (flushPeriod > 0 ? flushPeriod : 1) == 0)
        ObjectCache::Get()->FlushUnused();
    return 0;
}
