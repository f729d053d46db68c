#pragma once
// The recording device for the targets that stream texture data into device surfaces; made
// once per process.
#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"

inline bool FuzzStartRecordingDevice()
{
    static const bool sStarted = [] {
        ThreadContext::InitializeMainThread();
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
        R3RenderResourceManager::Create();
        return RenderDevice::CreateDevice(nullptr);
    }();
    return sStarted;
}

// Streams every surface in and reads each mip of each face back through a lock.
inline void FuzzStreamAndLockAll(R3Texture& texture)
{
    texture.LoadAllSurfacesNow();
    for (uint32_t face = 0; face < texture.GetFaceCount(); ++face)
        for (uint32_t mip = 0; mip < texture.mNumMipLevels && mip < 16; ++mip)
        {
            R3Texture::LockRequest request;
            request.mMip = static_cast<int32_t>(mip);
            request.mFace = static_cast<int32_t>(face);
            request.mbRead = true;
            R3Texture::LockedRegion region;
            if (const uint8_t* data = texture.Lock(region, request))
            {
                volatile uint8_t sink = data[0];
                (void)sink;
                texture.Unlock(region);
            }
        }
}
