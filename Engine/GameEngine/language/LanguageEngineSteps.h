#pragma once
// The language area's part of the engine life: its type descriptions, the key callbacks of
// "Game Language" and "Game Language Database", the subtitles' text services and the
// shutdown steps of the current older database. The game executable calls it once, before the
// first engine life.
#include <cstdint>

#include "core/String.h"

void InstallLanguageEngineSteps();
// Requests every description of this area (the type registrar runs it).
void RegisterLanguageTypes();
// Requests the listed containers of language resources and language records.
void RegisterLanguageContainerTypes();
// Puts the key callbacks on the user preferences (the engine's preference bindings step).
void BindLanguagePrefs();
// Installs the subtitles' flag and text routines.
void InstallLanguageSubtitleServices();

// A line's text in the game language: the newer databases first (aliases followed), then the
// current older database; empty when neither holds the id.
String GetLanguageLineText(int32_t lineId);
