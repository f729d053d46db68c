// Reads arbitrary bytes as an "imap" resource: a MetaStream whose object is one input mapper,
// then lets the mapper deliver an event and edits it. Any outcome is allowed except a crash, a
// hang or a read outside the data.
#include <cstdint>

#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool sStarted = [] {
        CreatePlatformInputMapper();
        InputMapper::SetInputEnabled(true);
        return true;
    }();
    (void)sStarted;
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("fuzz.imap"), 0x10000, eMemoryPages_Heap);
    if (size > 0)
    {
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(data);
        op.mSize = static_cast<uint32_t>(size);
        if (!stream->Write(op))
            return 0;
    }
    MetaStream meta;
    if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        return 0;
    InputMapper mapper;
    MetaSerialize::SerializeObject(meta, &mapper, GetMetaClassDescription<InputMapper>());
    GetInputCodeName(mapper.GetEventCount() > 0 ? mapper.GetEvent(0)->mInputCode : 0);
    mapper.SetActive(true);
    for (int32_t i = 0; i < mapper.GetEventCount() && i < 8; ++i)
    {
        const InputMapper::EventMapping* m = mapper.GetEvent(i);
        InputMapper::QueueEvent(m->mInputCode, m->mEvent, 0.5f, 0.5f, nullptr, m->mControllerIndexOverride);
    }
    InputMapper::UpdateAll();
    mapper.DeleteEvent(mapper.GetEventCount() / 2);
    mapper.DeleteEvent(mapper.GetEventCount());
    mapper.SetActive(false);
    return 0;
}
