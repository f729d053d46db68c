// Reads arbitrary bytes as a "font", streams its pages into the recording device and looks up
// every glyph code of a byte string.
#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"
#include "render/device/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    if (!FuzzStartRecordingDevice())
        return 0;
    return FuzzReadMetaObject(data, size, "fuzz.font", [](MetaStream& meta) {
        Font font;
        MetaSerialize::SerializeObject(meta, &font, GetMetaClassDescription<Font>());
        for (int32_t p = 0; p < font.mTexturePages.GetSize() && p < 4; ++p)
            FuzzStreamAndLockAll(*font.mTexturePages[p]);
        for (int32_t code = -128; code < 256; ++code)
            if (const Font::GlyphInfo* glyph = font.GetGlyph(static_cast<uint32_t>(code)))
                (void)font.GetPage(glyph->mTexturePage);
    });
}
