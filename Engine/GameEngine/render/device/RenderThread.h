#pragma once
// "RenderThread" executes the frames the main thread builds. Four frame records circulate
// through a free, a submitted and a failed queue; the main thread can run three frames ahead
// before SubmitFrame blocks. Only the holder of the device token calls the device.
#include <atomic>
#include <cstdint>

#include "core/CriticalSection.h"
#include "core/LinearHeap.h"
#include "core/Semaphore.h"

class R3RenderResource;
class RenderFrame;
class RenderFrameUpdateList;
class Thread;

class RenderThread
{
public:
    static constexpr int32_t kFrameCount = 4;
    static constexpr int32_t kMaxRetries = 5;
    static constexpr int64_t kMinimumRelease = 32 * 1024 * 1024;
    // The thread's stack: sized for the OpenGL drivers it calls, not for the engine alone.
    static constexpr int32_t kStackBytes = 8 * 1024 * 1024;

    struct Frame
    {
        Frame* mpPrev = nullptr;
        Frame* mpNext = nullptr;
        LinearHeap mHeap{256 * 1024};
        RenderFrameUpdateList* mpUpdates = nullptr;
        RenderFrame* mpGraph = nullptr;
        int32_t mNeededBytes[2] = {0, 0};
        int32_t mMode = 0;
        int32_t mQueue = -1;
        std::atomic<int32_t> mRetries{0};
        int32_t mNumber = 0;
        // The engine frame (the frame clock's number) that handed this frame over.
        int32_t mEngineFrame = 0;
        bool mbGraphBegun = false;
    };

    struct Queue
    {
        int32_t mCount = 0;
        Frame* mpHead = nullptr;
        Frame* mpTail = nullptr;
    };

    // What one render iteration's overlay step is; installed by the overlay manager. Answers
    // 1 (nothing special) or 2 (the overlays cover the screen by themselves).
    using OverlayStep = int32_t (*)(RenderFrame* overlayGraph, float elapsed, bool received, float sinceReceived);
    // The object cache's memory release for failed frames, given the general and render bytes
    // they lacked.
    using MemoryRelease = void (*)(int64_t generalBytes, int64_t renderBytes);

    static void Create();
    static void Shutdown();
    static void SetThreaded(bool threaded);

    static void SubmitFrame();
    // Main thread, while no frame is built (paused): the thread draws the frame it holds again
    // as a frame received, so the window stays painted and the overlays see no hitch.
    static void SubmitLastFrameAgain();
    static void SubmitResourceFlush();
    static void Flush();
    static void ReleaseDevice();
    static bool BeginFrameGraph();
    static void ResubmitFailedFrames();
    // Unthreaded mode: the main thread runs a render iteration on the frame it built (the overlay
    // step, then the frame with the overlays drawn after it, and the present), then starts the
    // next one.
    static void DrawFrameHere();

    static bool Exists();
    static bool IsThreaded();
    static bool IsDeviceThread();
    static CriticalSection* GetDeviceLock(int32_t index);
    static LinearHeap* GetCurrentFrameHeap();
    static RenderFrame* GetCurrentFrameGraph();
    static RenderFrameUpdateList* GetCurrentFrameUpdateList();
    static int32_t GetCurrentFrameNumber();
    static bool IsFrameGraphBegun();
    static void ClearFrameGraphBegun();
    static void RemoveResourceFromPendingFrames(R3RenderResource* resource);

    static void SetOverlayStep(OverlayStep step);
    static void SetMemoryRelease(MemoryRelease release);

    // What the thread does with the frame graphs it carries, the frame room's own code,
    // installed by it at start-up (RenderFrame.cpp): without them no graph is begun.
    struct GraphSteps
    {
        RenderFrame* (*mpCreate)(LinearHeap& heap, int32_t number, RenderFrameUpdateList* updates) = nullptr;
        void (*mpPrepareDefaults)(RenderFrame& graph) = nullptr;
        // Answers whether a present is due.
        bool (*mpExecute)(RenderFrame& graph, RenderFrame* extra) = nullptr;
        void (*mpDiscard)(RenderFrame& graph) = nullptr;
        void (*mpFinish)(RenderFrame& graph) = nullptr;
        bool (*mpIsNoRedisplay)(const RenderFrame& graph) = nullptr;
        RenderFrameUpdateList* (*mpGetUpdates)(const RenderFrame& graph) = nullptr;
    };
    static void SetGraphSteps(const GraphSteps& steps);

    // Figures for tests and the benchmark.
    static int32_t GetInFlight();
    static int32_t GetExecutedFrames();
    static int32_t GetDroppedFrames();
    static int32_t GetRedisplays();
    static int64_t GetLastReleaseRequest();
    // Main thread: whether the device token is held by it.
    static bool MainHoldsDevice();

private:
    RenderThread();
    ~RenderThread();

    static void ThreadMain(void* argument);
    void RenderLoop();
    void ResetFrame(Frame* frame, int32_t mode, int32_t number);
    Frame* AcquireFreeFrame();
    int32_t TakeFailed(Queue& out, bool waitFree);
    void ReleaseMemoryFor(const Queue& frames);
    void QueueSubmitted(Queue& frames);
    void GiveBack(Queue& frames);
    // Frames that failed too often go back to the free queue, each with one console line.
    void DropFrames(Queue& dropped);
    void MainAcquireDevice();
    void MainReleaseDevice();
    void RenderAcquireDevice();
    void RenderReleaseDevice();
    bool ExecuteFrame(Frame* frame, RenderFrame* overlay, int32_t overlayAnswer, bool& failed, bool& postponed,
                      Frame*& held);
    // Builds the iteration's overlay graph in the heap and runs the overlay step on it; null
    // without the step or the graph steps. Called under mOverlayLock.
    static RenderFrame* StepOverlays(LinearHeap& heap, int32_t number, float elapsed, bool received,
                                     float sinceReceived, int32_t& answer);
    // Draws the frame (or, without one, the overlays alone when they cover the screen) with the
    // overlay graph after it, finishes both update lists, presents and runs the end-of-frame upkeep.
    static bool DrawWithOverlay(Frame* toExecute, Frame* frame, RenderFrame* overlay, int32_t overlayAnswer);

    static void Append(Queue& queue, Frame* frame);
    static Frame* PopHead(Queue& queue);
    static void AppendQueue(Queue& to, Queue& from);

    Frame mFrames[kFrameCount];
    LinearHeap mThreadHeap{32 * 1024};
    Frame* mCurrent[kFrameCount] = {};
    int32_t mTop = 0;
    Frame* mpExecuting = nullptr;
    Queue mFree, mFailed, mSubmitted;
    CriticalSection mFreeLock, mFailedLock, mSubmittedLock;
    // The frame the main thread builds is number mNextFrameNumber - 1; the render thread reads
    // it too (resources marked used while a frame executes).
    std::atomic<int32_t> mNextFrameNumber{1};
    Semaphore mSubmittedSemaphore, mFreeSemaphore, mDeviceToken;
    std::atomic<int32_t> mInFlight{0};
    CriticalSection mDeviceLock;
    int32_t mBusy = 0;
    std::atomic<bool> mbRunning{true};
    std::atomic<bool> mbMainWantsDevice{false};
    std::atomic<bool> mbFlushing{false};
    bool mbMainHoldsDevice = true;
    bool mbRenderHoldsDevice = false;
    std::atomic<bool> mbThreaded{true};
    // Held while an overlay step runs: the render thread's and, unthreaded, the main thread's
    // never overlap while the mode changes.
    CriticalSection mOverlayLock;
    // Unthreaded mode, main thread: when the last frame was drawn here, and its number.
    double mLastDrawnHere = 0.0;
    int32_t mLastDrawnNumber = 0;
    Thread* mpThread = nullptr;
};
