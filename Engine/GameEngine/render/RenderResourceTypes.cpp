/*
 * Builds the type descriptions of two resources that render records hold by handle, passing the
 * dialog's over to a replaceable builder.
 */
#include "render/RenderResourceTypes.h"

#include "meta/Meta.h"

namespace
{
void (*gpDlgDescriptionBuilder)(MetaClassDescription*) = nullptr;
} // namespace

void SetDlgDescriptionBuilder(void (*build)(MetaClassDescription* pDescription))
{
    gpDlgDescriptionBuilder = build;
}

void MetaDescriber<Dlg>::Build(MetaClassDescription* pDescription)
{
    if (gpDlgDescriptionBuilder)
    {
        gpDlgDescriptionBuilder(pDescription);
        return;
    }
    MetaBuilderBase b(pDescription);
    b.Name("Dlg");
    b.Extension("dlog");
    // Dlg is incomplete here, so sizeof cannot supply this.
    b.ClassSize(1);
}

META_DESCRIBE(Chore)
{
    b.Name("Chore");
}
