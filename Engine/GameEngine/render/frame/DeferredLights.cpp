#include "render/frame/DeferredLights.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/LightInstance.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "render/frame/ShadowGrid.h"
#include "render/frame/ShadowMaps.h"
#include "render/frame/ViewPostEffectSettings.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
enum TargetId : int32_t
{
    eTarget_BackBufferHDR = 1,
    eTarget_DepthBuffer = 3,
    eTarget_GBuffer0 = 4,
    eTarget_GBuffer1 = 5,
    eTarget_LinearDepth = 7,
    eTarget_Occlusion = 10,
};

enum Sampler : int32_t
{
    eSampler_ShadowMap = 24,
    eSampler_ProjectedMap = 25,
    eSampler_DepthBuffer = 33,
    eSampler_LinearDepth = 34,
    eSampler_GBuffer0 = 36,
    eSampler_GBuffer1 = 37,
    eSampler_RandomLookup = 52,
};

constexpr int32_t kFeatureShadowLinearDepth = 9;

const char* LightName(const LightInstance* pLight)
{
    return pLight && pLight->mpAgent ? pLight->mpAgent->GetName().c_str() : "";
}

RenderFrame* FrameOf(RenderView* pView)
{
    return pView && pView->mpScene ? pView->mpScene->mpFrame : nullptr;
}

RenderPassDesc LightPassDesc(Scene* pScene, bool highQuality)
{
    RenderPassDesc desc = ScenePasses::DefaultPassDesc();
    desc.mKind = DeferredLights::kLightPassKind;
    desc.mStateClass = 2;
    desc.mTargets = RenderTargetIDSet(highQuality ? eTarget_Occlusion : eTarget_BackBufferHDR);
    if (!highQuality && pScene && pScene->UsesBrushEffects())
        desc.mTargets.mSlots[1].mId = eTarget_GBuffer1;
    desc.mTargets.mDepth = eTarget_DepthBuffer;
    desc.mbClearOnChange = highQuality ? 1 : 0;
    desc.mbMarkEntry = !highQuality && !RenderQuality::IsFeatureEnabled(kFeatureShadowLinearDepth) ? 1 : 0;
    return desc;
}

R3EffectCacheProgram* Program(RenderFrame* pFrame, int32_t effect, uint32_t features)
{
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache || !pFrame)
        return nullptr;
    // The hardware compare, sharp-shadow and linear-depth bits are dynamic features: they key the
    // program within the effect's bucket.
    R3EffectDynamicFeatureSet dynamicFeatures;
    dynamicFeatures.mWords[0] = features;
    // A program still being built holds the frame back until its build is done.
    R3EffectCacheProgram* building = nullptr;
    R3EffectCacheProgram* program =
        cache->GetProgramForEffect(building, uint32_t(pFrame->GetFrameNumber()), effect, R3EffectStaticFeatureSet(),
                                   dynamicFeatures, std::max(0, RenderQuality::GetCurQualityLevel()));
    if (building)
        if (RenderFrameUpdateList* updates = pFrame->GetUpdates())
            updates->AddEffectJob(building->mHandle);
    return program;
}

// The null effect's program only once it is built: a frame that starts its build leaves the
// stencil marking and the cascade-stencil clears undrawn (their draws have no program); the
// frame's pending work finishes the build for a later frame.
R3EffectCacheProgram* NullProgram(RenderFrame* pFrame)
{
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache || !pFrame)
        return nullptr;
    return cache->RequestProgram(pFrame->GetUpdates(), uint32_t(pFrame->GetFrameNumber()), DeferredLights::kNullEffect,
                                 R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(),
                                 std::max(0, RenderQuality::GetCurQualityLevel()));
}

void SetTextureEntry(R3EffectParameterTable& table, int32_t parameter, R3ParameterWord kind, R3ParameterWord value)
{
    table.mEntries[parameter - kEffectBufferCount][0] = kind;
    table.mEntries[parameter - kEffectBufferCount][1] = value;
}

R3ParameterWord TargetWord(int32_t id)
{
    return static_cast<R3ParameterWord>(static_cast<intptr_t>(id));
}

R3ParameterWord TextureWord(R3Texture* pTexture)
{
    return reinterpret_cast<R3ParameterWord>(pTexture);
}

// The group's buffer of the type given a block of its own in the frame heap, holding the
// registry's values.
bool GiveBufferBlock(LinearHeap& heap, R3EffectParameterGroup& group, int32_t bufferType)
{
    // The layout of a block of one buffer type is the same for every group: worked out once.
    struct Layout
    {
        int32_t mOffsets[kEffectBufferCount];
        int32_t mTotal;
    };
    static const std::array<Layout, kEffectBufferCount> kLayouts = [] {
        std::array<Layout, kEffectBufferCount> layouts{};
        for (int32_t type = 0; type < kEffectBufferCount; ++type)
        {
            R3EffectParameterMask buffer;
            buffer.Set(type);
            layouts[size_t(type)].mTotal = R3EffectParameters::ComputeBufferOffsets(0, buffer, layouts[size_t(type)].mOffsets);
        }
        return layouts;
    }();
    if (bufferType < 0 || bufferType >= kEffectBufferCount)
        return false;
    const Layout& layout = kLayouts[size_t(bufferType)];
    auto* data = layout.mTotal ? static_cast<float*>(heap.Allocate(size_t(layout.mTotal) * sizeof(float), 16)) : nullptr;
    if (!data)
        return false;
    R3EffectParameters::Initialize();
    const R3EffectParameterDesc& desc = R3EffectParameters::GetDesc(bufferType);
    std::copy(desc.defaults, desc.defaults + desc.size, data + layout.mOffsets[bufferType]);
    group.BindBufferBlock(data, layout.mOffsets, layout.mTotal);
    return true;
}

// A group of the table's textures (and the buffer types given) in the frame heap.
R3EffectParameterGroup* CreateGroup(LinearHeap& heap, const R3EffectParameterTable& table, int32_t bufferType = -1)
{
    R3EffectParameterMask mask;
    R3EffectParameterTable::GetTypeMask(table, mask);
    if (bufferType >= 0)
        mask.Set(bufferType);
    if (mask.IsEmpty())
        return nullptr;
    R3EffectParameterGroup* pGroup = R3EffectParameterGroup::Create(heap, mask);
    if (!pGroup)
        return nullptr;
    // Textures first: binding the table unsets every entry it has no texture for.
    pGroup->BindFromTable(table.mEntries);
    return bufferType < 0 || GiveBufferBlock(heap, *pGroup, bufferType) ? pGroup : nullptr;
}

// A record's group: its map's target, its projected texture (each when it has one) and its
// parameter block; the group CreateGroup makes of a table holding those two, without the table.
R3EffectParameterGroup* CreateRecordGroup(LinearHeap& heap, int32_t target, R3Texture* pTexture)
{
    R3EffectParameterMask mask;
    if (target != -1)
        mask.Set(eSampler_ShadowMap);
    if (pTexture)
        mask.Set(eSampler_ProjectedMap);
    mask.Set(DeferredLights::kShadowParameters);
    R3EffectParameterGroup* pGroup = R3EffectParameterGroup::Create(heap, mask);
    if (!pGroup)
        return nullptr;
    if (target != -1)
        pGroup->SetTextureHandle(eSampler_ShadowMap, target);
    if (pTexture)
        pGroup->SetTexture(eSampler_ProjectedMap, pTexture);
    return GiveBufferBlock(heap, *pGroup, DeferredLights::kShadowParameters) ? pGroup : nullptr;
}

// The post-effect block the null effect reads: the defaults, the camera's far clip, the pass's
// size, and the depth at which it places its quad (scale x the quad's own depth + offset).
R3EffectParameterGroup* PostGroup(LinearHeap& heap, Camera& camera, const RenderPass& pass, float depthScale,
                                  float depthOffset)
{
    R3EffectParameterTable none;
    R3EffectParameterGroup* pGroup = CreateGroup(heap, none, DeferredLights::kPostParameters);
    float* block = pGroup ? pGroup->GetData(DeferredLights::kPostParameters) : nullptr;
    if (!block)
        return pGroup;
    ViewPostEffectSettings settings;
    settings.mFarClip = camera.GetFarClip();
    settings.mWidth = pass.mWidth;
    settings.mHeight = pass.mHeight;
    settings.mDepthScale = depthScale;
    settings.mDepthOffset = depthOffset;
    ComputePostEffectBlock(settings, block);
    return pGroup;
}

// A full-screen marking quad into the light pass (sort key 0, no culling).
DrawCall* AddMarkQuad(RenderPass& pass, const R3RenderStateBlock& states, R3EffectCacheProgram* pProgram,
                      R3EffectParameterGroup* pPost)
{
    R3EffectParameterGroupList groups;
    if (pPost)
        groups.PushFront(*pass.mpHeap, pPost);
    DrawCall* pDraw = pass.NewDrawCall(groups);
    if (!pDraw)
        return nullptr;
    pDraw->mSortKey = 0;
    pDraw->mRenderState = states;
    pDraw->mRenderState.SetField(4, 0);
    DebugDraw::SetFullscreenQuad(*pDraw);
    pDraw->mpProgram = pProgram;
    return pDraw;
}

// The cascade-stencil clear draws its quads where they are.
R3EffectParameterGroupList ClearGroups(LinearHeap& heap, Camera& camera, const RenderPass& pass)
{
    R3EffectParameterGroupList groups;
    if (R3EffectParameterGroup* pPost = PostGroup(heap, camera, pass, 1.0f, 0.0f))
        groups.PushFront(heap, pPost);
    return groups;
}

// A depth target of shadow maps (an atlas page holds several) is cleared once, by the caster pass
// of the first of its views to run: a clear takes the whole target, so a later view's clear
// would wipe the maps drawn before it. High quality runs the views in list order inside the
// main view; otherwise each was put in front of the frame's views, so the last runs first.
void ClearEachMapTargetOnce(ShadowFrameData& data, bool highQuality)
{
    // The targets cleared so far: a frame's usual few on the stack, more on the heap.
    constexpr int32_t kInline = RenderTargetUsage::kInlineDeclarations;
    int32_t clearedInline[kInline];
    int32_t clearedCount = 0;
    std::vector<int32_t> clearedMore;
    for (ShadowMapInfo* p = highQuality ? data.mShadowMaps.mpFirst : data.mShadowMaps.mpLast; p;
         p = highQuality ? p->mpNext : p->mpPrev)
    {
        RenderPass* pCasters = p->mpShadowView ? p->mpShadowView->GetPass(ShadowMaps::kCasterPassKind) : nullptr;
        if (!pCasters)
            continue;
        const int32_t target = p->mRegion.mTarget;
        bool first = p->mpShadowView->mDesc.mEnabled != 0;
        for (int32_t i = 0; i < clearedCount && i < kInline && first; ++i)
            first = clearedInline[i] != target;
        if (first)
            first = std::find(clearedMore.begin(), clearedMore.end(), target) == clearedMore.end();
        pCasters->mDesc.mbClearDepth = first ? 1 : 0;
        if (first)
        {
            if (clearedCount < kInline)
                clearedInline[clearedCount] = target;
            else
                clearedMore.push_back(target);
            ++clearedCount;
        }
    }
}

void SwitchOff(ShadowMapInfo& info)
{
    if (info.mpShadowView)
        info.mpShadowView->mDesc.mEnabled = 0;
}

// Whether a record's light draw blends into its target: a colour record by its own blend mode,
// a shadow record below high quality by its effect's own states (the effect multiplies the
// scene colour by what the shadow leaves; its pass sets the blend over the record's states).
bool DrawBlends(const ShadowMapInfo& info, int32_t listIndex, bool highQuality)
{
    return listIndex == 0 ? !highQuality : info.mRenderStates.GetField(9) != 0;
}

bool CasterPassDrew(const ShadowMapInfo& info)
{
    const RenderPass* pPass = info.mpShadowView ? info.mpShadowView->GetPass(ShadowMaps::kCasterPassKind) : nullptr;
    return pPass && pPass->mDrawCount > 0;
}

// One cell's quad (20 floats) at column, row. key as for WriteShadowCellQuads.
void WriteCellQuad(float* v, const ShadowGridResult& result, int32_t column, int32_t row, const float key[7])
{
    const ShadowResultCell& cell = result.mpCells[row * result.mColumns + column];
    const float nearDistance = key[0];
    const float m22 = key[2], m32 = key[3], m23 = key[4], m33 = key[5];
    const float columns = float(result.mColumns), rows = float(result.mRows);
    // The cell's rectangle, which may reach into the neighbouring cells. Kept within the cell for a
    // draw that blends: neighbouring quads then never overlap, so a draw that multiplies the scene
    // colour shades each pixel once.
    float x0 = cell.mX0, x1 = cell.mX1, y0 = cell.mY0, y1 = cell.mY1;
    if (key[6] != 0.0f)
    {
        x0 = std::clamp(x0, 0.0f, 1.0f), x1 = std::clamp(x1, 0.0f, 1.0f);
        y0 = std::clamp(y0, 0.0f, 1.0f), y1 = std::clamp(y1, 0.0f, 1.0f);
    }
    // Texture coordinates; the positions are twice them less one (doubling is exact, so this is
    // the same number as dividing twice the offset).
    const float uA = (float(column) + x0) / columns, uB = (float(column) + x1) / columns;
    const float sA = (float(row) + y0) / rows, sB = (float(row) + y1) / rows;
    const float left = -1.0f + uA * 2.0f, right = -1.0f + uB * 2.0f;
    const float bottom = -1.0f + sA * 2.0f, top = -1.0f + sB * 2.0f;
    const float vA = 1.0f - sA, vB = 1.0f - sB;
    // Camera::GetDeviceDepth's arithmetic.
    const float depth = -std::max(cell.mMinDepth, nearDistance);
    const float z = (depth * m22 + m32) / (depth * m23 + m33);
    v[0] = left, v[1] = bottom, v[2] = z, v[3] = uA, v[4] = vA;
    v[5] = left, v[6] = top, v[7] = z, v[8] = uA, v[9] = vB;
    v[10] = right, v[11] = top, v[12] = z, v[13] = uB, v[14] = vB;
    v[15] = right, v[16] = bottom, v[17] = z, v[18] = uB, v[19] = vA;
}
} // namespace

namespace DeferredLights
{
void CreateDeferredLightPasses(RenderTargetUsage& usage, RenderView* pMainView, ShadowFrameData& data, int32_t listIndex,
                               bool highQuality)
{
    RenderFrame* pFrame = FrameOf(pMainView);
    RenderTargetUsage* pUsage = &usage;
    if (!pMainView || !pFrame)
        return;
    Scene* pScene = pMainView->mpScene ? pMainView->mpScene->mpScene : nullptr;
    const RenderPassDesc desc = LightPassDesc(pScene, highQuality);
    if (listIndex == 0 && highQuality && !data.mpClearPass)
    {
        RenderPassDesc clear = desc;
        clear.mbClearColor = 1;
        if ((data.mpClearPass = pMainView->AddPass(clear, *pUsage)) != nullptr)
            data.mpClearPass->SetName("Clear occlusion");
    }
    ShadowMapList& list = listIndex == 0 ? data.mShadowMaps : data.mColorMaps;
    if (listIndex == 0 && highQuality)
        pMainView->mbReadsOcclusion = true;
    // The light passes of one light share one name in the frame heap (a light has a map per caster).
    const LightInstance* pNamedLight = nullptr;
    const char* pLightPassName = nullptr;
    for (ShadowMapInfo* pInfo = list.mpFirst; pInfo; pInfo = pInfo->mpNext)
    {
        if (pInfo->mpShadowView)
        {
            // High quality renders the maps inside the main view; otherwise before every view.
            if (highQuality)
                pMainView->AddSubView(false, pInfo->mpShadowView);
            else
                pFrame->PrependView(pInfo->mpShadowView);
        }
        if (listIndex == 1)
            pInfo->mpLightPass = pMainView->GetPass(5);
        else if ((pInfo->mpLightPass = pMainView->AddPass(desc, *pUsage)) != nullptr)
        {
            if (pLightPassName && pNamedLight == pInfo->mpLight)
                pInfo->mpLightPass->mpName = pLightPassName;
            else
            {
                pInfo->mpLightPass->SetName("Apply Deferred Light %s", LightName(pInfo->mpLight));
                pNamedLight = pInfo->mpLight;
                pLightPassName = pInfo->mpLightPass->mpName;
            }
        }
    }
}

int32_t WriteShadowCellQuads(float* vertices, int32_t count, const ShadowGridResult& result, const int32_t visit[4],
                             const float key[7])
{
    const float nearDistance = key[0], farDistance = key[1];
    int32_t written = 0;
    float* v = vertices;
    for (int32_t row = visit[1]; row <= visit[3] && written < count; ++row)
        for (int32_t column = visit[0]; column <= visit[2] && written < count; ++column)
            if (ShadowGridResult::CellCounts(result.mpCells[row * result.mColumns + column], nearDistance, farDistance))
            {
                WriteCellQuad(v, result, column, row, key);
                v += ShadowCellQuadCache::kFloatsPerQuad;
                ++written;
            }
    return written;
}

void WriteListedCellQuads(float* vertices, int32_t count, const ShadowGridResult& result, const uint16_t* cells,
                          const float key[7], ShadowResultCell* keep)
{
#if defined(__SSE2__)
    // WriteCellQuad's arithmetic, the four edges side by side: the same operations on the same
    // numbers, each lane rounded as one float on its own.
    const float nearDistance = key[0];
    const float m22 = key[2], m32 = key[3], m23 = key[4], m33 = key[5];
    const float columns = float(result.mColumns), rows = float(result.mRows);
    const __m128 sizes = _mm_setr_ps(columns, rows, columns, rows);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    // One loop for each way of taking the rectangle, with and without keeping the cells.
    // Read once: the stores below may alias anything.
    const ShadowResultCell* const from = result.mpCells;
    const int32_t stride = result.mColumns;
    // A quad's depth, four cells at a time (each lane the scalar formula below).
    const __m128 near4 = _mm_set1_ps(nearDistance), sign = _mm_set1_ps(-0.0f);
    const __m128 m22s = _mm_set1_ps(m22), m32s = _mm_set1_ps(m32), m23s = _mm_set1_ps(m23), m33s = _mm_set1_ps(m33);
    auto write = [&](auto within, auto keeping) {
        // Quad i of the cell, at depth z (in every lane).
        // place is the cell's column, row, column, row as floats.
        auto quad = [&](int32_t i, const ShadowResultCell& cell, __m128 place, __m128 z) {
            float* v = vertices + size_t(i) * ShadowCellQuadCache::kFloatsPerQuad;
            __m128 box = _mm_loadu_ps(&cell.mX0); // x0, y0, x1, y1
            if constexpr (decltype(keeping)::value)
            {
                // The cell's bits as they are (moved, not taken as numbers).
                _mm_storeu_ps(&keep[i].mX0, box);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&keep[i].mMinDepth),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&cell.mMinDepth)));
            }
            // std::clamp(x, 0, 1): 1 < x gives 1, then x < 0 gives 0 (and a value that is no number stays).
            if constexpr (decltype(within)::value)
                box = _mm_max_ps(zero, _mm_min_ps(one, box));
            const __m128 s = _mm_div_ps(_mm_add_ps(place, box), sizes); // uA, sA, uB, sB
            const __m128 p = _mm_add_ps(minusOne, _mm_mul_ps(s, two));                         // left, bottom, right, top
            const __m128 t = _mm_shuffle_ps(s, _mm_sub_ps(one, s), _MM_SHUFFLE(3, 1, 2, 0));   // uA, uB, vA, vB
            const __m128 zt = _mm_shuffle_ps(z, t, _MM_SHUFFLE(1, 0, 0, 0)); // z, z, uA, uB
            const __m128 vl = _mm_shuffle_ps(t, p, _MM_SHUFFLE(3, 0, 3, 2)); // vA, vB, left, top
            const __m128 tz = _mm_shuffle_ps(p, z, _MM_SHUFFLE(0, 0, 3, 3)); // top, top, z, z
            const __m128 rv = _mm_shuffle_ps(p, t, _MM_SHUFFLE(3, 3, 2, 2)); // right, right, vB, vB
            const __m128 bz = _mm_shuffle_ps(p, z, _MM_SHUFFLE(0, 0, 1, 1)); // bottom, bottom, z, z
            _mm_storeu_ps(v, _mm_shuffle_ps(p, zt, _MM_SHUFFLE(2, 0, 1, 0)));       // left, bottom, z, uA
            _mm_storeu_ps(v + 4, _mm_shuffle_ps(vl, tz, _MM_SHUFFLE(2, 0, 2, 0)));  // vA | left, top, z
            _mm_storeu_ps(v + 8, _mm_shuffle_ps(t, p, _MM_SHUFFLE(3, 2, 3, 0)));    // uA, vB | right, top
            _mm_storeu_ps(v + 12, _mm_shuffle_ps(zt, rv, _MM_SHUFFLE(0, 2, 3, 0))); // z, uB, vB | right
            _mm_storeu_ps(v + 16, _mm_shuffle_ps(bz, t, _MM_SHUFFLE(2, 1, 2, 0)));  // bottom, z, uB, vA
        };
        auto cellAt = [&](int32_t i) -> const ShadowResultCell& { return from[(cells[i] >> 8) * stride + (cells[i] & 0xFF)]; };
        auto placeOf = [&](int32_t i) {
            const float fc = float(cells[i] & 0xFF), fr = float(cells[i] >> 8);
            return _mm_setr_ps(fc, fr, fc, fr);
        };
        // Four cells' places and indices from their four list entries at once: an entry's low
        // byte is its column, its high byte its row, so its bytes widened are the column, row
        // pair (exact as floats), and one multiply-add by 1, stride gives the index.
        const __m128i zeroes = _mm_setzero_si128();
        const __m128i toIndex = _mm_set1_epi32(int32_t(uint32_t(stride) << 16 | 1u));
        const int32_t fourEnd = stride <= 0x7FFF ? count & ~3 : 0;
        int32_t i = 0;
        for (; i < fourEnd; i += 4)
        {
            const __m128i pairs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + i)), zeroes);
            const __m128i index = _mm_madd_epi16(pairs, toIndex);
            const __m128 places01 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(pairs, zeroes)); // c0, r0, c1, r1
            const __m128 places23 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(pairs, zeroes)); // c2, r2, c3, r3
            const ShadowResultCell& c0 = from[_mm_cvtsi128_si32(index)];
            const ShadowResultCell& c1 = from[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)))];
            const ShadowResultCell& c2 = from[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)))];
            const ShadowResultCell& c3 = from[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)))];
            // -std::max(minimum, near): near only where the minimum is below it (a minimum that is
            // no number stays), as _mm_max_ps(near, minimum) takes it; negated by its sign bit.
            const __m128 depth = _mm_xor_ps(_mm_max_ps(near4, _mm_setr_ps(c0.mMinDepth, c1.mMinDepth, c2.mMinDepth, c3.mMinDepth)), sign);
            const __m128 z = _mm_div_ps(_mm_add_ps(_mm_mul_ps(depth, m22s), m32s), _mm_add_ps(_mm_mul_ps(depth, m23s), m33s));
            quad(i, c0, _mm_movelh_ps(places01, places01), _mm_shuffle_ps(z, z, _MM_SHUFFLE(0, 0, 0, 0)));
            quad(i + 1, c1, _mm_movehl_ps(places01, places01), _mm_shuffle_ps(z, z, _MM_SHUFFLE(1, 1, 1, 1)));
            quad(i + 2, c2, _mm_movelh_ps(places23, places23), _mm_shuffle_ps(z, z, _MM_SHUFFLE(2, 2, 2, 2)));
            quad(i + 3, c3, _mm_movehl_ps(places23, places23), _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 3, 3, 3)));
        }
        for (; i < count; ++i)
        {
            const ShadowResultCell& cell = cellAt(i);
            const float depth = -std::max(cell.mMinDepth, nearDistance);
            quad(i, cell, placeOf(i), _mm_set1_ps((depth * m22 + m32) / (depth * m23 + m33)));
        }
    };
    const bool withinCells = key[6] != 0.0f;
    if (keep)
        withinCells ? write(std::true_type(), std::true_type()) : write(std::false_type(), std::true_type());
    else
        withinCells ? write(std::true_type(), std::false_type()) : write(std::false_type(), std::false_type());
#else
    for (int32_t i = 0; i < count; ++i)
    {
        const ShadowResultCell& cell = result.mpCells[(cells[i] >> 8) * result.mColumns + (cells[i] & 0xFF)];
        if (keep)
            std::memcpy(static_cast<void*>(&keep[i]), &cell, sizeof(cell));
        WriteCellQuad(vertices + i * ShadowCellQuadCache::kFloatsPerQuad, result, cells[i] & 0xFF, cells[i] >> 8, key);
    }
#endif
}

R3VertexArray* ReuseShadowCellQuads(ShadowCellQuadCache& cache, const ShadowGridResult& result, const uint16_t* cells,
                                    int32_t count, const float key[7], RenderFrameUpdateList* updates, uint32_t frameNumber)
{
    if (!cache.Take(result, cells, count, key))
        return nullptr;
    // The cells held still since the last frame: quads the device may not hold are made once, for
    // the cache's buffer.
    if (!cache.mbMade && !cache.IsOnDevice())
        if (float* into = cache.MakeVertices())
        {
            WriteListedCellQuads(into, count, result, cells, key);
            cache.mbMade = true;
        }
    return cache.Reuse(updates, frameNumber);
}

R3VertexArray* BuildShadowCellQuads(int32_t count, const uint16_t* cells, RenderPass& pass, const ShadowGridResult& result,
                                    Camera& camera, float nearDistance, float farDistance, bool withinCells)
{
    RenderFrame* pFrame = FrameOf(pass.mpView);
    if (!pFrame || count <= 0 || !result.mpCells)
        return nullptr;
    // The projection's matrix read once for every cell.
    const Matrix4& projection = camera.GetProjectionMatrix();
    const float key[ShadowCellQuadCache::kKeyFloats] = {nearDistance,       farDistance,        projection.m[2][2],
                                                        projection.m[3][2], projection.m[2][3], projection.m[3][3],
                                                        withinCells ? 1.0f : 0.0f};
    // A caster whose shadow cells stay as they were (a still or idling one) draws the quads it
    // kept, without writing or copying them again.
    ShadowCellQuadCache* pKept = cells ? result.mpQuadCache : nullptr;
    if (pKept)
    {
        RenderFrameUpdateList* updates = pFrame->GetUpdates();
        const uint32_t frameNumber = uint32_t(pFrame->GetFrameNumber());
        if (R3VertexArray* kept = ReuseShadowCellQuads(*pKept, result, cells, count, key, updates, frameNumber))
            return kept;
        // A moving caster's new quads go straight into its cache's buffer (the cells kept as they
        // are read).
        if (float* into = pKept->StageQuads(updates, frameNumber))
        {
            WriteListedCellQuads(into, count, result, cells, key, pKept->KeptCells());
            return pKept->mpArray;
        }
    }
    DynamicDrawHandle handle;
    auto* vertices = static_cast<float*>(DynamicDrawData::AcquireVertices(pFrame->GetDynamicDrawList(), handle, pFrame->GetUpdates(),
                                                                          ShadowCellQuadCache::kVertexFormat, 4 * count, 1,
                                                                          pFrame->GetFrameNumber()));
    if (!vertices || !handle.mpVertexArray)
        return nullptr;
    if (R3IndexBuffer* quads = GetBuiltInIndexBuffer(4))
        if (handle.mpVertexArray->mpIndexBuffer != quads)
            handle.mpVertexArray->SetIndexBuffer(quads);
    if (cells)
        WriteListedCellQuads(vertices, count, result, cells, key, pKept ? pKept->KeptCells() : nullptr);
    else
    {
        int32_t visit[4];
        result.CellsToVisit(nearDistance, farDistance, visit);
        WriteShadowCellQuads(vertices, count, result, visit, key);
    }
    return DynamicDrawData::TakeVertexArray(handle);
}

void FillDeferredLightParameters(float* block, const DeferredLightDesc& desc)
{
    // Every float is written below but those from 36 to 43.
    std::fill(block + 36, block + 44, 0.0f);
    static const Matrix4 kIdentity;
    const Matrix4& view = desc.mpCamera ? desc.mpCamera->GetViewMatrix() : kIdentity;
    // Towards the light, in view space (a direction: the rotation part only).
    const Vector3& d = desc.mLightDirection;
    for (int32_t c = 0; c < 3; ++c)
        block[c] = -(d.x * view.m[0][c] + d.y * view.m[1][c] + d.z * view.m[2][c]);
    block[3] = desc.mIntensity;
    std::copy(desc.mLightColor, desc.mLightColor + 3, block + 4);
    block[7] = desc.mSpotAlpha;
    std::copy(desc.mColorScale, desc.mColorScale + 3, block + 8);
    block[11] = desc.mExtra;
    Matrix4 ownInverse;
    if (!desc.mpInverseView)
        view.Inverse(ownInverse);
    const Matrix4 toShadow = (desc.mpInverseView ? *desc.mpInverseView : ownInverse) * desc.mTextureMatrix;
    static_assert(sizeof(Matrix4) == 16 * sizeof(float));
    std::memcpy(block + 12, toShadow.m, sizeof(toShadow.m));
    // Four filter taps on a spiral, spaced for a 1024-texel map whatever the map's size; the same
    // for every light, worked out once.
    static const std::array<float, 8> kTaps = [] {
        std::array<float, 8> taps{};
        for (int32_t k = 0; k < 4; ++k)
        {
            const double a = double(k) * 1.5707963267948966;
            const double radius = 0.375 * double(k + 1);
            taps[size_t(2 * k)] = float(-std::sin(a) * radius / 1024.0);
            taps[size_t(2 * k + 1)] = float(std::cos(a) * radius / 1024.0);
        }
        return taps;
    }();
    std::copy(kTaps.begin(), kTaps.end(), block + 28);
    std::copy(desc.mGoboTransform, desc.mGoboTransform + 6, block + 44);
    std::copy(desc.mRegion, desc.mRegion + 4, block + 50);
}

int32_t MarkLightStencil(Camera& camera, RenderPass& lightPass, Scene& scene, LightInstance* pLight, float maxDistanceDepth)
{
    RenderFrame* pFrame = FrameOf(lightPass.mpView);
    LinearHeap* pHeap = lightPass.mpHeap;
    if (!pFrame || !pHeap)
        return 0;
    R3RenderStateBlock base = R3RenderStateBlock::GetDefault();
    base.SetField(13, 0);
    base.SetField(2, 0);
    base.SetField(18, 1);
    base.SetField(21, 2);
    base.SetField(25, 128);
    const bool depthCondition = maxDistanceDepth > 0.0f;
    if (depthCondition)
    {
        base.SetField(1, 1);
        base.SetField(3, 6);
    }
    // The null effect places its quad at the depth of the light's shadow distance: no share of
    // the quad's own depth, the distance's depth as the offset.
    R3EffectParameterGroup* pPost = depthCondition ? PostGroup(*pHeap, camera, lightPass, 0.0f, maxDistanceDepth)
                                                   : PostGroup(*pHeap, camera, lightPass, 1.0f, 0.0f);
    R3EffectCacheProgram* pProgram = NullProgram(pFrame);
    const int32_t n = scene.mShadowLayers.GetSize();
    const int32_t k = std::min(n, scene.mShadowLayerBits);
    uint32_t direct = 0;
    for (int32_t i = 0; i < k; ++i)
        if (scene.mShadowLayers[i].mLights.count(pLight))
            direct |= 1u << i;
    int32_t quads = 0;
    if (direct != 0)
    {
        R3RenderStateBlock states = base;
        states.SetField(22, 5);
        states.SetField(23, 128);
        states.SetField(24, direct);
        states.SetField(19, 1);
        states.SetField(20, 1);
        if (AddMarkQuad(lightPass, states, pProgram, pPost))
            ++quads;
    }
    for (int32_t i = k; i < n; ++i)
    {
        if (!scene.mShadowLayers[i].mLights.count(pLight))
            continue;
        R3RenderStateBlock states = base;
        states.SetField(22, 2);
        states.SetField(24, (~((1u << k) - 1u)) & 0x3Fu);
        states.SetField(23, (uint32_t(i - k + 1) << k) | 0x80u);
        if (quads == 0)
        {
            states.SetField(19, 1);
            states.SetField(20, 1);
        }
        if (AddMarkQuad(lightPass, states, pProgram, pPost))
            ++quads;
    }
    return quads;
}

Stats ApplyDeferredLights(RenderTargetUsage& usage, ShadowFrameData& data, bool highQuality)
{
    Stats stats;
    RenderView* pMainView = data.mpMainView;
    RenderFrame* pFrame = FrameOf(pMainView);
    Scene* pScene = pMainView && pMainView->mpScene ? pMainView->mpScene->mpScene : nullptr;
    Camera* pCamera = pScene ? pScene->GetActiveCamera() : nullptr;
    if (!pFrame || !pCamera || !pFrame->GetHeap())
        return stats;
    LinearHeap& heap = *pFrame->GetHeap();
    R3EffectCacheProgram* pNull = NullProgram(pFrame);

    // The textures every record's draw reads.
    R3EffectParameterTable callTable;
    SetTextureEntry(callTable, eSampler_DepthBuffer, R3EffectParameterGroup::eKind_TextureHandle, TargetWord(eTarget_DepthBuffer));
    SetTextureEntry(callTable, eSampler_LinearDepth, R3EffectParameterGroup::eKind_TextureHandle, TargetWord(eTarget_LinearDepth));
    SetTextureEntry(callTable, eSampler_GBuffer0, R3EffectParameterGroup::eKind_TextureHandle, TargetWord(eTarget_GBuffer0));
    SetTextureEntry(callTable, eSampler_GBuffer1, R3EffectParameterGroup::eKind_TextureHandle, TargetWord(eTarget_GBuffer1));
    // A game without the lookup file is told so by its name, not by its hash.
    static const Symbol sRandomLookupName = ResourceAddressRegistry::NameSymbol("random_lookup.d3dtx");
    (void)sRandomLookupName;
    if (R3Texture* pRandom = GetRandomLookup())
        SetTextureEntry(callTable, eSampler_RandomLookup, R3EffectParameterGroup::eKind_Texture, TextureWord(pRandom));
    R3EffectParameterGroup* pCallGroup = CreateGroup(heap, callTable);

    uint32_t features = 0;
    if (RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps))
        features |= 0x1000u;
    if (RenderQuality::IsFeatureEnabled(kFeatureShadowLinearDepth) || highQuality)
        features |= 0x8000u;
    if (pScene->mSettings.GetBool("FX Sharp Shadows Enabled"))
        features |= 0x2000u;

    // The grid results are complete once their jobs are.
    if (data.mpJobGroup)
        data.mpJobGroup->Wait();

    // Every record's block maps from the same camera's view space.
    Matrix4 inverseView;
    pCamera->GetViewMatrix().Inverse(inverseView);
    LightInstance* pPreviousLight = nullptr;
    bool first = true;
    // Records of one bucket draw with one program: a found program serves the rest of the call
    // (one still being built is looked up again, so that its build is waited for).
    int32_t foundBucket = -1;
    R3EffectCacheProgram* pFound = nullptr;
    uint16_t listed[ShadowGridResult::kListCells];
    for (int32_t listIndex = 0; listIndex < 2; ++listIndex)
    {
        ShadowMapList& list = listIndex == 0 ? data.mShadowMaps : data.mColorMaps;
        for (ShadowMapInfo* pInfo = list.mpFirst; pInfo; pInfo = pInfo->mpNext)
        {
            ShadowMapInfo& info = *pInfo;
            RenderPass* pPass = info.mpLightPass;
            if (!pPass || (info.mpShadowView && !CasterPassDrew(info)))
            {
                SwitchOff(info);
                ++stats.mSkipped;
                continue;
            }
            int32_t m = 0;
            R3VertexArray* pGeometry = nullptr;
            if (info.mpGridResult)
            {
                // The cells are counted and listed in one walk, for the quads to take.
                const uint16_t* pListed = listed;
                m = info.mpGridResult->ListCells(info.mNear, info.mFar, listed);
                if (m < 0)
                {
                    m = info.mpGridResult->CountCells(info.mNear, info.mFar);
                    pListed = nullptr;
                }
                if (m <= 0)
                {
                    SwitchOff(info);
                    ++stats.mSkipped;
                    continue;
                }
                pGeometry = BuildShadowCellQuads(m, pListed, *pPass, *info.mpGridResult, *pCamera, info.mNear, info.mFar,
                                                 DrawBlends(info, listIndex, highQuality));
            }
            else
                pGeometry = GetBuiltInVertexArray(RenderBuiltIns::eArray_FullscreenQuad);
            if (!pGeometry)
            {
                SwitchOff(info);
                ++stats.mSkipped;
                continue;
            }
            if (info.mpLight != pPreviousLight)
                stats.mMarkQuads += MarkLightStencil(*pCamera, *pPass, *pScene, info.mpLight, info.mDepthOfMaxDistance);
            pPreviousLight = info.mpLight;

            LightInstance& light = *info.mpLight;
            const int32_t type = light.mLightType.mLightType;
            DeferredLightDesc desc;
            desc.mpCamera = pCamera;
            desc.mpInverseView = &inverseView;
            desc.mTextureMatrix = info.mTextureMatrix;
            if (type == LightType::eGoboShadows || type == LightType::eGoboColor)
            {
                const float values[13] = {light.mSpotTextureTranslate.x,  light.mSpotTextureTranslate.y,  light.mSpotTextureScale.x,
                                          light.mSpotTextureScale.y,      0.0f,
                                          0.0f,                           light.mSpotTextureShear.x,      light.mSpotTextureShear.y,
                                          light.mSpotTextureShearOrigin.x, light.mSpotTextureShearOrigin.y, light.mSpotTextureRotate,
                                          light.mSpotTextureRotateOrigin.x, light.mSpotTextureRotateOrigin.y};
                MakeTextureTransform(values, Vector2(0.5f, 0.5f), Vector2(0.5f, 0.5f), desc.mGoboTransform);
            }
            desc.mLightDirection = info.mLightDirection;
            desc.mRegion[0] = info.mRegion.mX;
            desc.mRegion[1] = info.mRegion.mY;
            desc.mRegion[2] = info.mRegion.mWidth;
            desc.mRegion[3] = info.mRegion.mHeight;
            const Color& colour = light.GetFinalColor();
            desc.mLightColor[0] = colour.r;
            desc.mLightColor[1] = colour.g;
            desc.mLightColor[2] = colour.b;
            desc.mSpotAlpha = light.mSpotAlpha;
            desc.mColorScale[0] = desc.mColorScale[1] = desc.mColorScale[2] = info.mColorScale;
            desc.mExtra = info.mExtraParameter;
            const bool gobo = type == LightType::eGoboShadows || type == LightType::eGoboColor;
            desc.mIntensity = light.mIntensity * (!highQuality && !gobo ? 0.5f : 1.0f);
            desc.mResolution = float(info.mResolution);

            if (info.mpTexture)
                R3RenderResource::MarkUsedThisFrame(info.mpTexture);
            R3EffectParameterGroup* pDrawGroup = CreateRecordGroup(heap, info.mRegion.mTarget, info.mpTexture);
            if (pDrawGroup)
                if (float* block = pDrawGroup->GetData(kShadowParameters))
                    FillDeferredLightParameters(block, desc);
            R3EffectParameterGroupList groups;
            if (pCallGroup)
                groups.PushFront(heap, pCallGroup);
            if (pDrawGroup)
                groups.PushFront(heap, pDrawGroup);

            pPass->mDesc.mbMarkEntry = first && !highQuality ? 1 : 0;
            first = false;
            pPass->AddTargetReference(usage, eTarget_LinearDepth);
            pPass->AddTargetReference(usage, eTarget_GBuffer0);
            if (info.mRegion.mTarget != -1)
                pPass->AddTargetReference(usage, info.mRegion.mTarget);

            auto setGeometry = [&](DrawCall& draw) {
                draw.mpVertexArray = pGeometry;
                if (m > 0)
                {
                    draw.SetPrimitives(4, 0, uint16_t(std::min(2 * m, 0xFFFF)), 1);
                    draw.SetVertexRange(0, uint16_t(std::min(4 * m - 1, 0xFFFF)));
                }
                else
                {
                    draw.SetPrimitives(6, 0, 2, 1);
                    draw.SetVertexRange(0, 4);
                }
            };
            DrawCall* pDraw = pPass->NewDrawCall(groups);
            if (!pDraw)
                continue;
            pDraw->mSortKey = info.mSortKey;
            pDraw->mRenderState = info.mRenderStates;
            setGeometry(*pDraw);
            pDraw->mpProgram =
                pFound && info.mEffectBucket == foundBucket ? pFound : Program(pFrame, info.mEffectBucket, features);
            foundBucket = info.mEffectBucket;
            pFound = pDraw->mpProgram && pDraw->mpProgram->mState >= R3EffectCacheProgram::eState_Loaded ? pDraw->mpProgram
                                                                                                         : nullptr;
            ++stats.mDrawn[info.mKind == 1 ? 1 : 0];

            if (info.mbClearCascadeStencil)
                if (DrawCall* pClear = pPass->NewDrawCall(ClearGroups(heap, *pCamera, *pPass)))
                {
                    pClear->mSortKey = info.mSortKey + 1;
                    pClear->mRenderState = R3RenderStateBlock::GetDefault();
                    pClear->mRenderState.SetField(13, 0);
                    pClear->mRenderState.SetField(25, 128);
                    pClear->mRenderState.SetField(21, 1);
                    pClear->mRenderState.SetField(1, 1);
                    pClear->mRenderState.SetField(3, 3);
                    setGeometry(*pClear);
                    pClear->mpProgram = pNull;
                    ++stats.mCascadeClears;
                }
        }
    }
    if (highQuality && data.mpClearPass)
        data.mpClearPass->mDesc.mbEnabled = stats.mDrawn[0] == 0 ? 1 : 0;
    ClearEachMapTargetOnce(data, highQuality);
    return stats;
}
} // namespace DeferredLights
