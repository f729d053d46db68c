// Capturing an agent's state into its description, restoring it, and duplicating agents.
#include <memory>
#include <string>

#include "SceneTestUtil.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"

// Each test starts with a closed scene "yard" holding two descriptions: one for the scene's own
// agent and one for a barrel at (1, 2, 3) whose class set comes from barrel.prop. Tests open the
// scene themselves, so they can still add or change descriptions first.
class AgentCaptureTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        PropertySet props;
        props.SetKeyValue(Symbol("Colour"), String("red"));
        // The file has to exist before the handle for barrel.prop is resolved just below. A failed
        // assertion in SetUp also keeps the test body from running without a class set.
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("barrel.prop"), props));
        mClass = scenetest::ModuleHandle("barrel.prop");
        ASSERT_NE(mClass.GetObject(), nullptr);
        mScene.mName = "yard";
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("barrel", mClass, Vector3(1, 2, 3), Quaternion(), false, false);
    }

    void TearDown() override
    {
        // Closing comes while the scene object and the class set both still exist.
        mScene.Close();
        // Its descriptions hold handles: it goes before the cache it refers to.
        mpOwnedScene.reset();
        // The fixture's own handle has to be let go before the base tear-down as well.
        mClass = Handle<PropertySet>();
        SceneFixture::TearDown();
    }

    Ptr<Agent> Named(const char* name) { return Agent::FindAgent(Symbol(name)); }

    // The key stores visibility, so the flag is inverted: hiding writes false. Running the
    // deferred callbacks here means mbHidden already has its new value when the helper returns.
    void Hide(const Ptr<Agent>& agent, bool hidden)
    {
        agent->GetAgentProps()->SetKeyValue(SceneKeys::RuntimeVisible(), !hidden, true);
        PropertySet::RunDeferredCallbacks();
    }

    // Moves the node itself and writes no location key. The description keeps the old place until
    // a capture, which is what lets the restore tests tell the two apart.
    void MoveTo(const Ptr<Agent>& agent, const Vector3& position)
    {
        agent->mpNode->SetLocalTransform(Transform(Quaternion(), position));
        agent->mpNode->Invalidate();
    }

    Handle<PropertySet> mClass;
    // Must stay declared before mScene: members are initialised in declaration order and the
    // reference binds to the object created here.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};

TEST_F(AgentCaptureTest, DuplicatesAreNamedFromThePrefixThenCounted)
{
    mScene.Open();
    Ptr<Agent> barrel = Named("barrel");
    ASSERT_TRUE(barrel);
    // Asking for a name does not reserve it: the first duplicate below still gets "copy_barrel".
    EXPECT_EQ(Scene::MakeUniqueAgentName(String("barrel"), String("copy")), String("copy_barrel"));
    std::vector<std::string> names;
    // With an empty name the prefix decides. The first copy takes "copy_barrel"; the next two find
    // it taken and get a number counted from 1. Each local pointer is dropped at the end of its
    // round, yet the agents live on in the scene.
    for (int i = 0; i < 3; ++i)
    {
        Ptr<Agent> copy = mScene.DuplicateAgent(barrel, String(), String("copy"), false, false, false, false, nullptr);
        ASSERT_TRUE(copy) << i;
        names.push_back(copy->mName.ToStd());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"copy_barrel", "copy_barrel1", "copy_barrel2"}));
    Ptr<Agent> copy = Named("copy_barrel");
    EXPECT_NEAR(copy->GetWorldPosition().x, 1.0f, 1e-6f) << "starts where the source stands";
    // A duplicate gets a description of its own, with the source's class set as parent and marked
    // transient, which goes with its removal on close checked at the end.
    Scene::AgentInfo* pInfo = mScene.FindAgentInfo(Symbol("copy_barrel"));
    ASSERT_NE(pInfo, nullptr);
    EXPECT_TRUE(pInfo->mAgentSceneProps.HasParent(mClass, false));
    bool transient = false;
    EXPECT_TRUE(pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true) && transient);
    mScene.Close();
    EXPECT_EQ(mScene.FindAgentInfo(Symbol("copy_barrel")), nullptr) << "duplicates go when the scene closes";
}

TEST_F(AgentCaptureTest, DuplicationFailsBeforeCreatingAnything)
{
    Ptr<Agent> none;
    EXPECT_FALSE(mScene.DuplicateAgent(none, String("x"), String(), false, false, false, false, nullptr));
    mScene.Open();
    Ptr<Agent> barrel = Named("barrel");
    // Counted after opening, so the scene's own agents are already included and any later
    // difference would come from a failed duplication.
    const int32_t before = Agent::GetAgentCount();
    // "yard" belongs to the scene's own agent, described in SetUp.
    EXPECT_FALSE(mScene.DuplicateAgent(barrel, String("yard"), String(), false, false, false, false, nullptr))
        << "the name is taken";
    Scene closed;
    closed.mName = "closed";
    EXPECT_FALSE(closed.DuplicateAgent(barrel, String("z"), String(), false, false, false, false, nullptr))
        << "a closed scene makes no agents";
    EXPECT_EQ(Named("z"), nullptr);
    EXPECT_EQ(Agent::GetAgentCount(), before);
}

namespace
{
// Naming callback. The context is the address of the caller's int, which counts the calls. The
// name is built from the source's name alone, so the prefix "p" passed below leaves no trace in
// "barrel_named".
bool NameByScript(void* pContext, const String& source, String& out)
{
    ++*static_cast<int*>(pContext);
    out = source;
    out += "_named";
    return true;
}
} // namespace

TEST_F(AgentCaptureTest, AGivenNameOrANamingFunctionIsUsed)
{
    mScene.Open();
    Ptr<Agent> barrel = Named("barrel");
    // An explicit name wins over the prefix: the result is "spare", not "p_spare".
    Ptr<Agent> given = mScene.DuplicateAgent(barrel, String("spare"), String("p"), false, false, false, false, nullptr);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->mName, String("spare"));
    int calls = 0;
    Ptr<Agent> named =
        mScene.DuplicateAgent(barrel, String(), String("p"), false, false, false, false, nullptr, &NameByScript, &calls);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->mName, String("barrel_named"));
    EXPECT_EQ(calls, 1);
}

TEST_F(AgentCaptureTest, CopyingKeysTakesTheSourcesSceneValues)
{
    mScene.Open();
    Ptr<Agent> barrel = Named("barrel");
    // Written to the barrel's scene description and not to its class set, so a copy can't pick it
    // up by sharing the class.
    mScene.FindAgentInfo(Symbol("barrel"))->mAgentSceneProps.SetKeyValue(Symbol("Dents"), 3.0f, true);
    Ptr<Agent> copy = mScene.DuplicateAgent(barrel, String(), String("c"), false, true, false, false, nullptr);
    ASSERT_TRUE(copy);
    float dents = 0.0f;
    EXPECT_TRUE(mScene.FindAgentInfo(Symbol("c_barrel"))->mAgentSceneProps.GetKeyValue(Symbol("Dents"), dents, false));
    EXPECT_FLOAT_EQ(dents, 3.0f);
    // The same call without key copying. The other prefix gives it a separate description, where
    // the key must be missing.
    Ptr<Agent> plain = mScene.DuplicateAgent(barrel, String(), String("d"), false, false, false, false, nullptr);
    EXPECT_FALSE(mScene.FindAgentInfo(Symbol("d_barrel"))->mAgentSceneProps.HasKey(Symbol("Dents"), false));
}

TEST_F(AgentCaptureTest, ChildrenAreDuplicatedOntoTheCopy)
{
    Scene::AgentInfo* pLid = mScene.AddAgentInfo("lid", mClass, Vector3(0, 1, 0), Quaternion(), false, false);
    LocationInfo location;
    // The location is read, changed and written back so that the lid keeps its offset of (0, 1, 0)
    // and just the attachment changes. This happens before the scene opens, so the lid's agent is
    // created from the finished description.
    pLid->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, true);
    location.mAttachmentAgent = "barrel";
    pLid->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), location, true);
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> barrel = Named("barrel");
    Ptr<Agent> lid = Named("lid");
    ASSERT_TRUE(lid);
    ASSERT_EQ(lid->mpNode->GetParent(), barrel->mpNode.Get()) << "the lid hangs on the barrel";
    const int32_t before = Agent::GetAgentCount();
    Ptr<Agent> copy = mScene.DuplicateAgent(barrel, String(), String("dup"), true, false, false, false, nullptr);
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(copy);
    // Two more agents: the barrel's copy and the lid's copy. The child is named with the same
    // prefix, hence "dup_lid".
    EXPECT_EQ(Agent::GetAgentCount(), before + 2);
    Ptr<Agent> lidCopy = Named("dup_lid");
    ASSERT_TRUE(lidCopy);
    EXPECT_EQ(lidCopy->mpNode->GetParent(), copy->mpNode.Get()) << "the copy of the child hangs on the copy";
    // The copied barrel stands at y = 2 and the lid sits 1 above it, which gives 3.
    EXPECT_NEAR(lidCopy->GetWorldPosition().y, 3.0f, 1e-5f);
}

TEST_F(AgentCaptureTest, CaptureThenRestorePutsPlaceAndVisibilityBack)
{
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> barrel = Named("barrel");
    MoveTo(barrel, Vector3(5, 0, 0));
    // The flags are bits: 1 covers the location and 2 the visibility, so 3 captures both.
    mScene.CaptureAgentInfo(barrel, 3);
    LocationInfo captured;
    ASSERT_TRUE(mScene.FindAgentInfo(Symbol("barrel"))->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), captured,
                                                                                    false));
    EXPECT_TRUE(captured.mInitialLocalTransform.mTrans == Vector3(5, 0, 0));
    // Place and visibility both change after the capture, so the restore has to bring back each of
    // them.
    MoveTo(barrel, Vector3(9, 9, 9));
    Hide(barrel, true);
    ASSERT_TRUE(barrel->mbHidden);
    mScene.RestoreAgent(barrel, 3);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(barrel->mpNode->GetLocalTransform().mTrans == Vector3(5, 0, 0));
    EXPECT_FALSE(barrel->mbHidden);
}

TEST_F(AgentCaptureTest, RestoringTheLocationLeavesVisibilityAlone)
{
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> barrel = Named("barrel");
    Hide(barrel, true);
    MoveTo(barrel, Vector3(7, 0, 0));
    // Nothing was captured here, so the location goes back to the one the description was added
    // with, (1, 2, 3), and not to the place where the barrel stood last.
    mScene.RestoreAgent(barrel, 1);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(barrel->mbHidden);
    EXPECT_TRUE(barrel->mpNode->GetLocalTransform().mTrans == Vector3(1, 2, 3));
    mScene.RestoreAllAgents(2);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(barrel->mbHidden);
}

// A restore of the location moves the agent at once through its own sets' callbacks; changes
// pending elsewhere (another agent's visibility) wait for the frame's deferred pass, and so does
// the restored visibility itself.
TEST_F(AgentCaptureTest, ARestoreDeliversOnlyTheAgentsOwnLocationAtOnce)
{
    // One row per flag combination, with whether the barrel's node must have moved before any
    // deferred pass has run.
    struct Case
    {
        int32_t mFlags;
        bool mMovedAtOnce;
    };
    const Case cases[] = {{1, true}, {2, false}, {3, true}};
    mScene.AddAgentInfo("crate", mClass);
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Ptr<Agent> barrel = Named("barrel");
    Ptr<Agent> crate = Named("crate");
    for (const Case& c : cases)
    {
        Hide(barrel, true);
        MoveTo(barrel, Vector3(7, 0, 0));
        // Set directly and not through Hide, which would run the deferred pass. The change is
        // therefore still pending when the barrel is restored.
        crate->GetAgentProps()->SetKeyValue(SceneKeys::RuntimeVisible(), false, true);
        mScene.RestoreAgent(barrel, c.mFlags);
        EXPECT_EQ(barrel->mpNode->GetLocalTransform().mTrans == Vector3(1, 2, 3), c.mMovedAtOnce) << c.mFlags;
        // Holds for flags 2 and 3 as well: the visibility key is restored, but its callback has
        // not run yet.
        EXPECT_TRUE(barrel->mbHidden) << c.mFlags;
        EXPECT_FALSE(crate->mbHidden) << "another agent's pending change waits: " << c.mFlags;
        PropertySet::RunDeferredCallbacks();
        EXPECT_TRUE(crate->mbHidden) << c.mFlags;
        // After the pass, flag 1 leaves the barrel hidden, while 2 and 3 contain the visibility
        // bit and show it again.
        EXPECT_EQ(barrel->mbHidden, !(c.mFlags & 2)) << c.mFlags;
        // Makes the crate visible again, so the next round's write is a real change.
        Hide(crate, false);
    }
}

TEST_F(AgentCaptureTest, CapturingAllDropsDescriptionsWithoutAgents)
{
    mScene.Open();
    // Added after the scene opened, so the description has no agent behind it.
    mScene.AddAgentInfo("ghost", mClass);
    ASSERT_NE(mScene.FindAgentInfo(Symbol("ghost")), nullptr);
    Hide(Named("barrel"), true);
    mScene.CaptureAllAgentInfos(2);
    EXPECT_EQ(mScene.FindAgentInfo(Symbol("ghost")), nullptr);
    // Starts as the opposite of the expected value, so false can only come from the captured key.
    bool visible = true;
    ASSERT_TRUE(mScene.FindAgentInfo(Symbol("barrel"))->mAgentSceneProps.GetKeyValue(SceneKeys::StartVisibility(),
                                                                                    visible, false));
    EXPECT_FALSE(visible);
}

TEST_F(AgentCaptureTest, TheSourceVariantWritesIntoTheFirstParent)
{
    mScene.Open();
    Ptr<Agent> barrel = Named("barrel");
    Hide(barrel, true);
    // Bit 2 is again the visibility. The high bit redirects the write from the agent's scene set
    // to that set's first parent, here the class set.
    mScene.CaptureAgentInfo(barrel, int32_t(0x10000002));
    bool visible = true;
    EXPECT_TRUE(mClass.GetObject()->GetKeyValue(SceneKeys::StartVisibility(), visible, false));
    EXPECT_FALSE(visible);
    // The class set is shared by whatever has it as a parent, so the captured key is taken out
    // again.
    mClass.GetObject()->RemoveKey(SceneKeys::StartVisibility());
}
