#pragma once
// Marked-up text: the UTF-8 reader and writer, the running text style and its nine tag
// attributes, the chunk tokenizer that turns "^name:value^", "<image:offset>" and "\" escapes
// into element spans, and the line builder and inline boxes that the layout fills and the
// geometry draws from.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Color.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "render/device/Font.h"
#include "render/device/R3Texture.h"
#include "resources/Handle.h"

// ---- UTF-8 ------------------------------------------------------------------------------------

// Reads one code point and moves the cursor past it. Continuation bytes are taken as they come
// (low six bits); a byte that leads nothing yields its own value. A sequence cut short by the end
// also yields its lead byte's value and moves one byte, so nothing past the end is read. At the
// end itself: 0 and no move.
uint32_t Utf8ReadNext(const char*& cursor, const char* end);
uint32_t Utf8Peek(const char* cursor, const char* end);
// Bytes the sequence at the cursor takes (1 for a byte that leads nothing; never past the end).
int32_t Utf8SequenceLength(const char* cursor, const char* end);
// Moves back over continuation bytes to the previous lead byte and decodes there.
uint32_t Utf8StepBack(const char*& cursor, const char* begin, const char* end);
// Moves over n sequences (or to the end).
void Utf8Advance(const char*& cursor, const char* end, int32_t n);
int32_t Utf8Distance(const char* from, const char* to);
int32_t Utf8Length(std::string_view text);
// Appends the code point; values above 0x10FFFF are written as U+FFFD.
void Utf8Append(String& out, uint32_t codePoint);

// The same cursor operations with a switch: UTF-8 when set, single bytes when clear.
uint32_t TextReadNext(const char*& cursor, const char* end, bool utf8);
uint32_t TextPeek(const char* cursor, const char* end, bool utf8);
int32_t TextLength(std::string_view text, bool utf8);

// ---- Styles ------------------------------------------------------------------------------------

struct TextStyle
{
    Handle<Font> font;
    Color color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color imageColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color shadowColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float kerning = 1.0f;
    float leading = 1.0f;
    float skew = 0.0f;
    float shadowHeight = 0.0f;
    float glyphScale = 1.0f;
    float imageScale = 1.0f;

    Font* GetFont() const { return font.GetObject(); }
    // The glyph of a code point in the style's font (glyph 0 for a missing one); null without one.
    const Font::GlyphInfo* GetGlyph(uint32_t codePoint) const;
};
bool operator==(const TextStyle& a, const TextStyle& b);
inline bool operator!=(const TextStyle& a, const TextStyle& b)
{
    return !(a == b);
}

class IStyleAttribute
{
public:
    virtual ~IStyleAttribute() = default;
    virtual void CopyField(const TextStyle& source, TextStyle& destination) const = 0;
    virtual void ParseValue(const String& value, TextStyle& style) const = 0;
};

// The attribute of that name (case-sensitive), or null.
const IStyleAttribute* FindStyleAttribute(std::string_view name);
Color ParseColor(std::string_view value);
// Decimal number at the start (white space, sign, digits, point, exponent); 0 when none.
float ParseMarkupNumber(std::string_view text);
// "name" -> "name<ext>" unless it already ends with ext (case-sensitive).
String WithResourceExtension(std::string_view name, std::string_view extension);

// ---- Elements and spans -------------------------------------------------------------------------

class LineBuilder;

class IElement
{
public:
    virtual ~IElement() = default;
    virtual bool IsLineBreak() const = 0;
    virtual bool IsWhitespace() const = 0;
    virtual float GetWidth(const TextStyle& style) const = 0;
    virtual void AddToLine(LineBuilder& builder, const TextStyle& style) const = 0;
    // Null for an image; layout asks for the code point to apply the break rule. Kept in the
    // base so the per-character walk of the layout needs no call.
    const uint32_t* GetCodePoint() const { return mbCharacter ? &mCodePoint : nullptr; }

protected:
    IElement() = default;
    explicit IElement(uint32_t codePoint) : mCodePoint(codePoint), mbCharacter(true) {}

    uint32_t mCodePoint = 0;
    bool mbCharacter = false;
};

class TextElement : public IElement
{
public:
    explicit TextElement(uint32_t codePoint) : IElement(codePoint) {}
    bool IsLineBreak() const override { return mCodePoint == 10 || mCodePoint == 13; }
    bool IsWhitespace() const override { return mCodePoint == 32 || mCodePoint == 9; }
    float GetWidth(const TextStyle& style) const override;
    void AddToLine(LineBuilder& builder, const TextStyle& style) const override;
    uint32_t CodePoint() const { return mCodePoint; }
};

class ImageElement : public IElement
{
public:
    ImageElement(const Handle<R3Texture>& texture, float verticalOffset) : mTexture(texture), mVerticalOffset(verticalOffset) {}
    bool IsLineBreak() const override { return false; }
    bool IsWhitespace() const override { return false; }
    float GetWidth(const TextStyle& style) const override;
    void AddToLine(LineBuilder& builder, const TextStyle& style) const override;

    Handle<R3Texture> mTexture;
    float mVerticalOffset;
};

class IElementSpan
{
public:
    virtual ~IElementSpan() = default;
    virtual const TextStyle& GetStyle() const = 0;
    virtual const IElement& GetElement(int32_t index) const = 0;
    virtual int32_t GetCount() const = 0;

    std::atomic<int32_t> mRefCount{0};
};
void PtrAdjustRefCount(IElementSpan* pSpan, int32_t delta);

class TextElementSpan : public IElementSpan
{
public:
    TextElementSpan(const TextStyle& style, const std::vector<uint32_t>& codePoints);
    const TextStyle& GetStyle() const override { return mStyle; }
    const IElement& GetElement(int32_t index) const override { return mElements[static_cast<size_t>(index)]; }
    int32_t GetCount() const override { return static_cast<int32_t>(mElements.size()); }

    TextStyle mStyle;
    std::vector<TextElement> mElements;
};

class ImageElementSpan : public IElementSpan
{
public:
    ImageElementSpan(const TextStyle& style, const Handle<R3Texture>& texture, float verticalOffset)
        : mStyle(style), mElement(texture, verticalOffset)
    {
    }
    const TextStyle& GetStyle() const override { return mStyle; }
    const IElement& GetElement(int32_t) const override { return mElement; }
    int32_t GetCount() const override { return 1; }

    TextStyle mStyle;
    ImageElement mElement;
};

using ElementSpanList = std::vector<Ptr<IElementSpan>>;

// ---- Chunks and the tokenizer -------------------------------------------------------------------

struct SpanBuilder
{
    TextStyle current;
    TextStyle base;
    ElementSpanList* spans = nullptr;

    void AddTextSpan(const std::vector<uint32_t>& codePoints);
    void AddImageSpan(std::string_view name, float verticalOffset);
};

class IChunk
{
public:
    virtual ~IChunk() = default;
    virtual bool Parse(const char*& cursor, const char* end) = 0;
    virtual void Apply(SpanBuilder& builder) = 0;
};

class TextChunk : public IChunk
{
public:
    bool Parse(const char*& cursor, const char* end) override;
    void Apply(SpanBuilder& builder) override { builder.AddTextSpan(codePoints); }
    std::vector<uint32_t> codePoints;
};

class MarkupChunk : public IChunk
{
public:
    bool Parse(const char*& cursor, const char* end) override;
    void Apply(SpanBuilder& builder) override;
    bool Split(std::string_view text);
    String name;
    String value;
};

class ImageChunk : public IChunk
{
public:
    bool Parse(const char*& cursor, const char* end) override;
    void Apply(SpanBuilder& builder) override { builder.AddImageSpan(name, verticalOffset); }
    void Split(std::string_view text);
    String name;
    float verticalOffset = 0.0f;
};

class MarkupTokenizer
{
public:
    explicit MarkupTokenizer(const String& source) : mSource(source), mCursor(0) {}
    // The next chunk, or null at the end or after a malformed tag. The tokenizer owns the chunk
    // and fills the same one again on a later call of its kind: a text is read without a heap
    // object per chunk.
    IChunk* NextChunk();

private:
    const String& mSource;
    size_t mCursor;
    TextChunk mText;
    MarkupChunk mMarkup;
    ImageChunk mImage;
};

void ParseMarkup(const String& text, const TextStyle& initialStyle, ElementSpanList& spans);

// ---- Inline boxes and the line builder ----------------------------------------------------------

class TextBatches;

class IInlineBox
{
public:
    virtual ~IInlineBox() = default;
    virtual float TrimTrailingWhitespace() = 0;
    virtual float GetDescent() const = 0;
    virtual float GetWidth() const = 0;
    virtual float GetHeight() const = 0;
    virtual float GetTop(float baseline) const { return GetBottom(baseline) + GetHeight(); }
    virtual float GetBottom(float baseline) const = 0;
    virtual void EmitGeometry(float x, float y, float baseline, int32_t firstCharIndex, TextBatches& batches) const = 0;
    virtual int32_t GetCharCount() const = 0;
    virtual String GetText() const = 0;
    virtual bool IsLineBreak() const { return false; }

    std::atomic<int32_t> mRefCount{0};
};
void PtrAdjustRefCount(IInlineBox* pBox, int32_t delta);
using InlineBoxList = std::vector<Ptr<IInlineBox>>;

class TextInlineBox : public IInlineBox
{
public:
    TextInlineBox(std::vector<uint32_t> codePoints, const TextStyle& style);
    // With the run's width already summed (the same products, added in the same order).
    TextInlineBox(std::vector<uint32_t> codePoints, const TextStyle& style, float width);
    float TrimTrailingWhitespace() override;
    float GetDescent() const override;
    float GetWidth() const override { return mWidth; }
    float GetHeight() const override { return mHeight; }
    float GetBottom(float baseline) const override;
    void EmitGeometry(float x, float y, float baseline, int32_t firstCharIndex, TextBatches& batches) const override;
    int32_t GetCharCount() const override { return static_cast<int32_t>(mCodePoints.size()); }
    String GetText() const override;

    float mWidth = 0.0f;
    float mHeight = 0.0f;
    TextStyle mStyle;
    std::vector<uint32_t> mCodePoints;
};

class ImageInlineBox : public IInlineBox
{
public:
    ImageInlineBox(const Handle<R3Texture>& texture, float verticalOffset, const TextStyle& style);
    float TrimTrailingWhitespace() override { return 0.0f; }
    float GetDescent() const override { return -1.0f; }
    float GetWidth() const override { return mWidth; }
    float GetHeight() const override { return mHeight; }
    float GetBottom(float baseline) const override { return baseline + mVerticalOffset; }
    void EmitGeometry(float x, float y, float baseline, int32_t firstCharIndex, TextBatches& batches) const override;
    int32_t GetCharCount() const override { return 1; }
    String GetText() const override { return String("\x1b"); }

    float mWidth = 0.0f;
    float mHeight = 0.0f;
    TextStyle mStyle;
    float mVerticalOffset = 0.0f;
    Handle<R3Texture> mTexture;
};

class LineBreakInlineBox : public IInlineBox
{
public:
    explicit LineBreakInlineBox(const TextStyle& style);
    float TrimTrailingWhitespace() override { return 0.0f; }
    float GetDescent() const override;
    float GetWidth() const override { return 0.0f; }
    float GetHeight() const override { return mLineHeight; }
    float GetBottom(float baseline) const override;
    void EmitGeometry(float, float, float, int32_t, TextBatches&) const override {}
    int32_t GetCharCount() const override { return 0; }
    String GetText() const override { return String("\n"); }
    bool IsLineBreak() const override { return true; }

    float mLineHeight = 0.0f;
    TextStyle mStyle;
};

class LineBuilder
{
public:
    explicit LineBuilder(InlineBoxList& out) : mOut(out) {}
    // advance: the code point's width when the caller measured it already. Inline: the layout
    // calls it for every character, nearly always in the style of the run.
    void AddCodePoint(uint32_t codePoint, const TextStyle& style, const float* pAdvance = nullptr)
    {
        if (mpRunStyle != &style)
            ChangeRunStyle(style);
        mRun.push_back(codePoint);
        if (pAdvance)
            mRunWidth += *pAdvance;
        else
            mbRunWidthKnown = false;
    }
    void FlushRun();
    void AddImage(const Handle<R3Texture>& texture, float verticalOffset, const TextStyle& style);
    void AddLineBreak();
    void SetRunStyle(const TextStyle& style);
    const TextStyle* GetRunStyle() const { return mpRunStyle; }

private:
    // A run in an equal style goes on; another style flushes the run first.
    void ChangeRunStyle(const TextStyle& style);

    InlineBoxList& mOut;
    std::vector<uint32_t> mRun;
    float mRunWidth = 0.0f;
    bool mbRunWidthKnown = true;
    const TextStyle* mpRunStyle = nullptr;
};

// ---- Quads ---------------------------------------------------------------------------------------

struct TextVertex
{
    float x, y, z, u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(TextVertex) == 24);

struct TextDrawRecord
{
    R3Texture* mpTexture = nullptr;
    int32_t mIndexCount = 0;
    int32_t mVertexCount = 0;
    uint8_t mbDistanceField = 0;
};

struct GlyphQuad
{
    Font::GlyphInfo glyph;
    float fontHeight = 0.0f;
    float x = 0.0f, y = 0.0f, skew = 0.0f;
    Color color;
    float scale = 1.0f;
};

struct ImageQuad
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    Color color;
    float scale = 1.0f;
};

class GlyphBatch
{
public:
    template <class Q>
    struct Group
    {
        R3Texture* mpTexture = nullptr;
        std::vector<Q> mQuads;
    };

    void AddGlyph(R3Texture* pTexture, const Font::GlyphInfo& glyph, const Handle<Font>& font, float x, float y, float skew,
                  const Color& color, float scale);
    void AddImage(R3Texture* pTexture, float x, float y, float width, float height, const Color& color, float scale);
    int32_t CountQuads() const;
    int32_t WriteVertices(TextVertex* pOut, std::vector<TextDrawRecord>& draws) const;

    std::vector<Handle<Font>> mFonts;
    std::vector<Group<GlyphQuad>> mGlyphs;
    std::vector<Group<GlyphQuad>> mDistanceFieldGlyphs;
    std::vector<Group<ImageQuad>> mImages;
};

class TextBatches
{
public:
    TextBatches(std::vector<R3Texture*>& mainChars, std::vector<R3Texture*>& shadowChars)
        : mMainChars(mainChars), mShadowChars(shadowChars)
    {
    }
    void AddGlyph(int32_t charIndex, R3Texture* pTexture, const Font::GlyphInfo& glyph, const Handle<Font>& font, float x, float y,
                  float skew, const Color& color, float shadowHeight, const Color& shadowColor, float scale);
    void AddImage(int32_t charIndex, R3Texture* pTexture, float x, float y, float width, float height, const Color& imageColor,
                  float shadowHeight, const Color& shadowColor, float scale);
    int32_t CountVertices() const { return 4 * (mMain.CountQuads() + mShadow.CountQuads()); }
    int32_t WriteVertices(TextVertex* pOut, std::vector<TextDrawRecord>& mainDraws, std::vector<TextDrawRecord>& shadowDraws) const;
    void CollectFonts(std::vector<Handle<Font>>& fonts) const;

    GlyphBatch mMain;
    GlyphBatch mShadow;

private:
    void Record(std::vector<R3Texture*>& chars, int32_t charIndex, R3Texture* pTexture);
    std::vector<R3Texture*>& mMainChars;
    std::vector<R3Texture*>& mShadowChars;
};

// Break rule between two code points of a line.
bool IsTextWhitespace(uint32_t codePoint);
bool IsSpaceSeparatedScript(uint32_t codePoint);
// Characters that may not begin a line, and those that may not end one.
bool IsNoBreakBefore(uint32_t codePoint);
bool IsNoBreakAfter(uint32_t codePoint);
bool IsLineBreakAllowed(uint32_t previous, uint32_t next);
bool IsLineBreakAllowedBetween(const IElement& previous, const IElement& next);
