// Frames whose passes draw into the frame's targets, executed on the recording device: which
// surfaces each draw and clear went into, what a later pass samples, the target stack of
// embedded views, and the targets' return to the device's cache.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
constexpr int32_t kHDR = 1;         // eRenderTargetID_BackBufferHDR
constexpr int32_t kDepth = 3;       // eRenderTargetID_DepthBuffer
constexpr int32_t kGBuffer0 = 4;    // eRenderTargetID_GBuffer0
constexpr int32_t kGBuffer1 = 5;    // eRenderTargetID_GBuffer1
// A shader parameter id, unlike the target ids above. It names the sampler a texture is bound to,
// while a target id names the picture that is bound.
constexpr int32_t kPostInput0 = 56; // the first post-effect input sampler

// The recording device with two programs: a flat triangle (type 3) and a copy (type 35) that
// samples the first post-effect input.
class FrameTargetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // A fatal assertion inside a helper only leaves that helper, so this wrapper is what ends
        // SetUp when the device does not start.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        R3RenderTargetPool::InstallFrameHooks();
        R3EffectTables::Initialize();
        R3ShaderPackageWriter writer;
        // The define belongs to the high quality level. Both programs are stored with quality 0
        // and no features, and the lookups below must ask for the same combination to find them.
        const std::vector<std::string> defines = {"R3_TECH_HIGH"};
        const char* vertexBody = "void main() { gl_Position = vec4(aPosition.xy, 0.0, 1.0); }\n";
        // Composes a vertex and a pixel stage, stores each blob with the mask ComposeStage worked
        // out for it, and joins the two returned shader indices into a one-pass program. Both
        // programs share the vertex body, so they differ only in what the pixel stage writes.
        auto addProgram = [&](int32_t type, const char* pixelBody) {
            const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(0, vertexBody, defines);
            const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(1, pixelBody, defines);
            R3ShaderPackageWriter::Pass pass;
            pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
            pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
            writer.AddProgram(type, R3EffectFeatureSet(), 0, {pass});
        };
        addProgram(3, "out vec4 o;\nvoid main() { o = vec4(1.0); }\n");
        addProgram(35, "out vec4 o;\nvoid main() { o = texture(Sampler_sPostInput0, vec2(0.5)); }\n");
        auto bytes = std::make_shared<std::vector<uint8_t>>(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true));
        void* data = bytes->data();
        // The shared pointer given to the stream points at the raw bytes but shares ownership of
        // the vector. The package data thus outlives this function for as long as the stream holds
        // its pointer; a plain pointer would dangle once `bytes` goes out of scope.
        ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(
            CreateBufferStream(ResourceAddress(Symbol("targets"), eResourceScheme_Memory), data, bytes->size(),
                               std::shared_ptr<void>(bytes, data))));
        mpFlat = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 3, R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 0);
        mpCopy = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 35, R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 0);
        ASSERT_NE(mpFlat, nullptr);
        ASSERT_NE(mpCopy, nullptr);

        // The returned value becomes the stride passed to Create, so the attribute must describe a
        // row of `corners` exactly: three floats per vertex.
        int32_t stride = mBuffer.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        const float corners[3][3] = {{0.0f, 1.0f, 0.5f}, {-1.0f, -1.0f, 0.5f}, {1.0f, -1.0f, 0.5f}};
        ASSERT_TRUE(mBuffer.Create(3, stride, R3VertexBuffer::eUsage_Static, corners));
        mArray.SetVertexBuffer(&mBuffer);

        // Each object is given a raw pointer to those made before it: the update list to the heap,
        // the frame to both. That fixes the order here and the reverse order in TearDown.
        mHeap = std::make_unique<LinearHeap>();
        mUpdates = std::make_unique<RenderFrameUpdateList>(mHeap.get(), 5);
        mFrame = std::make_unique<RenderFrame>(mHeap.get(), 5, mUpdates.get());
        mpView = mFrame->AddView(mFrame->AddBareScene(), RenderViewDesc());
        ASSERT_NE(mpView, nullptr);
    }
    void TearDown() override
    {
        // The frame goes first, while the heap and update list it points to still exist. The cache
        // and the pool are emptied next, and the device goes last, so that what they hold is given
        // up while it is still there.
        mFrame.reset();
        mUpdates.reset();
        mHeap.reset();
        R3EffectCache::Shutdown();
        R3RenderTargetPool::DestroyAll();
        RenderDevice::ResetForTests();
    }
    RecordingDevice* Device() { return AsRecordingDevice(RenderDevice::GetD3DDevice()); }

    // Describes a pass with one colour target in slot 0 and a depth target; -1 means no depth.
    // Tests that need a second colour slot or a mip level change the returned record.
    static RenderPassDesc Targets(int32_t colour, int32_t depth)
    {
        RenderPassDesc desc;
        desc.mTargets = RenderTargetIDSet(colour);
        desc.mTargets.mDepth = depth;
        return desc;
    }
    static RenderPassDesc BackBuffer()
    {
        RenderPassDesc desc;
        desc.mbBackBuffer = 1;
        return desc;
    }
    RenderPass* AddPass(RenderView* view, const RenderPassDesc& desc)
    {
        RenderPass* pass = view->AddPass(desc, mUsage);
        // Only a non-fatal check can stand here, because gtest's fatal assertions need a function
        // returning void. A null pass is reported and still returned to the caller.
        EXPECT_NE(pass, nullptr);
        return pass;
    }
    // Queues one triangle with the program that samples nothing. The draw call refers to mArray by
    // address, so the member has to stay alive until the frame has been executed.
    void DrawFlat(RenderPass* pass)
    {
        DrawCall* draw = pass->NewDrawCall();
        draw->mpVertexArray = &mArray;
        draw->mpProgram = mpFlat;
        draw->mPrimitiveType = D3DPT_TRIANGLELIST;
        draw->mPrimitiveCount = 1;
    }
    // A copy of the target's finished picture, read through the first post-effect input.
    void DrawCopyOf(RenderPass* pass, int32_t target)
    {
        DrawCall* draw = pass->NewDrawCall();
        draw->mpVertexArray = &mArray;
        draw->mpProgram = mpCopy;
        draw->mPrimitiveType = D3DPT_TRIANGLELIST;
        draw->mPrimitiveCount = 1;
        // The mask names the single parameter the group has room for, so the handle set below must
        // use the same id. The group lives in the frame's heap and is not freed on its own.
        R3EffectParameterMask mask;
        mask.Set(kPostInput0);
        R3EffectParameterGroup* group = draw->mParameters.AddGroup(*mHeap, mask);
        ASSERT_NE(group, nullptr);
        // The value stored is the target's id, not a texture. The actual texture is known only
        // when the frame runs, and the tests read it back from the draw log.
        group->SetTextureHandle(kPostInput0, target);
        // The pass description lists only the targets drawn into, so the read is recorded in
        // mUsage separately.
        pass->AddTargetReference(mUsage, target);
    }
    // Executes the frame with clean logs.
    void Execute()
    {
        // Closes the build with the usage gathered by AddPass and AddTargetReference, so every
        // pass and read has to be added before this call. The logs are cleared after it, which
        // leaves only what execution itself does.
        mFrame->FinishBuild(mUsage);
        Device()->ClearDrawLog();
        Device()->ClearBindingLog();
        Device()->ClearClearLog();
        mFrame->Execute(nullptr);
    }
    IDirect3DSurface9* BackBufferSurface() { return Device()->GetBackBufferSurface(); }
    // The first level of a sampled texture (null for none).
    static IDirect3DSurface9* LevelOf(IDirect3DBaseTexture9* texture)
    {
        // Cube and volume textures share the base interface but are not IDirect3DTexture9, so the
        // type is checked before the cast.
        if (!texture || texture->GetType() != D3DRTYPE_TEXTURE)
            return nullptr;
        // GetSurfaceLevel adds a reference that must be given back, or the texture would never be
        // freed. The returned pointer is borrowed and serves only for comparing identities.
        IDirect3DSurface9* level = nullptr;
        static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &level);
        if (level)
            level->Release(); // the texture keeps it
        return level;
    }
    static D3DFORMAT FormatOf(IDirect3DSurface9* surface)
    {
        D3DSURFACE_DESC desc;
        // A null surface is caught before GetDesc is called, and both a null surface and a failed
        // call give D3DFMT_UNKNOWN.
        return surface && SUCCEEDED(surface->GetDesc(&desc)) ? desc.Format : D3DFMT_UNKNOWN;
    }

    R3EffectCacheProgram* mpFlat = nullptr;
    R3EffectCacheProgram* mpCopy = nullptr;
    // Declared before mArray, which is given a pointer to it; members are destroyed in reverse
    // order, so the array goes first.
    R3VertexBuffer mBuffer;
    R3VertexArray mArray;
    std::unique_ptr<LinearHeap> mHeap;
    std::unique_ptr<RenderFrameUpdateList> mUpdates;
    std::unique_ptr<RenderFrame> mFrame;
    RenderView* mpView = nullptr;
    // One record for the whole frame: passes of embedded views add to it as well, and Execute
    // hands it to FinishBuild.
    RenderTargetUsage mUsage;
};
} // namespace

TEST_F(FrameTargetsTest, ASceneDrawnIntoTargetsReachesTheBackBufferThroughTheCopy)
{
    RenderPassDesc scene = Targets(kHDR, kDepth);
    scene.mbClearColor = scene.mbClearDepth = 1;
    RenderPass* scenePass = AddPass(mpView, scene);
    DrawFlat(scenePass);
    DrawCopyOf(AddPass(mpView, BackBuffer()), kHDR);
    // Counted after the build and before execution, so the equality at the end shows that running
    // the frame leaves no target taken.
    const int32_t inUse = R3RenderTargetPool::GetInUseCount();
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    // Fatal, because the records are indexed right below and a missing draw would read past the
    // end of the log.
    ASSERT_EQ(draws.size(), 2u);
    IDirect3DSurface9* drawn = draws[0].mpTargets[0];
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn, BackBufferSurface()) << "the scene goes into its own target";
    EXPECT_NE(draws[0].mpDepth, nullptr);
    EXPECT_NE(draws[0].mpDepth, draws[1].mpDepth) << "with the frame's depth target, not the device's";
    EXPECT_EQ(static_cast<int32_t>(draws[0].mViewport.Width), scenePass->mWidth);
    EXPECT_EQ(draws[1].mpTargets[0], BackBufferSurface()) << "the copy ends on the back buffer";
    EXPECT_EQ(LevelOf(draws[1].mpTextures[0]), drawn) << "and reads the picture the scene pass drew";

    // The scene pass cleared its own targets: colour and depth in one call.
    const std::vector<ClearRecord>& clears = Device()->GetClearLog();
    ASSERT_FALSE(clears.empty());
    EXPECT_EQ(clears[0].mpTargets[0], drawn);
    // The mask keeps only the two flags of interest, so a stencil clear in the same call would not
    // fail the check.
    EXPECT_EQ(clears[0].mFlags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
    // Both targets went back to the device's cache after their last use.
    EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), inUse);
    EXPECT_EQ(RenderDevice::GetTargetStackDepth(), 0);
}

TEST_F(FrameTargetsTest, ResolveOnReuseDrawsIntoAFreshTextureWhileReadingTheFinishedOne)
{
    DrawFlat(AddPass(mpView, Targets(kGBuffer0, -1)));
    RenderPassDesc again = Targets(kGBuffer0, -1);
    // This pass samples the very target it draws into. Direct3D 9 does not allow a texture to be
    // read while it is the render target, so one id has to stand for two textures here: the
    // finished one to read and a fresh one to fill.
    again.mbResolveOnReuse = 1;
    DrawCopyOf(AddPass(mpView, again), kGBuffer0);
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    ASSERT_EQ(draws.size(), 2u);
    ASSERT_NE(draws[0].mpTargets[0], nullptr);
    EXPECT_NE(draws[1].mpTargets[0], draws[0].mpTargets[0]);
    EXPECT_EQ(LevelOf(draws[1].mpTextures[0]), draws[0].mpTargets[0]);
}

TEST_F(FrameTargetsTest, ATargetDrawnAgainAfterAnotherPassKeepsItsPicture)
{
    // The scene colour, a pass that reads it into another target, then more over the scene
    // colour: the last draw lands on the first one's picture, not in a fresh texture.
    DrawFlat(AddPass(mpView, Targets(kHDR, kDepth)));
    DrawCopyOf(AddPass(mpView, Targets(kGBuffer0, -1)), kHDR);
    // Same ids as the first pass, and no mbResolveOnReuse as in the test above. Going back to a
    // target after another one was bound must therefore find the earlier surfaces, both colour and
    // depth.
    DrawFlat(AddPass(mpView, Targets(kHDR, kDepth)));
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    ASSERT_EQ(draws.size(), 3u);
    ASSERT_NE(draws[0].mpTargets[0], nullptr);
    EXPECT_EQ(LevelOf(draws[1].mpTextures[0]), draws[0].mpTargets[0]) << "the reader sees the finished picture";
    EXPECT_EQ(draws[2].mpTargets[0], draws[0].mpTargets[0]);
    EXPECT_EQ(draws[2].mpDepth, draws[0].mpDepth);
}

TEST_F(FrameTargetsTest, PassesBindOnlyWhatChanges)
{
    // Slots 0 and 1 with depth, then slot 0 alone, then another colour target with the same
    // depth, then that again.
    RenderPassDesc both = Targets(kGBuffer0, kDepth);
    // Targets fills only slot 0 and the depth, so the second colour slot is set by hand.
    both.mTargets.mSlots[1].mId = kGBuffer1;
    DrawFlat(AddPass(mpView, both));
    DrawFlat(AddPass(mpView, Targets(kGBuffer0, kDepth)));
    DrawFlat(AddPass(mpView, Targets(kHDR, kDepth)));
    DrawFlat(AddPass(mpView, Targets(kHDR, kDepth)));
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_NE(draws[0].mpTargets[1], nullptr);
    EXPECT_EQ(draws[1].mpTargets[0], draws[0].mpTargets[0]) << "a subset of the slots keeps slot 0";
    EXPECT_EQ(draws[1].mpTargets[1], nullptr) << "and unbinds the slot it does not use";
    EXPECT_NE(draws[2].mpTargets[0], draws[1].mpTargets[0]);
    EXPECT_EQ(draws[3].mpTargets[0], draws[2].mpTargets[0]) << "equal targets: no resolve, no new texture";
    for (const DrawRecord& draw : draws)
        EXPECT_EQ(draw.mpDepth, draws[0].mpDepth);
    int32_t depthBindings = 0;
    int32_t slot0Bindings = 0;
    for (const BindingRecord& binding : Device()->GetBindingLog())
    {
        // The log marks a depth binding with slot -1 and colour bindings with their slot number.
        // For slot 0 the four passes bind GBuffer0, nothing, the HDR target and nothing, which
        // makes two; the depth is bound by the first pass alone.
        depthBindings += binding.mSlot == -1 ? 1 : 0;
        slot0Bindings += binding.mSlot == 0 ? 1 : 0;
    }
    EXPECT_EQ(depthBindings, 1) << "the depth target stays bound while only colour changes";
    EXPECT_EQ(slot0Bindings, 2) << "the first pass and the colour change; the equal pass binds nothing";
}

TEST_F(FrameTargetsTest, AnIsolatedEmbeddedViewPushesItsTargetsAndRestoresTheOuterOnes)
{
    DrawFlat(AddPass(mpView, Targets(kHDR, kDepth)));
    // The embedded view is created between two passes of the outer view and runs at that place, so
    // the log holds the outer draw, the inner draw and the copy, in this order. The argument true
    // asks for the isolated kind, which has its own targets on the stack.
    RenderView* inner = mpView->CreateSubView(true);
    ASSERT_NE(inner, nullptr);
    RenderPassDesc innerPass = Targets(kGBuffer0, -1);
    innerPass.mbClearColor = 1;
    DrawFlat(AddPass(inner, innerPass));
    DrawCopyOf(AddPass(mpView, BackBuffer()), kGBuffer0);
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_NE(draws[1].mpTargets[0], draws[0].mpTargets[0]);
    EXPECT_EQ(LevelOf(draws[2].mpTextures[0]), draws[1].mpTargets[0]) << "the inner view's targets were resolved";
    // After the inner view the outer targets came back before the back-buffer pass bound.
    const std::vector<BindingRecord>& bindings = Device()->GetBindingLog();
    // The size of the log stands for "not found" and makes the assertion after the loop fail. The
    // loop does not stop at a match, so it ends on the last time the inner surface was bound to
    // slot 0.
    size_t innerAt = bindings.size();
    for (size_t i = 0; i < bindings.size(); ++i)
        if (bindings[i].mSlot == 0 && bindings[i].mpSurface == draws[1].mpTargets[0])
            innerAt = i;
    ASSERT_LT(innerAt, bindings.size());
    bool restored = false;
    // Only the first slot 0 binding after the inner view counts. It has to be the outer HDR
    // surface; going straight to the back buffer would leave `restored` false, even if the outer
    // surface were bound later.
    for (size_t i = innerAt + 1; i < bindings.size(); ++i)
        if (bindings[i].mSlot == 0)
        {
            restored = bindings[i].mpSurface == draws[0].mpTargets[0];
            break;
        }
    EXPECT_TRUE(restored);
    // Zero means that each push of the embedded view was matched by a pop.
    EXPECT_EQ(RenderDevice::GetTargetStackDepth(), 0);
}

// A pass switched off, and one whose kind requirement fails, each with a draw and a clear
// request: neither binds, clears or draws anything, and their targets still go back.
TEST_F(FrameTargetsTest, APassThatDoesNotRunDrawsNothingAndStillReleasesItsTargets)
{
    RenderPassDesc off = Targets(kGBuffer0, kDepth);
    off.mbEnabled = 0;
    off.mbClearColor = 1;
    DrawFlat(AddPass(mpView, off));
    RenderPassDesc needsKind3 = Targets(kGBuffer1, kDepth);
    // A bit mask of pass kinds: bit 3 asks that a pass of kind 3 has drawn something. The frame
    // has none, so the requirement cannot be met.
    needsKind3.mRequiredKinds = 1u << 3; // no pass of kind 3 draws anything
    needsKind3.mbClearColor = 1;
    DrawFlat(AddPass(mpView, needsKind3));
    // Taken once the passes exist and before they are skipped. Equality afterwards shows that
    // releasing a target does not hinge on its pass having run.
    const int32_t inUse = R3RenderTargetPool::GetInUseCount();
    Execute();

    EXPECT_TRUE(Device()->GetDrawLog().empty());
    EXPECT_TRUE(Device()->GetClearLog().empty());
    EXPECT_TRUE(Device()->GetBindingLog().empty());
    EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), inUse);
}

TEST_F(FrameTargetsTest, ADepthOnlyPassGetsTheSharedColourSurfaceOfItsSize)
{
    RenderPassDesc depthOnly;
    // No colour slot is filled. Direct3D 9 needs a render target in slot 0 even for depth-only
    // drawing, so the device has to supply a surface, which the draw log then shows.
    depthOnly.mTargets.mDepth = kDepth;
    depthOnly.mbClearDepth = 1;
    DrawFlat(AddPass(mpView, depthOnly));
    Execute();

    const std::vector<DrawRecord>& draws = Device()->GetDrawLog();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_NE(draws[0].mpTargets[0], nullptr);
    EXPECT_EQ(FormatOf(draws[0].mpTargets[0]), RenderDevice::GetDepthOnlyColorFormat());
    // With one depth-only pass there is one size, and so a single shared surface.
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 1);
}

TEST_F(FrameTargetsTest, APassHasTheSizeOfItsLargestTarget)
{
    int32_t gameWidth = 0, gameHeight = 0;
    RenderDevice::GetGameResolution(gameWidth, gameHeight);
    constexpr int32_t kQuarter = 11; // eRenderTargetID_BackBufferQuarter, half wide and high
    RenderPass* quarter = AddPass(mpView, Targets(kQuarter, -1));
    RenderPassDesc level = Targets(kGBuffer0, -1);
    // Level 2 is a quarter of the full width and height. With a game width of 1280, slot 0 would
    // be 320 wide and slot 1 640, and the pass takes the 640.
    level.mTargets.mSlots[0].mLevel = 2;
    level.mTargets.mSlots[1].mId = kQuarter;
    RenderPass* mixed = AddPass(mpView, level);
    EXPECT_EQ(quarter->mWidth, gameWidth / 2);
    EXPECT_EQ(quarter->mHeight, gameHeight / 2);
    EXPECT_EQ(mixed->mWidth, gameWidth / 2) << "the larger of a quarter-size level and a half-size target";
    RenderPassDesc keep;
    // The pass goes on with whatever is bound and names no target whose size could be used, which
    // is why its size comes from the game resolution.
    keep.mbKeepTargets = 1;
    RenderPass* kept = AddPass(mpView, keep);
    EXPECT_EQ(kept->mWidth, gameWidth) << "a pass without targets of its own takes the game's size";
    EXPECT_EQ(kept->mHeight, gameHeight);
    EXPECT_EQ(kept->mViewport.mWidth, gameWidth);
    // Only this pass receives a draw, so the log holds one record although the view has three
    // passes.
    DrawFlat(quarter);
    Execute();
    ASSERT_EQ(Device()->GetDrawLog().size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(Device()->GetDrawLog()[0].mViewport.Width), gameWidth / 2) << "the viewport fits the target";
}

// Names made in the frame heap read as the C formatter writes them, whichever way they are made:
// a fixed text, one string inside a text, a string and a number (of any sign), other conversions,
// a missing string and a text longer than the formatter's buffer (cut to 1,023 characters).
TEST_F(FrameTargetsTest, NamesReadAsTheFormatterWritesThem)
{
    const std::string longName(1500, 'n');
    // Chosen to meet the limit from both sides: 1018 characters, a space and "1234" make 1023 and
    // just fit, while "12345" makes 1024 and loses its last digit.
    const std::string nearlyFull(1018, 'f');
    struct Case
    {
        const char* mFormat;
        const char* mText;
        int mNumber;
    };
    // Every row passes both a text and a number, even where the format uses fewer; C ignores
    // surplus arguments. A shortcut for the simple formats must therefore go by the format and not
    // by the arguments present.
    const Case cases[] = {
        {"Window Overlay", nullptr, 3},
        {"Scene \"%s\"", "GBuffer", 3},
        {"%s", "", 3},
        {"ShadowMap %s", "sun", 3},
        {"100%% sure %s", "maybe", 3},
        {"%s, pass %d", "FX", 3},
        {"Post Effect \"%s\", pass %d", "glow", 0},
        {"%s%d", "", -7},
        {"%s %d", "least", INT_MIN},
        {"%s %d", "most", INT_MAX},
        {"%s %5d", "wide", 42},
        {"%s, pass %d", nullptr, 1},
        {"%s %d", nearlyFull.c_str(), 1234},
        {"%s %d", nearlyFull.c_str(), 12345},
        {"%s, pass %d", longName.c_str(), 2},
        {"Scene \"%s\"", nullptr, 3},
        {"Viewport %s", longName.c_str(), 3},
    };
    for (const Case& c : cases)
    {
        char expected[1024];
        // snprintf cuts at 1023 characters and adds the terminator, which gives the expected text
        // for the long rows too.
        std::snprintf(expected, sizeof(expected), c.mFormat, c.mText, c.mNumber);
        mpView->SetName(c.mFormat, c.mText, c.mNumber);
        EXPECT_STREQ(mpView->mpName, expected) << c.mFormat << " " << c.mNumber;
        // Views and passes are both checked, as each has its own SetName. The view is renamed in
        // every round, while each pass is new.
        RenderPass* pass = AddPass(mpView, Targets(kGBuffer0, -1));
        pass->SetName(c.mFormat, c.mText, c.mNumber);
        EXPECT_STREQ(pass->mpName, expected) << c.mFormat << " " << c.mNumber;
    }
}

// Executing answers whether a pass drew into the back buffer, and only that answer makes the
// render thread present: overlay passes that nothing drew into do not make a present due, while
// a draw in one of them does.
TEST_F(FrameTargetsTest, OnlyABackBufferThatWasDrawnMakesAPresentDue)
{
    struct Row
    {
        const char* what;
        bool overlayDraws;
        bool expected;
    };
    const Row rows[] = {
        {"overlay passes with nothing in them", false, false},
        {"an overlay pass with a draw", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The main and the overlay frame each get a heap and an update list of their own. Heaps,
        // lists and frames are declared in that order, so they are destroyed in reverse and no
        // frame outlives what it points to.
        LinearHeap mainHeap, overlayHeap;
        RenderFrameUpdateList mainUpdates(&mainHeap, 6), overlayUpdates(&overlayHeap, 6);
        RenderFrame frame(&mainHeap, 6, &mainUpdates);
        RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
        // A local record, since this frame is separate from the fixture's and must not mix its
        // targets with those in mUsage.
        RenderTargetUsage usage;
        DrawFlat(view->AddPass(Targets(kGBuffer0, -1), usage)); // drawn, but not into the back buffer
        frame.FinishBuild(usage);
        RenderFrame overlay(&overlayHeap, 6, &overlayUpdates);
        const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        overlay.AddView(whole);
        overlay.AddPass("Overlay Pass");
        overlay.AddPass("Device Overlay");
        if (row.overlayDraws)
            DrawFlat(overlay.GetOverlayView()->GetPass(6));
        // The usage is empty because nothing recorded a target for the overlay passes.
        overlay.FinishBuild(RenderTargetUsage());
        // The overlay runs as part of the main frame's execution, and the answer covers both. The
        // main frame draws in both rows, so the false of the first row shows that drawing into
        // another target does not count.
        EXPECT_EQ(frame.Execute(&overlay), row.expected);
    }
}

// The four main passes of a view: kinds 3 to 6 with their names, back-buffer, clear-on-change and
// state class 1, and only the first takes the caller's clear record. A view added first leads the
// frame's list; a formatted name is cut to 1023 characters.
TEST_F(FrameTargetsTest, MainPassesViewsFirstAndFormattedNames)
{
    RenderPassDesc clear;
    // Each value differs from what the other three passes must show: blue 0.75 against 0, depth
    // 0.5 against 1 and stencil 7 against 0. A record copied to the wrong pass is thus noticed.
    clear.mClearColor = Color(0.25f, 0.5f, 0.75f, 1.0f);
    clear.mClearDepth = 0.5f;
    clear.mClearStencil = 7;
    clear.mbClearColor = 1;
    clear.mbClearDepth = 1;
    // The flag is off while the stencil value is 7, so the checks below show that the value is
    // carried over even when its clear is not requested.
    clear.mbClearStencil = 0;
    mpView->AddMainPasses(clear);
    const char* const names[4] = {"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"};
    for (int32_t i = 0; i < 4; ++i)
    {
        // The number given to GetPass is the pass's kind here, 3 to 6, as the mKind check
        // confirms.
        const RenderPass* pass = mpView->GetPass(3 + i);
        ASSERT_NE(pass, nullptr) << i;
        const RenderPassDesc& d = pass->mDesc;
        EXPECT_STREQ(pass->mpName, names[i]);
        EXPECT_EQ(d.mKind, 3 + i);
        EXPECT_EQ(d.mStateClass, 1);
        EXPECT_EQ(d.mbBackBuffer, 1);
        EXPECT_EQ(d.mbClearOnChange, 1);
        EXPECT_EQ(d.mbEnabled, 1);
        EXPECT_EQ(d.mbUseClearValues, 0);
        EXPECT_EQ(d.mbOwnViewport, 0);
        // These passes draw into the back buffer, so both their colour slot and their depth stay
        // at -1.
        EXPECT_EQ(d.mTargets.mSlots[0].mId, -1);
        EXPECT_EQ(d.mTargets.mDepth, -1);
        EXPECT_FLOAT_EQ(d.mClearColor.b, i == 0 ? 0.75f : 0.0f) << names[i];
        EXPECT_FLOAT_EQ(d.mClearDepth, i == 0 ? 0.5f : 1.0f) << names[i];
        EXPECT_EQ(d.mClearStencil, i == 0 ? 7 : 0) << names[i];
        EXPECT_EQ(d.mbClearColor, i == 0 ? 1 : 0) << names[i];
        EXPECT_EQ(d.mbClearDepth, i == 0 ? 1 : 0) << names[i];
        EXPECT_EQ(d.mbClearStencil, 0) << names[i];
    }

    const int32_t before = mFrame->GetViewCount();
    RenderView* first = mFrame->AddViewFirst(mpView->mpScene, RenderViewDesc());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mFrame->GetFirstView(), first);
    EXPECT_EQ(mFrame->GetViewCount(), before + 1);
    // Checks the link in both directions: the new view points on to the old one, and the old one
    // back to it.
    EXPECT_EQ(first->mpNext, mpView);
    EXPECT_EQ(mpView->mpPrev, first);
    // Without a scene no view is made and the caller gets null.
    EXPECT_EQ(mFrame->AddViewFirst(nullptr, RenderViewDesc()), nullptr);

    const std::string long1500(1500, 'x');
    EXPECT_EQ(std::string(mFrame->FormatName("%s", long1500.c_str())), long1500.substr(0, 1023));
    // The text alone fills the 1023 characters, so the "-3" behind it is lost and the result
    // equals that of the line above.
    EXPECT_EQ(std::string(mFrame->FormatName("%s-%d", long1500.c_str(), 3)), long1500.substr(0, 1023));
    // The number comes before the string here, so a path made for a string followed by a number
    // must not be taken.
    EXPECT_STREQ(mFrame->FormatName("view %d of %s", -12, "main"), "view -12 of main");
}
