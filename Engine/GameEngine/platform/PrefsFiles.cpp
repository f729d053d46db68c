/*
 * Saves a property set by serializing it in memory, writing that image to a temporary file and
 * renaming it over the target, and loads one by deserializing a stream. The location-based read
 * only opens the stream and hands it to the stream-based one, so both fail in the same way.
 */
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
    // The image is complete in memory before any file is created, so a set that fails to serialize
    // touches nothing in the location.
    Ptr<DataStream> bytes = SerializePropertySetImage(set);
    if (!bytes)
        return false;
    // Written beside the file and renamed over it once whole: a full disk leaves no stub behind.
    String tempName = name;
    tempName += ".saving";
    // CreateStream takes the name as text, while renaming and deleting take the symbol, so both
    // forms must come from the same tempName.
    const Symbol temp = ResourceAddressRegistry::NameSymbol(std::string_view(tempName.c_str(), tempName.size()));
    Ptr<DataStream> file = location->CreateStream(tempName, eResourceStream_Write);
    if (!file)
        return false;
    const uint64_t size = bytes->GetSize();
    // A short copy counts as failure: the temporary is deleted and the old file stays.
    bool ok = bytes->Copy(file, 0, 0, size) == size;
    file = nullptr; // closed before the rename
    if (ok)
        ok = location->RenameResource(temp, name);
    if (!ok)
        location->DeleteResource(temp);
    return ok;
}

bool ReadSetFromStream(const Ptr<DataStream>& file, PropertySet& set)
{
    if (!file)
        return false;
    MetaStream stream;
    if (!stream.Attach(file, eMetaStreamMode_Read, nullptr))
        return false;
    // Deserializing into a local set keeps a failure halfway through from leaving the caller's set
    // partly changed.
    PropertySet loaded;
    if (MetaSerialize::SerializeObject(stream, &loaded, GetMetaClassDescription<PropertySet>()) != eMetaOp_Succeed)
        return false;
    set.ImportKeyValues(loaded, false, false, Handle<PropertySet>(), true);
    return true;
}

bool ReadSetFromLocation(const Ptr<ResourceConcreteLocation>& location, const Symbol& name, PropertySet& set)
{
    if (!location)
        return false;
    return ReadSetFromStream(location->OpenStream(name, eResourceStream_Read, 0), set);
}

} // namespace PrefsFiles
