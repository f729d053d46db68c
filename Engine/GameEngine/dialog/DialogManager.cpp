/*
 * Turns requests to play a dialog or a solo item into numbered instances, updates them, and
 * deletes them when they end. A request first waits as pending; Update advances the running
 * instances, removes the finished ones and only then starts what is pending. There is one slot for
 * a pending dialog but a whole map for solo items, and lookups by id cover both waiting and
 * running instances. Scripts and callbacks may call back into the manager at almost any step, so
 * containers are swapped or copied before they are walked, and deletes during an update are
 * deferred. Each DialogInstance owns its dialog-level instances, its solo item and its stack of
 * background chores.
 */
#include "dialog/DialogRuntime.h"

#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "core/Seams.h"
#include "chore/ChoreInst.h"
#include "core/Console.h"
#include "core/FunctionBase.h"
#include "dialog/DialogUI.h"
#include "dialog/Dlg.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/RuntimePropertySet.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
const char kDialogManagerDialogChannel[] = "Dialog System";

// Built on first use, so the static table below can refer to it while static objects are still
// being initialized.
LegacyDialogServices& Services()
{
    static LegacyDialogServices sServices;
    return sServices;
}
const Seams::Table sLegacyDialogServicesSeams("LegacyDialogServices", {
    SEAM_MEMBER(Services(), mpIsActionActor),
    SEAM_MEMBER(Services(), mpActorToAgent),
    SEAM_MEMBER(Services(), mpStopActingForDialogInstance),
    SEAM_MEMBER(Services(), mpPlayVoice),
});

const LegacyDialogTitleRule kTitleRules[] = {
    {"Tarn1", true},
};

// Made once and kept, as the runtime properties are looked up under this name each time.
const Symbol& RuntimePropsName()
{
    static const Symbol s = ResourceAddressRegistry::NameSymbol("runtime_dialog_logic.prop");
    return s;
}

// Calls the new-choice list of the dialog UI with the instance id.
class NewChoiceFunction final : public FunctionBase
{
public:
    // The class holds no state, so two objects of this type are interchangeable and the type alone
    // decides.
    bool IsEqual(const FunctionBase* other) const override { return dynamic_cast<const NewChoiceFunction*>(other) != nullptr; }
    int32_t GetNumArguments() const override { return 1; }
    // The value must point to an int32_t instance id, which is what NotifyNewChoices passes. A
    // null value is ignored.
    void Call(void* value, MetaClassDescription*) override
    {
        if (value)
            DialogUI::NewChoiceCallback(*static_cast<const int32_t*>(value));
    }
    using FunctionBase::Call;
};

Handle<Chore> ChoreHandleFor(const Symbol& name)
{
    return Handle<Chore>(name);
}

// A handle without a name gives null without an attempt to get the object, so callers need only
// one null check.
Chore* LoadedChore(const Handle<Chore>& chore)
{
    return chore.IsEmpty() ? nullptr : chore.GetObject();
}
} // namespace

void SetLegacyDialogServices(const LegacyDialogServices& services)
{
    Services() = services;
}

const LegacyDialogServices& GetLegacyDialogServices()
{
    return Services();
}

// Names match regardless of case. The result points into the static table, so it stays valid and
// is not to be freed; a null or unlisted name gives null.
const LegacyDialogTitleRule* LegacyDialogTitleRules::FindFor(const char* gameName)
{
    if (!gameName)
        return nullptr;
    for (const LegacyDialogTitleRule& rule : kTitleRules)
        if (StringsEqualNoCase(rule.mpGameName, gameName))
            return &rule;
    return nullptr;
}

const LegacyDialogTitleRule* LegacyDialogTitleRules::Find()
{
    return FindFor(GameEngine::GetGameName());
}

// A game without a rule gets false, so the availability test stays in force unless a row says
// otherwise.
bool LegacyDialogTitleRules::ExitItemsSkipAvailability()
{
    const LegacyDialogTitleRule* pRule = Find();
    return pRule && pRule->mbExitItemsSkipAvailability;
}

// ---- DialogManager ----

DialogManager& DialogManager::Get()
{
    // Lives for the process: instances and timed texts may still call in during exit.
    static DialogManager* spManager = new DialogManager();
    return *spManager;
}

DialogManager::~DialogManager()
{
    Clear();
}

// Skips ids that are still running, and goes from 2147483647 back to 1 instead of overflowing.
// That keeps new ids clear of -1, which stands for no instance throughout the manager.
int32_t DialogManager::NewInstanceID()
{
    int32_t id = mNextInstanceID;
    while (mInstances.count(id))
        id = id >= 2147483647 ? 1 : id + 1;
    mNextInstanceID = id >= 2147483647 ? 1 : id + 1;
    return id;
}

// Checks the request and queues it; the begin callbacks and the start itself follow in
// StartPending. The returned id can be used at once with GetDialogInstance and StopDialog. A
// resource that does not load or a name that does not fit gives -1.
int32_t DialogManager::RunDialog(const Handle<DialogResource>& resource, const String& name, const String& branchName)
{
    DialogResource* pResource = resource.IsEmpty() ? nullptr : resource.GetObject();
    if (!pResource)
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "Dialog resource %s could not be loaded\n",
                    resource.IsEmpty() ? "(none)" : resource.GetObjectName().AsDecimalText());
        return -1;
    }
    DialogDialog* pDialog = pResource->FindDialogByName(name);
    DialogItem* pItem = pResource->FindSoloItemByName(name, false);
    // The name has to match exactly one of the two kinds. The test is true both when neither was
    // found and when both were, and either case is refused.
    if ((pDialog != nullptr) == (pItem != nullptr))
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "%s names %s dialog or solo item in %s\n", name.c_str(),
                    pDialog ? "both a" : "no", resource.GetObjectName().AsDecimalText());
        return -1;
    }
    const int32_t id = NewInstanceID();
    // The instance takes ownership of the callback object and deletes it in its destructor.
    auto* pInstance = new DialogInstance(resource, new NewChoiceFunction());
    pInstance->mID = id;
    if (pDialog)
    {
        // The running dialog is only ended here. It stays in the map until Update removes it,
        // which happens before the new one is started.
        if (mCurrentInstanceID != -1 && GetDialogInstance(mCurrentInstanceID))
            StopDialog(mCurrentInstanceID);
        // A dialog request still waiting is replaced: it never starts.
        DropPendingDialog();
        mPendingDialogID = id;
        mpPendingDialogInstance = pInstance;
        mPendingDialogName = name;
        mPendingBranchName = branchName;
        // Marks the instance as not yet in the map of running ones, so the pending slot owns it
        // and must delete it if the request is dropped.
        mbPendingDialogListed = 0;
    }
    else
    {
        // Solo items do not replace one another: each waits under its own id, and all of them
        // start in the same update.
        Pending& pending = mPendingSoloItems[id];
        pending.mpInstance = pInstance;
        pending.mName = name;
        pending.mBranchName = String();
    }
    return id;
}

int32_t DialogManager::RunDialogByName(const String& resourceName, const String& name, const String& branchName)
{
    Handle<DialogResource> resource(Symbol(resourceName.c_str()));
    return RunDialog(resource, name, branchName);
}

// Queues another dialog on an instance that is already running, keeping its id. Returns false if
// the id is not running. Asking for the dialog that is already active there counts as success and
// changes nothing.
bool DialogManager::ContinueDialog(int32_t id, const String& dialogName, const String& branchName)
{
    auto it = mInstances.find(id);
    if (it == mInstances.end() || !it->second)
        return false;
    DialogInstance* pInstance = it->second;
    DialogDialogInstance* pActive = pInstance->GetActiveDialogDialogInstance();
    if (pActive && id == mCurrentInstanceID && pActive->GetObject() &&
        StringsEqualNoCase(pActive->GetObject()->mName, dialogName))
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "Dialog %s is already running\n", dialogName.c_str());
        return true;
    }
    // A waiting request that is about to be overwritten is deleted only if the pending slot owned
    // it. A listed one still belongs to the map of running instances.
    if (mPendingDialogID != -1 && mPendingDialogID != id && !mbPendingDialogListed)
        DropRequest(mPendingDialogID, mpPendingDialogInstance);
    mPendingDialogID = id;
    mpPendingDialogInstance = pInstance;
    mPendingDialogName = dialogName;
    mPendingBranchName = branchName;
    mbPendingDialogListed = 1;
    return true;
}

// Takes ownership of the instance. The callbacks come before the delete because they are stored in
// it.
void DialogManager::DropRequest(int32_t id, DialogInstance* pInstance)
{
    if (!pInstance)
        return;
    // Nothing else will ever end this request: a script thread waiting on its id wakes here.
    pInstance->mEndCallbacks.Call(&id, GetMetaClassDescription<int32_t>());
    delete pInstance;
}

// The slot is emptied before the request is dropped, so an end callback that queues a new dialog
// finds it free and its request is not wiped out afterwards.
void DialogManager::DropPendingDialog()
{
    if (mPendingDialogID == -1)
        return;
    const int32_t id = mPendingDialogID;
    DialogInstance* pInstance = mpPendingDialogInstance;
    const bool listed = mbPendingDialogListed != 0;
    mPendingDialogID = -1;
    mpPendingDialogInstance = nullptr;
    // A listed instance is a continued one: its owner ends it, not this.
    if (!listed)
        DropRequest(id, pInstance);
}

// Works on a swapped-out map, so requests queued by the end callbacks land in the member map and
// do not disturb this loop.
void DialogManager::DropPendingSoloItems()
{
    Map<int, Pending> pending;
    pending.swap(mPendingSoloItems);
    for (auto& entry : pending)
        DropRequest(entry.first, entry.second.mpInstance);
}

// A running instance is only marked as finished and goes in a later Update, while a waiting one is
// dropped and deleted on the spot. Both report their end through the callbacks. An unknown id
// gives false.
bool DialogManager::StopDialog(int32_t id)
{
    auto it = mInstances.find(id);
    if (it != mInstances.end() && it->second)
    {
        it->second->End();
        return true;
    }
    if (id != -1 && id == mPendingDialogID)
    {
        mPendingDialogName = String();
        DropPendingDialog();
        return true;
    }
    auto pending = mPendingSoloItems.find(id);
    if (pending != mPendingSoloItems.end())
    {
        DialogInstance* pInstance = pending->second.mpInstance;
        // Erased before the callbacks run, so they no longer find the request under its id and
        // cannot drop it twice.
        mPendingSoloItems.erase(pending);
        DropRequest(id, pInstance);
        return true;
    }
    return false;
}

void DialogManager::StopAll()
{
    for (auto& entry : mInstances)
        if (entry.second)
            entry.second->End();
    DropPendingDialog();
    DropPendingSoloItems();
}

// Builds a script call from the callback text and the id: a callback of OnRepeat and an id of 42
// run OnRepeat(42). Without a callback nothing happens.
void DialogManager::OnExchangeRepeated(uint32_t exchangeUID)
{
    if (mExchangeRepeatedCallback.empty())
        return;
    // The game's own scripts set the callback: its text is called as written (a method, a table entry).
    const String text = mExchangeRepeatedCallback + "(" + std::to_string(exchangeUID).c_str() + ")";
    ScriptManager::RunText(text);
}

// Searches the running instances first, then the pending dialog, then the waiting solo items. A
// result can therefore be an instance that has not started. The manager keeps ownership.
DialogInstance* DialogManager::GetDialogInstance(int32_t id) const
{
    auto it = mInstances.find(id);
    if (it != mInstances.end())
        return it->second;
    if (id != -1 && id == mPendingDialogID)
        return mpPendingDialogInstance;
    auto pending = mPendingSoloItems.find(id);
    return pending == mPendingSoloItems.end() ? nullptr : pending->second.mpInstance;
}

// The reverse lookup compares pointers and does not look inside the instance. It gives -1 once the
// instance has left all three places, which is when OwnID turns to its stored id.
int32_t DialogManager::GetInstanceID(const DialogInstance* pInstance) const
{
    if (!pInstance)
        return -1;
    for (const auto& entry : mInstances)
        if (entry.second == pInstance)
            return entry.first;
    if (mPendingDialogID != -1 && pInstance == mpPendingDialogInstance)
        return mPendingDialogID;
    for (const auto& entry : mPendingSoloItems)
        if (entry.second.mpInstance == pInstance)
            return entry.first;
    return -1;
}

// Covers running dialogs only: solo items do not set the current id, and a dialog still waiting is
// not found here.
DialogInstance* DialogManager::GetCurrentInstance() const
{
    if (mCurrentInstanceID < 1)
        return nullptr;
    auto it = mInstances.find(mCurrentInstanceID);
    return it == mInstances.end() ? nullptr : it->second;
}

bool DialogManager::IsBusy() const
{
    return !mInstances.empty() || mPendingDialogID != -1 || !mPendingSoloItems.empty();
}

// Resolves the item through the resource of the waiting instance. The result is null once the
// request has started or been dropped, since it is then out of the map.
DialogItem* DialogManager::GetPendingSoloItem(int32_t id) const
{
    auto it = mPendingSoloItems.find(id);
    if (it == mPendingSoloItems.end() || !it->second.mpInstance)
        return nullptr;
    DialogResource* pResource = it->second.mpInstance->GetResource();
    return pResource ? pResource->FindSoloItemByName(it->second.mName, true) : nullptr;
}

int32_t DialogManager::CountSoloItemInstances() const
{
    int32_t count = 0;
    for (const auto& entry : mInstances)
        count += entry.second && entry.second->GetSoloItemInstance();
    return count;
}

void DialogManager::CollectSoloItemInstanceIDs(DArray<int>& ids) const
{
    for (const auto& entry : mInstances)
        if (entry.second && entry.second->GetSoloItemInstance())
            ids.Add(entry.first);
}

// The current dialog takes precedence. Without one, a solo item counts only if it is the only one:
// one running item gives its id, two give -1 because the choice would be ambiguous.
int32_t DialogManager::GetActiveInstanceID() const
{
    if (mCurrentInstanceID >= 1)
        return mCurrentInstanceID;
    int32_t found = -1;
    int32_t count = 0;
    for (const auto& entry : mInstances)
        if (entry.second && entry.second->GetSoloItemInstance())
        {
            found = entry.first;
            ++count;
        }
    return count == 1 ? found : -1;
}

// The request goes to whichever item is playing, be it the solo item or the item of the active
// branch. Waiting instances and unknown ids are ignored.
void DialogManager::AdvanceLine(int32_t id)
{
    auto it = mInstances.find(id);
    if (it == mInstances.end() || !it->second)
        return;
    if (DialogItemInstance* pItem = it->second->GetPlayingItemInstance())
        pItem->RequestAdvance();
}

void DialogManager::AdvanceAllLines()
{
    for (const auto& entry : mInstances)
        AdvanceLine(entry.first);
}

Handle<PropertySet> DialogManager::GetRuntimeProps() const
{
    return GetOrCreateRuntimePropertySet(RuntimePropsName());
}

// Marks the runtime properties as not purgeable, since they hold dialog progress that exists only
// in memory until something stores it elsewhere.
void DialogManager::PinRuntimeProps()
{
    Handle<PropertySet> props = GetRuntimeProps();
    if (HandleObjectInfo* pInfo = props.GetHandleObjectInfo())
        pInfo->SetNonPurgeable(true);
}

// The key is not looked at now but in the next Update, after which the list is emptied.
void DialogManager::QueueRuntimeKeyCheck(const String& key)
{
    mRuntimeKeysToCheck.Add(key);
}

void DialogManager::ClearRuntimeState()
{
    Handle<PropertySet> props = GetRuntimeProps();
    if (PropertySet* pProps = props.IsEmpty() ? nullptr : props.GetObject())
        pProps->Clear(0);
}

// One pass has a fixed order: clean up queued keys, update the running instances, remove the
// finished ones, start what is pending. An instance started at the end gets its first Update in
// the next pass.
void DialogManager::Update()
{
    if (IsDlgSystem())
        return;
    if (mRuntimeKeysToCheck.GetSize() > 0)
    {
        Handle<PropertySet> props = GetRuntimeProps();
        if (PropertySet* pProps = props.IsEmpty() ? nullptr : props.GetObject())
        {
            for (int32_t i = 0; i < mRuntimeKeysToCheck.GetSize(); ++i)
            {
                const Symbol key(mRuntimeKeysToCheck[i].c_str());
                PropertySet* pEntry = pProps->GetKeyValuePointer<PropertySet>(key, false);
                // Only an entry that is itself a property set and holds no keys is removed. An
                // entry with content stays.
                if (pEntry && pEntry->GetKeyCount(false) == 0)
                    pProps->RemoveKey(key);
            }
        }
        mRuntimeKeysToCheck.Clear();
    }

    // While the depth is above zero, Clear postpones its deletes. A script can therefore clear the
    // manager from inside an instance's Update without destroying the object whose method is still
    // on the stack.
    ++mUpdateDepth;
    // The running instances as the update starts: scripts they run may start, stop or clear
    // instances, so each is looked up again before it runs and after.
    std::vector<std::pair<int32_t, DialogInstance*>> running(mInstances.begin(), mInstances.end());
    // An id alone would not be enough, as a cleared id may be in use again; the pointer has to
    // match as well.
    auto listed = [this](const std::pair<int32_t, DialogInstance*>& entry) {
        auto it = mInstances.find(entry.first);
        return it != mInstances.end() && it->second == entry.second;
    };
    std::vector<std::pair<int32_t, DialogInstance*>> finished;
    for (const auto& entry : running)
    {
        if (!listed(entry))
            continue;
        if (!entry.second)
        {
            if (entry.first == mCurrentInstanceID)
                mCurrentInstanceID = -1;
            continue;
        }
        entry.second->Update();
        if (listed(entry) && entry.second->mbFinished)
            finished.emplace_back(entry.first, entry.second);
    }
    // All finished instances leave the map before the first is deleted, so callbacks raised by the
    // deletes below cannot find them by id any more.
    for (auto& done : finished)
        if (listed(done))
            mInstances.erase(done.first);
        else
            done.second = nullptr; // cleared meanwhile: the clear owns it
    for (const auto& done : finished)
    {
        if (!done.second)
            continue;
        // Copied out now, because it is needed after the delete.
        const bool spoken = done.second->mbLastItemSpoken;
        // A continue still waiting for this run goes with it: it would start a deleted instance.
        if (mbPendingDialogListed && mPendingDialogID == done.first && mpPendingDialogInstance == done.second)
        {
            mPendingDialogID = -1;
            mpPendingDialogInstance = nullptr;
            mPendingDialogName = String();
        }
        delete done.second;
        if (done.first == mCurrentInstanceID)
            mCurrentInstanceID = -1;
        // The dialog end callbacks depend on whether the last item was spoken, while
        // OnInstanceEnded is called for each ended instance.
        if (spoken)
            DialogUI::Get().CallDlgEndCallbacks(done.first);
        DialogUI::Get().OnInstanceEnded(done.first);
    }
    StartPending();
    // Only the outermost update frees the postponed instances, since an outer one may still be
    // using them.
    if (--mUpdateDepth == 0)
        DeleteDeferred();
}

// Takes the list away before deleting, so anything added by a destructor goes into a fresh list,
// which the outer loop then handles.
void DialogManager::DeleteDeferred()
{
    while (!mDeferredDeletes.empty())
    {
        std::vector<DialogInstance*> instances;
        instances.swap(mDeferredDeletes);
        for (DialogInstance* pInstance : instances)
            delete pInstance;
    }
}

void DialogManager::StartPending()
{
    if (mPendingDialogID != -1)
    {
        const int32_t id = mPendingDialogID;
        DialogInstance* pInstance = mpPendingDialogInstance;
        // A continued instance is in the map already. A new one changes owner here, from the
        // pending slot to the map.
        if (!mbPendingDialogListed)
            mInstances[id] = pInstance;
        mCurrentInstanceID = id;
        // Cleared before starting: callbacks may make new requests (which may name another branch).
        const String name = mPendingDialogName;
        const String branch = mPendingBranchName;
        mPendingDialogID = -1;
        mpPendingDialogInstance = nullptr;
        mPendingDialogName = String();
        // Compared after the begin callbacks: if one of them called Clear, the instance is out of
        // the map and due to be deleted, so it must not be started.
        const uint32_t clears = mClearCount;
        DialogUI::Get().CallDlgBeginCallbacks(id);
        if (pInstance && mClearCount == clears)
            pInstance->StartDialog(name, branch);
    }
    Map<int, Pending> pending;
    // Solo items requested by a script in the loop below go into the emptied member map and wait
    // for the next update.
    pending.swap(mPendingSoloItems);
    const uint32_t clears = mClearCount;
    for (auto& entry : pending)
    {
        DialogInstance* pInstance = entry.second.mpInstance;
        if (mClearCount != clears)
        {
            // A solo item's script cleared the manager: the requests after it go too.
            DropRequest(entry.first, pInstance);
            continue;
        }
        // Listed before it starts, so scripts and callbacks run by the item can find its instance
        // by id.
        mInstances[entry.first] = pInstance;
        DialogResource* pResource = pInstance ? pInstance->GetResource() : nullptr;
        DialogItem* pItem = pResource ? pResource->FindSoloItemByName(entry.second.mName, false) : nullptr;
        // An item that is found but not spoken starts without the begin callbacks. A missing item
        // still gets them.
        if (!pItem || pItem->mbSpoken)
            DialogUI::Get().CallDlgBeginCallbacks(entry.first);
        if (pInstance)
            pInstance->StartSoloItem(entry.second.mName);
    }
}

// Deletes the running instances without calling End on them, whereas waiting requests do get their
// end callbacks from DropRequest. Raising the clear count tells StartPending, which may be further
// up the stack, to start nothing more from its old list.
void DialogManager::Clear()
{
    ++mClearCount;
    Map<int, DialogInstance*> instances;
    instances.swap(mInstances);
    for (auto& entry : instances)
        if (mUpdateDepth > 0)
            mDeferredDeletes.push_back(entry.second);
        else
            delete entry.second;
    // A listed (continued) pending instance was deleted with the others above.
    DropPendingDialog();
    DropPendingSoloItems();
    mChoreAgentRemap.clear();
    mCurrentInstanceID = -1;
}

// The order matters: running instances may still use the runtime properties while they are
// deleted, so those are pinned first and emptied last.
void DialogManager::Shutdown()
{
    PinRuntimeProps();
    Clear();
    ClearRuntimeState();
}

// ---- DialogInstance ----

DialogInstance::DialogInstance(const Handle<DialogResource>& resource, FunctionBase* pNewChoiceCallback)
    : mhResource(resource), mpNewChoiceCallback(pNewChoiceCallback)
{
}

// Uses the stored id instead of a lookup, because the manager has usually taken the instance out
// of its map by now. The service is optional and is skipped if none was set.
DialogInstance::~DialogInstance()
{
    const int32_t id = mID;
    if (const auto stop = GetLegacyDialogServices().mpStopActingForDialogInstance)
        stop(id);
    PopAllBackgroundChores();
    ClearDialogDialogInstances();
    delete mpSoloItemInstance;
    mpSoloItemInstance = nullptr;
    delete mpNewChoiceCallback;
    mpNewChoiceCallback = nullptr;
}

DialogResource* DialogInstance::GetResource() const
{
    return mhResource.IsEmpty() ? nullptr : mhResource.GetObject();
}

// Asks the manager first and falls back to mID when the instance is not listed, for example while
// it is being deleted.
int32_t DialogInstance::OwnID() const
{
    const int32_t id = DialogManager::Get().GetInstanceID(this);
    return id != -1 ? id : mID;
}

// Updates whatever is playing and ends the instance once that has finished. Dialogs and solo items
// exclude each other at the start, so normally only one of the two blocks has work to do.
void DialogInstance::Update()
{
    if (DialogDialogInstance* pActive = GetActiveDialogDialogInstance())
    {
        pActive->Update();
        if (pActive->mbFinished)
        {
            // Deletes the dialog that pActive points to, so the pointer must not be used after
            // this line.
            ClearDialogDialogInstances();
            End();
        }
    }
    if (mpSoloItemInstance)
    {
        mpSoloItemInstance->Update();
        String link;
        if (mpSoloItemInstance->IsFinished(link))
        {
            DeleteSoloItemInstance();
            End();
        }
    }
}

// Marks the instance for removal but does not delete it; the manager does that in Update. Clearing
// the active name stops further updates of the dialog. The id is a local copy because the
// callbacks receive its address.
void DialogInstance::End()
{
    int32_t id = OwnID();
    mEndCallbacks.Call(&id, GetMetaClassDescription<int32_t>());
    mbFinished = true;
    mActiveDialogName = String();
}

// A missing resource or dialog ends the instance, so the manager can remove it and listeners hear
// of it. A clash with a solo item is only logged, and the solo item plays on.
void DialogInstance::StartDialog(const String& name, const String& startBranch)
{
    if (mpSoloItemInstance)
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "Cannot start dialog \"%s\" while a solo item plays\n", name.c_str());
        return;
    }
    DialogResource* pResource = GetResource();
    if (!pResource)
    {
        End();
        return;
    }
    if (!pResource->FindDialogByName(name))
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "Error, unable to find dialog \"%s\"\n", name.c_str());
        End();
        return;
    }
    mActiveDialogName = name;
    auto it = mDialogInstances.find(name);
    // A dialog-level instance that exists already is used again, for example one prepared by
    // SetActiveBranch. The start branch is passed only to a newly created one.
    DialogDialogInstance* pDialog = it != mDialogInstances.end() ? it->second : CreateDialogDialogInstance(name, startBranch);
    if (pDialog)
        pDialog->Begin();
}

DialogDialogInstance* DialogInstance::CreateDialogDialogInstance(const String& name, const String& startBranch)
{
    DialogResource* pResource = GetResource();
    DialogDialog* pDialog = pResource ? pResource->FindDialogByName(name) : nullptr;
    if (!pDialog)
        return nullptr;
    auto* pInstance = new DialogDialogInstance(pDialog, String(), OwnID(), kDialogPriority, startBranch);
    // A reference into the map, so an older instance of the same name is deleted and replaced in
    // one place. A new entry starts as null, and deleting null does nothing.
    DialogDialogInstance*& slot = mDialogInstances[name];
    delete slot;
    slot = pInstance;
    return pInstance;
}

// Compares the name of the dialog object regardless of case, so it can find an entry whose key is
// spelled differently from the name given.
DialogDialogInstance* DialogInstance::FindDialogDialogInstance(const String& dialogName) const
{
    for (const auto& entry : mDialogInstances)
        if (entry.second && entry.second->GetObject() && StringsEqualNoCase(entry.second->GetObject()->mName, dialogName))
            return entry.second;
    return nullptr;
}

// Looks up the exact name stored by StartDialog. After End that name is empty and the result is
// null, even if dialog-level instances are still held.
DialogDialogInstance* DialogInstance::GetActiveDialogDialogInstance() const
{
    if (mActiveDialogName.empty())
        return nullptr;
    auto it = mDialogInstances.find(mActiveDialogName);
    return it == mDialogInstances.end() ? nullptr : it->second;
}

DialogBranchInstance* DialogInstance::GetActiveBranchInstance() const
{
    DialogDialogInstance* pActive = GetActiveDialogDialogInstance();
    return pActive ? pActive->GetTopBranch() : nullptr;
}

// The member map is emptied before the deletes, so code run by a destructor does not come across a
// pointer that has just been freed.
void DialogInstance::ClearDialogDialogInstances()
{
    Map<String, DialogDialogInstance*> instances;
    instances.swap(mDialogInstances);
    for (auto& entry : instances)
        delete entry.second;
}

// Works for a dialog that has not started too: its instance is created here and the branch set,
// and a later StartDialog picks it up. Both names are checked first, so a wrong one leaves the
// instance unchanged.
void DialogInstance::SetActiveBranch(const String& dialogName, const String& branchName)
{
    DialogResource* pResource = GetResource();
    if (!pResource)
        return;
    DialogDialog* pDialog = pResource->FindDialogByName(dialogName);
    if (!pDialog)
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "SetActiveBranch could not find dialog \"%s\"\n", dialogName.c_str());
        return;
    }
    if (!pDialog->FindBranch(branchName))
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "SetActiveBranch could not find branch \"%s\" in dialog \"%s\"\n", branchName.c_str(),
                    dialogName.c_str());
        return;
    }
    DialogDialogInstance* pInstance = FindDialogDialogInstance(dialogName);
    if (!pInstance)
        pInstance = CreateDialogDialogInstance(dialogName, String());
    if (pInstance)
        pInstance->SetBranch(branchName);
}

// Any dialog-level instance blocks the solo item, including one that was only prepared. On success
// the item executes at once, within the manager's start loop; without a resource or item the
// instance ends.
void DialogInstance::StartSoloItem(const String& name)
{
    if (!mDialogInstances.empty())
    {
        ConsoleLogf(0, kDialogManagerDialogChannel, "Cannot start solo item \"%s\" while a dialog plays\n", name.c_str());
        return;
    }
    DialogResource* pResource = GetResource();
    if (!pResource)
    {
        End();
        return;
    }
    DialogItem* pItem = pResource->FindSoloItemByName(name, true);
    if (!pItem)
    {
        End();
        return;
    }
    mpSoloItemInstance = new DialogItemInstance(pItem, String(), OwnID(), kSoloItemPriority);
    mpSoloItemInstance->Execute();
}

// The solo item goes first, since it plays without a branch. The result can be null, for example
// when the active dialog has no branch on top.
DialogItemInstance* DialogInstance::GetPlayingItemInstance() const
{
    if (mpSoloItemInstance)
        return mpSoloItemInstance;
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetItemInstance() : nullptr;
}

// Marks the exchange as done but does not finish the item here; that follows in the next Update.
void DialogInstance::FinishCurrentExchange()
{
    if (mpSoloItemInstance)
        mpSoloItemInstance->SetExchangeDone(true);
    else if (DialogDialogInstance* pActive = GetActiveDialogDialogInstance())
        pActive->FinishCurrentExchange();
}

// With no active branch there are no choices, so callers that loop up to this count do not run.
// The getters below give an empty value in the same case.
int32_t DialogInstance::GetNumChoices() const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetNumChoices() : 0;
}

String DialogInstance::GetChoiceDispText(int32_t index) const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetChoiceDispText(index) : String();
}

String DialogInstance::GetChoiceFirstLine(int32_t index) const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetChoiceFirstLine(index) : String();
}

String DialogInstance::GetChoiceName(int32_t index) const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetChoiceName(index) : String();
}

Handle<R3Texture> DialogInstance::GetChoiceTexture(int32_t index) const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetChoiceTexture(index) : Handle<R3Texture>();
}

Symbol DialogInstance::GetChoiceUserData(int32_t index) const
{
    DialogBranchInstance* pBranch = GetActiveBranchInstance();
    return pBranch ? pBranch->GetChoiceUserData(index) : Symbol();
}

// Passed on to the active dialog, which deals with the index. Without an active dialog the
// selection is ignored.
void DialogInstance::SelectChoice(int32_t index)
{
    if (DialogDialogInstance* pActive = GetActiveDialogDialogInstance())
        pActive->SelectChoice(index);
}

// Sends the id and not the instance, so the receiver has to look the instance up again through the
// manager.
void DialogInstance::NotifyNewChoices()
{
    if (!mpNewChoiceCallback)
        return;
    int32_t id = OwnID();
    mpNewChoiceCallback->Call(&id, GetMetaClassDescription<int32_t>());
}

// The first push of a name creates and starts a controller; further pushes only change its
// priority and put it on the stack. Pushing 5 and then 9 leaves one chore running at 9, with 5 to
// return to.
void DialogInstance::PushBackgroundChore(const Symbol& choreName, int32_t priority)
{
    auto it = mBGChores.find(choreName);
    if (it == mBGChores.end())
    {
        BGChoreState& state = mBGChores[choreName];
        Handle<Chore> chore = ChoreHandleFor(choreName);
        Chore* pChore = LoadedChore(chore);
        float fade = Chore::GetBackgroundFadeTime();
        // Only a loaded chore with bit 0x2 set fades in; others start at once. Bit 0x4 decides on
        // looping in the same way below.
        if (!pChore || !(pChore->mFlags.mFlags & 0x2u))
            fade = 0.0f;
        DialogManager& manager = DialogManager::Get();
        manager.mPlaybackOwnerID = OwnID();
        // Made even if the chore did not load, so later pushes and pops of this name have a
        // controller to work with.
        state.mChorePBC = new PlaybackController();
        if (pChore)
            ChoreInstance::Create(*pChore, priority, nullptr, state.mChorePBC.Get(), false, false);
        state.mChorePBC->SetLooping(pChore && (pChore->mFlags.mFlags & 0x4u));
        manager.mPlaybackOwnerID = -1;
        if (fade > 0.0f)
            state.mChorePBC->FadeIn(fade, 0);
        else
            state.mChorePBC->Play();
        state.mPriorityStack.Add(priority);
        return;
    }
    it->second.mChorePBC->SetPriority(priority);
    it->second.mPriorityStack.Add(priority);
}

// Undoes one push. With priorities 5 and 9 on the stack, the first pop goes back to 5 and the
// chore plays on; the second empties the stack and stops it. A name that is not on record is
// ignored.
void DialogInstance::PopBackgroundChore(const Symbol& choreName)
{
    auto it = mBGChores.find(choreName);
    if (it == mBGChores.end())
        return;
    BGChoreState& state = it->second;
    DArray<int>& stack = state.mPriorityStack;
    if (stack.GetSize() > 0)
    {
        // Copies all but the last entry, which removes the top of the stack.
        DArray<int> kept;
        for (int32_t i = 0; i + 1 < stack.GetSize(); ++i)
            kept.Add(stack[i]);
        stack = kept;
    }
    if (stack.GetSize() > 0)
    {
        state.mChorePBC->SetPriority(stack[stack.GetSize() - 1]);
        return;
    }
    Chore* pChore = LoadedChore(ChoreHandleFor(choreName));
    if (state.mChorePBC)
    {
        // Mirrors the start: a chore that may fade is faded out over the same time, and the others
        // are killed immediately.
        if (pChore && (pChore->mFlags.mFlags & 0x2u) && Chore::GetBackgroundFadeTime() > 0.0f)
            state.mChorePBC->FadeOut(Chore::GetBackgroundFadeTime(), 0);
        else
            state.mChorePBC->Kill();
    }
    // Comes last, because state and stack refer into this entry and are invalid once it is erased.
    mBGChores.erase(it);
}

// Collects the names first, since popping can erase entries from the map and would upset a loop
// running over it.
void DialogInstance::PopAllBackgroundChores()
{
    std::vector<Symbol> names;
    for (const auto& entry : mBGChores)
        names.push_back(entry.first);
    for (const Symbol& name : names)
    {
        ConsoleLogf(2, kDialogManagerDialogChannel, "Popping background chore %s\n", name.AsDecimalText());
        PopBackgroundChore(name);
    }
}

// The pointer leads into the map and is valid only until the entry is erased, so it should not be
// kept across a pop.
const DialogInstance::BGChoreState* DialogInstance::FindBackgroundChore(const Symbol& choreName) const
{
    auto it = mBGChores.find(choreName);
    return it == mBGChores.end() ? nullptr : &it->second;
}

// Clears the pointer as well, so the destructor's delete has no effect later and
// GetPlayingItemInstance goes back to looking at the branch.
void DialogInstance::DeleteSoloItemInstance()
{
    delete mpSoloItemInstance;
    mpSoloItemInstance = nullptr;
}

META_DESCRIBE(DialogInstance::InstanceID)
{
    b.Name("DialogInstance::InstanceID");
    b.Member("mID", &DialogInstance::InstanceID::mID);
}

// A waiting solo-item request; the manager's map of them is described through it.
META_DESCRIBE(DialogManager::Pending)
{
    b.Name("DialogManager::Pending");
}

// Describes the priority stack and its controller, the two things that push and pop work on.
META_DESCRIBE(DialogInstance::BGChoreState)
{
    b.Name("DialogInstance::BGChoreState");
    b.Member("mPriorityStack", &DialogInstance::BGChoreState::mPriorityStack);
    b.Member("mChorePBC", &DialogInstance::BGChoreState::mChorePBC);
}

// An instance's dialog-level instances by name; the instance deletes them, not the map.
META_DESCRIBE(Map<String, DialogDialogInstance*>)
{
    b.Name("Map<String,DialogDialogInstance*,less<String>>");
    b.Flags(TypeFlag_Container);
    b.Base<ContainerInterface>();
}

// The manager's instance map; its elements are not stored (instances live for a run only).
META_DESCRIBE(Map<int, DialogInstance*>)
{
    b.Name("Map<int,DialogInstance*,less<int>>");
    b.Flags(TypeFlag_Container);
    b.Base<ContainerInterface>();
}
