/*
 * Describes LanguageModRes under a nested type name, without listing members.
 */
#include "language/LanguageModRes.h"

#include "meta/Meta.h"

META_DESCRIBE(LanguageModRes)
{
    b.Name("LanguageResourceProxy::ModRes");
}
