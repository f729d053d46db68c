#include "Host/os/HostCriticalSection.h"

namespace Host
{

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&mMutex);
}

void CriticalSection::Enter()
{
    // Short holds are the rule: trying a few thousand times is cheaper than a sleep and a wake.
    for (uint32_t i = 0; i < mSpinCount; ++i)
    {
        if (pthread_mutex_trylock(&mMutex) == 0)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&mMutex);
}

void CriticalSection::Leave()
{
    pthread_mutex_unlock(&mMutex);
}

bool CriticalSection::TryEnter()
{
    return pthread_mutex_trylock(&mMutex) == 0;
}

} // namespace Host
