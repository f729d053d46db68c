#pragma once
#include <cstdint>

// The joystick record the engine reads each frame, in the layout its controller code
// expects: six axes (0..65535, centre 32768), two sliders, four point-of-view hats in
// hundredths of degrees (centred: all bits set), 128 button bytes (bit 7 set while pressed),
// then velocity, acceleration and force blocks that stay 0 here.
namespace Host
{

constexpr int32_t kJoystickAxisMin = 0;
constexpr int32_t kJoystickAxisMax = 65535;
constexpr int32_t kJoystickAxisCentre = 32768;
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;
constexpr uint8_t kJoystickButtonDown = 0x80;

// Button slots of the record a gamepad fills.
enum eJoystickButton
{
    eJoystickButton_A = 0,
    eJoystickButton_B = 1,
    eJoystickButton_X = 2,
    eJoystickButton_Y = 3,
    eJoystickButton_LeftShoulder = 4,
    eJoystickButton_RightShoulder = 5,
    eJoystickButton_Back = 6,
    eJoystickButton_Start = 7,
    eJoystickButton_LeftStick = 8,
    eJoystickButton_RightStick = 9,
    eJoystickButton_Guide = 10,
    eJoystickButton_Misc = 11,
    eJoystickButton_Paddle1 = 12,
    eJoystickButton_Paddle2 = 13,
    eJoystickButton_Paddle3 = 14,
    eJoystickButton_Paddle4 = 15,
    eJoystickButton_Touchpad = 16,
    // The analog triggers pulled past the press threshold.
    eJoystickButton_LeftTrigger = 64,
    eJoystickButton_RightTrigger = 65,
};

struct JoystickState
{
    int32_t lX = 0;
    int32_t lY = 0;
    int32_t lZ = 0;
    int32_t lRx = 0;
    int32_t lRy = 0;
    int32_t lRz = 0;
    int32_t rglSlider[2] = {};
    uint32_t rgdwPOV[4] = {};
    uint8_t rgbButtons[128] = {};
    int32_t lVX = 0;
    int32_t lVY = 0;
    int32_t lVZ = 0;
    int32_t lVRx = 0;
    int32_t lVRy = 0;
    int32_t lVRz = 0;
    int32_t rglVSlider[2] = {};
    int32_t lAX = 0;
    int32_t lAY = 0;
    int32_t lAZ = 0;
    int32_t lARx = 0;
    int32_t lARy = 0;
    int32_t lARz = 0;
    int32_t rglASlider[2] = {};
    int32_t lFX = 0;
    int32_t lFY = 0;
    int32_t lFZ = 0;
    int32_t lFRx = 0;
    int32_t lFRy = 0;
    int32_t lFRz = 0;
    int32_t rglFSlider[2] = {};
};

} // namespace Host
