#pragma once
// Pixel moves between device surfaces and memory: copies across pools and formats, reads and
// writes with format conversion. The surface loaders do not know the single-channel block
// format ATI1, so it travels through DXT5 surfaces, whose alpha block has the same layout.
#include <cstdint>

#include "Host/gfx/GfxDevice.h"

int32_t GetSurfaceBlockSize(Host::Gfx::D3DFORMAT format);
void ConvertATI1ToDXT5Surface(Host::Gfx::IDirect3DSurface9* dxt5, Host::Gfx::IDirect3DSurface9* ati1);
void ConvertDXT5ToATI1Surface(Host::Gfx::IDirect3DSurface9* ati1, Host::Gfx::IDirect3DSurface9* dxt5);
// Block rows of 8-byte ATI1 blocks into 16-byte DXT5 blocks (alpha half kept, colour zeroed)
// and back.
void ConvertATI1ToDXT5Blocks(const uint8_t* ati1, uint32_t ati1Pitch, uint8_t* dxt5, uint32_t dxt5Pitch, uint32_t width,
                             uint32_t height);
void ConvertDXT5ToATI1Blocks(const uint8_t* dxt5, uint32_t dxt5Pitch, uint8_t* ati1, uint32_t ati1Pitch, uint32_t width,
                             uint32_t height);
void CopySurface_D3D(Host::Gfx::IDirect3DSurface9* dest, Host::Gfx::IDirect3DSurface9* source);
bool ReadSurface_D3D(Host::Gfx::IDirect3DSurface9* surface, const Host::Gfx::D3DSURFACE_DESC& desc, uint8_t* out,
                     uint32_t rows, uint32_t rowBytes, Host::Gfx::D3DFORMAT format);
bool WriteSurface_D3D(Host::Gfx::IDirect3DSurface9* surface, const Host::Gfx::D3DSURFACE_DESC& desc, const uint8_t* data,
                      uint32_t pitch, Host::Gfx::D3DFORMAT format);
