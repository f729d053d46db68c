// Arbitrary bytes as the "Text String" of both text objects: the marked-up object lays them out
// and builds its page geometry at a fixed wrap width, the legacy one measures, pages and lays
// them out. A small in-memory font and one inline image keep every path reachable.
#include <cstdint>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"

namespace {
struct FuzzFonts
{
    Handle<Font> mFont;
    Handle<R3Texture> mImage;
};

const FuzzFonts& Fonts()
{
    // Built on the first call and kept for the whole process, so all inputs share one font and one
    // image through these handles.
    static const FuzzFonts sFonts = [] {
        FuzzStartObjectCache();
        FuzzFonts fonts;
        auto* font = new Font();
        font->mHeight = 20.0f;
        font->mBase = 16.0f;
        font->mbUnicode = true;
        for (int32_t p = 0; p < 2; ++p)
        {
            R3Texture* page = font->mTexturePages.Add();
            page->mWidth = page->mHeight = 64;
        }
        // Only codes 0 to 255 get a glyph here, so text with higher code points also exercises
        // characters the font was not given.
        for (uint32_t c = 0; c < 256; ++c)
        {
            Font::GlyphInfo g;
            // With two pages added above, indices 0 and 1 exist and 2 does not: 'B' (66) uses page
            // 0, 'C' (67) page 1 and 'A' (65) the missing page.
            g.mTexturePage = static_cast<int32_t>(c % 3); // page 2 is missing
            g.mGlyph.right = 0.25f;
            g.mGlyph.bottom = 0.25f;
            // Width and advance vary by character so that lines break at uneven places: 'A' (65)
            // is 6 wide and advances 9, while a space (32) has no width but advances 11.
            g.mWidth = c == ' ' ? 0.0f : 6.0f + static_cast<float>(c % 5);
            g.mHeight = 12.0f;
            g.mXAdvance = 7.0f + static_cast<float>(c % 7);
            font->mGlyphInfo[c] = g;
        }
        fonts.mFont = Handle<Font>(ObjectCache::Get()->AddObject(ResourceAddress(Symbol("fuzz.font"), eResourceScheme_Locator), font,
                                                                 GetMetaClassDescription<Font>()));
        auto* image = new R3Texture();
        image->mWidth = 32;
        image->mHeight = 16;
        fonts.mImage = Handle<R3Texture>(ObjectCache::Get()->AddObject(
            ResourceAddress(Symbol("img.d3dtx"), eResourceScheme_Locator), image, GetMetaClassDescription<R3Texture>()));
        return fonts;
    }();
    return sFonts;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    if (size > (1u << 15))
        return 0;
    const FuzzFonts& fonts = Fonts();
    // The input has no terminating zero, so the string is built from a view that carries its
    // length.
    const String text(std::string_view(reinterpret_cast<const char*>(data), size));

    RenderObject_Text2 marked{Ptr<Scene>()};
    marked.SetFont(fonts.mFont);
    marked.SetWrapWidth(1.5f);
    marked.SetMaxLines(3);
    marked.SetShadowHeight(1.0f);
    // The input's length picks the alignment value, 0 to 3, so no byte of the text is spent on it:
    // 5 bytes give 1.
    marked.SetHorizontalAlignment(static_cast<int32_t>(size % 4));
    marked.SetBackground(true);
    marked.SetText(text);
    // At most four pages are built, which bounds the time for a text that splits into many. The
    // page is set before each rebuild, so the geometry is that page's.
    for (int32_t page = 0; page < marked.GetNumPages() && page < 4; ++page)
    {
        marked.SetCurrentPage(page);
        marked.RebuildGeometry();
        // A rebuild may leave no mesh, so the pointer is tested each time.
        if (marked.mpMesh)
            for (const TextGeometry* g : marked.mpMesh->mGeometries)
            {
                std::vector<TextGeometry::RevealedDraw> draws;
                // Passing the geometry's own character count asks for the draws with all of its
                // characters revealed.
                g->GetRevealedDraws(g->mCharCount, draws);
            }
    }
    std::vector<String> lines;
    marked.GetLines(lines);

    RenderObject_Text legacy{Ptr<Scene>()};
    legacy.SetFont(fonts.mFont);
    legacy.SetWrapWidth(1.5f);
    legacy.mMaxLinesToDisplay = 2;
    legacy.SetHorizontalAlignment(static_cast<int32_t>(size % 4));
    legacy.SetTextValue(text);
    // Half the text is displayed, so the glyph draws below are requested for a partly shown text.
    legacy.mPercentToDisplay = 0.5f;
    legacy.mPlaybackSpeed = 1.5f;
    // The count is taken after the font, wrap width, line limit and text are set, since paging
    // depends on them.
    const int32_t pages = legacy.GetNumPages();
    for (int32_t page = 0; page < pages && page < 4; ++page)
    {
        legacy.SetCurrentPage(page);
        // This object is handed the text again on each call, unlike the marked-up one, which works
        // from what SetText stored.
        legacy.RebuildGeometry(text);
        (void)legacy.GetGlyphDraws(text);
    }
    (void)legacy.GetWidth(text);
    (void)legacy.GetHeight(text);
    std::vector<String> legacyLines;
    (void)legacy.GetLines(&legacyLines, text);
    return 0;
}
