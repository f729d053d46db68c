/*
 * Describes post effects as two tables, render targets and passes, and adds those passes to a
 * frame's views. Build fills both tables for a quality level, targets before passes. AddPass turns
 * a table row into render passes with a full-screen draw, first adding by recursion the producers
 * of inputs that the frame has not used yet. AddGlow and AddDepthOfFieldAndFinal choose rows from
 * the scene, camera and quality settings and join the results in a composite pass. The tables and
 * the trace are state shared by the whole file, without locks.
 */
#include "render/frame/PostEffectPasses.h"

#include <algorithm>
#include <list>

#include "core/LinearHeap.h"
#include "platform/EngineLife.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "resources/PropertySet.h"
#include "scene/Camera.h"
#include "scene/Scene.h"

namespace
{
// Target ids, used as indices into sTargets and as the order of the rows in BuildTargets. Ids 5, 9
// and 18 have rows but no name here, so a row cannot be left out without shifting those after it.
enum : int32_t
{
    kBackBuffer = 0,
    kBackBufferHDR = 1,
    kBackBufferRGBM = 2,
    kDepthBuffer = 3,
    kGBuffer0 = 4,
    kVelocity = 6,
    kLinearDepth = 7,
    kAlphaMeshLinearDepth = 8,
    kOcclusion = 10,
    kBackBufferQuarter = 11,
    kDepthBufferQuarter = 12,
    kLinearDepthQuarter = 13,
    kOutlineSrc = 14,
    kOutlineSrcQuarter = 15,
    kOutline = 16,
    kOutlineBlur1x = 17,
    kOutlineBlur3x = 19,
    kBrushOffset = 20,
    kGlowBlur1x = 21,
    kGlowBlur2x = 22,
    kGlowBlur3x = 23,
    kGlowBlur4x = 24,
    kDepthOfField = 25,
    kDofBlur1x = 26,
    kDofBlur2x = 27,
    kDofBlur3x = 28,
    kNewDepthOfField = 29,
    kNewDepthOfFieldHalf = 30,
    kNewDofNearH = 31,
    kNewDofNearV = 32,
    kNewDofFarH1x = 33,
    kNewDofFarV1x = 34,
    kNewDofFarH2x = 35,
    kNewDofFarV2x = 36,
    kRadialBlur = 37,
    kSMAAEdges = 38,
    kSMAABlend = 39,
};

// Parameter id of post-effect input i.
constexpr int32_t kInputParameter = 56;

RenderTargetDesc sTargets[kRenderTargetBuiltInCount];
PostEffectPassDesc sPasses[PostEffectPassDesc::kPassCount];
// Stays at -1 until the first Build and is 0 or 1 from then on.
int32_t sLevel = -1;
// Whether the device the tables were built for had half-float targets: the scene colour targets'
// format follows it, so tables built before a device existed (or for another one) are rebuilt.
bool sBuiltWithHDR = false;
PostEffectPasses::DepthOfFieldTrace sTrace;

// Builds on first use and again when half-float support changes. A rebuild keeps the level already
// built; the first build takes the current quality level, with a negative one counted as 0.
void EnsureTablesBuilt()
{
    if (sLevel >= 0 && sBuiltWithHDR == RenderDevice::SupportsHDRTargets())
        return;
    PostEffectPasses::Build(sLevel >= 0 ? sLevel : std::max(0, RenderQuality::GetCurQualityLevel()));
}

// Fills sTargets from one row per id: usage, scene flag, and width and height factors. The scene
// flag matters beyond the target itself, because FindProducer answers -1 for such targets.
void BuildTargets(int32_t level)
{
    const int32_t rgba8 = eRenderTargetUsage_RGBA8;
    const int32_t hdr = RenderDevice::SupportsHDRTargets() ? eRenderTargetUsage_RGBA16F : eRenderTargetUsage_RGBA8;
    const int32_t floatDepth = level == 1 ? 9 : 10;
    struct Row
    {
        int32_t mUsage;
        bool mbScene;
        float mW, mH;
    };
    // The factors shrink blur targets in steps. At level 1 target 31 has factors 0.25 and 0.5 and
    // target 32 has 0.25 and 0.25, so a base of 1920 by 1080 gives 480 by 540 and then 480 by 270;
    // at level 0 both stay at half size.
    const Row rows[kRenderTargetBuiltInCount] = {
        {rgba8, true, 1, 1},           {hdr, true, 1, 1},           {rgba8, true, 1, 1},
        {eRenderTargetUsage_DepthStencil, true, 1, 1},              {rgba8, true, 1, 1},
        {rgba8, true, 1, 1},           {rgba8, true, 1, 1},         {floatDepth, true, 1, 1},
        {rgba8, true, 1, 1},           {floatDepth, false, 1, 1},   {rgba8, true, 1, 1},
        {rgba8, true, 0.5f, 0.5f},     {floatDepth, true, 0.5f, 0.5f}, {floatDepth, true, 0.5f, 0.5f},
        {rgba8, false, 1, 1},          {level == 1 ? 9 : rgba8, false, 0.5f, 0.5f},
        {rgba8, false, 0.5f, 0.5f},    {rgba8, false, 0.25f, 0.25f}, {rgba8, false, 0.125f, 0.125f},
        {rgba8, false, 0.0625f, 0.0625f}, {eRenderTargetUsage_RG16F, false, 1, 1},
        {rgba8, false, 0.5f, 0.5f},    {hdr, false, 0.25f, 0.25f},  {hdr, false, 0.125f, 0.125f},
        {hdr, false, 0.0625f, 0.0625f}, {rgba8, false, 1, 1},       {rgba8, false, 0.5f, 0.5f},
        {rgba8, false, 0.25f, 0.25f},  {rgba8, false, 0.125f, 0.125f}, {rgba8, false, 1, 1},
        {rgba8, false, 0.5f, 0.5f},
        {rgba8, false, level == 1 ? 0.25f : 0.5f, 0.5f},
        {rgba8, false, level == 1 ? 0.25f : 0.5f, level == 1 ? 0.25f : 0.5f},
        {rgba8, false, level == 1 ? 0.25f : 0.5f, 0.5f},
        {rgba8, false, level == 1 ? 0.25f : 0.5f, level == 1 ? 0.25f : 0.5f},
        {rgba8, false, 0.25f, level == 1 ? 0.25f : 0.5f},
        {rgba8, false, 0.25f, 0.25f},  {rgba8, false, 0.5f, 0.5f},  {rgba8, false, 1, 1},
        {rgba8, false, 1, 1}};
    for (int32_t id = 0; id < kRenderTargetBuiltInCount; ++id)
    {
        RenderTargetDesc& d = sTargets[id];
        // Starting from a fresh descriptor keeps values of an earlier build out of this one.
        d = RenderTargetDesc();
        d.mpName = GetRenderTargetIDName(id);
        d.mUsage = rows[id].mUsage;
        d.mbSceneTarget = rows[id].mbScene;
        d.mWidthFactor = rows[id].mW;
        d.mHeightFactor = rows[id].mH;
        if (id == kBackBufferQuarter)
            d.mClearColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    }
}

// A target to read and the pass that writes it; -1 leaves the producer to the search at the end of
// BuildPasses.
struct In
{
    int32_t mTarget;
    int32_t mProducer;
};

// Appends to the descriptor without clearing it, so each pass is described once after the reset in
// BuildPasses. The order of the inputs is the order in which the program sees them.
void Pass(int32_t pass, int32_t effect, std::initializer_list<In> inputs, std::initializer_list<int32_t> outputs,
          int32_t depth = -1)
{
    PostEffectPassDesc& d = sPasses[pass];
    d.mEffect = effect;
    for (const In& in : inputs)
        d.AddInput(in.mTarget, in.mProducer);
    for (int32_t out : outputs)
        d.AddOutput(out);
    d.mDepthTarget = depth;
}

// Lays out the graph that AddPass walks. A pass number is an index into sPasses, and the second
// number of an input names the pass that must run before it. Where several passes write one
// target, that number decides which result is meant.
void BuildPasses(int32_t level)
{
    for (PostEffectPassDesc& d : sPasses)
        d = PostEffectPassDesc();
    // The scene colour target of this level, the same choice as GetSceneColorTarget makes.
    const int32_t s = level == 0 ? kBackBufferRGBM : kBackBufferHDR;
    const int32_t n = -1;
    Pass(0, 22, {{s, n}, {kRadialBlur, 13}}, {kBackBuffer}, kDepthBuffer);
    // The glow composite reads all four blur sizes. When the programs read their listed inputs,
    // asking for pass 6 in a fresh frame adds 2, 4, 5 and 6 in that order, and pass 1 then finds
    // its inputs in use.
    Pass(1, 15, {{s, n}, {kGlowBlur1x, 2}, {kGlowBlur2x, 4}, {kGlowBlur3x, 5}, {kGlowBlur4x, 6}}, {s}, kDepthBuffer);
    Pass(2, 14, {{s, n}, {kGBuffer0, n}}, {kGlowBlur1x});
    Pass(3, 17, {{kGlowBlur1x, 2}}, {kGlowBlur1x});
    Pass(4, 17, {{kGlowBlur1x, 2}}, {kGlowBlur2x});
    Pass(5, 17, {{kGlowBlur2x, 4}}, {kGlowBlur3x});
    Pass(6, 17, {{kGlowBlur3x, 5}}, {kGlowBlur4x});
    Pass(7, 16, {{s, n}}, {kDepthOfField});
    Pass(8, 16, {{s, n}}, {kDofBlur1x});
    // The older depth-of-field chains differ in depth. Pass 10 needs 8, pass 11 needs 7 and 9, and
    // pass 12 needs 7, 9 and 11, as far as the programs read those inputs.
    Pass(9, 17, {{kDepthOfField, 7}}, {kDofBlur1x});
    Pass(10, 17, {{kDofBlur1x, 8}}, {kDofBlur1x});
    Pass(11, 17, {{kDofBlur1x, 9}}, {kDofBlur2x});
    Pass(12, 17, {{kDofBlur2x, 11}}, {kDofBlur3x});
    Pass(13, 24, {{s, n}}, {kRadialBlur});
    Pass(14, 21, {{s, n}, {kVelocity, n}}, {s});
    // Edges, blend weights and the final blend form a chain, so asking for pass 17 brings in 15
    // and then 16. The back buffer they start from has no producer and must be in use already.
    Pass(15, 26, {{kBackBuffer, n}}, {kSMAAEdges}, kDepthBuffer);
    sPasses[15].mbClearColor = sPasses[15].mbClearDepth = sPasses[15].mbClearStencil = true;
    Pass(16, 27, {{kSMAAEdges, 15}}, {kSMAABlend}, kDepthBuffer);
    sPasses[16].mbClearColor = true;
    Pass(17, 28, {{kBackBuffer, n}, {kSMAABlend, 16}}, {kBackBuffer});
    Pass(18, 25, {{kBackBuffer, n}}, {kBackBuffer});
    Pass(19, 35, {{kBackBuffer, n}}, {kBackBuffer});
    Pass(20, 30, {{kDepthBuffer, n}}, {kLinearDepth}, level == 0 ? kDepthBuffer : -1);
    sPasses[20].mbResolveFirst = false;
    Pass(21, 29, {{kBackBufferHDR, n}}, {kBackBufferRGBM}, kDepthBuffer);
    Pass(22, 33, {{kOcclusion, n}}, {kOcclusion}, kDepthBuffer);
    Pass(23, 38, {}, {kOutlineSrc}, kDepthBuffer);
    Pass(24, 51, {{kOutlineSrc, 23}}, {kOutlineSrcQuarter});
    Pass(25, 51, {{s, n}}, {kOutlineSrcQuarter});
    Pass(26, 39, {{s, n}, {kOutlineSrcQuarter, 24}}, {kOutline});
    Pass(27, 19, {{kOutline, 26}}, {kBrushOffset});
    Pass(28, 19, {{kBrushOffset, 27}}, {kOutlineBlur1x});
    // Producer 30 is named because passes 27 and 30 both write kBrushOffset and a search would
    // give 27. With all inputs read, asking for pass 29 in a fresh frame adds 23, 24, 26, 27, 28,
    // 30 and 29.
    Pass(29, 20, {{kOutline, 26}, {kBrushOffset, 30}}, {kOutline});
    Pass(30, 20, {{kBrushOffset, 27}, {kOutlineBlur1x, 28}}, {kBrushOffset});
    Pass(31, 40, {{kOutline, 26}}, {kOutlineBlur3x}, kDepthBuffer);
    Pass(32, 41, {{kOutline, 26}, {s, n}}, {s}, kDepthBuffer);
    Pass(33, 42, {{s, n}, {kOutlineBlur3x, 31}}, {s}, kDepthBuffer);
    Pass(34, 43, {{s, n}, {kOutline, 26}, {kLinearDepth, n}}, {s}, kDepthBuffer);
    Pass(35, 44, {{s, n}, {kOutline, 26}, {kLinearDepth, n}}, {s}, kDepthBuffer);
    Pass(36, 32, {{kDepthBuffer, n}}, {kDepthBufferQuarter});
    Pass(37, 31, {}, {kLinearDepthQuarter});
    Pass(38, 37, {{s, n}, {kBackBufferQuarter, n}}, {s}, kDepthBuffer);
    Pass(39, 55, {{s, n}}, {kNewDepthOfField});
    Pass(40, 57, {{s, n}, {kAlphaMeshLinearDepth, n}}, {kNewDepthOfField});
    Pass(41, 56, {{kNewDepthOfField, 39}}, {kNewDepthOfFieldHalf});
    // One pass writes the near and far fields together, and pass 43 reads both.
    Pass(42, 58, {{kNewDepthOfFieldHalf, 41}}, {kNewDofNearH, kNewDofFarH1x});
    Pass(43, 59, {{kNewDofNearH, 42}, {kNewDofFarH1x, 42}}, {kNewDofNearV, kNewDofFarV1x});
    Pass(44, 60, {{kNewDofFarV1x, 43}}, {kNewDofFarH2x});
    Pass(45, 61, {{kNewDofFarH2x, 44}}, {kNewDofFarV2x});
    // Passes 46 and 47 are the other way to fill the targets of 44 and 45; naming 46 as producer
    // keeps the two pairs apart.
    Pass(46, 62, {{kNewDofFarV1x, 43}}, {kNewDofFarH2x});
    Pass(47, 63, {{kNewDofFarH2x, 46}}, {kNewDofFarV2x});

    // The outline blur passes draw where the outline is: a stencil mark (128) then a test.
    PostEffectPassDesc& prepare = sPasses[34];
    prepare.mbClearDepth = prepare.mbClearStencil = true;
    prepare.mClearDepth = 1.0f;
    prepare.mClearStencil = 128;
    prepare.mMode = 1;
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 18, 1);
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 22, 7); // always
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 21, 2); // replace
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 23, 0);
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 24, 128);
    R3RenderStateBlock::SetRenderStateValue(prepare.mRenderState, 25, 128);
    // The inputs of pass 35 do not mention pass 34, so the caller must add 34 first. This pass
    // clears nothing, because a stencil clear would wipe the mark it tests.
    PostEffectPassDesc& blur = sPasses[35];
    blur.mbResolveFirst = false;
    blur.mMode = 2;
    R3RenderStateBlock::SetRenderStateValue(blur.mRenderState, 18, 1);
    R3RenderStateBlock::SetRenderStateValue(blur.mRenderState, 22, 5); // not equal
    R3RenderStateBlock::SetRenderStateValue(blur.mRenderState, 21, 0); // keep
    R3RenderStateBlock::SetRenderStateValue(blur.mRenderState, 23, 0);
    R3RenderStateBlock::SetRenderStateValue(blur.mRenderState, 24, 128);

    // Runs after the passes are laid out, since the search looks through their outputs. Scene
    // targets keep -1, which tells AddPass that nothing here can make them.
    for (int32_t pass = 0; pass < PostEffectPassDesc::kPassCount; ++pass)
        for (int32_t i = 0; i < sPasses[pass].mInputCount; ++i)
            if (sPasses[pass].mInputProducers[i] == -1)
                sPasses[pass].mInputProducers[i] = PostEffectPassDesc::FindProducer(pass, sPasses[pass].mInputTargets[i]);
}

// Without a preference set the answer is false.
bool PrefBool(const char* key)
{
    bool value = false;
    if (PropertySet* prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue(Symbol(key), value, true);
    return value;
}

int32_t PrefInt(const char* key)
{
    int32_t value = 0;
    if (PropertySet* prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue(Symbol(key), value, true);
    return value;
}

Scene* ViewScene(const RenderView& view)
{
    return view.mpScene ? view.mpScene->mpScene : nullptr;
}

// Falls back to 0 when the view has no scene or the scene no frame.
int32_t FrameNumber(const RenderView& view)
{
    return view.mpScene && view.mpScene->mpFrame ? view.mpScene->mpFrame->GetFrameNumber() : 0;
}
} // namespace

// ---------------------------------------------------------------- descriptors

const RenderTargetDesc& RenderTargetDesc::Get(int32_t id)
{
    // An id out of range gets a default descriptor, so callers always have a valid reference.
    static const RenderTargetDesc sNone;
    EnsureTablesBuilt();
    return id >= 0 && id < kRenderTargetBuiltInCount ? sTargets[id] : sNone;
}

PostEffectPassDesc::PostEffectPassDesc() : mRenderState(R3RenderStateBlock::GetDefault())
{
    // The full-screen quad winds clockwise on screen, the side the default block culls; a
    // full-screen pass has no back to cull.
    R3RenderStateBlock::SetRenderStateValue(mRenderState, 4, 0);
}

// Input i goes to program parameter 56 + i. Inputs beyond kMaxInputs are dropped without a sign,
// so a longer row in BuildPasses would lose its last ones.
void PostEffectPassDesc::AddInput(int32_t target, int32_t producer)
{
    if (mInputCount >= kMaxInputs)
        return;
    mInputTargets[mInputCount] = target;
    mInputProducers[mInputCount] = producer;
    ++mInputCount;
}

// The order of the calls gives the target slot, and outputs beyond kMaxOutputs are dropped.
void PostEffectPassDesc::AddOutput(int32_t target)
{
    if (mOutputCount < kMaxOutputs)
        mOutputTargets[mOutputCount++] = target;
}

// Hands out the table row as it stands and does not build the tables, unlike the lookup for
// targets.
const PostEffectPassDesc& PostEffectPassDesc::Get(int32_t pass)
{
    static const PostEffectPassDesc sNone;
    return pass >= 0 && pass < kPassCount ? sPasses[pass] : sNone;
}

// Finds the lowest-numbered other pass that writes the target; for kGlowBlur1x that is 2, although
// 3 writes it too. The answer is -1 for scene targets, which are tested first because some post
// passes write them as well, and for targets no other pass writes.
int32_t PostEffectPassDesc::FindProducer(int32_t pass, int32_t target)
{
    if (target >= 0 && target < kRenderTargetBuiltInCount && sTargets[target].mbSceneTarget)
        return -1;
    for (int32_t other = 0; other < kPassCount; ++other)
    {
        if (other == pass)
            continue;
        for (int32_t i = 0; i < sPasses[other].mOutputCount; ++i)
            if (sPasses[other].mOutputTargets[i] == target)
                return other;
    }
    return -1;
}

// Maps a target to the fixed parameter by which a program can read it directly. Targets 26 to 36
// become 39 to 49, following on from 31 to 38; others, such as kBackBufferRGBM, give -1.
int32_t PostEffectPassDesc::GetTargetParameter(int32_t target)
{
    switch (target)
    {
    case kBackBuffer: return 31;
    case kBackBufferHDR: return 32;
    case kDepthBuffer: return 33;
    case kLinearDepth: return 34;
    case kAlphaMeshLinearDepth: return 35;
    case kGBuffer0: return 36;
    case 5: return 37;
    case kOcclusion: return 38;
    default: break;
    }
    return target >= kDofBlur1x && target <= kNewDofFarV2x ? target + 13 : -1;
}

// ---------------------------------------------------------------- builders

void PostEffectPasses::Build(int32_t level)
{
    // There are two table layouts, so any level other than 1 is built as 0; level 2, for example,
    // gives the tables of level 0.
    level = level == 1 ? 1 : 0;
    sLevel = level;
    sBuiltWithHDR = RenderDevice::SupportsHDRTargets();
    // Targets come first, because the producer search in BuildPasses reads their scene flags.
    BuildTargets(level);
    BuildPasses(level);
}

namespace
{
// A program that holds the tables rebuilds them on every change of the quality level.
[[maybe_unused]] const bool sLevelStepInstalled = (RenderQuality::SetLevelChangeStep(&PostEffectPasses::Build), true);
} // namespace

// The answer is -1 before the first build.
int32_t PostEffectPasses::GetBuiltLevel()
{
    return sLevel;
}

// An unbuilt table counts as level 0 here.
int32_t PostEffectPasses::GetSceneColorTarget()
{
    return sLevel == 1 ? kBackBufferHDR : kBackBufferRGBM;
}

int32_t PostEffectPasses::GetDepthBufferUsage()
{
    if (!PrefBool("FX anti-aliasing"))
        return eRenderTargetUsage_LinearDepth;
    // Quality level 1 decides by itself; at other levels the type preference does, with 0 leading
    // to the last case.
    if (RenderQuality::GetCurQualityLevel() == 1 || PrefInt("FX anti-aliasing Type") != 0)
        return eRenderTargetUsage_WriteOnlyDepthStencil;
    return eRenderTargetUsage_DepthStencil;
}

// Adds one table pass and what it depends on, and reports whether the pass went in. False can mean
// a bad pass number, no cache, a program not ready or an input nobody can make. Producers added
// before a failure stay in the frame.
bool PostEffectPasses::AddPass(RenderView& view, RenderTargetUsage& usage, int32_t pass, const PostEffectParams& params)
{
    if (pass < 0 || pass >= PostEffectPassDesc::kPassCount)
        return false;
    EnsureTablesBuilt();
    const PostEffectPassDesc& desc = sPasses[pass];
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache || desc.mEffect < 0 || desc.mEffect >= kEffectTypeCount)
        return false;
    R3EffectStaticFeatureSet features;
    features.mWords[0] = params.mFeatures[0];
    features.mWords[1] = params.mFeatures[1];
    // Sharp shadows are a dynamic feature: they key the program within the effect's bucket.
    R3EffectDynamicFeatureSet dynamicFeatures;
    Scene* scene = ViewScene(view);
    if (scene && scene->mSettings.GetBool("FX Sharp Shadows Enabled"))
        dynamicFeatures.mWords[0] |= 0x2000u;
    // A program still being built leaves the pass, and whatever needs it, out of this frame; the
    // frame's pending work finishes the build for a later frame.
    RenderFrameUpdateList* updates = view.mpScene && view.mpScene->mpFrame ? view.mpScene->mpFrame->GetUpdates() : nullptr;
    R3EffectCacheProgram* program =
        cache->RequestProgram(updates, static_cast<uint32_t>(FrameNumber(view)), desc.mEffect, features,
                              dynamicFeatures, std::max(0, RenderQuality::GetCurQualityLevel()));
    if (!program)
        return false;
    // The mask tells which parameters the program reads. It decides below which inputs need a
    // producer and which textures are bound.
    R3EffectParameterMask mask;
    int32_t passCount = 0;
    if (!cache->GetProgramInfo(program, mask, passCount) || passCount <= 0)
        return false;

    RenderView* target = &view;
    // The sub view holds the producers as well as the pass. When both flags are set, mbGroup
    // decides the value handed to AddSubView.
    if (params.mbGroup || params.mbGroupResolve)
    {
        RenderView* sub = view.mpScene ? view.mpScene->CreateView(view.mDesc) : nullptr;
        if (!sub)
            return false;
        sub->SetName("Post Effect \"%s\"", R3EffectTables::GetEffectName(desc.mEffect));
        view.AddSubView(!params.mbGroup, sub);
        target = sub;
    }

    // Producers of inputs this frame has not used yet go first.
    PostEffectParams inner = params;
    // Cleared so that producers join this sub view and do not open nested ones.
    inner.mbGroup = inner.mbGroupResolve = false;
    for (int32_t i = 0; i < desc.mInputCount; ++i)
    {
        // An input the program does not read needs no producer. Pass 0 lists kRadialBlur, yet pass
        // 13 is added for it only when the chosen program samples that input.
        if (!mask.Test(kInputParameter + i) || usage.IsUsed(desc.mInputTargets[i]))
            continue;
        // A missing input with no producer ends the recursion with false: it is a target that the
        // frame itself must have drawn before.
        if (desc.mInputProducers[i] == -1 || !AddPass(*target, usage, desc.mInputProducers[i], inner))
            return false;
    }

    // A program may have several passes; each becomes a render pass of its own with one
    // full-screen draw.
    for (int32_t k = 0; k < passCount; ++k)
    {
        const bool last = k == passCount - 1;
        RenderPassDesc rp;
        rp.mKind = 12;
        rp.mStateClass = 2;
        rp.mRequiredKinds = params.mRequiredKinds;
        rp.mDeviceValue = desc.mMode;
        // Earlier passes still write the table's outputs, because the pass after them reads those
        // as its inputs.
        if (params.mbToBackBuffer && last)
        {
            rp.mbBackBuffer = 1;
            rp.mClearColor = RenderDevice::GetBackgroundColor();
        }
        else
        {
            for (int32_t o = 0; o < desc.mOutputCount; ++o)
                rp.mTargets.mSlots[o].mId = desc.mOutputTargets[o];
            rp.mTargets.mDepth = desc.mDepthTarget;
            rp.mClearColor = desc.mClearColor;
            rp.mClearDepth = desc.mClearDepth;
            rp.mClearStencil = desc.mClearStencil;
            rp.mbClearColor = desc.mbClearColor;
            rp.mbClearDepth = desc.mbClearDepth;
            rp.mbClearStencil = desc.mbClearStencil;
            rp.mbUseClearValues = 1;
        }
        rp.mbResolveOnReuse = (k == 0 ? desc.mbResolveFirst : desc.mbResolveLater) ? 1 : 0;
        // Placed after the choice of targets, so that the descriptor's clear flags cannot undo it
        // and it also holds for the back buffer.
        if (k == 0 && params.mbClearFirst)
        {
            rp.mbClearColor = rp.mbClearDepth = rp.mbClearStencil = 1;
            rp.mbUseClearValues = 1;
        }
        RenderPass* added = target->AddPass(rp, usage);
        if (!added)
            return false;
        added->SetName("Post Effect \"%s\", pass %d", R3EffectTables::GetEffectName(desc.mEffect), k);
        DrawCall* draw = added->NewDrawCall();
        if (!draw)
            return false;
        draw->mRenderState = desc.mRenderState;
        DebugDraw::SetFullscreenQuad(*draw);
        draw->mpProgram = program;
        draw->mPass = k;

        // Textures: each later pass reads what the previous one wrote; each bound target is
        // referenced so the pool keeps it for the pass.
        R3EffectParameterTable table;
        // Texture parameters are numbered after the buffer parameters, hence the offset into the
        // table. An entry holds its kind and the target id itself as the handle.
        auto bind = [&](int32_t parameter, int32_t target) {
            table.mEntries[parameter - kEffectBufferCount][0] = R3EffectParameterGroup::eKind_TextureHandle;
            table.mEntries[parameter - kEffectBufferCount][1] =
                static_cast<R3ParameterWord>(static_cast<intptr_t>(target));
            added->AddTargetReference(usage, target);
        };
        for (int32_t i = 0; i < PostEffectPassDesc::kMaxInputs; ++i)
        {
            int32_t input = i < desc.mInputCount ? desc.mInputTargets[i] : -1;
            // From the second pass on, outputs replace the inputs of the same index and the rest
            // stay. Pass 4 reads kGlowBlur1x first and would read kGlowBlur2x in a second pass.
            if (k > 0 && i < desc.mOutputCount)
                input = desc.mOutputTargets[i];
            if (input != -1 && mask.Test(kInputParameter + i))
                bind(kInputParameter + i, input);
        }
        // Targets a program reads by their fixed parameter are bound in addition to the numbered
        // inputs. No producer is run for them, so they must have been drawn by the time the pass
        // runs.
        for (int32_t id = 0; id < kRenderTargetBuiltInCount; ++id)
        {
            const int32_t parameter = PostEffectPassDesc::GetTargetParameter(id);
            if (parameter >= 0 && mask.Test(parameter))
                bind(parameter, id);
        }
        R3EffectParameterMask textures;
        R3EffectParameterTable::GetTypeMask(table, textures);
        // A program that reads no textures keeps its draw without a parameter group.
        if (textures.IsEmpty())
            continue;
        R3EffectParameterGroup* group = draw->mParameters.AddGroup(*added->mpHeap, textures);
        if (!group)
            return false;
        group->BindFromTable(table.mEntries);
    }
    return true;
}

// The blur chain goes into the sub view and the composite into the view itself. The composite is
// asked for only after pass 6 succeeds, so an unfinished blur leaves the scene colour as it was.
void PostEffectPasses::AddGlow(RenderView& view, RenderTargetUsage& usage)
{
    RenderView* sub = view.mpScene ? view.mpScene->CreateView(view.mDesc) : nullptr;
    if (!sub)
        return;
    sub->SetName("Glow");
    view.AddSubView(true, sub);
    if (AddPass(*sub, usage, 6, PostEffectParams()))
        AddPass(view, usage, 1, PostEffectParams());
}

// Collects the final program's features in two words, adds the depth-of-field passes the settings
// call for and ends with pass 0. A blur that cannot be added leaves its bit out, so the final pass
// is still asked for without it. The answer is that of the final pass alone.
bool PostEffectPasses::AddDepthOfFieldAndFinal(RenderView& view, RenderTargetUsage& usage, bool toBackBuffer)
{
    sTrace = DepthOfFieldTrace();
    // Records the passes asked for here, up to 16 and whether or not they succeed. Producers that
    // AddPass brings in itself do not appear.
    auto add = [&](RenderView& into, int32_t pass, const PostEffectParams& params) {
        if (sTrace.mPassCount < 16)
            sTrace.mPasses[sTrace.mPassCount++] = pass;
        return AddPass(into, usage, pass, params);
    };
    Scene* scene = ViewScene(view);
    Camera* camera = view.mDesc.mpCamera;
    // A default camera has no effect settings of its own to offer, so the scene's values count.
    if (view.mbDefaultCamera)
        camera = nullptr;
    // Without a scene both helpers give a neutral value. A true key therefore implies a scene,
    // which the direct use of scene below relies on.
    auto key = [&](const char* name) { return scene ? scene->mSettings.GetBool(name) : false; };
    auto value = [&](const char* name) { return scene ? scene->mSettings.GetFloat(name) : 0.0f; };
    uint32_t a = 0, b = 0;
    if (key("FX Tonemap Enabled"))
    {
        a = 0x80000000u;
        // Type 2 sets bit 2, and its depth-of-field variant adds bit 8. The RGB setting below adds
        // bit 4 and can add the same bit 8, so type 2 with the variant plus plain RGB gives 10 | 4
        // = 14.
        if (scene->mSettings.GetInt("FX Tonemap Type") == 2)
            b = key("FX Tonemap DOF Enabled") ? 10u : 2u;
        else if (value("FX Tonemap Intensity") > 0.01f)
            b = 1;
    }
    if (key("FX Tonemap RGB Enabled"))
        b |= key("FX Tonemap RGB DOF Enabled") ? 12u : 4u;
    // Levels at white 1, black 0 and intensity 1 change nothing, so they do not ask for the
    // feature.
    if (key("FX Levels Enabled") &&
        (value("FX Levels White Point") != 1.0f || value("FX Levels Black Point") != 0.0f || value("FX Levels Intensity") != 1.0f))
        a |= 0x20000000u;
    if (camera && camera->mFXRadialBlurActive)
        a |= 0x40000000u;
    if (key("FX Vignette Tint Enabled"))
        b |= 0x10u;

    if (RenderQuality::IsFeatureEnabled(3))
    {
        const bool legacy = RenderDevice::GetRenderPrefs().mbUseLegacyDOF;
        bool active;
        float far;
        // A camera with its own depth of field overrides the scene's switch and range. In the
        // newer method a near and far maximum that add up to almost nothing turns the effect off;
        // the older one goes by the switch alone.
        if (!camera || !camera->mbDOFEnabled)
        {
            active = key("FX DOF Enabled") && (legacy || value("FX DOF Near Max") + value("FX DOF Far Max") > 1e-6f);
            far = value("FX DOF Far Max");
        }
        else
        {
            far = camera->mDOFFarMax;
            active = legacy || camera->mDOFNearMax + camera->mDOFFarMax > 1e-6f;
        }
        RenderView* sub = view.mpScene ? view.mpScene->CreateView(view.mDesc) : nullptr;
        if (sub)
        {
            sub->SetName("Depth-of-Field");
            view.AddSubView(true, sub);
        }
        // Without a sub view the passes go straight into the view; only the grouping is lost.
        RenderView& dof = sub ? *sub : view;
        if (legacy)
        {
            if (active)
            {
                const float d = std::max(value("FX DOF Near Max"), value("FX DOF Far Max"));
                // A stronger blur takes a deeper chain and has its own feature bit: 0.2 gives pass
                // 10 and bit 32, 0.5 gives pass 11 and bit 64, 0.8 gives pass 12 and bit 128.
                const int32_t pass = d < 0.33f ? 10 : d < 0.66f ? 11 : 12;
                const uint32_t bit = d < 0.33f ? 32u : d < 0.66f ? 64u : 128u;
                if (add(dof, pass, PostEffectParams()))
                    b |= bit;
            }
        }
        else if (active && RenderDevice::SupportsNewDepthOfField())
        {
            // Passes 39 and 40 write the same target. Pass 41 names 39 as its producer, but finds
            // the target in use when 40 ran before it and does not add 39.
            bool ok = add(dof, RenderDevice::SkipsAlphaMeshDepthMerge() ? 39 : 40, PostEffectParams());
            for (int32_t pass = 41; pass <= 43 && ok; ++pass)
                ok = add(dof, pass, PostEffectParams());
            if (ok)
            {
                // A far maximum above 0.5 needs a second far blur. Both of its passes must go in
                // before bit 0x100 is set; a smaller value sets the bit from the first blur alone.
                if (far > 0.5f)
                {
                    // Level 0 takes the pair 46 and 47, other levels 44 and 45; the pairs fill the
                    // same targets.
                    const bool zero = RenderQuality::GetCurQualityLevel() == 0;
                    if (add(dof, zero ? 46 : 44, PostEffectParams()) && add(dof, zero ? 47 : 45, PostEffectParams()))
                        b |= 0x100u;
                }
                else
                    b |= 0x100u;
            }
        }
    }
    PostEffectParams colour;
    colour.mFeatures[0] = a;
    colour.mFeatures[1] = b;
    colour.mbToBackBuffer = toBackBuffer;
    // Copied before the final pass is added, so the trace shows the requested features even when
    // that pass fails.
    sTrace.mFeatures[0] = a;
    sTrace.mFeatures[1] = b;
    return add(view, 0, colour);
}

// The reference is to shared storage that the next AddDepthOfFieldAndFinal resets, so a caller
// that compares two frames must copy it.
const PostEffectPasses::DepthOfFieldTrace& PostEffectPasses::GetLastDepthOfFieldTrace()
{
    return sTrace;
}
