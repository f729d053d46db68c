#pragma once
// The legacy dialog system's place in the engine's life: its descriptions, the frame step
// "Dialogs", the shutdown steps "Clear Legacy Dialogs" and "Legacy Dialog System", and the hooks
// through which scripts, subtitles and voice lines reach legacy dialog instances.

void RegisterLegacyDialogTypes();
// Scene teardown, new game and load: every legacy run is dropped (unless the node-graph system
// is selected); the dialog UI first.
void ResetLegacyDialogs();
void InstallLegacyDialogHooks();
void InstallLegacyDialogEngineSteps();
