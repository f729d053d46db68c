#pragma once
// The render device on the recording backend, started the way the render tests need it: each
// step adds to the one before. Call the ones that make the device through ASSERT_NO_FATAL_FAILURE.
#include <gtest/gtest.h>

#include <functional>

#include "Host/gfx/GfxConfig.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "support/ShaderPackage.h"

namespace testsupport
{
// The recording backend chosen with fresh settings (which `adjust` may change before it is chosen)
// and a resource manager for the device to come; no device yet.
inline void UseRecordingBackend(const std::function<void(Host::Gfx::RecordingSettings&)>& adjust = {})
{
    Host::Gfx::ResetRecordingSettings();
    if (adjust)
        adjust(Host::Gfx::GetRecordingSettings());
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    RenderDevice::ResetForTests();
    R3RenderResourceManager::Create();
}

// The recording backend and its device.
inline void StartRecordingDevice(const std::function<void(Host::Gfx::RecordingSettings&)>& adjust = {})
{
    UseRecordingBackend(adjust);
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
}

// The device with the effect tables set up.
inline void StartRecordingEffects()
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingDevice());
    R3EffectTables::Initialize();
}

// The device with the effect tables, the built-in resources and the engine's shader package, so
// that recorded frames can be executed.
inline void StartRecordingRenderer()
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    CreateBuiltInResources();
    ASSERT_NO_FATAL_FAILURE(LoadBuiltShaderPackage());
}
} // namespace testsupport
