/*
 * Passes overlay requests from the main thread to the render thread and runs the fades around a
 * progress overlay. The request calls find or make an entry, put it on mIncoming and queue
 * commands on it. Step moves incoming entries to mDrawing, carries out their commands, draws them
 * and hands those that are done to mFinished. FrameUpdate takes these back on the main thread and
 * sends them to mIdle or round again. An entry sits in at most one state list at a time, while
 * mpAll links every entry until Destroy; mIncoming, mFinished and the command queues cross threads
 * under locks.
 */
#include "render/frame/OverlayManager.h"

#include <algorithm>

#include "core/Seams.h"
#include "core/MemoryPool.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"

namespace
{
// Null before Create and after Destroy; the static request and step calls test it and then do
// nothing.
OverlayManager* sManager = nullptr;
// Kept outside the manager, so it can be installed before Create and outlives Destroy.
OverlayManager::ObjectFactory sFactory = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sOverlayManagerSeams("OverlayManager", {
    SEAM_VARIABLE("SetObjectFactory", sFactory),
});
} // namespace

void OverlayManager::Create()
{
    if (!sManager)
        sManager = new OverlayManager();
}

// Takes no lock, so the render thread must have stopped stepping before this call.
void OverlayManager::Destroy()
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    sManager = nullptr;
    // mpAll reaches an entry whichever state list it sits in, so those lists need no walk of their
    // own.
    for (Entry* entry = self->mpAll; entry;)
    {
        Entry* next = entry->mpAllNext;
        if (entry->mpObject)
        {
            entry->mpObject->ReleaseResources();
            delete entry->mpObject;
        }
        for (Command* c = entry->mpCommands; c;)
        {
            Command* nextCommand = c->mpNext;
            delete c;
            c = nextCommand;
        }
        delete entry;
        entry = next;
    }
    delete self;
}

OverlayManager* OverlayManager::Get()
{
    return sManager;
}

void OverlayManager::SetObjectFactory(ObjectFactory factory)
{
    sFactory = factory;
}

// The one pair of state links serves all the lists, so the entry must be in none of them here. For
// a list that both threads touch, the caller holds the lock.
void OverlayManager::Append(List& list, Entry* entry)
{
    entry->mpStateNext = nullptr;
    entry->mpStatePrev = list.mpTail;
    if (list.mpTail)
        list.mpTail->mpStateNext = entry;
    else
        list.mpHead = entry;
    list.mpTail = entry;
    ++list.mCount;
}

// The entry must be in this very list, because taking out an end entry moves the list's head or
// tail. The links are cleared so that FindOrCreate can tell an unlinked entry.
void OverlayManager::Remove(List& list, Entry* entry)
{
    if (entry->mpStatePrev)
        entry->mpStatePrev->mpStateNext = entry->mpStateNext;
    else
        list.mpHead = entry->mpStateNext;
    if (entry->mpStateNext)
        entry->mpStateNext->mpStatePrev = entry->mpStatePrev;
    else
        list.mpTail = entry->mpStatePrev;
    entry->mpStatePrev = entry->mpStateNext = nullptr;
    --list.mCount;
}

// Moves entries from the head one by one, which keeps their order and leaves the source empty.
void OverlayManager::AppendList(List& to, List& from)
{
    while (Entry* entry = from.mpHead)
    {
        Remove(from, entry);
        Append(to, entry);
    }
}

OverlayManager::Entry* OverlayManager::FindEntry(const Symbol& name)
{
    for (Entry* entry = mpAll; entry; entry = entry->mpAllNext)
        if (entry->mName == name)
            return entry;
    return nullptr;
}

// Gives an entry that is ready for Activate: an inactive one leaves mIdle first, because Activate
// appends it to mIncoming through the same links. The answer is null for an empty name, a failed
// load, or an unknown name when create is false or no factory is set.
OverlayManager::Entry* OverlayManager::FindOrCreate(const Symbol& name, bool create)
{
    if (name.IsEmpty())
        return nullptr;
    if (Entry* entry = FindEntry(name))
    {
        // A lone idle entry has no neighbours, so the head test is what shows that it is linked.
        if (!entry->mbActive && (entry->mpStatePrev || entry->mpStateNext || mIdle.mpHead == entry))
            Remove(mIdle, entry);
        return entry;
    }
    if (!create || !sFactory)
        return nullptr;
    // The object is made now so that an overlay whose resource cannot be loaded makes no entry.
    R3OverlayDrawable* object = sFactory(name);
    if (!object)
        return nullptr;
    Entry* entry = new Entry();
    entry->mName = name;
    entry->mpObject = object;
    // Entries stay here until Destroy, so pointers to them hold for the manager's lifetime.
    entry->mpAllNext = mpAll;
    mpAll = entry;
    ++mAllCount;
    return entry;
}

void OverlayManager::Activate(Entry* entry)
{
    // An active entry is already on its way through the lists and must not be linked twice.
    if (entry->mbActive)
        return;
    // An entry can be without an object when the factory gave null during a restart; it gets
    // another try here.
    if (!entry->mpObject && sFactory)
        entry->mpObject = sFactory(entry->mName);
    // Resources are prepared before the entry reaches mIncoming, since the render thread may draw
    // it as soon as it is there.
    if (entry->mpObject)
        entry->mpObject->PrepareResources();
    entry->mbActive = true;
    ScopedCriticalSection lock(mIncomingLock);
    Append(mIncoming, entry);
}

void OverlayManager::QueueCommand(Entry* entry, int32_t kind, int32_t intValue, float floatValue)
{
    Command* command = new Command();
    command->mKind = kind;
    // Kind 2 uses the integer side of the union and the other kinds the float side; Step has to
    // read the same side.
    if (kind == 2)
        command->mInt = intValue;
    else
        command->mFloat = floatValue;
    // Appending at the tail keeps a show and a later hide in the order they were asked for. One
    // lock covers the queues of all entries.
    ScopedCriticalSection lock(mCommandLock);
    if (entry->mpLastCommand)
        entry->mpLastCommand->mpNext = command;
    else
        entry->mpCommands = command;
    entry->mpLastCommand = command;
}

void OverlayManager::Show(const Symbol& overlay, int32_t mode)
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    // A hide makes no entry for an overlay that has none yet.
    Entry* entry = self->FindOrCreate(overlay, mode != 2);
    if (!entry)
        return;
    self->Activate(entry);
    // An explicit request ends a running hold, so FrameUpdate does not hide the overlay later on
    // its account.
    entry->mFramesLeft = 0;
    self->QueueCommand(entry, 2, mode, 0.0f);
}

// Gives a known overlay four more rendered frames: FrameUpdate counts 4, 3, 2, 1, 0 and then
// queues a hide. Calling again before that restores 4. It neither makes nor activates an entry.
void OverlayManager::HoldForFrames(const Symbol& overlay)
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    if (Entry* entry = self->FindEntry(overlay))
        entry->mFramesLeft = std::max(entry->mFramesLeft, 4);
}

void OverlayManager::Bump(const Symbol& overlay, float seconds)
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    Entry* entry = self->FindOrCreate(overlay, true);
    if (!entry)
        return;
    self->Activate(entry);
    entry->mFramesLeft = 0;
    self->QueueCommand(entry, 0, 0, seconds);
}

// Shows nothing by itself: Step stores the duration and applies it when a hitch is seen. A stored
// duration above zero keeps the entry in mDrawing, so a later call with 0 lets it leave once it is
// inactive.
void OverlayManager::BumpOnHitch(const Symbol& overlay, float seconds)
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    Entry* entry = self->FindOrCreate(overlay, true);
    if (!entry)
        return;
    self->Activate(entry);
    entry->mFramesLeft = 0;
    self->QueueCommand(entry, 1, 0, seconds);
}

void OverlayManager::FrameUpdate(bool frameRendered)
{
    OverlayManager* self = sManager;
    if (!self)
        return;
    List finished;
    {
        // The swap takes the whole batch, so releasing and remaking objects below does not hold up
        // the render thread.
        ScopedCriticalSection lock(self->mFinishedLock);
        std::swap(finished, self->mFinished);
    }
    List returning;
    while (Entry* entry = finished.mpHead)
    {
        Remove(finished, entry);
        bool hasCommands;
        {
            ScopedCriticalSection lock(self->mCommandLock);
            hasCommands = entry->mpCommands != nullptr;
        }
        // A request may arrive after Step has dropped the entry. It then goes back with its
        // resources still prepared, as an idle entry would leave the request waiting.
        if (hasCommands && !entry->mbRestartRequested)
        {
            Append(returning, entry);
            continue;
        }
        if (entry->mpObject)
            entry->mpObject->ReleaseResources();
        if (entry->mbRestartRequested)
        {
            delete entry->mpObject;
            entry->mpObject = sFactory ? sFactory(entry->mName) : nullptr;
            entry->mbRestartRequested = false;
            if (entry->mpObject)
                entry->mpObject->PrepareResources();
            Append(returning, entry);
        }
        else
        {
            entry->mbActive = false;
            Append(self->mIdle, entry);
        }
    }
    {
        ScopedCriticalSection lock(self->mIncomingLock);
        AppendList(self->mIncoming, returning);
    }
    // Holds count rendered frames, so an update without one leaves the counters alone.
    if (!frameRendered)
        return;
    for (Entry* entry = self->mpAll; entry; entry = entry->mpAllNext)
        if (entry->mFramesLeft > 0 && --entry->mFramesLeft == 0)
            self->QueueCommand(entry, 2, 2, 0.0f);
}

int32_t OverlayManager::RenderStep(RenderFrame* graph, float elapsed, bool, float sinceReceived)
{
    OverlayManager* self = sManager;
    if (!self || !graph)
        return 1;
    return self->Step(graph, elapsed, sinceReceived);
}

// Advances the fade, then runs commands and draws. The level falls in state 1 as the full-screen
// quad closes, rises in 2 as the progress overlay appears, falls in 3 as it goes and rises in 4 as
// the quad opens; 0 is rest. With a fade duration of 0.5 the speed is 2, so an elapsed 0.1 moves
// the level by 0.2 and a full state takes about five steps.
int32_t OverlayManager::Step(RenderFrame* graph, float elapsed, float sinceReceived)
{
    bool fading = false;
    bool fadingIn = false;
    bool finished = false;
    bool noProgressName = false;
    const float step = mFadeSpeed * elapsed;
    switch (mFadeState)
    {
    case 1:
        mFadeLevel -= step;
        fading = true;
        if (mFadeLevel <= 0.0f)
        {
            mFadeLevel = 0.0f;
            mFadeState = 2;
        }
        break;
    case 2:
        mFadeLevel += step;
        fadingIn = true;
        if (mFadeLevel >= 1.0f)
        {
            mFadeState = 0;
            mFadeLevel = 1.0f;
        }
        break;
    case 3:
        noProgressName = mProgressOverlay.IsEmpty();
        mFadeLevel -= step;
        fadingIn = true;
        if (mFadeLevel <= 0.0f)
        {
            mFadeLevel = 0.0f;
            mFadeState = 4;
        }
        break;
    case 4:
        mFadeLevel += step;
        fading = true;
        if (mFadeLevel >= 1.0f)
        {
            finished = true;
            mFadeState = 0;
            mFadeLevel = 1.0f;
        }
        break;
    default:
        break;
    }
    const bool hitch = sinceReceived > 0.5f;
    {
        ScopedCriticalSection lock(mIncomingLock);
        AppendList(mDrawing, mIncoming);
    }
    float fractions[4];
    RenderDevice::GetGameViewportFractions(fractions);
    graph->AddView(fractions);
    graph->AddPass("Progress Overlay");
    // The quad's opacity is the inverse of the level: 0.25 in state 1 or 4 draws it at 0.75.
    if ((fading && mFadeLevel < 1.0f) || noProgressName)
        graph->AddFullscreenQuad(fading ? 1.0f - mFadeLevel : 1.0f);
    graph->AddPass("Overlay Pass");
    int32_t answer = 1;
    List done;
    for (Entry* entry = mDrawing.mpHead; entry;)
    {
        // Read ahead, because Remove clears the entry's links when it leaves the list below.
        Entry* next = entry->mpStateNext;
        bool isProgress = !mProgressOverlay.IsEmpty() && entry->mName == mProgressOverlay;
        Command* commands;
        {
            // Detaches the whole queue, so the lock is not held while the object's methods run.
            ScopedCriticalSection lock(mCommandLock);
            commands = entry->mpCommands;
            entry->mpCommands = entry->mpLastCommand = nullptr;
        }
        R3OverlayDrawable* object = entry->mpObject;
        for (Command* c = commands; c;)
        {
            Command* nextCommand = c->mpNext;
            if (object)
            {
                switch (c->mKind)
                {
                case 0:
                    object->ShowFor(c->mFloat);
                    break;
                case 1:
                    entry->mHitchDuration = c->mFloat;
                    break;
                case 2:
                    if (c->mInt == 0 || c->mInt == 1)
                    {
                        object->SetVisible(true);
                        if (c->mInt == 0 && object->WantsFullscreenFade() && !isProgress)
                        {
                            // States 1 and 4 both show the quad, so a show during an opening turns
                            // it round at its current level, with no jump. From 2 or 3 the quad is
                            // already closed and the overlay starts again from level 0.
                            if (mFadeState == 0)
                            {
                                mFadeLevel = 1.0f;
                                mFadeState = 1;
                            }
                            else if (mFadeState == 1 || mFadeState == 4)
                                mFadeState = 1;
                            else
                            {
                                mFadeLevel = 0.0f;
                                mFadeState = 2;
                            }
                            mFadeSpeed = 1.0f / std::max(object->GetFadeDuration(), 1e-6f);
                            mProgressOverlay = entry->mName;
                            isProgress = true;
                            fading = true;
                        }
                    }
                    else if (object->IsVisible())
                    {
                        if (isProgress)
                        {
                            // A hide mirrors the show: during 1 or 4 the quad opens from where it
                            // is, and during 2 or 3 the overlay goes out from its current level.
                            if (mFadeState == 0)
                            {
                                mFadeLevel = 1.0f;
                                mFadeState = 3;
                            }
                            else if (mFadeState == 1 || mFadeState == 4)
                                mFadeState = 4;
                            else
                                mFadeState = 3;
                        }
                        // The time given here keeps the object active after it turns invisible, so
                        // the entry is not dropped before that time has run out.
                        object->ShowFor(object->GetFadeDuration());
                        object->SetVisible(false);
                    }
                    break;
                case 3:
                    entry->mbRestartRequested = true;
                    break;
                default:
                    break;
                }
            }
            delete c;
            c = nextCommand;
        }
        if (object && hitch && entry->mHitchDuration > 1e-6f)
            object->ShowFor(entry->mHitchDuration);
        float a = 1.0f;
        float b = 0.0f;
        if (isProgress)
        {
            if (fading)
            {
                a = b = 0.0f;
                // Set in the step in which state 4 ends. The name is cleared here and not earlier,
                // because isProgress depends on it through both closing states.
                if (finished && object)
                {
                    object->Reset();
                    mProgressOverlay = Symbol();
                    finished = false;
                }
            }
            else if (fadingIn)
                a = b = mFadeLevel;
            else
                a = b = 1.0f;
            answer = 2;
        }
        if (object)
            object->UpdateAndDraw(graph, elapsed, a, b);
        // A restart also takes the entry out, since the object is remade on the main thread in
        // FrameUpdate.
        if ((entry->mHitchDuration <= 0.0f && (!object || !object->IsActive())) || entry->mbRestartRequested)
        {
            Remove(mDrawing, entry);
            Append(done, entry);
        }
        entry = next;
    }
    {
        ScopedCriticalSection lock(mFinishedLock);
        AppendList(mFinished, done);
    }
    const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    graph->AddView(whole);
    graph->AddPass("Device Overlay");
    {
        ScopedCriticalSection lock(mDeviceOverlayLock);
        if (mDeviceOverlayFlags)
            graph->AddPass("Default Overlay Pass");
    }
    return answer;
}

void OverlayManager::SetDeviceOverlayFlags(uint32_t flags)
{
    ScopedCriticalSection lock(mDeviceOverlayLock);
    mDeviceOverlayFlags = flags;
}
