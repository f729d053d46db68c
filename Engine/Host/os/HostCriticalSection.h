#pragma once
#include <pthread.h>

#include <cstdint>

namespace Host
{

// A recursive lock that spins a while before it sleeps. Constant-initialised, so a static one
// works before any constructor of the program has run.
class CriticalSection
{
public:
    explicit constexpr CriticalSection(uint32_t spinCount = 4000) : mSpinCount(spinCount) {}
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

    uint32_t GetSpinCount() const { return mSpinCount; }
    void SetSpinCount(uint32_t spinCount) { mSpinCount = spinCount; }

private:
    pthread_mutex_t mMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    uint32_t mSpinCount;
};

} // namespace Host
