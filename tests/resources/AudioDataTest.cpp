/*
 * Checks the reflection record of AudioData: its chain of exactly two members, the lack of
 * operations and of an extension, and the name of its handle type. The second test then drives one
 * object through creation, copy and release by way of the description alone.
 */
#include <gtest/gtest.h>

#include "meta/Meta.h"
#include "resources/AudioData.h"
#include "resources/Handle.h"

namespace {

TEST(AudioDataTest, DescriptionHasTwoMembersAndNoOperations)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<AudioData>();
    EXPECT_STREQ(pDesc->GetName(), "AudioData");
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "mFilename");
    ASSERT_NE(pDesc->mpFirstMember->mpNextMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpNextMember->mpName, "mLength");
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember->mpNextMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    EXPECT_EQ(pDesc->mpExt, nullptr);
    EXPECT_STREQ(GetMetaClassDescription<Handle<AudioData>>()->GetName(), "Handle<AudioData>");
}

TEST(AudioDataTest, LifecycleMakesAndCopiesRecords)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<AudioData>();
    auto* pNew = static_cast<AudioData*>(pDesc->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_TRUE(pNew->mFilename.empty());
    EXPECT_EQ(pNew->mLength, 0.0f);
    pNew->mFilename = "voice_01.wav";
    pNew->mLength = 2.5f;
    // Raw aligned bytes hold no object yet, so CopyConstruct has to build one in place. Destroy
    // ends that copy without freeing memory, while the heap object from New goes to Delete.
    alignas(AudioData) unsigned char storage[sizeof(AudioData)];
    pDesc->CopyConstruct(storage, pNew);
    auto* pCopy = reinterpret_cast<AudioData*>(storage);
    EXPECT_STREQ(pCopy->mFilename.c_str(), "voice_01.wav");
    EXPECT_EQ(pCopy->mLength, 2.5f);
    pNew->mFilename = "changed";
    EXPECT_STREQ(pCopy->mFilename.c_str(), "voice_01.wav");
    pDesc->Destroy(storage);
    pDesc->Delete(pNew);
}

} // namespace
