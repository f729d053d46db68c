/*
 * Turns the current text, a dialog line or the object's own string, into pages of lines of inline
 * boxes. Layout drives the passes in a fixed order: markup into styled spans, spans into one flat
 * box list with breaks, boxes into lines, lines into pages, and last the character count at which
 * the pages start. The result stays cached behind mbLaidOut, which the page and line queries check
 * by calling Layout first. The wrapping pass holds pointers into the spans, so they have to stay
 * unchanged until it is done.
 */
#include "render/objects/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/Seams.h"
#include "render/device/RenderDevice.h"

// The function-local static is built on first use, so the seam table below can reach it during
// static initialization.
TextLayout::Services& TextLayout::GetServices()
{
    static Services sServices;
    return sServices;
}

namespace
{
const Seams::Table sTextLayoutServicesSeams("TextLayout::Services", {
    SEAM_MEMBER(TextLayout::GetServices(), mpResolveDialogText),
});
} // namespace

bool TextLayout::SetFont(const Handle<Font>& font)
{
    if (font == mhFont)
        return false;
    mhFont = font;
    mbLaidOut = false;
    return true;
}

// The resolved dialog text goes stale along with the layout, so both flags change; CurrentText
// fetches the new text on demand.
bool TextLayout::SetDialog(const HandleBase& hDlg)
{
    if (hDlg == mhDlg)
        return false;
    mhDlg = hDlg;
    mbDialogTextDirty = true;
    mbLaidOut = false;
    return true;
}

void TextLayout::SetDialogNodeName(const String& name)
{
    if (name == mDlgNodeName)
        return;
    mDlgNodeName = name;
    mbDialogTextDirty = true;
    mbLaidOut = false;
}

String TextLayout::GetText()
{
    return CurrentText();
}

// Resolves the dialog text once per change of dialog or node name and keeps the result, even an
// empty one. Non-empty dialog text wins over mText. The reference points at a member, so a later
// setter or query can change what it reads.
const String& TextLayout::CurrentText()
{
    if (mbDialogTextDirty)
    {
        mbDialogTextDirty = false;
        mDialogText.clear();
        if (!mhDlg.IsEmpty() && !mDlgNodeName.empty() && GetServices().mpResolveDialogText)
            mDialogText = GetServices().mpResolveDialogText(mhDlg, mDlgNodeName);
    }
    return mDialogText.empty() ? mText : mDialogText;
}

TextStyle TextLayout::MakeInitialStyle() const
{
    TextStyle style;
    style.font = mhFont;
    style.color = mColor;
    style.imageColor = mImageColor;
    style.shadowColor = mShadowColor;
    style.kerning = mKerning;
    style.leading = mLeading;
    style.skew = mSkew;
    style.shadowHeight = mShadowHeight;
    style.glyphScale = mGlyphScale;
    style.imageScale = mImageScale;
    return style;
}

namespace {
// Walks the elements of all spans in order. A run of text is walked through its element array
// directly; other spans through their interface.
struct SpanCursor
{
    const ElementSpanList& spans;
    size_t span = 0;
    int32_t index = 0;
    // Elements in the current span; 0 marks the end, once Settle finds no span left.
    int32_t count = 0;
    const TextElement* text = nullptr;
    const TextStyle* style = nullptr;

    explicit SpanCursor(const ElementSpanList& s) : spans(s)
    {
        Settle();
    }
    // Skips empty spans so the cursor always stands on an element or at the end.
    void Settle()
    {
        // An index at the count moves on to the next span, and an empty span meets the same test
        // at index 0. Spans of 3, 0 and 2 elements with index 3 settle on the third span's first
        // element.
        while (span < spans.size() && index >= spans[span]->GetCount())
        {
            ++span;
            index = 0;
        }
        count = span < spans.size() ? spans[span]->GetCount() : 0;
        const auto* run = count > 0 ? dynamic_cast<const TextElementSpan*>(spans[span].Get()) : nullptr;
        text = run ? run->mElements.data() : nullptr;
        style = count > 0 ? &spans[span]->GetStyle() : nullptr;
    }
    bool AtEnd() const { return count == 0; }
    const IElement& Current() const { return text ? text[index] : spans[span]->GetElement(index); }
    const TextStyle& Style() const { return *style; }
    // Looks across span ends, past empty spans, so a tag inside a word does not by itself allow a
    // break there.
    const IElement* PeekNext() const
    {
        if (index + 1 < count)
            return text ? &text[index + 1] : &spans[span]->GetElement(index + 1);
        for (size_t s = span + 1; s < spans.size(); ++s)
            if (spans[s]->GetCount() > 0)
                return &spans[s]->GetElement(0);
        return nullptr;
    }
    void Step()
    {
        if (++index >= count)
            Settle();
    }
};

struct WordElement
{
    const IElement* element;
    const TextStyle* style;
    float width;
    // What the character adds to its text box: the advance with kerning before the glyph scale,
    // as a box sums it (the element's width takes the scale first; the two may differ in the
    // last bit).
    float boxAdvance;
};

struct Word
{
    std::vector<WordElement> elements;
    float width = 0.0f;
    bool lineBreak = false;
    const TextStyle* lastStyle = nullptr;
};

// The font of the last style measured, and that font's glyphs of the first 256 codes as they
// are looked up: a layout run holds its fonts and nothing changes them during it, so the
// pointers stay good, and each character costs a table read instead of searches of the font's map.
struct FontMemo
{
    static constexpr uint32_t kTableSize = 256;

    // Compared by address: another span looks its font up again, but the glyph table starts over
    // only when the font itself differs.
    const TextStyle* style = nullptr;
    const Font* font = nullptr;
    const Font* tableFont = nullptr;
    // An entry means something only where known is true. Both arrays are unset until the first
    // table lookup, so Glyph must not be called with a null font.
    const Font::GlyphInfo* glyphs[kTableSize];
    bool known[kTableSize];

    // The font's glyph of the code as Font::GetGlyph gives it.
    const Font::GlyphInfo* Glyph(uint32_t code)
    {
        if (code >= kTableSize)
            return font->GetGlyph(code);
        if (tableFont != font)
        {
            tableFont = font;
            std::fill(std::begin(known), std::end(known), false);
        }
        // The flag is separate because a missing glyph is a null pointer too, and that answer is
        // also kept.
        if (!known[code])
        {
            glyphs[code] = font->GetGlyph(code);
            known[code] = true;
        }
        return glyphs[code];
    }
};

// Leaves out codes 10 and 13, which IsTextWhitespace counts: those end a line and must not be
// skipped as blanks.
bool IsSpaceOrTab(uint32_t cp)
{
    return cp == 32 || cp == 9;
}

// IsLineBreakAllowed, answered inline for two characters of the Latin ranges that are not white
// space (never a break between them); other pairs go through the full rule.
bool BreakAllowed(uint32_t previous, uint32_t next)
{
    if (previous < 0x250 && next < 0x250 && previous > 0x20 && next > 0x20)
        return false;
    return IsLineBreakAllowed(previous, next);
}

// Collects elements up to the first place where a break is allowed; false means nothing was left
// to read. A space is a word of its own, since breaks are allowed on both sides of it: "ab cd"
// comes out as "ab", " " and "cd".
bool ReadWord(SpanCursor& cursor, float lineWidth, bool skipSpaces, Word& word, FontMemo& fonts)
{
    word.elements.clear();
    word.width = 0.0f;
    word.lineBreak = false;
    bool read = false;
    while (!cursor.AtEnd())
    {
        const IElement& element = cursor.Current();
        const TextStyle& style = cursor.Style();
        word.lastStyle = &style;
        // Characters answer the element tests from their code point without a call.
        const uint32_t* cp = element.GetCodePoint();
        const bool whitespace = cp ? IsSpaceOrTab(*cp) : element.IsWhitespace();
        if (whitespace && skipSpaces && lineWidth <= 0.0f)
        {
            cursor.Step();
            continue;
        }
        read = true;
        // A break comes back as an empty word with its flag set. Text before it has already been
        // returned, because a break is allowed before codes 10 and 13.
        if (cp ? (*cp == 10 || *cp == 13) : element.IsLineBreak())
        {
            word.lineBreak = true;
            break;
        }
        float width;
        float boxAdvance = 0.0f;
        if (cp)
        {
            // The same measure as TextElement::GetWidth, with the span's font looked up once.
            if (&style != fonts.style)
            {
                fonts.style = &style;
                fonts.font = style.GetFont();
            }
            const Font::GlyphInfo* glyph = fonts.font ? fonts.Glyph(*cp) : nullptr;
            width = glyph ? glyph->mXAdvance * style.glyphScale * style.kerning : 0.0f;
            boxAdvance = glyph ? glyph->mXAdvance * style.kerning * style.glyphScale : 0.0f;
        }
        else
            width = element.GetWidth(style);
        word.width += width;
        word.elements.push_back({&element, &style, width, boxAdvance});
        const IElement* next = cursor.PeekNext();
        const uint32_t* b = next ? next->GetCodePoint() : nullptr;
        if (!cp || !b || BreakAllowed(*cp, *b))
            break;
        cursor.Step();
    }
    if (read && !cursor.AtEnd())
        cursor.Step();
    return read;
}

// Hands the elements to the builder and returns the width of the leading blanks it dropped, which
// callers subtract from the line's width. The first element that isn't blank ends the skipping.
float PlaceElements(LineBuilder& builder, const WordElement* first, const WordElement* last, bool skip)
{
    float skipped = 0.0f;
    for (const WordElement* e = first; e != last; ++e)
    {
        const uint32_t* cp = e->element->GetCodePoint();
        if (skip && (cp ? IsSpaceOrTab(*cp) : e->element->IsWhitespace()))
        {
            skipped += e->width;
            continue;
        }
        skip = false;
        // Characters hand over the advance measured with the word, so the box needn't measure again.
        if (cp)
            builder.AddCodePoint(*cp, *e->style, &e->boxAdvance);
        else
            e->element->AddToLine(builder, *e->style);
    }
    return skipped;
}
} // namespace

void WrapSpansIntoBoxes(const ElementSpanList& spans, bool skipSpaces, bool wrap, float width, InlineBoxList& out)
{
    LineBuilder builder(out);
    SpanCursor cursor(spans);
    Word word;
    FontMemo fonts;
    float lineWidth = 0.0f;
    auto breakLine = [&](const TextStyle* style) {
        if (style)
            builder.SetRunStyle(*style);
        builder.AddLineBreak();
        lineWidth = 0.0f;
    };
    while (ReadWord(cursor, lineWidth, skipSpaces, word, fonts))
    {
        const WordElement* first = word.elements.data();
        const WordElement* last = first + word.elements.size();
        if (word.lineBreak)
        {
            breakLine(word.lastStyle);
            continue;
        }
        // A word that would exactly fill the line already wraps: with width 100, 60 used and a
        // word of 40, it starts a new line.
        if (wrap && word.width + lineWidth >= width)
        {
            if (width > word.width)
            {
                breakLine(builder.GetRunStyle() ? nullptr : first->style);
                // With skipSpaces, a space that didn't fit vanishes at the new line's start: its
                // width of 5 minus the 5 skipped leaves lineWidth at 0 for the next word.
                lineWidth = word.width - PlaceElements(builder, first, last, skipSpaces);
                continue;
            }
            // A word wider than a line goes out element by element.
            const WordElement* at = first;
            // With width 100 and five elements of 30 on an empty line, three go out (90), a break
            // follows, and the last two leave lineWidth at 60 with no break, so the next word
            // continues that line.
            while (at != last)
            {
                float taken = 0.0f;
                const WordElement* end = at;
                while (end != last && lineWidth + taken + end->width < width)
                {
                    taken += end->width;
                    ++end;
                }
                if (end != at)
                {
                    lineWidth += taken - PlaceElements(builder, at, end, skipSpaces && lineWidth <= 0.0f);
                    at = end;
                }
                else if (!(at->width < width) || lineWidth <= 0.0f)
                {
                    // Too wide for any line (or unmeasurable): dropped, so the loop always moves on.
                    ++at;
                }
                // An element that fits a line but not the rest of this one was not taken above;
                // the break resets lineWidth to 0 and the next round places it.
                if (at != last)
                    breakLine(at->style);
            }
            continue;
        }
        lineWidth += word.width - PlaceElements(builder, first, last, skipSpaces && lineWidth <= 0.0f);
    }
    // No break follows the last run to flush it; without this the end of the text would be
    // missing.
    builder.FlushRun();
}

// Takes boxes up to and including the next line break and measures the line from them. A start
// outside the list returns 0, which ends Layout's loop; otherwise at least one box is consumed.
int32_t BuildTextLine(InlineBoxList& boxes, int32_t start, bool trim, float leading, bool leadingFix, TextLayout::Line& line)
{
    line = TextLayout::Line();
    if (start < 0 || static_cast<size_t>(start) >= boxes.size())
        return 0;
    // The line's boxes are counted first, so that they move into storage of the right size.
    size_t end = static_cast<size_t>(start);
    while (end < boxes.size() && !boxes[end]->IsLineBreak())
        ++end;
    line.boxes.reserve(end - static_cast<size_t>(start) + 1);
    int32_t consumed = 0;
    for (size_t i = static_cast<size_t>(start); i < boxes.size(); ++i)
    {
        Ptr<IInlineBox>& box = boxes[i];
        ++consumed;
        line.width += box->GetWidth();
        // The box list is the layout run's own: its boxes move into the lines.
        if (box->IsLineBreak())
        {
            // A break box is kept just when the line has nothing else, so an empty line still has
            // a box to measure; after other boxes it only counts as consumed.
            if (line.boxes.empty())
                line.boxes.push_back(std::move(box));
            break;
        }
        line.boxes.push_back(std::move(box));
    }
    if (trim && !line.boxes.empty())
        line.width -= line.boxes.back()->TrimTrailingWhitespace();
    // The baseline is the smallest non-negative descent (images give negative ones).
    bool found = false;
    // Descents compare by their whole part and the first wins a tie: 4.7 then 4.2 keeps 4.7, a
    // later 3.9 replaces it. If none qualifies, the baseline stays 0.
    int64_t best = 0;
    for (const auto& box : line.boxes)
    {
        const float descent = box->GetDescent();
        if (!(descent >= 0.0f))
            continue;
        const int64_t truncated = descent < 9.0e18f ? static_cast<int64_t>(descent) : std::numeric_limits<int64_t>::max();
        if (!found || truncated < best)
        {
            found = true;
            best = truncated;
            line.baseline = descent;
        }
    }
    // Both start at 0, so the measured height can't go negative: top 20 and bottom -3 give height
    // 23 and bottom offset 3.
    float top = 0.0f, bottom = 0.0f;
    for (const auto& box : line.boxes)
    {
        top = std::max(top, box->GetTop(line.baseline));
        bottom = std::min(bottom, box->GetBottom(line.baseline));
        line.charCount += box->GetCharCount();
    }
    line.height = top - bottom;
    if (!leadingFix)
        line.height *= leading;
    line.bottomOffset = std::fabs(bottom);
    return consumed;
}

// Does nothing while mbLaidOut holds. The early returns set the flag too, so a font that fails to
// load is not tried again until something clears it.
void TextLayout::Layout()
{
    if (mbLaidOut)
        return;
    mPages.clear();
    mPageStarts.clear();
    mTotalChars = 0;
    if (mhFont.IsEmpty() || !mhFont.EnsureLoaded())
    {
        mbLaidOut = true;
        return;
    }
    const TextStyle initial = MakeInitialStyle();
    ElementSpanList spans;
    ParseMarkup(CurrentText(), initial, spans);
    if (spans.empty())
    {
        mbLaidOut = true;
        return;
    }
    InlineBoxList boxes;
    // Alignments 0 to 2 drop blanks at line starts, while the default 3 keeps them. A wrap width
    // of 0 or less turns wrapping off.
    WrapSpansIntoBoxes(spans, mAlignment >= 0 && mAlignment <= 2, mWrapWidth > 0.0f, mWrapWidth, boxes);

    const bool leadingFix = RenderDevice::GetRenderPrefs().mbTextLeadingFix;
    std::vector<Line> lines;
    for (int32_t at = 0;;)
    {
        Line line;
        const int32_t consumed = BuildTextLine(boxes, at, mAlignment == 1 || mAlignment == 2, mLeading, leadingFix, line);
        if (consumed == 0)
            break;
        at += consumed;
        lines.push_back(std::move(line));
    }
    // The line limit is tested after a line is added, so a page has at least one and the loop
    // moves on. A limit of 0 or less puts all lines on one page.
    for (size_t at = 0; at < lines.size();)
    {
        Page page;
        float pen = 0.0f;
        while (at < lines.size())
        {
            Line& line = lines[at++];
            // With the fix the last line adds its plain height: two lines of 20 at leading 1.5 put
            // the pen at 0 and 30 and give a page of 50. Without it BuildTextLine has already made
            // them 30 each, and the page adds 45 twice for 90.
            if (leadingFix)
                page.height = std::max(page.height, pen + line.height);
            else
                page.height += line.height * mLeading;
            pen += line.height * mLeading;
            page.charCount += line.charCount;
            page.lines.push_back(std::move(line));
            if (mMaxLines > 0 && static_cast<int32_t>(page.lines.size()) >= mMaxLines)
                break;
        }
        mTotalChars += page.charCount;
        mPages.push_back(std::move(page));
    }
    // One entry more than there are pages: pages of 10 and 5 characters give 0, 10 and 15, the
    // last being mTotalChars.
    mPageStarts.reserve(mPages.size() + 1);
    int32_t running = 0;
    mPageStarts.push_back(0);
    for (const Page& page : mPages)
    {
        running += page.charCount;
        mPageStarts.push_back(running);
    }
    mbLaidOut = true;
}

int32_t TextLayout::GetNumPages()
{
    Layout();
    return static_cast<int32_t>(mPages.size());
}

const TextLayout::Page* TextLayout::GetPage(int32_t index)
{
    Layout();
    if (index < 0 || static_cast<size_t>(index) >= mPages.size())
        return nullptr;
    return &mPages[static_cast<size_t>(index)];
}

int32_t TextLayout::GetNumLines()
{
    Layout();
    size_t n = 0;
    for (const Page& page : mPages)
        n += page.lines.size();
    return static_cast<int32_t>(n);
}

void TextLayout::GetLines(std::vector<String>& out)
{
    Layout();
    for (const Page& page : mPages)
        for (const Line& line : page.lines)
        {
            String text;
            for (const auto& box : line.boxes)
                text += box->GetText();
            out.push_back(text);
        }
}

// Finds the first page start beyond the fraction and takes the page before it. Starts 0, 10 and 15
// lie at 0, 0.67 and 1, so 0.7 gives page 1. The limit of n - 2 keeps 1 on the last page, and the
// outer max gives 0 when there are no pages.
int32_t TextLayout::GetPageAtFraction(float f)
{
    Layout();
    const int32_t n = static_cast<int32_t>(mPageStarts.size());
    int32_t i = 0;
    while (i < n && !(f < static_cast<float>(mPageStarts[static_cast<size_t>(i)]) / static_cast<float>(mTotalChars)))
        ++i;
    return std::max(0, std::min(std::max(i - 1, 0), n - 2));
}

// The final entry of mPageStarts is the end of the text and no page, hence n - 1; an index outside
// the pages gives 1.
float TextLayout::GetFractionAtPage(int32_t page)
{
    Layout();
    const int32_t n = static_cast<int32_t>(mPageStarts.size());
    if (page >= 0 && page < n - 1)
        return static_cast<float>(mPageStarts[static_cast<size_t>(page)]) / static_cast<float>(mTotalChars);
    return 1.0f;
}

// The dialog has to be emptied as well, or its text would win over mText. The node name stays as
// it is, so PopText needs just the handle and the string to bring the old text back.
TextLayout::SavedText TextLayout::PushText(const String& text)
{
    SavedText saved{mhDlg, mText};
    SetDialog(HandleBase());
    if (text != mText)
    {
        mText = text;
        mbLaidOut = false;
    }
    return saved;
}

void TextLayout::PopText(const SavedText& saved)
{
    SetDialog(saved.hDlg);
    if (saved.text != mText)
    {
        mText = saved.text;
        mbLaidOut = false;
    }
}
