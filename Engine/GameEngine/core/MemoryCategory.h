#pragma once
#include <cstdint>

// The tag passed with every engine-heap allocation. The heap accepts it and keeps nothing per tag.
enum MemoryCategory : int32_t
{
    eErrorAlloc = -1,
    eLuaAlloc = 0,
    eGraphicsAlloc = 1,
    eTextureAlloc = 2,
    eEffectAlloc = 3,
    eMeshAlloc = 4,
    eContainerAlloc = 5,
    ePoolAlloc = 6,
    eStringAlloc = 7,
    eUnknownCachedResource = 8,
    eAnimation = 9,
    eAudio = 10,
    eChore = 11,
    eSceneAlloc = 12,
    eDlgAlloc = 13,
    ePropertySet = 14,
    eSkeletonAlloc = 15,
    eFontAlloc = 16,
    eLanguageAlloc = 17,
    eInputMapperAlloc = 18,
    eActingAlloc = 19,
    eBundleAlloc = 20,
    eMiscAlloc = 21,
    eOverhead = 22,
};

// Tags outside the named range used by the pools and the string arena's fallback.
constexpr int32_t ePoolCategory = -2;
constexpr int32_t eObjectPoolCategory = -3;

// The category's name; "Unknown alloc type" for any value outside the table.
const char* GetMemoryCategoryName(int32_t category);
