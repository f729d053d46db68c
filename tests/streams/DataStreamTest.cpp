#include <gtest/gtest.h>

#include "core/FastTempStack.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/StreamTestUtil.h"

using namespace streamtest;

TEST(DataStream, CountStartsAtZeroAndLastReleaseDeletes)
{
    Ptr<DataStream> s = CreateNullStream(Symbol("n"));
    EXPECT_EQ(s->GetRefCount(), 1);
    WeakPtr<DataStream> weak(s.Get());
    {
        Ptr<DataStream> other = s;
        EXPECT_EQ(s->GetRefCount(), 2);
    }
    EXPECT_EQ(s->GetRefCount(), 1);
    EXPECT_EQ(weak.Get(), s.Get());
    s = nullptr;
    EXPECT_EQ(weak.Get(), nullptr);
}

TEST(DataStream, GetSubStreamOfOwnWholeRangeIsTheStreamItself)
{
    Ptr<DataStream> s = MemoryWith(Pattern(100));
    Ptr<DataStream> same = s->GetSubStream(0, 0);
    EXPECT_EQ(same.Get(), s.Get());
    EXPECT_EQ(s->GetRefCount(), 2);

    DataStreamRange otherName;
    otherName.mAddress = ResourceAddress(Symbol("other"), eResourceScheme_Memory);
    Ptr<DataStream> named = s->GetSubStream(otherName);
    EXPECT_NE(named.Get(), s.Get());
    EXPECT_NE(s->GetSubStream(1, 0).Get(), s.Get());
}

TEST(DataStream, WindowsOfWindows)
{
    const std::vector<uint8_t> data = Pattern(1000);
    struct Case
    {
        uint64_t outerOffset, outerSize, innerOffset, innerSize;
        uint64_t expectOffset, expectSize; // expected window in the base stream
    };
    const Case cases[] = {
        {100, 500, 50, 0, 150, 450},   // inner size 0 ends where the outer window ends
        {100, 500, 450, 100, 550, 50}, // an inner window never reaches past the outer one
        {100, 0, 50, 20, 150, 20},
        {100, 0, 50, 0, 150, 850},
        {0, 1000, 999, 0, 999, 1},
        {100, 500, 500, 10, 0, 0},     // starts at the outer end: empty
        {100, 500, 700, 0, 0, 0},
    };
    Ptr<DataStream> base = MemoryWith(data);
    for (const Case& c : cases)
    {
        Ptr<DataStream> outer = base->GetSubStream(c.outerOffset, c.outerSize);
        Ptr<DataStream> inner = outer->GetSubStream(c.innerOffset, c.innerSize);
        ASSERT_TRUE(inner) << c.outerOffset << "," << c.outerSize << " / " << c.innerOffset << "," << c.innerSize;
        EXPECT_EQ(inner->GetSize(), c.expectSize) << c.outerOffset << "," << c.outerSize << " / " << c.innerOffset;
        std::vector<uint8_t> got = ReadAt(inner.Get(), 0, 2000);
        EXPECT_EQ(got, Slice(data, c.expectOffset, c.expectSize)) << c.outerOffset << " / " << c.innerOffset;
        // Chains of windows stay one level deep.
        if (auto* sub = dynamic_cast<DataStreamSubStream*>(inner.Get()))
        {
            EXPECT_EQ(sub->mpParent.Get(), base.Get());
        }
    }
}

TEST(DataStream, ReadsAtAndAcrossTheWindowEnd)
{
    const std::vector<uint8_t> data = Pattern(1000);
    Ptr<DataStream> window = MemoryWith(data)->GetSubStream(200, 100);
    struct Case
    {
        uint64_t offset;
        uint32_t size;
        size_t expect;
    };
    const Case cases[] = {{0, 100, 100}, {90, 20, 10}, {100, 10, 0}, {150, 10, 0}, {99, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        for (bool direct : {false, true})
        {
            bool ok = false;
            std::vector<uint8_t> got = ReadAt(window.Get(), c.offset, c.size, &ok, direct);
            EXPECT_TRUE(ok);
            ASSERT_EQ(got.size(), c.expect) << "offset " << c.offset << " direct " << direct;
            EXPECT_EQ(got, Slice(data, 200 + c.offset, c.expect));
        }
    }
    // Writes are limited to the window too.
    std::vector<uint8_t> bytes(50, 0x5A);
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = 50;
    op.mOffset = 80;
    EXPECT_TRUE(window->Write(op));
    EXPECT_EQ(op.mCompleted, 20u);
}

TEST(DataStream, CopyWholeStreamWithSizeZero)
{
    const std::vector<uint8_t> data = Pattern(30000);
    Ptr<DataStream> src = MemoryWith(data)->GetSubStream(0, 0); // through the base copy loop
    Ptr<DataStream> window = MemoryWith(data)->GetSubStream(5, 0);
    Ptr<DataStream> dest = CreateMemoryStream(Symbol("d"), 0x1000, eMemoryPages_Heap);
    EXPECT_EQ(window->Copy(dest, 7, 0, 0), 29995u);
    EXPECT_EQ(dest->GetSize(), 30002u);
    EXPECT_EQ(ReadAt(dest.Get(), 7, 29995), Slice(data, 5, 29995));
}

TEST(DataStream, CopyThroughChunksStopsAtShortWrite)
{
    const std::vector<uint8_t> data = Pattern(20000);
    // A sub-stream runs the base chunked copy over its parent; use an append stream part so the
    // base loop (not the memory stream's page copy) does the work.
    Ptr<DataStream> src = CreateNullStream(Symbol("a"))->Append(MemoryWith(data));
    struct Case
    {
        uint32_t limit;
        bool fail;
        bool result;
        uint64_t completed;
    };
    const Case cases[] = {
        {1u << 30, false, true, 20000},
        {1000, false, true, 1000}, // the first write comes back short: true, less copied
        {0, false, true, 0},
        {1u << 30, true, false, 0},
    };
    for (const Case& c : cases)
    {
        ShortWriteStream* sink = new ShortWriteStream(c.limit, c.fail);
        Ptr<DataStream> dest(sink);
        DataStreamCopyOp op(dest, 0, 0, data.size());
        op.mbFinal = true;
        // The base chunked copy, run directly on the append stream's base behaviour.
        EXPECT_EQ(src->DataStream::Copy(op), c.result) << "limit " << c.limit;
        EXPECT_EQ(op.mCompleted, c.completed) << "limit " << c.limit;
        EXPECT_EQ(sink->mWritten, Slice(data, 0, c.completed)) << "limit " << c.limit;
        if (c.completed == data.size())
        {
            EXPECT_TRUE(sink->mFinalSeen);
        }
    }
}

TEST(DataStream, CopyStopsAtFailedReadAndAtEndOfSource)
{
    Ptr<DataStream> failing(new FailingStream(100));
    Ptr<DataStream> dest = CreateMemoryStream(Symbol("d"), 0x1000, eMemoryPages_Heap);
    DataStreamCopyOp op(dest, 0, 0, 100);
    EXPECT_FALSE(failing->Copy(op));
    EXPECT_EQ(op.mCompleted, 0u);

    // Asking for more than the source holds copies what is there and succeeds.
    Ptr<DataStream> src = CreateNullStream(Symbol("a"))->Append(MemoryWith(Pattern(100)));
    DataStreamCopyOp more(dest, 0, 0, 500);
    EXPECT_TRUE(src->DataStream::Copy(more));
    EXPECT_EQ(more.mCompleted, 100u);
    DataStreamCopyOp none(Ptr<DataStream>(), 0, 0, 10);
    EXPECT_FALSE(src->Copy(none));
}

TEST(DataStreamAppend, ReadsAcrossPartsAndPastTheEnd)
{
    const std::vector<uint8_t> a = Pattern(100, 0), b = Pattern(50, 7), c = Pattern(80, 13);
    Ptr<DataStream> all = MemoryWith(a)->Append(MemoryWith(b))->Append(MemoryWith(c));
    auto* append = dynamic_cast<DataStreamAppendStream*>(all.Get());
    ASSERT_NE(append, nullptr);
    EXPECT_EQ(append->mStreams.GetSize(), 3);
    EXPECT_EQ(all->GetSize(), 230u);

    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    joined.insert(joined.end(), c.begin(), c.end());
    struct Case
    {
        uint64_t offset;
        uint32_t size;
        size_t expect;
    };
    const Case cases[] = {
        {90, 20, 20},   // across the first boundary
        {95, 100, 100}, // across two boundaries
        {150, 10, 10},  // the start of the third part
        {200, 100, 30}, // past the end: short and true
        {230, 10, 0},
        {500, 10, 0},
        {0, 230, 230},
        {10, 0, 0},
    };
    for (const Case& k : cases)
    {
        bool ok = false;
        std::vector<uint8_t> got = ReadAt(all.Get(), k.offset, k.size, &ok);
        EXPECT_TRUE(ok) << k.offset;
        EXPECT_EQ(got.size(), k.expect) << k.offset;
        if (got.size() == k.expect)
        {
            EXPECT_EQ(got, Slice(joined, k.offset, k.expect)) << k.offset;
        }
    }
}

TEST(DataStreamAppend, FailingPartFailsTheRead)
{
    Ptr<DataStream> all = MemoryWith(Pattern(10))->Append(Ptr<DataStream>(new FailingStream(10)));
    bool ok = true;
    std::vector<uint8_t> got = ReadAt(all.Get(), 5, 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got.size(), 5u);
    ok = false;
    ReadAt(all.Get(), 0, 10, &ok);
    EXPECT_TRUE(ok);
}

TEST(DataStreamAppend, AppendingFlattensParts)
{
    Ptr<DataStream> x = MemoryWith(Pattern(1)), y = MemoryWith(Pattern(2)), z = MemoryWith(Pattern(3));
    Ptr<DataStream> xy = x->Append(y);
    Ptr<DataStream> zxy = z->Append(xy);
    auto* parts = dynamic_cast<DataStreamAppendStream*>(zxy.Get());
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->mStreams.GetSize(), 3);
    EXPECT_EQ(parts->mStreams[0].Get(), z.Get());
    EXPECT_EQ(parts->mStreams[1].Get(), x.Get());
    EXPECT_EQ(parts->mStreams[2].Get(), y.Get());
    // Appending to an append stream gives a new one; the old keeps its parts.
    Ptr<DataStream> xyz = xy->Append(z);
    EXPECT_NE(xyz.Get(), xy.Get());
    EXPECT_EQ(dynamic_cast<DataStreamAppendStream*>(xyz.Get())->mStreams.GetSize(), 3);
    EXPECT_EQ(dynamic_cast<DataStreamAppendStream*>(xy.Get())->mStreams.GetSize(), 2);
    EXPECT_EQ(xyz->GetResourceName(), xy->GetResourceName());
    // Appending a stream to itself doubles it.
    Ptr<DataStream> twice = xy->Append(xy);
    EXPECT_EQ(dynamic_cast<DataStreamAppendStream*>(twice.Get())->mStreams.GetSize(), 4);

    // The part list grows as arrays grow under Add: 10 slots, then 20.
    Ptr<DataStream> many = x;
    for (int i = 0; i < 10; ++i)
        many = many->Append(y);
    auto* chain = dynamic_cast<DataStreamAppendStream*>(many.Get());
    EXPECT_EQ(chain->mStreams.GetSize(), 11);
    EXPECT_EQ(chain->mStreams.GetCapacity(), 20);
    EXPECT_EQ(many->GetSize(), 1u + 10u * 2u);
}

TEST(DataStreamAppend, InfoWritesAndCopy)
{
    Ptr<DataStream> all = Ptr<DataStream>(new FailingStream(4, eDataStreamDevice_File))->Append(MemoryWith(Pattern(3)));
    DataStreamInfo info;
    all->GetInfo(info, kDataStreamInfo_Size);
    EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_Composite);
    EXPECT_EQ(info.mBaseDeviceKind, eDataStreamDevice_File);
    EXPECT_EQ(info.GetEffectiveKind(), eDataStreamDevice_File);
    EXPECT_EQ(info.mSize, 7u);

    std::vector<uint8_t> bytes(4, 1);
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = 4;
    EXPECT_FALSE(all->Write(op));
    EXPECT_EQ(op.mCompleted, 0u);

    const std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(3000, 2);
    Ptr<DataStream> ab = MemoryWith(a)->Append(MemoryWith(b));
    ShortWriteStream* sink = new ShortWriteStream(1u << 30);
    Ptr<DataStream> dest(sink);
    DataStreamCopyOp copy(dest, 0, 4000, 3000);
    copy.mbFinal = true;
    EXPECT_TRUE(ab->Copy(copy));
    EXPECT_EQ(copy.mCompleted, 3000u);
    std::vector<uint8_t> expect = Slice(a, 4000, 1000);
    std::vector<uint8_t> rest = Slice(b, 0, 2000);
    expect.insert(expect.end(), rest.begin(), rest.end());
    EXPECT_EQ(sink->mWritten, expect);
    EXPECT_TRUE(sink->mFinalSeen);

    ShortWriteStream* shortSink = new ShortWriteStream(100);
    DataStreamCopyOp shortCopy(Ptr<DataStream>(shortSink), 0, 4000, 3000);
    EXPECT_FALSE(ab->Copy(shortCopy));
    EXPECT_EQ(shortCopy.mCompleted, 100u);
}

TEST(DataStream, CopyTakesItsBufferFromTheTempStackAndGivesItBack)
{
    FastTempStack stack;
    ASSERT_TRUE(stack.InitBuffer(1 << 20));
    FastTempStack* previous = GetThreadFastTempStack();
    SetThreadFastTempStack(&stack);
    const std::vector<uint8_t> data = Pattern(1500000);
    Ptr<DataStream> src = CreateNullStream(Symbol("a"))->Append(MemoryWith(data));
    ShortWriteStream* sink = new ShortWriteStream(1u << 30);
    Ptr<DataStream> dest(sink);
    int32_t mark = FastTempStack::GetMark();
    DataStreamCopyOp op(dest, 0, 0, data.size());
    EXPECT_TRUE(src->DataStream::Copy(op));
    EXPECT_EQ(op.mCompleted, data.size());
    EXPECT_EQ(sink->mWritten, data);
    // 512 KB pieces rather than 8 KB ones, and the stack is back where it was.
    EXPECT_EQ(sink->mWrites, 3);
    EXPECT_EQ(FastTempStack::GetMark(), mark);
    SetThreadFastTempStack(previous);
    stack.ReleaseBuffer();
}

TEST(DataStream, WindowCopiesInfoAndTruncateStayInsideTheWindow)
{
    const std::vector<uint8_t> data = Pattern(1000);
    Ptr<DataStream> base = MemoryWith(data);
    Ptr<DataStream> window = base->GetSubStream(200, 100);
    ASSERT_NE(dynamic_cast<DataStreamSubStream*>(window.Get()), nullptr);

    // The window's size is the parent's clamped to it, and the parent's kind comes through.
    DataStreamInfo info;
    window->GetInfo(info, kDataStreamInfo_Size);
    EXPECT_EQ(info.mSize, 100u);
    EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_Memory);
    EXPECT_EQ(base->GetSubStream(950, 100)->GetSize(), 50u);
    EXPECT_EQ(base->GetSubStream(1200, 0)->GetSize(), 0u);

    // A copy out of the window reads only the window's bytes, from the window's offset.
    Ptr<DataStream> dest = CreateMemoryStream(Symbol("d"), 0x1000, eMemoryPages_Heap);
    DataStreamCopyOp copy(dest, 0, 60, 500);
    EXPECT_TRUE(window->Copy(copy));
    EXPECT_EQ(copy.mCompleted, 40u);
    EXPECT_EQ(ReadAt(dest.Get(), 0, 100), Slice(data, 260, 40));
    DataStreamCopyOp pastEnd(dest, 0, 100, 10);
    EXPECT_TRUE(window->Copy(pastEnd));
    EXPECT_EQ(pastEnd.mCompleted, 0u);
    EXPECT_EQ(window->Copy(dest, 0, 0, 0), 100u); // size 0: the whole window
    EXPECT_EQ(ReadAt(dest.Get(), 0, 100), Slice(data, 200, 100));

    // Windows cannot be cut short.
    EXPECT_FALSE(window->Truncate(10));
    EXPECT_EQ(window->GetSize(), 100u);

    // A range that starts at or past a sized window's end is an empty stream, never the parent's tail.
    Ptr<DataStream> after = window->GetSubStream(100, 0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GetSize(), 0u);
    EXPECT_TRUE(ReadAt(after.Get(), 0, 10).empty());
}
