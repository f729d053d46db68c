#include "platform/PrefsFiles.h"

#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace PrefsFiles
{
Ptr<DataStream> SerializeSet(PropertySet& set)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return nullptr;
    const int32_t result = MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    return result == eMetaOp_Succeed ? out : nullptr;
}

bool WriteSetToStream(const Ptr<ResourceConcreteLocation>& location, const String& name, PropertySet& set)
{
    if (!location)
        return false;
    Ptr<DataStream> bytes = SerializeSet(set);
    if (!bytes)
        return false;
    Ptr<DataStream> file = location->CreateStream(name, eResourceStream_Write);
    if (!file)
        return false;
    const uint64_t size = bytes->GetSize();
    return bytes->Copy(file, 0, 0, size) == size;
}

bool ReadSetFromLocation(const Ptr<ResourceConcreteLocation>& location, const Symbol& name, PropertySet& set)
{
    if (!location)
        return false;
    Ptr<DataStream> file = location->OpenStream(name, eResourceStream_Read, 0);
    if (!file)
        return false;
    MetaStream stream;
    if (!stream.Attach(file, eMetaStreamMode_Read, nullptr))
        return false;
    PropertySet loaded;
    if (MetaSerialize::SerializeObject(stream, &loaded, GetMetaClassDescription<PropertySet>()) != eMetaOp_Succeed)
        return false;
    set.ImportKeyValues(loaded, false, false, Handle<PropertySet>(), true);
    return true;
}

} // namespace PrefsFiles
