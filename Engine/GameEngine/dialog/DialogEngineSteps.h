#pragma once
// The dialog model's place in the engine's life: its type descriptions join the start-up
// registration, every dialog follows "Game Language", the note categories empty at shutdown.

// Requests every description of the node-graph dialog model.
void RegisterDialogTypes();
// Binds Dlg::OnGameLanguageChanged to the preference "Game Language" (once).
void BindDialogPrefs();
void InstallDialogEngineSteps();
// Key callback of "Enable Dialog System 2.0": a true value selects the node-graph system.
void OnEnableDialogSystem2Changed(bool enable);
// Scene teardown, new game and load: every node-graph run stops (when that system is selected),
// else every legacy run.
void ResetDialogsHook();
// Script threads wait on node-graph runs; scene teardown resets them.
void InstallDialogHooks();
