// Running legacy dialogs: the manager's requests and ids, background chores, branch stacks,
// item playback modes, timed text, and a stored dialog run end to end over 33 ms frames.
#include "LegacyDialogRuntimeTestUtil.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "chore/ActorAgentMapper.h"
#include "chore/Chore.h"
#include "dialog/DlgChoreProvider.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "language/LanguageDatabase.h"
#include "meta/Periodic.h"
#include "platform/GameLoop.h"
#include "language/LanguageHooks.h"
#include "scene/Subtitle.h"
#include "support/ConsoleLines.h"

namespace
{
// Records "<tag>:<id>" for every int32 call.
struct EventRecorder : FunctionBase
{
    // The recorder borrows the vector and does not own it, so the vector has to outlive each call
    // made through the recorder. The tag is copied into a string, which lets two recorders built
    // from separate literals compare equal.
    EventRecorder(std::vector<std::string>* out, const char* tag) : mOut(out), mTag(tag) {}
    // Equality goes by target vector and tag, not by address. A second recorder built on the stack
    // can therefore stand for a registered one: the engine hook test removes a heap recorder by
    // passing a local probe with the same vector and tag.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const EventRecorder*>(other);
        return o && o->mOut == mOut && o->mTag == mTag;
    }
    int32_t GetNumArguments() const override { return 1; }
    // The value has to point at an int32, because it is read without looking at the description.
    // An id of 3 under the tag "dlg+" is stored as "dlg+:3", the exact text that Count and IndexOf
    // look for.
    void Call(void* value, MetaClassDescription*) override
    {
        mOut->push_back(mTag + ":" + std::to_string(*static_cast<int32_t*>(value)));
    }
    using FunctionBase::Call;
    std::vector<std::string>* mOut;
    std::string mTag;
};

class LegacyDialogRuntime : public LegacyDialogRuntimeFixture
{
protected:
    // Runs dialog "d" of the resource for one frame: the run's id and its instance.
    void RunDialogDOneFrame(const Handle<DialogResource>& res, int32_t& id, DialogInstance*& pInstance)
    {
        DialogManager& manager = DialogManager::Get();
        // RunDialog only files a request and returns its id. The instance appears when the manager
        // updates inside Frame, so it has to be looked up after the frame and not before.
        id = manager.RunDialog(res, "d", "");
        Frame();
        pInstance = manager.GetDialogInstance(id);
        // A fatal assertion returns from this helper alone, not from the test that called it. That
        // is why the results travel through reference parameters and why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE; without the wrapper a test would go on with a null instance.
        ASSERT_NE(pInstance, nullptr);
    }

    // Dialog "d" whose start branch plays the chore and links first to a branch "b".
    struct ChoreBranches
    {
        // Callers unpack this struct with structured bindings, which go by position. The order
        // resource handle, resource, dialog, start branch, second branch must stay as it is, or
        // the names in those tests end up on the wrong members.
        Handle<DialogResource> res;
        DialogResource* pRes = nullptr;
        DialogDialog* pDialog = nullptr;
        DialogBranch* pStart = nullptr;
        DialogBranch* pB = nullptr;
    };
    // Builds the shared part of the two background chore tests. The chore has to be in the handle
    // table under this name, and callers still add their own items and then call
    // UpdateChildParents, so the tree is not finished when it is returned.
    ChoreBranches AddChoreBranches(const char* name, Symbol chore, bool persist)
    {
        ChoreBranches d;
        d.res = AddResource(name, d.pRes);
        d.pDialog = d.pRes->AddNewDialog("d");
        d.pStart = d.pDialog->GetStartBranch();
        d.pStart->mhBackgroundChore = Handle<Chore>(chore);
        d.pStart->mPersistBGChore = persist;
        d.pB = d.pDialog->AddBranch();
        d.pB->mName = "b";
        // An enter item plays by itself, without a choice. Its link takes the run from the start
        // branch into "b", so a test can wait for branch depth 2 instead of selecting anything.
        legacydlg::AddItem(*d.pStart, DialogBranch::eItemListKind_Enter, 10, "b");
        return d;
    }

    void SetUp() override
    {
        // The base fixture is set up first, then the manager and the dialog UI are put into a
        // known state. Both are reached through Get() and outlive a single test, so flags, a
        // callback name or a game name set by one test would otherwise change the next.
        LegacyDialogRuntimeFixture::SetUp();
        GameEngine::SetGameName("");
        DialogManager::Get().mBehaviorFlags = 0;
        DialogManager::Get().SetExchangeRepeatedCallback(String());
        DialogUI& ui = DialogUI::Get();
        ui.Reset();
        // The lists are emptied before the recorders are added, so that an event is noted once and
        // lands in this test's mEvents. Tests that expect a count of exactly 1 depend on this.
        ui.ClearCallbacks();
        ui.mNewChoiceCallbacks.Add(new EventRecorder(&mEvents, "choices"));
        ui.mDlgBeginCallbacks.Add(new EventRecorder(&mEvents, "dlg+"));
        ui.mDlgEndCallbacks.Add(new EventRecorder(&mEvents, "dlg-"));
        ui.mBranchBeginCallbacks.Add(new EventRecorder(&mEvents, "branch+"));
        ui.mBranchEndCallbacks.Add(new EventRecorder(&mEvents, "branch-"));
        ui.mItemBeginCallbacks.Add(new EventRecorder(&mEvents, "item+"));
        ui.mItemEndCallbacks.Add(new EventRecorder(&mEvents, "item-"));
    }
    void TearDown() override
    {
        // Default services drop the functions a test has installed, such as the one that treats
        // "GHOST:" as an action actor. This happens before the base fixture is taken down.
        SetLegacyDialogServices(LegacyDialogServices());
        GameEngine::SetGameName("");
        LegacyDialogRuntimeFixture::TearDown();
    }

    // The engine's frame order: controllers, dialogs, then the periodic objects.
    static void Frame(float step = 0.033f)
    {
        // The controllers move first, so the dialog update that follows works with playback
        // positions of this frame. The step is passed twice, which gives both time arguments of
        // UpdateAll the same value. Tests that count frames assume the default of 33 ms.
        PlaybackController::UpdateAll(step, step);
        DialogManager::Get().Update();
        Periodic::UpdateAll();
    }

    // Compares whole strings, so "item+:1" does not also count "item+:12".
    int32_t Count(const std::string& event) const { return int32_t(std::count(mEvents.begin(), mEvents.end(), event)); }
    // Gives the position of the first match, or -1 when there is none. Callers check for a result
    // of at least 0 before they compare two positions, since a missing event at -1 would pass as
    // earlier than all others.
    int32_t IndexOf(const std::string& event) const
    {
        auto it = std::find(mEvents.begin(), mEvents.end(), event);
        return it == mEvents.end() ? -1 : int32_t(it - mEvents.begin());
    }

    std::vector<std::string> mEvents;
};
} // namespace

TEST_F(LegacyDialogRuntime, RequestsNeedExactlyOneOfADialogAndASoloItem)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("req.dlg", pRes);
    pRes->AddNewDialog("both");
    // Names are matched without regard to case, so "both" finds the dialog "both" as well as the
    // solo item "BOTH". With two candidates the request is refused with -1, just as it is with
    // none.
    pRes->AddNewSoloItem("BOTH");
    pRes->AddNewSoloItem("solo");
    DialogManager& manager = DialogManager::Get();
    EXPECT_EQ(manager.RunDialog(res, "both", ""), -1);
    EXPECT_EQ(manager.RunDialog(res, "neither", ""), -1);
    EXPECT_EQ(manager.RunDialog(Handle<DialogResource>(), "solo", ""), -1);
    EXPECT_FALSE(manager.IsBusy());
    const int32_t id = manager.RunDialog(res, "solo", "");
    EXPECT_GE(id, 1);
    // A solo item request waits for the next update and can be recognised by its id until then. No
    // frame has run here, so the item is still pending.
    EXPECT_TRUE(manager.IsPendingSoloItem(id));
    // Failed requests used no id.
    EXPECT_EQ(manager.RunDialog(res, "solo", ""), id + 1);
}

TEST_F(LegacyDialogRuntime, OfTwoRequestsInAFrameOnlyTheSecondStartsAndTheFirstWakesItsWaiters)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("two.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    legacydlg::AddItem(*pDialog->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    DialogManager& manager = DialogManager::Get();
    const int32_t first = manager.RunDialog(res, "d", "");
    std::vector<int32_t> woken;
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    ASSERT_NE(hooks.DialogAddEndCallback, nullptr);
    // An end callback can be attached while the request is still waiting, before any instance
    // exists. The hook returns true when it knows the id; after the request has been dropped the
    // same call returns false, as the last check of this test shows.
    ASSERT_TRUE(hooks.DialogAddEndCallback(first, new dlgrt::IntRecorder(&woken)));
    // The second dialog request takes the place of the waiting one at once, inside RunDialog. The
    // waiter of the first id has been called by the time the call returns, with no frame in
    // between.
    const int32_t second = manager.RunDialog(res, "d", "");
    EXPECT_EQ(woken, std::vector<int32_t>{first}); // dropped before it started
    EXPECT_EQ(manager.GetDialogInstance(first), nullptr);
    Frame();
    EXPECT_EQ(manager.GetCurrentInstance(), manager.GetDialogInstance(second));
    EXPECT_EQ(Count("dlg+:" + std::to_string(first)), 0);
    EXPECT_EQ(Count("dlg+:" + std::to_string(second)), 1);
    EXPECT_EQ(Count("choices:" + std::to_string(second)), 1);
    EXPECT_FALSE(hooks.DialogAddEndCallback(first, new dlgrt::IntRecorder(&woken)));
}

TEST_F(LegacyDialogRuntime, ARequestDuringADialogEndsItBeforeTheNewOneBegins)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("switch.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    legacydlg::AddItem(*pDialog->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    DialogManager& manager = DialogManager::Get();
    const int32_t first = manager.RunDialog(res, "d", "");
    Frame();
    ASSERT_EQ(manager.mCurrentInstanceID, first);
    const int32_t second = manager.RunDialog(res, "d", "");
    // One frame does both halves of the switch: it ends the running dialog and begins the
    // requested one. The event order below is what shows that the end comes first.
    Frame();
    const int32_t endOld = IndexOf("dlg-:" + std::to_string(first));
    const int32_t beginNew = IndexOf("dlg+:" + std::to_string(second));
    ASSERT_GE(endOld, 0);
    ASSERT_GE(beginNew, 0);
    EXPECT_LT(endOld, beginNew);
    EXPECT_EQ(manager.mCurrentInstanceID, second);

    // Ids skip those still held and go on counting after Clear.
    manager.mNextInstanceID = second;
    // The counter was set back to an id the running instance still holds, so the search has to
    // step over it. If second is 2, the counter stands at 2, that id is found in use, and the new
    // request gets 3.
    const int32_t third = manager.RunDialog(res, "d", "");
    EXPECT_EQ(third, second + 1);
    // Clear drops the instances and requests but leaves the id counter alone. An id kept by a
    // script from before Clear is therefore not handed to the very next run.
    manager.Clear();
    EXPECT_EQ(manager.RunDialog(res, "d", ""), third + 1);
}

TEST_F(LegacyDialogRuntime, TheRepeatedExchangeCallbackIsCalledByNameWithTheUID)
{
    StartScript();
    Run("function OnRepeat(uid) repeated = uid end");
    DialogManager& manager = DialogManager::Get();
    manager.OnExchangeRepeated(7); // no name set: nothing
    EXPECT_EQ(Eval("repeated"), "nil");
    // The callback text is called as the game wrote it: a global, a table's function, a method.
    Run("Handlers = { seen = 0 } function Handlers.OnRepeat(uid) repeated = uid end "
        "function Handlers:Count(uid) self.seen = uid end");
    // The three rows differ in how the function is reached. The method row matters most: the call
    // has to pass the table as self, so that uid receives 9 and Handlers.seen becomes 9. Without
    // self the number would arrive in the wrong parameter.
    const struct
    {
        const char* mCallback;
        uint32_t mUID;
        const char* mCheck;
        const char* mExpected;
    } rows[] = {
        {"OnRepeat", 7, "repeated", "7"},
        {"Handlers.OnRepeat", 12345, "repeated", "12345"},
        {"Handlers:Count", 9, "Handlers.seen", "9"},
    };
    for (const auto& row : rows)
    {
        manager.SetExchangeRepeatedCallback(row.mCallback);
        manager.OnExchangeRepeated(row.mUID);
        EXPECT_EQ(Eval(row.mCheck), row.mExpected) << row.mCallback;
    }
}

TEST_F(LegacyDialogRuntime, BackgroundChorePrioritiesStackAndTheLastPopFades)
{
    auto* pChore = new Chore();
    pChore->mName = "bg.chore";
    // Flag 2 is what makes the controller fade instead of starting and stopping at once. The fade
    // checks below rest on it; the helper AddBackgroundChore passes 0 in tests that want an
    // immediate stop.
    pChore->mFlags.mFlags = 0x2;
    pChore->SetLength(10.0f);
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("bg.chore"), eResourceScheme_Locator),
                                            GetMetaClassDescription<Chore>(), pChore);
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("bg.dlg", pRes);
    DialogInstance instance(res, nullptr);
    const Symbol name("bg.chore");
    instance.PushBackgroundChore(name, 10);
    // The second push has a lower priority than the first. The controller still follows it, going
    // from 10 to 5, which shows that the newest push decides and not the highest number.
    instance.PushBackgroundChore(name, 5);
    const DialogInstance::BGChoreState* pState = instance.FindBackgroundChore(name);
    ASSERT_NE(pState, nullptr);
    // This reference keeps the controller alive after the last pop has removed the entry from the
    // instance. Without it the fade-out flag and duration could not be read below.
    Ptr<PlaybackController> controller = pState->mChorePBC;
    EXPECT_EQ(controller->mPriority, 5);
    // The chore fades in (its flag 2); stand in for the frames that complete the fade.
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagFadingIn);
    controller->SetContribution(1.0f);
    instance.PopBackgroundChore(name);
    EXPECT_EQ(controller->mPriority, 10);
    EXPECT_TRUE(instance.HasBackgroundChore(name));
    // The last pop removes the chore from the instance immediately, while its controller goes on
    // fading out for 0.25 s. Having no background chore therefore does not mean that the
    // controller has already stopped.
    instance.PopBackgroundChore(name);
    EXPECT_FALSE(instance.HasBackgroundChore(name));
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagFadingOut);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.25f);
}

TEST_F(LegacyDialogRuntime, BranchPrioritiesLinksAndAnExitTriggerOfTwoFromAnyDepth)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("branches.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    // The dialog, its branches and its items get ids of their own, because stored run-time state
    // is keyed by id when no key is given. Equal ids would make two objects share their visibility
    // and exchange position.
    pDialog->mUID = 1;
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mUID = 2;
    DialogBranch* pB = pDialog->AddBranch();
    pB->mName = "b";
    pB->mUID = 3;
    // Two enter items: only the first plays; it links to "b".
    legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Enter, 10, "b");
    legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Enter, 11);
    legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Main, 12);
    // The last two arguments are the branch link, empty here, and exit trigger 2. Trigger 1 leaves
    // just the current branch, whereas 2 ends the dialog from whatever depth it has reached.
    DialogItem* pChoice = legacydlg::AddItem(*pB, DialogBranch::eItemListKind_Main, 20, "", 2);
    pDialog->UpdateChildParents();

    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "d", "");
    Frame();
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    DialogDialogInstance* pDialogInstance = pInstance->GetActiveDialogDialogInstance();
    ASSERT_NE(pDialogInstance, nullptr);
    // Priorities rise by 20 for each level: the dialog sits at -998, its start branch at -978 and
    // the branch below at -958. A deeper branch's chore so outranks the ones it was entered from.
    EXPECT_EQ(pDialogInstance->GetTopBranch()->mBGChorePriority, -978);
    // Entering a linked branch can take several frames, so the loop runs until depth 2 is reached,
    // with 4 frames as the limit. The assertion after it reports a run that never got there.
    for (int i = 0; i < 4 && pDialogInstance->GetBranchDepth() < 2; ++i)
        Frame();
    ASSERT_EQ(pDialogInstance->GetBranchDepth(), 2);
    EXPECT_EQ(pDialogInstance->GetTopBranch()->mBGChorePriority, -958);
    EXPECT_EQ(Count("item+:" + std::to_string(id)), 1); // the second enter item never played
    ASSERT_EQ(pInstance->GetNumChoices(), 1);
    EXPECT_EQ(pInstance->GetChoiceName(0), pChoice->mName);

    // The choice ends with exit trigger 2: the dialog ends without entering "START" again.
    const int32_t startBegins = Count("branch+:" + std::to_string(id));
    pInstance->SelectChoice(0);
    // The manager deletes the instance while these frames run, so pInstance and pDialogInstance
    // must not be used after this point. The checks below go through the id and the recorded
    // events instead.
    for (int i = 0; i < 6 && manager.GetDialogInstance(id); ++i)
        Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_EQ(Count("branch+:" + std::to_string(id)), startBegins);
    EXPECT_EQ(Count("dlg-:" + std::to_string(id)), 1);
}

TEST_F(LegacyDialogRuntime, TheTitleRuleLetsExitItemsSkipTheirAvailability)
{
    DialogResource res;
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogBranch* pStart = pDialog->GetStartBranch();
    DialogItem* pExit = legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Exit, 30);
    {
        // A short-lived item instance is enough to hide the item, because SetVisible writes to the
        // stored run-time state of the item and not to the instance. The setting is still there
        // when the branch looks for an exit item after this scope has ended.
        DialogItemInstance hide(pExit, String(), -1, 0);
        hide.SetVisible(false);
    }
    DialogBranchInstance branch(pStart, String(), -1, 0);
    EXPECT_EQ(branch.PickExitItem(), nullptr);
    // The rule is looked up by game name without regard to case and is read at each pick. The same
    // branch instance therefore changes its answer as soon as the name changes, from no exit item
    // to the hidden one and back.
    GameEngine::SetGameName("TARN1");
    EXPECT_EQ(branch.PickExitItem(), pExit);
    GameEngine::SetGameName("Tarn2");
    EXPECT_EQ(branch.PickExitItem(), nullptr);
    EXPECT_EQ(LegacyDialogTitleRules::FindFor("tarn1"), LegacyDialogTitleRules::FindFor("Tarn1"));
    EXPECT_EQ(LegacyDialogTitleRules::FindFor("other"), nullptr);
}

TEST_F(LegacyDialogRuntime, PlaybackModesChooseTheNextExchange)
{
    DialogResource res;
    // missing: the position of an exchange the item lists but its resource no longer holds.
    auto visits = [&](int32_t mode, int32_t count, std::vector<bool>* pVisible = nullptr, int32_t missing = -1) {
        DialogItem* pItem = res.AddNewSoloItem("item");
        // A new id for each call gives the item a fresh stored position, so one mode does not
        // inherit the progress of the last. With one item in the resource the id is 501 and its
        // exchanges are 5010 to 5012.
        pItem->mUID = 500 + uint32_t(res.GetResItems().size());
        pItem->mPlaybackMode.mVal = mode;
        for (int32_t i = 0; i < 3; ++i)
            pItem->AddExchange()->mUID = pItem->mUID * 10 + uint32_t(i);
        if (missing >= 0)
            res.RemoveResExchange(pItem->mExchanges[missing]);
        std::vector<int32_t> played;
        for (int32_t i = 0; i < count; ++i)
        {
            // Each visit builds a new instance, as a running dialog would when it comes back to an
            // item. The position therefore has to survive in the stored state and not in the
            // object.
            DialogItemInstance visit(pItem, String(), -1, 0);
            // The availability test comes before the position is read, since it can itself move
            // the item past a missing exchange. Reading first would return the old position.
            if (pVisible)
                pVisible->push_back(visit.CanExecute());
            played.push_back(visit.GetCurrentExchangeIndex());
            visit.AdvanceExchange();
        }
        return played;
    };
    // The position stops at the last exchange: visits 0, 1 and 2 walk through the three, and
    // visits 3 and 4 stay on index 2. The looping mode goes back to index 0 after it instead.
    EXPECT_EQ(visits(DialogItem::sequential_repeat_final, 5), (std::vector<int32_t>{0, 1, 2, 2, 2}));
    EXPECT_EQ(visits(DialogItem::sequential_looping, 5), (std::vector<int32_t>{0, 1, 2, 0, 1}));
    std::vector<bool> visible;
    // The played indices do not matter here, only the answers of CanExecute. Three exchanges give
    // three available visits, and the fourth finds the item used up.
    visits(DialogItem::sequential_die_off, 4, &visible);
    EXPECT_EQ(visible, (std::vector<bool>{true, true, true, false}));

    // Each exchange once per cycle, and a new cycle never starts with the one that ended the last.
    for (int round = 0; round < 20; ++round)
    {
        // Nine visits make three full cycles of three exchanges. The order is random, so a wrong
        // shuffle could still pass by chance in one run; twenty rounds with a new item each make
        // that unlikely.
        const std::vector<int32_t> played = visits(DialogItem::shuffle_repeat_all, 9);
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            // A set drops duplicates, so it equals {0, 1, 2} only when the three visits of this
            // cycle played three different exchanges. For cycle 1 the visits are numbers 3, 4 and
            // 5.
            std::set<int32_t> seen(played.begin() + cycle * 3, played.begin() + cycle * 3 + 3);
            EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 2})) << "round " << round;
            if (cycle > 0)
            {
                // Compares the first visit of a cycle with the last one of the cycle before it,
                // for cycle 1 visit 3 with visit 2. An exchange is so not heard twice in a row
                // across the border.
                EXPECT_NE(played[size_t(cycle * 3)], played[size_t(cycle * 3 - 1)]);
            }
        }
    }
    // A missing exchange ends the choice, but a sequential mode has stored its position first: the
    // next visit's availability test goes on after it.
    std::vector<bool> passed;
    EXPECT_EQ(visits(DialogItem::sequential_repeat_final, 4, &passed, 1), (std::vector<int32_t>{0, 2, 2, 2}));
    EXPECT_EQ(passed, (std::vector<bool>{true, true, true, true}));
    std::vector<bool> diedOff;
    // Index 1 is the missing one, so the first two visits play 0 and 2. The third visit has
    // nothing left: CanExecute answers false, while the position that is read still says 2.
    EXPECT_EQ(visits(DialogItem::sequential_die_off, 3, &diedOff, 1), (std::vector<int32_t>{0, 2, 2}));
    EXPECT_EQ(diedOff, (std::vector<bool>{true, true, false}));
    // The exchanges before the last in random order, then the last on every visit.
    const std::vector<int32_t> final = visits(DialogItem::shuffle_repeat_final, 5);
    // The first two visits may come in either order, so they are compared as a set. The three
    // visits after them must all be index 2 and are compared as a list.
    EXPECT_EQ(std::set<int32_t>(final.begin(), final.begin() + 2), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(std::vector<int32_t>(final.begin() + 2, final.end()), (std::vector<int32_t>{2, 2, 2}));
    std::vector<bool> shuffled;
    const std::vector<int32_t> dieOff = visits(DialogItem::shuffle_die_off, 4, &shuffled);
    EXPECT_EQ(std::set<int32_t>(dieOff.begin(), dieOff.begin() + 3), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(shuffled, (std::vector<bool>{true, true, true, false}));
}

TEST_F(LegacyDialogRuntime, TimedTextSkipsActionActorsAndTimesLinesByLetters)
{
    UseLines({{1, "Hi", "ANN:"},
              {2, "<<stage>>", "ANN:"},
              {3, "Bye!", "ANN:"},
              {4, "0123456789012345678901234567890123456789", "ANN:"},
              {5, "(waves)", "GHOST:"}});
    LegacyDialogServices services;
    services.mpIsActionActor = [](const String& actor) { return actor == String("GHOST:"); };
    SetLegacyDialogServices(services);

    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("talk");
    DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {5, 1, 2, 3, 5}, 1);
    for (int32_t i = 0; i < pExchange->GetNumLines(); ++i)
        pExchange->GetLine(i)->mLangResProxy.Refresh();
    TimedText text(-1, pExchange);
    EXPECT_EQ(text.mLineCount, 3);
    EXPECT_EQ(text.mFirstTextLine, 0);
    EXPECT_EQ(text.mLastTextLine, 2);

    DialogExchange* pLong = legacydlg::AddExchange(*pItem, {3, 4}, 2);
    TimedText timed(-1, pLong);
    timed.Update();
    // The duration is not simply proportional to the text. The forty characters of the second line
    // take 3.0 s, a rate at which the four of "Bye!" would take 0.3 s, but the short line is held
    // for 1.0 s.
    EXPECT_FLOAT_EQ(timed.mpController->mLength, 1.0f);
    EXPECT_TRUE(timed.mpSubtitle->mFlags & 0x1u);
    // The controller's completion is reported by hand, so no frames are needed. The update that
    // follows moves on to the next line, and after the last line it sets mbFinished instead.
    timed.OnControllerComplete(*timed.mpController);
    timed.Update();
    EXPECT_FLOAT_EQ(timed.mpController->mLength, 3.0f);
    EXPECT_TRUE(timed.mpSubtitle->mFlags & 0x2u);
    timed.OnControllerComplete(*timed.mpController);
    timed.Update();
    EXPECT_TRUE(timed.mbFinished);
}

TEST_F(LegacyDialogRuntime, AStoredDialogRunsEndToEndOverFrames)
{
    const char* texts[] = {"Hello there", "This line has forty letters in it, yes..", "Bye"};
    UseLines({{1, texts[0], "ANN:"}, {2, texts[1], "ANN:"}, {3, texts[2], "ANN:"}});
    {
        // The resource is written and destroyed inside this scope. The handle below can therefore
        // not pick up this object and has to load the dialog from what was stored.
        DialogResource res;
        legacydlg::AddIntroDialog(res);
        WriteObject("story.dlg", res);
    }
    Handle<DialogResource> res(Symbol("story.dlg"));
    ASSERT_NE(res.GetObject(), nullptr);
    EXPECT_EQ(res->mResourceName, String("story.dlg"));

    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "intro", "");
    ASSERT_GE(id, 1);
    std::vector<int32_t> woken;
    ASSERT_TRUE(ScriptManager::GetEngineHooks().DialogAddEndCallback(id, new dlgrt::IntRecorder(&woken)));

    // Which line each frame shows, from the timed text's subtitle.
    std::vector<std::pair<std::string, int>> shown;
    bool chose = false;
    int frame = 0;
    // 400 frames are about 13.2 s, well above the spoken 1.0 s and 3.0 s plus the closing line.
    // The limit turns a dialog that hangs into a failed check instead of an endless test.
    for (; frame < 400 && manager.GetDialogInstance(id); ++frame)
    {
        Frame();
        if (TimedText* pText = DialogUI::Get().FindTimedText(id); pText && pText->mpSubtitle)
        {
            // A subtitle stays up for many frames, so an entry is added only when its text differs
            // from the last one noted. The frame number stored with it is the first frame of that
            // line, which is what the timing checks need.
            const HandleBase& line = pText->mpSubtitle->mhLanguageResource;
            LanguageResource* pRecord = line.IsEmpty() ? nullptr : static_cast<LanguageResource*>(line.GetObject());
            if (pRecord && (shown.empty() || shown.back().first != pRecord->GetText().c_str()))
                shown.emplace_back(pRecord->GetText().c_str(), frame);
        }
        // The instance is looked up again after each frame, because the frame may have ended and
        // deleted it.
        DialogInstance* pInstance = manager.GetDialogInstance(id);
        if (pInstance && !chose && pInstance->GetNumChoices() == 1)
        {
            // Nothing goes on from an offered choice until one is selected. The flag makes sure it
            // is selected once, even if the same choice is still offered on a later frame.
            pInstance->SelectChoice(0);
            chose = true;
        }
    }
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr) << "the dialog never ended";
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(shown[i].first, texts[i]);
    // 1.0 s, then 3.0 s, at 33 ms a frame; up to three frames of hand-over (a played controller
    // starts moving at the next update, and the timed text sees its completion after that).
    EXPECT_NEAR((shown[1].second - shown[0].second) * 0.033, 1.0, 0.1);
    // At 33 ms a frame, 3.0 s are about 91 frames. The tolerance of 0.1 s accepts 88 to 93 frames,
    // since 88 give 2.904 s and 93 give 3.069 s.
    EXPECT_NEAR((shown[2].second - shown[1].second) * 0.033, 3.0, 0.1);
    EXPECT_TRUE(chose);
    EXPECT_EQ(Count("choices:" + std::to_string(id)), 1);
    EXPECT_EQ(woken, std::vector<int32_t>{id});
    EXPECT_EQ(Count("dlg-:" + std::to_string(id)), 1);
}

TEST_F(LegacyDialogRuntime, AnExchangeWithAChorePlaysItAndEndsWithItsController)
{
    auto* pChore = new Chore();
    pChore->mName = "talk.chore";
    pChore->SetLength(0.5f);
    Handle<Chore> chore(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("talk.chore"), eResourceScheme_Locator),
                                                                GetMetaClassDescription<Chore>(), pChore));
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("solo.dlg", pRes);
    DialogItem* pSolo = pRes->AddNewSoloItem("wave");
    pSolo->mUID = 1;
    // This flag is what silences the dialog callbacks. The item itself still reports its end, so
    // the test finds one "item-" event but neither "dlg+" nor "dlg-".
    pSolo->mbSpoken = false;
    DialogExchange* pExchange = pSolo->AddExchange();
    pExchange->mUID = 2;
    pExchange->mhChore = chore;
    pExchange->mExitTrigger = 1;

    DialogManager& manager = DialogManager::Get();
    // The item is called "wave" and is found as "WAVE". The third argument names a start branch,
    // which has no meaning for a solo item and does not make the request fail.
    const int32_t id = manager.RunDialog(res, "WAVE", "ignored");
    Frame();
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    EXPECT_EQ(manager.CountSoloItemInstances(), 1);
    EXPECT_EQ(manager.GetActiveInstanceID(), id); // the only solo item, no dialog
    DialogItemInstance* pItem = pInstance->GetPlayingItemInstance();
    ASSERT_NE(pItem, nullptr);
    ASSERT_NE(pItem->GetController(), nullptr);
    EXPECT_EQ(pItem->GetController()->mPriority, DialogItemInstance::kExchangeChorePriority);
    EXPECT_EQ(DialogUI::Get().FindTimedText(id), nullptr); // a chore, not a timed text
    // An unspoken solo item has no dialog begin callbacks, and no end callbacks either.
    EXPECT_EQ(Count("dlg+:" + std::to_string(id)), 0);
    EXPECT_FALSE(pInstance->IsLastItemSpoken());
    // The chore lasts 0.5 s, which 16 frames of 33 ms cover. 40 frames leave room for the start
    // and for the update that retires the instance.
    for (int i = 0; i < 40 && manager.GetDialogInstance(id); ++i)
        Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_EQ(Count("item-:" + std::to_string(id)), 1);
    EXPECT_EQ(Count("dlg-:" + std::to_string(id)), 0);
}

TEST_F(LegacyDialogRuntime, StopAllAndClearDropAPendingContinueOnce)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("cont.dlg", pRes);
    legacydlg::AddItem(*pRes->AddNewDialog("one")->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    legacydlg::AddItem(*pRes->AddNewDialog("two")->GetStartBranch(), DialogBranch::eItemListKind_Main, 6);
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "one", "");
    Frame();
    std::vector<int32_t> woken;
    ScriptManager::GetEngineHooks().DialogAddEndCallback(id, new dlgrt::IntRecorder(&woken));
    // Continuing into the dialog that runs changes nothing; into another it waits for the update.
    EXPECT_TRUE(manager.ContinueDialog(id, "ONE", ""));
    EXPECT_EQ(manager.mPendingDialogID, -1);
    EXPECT_TRUE(manager.ContinueDialog(id, "two", ""));
    // The switch to another dialog is only noted here and carried out by a later update. Until
    // then the instance stays in "one", and StopAll or Clear can still drop the request.
    EXPECT_EQ(manager.mPendingDialogID, id);
    // An id that belongs to no instance is refused, and the continue already noted for the real id
    // is not touched by the failed call.
    EXPECT_FALSE(manager.ContinueDialog(id + 100, "two", ""));
    // StopAll wakes the waiters and forgets the pending continue at once, but the ended instance
    // stays with the manager until the next update. Hence the frame before IsBusy is checked.
    manager.StopAll();
    EXPECT_EQ(woken, std::vector<int32_t>{id});
    EXPECT_EQ(manager.mPendingDialogID, -1);
    Frame(); // retires the ended instance, deleting it once
    EXPECT_FALSE(manager.IsBusy());

    const int32_t again = manager.RunDialog(res, "one", "");
    Frame();
    EXPECT_TRUE(manager.ContinueDialog(again, "two", ""));
    // Unlike StopAll, Clear needs no frame afterwards: the manager is idle and has no current
    // instance as soon as the call returns.
    manager.Clear();
    EXPECT_FALSE(manager.IsBusy());
    EXPECT_EQ(manager.mCurrentInstanceID, -1);
}

TEST_F(LegacyDialogRuntime, TheEngineStepsAndHooksReachTheLegacyManager)
{
    // What the engine's own installation fills: the hooks, the frame step and the shutdown steps.
    ScriptManager::SetEngineHooks(ScriptEngineHooks());
    // Only the one pointer is cleared in a copy of the current subtitle services, so the other
    // services stay installed. The check further down can then tell that the installation itself
    // filled the pointer.
    Subtitle::Services subtitles = Subtitle::GetServices();
    subtitles.mpDialogShowsSubtitles = nullptr;
    Subtitle::SetServices(subtitles);
    SetLanguageHooks(LanguageHooks());
    InstallDialogHooks();
    InstallLegacyDialogEngineSteps();
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Dialogs"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Clear Legacy Dialogs"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Legacy Dialog System"));
    const auto showsSubtitles = Subtitle::GetServices().mpDialogShowsSubtitles;
    const auto ownerID = GetLanguageHooks().mpGetLegacyDialogInstanceID;
    ASSERT_NE(showsSubtitles, nullptr);
    ASSERT_NE(ownerID, nullptr);
    ASSERT_NE(ScriptManager::GetEngineHooks().DialogRemoveEndCallback, nullptr);

    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("steps.dlg", pRes);
    legacydlg::AddItem(*pRes->AddNewDialog("d")->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "d", "");
    // The registered update steps are run here in place of the fixture's Frame, which calls the
    // manager directly. This way the request starts only if the step "Dialogs" really leads to the
    // manager.
    GameLoop::Get().GetUpdateSteps().Run(); // the frame step starts the request
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    EXPECT_EQ(manager.mCurrentInstanceID, id);
    bool shows = false;
    // The return value and the out parameter answer different questions. The first says whether
    // the id belongs to a legacy dialog, the second whether its subtitles are shown, which follows
    // the spoken state of the last item. For an unknown id only the false return counts.
    EXPECT_TRUE(showsSubtitles(id, shows));
    EXPECT_TRUE(shows);
    pInstance->SetLastItemSpoken(false);
    EXPECT_TRUE(showsSubtitles(id, shows));
    EXPECT_FALSE(shows);
    EXPECT_FALSE(showsSubtitles(id + 50, shows));
    // The owner id is set by hand to see that the hook passes it on, and put back to -1 so that no
    // later code takes this dialog for the owner.
    manager.mPlaybackOwnerID = id;
    EXPECT_EQ(ownerID(), id);
    manager.mPlaybackOwnerID = -1;

    // A waiter removed again is not called; the scene's reset drops the run.
    std::vector<std::string> woken;
    // The probe is not the registered object. It matches because EventRecorder compares vector and
    // tag, and that is how a waiter can be removed without keeping a pointer to it.
    EventRecorder probe(&woken, "woken");
    ScriptManager::GetEngineHooks().DialogAddEndCallback(id, new EventRecorder(&woken, "woken"));
    ScriptManager::GetEngineHooks().DialogRemoveEndCallback(id, &probe);
    manager.StopDialog(id);
    ResetDialogsHook();
    EXPECT_FALSE(manager.IsBusy());
    EXPECT_EQ(manager.mCurrentInstanceID, -1);
    EXPECT_TRUE(woken.empty());
}

TEST_F(LegacyDialogRuntime, ScriptsRunAroundItemsAndBranches)
{
    StartScript();
    Run("trace = ''");
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("scripts.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mEnterScript = "trace = trace .. 'B'";
    pStart->mExitScript = "trace = trace .. 'b'";
    DialogItem* pItem = legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Enter, 5);
    pItem->mEnterScript = "trace = trace .. 'I'";
    pItem->mExitScript = "trace = trace .. 'i'";
    // The item already has an exchange, added by the helper, so its scripts are set on index 0 and
    // no second exchange is created.
    DialogExchange* pExchange = pItem->GetExchange(0);
    pExchange->mEnterScript = "trace = trace .. 'X'";
    pExchange->mExitScript = "trace = trace .. 'x'";
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "d", "");
    for (int i = 0; i < 6 && manager.GetDialogInstance(id); ++i)
        Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    // Capitals mark entering and small letters leaving, for branch, item and exchange. "BIXxib"
    // shows that they nest: what is entered last is left first.
    EXPECT_EQ(Eval("trace"), "BIXxib");
}

// A script run by the manager's update drops every legacy dialog (as a scene change does):
// the running item, its instance and the instances the update has still to visit stay valid
// until the update is over, then go; nothing of them runs again.
TEST_F(LegacyDialogRuntime, DroppingEveryDialogFromAnExchangeScriptLeavesTheUpdateSafe)
{
    StartScript();
    // The lambda captures nothing, so it converts to the plain function pointer that Lua expects.
    // Returning 0 tells Lua that the call leaves no results on its stack.
    lua_register(L(), "DropAllLegacyDialogs", [](lua_State*) {
        ResetLegacyDialogs();
        return 0;
    });
    // An instance going away says so in the trace ("#<id>").
    LegacyDialogServices services = GetLegacyDialogServices();
    // Only this one service is replaced in a copy of the current ones, and TearDown resets them
    // all. The text "#<id>" in the trace marks when an instance goes, and its place between the
    // script letters is what the test examines.
    services.mpStopActingForDialogInstance = [](int32_t id) {
        luaL_dostring(ScriptManager::GetState(), ("trace = trace .. '#" + std::to_string(id) + "'").c_str());
    };
    SetLegacyDialogServices(services);
    struct Case
    {
        const char* mResource;
        const char* mDialogScript;
        const char* mSoloScript;
        char mScriptEnd; // the last letter of the script that drops everything
        bool mSoloDrops;
    };
    // The two cases drop everything from different points of the same update: first from the
    // script of the dialog's exchange, then from that of the solo item. The small letter after the
    // drop call proves that the script itself runs on to its end.
    const Case cases[] = {
        {"drop_in_dialog.dlg", "trace = trace .. 'D'; DropAllLegacyDialogs(); trace = trace .. 'd'", "trace = trace .. 'S'", 'd', false},
        {"drop_in_solo.dlg", "trace = trace .. 'D'", "trace = trace .. 'S'; DropAllLegacyDialogs(); trace = trace .. 's'", 's', true},
    };
    for (const Case& c : cases)
    {
        Run("trace = ''");
        DialogResource* pRes = nullptr;
        Handle<DialogResource> res = AddResource(c.mResource, pRes);
        DialogBranch* pStart = pRes->AddNewDialog("d")->GetStartBranch();
        DialogItem* pItem = legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Enter, 5);
        pItem->mExitScript = "trace = trace .. 'i'";
        pItem->GetExchange(0)->mEnterScript = c.mDialogScript;
        // The second enter item would come next if the dialog went on. Its letter N must therefore
        // not appear in the trace after the drop.
        legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Enter, 6)->GetExchange(0)->mEnterScript = "trace = trace .. 'N'";
        DialogItem* pSolo = pRes->AddNewSoloItem("s");
        pSolo->mUID = 8;
        pSolo->AddExchange()->mUID = 80;
        pSolo->GetExchange(0)->mEnterScript = c.mSoloScript;
        DialogManager& manager = DialogManager::Get();
        const int32_t dialog = manager.RunDialog(res, "d", "");
        // A solo item request does not push out the waiting dialog request, unlike a second dialog
        // request. Both are started by the first frame, so the drop happens while two runs are
        // known to the manager.
        const int32_t solo = manager.RunDialog(res, "s", "");
        ASSERT_GE(dialog, 1);
        ASSERT_GE(solo, 1);
        for (int i = 0; i < 6; ++i)
            Frame();
        EXPECT_EQ(manager.GetDialogInstance(dialog), nullptr) << c.mDialogScript;
        EXPECT_EQ(manager.GetDialogInstance(solo), nullptr) << c.mDialogScript;
        EXPECT_FALSE(manager.IsBusy());
        const std::string trace = Eval("trace");
        EXPECT_EQ(std::count(trace.begin(), trace.end(), 'D'), 1) << trace;
        EXPECT_EQ(trace.find('N'), std::string::npos) << "the dropped dialog went on: " << trace;
        // Selects the instance whose own script did the dropping. Its marker must come after the
        // last letter of that script: in "Dd#" the instance went after the script, while a "#"
        // between D and d would mean it went underneath the running script.
        const size_t running = trace.find("#" + std::to_string(c.mSoloDrops ? solo : dialog));
        ASSERT_NE(running, std::string::npos) << trace;
        EXPECT_GT(running, trace.find(c.mScriptEnd)) << "the instance went while its script ran: " << trace;
        // There were two runs, so two markers are expected. A third would mean that an instance
        // was taken down twice, and a missing one that an instance was left behind.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), '#'), 2) << trace;
    }
}

TEST_F(LegacyDialogRuntime, AdvancingTheCurrentLineCutsItsTimedTextShort)
{
    UseLines({{1, "This line has forty letters in it, yes.."}});
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("advance.dlg", pRes);
    DialogItem* pSolo = pRes->AddNewSoloItem("say");
    pSolo->mUID = 1;
    legacydlg::AddExchange(*pSolo, {1}, 2)->GetLine(0)->mLangResProxy.Refresh();
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "say", "");
    // Ten frames are 0.33 s, far less than the 3 s this line is shown for, so the instance must
    // still be there before the line is advanced.
    for (int i = 0; i < 10; ++i)
        Frame();
    ASSERT_NE(manager.GetDialogInstance(id), nullptr);
    manager.AdvanceAllLines();
    int frames = 0;
    // 120 frames are 3.96 s, long enough for the line to end on its own. A failed advance
    // therefore shows up in the frame count below and not as an instance that never went away.
    for (; frames < 120 && manager.GetDialogInstance(id); ++frames)
        Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_LT(frames, 10) << "the 3 s line played out";
}

TEST_F(LegacyDialogRuntime, SetActiveBranchReplacesTheStackAndWaitsForTheNextBegin)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("active.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    legacydlg::AddItem(*pDialog->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    DialogBranch* pSide = pDialog->AddBranch();
    pSide->mName = "side";
    legacydlg::AddItem(*pSide, DialogBranch::eItemListKind_Main, 6);
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "d", "");
    Frame();
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    // Neither of these two calls finds its target. Each writes one console line and leaves the
    // branch stack as it was, so the start branch is still active afterwards.
    pInstance->SetActiveBranch("d", "missing");
    pInstance->SetActiveBranch("nothing", "side");
    EXPECT_EQ(pInstance->GetActiveBranchInstance()->GetObject(), pDialog->GetStartBranch());
    EXPECT_EQ(CountLines("SetActiveBranch could not find branch \"missing\" in dialog \"d\""), 1);
    EXPECT_EQ(CountLines("SetActiveBranch could not find dialog \"nothing\""), 1);
    pInstance->SetActiveBranch("D", "SIDE");
    DialogBranchInstance* pTop = pInstance->GetActiveBranchInstance();
    ASSERT_NE(pTop, nullptr);
    EXPECT_EQ(pTop->GetObject(), pSide);
    EXPECT_FALSE(pTop->mbEntered); // entered at the next begin
    // -978 is the priority of a branch at the bottom of the stack. Had "side" been pushed on top
    // of the start branch, it would stand at -958; the value shows that the stack was replaced.
    EXPECT_EQ(pTop->mBGChorePriority, -978);
    pInstance->StartDialog("d", ""); // the stored dialog-level instance begins again
    EXPECT_TRUE(pTop->mbEntered);
    EXPECT_EQ(pInstance->GetNumChoices(), 1);
}

namespace
{
// The console lines completed while it lives: channel, level and text without its line end.
struct ConsoleLineRecord
{
    std::string mChannel;
    int32_t mLevel;
    std::string mText;
    // The defaulted comparison covers all three fields, so std::count below matches a line only if
    // channel, level and text agree.
    bool operator==(const ConsoleLineRecord&) const = default;
};
struct ConsoleLineRecorder : FunctionBase
{
    explicit ConsoleLineRecorder(std::vector<ConsoleLineRecord>* out) : mOut(out) {}
    // Compares by address, so removing a recorder cannot hit another one that writes to a
    // different vector.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const auto* pLine = static_cast<const TextBuffer::Line*>(value);
        // The text is copied and loses at most one closing line end, which lets tests write the
        // expected message without it. An empty text is checked first, since back() needs at least
        // one character.
        std::string text = pLine->GetText();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // A line may have no channel. Null becomes an empty string here, because a std::string
        // must not be built from a null pointer.
        mOut->push_back({pLine->GetChannel() ? pLine->GetChannel() : "", pLine->GetLevel(), text});
    }
    using FunctionBase::Call;
    std::vector<ConsoleLineRecord>* mOut;
};
} // namespace

// A run that cannot go on reports what it missed and ends: a branch link to a branch the dialog
// lacks (reported by the name alone, then taken as a return), a start branch it lacks, a dialog
// the resource lacks.
TEST_F(LegacyDialogRuntime, AMissingBranchOrDialogIsReportedAndTheRunEnds)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("missing.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    legacydlg::AddItem(*pDialog->GetStartBranch(), DialogBranch::eItemListKind_Enter, 5, "nowhere");
    pDialog->UpdateChildParents();
    DialogDialog* pWaits = pRes->AddNewDialog("waits"); // offers its choice until told otherwise
    legacydlg::AddItem(*pWaits->GetStartBranch(), DialogBranch::eItemListKind_Main, 6);
    pWaits->UpdateChildParents();
    DialogManager& manager = DialogManager::Get();
    const struct
    {
        const char* mCase;
        // Each row brings its own way of starting and returns the id to follow. The steps can then
        // run after the console recorder is in place, so a message written during the start is not
        // lost.
        std::function<int32_t()> mStart;
        ConsoleLineRecord mLine;
    } rows[] = {
        {"link", [&] { return manager.RunDialog(res, "d", ""); }, {"Dialog System", 0, "nowhere"}},
        {"start branch",
         [&] { return manager.RunDialog(res, "d", "elsewhere"); },
         {"Dialog System", 0, "Error in DialogDialogInstance, unable to locate start branch elsewhere"}},
        {"dialog",
         [&] {
             // A continue needs a run that already exists. This row therefore starts "waits" and
             // gives it a frame; its offered choice holds it until the unknown dialog name is
             // sent.
             const int32_t id = manager.RunDialog(res, "waits", "");
             Frame();
             manager.ContinueDialog(id, "ghost", "");
             return id;
         },
         {"Dialog System", 0, "Error, unable to find dialog \"ghost\""}},
    };
    for (const auto& row : rows)
    {
        std::vector<ConsoleLineRecord> lines;
        auto* pRecorder = new ConsoleLineRecorder(&lines);
        GetConsole()->GetLineListeners().Add(pRecorder);
        const int32_t id = row.mStart();
        for (int i = 0; i < 6 && manager.GetDialogInstance(id); ++i)
            Frame();
        // The recorder is taken out before lines goes out of scope at the end of this pass, as it
        // holds a pointer to that vector.
        GetConsole()->GetLineListeners().Remove(pRecorder);
        EXPECT_EQ(manager.GetDialogInstance(id), nullptr) << row.mCase;
        // Other console lines are allowed, but the expected one must appear exactly once. A
        // message repeated on each frame until the end would fail here.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), row.mLine), 1) << row.mCase;
    }
}

TEST_F(LegacyDialogRuntime, InCreateChoresModeAnExchangePlaysAGeneratedChoreWithoutSubtitles)
{
    InstallDlgChoreProvider();
    TimedText::sTimedTextUseCreateChores = 1;
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("generated.dlg", pRes);
    DialogItem* pSolo = pRes->AddNewSoloItem("say");
    pSolo->mUID = 1;
    legacydlg::AddExchange(*pSolo, {1, 2}, 2);
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "say", "");
    Frame();
    TimedText* pText = DialogUI::Get().FindTimedText(id);
    ASSERT_NE(pText, nullptr);
    // In this mode a timed text still stands for the exchange, but only as the holder of the
    // controller that plays the generated chore. It has no subtitle and collects no lines, so code
    // that uses a timed text must allow for a null subtitle.
    EXPECT_EQ(pText->mpSubtitle, nullptr);
    EXPECT_TRUE(pText->mLines.empty());
    ASSERT_NE(pText->GetChoreController(), nullptr);
    EXPECT_EQ(pText->GetChoreController()->mPriority, DialogItemInstance::kExchangeChorePriority);
    for (int i = 0; i < 10 && manager.GetDialogInstance(id); ++i)
        Frame();
    // The switch is static and so applies to every timed text made later. It goes back to 0 so
    // that other tests get normal timed text again.
    TimedText::sTimedTextUseCreateChores = 0;
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_EQ(DialogUI::Get().FindTimedText(id), nullptr);
}

TEST_F(LegacyDialogRuntime, TheDlgTestFunctionIsCalledByReferenceAndForgottenWithTheState)
{
    StartScript();
    Run("function Probe(a, b) got = a .. '/' .. b end");
    DialogUI& ui = DialogUI::Get();
    EXPECT_FALSE(ui.CallDlgTest("x", "y"));
    ui.SetDlgTestFunction("Probe");
    EXPECT_NE(ui.GetDlgTestFunction(), 0);
    EXPECT_TRUE(ui.CallDlgTest("x", "y"));
    EXPECT_EQ(Eval("got"), "x/y");
    Run("notAFunction = 5");
    // Naming something that is not a function does more than fail: it also clears the reference to
    // Probe that was held before, leaving 0.
    ui.SetDlgTestFunction("notAFunction");
    EXPECT_EQ(ui.GetDlgTestFunction(), 0);
    ui.SetDlgTestFunction("Probe");
    // The held reference points into the script state and means nothing once that state is gone,
    // so the UI has to forget it. The fixture's flag is cleared because the state has already been
    // shut down here.
    ScriptManager::Shutdown();
    mbScript = false;
    EXPECT_EQ(ui.GetDlgTestFunction(), 0);
}

TEST_F(LegacyDialogRuntime, TheDialogChoiceModuleDefaultsNameTheirParentsAndKeys)
{
    // The built set belongs to the caller, so it is held in a unique_ptr and freed at the end of
    // the test.
    std::unique_ptr<PropertySet> pSet(BuildDialogChoiceModuleProps());
    ASSERT_EQ(pSet->mParentList.size(), 2u);
    std::vector<Symbol> parents;
    for (const auto& parent : pSet->mParentList)
        parents.push_back(parent.mhParent.GetObjectName());
    // Compared as a list, so the order of the parents counts as well as their names.
    EXPECT_EQ(parents, (std::vector<Symbol>{Symbol("module_selectable.prop"), Symbol("module_text.prop")}));
    bool selectable = false;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Game Selectable"), selectable, false));
    EXPECT_TRUE(selectable);
    String text;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Text String"), text, false));
    EXPECT_EQ(text, String("Dialog Choice"));
    Handle<Font> font;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Text Font"), font, false));
    EXPECT_EQ(font.GetObjectName(), Symbol("Comic Sans MS_12.font"));
    // The engine's installation gives the module file this writer.
    EXPECT_TRUE(InstallDialogChoiceModuleDefaults());
}

TEST_F(LegacyDialogRuntime, TheEnginesInstallAnswersActingQuestionsFromTheActorMap)
{
    InstallLegacyDialogHooks();
    // The services are held by reference, so the same functions are asked before and after the
    // actor map exists.
    const LegacyDialogServices& services = GetLegacyDialogServices();
    ASSERT_NE(services.mpIsActionActor, nullptr);
    ASSERT_NE(services.mpActorToAgent, nullptr);
    ASSERT_NE(services.mpStopActingForDialogInstance, nullptr);

    // Without a mapper nobody acts silently and no agent is named.
    EXPECT_FALSE(services.mpIsActionActor(String("Runner")));
    EXPECT_TRUE(services.mpActorToAgent(String("OldActor")).empty());

    auto* pMapper = static_cast<ActorAgentMapper*>(GetMetaClassDescription<ActorAgentMapper>()->New());
    pMapper->mActorAgentMap.SetKeyValue(Symbol("OldActor"), String("OldAgent"));
    pMapper->mActionActors.insert(String("Runner"));
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("cast.aam"), eResourceScheme_Locator),
                                            GetMetaClassDescription<ActorAgentMapper>(), pMapper);
    // The preference names the mapper resource, which has to be in the handle table under that
    // name. Nothing is installed again after this line, yet the answers change, so the map is
    // looked up when a question is asked and not at installation.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Actor to Agent Map"), String("cast.aam"));
    EXPECT_TRUE(services.mpIsActionActor(String("Runner")));
    EXPECT_TRUE(services.mpIsActionActor(String("runner"))) << "names match ignoring case";
    EXPECT_FALSE(services.mpIsActionActor(String("OldActor")));
    EXPECT_EQ(services.mpActorToAgent(String("OldActor")), String("OldAgent"));
    // A dialog instance without acting stops nothing and does no harm.
    services.mpStopActingForDialogInstance(12345);
}

namespace
{
// What a copy made through a description holds.
struct InstanceCopy
{
    const void* pObject = nullptr;
    std::string key;
    int32_t instanceID = 0;
    int32_t priority = 0;
};

template <class T>
InstanceCopy CopyThroughDescription(MetaClassDescription* pDesc, DialogBaseInstance<T>& source)
{
    // The description works on raw memory: it needs mClassSize bytes and builds the copy in them
    // with CopyConstruct. Delete then ends the object and gives back the memory, so the fields are
    // read out before that call.
    void* pMemory = Meta::Allocate(pDesc->mClassSize);
    pDesc->CopyConstruct(pMemory, &source);
    // The cast is valid because the callers pass the description of DialogBaseInstance<T> itself.
    // A larger source, such as a DialogItemInstance, is seen through its base reference, and only
    // the base part is copied.
    auto* pCopy = static_cast<DialogBaseInstance<T>*>(pMemory);
    InstanceCopy copy{pCopy->GetObject(), pCopy->mRuntimePropsKey.c_str(), pCopy->mInstanceID, pCopy->mBGChorePriority};
    pDesc->Delete(pMemory);
    return copy;
}
} // namespace

// The run-time instances as reflection sees them: no members; the three base instances are made
// and copied (a copy shares the object), the item instance is not made; each answers its type.
TEST_F(LegacyDialogRuntime, InstanceDescriptionsCopyTheBaseAndTellTheInstancesOwnType)
{
    DialogResource res;
    DialogDialog* pDialog = res.AddNewDialog("d");
    pDialog->mUID = 71;
    DialogBranch* pBranch = pDialog->GetStartBranch();
    ASSERT_NE(pBranch, nullptr);
    pBranch->mUID = 72;
    DialogItem* pItem = legacydlg::AddItem(*pBranch, DialogBranch::eItemListKind_Main, 73);
    DialogDialogInstance dialogInstance(pDialog, String(), 4, -998, String());
    DialogBranchInstance branchInstance(pBranch, String("branch key"), 5, -978);
    DialogItemInstance itemInstance(pItem, String(), 6, -968);

    struct Row
    {
        const char* type;
        // A void pointer loses its type, so each row first casts its instance to the type that the
        // row names. Without that cast the address might not be that of the base part.
        void* pSource; // the instance, as the type's own pointer
        const void* pObject;
        bool creatable;
        const char* concreteType;
        std::function<InstanceCopy(MetaClassDescription*)> copy;
    };
    const Row rows[] = {
        {"DialogBaseInstance<DialogDialog>", static_cast<DialogBaseInstance<DialogDialog>*>(&dialogInstance), pDialog,
         true, "DialogBaseInstance<DialogDialog>",
         [&](MetaClassDescription* d) { return CopyThroughDescription<DialogDialog>(d, dialogInstance); }},
        {"DialogBaseInstance<DialogBranch>", static_cast<DialogBaseInstance<DialogBranch>*>(&branchInstance), pBranch,
         true, "DialogBaseInstance<DialogBranch>",
         [&](MetaClassDescription* d) { return CopyThroughDescription<DialogBranch>(d, branchInstance); }},
        {"DialogBaseInstance<DialogItem>", static_cast<DialogBaseInstance<DialogItem>*>(&itemInstance), pItem, true,
         "DialogItemInstance",
         [&](MetaClassDescription* d) { return CopyThroughDescription<DialogItem>(d, itemInstance); }},
        {"DialogItemInstance", &itemInstance, pItem, false, "DialogItemInstance", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        MetaClassDescription* pDesc = MetaClassDescription::FindByName(row.type);
        ASSERT_NE(pDesc, nullptr);
        EXPECT_EQ(pDesc->mpFirstMember, nullptr);
        // New returns null for the type that may not be created, and the Delete two lines later
        // receives that null in the DialogItemInstance row.
        void* pMade = pDesc->New();
        EXPECT_EQ(pMade != nullptr, row.creatable);
        pDesc->Delete(pMade);

        void* pConcrete = row.pSource;
        MetaClassDescription* pConcreteDesc = pDesc;
        // Both arguments are read and written: they go in as the described type and come back as
        // the real one. For the item seen through its base, the type becomes DialogItemInstance
        // while the address stays the same.
        pDesc->CastToConcreteObject(&pConcrete, &pConcreteDesc);
        ASSERT_NE(pConcreteDesc, nullptr);
        EXPECT_STREQ(pConcreteDesc->GetName(), row.concreteType);
        EXPECT_EQ(pConcrete, row.pSource);

        // The DialogItemInstance row holds an empty function, which tests as false, so no copy is
        // attempted for it.
        if (row.copy)
        {
            EXPECT_EQ(row.copy(pDesc).pObject, row.pObject) << "the copy shares the object";
        }
    }
    // Every member is copied.
    const InstanceCopy branchCopy = rows[1].copy(MetaClassDescription::FindByName(rows[1].type));
    EXPECT_EQ(branchCopy.key, "branch key");
    EXPECT_EQ(branchCopy.instanceID, 5);
    EXPECT_EQ(branchCopy.priority, -978);
    const InstanceCopy itemCopy = rows[2].copy(MetaClassDescription::FindByName(rows[2].type));
    EXPECT_EQ(itemCopy.key, "73") << "an empty key is the object's id";
    // The originals still play their objects.
    EXPECT_EQ(itemInstance.GetObject(), pItem);
    EXPECT_EQ(dialogInstance.GetTopBranch()->GetObject(), pBranch);
}

TEST_F(LegacyDialogRuntime, TheInstanceMapIsADescribedContainerWhoseRemovalIsBounded)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Map<int, DialogInstance*>>();
    EXPECT_STREQ(pDesc->GetName(), "Map<int,DialogInstance*,less<int>>");
    EXPECT_TRUE(pDesc->HasFlag(TypeFlag_Container));
    // The waiting solo-item requests: a described record without members, in a described map.
    MetaClassDescription* pPending = GetMetaClassDescription<Map<int, DialogManager::Pending>>();
    EXPECT_STREQ(pPending->GetName(), "Map<int,DialogManager::Pending,less<int>>");
    EXPECT_TRUE(pPending->HasFlag(TypeFlag_Container));
    EXPECT_EQ(GetMetaClassDescription<DialogManager::Pending>()->mpFirstMember, nullptr);
    // An instance's background chores and dialog-level instances.
    MetaClassDescription* pChores = GetMetaClassDescription<Map<Symbol, DialogInstance::BGChoreState>>();
    EXPECT_STREQ(pChores->GetName(), "Map<Symbol,DialogInstance::BGChoreState,less<Symbol>>");
    MetaClassDescription* pChore = GetMetaClassDescription<DialogInstance::BGChoreState>();
    ASSERT_NE(pChore->GetMemberDescription("mPriorityStack"), nullptr);
    EXPECT_STREQ(pChore->GetMemberDescription("mPriorityStack")->mpMemberDesc->GetName(), "DArray<int>");
    ASSERT_NE(pChore->GetMemberDescription("mChorePBC"), nullptr);
    EXPECT_STREQ(pChore->GetMemberDescription("mChorePBC")->mpMemberDesc->GetName(), "Ptr<PlaybackController>");
    MetaClassDescription* pDialogs = GetMetaClassDescription<Map<String, DialogDialogInstance*>>();
    EXPECT_STREQ(pDialogs->GetName(), "Map<String,DialogDialogInstance*,less<String>>");
    EXPECT_TRUE(pDialogs->HasFlag(TypeFlag_Container));
    Map<int, DialogInstance*> map;
    // The entries hold null pointers, so removing them does not involve any real instance. The
    // keys 3, 5 and 8 are chosen to differ from the positions 0, 1 and 2.
    map[3] = nullptr;
    map[5] = nullptr;
    map[8] = nullptr;
    ContainerInterface& c = map;
    c.RemoveElement(-1);
    // The argument is a position and not a key. Position 3 is one past the end of three entries,
    // so nothing goes although a key 3 exists; position 1 in the call after it removes key 5.
    c.RemoveElement(3);
    EXPECT_EQ(map.size(), 3u) << "a negative index or one past the end removes nothing";
    c.RemoveElement(1);
    EXPECT_EQ(map.count(5), 0u);
    EXPECT_EQ(map.size(), 2u);
}


namespace
{
// A chore the handle table owns under its name; flag 2 lets it fade.
Symbol AddBackgroundChore(const char* name, uint32_t flags)
{
    auto* pChore = new Chore();
    pChore->mName = name;
    pChore->mFlags.mFlags = flags;
    // Ten seconds are far longer than the few frames these tests run, so the chore cannot end by
    // itself and a stopped controller has to come from a pop.
    pChore->SetLength(10.0f);
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                            GetMetaClassDescription<Chore>(), pChore);
    return Symbol(name);
}
} // namespace

TEST_F(LegacyDialogRuntime, ASharedBackgroundChoreIsPushedAgainOnlyWithTheSwitch)
{
    const Symbol name = AddBackgroundChore("shared.chore", 0);
    for (const bool version2 : {false, true})
    {
        auto [res, pRes, pDialog, pStart, pB] =
            AddChoreBranches(version2 ? "shared2.dlg" : "shared1.dlg", name, false);
        // The dialog and its start branch now name the same chore. That is the case under test:
        // whether the branch's push is added to the stack or left out depends on the switch.
        pDialog->mhBackgroundChore = Handle<Chore>(name);
        legacydlg::AddItem(*pB, DialogBranch::eItemListKind_Main, 20);
        pDialog->UpdateChildParents();

        DialogManager& manager = DialogManager::Get();
        // With the flag the stack holds -998 and -978 and the controller follows the second.
        // Without it the branch adds nothing, so the stack keeps the single entry -998.
        manager.mBehaviorFlags = version2 ? uint32_t(DialogManager::eDialogBehavior_BGChoreVersion2) : 0u;
        int32_t id = -1;
        DialogInstance* pInstance = nullptr;
        ASSERT_NO_FATAL_FAILURE(RunDialogDOneFrame(res, id, pInstance));
        const DialogInstance::BGChoreState* pState = pInstance->FindBackgroundChore(name);
        ASSERT_NE(pState, nullptr);
        // Dialog at -998, its start branch at -978.
        EXPECT_EQ(pState->mPriorityStack.GetSize(), version2 ? 2 : 1) << version2;
        EXPECT_EQ(pState->mChorePBC->mPriority, version2 ? -978 : -998) << version2;
        // The start branch links to "b": it gives up what it pushed, back to the dialog's priority.
        DialogDialogInstance* pDialogInstance = pInstance->GetActiveDialogDialogInstance();
        for (int i = 0; i < 4 && pDialogInstance->GetBranchDepth() < 2; ++i)
            Frame();
        ASSERT_EQ(pDialogInstance->GetBranchDepth(), 2);
        // The entry is looked up again after the frames, since pushes and pops during them may
        // have changed the map and the old pointer should not be relied on.
        pState = pInstance->FindBackgroundChore(name);
        ASSERT_NE(pState, nullptr);
        EXPECT_EQ(pState->mPriorityStack.GetSize(), 1) << version2;
        EXPECT_EQ(pState->mChorePBC->mPriority, -998) << version2;
        manager.StopAll();
        Frame();
    }
}

TEST_F(LegacyDialogRuntime, ABranchThatPersistsItsChoreKeepsItAcrossAJump)
{
    const Symbol name = AddBackgroundChore("branch.chore", 0);
    for (const bool persist : {false, true})
    {
        auto [res, pRes, pDialog, pStart, pB] =
            AddChoreBranches(persist ? "persist1.dlg" : "persist0.dlg", name, persist);
        // This choice holds the start branch open once "b" has returned. Without something to
        // offer, the dialog would end and the state at depth 1 could not be checked.
        legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Main, 11);
        // "b" plays one enter item and returns.
        legacydlg::AddItem(*pB, DialogBranch::eItemListKind_Enter, 20, "", 1);
        pDialog->UpdateChildParents();

        DialogManager& manager = DialogManager::Get();
        int32_t id = -1;
        DialogInstance* pInstance = nullptr;
        ASSERT_NO_FATAL_FAILURE(RunDialogDOneFrame(res, id, pInstance));
        ASSERT_TRUE(pInstance->HasBackgroundChore(name));
        // The first controller is kept by reference, so a later one cannot be created at the same
        // address. Only then does the comparison at the end prove whether it is the same
        // controller.
        Ptr<PlaybackController> first = pInstance->FindBackgroundChore(name)->mChorePBC;
        DialogDialogInstance* pDialogInstance = pInstance->GetActiveDialogDialogInstance();
        for (int i = 0; i < 4 && pDialogInstance->GetBranchDepth() < 2; ++i)
            Frame();
        ASSERT_EQ(pDialogInstance->GetBranchDepth(), 2);
        EXPECT_EQ(pInstance->HasBackgroundChore(name), persist) << persist;
        // Back in the start branch (its choice offered): the chore plays again, on a new
        // controller unless it persisted.
        for (int i = 0; i < 6 && pDialogInstance->GetBranchDepth() > 1; ++i)
            Frame();
        ASSERT_EQ(pDialogInstance->GetBranchDepth(), 1);
        ASSERT_TRUE(pInstance->HasBackgroundChore(name)) << persist;
        const DialogInstance::BGChoreState* pState = pInstance->FindBackgroundChore(name);
        // One entry in both cases: a chore that persisted is not pushed a second time when the
        // branch becomes active again, and one that was dropped is pushed anew.
        EXPECT_EQ(pState->mPriorityStack.GetSize(), 1) << persist;
        EXPECT_EQ(pState->mChorePBC == first, persist) << persist;
        manager.StopAll();
        Frame();
    }
}

TEST_F(LegacyDialogRuntime, AQueuedRuntimeKeyGoesAtTheNextUpdateOnlyWhenItsEntryIsEmpty)
{
    DialogManager& manager = DialogManager::Get();
    manager.ClearRuntimeState();
    Handle<PropertySet> props = manager.GetRuntimeProps();
    PropertySet* pProps = props.GetObject();
    ASSERT_NE(pProps, nullptr);
    pProps->CreateKey(Symbol("101"), GetMetaClassDescription<PropertySet>());
    pProps->CreateKey(Symbol("102"), GetMetaClassDescription<PropertySet>());
    // The nested set is changed in place through a pointer into the run-time properties. One value
    // in it is enough to make entry "102" count as not empty.
    pProps->GetKeyValuePointer<PropertySet>(Symbol("102"), false)->SetKeyValue(Symbol("kept"), 5);
    manager.QueueRuntimeKeyCheck("101");
    manager.QueueRuntimeKeyCheck("102");
    // Queueing alone removes nothing. The entry could still be filled before the update, so the
    // decision waits until then.
    EXPECT_TRUE(pProps->HasKey(Symbol("101"), false));
    manager.Update();
    EXPECT_FALSE(pProps->HasKey(Symbol("101"), false));
    EXPECT_TRUE(pProps->HasKey(Symbol("102"), false));
    // The queue is emptied for both keys, including the one whose entry was kept. That key is
    // looked at again only if it is queued again.
    EXPECT_EQ(manager.mRuntimeKeysToCheck.GetSize(), 0);
    manager.ClearRuntimeState();
    EXPECT_EQ(pProps->GetKeyCount(false), 0);
}

TEST_F(LegacyDialogRuntime, InstanceIdsWrapToOneAndSkipIdsInUse)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("ids.dlg", pRes);
    pRes->AddNewSoloItem("solo");
    DialogManager& manager = DialogManager::Get();
    const int32_t saved = manager.mNextInstanceID;
    // The largest int32 is still given out as an id. The counter then goes on at 1, which avoids
    // the overflow and also keeps clear of -1, the value that reports a failed request.
    manager.mNextInstanceID = 2147483647;
    EXPECT_EQ(manager.RunDialog(res, "solo", ""), 2147483647);
    EXPECT_EQ(manager.mNextInstanceID, 1);
    // Waiting requests are not consulted; listed instances are.
    manager.mInstances[1] = nullptr;
    manager.mInstances[2] = nullptr;
    // The counter stands at 1, and ids 1 and 2 are listed as instances, so the search ends at 3.
    // The null entries are enough, as only the keys count.
    EXPECT_EQ(manager.RunDialog(res, "solo", ""), 3);
    // The made-up entries hold null instances and exist only for the id search, so they are erased
    // before StopAll deals with the manager's runs.
    manager.mInstances.erase(1);
    manager.mInstances.erase(2);
    manager.StopAll();
    manager.mNextInstanceID = saved;
}

TEST_F(LegacyDialogRuntime, SoloItemIdsAndTheActiveId)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("solos.dlg", pRes);
    legacydlg::AddExchange(*pRes->AddNewSoloItem("one"), {1, 2, 3}, 5);
    legacydlg::AddExchange(*pRes->AddNewSoloItem("two"), {4, 5, 6}, 6);
    DialogManager& manager = DialogManager::Get();
    const int32_t a = manager.RunDialog(res, "one", "");
    EXPECT_EQ(manager.GetActiveInstanceID(), -1); // not started yet
    // A waiting request can be asked for its item, and the answer turns to null once the frame has
    // started it.
    EXPECT_EQ(manager.GetPendingSoloItem(a), pRes->FindSoloItemByName("one", false));
    Frame();
    EXPECT_EQ(manager.GetPendingSoloItem(a), nullptr);
    EXPECT_EQ(manager.GetActiveInstanceID(), a); // the only one that plays
    manager.StopAll();
    Frame();

    const int32_t b = manager.RunDialog(res, "two", "");
    const int32_t c = manager.RunDialog(res, "one", "");
    Frame();
    DArray<int> ids;
    manager.CollectSoloItemInstanceIDs(ids);
    ASSERT_EQ(ids.GetSize(), 2);
    // The ids come in ascending order, which is also the order of the requests here, because the
    // second request got the higher id.
    EXPECT_EQ(ids[0], b);
    EXPECT_EQ(ids[1], c);
    EXPECT_EQ(manager.CountSoloItemInstances(), 2);
    // With no dialog running, an active id is reported only while exactly one solo item plays.
    // With two there is no single answer, so the result is -1, the same as for none.
    EXPECT_EQ(manager.GetActiveInstanceID(), -1); // two play
    manager.StopAll();
    Frame();
}

TEST_F(LegacyDialogRuntime, AnUnavailableSoloItemEndsInTheFrameItStartsWithoutPlaying)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("hidden.dlg", pRes);
    DialogItem* pSolo = pRes->AddNewSoloItem("hidden");
    pSolo->mUID = 77;
    legacydlg::AddExchange(*pSolo, {1}, 8);
    {
        DialogItemInstance hide(pSolo, String(), -1, 0);
        // Writes the visible key straight into the item's stored properties. They are found by the
        // item's id 77, so the item is still hidden after this temporary instance is gone.
        hide.GetRuntimeProps()->SetKeyValue(DialogKeyVisible(), false);
    }
    ASSERT_FALSE(pSolo->IsAvailable());
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "hidden", ""); // found without the availability test
    ASSERT_GE(id, 1);
    std::vector<int32_t> woken;
    ScriptManager::GetEngineHooks().DialogAddEndCallback(id, new dlgrt::IntRecorder(&woken));
    Frame();
    // Begun (the item is spoken), ended at once, retired at the next update.
    EXPECT_EQ(Count("dlg+:" + std::to_string(id)), 1);
    EXPECT_EQ(woken, std::vector<int32_t>{id});
    EXPECT_EQ(Count("item+:" + std::to_string(id)), 0);
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    // The ended instance is still listed after the first frame: its waiters have been called, but
    // it is deleted by the second. Code that finds an instance by id must therefore check
    // mbFinished as well.
    ASSERT_NE(pInstance, nullptr);
    EXPECT_TRUE(pInstance->mbFinished);
    EXPECT_EQ(pInstance->GetSoloItemInstance(), nullptr);
    Frame();
    EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
    EXPECT_EQ(Count("dlg-:" + std::to_string(id)), 1);
}

TEST_F(LegacyDialogRuntime, ContinuingIntoAVisitedDialogResumesItAndKeepsItsChores)
{
    const Symbol name = AddBackgroundChore("first.chore", 0);
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("visit.dlg", pRes);
    DialogDialog* pFirst = pRes->AddNewDialog("first");
    pFirst->mhBackgroundChore = Handle<Chore>(name);
    DialogBranch* pOther = pFirst->AddBranch();
    pOther->mName = "other";
    legacydlg::AddItem(*pFirst->GetStartBranch(), DialogBranch::eItemListKind_Main, 5);
    legacydlg::AddItem(*pOther, DialogBranch::eItemListKind_Main, 6);
    legacydlg::AddItem(*pRes->AddNewDialog("second")->GetStartBranch(), DialogBranch::eItemListKind_Main, 7);
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "first", "");
    Frame();
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    // Kept to compare addresses later. Coming back to "first" must find this same object, which
    // proves that the dialog was resumed and not built again.
    DialogDialogInstance* pFirstInstance = pInstance->GetActiveDialogDialogInstance();
    ASSERT_TRUE(manager.ContinueDialog(id, "second", ""));
    Frame();
    EXPECT_EQ(pInstance->mActiveDialogName, "second");
    // The dialog left behind keeps its stack and the chore it pushed.
    EXPECT_EQ(pInstance->mDialogInstances.size(), 2u);
    EXPECT_TRUE(pInstance->HasBackgroundChore(name));
    // Back into it with a start branch: it resumes where it was, the branch name ignored.
    ASSERT_TRUE(manager.ContinueDialog(id, "first", "other"));
    Frame();
    EXPECT_EQ(pInstance->GetActiveDialogDialogInstance(), pFirstInstance);
    EXPECT_EQ(pInstance->GetActiveBranchInstance()->GetObject(), pFirst->GetStartBranch());
    // Resuming does not push the dialog's chore a second time, so the stack still has one entry
    // and a single pop is enough to give it up.
    EXPECT_EQ(pInstance->FindBackgroundChore(name)->mPriorityStack.GetSize(), 1);
    // Three begins for one run id: "first", then "second", then "first" again. Resuming a dialog
    // counts as a begin although its stack is kept.
    EXPECT_EQ(Count("dlg+:" + std::to_string(id)), 3);
    manager.StopAll();
    Frame();
}

TEST_F(LegacyDialogRuntime, DeletingAnInstancePopsEachOfItsChoresOnceAndReportsIt)
{
    const Symbol once = AddBackgroundChore("once.chore", 0);
    const Symbol twice = AddBackgroundChore("twice.chore", 0);
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("pops.dlg", pRes);
    Ptr<PlaybackController> onceController, twiceController;
    std::vector<ConsoleLineRecord> lines;
    auto* pRecorder = new ConsoleLineRecorder(&lines);
    GetConsole()->GetLineListeners().Add(pRecorder);
    {
        DialogInstance instance(res, nullptr);
        instance.PushBackgroundChore(once, 10);
        instance.PushBackgroundChore(twice, 10);
        instance.PushBackgroundChore(twice, 20);
        onceController = instance.FindBackgroundChore(once)->mChorePBC;
        twiceController = instance.FindBackgroundChore(twice)->mChorePBC;
    }
    GetConsole()->GetLineListeners().Remove(pRecorder);
    // The chore pushed once stops; the one pushed twice drops to its earlier priority and plays on.
    EXPECT_FALSE(onceController->IsActive());
    EXPECT_TRUE(twiceController->IsActive());
    // Deleting pops each chore once and not once per push. For the chore pushed at 10 and then 20
    // this removes the 20, so the controller falls back to 10 and goes on.
    EXPECT_EQ(twiceController->mPriority, 10);
    int32_t reports = 0;
    for (const ConsoleLineRecord& line : lines)
        reports += line.mLevel == 2 && line.mChannel == "Dialog System" && line.mText.find("Popping background chore") == 0;
    // Three pushes were made on two chores, and two reports are expected, one for each chore name.
    EXPECT_EQ(reports, 2);
    // Nothing else stops this controller now that the instance is gone, so it is ended by hand.
    twiceController->Kill();
}

// An exchange's branch link wins over its item's: the item ends with the exchange's link and
// the console warns once at level 0; an item link alone is taken as it is, and
// with neither the link stays empty.
TEST_F(LegacyDialogRuntime, AnExchangeLinkWinsOverTheItemLinkWithAWarning)
{
    struct Row
    {
        const char* itemLink;
        const char* exchangeLink;
        const char* finished;
        size_t warnings;
    };
    const Row rows[] = {
        {"itemward", "exchangeward", "exchangeward", 1},
        {"itemward", "", "itemward", 0},
        {"", "exchangeward", "exchangeward", 0},
        {"", "", "", 0},
    };
    DialogResource res;
    for (const Row& row : rows)
    {
        DialogItem* pItem = res.AddNewSoloItem("linked");
        pItem->mUID = 900 + uint32_t(res.GetResItems().size());
        pItem->mBranchLink = row.itemLink;
        DialogExchange* pExchange = pItem->AddExchange();
        pExchange->mUID = pItem->mUID * 10;
        pExchange->mBranchLink = row.exchangeLink;
        pExchange->mExitTrigger = 3;
        TestConsole::Recorder console;
        DialogItemInstance instance(pItem, String(), -1, 0);
        instance.Execute();
        // The exchange is marked as done by hand, so the test does not have to play it. The update
        // that follows picks this up and settles which link the item ends with.
        instance.SetExchangeDone(true);
        instance.Update();
        // The text "unset" shows whether IsFinished really wrote a link. With an empty start
        // value, the row that expects no link would pass even if nothing had been written.
        String link("unset");
        ASSERT_TRUE(instance.IsFinished(link)) << row.itemLink << "/" << row.exchangeLink;
        EXPECT_EQ(link, String(row.finished)) << row.itemLink << "/" << row.exchangeLink;
        EXPECT_EQ(instance.mExchangeExitTrigger, 3);
        const auto warnings = console.Find("overrides item link");
        EXPECT_EQ(warnings.size(), row.warnings) << console.All();
        for (const TestConsole::Line& line : warnings)
        {
            EXPECT_EQ(line.mLevel, 0);
        }
        // Executing an exchange without a chore gives the UI a timed text. It is cleared so that
        // the next row does not start with one left over.
        DialogUI::Get().ClearTimedTexts();
    }
}

namespace
{
// One branch's item lists for a fallback row: "e" enter, "m" main, "x" exit; "f<input>" puts the
// item in fallback mode with that input, "h" hides it, "t<n>" gives it exit trigger n.
struct BranchItemPlan
{
    DialogBranch::ItemListKind mKind;
    uint32_t mUID;
    const char* mTraits;
};

// Each item is named "i<uid>" and its enter script appends "<uid> " to the script global trace;
// uids are offset by base, so that each row's items have runtime state of their own.
void AddPlannedItems(DialogBranch& branch, std::initializer_list<BranchItemPlan> plans, uint32_t base)
{
    for (const BranchItemPlan& plan : plans)
    {
        // The item gets the offset id while its name and trace text use the plain one. In the
        // second row item 12 has the id 2012, so hiding item 12 in the first row, id 1012, does
        // not hide it here.
        DialogItem* pItem = legacydlg::AddItem(branch, plan.mKind, base + plan.mUID);
        pItem->mName = ("i" + std::to_string(plan.mUID)).c_str();
        pItem->mEnterScript = ("trace = trace .. '" + std::to_string(plan.mUID) + " '").c_str();
        // The traits are read letter by letter, where "f" and "t" take one digit after them. The
        // extra step inside those branches skips that digit: "f3" sets fallback input 3 and goes
        // on behind the 3. Numbers above 9 cannot be written this way.
        for (const char* p = plan.mTraits; *p; ++p)
        {
            if (*p == 'f')
            {
                pItem->mbFallbackModeOn = true;
                pItem->mFallbackInput = p[1] - '0';
                ++p;
            }
            else if (*p == 't')
            {
                pItem->mExitTrigger = p[1] - '0';
                ++p;
            }
            else if (*p == 'h')
            {
                DialogItemInstance hide(pItem, String(), -1, 0);
                hide.SetVisible(false);
            }
        }
    }
}
} // namespace

TEST_F(LegacyDialogRuntime, FallbackItemsAndExitItemsPlayWhenTheirInputsHold)
{
    const DialogBranch::ItemListKind e = DialogBranch::eItemListKind_Enter, m = DialogBranch::eItemListKind_Main, x = DialogBranch::eItemListKind_Exit;
    struct Row
    {
        const char* mName;
        std::initializer_list<BranchItemPlan> mItems;
        const char* mPlayed; // the items played, in order, until choices or the end
        std::vector<uint32_t> mChoices; // the choices offered then (empty: the dialog ended)
    };
    const Row rows[] = {
        // No regular item is available: the fallback items of input 0 and 1 are offered (no
        // enter item was found), not the one of input 3 (an exit item is there).
        {"main fallbacks", {{m, 12, "h"}, {m, 13, "f0"}, {m, 14, "f1"}, {m, 15, "f3"}, {x, 30, ""}}, "", {13, 14}},
        // A regular item is available: no fallback item is offered.
        {"regular wins", {{m, 12, ""}, {m, 13, "f0"}, {m, 14, "f2"}}, "", {12}},
        // Input 1 in the main list fails while an enter item exists; the enter item plays first.
        {"enter found", {{e, 10, ""}, {m, 12, "h"}, {m, 14, "f1"}, {m, 13, "f2"}}, "10 ", {13}},
        // A fallback enter item of input 0 plays when no regular enter item is found.
        {"fallback enter", {{e, 10, "h"}, {e, 11, "f0"}, {m, 12, ""}}, "11 ", {12}},
        // An enter item with exit trigger 1 leaves the branch; its exit item plays first.
        {"exit item", {{e, 10, "t1"}, {m, 12, ""}, {x, 30, ""}}, "10 30 ", {}},
        // With no regular exit item, the fallback exit item of input 0 plays.
        {"fallback exit", {{e, 10, "t1"}, {x, 30, "h"}, {x, 31, "f0"}}, "10 31 ", {}},
        // Nothing to offer at all: the exit item plays at once.
        {"nothing offered", {{m, 12, "h"}, {x, 30, ""}}, "30 ", {}},
    };
    StartScript();
    int32_t n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mName);
        Run("trace = ''");
        DialogResource* pRes = nullptr;
        const std::string resName = "fallback" + std::to_string(n++) + ".dlg";
        Handle<DialogResource> res = AddResource(resName.c_str(), pRes);
        DialogDialog* pDialog = pRes->AddNewDialog("d");
        pDialog->mUID = 1;
        DialogBranch* pStart = pDialog->GetStartBranch();
        pStart->mUID = 2;
        // The counter was already raised when the resource name was made, so the first row has the
        // offset 1000 and the second 2000.
        AddPlannedItems(*pStart, row.mItems, uint32_t(n) * 1000);
        pDialog->UpdateChildParents();

        DialogManager& manager = DialogManager::Get();
        const int32_t id = manager.RunDialog(res, "d", "");
        DialogInstance* pInstance = nullptr;
        // Runs until the dialog is gone or has come to rest, meaning that no item plays and
        // choices are offered. Stopping at the first choices alone could catch an item that is
        // still playing.
        for (int i = 0; i < 20; ++i)
        {
            Frame();
            pInstance = manager.GetDialogInstance(id);
            if (!pInstance || (!pInstance->GetPlayingItemInstance() && pInstance->GetNumChoices() > 0))
                break;
        }
        EXPECT_EQ(Eval("trace"), row.mPlayed);
        std::vector<uint32_t> choices;
        // Choice names look like "i13". Skipping the first character leaves the number, so the
        // result can be compared with the plain ids of the row. A run that has ended has no
        // instance and gives an empty list.
        for (int32_t i = 0; pInstance && i < pInstance->GetNumChoices(); ++i)
            choices.push_back(uint32_t(std::stoul(pInstance->GetChoiceName(i).c_str() + 1)));
        EXPECT_EQ(choices, row.mChoices);
        EXPECT_EQ(pInstance == nullptr, row.mChoices.empty());
        // Rows that stop at an offered choice leave their dialog running, so it is dropped before
        // the next row starts.
        manager.Clear();
    }
}

// The back-compatible enter-item switch plays the first enter item even when it is hidden; the
// item then refuses to play, and runs its exit steps only with the back-compatible execute switch.
TEST_F(LegacyDialogRuntime, ARefusedItemRunsItsExitStepsOnlyWithTheBackCompatibleExecuteSwitch)
{
    StartScript();
    struct Row
    {
        uint32_t mFlags;
        const char* mTrace;
        int32_t mItemEnds;
        int32_t mIndexAfter;
    };
    const uint32_t enter = DialogManager::eDialogBehavior_BCEnterItem;
    // Neither row expects a capital letter, since the item is refused before it begins. With the
    // second switch the exchange and item exit scripts still run as "xi", the item's end is
    // reported once, and the stored position moves from 0 to 1.
    const Row rows[] = {
        {enter, "", 0, 0},
        {enter | DialogManager::eDialogBehavior_BCItemExecute, "xi", 1, 1},
    };
    int32_t n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mFlags);
        Run("trace = ''");
        // The rows share the fixture's event list, so it is emptied for each one and the counts
        // cover a single run.
        mEvents.clear();
        DialogResource* pRes = nullptr;
        const std::string resName = "refused" + std::to_string(n) + ".dlg";
        Handle<DialogResource> res = AddResource(resName.c_str(), pRes);
        DialogDialog* pDialog = pRes->AddNewDialog("d");
        pDialog->mUID = 1;
        DialogBranch* pStart = pDialog->GetStartBranch();
        pStart->mUID = 2;
        DialogItem* pItem = pStart->AddItemIn(DialogBranch::eItemListKind_Enter);
        pItem->mUID = 900 + uint32_t(n++);
        pItem->mEnterScript = "trace = trace .. 'I'";
        pItem->mExitScript = "trace = trace .. 'i'";
        // Two exchanges are needed to see the position move. With one, there would be no second
        // index for the refused item to go to.
        for (uint32_t i = 0; i < 2; ++i)
        {
            DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {1}, pItem->mUID * 10 + i);
            pExchange->mEnterScript = "trace = trace .. 'X'";
            pExchange->mExitScript = "trace = trace .. 'x'";
        }
        pDialog->UpdateChildParents();
        {
            DialogItemInstance hide(pItem, String(), -1, 0);
            hide.SetVisible(false);
        }
        DialogManager& manager = DialogManager::Get();
        manager.mBehaviorFlags = row.mFlags;
        const int32_t id = manager.RunDialog(res, "d", "");
        for (int i = 0; i < 6 && manager.GetDialogInstance(id); ++i)
            Frame();
        EXPECT_EQ(manager.GetDialogInstance(id), nullptr);
        EXPECT_EQ(Eval("trace"), row.mTrace);
        EXPECT_EQ(Count("item+:" + std::to_string(id)), 0);
        EXPECT_EQ(Count("item-:" + std::to_string(id)), row.mItemEnds);
        // A new instance reads the position from the stored state after the run is over, so it
        // shows what the run left behind and not what it held in memory.
        DialogItemInstance probe(pItem, String(), -1, 0);
        EXPECT_EQ(probe.GetCurrentExchangeIndex(), row.mIndexAfter);
    }
}

TEST_F(LegacyDialogRuntime, EnteringABranchResetsOnlyTheItemsThatAskForIt)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("reset.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    pDialog->mUID = 1;
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mUID = 2;
    DialogItem* pResets = legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Main, 12);
    pResets->mName = "resets";
    pResets->mbResetCurExchangeOnBranchReEntry = true;
    DialogItem* pKeeps = legacydlg::AddItem(*pStart, DialogBranch::eItemListKind_Main, 13);
    pKeeps->mName = "keeps";
    for (DialogItem* pItem : {pResets, pKeeps})
    {
        // The second exchange makes index 1 a real position, so the item that keeps its place
        // points at something that exists.
        pItem->AddExchange()->mUID = pItem->mUID * 10 + 1;
        DialogItemInstance moved(pItem, String(), -1, 0);
        // Both items start the same way, moved to the second exchange and hidden. The reset flag
        // is the only difference between them that matters here, so it has to explain the
        // different outcome.
        moved.SetCurrentExchangeIndex(1);
        moved.SetVisible(false);
    }
    pDialog->UpdateChildParents();
    DialogManager& manager = DialogManager::Get();
    const int32_t id = manager.RunDialog(res, "d", "");
    Frame();
    // The reset item is visible again at its first exchange; the other stays hidden at its second.
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    ASSERT_NE(pInstance, nullptr);
    ASSERT_EQ(pInstance->GetNumChoices(), 1);
    EXPECT_EQ(pInstance->GetChoiceName(0), pResets->mName);
    // The reset restores both the position and the visibility. The other item keeps index 1 and
    // stays hidden, which is why just one choice is offered.
    EXPECT_EQ(DialogItemInstance(pResets, String(), -1, 0).GetCurrentExchangeIndex(), 0);
    EXPECT_EQ(DialogItemInstance(pKeeps, String(), -1, 0).GetCurrentExchangeIndex(), 1);
}

TEST_F(LegacyDialogRuntime, ATimedTextKeepsAMissingLineAsAGapAndTheUIDropsFinishedTextsInPlace)
{
    UseLines({{1, "Hello"}, {2, "Bye"}});
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("talk");
    // The middle line names no record: stored, counted, and passed over when its turn comes.
    DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {1, 99, 2}, 1);
    TimedText text(-1, pExchange);
    EXPECT_EQ(text.mLineCount, 3);
    EXPECT_EQ(text.mFirstTextLine, 0);
    EXPECT_EQ(text.mLastTextLine, 2);
    int shown = 0;
    // At most five updates are made, so a text that never finishes ends in a failed check. Each
    // pass shows a line and then reports its controller complete, which lets the next update go
    // on.
    for (int i = 0; i < 5 && !text.mbFinished; ++i)
    {
        text.Update();
        if (text.mbFinished)
            break;
        ++shown;
        text.OnControllerComplete(*text.mpController);
    }
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(text.mbFinished);

    // An exchange without lines is over at the first update.
    TimedText empty(-1, pItem->AddExchange());
    EXPECT_EQ(empty.mLineCount, 0);
    empty.Update();
    EXPECT_TRUE(empty.mbFinished);

    DialogUI& ui = DialogUI::Get();
    ui.ClearTimedTexts();
    for (int32_t id : {11, 12, 13})
        ui.AddTimedText(id, pExchange);
    ASSERT_EQ(ui.GetTimedTexts().size(), 3u);
    // The two finished texts stand next to each other at the front. A loop that removes an entry
    // and then steps on would miss the second one, so leaving only 13 shows that the removal
    // handles neighbours.
    ui.GetTimedTexts()[0]->mbFinished = true;
    ui.GetTimedTexts()[1]->mbFinished = true;
    ui.Update();
    ASSERT_EQ(ui.GetTimedTexts().size(), 1u);
    EXPECT_EQ(ui.GetTimedTexts()[0]->mInstanceID, 13);
    EXPECT_EQ(ui.FindTimedText(11), nullptr);
    ui.ClearTimedTexts();
}
