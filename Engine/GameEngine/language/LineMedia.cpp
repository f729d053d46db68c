#include "language/LineMedia.h"

#include "meta/Meta.h"

// Only Build is given: the type is not complete here, so there is no member-wise builder.
void MetaDescriber<Animation>::Build(MetaClassDescription* pDescription)
{
    MetaBuilderBase b(pDescription);
    b.Name("Animation");
    b.Extension("anm");
}
