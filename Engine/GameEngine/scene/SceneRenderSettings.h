#pragma once
// The render enumerations that scene and mesh properties carry: the tone-map type of "FX
// Tonemap Type", the mesh debug render type, and the depth-test function and camera-facing type
// of mesh render objects (numbers without registered names; their meaning is the renderer's).
#include <cstdint>

#include "meta/EnumBase.h"
#include "meta/Meta.h"

struct EnumTonemapType : EnumBase
{
    enum : int32_t
    {
        eTonemapType_Default = 1,
        eTonemapType_Filmic = 2,
    };
    int32_t mVal = eTonemapType_Default;
};

struct EnumMeshDebugRenderType : EnumBase
{
    enum : int32_t
    {
        eMeshRender_Solid = 1,
        eMeshRender_Wirefame = 2,
    };
    int32_t mVal = eMeshRender_Solid;
};

// Numbered from 1: the render state's comparison field takes the value minus one.
struct ZTestFunction
{
    int32_t mZTestType = 4;
    static int32_t MetaOperation_Operation4(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

struct CameraFacingTypes
{
    int32_t mCameraFacingType = 0;
};

extern const MetaEnumValues kTonemapTypeValues;
extern const MetaEnumValues kMeshDebugRenderTypeValues;

META_DESCRIBED(EnumTonemapType);
META_DESCRIBED(EnumMeshDebugRenderType);
META_DESCRIBED(ZTestFunction);
META_DESCRIBED(CameraFacingTypes);
