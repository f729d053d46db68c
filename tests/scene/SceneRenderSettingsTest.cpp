// Render enumerations of scenes and meshes, and the descriptions of scene-asset families.
#include <gtest/gtest.h>

#include <string>

#include "meta/MetaOperations.h"
#include "scene/LightProbeData.h"
#include "scene/Node.h"
#include "scene/SceneRenderSettings.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"

namespace
{
TEST(SceneRenderSettingsTest, EnumerationsConvertByName)
{
    struct Case
    {
        MetaClassDescription* pDesc;
        int32_t value;
        const char* name;
    };
    // Names are compared letter by letter in both directions, so the spelling in this table is the
    // one that text data has to use, "eMeshRender_Wirefame" included.
    const Case cases[] = {
        {GetMetaClassDescription<EnumTonemapType>(), 1, "eTonemapType_Default"},
        {GetMetaClassDescription<EnumTonemapType>(), 2, "eTonemapType_Filmic"},
        {GetMetaClassDescription<EnumMeshDebugRenderType>(), 1, "eMeshRender_Solid"},
        {GetMetaClassDescription<EnumMeshDebugRenderType>(), 2, "eMeshRender_Wirefame"},
    };
    for (const Case& c : cases)
    {
        // The description passed along, not the C++ type of the variable, decides which names
        // apply. One variable can serve both enumerations just as long as they share this layout.
        EnumTonemapType value; // both wrappers are one int32 on EnumBase
        value.mVal = c.value;
        String text;
        ASSERT_EQ(Meta::ToString(&value, c.pDesc, text), eMetaOp_Succeed) << c.name;
        EXPECT_EQ(std::string(text.c_str()), c.name);
        // Zero is no case's value, so a conversion that reports success without writing anything
        // is caught.
        value.mVal = 0;
        ASSERT_EQ(Meta::FromString(&value, c.pDesc, String(c.name)), eMetaOp_Succeed) << c.name;
        EXPECT_EQ(value.mVal, c.value) << c.name;
        // Compared with the whole mask because both bits, 0x8000 and 0x0008, must be set; a plain
        // non-zero test would pass with one of them.
        EXPECT_EQ(c.pDesc->mFlags & 0x8008u, 0x8008u) << c.name;
    }
}

TEST(SceneRenderSettingsTest, NumberRecordsStartAtTheirDefaults)
{
    MetaClassDescription* pZ = GetMetaClassDescription<ZTestFunction>();
    // New returns an untyped pointer, so the cast has to match the description it came from, and
    // the object goes back through Delete of that same description.
    ZTestFunction* pTest = static_cast<ZTestFunction*>(pZ->New());
    ASSERT_NE(pTest, nullptr);
    EXPECT_EQ(pTest->mZTestType, 4);
    EXPECT_EQ(Meta::PerformOperation(pTest, pZ, eMetaOp4, nullptr), eMetaOp_Succeed);
    pZ->Delete(pTest);
    MetaClassDescription* pFacing = GetMetaClassDescription<CameraFacingTypes>();
    CameraFacingTypes* pFacingValue = static_cast<CameraFacingTypes*>(pFacing->New());
    ASSERT_NE(pFacingValue, nullptr);
    EXPECT_EQ(pFacingValue->mCameraFacingType, 0);
    pFacing->Delete(pFacingValue);
    // Nodes are made by agents only.
    EXPECT_EQ(GetMetaClassDescription<Node>()->New(), nullptr);
}

TEST(SceneRenderSettingsTest, ProbeHandlesCompleteTheirExtension)
{
    HandleObjectInfoTable::Create();
    // The extension is added when it is missing and not doubled when it is there: both texts end
    // as "cave.probe".
    for (const char* text : {"cave", "cave.probe"})
    {
        Handle<LightProbeData> handle;
        String name(text);
        Meta::PerformOperation(&handle, GetMetaClassDescription<Handle<LightProbeData>>(), eMetaOpFromString, &name);
        EXPECT_EQ(handle.GetObjectName(), Symbol("cave.probe")) << text;
    }
    Handle<LightProbeData> empty;
    // This exact text, leading space included, reads as a handle to nothing and must not become a
    // resource called " (empty).probe".
    String emptyText(" (empty)");
    Meta::PerformOperation(&empty, GetMetaClassDescription<Handle<LightProbeData>>(), eMetaOpFromString, &emptyText);
    EXPECT_TRUE(empty.IsEmpty());
    HandleObjectInfoTable::Destroy();
}
} // namespace
