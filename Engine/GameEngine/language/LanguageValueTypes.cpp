#include "language/LanguageValueTypes.h"

#include "animation/AnimatedValueTypes.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageRes.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/Handle.h"

// The spans are stored as (min, max).
META_DESCRIBE(Range)
{
    b.Name("Range");
    b.Member("min", &Range::start);
    b.Member("max", &Range::end);
}

void RegisterLanguageValueTypes()
{
    GetMetaClassDescription<Handle<LanguageRes>>();
    GetMetaClassDescription<HandleLock<LanguageRes>>();
    GetMetaClassDescription<Handle<LanguageResource>>();
    GetMetaClassDescription<HandleLock<LanguageResource>>();
    // Lip sync reaches its phoneme tables through these handles.
    GetMetaClassDescription<Handle<PhonemeTable>>();
    GetMetaClassDescription<Range>();
    GetMetaClassDescription<DCArray<Range>>();
}
