/*
 * Draws a frame as a background clear with an optional overlay inside the same scene, and keeps
 * its list of pass names.
 */
#include "render/RenderFrame.h"

#include "render/RenderDevice.h"

#include <cstring>

bool RenderFrame::Execute(RenderFrame* overlay)
{
    if (mbClearsBackBuffer && RenderDevice::IsReady() && RenderDevice::IsUsable())
    {
        RenderDevice::BeginScene();
        const Color background = RenderDevice::GetBackgroundColor();
        RenderClearRecord clear;
        clear.mColor[0] = background.r;
        clear.mColor[1] = background.g;
        clear.mColor[2] = background.b;
        clear.mColor[3] = 1.0f;
        RenderDevice::BindBackBufferAndClear(clear);
        if (overlay)
            overlay->Execute(nullptr);
        RenderDevice::EndScene();
    }
    // Reached even when the device was not ready and nothing was drawn, so the frame still counts
    // as finished.
    mbFinished = true;
    return true;
}

void RenderFrame::AddView(const float[4])
{
    ++mViewCount;
}

void RenderFrame::AddPass(const char* name)
{
    // Passes beyond 16 are dropped silently. Only the pointer is kept, so the name must outlive
    // the frame.
    if (mPassCount < kMaxPasses)
        mPassNames[mPassCount++] = name;
}

bool RenderFrame::HasPass(const char* name) const
{
    for (int32_t i = 0; i < mPassCount; ++i)
        if (std::strcmp(mPassNames[i], name) == 0)
            return true;
    return false;
}
