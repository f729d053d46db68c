#include "language/LineMedia.h"

#include "meta/Meta.h"

// Only Build is given: the types are not complete here, so there is no member-wise builder.
void MetaDescriber<Animation>::Build(MetaClassDescription* pDescription)
{
    MetaBuilderBase b(pDescription);
    b.Name("Animation");
    b.Extension("anm");
}

void MetaDescriber<SoundData>::Build(MetaClassDescription* pDescription)
{
    MetaBuilderBase b(pDescription);
    b.Name("SoundData");
    b.Extension("wav");
}

void MetaDescriber<Dlg>::Build(MetaClassDescription* pDescription)
{
    MetaBuilderBase b(pDescription);
    b.Name("Dlg");
    b.Extension("dlog");
}
