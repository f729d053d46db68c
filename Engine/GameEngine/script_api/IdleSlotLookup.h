#pragma once
// Finding a stored IdleSlotDefaults in a property set and its parents.
#include <cstdint>

class PropertySet;
class Symbol;
struct IdleSlotDefaults;

namespace IdleSlotLookup
{
// The stored value's address, or null; a key of another type hides any parent's value.
IdleSlotDefaults* FindKeyValue(PropertySet* pSet, const Symbol& key, bool searchParents);
} // namespace IdleSlotLookup
