// The marked-up text object: its keys, reveal and pages, and the geometry of a page.
#include <gtest/gtest.h>

#include "render/TextTestGlyphs.h"
#include "meta/Enumerations.h"
#include "meta/TextAlignment.h"
#include "render/objects/RenderObject_Text2.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "support/ResourceScope.h"

namespace {

// A stand-in controller the subtitle seam reads and writes.
struct TextObjectFakeController
{
    // Kept apart from elapsed so that a test can give the two different values and see which one
    // the text object uses.
    float time = 0.0f;
    // The play time handed to followers: the time itself unless the controller follows a parent.
    float elapsed = 0.0f;
    float length = 0.0f;
    uint32_t flags = 0;
    int32_t refs = 0;
    // Null marks the top of the chain; AdvancePage moves the time of the topmost controller, not
    // of the bound one.
    TextObjectFakeController* parent = nullptr;
};
// The reverse of P. It may only be given pointers that P made, because the memory is read with the
// fake's layout.
TextObjectFakeController* TextObjectF(PlaybackController* p)
{
    return reinterpret_cast<TextObjectFakeController*>(p);
}
// Null stays null through the cast, which mpGetParent relies on to report a controller without a
// parent.
PlaybackController* P(TextObjectFakeController* f)
{
    return reinterpret_cast<PlaybackController*>(f);
}

using texttest::Glyph;

// Drives a text object without a scene or agent: it is built on an empty scene pointer, bound to
// mProps, and given its values through Set. The subtitle hooks are replaced by ones that read and
// write TextObjectFakeController, so a test steers playback by assigning plain fields.
class TextObjectTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        mSaved = Subtitle::GetServices();
        // Starts from a copy of the current table, so hooks that are not replaced below keep their
        // previous functions.
        Subtitle::Services s = mSaved;
        s.mpAdjustControllerRef = [](PlaybackController* p, int d) { TextObjectF(p)->refs += d; };
        s.mpGetTime = [](PlaybackController* p) { return TextObjectF(p)->time; };
        s.mpGetElapsedTime = [](PlaybackController* p) { return TextObjectF(p)->elapsed; };
        s.mpGetLength = [](PlaybackController* p) { return TextObjectF(p)->length; };
        // Writes both times, as for a controller that follows no parent. A parent's change is not
        // passed on to its followers, so tests set a follower's elapsed time themselves.
        s.mpSetTime = [](PlaybackController* p, float t) { TextObjectF(p)->time = TextObjectF(p)->elapsed = t; };
        s.mpGetParent = [](PlaybackController* p) { return P(TextObjectF(p)->parent); };
        s.mpGetFlags = [](PlaybackController* p) { return TextObjectF(p)->flags; };
        s.mpSetFlags = [](PlaybackController* p, uint32_t f) { TextObjectF(p)->flags = f; };
        Subtitle::SetServices(s);

        // Glyphs 'A' and 'a' on page 0 (texture A), 'B' and 'b' on page 1 (texture B).
        auto* font = new Font();
        font->mHeight = 20.0f;
        font->mBase = 16.0f;
        // The order of the two Add calls fixes the page numbers that the glyphs refer to: A is 0
        // and B is 1.
        mPageA = font->mTexturePages.Add();
        mPageB = font->mTexturePages.Add();
        mPageA->mWidth = mPageA->mHeight = mPageB->mWidth = mPageB->mHeight = 64;
        for (unsigned c = 0; c < 128; ++c)
            font->mGlyphInfo[c] = Glyph(c == 'B' || c == 'b' ? 1 : 0);
        mFont = Handle<Font>(mpCache->AddObject(ResourceAddress(Symbol("test.font"), eResourceScheme_Locator), font,
                                                GetMetaClassDescription<Font>()));
        mpText = new RenderObject_Text2(Ptr<Scene>());
        // The keys are bound before the first Set, so that the font written next reaches the
        // object.
        mpText->BindKeys(&mProps);
        Set("Text Font", mFont);
    }
    void TearDown() override
    {
        // Deleted while the fake hooks are still installed and while mProps, a member of the
        // fixture, is still alive.
        delete mpText;
        Subtitle::SetServices(mSaved);
        ResourceScope::TearDown();
    }
    // Runs the deferred callbacks after the write, so the object has taken the value by the time
    // this returns. The value is stored with its deduced type, which is why callers spell out
    // int32_t, String or the enum type.
    template <class T>
    void Set(const char* key, const T& value)
    {
        mProps.SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }
    // Takes a raw number and does not check it, so tests can also pass values that match no
    // alignment.
    void SetH(int32_t v)
    {
        EnumHTextAlignmentType e;
        e.mVal = v;
        Set("Text Alignment Horizontal", e);
    }

    Subtitle::Services mSaved;
    PropertySet mProps;
    Handle<Font> mFont;
    R3Texture* mPageA = nullptr;
    R3Texture* mPageB = nullptr;
    RenderObject_Text2* mpText = nullptr;
};

TEST_F(TextObjectTest, KeysStoreTheirValues)
{
    // A height of 0.05 is stored as 0 and leaves the shadow off, while 0.1 below is kept and turns
    // it on, so the cut-off lies above 0.05 and no higher than 0.1.
    Set("Text Shadow Height", 0.05f);
    EXPECT_EQ(mpText->mpLayout->mShadowHeight, 0.0f);
    EXPECT_FALSE(mpText->mTextFlags & RenderObject_Text2::eShadow);
    Set("Text Shadow Height", 0.1f);
    EXPECT_EQ(mpText->mpLayout->mShadowHeight, 0.1f);
    EXPECT_TRUE(mpText->mTextFlags & RenderObject_Text2::eShadow);

    // Sizes in the keys are a hundredth of the units inside the object: 2.0 becomes 200 here, and
    // the width 1.5 below becomes 150.
    Set("Text Min Width", 2.0f);
    EXPECT_EQ(mpText->mMinWidth, 200.0f);
    // A negative extrusion is stored as 0.
    Set("Text Extrude X", -5.0f);
    EXPECT_EQ(mpText->mExtrudeX, 0.0f);
    Set("Text Width", 1.5f);
    EXPECT_EQ(mpText->mpLayout->mWrapWidth, 150.0f);

    SetH(2);
    EXPECT_EQ(mpText->mTextFlags & RenderObject_Text2::eHorizontalMask, RenderObject_Text2::eCentered);
    EXPECT_EQ(mpText->mpLayout->mAlignment, 1);
    mpText->mbRebuildGeometry = false;
    // A number that matches no alignment clears the horizontal bits and gives the layout 3; it
    // still counts as a change and asks for a rebuild.
    SetH(7);
    EXPECT_EQ(mpText->mTextFlags & RenderObject_Text2::eHorizontalMask, 0u);
    EXPECT_EQ(mpText->mpLayout->mAlignment, 3);
    EXPECT_TRUE(mpText->mbRebuildGeometry);

    EnumTextOrientationType o;
    o.mVal = 5;
    Set("Text Orientation", o);
    EXPECT_EQ(mpText->mTextFlags & RenderObject_Text2::eOrientMask, RenderObject_Text2::eOrientScreen);

    Set("Text String", String("abc"));
    mpText->SetCurrentPage(0);
    mpText->mbRebuildGeometry = false;
    Set("Text String", String("abc")); // the same text changes nothing
    EXPECT_FALSE(mpText->mbRebuildGeometry);
    Set("Runtime: Visible", false);
    EXPECT_EQ(mpText->mRenderCategory & RenderObjectInterface::eCategory_Visible, 0u);
}

TEST_F(TextObjectTest, DisplayFractionFollowsPercentOrController)
{
    TextObjectFakeController controller;
    controller.length = 10.75f;
    // A percentage below 1 takes precedence over the controller: with an elapsed time of 0 the
    // controller would give 0, but the result is 0.5 plus a margin of 0.000001.
    mpText->mPercentToDisplay = 0.5f;
    mpText->SetPlaybackController(P(&controller));
    EXPECT_EQ(controller.refs, 1);
    EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), 0.500001f);
    mpText->mPercentToDisplay = 1.0f;
    // The play time rules, not the controller's own time (they differ while it follows a parent).
    struct Case
    {
        float time;
        float elapsed;
        float fraction;
    };
    // The divisor is the length less 0.75, here 10.75 - 0.75 = 10, so elapsed times of 5, 0 and 10
    // give 0.5, 0 and 1. Using time instead would give 0 and 0.5 in the first two cases.
    for (const Case& c : {Case{0.0f, 5.0f, 0.5f}, Case{5.0f, 0.0f, 0.0f}, Case{10.0f, 10.0f, 1.0f}})
    {
        controller.time = c.time;
        controller.elapsed = c.elapsed;
        EXPECT_FLOAT_EQ(mpText->GetDisplayFraction(), c.fraction) << c.time << " " << c.elapsed;
    }
    // The length less 0.75 is now 0; the whole text is shown instead of dividing by it.
    controller.length = 0.75f;
    EXPECT_EQ(mpText->GetDisplayFraction(), 1.0f);
    mpText->SetPlaybackController(nullptr);
    EXPECT_EQ(controller.refs, 0);
}

TEST_F(TextObjectTest, PagesAndAdvancing)
{
    Set("Text Max Lines To Display", int32_t(1));
    // With one line to a page this makes two pages, of 3 and 7 characters.
    Set("Text String", String("aaa\nbbbbbbb"));
    ASSERT_EQ(mpText->GetNumPages(), 2);
    mpText->mbRebuildGeometry = false;
    // The valid pages are 0 and 1, so 2 is ignored: the page stays and no rebuild is asked for.
    mpText->SetCurrentPage(2);
    EXPECT_EQ(mpText->mCurrentPage, 0);
    EXPECT_FALSE(mpText->mbRebuildGeometry);
    mpText->SetCurrentPage(1);
    EXPECT_EQ(mpText->mCurrentPage, 1);
    EXPECT_TRUE(mpText->mbRebuildGeometry);
    mpText->SetCurrentPage(0);

    // With no controller bound there is no time to move, so the call reports false.
    EXPECT_FALSE(mpText->AdvancePage());
    TextObjectFakeController root, controller;
    // The lengths differ on purpose: the step is taken from the bound controller's 10, giving 3,
    // where the root's 20 would give 6.
    root.length = 20.0f;
    controller.parent = &root;
    controller.length = 10.0f;
    mpText->SetPlaybackController(P(&controller));
    // Page 1 starts at 3 of 10 characters: the root moves on by 10 x 0.3 - 0.
    EXPECT_TRUE(mpText->AdvancePage());
    EXPECT_FLOAT_EQ(root.time, 3.0f);
    EXPECT_FLOAT_EQ(root.elapsed, 3.0f);
    // The two marks go to different controllers: this bit to the root whose time was moved, the
    // other to the bound controller.
    EXPECT_TRUE(root.flags & 0x100000u);
    EXPECT_TRUE(controller.flags & 0x2000000u);
    controller.elapsed = 6.0f; // 6 / 9.25 of the text: page 1
    EXPECT_EQ(mpText->GetPageForDisplayFraction(), 1);
    // Prepare brings the current page into line with the play time, without a call to
    // SetCurrentPage.
    mpText->Prepare();
    EXPECT_EQ(mpText->mCurrentPage, 1);
    // Both controllers are locals, so the object has to let go of them before the test returns.
    mpText->SetPlaybackController(nullptr);
}

TEST_F(TextObjectTest, CentredPanelGrowsToTheMinimumWidth)
{
    Set("Text String", String("aaaaaaaaaa")); // width 100
    SetH(2);
    Set("Text Background", true);
    // 3.0 becomes 300 units, wider than the text's 100, so the centred panel runs from -150 to
    // 150. The extrusion of 20 widens only the extents, to 170 on either side, not the background
    // corners.
    Set("Text Min Width", 3.0f);
    Set("Text Extrude X", 20.0f);
    mpText->RebuildGeometry();
    ASSERT_TRUE(mpText->mpMesh);
    EXPECT_TRUE(mpText->mpMesh->mbHasBackground);
    EXPECT_EQ(mpText->mpMesh->mBackground[3].x, -150.0f); // x0
    EXPECT_EQ(mpText->mpMesh->mBackground[7].x, 150.0f);  // x1
    EXPECT_EQ(mpText->mExtentsMin.x, -170.0f);
    EXPECT_EQ(mpText->mExtentsMax.x, 170.0f);
    Vector2 min, max;
    Set("Text Scale", 2.0f);
    // The scale is applied to the extents when they are asked for: 170 x 2 = 340.
    mpText->GetExtents(min, max);
    EXPECT_EQ(max.x, 340.0f);
}

// The panel grows to the minimum height: downwards for Top, up to the height itself for Bottom,
// evenly about the text otherwise.
TEST_F(TextObjectTest, PanelGrowsToTheMinimumHeightByVerticalAlignment)
{
    Set("Text String", String("aaaa"));
    Set("Text Background", true);
    Set("Text Extrude Y", 0.0f); // the extents are then the panel's
    struct Row
    {
        int32_t vertical;
        const char* name;
    };
    for (const Row& row : {Row{1, "top"}, Row{3, "bottom"}, Row{2, "middle"}, Row{0, "none"}})
    {
        EnumVTextAlignmentType e;
        e.mVal = row.vertical;
        Set("Text Alignment Vertical", e);
        // Built first without a minimum, to measure the panel's natural edges as the reference for
        // the grown one.
        Set("Text Min Height", 0.0f);
        mpText->RebuildGeometry();
        ASSERT_TRUE(mpText->mpMesh) << row.name;
        const float textMaxY = mpText->mExtentsMax.y;
        const float textMinY = mpText->mExtentsMin.y;
        // If the text were already 100 high the panel would not need to grow, and the checks below
        // would prove nothing.
        ASSERT_LT(textMaxY - textMinY, 100.0f) << row.name;
        Set("Text Min Height", 1.0f);
        mpText->RebuildGeometry();
        ASSERT_TRUE(mpText->mpMesh) << row.name;
        // Corner 3 lies on the upper edge of the panel and corner 4 on the lower one.
        const float y1 = mpText->mpMesh->mBackground[3].y;
        const float y0 = mpText->mpMesh->mBackground[4].y;
        if (row.vertical == 1)
        {
            EXPECT_EQ(y1, textMaxY) << row.name;
            EXPECT_EQ(y0, textMaxY - 100.0f) << row.name;
        }
        else if (row.vertical == 3)
        {
            EXPECT_EQ(y0, textMinY) << row.name;
            // The upper edge is placed at the minimum height itself, not at the lower edge plus
            // 100; the two agree only when the text's lower edge is at 0.
            EXPECT_EQ(y1, 100.0f) << row.name;
        }
        else
        {
            // The missing height is split in half: a text 20 high would gain (100 - 20) / 2 = 40
            // above and 40 below. Alignment 0 behaves like the middle one.
            const float grow = (100.0f - (textMaxY - textMinY)) * 0.5f;
            EXPECT_FLOAT_EQ(y0, textMinY - grow) << row.name;
            EXPECT_FLOAT_EQ(y1, textMaxY + grow) << row.name;
        }
        EXPECT_EQ(mpText->mExtentsMin.y, y0) << row.name;
        EXPECT_EQ(mpText->mExtentsMax.y, y1) << row.name;
    }
}

TEST_F(TextObjectTest, RevealDrawsOnlyTheFirstCharactersPerTexture)
{
    Set("Text String", String("AAB"));
    mpText->RebuildGeometry();
    ASSERT_EQ(mpText->mpMesh->mGeometries.size(), 1u);
    const TextGeometry* g = mpText->mpMesh->mGeometries[0];
    std::vector<TextGeometry::RevealedDraw> draws;
    // Each glyph is one quad, of 2 triangles and 6 indices. The two A glyphs make 4 triangles on
    // the first texture, and B follows them at index 2 x 6 = 12.
    g->GetRevealedDraws(3, draws);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].mpTexture, mPageA);
    EXPECT_EQ(draws[0].mTriangles, 4);
    EXPECT_EQ(draws[1].mpTexture, mPageB);
    EXPECT_EQ(draws[1].mTriangles, 2);
    EXPECT_EQ(draws[1].mFirstIndex, 12);
    draws.clear();
    // The one revealed character is on the first texture, so the second texture gets no draw at
    // all, not an empty one.
    g->GetRevealedDraws(1, draws);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].mTriangles, 2);
    EXPECT_TRUE(g->mShadowDraws.empty());

    Set("Text Shadow Height", 2.0f);
    // The mesh is built anew, so the geometry is fetched again from it below and the older pointer
    // g is no longer used.
    mpText->RebuildGeometry();
    draws.clear();
    mpText->mpMesh->mGeometries[0]->GetRevealedDraws(3, draws);
    // Two layers with two textures each. The shadow draws come first, so the text is drawn over
    // its shadow.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_TRUE(draws[0].mbShadow);
    EXPECT_FALSE(draws[3].mbShadow);
    EXPECT_EQ(draws[2].mFirstIndex, 18); // after the shadow layer's 3 quads
}

TEST_F(TextObjectTest, LongLineIsSplitSoNoDrawPassesTheIndexBuffer)
{
    // The shadow gives each character a second quad, which doubles the indices a piece needs and
    // so tests the limit harder.
    Set("Text Shadow Height", 1.0f);
    Set("Text String", String(std::string(20000, 'a')));
    mpText->RebuildGeometry();
    const auto& geometries = mpText->mpMesh->mGeometries;
    // A piece holds at most 8192 characters: two hold 16384, so 20000 need a third.
    ASSERT_EQ(geometries.size(), 3u);
    int32_t total = 0;
    for (const TextGeometry* g : geometries)
    {
        EXPECT_LE(g->mCharCount, kTextBatchMaxChars);
        EXPECT_LE(g->mVertexCount / 4 * 6, kTextQuadIndexCount);
        std::vector<TextGeometry::RevealedDraw> draws;
        g->GetRevealedDraws(g->mCharCount, draws);
        // The end of a draw is its first index plus three for each triangle; it may reach the
        // shared index count but not pass it.
        for (const auto& d : draws)
            EXPECT_LE(d.mFirstIndex + 3 * d.mTriangles, kTextQuadIndexCount);
        total += g->mCharCount;
    }
    EXPECT_EQ(total, 20000);
    // The pieces continue along the line.
    EXPECT_EQ(mpText->mExtentsMax.x, 200000.0f);
    // The count is used up piece by piece: the first takes its full 8192, the second the remaining
    // 10000 - 8192 = 1808, and the third gets 0 but keeps its entry.
    const std::vector<int32_t> split = mpText->mpMesh->SplitRevealed(0, 10000);
    EXPECT_EQ(split, (std::vector<int32_t>{8192, 1808, 0}));
}

TEST_F(TextObjectTest, MeasuringAnotherTextLeavesTheTextAlone)
{
    Set("Text String", String("ab"));
    EXPECT_EQ(mpText->GetNumLines(String("a\nb\nc")), 3);
    std::vector<String> lines;
    mpText->GetLines(lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::string(lines[0].c_str()), "ab");
    Vector2 min, max;
    mpText->GetExtents(String("aaaa"), min, max);
    EXPECT_EQ(max.x - min.x, 40.0f);
    // The rebuild asked for when the string was set is still pending; measuring must not use it
    // up.
    EXPECT_TRUE(mpText->mbRebuildGeometry);
}

TEST_F(TextObjectTest, ReflectionCannotMakeOneAndResolvesTheDynamicType)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<RenderObject_Text2>();
    EXPECT_EQ(pDesc->New(), nullptr);
    RenderObjectInterface* pBase = mpText;
    // The address has to be taken from the base pointer, because a void pointer carries no type
    // and is read according to the description passed with it.
    void* pObj = pBase;
    MetaClassDescription* pResolved = GetMetaClassDescription<RenderObjectInterface>();
    // Both arguments are in and out: the address moves to the start of the complete object and the
    // description becomes that of its real class.
    pResolved->CastToConcreteObject(&pObj, &pResolved);
    EXPECT_EQ(pObj, static_cast<void*>(mpText));
    EXPECT_EQ(pResolved, pDesc);
    EXPECT_NE(pDesc->GetMemberDescription("mRenderCategory"), nullptr);
}

} // namespace

#include "render/objects/TextPlacement.h"

namespace {

TEST(TextPlacementTest, VirtualScreenKeepsTheReferenceHeight)
{
    struct Case
    {
        float w, h, expectW;
    };
    // The height stays at 450 and the width follows the window's shape: 450 x 1280 / 720 = 800,
    // and 450 x 1024 / 768 = 600.
    for (const Case& c : {Case{1280, 720, 800}, Case{1024, 768, 600}})
    {
        const Vector2 screen = TextPlacement::VirtualScreen(Vector2(800, 450), c.w, c.h);
        EXPECT_FLOAT_EQ(screen.x, c.expectW);
        EXPECT_EQ(screen.y, 450.0f);
    }
}

TEST(TextPlacementTest, ConfineKeepsTheTextInside)
{
    float sx = 0.0f, sy = 0.5f;
    // The position is changed in place, hence the resets between the calls. Half the width plus
    // the margin gives 0.1 + 0.025 = 0.125.
    TextPlacement::Confine(sx, sy, 0.2f, 0.0f, 1.0f, 0x2); // centred: left half 2.5 % inside
    EXPECT_FLOAT_EQ(sx, 0.125f);
    sx = 0.0f;
    TextPlacement::Confine(sx, sy, 0.2f, 0.0f, 1.0f, 0x1);
    EXPECT_FLOAT_EQ(sx, 0.025f);
    sx = 0.5f;
    // A width of 2.0 puts the upper bound at 0.975 - 2.0 = -1.025, below the lower bound of 0.025.
    TextPlacement::Confine(sx, sy, 2.0f, 0.0f, 1.0f, 0x1); // bounds cross: the upper wins
    EXPECT_FLOAT_EQ(sx, 0.975f - 2.0f);
}

TEST(TextPlacementTest, SelectionBoxLiftsTheAnchor)
{
    BoundingBox box;
    box.mMin = Vector3(0, 0, 0);
    box.mMax = Vector3(1, 2, 1);
    const Vector3 offset(0, 0, 0);
    // The box spans 0 to 2 in y, so the three flags lift the anchor to its top at 2, its middle at
    // 1 and its bottom at 0. Without a box or without a flag the offset is returned unchanged.
    EXPECT_EQ(TextPlacement::AlignToSelection(offset, 0x8, &box).y, 2.0f);
    EXPECT_EQ(TextPlacement::AlignToSelection(offset, 0x10, &box).y, 1.0f);
    EXPECT_EQ(TextPlacement::AlignToSelection(offset, 0x20, &box).y, 0.0f);
    EXPECT_EQ(TextPlacement::AlignToSelection(offset, 0x8, nullptr).y, 0.0f);
    EXPECT_EQ(TextPlacement::AlignToSelection(offset, 0, &box).y, 0.0f);
}

TEST(TextPlacementTest, OffScreenAndReveal)
{
    const Vector2 screen(800, 450);
    const Vector3 one(1, 1, 1);
    // The text extends 100 units to the right of its anchor. At 1.01 even its left edge is past
    // the screen, while at 0.95 it starts at 760 of 800 and part of it shows.
    EXPECT_FALSE(TextPlacement::IsOnScreen(Vector2(0, -20), Vector2(100, 0), one, 1.01f, 0.5f, screen));
    EXPECT_TRUE(TextPlacement::IsOnScreen(Vector2(0, -20), Vector2(100, 0), one, 0.95f, 0.5f, screen));
    // 0.500001 x 10 is cut down to 5; the small margin keeps a half from landing just under a
    // whole character. The last argument multiplies the fraction, so 2.0 reveals all 10.
    EXPECT_EQ(TextPlacement::RevealedChars(0.500001f, 0, 10, 10, 10, 1.0f), 5);
    EXPECT_EQ(TextPlacement::RevealedChars(0.500001f, 0, 10, 10, 10, 2.0f), 10);
    EXPECT_EQ(TextPlacement::RevealedChars(1.0f, 0, 10, 10, 10, 1.0f), 10);
    const Matrix4 ortho = TextPlacement::Ortho(800, 450, 0, 100, false);
    EXPECT_FLOAT_EQ(ortho.m[0][0], 2.0f / 800.0f);
    EXPECT_FLOAT_EQ(ortho.m[3][1], -1.0f);
    EXPECT_FLOAT_EQ(ortho.m[2][2], 0.01f);
    EXPECT_EQ(TextPlacement::Ortho(800, 450, 1, 100, true).m[2][2], 1.0f);
}

TEST_F(TextObjectTest, RevealRangeCoversTheCurrentPage)
{
    Set("Text String", String("aaaaaaaaaa"));
    Set("Text Percent To Display", 0.5f);
    mpText->RebuildGeometry();
    // Start values that no valid range has, so an output left unwritten would show. The end is
    // exclusive: half of ten characters gives 0 to 5.
    int32_t first = -1, end = -1;
    mpText->GetRevealRange(first, end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 5);
}

} // namespace

namespace {

// Counts the calls instead of setting a flag, so a second notice for the same texture would show.
struct RebuildFlag : TextGeometry::IDeletedCallback
{
    void OnDeleted() override { ++mCount; }
    int32_t mCount = 0;
};

TEST(TextGeometryTest, ATextureGoingAwayAsksForARebuildOnce)
{
    RebuildFlag flag;
    auto texture = std::make_unique<R3Texture>();
    texture->mWidth = texture->mHeight = 16;
    {
        TextGeometry geometry(2, &flag);
        TextBatches* batches = geometry.GetBatches(2);
        Font::GlyphInfo glyph;
        glyph.mWidth = glyph.mHeight = 4.0f;
        batches->AddGlyph(0, texture.get(), glyph, Handle<Font>(), 0, 0, 0, Color(1, 1, 1, 1), 0, Color(), 1);
        batches->AddGlyph(1, texture.get(), glyph, Handle<Font>(), 4, 0, 0, Color(1, 1, 1, 1), 0, Color(), 1);
        geometry.Upload();
        // Both glyphs use the same texture, which is listed once, and so its unloading gives one
        // notice instead of two.
        EXPECT_EQ(geometry.mTextures.size(), 1u);
        texture->Unload();
        EXPECT_EQ(flag.mCount, 1);
        EXPECT_TRUE(geometry.mTextures.empty());
        texture->Unload(); // already forgotten: nothing more
        EXPECT_EQ(flag.mCount, 1);
    }
    // A batch that goes first leaves no callback behind.
    {
        TextGeometry geometry(1, &flag);
        Font::GlyphInfo glyph;
        glyph.mWidth = 4.0f;
        geometry.GetBatches(1)->AddGlyph(0, texture.get(), glyph, Handle<Font>(), 0, 0, 0, Color(), 0, Color(), 1);
        geometry.Upload();
    }
    // The geometry is already destroyed, so a callback left on the texture would reach into a dead
    // object; the count stays at the 1 from the first block.
    texture->Unload();
    EXPECT_EQ(flag.mCount, 1);
}

} // namespace
