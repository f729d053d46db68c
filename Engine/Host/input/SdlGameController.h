#pragma once
#include <memory>
#include <string>

#include "Host/input/GameController.h"

// Game controllers through SDL2's game-controller mapping, which presents every known pad in
// the standard layout that FillJoystickState expects.
namespace Host
{

class SdlGameControllerSystem : public GameControllerSystem
{
public:
    // Null with the reason in error when SDL's controller subsystem cannot start.
    static std::unique_ptr<SdlGameControllerSystem> Create(std::string& error);
    ~SdlGameControllerSystem() override;

    const char* GetName() const override { return "sdl"; }
    std::vector<GameControllerInfo> EnumDevices() override;
    std::unique_ptr<GameControllerDevice> CreateDevice(uint64_t instance) override;

private:
    SdlGameControllerSystem() = default;
};

// The product name the engine sees for an SDL controller type (a value of
// SDL_GameControllerType) and SDL's own name for the device.
std::string ProductNameForSdlController(int32_t sdlControllerType, const std::string& sdlName);

} // namespace Host
