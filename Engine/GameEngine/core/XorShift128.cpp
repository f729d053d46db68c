/*
 * Holds the one process-wide generator, built on the first call.
 */
#include "core/XorShift128.h"

XorShift128& XorShift128::Shared()
{
    static XorShift128 sShared;
    return sShared;
}
