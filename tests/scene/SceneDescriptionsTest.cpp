#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta/Meta.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "streams/TypeRegistrar.h"

namespace
{
TEST(SceneDescriptions, AddRequestIsMadeCopiedAndFreedThroughItsDescription)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Scene::AddSceneInfo>();
    EXPECT_EQ(pDesc->mpFirstMember, nullptr) << "lifecycle only";
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    auto* pMade = static_cast<Scene::AddSceneInfo*>(pDesc->New());
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(pMade->mAddress, ResourceAddress()) << "the empty address";
    EXPECT_TRUE(pMade->mScript.empty());
    pMade->mAddress = ResourceAddress(Symbol("adv_forest.scene"), eResourceScheme_Locator);
    pMade->mScript = "SceneOpen('adv_forest.scene', 'OnForestReady') -- long enough to leave the inline buffer";
    alignas(Scene::AddSceneInfo) unsigned char storage[sizeof(Scene::AddSceneInfo)];
    pDesc->CopyConstruct(storage, pMade);
    auto* pCopy = reinterpret_cast<Scene::AddSceneInfo*>(storage);
    EXPECT_EQ(pCopy->mAddress, pMade->mAddress);
    EXPECT_EQ(pCopy->mScript, pMade->mScript);
    pDesc->Destroy(pCopy);
    pDesc->Delete(pMade);
}

// Scripts reach members by name and state checksums walk them: each type's members in order,
// with their flags, and the class flags.
TEST(SceneDescriptions, MembersAndFlagsInOrder)
{
    struct Member
    {
        const char* name;
        uint32_t flags;
    };
    const struct
    {
        MetaClassDescription* desc;
        uint32_t classFlags;
        std::vector<Member> members;
    } rows[] = {
        {GetMetaClassDescription<Scene>(),
         0,
         {{"mTimeScale", MemberFlag_NotSerialized},
          {"mbActive", MemberFlag_NotSerialized},
          {"mbHidden", 0},
          {"mName", 0},
          {"mAgentList", MemberFlag_NotSerialized},
          {"mReferencedScenes", 0}}},
        {GetMetaClassDescription<Scene::AgentInfo>(), 0, {{"mpAgent", 0}, {"mAgentName", 0}, {"mAgentSceneProps", 0}}},
        {GetMetaClassDescription<LinkedList<Scene::AgentInfo>>(), TypeFlag_NotSerialized, {}},
    };
    for (const auto& row : rows)
    {
        const std::string type = row.desc->GetName();
        EXPECT_EQ(row.desc->GetFlags() & TypeFlag_NotSerialized, row.classFlags & TypeFlag_NotSerialized) << type;
        std::vector<std::pair<std::string, uint32_t>> got;
        for (MetaMemberDescription* m = row.desc->mpFirstMember; m; m = m->mpNextMember)
            got.emplace_back(m->mpName, m->mFlags & MemberFlag_NotSerialized);
        std::vector<std::pair<std::string, uint32_t>> want;
        for (const Member& m : row.members)
            want.emplace_back(m.name, m.flags);
        EXPECT_EQ(got, want) << type;
    }
    EXPECT_EQ(std::string(GetMetaClassDescription<LinkedList<Scene::AgentInfo>>()->GetName()), "LinkedList<Scene::AgentInfo,0>");
    EXPECT_NE(GetMetaClassDescription<LinkedList<Scene::AgentInfo>>()->GetOperation(eMetaOpStateCrc), nullptr);
}

TEST(SceneDescriptions, StartUpRegistrationMakesSceneRecordsFindable)
{
    AddGameTypeRegistration(&RegisterSceneGameTypes);
    RegisterGameTypes();
    for (const char* name : {"LocationInfo", "Scene::AgentInfo", "Scene::AddSceneInfo"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name;
}
} // namespace
