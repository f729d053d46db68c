/*
 * Takes a LanguageModRes through its whole life by way of its meta description: made with default
 * fields, filled, copied into raw storage and freed. The description lists no members and no
 * operations, so the field checks on the copy are what shows that copying reaches the text, the
 * switches and the masks.
 */
#include <gtest/gtest.h>

#include "language/LanguageModRes.h"
#include "meta/Meta.h"

namespace
{
TEST(LanguageModRes, DescriptionMakesCopiesAndFreesTheCachedFields)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<LanguageModRes>();
    EXPECT_STREQ(pDesc->GetName(), "LanguageResourceProxy::ModRes");
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);

    auto* pMade = static_cast<LanguageModRes*>(pDesc->New());
    ASSERT_NE(pMade, nullptr);
    EXPECT_TRUE(pMade->mPrefix.empty());
    EXPECT_TRUE(pMade->mText.empty());
    EXPECT_FALSE(pMade->mbShared || pMade->mbAllowSharing || pMade->mbNoAnim);
    EXPECT_EQ(pMade->mFlags.mFlags, 0u);
    EXPECT_EQ(pMade->mChangeMask, 0u);

    pMade->mPrefix = "NARRATOR:";
    pMade->mText = "A line long enough to live outside the inline buffer of a string.";
    pMade->mbShared = true;
    pMade->mbNoAnim = true;
    pMade->mFlags.mFlags = 0x24;
    pMade->mChangeMask = 7;
    alignas(LanguageModRes) unsigned char storage[sizeof(LanguageModRes)];
    pDesc->CopyConstruct(storage, pMade);
    auto* pCopy = reinterpret_cast<LanguageModRes*>(storage);
    EXPECT_EQ(pCopy->mPrefix, pMade->mPrefix);
    EXPECT_EQ(pCopy->mText, pMade->mText);
    EXPECT_TRUE(pCopy->mbShared);
    EXPECT_FALSE(pCopy->mbAllowSharing);
    EXPECT_TRUE(pCopy->mbNoAnim);
    EXPECT_EQ(pCopy->mFlags.mFlags, 0x24u);
    EXPECT_EQ(pCopy->mChangeMask, 7u);
    // Each object ends the way it began: Destroy only runs the destructor in the local storage,
    // while Delete also frees what New allocated.
    pDesc->Destroy(pCopy);
    pDesc->Delete(pMade);
}
} // namespace
