#pragma once
// What a type's description makes: New, and Construct over storage that held something else (every
// byte 0xCD), each handed to the same check, then deleted or destroyed through the description.
#include <gtest/gtest.h>

#include <cstring>

#include "meta/Meta.h"

namespace describedmade
{
template <class Check>
void CheckMadeThroughDescription(MetaClassDescription* pDesc, Check check)
{
    SCOPED_TRACE(pDesc->GetName());
    void* pObject = pDesc->New();
    ASSERT_NE(pObject, nullptr);
    check(pObject);
    pDesc->Delete(pObject);
    alignas(16) static unsigned char storage[8192];
    std::memset(storage, 0xCD, sizeof(storage));
    ASSERT_LE(pDesc->mClassSize, sizeof(storage));
    ASSERT_EQ(pDesc->Construct(storage), 1);
    check(storage);
    pDesc->Destroy(storage);
}
} // namespace describedmade
