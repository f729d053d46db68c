/*
 * Checks that a JiraRecordManager writes a count followed by its record names in key order, and
 * that reading those items back gives records whose mText1 and mText4 are empty. One fake stream
 * serves both directions: Serialize writes or reads according to mReading, and the items written
 * in one pass are the input of the next. An absent optional section and input that ends early are
 * covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta/JiraRecord.h"

namespace {

// A stream that keeps ints and texts in one list, and can run dry.
struct FakeStream
{
    bool mReading = false;
    bool mHasOptional = true;
    std::vector<std::string> mItems;
    size_t mPos = 0;
    // Rises on begin and falls on end, so zero after Serialize means that an opened section was
    // closed again, on the failure path too.
    int mSections = 0;

    bool BeginOptionalSection()
    {
        if (mHasOptional)
            ++mSections;
        return mHasOptional;
    }
    void EndOptionalSection() { --mSections; }
    bool IsReading() const { return mReading; }
    bool SerializeInt(int32_t& value)
    {
        if (!mReading)
        {
            mItems.push_back(std::to_string(value));
            return true;
        }
        // Running dry fails and leaves value untouched.
        if (mPos >= mItems.size())
            return false;
        value = std::stoi(mItems[mPos++]);
        return true;
    }
    bool SerializeString(String& text)
    {
        if (!mReading)
        {
            mItems.push_back(text.ToStd());
            return true;
        }
        if (mPos >= mItems.size())
            return false;
        text = String(mItems[mPos++]);
        return true;
    }
};

} // namespace

TEST(JiraRecord, ConstructorsPlaceTheirTexts)
{
    JiraRecord empty;
    EXPECT_TRUE(empty.mText1.empty());
    EXPECT_EQ(empty.mValue, 0);
    // The first argument lands in mText4 and the second in mText1.
    JiraRecord two(String("fourth"), String("first"));
    EXPECT_EQ(two.mText4, "fourth");
    EXPECT_EQ(two.mText1, "first");
    EXPECT_TRUE(two.mText2.empty());
}

TEST(JiraRecord, OnlyTheNamesTravel)
{
    JiraRecordManager manager;
    for (const char* name : {"ISSUE-2", "ISSUE-1", "ISSUE-3"})
        manager.mRecords[String(name)] = Ptr<JiraRecord>(new JiraRecord(String("details"), String(name)));
    FakeStream stream;
    EXPECT_TRUE(manager.Serialize(stream));
    EXPECT_EQ(stream.mSections, 0);
    EXPECT_EQ(stream.mItems, (std::vector<std::string>{"3", "ISSUE-1", "ISSUE-2", "ISSUE-3"}));

    JiraRecordManager loaded;
    // Writing does not move mPos, so reading starts at the count "3".
    stream.mReading = true;
    EXPECT_TRUE(loaded.Serialize(stream));
    ASSERT_EQ(loaded.mRecords.size(), 3u);
    for (auto& [name, record] : loaded.mRecords)
    {
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->mText1.empty()) << name.ToStd();
        EXPECT_TRUE(record->mText4.empty());
    }
}

TEST(JiraRecord, NoOptionalSectionAndTruncatedNames)
{
    JiraRecordManager manager;
    FakeStream none;
    none.mHasOptional = false;
    none.mReading = true;
    // mItems is empty, so trying to read a count would fail; success shows that the section was
    // skipped.
    EXPECT_TRUE(manager.Serialize(none));
    EXPECT_TRUE(manager.mRecords.empty());

    FakeStream truncated; // claims two billion names, holds one
    truncated.mReading = true;
    truncated.mItems = {"2000000000", "ONLY-1"};
    EXPECT_FALSE(manager.Serialize(truncated));
    EXPECT_EQ(manager.mRecords.size(), 1u);
    EXPECT_EQ(truncated.mSections, 0);
}
