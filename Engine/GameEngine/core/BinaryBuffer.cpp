#include "core/BinaryBuffer.h"

#include <cstddef>
#include <cstring>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FastTempStack.h"
#include "core/Heap.h"

namespace {

// The stack's round-up masks the address with (alignment - 1): 0 or a value that is not a power of two
// would give an address at or below blocks still in use. No alignment asked (0 or less) is 1; any
// other value takes the next power of two up, which the heap's rule for the same request also gives.
int32_t EffectiveAlignment(int32_t align)
{
    if (align <= 1)
        return 1;
    int32_t p = 1;
    while (p < align && p < (1 << 30))
        p <<= 1;
    return p;
}

} // namespace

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
    align = EffectiveAlignment(align);
    mSize = size;
    if (FastTempStack::HasStack() && !FastTempStack::IsBorrowed())
    {
        const int32_t mark = FastTempStack::GetMark();
        if (void* block = FastTempStack::Allocate(static_cast<size_t>(size), static_cast<size_t>(align)))
        {
            mTempMark = mark;
            mpData = block;
            return mpData;
        }
    }
    mTempMark = -1;
    mpData = Heap::Allocate(0, static_cast<size_t>(size), static_cast<size_t>(align));
    // The fallback's note has no text: it only leaves the console's next message at level 3, no channel.
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(3);
        pConsole->SetCategory(nullptr);
    }
    return mpData;
}

bool BinaryBuffer::AllocateOnHeap(int32_t size, int32_t align)
{
    if (mpData || size <= 0)
        return false;
    align = EffectiveAlignment(align);
    void* block = Heap::Allocate(0, static_cast<size_t>(size), static_cast<size_t>(align));
    if (!block)
        return false;
    std::memset(block, 0, static_cast<size_t>(size));
    mpData = block;
    mSize = size;
    mTempMark = -1;
    return true;
}

void BinaryBuffer::Clear()
{
    if (!mpData)
        return;
    if (mTempMark < 0)
        Heap::Free(mpData);
    else
        FastTempStack::FreeToMark(static_cast<int32_t>(mTempMark));
    mpData = nullptr;
    mSize = 0;
    mTempMark = -1;
}

const int32_t BinaryBuffer::kSizeOffset = static_cast<int32_t>(offsetof(BinaryBuffer, mSize));
