// The dialog manager (start-up, deferred stops, begin and end of runs) and choices at run time
// (offering, presentation, selection into jumps wrapped by pre- and post-choice chains).
#include <gtest/gtest.h>

#include <set>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/SystemTimer.h"
#include "dialog/DlgChoicePresentation.h"
#include "dialog/DlgChoices.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeInstanceWait.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "meta/TextAlignment.h"
#include "scene/PreloadPackage.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "scene/SceneServices.h"

namespace
{
// Asks the manager to stop runs when it sees a node of the given name, and notes whether each
// run was still there right after the request.
class Stopper : public DlgContextVisitor
{
public:
    // All the stops are asked for from inside a node visit, and so while the manager is updating
    // when the visit comes from its Update. The answers land in mStillThere at the same index as
    // their ids in mStops.
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override
    {
        if (!instance->GetNode() || instance->GetNode()->mName != mTrigger)
            return;
        DlgManager* pManager = DlgManager::GetManager();
        for (int32_t id : mStops)
        {
            pManager->StopInstance(id, true, false);
            // Looking the run up right after the request tells a stop that was put off (still
            // found, true) from one carried out at once (null, false).
            mStillThere.push_back(pManager->FindInstance(id) != nullptr);
        }
    }
    Symbol mTrigger;
    std::vector<int32_t> mStops;
    std::vector<bool> mStillThere;
};
struct StopperFactory : DlgContextVisitorFactory
{
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new Stopper()); }
};
} // namespace

namespace
{
// Each choice waits on an input of its own.
void WaitOnInput(std::initializer_list<DlgChoice*> choices)
{
    for (DlgChoice* pChoice : choices)
        pChoice->AddCondition(new DlgConditionInput());
}
} // namespace

// Brings the dialog system up and down around each test. The four recorders append the run ids
// that their callbacks are given, so a test can compare which runs were announced, how often and
// in what order.
class DlgManagerTest : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        StartScript();
        PropertySet info;
        info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
        WriteObject("dialog_system_info.prop", info);
        // The reset comes after the file is written and before the start, so that the version is
        // taken from this file and not from an answer left by an earlier test.
        ResetDlgSystemSwitchForTests();
        // The manager registers the kinds itself.
        DlgNodeClassInfo::ClearAll();
        DlgChildClassInfo::ClearAll();
        DlgManager::StartDialogSystem();
        InstallDialogHooks();
        mpManager = DlgManager::GetManager();
        ASSERT_NE(mpManager, nullptr);
        DlgManager::DialogBeginCallbacks().Add(new dlgrt::IntRecorder(&mBegins));
        DlgManager::DialogEndCallbacks().Add(new dlgrt::IntRecorder(&mEnds));
        DlgManager::ChoicesAvailableCallbacks().Add(new dlgrt::IntRecorder(&mAvailable));
        DlgManager::ChoicesChangedCallbacks().Add(new dlgrt::IntRecorder(&mChanged));
    }
    void TearDown() override
    {
        DlgManager::ShutdownDialogSystem();
        // The recorders in these callback lists point at vectors of this fixture. The lists are
        // reached through static calls and can outlive it, so they have to be emptied before the
        // fixture is destroyed.
        DlgManager::ResetCallbacks();
        ResetDlgSystemSwitchForTests();
        DlgRuntimeFixture::TearDown();
    }

    // Makes a node that carries the given name, which is what dlgrt::NodeOrder notes and the tests
    // compare. The raw pointer is then put into a dialog through Chain or DlgBuilder::Append.
    template <class Kind>
    static Kind* Named(const char* name)
    {
        auto* p = new Kind();
        p->SetName(Symbol(name));
        return p;
    }

    // Starts a run at the node (not yet updated); answers its id.
    int32_t Start(const Handle<Dlg>& h, DlgNode* pStart, dlgrt::NodeOrder** ppOrder = nullptr)
    {
        // The visitor is added to the request before StartInstance, so that it sees the run from
        // its first node on.
        Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run));
        auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(mFactory);
        // The pointer handed out here is a plain one. A caller that reads the order after the run
        // may have ended holds a Ptr of its own to the visitor, as the tests do with their keep
        // variables.
        if (ppOrder)
            *ppOrder = pOrder;
        return mpManager->StartInstance(request, pStart->GetID(), false);
    }

    // Adds a choice to the node and hangs the chain from it. The first node is appended under the
    // choice, each later one after the node before it: for {A, B} the calls are Append(A, choice,
    // null) and Append(B, null, A). An empty list leaves the choice without a chain.
    DlgChoice* AddChoice(Dlg& dlg, DlgNodeChoices& node, std::initializer_list<DlgNode*> chain)
    {
        DlgBuilder build(dlg);
        DlgChoice* pChoice = build.AddChild<DlgChoice>(node, node.mChoices);
        DlgNode* pLast = nullptr;
        for (DlgNode* pNode : chain)
            pLast = build.Append(pNode, pLast ? nullptr : pChoice, pLast);
        build.Finish();
        return pChoice;
    }
    // Builds its chain as AddChoice does, but for a child type and a set chosen by the caller. The
    // two have to belong together: DlgChoicesChildPre goes with mPreChoice and DlgChoicesChildPost
    // with mPostChoice.
    template <class Child, class Set>
    Child* AddWrap(Dlg& dlg, DlgNodeChoices& node, Set& set, std::initializer_list<DlgNode*> chain)
    {
        DlgBuilder build(dlg);
        Child* pChild = build.AddChild<Child>(node, set);
        DlgNode* pLast = nullptr;
        for (DlgNode* pNode : chain)
            pLast = build.Append(pNode, pLast ? nullptr : pChild, pLast);
        build.Finish();
        return pChild;
    }

    // A chain for each of two runs: its choices node, then a wait that input holds.
    std::pair<std::vector<DlgNode*>, std::vector<DlgNode*>> HeldChains(Dlg& dlg, DlgNodeChoices* pFirst,
                                                                        DlgNodeChoices* pSecond)
    {
        std::vector<DlgNode*> a = Chain(dlg, {pFirst, Named<DlgNodeWait>("holdA")});
        std::vector<DlgNode*> b = Chain(dlg, {pSecond, Named<DlgNodeWait>("holdB")});
        // Index 1 is the wait in both chains. Each wait gets an input condition of its own, so
        // both runs stay alive over many frames and one can be released without the other.
        for (DlgNode* pHold : {a[1], b[1]})
            static_cast<DlgNodeWait*>(pHold)->AddCondition(new DlgConditionInput());
        return {a, b};
    }

    // A choice whose chain is one logic node of the name, met a second after it is offered.
    DlgChoice* AddTimedChoice(Dlg& dlg, DlgNodeChoices& node, const char* name)
    {
        auto* pSecond = new DlgConditionTime();
        pSecond->mSeconds = 1.0f;
        DlgChoice* pChoice = AddChoice(dlg, node, {Named<DlgNodeLogic>(name)});
        pChoice->AddCondition(pSecond);
        return pChoice;
    }

    // The input that the run's one offered choice waits on.
    static void OnlyOfferedInput(DlgInstance& run, int32_t& input)
    {
        // The fatal checks return from this helper only, not from the test. A caller that must not
        // go on with an unset input wraps the call in ASSERT_NO_FATAL_FAILURE.
        DlgChoiceArray offered;
        DlgChoiceLists::GetActiveChoices(run, offered);
        ASSERT_EQ(offered.GetSize(), 1);
        ASSERT_TRUE(offered[0]->GetInputID(input));
    }

    // A chain of the choices node, then a wait that input holds.
    std::vector<DlgNode*> ChoicesThenHold(Dlg& dlg, DlgNodeChoices* pChoices)
    {
        std::vector<DlgNode*> a = Chain(dlg, {pChoices, Named<DlgNodeWait>("hold")});
        static_cast<DlgNodeWait*>(a[1])->AddCondition(new DlgConditionInput());
        return a;
    }

    // The tests unpack this with structured bindings, which go by position: pDlg, h, pChoices, a.
    // Adding a field breaks those bindings, and swapping two of them gives the names other values.
    // In a, index 0 is the choices node and index 1 the held wait.
    struct ChoicesDlg
    {
        Dlg* pDlg;
        Handle<Dlg> h;
        DlgNodeChoices* pChoices;
        std::vector<DlgNode*> a;
    };
    // A dialog of the name whose one chain is a choices node named "choices" and its held wait.
    ChoicesDlg AddChoicesDlg(const char* name)
    {
        ChoicesDlg d{nullptr, Handle<Dlg>(), Named<DlgNodeChoices>("choices"), {}};
        // AddDlg fills d.pDlg, which is null until then, so it has to come before the chain is
        // built in that dialog.
        d.h = AddDlg(name, d.pDlg);
        d.a = ChoicesThenHold(*d.pDlg, d.pChoices);
        return d;
    }

    // One frame, then the run and the choices it offers.
    void UpdateAndGetOffered(int32_t id, Ptr<DlgInstance>& instance, DlgChoiceArray& offered)
    {
        // The run is looked up after the update, as that frame may have ended it. A run that is
        // gone fails the fatal check here, and callers use ASSERT_NO_FATAL_FAILURE to stop as
        // well.
        mpManager->Update();
        instance = mpManager->FindInstance(id);
        ASSERT_NE(instance, nullptr);
        DlgChoiceLists::GetActiveChoices(*instance, offered);
    }

    // The jump request at the head of the run's queue (null when none).
    DlgRequest* HeadRequest(int32_t id)
    {
        // The local Ptr is released on return, so the answer is a borrowed pointer into the run's
        // queue. It has to be read before the next manager update, which carries the request out.
        Ptr<DlgInstance> instance = mpManager->FindInstance(id);
        DlgRequestQueue* pQueue = instance ? instance->GetRequestQueue(false) : nullptr;
        return pQueue ? pQueue->Front() : nullptr;
    }

    DlgManager* mpManager = nullptr;
    dlgrt::NodeOrderFactory mFactory{true};
    std::vector<int32_t> mBegins;
    std::vector<int32_t> mEnds;
    // Ids passed to the choices-available callbacks. A run whose offered choices have no input
    // condition adds nothing here, even though GetActiveChoices lists them.
    std::vector<int32_t> mAvailable;
    std::vector<int32_t> mChanged;
};

// ---- Start-up ----

TEST_F(DlgManagerTest, StartingTwiceKeepsTheOneManagerAndShutdownRemovesIt)
{
    // SetUp has already started the system, so this is the second start and has to leave the first
    // manager in place.
    DlgManager::StartDialogSystem();
    EXPECT_EQ(DlgManager::GetManager(), mpManager);
    EXPECT_TRUE(mpManager->mbInitialized);
    // The mask looks at the two lowest mode bits only, so other bits may be set without failing
    // the test.
    EXPECT_EQ(mpManager->GetMode() & 3u, 3u);
    EXPECT_EQ(mpManager->mChoreInstanceID, -1);
    // SetUp emptied the class registries before the start, so these 18 entries are the ones that
    // the manager's own start-up registered. Registering a further node kind changes the number.
    EXPECT_EQ(DlgNodeClassInfo::ClassInfos().size(), 18u);
    DlgManager::ShutdownDialogSystem();
    EXPECT_EQ(DlgManager::GetManager(), nullptr);
    EXPECT_TRUE(DlgNodeClassInfo::ClassInfos().empty());
}

TEST_F(DlgManagerTest, VersionOneOrNoFileMakesNoManager)
{
    // The manager made by SetUp goes first, so that the null at the end can only mean that the
    // second start made none.
    DlgManager::ShutdownDialogSystem();
    Handle<PropertySet> hInfo(Symbol("dialog_system_info.prop"));
    ASSERT_NE(hInfo.GetObject(), nullptr);
    // The version is changed on the loaded property set, not in the file. The reset after it makes
    // the next start look at the version again.
    hInfo.GetObject()->SetKeyValue(Symbol("Dialog System Version"), int32_t(1));
    ResetDlgSystemSwitchForTests();
    DlgManager::StartDialogSystem();
    EXPECT_EQ(DlgManager::GetManager(), nullptr);
}

TEST_F(DlgManagerTest, ContextIdsComeFromTheManagerStartingAtOne)
{
    // A run context takes its id when it is constructed and need not be started. The values 1 and
    // 2 rely on the fresh manager that SetUp makes for each test.
    Ptr<DlgContext> first(new DlgContext(Handle<Dlg>(), DlgContext::eKind_Run));
    Ptr<DlgContext> second(new DlgContext(Handle<Dlg>(), DlgContext::eKind_Run));
    EXPECT_EQ(first->GetID(), 1);
    EXPECT_EQ(second->GetID(), 2);
    // The manager is itself the id generator. The cast picks its UID::Generator base, whose
    // address need not be the same as that of the whole object.
    EXPECT_EQ(&DlgContext::GetIDGenerator(), static_cast<UID::Generator*>(mpManager));
}

// ---- Stops, begin and end ----

TEST_F(DlgManagerTest, StopsAskedDuringUpdateWaitForTheExecutorAndKeepTheirOrder)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("stops.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeLogic>("trigger"), Named<DlgNodeWait>("holdA")});
    std::vector<DlgNode*> b = Chain(*pDlg, {Named<DlgNodeWait>("holdB")});
    static_cast<DlgNodeWait*>(a[1])->AddCondition(new DlgConditionInput());
    static_cast<DlgNodeWait*>(b[0])->AddCondition(new DlgConditionInput());
    // Run B is started before run A, which fixes the order expected in mBegins.
    const int32_t idB = Start(h, b[0]);
    Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run));
    StopperFactory stopperFactory;
    auto* pStopper = request->AddVisitorAs<Stopper>(stopperFactory);
    Ptr<DlgContextVisitor> keep(pStopper);
    pStopper->mTrigger = Symbol("trigger");
    const int32_t idA = mpManager->StartInstance(request, a[0]->GetID(), false);
    // The list can only be filled once StartInstance has given idA, and that is early enough
    // because the trigger node is first visited in the update below. It names another run first
    // and the visitor's own run second, so both kinds of stop are covered.
    pStopper->mStops = {idB, idA};
    EXPECT_EQ(mBegins, (std::vector<int32_t>{idB, idA}));

    mpManager->Update();
    EXPECT_EQ(pStopper->mStillThere, (std::vector<bool>{true, true})) << "nothing is removed while the executor runs";
    EXPECT_EQ(mEnds, (std::vector<int32_t>{idB, idA})) << "replayed in the order asked, in the same frame";
    // Both runs are held by waits whose inputs are never set, so only the queued stops can have
    // removed them.
    EXPECT_EQ(mpManager->GetInstanceCount(), 0);
    EXPECT_EQ(mpManager->GetPendingStops().GetSize(), 0);
}

TEST_F(DlgManagerTest, AStopOutsideUpdateEndsTheRunAtOnce)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("stopnow.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeWait>("hold")});
    static_cast<DlgNodeWait*>(a[0])->AddCondition(new DlgConditionInput());
    const int32_t id = Start(h, a[0]);
    mpManager->Update();
    ASSERT_NE(mpManager->FindInstance(id), nullptr);
    // This call comes from the test with no update under way, so nothing is queued: the run is
    // gone and its end callback has been called by the time StopInstance returns.
    mpManager->StopInstance(id, true, false);
    EXPECT_EQ(mpManager->FindInstance(id), nullptr);
    EXPECT_EQ(mEnds, (std::vector<int32_t>{id}));
}

TEST_F(DlgManagerTest, EvaluationRunsFireNoBeginOrEnd)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("eval.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeText>("t"), Named<DlgNodeExit>("x")});
    Ptr<DlgContext> parent(new DlgContext(h, DlgContext::eKind_Run));
    DlgNodeCriteria criteria;
    criteria.mClassFlags.mFlags = 0x1;
    DlgStructs::DlgNodeAndDlg found = mpManager->FindFirstNodeFrom(parent, Handle<Dlg>(), criteria, a[0]->GetID(), false);
    // The search begins at the text node a[0] and answers the exit node a[1], so it has walked
    // past a node that does not fit the criteria. The run it uses for that walk has to stay out of
    // both callback lists.
    EXPECT_EQ(found.mpNode, a[1]);
    EXPECT_TRUE(mBegins.empty());
    EXPECT_TRUE(mEnds.empty());
}

TEST_F(DlgManagerTest, TheEndOfARunRunsItsPostExitScriptsAndShutdownCallsNoEndCallback)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("postexit.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeNotes>("n")});
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance = mpManager->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    // The script counts its own calls, so a second call would leave 2 in gExited instead of 1. It
    // has to be added before the first update, which already ends the run, as a lone notes node
    // has nothing to wait for.
    instance->AppendPostExitScriptCall("gExited = (gExited or 0) + 1");
    // An empty script may be queued as well and must not disturb the one before it.
    instance->AppendPostExitScriptCall("");
    instance = nullptr;
    mpManager->Update();
    EXPECT_EQ(mEnds, (std::vector<int32_t>{id}));
    EXPECT_EQ(Eval("gExited"), "1");

    std::vector<DlgNode*> b = Chain(*pDlg, {Named<DlgNodeWait>("hold")});
    static_cast<DlgNodeWait*>(b[0])->AddCondition(new DlgConditionInput());
    Start(h, b[0]);
    mpManager->Update();
    // The first run's id is still in the list. After clearing it, anything found there would have
    // come from the shutdown, which happens while the second run is still held.
    mEnds.clear();
    DlgManager::ShutdownDialogSystem();
    EXPECT_TRUE(mEnds.empty());
}

TEST_F(DlgManagerTest, ResetStopsEveryRunAndEmptiesTheAgentRemap)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("reset.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeWait>("hold")});
    static_cast<DlgNodeWait*>(a[0])->AddCondition(new DlgConditionInput());
    // Starting twice at the same node makes two separate runs, so the reset has more than one to
    // stop.
    Start(h, a[0]);
    Start(h, a[0]);
    mpManager->Update();
    // The remap is set through a static call and belongs to no run, so stopping the runs would not
    // empty it. The reset has to do that separately.
    Map<String, String> remap;
    remap[String("A")] = String("B");
    DlgNodeExchange::SetChoreAgentRemap(remap);
    // Scene teardown and new game reach the manager through their reset hooks.
    ASSERT_NE(GetSceneServices().mpResetDialogs, nullptr);
    GetSceneServices().mpResetDialogs();
    EXPECT_EQ(mpManager->GetInstanceCount(), 0);
    EXPECT_TRUE(DlgNodeExchange::GetChoreAgentRemap().empty());
}

TEST_F(DlgManagerTest, ScriptThreadsWaitOnARunThroughTheEndCallbackHooks)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("wait.dlog", pDlg);
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeWait>("hold")});
    auto* pInput = new DlgConditionInput();
    static_cast<DlgNodeWait*>(a[0])->AddCondition(pInput);
    const int32_t id = Start(h, a[0]);
    mpManager->Update();
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    ASSERT_NE(hooks.DlgAddEndCallback, nullptr);
    std::vector<int32_t> ended;
    // Only one run has been started, so id + 100 names none and the hook has to refuse.
    EXPECT_FALSE(hooks.DlgAddEndCallback(id + 100, nullptr));
    auto* pCallback = new dlgrt::IntRecorder(&ended);
    ASSERT_TRUE(hooks.DlgAddEndCallback(id, pCallback));
    DCArray<int32_t> inputs;
    // The run has a single input condition, so the one id collected is that of its hold. Setting
    // it ends the wait in the next update, and the run ends with it because the chain has no
    // further node.
    DlgConditionInstanceInput::CollectInputIDs(inputs, false);
    ASSERT_EQ(inputs.GetSize(), 1);
    DlgConditionInstanceInput::SetInputState(inputs[0], true);
    mpManager->Update();
    EXPECT_EQ(ended, (std::vector<int32_t>{id}));
}

// ---- Choices ----

TEST_F(DlgManagerTest, AllHiddenChoicesFinishTheNodeWithNoEntryAndNoCallback)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("hidden.dlog");
    for (int i = 0; i < 2; ++i)
    {
        DlgChoice* pChoice = AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("bye")});
        pChoice->mVisCond.mScriptVisCond = "false";
        // The input condition would normally get the run announced, so the empty mAvailable below
        // is due to the hidden choices and not to a lack of inputs.
        pChoice->AddCondition(new DlgConditionInput());
    }
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    EXPECT_EQ(offered.GetSize(), 0);
    EXPECT_TRUE(mAvailable.empty());
}

TEST_F(DlgManagerTest, ChoicesAreOfferedInOrderAndAnnouncedOncePerUpdateWhenOneWaitsForInput)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("offer.dlog");
    DlgChoice* pFirst = AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("one")});
    DlgChoice* pSecond = AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("two")});
    DlgChoice* pUnreachable = AddChoice(*pDlg, *pChoices, {Named<DlgNodeNotes>("nothing to do")});
    WaitOnInput({pFirst, pSecond, pUnreachable});
    // The first choice now has two input conditions, which must not lead to a second announcement.
    pFirst->AddCondition(new DlgConditionInput());
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 2) << "a choice that reaches no action node is not offered";
    EXPECT_EQ(offered[0]->choiceID, pFirst->GetID());
    EXPECT_EQ(offered[1]->choiceID, pSecond->GetID());
    EXPECT_EQ(offered[0]->choicesNodeID, pChoices->GetID());
    EXPECT_EQ(offered[0]->GetChoice(), pFirst);
    // Two offered choices with three input conditions between them give one entry, because the
    // callback is told about the run and not about each choice.
    EXPECT_EQ(mAvailable, (std::vector<int32_t>{id}));
    // Nothing is selected while the inputs are off; the wait keeps the run and its choices.
    mpManager->Update();
    // The array still holds the two entries from before, so a count of two also shows that
    // GetActiveChoices replaces the old content instead of adding to it.
    DlgChoiceLists::GetActiveChoices(*instance, offered);
    EXPECT_EQ(offered.GetSize(), 2);
}

TEST_F(DlgManagerTest, ChoicesWithoutInputConditionsAreOfferedSilentlyAndTakenNextFrame)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("silent.dlog", pDlg);
    auto* pChoices = Named<DlgNodeChoices>("choices");
    std::vector<DlgNode*> a = Chain(*pDlg, {Named<DlgNodeStart>("start"), pChoices, Named<DlgNodeWait>("hold")});
    auto* pHold = static_cast<DlgNodeWait*>(a[2]);
    pHold->AddCondition(new DlgConditionInput());
    AddChoice(*pDlg, *pChoices, {Named<DlgNodeText>("said"), Named<DlgNodeExit>("bye")});
    dlgrt::NodeOrder* pOrder = nullptr;
    const int32_t id = Start(h, a[0], &pOrder);
    Ptr<DlgContextVisitor> keep(pOrder);
    mpManager->Update();
    EXPECT_TRUE(mAvailable.empty());
    // The choice has no condition and could be taken at once, yet the run first walks on to its
    // hold. Selection does not happen in the frame that offers the choice.
    EXPECT_EQ(pOrder->mNames, dlgrt::Names({"start", "choices", "hold"}));
    // The next frame takes the choice: the run goes on at the first node of its chain.
    mpManager->Update();
    // The hold's input is never set, so the run left the wait by the jump to the choice. The exit
    // node at the end of that chain then ends the run in the same update.
    EXPECT_EQ(pOrder->mNames, dlgrt::Names({"start", "choices", "hold", "said", "bye"}));
    EXPECT_EQ(mEnds, (std::vector<int32_t>{id}));
}

TEST_F(DlgManagerTest, ChoicesLastInTheirChainEndTheRunAndTheListsGoWithIt)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("last.dlog", pDlg);
    auto* pChoices = Named<DlgNodeChoices>("choices");
    std::vector<DlgNode*> a = Chain(*pDlg, {pChoices});
    DlgChoice* pChoice = AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("bye")});
    pChoice->AddCondition(new DlgConditionInput());
    const int32_t id = Start(h, a[0]);
    // Keep a handle on the run's state to see the lists dropped at its end.
    Ptr<DlgInstance> instance = mpManager->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    mpManager->Update();
    // Nothing after the choices node holds this run, so it announces its choices and ends within
    // one update.
    EXPECT_EQ(mAvailable, (std::vector<int32_t>{id}));
    EXPECT_EQ(mpManager->FindInstance(id), nullptr);
    EXPECT_EQ(mEnds, (std::vector<int32_t>{id}));
    DlgChoiceArray offered;
    // The Ptr keeps the object of the ended run alive, so its lists can still be asked for. They
    // have to come back empty.
    DlgChoiceLists::GetActiveChoices(*instance, offered);
    EXPECT_EQ(offered.GetSize(), 0);
}

TEST_F(DlgManagerTest, SelectionJumpsToAVisiblePreChoiceWithTheChoiceAndPostChoicePending)
{
    // One row of the table: preVisible decides the jump target, withPost whether a post-choice is
    // built at all, and expected is the node order of the whole run.
    struct Case
    {
        bool preVisible;
        bool withPost;
        std::vector<Symbol> expected;
    };
    // In the first row the jump goes to the pre-choice and the choice and post-choice follow it,
    // which gives pre, picked, post. In the second the hidden pre-choice is skipped and no
    // post-choice exists, so the jump goes straight to the choice and nothing follows.
    const Case cases[] = {
        {true, true, dlgrt::Names({"choices", "hold", "pre", "picked", "post"})},
        {false, false, dlgrt::Names({"choices", "hold", "picked"})},
    };
    for (const Case& c : cases)
    {
        // Each row gets a dialog of its own name, so the second does not add to the dialog of the
        // first.
        auto [pDlg, h, pChoices, a] = AddChoicesDlg(c.withPost ? "wrapped.dlog" : "bare.dlog");
        DlgChoice* pChoice = AddChoice(*pDlg, *pChoices, {Named<DlgNodeLogic>("picked")});
        auto* pPre = AddWrap<DlgChoicesChildPre>(*pDlg, *pChoices, pChoices->mPreChoice, {Named<DlgNodeLogic>("pre")});
        if (!c.preVisible)
            pPre->mVisCond.mScriptVisCond = "false";
        DlgChoicesChildPost* pPost = nullptr;
        if (c.withPost)
            pPost = AddWrap<DlgChoicesChildPost>(*pDlg, *pChoices, pChoices->mPostChoice, {Named<DlgNodeLogic>("post")});
        auto* pInput = new DlgConditionInput();
        pChoice->AddCondition(pInput);
        dlgrt::NodeOrder* pOrder = nullptr;
        const int32_t id = Start(h, a[0], &pOrder);
        Ptr<DlgContextVisitor> keep(pOrder);
        Ptr<DlgInstance> instance;
        DlgChoiceArray offered;
        ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
        ASSERT_EQ(offered.GetSize(), 1);
        int32_t input = 0;
        ASSERT_TRUE(offered[0]->GetInputID(input));
        DlgConditionInstanceInput::SetInputState(input, true);
        // Emptying the array drops the test's references to the offered entries before the
        // selection releases them.
        offered.SetSize(0);

        // The selection is called directly and not through the manager's update. That leaves the
        // jump request in the queue, where it can be looked at before an executor pass carries it
        // out.
        ProcessChoiceSelection(instance);
        DlgRequest* pRequest = HeadRequest(id);
        ASSERT_NE(pRequest, nullptr);
        EXPECT_EQ(pRequest->mType, eDlgRequest_Jump);
        EXPECT_EQ(pRequest->mPriority, 500);
        DlgObjID target;
        ASSERT_TRUE(pRequest->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target, false));
        // The target is the id of the child of the choices node, either the pre-choice or the
        // choice, and not the id of the first node in that child's chain.
        EXPECT_EQ(target, c.preVisible ? pPre->GetID() : pChoice->GetID());
        // The pending list holds what still has to run after the jump, in running order. With a
        // visible pre-choice and a post-choice it is {choice, post}.
        auto* pPending = pRequest->mArgs.GetKeyValuePointer<DCArray<DlgStructs::DlgObjIDAndDlg>>(
            DlgRuntimeKeys::PendingNodesPostJump(), false);
        if (c.withPost)
        {
            ASSERT_NE(pPending, nullptr);
            ASSERT_EQ(pPending->GetSize(), 2);
            EXPECT_EQ((*pPending)[0].mID, pChoice->GetID());
            EXPECT_EQ((*pPending)[1].mID, pPost->GetID());
        }
        else
            EXPECT_EQ(pPending, nullptr) << "no pending key when nothing follows";
        DlgChoiceLists::GetActiveChoices(*instance, offered);
        EXPECT_EQ(offered.GetSize(), 0) << "the node's entries are released";
        instance = nullptr;
        mpManager->Update();
        EXPECT_EQ(pOrder->mNames, c.expected);
    }
}

// A choice is offered only when its chain reaches an action node: text is passed over, and a
// chain of text alone offers nothing.
TEST_F(DlgManagerTest, AChoiceWhoseChainReachesNoActionNodeIsNotOffered)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("reach.dlog");
    DlgChoice* pTextOnly = AddChoice(*pDlg, *pChoices, {Named<DlgNodeText>("said")});
    DlgChoice* pTextThenLogic = AddChoice(*pDlg, *pChoices, {Named<DlgNodeText>("told"), Named<DlgNodeLogic>("act")});
    DlgChoice* pEmpty = AddChoice(*pDlg, *pChoices, {});
    // All three choices get the same kind of condition, so only their chains can make a
    // difference. The one built from an empty list has no chain at all.
    WaitOnInput({pTextOnly, pTextThenLogic, pEmpty});
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 1);
    EXPECT_EQ(offered[0]->choiceID, pTextThenLogic->GetID());
    EXPECT_EQ(mAvailable, (std::vector<int32_t>{id}));
}

// Looking down a choice's chain for its presentation passes over a cancel-choices node without
// running it: the choices already offered stay.
TEST_F(DlgManagerTest, AChoiceThatLeadsToACancelChoicesNodeKeepsTheOthersOffered)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("cancelled.dlog");
    DlgChoice* pFirst = AddChoice(*pDlg, *pChoices, {Named<DlgNodeLogic>("b")});
    DlgChoice* pCancel =
        AddChoice(*pDlg, *pChoices, {Named<DlgNodeCancelChoices>("cancel"), Named<DlgNodeLogic>("a")});
    WaitOnInput({pFirst, pCancel});
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 2);
    EXPECT_EQ(offered[0]->choiceID, pFirst->GetID());
    EXPECT_EQ(offered[1]->choiceID, pCancel->GetID());
    // A cancel-choices node that really runs calls the choices-changed callbacks, so an empty list
    // shows that this one was only looked past.
    EXPECT_TRUE(mChanged.empty());
}

// A hidden pre-choice leaves the choice as the target; a visible post-choice still follows it.
TEST_F(DlgManagerTest, AHiddenPreChoiceWithAVisiblePostChoiceJumpsToTheChoiceWithThePostPending)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("post.dlog");
    DlgChoice* pChoice = AddChoice(*pDlg, *pChoices, {Named<DlgNodeLogic>("picked")});
    auto* pPre = AddWrap<DlgChoicesChildPre>(*pDlg, *pChoices, pChoices->mPreChoice, {Named<DlgNodeLogic>("pre")});
    pPre->mVisCond.mScriptVisCond = "false";
    auto* pPost = AddWrap<DlgChoicesChildPost>(*pDlg, *pChoices, pChoices->mPostChoice, {Named<DlgNodeLogic>("post")});
    pChoice->AddCondition(new DlgConditionInput());
    dlgrt::NodeOrder* pOrder = nullptr;
    const int32_t id = Start(h, a[0], &pOrder);
    Ptr<DlgContextVisitor> keep(pOrder);
    // This frame offers the choice and takes the run on to its hold. The test then gives the input
    // and calls the selection itself, so that the queued jump can be examined.
    mpManager->Update();
    Ptr<DlgInstance> instance = mpManager->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    int32_t input = 0;
    OnlyOfferedInput(*instance, input);
    DlgConditionInstanceInput::SetInputState(input, true);
    ProcessChoiceSelection(instance);
    DlgRequest* pRequest = HeadRequest(id);
    ASSERT_NE(pRequest, nullptr);
    DlgObjID target;
    ASSERT_TRUE(pRequest->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target, false));
    EXPECT_EQ(target, pChoice->GetID());
    auto* pPending = pRequest->mArgs.GetKeyValuePointer<DCArray<DlgStructs::DlgObjIDAndDlg>>(
        DlgRuntimeKeys::PendingNodesPostJump(), false);
    ASSERT_NE(pPending, nullptr);
    // The choice is itself the jump target and therefore not pending as well, which leaves the
    // post-choice alone in the list. Had the pre-choice been visible, there would be two entries.
    ASSERT_EQ(pPending->GetSize(), 1);
    EXPECT_EQ((*pPending)[0].mID, pPost->GetID());
    instance = nullptr;
    mpManager->Update();
    EXPECT_EQ(pOrder->mNames, dlgrt::Names({"choices", "hold", "picked", "post"}));
}

TEST_F(DlgManagerTest, ReachingTheNodeAgainReplacesItsEntriesAndCancelClearsThem)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("again.dlog", pDlg);
    auto* pChoices = Named<DlgNodeChoices>("choices");
    auto* pCancel = Named<DlgNodeCancelChoices>("cancel");
    std::vector<DlgNode*> a = Chain(*pDlg, {pChoices, Named<DlgNodeWait>("hold"), pCancel, Named<DlgNodeWait>("end")});
    auto* pHold = static_cast<DlgNodeWait*>(a[1]);
    pHold->AddCondition(new DlgConditionInput());
    // This last wait keeps the run alive after the cancel node, so that the emptied lists can
    // still be looked at through it.
    static_cast<DlgNodeWait*>(a[3])->AddCondition(new DlgConditionInput());
    AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("x")})->AddCondition(new DlgConditionInput());
    const int32_t id = Start(h, a[0]);
    mpManager->Update();
    Ptr<DlgInstance> instance = mpManager->FindInstance(id);
    ASSERT_NE(instance, nullptr);
    // A second instance of the same node in the same run replaces the node's entry.
    Ptr<DlgNodeInstance> again(pChoices->CreateInstance(instance.Get(), Handle<Dlg>()));
    // The chain passes the choices node only once, so its second visit is played by an instance
    // that the test makes and updates by hand.
    again->Update();
    DlgChoiceArray offered;
    DlgChoiceLists::GetActiveChoices(*instance, offered);
    ASSERT_EQ(offered.GetSize(), 1);
    // The owner tells which node instance an entry came from. Here it has to be the new instance,
    // and the count of one shows that the old entry did not stay beside it.
    EXPECT_EQ(offered[0]->owner.Get(), static_cast<DlgNodeInstanceChoices*>(again.Get()));
    offered.SetSize(0);
    // The hold ends: the cancel node empties the lists and says so.
    DCArray<int32_t> inputs;
    DlgConditionInstanceInput::CollectInputIDs(inputs, false);
    PropertySet* pState = instance->FindStateProps();
    ASSERT_NE(pState, nullptr);
    // All inputs are switched off first, the choice's among them. Taking that choice would lead to
    // its exit node and end the run before the cancel node is reached.
    for (int32_t input : inputs)
        DlgConditionInstanceInput::SetInputState(input, false);
    // The wait's own input is the one not held by a choice.
    Ptr<DlgNodeInstance> hold = instance->GetCurrentNodeInstance();
    auto* pWait = dynamic_cast<DlgNodeInstanceWait*>(hold.Get());
    ASSERT_NE(pWait, nullptr);
    int32_t waitInput = 0;
    // The input is asked from the wait itself because the collected ids do not say which condition
    // they belong to.
    ASSERT_TRUE(pWait->GetInputID(waitInput));
    DlgConditionInstanceInput::SetInputState(waitInput, true);
    mpManager->Update();
    EXPECT_EQ(mChanged, (std::vector<int32_t>{id}));
    DlgChoiceLists::GetActiveChoices(*instance, offered);
    EXPECT_EQ(offered.GetSize(), 0);
}

TEST_F(DlgManagerTest, PresentationGathersModuleDefaultsAndTheChoicesUserProperties)
{
    PropertySet module;
    module.SetKeyValue(Symbol("Choice Color"), String("white"));
    module.SetKeyValue(Symbol("Choice Icon"), String("none"));
    WriteObject("module_dlg_choice_presentation.prop", module);
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("present.dlog");
    DlgChoice* pChoice = AddChoice(*pDlg, *pChoices, {Named<DlgNodeExit>("x")});
    pChoice->AddCondition(new DlgConditionInput());
    PropertySet* pUser = pChoice->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User);
    ASSERT_NE(pUser, nullptr);
    // The user properties name only the icon. It therefore comes out as "star" in place of the
    // module's "none", while the colour, which the choice does not set, stays at the module's
    // "white".
    pUser->SetKeyValue(Symbol("Choice Icon"), String("star"));
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 1);
    String color;
    String icon;
    EXPECT_TRUE(offered[0]->presentationProps.GetKeyValue(Symbol("Choice Color"), color, false));
    EXPECT_TRUE(offered[0]->presentationProps.GetKeyValue(Symbol("Choice Icon"), icon, false));
    EXPECT_EQ(color, "white");
    EXPECT_EQ(icon, "star");
}

namespace
{
// The test's time in ticks. It is a global because the tick source is handed over as a plain
// function, which has no object to read it from.
int64_t gManagerTicks = 0;
int64_t ManagerTicks()
{
    return gManagerTicks;
}

// The time conditions read the test's clock while one of these stands; it starts at zero.
struct ManagerClock
{
    ManagerClock()
    {
        gManagerTicks = 0;
        DlgConditionInstanceTime::SetTickSource(&ManagerTicks);
    }
    // Passing null takes the test's clock away again, so that later time conditions do not read a
    // counter that has stopped moving.
    ~ManagerClock() { DlgConditionInstanceTime::SetTickSource(nullptr); }
    // Copying is barred because the destructor of a copy would remove the tick source while the
    // original clock still stands.
    ManagerClock(const ManagerClock&) = delete;
    ManagerClock& operator=(const ManagerClock&) = delete;
    // Turns seconds into ticks and adds them. If a tick were 0.001 s, Pass(2.0) would add 2000.
    // The cast cuts off a fraction of a tick, so time can come out a little short, and the tests
    // pass clearly more than they need.
    static void Pass(double seconds) { gManagerTicks += int64_t(seconds / SystemTimer::GetSecondsPerTick()); }
};
} // namespace

TEST_F(DlgManagerTest, ChoicesWaitingOnTimeAreLookedAtEveryFrameAndInputOnesWhenInputChanges)
{
    // The clock has to stand before the first update, because the timed choice counts its second
    // from the moment it is offered.
    ManagerClock clock;
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("timed.dlog", pDlg);
    auto* pTimed = Named<DlgNodeChoices>("timed");
    auto* pInput = Named<DlgNodeChoices>("input");
    const auto [a, b] = HeldChains(*pDlg, pTimed, pInput);
    AddTimedChoice(*pDlg, *pTimed, "late");
    AddChoice(*pDlg, *pInput, {Named<DlgNodeLogic>("pressed")})->AddCondition(new DlgConditionInput());
    dlgrt::NodeOrder* pTimedOrder = nullptr;
    dlgrt::NodeOrder* pInputOrder = nullptr;
    Start(h, a[0], &pTimedOrder);
    Start(h, b[0], &pInputOrder);
    Ptr<DlgContextVisitor> keepA(pTimedOrder);
    Ptr<DlgContextVisitor> keepB(pInputOrder);
    mpManager->Update();
    // A choice offered in one frame is taken in the next at the earliest. A condition that was
    // already met would therefore show in the order after this second update.
    mpManager->Update();
    EXPECT_EQ(pTimedOrder->mNames, dlgrt::Names({"timed", "holdA"}));
    // Time passes without any input: only the timed choice can have become met.
    clock.Pass(2.0);
    mpManager->Update();
    mpManager->Update();
    EXPECT_EQ(pTimedOrder->mNames, dlgrt::Names({"timed", "holdA", "late"}));
    EXPECT_EQ(pInputOrder->mNames, dlgrt::Names({"input", "holdB"}));
    // The timed run went from "late" to the end of its chain and is finished, which leaves the
    // input run as the only one.
    ASSERT_EQ(mpManager->GetInstanceCount(), 1);
    Ptr<DlgInstance> instance = mpManager->GetRunningInstances().empty() ? nullptr : mpManager->GetRunningInstances()[0];
    ASSERT_NE(instance, nullptr);
    int32_t input = 0;
    ASSERT_NO_FATAL_FAILURE(OnlyOfferedInput(*instance, input));
    DlgConditionInstanceInput::SetInputState(input, true);
    // One update is enough here: the choice has been on offer for several frames, so giving its
    // input lets the manager take it and run its chain at once.
    mpManager->Update();
    EXPECT_EQ(pInputOrder->mNames, dlgrt::Names({"input", "holdB", "pressed"}));
}

// Pausing a run pauses the clocks of the choices it offers: paused time never counts toward them.
TEST_F(DlgManagerTest, PausingARunStopsTheClocksOfItsOfferedChoices)
{
    ManagerClock clock;
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("paused.dlog", pDlg);
    auto* pTimed = Named<DlgNodeChoices>("timed");
    // Only the first chain is ever started. The second is there because HeldChains builds two.
    const auto [a, b] = HeldChains(*pDlg, pTimed, Named<DlgNodeChoices>("other"));
    AddTimedChoice(*pDlg, *pTimed, "late");
    dlgrt::NodeOrder* pOrder = nullptr;
    const int32_t id = Start(h, a[0], &pOrder);
    Ptr<DlgContextVisitor> keep(pOrder);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 1);
    // The entry is kept by itself, so that its time can be asked for after the pause without
    // fetching the list again.
    Ptr<DlgChoiceInstance> choice = offered[0];
    offered.SetSize(0);
    instance = nullptr;

    mpManager->PauseInstance(id);
    // The choice needs one second and two pass while the run is paused. If they counted, nothing
    // would remain and the updates below would add "late" to the order.
    clock.Pass(2.0);
    mpManager->ResumeInstance(id);
    int32_t timeID = 0;
    float remaining = 0.0f;
    float total = 0.0f;
    ASSERT_TRUE(choice->GetTimeInfo(timeID, remaining, total));
    EXPECT_GT(remaining, 0.0f) << "the paused seconds did not count";
    mpManager->Update();
    mpManager->Update();
    EXPECT_EQ(pOrder->mNames, dlgrt::Names({"timed", "holdA"}));
    // This time the run is not paused, and 1.5 s is more than the whole second the condition asks
    // for.
    clock.Pass(1.5);
    mpManager->Update();
    mpManager->Update();
    EXPECT_EQ(pOrder->mNames, dlgrt::Names({"timed", "holdA", "late"}));
}

// Cancelling a run's choices empties both of its lists, keeps the lists themselves, and tells the
// choices-changed callbacks the run's id once.
TEST_F(DlgManagerTest, CancellingChoicesEmptiesBothListsAndTellsTheRunOnce)
{
    auto [pDlg, h, pChoices, a] = AddChoicesDlg("cancelled.dlog");
    AddChoice(*pDlg, *pChoices, {Named<DlgNodeLogic>("one")})->AddCondition(new DlgConditionInput());
    AddChoice(*pDlg, *pChoices, {Named<DlgNodeLogic>("two")})->AddCondition(new DlgConditionInput());
    const int32_t id = Start(h, a[0]);
    Ptr<DlgInstance> instance;
    DlgChoiceArray offered;
    ASSERT_NO_FATAL_FAILURE(UpdateAndGetOffered(id, instance, offered));
    ASSERT_EQ(offered.GetSize(), 2);
    offered.SetSize(0);
    // Offering choices leaves this list empty, so the one id expected next can only come from
    // CancelChoices.
    ASSERT_TRUE(mChanged.empty());

    DlgChoiceLists::CancelChoices(*instance);
    EXPECT_EQ(mChanged, (std::vector<int32_t>{id}));
    DlgChoiceLists::GetActiveChoices(*instance, offered);
    EXPECT_EQ(offered.GetSize(), 0);
    PropertySet* pState = instance->FindStateProps();
    ASSERT_NE(pState, nullptr);
    // Both lists are property sets kept in the run's state under keys of their own. After the
    // cancel each set has to be there still but hold no keys.
    for (const Symbol& key : {DlgRuntimeKeys::ActiveInstanceChoices(), DlgRuntimeKeys::PendingInstanceChoices()})
    {
        auto* pList = pState->GetKeyValuePointer<PropertySet>(key, false);
        ASSERT_NE(pList, nullptr) << "the list stays, emptied";
        std::set<Symbol> keys;
        pList->GetKeys(keys, false);
        EXPECT_TRUE(keys.empty());
    }
    // Nothing is left to take: the run stays at its hold.
    mpManager->Update();
    EXPECT_NE(mpManager->FindInstance(id), nullptr);
}

// The manager passes over a run only while its offered choices wait on input alone. Choices
// that read game state are looked at every frame, also when they wait on input as well: a state
// change that counts nothing is taken on the next frame, as a pass on every frame would.
TEST_F(DlgManagerTest, ChoicesOnGameStateAreTakenTheFrameAfterTheStateChanges)
{
    // One logic set is shared by the rules of both runs, so that a single write to it changes the
    // answer for both at the same moment.
    PropertySet logic;
    logic.SetKeyValue(Symbol("open"), false);
    // Makes a new condition on each call, as every choice gets its own. It is met while "open" in
    // the shared set equals the item's true. The rule holds only a handle to the local set, which
    // therefore has to stay alive as long as the rule can be evaluated.
    auto openRule = [&logic]() {
        auto* pRule = new DlgConditionRule();
        pRule->mRule.mhLogicProps = logic.GetHandle();
        LogicGroup::LogicItem& item = pRule->mRule.mConditions.mItems[String("a")];
        item.mName = "Game Logic";
        item.SetKeyValue(Symbol("open"), true);
        return pRule;
    };
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("state.dlog", pDlg);
    auto* pRuled = Named<DlgNodeChoices>("ruled");
    auto* pMixed = Named<DlgNodeChoices>("mixed");
    const auto [a, b] = HeldChains(*pDlg, pRuled, pMixed);
    AddChoice(*pDlg, *pRuled, {Named<DlgNodeLogic>("opened")})->AddCondition(openRule());
    // This choice needs its input and the rule together, so neither of them alone may get it
    // taken.
    DlgChoice* pBoth = AddChoice(*pDlg, *pMixed, {Named<DlgNodeLogic>("both")});
    pBoth->AddCondition(new DlgConditionInput());
    pBoth->AddCondition(openRule());
    dlgrt::NodeOrder* pRuledOrder = nullptr;
    dlgrt::NodeOrder* pMixedOrder = nullptr;
    Start(h, a[0], &pRuledOrder);
    const int32_t mixedID = Start(h, b[0], &pMixedOrder);
    Ptr<DlgContextVisitor> keepA(pRuledOrder);
    Ptr<DlgContextVisitor> keepB(pMixedOrder);
    mpManager->Update();
    mpManager->Update();

    // The mixed choice's input is given while the state still says no.
    Ptr<DlgInstance> mixed = mpManager->FindInstance(mixedID);
    ASSERT_NE(mixed, nullptr);
    int32_t input = 0;
    ASSERT_NO_FATAL_FAILURE(OnlyOfferedInput(*mixed, input));
    mixed = nullptr;
    // The input is given early on purpose. When the state changes later there is no new input to
    // make the manager look again, so this choice is taken only if its run is looked at every
    // frame because of the rule.
    DlgConditionInstanceInput::SetInputState(input, true);
    mpManager->Update();
    mpManager->Update();
    EXPECT_EQ(pRuledOrder->mNames, dlgrt::Names({"ruled", "holdA"}));
    EXPECT_EQ(pMixedOrder->mNames, dlgrt::Names({"mixed", "holdB"}));

    // Only the game state changes now: no input, no change of any choice list.
    logic.SetKeyValue(Symbol("open"), true);
    mpManager->Update();
    mpManager->Update();
    EXPECT_EQ(pRuledOrder->mNames, dlgrt::Names({"ruled", "holdA", "opened"}));
    EXPECT_EQ(pMixedOrder->mNames, dlgrt::Names({"mixed", "holdB", "both"}));
}

namespace
{
// Gives the inputs of other runs' choices when the run's own choice is taken.
class Presser : public DlgContextVisitor
{
public:
    // Only instances of kind eKind_Run get through, so a context of another kind that visits the
    // same choice gives no input. The child id then picks the one choice that the test is
    // interested in.
    void VisitChildInstance(Ptr<DlgChildInstance> instance) override
    {
        if (instance->GetKind() != DlgContext::eKind_Run || instance->GetChildID() != mChoice)
            return;
        for (int32_t input : mInputs)
            DlgConditionInstanceInput::SetInputState(input, true);
    }
    DlgObjID mChoice;
    // Filled after the input runs have offered their choices, since the ids do not exist earlier.
    // While it is empty the visitor does nothing, which is the state of the presser of a timed run
    // that was given up.
    std::vector<int32_t> mInputs;
};
struct PresserFactory : DlgContextVisitorFactory
{
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new Presser()); }
};
} // namespace

// A run passed over for its unmet input choices is looked at again in the same frame when a run
// the manager looks at before it gives that input (a script run from a taken choice); the runs
// before the giver take it on the next frame, as a pass over every run would.
TEST_F(DlgManagerTest, AnInputGivenByAnEarlierRunsTakenChoiceCountsForTheLaterRunsInTheSameFrame)
{
    ManagerClock clock;
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("pressing.dlog", pDlg);
    auto* pTimed = Named<DlgNodeChoices>("timed");
    auto* pInput = Named<DlgNodeChoices>("input");
    const auto [a, b] = HeldChains(*pDlg, pTimed, pInput);
    DlgChoice* pLate = AddTimedChoice(*pDlg, *pTimed, "late");
    AddChoice(*pDlg, *pInput, {Named<DlgNodeLogic>("pressed")})->AddCondition(new DlgConditionInput());

    PresserFactory presserFactory;
    // Gives the index of the run in the manager's list, or -1 when it is not there. It is worked
    // out anew each time, because starting or ending a run can shift the others.
    const auto position = [this](int32_t id) {
        const auto& runs = mpManager->GetRunningInstances();
        for (size_t i = 0; i < runs.size(); ++i)
            if (runs[i]->GetID() == id)
                return static_cast<int32_t>(i);
        return -1;
    };
    // Input runs are started until one stands after the timed run in the manager's order. That
    // order is by address: where the heap gave the timed run a place above every block it still
    // has free, no input run can follow it, so that timed run is left running (it presses
    // nothing) and another is started.
    Presser* pPresser = nullptr;
    int32_t timedID = -1;
    std::vector<int32_t> inputRuns;
    std::vector<dlgrt::NodeOrder*> orders;
    std::vector<Ptr<DlgContextVisitor>> keep;
    bool anyAfter = false;
    // There are at most 8 timed runs with up to 16 input runs each. The inner loop stops at the
    // first input run that stands behind the timed one, so in the final batch only the last run
    // does and any before it stand in front.
    for (int attempt = 0; attempt < 8 && !anyAfter; ++attempt)
    {
        Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run));
        Ptr<DlgContextVisitor> presser(request->AddVisitorAs<Presser>(presserFactory));
        keep.push_back(presser);
        // The plain pointer stays usable because keep holds a Ptr to the same visitor until the
        // test ends.
        pPresser = static_cast<Presser*>(presser.Get());
        pPresser->mChoice = pLate->GetID();
        timedID = mpManager->StartInstance(request, a[0]->GetID(), false);
        // Only the runs of the last attempt are checked. Those of an earlier one stay at their
        // holds, as their inputs are never given.
        inputRuns.clear();
        orders.clear();
        for (int i = 0; i < 16 && !anyAfter; ++i)
        {
            dlgrt::NodeOrder* pOrder = nullptr;
            inputRuns.push_back(Start(h, b[0], &pOrder));
            orders.push_back(pOrder);
            keep.emplace_back(pOrder);
            anyAfter = position(inputRuns.back()) > position(timedID);
        }
    }
    ASSERT_TRUE(anyAfter);
    mpManager->Update();
    // The clock still stands at zero, so the timed choice is not met. The input runs have offered
    // their choices by now, and the loop below can read their input ids.
    mpManager->Update();
    for (int32_t id : inputRuns)
    {
        Ptr<DlgInstance> run = mpManager->FindInstance(id);
        ASSERT_NE(run, nullptr);
        int32_t input = 0;
        ASSERT_NO_FATAL_FAILURE(OnlyOfferedInput(*run, input));
        pPresser->mInputs.push_back(input);
    }
    // The positions are noted before the update that takes the timed choice. That run ends with
    // its chain, and position would afterwards answer -1 for it, which would make every input run
    // look as if it stood behind.
    std::vector<bool> after;
    for (int32_t id : inputRuns)
        after.push_back(position(id) > position(timedID));

    // The timed choice is taken this frame and gives every input.
    clock.Pass(2.0);
    mpManager->Update();
    for (size_t i = 0; i < inputRuns.size(); ++i)
    {
        EXPECT_EQ(orders[i]->mNames, after[i] ? dlgrt::Names({"input", "holdB", "pressed"}) : dlgrt::Names({"input", "holdB"}))
            << "run " << i << (after[i] ? " after" : " before") << " the timed run";
    }
    mpManager->Update();
    for (size_t i = 0; i < inputRuns.size(); ++i)
        EXPECT_EQ(orders[i]->mNames, dlgrt::Names({"input", "holdB", "pressed"})) << "run " << i;
}

// ---- Presentation types ----

TEST_F(DlgManagerTest, ChoicePresentationPreferenceBecomesTheModuleSetsOnlyParent)
{
    PropertySet module;
    module.SetKeyValue(Symbol("Own"), int32_t(1));
    WriteObject("module_dlg_choice_presentation.prop", module);
    PropertySet first;
    first.SetKeyValue(Symbol("From First"), int32_t(2));
    WriteObject("first_presentation.prop", first);
    PropertySet second;
    second.SetKeyValue(Symbol("From Second"), int32_t(3));
    WriteObject("second_presentation.prop", second);
    PropertySet prefs;
    Handle<PropertySet> hModule = GetChoicePresentationProps();
    ASSERT_NE(hModule.GetObject(), nullptr);

    // Through the key's callback, as start-up binds it.
    auto setPref = [&](const char* name) {
        // Writes the preference and then runs the deferred callbacks, without which the module set
        // would not yet have a new parent. A null name stores an empty handle, the way of clearing
        // the preference that the last step tries.
        PropertySet* pPrefs = GameEngine::GetPrefsSet();
        ASSERT_NE(pPrefs, nullptr);
        pPrefs->SetKeyValue(Symbol("Choice Presentation Properties"),
                            name ? Handle<PropertySet>(Symbol(name)) : Handle<PropertySet>());
        PropertySet::RunDeferredCallbacks();
    };
    if (!GameEngine::GetPrefsSet())
        GTEST_SKIP() << "no preference set in this world";
    BindDialogPrefs();
    int32_t value = 0;
    setPref("first_presentation.prop");
    // The module set itself holds only "Own", so this key can be found only through a parent.
    EXPECT_TRUE(hModule.GetObject()->GetKeyValue(Symbol("From First"), value, true));
    EXPECT_EQ(value, 2);
    setPref("second_presentation.prop");
    // The first set's key is gone and the second's is there, so choosing another set replaces the
    // parent instead of adding one.
    EXPECT_FALSE(hModule.GetObject()->GetKeyValue(Symbol("From First"), value, true));
    EXPECT_TRUE(hModule.GetObject()->GetKeyValue(Symbol("From Second"), value, true));
    setPref(nullptr);
    EXPECT_TRUE(hModule.GetObject()->GetKeyValue(Symbol("From Second"), value, true)) << "clearing keeps the parent";
    EXPECT_EQ(hModule.GetObject()->GetParentCount(), 1);
}

TEST(DlgPresentationTypes, AlignmentAndColourConversions)
{
    // One row: from is the TextAlignmentType value, h and v are the values expected in the
    // horizontal and the vertical type.
    struct Align
    {
        int32_t from;
        int32_t h;
        int32_t v;
    };
    for (const Align& c : {Align{1, 1, 0}, Align{4, 3, 0}, Align{32, 0, 3}, Align{16, 0, 2}, Align{10, 0, 0}})
    {
        TextAlignmentType align;
        align.mAlignmentType = c.from;
        EnumHTextAlignmentType h;
        EnumVTextAlignmentType v;
        // 77 is not an expected result in any row, so a conversion that reports success without
        // writing its target is caught. This matters most for the rows that expect 0.
        h.mVal = v.mVal = 77;
        EXPECT_EQ(Meta::ConvertFrom(&h, GetMetaClassDescription<EnumHTextAlignmentType>(), &align,
                                    GetMetaClassDescription<TextAlignmentType>()),
                  eMetaOp_Succeed);
        EXPECT_EQ(Meta::ConvertFrom(&v, GetMetaClassDescription<EnumVTextAlignmentType>(), &align,
                                    GetMetaClassDescription<TextAlignmentType>()),
                  eMetaOp_Succeed);
        // The two conversions are independent: 4 gives 3 horizontally and 0 vertically, 32 gives 0
        // and 3. The value 10 is no error but gives 0 in both.
        EXPECT_EQ(h.mVal, c.h) << c.from;
        EXPECT_EQ(v.mVal, c.v) << c.from;
    }
    ColorHDR hdr;
    hdr.r = 0.5f;
    hdr.g = 0.25f;
    hdr.b = 1.0f;
    hdr.intensity = 2.0f;
    Color color;
    ASSERT_EQ(Meta::ConvertFrom(&color, GetMetaClassDescription<Color>(), &hdr, GetMetaClassDescription<ColorHDR>()),
              eMetaOp_Succeed);
    // Each colour channel is multiplied by the intensity: 0.5 * 2 = 1, 0.25 * 2 = 0.5 and 1 * 2 =
    // 2. The last shows that results above 1 are not clamped. Alpha comes out as 1 and is not
    // scaled.
    EXPECT_FLOAT_EQ(color.r, 1.0f);
    EXPECT_FLOAT_EQ(color.g, 0.5f);
    EXPECT_FLOAT_EQ(color.b, 2.0f);
    EXPECT_FLOAT_EQ(color.a, 1.0f);
    float intensity = 0.0f;
    // The same ColorHDR converted to a float gives its intensity and ignores the channels.
    ASSERT_EQ(Meta::ConvertFrom(&intensity, GetMetaClassDescription<float>(), &hdr, GetMetaClassDescription<ColorHDR>()),
              eMetaOp_Succeed);
    EXPECT_FLOAT_EQ(intensity, 2.0f);
    Flags flags;
    flags.mFlags = 0x81;
    int32_t word = 0;
    ASSERT_EQ(Meta::ConvertFrom(&word, GetMetaClassDescription<int32_t>(), &flags, GetMetaClassDescription<Flags>()),
              eMetaOp_Succeed);
    // The word is the flags value unchanged, with no bit dropped or moved.
    EXPECT_EQ(word, 0x81);
}

TEST(DlgPresentationTypes, AlignmentFromTextTakesOnlyTheExactNames)
{
    MetaClassDescription* pType = GetMetaClassDescription<TextAlignmentType>();
    TextAlignmentType align;
    String text("Centered");
    EXPECT_EQ(pType->GetOperation(eMetaOpFromString)(&align, pType, nullptr, &text), eMetaOp_Succeed);
    EXPECT_EQ(align.mAlignmentType, 2);
    // This differs from the accepted name only in the case of its first letter. The operation
    // still reports success, so a caller has to look at the value to notice that the name was
    // refused.
    String lower("centered");
    EXPECT_EQ(pType->GetOperation(eMetaOpFromString)(&align, pType, nullptr, &lower), eMetaOp_Succeed)
        << "an unknown name is reported to the console only";
    EXPECT_EQ(align.mAlignmentType, 2) << "a refused name keeps the value";
    EnumHTextAlignmentType h;
    String right("Right Justified");
    MetaClassDescription* pH = GetMetaClassDescription<EnumHTextAlignmentType>();
    EXPECT_EQ(pH->GetOperation(eMetaOpFromString)(&h, pH, nullptr, &right), eMetaOp_Succeed);
    EXPECT_EQ(h.mVal, 3);
}

// Tests of the switch between the dialog systems and of preloading, which do not start a dialog
// manager. The chosen version outlives a single test, so those that change it reset it both before
// they begin and when they are done.
class DlgSystemSwitch : public DialogFixture
{
};

TEST_F(DlgSystemSwitch, EnableDialogSystem2SelectsTheNodeGraphSystem)
{
    ResetDlgSystemSwitchForTests();
    EXPECT_FALSE(IsDlgSystem()) << "no dialog_system_info.prop";
    // Binding comes before the preference is written, so that the write has a callback to reach.
    BindDialogPrefs();
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    ASSERT_NE(pPrefs, nullptr);
    // False is written first to show that a change of the key alone does not select the new
    // system.
    pPrefs->SetKeyValue(Symbol("Enable Dialog System 2.0"), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(IsDlgSystem());
    pPrefs->SetKeyValue(Symbol("Enable Dialog System 2.0"), true);
    // The new value takes effect through the key's callback, so the deferred callbacks have to run
    // before the switch is read.
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(IsDlgSystem());
    ResetDlgSystemSwitchForTests();
}

// The script switch readies the console for a "Dlg System" message whenever it changes or
// refuses a change; enabling twice touches nothing, and disabling never leaves version 2.
TEST_F(DlgSystemSwitch, SetSystemVersionReadiesTheConsoleAndNeverSwitchesBack)
{
    // Remembers whether the console was made here, so that the test destroys its own and leaves
    // one that was already there.
    const bool made = GetConsole() == nullptr;
    ConsoleBase* pConsole = made ? CreateConsole() : GetConsole();
    ASSERT_NE(pConsole, nullptr);
    ResetDlgSystemSwitchForTests();
    struct Case
    {
        bool mEnable;
        bool mConsoleTouched;
    };
    // Disabled before enabling: nothing; enabling: switch; again: nothing; disabling: console only.
    for (const Case& c : {Case{false, false}, Case{true, true}, Case{true, false}, Case{false, true}})
    {
        // Level and category are cleared before each case, otherwise the marks left by one would
        // still be there in the next. The switch itself is not reset, so the cases hold only in
        // this order: the last one touches the console because version 2 is already on.
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
        DlgSetSystemVersion(c.mEnable);
        EXPECT_EQ(pConsole->GetLevel(), c.mConsoleTouched ? 1 : 0) << c.mEnable;
        // The category can be null after the clearing, and EXPECT_STREQ treats null and an empty
        // string as different, so null is read as "".
        EXPECT_STREQ(pConsole->GetCategory() ? pConsole->GetCategory() : "", c.mConsoleTouched ? "Dlg System" : "");
    }
    EXPECT_TRUE(IsDlgSystem());
    pConsole->SetLevel(0);
    pConsole->SetCategory(nullptr);
    ResetDlgSystemSwitchForTests();
    if (made)
        DestroyConsole();
}

namespace
{
// Takes the place of the load queue: it notes the name of each requested resource and loads
// nothing. Waiting returns at once and each thread passes for the main one, so the preload code
// runs straight through.
struct CountingQueue : PreloadPackage::LoadQueue
{
    void Request(PreloadPackage::Batch&, const PreloadPackage::LoadRequest& request) override
    {
        mNames.push_back(request.mResourceName);
    }
    void WaitForBatch(PreloadPackage::Batch&) override {}
    bool IsMainThread() override { return true; }
    std::vector<Symbol> mNames;
};
} // namespace

TEST_F(DlgSystemSwitch, PlayingNodesPreloadFromTheirDialogsPackageWhenThereIsOne)
{
    CountingQueue queue;
    // The queue is a local object behind a shared pointer, so it has to be taken out again before
    // the test returns.
    PreloadPackage::SetLoadQueue(&queue);
    PreloadPackage::ClearRecords();
    ConsoleBase* pConsole = CreateConsole();
    std::vector<std::string> lines;
    // The listener writes into lines, which therefore has to live until the console is destroyed
    // below.
    pConsole->GetLineListeners().Add(new dlgrt::LineRecorder(&lines));
    DlgObjID exchangeID;
    // The two dialogs are built alike, each with one exchange node, and only the second gets a
    // package. A difference in what they request can therefore only come from the package.
    for (const char* name : {"nopackage.dlog", "packaged.dlog"})
    {
        Dlg dlg;
        dlg.mName = name;
        DlgBuilder build(dlg);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("main"), nullptr);
        // The id is overwritten on each pass, so after the loop it belongs to packaged.dlog, the
        // dialog that the package is written for.
        exchangeID = build.Append(new DlgNodeExchange(), pHead, nullptr, "ex")->GetID();
        build.Finish();
        WriteFile(name, WriteDlgImage(dlg, false));
    }
    PreloadPackage::RuntimeDataDialog package;
    PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector vector;
    vector.mID = exchangeID;
    PreloadPackage::DialogResourceInfo info;
    info.mResourceKey.mResourceName = Symbol("voice.wav");
    // A resource key is a name together with the CRC of a type. PropertySet serves as the type for
    // a .wav name, since the counting queue looks at nothing but the name.
    info.mResourceKey.mMetaClassDescriptionCrc = GetMetaClassDescription<PropertySet>()->GetSymbol().GetCRC();
    vector.mVector.Add(info);
    package.mDialogResourceVectors.Add(vector);
    // The file name has to be the dialog's name with .preloadpackagertd added, the same that
    // GetPreloadPackageResourceName gives, or the package would not be found.
    WriteObject("packaged.dlog.preloadpackagertd", package);

    for (const char* name : {"nopackage.dlog", "packaged.dlog"})
    {
        Handle<Dlg> h{Symbol(name)};
        Dlg* pDlg = h.GetObject();
        ASSERT_NE(pDlg, nullptr);
        EXPECT_EQ(pDlg->GetPreloadPackageResourceName(), String(name) + ".preloadpackagertd");
        Ptr<DlgContext> run(new DlgContext(h, DlgContext::eKind_Run));
        Ptr<DlgNodeInstance> instance(pDlg->GetNode(0)->CreateInstance(run.Get(), Handle<Dlg>()));
        // Each node asks three times, six requests in all, yet the queue may see only one name:
        // the dialog without a package has nothing to load, and the repeats of the other are not
        // passed on.
        for (int i = 0; i < 3; ++i)
            instance->RequestPreload();
    }
    DestroyConsole();
    PreloadPackage::SetLoadQueue(nullptr);
    PreloadPackage::ClearRecords();
    // A report may give the package by its symbol in decimal form and not by its readable name, so
    // that is the text looked for in the console lines.
    const std::string missing = Symbol("nopackage.dlog.preloadpackagertd").AsDecimalString().ToStd();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(missing), std::string::npos) << "a dialog without a package is not reported: " << line;
    EXPECT_EQ(queue.mNames, std::vector<Symbol>{Symbol("voice.wav")}) << "one request: recent requesters are kept";
}
