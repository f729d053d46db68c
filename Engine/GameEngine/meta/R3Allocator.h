#pragma once
// Where render data such as animated vertex samples gets its memory: the engine heap, the
// calling thread's fast temp stack, or nowhere.
#include <cstddef>

class IR3Allocator
{
public:
    virtual ~IR3Allocator() = default;
    // Null when there is no memory; callers must check.
    virtual void* Allocate(size_t size) = 0;
    virtual void Free(void* pBlock) = 0;
};

class R3HeapAllocator : public IR3Allocator
{
public:
    void* Allocate(size_t size) override;
    void Free(void* pBlock) override;
};

// Blocks from the thread's fast temp stack; freeing does nothing, the stack's owner rolls it back
// as a whole. Null when the thread has no stack or it is full.
class R3FastTempAllocator : public IR3Allocator
{
public:
    void* Allocate(size_t size) override;
    void Free(void*) override {}
};

class R3NullAllocator : public IR3Allocator
{
public:
    void* Allocate(size_t) override { return nullptr; }
    void Free(void*) override {}
};
