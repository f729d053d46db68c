#pragma once

// Fills the engine-life steps of the event logs: the file manager and store registry at
// initialise (with the session event log), their per-frame update and their shutdown; and the
// save/load manager's steps; adds RegisterSaveTypes to the start-up type registration.
void InstallSaveEngineSteps();

// Describes the event stores and save games and gives their handles a mixer (operation 7).
void RegisterSaveTypes();
