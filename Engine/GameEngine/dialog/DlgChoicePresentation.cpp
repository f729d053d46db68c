/*
 * Makes the project's choice presentation set the only parent of the module's own set whenever the
 * preference changes.
 */
#include "dialog/DlgChoicePresentation.h"

#include "platform/EngineSettingKeys.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"

Handle<PropertySet> GetChoicePresentationProps()
{
    static const Symbol kName("module_dlg_choice_presentation.prop");
    return Handle<PropertySet>(kName);
}

void OnChoicePresentationPropsChanged()
{
    Handle<PropertySet> hProject;
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (pPrefs)
        pPrefs->GetKeyValue(EngineKeys::kChoicePresentationProperties, hProject, true);
    // The project set must load before the old parents are cleared, or a bad preference would
    // leave the module set without a parent.
    if (hProject.IsEmpty() || !hProject.GetObject())
        return;
    Handle<PropertySet> hModule = GetChoicePresentationProps();
    PropertySet* pModule = hModule.GetObject();
    if (!pModule)
        return;
    pModule->ClearParents(0);
    pModule->AddParent(hProject, false, true, false);
}
