#pragma once
struct ScriptFunctionListSet;

// Hands the core script API's function lists to the script host. Called once at engine
// start-up (and by tests) before the script state is created; calling it again changes nothing.
void RegisterScriptApiFunctions();
// The core script API's lists in registration order (tools and tests).
ScriptFunctionListSet GetScriptApiFunctionLists();
// Installs the pusher of the store's achievements table and the pause listener that calls the
// scripts' suspend callback.
void InstallStoreScriptHooks();
// Fills the script functions' services from the game window, its render device, the store
// clients and the message pump (the executable at start-up; tests).
void InstallScriptApiServices();
