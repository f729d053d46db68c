#pragma once
#include <atomic>
#include <cstdint>

namespace Host
{

// A recursive lock that spins a while before it sleeps. Uncontended entry and exit are one atomic
// operation each; a contended thread spins up to the spin count, then sleeps on the lock word.
// Constant-initialised, so a static one works before any constructor of the program has run.
class CriticalSection
{
public:
    explicit constexpr CriticalSection(uint32_t spinCount = 4000) : mSpinCount(spinCount) {}
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

    uint32_t GetSpinCount() const { return mSpinCount; }
    void SetSpinCount(uint32_t spinCount) { mSpinCount = spinCount; }
    // Whether the calling thread holds the lock.
    bool IsHeldByCurrentThread() const;

private:
    void Acquired(uintptr_t self);

    // 0 free, 1 held, 2 held with sleepers.
    std::atomic<uint32_t> mState{0};
    std::atomic<uintptr_t> mOwner{0};
    uint32_t mRecursion = 0;
    uint32_t mSpinCount;
};

} // namespace Host
