/*
 * Stands in for real controller hardware by answering device calls from a shared state record that
 * the caller edits. AddDevice creates the record and keeps it in the system's list; CreateDevice
 * wraps the same record in a device, so later edits show up in devices that are already open. Call
 * counts and scripted answers live in the record, while the acquired flag belongs to each device
 * object.
 */
#include "Host/input/FakeGameController.h"

namespace Host
{
namespace
{

// Uses up one scripted answer per call, front first, and falls back to the caller's normal answer
// once the queue is empty.
ControllerResult TakeScripted(std::deque<ControllerResult>& scripted, ControllerResult normal)
{
    if (scripted.empty())
        return normal;
    const ControllerResult result = scripted.front();
    scripted.pop_front();
    return result;
}

class FakeGameControllerDevice : public GameControllerDevice
{
public:
    explicit FakeGameControllerDevice(std::shared_ptr<FakeControllerState> state) : mState(std::move(state)) {}

    ControllerResult Acquire() override
    {
        ++mState->mAcquireCalls;
        const ControllerResult result =
            TakeScripted(mState->mAcquireResults,
                         mState->mAttached ? ControllerResult::eOk : ControllerResult::eInputLost);
        // The scripted answer, not mAttached, decides this: a scripted eOk acquires even a
        // detached device, and a scripted failure drops an earlier acquisition.
        mAcquired = result == ControllerResult::eOk;
        return result;
    }

    void Unacquire() override { mAcquired = false; }

    ControllerResult Poll() override
    {
        ++mState->mPollCalls;
        ControllerResult normal = ControllerResult::eOk;
        if (!mAcquired)
            normal = ControllerResult::eNotAcquired;
        else if (!mState->mAttached)
            normal = ControllerResult::eInputLost;
        // The normal answer is worked out first, but a queued one replaces it even when the device
        // isn't acquired.
        const ControllerResult result = TakeScripted(mState->mPollResults, normal);
        if (result == ControllerResult::eInputLost)
            mAcquired = false;
        return result;
    }

    ControllerResult GetDeviceState(JoystickState& out) override
    {
        ++mState->mReadCalls;
        // Reads take no scripted answers, and a failed read leaves out untouched.
        if (!mAcquired)
            return ControllerResult::eNotAcquired;
        if (!mState->mAttached)
            return ControllerResult::eInputLost;
        FillJoystickState(mState->mSnapshot, out);
        return ControllerResult::eOk;
    }

private:
    std::shared_ptr<FakeControllerState> mState;
    bool mAcquired = false;
};

} // namespace

std::shared_ptr<FakeControllerState> FakeGameControllerSystem::AddDevice(const GameControllerInfo& info)
{
    auto state = std::make_shared<FakeControllerState>();
    state->mInfo = info;
    mDevices.push_back(state);
    return state;
}

std::vector<GameControllerInfo> FakeGameControllerSystem::EnumDevices()
{
    std::vector<GameControllerInfo> devices;
    for (const auto& device : mDevices)
    {
        if (device->mAttached)
            devices.push_back(device->mInfo);
    }
    return devices;
}

std::unique_ptr<GameControllerDevice> FakeGameControllerSystem::CreateDevice(uint64_t instance)
{
    for (const auto& device : mDevices)
    {
        if (device->mAttached && !device->mOpenFails && device->mInfo.mInstance == instance)
            return std::make_unique<FakeGameControllerDevice>(device);
    }
    return nullptr;
}

} // namespace Host
