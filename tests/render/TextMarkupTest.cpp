// Marked-up text: UTF-8, styles, the tokenizer, inline boxes, quads and the page layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "render/device/RenderDevice.h"
#include "render/objects/TextLayout.h"
#include "render/objects/TextMarkup.h"
#include "support/ResourceScope.h"

namespace {

// Builds a glyph with the same texture rectangle and height each time; only width and advance
// vary. Fields not set here keep the GlyphInfo defaults, and the shadow test relies on that for
// its vertical offset of 0.
Font::GlyphInfo TestGlyph(float width, float advance)
{
    Font::GlyphInfo g;
    g.mGlyph.left = 0.0f;
    g.mGlyph.right = 0.5f;
    g.mGlyph.top = 0.0f;
    g.mGlyph.bottom = 0.5f;
    g.mWidth = width;
    g.mHeight = 12.0f;
    g.mXAdvance = advance;
    return g;
}

// Every glyph 8 wide and 10 apart; cell 20 high, baseline 16 below the top (descent 4).
Font* MakeFont(float height = 20.0f, float base = 16.0f)
{
    auto* font = new Font();
    font->mHeight = height;
    font->mBase = base;
    font->mbUnicode = true;
    // Kana have no entry of their own in this font, yet JapaneseBreakRule expects them to wrap as
    // if 10 wide. That holds only if this glyph measures for them.
    font->mGlyphInfo[0u] = TestGlyph(8.0f, 10.0f);
    // Printable ASCII, with the space included and 127 left out.
    for (unsigned c = 32; c < 127; ++c)
        font->mGlyphInfo[c] = TestGlyph(8.0f, 10.0f);
    return font;
}

class TextMarkupTest : public ResourceScope
{
protected:
    // The name is what a font tag looks up, so a test has to add the font before it parses text
    // that uses it.
    Handle<Font> AddFont(const char* name, Font* font)
    {
        return Handle<Font>(mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), font, GetMetaClassDescription<Font>()));
    }
    // Only the size is filled in, which is what an image box is measured from.
    Handle<R3Texture> AddTexture(const char* name, uint32_t width, uint32_t height)
    {
        auto* texture = new R3Texture();
        texture->mWidth = width;
        texture->mHeight = height;
        return Handle<R3Texture>(
            mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), texture, GetMetaClassDescription<R3Texture>()));
    }
    TextStyle Style()
    {
        // The font is made once and kept, so styles from separate calls share a font and can
        // compare equal.
        if (mFont.IsEmpty())
            mFont = AddFont("test.font", MakeFont());
        TextStyle style;
        style.font = mFont;
        return style;
    }
    // The text of each span, the code points encoded again.
    std::vector<std::string> SpanTexts(const ElementSpanList& spans)
    {
        std::vector<std::string> out;
        for (const auto& span : spans)
        {
            String text;
            for (int32_t i = 0; i < span->GetCount(); ++i)
            {
                // An element with no code point, such as an image, gives null and is shown as the
                // escape character 0x1B.
                const uint32_t* cp = span->GetElement(i).GetCodePoint();
                Utf8Append(text, cp ? *cp : 0x1Bu);
            }
            out.emplace_back(text.c_str());
        }
        return out;
    }

    Handle<Font> mFont;
};

using Texts = std::vector<std::string>;

// Unlike LegacyTextReadChar, which gives 0 for a bad byte, this reader returns a stray or cut-off
// lead byte as its own value and moves on by one.
TEST(TextUtf8, DecodesByTheLeadByteAndNeverReadsPastTheEnd)
{
    struct Case
    {
        std::string bytes;
        uint32_t first;
        int32_t length;
    };
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xA9", 0xA9, 1},          // no lead byte: its own value
        {"\xC2\xA9", 0xA9, 2},
        {"\xFF", 0xFF, 1},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xE2\x82", 0xE2, 1},      // cut short by the end: only the lead byte
        {"\xF0", 0xF0, 1},
    };
    for (const Case& c : cases)
    {
        // A copy on the heap so a read past the end shows under the sanitizers.
        std::vector<char> heap(c.bytes.begin(), c.bytes.end());
        const char* cursor = heap.data();
        EXPECT_EQ(Utf8ReadNext(cursor, heap.data() + heap.size()), c.first) << c.bytes;
        // The length is how far the cursor was moved, so it checks the bytes consumed and not only
        // the value.
        EXPECT_EQ(cursor - heap.data(), c.length) << c.bytes;
    }
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \xAC escape.
    const std::string text = "a\xE2\x82\xAC" "b";
    // The cursor stands on 'b'. Stepping back passes the two continuation bytes, stops at E2 and
    // gives the euro sign.
    const char* cursor = text.data() + text.size() - 1;
    EXPECT_EQ(Utf8StepBack(cursor, text.data(), text.data() + text.size()), 0x20ACu);
    EXPECT_EQ(Utf8Length(text), 3);
    // With false it counts bytes: 1 + 3 + 1 = 5, against three characters above.
    EXPECT_EQ(TextLength(text, false), 5);
}

TEST(TextUtf8, EncodesOneToFourBytes)
{
    String out;
    Utf8Append(out, 0x20AC);
    EXPECT_EQ(std::string(out.c_str()), "\xE2\x82\xAC");
    // Utf8Append adds to what the string already holds, so it is emptied between the checks.
    out.clear();
    Utf8Append(out, 0x1F600);
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    Utf8Append(out, 0xE9);
    EXPECT_EQ(std::string(out.c_str()), "\xC3\xA9");
}

TEST(TextStyles, ColoursNumbersAndNames)
{
    const Color white(1, 1, 1, 1), red(1, 0, 0, 1);
    struct Case
    {
        const char* value;
        Color expected;
    };
    // Six hex digits in either case give the colour, and the digits for alpha are accepted but
    // ignored, since "#ff000080" is still fully opaque. Names must match exactly, so "Red" and "
    // red" fall back to white like a short hex value.
    const Case colours[] = {{"#FF0000", red},   {"#ff0000", red},  {"#ff000080", red}, {"#12", white},
                            {"#", white},       {"Red", white},    {"red", red},       {"", white},
                            {" red", white},    {"dark-cyan", Color(0, 0.5f, 0.5f, 1)}};
    for (const Case& c : colours)
        EXPECT_EQ(ParseColor(c.value), c.expected) << c.value;
    const Color orange = ParseColor("#FF8000");
    // A channel is its byte times 1/255: 0x80 is 128, which gives about 0.502.
    EXPECT_FLOAT_EQ(orange.g, 128.0f * 0.003921569f);

    // The number is read from the start, after any spaces, and what follows it is ignored. Text
    // that doesn't start with a number gives 0.
    EXPECT_EQ(ParseMarkupNumber("abc"), 0.0f);
    EXPECT_EQ(ParseMarkupNumber("1.5em"), 1.5f);
    EXPECT_EQ(ParseMarkupNumber("  -3"), -3.0f);
    EXPECT_EQ(ParseMarkupNumber("+.5"), 0.5f);
    EXPECT_EQ(ParseMarkupNumber("nan"), 0.0f);
    EXPECT_EQ(ParseMarkupNumber("2e1x"), 20.0f);
    // Decimal forms only, at full precision; out of range gives infinity or zero with its sign.
    const float inf = std::numeric_limits<float>::infinity();
    struct Number
    {
        const char* text;
        float expected;
        // Needed because -0 and 0 compare equal; the sign has to be checked by itself.
        bool negative;
    } numbers[] = {
        {"0x10", 0.0f, false},          {"inf", 0.0f, false},           {"-0", -0.0f, true},
        {"0.1", 0.1f, false},           {"16777217", 16777216.0f, false}, {"3.4028236e38", inf, false},
        {"1e50", inf, false},           {"1e400", inf, false},          {"-1e400", -inf, true},
        {"1e-400", 0.0f, false},        {"-1e-400", -0.0f, true},       {"0.000001e-400x", 0.0f, false},
        {"123456789e-400", 0.0f, false}, {"0.0001e313", inf, false},
    };
    // "0x10" stops at the x and leaves 0. 16777217 is 2^24 + 1, which a float can't hold, so it
    // becomes 16777216. "0.0001e313" is 1e309, too large even for a double, so it gives infinity.
    for (const Number& n : numbers)
    {
        const float value = ParseMarkupNumber(n.text);
        EXPECT_EQ(value, n.expected) << n.text;
        EXPECT_EQ(std::signbit(value), n.negative) << n.text;
    }

    EXPECT_NE(FindStyleAttribute("color"), nullptr);
    // Attribute names are case-sensitive.
    EXPECT_EQ(FindStyleAttribute("Color"), nullptr);
    EXPECT_EQ(std::string(WithResourceExtension("body.font", ".font").c_str()), "body.font");
    // The extension check is case-sensitive too, so ".FONT" doesn't count and ".font" is added
    // after it.
    EXPECT_EQ(std::string(WithResourceExtension("body.FONT", ".font").c_str()), "body.FONT.font");
}

TEST_F(TextMarkupTest, TokenizerCases)
{
    struct Case
    {
        const char* text;
        Texts spans;
    };
    // A tag runs from one ^ to the next, or from < to >. One that is never closed drops the rest
    // of the text, and so does a ^ tag without a colon, as in "a^color red^b". An empty ^^ is
    // valid. A backslash makes the next character plain text, and gives nothing when it stands
    // last.
    const Case cases[] = {
        {"", {}},
        {"\\", {}},
        {"abc\\", {"abc"}},
        {"a^b", {"a"}},
        {"a^color red^b", {"a"}},
        {"^^x", {"x"}},
        {"x>y:z", {"x>y:z"}},
        {"5 \\< 6 \\^ 7 \\\\", {"5 < 6 ^ 7 \\"}},
        {"Hello ^color:red^world^color:^!", {"Hello ", "world", "!"}},
        {"<missing>x", {"x"}},
        {"a<open", {"a"}},
        {"\\\xC3\xA9z", {"\xC3\xA9z"}},
        {"^:red^x", {"x"}},
        // Decoding takes overlong forms as they come: these decode to "^" and "<" and open tags.
        {"a\xC1\x9E:red^x", {"a", "x"}},
        {"a\xC1\x9E", {"a"}},
        {"a\xC0\xBCmissing>x", {"a", "x"}},
        {"\\\xC1\x9Ex", {"^x"}},
    };
    for (const Case& c : cases)
    {
        ElementSpanList spans;
        ParseMarkup(c.text, Style(), spans);
        EXPECT_EQ(SpanTexts(spans), c.spans) << c.text;
    }
}

TEST_F(TextMarkupTest, StyleTagsChangeAndResetTheRunningStyle)
{
    const TextStyle initial = Style();
    const Color red(1, 0, 0, 1);
    // Each text ends in 'x', so the last span carries the style left after its tags were applied.
    auto styleOfLast = [&](const char* text) {
        ElementSpanList spans;
        ParseMarkup(text, initial, spans);
        // An ASSERT can't be used here, since it returns without a value and the lambda returns a
        // TextStyle. The empty case is therefore handled below.
        EXPECT_FALSE(spans.empty()) << text;
        return spans.empty() ? TextStyle() : spans.back()->GetStyle();
    };
    // An empty value puts back only that attribute: an empty color undoes the red, while an empty
    // kerning on the next line leaves it.
    EXPECT_EQ(styleOfLast("^color:red^^color:^x").color, initial.color);
    EXPECT_EQ(styleOfLast("^color:red^^kerning:^x").color, red);
    // The empty tag ^^ puts the whole style back to the initial one.
    EXPECT_EQ(styleOfLast("^color:red^^^x"), initial);
    // Spaces aren't trimmed. Before the name they make it unknown and the tag has no effect;
    // before the value they make the colour unknown, which gives white.
    EXPECT_EQ(styleOfLast("^ color:red^x").color, initial.color);
    EXPECT_EQ(styleOfLast("^color: red^x").color, Color(1, 1, 1, 1));
    EXPECT_EQ(styleOfLast("^Color:red^x").color, initial.color);
    EXPECT_EQ(styleOfLast("^kerning:abc^x").kerning, 0.0f);
    EXPECT_EQ(styleOfLast("^glyphScale:1.5^x").glyphScale, 1.5f);
    // A font that can't be found leaves the running font in place.
    EXPECT_EQ(styleOfLast("^font:missing^x").font, initial.font);

    Handle<Font> body = AddFont("body.font", MakeFont());
    EXPECT_EQ(styleOfLast("^font:body.font^x").font, body);
    // The tag may leave out ".font"; both spellings reach the same resource.
    EXPECT_EQ(styleOfLast("^font:body^x").font, body);
    EXPECT_EQ(styleOfLast("^font:body^^^x").font, initial.font);
}

TEST_F(TextMarkupTest, ImageTagsNameTheTextureAndItsOffset)
{
    AddTexture("a.d3dtx", 64, 32);
    AddTexture("coin.d3dtx", 16, 16);
    struct Case
    {
        const char* text;
        float offset;
    };
    // What follows the first colon is read as a number, so "x:y" gives 0. The name may be written
    // with or without its extension.
    for (const Case& c : {Case{"<a:x:y>", 0.0f}, Case{"<a>", 0.0f}, Case{"<coin.d3dtx:-3>", -3.0f}})
    {
        ElementSpanList spans;
        ParseMarkup(c.text, Style(), spans);
        ASSERT_EQ(spans.size(), 1u) << c.text;
        // The cast isn't checked. It holds because each text is a lone image tag, so the one span
        // starts with an image.
        const auto& image = static_cast<const ImageElement&>(spans[0]->GetElement(0));
        EXPECT_EQ(image.mVerticalOffset, c.offset) << c.text;
        EXPECT_FALSE(image.mTexture.IsEmpty());
    }
}

TEST_F(TextMarkupTest, LineBuilderSplitsRunsOnlyWhereTheStyleChanges)
{
    AddTexture("img.d3dtx", 64, 32);
    struct Case
    {
        const char* text;
        size_t boxes;
    };
    // A tag starts a new span, but spans are joined again when their styles are equal, so the
    // white tag on white text still leaves one box. An image is a box of its own and splits the
    // text around it.
    const Case cases[] = {
        {"abc def", 1},
        {"ab^color:red^cd", 2},
        {"ab^color:white^cd", 1}, // the same value: one run
        {"ab<img>cd", 3},
    };
    for (const Case& c : cases)
    {
        ElementSpanList spans;
        ParseMarkup(c.text, Style(), spans);
        InlineBoxList boxes;
        WrapSpansIntoBoxes(spans, false, false, 0.0f, boxes);
        EXPECT_EQ(boxes.size(), c.boxes) << c.text;
    }
}

TEST_F(TextMarkupTest, BoxesMeasureAndTrim)
{
    TextStyle style = Style();
    // Spaces count towards the width: four advances of 10. Trimming returns the width removed, 20,
    // and changes the box itself.
    TextInlineBox box({'a', 'b', ' ', ' '}, style);
    EXPECT_EQ(box.GetWidth(), 40.0f);
    EXPECT_EQ(box.GetHeight(), 20.0f);
    EXPECT_EQ(box.GetDescent(), 4.0f);
    EXPECT_EQ(box.TrimTrailingWhitespace(), 20.0f);
    EXPECT_EQ(box.GetWidth(), 20.0f);
    EXPECT_EQ(std::string(box.GetText().c_str()), "ab");

    // Two fonts on a line: descents 4 and 6, the line's baseline the smaller.
    TextStyle tall = style;
    // Its descent is 30 - 24 = 6, against 20 - 16 = 4 for the first font.
    tall.font = AddFont("tall.font", MakeFont(30.0f, 24.0f));
    InlineBoxList boxes{Ptr<IInlineBox>(new TextInlineBox({'a'}, style)), Ptr<IInlineBox>(new TextInlineBox({'b'}, tall))};
    TextLayout::Line line;
    // Starting from box 0, the returned 2 says that both boxes went into this line.
    ASSERT_EQ(BuildTextLine(boxes, 0, false, 1.0f, false, line), 2);
    EXPECT_EQ(line.baseline, 4.0f);
    ASSERT_EQ(line.boxes.size(), 2u);
    EXPECT_EQ(line.boxes[0]->GetBottom(4.0f), 0.0f);
    EXPECT_EQ(line.boxes[0]->GetTop(4.0f), 20.0f);
    // A box's bottom is the line's baseline less its own descent: 4 - 6 = -2, and its top is 30
    // above that, at 28. The line then runs from -2 to 28, which gives the height of 30 and the
    // bottom offset of 2.
    EXPECT_EQ(line.boxes[1]->GetBottom(4.0f), -2.0f);
    EXPECT_EQ(line.boxes[1]->GetTop(4.0f), 28.0f);
    EXPECT_EQ(line.height, 30.0f);
    EXPECT_EQ(line.bottomOffset, 2.0f);

    // 64 x 32 at image scale 0.5 with offset -4 sits 2 below the baseline.
    TextStyle half = style;
    half.imageScale = 0.5f;
    ImageInlineBox image(AddTexture("i.d3dtx", 64, 32), -4.0f, half);
    EXPECT_EQ(image.GetWidth(), 32.0f);
    EXPECT_EQ(image.GetHeight(), 16.0f);
    // The offset is scaled like the size: -4 * 0.5 = -2, added to the baseline of 4.
    EXPECT_EQ(image.GetBottom(4.0f), 2.0f);
}

TEST_F(TextMarkupTest, ShadowGlyphsComeFirstOffsetRightAndDown)
{
    TextStyle style = Style();
    style.shadowHeight = 2.0f;
    // Out of range on purpose, to show the clamping: 1.5 becomes 255 and -0.2 becomes 0. The 0.5
    // is 127.5 and is cut to 127, not rounded.
    style.color = Color(1.5f, -0.2f, 0.5f, 1.0f);
    TextInlineBox box({'a', ' ', 'b'}, style);
    // One slot per character of the box, the space included, for the main and the shadow glyphs
    // alike.
    std::vector<R3Texture*> mainChars(3), shadowChars(3);
    TextBatches batches(mainChars, shadowChars);
    box.EmitGeometry(0.0f, 0.0f, 4.0f, 0, batches);
    // Counted before writing, because WriteVertices fills a buffer that the caller has to size.
    ASSERT_EQ(batches.CountVertices(), 16); // two glyphs, twice; the space draws nothing
    std::vector<TextVertex> vertices(16);
    std::vector<TextDrawRecord> mainDraws, shadowDraws;
    EXPECT_EQ(batches.WriteVertices(vertices.data(), mainDraws, shadowDraws), 16);
    ASSERT_EQ(shadowDraws.size(), 1u);
    // Two glyphs of six indices. Their vertices are 0 to 7 and the main ones 8 to 15, so the
    // shadow is drawn underneath.
    EXPECT_EQ(shadowDraws[0].mIndexCount, 12);
    // Glyph top = y + fontHeight - yOffset = 20; the shadow's 2 right and 2 down.
    EXPECT_EQ(vertices[0].x, 2.0f);
    EXPECT_EQ(vertices[0].y, 18.0f);
    EXPECT_EQ(vertices[8].x, 0.0f);
    EXPECT_EQ(vertices[8].y, 20.0f);
    EXPECT_EQ(vertices[12].x, 20.0f); // 'b' after the space's advance
    EXPECT_EQ(vertices[8].r, 255);
    EXPECT_EQ(vertices[8].g, 0);
    EXPECT_EQ(vertices[8].b, 127);
    EXPECT_EQ(vertices[0].r, 0); // shadow colour black
}

TEST_F(TextMarkupTest, SkewLeansTheGlyph)
{
    TextStyle style = Style();
    style.skew = 0.25f;
    // The scale makes the glyph 16 wide and also enlarges the lean: 0.25 * 2 = 0.5.
    style.glyphScale = 2.0f;
    TextInlineBox box({'a'}, style);
    std::vector<R3Texture*> mainChars(1), shadowChars(1);
    TextBatches batches(mainChars, shadowChars);
    box.EmitGeometry(0.0f, 0.0f, 8.0f, 0, batches);
    std::vector<TextVertex> v(4);
    std::vector<TextDrawRecord> mainDraws, shadowDraws;
    batches.WriteVertices(v.data(), mainDraws, shadowDraws);
    EXPECT_EQ(v[0].x, 0.5f);  // top left moves right
    EXPECT_EQ(v[1].x, -0.5f); // bottom left moves left
    // The top right corner moves right with the top left one: 16 + 0.5.
    EXPECT_EQ(v[3].x, 16.5f);
}

class TextLayoutTest : public TextMarkupTest
{
protected:
    // The text and settings are assigned straight to the members, so Invalidate is needed before
    // Layout or the earlier result could be kept. Settings stay from one call to the next within a
    // test, and have to be set before the call.
    TextLayout& Layout(const char* text)
    {
        mLayout.mhFont = Style().font;
        mLayout.mText = text;
        mLayout.Invalidate();
        mLayout.Layout();
        return mLayout;
    }
    Texts Lines()
    {
        std::vector<String> lines;
        mLayout.GetLines(lines);
        Texts out;
        for (const auto& l : lines)
            out.emplace_back(l.c_str());
        return out;
    }
    TextLayout mLayout;
};

TEST_F(TextLayoutTest, LinesAndPageStarts)
{
    Layout("ab xy");
    EXPECT_EQ(mLayout.GetNumPages(), 1);
    // There is one entry more than there are pages; the last is the total number of elements, here
    // five.
    EXPECT_EQ(mLayout.mPageStarts, (std::vector<int32_t>{0, 5}));
    EXPECT_EQ(Lines(), (Texts{"ab xy"}));

    Layout("a\nb");
    EXPECT_EQ(Lines(), (Texts{"a", "b"}));
    Layout("a\n\nb");
    // A break that ends a line of text is dropped from it, but an empty line keeps its break as
    // its only content and so has a height.
    EXPECT_EQ(Lines(), (Texts{"a", "\n", "b"}));
    EXPECT_EQ(mLayout.mPages[0].lines[1].height, 20.0f);
}

TEST_F(TextLayoutTest, WrapsAtWordsAndDropsLeadingSpacesWhenAligned)
{
    mLayout.mWrapWidth = 55.0f; // five glyphs of 10
    // With 0, trailing spaces stay on their line. "abc d" would still fit in 50, but the whole
    // word "def" wouldn't, so it moves down.
    mLayout.mAlignment = 0;
    Layout("abc def gh");
    EXPECT_EQ(Lines(), (Texts{"abc ", "def ", "gh"}));
    mLayout.mAlignment = 1;
    Layout("abc def gh");
    EXPECT_EQ(Lines(), (Texts{"abc", "def", "gh"}));
    // With 1, the trailing space is trimmed and no longer counts: three glyphs, not four.
    EXPECT_EQ(mLayout.mPages[0].lines[0].width, 30.0f);
    // A space that itself runs over the line starts the next one unless aligned.
    mLayout.mAlignment = 0;
    // The five letters take 50 and the space would end at 60, past 55. It therefore falls to the
    // next line, where 0 drops it and 3 keeps it.
    Layout("abcde fg");
    EXPECT_EQ(Lines(), (Texts{"abcde", "fg"}));
    mLayout.mAlignment = 3;
    Layout("abcde fg");
    EXPECT_EQ(Lines(), (Texts{"abcde", " fg"}));
    // A word longer than the line is split by characters.
    mLayout.mAlignment = 0;
    // Eleven letters at five to a line leave one over.
    Layout("abcdefghijk");
    EXPECT_EQ(Lines(), (Texts{"abcde", "fghij", "k"}));
}

// A line's width is its boxes' widths, each the sum of advance x kerning x glyph scale; scales
// chosen so that taking the glyph scale first would differ in the last bit.
TEST_F(TextLayoutTest, LineWidthIsTheBoxesOwnMeasure)
{
    struct Case
    {
        float glyphScale;
        float kerning;
    };
    const Case cases[] = {{1.0f, 1.0f}, {0.3f, 0.7f}, {0.1f, 1.3f}, {0.7f, 1.1f}};
    for (const Case& c : cases)
    {
        mLayout.mGlyphScale = c.glyphScale;
        mLayout.mKerning = c.kerning;
        Layout("ab");
        // Taken from the layout after its scale and kerning are set, so the separate box measures
        // with the same values.
        TextStyle style = mLayout.MakeInitialStyle();
        const TextInlineBox box({'a', 'b'}, style);
        ASSERT_EQ(mLayout.GetNumLines(), 1);
        // An exact comparison on purpose: one with a tolerance would hide a change in the order of
        // the multiplications.
        EXPECT_EQ(mLayout.mPages[0].lines[0].width, box.GetWidth()) << c.glyphScale << " " << c.kerning;
    }
}

TEST_F(TextLayoutTest, ElementWiderThanTheLineIsDropped)
{
    // 200 is wider than even an empty line of 55, so moving the image to another line could never
    // help. It is left out and the text after it is laid out as usual.
    AddTexture("wide.d3dtx", 200, 10);
    mLayout.mWrapWidth = 55.0f;
    mLayout.mAlignment = 0;
    Layout("<wide>ab");
    EXPECT_EQ(Lines(), (Texts{"ab"}));
}

TEST_F(TextLayoutTest, JapaneseBreakRule)
{
    EXPECT_FALSE(IsLineBreakAllowed('a', 'b'));
    EXPECT_FALSE(IsLineBreakAllowed(0x3042, 0x3002));
    EXPECT_FALSE(IsLineBreakAllowed(0x300C, 0x3042));
    EXPECT_TRUE(IsLineBreakAllowed(0x3042, 0x3044));
    EXPECT_TRUE(IsLineBreakAllowed('a', ' '));
    // 0x31F5 is a small katakana letter, which may not open a line.
    EXPECT_FALSE(IsLineBreakAllowed(0x3042, 0x31F5));

    // Kana wrap anywhere but before the full stop.
    mLayout.mWrapWidth = 35.0f;
    mLayout.mAlignment = 0;
    Layout("\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x80\x82");
    EXPECT_EQ(mLayout.GetNumLines(), 2);
    Texts lines = Lines();
    // Three kana fill 30 of the 35 units and the full stop doesn't fit. No break is allowed before
    // it, so the last kana moves down with it.
    EXPECT_EQ(lines[1], "\xE3\x81\x82\xE3\x80\x82");
}

TEST_F(TextLayoutTest, PagesOfMaxLines)
{
    mLayout.mMaxLines = 2;
    Layout("a\nb\nc\nd\ne");
    ASSERT_EQ(mLayout.GetNumPages(), 3);
    EXPECT_EQ(mLayout.mPages[0].lines.size(), 2u);
    EXPECT_EQ(mLayout.mPages[1].lines.size(), 2u);
    EXPECT_EQ(mLayout.mPages[2].lines.size(), 1u);
    // The line breaks aren't counted as elements: five letters on three pages start at 0, 2 and 4,
    // and end at 5.
    EXPECT_EQ(mLayout.mPageStarts, (std::vector<int32_t>{0, 2, 4, 5}));
    EXPECT_EQ(mLayout.GetPageAtFraction(1.0f), 2);
    EXPECT_EQ(mLayout.GetPageAtFraction(-0.5f), 0);
    // 0.5 of five elements is 2.5, which lies between the starts 2 and 4, so page 1. Fractions
    // outside the text end at the first or last page.
    EXPECT_EQ(mLayout.GetPageAtFraction(0.5f), 1);
    // The page's start over the total: 2 / 5. An index past the last page gives 1.
    EXPECT_FLOAT_EQ(mLayout.GetFractionAtPage(1), 0.4f);
    EXPECT_EQ(mLayout.GetFractionAtPage(3), 1.0f);
    EXPECT_EQ(mLayout.GetPage(3), nullptr);
}

TEST_F(TextLayoutTest, LeadingScalesLinesOrOnlyTheirStep)
{
    mLayout.mLeading = 2.0f;
    // Each line is 20 * 2 = 40, and the page applies the leading once more: (40 + 40) * 2 = 160.
    Layout("a\nb");
    // Without the fix a line's height carries the leading and the page counts it again.
    EXPECT_EQ(mLayout.mPages[0].lines[0].height, 40.0f);
    EXPECT_EQ(mLayout.mPages[0].height, 160.0f);
    // The preference is shared by the whole program, so it is put back right after the layout and
    // before the checks. The text is laid out again because the flag is read during layout.
    RenderDevice::GetRenderPrefs().mbTextLeadingFix = true;
    Layout("a\nb");
    RenderDevice::GetRenderPrefs().mbTextLeadingFix = false;
    EXPECT_EQ(mLayout.mPages[0].lines[0].height, 20.0f);
    // With the flag on, the leading stretches only the step from one line to the next: 20 + 20 * 2
    // = 60.
    EXPECT_EQ(mLayout.mPages[0].height, 60.0f);
}

TEST_F(TextLayoutTest, NoFontOrNoTextGivesNoPages)
{
    // Has text but no font, which is enough to give no pages. The lookups then return fixed
    // answers, fraction 1 and page 0, and don't divide by a total of zero.
    TextLayout empty;
    empty.mText = "abc";
    EXPECT_EQ(empty.GetNumPages(), 0);
    EXPECT_EQ(empty.GetNumLines(), 0);
    EXPECT_EQ(empty.GetFractionAtPage(0), 1.0f);
    EXPECT_EQ(empty.GetPageAtFraction(0.5f), 0);
    // A text made only of tags has no elements, so it gives no pages even with a font.
    Layout("^color:red^");
    EXPECT_EQ(mLayout.GetNumPages(), 0);
}

TEST_F(TextLayoutTest, PushAndPopText)
{
    Layout("first");
    TextLayout::SavedText saved = mLayout.PushText("second");
    // PushText only marks the layout as out of date; the GetLines call inside Lines then lays out
    // the new text.
    EXPECT_FALSE(mLayout.mbLaidOut);
    EXPECT_EQ(Lines(), (Texts{"second"}));
    // Needs the value returned by PushText, which holds the text to bring back.
    mLayout.PopText(saved);
    EXPECT_EQ(Lines(), (Texts{"first"}));
}

} // namespace
