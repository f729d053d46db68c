/*
 * Turns sequential reads and writes into positioned requests: each call builds a fresh request at
 * the cursor's position, hands it to the stream, and moves the position only once the stream
 * reports success. The free functions below do the arithmetic for windows laid over other streams,
 * with a limit of 0 meaning unbounded. They keep no state and are independent of the cursor.
 */
#include "streams/DataStreamCursor.h"

#include <utility>

namespace {

uint64_t JoinHalves(uint32_t low, uint32_t high)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Low 2 and high 1 give 0x100000002.
    return (static_cast<uint64_t>(high) << 32) | low;
}

} // namespace

DataStreamCursor::DataStreamCursor(const Ptr<DataStream>& stream, uint32_t positionLow, uint32_t positionHigh,
                                   int32_t mode)
    : mpStream(stream), mMode(mode), mPosition(JoinHalves(positionLow, positionHigh))
{
}

DataStreamCursor::DataStreamCursor(const Ptr<DataStream>& stream, uint64_t position, int32_t mode)
    : mpStream(stream), mMode(mode), mPosition(position)
{
}

void DataStreamCursor::Set(const Ptr<DataStream>& stream, uint32_t positionLow, uint32_t positionHigh, int32_t mode)
{
    Set(stream, JoinHalves(positionLow, positionHigh), mode);
}

void DataStreamCursor::Set(const Ptr<DataStream>& stream, uint64_t position, int32_t mode)
{
    // stream may be our own member: copy it before giving the old reference up.
    Ptr<DataStream> incoming(stream);
    // After the swap the local holds the old reference, which is dropped on return, when mode and
    // position are already the new ones.
    std::swap(mpStream, incoming);
    mMode = mode;
    mPosition = position;
}

void DataStreamCursor::Reset()
{
    mpStream = nullptr;
    // The mode is left as it was; only Set changes it.
    mPosition = 0;
}

bool DataStreamCursor::Read(void* buffer, uint32_t count, uint32_t* outCount)
{
    if (!mpStream)
        return false;
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = count;
    op.mOffset = mPosition;
    op.mCompleted = 0;
    if (!mpStream->Read(op))
        return false;
    // Advances by what was moved, not by what was asked: at position 100, a request for 50 that
    // completes 20 leaves the position at 120.
    mPosition += op.mCompleted;
    if (outCount)
        *outCount = op.mCompleted;
    return true;
}

bool DataStreamCursor::Write(const void* buffer, uint32_t count, uint32_t* outCount)
{
    if (!mpStream)
        return false;
    DataStreamOp op;
    // Reads and writes share one request type with a non-const buffer pointer, hence the cast.
    op.mpBuffer = const_cast<void*>(buffer);
    op.mSize = count;
    op.mOffset = mPosition;
    op.mCompleted = 0;
    if (!mpStream->Write(op))
        return false;
    mPosition += op.mCompleted;
    if (outCount)
        *outCount = op.mCompleted;
    return true;
}

uint64_t ComputeWindowSize(uint64_t total, uint64_t base, uint64_t limit)
{
    // The comparison guards the unsigned subtraction, which would wrap for a base past the end.
    // Total 100, base 30 and limit 50 leave 70, cut to 50; base 120 gives 0.
    uint64_t size = total < base ? 0 : total - base;
    if (limit != 0 && size >= limit)
        size = limit;
    return size;
}

void ComputeSubWindow(uint64_t& outBase, uint64_t& outLimit, uint64_t base, uint64_t limit, uint64_t rangeOffset,
                      uint64_t rangeSize)
{
    // Window {100, 50} with range {10, 20} becomes {110, 20}; a range size of 80 exceeds the
    // limit, so 50 is kept.
    outBase = base + rangeOffset;
    if (rangeSize != 0 && (limit == 0 || limit >= rangeSize))
        outLimit = rangeSize;
    else
        outLimit = limit;
}

void SetAppendedStreamKind(DataStreamInfo& info, const DataStreamInfo& first)
{
    info.mDeviceKind = eDataStreamDevice_Composite;
    // Looking through a composite first part keeps the reported inner kind from being just the
    // composite kind again.
    info.mBaseDeviceKind = first.mDeviceKind == eDataStreamDevice_Composite ? first.mBaseDeviceKind : first.mDeviceKind;
}
