/*
 * Passes frames recorded on the main thread to a render thread that runs their uploads and draws
 * them, or draws them on the main thread when unthreaded. A frame goes from the free queue to
 * mCurrent, then to the submitted queue, and back to free after drawing, or to the failed queue
 * when memory ran out, from where the main thread sends it again. Semaphores count the queued
 * frames and locks guard the links. A single token decides which thread may use the device, so the
 * main thread has to give it up before the render thread can draw.
 */
#include "render/device/RenderThread.h"

#include <algorithm>

#include "core/Seams.h"
#include "core/Console.h"
#include "core/Heap.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "platform/FrameClock.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/ScreenShots.h"
#include "script/JobCallbackQueues.h"

namespace
{
RenderThread* sInstance = nullptr;
Thread* sThread = nullptr;
RenderThread::OverlayStep sOverlayStep = nullptr;
RenderThread::MemoryRelease sMemoryRelease = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sRenderThreadSeams("RenderThread", {
    SEAM_VARIABLE("SetOverlayStep", sOverlayStep),
    SEAM_VARIABLE("SetMemoryRelease", sMemoryRelease),
});
// The code tests mpCreate alone before using the table: without it no graph is made, so the steps
// that work on a graph are not reached. Whoever fills mpCreate has to fill the others as well.
RenderThread::GraphSteps sGraphSteps;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sGraphStepsSeams("RenderThread::GraphSteps", {
    SEAM_MEMBER(sGraphSteps, mpCreate),
    SEAM_MEMBER(sGraphSteps, mpPrepareDefaults),
    SEAM_MEMBER(sGraphSteps, mpExecute),
    SEAM_MEMBER(sGraphSteps, mpDiscard),
    SEAM_MEMBER(sGraphSteps, mpFinish),
    SEAM_MEMBER(sGraphSteps, mpIsNoRedisplay),
    SEAM_MEMBER(sGraphSteps, mpGetUpdates),
});
// Atomic because the render thread and the main thread both touch them. They are not part of the
// instance, so the counts go on across Shutdown and a later Create.
std::atomic<int32_t> sExecuted{0};
std::atomic<int32_t> sDropped{0};
std::atomic<int32_t> sRedisplays{0};
std::atomic<int64_t> sLastRelease{0};

double Seconds()
{
    return static_cast<double>(SystemTimer::GetTicks()) * SystemTimer::GetSecondsPerTick();
}
} // namespace

RenderThread::RenderThread()
{
    // The free count starts at kFrameCount - 1 because frame 0 begins as the current frame and the
    // others as free. The device token starts at 0, so a wait on it blocks until a holder posts
    // it.
    mSubmittedSemaphore.Create(0);
    mFreeSemaphore.Create(kFrameCount - 1);
    mDeviceToken.Create(0);
}

RenderThread::~RenderThread()
{
    // The queues only link frames that live in mFrames, so emptying them frees no memory.
    mFree = mFailed = mSubmitted = Queue();
}

// ---------------------------------------------------------------- queues

void RenderThread::Append(Queue& queue, Frame* frame)
{
    frame->mpNext = nullptr;
    frame->mpPrev = queue.mpTail;
    if (queue.mpTail)
        queue.mpTail->mpNext = frame;
    else
        queue.mpHead = frame;
    queue.mpTail = frame;
    ++queue.mCount;
}

RenderThread::Frame* RenderThread::PopHead(Queue& queue)
{
    Frame* frame = queue.mpHead;
    if (!frame)
        return nullptr;
    queue.mpHead = frame->mpNext;
    if (queue.mpHead)
        queue.mpHead->mpPrev = nullptr;
    else
        queue.mpTail = nullptr;
    frame->mpPrev = frame->mpNext = nullptr;
    --queue.mCount;
    return frame;
}

void RenderThread::AppendQueue(Queue& to, Queue& from)
{
    // The frames are moved one by one from the head, which keeps their order and leaves the source
    // queue empty.
    while (Frame* frame = PopHead(from))
        Append(to, frame);
}

// ---------------------------------------------------------------- life

void RenderThread::Create()
{
    if (sInstance)
        return;
    void* memory = Heap::Allocate(sizeof(RenderThread), alignof(RenderThread));
    if (!memory)
        return;
    RenderThread* instance = new (memory) RenderThread();
    // Starts at 1: frame 0 is kept out of the free queue because it becomes the current frame
    // below.
    for (int32_t i = 1; i < kFrameCount; ++i)
    {
        instance->mFrames[i].mQueue = 0;
        Append(instance->mFree, &instance->mFrames[i]);
    }
    instance->mCurrent[0] = &instance->mFrames[0];
    instance->mTop = 0;
    sInstance = instance;

    ThreadDescription description;
    description.mName = String("RenderThread");
    description.mEntry = &RenderThread::ThreadMain;
    description.mArgument = instance;
    description.mContextId = eThreadContext_RenderThread;
    // The OpenGL driver compiles shaders and draws on this thread, deep in its own code:
    // Mesa's shader compiler alone outgrows a small stack.
    description.mStackSize = kStackBytes;
    description.mTempStackSize = 0x20000;
    description.mPlatformWordB = 2;
    sThread = Thread::Create(description);
    instance->mpThread = sThread;

    instance->ResetFrame(&instance->mFrames[0], 0, 0);
    // The current frame's number is one below this counter, so with frame 0 current the next
    // number is 1. GetCurrentFrameNumber relies on that distance.
    instance->mNextFrameNumber = 1;
}

void RenderThread::Shutdown()
{
    RenderThread* self = sInstance;
    if (!self)
        return;
    // The last recorded frame is sent and waited for while the render thread still runs. After
    // mbRunning is cleared the loop returns at its next wake without looking at the submitted
    // queue.
    SubmitFrame();
    Flush();
    self->mbRunning = false;
    // The token goes back and a count is posted so that the thread wakes wherever it is: waiting
    // for the device when unthreaded, or for a submitted frame otherwise. It then sees mbRunning
    // cleared, releases the device and ends.
    self->MainReleaseDevice();
    self->mSubmittedSemaphore.Post(1);
    if (sThread)
        sThread->Join();
    // The thread released the device on its way out, so this wait ends. The graphs are discarded
    // with the device bound to this thread.
    self->MainAcquireDevice();
    for (Frame& frame : self->mFrames)
    {
        if (frame.mpGraph)
            sGraphSteps.mpDiscard(*frame.mpGraph);
        if (frame.mpUpdates)
            frame.mpUpdates->Finish(); // frames never executed still hold their nodes' handles
    }
    delete sThread;
    sThread = nullptr;
    // Read before the instance is destroyed. Frame numbers handed out stay below this value, so
    // deleting up to one above it covers the frames drawn so far.
    const int32_t lastFrame = self->mNextFrameNumber;
    sInstance = nullptr;
    // Create built the object with placement new in Heap memory, so the destructor is called by
    // hand and the memory goes back to Heap.
    self->~RenderThread();
    Heap::Free(self);
    if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
    {
        manager->ProcessReleasedResources();
        manager->DeleteReleasedResources(static_cast<uint32_t>(lastFrame + 1));
    }
}

void RenderThread::SetThreaded(bool threaded)
{
    RenderThread* self = sInstance;
    if (!self || self->mbThreaded == threaded)
        return;
    // The mode changes with nothing in flight: the current frame is sent and drawn first. Coming
    // from unthreaded, SubmitFrame does nothing and Flush just makes sure this thread holds the
    // device.
    SubmitFrame();
    Flush();
    if (!threaded)
    {
        // The first frame drawn here counts its overlay time from the switch, and lets the
        // resources go that the last frame the thread drew no longer uses.
        self->mLastDrawnHere = Seconds();
        // With a next number of 8, the current frame is 7 and the last one submitted was 6, hence
        // the 2. The maximum keeps the first frames from giving a negative number.
        self->mLastDrawnNumber = std::max(0, self->mNextFrameNumber.load() - 2);
    }
    self->mbThreaded = threaded;
}

void RenderThread::SetOverlayStep(OverlayStep step)
{
    sOverlayStep = step;
}

void RenderThread::SetMemoryRelease(MemoryRelease release)
{
    sMemoryRelease = release;
}

void RenderThread::SetGraphSteps(const GraphSteps& steps)
{
    sGraphSteps = steps;
}

// ---------------------------------------------------------------- device token

void RenderThread::MainAcquireDevice()
{
    // The wish is set before the wait because the render loop gives up the token when it sees this
    // flag. Without it the render thread would keep the device between frames and this wait could
    // last for ever.
    mbMainWantsDevice = true;
    if (!mbMainHoldsDevice)
    {
        mDeviceToken.Wait();
        mbMainHoldsDevice = true;
        RenderDevice::AcquireThreadBinding();
    }
}

void RenderThread::MainReleaseDevice()
{
    mbMainWantsDevice = false;
    if (mbMainHoldsDevice)
    {
        // The thread binding is let go before the token is posted, since the other thread binds
        // the device as soon as its wait returns.
        mbMainHoldsDevice = false;
        RenderDevice::ReleaseThreadBinding();
        mDeviceToken.Post(1);
    }
}

void RenderThread::RenderAcquireDevice()
{
    if (!mbRenderHoldsDevice)
    {
        mDeviceToken.Wait();
        mbRenderHoldsDevice = true;
        RenderDevice::AcquireThreadBinding();
    }
}

void RenderThread::RenderReleaseDevice()
{
    if (mbRenderHoldsDevice)
    {
        mbRenderHoldsDevice = false;
        RenderDevice::ReleaseThreadBinding();
        mDeviceToken.Post(1);
    }
}

void RenderThread::ReleaseDevice()
{
    // Unthreaded, this does nothing: the main thread draws by itself and has to keep the device.
    if (sInstance && sInstance->mbThreaded)
        sInstance->MainReleaseDevice();
}

bool RenderThread::MainHoldsDevice()
{
    return sInstance && sInstance->mbMainHoldsDevice;
}

// ---------------------------------------------------------------- main-thread hand-over

void RenderThread::ResetFrame(Frame* frame, int32_t mode, int32_t number)
{
    // The list's nodes live in the frame heap and may hold job handles: a frame that never
    // finished (one dropped for lack of memory) lets go of them before its heap is reset.
    if (frame->mpUpdates)
        frame->mpUpdates->Finish();
    frame->mHeap.Reset();
    frame->mNumber = number;
    frame->mMode = mode;
    frame->mNeededBytes[0] = frame->mNeededBytes[1] = 0;
    frame->mpGraph = nullptr;
    frame->mbGraphBegun = false;
    // The new list lies in the heap that was just reset, so pointers to the former list or its
    // nodes are dead from here on. Users of mpUpdates test it for null.
    frame->mpUpdates = frame->mHeap.New<RenderFrameUpdateList>(&frame->mHeap, number);
    frame->mRetries = 0;
}

int32_t RenderThread::TakeFailed(Queue& out, bool waitFree)
{
    {
        ScopedCriticalSection lock(mFailedLock);
        // The swap empties the failed queue in one step, so the caller has to pass an empty list;
        // frames already in it would land among the failed ones.
        std::swap(out, mFailed);
    }
    for (Frame* f = out.mpHead; f; f = f->mpNext)
        f->mQueue = -1;
    // The render thread posted one free count for each failed frame without putting it in the free
    // queue. Those counts are taken back here, so that the semaphore again matches the frames that
    // can be had.
    if (waitFree)
        for (int32_t i = 0; i < out.mCount; ++i)
            mFreeSemaphore.Wait();
    if (out.mCount > 0)
        ReleaseMemoryFor(out);
    return out.mCount;
}

// Frames out of memory come back with the bytes they lacked. Memory is freed for them, then
// they are sent again; a frame that keeps failing is dropped after its fifth retry, with one
// line, so it cannot hold the frames behind it back for ever.
void RenderThread::ReleaseMemoryFor(const Queue& frames)
{
    int64_t general = 0;
    int64_t render = 0;
    for (Frame* f = frames.mpHead; f; f = f->mpNext)
    {
        general += f->mNeededBytes[0];
        render += f->mNeededBytes[1];
    }
    // Two frames that each lack 100 general and 50 render bytes give 2 * (200 + 100) = 600, raised
    // to kMinimumRelease if that is larger. This figure is kept for GetLastReleaseRequest; the
    // release step gets the plain sums, 200 and 100.
    sLastRelease = std::max<int64_t>(2 * (general + render), kMinimumRelease);
    if (sMemoryRelease)
        sMemoryRelease(general, render);
}

void RenderThread::QueueSubmitted(Queue& frames)
{
    const int32_t n = frames.mCount;
    if (n == 0)
        return;
    // Raised before the frames can be seen in the queue. The render thread lowers it when it gives
    // a frame back, which could otherwise happen first and take the count below zero.
    mInFlight += n;
    {
        ScopedCriticalSection lock(mSubmittedLock);
        for (Frame* f = frames.mpHead; f; f = f->mpNext)
            f->mQueue = 2;
        AppendQueue(mSubmitted, frames);
    }
    // Posted after the frames are linked, one count a frame, so a count that wakes the render
    // thread finds its frame in the queue.
    mSubmittedSemaphore.Post(n);
}

void RenderThread::GiveBack(Queue& frames)
{
    const int32_t n = frames.mCount;
    if (n == 0)
        return;
    {
        ScopedCriticalSection lock(mFreeLock);
        for (Frame* f = frames.mpHead; f; f = f->mpNext)
            f->mQueue = 0;
        AppendQueue(mFree, frames);
    }
    // The count was read before AppendQueue emptied the list. It is posted after the frames are
    // linked, so a waiter that wakes can find one.
    mFreeSemaphore.Post(n);
}

void RenderThread::DropFrames(Queue& dropped)
{
    while (Frame* f = PopHead(dropped))
    {
        ConsolePrintf("RenderThread: frame %d dropped after %d retries for lack of memory\n", f->mNumber, kMaxRetries);
        ++sDropped;
        // Handed back through GiveBack, which posts the free count that the caller took when it
        // emptied the failed queue. The frame's contents stay until ResetFrame clears them at its
        // next use.
        Queue one;
        Append(one, f);
        GiveBack(one);
    }
}

namespace
{
// Splits the frames that failed too often off a list taken back from the failed queue.
void DropExhausted(RenderThread::Queue& taken, RenderThread::Queue& dropped)
{
    RenderThread::Queue keep;
    while (RenderThread::Frame* f = taken.mpHead)
    {
        taken.mpHead = f->mpNext;
        if (taken.mpHead)
            taken.mpHead->mpPrev = nullptr;
        --taken.mCount;
        f->mpNext = f->mpPrev = nullptr;
        // The count goes up at each try that ran out of memory, the first one included, so a value
        // above kMaxRetries means that this many resends failed as well. Both lists keep the order
        // of the frames, which is the order they are drawn in.
        RenderThread::Queue& to = f->mRetries.load() > RenderThread::kMaxRetries ? dropped : keep;
        f->mpPrev = to.mpTail;
        if (to.mpTail)
            to.mpTail->mpNext = f;
        else
            to.mpHead = f;
        to.mpTail = f;
        ++to.mCount;
    }
    taken = keep;
    if (taken.mCount == 0)
        taken.mpTail = nullptr;
}
} // namespace

RenderThread::Frame* RenderThread::AcquireFreeFrame()
{
    for (;;)
    {
        // A count stands for a frame in the free queue or for one in the failed queue. The free
        // queue is looked at first; when it is empty the count must be traced to the failed
        // frames.
        mFreeSemaphore.Wait();
        {
            ScopedCriticalSection lock(mFreeLock);
            if (Frame* frame = PopHead(mFree))
            {
                frame->mQueue = -1;
                return frame;
            }
        }
        // The count belonged to a failed frame: take the failed frames back and resend them.
        Queue taken;
        {
            ScopedCriticalSection lock(mFailedLock);
            std::swap(taken, mFailed);
        }
        for (Frame* f = taken.mpHead; f; f = f->mpNext)
            f->mQueue = -1;
        // Starts at 1 because the wait at the top of the loop already took the count of one failed
        // frame. With three failed frames, two more counts are taken here.
        for (int32_t i = 1; i < taken.mCount; ++i)
            mFreeSemaphore.Wait();
        if (taken.mCount > 0)
            ReleaseMemoryFor(taken);
        Queue dropped;
        DropExhausted(taken, dropped);
        // Taken when no failed frame is worth sending again. If some are, the dropped frames go to
        // the free queue instead and the next turn of the loop picks one up there.
        if (taken.mCount == 0 && dropped.mCount > 0)
        {
            // The claimed count goes with the first dropped frame, which is handed out here.
            Frame* frame = PopHead(dropped);
            ConsolePrintf("RenderThread: frame %d dropped after %d retries for lack of memory\n", frame->mNumber,
                          kMaxRetries);
            ++sDropped;
            DropFrames(dropped);
            return frame;
        }
        DropFrames(dropped);
        QueueSubmitted(taken);
    }
}

void RenderThread::SubmitFrame()
{
    RenderThread* self = sInstance;
    if (!self || !self->mbThreaded)
        return;
    // While this is raised, SubmitResourceFlush, ResubmitFailedFrames and BeginFrameGraph return
    // at once. That matters when the memory release step or other code called from here reaches
    // them in the middle of a hand-over.
    ++self->mBusy;
    Queue list;
    // Failed frames go into the list first and the current one is appended behind them, so the
    // render thread still draws them in the order they were recorded.
    self->TakeFailed(list, true);
    Queue dropped;
    DropExhausted(list, dropped);
    self->DropFrames(dropped);
    // The token is given up before the frames are queued, so that the render thread can take the
    // device as soon as it wakes.
    self->MainReleaseDevice();
    self->mCurrent[self->mTop]->mEngineFrame = FrameClock::GetFrameNumber();
    Append(list, self->mCurrent[self->mTop]);
    if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
        manager->ProcessReleasedResources();
    self->QueueSubmitted(list);
    // mCurrent is a stack: a frame begun on top of another is sent first and the one below becomes
    // current again, to be sent by a later call. A fresh frame with a new number is needed only at
    // the bottom.
    if (self->mTop > 0)
        --self->mTop;
    else
    {
        Frame* frame = self->AcquireFreeFrame();
        self->ResetFrame(frame, 0, self->mNextFrameNumber++);
        self->mCurrent[0] = frame;
    }
    --self->mBusy;
}

void RenderThread::SubmitLastFrameAgain()
{
    RenderThread* self = sInstance;
    if (!self || !self->mbThreaded)
        return;
    // A wake without a queued frame: the thread redraws the frame it holds.
    self->mSubmittedSemaphore.Post(1);
}

void RenderThread::Flush()
{
    RenderThread* self = sInstance;
    // On the render thread of a threaded instance this would wait for frames that the same thread
    // has yet to finish, so it returns.
    if (!self || (IsDeviceThread() && self->mbThreaded))
        return;
    ++self->mBusy;
    if (self->mbThreaded && self->mInFlight.load() > 0)
    {
        // Set before the wait: the render thread keeps the last drawn frame for redisplay and
        // gives it back when it sees this flag. Without it that frame would stay out and the loop
        // below would not end.
        self->mbFlushing = true;
        self->MainReleaseDevice();
        Queue all;
        // With one current frame, holding the other kFrameCount - 1 means that none is queued,
        // being drawn or held. Failed frames are sent again by AcquireFreeFrame on the way, so
        // they are drawn or dropped before this ends.
        for (int32_t i = 0; i < kFrameCount - 1; ++i)
            Append(all, self->AcquireFreeFrame());
        self->GiveBack(all);
    }
    // Also done when nothing was in flight: the caller has the device after a flush and keeps it
    // until MainReleaseDevice.
    self->MainAcquireDevice();
    self->mbFlushing = false;
    --self->mBusy;
}

void RenderThread::SubmitResourceFlush()
{
    RenderThread* self = sInstance;
    if (!self || self->mBusy > 0)
        return;
    ResubmitFailedFrames();
    if (self->mbThreaded)
    {
        ++self->mBusy;
        Frame* frame = self->AcquireFreeFrame();
        // A frame without a graph, sent so that the render loop makes a turn and deletes released
        // resources. It reuses the current frame's number, so the numbering of the drawn frames
        // has no gap.
        self->ResetFrame(frame, 1, self->mNextFrameNumber - 1);
        if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
            manager->ProcessReleasedResources();
        self->MainReleaseDevice();
        Queue one;
        Append(one, frame);
        self->QueueSubmitted(one);
        --self->mBusy;
    }
    else if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
    {
        manager->ProcessReleasedResources();
        // Unthreaded there is no loop to do it, so the deletion runs right here, with the number
        // of the current frame.
        manager->DeleteReleasedResources(static_cast<uint32_t>(self->mNextFrameNumber - 1));
    }
}

void RenderThread::ResubmitFailedFrames()
{
    RenderThread* self = sInstance;
    if (!self || !self->mbThreaded || self->mBusy != 0)
        return;
    ++self->mBusy;
    Queue list;
    // Like SubmitFrame but without the current frame. It takes nothing from the free queue, and if
    // no frame failed the device stays where it is.
    if (self->TakeFailed(list, true) > 0)
    {
        Queue dropped;
        DropExhausted(list, dropped);
        self->DropFrames(dropped);
        self->MainReleaseDevice();
        if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
            manager->ProcessReleasedResources();
        self->QueueSubmitted(list);
    }
    --self->mBusy;
}

void RenderThread::DrawFrameHere()
{
    RenderThread* self = sInstance;
    // Drawing here works with the single frame at the bottom of the stack; with a nested frame
    // still open nothing is drawn.
    if (!self || self->mbThreaded || self->mTop != 0)
        return;
    Frame* frame = self->mCurrent[0];
    frame->mEngineFrame = FrameClock::GetFrameNumber();
    // The render thread's iteration, in its order, on this thread: the overlays are stepped
    // (every frame drawn here is a frame received), the resources the last frame let go are
    // deleted, the render-thread job callbacks run, then the frame is drawn with the overlays
    // after it. The overlay graph lives in the frame's heap and goes with it.
    const double now = Seconds();
    const float sinceLast = static_cast<float>(now - self->mLastDrawnHere);
    self->mLastDrawnHere = now;
    int32_t overlayAnswer = 1;
    RenderFrame* overlay;
    {
        ScopedCriticalSection lock(self->mOverlayLock);
        overlay = StepOverlays(frame->mHeap, frame->mNumber, sinceLast, true, sinceLast, overlayAnswer);
    }
    if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
        manager->DeleteReleasedResources(static_cast<uint32_t>(self->mLastDrawnNumber));
    if (JobCallbackQueues* queues = JobCallbackQueues::Get())
        queues->RunCallbacks(1);
    // There is no later turn that could try the frame again, so the uploads run in the waiting
    // mode and not in the postponing one the render thread uses.
    if (frame->mpUpdates)
        frame->mpUpdates->Process(frame->mNeededBytes, RenderFrameUpdateList::eMode_Wait);
    DrawWithOverlay(frame, frame, overlay, overlayAnswer);
    ++sExecuted;
    self->mLastDrawnNumber = frame->mNumber;
    // The same frame object is used again under the next number, and none of the queues or their
    // semaphores take part. The reset comes last because the draw still reads from the frame's
    // heap.
    self->ResetFrame(frame, 0, self->mNextFrameNumber++);
}

bool RenderThread::BeginFrameGraph()
{
    RenderThread* self = sInstance;
    if (!self || self->mBusy != 0)
        return false;
    // A second graph begun before the first is submitted gets a frame of its own on top of the
    // stack. The bound keeps mTop inside mCurrent; at the limit the check below answers false.
    if (self->mCurrent[self->mTop]->mpGraph && self->mTop + 1 < kFrameCount)
    {
        ResubmitFailedFrames();
        ++self->mTop;
        Frame* frame = self->AcquireFreeFrame();
        // The nested frame shares the number of the frame under it: with a next number of 8 both
        // are 7.
        self->ResetFrame(frame, 0, self->mNextFrameNumber - 1);
        self->mCurrent[self->mTop] = frame;
    }
    Frame* current = self->mCurrent[self->mTop];
    if (current->mpGraph)
        return false;
    if (!sGraphSteps.mpCreate)
        return false;
    current->mpGraph = sGraphSteps.mpCreate(current->mHeap, current->mNumber, current->mpUpdates);
    if (!current->mpGraph)
        return false;
    // The defaults are prepared before the graph is marked as begun, so IsFrameGraphBegun answers
    // true only once they are in place.
    sGraphSteps.mpPrepareDefaults(*current->mpGraph);
    current->mbGraphBegun = true;
    return true;
}

// ---------------------------------------------------------------- queries

bool RenderThread::Exists()
{
    return sInstance != nullptr;
}

bool RenderThread::IsThreaded()
{
    return sInstance && sInstance->mbThreaded;
}

bool RenderThread::IsDeviceThread()
{
    const int32_t kind = ThreadContext::GetCurrentId();
    // Unthreaded, the main thread does the device work. With no instance the answer falls to the
    // render thread's id, as it does when threaded.
    if (sInstance && !sInstance->mbThreaded)
        return kind == eThreadContext_MainThread;
    return kind == eThreadContext_RenderThread;
}

CriticalSection* RenderThread::GetDeviceLock(int32_t index)
{
    return sInstance && index == 0 ? &sInstance->mDeviceLock : nullptr;
}

LinearHeap* RenderThread::GetCurrentFrameHeap()
{
    return sInstance ? &sInstance->mCurrent[sInstance->mTop]->mHeap : nullptr;
}

RenderFrame* RenderThread::GetCurrentFrameGraph()
{
    return sInstance ? sInstance->mCurrent[sInstance->mTop]->mpGraph : nullptr;
}

RenderFrameUpdateList* RenderThread::GetCurrentFrameUpdateList()
{
    return sInstance ? sInstance->mCurrent[sInstance->mTop]->mpUpdates : nullptr;
}

int32_t RenderThread::GetCurrentFrameNumber()
{
    // Not mCurrent[mTop]: the main thread swaps those frames while the render thread asks.
    return sInstance ? sInstance->mNextFrameNumber.load() - 1 : 0;
}

bool RenderThread::IsFrameGraphBegun()
{
    return sInstance && sInstance->mCurrent[sInstance->mTop]->mbGraphBegun;
}

void RenderThread::ClearFrameGraphBegun()
{
    if (sInstance)
        sInstance->mCurrent[sInstance->mTop]->mbGraphBegun = false;
}

// The submitted queue is appended to by the main thread while this walks it: the walk holds
// the queue's lock.
void RenderThread::RemoveResourceFromPendingFrames(R3RenderResource* resource)
{
    RenderThread* self = sInstance;
    if (!self || (self->mbThreaded && ThreadContext::GetCurrentId() != eThreadContext_RenderThread))
        return;
    // The frame being drawn has left the submitted queue, so it is handled apart. When threaded,
    // mpExecuting is set and cleared by the render thread, which is why other threads were turned
    // away above.
    if (self->mpExecuting && self->mpExecuting->mpUpdates)
        self->mpExecuting->mpUpdates->RemoveResource(resource);
    ScopedCriticalSection lock(self->mSubmittedLock);
    for (Frame* f = self->mSubmitted.mpHead; f; f = f->mpNext)
        if (f->mpUpdates)
            f->mpUpdates->RemoveResource(resource);
}

int32_t RenderThread::GetInFlight()
{
    return sInstance ? sInstance->mInFlight.load() : 0;
}

int32_t RenderThread::GetExecutedFrames()
{
    return sExecuted.load();
}

int32_t RenderThread::GetDroppedFrames()
{
    return sDropped.load();
}

int32_t RenderThread::GetRedisplays()
{
    return sRedisplays.load();
}

int64_t RenderThread::GetLastReleaseRequest()
{
    return sLastRelease.load();
}

// ---------------------------------------------------------------- the render thread

void RenderThread::ThreadMain(void* argument)
{
    static_cast<RenderThread*>(argument)->RenderLoop();
}

void RenderThread::RenderLoop()
{
    // At most one frame waits here for its resources, and at most one drawn frame is held for
    // redisplay. Both are in no queue but still count in mInFlight, so a path that lets go of one
    // has to lower that count.
    Frame* postponed = nullptr;
    Frame* held = nullptr;
    int32_t lastFrameNumber = 0;
    double lastIteration = Seconds();
    double lastReceived = lastIteration;
    for (;;)
    {
        bool received;
        if (postponed)
        {
            // A postponed frame has already used up its submitted count, so waiting on the
            // semaphore would not bring it back. The short sleep paces the tries, and received is
            // set so that the turn runs in full.
            Thread::Sleep(4);
            received = true;
        }
        else
            received = mSubmittedSemaphore.WaitFor(20);

        if (!mbRunning)
        {
            RenderReleaseDevice();
            return;
        }

        const double now = Seconds();
        const double elapsed = now - lastIteration;
        // Without a frame the full turn runs once at least 0.05 s have passed since the last one:
        // a wake after 0.04 s ends here, one after 0.06 s goes on to step the overlays. A
        // submitted frame passes at once.
        if (elapsed < 0.05 && !received)
        {
            // The main thread is in Flush and waits for every frame but its current one. The held
            // frame goes back on this short path too, so the flush does not have to wait for a
            // full turn.
            if (held && mbFlushing)
            {
                Queue back;
                Append(back, held);
                held = nullptr;
                GiveBack(back);
                --mInFlight;
            }
            if (mbMainWantsDevice && mbRenderHoldsDevice)
                RenderReleaseDevice();
            continue;
        }

        if (!mbThreaded)
        {
            // Unthreaded, the main thread steps the overlays and draws: this thread waits for the
            // device until it is handed over again (threaded once more, or shutting down).
            RenderAcquireDevice();
            // Both times start afresh, so the overlays do not get the whole unthreaded stretch as
            // elapsed time once threading is on again.
            lastIteration = lastReceived = Seconds();
            continue;
        }

        lastIteration = now;
        Frame* frame = nullptr;
        if (postponed)
        {
            frame = postponed;
            postponed = nullptr;
        }
        else if (received)
        {
            ScopedCriticalSection lock(mSubmittedLock);
            frame = PopHead(mSubmitted);
            if (frame)
                frame->mQueue = -1;
        }
        // A turn without a new frame runs under the number of the last one drawn, which the
        // overlay's update list and graph are then made with.
        const int32_t iterationNumber = frame ? frame->mNumber : lastFrameNumber;

        // A wake with nothing queued is the last frame handed over again (a paused game).
        int32_t overlayAnswer = 1;
        RenderFrame* overlay = nullptr;
        {
            ScopedCriticalSection lock(mOverlayLock);
            // Switched to unthreaded since the test above: the main thread steps them now.
            if (mbThreaded)
                overlay = StepOverlays(mThreadHeap, iterationNumber, static_cast<float>(elapsed), received,
                                       static_cast<float>(now - lastReceived), overlayAnswer);
        }
        if (received)
            lastReceived = now;

        RenderAcquireDevice();
        // Set before the deletions and callbacks below, since RemoveResourceFromPendingFrames
        // would not find this frame in the submitted queue any more.
        mpExecuting = frame;
        // Takes the number of the last frame that was drawn to the end, not of the one about to be
        // drawn, whose resources are still needed.
        if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
            manager->DeleteReleasedResources(static_cast<uint32_t>(lastFrameNumber));
        if (JobCallbackQueues* queues = JobCallbackQueues::Get())
            queues->RunCallbacks(1);

        bool failed = false;
        bool wasPostponed = false;
        const bool executed = ExecuteFrame(frame, overlay, overlayAnswer, failed, wasPostponed, held);
        if (wasPostponed)
            postponed = frame;

        mpExecuting = nullptr;
        // The device is offered between turns and not inside one, so a main thread that wants it
        // waits for one frame at most.
        if (mbMainWantsDevice && mbRenderHoldsDevice)
            RenderReleaseDevice();

        // A postponed frame is tried again after 4 ms, ahead of anything submitted behind it.
        if (!frame || wasPostponed)
        {
            if (executed)
                ++sRedisplays;
            if (held && mbFlushing)
            {
                Queue back;
                Append(back, held);
                held = nullptr;
                GiveBack(back);
                --mInFlight;
            }
        }
        else if (failed)
        {
            // The frames behind are failed together with this one and queued after it. If they
            // were drawn now, the failed frame would reach the screen after its successors when it
            // is sent again.
            Queue behind;
            {
                ScopedCriticalSection lock(mSubmittedLock);
                std::swap(behind, mSubmitted);
            }
            const int32_t n = behind.mCount;
            // Each frame taken out had posted one count. Counts left over would wake the loop with
            // nothing queued, which it reads as a request to draw the held frame again.
            for (int32_t i = 0; i < n; ++i)
                mSubmittedSemaphore.Wait();
            Queue failedFrames;
            Append(failedFrames, frame);
            AppendQueue(failedFrames, behind);
            {
                ScopedCriticalSection lock(mFailedLock);
                for (Frame* f = failedFrames.mpHead; f; f = f->mpNext)
                    f->mQueue = 1;
                AppendQueue(mFailed, failedFrames);
            }
            // With two frames behind the failed one, three counts are posted and three leave
            // mInFlight. No frame joins the free queue: the counts wake a main thread in
            // AcquireFreeFrame, which then looks in the failed queue.
            mFreeSemaphore.Post(n + 1);
            mInFlight -= n + 1;
        }
        else
        {
            lastFrameNumber = frame->mNumber;
            ++sExecuted;
            Queue back;
            // The former held frame is let go once a newer one has been drawn. With 6 held and 7
            // drawn, 6 goes back and 7 is held.
            if (held && held != frame)
                Append(back, held);
            held = nullptr;
            // A frame that must not be shown twice, or one drawn during a flush, is not held. It
            // goes back with the former held frame, so up to two frames are returned here.
            if ((frame->mpGraph && sGraphSteps.mpIsNoRedisplay(*frame->mpGraph)) || mbFlushing)
                Append(back, frame);
            else
                held = frame;
            const int32_t n = back.mCount;
            GiveBack(back);
            mInFlight -= n;
        }
        // The overlay graph and its update list lie in this heap. It is reset at the end of the
        // turn, after the draw has used them.
        mThreadHeap.Reset();
    }
}

bool RenderThread::ExecuteFrame(Frame* frame, RenderFrame* overlay, int32_t overlayAnswer, bool& failed,
                                bool& postponed, Frame*& held)
{
    if (frame && frame->mpUpdates)
    {
        const int32_t result = frame->mpUpdates->Process(frame->mNeededBytes, RenderFrameUpdateList::eMode_Postpone);
        if (result == RenderFrameUpdateList::eApply_OutOfMemory)
        {
            // DropExhausted reads this count on the main thread when the frame comes back, and
            // Process has left the lacking bytes in mNeededBytes for ReleaseMemoryFor.
            ++frame->mRetries;
            failed = true;
            return false;
        }
        if (result == RenderFrameUpdateList::eApply_NotReady)
        {
            // Nothing of it is drawn now: the iteration goes on as one without a frame, so the
            // held frame or the overlays stay on the screen while it waits.
            postponed = true;
            // Clearing it also keeps DrawWithOverlay from finishing the frame's update list, which
            // the next try still needs.
            frame = nullptr;
        }
    }
    // Without a new frame the held one is drawn again under the overlays; it stays held.
    Frame* toExecute = frame;
    // The held frame is redrawn for the answer 1 alone. With 2 it is left out, so that
    // DrawWithOverlay can draw the overlay graph by itself.
    if (!toExecute && overlayAnswer == 1)
        toExecute = held;
    return DrawWithOverlay(toExecute, frame, overlay, overlayAnswer);
}

RenderFrame* RenderThread::StepOverlays(LinearHeap& heap, int32_t number, float elapsed, bool received,
                                        float sinceReceived, int32_t& answer)
{
    // The answer stays 1 when there is no overlay graph or no step installed, so a turn without a
    // new frame then redraws the held one.
    answer = 1;
    RenderFrameUpdateList* updates = heap.New<RenderFrameUpdateList>(&heap, number);
    RenderFrame* overlay = sGraphSteps.mpCreate ? sGraphSteps.mpCreate(heap, number, updates) : nullptr;
    if (!overlay)
        return nullptr;
    if (sOverlayStep)
        answer = sOverlayStep(overlay, elapsed, received, sinceReceived);
    // The graph is finished after the step has added to it and before it is handed on for drawing.
    sGraphSteps.mpFinish(*overlay);
    return overlay;
}

bool RenderThread::DrawWithOverlay(Frame* toExecute, Frame* frame, RenderFrame* overlay, int32_t overlayAnswer)
{
    bool overlayTakesPart = overlay != nullptr;
    RenderFrameUpdateList* overlayUpdates = overlay ? sGraphSteps.mpGetUpdates(*overlay) : nullptr;
    if (overlay)
    {
        int32_t unused[2] = {0, 0};
        // The overlay lives for this one turn and cannot be tried again later, so its uploads are
        // waited for. If they still do not get done, the frame is drawn without it.
        if (overlayUpdates &&
            overlayUpdates->Process(unused, RenderFrameUpdateList::eMode_Wait) != RenderFrameUpdateList::eApply_Done)
            overlayTakesPart = false;
    }
    bool presentDue = false;
    if (toExecute)
        ScreenShots::BeforeFrame(toExecute->mNumber);
    // A frame's graph takes the overlay along. Without one, the answer 2 draws the overlay graph
    // alone, and otherwise the unused overlay is discarded.
    if (toExecute && toExecute->mpGraph)
        presentDue = sGraphSteps.mpExecute(*toExecute->mpGraph, overlayTakesPart ? overlay : nullptr);
    else if (overlayTakesPart && overlayAnswer == 2)
        presentDue = sGraphSteps.mpExecute(*overlay, nullptr);
    else if (overlay)
        sGraphSteps.mpDiscard(*overlay);
    if (overlayUpdates)
    {
        overlayUpdates->FinishTextureUses(overlayUpdates->GetFrameNumber());
        overlayUpdates->Finish();
    }
    // Tests the new frame and not the one drawn: when the held frame is redrawn, frame is null,
    // because the held frame's list was already finished after its first draw.
    if (frame && frame->mpUpdates)
    {
        frame->mpUpdates->FinishTextureUses(frame->mNumber);
        frame->mpUpdates->Finish();
    }
    // The graph's execution decides whether there is something to show; without it neither the
    // swap nor the step after it for screen shots runs.
    if (presentDue)
    {
        RenderDevice::Present();
        if (toExecute)
            ScreenShots::AfterPresent(toExecute->mNumber, toExecute->mEngineFrame);
    }
    // Runs for a redrawn held frame too, under that frame's own number, and also when nothing was
    // presented.
    if (toExecute)
        RenderDevice::EndFrameUpkeep(static_cast<uint32_t>(toExecute->mNumber));
    return presentDue;
}
