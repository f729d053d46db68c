// Script functions named after editing operations on a node-graph dialog. This engine edits no
// dialog from scripts: each reads its arguments, resolves the dialog (and the object argument 2
// names, which loads the dialog) and answers a fixed value.
#include <initializer_list>

#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// The kinds of argument ReadFurther can read. Each picks one reader, so a new kind needs its own
// case in that switch.
enum class Arg
{
    eText,
    eBool,
    eInt,
    eNumber,
};

// Reads the arguments after the reference, in order, as the kinds given; the values are not used.
void ReadFurther(lua_State* L, std::initializer_list<Arg> kinds)
{
    // Arguments 1 and 2 name the dialog and the object in it, so the rest start at 3. For the
    // kinds text, text, bool the calls read 3 and 4 as text and 5 as a boolean.
    int index = 3;
    for (Arg kind : kinds)
    {
        switch (kind)
        {
        case Arg::eText: (void)ScriptManager::ToStringAny(L, index); break;
        case Arg::eBool: (void)ScriptArgs::Bool(L, index); break;
        case Arg::eInt: (void)ScriptArgs::Int(L, index); break;
        case Arg::eNumber: (void)ScriptArgs::Number(L, index); break;
        }
        ++index;
    }
}

// Clears the stack before pushing, so the script gets exactly one value and none of its arguments
// back. In a Lua condition nil and false act alike, but a comparison with nil or false tells them
// apart, so the flag matters to scripts.
int Finish(lua_State* L, bool pushFalse)
{
    lua_settop(L, 0);
    if (pushFalse)
        lua_pushboolean(L, 0);
    else
        lua_pushnil(L);
    return 1;
}

// The common path of most functions here: resolve the object, read the remaining arguments,
// answer. What ReadObject finds is dropped, so the answer is the same whether or not the object
// exists.
int Edit(lua_State* L, std::initializer_list<Arg> kinds, bool pushFalse)
{
    (void)DlgScript::ReadObject(L, 1, 2);
    ReadFurther(L, kinds);
    return Finish(L, pushFalse);
}

// The only one that leaves the dialog unloaded: its argument 2 is a text, not a reference.
int DlgAddNode(lua_State* L)
{
    (void)DlgScript::ReadDlg(L, 1);
    (void)ScriptManager::ToStringAny(L, 2);
    (void)ScriptManager::ToStringAny(L, 3);
    (void)ScriptManager::ToStringAny(L, 4);
    // The answer is nil, as no node is created whose ID could be returned.
    return Finish(L, false);
}

int DlgInsertNode(lua_State* L)
{
    // The count is taken before anything is read, so it is the number of arguments the script
    // passed. The third is optional and is read only when present; nil passed explicitly still
    // counts as present.
    const bool third = lua_gettop(L) > 2;
    (void)DlgScript::ReadObject(L, 1, 2);
    if (third)
        ReadFurther(L, {Arg::eText});
    return Finish(L, false);
}

// The one function going through Edit that answers nil; the others answer false.
int DlgTextNodeSetText(lua_State* L)
{
    return Edit(L, {Arg::eText}, false);
}

// Takes two texts, arguments 3 and 4.
int DlgSetJumpData(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText}, true);
}

int DlgSetChore(lua_State* L)
{
    return Edit(L, {Arg::eText}, true);
}

// The boolean comes last, as argument 5, after two texts.
int DlgSetBoolRuleCondition(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText, Arg::eBool}, true);
}

int DlgNodeSetBoolRuleVisibility(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText, Arg::eBool}, true);
}

int DlgNodeSetScriptRuleVisibility(lua_State* L)
{
    return Edit(L, {Arg::eText}, true);
}

// Differs from the boolean and float forms only in how argument 5 is read, here as an integer.
int DlgNodeSetIntRuleVisibility(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText, Arg::eInt}, true);
}

// Argument 5 is read as a number, so a fraction is a valid value here.
int DlgNodeSetFloatRuleVisibility(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText, Arg::eNumber}, true);
}

int DlgSetNodeName(lua_State* L)
{
    return Edit(L, {Arg::eText}, true);
}

int DlgSetScriptText(lua_State* L)
{
    return Edit(L, {Arg::eText}, true);
}

int DlgAddExchangeText(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText}, true);
}

// The only further argument is a number, at index 3, with no text before it.
int DlgSetTimeCondition(lua_State* L)
{
    return Edit(L, {Arg::eNumber}, true);
}

int DlgSetSequenceNodeData(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText}, true);
}

int DlgSetSequenceNodeConditionalData(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText}, true);
}

int DlgSetConditionNodeConditionalData(lua_State* L)
{
    return Edit(L, {Arg::eText, Arg::eText}, true);
}

// Argument 3 is read as a boolean, unlike the two sequence functions above, which take texts.
int DlgForceSequenceNodeConditional(lua_State* L)
{
    return Edit(L, {Arg::eBool}, true);
}

// The strings are the names scripts call. A function that is defined above but not entered here
// cannot be reached through this table.
const ScriptFunctionRegistration kDlgEditFunctions[] = {
    {"DlgAddNode", DlgAddNode},
    {"DlgInsertNode", DlgInsertNode},
    {"DlgTextNodeSetText", DlgTextNodeSetText},
    {"DlgSetJumpData", DlgSetJumpData},
    {"DlgSetChore", DlgSetChore},
    {"DlgSetBoolRuleCondition", DlgSetBoolRuleCondition},
    {"DlgNodeSetBoolRuleVisibility", DlgNodeSetBoolRuleVisibility},
    {"DlgNodeSetScriptRuleVisibility", DlgNodeSetScriptRuleVisibility},
    {"DlgNodeSetIntRuleVisibility", DlgNodeSetIntRuleVisibility},
    {"DlgNodeSetFloatRuleVisibility", DlgNodeSetFloatRuleVisibility},
    {"DlgSetNodeName", DlgSetNodeName},
    {"DlgSetScriptText", DlgSetScriptText},
    {"DlgAddExchangeText", DlgAddExchangeText},
    {"DlgSetTimeCondition", DlgSetTimeCondition},
    {"DlgSetSequenceNodeData", DlgSetSequenceNodeData},
    {"DlgSetSequenceNodeConditionalData", DlgSetSequenceNodeConditionalData},
    {"DlgSetConditionNodeConditionalData", DlgSetConditionNodeConditionalData},
    {"DlgForceSequenceNodeConditional", DlgForceSequenceNodeConditional},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgEditList, nullptr, kDlgEditFunctions);
