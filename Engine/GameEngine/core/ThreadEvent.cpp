/*
 * Forwards event operations to the Host layer: the waits all go through Host::WaitEvent and differ
 * only in handle and timeout, from zero in TryWait to Host::kInfinite in Wait.
 */
#include "core/ThreadEvent.h"

#include "Host/os/HostSync.h"

bool ThreadEvent::Create(bool initiallySet)
{
    // Releases an earlier handle first, so a repeated Create does not leak it.
    Close();
    mHandle = Host::CreateEvent(initiallySet);
    return mHandle != nullptr;
}

void ThreadEvent::Wait()
{
    Host::WaitEvent(mHandle, Host::kInfinite);
}

bool ThreadEvent::WaitFor(uint32_t milliseconds)
{
    return Host::WaitEvent(mHandle, milliseconds);
}

bool ThreadEvent::WaitFor(Host::HostEvent* handle, uint32_t milliseconds)
{
    return Host::WaitEvent(handle, milliseconds);
}

bool ThreadEvent::TryWait()
{
    return Host::WaitEvent(mHandle, 0);
}

bool ThreadEvent::Set()
{
    return Host::SetEvent(mHandle);
}

bool ThreadEvent::Reset()
{
    return Host::ResetEvent(mHandle);
}

void ThreadEvent::Close()
{
    if (mHandle)
    {
        Host::CloseEvent(mHandle);
        mHandle = nullptr;
    }
}
