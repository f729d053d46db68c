// The typed lookup of a key's value: own keys first, parents depth first, type-checked.
#include "ResourceTestUtil.h"
#include "core/Matrix4.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"

// LookupTagA and LookupTagB are different types of the same shape, one int32_t each, so one can be
// read through a pointer to the other. The flag 0x200 test depends on this; the 7 it stores
// differs from both defaults.
struct LookupTagA
{
    int32_t mValue = 1;
};
struct LookupTagB
{
    int32_t mValue = 2;
};
META_DESCRIBED(LookupTagA);
META_DESCRIBED(LookupTagB);
META_DESCRIBE(LookupTagA)
{
    b.Name("LookupTagA");
    b.Member("mValue", &LookupTagA::mValue);
}
META_DESCRIBE(LookupTagB)
{
    b.Name("LookupTagB");
    b.Member("mValue", &LookupTagB::mValue);
}

namespace {

class PropertySetTypedLookupTest : public ResourceFixture
{
protected:
    // Callbacks that the test's key changes may have queued run here, before the base fixture
    // tears down, so they are not left for a later test.
    void TearDown() override
    {
        PropertySet::RunDeferredCallbacks();
        ResourceFixture::TearDown();
    }
};

// True if p points into the record that the set itself holds for the key. Parents are not
// searched, and a missing key leaves pKey null, which gives false. The byte just past the record
// counts as outside.
bool InsideKeyRecord(PropertySet& set, const Symbol& key, const void* p)
{
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    set.GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_Own);
    const char* begin = reinterpret_cast<const char*>(pKey);
    const char* at = static_cast<const char*>(p);
    return pKey && at >= begin && at < begin + sizeof(PropertySet::KeyInfo);
}

TEST_F(PropertySetTypedLookupTest, OwnValuesAnswerByTypeSmallOnesInsideTheRecord)
{
    PropertySet set;
    set.SetKeyValue(Symbol("int"), int32_t(12));
    Matrix4 m;
    m.SetIdentity();
    set.SetKeyValue(Symbol("matrix"), m);
    // Without this the matrix could fit in place, and the check below that it lies outside the
    // record would fail for the wrong reason.
    static_assert(sizeof(Matrix4) > PropertyValue::kInlineSize);

    int32_t* pInt = set.GetKeyValuePointer<int32_t>(Symbol("int"), false);
    ASSERT_NE(pInt, nullptr);
    EXPECT_EQ(*pInt, 12);
    EXPECT_TRUE(InsideKeyRecord(set, Symbol("int"), pInt)) << "at most 28 bytes: inside the key record";

    Matrix4* pMatrix = set.GetKeyValuePointer<Matrix4>(Symbol("matrix"), false);
    ASSERT_NE(pMatrix, nullptr);
    EXPECT_EQ(*pMatrix, m);
    EXPECT_FALSE(InsideKeyRecord(set, Symbol("matrix"), pMatrix)) << "larger: through the record's pointer";

    // A key of another type and a key that does not exist both answer null, so a caller cannot
    // tell them apart from the result alone. Asking for parents changes nothing here, as the set
    // has none.
    const struct
    {
        const char* mKey;
        bool mFound;
    } rows[] = {{"int", true}, {"matrix", false}, {"missing", false}};
    for (const auto& row : rows)
        EXPECT_EQ(set.GetKeyValuePointer<int32_t>(Symbol(row.mKey), true) != nullptr, row.mFound) << row.mKey;
    EXPECT_EQ(set.GetKeyValuePointer<float>(Symbol("int"), true), nullptr) << "another type";
}

TEST_F(PropertySetTypedLookupTest, AnOwnKeyOfAnotherTypeHidesTheParentsValue)
{
    PropertySet child, parent;
    parent.SetKeyValue(Symbol("k"), int32_t(5));
    ASSERT_TRUE(child.AddParent(parent.GetHandle()));
    ASSERT_NE(child.GetKeyValuePointer<int32_t>(Symbol("k"), true), nullptr);
    child.SetKeyValue(Symbol("k"), 2.5f);
    EXPECT_EQ(child.GetKeyValuePointer<int32_t>(Symbol("k"), true), nullptr) << "the own key ends the search";
    ASSERT_NE(child.GetKeyValuePointer<float>(Symbol("k"), true), nullptr);

    // A key without a value answers null too, and also stops there.
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    PropertySet other;
    ASSERT_TRUE(other.AddParent(parent.GetHandle()));
    // The key is made in this set although its parent already holds it, and it gets no value. If
    // the search went past it, the int32_t lookup below would find the parent's 5.
    other.GetKeyInfo(Symbol("k"), &pKey, &pOwner, PropertySet::eKeyInfo_Create);
    ASSERT_NE(pKey, nullptr);
    ASSERT_TRUE(pKey->mValue.IsEmpty());
    EXPECT_EQ(other.GetKeyValuePointer<int32_t>(Symbol("k"), true), nullptr);
}

TEST_F(PropertySetTypedLookupTest, ParentsAreSearchedDepthFirstInListOrderOnlyWhenAsked)
{
    // The search order from child is first, grand, second. For "deep" that meets grand's 3 before
    // second's 30, where a breadth-first search would answer 30; for "both" it meets first's 10
    // before second's 20.
    PropertySet child, first, second, grand;
    grand.SetKeyValue(Symbol("deep"), int32_t(3));
    first.SetKeyValue(Symbol("both"), int32_t(10));
    second.SetKeyValue(Symbol("both"), int32_t(20));
    second.SetKeyValue(Symbol("deep"), int32_t(30));
    ASSERT_TRUE(first.AddParent(grand.GetHandle()));
    ASSERT_TRUE(child.AddParent(first.GetHandle()));
    ASSERT_TRUE(child.AddParent(second.GetHandle()));

    const struct
    {
        const char* mKey;
        bool mSearchParents;
        int32_t mExpected; // 0: null
    } rows[] = {
        {"deep", false, 0},  // only a parent's parent and the second parent hold it
        {"deep", true, 3},   // depth first: the first parent's parent before the second parent
        {"both", true, 10},  // the earlier parent in the list
        {"both", false, 0},
        {"nowhere", true, 0},
    };
    for (const auto& row : rows)
    {
        int32_t* p = child.GetKeyValuePointer<int32_t>(Symbol(row.mKey), row.mSearchParents);
        if (row.mExpected == 0)
            EXPECT_EQ(p, nullptr) << row.mKey << " " << row.mSearchParents;
        else
            EXPECT_TRUE(p && *p == row.mExpected) << row.mKey << " " << row.mSearchParents;
    }
    // Equal addresses mean that no copy is made for the child: writing through the pointer got
    // from child changes the value in grand.
    EXPECT_EQ(child.GetKeyValuePointer<int32_t>(Symbol("deep"), true),
              grand.GetKeyValuePointer<int32_t>(Symbol("deep"), false))
        << "the address of the value where it is stored";
    EXPECT_EQ(child.GetKeyValuePointer<float>(Symbol("both"), true), nullptr) << "parents holding another type";
}

// GetKeyValue reads small values inside the record and large ones through its pointer, own or
// through parents, also once the child remembers its lookups; a record whose value changes type
// in place (no key made or removed, so remembered answers stand) is read by its new type.
TEST_F(PropertySetTypedLookupTest, GetKeyValueReadsSmallAndLargeValuesThroughRememberedParents)
{
    // child -> a -> b; a shadows one of b's keys with another type.
    PropertySet child, a, b;
    ASSERT_TRUE(child.AddParent(a.GetHandle()));
    ASSERT_TRUE(a.AddParent(b.GetHandle()));
    Matrix4 m;
    m.SetIdentity();
    // One cell differs from identity, so a matrix that was merely reset to identity does not pass
    // for the stored one.
    m.m[3][1] = 7.0f;
    b.SetKeyValue(Symbol("int"), int32_t(5));
    b.SetKeyValue(Symbol("matrix"), m);
    b.SetKeyValue(Symbol("text"), String("far away"));
    b.SetKeyValue(Symbol("shadowed"), int32_t(9));
    a.SetKeyValue(Symbol("shadowed"), 2.5f);
    child.SetKeyValue(Symbol("own matrix"), m);

    // Reads through the chain as it stands when called; the argument only labels failures.
    // "shadowed" must come from a as 2.5, since a is searched before b with its int32_t 9.
    auto readAll = [&](const char* when) {
        int32_t i = -1;
        EXPECT_TRUE(child.GetKeyValue(Symbol("int"), i)) << when;
        EXPECT_EQ(i, 5) << when;
        Matrix4 got;
        EXPECT_TRUE(child.GetKeyValue(Symbol("matrix"), got)) << when;
        EXPECT_EQ(got, m) << when;
        String text;
        EXPECT_TRUE(child.GetKeyValue(Symbol("text"), text)) << when;
        EXPECT_EQ(text, String("far away")) << when;
        float f = 0.0f;
        EXPECT_TRUE(child.GetKeyValue(Symbol("shadowed"), f)) << when;
        EXPECT_EQ(f, 2.5f) << when;
        // One variable serves the four reads that must fail, and the -1 checked after them shows
        // that a failed read leaves its output as it was.
        int32_t untouched = -1;
        EXPECT_FALSE(child.GetKeyValue(Symbol("shadowed"), untouched)) << when << ": the nearer key holds a float";
        EXPECT_FALSE(child.GetKeyValue(Symbol("matrix"), untouched)) << when;
        EXPECT_FALSE(child.GetKeyValue(Symbol("missing"), untouched)) << when;
        EXPECT_FALSE(child.GetKeyValue(Symbol("int"), untouched, false)) << when << ": own keys only";
        EXPECT_EQ(untouched, -1) << when;
        Matrix4 own;
        EXPECT_TRUE(child.GetKeyValue(Symbol("own matrix"), own, false)) << when;
        EXPECT_EQ(own, m) << when;
    };
    for (int round = 0; round < 40; ++round)
        readAll("while remembering");

    // The two keys swap types, so one value moves out of its record and the other moves in. A
    // remembered answer that kept the old type or the old place of the value would now be wrong;
    // both must be read from the record at lookup.
    b.SetKeyValue(Symbol("int"), m);
    b.SetKeyValue(Symbol("matrix"), int32_t(11));
    PropertySet::RunDeferredCallbacks();
    for (int round = 0; round < 3; ++round)
    {
        int32_t i = -1;
        EXPECT_FALSE(child.GetKeyValue(Symbol("int"), i)) << "now a matrix";
        Matrix4 got;
        EXPECT_TRUE(child.GetKeyValue(Symbol("int"), got));
        EXPECT_EQ(got, m);
        EXPECT_TRUE(child.GetKeyValue(Symbol("matrix"), i)) << "now an int";
        EXPECT_EQ(i, 11);
    }
}

TEST_F(PropertySetTypedLookupTest, TypesThatBothCarryFlag0x200AnswerEachOther)
{
    MetaClassDescription* pA = GetMetaClassDescription<LookupTagA>();
    MetaClassDescription* pB = GetMetaClassDescription<LookupTagB>();
    PropertySet set;
    set.SetKeyValue(Symbol("tag"), LookupTagA{7});
    EXPECT_EQ(set.GetKeyValuePointer<LookupTagB>(Symbol("tag"), false), nullptr);
    // A lookup for a different type gives null even when the layouts agree. The two types here
    // start to answer each other once both descriptions carry the flag; one alone is not enough.
    pA->OrFlags(TypeFlag_0x200);
    EXPECT_EQ(set.GetKeyValuePointer<LookupTagB>(Symbol("tag"), false), nullptr) << "only one of the two carries it";
    pB->OrFlags(TypeFlag_0x200);
    LookupTagB* p = set.GetKeyValuePointer<LookupTagB>(Symbol("tag"), false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mValue, 7);
    // The descriptions outlive this test, so the flag is taken off again; otherwise these two
    // types would go on matching in later tests of the same process.
    pA->SetFlags(pA->GetFlags() & ~uint32_t(TypeFlag_0x200));
    pB->SetFlags(pB->GetFlags() & ~uint32_t(TypeFlag_0x200));
}

} // namespace

#include "meta/MetaOperations.h"

namespace {

// Runs the StateCrc operation on the key record itself, starting from a fresh accumulator, and
// returns the sum it leaves. The key must be in the set itself, not just in a parent. pResult, if
// given, receives the operation's own answer.
uint32_t KeyCrc(PropertySet& set, const char* key, int32_t* pResult = nullptr)
{
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    set.GetKeyInfo(Symbol(key), &pKey, &pOwner, PropertySet::eKeyInfo_Own);
    EXPECT_NE(pKey, nullptr) << key;
    MetaStateCrcInfo info;
    const int32_t result = Meta::PerformOperation(pKey, GetMetaClassDescription<PropertySet::KeyInfo>(), nullptr,
                                                  eMetaOpStateCrc, nullptr, &info);
    if (pResult)
        *pResult = result;
    return info.mCrc;
}

TEST_F(PropertySetTypedLookupTest, AKeyRecordsStateCrcIsItsValues)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<PropertySet::KeyInfo>();
    ASSERT_NE(pDesc->GetOperation(eMetaOpStateCrc), nullptr);
    MetaMemberDescription* pFlags = pDesc->GetMemberDescription("mFlags");
    ASSERT_NE(pFlags, nullptr);
    EXPECT_NE(pFlags->mFlags & MemberFlag_NotSerialized, 0u) << "key flags are never stored";
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "mKeyName");

    PropertySet a, b;
    a.SetKeyValue(Symbol("speed"), 3.5f);
    b.SetKeyValue(Symbol("speed"), 3.5f);
    b.SetKeyValue(Symbol("other speed"), 4.0f);
    Matrix4 m;
    m.SetIdentity();
    a.SetKeyValue(Symbol("pose"), m); // held behind a pointer
    int32_t result = -1;
    const uint32_t crcA = KeyCrc(a, "speed", &result);
    EXPECT_EQ(result, eMetaOp_Succeed);
    EXPECT_EQ(crcA, KeyCrc(b, "speed")) << "the key's name and flags do not count, its value does";
    EXPECT_NE(crcA, KeyCrc(b, "other speed"));
    // The value's own StateCrc, with the same accumulator.
    float value = 3.5f;
    // A second fresh accumulator is fed with the bare value. Equal sums show that the record
    // passes the operation on to its value and adds nothing of its own.
    MetaStateCrcInfo direct;
    Meta::PerformOperation(&value, GetMetaClassDescription<float>(), nullptr, eMetaOpStateCrc, nullptr, &direct);
    EXPECT_EQ(crcA, direct.mCrc);
    Matrix4 copy = m;
    MetaStateCrcInfo directPose;
    Meta::PerformOperation(&copy, GetMetaClassDescription<Matrix4>(), nullptr, eMetaOpStateCrc, nullptr, &directPose);
    EXPECT_EQ(KeyCrc(a, "pose"), directPose.mCrc);

    // A key with no value answers 2 and adds nothing.
    PropertySet::KeyInfo empty;
    MetaStateCrcInfo info;
    // Starting from 77 instead of a fresh value makes both an addition and a reset visible.
    info.mCrc = 77;
    EXPECT_EQ(Meta::PerformOperation(&empty, pDesc, nullptr, eMetaOpStateCrc, nullptr, &info), eMetaOp_Invalid);
    EXPECT_EQ(info.mCrc, 77u);
}

} // namespace
