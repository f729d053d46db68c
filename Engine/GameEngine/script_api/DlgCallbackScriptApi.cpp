// Script functions that register global script functions, by name, as callbacks of running
// node-graph dialogs: four dialog-wide lists and the node begin and end tables.
#include "core/CallbackList.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeInstance.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// Strings only: a number is no name here.
String StringOnly(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING)
        return String();
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return String(text, length);
}

// A dialog-wide callback keeps the global's name and looks it up each time it fires, so a
// function defined after the registration is called, and a redefined one calls its new body.
class NamedDlgCallback : public LUAFunction
{
public:
    explicit NamedDlgCallback(const String& name) : mName(name) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const NamedDlgCallback*>(other);
        return o && o->mName == mName;
    }

    void Call(void* value, MetaClassDescription* description) override
    {
        lua_State* L = ScriptManager::GetState();
        if (!L || mName.empty())
            return;
        lua_getglobal(L, mName.c_str());
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return;
        }
        const int function = lua_gettop(L);
        ScriptManager::PushValue(L, value, description);
        ScriptManager::CallFunction(L, function);
    }

    void SetFunctionName(const String& name) override { mName = name; }

private:
    String mName;
};

// No duplicate check: a name added twice is called twice.
int AddCallback(lua_State* L, CallbackList& list)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    list.Add(new NamedDlgCallback(name));
    return 0;
}

int DlgAddCallbackChoicesAvailable(lua_State* L)
{
    return AddCallback(L, DlgManager::ChoicesAvailableCallbacks());
}

int DlgAddCallbackChoicesChanged(lua_State* L)
{
    return AddCallback(L, DlgManager::ChoicesChangedCallbacks());
}

int DlgAddCallbackDialogBegin(lua_State* L)
{
    return AddCallback(L, DlgManager::DialogBeginCallbacks());
}

int DlgAddCallbackDialogEnd(lua_State* L)
{
    return AddCallback(L, DlgManager::DialogEndCallbacks());
}

// A class name that names no class is ignored; an empty function name is stored as it is.
int SetNodeCallback(lua_State* L, void (*set)(int32_t kind, const String& function))
{
    const int32_t kind = DlgScript::ClassIDFromName(StringOnly(L, 2));
    const String function = StringOnly(L, 1);
    lua_settop(L, 0);
    if (kind != 20)
        set(kind, function);
    return 0;
}

int DlgSetCallbackNodeBegin(lua_State* L)
{
    return SetNodeCallback(L, &DlgNodeCallbacks::SetNodeBeginCallback);
}

int DlgSetCallbackNodeEnd(lua_State* L)
{
    return SetNodeCallback(L, &DlgNodeCallbacks::SetNodeEndCallback);
}

const ScriptFunctionRegistration kDlgCallbackFunctions[] = {
    {"DlgAddCallbackChoicesAvailable", DlgAddCallbackChoicesAvailable},
    {"DlgAddCallbackChoicesChanged", DlgAddCallbackChoicesChanged},
    {"DlgAddCallbackDialogBegin", DlgAddCallbackDialogBegin},
    {"DlgAddCallbackDialogEnd", DlgAddCallbackDialogEnd},
    {"DlgSetCallbackNodeBegin", DlgSetCallbackNodeBegin},
    {"DlgSetCallbackNodeEnd", DlgSetCallbackNodeEnd},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgCallbackList, nullptr, kDlgCallbackFunctions);
