#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/UID.h"

// Callbacks queued for the main thread and run once per frame, in the order posted.
class PendingSystemMessages : public UID::Generator
{
public:
    using Callback = std::function<void()>;

    static PendingSystemMessages& Get();

    // Answers the id under which the callback waits.
    int32_t Post(Callback callback);
    // Takes the id off the pending list; its callback stays stored until the next run.
    void Remove(int32_t id);
    // The first pending id, -1 when none is pending.
    int32_t GetFirst() const;
    // Runs every pending callback, including those posted while running, then empties the
    // list and the map.
    void RunPending();

    int32_t GetPendingCount() const { return static_cast<int32_t>(mPending.size()); }
    int32_t GetStoredCount() const { return static_cast<int32_t>(mCallbacks.size()); }

private:
    std::map<int32_t, Callback> mCallbacks;
    std::vector<int32_t> mPending;
};
