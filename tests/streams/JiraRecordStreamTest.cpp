// Issue-tracker records through the MetaStream: names only, in the optional section.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "MetaStreamTestUtil.h"
#include "meta/Meta.h"
#include "streams/JiraRecordStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
int32_t Serialize(MetaStream& stream, JiraRecordManager& manager)
{
    return MetaSerialize::SerializeObject(stream, &manager, GetMetaClassDescription<JiraRecordManager>());
}

// An embedded stream keeps its optional section when read back; an attached one has none.
template <class F>
Bytes Embedded(F&& body)
{
    return WriteImage([&](MetaStream& s) {
        ASSERT_TRUE(s.BeginEmbeddedStream());
        body(s);
        s.EndEmbeddedStream();
    });
}

// An embedded stream whose optional section holds the count as stored, then the names.
Bytes StoredCountAndNames(int32_t count, const std::vector<const char*>& names)
{
    return Embedded([&](MetaStream& s) {
        ASSERT_TRUE(s.BeginDebugSection());
        int32_t stored = count;
        s.SerializeInt(&stored);
        for (const char* name : names)
        {
            String text(name);
            s.SerializeString(&text);
        }
        s.EndDebugSection();
    });
}

TEST(JiraRecordStream, NamesComeBackAsEmptyRecords)
{
    JiraRecordManager manager;
    for (const char* name : {"KR-3", "KR-1", "KR-2"})
    {
        Ptr<JiraRecord> record(new JiraRecord(String("summary"), String(name)));
        record->mValue = 9;
        manager.mRecords[String(name)] = record;
    }
    EXPECT_NE(GetMetaClassDescription<JiraRecordManager>()->GetOperation(eMetaOpSerialize), nullptr);
    Bytes image = Embedded([&](MetaStream& s) { EXPECT_EQ(Serialize(s, manager), eMetaOp_Succeed); });

    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ASSERT_TRUE(r.BeginEmbeddedStream());
    JiraRecordManager back;
    EXPECT_EQ(Serialize(r, back), eMetaOp_Succeed);
    r.EndEmbeddedStream();
    ASSERT_EQ(back.mRecords.size(), 3u);
    for (const char* name : {"KR-1", "KR-2", "KR-3"})
    {
        Ptr<JiraRecord>* pRecord = back.mRecords.Find(String(name));
        ASSERT_NE(pRecord, nullptr) << name;
        EXPECT_TRUE((*pRecord)->mText1.empty()) << "only the names are stored";
        EXPECT_EQ((*pRecord)->mValue, 0);
    }
}

TEST(JiraRecordStream, AStreamWithoutTheOptionalSectionReadsNothingAndSucceeds)
{
    JiraRecordManager manager;
    manager.mRecords[String("KR-7")] = Ptr<JiraRecord>(new JiraRecord());
    Bytes image = WriteImage([&](MetaStream& s) {
        int32_t marker = 77;
        EXPECT_EQ(Serialize(s, manager), eMetaOp_Succeed);
        s.SerializeInt(&marker);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    JiraRecordManager back;
    EXPECT_EQ(Serialize(r, back), eMetaOp_Succeed);
    EXPECT_TRUE(back.mRecords.empty());
    int32_t marker = 0;
    r.SerializeInt(&marker);
    EXPECT_EQ(marker, 77) << "the main section holds nothing of the records";
}

TEST(JiraRecordStream, ACountBeyondTheSectionIsRefused)
{
    Bytes image = StoredCountAndNames(1000000, {"KR-1"});
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ASSERT_TRUE(r.BeginEmbeddedStream());
    JiraRecordManager back;
    // The operation itself, as a dialog's member walk reaches it.
    EXPECT_EQ(Meta::PerformOperation(&back, GetMetaClassDescription<JiraRecordManager>(), nullptr, eMetaOpSerialize,
                                     nullptr, &r),
              eMetaOp_Fail);
    EXPECT_TRUE(back.mRecords.empty());
    r.EndEmbeddedStream();
}

// The count as stored, with the names that follow it: a count of no names reads none.
TEST(JiraRecordStream, StoredCountsReadTheNamesTheyCount)
{
    struct Row
    {
        int32_t count;
        std::vector<const char*> names;
        int32_t result;
        size_t records;
    };
    const Row rows[] = {
        {2, {"KR-1", "KR-2"}, eMetaOp_Succeed, 2},
        {0, {}, eMetaOp_Succeed, 0},
        {-1, {}, eMetaOp_Succeed, 0},
        {-1, {"KR-1"}, eMetaOp_Succeed, 0},
        {INT32_MIN, {}, eMetaOp_Succeed, 0},
    };
    for (const Row& row : rows)
    {
        Bytes image = StoredCountAndNames(row.count, row.names);
        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        ASSERT_TRUE(r.BeginEmbeddedStream());
        JiraRecordManager back;
        EXPECT_EQ(Serialize(r, back), row.result) << row.count;
        EXPECT_EQ(back.mRecords.size(), row.records) << row.count;
        r.EndEmbeddedStream();
    }
}
} // namespace

// What reflection sees of the manager: its one described member, by name, with its type.
TEST(JiraRecordStream, TheRecordMapIsTheOneDescribedMember)
{
    struct Row
    {
        const char* member;
        const char* type;
        uint32_t flags;
    };
    const Row rows[] = {
        {"mRecords", "Map<String,Ptr<JiraRecord>,less<String>>", 0},
    };
    MetaClassDescription* pDesc = GetMetaClassDescription<JiraRecordManager>();
    for (const Row& row : rows)
    {
        MetaMemberDescription* pMember = pDesc->GetMemberDescription(row.member);
        ASSERT_NE(pMember, nullptr) << row.member;
        ASSERT_NE(pMember->mpMemberDesc, nullptr) << row.member;
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), row.type) << row.member;
        EXPECT_EQ(pMember->mFlags, row.flags) << row.member;
    }
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember, nullptr) << "the record map is the only member";

    // The member found by name is the manager's own map.
    JiraRecordManager manager;
    manager.mRecords[String("KR-5")] = Ptr<JiraRecord>(new JiraRecord());
    MetaMemberDescription* pRecords = pDesc->GetMemberDescription("mRecords");
    auto* pContainer = static_cast<ContainerInterface*>(pRecords->mpMemberDesc->CastToBase(
        reinterpret_cast<char*>(&manager) + pRecords->mOffset, GetMetaClassDescription<ContainerInterface>()));
    ASSERT_NE(pContainer, nullptr);
    EXPECT_EQ(pContainer->GetSize(), 1);
    EXPECT_EQ(pContainer->GetElementName(0), "KR-5");
}
