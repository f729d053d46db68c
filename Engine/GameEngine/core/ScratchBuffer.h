#pragma once
// A temporary buffer of one owner: taken once from the calling thread's fast temp stack when it
// has room (the stack's mark is kept to give it back), else from the heap. Clear gives it back;
// a buffer on the temp stack must be cleared on its thread, after anything pushed above it.
#include <cstddef>
#include <cstdint>

class ScratchBuffer
{
public:
    ScratchBuffer() = default;
    ~ScratchBuffer() { Clear(); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Null when the buffer holds data already, or for a size of 0 or less.
    void* Allocate(int64_t size, size_t alignment);
    void Clear();

    void* GetData() const { return mpData; }
    int64_t GetSize() const { return mSize; }
    bool IsOnTempStack() const { return mMark >= 0; }

private:
    void* mpData = nullptr;
    int64_t mSize = 0;
    int32_t mMark = -1;
};
