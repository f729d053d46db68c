/*
 * Checks how an agent lives in the name index and how changes to its name, parent and visibility
 * reach its node, the agents hanging on it and their property sets. Creating an agent registers it
 * at once but leaves it pending; a pass over the pending agents finishes the set-up when their
 * scene is active. Tests that create agents through the scene therefore set mbActive by hand first
 * and close the scene at the end. Agents made directly with Agent::Create are destroyed by the
 * test itself. Key changes may reach an agent only in the deferred callback pass, so tests run
 * that pass before checking their effect.
 */
#include <cmath>

#include "SceneTestUtil.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/SceneEngineSteps.h"
#include "scene/Skeleton.h"
#include "script/JobCallbackQueues.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "support/ConsoleLines.h"

using scenetest::AboutY;

// Holds one scene that is not active until a test makes it so. It is created after the base set-up
// and deleted before the base tear-down, so it exists only while the base fixture's services do.
class AgentTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        mpScene = new Scene();
        mpScene->mName = "room";
    }
    void TearDown() override
    {
        delete mpScene;
        SceneFixture::TearDown();
    }
    Scene* mpScene = nullptr;
};

// Names stay unique in the index: an agent whose name is taken is never entered, so it is not
// found while the first lives nor after the first is gone.
TEST_F(AgentTest, TheNameIndexKeepsTheFirstAgentOfAName)
{
    enum Step
    {
        eNone,
        eDestroyFirst,
        eDestroySecond,
        eRenameSecondAway,
    };
    // One row per thing that can happen to two agents sharing a name. When the first is destroyed,
    // the expected result is none: the second is not promoted to the free name.
    struct Case
    {
        const char* mName;
        Step mStep;
        int mExpectFound; // 0 none, 1 first, 2 second
    };
    const Case kCases[] = {
        {"both alive", eNone, 1},
        {"first destroyed", eDestroyFirst, 0},
        {"second destroyed", eDestroySecond, 1},
        {"second renamed away", eRenameSecondAway, 1},
    };
    for (const Case& c : kCases)
    {
        Ptr<Agent> first = Agent::Create("twin", mpScene);
        Ptr<Agent> second = Agent::Create("twin", mpScene);
        // Destroying an agent empties the pointer passed in, so the raw addresses are kept for
        // comparison. They are compared and not followed, since one of them may be gone by then.
        Agent* pFirst = first.Get();
        Agent* pSecond = second.Get();
        if (c.mStep == eDestroyFirst)
            Agent::Destroy(first);
        else if (c.mStep == eDestroySecond)
            Agent::Destroy(second);
        else if (c.mStep == eRenameSecondAway)
            second->Rename("other");
        Agent* pExpect = c.mExpectFound == 1 ? pFirst : c.mExpectFound == 2 ? pSecond : nullptr;
        EXPECT_EQ(Agent::FindAgent(Symbol("twin")).Get(), pExpect) << c.mName;
        // The second agent was not in the index under "twin", but a rename to a free name does
        // enter it.
        if (c.mStep == eRenameSecondAway)
        {
            EXPECT_EQ(Agent::FindAgent(Symbol("other")).Get(), pSecond) << c.mName;
        }
        // The step may have destroyed one of the two already, which leaves its pointer empty.
        if (first)
            Agent::Destroy(first);
        if (second)
            Agent::Destroy(second);
        // With both gone the name must be free again; the next round relies on that.
        EXPECT_FALSE(Agent::FindAgent(Symbol("twin"))) << c.mName;
    }
}

TEST_F(AgentTest, RenamingMovesTheAgentInTheIndex)
{
    Ptr<Agent> agent = Agent::Create("old", mpScene);
    agent->Rename("new");
    EXPECT_FALSE(Agent::FindAgent(Symbol("old")));
    EXPECT_EQ(Agent::FindAgent(Symbol("new")), agent);
    // The node carries the agent's name too, so it has to follow the rename.
    EXPECT_EQ(agent->mpNode->GetName(), Symbol("new"));
    Agent::Destroy(agent);
}

// A renamed agent rewrites the stored location of every agent hanging on it: on its node or on
// any joint of its skeleton, however deep.
TEST_F(AgentTest, RenamingRewritesTheLocationOfAgentsOnItsNodeAndEveryJoint)
{
    struct Case
    {
        const char* mName;
        int mJoint; // -1: the agent's own node
    };
    const Case kCases[] = {
        {"on the node", -1},
        {"on the root joint", 0},
        {"on a nested joint", 1},
    };
    // Makes the scene active without going through Open, so it holds just the agents created here.
    mpScene->mbActive = true;
    for (const Case& c : kCases)
    {
        // The case name is part of each agent's name, because the agents of earlier rounds stay in
        // the scene until it closes and would otherwise clash.
        const String rigName = String("rig ") + c.mName;
        const String newName = String("renamed ") + c.mName;
        Ptr<Agent> rig = mpScene->CreateAgent(rigName, Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
        Ptr<Agent> prop =
            mpScene->CreateAgent(String("prop ") + c.mName, Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
        ASSERT_TRUE(rig && prop);
        // A minimal skeleton made by hand: "hip" hangs on the rig's own node and "hand" hangs on
        // "hip", so the last case sits two joints deep. Both elements are added before any are
        // linked, since the links hold addresses inside the array.
        auto* pSkeleton = new SkeletonInstance();
        pSkeleton->mNodes.AddDefault();
        pSkeleton->mNodes.AddDefault();
        const Symbol jointNames[] = {Symbol("hip"), Symbol("hand")};
        for (int i = 0; i < 2; ++i)
        {
            pSkeleton->mNodes[i].mNode.SetName(jointNames[i]);
            pSkeleton->mNodes[i].mNode.SetAgent(rig.Get());
        }
        AttachNode(&pSkeleton->mNodes[0].mNode, rig->mpNode.Get(), false);
        AttachNode(&pSkeleton->mNodes[1].mNode, &pSkeleton->mNodes[0].mNode, false);
        rig->mpNode->AddObjData(pSkeleton, Symbol());
        Node* pParent = c.mJoint < 0 ? rig->mpNode.Get() : &pSkeleton->mNodes[c.mJoint].mNode;
        AttachNode(prop->mpNode.Get(), pParent, false);
        // The stored node names the agent's main node by the agent's old name, or a joint.
        const Symbol storedNode = c.mJoint < 0 ? Symbol(rigName) : jointNames[c.mJoint];
        {
            PropertySet* pPropScene = GetPropertySetOf(prop->GetSceneProperties());
            ASSERT_NE(pPropScene, nullptr);
            // The stored location is read first, so the write changes the two attachment fields
            // and keeps the rest.
            LocationInfo stored;
            pPropScene->GetKeyValue(SceneKeys::LocationInfo(), stored, true);
            stored.mAttachmentAgent = rigName;
            stored.mAttachmentNode = storedNode;
            pPropScene->SetKeyValue(SceneKeys::LocationInfo(), stored, true);
        }
        rig->Rename(newName);
        LocationInfo info;
        ASSERT_TRUE(GetPropertySetOf(prop->GetSceneProperties())->GetKeyValue(SceneKeys::LocationInfo(), info, true))
            << c.mName;
        EXPECT_EQ(info.mAttachmentAgent, newName) << c.mName;
        // A stored node that named the rig's main node has to follow the rename, while "hip" and
        // "hand" are joint names and stay. For the first case "rig on the node" becomes "renamed
        // on the node" in both fields.
        EXPECT_EQ(info.mAttachmentNode, c.mJoint < 0 ? Symbol(newName) : storedNode) << c.mName;
        // Taken apart from the leaf upwards, so that neither the prop nor a joint is still linked
        // when the scene closes.
        Node::Detach(prop->mpNode.Get(), false);
        Node::Detach(&pSkeleton->mNodes[1].mNode, false);
        Node::Detach(&pSkeleton->mNodes[0].mNode, false);
    }
    mpScene->Close();
}

// With a skeleton, an agent's named nodes are its bones and additional nodes alone; without one,
// the node search from the agent's node answers.
TEST_F(AgentTest, SkeletonNodesComeFromTheSkeletonWhenThereIsOne)
{
    enum Expect
    {
        eNone,
        eBone,
        eAdditional,
        eChild,
    };
    // The sibling row is the telling one: the rig and the sibling share a parent, so the sibling's
    // node is close by in the tree, yet with a skeleton the answer must be empty.
    struct Case
    {
        const char* mName;
        bool mSkeleton;
        const char* mpNodeName;
        Expect mExpect;
    };
    const Case kCases[] = {
        {"bone", true, "hip", eBone},
        {"additional node", true, "LookHere", eAdditional},
        {"a sibling agent's node", true, "sibling", eNone},
        {"a child node without a skeleton", false, "child", eChild},
    };
    mpScene->mbActive = true;
    for (const Case& c : kCases)
    {
        Ptr<Agent> holder = Agent::Create(String("holder ") + c.mName, mpScene);
        Ptr<Agent> rig = Agent::Create(String("rig ") + c.mName, mpScene);
        Ptr<Agent> sibling = Agent::Create("sibling", mpScene);
        Ptr<Node> child;
        Node::Create(child);
        child->SetName(Symbol("child"));
        AttachNode(sibling->mpNode.Get(), holder->mpNode.Get(), false);
        AttachNode(rig->mpNode.Get(), holder->mpNode.Get(), false);
        AttachNode(child.Get(), rig->mpNode.Get(), false);
        SkeletonInstance* pSkeleton = nullptr;
        // Created for each case but linked into a skeleton only when the case has one. The test
        // stays its owner and deletes it at the end of the round.
        auto* pExtra = new SklAdditionalNode();
        pExtra->mData.mNode.SetName(Symbol("LookHere"));
        if (c.mSkeleton)
        {
            pSkeleton = new SkeletonInstance();
            pSkeleton->mNodes.AddDefault();
            pSkeleton->mNodes[0].mNode.SetName(Symbol("hip"));
            // A list of one: first and last are the same node and the count agrees.
            pSkeleton->mpFirstAdditionalNode = pSkeleton->mpLastAdditionalNode = pExtra;
            pSkeleton->mAdditionalNodeCount = 1;
            rig->mpNode->AddObjData(pSkeleton, Symbol());
        }
        // Stays null for the case that expects nothing to be found.
        Node* pExpect = nullptr;
        if (c.mExpect == eBone)
            pExpect = &pSkeleton->mNodes[0].mNode;
        else if (c.mExpect == eAdditional)
            pExpect = &pExtra->mData.mNode;
        else if (c.mExpect == eChild)
            pExpect = child.Get();
        EXPECT_EQ(rig->GetSkeletonNode(Symbol(c.mpNodeName)).Get(), pExpect) << c.mName;
        // The list is emptied before the node is deleted, so the skeleton, which may live on until
        // the rig goes, keeps no pointer to freed memory.
        if (pSkeleton)
        {
            pSkeleton->mpFirstAdditionalNode = pSkeleton->mpLastAdditionalNode = nullptr;
            pSkeleton->mAdditionalNodeCount = 0;
        }
        delete pExtra;
        // The child is the test's own node and not an agent's, so it is taken off before the rig
        // is destroyed.
        Node::Detach(child.Get(), false);
        Agent::Destroy(sibling);
        Agent::Destroy(rig);
        Agent::Destroy(holder);
    }
}

// Setting an agent up reports nothing: the console carries no line for it, whatever the name
// (the script set-up callbacks are how a game hears of each agent).
TEST_F(AgentTest, SettingUpAnAgentWritesNoConsoleLine)
{
    // An ordinary name, one with an escape sequence and a line break, and an empty one.
    const char* const kNames[] = {"hero", "h\x1b[2J\nero", ""};
    for (size_t i = 0; i < std::size(kNames); ++i)
    {
        // A fresh recorder for each name, started before the agent is created, so creation, set-up
        // and destruction are all covered.
        TestConsole::Recorder console;
        Ptr<Agent> agent = Agent::Create(kNames[i], mpScene);
        agent->Setup();
        Agent::Destroy(agent);
        // The message gives the index first, which identifies the case even when the name can't be
        // printed.
        EXPECT_TRUE(console.Lines().empty()) << "name " << i << ": " << console.All();
    }
}

TEST_F(AgentTest, AgentsAreRegisteredAndPendingUntilSetUp)
{
    // Counts are compared with this starting value, so agents that exist already don't matter.
    const int32_t before = Agent::GetAgentCount();
    Ptr<Agent> agent = Agent::Create("a", mpScene);
    EXPECT_EQ(Agent::GetAgentCount(), before + 1);
    EXPECT_TRUE(agent->IsPending());
    // Its scene is not open: the pass leaves it pending.
    Agent::ResolvePendingAttachments();
    EXPECT_TRUE(agent->IsPending());
    Agent::Destroy(agent);
    EXPECT_EQ(Agent::GetAgentCount(), before);
    // Destroy takes the pointer by reference and clears it, so the caller is not left with a
    // dangling agent.
    EXPECT_FALSE(agent);
}

TEST_F(AgentTest, ScriptLocksCountAndTheObjectNameNamesTheAgent)
{
    Ptr<Agent> agent = Agent::Create("hero", mpScene);
    MetaClassDescription* pDesc = GetMetaClassDescription<Agent>();
    // Two locks and one unlock leave a count of 1: the lock is a counter and not a flag.
    EXPECT_EQ(Meta::PerformOperation(agent.Get(), pDesc, eMetaOpScriptLock, nullptr), eMetaOp_Succeed);
    Meta::PerformOperation(agent.Get(), pDesc, eMetaOpScriptLock, nullptr);
    Meta::PerformOperation(agent.Get(), pDesc, eMetaOpScriptUnlock, nullptr);
    EXPECT_EQ(agent->mScriptLockCount, 1);
    String name;
    EXPECT_EQ(Meta::PerformOperation(agent.Get(), pDesc, eMetaOpGetObjectName, &name), eMetaOp_Succeed);
    EXPECT_EQ(name, String("Agent: hero"));
    // The locks were taken without a script object behind them. The count goes back to zero so
    // that destroying the agent doesn't look for one.
    agent->mScriptLockCount = 0;
    Agent::Destroy(agent);
}

// The scene area's engine steps give agents the script host's services: a destroyed agent with
// script locks takes its script object with it, and the set-up pass runs the main thread's job
// callbacks once per pending agent.
TEST_F(AgentTest, InstalledHooksDeleteTheScriptObjectAndRunJobCallbacks)
{
    // The hooks go in first, then the script host and the job queues they will call on.
    InstallSceneEngineSteps();
    ScriptManager::Initialize(false, false);
    JobCallbackQueues::Create();

    Ptr<Agent> agent = Agent::Create("hero", mpScene);
    const int32_t before = ScriptManager::GetLiveScriptObjectCount();
    {
        // The local pointer ends with this block, so the count that follows shows the object
        // staying alive without the test holding it.
        Ptr<ScriptObject> object = ScriptManager::GetOrCreateScriptObject(agent.Get(), GetMetaClassDescription<Agent>());
        ASSERT_TRUE(object);
    }
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), before + 1);
    // Set by hand, because the script object is deleted along with the agent only when the agent
    // has script locks.
    agent->mScriptLockCount = 1;

    // Static because a lambda without captures can't reach an ordinary local. The initialiser runs
    // once per process, so the separate assignment resets the value when the test is repeated.
    static int sRan = 0;
    sRan = 0;
    Ptr<JobCallback> callback;
    // The callback adds the 5 it is given. With one pending agent the queue runs once and the sum
    // is 5; a second run of the callback would make it 10.
    JobCallbackQueues::Get()->CreateCallback(callback, JobHandle::None(), [](uint32_t v) { sRan += int(v); }, 5, 0);
    // The queue has to keep the callback alive by itself from here on.
    callback = nullptr;
    // The scene is not active, so the agent stays pending, but the callbacks run all the same.
    Agent::ResolvePendingAttachments();
    EXPECT_EQ(sRan, 5) << "the pending pass ran queue 0";

    Agent::Destroy(agent);
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), before) << "destroying the agent deleted its script object";

    // Taken down in the reverse order of creation, and after the agent that used the script host.
    JobCallbackQueues::Destroy();
    ScriptManager::Shutdown();
}

TEST_F(AgentTest, VisibilityFollowsTheKeyAndScenePropertiesWinOverStartVisibility)
{
    // The runtime key decides when it is present, the start key when it is not, and with neither
    // the agent is shown. In the last row start says visible and runtime says not, so the agent
    // ends up hidden.
    struct Case
    {
        const char* mName;
        bool mHasRuntimeVisible;
        bool mRuntimeVisible;
        bool mHasStart;
        bool mStart;
        bool mExpectHidden;
    };
    const Case kCases[] = {
        {"neither key", false, false, false, false, false},
        {"start hidden", false, false, true, false, true},
        {"runtime visible wins", true, true, true, false, false},
        {"runtime hidden wins", true, false, true, true, true},
    };
    mpScene->mbActive = true;
    for (const Case& c : kCases)
    {
        Scene::AgentInfo* pInfo = mpScene->AddAgentInfo(c.mName, Handle<PropertySet>());
        // Removed explicitly, so a case without the key doesn't depend on what AddAgentInfo writes
        // by itself.
        if (!c.mHasStart)
            pInfo->mAgentSceneProps.RemoveKey(SceneKeys::StartVisibility());
        else
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartVisibility(), c.mStart);
        if (c.mHasRuntimeVisible)
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::RuntimeVisible(), c.mRuntimeVisible);
        // The keys are complete before the agent exists; the pending pass that follows must have
        // applied them by the time the flag is checked.
        mpScene->CreateAgentFromInfo(pInfo);
        Agent::ResolvePendingAttachments();
        EXPECT_EQ(pInfo->mpAgent->mbHidden, c.mExpectHidden) << c.mName;
        EXPECT_FALSE(pInfo->mpAgent->IsPending()) << c.mName;
    }
    mpScene->Close();
}

TEST_F(AgentTest, AttachmentThroughLocationInfoAndKeepingTheWorldTransform)
{
    mpScene->mbActive = true;
    // The quarter turn about Y makes a kept local transform differ from a kept world transform, so
    // the checks can tell which of them was preserved.
    Ptr<Agent> parent = mpScene->CreateAgent("parent", Handle<PropertySet>(), Vector3(0, 0, 0), AboutY(90.0f), false, false);
    Ptr<Agent> child = mpScene->CreateAgent("child", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    ASSERT_TRUE(parent && child);
    child->AttachToNode(parent->mpNode.Get(), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(child->mpNode->GetParent(), parent->mpNode.Get());
    // The child keeps its local (1, 0, 0), which the parent's 90 degree turn carries to (0, 0, -1)
    // in the world.
    EXPECT_NEAR(child->GetWorldPosition().z, -1.0f, 1e-5f);
    LocationInfo info;
    // Attaching also records the parent by name in the child's properties, so the link isn't held
    // by the node alone.
    ASSERT_TRUE(child->GetRuntimeProps()->GetKeyValue(SceneKeys::LocationInfo(), info, true));
    EXPECT_EQ(info.mAttachmentAgent, String("parent"));
    // Detaching keeps the world position in the stored local transform.
    child->Detach(true);
    // The deferred pass applies the stored location again. If detaching had left the old local (1,
    // 0, 0) in it, the child would now jump back from z = -1 to z = 0.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(child->mpNode->GetParent(), nullptr);
    EXPECT_NEAR(child->GetWorldPosition().z, -1.0f, 1e-5f);
    mpScene->Close();
}

TEST_F(AgentTest, DestroyingAParentHandsItsChildrenToTheGrandparent)
{
    mpScene->mbActive = true;
    Ptr<Agent> top = mpScene->CreateAgent("top", Handle<PropertySet>(), Vector3(5, 0, 0), Quaternion(), false, false);
    Ptr<Agent> middle = mpScene->CreateAgent("middle", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    Ptr<Agent> leaf = mpScene->CreateAgent("leaf", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    AttachNode(middle->mpNode.Get(), top->mpNode.Get(), false);
    AttachNode(leaf->mpNode.Get(), middle->mpNode.Get(), false);
    // The chain adds up to 5 + 0 + 1, so the leaf stands at x = 6.
    const Vector3 before = leaf->GetWorldPosition();
    // DetachAll is called directly and the middle agent stays alive, so its own missing parent can
    // be checked too. It sits at its parent's origin, so the leaf's local offset of 1 still gives
    // x = 6 under the top agent.
    middle->DetachAll(false);
    EXPECT_EQ(leaf->mpNode->GetParent(), top->mpNode.Get());
    EXPECT_EQ(leaf->GetWorldPosition(), before);
    EXPECT_EQ(middle->mpNode->GetParent(), nullptr);
    mpScene->Close();
}

TEST_F(AgentTest, HidingPropagatesToAttachedAgents)
{
    mpScene->mbActive = true;
    Ptr<Agent> top = mpScene->CreateAgent("top", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    Ptr<Agent> child = mpScene->CreateAgent("child", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    AttachNode(child->mpNode.Get(), top->mpNode.Get(), false);
    top->SetHidden(true);
    // The hidden state is passed down from the top agent's node to the agents attached to it.
    top->PropagateHidden(true, nullptr);
    EXPECT_TRUE(child->mbHidden);
    bool visible = true;
    // The state must also be stored in the child's runtime properties, and not just in its flag.
    // The variable starts as true, so false has to come from the key.
    EXPECT_TRUE(child->GetRuntimeProps()->GetKeyValue(SceneKeys::RuntimeVisible(), visible, false));
    EXPECT_FALSE(visible);
    mpScene->Close();
}

TEST_F(AgentTest, FlaggedParentPropertiesReturnTheDeepestSceneProperties)
{
    mpScene->mbActive = true;
    Ptr<Agent> agent = mpScene->CreateAgent("a", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    PropertySet deeper;
    // The search goes by this flag, so an unflagged parent would not do for the test.
    deeper.SetFlag(Scene::kScenePropsFlag, true);
    PropertySet* pSceneProps = GetPropertySetOf(agent->GetSceneProperties());
    ASSERT_NE(pSceneProps, nullptr);
    ASSERT_TRUE(pSceneProps->AddParent(deeper.GetHandle()));
    // The agent's own scene set is on the way, but the flagged set further up its parents wins.
    EXPECT_EQ(GetPropertySetOf(agent->FindFlaggedParentProperties()), &deeper);
    // Without the deeper set the search falls back to the agent's own scene set. This also unlinks
    // the local set before it goes out of scope.
    pSceneProps->RemoveParent(deeper.GetHandle());
    EXPECT_EQ(GetPropertySetOf(agent->FindFlaggedParentProperties()), pSceneProps);
    mpScene->Close();
}
