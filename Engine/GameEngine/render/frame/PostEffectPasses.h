#pragma once
// The 40 built-in render targets (name, format class, clear values, size relative to the game
// viewport) and the 48 post-effect passes (an effect with its input targets and their
// producing passes, its outputs and fixed settings), rebuilt for each quality level; and the
// builders that add a post effect, with the passes producing its inputs, to a view.
#include <cstdint>

#include "core/Color.h"
#include "render/device/R3RenderStateBlock.h"

class RenderView;
struct RenderTargetUsage;

struct RenderTargetDesc
{
    const char* mpName = nullptr;
    int32_t mUsage = 0;
    bool mbSceneTarget = false;
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mClearDepth = 1.0f;
    int32_t mClearStencil = 0;
    float mWidthFactor = 1.0f;
    float mHeightFactor = 1.0f;

    // The descriptor of a built-in id (0-39); an empty one otherwise.
    static const RenderTargetDesc& Get(int32_t id);
};

struct PostEffectPassDesc
{
    static constexpr int32_t kPassCount = 48;
    static constexpr int32_t kMaxInputs = 8;
    static constexpr int32_t kMaxOutputs = 4;
    static constexpr int32_t kNoEffect = 64;

    int32_t mEffect = kNoEffect;
    int32_t mInputProducers[kMaxInputs] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t mInputTargets[kMaxInputs] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t mOutputTargets[kMaxOutputs] = {-1, -1, -1, -1};
    int32_t mDepthTarget = -1;
    int32_t mInputCount = 0;
    int32_t mOutputCount = 0;
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mClearDepth = 1.0f;
    int32_t mClearStencil = 0;
    bool mbClearColor = false;
    bool mbClearDepth = false;
    bool mbClearStencil = false;
    R3RenderStateBlock mRenderState;
    int32_t mMode = 0;
    bool mbResolveFirst = true;
    bool mbResolveLater = true;

    PostEffectPassDesc();
    void AddInput(int32_t target, int32_t producer = -1);
    void AddOutput(int32_t target);

    // Descriptor of pass 0-47; an empty one otherwise.
    static const PostEffectPassDesc& Get(int32_t pass);
    // The first other pass, in id order, that writes the target; -1 for scene targets or none.
    static int32_t FindProducer(int32_t pass, int32_t target);
    // The fixed texture parameter through which every post effect may read the target, or -1.
    static int32_t GetTargetParameter(int32_t target);
};

struct PostEffectParams
{
    // The effect's variant bits: the two words of its static feature set.
    uint32_t mFeatures[2] = {0, 0};
    uint32_t mRequiredKinds = 0;
    bool mbToBackBuffer = false;
    bool mbGroup = false;
    bool mbGroupResolve = false;
    bool mbClearFirst = false;
};

namespace PostEffectPasses
{
// Rebuilds both tables for quality level 0 or 1 (the pass table is default until the first
// build; the render start-up and every level change build it).
void Build(int32_t level);
int32_t GetBuiltLevel();
// The scene colour target post effects work on: RGBM at level 0, HDR at level 1.
int32_t GetSceneColorTarget();
int32_t GetDepthBufferUsage();
// Adds the pass (its producers first, when their outputs are not yet used this frame); false
// when its program is not ready or any producer failed.
bool AddPass(RenderView& view, RenderTargetUsage& usage, int32_t pass, const PostEffectParams& params);
void AddGlow(RenderView& view, RenderTargetUsage& usage);
bool AddDepthOfFieldAndFinal(RenderView& view, RenderTargetUsage& usage, bool toBackBuffer);
// What the last AddDepthOfFieldAndFinal did (for tests): the passes it asked for, in order,
// and the final pass's feature words.
struct DepthOfFieldTrace
{
    int32_t mPasses[16] = {};
    int32_t mPassCount = 0;
    uint32_t mFeatures[2] = {0, 0};
};
const DepthOfFieldTrace& GetLastDepthOfFieldTrace();
} // namespace PostEffectPasses
