/*
 * Implements the base data stream, windows onto a parent stream, and streams that join several
 * parts end to end. Read and Write run as jobs, while DoRead and DoWrite carry out the transfer
 * itself. A sub-stream translates each request through DataStreamWindow and passes it to its
 * parent; an append stream finds the part holding the position and splits the request across
 * parts. Throughout, a window size of 0 means "up to the parent's end", and mCompleted reports how
 * much was really moved.
 */
#include "streams/DataStream.h"

#include <algorithm>
#include <cstring>

#include "core/FastTempStack.h"
#include "core/Heap.h"
#include "core/MemoryPool.h"
#include "streams/DataStreamMemory.h"

// Defined in ContainerStreamOps.cpp. Calling it from here also makes a linker pull that object out
// of a static library.
bool InstallContainerStreamOps();

namespace
{
// Every program that has streams can serialise containers through them.
[[maybe_unused]] const bool sContainerStreamOpsInstalled = InstallContainerStreamOps();

constexpr uint32_t kCopyBufferSmall = 8192;
constexpr uint32_t kCopyBufferLarge = 524288;

// The chunk buffer of a copy: the calling thread's temp stack when it has room, so that a copy
// takes nothing from the heap; else an 8 KB heap block.
class CopyBuffer
{
public:
    CopyBuffer()
    {
        int32_t free = FastTempStack::GetFreeBytes();
        if (free >= int32_t(kCopyBufferSmall))
        {
            // Taken before the allocation so that the destructor can unwind to it. With 10000
            // bytes free the buffer gets 10000 - 32 = 9968 bytes.
            mMark = FastTempStack::GetMark();
            // Room for the alignment step, so the request fits what is free.
            uint32_t size = std::min<uint32_t>(uint32_t(free) - 32, kCopyBufferLarge) & ~3u;
            mpData = FastTempStack::Allocate(size, 4);
            if (mpData)
            {
                mSize = size;
                mbTemp = true;
                return;
            }
        }
        mpData = Heap::Allocate(kCopyBufferSmall, 32);
        mSize = mpData ? kCopyBufferSmall : 0;
    }
    // Unwinding to the mark releases everything put on the temp stack since, so the buffer must be
    // destroyed on the thread that made it and in reverse order of other users.
    ~CopyBuffer()
    {
        if (mbTemp)
            FastTempStack::FreeToMark(mMark);
        else
            Heap::Free(mpData);
    }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    void* mpData = nullptr;
    // 0 when neither source could supply a block; mpData is then null.
    uint32_t mSize = 0;

private:
    int32_t mMark = 0;
    bool mbTemp = false;
};

DataStreamOp MakeRequest(void* buffer, uint32_t size, uint64_t offset, int32_t priority, float time,
                         JobThread* waitContext)
{
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = size;
    op.mOffset = offset;
    op.mPriority = priority;
    op.mTime = time;
    op.mpWaitContext = waitContext;
    return op;
}
} // namespace

// Tries the pool for this size first, then the heap, and throws rather than returning null.
void* DataStreamAllocate(size_t size, const char* tag)
{
    MemoryPool* pool = MemoryPool::FindForSize(size);
    void* block = pool ? pool->Allocate(size, tag) : nullptr;
    if (!block)
        block = Heap::Allocate(size, alignof(std::max_align_t));
    if (!block)
        throw std::bad_alloc();
    return block;
}

// The size must be the one given to DataStreamAllocate, since it selects the pool. A block that
// the pool does not accept came from the heap fallback.
void DataStreamFree(void* block, size_t size) noexcept
{
    if (!block)
        return;
    MemoryPool* pool = MemoryPool::FindForSize(size);
    if (!pool || !pool->Free(block))
        Heap::Free(block);
}

void PtrAdjustRefCount(DataStream* stream, int delta)
{
    if (!stream)
        return;
    // fetch_add returns the old count, so adding delta gives the new one; the holder that brings
    // it to 0 deletes the stream.
    if (stream->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete stream;
}

// Expresses a window inside a window as a single window on the outermost parent. Outer {100, 50}
// with inner {20, 0} gives {120, 30}. An inner offset at or past a sized outer's end leaves 0,
// which would read as open-ended, so callers must rule that case out first. On overflow it returns
// false and leaves out untouched.
bool DataStreamWindow::Compose(const DataStreamWindow& outer, const DataStreamWindow& inner, DataStreamWindow& out)
{
    DataStreamWindow result;
    uint64_t end = 0;
    if (__builtin_add_overflow(outer.mOffset, inner.mOffset, &result.mOffset) ||
        __builtin_add_overflow(result.mOffset, inner.mSize, &end))
        return false;
    if (outer.mSize != 0)
    {
        uint64_t left = inner.mOffset >= outer.mSize ? 0 : outer.mSize - inner.mOffset;
        result.mSize = inner.mSize != 0 ? std::min(left, inner.mSize) : left;
    }
    else
    {
        result.mSize = inner.mSize;
    }
    out = result;
    return true;
}

// For a parent of 1000 bytes, window {900, 200} shows 100 bytes and {900, 50} shows 50.
uint64_t DataStreamWindow::ClampSize(uint64_t parentSize) const
{
    uint64_t available = mOffset >= parentSize ? 0 : parentSize - mOffset;
    if (mSize != 0 && available >= mSize)
        available = mSize;
    return available;
}

// Clips a request given in window coordinates: in a window of 100 bytes, 20 bytes at offset 90
// become 10. An open-ended window clips nothing and leaves the end to the parent.
uint32_t DataStreamWindow::Limit(uint64_t offset, uint32_t size) const
{
    if (mSize == 0)
        return size;
    if (offset >= mSize)
        return 0;
    return uint32_t(std::min<uint64_t>(size, mSize - offset));
}

// Clips while the offset is still relative to the window, then moves it into the parent's
// coordinates. The caller's request is not changed.
DataStreamOp DataStreamWindow::Shift(const DataStreamOp& op) const
{
    DataStreamOp shifted = op;
    shifted.mSize = Limit(op.mOffset, op.mSize);
    if (__builtin_add_overflow(op.mOffset, mOffset, &shifted.mOffset))
        shifted.mSize = 0; // past every byte the parent can have
    shifted.mCompleted = 0;
    return shifted;
}

DataStreamCopyOp DataStreamWindow::ShiftCopy(const DataStreamCopyOp& op) const
{
    DataStreamCopyOp shifted = op;
    // Copy sizes are 64-bit, so this does its own clipping instead of going through the 32-bit
    // Limit.
    if (mSize != 0)
        shifted.mSize = op.mSrcOffset >= mSize ? 0 : std::min(op.mSize, mSize - op.mSrcOffset);
    if (__builtin_add_overflow(op.mSrcOffset, mOffset, &shifted.mSrcOffset))
        shifted.mSize = 0;
    shifted.mCompleted = 0;
    return shifted;
}

DataStream::DataStream(const ResourceAddress& name) : mResourceName(name) {}

DataStream::~DataStream()
{
    mResourceName.mpParent = nullptr;
}

bool DataStream::Read(DataStreamOp& op)
{
    // Keeps the stream alive until the job is done, even if other holders let go meanwhile. The
    // caller should already hold a reference: on a stream with none, dropping this one would
    // delete it.
    Ptr<DataStream> hold(this);
    return RunReadJob(this, op, op.mpWaitContext);
}

bool DataStream::Write(DataStreamOp& op)
{
    Ptr<DataStream> hold(this);
    return RunWriteJob(this, op, op.mpWaitContext);
}

// Null tells the caller that the stream has no direct memory view and must be read instead.
const uint8_t* DataStream::GetMemory(uint64_t, uint64_t)
{
    return nullptr;
}

// Moves the data through one scratch buffer, alternating Read and Write. With an 8192-byte buffer,
// 20000 bytes go as 8192, 8192 and 3616. A source that ends early or a short write that reports
// success still returns true, so callers must compare mCompleted with the size they asked for.
bool DataStream::Copy(DataStreamCopyOp& op)
{
    op.mCompleted = 0;
    if (!op.mpDestStream)
        return false;
    CopyBuffer scratch;
    void* buffer = scratch.mpData;
    uint32_t bufferSize = scratch.mSize;
    if (!buffer)
        return false;

    uint64_t remaining = op.mSize;
    uint64_t copied = 0;
    bool result = true;
    while (remaining > 0)
    {
        uint32_t chunk = uint32_t(std::min<uint64_t>(remaining, bufferSize));
        DataStreamOp read = MakeRequest(buffer, chunk, op.mSrcOffset + copied, op.mPriority, op.mTime, op.mpWaitContext);
        if (!Read(read))
        {
            result = false;
            break;
        }
        if (read.mCompleted == 0)
            break;
        DataStreamOp write =
            MakeRequest(buffer, read.mCompleted, op.mDestOffset + copied, op.mPriority, op.mTime, op.mpWaitContext);
        // Only the write that can complete the requested size carries the final flag; in the
        // 20000-byte case that is the third.
        write.mbFinal = op.mbFinal && read.mCompleted >= remaining;
        bool written = op.mpDestStream->Write(write);
        // Counts no more than was read, whatever the destination reports, so remaining cannot wrap
        // below 0.
        uint32_t moved = std::min(write.mCompleted, read.mCompleted);
        copied += moved;
        remaining -= moved;
        if (!written || moved != read.mCompleted || remaining == 0)
        {
            result = written;
            break;
        }
    }
    op.mCompleted = copied;
    return result;
}

// A size of 0 asks for as many bytes as the whole stream has. Failure shows only as a smaller
// returned count.
uint64_t DataStream::Copy(const Ptr<DataStream>& dest, uint64_t destOffset, uint64_t srcOffset, uint64_t size)
{
    DataStreamCopyOp op(dest, destOffset, srcOffset, size);
    if (op.mSize == 0)
        op.mSize = GetSize();
    Copy(op);
    return op.mCompleted;
}

Ptr<DataStream> DataStream::GetSubStream(const DataStreamRange& range)
{
    // The whole stream under its own name needs no wrapper.
    if (range.mAddress == mResourceName && range.mOffset == 0 && range.mSize == 0)
        return Ptr<DataStream>(this);
    return Ptr<DataStream>(new DataStreamSubStream(Ptr<DataStream>(this), range.mAddress, range.mOffset, range.mSize));
}

Ptr<DataStream> DataStream::GetSubStream(uint64_t offset, uint64_t size)
{
    DataStreamRange range;
    range.mAddress = mResourceName;
    range.mOffset = offset;
    range.mSize = size;
    return GetSubStream(range);
}

Ptr<DataStream> DataStream::Append(const Ptr<DataStream>& other)
{
    DataStreamAppendStream* stream = new DataStreamAppendStream(mResourceName);
    // Owned before parts are added, so the new stream is freed if adding throws.
    Ptr<DataStream> result(stream);
    stream->AddParts(Ptr<DataStream>(this));
    stream->AddParts(other);
    return result;
}

bool DataStream::Truncate(uint64_t)
{
    return false;
}

uint64_t DataStream::GetSize()
{
    DataStreamInfo info;
    GetInfo(info, kDataStreamInfo_Size);
    return info.mSize;
}

// DataStreamSubStream

DataStreamSubStream::DataStreamSubStream(const Ptr<DataStream>& parent, const ResourceAddress& name, uint64_t offset,
                                         uint64_t size)
    : DataStream(name), mpParent(parent), mOffset(offset), mSize(size)
{
}

// Runs the chosen transfer on the parent with a shifted copy of the request. The call through the
// member pointer is still virtual, so the parent's override runs. Only mCompleted comes back; the
// caller's offset and size stay in window coordinates.
bool DataStreamSubStream::Forward(DataStreamOp& op, bool (DataStream::*transfer)(DataStreamOp&))
{
    DataStreamOp shifted = DataStreamWindow{mOffset, mSize}.Shift(op);
    bool result = (mpParent.Get()->*transfer)(shifted);
    op.mCompleted = shifted.mCompleted;
    return result;
}

bool DataStreamSubStream::Read(DataStreamOp& op)
{
    return Forward(op, &DataStream::Read);
}

bool DataStreamSubStream::Write(DataStreamOp& op)
{
    return Forward(op, &DataStream::Write);
}

// Goes straight to the parent's DoRead, so a read already running inside a job does not start
// another through Read.
bool DataStreamSubStream::DoRead(DataStreamOp& op)
{
    return Forward(op, &DataStream::DoRead);
}

bool DataStreamSubStream::DoWrite(DataStreamOp& op)
{
    return Forward(op, &DataStream::DoWrite);
}

void DataStreamSubStream::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    // The other fields describe the parent's device; only the size is narrowed to the window.
    mpParent->GetInfo(info, mask);
    if (mask & kDataStreamInfo_Size)
        info.mSize = DataStreamWindow{mOffset, mSize}.ClampSize(info.mSize);
}

bool DataStreamSubStream::Copy(DataStreamCopyOp& op)
{
    DataStreamCopyOp shifted = DataStreamWindow{mOffset, mSize}.ShiftCopy(op);
    bool result = mpParent->Copy(shifted);
    op.mCompleted = shifted.mCompleted;
    return result;
}

// The parent works on its own shifted request, so the caller's op receives no completed count.
JobHandle DataStreamSubStream::AsyncRead(const DataStreamOp& op)
{
    return mpParent->AsyncRead(DataStreamWindow{mOffset, mSize}.Shift(op));
}

JobHandle DataStreamSubStream::AsyncWrite(const DataStreamOp& op)
{
    return mpParent->AsyncWrite(DataStreamWindow{mOffset, mSize}.Shift(op));
}

JobHandle DataStreamSubStream::AsyncCopy(const DataStreamCopyOp& op)
{
    return mpParent->AsyncCopy(DataStreamWindow{mOffset, mSize}.ShiftCopy(op));
}

Ptr<DataStream> DataStreamSubStream::GetSubStream(const DataStreamRange& range)
{
    // A sized window cannot show a range that starts at or past its end as another window,
    // since a size of 0 would reach to the parent's end: such a range is empty.
    if (mSize != 0 && range.mOffset >= mSize)
        return CreateNullStream(range.mAddress);
    DataStreamWindow window;
    if (!DataStreamWindow::Compose({mOffset, mSize}, {range.mOffset, range.mSize}, window))
        return CreateNullStream(range.mAddress);
    // Built on mpParent rather than on this stream, so nested sub-streams stay one level deep.
    return Ptr<DataStream>(new DataStreamSubStream(mpParent, range.mAddress, window.mOffset, window.mSize));
}

// DataStreamAppendStream

DataStreamAppendStream::DataStreamAppendStream(const ResourceAddress& name) : DataStream(name) {}

// Takes over the parts of another append stream instead of nesting it, so lookups stay flat. Parts
// added to that stream later do not show up here.
void DataStreamAppendStream::AddParts(const Ptr<DataStream>& other)
{
    if (!other)
        return;
    if (DataStreamAppendStream* append = dynamic_cast<DataStreamAppendStream*>(other.Get()))
    {
        // Counted first: other may be this stream.
        int32_t count = append->mStreams.GetSize();
        for (int32_t i = 0; i < count; ++i)
            mStreams.Add(append->mStreams[i]);
    }
    else
    {
        mStreams.Add(other);
    }
}

// Turns a position in the joined stream into a part index and an offset in that part. With sizes
// 10, 0 and 5, position 12 gives part 2, offset 2. The search stops at the last part, so a
// position past the end yields an offset beyond that part's size, which callers skip. They also
// rule out an empty part list beforehand.
int32_t DataStreamAppendStream::Locate(uint64_t position, uint64_t& offsetInPart, DCArray<uint64_t>& sizes)
{
    sizes.SetSize(mStreams.GetSize());
    for (int32_t i = 0; i < mStreams.GetSize(); ++i)
        sizes[i] = mStreams[i]->GetSize();
    int32_t index = 0;
    for (; index + 1 < mStreams.GetSize(); ++index)
    {
        if (position < sizes[index])
            break;
        position -= sizes[index];
    }
    offsetInPart = position;
    return index;
}

bool DataStreamAppendStream::DoRead(DataStreamOp& op)
{
    op.mCompleted = 0;
    if (op.mSize == 0 || mStreams.IsEmpty())
        return true;
    DCArray<uint64_t> sizes;
    uint64_t offset = 0;
    int32_t index = Locate(op.mOffset, offset, sizes);
    uint8_t* out = static_cast<uint8_t*>(op.mpBuffer);
    uint32_t remaining = op.mSize;
    // The offset applies to the first part only; later parts are read from their start.
    for (; index < mStreams.GetSize() && remaining > 0; ++index, offset = 0)
    {
        if (sizes[index] <= offset)
            continue;
        uint32_t piece = uint32_t(std::min<uint64_t>(remaining, sizes[index] - offset));
        DataStreamOp part;
        part.mpBuffer = out;
        part.mSize = piece;
        part.mOffset = offset;
        bool ok = mStreams[index]->DoRead(part);
        // Bytes from a part that fell short still count, although the read then fails. Running
        // past the last part is no failure: the result is true with a smaller mCompleted.
        op.mCompleted += std::min(part.mCompleted, piece);
        if (!ok || part.mCompleted != piece)
            return false;
        out += piece;
        remaining -= piece;
    }
    return true;
}

// Joined streams are read-only.
bool DataStreamAppendStream::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

void DataStreamAppendStream::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    uint64_t total = 0;
    int32_t baseKind = eDataStreamDevice_NotReported;
    for (int32_t i = 0; i < mStreams.GetSize(); ++i)
    {
        DataStreamInfo part;
        mStreams[i]->GetInfo(part, mask);
        total += part.mSize;
        // The first part's kind stands for the whole; with no parts it stays not reported.
        if (i == 0)
            baseKind = part.GetEffectiveKind();
    }
    if (mask & kDataStreamInfo_Size)
        info.mSize = total;
    info.mDeviceKind = eDataStreamDevice_Composite;
    info.mBaseDeviceKind = baseKind;
}

// Hands each part's share to that part's own Copy, so a part can use its own way of copying. The
// destination offset advances by what was completed so far.
bool DataStreamAppendStream::Copy(DataStreamCopyOp& op)
{
    op.mCompleted = 0;
    if (!op.mpDestStream)
        return false;
    if (op.mSize == 0 || mStreams.IsEmpty())
        return true;
    DCArray<uint64_t> sizes;
    uint64_t offset = 0;
    int32_t index = Locate(op.mSrcOffset, offset, sizes);
    uint64_t remaining = op.mSize;
    for (; index < mStreams.GetSize() && remaining > 0; ++index, offset = 0)
    {
        if (sizes[index] <= offset)
            continue;
        uint64_t piece = std::min(remaining, sizes[index] - offset);
        DataStreamCopyOp part(op.mpDestStream, op.mDestOffset + op.mCompleted, offset, piece, op.mTime, op.mPriority,
                              op.mpWaitContext);
        // Only the piece that satisfies the rest of the request is final: for 100 bytes over parts
        // of 60 and 40, the second.
        part.mbFinal = op.mbFinal && piece == remaining;
        bool ok = mStreams[index]->Copy(part);
        op.mCompleted += std::min(part.mCompleted, piece);
        if (!ok || part.mCompleted != piece)
            return false;
        remaining -= piece;
    }
    return true;
}
