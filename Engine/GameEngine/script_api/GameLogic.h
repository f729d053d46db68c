#pragma once
// The process-wide game-logic property set that rules read and write, and the runtime
// property sets cached by name.
#include "resources/Handle.h"

class PropertySet;
class Symbol;

// The handle rules bind to. Replaced by SetGameLogicAgent; rules bound before keep theirs.
Handle<PropertySet>& GetGameLogicHandle();
// The set cached under the name; an empty runtime set is made and registered when none is.
Handle<PropertySet> GetOrCreateRuntimePropertySet(const Symbol& name);
// Start-up: the game-logic handle becomes "runtime_game_logic.prop", the default set its parent.
void InitGameLogic(const Handle<PropertySet>& defaultGameLogic);
// Removes every parent, then every key, of the game-logic set.
void ClearGameLogicSet();
// Nothing when the set is already a parent (at any depth); otherwise clears the game-logic set
// and adds the set as its parent when both load.
void SetGameLogicParent(const Handle<PropertySet>& parent);
// The agent's properties become the game-logic set.
void SetGameLogicAgent(const Handle<PropertySet>& agentProps);
void SetGameLogicChangedCallback(const String& name);
// Engine shutdown and tests: the handle is dropped.
void ShutdownGameLogic();
