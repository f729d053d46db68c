/*
 * Carries marked-up text from bytes to vertices. MarkupTokenizer cuts the string into plain runs,
 * "^name:value^" tags and "<image:offset>" tags, and each chunk applies itself to a SpanBuilder
 * that holds the running style and collects spans. The wrapping pass feeds the spans' elements to
 * a LineBuilder, which gathers characters of one style into a box; the boxes later emit quads into
 * TextBatches, which writes shadow and main layers as vertices and per-texture draw records. The
 * UTF-8 readers and the line-break rule at the two ends serve both this path and the layout.
 */
#include "render/objects/TextMarkup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "meta/Symbol.h"

// ---- UTF-8 ------------------------------------------------------------------------------------

namespace {
// Gives 0 for bytes that can't start a sequence, 0x80 to 0xBF and 0xF8 up; the callers then take
// the byte as a character of its own.
int32_t LeadLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 0;
}
} // namespace

// Returns 0 only at the end and at least 1 before it, so scans over malformed text still move on.
// A 0xE3 with one byte after it counts as 1.
int32_t Utf8SequenceLength(const char* cursor, const char* end)
{
    if (cursor >= end)
        return 0;
    const int32_t n = LeadLength(static_cast<uint8_t>(*cursor));
    if (n == 0 || n > end - cursor)
        return 1;
    return n;
}

// Reads without moving. The end gives 0, the same as a zero byte, so callers that care compare the
// cursor. Following bytes are not checked, just masked to six bits: E3 81 82 gives 0x3000 | 0x40 |
// 0x02 = 0x3042.
uint32_t Utf8Peek(const char* cursor, const char* end)
{
    if (cursor >= end)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(cursor);
    const int32_t n = LeadLength(p[0]);
    // A lead byte whose sequence the text cuts short reads as the byte itself.
    if (n == 0 || n > end - cursor)
        return p[0];
    switch (n)
    {
    case 1:
        return p[0];
    case 2:
        return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
        return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
        return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

uint32_t Utf8ReadNext(const char*& cursor, const char* end)
{
    const uint32_t cp = Utf8Peek(cursor, end);
    cursor += Utf8SequenceLength(cursor, end);
    return cp;
}

// Walks back over bytes of the form 10xxxxxx to the lead byte. At the beginning the cursor stays
// and the first character is returned again.
uint32_t Utf8StepBack(const char*& cursor, const char* begin, const char* end)
{
    if (cursor <= begin)
        return Utf8Peek(cursor, end);
    --cursor;
    while (cursor > begin && (static_cast<uint8_t>(*cursor) & 0xC0) == 0x80)
        --cursor;
    return Utf8Peek(cursor, end);
}

void Utf8Advance(const char*& cursor, const char* end, int32_t n)
{
    for (int32_t i = 0; i < n && cursor < end; ++i)
        cursor += Utf8SequenceLength(cursor, end);
}

// The target also serves as the end of the text, so a sequence that crosses it counts byte by
// byte: E3 81 with the target right behind gives 2. A target before the start gives 0.
int32_t Utf8Distance(const char* from, const char* to)
{
    int32_t count = 0;
    while (from < to)
    {
        from += Utf8SequenceLength(from, to);
        ++count;
    }
    return count;
}

int32_t Utf8Length(std::string_view text)
{
    return Utf8Distance(text.data(), text.data() + text.size());
}

// The replacement for values past 0x10FFFF matters because a four-byte sequence can decode to as
// much as 0x1FFFFF, which Utf8Peek lets through. 0x3042 is written as E3 81 82.
void Utf8Append(String& out, uint32_t cp)
{
    if (cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

uint32_t TextReadNext(const char*& cursor, const char* end, bool utf8)
{
    if (utf8)
        return Utf8ReadNext(cursor, end);
    if (cursor >= end)
        return 0;
    // The unsigned cast keeps bytes from 0x80 up positive; a signed char would turn into a huge
    // code.
    return static_cast<uint8_t>(*cursor++);
}

uint32_t TextPeek(const char* cursor, const char* end, bool utf8)
{
    if (utf8)
        return Utf8Peek(cursor, end);
    return cursor < end ? static_cast<uint8_t>(*cursor) : 0u;
}

int32_t TextLength(std::string_view text, bool utf8)
{
    return utf8 ? Utf8Length(text) : static_cast<int32_t>(text.size());
}

// ---- Styles ------------------------------------------------------------------------------------

const Font::GlyphInfo* TextStyle::GetGlyph(uint32_t codePoint) const
{
    const Font* pFont = GetFont();
    return pFont ? pFont->GetGlyph(codePoint) : nullptr;
}

// LineBuilder splits runs by this comparison, so a field left out here would let text of two looks
// share one box. Numbers compare exactly, without a tolerance.
bool operator==(const TextStyle& a, const TextStyle& b)
{
    if (&a == &b)
        return true;
    return a.font == b.font && a.color == b.color && a.imageColor == b.imageColor && a.shadowColor == b.shadowColor &&
           a.kerning == b.kerning && a.leading == b.leading && a.skew == b.skew && a.shadowHeight == b.shadowHeight &&
           a.glyphScale == b.glyphScale && a.imageScale == b.imageScale;
}

namespace
{
// The power of ten of the leading digit of a decimal number's text ("123e4" gives 6, "0.05"
// gives -2); the exponent saturates far beyond any floating-point range.
int64_t DecimalExponent(std::string_view number)
{
    size_t k = 0;
    int64_t place = 0;
    bool found = false;
    bool point = false;
    // In "0.05" the zero after the point takes place to -1 and the 5 to -2. In "123" the 1 sets
    // place to 0 and the next two digits raise it to 2.
    for (; k < number.size() && ((number[k] >= '0' && number[k] <= '9') || number[k] == '.'); ++k)
    {
        if (number[k] == '.')
            point = true;
        else if (!found && number[k] != '0')
        {
            found = true;
            place = point ? place - 1 : 0;
        }
        else if (found && !point)
            ++place;
        else if (!found && point)
            --place;
    }
    if (!found)
        return INT64_MIN;
    int64_t exponent = 0;
    if (k < number.size() && (number[k] == 'e' || number[k] == 'E'))
    {
        ++k;
        const bool negative = k < number.size() && number[k] == '-';
        if (k < number.size() && (number[k] == '-' || number[k] == '+'))
            ++k;
        // The cap is applied at every digit, so a long exponent can't overflow the multiplication
        // by ten.
        for (; k < number.size() && number[k] >= '0' && number[k] <= '9'; ++k)
            exponent = std::min<int64_t>(exponent * 10 + (number[k] - '0'), int64_t(1) << 40);
        if (negative)
            exponent = -exponent;
    }
    return place + exponent;
}
} // namespace

// Reads the number at the start and ignores what follows, so "12px" gives 12 and "-.5" gives -0.5;
// text without a number gives 0. Blanks and the sign are taken off by hand because from_chars
// accepts neither leading blanks nor a plus.
float ParseMarkupNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Only digits and a point may start the number: no "inf", "nan" or hexadecimal forms.
    const bool digitNext = i < text.size() && text[i] >= '0' && text[i] <= '9';
    const bool pointDigit = i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (!digitNext && !pointDigit)
        return 0.0f;
    float value = 0.0f;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // The failed conversion leaves value untouched, so the text is read again as a double: "1e39"
    // fits there and narrows to infinity, "1e-60" narrows to zero.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large is infinity, too small zero (what the C conversion gives), also past a
        // double's range, where only the decimal exponent of the digits tells which.
        double wide = 0.0;
        const auto inDouble = std::from_chars(first, last, wide, std::chars_format::general);
        if (inDouble.ec == std::errc::result_out_of_range)
            wide = DecimalExponent(std::string_view(first, size_t(inDouble.ptr - first))) > 0 ? HUGE_VAL : 0.0;
        value = static_cast<float>(wide);
    }
    else if (result.ec != std::errc())
        return 0.0f;
    return negative ? -value : value;
}

String WithResourceExtension(std::string_view name, std::string_view extension)
{
    String out(name);
    if (!out.EndsWith(extension))
        out.append(extension.data(), extension.size());
    return out;
}

// Takes "#rrggbb" or a name from the table, matched with its case; anything else, an empty value
// included, is white. Alpha is 1 for all of them.
Color ParseColor(std::string_view value)
{
    const Color white(1.0f, 1.0f, 1.0f, 1.0f);
    if (value.empty())
        return white;
    if (value[0] == '#')
    {
        // The copy ends in a zero, which sscanf needs and a string_view doesn't promise.
        // Characters past six are ignored; "#ff8" fills just two of the three fields and gives
        // white, while "#ff8000" gives about 1, 0.502 and 0.
        char digits[7] = {};
        const size_t n = std::min<size_t>(6, value.size() - 1);
        std::copy_n(value.data() + 1, n, digits);
        unsigned r = 0, g = 0, b = 0;
        if (std::sscanf(digits, "%2x%2x%2x", &r, &g, &b) != 3)
            return white;
        return Color(static_cast<float>(r) * 0.003921569f, static_cast<float>(g) * 0.003921569f,
                     static_cast<float>(b) * 0.003921569f, 1.0f);
    }
    static const std::map<std::string, Color, std::less<>> kNames = {
        {"black", Color(0, 0, 0, 1)},          {"white", Color(1, 1, 1, 1)},          {"red", Color(1, 0, 0, 1)},
        {"green", Color(0, 1, 0, 1)},          {"blue", Color(0, 0, 1, 1)},           {"cyan", Color(0, 1, 1, 1)},
        {"magenta", Color(1, 0, 1, 1)},        {"yellow", Color(1, 1, 0, 1)},         {"dark-red", Color(0.5f, 0, 0, 1)},
        {"dark-green", Color(0, 0.5f, 0, 1)},  {"dark-blue", Color(0, 0, 0.5f, 1)},   {"dark-cyan", Color(0, 0.5f, 0.5f, 1)},
        {"dark-magenta", Color(0.5f, 0, 0.5f, 1)}, {"dark-yellow", Color(0.5f, 0.5f, 0, 1)}, {"gray", Color(0.5f, 0.5f, 0.5f, 1)},
    };
    const auto it = kNames.find(value);
    return it != kNames.end() ? it->second : white;
}

namespace {
// The field is a template argument, so the object has no state and one shared instance serves all
// texts. CopyField puts a field back to the base style, ParseValue sets it from a tag.
template <float TextStyle::*Field>
class NumberAttribute : public IStyleAttribute
{
public:
    void CopyField(const TextStyle& source, TextStyle& destination) const override { destination.*Field = source.*Field; }
    void ParseValue(const String& value, TextStyle& style) const override { style.*Field = ParseMarkupNumber(value); }
};

template <Color TextStyle::*Field>
class ColorAttribute : public IStyleAttribute
{
public:
    void CopyField(const TextStyle& source, TextStyle& destination) const override { destination.*Field = source.*Field; }
    void ParseValue(const String& value, TextStyle& style) const override { style.*Field = ParseColor(value); }
};

class StyleAttribute_Font : public IStyleAttribute
{
public:
    void CopyField(const TextStyle& source, TextStyle& destination) const override { destination.font = source.font; }
    void ParseValue(const String& value, TextStyle& style) const override
    {
        const String name = WithResourceExtension(value, ".font");
        // The font is loaded during parsing because the wrapping pass measures its glyphs right
        // afterwards.
        Handle<Font> font(Symbol(name.c_str()));
        // A font that isn't there leaves the running one.
        if (!font.IsEmpty() && font.EnsureLoaded())
            style.font = font;
    }
};

using StyleAttribute_Kerning = NumberAttribute<&TextStyle::kerning>;
using StyleAttribute_Skew = NumberAttribute<&TextStyle::skew>;
using StyleAttribute_ShadowHeight = NumberAttribute<&TextStyle::shadowHeight>;
using StyleAttribute_GlyphScale = NumberAttribute<&TextStyle::glyphScale>;
using StyleAttribute_ImageScale = NumberAttribute<&TextStyle::imageScale>;
using StyleAttribute_Color = ColorAttribute<&TextStyle::color>;
using StyleAttribute_ImageColor = ColorAttribute<&TextStyle::imageColor>;
using StyleAttribute_ShadowColor = ColorAttribute<&TextStyle::shadowColor>;
} // namespace

// Names match exactly, case included, and an unknown one gives null, which MarkupChunk::Apply
// ignores. A new attribute needs both an object and a table entry here.
const IStyleAttribute* FindStyleAttribute(std::string_view name)
{
    static const StyleAttribute_Font sFont;
    static const StyleAttribute_Kerning sKerning;
    static const StyleAttribute_Skew sSkew;
    static const StyleAttribute_Color sColor;
    static const StyleAttribute_ImageColor sImageColor;
    static const StyleAttribute_ShadowColor sShadowColor;
    static const StyleAttribute_ShadowHeight sShadowHeight;
    static const StyleAttribute_GlyphScale sGlyphScale;
    static const StyleAttribute_ImageScale sImageScale;
    static const std::map<std::string, const IStyleAttribute*, std::less<>> kAttributes = {
        {"font", &sFont},
        {"kerning", &sKerning},
        {"skew", &sSkew},
        {"color", &sColor},
        {"imageColor", &sImageColor},
        {"shadowColor", &sShadowColor},
        {"shadowHeight", &sShadowHeight},
        {"glyphScale", &sGlyphScale},
        {"imageScale", &sImageScale},
    };
    const auto it = kAttributes.find(name);
    return it != kAttributes.end() ? it->second : nullptr;
}

// ---- Elements and spans -------------------------------------------------------------------------

float TextElement::GetWidth(const TextStyle& style) const
{
    // ReadWord works out the same product itself to save the font lookup, so a change here has to
    // be made there too. A missing glyph is 0 wide.
    const Font::GlyphInfo* glyph = style.GetGlyph(mCodePoint);
    return glyph ? glyph->mXAdvance * style.glyphScale * style.kerning : 0.0f;
}

void TextElement::AddToLine(LineBuilder& builder, const TextStyle& style) const
{
    builder.AddCodePoint(mCodePoint, style);
}

float ImageElement::GetWidth(const TextStyle& style) const
{
    const R3Texture* pTexture = mTexture.GetObject();
    return pTexture ? style.imageScale * static_cast<float>(pTexture->mWidth) : 0.0f;
}

void ImageElement::AddToLine(LineBuilder& builder, const TextStyle& style) const
{
    builder.AddImage(mTexture, mVerticalOffset, style);
}

// fetch_add returns the count before the change, so adding delta gives the count after it. The
// update is atomic, so just the one caller that brings it to zero deletes the span.
void PtrAdjustRefCount(IElementSpan* pSpan, int32_t delta)
{
    if (pSpan->mRefCount.fetch_add(delta) + delta == 0)
        delete pSpan;
}

TextElementSpan::TextElementSpan(const TextStyle& style, const std::vector<uint32_t>& codePoints) : mStyle(style)
{
    mElements.reserve(codePoints.size());
    for (uint32_t cp : codePoints)
        mElements.emplace_back(cp);
}

// ---- Chunks and the tokenizer -------------------------------------------------------------------

void SpanBuilder::AddTextSpan(const std::vector<uint32_t>& codePoints)
{
    spans->push_back(Ptr<IElementSpan>(new TextElementSpan(current, codePoints)));
}

void SpanBuilder::AddImageSpan(std::string_view name, float verticalOffset)
{
    const String resource = WithResourceExtension(name, ".d3dtx");
    Handle<R3Texture> texture(Symbol(resource.c_str()));
    // An image that can't be loaded adds no span, so its tag leaves no gap in the text.
    if (texture.IsEmpty() || !texture.EnsureLoaded())
        return;
    spans->push_back(Ptr<IElementSpan>(new ImageElementSpan(current, texture, verticalOffset)));
}

// Reads plain text up to the next unescaped "^" or "<". A backslash makes the following character
// literal, whichever it is: "a\^b" gives a, ^ and b, and two backslashes give one. A backslash
// with nothing after it is dropped.
bool TextChunk::Parse(const char*& cursor, const char* end)
{
    bool escaped = false;
    // Runs are short (they end at the next tag): a little room, not the rest of the text.
    codePoints.reserve(static_cast<size_t>(std::clamp<ptrdiff_t>(end - cursor, 0, 64)));
    while (cursor < end)
    {
        const auto lead = static_cast<uint8_t>(*cursor);
        const uint32_t cp = lead < 0x80 ? lead : Utf8Peek(cursor, end);
        // The cursor stays on the tag's opening character, where NextChunk looks for it on its
        // next call.
        if (!escaped && (cp == '^' || cp == '<'))
            break;
        cursor += lead < 0x80 ? 1 : Utf8SequenceLength(cursor, end);
        if (!escaped && cp == '\\')
        {
            escaped = true;
            continue;
        }
        codePoints.push_back(cp);
        escaped = false;
    }
    return true;
}

// Cuts at the first colon, so later ones belong to the value. Empty text succeeds and leaves name
// and value as they were, which is why NextChunk clears them beforehand. Text without a colon
// fails, and that ends the whole text.
bool MarkupChunk::Split(std::string_view text)
{
    if (text.empty())
        return true;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = String(text.substr(0, colon));
    value = String(text.substr(colon + 1));
    return true;
}

bool MarkupChunk::Parse(const char*& cursor, const char* end)
{
    const char* start = cursor;
    // A byte search is enough here: the bytes of a multi-byte UTF-8 character are all 0x80 or
    // higher and can't equal "^".
    while (cursor < end && *cursor != '^')
        ++cursor;
    if (cursor >= end)
        return false;
    const std::string_view text(start, static_cast<size_t>(cursor - start));
    ++cursor;
    return Split(text);
}

// An empty tag "^^" puts the whole running style back to the base, "^color:^" just that field, and
// "^color:red^" sets it. An unknown name changes nothing.
void MarkupChunk::Apply(SpanBuilder& builder)
{
    if (name.empty() && value.empty())
    {
        builder.current = builder.base;
        return;
    }
    const IStyleAttribute* attribute = FindStyleAttribute(name);
    if (!attribute)
        return;
    if (value.empty())
        attribute->CopyField(builder.base, builder.current);
    else
        attribute->ParseValue(value, builder.current);
}

void ImageChunk::Split(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
    {
        // The tokenizer reuses one image chunk, so the offset has to be set to 0 here or the last
        // tag's would remain.
        name = String(text);
        verticalOffset = 0.0f;
        return;
    }
    name = String(text.substr(0, colon));
    verticalOffset = ParseMarkupNumber(text.substr(colon + 1));
}

bool ImageChunk::Parse(const char*& cursor, const char* end)
{
    const char* start = cursor;
    while (cursor < end && *cursor != '>')
        ++cursor;
    if (cursor >= end)
        return false;
    Split(std::string_view(start, static_cast<size_t>(cursor - start)));
    ++cursor;
    return true;
}

// Returns the next chunk, or null at the end of the text. The chunk is a member that later calls
// overwrite, so it has to be applied before the next call. The position is kept as an offset into
// the tokenizer's own source.
IChunk* MarkupTokenizer::NextChunk()
{
    const char* const begin = mSource.data();
    const char* const end = begin + mSource.size();
    const char* cursor = begin + mCursor;
    if (cursor >= end)
        return nullptr;
    // A tag opens at the code point (an overlong form decodes as it comes), not only at the byte.
    const uint32_t c = Utf8Peek(cursor, end);
    if (c == '^' || c == '<')
    {
        IChunk* chunk;
        if (c == '^')
        {
            // An empty tag ("^^") sets neither part: the last tag's must not show through.
            mMarkup.name.clear();
            mMarkup.value.clear();
            chunk = &mMarkup;
        }
        else
            chunk = &mImage;
        // Skips the opener by its sequence length, since an overlong form takes more than one
        // byte.
        cursor += Utf8SequenceLength(cursor, end);
        if (!chunk->Parse(cursor, end))
        {
            // A malformed tag ends the text.
            mCursor = mSource.size();
            return nullptr;
        }
        mCursor = static_cast<size_t>(cursor - begin);
        return chunk;
    }
    // A run of plain text: the text chunk reads it (escapes and all) up to the next tag, in the
    // one pass; a run of nothing but a final "\" yields no chunk, which ends the text.
    mText.codePoints.clear();
    mText.Parse(cursor, end);
    mCursor = static_cast<size_t>(cursor - begin);
    if (mText.codePoints.empty())
    {
        mCursor = mSource.size();
        return nullptr;
    }
    return &mText;
}

// The base style stays fixed while tags change the current one: "a^color:red^b^^c" appends three
// spans, with a and c in the initial style and b in red.
void ParseMarkup(const String& text, const TextStyle& initialStyle, ElementSpanList& spans)
{
    SpanBuilder builder;
    builder.current = initialStyle;
    builder.base = initialStyle;
    builder.spans = &spans;
    MarkupTokenizer tokenizer(text);
    while (IChunk* chunk = tokenizer.NextChunk())
        chunk->Apply(builder);
}

// ---- Inline boxes and the line builder ----------------------------------------------------------

void PtrAdjustRefCount(IInlineBox* pBox, int32_t delta)
{
    if (pBox->mRefCount.fetch_add(delta) + delta == 0)
        delete pBox;
}

namespace {
float FontHeight(const TextStyle& style)
{
    const Font* pFont = style.GetFont();
    return pFont ? pFont->mHeight : 0.0f;
}
// The part of the font's height below its base line, scaled: height 40, base 32 and scale 0.5 give
// 4.
float FontDescent(const TextStyle& style)
{
    const Font* pFont = style.GetFont();
    return pFont ? (pFont->mHeight - pFont->mBase) * style.glyphScale : 0.0f;
}
// Multiplies in the same order as boxAdvance in ReadWord, so a box gets the same width whether it
// is handed the advances or measures them itself.
float Advance(const Font::GlyphInfo& glyph, const TextStyle& style)
{
    return glyph.mXAdvance * style.kerning * style.glyphScale;
}
} // namespace

TextInlineBox::TextInlineBox(std::vector<uint32_t> codePoints, const TextStyle& style, float width)
    : mWidth(width), mStyle(style), mCodePoints(std::move(codePoints))
{
    mHeight = FontHeight(mStyle) * mStyle.glyphScale;
}

TextInlineBox::TextInlineBox(std::vector<uint32_t> codePoints, const TextStyle& style)
    : mStyle(style), mCodePoints(std::move(codePoints))
{
    for (uint32_t cp : mCodePoints)
        if (const Font::GlyphInfo* glyph = mStyle.GetGlyph(cp))
            mWidth += Advance(*glyph, mStyle);
    mHeight = FontHeight(mStyle) * mStyle.glyphScale;
}

// Removes the blanks from the box itself, not just from its width, and returns what they took so
// that BuildTextLine can narrow the line too. Two trailing spaces of 5 return 10; a blank without
// a glyph goes but takes no width.
float TextInlineBox::TrimTrailingWhitespace()
{
    float removed = 0.0f;
    while (!mCodePoints.empty() && (mCodePoints.back() == 32 || mCodePoints.back() == 9))
    {
        if (const Font::GlyphInfo* glyph = mStyle.GetGlyph(mCodePoints.back()))
            removed += Advance(*glyph, mStyle);
        mCodePoints.pop_back();
    }
    mWidth -= removed;
    return removed;
}

float TextInlineBox::GetDescent() const
{
    return FontDescent(mStyle);
}

float TextInlineBox::GetBottom(float baseline) const
{
    return -std::max(0.0f, GetDescent() - baseline);
}

String TextInlineBox::GetText() const
{
    String out;
    for (uint32_t cp : mCodePoints)
        Utf8Append(out, cp);
    return out;
}

// Emits one quad per visible character. The shift is the distance GetBottom reports, so text with
// a deeper descent moves down by the room the line has made for it; y grows upward.
void TextInlineBox::EmitGeometry(float x, float y, float baseline, int32_t firstCharIndex, TextBatches& batches) const
{
    const Font* pFont = mStyle.GetFont();
    if (!pFont)
        return;
    const float shift = std::max(0.0f, GetDescent() - baseline);
    float pen = x;
    int32_t charIndex = firstCharIndex;
    for (uint32_t cp : mCodePoints)
    {
        // The index moves on for characters without a quad too, so it keeps matching the position
        // in the box's text.
        const int32_t index = charIndex++;
        const Font::GlyphInfo* glyph = pFont->GetGlyph(cp);
        if (!glyph || glyph->mWidth <= 0.0f)
            continue;
        if (cp != 32 && cp != 9)
            batches.AddGlyph(index, pFont->GetPage(glyph->mTexturePage), *glyph, mStyle.font, pen, y - shift, mStyle.skew,
                             mStyle.color, mStyle.shadowHeight, mStyle.shadowColor, mStyle.glyphScale);
        pen += glyph->mXAdvance * mStyle.glyphScale * mStyle.kerning;
    }
}

// The tag's offset scales with the image. Without a loaded texture the size is left at its
// default.
ImageInlineBox::ImageInlineBox(const Handle<R3Texture>& texture, float verticalOffset, const TextStyle& style)
    : mStyle(style), mVerticalOffset(verticalOffset * style.imageScale), mTexture(texture)
{
    if (const R3Texture* pTexture = mTexture.GetObject())
    {
        mWidth = static_cast<float>(pTexture->mWidth) * mStyle.imageScale;
        mHeight = static_cast<float>(pTexture->mHeight) * mStyle.imageScale;
    }
}

// Passes the texture's plain size, not mWidth and mHeight: those already hold imageScale, and
// WriteImageQuad multiplies by the scale it gets here. The whole image takes one character index.
void ImageInlineBox::EmitGeometry(float x, float y, float baseline, int32_t firstCharIndex, TextBatches& batches) const
{
    R3Texture* pTexture = mTexture.GetObject();
    const float width = pTexture ? static_cast<float>(pTexture->mWidth) : 0.0f;
    const float height = pTexture ? static_cast<float>(pTexture->mHeight) : 0.0f;
    batches.AddImage(firstCharIndex, pTexture, x, y + baseline + mVerticalOffset, width, height, mStyle.imageColor,
                     mStyle.shadowHeight, mStyle.shadowColor, mStyle.imageScale);
}

// A break carries a style so that an empty line gets the height of the font in use there.
LineBreakInlineBox::LineBreakInlineBox(const TextStyle& style) : mStyle(style)
{
    mLineHeight = FontHeight(mStyle) * mStyle.glyphScale;
}

float LineBreakInlineBox::GetDescent() const
{
    return FontDescent(mStyle);
}

float LineBreakInlineBox::GetBottom(float baseline) const
{
    return -std::max(0.0f, GetDescent() - baseline);
}

// The run has to go out before the style switches, because FlushRun builds its box with
// mpRunStyle. Just the pointer is kept, so the style must live until the run is flushed; an equal
// style at another address doesn't split the run.
void LineBuilder::ChangeRunStyle(const TextStyle& style)
{
    if (!mpRunStyle || *mpRunStyle != style)
    {
        FlushRun();
        mpRunStyle = &style;
    }
}

// An empty run makes no box. The running style stays set afterwards, so a line break that follows
// still has one. The width is handed over when it was known for the run; otherwise the box
// measures itself.
void LineBuilder::FlushRun()
{
    if (mRun.empty() || !mpRunStyle)
        return;
    // The box gets an exact copy; the run keeps its storage for the next one.
    if (mbRunWidthKnown)
        mOut.push_back(Ptr<IInlineBox>(new TextInlineBox(mRun, *mpRunStyle, mRunWidth)));
    else
        mOut.push_back(Ptr<IInlineBox>(new TextInlineBox(mRun, *mpRunStyle)));
    mRun.clear();
    mRunWidth = 0.0f;
    mbRunWidthKnown = true;
}

// Pending text goes out first, which keeps the boxes in reading order and the text in its own
// style.
void LineBuilder::AddImage(const Handle<R3Texture>& texture, float verticalOffset, const TextStyle& style)
{
    FlushRun();
    SetRunStyle(style);
    mOut.push_back(Ptr<IInlineBox>(new ImageInlineBox(texture, verticalOffset, style)));
}

// The text before the break must come out ahead of it. With no running style there is nothing to
// size the break by, and none is added.
void LineBuilder::AddLineBreak()
{
    FlushRun();
    if (!mpRunStyle)
        return;
    mOut.push_back(Ptr<IInlineBox>(new LineBreakInlineBox(*mpRunStyle)));
}

void LineBuilder::SetRunStyle(const TextStyle& style)
{
    if (!mpRunStyle || *mpRunStyle != style)
        mpRunStyle = &style;
}

// ---- Quads ---------------------------------------------------------------------------------------

namespace {
// Finds the texture's group or opens one at the end, so groups stay in the order their textures
// first appear. The reference is good until another group is added to the same list, which can
// move them all.
template <class Q>
std::vector<Q>& GroupOf(std::vector<GlyphBatch::Group<Q>>& groups, R3Texture* pTexture)
{
    for (auto& group : groups)
        if (group.mpTexture == pTexture)
            return group.mQuads;
    groups.push_back(GlyphBatch::Group<Q>{pTexture, {}});
    return groups.back().mQuads;
}

// Clamps before converting, because a float outside the byte's range has no defined result. The
// fraction is cut off, not rounded: 0.5 gives 127.
uint8_t ColorByte(float c)
{
    // NaN reads as 0 like a negative component.
    if (!(c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 255;
    return static_cast<uint8_t>(c * 255.0f);
}

void WriteVertex(TextVertex*& out, float x, float y, float u, float v, const Color& c)
{
    *out++ = TextVertex{x, y, 0.0f, u, v, ColorByte(c.r), ColorByte(c.g), ColorByte(c.b), ColorByte(c.a)};
}

// Corners go out as top left, bottom left, bottom right, top right, and the shared quad indices
// rely on that order. With y 100, font height 40, scale 0.5, glyph offset 4 and glyph height 20,
// top is 100 + 20 - 2 = 118 and bottom 108. Skew moves the top edge right and the bottom edge
// left.
void WriteGlyphQuad(TextVertex*& out, const GlyphQuad& q, const R3Texture* pTexture)
{
    const float s = q.scale;
    // Both edges move by half a texel, so the sampled area keeps its size. A missing or zero-sized
    // texture gives no shift, which also avoids dividing by zero.
    const float hu = pTexture && pTexture->mWidth ? 0.5f / static_cast<float>(pTexture->mWidth) : 0.0f;
    const float hv = pTexture && pTexture->mHeight ? 0.5f / static_cast<float>(pTexture->mHeight) : 0.0f;
    const float w = q.glyph.mWidth * s, h = q.glyph.mHeight * s;
    const float ox = q.glyph.mXOffset * s, oy = q.glyph.mYOffset * s, k = q.skew * s;
    const float top = q.y + q.fontHeight * s - oy;
    const float bottom = top - h;
    const float left = q.x + ox;
    const float right = left + w;
    const TRect<float>& r = q.glyph.mGlyph;
    WriteVertex(out, left + k, top, r.left + hu, r.top + hv, q.color);
    WriteVertex(out, left - k, bottom, r.left + hu, r.bottom + hv, q.color);
    WriteVertex(out, right - k, bottom, r.right + hu, r.bottom + hv, q.color);
    WriteVertex(out, right + k, top, r.right + hu, r.top + hv, q.color);
}

// Here y is the bottom edge and the image grows upward from it. Texture coordinates follow the
// texture's own offset and scale, moved by half a texel; without a usable texture they span 0 to
// 1.
void WriteImageQuad(TextVertex*& out, const ImageQuad& q, const R3Texture* pTexture)
{
    const float bottom = q.y, top = q.y + q.height * q.scale;
    const float left = q.x, right = q.x + q.width * q.scale;
    float uLeft = 0.0f, vTop = 0.0f, uRight = 1.0f, vBottom = 1.0f;
    if (pTexture && pTexture->mWidth && pTexture->mHeight)
    {
        uLeft = pTexture->mUVOffset.x + 0.5f / static_cast<float>(pTexture->mWidth);
        vTop = pTexture->mUVOffset.y + 0.5f / static_cast<float>(pTexture->mHeight);
        uRight = uLeft + pTexture->mUVScale.x;
        vBottom = vTop + pTexture->mUVScale.y;
    }
    WriteVertex(out, left, top, uLeft, vTop, q.color);
    WriteVertex(out, left, bottom, uLeft, vBottom, q.color);
    WriteVertex(out, right, bottom, uRight, vBottom, q.color);
    WriteVertex(out, right, top, uRight, vTop, q.color);
}
} // namespace

// Notes each font once per layer and sorts the quad by kind and texture. Distance-field glyphs get
// groups of their own because their draw records carry a different flag.
void GlyphBatch::AddGlyph(R3Texture* pTexture, const Font::GlyphInfo& glyph, const Handle<Font>& font, float x, float y, float skew,
                          const Color& color, float scale)
{
    if (std::find(mFonts.begin(), mFonts.end(), font) == mFonts.end())
        mFonts.push_back(font);
    const Font* pFont = font.GetObject();
    const bool distanceField = pFont && pFont->mIsDistanceField;
    GlyphQuad quad{glyph, pFont ? pFont->mHeight : 0.0f, x, y, skew, color, scale};
    GroupOf(distanceField ? mDistanceFieldGlyphs : mGlyphs, pTexture).push_back(quad);
}

void GlyphBatch::AddImage(R3Texture* pTexture, float x, float y, float width, float height, const Color& color, float scale)
{
    GroupOf(mImages, pTexture).push_back(ImageQuad{x, y, width, height, color, scale});
}

// WriteVertices fills four vertices for each quad counted here, which gives the room its output
// needs.
int32_t GlyphBatch::CountQuads() const
{
    size_t n = 0;
    for (const auto& g : mGlyphs)
        n += g.mQuads.size();
    for (const auto& g : mDistanceFieldGlyphs)
        n += g.mQuads.size();
    for (const auto& g : mImages)
        n += g.mQuads.size();
    return static_cast<int32_t>(n);
}

// Writes the groups one after another and adds one record per group in the same order, so the
// counts of the earlier records add up to where a group starts. Ten quads make a record of 60
// indices and 40 vertices. The buffer must already be large enough; the return value is the number
// of vertices written.
int32_t GlyphBatch::WriteVertices(TextVertex* pOut, std::vector<TextDrawRecord>& draws) const
{
    TextVertex* out = pOut;
    auto record = [&](R3Texture* pTexture, size_t quads, bool distanceField) {
        draws.push_back(TextDrawRecord{pTexture, static_cast<int32_t>(6 * quads), static_cast<int32_t>(4 * quads),
                                       static_cast<uint8_t>(distanceField ? 1 : 0)});
    };
    for (const auto& g : mGlyphs)
    {
        record(g.mpTexture, g.mQuads.size(), false);
        for (const auto& q : g.mQuads)
            WriteGlyphQuad(out, q, g.mpTexture);
    }
    for (const auto& g : mDistanceFieldGlyphs)
    {
        record(g.mpTexture, g.mQuads.size(), true);
        for (const auto& q : g.mQuads)
            WriteGlyphQuad(out, q, g.mpTexture);
    }
    for (const auto& g : mImages)
    {
        record(g.mpTexture, g.mQuads.size(), false);
        for (const auto& q : g.mQuads)
            WriteImageQuad(out, q, g.mpTexture);
    }
    return static_cast<int32_t>(out - pOut);
}

// An index outside the table is ignored. Characters that draw nothing, such as spaces, are not
// recorded and keep the entry they had.
void TextBatches::Record(std::vector<R3Texture*>& chars, int32_t charIndex, R3Texture* pTexture)
{
    if (charIndex >= 0 && static_cast<size_t>(charIndex) < chars.size())
        chars[static_cast<size_t>(charIndex)] = pTexture;
}

// The shadow is the same glyph in another color, moved right and down by shadowHeight: a glyph at
// 10, 50 with height 2 has its shadow at 12, 48. A height of 0 or less gives none.
void TextBatches::AddGlyph(int32_t charIndex, R3Texture* pTexture, const Font::GlyphInfo& glyph, const Handle<Font>& font, float x,
                           float y, float skew, const Color& color, float shadowHeight, const Color& shadowColor, float scale)
{
    if (shadowHeight > 0.0f)
    {
        mShadow.AddGlyph(pTexture, glyph, font, x + shadowHeight, y - shadowHeight, skew, shadowColor, scale);
        Record(mShadowChars, charIndex, pTexture);
    }
    mMain.AddGlyph(pTexture, glyph, font, x, y, skew, color, scale);
    Record(mMainChars, charIndex, pTexture);
}

void TextBatches::AddImage(int32_t charIndex, R3Texture* pTexture, float x, float y, float width, float height, const Color& imageColor,
                           float shadowHeight, const Color& shadowColor, float scale)
{
    if (shadowHeight > 0.0f)
    {
        mShadow.AddImage(pTexture, x + shadowHeight, y - shadowHeight, width, height, shadowColor, scale);
        Record(mShadowChars, charIndex, pTexture);
    }
    mMain.AddImage(pTexture, x, y, width, height, imageColor, scale);
    Record(mMainChars, charIndex, pTexture);
}

// Shadow vertices come first and the main layer follows directly behind them, the order in which
// the layers are drawn.
int32_t TextBatches::WriteVertices(TextVertex* pOut, std::vector<TextDrawRecord>& mainDraws,
                                   std::vector<TextDrawRecord>& shadowDraws) const
{
    const int32_t shadow = mShadow.WriteVertices(pOut, shadowDraws);
    return shadow + mMain.WriteVertices(pOut + shadow, mainDraws);
}

void TextBatches::CollectFonts(std::vector<Handle<Font>>& fonts) const
{
    for (const GlyphBatch* layer : {&mShadow, &mMain})
        for (const auto& font : layer->mFonts)
            if (std::find(fonts.begin(), fonts.end(), font) == fonts.end())
                fonts.push_back(font);
}

// ---- Break rule ----------------------------------------------------------------------------------

bool IsTextWhitespace(uint32_t cp)
{
    return cp == 0x09 || cp == 0x0A || cp == 0x0D || cp == 0x20;
}

// Ranges of Latin, Greek and Cyrillic letters, where words are parted by spaces. 0x2019, the
// curved apostrophe, is included so that a word such as "don’t" stays whole.
bool IsSpaceSeparatedScript(uint32_t cp)
{
    return cp <= 0x024F || (cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x0400 && cp <= 0x052F) || (cp >= 0x1E00 && cp <= 0x1EFF) ||
           (cp >= 0x1F00 && cp <= 0x1FFF) || cp == 0x2019;
}

// Characters that may not begin a line: closing brackets, small kana, and marks such as the full
// stop 0x3002. The range tested on its own holds the small katakana extensions.
bool IsNoBreakBefore(uint32_t cp)
{
    static constexpr uint32_t kList[] = {
        0x0029, 0x005D, 0xFF5D, 0x3015, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3019, 0x3017, 0x301F, 0x2019, 0x201D,
        0xFF60, 0x00BB, 0x30FD, 0x30FE, 0x30FC, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7,
        0x30EE, 0x30F5, 0x30F6, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095,
        0x3096, 0x3005, 0x303B, 0x2010, 0x30A0, 0x2013, 0x301C, 0x003F, 0x0021, 0x203C, 0x2047, 0x2048, 0x2049, 0x30FB,
        0x3001, 0x003A, 0x003B, 0x002C, 0x3002, 0x002E, 0x2014, 0x2026, 0x2025, 0x3033, 0x3034, 0x3035, 0x2015, 0xFF01,
        0xFF09, 0xFF1A, 0xFF1F};
    if (cp >= 0x31F0 && cp <= 0x31FF)
        return true;
    return std::find(std::begin(kList), std::end(kList), cp) != std::end(kList);
}

// Characters that may not end a line, such as the opening bracket 0x300C. Dashes and ellipses like
// 0x2014 and 0x2026 stand in both lists, so they hold on to both neighbours.
bool IsNoBreakAfter(uint32_t cp)
{
    static constexpr uint32_t kList[] = {0x0028, 0x005B, 0xFF5B, 0x3014, 0x3008, 0x300A, 0x300C, 0x300E,
                                         0x3010, 0x3018, 0x3016, 0x301D, 0x2018, 0x201C, 0xFF5F, 0x00AB,
                                         0x2014, 0x2026, 0x2025, 0x3033, 0x3034, 0x3035, 0x2015, 0xFF08};
    return std::find(std::begin(kList), std::end(kList), cp) != std::end(kList);
}

// The order of the tests matters: white space allows a break before either list is asked, so a
// space in front of a full stop still breaks. Two letters of spaced scripts stay together; 0x3042
// before 0x3044 may break, but 0x3042 before 0x3002 may not.
bool IsLineBreakAllowed(uint32_t previous, uint32_t next)
{
    if (IsTextWhitespace(previous) || IsTextWhitespace(next))
        return true;
    if (IsSpaceSeparatedScript(previous) && IsSpaceSeparatedScript(next))
        return false;
    if (IsNoBreakBefore(next) || IsNoBreakAfter(previous))
        return false;
    return true;
}

// An element without a code point, such as an image, allows a break on either side; ReadWord
// applies the same rule itself.
bool IsLineBreakAllowedBetween(const IElement& previous, const IElement& next)
{
    const uint32_t* a = previous.GetCodePoint();
    const uint32_t* b = next.GetCodePoint();
    if (!a || !b)
        return true;
    return IsLineBreakAllowed(*a, *b);
}
