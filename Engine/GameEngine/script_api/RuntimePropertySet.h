#pragma once
// In-memory property sets cached by name (a rule's runtime set, for one). Defined by the scene
// area, which has no header for it yet.
#include "resources/Handle.h"

class PropertySet;
class Symbol;

// The set cached under the name; an empty runtime set is made and registered when none is.
Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name);
