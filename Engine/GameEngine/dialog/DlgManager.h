#pragma once
// The node-graph dialog system's one executor: every dialog a script or a subsystem runs is an
// instance inside it. Made at engine start-up when that system is selected, updated once per
// frame; stops asked for while it runs its instances wait for the end of the frame's update.
#include <cstdint>

#include "core/CallbackList.h"
#include "core/UID.h"
#include "dialog/DlgExecutor.h"
#include "meta/DCArray.h"
#include "meta/Periodic.h"

class DlgManager : public DlgExecutor, public UID::Generator, public Periodic
{
public:
    struct StopCommand
    {
        int32_t mInstanceID = 0;
        bool mbRemoveNow = false;
        bool mbNotify = false;
    };

    enum : int32_t
    {
        eBehavior_AllowEndlessLangAliasChain = 0x1,
    };

    DlgManager();
    ~DlgManager() override;

    // Null when the node-graph system is not selected or not started.
    static DlgManager* GetManager();
    static void StartDialogSystem();
    static void ShutdownDialogSystem();

    void StopInstance(int32_t id, bool removeNow, bool notify) override;
    void OnInstanceStarted(Ptr<DlgInstance> instance) override;
    void OnInstanceRemoved(Ptr<DlgInstance> instance) override;
    // The frame's update: choice selections, the executor's update, then the stops that waited.
    void Update() override;
    // Every instance stops at once, without end notices; the exchange agent remap empties.
    void Reset();
    // "all_dlg_state.prop", the dialog state new runs share.
    static Handle<PropertySet> GetAllDlgStateProps();
    static void ClearRuntimeState();

    bool IsUpdating() const { return mbUpdating; }
    const DCArray<StopCommand>& GetPendingStops() const { return mPendingStops; }

    // The global dialog callback lists (called with the run's id as an int32).
    static CallbackList& DialogBeginCallbacks();
    static CallbackList& DialogEndCallbacks();
    static CallbackList& ChoicesAvailableCallbacks();
    static CallbackList& ChoicesChangedCallbacks();
    // Empties the node callback maps and the four lists.
    static void ResetCallbacks();

    bool mbInitialized = false;
    // The run whose chore or exchange node is making a chore's controller right now; -1 otherwise.
    int32_t mChoreInstanceID = -1;
    int32_t mBehaviorFlags = 0;

private:
    bool mbUpdating = false;
    DCArray<StopCommand> mPendingStops;
};

// Dialog nodes preload through their dialog's "preloadpackagertd" package.
void InstallDlgPreloadResolver();

META_DESCRIBED(DlgManager::StopCommand);
