/*
 * Hands out ids from a generator's counter, either taking the next one or only peeking at it.
 */
#include "core/UID.h"

int32_t UID::Generator::GetNextID(bool advance)
{
    if (miNextUniqueID == 2147483647)
        miNextUniqueID = 1;
    const int32_t id = miNextUniqueID;
    if (advance)
        ++miNextUniqueID;
    return id;
}

int32_t ReturnMinusOne()
{
    return -1;
}
