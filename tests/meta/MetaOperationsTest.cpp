/*
 * Exercises the meta operations on small local types described by the META_DESCRIBE blocks,
 * calling the operations directly and through Meta::PerformOperation, then checking result codes
 * and side effects. Two pieces of state outlive a test body: the sAttached list that the Attach
 * hook fills, and the hooks installed in Meta. The test that uses them clears the list first and
 * puts empty hooks back afterwards. The runtime description test releases all descriptions at its
 * end, so each test fetches the descriptions it needs instead of keeping pointers to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/String.h"
#include "meta/EnumBase.h"
#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/MetaOperationDefaults.h"
#include "meta/MetaOperations.h"

namespace {

// The differing defaults make each entry recorded by CountingOperation recognisable, and mC starts
// at 3, the one value that operation fails on. Changing a default changes what several tests
// expect.
struct Embedded
{
    int32_t mA = 1;
    float mB = 2.0f;
    int32_t mC = 3;
    int32_t mD = 4;
};

struct NotSerializedType
{
    int32_t mValue = 0;
};

// One member for each case of embedded registration: no flag, flagged, flagged but of a type that
// is not serialized, and flagged but itself not serialized. Only mEmbedded should be attached.
struct Holder
{
    Embedded mPlain;
    Embedded mEmbedded;
    NotSerializedType mSkippedType;
    Embedded mSkippedMember;
};

struct StandInTextAlignment
{
    int32_t mAlignmentType = 0;
};

struct StandInHAlignment : EnumBase
{
    int32_t mVal = 0;
};

struct StandInVAlignment : EnumBase
{
    int32_t mVal = 0;
};

// What one Attach call received. The name is kept as its 64-bit hash, and both pointers are
// borrowed, so they mean something only while the holder and the description exist.
struct Attached
{
    uint64_t name;
    void* object;
    MetaClassDescription* desc;
};
std::vector<Attached> sAttached;

// The owner reaches the hooks as an untyped pointer. Here it must point to a uint64_t, which is
// read without a null check, so a null owner has to be turned away before this hook is called.
Symbol OwnerName(void* pOwner)
{
    return Symbol(*static_cast<uint64_t*>(pOwner));
}

void Attach(Symbol name, void* pObj, MetaClassDescription* pDesc)
{
    sAttached.push_back({name.mCrc64, pObj, pDesc});
}

// Reads every member as an int32_t whatever its real type, so the float mB of 2.0f is recorded by
// its bits, as "mB@1073741824". pUserData must be a vector of strings. Only a value of 3 reports
// failure.
int32_t CountingOperation(void* pObj, MetaClassDescription*, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pSeen = static_cast<std::vector<std::string>*>(pUserData);
    pSeen->push_back(std::string(pMember ? pMember->mpName : "?") + "@" + std::to_string(*static_cast<int32_t*>(pObj)));
    return *static_cast<int32_t*>(pObj) == 3 ? eMetaOp_Fail : eMetaOp_Succeed;
}

} // namespace

META_DESCRIBED(Embedded);
META_DESCRIBED(NotSerializedType);
META_DESCRIBED(Holder);
META_DESCRIBED(StandInTextAlignment);
META_DESCRIBED(StandInHAlignment);
META_DESCRIBED(StandInVAlignment);

META_DESCRIBE(Embedded)
{
    b.Name("Embedded");
    b.Member("mA", &Embedded::mA);
    b.Member("mB", &Embedded::mB);
    b.Member("mC", &Embedded::mC);
    b.Member("mD", &Embedded::mD);
}
META_DESCRIBE(NotSerializedType)
{
    b.Name("NotSerializedType");
    // The flag sits on the type, so it applies to mSkippedType even though that member carries the
    // embedded flag.
    b.Flags(TypeFlag_NotSerialized);
}
META_DESCRIBE(Holder)
{
    b.Name("Holder");
    b.Member("mPlain", &Holder::mPlain);
    b.Member("mEmbedded", &Holder::mEmbedded, MemberFlag_EmbeddedResource);
    b.Member("mSkippedType", &Holder::mSkippedType, MemberFlag_EmbeddedResource);
    b.Member("mSkippedMember", &Holder::mSkippedMember, MemberFlag_EmbeddedResource | MemberFlag_NotSerialized);
}
META_DESCRIBE(StandInTextAlignment)
{
    b.Name("TextAlignmentType");
    b.Member("mAlignmentType", &StandInTextAlignment::mAlignmentType);
}
// Both wrappers get an empty value table, so the alignment test compares plain numbers and needs
// no enumerator names.
META_DESCRIBE(StandInHAlignment) { DescribeEnumWrapper(b, "EnumHTextAlignmentType", MetaEnumValues{nullptr, 0}); }
META_DESCRIBE(StandInVAlignment) { DescribeEnumWrapper(b, "EnumVTextAlignmentType", MetaEnumValues{nullptr, 0}); }

TEST(MetaOperations, DefaultsByIdAndDispatch)
{
    EXPECT_EQ(Meta::GetDefaultOperation(eMetaOpEquals), &Meta::MetaOperation_Equals);
    EXPECT_EQ(Meta::GetDefaultOperation(eMetaOpConvertFrom), &Meta::MetaOperation_ConvertFrom);
    EXPECT_EQ(Meta::GetDefaultOperation(eMetaOp54), Meta::MetaOperation_Unknown54);
    // Ids below zero or far beyond the known ones must give null.
    EXPECT_EQ(Meta::GetDefaultOperation(-1), nullptr);
    EXPECT_EQ(Meta::GetDefaultOperation(100000), nullptr);
    int32_t value = 0;
    MetaClassDescription* pInt = GetMetaClassDescription<int32_t>();
    for (int32_t id : {eMetaOp54, eMetaOpLoadDependentResources, eMetaOp22})
        EXPECT_EQ(Meta::PerformOperation(&value, pInt, nullptr, id, Meta::GetDefaultOperation(id), nullptr), eMetaOp_Invalid) << id;
    EXPECT_EQ(Meta::PerformOperation(&value, pInt, nullptr, eMetaOpSave, nullptr, nullptr), eMetaOp_Invalid);
    // Releasing an owned object needs nothing more; a type without device data reports none.
    EXPECT_EQ(Meta::PerformOperation(&value, pInt, nullptr, kMetaOpReleaseOwned, Meta::GetDefaultOperation(kMetaOpReleaseOwned), nullptr),
              eMetaOp_Succeed);
    // The start value has bits set above the low 32, so the zero check shows that the whole 64-bit
    // value was written. Clearing just the low half would leave 0xDEAD00000000.
    uint64_t renderBytes = 0xDEADBEEFCAFEull;
    EXPECT_EQ(Meta::PerformOperation(&value, pInt, nullptr, eMetaOp77, Meta::GetDefaultOperation(eMetaOp77), &renderBytes),
              eMetaOp_Succeed);
    EXPECT_EQ(renderBytes, 0u);
    EXPECT_EQ(NoAnimationMixer(nullptr, nullptr, nullptr, nullptr), eMetaOp_Fail);
    EXPECT_EQ(ReturnThis(&value), &value);
}

TEST(MetaOperations, ForEachMemberOperationUsesTypeRoutineThenFallback)
{
    Embedded e;
    std::vector<std::string> seen;
    // No int32 has operation 31, so the fallback runs on every member; float's too.
    EXPECT_EQ(Meta::ForEachMemberOperation(&e, GetMetaClassDescription<Embedded>(), eMetaOp31, &CountingOperation, &seen), eMetaOp_Fail);
    EXPECT_EQ(seen.size(), 4u); // a failure does not stop the walk
    // Entries follow the order in which the members were described, so mA is first and mD, which
    // comes after the failing mC, is fourth.
    EXPECT_EQ(seen[0], "mA@1");
    EXPECT_EQ(seen[3], "mD@4");
    // With mC at 5 no member reads as 3 any more, so the same walk now succeeds.
    e.mC = 5;
    seen.clear();
    EXPECT_EQ(Meta::ForEachMemberOperation(&e, GetMetaClassDescription<Embedded>(), eMetaOp31, &CountingOperation, &seen), eMetaOp_Succeed);
    // Without a fallback, members whose type lacks the operation are passed over and the walk
    // still succeeds, whereas PerformOperation reports eMetaOp_Invalid for a null fallback.
    EXPECT_EQ(Meta::ForEachMemberOperation(&e, GetMetaClassDescription<Embedded>(), eMetaOp31, nullptr, &seen), eMetaOp_Succeed);
}

TEST(MetaOperations, RegisterEmbeddedAttachesFlaggedMembers)
{
    Holder holder;
    MetaClassDescription* pDesc = GetMetaClassDescription<Holder>();
    uint64_t ownerName = 12345;
    sAttached.clear();
    Meta::EmbeddedResourceHooks hooks;
    hooks.GetOwnerName = &OwnerName;
    hooks.AttachObject = &Attach;
    Meta::SetEmbeddedResourceHooks(hooks);
    EXPECT_EQ(Meta::MetaOperation_RegisterEmbedded(&holder, pDesc, nullptr, nullptr), eMetaOp_Fail); // no owner
    EXPECT_TRUE(sAttached.empty());
    EXPECT_EQ(Meta::MetaOperation_RegisterEmbedded(&holder, pDesc, nullptr, &ownerName), eMetaOp_Succeed);
    // The hooks are reset before the ASSERT below, which leaves the test at once on failure and
    // would otherwise keep them installed for later tests.
    Meta::SetEmbeddedResourceHooks(Meta::EmbeddedResourceHooks());
    ASSERT_EQ(sAttached.size(), 1u);
    // The expected name is the owner's number in decimal, a colon and the member name, all inside
    // quotes, followed by the fixed words. Only hashes are compared, since Attached keeps no text.
    EXPECT_EQ(sAttached[0].name, Symbol("\"12345:mEmbedded\" Embedded Resource").mCrc64);
    EXPECT_EQ(sAttached[0].object, &holder.mEmbedded);
    EXPECT_EQ(sAttached[0].desc, GetMetaClassDescription<Embedded>());
}

TEST(MetaOperations, TextAlignmentConvertsToTheAlignmentEnums)
{
    struct Case
    {
        int32_t alignment;
        int32_t horizontal;
        int32_t vertical;
    };
    // The values 1, 2 and 4 give horizontal 1, 2 and 3, while 8, 16 and 32 give vertical 1, 2 and
    // 3. The other axis becomes 0. A combined value such as 3 (1 with 2) matches neither axis and
    // gives 0 for both.
    const Case cases[] = {{1, 1, 0}, {2, 2, 0}, {4, 3, 0}, {8, 0, 1}, {16, 0, 2}, {32, 0, 3}, {3, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        StandInTextAlignment source;
        source.mAlignmentType = c.alignment;
        StandInHAlignment h;
        // 99 is never an expected result, so a conversion that reports success without writing its
        // target is caught even where 0 is expected.
        h.mVal = 99;
        StandInVAlignment v;
        v.mVal = 99;
        EXPECT_EQ(Meta::ConvertFrom(&h, GetMetaClassDescription<StandInHAlignment>(), &source, GetMetaClassDescription<StandInTextAlignment>()), eMetaOp_Succeed);
        EXPECT_EQ(Meta::ConvertFrom(&v, GetMetaClassDescription<StandInVAlignment>(), &source, GetMetaClassDescription<StandInTextAlignment>()), eMetaOp_Succeed);
        EXPECT_EQ(h.mVal, c.horizontal) << c.alignment;
        EXPECT_EQ(v.mVal, c.vertical) << c.alignment;
    }
}

TEST(MetaOperations, RuntimeDescriptionsAreFreedWhole)
{
    MetaClassDescription* pDesc = Meta::CreateRuntimeDescription("ScriptEnum:Mood", 0x860C, sizeof(String));
    ASSERT_NE(pDesc, nullptr);
    pDesc->mpExt = "";
    // The size given above and this vtable belong together: both are String's, because New and
    // Delete below handle a String through this description.
    pDesc->mpVTable = GetMetaClassDescription<String>()->mpVTable;
    MetaBuilderBase builder(pDesc);
    // The member name is copied through the description and flagged as heap allocated, as are the
    // enum texts below, so that the release at the end covers them too.
    MetaMemberRef member = builder.MemberAt(pDesc->CopyText("mCurValue"), 0, GetMetaClassDescription<String>(), MemberFlag_HeapAllocated);
    for (const char* text : {"Happy", "Sad"})
        member.Enum(pDesc->CopyText(text), 0, EnumRecordFlag_HeapAllocated);
    pDesc->AddOperation(eMetaOpEquals, GetMetaClassDescription<String>()->GetOperation(eMetaOpEquals));
    pDesc->Register();

    EXPECT_EQ(MetaClassDescription::FindByName("ScriptEnum:Mood"), pDesc);
    EXPECT_EQ(pDesc->GetFlags(), 0x860Cu | TypeFlag_Initialized);
    // MemberFlag_EnumString was not passed to MemberAt; adding enum entries sets it.
    EXPECT_EQ(pDesc->mpFirstMember->mFlags, MemberFlag_HeapAllocated | MemberFlag_EnumString);
    // New entries go to the front of the list, so "Sad", added last, is found first.
    EXPECT_STREQ(pDesc->mpFirstMember->mpEnumDescriptions->mpEnumName, "Sad");
    String* pValue = static_cast<String*>(pDesc->New());
    ASSERT_NE(pValue, nullptr);
    *pValue = "Happy";
    // The value has to go before the descriptions are released, because Delete works through
    // pDesc.
    pDesc->Delete(pValue);

    Meta::ReleaseAllDescriptions(); // frees it; the sanitizer build checks nothing leaks
    EXPECT_EQ(MetaClassDescription::FindByName("ScriptEnum:Mood"), nullptr);
}

TEST(MetaOperations, PerformWithTheRegisteredDefault)
{
    Embedded a;
    Embedded b;
    MetaEqualsInfo info;
    info.mpOther = &b;
    EXPECT_EQ(Meta::PerformOperation(&a, GetMetaClassDescription<Embedded>(), eMetaOpEquals, &info), eMetaOp_Succeed);
    EXPECT_TRUE(info.mbEqual);
    // Only the last member differs now, 4 against 5, so the comparison must get through all four.
    // The reused info also shows that an earlier true is overwritten.
    b.mD = 5;
    EXPECT_EQ(Meta::PerformOperation(&a, GetMetaClassDescription<Embedded>(), eMetaOpEquals, &info), eMetaOp_Succeed);
    EXPECT_FALSE(info.mbEqual);
    EXPECT_EQ(Meta::PerformOperation(&a, GetMetaClassDescription<Embedded>(), eMetaOp31, nullptr), eMetaOp_Invalid);
}
