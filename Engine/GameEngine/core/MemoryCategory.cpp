/*
 * Turns a memory category value into a printable name through a fixed table, with a range check
 * first.
 */
#include "core/MemoryCategory.h"

const char* GetMemoryCategoryName(int32_t category)
{
    // Entries must follow the enum's order without gaps, from -1 to 22.
    static const char* const kNames[] = {
        "eErrorAlloc", "eLuaAlloc", "eGraphicsAlloc", "eTextureAlloc", "eEffectAlloc", "eMeshAlloc",
        "eContainerAlloc", "ePoolAlloc", "eStringAlloc", "eUnknownCachedResource", "eAnimation", "eAudio",
        "eChore", "eSceneAlloc", "eDlgAlloc", "ePropertySet", "eSkeletonAlloc", "eFontAlloc",
        "eLanguageAlloc", "eInputMapperAlloc", "eActingAlloc", "eBundleAlloc", "eMiscAlloc", "eOverhead",
    };
    if (category < eErrorAlloc || category > eOverhead)
        return "Unknown alloc type";
    // The enum starts at -1, so eLuaAlloc (0) reads entry 1.
    return kNames[category + 1];
}
