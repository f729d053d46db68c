/*
 * Exercises the memory, buffer, null and cached streams, plus the memory copy, through the shared
 * DataStream interface. Most tests write a known pattern at chosen offsets, read it back, and
 * check both the success flag and the completed byte count, since a short transfer can still be a
 * success. Casts to the concrete classes reveal which kind of stream a factory chose and which
 * pages exist. The page pool and the buffer arena are global state, so the tests that count pool
 * pages or start the arena also put that state back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/BufferArena.h"
#include "streams/DataStreamMemory.h"
#include "streams/StreamTestUtil.h"

using namespace streamtest;

TEST(MemoryStream, SparseWriteCreatesOnlyTheLastPage)
{
    // With 0x10000-byte pages, offset 1000000 falls in page 15, which starts at 983040. The page
    // table therefore needs 16 entries, of which the first 15 stay null.
    Ptr<DataStream> s = CreateMemoryStream(Symbol("sparse"), 0x10000, eMemoryPages_BufferArena);
    auto* mem = static_cast<DataStreamMemory*>(s.Get());
    uint32_t completed = 0;
    EXPECT_TRUE(WriteAt(s.Get(), 1000000, Pattern(10), &completed));
    EXPECT_EQ(completed, 10u);
    ASSERT_EQ(mem->GetPageCount(), 16u);
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(mem->GetPage(i), nullptr) << i;
    EXPECT_NE(mem->GetPage(15), nullptr);
    DataStreamInfo info;
    s->GetInfo(info, kDataStreamInfo_Size);
    // The size is the end of the furthest write, not the end of the page at 1048576.
    EXPECT_EQ(info.mSize, 1000010u);
    EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_Memory);
    // Unwritten pages, and the unwritten start of a written page, read as zeros.
    EXPECT_EQ(ReadAt(s.Get(), 0, 100), std::vector<uint8_t>(100, 0));
    // The range starts ten bytes before the written data, so it returns ten zeros and then the
    // pattern.
    EXPECT_EQ(ReadAt(s.Get(), 999990, 20), [] {
        std::vector<uint8_t> v(10, 0);
        std::vector<uint8_t> p = Pattern(10);
        v.insert(v.end(), p.begin(), p.end());
        return v;
    }());
}

TEST(MemoryStream, ReadsAcrossPages)
{
    const std::vector<uint8_t> data = Pattern(1000);
    // 100 is not a power of two, so finding a page by shifting or masking the offset would fail
    // here. At 4096 all the data fits in one page.
    for (uint64_t pageSize : {16u, 64u, 100u, 4096u})
    {
        Ptr<DataStream> s = CreateMemoryStream(Symbol("p"), pageSize, eMemoryPages_Heap);
        // Written in uneven pieces that straddle pages.
        for (size_t at = 0; at < data.size(); at += 37)
            WriteAt(s.Get(), at, Slice(data, at, std::min<size_t>(37, data.size() - at)));
        struct Case
        {
            uint64_t offset;
            uint32_t size;
            size_t expect;
        };
        // The case {15, 2} crosses the first boundary of 16-byte pages. {990, 50} is cut to the 10
        // bytes left, and reads starting at or past the end give nothing but still report success.
        const Case cases[] = {{0, 1000, 1000}, {10, 80, 80}, {15, 2, 2}, {990, 50, 10}, {1000, 5, 0}, {5000, 5, 0}};
        for (const Case& c : cases)
        {
            bool ok = false;
            std::vector<uint8_t> got = ReadAt(s.Get(), c.offset, c.size, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, Slice(data, c.offset, c.expect)) << "page " << pageSize << " offset " << c.offset;
        }
    }
}

TEST(MemoryStream, PageModes)
{
    // The shared pool deals in one page size, so the requested 0x100 is ignored.
    Ptr<DataStream> pooled = CreateMemoryStream(Symbol("pool"), 0x100, eMemoryPages_SharedPool);
    EXPECT_EQ(static_cast<DataStreamMemory*>(pooled.Get())->GetPageSize(), kMemoryStreamPoolPageSize);
    // Two bytes land on each side of 0x80000, and the stream needs a second page for them.
    EXPECT_TRUE(WriteAt(pooled.Get(), 0x80000 - 2, Pattern(4)));
    EXPECT_EQ(static_cast<DataStreamMemory*>(pooled.Get())->GetPageCount(), 2u);
    // Clears free pages left by earlier users of the pool. The two pages still held by the stream
    // are not free yet, so after it is dropped the count is exactly 2.
    MemoryStreamPagePool::ReleaseAll();
    pooled = nullptr;
    EXPECT_EQ(MemoryStreamPagePool::GetFreePageCount(), 2u);
    // Pages come back from the pool, cleared.
    Ptr<DataStream> again = CreateMemoryStream(Symbol("pool2"), 0, eMemoryPages_SharedPool);
    EXPECT_TRUE(WriteAt(again.Get(), 100, Pattern(1)));
    EXPECT_EQ(MemoryStreamPagePool::GetFreePageCount(), 1u);
    EXPECT_EQ(ReadAt(again.Get(), 0, 100), std::vector<uint8_t>(100, 0));
    // Only the free page is given up, and the result is its size in bytes; the page in use by the
    // live stream stays.
    EXPECT_EQ(MemoryStreamPagePool::Trim(1), kMemoryStreamPoolPageSize);
    EXPECT_EQ(MemoryStreamPagePool::GetFreePageCount(), 0u);
    // The stream must go first: its page returns to the pool, and ReleaseAll then leaves nothing
    // behind for later tests.
    again = nullptr;
    MemoryStreamPagePool::ReleaseAll();

    // An unknown page mode gets no pages: writes fail and move nothing.
    Ptr<DataStream> none = CreateMemoryStream(Symbol("none"), 0x100, 7);
    // Starts at 1 so that the 0 checked below has to come from the call.
    uint32_t completed = 1;
    EXPECT_FALSE(WriteAt(none.Get(), 0, Pattern(4), &completed));
    EXPECT_EQ(completed, 0u);
    EXPECT_EQ(none->GetSize(), 0u);

    EXPECT_EQ(CreateMemoryStream(Symbol("m"), 0, 0)->GetResourceName(),
              ResourceAddress(Symbol("m"), eResourceScheme_Memory));
}

TEST(MemoryStream, CopyGoesPageWiseAndZeroFillsHoles)
{
    Ptr<DataStream> s = CreateMemoryStream(Symbol("c"), 64, eMemoryPages_Heap);
    // Bytes 200 to 249 lie in page 3 (192 to 255). The copy thus meets both missing pages and an
    // unwritten page start, and has to send zeros for each.
    WriteAt(s.Get(), 200, Pattern(50));
    // The raw pointer is kept to inspect the sink later; the Ptr on the next line owns it.
    ShortWriteStream* sink = new ShortWriteStream(1u << 30);
    Ptr<DataStream> dest(sink);
    DataStreamCopyOp op(dest, 0, 0, 1000);
    // The final mark has to reach the destination, which is checked through mFinalSeen.
    op.mbFinal = true;
    EXPECT_TRUE(s->Copy(op));
    // Bounded by the stream's length, not by the last page.
    EXPECT_EQ(op.mCompleted, 250u);
    std::vector<uint8_t> expect(200, 0);
    std::vector<uint8_t> p = Pattern(50);
    expect.insert(expect.end(), p.begin(), p.end());
    EXPECT_EQ(sink->mWritten, expect);
    EXPECT_TRUE(sink->mFinalSeen);

    // This sink takes only 10 bytes. Unlike a source that runs out, a destination that falls short
    // makes the copy fail, with the bytes moved so far still counted.
    ShortWriteStream* shortSink = new ShortWriteStream(10);
    DataStreamCopyOp shortOp(Ptr<DataStream>(shortSink), 0, 0, 250);
    EXPECT_FALSE(s->Copy(shortOp));
    EXPECT_EQ(shortOp.mCompleted, 10u);

    // Starts at 400, past the 250 bytes of the source: nothing to move, yet no failure.
    DataStreamCopyOp past(dest, 0, 400, 10);
    EXPECT_TRUE(s->Copy(past));
    EXPECT_EQ(past.mCompleted, 0u);
}

TEST(BufferStream, NullOrEmptyBufferGivesNullStream)
{
    uint8_t byte = 1;
    // Either condition alone is enough: a null pointer with a size, or a valid pointer with size
    // zero. The caller still gets a usable stream object.
    for (auto [buffer, size] : {std::pair<void*, uint64_t>{nullptr, 10}, {&byte, 0}})
    {
        Ptr<DataStream> s = CreateBufferStream(Symbol("b"), buffer, size);
        EXPECT_NE(dynamic_cast<DataStreamNull*>(s.Get()), nullptr);
        EXPECT_EQ(s->GetSize(), 0u);
        EXPECT_TRUE(ReadAt(s.Get(), 0, 10).empty());
    }
}

TEST(BufferStream, NeverReachesOutsideItsMemory)
{
    std::vector<uint8_t> memory = Pattern(300);
    // The stream sees the middle 100 bytes; the guards around it must stay as they are.
    Ptr<DataStream> s = CreateBufferStream(Symbol("b"), memory.data() + 100, 100);
    EXPECT_EQ(ReadAt(s.Get(), 90, 50), Slice(memory, 190, 10));
    EXPECT_TRUE(ReadAt(s.Get(), 100, 5).empty());
    // An offset cut to 32 bits would become 0 here and wrongly return the first five bytes.
    EXPECT_TRUE(ReadAt(s.Get(), uint64_t(1) << 40, 5).empty());
    uint32_t completed = 0;
    // Only bytes 95 to 99 fit. The write is clipped and succeeds, because a buffer stream cannot
    // grow as a memory stream does; memory[199] is the last byte it may touch.
    EXPECT_TRUE(WriteAt(s.Get(), 95, std::vector<uint8_t>(20, 0xAB), &completed));
    EXPECT_EQ(completed, 5u);
    EXPECT_EQ(memory[199], 0xAB);
    EXPECT_EQ(memory[200], Pattern(300)[200]);
    EXPECT_TRUE(WriteAt(s.Get(), 100, std::vector<uint8_t>(1, 0xCD), &completed));
    EXPECT_EQ(completed, 0u);

    // A size of 0 means everything from the offset on, here 100 - 40 = 60 bytes. A size that is
    // too large is clipped, and at offset 100 the rest is empty.
    Ptr<DataStream> sub = s->GetSubStream(40, 0);
    EXPECT_NE(dynamic_cast<DataStreamBuffer*>(sub.Get()), nullptr);
    EXPECT_EQ(sub->GetSize(), 60u);
    EXPECT_EQ(ReadAt(sub.Get(), 0, 5), Slice(memory, 140, 5));
    EXPECT_EQ(s->GetSubStream(90, 50)->GetSize(), 10u);
    EXPECT_EQ(s->GetSubStream(100, 0)->GetSize(), 0u);
}

TEST(NullStream, MovesNothingAndSucceeds)
{
    Ptr<DataStream> s = CreateNullStream(Symbol("z"));
    uint32_t completed = 9;
    EXPECT_TRUE(WriteAt(s.Get(), 0, Pattern(5), &completed));
    EXPECT_EQ(completed, 0u);
    bool ok = false;
    EXPECT_TRUE(ReadAt(s.Get(), 0, 5, &ok).empty());
    EXPECT_TRUE(ok);
    DataStreamInfo info;
    // Preset to a wrong value to show that GetInfo really stores the 0.
    info.mSize = 77;
    s->GetInfo(info, kDataStreamInfo_Size);
    EXPECT_EQ(info.mSize, 0u);
    EXPECT_EQ(info.mDeviceKind, eDataStreamDevice_Memory);
}

TEST(CachedStream, ReadsTheCacheWhileItLives)
{
    const std::vector<uint8_t> sourceBytes = Pattern(200, 0), cacheBytes = Pattern(150, 100);
    Ptr<DataStream> source = MemoryWith(sourceBytes, "src");
    Ptr<DataStream> cache = MemoryWith(cacheBytes, "cache");
    // The cached stream gets only a weak reference, so it does not keep the cache alive; clearing
    // the one Ptr below is enough to end it.
    WeakPtr<DataStream> weak(cache.Get());
    Ptr<DataStream> cached = CreateCachedStream(weak, source);
    ASSERT_NE(dynamic_cast<DataStreamCached*>(cached.Get()), nullptr);
    EXPECT_EQ(cached->GetResourceName(), source->GetResourceName());
    EXPECT_EQ(cached->GetSize(), 200u);

    // Within the cache's size the cache answers; past it the source does.
    EXPECT_EQ(ReadAt(cached.Get(), 0, 10), Slice(cacheBytes, 0, 10));
    // Bytes 140 to 159 cross the cache's end at 150. The read is not split: the source supplies
    // the whole range, including the ten bytes the cache does hold.
    EXPECT_EQ(ReadAt(cached.Get(), 140, 20), Slice(sourceBytes, 140, 20));
    // Bytes 100 to 139 lie within the cache, so the sub-stream is cached too and reads are limited
    // to its 40 bytes.
    Ptr<DataStream> sub = cached->GetSubStream(100, 40);
    EXPECT_NE(dynamic_cast<DataStreamCached*>(sub.Get()), nullptr);
    EXPECT_EQ(ReadAt(sub.Get(), 0, 100), Slice(cacheBytes, 100, 40));

    // Once the cache is gone, reads go to the source.
    cache = nullptr;
    EXPECT_EQ(ReadAt(cached.Get(), 0, 10), Slice(sourceBytes, 0, 10));
    Ptr<DataStream> plainSub = cached->GetSubStream(100, 40);
    EXPECT_EQ(dynamic_cast<DataStreamCached*>(plainSub.Get()), nullptr);
    EXPECT_EQ(ReadAt(plainSub.Get(), 0, 100), Slice(sourceBytes, 100, 40));
    // A dead cache gives the source itself.
    EXPECT_EQ(CreateCachedStream(weak, source).Get(), source.Get());
}

TEST(CachedStream, WriteRetiresTheCache)
{
    const std::vector<uint8_t> sourceBytes = Pattern(100, 0), cacheBytes = Pattern(100, 50);
    Ptr<DataStream> source = MemoryWith(sourceBytes, "src");
    Ptr<DataStream> cache = MemoryWith(cacheBytes, "cache");
    Ptr<DataStream> cached = CreateCachedStream(WeakPtr<DataStream>(cache.Get()), source);
    EXPECT_EQ(ReadAt(cached.Get(), 0, 4), Slice(cacheBytes, 0, 4));
    // The write goes to the source, leaving the cache out of date. The whole cache is given up,
    // not just the written range: the next read, at offset 0, is nowhere near offset 50.
    EXPECT_TRUE(WriteAt(cached.Get(), 50, Pattern(2, 9)));
    // The cache is alive but no longer used.
    EXPECT_EQ(ReadAt(cached.Get(), 0, 4), Slice(sourceBytes, 0, 4));
    EXPECT_EQ(ReadAt(source.Get(), 50, 2), Pattern(2, 9));
}

TEST(MemoryCopy, CopiesWholeSourceOrGivesNullStream)
{
    const std::vector<uint8_t> data = Pattern(600000);
    // Reads through a sub-stream covering the whole source, so the copy cannot depend on being
    // handed a memory stream directly.
    Ptr<DataStream> source = MemoryWith(data, "whole", 0x1000)->GetSubStream(0, 0);
    Ptr<DataStream> copy = CreateMemoryCopy(source);
    ASSERT_TRUE(copy);
    EXPECT_NE(dynamic_cast<DataStreamMemory*>(copy.Get()), nullptr);
    EXPECT_EQ(copy->GetSize(), data.size());
    EXPECT_EQ(ReadAt(copy.Get(), 0, uint32_t(data.size())), data);
    // Dropped before ReleaseAll so that any pool pages the copy held are free by then.
    copy = nullptr;
    MemoryStreamPagePool::ReleaseAll();

    Ptr<DataStream> empty = CreateNullStream(Symbol("empty"));
    Ptr<DataStream> nullCopy = CreateMemoryCopy(empty);
    EXPECT_NE(dynamic_cast<DataStreamNull*>(nullCopy.Get()), nullptr);
    // The null stream that stands in for an empty copy still carries the source's name.
    EXPECT_EQ(nullCopy->GetResourceName(), empty->GetResourceName());

    // A source whose reads fail gives no copy rather than a short one.
    EXPECT_FALSE(CreateMemoryCopy(Ptr<DataStream>(new FailingStream(100))));
    MemoryStreamPagePool::ReleaseAll();
}

TEST(MemoryStream, ArenaPagesWhenTheArenaRuns)
{
    BufferArena::Initialize();
    {
        // The inner scope destroys the stream, and with it the use of arena pages, before Shutdown
        // runs.
        Ptr<DataStream> s = CreateMemoryStream(Symbol("arena"), 0x10000, eMemoryPages_BufferArena);
        EXPECT_TRUE(WriteAt(s.Get(), 70000, Pattern(100)));
        // Offset 70000 is in page 1, which starts at 65536; page 0 was never written.
        const void* page = static_cast<DataStreamMemory*>(s.Get())->GetPage(1);
        EXPECT_TRUE(BufferArena::InArena(page));
        EXPECT_EQ(ReadAt(s.Get(), 70000, 100), Pattern(100));
    }
    BufferArena::Shutdown();
    // Without an arena the pages come from the heap.
    Ptr<DataStream> s = CreateMemoryStream(Symbol("heap"), 0x10000, eMemoryPages_BufferArena);
    EXPECT_TRUE(WriteAt(s.Get(), 0, Pattern(10)));
    EXPECT_EQ(ReadAt(s.Get(), 0, 10), Pattern(10));
}
