// What reflection sees of the render types: each description's members in order, its class flags
// and the operations it answers itself (scripts, saves and state checksums go through these).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "meta/Meta.h"
#include "render/device/Font.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3Texture.h"
#include "render/objects/MoviePlayer.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/objects/RenderObject_Text2.h"
#include "resources/HandleObjectInfoTable.h"
#include "support/DescribedMade.h"

namespace
{
// Follows the linked list from its head, so the result keeps the order of description. Comparing
// it with an expected vector therefore catches a missing, extra, renamed or reordered member
// alike. A class without described members gives an empty vector.
std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    return names;
}
} // namespace

TEST(RenderTypeDescriptionsTest, MembersFlagsAndOperationsAreThoseTheTypesDescribe)
{
    // One row for each described type. The member list has to match exactly, but flags and
    // operations are minimums: flags of 0 and an empty operation list check nothing, so a row such
    // as MoviePlayer's tests its single member only.
    struct Case
    {
        MetaClassDescription* desc;
        std::vector<std::string> members;
        uint32_t flags;
        std::vector<int32_t> operations;
    };
    const Case cases[] = {
        {GetMetaClassDescription<R3TexturePageArray>(),
         {"Baseclass_ContainerInterface", "mSize", "mCapacity"},
         TypeFlag_Container,
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals, eMetaOpFromString, eMetaOpToString,
          eMetaOp54}},
        {GetMetaClassDescription<Font>(),
         {"mName", "mbUnicode", "mHeight", "mBase", "mWiiScale", "mFontScale", "mGlyphInfo", "mTexturePages",
          "mIsDistanceField"},
         0,
         {eMetaOpSerialize, eMetaOp76, eMetaOp77, eMetaOpRegisterEmbedded}},
        {GetMetaClassDescription<MoviePlayer>(), {"mpAgent"}, 0, {}},
        {GetMetaClassDescription<R3EffectPreloadEntry>(), {}, 0, {}},
        {GetMetaClassDescription<Handle<R3Texture>>(),
         {"Baseclass_HandleBase"},
         0x20004,
         {eMetaOpSerialize, eMetaOpStateCrc, eMetaOpEquals, eMetaOpConvertFrom, eMetaOpLoadDependentResources,
          eMetaOpGetObjectName, eMetaOpCreateComputedValue, eMetaOpFromString, eMetaOp54}},
        {GetMetaClassDescription<RenderObject_Mesh::MeshInstance>(),
         {"mhD3DMesh", "mhSceneProperties", "mBoundingSphere", "mBoundingBox", "mTriangleSets",
          "mVertexAnimationInstances", "mbDeformable", "mbVisible"},
         0,
         {}},
        {GetMetaClassDescription<RenderObject_Mesh::TextureInstance>(), {}, 0, {}},
        {GetMetaClassDescription<RenderObject_Mesh::TriangleSetInstance>(), {}, 0, {}},
        {GetMetaClassDescription<RenderObject_Mesh::VertexAnimationInstance>(), {}, 0, {}},
        {GetMetaClassDescription<RenderObject_Mesh::BonePaletteInstance>(), {}, 0, {}},
        {GetMetaClassDescription<DCArray<RenderObject_Mesh::MeshInstance>>(),
         {"Baseclass_ContainerInterface", "mSize", "mCapacity"},
         TypeFlag_Container,
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals, eMetaOpFromString, eMetaOpToString,
          eMetaOp54}},
        {GetMetaClassDescription<DCArray<RenderObject_Mesh::TextureInstance>>(),
         {"Baseclass_ContainerInterface", "mSize", "mCapacity"},
         TypeFlag_Container,
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpStateCrc, eMetaOpEquals, eMetaOpFromString, eMetaOpToString,
          eMetaOp54}},
        {GetMetaClassDescription<SArray<DCArray<RenderObject_Mesh::TextureInstance>, 14>>(),
         {},
         0,
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpGetSerializedVersionInfo}},
        {GetMetaClassDescription<RenderObject_Text2>(),
         {"mpScene", "mName", "mRenderLayer", "mRenderDirty", "mRenderCategory"},
         0,
         {}},
    };
    for (const Case& c : cases)
    {
        // Puts the class name into each failure below, since the rows share the same checks.
        SCOPED_TRACE(c.desc->GetName());
        EXPECT_EQ(MemberNames(c.desc), c.members);
        // Masked with the expected bits, so a description may carry further flags without failing.
        // A container row, for example, asks only that TypeFlag_Container is among them.
        EXPECT_EQ(c.desc->GetFlags() & c.flags, c.flags);
        // Only the presence of a handler is checked here. What some of them do is tested further
        // down, with the font pages and the texture handles.
        for (int32_t op : c.operations)
            EXPECT_NE(c.desc->GetOperation(op), nullptr) << "operation " << op;
    }
}

TEST(RenderTypeDescriptionsTest, EnumeratedTextureMembersNameTheirValues)
{
    // Several rows may name the same member to probe different values of its list. The count is
    // the length of the member's whole list of names, so it has to be the same in those rows, and
    // adding or dropping an enumerator means changing all of them.
    struct Case
    {
        const char* member;
        int32_t value;
        const char* name;
        size_t count;
    };
    const Case cases[] = {
        {"mSurfaceFormat", -1, "eSurface_Unknown", 37},   {"mSurfaceFormat", 19, "eSurface_L16", 37},
        {"mSurfaceFormat", 52, "eSurface_DepthStencil32", 37}, {"mSurfaceFormat", 83, "eSurface_PVRTC4a", 37},
        {"mTextureLayout", 1, "eTextureLayout_Cube", 3},  {"mSurfaceGamma", 1, "eSurfaceGamma_sRGB", 3},
        {"mResourceUsage", 2, "eResourceUsage_System", 3}, {"mType", 15, "eTxStandard", 23},
        {"mType", 26, "eTxBrushLookupMap", 23},            {"mAlphaMode", -1, "eTxAlphaUnkown", 4},
        {"mColorMode", 3, "eTxColorGrayscaleAlpha", 5},
    };
    MetaClassDescription* pDesc = GetMetaClassDescription<R3Texture>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " " + c.name);
        // Reset for each row, so that a member which isn't found can't pass on the result of the
        // row before.
        MetaMemberDescription* pMember = nullptr;
        for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
            if (std::strcmp(m->mpName, c.member) == 0)
                pMember = m;
        // Has to stop the test, as the flag and the list of names are read through this pointer
        // next.
        ASSERT_NE(pMember, nullptr);
        EXPECT_TRUE(pMember->mFlags & MemberFlag_EnumInt);
        size_t count = 0;
        const char* found = nullptr;
        // The walk goes on after a match because it also counts the entries. If two entries shared
        // a value, the later name would be the one compared.
        for (MetaEnumDescription* e = pMember->mpEnumDescriptions; e; e = e->mpNext, ++count)
            if (e->mEnumIntValue == c.value)
                found = e->mpEnumName;
        EXPECT_EQ(count, c.count);
        // Guards the string comparison: a value missing from the list leaves the pointer null.
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, c.name);
    }
    // Values without a name stay nameless.
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
    {
        if (std::strcmp(m->mpName, "mType") != 0)
            continue;
        for (MetaEnumDescription* e = m->mpEnumDescriptions; e; e = e->mpNext)
        {
            const int32_t v = e->mEnumIntValue;
            // The list may have gaps: 4, 5, 20 and 21 must not appear in it, although values on
            // both sides, such as 15 and 26, do have names.
            EXPECT_TRUE(v != 4 && v != 5 && v != 20 && v != 21) << v;
        }
    }
}

TEST(RenderTypeDescriptionsTest, FontPagesCountAsAnArrayOfTextures)
{
    // The second font is never changed. Its empty page array is what the first one is compared
    // with, before and after the page is removed.
    Font a, b;
    a.mTexturePages.Add();
    MetaClassDescription* pPages = GetMetaClassDescription<R3TexturePageArray>();
    EXPECT_EQ(a.mTexturePages.mSize, 1);
    // Asked through the base interface, which is how generic code sees the array, and it has to
    // agree with the mSize field read directly above.
    EXPECT_EQ(static_cast<ContainerInterface&>(a.mTexturePages).GetSize(), 1);
    // Descriptions are compared by address: there is one object for each type, so the same type
    // gives the same pointer.
    EXPECT_EQ(a.mTexturePages.GetElementMetaClassDescription(), GetMetaClassDescription<R3Texture>());

    MetaStateCrcInfo crcA, crcB;
    // The operation is a plain function taken from the description, so the object and its
    // description are both handed to it. The two checksums start from equally fresh info objects,
    // which leaves the page as the only difference between the results.
    ASSERT_EQ(pPages->GetOperation(eMetaOpStateCrc)(&a.mTexturePages, pPages, nullptr, &crcA), eMetaOp_Succeed);
    ASSERT_EQ(pPages->GetOperation(eMetaOpStateCrc)(&b.mTexturePages, pPages, nullptr, &crcB), eMetaOp_Succeed);
    EXPECT_NE(crcA.mCrc, crcB.mCrc) << "one page more changes the checksum";

    MetaEqualsInfo equal;
    // The info carries the other object in and the verdict out.
    equal.mpOther = &b.mTexturePages;
    pPages->GetOperation(eMetaOpEquals)(&a.mTexturePages, pPages, nullptr, &equal);
    EXPECT_FALSE(equal.mbEqual);
    a.mTexturePages.RemoveElement(0);
    EXPECT_EQ(a.mTexturePages.mSize, 0);
    // The same info is used again and still holds false from the first comparison, so the
    // operation has to write true itself when the arrays match. An operation that only ever
    // cleared the result would fail here.
    pPages->GetOperation(eMetaOpEquals)(&a.mTexturePages, pPages, nullptr, &equal);
    EXPECT_TRUE(equal.mbEqual);
}

TEST(RenderTypeDescriptionsTest, PreloadEntryIsMadeAllZeroAndCopiedThroughItsDescription)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<R3EffectPreloadEntry>();
    EXPECT_STREQ(pDesc->GetName(), "R3EffectPreloadEntry");
    EXPECT_EQ(pDesc->mpFirstMember, nullptr) << "the pack is written field by field";
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr) << "construction only";
    auto* pMade = static_cast<R3EffectPreloadEntry*>(pDesc->New());
    ASSERT_NE(pMade, nullptr);
    // The comparison covers every byte of the entry, any padding included, so clearing the named
    // fields one by one would not be enough if the layout had gaps.
    const unsigned char zero[sizeof(R3EffectPreloadEntry)] = {};
    EXPECT_EQ(std::memcmp(pMade, zero, sizeof(zero)), 0);
    // Each value differs from the zero the entry started with, so a field that the copy missed
    // would show up below.
    pMade->mEffectType = 7;
    pMade->mFeatures[2] = 1u << 15;
    pMade->mBlendMode = -1;
    pMade->mTime = 2.5f;
    R3EffectPreloadEntry copy;
    pDesc->CopyConstruct(&copy, pMade);
    EXPECT_EQ(copy.mEffectType, 7);
    EXPECT_EQ(copy.mFeatures[2], 1u << 15);
    EXPECT_EQ(copy.mBlendMode, -1);
    EXPECT_EQ(copy.mTime, 2.5f);
    // Goes back through the description that made it. The copy is a local and is not passed to
    // Delete.
    pDesc->Delete(pMade);
}

// The records' names, the handle's conversion from a name and the text object's resolution to its
// own class, through their descriptions.
TEST(RenderTypeDescriptionsTest, MeshRecordsTextureHandlesAndTextObjectsAsTheirDescriptionsGiveThem)
{
    EXPECT_STREQ(GetMetaClassDescription<RenderObject_Mesh::TextureInstance>()->GetName(),
                 "RenderObject_Mesh::TextureInstance");
    EXPECT_STREQ(GetMetaClassDescription<RenderObject_Mesh::MeshInstance>()->GetName(), "RenderObject_Mesh::MeshInstance");
    EXPECT_STREQ(GetMetaClassDescription<Handle<R3Texture>>()->GetName(), "Handle<R3Texture>");

    // New gives each record its defaults, not zeros.
    describedmade::CheckMadeThroughDescription(GetMetaClassDescription<RenderObject_Mesh::MeshInstance>(), [](const void* p) {
        // The check receives an untyped pointer, so this cast has to name the type of the
        // description passed beside it. Two of the flags read here, mbMeshCallback and mbBuilt,
        // are not among the described members, so only the C++ type can show how they start.
        const auto& m = *static_cast<const RenderObject_Mesh::MeshInstance*>(p);
        EXPECT_TRUE(m.mbVisible);
        EXPECT_FALSE(m.mbDeformable);
        EXPECT_FALSE(m.mbMeshCallback);
        EXPECT_FALSE(m.mbBuilt);
        EXPECT_EQ(m.mTriangleSets.GetSize(), 0);
    });
    // This record describes no members at all, so reflection can't tell its defaults. Scales and
    // colours start at 1 and the two index-like fields at -1, all of which plain zeroed memory
    // would get wrong.
    describedmade::CheckMadeThroughDescription(GetMetaClassDescription<RenderObject_Mesh::TextureInstance>(), [](const void* p) {
        const auto& t = *static_cast<const RenderObject_Mesh::TextureInstance*>(p);
        EXPECT_EQ(t.mLightGroupName, Symbol("default"));
        EXPECT_EQ(t.mLightGroupInstanceIndex, -1);
        EXPECT_EQ(t.mScaleU, 1.0f);
        EXPECT_EQ(t.mScaleV, 1.0f);
        EXPECT_EQ(t.mLightColorDiffuse, Color(1, 1, 1, 1));
        EXPECT_EQ(t.mRenderScale, Vector3(1, 1, 1));
        EXPECT_EQ(t.mAlphaMode, -1);
    });
    describedmade::CheckMadeThroughDescription(GetMetaClassDescription<RenderObject_Mesh::TriangleSetInstance>(), [](const void* p) {
        const auto& t = *static_cast<const RenderObject_Mesh::TriangleSetInstance*>(p);
        EXPECT_EQ(t.mLightGroupInstance, -1);
        // The low eight bits start set, so a zero-filled record would fail here, while the
        // specular term below really does start at zero.
        EXPECT_EQ(t.mDirty, 0xFFu);
        EXPECT_EQ(t.mSpecularTerms[0], 0.0f);
    });

    // Set up before the first handle is given a name and torn down after the loop. Each handle is
    // local to one turn of the loop, so none is left when the table goes.
    HandleObjectInfoTable::Create();
    MetaClassDescription* pHandleDesc = GetMetaClassDescription<Handle<R3Texture>>();
    struct Row
    {
        const char* mText;
        const char* mName; // null: the handle is left empty
    };
    // A bare name gets the texture extension, a name that already has it is not given a second
    // one, and the text for an empty handle, with its leading space, clears the handle instead of
    // naming a resource.
    const Row rows[] = {
        {"wood", "wood.d3dtx"},
        {"wood.d3dtx", "wood.d3dtx"},
        {" (empty)", nullptr},
    };
    for (const Row& row : rows)
    {
        Handle<R3Texture> handle;
        String text(row.mText);
        // Success is expected for the empty text as well: it is a valid value and not a failed
        // conversion.
        EXPECT_EQ(pHandleDesc->GetOperation(eMetaOpFromString)(&handle, pHandleDesc, nullptr, &text), eMetaOp_Succeed)
            << row.mText;
        if (row.mName)
            EXPECT_EQ(handle.GetObjectName(), Symbol(row.mName)) << row.mText;
        else
            EXPECT_TRUE(handle.IsEmpty()) << row.mText;
    }
    HandleObjectInfoTable::Destroy();

    // Seen through the interface, the text object resolves to its own address and class; neither
    // description makes an object.
    auto* pText = new RenderObject_Text2(Ptr<Scene>());
    RenderObjectInterface* pInterface = pText;
    // Holds the address of the interface part, which need not be the start of the whole object.
    void* pObject = pInterface;
    MetaClassDescription* pResolved = GetMetaClassDescription<RenderObjectInterface>();
    // Both arguments are read and then overwritten, so on entry the description has to be that of
    // the type the pointer refers to.
    pResolved->CastToConcreteObject(&pObject, &pResolved);
    EXPECT_EQ(pObject, static_cast<void*>(pText));
    EXPECT_EQ(pResolved, GetMetaClassDescription<RenderObject_Text2>());
    // Since New gives null for these classes, code that goes through descriptions has to check its
    // result. It is also why the object above comes from plain new and goes with plain delete.
    EXPECT_EQ(GetMetaClassDescription<RenderObject_Text2>()->New(), nullptr);
    EXPECT_EQ(GetMetaClassDescription<RenderObjectInterface>()->New(), nullptr);
    delete pText;
}
