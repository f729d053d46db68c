#include "platform/PendingSystemMessages.h"

#include <algorithm>

PendingSystemMessages& PendingSystemMessages::Get()
{
    static PendingSystemMessages* sInstance = new PendingSystemMessages; // lives for the process
    return *sInstance;
}

int32_t PendingSystemMessages::Post(Callback callback)
{
    const int32_t id = GetNextID(true);
    if (mPending.size() == mPending.capacity())
        mPending.reserve(mPending.capacity() + std::max<size_t>(mPending.capacity(), 10));
    mPending.push_back(id);
    mCallbacks[id] = std::move(callback);
    return id;
}

void PendingSystemMessages::Remove(int32_t id)
{
    auto it = std::find(mPending.begin(), mPending.end(), id);
    if (it != mPending.end())
        mPending.erase(it);
}

int32_t PendingSystemMessages::GetFirst() const
{
    return mPending.empty() ? -1 : mPending.front();
}

void PendingSystemMessages::RunPending()
{
    // The length is read again after every call: callbacks posted meanwhile run in this pass.
    for (size_t i = 0; i < mPending.size(); ++i)
    {
        auto it = mCallbacks.find(mPending[i]);
        if (it == mCallbacks.end() || !it->second)
            continue;
        Callback callback = it->second; // the map may grow while it runs
        callback();
    }
    mPending.clear();
    mCallbacks.clear();
}
