#pragma once
// Start-up registration of the game's type descriptions, so that data naming a type by symbol
// finds it before any code of that type has run. Called once per engine start, on the main
// thread, before anything is loaded by name; again after a restart resets the descriptions.
void RegisterGameTypes();

// Areas above this one add a routine that requests the descriptions of their listed types
// (input records from engine life; the records of script, scene, render, animation, chore,
// language, dialog and save from each area's install step). Each runs in every
// RegisterGameTypes after the types listed here, in the order added; adding a routine that is
// already there does nothing.
void AddGameTypeRegistration(void (*registerTypes)());
