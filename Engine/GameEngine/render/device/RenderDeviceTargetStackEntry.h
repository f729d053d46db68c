#pragma once
// One saved binding of the render device's target stack: the target set and the viewport that
// were current when it was pushed. The device takes it as its nested RenderTargetStackEntry;
// it is kept apart so that containers of it can be described before the device exists.
#include "meta/MetaFwd.h"
#include "render/device/RenderTargetSet.h"
#include "render/device/RenderViewport.h"

struct RenderDeviceTargetStackEntry
{
    RenderDeviceTargetStackEntry() = default;
    RenderDeviceTargetStackEntry(const RenderDeviceTargetStackEntry&) = default;
    RenderDeviceTargetStackEntry& operator=(const RenderDeviceTargetStackEntry&) = default;
    // The entry never owns its targets; leaving the stack drops its bindings.
    ~RenderDeviceTargetStackEntry() { mTargets.ClearTargets(); }

    RenderTargetSet mTargets;
    RenderViewport mViewport;
    // The saved binding was the back buffer with the device's own depth surface.
    bool mbBackBuffer = false;
};

// Described as "RenderDevice::RenderTargetStackEntry": size and lifecycle only.
META_DESCRIBED(RenderDeviceTargetStackEntry);
