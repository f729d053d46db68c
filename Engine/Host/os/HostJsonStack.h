#pragma once
#include <cstddef>
#include <new>
#include <utility>

namespace Host
{

// The body of the JSON readers' work stack, for any allocator with Realloc and a static Free.
// The library's own stack offsets its null pointer before the first allocation, which is
// undefined behaviour (the sanitizers stop there, and fuzzing with them). This one takes its
// block when made, keeps it until destroyed and compares sizes rather than pointers. A reader
// file specialises the library's stack for its allocator as an empty class derived from this.
template <typename Allocator>
class JsonStack
{
public:
    JsonStack(Allocator*, size_t capacity) { Grow(capacity > 0 ? capacity : 256); }
    JsonStack(JsonStack&& other) noexcept : mpBase(other.mpBase), mSize(other.mSize), mCapacity(other.mCapacity)
    {
        other.mpBase = nullptr;
        other.mSize = other.mCapacity = 0;
    }
    JsonStack& operator=(JsonStack&& other) noexcept
    {
        if (this != &other)
        {
            Allocator::Free(mpBase);
            mpBase = other.mpBase;
            mSize = other.mSize;
            mCapacity = other.mCapacity;
            other.mpBase = nullptr;
            other.mSize = other.mCapacity = 0;
        }
        return *this;
    }
    JsonStack(const JsonStack&) = delete;
    JsonStack& operator=(const JsonStack&) = delete;
    ~JsonStack() { Allocator::Free(mpBase); }

    void Swap(JsonStack& other) noexcept
    {
        std::swap(mpBase, other.mpBase);
        std::swap(mSize, other.mSize);
        std::swap(mCapacity, other.mCapacity);
    }
    void Clear() { mSize = 0; }
    void ShrinkToFit() {} // the block serves the next parse
    template <typename T>
    void Reserve(size_t count = 1)
    {
        if (mCapacity - mSize < sizeof(T) * count)
            Grow(sizeof(T) * count);
    }
    template <typename T>
    T* Push(size_t count = 1)
    {
        Reserve<T>(count);
        return PushUnsafe<T>(count);
    }
    template <typename T>
    T* PushUnsafe(size_t count = 1)
    {
        T* at = reinterpret_cast<T*>(mpBase + mSize);
        mSize += sizeof(T) * count;
        return at;
    }
    template <typename T>
    T* Pop(size_t count)
    {
        mSize -= sizeof(T) * count;
        return reinterpret_cast<T*>(mpBase + mSize);
    }
    template <typename T>
    T* Top()
    {
        return reinterpret_cast<T*>(mpBase + mSize - sizeof(T));
    }
    template <typename T>
    const T* Top() const
    {
        return reinterpret_cast<const T*>(mpBase + mSize - sizeof(T));
    }
    template <typename T>
    T* End()
    {
        return reinterpret_cast<T*>(mpBase + mSize);
    }
    template <typename T>
    T* Bottom()
    {
        return reinterpret_cast<T*>(mpBase);
    }
    bool HasAllocator() const { return true; }
    Allocator& GetAllocator() { return mAllocator; }
    bool Empty() const { return mSize == 0; }
    size_t GetSize() const { return mSize; }
    size_t GetCapacity() const { return mCapacity; }

private:
    void Grow(size_t more)
    {
        size_t capacity = mCapacity + (mCapacity + 1) / 2;
        if (capacity < mSize + more)
            capacity = mSize + more;
        char* block = static_cast<char*>(mAllocator.Realloc(mpBase, mCapacity, capacity));
        if (!block)
            throw std::bad_alloc();
        mpBase = block;
        mCapacity = capacity;
    }

    Allocator mAllocator;
    char* mpBase = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
};

} // namespace Host
