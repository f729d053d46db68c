#pragma once
// The glyph the text tests give their fonts: a quarter of its page, 12 high, advancing 10.
#include <cstdint>

#include "render/device/Font.h"

namespace texttest
{
inline Font::GlyphInfo Glyph(int32_t page = 0, float width = 8.0f)
{
    Font::GlyphInfo g;
    g.mTexturePage = page;
    g.mGlyph.right = 0.5f;
    g.mGlyph.bottom = 0.5f;
    g.mWidth = width;
    g.mHeight = 12.0f;
    g.mXAdvance = 10.0f;
    return g;
}
} // namespace texttest
