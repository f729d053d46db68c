// Mesh records: defaults, stored order (not declaration order), flag and enumeration lists,
// copies that own their storage, and the plain index arrays of the vertex-animation records.
#include <gtest/gtest.h>

#include "support/DescribedMade.h"

#include <cstring>
#include <string>
#include <vector>

#include "meta/MetaOperations.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderObject_Mesh.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

namespace
{
// Follows the description's linked list from its first member, so the names come out in the order
// the members are registered, whatever the order in the struct.
std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    return names;
}

// Serializes the value through its description into a byte image. The reference is not const
// because the same SerializeObject call also reads; the mode of the stream decides the direction.
template <class T>
Bytes WriteOf(T& value)
{
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<T>()); });
}

// Fills the value from an image made by WriteOf. If the stream can't be attached, the object is
// not touched and the result is false.
template <class T>
bool ReadInto(const Bytes& bytes, T& value)
{
    MetaStream stream;
    return stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr) &&
           MetaSerialize::SerializeObject(stream, &value, GetMetaClassDescription<T>()) == eMetaOp_Succeed;
}

TEST(D3DMeshRecordsTest, ANewTriangleSetHasItsDefaultsAndStoresThirtyThreeMembersInOrder)
{
    D3DMesh::TriangleSet set;
    // 0x180 is bits 7 and 8, so a new set does not start with an empty flag word.
    EXPECT_EQ(set.mFlags.mFlags, 0x180u);
    // Unlike a plain array of this type, which starts at zero, the texture indices of a triangle
    // set start at -1.
    for (int index : set.mTxIndex)
        EXPECT_EQ(index, -1);
    EXPECT_EQ(set.mBonePaletteIndex, -1);
    EXPECT_EQ(set.mLocalTransformPaletteIndex, -1);
    EXPECT_EQ(set.mLocalTransformIndex, -1);
    EXPECT_EQ(set.mReceiveShadowIntensity, -1.0f);
    EXPECT_EQ(set.mToonOutlineColor, Color(1, 0, 0, 1));
    EXPECT_EQ(set.mDiffuseColor, Color(1, 1, 1, 1));
    EXPECT_EQ(set.mUVScreenSpaceScaling, 0.5f);
    EXPECT_EQ(set.mTriStrips.GetSize(), 0);
    const std::vector<std::string> names = MemberNames(GetMetaClassDescription<D3DMesh::TriangleSet>());
    // Asserted before the names are indexed, since the last check reads position 32.
    ASSERT_EQ(names.size(), 33u);
    EXPECT_EQ(names[0], "mFlags");
    // These positions are samples from the whole list: a member added or dropped ahead of one of
    // them shifts it. One more before mTxIndex, for example, would move it from 10 to 11.
    EXPECT_EQ(names[10], "mTxIndex");
    EXPECT_EQ(names[16], "mSpecularColor");
    EXPECT_EQ(names[28], "mUVGenMode");
    EXPECT_EQ(names[32], "mDiffuseColor");
}

TEST(D3DMeshRecordsTest, UnnamedFlagBitsSurviveAndEnumerationsCarryTheirNames)
{
    D3DMesh::TriangleSet set;
    // The whole 32-bit word has to come back. Masking it to the named bits on writing or reading
    // would lose some of these.
    set.mFlags.mFlags = 0xE8009980u; // named and unnamed bits alike
    set.mTriStrips.Add(7);
    set.mTriStrips.Add(9);
    set.mUVGenMode = 1;
    // A new set has flags 0x180, no strips and mode 0, so each value matched below must have come
    // from the stream.
    D3DMesh::TriangleSet read;
    ASSERT_TRUE(ReadInto(WriteOf(set), read));
    EXPECT_EQ(read.mFlags.mFlags, 0xE8009980u);
    ASSERT_EQ(read.mTriStrips.GetSize(), 2);
    EXPECT_EQ(read.mTriStrips[1], 9);
    EXPECT_EQ(read.mUVGenMode, 1);
    MetaMemberDescription* pMode = GetMetaClassDescription<D3DMesh::TriangleSet>()->GetMemberDescription("mUVGenMode");
    ASSERT_NE(pMode, nullptr);
    // Checks the head of the member's enumeration list, which pairs the name with the value 1
    // stored above.
    EXPECT_STREQ(pMode->mpEnumDescriptions->mpEnumName, "TriangleSet::eUVGENPositionCameraSpace");
    EXPECT_EQ(pMode->mpEnumDescriptions->mEnumIntValue, 1);
    MetaMemberDescription* pFlags = GetMetaClassDescription<D3DMesh::TriangleSet>()->GetMemberDescription("mFlags");
    // Masks with the constant and compares with that same constant, so the check asks for its full
    // bit pattern and ignores other member flags.
    EXPECT_EQ(pFlags->mFlags & uint32_t(MemberFlag_FlagBits), uint32_t(MemberFlag_FlagBits));
}

TEST(D3DMeshRecordsTest, CopiesOwnTheirStripsAndAssignmentKeepsALargerBlock)
{
    D3DMesh::TriangleSet source;
    source.mTriStrips.Add(1);
    // The copy constructor has to give the copy its own block. With a shared one, writing 5
    // through the copy would also change the 1 in the source.
    D3DMesh::TriangleSet copy(source);
    copy.mTriStrips[0] = 5;
    EXPECT_EQ(source.mTriStrips[0], 1);
    D3DMesh::TriangleSet empty;
    D3DMesh::TriangleSet emptyCopy(empty);
    // Copying an array without elements allocates nothing, so its data pointer stays null.
    EXPECT_EQ(emptyCopy.mTriStrips.GetData(), nullptr);

    D3DMesh::TriangleSet big;
    big.mTriStrips.Reserve(32);
    // Remembered before the assignment to tell whether the block was kept or replaced.
    const unsigned short* pBlock = big.mTriStrips.GetData();
    // One element fits into the 32 reserved, so the assignment copies into the existing block: the
    // size becomes 1 while pointer and capacity stay as they were.
    big = source;
    EXPECT_EQ(big.mTriStrips.GetData(), pBlock);
    EXPECT_EQ(big.mTriStrips.GetCapacity(), 32);
    ASSERT_EQ(big.mTriStrips.GetSize(), 1);
    EXPECT_EQ(big.mTriStrips[0], 1);
}

TEST(D3DMeshRecordsTest, SmallRecordsStartAtTheirDefaults)
{
    D3DMesh::Texture texture;
    EXPECT_EQ(texture.mMaxObjAreaPerUVArea, -1.0f);
    EXPECT_EQ(texture.mAverageObjAreaPerUVArea, -1.0f);
    EXPECT_TRUE(texture.mName.IsEmpty());
    // The element is made by the array itself here, so this covers the defaults given by
    // AddDefault as well as those of a local object.
    DCArray<D3DMesh::LocalTransformEntry> transforms;
    D3DMesh::LocalTransformEntry* pEntry = transforms.AddDefault();
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->mTransform, Transform());
    EXPECT_EQ(pEntry->mCameraFacingType, -1);
    DCArray<D3DMesh::SkinningEntry> skinning;
    D3DMesh::SkinningEntry* pSkin = skinning.AddDefault();
    ASSERT_NE(pSkin, nullptr);
    for (unsigned short bone : pSkin->mBoneIndex)
        EXPECT_EQ(bone, 0);
    // The vertex-animation records use -1 as the starting value for offsets and counts, so an
    // untouched record differs from one that starts at 0.
    D3DMesh::AnimatedVertexEntry entry;
    EXPECT_EQ(entry.mBufferOffset, -1);
    D3DMesh::AnimatedVertexSubGroupEntry sub;
    EXPECT_EQ(sub.mVertexOffset, -1);
    EXPECT_EQ(sub.mNumVertices, -1);
}

// Stored files name a member's type by its registered name, so the array names are exact.
TEST(D3DMeshRecordsTest, ArrayMembersCarryTheirStoredTypeNames)
{
    struct Case
    {
        MetaClassDescription* pRecord;
        const char* pMember;
        const char* pTypeName;
    };
    // The names have no spaces, neither inside "unsignedshortint" nor after the comma before the
    // element count.
    const Case cases[] = {
        {GetMetaClassDescription<D3DMesh::TriangleSet>(), "mTriStrips", "DCArray<unsignedshortint>"},
        {GetMetaClassDescription<D3DMesh::TriangleSet>(), "mTxIndex", "SArray<int,14>"},
        {GetMetaClassDescription<D3DMesh::SkinningEntry>(), "mBoneIndex", "SArray<unsignedshortint,4>"},
        {GetMetaClassDescription<D3DMesh::Texture>(), "mName", "Handle<R3Texture>"},
    };
    for (const Case& c : cases)
    {
        MetaMemberDescription* pMember = c.pRecord->GetMemberDescription(c.pMember);
        // A missing member ends the test here, before its null description would be followed; a
        // wrong type name is reported and the loop goes on.
        ASSERT_NE(pMember, nullptr) << c.pMember;
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), c.pTypeName) << c.pMember;
    }
}

TEST(D3DMeshRecordsTest, APlainIntArrayWritesItsCountAndItsValuesWithNoBlock)
{
    DArray<int> three;
    three.Add(10);
    three.Add(20);
    three.Add(30);
    // Through a record that holds one, so the array sits among plain members.
    D3DMesh::AnimatedVertexEntry entry;
    entry.mBufferIndices = three;
    // Far from the default of -1, so reading it back shows that the member next to the array was
    // stored and found again.
    entry.mBufferOffset = 0x5A5A5A5A;
    const Bytes image = WriteOf(entry);
    // The count and the three values, back to back.
    bool found = false;
    // The array's place in the image is not fixed, so every byte offset is tried for the words 3,
    // 10, 20, 30. A block size or any other word between the count and the values would break the
    // match. Writing the bound as i + 16 keeps it right for images shorter than 16 bytes, where
    // subtracting from the unsigned size would wrap.
    for (size_t i = 0; i + 16 <= image.size() && !found; ++i)
        found = GetU32(image, i) == 3 && GetU32(image, i + 4) == 10 && GetU32(image, i + 8) == 20 &&
                GetU32(image, i + 12) == 30;
    EXPECT_TRUE(found);
    D3DMesh::AnimatedVertexEntry read;
    ASSERT_TRUE(ReadInto(image, read));
    EXPECT_EQ(read.mBufferIndices.GetSize(), 3);
    // Reading makes room for exactly the stored count, with no spare capacity.
    EXPECT_EQ(read.mBufferIndices.GetCapacity(), 3);
    EXPECT_EQ(read.mBufferIndices[2], 30);
    EXPECT_EQ(read.mBufferOffset, 0x5A5A5A5A);
}
// The mesh's records and the mesh object's instance records as their descriptions make them (New,
// and Construct over storage that held something else).
TEST(D3DMeshRecordsTest, RecordsMadeThroughTheirDescriptionsHoldTheirDefaults)
{
    // Passes a description and a check on to the shared helper. In reused storage, a member that
    // construction skips would keep its old bytes, which is why the checks below list zero
    // defaults too. The check gets an untyped pointer, so the type it casts to must be the one the
    // description belongs to.
    const auto made = [](MetaClassDescription* pDesc, auto check) {
        describedmade::CheckMadeThroughDescription(pDesc, check);
    };
    // A default box has both corners at the default vector, and a default sphere has its centre
    // there and radius zero.
    const auto zeroBox = [](const BoundingBox& box) { return box.mMin == Vector3() && box.mMax == Vector3(); };
    const auto zeroSphere = [](const Sphere& sphere) { return sphere.mCenter == Vector3() && sphere.mRadius == 0.0f; };
    made(GetMetaClassDescription<D3DMesh::TriangleSet>(), [&](const void* p) {
        const auto& set = *static_cast<const D3DMesh::TriangleSet*>(p);
        EXPECT_EQ(set.mFlags.mFlags, 0x180u);
        for (int index : set.mTxIndex)
            EXPECT_EQ(index, -1);
        EXPECT_EQ(set.mBonePaletteIndex, -1);
        EXPECT_EQ(set.mLocalTransformPaletteIndex, -1);
        EXPECT_EQ(set.mLocalTransformIndex, -1);
        // Added up to check four members at once: if one of them started at something other than
        // zero, the total would show it.
        EXPECT_EQ(set.mMinVertIndex + set.mMaxVertIndex + set.mStartIndex + set.mNumPrimitives, 0);
        EXPECT_TRUE(zeroBox(set.mBoundingBox));
        EXPECT_TRUE(zeroSphere(set.mBoundingSphere));
        EXPECT_EQ(set.mTriStrips.GetSize(), 0);
        EXPECT_EQ(set.mfBumpHeight, 1.0f);
        EXPECT_EQ(set.mfDetailBumpHeight, 1.0f);
        // Specular and ambient start as opaque black, while the diffuse colour below starts as
        // opaque white.
        EXPECT_EQ(set.mSpecularColor, Color(0, 0, 0, 1));
        EXPECT_EQ(set.mAmbientColor, Color(0, 0, 0, 1));
        EXPECT_EQ(set.mToonOutlineColor, Color(1, 0, 0, 1));
        EXPECT_EQ(set.mToonOutlineInvertColor, Color(0, 0, 0, 1));
        EXPECT_EQ(set.mToonOutlineSize, 3.0f);
        EXPECT_EQ(set.mToonMaxZConstOutlineSize, 5.0f);
        EXPECT_EQ(set.mToonMinZConstOutlineSize, 2.0f);
        EXPECT_EQ(set.mReceiveShadowIntensity, -1.0f);
        EXPECT_EQ(set.mAlphaMode, 0);
        EXPECT_EQ(set.mUVGenMode, 0);
        EXPECT_EQ(set.mUVScreenSpaceScaling, 0.5f);
        EXPECT_EQ(set.mDiffuseColor, Color(1, 1, 1, 1));
    });
    // A palette entry starts without a bone name: an empty Symbol, with zero bounds and no
    // vertices.
    made(GetMetaClassDescription<D3DMesh::PaletteEntry>(), [&](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::PaletteEntry*>(p);
        EXPECT_EQ(entry.mBoneName, Symbol());
        EXPECT_TRUE(zeroBox(entry.mBoundingBox));
        EXPECT_TRUE(zeroSphere(entry.mBoundingSphere));
        EXPECT_EQ(entry.mNumVerts, 0);
    });
    made(GetMetaClassDescription<D3DMesh::LocalTransformEntry>(), [](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::LocalTransformEntry*>(p);
        EXPECT_EQ(entry.mTransform, Transform());
        EXPECT_EQ(entry.mCameraFacingType, -1);
    });
    made(GetMetaClassDescription<D3DMesh::SkinningEntry>(), [](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::SkinningEntry*>(p);
        // The three counters are checked through their sum, which is zero when each of them starts
        // at zero.
        EXPECT_EQ(entry.mNumVerts + entry.mBoneCount + entry.mTextureIndex, 0u);
    });
    made(GetMetaClassDescription<D3DMesh::BoneEntry>(), [](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::BoneEntry*>(p);
        EXPECT_EQ(entry.mBoneName, Symbol());
        EXPECT_EQ(entry.mTextureIndex, 0u);
    });
    made(GetMetaClassDescription<D3DMesh::Texture>(), [&](const void* p) {
        const auto& texture = *static_cast<const D3DMesh::Texture*>(p);
        EXPECT_TRUE(texture.mName.IsEmpty());
        // A texture record starts with no flag set, unlike a triangle set with its 0x180. Both
        // area ratios start at -1 rather than 0.
        EXPECT_EQ(texture.mFlags.mFlags, 0u);
        EXPECT_TRUE(zeroBox(texture.mBoundingBox));
        EXPECT_EQ(texture.mMaxObjAreaPerUVArea, -1.0f);
        EXPECT_EQ(texture.mAverageObjAreaPerUVArea, -1.0f);
    });
    made(GetMetaClassDescription<D3DMesh::AnimatedVertexEntry>(), [](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::AnimatedVertexEntry*>(p);
        // An empty index array and an offset of -1 go together in a new record; the group
        // membership is empty as well.
        EXPECT_EQ(entry.mBufferIndices.mSize, 0);
        EXPECT_TRUE(entry.mResourceGroupMembership.empty());
        EXPECT_EQ(entry.mBufferOffset, -1);
    });
    made(GetMetaClassDescription<D3DMesh::AnimatedVertexSubGroupEntry>(), [](const void* p) {
        const auto& entry = *static_cast<const D3DMesh::AnimatedVertexSubGroupEntry*>(p);
        EXPECT_EQ(entry.mVertexIndices.mSize, 0);
        EXPECT_EQ(entry.mVertexOffset, -1);
        EXPECT_EQ(entry.mNumVertices, -1);
    });
    // An array made on its own owns no storage until something is added: size and capacity are
    // zero and the pointer is null.
    made(GetMetaClassDescription<DArray<int>>(), [](const void* p) {
        const auto& array = *static_cast<const DArray<int>*>(p);
        EXPECT_EQ(array.mSize, 0);
        EXPECT_EQ(array.mCapacity, 0);
        EXPECT_EQ(array.mpStorage, nullptr);
    });
    // This is the type of mTxIndex, and on its own it holds zeros. The -1 values seen in a
    // triangle set are therefore set by the triangle set, not by the array.
    made(GetMetaClassDescription<SArray<int, 14>>(), [](const void* p) {
        for (int value : *static_cast<const SArray<int, 14>*>(p))
            EXPECT_EQ(value, 0);
    });
    // The same type as mBoneIndex of a skinning entry, which keeps these zeros.
    made(GetMetaClassDescription<SArray<unsigned short, 4>>(), [](const void* p) {
        for (unsigned short value : *static_cast<const SArray<unsigned short, 4>*>(p))
            EXPECT_EQ(value, 0);
    });
    // A new mesh instance is visible at once but not yet built: it has no mesh handle and no
    // triangle sets.
    made(GetMetaClassDescription<RenderObject_Mesh::MeshInstance>(), [](const void* p) {
        const auto& instance = *static_cast<const RenderObject_Mesh::MeshInstance*>(p);
        EXPECT_TRUE(instance.mbVisible);
        EXPECT_FALSE(instance.mbDeformable);
        EXPECT_FALSE(instance.mbMeshCallback);
        EXPECT_FALSE(instance.mbBuilt);
        EXPECT_TRUE(instance.mhD3DMesh.IsEmpty());
        EXPECT_EQ(instance.mTriangleSets.GetSize(), 0);
    });
    made(GetMetaClassDescription<RenderObject_Mesh::TextureInstance>(), [](const void* p) {
        const auto& t = *static_cast<const RenderObject_Mesh::TextureInstance*>(p);
        // The light group starts with a name, "default", but with no instance chosen, hence the
        // index of -1.
        EXPECT_EQ(t.mLightGroupName, Symbol("default"));
        EXPECT_EQ(t.mLightGroupInstanceIndex, -1);
        EXPECT_FALSE(t.mbHidden);
        EXPECT_TRUE(t.mbLightEnableRim);
        EXPECT_EQ(t.mRenderScale, Vector3(1, 1, 1));
        // An instance starts at -1 here, where the triangle set's own mAlphaMode starts at 0.
        EXPECT_EQ(t.mAlphaMode, -1);
        EXPECT_EQ(t.mScaleU, 1.0f);
        EXPECT_EQ(t.mScaleV, 1.0f);
        // Move, rotation and shear start at zero and both scales at one, which leaves texture
        // coordinates unchanged.
        EXPECT_EQ(t.mMoveU + t.mMoveV + t.mRotate + t.mShearU + t.mShearV, 0.0f);
        EXPECT_EQ(t.mAlpha, 1.0f);
        EXPECT_EQ(t.mAlphaRef, -1.0f);
        EXPECT_EQ(t.mGlowIntensity, -1.0f);
        // The product of the four intensities is 1 when each starts at 1; a single one left at
        // zero would make it 0.
        EXPECT_EQ(t.mLightIntensityDiffuse * t.mLightIntensitySpecular * t.mLightIntensityEmissive * t.mLightIntensity,
                  1.0f);
        EXPECT_EQ(t.mGloss, 1.0f);
        EXPECT_EQ(t.mSoftDepthOpacity, 1.0f);
        EXPECT_EQ(t.mLightColorDiffuse, Color(1, 1, 1, 1));
        EXPECT_EQ(t.mLightColorSpecular, Color(1, 1, 1, 1));
        // Both pointers must start null, so that a new instance refers to no animated values and
        // no render texture.
        EXPECT_EQ(t.mpAnimatedValues, nullptr);
        EXPECT_EQ(t.mpRenderTexture, nullptr);
    });
    made(GetMetaClassDescription<RenderObject_Mesh::TriangleSetInstance>(), [](const void* p) {
        const auto& t = *static_cast<const RenderObject_Mesh::TriangleSetInstance*>(p);
        // No light group instance is assigned at first, shown by -1 as in the texture instance.
        EXPECT_EQ(t.mLightGroupInstance, -1);
        EXPECT_EQ(t.mSpecularTerms[0] + t.mSpecularTerms[1] + t.mSpecularTerms[2], 0.0f);
    });
    // A new vertex animation instance has neither mixer; both pointers have to be cleared even
    // when the storage held something else before.
    made(GetMetaClassDescription<RenderObject_Mesh::VertexAnimationInstance>(), [](const void* p) {
        const auto& v = *static_cast<const RenderObject_Mesh::VertexAnimationInstance*>(p);
        EXPECT_EQ(v.mpPositionMixer, nullptr);
        EXPECT_EQ(v.mpNormalMixer, nullptr);
    });
}

} // namespace
