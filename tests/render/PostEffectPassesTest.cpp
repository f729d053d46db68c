// Render-target descriptors, the post-effect pass table and the builders that add post effects
// with the passes producing their inputs, on the recording device with a package of stand-in
// programs (each reads every input).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "platform/EngineLife.h"
#include "render/frame/PostEffectPasses.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Scene.h"
#include "scene/SceneSettings.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

namespace
{
// Writes straight into the settings array, at the slot the key table gives for the name. An
// unknown key records a fatal failure and returns before the null pointer is read, but the ASSERT
// leaves only this helper: the calling test carries on with the setting unchanged.
void SetSetting(Scene& scene, const char* key, float value)
{
    const SceneKeyDesc* desc = FindSceneKey(key);
    ASSERT_NE(desc, nullptr) << key;
    scene.mSettings.mFloats[desc->mSlot] = value;
}

// The value's type picks the overload, and with it the array written. Float settings therefore
// need an f suffix: a plain 0.2 is a double, which converts equally well to float and to bool, so
// the call would be ambiguous.
void SetSetting(Scene& scene, const char* key, bool value)
{
    const SceneKeyDesc* desc = FindSceneKey(key);
    ASSERT_NE(desc, nullptr) << key;
    scene.mSettings.mBools[desc->mSlot] = value;
}

// Counts passes by exact name, descending into sub-views, so a total does not tell which view
// holds the pass. The name includes the pass index: "pass 0" and "pass 1" of one effect are
// counted apart.
int CountPasses(const RenderView* view, const std::string& name)
{
    int n = 0;
    for (const RenderViewChild* c = view->mpFirstChild; c; c = c->mpNext)
    {
        // Child kind 1 is a link to another view; any other kind is cast to a pass without a
        // further check. The pass name must not be null, since it is compared with a std::string.
        if (c->mChildKind == 1)
            n += CountPasses(static_cast<const RenderViewLink*>(c)->mpView, name);
        else if (name == static_cast<const RenderPass*>(c)->mpName)
            ++n;
    }
    return n;
}

// Gives each test a recording device, tables built for quality level 1 and an empty view whose
// scene settings it can edit. A test loads the programs it needs, counts the targets that earlier
// scene passes would have used, then adds post effects to mView.
class PostEffectPassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // A fatal failure in here ends SetUp at this line, leaving mFrame null for TearDown to
        // find.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
        RenderQuality::Create();
        RenderQuality::SetCurQualityLevel(1);
        // Pins the tables to level 1 whatever level was current before, because setting a level
        // that is already current does not rebuild them.
        PostEffectPasses::Build(1);
        mFrame = std::make_unique<RenderFrame>(&mHeap, 1, &mUpdates);
        mRenderScene = mFrame->AddBareScene();
        // The frame's bare scene gets the fixture's Scene, so that what SetSetting writes is seen
        // when passes are added. The sharp-shadow test depends on this link.
        mRenderScene->mpScene = &mScene;
        mView = mFrame->AddView(mRenderScene, RenderViewDesc());
    }
    void TearDown() override
    {
        // SetUp may have stopped before the frame was made.
        if (mFrame)
            mFrame->Release();
        // This preference lives in the device's shared state, not in the fixture. The legacy
        // depth-of-field test switches it on, and without the reset later tests could take the
        // legacy path.
        RenderDevice::GetRenderPrefs().mbUseLegacyDOF = false;
        // The effect cache goes before the device its programs were made on. The job-built program
        // test has already shut the cache down by the time it gets here, so this is a second call
        // there.
        R3EffectCache::Shutdown();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
    }

    // Stand-in programs of the effect types, at both quality levels, reading every input.
    void LoadPrograms(std::initializer_list<int32_t> types, int32_t passes = 1)
    {
        R3EffectParameterMask inputs;
        for (int32_t id = 56; id < 64; ++id)
            inputs.Set(id);
        testsupport::StandInPrograms programs(types);
        programs.mPasses = passes;
        programs.mpPixelMask = &inputs;
        ASSERT_NO_FATAL_FAILURE(testsupport::LoadStandInPackage("post", programs));
    }

    // Declaration order matters: the update list takes the heap's address, and members are
    // destroyed in reverse, so the frame goes before the update list and the list before the heap.
    LinearHeap mHeap;
    RenderFrameUpdateList mUpdates{&mHeap, 1};
    std::unique_ptr<RenderFrame> mFrame;
    RenderScene* mRenderScene = nullptr;
    RenderView* mView = nullptr;
    // Use counts per target id, shared by the AddPass calls of one test. A scene target with no
    // use counts as never written, so tests count the inputs that scene passes would have
    // produced.
    RenderTargetUsage mUsage;
    Scene mScene;
};
} // namespace

TEST_F(PostEffectPassesTest, TargetDescriptorsFollowTheQualityLevel)
{
    struct Case
    {
        int32_t level;
        int32_t id;
        float width;
        float height;
        int32_t usage;
    };
    // Pairs of rows with the same id show what the level changes. Target 31 is a quarter wide at
    // level 1 and half wide at level 0 with the same height factor; target 7 keeps its full size
    // but changes usage from 9 to 10.
    const Case cases[] = {{1, 31, 0.25f, 0.5f, 1}, {0, 31, 0.5f, 0.5f, 1},  {1, 32, 0.25f, 0.25f, 1},
                          {1, 35, 0.25f, 0.25f, 1}, {0, 35, 0.25f, 0.5f, 1}, {0, 7, 1.0f, 1.0f, 10},
                          {1, 7, 1.0f, 1.0f, 9},    {1, 15, 0.5f, 0.5f, 9},  {0, 19, 0.0625f, 0.0625f, 1},
                          {0, 20, 1.0f, 1.0f, 8}};
    for (const Case& c : cases)
    {
        // The descriptors are one global table that each build replaces, so every row builds its
        // own level before looking anything up.
        PostEffectPasses::Build(c.level);
        const RenderTargetDesc& d = RenderTargetDesc::Get(c.id);
        EXPECT_FLOAT_EQ(d.mWidthFactor, c.width) << c.id << " at " << c.level;
        EXPECT_FLOAT_EQ(d.mHeightFactor, c.height) << c.id << " at " << c.level;
        EXPECT_EQ(d.mUsage, c.usage) << c.id << " at " << c.level;
    }
    // These checks read the tables left by the last row, which are those of level 0.
    EXPECT_STREQ(RenderTargetDesc::Get(31).mpName, "eRenderTargetID_NewDofNearH");
    EXPECT_TRUE(RenderTargetDesc::Get(0).mbSceneTarget);
    EXPECT_FALSE(RenderTargetDesc::Get(9).mbSceneTarget);
    EXPECT_TRUE(RenderTargetDesc::Get(11).mClearColor == Color(0, 0, 0, 1));
    // An id without a named target still yields a descriptor, recognisable by its null name.
    EXPECT_EQ(RenderTargetDesc::Get(40).mpName, nullptr);
}

TEST_F(PostEffectPassesTest, AQualityLevelChangeRebuildsTheTablesAndTheSameLevelDoesNot)
{
    // Each step: a level built by hand (-1 none), the level then made current, the built level.
    struct Step
    {
        int32_t built;
        int32_t current;
        int32_t expected;
    };
    // The rows depend on their order, since each starts from the level the previous one left
    // current; SetUp leaves level 1. In the third row, tables built by hand for 0 stay at 0
    // because level 1 is already current. In the fourth, going from 1 to 0 is a real change and
    // rebuilds.
    const Step steps[] = {{-1, 0, 0}, {-1, 1, 1}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 1}};
    for (const Step& s : steps)
    {
        if (s.built >= 0)
            PostEffectPasses::Build(s.built);
        // The new level is compared with the current level, not with the level the tables were
        // built for, so a manual build can remain out of step with the current level.
        RenderQuality::SetCurQualityLevel(s.current);
        EXPECT_EQ(PostEffectPasses::GetBuiltLevel(), s.expected) << "built " << s.built << ", current " << s.current;
    }
    EXPECT_EQ(PostEffectPassDesc::Get(0).mInputTargets[0], 1) << "the level 1 table is the one in use";
}

TEST_F(PostEffectPassesTest, ThePassTableFillsProducersAndNamesTargetParameters)
{
    PostEffectPasses::Build(0);
    const PostEffectPassDesc& glow = PostEffectPassDesc::Get(1);
    EXPECT_EQ(glow.mEffect, 15);
    ASSERT_EQ(glow.mInputCount, 5);
    EXPECT_EQ(glow.mInputTargets[0], 2) << "the scene colour at level 0 is RGBM";
    EXPECT_EQ(glow.mInputProducers[0], -1) << "a scene target has no producer";
    // Producers are pass ids, found by looking up which pass writes the input's target: pass 2 for
    // the second input, pass 6 for the fifth.
    EXPECT_EQ(glow.mInputProducers[1], 2);
    EXPECT_EQ(glow.mInputProducers[4], 6);
    EXPECT_EQ(PostEffectPassDesc::Get(20).mDepthTarget, 3);
    EXPECT_FALSE(PostEffectPassDesc::Get(20).mbResolveFirst);
    // The arguments are the asking pass and the target wanted. Target 21 has more than one writer:
    // pass 3 is given pass 2, while pass 2 asking for the same target is given pass 3. Target 0
    // belongs to the scene, so the answer is -1.
    EXPECT_EQ(PostEffectPassDesc::FindProducer(3, 21), 2);
    EXPECT_EQ(PostEffectPassDesc::FindProducer(2, 21), 3) << "never the pass itself";
    EXPECT_EQ(PostEffectPassDesc::FindProducer(0, 0), -1);
    const PostEffectPassDesc& prepare = PostEffectPassDesc::Get(34);
    EXPECT_EQ(prepare.mMode, 1);
    EXPECT_EQ(prepare.mClearStencil, 128);
    EXPECT_EQ(prepare.mRenderState.GetField(18), 1u);
    EXPECT_EQ(prepare.mRenderState.GetField(25), 128u);
    EXPECT_EQ(PostEffectPassDesc::Get(35).mMode, 2);
    EXPECT_EQ(PostEffectPassDesc::Get(0).mRenderState.GetField(4), 0u) << "the full-screen quad is never culled";
    EXPECT_EQ(prepare.mRenderState.GetField(4), 0u);
    EXPECT_EQ(PostEffectPassDesc::Get(48).mEffect, PostEffectPassDesc::kNoEffect);
    // The glow and prepare references were taken from the level 0 tables. From here on descriptors
    // are fetched again, because this build refills the tables.
    PostEffectPasses::Build(1);
    EXPECT_EQ(PostEffectPassDesc::Get(0).mInputTargets[0], 1) << "HDR at level 1";
    EXPECT_EQ(PostEffectPassDesc::Get(20).mDepthTarget, -1);
    struct Case
    {
        int32_t target;
        int32_t parameter;
    };
    // The parameter ids follow neither the order of the target ids nor one unbroken range: target
    // 7 maps to 34, target 4 to 36, and target 36 jumps to 49. A target without a parameter of its
    // own gives -1.
    for (const Case& c : {Case{0, 31}, Case{1, 32}, Case{3, 33}, Case{7, 34}, Case{8, 35}, Case{4, 36}, Case{5, 37},
                          Case{10, 38}, Case{26, 39}, Case{36, 49}, Case{25, -1}, Case{2, -1}, Case{37, -1}})
        EXPECT_EQ(PostEffectPassDesc::GetTargetParameter(c.target), c.parameter) << c.target;
}

TEST_F(PostEffectPassesTest, PassMinusOneIsRefusedAndAddsNothing)
{
    // A program is loaded so that the refusal comes from the pass id and not from an empty
    // package.
    LoadPrograms({35});
    EXPECT_FALSE(PostEffectPasses::AddPass(*mView, mUsage, -1, PostEffectParams()));
    EXPECT_EQ(mView->mChildCount, 0);
}

TEST_F(PostEffectPassesTest, AnInputNoScenePassUsedFailsThePassAndAUsedOneIsBound)
{
    LoadPrograms({35});
    // Pass 19 reads target 0, a scene target. It has no producer that could be added to fill it,
    // so with a use count of zero the pass fails and the view stays empty.
    EXPECT_FALSE(PostEffectPasses::AddPass(*mView, mUsage, 19, PostEffectParams()));
    EXPECT_EQ(mView->mChildCount, 0);
    mUsage.Count(0);
    ASSERT_TRUE(PostEffectPasses::AddPass(*mView, mUsage, 19, PostEffectParams()));
    ASSERT_EQ(mView->mChildCount, 1);
    const RenderPass* pass = static_cast<const RenderPass*>(mView->mpFirstChild);
    EXPECT_STREQ(pass->mpName, "Post Effect \"FX_Copy\", pass 0");
    EXPECT_EQ(pass->mDesc.mKind, 12);
    EXPECT_EQ(pass->mDesc.mStateClass, 2);
    EXPECT_EQ(pass->mDesc.mTargets.mSlots[0].mId, 0);
    ASSERT_EQ(pass->mDrawCount, 1);
    EXPECT_NE(pass->mpFirstDraw->mpProgram, nullptr);
    // Two triangles make the full-screen quad.
    EXPECT_EQ(pass->mpFirstDraw->mPrimitiveCount, 2);
    // The three are the test's own Count, the pass reading target 0 and the pass writing it. The
    // check is a lower bound, so further uses do not break it.
    EXPECT_GE(mUsage.mUses[0], 3) << "the input reference and the output count as uses";
}

TEST_F(PostEffectPassesTest, AMissingProgramFailsThePass)
{
    // The one loaded program belongs to another effect than pass 18's, so the failure comes from
    // the program lookup even though target 0 is counted.
    LoadPrograms({35});
    mUsage.Count(0);
    EXPECT_FALSE(PostEffectPasses::AddPass(*mView, mUsage, 18, PostEffectParams())) << "no FX_FXAA program";
}

TEST_F(PostEffectPassesTest, SharedProducersRunOnce)
{
    LoadPrograms({38, 51, 39, 40, 41});
    // The scene colour target depends on the quality level, 1 at level 1 and 2 at level 0, so it
    // is asked for instead of being written as a number.
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    ASSERT_TRUE(PostEffectPasses::AddPass(*mView, mUsage, 31, PostEffectParams()));
    // The second request shares the usage counts and the view with the first. Producers that
    // already ran have their outputs counted as used, so they are not added again, and each name
    // below must appear once.
    ASSERT_TRUE(PostEffectPasses::AddPass(*mView, mUsage, 32, PostEffectParams()));
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_CreateOutline\", pass 0"), 1);
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_CreateOutlineSrc\", pass 0"), 1);
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_BrushOutline\", pass 0"), 1);
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_BrushOutline_Simple\", pass 0"), 1);
}

TEST_F(PostEffectPassesTest, AMultiPassEffectNamesEachPassAndLaterPassesRenderIntoTheBackBufferWhenAsked)
{
    LoadPrograms({35}, 2);
    mUsage.Count(0);
    PostEffectParams params;
    // The flag is set for the whole effect, yet the first pass must keep its normal target: only
    // the last pass may go to the back buffer.
    params.mbToBackBuffer = true;
    ASSERT_TRUE(PostEffectPasses::AddPass(*mView, mUsage, 19, params));
    ASSERT_EQ(mView->mChildCount, 2);
    const RenderPass* first = static_cast<const RenderPass*>(mView->mpFirstChild);
    const RenderPass* second = static_cast<const RenderPass*>(first->mpNext);
    EXPECT_STREQ(second->mpName, "Post Effect \"FX_Copy\", pass 1");
    EXPECT_EQ(first->mDesc.mbBackBuffer, 0);
    EXPECT_EQ(second->mDesc.mbBackBuffer, 1) << "only the last pass";
    EXPECT_EQ(second->mpFirstDraw->mPass, 1);
}

// A program built by jobs leaves its pass out of the frame that asks for it, and so every pass
// that needs it: the final colour pass waits for its own program, then for its radial-blur
// producer's. Each frame waits for the builds it started once, so the next one has them.
TEST_F(PostEffectPassesTest, AProgramStillBuildingLeavesItsPassOutOfThatFrameAndTheNextFrameHasIt)
{
    // No other test in this fixture starts the scheduler or the platform device, and there a
    // program is ready within the AddPass call that asks for it. Both are started before the
    // package is loaded, so that builds run as jobs here.
    JobScheduler::Initialize();
    RenderDevice::InitPlatformDevice();
    LoadPrograms({22, 24});
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    struct Step
    {
        const char* what;
        bool newFrame; // the frame before is drawn first, waiting for its pending work
        bool added;
        int32_t jobs;     // build jobs the frame waits for
        int32_t composed; // final colour passes in the view so far
        int32_t blurred;  // radial-blur passes in the view so far
    };
    // The builds come one after the other because AddPass gives up at the first program that is
    // not ready. Frame one starts the final pass's build, frame two gets past it and starts the
    // producer's, and frame three starts nothing and adds both passes.
    const Step steps[] = {
        // (A second request in the same frame is answered by the build's state then: a build
        // that has ended meanwhile serves it, so what it sees depends on the job's speed.)
        {"the frame that starts the final pass's build", false, false, 1, 0, 0},
        {"the next frame: the producer's build starts", true, false, 1, 0, 0},
        {"the frame after: both built", true, true, 0, 1, 1},
    };
    int32_t needed[2] = {0, 0};
    for (const Step& s : steps)
    {
        if (s.newFrame)
        {
            // Waiting completes the pending build, and Finish then clears the list. That is why
            // the second step expects one upload and not two.
            EXPECT_EQ(mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done)
                << s.what;
            mUpdates.Finish();
        }
        EXPECT_EQ(PostEffectPasses::AddPass(*mView, mUsage, 0, PostEffectParams()), s.added) << s.what;
        EXPECT_EQ(mUpdates.GetUploadCount(), s.jobs) << s.what;
        // The view is never emptied between steps, so these counts are running totals. Zero in the
        // first two steps shows that a failed request leaves no partial chain behind.
        EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_PostColor\", pass 0"), s.composed) << s.what;
        EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_RadialBlur\", pass 0"), s.blurred) << s.what;
    }
    EXPECT_EQ(mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
    mUpdates.Finish();
    // Programs are released while the platform device still exists, and the scheduler stops last,
    // after everything that could use it.
    R3EffectCache::Shutdown();
    RenderDevice::DestroyPlatformDevice();
    JobScheduler::Shutdown();
}

TEST_F(PostEffectPassesTest, LegacyDepthOfFieldTakesTheLargerMaximum)
{
    LoadPrograms({16, 17, 22, 24});
    RenderDevice::GetRenderPrefs().mbUseLegacyDOF = true;
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    // The near and far maxima differ so that the result shows which was taken: 0.7, the far one,
    // is the larger.
    SetSetting(mScene, "FX DOF Enabled", true);
    SetSetting(mScene, "FX DOF Near Max", 0.2f);
    SetSetting(mScene, "FX DOF Far Max", 0.7f);
    // The final pass asks for the variant with the blur bit, which the stand-ins lack.
    PostEffectPasses::AddDepthOfFieldAndFinal(*mView, mUsage, true);
    const PostEffectPasses::DepthOfFieldTrace& trace = PostEffectPasses::GetLastDepthOfFieldTrace();
    ASSERT_EQ(trace.mPassCount, 2);
    // The trace records the passes asked for, not those that succeeded: the final pass 0 is listed
    // although its program variant is not loaded.
    EXPECT_EQ(trace.mPasses[0], 12);
    EXPECT_EQ(trace.mPasses[1], 0);
    // The mask covers the four bits 0x20, 0x40, 0x80 and 0x100. Comparing with 128 requires 0x80
    // to be set and the other three to be clear.
    EXPECT_EQ(trace.mFeatures[1] & 0x1E0u, 128u);
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_DepthOfFieldPrepare\", pass 0"), 1) << "pass 7 for pass 9";
}

TEST_F(PostEffectPassesTest, NewDepthOfFieldWithANearFarStopsAfterPass43AndStillSetsTheBit)
{
    LoadPrograms({55, 56, 57, 58, 59, 22, 24});
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    mUsage.Count(8);
    SetSetting(mScene, "FX DOF Enabled", true);
    // Both maxima stay at or below 0.5, so passes 44 and 45 are not requested and the trace goes
    // from pass 43 straight to the final pass 0.
    SetSetting(mScene, "FX DOF Near Max", 0.2f);
    SetSetting(mScene, "FX DOF Far Max", 0.4f);
    ASSERT_TRUE(RenderDevice::SupportsNewDepthOfField());
    PostEffectPasses::AddDepthOfFieldAndFinal(*mView, mUsage, false);
    const PostEffectPasses::DepthOfFieldTrace& trace = PostEffectPasses::GetLastDepthOfFieldTrace();
    ASSERT_EQ(trace.mPassCount, 5);
    EXPECT_EQ(trace.mPasses[1], 41);
    EXPECT_EQ(trace.mPasses[3], 43);
    EXPECT_EQ(trace.mPasses[4], 0);
    // Bit 0x100 of the final pass's features is set once the blur chain has been added in full.
    EXPECT_NE(trace.mFeatures[1] & 0x100u, 0u);
    // Far beyond 0.5 at level 1 asks for passes 44 and 45; without their programs no bit.
    SetSetting(mScene, "FX DOF Far Max", 0.9f);
    // The second run replaces the trace, so its entries are those of this call alone. Pass 44 now
    // stands where the final pass was before, and as it cannot be added the final pass must not
    // ask for the blurred result.
    PostEffectPasses::AddDepthOfFieldAndFinal(*mView, mUsage, false);
    EXPECT_EQ(PostEffectPasses::GetLastDepthOfFieldTrace().mPasses[4], 44);
    EXPECT_EQ(PostEffectPasses::GetLastDepthOfFieldTrace().mFeatures[1] & 0x100u, 0u);
}

TEST_F(PostEffectPassesTest, TheGlowChainRunsInItsSubViewThenComposites)
{
    LoadPrograms({14, 15, 17});
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    mUsage.Count(4);
    PostEffectPasses::AddGlow(*mView, mUsage);
    ASSERT_NE(mView->mpFirstChild, nullptr);
    // The kind is asserted first because the cast to a view link below is unchecked.
    ASSERT_EQ(mView->mpFirstChild->mChildKind, 1);
    const RenderView* glow = static_cast<const RenderViewLink*>(mView->mpFirstChild)->mpView;
    EXPECT_STREQ(glow->mpName, "Glow");
    std::vector<std::string> names;
    // Walks the sub-view itself instead of using CountPasses, since the order matters here: one
    // prepare pass, then three blurs. Its children are cast as passes without looking at their
    // kind.
    for (const RenderViewChild* c = glow->mpFirstChild; c; c = c->mpNext)
        names.emplace_back(static_cast<const RenderPass*>(c)->mpName);
    EXPECT_EQ(names, (std::vector<std::string>{"Post Effect \"FX_GlowPrepare\", pass 0",
                                               "Post Effect \"FX_GaussianBlur\", pass 0",
                                               "Post Effect \"FX_GaussianBlur\", pass 0",
                                               "Post Effect \"FX_GaussianBlur\", pass 0"}));
    // The exact list above has no composite in it, so the one found here lies outside the glow
    // sub-view.
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_Glow\", pass 0"), 1);
}

TEST_F(PostEffectPassesTest, WithoutDepthOfFieldTheFinalColourPassGoesToTheBackBuffer)
{
    LoadPrograms({22, 24});
    mUsage.Count(PostEffectPasses::GetSceneColorTarget());
    ASSERT_TRUE(PostEffectPasses::AddDepthOfFieldAndFinal(*mView, mUsage, true));
    const PostEffectPasses::DepthOfFieldTrace& trace = PostEffectPasses::GetLastDepthOfFieldTrace();
    // Depth of field was never enabled in the scene, so neither feature word carries a bit and the
    // plain final program is enough.
    EXPECT_EQ(trace.mFeatures[0], 0u);
    EXPECT_EQ(trace.mFeatures[1], 0u);
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_RadialBlur\", pass 0"), 1) << "its second input's producer";
    EXPECT_EQ(CountPasses(mView, "Post Effect \"FX_PostColor\", pass 0"), 1);
}

// Tables built while no device exists (a quality object made early, or any lookup before the
// device) describe the scene colour targets in 8 bits; once a device with half-float targets is
// there the next lookup rebuilds them for it, at the level they were built for.
TEST(PostEffectTables, TablesBuiltWithoutADeviceAreRebuiltForTheDevice)
{
    ThreadContext::InitializeMainThread();
    Host::Gfx::ResetRecordingSettings();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    RenderDevice::ResetForTests();
    ASSERT_FALSE(RenderDevice::SupportsHDRTargets());
    PostEffectPasses::Build(0);
    constexpr int32_t kBackBufferHDR = 1;
    EXPECT_EQ(RenderTargetDesc::Get(kBackBufferHDR).mUsage, int32_t(eRenderTargetUsage_RGBA8));

    R3RenderResourceManager::Create();
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    ASSERT_TRUE(RenderDevice::SupportsHDRTargets());
    // The lookup itself notices that the device's abilities changed and rebuilds; no Build call
    // comes in between. The level stays at 0, as the next check shows.
    EXPECT_EQ(RenderTargetDesc::Get(kBackBufferHDR).mUsage, int32_t(eRenderTargetUsage_RGBA16F));
    EXPECT_EQ(PostEffectPasses::GetBuiltLevel(), 0);
    RenderDevice::ResetForTests();
    EXPECT_EQ(RenderTargetDesc::Get(kBackBufferHDR).mUsage, int32_t(eRenderTargetUsage_RGBA8)) << "and again without it";
}

// The scene depth buffer's format class: linear depth without anti-aliasing; with it the
// write-only depth-stencil at quality level 1 or with a non-zero anti-aliasing type, else the
// sampleable depth-stencil.
TEST_F(PostEffectPassesTest, TheSceneDepthBufferUsageFollowsAntiAliasingAndTheQualityLevel)
{
    HandleObjectInfoTable::Create();
    {
        // The inner block destroys the cache before the handle table is destroyed below, and the
        // preferences are released while the cache still exists.
        ObjectCache cache;
        GameEngine::CreatePrefs();
        PropertySet* prefs = GameEngine::GetPrefsSet();
        ASSERT_NE(prefs, nullptr);
        struct Row
        {
            bool mbAntiAliasing;
            int32_t mType;
            int32_t mLevel;
            int32_t mUsage;
        };
        // The second row shows that type and level are ignored while anti-aliasing is off. The
        // third and fourth show that level 1 or a non-zero type is enough by itself, and the last
        // has neither.
        const Row rows[] = {
            {false, 0, 0, eRenderTargetUsage_LinearDepth},
            {false, 3, 1, eRenderTargetUsage_LinearDepth},
            {true, 0, 1, eRenderTargetUsage_WriteOnlyDepthStencil},
            {true, 2, 0, eRenderTargetUsage_WriteOnlyDepthStencil},
            {true, 0, 0, eRenderTargetUsage_DepthStencil},
        };
        for (const Row& row : rows)
        {
            prefs->SetKeyValue(Symbol("FX anti-aliasing"), row.mbAntiAliasing);
            prefs->SetKeyValue(Symbol("FX anti-aliasing Type"), row.mType);
            RenderQuality::SetCurQualityLevel(row.mLevel);
            EXPECT_EQ(PostEffectPasses::GetDepthBufferUsage(), row.mUsage)
                << row.mbAntiAliasing << " type " << row.mType << " level " << row.mLevel;
        }
        GameEngine::ReleasePrefs();
    }
    HandleObjectInfoTable::Destroy();
}

// The scene's sharp shadows pick the occlusion filter's sharp variant: the key within the
// effect's bucket is made of the dynamic features, and the sharp-shadow feature is one of them.
// Only the sharp program is loaded, so the filter has a program only while the scene asks for it.
TEST_F(PostEffectPassesTest, SharpShadowsPickTheOcclusionFiltersSharpProgram)
{
    R3EffectParameterMask inputs;
    for (int32_t id = 56; id < 64; ++id)
        inputs.Set(id);
    // LoadPrograms has no way to give the programs features, so the package is put together here
    // with the same input mask.
    testsupport::StandInPrograms programs({33});
    programs.mpPixelMask = &inputs;
    programs.mFeatures = [](int32_t) {
        R3EffectFeatureSet sharp;
        sharp.Set(60); // VAR_SHARP_SHADOWS
        return sharp;
    };
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadStandInPackage("sharp occlusion filter", programs));
    mUsage.Count(10); // the occlusion target
    // The input is counted and a filter program is loaded, so the refusal can only come from the
    // variant: without the scene setting, the key asked for has no sharp bit and matches nothing.
    EXPECT_FALSE(PostEffectPasses::AddPass(*mView, mUsage, 22, PostEffectParams())) << "no plain filter program";
    EXPECT_EQ(mView->mChildCount, 0);
    // The setting is read when the pass is added, so the same call on the same view now succeeds
    // without reloading the package.
    SetSetting(mScene, "FX Sharp Shadows Enabled", true);
    ASSERT_TRUE(PostEffectPasses::AddPass(*mView, mUsage, 22, PostEffectParams()));
    ASSERT_EQ(mView->mChildCount, 1);
    const RenderPass* pass = static_cast<const RenderPass*>(mView->mpFirstChild);
    EXPECT_STREQ(pass->mpName, "Post Effect \"FX_OcclusionFilter\", pass 0");
    ASSERT_EQ(pass->mDrawCount, 1);
    ASSERT_NE(pass->mpFirstDraw->mpProgram, nullptr);
    // Feature 60 is the only one the program has, and it appears as the single bit 0x2000 of the
    // key. The bucket's static features stay empty, which confirms that it is treated as a dynamic
    // feature.
    EXPECT_EQ(pass->mpFirstDraw->mpProgram->mKey, 0x2000u);
    EXPECT_TRUE(pass->mpFirstDraw->mpProgram->mpBucket->mStaticFeatures.IsEmpty());
}
