// Reads arbitrary bytes as a "rules" file: a MetaStream whose object is one rule set. Any
// outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "script/Rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.rules", [](MetaStream& meta) {
        Rules rules;
        MetaSerialize::SerializeObject(meta, &rules, GetMetaClassDescription<Rules>());
        rules.Execute();
    });
}
