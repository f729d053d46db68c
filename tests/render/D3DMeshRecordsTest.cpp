// Mesh records: defaults, stored order (not declaration order), flag and enumeration lists,
// copies that own their storage, and the plain index arrays of the vertex-animation records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta/MetaOperations.h"
#include "render/objects/D3DMesh.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

namespace
{
std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    return names;
}

template <class T>
Bytes WriteOf(T& value)
{
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<T>()); });
}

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
    EXPECT_EQ(set.mFlags.mFlags, 0x180u);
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
    ASSERT_EQ(names.size(), 33u);
    EXPECT_EQ(names[0], "mFlags");
    EXPECT_EQ(names[10], "mTxIndex");
    EXPECT_EQ(names[16], "mSpecularColor");
    EXPECT_EQ(names[28], "mUVGenMode");
    EXPECT_EQ(names[32], "mDiffuseColor");
}

TEST(D3DMeshRecordsTest, UnnamedFlagBitsSurviveAndEnumerationsCarryTheirNames)
{
    D3DMesh::TriangleSet set;
    set.mFlags.mFlags = 0xE8009980u; // named and unnamed bits alike
    set.mTriStrips.Add(7);
    set.mTriStrips.Add(9);
    set.mUVGenMode = 1;
    D3DMesh::TriangleSet read;
    ASSERT_TRUE(ReadInto(WriteOf(set), read));
    EXPECT_EQ(read.mFlags.mFlags, 0xE8009980u);
    ASSERT_EQ(read.mTriStrips.GetSize(), 2);
    EXPECT_EQ(read.mTriStrips[1], 9);
    EXPECT_EQ(read.mUVGenMode, 1);
    MetaMemberDescription* pMode = GetMetaClassDescription<D3DMesh::TriangleSet>()->GetMemberDescription("mUVGenMode");
    ASSERT_NE(pMode, nullptr);
    EXPECT_STREQ(pMode->mpEnumDescriptions->mpEnumName, "TriangleSet::eUVGENPositionCameraSpace");
    EXPECT_EQ(pMode->mpEnumDescriptions->mEnumIntValue, 1);
    MetaMemberDescription* pFlags = GetMetaClassDescription<D3DMesh::TriangleSet>()->GetMemberDescription("mFlags");
    EXPECT_EQ(pFlags->mFlags & uint32_t(MemberFlag_FlagBits), uint32_t(MemberFlag_FlagBits));
}

TEST(D3DMeshRecordsTest, CopiesOwnTheirStripsAndAssignmentKeepsALargerBlock)
{
    D3DMesh::TriangleSet source;
    source.mTriStrips.Add(1);
    D3DMesh::TriangleSet copy(source);
    copy.mTriStrips[0] = 5;
    EXPECT_EQ(source.mTriStrips[0], 1);
    D3DMesh::TriangleSet empty;
    D3DMesh::TriangleSet emptyCopy(empty);
    EXPECT_EQ(emptyCopy.mTriStrips.GetData(), nullptr);

    D3DMesh::TriangleSet big;
    big.mTriStrips.Reserve(32);
    const unsigned short* pBlock = big.mTriStrips.GetData();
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
    const Case cases[] = {
        {GetMetaClassDescription<D3DMesh::TriangleSet>(), "mTriStrips", "DCArray<unsignedshortint>"},
        {GetMetaClassDescription<D3DMesh::TriangleSet>(), "mTxIndex", "SArray<int,14>"},
        {GetMetaClassDescription<D3DMesh::SkinningEntry>(), "mBoneIndex", "SArray<unsignedshortint,4>"},
        {GetMetaClassDescription<D3DMesh::Texture>(), "mName", "Handle<R3Texture>"},
    };
    for (const Case& c : cases)
    {
        MetaMemberDescription* pMember = c.pRecord->GetMemberDescription(c.pMember);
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
    entry.mBufferOffset = 0x5A5A5A5A;
    const Bytes image = WriteOf(entry);
    // The count and the three values, back to back.
    bool found = false;
    for (size_t i = 0; i + 16 <= image.size() && !found; ++i)
        found = GetU32(image, i) == 3 && GetU32(image, i + 4) == 10 && GetU32(image, i + 8) == 20 &&
                GetU32(image, i + 12) == 30;
    EXPECT_TRUE(found);
    D3DMesh::AnimatedVertexEntry read;
    ASSERT_TRUE(ReadInto(image, read));
    EXPECT_EQ(read.mBufferIndices.GetSize(), 3);
    EXPECT_EQ(read.mBufferIndices.GetCapacity(), 3);
    EXPECT_EQ(read.mBufferIndices[2], 30);
    EXPECT_EQ(read.mBufferOffset, 0x5A5A5A5A);
}
} // namespace
