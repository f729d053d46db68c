/*
 * Drives the game window through a headless backend, with no display, and checks what comes out at
 * the other end. A test opens a window, feeds the backend raw events (keys, pointer, focus, power,
 * resize) and then pumps, which carries them through the window procedure and its modes. The
 * outcome is read from the input mapper's queue, the preferences, the backend's window state or
 * the render device's counters. Window, mapper, cursor and application are reached through static
 * calls, so tests share that state within their body: preferences are set before the window opens,
 * and the queue is emptied between steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/window/VirtualKeys.h"
#include "InputTestSupport.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindowDevice.h"
#include "platform/GameWindowModes.h"
#include "resources/PropertySet.h"

using namespace Host;

namespace
{
// The preference set the window currently reads. It points at a local of the running test, so it
// is valid no longer than that test's body.
PropertySet* sPrefs = nullptr;
// SetPreferencesSource takes this function rather than a set. As sPrefs is looked up on every
// call, a test can swap the set later without registering again.
PropertySet* Prefs()
{
    return sPrefs;
}

using Events = std::vector<std::pair<int32_t, int32_t>>;

// Feeding the backend only lines events up; nothing reaches the window until Pump, so several
// events can be made to wait together and be handled in one go.
class GameWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { mFixture = std::make_unique<InputWindowFixture>(); }
    void TearDown() override
    {
        mFixture.reset();
        // The set belonged to the finished test body. Without this the next test would start with
        // the address of a dead object.
        sPrefs = nullptr;
    }
    HeadlessWindowBackend& Backend() { return *mFixture->mBackend; }
    // Size and title are taken from the preferences during this call, so a test that wants its own
    // must set sPrefs and the source first.
    GameWindow_WTL& Open() { return mFixture->OpenWindow(); }
    void Pump() { mFixture->Pump(); }
    // Pairs of key code and event type, in queue order. For keys and buttons type 0 is the press
    // and 1 the release: W down and up gives {'W', 0}, {'W', 1}. Reading does not empty the queue.
    Events Queued() { return mFixture->Queued(); }

    std::unique_ptr<InputWindowFixture> mFixture;
};

// The cast is unchecked: it holds only while the current render device is a GameWindowBasicDevice
// or derives from it, and not after the device was set to null.
GameWindowBasicDevice& Basic()
{
    return *static_cast<GameWindowBasicDevice*>(GameWindow::GetRenderDevice());
}
} // namespace

TEST_F(GameWindowTest, CreatedWindowFollowsTheWindowTable)
{
    // Constructed directly instead of through Open, so the checks see the state construction alone
    // leaves. The fixture gets the pointer, and the test itself never deletes the window.
    GameWindow_WTL& window = *new GameWindow_WTL(Backend());
    mFixture->mWindow = &window;
    const WindowId id = window.GetWindowId();
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(Backend().IsWindowVisible(id)) << "the application shows it";
    WindowRect outer;
    Backend().GetWindowRect(id, outer);
    // An 800 by 450 window placed at 30, 30: 30 + 800 = 830 and 30 + 450 = 480. The headless
    // backend adds no frame, so the outer size equals the client size checked below.
    EXPECT_EQ(outer, (WindowRect{30, 30, 830, 480}));
    EXPECT_EQ(Backend().GetWindowStyle(id), WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(Backend().GetWindowExStyle(id), WS_EX_TOPMOST);
    EXPECT_EQ(Backend().GetWindowText(id), "Kestrune Games") << "the title is set on creation";
    EXPECT_EQ(window.GetStoredClientRect(), (Rect{0, 0, 800, 450}));
    EXPECT_TRUE(InputMapper::IsInputEnabled()) << "the play mode is entered at once";
    EXPECT_FALSE(GameWindow::IsSystemCursorVisible());
    EXPECT_EQ(GameWindow::Get(), &window);
}

TEST_F(GameWindowTest, PreferencesSizeAndNameTheWindow)
{
    PropertySet prefs;
    // The fractions show that sizes are cut, not rounded: 1280.7 must become 1280, where rounding
    // would give 1281.
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(1280.7f, 720.2f));
    // The umlaut and the dash take several bytes each in UTF-8, so the comparison below also shows
    // that the title arrives without a lossy conversion.
    prefs.SetKeyValue(WindowSettingKeys::GameWindowName(), String("Ränder – 3"));
    sPrefs = &prefs;
    GameWindow::SetPreferencesSource(&Prefs);
    GameWindow_WTL& window = Open();
    WindowRect client;
    Backend().GetClientRect(window.GetWindowId(), client);
    EXPECT_EQ(client.Width(), 1280);
    EXPECT_EQ(client.Height(), 720);
    EXPECT_EQ(Backend().GetWindowText(window.GetWindowId()), "Ränder – 3");
    EXPECT_EQ(GameWindow::GetRenderDevice()->GetWindowResolution(), Vector2(1280.0f, 720.0f));

    // Only the pointer behind Prefs changes. UpdateTitle reads the name anew, finds none and falls
    // back to the default title.
    PropertySet empty;
    sPrefs = &empty;
    window.UpdateTitle();
    EXPECT_EQ(Backend().GetWindowText(window.GetWindowId()), "Kestrune Games");
}

TEST_F(GameWindowTest, DefaultSettingsTable)
{
    PropertySet set;
    BuildDefaultWindowSettings(set);
    // Pins the size of the table: a key added to or dropped from the defaults fails here even if
    // no lookup below covers it.
    EXPECT_EQ(set.GetKeyCount(false), 15);
    Rect position;
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::GameWindowPosition(), position));
    // With x kept in left and y in right, the default place is 20, 124. Top and bottom hold 800
    // and 450, the same numbers as the default window size.
    EXPECT_EQ(position.left, 20);
    EXPECT_EQ(position.right, 124);
    EXPECT_EQ(position.top, 800);
    EXPECT_EQ(position.bottom, 450);
    Vector2 v;
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::WindowSize(), v));
    EXPECT_EQ(v, Vector2(800.0f, 450.0f));
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::FullscreenSize(), v));
    EXPECT_EQ(v, Vector2(1024.0f, 768.0f));
    bool flag = true;
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::Windowed(), flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(set.GetKeyValue(Symbol("FX anti-aliasing"), flag));
    EXPECT_TRUE(flag);
    int32_t quality = 0;
    ASSERT_TRUE(set.GetKeyValue(Symbol("FX Brush Quality"), quality));
    EXPECT_EQ(quality, 2);
    Color background;
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::BackgroundColor(), background));
    EXPECT_EQ(background, Color(0, 0, 0, 1));
    String name;
    ASSERT_TRUE(set.GetKeyValue(WindowSettingKeys::GameWindowName(), name));
    EXPECT_EQ(std::string(name.c_str()), "Kestrune Games");
}

TEST_F(GameWindowTest, PositionIsStoredAsXInLeftAndYInRight)
{
    PropertySet prefs;
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(800.0f, 450.0f));
    sPrefs = &prefs;
    GameWindow::SetPreferencesSource(&Prefs);
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();

    Backend().FeedMoved(id, 140, 90, true);
    Pump();
    Rect stored;
    ASSERT_TRUE(prefs.GetKeyValue(WindowSettingKeys::GameWindowPosition(), stored));
    EXPECT_EQ(stored.left, 140);
    EXPECT_EQ(stored.right, 90);
    // A stored position carries no size: the unused top and bottom are written as 0, and the size
    // goes under its own key.
    EXPECT_EQ(stored.top, 0);
    EXPECT_EQ(stored.bottom, 0);
    EXPECT_FALSE(Basic().IsResetRequested()) << "no size change, no reset";

    // Static so that the listener can be a lambda without captures; set to 0 separately because a
    // static keeps its count if the test is repeated in one process.
    static int sResizes = 0;
    sResizes = 0;
    GameWindow::SetResizeListener([] { ++sResizes; });
    Backend().FeedResized(id, 1024, 600, true);
    Pump();
    EXPECT_GE(sResizes, 1) << "the cameras are told";
    Vector2 size;
    ASSERT_TRUE(prefs.GetKeyValue(WindowSettingKeys::WindowSize(), size));
    EXPECT_EQ(size, Vector2(1024.0f, 600.0f));
    // A resize only requests the reset. The next render step carries it out, returns true for it
    // and raises the reset count.
    EXPECT_TRUE(Basic().IsResetRequested());
    EXPECT_TRUE(GameWindow::RenderFrameAndBoxes()) << "the reset counts as the frame";
    EXPECT_EQ(Basic().GetResetCount(), 1);

    // Rect lists left, top, right, bottom, so this is left 300 and right 200, which means x 300
    // and y 200. Reading y from top would put the window at 300, 0.
    prefs.SetKeyValue(WindowSettingKeys::GameWindowPosition(), Rect{300, 0, 200, 0});
    RestoreWindowPosition();
    WindowRect outer;
    Backend().GetWindowRect(id, outer);
    EXPECT_EQ(outer.left, 300);
    EXPECT_EQ(outer.top, 200);
    EXPECT_EQ(Backend().GetWindowExStyle(id) & WS_EX_TOPMOST, 0u) << "placed below topmost windows";
}

TEST_F(GameWindowTest, AltEnterTogglesFullScreenAndAltF4Quits)
{
    PropertySet prefs;
    sPrefs = &prefs;
    GameWindow::SetPreferencesSource(&Prefs);
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    const struct
    {
        bool mFullscreen;
        bool mWindowedPref;
    } rows[] = {{true, false}, {false, true}, {true, false}};
    // The window starts windowed, and each round flips it and writes the preference to match. The
    // odd number of rounds leaves it full screen, which the client size check after the loop
    // relies on.
    for (const auto& row : rows)
    {
        // Alt goes down before Enter and comes up after it, so that Enter is handled with Alt
        // held.
        Backend().FeedKey(id, VK_MENU, true);
        Backend().FeedKey(id, VK_RETURN, true);
        Backend().FeedKey(id, VK_RETURN, false);
        Backend().FeedKey(id, VK_MENU, false);
        Pump();
        EXPECT_EQ(Backend().IsFullscreen(id), row.mFullscreen);
        // Seeded with the opposite of the expected value, so a lookup that leaves it untouched
        // cannot pass by chance.
        bool windowed = !row.mWindowedPref;
        EXPECT_TRUE(prefs.GetKeyValue(WindowSettingKeys::Windowed(), windowed));
        EXPECT_EQ(windowed, row.mWindowedPref);
    }
    Rect client;
    window.GetClientRect(client);
    // The test stored no full-screen size, so 1024 by 768 is the default, the same as in the
    // settings table.
    EXPECT_EQ(client, (Rect{0, 0, 1024, 768})) << "full screen reports the full-screen size";
    EXPECT_TRUE(GameWindow::Get()) << "Alt+Enter queued no input and closed nothing";

    Backend().FeedKey(id, VK_MENU, true);
    Backend().FeedKey(id, VK_F4, true);
    // Pumped through a message source of the test's own, because the result of PumpMessages and
    // the exit code are what is being checked.
    GameWindowMessageSource source;
    EXPECT_FALSE(source.PumpMessages()) << "Alt+F4 quits";
    EXPECT_EQ(source.GetQuitExitCode(), 1);
}

TEST_F(GameWindowTest, CloseReleasesTheModesAndEndsTheLoop)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    SquarePicker picker;
    TestAgent agent("Lamp");
    picker.mEntries.push_back({&agent, 0, 0});
    GameWindow::SetPicker(&picker);
    // The control for the same call after the close: the point does hit the agent while the window
    // lives, so the later null comes from the close and not from a miss.
    EXPECT_EQ(GameWindow::PickAgentAtScreenPos(5, 5, 1), &agent);
    // The close ends the backend's window but not the C++ object, which is why window can still be
    // asked for its handle below.
    Backend().FeedSimple(id, WindowEvent::Type::eCloseRequest);
    Pump();
    EXPECT_TRUE(Application::IsQuitRequested());
    EXPECT_EQ(GameWindow::Get(), nullptr);
    EXPECT_FALSE(Backend().IsWindow(id)) << "the default procedure destroyed it";
    EXPECT_EQ(window.GetNativeHandle(), nullptr);
    EXPECT_EQ(GameWindow::PickAgentAtScreenPos(5, 5, 1), nullptr);
    // With no window there is no size to convert by, and both helpers answer with a zero point
    // instead of failing.
    EXPECT_EQ(GameWindow::GetNormalisedMousePosition(0), Vector2());
    EXPECT_EQ(GameWindow::NormalisedToWindow(0.5f, 0.5f), PixelPoint());
    Backend().FeedKey(id, 'A', true);
    Pump();
    EXPECT_TRUE(Queued().empty()) << "input is dropped after the close";
    EXPECT_FALSE(GameWindow::RenderFrameAndBoxes());
}

TEST_F(GameWindowTest, LosingActivationPausesAndRegainingResumes)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    EXPECT_TRUE(IsApplicationActive());
    EXPECT_FALSE(Application::IsPaused());
    Backend().FeedSimple(id, WindowEvent::Type::eFocusLost);
    Pump();
    EXPECT_FALSE(IsApplicationActive());
    EXPECT_TRUE(Application::IsPaused());
    Backend().FeedSimple(id, WindowEvent::Type::eFocusGained);
    Pump();
    EXPECT_FALSE(Application::IsPaused());
    // Regaining activation sets a countdown of four render steps, each of which returns false
    // without drawing; the fifth draws again.
    EXPECT_EQ(GameWindow::GetRenderSkipCount(), 4);
    const int32_t drawn = Basic().GetFramesDrawn();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(GameWindow::RenderFrameAndBoxes()) << "frame " << i << " after the resume is skipped";
    // Checked on the device as well: the skipped steps must not have reached it, whatever they
    // returned.
    EXPECT_EQ(Basic().GetFramesDrawn(), drawn);
    EXPECT_TRUE(GameWindow::RenderFrameAndBoxes());
    EXPECT_EQ(Basic().GetFramesDrawn(), drawn + 1);

    Backend().FeedPower(PBT_APMSUSPEND);
    Pump();
    EXPECT_TRUE(Application::IsPaused()) << "suspend pauses";
    Backend().FeedPower(PBT_APMRESUMESUSPEND);
    Pump();
    EXPECT_FALSE(Application::IsPaused());
}

TEST_F(GameWindowTest, PumpedInputBecomesInputEvents)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    // Opening the window may already have queued events; the exact comparisons below need an empty
    // start.
    InputMapper::ClearQueue();

    Backend().FeedMouseButton(id, 1, true, 40, 30);
    Pump();
    EXPECT_EQ(Queued(), (Events{{816, 0}, {768, 0}})) << "a left press";
    InputMapper::ClearQueue();
    Backend().FeedMouseButton(id, 1, false, 40, 30);
    Pump();
    EXPECT_EQ(Queued(), (Events{{816, 1}, {768, 1}}));
    InputMapper::ClearQueue();

    // A held key: one press, the repeats dropped, one release.
    Backend().FeedKey(id, 'W', true);
    Backend().FeedKey(id, 'W', true, true);
    Backend().FeedKey(id, 'W', true, true);
    Backend().FeedKey(id, 'W', false);
    Pump();
    Events keys;
    // Only the events for W itself are compared, so anything else a key press may queue does not
    // matter here.
    for (const auto& e : Queued())
        if (e.first == 'W')
            keys.push_back(e);
    EXPECT_EQ(keys, (Events{{'W', 0}, {'W', 1}}));
    InputMapper::ClearQueue();

    // Repeats that reach the mode directly are dropped there as well.
    LRESULT result = 0;
    // Goes straight to the window procedure, past backend and pump, so nothing earlier on the way
    // can have removed the repeat. Only the flags in the key's lParam mark it as one.
    window.ProcessWindowMessage(WindowMessage{id, WM_KEYDOWN, 'Q', MakeKeyLParam(0x10, false, false, true, false)},
                                result, 0);
    EXPECT_TRUE(Queued().empty());

    const struct
    {
        int32_t mDelta;
        int32_t mCode;
    } wheel[] = {{-120, 802}, {120, 801}, {-1, 802}};
    // Only the sign of the delta counts: -1 gives the same 802 as a full step of -120, so small
    // deltas are neither collected nor lost. A turn is one event of type 1, with no press before
    // it.
    for (const auto& row : wheel)
    {
        Backend().FeedMouseWheel(id, row.mDelta);
        Pump();
        EXPECT_EQ(Queued(), (Events{{row.mCode, 1}})) << row.mDelta;
        InputMapper::ClearQueue();
    }

    Backend().FeedMouseButton(id, 3, true, 10, 10);
    Backend().FeedMouseButton(id, 3, false, 10, 10);
    Backend().FeedMouseButton(id, 2, true, 10, 10);
    Pump();
    // Button 3 queues a pair for the press and a pair for the release, as button 1 does with its
    // own codes. Button 2 queues the single event 770 with no partner.
    EXPECT_EQ(Queued(), (Events{{817, 0}, {769, 0}, {817, 1}, {769, 1}, {770, 0}}));
    InputMapper::ClearQueue();
}

// A click posted by the game goes the way of the pointer's own events: a move, then a press and a
// release at that place, each a left button and its confirm, with the position in window units.
TEST_F(GameWindowTest, PostedClickArrivesAsThePointersEvents)
{
    GameWindow_WTL& window = Open();
    InputMapper::ClearQueue();
    Rect client;
    window.GetClientRect(client);
    // For the default 800 by 450 client this is 200, 225, or 0.25 and 0.5 of the window. The
    // unequal fractions would expose swapped axes.
    const PixelPoint at{(client.right - client.left) / 4, (client.bottom - client.top) / 2};
    ASSERT_TRUE(window.PostMouseClick(at, 1));
    Pump();
    EXPECT_EQ(Queued(), (Events{{784, 0}, {816, 0}, {768, 0}, {816, 1}, {768, 1}}));
    // The comparison above does not stop the test when it fails, so this guards the access to
    // event 1, the press that follows the move at index 0.
    ASSERT_GE(InputMapper::GetQueuedEventCount(), 2);
    const Vector2 expected = GameWindow::WindowToNormalised(at.x, at.y);
    EXPECT_FLOAT_EQ(InputMapper::GetQueuedEvent(1)->mX, expected.x);
    EXPECT_FLOAT_EQ(InputMapper::GetQueuedEvent(1)->mY, expected.y);
    InputMapper::ClearQueue();

    // The pointer already stands at this place, yet a move is still queued ahead of the press.
    ASSERT_TRUE(window.PostMouseClick(at, 3));
    Pump();
    EXPECT_EQ(Queued(), (Events{{784, 0}, {817, 0}, {769, 0}, {817, 1}, {769, 1}})) << "a right click";
    InputMapper::ClearQueue();
}

// Each pointer event takes the place of its own message. Cursor 0 stands where the last frame
// left it, in a corner; then, in one pump, the pointer moves onto the hero and clicks, moves on
// to empty floor and clicks, and the wheel turns there: the presses and releases have their
// click's place and the agent there, not cursor 0's nor the pointer's later place. A disabled
// cursor 0 keeps the press where the cursor froze; the joystick-driven cursor keeps the events
// at its own place.
TEST_F(GameWindowTest, PointerEventsTakeThePlaceOfTheirOwnMessage)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    TestAgent hero("hero");
    SquarePicker picker;
    picker.mEntries.push_back({&hero, 100, 100});
    GameWindow::SetPicker(&picker);
    struct Expected
    {
        int32_t mKey;
        int32_t mType;
        PixelPoint mAt;
        WeakPointerID* mAgent;
    };
    const auto expectQueued = [](const std::vector<Expected>& expected, const char* label) {
        // A wrong count leaves the lambda here, before the loop could index past the queue. The
        // test goes on, and the next call of rest empties what remained.
        ASSERT_EQ(InputMapper::GetQueuedEventCount(), static_cast<int32_t>(expected.size())) << label;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const InputMapper::RawEvent* e = InputMapper::GetQueuedEvent(static_cast<int32_t>(i));
            const Vector2 at = GameWindow::WindowToNormalised(expected[i].mAt.x, expected[i].mAt.y);
            EXPECT_EQ(e->mKey, expected[i].mKey) << label << " event " << i;
            EXPECT_EQ(e->mType, expected[i].mType) << label << " event " << i;
            EXPECT_FLOAT_EQ(e->mX, at.x) << label << " event " << i;
            EXPECT_FLOAT_EQ(e->mY, at.y) << label << " event " << i;
            EXPECT_EQ(e->mAgent.Get(), expected[i].mAgent) << label << " event " << i;
        }
        InputMapper::ClearQueue();
    };
    // Puts both cursor 0 and the pointer at 5, 5, away from the hero. The queue is cleared last
    // because the move itself queues an event.
    const auto rest = [&] {
        Cursor::Get(0)->SetPosition(5, 5);
        Backend().FeedMouseMove(id, 5, 5);
        Pump();
        InputMapper::ClearQueue();
    };

    rest();
    // All of these wait for the one Pump below. By then the pointer's last place is 105, 105, so a
    // handler that asked for the current place would put the clicks made at 300, 200 on the hero.
    Backend().FeedMouseMove(id, 105, 105);
    Backend().FeedMouseButton(id, 1, true, 105, 105);
    Backend().FeedMouseButton(id, 1, false, 105, 105);
    Backend().FeedMouseMove(id, 300, 200);
    Backend().FeedMouseButton(id, 1, true, 300, 200);
    Backend().FeedMouseButton(id, 1, false, 300, 200);
    Backend().FeedMouseButton(id, 3, true, 300, 200);
    Backend().FeedMouseMove(id, 105, 105);
    Backend().FeedMouseButton(id, 3, false, 105, 105);
    Backend().FeedMouseWheel(id, -120);
    Pump();
    // Moves name no agent, even on the hero. The right button goes down on the floor and comes up
    // on the hero, so its two halves differ in place and agent. The wheel is fed without a
    // position and takes the pointer's last one, 105, 105.
    expectQueued({{784, 0, {105, 105}, nullptr},
                  {816, 0, {105, 105}, &hero},
                  {768, 0, {105, 105}, &hero},
                  {816, 1, {105, 105}, &hero},
                  {768, 1, {105, 105}, &hero},
                  {784, 0, {300, 200}, nullptr},
                  {816, 0, {300, 200}, nullptr},
                  {768, 0, {300, 200}, nullptr},
                  {816, 1, {300, 200}, nullptr},
                  {768, 1, {300, 200}, nullptr},
                  {817, 0, {300, 200}, nullptr},
                  {769, 0, {300, 200}, nullptr},
                  {784, 0, {105, 105}, nullptr},
                  {817, 1, {105, 105}, &hero},
                  {769, 1, {105, 105}, &hero},
                  {802, 1, {105, 105}, &hero}},
                 "pointer-driven");

    rest();
    Cursor::Get(0)->SetEnabled(false);
    Backend().FeedMouseMove(id, 105, 105);
    Backend().FeedMouseButton(id, 1, true, 105, 105);
    Backend().FeedMouseButton(id, 1, false, 105, 105);
    Pump();
    // Press and release part ways: the press stays with the frozen cursor at 5, 5 and has no
    // agent, while the release has its message's place and finds the hero.
    expectQueued({{784, 0, {105, 105}, nullptr},
                  {816, 0, {5, 5}, nullptr},
                  {768, 0, {5, 5}, nullptr},
                  {816, 1, {105, 105}, &hero},
                  {768, 1, {105, 105}, &hero}},
                 "cursor 0 disabled");
    Cursor::Get(0)->SetEnabled(true);

    rest();
    SetJoystickAsSticks(false);
    SetVirtualCursorPosition(102.0f, 101.0f);
    Backend().FeedMouseButton(id, 1, true, 300, 200);
    Backend().FeedMouseButton(id, 1, false, 300, 200);
    Pump();
    // The fed place 300, 200 appears nowhere. The press has cursor 0's old place 5, 5, the release
    // the virtual cursor's 102, 101 on the hero, and no move was fed, so no 784 comes first.
    expectQueued({{816, 0, {5, 5}, nullptr},
                  {768, 0, {5, 5}, nullptr},
                  {816, 1, {102, 101}, &hero},
                  {768, 1, {102, 101}, &hero}},
                 "joystick-driven cursor");
    SetJoystickAsSticks(true);
}

TEST_F(GameWindowTest, DoubleClickSequence)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    InputMapper::ClearQueue();
    // The last argument is the click count. The second press, with count 2, queues only {772, 1}
    // instead of the usual pair, while both releases look alike; code that counts 816 presses sees
    // one.
    Backend().FeedMouseButton(id, 1, true, 40, 30, 1);
    Backend().FeedMouseButton(id, 1, false, 40, 30, 1);
    Backend().FeedMouseButton(id, 1, true, 40, 30, 2);
    Backend().FeedMouseButton(id, 1, false, 40, 30, 2);
    Pump();
    EXPECT_EQ(Queued(), (Events{{816, 0}, {768, 0}, {816, 1}, {768, 1}, {772, 1}, {816, 1}, {768, 1}}));
}

TEST_F(GameWindowTest, MouseMovesLeavesAndTheSystemCursor)
{
    GameWindow_WTL& window = Open();
    const WindowId id = window.GetWindowId();
    InputMapper::ClearQueue();
    Backend().FeedMouseMove(id, 400, 225);
    Pump();
    ASSERT_EQ(Queued(), (Events{{784, 0}}));
    // The middle of the 800 by 450 window: 400 / 800 and 225 / 450 are both 0.5.
    EXPECT_FLOAT_EQ(InputMapper::GetQueuedEvent(0)->mX, 0.5f);
    EXPECT_FLOAT_EQ(InputMapper::GetQueuedEvent(0)->mY, 0.5f);
    EXPECT_FALSE(GameWindow::IsSystemCursorVisible());
    InputMapper::ClearQueue();
    Backend().FeedSimple(id, WindowEvent::Type::eMouseLeave);
    Pump();
    // Leaving uses the move's code with type 1 and brings the system cursor back, which a move
    // inside the window keeps hidden.
    EXPECT_EQ(Queued(), (Events{{784, 1}}));
    EXPECT_TRUE(GameWindow::IsSystemCursorVisible());
    InputMapper::ClearQueue();

    // Another application active: moves queue nothing.
    Backend().FeedSimple(id, WindowEvent::Type::eFocusLost);
    Pump();
    Backend().FeedMouseMove(id, 100, 100);
    Pump();
    EXPECT_TRUE(Queued().empty());

    // Raw mouse mode: the window's mouse messages queue nothing.
    Backend().FeedSimple(id, WindowEvent::Type::eFocusGained);
    Pump();
    InputMapper::ClearQueue();
    // Activation was regained first: while another application is active moves are dropped anyway,
    // and the check would say nothing about raw mode.
    SetRawMouseMode(true);
    Backend().FeedMouseMove(id, 120, 100);
    Backend().FeedMouseButton(id, 1, true, 120, 100);
    Backend().FeedMouseWheel(id, 120);
    Pump();
    for (const auto& e : Queued())
        EXPECT_NE(e.first, 784) << "no window move in raw mode";
}

TEST_F(GameWindowTest, SystemMessageModeSwallowsKeyReleases)
{
    GameWindow_WTL& window = Open();
    window.GetOwnedMode()->SwitchTo(GameWindow_GameMode::kSystemMessage);
    EXPECT_FALSE(InputMapper::IsInputEnabled());
    LRESULT result = 0;
    const WindowId id = window.GetWindowId();
    // In this mode a key release is consumed, with 1 as the message result, while a key press is
    // reported as unhandled. The same release under map id 1 is not handled either.
    EXPECT_TRUE(window.ProcessWindowMessage(WindowMessage{id, WM_KEYUP, 'A', 0}, result, 0));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(window.ProcessWindowMessage(WindowMessage{id, WM_KEYDOWN, 'A', 0}, result, 0));
    EXPECT_FALSE(window.ProcessWindowMessage(WindowMessage{id, WM_KEYUP, 'A', 0}, result, 1)) << "map id 1";
    EXPECT_TRUE(Queued().empty());
    // Going back to play undoes both effects of the mode: input is enabled again and the system
    // cursor hidden.
    window.GetOwnedMode()->SwitchTo(GameWindow_GameMode::kPlay);
    EXPECT_TRUE(InputMapper::IsInputEnabled());
    EXPECT_FALSE(GameWindow::IsSystemCursorVisible());
}

TEST_F(GameWindowTest, MousePositionsAndIds)
{
    GameWindow_WTL& window = Open();
    const int32_t warps = Backend().GetPointerWarps();
    window.SetMousePosition(5, 10, 10);
    EXPECT_EQ(Backend().GetPointerWarps(), warps) << "an id no index yields does nothing";
    window.SetMousePosition(0, 123, 45);
    PixelPoint p;
    window.GetMousePosition(p, 0);
    EXPECT_EQ(p, (PixelPoint{123, 45}));
    EXPECT_EQ(GetVirtualCursorPosition(), Vector2(123.0f, 45.0f));
    EXPECT_EQ(GameWindow::GetMouseIndex(0), 0);
    EXPECT_EQ(GameWindow::GetMouseIndex(1), -1);
    // The point still holds 123, 45 from the call before, so the zeros prove that it is
    // overwritten and not just left alone.
    window.GetMousePosition(p, 1);
    EXPECT_EQ(p, PixelPoint()) << "other ids stay at 0, 0";

    SetJoystickAsSticks(false);
    // Cut to whole pixels, not rounded: 321.9 becomes 321.
    SetVirtualCursorPosition(321.9f, 17.2f);
    window.GetMousePosition(p, 0);
    EXPECT_EQ(p, (PixelPoint{321, 17})) << "the joystick-driven cursor";
    // 0.5 * 800 = 400 and 1.0 * 450 = 450. The far edge is not clamped: 450 is one past the last
    // pixel row, 449.
    EXPECT_EQ(GameWindow::NormalisedToWindow(0.5f, 1.0f), (PixelPoint{400, 450}));
    EXPECT_EQ(GameWindow::NormalisedToClient(0.25f, 0.5f), (PixelPoint{200, 225}));
}

namespace
{
// Calls the render step again from inside a frame, as a script's Render would.
struct NestingDevice : GameWindowBasicDevice
{
    int32_t mNested = 0;
    // Starts as true so that the expected false can only come from the nested call.
    bool mNestedResult = true;
    bool RenderFrame() override
    {
        ++mNested;
        // Without the guard against nesting this call would reach RenderFrame again and recurse
        // without end; with it the count stays at 1.
        mNestedResult = GameWindow::RenderFrameAndBoxes();
        return GameWindowBasicDevice::RenderFrame();
    }
};
} // namespace

TEST_F(GameWindowTest, NestedRenderStepDrawsNothing)
{
    // The render step returns false without a window, so one must be open for the outer call to
    // draw.
    Open();
    NestingDevice device;
    GameWindow::SetRenderDevice(&device);
    EXPECT_TRUE(GameWindow::RenderFrameAndBoxes());
    EXPECT_EQ(device.mNested, 1);
    EXPECT_FALSE(device.mNestedResult);
    EXPECT_EQ(device.GetFramesDrawn(), 1);
    device.SetRenderingEnabled(false);
    EXPECT_FALSE(GameWindow::RenderFrameAndBoxes());
    // The device is a local of this test, so it must be taken out before it goes out of scope.
    GameWindow::SetRenderDevice(nullptr);
}
