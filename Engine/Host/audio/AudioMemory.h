#pragma once
// Memory of the sound layer: every block comes from the installed hooks (the engine's pool),
// with a small header that records the size for the statistics.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace HostAudio
{
void* AudioAlloc(size_t size);
void* AudioRealloc(void* block, size_t size);
void AudioFree(void* block);

template <class T, class... Args>
T* AudioNew(Args&&... args)
{
    void* p = AudioAlloc(sizeof(T));
    return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}
template <class T>
void AudioDelete(T* object)
{
    if (object)
    {
        object->~T();
        AudioFree(object);
    }
}

// Standard containers on the hooks; an exhausted pool throws std::bad_alloc, which the public
// entries turn into an out-of-memory result.
template <class T>
struct HookAllocator
{
    using value_type = T;
    HookAllocator() = default;
    template <class U>
    HookAllocator(const HookAllocator<U>&) {}
    T* allocate(size_t n)
    {
        void* p = AudioAlloc(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { AudioFree(p); }
    template <class U>
    bool operator==(const HookAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const HookAllocator<U>&) const { return false; }
};
using HString = std::basic_string<char, std::char_traits<char>, HookAllocator<char>>;
template <class T>
using HVector = std::vector<T, HookAllocator<T>>;
} // namespace HostAudio
