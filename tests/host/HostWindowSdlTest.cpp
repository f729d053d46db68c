/*
 * Drives SdlWindowBackend against real SDL windows on video drivers that need no display. The
 * fixture starts a backend and creates one window whose handler records the messages sent straight
 * to it, while Drain collects the messages that wait in the backend's queue. Tests either call the
 * backend and then ask SDL what became of its window, or push made-up SDL events and compare the
 * window messages that come out. Tests that check an exact list first drain or clear what creating
 * and showing the window left behind.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "HostWindowTestSupport.h"
#include "Host/window/SdlWindowBackend.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, Clang through __has_feature.
#define TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a compiler without __has_feature could not parse the call if it
// stood in the same condition as the defined() test.
#define TEST_LSAN 1
#endif
#endif
#ifdef TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif
#include "Host/window/VirtualKeys.h"

using namespace Host;
using namespace hostwindowtest;

namespace
{

// Returning false leaves each message to the default procedure, which is what lets a dispatched
// WM_CLOSE go on to destroy the window. The parameters are not kept, so tests that need them read
// the drained messages instead.
class Recorder : public WindowMessageHandler
{
public:
    bool HandleWindowMessage(const WindowMessage& message, LRESULT&) override
    {
        mSeen.push_back(message.mMessage);
        return false;
    }
    std::vector<uint32_t> mSeen;
};

// SDL's drivers that need no display; the first that starts is used.
class SdlWindow : public ::testing::Test
{
protected:
    // Leaves the fixture with a created but still hidden window. If neither driver starts, the
    // test is skipped; TearDown still runs then, with an empty mBackend.
    void SetUp() override
    {
        std::string reasons;
        for (const char* driver : {"offscreen", "dummy"})
        {
            std::string error;
            mBackend = SdlWindowBackend::Create(driver, false, error);
            if (mBackend)
                break;
            // Collected so that the skip message explains the failure of both drivers, not just
            // the last.
            reasons += std::string(driver) + ": " + error + "; ";
        }
        if (!mBackend)
            GTEST_SKIP() << "no display-less SDL video driver starts here (" << reasons << ")";

        WindowCreateParams params;
        params.mTitle = "Game Window";
        // 830 - 30 by 480 - 30 makes the 800 by 450 client area that later tests expect.
        params.mWindowRect = WindowRect{30, 30, 830, 480};
        params.mStyle = WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX;
        params.mExStyle = WS_EX_TOPMOST;
        // Windows sends double-click messages only to classes with this style, and one test
        // expects WM_LBUTTONDBLCLK.
        params.mClassStyle = CS_DBLCLKS;
        params.mHandler = &mRecorder;
        mWindow = mBackend->CreateWindow(params);
        ASSERT_NE(mWindow, 0u);
        // Borrowed from the backend: the pointer dangles once the window is destroyed.
        mSdl = static_cast<SDL_Window*>(mBackend->GetNativeHandle(mWindow));
        ASSERT_NE(mSdl, nullptr);
        mSdlId = SDL_GetWindowID(mSdl);
    }

    // Must happen here and not be left to the destructor. Members are destroyed in reverse order,
    // so mRecorder would go before mBackend, while the backend still holds a pointer to it.
    void TearDown() override { mBackend.reset(); }

    // SDL copies the event into its queue. A result of 1 means it was queued, 0 that a filter
    // dropped it. The ASSERT leaves this helper alone, so the calling test runs on after a
    // failure.
    void Push(SDL_Event event)
    {
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // The window ID ties the event to the fixture's window. The modifier state stays zero, meaning
    // that no Shift, Ctrl or Alt is held.
    SDL_Event Key(bool down, SDL_Keycode sym, SDL_Scancode scancode, bool repeat)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = mSdlId;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        return e;
    }

    // clicks is SDL's running click count: 2 marks the second press of a double click.
    SDL_Event Button(bool down, uint8_t button, uint8_t clicks, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = mSdlId;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        return e;
    }

    // data1 and data2 carry the new width and height for size events, the new x and y for a move,
    // and nothing for the rest.
    SDL_Event WindowEventOf(uint8_t what, int data1 = 0, int data2 = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = mSdlId;
        e.window.event = what;
        e.window.data1 = data1;
        e.window.data2 = data2;
        return e;
    }

    std::unique_ptr<SdlWindowBackend> mBackend;
    Recorder mRecorder;
    WindowId mWindow = 0;
    SDL_Window* mSdl = nullptr;
    // Outlives the window: looking up the ID of a destroyed window gives null, whereas mSdl could
    // no longer be touched.
    uint32_t mSdlId = 0;
};

} // namespace

TEST_F(SdlWindow, CreatesAHiddenWindowOfTheRequestedClientSize)
{
    // Guards the three indexed reads below. Further messages may follow, but these must come first
    // and in this order.
    ASSERT_GE(mRecorder.mSeen.size(), 3u);
    EXPECT_EQ(mRecorder.mSeen[0], WM_CREATE);
    EXPECT_EQ(mRecorder.mSeen[1], WM_SIZE);
    EXPECT_EQ(mRecorder.mSeen[2], WM_MOVE);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(mSdl, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 450);
    EXPECT_FALSE(mBackend->IsWindowVisible(mWindow));
    EXPECT_TRUE(SDL_GetWindowFlags(mSdl) & SDL_WINDOW_HIDDEN);
    EXPECT_STREQ(SDL_GetWindowTitle(mSdl), "Game Window");
    EXPECT_STREQ(mBackend->GetName(), "sdl");
}

TEST_F(SdlWindow, ShowTitleAndClientSizeReachTheSdlWindow)
{
    mBackend->ShowWindow(mWindow, SW_SHOWNORMAL);
    EXPECT_FALSE(SDL_GetWindowFlags(mSdl) & SDL_WINDOW_HIDDEN);
    EXPECT_EQ(mBackend->GetActiveWindow(), mWindow);
    // Activation is queued rather than only sent, so it shows up here; a WPARAM of 1 means the
    // application became active.
    std::vector<WindowMessage> shown = Drain(*mBackend);
    ASSERT_EQ(Only(shown, WM_ACTIVATEAPP).size(), 1u);
    EXPECT_EQ(Only(shown, WM_ACTIVATEAPP)[0].mWParam, 1u);

    // The title holds a multi-byte UTF-8 character, which has to reach SDL byte for byte.
    mBackend->SetWindowText(mWindow, "Kestrune Games \xE2\x80\x93 test");
    EXPECT_STREQ(SDL_GetWindowTitle(mSdl), "Kestrune Games \xE2\x80\x93 test");

    // Drops the creation messages, so the comparison below sees just what SetClientSize sends.
    // Nothing is drained in between, which shows that WM_SIZE reaches the owner during the call
    // itself.
    mRecorder.mSeen.clear();
    mBackend->SetClientSize(mWindow, 1280, 720);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(mSdl, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(mRecorder.mSeen, (std::vector<uint32_t>{WM_SIZE}));
    // SDL's own notice of the change repeats nothing.
    for (const WindowMessage& m : Drain(*mBackend))
        EXPECT_NE(m.mMessage, WM_SIZE);
}

TEST_F(SdlWindow, SdlEventsBecomeWindowMessages)
{
    mBackend->ShowWindow(mWindow, SW_SHOWNORMAL);
    // Throws away the messages caused by showing the window, as the list below is compared
    // exactly.
    Drain(*mBackend);

    Push(Key(true, SDLK_a, SDL_SCANCODE_A, false));
    // The same key again with the repeat flag: a second WM_KEYDOWN whose LPARAM marks it as a
    // repeat.
    Push(Key(true, SDLK_a, SDL_SCANCODE_A, true));
    Push(Key(false, SDLK_a, SDL_SCANCODE_A, false));
    Push(Button(true, SDL_BUTTON_LEFT, 1, 15, 25));
    Push(Button(false, SDL_BUTTON_LEFT, 1, 15, 25));
    // The click count of 2 turns this press into WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN; its
    // release stays an ordinary WM_LBUTTONUP.
    Push(Button(true, SDL_BUTTON_LEFT, 2, 15, 25));
    Push(Button(false, SDL_BUTTON_LEFT, 2, 15, 25));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = mSdlId;
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Push(wheel);
    wheel.wheel.y = 1;
    wheel.wheel.preciseY = 1.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Push(wheel);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = mSdlId;
    // Two UTF-8 bytes must become one WM_CHAR: the low bits of 0xC3 give 3, and 3 * 64 + 0x29 is
    // 0xE9.
    std::strcpy(text.text.text, "\xC3\xA9");
    Push(text);
    // Losing and regaining the focus must give two WM_ACTIVATEAPP messages, with WPARAM 0 and then
    // 1.
    Push(WindowEventOf(SDL_WINDOWEVENT_FOCUS_LOST));
    Push(WindowEventOf(SDL_WINDOWEVENT_FOCUS_GAINED));
    Push(WindowEventOf(SDL_WINDOWEVENT_CLOSE));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);

    std::vector<WindowMessage> all = Drain(*mBackend);
    std::vector<uint32_t> ids;
    for (const WindowMessage& m : all)
    {
        // Focus and window activation messages accompany the switch of application; they are left
        // out so that the list does not depend on their number or place.
        if (m.mMessage != WM_SETFOCUS && m.mMessage != WM_KILLFOCUS && m.mMessage != WM_ACTIVATE)
            ids.push_back(m.mMessage);
    }
    const std::vector<uint32_t> expected = {
        WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP,
        WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
        WM_MOUSEWHEEL, WM_MOUSEWHEEL, WM_CHAR,
        WM_ACTIVATEAPP, WM_ACTIVATEAPP, WM_CLOSE, // the quit after a close adds no second close
    };
    // Fatal on purpose, because the indexed reads below rely on these messages being there.
    ASSERT_EQ(ids, expected);

    std::vector<WindowMessage> keys = Only(all, WM_KEYDOWN);
    EXPECT_EQ(keys[0].mWParam, 'A');
    EXPECT_FALSE(IsKeyRepeat(keys[0].mLParam));
    EXPECT_TRUE(IsKeyRepeat(keys[1].mLParam));
    EXPECT_EQ(Only(all, WM_LBUTTONDBLCLK)[0].mLParam, MakeLParam(15, 25));
    std::vector<WindowMessage> wheels = Only(all, WM_MOUSEWHEEL);
    // A wheel step is 120, so -1 gives -120. The second event is +1 but flipped, which again makes
    // -120.
    EXPECT_EQ(GetWheelDeltaWParam(wheels[0].mWParam), -120);
    EXPECT_EQ(GetWheelDeltaWParam(wheels[1].mWParam), -120); // flipped direction reads the other way
    EXPECT_EQ(Only(all, WM_CHAR)[0].mWParam, 0xE9u);
    std::vector<WindowMessage> activation = Only(all, WM_ACTIVATEAPP);
    EXPECT_EQ(activation[0].mWParam, 0u);
    EXPECT_EQ(activation[1].mWParam, 1u);

    // The close, left to the default procedure, destroys the SDL window.
    mBackend->DispatchMessage(Only(all, WM_CLOSE)[0]);
    EXPECT_FALSE(mBackend->IsWindow(mWindow));
    EXPECT_EQ(mRecorder.mSeen.back(), WM_DESTROY);
    // Asked by ID, since mSdl no longer points at a living window.
    EXPECT_EQ(SDL_GetWindowFromID(mSdlId), nullptr);
}

TEST_F(SdlWindow, UserResizeEndsWithExitSizeMove)
{
    // The two size events together may give one WM_SIZE and one WM_EXITSIZEMOVE. The move then
    // brings its own pair.
    Push(WindowEventOf(SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 600));
    Push(WindowEventOf(SDL_WINDOWEVENT_RESIZED, 1024, 600));
    Push(WindowEventOf(SDL_WINDOWEVENT_MOVED, 90, 80));
    std::vector<WindowMessage> all = Drain(*mBackend);
    std::vector<uint32_t> ids;
    for (const WindowMessage& m : all)
        ids.push_back(m.mMessage);
    EXPECT_EQ(ids, (std::vector<uint32_t>{WM_SIZE, WM_EXITSIZEMOVE, WM_MOVE, WM_EXITSIZEMOVE}));
    // Pushing events does not resize the SDL window by itself, so 1024 by 600 can only come from
    // the event's data.
    WindowRect client;
    mBackend->GetClientRect(mWindow, client);
    EXPECT_EQ(client, (WindowRect{0, 0, 1024, 600}));
}

TEST_F(SdlWindow, PointerVisibilityAndCursorImage)
{
    // Works as a counter, as on Windows: it starts at 0, hiding takes it to -1, and the pointer is
    // visible while it is not negative. SDL_QUERY reads SDL's state without changing it.
    EXPECT_EQ(mBackend->ShowCursor(false), -1);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(mBackend->ShowCursor(true), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    mBackend->SetCursorImage(CursorImage::eNone);
    EXPECT_EQ(mBackend->GetCursorImage(), CursorImage::eNone);
    mBackend->SetCursorImage(CursorImage::eArrow);
    EXPECT_EQ(mBackend->GetCursorImage(), CursorImage::eArrow);
}

TEST_F(SdlWindow, FullscreenSwitchIsConsistent)
{
    mBackend->ShowWindow(mWindow, SW_SHOW);
    // A driver may refuse the switch. Either answer is accepted, as long as IsFullscreen agrees
    // with it.
    const bool switched = mBackend->SetFullscreen(mWindow, true, 1024, 768);
    EXPECT_EQ(mBackend->IsFullscreen(mWindow), switched);
    if (switched)
    {
        EXPECT_TRUE(SDL_GetWindowFlags(mSdl) & SDL_WINDOW_FULLSCREEN);
        // Leaving fullscreen passes no size; the window has to come back to the 800 by 450 it had
        // before.
        ASSERT_TRUE(mBackend->SetFullscreen(mWindow, false, 0, 0));
        EXPECT_FALSE(mBackend->IsFullscreen(mWindow));
        WindowRect client;
        mBackend->GetClientRect(mWindow, client);
        EXPECT_EQ(client, (WindowRect{0, 0, 800, 450}));
    }
}

TEST_F(SdlWindow, WindowIconTakesValidPixelsOnly)
{
    // One 32-bit value per pixel, 1024 in all.
    std::vector<uint32_t> pixels(32 * 32, 0xFF00FFFFu);
    EXPECT_TRUE(mBackend->SetWindowIcon(mWindow, pixels.data(), 32, 32));
    EXPECT_FALSE(mBackend->SetWindowIcon(mWindow, nullptr, 32, 32));
    EXPECT_FALSE(mBackend->SetWindowIcon(mWindow, pixels.data(), 0, 32));
    // The product is 10,000,000,000, more than 32 bits hold and far more than the 1024 pixels
    // supplied, so the size has to be refused before any pixel is read.
    EXPECT_FALSE(mBackend->SetWindowIcon(mWindow, pixels.data(), 100000, 100000));
}

TEST_F(SdlWindow, TextEntryShowsTheLineInTheTitleAndRestoresIt)
{
    mBackend->ShowWindow(mWindow, SW_SHOW);
    ASSERT_TRUE(mBackend->OpenTextEntry(mWindow, "ab", "Name?"));
    // The underscore stands for the caret after the typed text. Just this part of the title is
    // searched for here.
    EXPECT_NE(std::string(SDL_GetWindowTitle(mSdl)).find("ab_"), std::string::npos);
    // Return confirms the entry and is consumed by it, so the game must not see a WM_KEYDOWN.
    Push(Key(true, SDLK_RETURN, SDL_SCANCODE_RETURN, false));
    std::vector<WindowMessage> all = Drain(*mBackend);
    for (const WindowMessage& m : all)
        EXPECT_NE(m.mMessage, WM_KEYDOWN);
    EXPECT_EQ(mBackend->GetTextEntryStatus(), TextEntryStatus::eConfirmed);
    EXPECT_EQ(mBackend->GetTextEntryResult(), "ab");
    EXPECT_STREQ(SDL_GetWindowTitle(mSdl), "Game Window");
}

// The player is shown the game's own question with the line being typed, and nothing of ours.
TEST_F(SdlWindow, TextEntryTitleShowsTheGamesPrompt)
{
    mBackend->ShowWindow(mWindow, SW_SHOW);
    // The expected title is the window title, " - ", the prompt, a space, the line so far and the
    // caret. With an empty line the caret follows the space directly.
    struct Row
    {
        const char* initial;
        const char* prompt;
        const char* title;
    } rows[] = {
        {"ab", "Name?", "Game Window - Name? ab_"},
        {"", "Please enter text!", "Game Window - Please enter text! _"},
        {"Gr\xC3\xBC\xC3\x9F", "F\xC3\xBCr wen?", "Game Window - F\xC3\xBCr wen? Gr\xC3\xBC\xC3\x9F_"},
    };
    for (const Row& row : rows)
    {
        ASSERT_TRUE(mBackend->OpenTextEntry(mWindow, row.initial, row.prompt)) << row.prompt;
        EXPECT_STREQ(SDL_GetWindowTitle(mSdl), row.title) << row.prompt;
        // Escape cancels the entry, which also puts the title back so that the next row starts
        // from "Game Window".
        Push(Key(true, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false));
        Drain(*mBackend);
        EXPECT_EQ(mBackend->GetTextEntryStatus(), TextEntryStatus::eCancelled) << row.prompt;
        EXPECT_STREQ(SDL_GetWindowTitle(mSdl), "Game Window") << row.prompt;
    }
}

TEST_F(SdlWindow, RawMouseReportsDeviceMotionButNotOurOwnWarps)
{
    mBackend->ShowWindow(mWindow, SW_SHOW);
    mBackend->RegisterRawMouse(true);
    Drain(*mBackend);

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = mSdlId;
    // Device 0 in SDL is reported as device 1 by the backend, as checked below.
    motion.motion.which = 0;
    motion.motion.x = 40;
    motion.motion.y = 50;
    // Raw input must carry these relative values, not the position 40, 50.
    motion.motion.xrel = 6;
    motion.motion.yrel = -2;
    Push(motion);
    std::vector<WindowMessage> inputs = Only(Drain(*mBackend), WM_INPUT);
    ASSERT_EQ(inputs.size(), 1u);
    RawMouseInput raw;
    // The LPARAM of WM_INPUT is no coordinate but the key with which the motion data is fetched.
    ASSERT_TRUE(mBackend->GetRawMouseInput(inputs[0].mLParam, raw));
    EXPECT_EQ(raw.lLastX, 6);
    EXPECT_EQ(raw.lLastY, -2);
    EXPECT_EQ(raw.mDevice, 1u);

    // Re-centring the pointer, as raw tracking does, moves no device.
    WindowPoint centre{400, 225};
    // SetCursorPos takes screen coordinates, so the client centre (800 / 2, 450 / 2) is converted
    // first.
    mBackend->ClientToScreen(mWindow, centre);
    mBackend->SetCursorPos(centre.x, centre.y);
    std::vector<WindowMessage> after = Drain(*mBackend);
    if (Only(after, WM_MOUSEMOVE).empty())
    {
        // This driver reports the warp later, as a server would.
        motion.motion.x = 400;
        motion.motion.y = 225;
        // The distance from the last position: 400 - 40 and 225 - 50.
        motion.motion.xrel = 360;
        motion.motion.yrel = 175;
        Push(motion);
        after = Drain(*mBackend);
    }
    // A warp still moves the pointer, hence WM_MOUSEMOVE at the centre, but it must not count as
    // raw motion; otherwise re-centring would cancel the movement just measured.
    EXPECT_TRUE(Only(after, WM_INPUT).empty());
    ASSERT_FALSE(Only(after, WM_MOUSEMOVE).empty());
    EXPECT_EQ(Only(after, WM_MOUSEMOVE).back().mLParam, MakeLParam(400, 225));
}

TEST_F(SdlWindow, WaitMessageWakesForAPostFromAnotherThread)
{
    // Whichever side comes first, the wait must end; a rescue after a long time turns a lost
    // wake-up into a failure instead of a hang.
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    // Watches from a second thread and pushes a user event after 20 seconds, which is enough to
    // end a stuck wait.
    std::thread rescue([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (!done.load())
        {
            // Set before the event is pushed, so the waiting thread finds the flag raised when
            // this event wakes it.
            rescued = true;
            SDL_Event wake{};
            wake.type = SDL_USEREVENT;
            SDL_PushEvent(&wake);
        }
    });
    // Many rounds give the post a chance to land before the wait as well as during it.
    for (int round = 0; round < 50; ++round)
    {
        // Window 0 addresses the message to no window. The round number in WPARAM tells this post
        // from an earlier one.
        std::thread poster([&] { mBackend->PostMessage(0, WM_USER + 5, static_cast<WPARAM>(round), 0); });
        mBackend->WaitMessage();
        // Joined before peeking: the wait may end for another reason, and the message is certain
        // to be queued only once the poster has finished.
        poster.join();
        WindowMessage message;
        bool found = false;
        // Empties the whole queue even after a match, so nothing left over ends the next round's
        // wait early.
        while (mBackend->PeekMessage(message))
            found = found || (message.mMessage == WM_USER + 5 && message.mWParam == static_cast<WPARAM>(round));
        ASSERT_TRUE(found) << "round " << round;
        ASSERT_FALSE(rescued.load()) << "the wait missed the post in round " << round;
    }
    done = true;
    rescue.join();
}

TEST(SdlWindowOpenGL, GlWindowsWhereTheDriverHasThemPlainOnesElsewhere)
{
    for (const char* driver : {"offscreen", "dummy"})
    {
        std::string error;
        // Here the second argument is true, unlike in the fixture; it asks for windows that can
        // take an OpenGL context.
        std::unique_ptr<SdlWindowBackend> backend = SdlWindowBackend::Create(driver, true, error);
        if (!backend)
            continue;
        WindowCreateParams params;
        params.mWindowRect = WindowRect{0, 0, 320, 200};
        const WindowId window = backend->CreateWindow(params);
        ASSERT_NE(window, 0u) << driver;
        SDL_Window* sdl = static_cast<SDL_Window*>(backend->GetNativeHandle(window));
        ASSERT_NE(sdl, nullptr) << driver;
        // The request may be turned down, so the window's own flag decides which of the two
        // outcomes is checked.
        const bool gl = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) != 0;
        SDL_GLContext context = nullptr;
        if (gl)
        {
#ifdef TEST_LSAN
            // Leak tracking is off for this one call and must be turned on again right after it,
            // or real leaks made later on this thread would go unreported.
            __lsan_disable(); // the driver keeps what a context makes
#endif
            context = SDL_GL_CreateContext(sdl);
#ifdef TEST_LSAN
            __lsan_enable();
#endif
        }
        // Either a window that takes a context, or a plain window that still works.
        if (gl)
        {
            EXPECT_NE(context, nullptr) << driver << ": " << SDL_GetError();
        }
        // The context goes before the backend, which takes the window with it at the end of the
        // loop body.
        if (context)
            SDL_GL_DeleteContext(context);
        EXPECT_TRUE(backend->SetClientSize(window, 400, 300)) << driver;
    }
}

TEST_F(SdlWindow, TearingTheBackendDownSendsNothingToTheWindowsOwners)
{
    // Compared after the reset, because the recorder outlives the backend and would show any late
    // WM_DESTROY.
    const size_t before = mRecorder.mSeen.size();
    mBackend.reset();
    EXPECT_EQ(mRecorder.mSeen.size(), before);
    EXPECT_EQ(SDL_GetWindowFromID(mSdlId), nullptr);
}

// A stored window position reaches the SDL window: the window is placed there, its owner hears
// one WM_MOVE, and the system's report of that same move is not taken for the user's (no
// WM_EXITSIZEMOVE, which would store the position again); a move the user makes afterwards is.
TEST_F(SdlWindow, PlacingTheWindowMovesTheSdlWindowAndIsNoUserMove)
{
    // Creation already sent one WM_MOVE, which would make the count below 2.
    mRecorder.mSeen.clear();
    ASSERT_TRUE(mBackend->SetWindowPosition(mWindow, 200, 150));
    WindowRect frame;
    ASSERT_TRUE(mBackend->GetWindowRect(mWindow, frame));
    EXPECT_EQ(frame.left, 200);
    EXPECT_EQ(frame.top, 150);
    // The requested position is that of the outer frame, while SDL reports the client area's
    // corner. The client origin is therefore converted to screen coordinates before the two are
    // compared.
    WindowPoint origin{0, 0};
    ASSERT_TRUE(mBackend->ClientToScreen(mWindow, origin));
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(mSdl, &x, &y);
    EXPECT_EQ(x, origin.x);
    EXPECT_EQ(y, origin.y);
    EXPECT_EQ(std::count(mRecorder.mSeen.begin(), mRecorder.mSeen.end(), WM_MOVE), 1);

    // Takes out SDL's own report of the placement, so that the pushed events are judged alone.
    Drain(*mBackend);
    Push(WindowEventOf(SDL_WINDOWEVENT_MOVED, origin.x, origin.y));
    EXPECT_TRUE(Only(Drain(*mBackend), {WM_MOVE, WM_EXITSIZEMOVE}).empty());
    // A position other than the one last set can only be the user's doing, so the closing
    // WM_EXITSIZEMOVE is due.
    Push(WindowEventOf(SDL_WINDOWEVENT_MOVED, origin.x + 40, origin.y + 30));
    std::vector<uint32_t> ids;
    for (const WindowMessage& m : Drain(*mBackend))
        ids.push_back(m.mMessage);
    EXPECT_EQ(ids, (std::vector<uint32_t>{WM_MOVE, WM_EXITSIZEMOVE}));
}

// Confining the pointer confines it to the same screen rectangle on the SDL window, which takes
// it in its own coordinates; releasing the confinement takes it off again.
TEST_F(SdlWindow, CursorConfinementReachesTheSdlWindow)
{
    WindowPoint origin{0, 0};
    ASSERT_TRUE(mBackend->ClientToScreen(mWindow, origin));
    // Offsets of 10 and 20 from the client origin and a size of 310 - 10 by 220 - 20 give the 10,
    // 20, 300, 200 expected from SDL.
    const WindowRect screen{origin.x + 10, origin.y + 20, origin.x + 310, origin.y + 220};
    ASSERT_TRUE(mBackend->ClipCursor(&screen));
    WindowRect clip;
    ASSERT_TRUE(mBackend->GetClipCursor(clip));
    EXPECT_EQ(clip, screen);
    const SDL_Rect* inside = SDL_GetWindowMouseRect(mSdl);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->x, 10);
    EXPECT_EQ(inside->y, 20);
    EXPECT_EQ(inside->w, 300);
    EXPECT_EQ(inside->h, 200);

    ASSERT_TRUE(mBackend->ClipCursor(nullptr));
    EXPECT_EQ(SDL_GetWindowMouseRect(mSdl), nullptr);
    WindowRect desktop;
    mBackend->GetDesktopRect(desktop);
    ASSERT_TRUE(mBackend->GetClipCursor(clip));
    // Without a confinement the clip rectangle is the whole desktop, not an empty one.
    EXPECT_EQ(clip, desktop);
}

// Minimised, maximised and restored by the game or by the system: the owner hears the kind of
// size each time, a minimised window has an empty client area and is no longer active.
TEST_F(SdlWindow, MinimiseMaximiseAndRestoreReachTheOwner)
{
    mBackend->ShowWindow(mWindow, SW_SHOWNORMAL);
    Drain(*mBackend);
    ASSERT_EQ(mBackend->GetActiveWindow(), mWindow);
    mBackend->ShowWindow(mWindow, SW_MINIMIZE);
    std::vector<WindowMessage> sizes = Only(Drain(*mBackend), WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].mWParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    EXPECT_EQ(mBackend->GetActiveWindow(), 0u);
    WindowRect client;
    mBackend->GetClientRect(mWindow, client);
    // A default WindowRect stands for the empty client area.
    EXPECT_EQ(client, WindowRect{});
    // The system's own report of it adds nothing.
    Push(WindowEventOf(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_TRUE(Only(Drain(*mBackend), WM_SIZE).empty());

    mBackend->ShowWindow(mWindow, SW_RESTORE);
    sizes = Only(Drain(*mBackend), WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].mWParam, static_cast<WPARAM>(SIZE_RESTORED));
    // The size from before minimising comes back, although the client area was empty in between.
    EXPECT_EQ(sizes[0].mLParam, MakeLParam(800, 450));
    EXPECT_EQ(mBackend->GetActiveWindow(), mWindow);

    // From here on the change comes from the system: no backend call precedes the event, and the
    // owner must still hear of it.
    Push(WindowEventOf(SDL_WINDOWEVENT_MAXIMIZED));
    sizes = Only(Drain(*mBackend), WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].mWParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
    Push(WindowEventOf(SDL_WINDOWEVENT_RESTORED));
    sizes = Only(Drain(*mBackend), WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].mWParam, static_cast<WPARAM>(SIZE_RESTORED));
}

// Drivers that report only whole wheel steps still scroll: a step is 120.
TEST_F(SdlWindow, WholeWheelStepsWithoutAPreciseValueScroll)
{
    mBackend->ShowWindow(mWindow, SW_SHOWNORMAL);
    Drain(*mBackend);
    // Zero-initialised, so preciseX and preciseY stay 0 and the backend has to fall back on the
    // whole steps.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = mSdlId;
    wheel.wheel.y = 1;
    // The horizontal step travels in the same event but comes out as a separate WM_MOUSEHWHEEL,
    // with its sign kept: -1 gives -120.
    wheel.wheel.x = -1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Push(wheel);
    const std::vector<WindowMessage> all = Drain(*mBackend);
    const std::vector<WindowMessage> vertical = Only(all, WM_MOUSEWHEEL);
    ASSERT_EQ(vertical.size(), 1u);
    EXPECT_EQ(GetWheelDeltaWParam(vertical[0].mWParam), 120);
    const std::vector<WindowMessage> horizontal = Only(all, WM_MOUSEHWHEEL);
    ASSERT_EQ(horizontal.size(), 1u);
    EXPECT_EQ(GetWheelDeltaWParam(horizontal[0].mWParam), -120);
}

// A window closed while it holds the mouse capture gives the capture up with it.
TEST_F(SdlWindow, ClosingTheCapturingWindowReleasesTheCapture)
{
    mBackend->ShowWindow(mWindow, SW_SHOWNORMAL);
    ASSERT_TRUE(mBackend->SetCapture(mWindow));
    EXPECT_EQ(mBackend->GetCapture(), mWindow);
    ASSERT_TRUE(mBackend->DestroyWindow(mWindow));
    // Zero means that no window holds the capture.
    EXPECT_EQ(mBackend->GetCapture(), 0u);
}
