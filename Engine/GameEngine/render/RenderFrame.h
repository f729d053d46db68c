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

    // Views and passes by name, as the overlay step and the pass builder add them; a view
    // covers the given fractions of the back buffer (width, height, x, y).
    static constexpr int32_t kMaxPasses = 16;
    void AddView(const float fractions[4]);
    void AddPass(const char* name);
    int32_t GetPassCount() const { return mPassCount; }
    const char* GetPassName(int32_t index) const { return index >= 0 && index < mPassCount ? mPassNames[index] : nullptr; }
    bool HasPass(const char* name) const;
    // A black full-screen quad of the given opacity in the current pass (the fade of the
    // progress overlay); negative when none.
    void AddFullscreenQuad(float opacity) { mQuadOpacity = opacity; }
    float GetFullscreenQuadOpacity() const { return mQuadOpacity; }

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
    const char* mPassNames[kMaxPasses] = {};
    int32_t mPassCount = 0;
    int32_t mViewCount = 0;
    float mQuadOpacity = -1.0f;
};
