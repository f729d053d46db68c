// Node kinds that play or hold: chore and exchange nodes on playback controllers (chores through
// fake services), wait and idle nodes, and the sequence and parallel composites.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "animation/PlaybackController.h"
#include "core/SystemTimer.h"
#include "dialog/DlgChoreServices.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeInstanceChore.h"
#include "dialog/DlgNodeInstanceSequence.h"
#include "dialog/DlgNodeInstanceWait.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "scene/Scene.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// What the fake chore system was asked.
struct ChoreLog
{
    // One create call as the fake saw it. Of the remap map it keeps just whether one was passed,
    // not its contents. The controller is a plain pointer that keeps nothing alive, so a test that
    // checks a controller after a stop holds its own Ptr.
    struct Played
    {
        Symbol chore;
        int32_t priority = 0;
        bool remap = false;
        PlaybackController* pController = nullptr;
    };
    std::vector<Played> played;
    // Chore flags by the CRC of the chore's name. The fake reads them with operator[], so a chore
    // that no test set up answers 0.
    std::map<uint64_t, uint32_t> flags;
    // Handed out for whichever chore asks, since the fake ignores the handle. A test has to fill
    // it before the first Update that starts the chore.
    std::vector<float> crossfade;
    std::vector<Symbol> attached;
    int released = 0;
    struct Idle
    {
        Symbol group;
        int32_t slot = 0;
        int32_t style = 0;
        float seconds = 0.0f;
    };
    std::vector<Idle> idles;
    std::vector<Symbol> stoppedGroups;
    // Given to each controller at the moment it is created, so a change made after that does not
    // reach one that already plays.
    float length = 5.0f;
};
// The fakes capture nothing and reach the running test's log through this pointer. They use it
// unchecked, so it has to be set for as long as FakeServices is installed.
ChoreLog* gpLog = nullptr;

// Chore services that play nothing: the calls that start, attach, release or stop something are
// written to the log, and the queries answer from it. A node instance can then be tested without a
// chore resource, and the test moves the controller's time and flags by hand.
DlgChoreServices FakeServices()
{
    DlgChoreServices s;
    // A named chore counts as loaded though no such resource exists; an empty handle is the one
    // case that fails.
    s.mpLoadChore = [](const Handle<Chore>& chore) { return !chore.IsEmpty(); };
    s.mpGetChoreFlags = [](const Handle<Chore>& chore) { return gpLog->flags[chore.GetObjectName().GetCRC()]; };
    s.mpCreateChoreInstance = [](const Handle<Chore>& chore, int32_t priority, const Map<String, String>* pRemap,
                                 PlaybackController* pController) {
        // The length matters to the fade-out: a chore that crossfades at 2.5 of these 5 seconds
        // fades over the remaining 2.5.
        pController->SetLength(gpLog->length);
        pController->SetPriority(priority);
        gpLog->played.push_back({chore.GetObjectName(), priority, pRemap != nullptr, pController});
    };
    s.mpGetCrossfadeKeys = [](const Handle<Chore>&, std::vector<float>& out) {
        out.insert(out.end(), gpLog->crossfade.begin(), gpLog->crossfade.end());
    };
    // A fixed name, so that a test can tell the generated chore from one the node brought along.
    s.mpMakeGeneratedChore = [] { return Handle<Chore>(Symbol("generated chore")); };
    s.mpAttachChore = [](PlaybackController*, const Handle<Chore>&, const Symbol& name) { gpLog->attached.push_back(name); };
    s.mpReleaseAttachedChore = [](PlaybackController*, const Symbol&) { ++gpLog->released; };
    s.mpPlayIdle = [](const Symbol& group, int32_t slot, const Handle<Chore>&, int32_t style, float seconds) {
        gpLog->idles.push_back({group, slot, style, seconds});
    };
    s.mpStopIdleGroup = [](const Symbol& group, int32_t, float) { gpLog->stoppedGroups.push_back(group); };
    return s;
}

// The clock the time conditions read while this fixture runs. It moves only when a test adds to
// it, so waits do not depend on how fast the machine is.
int64_t gTicks = 0;
int64_t Ticks()
{
    return gTicks;
}

} // namespace

class DlgPlayingNodes : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before everything here and torn down after it, because the
        // dialogs, handles and scripts the tests use rest on it.
        DlgRuntimeFixture::SetUp();
        StartScript();
        // The log has to be in place before a fake can be called, so it is set ahead of the
        // services.
        gpLog = &mLog;
        SetDlgChoreServices(FakeServices());
        mExecutor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
        // A global outlives the fixture object, so the ticks an earlier test added are cleared
        // here.
        gTicks = 0;
        DlgConditionInstanceTime::SetTickSource(&Ticks);
    }
    void TearDown() override
    {
        // Running instances are stopped while the fake services and the log are still in place, as
        // stopping a node may call them.
        mExecutor.StopAllInstances();
        // The runs hold their dialogs' handles: they go before the handle table does.
        mRuns.clear();
        DlgConditionInstanceTime::SetTickSource(nullptr);
        // The services are replaced before the log pointer is cleared. In the other order a late
        // call would reach a fake that dereferences a null log.
        SetDlgChoreServices(DlgChoreServices());
        gpLog = nullptr;
        // Controllers are reached through static calls and not through the fixture, so they are
        // killed and then collected here; otherwise those of one test could still be around in the
        // next.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        DlgRuntimeFixture::TearDown();
    }

    // Makes a bare node of the kind with just its name set. It belongs to no dialog until the
    // caller passes it to Chain or to a builder.
    template <class Kind>
    static Kind* Named(const char* name)
    {
        auto* p = new Kind();
        p->SetName(Symbol(name));
        return p;
    }

    // A node instance of a one-node chain in a run of the given kind.
    template <class Instance>
    Ptr<Instance> Make(const Handle<Dlg>& h, DlgNode* pNode, int32_t kind = DlgContext::eKind_Run)
    {
        // The instance is driven by the test's own Update calls and not by the executor, which
        // lets a test look at the state between two updates. Each call takes a new run with its
        // own ID, so two instances made from one node are two separate visits.
        Ptr<DlgContext> run(new DlgContext(h, kind, &mIDs));
        run->SetKind(kind);
        // Keeps the run alive after this method returns, because the instance goes on working in
        // it.
        mRuns.push_back(run);
        Ptr<DlgNodeInstance> made(pNode->CreateInstance(run.Get(), Handle<Dlg>()));
        // A node whose instance is of another class gives a null Ptr here, which is why some tests
        // assert on the result before they use it.
        return Ptr<Instance>(dynamic_cast<Instance*>(made.Get()));
    }

    // Runs from the node for the given frames; answers the run's node names.
    std::vector<Symbol> RunFrom(const Handle<Dlg>& h, DlgNode* pStart, int frames = 1)
    {
        // Unlike Make, this takes the whole path through the executor: a run is requested, started
        // at the node and updated, while a visitor notes the name of each node the run comes to.
        Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
        auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(mFactory);
        // Holds the visitor beyond the end of the run, which may finish inside the loop below; its
        // names are read after that.
        Ptr<DlgContextVisitor> keep(pOrder);
        // A start that fails answers -1. The check does not end the method, so the caller still
        // gets a list, and its own comparison then fails as well.
        EXPECT_NE(mExecutor.StartInstance(request, pStart->GetID(), false), -1);
        for (int i = 0; i < frames; ++i)
            mExecutor.Update();
        return pOrder->mNames;
    }

    // Tests unpack this by position, as in auto [pDlg, h, pSeq, a], so the order of the members is
    // part of its use.
    struct SequenceDlg
    {
        Dlg* pDlg;
        Handle<Dlg> h;
        DlgNodeSequence* pSeq;
        std::vector<DlgNode*> a;
    };
    // A dialog of the name whose one chain starts at a sequence node named "seq", with the node
    // after it when one is given.
    SequenceDlg AddSequenceDlg(const std::string& name, int32_t lifetime, bool shuffle = false,
                               DlgNode* pAfter = nullptr)
    {
        SequenceDlg d{nullptr, Handle<Dlg>(), nullptr, {}};
        d.h = AddDlg(name.c_str(), d.pDlg);
        d.pSeq = Named<DlgNodeSequence>("seq");
        d.pSeq->mLifetimeMode = lifetime;
        if (shuffle)
            d.pSeq->mPlaybackMode = DlgNodeSequence::eShuffle;
        // The sequence node is at a[0], where runs start; the node after it, when there is one, is
        // at a[1].
        d.a = pAfter ? Chain(*d.pDlg, {d.pSeq, pAfter}) : Chain(*d.pDlg, {d.pSeq});
        return d;
    }

    // Adds one element at the end of the node's list, with the given node heading the element's
    // own chain. Each call opens and finishes its own builder, so a test can also add an element
    // between two runs. The element is returned so that the caller can set its visibility script
    // or its ID.
    DlgNodeSequence::Element* AddElement(Dlg& dlg, DlgNodeSequence& node, int32_t repeat, DlgNode* pChainNode,
                                         int32_t position = DlgNodeSequence::Element::eUnspecified)
    {
        DlgBuilder build(dlg);
        auto* pElement = build.AddChild<DlgNodeSequence::Element>(node, node.mElements);
        pElement->mRepeat = repeat;
        pElement->mPlayPosition = position;
        build.Append(pChainNode, pElement, nullptr);
        // Finished on each call, so the dialog is complete again before the next run starts.
        build.Finish();
        return pElement;
    }

    ChoreLog mLog;
    DlgExecutor mExecutor;
    UID::Generator mIDs;
    dlgrt::NodeOrderFactory mFactory{true};
    // Runs made by Make, held until TearDown. Runs started by RunFrom are not in here; the
    // executor is told to stop those.
    std::vector<Ptr<DlgContext>> mRuns;
};

// ---- Chore nodes ----

TEST_F(DlgPlayingNodes, AChoreNodeWithoutAChoreCompletesAtOnce)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("nochore.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeChore>("c")});
    Ptr<DlgNodeInstanceChore> chore = Make<DlgNodeInstanceChore>(h, a[0]);
    ASSERT_NE(chore, nullptr);
    EXPECT_EQ(chore->Update(), eDlgNodeInstance_Done);
    EXPECT_EQ(chore->GetController(), nullptr);
    EXPECT_TRUE(mLog.played.empty());
    // The visit is counted even though nothing was played.
    EXPECT_EQ(chore->GetExecutionCount(a[0]->GetID()), 1);
}

TEST_F(DlgPlayingNodes, AChoreCrossfadesAtItsLastKeyOnceAndFadesOutOverWhatIsLeft)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("cross.dlog", pDlg);
    auto* pNode = Named<DlgNodeChore>("c");
    // The chore's name needs no resource behind it, since the fake loads whatever is named.
    pNode->mChore = Handle<Chore>(Symbol("walk.chore"));
    pNode->mPriority = 30;
    pNode->mLooping = true;
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    // Two keys, of which the later one counts: at 2.0 the chore is past the first and still runs,
    // and at 2.5 the node is done.
    mLog.crossfade = {1.0f, 2.5f};
    Ptr<DlgNodeInstanceChore> chore = Make<DlgNodeInstanceChore>(h, a[0]);
    DlgManager* pManager = DlgManager::GetManager();
    // No dialog manager runs in this test, so the chore has to start without one.
    EXPECT_EQ(pManager, nullptr);
    EXPECT_EQ(chore->Update(), eDlgNodeInstance_Running);
    ASSERT_EQ(mLog.played.size(), 1u);
    EXPECT_EQ(mLog.played[0].priority, 30);
    EXPECT_FALSE(mLog.played[0].remap);
    PlaybackController* pController = chore->GetController();
    ASSERT_NE(pController, nullptr);
    EXPECT_TRUE(pController->mFlags & PlaybackController::eFlagLooping);
    EXPECT_FALSE(pController->mFlags & PlaybackController::eFlagFadingIn) << "no fade-in without the chore's flag";
    EXPECT_FLOAT_EQ(chore->mCrossfadeTime, 2.5f);
    // Nothing advances the controller here; the test places its time by hand and then lets the
    // node look at it.
    pController->mTime = 2.0f;
    EXPECT_EQ(chore->Update(), eDlgNodeInstance_Running);
    pController->mTime = 2.5f;
    EXPECT_EQ(chore->Update(), eDlgNodeInstance_Done);
    // On the way out the chore moves one above the node's priority of 30.
    EXPECT_EQ(pController->mPriority, 31);
    EXPECT_TRUE(pController->mFlags & PlaybackController::eFlagFadingOut);
    EXPECT_FLOAT_EQ(pController->mFadeDuration, 5.0f - 2.5f);
    // The time goes back to 0 once it has been used, which is what keeps the crossfade from
    // happening a second time.
    EXPECT_FLOAT_EQ(chore->mCrossfadeTime, 0.0f);
}

TEST_F(DlgPlayingNodes, AFadingChoreStartsWithAFadeInAndStopsWithItsNode)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("fade.dlog", pDlg);
    auto* pNode = Named<DlgNodeChore>("c");
    pNode->mChore = Handle<Chore>(Symbol("fade.chore"));
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    // This bit in the chore's flags brings the fade-in of 0.25 seconds; the crossfade test leaves
    // the flags at 0 and gets none. It is set before the first Update, which is when the chore
    // starts.
    mLog.flags[Symbol("fade.chore").GetCRC()] = 0x2;
    Ptr<DlgNodeInstanceChore> chore = Make<DlgNodeInstanceChore>(h, a[0]);
    EXPECT_EQ(chore->Update(), eDlgNodeInstance_Running);
    // Stop makes the instance drop its controller, so the test needs a reference of its own to
    // read the flags afterwards.
    Ptr<PlaybackController> controller(chore->GetController());
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagFadingIn);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.25f);
    chore->Pause();
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagPaused);
    chore->Resume();
    EXPECT_FALSE(controller->mFlags & PlaybackController::eFlagPaused);
    chore->Stop();
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagDone) << "stopped and killed";
    EXPECT_EQ(chore->GetController(), nullptr);
}

TEST_F(DlgPlayingNodes, EvaluationRunsStartNoChore)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("evalchore.dlog", pDlg);
    auto* pNode = Named<DlgNodeChore>("c");
    pNode->mChore = Handle<Chore>(Symbol("x.chore"));
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    // Both evaluating kinds finish in one update, as if the chore had been played, and the log has
    // to stay empty for the two of them together.
    for (int32_t kind : {DlgContext::eKind_Evaluate, DlgContext::eKind_EvaluateAndCount})
    {
        Ptr<DlgNodeInstanceChore> chore = Make<DlgNodeInstanceChore>(h, a[0], kind);
        EXPECT_EQ(chore->Update(), eDlgNodeInstance_Done);
    }
    EXPECT_TRUE(mLog.played.empty());
}

// ---- Exchange nodes ----

TEST_F(DlgPlayingNodes, AnExchangePlaysItsChoreAtItsTruncatedPriorityWithTheRemap)
{
    // Pairs a stored float priority with the integer the chore is played at. The fraction is cut
    // towards zero, so 40.7 gives 40 and -2.9 gives -2, not -3.
    struct Case
    {
        float mPriority;
        int32_t mPlayed;
    };
    // A stored priority past the integer range plays at the range's end, a NaN at 0.
    const Case kCases[] = {{40.7f, 40},
                           {-2.9f, -2},
                           {1e30f, 2147483647},
                           {-1e30f, -2147483647 - 1},
                           {std::numeric_limits<float>::infinity(), 2147483647},
                           {std::numeric_limits<float>::quiet_NaN(), 0}};
    // Numbers the dialogs ex1.dlog, ex2.dlog and so on, so each row works on a dialog of its own.
    int32_t row = 0;
    for (const Case& c : kCases)
    {
        Dlg* pDlg = nullptr;
        Handle<Dlg> h = AddDlg(("ex" + std::to_string(++row) + ".dlog").c_str(), pDlg);
        auto* pNode = Named<DlgNodeExchange>("ex");
        pNode->mhChore = Handle<Chore>(Symbol("talk.chore"));
        pNode->mPriority = c.mPriority;
        std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
        Ptr<DlgNodeInstanceExchange> exchange = Make<DlgNodeInstanceExchange>(h, a[0]);
        // The log grows over all rows, so each row checks that exactly one entry was added and
        // then looks at the last.
        const size_t before = mLog.played.size();
        EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Running) << c.mPriority;
        ASSERT_EQ(mLog.played.size(), before + 1) << c.mPriority;
        EXPECT_EQ(mLog.played.back().priority, c.mPlayed) << c.mPriority;
        EXPECT_TRUE(mLog.played.back().remap);
        EXPECT_FALSE(exchange->GetController()->mFlags & PlaybackController::eFlagLooping);
    }
    // Attaching belongs to generated chores; an exchange that names its own chore attaches
    // nothing.
    EXPECT_TRUE(mLog.attached.empty());
}

TEST_F(DlgPlayingNodes, AnExchangeWithLinesButNoChoreGetsAGeneratedOne)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("gen.dlog", pDlg);
    // A symbol holds a hash of the name, so the text has to be recorded for the console line to
    // show it.
    ResourceAddressRegistry::RecordNameText(Symbol("gen.dlog"), "gen.dlog");
    // Differs from the resource name on purpose: a console line built from the stored name would
    // fail the search further down.
    pDlg->mName = "Greeting";
    auto* pNode = Named<DlgNodeExchange>("ex");
    for (int32_t id : {1, 2})
    {
        // The line is stored under the same ID that the entry refers to. An exchange with line
        // entries and no chore is the case that gets a generated one.
        DlgLine& line = pNode->GetOrCreateLines()->mLines[id];
        line.miUniqueID = id;
        pNode->mEntries.Add(DlgNodeExchange::Entry{id, DlgNodeExchange::Entry::eLine});
    }
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    Ptr<DlgNodeInstanceExchange> exchange = Make<DlgNodeInstanceExchange>(h, a[0]);
    EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Running);
    ASSERT_EQ(mLog.played.size(), 1u);
    EXPECT_EQ(mLog.played[0].chore, Symbol("generated chore"));
    // The generated chore is played at this fixed priority and without a remap, whereas a chore
    // named by the node takes the node's priority and a remap.
    EXPECT_EQ(mLog.played[0].priority, 9900);
    EXPECT_FALSE(mLog.played[0].remap);
    // Taken now because the exchange lets go of its controller when it finishes, and the flags are
    // read after that.
    Ptr<PlaybackController> controller(exchange->GetController());
    EXPECT_TRUE(controller->mFlags & 0x400000u);
    EXPECT_EQ(mLog.attached, std::vector<Symbol>{Symbol("Exchange-generated chore")});
    // The console names the dialog's resource (not its stored name) and the node's name as a number.
    const std::string expected = "gen.dlog " + std::string(Symbol("ex").AsDecimalString().c_str());
    // Exactly one console line has to match, so a message that is missing fails just as one
    // printed twice does.
    EXPECT_EQ(std::count_if(mLines.begin(), mLines.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
              1)
        << expected;
    EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Running);
    // Stands in for the chore reaching its end. The node sees it on its next update, drops the
    // controller and releases the attached chore once.
    controller->mFlags |= PlaybackController::eFlagDone;
    EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Done);
    EXPECT_EQ(exchange->GetController(), nullptr);
    EXPECT_EQ(mLog.released, 1);
    EXPECT_FALSE(controller->mFlags & 0x100000u) << "a finished chore is not stopped";
}

TEST_F(DlgPlayingNodes, StoppingAPlayingExchangeMarksAndKillsItsController)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("stopex.dlog", pDlg);
    auto* pNode = Named<DlgNodeExchange>("ex");
    pNode->mhChore = Handle<Chore>(Symbol("talk.chore"));
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    Ptr<DlgNodeInstanceExchange> exchange = Make<DlgNodeInstanceExchange>(h, a[0]);
    EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Running);
    Ptr<PlaybackController> controller(exchange->GetController());
    exchange->Stop();
    // This mark tells a stopped exchange from one that ended by itself: the generated-chore test
    // checks that it is absent after a normal end.
    EXPECT_TRUE(controller->mFlags & 0x100000u);
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagDone);
    EXPECT_EQ(exchange->GetController(), nullptr);
}

TEST_F(DlgPlayingNodes, AnExchangeOfNotesOnlyOrAStoppedOneStartsNothing)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("notes.dlog", pDlg);
    auto* pNode = Named<DlgNodeExchange>("ex");
    Note* pNote = nullptr;
    // AddNote answers the new note's ID, which the entry stores together with its type. With no
    // line among the entries there is nothing to generate a chore for.
    pNode->mEntries.Add(DlgNodeExchange::Entry{pNode->GetOrCreateNotes()->AddNote(&pNote), DlgNodeExchange::Entry::eNote});
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    Ptr<DlgNodeInstanceExchange> exchange = Make<DlgNodeInstanceExchange>(h, a[0]);
    EXPECT_EQ(exchange->Update(), eDlgNodeInstance_Done);
    Ptr<DlgNodeInstanceExchange> found = Make<DlgNodeInstanceExchange>(h, a[0]);
    // A stop asked for before the first update wins over the node's own work: the answer is
    // Stopped, where the same node otherwise gives Done.
    found->RequestStop();
    EXPECT_EQ(found->Update(), eDlgNodeInstance_Stopped);
    EXPECT_TRUE(mLog.played.empty());
}

// ---- Wait and idle ----

TEST_F(DlgPlayingNodes, AWaitHoldsForItsTimeAndNotWhilePaused)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("wait.dlog", pDlg);
    auto* pNode = Named<DlgNodeWait>("w");
    auto* pTime = new DlgConditionTime();
    pTime->mSeconds = 2.0f;
    pNode->AddCondition(pTime);
    auto* pEmpty = Named<DlgNodeWait>("empty");
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode, pEmpty});
    Ptr<DlgNodeInstanceWait> empty = Make<DlgNodeInstanceWait>(h, a[1]);
    EXPECT_EQ(empty->Update(), eDlgNodeInstance_Done) << "no conditions: done on the first update";

    Ptr<DlgNodeInstanceWait> wait = Make<DlgNodeInstanceWait>(h, a[0]);
    // Turns seconds into clock ticks. The cast drops any fraction of a tick, so the steps in these
    // tests end clearly before or after the limit and not right on it.
    const auto advance = [](double seconds) { gTicks += int64_t(seconds / SystemTimer::GetSecondsPerTick()); };
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running);
    advance(1.0);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running);
    wait->Pause();
    // These ten seconds are five times the wait, so counting them would end it at once. After
    // Resume the total is still 1.0, and the next 1.5 brings it to 2.5, past the 2.0 asked for.
    advance(10.0);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running);
    wait->Resume();
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running) << "paused time does not count";
    advance(1.5);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Done);
    float remaining = 0.0f;
    float duration = 0.0f;
    int32_t id = 0;
    // The time can still be asked for after the wait is over, and the duration is the condition's
    // own, without the paused seconds.
    ASSERT_TRUE(wait->GetTimeInfo(id, remaining, duration));
    EXPECT_FLOAT_EQ(duration, 2.0f);
    Ptr<DlgNodeInstanceWait> eval = Make<DlgNodeInstanceWait>(h, a[0], DlgContext::eKind_Evaluate);
    EXPECT_EQ(eval->Update(), eDlgNodeInstance_Done) << "evaluations do not wait";
}

// A wait's time runs at the time scale of the scene that is shown: twice as fast in a scene at
// scale 2, and at its own pace again once that scene is hidden.
TEST_F(DlgPlayingNodes, AWaitsTimeRunsAtTheShownScenesTimeScale)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("scaledwait.dlog", pDlg);
    auto* pNode = Named<DlgNodeWait>("w");
    auto* pTime = new DlgConditionTime();
    pTime->mSeconds = 2.0f;
    pNode->AddCondition(pTime);
    std::vector<DlgNode*> a = Chain(*pDlg, {pNode});
    const auto advance = [](double seconds) { gTicks += int64_t(seconds / SystemTimer::GetSecondsPerTick()); };
    Scene scene;
    scene.mName = "fast.scene";
    scene.Open();
    // The test relies on its scene being the one whose time scale is used, so it makes sure that
    // no other scene lies below it.
    ASSERT_EQ(Scene::GetBottomScene().Get(), &scene);
    scene.mTimeScale = 2.0f;
    Ptr<DlgNodeInstanceWait> wait = Make<DlgNodeInstanceWait>(h, a[0]);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running);
    // Scene time adds up slice by slice: 0.75 at scale 2 gives 1.5, 0.25 at scale 1 brings it to
    // 1.75, and 0.2 at scale 2 makes 2.15. An update follows each step before the scale changes,
    // so that each slice is counted at the scale it ran under.
    advance(0.75);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running) << "1.5 scene seconds";
    scene.SetHidden(true);
    advance(0.25);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Running) << "hidden: 1.75 seconds";
    scene.SetHidden(false);
    advance(0.2);
    EXPECT_EQ(wait->Update(), eDlgNodeInstance_Done) << "2.15 seconds";
    // Closed before the local object goes out of scope, so that the list of open scenes does not
    // keep a scene that is gone.
    scene.Close();
}

TEST_F(DlgPlayingNodes, IdleNodesPlayInTheRunsGroupWithDefaultsOrOverrides)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("idle.dlog", pDlg);
    auto* pDefaults = Named<DlgNodeIdle>("defaults");
    pDefaults->mIdleSlot = 3;
    auto* pOverride = Named<DlgNodeIdle>("override");
    pOverride->mOverrideOptionTime = DlgNodeIdle::eOverride;
    // An override of 0 is a real value and has to arrive as 0; the node without overrides passes
    // -1 instead.
    pOverride->mTransitionTimeOverride = 0.0f;
    pOverride->mOverrideOptionStyle = DlgNodeIdle::eOverride;
    pOverride->mTransitionStyleOverride = 4;
    std::vector<DlgNode*> a = Chain(*pDlg, {pDefaults, pOverride});
    // The group name is built from the run's ID. Starting at 12 gives the two runs made below 12
    // and 13, hence DlgContext12 and DlgContext13.
    mIDs.miNextUniqueID = 12;
    Ptr<DlgNodeInstanceIdle> first = Make<DlgNodeInstanceIdle>(h, a[0]);
    EXPECT_EQ(first->Update(), eDlgNodeInstance_Done);
    Ptr<DlgNodeInstanceIdle> second = Make<DlgNodeInstanceIdle>(h, a[1]);
    EXPECT_EQ(second->Update(), eDlgNodeInstance_Done);
    ASSERT_EQ(mLog.idles.size(), 2u);
    EXPECT_EQ(mLog.idles[0].group, Symbol("DlgContext12"));
    EXPECT_EQ(mLog.idles[0].slot, 3);
    EXPECT_EQ(mLog.idles[0].style, 1);
    EXPECT_FLOAT_EQ(mLog.idles[0].seconds, -1.0f);
    EXPECT_EQ(mLog.idles[1].group, Symbol("DlgContext13"));
    EXPECT_EQ(mLog.idles[1].style, 4);
    EXPECT_FLOAT_EQ(mLog.idles[1].seconds, 0.0f);
    // An evaluating run finishes the node but asks for no idle, so the log stays at two.
    Ptr<DlgNodeInstanceIdle> eval = Make<DlgNodeInstanceIdle>(h, a[0], DlgContext::eKind_EvaluateAndCount);
    EXPECT_EQ(eval->Update(), eDlgNodeInstance_Done);
    EXPECT_EQ(mLog.idles.size(), 2u);
}

// ---- Sequence ----

TEST_F(DlgPlayingNodes, ASequenceLoopsThroughItsElementsByTheirRepeatCounts)
{
    auto [pDlg, h, pSeq, a] = AddSequenceDlg("seq.dlog", DlgNodeSequence::eLooping);
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e1"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eTwo, Named<DlgNodeText>("e2"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e3"));
    std::vector<Symbol> played;
    // Each visit is a new run, so the place in the cycle has to outlive the run. One cycle is 1 +
    // 2 + 1 = 4 visits, e1 e2 e2 e3, and the last two of the six visits open the next one.
    for (int visit = 0; visit < 6; ++visit)
    {
        std::vector<Symbol> names = RunFrom(h, a[0]);
        ASSERT_EQ(names.size(), 2u);
        // The first name is the sequence node itself and the second is the node heading the
        // element that was picked.
        played.push_back(names[1]);
    }
    EXPECT_EQ(played, dlgrt::Names({"e1", "e2", "e2", "e3", "e1", "e2"}));
}

TEST_F(DlgPlayingNodes, ASingleSequenceFinishesAndAnUnknownRepeatNeverPlays)
{
    auto [pDlg, h, pSeq, a] =
        AddSequenceDlg("single.dlog", DlgNodeSequence::eSingleSequence, false, Named<DlgNodeNotes>("after"));
    // The first element in the list has a repeat value outside the known ones; it is skipped and
    // does not hold up the element behind it.
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eMaxPlusOne, Named<DlgNodeText>("never"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("once"));
    EXPECT_EQ(RunFrom(h, a[0]), dlgrt::Names({"seq", "once", "after"}));
    // Finished: the node reports itself hidden and is passed over.
    EXPECT_EQ(RunFrom(h, a[0]), dlgrt::Names({"after"}));
}

TEST_F(DlgPlayingNodes, RepeatFinalKeepsPlayingTheLastElement)
{
    // Shuffling is on, yet the outcome is fixed, because both elements are pinned, one to the
    // front and one to the end, and none is left in between to be mixed.
    auto [pDlg, h, pSeq, a] = AddSequenceDlg("final.dlog", DlgNodeSequence::eSingleSequenceRepeatFinal, true);
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("first"),
               DlgNodeSequence::Element::eFirst);
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("last"),
               DlgNodeSequence::Element::eLast);
    std::vector<Symbol> played;
    for (int visit = 0; visit < 4; ++visit)
        played.push_back(RunFrom(h, a[0]).back());
    // The last element has a repeat of one and still plays on the third and fourth visits: the
    // mode overrides its count once the sequence is through.
    EXPECT_EQ(played, dlgrt::Names({"first", "last", "last", "last"}));
}

// A pick tests the current element once, or takes what the advance found, and a use tests it once
// more to see whether it can still play. Each instance's start-up query picks too (the executor's
// start check makes one instance, the run another). An element whose visibility script answers
// otherwise on each run is played on what the pick saw.
TEST_F(DlgPlayingNodes, ASequencePicksAnElementOnOneTestOfItsVisibility)
{
    // The script counts its own runs in a global, so a row checks both what was played and how
    // many tests that took. In the third row odd runs answer true and even ones false, so an extra
    // or a missing test would also change what is seen.
    const struct
    {
        int32_t mRepeat;
        const char* mpScript;
        int mRuns;
        std::vector<Symbol> mPlayed;
    } rows[] = {
        {DlgNodeSequence::Element::eOne, "SeqVisRuns = SeqVisRuns + 1 return true", 5, dlgrt::Names({"seq", "e"})},
        {DlgNodeSequence::Element::eIndefinitely, "SeqVisRuns = SeqVisRuns + 1 return true", 4,
         dlgrt::Names({"seq", "e"})},
        {DlgNodeSequence::Element::eIndefinitely, "SeqVisRuns = SeqVisRuns + 1 return SeqVisRuns % 2 == 1", 7,
         dlgrt::Names({"seq", "e"})},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        auto [pDlg, h, pSeq, a] = AddSequenceDlg("seqvis" + std::to_string(++n) + ".dlog", DlgNodeSequence::eLooping);
        AddElement(*pDlg, *pSeq, row.mRepeat, Named<DlgNodeText>("e"))->mVisCond.mScriptVisCond = row.mpScript;
        // Set after the dialog is built and right before the run, so the count covers that run
        // alone, including the executor's start check.
        Run("SeqVisRuns = 0");
        EXPECT_EQ(RunFrom(h, a[0]), row.mPlayed) << row.mpScript;
        EXPECT_EQ(Eval("SeqVisRuns"), std::to_string(row.mRuns)) << row.mRepeat << " " << row.mpScript;
    }
}

// Each shuffled cycle plays every middle element once, and a new cycle never opens with the element
// that closed the one before; a lone middle element is taken although it closed the last cycle.
TEST_F(DlgPlayingNodes, AShuffleNeverOpensACycleWithTheElementThatClosedTheLastOne)
{
    // The rows cover a cycle made of middle elements alone, one behind a fixed first element, and
    // one with a single middle element, where repeating it cannot be avoided.
    const struct
    {
        std::vector<const char*> mFirst;
        std::vector<const char*> mMiddle;
    } rows[] = {
        {{}, {"m1", "m2", "m3"}},
        {{"f"}, {"m1", "m2"}},
        {{"f"}, {"m"}},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        auto [pDlg, h, pSeq, a] =
            AddSequenceDlg("shuffle" + std::to_string(++n) + ".dlog", DlgNodeSequence::eLooping, true);
        for (const char* name : row.mFirst)
            AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>(name),
                       DlgNodeSequence::Element::eFirst);
        for (const char* name : row.mMiddle)
            AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>(name));
        // Each element plays once, so a cycle is as many visits as there are elements. Eight
        // cycles give 24, 24 and 16 visits, since one lucky shuffle would prove little.
        const size_t cycle = row.mFirst.size() + row.mMiddle.size();
        std::vector<Symbol> played;
        for (size_t visit = 0; visit < cycle * 8; ++visit)
            played.push_back(RunFrom(h, a[0]).back());
        for (size_t start = 0; start < played.size(); start += cycle)
        {
            std::vector<Symbol> got(played.begin() + std::ptrdiff_t(start),
                                    played.begin() + std::ptrdiff_t(start + cycle));
            for (size_t i = 0; i < row.mFirst.size(); ++i)
                EXPECT_EQ(got[i], Symbol(row.mFirst[i])) << n;
            std::vector<Symbol> middle(got.begin() + std::ptrdiff_t(row.mFirst.size()), got.end());
            std::vector<Symbol> want;
            for (const char* name : row.mMiddle)
                want.push_back(Symbol(name));
            // The order inside a cycle is random, so both lists are sorted and compared by
            // content: an element that is missing or played twice still shows.
            std::sort(middle.begin(), middle.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(middle, want) << n << " cycle at " << start;
            // The first cycle has none before it to compare with, and a lone middle element has to
            // open each cycle.
            if (start > 0 && row.mMiddle.size() > 1)
            {
                // Compares the first middle element of this cycle with the last visit of the one
                // before. In the second row, for the cycle starting at 3, that is visit 4 against
                // visit 2; visit 3 is the fixed first element.
                EXPECT_NE(played[start + row.mFirst.size()], played[start - 1]) << n << " cycle at " << start;
            }
        }
    }
}

// Two elements that carry one id (a damaged or hand-made file): the first-pick guard of the next
// shuffle finds no other candidate and takes one, instead of drawing for ever.
TEST_F(DlgPlayingNodes, AShuffleOfElementsThatShareAnIdEnds)
{
    auto [pDlg, h, pSeq, a] = AddSequenceDlg("shuffledup.dlog", DlgNodeSequence::eLooping, true);
    DlgNodeSequence::Element* pOne = AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eIndefinitely,
                                                Named<DlgNodeText>("one"));
    DlgNodeSequence::Element* pTwo = AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eIndefinitely,
                                                Named<DlgNodeText>("two"));
    // The builder is done with both elements by now, so the shared ID is written over the second
    // one by hand.
    pTwo->mDlgObjID = pOne->mDlgObjID;
    Ptr<DlgNodeInstanceSequence> seq = Make<DlgNodeInstanceSequence>(h, a[0]);
    ASSERT_NE(seq, nullptr);
    // The first shuffle records the shared id as the one that closed it; the next has only it.
    seq->ResetElements();
    seq->ResetElements();
    // Sharing an ID does not drop an element: both are still in the order after the second
    // shuffle.
    EXPECT_EQ(seq->mElemInstances.size(), 2u);
}

// An element that is hidden when its turn comes is passed over for the rest of the cycle.
TEST_F(DlgPlayingNodes, ASequencePassesOverAHiddenElement)
{
    auto [pDlg, h, pSeq, a] = AddSequenceDlg("seqhidden.dlog", DlgNodeSequence::eLooping);
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e1"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e2"))->mVisCond.mScriptVisCond =
        "return SeqShowE2";
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e3"));
    Run("SeqShowE2 = false");
    std::vector<Symbol> played;
    // The second visit finds e2 hidden and goes on to e3 in the same visit, so hiding an element
    // costs no visit.
    for (int visit = 0; visit < 2; ++visit)
        played.push_back(RunFrom(h, a[0]).back());
    // Shown again after it was passed over: the cycle does not go back for it.
    Run("SeqShowE2 = true");
    // After e3 the cycle was complete, so this visit opens a new one with e1; e2 gets its turn on
    // the visit after that, now that its script answers true.
    played.push_back(RunFrom(h, a[0]).back());
    played.push_back(RunFrom(h, a[0]).back());
    EXPECT_EQ(played, dlgrt::Names({"e1", "e3", "e1", "e2"}));
}

// A saved play order that no longer matches the node's elements (an edited dialog) is replaced by
// a fresh cycle on the next visit.
TEST_F(DlgPlayingNodes, ASavedOrderThatNoLongerMatchesTheNodeIsRebuilt)
{
    auto [pDlg, h, pSeq, a] = AddSequenceDlg("seqedit.dlog", DlgNodeSequence::eLooping);
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e1"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e2"));
    EXPECT_EQ(RunFrom(h, a[0]).back(), Symbol("e1"));
    AddElement(*pDlg, *pSeq, DlgNodeSequence::Element::eOne, Named<DlgNodeText>("e3"));
    // Going on with the old order would give e2 here. Starting over gives e1, and the following
    // visit shows that the new cycle then advances as usual.
    EXPECT_EQ(RunFrom(h, a[0]).back(), Symbol("e1")) << "three elements against a saved order of two";
    EXPECT_EQ(RunFrom(h, a[0]).back(), Symbol("e2"));
}

// ---- Parallel ----

TEST_F(DlgPlayingNodes, AnEmptyParallelPassesInTwoUpdates)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("par0.dlog", pDlg);
    auto* pPar = Named<DlgNodeParallel>("par");
    std::vector<DlgNode*> a = Chain(*pDlg, {pPar});
    Ptr<DlgNodeInstanceParallel> par = Make<DlgNodeInstanceParallel>(h, a[0]);
    // With no element to run, the first update still answers Running, so code that updates a
    // parallel once cannot take it as passed.
    EXPECT_EQ(par->Update(), eDlgNodeInstance_Running);
    EXPECT_EQ(par->Update(), eDlgNodeInstance_Done);
}

// The downstream test searches each element's chain from its first node on, all elements and
// then the nodes after the parallel sharing the node's one evaluation budget.
TEST_F(DlgPlayingNodes, AParallelLooksDownstreamFromEachElementsFirstNodeOnOneBudget)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("pardown.dlog", pDlg);
    auto* pPar = Named<DlgNodeParallel>("par");
    std::vector<DlgNode*> a = Chain(*pDlg, {pPar});
    DlgBuilder build(*pDlg);
    auto* pPlain = build.AddChild<DlgNodeParallel::PElement>(*pPar, pPar->mPElements);
    build.Append(Named<DlgNodeText>("plain"), pPlain, nullptr);
    auto* pTalk = build.AddChild<DlgNodeParallel::PElement>(*pPar, pPar->mPElements);
    build.Append(Named<DlgNodeExchange>("talk"), pTalk, nullptr);
    build.Finish();
    DlgDownstreamVisibilityConditions& downstream = pPar->mVisCond.mDownstreamVisCond;
    // A node type is bit number type minus one in these flags. With this bit alone set, the text
    // node in the first element does not count as a match but still uses up an evaluation.
    downstream.mNodeTypeFlags.mFlags = 1u << (eDlgNode_Exchange - 1);
    Ptr<DlgNodeInstanceParallel> par = Make<DlgNodeInstanceParallel>(h, a[0]);
    ASSERT_EQ(par->mElemInstances.size(), 2u);

    const struct
    {
        int32_t mBudget;
        bool mVisible;
    } rows[] = {
        {-999, true}, // no limit: the exchange heading the second element counts
        {2, true},    // one evaluation for each element's first node
        {1, false},   // the first element spends the only one
    };
    for (const auto& row : rows)
    {
        // The same instance is asked again with another budget, so the limit has to be read on
        // each call and the count starts fresh each time.
        downstream.mMaxNumNodeEvals = row.mBudget;
        EXPECT_EQ(par->IsDownstreamVisible(), row.mVisible) << row.mBudget;
    }
    // The limit is lifted again, so that the false answer below comes from there being no exit and
    // not from a budget that ran out.
    downstream.mMaxNumNodeEvals = -999;
    downstream.mNodeTypeFlags.mFlags = 1u << (eDlgNode_Exit - 1);
    EXPECT_FALSE(par->IsDownstreamVisible()) << "no exit in any element or after the node";
}

TEST_F(DlgPlayingNodes, AParallelWaitsForItsLongestChainAndStopsThemAll)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("par.dlog", pDlg);
    auto* pPar = Named<DlgNodeParallel>("par");
    std::vector<DlgNode*> a = Chain(*pDlg, {pPar});
    DlgBuilder build(*pDlg);
    auto* pSlow = build.AddChild<DlgNodeParallel::PElement>(*pPar, pPar->mPElements);
    auto* pHold = Named<DlgNodeWait>("hold");
    // Nothing in this test gives the input, so this chain keeps the parallel running until it is
    // stopped.
    pHold->AddCondition(new DlgConditionInput());
    build.Append(pHold, pSlow, nullptr);
    auto* pQuick = build.AddChild<DlgNodeParallel::PElement>(*pPar, pPar->mPElements);
    build.Append(Named<DlgNodeText>("quick"), pQuick, nullptr);
    auto* pHidden = build.AddChild<DlgNodeParallel::PElement>(*pPar, pPar->mPElements);
    pHidden->mVisCond.mScriptVisCond = "false";
    build.Append(Named<DlgNodeText>("hidden"), pHidden, nullptr);
    build.Finish();
    Ptr<DlgNodeInstanceParallel> par = Make<DlgNodeInstanceParallel>(h, a[0]);
    // Visibility is settled when the instance is made: the count is already two before the first
    // Update.
    EXPECT_EQ(par->mElemInstances.size(), 2u) << "a hidden element takes no part";
    EXPECT_EQ(par->Update(), eDlgNodeInstance_Running);
    // The text chain has nothing to wait for, so it is the held chain that keeps the answer at
    // Running.
    EXPECT_EQ(par->Update(), eDlgNodeInstance_Running);
    EXPECT_NE(par->GetChildDlgInstance(), nullptr) << "the first element's run is shown";
    // Stopping reaches the chain that still waits. Its condition is not met even now, yet the next
    // update answers Done.
    par->Stop();
    EXPECT_EQ(par->Update(), eDlgNodeInstance_Done);
}
