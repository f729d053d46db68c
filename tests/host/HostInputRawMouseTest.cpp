/*
 * Feeds mouse events into a headless window backend and checks the raw input reports that come
 * back. A report travels in two steps: the queue holds a WM_INPUT message, and GetRawMouseInput
 * turns that message's mLParam into a RawMouseInput. The RawMouse fixture shows a window,
 * registers for raw input and empties the queue, so its tests see only reports they caused. The
 * first test leaves the registration out and expects no report.
 */
#include <gtest/gtest.h>

#include <vector>

#include "HostWindowTestSupport.h"
#include "Host/input/RawMouse.h"
#include "Host/window/HeadlessWindowBackend.h"

using namespace Host;
using namespace hostwindowtest;

namespace
{

// The posted messages of one kind; the queue is then empty.
std::vector<WindowMessage> Drain(WindowBackend& backend, uint32_t only)
{
    // Messages of other kinds are thrown away here, not left for a later call, so a call with
    // WM_NULL works as a plain flush. The namespace must be spelled out because this two-argument
    // Drain hides the one-argument one.
    return Only(hostwindowtest::Drain(backend), only);
}

class RawMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WindowCreateParams params;
        params.mWindowRect = WindowRect{0, 0, 800, 600};
        mWindow = mBackend.CreateWindow(params);
        mBackend.ShowWindow(mWindow, SW_SHOW);
        // A fatal failure here keeps the test body from running, so no test goes on without the
        // registration.
        ASSERT_TRUE(RegisterRawMouseInput(mBackend));
        // Creating and showing the window may have queued messages; the tests count messages and
        // need to start from none.
        Drain(mBackend, WM_NULL);
    }

    HeadlessWindowBackend mBackend;
    WindowId mWindow = 0;
};

} // namespace

TEST(HostInputRawMouseOff, NoReportsUntilRegistered)
{
    // This test has its own backend because the fixture would already have registered for raw
    // input.
    HeadlessWindowBackend backend;
    WindowCreateParams params;
    const WindowId window = backend.CreateWindow(params);
    backend.ShowWindow(window, SW_SHOW);
    // The motion of 4, 4 is not zero, so the missing report can only come from the missing
    // registration.
    backend.FeedMouseMove(window, 1, 1, 4, 4);
    EXPECT_TRUE(Drain(backend, WM_INPUT).empty());
}

TEST_F(RawMouse, MotionButtonsAndWheelReports)
{
    // One fed event and the report it must give. For a move, a and b are the motion; for a button,
    // a is its number and down its state; for a wheel, a is the step.
    struct Row
    {
        int kind; // 0 move, 1 button, 2 wheel
        int32_t a, b;
        bool down;
        int32_t lastX, lastY;
        uint16_t flags;
        int32_t wheel;
    };
    // Button 2 is the middle one and button 3 the right one, so the flags do not follow the usual
    // left, right, middle order.
    const Row rows[] = {
        {0, 5, -3, false, 5, -3, 0, 0},
        {1, 1, 0, true, 0, 0, RI_MOUSE_LEFT_BUTTON_DOWN, 0},
        {1, 1, 0, false, 0, 0, RI_MOUSE_LEFT_BUTTON_UP, 0},
        {1, 3, 0, true, 0, 0, RI_MOUSE_RIGHT_BUTTON_DOWN, 0},
        {1, 3, 0, false, 0, 0, RI_MOUSE_RIGHT_BUTTON_UP, 0},
        {1, 2, 0, true, 0, 0, RI_MOUSE_MIDDLE_BUTTON_DOWN, 0},
        {1, 2, 0, false, 0, 0, RI_MOUSE_MIDDLE_BUTTON_UP, 0},
        {1, 4, 0, true, 0, 0, RI_MOUSE_BUTTON_4_DOWN, 0},
        {1, 5, 0, false, 0, 0, RI_MOUSE_BUTTON_5_UP, 0},
        {2, -WHEEL_DELTA, 0, false, 0, 0, RI_MOUSE_WHEEL, -120},
        {2, WHEEL_DELTA, 0, false, 0, 0, RI_MOUSE_WHEEL, 120},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        if (row.kind == 0)
            mBackend.FeedMouseMove(mWindow, 10, 10, row.a, row.b, 3);
        else if (row.kind == 1)
            mBackend.FeedMouseButton(mWindow, row.a, row.down, 10, 10, 1, 3);
        else
            mBackend.FeedMouseWheel(mWindow, row.a, 0, 3);
        std::vector<WindowMessage> inputs = Drain(mBackend, WM_INPUT);
        // The queue is emptied for each row, so exactly one message means that one event makes one
        // report.
        ASSERT_EQ(inputs.size(), 1u) << "row " << index;
        EXPECT_EQ(inputs[0].mWParam, RIM_INPUT);
        RawMouseInput raw;
        ASSERT_TRUE(GetRawMouseInput(mBackend, inputs[0].mLParam, raw)) << "row " << index;
        // Each of the three feed calls above ends with device 3, and the report must carry it
        // through.
        EXPECT_EQ(raw.mDevice, 3u) << "row " << index;
        EXPECT_EQ(raw.lLastX, row.lastX) << "row " << index;
        EXPECT_EQ(raw.lLastY, row.lastY) << "row " << index;
        EXPECT_EQ(raw.usButtonFlags, row.flags) << "row " << index;
        // The signed step is read for moves and buttons too, where it must be 0.
        EXPECT_EQ(GetRawWheelDelta(raw), row.wheel) << "row " << index;
        ++index;
    }
    // A negative wheel step reads 0x7FFF or more as an unsigned number.
    mBackend.FeedMouseWheel(mWindow, -WHEEL_DELTA);
    std::vector<WindowMessage> wheel = Drain(mBackend, WM_INPUT);
    RawMouseInput raw;
    ASSERT_TRUE(GetRawMouseInput(mBackend, wheel.at(0).mLParam, raw));
    // The step of -120 kept in 16 unsigned bits is 65536 - 120 = 65416, which is why callers need
    // GetRawWheelDelta to get the sign back.
    EXPECT_GE(raw.usButtonData, 0x7FFF);
}

TEST_F(RawMouse, ReportsOnlyWhileActiveAndStaleHandlesFail)
{
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eFocusLost);
    mBackend.FeedMouseMove(mWindow, 1, 1, 2, 2);
    EXPECT_TRUE(Drain(mBackend, WM_INPUT).empty());
    // Focus must be back before the next check, or the lost focus would explain its empty queue.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eFocusGained);

    // A move without motion is no report.
    mBackend.FeedMouseMove(mWindow, 1, 1, 0, 0);
    EXPECT_TRUE(Drain(mBackend, WM_INPUT).empty());

    mBackend.FeedMouseMove(mWindow, 1, 1, 1, 0);
    std::vector<WindowMessage> first = Drain(mBackend, WM_INPUT);
    ASSERT_EQ(first.size(), 1u);
    // These 300 reports push the first one out of the report storage, while the message queue
    // still delivers all 300 messages.
    for (int i = 0; i < 300; ++i)
        mBackend.FeedMouseMove(mWindow, 1, 1, 1, 0);
    std::vector<WindowMessage> later = Drain(mBackend, WM_INPUT);
    ASSERT_EQ(later.size(), 300u);
    RawMouseInput raw;
    EXPECT_FALSE(GetRawMouseInput(mBackend, first[0].mLParam, raw)) << "an overwritten report must not be read";
    EXPECT_TRUE(GetRawMouseInput(mBackend, later.back().mLParam, raw));
    EXPECT_FALSE(GetRawMouseInput(mBackend, 0, raw));
    EXPECT_FALSE(GetRawMouseInput(mBackend, -1, raw));
    EXPECT_FALSE(GetRawMouseInput(mBackend, later.back().mLParam + 1, raw));
    // The newest handle plus 256 has the same low eight bits as the newest one, so a lookup that
    // compared only those bits would wrongly accept it.
    EXPECT_FALSE(GetRawMouseInput(mBackend, later.back().mLParam + 256, raw));
}
