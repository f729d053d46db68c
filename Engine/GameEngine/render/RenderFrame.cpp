#include "render/RenderFrame.h"

#include "render/RenderDevice.h"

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
    mbFinished = true;
    return true;
}
