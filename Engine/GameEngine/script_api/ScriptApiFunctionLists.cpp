// Every function list of the core script API, in registration order.
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

// These are declarations only; each list is defined at global scope in the source file that holds
// its functions. The extern is needed because a const object at namespace scope is otherwise
// private to its own file. The declarations must also stay outside the unnamed namespace below,
// where they would name different objects and fail to link. A new list needs two edits, a
// declaration here and an entry in kScriptApiLists. With the declaration alone the program still
// builds, but nothing in this file hands that list to the script host.
extern const ScriptFunctionList kScriptApiTableList;
extern const ScriptFunctionList kScriptApiEngineList;
extern const ScriptFunctionList kScriptApiEngineMiscList;
extern const ScriptFunctionList kScriptApiPlatformList;
extern const ScriptFunctionList kScriptApiDebugList;
extern const ScriptFunctionList kScriptApiDebugMiscList;
extern const ScriptFunctionList kScriptApiProfilerList;
extern const ScriptFunctionList kScriptApiSqlList;
extern const ScriptFunctionList kScriptApiRegistryList;
// Shows how such a name is filled: ScriptExecScriptApi.cpp builds its table of script names and C
// functions, kExecFunctions, and passes it to SCRIPT_FUNCTION_LIST under exactly this name. A list
// renamed on one side only leaves the address taken below unresolved at link time.
extern const ScriptFunctionList kScriptApiExecList;
extern const ScriptFunctionList kScriptApiHashList;
extern const ScriptFunctionList kScriptApiStringList;
extern const ScriptFunctionList kScriptApiMathList;
extern const ScriptFunctionList kScriptApiContainerList;
extern const ScriptFunctionList kScriptApiReflectionList;
extern const ScriptFunctionList kScriptApiIdleList;
extern const ScriptFunctionList kScriptApiRulesList;
extern const ScriptFunctionList kScriptApiGameLogicList;
extern const ScriptFunctionList kScriptApiViewportList;
extern const ScriptFunctionList kScriptApiDeveloperList;
extern const ScriptFunctionList kScriptApiInputList;
extern const ScriptFunctionList kScriptApiWalkAnimatorList;
extern const ScriptFunctionList kScriptApiControllerList;
extern const ScriptFunctionList kScriptApiChoreList;
extern const ScriptFunctionList kScriptApiChoreAttachmentList;
extern const ScriptFunctionList kScriptApiChoreKeysList;
extern const ScriptFunctionList kScriptApiAudioList;
extern const ScriptFunctionList kScriptApiAnimationList;
extern const ScriptFunctionList kScriptApiSoundList;
extern const ScriptFunctionList kScriptApiAgentStateList;
extern const ScriptFunctionList kScriptApiStyleMapList;
extern const ScriptFunctionList kScriptApiSceneControlList;
extern const ScriptFunctionList kScriptApiSceneQueryList;
extern const ScriptFunctionList kScriptApiCameraList;
extern const ScriptFunctionList kScriptApiPhysicsList;
extern const ScriptFunctionList kScriptApiAgentList;
extern const ScriptFunctionList kScriptApiAgentPlacementList;
extern const ScriptFunctionList kScriptApiAgentScreenList;
extern const ScriptFunctionList kScriptApiAgentPropertyList;
extern const ScriptFunctionList kScriptApiNetworkList;
extern const ScriptFunctionList kScriptApiEventLogList;
extern const ScriptFunctionList kScriptApiSaveList;
extern const ScriptFunctionList kScriptApiPropertyList;
extern const ScriptFunctionList kScriptApiRenderList;
extern const ScriptFunctionList kScriptApiMeshTextureList;
extern const ScriptFunctionList kScriptApiDlgRunList;
extern const ScriptFunctionList kScriptApiDlgCallbackList;
extern const ScriptFunctionList kScriptApiDlgChoiceList;
extern const ScriptFunctionList kScriptApiDlgNavigationList;
extern const ScriptFunctionList kScriptApiDlgQueryList;
extern const ScriptFunctionList kScriptApiDlgContentList;
extern const ScriptFunctionList kScriptApiDlgEditList;
extern const ScriptFunctionList kScriptApiDlgPreloadList;
// legacy dialog functions
extern const ScriptFunctionList kScriptApiLegacyDialogRunList;
extern const ScriptFunctionList kScriptApiLegacyDialogCallbackList;
extern const ScriptFunctionList kScriptApiLegacyDialogInstanceQueryList;
extern const ScriptFunctionList kScriptApiLegacyDialogResourceQueryList;
extern const ScriptFunctionList kScriptApiLegacyDialogChoreList;
extern const ScriptFunctionList kScriptApiCloudList;
extern const ScriptFunctionList kScriptApiFileList;
extern const ScriptFunctionList kScriptApiResourceNameList;
extern const ScriptFunctionList kScriptApiInstallList;
extern const ScriptFunctionList kScriptApiMailList;
// navigation, render and cursor functions
extern const ScriptFunctionList kScriptApiNavCamList;
extern const ScriptFunctionList kScriptApiWalkBoxList;
extern const ScriptFunctionList kScriptApiPathAgentList;
extern const ScriptFunctionList kScriptApiRolloverList;
extern const ScriptFunctionList kScriptApiCursorList;
extern const ScriptFunctionList kScriptApiRenderSettingList;
extern const ScriptFunctionList kScriptApiShaderList;
extern const ScriptFunctionList kScriptApiOverlayParticleList;
// text object, language and subtitle functions
extern const ScriptFunctionList kScriptApiTextList;
extern const ScriptFunctionList kScriptApiLanguageList;
extern const ScriptFunctionList kScriptApiSubtitleList;
// console-profile, platform service and resource functions
extern const ScriptFunctionList kScriptApiConsoleProfileList;
extern const ScriptFunctionList kScriptApiPlatformServiceList;
extern const ScriptFunctionList kScriptApiResourceList;
extern const ScriptFunctionList kScriptApiResourceSetList;
// The two installers are declared by hand here instead of through a header, so the compiler cannot
// compare these lines with the definitions. A change to the name or the parameters shows up only
// when linking. Both must stay in the global namespace, as InstallStoreScriptHooks does in
// ScriptApiRegistration.h.
void InstallContainerScriptHook();
void InstallControllerScriptHooks();

namespace {

// Holds pointers, not the lists themselves, so the array needs nothing but the addresses of the
// lists. Those are link-time constants, which means the array is ready before any constructor of a
// global object runs, whatever the order of the source files. The order of the entries is the
// order in which the host receives the lists. It mirrors the declarations above, group by group,
// which makes a missing entry easy to spot. Nothing here checks for a list entered twice.
const ScriptFunctionList* const kScriptApiLists[] = {
    &kScriptApiTableList,
    &kScriptApiEngineList,
    &kScriptApiEngineMiscList,
    &kScriptApiPlatformList,
    &kScriptApiDebugList,
    &kScriptApiDebugMiscList,
    &kScriptApiProfilerList,
    &kScriptApiSqlList,
    &kScriptApiRegistryList,
    &kScriptApiExecList,
    &kScriptApiHashList,
    &kScriptApiStringList,
    &kScriptApiMathList,
    &kScriptApiContainerList,
    &kScriptApiReflectionList,
    &kScriptApiIdleList,
    &kScriptApiRulesList,
    &kScriptApiGameLogicList,
    &kScriptApiViewportList,
    &kScriptApiDeveloperList,
    &kScriptApiInputList,
    &kScriptApiWalkAnimatorList,
    &kScriptApiControllerList,
    &kScriptApiChoreList,
    &kScriptApiChoreAttachmentList,
    &kScriptApiChoreKeysList,
    &kScriptApiAudioList,
    &kScriptApiAnimationList,
    &kScriptApiSoundList,
    &kScriptApiAgentStateList,
    &kScriptApiStyleMapList,
    &kScriptApiSceneControlList,
    &kScriptApiSceneQueryList,
    &kScriptApiCameraList,
    &kScriptApiPhysicsList,
    &kScriptApiAgentList,
    &kScriptApiAgentPlacementList,
    &kScriptApiAgentScreenList,
    &kScriptApiAgentPropertyList,
    &kScriptApiNetworkList,
    &kScriptApiEventLogList,
    &kScriptApiSaveList,
    &kScriptApiPropertyList,
    &kScriptApiRenderList,
    &kScriptApiMeshTextureList,
    &kScriptApiDlgRunList,
    &kScriptApiDlgCallbackList,
    &kScriptApiDlgChoiceList,
    &kScriptApiDlgNavigationList,
    &kScriptApiDlgQueryList,
    &kScriptApiDlgContentList,
    &kScriptApiDlgEditList,
    &kScriptApiDlgPreloadList,
    // legacy dialog functions
    &kScriptApiLegacyDialogRunList,
    &kScriptApiLegacyDialogCallbackList,
    &kScriptApiLegacyDialogInstanceQueryList,
    &kScriptApiLegacyDialogResourceQueryList,
    &kScriptApiLegacyDialogChoreList,
    &kScriptApiCloudList,
    &kScriptApiFileList,
    &kScriptApiResourceNameList,
    &kScriptApiInstallList,
    &kScriptApiMailList,
    // navigation, render and cursor functions
    &kScriptApiNavCamList,
    &kScriptApiWalkBoxList,
    &kScriptApiPathAgentList,
    &kScriptApiRolloverList,
    &kScriptApiCursorList,
    &kScriptApiRenderSettingList,
    &kScriptApiShaderList,
    &kScriptApiOverlayParticleList,
    // text object, language and subtitle functions
    &kScriptApiTextList,
    &kScriptApiLanguageList,
    &kScriptApiSubtitleList,
    // console-profile, platform service and resource functions
    &kScriptApiConsoleProfileList,
    &kScriptApiPlatformServiceList,
    &kScriptApiResourceList,
    &kScriptApiResourceSetList,
};

} // namespace

// Reads only constant data, so it can be called before or after RegisterScriptApiFunctions and has
// no effect on registration. The array behind the result has static storage and stays valid for
// the whole run.
ScriptFunctionListSet GetScriptApiFunctionLists()
{
    // The count is worked out by the compiler, so a new entry is included without further edits.
    // With 8-byte pointers the 78 entries take 624 bytes, and 624 / 8 gives 78.
    return {kScriptApiLists, sizeof(kScriptApiLists) / sizeof(kScriptApiLists[0])};
}

// Puts the hooks and callback steps in place first and hands over the function lists last. The
// body keeps no flag of its own, so the promise that a second call changes nothing rests on the
// calls it makes; a step added here must bear being repeated too.
void RegisterScriptApiFunctions()
{
    InstallContainerScriptHook();
    InstallControllerScriptHooks();
    InstallStoreScriptHooks();
    // Ties the callbacks that scripts can bind to the shutdown of the engine and of the script
    // state. Done here, it is in place before a script has had the chance to bind one.
    ScriptApiState::InstallEngineCallbackSteps();
    // Built from the same array and count as the result of GetScriptApiFunctionLists, so tools and
    // tests see exactly what the host is given. Change both together.
    ScriptManager::AddFunctionLists({kScriptApiLists, sizeof(kScriptApiLists) / sizeof(kScriptApiLists[0])});
}
