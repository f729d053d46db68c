#pragma once
// The dialog model's place in the engine's life: its type descriptions join the start-up
// registration, every dialog follows "Game Language", the note categories empty at shutdown.

// Requests every description of the node-graph dialog model.
void RegisterDialogTypes();
// Binds Dlg::OnGameLanguageChanged to the preference "Game Language" (once).
void BindDialogPrefs();
void InstallDialogEngineSteps();
