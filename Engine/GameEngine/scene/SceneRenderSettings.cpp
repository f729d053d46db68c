/*
 * Describes four small render value types to the meta system: two enumerations through tables of
 * names and numbers, and two structs with one integer member each.
 */
#include "scene/SceneRenderSettings.h"

#include "meta/EnumWrapper.inl"

namespace
{
const MetaEnumValue kTonemapTypeTable[] = {{"eTonemapType_Default", 1}, {"eTonemapType_Filmic", 2}};
const MetaEnumValue kMeshDebugRenderTypeTable[] = {{"eMeshRender_Solid", 1}, {"eMeshRender_Wirefame", 2}};
} // namespace

// The count is written by hand, so a row added to the table above must raise it too.
const MetaEnumValues kTonemapTypeValues = {kTonemapTypeTable, 2};
const MetaEnumValues kMeshDebugRenderTypeValues = {kMeshDebugRenderTypeTable, 2};

int32_t ZTestFunction::MetaOperation_Operation4(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(EnumTonemapType)
{
    DescribeEnumWrapper(b, "EnumTonemapType", kTonemapTypeValues);
}

META_DESCRIBE(EnumMeshDebugRenderType)
{
    DescribeEnumWrapper(b, "EnumMeshDebugRenderType", kMeshDebugRenderTypeValues);
}

META_DESCRIBE(ZTestFunction)
{
    b.Name("ZTestFunction");
    b.Member("mZTestType", &ZTestFunction::mZTestType);
    b.Operation(eMetaOp4, &ZTestFunction::MetaOperation_Operation4);
}

META_DESCRIBE(CameraFacingTypes)
{
    b.Name("CameraFacingTypes");
    b.Member("mCameraFacingType", &CameraFacingTypes::mCameraFacingType);
    // Borrowed from ZTestFunction; that works because the handler reads none of its arguments and
    // just answers success.
    b.Operation(eMetaOp4, &ZTestFunction::MetaOperation_Operation4);
}
