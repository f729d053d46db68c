#pragma once
// Whether a count read from a stream can be right, asked before anything is reserved or read for
// it. Every counted item left a trace behind: at least its bytes in the binary form, and in a JSON
// document (which has no bytes to count) at least one value or child in the node being read.
#include <cstdint>

#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

// What is left to read: bytes in the binary form, values and children of the current node in a
// JSON document. A stream of another kind gives no measure and answers the largest room.
inline uint64_t MetaStreamRoomLeft(MetaStream& stream)
{
    if (stream.GetStreamType() == 0)
    {
        const uint64_t size = stream.GetSize(), pos = stream.GetPos();
        return size > pos ? size - pos : 0;
    }
    if (const auto* pJson = dynamic_cast<const MetaStream_JSON*>(&stream))
    {
        const int32_t entries = pJson->GetEntriesLeft();
        return entries > 0 ? uint64_t(entries) : 0;
    }
    return UINT64_MAX;
}

// A count fits when its items can all still be there: bytesEach bytes each in the binary form, one
// entry each in a JSON document. A negative count never fits. Asking with a count of 1 tells
// whether an optional trailing item is present.
inline bool MetaStreamCountFits(MetaStream& stream, int64_t count, uint64_t bytesEach = 1)
{
    if (count < 0)
        return false;
    const uint64_t room = MetaStreamRoomLeft(stream);
    if (stream.GetStreamType() != 0)
        return uint64_t(count) <= room;
    return bytesEach == 0 || uint64_t(count) <= room / bytesEach;
}

// Whether a run of raw bytes (SerializeBytes, ReadData) of that size can still be read before it
// is allocated: the bytes are left in the binary form; in a JSON document, where a run of raw
// bytes is one Base64 text, the next value of the node can hold them. A stream of another kind
// gives no measure and answers true.
inline bool MetaStreamBytesFit(MetaStream& stream, uint64_t bytes)
{
    if (bytes == 0)
        return true;
    if (stream.GetStreamType() == 0)
        return bytes <= MetaStreamRoomLeft(stream);
    if (const auto* pJson = dynamic_cast<const MetaStream_JSON*>(&stream))
        return bytes <= pJson->GetNextRawBytes();
    return true;
}
