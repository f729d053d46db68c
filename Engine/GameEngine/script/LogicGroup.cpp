/*
 * Tests conditions and applies changes that are stored as property sets, against the game-logic
 * set or an agent's properties. Evaluate and PerformActions walk a group the same way: its items
 * if it has any, otherwise its child groups. Each item finds its target through FindTarget and
 * goes through its own keys, with the per-key maps choosing negation, comparison or action. Tests
 * stop as soon as the operator settles the result, while actions are all tried and report one
 * combined success.
 */
#include "script/LogicGroup.h"

#include <set>

#include "core/Seams.h"
#include "core/NeverDestroyed.h"
#include "meta/MetaOperations.h"
#include "script/ScriptManager.h"

namespace {

LogicGroup::AgentPropsResolver sAgentPropsResolver = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sLogicGroupSeams("LogicGroup", {
    SEAM_VARIABLE_WITH_DEFAULT("SetAgentPropsResolver", sAgentPropsResolver),
});

// The set an item speaks about; `agentMissing` tells a named agent that does not exist.
PropertySet* FindTarget(const LogicGroup::LogicItem& item, const Handle<PropertySet>& gameLogic, bool& agentMissing)
{
    agentMissing = false;
    // Null without agentMissing means there is just no set to work on; ItemActions skips such keys
    // and reports a failure only for a missing agent.
    if (item.mName == LogicGroup::GameLogicName())
        return gameLogic.IsEmpty() ? nullptr : GetPropertySetOf(gameLogic);
    bool exists = false;
    Handle<PropertySet> props;
    if (sAgentPropsResolver)
    {
        props = sAgentPropsResolver(Symbol(item.mName), exists);
    }
    else
    {
        // The scene layer tells the script host how to find agents and their properties.
        const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
        void* pAgent = hooks.FindAgent ? hooks.FindAgent(Symbol(item.mName)) : nullptr;
        exists = pAgent != nullptr;
        if (pAgent && hooks.GetAgentProps)
            props = Handle<PropertySet>(hooks.GetAgentProps(pAgent));
    }
    if (!exists)
    {
        agentMissing = true;
        return nullptr;
    }
    return props.IsEmpty() ? nullptr : GetPropertySetOf(props);
}

// And is settled by the first false, Or by the first true: false, true, true under Or stops at the
// second. Another operator value never stops, so the last result stands.
bool StopsAt(bool result, int32_t op)
{
    return (!result && op == LogicGroup::eOp_And) || (result && op == LogicGroup::eOp_Or);
}

// Gives the opposite order test: with target 5 and operand 3, Greater holds and its negation,
// LessEqual, does not. Equal comes back unchanged, since ItemTest inverts that result itself.
int32_t NegatedComparison(int32_t kind)
{
    switch (kind)
    {
    case LogicGroup::eCompare_Less: return LogicGroup::eCompare_GreaterEqual;
    case LogicGroup::eCompare_GreaterEqual: return LogicGroup::eCompare_Less;
    case LogicGroup::eCompare_Greater: return LogicGroup::eCompare_LessEqual;
    case LogicGroup::eCompare_LessEqual: return LogicGroup::eCompare_Greater;
    default: return kind;
    }
}

// The flags describe the target against the operand, so Less means target below operand. An
// unknown kind never holds.
bool ComparisonHolds(int32_t kind, const MetaComparisonInfo& info)
{
    switch (kind)
    {
    case LogicGroup::eCompare_Less: return info.mbLess;
    case LogicGroup::eCompare_Greater: return info.mbGreater;
    case LogicGroup::eCompare_LessEqual: return info.mbLess || info.mbEqual;
    case LogicGroup::eCompare_GreaterEqual: return info.mbGreater || info.mbEqual;
    default: return false;
    }
}

// A key missing from the map is normal and means the default, so the item's maps need entries only
// for keys that are negated, compared by order, or added and subtracted.
template <class V>
V FindOr(Map<Symbol, V>& map, const Symbol& key, V fallback)
{
    V* pValue = map.Find(key);
    return pValue ? *pValue : fallback;
}

// A value of a described type made on the engine heap for the length of one action.
class TemporaryValue
{
public:
    explicit TemporaryValue(MetaClassDescription* pType) : mpType(pType)
    {
        // A type of size 0 still gets one byte. When allocation fails nothing is constructed and
        // Get returns null, which the caller has to test.
        mpValue = Meta::Allocate(pType->mClassSize ? pType->mClassSize : 1);
        if (mpValue)
            pType->Construct(mpValue);
    }
    ~TemporaryValue()
    {
        if (mpValue)
        {
            mpType->Destroy(mpValue);
            Meta::Free(mpValue);
        }
    }
    TemporaryValue(const TemporaryValue&) = delete;
    TemporaryValue& operator=(const TemporaryValue&) = delete;
    void* Get() const { return mpValue; }

private:
    MetaClassDescription* mpType;
    void* mpValue = nullptr;
};

} // namespace

const String& LogicGroup::GameLogicName()
{
    static NeverDestroyed<String> sName("Game Logic");
    return *sName;
}

void LogicGroup::SetAgentPropsResolver(AgentPropsResolver resolver)
{
    sAgentPropsResolver = resolver;
}

LogicGroup::LogicItem::LogicItem()
{
    mPropertyFlags.mFlags |= kItemPropertyFlag;
}

LogicGroup::LogicItem::LogicItem(const LogicItem& other) : PropertySet()
{
    mPropertyFlags.mFlags |= kItemPropertyFlag;
    *this = other;
}

LogicGroup::LogicItem& LogicGroup::LogicItem::operator=(const LogicItem& other)
{
    // Without this test a self-assignment would clear the keys below before reading them.
    if (&other == this)
        return *this;
    ClearKeys(false);
    ImportKeyValues(const_cast<LogicItem&>(other), false, false, Handle<PropertySet>(), true);
    mName = other.mName;
    mKeyNegateList = other.mKeyNegateList;
    mKeyComparisonList = other.mKeyComparisonList;
    mKeyActionList = other.mKeyActionList;
    return *this;
}

LogicGroup::LogicGroup() : mName("0") {}

LogicGroup::LogicGroup(int32_t op, int32_t type) : mOperator(op), mGroupOperator(op), mType(type), mName("0") {}

bool LogicGroup::IsEmpty() const
{
    // An item counts even when it holds no keys; child groups count only if something below them
    // has an item. A group with two itemless children is empty.
    if (!mItems.empty())
        return false;
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
        if (!mLogicGroups.mpStorage[i].IsEmpty())
            return false;
    return true;
}

void LogicGroup::Clear()
{
    mOperator = eOp_And;
    mGroupOperator = eOp_And;
    mType = eType_Condition;
    mItems.clear();
    mLogicGroups.Clear();
}

bool LogicGroup::Evaluate(const Handle<PropertySet>& gameLogic)
{
    // Checked before emptiness: without a game-logic set even an empty group is false.
    if (gameLogic.IsEmpty() || !GetPropertySetOf(gameLogic))
        return false;
    // GroupTest starts from false, so a group with nothing to test has to be answered here.
    if (IsEmpty())
        return true;
    return GroupTest(gameLogic);
}

bool LogicGroup::GroupTest(const Handle<PropertySet>& gameLogic)
{
    bool result = false;
    if (!mItems.empty())
    {
        // mOperator joins the items and, inside ItemTest, the keys of each item; mGroupOperator
        // joins only child groups, which are not looked at when there are items.
        for (auto& entry : mItems)
        {
            result = ItemTest(entry.second, mOperator, gameLogic);
            if (StopsAt(result, mOperator))
                break;
        }
        return result;
    }
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
    {
        result = mLogicGroups.mpStorage[i].GroupTest(gameLogic);
        if (StopsAt(result, mGroupOperator))
            break;
    }
    return result;
}

bool LogicGroup::ItemTest(LogicItem& item, int32_t op, const Handle<PropertySet>& gameLogic)
{
    std::set<Symbol> keys;
    item.GetKeys(keys, false);
    bool result = false;
    for (const Symbol& key : keys)
    {
        bool agentMissing = false;
        PropertySet* pTarget = FindTarget(item, gameLogic, agentMissing);
        // A key without a target leaves the result of the keys before it; if none has a target the
        // item is false.
        if (!pTarget)
            continue;
        PropertySet::KeyInfo* pTargetKey = nullptr;
        PropertySet* pOwner = nullptr;
        pTarget->GetKeyInfo(key, &pTargetKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
        // A key that neither the target nor its parents have ends the item as false, whatever the
        // operator or the negate flag.
        if (!pTargetKey || !pTargetKey->mValue.GetType())
            return false;
        PropertySet::KeyInfo* pOperandKey = nullptr;
        // Looks at the item's own keys only. BindPropertySet can make the game-logic set a parent
        // of the item, and a search through parents could hand back the target's own value as the
        // operand.
        item.GetKeyInfo(key, &pOperandKey, &pOwner, PropertySet::eKeyInfo_Own);
        MetaClassDescription* pType = pTargetKey->mValue.GetType();
        const void* pTargetValue = pTargetKey->mValue.GetValue();
        const void* pOperand = pOperandKey ? pOperandKey->mValue.GetValue() : nullptr;
        // An operand of another type is never read as the target's type.
        if (!pOperand || pOperandKey->mValue.GetType() != pType)
        {
            result = false;
        }
        else
        {
            bool negate = FindOr(item.mKeyNegateList, key, false);
            int32_t kind = FindOr(item.mKeyComparisonList, key, int32_t(eCompare_Equal));
            if (kind != eCompare_Equal)
            {
                if (negate)
                    kind = NegatedComparison(kind);
                MetaComparisonInfo info;
                info.mpRight = pOperand;
                Meta::PerformOperation(const_cast<void*>(pTargetValue), pType, nullptr, eMetaOpComparison,
                                       &Meta::MetaOperation_Comparison, &info);
                result = ComparisonHolds(kind, info);
            }
            else
            {
                result = Meta::Equals(pOperand, pTargetValue, pType);
                if (negate)
                    result = !result;
            }
        }
        if (StopsAt(result, op))
            break;
    }
    return result;
}

bool LogicGroup::PerformActions(const Handle<PropertySet>& gameLogic)
{
    bool result = true;
    if (!mItems.empty())
    {
        // The action stands left of && so that it runs even after an earlier one failed; the other
        // way round the first failure would skip the rest.
        for (auto& entry : mItems)
            result = ItemActions(entry.second, gameLogic) && result;
        return result;
    }
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
        result = mLogicGroups.mpStorage[i].PerformActions(gameLogic) && result;
    return result;
}

bool LogicGroup::ItemActions(LogicItem& item, const Handle<PropertySet>& gameLogic)
{
    std::set<Symbol> keys;
    item.GetKeys(keys, false);
    bool result = true;
    for (const Symbol& key : keys)
    {
        bool agentMissing = false;
        PropertySet* pTarget = FindTarget(item, gameLogic, agentMissing);
        if (!pTarget)
        {
            if (agentMissing)
                result = false;
            continue;
        }
        PropertySet::KeyInfo* pTargetKey = nullptr;
        PropertySet* pOwner = nullptr;
        pTarget->GetKeyInfo(key, &pTargetKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
        // A key unknown to the target and its parents is refused, so a mistyped name cannot add a
        // key.
        if (!pTargetKey || !pTargetKey->mValue.GetType())
        {
            result = false;
            continue;
        }
        PropertySet::KeyInfo* pOperandKey = nullptr;
        item.GetKeyInfo(key, &pOperandKey, &pOwner, PropertySet::eKeyInfo_Own);
        MetaClassDescription* pType = pOperandKey ? pOperandKey->mValue.GetType() : nullptr;
        const void* pOperand = pOperandKey ? pOperandKey->mValue.GetValue() : nullptr;
        if (!pType || !pOperand)
        {
            result = false;
            continue;
        }
        // Sums and comparisons read the target as the item's type: a key of another type is
        // refused rather than read as the wrong type.
        bool sameType = pTargetKey->mValue.GetType() == pType;
        const void* pTargetValue = pTargetKey->mValue.GetValue();
        int32_t kind = FindOr(item.mKeyActionList, key, int32_t(eAction_Set));
        if (kind == eAction_Set)
        {
            // Set may be given a value of another type, so a type mismatch writes without
            // comparing; Meta::Equals is reached only when both values are of pType. Setting 5
            // over 5 writes nothing.
            if (!sameType || !Meta::Equals(pOperand, pTargetValue, pType))
                pTarget->SetKeyValue(key, pOperand, pType);
            continue;
        }
        if ((kind != eAction_Add && kind != eAction_Subtract) || !sameType)
        {
            result = false;
            continue;
        }
        // The result is built apart from the target, so the stored value changes only through
        // SetKeyValue. With 10 in the target and Subtract 3 the sum is 7 and is written; with
        // operand 0 it equals the target and is not.
        TemporaryValue sum(pType);
        if (!sum.Get())
        {
            result = false;
            continue;
        }
        MetaArithmeticInfo info;
        info.mOperation = kind == eAction_Add ? eArithmetic_Add : eArithmetic_Subtract;
        info.mpRight = pOperand;
        info.mpResult = sum.Get();
        int32_t done = Meta::PerformOperation(const_cast<void*>(pTargetValue), pType, nullptr, eMetaOpArithmetic,
                                              &Meta::MetaOperation_Arithmetic, &info);
        if (done != eMetaOp_Succeed)
            continue;
        if (!Meta::Equals(sum.Get(), pTargetValue, pType))
            pTarget->SetKeyValue(key, static_cast<const void*>(sum.Get()), pType, true);
    }
    return result;
}

void LogicGroup::BindPropertySet(const Handle<PropertySet>& gameLogic)
{
    if (LogicItem* pItem = FindItem(GameLogicName()))
    {
        // Old parents go first, so binding again replaces the set instead of stacking it, and an
        // empty handle leaves the item unbound. Child groups are reached only when this group has
        // no such item.
        pItem->ClearParents(0);
        if (!gameLogic.IsEmpty())
            pItem->AddParent(gameLogic);
        return;
    }
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
        mLogicGroups.mpStorage[i].BindPropertySet(gameLogic);
}

void LogicGroup::UnbindPropertySet()
{
    if (LogicItem* pItem = FindItem(GameLogicName()))
    {
        pItem->ClearParents(0);
        return;
    }
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
        mLogicGroups.mpStorage[i].UnbindPropertySet();
}

void LogicGroup::Normalise(bool& changed)
{
    // Children are normalised first, with a flag of their own. The caller's flag is only ever
    // raised, never cleared, so the caller has to start it at false.
    for (int32_t i = 0; i < mLogicGroups.GetSize(); ++i)
    {
        bool childChanged = false;
        mLogicGroups.mpStorage[i].Normalise(childChanged);
        if (childChanged)
            changed = true;
    }
    // Items hide child groups from GroupTest and PerformActions, so dropping the children leaves
    // both outcomes as they were.
    if (!mItems.empty() && mLogicGroups.GetSize() > 0)
    {
        mLogicGroups.Clear();
        changed = true;
    }
}

LogicGroup::LogicItem* LogicGroup::FindItem(const String& name)
{
    return mItems.Find(name);
}

META_DESCRIBE(LogicGroup::LogicItem)
{
    b.Name("LogicGroup::LogicItem");
    b.Base<PropertySet>();
    b.Member("mName", &LogicGroup::LogicItem::mName);
    b.Member("mKeyNegateList", &LogicGroup::LogicItem::mKeyNegateList);
    b.Member("mKeyComparisonList", &LogicGroup::LogicItem::mKeyComparisonList);
    b.Member("mKeyActionList", &LogicGroup::LogicItem::mKeyActionList);
}

META_DESCRIBE(LogicGroup)
{
    b.Name("LogicGroup");
    b.Member("mOperator", &LogicGroup::mOperator);
    b.Member("mItems", &LogicGroup::mItems);
    b.Member("mLogicGroups", &LogicGroup::mLogicGroups);
    b.Member("mGroupOperator", &LogicGroup::mGroupOperator);
    b.Member("mType", &LogicGroup::mType);
    b.Member("mName", &LogicGroup::mName);
}
