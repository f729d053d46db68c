#pragma once
#include <cstdint>

// Eight manual-reset events in one array, operated on by index; created non-signalled.
// Operations may be called from any thread; an index outside 0..7 does nothing (and waits
// answer false).
class EventArray
{
public:
    static constexpr int32_t kCount = 8;

    EventArray();
    ~EventArray();
    EventArray(const EventArray&) = delete;
    EventArray& operator=(const EventArray&) = delete;

    void Create();
    void Destroy();
    void Wait(int32_t index);
    // True when the event was signalled within the time.
    bool WaitTimeout(int32_t index, uint32_t milliseconds);
    bool IsSet(int32_t index);
    void Set(int32_t index);
    void Reset(int32_t index);

private:
    struct Impl;
    Impl* mpImpl;
};
