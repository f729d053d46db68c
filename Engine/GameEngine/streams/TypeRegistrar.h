#pragma once
// Start-up registration of the game's type descriptions, so that data naming a type by symbol
// finds it before any code of that type has run. Called once per engine start, on the main
// thread, before anything is loaded by name; again after a restart resets the descriptions.
void RegisterGameTypes();
