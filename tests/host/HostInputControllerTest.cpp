#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "Host/input/FakeGameController.h"
#include "Host/input/GameController.h"
#include "Host/input/SdlGameController.h"

using namespace Host;

namespace
{

using S = GamepadSnapshot;

// What the engine does with the record: the top byte of an axis, scaled to [-1, 1].
float Normalised(int32_t axis)
{
    return (static_cast<float>(axis >> 8) * (1.0f / 255.0f) - 0.5f) * 2.0f;
}

} // namespace

TEST(HostInputController, RestingPadIsCentred)
{
    JoystickState state;
    FillJoystickState(GamepadSnapshot{}, state);
    EXPECT_EQ(state.lX, kJoystickAxisCentre);
    EXPECT_EQ(state.lY, kJoystickAxisCentre);
    EXPECT_EQ(state.lZ, kJoystickAxisCentre);
    EXPECT_EQ(state.lRx, kJoystickAxisCentre);
    EXPECT_EQ(state.lRy, kJoystickAxisCentre);
    EXPECT_EQ(state.lRz, kJoystickAxisCentre);
    EXPECT_EQ(state.rglSlider[0], 0);
    for (uint32_t pov : state.rgdwPOV)
        EXPECT_EQ(pov, kPovCentred);
    for (uint8_t button : state.rgbButtons)
        EXPECT_EQ(button, 0);
    // Inside any dead zone the engine uses.
    EXPECT_LT(std::abs(Normalised(state.lX)), 0.01f);
}

TEST(HostInputController, AxesTable)
{
    struct Row
    {
        const char* name;
        S::Axis axis;
        int16_t value;
        int32_t JoystickState::*field;
        int32_t expected;
    };
    const Row rows[] = {
        {"left x full left", S::eAxis_LeftX, -32768, &JoystickState::lX, 0},
        {"left x full right", S::eAxis_LeftX, 32767, &JoystickState::lX, 65535},
        {"left y full down", S::eAxis_LeftY, 32767, &JoystickState::lY, 65535},
        {"left y full up", S::eAxis_LeftY, -32768, &JoystickState::lY, 0},
        {"right x half", S::eAxis_RightX, 16384, &JoystickState::lRx, 49152},
        {"right y up", S::eAxis_RightY, -32768, &JoystickState::lRy, 0},
        // Both triggers share Z: left raises it, right lowers it.
        {"left trigger", S::eAxis_TriggerLeft, 32767, &JoystickState::lZ, 65535},
        {"right trigger", S::eAxis_TriggerRight, 32767, &JoystickState::lZ, 1},
        {"left trigger half", S::eAxis_TriggerLeft, 16384, &JoystickState::lZ, 49152},
        {"negative trigger reading", S::eAxis_TriggerLeft, -5, &JoystickState::lZ, 32768},
    };
    for (const Row& row : rows)
    {
        GamepadSnapshot snapshot;
        snapshot.mAxes[row.axis] = row.value;
        JoystickState state;
        FillJoystickState(snapshot, state);
        EXPECT_EQ(state.*row.field, row.expected) << row.name;
    }
}

TEST(HostInputController, EngineReadingOfSticksAndTrigger)
{
    GamepadSnapshot snapshot;
    snapshot.mAxes[S::eAxis_LeftX] = 32767;
    snapshot.mAxes[S::eAxis_LeftY] = -32768;
    snapshot.mAxes[S::eAxis_TriggerRight] = 32767;
    JoystickState state;
    FillJoystickState(snapshot, state);
    EXPECT_FLOAT_EQ(Normalised(state.lX), 1.0f);
    EXPECT_FLOAT_EQ(Normalised(state.lY), -1.0f);
    // The engine's trigger is minus the Z reading: the right trigger pulls it to +1.
    EXPECT_FLOAT_EQ(-Normalised(state.lZ), 1.0f);
    snapshot = GamepadSnapshot{};
    snapshot.mAxes[S::eAxis_TriggerLeft] = 32767;
    FillJoystickState(snapshot, state);
    EXPECT_FLOAT_EQ(-Normalised(state.lZ), -1.0f);
}

TEST(HostInputController, ButtonsTable)
{
    struct Row
    {
        S::Button button;
        int slot;
    };
    const Row rows[] = {
        {S::eButton_A, 0},          {S::eButton_B, 1},           {S::eButton_X, 2},
        {S::eButton_Y, 3},          {S::eButton_LeftShoulder, 4}, {S::eButton_RightShoulder, 5},
        {S::eButton_Back, 6},       {S::eButton_Start, 7},       {S::eButton_LeftStick, 8},
        {S::eButton_RightStick, 9}, {S::eButton_Guide, 10},      {S::eButton_Misc, 11},
        {S::eButton_Paddle1, 12},   {S::eButton_Paddle4, 15},    {S::eButton_Touchpad, 16},
    };
    for (const Row& row : rows)
    {
        GamepadSnapshot snapshot;
        snapshot.mButtons[row.button] = true;
        JoystickState state;
        FillJoystickState(snapshot, state);
        for (int i = 0; i < 128; ++i)
        {
            EXPECT_EQ(state.rgbButtons[i], i == row.slot ? kJoystickButtonDown : 0)
                << "button " << row.button << " slot " << i;
        }
        EXPECT_EQ(state.rgdwPOV[0], kPovCentred) << "button " << row.button;
    }
}

TEST(HostInputController, TriggersPressButtonsPastTheThreshold)
{
    struct Row
    {
        int16_t left;
        int16_t right;
        uint8_t leftButton;
        uint8_t rightButton;
    };
    const Row rows[] = {
        {0, 0, 0, 0},
        {kTriggerPressThreshold, 0, 0, 0},
        {kTriggerPressThreshold + 1, 0, kJoystickButtonDown, 0},
        {0, 32767, 0, kJoystickButtonDown},
        {32767, 32767, kJoystickButtonDown, kJoystickButtonDown},
    };
    for (const Row& row : rows)
    {
        GamepadSnapshot snapshot;
        snapshot.mAxes[S::eAxis_TriggerLeft] = row.left;
        snapshot.mAxes[S::eAxis_TriggerRight] = row.right;
        JoystickState state;
        FillJoystickState(snapshot, state);
        EXPECT_EQ(state.rgbButtons[eJoystickButton_LeftTrigger], row.leftButton) << row.left << "," << row.right;
        EXPECT_EQ(state.rgbButtons[eJoystickButton_RightTrigger], row.rightButton) << row.left << "," << row.right;
    }
}

TEST(HostInputController, DPadToHatTable)
{
    struct Row
    {
        bool up, down, left, right;
        uint32_t pov;
    };
    const Row rows[] = {
        {false, false, false, false, kPovCentred},
        {true, false, false, false, 0},
        {true, false, false, true, 4500},
        {false, false, false, true, 9000},
        {false, true, false, true, 13500},
        {false, true, false, false, 18000},
        {false, true, true, false, 22500},
        {false, false, true, false, 27000},
        {true, false, true, false, 31500},
        {true, true, false, false, kPovCentred}, // opposite directions cancel
        {true, true, false, true, 9000},
        {false, false, true, true, kPovCentred},
        {true, true, true, true, kPovCentred},
    };
    for (const Row& row : rows)
    {
        GamepadSnapshot snapshot;
        snapshot.mButtons[S::eButton_DPadUp] = row.up;
        snapshot.mButtons[S::eButton_DPadDown] = row.down;
        snapshot.mButtons[S::eButton_DPadLeft] = row.left;
        snapshot.mButtons[S::eButton_DPadRight] = row.right;
        JoystickState state;
        FillJoystickState(snapshot, state);
        EXPECT_EQ(state.rgdwPOV[0], row.pov) << row.up << row.down << row.left << row.right;
        EXPECT_EQ(state.rgdwPOV[1], kPovCentred);
        // The d-pad is the hat only, never buttons.
        for (uint8_t button : state.rgbButtons)
            EXPECT_EQ(button, 0);
    }
}

TEST(HostInputController, ProductNamesTheEngineRecognises)
{
    EXPECT_EQ(ProductNameForSdlController(SDL_CONTROLLER_TYPE_XBOX360, "Xbox 360 Controller"),
              "Controller (XBOX 360 For Windows)");
    EXPECT_EQ(ProductNameForSdlController(SDL_CONTROLLER_TYPE_XBOXONE, "Xbox One Controller"),
              "Controller (Xbox One For Windows)");
    EXPECT_EQ(ProductNameForSdlController(SDL_CONTROLLER_TYPE_PS4, "PS4 Controller"), "PS4 Controller");
    EXPECT_EQ(ProductNameForSdlController(SDL_CONTROLLER_TYPE_UNKNOWN, ""), "Game Controller");
}

TEST(HostInputController, FakeDeviceLifecycle)
{
    FakeGameControllerSystem system;
    GameControllerInfo info;
    info.mInstance = 7;
    info.mProductName = "Controller (XBOX 360 For Windows)";
    std::shared_ptr<FakeControllerState> pad = system.AddDevice(info);

    std::vector<GameControllerInfo> devices = system.EnumDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].mDevType & 0xFF, kDeviceTypeGamepad);
    EXPECT_EQ(system.CreateDevice(8), nullptr);
    std::unique_ptr<GameControllerDevice> device = system.CreateDevice(7);
    ASSERT_NE(device, nullptr);

    JoystickState state;
    EXPECT_EQ(device->Poll(), ControllerResult::eNotAcquired);
    EXPECT_EQ(device->GetDeviceState(state), ControllerResult::eNotAcquired);
    EXPECT_EQ(device->Acquire(), ControllerResult::eOk);
    pad->mSnapshot.mButtons[S::eButton_A] = true;
    EXPECT_EQ(device->Poll(), ControllerResult::eOk);
    ASSERT_EQ(device->GetDeviceState(state), ControllerResult::eOk);
    EXPECT_EQ(state.rgbButtons[0], kJoystickButtonDown);

    // Unplugged: polls report the loss, acquiring fails until it is back.
    pad->mAttached = false;
    EXPECT_EQ(device->Poll(), ControllerResult::eInputLost);
    EXPECT_EQ(device->Acquire(), ControllerResult::eInputLost);
    EXPECT_TRUE(system.EnumDevices().empty());
    pad->mAttached = true;
    EXPECT_EQ(device->Acquire(), ControllerResult::eOk);
    EXPECT_EQ(device->Poll(), ControllerResult::eOk);

    // Scripted answers come first.
    pad->mPollResults = {ControllerResult::eInputLost};
    pad->mAcquireResults = {ControllerResult::eInputLost, ControllerResult::eInputLost};
    EXPECT_EQ(device->Poll(), ControllerResult::eInputLost);
    EXPECT_EQ(device->Acquire(), ControllerResult::eInputLost);
    EXPECT_EQ(device->Acquire(), ControllerResult::eInputLost);
    EXPECT_EQ(device->Acquire(), ControllerResult::eOk);
    EXPECT_EQ(pad->mAcquireCalls, 6);
}

TEST(HostInputController, SdlSystemStartsAndListsOnlyGamepads)
{
    std::string error;
    std::unique_ptr<SdlGameControllerSystem> system = SdlGameControllerSystem::Create(error);
    if (!system)
        GTEST_SKIP() << "SDL game controllers unavailable here: " << error;
    for (const GameControllerInfo& info : system->EnumDevices())
    {
        EXPECT_EQ(info.mDevType, kDeviceTypeGamepad);
        EXPECT_FALSE(info.mProductName.empty());
    }
    EXPECT_EQ(system->CreateDevice(0xFFFFFFF0u), nullptr);
}

TEST(HostInputController, HeadlessProcessHasNoControllers)
{
    const char* saved = std::getenv("ENGINE_HEADLESS");
    const std::string savedValue = saved ? saved : "";
    setenv("ENGINE_HEADLESS", "1", 1);
    std::unique_ptr<GameControllerSystem> system = CreateGameControllerSystem();
    EXPECT_STREQ(system->GetName(), "none");
    EXPECT_TRUE(system->EnumDevices().empty());
    EXPECT_EQ(system->CreateDevice(0), nullptr);
    if (saved)
        setenv("ENGINE_HEADLESS", savedValue.c_str(), 1);
    else
        unsetenv("ENGINE_HEADLESS");
}

namespace
{

// A pad of SDL's own virtual driver, laid out as a game controller: what a player plugs in,
// without a device.
int AttachVirtualPad()
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Engine Test Pad";
    return SDL_JoystickAttachVirtualEx(&desc);
}

int DeviceIndexOf(SDL_JoystickID instance)
{
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
    {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance)
            return i;
    }
    return -1;
}

} // namespace

// The steps of a real pad through the SDL backend: listed as a gamepad, not acquired until
// Acquire, its sticks and buttons in the record after a poll, input lost once unplugged (and on
// every Acquire while it stays away), and found again by Acquire when the same kind of pad is
// plugged back in.
TEST(HostInputController, SdlPadIsReadLostAndFoundAgain)
{
    std::string error;
    std::unique_ptr<SdlGameControllerSystem> system = SdlGameControllerSystem::Create(error);
    if (!system)
        GTEST_SKIP() << "SDL game controllers unavailable here: " << error;
    const int index = AttachVirtualPad();
    if (index < 0)
        GTEST_SKIP() << "no virtual pads in this SDL: " << SDL_GetError();
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    bool listed = false;
    for (const GameControllerInfo& info : system->EnumDevices())
    {
        if (info.mInstance != static_cast<uint64_t>(instance))
            continue;
        listed = true;
        EXPECT_EQ(info.mDevType, kDeviceTypeGamepad);
        EXPECT_EQ(info.mInstanceName, "Engine Test Pad");
        EXPECT_EQ(info.mProductName, "Engine Test Pad");
    }
    ASSERT_TRUE(listed) << "the virtual pad is no game controller here";

    std::unique_ptr<GameControllerDevice> device = system->CreateDevice(static_cast<uint64_t>(instance));
    ASSERT_NE(device, nullptr);
    JoystickState state;
    EXPECT_EQ(device->Poll(), ControllerResult::eNotAcquired);
    EXPECT_EQ(device->GetDeviceState(state), ControllerResult::eNotAcquired);
    ASSERT_EQ(device->Acquire(), ControllerResult::eOk);

    // The test's own handle on the pad moves its sticks and presses its buttons.
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(instance);
    ASSERT_NE(stick, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32768), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1), 0);
    ASSERT_EQ(device->Poll(), ControllerResult::eOk);
    ASSERT_EQ(device->GetDeviceState(state), ControllerResult::eOk);
    EXPECT_EQ(state.lX, 65535);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.rgbButtons[0], 0x80) << "A";
    EXPECT_EQ(state.rgbButtons[1], 0) << "B";
    EXPECT_EQ(state.rgbButtons[7], 0x80) << "Start";
    EXPECT_EQ(state.rgdwPOV[0], kPovCentred);

    // Unplugged: the poll says so, and so does every Acquire while the pad stays away.
    ASSERT_EQ(SDL_JoystickDetachVirtual(DeviceIndexOf(instance)), 0);
    EXPECT_EQ(device->Poll(), ControllerResult::eInputLost);
    EXPECT_EQ(device->GetDeviceState(state), ControllerResult::eNotAcquired);
    EXPECT_EQ(device->Acquire(), ControllerResult::eInputLost);
    EXPECT_EQ(device->Acquire(), ControllerResult::eInputLost);

    // Plugged back in, under a new instance: Acquire finds it and the record reads it.
    const int again = AttachVirtualPad();
    ASSERT_GE(again, 0) << SDL_GetError();
    ASSERT_EQ(device->Acquire(), ControllerResult::eOk);
    SDL_Joystick* back = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(again));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualButton(back, SDL_CONTROLLER_BUTTON_B, 1), 0);
    ASSERT_EQ(device->Poll(), ControllerResult::eOk);
    ASSERT_EQ(device->GetDeviceState(state), ControllerResult::eOk);
    EXPECT_EQ(state.rgbButtons[0], 0) << "A, on the new pad";
    EXPECT_EQ(state.rgbButtons[1], 0x80) << "B, on the new pad";
    EXPECT_EQ(state.lX, 32768) << "the new pad's stick rests";

    device.reset();
    SDL_JoystickDetachVirtual(DeviceIndexOf(SDL_JoystickGetDeviceInstanceID(again)));
}
