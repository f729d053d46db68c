/*
 * Runs named rules, each testing conditions against the game-logic property set and then
 * performing either its actions or its else-actions, and saves them in meta streams. Whether a
 * rule may still run is kept outside the rule object, as a flag in a runtime property set that is
 * looked up by name when the rule is read. A container owns the rules through pointers, copies
 * them deeply and executes them in turn. Reading rebuilds each rule's links to the game-logic and
 * runtime sets, since the rule's own description does not list those handles.
 */
#include "script/Rule.h"

#include "core/Console.h"
#include "core/NeverDestroyed.h"
#include "meta/MetaOperations.h"
#include "meta/Set.h"
#include "resources/PropertySet.h"
#include "platform/GameLogic.h"
#include "resources/RuntimePropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

// Built on first call, so no other static initialiser can reach the key before it exists.
const Symbol& Rule::InactiveKey()
{
    static const Symbol sKey("Inactive");
    return sKey;
}

Rule::Rule()
    : mConditions(LogicGroup::eOp_And, LogicGroup::eType_Condition),
      mActions(LogicGroup::eOp_And, LogicGroup::eType_Action),
      mElse(LogicGroup::eOp_And, LogicGroup::eType_Action)
{
    mFlags.mFlags = eFlag_Default;
    BindPropertySet(GetGameLogicHandle());
}

Rule::Rule(const Rule& other)
    : mhLogicProps(other.mhLogicProps), mName(other.mName), mRuntimePropName(other.mRuntimePropName),
      mAgentCategory(other.mAgentCategory), mFlags(other.mFlags), mScriptLockCount(other.mScriptLockCount),
      mhRuntimeProps(other.mhRuntimeProps), mConditions(other.mConditions), mActions(other.mActions), mElse(other.mElse)
{
    // The copied groups are bound again so that they use the same set as this rule. The runtime
    // handle is shared with the source, so deactivating one copy deactivates the other too.
    BindPropertySet(mhLogicProps);
}

Rule& Rule::operator=(const Rule& other)
{
    if (&other == this)
        return *this;
    mhLogicProps = other.mhLogicProps;
    mName = other.mName;
    mRuntimePropName = other.mRuntimePropName;
    mAgentCategory = other.mAgentCategory;
    mFlags = other.mFlags;
    mScriptLockCount = other.mScriptLockCount;
    mhRuntimeProps = other.mhRuntimeProps;
    mConditions = other.mConditions;
    mActions = other.mActions;
    mElse = other.mElse;
    BindPropertySet(mhLogicProps);
    return *this;
}

// A rule without a runtime set has nowhere to record that it was switched off and therefore counts
// as active.
bool Rule::IsActive()
{
    PropertySet* pRuntime = mhRuntimeProps.IsEmpty() ? nullptr : GetPropertySetOf(mhRuntimeProps);
    if (!pRuntime)
        return true;
    bool inactive = false;
    pRuntime->GetKeyValue(InactiveKey(), inactive, true);
    return !inactive;
}

// Without a runtime set this does nothing, and IsActive goes on returning true.
void Rule::Deactivate()
{
    PropertySet* pRuntime = mhRuntimeProps.IsEmpty() ? nullptr : GetPropertySetOf(mhRuntimeProps);
    if (pRuntime)
        pRuntime->SetKeyValue(InactiveKey(), true);
}

bool Rule::TestConditions()
{
    if (!IsActive())
        return false;
    return mConditions.Evaluate(mhLogicProps);
}

// An inactive rule performs nothing and reports true, so a false result means that the group
// itself failed. Execute relies on this check: TestConditions returns false for an inactive rule,
// which leads to PerformElse, and only the test here keeps the else-actions from running.
bool Rule::PerformGroup(LogicGroup& group, const char* what)
{
    if (!IsActive())
        return true;
    bool result = group.PerformActions(mhLogicProps);
    if (result)
    {
        ConsoleLogf(1, "Rules", "Rule \"%s\" performed its %s\n", mName.c_str(), what);
        // A run-once rule is used up by whichever group succeeds first, actions or else-actions. A
        // group that returns false leaves the rule active, so the next Execute tries again.
        if (mFlags.mFlags & eFlag_RunOnce)
        {
            Deactivate();
            ConsoleLogf(1, "Rules", "Rule \"%s\" ran once and is now inactive\n", mName.c_str());
        }
    }
    return result;
}

bool Rule::PerformActions()
{
    return PerformGroup(mActions, "actions");
}

bool Rule::PerformElse()
{
    return PerformGroup(mElse, "else-actions");
}

void Rule::Execute()
{
    if (TestConditions())
        PerformActions();
    else
        PerformElse();
}

bool Rule::IsEmpty() const
{
    return mActions.IsEmpty() && mConditions.IsEmpty();
}

void Rule::ClearLogic()
{
    mConditions.Clear();
    mActions.Clear();
}

void Rule::BindPropertySet(const Handle<PropertySet>& gameLogic)
{
    mhLogicProps = gameLogic;
    mConditions.BindPropertySet(gameLogic);
    mActions.BindPropertySet(gameLogic);
}

// The groups are unbound while the described members are streamed and must be bound again on both
// ways out: to the previous set on failure, to the current game-logic set on success.
int32_t Rule::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    Rule* pRule = static_cast<Rule*>(pObj);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    // The parent link to the game-logic set is never written.
    pRule->mConditions.UnbindPropertySet();
    pRule->mActions.UnbindPropertySet();
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
    {
        pRule->BindPropertySet(pRule->mhLogicProps);
        return result;
    }
    LogicGroup* groups[] = {&pRule->mConditions, &pRule->mActions};
    for (LogicGroup* pGroup : groups)
    {
        bool changed = false;
        pGroup->Normalise(changed);
        if (changed)
        {
            // Marks the stream so that the caller can tell the data in memory no longer matches
            // what was streamed.
            pStream->SetFlags(0x1);
            ConsoleLogf(0, "Rules", "Rule \"%s\": child groups beside items were dropped\n", pRule->mName.c_str());
        }
    }
    // Has to follow the member serialisation, because mRuntimePropName is only known once it has
    // been read.
    if (pStream->IsRead() && !(pRule->mFlags.mFlags & eFlag_NoRuntimeSet))
    {
        pRule->mhRuntimeProps =
            GetOrCreateRuntimePropertySet(ResourceAddressRegistry::NameSymbol(pRule->mRuntimePropName));
        PropertySet* pRuntime = pRule->mhRuntimeProps.IsEmpty() ? nullptr : GetPropertySetOf(pRule->mhRuntimeProps);
        // The key is written only when absent, so state already in the runtime set survives
        // another read. For example, a run-once rule that has fired left true there; reading it
        // again keeps true and it does not fire twice.
        if (pRuntime && !pRuntime->HasKey(InactiveKey(), true))
            pRuntime->SetKeyValue(InactiveKey(), false);
    }
    pRule->BindPropertySet(GetGameLogicHandle());
    return eMetaOp_Succeed;
}

int32_t Rule::MetaOperation_ScriptLock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    ++static_cast<Rule*>(pObj)->mScriptLockCount;
    return eMetaOp_Succeed;
}

int32_t Rule::MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    --static_cast<Rule*>(pObj)->mScriptLockCount;
    return eMetaOp_Succeed;
}

Rules::Rules()
{
    BindPropertySet(GetGameLogicHandle());
    mFlags.mFlags |= eFlag_Inactive;
}

// Each rule is duplicated, so both containers can delete their own. Storage comes from
// Meta::Allocate because release goes through the type description's Delete; keep the two paired.
Rules::Rules(const Rules& other) : mFlags(other.mFlags), mhLogicProps(other.mhLogicProps)
{
    for (auto& entry : other.mRuleMap)
        if (entry.second)
            AddRule(entry.first, new (Meta::Allocate(sizeof(Rule))) Rule(*entry.second));
}

Rules& Rules::operator=(const Rules& other)
{
    // Without this test, self-assignment would delete the rules in ClearRules before copying them.
    if (&other == this)
        return *this;
    ClearRules();
    mFlags = other.mFlags;
    mhLogicProps = other.mhLogicProps;
    for (auto& entry : other.mRuleMap)
        if (entry.second)
            AddRule(entry.first, new (Meta::Allocate(sizeof(Rule))) Rule(*entry.second));
    return *this;
}

Rules::~Rules()
{
    ClearRules();
}

void Rules::ClearRules()
{
    MetaClassDescription* pType = GetMetaClassDescription<Rule>();
    for (auto& entry : mRuleMap)
        pType->Delete(entry.second);
    mRuleMap.clear();
}

// Takes ownership of the rule. A different rule already under that name is deleted; adding the
// same pointer again leaves it alone.
void Rules::AddRule(const String& name, Rule* pRule)
{
    Rule*& slot = mRuleMap[name];
    if (slot && slot != pRule)
        GetMetaClassDescription<Rule>()->Delete(slot);
    slot = pRule;
}

void Rules::BindPropertySet(const Handle<PropertySet>& gameLogic)
{
    mhLogicProps = gameLogic;
    for (auto& entry : mRuleMap)
        if (entry.second)
            entry.second->BindPropertySet(gameLogic);
}

void Rules::SetActive(bool active)
{
    if (active)
        mFlags.mFlags &= ~uint32_t(eFlag_Inactive);
    else
        mFlags.mFlags |= eFlag_Inactive;
}

// Rules run in the key order of the map, not in the order they were added.
void Rules::Execute()
{
    for (auto& entry : mRuleMap)
        if (entry.second)
            entry.second->Execute();
}

// The rule map is excluded from the described members, so it is streamed by hand in one block:
// first the set of names, then the rule bodies in that set's order. With rules "B" and "A", the
// names A and B are followed by the body of A, then that of B, and reading pairs them up by
// position alone.
int32_t Rules::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    Rules* pRules = static_cast<Rules*>(pObj);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    pStream->BeginBlock();
    Set<String> names;
    if (pStream->IsWrite())
        for (auto& entry : pRules->mRuleMap)
            names.insert(entry.first);
    result = Meta::PerformSerialize(&names, GetMetaClassDescription<Set<String>>(), nullptr, *pStream);
    if (result != eMetaOp_Succeed)
    {
        // The block must be closed on this path as well, to match BeginBlock.
        pStream->EndBlock();
        return result;
    }
    MetaClassDescription* pRuleType = GetMetaClassDescription<Rule>();
    for (const String& name : names)
    {
        Rule* pRule = nullptr;
        if (pStream->IsRead())
        {
            pRule = static_cast<Rule*>(pRuleType->New());
            if (!pRule)
                break;
            // The map takes ownership before the body is read. Reading into a filled container
            // replaces rules of the same name and keeps the others.
            pRules->AddRule(name, pRule);
        }
        else
        {
            Rule** ppRule = pRules->mRuleMap.Find(name);
            pRule = ppRule ? *ppRule : nullptr;
            if (!pRule)
                continue;
        }
        Meta::PerformSerialize(pRule, pRuleType, nullptr, *pStream);
    }
    pStream->EndBlock();
    // mFlags was streamed with the other members, so this overrides the stored state: a container
    // saved as active still comes back inactive until SetActive(true) is called.
    pRules->mFlags.mFlags |= eFlag_Inactive;
    return eMetaOp_Succeed;
}

META_DESCRIBE(Map<String, Rule*>)
{
    b.Name("Map<String,Rule*,less<String>>");
    b.Flags(TypeFlag_Container);
}

META_DESCRIBE(Rule)
{
    b.Name("Rule");
    // 0x800: the script table made for a pushed rule is released once pushed.
    b.Flags(TypeFlag_0x4 | TypeFlag_0x800);
    b.Member("mName", &Rule::mName);
    b.Member("mRuntimePropName", &Rule::mRuntimePropName);
    b.Member("mFlags", &Rule::mFlags);
    b.Member("mConditions", &Rule::mConditions);
    b.Member("mActions", &Rule::mActions);
    b.Member("mElse", &Rule::mElse);
    b.Member("mAgentCategory", &Rule::mAgentCategory);
    b.Operation(eMetaOpSerialize, &Rule::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpScriptLock, &Rule::MetaOperation_ScriptLock);
    b.Operation(eMetaOpScriptUnlock, &Rule::MetaOperation_ScriptUnlock);
}

META_DESCRIBE(Rules)
{
    b.Name("Rules");
    b.Extension("rules");
    b.Member("mFlags", &Rules::mFlags);
    b.Member("mhLogicProps", &Rules::mhLogicProps);
    b.Member("mRuleMap", &Rules::mRuleMap, MemberFlag_NotSerialized);
    b.Operation(eMetaOpSerialize, &Rules::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &ReturnOne);
}
