/*
 * Builds the meta description of StyleGuide through a hook that another area installs, and falls
 * back to a minimal one when none is set.
 */
#include "resources/StyleGuideType.h"

#include "core/Seams.h"
#include "meta/Meta.h"

namespace
{
StyleGuideTypeHooks& Hooks()
{
    static StyleGuideTypeHooks sHooks;
    return sHooks;
}
const Seams::Table sStyleGuideTypeHooksSeams("StyleGuideTypeHooks", {
    SEAM_MEMBER(Hooks(), mpBuildDescription),
    SEAM_MEMBER(Hooks(), mpClassUIDAtIndex),
});
} // namespace

void SetStyleGuideTypeHooks(const StyleGuideTypeHooks& hooks)
{
    Hooks() = hooks;
}

const StyleGuideTypeHooks& GetStyleGuideTypeHooks()
{
    return Hooks();
}

void MetaDescriber<StyleGuide>::Build(MetaClassDescription* pDescription)
{
    if (Hooks().mpBuildDescription)
    {
        Hooks().mpBuildDescription(pDescription);
        return;
    }
    MetaBuilderBase b(pDescription);
    b.Name("StyleGuide");
    b.Extension("style");
    // StyleGuide is only declared here, not defined, so its real size cannot be taken.
    b.ClassSize(1);
}
