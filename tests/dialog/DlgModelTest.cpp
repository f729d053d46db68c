// The dialog model in memory: ids, keywords, the kind registry, node and child behaviour,
// exchange entries, notes and categories, copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dialog/DlgConditions.h"
#include "dialog/DlgLines.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DialogTestUtil.h"
#include "meta/MetaOperations.h"
#include "script/Rule.h"

// An empty id is a real Symbol value with a CRC other than 0, so testing an id against zero misses
// the empty case; compare with kNull instead. The default id, the default link and a fresh chain
// head with its link must agree on that one value.
TEST(DlgObjIDs, TheNullIdIsNotZeroAndEveryEmptyIdIsIt)
{
    EXPECT_EQ(DlgObjID::kNull.mID, Symbol("_*_**_TheEnd_**_*_"));
    EXPECT_NE(DlgObjID::kNull.mID.GetCRC(), 0u);
    EXPECT_EQ(DlgObjID(), DlgObjID::kNull);
    EXPECT_EQ(DlgNodeLink().GetID(), DlgObjID::kNull);
    // 1 is also the context type a text node holds before Initialize, so a default link demands no
    // particular kind of chain.
    EXPECT_EQ(DlgNodeLink().mRequiredCCType, 1);
    DlgChainHead head;
    EXPECT_EQ(head.GetID(), DlgObjID::kNull);
    EXPECT_EQ(head.mLink.GetID(), DlgObjID::kNull);
}

// Each new id is checked against zero, the null id and the ids made before it in this run.
TEST(DlgObjIDs, GeneratedIdsDifferFromEachOtherZeroAndNull)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 1000; ++i)
    {
        DlgObjID id;
        DlgObjID::GenerateID(id);
        EXPECT_NE(id.mID.GetCRC(), 0u);
        EXPECT_NE(id, DlgObjID::kNull);
        // insert().second is false when the value is already in the set, so one call both records
        // the id and detects a repeat.
        EXPECT_TRUE(seen.insert(id.mID.GetCRC()).second) << "repeated at " << i;
    }
}

// With a signed 64-bit compare, 0x8000000000000000 would be the most negative value and sort
// first; here it must sort after 0x7FFFFFFFFFFFFFFF. The last pair guards a compare done in
// halves: the left id has the larger lower half (all ones against zero), but its upper half 1 is
// below 2, and that settles it.
TEST(DlgObjIDs, OrderIsUnsignedSoATopBitIdSortsLast)
{
    const DlgObjID top(Symbol(0x8000000000000000ull));
    const DlgObjID high(Symbol(0x7FFFFFFFFFFFFFFFull));
    const DlgObjID low(Symbol(1));
    DlgObjIDLess less;
    EXPECT_TRUE(less(low, high));
    EXPECT_TRUE(less(high, top));
    EXPECT_FALSE(less(top, low));
    // Upper halves decide alone.
    EXPECT_TRUE(less(DlgObjID(Symbol(0x00000001FFFFFFFFull)), DlgObjID(Symbol(0x0000000200000000ull))));
}

// Matching ignores case but needs the whole text: "choice" and "choices " with a trailing space
// both give 20, the answer for text that matches no keyword, the empty text included. 21 to 23 are
// keywords too, though they lie above the highest registered node kind tested here, 18. The last
// row starts with a two-byte UTF-8 letter and must simply fail to match.
TEST(DlgNodeKeywords, TableOfCases)
{
    const struct
    {
        const char* mpText;
        int mNumber;
    } cases[] = {
        {"choices", 1}, {"CHOICES", 1}, {"Choices", 1},     {"choice", 20},       {"choices ", 20},
        {"All", 21},    {"jump", 7},    {"Cancel Choices", 15}, {"storyboard", 18}, {"StoryBoard", 18},
        {"parallel", 16}, {"choices child", 22}, {"conditional child", 23}, {"", 20}, {"\xC3\x89xit", 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DlgNodeTypeFromName(String(c.mpText)), c.mNumber) << c.mpText;
}

using DlgRegistry = DialogFixture;

// The registry is static and shared by the process, so this relies on the fixture having filled it
// before the body runs.
TEST_F(DlgRegistry, LookupsByTypeAndNameAndTheCache)
{
    // This is an ASSERT because the lookups below say nothing useful if the registry was not
    // filled as expected.
    ASSERT_EQ(DlgNodeClassInfo::ClassInfos().size(), 18u);
    DlgNodeClassInfo* pCancel = DlgNodeClassInfo::FindByType(15);
    ASSERT_NE(pCancel, nullptr);
    EXPECT_EQ(pCancel->mName, Symbol("Cancel Choices"));
    // A lookup that fails answers null. Types 0 and 19 have no record, so callers must check the
    // pointer before using it.
    EXPECT_EQ(DlgNodeClassInfo::FindByType(19), nullptr);
    EXPECT_EQ(DlgNodeClassInfo::FindByType(0), nullptr);
    // IsCached is asked after FindByType has run for both types. The miss on 19 must leave nothing
    // cached, or a kind registered later under that type could be hidden by the stale answer.
    EXPECT_FALSE(DlgNodeClassInfo::IsCached(19));
    EXPECT_TRUE(DlgNodeClassInfo::IsCached(15));
    // The lookup compares the Symbol of the registered name, so spacing counts: "StoryBoard" is
    // found while "Story Board" answers null.
    DlgNodeClassInfo* pBoard = DlgNodeClassInfo::FindByName(Symbol("StoryBoard"));
    ASSERT_NE(pBoard, nullptr);
    EXPECT_EQ(pBoard->mType, 18);
    EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol("Story Board")), nullptr);

    // Child kinds have a registry of their own, and a child record also names the node type that
    // owns it: 106 belongs to 16, the type the keyword "parallel" gives.
    DlgChildClassInfo* pElement = DlgChildClassInfo::FindByType(106);
    ASSERT_NE(pElement, nullptr);
    EXPECT_EQ(pElement->mName, Symbol("PElement"));
    EXPECT_EQ(pElement->mOwnerNodeType, 16);
    // 105 is the type a DlgFolderChild answers for itself, yet no record can be found under it.
    // Code that goes from a child's type to its record must allow for null here.
    EXPECT_EQ(DlgChildClassInfo::FindByType(105), nullptr);
    // The folder child's record is never filled: start-up does not register it.
    EXPECT_EQ(DlgFolderChild().GetClassInfo()->mType, 0);
    EXPECT_TRUE(DlgFolderChild().GetClassInfo()->mName.IsEmpty());
}

// A record repeats facts that the node class also answers itself: type and type flags. This walks
// the registry and holds the two together, so a change to a kind's flags on one side alone fails
// here.
TEST_F(DlgRegistry, RecordsMatchWhatFactoriesMake)
{
    for (DlgNodeClassInfo* pInfo : DlgNodeClassInfo::ClassInfos())
    {
        DlgNode* pNode = pInfo->mpFactory->Create();
        EXPECT_EQ(pNode->GetType(), pInfo->mType);
        EXPECT_EQ(pNode->GetTypeFlags().mFlags, pInfo->mTypeFlags.mFlags);
        // Pointer equality: a node made by the factory refers to the registered record itself, not
        // to a copy with the same contents.
        EXPECT_EQ(pNode->GetClassInfo(), pInfo);
        EXPECT_EQ(pInfo->mpPrototype->GetType(), pInfo->mType);
        // Create hands over a new node that the caller must delete. The prototype stays with the
        // record and is not deleted here.
        delete pNode;
    }
}

// Clearing drops the records but not the vector's storage, so the 18 kinds go back into the 20
// slots already there.
TEST_F(DlgRegistry, ClearingKeepsStorageAndARegistrationRefillsIt)
{
    // This is a reference to the static vector, so it shows the state after ClearAll and
    // RegisterAll without being fetched again.
    std::vector<DlgNodeClassInfo*>& infos = DlgNodeClassInfo::ClassInfos();
    DlgNodeClassInfo::ClearAll();
    EXPECT_EQ(infos.size(), 0u);
    EXPECT_EQ(infos.capacity(), 20u); // 10 for the first append, 20 at the eleventh
    // RegisterAll fills both registries, while ClearAll above emptied the node kinds alone. The
    // child registry therefore holds its 6 records twice, 6 + 6 = 12, as it does not reject a
    // repeated registration.
    DlgNodeClassInfo::RegisterAll();
    EXPECT_EQ(infos.size(), 18u);
    EXPECT_EQ(DlgChildClassInfo::ClassInfos().size(), 12u); // the test's set-up registered once already
}

// A node starts at context type 1, and Initialize derives the final value from its type flags and
// passes it on to its links. Skipping Initialize leaves a text node at 1, with links that do not
// ask for type 3.
TEST(DlgNodes, ChainContextTypesFollowTheTypeFlags)
{
    DlgNodeText text;
    EXPECT_EQ(text.mChainContextTypeID, 1);
    text.Initialize();
    EXPECT_EQ(text.mChainContextTypeID, 3);
    EXPECT_EQ(text.mPrev.mRequiredCCType, 3);
    EXPECT_EQ(text.mNext.mRequiredCCType, 3);

    // Kinds expected to stay at 1 even after Initialize are mixed with kinds that become 2, so a
    // rule that gave every node the same answer would fail.
    const struct
    {
        DlgNode* mpNode;
        int32_t mExpected;
    } kinds[] = {
        {new DlgNodeChoices(), 2}, {new DlgNodeExchange(), 2}, {new DlgNodeWait(), 2}, {new DlgNodeJump(), 1},
        {new DlgNodeStart(), 1},   {new DlgNodeNotes(), 1},    {new DlgNodeSequence(), 1}, {new DlgNodeMarker(), 2},
    };
    for (const auto& k : kinds)
    {
        k.mpNode->Initialize();
        EXPECT_EQ(k.mpNode->mChainContextTypeID, k.mExpected) << k.mpNode->GetType();
        // The table holds raw pointers, so the loop frees each node once its row is done.
        delete k.mpNode;
    }

    // The result tells whether the node agrees with the wanted type, not whether something
    // changed. With 3 set, asking for 2 answers false and keeps 3; asking for 3 answers true
    // although there is nothing to set.
    DlgNodeExit exit;
    exit.SetChainContextTypeID(3);
    EXPECT_FALSE(exit.SetChainContextTypeIDIfUnspecified(2));
    EXPECT_EQ(exit.mChainContextTypeID, 3);
    EXPECT_TRUE(exit.SetChainContextTypeIDIfUnspecified(3));
}

// Text nodes carry the type flags 0x54, exits 0x01, jumps 0x02.
TEST(DlgNodes, CriteriaTestTableOfCases)
{
    // The four nodes cover the cases the table needs: a kind with several flag bits, a kind with
    // one, and two jumps that differ only in their choice transparency.
    DlgNodeText text;
    DlgNodeExit exit;
    DlgNodeJump opaqueJump;
    DlgNodeJump transparentJump;
    transparentJump.mChoiceTransparency = 1;
    // Short names for the enumerators keep a table row on one line. The raw 3s and the 4 in the
    // rows are values outside these names, used to pin what happens with unknown settings.
    enum : int32_t
    {
        kReq = DlgNodeCriteria::eRequired,
        kForb = DlgNodeCriteria::eForbidden,
        kAny = DlgNodeCriteria::eAny,
        kAll = DlgNodeCriteria::eAll,
        kPass = DlgNodeCriteria::eDefaultToPass,
        kNotPass = DlgNodeCriteria::eDefaultToNotPass,
        kUnlessTransparent = DlgNodeCriteria::eDefaultToNotPassUnlessTransparent,
    };
    // With no ids and no flags there is nothing to test, so the default decides. A flag test under
    // kAll needs each wanted bit: a text node's 0x54 satisfies 0x54 but not 0x55, as bit 0x01 is
    // missing, whereas kAny accepts 0x55. In the forbidden row with both thresholds at kAll, the
    // text id matches but flag 0x01 does not, so the node passes.
    const struct
    {
        // Unknown values differ by column. A flags threshold of 3 fails the node even when the
        // default is to pass; a criteria threshold of 3 falls back to the default; a test type of
        // 3 or a default of 4 answers false.
        int32_t mTest, mFlagsThreshold, mCriteriaThreshold, mDefault;
        // An id list holding 21, the value of the keyword "All", accepts a node of whatever kind:
        // the exit passes without being listed itself.
        std::set<int32_t> mIDs;
        uint32_t mFlags;
        // A null node is a legal argument and answers false, even where the default is to pass.
        // Under kUnlessTransparent, a listed jump passes while opaque and fails once its choice
        // transparency is 1.
        const DlgNode* mpNode;
        bool mExpected;
    } cases[] = {
        {kReq, kAny, kAny, kNotPass, {}, 0, &text, false},
        {kReq, kAny, kAny, kPass, {}, 0, &text, true},
        {kReq, kAny, kAny, kNotPass, {21}, 0, &exit, true},
        {kForb, kAll, kAll, kPass, {eDlgNode_Text}, 0x01, &text, true},
        {kReq, kAll, kAll, kNotPass, {}, 0x54, &text, true},
        {kReq, kAll, kAll, kNotPass, {}, 0x55, &text, false},
        {kReq, kAny, kAll, kNotPass, {}, 0x55, &text, true},
        {kReq, 3, kAny, kNotPass, {}, 0x54, &text, false},
        {kReq, 3, kAny, kPass, {}, 0x54, &text, false},
        {kReq, kAny, 3, kPass, {eDlgNode_Text}, 0, &text, true},
        {kReq, kAny, 3, kNotPass, {eDlgNode_Text}, 0, &text, false},
        {kReq, kAny, kAny, kUnlessTransparent, {eDlgNode_Jump}, 0, &transparentJump, false},
        {kReq, kAny, kAny, kUnlessTransparent, {eDlgNode_Jump}, 0, &opaqueJump, true},
        {kReq, kAny, kAny, kUnlessTransparent, {eDlgNode_Jump}, 0, &text, false},
        {kReq, kAny, kAny, 4, {}, 0, &text, false},
        {kForb, kAny, kAny, kNotPass, {eDlgNode_Exit}, 0, &text, true},
        {kForb, kAny, kAny, kNotPass, {eDlgNode_Exit}, 0, &exit, false},
        {kForb, kAny, kAny, kNotPass, {}, 0, &text, false},
        {kForb, kAny, kAny, kPass, {eDlgNode_Exit}, 0, &exit, false},
        {kForb, kAny, kAny, kUnlessTransparent, {eDlgNode_Exit}, 0, &text, false},
        {3, kAny, kAny, kPass, {}, 0, &text, false},
        {kReq, kAny, kAny, kPass, {}, 0, nullptr, false},
    };
    // Rows count from 0 in the failure message, so "row 3" is the fourth line of the table.
    int row = 0;
    for (const auto& c : cases)
    {
        DlgNodeCriteria criteria;
        criteria.mTestType = c.mTest;
        criteria.mFlagsThreshold = c.mFlagsThreshold;
        criteria.mCriteriaThreshold = c.mCriteriaThreshold;
        criteria.mDefaultResult = c.mDefault;
        // Ids go in through AddClassID one by one, while the flag word is assigned whole. A row
        // with an empty set leaves the criteria without ids, which is a case of its own.
        for (int32_t id : c.mIDs)
            criteria.AddClassID(id);
        criteria.mClassFlags.mFlags = c.mFlags;
        EXPECT_EQ(criteria.Test(c.mpNode), c.mExpected) << "row " << row;
        ++row;
    }
}

// Covers the calls that reach children across the sets of a node: listing the sets, finding a
// child by id, and what the outputs hold after a miss.
TEST(DlgNodes, ChildSetsAndChildSearches)
{
    DlgNodeChoices choices;
    std::vector<DlgChildSet*> sets;
    EXPECT_EQ(choices.GetChildSets(sets), 3);
    EXPECT_EQ(sets[0], &choices.mPreChoice);
    // A choices node without a pre-choice child answers null here, so callers must check before
    // use.
    EXPECT_EQ(choices.GetPreChoice(), nullptr);

    auto* pPre1 = new DlgChoicesChildPre();
    auto* pPre2 = new DlgChoicesChildPre();
    DlgObjID::GenerateID(pPre1->mDlgObjID);
    DlgObjID::GenerateID(pPre2->mDlgObjID);
    choices.mPreChoice.AddChild(pPre1);
    choices.mPreChoice.AddChild(pPre2);
    // With two children in the set the first one added is returned; the second does not replace
    // it.
    EXPECT_EQ(choices.GetPreChoice(), pPre1);

    Symbol setName;
    // Seeded with 5 so that the later -1 can only come from the search writing it.
    int32_t index = 5;
    EXPECT_EQ(choices.FindChild(pPre2->GetID(), setName, &index), pPre2);
    EXPECT_EQ(setName, Symbol("pre-choices"));
    // The index counts within the set that was found, not across the sets of the node.
    EXPECT_EQ(index, 1);
    // A miss writes both outputs: the name becomes empty and the index -1. Values left from the
    // earlier hit must not survive, or a caller looking at the outputs alone would take the miss
    // for a hit.
    EXPECT_EQ(choices.FindChild(DlgObjID(Symbol(99)), setName, &index), nullptr);
    EXPECT_TRUE(setName.IsEmpty());
    EXPECT_EQ(index, -1);

    DlgNodeParallel parallel;
    auto* pFirst = new DlgNodeParallel::PElement();
    auto* pSecond = new DlgNodeParallel::PElement();
    DlgObjID::GenerateID(pFirst->mDlgObjID);
    DlgObjID::GenerateID(pSecond->mDlgObjID);
    parallel.mPElements.AddChild(pFirst);
    parallel.mPElements.AddChild(pSecond);
    EXPECT_EQ(parallel.FindChild(pSecond->GetID(), setName, &index), pSecond);
    EXPECT_EQ(setName, Symbol("pelements"));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(pSecond->GetLabel(), "Element:");

    DlgNodeConditional conditional;
    // The vector comes in with two entries and the answer is 3: sets are appended behind what is
    // there, and the result is the vector's size afterwards, not the number added. Pass an empty
    // vector to read it as a count of sets.
    std::vector<DlgChildSet*> two(2, nullptr);
    EXPECT_EQ(conditional.GetChildSets(two), 3);

    DlgNodeExit plain;
    std::vector<DlgObjID> ids;
    // For an exit the flag makes the whole difference: false collects nothing, true collects one
    // id.
    EXPECT_EQ(plain.CollectIDs(ids, false), 0);
    EXPECT_EQ(plain.CollectIDs(ids, true), 1);
    // A previous link that points at id 5 is not enough to give a node a chain owner; the answer
    // stays the null id.
    plain.mPrev = DlgNodeLink(DlgObjID(Symbol(5)), 1);
    EXPECT_EQ(plain.GetChainOwnerID(), DlgObjID::kNull);
}

namespace
{
DlgObjID Generated()
{
    DlgObjID id;
    DlgObjID::GenerateID(id);
    return id;
}

// Runs operation 31 on the object and description the node itself supplies, so callers can pass
// any kind as a DlgNode and still have its children and conditions reached.
int32_t ResetIDs(DlgNode& node)
{
    return Meta::PerformOperation(node.GetMetaObjectPointer(), node.GetMetaClassDescription(), nullptr, eMetaOp31,
                                  &Meta::MetaOperation_ResetDlgObjIDs, nullptr);
}

// Gathers the objects of one type inside a node. The set drops order and repeats, so callers
// compare which objects were found and not the sequence or how often each was met.
std::set<void*> Collect(DlgNode& node, MetaClassDescription* pType)
{
    CollectRequest request(pType);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a set.
    EXPECT_EQ(Meta::PerformOperation(node.GetMetaObjectPointer(), node.GetMetaClassDescription(), nullptr,
                                     eMetaOpCollectObjectsOfType, &CollectObjectsOfType, &request),
              eMetaOp_Succeed);
    std::set<void*> found;
    for (int32_t i = 0; i < request.GetCount(); ++i)
        found.insert(request.GetItem(i));
    return found;
}
} // namespace

// Operation 31 clears the ids of a node and of every object it owns (children of every set,
// conditions of choices and wait nodes); the ids its links point at stay.
// What reflection sees of the model's described members: name, flags and member type.
TEST(DlgReflection, DescribedMembersCarryTheirFlagsAndTypes)
{
    // One row per described member. Flags and type name are compared exactly, so a changed flag
    // bit, or a type name with different spacing, fails its row.
    struct Row
    {
        MetaClassDescription* pDesc;
        const char* member;
        uint32_t flags;
        const char* type;
    };
    const Row rows[] = {
        {GetMetaClassDescription<DlgChildSet>(), "mChildren", 0x20, "DCArray<Ptr<DlgChild>>"},
        {GetMetaClassDescription<DlgChildSet>(), "mParent", 0x20, "DlgNodeLink"},
        {GetMetaClassDescription<Note>(), "Baseclass_UID::Generator", 0x10, "UID::Generator"},
        {GetMetaClassDescription<Note>(), "Baseclass_UID::Owner", 0x10, "UID::Owner"},
        {GetMetaClassDescription<Note>(), "mEntries", 0x1, "DCArray<Ptr<Note::Entry>>"},
        {GetMetaClassDescription<Note>(), "mName", 0, "String"},
        {GetMetaClassDescription<Note::Entry>(), "Baseclass_DlgObjIDOwner", 0x10, "DlgObjIDOwner"},
        {GetMetaClassDescription<DlgLine>(), "Baseclass_UID::Owner", 0x10, "UID::Owner"},
        {GetMetaClassDescription<DlgLine>(), "Baseclass_DlgObjIDOwner", 0x30, "DlgObjIDOwner"},
        {GetMetaClassDescription<DlgLine>(), "mLangResProxy", 0, "LanguageResProxy"},
        {GetMetaClassDescription<DlgLineCollection>(), "Baseclass_UID::Generator", 0x10, "UID::Generator"},
        {GetMetaClassDescription<DlgLineCollection>(), "mLines", 0, "Map<int,DlgLine,less<int>>"},
    };
    for (const Row& row : rows)
    {
        MetaMemberDescription* pMember = row.pDesc->GetMemberDescription(row.member);
        // A name the description lacks gives null; stopping here keeps the two checks below from
        // reading through it.
        ASSERT_NE(pMember, nullptr) << row.pDesc->GetName() << "::" << row.member;
        EXPECT_EQ(pMember->mFlags, row.flags) << row.member;
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), row.type) << row.member;
    }

    // Operation 4 of the visibility conditions answers success.
    MetaClassDescription* pVis = GetMetaClassDescription<DlgVisibilityConditions>();
    // The operation is called with a null object and must still answer success, so it may not
    // touch its object argument.
    ASSERT_NE(pVis->GetOperation(eMetaOp4), nullptr);
    EXPECT_EQ(pVis->GetOperation(eMetaOp4)(nullptr, pVis, nullptr, nullptr), eMetaOp_Succeed);

    // A child set's children read by member name are the set's own.
    DlgNodeChoices choices;
    choices.mPreChoice.AddChild(new DlgChoicesChildPre());
    MetaMemberDescription* pChildren = GetMetaClassDescription<DlgChildSet>()->GetMemberDescription("mChildren");
    // The offset counts from the start of a DlgChildSet, so the set is cast to that type before
    // its address is taken as bytes. Starting from a derived set's address would be wrong if the
    // base did not sit at its beginning.
    auto* pSetBytes = reinterpret_cast<char*>(static_cast<DlgChildSet*>(&choices.mPreChoice));
    auto* pArray = reinterpret_cast<DCArray<Ptr<DlgChild>>*>(pSetBytes + pChildren->mOffset);
    // The size is checked first because the next line reads element 0.
    ASSERT_EQ(pArray->GetSize(), 1);
    EXPECT_EQ((*pArray)[0].Get(), choices.mPreChoice.GetChild(0));

    // So are a note's entries.
    Note note;
    Note::Entry* pEntry = note.AddEntry();
    MetaMemberDescription* pEntries = GetMetaClassDescription<Note>()->GetMemberDescription("mEntries");
    // The member belongs to Note itself, so the offset is added to the note's own address and no
    // cast to a base is needed.
    auto* pEntryArray = reinterpret_cast<DCArray<Ptr<Note::Entry>>*>(reinterpret_cast<char*>(&note) + pEntries->mOffset);
    ASSERT_EQ(pEntryArray->GetSize(), 1);
    EXPECT_EQ((*pEntryArray)[0].Get(), pEntry);
}

// The operations the model's descriptions register of their own.
TEST(DlgReflection, DescriptionsRegisterTheirOwnOperations)
{
    // Checks that an operation is registered, not what it does. A registration dropped from a
    // description shows up here by type name and operation number.
    const struct
    {
        MetaClassDescription* pDesc;
        int32_t op;
    } rows[] = {
        {GetMetaClassDescription<DlgVisibilityConditions>(), eMetaOp4},
        {GetMetaClassDescription<DlgVisibilityConditions>(), eMetaOpSerialize},
        {GetMetaClassDescription<DlgVisibilityConditions>(), eMetaOpSerializeFinish},
        {GetMetaClassDescription<DlgVisibilityConditions>(), eMetaOpStateCrc},
        {GetMetaClassDescription<DlgVisibilityConditions>(), eMetaOpCollectObjectsOfType},
        {GetMetaClassDescription<DlgNodeNotes>(), eMetaOp4},
        {GetMetaClassDescription<DlgNodeMarker>(), eMetaOp4},
        {GetMetaClassDescription<DlgNodeStoryBoard>(), eMetaOp4},
        {GetMetaClassDescription<DlgNodeChore>(), eMetaOp54},
        {GetMetaClassDescription<DlgNodeExchange>(), eMetaOp54},
        {GetMetaClassDescription<DlgNodeExchange>(), eMetaOpCollectObjectsOfType},
    };
    for (const auto& row : rows)
        EXPECT_NE(row.pDesc->GetOperation(row.op), nullptr) << row.pDesc->GetName() << " operation " << row.op;
}

// Builds a node with ids at each level it owns, keeps the link targets, runs the reset and
// compares both groups.
TEST(DlgObjIDReset, ANodeAndWhatItOwnsLoseTheirIdsWhileLinksKeepTheirs)
{
    DlgNodeChoices choices;
    choices.mDlgObjID = Generated();
    choices.mPrev.mDlgObjID = Generated();
    choices.mNext.mDlgObjID = Generated();
    auto* pChoice = new DlgChoice();
    pChoice->mDlgObjID = Generated();
    pChoice->mLink.mDlgObjID = Generated();
    // The parent link names the choices node itself. After the reset it still holds the node's
    // former id while the node's own id is null, so whoever gives out new ids must also mend the
    // links.
    pChoice->mParent.mDlgObjID = choices.GetID();
    auto* pInput = new DlgConditionInput();
    pInput->mDlgObjID = Generated();
    // Puts an id two levels down, node to choice to condition, so the reset must go through the
    // child and not stop at it.
    pChoice->AddCondition(pInput);
    choices.mChoices.AddChild(pChoice);
    auto* pPost = new DlgChoicesChildPost();
    pPost->mDlgObjID = Generated();
    choices.mPostChoice.AddChild(pPost);
    // Copies taken before the reset, since the links are compared with what they held then.
    const DlgObjID prev = choices.mPrev.GetID();
    const DlgObjID next = choices.mNext.GetID();
    const DlgObjID link = pChoice->mLink.GetID();
    const DlgObjID parent = pChoice->mParent.GetID();

    EXPECT_EQ(ResetIDs(choices), eMetaOp_Succeed);
    EXPECT_TRUE(choices.GetID().IsNull());
    EXPECT_TRUE(pChoice->GetID().IsNull());
    EXPECT_TRUE(pInput->GetID().IsNull());
    EXPECT_TRUE(pPost->GetID().IsNull());
    EXPECT_EQ(choices.mPrev.GetID(), prev);
    EXPECT_EQ(choices.mNext.GetID(), next);
    EXPECT_EQ(pChoice->mLink.GetID(), link);
    EXPECT_EQ(pChoice->mParent.GetID(), parent);

    // A wait node holds conditions directly, without a child set in between, which is a different
    // path for the reset to follow.
    DlgNodeWait wait;
    wait.mDlgObjID = Generated();
    auto* pTime = new DlgConditionTime();
    auto* pRule = new DlgConditionRule();
    pTime->mDlgObjID = Generated();
    pRule->mDlgObjID = Generated();
    wait.AddCondition(pTime);
    wait.AddCondition(pRule);
    EXPECT_EQ(ResetIDs(wait), eMetaOp_Succeed);
    EXPECT_TRUE(wait.GetID().IsNull());
    EXPECT_TRUE(pTime->GetID().IsNull());
    EXPECT_TRUE(pRule->GetID().IsNull());
    // The second run starts from ids that are already null, so the operation can be repeated
    // without harm to the result.
    EXPECT_EQ(ResetIDs(wait), eMetaOp_Succeed) << "a null id stays null";
    EXPECT_TRUE(wait.GetID().IsNull());
}

// Collecting objects of a type reaches the visibility conditions and rules of a node and of the
// children in its sets.
// The condition kinds carry no class flags; their base member only the base-class flag. The
// abstract base keeps its own flag 0x8 and its id owner's 0x20.
TEST(DlgConditionDescriptions, ClassAndBaseMemberFlags)
{
    // The three concrete conditions share one expectation; the abstract base differs in both
    // columns, which shows that its flags are not passed down to the kinds derived from it.
    const struct
    {
        MetaClassDescription* desc;
        uint32_t classFlags;
        const char* base;
        uint32_t baseFlags;
    } rows[] = {
        {GetMetaClassDescription<DlgConditionTime>(), 0, "Baseclass_DlgCondition", MemberFlag_BaseClass},
        {GetMetaClassDescription<DlgConditionInput>(), 0, "Baseclass_DlgCondition", MemberFlag_BaseClass},
        {GetMetaClassDescription<DlgConditionRule>(), 0, "Baseclass_DlgCondition", MemberFlag_BaseClass},
        {GetMetaClassDescription<DlgCondition>(), TypeFlag_0x8, "Baseclass_DlgObjIDOwner", MemberFlag_BaseClass | MemberFlag_0x20},
    };
    // Only these bits are compared. A description may carry other type flags, and masking them off
    // keeps the test from depending on them.
    const uint32_t kBuilderFlags = TypeFlag_NotSerialized | TypeFlag_NoBlock | TypeFlag_0x4 | TypeFlag_0x8 | TypeFlag_Container;
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.desc->GetFlags() & kBuilderFlags, row.classFlags) << row.desc->GetName();
        // The base-class member must come first in the list, so a description without members has
        // to stop here before it is read.
        ASSERT_NE(row.desc->mpFirstMember, nullptr) << row.desc->GetName();
        EXPECT_STREQ(row.desc->mpFirstMember->mpName, row.base) << row.desc->GetName();
        EXPECT_EQ(row.desc->mpFirstMember->mFlags, row.baseFlags) << row.desc->GetName();
    }
}

// Three visibility conditions exist, on the node and on both cases, but only two rules, on the
// node and on one case. A condition without a rule must add nothing to the rules, not even a null
// entry.
TEST(DlgCollect, ConditionsAndRulesOfANodeAndItsChildren)
{
    DlgNodeConditional conditional;
    // A rule comes into being on request, so calling this on the plain case as well would spoil
    // the difference the test relies on.
    Rule* pNodeRule = conditional.mVisCond.GetOrCreateRule();
    auto* pRuled = new DlgConditionalCase();
    Rule* pCaseRule = pRuled->mVisCond.GetOrCreateRule();
    auto* pPlain = new DlgConditionalCase();
    conditional.mCases.AddChild(pRuled);
    conditional.mCases.AddChild(pPlain);

    const std::set<void*> conditions = Collect(conditional, GetMetaClassDescription<DlgVisibilityConditions>());
    EXPECT_EQ(conditions, (std::set<void*>{&conditional.mVisCond, &pRuled->mVisCond, &pPlain->mVisCond}));
    const std::set<void*> rules = Collect(conditional, GetMetaClassDescription<Rule>());
    EXPECT_EQ(rules, (std::set<void*>{pNodeRule, pCaseRule}));
}

// Pins the values a freshly built object has before anything is loaded or set.
TEST(DlgNodes, DefaultsOfTheKinds)
{
    DlgNodeSequence sequence;
    EXPECT_EQ(sequence.mPlaybackMode, 1);
    EXPECT_EQ(sequence.mLifetimeMode, 3);
    EXPECT_EQ(sequence.mElemUseCriteria.mDefaultResult, 2);
    DlgNodeSequence::Element element;
    EXPECT_EQ(element.mRepeat, 2);
    EXPECT_EQ(element.mPlayPosition, 1);
    DlgNodeIdle idle;
    EXPECT_FLOAT_EQ(idle.mTransitionTimeOverride, 0.25f);
    EXPECT_EQ(idle.mTransitionStyleOverride, 4);
    DlgNodeStart start;
    EXPECT_EQ(start.GetOutputIndex(), 10000);
    // Asked after GetOutputIndex, so it also shows that reading the index does not create the
    // production properties as a side effect.
    EXPECT_FALSE(start.mDlgObjectProps.HasProps(eDlgObjectProps_Production));
    // The blocking default is static and is read when a script node is built. It is set to true
    // again below because the value would otherwise carry over into later tests in the same
    // process.
    DlgNodeScript::sbBlockingDefault = false;
    EXPECT_FALSE(DlgNodeScript().mbBlocking);
    DlgNodeScript::sbBlockingDefault = true;
    DlgVisibilityConditions conditions;
    EXPECT_FALSE(conditions.HasRule());
    EXPECT_EQ(conditions.mDownstreamVisCond.mMaxNumNodeEvals, -999);
}

// Both originals are deleted before the copies are looked at, so a copy that still leaned on its
// original would be reading freed memory.
TEST(DlgNodes, CopiesOwnTheirChildrenRulesAndCollections)
{
    auto* pOriginal = new DlgNodeConditional();
    auto* pCase = new DlgConditionalCase();
    pCase->mVisCond.GetOrCreateRule()->mName = "only here";
    pOriginal->mCases.AddChild(pCase);
    auto* pExchange = new DlgNodeExchange();
    pExchange->GetOrCreateLines()->mLines[3].mLangResProxy = LanguageResProxy(3);

    DlgNode* pCopy = pOriginal->Clone();
    DlgNode* pExchangeCopy = pExchange->Clone();
    delete pOriginal; // a shared child or rule would be freed twice below
    delete pExchange;
    auto* pConditional = static_cast<DlgNodeConditional*>(pCopy);
    ASSERT_EQ(pConditional->mCases.GetChildCount(), 1);
    ASSERT_TRUE(pConditional->mCases.GetChild(0)->mVisCond.HasRule());
    EXPECT_EQ(pConditional->mCases.GetChild(0)->mVisCond.GetRule()->mName, "only here");
    Symbol setName;
    // The search goes through the copy's child-set map. Had the map been copied with its pointers
    // unchanged, it would lead into the deleted original.
    EXPECT_EQ(pConditional->FindChild(pConditional->mCases.GetChild(0)->GetID(), setName), pConditional->mCases.GetChild(0));
    EXPECT_NE(static_cast<DlgNodeExchange*>(pExchangeCopy)->FindLine(3), nullptr);
    delete pCopy;
    delete pExchangeCopy;
}

// A copy's child-set map names the copy's own sets, under the original's names; the sequence's
// modes and element criteria come along.
TEST(DlgNodes, CopiesOfTheKindsWithChildSetsNameTheirOwnSets)
{
    // Gives the child an id to search for, adds it, and returns the node so that a table row can
    // do it all in its initialiser. The choices node appears in three rows and has all three
    // children before the loop starts.
    auto withChild = [](DlgNode* pNode, DlgChildSet& set, DlgChild* pChild) {
        DlgObjID::GenerateID(pChild->mDlgObjID);
        set.AddChild(pChild);
        return pNode;
    };
    auto* pSequence = new DlgNodeSequence();
    pSequence->mPlaybackMode = DlgNodeSequence::eShuffle;
    pSequence->mLifetimeMode = DlgNodeSequence::eLooping;
    pSequence->mElemUseCriteria.AddClassID(eDlgNode_Text);
    auto* pParallel = new DlgNodeParallel();
    pParallel->mElemUseCriteria.mDefaultResult = DlgNodeCriteria::eDefaultToPass;
    auto* pChoices = new DlgNodeChoices();
    auto* pConditional = new DlgNodeConditional();
    const struct
    {
        DlgNode* mpOriginal;
        const char* mpSet;
    } cases[] = {
        {withChild(pSequence, pSequence->mElements, new DlgNodeSequence::Element()), "elements"},
        {withChild(pParallel, pParallel->mPElements, new DlgNodeParallel::PElement()), "pelements"},
        {withChild(pChoices, pChoices->mChoices, new DlgChoice()), "choices"},
        {withChild(pChoices, pChoices->mPreChoice, new DlgChoicesChildPre()), "pre-choices"},
        {withChild(pChoices, pChoices->mPostChoice, new DlgChoicesChildPost()), "post-choices"},
        {withChild(pConditional, pConditional->mCases, new DlgConditionalCase()), "cases"},
    };
    for (const auto& c : cases)
    {
        // at() throws when the node has no set of that name, so a misspelt name in the table
        // cannot pass unnoticed.
        DlgChildSet* pOriginalSet = c.mpOriginal->GetChildSetMap().at(Symbol(c.mpSet));
        // Takes the last child, which is the one withChild added to the set.
        const DlgObjID id = pOriginalSet->GetChild(pOriginalSet->GetChildCount() - 1)->GetID();
        DlgNode* pCopy = c.mpOriginal->Clone();
        Symbol setName;
        // The copy is searched with the original child's id, so Clone must keep child ids. A copy
        // therefore shares ids with its original until they are reset or made anew.
        DlgChild* pFound = pCopy->FindChild(id, setName);
        ASSERT_NE(pFound, nullptr) << c.mpSet;
        EXPECT_EQ(setName, Symbol(c.mpSet));
        EXPECT_EQ(pCopy->GetChildSetMap().size(), c.mpOriginal->GetChildSetMap().size()) << c.mpSet;
        for (const auto& [name, pSet] : pCopy->GetChildSetMap())
        {
            // at() on the original's map also throws if the copy has a set under a name the
            // original lacks; with the equal sizes checked above, the two maps have the same
            // names.
            EXPECT_NE(pSet, c.mpOriginal->GetChildSetMap().at(name)) << c.mpSet << " keeps the original's set";
            EXPECT_EQ(pSet->GetChildCount(), c.mpOriginal->GetChildSetMap().at(name)->GetChildCount()) << c.mpSet;
        }
        EXPECT_NE(pFound, pOriginalSet->GetChild(pOriginalSet->GetChildCount() - 1)) << c.mpSet;
        // The cast gives null for other kinds, so these checks run for the sequence row alone.
        if (auto* pSequenceCopy = dynamic_cast<DlgNodeSequence*>(pCopy))
        {
            EXPECT_EQ(pSequenceCopy->mPlaybackMode, DlgNodeSequence::eShuffle);
            EXPECT_EQ(pSequenceCopy->mLifetimeMode, DlgNodeSequence::eLooping);
            EXPECT_EQ(pSequenceCopy->mElemUseCriteria.mClassIDs.count(eDlgNode_Text), 1u);
        }
        if (auto* pParallelCopy = dynamic_cast<DlgNodeParallel*>(pCopy))
        {
            EXPECT_EQ(pParallelCopy->mElemUseCriteria.mDefaultResult, DlgNodeCriteria::eDefaultToPass);
        }
        delete pCopy;
    }
    // Originals are freed by name after the loop. Freeing them through the table would delete the
    // choices node three times.
    delete pSequence;
    delete pParallel;
    delete pChoices;
    delete pConditional;
}

TEST(DlgExchange, EntriesPruneToWhatExists)
{
    DlgNodeExchange exchange;
    exchange.GetOrCreateLines()->mLines[1].miUniqueID = 1;
    exchange.mEntries.Add({1, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({7, DlgNodeExchange::Entry::eNote});
    exchange.mEntries.Add({9, DlgNodeExchange::Entry::eLine});
    exchange.mEntries.Add({4, 3});
    exchange.PruneEntries();
    ASSERT_EQ(exchange.mEntries.GetSize(), 2);
    EXPECT_EQ(exchange.mEntries[0].mID, 1);
    EXPECT_EQ(exchange.mEntries[1].mType, 3); // neither line nor note: kept

    // No notes are created here, yet ids 3 and 4 are returned: GetEntryIDs filters entries by
    // type, in their order, and does not check that the notes exist.
    DlgNodeExchange notes;
    notes.mEntries.Add({1, DlgNodeExchange::Entry::eLine});
    notes.mEntries.Add({3, DlgNodeExchange::Entry::eNote});
    notes.mEntries.Add({4, DlgNodeExchange::Entry::eNote});
    std::vector<int32_t> ids;
    EXPECT_EQ(notes.GetEntryIDs(DlgNodeExchange::Entry::eNote, ids), 2);
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 4}));

    DlgNodeExchange empty;
    // FindLine only looks, so the collection is still absent on the next line. GetLine also
    // answers null for the missing line, but creates the collection and sets the has-lines flag on
    // the way. The order of these checks matters, as GetLines would not be null after GetLine.
    EXPECT_EQ(empty.FindLine(1), nullptr);
    EXPECT_EQ(empty.GetLines(), nullptr);
    EXPECT_EQ(empty.GetLine(1), nullptr);
    EXPECT_NE(empty.GetLines(), nullptr);
    EXPECT_TRUE(empty.mFlags.mFlags & DlgNode::eFlag_HasLines);

    Map<String, String> remap;
    remap[String("a")] = String("b");
    remap[String("c")] = String("d");
    // The remap is static and shared by all exchange nodes, so it is cleared again before the test
    // ends.
    DlgNodeExchange::SetChoreAgentRemap(remap);
    EXPECT_EQ(DlgNodeExchange::GetChoreAgentRemap().size(), 2u);
    DlgNodeExchange::ClearChoreAgentRemap();
    EXPECT_TRUE(DlgNodeExchange::GetChoreAgentRemap().empty());
}

// Note ids count up from 1 within a collection, and Clear starts the count again, so an id kept
// from before a Clear may later name a different note.
TEST(DlgNotes, IdsEntriesAndCopies)
{
    NoteCollection notes;
    EXPECT_EQ(notes.AddNote(), 1);
    EXPECT_EQ(notes.AddNote(), 2);
    EXPECT_FALSE(notes.RemoveNote(9));
    notes.Clear();
    EXPECT_EQ(notes.AddNote(), 1);

    Note* pNote = notes.GetNote(1);
    // The note holds its entries through Ptr, so pA stays usable after the next AddEntry even if
    // the array moves.
    Note::Entry* pA = pNote->AddEntry();
    pA->mCategory = "Bug";
    pNote->AddEntry();
    EXPECT_EQ(pA->GetID().mID.GetCRC(), 0u); // the Symbol of the empty text, not the null id
    // The used-category search ignores case: the entry says "Bug" and is found as "bug".
    EXPECT_TRUE(notes.IsCategoryUsed(String("bug")));
    EXPECT_FALSE(notes.IsCategoryUsed(String("other")));

    // The copy has notes and entries of its own, so a removal from the original leaves its two
    // entries alone. It also takes over the id counter: with note 1 present, its next note is 2.
    NoteCollection copy(notes);
    notes.GetNote(1)->RemoveEntry(1);
    EXPECT_EQ(copy.GetNote(1)->GetEntryCount(), 2);
    EXPECT_EQ(copy.AddNote(), 2);
}

// A name that differs only in case counts as a repeat and is ignored, and the first spelling,
// "Blocking", is the one kept.
TEST(DlgNotes, CategoriesAreCappedAndCaseBlind)
{
    // The category registry is static, so it is emptied first in case an earlier test left
    // something in it.
    NoteCategory::ClearCategories();
    NoteCategory::AddCategory(String("Blocking"), Color());
    NoteCategory::AddCategory(String("BLOCKING"), Color());
    EXPECT_EQ(NoteCategory::GetCategoryCount(), 1);
    for (int i = 1; i < 60; ++i)
        NoteCategory::AddCategory(String(("cat" + std::to_string(i)).c_str()), Color());
    // "Blocking" plus cat1 to cat49 make 50; cat50 to cat59 are turned away without an error. A
    // caller that needs to know whether its category was taken has to look it up afterwards.
    EXPECT_EQ(NoteCategory::GetCategoryCount(), 50);
    EXPECT_EQ(NoteCategory::FindByName(String("cat50")), nullptr);
    ASSERT_NE(NoteCategory::FindByName(String("blocking")), nullptr);
    const int32_t id = NoteCategory::FindByName(String("blocking"))->miUniqueID;
    EXPECT_EQ(NoteCategory::FindByID(id)->mName, "Blocking");
    NoteCategory::ClearCategories();
    EXPECT_EQ(NoteCategory::GetCategoryCount(), 0);
}

// Unlike note ids, category ids are not restarted by clearing, so an id from before cannot come to
// mean a different category.
TEST(DlgNotes, CategoryIdsGoOnAfterTheRegistryEmptiesAndARemovalTakesTheFirstOfTwoIds)
{
    NoteCategory::ClearCategories();
    NoteCategory::AddCategory(String("first"), Color());
    const int32_t before = NoteCategory::FindByName(String("first"))->miUniqueID;
    NoteCategory::ClearCategories();
    NoteCategory::AddCategory(String("first"), Color());
    EXPECT_GT(NoteCategory::FindByName(String("first"))->miUniqueID, before) << "ids are never reused";
    NoteCategory::ClearCategories();

    Note note;
    Note::Entry* pA = note.AddEntry();
    pA->mText = "a";
    Note::Entry* pB = note.AddEntry();
    pB->mText = "b";
    // Forces two entries to share an id. Removal must take just one of them, the first, and leave
    // "b"; taking both would lose an entry.
    pB->miUniqueID = pA->miUniqueID;
    note.RemoveEntry(pA->miUniqueID);
    ASSERT_EQ(note.GetEntryCount(), 1);
    EXPECT_EQ(note.GetEntry(0)->mText, "b");
    EXPECT_EQ(note.FindEntry(note.GetEntry(0)->miUniqueID), note.GetEntry(0));

    NoteCollection notes;
    notes.AddNote();
    notes.AddNote();
    // Seeded with 7 to show what the flag does: false adds the note ids to what is there, giving
    // 1, 2 and 7, while true empties the set first, so the 7 disappears.
    std::set<int32_t> ids{7};
    notes.CollectNoteIDs(ids, false);
    EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 7}));
    notes.CollectNoteIDs(ids, true);
    EXPECT_EQ(ids, (std::set<int32_t>{1, 2}));
}

TEST(DlgLinesTest, CollectionsFindByKeyAndCopy)
{
    DlgLineCollection lines;
    // The line sits under key 4 but carries id 9, a mismatch made on purpose to show that lookups
    // go by the map key and never consult the line's own id.
    lines.mLines[4].miUniqueID = 9; // the key decides
    EXPECT_NE(lines.FindLine(4), nullptr);
    EXPECT_EQ(lines.FindLine(9), nullptr);
    EXPECT_EQ(lines.FindLine(-1), nullptr);
    lines.miNextUniqueID = 5;
    DlgLineCollection copy(lines);
    copy.mLines[4].mLangResProxy = LanguageResProxy(8);
    // A changed proxy in the copy must not show in the original, so the lines are copied and not
    // shared. The copy also takes over the next-id counter, 5.
    EXPECT_EQ(lines.mLines[4].mLangResProxy.mID, 0u);
    EXPECT_EQ(copy.miNextUniqueID, 5);
    lines.Clear();
    // Clear also resets the counter: it stood at 5 and now hands out 1 again.
    EXPECT_EQ(lines.GetNextID(true), 1);
}

// A kind's record is empty until start-up registers the kinds (the node-graph system off leaves
// it so), and the folder child's, which start-up never registers, stays empty. A fresh process:
// registration is for the process's life.
TEST(DlgKindNames, AKindsRecordIsEmptyUntilStartUpRegistersTheKinds)
{
    // In this style gtest runs the test binary anew for the child process, so the registries there
    // are empty even if fixture tests have already filled them in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 for success, 3 if a record was filled too early,
    // 4 if the names were wrong after registration. The three objects are built before RegisterAll
    // and asked again after it, so a kind's record is shared and filled in place, not copied into
    // each object.
    EXPECT_EXIT(
        {
            DlgNodeStart start;
            DlgChoice choice;
            DlgFolderChild head;
            const bool emptyBefore = start.GetClassInfo()->mName.IsEmpty() && start.GetClassInfo()->mType == 0 &&
                                     choice.GetClassInfo()->mName.IsEmpty() && head.GetClassInfo()->mName.IsEmpty();
            DlgNodeClassInfo::RegisterAll();
            const bool namedAfter = start.GetClassInfo()->mName == Symbol("Start") &&
                                    choice.GetClassInfo()->mName == Symbol("Choice") &&
                                    head.GetClassInfo()->mName.IsEmpty() && head.GetClassInfo()->mType == 0;
            std::exit(emptyBefore ? (namedAfter ? 0 : 4) : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// A key is the node's id with the given text appended, stored per slot number. Slots 256 and 1
// show that an unused slot answers the empty Symbol instead of failing.
TEST(DlgStateKeys, AKeyOnceMadeIsKeptAndAnEmptySlotGivesTheEmptySymbol)
{
    DlgNodeText node;
    EXPECT_EQ(node.GetStatePropKey(256), Symbol());
    const DlgObjID id = node.GetID();
    node.SetStatePropKey(id, 256, "vis died off");
    // Builds the expected key by hand the same way: start from the id's Symbol, then append the
    // text.
    Symbol expected = id.mID;
    expected.Append("vis died off");
    EXPECT_EQ(node.GetStatePropKey(256), expected);
    // A second call for the same slot changes nothing, even with other text. Anything that must
    // change a key cannot do it by setting it again.
    node.SetStatePropKey(id, 256, "other text");
    EXPECT_EQ(node.GetStatePropKey(256), expected) << "the first key stays";
    EXPECT_EQ(node.GetStatePropKey(1), Symbol());
}

TEST(DlgPropsGroups, EachObjectKindTakesOnlyItsOwnCategories)
{
    // One group per category; the collected counts tell which applied (handles need no table here).
    DlgObjectPropsMap map;
    // From the counts below: 1000 applies to every kind of object, 1001 to nodes, 1002 to
    // children, 1003 to folders, while 12 and 2 stand for one node type and one child type.
    const int32_t cats[] = {1000, 1001, 1002, 1003, 12, 2};
    for (int32_t cat : cats)
        map.AddGroup()->mGroupCat = cat;
    std::vector<Handle<PropertySet>> folder, node, child, otherNode;
    EXPECT_TRUE(map.CollectForFolder(folder));
    EXPECT_TRUE(map.CollectForNode(12, node));
    EXPECT_TRUE(map.CollectForChild(2, child));
    // Type 4 has no group of its own and still succeeds with the two shared ones.
    EXPECT_TRUE(map.CollectForNode(4, otherNode));
    EXPECT_EQ(folder.size(), 2u) << "1000 and 1003";
    EXPECT_EQ(node.size(), 3u) << "1000, 1001 and its own type";
    EXPECT_EQ(child.size(), 3u) << "1000, 1002 and its own type";
    EXPECT_EQ(otherNode.size(), 2u) << "1000 and 1001";
    // A map without groups answers false, so the result tells whether anything was collected.
    DlgObjectPropsMap none;
    std::vector<Handle<PropertySet>> empty;
    EXPECT_FALSE(none.CollectForNode(12, empty));
    DlgSystemSettings settings;
    EXPECT_EQ(settings.SelectMap(4), nullptr) << "the third set never inherits";
}
