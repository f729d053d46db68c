#pragma once
// Whether a count read from a stream can be right before anything is reserved for it. In the
// binary form every record takes at least a byte, so a count above the bytes left is corrupt; a
// JSON document has no bytes to count, and there every record left at least one entry in the node
// being read.
#include <cstdint>

#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

inline bool ChoreRecordCountFits(MetaStream& stream, int32_t count)
{
    if (count < 0)
        return false;
    if (stream.GetStreamType() != 0)
    {
        const auto* pJson = dynamic_cast<const MetaStream_JSON*>(&stream);
        return !pJson || count <= pJson->GetEntriesLeft();
    }
    const uint64_t size = stream.GetSize(), pos = stream.GetPos();
    return uint64_t(count) <= (size > pos ? size - pos : 0);
}
