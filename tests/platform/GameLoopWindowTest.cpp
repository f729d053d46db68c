/*
 * Checks how Application::Yield, the GameLoop's visibility answer, the pause listeners and
 * GameWindowLife react to the state of the window. The Yield tests use a scripted message source
 * that moves a fake clock from inside its wait, and a sleep function that only records, so no real
 * time passes. The window tests feed events to the fixture's backend and pump them before looking
 * at the result. GameLoop and Application are process-wide, so the fixture resets both before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "platform/FrameClock.h"
#include "platform/GameWindowLife.h"

// How the main loop follows the game window: the frame goes on only while the window is
// shown, and an inactive application waits for messages between iterations, within a bound.
using namespace Host;

namespace
{
// Once SetUp has set it, only ScriptedSource::WaitMessage moves this clock, so time passes in a
// test only where the source says so.
uint32_t sGameLoopWindowNowMs = 0;
uint32_t GameLoopWindowFakeMilliseconds()
{
    return sGameLoopWindowNowMs;
}

// The milliseconds of each sleep asked for, in order. An entry of 0 gives up the processor without
// a delay; an empty list means that Yield did not sleep at all.
std::vector<uint32_t> sSleeps;

// A message source whose waits the test scripts: each wait moves the fake clock by a given
// step and answers whether a message came.
struct ScriptedSource : EngineMessageSource
{
    bool PumpMessages() override { return true; }
    bool IsActive() override { return mActive; }
    // The request is recorded first, so the first wait counts as number 1 and a mMessageOnWait of
    // 0 never matches. The clock moves by the smaller of mStep and the request, as a real wait
    // would not outlast its timeout.
    bool WaitMessage(uint32_t milliseconds) override
    {
        mWaits.push_back(milliseconds);
        sGameLoopWindowNowMs += mStep < milliseconds ? mStep : milliseconds;
        return static_cast<int32_t>(mWaits.size()) == mMessageOnWait;
    }
    bool mActive = false;
    // How long each wait lasts on the fake clock. Less than the request is an early wake-up; 0 is
    // a wait that returns without time passing.
    uint32_t mStep = 0;
    int32_t mMessageOnWait = 0; // 1-based; 0: none comes
    std::vector<uint32_t> mWaits;
};

class GameLoopWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sGameLoopWindowNowMs = 5000;
        sSleeps.clear();
        FrameClock::SetTimeSource(&GameLoopWindowFakeMilliseconds);
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        // Recording in place of sleeping lets a test tell the two paths of Yield apart: the active
        // one sleeps, the inactive one waits on the source.
        Application::SetSleepFunction([](uint32_t ms) { sSleeps.push_back(ms); });
    }
    void TearDown() override
    {
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        FrameClock::SetTimeSource(nullptr);
    }
};
} // namespace

// An active application must not be held up between frames, so Yield makes a single sleep of 0 and
// leaves the source's wait alone.
TEST_F(GameLoopWindowTest, YieldOnlyOffersTheProcessorWhileActive)
{
    Application::Yield();
    EXPECT_EQ(sSleeps, std::vector<uint32_t>{0}) << "no message source: headless, always active";

    ScriptedSource source;
    source.mActive = true;
    Application::SetMessageSource(&source);
    sSleeps.clear();
    Application::Yield();
    EXPECT_EQ(sSleeps, std::vector<uint32_t>{0});
    EXPECT_TRUE(source.mWaits.empty());
}

// Each new wait asks only for what is left of the bound: with wake-ups every 30 ms the requests
// are bound, bound - 30, bound - 60 and bound - 90. If the clock stands still the rest never
// shrinks, so the number of rounds ends the loop instead.
TEST_F(GameLoopWindowTest, InactiveYieldWaitsForAMessageWithinTheBound)
{
    const uint32_t bound = Application::kInactiveWaitMilliseconds;
    struct Case
    {
        const char* mName;
        uint32_t mStep;
        int32_t mMessageOnWait;
        // The requests expected in order. The last case uses the count constructor with
        // parentheses: kInactiveWaitRounds entries, each the full bound.
        std::vector<uint32_t> mWaits;
    } cases[] = {
        {"the wait runs its full time", bound, 0, {bound}},
        {"a message ends the wait", 20, 1, {bound}},
        {"early wake-ups wait out the rest", 30, 0, {bound, bound - 30, bound - 60, bound - 90}},
        {"a message after an early wake-up", 30, 2, {bound, bound - 30}},
        {"a wait that never takes time is not tried forever", 0, 0,
         std::vector<uint32_t>(Application::kInactiveWaitRounds, bound)},
    };
    for (const Case& c : cases)
    {
        ScriptedSource source;
        source.mStep = c.mStep;
        source.mMessageOnWait = c.mMessageOnWait;
        Application::SetMessageSource(&source);
        sSleeps.clear();
        // The clock runs on from case to case, so the time spent is measured from here and not
        // from the 5000 of SetUp.
        const uint32_t start = sGameLoopWindowNowMs;
        Application::Yield();
        EXPECT_EQ(source.mWaits, c.mWaits) << c.mName;
        EXPECT_LE(sGameLoopWindowNowMs - start, bound) << c.mName;
        EXPECT_TRUE(sSleeps.empty()) << c.mName << ": an inactive application does not spin";
    }
    // The sources were locals of the loop and the last one is gone by now, so its pointer must not
    // stay registered.
    Application::SetMessageSource(nullptr);
}

TEST_F(GameLoopWindowTest, WindowMessageSourceFollowsActivation)
{
    InputWindowFixture fixture;
    GameWindow_WTL& window = fixture.OpenWindow();
    GameWindowMessageSource source;
    EXPECT_TRUE(source.IsActive());
    // Losing the focus does two things once it is pumped: the source reports inactive, which sends
    // Yield down its waiting path, and the application is paused.
    fixture.mBackend->FeedSimple(window.GetWindowId(), WindowEvent::Type::eFocusLost);
    fixture.Pump();
    EXPECT_FALSE(source.IsActive()) << "neither the window nor the application is active";
    EXPECT_TRUE(Application::IsPaused());

    // A message already queued ends the wait at once.
    fixture.mBackend->PostMessage(0, WM_USER, 0, 0);
    Application::SetMessageSource(&source);
    Application::Yield();
    EXPECT_TRUE(sSleeps.empty());
    // The wait only notices the message. If it took it out of the queue, the next pump would never
    // deliver it.
    EXPECT_EQ(fixture.mBackend->GetQueuedMessageCount(), 1u) << "waiting does not take the message";

    fixture.mBackend->FeedSimple(window.GetWindowId(), WindowEvent::Type::eFocusGained);
    fixture.Pump();
    EXPECT_TRUE(source.IsActive());
    EXPECT_FALSE(Application::IsPaused());
    // The source is a local of this test, so it is unregistered before it goes out of scope.
    Application::SetMessageSource(nullptr);
}

TEST_F(GameLoopWindowTest, FrameGoesOnOnlyWhileTheWindowIsShown)
{
    InputWindowFixture fixture;
    GameWindowLife::CreateWindow();
    // The cast is not checked at run time; it relies on CreateWindow having made a GameWindow_WTL.
    // The assertion below only rules out null.
    GameWindow_WTL* window = static_cast<GameWindow_WTL*>(GameWindow::Get());
    ASSERT_NE(window, nullptr);
    const WindowId id = window->GetWindowId();
    EXPECT_TRUE(GameLoop::Get().IsWindowVisible());

    // The system unmapping the window (minimised, another desktop) is not the game hiding it.
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eMinimized);
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eHidden);
    fixture.Pump();
    EXPECT_TRUE(GameLoop::Get().IsWindowVisible());
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eRestored);
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eShown);
    fixture.Pump();

    // This goes through the backend's ShowWindow, the way the game hides its window, and not
    // through a fed event. The loop's answer changes without a pump.
    fixture.mBackend->ShowWindow(id, SW_HIDE);
    EXPECT_FALSE(GameLoop::Get().IsWindowVisible()) << "a hidden window ends the loop";
    fixture.mBackend->ShowWindow(id, SW_SHOWNORMAL);
    EXPECT_TRUE(GameLoop::Get().IsWindowVisible());

    // The frame limit still hides the stand-in on top of the real window.
    GameLoop::Get().SetWindowVisible(false);
    EXPECT_FALSE(GameLoop::Get().IsWindowVisible());
    GameLoop::Get().SetWindowVisible(true);

    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eCloseRequest);
    fixture.Pump();
    EXPECT_FALSE(GameLoop::Get().IsWindowVisible()) << "a destroyed window ends the loop";

    // Two states are told apart here: a game window whose system window was destroyed counts as
    // not shown, while having no game window at all falls back to the loop's own flag, which is
    // true.
    GameWindowLife::DestroyWindow();
    EXPECT_TRUE(GameLoop::Get().IsWindowVisible()) << "no window: the stand-in again";
}

namespace
{
// Both listeners write to this one list, so it shows their order as well as their number.
std::vector<std::string> sPauseCalls;
// Also notes the render skip count at the moment of the call, which shows whether a resume sets
// the count before or after it tells the listeners.
void FirstListener(bool paused)
{
    sPauseCalls.push_back(std::string("first ") + (paused ? "paused" : "resumed") + " skip " +
                          std::to_string(GameWindow::GetRenderSkipCount()));
}
void SecondListener(bool paused)
{
    sPauseCalls.push_back(std::string("second ") + (paused ? "paused" : "resumed"));
}
} // namespace

// Listeners are called in the order they were added. Adding one twice or adding null leaves no
// extra entry, and only a real change of the paused state is passed on.
TEST_F(GameLoopWindowTest, PauseListenersHearEachChangeOnce)
{
    InputWindowFixture fixture;
    GameWindow_WTL& window = fixture.OpenWindow();
    sPauseCalls.clear();
    AddEnginePauseListener(&FirstListener);
    AddEnginePauseListener(&SecondListener);
    AddEnginePauseListener(&FirstListener); // once only
    AddEnginePauseListener(nullptr);

    const WindowId id = window.GetWindowId();
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eFocusLost);
    fixture.Pump();
    // The focus loss has already paused the engine, so this call changes nothing and must not
    // appear in the list.
    SetEnginePaused(true); // a repeated deactivation does nothing
    fixture.mBackend->FeedSimple(id, WindowEvent::Type::eFocusGained);
    fixture.Pump();
    EXPECT_EQ(sPauseCalls, (std::vector<std::string>{"first paused skip 0", "second paused",
                                                     "first resumed skip 4", "second resumed"}))
        << "on a resume the skipped frames are already counted";

    // The list of listeners is not tied to this test, so both are taken out again. One removal is
    // enough for the listener that was added twice.
    RemoveEnginePauseListener(&FirstListener);
    RemoveEnginePauseListener(&SecondListener);
    sPauseCalls.clear();
    // A full pause and resume shows that neither direction still reaches them, and leaves the
    // engine running.
    SetEnginePaused(true);
    SetEnginePaused(false);
    EXPECT_TRUE(sPauseCalls.empty());
}

// A window that survives a restart is shown again as the next life begins, hidden or not.
TEST_F(GameLoopWindowTest, EachLifeShowsTheWindowItKept)
{
    InputWindowFixture fixture;
    GameWindowLife::CreateWindow();
    GameWindow_WTL* window = static_cast<GameWindow_WTL*>(GameWindow::Get());
    ASSERT_NE(window, nullptr);
    const WindowId id = window->GetWindowId();
    fixture.mBackend->ShowWindow(id, SW_HIDE);
    ASSERT_FALSE(fixture.mBackend->IsWindowVisible(id));
    // The same id is still valid afterwards: CreateWindow neither replaces an existing window nor
    // shows it. Showing is left to ShowWindow.
    GameWindowLife::CreateWindow(); // the next life keeps the window as it is
    EXPECT_FALSE(fixture.mBackend->IsWindowVisible(id));
    GameWindowLife::ShowWindow();
    EXPECT_TRUE(fixture.mBackend->IsWindowVisible(id));
    GameWindowLife::DestroyWindow();
    // There is no result to compare; the call just has to return when no window exists.
    GameWindowLife::ShowWindow(); // no window: nothing to show
}
