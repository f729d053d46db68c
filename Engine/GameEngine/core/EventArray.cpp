/*
 * Keeps a row of flags that threads set, clear and wait on by index. One mutex guards the flags
 * and one condition variable serves all the waiters, so a waiter must recheck its own flag after
 * each wake-up. A set flag stays set, and lets every waiter through, until Reset, Create or
 * Destroy clears it.
 */
#include "core/EventArray.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct EventArray::Impl
{
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled[kCount] = {};
    bool created = false;
};

EventArray::EventArray() : mpImpl(new Impl) {}

EventArray::~EventArray()
{
    delete mpImpl;
}

namespace {

bool ValidIndex(int32_t index)
{
    return index >= 0 && index < EventArray::kCount;
}

} // namespace

void EventArray::Create()
{
    std::lock_guard<std::mutex> lock(mpImpl->mutex);
    for (bool& s : mpImpl->signalled)
        s = false;
    mpImpl->created = true;
}

void EventArray::Destroy()
{
    std::lock_guard<std::mutex> lock(mpImpl->mutex);
    mpImpl->created = false;
    for (bool& s : mpImpl->signalled)
        s = false;
}

void EventArray::Wait(int32_t index)
{
    if (!ValidIndex(index))
        return;
    std::unique_lock<std::mutex> lock(mpImpl->mutex);
    // The test runs before sleeping too, so an event set earlier returns at once.
    mpImpl->changed.wait(lock, [this, index] { return mpImpl->signalled[index]; });
}

bool EventArray::WaitTimeout(int32_t index, uint32_t milliseconds)
{
    if (!ValidIndex(index))
        return false;
    std::unique_lock<std::mutex> lock(mpImpl->mutex);
    return mpImpl->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [this, index] { return mpImpl->signalled[index]; });
}

bool EventArray::IsSet(int32_t index)
{
    // A zero timeout reads the flag without waiting for a change.
    return WaitTimeout(index, 0);
}

void EventArray::Set(int32_t index)
{
    if (!ValidIndex(index))
        return;
    {
        std::lock_guard<std::mutex> lock(mpImpl->mutex);
        mpImpl->signalled[index] = true;
    }
    // Waking just one thread could pick a waiter for another index and leave the right one asleep.
    mpImpl->changed.notify_all();
}

void EventArray::Reset(int32_t index)
{
    if (!ValidIndex(index))
        return;
    std::lock_guard<std::mutex> lock(mpImpl->mutex);
    mpImpl->signalled[index] = false;
}
