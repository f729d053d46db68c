#pragma once
#include <memory>

#include "streams/DataStream.h"

// Where a memory stream takes its pages.
enum MemoryStreamPageMode : int32_t
{
    eMemoryPages_BufferArena = 0,
    eMemoryPages_Heap = 1,
    eMemoryPages_SharedPool = 2, // 512 KB pages recycled through MemoryStreamPagePool
};

inline constexpr uint64_t kMemoryStreamPoolPageSize = 0x80000;

// A growable stream held in fixed-size pages. Bytes never written read as zeros. Read and
// Write run on the calling thread. While the stream fits its first page, that page is only as
// large as the bytes written (doubling as it fills), so a small stream holds little memory.
class DataStreamMemory : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamMemory")

    DataStreamMemory(const ResourceAddress& name, uint64_t pageSize, int32_t pageMode);
    ~DataStreamMemory() override;

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    bool Write(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    bool Copy(DataStreamCopyOp& op) override;

    uint32_t GetPageCount() const { return mPageCount; }
    // The page at index, or null when it was never written.
    const void* GetPage(uint32_t index) const { return index < mPageCount ? mpPages[index] : nullptr; }
    uint64_t GetPageSize() const { return mPageSize; }
    // Bytes of memory the page at index holds (0 when it was never written).
    uint64_t GetHeldBytes(uint32_t index) const { return GetPage(index) ? PageBytes(index) : 0; }

    int32_t mPageMode;
    uint64_t mPageSize;
    uint64_t mSize = 0;

private:
    void* TakePage(uint64_t bytes);
    // Clears the bytes of [from, to) that held pages keep.
    void ZeroGap(uint64_t from, uint64_t to);
    void GivePage(void* page);
    // Bytes held by the page at index: the page size, or less for a first page still growing.
    uint64_t PageBytes(uint64_t index) const { return index == 0 ? mFirstPageBytes : mPageSize; }
    // Gives the first page at least the bytes asked for (all of a page when more are asked).
    bool GrowFirstPage(uint64_t bytes);

    // Pages of mode 0 come from the I/O buffer arena when there is one at construction, else
    // from the heap; the choice holds for the stream's life.
    bool mbArenaPages = false;
    bool GrowPageTable(uint64_t count);

    void** mpPages = nullptr;
    uint32_t mPageCount = 0;
    uint32_t mPageCapacity = 0;
    uint64_t mFirstPageBytes = 0;
};

// A read/write window on memory that the caller owns. An optional owner token keeps that
// memory alive for the stream and its sub-windows.
class DataStreamBuffer : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamBuffer")

    DataStreamBuffer(const ResourceAddress& name, void* data, uint64_t size, std::shared_ptr<void> owner = nullptr);

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    bool Write(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    Ptr<DataStream> GetSubStream(const DataStreamRange& range) override;
    const uint8_t* GetMemory(uint64_t offset, uint64_t size) override;

    std::shared_ptr<void> mpOwner;
    uint8_t* mpData;
    uint64_t mSize;
};

// An empty stream: reads and writes move nothing and succeed.
class DataStreamNull : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamNull")

    explicit DataStreamNull(const ResourceAddress& name) : DataStream(name) {}

    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
};

// A window on a backing stream that reads from a faster copy of the same bytes while that
// copy lives. Writes go to the source and retire the copy for good.
class DataStreamCached : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamCached")

    DataStreamCached(const ResourceAddress& name, const WeakPtr<DataStream>& cache, const Ptr<DataStream>& source,
                     uint64_t offset, uint64_t size);

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    Ptr<DataStream> GetSubStream(const DataStreamRange& range) override;
    // The source's, with the request shifted; the cache is not used.
    JobHandle AsyncRead(const DataStreamOp& op) override;
    JobHandle AsyncWrite(const DataStreamOp& op) override;
    JobHandle AsyncCopy(const DataStreamCopyOp& op) override;

    Ptr<DataStream> mpSource;
    WeakPtr<DataStream> mpCache;
    uint64_t mCacheSize = 0;
    uint64_t mOffset;
    uint64_t mSize;

private:
    // A read through the cache while it holds the range, else through the source.
    bool ReadThrough(DataStreamOp& op, bool (DataStream::*transfer)(DataStreamOp&));
    DataStream* LiveCacheFor(const DataStreamOp& shifted) const;
};

// The process-wide free list of 512 KB pages of page-mode-2 memory streams.
namespace MemoryStreamPagePool
{
void* TakePage();
void GivePage(void* page);
// Frees every pooled page (engine shutdown).
void ReleaseAll();
// Frees pooled pages until at least bytes were freed or none is left; returns the bytes freed.
uint64_t Trim(uint64_t bytes);
uint32_t GetFreePageCount();
} // namespace MemoryStreamPagePool

Ptr<DataStream> CreateMemoryStream(const Symbol& name, uint64_t pageSize, int32_t pageMode);
Ptr<DataStream> CreateMemoryStream(const ResourceAddress& name, uint64_t pageSize, int32_t pageMode);
// A null stream when the buffer is null or the size 0.
Ptr<DataStream> CreateBufferStream(const Symbol& name, void* buffer, uint64_t size);
Ptr<DataStream> CreateBufferStream(const ResourceAddress& name, void* buffer, uint64_t size,
                                   std::shared_ptr<void> owner = nullptr);
Ptr<DataStream> CreateNullStream(const Symbol& name);
Ptr<DataStream> CreateNullStream(const ResourceAddress& name);
// The source itself when the cache is gone.
Ptr<DataStream> CreateCachedStream(const WeakPtr<DataStream>& cache, const Ptr<DataStream>& source);
// The whole source in a page-mode-2 memory stream; a null stream when the source is empty.
// Null when the copy fails.
Ptr<DataStream> CreateMemoryCopy(const Ptr<DataStream>& source);
