// Reads arbitrary bytes as an "ldb" locomotion database, then copies and compares it. Any
// outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "animation/LocomotionDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.ldb", [](MetaStream& meta) {
        LocomotionDB db;
        if (MetaSerialize::SerializeObject(meta, &db, GetMetaClassDescription<LocomotionDB>()) != eMetaOp_Succeed)
            return;
        LocomotionDB copy(db);
        MetaEqualsInfo equals;
        equals.mpOther = &copy;
        Meta::PerformOperation(&db, GetMetaClassDescription<LocomotionDB>(), eMetaOpEquals, &equals);
    });
}
