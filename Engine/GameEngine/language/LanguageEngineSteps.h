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
// Installs the acting-command parser of silent lines and the style idle of voice lines.
void InstallLanguageActingHooks();

// A line's text in the game language, as the take-sheet converter writes it: the record of that id
// in the loaded newer databases, its own text (an alias is not followed); empty when none holds it.
String GetLanguageLineText(int32_t lineId);
