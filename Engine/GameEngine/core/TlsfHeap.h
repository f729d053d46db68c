#pragma once
#include <cstddef>
#include <cstdint>

// A TLSF allocator over one fixed range, with a count of the bytes it has handed out. No lock:
// its owner serialises calls.
class TlsfHeap
{
public:
    explicit TlsfHeap(int32_t creatorArgument = 0) : mCreatorArgument(creatorArgument) {}
    TlsfHeap(const TlsfHeap&) = delete;
    TlsfHeap& operator=(const TlsfHeap&) = delete;

    // Manages [memory, memory + bytes); false when the range cannot hold an allocator.
    bool Create(void* memory, size_t bytes);
    void Destroy() {}
    bool IsCreated() const { return mTlsf != nullptr; }

    void* Allocate(size_t size);
    void* AllocateAligned(size_t alignment, size_t size);
    // Null leaves the block as it was.
    void* Reallocate(void* block, size_t size);
    void Free(void* block);

    // Block sizes plus the per-block cost of every live block.
    size_t GetUsedBytes() const { return mUsed; }
    size_t GetSize() const { return mSize; }
    float GetUsageFraction() const { return mSize ? float(double(mUsed) / double(mSize)) : 0.0f; }
    static size_t GetBlockSize(void* block);
    static size_t GetBlockSizeWithOverhead(void* block);
    bool Contains(const void* p) const { return mpStart && p >= mpStart && p <= mpEnd - 1; }
    // A consistency pass over the lists and the pool: 0 when sound.
    int Check() const;

private:
    int32_t mCreatorArgument;
    void* mTlsf = nullptr;
    size_t mSize = 0;
    size_t mUsed = 0;
    const char* mpStart = nullptr;
    const char* mpEnd = nullptr;
};
