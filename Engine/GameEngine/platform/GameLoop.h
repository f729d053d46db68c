#pragma once
#include <cstdint>

#include "platform/EngineSteps.h"

// The main thread's source of window-system messages. Headless runs have none.
class EngineMessageSource
{
public:
    virtual ~EngineMessageSource() = default;
    // Drains what is queued; false when a quit message was met.
    virtual bool PumpMessages() = 0;
    // The game window is the active window or the application is active. An inactive
    // application waits for messages between iterations instead of only yielding.
    virtual bool IsActive() { return true; }
    // Waits until a message is queued or the time is up; true when one is waiting.
    virtual bool WaitMessage(uint32_t /*milliseconds*/) { return false; }
};

// One frame of the engine on the main thread: the frame clock ticks, then three ordered step
// tables run. Each frame is one event of the event logger (seen only when a long frame gives it
// a "Frame Time"). The update table runs only while the frame time is above 0 (time scale 0 or an
// over-long step skip it); the start and end tables run every frame.
class GameLoop
{
public:
    // The frame's steps, in order, by name.
    static constexpr const char kBeginEvent[] = "Begin Event";
    static constexpr const char kFrameClock[] = "Frame Clock";
    static constexpr const char kWindowMode[] = "Window Mode";
    static constexpr const char kPlaybackControllers[] = "Playback Controllers";
    static constexpr const char kPropertyCallbacks[] = "Property Callbacks";
    static constexpr const char kQueuedActions[] = "Queued Actions";
    static constexpr const char kConditionalQueuedActions[] = "Conditional Queued Actions";
    static constexpr const char kRender[] = "Render";
    static constexpr const char kRenderEndFrame[] = "Render End Frame";
    static constexpr const char kPendingSystemMessages[] = "Pending System Messages";
    static constexpr const char kDiskCache[] = "Disk Cache";
    static constexpr const char kObjectCacheMemoryCheck[] = "Object Cache Memory Check";
    static constexpr const char kObjectCacheUpdate[] = "Object Cache Update";
    static constexpr const char kEndFrameCounters[] = "End Frame Counters";
    static constexpr const char kFrameTimeRecord[] = "Frame Time Record";
    static constexpr const char kFrameRecord[] = "Frame Record";

    // A raw step above this is written to the frame's event record.
    static constexpr float kLongFrameSeconds = 0.5f;
    // Queued actions are rationed per call so a burst cannot stall a frame.
    static constexpr int32_t kQueuedActionsPerCall = 6;

    static GameLoop& Get();

    GameLoop();

    EngineStepTable& GetStartSteps() { return mStart; }
    EngineStepTable& GetUpdateSteps() { return mUpdate; }
    EngineStepTable& GetEndSteps() { return mEnd; }
    // One observer for the three tables.
    void SetObserver(EngineStepTable::Observer observer, void* context);

    // One frame; false tells the main loop to stop (the window is gone or hidden).
    bool Loop();

    // The game window as the frame sees it: the frame goes on only while the query answers
    // that the window exists, has a native window and is visible. Without a query (no window
    // made yet) a stand-in is visible from the start of each life until hidden.
    using WindowQuery = bool (*)();
    void SetWindowQuery(WindowQuery query) { mWindowQuery = query; }
    void SetWindowVisible(bool visible) { mWindowVisible = visible; }
    bool IsWindowVisible() const { return mWindowVisible && (!mWindowQuery || mWindowQuery()); }

    // After this many frames of one life the window is hidden, so the loop ends by itself.
    // 0: no limit.
    void SetFrameLimit(int32_t frames) { mFrameLimit = frames < 0 ? 0 : frames; }
    int32_t GetFrameLimit() const { return mFrameLimit; }

    // Start of an engine life: frame count of the life back to 0, window shown.
    void BeginLife();
    int32_t GetFramesThisLife() const { return mFramesThisLife; }
    uint32_t GetHandleFrameCounter() const { return mHandleFrameCounter; }
    bool GetRenderFlag() const { return mRenderFlag; }
    void SetRenderFlag(bool flag) { mRenderFlag = flag; }

    // Back to the state at process start, steps included (tests).
    void ResetForTests();

private:
    void BuildSteps();

    EngineStepTable mStart;
    EngineStepTable mUpdate;
    EngineStepTable mEnd;
    WindowQuery mWindowQuery = nullptr;
    bool mWindowVisible = true;
    bool mRenderFlag = false;
    int32_t mFrameLimit = 0;
    int32_t mFramesThisLife = 0;
    uint32_t mHandleFrameCounter = 0;
};

// The main loop: frames alternate with the message pump until quit is set.
class Application
{
public:
    static void Run();
    // Drains the message source once; a quit message sets quit.
    static void PumpMessages();
    // An inactive application blocks for a message at most this long per iteration, so that
    // job completions and the platform's update still get their turn.
    static constexpr uint32_t kInactiveWaitMilliseconds = 100;
    // Waits that end early without a message are tried again, this many at most.
    static constexpr int32_t kInactiveWaitRounds = 8;

    // Between iterations: while the game window or the application is active, offers the
    // processor to others (a sleep of 0 through the injected sleep); otherwise waits for a
    // message, bounded by kInactiveWaitMilliseconds of the frame clock's time source.
    static void Yield();
    // With a message source (a window), an iteration shorter than this many milliseconds sleeps
    // out the rest instead of only offering the processor: a frame that hands nothing to the
    // render thread (loading, a device reset) then cannot spin a core. 0: no floor.
    static void SetMinimumIterationMilliseconds(uint32_t milliseconds) { sMinimumIteration = milliseconds; }
    static void RequestQuit() { sQuit = true; }
    static void ClearQuit() { sQuit = false; }
    static bool IsQuitRequested() { return sQuit; }

    // While paused no frame runs; messages and job completions still do.
    static void SetPaused(bool paused) { sPaused = paused; }
    static bool IsPaused() { return sPaused; }
    // While paused every iteration hands the render thread its last finished frame again, so the
    // window stays painted and the overlays see frames arriving. Installed by the render side.
    using FrameHandOver = void (*)();
    static void SetPausedFrameHandOver(FrameHandOver handOver);
    // A paused iteration that comes sooner than this after the previous one sleeps kPausedSleepMilliseconds.
    static constexpr uint32_t kPausedIterationMilliseconds = 33;
    static constexpr uint32_t kPausedSleepMilliseconds = 30;

    // Null: no messages (headless).
    static void SetMessageSource(EngineMessageSource* source) { sMessageSource = source; }
    // Milliseconds to sleep while paused; injectable so that tests never really sleep.
    using SleepFunction = void (*)(uint32_t milliseconds);
    static void SetSleepFunction(SleepFunction sleep) { sSleep = sleep; }

    // What every iteration does after the frame, also while paused: platform update, job
    // completions, system cursor, yield, message pump, idle handlers.
    static EngineStepTable& GetIterationSteps();
    // Back to the state at process start (tests).
    static void ResetForTests();

private:
    static bool sQuit;
    static bool sPaused;
    static EngineMessageSource* sMessageSource;
    static SleepFunction sSleep;
    static uint32_t sMinimumIteration;
    static uint32_t sLastYield;
    static bool sHavePausedReading;
    static uint32_t sPausedReading;
};
