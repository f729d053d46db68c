#pragma once
// Default bodies of two operations that most types leave to the registry.
#include "meta/Meta.h"

// Release of an owned object (the owning-pointer types run it after deleting their object).
inline constexpr int32_t kMetaOpReleaseOwned = 59;

namespace Meta
{
// Nothing more to release: success.
int32_t MetaOperation_Operation59(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Render bytes (77): the user data is a uint64_t count; a type without device data holds none.
int32_t MetaOperation_Operation77(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
} // namespace Meta
