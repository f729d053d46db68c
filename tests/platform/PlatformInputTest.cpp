/*
 * Drives the platform input code with fake controllers and fed mouse messages, and compares the
 * key and type pairs that reach the InputMapper queue. The controller tests change a pad's shared
 * snapshot, then call Frame, which moves a fake clock, empties the queue and polls once, so each
 * result holds that poll's events alone. The raw mouse tests feed the headless backend and pump
 * it. Several tests spend their first frames on start-up events before they check anything.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Host/input/FakeGameController.h"
#include "Host/input/RawMouse.h"
#include "InputTestSupport.h"
#include "platform/FrameClock.h"

using namespace Host;

namespace
{
uint32_t sPlatformInputNowMs = 0;
uint32_t PlatformInputFakeMilliseconds()
{
    return sPlatformInputNowMs;
}

using Events = std::vector<std::pair<int32_t, int32_t>>;

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake source and its start time of 1000 ms are in place before Rebase, and the window
        // opens after that, on fake time.
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&PlatformInputFakeMilliseconds);
        sPlatformInputNowMs = 1000;
        FrameClock::Rebase();
        mFixture = std::make_unique<InputWindowFixture>();
        mFixture->OpenWindow();
        InputMapper::ClearQueue();
    }
    void TearDown() override
    {
        mFixture.reset();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
    }

    // Returns the state the system shares with the test, so writes to its snapshot are seen by the
    // next poll. Each pad gets a new instance number.
    std::shared_ptr<FakeControllerState> AddPad(const char* name = "Controller (XBOX 360 For Windows)",
                                                uint32_t type = kDeviceTypeGamepad)
    {
        GameControllerInfo info;
        info.mInstance = ++mInstances;
        info.mProductName = name;
        info.mDevType = type;
        return mSystem.AddDevice(info);
    }

    // One frame of input: the clock moves on, the controller is polled.
    Events Frame(uint32_t stepMs = 16)
    {
        sPlatformInputNowMs += stepMs;
        FrameClock::Tick();
        InputMapper::ClearQueue();
        PollGameController();
        return mFixture->Queued();
    }

    FakeGameControllerSystem mSystem;
    uint64_t mInstances = 0;
    std::unique_ptr<InputWindowFixture> mFixture;
};
} // namespace

TEST_F(ControllerTest, DeviceChoiceByTypeAndName)
{
    AddPad("Some Wheel", kDeviceTypeJoystick);
    AddPad("Generic Pad", kDeviceTypeGamepad);
    InitGameController(&mSystem);
    EXPECT_TRUE(HasGameController());
    EXPECT_FALSE(IsXbox360Controller());
    EXPECT_FALSE(IsAlternateControllerLayout());

    FakeGameControllerSystem logitech;
    GameControllerInfo info;
    info.mInstance = 9;
    // Has joystick type like the wheel, yet this name selects the alternate layout. A later test
    // spells it "Logitech" and gets the same, so the match does not depend on these capitals.
    info.mProductName = "LOGITECH Dual Action";
    info.mDevType = kDeviceTypeJoystick;
    logitech.AddDevice(info);
    InitGameController(&logitech);
    EXPECT_TRUE(IsAlternateControllerLayout());

    FakeGameControllerSystem xusb;
    info.mProductName = "xusb gamepad (controller)";
    info.mDevType = kDeviceTypeGamepad;
    xusb.AddDevice(info);
    InitGameController(&xusb);
    EXPECT_TRUE(IsXbox360Controller());

    FakeGameControllerSystem none;
    InitGameController(&none);
    EXPECT_FALSE(HasGameController());
    EXPECT_TRUE(Frame().empty()) << "no controller, no events";
}

// A pad whose device cannot be made is passed over: the next acceptable one is taken, and without
// one no controller is claimed.
TEST_F(ControllerTest, APadThatCannotBeOpenedIsPassedOver)
{
    AddPad("Broken Pad")->mOpenFails = true;
    std::shared_ptr<FakeControllerState> working = AddPad("Controller (XBOX 360 For Windows)");
    InitGameController(&mSystem);
    EXPECT_TRUE(HasGameController());
    EXPECT_TRUE(IsXbox360Controller());
    Frame();
    Frame();
    Frame();
    working->mSnapshot.mButtons[GamepadSnapshot::eButton_B] = true;
    EXPECT_EQ(Frame(), (Events{{513, 0}, {769, 0}})) << "the second pad's buttons reach the queue";

    FakeGameControllerSystem onlyBroken;
    GameControllerInfo info;
    info.mInstance = 77;
    info.mProductName = "Broken Pad";
    info.mDevType = kDeviceTypeGamepad;
    onlyBroken.AddDevice(info)->mOpenFails = true;
    InitGameController(&onlyBroken);
    EXPECT_FALSE(HasGameController());
}

TEST_F(ControllerTest, ButtonsTriggersAndTheHat)
{
    auto pad = AddPad();
    InitGameController(&mSystem);
    EXPECT_TRUE(Frame().empty()) << "the first poll acquires";
    // The resting Z axis reads one step off centre, and the trigger has no dead zone.
    EXPECT_EQ(Frame(), (Events{{1026, 0}}));
    EXPECT_TRUE(Frame().empty()) << "centred sticks inside their dead zones";

    // B queues two keys, 513 and 769. Type 0 marks the press and type 1 the release, as the later
    // frame shows.
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_B] = true;
    EXPECT_EQ(Frame(), (Events{{513, 0}, {769, 0}}));
    EXPECT_TRUE(Frame().empty()) << "held: nothing new";
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_B] = false;
    // B goes up and Start goes down in the same frame: B's release pair comes first, then Start's
    // one event.
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_Start] = true;
    EXPECT_EQ(Frame(), (Events{{513, 1}, {769, 1}, {519, 0}}));

    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_TriggerRight] = 32767;
    const Events trigger = Frame();
    ASSERT_FALSE(trigger.empty());
    EXPECT_EQ(trigger[0], (std::pair<int32_t, int32_t>{1026, 0}));
    EXPECT_EQ(trigger.back(), (std::pair<int32_t, int32_t>{521, 0})) << "the right trigger as Button 9";

    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_DPadUp] = true;
    EXPECT_EQ(Frame(), (Events{{524, 0}}));
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_DPadRight] = true;
    EXPECT_EQ(Frame(), (Events{{526, 0}})) << "up to up-right: only right is new";
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_DPadUp] = false;
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_DPadRight] = false;
    EXPECT_EQ(Frame(), (Events{{524, 1}, {526, 1}}));
}

TEST_F(ControllerTest, SecondQuickAPressIsADoubleTap)
{
    auto pad = AddPad();
    InitGameController(&mSystem);
    Frame();
    Frame();
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = true;
    EXPECT_EQ(Frame(), (Events{{512, 0}, {768, 0}}));
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = false;
    EXPECT_EQ(Frame(100), (Events{{512, 1}, {768, 1}}));
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = true;
    // This press comes 200 ms after the first one and 100 ms after its release. The single 772
    // event stands in for the usual pair 512 and 768.
    EXPECT_EQ(Frame(100), (Events{{772, 1}})) << "within 0.35 s";
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = false;
    EXPECT_EQ(Frame(100), (Events{{512, 1}, {768, 1}})) << "its release still releases";
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = true;
    // Also only 200 ms after the press before it, but that press completed a double tap, so it
    // does not count as the first of a new one.
    EXPECT_EQ(Frame(100), (Events{{512, 0}, {768, 0}})) << "a third press starts again";
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = false;
    Frame(100);
    // Five idle frames, with the release and press frames of 100 ms, put 700 ms between the next
    // press and the last, twice the 0.35 s limit.
    for (int i = 0; i < 5; ++i)
        Frame(100);
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = true;
    EXPECT_EQ(Frame(100), (Events{{512, 0}, {768, 0}})) << "late: a plain press";
}

TEST_F(ControllerTest, SticksAndTheVirtualCursor)
{
    auto pad = AddPad();
    InitGameController(&mSystem);
    Frame();
    Frame();
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftX] = 8000; // inside the dead zone
    EXPECT_TRUE(Frame().empty());
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftX] = 32767;
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftY] = -32768;
    ASSERT_EQ(Frame(), (Events{{1024, 0}}));
    Frame();
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftY] = 0;
    // Polls by hand, so the clock stands still. Y returning to rest is a change, so one event is
    // queued, and it carries the whole stick: X still near 1, Y exactly 0.
    InputMapper::ClearQueue();
    PollGameController();
    ASSERT_EQ(InputMapper::GetQueuedEventCount(), 1);
    EXPECT_NEAR(InputMapper::GetQueuedEvent(0)->mX, 1.0f, 0.01f);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mY, 0.0f);

    // The left stick drives the cursor instead: 8 pixels a frame up to the limit.
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftX] = 0;
    Frame();
    SetJoystickAsSticks(false);
    EXPECT_TRUE(Frame().empty()) << "at rest, the cursor where it started: no move";
    SetVirtualCursorLimits(0, 0, 660, 960);
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_LeftX] = 32767;
    // The cursor starts at x = 640, so the frames give 648, 656 and then 664 cut to 660. The
    // fourth frame stays at 660 and queues nothing, which is why four frames fill only three
    // entries.
    std::vector<float> xs;
    for (int i = 0; i < 4; ++i)
    {
        const Events e = Frame();
        if (!e.empty())
        {
            EXPECT_EQ(e, (Events{{784, 0}}));
            xs.push_back(InputMapper::GetQueuedEvent(0)->mX);
        }
    }
    EXPECT_EQ(xs, (std::vector<float>{648.0f, 656.0f, 660.0f})) << "the fourth frame is already at the limit";
    EXPECT_EQ(GetVirtualCursorPosition().x, 660.0f);
}

TEST_F(ControllerTest, TheAlternateLayoutReadsTheRightStickFromZAndHasNoTrigger)
{
    auto pad = AddPad("Logitech Dual Action", 0x14);
    InitGameController(&mSystem);
    ASSERT_TRUE(IsAlternateControllerLayout());
    EXPECT_TRUE(Frame().empty()) << "the first poll acquires";
    EXPECT_TRUE(Frame().empty()) << "a resting Z axis is a resting right stick, and no trigger";

    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_A] = true;
    EXPECT_EQ(Frame(), (Events{{514, 0}})) << "button 0 is Xbox X in this layout";

    // The Z axis is the one the snapshot calls eAxis_TriggerLeft; here it becomes the X of key
    // 1025.
    pad->mSnapshot.mAxes[GamepadSnapshot::eAxis_TriggerLeft] = 32767;
    InputMapper::ClearQueue();
    PollGameController();
    ASSERT_EQ(mFixture->Queued(), (Events{{1025, 0}}));
    EXPECT_NEAR(InputMapper::GetQueuedEvent(0)->mX, 1.0f, 0.01f);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mY, 0.0f);
    EXPECT_TRUE(Frame().empty()) << "held still: nothing new";
}

TEST_F(ControllerTest, TheVirtualCursorIsRaisedToItsMinimumAndLoweredToItsMaximum)
{
    AddPad();
    InitGameController(&mSystem);
    Frame();
    Frame();
    SetJoystickAsSticks(false);
    EXPECT_TRUE(Frame().empty());
    // The first two limits are the minimum x and y, the last two the maximum. The cursor lies left
    // of 700, and the next poll moves it inside without any stick movement.
    SetVirtualCursorLimits(700, 500, 800, 600);
    ASSERT_EQ(Frame(), (Events{{784, 0}}));
    EXPECT_EQ(GetVirtualCursorPosition(), Vector2(700.0f, 500.0f));
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mX, 700.0f);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mY, 500.0f);
    SetVirtualCursorLimits(0, 0, 650, 450);
    ASSERT_EQ(Frame(), (Events{{784, 0}}));
    EXPECT_EQ(GetVirtualCursorPosition(), Vector2(650.0f, 450.0f));
    EXPECT_TRUE(Frame().empty()) << "unchanged: no move";
}

TEST_F(ControllerTest, LostDeviceIsRetriedABoundedNumberOfTimes)
{
    auto pad = AddPad();
    InitGameController(&mSystem);
    Frame();
    Frame();
    pad->mAttached = false;
    // Taken after start-up has made its own acquire calls, so the difference counts the calls of
    // the one failing poll.
    const int before = pad->mAcquireCalls;
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(pad->mAcquireCalls - before, kControllerAcquireAttempts);
    pad->mAttached = true;
    // Gives one poll to win the device back, so that the X press is a change the next poll can
    // see.
    Frame();
    pad->mSnapshot.mButtons[GamepadSnapshot::eButton_X] = true;
    EXPECT_EQ(Frame(), (Events{{514, 0}})) << "events resume once a poll succeeds";
}

TEST(JoystickDeadZones, Clamped)
{
    // No fixture here, so the test resets the process-wide dead zones itself, before and after.
    InputWindowFixture::Reset();
    // Each row is the value passed for both axes, then the x and y expected back: -1 rises to 0
    // and 7 drops to 1.
    const float rows[][3] = {{-1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, {7.0f, 1.0f, 1.0f}};
    for (const auto& row : rows)
    {
        SetJoystickDeadZones(row[0], row[0]);
        EXPECT_EQ(GetJoystickDeadZones(), Vector2(row[1], row[2])) << row[0];
    }
    // NaN fails every ordered comparison, so a clamp made of plain comparisons could let it
    // through. It must read back as 0, and the other axis keeps its 0.25.
    SetJoystickDeadZones(std::numeric_limits<float>::quiet_NaN(), 0.25f);
    EXPECT_EQ(GetJoystickDeadZones(), Vector2(0.0f, 0.25f));
    InputWindowFixture::Reset();
}

namespace
{
// An open window in raw-mouse mode with the pointer at (200, 100) of its client area.
class RawMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisterRawMouseInput());
        SetRawMouseMode(true);
        window.SetCursorClientPosition(PixelPoint{200, 100});
        fixture.Pump();
    }

    // The order matters: members are initialised from top to bottom, and each of the others reads
    // one above it. OpenWindow therefore runs before SetUp, and the window stays owned by fixture.
    InputWindowFixture fixture;
    GameWindow_WTL& window = fixture.OpenWindow();
    const WindowId id = window.GetWindowId();
    HeadlessWindowBackend& backend = *fixture.mBackend;
};
} // namespace

TEST_F(RawMouse, DevicesDriveCursorsAndButtonsQueueWithTheirIds)
{
    InputMapper::ClearQueue();

    // The last argument is the device. Devices get mouse indices in order of first appearance: 11
    // becomes mouse 0 on cursor 0, and 22 becomes mouse 1 on cursor 1.
    backend.FeedMouseButton(id, 1, true, 200, 100, 1, 11);
    backend.FeedMouseMove(id, 230, 100, 30, 0, 22);
    fixture.Pump();
    EXPECT_TRUE(IsRawMouseEngaged());
    ASSERT_EQ(GetRawMouseCount(), 2);
    EXPECT_EQ(GetRawMouseCursorId(0), 0);
    EXPECT_EQ(GetRawMouseCursorId(1), 1);
    EXPECT_EQ(GetCursorCount(), 2) << "the second mouse made a cursor";
    EXPECT_EQ(GetRawMouseCursorId(2), -1);
    const bool swapped = backend.AreMouseButtonsSwapped();
    ASSERT_GE(InputMapper::GetQueuedEventCount(), 2);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mKey, swapped ? 817 : 816);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mController, 0);
    InputMapper::ClearQueue();

    QueueRawMouseMoves();
    bool moved = false;
    for (int32_t i = 0; i < InputMapper::GetQueuedEventCount(); ++i)
        moved = moved || (InputMapper::GetQueuedEvent(i)->mKey == 784 && InputMapper::GetQueuedEvent(i)->mController == 1);
    EXPECT_TRUE(moved) << "the second device's motion";

    // The message waits in the backend until Pump, so clearing the queue after the feed drops the
    // old moves and keeps the wheel event.
    backend.FeedMouseWheel(id, -120, 0, 11);
    InputMapper::ClearQueue();
    fixture.Pump();
    EXPECT_EQ(fixture.Queued(), (Events{{802, 1}}));

    SetRawMousePosition(0, 5000.0f, -20.0f);
    EXPECT_EQ(GetRawMousePosition(0), Vector2(800.0f, 0.0f)) << "clamped to the client area";
    // No mouse has index 9: after the set call, reading it still gives a default Vector2.
    SetRawMousePosition(9, 1.0f, 1.0f);
    EXPECT_EQ(GetRawMousePosition(9), Vector2());
    EXPECT_EQ(window.GetMouseCount(), 2);
    EXPECT_EQ(window.GetMouseId(1), 1);
}

TEST_F(RawMouse, EveryButtonFlagQueuesItsCodeAndLeavingTheWindowHandsThePointerBack)
{
    // A first click from device 7 engages raw mode and makes it mouse 0; its own events are
    // cleared below.
    backend.FeedMouseButton(id, 1, true, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 1, false, 200, 100, 1, 7);
    fixture.Pump();
    ASSERT_TRUE(IsRawMouseEngaged());
    EXPECT_FALSE(GameWindow::IsSystemCursorVisible()) << "the engine tracks the device itself";
    InputMapper::ClearQueue();

    // Seven inputs give nine events, because button 3 queues two codes for each press and release.
    // Buttons 4 and 5 share 771, and button 5's release is queued though it was never pressed.
    backend.FeedMouseButton(id, 2, true, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 2, false, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 3, true, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 3, false, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 4, true, 200, 100, 1, 7);
    backend.FeedMouseButton(id, 5, false, 200, 100, 1, 7);
    backend.FeedMouseWheel(id, 120, 0, 7);
    fixture.Pump();
    // The codes below hold only for unswapped buttons, so a swapped setting ends the test here.
    ASSERT_FALSE(backend.AreMouseButtonsSwapped());
    EXPECT_EQ(fixture.Queued(), (Events{{770, 0}, {770, 1}, {817, 0}, {769, 0}, {817, 1}, {769, 1}, {771, 0},
                                        {771, 1}, {801, 1}}));
    for (int32_t i = 0; i < InputMapper::GetQueuedEventCount(); ++i)
        EXPECT_EQ(InputMapper::GetQueuedEvent(i)->mController, 0) << i;
    InputMapper::ClearQueue();

    // Past the right edge: the pointer goes back to the system and that input's buttons are dropped.
    backend.FeedMouseMove(id, 399, 100, 5000, 0, 7);
    // The reported x of 399 is inside the 800 wide client area; it is the movement of 5000 that
    // carries the tracked position out.
    fixture.Pump();
    EXPECT_FALSE(IsRawMouseEngaged());
    EXPECT_TRUE(GameWindow::IsSystemCursorVisible());
    EXPECT_EQ(GetRawMousePosition(0).x, 800.0f) << "clamped to the client's right edge";
    EXPECT_TRUE(fixture.Queued().empty());
}
