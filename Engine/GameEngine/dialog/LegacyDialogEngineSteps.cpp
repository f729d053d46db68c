/*
 * Wires the legacy dialogs into the engine: type registration, start-up, frame update, shutdown
 * and the hooks other systems call. InstallLegacyDialogEngineSteps is the entry point; it mostly
 * stores functions that run later, when the engine reaches the matching step. The hooks look up a
 * dialog instance by id on each call and hold no pointer to it, so an id whose run has ended is
 * simply not found.
 */
#include "dialog/LegacyDialogEngineSteps.h"

#include "animation/AnimationMixing.h"
#include "chore/ActingPaletteClass.h"
#include "chore/ActorAgentMapper.h"
#include "chore/StyleModule.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DialogUI.h"
#include "dialog/Dlg.h"
#include "dialog/StyleGuideMapper.h"
#include "language/LanguageHooks.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "scene/Subtitle.h"
#include "script/ScriptManager.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Returns false when the id has no running instance or the callback is null; otherwise the
// callback list's own answer is passed on.
bool AddEndCallback(int32_t id, FunctionBase* pCallback)
{
    DialogInstance* pInstance = DialogManager::Get().GetDialogInstance(id);
    if (!pInstance || !pCallback)
        return false;
    return pInstance->mEndCallbacks.Add(pCallback);
}

void RemoveEndCallback(int32_t id, const FunctionBase* pProbe)
{
    if (DialogInstance* pInstance = DialogManager::Get().GetDialogInstance(id))
        pInstance->mEndCallbacks.Remove(pProbe);
}

// False means there is no such instance, and shows is then left untouched; the answer about
// subtitles is in shows only when this returns true.
bool ShowsSubtitles(int32_t id, bool& shows)
{
    DialogInstance* pInstance = DialogManager::Get().GetDialogInstance(id);
    if (!pInstance)
        return false;
    shows = pInstance->IsLastItemSpoken();
    return true;
}

// Chains an action after whatever the step already does.
void AppendToStep(EngineStepTable& table, const char* name, EngineStepTable::Action action)
{
    const int32_t step = table.Find(name);
    // Copied out before SetAction replaces it. A step not found gives an empty action, so only the
    // new one runs. Appending A and then B to a step that does X runs X, A, B; appending A twice
    // runs it twice.
    EngineStepTable::Action earlier = step >= 0 ? table.Get(step).mAction : EngineStepTable::Action();
    table.SetAction(name, [earlier, action] {
        if (earlier)
            earlier();
        action();
    });
}
} // namespace

// The calls are made for their side effect: asking for a description registers the type, so the
// results are ignored.
void RegisterLegacyDialogTypes()
{
    GetMetaClassDescription<DialogItem::EnumPlaybackMode>();
    GetMetaClassDescription<DialogBase>();
    GetMetaClassDescription<DialogDialog>();
    GetMetaClassDescription<DialogBranch>();
    GetMetaClassDescription<DialogItem>();
    GetMetaClassDescription<DialogExchange::ExchangeElem>();
    GetMetaClassDescription<DialogExchange>();
    GetMetaClassDescription<DialogLine>();
    GetMetaClassDescription<DialogText>();
    GetMetaClassDescription<DialogResource>();
    // Module files and saved property sets hold keys of this handle type.
    AnimationMixing::RegisterHandleMixer<DialogResource>();
    GetMetaClassDescription<DialogInstance::InstanceID>();
    GetMetaClassDescription<Map<int, DialogInstance*>>();
    GetMetaClassDescription<Map<int, DialogManager::Pending>>();
    GetMetaClassDescription<Map<Symbol, DialogInstance::BGChoreState>>();
    GetMetaClassDescription<Map<String, DialogDialogInstance*>>();
    GetMetaClassDescription<DialogBaseInstance<DialogDialog>>();
    GetMetaClassDescription<DialogBaseInstance<DialogBranch>>();
    GetMetaClassDescription<DialogBaseInstance<DialogItem>>();
    GetMetaClassDescription<DialogItemInstance>();
    GetMetaClassDescription<StyleGuideMapper>();
    GetMetaClassDescription<Map<Handle<StyleGuide>, Handle<StyleGuide>>>();
}

void ResetLegacyDialogs()
{
    if (IsDlgSystem())
        return;
    DialogUI::Get().Reset();
    DialogManager::Get().Clear();
}

void InstallLegacyDialogHooks()
{
    // The hook tables are shared with other systems, so each is fetched, changed in its own fields
    // and stored back whole. Starting from a blank table would drop the hooks installed by others.
    ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
    hooks.DialogAddEndCallback = &AddEndCallback;
    hooks.DialogRemoveEndCallback = &RemoveEndCallback;
    ScriptManager::SetEngineHooks(hooks);
    Subtitle::Services subtitles = Subtitle::GetServices();
    subtitles.mpDialogShowsSubtitles = &ShowsSubtitles;
    Subtitle::SetServices(subtitles);
    LanguageHooks language = GetLanguageHooks();
    // Reads the owner id at call time, so voice lines get the dialog playing then, not the one at
    // installation.
    language.mpGetLegacyDialogInstanceID = [] { return DialogManager::Get().mPlaybackOwnerID; };
    // Style requests made while a dialog plays belong to it.
    Style::SetActiveDialogIDSource([] { return DialogManager::Get().mPlaybackOwnerID; });
    SetLanguageHooks(language);
    // Acting sits below the dialogs: its actor mapping and palette runtime serve them directly.
    LegacyDialogServices services = GetLegacyDialogServices();
    services.mpIsActionActor = [](const String& actor) { return ActorAgentMapper::IsActionActor(actor); };
    services.mpActorToAgent = [](const String& actor) { return ActorAgentMapper::ActorToAgent(actor); };
    services.mpStopActingForDialogInstance = [](int32_t id) { ActingPaletteClass::StopAllForDialog(id); };
    SetLegacyDialogServices(services);
    StyleGuideMapper::Install();
    // The dlg-test reference belongs to the state being torn down.
    static bool sShutdownHookAdded = false;
    // The hooks above are overwritten when installed again, but shutdown hooks are added, so the
    // flag keeps repeated installs from adding a second one.
    if (!sShutdownHookAdded)
    {
        ScriptManager::AddShutdownHook([] { DialogUI::Get().ForgetDlgTestFunction(); });
        sShutdownHookAdded = true;
    }
}

void InstallLegacyDialogEngineSteps()
{
    AddGameTypeRegistration(&RegisterLegacyDialogTypes);
    InstallDialogChoiceModuleDefaults();
    // Appended rather than set, because the step may already have work of its own that must run
    // first.
    AppendToStep(GameEngine::GetInitializeSteps(), "Dialog Manager", [] {
        // The UI joins the periodic list; the kinds' default sets join the object cache.
        DialogUI::Get();
        CreateDefaultDialogObjectProps();
    });
    GameLoop::Get().GetUpdateSteps().SetAction("Dialogs", [] { DialogManager::Get().Update(); });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    // This step does nothing while the node-graph system is selected, whereas the final shutdown
    // below runs under either system.
    shutdown.SetAction("Clear Legacy Dialogs", &ResetLegacyDialogs);
    shutdown.SetAction("Legacy Dialog System", [] {
        // The UI is reset before the manager shuts down, in the same order as ResetLegacyDialogs.
        DialogUI::Get().Reset();
        DialogManager::Get().Shutdown();
    });
    InstallLegacyDialogHooks();
}
