// The agent-state script functions through Lua on real scene agents: hiding (and the agents
// below), validity answers for a missing agent, controllers and their highest priority, the
// mover switch, on-destroy callbacks, skeleton node questions and the lighting-group key.
#include "AgentSceneScriptApiTestUtil.h"

#include "chore/Chore.h"
#include "core/XorShift128.h"
#include "script_api/ScriptApiState.h"
#include "navigation/Mover.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"

namespace
{
using Results = std::vector<std::string>;

class AgentStateScriptApiTest : public AgentSceneScriptApiFixture
{
protected:
    void RegisterMoreTypes() override { RegisterChoreTypes(); }
};

TEST_F(AgentStateScriptApiTest, AMissingAgentGetsNilNotFalse)
{
    EXPECT_EQ(Run("return AgentIsValid('nobody'), AgentIsHidden('nobody'), AgentIsReferenced('nobody')"),
              (Results{"nil", "nil", "nil"}));
    EXPECT_EQ(Run("return AgentIsValid('hero'), AgentIsHidden('hero'), AgentIsReferenced('hero')"),
              (Results{"true", "false", "false"}));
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
    hat->AttachToNode(mHero->mpNode.Get(), false);
    Run("AgentHide('hero', true)");
    EXPECT_TRUE(mHero->mbHidden);
    EXPECT_FALSE(hat->mbHidden);
    Run("AgentHide('hero', true, true)");
    EXPECT_TRUE(hat->mbHidden);
    Run("AgentHide('hat', false)");
    EXPECT_FALSE(hat->mbHidden);
    Run("AgentHide('hero', true, true)");
    EXPECT_TRUE(hat->mbHidden);
    EXPECT_EQ(Run("AgentHide('hero', false) return AgentIsHidden('hero'), AgentIsHidden('hat')"), (Results{"false", "true"}));
}

TEST_F(AgentStateScriptApiTest, ControllersAndTheirHighestPriority)
{
    EXPECT_EQ(Run("return AgentGetPriorityOfHighestPriorityContoller('hero')"), Results{"-2147483648"});
    EXPECT_EQ(Run("a = PlayAnimation('hero', 'wave.anm', 3) b = PlayAnimation('hero', 'wave.anm', -2.9) "
                  "return AgentGetPriorityOfHighestPriorityContoller('hero'), #AgentGetControllers('hero')"),
              (Results{"3", "2"}));
    EXPECT_EQ(Run("local t = AgentGetControllers('hero') return (t[1] == a or t[1] == b) and (t[2] == a or t[2] == b) and t[1] ~= t[2]"),
              Results{"true"});
    EXPECT_EQ(Run("ControllerSetPriority(b, 9) return AgentGetPriorityOfHighestPriorityContoller('hero')"), Results{"9"});
}

TEST_F(AgentStateScriptApiTest, MoverSwitchAndDestroyCallbacks)
{
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    Run("AgentEnableMover('hero', false)");
    Mover* pMover = mHero->mpNode->GetObjData<Mover>(Symbol());
    ASSERT_NE(pMover, nullptr);
    EXPECT_FALSE(pMover->IsEnabled());
    Run("AgentEnableMover('hero', true)");
    EXPECT_TRUE(pMover->IsEnabled());
    Run("AgentEnableMover('nobody', true)");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
    Run("AgentAddOnDestroyCallback('hero', 'notAFunction')");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 2);
    EXPECT_EQ(mHero->mDestroyCallbacks.Count(), 0);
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
    auto order = [this] {
        std::string names;
        for (Scene::AgentInfo* p = mpScene->mAgentList.GetHead(); p; p = p->mpNext)
            names += p->mAgentName + " ";
        return names;
    };
    const std::string before = order();
    ASSERT_EQ(before, "hero hat cane ");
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
    PropertySet parent;
    Map<Symbol, Symbol> groups;
    groups[Symbol("skin.d3dtx")] = Symbol("day");
    groups[Symbol("coat.d3dtx")] = Symbol("day");
    parent.SetKeyValue(kKey, groups);
    PropertySet* pOwn = mHero->GetAgentProps();
    ASSERT_NE(pOwn, nullptr);
    pOwn->AddParent(parent.GetHandle());
    Map<Symbol, Symbol> inherited;
    ASSERT_TRUE(pOwn->GetKeyValue(kKey, inherited, true));
    ASSERT_EQ(inherited.size(), 2u);
    EXPECT_EQ(Run("AgentSetLightingForAllTextures('hero', 'night') return 1"), Results{"1"});
    Map<Symbol, Symbol> own;
    ASSERT_TRUE(pOwn->GetKeyValue(kKey, own, true));
    ASSERT_EQ(own.size(), 2u);
    for (const auto& entry : own)
        EXPECT_EQ(entry.second, Symbol("night"));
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
    ResourceAddressRegistry::NameSymbol("sfx.chore");
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    pChore->mName = "sfx.chore";
    ChoreAgent* pHero = pChore->GetAgent(pChore->AddAgent("hero"));
    ChoreAgent* pQuiet = pChore->GetAgent(pChore->AddAgent("quiet"));
    std::vector<ChoreResource*> resources;
    for (const char* name : {"one.wav", "two.wav", "three.anm", "four.WAV"})
    {
        ResourceAddressRegistry::NameSymbol(name);
        const int32_t index = pChore->FindOrCreateResource(Symbol(name), nullptr, 0);
        ASSERT_GE(index, 0);
        pHero->mResources.Add(index);
        resources.push_back(pChore->GetResource(index));
        resources.back()->mbEnabled = false;
    }
    HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                   ResourceAddress(Symbol("sfx.chore"), eResourceScheme_Locator));
    for (int round = 0; round < 8; ++round)
    {
        Run("ChoreAgentEnableRandomSFX('sfx.chore', 'hero')");
        EXPECT_NE(resources[0]->mbEnabled, resources[1]->mbEnabled) << round;
        EXPECT_FALSE(resources[2]->mbEnabled);
        EXPECT_FALSE(resources[3]->mbEnabled);
    }
    Ptr<Agent> quiet = mpScene->CreateAgent("quiet", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    ASSERT_EQ(pQuiet->GetNumResources(), 0);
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
    LocationInfo start;
    start.mInitialLocalTransform = Transform(Quaternion(), Vector3(1.0f, 2.0f, 3.0f));
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), start, true);
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartVisibility(), false, true);
    PropertySet* pRuntime = mHero->GetRuntimeProps();
    PropertySet* pOwn = mHero->GetAgentProps();
    ASSERT_TRUE(pRuntime && pOwn);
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
        pRuntime->SetKeyValue(SceneKeys::LocationInfo(), LocationInfo(), true);
        pOwn->SetKeyValue(SceneKeys::RuntimeVisible(), true, true);
        Run(c.mpCall);
        LocationInfo location;
        pRuntime->GetKeyValue(SceneKeys::LocationInfo(), location, true);
        bool visible = true;
        pOwn->GetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
        EXPECT_EQ(location.mInitialLocalTransform.mTrans == Vector3(1.0f, 2.0f, 3.0f), c.mbLocation) << c.mpCall;
        EXPECT_EQ(!visible, c.mbVisibility) << c.mpCall;
    }
}
} // namespace
