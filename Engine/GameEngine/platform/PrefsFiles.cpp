#include "platform/PrefsFiles.h"

#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/PropertySetImage.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace PrefsFiles
{

bool WriteSetToStream(const Ptr<ResourceConcreteLocation>& location, const String& name, PropertySet& set)
{
    if (!location)
        return false;
    Ptr<DataStream> bytes = SerializePropertySetImage(set);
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
