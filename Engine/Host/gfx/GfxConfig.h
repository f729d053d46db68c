#pragma once
// Which backend Direct3DCreate9 makes, and the settings of the recording backend (capability
// profile, display modes, injected faults). ENGINE_GFX=recording|opengl overrides the
// engine's choice; an OpenGL device that cannot start says so once and records instead.
#include <cstdint>
#include <vector>

#include "Host/gfx/GfxTypes.h"

namespace Host::Gfx
{

enum class Backend
{
    eRecording,
    eOpenGL,
};

enum class CapsProfile
{
    eFull,
    eShaderModel2Only, // vertex and pixel shaders 2.0, one render target, no vertex textures
    eNoDepthTextures,  // no depth-stencil textures of any format
    eNoAti,            // no ATI1/ATI2 textures
    eNoPixelShader2,   // pixel shaders 1.4 only: the engine cannot run
};

struct Faults
{
    // Out of memory once this many objects (textures, surfaces, buffers, shaders) were made
    // by one device; -1 never.
    int32_t mOutOfMemoryAfterCreations = -1;
    bool mFailHardwareVertexProcessing = false;
    bool mFailSoftwareVertexProcessing = false;
    // Reset answers D3DERR_INVALIDCALL while default-pool objects live, as the original does.
    bool mResetFailsWithDefaultPool = true;
    // Every Reset fails.
    bool mFailReset = false;
};

struct RecordingSettings
{
    CapsProfile mProfile = CapsProfile::eFull;
    // Display modes of adapter 0, X8R8G8B8, in enumeration order; the first is current
    // unless mDesktop is set.
    std::vector<D3DDISPLAYMODE> mModes;
    D3DDISPLAYMODE mDesktop;
    Faults mFaults;
    // Direct3DCreate9Ex answers with an Ex interface.
    bool mOfferEx = true;
    // The adapter accepts the depth-bounds format, so the engine sees the depth-bounds
    // capability. The device only mirrors the render states that set the test and its bounds.
    bool mbDepthBounds = false;
    // The device logs its draws, target bindings and clears for tests to read. A game that
    // runs for hours turns this off: nothing reads them and the draw log would grow each frame.
    bool mbKeepLogs = true;
    // The back buffer still holds a frame after its Present, for whoever reads it then. A game
    // that reads a presented frame only after asking for it (KeepPresentedFrame) turns this off,
    // and the OpenGL device may draw the frames nobody asked for straight into the window.
    bool mbKeepPresentedFrames = true;
    // Clears and fills write their texels at once instead of when someone next reads them (tests
    // compare the pictures of both).
    bool mbPaintAtOnce = false;
};

// The backend the engine asks for (ENGINE_GFX still wins).
void SetPreferredBackend(Backend backend);
Backend GetSelectedBackend();
// Settings that the next Direct3DCreate9 takes; ResetRecordingSettings restores the defaults.
RecordingSettings& GetRecordingSettings();
void ResetRecordingSettings();

} // namespace Host::Gfx
