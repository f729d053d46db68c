/*
 * Turns script arguments into resource handles and dialog instances, and prepares texts that go
 * back to scripts. Both resource readers share one template, which deals with numbers and absent
 * arguments before the script library converts the rest. The load checks test a handle for empty
 * before they ask for its object.
 */
#include "script_api/LegacyDialogScriptSupport.h"

#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace LegacyDialogScript
{
namespace
{
template <class T>
Handle<T> ReadHandle(lua_State* L, int index)
{
    // A number names the resource by its text; the library's own conversion would change the
    // argument in place.
    if (lua_type(L, index) == LUA_TNUMBER)
    {
        // lua_tostring changes the slot it reads, so it works on a copy: 12 becomes "12" there
        // while the argument stays a number.
        lua_pushvalue(L, index);
        lua_tostring(L, -1);
        Handle<T> handle = ScriptManager::ToHandle<T>(L, lua_gettop(L));
        lua_pop(L, 1);
        return handle;
    }
    // Only an absent argument stops here; an explicit nil goes on to the conversion.
    if (lua_type(L, index) == LUA_TNONE)
        return Handle<T>();
    // The conversion notes a value that names no resource, or a handle object of another type.
    return ScriptManager::ToHandle<T>(L, index);
}
} // namespace

Handle<DialogResource> ReadResource(lua_State* L, int index)
{
    return ReadHandle<DialogResource>(L, index);
}

Handle<Chore> ReadChore(lua_State* L, int index)
{
    return ReadHandle<Chore>(L, index);
}

DialogResource* Load(const Handle<DialogResource>& resource)
{
    return resource.IsEmpty() ? nullptr : resource.GetObject();
}

bool ChoreLoads(const Handle<Chore>& chore)
{
    return !chore.IsEmpty() && chore.GetObject() != nullptr;
}

DialogInstance* ReadInstance(lua_State* L, int index)
{
    DialogManager& manager = DialogManager::Get();
    // An absent argument is not nil, so it is read as an id.
    if (lua_type(L, index) == LUA_TNIL)
        return manager.GetCurrentInstance();
    return manager.GetDialogInstance(ScriptArgs::Int(L, index));
}

bool StripDirectorsComments()
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return true;
    bool strip = true;
    if (!pPrefs->GetKeyValue<bool>(Symbol("Strip director's comments"), strip, true))
        return true;
    return strip;
}

String ForScript(String text)
{
    // The parameter is a copy, so the caller's text keeps its markup.
    if (StripDirectorsComments())
        text.StripMarkup();
    return text;
}

void PushTextTable(lua_State* L, const DCArray<String>& texts)
{
    lua_createtable(L, texts.GetSize(), 0);
    for (int32_t i = 0; i < texts.GetSize(); ++i)
    {
        ScriptArgs::PushString(L, texts[i]);
        // Pops the text; the table is below it at -2. Index 0 goes to key 1.
        lua_rawseti(L, -2, i + 1);
    }
}
} // namespace LegacyDialogScript
