// Script functions that run rules and rule sets and choose the game-logic property set.
#include "lua.hpp"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script/Rule.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptObjectArgs.h"

using namespace ScriptArgs;

namespace {

// The rule set behind the argument, converted as every resource argument is (the extension
// "rules" added to a name whose last part has none); another resource type is none.
Rules* ToRules(lua_State* L, int index)
{
    MetaClassDescription* pRulesType = GetMetaClassDescription<Rules>();
    HandleBase handle = ScriptManager::ToHandleOfType(L, index, pRulesType);
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // The type is compared before the cast below, because static_cast makes no check of its own.
    // An argument that names no resource has no info and ends here too, without a report from this
    // function.
    if (!pInfo || pInfo->GetType() != pRulesType)
        return nullptr;
    return static_cast<Rules*>(ScriptObjectArgs::UseHandleObject(pInfo));
}

// The rule behind a script object holding a rule or a handle to a rule resource.
Rule* ToRule(lua_State* L, int index)
{
    MetaClassDescription* pRuleType = GetMetaClassDescription<Rule>();
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, false, "rule");
    if (!object)
        return nullptr;
    // A script object can hold a handle to a rule or the rule itself. Each form gets its own type
    // check before its cast, and a mismatch is reported as a wrong argument and gives null.
    if (object->IsHandleObject())
    {
        HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
        if (!pInfo || pInfo->GetType() != pRuleType)
        {
            ScriptManager::WrongArgument(L, index, "rule");
            return nullptr;
        }
        return static_cast<Rule*>(ScriptObjectArgs::UseHandleObject(pInfo));
    }
    if (object->GetType() != pRuleType)
    {
        ScriptManager::WrongArgument(L, index, "rule");
        return nullptr;
    }
    return static_cast<Rule*>(object->GetObject());
}

// Reads its argument and has no other effect; the script gets no result.
int RulesEdit(lua_State* L)
{
    (void)Str(L, 1);
    lua_settop(L, 0);
    return 0;
}

// Both arguments are read and dropped, so no filter is added.
int RulesAddAgentSelectionFilter(lua_State* L)
{
    (void)Str(L, 1);
    (void)Str(L, 2);
    lua_settop(L, 0);
    return 0;
}

int RulesSetActive(lua_State* L)
{
    Rules* pRules = ToRules(L, 1);
    bool active = Bool(L, 2);
    lua_settop(L, 0);
    // An argument that is not a rule set makes the call do nothing, as in RulesExecute.
    if (pRules)
        pRules->SetActive(active);
    return 0;
}

int RulesExecute(lua_State* L)
{
    Rules* pRules = ToRules(L, 1);
    lua_settop(L, 0);
    if (pRules)
        pRules->Execute();
    return 0;
}

int RuleExecute(lua_State* L)
{
    Rule* pRule = ToRule(L, 1);
    lua_settop(L, 0);
    if (pRule)
        pRule->Execute();
    return 0;
}

int RuleTestCondition(lua_State* L)
{
    Rule* pRule = ToRule(L, 1);
    lua_settop(L, 0);
    // A null rule gives false without testing anything, so false can mean failed conditions or a
    // bad argument.
    lua_pushboolean(L, pRule && pRule->TestConditions());
    return 1;
}

// Runs the actions without a call to TestConditions here; a script that wants the check first can
// use RuleTestCondition.
int RulePerformActions(lua_State* L)
{
    Rule* pRule = ToRule(L, 1);
    lua_settop(L, 0);
    if (pRule)
        pRule->PerformActions();
    return 0;
}

int GameLogicClearScript(lua_State* L)
{
    lua_settop(L, 0);
    GameLogicClear();
    return 0;
}

int GameLogicSetScript(lua_State* L)
{
    Handle<PropertySet> set = ScriptManager::ToPropertySetHandle(L, 1);
    lua_settop(L, 0);
    GameLogicSet(set);
    return 0;
}

int GameLogicGetScript(lua_State* L)
{
    lua_settop(L, 0);
    // When the push fails, the stack is cleared again before nil is pushed, so nothing left over
    // can be taken for the result. Either way the script gets exactly one value.
    if (!ScriptManager::PushHandleTable(L, GetGameLogicHandle()))
    {
        lua_settop(L, 0);
        lua_pushnil(L);
    }
    return 1;
}

int GameLogicSetAgent(lua_State* L)
{
    void* pAgent = ScriptManager::ToAgentObject(L, 1);
    lua_settop(L, 0);
    // The agent is an untyped pointer here, and its properties are reached through an engine hook
    // that may not be set. Without the agent or the hook, the current game-logic set stays as it
    // was.
    auto getProps = ScriptManager::GetEngineHooks().GetAgentProps;
    if (pAgent && getProps)
        GameLogicSetAgentProps(Handle<PropertySet>(getProps(pAgent)));
    return 0;
}

// The callback name is read but not stored, so calling this registers nothing.
int GameLogicSetChangedCallback(lua_State* L)
{
    (void)Str(L, 1);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRegistration kRulesFunctions[] = {
    {"RulesEdit", RulesEdit},
    {"RulesAddAgentSelectionFilter", RulesAddAgentSelectionFilter},
    {"RulesSetActive", RulesSetActive},
    {"RulesExecute", RulesExecute},
    {"RuleExecute", RuleExecute},
    {"RuleTestCondition", RuleTestCondition},
    {"RulePerformActions", RulePerformActions},
};

// The script names lack the Script ending of some C++ functions, which keeps those apart from
// engine functions such as GameLogicClear and GameLogicSet.
const ScriptFunctionRegistration kGameLogicFunctions[] = {
    {"GameLogicClear", GameLogicClearScript},
    {"GameLogicSet", GameLogicSetScript},
    {"GameLogicGet", GameLogicGetScript},
    {"GameLogicSetAgent", GameLogicSetAgent},
    {"GameLogicSetChangedCallback", GameLogicSetChangedCallback},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRulesList, nullptr, kRulesFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiGameLogicList, nullptr, kGameLogicFunctions);
