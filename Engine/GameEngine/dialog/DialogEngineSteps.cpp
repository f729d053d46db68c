/*
 * Hooks the dialog systems into engine start-up, shutdown, preferences, scripting, scene teardown
 * and language lookup. InstallDialogEngineSteps is the entry point: it queues the type
 * registration, wraps existing engine steps so that their earlier actions still run, and then
 * fills the hook tables. The work itself happens later, when the engine runs a step, a preference
 * changes or a script calls in. Hooks that need the dialog manager fetch it at the time of the
 * call and treat a null one as having nothing to work on.
 */
#include "dialog/DialogEngineSteps.h"

#include "chore/ActorAgentMapper.h"
#include "core/FunctionBase.h"
#include "dialog/Dlg.h"
#include "dialog/DlgChoreProvider.h"
#include "dialog/DlgChoicePresentation.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgContext.h"
#include "dialog/DlgNodeInstance.h"
#include "dialog/DlgOverlayText.h"
#include "dialog/DlgVisitors.h"
#include "dialog/DlgLines.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeInstanceSequence.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "dialog/DlgTextSources.h"
#include "language/LanguageHooks.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "meta/TextAlignment.h"
#include "meta/ValueTypes.h"
#include "resources/PropertySet.h"
#include "scene/PreloadPackage.h"
#include "scene/SceneServices.h"
#include "script/ScriptManager.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Passes a String value of the key on to the dialogs; other value types are ignored.
class DialogLanguageCallback final : public FunctionBase
{
public:
    // The class holds no data, so two callbacks are equal when their types match. This lets
    // BindDialogPrefs look for a registered callback with a throwaway probe on the stack.
    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const DialogLanguageCallback*>(other) != nullptr;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        // The value arrives untyped, so the cast is valid only once the description says String.
        if (value && description == GetMetaClassDescription<String>())
            Dlg::OnGameLanguageChanged(*static_cast<const String*>(value));
    }
};
// "Enable Dialog System 2.0": a true value selects the node-graph system.
class EnableDialogSystem2Callback final : public FunctionBase
{
public:
    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const EnableDialogSystem2Callback*>(other) != nullptr;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        // False is forwarded just like true; a null value or a value of another type is dropped.
        if (value && description == GetMetaClassDescription<bool>())
            OnEnableDialogSystem2Changed(*static_cast<const bool*>(value));
    }
};

// "Choice Presentation Properties": the callback reads the key itself.
class ChoicePresentationCallback final : public FunctionBase
{
public:
    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const ChoicePresentationCallback*>(other) != nullptr;
    }
    int32_t GetNumArguments() const override { return 1; }
    // Neither overload looks at its arguments, so a change reported with another type, or with no
    // value, still triggers the refresh.
    void Call(void*, MetaClassDescription*) override { OnChoicePresentationPropsChanged(); }
    void Call() override { OnChoicePresentationPropsChanged(); }
};

// Returns false when there is no manager, the id names no instance or the callback is null. In
// those cases the callback is neither stored nor freed here, so it stays the caller's concern.
bool DlgAddEndCallbackHook(int32_t id, FunctionBase* pCallback)
{
    DlgManager* pManager = DlgManager::GetManager();
    Ptr<DlgInstance> instance = pManager ? pManager->FindInstance(id) : nullptr;
    if (!instance || !pCallback)
        return false;
    return instance->GetFinishCallbacks().Add(pCallback);
}

// Does nothing when the id is unknown or no manager exists, so a removal that comes after the run
// has gone is harmless.
void DlgRemoveEndCallbackHook(int32_t id, const FunctionBase* pProbe)
{
    DlgManager* pManager = DlgManager::GetManager();
    if (Ptr<DlgInstance> instance = pManager ? pManager->FindInstance(id) : nullptr)
        instance->GetFinishCallbacks().Remove(pProbe);
}

// The lookup map's id query: the dialog's line ids as runs of consecutive ids; the first run
// becomes the map's range, the ids of the other runs its additional ids.
void GetDialogLanguageIDs(const Handle<Dlg>& dialog, DCArray<TRange<unsigned int>>& ranges, Set<unsigned int>& others)
{
    Dlg* pDialog = dialog.GetObject();
    LanguageDB* pDatabase = pDialog ? pDialog->GetLanguageDB() : nullptr;
    // A dialog that does not load, or has no language database, leaves both outputs as they came
    // in.
    if (!pDatabase)
        return;
    // Tells whether run holds an id yet. Without it the initial (0, 0) would pass for a real run
    // containing id 0.
    bool open = false;
    TRange<unsigned int> run(0, 0);
    // Joining relies on ids coming in ascending order: 5, 6, 7, 10 gives [5, 7] and [10, 10],
    // while 5, 7, 6 would give three runs.
    for (const auto& entry : pDatabase->mLanguageResources)
    {
        const unsigned int id = entry.first;
        // At the largest unsigned value run.max + 1 wraps to 0, so that case is ruled out before
        // the comparison.
        if (open && run.max != ~0u && id == run.max + 1)
        {
            run.max = id;
            continue;
        }
        if (open)
            ranges.Add(run);
        run = TRange<unsigned int>(id, id);
        open = true;
    }
    // The loop adds a run when the next one begins, so the last run is still open here. An empty
    // database adds none.
    if (open)
        ranges.Add(run);
    // Element 0 stays a range and is not copied into the set. With runs [5, 7] and [10, 11] the
    // set receives 10 and 11. Starting at 1 presumes that ranges arrived empty; otherwise element
    // 0 would not be the first run found here.
    for (int32_t i = 1; i < ranges.GetSize(); ++i)
    {
        // Bounds are inclusive and the exit test follows the insert. A loop condition of id <= max
        // would never turn false for a run that ends at the largest unsigned value.
        for (unsigned int id = ranges[i].min;; ++id)
        {
            others.insert(id);
            if (id == ranges[i].max)
                break;
        }
    }
}

} // namespace

// The system selected at the time of the call decides which runs are reset; those of the other
// system are not touched. With the node-graph system selected and no manager, nothing happens.
void ResetDialogsHook()
{
    if (!IsDlgSystem())
    {
        ResetLegacyDialogs();
        return;
    }
    if (DlgManager* pManager = DlgManager::GetManager())
        pManager->Reset();
}

void OnEnableDialogSystem2Changed(bool enable)
{
    DlgSetSystemVersion(enable);
}

// The calls are made for their effect, so the returned descriptions are dropped. A type added to
// the model joins the start-up registration through a line here.
void RegisterDialogTypes()
{
    GetMetaClassDescription<DlgObjIDOwner>();
    GetMetaClassDescription<DlgNodeLink>();
    GetMetaClassDescription<DlgChainHead>();
    GetMetaClassDescription<DlgVisibilityConditions>();
    GetMetaClassDescription<DlgConditionSet>();
    GetMetaClassDescription<DlgObjectProps>();
    GetMetaClassDescription<DlgObjectPropsOwner>();
    GetMetaClassDescription<DlgCondition>();
    GetMetaClassDescription<DlgConditionRule>();
    GetMetaClassDescription<DlgConditionTime>();
    GetMetaClassDescription<DlgConditionInput>();
    GetMetaClassDescription<DlgStructs::DlgObjIDAndDlg>();
    // A container is a type in its own right, so its description is requested beside that of its
    // element.
    GetMetaClassDescription<DCArray<DlgStructs::DlgObjIDAndDlg>>();
    GetMetaClassDescription<DlgExecutionCountMap>();
    GetMetaClassDescription<DlgNodeAndInstanceID>();
    InstallDlgRuntimeClasses();
    GetMetaClassDescription<DlgChild>();
    GetMetaClassDescription<DlgChildSet>();
    GetMetaClassDescription<DlgFolderChild>();
    ::GetMetaClassDescription<DlgFolder>();
    GetMetaClassDescription<DlgNode>();
    GetMetaClassDescription<DlgNodeCriteria>();
    GetMetaClassDescription<DlgNodeExchange::Entry>();
    GetMetaClassDescription<DlgChoice>();
    GetMetaClassDescription<DlgChoicesChildPre>();
    GetMetaClassDescription<DlgChoicesChildPost>();
    GetMetaClassDescription<DlgConditionalCase>();
    GetMetaClassDescription<DlgNodeSequence::Element>();
    GetMetaClassDescription<DlgNodeParallel::PElement>();
    GetMetaClassDescription<DlgChildSetChoice>();
    GetMetaClassDescription<DlgChildSetChoicesChildPre>();
    GetMetaClassDescription<DlgChildSetChoicesChildPost>();
    GetMetaClassDescription<DlgChildSetConditionalCase>();
    GetMetaClassDescription<DlgNodeSequence::DlgChildSetElement>();
    GetMetaClassDescription<DlgNodeParallel::DlgChildSetElement>();
    GetMetaClassDescription<DlgNodeChoices>();
    GetMetaClassDescription<DlgNodeConditional>();
    GetMetaClassDescription<DlgNodeChore>();
    GetMetaClassDescription<DlgNodeExchange>();
    GetMetaClassDescription<DlgNodeExit>();
    GetMetaClassDescription<DlgNodeIdle>();
    GetMetaClassDescription<DlgNodeJump>();
    GetMetaClassDescription<DlgNodeLogic>();
    GetMetaClassDescription<DlgNodeNotes>();
    GetMetaClassDescription<DlgNodeScript>();
    GetMetaClassDescription<DlgNodeSequence>();
    GetMetaClassDescription<DlgNodeParallel>();
    GetMetaClassDescription<DlgNodeStart>();
    GetMetaClassDescription<DlgNodeText>();
    GetMetaClassDescription<DlgNodeWait>();
    GetMetaClassDescription<DlgNodeCancelChoices>();
    GetMetaClassDescription<DlgNodeMarker>();
    GetMetaClassDescription<DlgNodeStoryBoard>();
    GetMetaClassDescription<DlgLine>();
    ::GetMetaClassDescription<DlgLineCollection>();
    GetMetaClassDescription<Note::Entry>();
    ::GetMetaClassDescription<Note>();
    ::GetMetaClassDescription<NoteCollection>();
    GetMetaClassDescription<DlgObjectPropsMap::GroupDefinition>();
    GetMetaClassDescription<DlgObjectPropsMap>();
    GetMetaClassDescription<DlgSystemSettings>();
    GetMetaClassDescription<JiraRecordManager>();
    GetMetaClassDescription<Dlg>();
    GetMetaClassDescription<TextAlignmentType>();
    GetMetaClassDescription<EnumHTextAlignmentType>();
    GetMetaClassDescription<EnumVTextAlignmentType>();
    GetMetaClassDescription<ColorHDR>();
    GetMetaClassDescription<DlgManager::StopCommand>();
    GetMetaClassDescription<DlgNodeInstanceSequence::ElemInstanceData>();
    GetMetaClassDescription<DCArray<DlgNodeInstanceSequence::ElemInstanceData>>();
    GetMetaClassDescription<DlgNodeInstanceParallel::ElemInstanceData>();
    GetMetaClassDescription<DCArray<DlgNodeInstanceParallel::ElemInstanceData>>();
    GetMetaClassDescription<PreloadPackage::RuntimeDataDialog>();
    InstallDlgPreloadResolver();
}

// Adds three key callbacks, each at most once: a new object is allocated only if no equal callback
// is registered for the key, so running the step again does not double the calls. Without a
// preference set nothing is bound, and no later attempt is made from here.
void BindDialogPrefs()
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return;
    // The probe serves the lookup alone and dies with this function. The registered callback has
    // to outlive it and is therefore allocated separately.
    DialogLanguageCallback probe;
    if (!pPrefs->HasKeyCallback(EngineKeys::kGameLanguage, &probe))
        pPrefs->AddKeyCallback(EngineKeys::kGameLanguage, new DialogLanguageCallback());
    EnableDialogSystem2Callback enableProbe;
    if (!pPrefs->HasKeyCallback(EngineKeys::kEnableDialogSystem2, &enableProbe))
        pPrefs->AddKeyCallback(EngineKeys::kEnableDialogSystem2, new EnableDialogSystem2Callback());
    ChoicePresentationCallback presentationProbe;
    if (!pPrefs->HasKeyCallback(EngineKeys::kChoicePresentationProperties, &presentationProbe))
        pPrefs->AddKeyCallback(EngineKeys::kChoicePresentationProperties, new ChoicePresentationCallback());
}

// Edits the step tables but runs none of the steps, so it has to be called before the engine works
// through its initialize steps. A second call would wrap the wrappers of the first, and
// StartDialogSystem would then be called twice in one start-up.
void InstallDialogEngineSteps()
{
    AddGameTypeRegistration(&RegisterDialogTypes);
    InstallDlgChoreProvider();
    InstallDlgOverlayText();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t bindStep = init.Find("Preference Bindings");
    // A negative index means the table has no such step; the earlier action is then empty, which
    // the wrapper tests before calling. The lambda captures the action by value because this local
    // is gone when the step runs.
    EngineStepTable::Action bindEarlier = bindStep >= 0 ? init.Get(bindStep).mAction : EngineStepTable::Action();
    init.SetAction("Preference Bindings", [bindEarlier] {
        BindDialogPrefs();
        if (bindEarlier)
            bindEarlier();
    });
    const int32_t startStep = init.Find("Dialog Manager");
    EngineStepTable::Action startEarlier = startStep >= 0 ? init.Get(startStep).mAction : EngineStepTable::Action();
    // Here the earlier action goes first, so the dialog system starts on top of whatever that
    // action set up.
    init.SetAction("Dialog Manager", [startEarlier] {
        if (startEarlier)
            startEarlier();
        DlgManager::StartDialogSystem();
    });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    const int32_t managerStep = shutdown.Find("Dialog Manager");
    EngineStepTable::Action managerEarlier =
        managerStep >= 0 ? shutdown.Get(managerStep).mAction : EngineStepTable::Action();
    // The reverse of start-up: the dialog system goes down while the things set up by the earlier
    // action still exist, and only then does the earlier shutdown action run.
    shutdown.SetAction("Dialog Manager", [managerEarlier] {
        DlgManager::ShutdownDialogSystem();
        if (managerEarlier)
            managerEarlier();
        // The note categories and the agent remap are reached through static calls and belong to
        // no manager, so shutting the manager down is not relied on to empty them.
        NoteCategory::ClearCategories();
        DlgNodeExchange::ClearChoreAgentRemap();
    });

    InstallDialogHooks();
    InstallLegacyDialogEngineSteps();
    InstallDlgTextSources();
}

// The script, scene and language tables are each read, changed in their dialog entries and written
// back whole. Starting from a fresh table instead would wipe the entries that other modules had
// set.
void InstallDialogHooks()
{
    ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
    hooks.DlgAddEndCallback = &DlgAddEndCallbackHook;
    hooks.DlgRemoveEndCallback = &DlgRemoveEndCallbackHook;
    ScriptManager::SetEngineHooks(hooks);
    SceneServices services = GetSceneServices();
    services.mpResetDialogs = &ResetDialogsHook;
    SetSceneServices(services);
    LanguageHooks language = GetLanguageHooks();
    language.mpGetDialogLanguageIDs = &GetDialogLanguageIDs;
    // The id is read from the manager at each query, not captured at installation; -1 is the
    // answer when there is no manager.
    language.mpGetCurrentDialogInstanceID = [] {
        DlgManager* pManager = DlgManager::GetManager();
        return pManager ? pManager->mChoreInstanceID : -1;
    };
    SetLanguageHooks(language);
    // Speakers' actor names reach their agents through the actor mapping.
    Dlg::SetActorToAgentMapper(&ActorAgentMapper::ActorToAgent);
    InstallLegacyDialogHooks();
}
