/*
 * Turns texels of many formats into four floats (red, green, blue, alpha) and back, and builds
 * surface fills and copies on that. The two D3DX loads check their arguments, wrap the source
 * memory in a SourceView and hand over to CopyInto, which either copies raw rows or decodes and
 * encodes texel by texel. Fills clip their rectangle first, then repeat one prepared texel or
 * merge bits under a mask. No state is kept between calls, and rows are found by pitch, so the
 * given memory has to cover the whole surface.
 */
#include "Host/gfx/GfxSurfaceCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/gfx/GfxDevice.h"

namespace Host::Gfx
{

namespace
{
// Maps the largest code to exactly 1.0: with 5 bits, 31 gives 1.0 and 0 gives 0.0.
float Unit(uint32_t value, uint32_t bits)
{
    return static_cast<float>(value) / static_cast<float>((1u << bits) - 1u);
}

// The reverse of Unit: clamps to 0..1 and rounds to the nearest code. With 8 bits, 0.5 becomes
// 127.5 + 0.5 = 128, and 1.7 becomes 255.
uint32_t Quantise(float value, uint32_t bits)
{
    // In double: in float, 1.0 x (2^24 - 1) + 0.5 rounds up to 2^24 and a full depth wraps to 0.
    const double clamped = std::clamp(static_cast<double>(value), 0.0, 1.0);
    return static_cast<uint32_t>(clamped * static_cast<double>((1u << bits) - 1u) + 0.5);
}

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1;
    const int32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    float value;
    // Exponent 0 means zero or a subnormal, which has no hidden leading bit. Exponent 31 is
    // infinity or NaN. Otherwise the hidden bit 0x400 is put back: 0x3C00 has exponent 15, so it
    // is 1024 x 2^-10 = 1.0.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return sign ? -value : value;
}

uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    // Moves the exponent from the float bias of 127 to the half bias of 15. The tests below then
    // use the half's range: 1 to 30 is normal, 31 and up is infinity, 0 and down is subnormal or
    // zero.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFF;
    // Tested before the range check so that a NaN stays a NaN; the extra mantissa bit keeps it
    // from turning into infinity.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00);
    if (exponent <= 0)
    {
        // Values below 2^-25 round to a zero that keeps its sign. Larger ones become subnormals:
        // 2^-24 has exponent -9 here, so 0x800000 is shifted by 10 to 0x2000, and rounding gives
        // mantissa 1.
        if (exponent < -10)
            return static_cast<uint16_t>(sign);
        const uint32_t m = (mantissa | 0x800000) >> (1 - exponent);
        return static_cast<uint16_t>(sign | ((m + 0x1000) >> 13));
    }
    // Added, not or'ed: a mantissa that rounds up carries into the exponent (1.99999 is 2, not 1).
    return static_cast<uint16_t>(sign | ((static_cast<uint32_t>(exponent) << 10) + ((mantissa + 0x1000) >> 13)));
}

// Goes through memcpy because texel rows are plain bytes with no promise of alignment for T.
template <class T>
T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Writes three floats only, so DecodeTexel can pass its four-float array and keep the alpha it set
// beforehand.
void Rgb565(uint16_t c, float out[3])
{
    out[0] = Unit((c >> 11) & 0x1F, 5);
    out[1] = Unit((c >> 5) & 0x3F, 6);
    out[2] = Unit(c & 0x1F, 5);
}

// Decodes the 8-byte colour block: two 5:6:5 end colours, then sixteen 2-bit palette indices with
// texel 0 in the lowest bits. It writes all four channels, so callers with separate alpha have to
// store theirs afterwards.
void DecodeColourBlock(const uint8_t* block, bool allowTransparent, float rgba[16][4])
{
    const uint16_t c0 = Load<uint16_t>(block);
    const uint16_t c1 = Load<uint16_t>(block + 2);
    float palette[4][4];
    Rgb565(c0, palette[0]);
    Rgb565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 1.0f;
    // The order of the end colours selects the mode. With c0 above c1 the palette has two blends
    // at thirds; otherwise it has one halfway colour and transparent black. Formats that carry
    // their own alpha pass false and get the four-colour form whatever the order.
    if (c0 > c1 || !allowTransparent)
    {
        for (int i = 0; i < 3; ++i)
        {
            palette[2][i] = (2.0f * palette[0][i] + palette[1][i]) / 3.0f;
            palette[3][i] = (palette[0][i] + 2.0f * palette[1][i]) / 3.0f;
        }
        palette[2][3] = palette[3][3] = 1.0f;
    }
    else
    {
        for (int i = 0; i < 3; ++i)
        {
            palette[2][i] = (palette[0][i] + palette[1][i]) / 2.0f;
            palette[3][i] = 0.0f;
        }
        palette[2][3] = 1.0f;
        palette[3][3] = 0.0f;
    }
    const uint32_t indices = Load<uint32_t>(block + 4);
    for (int t = 0; t < 16; ++t)
        std::memcpy(rgba[t], palette[(indices >> (2 * t)) & 3], sizeof(float) * 4);
}

// The interpolated single-channel block of DXT5 alpha and ATI1/ATI2.
void DecodeChannelBlock(const uint8_t* block, float out[16])
{
    const float a0 = block[0] / 255.0f;
    const float a1 = block[1] / 255.0f;
    float values[8] = {a0, a1};
    // The order of the two end values selects the mode here too. With 255 and 0 there are six
    // steps between them, and values[2] is 6/7. With the first not above the second there are four
    // steps, and the last two entries are fixed at 0 and 1.
    if (block[0] > block[1])
        for (int i = 1; i < 7; ++i)
            values[i + 1] = (static_cast<float>(7 - i) * a0 + static_cast<float>(i) * a1) / 7.0f;
    else
    {
        for (int i = 1; i < 5; ++i)
            values[i + 1] = (static_cast<float>(5 - i) * a0 + static_cast<float>(i) * a1) / 5.0f;
        values[6] = 0.0f;
        values[7] = 1.0f;
    }
    // Gathers the six index bytes into one 48-bit number, since 3-bit indices cross byte borders:
    // texel 2 takes bits 6 to 8, from two bytes.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int t = 0; t < 16; ++t)
        out[t] = values[(bits >> (3 * t)) & 7];
}
} // namespace

// Alpha goes to the top byte and blue to the lowest: opaque red {1, 0, 0, 1} gives 0xFFFF0000.
uint32_t PackARGB(const float rgba[4])
{
    return (Quantise(rgba[3], 8) << 24) | (Quantise(rgba[0], 8) << 16) | (Quantise(rgba[1], 8) << 8) | Quantise(rgba[2], 8);
}

void UnpackARGB(uint32_t argb, float rgba[4])
{
    rgba[0] = Unit((argb >> 16) & 0xFF, 8);
    rgba[1] = Unit((argb >> 8) & 0xFF, 8);
    rgba[2] = Unit(argb & 0xFF, 8);
    rgba[3] = Unit(argb >> 24, 8);
}

// Reads one texel as red, green, blue, alpha. Channels the format lacks keep the defaults set
// first, black and opaque. False means a format with no case here, block and depth formats among
// them, and the output then holds just those defaults.
bool DecodeTexel(D3DFORMAT format, const uint8_t* p, float rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
        UnpackARGB(Load<uint32_t>(p), rgba);
        return true;
    case D3DFMT_X8R8G8B8:
        // The unused byte may hold anything, so it is forced to full before unpacking and alpha
        // reads as 1.
        UnpackARGB(Load<uint32_t>(p) | 0xFF000000u, rgba);
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    {
        const uint32_t v = Load<uint32_t>(p);
        rgba[0] = Unit(v & 0xFF, 8);
        rgba[1] = Unit((v >> 8) & 0xFF, 8);
        rgba[2] = Unit((v >> 16) & 0xFF, 8);
        rgba[3] = format == D3DFMT_A8B8G8R8 ? Unit(v >> 24, 8) : 1.0f;
        return true;
    }
    case D3DFMT_R8G8B8:
        // In memory blue comes first and red last.
        rgba[2] = Unit(p[0], 8);
        rgba[1] = Unit(p[1], 8);
        rgba[0] = Unit(p[2], 8);
        return true;
    case D3DFMT_R5G6B5:
        Rgb565(Load<uint16_t>(p), rgba);
        return true;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
    {
        const uint16_t v = Load<uint16_t>(p);
        rgba[0] = Unit((v >> 10) & 0x1F, 5);
        rgba[1] = Unit((v >> 5) & 0x1F, 5);
        rgba[2] = Unit(v & 0x1F, 5);
        rgba[3] = format == D3DFMT_A1R5G5B5 ? static_cast<float>(v >> 15) : 1.0f;
        return true;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    {
        const uint16_t v = Load<uint16_t>(p);
        rgba[0] = Unit((v >> 8) & 0xF, 4);
        rgba[1] = Unit((v >> 4) & 0xF, 4);
        rgba[2] = Unit(v & 0xF, 4);
        rgba[3] = format == D3DFMT_A4R4G4B4 ? Unit(v >> 12, 4) : 1.0f;
        return true;
    }
    case D3DFMT_A2R10G10B10:
    {
        const uint32_t v = Load<uint32_t>(p);
        rgba[0] = Unit((v >> 20) & 0x3FF, 10);
        rgba[1] = Unit((v >> 10) & 0x3FF, 10);
        rgba[2] = Unit(v & 0x3FF, 10);
        rgba[3] = Unit(v >> 30, 2);
        return true;
    }
    case D3DFMT_A8:
        rgba[3] = Unit(p[0], 8);
        return true;
    case D3DFMT_L8:
        rgba[0] = rgba[1] = rgba[2] = Unit(p[0], 8);
        return true;
    case D3DFMT_A8L8:
        rgba[0] = rgba[1] = rgba[2] = Unit(p[0], 8);
        rgba[3] = Unit(p[1], 8);
        return true;
    case D3DFMT_L16:
        rgba[0] = rgba[1] = rgba[2] = Unit(Load<uint16_t>(p), 16);
        return true;
    case D3DFMT_G16R16:
    {
        const uint32_t v = Load<uint32_t>(p);
        rgba[0] = Unit(v & 0xFFFF, 16);
        rgba[1] = Unit(v >> 16, 16);
        return true;
    }
    case D3DFMT_A16B16G16R16:
        for (int i = 0; i < 4; ++i)
            rgba[i] = Unit(Load<uint16_t>(p + 2 * i), 16);
        return true;
    case D3DFMT_R16F:
        rgba[0] = HalfToFloat(Load<uint16_t>(p));
        return true;
    case D3DFMT_G16R16F:
        rgba[0] = HalfToFloat(Load<uint16_t>(p));
        rgba[1] = HalfToFloat(Load<uint16_t>(p + 2));
        return true;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i)
            rgba[i] = HalfToFloat(Load<uint16_t>(p + 2 * i));
        return true;
    case D3DFMT_R32F:
        // Float formats are passed through unscaled, so values outside 0..1 survive a copy between
        // them.
        rgba[0] = Load<float>(p);
        return true;
    case D3DFMT_G32R32F:
        rgba[0] = Load<float>(p);
        rgba[1] = Load<float>(p + 4);
        return true;
    case D3DFMT_A32B32G32R32F:
        for (int i = 0; i < 4; ++i)
            rgba[i] = Load<float>(p + 4 * i);
        return true;
    default:
        return false;
    }
}

// The counterpart of DecodeTexel, with the same set of formats; a format added to one needs its
// case in the other for copies to work both ways. Integer formats clamp through Quantise, float
// formats do not. On false nothing has been written.
bool EncodeTexel(D3DFORMAT format, const float rgba[4], uint8_t* p)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
        Store<uint32_t>(p, PackARGB(rgba));
        return true;
    case D3DFMT_X8R8G8B8:
        // The unused bits are written as ones in the X formats, so the stored texel does not
        // depend on the alpha passed in.
        Store<uint32_t>(p, PackARGB(rgba) | 0xFF000000u);
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        Store<uint32_t>(p, Quantise(rgba[0], 8) | (Quantise(rgba[1], 8) << 8) | (Quantise(rgba[2], 8) << 16) |
                               ((format == D3DFMT_A8B8G8R8 ? Quantise(rgba[3], 8) : 0xFFu) << 24));
        return true;
    case D3DFMT_R8G8B8:
        p[0] = static_cast<uint8_t>(Quantise(rgba[2], 8));
        p[1] = static_cast<uint8_t>(Quantise(rgba[1], 8));
        p[2] = static_cast<uint8_t>(Quantise(rgba[0], 8));
        return true;
    case D3DFMT_R5G6B5:
        Store<uint16_t>(p, static_cast<uint16_t>((Quantise(rgba[0], 5) << 11) | (Quantise(rgba[1], 6) << 5) |
                                                 Quantise(rgba[2], 5)));
        return true;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
        // One bit of alpha is left, so rounding makes 0.5 and above opaque and anything lower
        // transparent.
        Store<uint16_t>(p, static_cast<uint16_t>(((format == D3DFMT_A1R5G5B5 ? Quantise(rgba[3], 1) : 1u) << 15) |
                                                 (Quantise(rgba[0], 5) << 10) | (Quantise(rgba[1], 5) << 5) |
                                                 Quantise(rgba[2], 5)));
        return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        Store<uint16_t>(p, static_cast<uint16_t>(((format == D3DFMT_A4R4G4B4 ? Quantise(rgba[3], 4) : 0xFu) << 12) |
                                                 (Quantise(rgba[0], 4) << 8) | (Quantise(rgba[1], 4) << 4) |
                                                 Quantise(rgba[2], 4)));
        return true;
    case D3DFMT_A2R10G10B10:
        Store<uint32_t>(p, (Quantise(rgba[3], 2) << 30) | (Quantise(rgba[0], 10) << 20) | (Quantise(rgba[1], 10) << 10) |
                               Quantise(rgba[2], 10));
        return true;
    case D3DFMT_A8:
        p[0] = static_cast<uint8_t>(Quantise(rgba[3], 8));
        return true;
    case D3DFMT_L8:
        // Luminance is taken from red alone, with no weighting of green and blue. Grey input,
        // which is what DecodeTexel gives for the luminance formats, comes back unchanged.
        p[0] = static_cast<uint8_t>(Quantise(rgba[0], 8));
        return true;
    case D3DFMT_A8L8:
        p[0] = static_cast<uint8_t>(Quantise(rgba[0], 8));
        p[1] = static_cast<uint8_t>(Quantise(rgba[3], 8));
        return true;
    case D3DFMT_L16:
        Store<uint16_t>(p, static_cast<uint16_t>(Quantise(rgba[0], 16)));
        return true;
    case D3DFMT_G16R16:
        Store<uint32_t>(p, Quantise(rgba[0], 16) | (Quantise(rgba[1], 16) << 16));
        return true;
    case D3DFMT_A16B16G16R16:
        for (int i = 0; i < 4; ++i)
            Store<uint16_t>(p + 2 * i, static_cast<uint16_t>(Quantise(rgba[i], 16)));
        return true;
    case D3DFMT_R16F:
        Store<uint16_t>(p, FloatToHalf(rgba[0]));
        return true;
    case D3DFMT_G16R16F:
        Store<uint16_t>(p, FloatToHalf(rgba[0]));
        Store<uint16_t>(p + 2, FloatToHalf(rgba[1]));
        return true;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i)
            Store<uint16_t>(p + 2 * i, FloatToHalf(rgba[i]));
        return true;
    case D3DFMT_R32F:
        Store<float>(p, rgba[0]);
        return true;
    case D3DFMT_G32R32F:
        Store<float>(p, rgba[0]);
        Store<float>(p + 4, rgba[1]);
        return true;
    case D3DFMT_A32B32G32R32F:
        for (int i = 0; i < 4; ++i)
            Store<float>(p + 4 * i, rgba[i]);
        return true;
    default:
        return false;
    }
}

// Decodes a 4 x 4 block into sixteen texels, row by row from the top left. The caller supplies the
// whole block: 8 bytes for DXT1 and ATI1, 16 for the others.
bool DecodeBlock(D3DFORMAT format, const uint8_t* block, float rgba[16][4])
{
    switch (format)
    {
    case D3DFMT_DXT1:
        DecodeColourBlock(block, true, rgba);
        return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
        DecodeColourBlock(block + 8, false, rgba);
        // Explicit alpha, 4 bits a texel in the first 8 bytes, low half first: texel 5 is the high
        // half of byte 2. It replaces the 1.0 that the colour block wrote.
        for (int t = 0; t < 16; ++t)
            rgba[t][3] = Unit((block[t / 2] >> (4 * (t & 1))) & 0xF, 4);
        return true;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    {
        // Colour is decoded first because it also writes alpha, which the interpolated values then
        // replace.
        DecodeColourBlock(block + 8, false, rgba);
        float alpha[16];
        DecodeChannelBlock(block, alpha);
        for (int t = 0; t < 16; ++t)
            rgba[t][3] = alpha[t];
        return true;
    }
    case D3DFMT_ATI1:
    {
        float red[16];
        DecodeChannelBlock(block, red);
        for (int t = 0; t < 16; ++t)
        {
            // The single channel is spread over red, green and blue, so it reads as grey like L8.
            rgba[t][0] = rgba[t][1] = rgba[t][2] = red[t];
            rgba[t][3] = 1.0f;
        }
        return true;
    }
    case D3DFMT_ATI2:
    {
        float x[16], y[16];
        DecodeChannelBlock(block, x);
        DecodeChannelBlock(block + 8, y);
        for (int t = 0; t < 16; ++t)
        {
            rgba[t][0] = x[t];
            rgba[t][1] = y[t];
            rgba[t][2] = 0.0f;
            rgba[t][3] = 1.0f;
        }
        return true;
    }
    default:
        return false;
    }
}

namespace
{
// The rectangle clipped to the surface; false when nothing of it is left.
bool ClipToSurface(const RECT& rect, uint32_t width, uint32_t height, RECT& out)
{
    out.left = std::max(rect.left, 0);
    out.top = std::max(rect.top, 0);
    out.right = std::min(rect.right, static_cast<int32_t>(width));
    out.bottom = std::min(rect.bottom, static_cast<int32_t>(height));
    return out.left < out.right && out.top < out.bottom;
}

// Every texel of the rectangle gets the same bytes: the first row is built by doubling, the
// others are copies of it.
void FillTexels(uint8_t* bits, uint32_t pitch, const RECT& r, const uint8_t* texel, uint32_t texelBytes)
{
    // The rectangle has to be clipped and not empty, since the first texel is written without a
    // test.
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * texelBytes;
    uint8_t* first = bits + static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * texelBytes;
    std::memcpy(first, texel, texelBytes);
    for (size_t done = texelBytes; done < rowBytes;)
    {
        // A step is never longer than what is already filled, so source and target do not overlap,
        // as memcpy requires. Five texels of 4 bytes grow from 4 to 8 to 16 to 20 bytes.
        const size_t step = std::min(done, rowBytes - done);
        std::memcpy(first + done, first, step);
        done += step;
    }
    for (int32_t y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(first + static_cast<size_t>(y - r.top) * pitch, first, rowBytes);
}
} // namespace

// Fills the part of the rectangle that lies on the surface with one colour. Depth formats, the
// NULL format and formats without a texel size or an encoder are left untouched, and the caller is
// not told.
void FillRect(D3DFORMAT format, uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height, const RECT& rect,
              uint32_t argb)
{
    const uint32_t texelBytes = FormatTexelBytes(format);
    if (texelBytes == 0 || IsDepthFormat(format) || format == D3DFMT_NULL)
        return;
    RECT r;
    if (!ClipToSurface(rect, width, height, r))
        return;
    float rgba[4];
    UnpackARGB(argb, rgba);
    // Sixteen bytes hold the widest texel, four 32-bit floats.
    uint8_t texel[16];
    if (!EncodeTexel(format, rgba, texel))
        return;
    FillTexels(bits, pitch, r, texel, texelBytes);
}

// Writes depth, stencil or both into the clipped rectangle. Where the two share a texel, the part
// not asked for keeps its bits, so clearing depth alone does not disturb the stencil.
void FillDepth(D3DFORMAT format, uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height, const RECT& rect,
               bool setDepth, float depth, bool setStencil, uint32_t stencil)
{
    RECT r;
    if (!ClipToSurface(rect, width, height, r))
        return;
    const float d = std::clamp(depth, 0.0f, 1.0f);
    uint8_t texel[4];
    switch (format)
    {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_DF16:
        // These formats have no stencil bits, so a request for stencil alone changes nothing.
        if (setDepth)
        {
            Store<uint16_t>(texel, static_cast<uint16_t>(Quantise(d, 16)));
            FillTexels(bits, pitch, r, texel, 2);
        }
        return;
    case D3DFMT_D32:
        if (setDepth)
        {
            // The product is taken in double because a float cannot hold 4294967295: it would
            // become 2^32, and a depth of 1 would no longer fit into 32 bits.
            Store<uint32_t>(texel, static_cast<uint32_t>(static_cast<double>(d) * 4294967295.0));
            FillTexels(bits, pitch, r, texel, 4);
        }
        return;
    case D3DFMT_D15S1:
    {
        // Two bytes a texel: 15 depth bits above one stencil bit, each written only when asked for.
        const bool stencilBit = setStencil;
        if (!setDepth && !stencilBit)
            return;
        // The mask holds the bits to preserve. For depth 1.0 alone, keep is 0x0001 and put is
        // 32767 << 1 = 0xFFFE, so the stencil bit stays as it was.
        const uint16_t keep = static_cast<uint16_t>((setDepth ? 0x0001u : 0xFFFEu) & (stencilBit ? 0xFFFEu : 0xFFFFu));
        const uint16_t put = static_cast<uint16_t>((setDepth ? Quantise(d, 15) << 1 : 0u) | (stencilBit ? stencil & 1u : 0u));
        for (int32_t y = r.top; y < r.bottom; ++y)
        {
            uint8_t* row = bits + static_cast<size_t>(y) * pitch;
            for (int32_t x = r.left; x < r.right; ++x)
                Store<uint16_t>(row + 2 * x, static_cast<uint16_t>((Load<uint16_t>(row + 2 * x) & keep) | put));
        }
        return;
    }
    default:
        break;
    }
    // 24 depth bits above 8 stencil bits: each part is written only when asked for.
    const bool writesStencil = setStencil && FormatHasStencil(format);
    if (!setDepth && !writesStencil)
        return;
    // Each part asked for removes its bits from keep and adds its own to put. Depth 0.5 alone
    // gives keep 0xFF and put 0x80000000, so a texel of 0x12345678 becomes 0x80000078.
    uint32_t keep = 0xFFFFFFFFu;
    uint32_t put = 0;
    if (setDepth)
    {
        keep &= 0xFFu;
        put |= Quantise(d, 24) << 8;
    }
    if (writesStencil)
    {
        keep &= 0xFFFFFF00u;
        put |= stencil & 0xFF;
    }
    // When both parts are written nothing old survives, so the texels need not be read and the
    // faster fill does.
    if (keep == 0 && FormatTexelBytes(format) == 4)
    {
        Store<uint32_t>(texel, put);
        FillTexels(bits, pitch, r, texel, 4);
        return;
    }
    for (int32_t y = r.top; y < r.bottom; ++y)
    {
        uint8_t* row = bits + static_cast<size_t>(y) * pitch;
        for (int32_t x = r.left; x < r.right; ++x)
            Store<uint32_t>(row + 4 * x, (Load<uint32_t>(row + 4 * x) & keep) | put);
    }
}

namespace
{
// One readable view of a surface's texels (decoding blocks as needed).
struct SourceView
{
    D3DFORMAT mFormat;
    const uint8_t* mBits;
    uint32_t mPitch;

    // The coordinates are in texels and are not checked; the caller keeps them inside the memory.
    // False means the format cannot be decoded.
    bool Read(uint32_t x, uint32_t y, float rgba[4]) const
    {
        if (FormatBlockBytes(mFormat))
        {
            float block[16][4];
            // For block formats the pitch spans one row of blocks, that is four rows of texels.
            // Texel (5, 6) lies in block (1, 1) at index 2 * 4 + 1 = 9. The block is decoded anew
            // for each texel read.
            const uint8_t* p = mBits + static_cast<size_t>(y / 4) * mPitch + static_cast<size_t>(x / 4) * FormatBlockBytes(mFormat);
            if (!DecodeBlock(mFormat, p, block))
                return false;
            std::memcpy(rgba, block[(y % 4) * 4 + (x % 4)], sizeof(float) * 4);
            return true;
        }
        return DecodeTexel(mFormat, mBits + static_cast<size_t>(y) * mPitch + static_cast<size_t>(x) * FormatTexelBytes(mFormat), rgba);
    }
};

// Accepts only a non-empty rectangle wholly on the surface. Copies refuse what sticks out, while
// fills clip it.
bool ValidRect(const RECT& r, uint32_t width, uint32_t height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= static_cast<int32_t>(width) &&
           r.bottom <= static_cast<int32_t>(height);
}

// The common end of both loads. The source rectangle has to be validated by the caller, and the
// source memory has to stay readable until this returns; the destination is locked and unlocked
// here.
HRESULT CopyInto(IDirect3DSurface9* dest, const RECT* destRect, const SourceView& source, const RECT& sourceRect)
{
    D3DSURFACE_DESC desc;
    if (FAILED(dest->GetDesc(&desc)))
        return D3DERR_INVALIDCALL;
    const RECT d = destRect ? *destRect : RECT{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
    if (!ValidRect(d, desc.Width, desc.Height))
        return D3DERR_INVALIDCALL;
    const uint32_t texelBytes = FormatTexelBytes(desc.Format);
    if (FormatBlockBytes(desc.Format) || texelBytes == 0 || IsDepthFormat(desc.Format))
    {
        // Block and depth destinations take only a same-format, same-size copy.
        if (source.mFormat != desc.Format || d.right - d.left != sourceRect.right - sourceRect.left ||
            d.bottom - d.top != sourceRect.bottom - sourceRect.top || (d.left | d.top | sourceRect.left | sourceRect.top) & 3)
            return D3DERR_INVALIDCALL;
        D3DLOCKED_RECT locked;
        if (FAILED(dest->LockRect(&locked, &d, 0)))
            return D3DERR_INVALIDCALL;
        const uint32_t rows = FormatRows(desc.Format, static_cast<uint32_t>(d.bottom - d.top));
        const uint32_t rowBytes = FormatPitch(desc.Format, static_cast<uint32_t>(d.right - d.left));
        // The source start is counted in blocks for block formats and in texels otherwise. Left 8
        // and top 4 mean one pitch down and two blocks in.
        const size_t sourceOffset = FormatBlockBytes(desc.Format)
                                        ? static_cast<size_t>(sourceRect.top / 4) * source.mPitch +
                                              static_cast<size_t>(sourceRect.left / 4) * FormatBlockBytes(desc.Format)
                                        : static_cast<size_t>(sourceRect.top) * source.mPitch +
                                              static_cast<size_t>(sourceRect.left) * texelBytes;
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(r) * static_cast<size_t>(locked.Pitch),
                        source.mBits + sourceOffset + static_cast<size_t>(r) * source.mPitch, rowBytes);
        dest->UnlockRect();
        return D3D_OK;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(dest->LockRect(&locked, &d, 0)))
        return D3DERR_INVALIDCALL;
    const uint32_t dw = static_cast<uint32_t>(d.right - d.left);
    const uint32_t dh = static_cast<uint32_t>(d.bottom - d.top);
    const uint32_t sw = static_cast<uint32_t>(sourceRect.right - sourceRect.left);
    const uint32_t sh = static_cast<uint32_t>(sourceRect.bottom - sourceRect.top);
    HRESULT result = D3D_OK;
    for (uint32_t y = 0; y < dh && SUCCEEDED(result); ++y)
    {
        // The lock covers only the destination rectangle, so pBits already points at its corner
        // and y counts from 0.
        uint8_t* row = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch);
        // Nearest sampling, rounded down: 8 source rows onto 2 read rows 0 and 4, and 2 onto 4
        // read 0, 0, 1, 1. As y stays below dh, the result stays inside the source. The 64-bit
        // product keeps large sizes from overflowing.
        const uint32_t sy = static_cast<uint32_t>(sourceRect.top) + static_cast<uint32_t>((static_cast<uint64_t>(y) * sh) / dh);
        for (uint32_t x = 0; x < dw; ++x)
        {
            const uint32_t sx = static_cast<uint32_t>(sourceRect.left) + static_cast<uint32_t>((static_cast<uint64_t>(x) * sw) / dw);
            float rgba[4];
            if (!source.Read(sx, sy, rgba) || !EncodeTexel(desc.Format, rgba, row + static_cast<size_t>(x) * texelBytes))
            {
                // A format that cannot be read or written shows up at the first texel. The loops
                // stop, but control still reaches the unlock below.
                result = D3DERR_INVALIDCALL;
                break;
            }
        }
    }
    dest->UnlockRect();
    return result;
}
} // namespace

// Palettes, filter and colour key are accepted and ignored. Unlike the surface version, this one
// needs a source rectangle, since bare memory has no size of its own.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const void*, const RECT* destRect, const void* source,
                                  D3DFORMAT sourceFormat, UINT sourcePitch, const void*, const RECT* sourceRect, DWORD,
                                  DWORD)
{
    if (!dest || !source || !sourceRect)
        return D3DERR_INVALIDCALL;
    if (FormatTexelBytes(sourceFormat) == 0 && FormatBlockBytes(sourceFormat) == 0)
        return D3DERR_INVALIDCALL;
    const RECT& s = *sourceRect;
    if (s.left < 0 || s.top < 0 || s.left >= s.right || s.top >= s.bottom)
        return D3DERR_INVALIDCALL;
    // The memory starts at the rectangle's origin and holds it whole at the given pitch.
    if (sourcePitch < FormatPitch(sourceFormat, static_cast<uint32_t>(s.right - s.left)))
        return D3DERR_INVALIDCALL;
    SourceView view{sourceFormat, static_cast<const uint8_t*>(source), sourcePitch};
    // Only the size of the rectangle counts from here on: a source of (4, 4) to (12, 12) is read
    // as (0, 0) to (8, 8) from the pointer.
    const RECT local{0, 0, s.right - s.left, s.bottom - s.top};
    return CopyInto(dest, destRect, view, local);
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const void*, const RECT* destRect, IDirect3DSurface9* source,
                                   const void*, const RECT* sourceRect, DWORD, DWORD)
{
    if (!dest || !source)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    if (FAILED(source->GetDesc(&desc)))
        return D3DERR_INVALIDCALL;
    const RECT s = sourceRect ? *sourceRect : RECT{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
    if (!ValidRect(s, desc.Width, desc.Height))
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked;
    // Refuses a copy onto itself, where one surface would have to be locked for reading and
    // writing at once. The whole source is locked, so the rectangle's coordinates hold as they
    // are.
    if (source == dest || FAILED(source->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return D3DERR_INVALIDCALL;
    SourceView view{desc.Format, static_cast<const uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch)};
    const HRESULT hr = CopyInto(dest, destRect, view, s);
    // Reached whether or not the copy succeeded, so the source is not left locked.
    source->UnlockRect();
    return hr;
}

} // namespace Host::Gfx
