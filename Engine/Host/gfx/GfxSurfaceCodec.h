#pragma once
// Texel conversion between the device formats and four floats (r, g, b, a in 0..1), block
// decoding of the compressed formats, and the fills that Clear and ColorFill make.
#include <cstddef>
#include <cstdint>

#include "Host/gfx/GfxTypes.h"

namespace Host::Gfx
{

// Plain formats: one texel. False for a format without a conversion.
bool DecodeTexel(D3DFORMAT format, const uint8_t* texel, float rgba[4]);
bool EncodeTexel(D3DFORMAT format, const float rgba[4], uint8_t* texel);
// Block formats: sixteen texels of one 4x4 block, row by row.
bool DecodeBlock(D3DFORMAT format, const uint8_t* block, float rgba[16][4]);

uint32_t PackARGB(const float rgba[4]);
void UnpackARGB(uint32_t argb, float rgba[4]);

// Fills the rectangle (clipped to the surface) with the colour given as A8R8G8B8.
void FillRect(D3DFORMAT format, uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height, const RECT& rect,
              uint32_t argb);
void FillDepth(D3DFORMAT format, uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height, const RECT& rect,
               bool setDepth, float depth, bool setStencil, uint32_t stencil);

} // namespace Host::Gfx
