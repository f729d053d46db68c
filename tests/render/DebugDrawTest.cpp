/*
 * Exercises the debug drawing calls, the effect preload list, the lookup textures and the overlay
 * elements, and compares what they record with expected geometry, states and shader parameters.
 * The DebugDrawTest fixture builds one frame with one view and one pass over a recording device. A
 * test draws into that pass, directly or through the view, then inspects mpFirstDraw, which is the
 * newest draw. Vertex contents are read through Vertices, which first applies the frame's pending
 * uploads, so the draw in question has to be recorded before that call. Tests that need no frame
 * are plain TESTs.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/Font.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3OverlayInstance.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "streams/DataStreamMemory.h"
#include "support/ShaderPackage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

TEST(DebugDraw, ColourComponentsAreClampedAndTruncated)
{
    struct Case
    {
        float value;
        uint32_t byte;
    };
    // Scaling by 255 drops the fraction: 0.999 x 255 = 254.7 gives 254 and 0.5 x 255 = 127.5 gives
    // 127. Values outside 0 to 1 go to the nearer end, and a NaN gives 0.
    for (const Case& c : {Case{1.5f, 255}, Case{-0.2f, 0}, Case{0.999f, 254}, Case{std::nanf(""), 0}, Case{1.0f, 255},
                          Case{0.5f, 127}})
    {
        EXPECT_EQ(DebugDraw::PackVertexColor(Color(c.value, 0.0f, 0.0f, 0.0f)), c.byte) << c.value;
        EXPECT_EQ(DebugDraw::PackVertexColor(Color(0.0f, 0.0f, 0.0f, c.value)), c.byte << 24) << c.value;
    }
    EXPECT_EQ(DebugDraw::Clamp(std::nanf(""), 2.0f, 3.0f), 2.0f);
}

TEST(DebugDraw, RecordsTakeTheDocumentedDefaults)
{
    DrawPrimitiveParams2D params;
    EXPECT_STREQ(params.name, "Object");
    EXPECT_EQ(params.passIndex, 6);
    EXPECT_EQ(params.blendMode, 1);
    EXPECT_EQ(params.drawKey[0], -1);
    EXPECT_EQ(params.renderState.GetField(4), 0u);
    // Blend mode 1 asks for the alpha-blend variant, mode 2 for alpha test as well.
    EXPECT_EQ(DebugDraw::GetDynamicFeatures(params).mWords[0], 0x400u);
    // 0x400 is bit 10 and 0x600 is bits 9 and 10. The preload test below finds the same two as 47
    // + 9 and 47 + 10, since the dynamic features start at 47 in the combined feature set.
    params.SetBlendMode(2);
    EXPECT_EQ(DebugDraw::GetDynamicFeatures(params).mWords[0], 0x600u);
    DrawPrimitiveParams params3;
    EXPECT_EQ(DebugDraw::GetDynamicFeatures(params3).mWords[0], 0x400u);
    params3.clipPlane[3] = 1.0f;
    EXPECT_NE(DebugDraw::GetDynamicFeatures(params3).mWords[0], 0x400u);
}

namespace
{
// The recording device with the built-in resources and the engine's shader package: draws are
// recorded into a frame, then the frame's uploads are applied so that the dynamic vertices can
// be read back from the device buffers.
class DebugDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // A fatal assertion inside a helper only leaves the helper. The wrapper passes it on, so
        // that no frame is built on a renderer that failed to start.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingRenderer());
        mUpdates = std::make_unique<RenderFrameUpdateList>(&mHeap, 1);
        // The frame and the update list both work from mHeap, and the frame is given a plain
        // pointer to the list. The list is therefore made first and has to outlive the frame.
        mFrame = std::make_unique<RenderFrame>(&mHeap, 1, mUpdates.get());
        mView = mFrame->AddView(mFrame->AddBareScene(), RenderViewDesc());
        ASSERT_NE(mView, nullptr);
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        desc.mKind = 6;
        mPass = mView->AddPass(desc, mUsage);
        ASSERT_NE(mPass, nullptr);
        // Calls that take the view have to end up in this pass, whose draw count the tests read.
        // Its kind, 6, is also the default passIndex of a 2D record.
        ASSERT_EQ(mView->GetPass(6), mPass);
        mParams.viewportWidth = 320;
        mParams.viewportHeight = 180;
        MakeFont();
    }
    void TearDown() override
    {
        // SetUp may have stopped before the frame was made.
        if (mFrame)
            mFrame->Release();
        // Teardown runs backwards: the frame goes before the list it was given, and the font,
        // which owns a texture, and the built-in resources go before the device is reset.
        mFrame.reset();
        mUpdates.reset();
        mFont.reset();
        ReleaseBuiltInResources();
        R3EffectCache::Shutdown();
        RenderDevice::ResetForTests();
    }

    void MakeFont()
    {
        mFont = std::make_unique<Font>();
        mFont->mHeight = 20.0f;
        R3TextureCreateParams p;
        p.mWidth = p.mHeight = 8;
        p.mMipCount = 1;
        ASSERT_TRUE(mFont->mTexturePages.Add()->Create(p));
        // The glyphs share one set of metrics, so expected positions are simple sums: a glyph
        // starts 1 right and 2 down of the pen, measures 6 x 8 and moves the pen by 7. 65, 66 and
        // 32 are A, B and the space.
        for (uint32_t code : {0u, 65u, 66u, 32u})
        {
            Font::GlyphInfo g;
            g.mGlyph.left = 0.0f;
            g.mGlyph.right = 0.5f;
            g.mGlyph.top = 0.0f;
            g.mGlyph.bottom = 0.5f;
            g.mWidth = 6.0f;
            g.mHeight = 8.0f;
            g.mXOffset = 1.0f;
            g.mYOffset = 2.0f;
            g.mXAdvance = 7.0f;
            mFont->mGlyphInfo[code] = g;
        }
        mParams.font = mFont.get();
    }

    // The vertices a draw reads, after the frame's uploads ran.
    std::vector<float> Vertices(const DrawCall* draw)
    {
        int32_t needed[2] = {};
        EXPECT_EQ(mUpdates->Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        R3VertexBuffer* buffer = draw->mpVertexArray->mpVertexBuffers[eVertexAttribute_Position];
        // The cast holds only because the renderer runs on the recording device. The whole buffer
        // comes back as floats, so a test does its own indexing: 4 floats a vertex for text, 3 for
        // arcs and curves.
        auto* device = static_cast<RecVertexBuffer*>(buffer->mpD3DBuffer);
        std::vector<float> out(device->Bytes().size() / 4);
        std::memcpy(out.data(), device->Bytes().data(), out.size() * 4);
        return out;
    }

    // Declared before the frame and the update list, and so destroyed after them, as both were
    // given its address.
    LinearHeap mHeap;
    std::unique_ptr<RenderFrameUpdateList> mUpdates;
    std::unique_ptr<RenderFrame> mFrame;
    RenderView* mView = nullptr;
    RenderPass* mPass = nullptr;
    RenderTargetUsage mUsage;
    DrawPrimitiveParams2D mParams;
    std::unique_ptr<Font> mFont;
};
} // namespace

TEST_F(DebugDrawTest, LineFeedStartsTheNextLineAtTheLeft)
{
    DrawString(mPass, mParams, Vector2(0.5f, 0.25f), "A\nB", 3);
    ASSERT_EQ(mPass->mDrawCount, 1);
    const DrawCall* draw = mPass->mpFirstDraw;
    ASSERT_NE(draw->mpProgram, nullptr);
    EXPECT_EQ(draw->mPrimitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draw->mPrimitiveCount, 4);
    // Positions in the buffer are relative to the start of the text: the first corner is just the
    // glyph's offset (1, 2), and the (0.5, 0.25) passed to DrawString does not show in it. B lies
    // one font height of 20 lower, with x back at 1.
    const std::vector<float> v = Vertices(draw);
    // Four floats a vertex (x, y, u, v), four vertices a quad; B is the second quad.
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[16], 1.0f);
    EXPECT_EQ(v[17], 20.0f + 2.0f);
    EXPECT_EQ(v[16 + 4 * 2], 7.0f); // x1 = x0 + width
    EXPECT_EQ(v[16 + 4 * 2 + 3], 0.5f);
}

TEST_F(DebugDrawTest, SpacesAdvanceWithoutAQuadAndLongTextsAreCut)
{
    DrawString(mPass, mParams, Vector2(0.0f, 0.0f), "A B", 3);
    ASSERT_EQ(mPass->mDrawCount, 1);
    EXPECT_EQ(mPass->mpFirstDraw->mPrimitiveCount, 4);
    const std::vector<float> v = Vertices(mPass->mpFirstDraw);
    // The pen has moved by A and the space, 7 + 7 = 14, before B adds its offset of 1. As the
    // space makes no quad, B is the second one and starts at float 4 x 4 = 16.
    EXPECT_EQ(v[16], 1.0f + 14.0f);

    // Longer than kMaxStringCharacters, so the text is cut but still drawn, in one call. With 4
    // vertices a quad numbered from 0, the highest index is 4 times the limit less 1.
    const std::string text(20000, 'A');
    DrawString(mPass, mParams, Vector2(0.0f, 0.0f), text.c_str(), static_cast<int32_t>(text.size()));
    ASSERT_EQ(mPass->mDrawCount, 2);
    EXPECT_EQ(mPass->mpFirstDraw->mPrimitiveCount, 2 * DebugDraw::kMaxStringCharacters);
    EXPECT_EQ(mPass->mpFirstDraw->mMaxIndex, 4 * DebugDraw::kMaxStringCharacters - 1);
}

TEST_F(DebugDrawTest, GlyphOnAMissingPageIsNotDrawn)
{
    // The font has a single page, number 0, so page 3 does not exist. Only B is dropped; A still
    // gives its 2 triangles instead of the whole string being lost.
    mFont->mGlyphInfo.Find(66u)->mTexturePage = 3;
    DrawString(mPass, mParams, Vector2(0.0f, 0.0f), "AB", 2);
    ASSERT_EQ(mPass->mDrawCount, 1);
    EXPECT_EQ(mPass->mpFirstDraw->mPrimitiveCount, 2);
}

namespace
{
// A 4 x 4 texture of one level.
bool CreateFourByFourTexture(R3Texture& texture)
{
    R3TextureCreateParams p;
    p.mWidth = p.mHeight = 4;
    p.mMipCount = 1;
    return texture.Create(p);
}

// The default states with the blend mode and the four 2D render states an overlay element draws
// with.
R3RenderStateBlock OverlayElementStates(int32_t blendMode)
{
    // Tests compare this whole block with a draw's, so it starts from the defaults: a state that
    // an element changed beyond the ones listed here would make the comparison fail.
    R3RenderStateBlock blend = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock::SetBlendMode(blend, blendMode, false);
    R3RenderStateBlock::SetRenderStateValue(blend, 4, 0);
    R3RenderStateBlock::SetRenderStateValue(blend, 1, 0);
    R3RenderStateBlock::SetRenderStateValue(blend, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(blend, 3, 3);
    return blend;
}
} // namespace

TEST_F(DebugDrawTest, BillboardsOffTheScreenAreSkipped)
{
    // Positions give the left and top edge as fractions of the screen, and 32 pixels of 320 are
    // 0.1. At x = -0.1 the right edge lies exactly on the border and the draw is kept, while at
    // -0.1001 it is past it. At 1.0 the left edge is already off the screen. A turned billboard at
    // -0.15 is kept, although upright it would end at -0.05.
    struct Case
    {
        Vector2 position;
        float angle;
        int32_t draws;
    };
    // The size is 32 x 16 pixels on a 320 x 180 screen.
    for (const Case& c : {Case{Vector2(1.0f, 0.5f), 0.0f, 0}, Case{Vector2(-0.1f, 0.5f), 0.0f, 1},
                          Case{Vector2(-0.1001f, 0.5f), 0.0f, 0}, Case{Vector2(-0.15f, 0.5f), 0.5f, 1},
                          Case{Vector2(0.5f, 1.0f), 0.0f, 0}, Case{Vector2(0.5f, 0.99f), 0.0f, 1}})
    {
        const int32_t before = mPass->mDrawCount;
        DrawBillboard(mPass, mParams, c.position, Vector2(32.0f, 16.0f), c.angle);
        EXPECT_EQ(mPass->mDrawCount - before, c.draws) << c.position.x << ", " << c.position.y;
    }
}

// A sprite maps its texture window through the texture's own coordinate scale and offset; the
// whole-screen quads draw the texture with the default transform (the identity).
TEST_F(DebugDrawTest, TextureTransformOfSpritesAndWholeScreenQuads)
{
    R3Texture texture;
    ASSERT_TRUE(CreateFourByFourTexture(texture));
    texture.mUVScale = Vector2(2.0f, 3.0f);
    texture.mUVOffset = Vector2(0.25f, 0.5f);
    mParams.texture = &texture;
    const struct
    {
        const char* name;
        void (*draw)(RenderPass*, const DrawPrimitiveParams2D&);
        float expected[4]; // su, sv, ou, ov
    } rows[] = {
        {"billboard",
         [](RenderPass* pass, const DrawPrimitiveParams2D& params) {
             DrawBillboard(pass, params, Vector2(0.5f, 0.5f), Vector2(8.0f, 8.0f), 0.0f);
         },
         {2.0f, 3.0f, 0.25f, 0.5f}},
        {"rect", [](RenderPass* pass, const DrawPrimitiveParams2D& params) { DrawRect(pass, params, false, false); },
         {1.0f, 1.0f, 0.0f, 0.0f}},
        {"fullscreen texture",
         [](RenderPass* pass, const DrawPrimitiveParams2D& params) {
             DrawFullscreenTexture(pass, params.texture, Color(1.0f, 1.0f, 1.0f, 1.0f), false, false);
         },
         {1.0f, 1.0f, 0.0f, 0.0f}},
    };
    for (const auto& row : rows)
    {
        const int32_t before = mPass->mDrawCount;
        row.draw(mPass, mParams);
        ASSERT_EQ(mPass->mDrawCount, before + 1) << row.name;
        R3EffectParameterGroup* group = mPass->mpFirstDraw->mParameters.mpHead;
        ASSERT_NE(group, nullptr) << row.name;
        // Parameter 4 is the texture transform. Its scale sits at floats 0 and 3 and its offset at
        // 4 and 5; floats 1 and 2 are not checked.
        const float* t = group->GetData(4);
        ASSERT_NE(t, nullptr) << row.name;
        EXPECT_FLOAT_EQ(t[0], row.expected[0]) << row.name;
        EXPECT_FLOAT_EQ(t[3], row.expected[1]) << row.name;
        EXPECT_FLOAT_EQ(t[4], row.expected[2]) << row.name;
        EXPECT_FLOAT_EQ(t[5], row.expected[3]) << row.name;
    }
    mParams.texture = nullptr;
}

TEST_F(DebugDrawTest, ShapesRecordTheirDocumentedGeometry)
{
    DrawPrimitiveParams params;
    DrawBox(mView, params, 2, Vector3(0, 0, 0), Vector3(1, 1, 1));
    EXPECT_EQ(mPass->mDrawCount, 0);
    DrawLines(mView, params, nullptr, 0);
    DrawLines2D(mPass, mParams, nullptr, 0);
    EXPECT_EQ(mPass->mDrawCount, 0);
    DrawBox(mView, params, 1, Vector3(0, 0, 0), Vector3(1, 1, 1));
    // A wire box (mode 1) is 4 strips of 4 points, and 4 x 3 segments match the 12 edges of a box.
    // The starts are summed below so that the check does not depend on the order of the list.
    ASSERT_EQ(mPass->mDrawCount, 4);
    int32_t starts = 0;
    for (const DrawCall* d = mPass->mpFirstDraw; d; d = d->mpNext)
    {
        EXPECT_EQ(d->mPrimitiveType, D3DPT_LINESTRIP);
        EXPECT_EQ(d->mPrimitiveCount, 3);
        starts += d->mStart;
    }
    EXPECT_EQ(starts, 0 + 4 + 8 + 12);

    // An arc from 350 to 10 degrees is drawn from 10 to 350.
    DrawArc(mView, params, 1, 2.0f, 350.0f, 10.0f);
    const DrawCall* arc = mPass->mpFirstDraw;
    EXPECT_EQ(arc->mPrimitiveType, D3DPT_LINESTRIP);
    EXPECT_EQ(arc->mPrimitiveCount, 32);
    float expected[34][3];
    // The reference points come from the engine's own generator with the angles already in rising
    // order, so the comparison covers the swap and the upload. The return value is the number of
    // points filled in, and each takes three floats in the buffer.
    const int32_t count = RenderBuiltIns::MakeArcPoints(10.0f, 350.0f, false, expected);
    const std::vector<float> v = Vertices(arc);
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(v[static_cast<size_t>(3 * i + k)], expected[i][k]);
    // A full turn uses the built-in circle.
    DrawArc(mView, params, 1, 1.0f, 90.0f, 450.0f);
    // 450 - 90 = 360 degrees is a full turn wherever it starts, so the ready-made circle serves
    // and no arc points are needed.
    EXPECT_EQ(mPass->mpFirstDraw->mpVertexArray, GetBuiltInVertexArray(RenderBuiltIns::eArray_Circle));
}

TEST_F(DebugDrawTest, CurveRunsThroughTwentyOnePoints)
{
    DrawPrimitiveParams params;
    // The four vectors act as polynomial coefficients with k[2] as the linear one: with only its x
    // set, x equals t. Twenty segments put t at i / 20, so point 19 is at 0.95 and point 20 at 1.
    const Vector3 k[4] = {Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 0)};
    DrawCurve(mView, params, k);
    ASSERT_EQ(mPass->mDrawCount, 1);
    EXPECT_EQ(mPass->mpFirstDraw->mPrimitiveCount, 20);
    const std::vector<float> v = Vertices(mPass->mpFirstDraw);
    EXPECT_FLOAT_EQ(v[3 * 19], 0.95f);
    EXPECT_FLOAT_EQ(v[3 * 20], 1.0f);
}

namespace
{
// The colour block (id 11) of a draw: the first group of its list that holds one.
const float* ShaderColorOf(const DrawCall* draw)
{
    // A draw's parameters form a chain of links with one group each, and an empty head ends the
    // walk. The first group with the entry wins, the same precedence the full-screen lookup test
    // depends on. The result is null when no group holds a colour.
    for (const R3EffectParameterGroupList* link = &draw->mParameters; link && link->mpHead; link = link->mpNext)
        if (link->mpHead->FindEntry(11) >= 0)
            return link->mpHead->GetData(11);
    return nullptr;
}
} // namespace

// While the renderer works in linear colour ("Gamma Correct"), a record's colour reaches the
// shader linearised (red, green and blue; alpha as given), as text and mesh colours do.
TEST_F(DebugDrawTest, ShaderColoursAreLinearWhileGammaCorrectIsOn)
{
    const bool wasLinear = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    const Color given(0.5f, 0.25f, 1.0f, 0.5f);
    mParams.color = given;
    DrawPrimitiveParams params3;
    params3.color = given;
    const struct
    {
        const char* name;
        void (*draw)(RenderView*, RenderPass*, const DrawPrimitiveParams2D&, const DrawPrimitiveParams&);
    } primitives[] = {
        {"rect", [](RenderView*, RenderPass* pass, const DrawPrimitiveParams2D& p, const DrawPrimitiveParams&) {
             DrawRect(pass, p, false, false);
         }},
        {"billboard", [](RenderView*, RenderPass* pass, const DrawPrimitiveParams2D& p, const DrawPrimitiveParams&) {
             DrawBillboard(pass, p, Vector2(0.5f, 0.5f), Vector2(8.0f, 8.0f), 0.0f);
         }},
        {"solid box", [](RenderView* view, RenderPass*, const DrawPrimitiveParams2D&, const DrawPrimitiveParams& p) {
             DrawBox(view, p, 0, Vector3(0, 0, 0), Vector3(1, 1, 1));
         }},
    };
    for (const bool linear : {false, true})
        for (const auto& primitive : primitives)
        {
            SCOPED_TRACE(std::string(primitive.name) + (linear ? ", linear" : ", not linear"));
            // Set before the draw, because the colour is converted while the draw is recorded.
            // With the exponent 2.2, red 0.5 becomes about 0.218 and green 0.25 about 0.047; blue
            // 1 stays 1 in both modes. The setting outlives the test, so the old value is put back
            // after the loop.
            RenderDevice::GetRenderPrefs().mbGammaCorrect = linear;
            const int32_t before = mPass->mDrawCount;
            primitive.draw(mView, mPass, mParams, params3);
            ASSERT_EQ(mPass->mDrawCount, before + 1);
            const float* c = ShaderColorOf(mPass->mpFirstDraw);
            ASSERT_NE(c, nullptr);
            EXPECT_FLOAT_EQ(c[0], linear ? std::pow(0.5f, 2.2f) : 0.5f);
            EXPECT_FLOAT_EQ(c[1], linear ? std::pow(0.25f, 2.2f) : 0.25f);
            EXPECT_FLOAT_EQ(c[2], 1.0f);
            EXPECT_FLOAT_EQ(c[3], 0.5f) << "alpha as given";
        }
    RenderDevice::GetRenderPrefs().mbGammaCorrect = wasLinear;
}

// The primitives whose vertices carry colours ask for the vertex-colour variant, so that those
// colours are drawn; the others draw in the record's colour alone.
TEST_F(DebugDrawTest, ColouredVertexPrimitivesAskForTheVertexColourVariant)
{
    DrawPrimitiveParams params;
    const Line3D line{Vector3(0, 0, 0), Vector3(1, 0, 0), Color(1, 0, 0, 1), Color(0, 0, 1, 1)};
    const Triangle3D triangle{{Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}, Color(0, 1, 0, 1)};
    const Line2D line2{Vector2(0, 0), Vector2(10, 10), Color(1, 0, 0, 1), Color(0, 0, 1, 1)};
    const struct
    {
        const char* name;
        std::function<void()> draw;
        bool vertexColor;
        bool flat; // a 2D record's blend flags
    } rows[] = {
        {"3D lines", [&] { DrawLines(mView, params, &line, 1); }, true, false},
        {"triangles", [&] { DrawTriangles(mView, params, &triangle, 1); }, true, false},
        {"axis", [&] { DrawAxis(mView, params, 1.0f); }, true, false},
        {"2D lines", [&] { DrawLines2D(mPass, mParams, &line2, 1); }, true, true},
        {"arrow", [&] { DrawArrow(mView, params, 1.0f); }, false, false},
        {"wire sphere", [&] { DrawSphere(mView, params, 1, 1.0f); }, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.draw();
        ASSERT_GE(mPass->mDrawCount, 1);
        R3EffectStaticFeatureSet features;
        if (row.vertexColor)
            features.Set(R3EffectTables::FindFeature("VERTEX_COLOR"));
        const R3EffectDynamicFeatureSet dynamic =
            row.flat ? DebugDraw::GetDynamicFeatures(mParams) : DebugDraw::GetDynamicFeatures(params);
        // The expected program is fetched with the key the primitive should have asked for. The
        // cache hands out the same object for the same key, so comparing pointers compares
        // variants. The null check matters: two failed lookups would otherwise compare equal.
        R3EffectCacheProgram* expected = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 3, features, dynamic, 0);
        ASSERT_NE(expected, nullptr);
        // The arrow's head is the draw added last; both of its draws share the program.
        EXPECT_EQ(mPass->mpFirstDraw->mpProgram, expected);
    }
}

TEST(EffectPreload, RepeatedUseKeepsTheEarlierTime)
{
    R3EffectPreloadRecorder recorder;
    const uint32_t features[3] = {8, 0, 1u << 15};
    // AddEntry answers true when the list changes. The same key at 3.0 is later than the stored
    // 2.5 and is refused, 1.0 is earlier and replaces the time, and a different third argument
    // makes a second entry. Four calls thus leave two entries, the first at 1.0.
    EXPECT_TRUE(recorder.AddEntry(4, features, 1, 2.5f));
    EXPECT_FALSE(recorder.AddEntry(4, features, 1, 3.0f));
    EXPECT_TRUE(recorder.AddEntry(4, features, 1, 1.0f));
    EXPECT_TRUE(recorder.AddEntry(4, features, 2, 9.0f));
    ASSERT_EQ(recorder.GetEntries().size(), 2u);
    EXPECT_EQ(recorder.GetEntries()[0].mTime, 1.0f);
}

TEST(EffectPreload, PackEntriesGainBlendFeaturesAndLoseDisabledOnes)
{
    RenderQuality::Create();
    RenderQuality::SetCurQualityLevel(0);
    RenderQuality::SetFeatureEnabled(0, true);
    R3EffectPreloadEntry entry;
    // Static feature 3 is tied to quality feature 0, the switch turned on above: while that is
    // off, the bit is left out of the result even though the entry itself still holds it.
    entry.mFeatures[0] = 1u << 3;
    entry.mBlendMode = 2;
    R3EffectFeatureSet set = GetPreloadFeatures(entry);
    EXPECT_TRUE(set.Test(47 + 9));
    EXPECT_TRUE(set.Test(47 + 10));
    entry.mBlendMode = 6;
    set = GetPreloadFeatures(entry);
    EXPECT_FALSE(set.Test(47 + 9));
    EXPECT_FALSE(set.Test(47 + 10));
    const bool normalmap = RenderQuality::IsFeatureEnabled(0);
    RenderQuality::SetFeatureEnabled(0, false);
    EXPECT_FALSE(GetPreloadFeatures(entry).Test(3));
    if (normalmap)
    {
        RenderQuality::SetFeatureEnabled(0, true);
        EXPECT_TRUE(GetPreloadFeatures(entry).Test(3));
    }
    RenderQuality::Destroy();
}

TEST(EffectPreload, PackCountIsBoundedByItsBytes)
{
    // A count of a billion with one entry (and one of an effect type past the table) after it.
    std::vector<uint8_t> pack(8 + 24 * 2, 0);
    // The pack is 8 bytes of header, magic and count, then 24 bytes an entry, 56 bytes in all. The
    // second entry starts at 8 + 24 = 32 with its effect type.
    const uint32_t magic = R3EffectPreloadRecorder::kMagic;
    const int32_t count = 1000000000;
    std::memcpy(pack.data(), &magic, 4);
    std::memcpy(pack.data() + 4, &count, 4);
    const int32_t farType = 70;
    std::memcpy(pack.data() + 8 + 24, &farType, 4);
    // A count far beyond the bytes is not an error: the load is limited by the data and still
    // returns true, and the entry of type 70 does not change that. Only a wrong magic is refused.
    EXPECT_TRUE(LoadEffectPreloadPackFrom(CreateBufferStream(Symbol("p.r3fxpreloadpack"), pack.data(), pack.size()), 0.0f));
    const uint32_t wrong = 0x12345678u;
    std::memcpy(pack.data(), &wrong, 4);
    EXPECT_FALSE(LoadEffectPreloadPackFrom(CreateBufferStream(Symbol("p.r3fxpreloadpack"), pack.data(), pack.size()), 0.0f));
}

TEST_F(DebugDrawTest, FullscreenWithLookupsPutsTheCallersGroupsFirst)
{
    R3EffectCacheProgram* program = R3EffectCache::Get()->GetProgramForEffect(
        nullptr, 1, 35, R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 0);
    ASSERT_NE(program, nullptr) << "FX_Copy is in the package";
    // The caller's object block must win over the identity one of the draw.
    R3EffectParameterGroupList callers;
    R3EffectParameterMask objectOnly;
    objectOnly.Set(2);
    // The group holds just entry 2, the object block, which the draw also supplies itself. Taken
    // from the fixture's heap, it lives as long as the recorded draw that refers to it.
    R3EffectParameterGroup* own = callers.AddGroup(mHeap, objectOnly);
    ASSERT_NE(own, nullptr);
    R3RenderStateBlock state = R3RenderStateBlock::GetDefault();
    // Field 4 is set so that the draw's own zero shows, and field 3 so that the caller's value
    // shows: the draw overrides the first and passes the second through.
    state.SetField(4, 1);
    state.SetField(3, 5);

    DrawCall* draw = DrawFullscreenWithLookups(mPass, program, callers, state, 1);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(mPass->mDrawCount, 1);
    EXPECT_EQ(draw->mpProgram, program);
    EXPECT_EQ(draw->mPass, 1);
    EXPECT_EQ(draw->mPrimitiveType, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(draw->mPrimitiveCount, 2);
    EXPECT_EQ(draw->mpVertexArray, GetBuiltInVertexArray(RenderBuiltIns::eArray_FullscreenQuad));
    EXPECT_EQ(draw->mRenderState.GetField(4), 0u);
    EXPECT_EQ(draw->mRenderState.GetField(3), 5u);

    ASSERT_EQ(draw->mParameters.mpHead, own);
    const R3EffectParameterGroup* lookups = nullptr;
    for (const R3EffectParameterGroupList* link = &draw->mParameters; link && link->mpHead; link = link->mpNext)
        if (link->mpHead->FindEntry(50) >= 0)
            lookups = link->mpHead;
    ASSERT_NE(lookups, nullptr);
    for (int32_t id : {50, 51})
    {
        const int32_t entry = lookups->FindEntry(id);
        ASSERT_GE(entry, 0) << id;
        EXPECT_EQ(lookups->GetEntry(entry).mKind, R3EffectParameterGroup::eKind_Texture) << id;
    }
    EXPECT_EQ(reinterpret_cast<R3Texture*>(lookups->EntryData(lookups->FindEntry(50))[0]), GetSmaaAreaLookup());
    EXPECT_NE(lookups->FindEntry(0), -1) << "the pass's camera";
}

TEST(BuiltInLookups, ProgramMaskPicksTheLookupEntries)
{
    R3ParameterWord table[kEffectSamplerCount][2] = {};
    // Marks an entry the call has no business with, so that clearing the table first would be
    // noticed. The table holds samplers only, so parameter 52 is found at 52 - kEffectBufferCount.
    table[0][0] = R3EffectParameterGroup::eKind_Texture;
    R3EffectParameterMask mask;
    mask.Set(52);
    BindLookupTextures(table, mask);
    EXPECT_EQ(table[52 - kEffectBufferCount][0], R3EffectParameterGroup::eKind_Texture);
    EXPECT_EQ(table[50 - kEffectBufferCount][0], 0u) << "SMAA area not asked for";
    EXPECT_EQ(table[51 - kEffectBufferCount][0], 0u);
    EXPECT_EQ(table[0][0], R3EffectParameterGroup::eKind_Texture) << "other entries stay";
}

// Overlay elements through their instance: a sprite's cell, size, blend mode and the four 2D
// render states; a text's blend mode 1; the background premultiplied towards black at full
// opacity; an element whose drawn alpha is at most 1e-6 is not drawn.
TEST_F(DebugDrawTest, OverlayElementsDrawTheirCellSizeStatesAndFades)
{
    R3Texture texture;
    ASSERT_TRUE(CreateFourByFourTexture(texture));
    ParticleSprite sheet;
    sheet.mTextureX = 4;
    sheet.mTextureY = 2;
    sheet.mSpriteSize = Vector2(0.25f, 0.5f);
    sheet.mBlendMode.mVal = 2;
    ParticleSprite::Animation frames;
    frames.mStartFrame = 1;
    frames.mFrameCount = 8;
    sheet.mAnimations.Add(frames);
    int32_t windowWidth = 0, windowHeight = 0;
    RenderDevice::GetWindowResolution(windowWidth, windowHeight);
    ASSERT_GT(windowWidth, 0);
    auto expectStates = [](const DrawCall* draw, const char* what) {
        for (int32_t field : {4, 1, 2})
            EXPECT_EQ(draw->mRenderState.GetField(field), 0u) << what << " state " << field;
        EXPECT_EQ(draw->mRenderState.GetField(3), 3u) << what << " state 3";
    };

    {
        R3OverlayInstance instance;
        R3OverlaySpriteParams params;
        params.mSize = Vector2(2.0f, 1.0f);
        params.mAnimationSpeed = 10.0f;
        params.mInitialPosition = Vector2(0.25f, 0.5f);
        auto* sprite = new R3OverlayObject_Sprite(Symbol("spinner"), params, 0);
        sprite->mpSheet = &sheet;
        sprite->mpTexture = &texture;
        instance.mObjects.AddTail(sprite);
        instance.SetHold(true);
        const int32_t before = mPass->mDrawCount;
        // 0.45 s at 10 frames a second: frame 4, cell 5 of a sheet 4 across and 2 down.
        EXPECT_TRUE(instance.UpdateAndDraw(mView, 0.45f, 0.5f, 1.0f));
        ASSERT_EQ(mPass->mDrawCount, before + 1);
        const DrawCall* draw = mPass->mpFirstDraw;
        const R3EffectParameterGroup* group = draw->mParameters.mpHead;
        ASSERT_NE(group, nullptr);
        const float* t = const_cast<R3EffectParameterGroup*>(group)->GetData(4);
        ASSERT_NE(t, nullptr);
        EXPECT_FLOAT_EQ(t[0], 0.25f);
        EXPECT_FLOAT_EQ(t[3], 0.5f);
        // Cell 5 is column 5 % 4 = 1 and row 5 / 4 = 1, so the offset is 1 x 0.25 and 1 x 0.5.
        EXPECT_FLOAT_EQ(t[4], 0.25f);
        EXPECT_FLOAT_EQ(t[5], 0.5f);
        const float* object = const_cast<R3EffectParameterGroup*>(group)->GetData(2);
        ASSERT_NE(object, nullptr);
        // Entry 2 places the object: floats 0 and 5 hold its width and height in pixels, float 3
        // its left edge. The size of 2 counts in sprite sizes, so 2 x 0.25 is half the window's
        // width.
        EXPECT_FLOAT_EQ(object[0], 2.0f * 0.25f * float(windowWidth)) << "width";
        EXPECT_FLOAT_EQ(object[5], 1.0f * 0.5f * float(windowHeight)) << "height";
        EXPECT_FLOAT_EQ(object[3], 0.25f * float(windowWidth)) << "left";
        expectStates(draw, "sprite");
        const R3RenderStateBlock blend = OverlayElementStates(2);
        EXPECT_TRUE(draw->mRenderState == blend) << "the sheet's blend mode";
        // Faded out: nothing drawn.
        EXPECT_TRUE(instance.UpdateAndDraw(mView, 0.1f, 0.0f, 1.0f));
        EXPECT_EQ(mPass->mDrawCount, before + 1);
    }
    {
        R3OverlayInstance instance;
        auto* text = new R3OverlayObject_Text(Symbol("caption"), R3OverlayTextParams());
        text->mpFont = mFont.get();
        text->mText = "AB";
        instance.mObjects.AddTail(text);
        instance.SetHold(true);
        const int32_t before = mPass->mDrawCount;
        EXPECT_TRUE(instance.UpdateAndDraw(mView, 0.1f, 1.0f, 0.0f));
        ASSERT_EQ(mPass->mDrawCount, before + 1);
        expectStates(mPass->mpFirstDraw, "text");
        const R3RenderStateBlock blend = OverlayElementStates(1);
        EXPECT_TRUE(mPass->mpFirstDraw->mRenderState == blend) << "text blends with mode 1";
        text->mText.clear();
        EXPECT_TRUE(instance.UpdateAndDraw(mView, 0.1f, 1.0f, 0.0f));
        EXPECT_EQ(mPass->mDrawCount, before + 1) << "an empty text draws nothing";
    }
    {
        R3OverlayInstance instance;
        auto* background = new R3OverlayObject_Background(Handle<R3Texture>());
        background->mpTexture = &texture;
        background->mColor = Color(0.5f, 1.0f, 0.25f, 1.0f);
        instance.mObjects.AddTail(background);
        instance.SetHold(true);
        const int32_t before = mPass->mDrawCount;
        // The background takes the background fade, not the object fade.
        EXPECT_TRUE(instance.UpdateAndDraw(mView, 0.1f, 0.0f, 0.5f));
        ASSERT_EQ(mPass->mDrawCount, before + 1);
        const float* simple = mPass->mpFirstDraw->mParameters.mpHead->GetData(11);
        ASSERT_NE(simple, nullptr);
        // The fade multiplies the colour first and the conversion to a shader colour follows; the
        // other order would give different values in linear mode. By 0.5, (0.5, 1, 0.25) becomes
        // (0.25, 0.5, 0.125), while alpha stays 1, so the background darkens and does not turn
        // transparent.
        const Color shader = DebugDraw::ToShaderColor(Color(0.25f, 0.5f, 0.125f, 1.0f));
        EXPECT_FLOAT_EQ(simple[0], shader.r);
        EXPECT_FLOAT_EQ(simple[1], shader.g);
        EXPECT_FLOAT_EQ(simple[2], shader.b);
        EXPECT_FLOAT_EQ(simple[3], 1.0f) << "full opacity";
        EXPECT_EQ(mPass->mpFirstDraw->mRenderState.GetField(9), 0u) << "blend mode 0: blending off";
    }
}
