#pragma once
// A property set in its ".prop" stream form, written in memory.
#include "core/Ptr.h"

class DataStream;
class PropertySet;

// Null when the set cannot be written.
Ptr<DataStream> SerializePropertySetImage(PropertySet& set);
