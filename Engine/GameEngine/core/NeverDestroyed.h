#pragma once
#include <utility>

// Holds a process-wide object whose destructor never runs, so exit-time destructors of other
// objects can still use it. Constant-initialisable when T's constructor is constexpr.
template <class T>
union NeverDestroyed
{
    template <class... Args>
    explicit constexpr NeverDestroyed(Args&&... args) : mValue(std::forward<Args>(args)...) {}
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T* operator->() { return &mValue; }
    T& operator*() { return mValue; }
    T& Get() { return mValue; }

    T mValue;
};
