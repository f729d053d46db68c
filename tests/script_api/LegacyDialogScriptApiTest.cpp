// The legacy dialog script functions over the real dialog manager and the Lua state: a stored
// "dlg" run from a script that draws its choices through the UI callbacks, requests and ids,
// the switches, the callback registrations, the choice and item queries, the resource queries
// and the missing-chores report.
#include <gtest/gtest.h>

#include "LuaResultsTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "dialog/LegacyDialogRuntimeTestUtil.h"
#include "language/LanguageDatabase.h"
#include "meta/Periodic.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
#include "support/ScriptFunctionNames.h"

using Results = std::vector<std::string>;

class LegacyDialogScriptApiTest : public LegacyDialogRuntimeFixture
{
protected:
    void SetUp() override
    {
        LegacyDialogRuntimeFixture::SetUp();
        DialogManager::Get().Clear();
        DialogManager::Get().mNextInstanceID = 1;
        DialogManager::Get().mBehaviorFlags = 0;
        TimedText::sTimedTextUseCreateChores = 0;
        DialogUI::Get().Reset();
        DialogUI::Get().ClearCallbacks();
        RegisterScriptApiFunctions();
        StartScript();
        UseScriptFrames();
    }
    void TearDown() override
    {
        KillAllScriptThreads(L());
        DialogUI::Get().ForgetDlgTestFunction();
        DialogManager::Get().SetChoreAgentRemap(Map<String, String>());
        DialogManager::Get().SetExchangeRepeatedCallback(String());
        LegacyDialogRuntimeFixture::TearDown();
    }

    Results Do(const std::string& code) { return luaresults::Run(L(), code); }

    // The engine's frame order: controllers, dialogs, periodic objects; then script threads.
    void Frame()
    {
        NextScriptFrame();
        PlaybackController::UpdateAll(0.033f, 0.033f);
        DialogManager::Get().Update();
        Periodic::UpdateAll();
        UpdateScriptThreads(L());
    }

    // "talk.dlg": dialog "d" whose start branch offers item "ask" (no exchange lines, so it
    // ends at once) and also holds the solo item "solo".
    Handle<DialogResource> Talk(DialogResource*& pRes)
    {
        Handle<DialogResource> res = AddResource("talk.dlg", pRes);
        DialogDialog* pDialog = pRes->AddNewDialog("d");
        DialogItem* pAsk = pDialog->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Main);
        pAsk->mName = "ask";
        pAsk->mUID = 50;
        pAsk->AddExchange()->mUID = 51;
        DialogItem* pSolo = pRes->AddNewSoloItem("solo");
        pSolo->mUID = 60;
        pSolo->AddExchange()->mUID = 61;
        pSolo->AddExchange()->mUID = 0xFFFFFFFFu;
        return res;
    }
};

TEST_F(LegacyDialogScriptApiTest, AStoredDialogRunsFromAScriptThatPicksItsChoice)
{
    UseLines({{1, "Hello there"}, {2, "How are you"}, {3, "Bye"}, {4, "Tell me more {grin}"}});
    {
        // Dialog "intro": branch "start" plays an enter item of three lines, then offers the
        // choice "more" that links to branch "b", whose enter item ends the dialog.
        DialogResource res;
        DialogItem* pMore = legacydlg::AddIntroDialog(res);
        pMore->mName = "more";
        pMore->mDispTextProxy.mLangID = 4;
        WriteObject("story.dlg", res);
    }
    Do("offered = {} "
       "function OnChoices(id) "
       "  offered[#offered + 1] = DialogGetNumChoices(id) .. ':' .. DialogGetChoiceName(id, 1) .. ':' .. "
       "      DialogGetChoiceDispText(id, 1) "
       "  picked = DialogSelectChoice(id, DialogGetNumChoices(id)) "
       "end "
       "function OnEnd(id) ended = id end "
       "DialogUISetNewChoiceCallback('OnChoices') "
       "DialogUISetDlgEndCallback('OnEnd')");
    ScriptManager::RunTextAsThread("id = DialogRun('story', 'intro') DialogWait(id) done = true");
    EXPECT_EQ(Do("return id, DialogIsRunning(id), DialogGetCurrentID(), done"), (Results{"1", "true", "nil", "nil"}));
    for (int frame = 0; frame < 400 && Do("return done")[0] == "nil"; ++frame)
        Frame();
    EXPECT_EQ(Do("return done, picked, #offered, offered[1], ended"),
              (Results{"true", "true", "1", "1:more:Tell me more", "1"}));
    EXPECT_EQ(Do("return DialogIsRunning(1), DialogIsRunning()"), (Results{"false", "false"}));
}

TEST_F(LegacyDialogScriptApiTest, RequestsIdsAndTheCurrentInstance)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    pRes->AddNewSoloItem("D"); // "d" is now both a dialog and a solo item
    EXPECT_EQ(Do("return DialogRun('talk', 'd'), DialogRun('talk', 'nothing'), DialogRun('missing', 'd')"),
              (Results{"-1", "-1", "-1"}));
    pRes->RemoveSoloItemByName("D");
    // A name with an extension is used as it is; a number-less, extension-less one gains "dlg".
    EXPECT_EQ(Do("first = DialogRun('talk.dlg', 'd') return first, DialogIsRunning(first), DialogGetCurrentID()"),
              (Results{"1", "true", "nil"}));
    EXPECT_EQ(Do("return DialogContinue(first, 'd')"), Results{"false"}) << "pending requests do not count";
    Frame();
    EXPECT_EQ(Do("return DialogGetCurrentID(), DialogContinue(first, 'D'), DialogGetInstanceActiveDlgName(first)"),
              (Results{"1", "true", "d"}));
    // A new request runs while the current id stays until the next frame.
    EXPECT_EQ(Do("second = DialogRun('talk', 'd') return second, DialogIsRunning(second), DialogGetCurrentID()"),
              (Results{"2", "true", "1"}));
    Frame();
    EXPECT_EQ(Do("return DialogGetCurrentID(), DialogIsRunning(first)"), (Results{"2", "false"}));
    // Solo items run beside it.
    EXPECT_EQ(Do("solo = DialogRun('talk', 'solo') return DialogIsSoloItemRunning(solo), DialogIsSoloItemRunning(second)"),
              (Results{"true", "false"}));
    EXPECT_EQ(Do("return DialogStop(solo), DialogStop(solo), DialogStop(12345)"), (Results{"true", "false", "false"}));
    Do("DialogStopAll()");
    Frame();
    EXPECT_EQ(Do("return DialogIsRunning()"), Results{"false"});
    EXPECT_EQ(Do("return DialogGetCurrentID(), DialogGetInstanceActiveDlgName(second)"), (Results{"nil", ""}));
    // An ended id answers as one that names nothing.
    EXPECT_EQ(Do("return DialogGetNumChoices(second), DialogSelectChoice(second, 1), DialogItemExitsDialog(second), "
                 "DialogStop(second), DialogContinue(second, 'd')"),
              (Results{"-1", "false", "nil", "false", "false"}));
    // The active name is the one the run was given, not the resource's spelling of it.
    Do("third = DialogRun('talk', 'D')");
    Frame();
    EXPECT_EQ(Do("return DialogGetInstanceActiveDlgName(third), DialogGetInstanceActiveDlgName(4242)"),
              (Results{"D", ""}));
}

// A continue asked for a run that ends before the next update (stopped by the script, or run
// out by itself) goes with the run: the deleted run is never started again.
TEST_F(LegacyDialogScriptApiTest, AContinueOfARunThatEndsFirstGoesWithIt)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    DialogDialog* pBrief = pRes->AddNewDialog("brief"); // its enter item leaves the dialog
    legacydlg::AddItem(*pBrief->GetStartBranch(), DialogBranch::eItemListKind_Enter, 70, "", 2);
    pBrief->UpdateChildParents();
    pRes->AddNewDialog("other");
    Do("begun = '' function OnBegin(id) begun = begun .. id .. ';' end DialogUISetDlgBeginCallback('OnBegin')");
    const struct
    {
        const char* mDialog;
        const char* mScript;
    } rows[] = {
        {"d", "DialogContinue(id, 'other') DialogStop(id)"},
        {"brief", "DialogContinue(id, 'other')"},
    };
    for (const auto& row : rows)
    {
        Do(std::string("begun = '' id = DialogRun('talk', '") + row.mDialog + "')");
        Frame();
        Do(row.mScript);
        Frame();
        Frame();
        EXPECT_EQ(Do("return DialogIsRunning(id), DialogGetCurrentID(), begun == id .. ';'"),
                  (Results{"false", "nil", "true"}))
            << row.mScript;
    }
}

// A begin callback that asks for the next dialog of the run does not change where the dialog
// now starting begins: it starts with its own name and start branch, the next one after it.
TEST_F(LegacyDialogScriptApiTest, ADialogStartsAtItsOwnBranchWhateverItsBeginCallbacksAskFor)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("order.dlg", pRes);
    uint32_t uid = 80;
    for (const char* dialog : {"first", "second"})
    {
        DialogDialog* pDialog = pRes->AddNewDialog(dialog);
        DialogBranch* pStart = pDialog->GetStartBranch();
        pStart->mName = "start";
        DialogBranch* pSide = pDialog->AddBranch();
        pSide->mName = "side";
        for (DialogBranch* pBranch : {pStart, pSide})
        {
            pBranch->mEnterScript = (std::string("entered = entered .. '") + dialog + ":" + pBranch->mName.c_str() + ";'").c_str();
            legacydlg::AddItem(*pBranch, DialogBranch::eItemListKind_Main, ++uid);
        }
    }
    Do("entered = '' "
       "function OnBegin(id) if not asked then asked = true DialogContinue(id, 'second', 'side') end end "
       "DialogUISetDlgBeginCallback('OnBegin') "
       "id = DialogRun('order', 'first')");
    Frame();
    EXPECT_EQ(Do("return entered"), Results{"first:start;"});
    Frame();
    EXPECT_EQ(Do("return entered, DialogGetInstanceActiveDlgName(id)"), (Results{"first:start;second:side;", "second"}));
}

TEST_F(LegacyDialogScriptApiTest, SetBranchAndJumpSelectTheirInstance)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    pRes->GetDialogAt(0)->AddBranch()->mName = "other";
    Do("id = DialogRun('talk', 'd')");
    Frame();
    DialogInstance* pInstance = DialogManager::Get().GetCurrentInstance();
    ASSERT_NE(pInstance, nullptr);
    auto topName = [&] {
        DialogBranchInstance* pTop = pInstance->GetActiveBranchInstance();
        return pTop && pTop->GetObject() ? std::string(pTop->GetObject()->mName.c_str()) : std::string("?");
    };
    const std::string start = topName();
    Do("DialogSetBranch(0, 'd', 'other')");
    EXPECT_EQ(topName(), start) << "0 names no instance";
    Do("DialogSetBranch(nil, 'd', 'other')");
    EXPECT_EQ(topName(), "other") << "nil names the current instance";
    EXPECT_EQ(Do("return DialogJumpToBranch(nil, ''), DialogJumpToBranch(999, 'x'), DialogJumpToBranch(id, 'start')"),
              (Results{"false", "false", "true"}));
    // The jump is taken at the next update: the branch it names goes on top of the one that asked.
    Frame();
    EXPECT_EQ(topName(), start);
    EXPECT_EQ(pInstance->GetActiveDialogDialogInstance()->GetBranchDepth(), 2);
}

// A jump asked for while an item plays replaces that item's own link once the item ends.
TEST_F(LegacyDialogScriptApiTest, AJumpWhileAnItemPlaysReplacesItsLink)
{
    UseLines({{1, "This line has forty letters in it, yes.."}});
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("jump.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("d");
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mName = "start";
    uint32_t uid = 20;
    for (const char* name : {"linked", "asked"})
    {
        DialogBranch* pBranch = pDialog->AddBranch();
        pBranch->mName = name;
        legacydlg::AddItem(*pBranch, DialogBranch::eItemListKind_Main, uid += 10);
    }
    DialogItem* pEnter = pStart->AddItemIn(DialogBranch::eItemListKind_Enter);
    pEnter->mUID = 10;
    pEnter->mBranchLink = "linked";
    legacydlg::AddExchange(*pEnter, {1}, 11)->GetLine(0)->mLangResProxy.Refresh();
    pDialog->UpdateChildParents();
    Do("id = DialogRun('jump', 'd')");
    Frame();
    DialogInstance* pInstance = DialogManager::Get().GetCurrentInstance();
    ASSERT_NE(pInstance, nullptr);
    ASSERT_NE(pInstance->GetPlayingItemInstance(), nullptr);
    EXPECT_EQ(Do("return DialogJumpToBranch(id, 'asked')"), Results{"true"});
    Frame();
    EXPECT_EQ(pInstance->GetActiveBranchInstance()->GetObject(), pStart) << "no jump while the item plays";
    DialogDialogInstance* pDialogInstance = pInstance->GetActiveDialogDialogInstance();
    for (int frame = 0; frame < 200 && pDialogInstance->GetBranchDepth() < 2; ++frame)
        Frame();
    ASSERT_EQ(pDialogInstance->GetBranchDepth(), 2);
    EXPECT_EQ(std::string(pInstance->GetActiveBranchInstance()->GetObject()->mName.c_str()), "asked");
}

// Scripts a dialog runs may set that dialog's branch or select another choice while the branch
// or item that runs them is still at work: that branch or item finishes its step and goes, the
// dialog waits at the branch set (not entered yet), and the choice selected plays.
TEST_F(LegacyDialogScriptApiTest, AScriptThatReplacesTheRunningBranchOrItemLetsItFinishItsStep)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("swap.dlg", pRes);
    uint32_t uid = 100;
    auto addDialog = [&](const char* name) {
        DialogDialog* pDialog = pRes->AddNewDialog(name);
        DialogBranch* pSide = pDialog->AddBranch();
        pSide->mName = "side";
        pSide->mEnterScript = "trace = trace .. 'S'";
        legacydlg::AddItem(*pSide, DialogBranch::eItemListKind_Main, ++uid);
        return pDialog->GetStartBranch();
    };
    const auto item = [&](DialogBranch* pBranch, DialogBranch::ItemListKind kind, const char* exchangeScript) {
        DialogItem* pItem = legacydlg::AddItem(*pBranch, kind, ++uid);
        pItem->GetExchange(0)->mEnterScript = exchangeScript;
        return pItem;
    };
    DialogBranch* pA = addDialog("itemSetsBranch");
    item(pA, DialogBranch::eItemListKind_Enter, "")->mExitScript =
        "trace = trace .. '1' DialogSetBranch(nil, 'itemSetsBranch', 'side') trace = trace .. '2'";
    item(pA, DialogBranch::eItemListKind_Main, "trace = trace .. 'X'");
    DialogBranch* pB = addDialog("branchSetsBranch");
    pB->mEnterScript = "trace = trace .. '1' DialogSetBranch(nil, 'branchSetsBranch', 'side') trace = trace .. '2'";
    item(pB, DialogBranch::eItemListKind_Enter, "trace = trace .. 'X'");
    DialogBranch* pC = addDialog("choiceSelectsChoice");
    item(pC, DialogBranch::eItemListKind_Main, "trace = trace .. '1' DialogSelectChoice(id, 2) trace = trace .. '2'");
    item(pC, DialogBranch::eItemListKind_Main, "trace = trace .. 'B'");
    for (int32_t i = 0; i < pRes->mDialogs.GetSize(); ++i)
        pRes->GetDialogAt(i)->UpdateChildParents();
    Do("function OnChoices(id) offered = offered + 1 if not picked then picked = true DialogSelectChoice(id, 1) end end "
       "DialogUISetNewChoiceCallback('OnChoices')");
    const struct
    {
        const char* mDialog;
        const char* mTrace;
        int32_t mOffered;
        int32_t mChoicesAtTheEnd;
    } rows[] = {
        {"itemSetsBranch", "12", 0, 0},
        {"branchSetsBranch", "12", 0, 0},
        {"choiceSelectsChoice", "1B2", 2, 2},
    };
    for (const auto& row : rows)
    {
        Do(std::string("trace = '' offered = 0 picked = false id = DialogRun('swap', '") + row.mDialog + "')");
        for (int frame = 0; frame < 6; ++frame)
            Frame();
        EXPECT_EQ(Do("return trace, offered, DialogGetNumChoices(id), DialogIsRunning(id)"),
                  (Results{row.mTrace, std::to_string(row.mOffered), std::to_string(row.mChoicesAtTheEnd), "true"}))
            << row.mDialog;
        Do("DialogStop(id)");
        Frame();
    }
}

TEST_F(LegacyDialogScriptApiTest, SwitchesSetTheirBitsAndHandBackTheirArguments)
{
    struct Case
    {
        const char* mpFunction;
        uint32_t mManagerBit;
        uint32_t mTimedTextBit;
    };
    const Case kCases[] = {
        {"DialogSetBCEnterItemBehavior", 1, 0},
        {"DialogSetBCItemExecuteBehavior", 2, 0},
        {"DialogSetBGChoreBehaviorVersion2", 4, 0},
        {"DialogSetAllowDispTextForEmptyExchangesBehavior", 8, 0},
        {"TimedTextUseCreateChores", 0, 1},
    };
    for (const Case& c : kCases)
    {
        DialogManager::Get().mBehaviorFlags = 0;
        TimedText::sTimedTextUseCreateChores = 0;
        EXPECT_EQ(Do(std::string("return ") + c.mpFunction + "(7, 'x')"), (Results{"7", "x"})) << c.mpFunction;
        EXPECT_EQ(DialogManager::Get().mBehaviorFlags, c.mManagerBit) << c.mpFunction;
        EXPECT_EQ(TimedText::sTimedTextUseCreateChores, c.mTimedTextBit) << c.mpFunction;
    }
    EXPECT_EQ(Do("return DialogClearRuntimeState(3)"), Results{"3"});
    EXPECT_EQ(Do("return DialogSanityCheck(3)"), Results{});
}

TEST_F(LegacyDialogScriptApiTest, ChoreAgentRemapTakesPairsAndAnOddCountClearsIt)
{
    Do("DialogSetChoreAgentRemap('a', 'b', 'c', 'd', 'a', 'e')");
    const Map<String, String>& remap = DialogManager::Get().mChoreAgentRemap;
    ASSERT_EQ(remap.size(), 2u);
    EXPECT_EQ(std::string(remap.find(String("a"))->second.c_str()), "e") << "a later pair replaces";
    Do("DialogSetChoreAgentRemap('a')");
    EXPECT_EQ(remap.size(), 0u);
}

TEST_F(LegacyDialogScriptApiTest, ReplacingSettersKeepOneEntryAppendingOnesGrow)
{
    DialogUI& ui = DialogUI::Get();
    struct Case
    {
        const char* mpFunction;
        CallbackList* mpList;
        int32_t mAfterTwo;
    };
    const Case kCases[] = {
        {"DialogUISetNewChoiceCallback", &ui.mNewChoiceCallbacks, 1},
        {"DialogUISetDlgBeginCallback", &ui.mDlgBeginCallbacks, 1},
        {"DialogUISetDlgEndCallback", &ui.mDlgEndCallbacks, 1},
        {"DialogUISetBranchBeginCallback", &ui.mBranchBeginCallbacks, 2},
        {"DialogUISetBranchEndCallback", &ui.mBranchEndCallbacks, 2},
        {"DialogUISetItemBeginCallback", &ui.mItemBeginCallbacks, 2},
        {"DialogUISetItemEndCallback", &ui.mItemEndCallbacks, 2},
        {"DialogUISetExchangeBeginCallback", &ui.mExchangeBeginCallbacks, 2},
        {"DialogUISetExchangeEndCallback", &ui.mExchangeEndCallbacks, 2},
    };
    Do("calls = '' function A(id) calls = calls .. 'A' .. id end function B(id) calls = calls .. 'B' .. id end");
    for (const Case& c : kCases)
    {
        Do(std::string(c.mpFunction) + "('A') " + c.mpFunction + "('B')");
        EXPECT_EQ(c.mpList->Count(), c.mAfterTwo) << c.mpFunction;
        Do("calls = ''");
        int32_t id = 4;
        c.mpList->Call(&id, GetMetaClassDescription<int32_t>());
        EXPECT_EQ(Do("return calls"), Results{c.mAfterTwo == 1 ? "B4" : "A4B4"}) << c.mpFunction;
    }
    // The test callback takes a new reference each time, releasing the one it held.
    Do("DialogUISetDlgTestCallback('A')");
    const int32_t first = ui.GetDlgTestFunction();
    EXPECT_NE(first, 0);
    Do("DialogUISetDlgTestCallback('B')");
    // The registry hands a released slot out again first: the same number means the first
    // reference was released before the second was taken.
    EXPECT_EQ(ui.GetDlgTestFunction(), first);
    lua_rawgeti(L(), LUA_REGISTRYINDEX, first);
    lua_getglobal(L(), "B");
    EXPECT_TRUE(lua_rawequal(L(), -1, -2));
    lua_pop(L(), 2);
    Do("DialogSetExchangeRepeatedCallback('OnRepeat')");
    EXPECT_EQ(std::string(DialogManager::Get().mExchangeRepeatedCallback.c_str()), "OnRepeat");
}

TEST_F(LegacyDialogScriptApiTest, ChoiceQueriesAnswerForRunningPendingAndMissingInstances)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    pRes->GetSoloItemAt(0)->mbCutscene = true;
    pRes->GetSoloItemAt(0)->mExitTrigger = 2;
    Do("solo = DialogRun('talk', 'solo')");
    EXPECT_EQ(Do("return DialogIsSoloItemCutscene(solo), DialogGetNumChoices(solo)"), (Results{"true", "0"}))
        << "a solo item requested this frame";
    Frame();
    EXPECT_EQ(Do("return DialogIsSoloItemCutscene(solo), DialogGetNumChoices(solo), DialogGetNumChoices(777)"),
              (Results{"true", "0", "-1"}));
    EXPECT_EQ(Do("return DialogItemExitsDialog(solo), DialogExchangeExitsDialog(solo), DialogItemExitsDialog(777)"),
              (Results{"true", "true", "nil"}));
    // Past its last exchange the item still answers, its exchange does not.
    DialogItemInstance* pSolo = DialogManager::Get().GetDialogInstance(1)->GetSoloItemInstance();
    ASSERT_NE(pSolo, nullptr);
    pSolo->SetCurrentExchangeIndex(2);
    EXPECT_EQ(Do("return DialogItemExitsDialog(solo), DialogExchangeExitsDialog(solo), DialogGetSoloItemChore(solo)"),
              (Results{"true", "nil", "nil"}));
    Do("DialogStopAll()");
    Frame();

    Do("id = DialogRun('talk', 'd')");
    Frame();
    ASSERT_EQ(Do("return DialogGetNumChoices(id)"), Results{"1"});
    EXPECT_EQ(Do("return DialogGetChoiceName(id, 1), DialogGetChoiceName(id, 0), DialogGetChoiceName(id, 2)"),
              (Results{"ask", "", ""}));
    EXPECT_EQ(Do("return DialogGetChoiceUserdata(id, 2), DialogGetChoiceTexture(id, 1), DialogGetChoiceTexture(id, 0)"),
              (Results{"nil", "nil", "nil"}));
    EXPECT_EQ(Do("return DialogSelectChoice(id, 0), DialogSelectChoice(id, 2), DialogSelectChoice(777, 1)"),
              (Results{"false", "false", "false"}));
    EXPECT_EQ(Do("return DialogSelectChoice(id, 1)"), Results{"true"});
    // The chosen item shows its exchange as a timed text: only the current-controller lookup
    // falls back to it. Two arguments are ignored; an id naming nothing gives nil there, while
    // the other lookup answers for the current instance.
    EXPECT_EQ(Do("return DialogGetCurPlaybackController(id, 777), DialogGetCurPlaybackController(777), "
                 "DialogGetCurPlaybackController(id), DialogGetPlaybackController(777)"),
              (Results{"table", "nil", "table", "nil"}));
}

// The exchange queries read the item's exchange at the current index only when the item holds
// one there: an item without exchanges (index -1, no list storage) asked from its item-begin
// callback and its enter script, a stored -1, and an index past the end whose slot still holds
// an exchange key all give nil. The choice queries refuse the same indices.
TEST_F(LegacyDialogScriptApiTest, ExchangeAndChoiceQueriesGiveNilOutsideTheirLists)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    DialogItem* pBare = pRes->AddNewSoloItem("bare");
    pBare->mExitTrigger = 2;
    pBare->mEnterScript = "fromEnter = tostring(DialogExchangeExitsDialog(bare)) .. ':' .. "
                          "tostring(DialogGetSoloItemChore(bare)) .. ':' .. tostring(DialogItemExitsDialog(bare))";
    Do("function OnItem(id) "
       "  fromBegin = tostring(DialogExchangeExitsDialog(id)) .. ':' .. tostring(DialogGetSoloItemChore(id)) "
       "end "
       "DialogUISetItemBeginCallback('OnItem') "
       "bare = DialogRun('talk', 'bare')");
    Frame();
    EXPECT_EQ(Do("return fromBegin, fromEnter"), (Results{"nil:nil", "nil:nil:true"})) << "no exchanges";
    EXPECT_EQ(Do("return DialogGetChoiceName(bare, 1), DialogGetChoiceName(bare, -1), "
                 "DialogGetChoiceUserdata(bare, 1), DialogSelectChoice(bare, 1)"),
              (Results{"", "", "nil", "false"}))
        << "no choices";
    Do("DialogStopAll()");
    Frame();

    DialogItem* pSoloItem = pRes->GetSoloItemAt(0);
    pSoloItem->mExitTrigger = 2;
    Do("solo = DialogRun('talk', 'solo')");
    Frame();
    DialogInstance* pInstance = DialogManager::Get().GetDialogInstance(std::stoi(Do("return solo")[0]));
    ASSERT_NE(pInstance, nullptr);
    DialogItemInstance* pSolo = pInstance->GetSoloItemInstance();
    ASSERT_NE(pSolo, nullptr);
    pSolo->SetCurrentExchangeIndex(-1);
    EXPECT_EQ(Do("return DialogExchangeExitsDialog(solo), DialogGetSoloItemChore(solo), DialogItemExitsDialog(solo)"),
              (Results{"nil", "nil", "true"}))
        << "a stored -1";
    // The list keeps its first exchange; the slot past its end still holds the second's key.
    const int first = pSoloItem->mExchanges[0];
    pSoloItem->mExchanges.Clear();
    pSoloItem->mExchanges.Add(first);
    pSolo->SetCurrentExchangeIndex(1);
    EXPECT_EQ(Do("return DialogExchangeExitsDialog(solo), DialogGetSoloItemChore(solo), DialogItemExitsDialog(solo)"),
              (Results{"nil", "nil", "true"}))
        << "one past the end";
    pSolo->SetCurrentExchangeIndex(0);
    EXPECT_EQ(Do("return DialogExchangeExitsDialog(solo)"), Results{"true"});
}

// The current-controller lookup falls back to the timed text's controller: the line's in the
// line-by-line mode, the generated chore's (played at 9900) when exchanges play as chores.
TEST_F(LegacyDialogScriptApiTest, TheCurrentControllerFallsBackToTheTimedTextsController)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    for (const bool chores : {false, true})
    {
        TimedText::sTimedTextUseCreateChores = 0;
        if (chores)
            Do("TimedTextUseCreateChores(true)");
        Do("id = DialogRun('talk', 'd')");
        Frame();
        ASSERT_EQ(Do("return DialogSelectChoice(id, 1)"), Results{"true"}) << chores;
        TimedText* pText = DialogUI::Get().FindTimedText(std::stoi(Do("return id")[0]));
        ASSERT_NE(pText, nullptr) << chores;
        ASSERT_EQ(pText->GetChoreController() != nullptr, chores);
        EXPECT_EQ(Do("return ControllerGetPriority(DialogGetCurPlaybackController(id))"),
                  Results{chores ? "9900" : "0"})
            << chores;
        Do("DialogStopAll()");
        Frame();
        Frame();
    }
}

TEST_F(LegacyDialogScriptApiTest, ChoiceTextsKeepTheirMarkupOnlyWhenThePreferenceSaysSo)
{
    UseLines({{9, "Ask about the key {points}"}});
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    pRes->GetDialogAt(0)->GetStartBranch()->GetItem(0)->mDispTextProxy.mLangID = 9;
    DialogText* pText = pRes->AddNewText("greeting");
    pText->mLangResProxy.mLangID = 9;
    Do("id = DialogRun('talk', 'd')");
    Frame();
    const Symbol key("Strip director's comments");
    EXPECT_EQ(Do("return DialogGetChoiceDispText(id, 1), DialogGetText('talk', 'greeting')"),
              (Results{"Ask about the key", "Ask about the key"}))
        << "a missing key strips";
    Prefs().SetKeyValue<bool>(key, false);
    EXPECT_EQ(Do("return DialogGetChoiceDispText(id, 1), DialogGetText('talk', 'GREETING'), DialogGetText('talk', 'x')"),
              (Results{"Ask about the key {points}", "Ask about the key {points}", ""}));
    Prefs().SetKeyValue<bool>(key, true);
    EXPECT_EQ(Do("return DialogGetChoiceDispText(id, 1)"), Results{"Ask about the key"});
}

TEST_F(LegacyDialogScriptApiTest, ResourceQueriesListNamesCountsAndNotes)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    pRes->AddNewText("t1");
    pRes->AddNewSoloItem("solo2")->mUserData = Symbol("tag");
    struct Case
    {
        const char* mpCall;
        Results mResults;
    };
    const Case kCases[] = {
        {"table.concat(DialogGetAllNames('talk'), ',')", {"d,solo,solo2,t1"}},
        {"table.concat(DialogGetAllNames('talk', 'SOLO'), ',')", {"solo,solo2"}},
        {"table.concat(DialogGetAllNames('talk', 'Interactive'), ',')", {"d"}},
        {"table.concat(DialogGetAllNames('talk', 'text'), ',')", {"t1"}},
        {"table.concat(DialogGetAllNames('talk', 'solo', 'x'), ',')", {"d,solo,solo2,t1"}},
        {"#DialogGetAllNames('talk', 'other')", {"0"}},
        {"DialogGetAllNames('missing')", {"nil"}},
        {"DialogGetSoloItemNumExchanges('talk', 'SOLO')", {"2"}},
        {"DialogGetSoloItemNumExchanges('talk', 'd')", {"nil"}},
        {"DialogGetSoloItemUserdata('talk', 'nothing')", {"nil"}},
        {"DialogExchangeGetNumLines('talk', 61)", {"0"}},
        {"DialogExchangeGetNumLines('talk', 60)", {"nil"}},
        {"DialogExchangeGetNumLines('talk', -1)", {"0"}}, // the low 32 bits
        {"DialogExchangeGetChore('talk', 61)", {"nil"}},
        {"DialogGetSoloItemNotes('talk', 'nothing')", {}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Do(std::string("return ") + c.mpCall), c.mResults) << c.mpCall;
    // An item whose availability test fails: found by name, not among the available ones.
    EXPECT_EQ(Do("return DialogGetSoloItemUserdata('talk', 'solo2') ~= nil, DialogExists('talk', 'solo2', true)"),
              (Results{"true", "true"}));
    {
        DialogItemInstance hide(pRes->GetSoloItemAt(1), String(), -1, 0);
        hide.SetVisible(false);
    }
    EXPECT_EQ(Do("return DialogGetSoloItemUserdata('talk', 'solo2'), DialogGetSoloItemNumExchanges('talk', 'solo2'), "
                 "DialogExists('talk', 'solo2', true), DialogExists('talk', 'solo2')"),
              (Results{"nil", "0", "false", "true"}));
    legacydlg::AddExchange(*pRes->GetSoloItemAt(0), {1, 2}, 63);
    EXPECT_EQ(Do("return DialogExchangeGetNumLines('talk', 63)"), Results{"2"});

    // Notes are numbered across collections and notes without gaps, ids ascending.
    DialogItem* pSolo = pRes->GetSoloItemAt(0);
    auto addNote = [](DialogExchange* pExchange, std::initializer_list<const char*> texts) {
        Note* pNote = nullptr;
        pExchange->mNotes.AddNote(&pNote);
        for (const char* text : texts)
        {
            Note::Entry* pEntry = pNote->AddEntry();
            pEntry->mCategory = "cat";
            pEntry->mText = text;
        }
    };
    addNote(pSolo->GetExchange(0), {"a", "b"});
    addNote(pSolo->GetExchange(0), {});
    addNote(pSolo->GetExchange(0), {"c"});
    addNote(pSolo->GetExchange(2), {"d"});
    EXPECT_EQ(Do("local rows = DialogGetSoloItemNotes('talk', 'solo') local out = {} "
                 "for i, row in ipairs(rows) do out[#out + 1] = row.category .. '/' .. row.text end "
                 "return #rows, table.concat(out, ',')"),
              (Results{"4", "cat/a,cat/b,cat/c,cat/d"}));
    EXPECT_EQ(Do("return #DialogGetSoloItemNotes('talk', 'solo2')"), Results{"0"});
}

// A stored exchange index that names no exchange (a saved game's, say): the availability test
// lets the item's playback mode choose again when it is negative, and refuses it past the end.
TEST_F(LegacyDialogScriptApiTest, AStoredExchangeIndexOutsideTheListIsChosenAgainOrRefused)
{
    struct Case
    {
        int32_t mMode;
        int32_t mStored;
        int32_t mExchanges;
        const char* mpAvailable;
        int32_t mIndexAfter; // -100: any valid index
    };
    const Case kCases[] = {
        {DialogItem::sequential_looping, -1, 3, "true", 0},
        {DialogItem::sequential_repeat_final, -1, 3, "true", 0},
        {DialogItem::sequential_die_off, -1, 3, "true", 0},
        {DialogItem::shuffle_repeat_all, -1, 3, "true", -100},
        {DialogItem::shuffle_repeat_final, -1, 3, "true", -100},
        {DialogItem::shuffle_die_off, -2147483647 - 1, 3, "true", -100},
        {DialogItem::sequential_looping, -3, 3, "false", -3}, // the index after it names nothing either
        {DialogItem::sequential_looping, 3, 3, "false", 3},   // one past the end
        {DialogItem::shuffle_repeat_all, 3, 3, "false", 3},
        {DialogItem::sequential_looping, -1, 0, "true", -1}, // no exchanges: nothing to choose
    };
    int32_t uid = 700;
    for (const Case& c : kCases)
    {
        DialogResource* pRes = nullptr;
        const std::string name = "stored" + std::to_string(++uid);
        Handle<DialogResource> res = AddResource((name + ".dlg").c_str(), pRes);
        DialogItem* pItem = pRes->AddNewSoloItem("solo");
        pItem->mUID = uint32_t(uid);
        pItem->mPlaybackMode.mVal = c.mMode;
        for (int32_t i = 0; i < c.mExchanges; ++i)
            pItem->AddExchange()->mUID = uint32_t(uid * 10 + i);
        DialogItemInstance(pItem, String(), -1, 0).SetCurrentExchangeIndex(c.mStored);
        const std::string row = std::to_string(c.mMode) + "/" + std::to_string(c.mStored);
        EXPECT_EQ(Do("return DialogExists('" + name + "', 'solo', true)"), Results{c.mpAvailable}) << row;
        const int32_t after = DialogItemInstance(pItem, String(), -1, 0).GetCurrentExchangeIndex();
        if (c.mIndexAfter == -100)
        {
            EXPECT_GE(after, 0) << row;
            EXPECT_LT(after, c.mExchanges) << row;
        }
        else
        {
            EXPECT_EQ(after, c.mIndexAfter) << row;
        }
    }
}

// A solo item that depends on a branch asks each main item of that branch whether it is available
// before it looks at its fallback flag: a fallback item never makes the branch count, but its
// availability test still runs and chooses its exchange again (from a stored index of -1 here).
TEST_F(LegacyDialogScriptApiTest, ADependentBranchTestsTheAvailabilityOfItsFallbackItemsToo)
{
    struct Case
    {
        bool mbFallback;
        const char* mpAvailable;
        int32_t mIndexAfter;
    };
    const Case kCases[] = {
        {false, "true", 0},
        {true, "false", 0},
    };
    int32_t uid = 900;
    for (const Case& c : kCases)
    {
        DialogResource* pRes = nullptr;
        const std::string name = "depends" + std::to_string(++uid);
        Handle<DialogResource> res = AddResource((name + ".dlg").c_str(), pRes);
        DialogBranch* pBranch = pRes->AddNewDialog("d")->AddBranch();
        pBranch->mName = "guard";
        DialogItem* pGuard = pBranch->AddItemIn(DialogBranch::eItemListKind_Main);
        pGuard->mUID = uint32_t(uid);
        pGuard->mbFallbackModeOn = c.mbFallback;
        pGuard->AddExchange()->mUID = uint32_t(uid * 10);
        pGuard->AddExchange()->mUID = uint32_t(uid * 10 + 1);
        DialogItemInstance(pGuard, String(), -1, 0).SetCurrentExchangeIndex(-1);
        DialogItem* pSolo = pRes->AddNewSoloItem("solo");
        pSolo->mUID = uint32_t(uid + 50);
        pSolo->mDependentVisBranch = "GUARD";
        const std::string row = c.mbFallback ? "fallback" : "plain";
        EXPECT_EQ(Do("return DialogExists('" + name + "', 'solo', true)"), Results{c.mpAvailable}) << row;
        EXPECT_EQ(DialogItemInstance(pGuard, String(), -1, 0).GetCurrentExchangeIndex(), c.mIndexAfter) << row;
    }
}

// The step to the next exchange from a stored index past the end: the looping mode starts again at
// the first, the others have none after it, whatever the index (the largest one too).
TEST_F(LegacyDialogScriptApiTest, TheNextExchangeAfterAStoredIndexPastTheEnd)
{
    struct Case
    {
        int32_t mMode;
        int32_t mStored;
        bool mAdvanced;
        int32_t mIndexAfter;
    };
    const Case kCases[] = {
        {DialogItem::sequential_looping, 3, true, 0},
        {DialogItem::sequential_looping, 2147483647, true, 0},
        {DialogItem::sequential_repeat_final, 2147483647, false, 2147483647},
        {DialogItem::sequential_die_off, 2147483647, false, 2147483647},
    };
    int32_t uid = 800;
    for (const Case& c : kCases)
    {
        DialogResource* pRes = nullptr;
        const std::string name = "past" + std::to_string(++uid);
        Handle<DialogResource> res = AddResource((name + ".dlg").c_str(), pRes);
        DialogItem* pItem = pRes->AddNewSoloItem("solo");
        pItem->mUID = uint32_t(uid);
        pItem->mPlaybackMode.mVal = c.mMode;
        for (int32_t i = 0; i < 3; ++i)
            pItem->AddExchange()->mUID = uint32_t(uid * 10 + i);
        DialogItemInstance instance(pItem, String(), -1, 0);
        instance.SetCurrentExchangeIndex(c.mStored);
        const std::string row = std::to_string(c.mMode) + "/" + std::to_string(c.mStored);
        EXPECT_EQ(instance.NextExchange(), c.mAdvanced) << row;
        EXPECT_EQ(instance.GetCurrentExchangeIndex(), c.mIndexAfter) << row;
    }
}

TEST_F(LegacyDialogScriptApiTest, MissingChoresAreReportedOneLinePerExchange)
{
    auto* pChore = new Chore();
    pChore->mName = "have.chore";
    Handle<Chore> have(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("have.chore"), eResourceScheme_Locator),
                                                               GetMetaClassDescription<Chore>(), pChore));
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("report.dlg", pRes);
    DialogDialog* pDialog = pRes->AddNewDialog("dlg");
    DialogBranch* pBranch = pDialog->GetStartBranch();
    pBranch->mName = "br";
    DialogItem* pEnter = pBranch->AddItemIn(DialogBranch::eItemListKind_Enter);
    pEnter->mName = "in";
    pEnter->AddExchange()->mhChore = have;
    pEnter->AddExchange(); // no chore
    DialogItem* pExit = pBranch->AddItemIn(DialogBranch::eItemListKind_Exit);
    pExit->mName = "out";
    pExit->AddExchange()->mhChore = Handle<Chore>(Symbol("nowhere.chore"));
    DialogItem* pSolo = pRes->AddNewSoloItem("s");
    for (int i = 0; i < 3; ++i)
        pSolo->AddExchange()->mhChore = i < 2 ? have : Handle<Chore>();
    EXPECT_EQ(Do("return table.concat(DialogGetMissingChores('report'), '|')"),
              Results{"FILE: report.dlg\t DIALOG: dlg\t BRANCH: br\t ENTER ITEM: in\t EXCHANGE NUMBER: 2|"
                      "FILE: report.dlg\t DIALOG: dlg\t BRANCH: br\t EXIT ITEM: out\t EXCHANGE NUMBER: 1|"
                      "FILE: report.dlg\t SOLO ITEM: s\t EXCHANGE NUMBER: 3"});
    EXPECT_EQ(Do("return DialogGetMissingChores('nothing')"), Results{});

    // Background chores: set only when the chore loads and the element is found.
    Do("DialogSetDialogBackgroundChore('report', 'dlg', 'nowhere')");
    EXPECT_TRUE(pDialog->mhBackgroundChore.IsEmpty());
    Do("DialogSetDialogBackgroundChore('report', 'dlg', 'have')");
    EXPECT_EQ(pDialog->mhBackgroundChore.GetObject(), pChore);
    Do("DialogSetBranchBackgroundChore('report', 'dlg', 'nobranch', 'have')");
    EXPECT_TRUE(pBranch->mhBackgroundChore.IsEmpty());
    Do("DialogSetBranchBackgroundChore('report', 'DLG', 'BR', 'have.chore')");
    EXPECT_EQ(pBranch->mhBackgroundChore.GetObject(), pChore);
}

TEST_F(LegacyDialogScriptApiTest, HandleObjectsOfAnotherTypeAreRefused)
{
    auto* pChore = new Chore();
    pChore->mName = "other.chore";
    Handle<Chore> chore(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("other.chore"), eResourceScheme_Locator),
                                                                GetMetaClassDescription<Chore>(), pChore));
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    ScriptManager::PushHandleObject(L(), chore.GetHandleObjectInfo());
    lua_setglobal(L(), "aChore");
    ScriptManager::PushHandleObject(L(), res.GetHandleObjectInfo());
    lua_setglobal(L(), "aDialog");
    EXPECT_EQ(Do("return DialogGetAllNames(aChore), #DialogGetAllNames(aDialog), DialogExists(aChore, 'd'), "
                 "DialogExists(aDialog, 'd')"),
              (Results{"nil", "2", "false", "true"}));
    // Each argument that names no resource is noted once; nil and names are not.
    struct Case
    {
        const char* mpArgument;
        int32_t mNotes;
    };
    const Case kCases[] = {{"nil", 0}, {"'missing'", 0}, {"{}", 1}, {"true", 1}, {"aChore", 1}, {"aDialog", 0}};
    for (const Case& c : kCases)
    {
        const int32_t before = ScriptManager::GetReportCount("ScriptError");
        Do(std::string("DialogGetAllNames(") + c.mpArgument + ")");
        EXPECT_EQ(ScriptManager::GetReportCount("ScriptError") - before, c.mNotes) << c.mpArgument;
    }
    Do("DialogSetDialogBackgroundChore(aDialog, 'd', aDialog)");
    EXPECT_TRUE(pRes->GetDialogAt(0)->mhBackgroundChore.IsEmpty());
    Do("DialogSetDialogBackgroundChore(aDialog, 'd', aChore)");
    EXPECT_EQ(pRes->GetDialogAt(0)->mhBackgroundChore.GetObject(), pChore);
}

TEST_F(LegacyDialogScriptApiTest, RunAndWaitAlwaysYieldsAndWakesWhenTheDialogEnds)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    ScriptManager::RunTextAsThread("DialogRunAndWait('talk', 'nothing') failed = true");
    ScriptManager::RunTextAsThread("DialogRunAndWait('talk', 'd') ended = true");
    ScriptManager::RunTextAsThread("continued = DialogContinueAndWait(4242, 'd') == nil");
    // A failed run still yields once; a continuation of nothing returns at once.
    EXPECT_EQ(Do("return failed, ended, continued"), (Results{"nil", "nil", "true"}));
    Frame();
    EXPECT_EQ(Do("return failed, ended, DialogIsRunning(1)"), (Results{"true", "nil", "true"}));
    Do("DialogStop(1)");
    Frame();
    EXPECT_EQ(Do("return ended, DialogIsRunning(1)"), (Results{"true", "false"}));
}

// A timed line of an item of one dialog, still showing when the instance continues into
// another: its end belongs to its own item, so the other dialog's item keeps its whole line.
TEST_F(LegacyDialogScriptApiTest, ATimedLineEndsOnlyTheItemThatStartedIt)
{
    UseLines({{1, "This line has forty letters in it, yes.."}});
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = AddResource("switch.dlg", pRes);
    uint32_t uid = 10;
    for (const char* name : {"d", "e"})
    {
        DialogDialog* pDialog = pRes->AddNewDialog(name);
        pDialog->mUID = ++uid;
        pDialog->GetStartBranch()->mUID = ++uid;
        DialogItem* pEnter = pDialog->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Enter);
        pEnter->mUID = ++uid;
        legacydlg::AddExchange(*pEnter, {1}, ++uid);
        pDialog->UpdateChildParents();
    }
    Do("frame = 0 events = {} "
       "function Note(what) return function(id) events[#events + 1] = what .. '@' .. frame end end "
       "OnItemBegin = Note('item+') OnItemEnd = Note('item-') "
       "DialogUISetItemBeginCallback('OnItemBegin') DialogUISetItemEndCallback('OnItemEnd') "
       "id = DialogRun('switch', 'd')");
    for (int frame = 1; frame <= 200; ++frame)
    {
        Do("frame = " + std::to_string(frame));
        if (frame == 30)
        {
            ASSERT_EQ(Do("return DialogContinue(id, 'e')"), Results{"true"});
        }
        Frame();
    }
    // A line of forty letters lasts 3 s, about 91 frames: "e"'s item, begun in the frame of the
    // continuation, ends that long after, not when "d"'s line does (about 60 frames earlier).
    EXPECT_EQ(Do("local b1, b2, e2, rest = table.concat(events, ','):match('^item%+@(%d+),item%+@(%d+),item%-@(%d+)(.*)$') "
                 "return tonumber(b1), tonumber(b2), e2 and tonumber(e2) - tonumber(b2) > 85 and "
                 "tonumber(e2) - tonumber(b2) < 97, rest"),
              (Results{"1", "30", "true", ""}))
        << Do("return table.concat(events, ',')")[0];
}

// Every dialog function (both systems' names) called on a running solo item and a dialog at its choices, with the
// resource, names and ids beside indexes, counts and numbers no data holds: nothing crashes or reads outside what it
// indexes (the sanitizer runs show it), and the state stays usable.
TEST_F(LegacyDialogScriptApiTest, EveryDialogFunctionSurvivesHostileValuesBesideRunningInstances)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    Do("solo = DialogRun('talk', 'solo')");
    Frame();
    Do("id = DialogRun('talk', 'd')");
    Frame();
    ASSERT_EQ(Do("return DialogGetNumChoices(id)"), Results{"1"});
    const std::vector<std::string> names = testsupport::GlobalScriptFunctionsStartingWith({"Dlg", "Dialog"});
    ASSERT_GT(names.size(), 100u);
    testsupport::ExpectEveryCallAnswersNothing([this](const std::string& code) { return Do(code); }, names,
                                               {"id", "solo", "'talk', 'd'", "'talk', 'solo'", "'talk', 'ask'", "'talk'", "id, 1"},
                                               {"-1", "0", "1", "2", "2147483648", "-1e30", "0/0", "1/0", "4294967295", "''", "{}",
                             "nil", "true", "'ask'"});
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return 1 + 1"), Results{"2"});
}

// A thread waiting on a dialog goes on however the dialog goes: stopped while its request waits or while it runs,
// stopped with all the others, or replaced by a newer request before or after it started.
TEST_F(LegacyDialogScriptApiTest, AWaitEndsHoweverTheDialogIsStoppedOrReplaced)
{
    DialogResource* pRes = nullptr;
    Handle<DialogResource> res = Talk(pRes);
    ScriptManager::RunTextAsThread("id = DialogRun('talk', 'd') DialogWait(id) done = true");
    ScriptManager::RunTextAsThread("solo = DialogRun('talk', 'solo') DialogWait(solo) soloDone = true");
    EXPECT_EQ(Do("return done, soloDone, DialogIsRunning(id), DialogIsRunning(solo)"),
              (Results{"nil", "nil", "true", "true"}));
    Do("DialogStop(id) DialogStop(solo)");
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return done, soloDone"), (Results{"true", "true"}));
    Do("id2 = DialogRun('talk', 'd')");
    ScriptManager::RunTextAsThread("DialogWait(id2) done2 = true");
    Do("DialogStopAll()");
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return done2"), (Results{"true"}));
    // A request replaced before it starts.
    ScriptManager::RunTextAsThread("first = DialogRun('talk', 'd') DialogWait(first) done3 = true");
    Do("second = DialogRun('talk', 'd')");
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return done3, DialogIsRunning(first), DialogIsRunning(second)"), (Results{"true", "false", "true"}));
    // A running dialog stopped by a newer request.
    Do("DialogStopAll()");
    Frame();
    ScriptManager::RunTextAsThread("third = DialogRun('talk', 'd') DialogWait(third) done4 = true");
    Frame();
    Frame();
    Do("fourth = DialogRun('talk', 'd')");
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return done4, DialogIsRunning(third), DialogIsRunning(fourth)"), (Results{"true", "false", "true"}));
}
