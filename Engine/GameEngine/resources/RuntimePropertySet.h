#pragma once
// The in-memory property set cached under a name, made empty (flagged as a run-time set) when
// none is loaded. Agents' run-time scene properties and the rules' sets live in such sets.
#include <vector>

#include "resources/Handle.h"

class PropertySet;
class Symbol;

Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name);
// The handles of the runtime sets that are loaded now (main thread). Every runtime set is made
// here, so saves and resets look at these instead of walking the whole cache.
void CollectRuntimePropertySets(std::vector<HandleBase>& out);
