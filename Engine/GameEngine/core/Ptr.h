#pragma once
#include <cstddef>
#include <utility>

// Shared pointer to an object that counts its own references. Each pointed-to type has a
// reference hook, PtrAdjustRefCount(T*, int delta), found by overload resolution: +1 when a
// Ptr starts pointing at the object, -1 when it stops. Types that keep no count supply an
// empty hook. The hook deletes the object when its count reaches 0.
template <class T>
class Ptr
{
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    Ptr(T* object) : mpData(object)
    {
        if (mpData)
            PtrAdjustRefCount(mpData, 1);
    }
    Ptr(const Ptr& other) : Ptr(other.mpData) {}
    Ptr(Ptr&& other) noexcept : mpData(other.mpData) { other.mpData = nullptr; }
    template <class U>
    Ptr(const Ptr<U>& other) : Ptr(other.Get())
    {
    }
    template <class U>
    Ptr(Ptr<U>&& other) noexcept : mpData(other.Detach())
    {
    }
    ~Ptr() { Clear(); }

    Ptr& operator=(const Ptr& other)
    {
        Assign(other.mpData);
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = mpData;
            mpData = other.mpData;
            other.mpData = nullptr;
            if (old)
                PtrAdjustRefCount(old, -1);
        }
        return *this;
    }
    Ptr& operator=(T* object)
    {
        Assign(object);
        return *this;
    }
    Ptr& operator=(std::nullptr_t)
    {
        Clear();
        return *this;
    }

    void Clear()
    {
        T* old = mpData;
        mpData = nullptr;
        if (old)
            PtrAdjustRefCount(old, -1);
    }

    // Gives up the pointer without touching the count; the caller takes over the reference.
    T* Detach()
    {
        T* object = mpData;
        mpData = nullptr;
        return object;
    }

    T* Get() const { return mpData; }
    T* operator->() const { return mpData; }
    T& operator*() const { return *mpData; }
    explicit operator bool() const { return mpData != nullptr; }

    friend bool operator==(const Ptr& a, const Ptr& b) { return a.mpData == b.mpData; }
    friend bool operator==(const Ptr& a, std::nullptr_t) { return a.mpData == nullptr; }
    friend bool operator<(const Ptr& a, const Ptr& b) { return a.mpData < b.mpData; }

private:
    void Assign(T* object)
    {
        if (object)
            PtrAdjustRefCount(object, 1);
        T* old = mpData;
        mpData = object;
        if (old)
            PtrAdjustRefCount(old, -1);
    }

    T* mpData = nullptr;
};
