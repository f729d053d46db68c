#pragma once
// The stored form of a BinaryBuffer: an int32 byte count ("mDataSize") and that many bytes.
// A buffer read from a stream holds an engine-heap block.
#include "core/BinaryBuffer.h"
#include "meta/Meta.h"

META_DESCRIBED(BinaryBuffer);
