/*
 * Exercises LogicGroup on small property sets: Evaluate compares item keys against a target set,
 * and PerformActions writes item keys into one. An item's mName picks the target: "Game Logic"
 * means the set handed to the call, while an agent's name goes through ResolveAgent to the
 * Agents() map. The fixture installs that resolver and empties the map around each test, because
 * both are shared by the whole process. The tests build groups through Item(), run them, then read
 * results back from the property sets themselves.
 */
#include <string>
#include <vector>

#include "support/ResourceScope.h"
#include "core/FunctionBase.h"
#include "script/LogicGroup.h"

namespace {

// Keeps the delivered values in order, so a test can check how many callbacks came as well as what
// they carried.
struct Listener
{
    std::vector<int32_t> mValues;
    void OnInt(int32_t value) { mValues.push_back(value); }
};

// Agents known to the resolver in these tests: name -> property set.
std::map<uint64_t, PropertySet*>& Agents()
{
    // Holds plain pointers to property sets that live on a test's stack. An entry is usable only
    // while that test body runs.
    static std::map<uint64_t, PropertySet*> agents;
    return agents;
}

// Reports an unknown name through exists and returns an empty handle with it. The lookup is by
// CRC, so tests must register an agent under the CRC of the same name that the item uses.
Handle<PropertySet> ResolveAgent(const Symbol& name, bool& exists)
{
    auto it = Agents().find(name.GetCRC());
    exists = it != Agents().end();
    return exists ? it->second->GetHandle() : Handle<PropertySet>();
}

class LogicGroupTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        Agents().clear();
        LogicGroup::SetAgentPropsResolver(&ResolveAgent);
    }
    // The test body's locals are already destroyed here, so the map is emptied without following
    // its pointers. The resolver is unhooked before the base class tears down.
    void TearDown() override
    {
        LogicGroup::SetAgentPropsResolver(nullptr);
        Agents().clear();
        ResourceScope::TearDown();
    }

    // itemName is only the key within the group, while target decides which properties the item
    // works on. Asking again for an existing itemName gives back the same item and overwrites its
    // target.
    static LogicGroup::LogicItem& Item(LogicGroup& group, const char* itemName, const char* target)
    {
        LogicGroup::LogicItem& item = group.mItems[String(itemName)];
        item.mName = target;
        return item;
    }
    static int32_t Int(PropertySet& set, const char* key)
    {
        // No test expects -999, so a failed read that leaves v alone shows up as a mismatch
        // instead of passing as a zero.
        int32_t v = -999;
        set.GetKeyValue(Symbol(key), v);
        return v;
    }
};

TEST_F(LogicGroupTest, NewGroupsAndItems)
{
    LogicGroup group;
    EXPECT_EQ(group.mOperator, 1);
    EXPECT_EQ(group.mGroupOperator, 1);
    EXPECT_EQ(group.mType, 1);
    EXPECT_EQ(group.mName, String("0"));
    LogicGroup actions(2, 2);
    EXPECT_EQ(actions.mOperator, 2);
    EXPECT_EQ(actions.mGroupOperator, 2);
    EXPECT_EQ(actions.mType, 2);
    LogicGroup::LogicItem item;
    EXPECT_TRUE(item.HasFlag(0x20));
}

TEST_F(LogicGroupTest, EmptyGroupNeedsOnlyALoadableSet)
{
    PropertySet logic;
    LogicGroup group;
    EXPECT_TRUE(group.IsEmpty());
    EXPECT_TRUE(group.Evaluate(logic.GetHandle()));
    // Having no conditions is not enough: an empty handle gives false even for an empty group.
    EXPECT_FALSE(group.Evaluate(Handle<PropertySet>()));
    // Empty children keep the group empty; evaluated as children they give false.
    group.mLogicGroups.AddDefault();
    EXPECT_TRUE(group.IsEmpty());
    // The group operator is 1 here, so a false child would fail the parent. The true result
    // therefore comes from the group counting as empty, not from asking the child.
    EXPECT_TRUE(group.Evaluate(logic.GetHandle()));
}

TEST_F(LogicGroupTest, ComparisonTable)
{
    struct Row
    {
        int32_t target;
        int32_t operand;
        int32_t kind; // -1: no entry
        bool negate;
        bool expected;
    };
    // The target is the left side of the comparison: kind 1 passes 2 against 3 and kind 2 passes 4
    // against 3, and both fail on 3 against 3. Kinds 3 and 4 accept equal values. Kind 7 is
    // unknown and gives false with or without negate, so negation must not turn a refused
    // comparison into a pass.
    const Row rows[] = {
        {3, 3, -1, false, true},  {3, 4, -1, false, false}, {3, 4, -1, true, true},   {3, 3, -1, true, false},
        {2, 3, 1, false, true},   {3, 3, 1, false, false},  {3, 3, 1, true, true},    {2, 3, 1, true, false},
        {4, 3, 2, false, true},   {3, 3, 2, false, false},  {3, 3, 2, true, true},    {4, 3, 2, true, false},
        {3, 3, 3, false, true},   {4, 3, 3, false, false},  {4, 3, 3, true, true},    {3, 3, 4, false, true},
        {2, 3, 4, false, false},  {2, 3, 4, true, true},    {3, 3, 7, false, false},  {3, 3, 7, true, false},
    };
    for (const Row& row : rows)
    {
        PropertySet logic;
        logic.SetKeyValue(Symbol("n"), row.target);
        LogicGroup group;
        LogicGroup::LogicItem& item = Item(group, "a", "Game Logic");
        item.SetKeyValue(Symbol("n"), row.operand);
        // The entry is made only when the row has a kind, since indexing the map would create one.
        // Without an entry the test is for equality, as the first four rows show.
        if (row.kind >= 0)
            item.mKeyComparisonList[Symbol("n")] = row.kind;
        if (row.negate)
            item.mKeyNegateList[Symbol("n")] = true;
        EXPECT_EQ(group.Evaluate(logic.GetHandle()), row.expected)
            << "target " << row.target << " operand " << row.operand << " kind " << row.kind << " negate " << row.negate;
    }
}

TEST_F(LogicGroupTest, OperatorsStopEarlyAndMissingKeysFail)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("a"), int32_t(1));
    logic.SetKeyValue(Symbol("b"), int32_t(2));

    // AND: one wrong key fails the item.
    LogicGroup andGroup(1, 1);
    LogicGroup::LogicItem& andItem = Item(andGroup, "x", "Game Logic");
    andItem.SetKeyValue(Symbol("a"), int32_t(1));
    andItem.SetKeyValue(Symbol("b"), int32_t(5));
    EXPECT_FALSE(andGroup.Evaluate(logic.GetHandle()));

    // OR: one passing key passes the item and the group.
    LogicGroup orGroup(2, 1);
    LogicGroup::LogicItem& orItem = Item(orGroup, "x", "Game Logic");
    orItem.SetKeyValue(Symbol("a"), int32_t(1));
    orItem.SetKeyValue(Symbol("b"), int32_t(5));
    EXPECT_TRUE(orGroup.Evaluate(logic.GetHandle()));

    // A key the target lacks fails the item even under OR.
    LogicGroup missing(2, 1);
    LogicGroup::LogicItem& missingItem = Item(missing, "x", "Game Logic");
    missingItem.SetKeyValue(Symbol("zzz_absent"), int32_t(1));
    missingItem.SetKeyValue(Symbol("a"), int32_t(1));
    // The keys are visited in symbol order; whichever comes first, a missing key ends the test false
    // unless a passing key came before it.
    bool absentFirst = Symbol("zzz_absent") < Symbol("a");
    // The order comes from comparing symbols, not from the text of the names, so the expected
    // result is worked out instead of being written as a constant.
    EXPECT_EQ(missing.Evaluate(logic.GetHandle()), !absentFirst);
    LogicGroup onlyMissing(2, 1);
    Item(onlyMissing, "x", "Game Logic").SetKeyValue(Symbol("zzz_absent"), int32_t(1));
    EXPECT_FALSE(onlyMissing.Evaluate(logic.GetHandle()));
}

TEST_F(LogicGroupTest, ItemsWinOverChildren)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("a"), int32_t(1));
    LogicGroup group;
    Item(group, "x", "Game Logic").SetKeyValue(Symbol("a"), int32_t(1));
    for (int i = 0; i < 10; ++i)
    {
        // Each child asks for 99 where the target holds 1, so all ten would fail. The group still
        // passes because its own item decides.
        LogicGroup* pChild = group.mLogicGroups.AddDefault();
        Item(*pChild, "x", "Game Logic").SetKeyValue(Symbol("a"), int32_t(99));
    }
    EXPECT_TRUE(group.Evaluate(logic.GetHandle()));

    // Without items, the children decide with the group operator.
    LogicGroup parent(1, 1);
    // The target holds 1 and the children ask for 7 and 1, giving false and true. Operator 2
    // accepts that pair, operator 1 does not.
    parent.mGroupOperator = 2;
    Item(*parent.mLogicGroups.AddDefault(), "x", "Game Logic").SetKeyValue(Symbol("a"), int32_t(7));
    Item(*parent.mLogicGroups.AddDefault(), "x", "Game Logic").SetKeyValue(Symbol("a"), int32_t(1));
    EXPECT_TRUE(parent.Evaluate(logic.GetHandle()));
    parent.mGroupOperator = 1;
    EXPECT_FALSE(parent.Evaluate(logic.GetHandle()));

    bool changed = false;
    // Normalise drops the children of a group that has items of its own, as they have no say in
    // its result. A second call finds nothing to drop and must not report a change.
    group.Normalise(changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(group.mLogicGroups.GetSize(), 0);
    changed = false;
    group.Normalise(changed);
    EXPECT_FALSE(changed);
}

TEST_F(LogicGroupTest, AgentItemsUseTheAgentsProperties)
{
    PropertySet logic;
    PropertySet agentProps;
    agentProps.SetKeyValue(Symbol("mood"), int32_t(4));
    Agents()[Symbol("Hero").GetCRC()] = &agentProps;

    LogicGroup group;
    Item(group, "a", "Hero").SetKeyValue(Symbol("mood"), int32_t(4));
    EXPECT_TRUE(group.Evaluate(logic.GetHandle()));
    // An item naming no live agent has all its keys skipped, so its own result stays false:
    // under AND that fails the group, under OR the other item still carries it.
    Item(group, "b", "Nobody").SetKeyValue(Symbol("mood"), int32_t(1));
    EXPECT_FALSE(group.Evaluate(logic.GetHandle()));
    group.mOperator = 2;
    EXPECT_TRUE(group.Evaluate(logic.GetHandle()));

    LogicGroup actions(1, 2);
    Item(actions, "a", "Nobody").SetKeyValue(Symbol("mood"), int32_t(1));
    Item(actions, "b", "Hero").SetKeyValue(Symbol("mood"), int32_t(9));
    // The unresolved agent makes the result false, yet Hero's mood still goes from 4 to 9.
    EXPECT_FALSE(actions.PerformActions(logic.GetHandle()));
    EXPECT_EQ(Int(agentProps, "mood"), 9);
}

TEST_F(LogicGroupTest, ActionsAddSubtractAndSetWithOneCallbackEach)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("count"), int32_t(2));
    logic.SetKeyValue(Symbol("level"), int32_t(10));
    logic.SetKeyValue(Symbol("same"), int32_t(4));
    // Callbacks are deferred, so the changes made while filling the set are flushed before the
    // listeners exist. The second flush and the clears below discard anything that adding the
    // listeners set off.
    PropertySet::RunDeferredCallbacks();
    Listener count, same;
    logic.AddKeyCallback(Symbol("count"), MakeMethodCallback(&count, &Listener::OnInt));
    logic.AddKeyCallback(Symbol("same"), MakeMethodCallback(&same, &Listener::OnInt));
    PropertySet::RunDeferredCallbacks();
    count.mValues.clear();
    same.mValues.clear();

    LogicGroup actions(1, 2);
    LogicGroup::LogicItem& item = Item(actions, "x", "Game Logic");
    item.SetKeyValue(Symbol("count"), int32_t(3));
    item.mKeyActionList[Symbol("count")] = 1;
    item.SetKeyValue(Symbol("level"), int32_t(4));
    item.mKeyActionList[Symbol("level")] = 2;
    // With no entry in mKeyActionList the action is a plain set. Writing 4 over 4 changes nothing,
    // so no callback is expected.
    item.SetKeyValue(Symbol("same"), int32_t(4));
    EXPECT_TRUE(actions.PerformActions(logic.GetHandle()));
    // The listeners hear nothing until this runs. The count listener then gets the sum, 2 + 3 = 5,
    // once, and not the operand 3.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Int(logic, "count"), 5);
    EXPECT_EQ(Int(logic, "level"), 6);
    EXPECT_EQ(count.mValues, std::vector<int32_t>{5});
    EXPECT_TRUE(same.mValues.empty());
}

// A rule's add and subtract actions on float keys sum in single precision.
TEST_F(LogicGroupTest, ActionsAddAndSubtractFloatKeys)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("health"), 1.5f);
    logic.SetKeyValue(Symbol("timer"), 1.0f);
    LogicGroup actions(1, 2);
    LogicGroup::LogicItem& item = Item(actions, "x", "Game Logic");
    item.SetKeyValue(Symbol("health"), 2.25f);
    item.mKeyActionList[Symbol("health")] = 1;
    item.SetKeyValue(Symbol("timer"), 2.5f);
    item.mKeyActionList[Symbol("timer")] = 2;
    EXPECT_TRUE(actions.PerformActions(logic.GetHandle()));
    float health = 0.0f, timer = 0.0f;
    ASSERT_TRUE(logic.GetKeyValue(Symbol("health"), health));
    ASSERT_TRUE(logic.GetKeyValue(Symbol("timer"), timer));
    // 1.5 + 2.25 and 1.0 - 2.5 are exact in binary floating point, so plain equality is enough.
    // The second result also shows that subtraction is not held at zero.
    EXPECT_EQ(health, 3.75f);
    EXPECT_EQ(timer, -1.5f);
}

TEST_F(LogicGroupTest, ActionsNeverStopEarly)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("b"), int32_t(0));
    LogicGroup actions(1, 2);
    Item(actions, "1first", "Game Logic").SetKeyValue(Symbol("absent"), int32_t(1));
    Item(actions, "2second", "Game Logic").SetKeyValue(Symbol("b"), int32_t(8));
    // A false result does not mean that nothing was written: the absent key fails, but b still
    // goes from 0 to 8.
    EXPECT_FALSE(actions.PerformActions(logic.GetHandle()));
    EXPECT_EQ(Int(logic, "b"), 8);
    // Another type, an unknown kind: refused, never read as the wrong type.
    logic.SetKeyValue(Symbol("f"), 1.5f);
    LogicGroup odd(1, 2);
    LogicGroup::LogicItem& item = Item(odd, "x", "Game Logic");
    // The operand is an integer and the key holds a float, so the add is refused and 1.5 stays as
    // it was.
    item.SetKeyValue(Symbol("f"), int32_t(1));
    item.mKeyActionList[Symbol("f")] = 1;
    EXPECT_FALSE(odd.PerformActions(logic.GetHandle()));
    float f = 0.0f;
    EXPECT_TRUE(logic.GetKeyValue(Symbol("f"), f));
    EXPECT_EQ(f, 1.5f);
}

TEST_F(LogicGroupTest, BindingMakesTheGameLogicSetTheOnlyParent)
{
    PropertySet logic, other;
    LogicGroup group;
    LogicGroup::LogicItem& item = Item(group, "Game Logic", "Game Logic");
    item.AddParent(other.GetHandle());
    // Binding replaces the parents an item already has: other is gone afterwards and logic is the
    // single one left.
    group.BindPropertySet(logic.GetHandle());
    ASSERT_EQ(item.GetParentCount(), 1);
    EXPECT_TRUE(item.HasParent(logic.GetHandle(), false));
    group.UnbindPropertySet();
    EXPECT_EQ(item.GetParentCount(), 0);

    // Copies keep keys and maps, not parents.
    item.SetKeyValue(Symbol("k"), int32_t(1));
    item.mKeyNegateList[Symbol("k")] = true;
    group.BindPropertySet(logic.GetHandle());
    // The copy is taken while the group is bound, so the source item has a parent at this moment
    // and the zero count below is a real check.
    LogicGroup copy = group;
    LogicGroup::LogicItem* pCopied = copy.FindItem(String("Game Logic"));
    ASSERT_NE(pCopied, nullptr);
    EXPECT_EQ(pCopied->GetParentCount(), 0);
    EXPECT_EQ(Int(*pCopied, "k"), 1);
    EXPECT_EQ(pCopied->mKeyNegateList.size(), 1u);
    EXPECT_EQ(copy.FindItem(String("none")), nullptr);
    group.UnbindPropertySet();
}

} // namespace
