/*
 * Turns simple shapes, text, sprites and whole-screen quads into draw calls recorded in a render
 * pass. A drawing function resolves its pass into a Target, picks an effect program from the
 * feature sets, fills a parameter group in the frame heap, and then attaches either a built-in
 * vertex array or vertices written into the frame's dynamic draw data. The 3D primitives share
 * Begin3D, which records the draw call before any vertices exist, so a later failure has to blank
 * that call. The 2D lines and text get their vertices first and record the call last. When a step
 * yields null, the primitive is dropped for that frame without an error. The state kept between
 * calls is the cursor source and the cursor list inside DrawCursors.
 */
#include "render/frame/RenderDebugDraw.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "core/LinearHeap.h"
#include "render/device/Font.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"

using namespace Host::Gfx;

namespace
{
// The first two are effect types for GetProgram; the rest are entries of a parameter group.
// Buffers and samplers share one number range there, since AddGroup sets 14 in the same mask as 0,
// 2, 4 and 11.
constexpr int32_t kEffectSceneSimple = 3;
constexpr int32_t kEffectSceneSimpleTexture = 4;
constexpr int32_t kCameraBuffer = 0;
constexpr int32_t kObjectBuffer = 2;
constexpr int32_t kTextureBuffer = 4;
constexpr int32_t kSimpleBuffer = 11;
constexpr int32_t kDiffuseSampler = 14;
// Feature numbers of the effect tables: VERTEX_COLOR (static), VAR_CLIP_PLANE (dynamic).
constexpr int32_t kFeatureVertexColor = 21;
// The effect tables number the dynamic features on from the static ones, while the dynamic set
// counts from 0, so the static count is taken off.
constexpr int32_t kDynamicClipPlane = 55 - kEffectStaticFeatureCount;

// Null until SetCursorSource or the seam table fills it; DrawCursors draws nothing while it is
// null.
CursorSource sCursorSource = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sRenderDebugDrawSeams("RenderDebugDraw", {
    SEAM_VARIABLE("SetCursorSource", sCursorSource),
});

// The block starts in blend mode 1, so the blendMode field of both parameter records has to start
// as 1 too: their SetBlendMode returns early when the mode is unchanged and would otherwise leave
// the block in the wrong mode.
R3RenderStateBlock DefaultPrimitiveState()
{
    R3RenderStateBlock::InitializeFieldTable();
    R3RenderStateBlock block = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock::SetBlendMode(block, 1, false);
    R3RenderStateBlock::SetRenderStateValue(block, 4, 0);
    return block;
}

// What every primitive needs of the pass it records into.
struct Target
{
    RenderPass* mpPass = nullptr;
    LinearHeap* mpHeap = nullptr;
    RenderFrame* mpFrame = nullptr;
    RenderFrameUpdateList* mpUpdates = nullptr;
    int32_t mFrameNumber = 0;

    Target() = default;
    explicit Target(RenderPass* pass) : mpPass(pass)
    {
        // Leaves the heap and frame null, which makes IsValid false; callers test that instead of
        // walking the chain themselves.
        if (!pass || !pass->mpHeap)
            return;
        mpHeap = pass->mpHeap;
        // The frame is reached through the view and its scene. A pass that is not attached to both
        // has a heap but no frame, and so is not valid either.
        if (pass->mpView && pass->mpView->mpScene && pass->mpView->mpScene->mpFrame)
        {
            mpFrame = pass->mpView->mpScene->mpFrame;
            mpUpdates = mpFrame->GetUpdates();
            mFrameNumber = mpFrame->GetFrameNumber();
        }
    }
    // A valid target also has a pass, because mpHeap is only ever taken from one. The update list
    // is not tested here.
    bool IsValid() const { return mpHeap && mpFrame; }
};

// Returns null when there is no effect cache. The quality level is raised to at least 0 before it
// goes to the cache, so a negative level selects the programs of level 0.
R3EffectCacheProgram* GetProgram(int32_t type, const R3EffectStaticFeatureSet& staticFeatures,
                                 const R3EffectDynamicFeatureSet& dynamicFeatures, const Target& target)
{
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache)
        return nullptr;
    return cache->GetProgramForEffect(nullptr, static_cast<uint32_t>(target.mFrameNumber), type, staticFeatures,
                                      dynamicFeatures, std::max(0, RenderQuality::GetCurQualityLevel()));
}

// key[0] becomes the low half and key[1] the high half, so key[1] decides first when whole keys
// are compared. The step through uint32_t stops sign extension: {-1, 0} gives 0x00000000FFFFFFFF
// and not all ones, while {-1, -1} gives the largest 64-bit value.
void SetDrawKey(DrawCall& draw, const int32_t key[2])
{
    draw.mSortKey = static_cast<uint64_t>(static_cast<uint32_t>(key[0])) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(key[1])) << 32);
}

// A group of the buffers and sampler of the mask, in the frame heap.
R3EffectParameterGroup* AddGroup(const Target& target, R3EffectParameterGroupList& list, bool camera, bool textured)
{
    // The mask decides which buffers the group has. A Fill function may only be used on a group
    // whose mask includes its buffer, so the camera and textured flags must agree with the calls
    // that follow.
    R3EffectParameterMask mask;
    if (camera)
        mask.Set(kCameraBuffer);
    mask.Set(kObjectBuffer);
    mask.Set(kSimpleBuffer);
    if (textured)
    {
        // The texture buffer and the sampler are added together because FillTexture writes both.
        mask.Set(kTextureBuffer);
        mask.Set(kDiffuseSampler);
    }
    return list.AddGroup(*target.mpHeap, mask);
}

// Takes top before bottom, whereas OrthoOffCenterLH takes bottom before top. With top 0 and bottom
// equal to the height, y grows downwards: y = 0 lies on the upper edge of the target and y =
// height on the lower one. Swapping the two values turns the picture upside down, which is how
// DrawFullscreen flips.
void FillOrthoCamera(R3EffectParameterGroup& group, float left, float right, float top, float bottom, int32_t width,
                     int32_t height)
{
    CameraBufferParams params;
    params.mProjection = Matrix4::OrthoOffCenterLH(left, right, bottom, top, 0.0f, 1.0f);
    params.mNear = 0.0f;
    params.mFar = 1.0f;
    // A zero or negative size is stored as 1, so the buffer never holds an empty viewport.
    params.mViewportWidth = params.mTargetWidth = std::max(width, 1);
    params.mViewportHeight = params.mTargetHeight = std::max(height, 1);
    FillCameraBuffer(group.GetData(kCameraBuffer), params);
}

void FillObject(R3EffectParameterGroup& group, const Matrix4& world)
{
    Matrix4 identity;
    FillObjectBuffer(group.GetData(kObjectBuffer), world, identity, identity, 0.0f, 0.0f, 0.0f, false, false, false);
}

// The colour is converted for the shader here, so callers hand over the colour as the user gave
// it; converting it beforehand would apply the gamma curve twice. The 2D callers pass a null clip
// plane.
void FillSimple(R3EffectParameterGroup& group, const Color& color, const float* clipPlane)
{
    FillSimpleBuffer(group.GetData(kSimpleBuffer), DebugDraw::ToShaderColor(color), clipPlane);
}

// Texture coordinates as (su, 0, 0, sv) and an offset (ou, ov): u' = su u + ou, v' = sv v + ov.
// Sprites map their window through the texture's own scale and offset; text and whole-screen
// quads keep the default transform.
void FillTexture(R3EffectParameterGroup& group, R3Texture* texture, const Vector2& uvMin, const Vector2& uvMax,
                 const Target& target, bool textureTransform)
{
    float* t = group.GetData(kTextureBuffer);
    // Only the first 8 of the buffer's 24 floats are set below; this call gives the others their
    // values.
    InitBufferTexture(t);
    // A null texture has no scale or offset to read, so it takes the default transform as well.
    const bool own = texture && textureTransform;
    const Vector2 s = own ? texture->mUVScale : Vector2(1.0f, 1.0f);
    const Vector2 o = own ? texture->mUVOffset : Vector2(0.0f, 0.0f);
    // The window is scaled by its extent and shifted by its minimum. With scale 1, offset 0 and a
    // window in u from 0.25 to 0.75, t[0] is 0.5 and t[4] is 0.25, so the quad's u of 0 to 1 reads
    // 0.25 to 0.75.
    t[0] = s.x * (uvMax.x - uvMin.x);
    t[1] = 0.0f;
    t[2] = 0.0f;
    t[3] = s.y * (uvMax.y - uvMin.y);
    t[4] = s.x * uvMin.x + o.x;
    t[5] = s.y * uvMin.y + o.y;
    t[6] = 0.0f;
    t[7] = 0.0f;
    group.SetTexture(kDiffuseSampler, texture);
    if (texture)
        R3Texture::RecordUse(texture, 2, 0.0f, target.mpUpdates);
}

// Sets what all primitives share: key, state and program. The vertex array, primitive type and
// counts are left to the caller, who must fill them in on the returned call.
DrawCall* NewDraw(const Target& target, R3EffectParameterGroupList& groups, const R3RenderStateBlock& state,
                  const int32_t key[2], R3EffectCacheProgram* program)
{
    DrawCall* draw = target.mpPass->NewDrawCall(groups);
    if (!draw)
        return nullptr;
    SetDrawKey(*draw, key);
    draw->mRenderState = state;
    draw->mpProgram = program;
    return draw;
}

// The format fixes the vertex layout the caller must write: 0 is three floats (12 bytes), 6 is
// three floats and a packed colour (16), 7 is two floats and a packed colour (12), 8 is position
// and texture coordinates in four floats (16). Index kind 1 is used by DrawString, which draws
// through an index buffer; the others pass 0. The handle later yields the vertex array through
// TakeVertexArray.
void* AcquireVertices(const Target& target, int32_t format, int32_t count, int32_t indexKind, DynamicDrawHandle& handle)
{
    return DynamicDrawData::AcquireVertices(target.mpFrame->GetDynamicDrawList(), handle, target.mpUpdates, format,
                                            count, indexKind, target.mFrameNumber);
}

RenderPass* SubPass(RenderView* view, int32_t index)
{
    return view ? view->GetPass(index) : nullptr;
}

// Common set-up of the 3D primitives: the program and a draw call in the view's sub-pass with
// the object and colour parameters (the pass supplies the view's camera).
DrawCall* Begin3D(RenderView* view, const DrawPrimitiveParams& params, const Matrix4& world, bool vertexColor,
                  Target& target)
{
    RenderPass* pass = SubPass(view, params.passIndex);
    // Handed back to the caller, who needs it afterwards to acquire vertices or to add further
    // draw calls to the same pass.
    target = Target(pass);
    if (!target.IsValid())
        return nullptr;
    R3EffectStaticFeatureSet features = params.staticFeatures;
    // Requested by the primitives whose vertices carry a colour: the axis, the lines and the
    // triangles.
    if (vertexColor)
        features.Set(kFeatureVertexColor);
    R3EffectCacheProgram* program =
        GetProgram(kEffectSceneSimple, features, DebugDraw::GetDynamicFeatures(params), target);
    if (!program)
        return nullptr;
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = AddGroup(target, groups, false, false);
    if (!group)
        return nullptr;
    // The left matrix applies first: the primitive's own scale and placement, then the caller's
    // transform. A sphere of radius 2 is scaled to 2 and only then moved or turned by
    // params.transform.
    FillObject(*group, world * params.transform);
    FillSimple(*group, params.color, params.clipPlane);
    // From here on the call is in the pass. A caller that then fails to get vertices must set its
    // primitive type to 0.
    return NewDraw(target, groups, params.renderState, params.drawKey, program);
}

// Writes 16 bytes, the position at 0 and the packed colour at 12. DrawLines and DrawTriangles step
// by multiples of this size, so a change to the layout must reach their offsets too.
void WriteColoredVertex3(uint8_t* out, const Vector3& p, const Color& c)
{
    const float position[3] = {p.x, p.y, p.z};
    std::memcpy(out, position, 12);
    const uint32_t packed = DebugDraw::PackVertexColor(c);
    std::memcpy(out + 12, &packed, 4);
}
} // namespace

// ---------------------------------------------------------------- records

DrawPrimitiveParams2D::DrawPrimitiveParams2D() : renderState(DefaultPrimitiveState()) {}

// Blend mode lives in two places: renderState drives the draw call, and blendMode drives the
// shader flags in GetDynamicFeatures. Changing it through this method keeps them equal; writing
// blendMode directly would also make the early return skip the state change.
void DrawPrimitiveParams2D::SetBlendMode(int32_t mode)
{
    if (mode == blendMode)
        return;
    R3RenderStateBlock::SetBlendMode(renderState, mode, false);
    blendMode = mode;
}

DrawPrimitiveParams::DrawPrimitiveParams() : renderState(DefaultPrimitiveState()) {}

// Keeps the state block and the mode number in step, as the 2D record does.
void DrawPrimitiveParams::SetBlendMode(int32_t mode)
{
    if (mode == blendMode)
        return;
    R3RenderStateBlock::SetBlendMode(renderState, mode, false);
    blendMode = mode;
}

// ---------------------------------------------------------------- shared operations

float DebugDraw::Clamp(float value, float low, float high)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up as low.
    // With a plain "value < low" it would pass through both tests.
    if (!(value >= low))
        value = low;
    if (value >= high)
        value = high;
    return value;
}

// Red goes to the lowest byte and alpha to the highest, so opaque red is 0xFF0000FF. Channels are
// cut, not rounded: 0.5 x 255 = 127.5 becomes 127. The clamp turns NaN into 0 and keeps the
// product within 0 to 255, where the conversion to an integer is defined.
uint32_t DebugDraw::PackVertexColor(const Color& color)
{
    auto byte = [](float v) { return static_cast<uint32_t>(Clamp(v, 0.0f, 1.0f) * 255.0f); };
    return byte(color.r) | (byte(color.g) << 8) | (byte(color.b) << 16) | (byte(color.a) << 24);
}

R3EffectDynamicFeatureSet DebugDraw::GetDynamicFeatures(const DrawPrimitiveParams2D& params)
{
    R3EffectDynamicFeatureSet set;
    R3RenderStateBlock::AddBlendModeFlags(params.blendMode, set.mWords[0]);
    return set;
}

R3EffectDynamicFeatureSet DebugDraw::GetDynamicFeatures(const DrawPrimitiveParams& params)
{
    R3EffectDynamicFeatureSet set;
    R3RenderStateBlock::AddBlendModeFlags(params.blendMode, set.mWords[0]);
    // The fourth component is the switch for clipping: {0, 1, 0, -2} turns the feature on, and a
    // plane whose fourth component is 0 leaves it off.
    if (params.clipPlane[3] != 0.0f)
        set.Set(kDynamicClipPlane);
    return set;
}

// Passes the colour through unchanged unless gamma-correct rendering is on.
Color DebugDraw::ToShaderColor(const Color& color)
{
    if (!IsLinearColor())
        return color;
    Color linear = color;
    linear.GammaToLinear();
    // Alpha is an opacity and not a gamma-coded channel, so the caller's value is put back
    // whatever the conversion did to it.
    linear.a = color.a;
    return linear;
}

bool DebugDraw::IsLinearColor()
{
    // The renderer's linear colour mode is "Gamma Correct", as for textures, text and meshes.
    return RenderDevice::GetRenderPrefs().mbGammaCorrect;
}

// Sets every geometry field the quad needs, a fan of two triangles, so it can be applied to a call
// fresh from NewDraw.
void DebugDraw::SetFullscreenQuad(DrawCall& draw)
{
    draw.mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_FullscreenQuad);
    draw.mPrimitiveType = D3DPT_TRIANGLEFAN;
    draw.mStart = 0;
    draw.mPrimitiveCount = 2;
    draw.mInstanceCount = 1;
}

// Replaces the previous source; null switches the cursors off.
void SetCursorSource(CursorSource source)
{
    sCursorSource = source;
}

// ---------------------------------------------------------------- 2D

void DrawLines2D(RenderPass* pass, const DrawPrimitiveParams2D& params, const Line2D* lines, int32_t count)
{
    Target target(pass);
    if (count < 1 || !lines || !target.IsValid())
        return;
    R3EffectStaticFeatureSet features = params.staticFeatures;
    // Set on a copy, since the caller's record is const and may be reused for primitives without
    // vertex colours.
    features.Set(kFeatureVertexColor);
    R3EffectCacheProgram* program =
        GetProgram(kEffectSceneSimple, features, DebugDraw::GetDynamicFeatures(params), target);
    if (!program)
        return;
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = AddGroup(target, groups, true, false);
    if (!group)
        return;
    // The view spans the viewport in pixels and the object matrix is the identity, so line ends
    // are pixel positions from the upper left corner. DrawBillboard and DrawString take fractions
    // of the viewport instead.
    FillOrthoCamera(*group, 0.0f, static_cast<float>(params.viewportWidth), 0.0f, static_cast<float>(params.viewportHeight),
                    params.viewportWidth, params.viewportHeight);
    FillObject(*group, Matrix4());
    FillSimple(*group, params.color, nullptr);
    DynamicDrawHandle handle;
    // Acquired before the draw call is recorded, so a failure here leaves nothing in the pass to
    // undo.
    auto* vertices = static_cast<uint8_t*>(AcquireVertices(target, 7, 2 * count, 0, handle));
    if (!vertices)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        const Line2D& line = lines[i];
        const float points[2][2] = {{line.start.x, line.start.y}, {line.end.x, line.end.y}};
        const uint32_t colours[2] = {DebugDraw::PackVertexColor(line.startColor), DebugDraw::PackVertexColor(line.endColor)};
        for (int32_t k = 0; k < 2; ++k)
        {
            std::memcpy(vertices + (2 * i + k) * 12, points[k], 8);
            std::memcpy(vertices + (2 * i + k) * 12 + 8, &colours[k], 4);
        }
    }
    DrawCall* draw = NewDraw(target, groups, params.renderState, params.drawKey, program);
    if (!draw)
        return;
    draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    draw->mPrimitiveType = D3DPT_LINELIST;
    draw->mStart = 0;
    // The count field has 16 bits. Of 70,000 lines the first 65,535 are drawn; without the limit
    // the count would wrap to 4,464.
    draw->mPrimitiveCount = static_cast<uint16_t>(std::min(count, 65535));
}

void DrawLines2D(RenderView* view, const DrawPrimitiveParams2D& params, const Line2D* lines, int32_t count)
{
    if (RenderPass* pass = SubPass(view, params.passIndex))
        DrawLines2D(pass, params, lines, count);
}

// The position is a fraction of the viewport, while the size is in pixels. In a viewport 1920
// wide, an upright sprite of size 64 at x = 0.5 covers pixels 960 to 1024.
void DrawBillboard(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const Vector2& size,
                   float angle)
{
    Target target(pass);
    if (!target.IsValid())
        return;
    const float width = static_cast<float>(params.viewportWidth);
    const float height = static_cast<float>(params.viewportHeight);
    const Vector2 p(position.x * width, position.y * height);
    const Vector2 e = angle != 0.0f ? Vector2(2.0f * size.x, 2.0f * size.y) : size;
    // Leaves early, before any program lookup or heap use, when the quad lies off the viewport.
    // For an upright quad 64 wide, p.x = -65 is dropped, while -64 still passes because the
    // comparison is strict.
    if (-e.x > p.x || position.x >= 1.0f || p.y < -e.y || position.y >= 1.0f)
        return;
    // One flag selects the program, the group's mask and the call to FillTexture, and the three
    // have to agree.
    const bool textured = params.texture != nullptr;
    R3EffectCacheProgram* program = GetProgram(textured ? kEffectSceneSimpleTexture : kEffectSceneSimple,
                                               params.staticFeatures, DebugDraw::GetDynamicFeatures(params), target);
    if (!program)
        return;
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = AddGroup(target, groups, true, textured);
    if (!group)
        return;
    FillOrthoCamera(*group, 0.0f, width, 0.0f, height, params.viewportWidth, params.viewportHeight);
    Matrix4 world;
    // Angles this close to zero take the cheaper upright branch. The angle is in radians.
    if (std::fabs(angle) > 1e-6f)
    {
        // Scale the unit quad about its centre, turn it about (0, 0, -1), place its centre.
        const Matrix4 centre = Matrix4::MakeTranslation(Vector3(-0.5f, -0.5f, 0.0f));
        const Matrix4 scale = Matrix4::MakeScale(size.x, size.y, 1.0f);
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        Matrix4 turn;
        turn.m[0][0] = c;
        turn.m[0][1] = -s;
        turn.m[1][0] = s;
        turn.m[1][1] = c;
        const Matrix4 place = Matrix4::MakeTranslation(Vector3(p.x + size.x * 0.5f, p.y + size.y * 0.5f, 0.0f));
        // The leftmost matrix applies first. With size 100 x 50 and p = (200, 100), the quad's
        // corner (0, 0) goes to (-0.5, -0.5), then (-50, -25), is turned, and is moved by (250,
        // 125). At angle 0 that would be (200, 100), the same as the upright branch gives.
        world = centre * scale * turn * place;
    }
    else
        world = Matrix4::MakeScaleTranslation(Vector3(size.x, size.y, 1.0f), Vector3(p.x, p.y, 0.0f));
    FillObject(*group, world);
    FillSimple(*group, params.color, nullptr);
    if (textured)
        FillTexture(*group, params.texture, params.uvMin, params.uvMax, target, true);
    DrawCall* draw = NewDraw(target, groups, params.renderState, params.drawKey, program);
    if (!draw)
        return;
    // The matrices above count on this quad running from 0 to 1 on both axes.
    draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_UnitQuad);
    draw->mPrimitiveType = D3DPT_TRIANGLEFAN;
    draw->mPrimitiveCount = 2;
}

void DrawBillboard(RenderView* view, const DrawPrimitiveParams2D& params, const Vector2& position, const Vector2& size,
                   float angle)
{
    if (RenderPass* pass = SubPass(view, params.passIndex))
        DrawBillboard(pass, params, position, size, angle);
}

// Lays the glyphs out in pixels from a pen starting at (0, 0) and lets the object matrix move the
// whole text to its position, a fraction of the viewport. The record's font is used when set, the
// default font otherwise. One draw call covers the text, so it can only show glyphs of page 0.
void DrawString(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const char* text,
                int32_t length)
{
    Target target(pass);
    Font* font = params.font ? params.font : GetDefaultFont();
    if (!target.IsValid() || !font || !text || length <= 0)
        return;
    // The shared quad index buffer holds 16,384 quads: a longer text is cut there.
    length = std::min(length, DebugDraw::kMaxStringCharacters);
    R3Texture* page = font->GetPage(0);
    R3IndexBuffer* quads = GetBuiltInIndexBuffer(4);
    if (!quads)
        return;
    R3EffectCacheProgram* program = GetProgram(kEffectSceneSimpleTexture, params.staticFeatures,
                                               DebugDraw::GetDynamicFeatures(params), target);
    if (!program)
        return;
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = AddGroup(target, groups, true, true);
    if (!group)
        return;
    const float width = static_cast<float>(params.viewportWidth);
    const float height = static_cast<float>(params.viewportHeight);
    FillOrthoCamera(*group, 0.0f, width, 0.0f, height, params.viewportWidth, params.viewportHeight);
    FillObject(*group, Matrix4::MakeTranslation(Vector3(position.x * width, position.y * height, 0.0f)));
    FillSimple(*group, params.color, nullptr);
    FillTexture(*group, page, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), target, false);
    DynamicDrawHandle handle;
    // Room for one quad per character, the most the loop can emit; how many are needed is known
    // only once the glyphs have been looked up.
    auto* vertices = static_cast<float*>(AcquireVertices(target, 8, 4 * length, 1, handle));
    if (!vertices)
        return;
    // The array may hold a different index buffer, so it is switched to the shared quad indices
    // only when needed.
    if (handle.mpVertexArray->mpIndexBuffer != quads)
        handle.mpVertexArray->SetIndexBuffer(quads);
    float x = 0.0f;
    float y = 0.0f;
    int32_t emitted = 0;
    for (int32_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        // Each of the two characters starts a new line by itself, so the pair "\r\n" moves down
        // two lines.
        if (c == '\n' || c == '\r')
        {
            x = 0.0f;
            y += font->mHeight;
            continue;
        }
        // Going through signed char gives the same code whether the platform's char is signed or
        // not: byte 0x41 stays 0x41, and byte 0xE9 becomes 0xFFFFFFE9.
        const auto code = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        const Font::GlyphInfo* glyph = font->GetGlyph(code);
        // A character without a glyph takes no space: the pen stays where it is.
        if (!glyph)
            continue;
        // The negated width test also catches NaN. Spaces and empty glyphs move the pen without
        // using a quad.
        if (c == ' ' || !(glyph->mWidth > 0.0f) || glyph->mTexturePage != 0 || !font->GetPage(glyph->mTexturePage))
        {
            // A glyph on a page the font lacks is not drawn (nor on another page: one texture
            // per call), but still advances.
            x += glyph->mXAdvance;
            continue;
        }
        const float x0 = x + glyph->mXOffset;
        const float y0 = y + glyph->mYOffset;
        const float x1 = x0 + glyph->mWidth;
        const float y1 = y0 + glyph->mHeight;
        const TRect<float>& r = glyph->mGlyph;
        // The corners run upper left, lower left, lower right, upper right, the order in which the
        // shared index buffer joins them into two triangles.
        const float quad[4][4] = {{x0, y0, r.left, r.top}, {x0, y1, r.left, r.bottom}, {x1, y1, r.right, r.bottom},
                                  {x1, y0, r.right, r.top}};
        // Placed by quads emitted, not by character index, so skipped characters leave no gap: in
        // "a b" the quads start at floats 0 and 16.
        std::memcpy(vertices + 16 * emitted, quad, sizeof(quad));
        ++emitted;
        x += glyph->mXAdvance;
    }
    DrawCall* draw = NewDraw(target, groups, params.renderState, params.drawKey, program);
    if (!draw)
        return;
    draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    // Direct3D primitive types start at 1, so 0 marks a call with nothing to draw, as for a text
    // of spaces only.
    draw->mPrimitiveType = static_cast<uint16_t>(emitted ? static_cast<int32_t>(D3DPT_TRIANGLELIST) : 0);
    draw->mStart = 0;
    // Ten quads give 20 triangles over vertices 0 to 39. At the limit of 16,384 quads the count is
    // 32,768 and the last vertex 65,535, which just fits the 16-bit fields.
    draw->mPrimitiveCount = static_cast<uint16_t>(2 * emitted);
    draw->mMinIndex = 0;
    draw->mMaxIndex = static_cast<uint16_t>(emitted ? 4 * emitted - 1 : 0);
}

void DrawString(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const String& text)
{
    DrawString(pass, params, position, text.c_str(), static_cast<int32_t>(text.length()));
}

void DrawString(RenderView* view, const DrawPrimitiveParams2D& params, const Vector2& position, const char* text,
                int32_t length)
{
    if (RenderPass* pass = SubPass(view, params.passIndex))
        DrawString(pass, params, position, text, length);
}

void DrawStringFormat(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // The result is the length the full text would have, even when it was cut to the buffer, and
    // negative on an error. A text of 3,000 characters therefore returns 3000 but draws 2,047, and
    // an error draws nothing.
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written > 0)
        DrawString(pass, params, position, buffer, std::min(written, static_cast<int>(sizeof(buffer)) - 1));
}

namespace
{
// Draws the unit quad under a camera that sees 0 to 1 on both axes. The viewport size comes from
// the pass, so a viewport size in the caller's record has no effect.
void DrawFullscreen(RenderPass* pass, R3Texture* texture, const Color& color, bool keepAspect, bool flip,
                    const R3RenderStateBlock& baseState, const R3EffectStaticFeatureSet& features,
                    const R3EffectDynamicFeatureSet& dynamicFeatures, const int32_t key[2])
{
    Target target(pass);
    if (!target.IsValid())
        return;
    R3EffectCacheProgram* program =
        GetProgram(texture ? kEffectSceneSimpleTexture : kEffectSceneSimple, features, dynamicFeatures, target);
    if (!program)
        return;
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = AddGroup(target, groups, true, texture != nullptr);
    if (!group)
        return;
    // The ratio of the game's aspect to 16:9 widens or narrows the view about its centre. At
    // 64:27, r is 4/3 and the view runs from -1/6 to 7/6, so the picture fills the middle three
    // quarters. At 4:3, r is 0.75 and the view runs from 0.125 to 0.875, which crops the sides.
    const float r = keepAspect ? RenderDevice::GetGameAspectRatio() / (16.0f / 9.0f) : 1.0f;
    FillOrthoCamera(*group, (1.0f - r) * 0.5f, (1.0f + r) * 0.5f, flip ? 1.0f : 0.0f, flip ? 0.0f : 1.0f, pass->mWidth,
                    pass->mHeight);
    FillObject(*group, Matrix4());
    FillSimple(*group, color, nullptr);
    if (texture)
        FillTexture(*group, texture, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), target, false);
    // Works on a copy. These four values override whatever the caller's state holds, while its
    // blend mode is kept.
    R3RenderStateBlock state = baseState;
    R3RenderStateBlock::SetRenderStateValue(state, 4, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 1, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(state, 3, 3);
    DrawCall* draw = NewDraw(target, groups, state, key, program);
    if (!draw)
        return;
    draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_UnitQuad);
    draw->mPrimitiveType = D3DPT_TRIANGLEFAN;
    draw->mPrimitiveCount = 2;
}
} // namespace

// Draws with a program the caller has already chosen and returns the call, so the caller can
// adjust it further; null means nothing was recorded. The caller's groups are joined to one made
// here with the camera, the object and the two lookup textures.
DrawCall* DrawFullscreenWithLookups(RenderPass* pass, R3EffectCacheProgram* program, const R3EffectParameterGroupList& groups,
                                    const R3RenderStateBlock& state, int32_t passNumber)
{
    Target target(pass);
    if (!target.IsValid() || !program)
        return nullptr;
    constexpr int32_t kSmaaArea = 50;
    constexpr int32_t kSmaaSearch = 51;
    R3EffectParameterMask mask;
    mask.Set(kCameraBuffer);
    mask.Set(kObjectBuffer);
    mask.Set(kSmaaArea);
    mask.Set(kSmaaSearch);
    R3EffectParameterGroupList list;
    R3EffectParameterGroup* group = list.AddGroup(*target.mpHeap, mask);
    if (!group)
        return nullptr;
    FillOrthoCamera(*group, 0.0f, 1.0f, 0.0f, 1.0f, pass->mWidth, pass->mHeight);
    FillObject(*group, Matrix4());
    // Starts zeroed and is filled for the two entries named in the lookups mask; BindFromTable
    // then carries them into the group.
    R3ParameterWord table[kEffectSamplerCount][2] = {};
    R3EffectParameterMask lookups;
    lookups.Set(kSmaaArea);
    lookups.Set(kSmaaSearch);
    BindLookupTextures(table, lookups);
    group->BindFromTable(table);
    // A draw call takes a single list, so the caller's groups go in behind the one made here. On
    // failure the function returns before any call is recorded.
    if (!list.Append(*target.mpHeap, groups))
        return nullptr;
    R3RenderStateBlock drawState = state;
    R3RenderStateBlock::SetRenderStateValue(drawState, 4, 0);
    // Both halves at -1 make the sort key all ones, the largest unsigned value.
    const int32_t key[2] = {-1, -1};
    DrawCall* draw = NewDraw(target, list, drawState, key, program);
    if (!draw)
        return nullptr;
    DebugDraw::SetFullscreenQuad(*draw);
    draw->mPass = passNumber;
    return draw;
}

// A null texture is replaced by the white one, so the textured program is used either way and the
// colour alone shows. Blend mode 0 replaces the default 1, which is why the dynamic feature set
// can stay empty of the record's blend flags.
void DrawFullscreenTexture(RenderPass* pass, R3Texture* texture, const Color& color, bool keepAspect, bool flipVertically)
{
    R3RenderStateBlock state = DefaultPrimitiveState();
    R3RenderStateBlock::SetBlendMode(state, 0, false);
    const int32_t key[2] = {-1, -1};
    DrawFullscreen(pass, texture ? texture : GetWhiteTexture(), color, keepAspect, flipVertically, state,
                   R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), key);
}

// Covers the whole target. Of the record it uses the texture, colour, state, features and key; its
// texture window and pass index play no part. Without a texture the plain colour program is used.
void DrawRect(RenderPass* pass, const DrawPrimitiveParams2D& params, bool keepAspect, bool flipVertically)
{
    DrawFullscreen(pass, params.texture, params.color, keepAspect, flipVertically, params.renderState, params.staticFeatures,
                   DebugDraw::GetDynamicFeatures(params), params.drawKey);
}

// The cursor list is a static shared by all calls, so two threads must not run this at the same
// time.
void DrawCursors(RenderPass* pass)
{
    if (!sCursorSource || !pass)
        return;
    // Every shown cursor is drawn: the list grows until the source no longer fills it (kept
    // between frames, so a steady frame allocates nothing).
    static std::vector<DebugDrawCursor> sCursors(8);
    int32_t count = sCursorSource(sCursors.data(), static_cast<int32_t>(sCursors.size()));
    // A count equal to the capacity may mean that more cursors are waiting, so the list doubles
    // and the source is asked again: 8 returned for 8 entries leads to a second call with 16. The
    // loop ends only when the count is below the capacity, so a source must not report a full list
    // at every size.
    while (count >= static_cast<int32_t>(sCursors.size()))
    {
        sCursors.resize(sCursors.size() * 2);
        count = sCursorSource(sCursors.data(), static_cast<int32_t>(sCursors.size()));
    }
    // Taken after the loop, because resize can move the entries.
    const DebugDrawCursor* cursors = sCursors.data();
    DrawPrimitiveParams2D params;
    params.name = "DrawCursors";
    RenderDevice::GetWindowResolution(params.viewportWidth, params.viewportHeight);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 4, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 1, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 3, 3);
    // At least 1, since the cursor positions are divided by these below.
    const float width = static_cast<float>(std::max(params.viewportWidth, 1));
    const float height = static_cast<float>(std::max(params.viewportHeight, 1));
    for (int32_t i = 0; i < count; ++i)
    {
        const DebugDrawCursor& cursor = cursors[i];
        if (!cursor.mpTexture)
            continue;
        params.texture = cursor.mpTexture;
        params.color = cursor.mColor;
        const float x = DebugDraw::Clamp(cursor.mX, 0.0f, width);
        const float y = DebugDraw::Clamp(cursor.mY, 0.0f, height);
        // DrawBillboard multiplies by the viewport again, so the pixels are turned into fractions
        // first: x = 480 in a window 1920 wide becomes 0.25. The sprite goes to the view's
        // sub-pass named by params.passIndex, which need not be the pass given here.
        DrawBillboard(pass->mpView, params, Vector2((x + cursor.mHotspotX) / width, (y - cursor.mHotspotY) / height),
                      Vector2(cursor.mSize, cursor.mSize), 0.0f);
    }
}

// ---------------------------------------------------------------- 3D

void DrawBox(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, const Vector3& min, const Vector3& max)
{
    // Tested before Begin3D, so an unknown mode records no call.
    if (mode != 0 && mode != 1)
        return;
    // Scaling by half the extent relies on a built-in box from -1 to 1 on each axis. With min (0,
    // 0, 0) and max (4, 2, 6) the scale is (2, 1, 3) and the centre (2, 1, 3).
    const Vector3 half((max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f);
    const Vector3 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f);
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4::MakeScaleTranslation(half, centre), false, target);
    if (!draw)
        return;
    if (mode == 0)
    {
        draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_SolidBox);
        draw->mPrimitiveType = D3DPT_TRIANGLELIST;
        // Two triangles for each of the six faces, over the box's eight corners.
        draw->mPrimitiveCount = 12;
        draw->mMaxIndex = 7;
        return;
    }
    // The wire box is four line strips of three segments each.
    const DrawCall first = *draw;
    for (int32_t strip = 0; strip < 4; ++strip)
    {
        // The first strip uses the call Begin3D has already recorded; only the other three are
        // added.
        DrawCall* d = strip == 0 ? draw : target.mpPass->AddDrawCall(first);
        if (!d)
            return;
        // Gives the added strip the first one's parameters, so all four are drawn with the same
        // matrix and colour.
        if (strip > 0)
            d->mParameters = first.mParameters;
        d->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_WireBox);
        d->mPrimitiveType = D3DPT_LINESTRIP;
        // Three segments take four entries, so strip 2 starts at 8 and uses 8 to 11. Four strips
        // of three make the box's twelve edges.
        d->mStart = static_cast<uint16_t>(4 * strip);
        d->mPrimitiveCount = 3;
        d->mMinIndex = 0;
        d->mMaxIndex = 7;
    }
}

void DrawSphere(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, const Vector3& radii)
{
    Target target;
    // The radii scale the built-in sphere per axis, so unequal ones give an ellipsoid.
    DrawCall* draw = Begin3D(view, params, Matrix4::MakeScale(radii.x, radii.y, radii.z), false, target);
    if (!draw || mode != 1)
        return;
    draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_Sphere);
    draw->mPrimitiveType = D3DPT_LINELIST;
    draw->mPrimitiveCount = 400;
    draw->mMinIndex = 0;
    // Covers the whole 16-bit range, so the value does not depend on how many vertices the sphere
    // has.
    draw->mMaxIndex = 0xFFFF;
}

void DrawSphere(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, float radius)
{
    DrawSphere(view, params, mode, Vector3(radius, radius, radius));
}

// Angles are in degrees and may come in either order. Mode 0 fills the sector; mode 1 draws its
// outline.
void DrawArc(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, float radius, float start, float end)
{
    if (start > end)
        std::swap(start, end);
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4::MakeUniformScale(radius), false, target);
    if (!draw || (mode != 0 && mode != 1))
        return;
    const bool filled = mode == 0;
    // A full turn or more needs no vertices of its own and uses the built-in disc or circle.
    if (end - start >= 360.0f)
        draw->mpVertexArray = GetBuiltInVertexArray(filled ? int32_t{RenderBuiltIns::eArray_Disc} : int32_t{RenderBuiltIns::eArray_Circle});
    else
    {
        // Sized for the filled case: a fan of 32 triangles needs its centre and 33 points on the
        // rim. A strip of 32 segments needs 33 points.
        float points[34][3] = {};
        const int32_t count = RenderBuiltIns::MakeArcPoints(start, end, filled, points);
        DynamicDrawHandle handle;
        void* vertices = AcquireVertices(target, 0, 34, 0, handle);
        if (!vertices)
        {
            // The call is already in the pass without a vertex array; type 0 makes it draw
            // nothing.
            draw->mPrimitiveType = 0;
            return;
        }
        std::memcpy(vertices, points, static_cast<size_t>(count) * 12u);
        draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    }
    draw->mPrimitiveType = filled ? D3DPT_TRIANGLEFAN : D3DPT_LINESTRIP;
    draw->mPrimitiveCount = 32;
}

// The four vectors are the coefficients of a cubic, highest power first, and not control points.
// The curve starts at k[3] and ends at the sum of all four: with x coefficients 0, 0, 10, 5 it
// runs from x = 5 to x = 15.
void DrawCurve(RenderView* view, const DrawPrimitiveParams& params, const Vector3 k[4])
{
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4(), false, target);
    if (!draw)
        return;
    DynamicDrawHandle handle;
    auto* vertices = static_cast<float*>(AcquireVertices(target, 0, 21, 0, handle));
    if (!vertices)
    {
        draw->mPrimitiveType = 0;
        return;
    }
    auto at = [&](float t, float* out) {
        out[0] = ((k[0].x * t + k[1].x) * t + k[2].x) * t + k[3].x;
        out[1] = ((k[0].y * t + k[1].y) * t + k[2].y) * t + k[3].y;
        out[2] = ((k[0].z * t + k[1].z) * t + k[2].z) * t + k[3].z;
    };
    int32_t n = 0;
    // Takes t from 0 to 0.95 in 20 steps. Computing it from the step number, not by repeated
    // addition, keeps rounding errors from piling up.
    for (int32_t step = 0; n < 20; ++step)
    {
        const float t = DebugDraw::Clamp(0.05f * static_cast<float>(step), 0.0f, 1.0f);
        if (!(t < 0.999f))
            break;
        at(t, vertices + 3 * n);
        ++n;
    }
    // The end is evaluated at exactly 1, so the curve meets its end point; this is the 21st and
    // last vertex reserved above.
    at(1.0f, vertices + 3 * n);
    ++n;
    draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    draw->mPrimitiveType = D3DPT_LINESTRIP;
    draw->mPrimitiveCount = static_cast<uint16_t>(n - 1);
}

void DrawArrow(RenderView* view, const DrawPrimitiveParams& params, float size)
{
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4::MakeUniformScale(size), false, target);
    if (!draw)
        return;
    draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_Arrow);
    draw->mPrimitiveType = D3DPT_LINESTRIP;
    draw->mStart = 0;
    draw->mPrimitiveCount = 1;
    // The head is a copy of the shaft's call and reads the same vertex array from entry 2 on,
    // behind the two of the shaft. If it cannot be added, the shaft is still drawn.
    DrawCall* head = target.mpPass->AddDrawCall(*draw);
    if (!head)
        return;
    head->mParameters = draw->mParameters;
    head->mPrimitiveType = D3DPT_TRIANGLELIST;
    head->mStart = 2;
    head->mPrimitiveCount = 4;
}

void DrawAxis(RenderView* view, const DrawPrimitiveParams& params, float size)
{
    Target target;
    // Asks for vertex colours, as the three lines take theirs from the built-in array.
    DrawCall* draw = Begin3D(view, params, Matrix4::MakeUniformScale(size), true, target);
    if (!draw)
        return;
    draw->mpVertexArray = GetBuiltInVertexArray(RenderBuiltIns::eArray_Axis);
    draw->mPrimitiveType = D3DPT_LINELIST;
    draw->mPrimitiveCount = 3;
}

void DrawLines(RenderView* view, const DrawPrimitiveParams& params, const Line3D* lines, int32_t count)
{
    if (count < 1 || !lines)
        return;
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4(), true, target);
    if (!draw)
        return;
    DynamicDrawHandle handle;
    // Two vertices of 16 bytes per line, which gives the step of 32 below. The positions are moved
    // only by params.transform, as the primitive's own matrix is the identity.
    auto* vertices = static_cast<uint8_t*>(AcquireVertices(target, 6, 2 * count, 0, handle));
    if (!vertices)
    {
        draw->mPrimitiveType = 0;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        WriteColoredVertex3(vertices + 32 * i, lines[i].start, lines[i].startColor);
        WriteColoredVertex3(vertices + 32 * i + 16, lines[i].end, lines[i].endColor);
    }
    draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    draw->mPrimitiveType = D3DPT_LINELIST;
    // Limited to what the 16-bit field can hold; further lines are written but not drawn.
    draw->mPrimitiveCount = static_cast<uint16_t>(std::min(count, 65535));
}

void DrawTriangles(RenderView* view, const DrawPrimitiveParams& params, const Triangle3D* triangles, int32_t count)
{
    if (count < 1 || !triangles)
        return;
    Target target;
    DrawCall* draw = Begin3D(view, params, Matrix4(), true, target);
    if (!draw)
        return;
    DynamicDrawHandle handle;
    auto* vertices = static_cast<uint8_t*>(AcquireVertices(target, 6, 3 * count, 0, handle));
    if (!vertices)
    {
        draw->mPrimitiveType = 0;
        return;
    }
    // A triangle takes 48 bytes, so corner 1 of triangle 2 starts at 48 x 2 + 16 = 112. Corners
    // are not shared between triangles, and the three of one triangle get the same colour, which
    // makes it flat.
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 3; ++k)
            WriteColoredVertex3(vertices + 48 * i + 16 * k, triangles[i].corners[k], triangles[i].color);
    draw->mpVertexArray = DynamicDrawData::TakeVertexArray(handle);
    draw->mPrimitiveType = D3DPT_TRIANGLELIST;
    draw->mPrimitiveCount = static_cast<uint16_t>(std::min(count, 65535));
}
