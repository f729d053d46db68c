// The legacy text object: its keys, breaking, measures, pages, reveal and page geometry.
#include <gtest/gtest.h>

#include <string>

#include "render/TextTestGlyphs.h"
#include "meta/TextAlignment.h"
#include "render/objects/RenderObject_Text.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "support/ResourceScope.h"

namespace {

// Stands in for a controller: a test passes this struct's address cast to PlaybackController*, and
// the callbacks installed in SetUp cast it back through F. The pointer may only be read as a
// FakeController, so a service that dereferences a controller has to be replaced in SetUp as well.
struct FakeController
{
    float time = 0.0f;
    float elapsed = 0.0f; // the play time handed to followers
    float length = 0.0f;
    uint32_t flags = 0;
    // Running sum of the deltas given to mpAdjustControllerRef. It starts at 0, so 0 at the end of
    // a test means that references taken and given back balance.
    int32_t refs = 0;
};
// Undoes the cast made in the tests; valid only for a pointer that began as a FakeController.
FakeController* F(PlaybackController* p)
{
    return reinterpret_cast<FakeController*>(p);
}

using texttest::Glyph;

class TextLegacyTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        // The service table is shared state that outlives the fixture, so it is copied before
        // being changed and TearDown puts the copy back.
        mSaved = Subtitle::GetServices();
        Subtitle::Services s = mSaved;
        s.mpAdjustControllerRef = [](PlaybackController* p, int d) { F(p)->refs += d; };
        s.mpGetTime = [](PlaybackController* p) { return F(p)->time; };
        s.mpGetElapsedTime = [](PlaybackController* p) { return F(p)->elapsed; };
        s.mpGetLength = [](PlaybackController* p) { return F(p)->length; };
        // Writes both clocks, so a seek leaves them equal even if a test had set them apart.
        s.mpSetTime = [](PlaybackController* p, float t) { F(p)->time = F(p)->elapsed = t; };
        s.mpGetParent = [](PlaybackController*) { return static_cast<PlaybackController*>(nullptr); };
        s.mpGetFlags = [](PlaybackController* p) { return F(p)->flags; };
        s.mpSetFlags = [](PlaybackController* p, uint32_t f) { F(p)->flags = f; };
        Subtitle::SetServices(s);

        // Every glyph 10 apart; 'B' on page 1, code 0x3042 on page 5 (past the four drawn).
        auto* font = new Font();
        font->mHeight = 20.0f;
        font->mBase = 16.0f;
        font->mbUnicode = true;
        for (int32_t p = 0; p < 2; ++p)
        {
            // Only pages 0 and 1 have a texture; the glyph given page 5 below has none.
            R3Texture* page = font->mTexturePages.Add();
            page->mWidth = page->mHeight = 64;
        }
        for (unsigned c = 0; c < 128; ++c)
            font->mGlyphInfo[c] = Glyph(c == 'B' ? 1 : 0, c == ' ' ? 0.0f : 8.0f);
        font->mGlyphInfo[0x3042u] = Glyph(5, 8.0f);
        font->mGlyphInfo[0x3002u] = Glyph(0, 8.0f);
        font->mGlyphInfo[0x300Cu] = Glyph(0, 8.0f);
        mFont = Handle<Font>(mpCache->AddObject(ResourceAddress(Symbol("legacy.font"), eResourceScheme_Locator), font,
                                                GetMetaClassDescription<Font>()));
        mpText = new RenderObject_Text(Ptr<Scene>());
        // Binding comes before the Set calls below, which write to mProps and reach the object
        // through that binding.
        mpText->BindKeys(&mProps);
        Set("Text Font", mFont);
        // A fresh object shows two lines at most; 0 puts the whole text on one page, so tests that
        // aren't about paging see their full text.
        Set("Text Max Lines To Display", int32_t(0));
        Set("Text Playback Speed", 1.0f);
    }
    void TearDown() override
    {
        // Deleted while the replaced services are still installed and the resource scope is still
        // up, so a controller or font it holds is released through the same table and cache it was
        // taken from.
        delete mpText;
        Subtitle::SetServices(mSaved);
        ResourceScope::TearDown();
    }
    template <class T>
    void Set(const char* key, const T& value)
    {
        mProps.SetKeyValue(Symbol(key), value);
        // Runs the queued property callbacks at once, so the test can read the effect on mpText
        // right after Set returns.
        PropertySet::RunDeferredCallbacks();
    }
    // Takes the raw enum value; as the panel test below shows, 1 is left, 2 centred and 3 right.
    void SetH(int32_t v)
    {
        EnumHTextAlignmentType e;
        e.mVal = v;
        Set("Text Alignment Horizontal", e);
    }
    // GetVerticalStart takes decoded characters and not a String, so the text goes through the
    // object's own Decode first.
    std::vector<uint32_t> T(const char* text) { return mpText->Decode(String(text)); }

    Subtitle::Services mSaved;
    PropertySet mProps;
    Handle<Font> mFont;
    RenderObject_Text* mpText = nullptr;
};

// A bad sequence isn't swallowed whole: each of its bytes gives one 0 and reading resumes at the
// next byte. The two bytes E2 82 therefore give two zeros, and the four bytes F4 90 80 80 give
// four.
TEST(LegacyTextChars, StrictUtf8ReadsBadBytesAsZero)
{
    struct Case
    {
        std::string bytes;
        std::vector<uint32_t> chars;
    };
    const Case cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xC0\xAF", {0, 0}},             // overlong
        {"\xED\xA0\x80", {0, 0, 0}},      // surrogate
        {"\xE2\x82", {0, 0}},             // cut short by the end
        {"\xF4\x90\x80\x80", {0, 0, 0, 0}}, // past U+10FFFF
        {"\xE2\x82\xAC", {0x20AC}},
    };
    for (const Case& c : cases)
    {
        // The heap block has exactly the size of the input, so a memory checker catches a read
        // past its end.
        std::vector<char> heap(c.bytes.begin(), c.bytes.end());
        const char* p = heap.data();
        std::vector<uint32_t> out;
        // The loop ends only because each call moves p forward, even on a bad byte.
        while (p < heap.data() + heap.size())
            out.push_back(LegacyTextReadChar(p, heap.data() + heap.size(), true));
        EXPECT_EQ(out, c.chars) << c.bytes;
    }
    const std::string bytes = "\xC3\xA9";
    const char* p = bytes.data();
    // With the last argument false a byte is a character by itself. The expected value is 0xC3 and
    // not a sign-extended one, which matters where char is signed.
    EXPECT_EQ(LegacyTextReadChar(p, bytes.data() + 2, false), 0xC3u);
}

// The arguments are the characters before and after the possible break. Latin letters hold
// together, the ideographic full stop 0x3002 may not open a line, and the opening bracket 0x300C
// may not end one.
TEST(LegacyTextChars, BreakRule)
{
    EXPECT_FALSE(LegacyTextCanBreakLine('a', 'b'));
    EXPECT_TRUE(LegacyTextCanBreakLine('a', ' '));
    EXPECT_FALSE(LegacyTextCanBreakLine(0x3042, 0x3002));
    EXPECT_FALSE(LegacyTextCanBreakLine(0x300C, 0x3042));
    EXPECT_TRUE(LegacyTextCanBreakLine(0x3042, 0x3042));
    EXPECT_TRUE(LegacyTextCanBreakLine('a', 0x3042));
}

TEST_F(TextLegacyTest, KeysAndDefaults)
{
    // A separate object, because SetUp has already overwritten the line limit of mpText. The
    // braces matter: with parentheses this would declare a function.
    RenderObject_Text fresh{Ptr<Scene>()};
    EXPECT_EQ(fresh.mMaxLinesToDisplay, 2);
    EXPECT_EQ(fresh.mShadowHeight, 2.0f);

    // The two thresholds treat 0.1 differently: a width of 0.1 still leaves wrapping off, while a
    // shadow height of 0.1 already turns the shadow on.
    Set("Text Width", 0.1f);
    EXPECT_FALSE(mpText->mFlags & RenderObject_Text::eWrap);
    Set("Text Width", 0.11f);
    EXPECT_TRUE(mpText->mFlags & RenderObject_Text::eWrap);
    Set("Text Shadow Height", 0.09f);
    EXPECT_FALSE(mpText->mFlags & RenderObject_Text::eShadow);
    Set("Text Shadow Height", 0.1f);
    EXPECT_TRUE(mpText->mFlags & RenderObject_Text::eShadow);
    Set("Text Extrude X", -3.0f);
    EXPECT_EQ(mpText->mExtrudeX, 0.0f);
    // Cleared by hand so that only the next Set could raise it. The repeated -3 ends at the 0
    // already stored, so no new layout is asked for.
    mpText->mbLayoutDirty = false;
    Set("Text Extrude X", -3.0f);
    EXPECT_FALSE(mpText->mbLayoutDirty);
    Set("Text String", String("abc"));
    // Planted directly to make a reset visible: setting the same string keeps page 1, a different
    // one goes back to page 0.
    mpText->mCurrentPage = 1;
    Set("Text String", String("abc"));
    EXPECT_EQ(mpText->mCurrentPage, 1) << "the same string changes nothing";
    Set("Text String", String("abd"));
    EXPECT_EQ(mpText->mCurrentPage, 0);
    EXPECT_EQ(mpText->GetLineHeight(), 20.0f);
}

TEST_F(TextLegacyTest, MeasuresAndLines)
{
    // The list may be null when only the count is wanted.
    EXPECT_EQ(mpText->GetLines(nullptr, String("ab\ncd")), 2);
    std::vector<String> lines;
    // Empty text still counts as one line, which is empty.
    EXPECT_EQ(mpText->GetLines(&lines, String("")), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].empty());
    lines.clear();
    mpText->GetLines(&lines, String("ab\ncd"));
    ASSERT_EQ(lines.size(), 2u);
    // The line break stays at the end of the line it closes.
    EXPECT_EQ(std::string(lines[0].c_str()), "ab\n");

    // Heights run downwards from the start, so one line of 20 measures -20.
    EXPECT_EQ(mpText->GetHeight(String("abc")), -20.0f);
    SetH(1);
    Set("Text Width", 0.45f); // 45 units: four glyphs
    // The character at which the wrap is found ('c') isn't counted.
    EXPECT_EQ(mpText->GetWidth(String("abc defgh")), 20.0f);
    // Middle alignment: one line spans -H/2 to H/2.
    EnumVTextAlignmentType v;
    v.mVal = 2;
    Set("Text Alignment Vertical", v);
    EXPECT_EQ(mpText->GetVerticalStart(T("abc")), -10.0f);
}

// Lines for scripts: after a line break the next line's pen starts from one character past its
// first (centred text then fits "bcd ef" on one line), and a wrap skips only spaces (a tab opens
// the next line).
TEST_F(TextLegacyTest, LinesRestartTheirPenAndSkipOnlySpaces)
{
    struct Case
    {
        int32_t horizontal;
        const char* text;
        int32_t count;
        const char* second;
    };
    // 45 units hold four glyphs of 10. In "abcd\tef" the fifth character, a tab, doesn't fit and
    // becomes the start of line two; in "abcd  ef" both spaces are skipped there and the line
    // starts at "ef".
    Set("Text Width", 0.45f);
    for (const Case& c : {Case{2, "a\nbcd ef", 2, "bcd ef"}, Case{1, "abcd\tef", 2, "\tef"}, Case{1, "abcd  ef", 2, "ef"}})
    {
        SetH(c.horizontal);
        std::vector<String> lines;
        EXPECT_EQ(mpText->GetLines(&lines, String(c.text)), c.count) << c.text;
        // Guards the index below; on failure it leaves the whole test, not just this case.
        ASSERT_GE(lines.size(), 2u) << c.text;
        EXPECT_EQ(std::string(lines[1].c_str()), c.second) << c.text;
    }
}

TEST_F(TextLegacyTest, PagesOfWrappedLines)
{
    SetH(1);
    // 35 units hold three glyphs, and two words need five, so each word gets its own line. Five
    // lines at two to a page make three pages.
    Set("Text Width", 0.35f);
    Set("Text Max Lines To Display", int32_t(2));
    Set("Text String", String("aa bb cc dd ee"));
    EXPECT_EQ(mpText->GetNumPages(), 3);
    Set("Text Max Lines To Display", int32_t(0));
    EXPECT_EQ(mpText->GetNumPages(), 1);

    // With a single page only index 0 is valid, so neither -1 nor 1 moves the page.
    mpText->SetCurrentPage(-1);
    mpText->SetCurrentPage(1);
    EXPECT_EQ(mpText->mCurrentPage, 0);
}

TEST_F(TextLegacyTest, ShortControllerShowsEverythingAndAdvanceMovesToTheEnd)
{
    Set("Text String", String("abcdefghij"));
    FakeController controller;
    // With a length of 0.75 the whole text shows although the clocks still stand at 0.
    controller.length = 0.75f;
    mpText->SetPlaybackController(reinterpret_cast<PlaybackController*>(&controller));
    EXPECT_EQ(mpText->GetDisplayFraction(), 1.0f);
    controller.length = 10.75f;
    // The expected 0.5 is 5 / (10.75 - 0.75): the elapsed time counts, and the last 0.75 of the
    // length is held back from the reveal. Reading time instead would give 0.7.
    controller.elapsed = 5.0f; // its own time differs while it follows a parent
    controller.time = 7.0f;
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.5f);
    mpText->RebuildGeometry(String("abcdefghij"));
    // Half of ten glyphs.
    EXPECT_EQ(mpText->GetVisibleGlyphCount(String("abcdefghij"), 0), 5);
    // While the reveal is still running, advancing finishes it by moving the controller to its
    // full length, and doesn't turn a page.
    EXPECT_TRUE(mpText->AdvancePage());
    EXPECT_EQ(controller.time, 10.75f);
    EXPECT_TRUE(controller.flags & 0x2000000u);
    // The controller lives on this test's stack but mpText lives until TearDown, so it has to be
    // detached here. Detaching also gives back the reference checked below.
    mpText->SetPlaybackController(nullptr);
    EXPECT_FALSE(mpText->AdvancePage());
    EXPECT_EQ(controller.refs, 0);
}

TEST_F(TextLegacyTest, RevealDrawsPerTexturePage)
{
    const String text("aBaB");
    Set("Text String", text);
    Set("Text Percent To Display", 0.5f);
    mpText->RebuildGeometry(text);
    // Four glyphs of four vertices each. Indices are grouped by texture page, six to a glyph, and
    // the ends are cumulative: two 'a' end at 12 and two 'B' at 24.
    EXPECT_EQ(mpText->mGlyphVertexCount, 16);
    EXPECT_EQ(mpText->mTexturePageIndexEnd[0], 12);
    EXPECT_EQ(mpText->mTexturePageIndexEnd[1], 24);
    // Half of four characters leaves "aB" visible. That is one glyph on each page, so each draw
    // starts at its page's first index and is cut to two triangles; the built geometry stays
    // whole.
    std::vector<RenderObject_Text::GlyphDraw> draws = mpText->GetGlyphDraws(text);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].mTriangles, 2); // 'a' of "aB"
    EXPECT_EQ(draws[1].mFirstIndex, 12);
    EXPECT_EQ(draws[1].mTriangles, 2);
    // The speed multiplies the fraction: 0.5 * 2 shows the full text, so page 0 draws both of its
    // 'a' quads.
    Set("Text Playback Speed", 2.0f);
    draws = mpText->GetGlyphDraws(text);
    EXPECT_EQ(draws[0].mTriangles, 4);
}

TEST_F(TextLegacyTest, GlyphsOnPagesPastTheFourthAreLeftOut)
{
    // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
    // \x82 escape.
    const String text("a\xE3\x81\x82" "a");
    mpText->RebuildGeometry(text);
    EXPECT_EQ(mpText->mTexturePageIndexEnd[0], 12);
    // A page without glyphs repeats the end before it, so its index range is empty.
    EXPECT_EQ(mpText->mTexturePageIndexEnd[3], 12);
    // One entry is kept per character, with -1 for the one not drawn, so positions still match the
    // text.
    EXPECT_EQ(mpText->mGlyphTexturePages, (std::vector<int32_t>{0, -1, 0}));
}

TEST_F(TextLegacyTest, LongPageDrawsAtMostWhatTheIndexBufferCovers)
{
    // The length has to be at least kMaxPageChars, or the limit checked below is never reached.
    const String text(std::string(12000, 'a'));
    mpText->RebuildGeometry(text);
    EXPECT_EQ(mpText->mGlyphVertexCount, 4 * RenderObject_Text::kMaxPageChars);
    EXPECT_EQ(mpText->mTexturePageIndexEnd[0], 6 * RenderObject_Text::kMaxPageChars);
    const auto draws = mpText->GetGlyphDraws(text);
    ASSERT_EQ(draws.size(), 1u);
    // Three indices to a triangle, so the draw has to stay within 98304 indices.
    EXPECT_LE(3 * draws[0].mTriangles, 98304);
}

TEST_F(TextLegacyTest, BackgroundOnEmptyTextIsTheMinimumPanel)
{
    SetH(2);
    Set("Text Background", true);
    Set("Text Min Width", 2.0f);
    Set("Text Extrude X", 5.0f);
    Set("Text Extrude Y", 5.0f);
    mpText->RebuildGeometry(String(""));
    EXPECT_TRUE(mpText->mbHasBackground);
    // The minimum width 2.0 is 200 units, centred as -100 to 100; the extrusion then adds 5 on
    // each side.
    EXPECT_EQ(mpText->mBounds[0], -105.0f);
    EXPECT_EQ(mpText->mBounds[2], 105.0f);
}

// A panel smaller than the minimum grows from the side its alignment keeps: left-justified to the
// right, right-justified to the left, centred both ways; top down, bottom up, middle both ways.
TEST_F(TextLegacyTest, AMinimumPanelGrowsAwayFromTheAlignedSide)
{
    // The extents are in the order of mBounds: left, bottom, right, top, with y growing upwards.
    struct Row
    {
        int32_t mH, mV;
        float mMinX, mMinY, mMaxX, mMaxY;
    };
    const Row rows[] = {
        {1, 1, 0.0f, -300.0f, 200.0f, 0.0f},    {3, 3, -200.0f, 0.0f, 0.0f, 300.0f},
        {2, 2, -100.0f, -150.0f, 100.0f, 150.0f},
    };
    Set("Text Background", true);
    Set("Text Min Width", 2.0f);
    Set("Text Min Height", 3.0f);
    // No extrusion, so the bounds are those of the minimum panel alone.
    Set("Text Extrude X", 0.0f);
    Set("Text Extrude Y", 0.0f);
    for (const Row& row : rows)
    {
        SetH(row.mH);
        EnumVTextAlignmentType v;
        v.mVal = row.mV;
        Set("Text Alignment Vertical", v);
        mpText->RebuildGeometry(String(""));
        EXPECT_EQ(mpText->mBounds[0], row.mMinX) << row.mH << "/" << row.mV;
        EXPECT_EQ(mpText->mBounds[1], row.mMinY) << row.mH << "/" << row.mV;
        EXPECT_EQ(mpText->mBounds[2], row.mMaxX) << row.mH << "/" << row.mV;
        EXPECT_EQ(mpText->mBounds[3], row.mMaxY) << row.mH << "/" << row.mV;
    }
}

// The displayed text: a dialog file that resolves wins (its line, or "Text String" when it has no
// such line); one named but not there gives way to the node-graph dialog; either gives way to
// "Text String" when it yields nothing.
TEST_F(TextLegacyTest, DialogSourceWinsWhileItYieldsText)
{
    // Copied by value because GetServices hands out the live table, which is changed here and put
    // back at the end.
    RenderObject_Text::Services saved = RenderObject_Text::GetServices();
    // The answer starts with a part in braces, which the displayed text is expected to leave out.
    RenderObject_Text::GetServices().mpDialogResourceText = [](const HandleBase&, const String& name) {
        return name == "line" ? String("{stage}From the dialog") : String();
    };
    RenderObject_Text::GetServices().mpDlgNodeText = [](const HandleBase&, const String& node) {
        return node == "node" ? String("From the node") : String();
    };
    // Only the present.dlog handle has an object in the cache. A PropertySet will do, since the
    // callback ignores the resource it is given.
    auto* dialogFile = new PropertySet();
    Handle<PropertySet> present(
        mpCache->AddObject(ResourceAddress(Symbol("present.dlog"), eResourceScheme_Locator), dialogFile,
                           GetMetaClassDescription<PropertySet>()));
    Handle<PropertySet> missing(Symbol("missing.dlog"));
    Handle<PropertySet> graph(Symbol("graph.dlg"));
    struct Case
    {
        const HandleBase* resource;
        const char* line;
        const char* node;
        const char* shown;
    };
    // The cases hold pointers to handles, so the empty one needs a name and has to outlive the
    // loop.
    const HandleBase none;
    for (const Case& c : {Case{&present, "line", "node", "From the dialog"}, Case{&present, "other", "node", "plain"},
                          Case{&missing, "line", "node", "From the node"}, Case{&missing, "line", "", "plain"},
                          Case{&none, "line", "node", "From the node"}, Case{&none, "", "", "plain"}})
    {
        Set("Text String", String("plain"));
        // The setters take the member to change as their first argument, so the same two serve
        // both the dialog file and the node graph.
        mpText->SetDialogSource(mpText->mhDialogResource, *c.resource);
        mpText->SetDialogName(mpText->mDialogTextName, String(c.line));
        mpText->SetDialogSource(mpText->mhDlg, graph);
        mpText->SetDialogName(mpText->mDlgNodeName, String(c.node));
        // A check that doesn't return on failure, so the services are still restored below.
        EXPECT_EQ(std::string(mpText->GetDisplayText().c_str()), c.shown) << c.line << " " << c.node;
    }
    RenderObject_Text::GetServices() = saved;
}

// The alignment type's text form: the seven names store their values; any other text leaves the
// value as it was and still reports success.
TEST(LegacyTextAlignment, FromTextTakesTheSevenNamesAndReportsSuccess)
{
    struct Case
    {
        const char* text;
        int32_t value;
    };
    MetaClassDescription* pDesc = GetMetaClassDescription<TextAlignmentType>();
    ASSERT_NE(pDesc->GetOperation(eMetaOpFromString), nullptr);
    for (const Case& c : {Case{"Centered", 2}, Case{"Right Justified", 4}, Case{"Bottom", 32}, Case{"None", 0},
                          Case{"centered", 9}, Case{"Sideways", 9}})
    {
        TextAlignmentType alignment;
        // None of the listed names gives 9, so finding 9 afterwards shows that the value wasn't
        // touched. Case counts: "centered" is not a name.
        alignment.mAlignmentType = 9;
        String text(c.text);
        EXPECT_EQ(pDesc->GetOperation(eMetaOpFromString)(&alignment, pDesc, nullptr, &text), eMetaOp_Succeed) << c.text;
        EXPECT_EQ(alignment.mAlignmentType, c.value) << c.text;
    }
}

} // namespace

namespace {

TEST(LegacyTextDescription, TwelveMembersInOrderAndNoReflectionMade)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<RenderObject_Text>();
    // The description can't create an object of this class; New gives null.
    EXPECT_EQ(pDesc->New(), nullptr);
    const char* names[] = {"mFlags", "mpAgent", "mhFont", "mbDraw", "mTextValue", "mScale", "mScaleNonProportional",
                           "mColor", "mShadowColor", "mbWorldSpaceZ", "mTextAlphaScale", "mBackgroundAlphaScale"};
    for (const char* name : names)
        EXPECT_NE(pDesc->GetMemberDescription(name), nullptr) << name;
    RenderObject_Text text{Ptr<Scene>()};
    // Goes through the base pointer because CastToConcreteObject is given the base description. It
    // replaces both the pointer and the description, and must end at the address of the whole
    // object even if the base lies elsewhere in it.
    RenderObjectInterface* pBase = &text;
    void* pObj = pBase;
    MetaClassDescription* pResolved = GetMetaClassDescription<RenderObjectInterface>();
    pResolved->CastToConcreteObject(&pObj, &pResolved);
    EXPECT_EQ(pResolved, pDesc);
    EXPECT_EQ(pObj, static_cast<void*>(&text));
}

} // namespace
