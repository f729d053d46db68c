#pragma once
#include <atomic>
#include <cstdint>

#include "core/Job.h"
#include "core/Ptr.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "streams/ResourceAddress.h"

class DataStream;
class JobThread;

void PtrAdjustRefCount(DataStream* stream, int delta);

// Stream objects come from the general block pools, tagged with their class's name.
void* DataStreamAllocate(size_t size, const char* tag);
void DataStreamFree(void* block, size_t size) noexcept;
#define DATA_STREAM_POOLED(Tag)                                                            \
    static void* operator new(size_t size) { return DataStreamAllocate(size, Tag); }     \
    static void operator delete(void* block, size_t size) noexcept { DataStreamFree(block, size); }

// One transfer request. Streams keep no cursor: every request carries its offset.
struct DataStreamOp
{
    void* mpBuffer = nullptr;
    uint32_t mSize = 0;
    uint64_t mOffset = 0;
    uint32_t mCompleted = 0; // out: bytes moved
    bool mbFinal = false;    // set on the last write of a copy that asked for it
    int32_t mPriority = 1;   // higher runs first
    float mTime = 0.0f;      // lower runs first
    JobThread* mpWaitContext = nullptr; // a synchronous caller on a job worker helps run jobs while waiting
    uint64_t mSortKey = 0;   // lower runs first; file streams set it to the read position
};

// Request of a copy of this stream's bytes into another stream.
struct DataStreamCopyOp
{
    DataStreamCopyOp() = default;
    DataStreamCopyOp(const Ptr<DataStream>& dest, uint64_t destOffset, uint64_t srcOffset, uint64_t size,
                     float time = 0.0f, int32_t priority = 1, JobThread* waitContext = nullptr)
        : mpDestStream(dest), mDestOffset(destOffset), mSrcOffset(srcOffset), mSize(size), mPriority(priority),
          mTime(time), mpWaitContext(waitContext)
    {
    }

    Ptr<DataStream> mpDestStream;
    uint64_t mDestOffset = 0;
    uint64_t mSrcOffset = 0;
    uint64_t mSize = 0;
    uint64_t mCompleted = 0;
    bool mbFinal = false;
    int32_t mPriority = 1;
    float mTime = 0.0f;
    JobThread* mpWaitContext = nullptr;
};

enum DataStreamDeviceKind : int32_t
{
    eDataStreamDevice_NotReported = -1,
    eDataStreamDevice_File = 0,
    eDataStreamDevice_Memory = 3,
    eDataStreamDevice_Composite = 4,
};

// GetInfo mask bit: the size is wanted (the other fields come without asking). The jobs ask
// with kDataStreamInfo_Kind, which needs no size.
inline constexpr uint32_t kDataStreamInfo_Size = 1;
inline constexpr uint32_t kDataStreamInfo_Kind = 6;

struct DataStreamInfo
{
    uint64_t mSize = 0;
    uint64_t mSortKeyBase = 0;
    uint32_t mAttributes = 0;
    int32_t mDeviceKind = eDataStreamDevice_NotReported;
    int32_t mBaseDeviceKind = eDataStreamDevice_NotReported;

    // mDeviceKind, or the first part's kind for a composite stream.
    int32_t GetEffectiveKind() const { return mDeviceKind == eDataStreamDevice_Composite ? mBaseDeviceKind : mDeviceKind; }
};

struct DataStreamRange
{
    ResourceAddress mAddress;
    uint64_t mOffset = 0;
    uint64_t mSize = 0; // 0: up to the end
};

// A window (offset, size; size 0 reaches to the end) composed inside another window. The
// result never reaches past the end of the outer window.
struct DataStreamWindow
{
    uint64_t mOffset = 0;
    uint64_t mSize = 0;

    // The inner window (relative to the outer one) as the parent sees it. False when its start
    // or end cannot be placed: an offset that wraps around would show bytes before the outer
    // window (an archive's own index, say).
    static bool Compose(const DataStreamWindow& outer, const DataStreamWindow& inner, DataStreamWindow& out);
    // Bytes of a stream of parentSize that this window shows.
    uint64_t ClampSize(uint64_t parentSize) const;
    // Bytes of a request at offset (relative to the window) that stay inside it.
    uint32_t Limit(uint64_t offset, uint32_t size) const;
    // The request as the parent sees it: moved by the offset, cut to the window, nothing moved yet.
    DataStreamOp Shift(const DataStreamOp& op) const;
    // The same for a copy's source range.
    DataStreamCopyOp ShiftCopy(const DataStreamCopyOp& op) const;
};

// A readable and writable run of bytes with a 64-bit length. Transfers are requests
// (DataStreamOp) served three ways: synchronously (Read/Write wait for a job), asynchronously,
// and directly (DoRead/DoWrite, the primitive transfer the jobs run on a worker). Counted
// through Ptr<DataStream>; the count starts at 0 and the last release deletes the stream.
class DataStream : public WeakPointerID
{
public:
    DATA_STREAM_POOLED("DataStream")

    explicit DataStream(const ResourceAddress& name);
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;
    ~DataStream() override;

    virtual bool Read(DataStreamOp& op);
    virtual bool Write(DataStreamOp& op);
    virtual bool DoRead(DataStreamOp& op) = 0;
    virtual bool DoWrite(DataStreamOp& op) = 0;
    virtual void GetInfo(DataStreamInfo& info, uint32_t mask) = 0;
    virtual bool Copy(DataStreamCopyOp& op);
    virtual Ptr<DataStream> GetSubStream(const DataStreamRange& range);
    // The stream's own bytes [offset, offset + size) when they sit in memory that stays valid
    // while the stream lives, so a reader can use them where they are; null otherwise.
    virtual const uint8_t* GetMemory(uint64_t offset, uint64_t size);
    virtual Ptr<DataStream> Append(const Ptr<DataStream>& other);
    virtual bool Truncate(uint64_t size);
    // The transfer as a job; the handle's output record is the job's copy of the request (with
    // the buffer the job allocated when the request had none). The empty handle when no job
    // can start (no scheduler).
    virtual JobHandle AsyncRead(const DataStreamOp& op);
    virtual JobHandle AsyncWrite(const DataStreamOp& op);
    // A read job followed by a write of its bytes into the destination; the write's handle.
    virtual JobHandle AsyncCopy(const DataStreamCopyOp& op);

    // Copies size bytes (0: the whole stream) into dest; returns the bytes copied.
    uint64_t Copy(const Ptr<DataStream>& dest, uint64_t destOffset, uint64_t srcOffset, uint64_t size);
    // A window on this stream under this stream's own name.
    Ptr<DataStream> GetSubStream(uint64_t offset, uint64_t size);
    // The stream's length (GetInfo with the size bit).
    uint64_t GetSize();

    const ResourceAddress& GetResourceName() const { return mResourceName; }
    int32_t GetRefCount() const { return mRefCount.load(std::memory_order_relaxed); }

    // The synchronous bodies of Read and Write: the transfer runs as a job and the caller waits.
    static bool RunReadJob(DataStream* stream, DataStreamOp& op, JobThread* waitContext);
    static bool RunWriteJob(DataStream* stream, DataStreamOp& op, JobThread* waitContext);
    // The asynchronous bodies: a heap job, submitted at once.
    static JobHandle StartReadJob(DataStream* stream, const DataStreamOp& op, uint32_t flags);
    static JobHandle StartWriteJob(DataStream* stream, const DataStreamOp& op, uint32_t flags);
    // A write of the buffer that the job `after` produced, once it has finished.
    static JobHandle StartWriteCopyJob(const JobHandle& after, const Ptr<DataStream>& target, const DataStreamOp& op,
                                       uint32_t flags);

    std::atomic<int32_t> mRefCount{0};
    ResourceAddress mResourceName;
};

// A window on another stream. Windows of windows are flattened onto the first parent.
class DataStreamSubStream : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamSubStream")

    DataStreamSubStream(const Ptr<DataStream>& parent, const ResourceAddress& name, uint64_t offset, uint64_t size);

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    bool Write(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    bool Copy(DataStreamCopyOp& op) override;
    Ptr<DataStream> GetSubStream(const DataStreamRange& range) override;
    JobHandle AsyncRead(const DataStreamOp& op) override;
    JobHandle AsyncWrite(const DataStreamOp& op) override;
    JobHandle AsyncCopy(const DataStreamCopyOp& op) override;

    Ptr<DataStream> mpParent;
    uint64_t mOffset;
    uint64_t mSize;

private:
    // Runs the parent's transfer on the shifted request; the caller's request learns what moved.
    bool Forward(DataStreamOp& op, bool (DataStream::*transfer)(DataStreamOp&));
};

// The parts of several streams one after another; read-only.
class DataStreamAppendStream : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStreamAppendStream")

    explicit DataStreamAppendStream(const ResourceAddress& name);

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    bool Copy(DataStreamCopyOp& op) override;

    // Adds other's parts when it is an append stream, else other itself.
    void AddParts(const Ptr<DataStream>& other);

    DCArray<Ptr<DataStream>> mStreams;

private:
    // The part holding position and the offset in it; a position past all parts lands in the
    // last part. sizes receives every part's size.
    int32_t Locate(uint64_t position, uint64_t& offsetInPart, DCArray<uint64_t>& sizes);
};
