/*
 * Passes raw mouse registration and reads to the window backend and decodes the wheel delta.
 */
#include "Host/input/RawMouse.h"

namespace Host
{

bool RegisterRawMouseInput(WindowBackend& backend)
{
    backend.RegisterRawMouse(true);
    return backend.IsRawMouseRegistered();
}

bool GetRawMouseInput(WindowBackend& backend, LPARAM handle, RawMouseInput& out)
{
    return backend.GetRawMouseInput(handle, out);
}

int32_t GetRawWheelDelta(const RawMouseInput& input)
{
    if (!(input.usButtonFlags & RI_MOUSE_WHEEL))
        return 0;
    // The unsigned field holds a signed 16-bit value: 0xFF88 becomes -120.
    return static_cast<int16_t>(input.usButtonData);
}

} // namespace Host
