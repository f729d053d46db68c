#pragma once
// How the scene code reaches scripts: callbacks by global name, script text, the agent set-up
// callbacks and the collector. Engine values reach scripts through the script host's values
// (agents as their script objects, scenes as handle tables); a pusher installed here goes first.
#include "meta/MetaFwd.h"

#include "core/Ptr.h"
#include "scene/ScenePtr.h"

struct lua_State;
class String;

namespace SceneScript
{
bool HasState();
bool IsGlobalFunction(const char* name);
// A full collection of the script state.
void CollectGarbage();
// Every call below starts a new script thread (the script may wait across frames); a failure
// ends that thread and is reported there.
// Calls the global function, when it exists, with one text argument.
void CallGlobalWithText(const char* function, const String& text);
// Calls the global function, when it exists, with the scene's handle as its argument.
void CallGlobalWithScene(const char* function, Scene* pScene);
// Calls the global function, when it exists, with the agent's table (nil for none).
void CallGlobalWithAgent(const char* function, Agent* pAgent);
// Runs script text as a chunk; results are discarded.
void RunText(const String& text);
// Calls every agent set-up callback with the agent's script table.
void CallAgentSetupCallbacks(Agent* pAgent);

// Tells the script host how to reach agents, their property sets and scenes, and how to read
// and set animation-or-chore values; names agents for the input mappers and answers the
// cursors' rollover questions.
void InstallScriptHooks();

// Pushes one engine value; answers false when it pushed nothing.
using ValuePusher = bool (*)(lua_State* L, void* pValue, MetaClassDescription* pType);
void SetValuePusher(ValuePusher pusher);
bool PushValue(lua_State* L, void* pValue, MetaClassDescription* pType);

// The agent or scene a script value stands for (a script object, a handle table or a name).
Ptr<Agent> ToAgent(lua_State* L, int index);
Ptr<Scene> ToScene(lua_State* L, int index);
} // namespace SceneScript
