#pragma once
// Designer-written game logic: when a rule's conditions hold its actions are applied, otherwise
// its else-actions, unless the rule is switched off in its runtime set. `Rules` is the "rules"
// resource: named rules executed together in name order.
#include <cstdint>

#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"
#include "script/LogicGroup.h"

class PropertySet;

class Rule
{
public:
    enum : uint32_t
    {
        eFlag_Default = 0x3,
        eFlag_RunOnce = 0x20,
        eFlag_NoRuntimeSet = 0x40,
    };

    Rule();
    // The copy is bound to the same logic set as the original.
    Rule(const Rule& other);
    Rule& operator=(const Rule& other);

    bool IsActive();
    void Deactivate();
    bool TestConditions();
    bool PerformActions();
    bool PerformElse();
    void Execute();
    bool IsEmpty() const;
    void ClearLogic();
    void BindPropertySet(const Handle<PropertySet>& gameLogic);

    // The runtime-set key that switches a rule off.
    static const Symbol& InactiveKey();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ScriptLock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Handle<PropertySet> mhLogicProps;
    String mName;
    String mRuntimePropName;
    String mAgentCategory;
    Flags mFlags;
    int32_t mScriptLockCount = 0;
    Handle<PropertySet> mhRuntimeProps;
    LogicGroup mConditions;
    LogicGroup mActions;
    LogicGroup mElse;

private:
    bool PerformGroup(LogicGroup& group, const char* what);
};

class Rules
{
public:
    enum : uint32_t
    {
        eFlag_Inactive = 0x1,
    };
    using RuleMap = Map<String, Rule*>;

    Rules();
    // A copy owns copies of the rules.
    Rules(const Rules& other);
    Rules& operator=(const Rules& other);
    ~Rules();

    void BindPropertySet(const Handle<PropertySet>& gameLogic);
    void SetActive(bool active);
    void Execute();
    void ClearRules();
    // Stores the rule under the name, replacing (and freeing) one held there; the map owns it.
    void AddRule(const String& name, Rule* pRule);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Flags mFlags;
    Handle<PropertySet> mhLogicProps;
    RuleMap mRuleMap;
};

META_DESCRIBED(Rule);
META_DESCRIBED(Rules);
META_DESCRIBED(Map<String, Rule*>);
