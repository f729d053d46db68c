/*
 * Drives the engine's start-up, frame loop, reset and shutdown on a fake millisecond timer and
 * checks which steps run, in what order and with what results. Observers record step names as they
 * are reached, and SetAction plants lambdas in named steps to advance time, count calls or ask for
 * a reset. Event log output is captured by a log object that lives on the test's stack. The clock,
 * loop, application and engine keep static state, so the fixture resets them before and after its
 * tests, while the plain tests at the end reset what they need themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Host/window/HostMessageBox.h"
#include "core/MTQueuedAction.h"
#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/SystemMessage.h"

namespace
{
// Fake time in milliseconds. It moves only when a test, a step action or the hand-over callback
// adds to it, so a loop that runs several frames sees zero steps unless something inside the frame
// advances it.
uint32_t sNowMs = 0;
uint32_t FakeMilliseconds()
{
    return sNowMs;
}

// Observer callback: context must point to a live vector of strings. A test has to detach the
// observer before that vector goes out of scope.
void Record(const char* name, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

struct EventEntry
{
    std::string mKind;
    std::string mKey;
    double mValue;
    int32_t mSeverity;
    int32_t mMode;
};

// Flattens every closed event into entries of the keys these tests know, oldest key first.
// The logger must exist before the log registers; engine shutdown takes it down.
struct LoggerUp
{
    LoggerUp() { EventLogger::Initialize(); }
};

// Bases are constructed in the order they are listed, so LoggerUp must stay ahead of EventLog for
// the logger to be up when the EventLog constructor runs.
class RecordingEventLog : private LoggerUp, public EventLog
{
public:

    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        // Entries under other keys are dropped, so a test that looks for a new key must add it
        // here or Count stays at 0.
        static const char* const kKeys[] = {"Frame Time", "Frame", "Engine Shutdown"};
        // Only events holding a "Frame" key group are counted; the shutdown record adds entries
        // without raising mEvents.
        if (pEvent->FindKeyGroup(Symbol("Frame")))
            ++mEvents;
        // An entry whose type is not double is labelled "integer", and its value is read through
        // AsDouble either way.
        for (const EventLoggerEvent::KeyGroup* g = pEvent->mpLastGroup; g; g = g->mpPrev)
            for (const char* key : kKeys)
                if (g->mKey == Symbol(key))
                    for (const EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                        mEntries.push_back({e->mType == eEventValueType_Double ? "double" : "integer", key,
                                            e->AsDouble(), e->mSeverity, 0});
        return 1;
    }

    int Count(const std::string& key) const
    {
        int n = 0;
        for (const EventEntry& e : mEntries)
            n += e.mKey == key ? 1 : 0;
        return n;
    }
    // Returns the first match, or null when there is none, so callers check Count first. The
    // pointer goes into mEntries and may dangle once another event closes and the vector grows.
    const EventEntry* Find(const std::string& key) const
    {
        for (const EventEntry& e : mEntries)
            if (e.mKey == key)
                return &e;
        return nullptr;
    }
    std::vector<EventEntry> mEntries;
    int mEvents = 0; // frame events
};

// These steps run in every frame, as do those of kEndOrder, even when no game time has passed.
const std::vector<std::string> kStartOrder = {"Begin Event", "Frame Clock", "Window Mode", "Playback Controllers"};
// Runs only when the frame has game time. A repeated name is a separate step at its own place:
// "Property Callbacks" occurs six times and "Queued Actions" five, and tests below rely on both
// counts.
const std::vector<std::string> kUpdateOrder = {
    "Sound Frame Start", "Steam", "GOG Galaxy", "Conditional Queued Actions", "Queued Actions", "Property Callbacks",
    "Input Mappers", "Property Callbacks", "Scenes", "Resolve Attachments", "Queued Actions", "Save Load", "Scripts",
    "Property Callbacks", "Dialogs", "Property Callbacks", "Chores", "Animation Managers", "Property Callbacks",
    "Queued Actions", "Navigation Camera", "Movers", "Triggers", "Periodic", "Walk Animators", "Queued Actions",
    "Event Log Store", "Effect Preload", "Post Update Script", "Property Callbacks", "Job Callbacks", "Disk Cache",
    "Queued Actions", "Cloud Transfers", "Render", "Async Load Queue"};
const std::vector<std::string> kEndOrder = {"Render End Frame",          "Pending System Messages",
                                            "Disk Cache",                "Object Cache Memory Check",
                                            "Object Cache Update",       "End Frame Counters",
                                            "Frame Time Record",         "Frame Record"};

// Takes pointers because an initializer list of vectors would copy each one before joining.
std::vector<std::string> Join(std::initializer_list<const std::vector<std::string>*> parts)
{
    std::vector<std::string> all;
    for (const auto* p : parts)
        all.insert(all.end(), p->begin(), p->end());
    return all;
}

class EngineLifeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The time source and the start value are in place before Rebase, so the clock's base is
        // 100000 and the first Frame(n) measures exactly n milliseconds.
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&FakeMilliseconds);
        sNowMs = 100000;
        FrameClock::Rebase();
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        // Replaces the sleep with nothing, so idle passes cost no real time.
        Application::SetSleepFunction([](uint32_t) {});
        GameEngine::ResetForTests();
        // The process-wide services of a life are not this test's business: only the order.
        GameEngine::GetInitializeSteps().ClearActions();
        // Clearing removes the actions but leaves the steps in the tables, so observers still
        // report their names and GetCount is unchanged.
        GameEngine::GetShutdownSteps().ClearActions();
    }
    // Step actions often capture locals of the test body by reference, so they must not run after
    // the body returns. Resetting here as well as in SetUp keeps such leftovers away from whatever
    // runs next.
    void TearDown() override
    {
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
    }

    // One frame after the given step of the fake timer.
    std::vector<std::string> Frame(uint32_t stepMs)
    {
        // The observer is attached for a single Loop call and detached before names is handed
        // back, so nothing keeps a pointer to the local. Loop is called directly, without the
        // engine being started.
        std::vector<std::string> names;
        GameLoop::Get().SetObserver(&Record, &names);
        sNowMs += stepMs;
        GameLoop::Get().Loop();
        GameLoop::Get().SetObserver(nullptr, nullptr);
        return names;
    }
};

TEST_F(EngineLifeTest, FrameRunsItsStepsInContractOrder)
{
    // 4 start steps, 36 update steps and 8 end steps make 48 names in one frame.
    EXPECT_EQ(Frame(16), Join({&kStartOrder, &kUpdateOrder, &kEndOrder}));
}

TEST_F(EngineLifeTest, NoGameTimeRunsOnlyTheAlwaysSteps)
{
    // Three routes lead to a frame time of zero: no step, a step over the 5000 ms limit, and a
    // scale of zero. The update steps are skipped in each, while the start and end steps still
    // run.
    const std::vector<std::string> always = Join({&kStartOrder, &kEndOrder});
    EXPECT_EQ(Frame(0), always) << "a zero step";
    EXPECT_EQ(Frame(6000), always) << "an over-long step counts as no time";
    FrameClock::SetTimeScale(0.0f);
    EXPECT_EQ(Frame(16), always) << "time scale 0";
    FrameClock::SetTimeScale(1.0f);
    // Back at scale 1 the update steps return, so the earlier frames left no lasting stop behind.
    EXPECT_EQ(Frame(16).size(), kStartOrder.size() + kUpdateOrder.size() + kEndOrder.size());
}

TEST_F(EngineLifeTest, FrameClockClampsTheStep)
{
    // Steps above 100 ms are cut to 0.1 s, but beyond 5000 ms they count as 0: 5000 gives 0.1 and
    // 5001 gives 0. Scale then applies: 50 ms at 2 is 0.1, 50 ms at 20 would be 1.0 but is held to
    // 0.5, and a negative scale gives 0.
    struct Case
    {
        uint32_t mStepMs;
        float mScale;
        float mFrameTime;
    } cases[] = {
        {16, 1.0f, 0.016f}, {100, 1.0f, 0.1f},  {250, 1.0f, 0.1f}, {5000, 1.0f, 0.1f},
        {5001, 1.0f, 0.0f}, {50, 20.0f, 0.5f},  {50, -3.0f, 0.0f}, {50, 2.0f, 0.1f},
    };
    for (const Case& c : cases)
    {
        // The clock is not reset between cases; each step is measured from the frame before it.
        FrameClock::SetTimeScale(c.mScale);
        Frame(c.mStepMs);
        EXPECT_NEAR(FrameClock::GetFrameTime(), c.mFrameTime, 1e-5f) << c.mStepMs << " ms at scale " << c.mScale;
        // The raw step is neither clamped nor scaled, so 5001 ms still reads 5.001 s.
        EXPECT_NEAR(FrameClock::GetRawStep(), c.mStepMs * 0.001f, 1e-5f);
    }
}

TEST_F(EngineLifeTest, LongRawStepIsRecordedAsFrameTime)
{
    RecordingEventLog log;
    // A short frame carries only routine data: no one sees it.
    Frame(400);
    EXPECT_EQ(log.mEvents, 0);
    Frame(600);
    // An assertion, not an expectation, because the null result of Find would be dereferenced
    // below.
    ASSERT_EQ(log.Count("Frame Time"), 1);
    const EventEntry* e = log.Find("Frame Time");
    EXPECT_EQ(e->mKind, "double");
    // The record holds the raw step in seconds: 600 ms gives 0.6, although the game's frame time
    // for such a step is cut to 0.1.
    EXPECT_NEAR(e->mValue, 0.6, 1e-6);
    EXPECT_EQ(e->mSeverity, 10);
    EXPECT_EQ(log.Count("Frame"), 1);
    EXPECT_EQ(log.Find("Frame")->mSeverity, 0);
    // Even a dropped step (frame time 0) is recorded, and every frame closes its event.
    Frame(7000);
    // 7000 ms is past the 5000 ms limit, so this frame has no game time, yet it adds a second
    // record. The 400 ms frame never reached the log, which leaves two frame events from three
    // frames.
    EXPECT_EQ(log.Count("Frame Time"), 2);
    EXPECT_EQ(log.mEvents, 2);
    EXPECT_FALSE(EventLogger::HasCurrentEvent());
}

TEST_F(EngineLifeTest, FrameLimitEndsTheLoop)
{
    GameLoop::Get().SetFrameLimit(3);
    int frames = 0;
    // Nothing else moves the clock inside Main. Without these 16 ms the later frames would have a
    // zero step and skip their update steps, this one included.
    GameLoop::Get().GetUpdateSteps().SetAction("Scenes", [&frames] {
        ++frames;
        sNowMs += 16;
    });
    sNowMs += 16;
    RecordingEventLog log;
    EXPECT_EQ(GameEngine::Main(""), 0);
    // The limit counts frames within a life, and the count is still readable after Main has shut
    // the engine down.
    EXPECT_EQ(GameLoop::Get().GetFramesThisLife(), 3);
    EXPECT_EQ(GameEngine::GetLifeCount(), 1);
    EXPECT_FALSE(GameEngine::IsInitialized());
    ASSERT_EQ(log.Count("Engine Shutdown"), 1);
    EXPECT_EQ(log.Find("Engine Shutdown")->mKind, "integer");
    EXPECT_EQ(log.Find("Engine Shutdown")->mSeverity, 10);
}

TEST_F(EngineLifeTest, RunEndStepsFollowTheMainLoopOfEachLife)
{
    GameLoop::Get().SetFrameLimit(1);
    std::vector<std::string> steps;
    GameEngine::GetRunEndSteps().SetObserver(&Record, &steps);
    // The action writes into the same vector as the observer. The observer is called before the
    // action, so "Game Window" comes first and the window's fate right after it.
    GameEngine::GetRunEndSteps().SetAction("Game Window", [&steps] {
        steps.push_back(GameEngine::IsResetRequested() ? "window kept" : "window destroyed");
    });
    GameLoop::Get().GetUpdateSteps().SetAction("Scripts", [] {
        // Only the first life asks for a reset; asking in each life would keep Main from
        // returning.
        if (GameEngine::GetLifeCount() == 1)
            GameEngine::RequestReset();
    });
    // Gives the first frame game time, without which "Scripts" would be skipped and no reset
    // requested.
    sNowMs += 16;
    EXPECT_EQ(GameEngine::Main(""), 0);
    GameEngine::GetRunEndSteps().SetObserver(nullptr, nullptr);
    const std::vector<std::string> life = {"Script Manager Shutdown", "Remove Scenes", "Game Window"};
    // A pending reset is still visible while the run end steps run, which is how the window
    // survives into the second life. The last life has no request, so its window goes.
    std::vector<std::string> expected = life;
    expected.push_back("window kept");
    expected.insert(expected.end(), life.begin(), life.end());
    expected.push_back("window destroyed");
    EXPECT_EQ(steps, expected);
}

TEST_F(EngineLifeTest, RestartRunsANewLifeAndKeepsUserBits)
{
    GameLoop::Get().SetFrameLimit(2);
    // Set before Main, this bit has to outlive both the change of reset kind and the restart. The
    // script reset code goes from 1 to 2 over the same path.
    GameEngine::SetResetUserBit(3, true);
    EXPECT_EQ(GameEngine::GetScriptResetCode(), 1);
    GameLoop::Get().GetUpdateSteps().SetAction("Scripts", [] {
        if (GameEngine::GetLifeCount() == 1)
        {
            GameEngine::SetResetKind(GameEngine::kResetKindScript, true);
            GameEngine::RequestReset();
        }
    });
    sNowMs += 16;
    std::vector<std::string> lifeSteps;
    GameEngine::GetInitializeSteps().SetObserver(&Record, &lifeSteps);
    GameEngine::GetShutdownSteps().SetObserver(&Record, &lifeSteps);
    RecordingEventLog log;
    EXPECT_EQ(GameEngine::Main("-x"), 0);
    GameEngine::GetInitializeSteps().SetObserver(nullptr, nullptr);
    GameEngine::GetShutdownSteps().SetObserver(nullptr, nullptr);

    EXPECT_EQ(GameEngine::GetLifeCount(), 2);
    EXPECT_EQ(GameEngine::GetScriptResetCode(), 2);
    // The mask strips the user bits, since bit 3 is still set in the full code.
    EXPECT_EQ(GameEngine::GetResetCode() & GameEngine::kResetKindMask, GameEngine::kResetKindScript);
    EXPECT_TRUE(GameEngine::GetResetUserBit(3));
    EXPECT_FALSE(GameEngine::IsResetRequested());
    // Only the last life writes the shutdown record.
    EXPECT_EQ(log.Count("Engine Shutdown"), 1);
    // Two full initialise and shutdown passes.
    const int32_t initCount = GameEngine::GetInitializeSteps().GetCount();
    const int32_t shutCount = GameEngine::GetShutdownSteps().GetCount();
    // The observers stay attached across the restart, so both lives add to one list: twice the sum
    // of the two table sizes.
    EXPECT_EQ(static_cast<int32_t>(lifeSteps.size()), 2 * (initCount + shutCount));
    // The command text is seen only while the first life is built.
    EXPECT_FALSE(GameEngine::IsRunningFromCommandLine());
}

TEST_F(EngineLifeTest, InitialiseAndShutdownRunInOrderOnce)
{
    std::vector<std::string> steps;
    GameEngine::GetInitializeSteps().SetObserver(&Record, &steps);
    GameEngine::GetShutdownSteps().SetObserver(&Record, &steps);
    bool seenCommandLine = false;
    // The flag is sampled from inside a step because it holds only during start-up; reading it
    // after Startup would not show that scripts can see it.
    GameEngine::GetInitializeSteps().SetAction("Project Script",
                                               [&seenCommandLine] { seenCommandLine = GameEngine::IsRunningFromCommandLine(); });
    EXPECT_TRUE(GameEngine::Startup("-debug"));
    EXPECT_TRUE(seenCommandLine);
    ASSERT_EQ(steps.size(), static_cast<size_t>(GameEngine::GetInitializeSteps().GetCount()));
    EXPECT_EQ(steps.front(), "Command Text");
    // Find gives a step's position, so these checks pin the relative order and allow other steps
    // in between.
    EXPECT_LT(GameEngine::GetInitializeSteps().Find("Preferences"),
              GameEngine::GetInitializeSteps().Find("Render Device And Window"));
    EXPECT_LT(GameEngine::GetInitializeSteps().Find("Script Manager"),
              GameEngine::GetInitializeSteps().Find("Project Script"));
    EXPECT_EQ(steps.back(), "Main Thread Context");
    EXPECT_NE(GameEngine::GetWallClockStartTime(), 0);

    // A second start-up in the same life does not initialise again.
    steps.clear();
    // Startup reports success when the engine is already up, but runs no step.
    EXPECT_TRUE(GameEngine::Startup(""));
    EXPECT_TRUE(steps.empty());

    GameEngine::Shutdown();
    ASSERT_EQ(steps.size(), static_cast<size_t>(GameEngine::GetShutdownSteps().GetCount()));
    EXPECT_EQ(steps.front(), "Platform Shutdown");
    EXPECT_EQ(steps.back(), "Memory Categories");
    steps.clear();
    GameEngine::Shutdown();
    EXPECT_TRUE(steps.empty()) << "a second shutdown does nothing";
    // Both tables hold a pointer to the local steps vector, so they are detached before it dies.
    GameEngine::GetInitializeSteps().SetObserver(nullptr, nullptr);
    GameEngine::GetShutdownSteps().SetObserver(nullptr, nullptr);
}

TEST_F(EngineLifeTest, StepActionsAreFilledByName)
{
    EngineStepTable& update = GameLoop::Get().GetUpdateSteps();
    int calls = 0;
    // SetAction fills every step of that name and returns how many it found: 6 here, hence 6 calls
    // in one frame. An unknown name returns 0 and is otherwise silent, so a misspelt step shows up
    // only in the return value.
    EXPECT_EQ(update.SetAction("Property Callbacks", [&calls] { ++calls; }), 6);
    EXPECT_EQ(update.SetAction("No Such Step", [] {}), 0);
    Frame(16);
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(update.HasAction("Property Callbacks"));
    // A step without an action still exists and is still reported to observers.
    EXPECT_FALSE(update.HasAction("Chores"));
}

namespace
{
// File-level because Execute takes no arguments; zeroed before each row is run.
int sQueuedRuns = 0;
class CountedAction : public MTQueuedAction
{
public:
    void Execute() override { ++sQueuedRuns; }
};
} // namespace

// Cross-thread work waits in the first queue and gets five passes a frame; conditional work
// (preloads, timers) gets one.
TEST_F(EngineLifeTest, QueuedActionPassesPerFrame)
{
    // This test never calls Startup, so it brings up the main thread context and the queues
    // itself.
    ThreadContext::InitializeMainThread();
    MTQueuedAction::Initialize();
    const struct
    {
        const char* queue;
        MTQueuedActionQueue* (*get)();
        int ran;
    } rows[] = {{"waiting", &MTQueuedActionQueue::GetWaiting, 5 * GameLoop::kQueuedActionsPerCall},
                {"conditional", &MTQueuedActionQueue::GetConditional, GameLoop::kQueuedActionsPerCall}};
    const EngineStepTable& update = GameLoop::Get().GetUpdateSteps();
    for (const auto& row : rows)
    {
        // Both queues are emptied for each row, as the row before leaves actions over that would
        // add to the count.
        MTQueuedActionQueue::GetWaiting()->Clear();
        MTQueuedActionQueue::GetConditional()->Clear();
        // 50 must be at least 5 * kQueuedActionsPerCall, so the constant may be at most 10. Above
        // that the waiting queue would run dry before its fifth pass and the count would fall
        // short.
        for (int i = 0; i < 50; ++i)
            row.get()->Enqueue(MTQRef<MTQueuedAction>(new CountedAction));
        sQueuedRuns = 0;
        // Runs just the queue steps by calling their actions straight from the table, so neither
        // the clock nor other steps matter.
        for (int32_t i = 0; i < update.GetCount(); ++i)
        {
            // Held as a string so that the comparisons below look at the text and not at pointers.
            const std::string name = update.Get(i).mName;
            if (name == GameLoop::kQueuedActions || name == GameLoop::kConditionalQueuedActions)
                update.Get(i).mAction();
        }
        EXPECT_EQ(sQueuedRuns, row.ran) << row.queue;
    }
    MTQueuedAction::Shutdown();
}

TEST_F(EngineLifeTest, FailedApplicationSetUpShowsMessageAndExitsWithOne)
{
    std::vector<std::string> boxes;
    // The sink takes the place of a real box, which would wait for a user. The lambda captures
    // nothing, so the vector travels through the context pointer.
    Host::SetMessageBoxSink(
        [](const char* text, const char* caption, unsigned, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(std::string(caption) + "|" + text);
        },
        &boxes);
    GameEngine::SetApplicationSetup([] { return false; });
    const int code = GameEngine::Main("");
    // Detached before the assertions, because a failing ASSERT returns at once and would leave the
    // sink pointing at a dead vector.
    Host::SetMessageBoxSink(nullptr, nullptr);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Kestrune Games|The application failed to intialize.");
    EXPECT_EQ(GameLoop::Get().GetFramesThisLife(), 0);
}

// A fatal message in the middle of a frame shuts the engine down (the preferences are saved) and
// ends the process with the fatal exit code; the frame never goes on.
TEST_F(EngineLifeTest, FatalSystemMessageShutsDownAndEndsTheProcess)
{
    // In this style the child process runs the test binary afresh up to the statement instead of
    // continuing from a bare fork, which is more dependable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so its step actions and clock change never reach the
    // parent. Should Main return normally, the closing exit(0) gives the wrong code and the test
    // fails. The last argument is matched against the child's stderr.
    EXPECT_EXIT(
        {
            GameEngine::GetShutdownSteps().SetAction("Save Preferences", [] { std::fprintf(stderr, "prefs saved\n"); });
            GameLoop::Get().SetFrameLimit(3);
            GameLoop::Get().GetUpdateSteps().SetAction("Scripts", [] {
                ReportSystemMessage(eSystemMessage_Fatal, __FILE__, __LINE__, "Broken", "lost %d", 3);
                std::fprintf(stderr, "frame went on\n");
            });
            sNowMs += 16;
            GameEngine::Main("");
            std::exit(0);
        },
        ::testing::ExitedWithCode(GameEngine::kFatalExitCode), "prefs saved");
}

TEST_F(EngineLifeTest, QuitMessageEndsTheMainLoop)
{
    // With mLeft at 4, PumpMessages returns true three times (3, 2, 1 left) and false on the
    // fourth. Four frames are expected, so the pass that meets the quit still runs its frame.
    struct QuitAfter : EngineMessageSource
    {
        int mLeft = 4;
        bool PumpMessages() override { return --mLeft > 0; }
    } source;
    Application::SetMessageSource(&source);
    // Run is called without Main, so the life has to be begun by hand. The source is a local and
    // must outlive Run.
    GameLoop::Get().BeginLife();
    Application::Run();
    EXPECT_EQ(GameLoop::Get().GetFramesThisLife(), 4);
    EXPECT_TRUE(Application::IsQuitRequested());
}

// While paused no frame runs: each pass hands the last frame to the render thread again, then
// sleeps when it came less than 33 ms after the previous pass (the first pass measures from its
// own start).
TEST_F(EngineLifeTest, PausedLoopHandsTheLastFrameOverAndSleepsWhenQuick)
{
    struct Case
    {
        uint32_t mHandOverMs; // time the hand-over takes, on the fake clock
        bool mInstalled;
        int mWantHandOvers;
        int mWantSleeps;
    } cases[] = {
        {0, true, 3, 3},   // quick passes all sleep
        {20, true, 3, 3},  // still under 33 ms
        {40, true, 3, 0},  // a slow hand-over needs no sleep
        {0, false, 0, 3},  // no render thread: the loop still idles
    };
    for (const Case& c : cases)
    {
        // The quit request of the previous case would still be set and end the next Run early, so
        // the state is reset for each case.
        Application::ResetForTests();
        GameLoop::Get().ResetForTests();
        struct QuitAfter : EngineMessageSource
        {
            int mLeft = 3;
            bool PumpMessages() override { return --mLeft > 0; }
        } source;
        Application::SetMessageSource(&source);
        // Static because the callbacks are plain functions without captures; they are set anew for
        // each case.
        static int sSleeps;
        static int sHandOvers;
        static uint32_t sHandOverMs;
        sSleeps = 0;
        sHandOvers = 0;
        sHandOverMs = c.mHandOverMs;
        // Counts only requests for exactly 30 ms, so the expected number also checks the length.
        // The fake sleep does not move the clock, so time passes only in the hand-over.
        Application::SetSleepFunction([](uint32_t ms) { sSleeps += ms == 30 ? 1 : 0; });
        // The plus turns the lambda into a function pointer; a bare lambda and nullptr have no
        // common type for the conditional. Adding to the clock makes the hand-over look slow: 20
        // ms is under 33 and sleeps, 40 ms is over and does not.
        Application::SetPausedFrameHandOver(c.mInstalled ? +[] {
            ++sHandOvers;
            sNowMs += sHandOverMs;
        }
                                                         : nullptr);
        Application::SetPaused(true);
        Application::Run();
        Application::SetPaused(false);
        Application::SetPausedFrameHandOver(nullptr);
        EXPECT_EQ(GameLoop::Get().GetFramesThisLife(), 0) << c.mHandOverMs;
        EXPECT_EQ(sHandOvers, c.mWantHandOvers) << c.mHandOverMs;
        EXPECT_EQ(sSleeps, c.mWantSleeps) << c.mHandOverMs;
    }
}

TEST(EngineRunOptionsTest, ReadFromTheEnvironment)
{
    // Headless is on only for "1"; "yes" and "0" leave it off. The limit must be a whole positive
    // number that fits 32 bits: "12x", "-3", an empty text and 999999999999 all give 0.
    struct Case
    {
        const char* mHeadless;
        const char* mLimit;
        bool mWantHeadless;
        int32_t mWantLimit;
    } cases[] = {
        {nullptr, nullptr, false, 0}, {"1", "120", true, 120}, {"0", "5", false, 5},   {"yes", "", false, 0},
        {"1", "-3", true, 0},         {"1", "12x", true, 0},   {"1", "0", true, 0},    {"1", "999999999999", true, 0},
    };
    for (const Case& c : cases)
    {
        // The lambda captures nothing, so the current case reaches it through a static pointer.
        static const Case* sCase;
        sCase = &c;
        const EngineRunOptions o = ReadEngineRunOptions([](const char* name) -> const char* {
            if (std::string(name) == "ENGINE_HEADLESS")
                return sCase->mHeadless;
            if (std::string(name) == "ENGINE_FRAME_LIMIT")
                return sCase->mLimit;
            return nullptr;
        });
        EXPECT_EQ(o.mHeadless, c.mWantHeadless) << (c.mHeadless ? c.mHeadless : "null");
        EXPECT_EQ(o.mFrameLimit, c.mWantLimit) << (c.mLimit ? c.mLimit : "null");
    }
    // A null reader is accepted and gives the defaults.
    EXPECT_FALSE(ReadEngineRunOptions(nullptr).mHeadless);
}

TEST(EngineProcessStateTest, BuildVersionsAndGameName)
{
    // There is no fixture here, so the test clears the engine's static state itself, first and
    // last.
    GameEngine::ResetForTests();
    EXPECT_TRUE(GameEngine::AddBuildVersionInfo(GameEngine::GetEngineVersion()));
    EXPECT_FALSE(GameEngine::AddBuildVersionInfo(GameEngine::GetEngineVersion())) << "duplicate";
    EXPECT_FALSE(GameEngine::AddBuildVersionInfo(""));
    EXPECT_FALSE(GameEngine::AddBuildVersionInfo(nullptr));
    EXPECT_FALSE(GameEngine::AddBuildVersionInfo(std::string(1024, 'v').c_str())) << "overfills the pool";
    int32_t count = 0;
    const char* const* list = GameEngine::GetBuildVersionInfo(&count);
    // The four refused calls left the list untouched: only the first entry is there.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], GameEngine::GetEngineVersion());
    // "yyyy.mm.dd hh:mm:ss" and a 40-digit revision.
    EXPECT_EQ(std::string(list[0]).size(), 10u + 1 + 8 + 1 + 40);

    // The 65th entry is refused even with room in the pool.
    GameEngine::ResetForTests();
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(GameEngine::AddBuildVersionInfo(std::to_string(i).c_str()));
    EXPECT_FALSE(GameEngine::AddBuildVersionInfo("x"));

    GameEngine::SetGameName("Sample");
    EXPECT_STREQ(GameEngine::GetGameName(), "Sample");
    std::string longName(600, 'a');
    longName[510] = '\xC3'; // a two-byte character across the cut
    longName[511] = '\xA9';
    GameEngine::SetGameName(longName.c_str());
    // The name is cut at 511 bytes, which would keep byte 510 (0xC3) without its second half. The
    // cut therefore moves back to the start of that character, leaving 510 letters.
    EXPECT_EQ(std::string(GameEngine::GetGameName()), std::string(510, 'a'));

    // Bit 8 is out of range: setting it is ignored and the reset code keeps its starting value.
    GameEngine::SetResetUserBit(8, true);
    EXPECT_FALSE(GameEngine::GetResetUserBit(8));
    EXPECT_EQ(GameEngine::GetResetCode(), GameEngine::kResetKindFirstStart);
    // With false the kind is added to those already set, giving 0x50; with true it replaces them,
    // so 0x20 stands alone.
    GameEngine::SetResetKind(0x40, false);
    EXPECT_EQ(GameEngine::GetResetCode(), 0x50u);
    GameEngine::SetResetKind(0x20, true);
    EXPECT_EQ(GameEngine::GetResetCode(), 0x20u);
    GameEngine::ResetForTests();
}

} // namespace
