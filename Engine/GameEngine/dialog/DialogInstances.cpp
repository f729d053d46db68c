/*
 * Runs a legacy branching dialog: a dialog instance keeps a stack of branch instances, and the top
 * branch plays one item at a time or waits for a choice. Control enters through Begin, Update and
 * SelectChoice and passes to the top branch, which answers through mState, mExitResult and
 * mJumpBranchName; the dialog then pops, jumps or finishes. A step can lead to the removal of the
 * very branch or item that is running, so deleting a running one waits until its step returns. The
 * base template looks after runtime properties and the background chore.
 */
#include <algorithm>
#include <string>

#include "core/Console.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DialogUI.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"

namespace
{
const char kDialogChannel[] = "Dialog System";

String UIDText(uint32_t uid)
{
    return String(std::to_string(uid).c_str());
}

// The owner is looked up by id at each use and may be null, so no instance holds a pointer that
// could outlive it.
DialogInstance* OwnerOf(int32_t instanceID)
{
    return DialogManager::Get().GetDialogInstance(instanceID);
}

bool ChoreLoads(const Handle<Chore>& chore)
{
    return !chore.IsEmpty() && chore.GetObject() != nullptr;
}
} // namespace

// ---- DialogBaseInstance ----

template <class T>
DialogBaseInstance<T>::DialogBaseInstance(Ptr<T> pObject, const String& key, int32_t instanceID, int32_t priority)
    : mpObject(std::move(pObject)), mRuntimePropsKey(key), mInstanceID(instanceID), mBGChorePriority(priority)
{
    // Without a key, the object's mUID in decimal serves as one, so instances of the same object
    // share one property entry. With neither key nor object the key stays empty.
    if (mRuntimePropsKey.empty() && mpObject)
        mRuntimePropsKey = UIDText(mpObject->mUID);
}

// The dialog and branch instances answer the base's description; the item instance its own.
template <class T>
MetaClassDescription* DialogBaseInstance<T>::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogBaseInstance<T>>();
}

template <class T>
DialogBaseInstance<T>::~DialogBaseInstance()
{
    ReleaseRuntimeProps();
}

// Looks without creating an entry, unlike GetRuntimeProps.
template <class T>
bool DialogBaseInstance<T>::HasRuntimeProps() const
{
    Handle<PropertySet> props = DialogManager::Get().GetRuntimeProps();
    PropertySet* pProps = props.IsEmpty() ? nullptr : props.GetObject();
    return pProps && pProps->HasKey(Symbol(mRuntimePropsKey.c_str()), false);
}

// Creates the entry on first use and returns a pointer into the manager's property set, which
// keeps ownership. Null means that there is no set or that the entry could not be made.
template <class T>
PropertySet* DialogBaseInstance<T>::GetRuntimeProps()
{
    Handle<PropertySet> props = DialogManager::Get().GetRuntimeProps();
    PropertySet* pProps = props.IsEmpty() ? nullptr : props.GetObject();
    if (!pProps)
        return nullptr;
    const Symbol key(mRuntimePropsKey.c_str());
    if (PropertySet* pEntry = pProps->GetKeyValuePointer<PropertySet>(key, false))
        return pEntry;
    pProps->CreateKey(key, ::GetMetaClassDescription<PropertySet>());
    PropertySet* pEntry = pProps->GetKeyValuePointer<PropertySet>(key, false);
    // A new entry gets the object's defaults as its parent, so it needs to hold only values that
    // differ. An entry found above keeps the parents it already has.
    if (pEntry && mpObject)
    {
        Handle<PropertySet> defaults = mpObject->GetDefaultProps();
        if (!defaults.IsEmpty())
            pEntry->AddParent(defaults, false);
    }
    return pEntry;
}

// An entry without keys of its own is removed at once. Otherwise the keys equal to the defaults
// are dropped, which may leave it empty, so its key is queued with the manager.
template <class T>
void DialogBaseInstance<T>::ReleaseRuntimeProps()
{
    if (mRuntimePropsKey.empty())
        return; // made without an object: it never had an entry
    Handle<PropertySet> props = DialogManager::Get().GetRuntimeProps();
    PropertySet* pProps = props.IsEmpty() ? nullptr : props.GetObject();
    const Symbol key(mRuntimePropsKey.c_str());
    if (!pProps || !pProps->HasKey(key, false))
        return;
    PropertySet* pEntry = pProps->GetKeyValuePointer<PropertySet>(key, false);
    if (!pEntry || pEntry->GetKeyCount(false) == 0)
    {
        pProps->RemoveKey(key);
        return;
    }
    pEntry->RemoveKeysEqualToParents();
    DialogManager::Get().QueueRuntimeKeyCheck(mRuntimePropsKey);
}

// Two flags are kept apart: mbBGChoreStarted blocks a repeated start, and mbBGChorePushed records
// that this instance put an entry on the owner's list and must take it off. Without the version 2
// flag, a chore the owner already has is marked as started but not pushed, so StopBackgroundChore
// leaves the other instance's entry alone.
template <class T>
bool DialogBaseInstance<T>::StartBackgroundChore()
{
    if (mbBGChoreStarted || !mpObject)
        return false;
    Handle<Chore> chore = mpObject->GetBackgroundChore(false);
    if (!ChoreLoads(chore))
        return false;
    const Symbol name = chore.GetObjectName();
    if (DialogInstance* pOwner = OwnerOf(mInstanceID))
    {
        if ((DialogManager::Get().mBehaviorFlags & DialogManager::eDialogBehavior_BGChoreVersion2) ||
            !pOwner->HasBackgroundChore(name))
        {
            pOwner->PushBackgroundChore(name, mBGChorePriority);
            mbBGChorePushed = true;
        }
    }
    mbBGChoreStarted = true;
    return true;
}

// Leaves mbBGChoreStarted set, so a plain stop is not undone by a later start. Suspend and
// PrepareForJump clear that flag themselves because the chore is to come back.
template <class T>
void DialogBaseInstance<T>::StopBackgroundChore()
{
    if (!mbBGChorePushed)
        return;
    Handle<Chore> chore = mpObject ? mpObject->GetBackgroundChore(false) : Handle<Chore>();
    if (DialogInstance* pOwner = OwnerOf(mInstanceID); pOwner && !chore.IsEmpty())
        pOwner->PopBackgroundChore(chore.GetObjectName());
    mbBGChorePushed = false;
}

// The template's members are defined in this source file, so other translation units can link to
// them only through these instantiations. Another object type needs its own line here.
template class DialogBaseInstance<DialogDialog>;
template class DialogBaseInstance<DialogBranch>;
template class DialogBaseInstance<DialogItem>;

// A run's instances are not stored: the descriptions have no members. Reflection can make, copy
// (the copy shares the object) and free them, and finds an instance's own type through it.
META_DESCRIBE(DialogBaseInstance<DialogDialog>)
{
    b.Name("DialogBaseInstance<DialogDialog>");
}

META_DESCRIBE(DialogBaseInstance<DialogBranch>)
{
    b.Name("DialogBaseInstance<DialogBranch>");
}

META_DESCRIBE(DialogBaseInstance<DialogItem>)
{
    b.Name("DialogBaseInstance<DialogItem>");
}

// ---- DialogDialogInstance ----

DialogDialogInstance::DialogDialogInstance(DialogDialog* pDialog, const String& key, int32_t instanceID, int32_t priority,
                                           const String& startBranch)
    : DialogBaseInstance<DialogDialog>(pDialog, key, instanceID, priority)
{
    if (!pDialog)
        return;
    // Construction only pushes the branch; nothing plays before Begin. A start branch named but
    // not found is logged and leaves the stack empty, without falling back to the default one, and
    // Begin then finishes the dialog.
    DialogBranch* pStart = nullptr;
    if (!startBranch.empty())
    {
        pStart = pDialog->FindBranch(startBranch);
        if (!pStart)
            ConsoleLogf(0, kDialogChannel, "Error in DialogDialogInstance, unable to locate start branch %s\n", startBranch.c_str());
    }
    else
    {
        pStart = pDialog->GetStartBranch();
    }
    if (pStart)
        PushBranch(pStart);
}

DialogDialogInstance::~DialogDialogInstance()
{
    // The base destructor releases the properties but does not pop the chore, so that is done
    // here.
    StopBackgroundChore();
    ClearBranches();
}

void DialogDialogInstance::PushBranch(DialogBranch* pBranch)
{
    // The empty slot goes in first, so GetNextBranchPriority runs against a stack that already has
    // its new depth. Swapping the steps would show it a stack one shorter.
    mBranchStack.push_back(nullptr);
    mBranchStack.back() = new DialogBranchInstance(pBranch, String(), mInstanceID, GetNextBranchPriority());
}

void DialogDialogInstance::Suspend()
{
    if (mbSuspended)
        return;
    mbSuspended = true;
    StopBackgroundChore();
    // Without this, StartBackgroundChore would refuse the restart in Resume.
    mbBGChoreStarted = false;
    for (DialogBranchInstance* pBranch : mBranchStack)
        pBranch->Suspend();
}

void DialogDialogInstance::Resume()
{
    if (!mbSuspended)
        return;
    // The dialog's chore comes first, then those of the branches from the bottom of the stack to
    // the top.
    StartBackgroundChore();
    for (DialogBranchInstance* pBranch : mBranchStack)
        pBranch->Resume();
    mbSuspended = false;
}

// Keeps the branch alive while its step is on the call stack. If the step pops or clears the
// stack, DeleteBranch only marks the branch as retired, and it is deleted here once no outer
// RunBranch still lists it. A list is needed because runs can nest.
template <class Run>
void DialogDialogInstance::RunBranch(DialogBranchInstance* pBranch, Run run)
{
    mRunningBranches.push_back(pBranch);
    run();
    mRunningBranches.pop_back();
    if (pBranch->mbRetired && std::find(mRunningBranches.begin(), mRunningBranches.end(), pBranch) == mRunningBranches.end())
        delete pBranch;
}

// Take the branch off the stack before calling this, as PopBranch and ClearBranches do; otherwise
// the stack would be left with a dangling pointer.
void DialogDialogInstance::DeleteBranch(DialogBranchInstance* pBranch)
{
    if (std::find(mRunningBranches.begin(), mRunningBranches.end(), pBranch) != mRunningBranches.end())
        pBranch->mbRetired = true;
    else
        delete pBranch;
}

// Serves both the first start and the return to a branch uncovered by PopBranch. An empty stack
// finishes the dialog.
void DialogDialogInstance::Begin()
{
    if (DialogBranchInstance* pTop = GetTopBranch())
    {
        StartBackgroundChore();
        RunBranch(pTop, [pTop] { pTop->Enter(); });
    }
    else
    {
        Finish();
    }
}

void DialogDialogInstance::Finish()
{
    StopBackgroundChore();
    ClearBranches();
    mbFinished = true;
}

void DialogDialogInstance::ClearBranches()
{
    // The member stack is emptied before the first delete, so code reached from a branch's
    // destructor finds no dangling entries.
    std::vector<DialogBranchInstance*> stack;
    stack.swap(mBranchStack);
    for (DialogBranchInstance* pBranch : stack)
        DeleteBranch(pBranch);
}

// With A below B on the stack, B goes and A is entered again. With A alone, the stack runs empty
// and Begin finishes the dialog.
void DialogDialogInstance::PopBranch()
{
    if (mBranchStack.empty())
    {
        Finish();
        return;
    }
    DialogBranchInstance* pTop = mBranchStack.back();
    mBranchStack.pop_back();
    DeleteBranch(pTop);
    Begin();
}

// Replaces the stack without entering the new branch; that takes a call of Begin. An unknown name
// leaves the stack empty.
void DialogDialogInstance::SetBranch(const String& branchName)
{
    ClearBranches();
    if (DialogBranch* pBranch = mpObject ? mpObject->FindBranch(branchName) : nullptr)
        PushBranch(pBranch);
}

bool DialogDialogInstance::FinishCurrentExchange()
{
    DialogBranchInstance* pTop = GetTopBranch();
    return pTop && pTop->FinishCurrentExchange();
}

void DialogDialogInstance::SelectChoice(int32_t index)
{
    if (DialogBranchInstance* pTop = GetTopBranch())
        RunBranch(pTop, [pTop, index] { pTop->SelectChoice(index); });
}

void DialogDialogInstance::Update()
{
    DialogBranchInstance* pTop = GetTopBranch();
    if (!pTop)
        return;
    RunBranch(pTop, [pTop] { pTop->Update(); });
    // The step may have popped or replaced the branch, and the old pointer may already be freed,
    // so the top is fetched again.
    pTop = GetTopBranch();
    if (!pTop)
        return;
    // Exit copies this from the branch's exit trigger: 1 leaves the branch and goes on with the
    // one below, 2 ends the whole dialog.
    const int32_t result = pTop->mExitResult;
    if (result == 1)
    {
        PopBranch();
        return;
    }
    if (result == 2)
    {
        StopBackgroundChore();
        ClearBranches();
        mbFinished = true;
        return;
    }
    if (result != 0)
        return;
    // State 1 means that the branch has exited, 2 that it wants to jump to mJumpBranchName. In
    // state 0 it is still playing or waiting for a choice.
    if (pTop->mState == 1)
    {
        PopBranch();
    }
    else if (pTop->mState == 2)
    {
        DialogBranch* pLinked = mpObject ? mpObject->FindBranch(pTop->mJumpBranchName) : nullptr;
        if (pLinked)
        {
            // The target goes on top of the current branch, which stays on the stack and is
            // entered again once the target is popped.
            pTop->PrepareForJump();
            PushBranch(pLinked);
            Begin();
        }
        else
        {
            // An unknown target ends the current branch. Left on the stack, it would stay in state
            // 2 and fail again at the next update.
            ConsoleLogf(0, kDialogChannel, "%s\n", pTop->mJumpBranchName.c_str());
            PopBranch();
        }
    }
}

// ---- DialogBranchInstance ----

DialogBranchInstance::DialogBranchInstance(DialogBranch* pBranch, const String& key, int32_t instanceID, int32_t priority)
    : DialogBaseInstance<DialogBranch>(pBranch, key, instanceID, priority)
{
}

DialogBranchInstance::~DialogBranchInstance()
{
    StopBackgroundChore();
    ClearChoices();
    DeleteItemInstance();
}

void DialogBranchInstance::Suspend()
{
    if (mbSuspended)
        return;
    mbSuspended = true;
    StopBackgroundChore();
    mbBGChoreStarted = false;
}

void DialogBranchInstance::Resume()
{
    if (!mbSuspended)
        return;
    StartBackgroundChore();
    mbSuspended = false;
}

void DialogBranchInstance::ResetItem(DialogItem* pItem)
{
    DialogItemInstance temporary(pItem, String(), mInstanceID, mBGChorePriority + 10);
    temporary.Reset();
}

// Runs more than once for a branch: at the start, after an item that ends without exit or jump,
// and when a branch above it is popped. The flags mbItemsReset, mbEntered and mbEnterItemDone
// limit the resets, the enter script and the enter item to once per instance, so later passes go
// on to the choices.
void DialogBranchInstance::Enter()
{
    // A branch that is returned to after a jump still has state 2, and the next update would jump
    // again without this.
    mState = 0;
    StartBackgroundChore();
    if (!mpObject)
    {
        Exit();
        return;
    }
    if (!mbItemsReset)
    {
        for (DialogBranch::ItemListKind kind :
             {DialogBranch::eItemListKind_Main, DialogBranch::eItemListKind_Enter, DialogBranch::eItemListKind_Exit})
            for (int32_t i = 0; i < mpObject->GetList(kind).GetSize(); ++i)
                if (DialogItem* pItem = mpObject->GetItemIn(kind, i); pItem && pItem->mbResetCurExchangeOnBranchReEntry)
                    ResetItem(pItem);
        mbItemsReset = true;
    }
    if (!mbEntered)
    {
        DialogUI::Get().CallBranchBeginCallbacks(mInstanceID);
        DialogItemInstance::RunScriptText(mpObject->mEnterScript);
        mbEntered = true;
        // The callbacks or the script may have taken this branch off the stack. It then only waits
        // for deletion and must not start an item.
        if (mbRetired)
            return;
    }
    DialogItem* pItem = PickEnterItem();
    if (!pItem)
        pItem = PickFallbackEnterItem();
    if (!mbEnterItemDone && pItem)
    {
        // Tells Update what has finished: 0 is the enter item, 1 a choice, 2 the exit item.
        mPlayingKind = 0;
        PlayItem(pItem);
        return;
    }
    // Also set when there was no enter item, so one that becomes available later is not played on
    // a return to this branch.
    mbEnterItemDone = true;
    mChoices.clear();
    for (int32_t i = 0; i < mpObject->mItems.GetSize(); ++i)
        if (DialogItem* pChoice = mpObject->GetItem(i); pChoice && !pChoice->mbFallbackModeOn && pChoice->IsAvailable())
            mChoices.push_back(pChoice);
    // Fallback items are considered only if no normal item is on offer, and each must pass its own
    // test; an mFallbackInput of 0 counts as 2.
    if (mChoices.empty())
        for (int32_t i = 0; i < mpObject->mItems.GetSize(); ++i)
            if (DialogItem* pChoice = mpObject->GetItem(i); pChoice && pChoice->mbFallbackModeOn && pChoice->IsAvailable() &&
                                                             TestFallbackInput(pChoice->mFallbackInput ? pChoice->mFallbackInput : 2))
                mChoices.push_back(pChoice);
    if (!mChoices.empty())
    {
        // The branch now waits in state 0 until a choice is selected or a jump is pending.
        if (DialogInstance* pOwner = OwnerOf(mInstanceID))
            pOwner->NotifyNewChoices();
    }
    else
    {
        Exit();
    }
}

// Returns the first match, so list order is priority. defaultInput stands in for an mFallbackInput
// of 0 and plays no part when fallback is false.
DialogItem* DialogBranchInstance::FirstAvailable(DialogBranch::ItemListKind kind, bool fallback, int32_t defaultInput)
{
    if (!mpObject)
        return nullptr;
    for (int32_t i = 0; i < mpObject->GetList(kind).GetSize(); ++i)
    {
        DialogItem* pItem = mpObject->GetItemIn(kind, i);
        if (!pItem || pItem->mbFallbackModeOn != fallback || !pItem->IsAvailable())
            continue;
        if (fallback && !TestFallbackInput(pItem->mFallbackInput ? pItem->mFallbackInput : defaultInput))
            continue;
        return pItem;
    }
    return nullptr;
}

DialogItem* DialogBranchInstance::PickEnterItem()
{
    if (!mpObject)
        return nullptr;
    // With this flag the first enter item is taken without testing whether it is available, so
    // later items in the list are not considered.
    if (DialogManager::Get().mBehaviorFlags & DialogManager::eDialogBehavior_BCEnterItem)
        return mpObject->mEnterItems.GetSize() > 0 ? mpObject->GetEnterItem(0) : nullptr;
    return FirstAvailable(DialogBranch::eItemListKind_Enter, false, 0);
}

DialogItem* DialogBranchInstance::PickExitItem()
{
    if (!mpObject)
        return nullptr;
    if (LegacyDialogTitleRules::ExitItemsSkipAvailability())
        return mpObject->mExitItems.GetSize() > 0 ? mpObject->GetExitItem(0) : nullptr;
    return FirstAvailable(DialogBranch::eItemListKind_Exit, false, 0);
}

DialogItem* DialogBranchInstance::PickFallbackEnterItem()
{
    return FirstAvailable(DialogBranch::eItemListKind_Enter, true, 1);
}

DialogItem* DialogBranchInstance::PickFallbackExitItem()
{
    return FirstAvailable(DialogBranch::eItemListKind_Exit, true, 3);
}

// True when the normal pick of a kind comes up empty: 1 enter, 2 main, 3 exit. An item may name
// another kind than its own list, so a fallback exit item with 2 qualifies only if no normal main
// item is available. The picks used here ask for normal items, so they do not recurse into this
// test.
bool DialogBranchInstance::TestFallbackInput(int32_t input)
{
    switch (input)
    {
    case 1:
        return PickEnterItem() == nullptr;
    case 2:
        return FirstAvailable(DialogBranch::eItemListKind_Main, false, 0) == nullptr;
    case 3:
        return PickExitItem() == nullptr;
    default:
        return false;
    }
}

void DialogBranchInstance::PlayItem(DialogItem* pItem)
{
    DeleteItemInstance();
    // Items get a chore priority ten above the branch's: a branch at 100 plays its items at 110.
    mpItemInstance = new DialogItemInstance(pItem, String(), mInstanceID, mBGChorePriority + 10);
    RunItem(&DialogItemInstance::Execute);
}

// Runs one step of the current item, which must not be null, and returns whether it is still the
// current one. If the step dropped or replaced it, it is deleted here once no outer RunItem lists
// it. Members are read after the step, so the branch must survive it, which RunBranch ensures.
bool DialogBranchInstance::RunItem(void (DialogItemInstance::*step)())
{
    DialogItemInstance* pItem = mpItemInstance;
    mRunningItems.push_back(pItem);
    (pItem->*step)();
    mRunningItems.pop_back();
    if (pItem == mpItemInstance)
        return true;
    if (std::find(mRunningItems.begin(), mRunningItems.end(), pItem) == mRunningItems.end())
        delete pItem;
    return false;
}

// Can take two calls. The first starts an exit item and returns in state 0; when that item has
// finished, Update sets mbExitItemDone and calls again, and this time the script and callbacks run
// and the state becomes 1.
void DialogBranchInstance::Exit()
{
    DialogItem* pItem = PickExitItem();
    if (!pItem)
        pItem = PickFallbackExitItem();
    if (!mbExitItemDone && pItem)
    {
        mPlayingKind = 2;
        PlayItem(pItem);
        return;
    }
    if (!mbExitScriptRun)
    {
        if (mpObject)
            DialogItemInstance::RunScriptText(mpObject->mExitScript);
        mbExitScriptRun = true;
    }
    DialogUI::Get().CallBranchEndCallbacks(mInstanceID);
    StopBackgroundChore();
    mExitResult = mExitTrigger;
    mState = 1;
}

void DialogBranchInstance::Update()
{
    if (mpItemInstance)
    {
        // After a false result mpItemInstance is null or another item, so the rest would judge the
        // wrong one. A retired branch has nothing more to decide.
        if (!RunItem(&DialogItemInstance::Update) || mbRetired)
            return;
        String link;
        if (!mpItemInstance->IsFinished(link))
            return;
        // A pending jump overrides the link given by the item and is cleared so that it happens
        // once.
        if (!mPendingJumpBranch.empty())
        {
            link = mPendingJumpBranch;
            mPendingJumpBranch = String();
        }
        DialogItem* pItem = mpItemInstance->GetObject();
        const int32_t itemTrigger = pItem ? pItem->mExitTrigger : 0;
        // The larger trigger wins: 1 from the item and 2 from the exchange give 2. Both are read
        // before DeleteItemInstance drops the item.
        mExitTrigger = std::max(itemTrigger, mpItemInstance->mExchangeExitTrigger);
        mJumpBranchName = link;
        mState = 0;
        DeleteItemInstance();
        ClearChoices();
        if (mPlayingKind == 0)
            mbEnterItemDone = true;
        else if (mPlayingKind == 2)
            mbExitItemDone = true;
        // The order is the priority: an item with both an exit trigger and a link exits, and the
        // link is not followed.
        if (mExitTrigger != 0)
            Exit();
        else if (!link.empty())
            mState = 2;
        else if (mbExitItemDone && mState != 1)
            Exit();
        // State 0 without an item means that neither exit nor jump has begun. An exit item just
        // started by Exit has set mpItemInstance and so does not get here.
        if (mState == 0 && !mpItemInstance)
        {
            DialogInstance* pOwner = OwnerOf(mInstanceID);
            // If the owner finished while the item played, the branch leaves with trigger 2 and
            // offers no new choices.
            if (pOwner && pOwner->mbFinished)
            {
                mExitTrigger = 2;
                Exit();
            }
            else
            {
                Enter();
            }
        }
        return;
    }
    // No item is playing, so the branch is waiting on its choices; a pending jump ends the wait.
    // The dialog's Update acts on state 2 right after this returns.
    if (!mPendingJumpBranch.empty())
    {
        mJumpBranchName = mPendingJumpBranch;
        mState = 2;
        ClearChoices();
        mPendingJumpBranch = String();
    }
}

// A branch that does not persist its chore drops it while the target runs. With the flag cleared,
// Enter can start it again on return.
void DialogBranchInstance::PrepareForJump()
{
    if (mpObject && !mpObject->mPersistBGChore && mbBGChorePushed)
    {
        StopBackgroundChore();
        mbBGChoreStarted = false;
    }
}

// The index must lie within mChoices as last filled by Enter. A temporary instance supplies the
// text, so mpItemInstance is not disturbed.
String DialogBranchInstance::GetChoiceDispText(int32_t index)
{
    DialogItemInstance temporary(mChoices[size_t(index)], String(), mInstanceID, mBGChorePriority + 10);
    return temporary.GetDisplayText();
}

String DialogBranchInstance::GetChoiceFirstLine(int32_t index)
{
    DialogItemInstance temporary(mChoices[size_t(index)], String(), mInstanceID, mBGChorePriority + 10);
    return temporary.GetFirstLineText();
}

Handle<R3Texture> DialogBranchInstance::GetChoiceTexture(int32_t index)
{
    DialogItemInstance temporary(mChoices[size_t(index)], String(), mInstanceID, mBGChorePriority + 10);
    Handle<R3Texture> texture;
    temporary.GetTexture(texture);
    return texture;
}

String DialogBranchInstance::GetChoiceName(int32_t index) const
{
    return mChoices[size_t(index)]->mName;
}

Symbol DialogBranchInstance::GetChoiceUserData(int32_t index) const
{
    return mChoices[size_t(index)]->mUserData;
}

// The choice list stays in place while the item plays; Update clears it when the item has
// finished.
void DialogBranchInstance::SelectChoice(int32_t index)
{
    mPlayingKind = 1;
    PlayItem(mChoices[size_t(index)]);
}

bool DialogBranchInstance::FinishCurrentExchange()
{
    if (!mpItemInstance)
        return false;
    // Only marks the exchange as done. The item stays until Update sees that it has finished.
    mpItemInstance->SetExchangeDone(true);
    return true;
}

void DialogBranchInstance::DeleteItemInstance()
{
    // An item whose step is running goes when the step returns.
    if (std::find(mRunningItems.begin(), mRunningItems.end(), mpItemInstance) == mRunningItems.end())
        delete mpItemInstance;
    // Cleared in both cases, because RunItem compares the running item with this pointer to learn
    // that it was dropped.
    mpItemInstance = nullptr;
}
