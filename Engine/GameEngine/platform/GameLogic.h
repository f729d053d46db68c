#pragma once
// The game logic: the story variables scripts and rules read and change, kept in the
// in-memory set "runtime_game_logic.prop" whose one parent is the selected game-logic set.
#include "core/String.h"

class PropertySet;
template <class T>
class Handle;

// Engine initialise, after the preferences are loaded: the run-time set, then the default
// selection from "Default Game Logic Properties".
void InitGameLogic();
// Engine shutdown, before the object cache goes: the handle is emptied so that no record of a
// destroyed table is released later.
void ClearGameLogicHandle();
// Selects a set: nothing when it already is the game-logic set or one of its ancestors;
// otherwise the selection is cleared and the set added as the parent.
void GameLogicSet(const Handle<PropertySet>& set);
// Removes every parent and every key (with its callbacks) of the game-logic set.
void GameLogicClear();
// The game logic becomes the given set itself (an agent's own property set).
void GameLogicSetAgentProps(const Handle<PropertySet>& agentProps);
// The game-logic handle (empty before initialise).
Handle<PropertySet>& GetGameLogicHandle();
// "Default Game Logic Properties" from the preferences; created there as "" when missing.
String GetDefaultGameLogicName();
