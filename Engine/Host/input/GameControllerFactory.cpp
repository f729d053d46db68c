/*
 * Chooses the controller system at startup: an empty one for headless runs or when SDL cannot
 * start, otherwise the SDL one. Callers get a usable object on each of these paths and need no
 * null check.
 */
#include <atomic>

#include "Host/input/GameController.h"
#include "Host/input/SdlGameController.h"
#include "Host/window/WindowBackendFactory.h"
#include "Host/os/HostLog.h"

namespace Host
{
namespace
{

// No controllers: the engine then runs without controller input.
class NoGameControllerSystem : public GameControllerSystem
{
public:
    const char* GetName() const override { return "none"; }
    std::vector<GameControllerInfo> EnumDevices() override { return {}; }
    std::unique_ptr<GameControllerDevice> CreateDevice(uint64_t) override { return nullptr; }
};

std::atomic<bool> sFallbackReported{false};

} // namespace

std::unique_ptr<GameControllerSystem> CreateGameControllerSystem()
{
    // Tested before SDL is touched, so a headless run never starts its controller subsystem.
    if (IsHeadlessRequested())
        return std::make_unique<NoGameControllerSystem>();
    std::string error;
    if (std::unique_ptr<SdlGameControllerSystem> sdl = SdlGameControllerSystem::Create(error))
        return sdl;
    // The exchange sets the flag and returns its old value in one step, so only the first failure
    // logs, even with concurrent callers.
    if (!sFallbackReported.exchange(true))
        HostLogf("Host input: SDL game controllers could not start (%s); running without a controller",
                   error.c_str());
    return std::make_unique<NoGameControllerSystem>();
}

} // namespace Host
