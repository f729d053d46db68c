#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "streams/DataStreamFile_Win.h"
#include "streams/StreamTestUtil.h"

using namespace streamtest;

namespace
{
class FileStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDir = std::filesystem::path(::testing::TempDir()) /
               ("filestream_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    String PathOf(const char* name) const { return String((mDir / name).string()); }

    void Make(const char* name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(mDir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::vector<uint8_t> Contents(const char* name) const
    {
        std::ifstream in(mDir / name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path mDir;
};
} // namespace

TEST_F(FileStream, OpenModesAndDispositions)
{
    Make("present", Pattern(10));
    struct Case
    {
        const char* name;
        int32_t mode;
        int32_t disposition;
        bool opens;
        size_t sizeAfter; // bytes in the file after opening
    };
    const Case cases[] = {
        {"present", eFileStream_Read, 2, true, 10},
        {"missing", eFileStream_Read, 2, false, 0},
        {"present", eFileStream_Read | eFileStream_Write, 1, true, 10},
        {"created", eFileStream_Write, 1, true, 0},
        {"present", eFileStream_Read, 0, true, 0}, // create always empties a present file
        {"present", eFileStream_Read, 3, false, 0},
        {"present", eFileStream_Read, -1, false, 0},
    };
    for (const Case& c : cases)
    {
        Make("present", Pattern(10));
        std::filesystem::remove(mDir / "created");
        Ptr<DataStream> s = OpenFileStream(PathOf(c.name), c.mode, c.disposition);
        EXPECT_EQ(bool(s), c.opens) << c.name << " mode " << c.mode << " disposition " << c.disposition;
        if (s)
        {
            EXPECT_EQ(s->GetSize(), c.sizeAfter) << c.name;
            EXPECT_EQ(Contents(c.name).size(), c.sizeAfter) << c.name;
            EXPECT_EQ(s->GetResourceName(), ResourceAddress(Symbol(PathOf(c.name)), eResourceScheme_File));
        }
    }
    // A folder is not a file.
    EXPECT_FALSE(OpenFileStream(String(mDir.string()), eFileStream_Read, 2));
    EXPECT_FALSE(OpenFileStream(String(""), eFileStream_Read, 2));
}

TEST_F(FileStream, ShortReadsAtEndOfFileAreCounted)
{
    const std::vector<uint8_t> data = Pattern(1000);
    Make("f", data);
    Ptr<DataStream> s = OpenFileStream(PathOf("f"), eFileStream_Read, 2);
    ASSERT_TRUE(s);
    struct Case
    {
        uint64_t offset;
        uint32_t size;
        size_t expect;
    };
    const Case cases[] = {{0, 1000, 1000}, {990, 64, 10}, {1000, 10, 0}, {uint64_t(1) << 40, 10, 0}, {5, 0, 0}};
    for (const Case& c : cases)
    {
        for (bool direct : {false, true})
        {
            bool ok = false;
            std::vector<uint8_t> got = ReadAt(s.Get(), c.offset, c.size, &ok, direct);
            EXPECT_TRUE(ok) << c.offset;
            EXPECT_EQ(got, Slice(data, size_t(std::min<uint64_t>(c.offset, 1000)), c.expect)) << c.offset;
        }
    }
    // A read sets the request's sort key from the read position.
    std::vector<uint8_t> buffer(4);
    DataStreamOp op;
    op.mpBuffer = buffer.data();
    op.mSize = 4;
    op.mOffset = 123;
    EXPECT_TRUE(s->Read(op));
    EXPECT_EQ(op.mSortKey, 123u);
}

TEST_F(FileStream, WindowsAndSubStreams)
{
    const std::vector<uint8_t> data = Pattern(2000);
    Make("f", data);
    Ptr<DataStream> file = OpenFileStream(PathOf("f"), eFileStream_Read, 2);
    Ptr<DataStream> window = file->GetSubStream(0, 1000);
    ASSERT_NE(dynamic_cast<DataStreamFile_Win*>(window.Get()), nullptr);
    EXPECT_EQ(window->GetSize(), 1000u);
    // A read of 64 bytes at 990 of the window (0, 1000) moves 10.
    EXPECT_EQ(ReadAt(window.Get(), 990, 64), Slice(data, 990, 10));
    EXPECT_TRUE(ReadAt(window.Get(), 1500, 4).empty());

    // A sub-window (100, 0) of the window (0, 1000) ends where the outer window ends.
    Ptr<DataStream> sub = window->GetSubStream(100, 0);
    auto* subFile = dynamic_cast<DataStreamFile_Win*>(sub.Get());
    ASSERT_NE(subFile, nullptr);
    EXPECT_EQ(subFile->mWindowStart, 100u);
    EXPECT_EQ(subFile->mWindowLength, 900u);
    EXPECT_EQ(sub->GetSize(), 900u);
    EXPECT_EQ(ReadAt(sub.Get(), 850, 100), Slice(data, 950, 50));
    Ptr<DataStream> inner = sub->GetSubStream(10, 5000);
    EXPECT_EQ(static_cast<DataStreamFile_Win*>(inner.Get())->mWindowLength, 890u);
    EXPECT_EQ(window->GetSubStream(1000, 10)->GetSize(), 0u);

    // The shared file stays open while any window lives.
    file = nullptr;
    window = nullptr;
    EXPECT_EQ(ReadAt(inner.Get(), 0, 3), Slice(data, 110, 3));

    // GetInfo without the size bit leaves the size field alone.
    DataStreamInfo info;
    info.mSize = 4242;
    inner->GetInfo(info, 0);
    EXPECT_EQ(info.mSize, 4242u);
    EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_File);
    EXPECT_EQ(info.mSortKeyBase, 0u);
}

TEST_F(FileStream, WritesExtendAndTruncateKeepsSixtyFourBits)
{
    Ptr<DataStream> s = OpenFileStream(PathOf("w"), eFileStream_Read | eFileStream_Write, 0);
    ASSERT_TRUE(s);
    uint32_t completed = 0;
    EXPECT_TRUE(WriteAt(s.Get(), 100, Pattern(20), &completed));
    EXPECT_EQ(completed, 20u);
    EXPECT_EQ(s->GetSize(), 120u);
    EXPECT_EQ(ReadAt(s.Get(), 90, 30), [] {
        std::vector<uint8_t> v(10, 0);
        std::vector<uint8_t> p = Pattern(20);
        v.insert(v.end(), p.begin(), p.end());
        return v;
    }());

    // A size above 4 GB keeps its high bits (sparse, so it costs no disk).
    const uint64_t big = (uint64_t(5) << 32) + 7;
    EXPECT_TRUE(s->Truncate(big));
    EXPECT_EQ(s->GetSize(), big);
    EXPECT_EQ(std::filesystem::file_size(mDir / "w"), big);
    EXPECT_TRUE(WriteAt(s.Get(), big - 1, Pattern(1, 3)));
    EXPECT_EQ(ReadAt(s.Get(), big - 1, 10), Pattern(1, 3));
    EXPECT_TRUE(s->Truncate(0));
    EXPECT_EQ(s->GetSize(), 0u);
}

TEST_F(FileStream, AccessFollowsTheMode)
{
    Make("f", Pattern(10));
    Ptr<DataStream> readOnly = OpenFileStream(PathOf("f"), eFileStream_Read, 2);
    uint32_t completed = 5;
    EXPECT_FALSE(WriteAt(readOnly.Get(), 0, Pattern(3, 1), &completed));
    EXPECT_EQ(Contents("f"), Pattern(10));
    Ptr<DataStream> writeOnly = OpenFileStream(PathOf("f"), eFileStream_Write, 2);
    bool ok = true;
    ReadAt(writeOnly.Get(), 0, 4, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(WriteAt(writeOnly.Get(), 0, Pattern(3, 1)));
    EXPECT_EQ(Slice(Contents("f"), 0, 3), Pattern(3, 1));
}

TEST_F(FileStream, CopyIntoFileAndTemporaryFile)
{
    const std::vector<uint8_t> data = Pattern(50000);
    Ptr<DataStream> memory = MemoryWith(data);
    Ptr<DataStream> out = OpenFileStream(PathOf("copy"), eFileStream_Read | eFileStream_Write, 0);
    EXPECT_EQ(memory->Copy(out, 0, 0, 0), data.size());
    EXPECT_EQ(Contents("copy"), data);

    Ptr<DataStream> temp = CreateTemporaryFileStream(ResourceAddress(Symbol("scratch"), eResourceScheme_Memory));
    ASSERT_TRUE(temp);
    EXPECT_EQ(out->Copy(temp, 0, 0, 0), data.size());
    EXPECT_EQ(ReadAt(temp.Get(), 49990, 100), Slice(data, 49990, 10));
    EXPECT_EQ(temp->GetResourceName(), ResourceAddress(Symbol("scratch"), eResourceScheme_Memory));
}
