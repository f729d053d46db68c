// Reads arbitrary bytes as a "sgm" style guide override map, then asks it for the override of a
// guide and of every guide it maps. Any outcome is allowed except a crash, a hang or a read or
// write outside the data.
#include "FuzzMetaObject.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "dialog/StyleGuideMapper.h"
#include "platform/EngineLife.h"
#include "streams/TypeRegistrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterChoreTypes();
        GetMetaClassDescription<StyleGuideMapper>();
        GameEngine::CreatePrefs();
        return true;
    }();
    (void)sRegistered;
    FuzzReadMetaObject(data, size, "fuzz.sgm", [&](MetaStream& meta) {
        auto* pMapper = new StyleGuideMapper();
        if (MetaSerialize::SerializeObject(meta, pMapper, GetMetaClassDescription<StyleGuideMapper>()) == eMetaOp_Succeed)
        {
            (void)pMapper->mStyleGuideMap.Find(Handle<StyleGuide>(Symbol("a.style")));
            for (const auto& entry : pMapper->mStyleGuideMap)
                (void)pMapper->mStyleGuideMap.Find(entry.first);
        }
        delete pMapper;
    });
    return 0;
}
