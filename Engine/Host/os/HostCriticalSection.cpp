#include "Host/os/HostCriticalSection.h"

namespace Host
{

namespace
{
// A distinct non-zero token per live thread.
uintptr_t CurrentThreadToken()
{
    static thread_local char tToken;
    return reinterpret_cast<uintptr_t>(&tToken);
}

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

void CriticalSection::Acquired(uintptr_t self)
{
    mOwner.store(self, std::memory_order_relaxed);
    mRecursion = 1;
}

void CriticalSection::Enter()
{
    const uintptr_t self = CurrentThreadToken();
    if (mOwner.load(std::memory_order_relaxed) == self)
    {
        ++mRecursion;
        return;
    }
    uint32_t expected = 0;
    if (mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    {
        Acquired(self);
        return;
    }
    // Short holds are the rule: spinning is cheaper than a sleep and a wake.
    for (uint32_t i = 0; i < mSpinCount; ++i)
    {
        CpuPause();
        if (mState.load(std::memory_order_relaxed) == 0)
        {
            expected = 0;
            if (mState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            {
                Acquired(self);
                return;
            }
        }
    }
    while (mState.exchange(2, std::memory_order_acquire) != 0)
        mState.wait(2, std::memory_order_relaxed);
    Acquired(self);
}

void CriticalSection::Leave()
{
    if (--mRecursion > 0)
        return;
    mOwner.store(0, std::memory_order_relaxed);
    // Sequentially consistent, as is a try's first look: a thread that stores (sequentially
    // consistent), then tries the lock, and a holder that leaves, then looks at that store,
    // cannot both miss each other (the job scheduler's hand-over of submits).
    if (mState.exchange(0, std::memory_order_seq_cst) == 2)
        mState.notify_one();
}

bool CriticalSection::TryEnter()
{
    const uintptr_t self = CurrentThreadToken();
    if (mOwner.load(std::memory_order_relaxed) == self)
    {
        ++mRecursion;
        return true;
    }
    // A held lock is seen without taking its line away from the holder.
    if (mState.load(std::memory_order_seq_cst) != 0)
        return false;
    uint32_t expected = 0;
    if (!mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    Acquired(self);
    return true;
}

bool CriticalSection::IsHeldByCurrentThread() const
{
    return mOwner.load(std::memory_order_relaxed) == CurrentThreadToken();
}

} // namespace Host
