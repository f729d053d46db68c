// Reads arbitrary text as a JSON document into a property set, then walks every key of the
// result through the embedded sets.
#include <cstdint>
#include <cstdlib>

#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

namespace {

int32_t Walk(PropertySet& set, int depth)
{
    int32_t keys = 0;
    for (auto& entry : set.mKeyMap)
    {
        ++keys;
        if (entry.second.mValue.GetType() == GetMetaClassDescription<PropertySet>())
            keys += Walk(*static_cast<PropertySet*>(entry.second.mValue.GetValue()), depth + 1);
    }
    if (depth > 600)
        std::abort(); // the reader bounds nesting
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool sStarted = [] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        return true;
    }();
    (void)sStarted;
    PropertySet set;
    PropertySet::ReadJsonText(set, reinterpret_cast<const char*>(data), size);
    Walk(set, 0);
    PropertySet::RunDeferredCallbacks();
    return 0;
}
