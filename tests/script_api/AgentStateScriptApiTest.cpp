// The agent-state script functions through Lua on real scene agents: hiding (and the agents
// below), validity answers for a missing agent, controllers and their highest priority, the
// mover switch, on-destroy callbacks, skeleton node questions and the lighting-group key,
// facing a position, the selectable key, the agent's scene and camera, and the skeleton rest.
#include "AgentSceneScriptApiTestUtil.h"

#include "chore/Chore.h"
#include "chore/LipSync.h"
#include "animation/PhonemeTable.h"
#include "scene/AgentModules.h"
#include "core/XorShift128.h"
#include "script_api/ScriptApiState.h"
#include "navigation/Mover.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "scene/Camera.h"
#include "scene/Skeleton.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"

namespace
{
using Results = std::vector<std::string>;

// Adds the chore types to those the base fixture registers, because the random-sound test below
// builds a Chore through its meta class description.
class AgentStateScriptApiTest : public AgentSceneScriptApiFixture
{
protected:
    void RegisterMoreTypes() override { RegisterChoreTypes(); }
};

TEST_F(AgentStateScriptApiTest, AMissingAgentGetsNilNotFalse)
{
    // Lua treats nil and false alike in a condition, so the results are compared as text, which
    // keeps a missing agent ("nil") apart from a present one that is not hidden ("false").
    EXPECT_EQ(Run("return AgentIsValid('nobody'), AgentIsHidden('nobody'), AgentIsReferenced('nobody')"),
              (Results{"nil", "nil", "nil"}));
    EXPECT_EQ(Run("return AgentIsValid('hero'), AgentIsHidden('hero'), AgentIsReferenced('hero')"),
              (Results{"true", "false", "false"}));
    // The # operator raises an error on nil, so the "0" also shows that a missing agent gives an
    // empty table. -2147483648 is the smallest int32, the starting point that any other priority
    // beats. An empty node name answers false like an unknown one.
    EXPECT_EQ(Run("return #AgentGetControllers('nobody'), AgentGetPriorityOfHighestPriorityContoller('nobody'), "
                  "AgentHasNode('hero', ''), AgentHasNode('hero', 'head'), AgentHasAlphaBlendedTexture('hero')"),
              (Results{"0", "-2147483648", "false", "false", "false"}));
}

// Hiding recursively reaches the agents attached below, even when the agent itself is already
// in that state.
TEST_F(AgentStateScriptApiTest, HideReachesTheAgentsBelow)
{
    Ptr<Agent> hat = mpScene->CreateAgent("hat", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(hat && hat->mpNode && mHero->mpNode);
    // AgentHide with a third argument of true follows this attachment, which is the sole link
    // between the two agents here.
    hat->AttachToNode(mHero->mpNode.Get(), false);
    // Without the third argument the call stops at the hero, so the hat keeps its own flag.
    Run("AgentHide('hero', true)");
    EXPECT_TRUE(mHero->mbHidden);
    EXPECT_FALSE(hat->mbHidden);
    Run("AgentHide('hero', true, true)");
    EXPECT_TRUE(hat->mbHidden);
    // Shows the hat while the hero stays hidden. The next recursive call then finds nothing to
    // change on the hero and must still go on to the hat, so returning early for an agent already
    // in the wanted state would break it.
    Run("AgentHide('hat', false)");
    EXPECT_FALSE(hat->mbHidden);
    Run("AgentHide('hero', true, true)");
    EXPECT_TRUE(hat->mbHidden);
    // The flag belongs to the agent itself: showing the hero without recursion leaves the hat
    // hidden, and AgentIsHidden answers for each agent separately.
    EXPECT_EQ(Run("AgentHide('hero', false) return AgentIsHidden('hero'), AgentIsHidden('hat')"), (Results{"false", "true"}));
}

TEST_F(AgentStateScriptApiTest, ControllersAndTheirHighestPriority)
{
    // An agent that exists but has no controllers gives the same lowest int32 as a missing agent,
    // so this value alone cannot tell a script which of the two it has.
    EXPECT_EQ(Run("return AgentGetPriorityOfHighestPriorityContoller('hero')"), Results{"-2147483648"});
    // a and b are Lua globals on purpose: the later Run calls use them again. The second animation
    // has a negative priority, so it adds to the controller count but loses to 3.
    EXPECT_EQ(Run("a = PlayAnimation('hero', 'wave.anm', 3) b = PlayAnimation('hero', 'wave.anm', -2.9) "
                  "return AgentGetPriorityOfHighestPriorityContoller('hero'), #AgentGetControllers('hero')"),
              (Results{"3", "2"}));
    // The order of the returned table is left open. Either position may hold a or b, but the two
    // entries must differ, so the same controller listed twice would fail.
    EXPECT_EQ(Run("local t = AgentGetControllers('hero') return (t[1] == a or t[1] == b) and (t[2] == a or t[2] == b) and t[1] ~= t[2]"),
              Results{"true"});
    // Raising b from below zero to 9 overtakes a's 3, so the highest priority has to follow the
    // controllers' present values and not those given to PlayAnimation.
    EXPECT_EQ(Run("ControllerSetPriority(b, 9) return AgentGetPriorityOfHighestPriorityContoller('hero')"), Results{"9"});
}

TEST_F(AgentStateScriptApiTest, MoverSwitchAndDestroyCallbacks)
{
    // The count is taken first and later checks are relative to it, so reports made before this
    // test do not matter.
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    Run("AgentEnableMover('hero', false)");
    // The mover is object data on the hero's node, looked up under the empty symbol. The pointer
    // is kept, and the second switch is expected to act on the same object.
    Mover* pMover = mHero->mpNode->GetObjData<Mover>(Symbol());
    ASSERT_NE(pMover, nullptr);
    EXPECT_FALSE(pMover->IsEnabled());
    Run("AgentEnableMover('hero', true)");
    EXPECT_TRUE(pMover->IsEnabled());
    // Switching the mover of a missing agent is reported as one script error, unlike adding a
    // destroy callback to a missing agent further down, which is silent.
    Run("AgentEnableMover('nobody', true)");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
    // A string is refused even though it could be a function's name: one more report is made and
    // nothing is stored on the agent.
    Run("AgentAddOnDestroyCallback('hero', 'notAFunction')");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 2);
    EXPECT_EQ(mHero->mDestroyCallbacks.Count(), 0);
    // The hero gets exactly one callback. The call for the missing agent neither raises the error
    // count above errors + 2 nor lands on another agent.
    Run("AgentAddOnDestroyCallback('hero', function() end) AgentAddOnDestroyCallback('nobody', function() end)");
    EXPECT_EQ(mHero->mDestroyCallbacks.Count(), 1);
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 2);
}
// Insert moves the first agent's scene entry before the other's; an agent before itself, or a
// missing one, changes nothing.
TEST_F(AgentStateScriptApiTest, InsertReordersTheScenesAgentList)
{
    Ptr<Agent> hat = mpScene->CreateAgent("hat", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    Ptr<Agent> cane = mpScene->CreateAgent("cane", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    // Walks the scene's linked list from its head and puts a space after each name, which is why
    // the expected strings end in a space.
    auto order = [this] {
        std::string names;
        for (Scene::AgentInfo* p = mpScene->mAgentList.GetHead(); p; p = p->mpNext)
            names += p->mAgentName + " ";
        return names;
    };
    const std::string before = order();
    // New agents go to the end of the list, and the hero is there before this test adds its two.
    // The cases below depend on this starting order.
    ASSERT_EQ(before, "hero hat cane ");
    // The cases share one list, so each starts from the order the previous one left and they
    // cannot be rearranged freely. Moving cane before hero turns "hero hat cane" into "cane hero
    // hat"; hero before hat is then already true; hat before cane gives "hat cane hero".
    const struct
    {
        const char* mpCall;
        const char* mpOrder;
    } cases[] = {{"AgentInsert('hero', 'hero')", "hero hat cane "},
                 {"AgentInsert('nobody', 'hero')", "hero hat cane "},
                 {"AgentInsert('cane', 'hero')", "cane hero hat "},
                 {"AgentInsert('hero', 'hat')", "cane hero hat "},
                 {"AgentInsert('hat', 'cane')", "hat cane hero "}};
    for (const auto& c : cases)
    {
        Run(c.mpCall);
        EXPECT_EQ(order(), c.mpOrder) << c.mpCall;
    }
}

// The lighting groups of a parent set are copied to the agent's side and changed there; the
// parent keeps its map.
TEST_F(AgentStateScriptApiTest, LightingGroupsAreWrittenToTheAgentsOwnSet)
{
    static const Symbol kKey("Render Lighting Groups");
    // This set lives on the stack while the hero's set refers to it as a parent, so the link is
    // removed at the end of the test before the set goes away.
    PropertySet parent;
    Map<Symbol, Symbol> groups;
    groups[Symbol("skin.d3dtx")] = Symbol("day");
    groups[Symbol("coat.d3dtx")] = Symbol("day");
    parent.SetKeyValue(kKey, groups);
    PropertySet* pOwn = mHero->GetAgentProps();
    ASSERT_NE(pOwn, nullptr);
    pOwn->AddParent(parent.GetHandle());
    // Reading with true as the last argument includes parent sets. Finding two entries here proves
    // the hero sees the groups by inheritance before the script changes anything.
    Map<Symbol, Symbol> inherited;
    ASSERT_TRUE(pOwn->GetKeyValue(kKey, inherited, true));
    ASSERT_EQ(inherited.size(), 2u);
    // The returned 1 shows that the script ran past the call without an error.
    EXPECT_EQ(Run("AgentSetLightingForAllTextures('hero', 'night') return 1"), Results{"1"});
    Map<Symbol, Symbol> own;
    // Both textures must still be present. A write that replaced the map instead of copying the
    // inherited one first would lose entries, and the size check would catch it.
    ASSERT_TRUE(pOwn->GetKeyValue(kKey, own, true));
    ASSERT_EQ(own.size(), 2u);
    for (const auto& entry : own)
        EXPECT_EQ(entry.second, Symbol("night"));
    // Read with false, so that the answer comes from the parent's own map. A change made in place
    // through the inherited value would show up here as "night".
    Map<Symbol, Symbol> kept;
    ASSERT_TRUE(parent.GetKeyValue(kKey, kept, false));
    EXPECT_EQ(kept.begin()->second, Symbol("day"));
    pOwn->RemoveParent(parent.GetHandle());
}
// One of the agent's ".wav" resources is enabled, the other disabled; other resources, and
// names whose extension is not exactly "wav", are left alone. The generator moves on even when
// there is nothing to choose.
TEST_F(AgentStateScriptApiTest, EnableRandomSFXChoosesOneSoundResource)
{
    // The name is registered before a Symbol of it is used as a resource address; the other
    // runtime objects in these tests follow the same order.
    ResourceAddressRegistry::NameSymbol("sfx.chore");
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    pChore->mName = "sfx.chore";
    ChoreAgent* pHero = pChore->GetAgent(pChore->AddAgent("hero"));
    ChoreAgent* pQuiet = pChore->GetAgent(pChore->AddAgent("quiet"));
    std::vector<ChoreResource*> resources;
    // Two names that qualify and two that must not: one with another extension, one with the right
    // extension in capitals.
    for (const char* name : {"one.wav", "two.wav", "three.anm", "four.WAV"})
    {
        ResourceAddressRegistry::NameSymbol(name);
        const int32_t index = pChore->FindOrCreateResource(Symbol(name), nullptr, 0);
        ASSERT_GE(index, 0);
        // A chore agent refers to its resources by their index in the chore, so creating the
        // resource is not enough; without this line the hero would have no sounds to choose from.
        pHero->mResources.Add(index);
        resources.push_back(pChore->GetResource(index));
        // Everything starts disabled, so the first round has to switch a sound on, and a wrongly
        // chosen third or fourth resource would be noticed.
        resources.back()->mbEnabled = false;
    }
    HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                   ResourceAddress(Symbol("sfx.chore"), eResourceScheme_Locator));
    // The choice is random, so the test does not ask which sound wins, just that the two differ.
    // From the second round on, one is already enabled, which also checks that the loser is
    // switched off.
    for (int round = 0; round < 8; ++round)
    {
        Run("ChoreAgentEnableRandomSFX('sfx.chore', 'hero')");
        EXPECT_NE(resources[0]->mbEnabled, resources[1]->mbEnabled) << round;
        EXPECT_FALSE(resources[2]->mbEnabled);
        EXPECT_FALSE(resources[3]->mbEnabled);
    }
    Ptr<Agent> quiet = mpScene->CreateAgent("quiet", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_EQ(pQuiet->GetNumResources(), 0);
    // This is a copy of the shared generator, so stepping it leaves the real one alone. After one
    // step here and one script call, the next numbers agree only if the call drew exactly one
    // number, even with no resources to pick from.
    XorShift128 expected = ScriptApiState::SharedRandom();
    expected.Next();
    Run("ChoreAgentEnableRandomSFX('sfx.chore', 'quiet')");
    EXPECT_EQ(ScriptApiState::SharedRandom().Next(), expected.Next());
}
// Mode 1 or less restores the location from the scene's entry, 2 or more the visibility,
// none both.
TEST_F(AgentStateScriptApiTest, RestoreModes)
{
    Scene::AgentInfo* pInfo = mpScene->FindAgentInfo(Symbol("hero"));
    ASSERT_NE(pInfo, nullptr);
    // The position (1, 2, 3) differs from that of a default LocationInfo, so a restored location
    // can be told from an untouched one.
    LocationInfo start;
    start.mInitialLocalTransform = Transform(Quaternion(), Vector3(1.0f, 2.0f, 3.0f));
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), start, true);
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartVisibility(), false, true);
    PropertySet* pRuntime = mHero->GetRuntimeProps();
    PropertySet* pOwn = mHero->GetAgentProps();
    ASSERT_TRUE(pRuntime && pOwn);
    // The two flags say which half each call should restore. 1.9 still restores the location
    // alone, so the mode is not rounded up to 2. Negative modes act like 0, and 5 acts like 2.
    const struct
    {
        const char* mpCall;
        bool mbLocation;
        bool mbVisibility;
    } cases[] = {{"AgentRestore('hero', 0)", true, false},    {"AgentRestore('hero', -4)", true, false},
                 {"AgentRestore('hero', 1.9)", true, false},  {"AgentRestore('hero', 5)", false, true},
                 {"AgentRestore('hero', 2)", false, true},    {"AgentRestore('hero')", true, true},
                 {"AgentRestore('nobody', 1)", false, false}};
    for (const auto& c : cases)
    {
        // Both values are put back before each call to something other than the scene's entry: a
        // default location and visible. Otherwise a value restored by one case would make the next
        // pass by itself.
        pRuntime->SetKeyValue(SceneKeys::LocationInfo(), LocationInfo(), true);
        pOwn->SetKeyValue(SceneKeys::RuntimeVisible(), true, true);
        Run(c.mpCall);
        LocationInfo location;
        pRuntime->GetKeyValue(SceneKeys::LocationInfo(), location, true);
        bool visible = true;
        pOwn->GetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
        // The comparison is made against the flag and not just for success, so a mode that
        // restores the wrong half fails as well.
        EXPECT_EQ(location.mInitialLocalTransform.mTrans == Vector3(1.0f, 2.0f, 3.0f), c.mbLocation) << c.mpCall;
        EXPECT_EQ(!visible, c.mbVisibility) << c.mpCall;
    }
}

// The agent's node turns so its forward axis points at the world position, through a turned
// parent too; a missing agent is no error.
TEST_F(AgentStateScriptApiTest, FacePosTurnsTheNodeTowardTheWorldPosition)
{
    // Forward is +z turned by the global rotation, so turns inherited from a parent node are
    // included.
    auto forward = [](Agent* pAgent) { return Vector3(0, 0, 1) * pAgent->mpNode->GetGlobalTransform().mRot; };
    mHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(1, 0, 1)));
    // Invalidate follows each change of a local transform in this test, before the global
    // transform is needed again.
    mHero->mpNode->Invalidate();
    // The node stands at (1, 0, 1), so position and direction cannot be confused. The target (4,
    // 0, 1) minus that is (3, 0, 0), forward (1, 0, 0). With no position given the target is the
    // origin: (-1, 0, -1), which at unit length is -0.7071 on x and z.
    const struct
    {
        const char* mpCall;
        Vector3 mForward;
    } cases[] = {{"AgentFacePos('hero', Vector(4, 0, 1))", Vector3(1, 0, 0)},
                 {"AgentFacePos('hero', Vector(1, 0, -2))", Vector3(0, 0, -1)},
                 {"AgentFacePos('hero')", Vector3(-0.70710678f, 0, -0.70710678f)}};
    for (const auto& c : cases)
    {
        EXPECT_TRUE(Run(c.mpCall).empty()) << c.mpCall;
        const Vector3 f = forward(mHero.Get());
        EXPECT_NEAR(f.x, c.mForward.x, 1e-5f) << c.mpCall;
        EXPECT_NEAR(f.y, c.mForward.y, 1e-5f) << c.mpCall;
        EXPECT_NEAR(f.z, c.mForward.z, 1e-5f) << c.mpCall;
        EXPECT_EQ(mHero->mpNode->GetGlobalTransform().mTrans, Vector3(1, 0, 1)) << "it only turns";
    }

    // Below a parent turned a quarter about y, the target is still met in world space.
    Ptr<Agent> base = mpScene->CreateAgent("base", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(base && base->mpNode);
    Quaternion quarter;
    // 1.5707963 is half of pi, a quarter turn in radians.
    quarter.SetEuler(0.0f, 1.5707963f, 0.0f);
    base->mpNode->SetLocalTransform(Transform(quarter, Vector3(0, 0, 0)));
    base->mpNode->Invalidate();
    mHero->AttachToNode(base->mpNode.Get(), false);
    mHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3()));
    mHero->mpNode->Invalidate();
    // Base and hero both sit at the origin, so the wanted world direction is plain +z. The hero's
    // local rotation therefore has to undo the parent's quarter turn; working in local space alone
    // would leave its forward along the world x axis.
    Run("AgentFacePos('hero', Vector(0, 0, 5))");
    const Vector3 f = forward(mHero.Get());
    EXPECT_NEAR(f.x, 0.0f, 1e-5f);
    EXPECT_NEAR(f.z, 1.0f, 1e-5f);
    EXPECT_TRUE(Run("AgentFacePos('nobody', Vector(1, 0, 0))").empty());
}

// "Game Selectable" is written to the agent's own set only where the key exists.
TEST_F(AgentStateScriptApiTest, SetSelectableWritesOnlyAKeyTheAgentHas)
{
    const Symbol key("Game Selectable");
    PropertySet* pOwn = mHero->GetAgentProps();
    ASSERT_NE(pOwn, nullptr);
    pOwn->SetKeyValue(key, true, true);
    Run("AgentSetSelectable('hero', false)");
    bool selectable = true;
    ASSERT_TRUE(pOwn->GetKeyValue(key, selectable, true));
    EXPECT_FALSE(selectable);
    Run("AgentSetSelectable('hero', true)");
    ASSERT_TRUE(pOwn->GetKeyValue(key, selectable, true));
    EXPECT_TRUE(selectable);

    // The rock has a property set but not the key, which separates "no key" from "no agent" in the
    // script below.
    Ptr<Agent> rock = mpScene->CreateAgent("rock", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(rock && rock->GetAgentProps());
    EXPECT_TRUE(Run("AgentSetSelectable('rock', true) AgentSetSelectable('nobody', true) AgentSetSelectable('hero')").empty());
    EXPECT_FALSE(rock->GetAgentProps()->HasKey(key, true)) << "no key is made";
    // The hero's key was true before the call without a value. Lua would treat the missing
    // argument as false in a condition, so a key that is still true shows that the call left it
    // alone.
    ASSERT_TRUE(pOwn->GetKeyValue(key, selectable, true));
    EXPECT_TRUE(selectable) << "without a value nothing is written";
}

// The scene's handle as a table; nil for a missing agent or a scene that is no resource.
TEST_F(AgentStateScriptApiTest, GetSceneGivesTheAgentsSceneHandle)
{
    EXPECT_EQ(Run("return AgentGetScene('nobody')"), Results{"nil"});
    // The fixture's scene has no handle, so the nil that follows comes from the scene and not from
    // a missing agent.
    ASSERT_TRUE(mpScene->GetHandle().IsEmpty());
    EXPECT_EQ(Run("return AgentGetScene('hero')"), Results{"nil"});

    // A scene held by the resource table: its agents give its handle.
    auto* pHall = static_cast<Scene*>(GetMetaClassDescription<Scene>()->New());
    ASSERT_NE(pHall, nullptr);
    pHall->mName = "hall";
    ResourceAddressRegistry::NameSymbol("hall.scene");
    const HandleBase hall = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Scene>(), pHall, true, ResourceAddress(Symbol("hall.scene"), eResourceScheme_Locator));
    // Adding the scene to the table also gives the scene its handle, and this must be the same
    // entry the table returned.
    ASSERT_EQ(pHall->GetHandle().GetHandleObjectInfo(), hall.GetHandleObjectInfo());
    Ptr<Agent> guest = pHall->CreateAgent("guest", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(guest);
    // Two separate calls must give tables that compare equal, so a script can test whether two
    // agents share a scene. The text form is checked too, since plain distinct tables would print
    // different addresses.
    EXPECT_EQ(Run("local s = AgentGetScene('guest') return type(s), s == AgentGetScene('guest')"),
              (Results{"table", "true"}));
    EXPECT_EQ(Run("local s = AgentGetScene('guest') return tostring(s) == tostring(AgentGetScene('guest'))"),
              Results{"true"});
    // The test's own reference is dropped before the scene closes. The scene is not deleted here
    // because it was handed to the resource table, unlike the scene in the lip-sync test.
    guest = nullptr;
    pHall->Close();
}

// The table key of a lip-sync agent takes a handle of any resource type from a script: one that
// names another kind of resource (an animation here) leaves the agent without a current table, as a
// table that does not load does, and the mouth goes on with the next table that does.
TEST_F(AgentStateScriptApiTest, ALipSyncTableKeyNamingAnotherKindOfResourceIsNoTable)
{
    LipSync::Install();
    // Registers an object under a name so that a script can Load it, and returns the handle. The
    // objects passed in are not deleted by the test afterwards.
    const auto add = [](MetaClassDescription* pType, void* pObject, const char* name) {
        ResourceAddressRegistry::NameSymbol(name);
        return HandleObjectInfoTable::Get()->AddRuntimeObject(pType, pObject, true,
                                                              ResourceAddress(Symbol(name), eResourceScheme_Locator));
    };
    auto* pTable = new PhonemeTable();
    pTable->SetAnimation(Symbol("AA"), Handle<Animation>(Symbol("wave.anm")));
    const Handle<PhonemeTable> mouth(add(GetMetaClassDescription<PhonemeTable>(), pTable, "mouth.ptable"));
    auto* pProps = new PropertySet();
    // The lip-sync module's property set as a parent is what makes the talker a lip-sync agent;
    // the key set next points it at its first table.
    pProps->AddParent(GetAgentModuleHandle(eAgentModule_LipSync));
    pProps->SetKeyValue(Symbol("Phoneme Table"), mouth);
    const Handle<PropertySet> props(add(GetMetaClassDescription<PropertySet>(), pProps, "talker.prop"));
    auto* pLips = new Scene();
    pLips->mName = "lips.scene";
    Ptr<Agent> talker = pLips->CreateAgent("talker", props, Vector3(), Quaternion(), false, false);
    pLips->Open();
    // Property callbacks are deferred, so they are run by hand here and after each script write
    // below, before the module's current table is looked at.
    PropertySet::RunDeferredCallbacks();
    LipSync* pModule = talker ? LipSync::Find(talker.Get()) : nullptr;
    ASSERT_NE(pModule, nullptr);
    ASSERT_NE(pModule->GetCurrentTable(), nullptr);

    // The order of the rows matters: the first takes away the table the module started with, and
    // the second shows that the module can recover from that.
    const struct
    {
        const char* mpScript;
        bool mbTable;
    } rows[] = {
        {"AgentSetProperty('talker', 'Phoneme Table', Load('wave.anm'))", false},
        {"AgentSetProperty('talker', 'Phoneme Table', Load('mouth.ptable'))", true},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Run(row.mpScript), Results{}) << row.mpScript;
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(pModule->GetCurrentTable() != nullptr, row.mbTable) << row.mpScript;
        // In the first row this runs while there is no current table, so the update has to cope
        // with that state too.
        pModule->Update();
    }
    // The animation was not counted as a table, and setting the same phoneme table a second time
    // did not add another entry.
    EXPECT_EQ(pModule->GetTableCount(), 1);
    talker = nullptr;
    pLips->Close();
    delete pLips;
}

// The agent of the scene's active camera; nil without a camera or agent, no value at all for a
// camera that has no agent.
TEST_F(AgentStateScriptApiTest, GetCameraGivesTheAgentOfTheActiveCamera)
{
    EXPECT_EQ(Run("return AgentGetCamera('hero')"), Results{"nil"});
    EXPECT_EQ(Run("return AgentGetCamera('nobody')"), Results{"nil"});

    mpScene->PushCameraLayer(String("base"), 0);
    // This camera is on no node and has no agent. The test owns it and deletes it at the end.
    auto* pLoose = new Camera();
    mpScene->PushCamera(pLoose);
    ASSERT_EQ(mpScene->GetActiveCamera(), pLoose);
    // select('#', ...) counts the returned values, which separates returning nothing (0) from
    // returning one nil (1).
    EXPECT_EQ(Run("return select('#', AgentGetCamera('hero'))"), Results{"0"});

    Ptr<Agent> cam = mpScene->CreateAgent("cam", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(cam && cam->mpNode);
    auto* pCamera = new Camera();
    // The camera becomes object data of the agent's node, and SetAgent gives it the agent that the
    // script call hands back. The test does not delete this camera, unlike the loose one.
    cam->mpNode->AddObjData(pCamera, Symbol());
    pCamera->SetAgent(cam);
    mpScene->RemoveAllCameraEntries(pLoose);
    mpScene->PushCamera(pCamera);
    ASSERT_EQ(mpScene->GetActiveCamera(), pCamera);
    EXPECT_EQ(Run("return AgentGetName(AgentGetCamera('hero'))"), Results{"cam"});
    // The scene's entries for the cameras are removed before the loose one is deleted, so the
    // scene keeps no pointer to it.
    mpScene->RemoveAllCameraEntries(pCamera);
    mpScene->RemoveAllCameraEntries(pLoose);
    delete pLoose;
}

// The skeleton instance takes the rest transforms of the given skeleton's bones; a skeleton
// that does not load, or a missing agent, changes nothing.
TEST_F(AgentStateScriptApiTest, ResetSkeletonHomogenousInfoTakesTheGivenSkeletonsRest)
{
    RegisterSkeletonPoseTypes();
    // The temporary stack is shared state that may already exist, so it is created just when
    // absent.
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    // Builds a chain of two bones: the root at index 0 with parent -1, and the hip below it at
    // index 1, raised by hipHeight along y. The checks further down rely on these indices.
    auto makeSkeleton = [](const char* name, float hipHeight) {
        auto* pSkeleton = static_cast<Skeleton*>(GetMetaClassDescription<Skeleton>()->New());
        for (const char* bone : {"root", "hip"})
        {
            Skeleton::Entry* e = pSkeleton->mEntries.AddDefault();
            e->mJointName = Symbol(bone);
            e->mParentIndex = std::string(bone) == "root" ? -1 : 0;
            e->mLocalPos = std::string(bone) == "root" ? Vector3() : Vector3(0, hipHeight, 0);
        }
        // Just the local positions are filled in above. The skeleton is prepared before it is
        // registered, and the rest transforms read from it later come after this step.
        SkeletonInstance::PrepareSkeleton(*pSkeleton);
        ResourceAddressRegistry::NameSymbol(name);
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Skeleton>(), pSkeleton, true,
                                                       ResourceAddress(Symbol(name), eResourceScheme_Locator));
        return pSkeleton;
    };
    Skeleton* pShort = makeSkeleton("short.skl", 1.0f);
    Skeleton* pTall = makeSkeleton("tall.skl", 2.0f);
    SkeletonInstance* pInstance =
        SkeletonInstance::Create(pShort, mHero.Get(), mHero->mpNode.Get(), Handle<Skeleton>(Symbol("short.skl")));
    ASSERT_NE(pInstance, nullptr);
    const int32_t hip = pInstance->GetBoneIndex(Symbol("hip"));
    ASSERT_GE(hip, 0);
    const Vector3 before = pInstance->mNodes[hip].mRestXform.mTrans;
    // The heights 1 and 2 must give different rest positions; if they were equal, the final
    // comparison would pass without the script having changed anything.
    ASSERT_NE(before, pTall->mEntries[1].mRestXform.mTrans);

    EXPECT_TRUE(Run("AgentResetSkeletonHomogenousInfo('hero', 'missing.skl') "
                    "AgentResetSkeletonHomogenousInfo('nobody', 'tall.skl')").empty());
    EXPECT_EQ(pInstance->mNodes[hip].mRestXform.mTrans, before);
    EXPECT_TRUE(Run("AgentResetSkeletonHomogenousInfo('hero', 'tall.skl')").empty());
    EXPECT_EQ(pInstance->mNodes[hip].mRestXform.mTrans, pTall->mEntries[1].mRestXform.mTrans);
    EXPECT_EQ(pInstance->mNodes[0].mRestXform.mTrans, pTall->mEntries[0].mRestXform.mTrans);
}
} // namespace
