/*
 * Converts a gamepad snapshot into the joystick record. FillJoystickState rebuilds the whole
 * record on each call, mapping sticks, triggers and buttons itself and leaving the d-pad to
 * PovFromDPad. Neither function keeps state between calls, so the result depends on the snapshot
 * alone.
 */
#include "Host/input/GameController.h"

#include <algorithm>

namespace Host
{

uint32_t PovFromDPad(bool up, bool down, bool left, bool right)
{
    // Cancelling comes first so that the other axis still counts: up, down and right together give
    // 9000, plain right.
    if (up && down)
        up = down = false;
    if (left && right)
        left = right = false;
    if (up)
        return right ? 4500u : left ? 31500u : 0u;
    if (down)
        return right ? 13500u : left ? 22500u : 18000u;
    if (right)
        return 9000u;
    if (left)
        return 27000u;
    return kPovCentred;
}

void FillJoystickState(const GamepadSnapshot& in, JoystickState& out)
{
    using S = GamepadSnapshot;
    // Clears what the last reading left; button slots not written below, the sliders and the
    // motion blocks rely on this for their zeros.
    out = JoystickState{};
    // Shifts the signed range to the unsigned one: -32768 becomes 0, 0 becomes 32768 and 32767
    // becomes 65535.
    auto axis = [&](S::Axis a) { return static_cast<int32_t>(in.mAxes[a]) + kJoystickAxisCentre; };
    out.lX = axis(S::eAxis_LeftX);
    out.lY = axis(S::eAxis_LeftY);
    out.lRx = axis(S::eAxis_RightX);
    out.lRy = axis(S::eAxis_RightY);
    out.lRz = kJoystickAxisCentre;

    const int32_t left = std::max<int32_t>(0, in.mAxes[S::eAxis_TriggerLeft]);
    const int32_t right = std::max<int32_t>(0, in.mAxes[S::eAxis_TriggerRight]);
    // The triggers share one axis, so equal pulls cancel to the centre. Left alone at 32767 gives
    // 65535; right alone at 32767 gives 1.
    out.lZ = std::clamp(kJoystickAxisCentre + left - right, kJoystickAxisMin, kJoystickAxisMax);

    out.rgdwPOV[0] = PovFromDPad(in.mButtons[S::eButton_DPadUp], in.mButtons[S::eButton_DPadDown],
                                 in.mButtons[S::eButton_DPadLeft], in.mButtons[S::eButton_DPadRight]);
    // Unused hats need the centred value, since the 0 left by the reset would read as held up.
    out.rgdwPOV[1] = out.rgdwPOV[2] = out.rgdwPOV[3] = kPovCentred;

    struct Slot
    {
        S::Button mButton;
        eJoystickButton mSlot;
    };
    static constexpr Slot kSlots[] = {
        {S::eButton_A, eJoystickButton_A},
        {S::eButton_B, eJoystickButton_B},
        {S::eButton_X, eJoystickButton_X},
        {S::eButton_Y, eJoystickButton_Y},
        {S::eButton_LeftShoulder, eJoystickButton_LeftShoulder},
        {S::eButton_RightShoulder, eJoystickButton_RightShoulder},
        {S::eButton_Back, eJoystickButton_Back},
        {S::eButton_Start, eJoystickButton_Start},
        {S::eButton_LeftStick, eJoystickButton_LeftStick},
        {S::eButton_RightStick, eJoystickButton_RightStick},
        {S::eButton_Guide, eJoystickButton_Guide},
        {S::eButton_Misc, eJoystickButton_Misc},
        {S::eButton_Paddle1, eJoystickButton_Paddle1},
        {S::eButton_Paddle2, eJoystickButton_Paddle2},
        {S::eButton_Paddle3, eJoystickButton_Paddle3},
        {S::eButton_Paddle4, eJoystickButton_Paddle4},
        {S::eButton_Touchpad, eJoystickButton_Touchpad},
    };
    for (const Slot& slot : kSlots)
        out.rgbButtons[slot.mSlot] = in.mButtons[slot.mButton] ? kJoystickButtonDown : 0;
    // The comparison is strict: 3855 is still released and 3856 is pressed.
    out.rgbButtons[eJoystickButton_LeftTrigger] = left > kTriggerPressThreshold ? kJoystickButtonDown : 0;
    out.rgbButtons[eJoystickButton_RightTrigger] = right > kTriggerPressThreshold ? kJoystickButtonDown : 0;
}

} // namespace Host
