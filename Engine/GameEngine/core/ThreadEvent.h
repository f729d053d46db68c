/*
 * Owns one Host event handle: Create obtains it, Close or the destructor releases it, and copying
 * is deleted because two owners would close the same handle twice.
 */
#pragma once
#include <cstdint>

namespace Host
{
struct HostEvent;
}

// A manual-reset event: once set it stays set, releasing every waiter, until reset.
class ThreadEvent
{
public:
    ThreadEvent() = default;
    ~ThreadEvent() { Close(); }
    ThreadEvent(const ThreadEvent&) = delete;
    ThreadEvent& operator=(const ThreadEvent&) = delete;

    bool Create(bool initiallySet);
    void Wait();
    bool WaitFor(uint32_t milliseconds);
    bool WaitTimeout(uint32_t milliseconds) { return WaitFor(milliseconds); }
    static bool WaitFor(Host::HostEvent* handle, uint32_t milliseconds);
    bool TryWait();
    bool Set();
    bool Reset();
    void Close();
    bool IsValid() const { return mHandle != nullptr; }
    // Borrowed: the pointer is stale after Close or another Create.
    Host::HostEvent* GetHandle() const { return mHandle; }

private:
    Host::HostEvent* mHandle = nullptr;
};
