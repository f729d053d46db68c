#pragma once
#include <cstdint>

namespace Host
{
struct HostSemaphore;
}

// A counting semaphore (maximum count 0x7FFFFFFF). Each call returns what the host call gives.
class Semaphore
{
public:
    Semaphore() = default;
    ~Semaphore() { Close(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Create(int32_t initialCount);
    void Wait();
    bool TryWait();
    bool WaitFor(uint32_t milliseconds);
    bool WaitForMicroseconds(uint32_t microseconds);
    bool Post(int32_t count = 1);
    void Close();
    bool IsValid() const { return mHandle != nullptr; }

private:
    Host::HostSemaphore* mHandle = nullptr;
};
