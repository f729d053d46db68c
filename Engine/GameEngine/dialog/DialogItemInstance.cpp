/*
 * Runs a dialog item for one visit: it picks one of the item's exchanges, plays it as a chore or
 * as timed text, and yields the branch link to follow afterwards. Execute starts the exchange,
 * SetExchangeDone marks it over, and the next Update calls Finish, which runs rules and exit
 * scripts and moves on to the exchange for the next visit. The current index, visibility, spoken
 * marks and used exchange ids sit in runtime properties, while the started, done and finished
 * flags are members of this one run. AdvanceExchange and Reshuffle hold the rules of the playback
 * modes, and even the text queries may move the index through them.
 */
#include <string>

#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/Console.h"
#include "core/FunctionBase.h"
#include "core/XorShift128.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DialogUI.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "script/Rule.h"
#include "script/ScriptManager.h"

namespace
{
const char kDialogItemInstanceDialogChannel[] = "Dialog System";

// Requires the object itself and not just a name, so a chore that yields no object counts as
// absent and Execute falls back to timed text.
bool DialogItemInstanceChoreLoads(const Handle<Chore>& chore)
{
    return !chore.IsEmpty() && chore.GetObject() != nullptr;
}

// The list must not be empty, since its size is the divisor. With 5 candidates and a random value
// of 17, 17 % 5 = 2 selects the third one. The remainder is taken unsigned, so the index cannot
// come out negative.
int32_t PickRandom(const DArray<int>& candidates)
{
    const uint32_t r = XorShift128::Shared().Next();
    return candidates[int32_t(r % uint32_t(candidates.GetSize()))];
}

// Gives the text getters something to refer to when there is no text: they return references, and
// a local String would be gone by the time the caller reads it.
const String& EmptyText()
{
    static const String sEmpty;
    return sEmpty;
}
} // namespace

// Asks the question through a short-lived instance, so it has the side effects of CanExecute: it
// can set up the runtime properties and move the stored exchange index.
bool DialogItem::IsAvailable()
{
    DialogItemInstance temporary(this, String(), -1, 0);
    return temporary.CanExecute();
}

DialogItemInstance::DialogItemInstance(DialogItem* pItem, const String& key, int32_t instanceID, int32_t priority)
    : DialogBaseInstance<DialogItem>(pItem, key, instanceID, priority)
{
    InitRuntimeState();
}

DialogItemInstance::~DialogItemInstance()
{
    // The timed text was handed this object as its starter, so the UI has to drop that pointer
    // before the object goes away.
    if (mbShowsTimedText)
        DialogUI::Get().ForgetStarter(this);
    if (mpController)
    {
        // Remove is given a second callback object built from the same target and method, because
        // the one registered in Execute was allocated there and no pointer to it was kept.
        MethodOptimizedImpl<DialogItemInstance, void (DialogItemInstance::*)(PlaybackController&)> probe(
            this, &DialogItemInstance::OnControllerEnd);
        // The callback is taken off before Kill, so the end of the controller cannot call
        // OnControllerEnd on an item that is being destroyed.
        mpController->mEndCallbacks.Remove(&probe);
        if (mpController->IsActive())
            mpController->Kill();
        mpController = nullptr;
    }
}

MetaClassDescription* DialogItemInstance::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogItemInstance>();
}

// Made only by its owners: reflection cannot create or copy one, only find it and free it.
META_DESCRIBE(DialogItemInstance)
{
    b.Name("DialogItemInstance");
    b.Lifecycle(&MetaLifecycleAbstract<DialogItemInstance>::kTable);
}

// Existing runtime properties are left alone, so a new instance of an item visited before goes on
// from the stored index and spoken marks. Only a first visit gets a shuffle and the visible flag.
void DialogItemInstance::InitRuntimeState()
{
    if (!mpObject || HasRuntimeProps())
        return;
    Reshuffle(-1);
    SetVisible(true);
}

// An index with no exchange behind it counts as unavailable, so callers can pass one without
// checking the range first.
bool DialogItemInstance::IsExchangeAvailable(int32_t index)
{
    DialogExchange* pExchange = mpObject ? mpObject->GetExchange(index) : nullptr;
    return pExchange && pExchange->IsAvailable();
}

int32_t DialogItemInstance::CountAvailableExchanges()
{
    int32_t count = 0;
    const int32_t n = mpObject ? mpObject->GetNumExchanges() : 0;
    for (int32_t i = 0; i < n; ++i)
        count += IsExchangeAvailable(i);
    return count;
}

// Returns -1 only for a missing item or one without exchanges. If nothing has been stored yet the
// index is 0; a stored value is returned as it is and can lie outside the range, which callers
// check.
int32_t DialogItemInstance::GetCurrentExchangeIndex()
{
    if (!mpObject || mpObject->GetNumExchanges() == 0)
        return -1;
    int32_t index = 0;
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->GetKeyValue(DialogKeyCurrentExchangeIndex(), index, true);
    return index;
}

void DialogItemInstance::SetCurrentExchangeIndex(int32_t index)
{
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->SetKeyValue(DialogKeyCurrentExchangeIndex(), index);
}

void DialogItemInstance::SetVisible(bool visible)
{
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->SetKeyValue(DialogKeyVisible(), visible);
}

// Each exchange has its own boolean property: index 3 is kept under sp_3. Reader and writer both
// build the name here, so they agree on it.
void DialogItemInstance::MakeSpokenKey(int32_t index, String& out)
{
    out = String("sp_") + std::to_string(index).c_str();
}

// An exchange with no stored mark counts as unspoken.
bool DialogItemInstance::IsExchangeSpoken(int32_t index)
{
    String key;
    MakeSpokenKey(index, key);
    bool spoken = false;
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->GetKeyValue(Symbol(key.c_str()), spoken, true);
    return spoken;
}

void DialogItemInstance::SetExchangeSpoken(int32_t index, bool spoken)
{
    String key;
    MakeSpokenKey(index, key);
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->SetKeyValue(Symbol(key.c_str()), spoken);
}

// Both ends are included, so first 0 and last n - 1 cover the whole item. If last is below first,
// as with 0 and -1, the list stays empty and the loops in AdvanceExchange stop.
void DialogItemInstance::CollectUnspokenExchanges(int32_t first, int32_t last, DArray<int>& out)
{
    out.Clear();
    for (int32_t i = first; i <= last; ++i)
        if (!IsExchangeSpoken(i))
            out.Add(i);
}

// Keeps the current exchange if it can play, otherwise lets the playback mode choose another. This
// writes to the runtime properties, so callers must read the index after the call and not before.
// An index at or past the end means that nothing is left to play, and no new choice is made.
bool DialogItemInstance::EnsureCurrentExchangeAvailable()
{
    const int32_t n = mpObject ? mpObject->GetNumExchanges() : 0;
    const int32_t index = GetCurrentExchangeIndex();
    // A negative stored index names no exchange, which is not available: the playback mode
    // chooses again (the sequential modes go on at the index after it).
    if (n == 0 || index >= n)
        return false;
    if (IsExchangeAvailable(index))
        return true;
    return AdvanceExchange();
}

// Combines the visible flag, an available exchange, the dependent visibility and the item's rule.
// An item without exchanges can still execute. The exchange test may move the index or, in the
// die-off modes, hide the item; visible was read before that, but ok is then false, so the result
// is false as well.
bool DialogItemInstance::CanExecute()
{
    if (!mpObject)
        return false;
    bool visible = false;
    if (PropertySet* pProps = GetRuntimeProps())
        pProps->GetKeyValue(DialogKeyVisible(), visible, true);
    const bool ok = mpObject->GetNumExchanges() == 0 || EnsureCurrentExchangeAvailable();
    bool result = visible && ok && mpObject->TestDependentVisibility();
    if (mpObject->mFlags.mFlags & DialogBase::eFlag_HasRule)
    {
        // The conditions are tested even if the result is already false, so evaluating them does
        // not depend on the other checks.
        const bool passes = mpObject->GetRule()->TestConditions();
        result = result && passes;
    }
    return result;
}

// Stores the index of the next exchange to play as the playback mode demands, and returns whether
// that exchange is available. It is called both after a finished visit and when the current
// exchange turns out to be unavailable.
bool DialogItemInstance::AdvanceExchange()
{
    if (!mpObject)
        return false;
    const int32_t n = mpObject->GetNumExchanges();
    const int32_t cur = GetCurrentExchangeIndex();
    // Every index past the end leads the same way; the largest stored one must not overflow.
    int32_t next = cur < n ? cur + 1 : n;
    const int32_t avail = CountAvailableExchanges();
    if (n <= 0)
        return false;
    // Distinguishes an index that has no exchange object from an exchange that is merely
    // unavailable. The sequential modes stop at the first and step over the second.
    auto missing = [this](int32_t index) {
        if (mpObject->GetExchange(index))
            return false;
        ConsoleLogf(0, kDialogItemInstanceDialogChannel, "Item \"%s\" lists an exchange its resource does not hold\n", mpObject->mName.c_str());
        return true;
    };
    DArray<int> unspoken;
    switch (mpObject->mPlaybackMode.mVal)
    {
    // Tries each index once, starting after the current one and wrapping round. With 3 exchanges
    // and index 1 the order is 2, 0, 1, so the current exchange is chosen again only when no other
    // can play.
    case DialogItem::sequential_looping:
        for (int32_t tries = 0; tries < n; ++tries, ++next)
        {
            if (next >= n)
                next = 0;
            if (missing(next))
                return false;
            if (IsExchangeAvailable(next))
            {
                SetCurrentExchangeIndex(next);
                return true;
            }
        }
        return false;
    case DialogItem::sequential_repeat_final:
    case DialogItem::sequential_die_off:
        // Each position is stored before it is tried, a missing one too: the next visit's
        // availability test then goes on after it.
        for (; next < n; ++next)
        {
            SetCurrentExchangeIndex(next);
            if (missing(next))
                return false;
            if (IsExchangeAvailable(next))
                return true;
        }
        // All positions after the old index have been used up. Die-off hides the item for later
        // visits, whereas repeat-final leaves it visible with the index on the last position that
        // was tried.
        if (mpObject->mPlaybackMode.mVal == DialogItem::sequential_die_off)
            SetVisible(false);
        return false;
    // Draws among the unspoken exchanges until one is available. Unavailable draws are marked as
    // spoken too, so they leave the pool. The check on avail matters: with nothing available this
    // loop would have no way to end.
    case DialogItem::shuffle_repeat_all:
        if (avail <= 0)
            return false;
        for (;;)
        {
            CollectUnspokenExchanges(0, n - 1, unspoken);
            if (unspoken.GetSize() == 0)
            {
                // A new round begins without the exchange that was current on entry, so the same
                // one does not play twice in a row when at least two are available.
                Reshuffle(cur);
            }
            else
            {
                const int32_t r = PickRandom(unspoken);
                SetCurrentExchangeIndex(r);
                SetExchangeSpoken(r, true);
            }
            if (IsExchangeAvailable(GetCurrentExchangeIndex()))
                return true;
        }
    // The last exchange is held back until the others are used, and then stays for good. With 4
    // exchanges, 0 to 2 come in random order, then 3 on each later visit.
    case DialogItem::shuffle_repeat_final:
    {
        const int32_t last = n - 1;
        if (cur == last || n == 1)
        {
            SetCurrentExchangeIndex(last);
            SetExchangeSpoken(last, true);
            return IsExchangeAvailable(last);
        }
        if (avail <= 0)
            return false;
        // The list is collected again after each draw, because the draw marks an exchange as
        // spoken. It therefore shrinks by one each time and the loop ends after at most n - 1
        // draws.
        for (CollectUnspokenExchanges(0, n - 2, unspoken); unspoken.GetSize() > 0; CollectUnspokenExchanges(0, n - 2, unspoken))
        {
            const int32_t r = PickRandom(unspoken);
            SetCurrentExchangeIndex(r);
            SetExchangeSpoken(r, true);
            if (IsExchangeAvailable(r))
                return true;
        }
        SetCurrentExchangeIndex(last);
        SetExchangeSpoken(last, true);
        return IsExchangeAvailable(last);
    }
    // Each exchange is drawn once at most. When no unspoken one is left the item is hidden, and
    // CanExecute then fails until Reset makes it visible again.
    case DialogItem::shuffle_die_off:
        for (CollectUnspokenExchanges(0, n - 1, unspoken); unspoken.GetSize() > 0; CollectUnspokenExchanges(0, n - 1, unspoken))
        {
            const int32_t r = PickRandom(unspoken);
            SetCurrentExchangeIndex(r);
            SetExchangeSpoken(r, true);
            if (IsExchangeAvailable(r))
                return true;
        }
        SetVisible(false);
        return false;
    default:
        // first_then_shuffle_repeat_remaining has no choice of its own: the index stays.
        return false;
    }
}

// Starts a new round for the three shuffle modes: it clears the spoken marks, then picks and marks
// a first exchange. Other modes return untouched, as does an item with nothing available, whose
// marks are kept. Pass -1 to exclude no index.
void DialogItemInstance::Reshuffle(int32_t excluded)
{
    if (!mpObject)
        return;
    const int32_t mode = mpObject->mPlaybackMode.mVal;
    if (mode != DialogItem::shuffle_repeat_all && mode != DialogItem::shuffle_repeat_final && mode != DialogItem::shuffle_die_off)
        return;
    const int32_t n = mpObject->GetNumExchanges();
    const int32_t avail = CountAvailableExchanges();
    if (avail <= 0 || n <= 0)
        return;
    for (int32_t i = 0; i < n; ++i)
        SetExchangeSpoken(i, false);
    DArray<int> candidates;
    // Used as it stands only by shuffle_repeat_final, when none of the exchanges before the last
    // is available.
    int32_t r = n - 1;
    if (mode == DialogItem::shuffle_repeat_final)
    {
        for (int32_t i = 0; i <= n - 2; ++i)
            if (IsExchangeAvailable(i))
                candidates.Add(i);
        if (candidates.GetSize() > 0)
            r = PickRandom(candidates);
    }
    else
    {
        // With two or more available, leaving out one still leaves a candidate, so PickRandom gets
        // a filled list. With only one available, all indices are taken, excluded or not; the pick
        // may then be unavailable, and the loop in AdvanceExchange draws again.
        for (int32_t i = 0; i < n; ++i)
            if (avail <= 1 || (i != excluded && IsExchangeAvailable(i)))
                candidates.Add(i);
        r = PickRandom(candidates);
    }
    SetCurrentExchangeIndex(r);
    SetExchangeSpoken(r, true);
}

// Returns the item to its first-visit state. Index 0 is stored first because Reshuffle replaces it
// only in the shuffle modes. The list of used exchange ids is not cleared.
void DialogItemInstance::Reset()
{
    if (!mpObject || mpObject->GetNumExchanges() == 0)
        return;
    SetCurrentExchangeIndex(0);
    Reshuffle(-1);
    SetVisible(true);
}

// Starts the visit and returns at once; the exchange runs on until its controller or timed text
// ends. Each early exit marks the exchange as done, so the next Update can finish the item instead
// of waiting for playback that was not started.
void DialogItemInstance::Execute()
{
    DialogManager& manager = DialogManager::Get();
    mbExecuted = false;
    mbExchangeStarted = false;
    // With this flag set, even an item that fails CanExecute counts as executed, so Finish still
    // runs its exit steps and follows its link.
    if (manager.mBehaviorFlags & DialogManager::eDialogBehavior_BCItemExecute)
        mbExecuted = true;
    if (!CanExecute())
    {
        SetExchangeDone(true);
        return;
    }
    mbExecuted = true;
    DialogUI::Get().CallItemBeginCallbacks(mInstanceID);
    if (DialogInstance* pOwner = manager.GetDialogInstance(mInstanceID))
        pOwner->SetLastItemSpoken(mpObject->mbSpoken);
    StartBackgroundChore();
    RunScriptText(mpObject->mEnterScript);
    // Read after CanExecute and the enter script, since either may have moved it. It is -1 for an
    // item without exchanges, which has nothing more to play.
    const int32_t index = GetCurrentExchangeIndex();
    if (index < 0)
    {
        SetExchangeDone(true);
        return;
    }
    // Set before the begin callbacks, so that SetExchangeDone sends the matching end callbacks,
    // even if the exchange object turns out to be missing.
    mbExchangeStarted = true;
    DialogUI::Get().CallExchangeBeginCallbacks(mInstanceID);
    DialogExchange* pExchange = mpObject->GetExchange(index);
    if (!pExchange)
    {
        SetExchangeDone(true);
        return;
    }
    if (PropertySet* pProps = GetRuntimeProps())
    {
        // An exchange id is recorded the first time it plays. On later plays it is found in the
        // list and reported to the manager instead, so the list holds no duplicates from here.
        DCArray<unsigned int> used;
        pProps->GetKeyValue(DialogKeyUsedExchangeIDs(), used, true);
        bool repeated = false;
        for (int32_t i = 0; i < used.GetSize() && !repeated; ++i)
            repeated = used[i] == pExchange->mUID;
        if (repeated)
        {
            manager.OnExchangeRepeated(pExchange->mUID);
        }
        else
        {
            used.Add(pExchange->mUID);
            pProps->SetKeyValue(DialogKeyUsedExchangeIDs(), used);
        }
    }
    RunScriptText(pExchange->mEnterScript);
    if (DialogItemInstanceChoreLoads(pExchange->mhChore))
    {
        // The owner id is set only while the controller is created and started, then put back to
        // -1, so playback begun elsewhere is not credited to this instance.
        manager.mPlaybackOwnerID = mInstanceID;
        Ptr<PlaybackController> controller(new PlaybackController());
        ChoreInstance::Create(*pExchange->mhChore.GetObject(), kExchangeChorePriority,
                              manager.mChoreAgentRemap.empty() ? nullptr : &manager.mChoreAgentRemap, controller.Get(), false,
                              false);
        // Registered before Play, so the end of the chore is reported even if it comes right away.
        controller->mEndCallbacks.Add(new MethodOptimizedImpl<DialogItemInstance, void (DialogItemInstance::*)(PlaybackController&)>(
            this, &DialogItemInstance::OnControllerEnd));
        controller->SetLooping(false);
        controller->Play();
        ReleaseController();
        mpController = controller;
        manager.mPlaybackOwnerID = -1;
    }
    else
    {
        DialogUI::Get().AddTimedText(mInstanceID, pExchange, this);
        mbShowsTimedText = true;
        ReleaseController();
    }
}

// Lets go of the controller without killing it, unlike the destructor. The callback comes off
// first, so a controller that plays on can no longer mark a later exchange as done.
void DialogItemInstance::ReleaseController()
{
    if (!mpController)
        return;
    MethodOptimizedImpl<DialogItemInstance, void (DialogItemInstance::*)(PlaybackController&)> probe(this,
                                                                                                     &DialogItemInstance::OnControllerEnd);
    mpController->mEndCallbacks.Remove(&probe);
    mpController = nullptr;
}

void DialogItemInstance::OnControllerEnd(PlaybackController&)
{
    SetExchangeDone(true);
}

// Only sets the flag and tells the UI. The scripts and rules of Finish wait for Update, so they do
// not run inside a controller callback.
void DialogItemInstance::SetExchangeDone(bool done)
{
    mbExchangeDone = done;
    if (!done)
        return;
    ReleaseController();
    if (mbExchangeStarted)
        DialogUI::Get().CallExchangeEndCallbacks(mInstanceID);
}

// The advance request is handled before the done flag is tested, so an exchange that ends because
// of it can finish in the same update.
void DialogItemInstance::Update()
{
    if (mbAdvanceRequested)
    {
        if (Subtitle* pSubtitle = Subtitle::FindActiveByDialogInstance(mInstanceID))
            pSubtitle->AdvanceToEnd();
        mbAdvanceRequested = false;
    }
    if (mbExchangeDone)
        Finish();
}

// The link is written only once the item has finished; before that the caller's string keeps its
// value.
bool DialogItemInstance::IsFinished(String& link) const
{
    if (mbFinished)
        link = mExitBranchLink;
    return mbFinished;
}

// Hands over the duty to pop the background chore. The flag is cleared on the way, so one push
// leads to one pop at most. The result is false if nothing was pushed or the owner can no longer
// be found.
bool DialogItemInstance::TakeBackgroundChore(Handle<Chore>& chore, DialogInstance*& pOwner)
{
    if (!mbBGChorePushed)
        return false;
    chore = mpObject ? mpObject->GetBackgroundChore(false) : Handle<Chore>();
    pOwner = DialogManager::Get().GetDialogInstance(mInstanceID);
    mbBGChorePushed = false;
    return pOwner != nullptr;
}

void DialogItemInstance::Finish()
{
    if (mbFinished)
        return;
    Handle<Chore> chore;
    DialogInstance* pOwner = nullptr;
    // Taken before the scripts run, as they may change which instances the manager lists.
    const bool hasOwner = TakeBackgroundChore(chore, pOwner);
    if (mbExecuted && mpObject)
    {
        String link;
        const int32_t index = GetCurrentExchangeIndex();
        if (index >= 0)
        {
            if (DialogExchange* pExchange = mpObject->GetExchange(index))
            {
                if (pExchange->mFlags.mFlags & DialogBase::eFlag_HasRule)
                    pExchange->GetRule()->PerformActions();
                RunScriptText(pExchange->mExitScript);
                link = pExchange->mBranchLink;
                mExchangeExitTrigger = pExchange->mExitTrigger;
            }
        }
        // A link on the exchange wins over the link on the item, and the override is logged. With
        // neither, the exit link keeps its earlier value.
        if (!link.empty())
        {
            if (!mpObject->mBranchLink.empty())
                ConsoleLogf(0, kDialogItemInstanceDialogChannel, "Exchange link \"%s\" overrides item link \"%s\" of item \"%s\"\n", link.c_str(),
                            mpObject->mBranchLink.c_str(), mpObject->mName.c_str());
            mExitBranchLink = link;
        }
        else if (!mpObject->mBranchLink.empty())
        {
            mExitBranchLink = mpObject->mBranchLink;
        }
        // Must come after the exchange's rule, script and link have been read, because it moves
        // the index to the exchange for the next visit.
        AdvanceExchange();
        if (mpObject->mFlags.mFlags & DialogBase::eFlag_HasRule)
            mpObject->GetRule()->PerformActions();
        // Set before the exit script, so a nested call to Finish returns at once and the script
        // already sees the item as finished.
        mbFinished = true;
        RunScriptText(mpObject->mExitScript);
        DialogUI::Get().CallItemEndCallbacks(mInstanceID);
    }
    if (hasOwner && !chore.IsEmpty())
        pOwner->PopBackgroundChore(chore.GetObjectName());
    mbFinished = true;
}

// Prefers the text of the exchange that would play next and falls back to the item's own text. An
// exchange without lines supplies text only when the manager's flag allows it. Asking for the text
// may move the stored index.
const String& DialogItemInstance::GetDisplayText()
{
    if (!mpObject)
        return EmptyText();
    if (mpObject->GetNumExchanges() > 0 && EnsureCurrentExchangeAvailable())
    {
        DialogExchange* pExchange = mpObject->GetExchange(GetCurrentExchangeIndex());
        const bool allowEmpty = DialogManager::Get().mBehaviorFlags & DialogManager::eDialogBehavior_AllowDispTextForEmptyExchanges;
        if (pExchange && (pExchange->GetNumLines() > 0 || allowEmpty))
        {
            const String& text = pExchange->mDispTextProxy.GetText(true);
            if (!text.empty())
                return text;
        }
    }
    return mpObject->mDispTextProxy.GetText(true);
}

const String& DialogItemInstance::GetFirstLineText()
{
    if (!mpObject || mpObject->GetNumExchanges() == 0 || !EnsureCurrentExchangeAvailable())
        return EmptyText();
    DialogExchange* pExchange = mpObject->GetExchange(GetCurrentExchangeIndex());
    DialogLine* pLine = pExchange && pExchange->GetNumLines() > 0 ? pExchange->GetLine(0) : nullptr;
    return pLine ? pLine->mLangResProxy.GetText(true) : EmptyText();
}

// The item's texture is the default, replaced by that of the exchange only if it loads. Unlike the
// text getters this reads the index as stored and does not choose a new exchange. Without an item
// the output is left as it was.
void DialogItemInstance::GetTexture(Handle<R3Texture>& out)
{
    if (!mpObject)
        return;
    out = mpObject->mhTexture;
    const int32_t index = GetCurrentExchangeIndex();
    if (index >= 0 && index < mpObject->GetNumExchanges())
        if (DialogExchange* pExchange = mpObject->GetExchange(index))
            if (!pExchange->mhTexture.IsEmpty() && pExchange->mhTexture.GetObject())
                out = pExchange->mhTexture;
}

// Returns true if a background chore is present and loads, even when the owner already runs it and
// nothing is pushed. Only a real push sets mbBGChorePushed, which keeps pushes and pops in
// balance. With the version 2 flag a chore that is already running is pushed again, adding one
// more priority to its stack.
bool DialogItemInstance::StartBackgroundChore()
{
    if (mbBGChoreStarted || !mpObject)
        return false;
    Handle<Chore> chore = mpObject->GetBackgroundChore(false);
    if (!DialogItemInstanceChoreLoads(chore))
        return false;
    if (DialogInstance* pOwner = DialogManager::Get().GetDialogInstance(mInstanceID))
    {
        if ((DialogManager::Get().mBehaviorFlags & DialogManager::eDialogBehavior_BGChoreVersion2) ||
            !pOwner->HasBackgroundChore(chore.GetObjectName()))
        {
            pOwner->PushBackgroundChore(chore.GetObjectName(), mBGChorePriority);
            mbBGChorePushed = true;
        }
    }
    mbBGChoreStarted = true;
    return true;
}

void DialogItemInstance::RunScriptText(const String& text)
{
    if (!text.empty())
        ScriptManager::RunText(text);
}
