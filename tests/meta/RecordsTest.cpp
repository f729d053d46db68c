/*
 * Checks the descriptions, default states and special operations of several small record types.
 * Objects are made, copied and destroyed through their descriptions, so those routines are tested
 * along with the data. For serialization, FakeSerialize temporarily replaces the global default
 * operation and a RecordsFakeStream travels through the user data pointer, showing what the
 * record's own routine hands over and what it does with the values read. Tests that swap the
 * default must put the previous one back before they end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Checksum.h"
#include "core/String.h"
#include "meta/ClipResourceFilter.h"
#include "meta/DateStamp.h"
#include "meta/DebugString.h"
#include "meta/FilterArea.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ResourceFilters.h"

namespace {

// Follows the linked member list from its head, so comparing the result with a literal vector
// checks the order of the members as well as their names.
std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* p = pDesc->mpFirstMember; p; p = p->mpNextMember)
        names.emplace_back(p->mpName);
    return names;
}

// A stand-in serializer: in "read" mode it stores what the stream holds into the member named
// by the stream; in "write" mode it records what it saw.
struct RecordsFakeStream
{
    bool mReading = false;
    int32_t mStoredDummy = 0;
    // The stream starts with -1 here and "unset" below, which differ from the values the tests
    // expect, so a serializer that was never reached cannot pass for one that wrote something.
    int32_t mSeenDummy = -1;
    String mSeenText = "unset";
};

// Handles two kinds of object, told apart by description: a String, or a record with a member
// called mTransitionStyleDummy. The member lookup is used as it comes, so give it nothing else.
// pUserData must be a RecordsFakeStream.
int32_t FakeSerialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    RecordsFakeStream* pStream = static_cast<RecordsFakeStream*>(pUserData);
    if (pDesc == GetMetaClassDescription<String>())
    {
        // The incoming text is recorded before a read replaces it, so mSeenText holds what the
        // caller handed over in both modes.
        pStream->mSeenText = *static_cast<String*>(pObj);
        if (pStream->mReading)
            *static_cast<String*>(pObj) = "read from the stream";
        return eMetaOp_Succeed;
    }
    MetaMemberDescription* pDummy = pDesc->GetMemberDescription("mTransitionStyleDummy");
    // The offset counts bytes from the start of the object, hence the char pointer. The member
    // must be an int32_t.
    int32_t* pValue = reinterpret_cast<int32_t*>(static_cast<char*>(pObj) + pDummy->mOffset);
    if (pStream->mReading)
        *pValue = pStream->mStoredDummy;
    else
        pStream->mSeenDummy = *pValue;
    return eMetaOp_Succeed;
}

// A record holding two floats and a member derived from a float holder.
struct FloatHolder
{
    float mValue = 0.0f;
};
struct DerivedHolder : FloatHolder
{
    int32_t mExtra = 0;
};
// Mixes two members of exactly the type sought, an unrelated int32_t, and one of a derived type,
// so exact and derived matching give different counts.
struct Collected
{
    FloatHolder mFirst;
    int32_t mNumber = 0;
    FloatHolder mSecond;
    DerivedHolder mDerived;
};

} // namespace

META_DESCRIBED(FloatHolder);
META_DESCRIBED(DerivedHolder);
META_DESCRIBED(Collected);
META_DESCRIBE(FloatHolder)
{
    b.Name("FloatHolder");
    b.Member("mValue", &FloatHolder::mValue);
}
META_DESCRIBE(DerivedHolder)
{
    b.Name("DerivedHolder");
    b.Member("mExtra", &DerivedHolder::mExtra);
    // Descriptions know nothing of C++ inheritance by themselves; this entry records that
    // DerivedHolder is also a FloatHolder.
    b.Base<FloatHolder>();
}
META_DESCRIBE(Collected)
{
    b.Name("Collected");
    b.Member("mFirst", &Collected::mFirst);
    b.Member("mNumber", &Collected::mNumber);
    b.Member("mSecond", &Collected::mSecond);
    b.Member("mDerived", &Collected::mDerived);
}

TEST(Records, Descriptions)
{
    EXPECT_EQ(MemberNames(GetMetaClassDescription<DateStamp>()),
              (std::vector<std::string>{"mSec", "mMin", "mHour", "mMday", "mMon", "mYear", "mWday", "mYday", "mIsdst"}));
    EXPECT_EQ(GetMetaClassDescription<DateStamp>()->GetMemberDescription("mYday")->mpMemberDesc, GetMetaClassDescription<uint16_t>());
    EXPECT_EQ(MemberNames(GetMetaClassDescription<FilterArea>()), (std::vector<std::string>{"mText"}));
    // The style itself is not a described member. Only its dummy is listed, which is why
    // serialization has to carry the style across, as tested further down.
    EXPECT_EQ(MemberNames(GetMetaClassDescription<IdleTransitionSettings>()),
              (std::vector<std::string>{"mTransitionTime", "mTransitionStyleDummy"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<IdleSlotDefaults>()),
              (std::vector<std::string>{"mTransitionInDefault", "mTransitionDefault", "mTransitionOutDefault", "mBasePriority",
                                        "mSlotFriendlyName"}));
    EXPECT_EQ(GetMetaClassDescription<IdleSlotDefaults>()->GetMemberDescription("mSlotFriendlyName")->mpMemberDesc,
              GetMetaClassDescription<Symbol>());
    EXPECT_EQ(MemberNames(GetMetaClassDescription<MovieCaptureInfo>()), (std::vector<std::string>{"mFPS", "mCType"}));
    EXPECT_EQ(GetMetaClassDescription<MovieCaptureInfo>()->GetMemberDescription("mCType")->mpMemberDesc,
              GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>());
    EXPECT_STREQ(GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>()->GetName(), "MovieCaptureInfo::EnumCompressorType");
    // The operations are called with a null object, so they must report success without touching
    // it. The same holds for the script lock and unlock below.
    for (MetaClassDescription* pDesc : {GetMetaClassDescription<MovieCaptureInfo>(), GetMetaClassDescription<IdleTransitionSettings>()})
        EXPECT_EQ(pDesc->GetOperation(eMetaOp4)(nullptr, pDesc, nullptr, nullptr), eMetaOp_Succeed);
    MetaClassDescription* pSlot = GetMetaClassDescription<IdleSlotDefaults>();
    EXPECT_EQ(pSlot->GetOperation(eMetaOpScriptLock)(nullptr, pSlot, nullptr, nullptr), eMetaOp_Succeed);
    EXPECT_EQ(pSlot->GetOperation(eMetaOpScriptUnlock)(nullptr, pSlot, nullptr, nullptr), eMetaOp_Succeed);
}

TEST(Records, DefaultStates)
{
    auto* pSlot = static_cast<IdleSlotDefaults*>(GetMetaClassDescription<IdleSlotDefaults>()->New());
    ASSERT_NE(pSlot, nullptr);
    // All three transitions start from the same defaults, and the loop would show one that was
    // left out.
    for (const IdleTransitionSettings* p : {&pSlot->mTransitionInDefault, &pSlot->mTransitionDefault, &pSlot->mTransitionOutDefault})
    {
        EXPECT_EQ(p->mTransitionTime, 0.25f);
        EXPECT_EQ(p->mTransitionStyle, 4);
    }
    EXPECT_EQ(pSlot->mBasePriority, 100);
    EXPECT_TRUE(pSlot->mSlotFriendlyName.IsEmpty());
    GetMetaClassDescription<IdleSlotDefaults>()->Delete(pSlot);

    auto* pMovie = static_cast<MovieCaptureInfo*>(GetMetaClassDescription<MovieCaptureInfo>()->New());
    EXPECT_EQ(pMovie->mFPS, 30);
    EXPECT_EQ(pMovie->mCType.mVal, 1);
    // The text form of an enum value is its name in the enum's table, so 2 gives "CVID".
    pMovie->mCType.mVal = 2;
    String name;
    Meta::ToString(&pMovie->mCType, GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>(), name);
    EXPECT_EQ(name, "CVID");
    GetMetaClassDescription<MovieCaptureInfo>()->Delete(pMovie);

    auto* pDate = static_cast<DateStamp*>(GetMetaClassDescription<DateStamp>()->New());
    EXPECT_EQ(pDate->mYday, 0);
    EXPECT_EQ(pDate->mIsdst, 0);
    GetMetaClassDescription<DateStamp>()->Delete(pDate);
}

TEST(Records, IdleTransitionStyleTravelsAsTheDummy)
{
    // The default operation is global, so it is saved here and restored in the last line. The
    // checks between are EXPECTs, which let the test run on to that line after a failure.
    MetaOperation previous = Meta::GetDefaultOperation(eMetaOpSerialize);
    Meta::SetDefaultOperation(eMetaOpSerialize, &FakeSerialize);
    MetaClassDescription* pDesc = GetMetaClassDescription<IdleTransitionSettings>();

    IdleTransitionSettings settings;
    settings.mTransitionStyle = 3;
    // The dummy deliberately differs from the style. Seeing 3 and not 9 in the stream proves that
    // the style was copied into the dummy before the default serializer ran.
    settings.mTransitionStyleDummy = 9;
    RecordsFakeStream writing;
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize)(&settings, pDesc, nullptr, &writing), eMetaOp_Succeed);
    EXPECT_EQ(writing.mSeenDummy, 3); // the style is written

    RecordsFakeStream reading;
    reading.mReading = true;
    // Reading goes the other way: the default serializer puts 2 into the dummy, and the record's
    // routine then copies it to the style, replacing the earlier 3.
    reading.mStoredDummy = 2;
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize)(&settings, pDesc, nullptr, &reading), eMetaOp_Succeed);
    EXPECT_EQ(settings.mTransitionStyle, 2); // the stored value is kept

    // With no default registered the record's routine has nothing to pass the object to and must
    // report failure.
    Meta::SetDefaultOperation(eMetaOpSerialize, nullptr);
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize)(&settings, pDesc, nullptr, &reading), eMetaOp_Fail);
    Meta::SetDefaultOperation(eMetaOpSerialize, previous);
}

TEST(Records, IdleTransitionStateCrcTakesStyleThenTime)
{
    IdleTransitionSettings settings;
    settings.mTransitionStyle = 5;
    settings.mTransitionTime = 0.75f;
    MetaStateCrcInfo info;
    MetaClassDescription* pDesc = GetMetaClassDescription<IdleTransitionSettings>();
    EXPECT_EQ(pDesc->GetOperation(eMetaOpStateCrc)(&settings, pDesc, nullptr, &info), eMetaOp_Succeed);
    // The first checksum is the starting value for the second, so the order matters: four bytes of
    // style, then four of time. The dummy takes no part.
    uint32_t expected = Crc32Update(0, &settings.mTransitionStyle, 4);
    expected = Crc32Update(expected, &settings.mTransitionTime, 4);
    EXPECT_EQ(info.mCrc, expected);
}

TEST(Records, DebugStringNeverReachesTheStream)
{
    MetaOperation previous = Meta::GetDefaultOperation(eMetaOpSerialize);
    Meta::SetDefaultOperation(eMetaOpSerialize, &FakeSerialize);
    MetaClassDescription* pDesc = GetMetaClassDescription<DebugString>();
    // The text is neither empty nor "unset", so the check below can tell an empty text written
    // from the real one leaking out and from no call at all.
    DebugString text("diagnostic text");
    RecordsFakeStream writing;
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize)(&text, pDesc, nullptr, &writing), eMetaOp_Succeed);
    EXPECT_EQ(writing.mSeenText, ""); // an empty text is written
    RecordsFakeStream reading;
    // In this mode the fake serializer overwrites the String it is given, so the object keeps its
    // text only if the routine passes a different String.
    reading.mReading = true;
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize)(&text, pDesc, nullptr, &reading), eMetaOp_Succeed);
    EXPECT_EQ(text, "diagnostic text"); // the reader's text stays
    Meta::SetDefaultOperation(eMetaOpSerialize, previous);

    MetaStateCrcInfo info;
    pDesc->GetOperation(eMetaOpStateCrc)(&text, pDesc, nullptr, &info);
    // Although the text stays out of the stream it does count towards the state checksum, over its
    // characters without the terminator.
    EXPECT_EQ(info.mCrc, Crc32Update(0, text.data(), text.size()));
    String source("copied");
    EXPECT_EQ(Meta::ConvertFrom(&text, pDesc, &source, GetMetaClassDescription<String>()), eMetaOp_Succeed);
    EXPECT_EQ(text, "copied");
    // Its text forms are the text itself, as a String's.
    String out("replaced");
    // The target already holds text, which shows that ToString replaces the content and does not
    // append.
    EXPECT_EQ(Meta::ToString(&text, pDesc, out), eMetaOp_Succeed);
    EXPECT_EQ(out, "copied");
    EXPECT_EQ(Meta::FromString(&text, pDesc, String("parsed")), eMetaOp_Succeed);
    EXPECT_EQ(text, "parsed");
    // Parsing an empty String clears the text; it does not leave the old one in place.
    EXPECT_EQ(Meta::FromString(&text, pDesc, String()), eMetaOp_Succeed);
    EXPECT_EQ(text, "");
}

TEST(Records, CollectObjectsOfTypeWithAndWithoutDerived)
{
    Collected object;
    MetaClassDescription* pDesc = GetMetaClassDescription<Collected>();
    {
        // Without flags only exact matches count, so mDerived is left out, and its FloatHolder
        // base is not collected in its place.
        CollectRequest request(GetMetaClassDescription<FloatHolder>());
        EXPECT_EQ(CollectObjectsOfType(&object, pDesc, nullptr, &request), eMetaOp_Succeed);
        // The count is asserted first, so a short result ends the test before GetItem is asked for
        // an item that is not there.
        ASSERT_EQ(request.GetCount(), 2);
        EXPECT_EQ(request.GetItem(0), &object.mFirst);
        EXPECT_EQ(request.GetItem(1), &object.mSecond);
    }
    {
        CollectRequest request(GetMetaClassDescription<FloatHolder>());
        request.mFlags = CollectRequest::eFlag_IncludeDerived;
        EXPECT_EQ(CollectObjectsOfType(&object, pDesc, nullptr, &request), eMetaOp_Succeed);
        ASSERT_EQ(request.GetCount(), 3);
        // The derived member is declared last and so comes third. The cast gives the address of
        // its FloatHolder part.
        EXPECT_EQ(request.GetItem(2), static_cast<FloatHolder*>(&object.mDerived));
    }
    {
        // The starting object is itself a candidate: asking for its own type returns it alone.
        CollectRequest request(GetMetaClassDescription<Collected>());
        EXPECT_EQ(CollectObjectsOfType(&object, pDesc, nullptr, &request), eMetaOp_Succeed);
        ASSERT_EQ(request.GetCount(), 1);
        EXPECT_EQ(request.GetItem(0), &object);
    }
}

TEST(Records, ClipResourceFilterCopiesItsSetIndependently)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ClipResourceFilter>();
    EXPECT_EQ(MemberNames(pDesc), (std::vector<std::string>{"mResources", "mbExclusiveMode"}));
    EXPECT_EQ(pDesc->GetMemberDescription("mResources")->mpMemberDesc, GetMetaClassDescription<Set<Symbol>>());
    // Comparing the whole value means that no flag besides TypeFlag_Initialized may be set.
    EXPECT_EQ(pDesc->GetFlags(), TypeFlag_Initialized);

    auto* pFilter = static_cast<ClipResourceFilter*>(pDesc->New());
    ASSERT_NE(pFilter, nullptr);
    EXPECT_TRUE(pFilter->mResources.empty());
    EXPECT_TRUE(pFilter->mbExclusiveMode); // a new filter excludes nothing
    pFilter->mResources.insert(Symbol("walk.anm"));
    pFilter->mResources.insert(Symbol("run.anm"));
    pFilter->mbExclusiveMode = false;

    // CopyConstruct builds the copy in memory the caller provides, which must have the right size
    // and alignment. Such a copy is ended with Destroy, while Delete is for objects that came from
    // New.
    alignas(ClipResourceFilter) unsigned char storage[sizeof(ClipResourceFilter)];
    pDesc->CopyConstruct(storage, pFilter);
    auto* pCopy = reinterpret_cast<ClipResourceFilter*>(storage);
    pDesc->Delete(pFilter); // the copy keeps its own set
    EXPECT_EQ(pCopy->mResources.size(), 2u);
    // The entry was inserted as "run.anm", so finding it in capitals shows that Symbol ignores
    // case.
    EXPECT_EQ(pCopy->mResources.count(Symbol("RUN.ANM")), 1u);
    EXPECT_FALSE(pCopy->mbExclusiveMode);
    pDesc->Destroy(pCopy);
}

TEST(Records, FilterAndGroupRecordsCopyTheirContainersAndStartEmpty)
{
    MetaClassDescription* pFilter = GetMetaClassDescription<StringFilter>();
    MetaClassDescription* pGroups = GetMetaClassDescription<ResourceGroups>();
    EXPECT_EQ(MemberNames(pFilter), (std::vector<std::string>{"mFilterStrings"}));
    EXPECT_EQ(pFilter->GetMemberDescription("mFilterStrings")->mpMemberDesc, GetMetaClassDescription<Set<String>>());
    EXPECT_EQ(MemberNames(pGroups), (std::vector<std::string>{"mGroups"}));
    // The extra parentheses keep the comma in Map<String, float> from splitting the macro's
    // arguments.
    EXPECT_EQ(pGroups->GetMemberDescription("mGroups")->mpMemberDesc, (GetMetaClassDescription<Map<String, float>>()));
    ASSERT_NE(pGroups->GetOperation(eMetaOp4), nullptr);
    EXPECT_EQ(pGroups->GetOperation(eMetaOp4)(nullptr, pGroups, nullptr, nullptr), eMetaOp_Succeed);
    // Only ResourceGroups has this operation; for StringFilter the lookup gives null, so callers
    // must check before calling.
    EXPECT_EQ(pFilter->GetOperation(eMetaOp4), nullptr);

    auto* pNewFilter = static_cast<StringFilter*>(pFilter->New());
    auto* pNewGroups = static_cast<ResourceGroups*>(pGroups->New());
    ASSERT_NE(pNewFilter, nullptr);
    ASSERT_NE(pNewGroups, nullptr);
    EXPECT_TRUE(pNewFilter->mFilterStrings.empty());
    EXPECT_TRUE(pNewGroups->mGroups.empty());
    pNewFilter->mFilterStrings.insert(String("door"));
    pNewGroups->mGroups[String("face")] = 0.5f;

    alignas(StringFilter) unsigned char filterCopy[sizeof(StringFilter)];
    alignas(ResourceGroups) unsigned char groupsCopy[sizeof(ResourceGroups)];
    pFilter->CopyConstruct(filterCopy, pNewFilter);
    pGroups->CopyConstruct(groupsCopy, pNewGroups);
    // The sources are deleted before the copies are read, so entries shared between the two would
    // already be gone by then.
    pFilter->Delete(pNewFilter);
    pGroups->Delete(pNewGroups);
    // The copies own their entries: the sources are gone.
    auto* pFilterCopy = reinterpret_cast<StringFilter*>(filterCopy);
    auto* pGroupsCopy = reinterpret_cast<ResourceGroups*>(groupsCopy);
    EXPECT_EQ(pFilterCopy->mFilterStrings.count(String("door")), 1u);
    // Asserted so that begin() below is dereferenced only when there is an entry.
    ASSERT_EQ(pGroupsCopy->mGroups.size(), 1u);
    EXPECT_EQ(pGroupsCopy->mGroups.begin()->second, 0.5f);
    // Destroy runs the destructors and frees the entries; the arrays themselves go with the stack
    // frame.
    pFilter->Destroy(filterCopy);
    pGroups->Destroy(groupsCopy);
}
