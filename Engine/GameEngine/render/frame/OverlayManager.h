#pragma once
// Screen overlays (loading screens, save and hitch indicators): requested on the main thread,
// animated and drawn by the render thread every render iteration, so they keep moving while
// the main thread is blocked. The manager is the hand-over point between the two threads.
#include <cstdint>

#include "core/CriticalSection.h"
#include "meta/Symbol.h"

class RenderFrame;

// The drawable instance of one overlay resource (R3OverlayInstance; tests install fakes). The
// render start-up installs the factory that makes them (none by default).
class R3OverlayDrawable
{
public:
    virtual ~R3OverlayDrawable() = default;
    virtual void PrepareResources() = 0;
    virtual void ReleaseResources() = 0;
    virtual void ShowFor(float seconds) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    // Time left to show or visible.
    virtual bool IsActive() const = 0;
    virtual float GetFadeDuration() const = 0;
    virtual bool WantsFullscreenFade() const = 0;
    virtual void Reset() = 0;
    // Advances by the elapsed seconds and draws into the pass with the opacity pair.
    virtual void UpdateAndDraw(RenderFrame* graph, float elapsed, float opacityA, float opacityB) = 0;
};

// A request for the render thread about one overlay, queued on its entry (kind and value as
// the manager queues them).
struct RenderOverlayCommand
{
    RenderOverlayCommand* mpNext = nullptr;
    int32_t mKind = 0;
    union
    {
        int32_t mInt;
        float mFloat;
    };
};

class OverlayManager
{
public:
    // Makes the object of the overlay resource of that name; null when it cannot be loaded.
    using ObjectFactory = R3OverlayDrawable* (*)(const Symbol& overlay);

    using Command = RenderOverlayCommand;

    struct Entry
    {
        Entry* mpAllNext = nullptr;
        Entry* mpStatePrev = nullptr;
        Entry* mpStateNext = nullptr;
        Symbol mName;
        R3OverlayDrawable* mpObject = nullptr;
        Command* mpCommands = nullptr;
        Command* mpLastCommand = nullptr;
        float mHitchDuration = 0.0f;
        int32_t mFramesLeft = 0;
        bool mbActive = false;
        bool mbRestartRequested = false;
    };

    struct List
    {
        int32_t mCount = 0;
        Entry* mpHead = nullptr;
        Entry* mpTail = nullptr;
    };

    static void Create();
    static void Destroy();
    static OverlayManager* Get();
    static void SetObjectFactory(ObjectFactory factory);

    // Main thread. Mode 0 shows with a fade, 1 shows, 2 hides.
    static void Show(const Symbol& overlay, int32_t mode);
    static void HoldForFrames(const Symbol& overlay);
    static void Bump(const Symbol& overlay, float seconds);
    static void BumpOnHitch(const Symbol& overlay, float seconds);
    static void FrameUpdate(bool frameRendered);

    // Render thread: 1, or 2 when a progress overlay covers the screen by itself.
    static int32_t RenderStep(RenderFrame* graph, float elapsed, bool received, float sinceReceived);

    // Figures for tests.
    int32_t GetFadeState() const { return mFadeState; }
    float GetFadeLevel() const { return mFadeLevel; }
    const Symbol& GetProgressOverlay() const { return mProgressOverlay; }
    int32_t GetEntryCount() const { return mAllCount; }
    Entry* FindEntry(const Symbol& name);
    void SetDeviceOverlayFlags(uint32_t flags);

private:
    Entry* FindOrCreate(const Symbol& name, bool create);
    void Activate(Entry* entry);
    void QueueCommand(Entry* entry, int32_t kind, int32_t intValue, float floatValue);
    static void Append(List& list, Entry* entry);
    static void Remove(List& list, Entry* entry);
    static void AppendList(List& to, List& from);
    int32_t Step(RenderFrame* graph, float elapsed, float sinceReceived);

    Symbol mProgressOverlay;
    int32_t mFadeState = 0;
    float mFadeLevel = 1.0f;
    float mFadeSpeed = 1.0f;
    uint32_t mDeviceOverlayFlags = 0;
    Entry* mpAll = nullptr;
    int32_t mAllCount = 0;
    List mIdle, mDrawing, mIncoming, mFinished;
    CriticalSection mDeviceOverlayLock, mIncomingLock, mFinishedLock, mCommandLock;
};
