/*
 * Builds rules in memory, runs them against a property set and checks the values, flags and
 * console lines they leave behind. Every test shares one path: the fixture publishes its own
 * property set as the game logic, a helper fills a rule's condition, action and else groups with
 * items that name that set, and executing the rule reads and writes it. Run-once state lives
 * apart, in a runtime property set that a test hands to the rule or that loading supplies. The
 * later tests copy rule sets, write them to a stream, read them back and feed truncated images to
 * the reader.
 */
#include "EngineTestPaths.h"
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ConsoleLines.h"
#include "support/ResourceScope.h"
#include "script/Rule.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

namespace {

class RulesTest : public ResourceScope
{
protected:
    // The base scope is set up first, then the global game logic handle is pointed at this
    // fixture's set. A Rule takes that handle when it is constructed (NewRuleDefaults checks it),
    // so rules have to be built after this has run.
    void SetUp() override
    {
        ResourceScope::SetUp();
        GetGameLogicHandle() = mLogic.GetHandle();
    }
    void TearDown() override
    {
        ResourceScope::TearDown();
    }

    // Finds or creates the group's item for the game logic. The item's own name is set equal to
    // its map key, so lookups by key and by name agree.
    static LogicGroup::LogicItem& GameLogicItem(LogicGroup& group)
    {
        LogicGroup::LogicItem& item = group.mItems[LogicGroup::GameLogicName()];
        item.mName = LogicGroup::GameLogicName();
        return item;
    }
    int32_t Int(const char* key)
    {
        // The lookup's result is ignored. No test expects -999, so a key that is missing and
        // leaves v untouched fails the comparison instead of passing for 0.
        int32_t v = -999;
        mLogic.GetKeyValue(Symbol(key), v);
        return v;
    }
    // count += 1 when flag == 1; else-actions set "else" to 1.
    static void MakeCounterRule(Rule& rule, const char* name)
    {
        rule.mName = name;
        GameLogicItem(rule.mConditions).SetKeyValue(Symbol("flag"), int32_t(1));
        LogicGroup::LogicItem& add = GameLogicItem(rule.mActions);
        add.SetKeyValue(Symbol("count"), int32_t(1));
        // An entry of 1 makes the action add its value to the key. Without an entry the value
        // replaces what is there, as the "stage" rules below rely on: adding would turn their
        // stage 1 into 3, not 2.
        add.mKeyActionList[Symbol("count")] = 1;
        GameLogicItem(rule.mElse).SetKeyValue(Symbol("else"), int32_t(1));
        // Binding comes last, when all three groups already have their items to be bound.
        rule.BindPropertySet(GetGameLogicHandle());
    }

    // GoogleTest builds a new fixture for each test, so this set starts empty and a test sees just
    // the keys it sets itself.
    PropertySet mLogic;
};

// Class flags and operations (in registration order) of the rule types: flag 0x800 lets a pushed
// rule's script table go once it has been pushed.
TEST_F(RulesTest, DescriptionsKeepTheirFlagsAndOperations)
{
    const struct
    {
        MetaClassDescription* desc;
        uint32_t flags;
        std::vector<int32_t> operations;
    } rows[] = {
        {GetMetaClassDescription<Rule>(), TypeFlag_0x4 | TypeFlag_0x800,
         {eMetaOpSerialize, eMetaOpSerializeFinish, eMetaOpScriptLock, eMetaOpScriptUnlock}},
        {GetMetaClassDescription<LogicGroup>(), 0, {}},
    };
    // Flags outside this mask are ignored, while one inside it that a row does not list fails the
    // test. LogicGroup's 0 therefore means that none of these flags is set.
    const uint32_t kOwnFlags = TypeFlag_NotSerialized | TypeFlag_NoBlock | TypeFlag_0x4 | TypeFlag_0x8 |
                               TypeFlag_Container | TypeFlag_0x200 | TypeFlag_0x800 | TypeFlag_NoStateCrc;
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.desc->GetFlags() & kOwnFlags, row.flags) << row.desc->GetName();
        std::vector<int32_t> ids;
        // The list runs from the newest registration to the oldest, so inserting each id at the
        // front restores registration order.
        for (const MetaOperationDescription* p = row.desc->mpFirstOperation.load(); p; p = p->mpNext)
            ids.insert(ids.begin(), p->mId);
        EXPECT_EQ(ids, row.operations) << row.desc->GetName();
    }
}

TEST_F(RulesTest, NewRuleDefaults)
{
    Rule rule;
    EXPECT_EQ(rule.mFlags.mFlags, 0x3u);
    EXPECT_EQ(rule.mConditions.mType, 1);
    EXPECT_EQ(rule.mActions.mType, 2);
    EXPECT_EQ(rule.mElse.mType, 2);
    EXPECT_TRUE(rule.IsEmpty());
    EXPECT_TRUE(rule.IsActive());
    EXPECT_EQ(rule.mhLogicProps, mLogic.GetHandle());
    Rules rules;
    EXPECT_EQ(rules.mFlags.mFlags, 0x1u);
    // Bit 0 starts out set, and switching the set on clears it, so a clear bit goes with an active
    // set.
    rules.SetActive(false);
    rules.SetActive(true);
    EXPECT_EQ(rules.mFlags.mFlags & 0x1u, 0u);
}

// The described members and the registered operations of the rule types.
TEST_F(RulesTest, DescriptionsOfTheRuleTypes)
{
    const struct
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        std::vector<const char*> mMembers;
        std::vector<int32_t> mOps;
    } rows[] = {
        {"Rule", GetMetaClassDescription<Rule>(),
         {"mName", "mRuntimePropName", "mFlags", "mConditions", "mActions", "mElse", "mAgentCategory"},
         {74, 75, 18, 19}},
        {"Rules", GetMetaClassDescription<Rules>(), {"mFlags", "mhLogicProps", "mRuleMap"}, {74, 22}},
        {"LogicGroup", GetMetaClassDescription<LogicGroup>(),
         {"mOperator", "mItems", "mLogicGroups", "mGroupOperator", "mType", "mName"}, {}},
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.mpDesc->GetName(), row.mName);
        MetaMemberDescription* pMember = row.mpDesc->mpFirstMember;
        // The expected names and the member list are walked in step, so order matters. The
        // assertion stops the test before a null member is dereferenced, and the null check after
        // the loop catches a member that the row does not list.
        for (const char* name : row.mMembers)
        {
            ASSERT_NE(pMember, nullptr) << row.mName << " lacks " << name;
            EXPECT_STREQ(pMember->mpName, name) << row.mName;
            pMember = pMember->mpNextMember;
        }
        EXPECT_EQ(pMember, nullptr) << row.mName;
        std::vector<int32_t> ops;
        for (MetaOperationDescription* p = row.mpDesc->mpFirstOperation.load(); p; p = p->mpNext)
            ops.push_back(p->mId);
        std::vector<int32_t> expected = row.mOps;
        // Order does not count here, so both sides are sorted. A duplicate or extra operation
        // still shows, because the vectors would differ in length.
        std::sort(ops.begin(), ops.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ops, expected) << row.mName;
    }
}

// The first Execute finds flag equal to 1, raises count from 0 to 1 and switches the rule off. The
// second runs neither branch: count stays 1 and else stays 0. From then on TestConditions answers
// false although flag is still 1, while a direct PerformElse still works.
TEST_F(RulesTest, RunOnceRuleActsOnce)
{
    PropertySet runtime;
    mLogic.SetKeyValue(Symbol("flag"), int32_t(1));
    mLogic.SetKeyValue(Symbol("count"), int32_t(0));
    mLogic.SetKeyValue(Symbol("else"), int32_t(0));
    Rule rule;
    MakeCounterRule(rule, "once");
    rule.mFlags.mFlags |= Rule::eFlag_RunOnce;
    // The switched-off state is kept in this set under Rule::InactiveKey(), not in the rule's own
    // flags.
    rule.mhRuntimeProps = runtime.GetHandle();
    rule.Execute();
    EXPECT_EQ(Int("count"), 1);
    EXPECT_FALSE(rule.IsActive());
    rule.Execute();
    EXPECT_EQ(Int("count"), 1);
    EXPECT_EQ(Int("else"), 0);
    EXPECT_FALSE(rule.TestConditions());
    EXPECT_TRUE(rule.PerformElse());
}

// A rule that acts writes one console line naming it at level 1, a run-once rule a second when it
// switches itself off, and a rule whose groups are repaired when it is stored one at level 0: each
// a line of its own, with its level, not text left for the next line to carry.
TEST_F(RulesTest, ConsoleRecordsAreLinesNamingTheRule)
{
    const struct
    {
        const char* mName;
        uint32_t mFlags;
        bool mbRepaired;
        std::vector<int> mLevels;
    } rows[] = {
        {"acts", 0, false, {1}},
        {"acts once", Rule::eFlag_RunOnce, false, {1, 1}},
        {"repaired", 0, true, {0}},
    };
    for (const auto& row : rows)
    {
        PropertySet runtime;
        mLogic.SetKeyValue(Symbol("flag"), int32_t(1));
        mLogic.SetKeyValue(Symbol("count"), int32_t(0));
        Rule rule;
        MakeCounterRule(rule, row.mName);
        rule.mFlags.mFlags |= row.mFlags;
        rule.mhRuntimeProps = runtime.GetHandle();
        // The recorder is created after the rule is built, so it covers just the execution or the
        // write that follows.
        TestConsole::Recorder console;
        if (row.mbRepaired)
        {
            // A child group beside the item that is already there is the mix that gets repaired on
            // writing.
            rule.mConditions.mLogicGroups.AddDefault();
            WriteImage([&](MetaStream& stream) {
                MetaSerialize::SerializeObject(stream, &rule, GetMetaClassDescription<Rule>());
            });
        }
        else
            rule.Execute();
        // The search includes the quotes, so "acts" would not match a line about "acts once".
        const std::vector<TestConsole::Line> lines = console.Find(std::string("\"") + row.mName + "\"");
        std::vector<int> levels;
        for (const TestConsole::Line& line : lines)
            levels.push_back(line.mLevel);
        EXPECT_EQ(levels, row.mLevels) << row.mName << "\n" << console.All();
    }
}

TEST_F(RulesTest, FailedActionsDoNotSwitchARunOnceRuleOff)
{
    PropertySet runtime;
    mLogic.SetKeyValue(Symbol("flag"), int32_t(1));
    Rule rule;
    MakeCounterRule(rule, "broken"); // "count" is missing from the set
    rule.mFlags.mFlags |= Rule::eFlag_RunOnce;
    rule.mhRuntimeProps = runtime.GetHandle();
    // The action adds to "count", which the set lacks, so it fails. The rule must then stay
    // active, or its single run would be used up without any effect.
    EXPECT_FALSE(rule.PerformActions());
    EXPECT_TRUE(rule.IsActive());
}

TEST_F(RulesTest, RulesRunInNameOrderAndSeeEarlierChanges)
{
    mLogic.SetKeyValue(Symbol("stage"), int32_t(0));
    Rules rules;
    // "b" moves stage 1 -> 2, "a" moves 0 -> 1; name order runs "a" first.
    const char* names[] = {"b", "a"};
    // Had "b" run first, it would have seen stage 0, not its 1, and done nothing; "a" would then
    // have left the stage at 1. Reaching 2 proves both the order and that "b" sees the change made
    // by "a".
    const int32_t from[] = {1, 0};
    for (int i = 0; i < 2; ++i)
    {
        // The set takes ownership of the rule in AddRule, so the tests never free it. Its storage
        // comes from Meta::Allocate and is constructed in place.
        Rule* pRule = new (Meta::Allocate(sizeof(Rule))) Rule();
        pRule->mName = names[i];
        GameLogicItem(pRule->mConditions).SetKeyValue(Symbol("stage"), from[i]);
        GameLogicItem(pRule->mActions).SetKeyValue(Symbol("stage"), from[i] + 1);
        rules.AddRule(String(names[i]), pRule);
    }
    rules.BindPropertySet(mLogic.GetHandle());
    // The set's own switch does not hold back a direct Execute: it is off here and the stage still
    // reaches 2.
    rules.SetActive(false);
    rules.Execute();
    EXPECT_EQ(Int("stage"), 2);

    Rules copy = rules;
    // The size is asserted before indexing, since indexing a missing name could add an entry. The
    // differing pointers show that the copy has Rule objects of its own.
    ASSERT_EQ(copy.mRuleMap.size(), 2u);
    EXPECT_NE(copy.mRuleMap[String("a")], rules.mRuleMap[String("a")]);
}

// Clearing a rule's logic leaves its else-actions, and emptiness does not look at them either.
TEST_F(RulesTest, ClearingTheLogicKeepsTheElseActions)
{
    Rule rule;
    MakeCounterRule(rule, "cleared");
    EXPECT_FALSE(rule.IsEmpty());
    rule.ClearLogic();
    EXPECT_TRUE(rule.mConditions.IsEmpty());
    EXPECT_TRUE(rule.mActions.IsEmpty());
    EXPECT_FALSE(rule.mElse.IsEmpty());
    EXPECT_TRUE(rule.IsEmpty()) << "the else-actions do not count";
}

// An assigned rule set owns copies of the other's rules and drops its own; assigning a set to
// itself keeps its rules.
TEST_F(RulesTest, AssigningARuleSetCopiesItsRules)
{
    Rules source;
    Rule* pRule = new (Meta::Allocate(sizeof(Rule))) Rule();
    MakeCounterRule(*pRule, "a");
    source.AddRule(String("a"), pRule);
    source.SetActive(true);
    Rules target;
    // Gives the target a rule to lose: a size of 1 after the assignment shows that "old" was
    // replaced, not merged with "a".
    target.AddRule(String("old"), new (Meta::Allocate(sizeof(Rule))) Rule());
    target = source;
    ASSERT_EQ(target.mRuleMap.size(), 1u);
    ASSERT_NE(target.mRuleMap.Find(String("a")), nullptr);
    Rule* pCopy = *target.mRuleMap.Find(String("a"));
    EXPECT_NE(pCopy, pRule);
    EXPECT_EQ(pCopy->mName, String("a"));
    EXPECT_EQ(target.mFlags.mFlags & 1u, 0u) << "the flags come with the rules";
    // The alias makes the next line a self-assignment. Dropping the target's rules before copying
    // would leave nothing to copy, so the very same pointer has to survive.
    Rules& same = target;
    target = same;
    ASSERT_EQ(target.mRuleMap.size(), 1u);
    EXPECT_EQ(*target.mRuleMap.Find(String("a")), pCopy);
}

TEST_F(RulesTest, RoundTripThroughAStream)
{
    Rules rules;
    Rule* pRule = new (Meta::Allocate(sizeof(Rule))) Rule();
    pRule->mName = "r1";
    pRule->mRuntimePropName = "runtime_rules_test.prop";
    pRule->mAgentCategory = "cat";
    GameLogicItem(pRule->mConditions).SetKeyValue(Symbol("flag"), int32_t(1));
    // Items beside child groups: the child groups go when the rule is written.
    pRule->mConditions.mLogicGroups.AddDefault();
    GameLogicItem(pRule->mActions).SetKeyValue(Symbol("count"), int32_t(7));
    rules.AddRule(String("r1"), pRule);
    Rule* pQuiet = new (Meta::Allocate(sizeof(Rule))) Rule();
    // With this flag, loading leaves the rule without a runtime set even though it names one, and
    // a rule without a runtime set still counts as active.
    pQuiet->mFlags.mFlags |= Rule::eFlag_NoRuntimeSet;
    pQuiet->mRuntimePropName = "runtime_rules_quiet.prop";
    rules.AddRule(String("r2"), pQuiet);

    uint32_t writeFlags = 0;
    Bytes image = WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(MetaSerialize::SerializeObject(stream, &rules, GetMetaClassDescription<Rules>()), eMetaOp_Succeed);
        // Read inside the callback, while the stream is still at hand.
        writeFlags = stream.GetFlags();
    });
    EXPECT_TRUE(writeFlags & 0x1u);
    // Writing left the rule bound again.
    EXPECT_EQ(pRule->mConditions.FindItem(LogicGroup::GameLogicName())->GetParentCount(), 1);

    Rules loaded;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Attach(StreamOf(image, "x.rules"), eMetaStreamMode_Read, nullptr));
        EXPECT_EQ(MetaSerialize::SerializeObject(stream, &loaded, GetMetaClassDescription<Rules>()), eMetaOp_Succeed);
    }
    ASSERT_EQ(loaded.mRuleMap.size(), 2u);
    Rule* pLoaded = loaded.mRuleMap[String("r1")];
    ASSERT_NE(pLoaded, nullptr);
    EXPECT_EQ(pLoaded->mName, String("r1"));
    EXPECT_EQ(pLoaded->mAgentCategory, String("cat"));
    EXPECT_EQ(pLoaded->mConditions.mLogicGroups.GetSize(), 0);
    ASSERT_FALSE(pLoaded->mhRuntimeProps.IsEmpty());
    // Starts as true so that the check below passes only if the loaded runtime set really holds
    // false.
    bool inactive = true;
    EXPECT_TRUE(GetPropertySetOf(pLoaded->mhRuntimeProps)->GetKeyValue(Rule::InactiveKey(), inactive));
    EXPECT_FALSE(inactive);
    EXPECT_TRUE(loaded.mRuleMap[String("r2")]->mhRuntimeProps.IsEmpty());
    EXPECT_TRUE(loaded.mRuleMap[String("r2")]->IsActive());

    // No bind call is made on the loaded set, so count reaching 7 shows that loaded rules already
    // work on the game logic set.
    mLogic.SetKeyValue(Symbol("flag"), int32_t(1));
    mLogic.SetKeyValue(Symbol("count"), int32_t(0));
    loaded.Execute();
    EXPECT_EQ(Int("count"), 7);
}

// Passing means getting to the end. The results of reading are ignored, because a cut image may be
// refused or partly read.
TEST_F(RulesTest, TruncatedImagesNeverCrash)
{
    Rules rules;
    Rule* pRule = new (Meta::Allocate(sizeof(Rule))) Rule();
    GameLogicItem(pRule->mConditions).SetKeyValue(Symbol("flag"), int32_t(1));
    rules.AddRule(String("r1"), pRule);
    Bytes image = WriteImage([&](MetaStream& stream) {
        MetaSerialize::SerializeObject(stream, &rules, GetMetaClassDescription<Rules>());
    });
    // The fuzz target's seeds are this image and a cut of it (ENGINE_WRITE_FUZZ_SEEDS=1 rewrites them).
    if (std::getenv("ENGINE_WRITE_FUZZ_SEEDS"))
    {
        std::filesystem::path dir = std::filesystem::path(ENGINE_SOURCE_DIR) / "fuzz" / "corpus" / "Rules";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "one-rule", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        std::ofstream(dir / "cut", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size() / 2));
    }
    // Cuts fall at 0, 3, 6 and so on, below the full size, so the complete image is never among
    // them.
    for (size_t cut = 0; cut < image.size(); cut += 3)
    {
        Bytes part(image.begin(), image.begin() + cut);
        MetaStream stream;
        if (!stream.Attach(StreamOf(part, "cut.rules"), eMetaStreamMode_Read, nullptr))
            continue;
        // Declared inside the loop so that each partly read set is also destroyed, which has to
        // work whatever state the read left it in.
        Rules loaded;
        MetaSerialize::SerializeObject(stream, &loaded, GetMetaClassDescription<Rules>());
    }
    SUCCEED();
}

} // namespace
