#pragma once
// Pictures of the Xvfb tests: the device's back buffer read back as RGB rows, PNG files, and the
// comparison with a reference under tests/data/render/ (the drawn picture is kept in
// <build>/artefacts/ for a look).
#include "EngineTestPaths.h"
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/device/RenderDevice.h"

namespace testpicture
{
struct Picture
{
    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mRgb;
};

inline bool WritePng(const std::string& path, const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.mWidth);
    image.height = static_cast<png_uint_32>(picture.mHeight);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.mRgb.data(), 0, nullptr) != 0;
}

inline bool ReadPng(const std::string& path, Picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    out.mWidth = static_cast<int>(image.width);
    out.mHeight = static_cast<int>(image.height);
    out.mRgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.mRgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// The back buffer as RGB rows, read through the device (the caller holds the device).
inline Picture ReadBackBuffer()
{
    Picture picture;
    Host::Gfx::IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    Host::Gfx::IDirect3DSurface9* back = nullptr;
    if (!device || device->GetBackBuffer(0, 0, Host::Gfx::D3DBACKBUFFER_TYPE_MONO, &back) != Host::Gfx::D3D_OK)
        return picture;
    Host::Gfx::D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    Host::Gfx::IDirect3DSurface9* copy = nullptr;
    device->CreateOffscreenPlainSurface(desc.Width, desc.Height, Host::Gfx::D3DFMT_A8R8G8B8, Host::Gfx::D3DPOOL_SYSTEMMEM,
                                        &copy, nullptr);
    Host::Gfx::D3DLOCKED_RECT locked;
    if (copy && device->GetRenderTargetData(back, copy) == Host::Gfx::D3D_OK &&
        copy->LockRect(&locked, nullptr, Host::Gfx::D3DLOCK_READONLY) == Host::Gfx::D3D_OK)
    {
        picture.mWidth = static_cast<int>(desc.Width);
        picture.mHeight = static_cast<int>(desc.Height);
        for (int y = 0; y < picture.mHeight; ++y)
            for (int x = 0; x < picture.mWidth; ++x)
            {
                uint32_t argb;
                std::memcpy(&argb,
                            static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * size_t(locked.Pitch) +
                                4 * static_cast<size_t>(x),
                            4);
                picture.mRgb.push_back(static_cast<uint8_t>(argb >> 16));
                picture.mRgb.push_back(static_cast<uint8_t>(argb >> 8));
                picture.mRgb.push_back(static_cast<uint8_t>(argb));
            }
        copy->UnlockRect();
    }
    if (copy)
        copy->Release();
    back->Release();
    return picture;
}

// Keeps the picture in the artefacts folder and answers the largest per-channel difference from
// the reference of that name; -1 when the reference is missing or its size differs.
inline int CompareWithReference(const Picture& picture, const char* name)
{
    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts";
    std::system(("mkdir -p '" + artefacts + "'").c_str());
    WritePng(artefacts + "/" + name, picture);
    Picture reference;
    if (!ReadPng(std::string(ENGINE_TEST_DATA_DIR) + "/render/" + name, reference) || reference.mWidth != picture.mWidth ||
        reference.mHeight != picture.mHeight)
        return -1;
    int worst = 0;
    for (size_t i = 0; i < picture.mRgb.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(picture.mRgb[i]) - static_cast<int>(reference.mRgb[i])));
    return worst;
}
} // namespace testpicture
