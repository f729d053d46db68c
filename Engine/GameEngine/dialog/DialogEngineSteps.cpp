#include "dialog/DialogEngineSteps.h"

#include "core/FunctionBase.h"
#include "dialog/Dlg.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgContext.h"
#include "dialog/DlgNodeInstance.h"
#include "dialog/DlgVisitors.h"
#include "dialog/DlgLines.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/PropertySet.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Passes a String value of the key on to the dialogs; other value types are ignored.
class DialogLanguageCallback final : public FunctionBase
{
public:
    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const DialogLanguageCallback*>(other) != nullptr;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        if (value && description == GetMetaClassDescription<String>())
            Dlg::OnGameLanguageChanged(*static_cast<const String*>(value));
    }
};
} // namespace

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
}

void BindDialogPrefs()
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return;
    DialogLanguageCallback probe;
    if (!pPrefs->HasKeyCallback(EngineKeys::kGameLanguage, &probe))
        pPrefs->AddKeyCallback(EngineKeys::kGameLanguage, new DialogLanguageCallback());
}

void InstallDialogEngineSteps()
{
    AddGameTypeRegistration(&RegisterDialogTypes);
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t bindStep = init.Find("Preference Bindings");
    EngineStepTable::Action bindEarlier = bindStep >= 0 ? init.Get(bindStep).mAction : EngineStepTable::Action();
    init.SetAction("Preference Bindings", [bindEarlier] {
        BindDialogPrefs();
        if (bindEarlier)
            bindEarlier();
    });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    const int32_t managerStep = shutdown.Find("Dialog Manager");
    EngineStepTable::Action managerEarlier =
        managerStep >= 0 ? shutdown.Get(managerStep).mAction : EngineStepTable::Action();
    shutdown.SetAction("Dialog Manager", [managerEarlier] {
        if (managerEarlier)
            managerEarlier();
        NoteCategory::ClearCategories();
        DlgNodeExchange::ClearChoreAgentRemap();
    });
}
