// Reads arbitrary bytes as an event store (".estore") and as an event page (".epage"), each in
// the binary and the JSON form. Any outcome is allowed except a crash, a hang or a read outside
// the data.
#include <memory>
#include <vector>

#include "FuzzMetaObject.h"
#include "save/EventStorage.h"
#include "streams/MetaStream_JSON.h"

namespace
{
template <class T>
void ReadJson(const uint8_t* data, size_t size)
{
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    copy->push_back(0);
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol("fuzz.json"), eResourceScheme_Memory),
                                                copy->data(), size, std::shared_ptr<void>(copy, copy.get()));
    MetaStream_JSON reader(eMetaStreamJSON_Versioned);
    if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
        return;
    T object;
    MetaSerialize::SerializeObject(reader, &object, GetMetaClassDescription<T>());
}

template <class T>
void Walk(T&)
{
}

template <>
void Walk(EventStorage& storage)
{
    for (EventStorage::EventIterator it = storage.Begin(); !it.IsEnd(); ++it)
        it.GetEvent()->FindKeyGroup(Symbol("Time"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzReadMetaObject(data, size, "fuzz.estore", [](MetaStream& meta) {
        EventStorage storage;
        MetaSerialize::SerializeObject(meta, &storage, GetMetaClassDescription<EventStorage>());
        Walk(storage);
    });
    FuzzReadMetaObject(data, size, "fuzz.epage", [](MetaStream& meta) {
        EventStoragePage page;
        MetaSerialize::SerializeObject(meta, &page, GetMetaClassDescription<EventStoragePage>());
        for (const EventLoggerEvent* e = page.GetFirstEvent(); e; e = e->mpUp)
            e->FindKeyGroup(Symbol("Time"));
    });
    ReadJson<EventStorage>(data, size);
    ReadJson<EventStoragePage>(data, size);
    return 0;
}
