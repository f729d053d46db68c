#pragma once
#include <cstdint>

// One engine-heap block and its byte length: the stored byte buffers of particle buckets, mesh
// render objects and scene assets keep theirs this way. A copy owns a block of its own.
class HeapArray
{
public:
    HeapArray() = default;
    HeapArray(const HeapArray& other);
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { Free(); }

    // Returns the block to the heap; an empty array is left alone.
    void Free();
    // Replaces the block with size bytes copied from source (zero bytes when source is null).
    // True when size is 0 or a block was obtained; false leaves the array empty.
    bool Allocate(int32_t size, const void* source, int32_t alignment);

    void* GetData() const { return mpData; }
    int32_t GetSize() const { return mSize; }

private:
    void* mpData = nullptr;
    int32_t mSize = 0;
};
