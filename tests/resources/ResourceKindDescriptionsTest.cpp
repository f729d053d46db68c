// The descriptions of the resource kinds a handle reaches (and their small member types): the
// flags that route loading, the members reflection, saves and checksums walk, and the operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "animation/Animation.h"
#include "chore/ChoreInst.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageRes.h"
#include "meta/ContainerInterface.h"
#include "meta/EnumBase.h"
#include "meta/LocalizeInfo.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/ToolProps.h"
#include "save/EventStorage.h"
#include "sound/front/SoundData.h"

namespace {

// One expected entry of a description's member list. The flag word is compared whole, so an extra
// bit fails just as a lost one does.
struct MemberRow
{
    const char* name;
    uint32_t flags;
};

// What one kind must look like. The members stand in list order, because the test walks both lists
// in step; the operation ids may stand in any order, because both sides are sorted before they are
// compared.
struct KindRow
{
    const char* label;
    // Called only when the loop reaches the row, so building the table fetches no description.
    MetaClassDescription* (*get)();
    const char* ext; // null: none
    uint32_t flags;
    std::vector<MemberRow> members;
    std::vector<int32_t> ops;
};

// Turns the ids into one string, so that a mismatch prints both whole lists at once: {3, 11}
// becomes "3 11 ".
std::string Describe(const std::vector<int32_t>& ops)
{
    std::string text;
    for (int32_t id : ops)
        text += std::to_string(id) + " ";
    return text;
}

// Follows the linked list from its head and sorts what it finds, which takes the order of
// registration out of the comparison. Duplicates are kept, so an operation listed twice shows up
// as a difference.
std::vector<int32_t> OperationsOf(MetaClassDescription* pDesc)
{
    std::vector<int32_t> ops;
    for (MetaOperationDescription* p = pDesc->mpFirstOperation.load(); p; p = p->mpNext)
        ops.push_back(p->mId);
    std::sort(ops.begin(), ops.end());
    return ops;
}

// Gives each kind a plain function of one signature, whose address fits the table's function
// pointer.
template <class T>
MetaClassDescription* Get()
{
    return GetMetaClassDescription<T>();
}

TEST(ResourceKindDescriptionsTest, FlagsMembersAndOperations)
{
    // Comes before the loop asks for any description, so the rows are checked against the kinds as
    // they stand after registration.
    RegisterSoundDataType();
    ChoreInstance::Install(); // the chore area gives the animation its chore operation
    // Rows combine these bits with others: LanguageRes expects 0x2000008, and SoundEventData
    // expects both bits, 0x3000000.
    constexpr uint32_t kNeverAsync = 0x2000000;
    constexpr uint32_t kNeverLocated = 0x1000000;
    // An empty member list is a claim too: the description must then have no members at all. The
    // same holds for an empty operation list.
    const KindRow rows[] = {
        {"SoundData", &Get<SoundData>, "wav", kNeverAsync, {}, {25, 11, 72, 3, 30, 13, 69}},
        {"Animation", &Get<Animation>, "anm", 0,
         {{"mVersion", 0}, {"mFlags", 0}, {"mName", 0}, {"mLength", 0}, {"mAdditiveMask", 0},
          {"mValues", 0x1}, {"mToolProps", 0x2020}},
         {11, 15, 3, 22, 74, 75, 72}},
        {"LanguageRes", &Get<LanguageRes>, "lang", kNeverAsync | 0x8,
         {{"mResName", 0x20}, {"mID", 0x20}, {"mIDAlias", 0}, {"mhAnimation", 0}, {"mhVoiceData", 0},
          {"mLocalData", 0x20}, {"mLengthOverride", 0x20}, {"mResolvedLocalData", 0x20},
          {"mRecordingStatus", 0x20}, {"mFlags", 0x40000}},
         {18, 19, 11, 2, 3, 13, 25, 72, 73, 15}},
        {"LanguageResource", &Get<LanguageResource>, "langres", kNeverAsync,
         {{"mId", 0}, {"mPrefix", 0}, {"mText", 0}, {"mhAnimation", 0}, {"mhVoiceData", 0}, {"mShared", 0},
          {"mAllowSharing", 0}, {"mbNoAnim", 0}, {"mpLipsyncAnimation", 0}, {"mFlags", 0x40000}},
         // 72 and 73 keep the record's handle record so the database can drop it (a mend).
         {18, 19, 11, 2, 3, 25, 74, 72, 73}},
        {"EventStorage", &Get<EventStorage>, "estore", 0,
         {{"mVersion", 0}, {"mSessionID", 0}, {"mPages", 0}, {"mName", 0}, {"mLastEventID", 0},
          {"mEventStoragePageSize", 0}},
         {68, 70, 71, 74, 22, 72, 54}},
        {"EventStoragePage", &Get<EventStoragePage>, "epage", 0,
         {{"mVersion", 0}, {"mSessionID", 0}, {"mFlushedNameOnDisk", 0}},
         {68, 70, 71, 74}},
        {"SoundEventData", &Get<SoundEventData>, nullptr, kNeverLocated | kNeverAsync, {}, {25, 11, 72, 2, 3, 30}},
        {"LanguageResLocal", &Get<LanguageResLocal>, nullptr, 0x8,
         {{"mPrefix", 0}, {"mText", 0}, {"mLocalInfo", 0x20}}, {}},
        {"LocalizeInfo", &Get<LocalizeInfo>, nullptr, 0, {{"mFlags", 0}}, {6}},
        {"RecordingUtils::EnumRecordingStatus", &Get<RecordingUtils::EnumRecordingStatus>, nullptr, 0x8008,
         {{"mVal", 0x40}, {"Baseclass_EnumBase", 0x10}}, {6, 10, 23, 9}},
        {"EventStorage::PageEntry", &Get<EventStorage::PageEntry>, nullptr, 0,
         {{"mhPage", 0}, {"mMaxEventID", 0}}, {}},
        {"ToolProps", &Get<ToolProps>, nullptr, 0x400002, {{"mbHasProps", 0}}, {74}},
        {"EnumBase", &Get<EnumBase>, nullptr, 0x21, {}, {}},
        {"ContainerInterface", &Get<ContainerInterface>, nullptr, 0, {}, {18, 19, 28, 15}},
        {"Handle<SoundData>", &Get<Handle<SoundData>>, nullptr, 0x20004, {{"Baseclass_HandleBase", 0x10}},
         {74, 15, 9, 6, 13, 24, 48, 10, 54}},
        {"Handle<Animation>", &Get<Handle<Animation>>, nullptr, 0x20004, {{"Baseclass_HandleBase", 0x10}},
         {74, 15, 9, 6, 13, 24, 48, 10, 54}},
        {"Handle<EventStoragePage>", &Get<Handle<EventStoragePage>>, nullptr, 0x20004,
         {{"Baseclass_HandleBase", 0x10}}, {74, 15, 9, 6, 13, 24, 48, 10, 54}},
        {"DCArray<LanguageResLocal>", &Get<DCArray<LanguageResLocal>>, nullptr, 0x100,
         {{"Baseclass_ContainerInterface", 0x10}, {"mSize", 0}, {"mCapacity", 0}}, {74, 75, 15, 9, 10, 23, 54}},
        {"DCArray<EventStorage::PageEntry>", &Get<DCArray<EventStorage::PageEntry>>, nullptr, 0x100,
         {{"Baseclass_ContainerInterface", 0x10}, {"mSize", 0}, {"mCapacity", 0}}, {74, 75, 15, 9, 10, 23, 54}},
        // The keys are written by the set's own serializer; the member is there for checksums.
        {"PropertySet", &Get<PropertySet>, "prop", 0,
         {{"mPropVersion", 0}, {"mPropertyFlags", 0}, {"mKeyMap", 0x1}},
         {74, 75, 22, 72, 73, 25, 68, 70, 71, 54}},
    };
    // Bits the reflection system keeps for itself, not part of a description's own flags.
    const uint32_t kOwnBits = ~uint32_t(TypeFlag_Initialized);
    // The EXPECT checks let the loop go on to the next kind, while a failed ASSERT ends the test
    // and leaves the later rows unchecked.
    for (const KindRow& row : rows)
    {
        MetaClassDescription* pDesc = row.get();
        ASSERT_NE(pDesc, nullptr) << row.label;
        EXPECT_STREQ(pDesc->GetName(), row.label);
        // A row without an extension demands a null pointer; an empty string would fail it.
        if (row.ext)
            EXPECT_STREQ(pDesc->mpExt, row.ext) << row.label;
        else
            EXPECT_EQ(pDesc->mpExt, nullptr) << row.label;
        // The mask clears the initialized bit, so the result does not depend on whether the
        // description has been set up yet.
        EXPECT_EQ(pDesc->GetFlags() & kOwnBits, row.flags) << row.label << std::hex << " flags 0x"
                                                           << (pDesc->GetFlags() & kOwnBits);
        // Stays one step ahead of the table: after each row's check it points at the next member
        // still to be matched.
        MetaMemberDescription* pMember = pDesc->mpFirstMember;
        for (const MemberRow& member : row.members)
        {
            // A description with fewer members than the table must stop here, because the lines
            // below read through the pointer.
            ASSERT_NE(pMember, nullptr) << row.label << " lacks " << member.name;
            EXPECT_STREQ(pMember->mpName, member.name) << row.label;
            EXPECT_EQ(pMember->mFlags, member.flags) << row.label << "." << member.name;
            pMember = pMember->mpNextMember;
        }
        // After the loop this is the first member the table does not list. The message reads its
        // name only when the check fails, and then the pointer is not null.
        EXPECT_EQ(pMember, nullptr) << row.label << " has more members: " << pMember->mpName;
        // The row is const and sorting works in place, so a copy is sorted.
        std::vector<int32_t> ops = row.ops;
        std::sort(ops.begin(), ops.end());
        EXPECT_EQ(Describe(OperationsOf(pDesc)), Describe(ops)) << row.label;
    }
}

} // namespace
