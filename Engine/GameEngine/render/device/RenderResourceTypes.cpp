/*
 * Describes Dlg and Chore to the meta system through builders installed from outside, and falls
 * back to a bare description with a name, an extension and a size of 1 when none is installed. A
 * builder has to be set before its type's description is built, since Build looks at the slot just
 * then.
 */
#include "render/device/RenderResourceTypes.h"

#include "meta/Meta.h"

namespace
{
void (*gpDlgDescriptionBuilder)(MetaClassDescription*) = nullptr;
void (*gpChoreDescriptionBuilder)(MetaClassDescription*) = nullptr;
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
    b.ClassSize(1);
}

void SetChoreDescriptionBuilder(void (*build)(MetaClassDescription* pDescription))
{
    gpChoreDescriptionBuilder = build;
}

void MetaDescriber<Chore>::Build(MetaClassDescription* pDescription)
{
    if (gpChoreDescriptionBuilder)
    {
        gpChoreDescriptionBuilder(pDescription);
        return;
    }
    MetaBuilderBase b(pDescription);
    b.Name("Chore");
    b.Extension("chore");
    b.ClassSize(1);
}
