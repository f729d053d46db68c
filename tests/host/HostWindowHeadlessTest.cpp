/*
 * Drives the headless window backend through fed input and checks the Win32-style messages that
 * come out. Feed calls stand in for the system and queue messages; Drain takes them off the queue
 * without dispatching them, and tests that need the window procedure pass them to DispatchMessage.
 * Some messages skip the queue and reach the handler during the call, which is why tests look at
 * both the handler's record and the drained list. Key, button, activation and pointer state stays
 * in the backend between calls, so the order of feeds matters. Further tests cover the choice of
 * backend and the startup calls.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HostWindowTestSupport.h"
#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/VirtualKeys.h"
#include "Host/window/WindowBackendFactory.h"
#include "Host/os/HostLog.h"
#include "Host/window/WindowStartup.h"

using namespace Host;
using namespace hostwindowtest;

namespace
{

// Records what reaches the window procedure; messages it handles are chosen by the test.
class RecordingHandler : public WindowMessageHandler
{
public:
    // Each message is recorded before the choice is made, so unhandled ones show up too. Returning
    // false passes the message on to the default procedure, and result is then left untouched.
    bool HandleWindowMessage(const WindowMessage& message, LRESULT& result) override
    {
        mSeen.push_back(message);
        for (uint32_t handled : mHandled)
        {
            if (handled == message.mMessage)
            {
                result = 0;
                return true;
            }
        }
        return false;
    }

    // Message ids in order of arrival, for comparing a whole sequence at once.
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> ids;
        for (const WindowMessage& m : mSeen)
            ids.push_back(m.mMessage);
        return ids;
    }

    std::vector<WindowMessage> mSeen;
    // Ids that HandleWindowMessage claims; while it is empty, the default procedure acts on
    // everything dispatched.
    std::vector<uint32_t> mHandled;
};

WindowCreateParams GameWindowParams(WindowMessageHandler* handler)
{
    WindowCreateParams params;
    params.mTitle = "Game Window";
    // Edges, not sizes: 830 - 30 by 480 - 30 gives 800 by 450. With no frame set, that is the
    // client size too, and 30,30 is the client origin on screen. Many expected values below rest
    // on these numbers.
    params.mWindowRect = WindowRect{30, 30, 830, 480};
    params.mStyle = WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX;
    params.mExStyle = WS_EX_TOPMOST;
    // Asks for double-click messages; without this style a second click arrives as a plain press.
    params.mClassStyle = CS_DBLCLKS;
    params.mHandler = handler;
    return params;
}

// Gives each test a shown, active window with an empty queue and an empty record, so whatever
// appears afterwards was caused by the test itself.
class HeadlessWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWindow = mBackend.CreateWindow(GameWindowParams(&mHandler));
        ASSERT_NE(mWindow, 0u);
        mBackend.ShowWindow(mWindow, SW_SHOWNORMAL);
        Drain(mBackend);
        // Creation sends messages straight to the handler, so draining the queue alone would leave
        // them in the record.
        mHandler.mSeen.clear();
    }

    HeadlessWindowBackend mBackend;
    RecordingHandler mHandler;
    WindowId mWindow = 0;
};

} // namespace

TEST(HostWindowPacking, KeyLParamBits)
{
    struct Row
    {
        uint32_t scan;
        bool extended, alt, wasDown, up;
        uint32_t expected;
    };
    // The low word is the repeat count 1 and the scan code sits in bits 16 to 23. Bit 24 marks an
    // extended key, 29 Alt, 30 a key that was already down and 31 a release. A release of 0x1E
    // thus gives 0xC0000000 + 0x001E0000 + 1 = 0xC01E0001.
    const Row rows[] = {
        {0x1E, false, false, false, false, 0x001E0001u},
        {0x1E, false, false, true, false, 0x401E0001u},
        {0x1E, false, false, true, true, 0xC01E0001u},
        {0x4B, true, false, false, false, 0x014B0001u},
        {0x3E, false, true, false, false, 0x203E0001u},
        {0x1FF, false, false, false, false, 0x00FF0001u}, // scan code keeps 8 bits
    };
    for (const Row& r : rows)
    {
        const LPARAM l = MakeKeyLParam(r.scan, r.extended, r.alt, r.wasDown, r.up);
        // Compared at 64 bits, so a release with bit 31 set must not be sign-extended into the
        // upper half.
        EXPECT_EQ(static_cast<uint64_t>(l), r.expected) << "scan " << r.scan;
        EXPECT_EQ(IsKeyRepeat(l), r.wasDown) << "scan " << r.scan;
    }
}

TEST(HostWindowPacking, SignedCoordinatesAndWheel)
{
    const LPARAM l = MakeLParam(-5, 700);
    // -5 becomes 0xFFFB in the low word and 700 is 0x02BC in the high word. The getters must widen
    // them as signed values, or -5 would come back as 65531.
    EXPECT_EQ(static_cast<uint64_t>(l), 0x02BCFFFBu);
    EXPECT_EQ(GetXLParam(l), -5);
    EXPECT_EQ(GetYLParam(l), 700);
    const WPARAM w = MakeWParam(MK_LBUTTON, -240);
    EXPECT_EQ(LoWord(w), MK_LBUTTON);
    // The wheel delta shares its value with the button flags, as the signed high word.
    EXPECT_EQ(GetWheelDeltaWParam(w), -240);
    EXPECT_EQ(GetWheelDeltaWParam(MakeWParam(0, 120)), 120);
}

TEST(HostWindowHeadless, CreationSendsCreateSizeMoveAndStartsHidden)
{
    HeadlessWindowBackend backend;
    RecordingHandler handler;
    const WindowId id = backend.CreateWindow(GameWindowParams(&handler));
    ASSERT_NE(id, 0u);
    // Sent, not queued: the window procedure has them when CreateWindow returns.
    ASSERT_EQ(handler.Ids(), (std::vector<uint32_t>{WM_CREATE, WM_SIZE, WM_MOVE}));
    // Index 0 is WM_CREATE; the size comes next, then the position.
    EXPECT_EQ(handler.mSeen[1].mWParam, SIZE_RESTORED);
    EXPECT_EQ(handler.mSeen[1].mLParam, MakeLParam(800, 450));
    EXPECT_EQ(handler.mSeen[2].mLParam, MakeLParam(30, 30));
    EXPECT_FALSE(backend.IsWindowVisible(id));
    EXPECT_EQ(backend.GetActiveWindow(), 0u);
    EXPECT_EQ(backend.GetWindowText(id), "Game Window");
    EXPECT_EQ(backend.GetWindowExStyle(id), WS_EX_TOPMOST);

    WindowRect client;
    ASSERT_TRUE(backend.GetClientRect(id, client));
    EXPECT_EQ(client, (WindowRect{0, 0, 800, 450}));
    WindowRect outer;
    ASSERT_TRUE(backend.GetWindowRect(id, outer));
    EXPECT_EQ(outer, (WindowRect{30, 30, 830, 480}));
    // Nothing may also be queued, or the window procedure would get the creation messages twice.
    EXPECT_TRUE(Drain(backend).empty());
}

TEST(HostWindowHeadless, FrameSeparatesWindowAndClientRectangles)
{
    HeadlessWindowBackend backend;
    // Left, top, right and bottom thickness. The client becomes 800 - 3 - 3 = 794 by 450 - 26 - 3
    // = 421, and its origin lies at 30 + 3, 30 + 26 on screen.
    backend.SetFrame(3, 26, 3, 3);
    RecordingHandler handler;
    const WindowId id = backend.CreateWindow(GameWindowParams(&handler));
    WindowRect client;
    backend.GetClientRect(id, client);
    EXPECT_EQ(client, (WindowRect{0, 0, 794, 421}));
    WindowPoint origin{0, 0};
    backend.ClientToScreen(id, origin);
    EXPECT_EQ(origin, (WindowPoint{33, 56}));

    // Resizing the client keeps the frame around it.
    backend.SetClientSize(id, 1280, 720);
    WindowRect outer;
    backend.GetWindowRect(id, outer);
    EXPECT_EQ(outer, (WindowRect{30, 30, 30 + 3 + 1280 + 3, 30 + 26 + 720 + 3}));

    WindowRect adjusted{0, 0, 1280, 720};
    // Grows a wanted client rectangle outwards into a window rectangle, so left and top turn
    // negative. A popup style has no frame and comes back unchanged.
    backend.AdjustWindowRect(adjusted, WS_BORDER | WS_SYSMENU, 0);
    EXPECT_EQ(adjusted, (WindowRect{-3, -26, 1283, 723}));
    WindowRect popup{0, 0, 1280, 720};
    backend.AdjustWindowRect(popup, WS_POPUP, 0);
    EXPECT_EQ(popup, (WindowRect{0, 0, 1280, 720}));

    // Places the outer corner, not the client area.
    backend.SetWindowPosition(id, 100, 50);
    backend.GetWindowRect(id, outer);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 50);
}

TEST(HostWindowHeadless, ShowActivatesAndFocusLossDeactivatesOnce)
{
    HeadlessWindowBackend backend;
    RecordingHandler handler;
    const WindowId id = backend.CreateWindow(GameWindowParams(&handler));
    // Returns whether the window was visible before, hence false for the first show.
    EXPECT_FALSE(backend.ShowWindow(id, SW_SHOWNORMAL));
    EXPECT_TRUE(backend.IsWindowVisible(id));
    EXPECT_EQ(backend.GetActiveWindow(), id);
    std::vector<WindowMessage> shown = Drain(backend);
    // Gaining activation queues the application message first, then the window message, then
    // focus. The loss below reports the window before the application, and focus last again.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].mMessage, WM_ACTIVATEAPP);
    EXPECT_EQ(shown[0].mWParam, 1u);
    EXPECT_EQ(shown[1].mMessage, WM_ACTIVATE);
    EXPECT_EQ(LoWord(shown[1].mWParam), WA_ACTIVE);
    EXPECT_EQ(shown[2].mMessage, WM_SETFOCUS);

    backend.FeedSimple(id, WindowEvent::Type::eFocusLost);
    std::vector<WindowMessage> lost = Drain(backend);
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[0].mMessage, WM_ACTIVATE);
    EXPECT_EQ(LoWord(lost[0].mWParam), WA_INACTIVE);
    EXPECT_EQ(lost[1].mMessage, WM_ACTIVATEAPP);
    EXPECT_EQ(lost[1].mWParam, 0u);
    EXPECT_EQ(lost[2].mMessage, WM_KILLFOCUS);
    EXPECT_EQ(backend.GetActiveWindow(), 0u);

    // A second loss while inactive changes nothing.
    backend.FeedSimple(id, WindowEvent::Type::eFocusLost);
    EXPECT_TRUE(Drain(backend).empty());

    backend.FeedSimple(id, WindowEvent::Type::eFocusGained);
    // Only the application message is checked here; the filter drops the others that come with it.
    std::vector<WindowMessage> regained = Only(Drain(backend), {WM_ACTIVATEAPP});
    ASSERT_EQ(regained.size(), 1u);
    EXPECT_EQ(regained[0].mWParam, 1u);

    // Hiding the active window takes the activation away.
    backend.ShowWindow(id, SW_HIDE);
    EXPECT_EQ(backend.GetActiveWindow(), 0u);
    // Hiding reports the loss of activation just as a focus loss does.
    EXPECT_EQ(Only(Drain(backend), {WM_ACTIVATEAPP}).size(), 1u);
}

// The render device brings its window to the front after each creation or reset.
TEST(HostWindowHeadless, ForegroundActivatesAShownWindowOnly)
{
    HeadlessWindowBackend backend;
    RecordingHandler handler;
    const WindowId id = backend.CreateWindow(GameWindowParams(&handler));
    Drain(backend);
    EXPECT_FALSE(backend.SetForegroundWindow(id)) << "hidden";
    EXPECT_FALSE(backend.SetForegroundWindow(id + 100)) << "unknown";
    EXPECT_EQ(backend.GetActiveWindow(), 0u);
    EXPECT_TRUE(Drain(backend).empty());

    backend.ShowWindow(id, SW_SHOWNORMAL);
    // Takes activation away while the window stays visible, so the next call has something to
    // restore.
    backend.FeedSimple(id, WindowEvent::Type::eFocusLost);
    Drain(backend);
    EXPECT_TRUE(backend.SetForegroundWindow(id));
    EXPECT_EQ(backend.GetActiveWindow(), id);
    EXPECT_EQ(backend.GetFocus(), id);
    EXPECT_EQ(Only(Drain(backend), {WM_ACTIVATEAPP}).size(), 1u);
    // Success means the window is in front, not that something changed, so no second round of
    // messages follows.
    EXPECT_TRUE(backend.SetForegroundWindow(id)) << "already in front";
    EXPECT_TRUE(Drain(backend).empty());
}

TEST_F(HeadlessWindow, KeySequenceBecomesKeyMessages)
{
    // The rows form one continuous session: a key pressed in one row stays held until the row that
    // releases it. Alt held alone adds bit 29 and turns Return and F4 into system keys. Once Ctrl
    // is down, Alt and Q are ordinary keys with bit 29 clear.
    struct Step
    {
        uint32_t vk;
        bool down;
        bool repeat;
        uint32_t message;
        uint32_t wParam;
        uint32_t lParam;
    };
    // The A key held with automatic repeats; an arrow (extended); Alt combinations become
    // system keys; F10 alone is a system key; Ctrl+Alt is not.
    const Step steps[] = {
        {'A', true, false, WM_KEYDOWN, 'A', 0x001E0001u},
        {'A', true, true, WM_KEYDOWN, 'A', 0x401E0001u},
        {'A', true, true, WM_KEYDOWN, 'A', 0x401E0001u},
        {'A', false, false, WM_KEYUP, 'A', 0xC01E0001u},
        {VK_LEFT, true, false, WM_KEYDOWN, VK_LEFT, 0x014B0001u},
        {VK_LEFT, false, false, WM_KEYUP, VK_LEFT, 0xC14B0001u},
        {VK_MENU, true, false, WM_SYSKEYDOWN, VK_MENU, 0x20380001u},
        {VK_RETURN, true, false, WM_SYSKEYDOWN, VK_RETURN, 0x201C0001u},
        {VK_RETURN, false, false, WM_SYSKEYUP, VK_RETURN, 0xE01C0001u},
        {VK_F4, true, false, WM_SYSKEYDOWN, VK_F4, 0x203E0001u},
        {VK_F4, false, false, WM_SYSKEYUP, VK_F4, 0xE03E0001u},
        {VK_MENU, false, false, WM_SYSKEYUP, VK_MENU, 0xC0380001u},
        {VK_F10, true, false, WM_SYSKEYDOWN, VK_F10, 0x00440001u},
        {VK_F10, false, false, WM_SYSKEYUP, VK_F10, 0xC0440001u},
        {VK_CONTROL, true, false, WM_KEYDOWN, VK_CONTROL, 0x001D0001u},
        {VK_MENU, true, false, WM_KEYDOWN, VK_MENU, 0x00380001u},
        {'Q', true, false, WM_KEYDOWN, 'Q', 0x00100001u},
    };
    int row = 0;
    for (const Step& s : steps)
    {
        mBackend.FeedKey(mWindow, s.vk, s.down, s.repeat);
        // Keys such as Return also queue a character message; the filter keeps the count at one
        // per row.
        std::vector<WindowMessage> keys =
            Only(Drain(mBackend), {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP});
        ASSERT_EQ(keys.size(), 1u) << "row " << row;
        EXPECT_EQ(keys[0].mMessage, s.message) << "row " << row;
        EXPECT_EQ(keys[0].mWParam, s.wParam) << "row " << row;
        EXPECT_EQ(static_cast<uint64_t>(keys[0].mLParam), s.lParam) << "row " << row;
        EXPECT_EQ(keys[0].mWindow, mWindow) << "row " << row;
        ++row;
    }
}

TEST_F(HeadlessWindow, HeldKeyWithoutRepeatFlagStillMarksRepeat)
{
    mBackend.FeedKey(mWindow, VK_SPACE, true);
    // No repeat flag is passed, so the backend must know from its own key state that Space is
    // already down.
    mBackend.FeedKey(mWindow, VK_SPACE, true);
    std::vector<WindowMessage> keys = Only(Drain(mBackend), {WM_KEYDOWN});
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_FALSE(IsKeyRepeat(keys[0].mLParam));
    EXPECT_TRUE(IsKeyRepeat(keys[1].mLParam));
}

TEST_F(HeadlessWindow, ControlKeysTypeCharactersAndTextBecomesUtf16)
{
    mBackend.FeedKey(mWindow, VK_RETURN, true);
    mBackend.FeedKey(mWindow, VK_BACK, true);
    mBackend.FeedKey(mWindow, VK_ESCAPE, true);
    mBackend.FeedKey(mWindow, VK_TAB, true);
    mBackend.FeedKey(mWindow, 'A', true); // a printable key types through text, not here
    mBackend.FeedText(mWindow, "a\xC3\xA9\xF0\x9F\x98\x80");
    // The literal is split because a hex escape would otherwise take in the "b" as another digit.
    mBackend.FeedText(mWindow, "\xFF" "b");
    std::vector<WindowMessage> chars = Only(Drain(mBackend), {WM_CHAR});
    // The four control keys give one character each and the 'A' key gives none. The four-byte
    // sequence becomes the pair D83D DE00, and the invalid byte FF becomes FFFD without swallowing
    // the "b" after it.
    const std::vector<uint32_t> expected = {0x0D, 0x08, 0x1B, 0x09, 'a', 0xE9, 0xD83D, 0xDE00, 0xFFFD, 'b'};
    ASSERT_EQ(chars.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(chars[i].mWParam, expected[i]) << "char " << i;
}

TEST_F(HeadlessWindow, AltGrTypesCharactersLeftAltTypesSystemCharacters)
{
    mBackend.FeedKey(mWindow, VK_RMENU, true);
    mBackend.FeedText(mWindow, "@");
    // Right Alt must be up again before left Alt is tested, since the held keys decide which
    // character message the text becomes.
    mBackend.FeedKey(mWindow, VK_RMENU, false);
    mBackend.FeedKey(mWindow, VK_LMENU, true);
    mBackend.FeedText(mWindow, "x");
    std::vector<WindowMessage> chars = Only(Drain(mBackend), {WM_CHAR, WM_SYSCHAR});
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].mMessage, WM_CHAR);
    EXPECT_EQ(chars[0].mWParam, static_cast<WPARAM>('@'));
    EXPECT_EQ(chars[1].mMessage, WM_SYSCHAR);
}

TEST_F(HeadlessWindow, CloseRequestsQueueOneCloseAtATime)
{
    mHandler.mHandled = {WM_CLOSE};
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    // The first request is still queued, so this one adds nothing.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    std::vector<WindowMessage> first = Only(Drain(mBackend), {WM_CLOSE});
    ASSERT_EQ(first.size(), 1u);
    // Taken from the queue (even if never dispatched), the next request queues again.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    EXPECT_EQ(Only(Drain(mBackend), {WM_CLOSE}).size(), 1u);
}

TEST_F(HeadlessWindow, MouseButtonsAndDoubleClicks)
{
    // Buttons are 1 left, 2 middle, 3 right, 4 and 5 the extra ones. The low word of wParam lists
    // the buttons held after the event, so a release leaves out its own button. The right button
    // stays down across the middle click and shows in both of its rows. The extra buttons share
    // one message, so the high word tells which of them it was.
    struct Step
    {
        int32_t button;
        bool down;
        int32_t clicks;
        uint32_t message;
        uint32_t wParam;
    };
    // A double click arrives as down, up, double-click, up; a third click is a plain down.
    const Step steps[] = {
        {1, true, 1, WM_LBUTTONDOWN, MK_LBUTTON},
        {1, false, 1, WM_LBUTTONUP, 0},
        {1, true, 2, WM_LBUTTONDBLCLK, MK_LBUTTON},
        {1, false, 2, WM_LBUTTONUP, 0},
        {1, true, 3, WM_LBUTTONDOWN, MK_LBUTTON},
        {1, false, 3, WM_LBUTTONUP, 0},
        {3, true, 1, WM_RBUTTONDOWN, MK_RBUTTON},
        {2, true, 1, WM_MBUTTONDOWN, MK_RBUTTON | MK_MBUTTON},
        {2, false, 1, WM_MBUTTONUP, MK_RBUTTON},
        {3, false, 1, WM_RBUTTONUP, 0},
        {3, true, 2, WM_RBUTTONDBLCLK, MK_RBUTTON},
        {3, false, 2, WM_RBUTTONUP, 0},
        {4, true, 1, WM_XBUTTONDOWN, MK_XBUTTON1 | (XBUTTON1 << 16)},
        {4, false, 1, WM_XBUTTONUP, XBUTTON1 << 16},
        {5, true, 1, WM_XBUTTONDOWN, MK_XBUTTON2 | (XBUTTON2 << 16)},
        {5, false, 1, WM_XBUTTONUP, XBUTTON2 << 16},
    };
    int row = 0;
    for (const Step& s : steps)
    {
        mBackend.FeedMouseButton(mWindow, s.button, s.down, 120, 45, s.clicks);
        std::vector<WindowMessage> all = Drain(mBackend);
        ASSERT_EQ(all.size(), 1u) << "row " << row;
        EXPECT_EQ(all[0].mMessage, s.message) << "row " << row;
        EXPECT_EQ(all[0].mWParam, s.wParam) << "row " << row;
        EXPECT_EQ(all[0].mLParam, MakeLParam(120, 45)) << "row " << row;
        ++row;
    }
    // Shift and Ctrl held show in the key-state flags.
    mBackend.FeedKey(mWindow, VK_SHIFT, true);
    mBackend.FeedKey(mWindow, VK_CONTROL, true);
    // Removes the two key messages so that the click is alone in the next drain.
    Drain(mBackend);
    mBackend.FeedMouseButton(mWindow, 1, true, 0, 0);
    std::vector<WindowMessage> shifted = Drain(mBackend);
    ASSERT_EQ(shifted.size(), 1u);
    EXPECT_EQ(shifted[0].mWParam, MK_LBUTTON | MK_SHIFT | MK_CONTROL);
}

TEST(HostWindowHeadless, WithoutDoubleClickClassEveryClickIsADown)
{
    HeadlessWindowBackend backend;
    RecordingHandler handler;
    WindowCreateParams params = GameWindowParams(&handler);
    // Clears the class style, so the click count of 2 fed below must not yield a double-click
    // message.
    params.mClassStyle = 0;
    const WindowId id = backend.CreateWindow(params);
    backend.ShowWindow(id, SW_SHOW);
    Drain(backend);
    backend.FeedMouseButton(id, 1, true, 1, 1, 2);
    std::vector<WindowMessage> all = Drain(backend);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].mMessage, WM_LBUTTONDOWN);
}

TEST_F(HeadlessWindow, WheelDeltasKeepSignAndScreenPosition)
{
    // Wheel events are fed without a position, so they use the pointer's last one: client 10,20 in
    // a window at 30,30 is screen 40,50.
    mBackend.FeedMouseMove(mWindow, 10, 20);
    Drain(mBackend);
    struct Row
    {
        int32_t deltaY;
        int32_t deltaX;
        uint32_t message;
        int32_t expected;
    };
    // The delta has 16 signed bits, so 100000 is capped at 32767; plain truncation would give a
    // wrong value. Steps smaller than a notch, such as 30, pass unchanged.
    const Row rows[] = {
        {WHEEL_DELTA, 0, WM_MOUSEWHEEL, 120},
        {-WHEEL_DELTA, 0, WM_MOUSEWHEEL, -120},
        {-2 * WHEEL_DELTA, 0, WM_MOUSEWHEEL, -240},
        {30, 0, WM_MOUSEWHEEL, 30},
        {100000, 0, WM_MOUSEWHEEL, 32767},
        {-100000, 0, WM_MOUSEWHEEL, -32768},
        {0, WHEEL_DELTA, WM_MOUSEHWHEEL, 120},
        {0, -WHEEL_DELTA, WM_MOUSEHWHEEL, -120},
    };
    for (const Row& r : rows)
    {
        mBackend.FeedMouseWheel(mWindow, r.deltaY, r.deltaX);
        std::vector<WindowMessage> all = Drain(mBackend);
        ASSERT_EQ(all.size(), 1u) << "delta " << r.deltaY << "," << r.deltaX;
        EXPECT_EQ(all[0].mMessage, r.message);
        EXPECT_EQ(GetWheelDeltaWParam(all[0].mWParam), r.expected) << "delta " << r.deltaY << "," << r.deltaX;
        // Wheel messages carry screen coordinates.
        EXPECT_EQ(all[0].mLParam, MakeLParam(30 + 10, 30 + 20));
    }
    // No movement on either axis queues no message.
    mBackend.FeedMouseWheel(mWindow, 0, 0);
    EXPECT_TRUE(Drain(mBackend).empty());
}

TEST_F(HeadlessWindow, MouseMoveSetCursorAndLeaveTracking)
{
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMouseEnter);
    mBackend.FeedMouseMove(mWindow, 400, 300);
    std::vector<WindowMessage> moved = Drain(mBackend);
    // Entering adds nothing by itself; both messages come from the move. The cursor message goes
    // first and carries the hit area in its low word and the mouse message that caused it in the
    // high word.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].mMessage, WM_SETCURSOR);
    EXPECT_EQ(LoWord(static_cast<uint64_t>(moved[0].mLParam)), HTCLIENT);
    EXPECT_EQ(HiWord(static_cast<uint64_t>(moved[0].mLParam)), WM_MOUSEMOVE);
    EXPECT_EQ(moved[1].mMessage, WM_MOUSEMOVE);
    EXPECT_EQ(moved[1].mLParam, MakeLParam(400, 300));
    WindowPoint screen;
    mBackend.GetCursorPos(screen);
    // Client 400,300 plus the window corner at 30,30.
    EXPECT_EQ(screen, (WindowPoint{430, 330}));

    // Leaving without a tracking request says nothing.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMouseLeave);
    EXPECT_TRUE(Drain(mBackend).empty());

    // One request, one notification.
    mBackend.FeedMouseMove(mWindow, 5, 5);
    mBackend.TrackMouseLeave(mWindow);
    Drain(mBackend);
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMouseLeave);
    // The first leave used up the request, so entering and leaving again must stay silent.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMouseEnter);
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMouseLeave);
    std::vector<WindowMessage> left = Drain(mBackend);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].mMessage, WM_MOUSELEAVE);

    // Asking while outside answers at once.
    mBackend.TrackMouseLeave(mWindow);
    std::vector<WindowMessage> atOnce = Drain(mBackend);
    ASSERT_EQ(atOnce.size(), 1u);
    EXPECT_EQ(atOnce[0].mMessage, WM_MOUSELEAVE);
}

TEST_F(HeadlessWindow, CaptureSendsMovesOutsideWithNegativeCoordinates)
{
    mBackend.SetCapture(mWindow);
    EXPECT_EQ(mBackend.GetCapture(), mWindow);
    // With capture the window keeps getting moves beyond its edges, and the packed coordinates
    // must keep their sign.
    mBackend.FeedMouseMove(mWindow, -5, -7);
    std::vector<WindowMessage> moved = Drain(mBackend);
    ASSERT_EQ(moved.size(), 1u); // no WM_SETCURSOR under capture
    EXPECT_EQ(moved[0].mMessage, WM_MOUSEMOVE);
    EXPECT_EQ(GetXLParam(moved[0].mLParam), -5);
    EXPECT_EQ(GetYLParam(moved[0].mLParam), -7);
    mBackend.ReleaseCapture();
    EXPECT_EQ(mBackend.GetCapture(), 0u);
}

TEST_F(HeadlessWindow, SizeMoveMinimiseAndRestore)
{
    // The last argument marks a change made by the user, which adds the message that ends sizing.
    mBackend.FeedResized(mWindow, 1024, 768, true);
    std::vector<WindowMessage> sized = Drain(mBackend);
    ASSERT_EQ(sized.size(), 2u);
    EXPECT_EQ(sized[0].mMessage, WM_SIZE);
    EXPECT_EQ(sized[0].mWParam, SIZE_RESTORED);
    EXPECT_EQ(sized[0].mLParam, MakeLParam(1024, 768));
    EXPECT_EQ(sized[1].mMessage, WM_EXITSIZEMOVE);

    // The same size again, or a size the program set itself, ends no user sizing.
    mBackend.FeedResized(mWindow, 1024, 768, false);
    EXPECT_TRUE(Drain(mBackend).empty());

    mBackend.FeedMoved(mWindow, 200, 100, true);
    std::vector<WindowMessage> moved = Drain(mBackend);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].mMessage, WM_MOVE);
    EXPECT_EQ(moved[0].mLParam, MakeLParam(200, 100));
    EXPECT_EQ(moved[1].mMessage, WM_EXITSIZEMOVE);
    int32_t x = 0;
    WindowRect outer;
    // A reported move must update the stored rectangle as well as queue a message.
    mBackend.GetWindowRect(mWindow, outer);
    x = outer.left;
    EXPECT_EQ(x, 200);

    mBackend.FeedSimple(mWindow, WindowEvent::Type::eMinimized);
    std::vector<WindowMessage> minimised = Drain(mBackend);
    ASSERT_EQ(minimised.size(), 1u);
    EXPECT_EQ(minimised[0].mWParam, SIZE_MINIMIZED);
    EXPECT_EQ(minimised[0].mLParam, 0);
    WindowRect client;
    mBackend.GetClientRect(mWindow, client);
    // While minimised, the client rectangle is empty. The stored size survives, which is why the
    // restore below reports 1024 by 768 again.
    EXPECT_EQ(client, WindowRect{});

    mBackend.FeedSimple(mWindow, WindowEvent::Type::eRestored);
    std::vector<WindowMessage> restored = Drain(mBackend);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].mWParam, SIZE_RESTORED);
    EXPECT_EQ(restored[0].mLParam, MakeLParam(1024, 768));
}

TEST_F(HeadlessWindow, SetClientSizeSendsSizeBeforeReturning)
{
    mBackend.SetClientSize(mWindow, 1280, 720);
    // The message is in the handler's record without any drain or dispatch, so code after the call
    // can rely on the new size having been handled.
    ASSERT_EQ(mHandler.Ids(), (std::vector<uint32_t>{WM_SIZE}));
    EXPECT_EQ(mHandler.mSeen[0].mLParam, MakeLParam(1280, 720));
    // Setting the same size again sends nothing, so the record still holds one entry.
    mBackend.SetClientSize(mWindow, 1280, 720);
    EXPECT_EQ(mHandler.mSeen.size(), 1u);
    EXPECT_TRUE(Drain(mBackend).empty());
}

TEST_F(HeadlessWindow, StoredGeometryOutOfRangeIsBounded)
{
    struct Row
    {
        int32_t x, y, width, height;
        WindowRect expected;
    };
    // Positions are limited to -32767 to 32767 and sizes to 0 to 32767. In the last row the x
    // position and the width both become 32767, so the right edge is their sum, 65534, and the
    // height of -5 becomes 0. With no frame, the outer rectangle is just position plus client
    // size.
    const Row rows[] = {
        {100, 50, 1280, 720, WindowRect{100, 50, 1380, 770}},
        {-40, -10, 0, 0, WindowRect{-40, -10, -40, -10}},
        {INT32_MAX, INT32_MIN, INT32_MAX, -5, WindowRect{32767, -32767, 32767 + 32767, -32767}},
    };
    for (const Row& row : rows)
    {
        mBackend.SetWindowPosition(mWindow, row.x, row.y);
        mBackend.SetClientSize(mWindow, row.width, row.height);
        WindowRect outer;
        mBackend.GetWindowRect(mWindow, outer);
        EXPECT_EQ(outer, row.expected) << row.x << "," << row.y << " " << row.width << "x" << row.height;
    }
    // An impossible fullscreen size is refused, not limited like the windowed one, and the window
    // stays windowed.
    EXPECT_FALSE(mBackend.SetFullscreen(mWindow, true, 100000, 768));
    EXPECT_FALSE(mBackend.IsFullscreen(mWindow));
}

TEST_F(HeadlessWindow, FullscreenTakesTheRequestedSizeAndGivesTheWindowedOneBack)
{
    ASSERT_TRUE(mBackend.SetFullscreen(mWindow, true, 1024, 768));
    EXPECT_TRUE(mBackend.IsFullscreen(mWindow));
    WindowRect client;
    mBackend.GetClientRect(mWindow, client);
    EXPECT_EQ(client, (WindowRect{0, 0, 1024, 768}));
    // The size is not used on the way back; the window returns to the 800 by 450 it had before.
    ASSERT_TRUE(mBackend.SetFullscreen(mWindow, false, 0, 0));
    EXPECT_FALSE(mBackend.IsFullscreen(mWindow));
    mBackend.GetClientRect(mWindow, client);
    EXPECT_EQ(client, (WindowRect{0, 0, 800, 450}));
    EXPECT_FALSE(mBackend.SetFullscreen(mWindow, true, -1, 768));
}

TEST_F(HeadlessWindow, CloseGoesThroughTheDefaultProcedureUnlessHandled)
{
    // Handled close: the window stays.
    mHandler.mHandled = {WM_CLOSE};
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    std::vector<WindowMessage> first = Drain(mBackend);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].mMessage, WM_CLOSE);
    // The handler claims the message, so the default procedure, which would destroy the window, is
    // not reached.
    mBackend.DispatchMessage(first[0]);
    EXPECT_TRUE(mBackend.IsWindow(mWindow));

    // Unhandled close: the default procedure destroys the window, which hears WM_DESTROY.
    mHandler.mHandled.clear();
    mHandler.mSeen.clear();
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    // Queued behind the close, to show that messages waiting for a destroyed window are discarded.
    mBackend.FeedKey(mWindow, 'A', true);
    WindowMessage close;
    // Takes just the close; a drain would remove the key as well and leave nothing to discard.
    ASSERT_TRUE(mBackend.PeekMessage(close));
    EXPECT_EQ(close.mMessage, WM_CLOSE);
    mBackend.DispatchMessage(close);
    EXPECT_EQ(mHandler.Ids(), (std::vector<uint32_t>{WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(mBackend.IsWindow(mWindow));
    // What was queued for the window went with it.
    EXPECT_TRUE(Drain(mBackend).empty());
    // The id is dead after destruction: posting to it fails and its native handle is null.
    EXPECT_FALSE(mBackend.PostMessage(mWindow, WM_USER, 0, 0));
    EXPECT_EQ(mBackend.GetNativeHandle(mWindow), nullptr);
}

TEST_F(HeadlessWindow, QuitRequestClosesTheWindowOnceAndQuitsWithoutOne)
{
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eCloseRequest);
    // Quitting with a window open asks that window to close. A close is already queued, so the two
    // requests end as one message.
    mBackend.FeedSimple(0, WindowEvent::Type::eQuitRequest);
    std::vector<WindowMessage> closes = Drain(mBackend);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].mMessage, WM_CLOSE);
    mBackend.DispatchMessage(closes[0]);
    ASSERT_FALSE(mBackend.IsWindow(mWindow));

    // No window is left to ask, so the request becomes WM_QUIT directly.
    mBackend.FeedSimple(0, WindowEvent::Type::eQuitRequest);
    std::vector<WindowMessage> quit = Drain(mBackend);
    ASSERT_EQ(quit.size(), 1u);
    EXPECT_EQ(quit[0].mMessage, WM_QUIT);
}

TEST_F(HeadlessWindow, AltF4ThroughTheDefaultProcedurePostsClose)
{
    mBackend.FeedKey(mWindow, VK_MENU, true);
    mBackend.FeedKey(mWindow, VK_F4, true);
    // The handler claims nothing, so the default procedure sees Alt+F4 and posts the close. The
    // loop walks a list already taken from the queue, so that close appears in the next drain, not
    // in this loop.
    for (const WindowMessage& m : Drain(mBackend))
        mBackend.DispatchMessage(m);
    std::vector<WindowMessage> after = Drain(mBackend);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].mMessage, WM_CLOSE);
}

TEST_F(HeadlessWindow, QuitMessageStaysInQueueOrder)
{
    mBackend.PostMessage(mWindow, WM_USER + 1, 0, 0);
    // Keeps its place between the two posts. On Windows the quit message would come out after the
    // other posted messages.
    mBackend.PostQuitMessage(1);
    mBackend.PostMessage(mWindow, WM_USER + 2, 0, 0);
    std::vector<WindowMessage> all = Drain(mBackend);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].mMessage, WM_USER + 1);
    EXPECT_EQ(all[1].mMessage, WM_QUIT);
    EXPECT_EQ(all[1].mWindow, 0u);
    EXPECT_EQ(static_cast<int32_t>(all[1].mWParam), 1);
    EXPECT_EQ(all[2].mMessage, WM_USER + 2);
    // A quit message belongs to no window, so dispatching it does nothing and returns 0.
    EXPECT_EQ(mBackend.DispatchMessage(all[1]), 0);
}

TEST_F(HeadlessWindow, PowerEventsReachEveryWindow)
{
    // No window is named in the feed; the one open window gets a message for each event.
    mBackend.FeedPower(PBT_APMSUSPEND);
    mBackend.FeedPower(PBT_APMRESUMESUSPEND);
    std::vector<WindowMessage> all = Drain(mBackend);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].mMessage, WM_POWERBROADCAST);
    EXPECT_EQ(all[0].mWParam, PBT_APMSUSPEND);
    EXPECT_EQ(all[1].mWParam, PBT_APMRESUMESUSPEND);
}

TEST_F(HeadlessWindow, SetCursorOverClientShowsTheArrowByDefault)
{
    mBackend.SetCursorImage(CursorImage::eNone);
    // With the cursor message claimed, the default procedure cannot replace the image chosen
    // above.
    mHandler.mHandled = {WM_SETCURSOR};
    mBackend.FeedMouseMove(mWindow, 1, 1);
    for (const WindowMessage& m : Drain(mBackend))
        mBackend.DispatchMessage(m);
    EXPECT_EQ(mBackend.GetCursorImage(), CursorImage::eNone);
    mHandler.mHandled.clear();
    mBackend.FeedMouseMove(mWindow, 2, 2);
    for (const WindowMessage& m : Drain(mBackend))
        mBackend.DispatchMessage(m);
    EXPECT_EQ(mBackend.GetCursorImage(), CursorImage::eArrow);
}

TEST(HostWindowHeadless, CursorDisplayCountClipAndConversions)
{
    HeadlessWindowBackend backend;
    RecordingHandler handler;
    const WindowId id = backend.CreateWindow(GameWindowParams(&handler));
    // ShowCursor changes a counter that starts at 0 and returns the new value. The pointer is
    // shown while the counter is 0 or more, so two hides need two shows: the third step reaches -1
    // and is still hidden.
    const int32_t steps[] = {-1, -2, -1, 0, 1};
    const bool shows[] = {false, false, true, true, true};
    const bool visible[] = {false, false, false, true, true};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(backend.ShowCursor(shows[i]), steps[i]) << "step " << i;
        EXPECT_EQ(backend.IsPointerShown(), visible[i]) << "step " << i;
    }

    WindowRect clip{100, 100, 200, 150};
    ASSERT_TRUE(backend.ClipCursor(&clip));
    backend.SetCursorPos(500, 10);
    WindowPoint at;
    backend.GetCursorPos(at);
    // The right and bottom edges are exclusive, so x is pulled to 200 - 1 = 199, and y is raised
    // to the top edge, 100.
    EXPECT_EQ(at, (WindowPoint{199, 100}));
    WindowRect empty{10, 10, 10, 50};
    // Left equals right, so the rectangle has no width and is refused.
    EXPECT_FALSE(backend.ClipCursor(&empty));
    // Null lifts the confinement, and the same target is then reached unchanged.
    ASSERT_TRUE(backend.ClipCursor(nullptr));
    backend.SetCursorPos(500, 10);
    backend.GetCursorPos(at);
    EXPECT_EQ(at, (WindowPoint{500, 10}));
    // The confinement brought the pointer in from where it started, then the two moves.
    EXPECT_EQ(backend.GetPointerWarps(), 3);

    WindowPoint p{530, 40};
    ASSERT_TRUE(backend.ScreenToClient(id, p));
    EXPECT_EQ(p, (WindowPoint{500, 10}));
    ASSERT_TRUE(backend.ClientToScreen(id, p));
    EXPECT_EQ(p, (WindowPoint{530, 40}));
    EXPECT_FALSE(backend.ScreenToClient(id + 100, p));
}

TEST_F(HeadlessWindow, AsyncKeyStateFollowsKeysAndButtonsAndClearsOnDeactivation)
{
    mBackend.FeedKey(mWindow, 'W', true);
    mBackend.FeedKey(mWindow, VK_RSHIFT, true);
    mBackend.FeedMouseButton(mWindow, 1, true, 0, 0);
    mBackend.FeedMouseButton(mWindow, 2, true, 0, 0);
    EXPECT_NE(mBackend.GetAsyncKeyState('W') & 0x8000, 0);
    // Pressing the right Shift also counts as Shift in general, but not as the left one.
    EXPECT_NE(mBackend.GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_NE(mBackend.GetAsyncKeyState(VK_RSHIFT) & 0x8000, 0);
    EXPECT_EQ(mBackend.GetAsyncKeyState(VK_LSHIFT), 0);
    EXPECT_NE(mBackend.GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
    EXPECT_NE(mBackend.GetAsyncKeyState(VK_MBUTTON) & 0x8000, 0);
    // Feed button 2 is the middle one, so the right button's key must stay clear.
    EXPECT_EQ(mBackend.GetAsyncKeyState(VK_RBUTTON), 0);
    // A code outside the key range reads as not pressed.
    EXPECT_EQ(mBackend.GetAsyncKeyState(4096), 0);

    mBackend.FeedKey(mWindow, 'W', false);
    // The whole value is 0, not just the held bit, because the query above already used up the
    // press mark.
    EXPECT_EQ(mBackend.GetAsyncKeyState('W'), 0);

    mBackend.FeedSimple(mWindow, WindowEvent::Type::eFocusLost);
    // Losing focus releases whatever was held, since the key-up events would go to another window.
    EXPECT_EQ(mBackend.GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_EQ(mBackend.GetAsyncKeyState(VK_LBUTTON), 0);
}

// Bit 1 keeps a press until the next query of that key or button, as the system's key query does.
TEST_F(HeadlessWindow, AsyncKeyStateKeepsAPressUntilItIsAskedFor)
{
    mBackend.FeedKey(mWindow, 'W', true);
    mBackend.FeedKey(mWindow, 'W', false);
    mBackend.FeedMouseButton(mWindow, 3, true, 0, 0);
    mBackend.FeedMouseButton(mWindow, 3, false, 0, 0);
    mBackend.FeedKey(mWindow, 'Q', true);
    // Q is still down here. The loss clears its held bit but keeps the press mark, so its first
    // query gives 1 like the keys released normally.
    mBackend.FeedSimple(mWindow, WindowEvent::Type::eFocusLost);
    const struct
    {
        uint32_t mKey;
        int16_t mFirst, mSecond;
    } rows[] = {{'W', 1, 0}, {VK_RBUTTON, 1, 0}, {'Q', 1, 0}, {'E', 0, 0}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(mBackend.GetAsyncKeyState(row.mKey), row.mFirst) << row.mKey;
        EXPECT_EQ(mBackend.GetAsyncKeyState(row.mKey), row.mSecond) << row.mKey;
    }
    mBackend.FeedKey(mWindow, 'W', true);
    // Held gives 0x8000 and an unseen press adds 1. The second query finds the mark gone and the
    // key still held. The cast avoids comparing a negative 16-bit value.
    EXPECT_EQ(static_cast<uint16_t>(mBackend.GetAsyncKeyState('W')), 0x8001u);
    EXPECT_EQ(static_cast<uint16_t>(mBackend.GetAsyncKeyState('W')), 0x8000u);
}

TEST(HostWindowFactory, HeadlessOnRequestAndAsFallback)
{
    const char* saved = std::getenv("ENGINE_HEADLESS");
    // Copied at once, because changing the variable may invalidate the pointer from getenv.
    const std::string savedValue = saved ? saved : "";

    setenv("ENGINE_HEADLESS", "1", 1);
    EXPECT_TRUE(IsHeadlessRequested());
    EXPECT_STREQ(CreateWindowBackend()->GetName(), "headless");

    unsetenv("ENGINE_HEADLESS");
    EXPECT_FALSE(IsHeadlessRequested());
    // Static, because the sink lambda captures nothing and could not reach an ordinary local.
    // Being static it outlives one run, hence the clear.
    static std::vector<std::string> sLines;
    sLines.clear();
    SetHostLogSink([](const char* line) { sLines.push_back(line); });
    WindowBackendOptions options;
    // A driver that cannot be found makes the factory fall back to headless instead of failing.
    options.mVideoDriver = "no-such-video-driver";
    EXPECT_STREQ(CreateWindowBackend(options)->GetName(), "headless");
    EXPECT_STREQ(CreateWindowBackend(options)->GetName(), "headless");
    // Removed before the assertion below, which can leave the test early.
    SetHostLogSink(nullptr);
    // Said once, with the reason.
    ASSERT_EQ(sLines.size(), 1u);
    EXPECT_NE(sLines[0].find("headless"), std::string::npos);

    // If the variable was not set at first, it has already been removed above.
    if (saved)
        setenv("ENGINE_HEADLESS", savedValue.c_str(), 1);
}

TEST(HostWindowFactory, ProcessBackendCanBeReplaced)
{
    std::unique_ptr<WindowBackend> previous = ReplaceWindowBackend(std::make_unique<HeadlessWindowBackend>());
    EXPECT_STREQ(GetWindowBackend().GetName(), "headless");
    // The backend is shared by the whole process, so the earlier one goes back for the tests that
    // follow.
    ReplaceWindowBackend(std::move(previous));
}

TEST(HostWindowStartup, CallsSucceedAndComNests)
{
    EXPECT_EQ(TimeBeginPeriod(1), 0u);
    EXPECT_EQ(TimeEndPeriod(1), 0u);
    // Earlier code may have left the depth above zero, so the checks are relative to it.
    const int32_t depth = GetComInitializeDepth();
    EXPECT_EQ(CoInitializeEx(0), 0);
    EXPECT_EQ(CoInitializeEx(0), 0);
    EXPECT_EQ(GetComInitializeDepth(), depth + 2);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();
    // Two initialisations and three uninitialisations leave one less than at the start, but never
    // below zero: from 0 it ends at 0, from 3 at 2.
    EXPECT_EQ(GetComInitializeDepth(), std::max(0, depth - 1));
    EXPECT_TRUE(InitCommonControls());
    EXPECT_TRUE(StartWindowFramework());
    StopWindowFramework();
}

TEST_F(HeadlessWindow, TimedWaitEndsOnAMessage)
{
    EXPECT_FALSE(mBackend.WaitMessageTimeout(1)) << "nothing queued: the time runs out";
    mBackend.PostMessage(mWindow, WM_USER, 1, 0);
    EXPECT_TRUE(mBackend.WaitMessageTimeout(0)) << "already queued";
    EXPECT_EQ(mBackend.GetQueuedMessageCount(), 1u) << "the wait leaves the message queued";
    Drain(mBackend);

    // A post from another thread wakes the waiter long before its time is up.
    std::thread poster([this] { mBackend.PostMessage(0, WM_USER, 2, 0); });
    // The long limit is not expected to pass; it keeps a missed wake-up from hanging the test
    // forever.
    const bool woken = mBackend.WaitMessageTimeout(60000);
    // Joined before the check, since destroying a thread that is still joinable ends the program.
    poster.join();
    EXPECT_TRUE(woken);
}
