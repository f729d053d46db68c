#include <gtest/gtest.h>

#include <vector>

#include "streams/DataStreamCursor.h"
#include "streams/StreamTestUtil.h"

namespace {

// Answers every request with at most mChunk bytes, whatever the offset, and records the
// offsets it was asked for.
class ChunkStream : public DataStream
{
public:
    explicit ChunkStream(uint32_t chunk, bool* destroyed = nullptr)
        : DataStream(ResourceAddress(Symbol("chunk"), eResourceScheme_Memory)), mChunk(chunk), mpDestroyed(destroyed)
    {
    }
    ~ChunkStream() override
    {
        if (mpDestroyed)
            *mpDestroyed = true;
    }
    bool DoRead(DataStreamOp& op) override
    {
        mOffsets.push_back(op.mOffset);
        op.mCompleted = op.mSize < mChunk ? op.mSize : mChunk;
        for (uint32_t i = 0; i < op.mCompleted; ++i)
            static_cast<uint8_t*>(op.mpBuffer)[i] = static_cast<uint8_t>(op.mOffset + i);
        return true;
    }
    bool DoWrite(DataStreamOp& op) override
    {
        mOffsets.push_back(op.mOffset);
        op.mCompleted = op.mSize < mChunk ? op.mSize : mChunk;
        return true;
    }
    void GetInfo(DataStreamInfo& info, uint32_t) override { info.mDeviceKind = eDataStreamDevice_Memory; }

    uint32_t mChunk;
    bool* mpDestroyed;
    std::vector<uint64_t> mOffsets;
};

} // namespace

TEST(DataStreamCursor, ReadsAndWritesSequentially)
{
    const std::vector<uint8_t> bytes = streamtest::Pattern(100);
    DataStreamCursor cursor(streamtest::MemoryWith(bytes), 10u, 0u, 0);
    std::vector<uint8_t> out(20);
    uint32_t moved = 0;
    ASSERT_TRUE(cursor.Read(out.data(), 20, &moved));
    EXPECT_EQ(moved, 20u);
    EXPECT_EQ(out, streamtest::Slice(bytes, 10, 20));
    EXPECT_EQ(cursor.GetPosition(), 30u);
    ASSERT_TRUE(cursor.Read(out.data(), 20));
    EXPECT_EQ(out, streamtest::Slice(bytes, 30, 20));

    const uint8_t patch[3] = {1, 2, 3};
    ASSERT_TRUE(cursor.Write(patch, 3, &moved));
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(cursor.GetPosition(), 53u);
    std::vector<uint8_t> check = streamtest::ReadAt(cursor.GetStream().Get(), 50, 3);
    EXPECT_EQ(check, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(DataStreamCursor, ShortTransfersAdvanceByWhatMoved)
{
    Ptr<DataStream> stream(new ChunkStream(7));
    DataStreamCursor cursor(stream, uint64_t(0), 0);
    uint8_t buffer[32];
    uint32_t moved = 99;
    ASSERT_TRUE(cursor.Read(buffer, 32, &moved));
    EXPECT_EQ(moved, 7u);
    EXPECT_EQ(cursor.GetPosition(), 7u);
    ASSERT_TRUE(cursor.Write(buffer, 32));
    EXPECT_EQ(cursor.GetPosition(), 14u);
    const auto& offsets = static_cast<ChunkStream*>(stream.Get())->mOffsets;
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 7}));
}

TEST(DataStreamCursor, PositionCarriesIntoTheHighHalf)
{
    Ptr<DataStream> stream(new ChunkStream(1));
    DataStreamCursor cursor(stream, 0xFFFFFFFFu, 0u, 0);
    uint8_t b = 0;
    ASSERT_TRUE(cursor.Read(&b, 1));
    EXPECT_EQ(cursor.GetPosition(), 0x100000000ull);
    EXPECT_EQ(cursor.GetPositionLow(), 0u);
    EXPECT_EQ(cursor.GetPositionHigh(), 1u);
    EXPECT_EQ(static_cast<ChunkStream*>(stream.Get())->mOffsets.back(), 0xFFFFFFFFull);
}

TEST(DataStreamCursor, FailureChangesNothing)
{
    Ptr<DataStream> failing(new streamtest::FailingStream(100));
    DataStreamCursor cursor(failing, uint64_t(40), 3);
    uint8_t buffer[8];
    uint32_t moved = 1234;
    EXPECT_FALSE(cursor.Read(buffer, 8, &moved));
    EXPECT_EQ(moved, 1234u);
    EXPECT_EQ(cursor.GetPosition(), 40u);
    EXPECT_EQ(cursor.GetMode(), 3);

    DataStreamCursor empty;
    EXPECT_FALSE(empty.Read(buffer, 8, &moved));
    EXPECT_FALSE(empty.Write(buffer, 8, &moved));
    EXPECT_EQ(moved, 1234u);
}

// A cursor without a stream has nothing to ask: it answers false and keeps its position and the out count.
TEST(DataStreamCursor, WithoutAStreamReadAndWriteFailAndChangeNothing)
{
    DataStreamCursor cursor(Ptr<DataStream>(), uint64_t(0xFFFFFFFFull), 2);
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint32_t moved = 77;
    EXPECT_FALSE(cursor.Read(buffer, 4, &moved));
    EXPECT_FALSE(cursor.Write(buffer, 4, &moved));
    EXPECT_FALSE(cursor.Read(buffer, 4));
    EXPECT_EQ(moved, 77u);
    EXPECT_EQ(cursor.GetPosition(), 0xFFFFFFFFull);
    EXPECT_EQ(buffer[0], 1);
}

TEST(DataStreamCursor, SetAndResetManageTheReference)
{
    bool destroyed = false;
    DataStreamCursor cursor(Ptr<DataStream>(new ChunkStream(4, &destroyed)), uint64_t(5), 0);
    ASSERT_EQ(cursor.GetStream()->GetRefCount(), 1);
    // Setting the stream the cursor already holds, through its own reference.
    cursor.Set(cursor.GetStream(), 1u, 2u, 7);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(cursor.GetStream()->GetRefCount(), 1);
    EXPECT_EQ(cursor.GetPosition(), 0x200000001ull);
    EXPECT_EQ(cursor.GetMode(), 7);

    bool otherDestroyed = false;
    cursor.Set(Ptr<DataStream>(new ChunkStream(4, &otherDestroyed)), uint64_t(0), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(otherDestroyed);
    cursor.Reset();
    EXPECT_TRUE(otherDestroyed);
    EXPECT_EQ(cursor.GetPosition(), 0u);
    EXPECT_EQ(cursor.GetStream().Get(), nullptr);
}

TEST(DataStreamCursor, WindowArithmetic)
{
    struct SizeCase
    {
        uint64_t total, base, limit, expected;
    } sizes[] = {
        {100, 150, 0, 0},
        {1000, 100, 500, 500},
        {1000, 100, 2000, 900},
        {0x100000000ull, 1, 0, 0xFFFFFFFFull},
        {1000, 100, 900, 900},
        {1000, 1000, 0, 0},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(ComputeWindowSize(c.total, c.base, c.limit), c.expected)
            << c.total << " " << c.base << " " << c.limit;

    struct SubCase
    {
        uint64_t base, limit, offset, size, outBase, outLimit;
    } subs[] = {
        {100, 1000, 10, 50, 110, 50},
        {100, 40, 10, 50, 110, 40},
        {100, 1000, 10, 0, 110, 1000},
        {100, 0, 10, 0, 110, 0},
        {100, 0, 10, 50, 110, 50},
        {0xFFFFFFFFFFFFFFF0ull, 0, 0x20, 0, 0x10, 0}, // plain 64-bit sum
    };
    for (const auto& c : subs)
    {
        uint64_t outBase = 1, outLimit = 1;
        ComputeSubWindow(outBase, outLimit, c.base, c.limit, c.offset, c.size);
        EXPECT_EQ(outBase, c.outBase) << c.base << " " << c.limit << " " << c.offset << " " << c.size;
        EXPECT_EQ(outLimit, c.outLimit) << c.base << " " << c.limit << " " << c.offset << " " << c.size;
    }
}

TEST(DataStreamCursor, AppendedStreamKinds)
{
    struct Case
    {
        int32_t firstKind, firstInner, expectedInner;
    } cases[] = {
        {3, -1, 3},
        {eDataStreamDevice_Composite, 3, 3},
        {-1, 5, -1},
        {0, 9, 0},
    };
    for (const auto& c : cases)
    {
        DataStreamInfo first;
        first.mDeviceKind = c.firstKind;
        first.mBaseDeviceKind = c.firstInner;
        DataStreamInfo info;
        info.mSize = 77;
        SetAppendedStreamKind(info, first);
        EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_Composite);
        EXPECT_EQ(info.mBaseDeviceKind, c.expectedInner) << c.firstKind << " " << c.firstInner;
        EXPECT_EQ(info.mSize, 77u);
    }
}
