#include "core/BinaryBuffer.h"

#include <cstring>

#include "core/Heap.h"

BinaryBuffer::BinaryBuffer(int32_t size, int32_t align)
{
    Allocate(size, align);
}

BinaryBuffer::BinaryBuffer(Words words)
{
    if (words.count > 0 && words.count <= INT32_MAX / 4 && Allocate(words.count * 4, 4))
        std::memset(mpData, 0, static_cast<size_t>(mSize));
}

BinaryBuffer::BinaryBuffer(Bytes bytes)
{
    if (Allocate(bytes.count, 1))
        std::memset(mpData, 0, static_cast<size_t>(mSize));
}

BinaryBuffer::~BinaryBuffer()
{
    Clear();
}

void* BinaryBuffer::Allocate(int32_t size, int32_t align)
{
    if (mpData || size <= 0)
        return nullptr;
    if (align <= 0 || (align & (align - 1)) != 0)
        align = 1;
    mTempMark = -1;
    mpData = Heap::Allocate(0, static_cast<size_t>(size), static_cast<size_t>(align));
    mSize = size;
    return mpData;
}

void BinaryBuffer::Clear()
{
    if (!mpData)
        return;
    Heap::Free(mpData);
    mpData = nullptr;
    mSize = 0;
    mTempMark = -1;
}
