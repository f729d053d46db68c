#pragma once
// An overlay that draws nothing, for tests of what the overlay manager and the script functions
// do around it: shown or not, with a fade of its own choosing.
#include "render/frame/R3OverlayData.h"

namespace testsupport {

struct StandInOverlay : R3OverlayDrawable
{
    explicit StandInOverlay(float fadeDuration = 0.0f, bool fullscreenFade = false)
        : mFadeDuration(fadeDuration), mbFullscreenFade(fullscreenFade)
    {
    }
    void PrepareResources() override {}
    void ReleaseResources() override {}
    void ShowFor(float) override {}
    void SetVisible(bool visible) override { mbVisible = visible; }
    bool IsVisible() const override { return mbVisible; }
    bool IsActive() const override { return mbVisible; }
    float GetFadeDuration() const override { return mFadeDuration; }
    bool WantsFullscreenFade() const override { return mbFullscreenFade; }
    void Reset() override {}
    void UpdateAndDraw(RenderFrame*, float, float, float) override {}
    float mFadeDuration;
    bool mbFullscreenFade;
    bool mbVisible = false;
};

} // namespace testsupport
