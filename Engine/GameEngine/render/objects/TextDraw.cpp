/*
 * Turns prepared text objects into draw calls on a render pass: an optional background panel
 * first, then the glyphs. Each public entry point checks the pass and viewport, culls text that is
 * out of view, and builds a camera and a world matrix. The screen, depth and world variants for
 * RenderObject_Text2 then meet in DrawTextMesh, while DrawLegacyTextOnScreen runs its own path for
 * RenderObject_Text. Vertices go into per-frame dynamic arrays drawn with shared index buffers.
 * The running count of recorded draws is both the return value and the sort sequence, so the order
 * of recording decides what lies on top.
 */
#include "render/objects/TextDraw.h"

#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "render/objects/TextPlacement.h"
#include "scene/Agent.h"
#include "scene/Camera.h"

using namespace Host::Gfx;

namespace {
// Effect ids for GetProgramForEffect: 3 draws the panels, 4 the main glyphs, 45 the distance-field
// glyphs and 46 the shadow glyphs of DrawTextMesh. The legacy path uses 3 and 4 alone.
constexpr int32_t kEffectSceneSimple = 3;
constexpr int32_t kEffectSceneSimpleTexture = 4;
constexpr int32_t kEffectSceneText = 45;
constexpr int32_t kEffectSceneSimpleTextureAlphaOnly = 46;
// Two floats per panel vertex.
constexpr int32_t kPanelVertexFormat = 1;
// Position and texture coordinate: the legacy glyph vertex.
constexpr int32_t kLegacyVertexFormat = 9;
// Parameter slots. The same number sets the bit in a group's mask and later picks the block in
// GetData or the sampler in SetTexture, so a slot has to be in the mask before it is filled.
constexpr int32_t kCameraBuffer = 0;
constexpr int32_t kTextDrawObjectBuffer = 2;
constexpr int32_t kTextDrawTextureBuffer = 4;
constexpr int32_t kSimpleBuffer = 11;
constexpr int32_t kTextDrawDiffuseSampler = 14;
// Position, texture coordinate and colour: the 24-byte text vertex.
constexpr int32_t kTextVertexFormat = 11;
} // namespace

namespace {
// Text draws share the alpha pass with the scene's blended draws: the blended class, the render
// layer as signed priority, after the blended meshes of that layer, then in the order made.
uint64_t TextSortKey(int32_t renderLayer, int32_t sequence)
{
    // The sequence starts again at 0 for each text object, so it orders the draws of one object
    // and not those of two objects on the same layer.
    return MakeFixedSortKey(2, renderLayer, sequence);
}

// The panel and the revealed glyphs of the object's mesh, under a world transform and a camera.
int32_t DrawTextMesh(RenderPass* pass, RenderObject_Text2& text, const Matrix4& world, const CameraBufferParams& cameraParams,
                     bool depthTest)
{
    // The pass, its view, scene and frame are followed unchecked: both callers test the whole
    // chain, and prepare the mesh, before they come here.
    RenderFrame* frame = pass->mpView->mpScene->mpFrame;
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache)
        return 0;
    // Blend mode 1 is named twice, in the features that select the program and in the render state
    // below; the two have to stay the same mode.
    R3EffectDynamicFeatureSet blendFeatures;
    R3RenderStateBlock::AddBlendModeFlags(1, blendFeatures.mWords[0]);

    R3RenderStateBlock::InitializeFieldTable();
    R3RenderStateBlock state = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock::SetBlendMode(state, 1, false);
    R3RenderStateBlock::SetRenderStateValue(state, 3, 3);
    R3RenderStateBlock::SetRenderStateValue(state, 4, text.mbDoubleSided ? 0 : 1);
    R3RenderStateBlock::SetRenderStateValue(state, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 13, 7);
    // States 1 and 28 switch together. Screen text passes false for depthTest, world text its own
    // mbDepthTest.
    R3RenderStateBlock::SetRenderStateValue(state, 1, depthTest ? 1 : 0);
    R3RenderStateBlock::SetRenderStateValue(state, 28, depthTest ? 1 : 0);

    // The engine's default texture stands in slot 14 for the panel and for a record without a
    // texture of its own.
    R3Texture* defaultTexture = R3EffectParameters::GetDesc(kTextDrawDiffuseSampler).defaultTexture;
    // Makes one parameter group with camera, object, colour and the default texture filled in.
    // With textured set, the texture buffer is only reserved and the caller must fill it. A null
    // result means no group could be added, and the caller skips that draw.
    auto newGroup = [&](R3EffectParameterGroupList& groups, bool textured, const Color& color) -> R3EffectParameterGroup* {
        R3EffectParameterMask mask;
        mask.Set(kCameraBuffer);
        mask.Set(kTextDrawObjectBuffer);
        mask.Set(kSimpleBuffer);
        mask.Set(kTextDrawDiffuseSampler);
        if (textured)
            mask.Set(kTextDrawTextureBuffer);
        R3EffectParameterGroup* group = groups.AddGroup(*pass->mpHeap, mask);
        if (!group)
            return nullptr;
        FillCameraBuffer(group->GetData(kCameraBuffer), cameraParams);
        Matrix4 identity;
        FillObjectBuffer(group->GetData(kTextDrawObjectBuffer), world, identity, identity, 0.0f, 0.0f, 0.0f, false, false, false);
        FillSimpleBuffer(group->GetData(kSimpleBuffer), color, nullptr);
        group->SetTexture(kTextDrawDiffuseSampler, defaultTexture);
        return group;
    };
    int32_t recorded = 0;

    // The panel first, under the glyphs: 12 vertices over the shared background indices.
    R3IndexBuffer* panelIndices = GetBuiltInIndexBuffer(3);
    // A negative quality level is raised to 0 before it is used to pick a program.
    R3EffectCacheProgram* panelProgram =
        cache->GetProgramForEffect(nullptr, static_cast<uint32_t>(frame->GetFrameNumber()), kEffectSceneSimple,
                                   R3EffectStaticFeatureSet(), blendFeatures, std::max(0, RenderQuality::GetCurQualityLevel()));
    // If the index buffer or the program is lacking, only the panel is dropped and the glyphs
    // below are still tried.
    if (text.mpMesh->mbHasBackground && panelIndices && panelProgram)
    {
        DynamicDrawHandle handle;
        auto* vertices = static_cast<float*>(DynamicDrawData::AcquireVertices(
            frame->GetDynamicDrawList(), handle, frame->GetUpdates(), kPanelVertexFormat, 12, 1, frame->GetFrameNumber()));
        R3EffectParameterGroupList groups;
        // The colour is converted in a copy; converting the object's own field would darken it
        // again with each draw.
        Color color = text.mBackgroundColor;
        if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
            color.GammaToLinear();
        color.a *= text.mBackgroundAlphaMultiply;
        // The group is made before any vertex is written, so a failure of either leaves the panel
        // out as a whole.
        if (vertices && newGroup(groups, false, color))
        {
            // Two floats per vertex: vertex 11 fills floats 22 and 23, the last of the 24
            // acquired.
            for (int32_t i = 0; i < 12; ++i)
            {
                vertices[2 * i] = text.mpMesh->mBackground[i].x;
                vertices[2 * i + 1] = text.mpMesh->mBackground[i].y;
            }
            // The draw reads its indices through the vertex array, so the shared buffer has to be
            // attached before the array is taken from the handle.
            if (handle.mpVertexArray->mpIndexBuffer != panelIndices)
                handle.mpVertexArray->SetIndexBuffer(panelIndices);
            if (DrawCall* draw = pass->NewDrawCall(groups))
            {
                // Sequence 0 puts the panel under the glyphs: recorded is 1 by the time the first
                // glyph draw takes its key.
                draw->mSortKey = TextSortKey(text.mRenderLayer, 0);
                draw->mRenderState = state;
                draw->mpProgram = panelProgram;
                draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
                draw->mPrimitiveType = D3DPT_TRIANGLELIST;
                draw->mStart = 0;
                // 14 triangles take 42 indices, as many as kTextBackgroundIndices holds, and these
                // name vertices 0 to 11.
                draw->mPrimitiveCount = 14;
                draw->mMinIndex = 0;
                draw->mMaxIndex = 11;
                ++recorded;
            }
        }
    }

    // The glyphs: main, shadow (the page's alpha only) and distance-field glyphs need all three
    // effects, else none of them is drawn; the panel above stands without them.
    R3IndexBuffer* quads = GetBuiltInIndexBuffer(4);
    // From here on, early returns give back recorded, not 0, so a panel already in the pass is
    // still counted.
    if (!quads)
        return recorded;
    // Glyph colours are in the vertices.
    R3EffectFeatureSet features;
    features.Set(R3EffectTables::FindFeature("VERTEX_COLOR"));
    R3EffectDynamicFeatureSet dynamicFeatures = R3EffectTables::ToDynamicFeatures(features);
    R3RenderStateBlock::AddBlendModeFlags(1, dynamicFeatures.mWords[0]);
    // The three glyph programs share one feature set and differ only in the effect, so a batch's
    // vertices suit each of them.
    auto glyphProgram = [&](int32_t effect) {
        return cache->GetProgramForEffect(nullptr, static_cast<uint32_t>(frame->GetFrameNumber()), effect,
                                          R3EffectTables::ToStaticFeatures(features), dynamicFeatures,
                                          std::max(0, RenderQuality::GetCurQualityLevel()));
    };
    R3EffectCacheProgram* program = glyphProgram(kEffectSceneSimpleTexture);
    R3EffectCacheProgram* shadowProgram = glyphProgram(kEffectSceneSimpleTextureAlphaOnly);
    R3EffectCacheProgram* distanceFieldProgram = glyphProgram(kEffectSceneText);
    if (!program || !shadowProgram || !distanceFieldProgram)
        return recorded;

    int32_t firstChar = 0, endChar = 0;
    // SplitRevealed gives one count per geometry in the order of mGeometries, so g indexes both
    // lists below.
    text.GetRevealRange(firstChar, endChar);
    const std::vector<int32_t> revealed = text.mpMesh->SplitRevealed(firstChar, endChar);
    for (size_t g = 0; g < text.mpMesh->mGeometries.size(); ++g)
    {
        const TextGeometry& geometry = *text.mpMesh->mGeometries[g];
        // Every texture of the batch stays in use while it is drawn, revealed or not.
        for (R3Texture* texture : geometry.mTextures)
        {
            // With an update list the use is recorded into it; without one the texture is marked
            // directly.
            if (frame->GetUpdates())
                R3Texture::RecordUse(texture, 2, 0.0f, frame->GetUpdates());
            else
                R3RenderResource::MarkUsedThisFrame(texture);
        }
        std::vector<TextGeometry::RevealedDraw> draws;
        geometry.GetRevealedDraws(revealed[g], draws);
        // A batch with nothing revealed yet is left before any dynamic vertex space is acquired
        // for it.
        if (draws.empty())
            continue;
        DynamicDrawHandle handle;
        // The whole batch is uploaded even when few glyphs are revealed, because each draw's first
        // index counts from the start of the batch's quads.
        void* vertices = DynamicDrawData::AcquireVertices(frame->GetDynamicDrawList(), handle, frame->GetUpdates(), kTextVertexFormat,
                                                          geometry.mVertexCount, 1, frame->GetFrameNumber());
        if (!vertices)
            continue;
        // A raw copy: TextVertex must keep the 24-byte layout of kTextVertexFormat, and mVertices
        // must hold at least mVertexCount entries.
        std::memcpy(vertices, geometry.mVertices.data(), sizeof(TextVertex) * static_cast<size_t>(geometry.mVertexCount));
        if (handle.mpVertexArray->mpIndexBuffer != quads)
            handle.mpVertexArray->SetIndexBuffer(quads);
        // Taken once per batch and shared by its draws, which differ only in index range, texture
        // and program.
        R3VertexArray* array = DynamicDrawData::TakeVertexArray(handle);
        for (const TextGeometry::RevealedDraw& d : draws)
        {
            // No draw reads past the shared quad indices (a single line longer than a batch).
            const int32_t triangles = std::min(d.mTriangles, std::max(0, (quads->mNumIndicies - d.mFirstIndex) / 3));
            if (triangles <= 0)
                continue;
            R3EffectParameterGroupList groups;
            // White leaves the vertex colours as they are; only the object's alpha multiplier
            // takes effect here.
            R3EffectParameterGroup* group = newGroup(groups, true, Color(1.0f, 1.0f, 1.0f, text.mAlphaMultiply));
            if (!group)
                continue;
            // The edge smoothness of distance-field glyphs ("sTextSmoothness").
            group->GetData(kSimpleBuffer)[8] = text.mDistanceFieldSmoothness;
            float* t = group->GetData(kTextDrawTextureBuffer);
            // Glyph coordinates are the page's own: no texture transform.
            InitBufferTexture(t);
            t[0] = 1.0f;
            t[1] = t[2] = 0.0f;
            t[3] = 1.0f;
            t[4] = t[5] = t[6] = t[7] = 0.0f;
            // Replaces the default texture set by newGroup; a record without a texture keeps the
            // default.
            group->SetTexture(kTextDrawDiffuseSampler, d.mpTexture ? d.mpTexture : defaultTexture);
            DrawCall* draw = pass->NewDrawCall(groups);
            if (!draw)
                continue;
            // GetRevealedDraws lists shadow records before main ones, so shadows get the lower
            // sequences and lie under the glyphs. A draw that failed does not raise recorded,
            // which leaves no gap.
            draw->mSortKey = TextSortKey(text.mRenderLayer, recorded);
            draw->mRenderState = state;
            // The distance-field test comes first, so a shadow record of a distance-field font
            // takes the distance-field program and not the alpha-only one.
            draw->mpProgram = d.mbDistanceField ? distanceFieldProgram : d.mbShadow ? shadowProgram : program;
            draw->mpVertexArray = array;
            draw->mPrimitiveType = D3DPT_TRIANGLELIST;
            draw->mStart = static_cast<uint32_t>(d.mFirstIndex);
            draw->mPrimitiveCount = static_cast<uint16_t>(triangles);
            draw->mMinIndex = 0;
            // The vertex range covers the whole batch, as the uploaded array does, and not just
            // the quads of this record.
            draw->mMaxIndex = static_cast<uint16_t>(std::max(geometry.mVertexCount - 1, 0));
            ++recorded;
        }
    }
    return recorded;
}

} // namespace

namespace
{
// Screen text under an orthographic camera over the virtual screen: at depth 0 between planes 0
// and 100, or at a given depth whose row the projection passes through (WorldZ text).
int32_t DrawTextOnScreenWith(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, float depth,
                             float nearPlane, float farPlane, bool passDepth, int32_t viewportWidth,
                             int32_t viewportHeight)
{
    // Each pointer is tested before the next is followed through it. A result of 0 means nothing
    // was recorded, whatever the reason.
    if (!pass || !pass->mpHeap || !pass->mpView || !pass->mpView->mpScene || !pass->mpView->mpScene->mpFrame)
        return 0;
    if (viewportWidth <= 0 || viewportHeight <= 0)
        return 0;
    // Prepare has to run before the mesh and the extents are read; the mesh may still be null
    // after it.
    text.Prepare();
    if (!text.mpMesh)
        return 0;
    const Vector2 screen = TextPlacement::VirtualScreen(text.mReferenceScreenSize, static_cast<float>(viewportWidth),
                                                        static_cast<float>(viewportHeight));
    const Vector3 scale(text.mScaleNonProportional.x * text.mScale, text.mScaleNonProportional.y * text.mScale, 1.0f);
    // Culling is done in virtual screen units, before any group or vertex space is taken.
    if (!TextPlacement::IsOnScreen(text.mExtentsMin, text.mExtentsMax, scale, screenPos.x, screenPos.y, screen))
        return 0;
    CameraBufferParams camera;
    camera.mProjection = TextPlacement::Ortho(screen.x, screen.y, nearPlane, farPlane, passDepth);
    camera.mNear = nearPlane;
    camera.mFar = farPlane;
    // Viewport and target sizes are in real pixels, while the projection above spans the virtual
    // screen.
    camera.mViewportWidth = camera.mTargetWidth = viewportWidth;
    camera.mViewportHeight = camera.mTargetHeight = viewportHeight;
    // The anchor is a fraction of the virtual screen: 0.5 on a width of 1920 puts the origin at
    // 960. The scale applies to the layout around that origin, not to the anchor.
    const Matrix4 world = Matrix4::MakeScaleTranslation(scale, Vector3(screen.x * screenPos.x, screen.y * screenPos.y, depth));
    return DrawTextMesh(pass, text, world, camera, false);
}
} // namespace

// Needs no camera: depth and planes are fixed here, while DrawTextOnScreenAtDepth takes them from
// its caller.
int32_t DrawTextOnScreen(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, int32_t viewportWidth,
                         int32_t viewportHeight)
{
    return DrawTextOnScreenWith(pass, text, screenPos, 0.0f, 0.0f, 100.0f, false, viewportWidth, viewportHeight);
}

int32_t DrawTextInWorld(RenderPass* pass, RenderObject_Text2& text, const Transform& placement, Camera* camera,
                        int32_t viewportWidth, int32_t viewportHeight)
{
    if (!pass || !pass->mpHeap || !pass->mpView || !pass->mpView->mpScene || !pass->mpView->mpScene->mpFrame || !camera)
        return 0;
    // mPixelsPerWorldUnit divides the scale below, so zero is refused here.
    if (viewportWidth <= 0 || viewportHeight <= 0 || !(text.mPixelsPerWorldUnit != 0.0f))
        return 0;
    text.Prepare();
    if (!text.mpMesh)
        return 0;
    // Layout units to world units; the flat box of the extents must touch the camera's view.
    const Vector3 scale(text.mScaleNonProportional.x * text.mScale / text.mPixelsPerWorldUnit,
                        text.mScaleNonProportional.y * text.mScale / text.mPixelsPerWorldUnit,
                        text.mScaleNonProportional.z * text.mScale / text.mPixelsPerWorldUnit);
    BoundingBox box;
    // The box stays in unscaled layout units; IsBoxVisible is handed the placement and the same
    // scale that build the world matrix, so both must change together.
    box.mMin = Vector3(text.mExtentsMin.x, text.mExtentsMin.y, 0.0f);
    box.mMax = Vector3(text.mExtentsMax.x, text.mExtentsMax.y, 0.0f);
    if (!camera->IsBoxVisible(box, placement, scale))
        return 0;
    CameraBufferParams params;
    // The sizes are already in params when FillCameraParameters receives it.
    params.mViewportWidth = params.mTargetWidth = viewportWidth;
    params.mViewportHeight = params.mTargetHeight = viewportHeight;
    FillCameraParameters(params, *camera);
    const Matrix4 world = Matrix4::MakeScaleRotationTranslation(scale, placement.mRot, placement.mTrans);
    return DrawTextMesh(pass, text, world, params, text.mbDepthTest);
}

// Draws one page in a single text colour given by the parameter group, not by the vertices. The
// shadow is a second run over the same vertices with another colour and a shifted world matrix, so
// it costs draws but no extra vertex space.
int32_t DrawLegacyTextOnScreen(RenderPass* pass, RenderObject_Text& text, const String& shown, const Vector2& screenPos,
                               int32_t viewportWidth, int32_t viewportHeight, float depth)
{
    if (!pass || !pass->mpHeap || !pass->mpView || !pass->mpView->mpScene || !pass->mpView->mpScene->mpFrame)
        return 0;
    const Font* pFont = text.mhFont.GetObject();
    if (!pFont || viewportWidth <= 0 || viewportHeight <= 0)
        return 0;
    RenderFrame* frame = pass->mpView->mpScene->mpFrame;
    R3EffectCache* cache = R3EffectCache::Get();
    R3IndexBuffer* quads = GetBuiltInIndexBuffer(4);
    R3IndexBuffer* panelIndices = GetBuiltInIndexBuffer(3);
    // Stricter than DrawTextMesh: the index buffers and programs of both panel and glyphs are
    // needed, even when the text has no panel.
    if (!cache || !quads || !panelIndices)
        return 0;
    R3EffectDynamicFeatureSet blendFeatures;
    R3RenderStateBlock::AddBlendModeFlags(1, blendFeatures.mWords[0]);
    const uint32_t frameNumber = static_cast<uint32_t>(frame->GetFrameNumber());
    const int32_t quality = std::max(0, RenderQuality::GetCurQualityLevel());
    R3EffectCacheProgram* glyphProgram =
        cache->GetProgramForEffect(nullptr, frameNumber, kEffectSceneSimpleTexture, R3EffectStaticFeatureSet(), blendFeatures, quality);
    R3EffectCacheProgram* panelProgram =
        cache->GetProgramForEffect(nullptr, frameNumber, kEffectSceneSimple, R3EffectStaticFeatureSet(), blendFeatures, quality);
    if (!glyphProgram || !panelProgram)
        return 0;

    // The virtual screen: the reference height, the width after the viewport's aspect.
    const float rw = text.mReferenceScreenSize.x, rh = text.mReferenceScreenSize.y;
    const float gw = static_cast<float>(viewportWidth), gh = static_cast<float>(viewportHeight);
    // This comes to rh * gw / gh. A 1280 by 720 reference on a 1920 by 800 viewport gives 1280 *
    // (2.4 / 1.778), about 1728 wide, and the height stays 720.
    const float vw = rw * ((gw / gh) / (rw / rh));
    const bool worldZ = text.mbWorldSpaceZ;
    const Vector3 scale(text.mScale * text.mScaleNonProportional.x * pFont->mFontScale,
                        text.mScale * text.mScaleNonProportional.y * pFont->mFontScale, 1.0f);
    const Vector3 translation(vw * screenPos.x, rh * screenPos.y, worldZ ? depth : 0.0f);
    const bool shadow = (text.mFlags & RenderObject_Text::eShadow) != 0;
    // The shadow is moved right and down by mShadowHeight, so the visibility test widens the box
    // by that much on those two sides.
    const float m = shadow ? text.mShadowHeight : 0.0f;
    // mBounds is used as left, bottom, right, top. The test is a negated "is visible", so a NaN in
    // position or bounds fails a comparison and the text is dropped.
    if (!(translation.x + text.mBounds[2] * scale.x + m >= 0.0f && translation.x + text.mBounds[0] * scale.x < vw &&
          translation.y + text.mBounds[3] * scale.y >= 0.0f && translation.y + text.mBounds[1] * scale.y - m < rh))
        return 0;
    R3RenderStateBlock::InitializeFieldTable();
    R3RenderStateBlock state = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock::SetBlendMode(state, 1, false);
    R3RenderStateBlock::SetRenderStateValue(state, 3, 3);
    R3RenderStateBlock::SetRenderStateValue(state, 4, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 13, 7);
    // Set for each legacy text, whereas DrawTextMesh ties this state to its depthTest argument.
    R3RenderStateBlock::SetRenderStateValue(state, 1, 1);
    // The colours as drawn: linear when the renderer works in linear colour.
    Color textColor = text.mColor, shadowColor = text.mShadowColor, backgroundColor = text.mBackgroundColor;
    // The conversion works on the local copies, so the object's colours stay as they were set for
    // the next frame.
    if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
    {
        textColor.GammaToLinear();
        shadowColor.GammaToLinear();
        backgroundColor.GammaToLinear();
    }

    // Differs from the helper in DrawTextMesh: move is a parameter so that the shadow can have its
    // own world matrix, and no default texture is set. For a textured group the caller fills the
    // texture buffer and sets the page.
    auto newGroup = [&](R3EffectParameterGroupList& groups, bool textured, const Color& color,
                        const Vector3& move) -> R3EffectParameterGroup* {
        R3EffectParameterMask mask;
        mask.Set(kCameraBuffer);
        mask.Set(kTextDrawObjectBuffer);
        mask.Set(kSimpleBuffer);
        if (textured)
        {
            mask.Set(kTextDrawTextureBuffer);
            mask.Set(kTextDrawDiffuseSampler);
        }
        R3EffectParameterGroup* group = groups.AddGroup(*pass->mpHeap, mask);
        if (!group)
            return nullptr;
        CameraBufferParams camera;
        // Under "Text World Space Z" the depth row passes the projected depth through.
        camera.mProjection = TextPlacement::Ortho(vw, rh, 0.0f, 100.0f, worldZ);
        camera.mNear = 0.0f;
        camera.mFar = 100.0f;
        camera.mViewportWidth = camera.mTargetWidth = viewportWidth;
        camera.mViewportHeight = camera.mTargetHeight = viewportHeight;
        FillCameraBuffer(group->GetData(kCameraBuffer), camera);
        Matrix4 identity;
        FillObjectBuffer(group->GetData(kTextDrawObjectBuffer), Matrix4::MakeScaleTranslation(scale, move), identity, identity, 0.0f,
                         0.0f, 0.0f, false, false, false);
        FillSimpleBuffer(group->GetData(kSimpleBuffer), color, nullptr);
        return group;
    };
    int32_t recorded = 0;
    // Shared by panel and glyphs. The sequence is the count so far, so draws stack in the order of
    // the calls, and a draw that could not be made is not counted.
    auto record = [&](R3EffectParameterGroupList& groups, R3EffectCacheProgram* program, R3VertexArray* array, int32_t start,
                      int32_t triangles, int32_t maxIndex) {
        DrawCall* draw = pass->NewDrawCall(groups);
        if (!draw)
            return;
        draw->mSortKey = TextSortKey(text.mRenderLayer, recorded);
        draw->mRenderState = state;
        draw->mpProgram = program;
        draw->mpVertexArray = array;
        draw->mPrimitiveType = D3DPT_TRIANGLELIST;
        // Narrowed to 16 bits; the glyph loop leaves out larger starts before it calls, and the
        // panel starts at 0.
        draw->mStart = static_cast<uint16_t>(start);
        draw->mPrimitiveCount = static_cast<uint16_t>(triangles);
        draw->mMinIndex = 0;
        draw->mMaxIndex = static_cast<uint16_t>(maxIndex);
        ++recorded;
    };

    // Done before the test for shown text, so a panel appears even while no character is revealed.
    if (text.mbHasBackground)
    {
        DynamicDrawHandle handle;
        auto* vertices = static_cast<float*>(DynamicDrawData::AcquireVertices(
            frame->GetDynamicDrawList(), handle, frame->GetUpdates(), kPanelVertexFormat, 12, 1, frame->GetFrameNumber()));
        R3EffectParameterGroupList groups;
        Color color = backgroundColor;
        // The panel's alpha has its own scale; mTextAlphaScale acts on the glyphs and the shadow
        // only.
        color.a *= text.mBackgroundAlphaScale;
        if (vertices && newGroup(groups, false, color, translation))
        {
            for (int32_t i = 0; i < 12; ++i)
            {
                vertices[2 * i] = text.mBackgroundVertices[i].x;
                vertices[2 * i + 1] = text.mBackgroundVertices[i].y;
            }
            if (handle.mpVertexArray->mpIndexBuffer != panelIndices)
                handle.mpVertexArray->SetIndexBuffer(panelIndices);
            record(groups, panelProgram, DynamicDrawData::TakeVertexArray(handle), 0, 14, 11);
        }
    }
    if (shown.empty() || text.mGlyphVertexCount <= 0)
        return recorded;
    DynamicDrawHandle handle;
    void* vertices = DynamicDrawData::AcquireVertices(frame->GetDynamicDrawList(), handle, frame->GetUpdates(), kLegacyVertexFormat,
                                                      text.mGlyphVertexCount, 1, frame->GetFrameNumber());
    if (!vertices)
        return recorded;
    // The full page is copied whatever part is shown; GetGlyphDraws then picks the index ranges
    // for the shown string.
    std::memcpy(vertices, text.mGlyphVertices.data(), sizeof(RenderObject_Text::Vertex) * static_cast<size_t>(text.mGlyphVertexCount));
    if (handle.mpVertexArray->mpIndexBuffer != quads)
        handle.mpVertexArray->SetIndexBuffer(quads);
    R3VertexArray* array = DynamicDrawData::TakeVertexArray(handle);
    const std::vector<RenderObject_Text::GlyphDraw> draws = text.GetGlyphDraws(shown);
    // Pass 0 is the shadow and pass 1 the text. Without a shadow the loop starts at 1 and runs
    // once.
    for (int32_t passIndex = shadow ? 0 : 1; passIndex < 2; ++passIndex)
    {
        const bool shadowPass = passIndex == 0;
        Color color = shadowPass ? shadowColor : textColor;
        // The shadow fades with the text: text alpha 0.5 and shadow alpha 0.8 give 0.4, and an
        // mTextAlphaScale of 0.5 then makes it 0.2.
        color.a = shadowPass ? textColor.a * shadowColor.a : textColor.a;
        color.a *= text.mTextAlphaScale;
        // The shift is added to the translation, so it is in virtual screen units and does not
        // grow with the text scale.
        const Vector3 move =
            shadowPass ? Vector3(translation.x + text.mShadowHeight, translation.y - text.mShadowHeight, translation.z)
                       : translation;
        for (const RenderObject_Text::GlyphDraw& d : draws)
        {
            // A start of 65536 would wrap to 0 in the draw's 16-bit start and repeat the first
            // glyphs, so such a range is left out.
            if (d.mFirstIndex > 0xFFFF)
                continue;
            R3EffectParameterGroupList groups;
            R3EffectParameterGroup* group = newGroup(groups, true, color, move);
            if (!group)
                continue;
            R3Texture* page = pFont->GetPage(d.mPage);
            float* t = group->GetData(kTextDrawTextureBuffer);
            InitBufferTexture(t);
            // The same values as in DrawTextMesh: 1, 0, 0, 1 and zeros leave the glyph coordinates
            // unchanged.
            t[0] = 1.0f;
            t[1] = t[2] = 0.0f;
            t[3] = 1.0f;
            t[4] = t[5] = t[6] = t[7] = 0.0f;
            group->SetTexture(kTextDrawDiffuseSampler, page);
            if (page)
                R3Texture::RecordUse(page, 2, 0.0f, frame->GetUpdates());
            record(groups, glyphProgram, array, d.mFirstIndex, d.mTriangles, text.mGlyphVertexCount - 1);
        }
    }
    return recorded;
}

int32_t DrawTextOnScreenAtDepth(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, float depth,
                                float nearPlane, float farPlane, int32_t viewportWidth, int32_t viewportHeight)
{
    // Equal planes span no depth range, and an orthographic projection cannot be built over one.
    if (!(farPlane != nearPlane))
        return 0;
    return DrawTextOnScreenWith(pass, text, screenPos, depth, nearPlane, farPlane, true, viewportWidth, viewportHeight);
}

void ReportTextWithoutFont(const Agent* agent, bool& reported)
{
    // The mark is set but not tested here, so each call prints a line; printing once per object
    // depends on the caller looking at the mark first. A null agent prints an empty name.
    reported = true;
    ConsolePrintf("Text agent \"%s\" has no font (its \"Text Font\" is empty): its text is not drawn\n",
                  agent ? agent->GetName().c_str() : "");
}
