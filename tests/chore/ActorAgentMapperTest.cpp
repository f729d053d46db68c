// Actor-to-agent mapping: the agent map answers alone whenever it has entries; otherwise the
// older actor-agent map does.
#include "chore/ActingTestUtil.h"
#include "chore/ActorAgentMapper.h"

namespace
{

// Both helpers put a map into the object cache under a name and write that name into a preference.
// The mapper's queries take no map, so the preference is what leads them to it. A test that calls
// neither helper runs without maps, and the two may be called in either order.
class ActorAgentMapperTest : public ActingFixture
{
protected:
    void AddAgentMap(bool withEntries)
    {
        auto* pMap = new AgentMap();
        if (withEntries)
        {
            // The two entries name the same actor in different case, so a lookup that ignores case
            // matches both. The answer is the entry's mzName, not its key: "TOBINACTOR" gives
            // "Tobin", not "a_key".
            AgentMap::AgentMapEntry& a = pMap->maAgents[String("a_key")];
            a.mzName = "Tobin";
            a.mzActor = "TobinActor";
            a.mazGuides.insert(String("tobin-body"));
            a.mazGuides.insert(String("tobin_face.style"));
            AgentMap::AgentMapEntry& b = pMap->maAgents[String("b_key")];
            b.mzName = "Second";
            b.mzActor = "tobinactor";
        }
        mpCache->AddObject(ResourceAddress(Symbol("cast.amap"), eResourceScheme_Locator), pMap, GetMetaClassDescription<AgentMap>());
        Prefs().SetKeyValue(Symbol("Agent Map"), String("cast.amap"));
    }
    void AddActorMapper()
    {
        auto* pMapper = static_cast<ActorAgentMapper*>(GetMetaClassDescription<ActorAgentMapper>()->New());
        pMapper->mActorAgentMap.SetKeyValue(Symbol("OldActor"), String("OldAgent"));
        pMapper->mActionActors.insert(String("Runner"));
        mpCache->AddObject(ResourceAddress(Symbol("cast.aam"), eResourceScheme_Locator), pMapper,
                           GetMetaClassDescription<ActorAgentMapper>());
        Prefs().SetKeyValue(Symbol("Actor to Agent Map"), String("cast.aam"));
    }
};

TEST_F(ActorAgentMapperTest, AgentMapWithEntriesAnswersAlone)
{
    AddActorMapper();
    // With both maps installed, "OldActor" and "Runner" exist only in the older one. Their
    // refusals below therefore show that the older map is not asked, not that it is absent.
    AddAgentMap(true);
    EXPECT_EQ(ActorAgentMapper::ActorToAgent(String("TOBINACTOR")), "Tobin"); // first in key order
    EXPECT_EQ(ActorAgentMapper::ActorToAgent(String("OldActor")), "");
    EXPECT_TRUE(ActorAgentMapper::IsActor(String("tobinactor")));
    EXPECT_FALSE(ActorAgentMapper::IsActor(String("OldActor")));
    EXPECT_FALSE(ActorAgentMapper::IsActionActor(String("Runner")));
}

TEST_F(ActorAgentMapperTest, EmptyAgentMapFallsBackToTheActorMap)
{
    AddActorMapper();
    AddAgentMap(false);
    EXPECT_EQ(ActorAgentMapper::ActorToAgent(String("oldactor")), "OldAgent");
    EXPECT_TRUE(ActorAgentMapper::IsActor(String("OLDACTOR")));
    EXPECT_TRUE(ActorAgentMapper::IsActionActor(String("runner")));
    EXPECT_FALSE(ActorAgentMapper::IsActionActor(String("walker")));
}

TEST_F(ActorAgentMapperTest, NoMapsAnswerNothing)
{
    EXPECT_EQ(ActorAgentMapper::ActorToAgent(String("anyone")), "");
    EXPECT_FALSE(ActorAgentMapper::IsActor(String("anyone")));
    EXPECT_TRUE(ActorAgentMapper::GetActorStyleGuide(String("anyone"), String()).IsEmpty());
}

TEST_F(ActorAgentMapperTest, StyleGuidesOfAnAgent)
{
    AddAgentMap(true);
    Handle<StyleGuide> plain = ActorAgentMapper::GetActorStyleGuide(String("TobinActor"), String());
    // An empty suffix picks "tobin_face.style", although "tobin-body" is in the set too.
    EXPECT_EQ(plain.GetObjectName(), Symbol("tobin_face.style"));
    Handle<StyleGuide> hyphen = ActorAgentMapper::GetActorStyleGuide(String("TobinActor"), String("-body"));
    // The entry was stored as "tobin-body", without an extension; the handle carries ".style"
    // added.
    EXPECT_EQ(hyphen.GetObjectName(), Symbol("tobin-body.style"));
    EXPECT_TRUE(ActorAgentMapper::GetActorStyleGuide(String(), String()).IsEmpty());
}

TEST_F(ActorAgentMapperTest, DescribedAsTheActorMapResource)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ActorAgentMapper>();
    EXPECT_EQ(MetaClassDescription::FindByExtension("aam"), pDesc);
    auto* pMapper = static_cast<ActorAgentMapper*>(pDesc->New());
    ASSERT_NE(pMapper, nullptr);
    EXPECT_TRUE(pMapper->mActorAgentMap.HasFlag(0x40));
    pMapper->mActorAgentMap.SetKeyValue(Symbol("A"), String("B"));
    pMapper->mActionActors.insert(String("C"));
    Bytes image = Write(*pMapper);
    // The image is read into a second new object, so the values found there can only come from the
    // image. The keys went in as "A" and "C" and are asked for as "a" and "c".
    auto* pBack = static_cast<ActorAgentMapper*>(pDesc->New());
    ASSERT_EQ(Read(image, *pBack).mResult, eMetaOp_Succeed);
    EXPECT_EQ(ActorAgentMapper::MapActorToAgent(*pBack, String("a")), "B");
    EXPECT_TRUE(ActorAgentMapper::IsInActionActors(*pBack, String("c")));
    // Both objects came from the description's New and go back through its Delete.
    pDesc->Delete(pMapper);
    pDesc->Delete(pBack);
}

} // namespace
