// The save area's start-up type registration: event stores and save games are found by symbol,
// and their handles mix like every other resource handle (operation 7).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "animation/AnimationMixer.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/ResourceBundle.h"
#include "save/EventStorage.h"
#include "save/SaveEngineSteps.h"
#include "save/SaveGame.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Runs without a started engine: the two calls below do the registration by themselves.
TEST(SaveTypesTest, StartUpRegistrationGivesSaveHandlesTheirMixers)
{
    InstallSaveEngineSteps();
    RegisterGameTypes();
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("EventStorage")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("SaveGame")), nullptr);
    for (MetaClassDescription* pType : {GetMetaClassDescription<Handle<EventStorage>>(), GetMetaClassDescription<Handle<SaveGame>>()})
    {
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(pType);
        // Stops here on null, as the checks below go through the pointer.
        ASSERT_NE(pMixer, nullptr) << pType->GetName();
        EXPECT_EQ(pMixer->GetValueMetaClassDescription(), pType);
        // The mixer's name is built from the handle type's own name: a type named X must give
        // "AnimationMixer<X>".
        EXPECT_EQ(pMixer->GetMetaClassDescription()->GetName(), String("AnimationMixer<") + pType->GetName() + ">");
        // The caller owns the mixer that CreateAnimationMixerFor returns.
        delete pMixer;
    }
}

// Scripts, saves and state checksums see a type through its described members: each row is one
// member with its type and flags, in description order.
TEST(SaveTypesTest, SaveAndBundleTypesDescribeEveryMemberWithItsFlags)
{
    InstallSaveEngineSteps();
    RegisterGameTypes();
    struct Row
    {
        MetaClassDescription* mpType;
        std::vector<std::pair<const char*, uint32_t>> mMembers; // name, member flags
    };
    // Adding, removing, moving or reflagging a member of these types needs the same change here.
    // For ResourceBundle only mVersion is expected without the not-serialized flag.
    const Row rows[] = {
        {GetMetaClassDescription<SaveGame>(), {{"mLuaDoFile", 0}, {"mAgentInfo", 0}, {"mRuntimePropNames", 0}, {"mEnabledDynamicSets", 0}}},
        {GetMetaClassDescription<SaveGame::AgentInfo>(),
         {{"mAgentName", 0}, {"mPosition", 0}, {"mQuaternion", 0}, {"mbAttached", 0}, {"mAttachedToAgent", 0}, {"mAttachedToNode", 0}}},
        {GetMetaClassDescription<ResourceBundle>(),
         {{"mVersion", 0}, {"mName", MemberFlag_NotSerialized}, {"mResourceInfo", MemberFlag_NotSerialized}}},
        {GetMetaClassDescription<ResourceBundle::ResourceInfo>(), {{"mResNameSymbol", 0}, {"mStreamOffset", 0}, {"mStreamSize", 0}}},
    };
    for (const Row& row : rows)
    {
        MetaClassDescription* pType = row.mpType;
        ASSERT_NE(pType, nullptr);
        std::vector<std::pair<String, uint32_t>> described;
        // Walks the type's linked member list into a vector, so that one comparison catches a
        // missing, extra, reordered or reflagged member. Names become String on both sides because
        // comparing const char* would compare addresses.
        for (MetaMemberDescription* pMember = pType->mpFirstMember; pMember; pMember = pMember->mpNextMember)
            described.emplace_back(String(pMember->mpName), pMember->mFlags);
        std::vector<std::pair<String, uint32_t>> expected;
        for (const auto& [name, flags] : row.mMembers)
            expected.emplace_back(String(name), flags);
        EXPECT_EQ(described, expected) << pType->GetName();
    }
    // The rows hold names and flags but no member types, so the type of the bundle's table is
    // checked on its own. Descriptions are compared by address: the member must point at the very
    // object that GetMetaClassDescription returns for the array type.
    MetaMemberDescription* pTable = GetMetaClassDescription<ResourceBundle>()->GetMemberDescription("mResourceInfo");
    ASSERT_NE(pTable, nullptr);
    EXPECT_EQ(pTable->mpMemberDesc, GetMetaClassDescription<DCArray<ResourceBundle::ResourceInfo>>());
}
} // namespace
