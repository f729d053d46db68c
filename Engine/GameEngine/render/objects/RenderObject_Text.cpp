/*
 * Turns a text set through property keys into textured glyph quads and draws it at its agent's
 * screen position in each view. Setters store values and raise mbLayoutDirty where lines or
 * extents can change. At draw time UpdateForDraw calls RebuildGeometry if that flag is set, if
 * playback has reached another page or if a refresh was asked for. The rebuild decodes the text,
 * splits it into pages, picks one page and fills vertices, index ranges and bounds, and
 * GetGlyphDraws then cuts these down to the revealed characters. Page breaks and reveal counts are
 * indices into the decoded characters, not byte offsets.
 */
#include "render/objects/RenderObject_Text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "meta/TextAlignment.h"
#include "meta/ValueTypes.h"
#include "core/Transform.h"
#include "render/device/RenderDevice.h"
#include "platform/FrameClock.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/TextDraw.h"
#include "render/objects/TextKeyBinding.h"
#include "render/objects/TextPlacement.h"
#include "scene/Camera.h"
#include "render/objects/TextMarkup.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Subtitle.h"

// Just part of the state is described here: kerning, wrap width, dialog fields and the layout
// results are not among these members, though property keys can still set several of them.
META_DESCRIBE(RenderObject_Text)
{
    b.Name("RenderObject_Text");
    b.Lifecycle(&MetaLifecycleAbstract<RenderObject_Text>::kTable);
    b.MemberAt("mFlags", MetaMemberOffset(&RenderObject_Text::mFlags), GetMetaClassDescription<Flags>());
    b.MemberAt("mpAgent", MetaMemberOffset(&RenderObject_Text::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mhFont", &RenderObject_Text::mhFont);
    b.Member("mbDraw", &RenderObject_Text::mbDraw);
    b.Member("mTextValue", &RenderObject_Text::mTextValue);
    b.Member("mScale", &RenderObject_Text::mScale);
    b.Member("mScaleNonProportional", &RenderObject_Text::mScaleNonProportional);
    b.Member("mColor", &RenderObject_Text::mColor);
    b.Member("mShadowColor", &RenderObject_Text::mShadowColor);
    b.Member("mbWorldSpaceZ", &RenderObject_Text::mbWorldSpaceZ);
    b.Member("mTextAlphaScale", &RenderObject_Text::mTextAlphaScale);
    b.Member("mBackgroundAlphaScale", &RenderObject_Text::mBackgroundAlphaScale);
}

// Reads one character and moves the cursor past it. Malformed input gives 0 but still moves one
// byte, so a loop up to the end terminates. For example E2 82 AC builds 0x2, then 0x82, then
// 0x20AC, and moves three bytes.
uint32_t LegacyTextReadChar(const char*& cursor, const char* end, bool unicode)
{
    if (cursor >= end)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(cursor);
    // Without the unicode flag each byte is its own character, so 0xE9 comes back as 0xE9 and no
    // sequence is looked for.
    if (!unicode || p[0] < 0x80)
    {
        ++cursor;
        return p[0];
    }
    int32_t n = 0;
    uint32_t cp = 0, min = 0;
    // The lead byte gives the length, its payload bits and the least code point that needs this
    // length. C0, C1, F5 and above, and stray continuation bytes match no branch and leave n at 0.
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        n = 2, cp = p[0] & 0x1F, min = 0x80;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        n = 3, cp = p[0] & 0x0F, min = 0x800;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        n = 4, cp = p[0] & 0x07, min = 0x10000;
    // The length is checked before the loop reads p[1] onwards, so a sequence cut off by the end
    // of the text is not read past it.
    if (n == 0 || n > end - cursor)
    {
        ++cursor;
        return 0;
    }
    for (int32_t i = 1; i < n; ++i)
    {
        // Just the lead byte is skipped, so a good character after a broken sequence survives: E2
        // 41 42 gives 0, then 'A', then 'B'.
        if ((p[i] & 0xC0) != 0x80)
        {
            ++cursor;
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, values beyond Unicode and UTF-16 surrogates. E0 80 AF decodes to
    // 0x2F, which is below the three-byte minimum of 0x800, and so gives 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    {
        ++cursor;
        return 0;
    }
    cursor += n;
    return cp;
}

// Tells whether a line may end between two neighbouring characters. The break falls before white
// space, not after it, so a space belongs to the word that follows; MeasureWord counts on this.
bool LegacyTextCanBreakLine(uint32_t previous, uint32_t next)
{
    if (next == 0x20 || next == 0x09 || next == 0x0A || next == 0x0D)
        return true;
    // Two characters up to 0xFF stay together, which keeps Latin words whole. The no-break tests
    // below decide once at least one of the pair lies above that range, as in ideographic text.
    if (next <= 0xFF && previous <= 0xFF)
        return false;
    return !IsNoBreakBefore(next) && !IsNoBreakAfter(previous);
}

namespace {
bool IsBreakSpace(uint32_t ch)
{
    return ch == 0x20 || ch == 0x09 || ch == 0x0A || ch == 0x0D;
}
bool IsNewline(uint32_t ch)
{
    return ch == 0x0A || ch == 0x0D;
}

// Raises the dirty flag but never lowers it, so a later unchanged key cannot cancel a rebuild that
// an earlier one asked for. With layout false the value is stored and the flag left alone.
template <class T>
void StoreIfChanged(T& field, const T& value, bool& dirty, bool layout)
{
    if (field != value)
    {
        field = value;
        dirty = dirty || layout;
    }
}

#define LEGACY_KEY(Type, body) TEXT_KEY_FN(RenderObject_Text, Type, body)
// The body sees the object as t and the value as v, like the typed keys, but v is a plain
// HandleBase. It is skipped when AsHandle returns null for the value's type.
#define LEGACY_HANDLE_KEY(body)                                                    \
    [](RenderObject_Text* t, void* value, MetaClassDescription* type) {             \
        if (const HandleBase* v = TextKeys::AsHandle(value, type))                 \
        {                                                                          \
            body;                                                                  \
        }                                                                          \
    }

// Keys that affect line breaks or extents go through a setter or raise mbLayoutDirty themselves;
// colours, offset, scales and reveal values are just stored. A new key that RebuildGeometry reads
// must raise the flag too. The extra parentheses around two assignments keep their comma from
// splitting the macro argument.
const TextKeys::Binding<RenderObject_Text> kLegacyBindings[] = {
    {"Runtime: Visible", LEGACY_KEY(bool, t->SetRenderCategoryFlag(RenderObjectInterface::eCategory_Visible, *v))},
    {"Text Color", LEGACY_KEY(Color, t->mColor = *v)},
    {"Text Font", LEGACY_KEY(Handle<Font>, t->SetFont(*v))},
    {"Text Scale", LEGACY_KEY(float, t->mScale = *v)},
    {"Non-Proportional Text Scale", LEGACY_KEY(Vector3, t->mScaleNonProportional = *v)},
    {"Text Kerning", LEGACY_KEY(float, StoreIfChanged(t->mKerning, *v, t->mbLayoutDirty, true))},
    {"Text Leading", LEGACY_KEY(float, StoreIfChanged(t->mLeading, *v, t->mbLayoutDirty, true))},
    {"Text Skew", LEGACY_KEY(float, StoreIfChanged(t->mSkew, *v, t->mbLayoutDirty, true))},
    {"Text String", LEGACY_KEY(String, t->SetTextValue(*v))},
    {"Text Alignment Horizontal", LEGACY_KEY(EnumHTextAlignmentType, t->SetHorizontalAlignment(v->mVal))},
    {"Text Alignment Vertical", LEGACY_KEY(EnumVTextAlignmentType, t->SetVerticalAlignment(v->mVal))},
    {"Text Background", LEGACY_KEY(bool, t->SetBackground(*v))},
    {"Text Background Color", LEGACY_KEY(Color, t->mBackgroundColor = *v)},
    {"Text Shadow Color", LEGACY_KEY(Color, t->mShadowColor = *v)},
    {"Text Shadow Height", LEGACY_KEY(float, t->SetShadowHeight(*v))},
    {"Text Width", LEGACY_KEY(float, t->SetWrapWidth(*v))},
    {"Text Min Width", LEGACY_KEY(float, (t->mMinWidth = *v * 100.0f, t->mbLayoutDirty = true))},
    {"Text Min Height", LEGACY_KEY(float, (t->mMinHeight = *v * 100.0f, t->mbLayoutDirty = true))},
    {"Text Extrude X", LEGACY_KEY(float, t->SetExtrude(t->mExtrudeX, *v))},
    {"Text Extrude Y", LEGACY_KEY(float, t->SetExtrude(t->mExtrudeY, *v))},
    {"Text Offset", LEGACY_KEY(Vector3, t->mOffset = *v)},
    {"Text Confine", LEGACY_KEY(bool, t->SetFlag(RenderObject_Text::eConfine, *v))},
    {"Text Reference Screen Size", LEGACY_KEY(Vector2, t->mReferenceScreenSize = *v)},
    {"Text Max Lines To Display", LEGACY_KEY(int32_t, (t->mMaxLinesToDisplay = *v, t->mbLayoutDirty = true))},
    {"Text Playback Speed", LEGACY_KEY(float, t->mPlaybackSpeed = *v)},
    {"Text Percent To Display", LEGACY_KEY(float, t->mPercentToDisplay = *v)},
    {"Text Render Layer", LEGACY_KEY(int32_t, t->SetRenderLayer(*v))},
    {"Text Dialog File", LEGACY_HANDLE_KEY(t->SetDialogSource(t->mhDialogResource, *v))},
    {"Text Dialog Text Resource", LEGACY_KEY(String, t->SetDialogName(t->mDialogTextName, *v))},
    {"Text Dialog 2.0 File", LEGACY_HANDLE_KEY(t->SetDialogSource(t->mhDlg, *v))},
    {"Text Dialog 2.0 Node Name", LEGACY_KEY(String, t->SetDialogName(t->mDlgNodeName, *v))},
    {"Text World Space Z", LEGACY_KEY(bool, t->mbWorldSpaceZ = *v)},
    {"Text Alpha Multiply", LEGACY_KEY(float, t->mTextAlphaScale = *v)},
    {"Text Background Alpha Multiply", LEGACY_KEY(float, t->mBackgroundAlphaScale = *v)},
};
#undef LEGACY_KEY
#undef LEGACY_HANDLE_KEY
} // namespace

// Shared hooks that supply dialog text. GetDisplayText tests each one for null before the call, so
// they may stay unset.
RenderObject_Text::Services& RenderObject_Text::GetServices()
{
    static Services sServices;
    return sServices;
}

// When on, glyphs of zero width are laid out as well. Changing it does not dirty existing layouts;
// they pick it up at their next rebuild.
bool& RenderObject_Text::RenderEmptyChars()
{
    static bool sOn = false;
    return sOn;
}

// Layouts made in a frame before this number are rebuilt at their next draw. Raising it to the
// current frame therefore refreshes older layouts without visiting the objects, while one made in
// that same frame is kept.
int32_t& RenderObject_Text::RefreshFrame()
{
    static int32_t sFrame = -1;
    return sFrame;
}

RenderObject_Text::RenderObject_Text(const Ptr<Scene>& scene) : RenderObjectInterface(scene, eCategory_Text, ePosition_Append) {}

RenderObject_Text::~RenderObject_Text()
{
    // The callbacks were registered with this object as their key and must go before it does, or a
    // later property change would call into freed memory. The remembered set serves objects that
    // were bound without an agent.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : mpBoundProps)
        pProps->RemoveAllCallbacks(this);
    // Gives back the reference count held on the controller.
    SetPlaybackController(nullptr);
    mpAgent = nullptr;
}

MetaClassDescription* RenderObject_Text::GetMetaClassDescription()
{
    return ::GetMetaClassDescription<RenderObject_Text>();
}

void RenderObject_Text::BindPropertyCallbacks(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    if (!agent)
        return;
    mName = agent->mNameSymbol;
    BindKeys(agent->GetAgentProps());
}

void RenderObject_Text::BindKeys(PropertySet* pProps)
{
    if (!pProps)
        return;
    // Remembered so that the destructor can find the callbacks when there is no agent to ask for
    // its properties.
    mpBoundProps = pProps;
    TextKeys::Bind(this, *pProps, kLegacyBindings);
}

RenderObject_Text* RenderObject_Text::FindOnAgent(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<RenderObject_Text>(Symbol());
}

// ---- keys ----------------------------------------------------------------------------------------

void RenderObject_Text::SetTextValue(const String& text)
{
    if (text == mTextValue)
        return;
    mTextValue = text;
    // The old page index may not exist in the new text. Setting an equal string returns above and
    // so keeps the page.
    mCurrentPage = 0;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetFont(const Handle<Font>& font)
{
    if (font == mhFont)
        return;
    // The font supplies the glyph sizes and also decides whether the text is read as UTF-8, so
    // even the character count can change with it.
    mhFont = font;
    mbLayoutDirty = true;
}

// Values 1, 2 and 3 select left, centre and right. The whole mask is cleared first, so at most one
// bit is set; any other value leaves none, which StartX places like right-justified text.
void RenderObject_Text::SetHorizontalAlignment(int32_t value)
{
    const uint32_t bit = value == 1 ? eLeftJustified : value == 2 ? eCentered : value == 3 ? eRightJustified : 0u;
    const uint32_t flags = (mFlags & ~uint32_t(eHorizontalMask)) | bit;
    if (flags != mFlags)
    {
        mFlags = flags;
        mbLayoutDirty = true;
    }
}

// Works like the horizontal setter with top, middle and bottom. With no bit set, GetVerticalStart
// falls through to the middle position.
void RenderObject_Text::SetVerticalAlignment(int32_t value)
{
    const uint32_t bit = value == 1 ? eTop : value == 2 ? eMiddle : value == 3 ? eBottom : 0u;
    const uint32_t flags = (mFlags & ~uint32_t(eVerticalMask)) | bit;
    if (flags != mFlags)
    {
        mFlags = flags;
        mbLayoutDirty = true;
    }
}

void RenderObject_Text::SetBackground(bool on)
{
    if (((mFlags & eBackground) != 0) == on)
        return;
    SetFlag(eBackground, on);
    mbLayoutDirty = true;
}

// The flag follows a threshold of 0.1, while the height itself is stored unchanged. No layout is
// needed because the glyph positions do not depend on the shadow.
void RenderObject_Text::SetShadowHeight(float value)
{
    mShadowHeight = value;
    SetFlag(eShadow, value >= 0.1f);
}

void RenderObject_Text::SetWrapWidth(float value)
{
    // The key is scaled by 100 into the stored width, and wrapping is on above 10. A key of 2.5
    // gives 250 and wraps; 0.05 gives 5 and leaves the text unwrapped.
    mWrapWidth = value * 100.0f;
    SetFlag(eWrap, mWrapWidth > 10.0f);
    mbLayoutDirty = true;
}

// Negative values become zero before the comparison, so going from -1 to -2 does not cause a
// rebuild.
void RenderObject_Text::SetExtrude(float& field, float value)
{
    StoreIfChanged(field, value <= 0.0f ? 0.0f : value, mbLayoutDirty, true);
}

void RenderObject_Text::SetDialogSource(HandleBase& field, const HandleBase& value)
{
    // Both the handles and the object infos behind them must match before the key is ignored.
    if (field == value && field.GetHandleObjectInfo() == value.GetHandleObjectInfo())
        return;
    field = value;
    // Makes GetDisplayText ask the dialog services again; the layout flag alone would reuse the
    // cached text.
    mbDialogTextDirty = true;
    mbLayoutDirty = true;
}

void RenderObject_Text::SetDialogName(String& field, const String& value)
{
    if (field == value)
        return;
    field = value;
    mbDialogTextDirty = true;
    mbLayoutDirty = true;
}

// Changes the bit and nothing else. A caller whose flag affects the layout must raise
// mbLayoutDirty itself, as SetBackground and SetWrapWidth do.
void RenderObject_Text::SetFlag(uint32_t bit, bool on)
{
    mFlags = on ? (mFlags | bit) : (mFlags & ~bit);
}

// ---- text and measures ---------------------------------------------------------------------------

String RenderObject_Text::GetDisplayText()
{
    // The dialog text is looked up once and cached until a dialog key changes. An empty answer is
    // cached as well, and the plain text value is then shown in its place.
    if (mbDialogTextDirty)
    {
        mbDialogTextDirty = false;
        mDialogText.clear();
        const Services& s = GetServices();
        String text;
        // A dialog file named but not there gives way to the node-graph dialog.
        if (!mhDialogResource.IsEmpty() && mhDialogResource.GetObject())
        {
            if (s.mpDialogResourceText)
                text = s.mpDialogResourceText(mhDialogResource, mDialogTextName);
        }
        else if (!mhDlg.IsEmpty() && !mDlgNodeName.empty() && s.mpDlgNodeText)
            text = s.mpDlgNodeText(mhDlg, mDlgNodeName);
        // Markup is stripped from dialog text alone; mTextValue is returned as it was set.
        mDialogText = text.StripMarkup();
    }
    return mDialogText.empty() ? mTextValue : mDialogText;
}

// Gives one entry per character, with 0 for each byte that does not decode. The measuring, paging
// and reveal code index this vector, so they must all decode the same text with the same font.
std::vector<uint32_t> RenderObject_Text::Decode(const String& text) const
{
    const Font* pFont = mhFont.GetObject();
    const bool unicode = pFont && pFont->mbUnicode;
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end)
        out.push_back(LegacyTextReadChar(p, end, unicode));
    return out;
}

// Kerning is a factor, not an added gap: an advance of 12 with kerning 1.5 moves 18. A character
// without a glyph moves nothing.
float RenderObject_Text::Advance(uint32_t ch) const
{
    const Font* pFont = mhFont.GetObject();
    const Font::GlyphInfo* g = pFont ? pFont->GetGlyph(ch) : nullptr;
    return g ? g->mXAdvance * mKerning : 0.0f;
}

// Brings the wrap width into the font's own units so that it compares with glyph advances: 250 at
// a font scale of 0.5 gives 500. A zero scale leaves the width undivided.
float RenderObject_Text::GetWrapWidth() const
{
    const Font* pFont = mhFont.GetObject();
    return pFont && pFont->mFontScale != 0.0f ? mWrapWidth / pFont->mFontScale : mWrapWidth;
}

float RenderObject_Text::GetLineHeight() const
{
    const Font* pFont = mhFont.GetObject();
    return pFont ? pFont->mHeight * mLeading : 0.0f;
}

// Measures from an index up to the next break opportunity. Leading spaces are counted as part of
// the word, so " ab cd" measured from 0 gives the width of " ab". An index at or past the end
// gives 0.
float RenderObject_Text::MeasureWord(const std::vector<uint32_t>& t, size_t from) const
{
    float w = 0.0f;
    bool seenNonSpace = false;
    bool hasPrevious = false;
    uint32_t previous = 0;
    for (size_t i = from; i < t.size(); ++i)
    {
        const uint32_t ch = t[i];
        if ((ch != 0x20 || seenNonSpace) && hasPrevious && LegacyTextCanBreakLine(previous, ch))
            break;
        w += Advance(ch);
        seenNonSpace = seenNonSpace || ch != 0x20;
        previous = ch;
        hasPrevious = true;
    }
    return w;
}

// Gives the width of the single line that starts at an index, up to a newline or, when wrapping,
// up to where the next word no longer fits. StartX uses it to align each line by itself.
float RenderObject_Text::MeasureLine(const std::vector<uint32_t>& t, size_t from) const
{
    const bool wrapping = (mFlags & eWrap) != 0;
    const float W = GetWrapWidth();
    float w = 0.0f;
    for (size_t i = from; i < t.size(); ++i)
    {
        const uint32_t ch = t[i];
        if (wrapping)
        {
            if (i + 1 < t.size() && LegacyTextCanBreakLine(ch, t[i + 1]))
            {
                if (W < w + MeasureWord(t, i + 1))
                    return w;
            }
            else if (W < w)
                return w;
        }
        if (IsNewline(ch))
            return w;
        w += Advance(ch);
    }
    return w;
}

// Gives the vertical offset GetVerticalStart works from: (breaks - 1) * H. A text without a break
// therefore gives -H, and one with two breaks gives H.
float RenderObject_Text::MeasureTextHeight(const std::vector<uint32_t>& t) const
{
    const Font* pFont = mhFont.GetObject();
    const float H = pFont ? pFont->mHeight : 0.0f;
    const bool wrapping = (mFlags & eWrap) != 0;
    const float W = GetWrapWidth();
    int32_t n = 0;
    float w = 0.0f;
    for (size_t i = 0; i < t.size(); ++i)
    {
        const uint32_t ch = t[i];
        bool counted = false;
        if (wrapping)
        {
            w += Advance(ch);
            counted = i + 1 < t.size() && LegacyTextCanBreakLine(ch, t[i + 1]) && MeasureWord(t, i + 1) + w > W;
        }
        if (!counted && IsNewline(ch))
            counted = true;
        if (!counted)
            continue;
        w = 0.0f;
        // Lines beyond the display limit add nothing. A limit of 0 is never met here, so all
        // breaks then count.
        if (n == mMaxLinesToDisplay - 1)
            break;
        ++n;
    }
    return static_cast<float>(n - 1) * H;
}

// Finds the bottom of the first line relative to the anchor, with y pointing up. For H = 20 and
// three lines the offset is 20: bottom alignment starts at 40, so the lines sit at 40, 20 and 0,
// and middle starts at 10, which spans 30 to -30.
float RenderObject_Text::GetVerticalStart(const std::vector<uint32_t>& t) const
{
    const Font* pFont = mhFont.GetObject();
    const float H = pFont ? pFont->mHeight : 0.0f;
    if (mFlags & eTop)
        return -H;
    if (mFlags & eBottom)
        return MeasureTextHeight(t) + H;
    return MeasureTextHeight(t) * 0.5f;
}

float RenderObject_Text::StartX(const std::vector<uint32_t>& t, size_t from) const
{
    if (mFlags & eLeftJustified)
        return 0.0f;
    const float w = -MeasureLine(t, from);
    return (mFlags & eCentered) ? w * 0.5f : w;
}

// Builds the list of page starts, closed by the text length, so page i covers [i] up to [i + 1].
// With one line per page and room for one word, "ab cd ef" gives 0, 3, 6, 8. Without wrapping
// there is a single page.
void RenderObject_Text::ComputePageBreaks(const std::vector<uint32_t>& t)
{
    mPageBreaks.clear();
    mPageBreaks.push_back(0);
    const bool wrapping = (mFlags & eWrap) != 0;
    const float W = GetWrapWidth();
    const float factor = (mFlags & eCentered) ? 2.0f : 1.0f;
    float w = 0.0f;
    int32_t lines = 0, k = 0, total = 0;
    for (size_t i = 0; i < t.size(); ++i)
    {
        const uint32_t ch = t[i];
        ++total;
        w += Advance(ch);
        if (i + 1 < t.size() && wrapping)
        {
            const uint32_t next = t[i + 1];
            if (LegacyTextCanBreakLine(ch, next) && (MeasureWord(t, i + 1) * factor + w > W || IsNewline(next)))
            {
                // White space at the break stays on the page that ends, so the next page starts
                // with a visible character. The index and both counters must move together here.
                while (i + 1 < t.size() && IsBreakSpace(t[i + 1]))
                {
                    ++i;
                    ++total;
                    ++k;
                }
                ++lines;
                w = 0.0f;
                if (lines == mMaxLinesToDisplay)
                {
                    mPageBreaks.push_back(k + 1);
                    lines = 0;
                }
            }
        }
        ++k;
    }
    // An empty text still gets the entries 0 and 0, which make one empty page. RebuildGeometry
    // relies on there being at least two entries.
    mPageBreaks.push_back(total);
}

// Splits the text into lines and returns their number. The list may be null when just the count is
// wanted.
int32_t RenderObject_Text::GetLines(std::vector<String>* pLines, const std::vector<uint32_t>& t) const
{
    const Font* pFont = mhFont.GetObject();
    const bool wrapping = (mFlags & eWrap) != 0;
    const float W = GetWrapWidth();
    const bool centred = (mFlags & eCentered) != 0;
    // Right-justified lines run from a negative start up to 0, so their limit is 0 and not the
    // wrap width.
    const float L = (mFlags & eRightJustified) ? 0.0f : W;
    int32_t count = 1;
    String line;
    float x = StartX(t, 0);
    const Font::GlyphInfo* space = pFont ? pFont->GetGlyph(0x20) : nullptr;
    auto close = [&](size_t restartFrom) {
        if (pLines)
            pLines->push_back(line);
        line.clear();
        ++count;
        x = StartX(t, std::min(restartFrom, t.size()));
    };
    for (size_t i = 0; i < t.size(); ++i)
    {
        // The character is added before the break tests, so a newline stays at the end of the line
        // it closes.
        const uint32_t ch = t[i];
        Utf8Append(line, ch);
        // After a line break or an over-long word the next line is measured from one character
        // past its first; after a wrap at a break opportunity, from its first.
        if (IsNewline(ch))
        {
            close(i + 2);
            continue;
        }
        if (wrapping)
        {
            // A centred line runs from -w/2 to w/2, so x reaches the edge at half the wrap width;
            // doubling it allows a comparison with the full width.
            const float tx = centred ? 2.0f * x : x;
            if (i + 1 < t.size() && LegacyTextCanBreakLine(ch, t[i + 1]))
            {
                if (L < MeasureWord(t, i + 1) + tx)
                {
                    if (count == mMaxLinesToDisplay - 1)
                        break;
                    // Only spaces are skipped here (they belong to no line); a tab starts the next.
                    while (i + 1 < t.size() && t[i + 1] == 0x20)
                        ++i;
                    close(i + 1);
                    continue;
                }
            }
            else if (W < x)
            {
                if (count == mMaxLinesToDisplay - 1)
                    break;
                close(i + 2);
                continue;
            }
        }
        const Font::GlyphInfo* g = pFont ? pFont->GetGlyph(ch) : nullptr;
        // A tab moves x by two space widths here, whatever its own glyph says.
        if (ch == 0x09)
            x += space ? 2.0f * space->mWidth : 0.0f;
        else if (g && (g->mWidth > 0.0f || RenderEmptyChars()))
            x += Advance(ch);
    }
    if (pLines)
        pLines->push_back(line);
    return count;
}

// ---- pages and reveal ----------------------------------------------------------------------------

int32_t RenderObject_Text::GetNumPages()
{
    return GetNumPages(GetDisplayText());
}

int32_t RenderObject_Text::GetNumPages(const String& text)
{
    // The breaks are made again while the layout is dirty, but the flag stays set, so the next
    // draw still rebuilds the geometry.
    if (mPageBreaks.empty() || mbLayoutDirty)
        ComputePageBreaks(Decode(text));
    return static_cast<int32_t>(mPageBreaks.size()) - 1;
}

void RenderObject_Text::SetCurrentPage(int32_t page)
{
    // A page needs both its start and its end in the list, so the last valid index is size - 2.
    // Before the first layout the list is empty and the call changes nothing.
    if (page == mCurrentPage || page < 0 || page > static_cast<int32_t>(mPageBreaks.size()) - 2)
        return;
    mCurrentPage = page;
    mbLayoutDirty = true;
}

float RenderObject_Text::GetDisplayFraction() const
{
    // A percentage below one takes precedence over playback time.
    if (mPercentToDisplay < 1.0f)
        return std::clamp(mPercentToDisplay + 0.000001f, 0.0f, 1.0f);
    const Subtitle::Services& s = Subtitle::GetServices();
    if (mpPlaybackController && s.mpGetLength && s.mpGetElapsedTime)
    {
        const float length = s.mpGetLength(mpPlaybackController);
        // The whole text is out 0.75 before playback ends: with length 4.75 and elapsed 2 the
        // fraction is 0.5. Lengths up to 0.75 show everything at once, which also keeps the
        // divisor above zero.
        if (length > 0.75f)
            return std::clamp(s.mpGetElapsedTime(mpPlaybackController) / (length - 0.75f), 0.0f, 1.0f);
    }
    return 1.0f;
}

// Picks the page that contains the display fraction. Without a playback controller this is the
// first page.
int32_t RenderObject_Text::GetPageForDisplayFraction(const String& text)
{
    if (!mpPlaybackController)
        return 0;
    const std::vector<uint32_t> t = Decode(text);
    if (mPageBreaks.empty())
        ComputePageBreaks(t);
    const float f = GetDisplayFraction();
    const float total = static_cast<float>(t.size());
    const int32_t entries = static_cast<int32_t>(mPageBreaks.size());
    int32_t i = 0;
    // Stops at the first break whose share of the text exceeds the fraction; the page before it is
    // the answer. Breaks 0, 3, 6, 8 at 0.5 stop at 6 / 8, which gives page 1. At 1.0 nothing
    // exceeds it and the clamp below gives the last page. For an empty text 0 / 0 never compares
    // greater, and the clamp gives page 0.
    while (i < entries && !(static_cast<float>(mPageBreaks[static_cast<size_t>(i)]) / total > f))
        ++i;
    return std::max(0, std::min(std::max(i - 1, 0), entries - 2));
}

// Counts the quads of one texture page among the revealed characters of the current page. It reads
// the results of the last rebuild, so the layout must be current.
int32_t RenderObject_Text::GetVisibleGlyphCount(const String& text, int32_t texturePage)
{
    const int32_t entries = static_cast<int32_t>(mPageBreaks.size());
    if (mCurrentPage < 0 || mCurrentPage + 1 >= entries)
        return 0;
    const int32_t s = mPageBreaks[static_cast<size_t>(mCurrentPage)];
    const int32_t e = mPageBreaks[static_cast<size_t>(mCurrentPage + 1)];
    int32_t n = e - s;
    const float f = GetDisplayFraction();
    if (f < 1.0f)
    {
        const float total = static_cast<float>(Decode(text).size());
        const float fs = static_cast<float>(s) / total, fe = static_cast<float>(e) / total;
        // Maps the fraction over the whole text onto this page. For a page from 3 to 6 of 8
        // characters, a fraction of 0.6 at speed 1 gives (0.6 - 0.375) / 0.375 * 3 = 1.8, so one
        // character shows.
        const float revealed = (f - fs) / (fe - fs) * mPlaybackSpeed * static_cast<float>(e - s);
        // Truncated like the reveal of the newer object; NaN or below zero shows nothing.
        const int32_t shown = revealed > 0.0f ? static_cast<int32_t>(std::min(revealed, static_cast<float>(n))) : 0;
        n = std::min(n, shown);
    }
    // The rebuild caps the characters it lays out per page, so this list can be shorter than the
    // page.
    n = std::min(n, static_cast<int32_t>(mGlyphTexturePages.size()));
    if (n <= 0)
        return 0;
    // Characters without a quad, such as spaces, hold -1 and match no texture page; they use up
    // reveal time but draw nothing.
    return static_cast<int32_t>(std::count(mGlyphTexturePages.begin(), mGlyphTexturePages.begin() + n, texturePage));
}

// Moves playback forward to the moment that matches the end of the current page. Returns false,
// with nothing changed, without a controller or the needed time services.
bool RenderObject_Text::AdvancePage()
{
    const Subtitle::Services& s = Subtitle::GetServices();
    if (!mpPlaybackController || !s.mpGetLength || !s.mpGetElapsedTime || !s.mpSetTime)
        return false;
    const std::vector<uint32_t> t = Decode(GetDisplayText());
    if (mPageBreaks.empty() || mbLayoutDirty)
        ComputePageBreaks(t);
    const int32_t entries = static_cast<int32_t>(mPageBreaks.size());
    const int32_t p = mCurrentPage;
    const float fraction =
        p + 1 < entries ? static_cast<float>(mPageBreaks[static_cast<size_t>(p + 1)]) / static_cast<float>(t.size()) : 1.0f;
    // With length 10, a page end at 6 of 8 characters and 4 elapsed, the target is 7.5 and the
    // step 3.5.
    const float d = s.mpGetLength(mpPlaybackController) * fraction - s.mpGetElapsedTime(mpPlaybackController);
    PlaybackController* pRoot = mpPlaybackController;
    // The step is applied to the topmost controller, so that its time moves and not just the
    // child's. The bound of 1024 ends the walk even if the parents form a loop.
    for (int32_t i = 0; i < 1024 && s.mpGetParent && s.mpGetParent(pRoot); ++i)
        pRoot = s.mpGetParent(pRoot);
    s.mpSetTime(pRoot, std::min(s.mpGetElapsedTime(pRoot) + d, s.mpGetLength(pRoot)));
    if (s.mpGetFlags && s.mpSetFlags)
    {
        s.mpSetFlags(pRoot, s.mpGetFlags(pRoot) | 0x100000u);
        s.mpSetFlags(mpPlaybackController, s.mpGetFlags(mpPlaybackController) | 0x2000000u);
    }
    return true;
}

void RenderObject_Text::SetPlaybackController(PlaybackController* pController)
{
    if (pController == mpPlaybackController)
        return;
    // The new controller is counted before the old one is released, and the member has already
    // moved on by then, so it never points at a controller whose reference was given back.
    const Subtitle::Services& s = Subtitle::GetServices();
    if (pController && s.mpAdjustControllerRef)
        s.mpAdjustControllerRef(pController, 1);
    PlaybackController* pOld = mpPlaybackController;
    mpPlaybackController = pController;
    if (pOld && s.mpAdjustControllerRef)
        s.mpAdjustControllerRef(pOld, -1);
}

float RenderObject_Text::GetWidth()
{
    return GetWidth(GetDisplayText());
}

// Covers the first line alone, because the measurement ends at the first newline or wrap.
float RenderObject_Text::GetWidth(const String& text)
{
    return MeasureLine(Decode(text), 0);
}

float RenderObject_Text::GetHeight()
{
    return GetHeight(GetDisplayText());
}

float RenderObject_Text::GetHeight(const String& text)
{
    return MeasureTextHeight(Decode(text));
}

int32_t RenderObject_Text::GetLines(std::vector<String>* pLines)
{
    return GetLines(pLines, GetDisplayText());
}

int32_t RenderObject_Text::GetLines(std::vector<String>* pLines, const String& text)
{
    return GetLines(pLines, Decode(text));
}

// ---- layout and draws ----------------------------------------------------------------------------

void RenderObject_Text::RebuildGeometry(const String& text)
{
    // Lays out the current page from scratch: breaks first, then quads grouped by texture page,
    // then background and bounds.
    mbLayoutDirty = false;
    // UpdateForDraw compares this stamp with RefreshFrame.
    mLayoutFrame = FrameClock::GetFrameNumber();
    const Font* pFont = mhFont.GetObject();
    if (!pFont)
        return;
    const std::vector<uint32_t> t = Decode(text);
    // Must come before the page is chosen: GetPageForDisplayFraction fills an empty list but would
    // otherwise go by the breaks of the previous text.
    ComputePageBreaks(t);
    // An empty text with a background goes on, because its box can still have a minimum size.
    if (t.empty() && !(mFlags & eBackground))
        return;
    mCurrentPage = GetPageForDisplayFraction(text);
    // The extents start at the anchor, so the box always includes the point (0, 0).
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
    mGlyphTexturePages.clear();
    mGlyphVertices.clear();
    mGlyphVertexCount = 0;
    std::fill(std::begin(mTexturePageIndexEnd), std::end(mTexturePageIndexEnd), 0);
    const float H = pFont->mHeight;
    const bool wrapping = (mFlags & eWrap) != 0;
    const bool centred = (mFlags & eCentered) != 0;
    const float W = GetWrapWidth();
    if (!t.empty())
    {
        const int32_t s = mPageBreaks[static_cast<size_t>(mCurrentPage)];
        // A page draws at most what the shared quad index buffer covers.
        const int32_t n = std::min(mPageBreaks[static_cast<size_t>(mCurrentPage + 1)] - s, kMaxPageChars);
        const size_t pageEnd = static_cast<size_t>(s + std::max(n, 0));
        // Room for one quad per character. Quads are packed as they are made, so the ones that
        // spaces do not use are left over at the end.
        mGlyphVertexCount = 4 * std::max(n, 0);
        mGlyphVertices.assign(static_cast<size_t>(mGlyphVertexCount), Vertex{});
        mGlyphTexturePages.assign(static_cast<size_t>(std::max(n, 0)), -1);
        // Runs on across the texture pages, six indices per quad, so each page gets one unbroken
        // range. Three quads on page 0 and two on page 1 give the ends 18 and 30.
        int32_t indices = 0;
        // Only the first four pages are drawn; glyphs on later or missing pages are left out.
        const int32_t pages = std::min(pFont->mTexturePages.GetSize(), kMaxTexturePages);
        // The whole text page is walked again for each texture page. Every pass starts from the
        // same position and advances over all glyphs, so quads from different passes line up.
        for (int32_t p = 0; p < pages; ++p)
        {
            const R3Texture* pPage = pFont->GetPage(p);
            // Shifts texture coordinates by half a texel; for a page 256 wide this is 0.5 / 256. A
            // missing page or a zero size gives no shift instead of a division by zero.
            const float hu = pPage && pPage->mWidth ? 0.5f / static_cast<float>(pPage->mWidth) : 0.0f;
            const float hv = pPage && pPage->mHeight ? 0.5f / static_cast<float>(pPage->mHeight) : 0.0f;
            size_t i = static_cast<size_t>(s);
            float x = StartX(t, i);
            float y = GetVerticalStart(t);
            // k counts characters within the page while i counts them in the whole text. The two
            // must advance together, since k is the slot whose texture page the reveal count
            // reads.
            int32_t line = 0, k = 0;
            auto newLine = [&](size_t from) {
                ++line;
                x = StartX(t, from);
                y -= H * mLeading;
            };
            auto skipSpaces = [&] {
                while (i + 1 < pageEnd && IsBreakSpace(t[i + 1]))
                {
                    ++i;
                    ++k;
                }
            };
            bool stop = false;
            for (; i < pageEnd && !stop; ++i, ++k)
            {
                const uint32_t ch = t[i];
                if (IsNewline(ch))
                {
                    x = StartX(t, i + 1);
                    y -= H * mLeading;
                    continue;
                }
                const Font::GlyphInfo* g = pFont->GetGlyph(ch);
                if (g && (g->mWidth > 0.0f || RenderEmptyChars()))
                {
                    if (ch != 0x20 && g->mTexturePage == p && indices / 6 < n)
                    {
                        // y is the bottom of the line, and glyph offsets are measured down from
                        // its top.
                        const float yt = y + H;
                        const float xo = g->mXOffset, yo = g->mYOffset, w = g->mWidth, h = g->mHeight;
                        const TRect<float>& r = g->mGlyph;
                        Vertex* v = &mGlyphVertices[static_cast<size_t>(indices / 6 * 4)];
                        // Corners go top left, bottom left, bottom right, top right. The skew
                        // moves the upper pair right and the lower pair left by the same amount,
                        // so the glyph leans about its middle.
                        v[0] = Vertex{x + mSkew + xo, yt - yo, 0.0f, r.left + hu, r.top + hv};
                        v[1] = Vertex{x - mSkew + xo, yt - h - yo, 0.0f, r.left + hu, r.bottom + hv};
                        v[2] = Vertex{x + w - mSkew + xo, yt - h - yo, 0.0f, r.right + hu, r.bottom + hv};
                        v[3] = Vertex{x + w + mSkew + xo, yt - yo, 0.0f, r.right + hu, r.top + hv};
                        if (k < n)
                            mGlyphTexturePages[static_cast<size_t>(k)] = p;
                        indices += 6;
                    }
                    // Spaces take part in the extents and the advance although they make no quad.
                    minX = std::min(minX, x);
                    x += Advance(ch);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y + g->mHeight);
                }
                if (!wrapping)
                    continue;
                const float tx = centred ? 2.0f * x : x;
                const float L = (mFlags & eRightJustified) ? 0.0f : W;
                if (i + 1 < t.size() && LegacyTextCanBreakLine(ch, t[i + 1]))
                {
                    if (MeasureWord(t, i + 1) * (centred ? 2.0f : 1.0f) + tx <= L)
                        continue;
                    // Spaces are dropped before the new line is measured, so it starts, and is
                    // aligned, at its first visible character.
                    skipSpaces();
                    if (line == mMaxLinesToDisplay - 1)
                        stop = true;
                    else
                        newLine(i + 1);
                }
                else if (L < tx)
                {
                    if (line < mMaxLinesToDisplay - 1)
                    {
                        skipSpaces();
                        newLine(i + 1);
                    }
                    else
                        stop = true;
                }
            }
            mTexturePageIndexEnd[p] = indices;
        }
        // Texture pages the font lacks repeat the last end, which makes their ranges empty for
        // GetGlyphDraws.
        for (int32_t p = pages; p < kMaxTexturePages; ++p)
            mTexturePageIndexEnd[p] = indices;
    }
    float eX = 0.0f, eY = 0.0f;
    mbHasBackground = (mFlags & eBackground) != 0;
    if (mbHasBackground)
    {
        // Widens the box according to the alignment: with a minimum of 200, left-justified text
        // gets a right edge of 200, centred text runs from -100 to 100, and otherwise the right
        // edge stays and the left one moves.
        if (maxX - minX < mMinWidth)
        {
            if (mFlags & eLeftJustified)
                maxX = mMinWidth;
            else if (mFlags & eCentered)
                minX = -mMinWidth * 0.5f, maxX = mMinWidth * 0.5f;
            else
                minX = maxX - mMinWidth;
        }
        // Top alignment keeps the upper edge, bottom alignment measures the height up from the
        // anchor, and the middle case splits the difference: a height of 20 with a minimum of 60
        // grows by 20 on each side.
        if (maxY - minY < mMinHeight)
        {
            if (mFlags & eTop)
                minY = maxY - mMinHeight;
            else if (mFlags & eBottom)
                maxY = mMinHeight;
            else
            {
                const float grow = (mMinHeight - (maxY - minY)) * 0.5f;
                minY -= grow;
                maxY += grow;
            }
        }
        eX = mExtrudeX;
        eY = mExtrudeY;
        // The box plus a strip on each side, eX wide at left and right and eY high above and
        // below. The four outer corners are left out, so the outline is a cross. The points run in
        // columns from left to right.
        const Vector2 v[12] = {{minX - eX, maxY}, {minX - eX, minY}, {minX, maxY + eY}, {minX, maxY},
                               {minX, minY},      {minX, minY - eY}, {maxX, maxY + eY}, {maxX, maxY},
                               {maxX, minY},      {maxX, minY - eY}, {maxX + eX, maxY}, {maxX + eX, minY}};
        std::copy(std::begin(v), std::end(v), mBackgroundVertices);
    }
    // Left, bottom, right and top, with the extrusion included. Without a background the extrusion
    // is zero and these are the text's own extents.
    mBounds[0] = minX - eX;
    mBounds[1] = minY - eY;
    mBounds[2] = maxX + eX;
    mBounds[3] = maxY + eY;
}

void RenderObject_Text::UpdateForDraw()
{
    const String text = GetDisplayText();
    // The page comparison lets playback turn the page although no key has changed.
    if (mbLayoutDirty || GetPageForDisplayFraction(text) != mCurrentPage || mLayoutFrame < RefreshFrame())
        RebuildGeometry(text);
}

// Gives one draw per texture page that has revealed glyphs. It reads the ranges of the last
// rebuild, so UpdateForDraw has to run first.
std::vector<RenderObject_Text::GlyphDraw> RenderObject_Text::GetGlyphDraws(const String& text)
{
    std::vector<GlyphDraw> draws;
    if (text.empty())
        return draws;
    for (int32_t p = 0; p < kMaxTexturePages; ++p)
    {
        const int32_t start = p == 0 ? 0 : mTexturePageIndexEnd[p - 1];
        if (start >= mTexturePageIndexEnd[p])
            continue;
        const int32_t q = GetVisibleGlyphCount(text, p);
        // Each quad is two triangles. Quads within a texture page follow text order, so the first
        // q of its range are exactly the revealed ones.
        if (q > 0)
            draws.push_back(GlyphDraw{p, start, 2 * q});
    }
    return draws;
}

void RenderObject_Text::Render(const RenderObjectViews& views, void*)
{
    if (mhFont.IsEmpty())
    {
        // Nothing is laid out or drawn; a text with something to show says why, once.
        if (!mbReportedNoFont && !GetDisplayText().empty())
            ReportTextWithoutFont(mpAgent.Get(), mbReportedNoFont);
        return;
    }
    if (!mbDraw || !mhFont.GetObject() || !RenderDevice::IsReady())
        return;
    // Invisible letters end the draw unless there is a background, whose colour has its own alpha.
    if (mColor.a * mTextAlphaScale < 1e-6f && !(mFlags & eBackground))
        return;
    for (int32_t i = 0; i < views.mCount; ++i)
        RenderForView(views.Get(i));
    ClearAllRenderDirty();
}

void RenderObject_Text::RenderForView(::RenderView* view)
{
    RenderPass* pass = view ? view->GetPass(5) : nullptr;
    if (!pass)
        return;
    const String text = GetDisplayText();
    UpdateForDraw();
    // An empty text is drawn just for a background that a minimum size gives some extent.
    if (text.empty() && !((mFlags & eBackground) && (mMinWidth >= 1e-6f || mMinHeight >= 1e-6f)))
        return;
    Camera* camera = view->mDesc.mpCamera;
    if (!camera || !mpAgent)
        return;
    // The anchor pinned to the selection box: vertically by the alignment, sideways when confined.
    Vector3 a = mOffset;
    BoundingBox box;
    const auto& placement = GetTextPlacementServices();
    if (placement.mpGetSelectionBox && placement.mpGetSelectionBox(mpAgent.Get(), box))
    {
        a = TextPlacement::AlignToSelection(a, mFlags & eVerticalMask, &box);
        if (mFlags & eConfine)
        {
            // Starts from the centre of the box and goes half its width to the side the text is
            // aligned to: for x from 2 to 6 the centre is 4, left-justified text anchors at 2 and
            // right-justified text at 6.
            a.x += (box.mMax.x + box.mMin.x) * 0.5f;
            a.z += (box.mMax.z + box.mMin.z) * 0.5f;
            if (mFlags & eLeftJustified)
                a.x -= (box.mMax.x - box.mMin.x) * 0.5f;
            else if (mFlags & eRightJustified)
                a.x += (box.mMax.x - box.mMin.x) * 0.5f;
        }
    }
    const Transform& world = mpAgent->GetWorldTransform();
    // The offset turns with the agent, so the anchor stays at the same place relative to it.
    const Vector3 worldPoint = world.mTrans + a * world.mRot;
    const Vector3 s = camera->GetScreenPosFromWorldPos(worldPoint);
    float sx = s.x, sy = 1.0f - s.y;
    if (mFlags & eConfine)
    {
        const std::vector<uint32_t> t = Decode(text);
        const float lw = MeasureLine(t, 0) * 0.001f;
        const float hh = MeasureTextHeight(t) * 0.001f * 0.5f;
        // Keeps a margin of 0.025 at both sides, allowing for where the text lies relative to its
        // anchor. A left-justified line with lw = 0.4 may start between 0.025 and 0.575, so an
        // anchor at 0.8 moves back to 0.575.
        if (mFlags & eLeftJustified)
            sx = std::min(std::max(sx, 0.025f), 0.975f - lw);
        else if (mFlags & eCentered)
            sx = std::min(std::max(sx, 0.025f + lw * 0.5f), 0.975f - lw * 0.5f);
        else
            sx = std::min(std::max(sx, 0.025f + lw), 0.975f);
        sy = std::min(std::max(sy, hh + 0.025f), 0.975f - hh);
    }
    int32_t width = 0, height = 0;
    RenderDevice::GetGameResolution(width, height);
    // "Text World Space Z": the glyphs sit at the agent's depth in the scene.
    const float depth =
        mbWorldSpaceZ ? TextPlacement::ProjectedDepth(camera->GetViewMatrix() * camera->GetProjectionMatrix(), worldPoint) : 0.0f;
    DrawLegacyTextOnScreen(pass, *this, text, Vector2(sx, sy), width, height, depth);
}
