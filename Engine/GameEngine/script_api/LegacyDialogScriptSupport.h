#pragma once
// Shared by the legacy dialog script functions: resource and chore arguments, instance lookup
// and the director's-comments rule of the texts handed to scripts.
#include "chore/Chore.h"
#include "dialog/DialogResource.h"
#include "dialog/DialogRuntime.h"
#include "lua.hpp"

namespace LegacyDialogScript
{
// A resource argument: a name (its extension added when it has none; a number is read as its
// text), a Symbol or a handle object of that type. Anything else gives the empty handle.
Handle<DialogResource> ReadResource(lua_State* L, int index);
Handle<Chore> ReadChore(lua_State* L, int index);
// The loaded resource, or null when the handle is empty or does not load.
DialogResource* Load(const Handle<DialogResource>& resource);
// The chore when the handle names one that is loaded or loads now.
bool ChoreLoads(const Handle<Chore>& chore);
// The instance an argument names: an explicit nil names the current instance, any other value
// is read as an id.
DialogInstance* ReadInstance(lua_State* L, int index);
// False only when the preferences load and hold "Strip director's comments" as false.
bool StripDirectorsComments();
// The text with its markup removed unless the preference keeps it.
String ForScript(String text);
// Pushes a table of the texts under keys 1..n.
void PushTextTable(lua_State* L, const DCArray<String>& texts);
} // namespace LegacyDialogScript
