/*
 * Gives the meta system the type name that ResourceAddress is described under.
 */
#include "meta/Meta.h"
#include "streams/ResourceAddress.h"

META_DESCRIBE(ResourceAddress)
{
    b.Name("ResourceAddress");
}
