// Reads arbitrary bytes as a ".prop" file: a MetaStream whose object is one property set. Any
// outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.prop", [](MetaStream& meta) {
        PropertySet set;
        MetaSerialize::SerializeObject(meta, &set, GetMetaClassDescription<PropertySet>());
        set.GetKeyCount(true);
    });
}
