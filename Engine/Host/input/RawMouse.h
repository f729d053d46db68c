#pragma once
#include <cstdint>

#include "Host/window/WindowBackend.h"

// Raw mouse input as the engine's input code reads it: register once, then each WM_INPUT
// message's lParam names one report of relative motion and button transitions.
namespace Host
{

// Registers the mouse for raw reports on the given backend; answers whether it took.
bool RegisterRawMouseInput(WindowBackend& backend);

// Reads the report a WM_INPUT lParam names. False for a handle that names no report (never
// given out, or too old).
bool GetRawMouseInput(WindowBackend& backend, LPARAM handle, RawMouseInput& out);

// The wheel delta of a report with RI_MOUSE_WHEEL, signed (positive: away from the user).
int32_t GetRawWheelDelta(const RawMouseInput& input);

} // namespace Host
