/*
 * Checks the type descriptions through which generic code makes, copies, walks and finds scene
 * records. Two tests build a record, copy it through its description into raw storage and compare
 * the copy with its source. One walks the member lists and compares names, order and flags with a
 * table, and the last runs the start-up registration and looks types up by name. The agent record
 * test also creates and destroys the global handle table, which must exist for as long as its
 * handles refer to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta/Meta.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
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
    // A string in the inline buffer would survive even a plain byte copy. A heap-allocated one
    // shows whether the description really runs the copy constructor and gives each record its own
    // text.
    pMade->mScript = "SceneOpen('adv_forest.scene', 'OnForestReady') -- long enough to leave the inline buffer";
    // CopyConstruct builds the object in memory it is given, so the storage is raw bytes of the
    // right size and alignment, with no object in it yet.
    alignas(Scene::AddSceneInfo) unsigned char storage[sizeof(Scene::AddSceneInfo)];
    pDesc->CopyConstruct(storage, pMade);
    auto* pCopy = reinterpret_cast<Scene::AddSceneInfo*>(storage);
    EXPECT_EQ(pCopy->mAddress, pMade->mAddress);
    EXPECT_EQ(pCopy->mScript, pMade->mScript);
    // The copy lives in local storage, so it is destroyed without being freed. The original came
    // from New and needs Delete, which also releases its memory.
    pDesc->Destroy(pCopy);
    pDesc->Delete(pMade);
}

// A copy of an agent record (a property set holding one is copied through the description) is the
// same agent under the same names with its own copy of the scene properties; it stands in no list.
TEST(SceneDescriptions, AnAgentRecordIsCopiedThroughItsDescription)
{
    // The handles set below register in this table, so it has to exist before them.
    HandleObjectInfoTable::Create();
    MetaClassDescription* pDesc = GetMetaClassDescription<Scene::AgentInfo>();
    ASSERT_NE(pDesc->mpVTable->CopyConstruct, nullptr) << "an agent record can be copied";
    Scene::AgentInfo source;
    Scene::AgentInfo neighbour;
    // The links point at a real neighbour so that the null links expected in the copy prove they
    // were reset and not merely null in the source.
    source.mpPrev = source.mpNext = &neighbour;
    source.mAgentName = "lantern keeper of the northern watchtower";
    source.mAgentNameSymbol = Symbol(source.mAgentName);
    source.mAgentSceneProps.SetKeyValue(Symbol("Light Intensity"), 0.75f);
    source.mhAgentRuntimeProps = Handle<PropertySet>(Symbol("keeper_runtime.prop"));
    source.mhSourceScene = Handle<Scene>(Symbol("watchtower.scene"));
    alignas(Scene::AgentInfo) unsigned char storage[sizeof(Scene::AgentInfo)];
    pDesc->CopyConstruct(storage, &source);
    auto* pCopy = reinterpret_cast<Scene::AgentInfo*>(storage);
    EXPECT_EQ(pCopy->mAgentName, source.mAgentName);
    EXPECT_EQ(pCopy->mAgentNameSymbol, source.mAgentNameSymbol);
    float intensity = 0.0f;
    EXPECT_TRUE(pCopy->mAgentSceneProps.GetKeyValue(Symbol("Light Intensity"), intensity, false));
    EXPECT_EQ(intensity, 0.75f);
    // Comparing the info objects shows that both handles refer to the same table entry. Neither
    // resource has to exist or load for this.
    EXPECT_EQ(pCopy->mhAgentRuntimeProps.GetHandleObjectInfo(), source.mhAgentRuntimeProps.GetHandleObjectInfo());
    EXPECT_EQ(pCopy->mhSourceScene.GetHandleObjectInfo(), source.mhSourceScene.GetHandleObjectInfo());
    EXPECT_EQ(pCopy->mpPrev, nullptr);
    EXPECT_EQ(pCopy->mpNext, nullptr);
    EXPECT_EQ(pCopy->mpOwner, nullptr);
    pDesc->Destroy(pCopy);
    // The source record is destroyed at the end of the test, after the table is gone, so its
    // handles must let go of their entries first. The copy's handles went with Destroy.
    source.mhAgentRuntimeProps.Clear();
    source.mhSourceScene.Clear();
    HandleObjectInfoTable::Destroy();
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
    // Each row gives a type, its expected class flag and its members in declaration order. An
    // empty member list means the type must expose none.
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
        // Both sides are masked to the one flag under test, so a type may carry other flags
        // without failing. The member flags below are treated the same way.
        EXPECT_EQ(row.desc->GetFlags() & TypeFlag_NotSerialized, row.classFlags & TypeFlag_NotSerialized) << type;
        std::vector<std::pair<std::string, uint32_t>> got;
        for (MetaMemberDescription* m = row.desc->mpFirstMember; m; m = m->mpNextMember)
            got.emplace_back(m->mpName, m->mFlags & MemberFlag_NotSerialized);
        std::vector<std::pair<std::string, uint32_t>> want;
        for (const Member& m : row.members)
            want.emplace_back(m.name, m.flags);
        // Comparing whole vectors catches a missing, extra, renamed or reordered member in one
        // check, and a failure prints both lists.
        EXPECT_EQ(got, want) << type;
    }
    // The name is checked to the letter, with ",0" and no space, because types are also looked up
    // by name.
    EXPECT_EQ(std::string(GetMetaClassDescription<LinkedList<Scene::AgentInfo>>()->GetName()), "LinkedList<Scene::AgentInfo,0>");
    EXPECT_NE(GetMetaClassDescription<LinkedList<Scene::AgentInfo>>()->GetOperation(eMetaOpStateCrc), nullptr);
}

TEST(SceneDescriptions, StartUpRegistrationMakesSceneRecordsFindable)
{
    // This just adds the function to the list of registrations; RegisterGameTypes then runs it.
    // The order matters, since the lookups below depend on the scene types being registered.
    AddGameTypeRegistration(&RegisterSceneGameTypes);
    RegisterGameTypes();
    for (const char* name : {"LocationInfo", "Scene::AgentInfo", "Scene::AddSceneInfo"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name;
}
} // namespace
