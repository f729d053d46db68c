#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/input/JoystickState.h"

// Game controllers as the engine's input code uses them: enumerate the attached devices with
// their product names and device types, open one, acquire it, poll it and read its state
// into a JoystickState. Backends: SdlGameControllerSystem (SDL2 game controllers) and
// FakeGameControllerSystem (tests). CreateGameControllerSystem picks one.
namespace Host
{

// Device type in the low byte of mDevType.
constexpr uint32_t kDeviceTypeGamepad = 0x15;
constexpr uint32_t kDeviceTypeJoystick = 0x14;

struct GameControllerInfo
{
    uint64_t mInstance = 0;
    // As the engine matches it: an Xbox 360 pad reads "Controller (XBOX 360 For Windows)".
    std::string mProductName;
    // The name the device gives itself.
    std::string mInstanceName;
    uint32_t mDevType = kDeviceTypeGamepad;
};

enum class ControllerResult
{
    eOk,
    eInputLost,   // unplugged or taken away; Acquire again
    eNotAcquired, // Acquire first
    eFailed,
};

// One reading of a gamepad in the standard layout: stick axes -32768..32767 (y down
// positive), triggers 0..32767, buttons.
struct GamepadSnapshot
{
    enum Axis
    {
        eAxis_LeftX,
        eAxis_LeftY,
        eAxis_RightX,
        eAxis_RightY,
        eAxis_TriggerLeft,
        eAxis_TriggerRight,
        eAxis_Count
    };
    enum Button
    {
        eButton_A,
        eButton_B,
        eButton_X,
        eButton_Y,
        eButton_Back,
        eButton_Guide,
        eButton_Start,
        eButton_LeftStick,
        eButton_RightStick,
        eButton_LeftShoulder,
        eButton_RightShoulder,
        eButton_DPadUp,
        eButton_DPadDown,
        eButton_DPadLeft,
        eButton_DPadRight,
        eButton_Misc,
        eButton_Paddle1,
        eButton_Paddle2,
        eButton_Paddle3,
        eButton_Paddle4,
        eButton_Touchpad,
        eButton_Count
    };

    int16_t mAxes[eAxis_Count] = {};
    bool mButtons[eButton_Count] = {};
};

// A trigger counts as a pressed button past this value (of 32767), as pads that report
// triggers digitally have it.
constexpr int32_t kTriggerPressThreshold = 3855;

// Fills the record from a gamepad reading: sticks on X/Y and Rx/Ry, both triggers on Z
// (left raises it from the centre, right lowers it), Rz and the sliders centred or 0, the
// d-pad on hat 0, buttons A B X Y, shoulders, Back, Start, stick clicks in slots 0..9, the
// other buttons after them, and the triggers as buttons 64 and 65.
void FillJoystickState(const GamepadSnapshot& snapshot, JoystickState& out);

// Hat angle for the d-pad (hundredths of degrees clockwise from up); opposite directions
// cancel; kPovCentred when none is held.
uint32_t PovFromDPad(bool up, bool down, bool left, bool right);

class GameControllerDevice
{
public:
    virtual ~GameControllerDevice() = default;
    virtual ControllerResult Acquire() = 0;
    virtual void Unacquire() = 0;
    virtual ControllerResult Poll() = 0;
    virtual ControllerResult GetDeviceState(JoystickState& out) = 0;
};

class GameControllerSystem
{
public:
    virtual ~GameControllerSystem() = default;
    virtual const char* GetName() const = 0;
    // The attached game controllers, in the order the system lists them.
    virtual std::vector<GameControllerInfo> EnumDevices() = 0;
    // Null when no attached device has that instance.
    virtual std::unique_ptr<GameControllerDevice> CreateDevice(uint64_t instance) = 0;
};

// ENGINE_HEADLESS=1 or SDL's controller subsystem failing (reported once) gives a system
// with no devices.
std::unique_ptr<GameControllerSystem> CreateGameControllerSystem();

} // namespace Host
