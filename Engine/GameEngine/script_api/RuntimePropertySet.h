#pragma once
// Runtime property sets cached by name (the per-rule sets among them).
#include "resources/Handle.h"

class PropertySet;
class Symbol;

// The set cached under the name; an empty runtime set is made and registered when none is.
Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name);
