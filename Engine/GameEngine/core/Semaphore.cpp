/*
 * Forwards to a host semaphore, whose handle Create makes and Close gives up.
 */
#include "core/Semaphore.h"

#include "Host/os/HostSync.h"

bool Semaphore::Create(int32_t initialCount)
{
    // A second Create first closes the old handle, which would otherwise be lost.
    Close();
    mHandle = Host::CreateSemaphore(initialCount, 0x7FFFFFFF);
    return mHandle != nullptr;
}

void Semaphore::Wait()
{
    Host::WaitSemaphore(mHandle, Host::kInfinite);
}

bool Semaphore::TryWait()
{
    return Host::WaitSemaphore(mHandle, 0);
}

bool Semaphore::WaitFor(uint32_t milliseconds)
{
    return Host::WaitSemaphore(mHandle, milliseconds);
}

bool Semaphore::WaitForMicroseconds(uint32_t microseconds)
{
    return Host::WaitSemaphoreMicroseconds(mHandle, microseconds);
}

bool Semaphore::Post(int32_t count)
{
    return Host::ReleaseSemaphore(mHandle, count);
}

void Semaphore::Close()
{
    if (mHandle)
    {
        Host::CloseSemaphore(mHandle);
        // Cleared so that another Close, such as the destructor's, does nothing.
        mHandle = nullptr;
    }
}
