// The chore script functions through Lua on real chores: playing (priority, remaps, no
// looping), waiting for the end, the engine-wide remap, the chore queries and their answers
// for a missing chore, and a look-at's constraint forced on a playing chore.
#include "ScriptApiTestUtil.h"
#include "AgentSceneScriptApiTestUtil.h"

#include <cmath>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralLookAt.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfo.h"
#include "scene/LocationInfo.h"
#include "script/ScriptThread.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

namespace
{
// The engine-wide agent remap is static state shared by the tests, so it is reset both before and
// after a test. Otherwise a test that sets it would change how agents bind in the next one.
class ChoreScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        // The stack outlives a single test: it is made when none exists, and TearDown does not
        // remove it.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        ChoreInstance::SetDefaultAgentNameRemap(nullptr);
    }
    void TearDown() override
    {
        // Controllers without a chore instance are left alone. The loop still reads GetNext from a
        // controller it has just killed, so removal waits for DeleteUnreferenced after the loop.
        for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
            if (p->HasChoreInst())
                p->Kill();
        PlaybackController::DeleteUnreferenced();
        ChoreInstance::SetDefaultAgentNameRemap(nullptr);
        ScriptScope::TearDown();
    }

    // A chore registered under the name, with agents that play without a scene agent, so that
    // the remap a play used stays readable on the instance.
    Chore* MakeChore(const char* name, std::initializer_list<const char*> agents, float length = 2.0f)
    {
        ResourceAddressRegistry::NameSymbol(name);
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->mLength = length;
        for (const char* agent : agents)
        {
            const int32_t index = pChore->AddAgent(agent);
            // The flag is added to the bits the agent already has, not written over them.
            pChore->GetAgent(index)->mFlags.mFlags |= ChoreAgent::eFlag_OwnAgent;
        }
        // The chore is entered under a locator address built from its name, which is how the
        // scripts in these tests find it by a plain string such as 'walk.chore'. The chore then
        // receives the handle to itself.
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(name), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        return pChore;
    }

    // The walk does not stop at the first match, so it gives the last controller of that name in
    // the list. This counts as the newest as long as new controllers are added at the end. The
    // result is null when no controller has the name.
    static PlaybackController* Newest(const char* name)
    {
        PlaybackController* pFound = nullptr;
        for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
            if (p->mName == Symbol(name))
                pFound = p;
        return pFound;
    }

    // A missing controller or instance gives a text that no test expects, so a failed play shows
    // up as a readable mismatch instead of a null access.
    static String Resolve(PlaybackController* pController, const char* name)
    {
        auto* pInst = pController ? static_cast<ChoreInst*>(pController->GetChoreInst()) : nullptr;
        return pInst ? pInst->ResolveAgentName(name, false) : String("<no instance>");
    }
};

// Without a priority argument the chore plays at 100. Fractions are cut toward zero, not rounded
// down: 7.9 gives 7 and -7.9 gives -7, where rounding down would give -8. ChorePlay takes a chore
// handle as well as a name, which the third case shows by playing what ControllerGetChore
// returned.
TEST_F(ChoreScriptApiTest, PlayGivesAPlayingControllerOfTheChoreThatNeverLoops)
{
    MakeChore("walk.chore", {"Ann"}, 3.0f);
    RunCases({{"c = ChorePlay('walk.chore') return type(c), ControllerGetLength(c), ControllerGetPriority(c)",
               {"table", "3", "100"}},
              {"return ControllerIsPlaying(c), c == ControllerFind('walk.chore')", {"true", "true"}},
              {"return ControllerGetChore(c) == ControllerGetChore(ChorePlay(ControllerGetChore(c)))", {"true"}},
              {"return ControllerGetPriority(ChorePlay('walk.chore', 7.9)), ControllerGetPriority(ChorePlay('walk.chore', -7.9))",
               {"7", "-7"}},
              {"return ChorePlay('nothing.chore'), ChorePlay(nil), ChorePlay({})", {"nil", "nil", "nil"}}},
             &Run);
    PlaybackController* pController = Newest("walk.chore");
    ASSERT_NE(pController, nullptr);
    EXPECT_EQ(pController->mFlags & PlaybackController::eFlagLooping, 0u);
}

// Which remap binds the agents: the pairs after the priority when there are any, else the
// engine-wide one. A lone name after the last pair is ignored; a later pair replaces an earlier.
TEST_F(ChoreScriptApiTest, PlayBindsThroughItsPairsOrTheEngineWideRemap)
{
    MakeChore("meet.chore", {"Ann", "Cid"});
    // This engine-wide entry is what tells the two sources apart: Ann resolves to Dee when a play
    // falls back to it, and to something else when the play brings its own pairs.
    Run("ChoreSetAgentRemap('Ann', 'Dee')");
    // The two remaps are not merged. With the pair 'Cid', 'Eve' the agent Ann resolves to Ann and
    // not to Dee, because one complete pair is enough to put the engine-wide remap aside. A lone
    // 'Ann' forms no pair, so that row still gets Dee. With Ann given twice, as Bob and then as
    // Cid, the result is Cid. The number 7 is taken as the name "7".
    const struct
    {
        const char* mpCall;
        const char* mpAnn;
        const char* mpCid;
    } cases[] = {
        {"ChorePlay('meet.chore')", "Dee", "Cid"},
        {"ChorePlay('meet.chore', 50)", "Dee", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Ann')", "Dee", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob')", "Bob", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob', 'Cid')", "Bob", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob', 'Ann', 'Cid')", "Cid", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Cid', 'Eve')", "Ann", "Eve"},
        // The same names again, then others of the same length, numbers, more and fewer pairs.
        {"ChorePlay('meet.chore', 50, 'Cid', 'Eve')", "Ann", "Eve"},
        {"ChorePlay('meet.chore', 50, 'Cid', 'Ev' .. 'a')", "Ann", "Eva"},
        {"ChorePlay('meet.chore', 50, 'Cid', 7)", "Ann", "7"},
        {"ChorePlay('meet.chore', 50, 'Cid', 7)", "Ann", "7"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob', 'Cid', 'Eve')", "Bob", "Eve"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob')", "Bob", "Cid"},
        {"ChorePlay('meet.chore', 50, 'Ann', 'Bob', 'Cid')", "Bob", "Cid"},
    };
    // The rows run in order within one test and nothing is killed between them, so the later rows
    // also show that a remap used by an earlier play does not leak into the next. Newest picks the
    // play of the current row.
    for (const auto& c : cases)
    {
        Run(c.mpCall);
        PlaybackController* pController = Newest("meet.chore");
        EXPECT_EQ(Resolve(pController, "Ann"), c.mpAnn) << c.mpCall;
        EXPECT_EQ(Resolve(pController, "Cid"), c.mpCid) << c.mpCall;
    }
}

TEST_F(ChoreScriptApiTest, SetAgentRemapReplacesOrClearsTheEngineWideRemap)
{
    // Three pairs leave two entries, since the second Ann overwrites the first.
    Run("ChoreSetAgentRemap('Ann', 'Bob', 'Cid', 'Dee', 'Ann', 'Eve')");
    const Map<String, String>& remap = ChoreInstance::GetDefaultAgentNameRemap();
    ASSERT_EQ(remap.size(), 2u);
    EXPECT_EQ(remap.at("Ann"), "Eve");
    EXPECT_EQ(remap.at("Cid"), "Dee");
    // An odd number of names clears the whole remap, even though Ann and Bob would form a pair.
    // This differs from ChorePlay, which ignores the lone last name and keeps the pairs before it.
    Run("ChoreSetAgentRemap('Ann', 'Bob', 'Cid')");
    EXPECT_TRUE(ChoreInstance::GetDefaultAgentNameRemap().empty());
    Run("ChoreSetAgentRemap('Ann', 'Bob')");
    EXPECT_EQ(ChoreInstance::GetDefaultAgentNameRemap().size(), 1u);
    // The remap holds one entry at this point, so the empty call is seen to remove something.
    Run("ChoreSetAgentRemap()");
    EXPECT_TRUE(ChoreInstance::GetDefaultAgentNameRemap().empty());
}

TEST_F(ChoreScriptApiTest, QueriesOfALoadedChore)
{
    Chore* pChore = MakeChore("talk.chore", {"Ann", "Bob"}, 4.0f);
    // Two of the four queried flags are set and two are not, so a query that reads the wrong bit
    // gives a wrong answer below.
    pChore->mFlags.mFlags = Chore::eFlag_BackgroundFade | Chore::eFlag_EndPause;
    MakeChore("empty.chore", {});
    // The agent table starts at index 0, so Lua's length operator gives 1 for two agents: it does
    // not count t[0]. A chore without agents gives an empty table, while a missing chore gives
    // nil. The cases share the chore and depend on their order: removing Cid fails and the length
    // stays 1, then removing Ann moves Bob to index 0. The last case plays the chore, which the
    // check after the list needs.
    RunCases({{"t = ChoreGetAgents('talk.chore') return t[0], t[1], t[2], #t", {"Ann", "Bob", "nil", "1"}},
              {"return next(ChoreGetAgents('empty.chore')), ChoreGetAgents('nothing.chore')", {"nil", "nil"}},
              {"return ChoreGetLength('talk.chore'), ChoreGetLength('nothing.chore')", {"4", "0"}},
              {"return ChoreGetResetNavCamsOnExit('talk.chore'), ChoreGetBackgroundFade('talk.chore'), "
               "ChoreGetBackgroundLoop('talk.chore'), ChoreGetEndPause('talk.chore')",
               {"false", "true", "false", "true"}},
              {"return ChoreGetEndPause('nothing.chore'), ChoreSetLength('nothing.chore', 3), "
               "ChoreRemoveAgent('nothing.chore', 'Ann')",
               {"false", "false", "false"}},
              {"return ChoreSetLength('talk.chore', 6), ChoreGetLength('talk.chore')", {"true", "6"}},
              {"return ChoreRemoveAgent('talk.chore', 'Cid'), #ChoreGetAgents('talk.chore')", {"false", "1"}},
              {"return ChoreRemoveAgent('talk.chore', 'Ann'), ChoreGetAgents('talk.chore')[0]", {"true", "Bob"}},
              {"h = ControllerGetChore(ChorePlay('talk.chore')) return ChoreGetBaseChore('talk.chore') == h, "
               "ChoreGetMasterCut(h) == h, ChoreGetBaseChore('nothing.chore'), ChoreGetMasterCut(nil)",
               {"true", "true", "nil", "nil"}}},
             &Run);
    // Played with the chore's end pause.
    PlaybackController* pController = Newest("talk.chore");
    ASSERT_NE(pController, nullptr);
    EXPECT_NE(pController->mFlags & PlaybackController::eFlagEndPause, 0u);
}

TEST_F(ChoreScriptApiTest, SetLengthOfZeroRecomputesFromTheResources)
{
    Chore* pChore = MakeChore("short.chore", {"Ann"}, 5.0f);
    const float computed = pChore->ComputeLength();
    // The computed length has to differ from the stored 5, or the last check could not tell a
    // recomputed length from one left untouched.
    ASSERT_NE(computed, 5.0f);
    EXPECT_EQ(Run("return ChoreSetLength('short.chore', 0)"), Results{"true"});
    EXPECT_EQ(pChore->mLength, computed);
}

// A thread that plays and waits goes on in the frame the chore ends; a missing chore neither
// plays nor waits.
TEST_F(ChoreScriptApiTest, PlayAndWaitResumesInTheFrameTheChoreEnds)
{
    // A length of 0.1 at 0.033 a step ends at about the fourth step, well inside the limit of
    // twenty.
    MakeChore("wait.chore", {"Ann"}, 0.1f);
    lua_State* L = ScriptManager::GetState();
    ScriptManager::RunTextAsThread("ChorePlayAndWait('nothing.chore') quick = true");
    ScriptManager::RunTextAsThread("ChorePlayAndWait('wait.chore', 5) done = true");
    // No thread update has run yet. That quick is already set shows that a thread starts running
    // inside RunTextAsThread and that a missing chore does not suspend it. The other thread is
    // waiting, so done is still nil.
    EXPECT_EQ(Run("return quick, done"), (Results{"true", "nil"}));
    // Holding a reference lets the loop ask IsActive after the chore has ended.
    Ptr<PlaybackController> controller(Newest("wait.chore"));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mPriority, 5);
    int frames = 0;
    while (frames < 20)
    {
        // The order matters: the controllers have to end before the threads are updated, so that
        // the waiting thread can go on in the same frame.
        PlaybackController::UpdateAll(0.033f, 0.033f);
        UpdateScriptThreads(L);
        ++frames;
        const bool ended = !controller->IsActive();
        // Checked in every frame, so both a thread that wakes too early and one that wakes a frame
        // late are caught.
        EXPECT_EQ(Run("return done"), Results{ended ? "true" : "nil"}) << "frame " << frames;
        if (ended)
            break;
    }
    EXPECT_LT(frames, 20) << "the chore never ended";
    // If the chore never ended, the waiting thread would still exist here, so it is removed before
    // the next test.
    KillAllScriptThreads(L);
}
// A chore that plays is held by its instance: reverting it answers false and leaves the chore in place, so the play
// goes on and ends reading the chore it started with (a reload would free it under the instance).
TEST_F(ChoreScriptApiTest, APlayingChoreIsNotReverted)
{
    Chore* pChore = MakeChore("held.chore", {"Ann"}, 0.1f);
    RunCases({{"c = ChorePlay('held.chore') return Revert('held.chore'), ControllerGetLength(c) * 10", {"false", "1"}}},
             &Run);
    Handle<Chore> handle(Symbol("held.chore"));
    // The same address as before means the object was not replaced. Revert's false answer alone
    // would not prove that.
    EXPECT_EQ(handle.GetObject(), pChore);
    Ptr<PlaybackController> controller(Newest("held.chore"));
    ASSERT_NE(controller, nullptr);
    // Ten steps of 0.033 cover 0.33, more than the chore's length of 0.1, so the play ends inside
    // the loop.
    for (int frame = 0; frame < 10 && controller->IsActive(); ++frame)
        PlaybackController::UpdateAll(0.033f, 0.033f);
    EXPECT_FALSE(controller->IsActive());
    // Once nothing plays it, nothing holds it.
    controller = nullptr;
    // The script's global c also refers to the controller. Setting it to nil is not enough,
    // because Lua lets go when it collects, so the collection is forced. Only after both
    // references are gone can DeleteUnreferenced remove the controller and with it the lock on the
    // chore.
    Run("c = nil collectgarbage()");
    PlaybackController::DeleteUnreferenced();
    // The local handle is still in scope while the count is 0, so a plain handle does not count as
    // a lock.
    EXPECT_EQ(handle.GetHandleObjectInfo()->GetLockCount(), 0);
}

TEST_F(ChoreScriptApiTest, AttachmentRecordsAreReadAndEdited)
{
    Chore* pChore = MakeChore("ride.chore", {"Ann"});
    // A reference into the agent, so the checks below see what the script calls write without
    // fetching the record again.
    ChoreAgent::Attachment& attachment = pChore->GetAgent(0)->mAttachment;
    // An attachment reads as nil when it names no agent to attach to, the same answer as for an
    // unknown agent or chore. Leaving out the node stores an empty one: the second edit replaces
    // 'hand' with "".
    RunCases({{"return ChoreGetAgentAttachment('ride.chore', 'Ann')", {"nil"}},
              {"ChoreSetAttachmentAgent('ride.chore', 'Ann', 'Bob', 'hand') local t = ChoreGetAgentAttachment('ride.chore', 'Ann') "
               "return t[1], t[2]",
               {"Bob", "hand"}},
              {"ChoreSetAttachmentAgent('ride.chore', 'Ann', 'Bob') local t = ChoreGetAgentAttachment('ride.chore', 'Ann') "
               "return t[1], t[2]",
               {"Bob", ""}},
              {"ChoreSetAttachmentAgent('ride.chore', 'Ann', '', 'hand') return ChoreGetAgentAttachment('ride.chore', 'Ann')",
               {"nil"}},
              {"return ChoreGetAgentAttachment('ride.chore', 'Nobody'), ChoreGetAgentAttachment('nothing.chore', 'Ann')",
               {"nil", "nil"}}},
             &Run);
    // The last edit gave an empty agent name with the node 'hand'. That turns the attachment off
    // but still stores the node, which the script query can't show because it answers nil.
    EXPECT_FALSE(attachment.mbDoAttach);
    EXPECT_EQ(attachment.mAttachToNode, "hand");
    Run("ChoreSetAttachmentPosition('ride.chore', 'Ann', 1, 2, 3) ChoreSetAttachmentPreserveWorldPos('ride.chore', 'Ann', false) "
        "ChoreSetAttachmentLeaveAttached('ride.chore', 'Ann', true)");
    EXPECT_EQ(attachment.mAttachPos, Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(attachment.mbAttachPreserveWorldPos);
    EXPECT_TRUE(attachment.mbLeaveAttachedWhenComplete);

    // A turn of 90 degrees is stored with the sine and cosine of half the angle. At 45 degrees
    // both are about 0.7071, so one constant serves for y and w.
    const float s45 = std::sin(3.14159265f / 4.0f);
    // Angles are given in degrees. Quaternions are normalised before they are stored: (0, 3, 0, 4)
    // has length 5 and becomes (0, 0.6, 0, 0.8). One of length zero can't be normalised and
    // becomes the identity.
    const struct
    {
        const char* mpCall;
        Quaternion mExpected;
    } rotations[] = {{"ChoreSetAttachmentRotation('ride.chore', 'Ann', 0, 90, 0)", Quaternion(0.0f, s45, 0.0f, s45)},
                     {"ChoreSetAttachmentQuaternion('ride.chore', 'Ann', 0, 0, 0, 2)", Quaternion(0.0f, 0.0f, 0.0f, 1.0f)},
                     {"ChoreSetAttachmentQuaternion('ride.chore', 'Ann', 0, 3, 0, 4)", Quaternion(0.0f, 0.6f, 0.0f, 0.8f)},
                     {"ChoreSetAttachmentQuaternion('ride.chore', 'Ann', 0, 0, 0, 0)", Quaternion(0.0f, 0.0f, 0.0f, 1.0f)}};
    for (const auto& r : rotations)
    {
        // Starting from a value that no row expects makes a call that writes nothing fail, above
        // all in the rows that expect the identity.
        attachment.mAttachQuat = Quaternion(0.5f, 0.5f, 0.5f, 0.5f);
        Run(r.mpCall);
        EXPECT_NEAR(attachment.mAttachQuat.x, r.mExpected.x, 1e-5f) << r.mpCall;
        EXPECT_NEAR(attachment.mAttachQuat.y, r.mExpected.y, 1e-5f) << r.mpCall;
        EXPECT_NEAR(attachment.mAttachQuat.z, r.mExpected.z, 1e-5f) << r.mpCall;
        EXPECT_NEAR(attachment.mAttachQuat.w, r.mExpected.w, 1e-5f) << r.mpCall;
    }
}

// Keys land sorted by time with their reciprocals; the tangent number is one less than the
// stored mode, a bad one is reported and stored as a knot; the first key makes the value with
// the transient choice of that call.
TEST_F(ChoreScriptApiTest, AttachmentKeysMakeTheLocationValueOnce)
{
    Chore* pChore = MakeChore("keys.chore", {"Ann"});
    // The agent's own resource has to exist first, since the keys go into its control animation.
    ASSERT_GE(pChore->FindOrCreateResource(Symbol("Ann"), nullptr, Chore::eCreate_AgentResource), 0);
    ChoreResource* pResource = pChore->GetAgent(0)->GetAgentResource();
    ASSERT_NE(pResource, nullptr);
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    // The first two keys are given as time 2 and then 1, so the order has to come from sorting.
    // Left out, the tangent number acts like 0 and is stored as stepped, as the key at 3 shows.
    // Placement can be given as text, '1 2 3', or as a Vector. The last two calls name a missing
    // chore and a missing agent.
    Run("ChoreAddAttachmentKey('keys.chore', 'Ann', 2, '', '', 1, true) "
        "ChoreAddAttachmentKey('keys.chore', 'Ann', 1, '', '', 7) "
        "ChoreAddAttachmentKey('keys.chore', 'Ann', 3, '', '') "
        "ChoreAddAttachmentKey('keys.chore', 'Ann', 3.00005, 'Nobody', 'hand', 0, false, '1 2 3', {x = 0, y = 0, z = 0, w = 1}) "
        "ChoreAddAttachmentKey('keys.chore', 'Ann', 4, '', '', 2, false, Vector(5, 6, 7), {x = 0, y = 0, z = 0, w = 1}) "
        "ChoreAddAttachmentKey('nothing.chore', 'Ann', 1, '', '') ChoreAddAttachmentKey('keys.chore', 'Nobody', 1, '', '')");
    // The one new report belongs to the tangent number 7. The missing chore and the missing agent
    // are passed over without a report.
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
    Animation& control = pResource->GetControlAnimation();
    // Five keys were added, but a single value holds them: later calls find the one that the first
    // call made.
    ASSERT_EQ(control.mValues.GetSize(), 1);
    auto* pKeys = dynamic_cast<KeyframedValue<LocationInfo>*>(control.mValues[0].Get());
    ASSERT_NE(pKeys, nullptr);
    EXPECT_EQ(pKeys->mName, Symbol("Scene: Location Info"));
    EXPECT_EQ(pKeys->GetKind(), 5);
    // The mask drops the top eight bits, so the comparison covers the lower twenty-four.
    EXPECT_EQ(pKeys->mFlags & 0x00FFFFFFu, 0x500000u);
    ASSERT_EQ(pKeys->mSamples.mSize, 5);
    // The reciprocal is one over the gap to the next key: from 3.00005 to 4 it is 1 / 0.99995. The
    // gap from 3 to 3.00005 would give about 20000, but a gap this small is stored as 0. The last
    // key has no successor and gets 1.
    const struct
    {
        float mTime;
        float mRecip;
        int32_t mTangent;
    } expected[] = {{1.0f, 1.0f, eTangentKnot}, {2.0f, 1.0f, eTangentKnot}, {3.0f, 0.0f, eTangentStepped},
                    {3.00005f, 1.0f / 0.99995f, eTangentStepped}, {4.0f, 1.0f, eTangentSmooth}};
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(pKeys->mSamples[i].mTime, expected[i].mTime) << i;
        EXPECT_NEAR(pKeys->mSamples[i].mRecipTimeToNextSample, expected[i].mRecip, 1e-3f) << i;
        EXPECT_EQ(pKeys->mSamples[i].mTangentMode, expected[i].mTangent) << i;
    }
    // A missing attach-to agent: its name and the identity.
    EXPECT_EQ(pKeys->mSamples[3].mValue.mAttachmentAgent, "Nobody");
    EXPECT_EQ(pKeys->mSamples[3].mValue.mAttachmentNode, Symbol("hand"));
    // The call passed the position '1 2 3', yet the stored transform is the identity, so the
    // placement is not used when the agent it refers to can't be found.
    EXPECT_EQ(pKeys->mSamples[3].mValue.mInitialLocalTransform, Transform());
    // No attach-to agent: the world placement given.
    EXPECT_EQ(pKeys->mSamples[4].mValue.mInitialLocalTransform.mTrans, Vector3(5.0f, 6.0f, 7.0f));
}

// A value of another type under the name gets no keys and is left as it is.
TEST_F(ChoreScriptApiTest, AttachmentKeysLeaveAValueOfAnotherTypeAlone)
{
    Chore* pChore = MakeChore("odd.chore", {"Ann"});
    ASSERT_GE(pChore->FindOrCreateResource(Symbol("Ann"), nullptr, Chore::eCreate_AgentResource), 0);
    Animation& control = pChore->GetAgent(0)->GetAgentResource()->GetControlAnimation();
    // The value takes the very name that the key function looks for but holds floats, so a lookup
    // by name alone would find it and treat it as a location value.
    auto* pOther = new KeyframedValue<float>();
    pOther->mName = Symbol("Scene: Location Info");
    ASSERT_TRUE(control.AddValue(pOther));
    Run("ChoreAddAttachmentKey('odd.chore', 'Ann', 1, '', '')");
    // The count also shows that no second value was added beside the odd one.
    ASSERT_EQ(control.mValues.GetSize(), 1);
    EXPECT_EQ(pOther->mSamples.mSize, 0);
}
// Float keys as text: time, tangent mode and the value's text per key; a value the resource
// does not hold gives one nil.
TEST_F(ChoreScriptApiTest, PropertyKeysAsStrings)
{
    Chore* pChore = MakeChore("tune.chore", {"Ann"});
    ASSERT_GE(pChore->FindOrCreateResource(Symbol("Ann"), nullptr, Chore::eCreate_AgentResource), 0);
    auto* pVolume = new KeyframedValue<float>();
    pVolume->mName = Symbol("Volume");
    // The later key is added first, yet the script gets time 0 before time 2.
    pVolume->AddKey(2.0f, 3.0f, eTangentFlat);
    pVolume->AddKey(0.0f, 1.0f, eTangentSmooth);
    ASSERT_TRUE(pChore->GetAgent(0)->GetAgentResource()->GetControlAnimation().AddValue(pVolume));
    // Three entries per key put the second key at t[4] to t[6]. The tangent mode here is the
    // stored number, without the shift that ChoreAddAttachmentKey applies: smooth reads as 3 and
    // flat as 4. The value comes as text, so the test converts it before comparing.
    RunCases({{"local t = ChoreGetPropertyKeysAsStrings('tune.chore', 'Ann', 'Volume') "
               "return #t, t[1], t[2], type(t[3]), tonumber(t[3]), t[4], t[5], tonumber(t[6])",
               {"6", "0", "3", "string", "1", "2", "4", "3"}},
              {"return select('#', ChoreGetPropertyKeysAsStrings('tune.chore', 'Ann', 'Pitch')), "
               "ChoreGetPropertyKeysAsStrings('tune.chore', 'Ann', 'Pitch')",
               {"1", "nil"}},
              {"return ChoreGetPropertyKeysAsStrings('tune.chore', 'Bob', 'Volume'), "
               "ChoreGetPropertyKeysAsStrings('nothing.chore', 'Ann', 'Volume')",
               {"nil", "nil"}}},
             &Run);
}

// The blocking resource is made once; two keys of one blocking value give 18 entries.
TEST_F(ChoreScriptApiTest, BlockingKeysTable)
{
    Chore* pChore = MakeChore("block.chore", {"Ann"});
    // The answer is nil because there are no keys yet, but the query has a side effect: it makes
    // the agent's blocking resource, which the next lines look up.
    EXPECT_EQ(Run("return ChoreGetBlockingKeysTable('block.chore', 'Ann')"), Results{"nil"});
    // Counted after the first query, so the second one can be shown to add no further resource.
    const int32_t resources = pChore->GetNumResources();
    ChoreResource* pBlocking = pChore->GetAgent(0)->GetBlockingResource(false);
    ASSERT_NE(pBlocking, nullptr);
    EXPECT_EQ(pBlocking->mResName, Symbol("Ann blocking"));
    EXPECT_EQ(pBlocking->mPriority, 100000);
    EXPECT_NE(pBlocking->mFlags.mFlags & 0x10u, 0u);
    EXPECT_EQ(Run("return ChoreGetBlockingKeysTable('block.chore', 'Ann')"), Results{"nil"});
    EXPECT_EQ(pChore->GetNumResources(), resources);

    auto* pKeys = new KeyframedValue<Transform>();
    pKeys->mName = Symbol("blocking");
    pKeys->SetKind(4);
    pKeys->AddKey(0.5f, Transform(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3(1.0f, 2.0f, 3.0f)), eTangentKnot);
    pKeys->AddKey(1.5f, Transform(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), Vector3(4.0f, 5.0f, 6.0f)), eTangentStepped);
    ASSERT_TRUE(pBlocking->GetControlAnimation().AddValue(pKeys));
    // A key takes nine entries: time, stored tangent mode, position x, y, z and rotation x, y, z,
    // w. The second key therefore starts at t[10]. Its position z of 6 is at t[14] and its
    // rotation y of 1 at t[16], while t[9] is the rotation w of the first key.
    EXPECT_EQ(Run("local t = ChoreGetBlockingKeysTable('block.chore', 'Ann') return #t, t[1], t[2], t[3], t[5], t[9], "
                  "t[10], t[11], t[14], t[16]"),
              (Results{"18", "0.5", "2", "1", "3", "1", "1.5", "1", "6", "1"}));
    EXPECT_EQ(Run("return ChoreGetBlockingKeysTable('block.chore', 'Nobody')"), Results{"nil"});
}

// One table per blocking value, however many, returned on a new script thread's small stack.
TEST_F(ChoreScriptApiTest, BlockingKeysTablesForManyValues)
{
    Chore* pChore = MakeChore("many.chore", {"Ann"});
    // No script query has run on this chore, so the resource is requested with true here; the test
    // above could pass false because a query had already made it.
    ChoreResource* pBlocking = pChore->GetAgent(0)->GetBlockingResource(true);
    ASSERT_NE(pBlocking, nullptr);
    for (int32_t v = 0; v < 200; ++v)
    {
        auto* pKeys = new KeyframedValue<Transform>();
        pKeys->mName = Symbol(("blocking " + std::to_string(v)).c_str());
        pKeys->SetKind(4);
        // Time and x position both carry the loop number, so an entry in a returned table can be
        // traced back to its value.
        pKeys->AddKey(float(v), Transform(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3(float(v), 0.0f, 0.0f)), eTangentKnot);
        ASSERT_TRUE(pBlocking->GetControlAnimation().AddValue(pKeys));
    }
    // The entry index runs on from one table to the next instead of starting again at 1. With one
    // key of nine entries per value, the last value starts at 199 * 9 + 1 = 1792, where its time
    // 199 is found, and r[200][1] is nil. The coroutine has a fresh Lua stack, so returning 200
    // tables needs it to grow.
    EXPECT_EQ(Run("return coroutine.wrap(function() local r = {ChoreGetBlockingKeysTable('many.chore', 'Ann')} "
                  "return #r, r[1][1], r[200][1], r[200][1792] end)()"),
              (Results{"200", "0", "nil", "199"}));
}

// The first value of the name goes, then the next; an index outside the resources does nothing.
TEST_F(ChoreScriptApiTest, RemoveAnimatedValueTakesTheFirstOfTheName)
{
    Chore* pChore = MakeChore("trim.chore", {"Ann"});
    ASSERT_GE(pChore->FindOrCreateResource(Symbol("Ann"), nullptr, Chore::eCreate_AgentResource), 0);
    Animation& control = pChore->GetResource(0)->GetControlAnimation();
    KeyframedValue<float>* values[3];
    // The list becomes twice, other, twice, so the position of what remains shows which of the two
    // equal names was taken.
    for (int i = 0; i < 3; ++i)
    {
        values[i] = new KeyframedValue<float>();
        values[i]->mName = Symbol(i == 1 ? "other" : "twice");
        ASSERT_TRUE(control.AddValue(values[i]));
    }
    // Index 5 lies past the end, -1 before the start, and 'nothing' matches no value. None of the
    // three may remove anything.
    Run("ChoreResourceRemoveAnimatedValue('trim.chore', 5, 'twice') ChoreResourceRemoveAnimatedValue('trim.chore', -1, 'twice') "
        "ChoreResourceRemoveAnimatedValue('trim.chore', 0, 'nothing')");
    ASSERT_EQ(control.mValues.GetSize(), 3);
    // The index 0.9 is cut to 0, the agent's resource.
    Run("ChoreResourceRemoveAnimatedValue('trim.chore', 0.9, 'twice')");
    ASSERT_EQ(control.mValues.GetSize(), 2);
    // Just the surviving pointers are compared, and none is read through, so the test does not
    // depend on what happens to a removed value.
    EXPECT_EQ(control.mValues[0].Get(), values[1]);
    EXPECT_EQ(control.mValues[1].Get(), values[2]);
    Run("ChoreResourceRemoveAnimatedValue('trim.chore', 0, 'twice')");
    ASSERT_EQ(control.mValues.GetSize(), 1);
    EXPECT_EQ(control.mValues[0].Get(), values[1]);
}

// A chore that the hero plays with one look-at resource, started from a script.
class ChoreLookAtScriptApiTest : public AgentSceneScriptApiFixture
{
protected:
    void RegisterMoreTypes() override
    {
        // The chore types come on top of what the base fixture registers, and the chore services
        // are installed before a test plays anything.
        RegisterChoreTypes();
        InstallChoreServices();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
    }
    void TearDown() override
    {
        // The order matters. The controllers go first because a playing chore uses the look-at.
        // Then the handle's object is cleared, since the look-at belongs to mLook and the handle
        // would otherwise point at freed memory. The base fixture is torn down last.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // The handle has no info when a test stopped before its first PlayLookAt.
        if (mhLook.GetHandleObjectInfo())
            mhLook.GetHandleObjectInfo()->SetObject(nullptr);
        mLook.reset();
        AgentSceneScriptApiFixture::TearDown();
    }
    // Builds a chore of length 5 around one look-at resource and starts it from a script. The
    // look-at is owned by mLook and reached through the handle watch.look, so whatever plays must
    // be gone before this is called again: the first line replaces the object.
    void PlayLookAt(const char* choreName, bool privateNode)
    {
        mLook = std::make_unique<Procedural_LookAt>();
        mhLook = Handle<Procedural_LookAt>(Symbol("watch.look"));
        mhLook.GetHandleObjectInfo()->SetObject(mLook.get());
        ResourceAddressRegistry::NameSymbol(choreName);
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = choreName;
        pChore->mLength = 5.0f;
        pChore->AddAgent("hero");
        const int32_t index = pChore->FindOrCreateResource(Symbol("watch.look"), nullptr, 0);
        ChoreResource* pResource = pChore->GetResource(index);
        pResource->mhObject = mhLook;
        pResource->mResLength = 5.0f;
        // The control values are cleared first, so the resource holds exactly the two curves added
        // below.
        pResource->mControlAnimation.ClearValues();
        for (const char* curve : {"time", "contribution"})
        {
            auto* pCurve = static_cast<KeyframedValue<float>*>(pResource->AddControlValue(Symbol(curve), 0));
            // The first letter picks the start value: "time" runs from 0 to 1 over the five
            // seconds, while "contribution" stays at 1 throughout.
            pCurve->AddKey(0.0f, curve[0] == 't' ? 0.0f : 1.0f, eTangentKnot);
            pCurve->AddKey(5.0f, 1.0f, eTangentKnot);
        }
        pChore->GetAgent(0)->AddResource(index);
        PropertySet& props = pResource->mResourceProperties;
        // The defaults are written first; in the other order they could overwrite the two
        // properties set next.
        Procedural_LookAt::WriteModuleDefaults(props);
        props.SetKeyValue(Symbol("Host Agent Node"), String("head"));
        props.SetKeyValue(Symbol("Use Private Node"), privateNode);
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(choreName), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        Run(std::string("ChorePlay('") + choreName + "')");
    }

    std::unique_ptr<Procedural_LookAt> mLook;
    Handle<Procedural_LookAt> mhLook;
};

// The look-at's value plays in the mixer of its own value type: a transform mixer named after
// the private node, or the skeleton-pose mixer for the host bone. Forcing a constraint reaches
// the look-at through either; -1 lets it weigh all its constraints again.
TEST_F(ChoreLookAtScriptApiTest, ForcingAConstraintReachesTheLookAtThroughTheMixerOfItsValue)
{
    const struct
    {
        const char* mpChore;
        bool mbPrivateNode;
        const char* mpMixer;
    } rows[] = {{"watch.chore", true, "head:procedural look"}, {"stare.chore", false, "SkeletonPose"}};
    for (const auto& row : rows)
    {
        PlayLookAt(row.mpChore, row.mbPrivateNode);
        // The value appears once the chore plays. Without it there would be no mixer for the calls
        // below to search.
        ASSERT_NE(mLook->GetLookAtValue(), nullptr) << row.mpChore;
        EXPECT_EQ(mLook->mForcedConstraintIndex, -1);
        const std::string call = std::string("ChoreForceLookAtConstraint('hero', '") + row.mpChore + "', ";
        // A mixer name that does not carry this look-at leaves the index at -1, so the call has to
        // match the mixer and not merely the agent and chore.
        Run(call + "'other', 1)");
        EXPECT_EQ(mLook->mForcedConstraintIndex, -1) << row.mpChore << ": a mixer without the look-at";
        // The constraint number is cut, so 1.9 forces constraint 1.
        Run(call + "'" + row.mpMixer + "', 1.9)");
        EXPECT_EQ(mLook->mForcedConstraintIndex, 1) << row.mpChore;
        Run(call + "'" + row.mpMixer + "', -1)");
        EXPECT_EQ(mLook->mForcedConstraintIndex, -1) << row.mpChore;
        // The call would force constraint 0, which differs from the current -1, so a wrongly
        // accepted chore name would show.
        Run(std::string("ChoreForceLookAtConstraint('hero', 'nothing.chore', '") + row.mpMixer + "', 0)");
        EXPECT_EQ(mLook->mForcedConstraintIndex, -1) << row.mpChore;
        // The same order as in TearDown, needed within the loop because the next row's PlayLookAt
        // replaces mLook and would destroy a look-at that is still playing.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mhLook.GetHandleObjectInfo()->SetObject(nullptr);
        mLook.reset();
    }
}
} // namespace
