#pragma once
#include <cstdint>

// Owner of one byte block, taken from the calling thread's fast temporary stack when
// possible, else from the engine heap. A stack block must be cleared on the thread that took
// it, after every later stack user of that thread has finished.
class BinaryBuffer
{
public:
    struct Words
    {
        int32_t count;
    };
    struct Bytes
    {
        int32_t count;
    };

    BinaryBuffer() = default;
    BinaryBuffer(int32_t size, int32_t align);
    // count 32-bit words, alignment 4, zero-filled.
    explicit BinaryBuffer(Words words);
    // count bytes, alignment 1, zero-filled.
    explicit BinaryBuffer(Bytes bytes);
    ~BinaryBuffer();
    BinaryBuffer(const BinaryBuffer&) = delete;
    BinaryBuffer& operator=(const BinaryBuffer&) = delete;

    // Null, changing nothing, when a block is already held or size <= 0. When the heap also
    // fails, null is returned with the size recorded as requested.
    void* Allocate(int32_t size, int32_t align);
    // A zero-filled block from the engine heap, for buffers that outlive the caller's scratch
    // (stored buffers); false, changing nothing, when a block is held, size <= 0 or the heap
    // refuses.
    bool AllocateOnHeap(int32_t size, int32_t align);
    // Releases the block: back to the heap, or the stack rolled back to the mark taken at
    // allocation (which also releases later stack blocks of this thread).
    void Clear();

    // Where the byte count sits: it is described as "mDataSize".
    static const int32_t kSizeOffset;

    void* GetData() const { return mpData; }
    int32_t GetSize() const { return mSize; }
    // -1 for a heap block, else the stack position before the block was taken.
    int64_t GetTempMark() const { return mTempMark; }

private:
    void* mpData = nullptr;
    int32_t mSize = 0;
    int64_t mTempMark = -1;
};
