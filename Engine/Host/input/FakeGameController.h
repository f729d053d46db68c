#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "Host/input/GameController.h"

// A controller system for tests: devices with a reading set by the test, and scripted
// answers for Acquire and Poll.
namespace Host
{

struct FakeControllerState
{
    GameControllerInfo mInfo;
    GamepadSnapshot mSnapshot;
    bool mAttached = true;
    bool mOpenFails = false; // listed, but its device cannot be made
    // Answers given before the normal ones (front first).
    std::deque<ControllerResult> mAcquireResults;
    std::deque<ControllerResult> mPollResults;
    int mAcquireCalls = 0;
    int mPollCalls = 0;
    int mReadCalls = 0;
};

class FakeGameControllerSystem : public GameControllerSystem
{
public:
    const char* GetName() const override { return "fake"; }
    // The returned state stays owned by the system and may be changed at any time.
    std::shared_ptr<FakeControllerState> AddDevice(const GameControllerInfo& info);
    std::vector<GameControllerInfo> EnumDevices() override;
    std::unique_ptr<GameControllerDevice> CreateDevice(uint64_t instance) override;

private:
    std::vector<std::shared_ptr<FakeControllerState>> mDevices;
};

} // namespace Host
