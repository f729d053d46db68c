#pragma once
// The OpenGL 3.3 core device on the game window's SDL window. It keeps the recording device's
// mirror (so state, locks and read-backs behave alike) and draws the back buffer with OpenGL:
// clears go to the window's framebuffer with the upper-left origin of the engine, shaders are
// compiled from the GLSL their token streams carry, and Present swaps the window. The
// context is current on whichever thread holds the device; a thread gives it up through
// ReleaseThreadBinding.
#include "Host/gfx/RecordingDevice.h"

namespace Host::Gfx
{

// Null when the window is no OpenGL window or no 3.3 core context can be made.
RecordingDevice* CreateGLDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex);
// Frames that OpenGL devices of this process swapped into their windows.
int64_t GetWindowPresentCount();
// The display server went away (any thread, even inside the display library): no device
// touches its context or window from then on.
void MarkDisplayGone();

} // namespace Host::Gfx
