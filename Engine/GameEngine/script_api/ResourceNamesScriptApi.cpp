// Script functions that turn resources and address texts into other forms and list the
// resources of all mounted locations, or of one, by a file-name mask. They change nothing.
#include "core/Console.h"
#include "lua.hpp"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceRoots.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "streams/ResourceAddressRegistry.h"

using namespace ScriptArgs;

namespace {

// A failure the script can see only as nil: the argument and where the script stood.
void Note(const char* function, const String& argument)
{
    ConsolePrintf("%s: %s %s\n", function, argument.c_str(), ScriptManager::GetScriptLocation().c_str());
}

// The argument as text for console notes: a Symbol is turned into its registered name, anything
// else is read as a string. Callers take it before they clear the stack.
String ArgumentText(lua_State* L, int index)
{
    if (ScriptManager::IsSymbol(L, index))
        return ResourceAddressRegistry::GetNameText(ScriptManager::ToSymbol(L, index));
    return Str(L, index);
}

// The handle's info when its object is present or a pending load completes now.
HandleObjectInfo* AvailableInfo(lua_State* L, int index)
{
    HandleBase handle = ScriptManager::ToHandle(L, index);
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    if (!info)
        return nullptr;
    // The object pointer is tested only after a pending load has had its chance to finish, so a
    // resource still waiting in the queue counts as available. Without this step it would be
    // reported as a failure.
    info->EnsureIsLoadedIfPending();
    return info->GetObjectPointer() ? info : nullptr;
}

// Answers the concrete address of a resource whose object is available, or nil with a console
// note. It may therefore complete a pending load, which ResourceResolveURLToConcrete does not ask
// for.
int ResourceGetURL(lua_State* L)
{
    const String argument = ArgumentText(L, 1);
    HandleObjectInfo* info = AvailableInfo(L, 1);
    const ResourceAddress address = info ? ResourceAddressResolveToConcrete(info->GetResourceAddress()) : ResourceAddress();
    lua_settop(L, 0);
    if (!info)
    {
        Note("ResourceGetURL", argument);
        lua_pushnil(L);
        return 1;
    }
    PushString(L, ResourceAddressAsString(address));
    return 1;
}

// Asks the resource's concrete location for the name it keeps the object under. Nil covers two
// cases: the object is not available, or its info has no concrete location.
int ResourceGetName(lua_State* L)
{
    const String argument = ArgumentText(L, 1);
    HandleObjectInfo* info = AvailableInfo(L, 1);
    ResourceConcreteLocation* location = info ? info->GetConcreteLocation().Get() : nullptr;
    const String name = location ? location->GetResourceName(info->GetObjectName()) : String();
    lua_settop(L, 0);
    if (!location)
    {
        Note("ResourceGetName", argument);
        lua_pushnil(L);
        return 1;
    }
    PushString(L, name);
    return 1;
}

// Works on the address text alone, without a handle or an object.
int ResourceResolveURLToConcrete(lua_State* L)
{
    const String text = Str(L, 1);
    lua_settop(L, 0);
    const ResourceAddress resolved = ResourceAddressResolveToConcrete(ParseResourceAddress(text));
    // An address without a scheme is the sign that the text could not be parsed or resolved.
    if (resolved.GetScheme() == eResourceScheme_None)
    {
        Note("ResourceResolveURLToConcrete", text);
        lua_pushnil(L);
        return 1;
    }
    PushString(L, ResourceAddressAsString(resolved));
    return 1;
}

// Leaves a note and answers nil for every argument.
int ResourceGetURLAsLocal(lua_State* L)
{
    const String argument = ArgumentText(L, 1);
    lua_settop(L, 0);
    Note("ResourceGetURLAsLocal", argument);
    lua_pushnil(L);
    return 1;
}

// Leaves one array on the stack, counted from 1 in the set's own order. An empty set gives an
// empty table, not nil.
void PushSymbols(lua_State* L, const ResourceSymbolSet& symbols)
{
    lua_createtable(L, int(symbols.size()), 0);
    int index = 1;
    for (const Symbol& symbol : symbols)
    {
        ScriptManager::PushSymbol(L, symbol);
        lua_rawseti(L, -2, index++);
    }
}

// The counterpart of PushSymbols for names as strings, with the same numbering and the same empty
// table for an empty set.
void PushNames(lua_State* L, const ResourceNameSet& names)
{
    lua_createtable(L, int(names.size()), 0);
    int index = 1;
    for (const String& name : names)
    {
        PushString(L, name);
        lua_rawseti(L, -2, index++);
    }
}

int ResourceGetSymbols(lua_State* L)
{
    // The mask is taken into a String first, because Lua may collect its own copy of the text once
    // the stack is cleared.
    const String mask = Str(L, 1);
    lua_settop(L, 0);
    ResourceSymbolSet symbols;
    GetResourceSymbols(symbols, &mask);
    PushSymbols(L, symbols);
    return 1;
}

// Like ResourceGetSymbols, but answers readable names in place of Symbols.
int ResourceGetNames(lua_State* L)
{
    const String mask = Str(L, 1);
    lua_settop(L, 0);
    ResourceNameSet names;
    GetResourceNames(names, &mask);
    PushNames(L, names);
    return 1;
}

// The location named by argument 1; a "ScriptError" report naming it when there is none.
Ptr<ResourceLogicalLocation> LocationArgument(lua_State* L)
{
    // Reporting does not end the call: a null location is returned, and the callers must test it
    // before use.
    const Symbol name = ScriptManager::ToSymbol(L, 1);
    Ptr<ResourceLogicalLocation> location = FindLogicalLocation(name);
    if (!location)
        ScriptManager::ReportLine("ScriptError", "no resource location %s", ResourceAddressRegistry::GetNameText(name).c_str());
    return location;
}

// Lists the resources of a single location. An unknown location is reported and then answers an
// empty table, so a script can loop over the result without testing for nil.
int ResourceLocationGetSymbols(lua_State* L)
{
    Ptr<ResourceLogicalLocation> location = LocationArgument(L);
    const String mask = Str(L, 2);
    lua_settop(L, 0);
    ResourceSymbolSet symbols;
    if (location)
        location->GetResourceSymbols(symbols, &mask);
    PushSymbols(L, symbols);
    return 1;
}

int ResourceLocationGetNames(lua_State* L)
{
    // Both arguments are fetched before the stack is cleared; the Ptr holds the location for the
    // query that follows.
    Ptr<ResourceLogicalLocation> location = LocationArgument(L);
    const String mask = Str(L, 2);
    lua_settop(L, 0);
    ResourceNameSet names;
    if (location)
        location->GetResourceNames(names, &mask);
    PushNames(L, names);
    return 1;
}

// The names scripts call. The two ResourceLocation entries take the location first and the mask
// second; ResourceGetSymbols and ResourceGetNames take the mask alone.
const ScriptFunctionRegistration kResourceNameFunctions[] = {
    {"ResourceGetURL", ResourceGetURL},
    {"ResourceGetName", ResourceGetName},
    {"ResourceResolveURLToConcrete", ResourceResolveURLToConcrete},
    {"ResourceGetURLAsLocal", ResourceGetURLAsLocal},
    {"ResourceGetSymbols", ResourceGetSymbols},
    {"ResourceGetNames", ResourceGetNames},
    {"ResourceLocationGetSymbols", ResourceLocationGetSymbols},
    {"ResourceLocationGetNames", ResourceLocationGetNames},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiResourceNameList, nullptr, kResourceNameFunctions);
