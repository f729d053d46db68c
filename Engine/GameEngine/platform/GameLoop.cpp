/*
 * Drives the main thread: Application::Run repeats a frame, or a paused pass, followed by the
 * iteration steps, until quit is set. GameLoop::Loop makes one frame from the start, update and
 * end tables that BuildSteps fills, and leaves out the update when the clock gives no game time.
 * Steps added without an action are slots that can be filled through their table. Quit can come
 * from a hidden window, a reset request, RequestQuit or the message pump.
 */
#include "platform/GameLoop.h"

#include "core/MTQueuedAction.h"
#include "core/Seams.h"
#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameWindowLife.h"
#include "platform/GogGalaxy.h"
#include "platform/KRPlatform.h"
#include "platform/PendingSystemMessages.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/DiskCache.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "platform/SteamStore.h"

namespace
{
// The waiting queue holds work other threads block on, so it gets five passes a frame; actions
// retried on a condition get one, ahead of the first of those.
void RunWaitingActions()
{
    MTQueuedAction::RunDueWaiting(GameLoop::kQueuedActionsPerCall);
}

// The frame's deferred pass of property-key callbacks.
void RunPropertyCallbacks()
{
    PropertySet::RunDeferredCallbacks();
}

void UpdateDiskCache()
{
    if (DiskCache* cache = DiskCache::Get())
        cache->Update();
}

void SleepOnThread(uint32_t milliseconds)
{
    Thread::Sleep(milliseconds);
}

Application::FrameHandOver sPausedHandOver = nullptr;
} // namespace

bool Application::sQuit = false;
bool Application::sPaused = false;
EngineMessageSource* Application::sMessageSource = nullptr;
Application::SleepFunction Application::sSleep = SleepOnThread;
uint32_t Application::sMinimumIteration = 0;
uint32_t Application::sLastYield = 0;
// A separate flag, because 0 is a valid millisecond reading and cannot mean "none yet".
bool Application::sHavePausedReading = false;
uint32_t Application::sPausedReading = 0;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sApplicationSeams("Application", {
    SEAM_VARIABLE("SetPausedFrameHandOver", sPausedHandOver),
});

void Application::SetPausedFrameHandOver(FrameHandOver handOver)
{
    sPausedHandOver = handOver;
}

GameLoop& GameLoop::Get()
{
    static GameLoop sLoop;
    return sLoop;
}

GameLoop::GameLoop()
{
    BuildSteps();
}

void GameLoop::BuildSteps()
{
    // Fresh tables, so a rebuild also drops the observer and the actions installed from outside.
    mStart = EngineStepTable();
    mUpdate = EngineStepTable();
    mEnd = EngineStepTable();

    // The event opened here is closed by the last end step, so the frame's records have to be
    // added between the two.
    mStart.Add(kBeginEvent, [] { EventLogger::BeginEvent(__FILE__, __LINE__); });
    // Has to be in the start table, since Loop reads the frame time right after that table to
    // decide on the update.
    mStart.Add(kFrameClock, [] { FrameClock::Tick(); });
    // The saved window mode is applied once, on the third frame of the process; it waits for
    // the preferences and the render device.
    mStart.Add(kWindowMode, GameWindowLife::ApplySavedWindowMode);
    // Playback controllers advance every frame, also with no game time.
    mStart.Add(kPlaybackControllers);

    // The game's update, in its contract order: later steps see what earlier ones did.
    mUpdate.Add("Sound Frame Start");
    mUpdate.Add("Steam", SteamStartupAndPump);
    mUpdate.Add("GOG Galaxy", GalaxyStartupAndPump);
    mUpdate.Add(kConditionalQueuedActions, [] { MTQueuedAction::RunDueConditional(kQueuedActionsPerCall); });
    // The first of five passes of six actions each, so at most 30 waiting actions a frame.
    mUpdate.Add(kQueuedActions, RunWaitingActions);
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    mUpdate.Add("Input Mappers", GameWindowLife::UpdateInputMappers);
    // Repeated so that callbacks deferred during the input mappers run before the scenes.
    // SetAction on this shared name would replace all of these passes at once.
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    mUpdate.Add("Scenes");
    mUpdate.Add("Resolve Attachments");
    mUpdate.Add(kQueuedActions, RunWaitingActions);
    mUpdate.Add("Save Load");
    mUpdate.Add("Scripts");
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    mUpdate.Add("Dialogs");
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    mUpdate.Add("Chores");
    mUpdate.Add("Animation Managers");
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    mUpdate.Add(kQueuedActions, RunWaitingActions);
    mUpdate.Add("Navigation Camera");
    mUpdate.Add("Movers");
    mUpdate.Add("Triggers");
    mUpdate.Add("Periodic");
    mUpdate.Add("Walk Animators");
    mUpdate.Add(kQueuedActions, RunWaitingActions);
    mUpdate.Add("Event Log Store");
    mUpdate.Add("Effect Preload");
    mUpdate.Add("Post Update Script");
    mUpdate.Add(kPropertyCallbacks, RunPropertyCallbacks);
    // Also an iteration step, so completions are still handled while paused or when the update is
    // skipped.
    mUpdate.Add("Job Callbacks", [] {
        GameEngine::CompleteFinishedPrefsSaves();
        ResourceBundle::ProcessCompletions();
    });
    // The end table has this step too, and that pass also happens on frames without game time.
    mUpdate.Add(kDiskCache, UpdateDiskCache);
    mUpdate.Add(kQueuedActions, RunWaitingActions);
    mUpdate.Add("Cloud Transfers", [] {
        if (CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get())
            pQueue->Update();
    });
    mUpdate.Add(kRender, GameWindowLife::RenderStep); // its result becomes the render flag
    mUpdate.Add("Async Load Queue", [] {
        if (AsyncLoadQueue::Exists())
            AsyncLoadQueue::Update();
    });

    mEnd.Add(kRenderEndFrame);
    mEnd.Add(kPendingSystemMessages, [] { PendingSystemMessages::Get().RunPending(); });
    mEnd.Add(kDiskCache, UpdateDiskCache);
    mEnd.Add(kObjectCacheMemoryCheck, [] {
        if (ObjectCache* cache = ObjectCache::Get())
            cache->CheckMemoryEachFrame();
    });
    // Receives the scaled frame time, which is 0 on frames whose update was skipped.
    mEnd.Add(kObjectCacheUpdate, [] {
        if (ObjectCache* cache = ObjectCache::Get())
            cache->Update(FrameClock::GetFrameTime());
    });
    // Comes after the update and the rendering, because it closes the warning count and switches
    // the statistics slot they add to.
    mEnd.Add(kEndFrameCounters, [] { FrameClock::EndFrameCounters(); });
    mEnd.Add(kFrameTimeRecord, [] {
        static const Symbol kFrameTime("Frame Time");
        // The raw step is needed here: at scale 1 the clamped frame time stops at 0.1 and could
        // never pass the 0.5 limit.
        const float raw = FrameClock::GetRawStep();
        if (raw > kLongFrameSeconds)
            EventLogger::AddDataDouble(kFrameTime, static_cast<double>(raw), eEventSeverity_Info, eEventDataMode_Replace);
    });
    mEnd.Add(kFrameRecord, [] {
        static const Symbol kFrame("Frame");
        EventLogger::AddData(kFrame, int64_t(FrameClock::GetFrameNumber()), eEventSeverity_Routine, eEventDataMode_Replace);
        EventLogger::EndEvent();
    });
}

void GameLoop::SetObserver(EngineStepTable::Observer observer, void* context)
{
    mStart.SetObserver(observer, context);
    mUpdate.SetObserver(observer, context);
    mEnd.SetObserver(observer, context);
}

void GameLoop::BeginLife()
{
    // The frame limit, the window query and the handle frame counter carry over from one life to
    // the next.
    mFramesThisLife = 0;
    mWindowVisible = true;
}

bool GameLoop::Loop()
{
    // Cleared first, so a frame that skips the update, and with it Render, does not keep the
    // previous frame's answer.
    mRenderFlag = false;
    // Stepped before any table runs, so handles used during this frame are stamped with its
    // number.
    ++mHandleFrameCounter;
    // Handles stamp this into their records; the object cache ages objects by it.
    ResourceClock::SetFrameNumber(static_cast<int32_t>(mHandleFrameCounter));
    mStart.Run();
    // The frame time is the clock's, read after its tick: clamped, scaled, 0 when dropped.
    if (FrameClock::GetFrameTime() > 0.0f)
        mUpdate.Run();
    mEnd.Run();

    // With a limit of 3 the third frame still runs in full, then hides the window and makes Loop
    // return false.
    ++mFramesThisLife;
    if (mFrameLimit > 0 && mFramesThisLife >= mFrameLimit)
        mWindowVisible = false;
    return IsWindowVisible();
}

void GameLoop::ResetForTests()
{
    BuildSteps();
    mWindowQuery = nullptr;
    mWindowVisible = true;
    mRenderFlag = false;
    mFrameLimit = 0;
    mFramesThisLife = 0;
    mHandleFrameCounter = 0;
}

void Application::Run()
{
    // A quit requested before Run is forgotten here.
    sQuit = false;
    while (!sQuit)
    {
        if (!sPaused)
        {
            if (!GameLoop::Get().Loop())
                sQuit = true;
            else if (GameEngine::IsResetRequested())
                sQuit = true;
        }
        else
        {
            // The render thread keeps drawing the last frame; a paused game keeps the processor
            // mostly idle. The reading is process-wide: the first paused pass measures from its
            // own start.
            if (!sHavePausedReading)
            {
                sPausedReading = FrameClock::ReadMilliseconds();
                sHavePausedReading = true;
            }
            if (sPausedHandOver)
                sPausedHandOver();
            // Read after the hand-over, so time spent there counts: from 1000 to 1010 is 10 ms,
            // below 33, and the pass sleeps 30.
            const uint32_t now = FrameClock::ReadMilliseconds();
            if (now - sPausedReading < kPausedIterationMilliseconds && sSleep)
                sSleep(kPausedSleepMilliseconds);
            // The reading from before the sleep is kept, so the sleep counts towards the next
            // pass: 1010 followed by 1040 gives 30, still below 33, and sleeps again.
            sPausedReading = now;
        }
        // Runs even when the frame above has set quit, so completions and messages get one last
        // turn.
        GetIterationSteps().Run();
    }
}

namespace
{
void BuildIterationSteps(EngineStepTable& table)
{
    table = EngineStepTable();
    table.Add("Platform Update", [] {
        if (KRPlatform* platform = KRPlatform::Get())
            platform->Update();
    });
    table.Add("Job Callbacks", [] {
        GameEngine::CompleteFinishedPrefsSaves();
        ResourceBundle::ProcessCompletions();
    });
    table.Add("System Cursor", GameWindowLife::UpdateSystemCursor);
    // Comes before the pump, so a message that ends an inactive wait is handled in the same
    // iteration.
    table.Add("Yield", [] { Application::Yield(); });
    table.Add("Message Pump", [] { Application::PumpMessages(); });
    table.Add("Idle Handlers");
}
} // namespace

EngineStepTable& Application::GetIterationSteps()
{
    static EngineStepTable sTable;
    static bool sBuilt = false;
    // Built on first use and then kept, so actions put in from outside last until ResetForTests
    // rebuilds the table.
    if (!sBuilt)
    {
        BuildIterationSteps(sTable);
        sBuilt = true;
    }
    return sTable;
}

void Application::Yield()
{
    // Without a message source there is nothing to wait on, so headless runs take this branch too.
    if (!sMessageSource || sMessageSource->IsActive())
    {
        const uint32_t now = FrameClock::ReadMilliseconds();
        const uint32_t took = now - sLastYield;
        // With a floor of 10 ms and 4 ms gone since the last yield this sleeps 6. The comparison
        // also keeps the unsigned subtraction from wrapping.
        if (sSleep)
            sSleep(sMessageSource && took < sMinimumIteration ? sMinimumIteration - took : 0);
        // Read again after the sleep, so the next measurement covers only the work between two
        // yields.
        sLastYield = FrameClock::ReadMilliseconds();
        return;
    }
    const uint32_t start = FrameClock::ReadMilliseconds();
    // The round limit ends the wait even if an injected time source stands still.
    for (int32_t round = 0; round < kInactiveWaitRounds; ++round)
    {
        const uint32_t elapsed = FrameClock::ReadMilliseconds() - start;
        if (elapsed >= kInactiveWaitMilliseconds)
            return;
        // Waits only for the time left: a wait that ends after 40 ms without a message is followed
        // by one of 60 ms.
        if (sMessageSource->WaitMessage(kInactiveWaitMilliseconds - elapsed))
            return;
    }
}

void Application::PumpMessages()
{
    // A pump that succeeds does not clear quit, so an earlier request stands.
    if (sMessageSource && !sMessageSource->PumpMessages())
        sQuit = true;
}

void Application::ResetForTests()
{
    sQuit = false;
    sPaused = false;
    sMessageSource = nullptr;
    sSleep = SleepOnThread;
    sMinimumIteration = 0;
    sLastYield = 0;
    sHavePausedReading = false;
    sPausedReading = 0;
    // The table is refilled in place, so references taken from GetIterationSteps stay valid.
    BuildIterationSteps(GetIterationSteps());
}
