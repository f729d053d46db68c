// Script functions that start, continue, wait for, steer and stop legacy dialogs, the queries
// about what runs, the behaviour switches scripts set at start-up, and the registration of
// the dialog UI's script callbacks.
#include "dialog/DialogUI.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "script_api/LegacyDialogScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using LegacyDialogScript::ReadInstance;
using LegacyDialogScript::ReadResource;
using ScriptArgs::YieldThread;

namespace
{
// The optional start branch: read only when there are more than two arguments.
String ReadStartBranch(lua_State* L)
{
    // Depends on the argument count, so callers must use it before their lua_settop(L, 0);
    // afterwards it would give the empty string every time.
    return lua_gettop(L) > 2 ? ScriptArgs::Str(L, 3) : String();
}

// Shared by DialogRun and DialogRunAndWait. The arguments are copied into locals before the stack
// is emptied, so a caller can push its result as the only value. The returned id may be -1, which
// DialogRunAndWait takes as nothing to wait for.
int32_t RunFromArguments(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String name = ScriptArgs::Str(L, 2);
    const String branch = ReadStartBranch(L);
    lua_settop(L, 0);
    return DialogManager::Get().RunDialog(resource, name, branch);
}

// The calling script thread waits for the dialog instance.
int WaitAndYield(lua_State* L, int32_t id)
{
    // The wait is set up first, because the yield ends this C function's work. YieldThread's
    // result has to be returned as it is: that is how a C function tells Lua that it yields.
    WaitOnDialogCurrentThread(L, id);
    return YieldThread(L);
}

int DialogRun(lua_State* L)
{
    // The id goes to the script unchanged, -1 included, so a script has to compare it with -1
    // rather than test it for truth: in Lua, -1 counts as true.
    ScriptArgs::PushInt(L, RunFromArguments(L));
    return 1;
}

int DialogRunAndWait(lua_State* L)
{
    const int32_t id = RunFromArguments(L);
    // With -1 there is no instance to wait on, so no wait is set up. The thread yields in both
    // cases.
    if (id != -1)
        WaitOnDialogCurrentThread(L, id);
    return YieldThread(L);
}

// Hands back two things: whether the manager continued the dialog, and through the reference the
// id that was asked for. The id is set before the attempt, so it is filled in even when the result
// is false.
bool ContinueFromArguments(lua_State* L, int32_t& id)
{
    id = ScriptArgs::Int(L, 1);
    const String name = ScriptArgs::Str(L, 2);
    const String branch = ReadStartBranch(L);
    lua_settop(L, 0);
    return DialogManager::Get().ContinueDialog(id, name, branch);
}

int DialogContinue(lua_State* L)
{
    int32_t id = -1;
    const bool continued = ContinueFromArguments(L, id);
    lua_pushboolean(L, continued ? 1 : 0);
    return 1;
}

int DialogContinueAndWait(lua_State* L)
{
    int32_t id = -1;
    // A refused continue returns no values and the script runs on without yielding. Only a
    // continued dialog suspends the thread.
    if (!ContinueFromArguments(L, id))
        return 0;
    return WaitAndYield(L, id);
}

int DialogWait(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    // An id without an instance returns at once, so the thread is not suspended for a dialog that
    // does not exist.
    if (!DialogManager::Get().GetDialogInstance(id))
        return 0;
    return WaitAndYield(L, id);
}

int DialogStop(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, DialogManager::Get().StopDialog(id) ? 1 : 0);
    return 1;
}

int DialogStopAll(lua_State* L)
{
    lua_settop(L, 0);
    DialogManager::Get().StopAll();
    return 0;
}

int DialogIsRunning(lua_State* L)
{
    DialogManager& manager = DialogManager::Get();
    // The count is taken before the stack is emptied. An explicit nil counts as an argument too,
    // so it leads to the lookup by id and not to the question whether the manager as a whole is
    // busy.
    const bool withID = lua_gettop(L) >= 1;
    const int32_t id = withID ? ScriptArgs::Int(L, 1) : -1;
    lua_settop(L, 0);
    const bool running = withID ? manager.GetDialogInstance(id) != nullptr : manager.IsBusy();
    lua_pushboolean(L, running ? 1 : 0);
    return 1;
}

int DialogGetCurrentID(lua_State* L)
{
    lua_settop(L, 0);
    // The manager marks "no current instance" with -1. It becomes nil here so that a script can
    // test the result directly, since -1 would count as true.
    const int32_t id = DialogManager::Get().mCurrentInstanceID;
    if (id == -1)
        lua_pushnil(L);
    else
        ScriptArgs::PushInt(L, id);
    return 1;
}

int DialogLineIsRunning(lua_State* L)
{
    lua_settop(L, 0);
    DialogManager& manager = DialogManager::Get();
    bool running = false;
    // With a current instance, a line runs when that instance has a playing item or when the
    // manager counts at least one solo item, whichever instance that belongs to. Without a current
    // instance, the manager's busy state is the answer.
    if (DialogInstance* pCurrent = manager.GetCurrentInstance())
        running = pCurrent->GetPlayingItemInstance() != nullptr || manager.CountSoloItemInstances() > 0;
    else
        running = manager.IsBusy();
    lua_pushboolean(L, running ? 1 : 0);
    return 1;
}

int DialogIsSoloItemRunning(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    DialogManager& manager = DialogManager::Get();
    DialogInstance* pInstance = manager.GetDialogInstance(id);
    // A solo item that is still pending counts as running, but only while the id has an instance;
    // for an unknown id the result is false without asking about pending items.
    const bool solo = pInstance && (pInstance->GetSoloItemInstance() || manager.IsPendingSoloItem(id));
    lua_pushboolean(L, solo ? 1 : 0);
    return 1;
}

int DialogAdvanceCurrentLine(lua_State* L)
{
    // No argument and an explicit -1 mean the same: all lines advance. Any other id advances the
    // line of that one instance.
    const int32_t id = lua_gettop(L) >= 1 ? ScriptArgs::Int(L, 1) : -1;
    lua_settop(L, 0);
    if (id == -1)
        DialogManager::Get().AdvanceAllLines();
    else
        DialogManager::Get().AdvanceLine(id);
    return 0;
}

// Leaves its arguments on the stack: the script gets them back.
int DialogClearRuntimeState(lua_State* L)
{
    DialogManager::Get().ClearRuntimeState();
    return lua_gettop(L);
}

int DialogSetBranch(lua_State* L)
{
    // A nil first argument picks the current instance. The lookup has to come before the stack is
    // emptied. When there is no such instance the call does nothing, and the script gets no sign
    // of it.
    DialogInstance* pInstance = ReadInstance(L, 1);
    const String dialog = ScriptArgs::Str(L, 2);
    const String branch = ScriptArgs::Str(L, 3);
    lua_settop(L, 0);
    if (pInstance)
        pInstance->SetActiveBranch(dialog, branch);
    return 0;
}

// Only records the jump; the branch changes later. The target is the top branch of the instance's
// active dialog, so the instance, its active dialog and that branch must all exist and the name
// must not be empty. If one is lacking, nothing is stored and the script gets false. A second call
// before the jump is taken overwrites the first name.
int DialogJumpToBranch(lua_State* L)
{
    DialogInstance* pInstance = ReadInstance(L, 1);
    const String branch = ScriptArgs::Str(L, 2);
    lua_settop(L, 0);
    DialogBranchInstance* pBranch = nullptr;
    if (pInstance && !branch.empty())
        if (DialogDialogInstance* pDialog = pInstance->GetActiveDialogDialogInstance())
            pBranch = pDialog->GetTopBranch();
    // Taken by the branch at its next update, or in place of the playing item's own link.
    if (pBranch)
        pBranch->mPendingJumpBranch = branch;
    lua_pushboolean(L, pBranch ? 1 : 0);
    return 1;
}

int DialogExists(lua_State* L)
{
    const Handle<DialogResource> resource = ReadResource(L, 1);
    const String name = ScriptArgs::Str(L, 2);
    // The third argument affects only the search among solo items; left out, it is false.
    const bool availableOnly = lua_gettop(L) > 2 && ScriptArgs::Bool(L, 3);
    lua_settop(L, 0);
    // Stays false when the resource is empty or does not load, so a script cannot tell that case
    // from a missing name. Dialogs are searched first, solo items only when no dialog matches.
    bool exists = false;
    if (DialogResource* pResource = LegacyDialogScript::Load(resource))
        exists = pResource->FindDialogByName(name) || pResource->FindSoloItemByName(name, availableOnly);
    lua_pushboolean(L, exists ? 1 : 0);
    return 1;
}

// Pairs of names; an odd count reads none, so the remap empties.
int DialogSetChoreAgentRemap(lua_State* L)
{
    const Map<String, String> remap = ScriptArgs::ReadTextPairs(L);
    lua_settop(L, 0);
    DialogManager::Get().SetChoreAgentRemap(remap);
    return 0;
}

// The switches keep their arguments on the stack.
template <uint32_t kBit>
int SetBehaviorBit(lua_State* L)
{
    // The bit is only ever added and the arguments are not looked at, so passing false switches
    // the behaviour on as well.
    DialogManager::Get().mBehaviorFlags |= kBit;
    return lua_gettop(L);
}

int TimedTextUseCreateChores(lua_State* L)
{
    // Works like SetBehaviorBit, but the flag is a static of TimedText and not part of the
    // manager's flags.
    TimedText::sTimedTextUseCreateChores |= 1u;
    return lua_gettop(L);
}

// ---- UI callbacks ----

void AddScriptCallback(CallbackList& list, const String& name, bool replace)
{
    // Clearing first leaves the new function as the list's sole callback. Without it the function
    // joins those already there, so a script that registers again adds a further entry.
    if (replace)
        list.Clear();
    // The list receives a newly allocated object, and no pointer to it is kept here.
    list.Add(new LUAFunction(name));
}

// The list and the mode are template arguments, so each registered name gets its own plain C
// function, as Lua needs, while the body is written once.
template <CallbackList DialogUI::*kList, bool kReplace>
int SetUICallback(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    AddScriptCallback(DialogUI::Get().*kList, name, kReplace);
    return 0;
}

int DialogUISetDlgTestCallback(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    // This callback is set by name through a DialogUI method, without the list and replace choice
    // that SetUICallback offers.
    DialogUI::Get().SetDlgTestFunction(name);
    return 0;
}

int DialogSetExchangeRepeatedCallback(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    // Stored with the DialogManager, not with DialogUI as the other callbacks are.
    DialogManager::Get().SetExchangeRepeatedCallback(name);
    return 0;
}

// The text is the name scripts call. Four entries are the same template with a different behaviour
// bit, so a new switch needs only a bit and a row here.
const ScriptFunctionRegistration kLegacyDialogRunFunctions[] = {
    {"DialogRun", DialogRun},
    {"DialogRunAndWait", DialogRunAndWait},
    {"DialogContinue", DialogContinue},
    {"DialogContinueAndWait", DialogContinueAndWait},
    {"DialogWait", DialogWait},
    {"DialogStop", DialogStop},
    {"DialogStopAll", DialogStopAll},
    {"DialogIsRunning", DialogIsRunning},
    {"DialogGetCurrentID", DialogGetCurrentID},
    {"DialogLineIsRunning", DialogLineIsRunning},
    {"DialogIsSoloItemRunning", DialogIsSoloItemRunning},
    {"DialogAdvanceCurrentLine", DialogAdvanceCurrentLine},
    {"DialogClearRuntimeState", DialogClearRuntimeState},
    {"DialogSanityCheck", ScriptArgs::DoNothing},
    {"DialogSetBranch", DialogSetBranch},
    {"DialogJumpToBranch", DialogJumpToBranch},
    {"DialogExists", DialogExists},
    {"DialogSetChoreAgentRemap", DialogSetChoreAgentRemap},
    {"DialogSetBCEnterItemBehavior", SetBehaviorBit<DialogManager::eDialogBehavior_BCEnterItem>},
    {"DialogSetBCItemExecuteBehavior", SetBehaviorBit<DialogManager::eDialogBehavior_BCItemExecute>},
    {"DialogSetBGChoreBehaviorVersion2", SetBehaviorBit<DialogManager::eDialogBehavior_BGChoreVersion2>},
    {"DialogSetAllowDispTextForEmptyExchangesBehavior",
     SetBehaviorBit<DialogManager::eDialogBehavior_AllowDispTextForEmptyExchanges>},
    {"TimedTextUseCreateChores", TimedTextUseCreateChores},
};

// The flag decides what a repeated registration does: new-choice, dialog-begin and dialog-end
// callbacks replace the earlier one, while branch, item and exchange callbacks add up.
const ScriptFunctionRegistration kLegacyDialogCallbackFunctions[] = {
    {"DialogUISetNewChoiceCallback", SetUICallback<&DialogUI::mNewChoiceCallbacks, true>},
    {"DialogUISetDlgBeginCallback", SetUICallback<&DialogUI::mDlgBeginCallbacks, true>},
    {"DialogUISetDlgEndCallback", SetUICallback<&DialogUI::mDlgEndCallbacks, true>},
    {"DialogUISetBranchBeginCallback", SetUICallback<&DialogUI::mBranchBeginCallbacks, false>},
    {"DialogUISetBranchEndCallback", SetUICallback<&DialogUI::mBranchEndCallbacks, false>},
    {"DialogUISetItemBeginCallback", SetUICallback<&DialogUI::mItemBeginCallbacks, false>},
    {"DialogUISetItemEndCallback", SetUICallback<&DialogUI::mItemEndCallbacks, false>},
    {"DialogUISetExchangeBeginCallback", SetUICallback<&DialogUI::mExchangeBeginCallbacks, false>},
    {"DialogUISetExchangeEndCallback", SetUICallback<&DialogUI::mExchangeEndCallbacks, false>},
    {"DialogUISetDlgTestCallback", DialogUISetDlgTestCallback},
    {"DialogSetExchangeRepeatedCallback", DialogSetExchangeRepeatedCallback},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiLegacyDialogRunList, nullptr, kLegacyDialogRunFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiLegacyDialogCallbackList, nullptr, kLegacyDialogCallbackFunctions);
