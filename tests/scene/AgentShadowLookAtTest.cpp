// The walk animator's shadow agent and look-at targets.
#include "WalkAnimatorFakes.h"
#include "scene/SceneScript.h"
#include "script/ScriptTestUtil.h"

// Adds two property sets to the walk world, one for a character's shadow and one for its eye
// target. Tests write keys on a character and then look for the agents or nodes the walk animator
// makes in answer.
class AgentShadowLookAtTest : public WalkWorldFixture
{
protected:
    void SetUp() override
    {
        WalkWorldFixture::SetUp();
        mpShadowProps = std::make_unique<PropertySet>();
        mpEyeProps = std::make_unique<PropertySet>();
        mpShadowProps->SetKeyValue(Symbol("Shade"), 1.0f);
        mpEyeProps->SetKeyValue(Symbol("Eye"), 1.0f);
    }
    void TearDown() override
    {
        // The scene goes first, because its agents may still have these two sets as parents. The
        // sets go next, before the base fixture takes down what they were created on.
        mpScene->Close();
        mpShadowProps.reset();
        mpEyeProps.reset();
        WalkWorldFixture::TearDown();
    }
    // Held by pointer so that TearDown can destroy the sets at a chosen moment; plain members
    // would outlive the base tear-down.
    std::unique_ptr<PropertySet> mpShadowProps;
    std::unique_ptr<PropertySet> mpEyeProps;
};

TEST_F(AgentShadowLookAtTest, TheShadowIsNamedAfterTheCharacterAndSitsJustAboveIt)
{
    Ptr<Agent> hero = MakeCharacter("hero", Vector3(3, 0, 0));
    SetKey(hero, "Shadow Properties", mpShadowProps->GetHandle());
    Ptr<Agent> shadow = Agent::FindAgent(Symbol("hero_shadow"));
    ASSERT_TRUE(shadow);
    EXPECT_EQ(WalkOf(hero)->GetShadowAgent(), shadow);
    EXPECT_EQ(shadow->mpNode->GetParent(), hero->mpNode.Get());
    // The set has no "Shadow Offset" key, so this small lift is the default. Added to the
    // character's place (3, 0, 0), it gives the world position checked next.
    EXPECT_EQ(shadow->mpNode->GetLocalTransform().mTrans, Vector3(0, 0.001f, 0));
    EXPECT_EQ(shadow->GetWorldPosition(), Vector3(3, 0.001f, 0));
    EXPECT_TRUE(shadow->GetAgentProps()->HasParent(mpShadowProps->GetHandle(), true));
    // A later change makes no second shadow and leaves this one alone.
    PropertySet other;
    // The offset is large on purpose: if the second set were applied, the shadow would visibly
    // jump to y = 5.
    other.SetKeyValue(Symbol("Shadow Offset"), Vector3(0, 5, 0));
    SetKey(hero, "Shadow Properties", other.GetHandle());
    EXPECT_EQ(Agent::FindAgent(Symbol("hero_shadow")), shadow);
    EXPECT_EQ(shadow->mpNode->GetLocalTransform().mTrans, Vector3(0, 0.001f, 0));
}

TEST_F(AgentShadowLookAtTest, TheShadowOffsetComesFromTheShadowSetOrItsParents)
{
    PropertySet parent;
    // The offset is stored in the parent alone, so it is found only if the lookup goes up the
    // chain. The whole vector replaces the default, x included.
    parent.SetKeyValue(Symbol("Shadow Offset"), Vector3(0.5f, 0.02f, 0));
    mpShadowProps->AddParent(parent.GetHandle());
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Shadow Properties", mpShadowProps->GetHandle());
    Ptr<Agent> shadow = Agent::FindAgent(Symbol("hero_shadow"));
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->mpNode->GetLocalTransform().mTrans, Vector3(0.5f, 0.02f, 0));
}

TEST_F(AgentShadowLookAtTest, TheShadowTakesTheCharactersVisibilityAndFollowsItsHiding)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    // The character is made invisible before the shadow exists, so the shadow has to copy the
    // state at creation and can't learn it from a later change.
    hero->GetRuntimeProps()->SetKeyValue(SceneKeys::RuntimeVisible(), false);
    SetKey(hero, "Shadow Properties", mpShadowProps->GetHandle());
    Ptr<Agent> shadow = Agent::FindAgent(Symbol("hero_shadow"));
    ASSERT_TRUE(shadow);
    bool visible = true;
    ASSERT_TRUE(GetPropertySetOf(mpScene->GetAgentRuntimeProperties("hero_shadow"))
                    ->GetKeyValue(SceneKeys::RuntimeVisible(), visible, true));
    EXPECT_FALSE(visible);
    // Both agents are put into the shown state first, so the steps that follow start from a known
    // point and show the character's hiding reaching the shadow.
    hero->SetHidden(false);
    shadow->SetHidden(false);
    hero->SetHidden(true);
    EXPECT_TRUE(shadow->mbHidden);
    hero->SetHidden(false);
    EXPECT_FALSE(shadow->mbHidden);
}

TEST_F(AgentShadowLookAtTest, AnAgentAlreadyNamedLikeTheShadowIsUsedAndNotMoved)
{
    // Takes the shadow's name before the character exists. The animator then adopts this agent,
    // leaving its parent and place as they were, but still hides it along with the character.
    Ptr<Agent> placed = mpScene->CreateAgent("hero_shadow", Handle<PropertySet>(), Vector3(7, 0, 0), Quaternion(), false, false);
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Shadow Properties", mpShadowProps->GetHandle());
    EXPECT_EQ(WalkOf(hero)->GetShadowAgent(), placed);
    EXPECT_EQ(placed->mpNode->GetParent(), nullptr);
    EXPECT_EQ(placed->GetWorldPosition(), Vector3(7, 0, 0));
    hero->SetHidden(true);
    EXPECT_TRUE(placed->mbHidden);
}

TEST_F(AgentShadowLookAtTest, NoShadowWithoutALoadableSet)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    ResourceAddressRegistry::NameSymbol("nowhere.prop");
    // The handle is not empty: it names a set that can't be loaded. Neither the name index nor the
    // animator may end up with a shadow.
    SetKey(hero, "Shadow Properties", Handle<PropertySet>(Symbol("nowhere.prop")));
    EXPECT_FALSE(Agent::FindAgent(Symbol("hero_shadow")));
    EXPECT_FALSE(WalkOf(hero)->GetShadowAgent());
}

TEST_F(AgentShadowLookAtTest, TheEyeTargetAgentIsMadeOnceAndAttachedToTheCharacter)
{
    Ptr<Agent> hero = MakeCharacter("hero", Vector3(1, 0, 0));
    // Written before the properties key, because that second key is what creates the target and
    // the position has to be known by then.
    SetKey(hero, "Eye Look-At Position", Vector3(0, 1.6f, 2.0f));
    SetKey(hero, "Eye Look-At Properties", mpEyeProps->GetHandle());
    Ptr<Agent> target = Agent::FindAgent(Symbol("obj_lookAthero"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->mpNode->GetParent(), hero->mpNode.Get());
    // The target hangs on the character at (1, 0, 0), so the key's (0, 1.6, 2) becomes (1, 1.6, 2)
    // in the world.
    EXPECT_EQ(target->GetWorldPosition(), Vector3(1, 1.6f, 2.0f));
    EXPECT_TRUE(target->GetAgentProps()->HasParent(mpEyeProps->GetHandle(), true));
    // Binding again (a new remap re-fires every callback) makes no second target.
    const int32_t agents = Agent::GetAgentCount();
    Map<String, String> remap;
    remap[String("x")] = String("y");
    SetKey(hero, "Idle Agent Remap", remap);
    EXPECT_EQ(Agent::GetAgentCount(), agents);
    // The key written above holds one entry, so the animator's map has another besides it.
    EXPECT_EQ(WalkOf(hero)->mIdleAgentRemap.size(), 2u);
}

TEST_F(AgentShadowLookAtTest, WithThePreferenceButNoScriptFunctionTheEngineMakesTheTarget)
{
    PropertySet prefs;
    prefs.SetKeyValue(Symbol("Project Generates Procedural Look At Targets"), true);
    // Points at a local set, so the pointer has to be cleared again before the test returns.
    mWorld.mpPrefs = &prefs;
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Eye Look-At Properties", mpEyeProps->GetHandle());
    EXPECT_TRUE(Agent::FindAgent(Symbol("obj_lookAthero")));
    mWorld.mpPrefs = nullptr;
}

TEST_F(AgentShadowLookAtTest, WithThePreferenceAScriptFunctionTakesTheEyeTargetOver)
{
    // Each row uses a character of its own, so the "obj_lookAt" agent looked up at the end of the
    // round can't be left from the row before.
    struct Case
    {
        const char* mAgent;
        const char* mGlobal; // what the script global "GenerateLookAtTargets" holds
        const char* mLogged; // what the function logged; null: it was not called
        bool mEngineTarget;
    };
    const Case kCases[] = {
        // A function is called with the agent and the set, and the engine makes nothing.
        {"hero", "function GenerateLookAtTargets(agent, props) Log('gen ' .. type(agent) .. ' ' .. type(props)) end",
         "gen table table", false},
        // A global that is no function leaves the target to the engine.
        {"sidekick", "GenerateLookAtTargets = 5", nullptr, true},
    };
    SceneScript::InstallScriptHooks();
    ASSERT_TRUE(scripttest::StartWithBoot(""));
    PropertySet prefs;
    prefs.SetKeyValue(Symbol("Project Generates Procedural Look At Targets"), true);
    mWorld.mpPrefs = &prefs;
    for (const Case& c : kCases)
    {
        // The chunk sets the global and then returns 0, so the answer "0" proves that it compiled
        // and ran.
        ASSERT_EQ(scripttest::Eval(ScriptManager::GetState(), std::string(c.mGlobal) + " return 0"), "0") << c.mAgent;
        // Drops earlier output, so the comparison below sees only what this row's function logged.
        scripttest::LoggedLines().clear();
        Ptr<Agent> agent = MakeCharacter(c.mAgent);
        SetKey(agent, "Eye Look-At Properties", mpEyeProps->GetHandle());
        EXPECT_EQ(scripttest::LoggedLines(),
                  c.mLogged ? std::vector<std::string>{c.mLogged} : std::vector<std::string>{})
            << c.mAgent;
        EXPECT_EQ(bool(Agent::FindAgent(Symbol(std::string("obj_lookAt") + c.mAgent))), c.mEngineTarget) << c.mAgent;
    }
    // The scene closes while the script state still runs, because one of its agents was handed to
    // a script function.
    mpScene->Close();
    mWorld.mpPrefs = nullptr;
    scripttest::StopAfterBoot();
}

TEST_F(AgentShadowLookAtTest, TheLookAtNodeHangsOnTheCharacterAtTheKeysPosition)
{
    // Built by hand with an empty class handle, so the agent starts without the walk module and
    // the skeleton root can be registered before the module attaches.
    Ptr<Agent> hero = mpScene->CreateAgent("hero", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    Ptr<Node> root;
    Node::Create(root);
    mWorld.mSkeletonRoots[hero.Get()] = root;
    // The module attaches once the agent's chain reaches it.
    hero->GetAgentProps()->AddParent(mpClassProps->GetHandle());
    hero->ReattachModules();
    ASSERT_NE(WalkOf(hero), nullptr);
    // The node is there as soon as the module is attached, before this test writes any look-at
    // key.
    Node* pNode = hero->mpNode->FindNode(Symbol("LookHere"));
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(pNode->GetParent(), hero->mpNode.Get());
    EXPECT_EQ(pNode->GetLocalTransform().mTrans, Vector3(0, 1.5f, 0));
    MoveTo(hero, Vector3(2, 0, 0));
    SetKey(hero, "Look-at Target Node Position", Vector3(0, 1.7f, 0.1f));
    // The same node is moved, not replaced: the new local position plus the character's (2, 0, 0)
    // gives (2, 1.7, 0.1).
    EXPECT_EQ(pNode->GetGlobalTransform().mTrans, Vector3(2, 1.7f, 0.1f));
    // A new name alone changes nothing until the position changes again.
    SetKey(hero, "Look-at Target Node Name", String("Gaze"));
    EXPECT_EQ(hero->mpNode->FindNode(Symbol("Gaze")), nullptr);
    // Writing the position is what makes the animator read the name again, so the "Gaze" node
    // appears now.
    SetKey(hero, "Look-at Target Node Position", Vector3(0, 1.0f, 0));
    EXPECT_NE(hero->mpNode->FindNode(Symbol("Gaze")), nullptr);
    // The map is keyed by the agent's raw address, so the entry must not outlast the agent.
    mWorld.mSkeletonRoots.clear();
}
