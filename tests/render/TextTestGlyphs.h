#pragma once
// The glyph the text tests give their fonts (a quarter of its page, 12 high, advancing 10) and
// a font of one page made of it.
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

// One 64 x 64 page, 20 high with the base line at 16; every character below 128 is glyph.
inline Font* NewOnePageFont(const Font::GlyphInfo& glyph)
{
    auto* font = new Font();
    font->mHeight = 20.0f;
    font->mBase = 16.0f;
    R3Texture* page = font->mTexturePages.Add();
    page->mWidth = page->mHeight = 64;
    for (unsigned c = 0; c < 128; ++c)
        font->mGlyphInfo[c] = glyph;
    return font;
}
} // namespace texttest
