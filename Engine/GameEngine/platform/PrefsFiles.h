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
// Creates the file in the location and writes the set into it. False when the file cannot be
// created or written completely.
bool WriteSetToStream(const Ptr<ResourceConcreteLocation>& location, const String& name, PropertySet& set);
// Reads the named file into the set; false (the set as it was before the failing read) when
// it is missing or unreadable.
bool ReadSetFromLocation(const Ptr<ResourceConcreteLocation>& location, const Symbol& name, PropertySet& set);
} // namespace PrefsFiles
