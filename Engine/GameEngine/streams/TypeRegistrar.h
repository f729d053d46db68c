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

// Registrations the engine's order places around the game types, whose routines belong to the
// animation area: the value-mixer creators (after the StateCrc operations), the computed-value
// creators (after the Arithmetic operations, ending the intrinsic step), then, after every game
// type, the handle-mixer creators and the animated-value descriptions. An empty slot is skipped.
struct GameTypeBatchRegistrations
{
    void (*mpValueMixerCreators)() = nullptr;
    void (*mpComputedValueCreators)() = nullptr;
    void (*mpHandleMixerCreators)() = nullptr;
    void (*mpAnimatedValueTypes)() = nullptr;
};
void SetGameTypeBatchRegistrations(const GameTypeBatchRegistrations& batches);
