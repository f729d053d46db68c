/*
 * Implements streams over memory: a growing one made of pages, a fixed one over a given buffer, an
 * empty one, and one that answers reads from a cache while it lives and otherwise from its source.
 * In the paged stream a write first extends the page table, then takes pages, copies, clears any
 * gap and raises mSize last; a null table entry is a page never written and reads as zeros. Its
 * reads are bounded by mSize, and a short read succeeds with the true count in mCompleted. The
 * streams carry no lock of their own; the shared pool of free pages does.
 */
#include "streams/DataStreamMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/BufferArena.h"
#include "core/Heap.h"

namespace
{
constexpr uint64_t kDefaultPageSize = 0x10000;
// Unwritten pages copy out as zeros from here, in pieces of this size.
constexpr uint32_t kZeroBlockSize = 0x10000;
const uint8_t sZeroBlock[kZeroBlockSize] = {};

struct PagePoolState
{
    std::mutex mLock;
    std::vector<void*> mFree;
};

// Allocated once and never deleted, so a stream destroyed during static teardown can still give
// its pages back.
PagePoolState& PagePool()
{
    static PagePoolState* state = new PagePoolState;
    return *state;
}

bool IsPowerOfTwo(uint64_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The result has to be a power of two, because offsets within a page are taken with mPageSize - 1
// as a mask. 0 gives 65536, 5000 gives 8192, and the shared pool ignores the request. The bound of
// 1 << 62 stops the shift before it could run out of bits and loop forever.
uint64_t ValidPageSize(uint64_t pageSize, int32_t pageMode)
{
    if (pageMode == eMemoryPages_SharedPool)
        return kMemoryStreamPoolPageSize;
    if (IsPowerOfTwo(pageSize))
        return pageSize;
    if (pageSize == 0)
        return kDefaultPageSize;
    uint64_t rounded = 1;
    while (rounded < pageSize && rounded < (uint64_t(1) << 62))
        rounded <<= 1;
    return rounded;
}
} // namespace

namespace MemoryStreamPagePool
{
// The pool is also taken from job workers in tests and tools, so it is locked; the engine
// itself uses it from the main thread.
void* TakePage()
{
    // A reused page still holds its former user's bytes; clearing what can be read is up to the
    // caller.
    PagePoolState& pool = PagePool();
    {
        std::lock_guard<std::mutex> lock(pool.mLock);
        if (!pool.mFree.empty())
        {
            void* page = pool.mFree.back();
            pool.mFree.pop_back();
            return page;
        }
    }
    return Heap::Allocate(kMemoryStreamPoolPageSize, 4);
}

// Only pages obtained from the pool's TakePage belong here, as they are reused at the fixed pool
// size and freed to the heap. A page given twice would later be handed to two streams.
void GivePage(void* page)
{
    if (!page)
        return;
    PagePoolState& pool = PagePool();
    std::lock_guard<std::mutex> lock(pool.mLock);
    pool.mFree.push_back(page);
}

void ReleaseAll()
{
    PagePoolState& pool = PagePool();
    std::vector<void*> pages;
    {
        std::lock_guard<std::mutex> lock(pool.mLock);
        pages.swap(pool.mFree);
    }
    for (void* page : pages)
        Heap::Free(page);
}

// Works in whole pages, so a request for 1 byte frees one page and returns that page's full size.
// The result is below the request only when the pool ran empty.
uint64_t Trim(uint64_t bytes)
{
    PagePoolState& pool = PagePool();
    uint64_t freed = 0;
    while (freed < bytes)
    {
        void* page = nullptr;
        {
            std::lock_guard<std::mutex> lock(pool.mLock);
            if (pool.mFree.empty())
                break;
            page = pool.mFree.back();
            pool.mFree.pop_back();
        }
        Heap::Free(page);
        freed += kMemoryStreamPoolPageSize;
    }
    return freed;
}

uint32_t GetFreePageCount()
{
    PagePoolState& pool = PagePool();
    std::lock_guard<std::mutex> lock(pool.mLock);
    return uint32_t(pool.mFree.size());
}
} // namespace MemoryStreamPagePool

// DataStreamMemory

DataStreamMemory::DataStreamMemory(const ResourceAddress& name, uint64_t pageSize, int32_t pageMode)
    : DataStream(name), mPageMode(pageMode), mPageSize(ValidPageSize(pageSize, pageMode)),
      mbArenaPages(pageMode == eMemoryPages_BufferArena && BufferArena::IsInitialized())
{
}

DataStreamMemory::~DataStreamMemory()
{
    for (uint32_t i = 0; i < mPageCount; ++i)
        GivePage(mpPages[i]);
    Heap::Free(mpPages);
}

// The shared pool ignores bytes, so in that mode only full pages may be asked for; ValidPageSize
// and GrowFirstPage see to that. The arena choice was fixed by the constructor, so GivePage hands
// each page back to the allocator it came from.
void* DataStreamMemory::TakePage(uint64_t bytes)
{
    void* page = nullptr;
    switch (mPageMode)
    {
    case eMemoryPages_BufferArena:
        page = mbArenaPages ? BufferArena::Allocate(bytes, 32) : Heap::Allocate(bytes, 32);
        break;
    case eMemoryPages_Heap:
        page = Heap::Allocate(bytes, 32);
        break;
    case eMemoryPages_SharedPool:
        page = MemoryStreamPagePool::TakePage();
        break;
    default:
        return nullptr;
    }
    // No clearing here: reads stop at the stream's size, and a write that starts past the end
    // clears the gap it leaves (ZeroGap), so unwritten bytes still read as zeros.
    (void)bytes;
    return page;
}

// Clears the bytes between the old end and the start of a write beyond it. Missing pages and the
// part a small first page does not hold are skipped, since reads fill those with zeros anyway.
// With 100 bytes stored, a write at 300 clears 100 to 299.
void DataStreamMemory::ZeroGap(uint64_t from, uint64_t to)
{
    while (from < to)
    {
        const uint64_t page = from / mPageSize;
        if (page >= mPageCount)
            return;
        const uint64_t inPage = from & (mPageSize - 1);
        const uint64_t n = std::min(mPageSize - inPage, to - from);
        const uint64_t held = mpPages[page] ? PageBytes(page) : 0;
        if (inPage < held)
            std::memset(static_cast<uint8_t*>(mpPages[page]) + inPage, 0, std::min(n, held - inPage));
        from += n;
    }
}

// Makes page 0 hold at least the given bytes, doubling from 256 up to the page size: a need of 310
// gives 512. On failure the old page stays in place, because it is given back only after the copy.
bool DataStreamMemory::GrowFirstPage(uint64_t bytes)
{
    uint64_t want = mPageSize;
    // Pooled pages have one size; others start small and double.
    if (mPageMode != eMemoryPages_SharedPool && bytes < mPageSize)
    {
        want = std::max<uint64_t>(mFirstPageBytes, 256);
        while (want < bytes)
            want *= 2;
        want = std::min(want, mPageSize);
    }
    if (mpPages[0] && want <= mFirstPageBytes)
        return true;
    void* page = TakePage(want);
    if (!page)
        return false;
    uint64_t kept = 0;
    if (mpPages[0])
    {
        kept = mFirstPageBytes;
        std::memcpy(page, mpPages[0], kept);
        GivePage(mpPages[0]);
    }
    // Bytes below the size that the smaller page did not hold read as zeros until written.
    const uint64_t readable = std::min(mSize, want);
    // Needed when later pages have moved the end on: with a 256-byte first page in a stream of
    // 70000 bytes, growing to 1024 clears bytes 256 to 1023.
    if (readable > kept)
        std::memset(static_cast<uint8_t*>(page) + kept, 0, readable - kept);
    mpPages[0] = page;
    mFirstPageBytes = want;
    return true;
}

void DataStreamMemory::GivePage(void* page)
{
    if (!page)
        return;
    if (mPageMode == eMemoryPages_SharedPool)
        MemoryStreamPagePool::GivePage(page);
    else if (mbArenaPages)
        BufferArena::Free(page);
    else
        Heap::Free(page);
}

bool DataStreamMemory::GrowPageTable(uint64_t count)
{
    if (count <= mPageCount)
        return true;
    if (count > UINT32_MAX / 2)
        return false;
    if (count > mPageCapacity)
    {
        uint64_t capacity = mPageCapacity;
        while (capacity < count)
            capacity += capacity ? capacity : 8;
        void** pages = static_cast<void**>(Heap::Allocate(capacity * sizeof(void*), alignof(void*)));
        if (!pages)
            return false;
        if (mPageCount)
            std::memcpy(pages, mpPages, mPageCount * sizeof(void*));
        Heap::Free(mpPages);
        mpPages = pages;
        mPageCapacity = uint32_t(capacity);
    }
    for (uint32_t i = mPageCount; i < count; ++i)
        mpPages[i] = nullptr;
    mPageCount = uint32_t(count);
    return true;
}

bool DataStreamMemory::Read(DataStreamOp& op)
{
    return DoRead(op);
}

bool DataStreamMemory::Write(DataStreamOp& op)
{
    return DoWrite(op);
}

// With 65536-byte pages and 70000 bytes stored, a read of 10000 at 65000 takes 536 bytes from page
// 0 and 4464 from page 1, then stops at the end: mCompleted is 5000 and the result true.
bool DataStreamMemory::DoRead(DataStreamOp& op)
{
    uint64_t position = op.mOffset;
    uint32_t remaining = op.mSize;
    uint8_t* out = static_cast<uint8_t*>(op.mpBuffer);
    while (remaining > 0 && position < mSize)
    {
        uint64_t page = position / mPageSize;
        if (page >= mPageCount)
            break;
        uint64_t inPage = position & (mPageSize - 1);
        uint32_t n = uint32_t(std::min<uint64_t>({mPageSize - inPage, remaining, mSize - position}));
        uint64_t held = mpPages[page] ? PageBytes(page) : 0;
        uint32_t copied = inPage >= held ? 0 : uint32_t(std::min<uint64_t>(n, held - inPage));
        if (copied)
            std::memcpy(out, static_cast<uint8_t*>(mpPages[page]) + inPage, copied);
        if (copied < n)
            std::memset(out + copied, 0, n - copied);
        out += n;
        position += n;
        remaining -= n;
    }
    op.mCompleted = op.mSize - remaining;
    return true;
}

bool DataStreamMemory::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    uint64_t end = op.mOffset + op.mSize;
    if (end < op.mOffset)
        return false;
    // end - 1 is the last byte written, so a write that stops exactly on a page border does not
    // reserve the next page. A write of no bytes past the end still extends the stream to its
    // offset, the gap reading as zeros.
    uint64_t lastPage = op.mSize ? (end - 1) / mPageSize : op.mOffset / mPageSize;
    if (!GrowPageTable(lastPage + 1))
        return false;
    // A write into the first page makes it hold at least the bytes up to the write's end.
    const uint64_t oldSize = mSize;
    if (op.mSize && op.mOffset < mPageSize && !GrowFirstPage(std::min(end, mPageSize)))
    {
        ZeroGap(oldSize, op.mOffset);
        mSize = std::max(mSize, op.mOffset);
        return false;
    }
    uint64_t position = op.mOffset;
    uint32_t remaining = op.mSize;
    const uint8_t* in = static_cast<const uint8_t*>(op.mpBuffer);
    while (remaining > 0)
    {
        uint64_t page = position / mPageSize;
        if (!mpPages[page])
        {
            if (!(mpPages[page] = TakePage(mPageSize)))
            {
                // A page that cannot be had ends the write; the stream keeps what was written.
                ZeroGap(oldSize, op.mOffset);
                mSize = std::max(mSize, position);
                return false;
            }
            // What a missing page read as (zeros below the size) stays so.
            const uint64_t pageStart = page * mPageSize;
            // Bytes past the old size need nothing here: those before the write fall to ZeroGap,
            // those after it lie beyond the new size.
            if (oldSize > pageStart)
                std::memset(mpPages[page], 0, std::min(mPageSize, oldSize - pageStart));
        }
        uint64_t inPage = position & (mPageSize - 1);
        uint32_t n = uint32_t(std::min<uint64_t>(mPageSize - inPage, remaining));
        std::memcpy(static_cast<uint8_t*>(mpPages[page]) + inPage, in, n);
        in += n;
        position += n;
        remaining -= n;
        op.mCompleted += n;
    }
    // Has to follow the copy loop, as only then do the pages it took exist. If 100 bytes are
    // stored in 65536-byte pages and the write starts at 66000, page 1 is new and its bytes 65536
    // to 65999 would otherwise show what the page held before.
    ZeroGap(oldSize, op.mOffset);
    mSize = std::max(mSize, end);
    return true;
}

void DataStreamMemory::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    if (mask & kDataStreamInfo_Size)
        info.mSize = mSize;
    info.mDeviceKind = eDataStreamDevice_Memory;
}

// Passes the pages straight to the destination's Write without a buffer in between. Stops with
// false at the first piece not fully taken, mCompleted then telling how much arrived. A range that
// is empty or starts past the end succeeds without any Write, so mbFinal does not reach the
// destination.
bool DataStreamMemory::Copy(DataStreamCopyOp& op)
{
    op.mCompleted = 0;
    if (!op.mpDestStream)
        return false;
    // Bounded by the stream's length: the rest of the last page is not data.
    uint64_t remaining = op.mSrcOffset >= mSize ? 0 : std::min(op.mSize, mSize - op.mSrcOffset);
    uint64_t position = op.mSrcOffset;
    while (remaining > 0)
    {
        uint64_t page = position / mPageSize;
        if (page >= mPageCount)
            break;
        uint64_t inPage = position & (mPageSize - 1);
        uint64_t n = std::min(remaining, mPageSize - inPage);
        uint64_t held = mpPages[page] ? PageBytes(page) : 0;
        // A first page still growing holds every byte written: the stream ends inside it.
        if (held && inPage < held)
            n = std::min(n, held - inPage);
        const uint8_t* source = held && inPage < held ? static_cast<uint8_t*>(mpPages[page]) + inPage : nullptr;
        // An unwritten page goes out as zeros, as a read would give it.
        for (uint64_t done = 0; done < n;)
        {
            uint32_t piece = uint32_t(source ? std::min<uint64_t>(n - done, UINT32_MAX & ~uint64_t(7))
                                             : std::min<uint64_t>(n - done, kZeroBlockSize));
            DataStreamOp write;
            // The destination must not alter the buffer it is given: that would change this
            // stream's pages or the constant zero block.
            write.mpBuffer = const_cast<uint8_t*>(source ? source + done : sZeroBlock);
            write.mSize = piece;
            write.mOffset = op.mDestOffset + op.mCompleted;
            // Set on the last piece only: 70000 bytes from 65536-byte pages go out as 65536
            // without the flag and 4464 with it.
            write.mbFinal = op.mbFinal && piece == remaining;
            write.mPriority = op.mPriority;
            write.mTime = op.mTime;
            write.mpWaitContext = op.mpWaitContext;
            bool ok = op.mpDestStream->Write(write);
            op.mCompleted += std::min(write.mCompleted, piece);
            if (!ok || write.mCompleted != piece)
                return false;
            done += piece;
            remaining -= piece;
            position += piece;
        }
    }
    return true;
}

// DataStreamBuffer

DataStreamBuffer::DataStreamBuffer(const ResourceAddress& name, void* data, uint64_t size, std::shared_ptr<void> owner)
    : DataStream(name), mpOwner(std::move(owner)), mpData(static_cast<uint8_t*>(data)), mSize(size)
{
}

bool DataStreamBuffer::Read(DataStreamOp& op)
{
    return DoRead(op);
}

bool DataStreamBuffer::Write(DataStreamOp& op)
{
    return DoWrite(op);
}

bool DataStreamBuffer::DoRead(DataStreamOp& op)
{
    uint32_t n = op.mOffset >= mSize ? 0 : uint32_t(std::min<uint64_t>(op.mSize, mSize - op.mOffset));
    if (n)
        std::memcpy(op.mpBuffer, mpData + op.mOffset, n);
    op.mCompleted = n;
    return true;
}

// The buffer cannot grow: 10 bytes written at 95 of 100 store 5 and still return true, so callers
// must look at mCompleted.
bool DataStreamBuffer::DoWrite(DataStreamOp& op)
{
    uint32_t n = op.mOffset >= mSize ? 0 : uint32_t(std::min<uint64_t>(op.mSize, mSize - op.mOffset));
    if (n)
        std::memcpy(mpData + op.mOffset, op.mpBuffer, n);
    op.mCompleted = n;
    return true;
}

void DataStreamBuffer::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    if (mask & kDataStreamInfo_Size)
        info.mSize = mSize;
    info.mDeviceKind = eDataStreamDevice_Memory;
}

Ptr<DataStream> DataStreamBuffer::GetSubStream(const DataStreamRange& range)
{
    if (range.mOffset >= mSize)
        return CreateNullStream(range.mAddress);
    DataStreamWindow window;
    if (!DataStreamWindow::Compose({0, mSize}, {range.mOffset, range.mSize}, window))
        return CreateNullStream(range.mAddress);
    // The part points into the same memory and shares its owner, so an owner given at creation
    // keeps the memory for it after this stream is gone. Writes through either are seen by both.
    return Ptr<DataStream>(new DataStreamBuffer(range.mAddress, mpData + window.mOffset, window.mSize, mpOwner));
}

// Testing the offset first keeps the subtraction from wrapping. The pointer is valid only as long
// as the memory behind the stream.
const uint8_t* DataStreamBuffer::GetMemory(uint64_t offset, uint64_t size)
{
    return offset <= mSize && size <= mSize - offset ? mpData + offset : nullptr;
}

// DataStreamNull

bool DataStreamNull::DoRead(DataStreamOp& op)
{
    op.mCompleted = 0;
    return true;
}

// Accepts the write and drops the data: the result is true with mCompleted 0.
bool DataStreamNull::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    return true;
}

void DataStreamNull::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    if (mask & kDataStreamInfo_Size)
        info.mSize = 0;
    info.mDeviceKind = eDataStreamDevice_Memory;
}

// DataStreamCached

DataStreamCached::DataStreamCached(const ResourceAddress& name, const WeakPtr<DataStream>& cache,
                                   const Ptr<DataStream>& source, uint64_t offset, uint64_t size)
    : DataStream(name), mpSource(source), mpCache(cache), mOffset(offset), mSize(size)
{
    if (DataStream* live = mpCache.Get())
        mCacheSize = live->GetSize();
}

// The cache serves a request only if it holds all of it: with 1000 bytes cached, 200 bytes at 900
// come wholly from the source. The same shifted offset is used for both, so the cache has to
// mirror the source from byte 0.
DataStream* DataStreamCached::LiveCacheFor(const DataStreamOp& shifted) const
{
    DataStream* cache = mpCache.Get();
    if (cache && shifted.mOffset + shifted.mSize <= mCacheSize)
        return cache;
    return nullptr;
}

bool DataStreamCached::ReadThrough(DataStreamOp& op, bool (DataStream::*transfer)(DataStreamOp&))
{
    DataStreamOp shifted = DataStreamWindow{mOffset, mSize}.Shift(op);
    DataStream* cache = LiveCacheFor(shifted);
    bool result = ((cache ? cache : mpSource.Get())->*transfer)(shifted);
    op.mCompleted = shifted.mCompleted;
    return result;
}

bool DataStreamCached::Read(DataStreamOp& op)
{
    return ReadThrough(op, &DataStream::Read);
}

bool DataStreamCached::DoRead(DataStreamOp& op)
{
    return ReadThrough(op, &DataStream::DoRead);
}

bool DataStreamCached::DoWrite(DataStreamOp& op)
{
    DataStreamOp shifted = DataStreamWindow{mOffset, mSize}.Shift(op);
    bool result = mpSource->DoWrite(shifted);
    op.mCompleted = shifted.mCompleted;
    if (result)
    {
        // The cached bytes may no longer match the source, so later reads on this stream go to the
        // source.
        mCacheSize = 0;
        mpCache.Clear();
    }
    return result;
}

JobHandle DataStreamCached::AsyncRead(const DataStreamOp& op)
{
    return mpSource->AsyncRead(DataStreamWindow{mOffset, mSize}.Shift(op));
}

JobHandle DataStreamCached::AsyncWrite(const DataStreamOp& op)
{
    return mpSource->AsyncWrite(DataStreamWindow{mOffset, mSize}.Shift(op));
}

JobHandle DataStreamCached::AsyncCopy(const DataStreamCopyOp& op)
{
    return mpSource->AsyncCopy(DataStreamWindow{mOffset, mSize}.ShiftCopy(op));
}

void DataStreamCached::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    mpSource->GetInfo(info, mask);
    if (mask & kDataStreamInfo_Size)
        info.mSize = DataStreamWindow{mOffset, mSize}.ClampSize(info.mSize);
}

Ptr<DataStream> DataStreamCached::GetSubStream(const DataStreamRange& range)
{
    if (mSize != 0 && range.mOffset >= mSize)
        return CreateNullStream(range.mAddress);
    DataStreamWindow window;
    if (!DataStreamWindow::Compose({mOffset, mSize}, {range.mOffset, range.mSize}, window))
        return CreateNullStream(range.mAddress);
    if (mpCache.Get())
        return Ptr<DataStream>(new DataStreamCached(range.mAddress, mpCache, mpSource, window.mOffset, window.mSize));
    // With the cache gone the wrapper has no use, so the source makes the part itself, with both
    // offsets already combined.
    DataStreamRange composed;
    composed.mAddress = range.mAddress;
    composed.mOffset = window.mOffset;
    composed.mSize = window.mSize;
    return mpSource->GetSubStream(composed);
}

// Creation

Ptr<DataStream> CreateMemoryStream(const Symbol& name, uint64_t pageSize, int32_t pageMode)
{
    return CreateMemoryStream(ResourceAddress(name, eResourceScheme_Memory), pageSize, pageMode);
}

Ptr<DataStream> CreateMemoryStream(const ResourceAddress& name, uint64_t pageSize, int32_t pageMode)
{
    return Ptr<DataStream>(new DataStreamMemory(name, pageSize, pageMode));
}

Ptr<DataStream> CreateBufferStream(const Symbol& name, void* buffer, uint64_t size)
{
    // No owner is passed: the caller must keep the buffer alive as long as any stream on it.
    return CreateBufferStream(ResourceAddress(name, eResourceScheme_Memory), buffer, size);
}

Ptr<DataStream> CreateBufferStream(const ResourceAddress& name, void* buffer, uint64_t size,
                                   std::shared_ptr<void> owner)
{
    if (!buffer || size == 0)
        return CreateNullStream(name);
    return Ptr<DataStream>(new DataStreamBuffer(name, buffer, size, std::move(owner)));
}

Ptr<DataStream> CreateNullStream(const Symbol& name)
{
    return CreateNullStream(ResourceAddress(name, eResourceScheme_Memory));
}

Ptr<DataStream> CreateNullStream(const ResourceAddress& name)
{
    return Ptr<DataStream>(new DataStreamNull(name));
}

// Without a live cache the caller gets the source itself, not a wrapper. The window 0, 0 covers
// the whole source.
Ptr<DataStream> CreateCachedStream(const WeakPtr<DataStream>& cache, const Ptr<DataStream>& source)
{
    if (!source)
        return nullptr;
    if (!cache.Get())
        return source;
    return Ptr<DataStream>(new DataStreamCached(source->GetResourceName(), cache, source, 0, 0));
}

Ptr<DataStream> CreateMemoryCopy(const Ptr<DataStream>& source)
{
    if (!source)
        return nullptr;
    uint64_t size = source->GetSize();
    if (size == 0)
        return CreateNullStream(source->GetResourceName());
    Ptr<DataStream> copy = CreateMemoryStream(source->GetResourceName(), kMemoryStreamPoolPageSize,
                                              eMemoryPages_SharedPool);
    // A copy that came out short is not the resource: report it rather than hand on a stub.
    if (source->Copy(copy, 0, 0, size) != size)
        return nullptr;
    return copy;
}
