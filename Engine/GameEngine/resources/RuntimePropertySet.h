#pragma once
// The in-memory property set cached under a name, made empty (flagged as a run-time set) when
// none is loaded. Agents' run-time scene properties and the rules' sets live in such sets.
#include "resources/Handle.h"

class PropertySet;
class Symbol;

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name);
