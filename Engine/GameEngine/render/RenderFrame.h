#pragma once
// A frame's graph: what the render thread draws for it. Until the pass graph exists a frame
// clears the back buffer to the background colour; an overlay graph draws nothing yet.
#include <cstdint>

class LinearHeap;
class RenderFrameUpdateList;

class RenderFrame
{
public:
    RenderFrame(LinearHeap* heap, int32_t frameNumber, RenderFrameUpdateList* updates)
        : mpHeap(heap), mFrameNumber(frameNumber), mpUpdates(updates)
    {
    }

    void PrepareDefaults() { mbClearsBackBuffer = true; }
    void Finish() { mbFinished = true; }
    // Draws the frame, then the overlay graph over it; answers whether a Present is due.
    bool Execute(RenderFrame* overlay);
    void Discard() { mbFinished = true; }

    // A frame so marked is given back after it was drawn instead of kept for redisplay.
    void SetNoRedisplay(bool on) { mbNoRedisplay = on; }
    bool IsNoRedisplay() const { return mbNoRedisplay; }
    int32_t GetFrameNumber() const { return mFrameNumber; }
    RenderFrameUpdateList* GetUpdates() const { return mpUpdates; }
    LinearHeap* GetHeap() const { return mpHeap; }

private:
    LinearHeap* mpHeap;
    int32_t mFrameNumber;
    RenderFrameUpdateList* mpUpdates;
    bool mbClearsBackBuffer = false;
    bool mbFinished = false;
    bool mbNoRedisplay = false;
};
