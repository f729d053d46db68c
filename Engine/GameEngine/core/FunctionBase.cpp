/*
 * Gives callables their storage: small ones from a shared pool, larger ones or those the pool
 * turns down from the heap.
 */
#include "core/FunctionBase.h"

#include <new>

#include "core/Heap.h"
#include "core/MemoryPool.h"

namespace {

MemoryPool& CallablePool()
{
    // Element size covers the free-function and member-function callables.
    static MemoryPool* pool = new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))
        MemoryPool(false, "FunctionBase", int32_t(FunctionBase::kPoolBlockSize), 32768, 8192, -2);
    return *pool;
}

} // namespace

void* FunctionBase::operator new(size_t size)
{
    void* block = size <= kPoolBlockSize ? CallablePool().Allocate(size, "FunctionBase") : nullptr;
    if (!block)
        block = Heap::Allocate(-2, size, alignof(std::max_align_t));
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FunctionBase::operator delete(void* block) noexcept
{
    // No size arrives here, so the pool's answer decides which side frees the block.
    if (block && !CallablePool().Free(block))
        Heap::Free(block);
}
