// Footstep banks: their stored members, defaults, copies that keep their own sound references,
// and a bank with sounds for one material only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/FootstepBanks.h"
#include "streams/ResourceAddressRegistry.h"
#include "support/ObjectImage.h"
#include "support/ResourceScope.h"

namespace
{
// Checks two footstep bank types through their class descriptions: which members are described,
// how copying and destroying a bank changes a sound's handle count, and what survives a write and
// read. Sound and Material build the handles and map keys that the tests put into banks.
class FootstepBanksTest : public ResourceScope
{
protected:
    static Handle<SoundData> Sound(const char* name)
    {
        ResourceAddressRegistry::NameSymbol(name);
        return Handle<SoundData>(Symbol(name));
    }
};

// Follows the linked list in its own order, so comparing the result with a vector checks order and
// count as well as names.
std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    return names;
}

SoundFootsteps::EnumMaterial Material(int32_t value)
{
    SoundFootsteps::EnumMaterial material;
    material.mVal = value;
    return material;
}

TEST_F(FootstepBanksTest, DescriptionsListTheStoredMembersOnly)
{
    MetaClassDescription* pOld = GetMetaClassDescription<FootSteps::FootstepBank>();
    MetaClassDescription* pNew = GetMetaClassDescription<Footsteps2::FootstepBank>();
    EXPECT_STREQ(pOld->GetName(), "FootSteps::FootstepBank");
    EXPECT_STREQ(pNew->GetName(), "Footsteps2::FootstepBank");
    // The run state, mLastSoundIndex and mLastMaterialSoundIndex, must stay off this list.
    EXPECT_EQ(MemberNames(pOld), (std::vector<std::string>{"mSounds", "mMaterialFootsteps"}));
    EXPECT_EQ(MemberNames(pNew), (std::vector<std::string>{"mEventName", "mMaterialMap"}));
    EXPECT_STREQ(pOld->GetMemberDescription("mMaterialFootsteps")->mpMemberDesc->GetName(),
                 "Map<SoundFootsteps::EnumMaterial,DCArray<Handle<SoundData>>,less<SoundFootsteps::EnumMaterial>>");
    EXPECT_STREQ(pNew->GetMemberDescription("mMaterialMap")->mpMemberDesc->GetName(),
                 "Map<SoundFootsteps::EnumMaterial,SoundEventName<0>,less<SoundFootsteps::EnumMaterial>>");

    // New returns an untyped object, so it is cast here and handed back to the same description's
    // Delete.
    auto* pBank = static_cast<Footsteps2::FootstepBank*>(pNew->New());
    ASSERT_NE(pBank, nullptr);
    EXPECT_TRUE(pBank->mEventName.mEventName.IsEmpty());
    EXPECT_EQ(pBank->mEventName.mKind, 0);
    EXPECT_TRUE(pBank->mMaterialMap.empty());
    pNew->Delete(pBank);
}

TEST_F(FootstepBanksTest, ACopyKeepsItsOwnSoundReferences)
{
    Handle<SoundData> step = Sound("step.wav");
    HandleObjectInfo* pInfo = step.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // The counts below are relative to this one, because step itself already refers to the sound.
    const int32_t before = pInfo->GetHandleCount();
    MetaClassDescription* pDesc = GetMetaClassDescription<FootSteps::FootstepBank>();
    auto* pSource = static_cast<FootSteps::FootstepBank*>(pDesc->New());
    ASSERT_NE(pSource, nullptr);
    pSource->mSounds.Add(step);
    // Indexing creates the list for wood. With the general list that makes two stored handles,
    // hence before + 2.
    pSource->mMaterialFootsteps[Material(SoundFootsteps::EnumMaterial::eMaterial_Wood)].Add(step);
    EXPECT_EQ(pInfo->GetHandleCount(), before + 2);

    // CopyConstruct builds the bank in place in this stack buffer, so no destructor runs by itself
    // and the storage must not go to Delete.
    alignas(FootSteps::FootstepBank) unsigned char storage[sizeof(FootSteps::FootstepBank)];
    pDesc->CopyConstruct(storage, pSource);
    // The source goes first so that only the copy's references remain: before + 4 with both alive,
    // before + 2 now. A bytewise copy would leave just before.
    pDesc->Delete(pSource);
    auto* pCopy = reinterpret_cast<FootSteps::FootstepBank*>(storage);
    EXPECT_EQ(pInfo->GetHandleCount(), before + 2) << "the copy holds a reference per sound";
    ASSERT_EQ(pCopy->mSounds.GetSize(), 1);
    EXPECT_EQ(pCopy->mSounds[0].GetHandleObjectInfo(), pInfo);
    // Ends the copy's lifetime without freeing the buffer, which releases its two references.
    pDesc->Destroy(storage);
    EXPECT_EQ(pInfo->GetHandleCount(), before);
}

TEST_F(FootstepBanksTest, OneMaterialOnlyReadsBackWithAnEmptyGeneralListAndNoRunState)
{
    FootSteps::FootstepBank bank;
    DCArray<Handle<SoundData>>& wood = bank.mMaterialFootsteps[Material(SoundFootsteps::EnumMaterial::eMaterial_Wood)];
    wood.Add(Sound("wood1.wav"));
    wood.Add(Sound("wood2.wav"));
    // Both run state values differ from the -1 and empty map expected after reading, so a stored
    // one would show.
    bank.mLastSoundIndex = 5;
    bank.mLastMaterialSoundIndex[Material(SoundFootsteps::EnumMaterial::eMaterial_Wood)] = 1;
    MetaClassDescription* pDesc = GetMetaClassDescription<FootSteps::FootstepBank>();
    const std::string image = testsupport::WriteImage(&bank, pDesc);
    ASSERT_FALSE(image.empty());

    FootSteps::FootstepBank back;
    ASSERT_TRUE(testsupport::ReadImage(image, &back, pDesc));
    EXPECT_EQ(back.mSounds.GetSize(), 0);
    ASSERT_EQ(back.mMaterialFootsteps.size(), 1u);
    EXPECT_EQ(back.mMaterialFootsteps.begin()->first.mVal, int32_t(SoundFootsteps::EnumMaterial::eMaterial_Wood));
    const DCArray<Handle<SoundData>>& read = back.mMaterialFootsteps.begin()->second;
    ASSERT_EQ(read.GetSize(), 2);
    EXPECT_EQ(read[0].GetObjectName(), Symbol("wood1.wav"));
    EXPECT_EQ(read[1].GetObjectName(), Symbol("wood2.wav"));
    EXPECT_EQ(back.mLastSoundIndex, -1);
    EXPECT_TRUE(back.mLastMaterialSoundIndex.empty());
    // The first bank held 5 and a wood index, this one -1 and none, so equal images also show that
    // run state does not affect the bytes.
    EXPECT_EQ(testsupport::WriteImage(&back, pDesc), image);
}
} // namespace
