/*
 * Gives the target stack entry's type description its device-scoped name.
 */
#include "render/device/RenderDeviceTargetStackEntry.h"

#include "meta/Meta.h"

META_DESCRIBE(RenderDeviceTargetStackEntry)
{
    b.Name("RenderDevice::RenderTargetStackEntry");
}
