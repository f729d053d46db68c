// The game program's global allocation operators: every C++ allocation of the process goes
// through the engine heap, so the running total that the object cache weighs against the budget
// sees container and object memory too. Only the game executable carries this unit; tests, tools
// and sanitizer builds keep the C library's operators (the sanitizers need their own to find
// overruns and mismatched releases).
#include <cstddef>
#include <new>

#include "core/Heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ENGINE_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINE_SANITIZER_BUILD 1
#endif

#ifndef ENGINE_SANITIZER_BUILD

namespace
{
constexpr size_t kNewAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* AllocateOrThrow(size_t size, size_t align)
{
    void* block = Heap::OperatorNew(size, align);
    if (!block)
        throw std::bad_alloc();
    return block;
}
} // namespace

void* operator new(size_t size) { return AllocateOrThrow(size, kNewAlignment); }
void* operator new[](size_t size) { return AllocateOrThrow(size, kNewAlignment); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Heap::OperatorNew(size, kNewAlignment); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Heap::OperatorNew(size, kNewAlignment); }
void* operator new(size_t size, std::align_val_t align) { return AllocateOrThrow(size, size_t(align)); }
void* operator new[](size_t size, std::align_val_t align) { return AllocateOrThrow(size, size_t(align)); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept { return Heap::OperatorNew(size, size_t(align)); }
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept { return Heap::OperatorNew(size, size_t(align)); }

void operator delete(void* block) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block) noexcept { Heap::OperatorDelete(block); }
void operator delete(void* block, size_t) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block, size_t) noexcept { Heap::OperatorDelete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Heap::OperatorDelete(block); }
void operator delete(void* block, std::align_val_t) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Heap::OperatorDelete(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { Heap::OperatorDelete(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Heap::OperatorDelete(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Heap::OperatorDelete(block); }

#endif
