#pragma once
// Running legacy dialogs: the manager turns script requests into dialog instances, each of
// which plays a dialog (a stack of branch instances, each playing item instances) or one solo
// item. Per-object state between runs lives in "runtime_dialog_logic.prop". Main thread only.
#include <cstdint>
#include <map>
#include <vector>

#include "core/CallbackList.h"
#include "dialog/DialogResource.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "resources/Handle.h"

class PlaybackController;
class PropertySet;
class SoundData;
class DialogInstance;
class DialogItemInstance;
class DialogBranchInstance;
class DialogDialogInstance;

// What the legacy dialogs ask of areas above them or not built yet. Each routine may be null:
// no actor is an action actor, an actor's agent is the actor's own name, nothing is stopped,
// and voices do not play (lines are timed by their text).
struct LegacyDialogServices
{
    // Acting (actor-agent mapping): whether the actor acts without speaking; its agent's name.
    bool (*mpIsActionActor)(const String& actor) = nullptr;
    String (*mpActorToAgent)(const String& actor) = nullptr;
    // Acting palettes: stops every activation started for the dialog instance.
    void (*mpStopActingForDialogInstance)(int32_t instanceID) = nullptr;
    // Sound: plays the voice on the controller without starting it; answers the voice's length in
    // seconds, or a negative value when it cannot play.
    float (*mpPlayVoice)(const Handle<SoundData>& voice, PlaybackController* pController) = nullptr;
};
void SetLegacyDialogServices(const LegacyDialogServices& services);
const LegacyDialogServices& GetLegacyDialogServices();

// Per-title behaviour of the legacy dialogs: one table, keyed by game name (ignoring case).
struct LegacyDialogTitleRule
{
    const char* mpGameName;
    // Exit items play without the availability test.
    bool mbExitItemsSkipAvailability;
};
class LegacyDialogTitleRules
{
public:
    // The rule of the running game (GameEngine::GetGameName), or null.
    static const LegacyDialogTitleRule* Find();
    static const LegacyDialogTitleRule* FindFor(const char* gameName);
    static bool ExitItemsSkipAvailability();
};

class DialogManager
{
public:
    enum : uint32_t
    {
        eDialogBehavior_BCEnterItem = 1,
        eDialogBehavior_BCItemExecute = 2,
        eDialogBehavior_BGChoreVersion2 = 4,
        eDialogBehavior_AllowDispTextForEmptyExchanges = 8,
    };
    struct Pending
    {
        DialogInstance* mpInstance = nullptr;
        String mName;
        String mBranchName;
    };

    static DialogManager& Get();

    DialogManager() = default;
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;
    ~DialogManager();

    int32_t RunDialog(const Handle<DialogResource>& resource, const String& name, const String& branchName);
    int32_t RunDialogByName(const String& resourceName, const String& name, const String& branchName);
    bool ContinueDialog(int32_t id, const String& dialogName, const String& branchName);
    bool StopDialog(int32_t id);
    void StopAll();
    void SetExchangeRepeatedCallback(const String& functionName) { mExchangeRepeatedCallback = functionName; }
    void OnExchangeRepeated(uint32_t exchangeUID);
    void SetChoreAgentRemap(const Map<String, String>& remap) { mChoreAgentRemap = remap; }

    DialogInstance* GetDialogInstance(int32_t id) const;
    int32_t GetInstanceID(const DialogInstance* pInstance) const;
    DialogInstance* GetCurrentInstance() const;
    bool IsBusy() const;
    bool IsPendingSoloItem(int32_t id) const { return mPendingSoloItems.count(id) != 0; }
    DialogItem* GetPendingSoloItem(int32_t id) const;
    int32_t CountSoloItemInstances() const;
    void CollectSoloItemInstanceIDs(DArray<int>& ids) const;
    int32_t GetActiveInstanceID() const;
    void AdvanceLine(int32_t id);
    void AdvanceAllLines();

    Handle<PropertySet> GetRuntimeProps() const;
    void PinRuntimeProps();
    void QueueRuntimeKeyCheck(const String& key);
    void ClearRuntimeState();

    void Update();
    void Clear();
    void Shutdown();

    const Map<int, DialogInstance*>& GetInstances() const { return mInstances; }

    // Running instances by id (requests wait in the pending slots until they start).
    Map<int, DialogInstance*> mInstances;
    Map<int, Pending> mPendingSoloItems;
    DCArray<String> mRuntimeKeysToCheck;
    int32_t mPendingDialogID = -1;
    DialogInstance* mpPendingDialogInstance = nullptr;
    String mPendingDialogName;
    String mPendingBranchName;
    int32_t mbPendingDialogListed = 0;
    uint32_t mBehaviorFlags = 0;
    int32_t mCurrentInstanceID = -1;
    int32_t mNextInstanceID = 1;
    int32_t mPlaybackOwnerID = -1;
    Map<String, String> mChoreAgentRemap;
    String mExchangeRepeatedCallback;

private:
    // A script the update runs may clear the manager: while the update runs, cleared instances
    // wait here (their items may be running) and go when it returns.
    int32_t mUpdateDepth = 0;
    uint32_t mClearCount = 0;
    std::vector<DialogInstance*> mDeferredDeletes;
    void DeleteDeferred();

    int32_t NewInstanceID();
    void StartPending();
    // A request dropped before it starts: its end callbacks run with its id (so a waiting script
    // thread wakes), then it is deleted.
    void DropRequest(int32_t id, DialogInstance* pInstance);
    // Drops the waiting dialog request, if any (not its name), unless its instance is listed.
    void DropPendingDialog();
    // Drops every waiting solo item request; requests made meanwhile wait on.
    void DropPendingSoloItems();
};

class DialogInstance
{
public:
    struct InstanceID
    {
        int32_t mID = -1;
        void SetID(int32_t id) { mID = id; }
    };
    struct BGChoreState
    {
        DArray<int> mPriorityStack;
        Ptr<PlaybackController> mChorePBC;
    };

    static constexpr int32_t kDialogPriority = -998;
    static constexpr int32_t kSoloItemPriority = -998;

    DialogInstance(const Handle<DialogResource>& resource, FunctionBase* pNewChoiceCallback);
    DialogInstance(const DialogInstance&) = delete;
    DialogInstance& operator=(const DialogInstance&) = delete;
    ~DialogInstance();

    void Update();
    void StartDialog(const String& name, const String& startBranch);
    void StartSoloItem(const String& name);
    void End();

    DialogDialogInstance* CreateDialogDialogInstance(const String& name, const String& startBranch);
    DialogDialogInstance* FindDialogDialogInstance(const String& dialogName) const;
    DialogDialogInstance* GetActiveDialogDialogInstance() const;
    DialogBranchInstance* GetActiveBranchInstance() const;
    void ClearDialogDialogInstances();
    void SetActiveBranch(const String& dialogName, const String& branchName);

    DialogItemInstance* GetPlayingItemInstance() const;
    void FinishCurrentExchange();
    int32_t GetNumChoices() const;
    String GetChoiceDispText(int32_t index) const;
    String GetChoiceFirstLine(int32_t index) const;
    String GetChoiceName(int32_t index) const;
    Handle<R3Texture> GetChoiceTexture(int32_t index) const;
    Symbol GetChoiceUserData(int32_t index) const;
    void SelectChoice(int32_t index);
    void NotifyNewChoices();

    bool HasBackgroundChore(const Symbol& choreName) const { return mBGChores.find(choreName) != mBGChores.end(); }
    void PushBackgroundChore(const Symbol& choreName, int32_t priority);
    void PopBackgroundChore(const Symbol& choreName);
    void PopAllBackgroundChores();
    const BGChoreState* FindBackgroundChore(const Symbol& choreName) const;

    DialogItemInstance* GetSoloItemInstance() const { return mpSoloItemInstance; }
    void DeleteSoloItemInstance();
    bool IsLastItemSpoken() const { return mbLastItemSpoken; }
    void SetLastItemSpoken(bool spoken) { mbLastItemSpoken = spoken; }
    DialogResource* GetResource() const;

    bool mbLastItemSpoken = true;
    bool mbFinished = false;
    HandleLock<DialogResource> mhResource;
    FunctionBase* mpNewChoiceCallback = nullptr;
    CallbackList mEndCallbacks;
    Map<String, DialogDialogInstance*> mDialogInstances;
    String mActiveDialogName;
    DialogItemInstance* mpSoloItemInstance = nullptr;
    int32_t mID = -1;
    Map<Symbol, BGChoreState> mBGChores; // by the chore name (its 64-bit value)

private:
    int32_t OwnID() const;
};

// The run-time twin of a dialog object. The object belongs to its resource (the DialogInstance
// keeps the resource locked); mpObject only shares it, so a copy shares the same object.
template <class T>
class DialogBaseInstance
{
public:
    DialogBaseInstance() = default;
    DialogBaseInstance(Ptr<T> pObject, const String& key, int32_t instanceID, int32_t priority);
    // Every member copied. The base destructor only prunes the runtime entry, which a second
    // release finds already pruned or gone; chores are popped by the derived destructors, which
    // are not copyable.
    DialogBaseInstance(const DialogBaseInstance&) = default;
    DialogBaseInstance& operator=(const DialogBaseInstance&) = delete;
    virtual ~DialogBaseInstance();
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    T* GetObject() const { return mpObject.Get(); }
    bool HasRuntimeProps() const;
    PropertySet* GetRuntimeProps();
    void ReleaseRuntimeProps();
    bool StartBackgroundChore();
    void StopBackgroundChore();

    Ptr<T> mpObject;
    String mRuntimePropsKey;
    int32_t mInstanceID = -1;
    bool mbBGChoreStarted = false;
    bool mbSuspended = false;
    int32_t mBGChorePriority = 0;
    bool mbBGChorePushed = false;
};

class DialogDialogInstance : public DialogBaseInstance<DialogDialog>
{
public:
    DialogDialogInstance(DialogDialog* pDialog, const String& key, int32_t instanceID, int32_t priority, const String& startBranch);
    // It owns its branch instances.
    DialogDialogInstance(const DialogDialogInstance&) = delete;
    DialogDialogInstance& operator=(const DialogDialogInstance&) = delete;
    ~DialogDialogInstance() override;
    void Suspend() override;
    void Resume() override;

    void Begin();
    void Update();
    void SetBranch(const String& branchName);
    void PopBranch();
    void ClearBranches();
    void Finish();
    DialogBranchInstance* GetTopBranch() const { return mBranchStack.empty() ? nullptr : mBranchStack.back(); }
    int32_t GetNextBranchPriority() const { return int32_t(mBranchStack.size()) * 20 + mBGChorePriority; }
    bool FinishCurrentExchange();
    void SelectChoice(int32_t index);
    int32_t GetBranchDepth() const { return int32_t(mBranchStack.size()); }

    std::vector<DialogBranchInstance*> mBranchStack; // bottom first; owned
    bool mbFinished = false;

private:
    void PushBranch(DialogBranch* pBranch);
    // Runs code of a branch instance. A script it runs may replace the stack: a branch taken off
    // the stack while its code runs is deleted when that code returns.
    template <class Run>
    void RunBranch(DialogBranchInstance* pBranch, Run run);
    void DeleteBranch(DialogBranchInstance* pBranch);
    std::vector<DialogBranchInstance*> mRunningBranches;
};

class DialogBranchInstance : public DialogBaseInstance<DialogBranch>
{
public:
    DialogBranchInstance(DialogBranch* pBranch, const String& key, int32_t instanceID, int32_t priority);
    // It owns its item instance and pops the chore it pushed.
    DialogBranchInstance(const DialogBranchInstance&) = delete;
    DialogBranchInstance& operator=(const DialogBranchInstance&) = delete;
    ~DialogBranchInstance() override;
    void Suspend() override;
    void Resume() override;

    void Enter();
    void Update();
    void Exit();
    void PlayItem(DialogItem* pItem);
    void ResetItem(DialogItem* pItem);
    DialogItem* PickEnterItem();
    DialogItem* PickExitItem();
    DialogItem* PickFallbackEnterItem();
    DialogItem* PickFallbackExitItem();
    bool TestFallbackInput(int32_t input);
    void PrepareForJump();

    int32_t GetNumChoices() const { return int32_t(mChoices.size()); }
    String GetChoiceDispText(int32_t index);
    String GetChoiceFirstLine(int32_t index);
    Handle<R3Texture> GetChoiceTexture(int32_t index);
    String GetChoiceName(int32_t index) const;
    Symbol GetChoiceUserData(int32_t index) const;
    void SelectChoice(int32_t index);
    bool FinishCurrentExchange();
    DialogItemInstance* GetItemInstance() const { return mpItemInstance; }
    void DeleteItemInstance();
    void ClearChoices() { mChoices.clear(); }

    bool mbItemsReset = false;
    bool mbEntered = false;
    bool mbExitScriptRun = false;
    bool mbEnterItemDone = false;
    bool mbExitItemDone = false;
    int32_t mState = 0;
    int32_t mExitTrigger = 0;
    int32_t mExitResult = 0;
    String mJumpBranchName;
    int32_t mPlayingKind = 0;
    DialogItemInstance* mpItemInstance = nullptr;
    std::vector<DialogItem*> mChoices;
    String mPendingJumpBranch;
    // Taken off its dialog's stack while its code ran: it does nothing more and goes when it returns.
    bool mbRetired = false;

private:
    DialogItem* FirstAvailable(DialogBranch::ItemListKind kind, bool fallback, int32_t defaultInput);
    // Runs a step of the playing item; false when a script it ran replaced the item (a choice it
    // selected), which is then deleted.
    bool RunItem(void (DialogItemInstance::*step)());
    std::vector<DialogItemInstance*> mRunningItems;
};

class DialogItemInstance : public DialogBaseInstance<DialogItem>
{
public:
    static constexpr int32_t kExchangeChorePriority = 9900;

    DialogItemInstance(DialogItem* pItem, const String& key, int32_t instanceID, int32_t priority);
    // Its controller's end handler is bound to this object.
    DialogItemInstance(const DialogItemInstance&) = delete;
    DialogItemInstance& operator=(const DialogItemInstance&) = delete;
    ~DialogItemInstance() override;
    MetaClassDescription* GetMetaClassDescription() const override;

    bool CanExecute();
    void Execute();
    void OnControllerEnd(PlaybackController& controller);
    void SetExchangeDone(bool done);
    void RequestAdvance() { mbAdvanceRequested = true; }
    void Update();
    bool IsFinished(String& link) const;
    void Finish();
    bool AdvanceExchange();
    bool NextExchange() { return AdvanceExchange(); }
    bool EnsureCurrentExchangeAvailable();
    void Reshuffle(int32_t excluded);
    void Reset();
    void InitRuntimeState();
    int32_t CountAvailableExchanges();
    int32_t GetCurrentExchangeIndex();
    void SetCurrentExchangeIndex(int32_t index);
    void SetVisible(bool visible);
    static void MakeSpokenKey(int32_t index, String& out);
    bool IsExchangeSpoken(int32_t index);
    void SetExchangeSpoken(int32_t index, bool spoken);
    void CollectUnspokenExchanges(int32_t first, int32_t last, DArray<int>& out);
    const String& GetDisplayText();
    const String& GetFirstLineText();
    void GetTexture(Handle<R3Texture>& out);
    bool StartBackgroundChore();
    bool TakeBackgroundChore(Handle<Chore>& chore, DialogInstance*& pOwner);
    static void RunScriptText(const String& text);
    PlaybackController* GetController() const { return mpController.Get(); }

    bool mbExchangeDone = false;
    bool mbFinished = false;
    bool mbAdvanceRequested = false;
    bool mbExecuted = false;
    bool mbExchangeStarted = false;
    String mExitBranchLink;
    Ptr<PlaybackController> mpController;
    int32_t mExchangeExitTrigger = 0;

private:
    bool IsExchangeAvailable(int32_t index);
    void ReleaseController();

    bool mbShowsTimedText = false; // an exchange of this instance went to the UI as a timed text
};

void PtrAdjustRefCount(PlaybackController* pController, int delta);

META_DESCRIBED(DialogInstance::InstanceID);
META_DESCRIBED(Map<int, DialogInstance*>);
META_DESCRIBED(DialogManager::Pending);
META_DESCRIBED(DialogInstance::BGChoreState);
META_DESCRIBED(Map<String, DialogDialogInstance*>);
META_DESCRIBED(DialogBaseInstance<DialogDialog>);
META_DESCRIBED(DialogBaseInstance<DialogBranch>);
META_DESCRIBED(DialogBaseInstance<DialogItem>);
META_DESCRIBED(DialogItemInstance);
