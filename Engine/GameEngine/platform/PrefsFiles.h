#pragma once
// Property sets to and from ".prop" files in a resource location.
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Symbol.h"

class DataStream;
class PropertySet;
class ResourceConcreteLocation;

namespace PrefsFiles
{
// Writes the set into "<name>.saving" in the location and renames that over the file. False
// when it cannot be written completely; the file is then as it was.
bool WriteSetToStream(const Ptr<ResourceConcreteLocation>& location, const String& name, PropertySet& set);
// Reads the named file into the set; false (the set as it was before the failing read) when
// it is missing or unreadable.
bool ReadSetFromLocation(const Ptr<ResourceConcreteLocation>& location, const Symbol& name, PropertySet& set);
// The same for a stream already open.
bool ReadSetFromStream(const Ptr<DataStream>& file, PropertySet& set);
} // namespace PrefsFiles
