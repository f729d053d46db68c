// The text objects' draws recorded on the recording device with the engine's shader package.
#include "render/TextTestGlyphs.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "core/Transform.h"
#include "render/device/Font.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "render/objects/TextDraw.h"
#include "render/objects/TextPlacement.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "streams/DataStreamMemory.h"
#include "support/ResourceScope.h"
#include "support/ShaderPackage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace {

class TextDrawTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        ThreadContext::InitializeMainThread();
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingRenderer());
        mUpdates = std::make_unique<RenderFrameUpdateList>(&mHeap, 1);
        mFrame = std::make_unique<RenderFrame>(&mHeap, 1, mUpdates.get());
        mView = mFrame->AddView(mFrame->AddBareScene(), RenderViewDesc());
        ASSERT_NE(mView, nullptr);
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        desc.mKind = 5;
        mPass = mView->AddPass(desc, mUsage);
        ASSERT_NE(mPass, nullptr);

        // Glyphs of a sixteenth of the page.
        Font::GlyphInfo glyph = texttest::Glyph();
        glyph.mGlyph.right = glyph.mGlyph.bottom = 0.25f;
        Font* font = texttest::NewOnePageFont(glyph);
        mFont = Handle<Font>(mpCache->AddObject(ResourceAddress(Symbol("draw.font"), eResourceScheme_Locator), font,
                                                GetMetaClassDescription<Font>()));
    }
    void TearDown() override
    {
        if (mFrame)
            mFrame->Release();
        mFrame.reset();
        mUpdates.reset();
        mFont.Clear();
        ReleaseBuiltInResources();
        R3EffectCache::Shutdown();
        RenderDevice::ResetForTests();
        ResourceScope::TearDown();
    }

    LinearHeap mHeap;
    std::unique_ptr<RenderFrameUpdateList> mUpdates;
    std::unique_ptr<RenderFrame> mFrame;
    RenderView* mView = nullptr;
    RenderPass* mPass = nullptr;
    RenderTargetUsage mUsage;
    Handle<Font> mFont;
};

TEST_F(TextDrawTest, ScreenTextDrawsOnlyWhenOnTheVirtualScreen)
{
    RenderObject_Text2 text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetHorizontalAlignment(2);
    text.SetText(String("abc"));
    EXPECT_EQ(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 1);
    EXPECT_EQ(DrawTextOnScreen(mPass, text, Vector2(1.2f, 0.5f), 320, 180), 0) << "wholly right of the screen";
    EXPECT_EQ(DrawTextOnScreen(mPass, text, Vector2(1.0f, 0.5f), 320, 180), 1) << "overlapping the edge";
    text.SetBackground(true);
    EXPECT_EQ(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 2);
    EXPECT_EQ(mPass->mDrawCount, 4);
}

// The first data of a parameter block among a draw's groups.
const float* TextDrawBlock(const DrawCall& draw, int32_t block)
{
    for (const R3EffectParameterGroupList* l = &draw.mParameters; l; l = l->mpNext)
        if (l->mpHead)
            if (const float* data = l->mpHead->GetData(block))
                return data;
    return nullptr;
}

TEST_F(TextDrawTest, WorldZTextSitsAtItsDepthBetweenTheCamerasPlanes)
{
    RenderObject_Text2 text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetHorizontalAlignment(2);
    text.SetText(String("abc"));
    EXPECT_EQ(DrawTextOnScreenAtDepth(mPass, text, Vector2(0.5f, 0.5f), 0.25f, 2.0f, 2.0f, 320, 180), 0)
        << "no depth range";
    ASSERT_EQ(DrawTextOnScreenAtDepth(mPass, text, Vector2(0.5f, 0.5f), 0.25f, 0.5f, 40.0f, 320, 180), 1);
    ASSERT_NE(mPass->mpFirstDraw, nullptr);
    const float* camera = TextDrawBlock(*mPass->mpFirstDraw, 0);
    const float* object = TextDrawBlock(*mPass->mpFirstDraw, 2);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(camera[23], 40.0f) << "the view camera's far plane";
    EXPECT_EQ(object[11], 0.25f) << "the agent's projected depth";
    // Depth passes through the projection unchanged: its z column is (0, 0, 1, 0).
    EXPECT_EQ(camera[40 + 10], 1.0f);
    EXPECT_EQ(camera[40 + 14], 0.0f);

    // The depth of a point between the planes of a perspective camera lies in 0..1 and grows
    // with distance.
    Camera view;
    view.SetNearClip(1.0f);
    view.SetFarClip(100.0f);
    view.SetHFOV(1.0f);
    view.SetAspectRatio(16.0f / 9.0f);
    view.SetPositionAndTarget(Vector3(0.0f, 0.0f, -5.0f), Vector3(0.0f, 0.0f, 0.0f));
    const Matrix4 vp = view.GetViewMatrix() * view.GetProjectionMatrix();
    const float nearer = TextPlacement::ProjectedDepth(vp, Vector3(0.0f, 0.0f, 0.0f));
    const float farther = TextPlacement::ProjectedDepth(vp, Vector3(0.0f, 0.0f, 20.0f));
    EXPECT_GT(nearer, 0.0f);
    EXPECT_LT(nearer, farther);
    EXPECT_LT(farther, 1.0f);
}

TEST_F(TextDrawTest, WorldTextDrawsWhenItsBoxIsInView)
{
    RenderObject_Text2 text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetText(String("abc"));
    Camera camera;
    camera.SetNearClip(0.1f);
    camera.SetFarClip(100.0f);
    camera.SetHFOV(1.0f);
    camera.SetAspectRatio(16.0f / 9.0f);
    camera.SetPositionAndTarget(Vector3(0.0f, 0.0f, -5.0f), Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(DrawTextInWorld(mPass, text, Transform(Quaternion(), Vector3(0.0f, 0.0f, 0.0f)), &camera, 320, 180), 1);
    EXPECT_EQ(DrawTextInWorld(mPass, text, Transform(Quaternion(), Vector3(0.0f, 0.0f, -20.0f)), &camera, 320, 180), 0)
        << "behind the camera";
}

TEST_F(TextDrawTest, LegacyTextDrawsAShadowPassAndAGlyphPass)
{
    RenderObject_Text text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetHorizontalAlignment(2);
    text.SetTextValue(String("abc"));
    text.SetShadowHeight(2.0f);
    text.UpdateForDraw();
    EXPECT_EQ(DrawLegacyTextOnScreen(mPass, text, text.GetDisplayText(), Vector2(0.5f, 0.5f), 320, 180), 2);
    text.SetShadowHeight(0.0f);
    EXPECT_EQ(DrawLegacyTextOnScreen(mPass, text, text.GetDisplayText(), Vector2(0.5f, 0.5f), 320, 180), 1);
    EXPECT_EQ(DrawLegacyTextOnScreen(mPass, text, text.GetDisplayText(), Vector2(-0.5f, 0.5f), 320, 180), 0)
        << "off the screen";
}

// An empty "Text Font" takes no font, even with the engine's default font loaded: nothing is laid
// out or drawn but a sized panel.
TEST_F(TextDrawTest, TextWithoutAFontDrawsNothingButASizedPanel)
{
    Font* font = texttest::NewOnePageFont(texttest::Glyph());
    Handle<Font> fallback(mpCache->AddObject(ResourceAddress(Symbol("default.font"), eResourceScheme_Locator), font,
                                             GetMetaClassDescription<Font>()));
    ASSERT_NE(Handle<Font>(Symbol("default.font")).GetObject(), nullptr);

    RenderObject_Text2 marked{Ptr<Scene>()};
    marked.SetFont(Handle<Font>());
    marked.SetText(String("abc"));
    EXPECT_TRUE(marked.mpLayout->mhFont.IsEmpty());
    EXPECT_EQ(marked.GetNumPages(), 0);
    EXPECT_EQ(DrawTextOnScreen(mPass, marked, Vector2(0.5f, 0.5f), 320, 180), 0);
    marked.SetBackground(true);
    marked.SetMinWidth(2.0f);
    EXPECT_EQ(DrawTextOnScreen(mPass, marked, Vector2(0.5f, 0.5f), 320, 180), 1) << "the panel alone";

    RenderObject_Text legacy{Ptr<Scene>()};
    legacy.SetFont(Handle<Font>());
    legacy.SetTextValue(String("abc"));
    legacy.UpdateForDraw();
    EXPECT_TRUE(legacy.mhFont.IsEmpty());
    EXPECT_EQ(DrawLegacyTextOnScreen(mPass, legacy, legacy.GetDisplayText(), Vector2(0.5f, 0.5f), 320, 180), 0);
    EXPECT_EQ(mPass->mDrawCount, 1);
    fallback.Clear();
}

// Shadow glyphs take only the page's alpha (their colour is in the vertices); the main glyphs the
// textured colour.
TEST_F(TextDrawTest, MarkedUpShadowGlyphsDrawWithTheAlphaOnlyEffect)
{
    RenderObject_Text2 text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetShadowHeight(0.1f);
    text.SetText(String("abc"));
    ASSERT_EQ(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 2);
    // In the order the sort keys give.
    std::vector<std::pair<uint64_t, int32_t>> draws;
    for (DrawCall* draw = mPass->mpFirstDraw; draw; draw = draw->mpNext)
        draws.push_back({draw->mSortKey, draw->mpProgram && draw->mpProgram->mpBucket ? draw->mpProgram->mpBucket->mEffectType : -1});
    std::sort(draws.begin(), draws.end());
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].second, 46) << "the shadow layer first";
    EXPECT_EQ(draws[1].second, 4);
}

// The texture slot of a text's draws: the panel and glyphs whose font page is missing take the
// engine's default texture; glyphs of a page take the page.
TEST_F(TextDrawTest, PanelAndPagelessGlyphsDrawTheDefaultTexture)
{
    struct Case
    {
        const char* what;
        int32_t glyphPage; // of every glyph; the font has page 0 only
        int32_t panelPrimitives; // 14 with the panel drawn, 0 without
        bool glyphsTakePage;
    };
    Font::GlyphInfo pageless = texttest::Glyph(3);
    Handle<Font> noPage(mpCache->AddObject(ResourceAddress(Symbol("pageless.font"), eResourceScheme_Locator),
                                           texttest::NewOnePageFont(pageless), GetMetaClassDescription<Font>()));
    R3Texture* defaultTexture = GetBlackTexture();
    ASSERT_NE(defaultTexture, nullptr);
    for (const Case& c : {Case{"panel and page glyphs", 0, 14, true}, Case{"glyphs without a page", 3, 0, false}})
    {
        RenderObject_Text2 text{Ptr<Scene>()};
        text.SetFont(c.glyphPage == 0 ? mFont : noPage);
        text.SetText(String("abc"));
        text.SetBackground(c.panelPrimitives != 0);
        const DrawCall* before = mPass->mpFirstDraw;
        ASSERT_GT(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 0) << c.what;
        R3Texture* page = text.mpLayout->mhFont.GetObject()->GetPage(0);
        for (const DrawCall* d = mPass->mpFirstDraw; d && d != before; d = d->mpNext)
        {
            const R3EffectParameterGroup* group = d->mParameters.mpHead;
            ASSERT_NE(group, nullptr);
            const int32_t entry = group->FindEntry(14);
            ASSERT_GE(entry, 0) << c.what << ": slot 14 is in every draw";
            const auto* bound = reinterpret_cast<R3Texture*>(group->EntryData(entry)[0]);
            const bool panel = d->mPrimitiveCount == 14;
            EXPECT_EQ(bound, panel || !c.glyphsTakePage ? defaultTexture : page) << c.what;
        }
    }
    noPage.Clear();
}

// A package of stand-in programs for the text draws' effects (the panel's plain "SceneSimple" and
// the glyphs' vertex-colour variants), at both quality levels, loaded into a fresh effect cache.
void LoadTextEffects(const std::vector<int32_t>& types)
{
    R3EffectCache::Shutdown();
    R3EffectCache::Create();
    R3EffectFeatureSet glyphFeatures;
    glyphFeatures.Set(R3EffectTables::FindFeature("VERTEX_COLOR"));
    R3EffectDynamicFeatureSet glyphDynamic = R3EffectTables::ToDynamicFeatures(glyphFeatures);
    R3RenderStateBlock::AddBlendModeFlags(1, glyphDynamic.mWords[0]);
    R3EffectDynamicFeatureSet panelDynamic;
    R3RenderStateBlock::AddBlendModeFlags(1, panelDynamic.mWords[0]);
    testsupport::StandInPrograms programs(types);
    programs.mFeatures = [&](int32_t type) {
        return type == 3 ? R3EffectTables::Combine(R3EffectStaticFeatureSet(), panelDynamic)
                         : R3EffectTables::Combine(R3EffectTables::ToStaticFeatures(glyphFeatures), glyphDynamic);
    };
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadStandInPackage("text_effects.r3fxpack", programs));
}

} // namespace

// A package without one of the text's effects: the panel needs only "SceneSimple", the glyphs
// all three of theirs (main, shadow and distance-field), whichever the page uses.
TEST_F(TextDrawTest, PanelAndGlyphsDrawWithTheEffectsThePackageHolds)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> types;
        int32_t panelDraws;
        int32_t glyphDraws;
    };
    const Case cases[] = {
        {"every effect", {3, 4, 45, 46}, 1, 1},
        {"no \"SceneText\"", {3, 4, 46}, 1, 0},
        {"no \"SceneSimple_Texture_AlphaOnly\"", {3, 4, 45}, 1, 0},
        {"no \"SceneSimple_Texture\"", {3, 45, 46}, 1, 0},
        {"no \"SceneSimple\"", {4, 45, 46}, 0, 1},
    };
    for (const Case& c : cases)
    {
        ASSERT_NO_FATAL_FAILURE(LoadTextEffects(c.types)) << c.what;
        RenderObject_Text2 text{Ptr<Scene>()};
        text.SetFont(mFont);
        text.SetText(String("abc"));
        text.SetBackground(true);
        const DrawCall* before = mPass->mpFirstDraw;
        DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180);
        int32_t panelDraws = 0, glyphDraws = 0;
        for (const DrawCall* d = mPass->mpFirstDraw; d && d != before; d = d->mpNext)
        {
            ASSERT_TRUE(d->mpProgram && d->mpProgram->mpBucket) << c.what;
            const int32_t type = d->mpProgram->mpBucket->mEffectType;
            if (d->mPrimitiveCount == 14)
            {
                ++panelDraws;
                EXPECT_EQ(type, 3) << c.what;
            }
            else
            {
                ++glyphDraws;
                EXPECT_EQ(type, 4) << c.what;
            }
        }
        EXPECT_EQ(panelDraws, c.panelDraws) << c.what;
        EXPECT_EQ(glyphDraws, c.glyphDraws) << c.what;
    }
}

// What reaches a text's draws: the panel colour made linear under the linear-colour switch, the
// distance-field smoothness in every glyph draw's simple block, and every page of a batch marked
// used by the frame, drawn or not.
TEST_F(TextDrawTest, TextDrawsCarryTheirColourSmoothnessAndTextures)
{
    struct Case
    {
        bool linear;
        float smoothness;
        float panelRed; // of a background of red 0.5
    };
    Color linearHalf(0.5f, 0.0f, 0.0f, 1.0f);
    linearHalf.GammaToLinear();
    const bool wasLinear = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    for (const Case& c : {Case{false, 0.75f, 0.5f}, Case{true, 2.0f, linearHalf.r}})
    {
        RenderDevice::GetRenderPrefs().mbGammaCorrect = c.linear;
        RenderObject_Text2 text{Ptr<Scene>()};
        text.SetFont(mFont);
        text.SetText(String("abc"));
        text.SetBackground(true);
        text.mBackgroundColor = Color(0.5f, 0.0f, 0.0f, 1.0f);
        text.mDistanceFieldSmoothness = c.smoothness;
        const DrawCall* before = mPass->mpFirstDraw;
        ASSERT_EQ(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 2);
        int32_t glyphDraws = 0, panelDraws = 0;
        for (const DrawCall* d = mPass->mpFirstDraw; d && d != before; d = d->mpNext)
        {
            const float* simple = TextDrawBlock(*d, 11);
            ASSERT_NE(simple, nullptr);
            if (d->mPrimitiveCount == 14)
            {
                ++panelDraws;
                EXPECT_NEAR(simple[0], c.panelRed, 1e-6f) << c.linear;
            }
            else
            {
                ++glyphDraws;
                EXPECT_EQ(simple[8], c.smoothness);
            }
        }
        EXPECT_EQ(panelDraws, 1);
        EXPECT_EQ(glyphDraws, 1);
        // A page that no revealed character draws from is still used by the frame.
        ASSERT_FALSE(text.mpMesh->mGeometries.empty());
        text.mPercentToDisplay = 0.0f;
        const int32_t frameNumber = c.linear ? 6 : 5;
        RenderFrameUpdateList updates(&mHeap, frameNumber);
        RenderFrame frame(&mHeap, frameNumber, &updates);
        RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
        ASSERT_NE(view, nullptr);
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        desc.mKind = 5;
        RenderTargetUsage usage;
        RenderPass* pass = view->AddPass(desc, usage);
        ASSERT_NE(pass, nullptr);
        R3Texture* page = mFont.GetObject()->GetPage(0);
        ASSERT_NE(page, nullptr);
        DrawTextOnScreen(pass, text, Vector2(0.5f, 0.5f), 320, 180);
        EXPECT_EQ(page->GetLastUsedFrame(), uint32_t(frameNumber));
        frame.Release();
    }
    RenderDevice::GetRenderPrefs().mbGammaCorrect = wasLinear;
}

// The legacy draw: the colour-write state, the colours made linear under the linear-colour switch,
// and "Text World Space Z" placing the glyphs at the given depth through a projection that passes
// depth unchanged.
TEST_F(TextDrawTest, LegacyTextDrawsItsStatesColoursAndDepth)
{
    struct Case
    {
        bool linear;
        bool worldZ;
        float depth;
        float red;         // of a text colour of red 0.5
        float objectZ;     // the object transform's z translation
        float projectionZ; // the projection's z scale
    };
    Color linearHalf(0.5f, 0.0f, 0.0f, 1.0f);
    linearHalf.GammaToLinear();
    const bool wasLinear = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    for (const Case& c : {Case{false, false, 0.4f, 0.5f, 0.0f, 0.01f}, Case{true, false, 0.4f, linearHalf.r, 0.0f, 0.01f},
                          Case{false, true, 0.4f, 0.5f, 0.4f, 1.0f}})
    {
        RenderDevice::GetRenderPrefs().mbGammaCorrect = c.linear;
        RenderObject_Text text{Ptr<Scene>()};
        text.SetFont(mFont);
        text.SetTextValue(String("abc"));
        text.mColor = Color(0.5f, 0.0f, 0.0f, 1.0f);
        text.mbWorldSpaceZ = c.worldZ;
        text.UpdateForDraw();
        const DrawCall* before = mPass->mpFirstDraw;
        ASSERT_EQ(DrawLegacyTextOnScreen(mPass, text, text.GetDisplayText(), Vector2(0.5f, 0.5f), 320, 180, c.depth), 1);
        const DrawCall* draw = mPass->mpFirstDraw;
        ASSERT_NE(draw, before);
        EXPECT_EQ(draw->mRenderState.GetField(13), 7u);
        const float* simple = TextDrawBlock(*draw, 11);
        const float* object = TextDrawBlock(*draw, 2);
        const float* camera = TextDrawBlock(*draw, 0);
        ASSERT_TRUE(simple && object && camera);
        EXPECT_NEAR(simple[0], c.red, 1e-6f);
        EXPECT_NEAR(object[11], c.objectZ, 1e-6f);
        EXPECT_NEAR(camera[40 + 10], c.projectionZ, 1e-6f);
    }
    RenderDevice::GetRenderPrefs().mbGammaCorrect = wasLinear;
}

// Text draws sort among the scene's blended draws of the alpha pass: in the blended class, by
// "Text Render Layer" as signed priority (a lower layer first), after the blended meshes of their
// layer (drawn over the scene), and in the order each object made them.
TEST_F(TextDrawTest, TextDrawsSortByTheirLayerOverTheBlendedScene)
{
    struct Case
    {
        const char* what;
        bool legacy;
        int32_t layer;
    };
    for (const Case& c : {Case{"legacy, layer 0", true, 0}, Case{"legacy, layer -1", true, -1},
                          Case{"legacy, layer 7", true, 7}, Case{"marked-up, layer 0", false, 0},
                          Case{"marked-up, layer -3", false, -3}, Case{"marked-up, layer 5", false, 5}})
    {
        const DrawCall* before = mPass->mpFirstDraw;
        if (c.legacy)
        {
            RenderObject_Text text{Ptr<Scene>()};
            text.SetFont(mFont);
            text.SetTextValue(String("abc"));
            text.SetShadowHeight(2.0f);
            text.SetBackground(true);
            text.mRenderLayer = c.layer;
            text.UpdateForDraw();
            ASSERT_EQ(DrawLegacyTextOnScreen(mPass, text, text.GetDisplayText(), Vector2(0.5f, 0.5f), 320, 180), 3) << c.what;
        }
        else
        {
            RenderObject_Text2 text{Ptr<Scene>()};
            text.SetFont(mFont);
            text.SetHorizontalAlignment(2);
            text.SetShadowHeight(0.1f);
            text.SetBackground(true);
            text.SetText(String("abc"));
            text.mRenderLayer = c.layer;
            ASSERT_EQ(DrawTextOnScreen(mPass, text, Vector2(0.5f, 0.5f), 320, 180), 3) << c.what;
        }
        // The list holds the newest first: these draws were made in the reverse order.
        std::vector<uint64_t> keys;
        for (const DrawCall* draw = mPass->mpFirstDraw; draw != before; draw = draw->mpNext)
            keys.insert(keys.begin(), draw->mSortKey);
        ASSERT_EQ(keys.size(), 3u) << c.what;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            EXPECT_EQ(keys[i] >> 62, 2u) << c.what << ": the blended class";
            EXPECT_EQ(GetSortKeyPriority(keys[i]), c.layer) << c.what;
            EXPECT_GT(keys[i], MakeSortedSortKey(2, c.layer, 1023, 1.0f)) << c.what << ": over a blended mesh of its layer";
            EXPECT_LT(keys[i], MakeSortedSortKey(2, c.layer + 1, 0, 200.0f)) << c.what << ": under the next layer";
            if (i > 0)
            {
                EXPECT_GT(keys[i], keys[i - 1]) << c.what << ": the panel, then the glyphs as made";
            }
        }
    }
}

namespace {
// A 320 x 180 window for the cameras, a camera five units behind the origin looking along +z,
// and the agent's selection box the placement reads.
CameraViewport PlacementViewport()
{
    CameraViewport viewport;
    viewport.mbWindowExists = true;
    viewport.mWidth = 320.0f;
    viewport.mHeight = 180.0f;
    return viewport;
}
BoundingBox gPlacementBox;
bool PlacementSelectionBox(void*, BoundingBox& out)
{
    out = gPlacementBox;
    return true;
}
void AimPlacementCamera(Camera& camera)
{
    camera.SetNearClip(0.1f);
    camera.SetFarClip(100.0f);
    camera.SetHFOV(60.0f);
    camera.SetAspectRatio(16.0f / 9.0f);
    camera.SetPositionAndTarget(Vector3(0.0f, 0.0f, -5.0f), Vector3(0.0f, 0.0f, 0.0f));
}
// The view draws through the scope's camera, and the selection box spans x and z from -1 to 1
// and y from 0 to 2.
struct PlacementScope
{
    explicit PlacementScope(RenderView* view)
    {
        Camera::SetViewportSource(PlacementViewport);
        mSaved = GetTextPlacementServices();
        GetTextPlacementServices().mpGetSelectionBox = PlacementSelectionBox;
        AimPlacementCamera(camera);
        view->mDesc.mpCamera = &camera;
        gPlacementBox.mMin = Vector3(-1.0f, 0.0f, -1.0f);
        gPlacementBox.mMax = Vector3(1.0f, 2.0f, 1.0f);
    }
    ~PlacementScope()
    {
        GetTextPlacementServices() = mSaved;
        Camera::SetViewportSource(nullptr);
    }
    TextPlacementServices mSaved;
    Camera camera;
};
// A text "abc" on the agent in the font, justified as given horizontally and to the top.
template <class TextObject>
void PutTextOnAgent(TextObject& text, Agent& agent, const Handle<Font>& font, int32_t horizontal)
{
    text.mpAgent = Ptr<Agent>(&agent);
    text.SetFont(font);
    if constexpr (std::is_same_v<TextObject, RenderObject_Text>)
        text.SetTextValue(String("abc"));
    else
        text.SetText(String("abc"));
    text.SetHorizontalAlignment(horizontal);
    text.SetVerticalAlignment(1);
}
} // namespace

// A marked-up text on an agent, drawn for a view: the anchor is the agent's point projected by the
// view's camera, lifted to the top of the selection box by Top alignment, and kept inside the
// screen by Confine (centred: its left half 2.5 % inside the left edge).
TEST_F(TextDrawTest, MarkedUpTextOnAnAgentIsPlacedByTheViewCamera)
{
    PlacementScope scope(mView);
    Agent agent;
    RenderObject_Text2 text{Ptr<Scene>()};
    PutTextOnAgent(text, agent, mFont, 2);
    int32_t w = 0, h = 0;
    RenderDevice::GetGameResolution(w, h);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const float a = float(w) / float(h);
    const float W = a / (text.mReferenceScreenSize.x / text.mReferenceScreenSize.y) * text.mReferenceScreenSize.x;
    const float H = text.mReferenceScreenSize.y;
    struct Case
    {
        const char* what;
        Vector3 offset;
        bool confine;
        int32_t draws;
    };
    for (const Case& c : {Case{"in the middle", Vector3(0.0f, -1.0f, 0.0f), false, 1},
                          Case{"far left, unconfined", Vector3(30.0f, -1.0f, 0.0f), false, 0},
                          Case{"far left, confined", Vector3(30.0f, -1.0f, 0.0f), true, 1}})
    {
        text.mOffset = c.offset;
        text.SetFlag(RenderObject_Text2::eConfine, c.confine);
        const DrawCall* before = mPass->mpFirstDraw;
        const int32_t count = mPass->mDrawCount;
        text.RenderView(mView);
        ASSERT_EQ(mPass->mDrawCount - count, c.draws) << c.what;
        if (!c.draws)
            continue;
        // Top: two units above the offset point on a box from y 0 to 2.
        const Vector3 s = scope.camera.GetScreenPosFromWorldPos(c.offset + Vector3(0.0f, 2.0f, 0.0f));
        float sx = s.x, sy = 1.0f - s.y;
        if (c.confine)
        {
            const float tw = (text.mExtentsMax.x - text.mExtentsMin.x) * text.mScale * text.mScaleNonProportional.x * 0.001f;
            const float th = (text.mExtentsMax.y - text.mExtentsMin.y) * text.mScale * text.mScaleNonProportional.y * 0.001f * 0.5f * a;
            sx = std::min(std::max(sx, 0.025f + tw * 0.5f), 0.975f - tw * 0.5f);
            sy = std::min(std::max(sy, th + 0.025f * a), 1.0f - 0.025f * a - th);
            EXPECT_GT(sx, s.x) << "moved right onto the screen";
        }
        const DrawCall* draw = mPass->mpFirstDraw;
        ASSERT_NE(draw, before);
        const float* object = TextDrawBlock(*draw, 2);
        ASSERT_NE(object, nullptr);
        EXPECT_NEAR(object[3], W * sx, 1e-3f) << c.what;
        EXPECT_NEAR(object[7], H * sy, 1e-3f) << c.what;
    }
}

// A legacy text on an agent, drawn for a view: confined and left-justified, it is pinned to the
// left side of the selection box and, when that lies off the screen, kept 2.5 % inside its edge.
TEST_F(TextDrawTest, LegacyTextOnAnAgentIsPinnedToItsBoxAndConfined)
{
    PlacementScope scope(mView);
    Agent agent;
    RenderObject_Text text{Ptr<Scene>()};
    PutTextOnAgent(text, agent, mFont, 1);
    text.mFlags |= RenderObject_Text::eConfine;
    int32_t w = 0, h = 0;
    RenderDevice::GetGameResolution(w, h);
    ASSERT_GT(h, 0);
    const float rw = text.mReferenceScreenSize.x, rh = text.mReferenceScreenSize.y;
    const float vw = rw * ((float(w) / float(h)) / (rw / rh));
    for (const float x : {0.0f, 30.0f})
    {
        text.mOffset = Vector3(x, -1.0f, 0.0f);
        const DrawCall* before = mPass->mpFirstDraw;
        text.RenderForView(mView);
        const DrawCall* draw = mPass->mpFirstDraw;
        ASSERT_NE(draw, before) << x;
        // The box's left side (its x from -1 to 1, left-justified: the centre less half the
        // width) and its top (y 2).
        const Vector3 s = scope.camera.GetScreenPosFromWorldPos(text.mOffset + Vector3(-1.0f, 2.0f, 0.0f));
        const float lw = text.GetWidth() * 0.001f;
        const float hh = text.MeasureTextHeight(text.Decode(text.GetDisplayText())) * 0.001f * 0.5f;
        const float sx = std::min(std::max(s.x, 0.025f), 0.975f - lw);
        const float sy = std::min(std::max(1.0f - s.y, hh + 0.025f), 0.975f - hh);
        if (x > 0.0f)
        {
            EXPECT_FLOAT_EQ(sx, 0.025f) << "held inside the left edge";
        }
        const float* object = TextDrawBlock(*draw, 2);
        ASSERT_NE(object, nullptr);
        EXPECT_NEAR(object[3], vw * sx, 1e-3f) << x;
        EXPECT_NEAR(object[7], rh * sy, 1e-3f) << x;
    }
}

// "Text Pixels Per World Unit" 0 would scale world text by an infinite factor: such a text is not
// drawn, where 1 draws it.
TEST_F(TextDrawTest, WorldTextWithNoPixelsPerWorldUnitIsNotDrawn)
{
    RenderObject_Text2 text{Ptr<Scene>()};
    text.SetFont(mFont);
    text.SetText(String("abc"));
    Camera camera;
    AimPlacementCamera(camera);
    const Transform placement(Quaternion(), Vector3(0.0f, 0.0f, 0.0f));
    text.mPixelsPerWorldUnit = 0.0f;
    EXPECT_EQ(DrawTextInWorld(mPass, text, placement, &camera, 320, 180), 0);
    text.mPixelsPerWorldUnit = 1.0f;
    EXPECT_EQ(DrawTextInWorld(mPass, text, placement, &camera, 320, 180), 1);
}
