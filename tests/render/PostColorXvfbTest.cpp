/*
 * Runs in two layers: an outer test starts this binary's inner test again under a virtual X
 * display, and the inner test does the work. The inner test opens a window, loads the shader
 * package and takes one list of cached programs through two checks, first asking for each selected
 * pass program, then drawing with the post-process and scene programs while it watches the host
 * log. Last, it renders a textured quad with chosen scene settings and compares the back buffer
 * with a stored picture. The program list, the effect tables and the device are shared by these
 * stages, so setup comes first and teardown last.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <iterator>
#include <vector>

#include "Host/os/HostLog.h"
#include "core/LinearHeap.h"
#include "render/frame/PostEffectPasses.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/ViewPostEffectSettings.h"
#include "scene/Scene.h"
#include "scene/SceneSettings.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

#include "support/PictureCompare.h"
#include "support/XvfbRenderWindow.h"
#include "support/XvfbRun.h"

// The final colour pass under the OpenGL device: the shipped variants compile, and one variant
// (levels, filmic tone map, vignette tint) drawn over the sample checker texture matches
// tests/data/render/post_color_levels_vignette.png.
namespace
{
// Used on both sides: the outer test hands it to the launcher, and the inner test looks for it in
// the environment to know it was started that way.
constexpr const char* kPostColorChildMarker = "ENGINE_TEST_POST_COLOR_XVFB_CHILD";

using namespace testpicture;

// Writes straight into the settings array at the slot found for the key. The lookup result is
// dereferenced at once, so the key must be one that FindSceneKey knows and its slot must belong to
// the float array.
void PostColorSetFloat(Scene& s, const char* key, float v)
{
    s.mSettings.mFloats[FindSceneKey(key)->mSlot] = v;
}

// Counts the set bits from 29 to 40 inclusive, twelve positions, so the result lies between 0 and
// 12. Features outside that range do not affect it.
int32_t PostFeatureCount(const R3EffectStaticFeatureSet& features)
{
    int32_t n = 0;
    for (int32_t bit = 29; bit <= 40; ++bit)
        n += features.Test(bit) ? 1 : 0;
    return n;
}

// Fills the texture from the sample file under the build directory. Returns false if the file
// cannot be opened, the stream does not attach or the serializer reports anything but success.
bool ReadChecker(R3Texture& texture)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    if (!file)
        return false;
    // The whole file is held in a shared vector because the stream reads from this memory instead
    // of from the file.
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)),
                                                        std::istreambuf_iterator<char>());
    void* data = bytes->data();
    MetaStream stream;
    // The last argument is an aliasing shared_ptr: it points at the raw bytes but shares ownership
    // of the vector, so the buffer lives as long as the stream's holder keeps it.
    if (!stream.Attach(CreateBufferStream(ResourceAddress(Symbol("sample_checker.d3dtx"), eResourceScheme_Memory), data,
                                          bytes->size(), std::shared_ptr<void>(bytes, data)),
                       eMetaStreamMode_Read, nullptr))
        return false;
    return MetaSerialize::SerializeObject(stream, &texture, GetMetaClassDescription<R3Texture>()) == eMetaOp_Succeed;
}
} // namespace

// The filter matches only the inner suite, whose name differs from this one, so the child process
// does not start this test again. The last argument is a LeakSanitizer suppression for the D-Bus
// library.
TEST(PostColorXvfb, VariantsCompileAndALevelsVignetteFrameMatchesTheReference)
{
    RUN_INNER_UNDER_XVFB(kPostColorChildMarker, "PostColorXvfbInner.*", "leak:libdbus-1.so\n");
}

TEST(PostColorXvfbInner, VariantsAndPicture)
{
    // A plain run of the whole binary also reaches this test, so without the marker it skips
    // before it tries to open a window.
    if (!std::getenv(kPostColorChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by PostColorXvfb";
    XvfbRenderWindow xw;
    // A fatal assertion inside a helper only returns from that helper. The wrapper makes this test
    // stop too, so nothing later runs without a window.
    ASSERT_NO_FATAL_FAILURE(xw.Open("post colour test", Color(0.0f, 0.3f, 0.0f, 1.0f)));
    R3EffectTables::Initialize();
    PostEffectPasses::Build(0);
    CreateBuiltInResources();
    ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
    R3EffectCache* cache = R3EffectCache::Get();
    const int32_t postColor = R3EffectTables::FindEffect("FX_PostColor");

    // Every variant with at most two colour features, and every one with six or more, compiles
    // and links (together they cover each feature's code and the ones that share helpers).
    std::vector<R3EffectCacheProgram*> programs;
    // The list holds raw pointers and is reused by all the loops below, so the cache must not be
    // shut down until they are done.
    cache->GetPrograms(programs);
    int32_t compiled = 0;
    for (R3EffectCacheProgram* program : programs)
    {
        if (!program->mpBucket || program->mpBucket->mEffectType != postColor)
            continue;
        const int32_t n = PostFeatureCount(program->mpBucket->mStaticFeatures);
        // Counts of 3, 4 and 5 are passed over: a program with 2 features or with 6 is compiled,
        // one with 4 is not.
        if (n > 2 && n < 6)
            continue;
        EXPECT_NE(cache->GetPassProgram(program, 0), nullptr) << R3EffectTables::GetEffectName(postColor) << " with "
                                                               << n << " features";
        ++compiled;
    }
    // Without this, a package holding no matching program would pass, since the loop would have
    // checked nothing.
    EXPECT_GT(compiled, 0);
    // Every other post-effect program of the package compiles and links at both quality levels.
    const char* const kPostEffects[] = {
        "FX_RadialBlur", "FX_CreateBufferRGBM", "FX_Copy", "FX_Null", "FX_GlowPrepare", "FX_Glow", "FX_GaussianBlur",
        "FX_GaussianBlur_Glow", "FX_GaussianBlur_Outline", "FX_DepthOfFieldPrepare", "FX_NewDepthOfFieldPrepare",
        "FX_NewDepthOfFieldPrepareHalf", "FX_NewDepthOfFieldPrepareAndMerge", "FX_DepthOfFieldBlurH1x",
        "FX_DepthOfFieldBlurV1x", "FX_DepthOfFieldBlurH2x2", "FX_DepthOfFieldBlurV2x2", "FX_DepthOfFieldBlurH2x4",
        "FX_DepthOfFieldBlurV2x4", "FX_MotionBlur", "FX_FXAA", "FX_SMAA_EdgeDetect", "FX_SMAA_BlendWeight", "FX_SMAA_Final",
        "FX_CreateLinearDepth", "FX_LinearDownSampleDepth", "FX_DownSampleDepth", "FX_OcclusionFilter", "FX_CompositeAlpha",
        "FX_CompositeQuarter", "FX_CreateOutlineSrc", "FX_CreateOutlineSrcQuarter", "FX_CreateOutline", "FX_BlurUp",
        "FX_BrushOutline", "FX_BrushOutline_Simple", "FX_BrushOffsetApply", "FX_BrushOutlineBlurPrepare",
        "FX_BrushOutlineBlur", "DirectionalLightShadow", "DirectionalLightShadow_High", "ProjectedTextureShadow",
        "ProjectedTextureColor"};
    // The mesh effect's variants (skinning, lighting, shadow, fog, alpha test) and the shadow casters' effect
    // compile and link as well.
    const char* const kSceneEffects[] = {"Mesh", "SceneShadowMap"};
    for (const char* name : kSceneEffects)
    {
        const int32_t type = R3EffectTables::FindEffect(name);
        // A negative index means the name is unknown. Stopping here separates a missing effect
        // from one that has no programs.
        ASSERT_GE(type, 0) << name;
        int32_t variants = 0;
        for (R3EffectCacheProgram* program : programs)
            if (program->mpBucket && program->mpBucket->mEffectType == type)
            {
                EXPECT_NE(cache->GetPassProgram(program, 0), nullptr) << name;
                ++variants;
            }
        // Four is two skinning states times two quality levels. It is a lower bound because the
        // other features multiply the count further.
        EXPECT_GE(variants, 4) << name << " with and without skinning at both quality levels";
    }
    // The shadow effects and the occlusion filter are built in every combination of the dynamic
    // features the deferred lights and the post passes key them by; the rest have one program.
    auto VariantsOf = [](const std::string& name) {
        // Gives the number of programs per quality level, two to the power of the independent
        // switches: three switches give 8, two give 4, one gives 2, none gives 1.
        if (name == "DirectionalLightShadow" || name == "DirectionalLightShadow_High")
            return 8; // hardware compare, sharp shadows, linear depth fetch
        if (name == "ProjectedTextureShadow")
            return 4; // sharp shadows, linear depth fetch
        if (name == "ProjectedTextureColor" || name == "FX_OcclusionFilter")
            return 2; // linear depth fetch; sharp shadows
        return 1;
    };
    for (const char* name : kPostEffects)
    {
        const int32_t type = R3EffectTables::FindEffect(name);
        ASSERT_GE(type, 0) << name;
        int32_t variants = 0;
        bool level[2] = {false, false};
        for (R3EffectCacheProgram* program : programs)
        {
            if (program->mpBucket && program->mpBucket->mEffectType == type)
            {
                EXPECT_NE(cache->GetPassProgram(program, 0), nullptr) << name;
                ++variants;
                // Maps quality level 0 to the first flag and any other level to the second, so the
                // index stays within the two entries.
                level[program->mpBucket->mQualityLevel != 0] = true;
            }
        }
        EXPECT_TRUE(level[0] && level[1]) << name << " is in the package at both quality levels";
        // The match is exact, so a missing or an extra program fails: ProjectedTextureShadow needs
        // 2 * 4 = 8 programs, FX_Copy needs 2 * 1 = 2.
        EXPECT_EQ(variants, 2 * VariantsOf(name)) << name;
    }
    // ...and links: one frame draws the full-screen quad with each of them (the OpenGL device
    // links a program at its first draw and reports a failure on the host log).
    {
        // The log sink below captures nothing, so it can only reach variables with static storage.
        static int sFailures = 0;
        static std::string sFirstFailure;
        // Statics outlive the test body, so the count is cleared in case the test is repeated in
        // the same process.
        sFailures = 0;
        Host::SetHostLogSink([](const char* line) {
            if (std::strstr(line, "does not link") || std::strstr(line, "does not compile"))
            {
                // The old value is 0 only for the first matching line, so the text kept is the
                // first failure while the count goes on rising.
                if (sFailures++ == 0)
                    sFirstFailure = line;
            }
        });
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, 1);
        RenderFrame frame(&heap, 1, &updates);
        RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
        ASSERT_NE(view, nullptr);
        RenderTargetUsage usage;
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        RenderPass* pass = view->AddPass(desc, usage);
        ASSERT_NE(pass, nullptr);
        int32_t drawn = 0;
        // The scene effects join the list so that their programs are linked by a draw as well.
        std::vector<const char*> names(std::begin(kPostEffects), std::end(kPostEffects));
        names.insert(names.end(), std::begin(kSceneEffects), std::end(kSceneEffects));
        for (const char* name : names)
        {
            const int32_t type = R3EffectTables::FindEffect(name);
            for (R3EffectCacheProgram* program : programs)
            {
                if (!program->mpBucket || program->mpBucket->mEffectType != type)
                    continue;
                DrawCall* draw = pass->NewDrawCall();
                ASSERT_NE(draw, nullptr);
                // All the draws share one state and one quad; only the program differs. The
                // resulting picture is not examined, just the draw count and the log.
                draw->mRenderState = PostEffectPassDesc::Get(0).mRenderState;
                DebugDraw::SetFullscreenQuad(*draw);
                draw->mpProgram = program;
                draw->mPass = 0;
                ++drawn;
            }
        }
        frame.FinishBuild(usage);
        ASSERT_TRUE(frame.Execute(nullptr));
        // Shows that each queued draw was executed. If some were dropped, their programs would
        // never link and a clean log would prove nothing.
        EXPECT_EQ(frame.GetLastDrawCount(), drawn);
        frame.Release();
        // The sink is removed once the frame has executed, so later log lines no longer change the
        // count.
        Host::SetHostLogSink(nullptr);
        EXPECT_EQ(sFailures, 0) << sFirstFailure;
    }

    // Held by pointer so that it can be destroyed explicitly during teardown, before the device
    // resources go.
    auto checker = std::make_unique<R3Texture>();
    ASSERT_TRUE(ReadChecker(*checker));
    R3EffectFeatureSet features;
    for (const char* name : {"POST_LEVELS", "POST_TONEMAP", "POST_TONEMAP_FILMIC", "POST_VIGNETTE_TINT"})
        features.Set(R3EffectTables::FindFeature(name));
    // The low quality level's variant: its input is plain colour, not RGBM.
    R3EffectCacheProgram* program = cache->GetProgramForEffect(nullptr, 1, postColor, R3EffectTables::ToStaticFeatures(features),
                                                               R3EffectDynamicFeatureSet(), 1);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(cache->GetPassProgram(program, 0), nullptr);

    Scene scene;
    PostColorSetFloat(scene, "FX Levels Black Point", 0.1f);
    PostColorSetFloat(scene, "FX Levels White Point", 0.8f);
    PostColorSetFloat(scene, "FX Levels Intensity", 0.7f);
    PostColorSetFloat(scene, "FX Tonemap White Point", 1.0f);
    PostColorSetFloat(scene, "FX Tonemap Filmic Pivot", 0.4f);
    PostColorSetFloat(scene, "FX Tonemap Filmic Shoulder Intensity", 0.6f);
    PostColorSetFloat(scene, "FX Tonemap Filmic Toe Intensity", 0.5f);
    // Colours live in their own array, so this key's slot indexes mColors and cannot go through
    // the float helper.
    scene.mSettings.mColors[FindSceneKey("FX Vignette Tint")->mSlot] = Color(0.9f, 0.2f, 0.1f, 1.0f);
    PostColorSetFloat(scene, "FX Vignette Center", 0.35f);
    PostColorSetFloat(scene, "FX Vignette Corners", 1.0f);
    PostColorSetFloat(scene, "FX Vignette Falloff", 1.5f);

    int32_t width = 0, height = 0;
    RenderDevice::GetWindowResolution(width, height);
    // Both rounds build the same draw from scratch with a fresh heap, update list and frame, so
    // the final picture should not depend on which round is read back.
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
    {
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, frameNumber);
        RenderFrame frame(&heap, frameNumber, &updates);
        RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
        ASSERT_NE(view, nullptr);
        RenderTargetUsage usage;
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        desc.mbClearColor = desc.mbClearDepth = desc.mbClearStencil = 1;
        RenderPass* pass = view->AddPass(desc, usage);
        ASSERT_NE(pass, nullptr);
        R3EffectParameterMask mask;
        // The group is created from this mask, so the two indices set here must be the same ones
        // used below for the data block and the texture.
        mask.Set(12);
        mask.Set(56);
        R3EffectParameterGroupList groups;
        R3EffectParameterGroup* group = groups.AddGroup(heap, mask);
        ASSERT_NE(group, nullptr);
        ViewPostEffectSettings settings;
        // Apart from the window size, the inputs are constants, the 1/60 included, so the computed
        // block does not vary with the clock.
        settings.Gather(&scene, nullptr, width, height, width, height, 1, false, 1.0f / 60.0f);
        ComputePostEffectBlock(settings, group->GetData(12));
        // The group is given a raw pointer, so the texture must outlive the frame; it is reset
        // only after the loop.
        group->SetTexture(56, checker.get());
        // Registers the texture with this frame's update list. It has to come before Process,
        // which works through that list.
        R3Texture::RecordUse(checker.get(), 2, 0.0f, &updates);
        DrawCall* draw = pass->NewDrawCall(groups);
        ASSERT_NE(draw, nullptr);
        // As the post-effect pass builder draws: the final colour pass's state, the full-screen quad.
        draw->mRenderState = PostEffectPassDesc::Get(0).mRenderState;
        DebugDraw::SetFullscreenQuad(*draw);
        draw->mpProgram = program;
        draw->mPass = 0;
        frame.FinishBuild(usage);
        int32_t needed[2] = {};
        // Pending updates must be reported done before the frame executes; any other result ends
        // the test here instead of comparing a picture drawn without its texture.
        ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        ASSERT_TRUE(frame.Execute(nullptr));
        EXPECT_EQ(frame.GetLastDrawCount(), 1);
        RenderDevice::Present();
        frame.Release();
    }
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "post_color_levels_vignette.png");
    // A negative result signals that no reference fits. It needs its own check, because a value
    // such as -1 would satisfy the upper limit below.
    EXPECT_GE(worst, 0) << "no reference of this size";
    // Leaves room for small rendering differences: a worst difference of 8 passes, 9 fails.
    EXPECT_LE(worst, 8);

    // Teardown goes from the users to what they depend on: the texture, the built-in resources and
    // the effect cache are released while the window is still open.
    checker.reset();
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
    xw.Close();
}
