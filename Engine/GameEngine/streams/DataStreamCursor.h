#pragma once
#include <cstdint>

#include "core/Ptr.h"
#include "streams/DataStream.h"

// Reads or writes a stream sequentially: one blocking request per call at the cursor's
// position, which then advances by the bytes moved. Holds a counted reference to the stream.
// A cursor belongs to one user and is not shared between threads.
class DataStreamCursor
{
public:
    DataStreamCursor() = default;
    DataStreamCursor(const Ptr<DataStream>& stream, uint32_t positionLow, uint32_t positionHigh, int32_t mode);
    DataStreamCursor(const Ptr<DataStream>& stream, uint64_t position, int32_t mode);

    // Takes the new reference before dropping the old one, so setting the stream the cursor
    // already holds keeps it alive throughout.
    void Set(const Ptr<DataStream>& stream, uint32_t positionLow, uint32_t positionHigh, int32_t mode);
    void Set(const Ptr<DataStream>& stream, uint64_t position, int32_t mode);
    // Drops the stream and sets the position to 0.
    void Reset();

    // On failure the position and *outCount stay unchanged; on success the position advances
    // by the bytes moved, which go to *outCount when given.
    bool Read(void* buffer, uint32_t count, uint32_t* outCount = nullptr);
    bool Write(const void* buffer, uint32_t count, uint32_t* outCount = nullptr);

    const Ptr<DataStream>& GetStream() const { return mpStream; }
    uint64_t GetPosition() const { return mPosition; }
    uint32_t GetPositionLow() const { return static_cast<uint32_t>(mPosition); }
    uint32_t GetPositionHigh() const { return static_cast<uint32_t>(mPosition >> 32); }
    void SetPosition(uint64_t position) { mPosition = position; }
    // The transfer mode given by the owner. This stream family's requests carry no mode of
    // their own, so it is kept here for the owner.
    int32_t GetMode() const { return mMode; }

private:
    Ptr<DataStream> mpStream;
    int32_t mMode = 0;
    uint64_t mPosition = 0;
};

// The size a window {base, limit (0: none)} sees of total bytes beneath it.
uint64_t ComputeWindowSize(uint64_t total, uint64_t base, uint64_t limit);

// The window of a sub-range {offset, size (0: to the end)} of the window {base, limit}. The
// limit is never reduced by the range offset.
void ComputeSubWindow(uint64_t& outBase, uint64_t& outLimit, uint64_t base, uint64_t limit, uint64_t rangeOffset,
                      uint64_t rangeSize);

// The kinds an appended stream reports: kind 4, and as inner kind the kind its data begins
// with (the first part's inner kind when that part is itself appended).
void SetAppendedStreamKind(DataStreamInfo& info, const DataStreamInfo& first);
