#pragma once
#include <cstdint>
#include <map>

#include "core/String.h"

// A named node of the hierarchical profiler. Every counter is registered in one global list;
// each keeps a map from the counters it calls to their timing records. The root "top" is
// made at start-up and is the first entry of the stack of active counters.
class PerfCounter
{
public:
    struct ChildCallInfo
    {
        int64_t mStartTicks = 0; // performance counter when the record was made or entered
        uint32_t mCalls = 0;
        float mSeconds = 0.0f;   // accumulated time, shown by the dump
    };

    explicit PerfCounter(const char* name);
    ~PerfCounter();
    PerfCounter(const PerfCounter&) = delete;
    PerfCounter& operator=(const PerfCounter&) = delete;

    // Walks the tree below this counter, four columns deeper per level; lines go to out when
    // given.
    void Dump(double seconds, String* out = nullptr) const;

    // Makes counter the active one below the current top of the stack and stamps its record.
    static void Enter(PerfCounter* counter);
    // Leaves the active counter, adding the time since Enter to its record in the parent.
    static void Leave();

    static PerfCounter* GetTop();
    static int32_t GetCounterCount();
    static PerfCounter* GetFirstCounter();
    PerfCounter* GetNextCounter() const { return mpNext; }
    const String& GetName() const { return mName; }
    const std::map<PerfCounter*, ChildCallInfo>& GetChildren() const { return mChildren; }

private:
    PerfCounter* mpPrev = nullptr;
    PerfCounter* mpNext = nullptr;
    bool mbActive = false;
    String mName;
    int32_t mDepth = 0;
    int32_t mReserved = 0;
    std::map<PerfCounter*, ChildCallInfo> mChildren;
};
