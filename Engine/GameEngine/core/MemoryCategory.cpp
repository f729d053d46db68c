#include "core/MemoryCategory.h"

const char* GetMemoryCategoryName(int32_t category)
{
    static const char* const kNames[] = {
        "eErrorAlloc", "eLuaAlloc", "eGraphicsAlloc", "eTextureAlloc", "eEffectAlloc", "eMeshAlloc",
        "eContainerAlloc", "ePoolAlloc", "eStringAlloc", "eUnknownCachedResource", "eAnimation", "eAudio",
        "eChore", "eSceneAlloc", "eDlgAlloc", "ePropertySet", "eSkeletonAlloc", "eFontAlloc",
        "eLanguageAlloc", "eInputMapperAlloc", "eActingAlloc", "eBundleAlloc", "eMiscAlloc", "eOverhead",
    };
    const int32_t index = category + 1;
    if (index < 0 || index >= int32_t(sizeof(kNames) / sizeof(kNames[0])))
        return "Unknown alloc type";
    return kNames[index];
}
