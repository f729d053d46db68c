// Picking selectables: the list order, the candidate filter, scene priorities, the segment test
// in its pixel and logical forms, ties, and the module's keys and lifecycle.
#include <gtest/gtest.h>

#include "NavigationTestUtil.h"
#include "core/Color.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Trigger.h"

namespace
{
using navtest::kCentreX;
using navtest::kCentreY;

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class SelectablePickTest : public NavigationFixture
{
};

TEST_F(SelectablePickTest, BlockersLeadTheListAndGameSelectableFalseMovesToTheTail)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "a", Vector3(0, 0, 5), Cube(0.5f));
    AddBox(pScene, "blocker1", Vector3(0, 0, 5), Cube(0.5f));
    Ptr<Agent> b = AddBox(pScene, "b", Vector3(0, 0, 5), Cube(0.5f));
    AddBox(pScene, "blocker2", Vector3(0, 0, 5), Cube(0.5f));
    AddBox(pScene, "zone", Vector3(0, 0, 5), Cube(0.5f), "module_trigger.prop");
    // Blockers keep their order of creation. Among the others the newer entry comes first, so b
    // precedes a, while zone, which is not game-selectable, goes to the tail.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"blocker1", "blocker2", "b", "a", "zone"}));

    b->GetAgentProps()->SetKeyValue(Symbol("Game Selectable"), false);
    PropertySet::RunDeferredCallbacks();
    // b goes behind zone, although zone was at the tail before it: losing the flag moves an entry
    // to the very end.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"blocker1", "blocker2", "a", "zone", "b"}));
    b->GetAgentProps()->SetKeyValue(Symbol("Game Selectable"), true);
    PropertySet::RunDeferredCallbacks();
    // Regaining the flag puts b directly behind the blockers, ahead of a, where it stood at first.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"blocker1", "blocker2", "b", "a", "zone"}));
}

TEST_F(SelectablePickTest, TheNearestBoxUnderThePixelIsPicked)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "far", Vector3(0, 0, 20), Cube(1.0f));
    AddBox(pScene, "near", Vector3(0, 0, 10), Cube(1.0f));
    AddBox(pScene, "aside", Vector3(5, 0, 8), Cube(1.0f));
    EXPECT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr)), "near");
    EXPECT_STREQ(NameOf(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr)), "near");
    AgentHitSet hits;
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, true, nullptr);
    std::vector<std::string> order;
    for (const AgentHit& hit : hits)
        order.push_back(hit.mpAgent->GetName().c_str());
    // The hit set iterates by entry point: the line of sight enters near at z = 9 and far at z =
    // 19. The box aside is not on that line and is missing.
    EXPECT_EQ(order, (std::vector<std::string>{"near", "far"}));
    // The camera looks along +Z with +X to the left of the picture: "aside" lies left of centre
    // (45 degrees of vertical view: a focal length of 1086 pixels).
    EXPECT_EQ(Selectable::PickAgent(1500, kCentreY, true, nullptr), nullptr);
    // At x = 5 and depth 8 the box centre appears 5 / 8 of 1086, about 679 pixels, left of centre.
    // Pixel 1500 is on the other side, where a flipped X axis would put it.
    EXPECT_STREQ(NameOf(Selectable::PickAgent(121, kCentreY, true, nullptr)), "aside");
}

// nearLow is entered at z = 4 and farHigh at z = 49, so distance alone would choose nearLow; the
// scene priority of 5 against 0 has to decide first.
TEST_F(SelectablePickTest, ScenePriorityBeatsDistanceAndTheFloorIsMinusTenThousand)
{
    Scene* pLow = NewScene("low", 0);
    Scene* pHigh = NewScene("high", 5);
    AddBox(pLow, "nearLow", Vector3(0, 0, 5), Cube(1.0f));
    AddBox(pHigh, "farHigh", Vector3(0, 0, 50), Cube(1.0f));
    EXPECT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr)), "farHigh");
    EXPECT_STREQ(NameOf(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr)), "farHigh");
    // The scene filter.
    EXPECT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, pLow)), "nearLow");

    // Both priorities are now below the floor, pLow by just one, so neither scene can win although
    // both boxes are still on the line of sight.
    pHigh->SetRenderPriority(-20000);
    pLow->SetRenderPriority(-10001);
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr), nullptr);
    EXPECT_EQ(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr), nullptr);
    // Gathering knows no priorities.
    AgentHitSet hits;
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, true, nullptr);
    EXPECT_EQ(hits.size(), 2u);
}

// The camera at the origin is inside the cube that spans -2 to 2. The logical form counts this as
// a hit at t = 0, ahead of everything else; the pixel form does not count it and goes on to the
// next box.
TEST_F(SelectablePickTest, ACameraInsideABoxHitsItOnlyInTheLogicalForm)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "around", Vector3(0, 0, 0), Cube(2.0f));
    AddBox(pScene, "ahead", Vector3(0, 0, 10), Cube(1.0f));
    Selectable* pAround = Selectable::FindFirstInList(Agent::FindAgent(Symbol("around")).Get());
    ASSERT_NE(pAround, nullptr);

    EXPECT_STREQ(NameOf(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr)), "around");
    AgentHitSet hits;
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, true, nullptr);
    // An assertion rather than an expectation, because the next line dereferences begin().
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.begin()->t, 0.0f);
    EXPECT_TRUE(Selectable::IsHitAtLogicalPos(pAround, 0.5f, 0.5f));

    EXPECT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr)), "ahead");
    EXPECT_FALSE(Selectable::IsHitAtPixel(pAround, kCentreX, kCentreY));
}

TEST_F(SelectablePickTest, AFarEndInsideIsAHitAtOneThatANearerEntryBeats)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "end", Vector3(0, 0, 500), Cube(5.0f));
    AgentHitSet hits;
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, true, nullptr);
    ASSERT_EQ(hits.size(), 1u);
    // The cube spans z 495 to 505 and the segment ends inside it, which is scored as t = 1 and not
    // as the entry at 495.
    EXPECT_EQ(hits.begin()->t, 1.0f);
    // The wall spans z 497 to 498, behind the cube's front face but before the segment's end. It
    // wins only because the cube counts as t = 1; scored by its entry at 495, the cube would be
    // picked.
    AddBox(pScene, "wall", Vector3(0, 0, 498), BoundingBox(Vector3(-5, -5, -1), Vector3(5, 5, 0)));
    EXPECT_STREQ(NameOf(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr)), "wall");
}

TEST_F(SelectablePickTest, EqualEntryPointsKeepTheEarlierEntryAndBlockersComeFirst)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "prop", Vector3(0, 0, 10), Cube(1.0f));
    AddBox(pScene, "blocker_door", Vector3(0, 0, 10), Cube(1.0f));
    // Both boxes are identical, so their entry points tie. The blocker was added second but stands
    // earlier in the list, and a later equal entry does not replace it.
    EXPECT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr)), "blocker_door");
    EXPECT_STREQ(NameOf(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr)), "blocker_door");
    AgentHitSet hits;
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, true, nullptr);
    // The set keeps one hit per entry point, so gathering can return fewer agents than the line
    // crosses: prop is dropped here.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits.begin()->mpAgent->GetName(), "blocker_door");
}

// Each condition is switched on alone and put back before the next, so a null result has a single
// cause.
TEST_F(SelectablePickTest, TheFilterSkipsHiddenCameraOwnInputlessAndNotGameSelectable)
{
    Scene* pScene = NewScene("room");
    Ptr<Agent> box = AddBox(pScene, "box", Vector3(0, 0, 10), Cube(1.0f));
    Selectable* pBox = Selectable::Find(box.Get());
    ASSERT_NE(pBox, nullptr);
    // The baseline: the box can be picked before any condition applies. Without it the null
    // results below would prove nothing.
    ASSERT_STREQ(NameOf(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr)), "box");

    box->mbHidden = true;
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr), nullptr);
    // The one-agent tests apply no filter.
    EXPECT_TRUE(Selectable::IsHitAtPixel(pBox, kCentreX, kCentreY));
    box->mbHidden = false;

    pScene->mbHidden = true;
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr), nullptr);
    pScene->mbHidden = false;

    pScene->mbInputEnabled = false;
    EXPECT_EQ(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, true, nullptr), nullptr);
    pScene->mbInputEnabled = true;

    box->GetAgentProps()->SetKeyValue(Symbol("Game Selectable"), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, true, nullptr), nullptr);
    // With the third argument false the game-selectable test is left out, and the same box is
    // found again.
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, false, nullptr), pBox);

    // The camera's own agent, made selectable, is never picked through its camera.
    Scene* pOther = NewScene("other");
    Ptr<Agent> cam = Agent::FindAgent(Symbol("other_cam"));
    ASSERT_TRUE(cam);
    // Built by hand instead of through a module set, then handed to the camera's node; the test
    // does not delete it.
    Selectable* pCamSelectable = new Selectable();
    pCamSelectable->SetAgent(cam);
    // The box spans z 1 to 3 in front of the camera, so its position alone does not rule out a
    // hit. The scene filter below keeps the other scene's box out of the question.
    pCamSelectable->mBoundingBox = BoundingBox(Vector3(-1, -1, 1), Vector3(1, 1, 3));
    cam->mpNode->AddObjData(pCamSelectable, Symbol());
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, true, pOther), nullptr);
}

TEST_F(SelectablePickTest, AnEmptyListAnswersNothing)
{
    NewScene("room");
    EXPECT_EQ(Selectable::PickAgent(kCentreX, kCentreY, false, nullptr), nullptr);
    EXPECT_EQ(Selectable::PickAgentAtLogicalPos(0.5f, 0.5f, false, nullptr), nullptr);
    AgentHitSet hits;
    // A leftover entry from an earlier use: gathering has to clear the set even when it finds
    // nothing to add.
    hits.insert(AgentHit());
    Selectable::GatherAgentsAtLogicalPos(hits, 0.5f, 0.5f, false, nullptr);
    EXPECT_TRUE(hits.empty());
    // Null is a valid argument for the one-agent tests and counts as no hit.
    EXPECT_FALSE(Selectable::IsHitAtPixel(nullptr, kCentreX, kCentreY));
    EXPECT_FALSE(Selectable::IsAgentAtLogicalScreenPos(nullptr, 0.5f, 0.5f));
}

// The minimum and maximum are both (1, 1, 1), so attaching raises each maximum to 1.001. Later
// changes of the key are taken as they are, even when the maximum ends up below the minimum, as
// (0, 0, 0) does here.
TEST_F(SelectablePickTest, AFlatBoxGetsAMillimetreOfDepthAtAttachOnly)
{
    Scene* pScene = NewScene("room");
    Ptr<Agent> flat = AddBox(pScene, "flat", Vector3(0, 0, 10), BoundingBox(Vector3(1, 1, 1), Vector3(1, 1, 1)));
    Selectable* pFlat = Selectable::Find(flat.Get());
    ASSERT_NE(pFlat, nullptr);
    EXPECT_EQ(pFlat->mBoundingBox.mMin, Vector3(1, 1, 1));
    EXPECT_EQ(pFlat->mBoundingBox.mMax, Vector3(1.001f, 1.001f, 1.001f));
    flat->GetAgentProps()->SetKeyValue(Symbol("Extents Max"), Vector3(0, 0, 0));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pFlat->mBoundingBox.mMax, Vector3(0, 0, 0));
    // A key of another type is not read as a vector.
    flat->GetAgentProps()->SetKeyValue(Symbol("Extents Max"), true);
    PropertySet::RunDeferredCallbacks();
    // The field keeps the last vector it was given; the bool neither resets it nor brings back the
    // value from attach.
    EXPECT_EQ(pFlat->mBoundingBox.mMax, Vector3(0, 0, 0));
}

TEST_F(SelectablePickTest, TheModuleDefaultsAndAttach)
{
    PropertySet defaults;
    Selectable::CreateModuleProps(defaults);
    Vector3 v;
    Color c;
    bool flag = false;
    ASSERT_TRUE(defaults.GetKeyValue(Symbol("Extents Min"), v, false));
    EXPECT_EQ(v, Vector3(-0.5f, -0.5f, -0.5f));
    ASSERT_TRUE(defaults.GetKeyValue(Symbol("Extents Max"), v, false));
    EXPECT_EQ(v, Vector3(0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(defaults.GetKeyValue(Symbol("Selection Color"), c, false));
    EXPECT_TRUE(c == Color(1.0f, 1.0f, 0.0f, 1.0f));
    ASSERT_TRUE(defaults.GetKeyValue(Symbol("Game Selectable"), flag, false));
    EXPECT_TRUE(flag);
    // flag is still true from the read before, so finding false shows that this key was really
    // read. In the same way it started as false for the true default of Game Selectable.
    ASSERT_TRUE(defaults.GetKeyValue(Symbol("Selectable force draw"), flag, false));
    EXPECT_FALSE(flag);

    Scene* pScene = NewScene("room");
    Ptr<Agent> plain = pScene->CreateAgent(String("plain"), Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    EXPECT_EQ(Selectable::Find(plain.Get()), nullptr);
    // Triggers are selectable through their module set, not game-selectable.
    Ptr<Agent> zone = AddBox(pScene, "zone", Vector3(0, 0, 10), Cube(1.0f), "module_trigger.prop");
    Selectable* pZone = Selectable::Find(zone.Get());
    ASSERT_NE(pZone, nullptr);
    EXPECT_FALSE(pZone->mbGameSelectable);
    // The trigger module's lookup must return the very same object, not a second selectable for
    // the agent.
    EXPECT_EQ(Trigger::GetSelectables()->Find(zone.Get()), pZone);
}

TEST_F(SelectablePickTest, TheDescriptionMakesListsAndCopies)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Selectable>();
    std::vector<std::string> members;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        members.push_back(m->mpName);
    EXPECT_EQ(members, (std::vector<std::string>{"mbGameSelectable", "mSelectionOrder", "mBoundingBox"}));

    Scene* pScene = NewScene("room");
    Ptr<Agent> box = AddBox(pScene, "box", Vector3(0, 0, 10), Cube(1.0f));
    Selectable* pSource = Selectable::Find(box.Get());
    // Taken after the box was added, so the checks below compare changes and do not depend on how
    // many entries exist.
    const int32_t before = Selectable::GetList().GetCount();
    void* pNew = pDesc->mpVTable->New();
    ASSERT_NE(pNew, nullptr);
    // An object made by New joins the list and Delete takes it off again.
    EXPECT_EQ(Selectable::GetList().GetCount(), before + 1);
    pDesc->mpVTable->Delete(pNew);
    EXPECT_EQ(Selectable::GetList().GetCount(), before);

    alignas(Selectable) unsigned char block[sizeof(Selectable)];
    pDesc->mpVTable->CopyConstruct(block, pSource);
    Selectable* pCopy = reinterpret_cast<Selectable*>(block);
    EXPECT_EQ(pCopy->mBoundingBox, pSource->mBoundingBox);
    EXPECT_EQ(pCopy->mpAgent.Get(), box.Get());
    // A copy carries the box and the agent but does not join the list, so an agent is not listed
    // twice.
    EXPECT_EQ(Selectable::GetList().GetCount(), before);
    pDesc->mpVTable->Destroy(block);
    // Destroying the unlisted copy must leave the list alone; in particular the source's entry has
    // to stay.
    EXPECT_EQ(Selectable::GetList().GetCount(), before);
}
} // namespace
