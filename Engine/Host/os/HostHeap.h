#pragma once
#include <cstddef>

#include "Host/os/HostCriticalSection.h"

namespace Host
{

// A growable private heap with an explicit lock, a resize that keeps the contents and a
// block-size query. Backed by the C library's allocator. Usable from static initialisation on:
// it needs no constructor to run.
class PrivateHeap
{
public:
    constexpr PrivateHeap() = default;
    PrivateHeap(const PrivateHeap&) = delete;
    PrivateHeap& operator=(const PrivateHeap&) = delete;

    // The heap is growable and needs no set-up; kept so callers can say when they start using it.
    bool Create() { return true; }

    // Null when the system cannot give the block (or a test asked for a failure).
    void* Allocate(size_t bytes);
    // Resizes keeping the contents up to the smaller size; null leaves the block untouched.
    void* Reallocate(void* block, size_t bytes);
    void Free(void* block);
    // The usable size the system reserved for the block (at least what was asked); 0 for null.
    static size_t BlockSize(const void* block);

    // Recursive: a thread holding the lock may call the other operations freely.
    void Lock() { mLock.Enter(); }
    void Unlock() { mLock.Leave(); }

private:
    CriticalSection mLock{0};
};

// Test hook: the next `count` allocations and reallocations of every PrivateHeap fail.
void HeapFailNext(int count);

} // namespace Host
