/*
 * Runs the dialog system's single manager: start-up, the per-frame update, shutdown, and the
 * events sent when runs begin and end. An update first lets running instances take choices, then
 * advances them through DlgExecutor, and only then carries out stops requested meanwhile. Callback
 * lists are static rather than part of the manager, so they outlive it and are emptied explicitly.
 * The runtime state set also serves as the default dialog state while the manager exists.
 */
#include "dialog/DlgManager.h"

#include "dialog/Dlg.h"
#include "dialog/DlgChoices.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgChoreServices.h"
#include "dialog/DlgNodeChainContext.h"
#include "dialog/DlgNodeKinds.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/RuntimePropertySet.h"
#include "scene/PreloadPackage.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
DlgManager* gpManager = nullptr;

// A dialog's package goes by the dialog's name with the package extension; loaded on demand.
const PreloadPackage::RuntimeDataDialog* ResolvePreloadPackage(Dlg& dlg)
{
    const String& name = dlg.GetPreloadPackageResourceName();
    if (name.empty())
        return nullptr;
    Handle<PreloadPackage::RuntimeDataDialog> hPackage{Symbol(name)};
    // Most dialogs have no package: ask whether it exists before a load that would fail (and say
    // so) on every update of every playing node.
    HandleObjectInfo* pInfo = hPackage.GetHandleObjectInfo();
    // A package that is already loaded skips the existence test.
    if (!pInfo || (!hPackage.IsLoaded() && !pInfo->ResourceExists()))
        return nullptr;
    return hPackage.GetObject();
}

// Passes the address of a local, so the id is there for listeners only during the call.
void SendID(CallbackList& list, int32_t id)
{
    if (!list.IsEmpty())
        list.Call(&id, GetMetaClassDescription<int32_t>());
}
} // namespace

void InstallDlgPreloadResolver()
{
    SetDlgPreloadResolver(&ResolvePreloadPackage);
}

DlgManager::DlgManager()
{
    SetMode(GetMode() | eMode_Bit0 | eMode_Bit1);
}

DlgManager::~DlgManager()
{
    // Instances go while the manager is still whole: their removal reaches the virtual hooks.
    StopAllInstances();
    mPendingStops.SetSize(0);
}

DlgManager* DlgManager::GetManager()
{
    return gpManager;
}

// Does nothing if this is not a dialog system or a manager already exists. The manager is created
// first because it is then installed as id generator and query executor.
void DlgManager::StartDialogSystem()
{
    if (!IsDlgSystem() || gpManager)
        return;
    gpManager = new DlgManager();
    DlgContext::SetIDGenerator(gpManager);
    DlgExecutor::SetQueryExecutor(gpManager);
    // The contexts get a plain pointer to the runtime set, which shutdown takes back.
    if (PropertySet* pState = GetAllDlgStateProps().GetObject())
        DlgContext::SetDefaultDialogState(pState);
    DlgNodeChainContext::RegisterAll();
    FillDlgNodeTypeBits();
    DlgNodeClassInfo::RegisterAll();
    gpManager->mbInitialized = true;
}

void DlgManager::ShutdownDialogSystem()
{
    if (!gpManager || !gpManager->mbInitialized)
        return;
    // Listeners go first: stopping instances leads to OnInstanceRemoved, which would otherwise
    // still send end events during shutdown.
    ResetCallbacks();
    gpManager->StopAllInstances();
    DlgNodeClassInfo::ClearAll();
    DlgChildClassInfo::ClearAll();
    gpManager->mbInitialized = false;
    // The global and the installed pointers are cleared before the delete, so nothing can reach
    // the manager through them while it is being destroyed.
    DlgManager* pManager = gpManager;
    gpManager = nullptr;
    DlgContext::SetIDGenerator(nullptr);
    DlgExecutor::SetQueryExecutor(nullptr);
    DlgContext::SetDefaultDialogState(nullptr);
    delete pManager;
}

// During an update the request is only queued, since removing an instance would upset the loops
// walking the running list. Outside an update it is carried out at once.
void DlgManager::StopInstance(int32_t id, bool removeNow, bool notify)
{
    if (mbUpdating)
    {
        if (mPendingStops.GetSize() == mPendingStops.GetCapacity())
            mPendingStops.Reserve(mPendingStops.GetCapacity() + std::max<int32_t>(4, mPendingStops.GetCapacity()));
        StopCommand command;
        command.mInstanceID = id;
        command.mbRemoveNow = removeNow;
        command.mbNotify = notify;
        mPendingStops.Add(command);
        return;
    }
    DlgExecutor::StopInstance(id, removeNow, notify);
}

void DlgManager::OnInstanceStarted(Ptr<DlgInstance> instance)
{
    if (instance && instance->GetKind() == DlgContext::eKind_Run)
        SendID(DialogBeginCallbacks(), instance->GetID());
}

// Only runs get this clean-up; other kinds of instance leave without an event. Choice lists and
// idles are dealt with before the end event, and the exit scripts come last, so both listeners and
// scripts find the choices already cleared.
void DlgManager::OnInstanceRemoved(Ptr<DlgInstance> instance)
{
    if (!instance || instance->GetKind() != DlgContext::eKind_Run)
        return;
    DlgChoiceLists::ClearAllChoiceLists(*instance);
    if (const auto stopIdles = GetDlgChoreServices().mpStopIdleGroup)
        stopIdles(instance->GetIdleOwnerName(), 1, -1.0f);
    SendID(DialogEndCallbacks(), instance->GetID());
    // The script texts are gathered in a local array before any is run, so the loop does not
    // depend on the instance's own data.
    DCArray<String> calls;
    instance->GetPostExitScriptCalls(calls);
    for (const String& text : calls)
    {
        if (!text.empty())
            ScriptManager::RunText(text);
    }
}

void DlgManager::Update()
{
    // Set before the choices are handled, so a stop asked for by a choice's script is queued as
    // well.
    mbUpdating = true;
    // By index: a script run from a taken choice may start runs. A run whose input-only choices
    // were all unmet at the current condition count is passed over without a reference; the count
    // is read for each run, since a choice taken by a run before it may have given that input.
    for (size_t i = 0; i < GetRunningInstances().size(); ++i)
    {
        DlgInstance* pInstance = GetRunningInstances()[i].Get();
        // If the last fruitless pass was recorded at count 7, the run is skipped while the count
        // is 7 and looked at again at 8. The temporary Ptr holds the run while its choice is
        // processed.
        if (pInstance->mChoiceSelectionEpoch != DlgConditionInstance::GetStateEpoch())
            ProcessChoiceSelection(Ptr<DlgInstance>(pInstance));
    }
    DlgExecutor::Update();
    // Has to be cleared before the queue is worked off, or each StopInstance below would queue its
    // command again instead of stopping anything.
    mbUpdating = false;
    for (int32_t i = 0; i < mPendingStops.GetSize(); ++i)
    {
        // Copied out, so the command does not depend on the array while the stop runs its
        // callbacks and scripts.
        const StopCommand command = mPendingStops[i];
        StopInstance(command.mInstanceID, command.mbRemoveNow, command.mbNotify);
    }
    mPendingStops.SetSize(0);
}

void DlgManager::Reset()
{
    StopAll();
    DlgNodeExchange::ClearChoreAgentRemap();
}

Handle<PropertySet> DlgManager::GetAllDlgStateProps()
{
    static const Symbol kName = ResourceAddressRegistry::NameSymbol("all_dlg_state.prop");
    return GetOrCreateRuntimePropertySet(kName);
}

// Empties the set in place instead of replacing it, so the default-state pointer given to the
// contexts at start-up still leads to the live set.
void DlgManager::ClearRuntimeState()
{
    Handle<PropertySet> hState = GetAllDlgStateProps();
    if (PropertySet* pState = hState.GetObject())
        pState->Clear(0);
}

CallbackList& DlgManager::DialogBeginCallbacks()
{
    static CallbackList sList;
    return sList;
}

CallbackList& DlgManager::DialogEndCallbacks()
{
    static CallbackList sList;
    return sList;
}

// This list and the choices-changed list live with DlgRuntimeKeys; the manager only passes them
// on.
CallbackList& DlgManager::ChoicesAvailableCallbacks()
{
    return DlgRuntimeKeys::ChoicesAvailableCallbacks();
}

CallbackList& DlgManager::ChoicesChangedCallbacks()
{
    return DlgRuntimeKeys::ChoicesChangedCallbacks();
}

// Empties the node, choice and begin/end lists together. As they are shared statics, listeners
// would otherwise carry over to the next manager.
void DlgManager::ResetCallbacks()
{
    DlgNodeCallbacks::ResetCallbacks();
    ChoicesAvailableCallbacks().Clear();
    ChoicesChangedCallbacks().Clear();
    DialogBeginCallbacks().Clear();
    DialogEndCallbacks().Clear();
}

META_DESCRIBE(DlgManager::StopCommand)
{
    b.Name("DlgManager::StopCommand");
}
