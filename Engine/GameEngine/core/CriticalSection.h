#pragma once
#include <cstdint>

#include "Host/os/HostCriticalSection.h"

// The engine's recursive lock. Made with a spin count of 4000 unless told otherwise; usable as
// a static object before any constructor has run.
class CriticalSection
{
public:
    static constexpr uint32_t kDefaultSpinCount = 4000;

    explicit constexpr CriticalSection(uint32_t spinCount = kDefaultSpinCount) : mLock(spinCount) {}
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mLock.Enter(); }
    void Leave() { mLock.Leave(); }
    bool TryEnter() { return mLock.TryEnter(); }
    uint32_t GetSpinCount() const { return mLock.GetSpinCount(); }
    bool IsHeldByCurrentThread() const { return mLock.IsHeldByCurrentThread(); }

private:
    Host::CriticalSection mLock;
};

// Holds a critical section for its scope.
class ScopedCriticalSection
{
public:
    explicit ScopedCriticalSection(CriticalSection& lock) : mpLock(&lock) { mpLock->Enter(); }
    explicit ScopedCriticalSection(CriticalSection* lock) : mpLock(lock)
    {
        if (mpLock)
            mpLock->Enter();
    }
    ~ScopedCriticalSection()
    {
        if (mpLock)
            mpLock->Leave();
    }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CriticalSection* mpLock;
};
