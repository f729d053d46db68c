/*
 * Steps, draws and frees the particles that share a bucket key. AddParticles takes them in;
 * BuildFrame then picks the views, records draw calls and buffer space, and starts SimulateJob.
 * That job moves the particles and starts a ViewJob per view, which writes vertices and a count;
 * FixupDrawCalls later puts the count into the draw calls. The particle array must therefore not
 * be changed from outside while these jobs run. The eight ParticleBucketImpl layouts share this
 * path and differ in the fields they keep and write.
 */
#include "particles/ParticleBucket.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/FastTempStack.h"
#include "meta/Meta.h"
#include "particles/ParticleAffector.h"
#include "particles/ParticleAffectorGroup.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleProperties.h"
#include "particles/ParticlePropertySamples.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "platform/FrameClock.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/LightGroupEvaluation.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ShadowGrid.h"
#include "scene/LightGroupInstance.h"
#include "scene/SceneLights.h"

META_DESCRIBE(ParticleEntry)
{
    b.Name("ParticleEntry");
}

ParticleBucket::ParticleBucket(const Ptr<Scene>& scene)
    : RenderObjectInterface(scene, eCategory_ParticleBucket, ePosition_Prepend)
{
    // -1 marks a parameter that has no place in the buffer; WriteLightBlock tests for it before it
    // writes.
    for (int32_t& offset : mParameterLayout)
        offset = -1;
}

ParticleBucket::~ParticleBucket()
{
    for (std::vector<ViewBuffers>& pair : mBuffers)
        for (ViewBuffers& buffers : pair)
        {
            // The array refers to the buffer, so it is destroyed first.
            R3RenderResource::Destroy(buffers.mpArray);
            R3RenderResource::Destroy(buffers.mpBuffer);
        }
    R3RenderResource::Destroy(mpParameterBuffer);
    // The block came from calloc in SetUpDrawing, so it goes back through free and not delete.
    std::free(mpParameterBlock);
    delete mpLightGroupInstance;
}

int32_t ParticleBucket::ChooseLayout(const ParticleBucketKey& key, bool vertexTextures)
{
    // The flags combine into an index from 0 to 7 into kMakers in Create, so the bits and the
    // order of that table must stay in step. Without vertex textures the properties are sampled on
    // the processor, in BuildVertices.
    int32_t n = vertexTextures ? 0 : eLayout_CpuProperties;
    if (key.mGeometryType == eParticleGeometry_Streak || key.mbFaceDirection)
        n |= eLayout_Facing;
    if (key.mGeometryType == eParticleGeometry_Quad)
        n |= eLayout_Quad;
    return n;
}

namespace
{
constexpr int32_t kEffectParticle = 1;
constexpr int32_t kEffectParticleDepth = 2;
// Ids of parameter buffers. They serve both as entries of a parameter mask and as indices into
// mParameterLayout.
constexpr int32_t kObjectBuffer = 2;
constexpr int32_t kLightBuffer = 3;
constexpr int32_t kMaterialBuffer = 5;
constexpr int32_t kParticleBuffer = 10;
// Sampler entries (parameter id - 14) of the depth targets soft particles read.
constexpr int32_t kDepthEntry = 19;
constexpr int32_t kLinearDepthEntry = 20;
// Built-in geometry: the shared quad indices and the four quad corners.
constexpr int32_t kQuadIndices = 4;
constexpr int32_t kCornerStream = 11;
constexpr int32_t kLinearDepthPass = 11;
constexpr int32_t kFeatureParticleLinearDepth = 10;
constexpr uint16_t kTriangleList = 4;
// Staged vertex regions hold a multiple of this many particles.
constexpr int32_t kVertexGrain = 64;
// Render-state fields.
constexpr int32_t kStateDepthTest = 1;
constexpr int32_t kStateDepthWrite = 2;
constexpr int32_t kStateDepthFunc = 3;
constexpr int32_t kStateCull = 4;
constexpr int32_t kStateBlend = 9;
constexpr int32_t kStateColorWrite = 13;

// Chooses the render pass and the depth states. Blended and alpha-tested modes are treated alike
// there; what matters is whether a mode is opaque.
enum BlendClass
{
    eBlend_Opaque,
    eBlend_Blended,
    eBlend_AlphaTested,
};

BlendClass ClassOf(int32_t mode)
{
    switch (mode)
    {
    case 1: case 5: case 6: case 7: case 8: case 9: return eBlend_Blended;
    case 2: case 3: case 4: case 10: case 11: case 12: case 13: case 14: return eBlend_AlphaTested;
    // Modes not listed, 0 and -1 among them, count as opaque.
    default: return eBlend_Opaque;
    }
}

template <int N>
ParticleBucket* MakeLayout(const Ptr<Scene>& scene)
{
    return new ParticleBucketImpl<N>(scene);
}
} // namespace

ParticleBucket* ParticleBucket::Create(const ParticleBucketKey& key, ParticleManager* pManager)
{
    // SelectEffects tests the same two capabilities for PARTICLE_VERTEX_TEXTURE. Both places must
    // agree, or the shader and the vertex layout would differ on who samples the properties.
    const bool vertexTextures =
        RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3) &&
        RenderDevice::HasCapability(RenderDevice::eCap_VertexTextureFetch);
    using Maker = ParticleBucket* (*)(const Ptr<Scene>&);
    static constexpr Maker kMakers[8] = {&MakeLayout<0>, &MakeLayout<1>, &MakeLayout<2>, &MakeLayout<3>,
                                         &MakeLayout<4>, &MakeLayout<5>, &MakeLayout<6>, &MakeLayout<7>};
    Ptr<Scene> scene(pManager ? pManager->mpScene.Get() : nullptr);
    ParticleBucket* pBucket = kMakers[ChooseLayout(key, vertexTextures)](scene);
    pBucket->mKey = key;
    const ParticleSprite* pSprite = pBucket->mKey.mhSprite.GetObject();
    if (pSprite)
        pBucket->mSpriteSize = pSprite->mSpriteSize;
    // A key mode of -1 means the sprite decides. Without a sprite the -1 stays, and ClassOf then
    // takes the bucket as opaque.
    pBucket->mBlendMode = key.mAlphaMode == -1 && pSprite ? pSprite->mBlendMode.mVal : key.mAlphaMode;
    switch (ClassOf(pBucket->mBlendMode))
    {
    case eBlend_Opaque: pBucket->mRenderPass = 4; break;
    default: pBucket->mRenderPass = key.mbLowResolution ? 7 : 5; break;
    }
    // The group is created if missing, so a bucket may come before the first affector that names
    // the group; an affector joining later finds the same object by name.
    if (!key.mParticleGroup.IsEmpty())
        pBucket->mpAffectorGroup = FindOrCreateParticleGroup(pManager, key.mParticleGroup, true);
    pBucket->SetUpDrawing(pManager);
    // mbSoftDepth is worked out in SetUpDrawing, so the flag can be passed on only after that
    // call.
    pBucket->SetSceneFlag(1, pBucket->mbSoftDepth);
    return pBucket;
}

void ParticleBucket::SetUpDrawing(ParticleManager* pManager)
{
    const bool shaderModel3 = RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3);
    mVertexStride = VertexStride(mLayout, shaderModel3);
    const ParticleSprite* pSprite = mKey.mhSprite.GetObject();
    const BlendClass blendClass = ClassOf(mBlendMode);

    // The bucket's own parameters: the light block, the material block, the particle block.
    R3EffectParameterMask mask;
    mask.Set(kLightBuffer);
    mask.Set(kMaterialBuffer);
    mask.Set(kParticleBuffer);
    mpParameterBuffer = new R3EffectParameterBuffer();
    mpParameterBuffer->AllocateForMask(mask, mParameterLayout, 0);
    R3EffectParameterGroup::Layout layout;
    R3EffectParameterGroup::ComputeLayout(mask, layout);
    // Zeroed memory, so parameters that are not written later read as 0 rather than as leftovers.
    mpParameterBlock = layout.mTotalWords > 0
                           ? static_cast<R3ParameterWord*>(std::calloc(size_t(layout.mTotalWords), sizeof(R3ParameterWord)))
                           : nullptr;
    // Without a block the bucket draws with the registry's defaults.
    if (mpParameterBlock)
    {
        mParameters.BuildEntries(mpParameterBlock, layout);
        mParameters.BindBuffer(mpParameterBuffer, mParameterLayout);
    }
    Scene* pScene = pManager ? pManager->mpScene.Get() : nullptr;
    if (mKey.mLightingGroup.IsEmpty())
    {
        // Without a lighting group there is no light instance, so this block is written once here
        // and WriteLightBlock never replaces it.
        float lights[LightGroupEvaluation::kBlockFloats] = {};
        lights[20] = lights[21] = lights[22] = 1.0f;
        // Layout offsets count four-byte words, while Write takes bytes, hence the factor of 4
        // here and in the writes below.
        mpParameterBuffer->Write(mParameterLayout[kLightBuffer] * 4, int32_t(sizeof(lights)), lights);
    }
    else
    {
        mpLightGroupInstance = new LightGroupInstance();
        mpLightGroupInstance->mGroupName = mKey.mLightingGroup;
        // Without a scene the group stays unset for now; UpdateLights looks it up again by name.
        if (pScene)
            mpLightGroupInstance->SetLightGroup(pScene->FindLightGroup(mKey.mLightingGroup, true));
        // Fixed bounds of 100000 units to each side stand in for the particles' own box, which
        // changes with each step, so the instance need not be touched when particles move.
        mpLightGroupInstance->mBoundingBox =
            BoundingBox(Vector3(-100000.0f, -100000.0f, -100000.0f), Vector3(100000.0f, 100000.0f, 100000.0f));
        mpLightGroupInstance->mBoundingSphere = Sphere(Vector3(0.0f, 0.0f, 0.0f), 100000.0f);
        mpLightGroupInstance->mEvaluationFlags[0] = true;
        mpLightGroupInstance->mEvaluationFlags[3] = blendClass != eBlend_Opaque;
    }
    R3MaterialRecord material;
    material.mValues[31] = 0.5f; // the alpha reference
    float materialBlock[36];
    FillBufferMaterial(materialBlock, material, RenderDevice::GetRenderPrefs().mbGammaCorrect);
    mpParameterBuffer->Write(mParameterLayout[kMaterialBuffer] * 4, int32_t(sizeof(materialBlock)), materialBlock);
    const float particleBlock[4] = {pSprite ? float(pSprite->mTextureX) : 1.0f, pSprite ? float(pSprite->mTextureY) : 1.0f,
                                    mKey.mPivotX, mKey.mPivotY};
    mpParameterBuffer->Write(mParameterLayout[kParticleBuffer] * 4, int32_t(sizeof(particleBlock)), particleBlock);

    // Render states by blend class.
    R3RenderStateBlock::InitializeFieldTable();
    // The order counts: defaults first, then the blend mode, then the fields below, which override
    // whatever the first two put there.
    mRenderStates = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock::SetBlendMode(mRenderStates, mBlendMode, true);
    mRenderStates.SetField(kStateCull, 0);
    R3RenderStateBlock::AddBlendModeFlags(mBlendMode, mEffectFlags[0]);
    if (blendClass == eBlend_Opaque)
    {
        mRenderStates.SetField(kStateDepthWrite, 1);
        mRenderStates.SetField(kStateDepthTest, 1);
        mRenderStates.SetField(kStateColorWrite, 15);
        mRenderPass = 4;
    }
    else if (!mKey.mbLowResolution)
    {
        // Blended particles are tested against the depth buffer but do not write to it, so they do
        // not hide other particles drawn after them.
        mRenderStates.SetField(kStateDepthWrite, 0);
        mRenderStates.SetField(kStateColorWrite, 7);
        mRenderStates.SetField(kStateDepthTest, 1);
        mRenderPass = 5;
    }
    else
    {
        // The low-resolution pass uses neither depth test nor depth write; SelectEffects turns on
        // SOFT_DEPTH_TEST for such a key instead.
        mRenderStates.SetField(kStateDepthWrite, 0);
        mRenderStates.SetField(kStateDepthTest, 0);
        mRenderStates.SetField(kStateColorWrite, 15);
        mRenderStates.SetField(14, 1);
        mRenderStates.SetField(16, 0);
        mRenderStates.SetField(17, 5);
        mRenderPass = 7;
    }
    // This flag leaves low-resolution buckets out although their effect also tests soft depth.
    mbSoftDepth = mKey.mbSoftDepthTest && !mKey.mbLowResolution;
    // Everything starts dirty, so the first frame with a visible view selects the effects and
    // evaluates the lights.
    mRenderDirty = eDirty_All;
}

ParticleBucket::ViewBuffers* ParticleBucket::GetViewBuffers(int32_t pair, int32_t view)
{
    // There are two sets of buffers, and BuildFrame alternates between them. A set grows as views
    // are asked for and is released in the destructor.
    std::vector<ViewBuffers>& list = mBuffers[pair & 1];
    const bool shaderModel3 = RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3);
    while (int32_t(list.size()) <= view)
    {
        ViewBuffers buffers;
        buffers.mpBuffer = new R3VertexBuffer();
        R3VertexBuffer& b = *buffers.mpBuffer;
        b.SetResourceType(eRenderResource_ParticleMesh);
        b.SetAttribute(eVertexAttribute_Position, 0, 4, eVTypeFloat);
        b.SetAttribute(eVertexAttribute_Tangent, 16, 4, eVTypeFloat);
        b.SetAttribute(eVertexAttribute_Color1, 32, 4, eVTypeFloat);
        b.SetAttribute(eVertexAttribute_Color0, 48, 4, eVTypeU8N);
        // The fixed part is three groups of four floats (48 bytes) and a four-byte colour, 52 in
        // all. The optional fields follow in the order facing, quad, corner; VertexStride and the
        // record in BuildVertices must keep to the same order and sizes.
        uint32_t offset = 52;
        if (mLayout & eLayout_Facing)
        {
            b.SetAttribute(eVertexAttribute_Normal, offset, 4, eVTypeFloat);
            offset += 16;
        }
        if (mLayout & eLayout_Quad)
        {
            b.SetAttribute(eVertexAttribute_Normal1, offset, 4, eVTypeFloat);
            offset += 16;
        }
        if (!shaderModel3)
            b.SetAttribute(eVertexAttribute_TexCoord0, offset, 2, eVTypeFloat);
        b.mVertSize = mVertexStride;
        b.mUsage = R3VertexBuffer::eUsage_Dynamic;
        // One record per particle, its corners from the shared corner stream.
        b.mbPerInstance = shaderModel3;
        buffers.mpArray = new R3VertexArray();
        buffers.mpArray->SetVertexBuffer(buffers.mpBuffer);
        buffers.mpArray->SetIndexBuffer(GetBuiltInIndexBuffer(kQuadIndices));
        // With per-particle records the corners come from this second stream. Otherwise each
        // vertex carries its own corner in the texture coordinate added above.
        if (shaderModel3)
            buffers.mpArray->SetVertexBuffer(GetBuiltInVertexBuffer(kCornerStream));
        list.push_back(buffers);
    }
    // The pointer leads into the vector and goes stale when a later call makes the list grow.
    return &list[size_t(view)];
}

bool ParticleBucket::TakeGroupParams(ParticleAffectorGroupParams& out) const
{
    out = ParticleAffectorGroupParams();
    if (!mpAffectorGroup)
        return false;
    mpAffectorGroup->GetParams(out);
    // The converted copies live on the thread's temporary stack. This method does not free them,
    // so the caller must take its mark before the call and free to it after the last use, as
    // Simulate does.
    if (const ParticleEmitterState* pLocal = mKey.mpLocalSpaceState.Get())
        if (!out.TransformToLocal(*pLocal))
        {
            // Without room for the copies the step runs without the group.
            out = ParticleAffectorGroupParams();
            return false;
        }
    return true;
}

int32_t ParticleBucket::GetPropertyAnimationCount() const
{
    const ParticleProperties* pProps = mKey.mhProperties.GetObject();
    return pProps ? pProps->mAnimations.GetSize() : 0;
}

bool ParticleBucket::IsBoxCulled(const BoundingBox& box, const Matrix4* pToWorld, const CameraPlane* pPlanes,
                                 int32_t count)
{
    Vector3 corners[8];
    for (int c = 0; c < 8; ++c)
    {
        // The three bits of c pick the corner: c = 5 is binary 101 and takes the largest x, the
        // smallest y and the largest z.
        Vector3 p((c & 1) ? box.mMax.x : box.mMin.x, (c & 2) ? box.mMax.y : box.mMin.y,
                  (c & 4) ? box.mMax.z : box.mMin.z);
        if (pToWorld)
        {
            const Matrix4& m = *pToWorld;
            p = Vector3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                        p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                        p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
        }
        corners[c] = p;
    }
    // A box is culled when all eight corners lie on or behind one and the same plane. A box that
    // straddles several planes near a corner of the frustum may be kept although nothing of it
    // shows; that costs some drawing but loses no particles.
    for (int32_t k = 0; k < count; ++k)
    {
        bool outside = true;
        for (const Vector3& p : corners)
            if (Dot(pPlanes[k].mNormal, p) + pPlanes[k].mDistance > 0.0f)
            {
                outside = false;
                break;
            }
        if (outside)
            return true;
    }
    return false;
}

void ParticleBucket::Render(const RenderObjectViews& views, void* context)
{
    // A hidden scene is not rendered: its buckets neither move nor age while idle.
    if (Scene* pScene = GetScene(); pScene && pScene->mbHidden)
        return;
    PrepareRender(views, static_cast<RenderFrame*>(context), FrameClock::GetFrameTime());
}

void ParticleBucket::PrepareRender(const RenderObjectViews& views, RenderFrame* pFrame, float dt)
{
    // Cleared first, so an empty bucket does not keep a pointer to a job of an earlier frame,
    // whose record came from that frame's heap.
    mpLastJob = nullptr;
    if (GetParticleCount() == 0)
    {
        // Idle time grows only while the bucket is empty; AddParticles sets it back to 0.
        mIdleTime += dt;
        return;
    }
    // BuildFrame fails when the quality level no longer matches the key or when a visible bucket
    // has no sprite. The particles are then dropped rather than kept without being stepped.
    if (!BuildFrame(views, pFrame, dt))
        ReleaseAllParticles();
}

bool ParticleBucket::PrepareFrame(float dt)
{
    if (GetParticleCount() == 0)
    {
        mIdleTime += dt;
        return true;
    }
    // Without a frame there are no heap, views or job group, so BuildFrame does nothing but step
    // the particles, and the step is finished when it returns.
    if (BuildFrame(RenderObjectViews(), nullptr, dt))
        return true;
    ReleaseAllParticles();
    return false;
}

RenderPass* ParticleBucket::FindPass(RenderView* pView) const
{
    if (!pView || !pView->mDesc.mEnabled)
        return nullptr;
    // A view without the bucket's pass (the one-pass chain has no alpha pass) draws no particles.
    return pView->GetPass(mRenderPass);
}

int32_t ParticleBucket::MaxQuadsPerDraw()
{
    return RenderBuiltIns::kQuadCount;
}

namespace
{
int32_t FeatureBit(const char* name)
{
    R3EffectTables::InitializeTables();
    return R3EffectTables::FindFeature(name);
}

R3EffectCacheProgram* ProgramFor(RenderFrame& frame, R3EffectCacheBucket* pBucket, uint32_t variant)
{
    R3EffectCache* pCache = R3EffectCache::Get();
    // Without a cache or a bucket the draw call gets a null program.
    if (!pCache || !pBucket)
        return nullptr;
    R3EffectDynamicFeatureSet features;
    features.mWords[0] = variant;
    // A program still being built holds the frame back until its build is done.
    R3EffectCacheProgram* pBuilding = nullptr;
    R3EffectCacheProgram* pProgram = pCache->GetProgram(pBuilding, uint32_t(frame.GetFrameNumber()), pBucket, features);
    if (pBuilding)
        if (RenderFrameUpdateList* pUpdates = frame.GetUpdates())
            pUpdates->AddEffectJob(pBuilding->mHandle);
    return pProgram;
}

// Raises the group and runs the routine as a job; at once without a scheduler.
void StartFrameJob(GenericJob::Function function, void* pData, FrameJobGroup* pGroup)
{
    // The group is raised before the routine starts, because the routine ends with Done: raised
    // later, the group could seem finished while work is pending. Without a group nothing is
    // raised, and the routines skip Done as well.
    if (pGroup)
        pGroup->Add();
    if (pGroup && JobScheduler::Exists())
        JobScheduler::Get()->StartGenericJob(function, pData, 0, JobPriority(), 0, 0);
    else
        function(pData, nullptr);
}

template <class T>
T* TakeRecord(LinearHeap& heap)
{
    // The record lies in the heap's memory and nothing here runs its destructor, so T should hold
    // nothing that needs releasing. A full heap gives null, which callers must test.
    void* memory = heap.Allocate(sizeof(T), 16);
    return memory ? new (memory) T() : nullptr;
}
} // namespace

void ParticleBucket::SelectEffects(const ParticleProperties* pProperties)
{
    R3EffectStaticFeatureSet main;
    R3EffectStaticFeatureSet depth;
    // Features that shape the geometry must be the same in both effects, or the depth draw would
    // not cover the pixels of the main draw.
    auto both = [&](const char* name) {
        main.Set(FeatureBit(name));
        depth.Set(FeatureBit(name));
    };
    if (mKey.mbSpriteAnimationSmooth)
        both("PARTICLE_SMOOTH_ANIMATION");
    // This one changes shading and not shape, so the depth effect goes without it.
    if (mKey.mbSoftDepthTest || mKey.mbLowResolution)
        main.Set(FeatureBit("SOFT_DEPTH_TEST"));
    // The order of these tests decides: a streak or quad key ignores mbFaceDirection. For a quad
    // key ChooseLayout may still add the facing field to the vertices.
    if (mKey.mGeometryType == eParticleGeometry_Streak)
    {
        both("PARTICLE_FACING");
        both("PARTICLE_FACING_3D");
    }
    else if (mKey.mGeometryType == eParticleGeometry_Quad)
    {
        both("PARTICLE_ROTATION_3D");
        if (pProperties && pProperties->GetTexture(3))
            both("PARTICLE_ROTATION_3D_TEXTURE");
    }
    else if (mKey.mbFaceDirection)
        both("PARTICLE_FACING");
    if (RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3) &&
        RenderDevice::HasCapability(RenderDevice::eCap_VertexTextureFetch))
        both("PARTICLE_VERTEX_TEXTURE");
    // Cleared first, so without a cache the programs are null and not left from an earlier choice.
    mMainProgram = nullptr;
    mDepthProgram = nullptr;
    if (R3EffectCache* pCache = R3EffectCache::Get())
    {
        // A negative quality level is raised to 0 before it is used to look up the effects.
        const int32_t quality = RenderQuality::Exists() ? std::max(0, RenderQuality::GetCurQualityLevel()) : 0;
        mMainProgram = pCache->FindBucket(kEffectParticle, main, quality);
        mDepthProgram = pCache->FindBucket(kEffectParticleDepth, depth, quality);
    }
    ClearRenderDirty(eDirty_EffectVariant);
}

void ParticleBucket::UpdateLights(LightGroupInstance* pInstance)
{
    if (!pInstance)
        return;
    // Covers a group that could not be found earlier, for instance because the bucket was set up
    // without a scene.
    if (!pInstance->mpLightGroup)
        if (Scene* pScene = GetScene())
            pInstance->SetLightGroup(pScene->FindLightGroup(pInstance->mGroupName, true));
    // The instance is evaluated with a default transform and a scale of 1, as a bucket has no
    // placement of its own.
    LightGroupEvaluation::Evaluate(*pInstance, pInstance->mpLightGroup, Transform(), 1.0f);
}

void ParticleBucket::WriteLightBlock(RenderFrame* pFrame)
{
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    if (!pUpdates || !mpLightGroupInstance || !mpParameterBuffer || mParameterLayout[kLightBuffer] < 0)
        return;
    void* pStaging = pUpdates->ReserveParameterCopy(mpParameterBuffer, mParameterLayout[kLightBuffer] * 4,
                                                    LightGroupEvaluation::kBlockBytes, kLightBuffer);
    // Without staging memory the light block and the feature flags both stay as they were, so the
    // two still match each other.
    if (!pStaging)
        return;
    LightEnvironment environment;
    if (Scene* pScene = GetScene())
        environment.mAmbient = pScene->mSettings.GetColor("Ambient Color");
    float block[LightGroupEvaluation::kBlockFloats];
    uint32_t features = 0;
    LightGroupEvaluation::BuildLightParameters(block, features, *mpLightGroupInstance, environment);
    std::memcpy(pStaging, block, sizeof(block));
    // These flags are part of the program variant, so BuildFrame must come here before it puts the
    // variant together.
    mEffectFlags[1] = features;
}

bool ParticleBucket::BuildFrame(const RenderObjectViews& views, RenderFrame* pFrame, float dt)
{
    // A bucket serves the one quality level in its key. After a change of level this returns
    // false, and the callers release the particles.
    if (RenderQuality::Exists() && RenderQuality::GetCurQualityLevel() != mKey.mQualityLevel)
        return false;
    LinearHeap* pHeap = pFrame ? pFrame->GetHeap() : nullptr;
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    FrameJobGroup* pGroup = pFrame ? pFrame->GetJobGroup() : nullptr;
    const ParticleEmitterState* pLocal = mKey.mpLocalSpaceState.Get();
    const bool shaderModel3 = RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3);

    // The views that see the bucket's box of the last step, in a temporary list.
    const int32_t mark = FastTempStack::GetMark();
    int32_t visibleCount = 0;
    RenderView** ppVisible = nullptr;
    // The list is built only with a frame heap and an update list. Without them visibleCount stays
    // 0, and the bucket is stepped but not drawn.
    if (pHeap && pUpdates && views.mCount > 0)
        ppVisible = static_cast<RenderView**>(FastTempStack::Allocate(sizeof(RenderView*) * size_t(views.mCount), 16));
    if (ppVisible)
        for (int32_t v = 0; v < views.mCount; ++v)
        {
            RenderView* pView = views.Get(v);
            Camera* pCamera = pView ? pView->mDesc.mpCamera : nullptr;
            // A view without a camera or without the bucket's pass could not take a draw call, so
            // it is dropped before the cost of culling.
            if (!pCamera || !FindPass(pView))
                continue;
            const CameraPlane* pPlanes = pCamera->GetFrustum();
            // A local-space bucket's box is in the emitter's space and needs its world matrix;
            // otherwise the box is in world space already. A camera without planes culls nothing.
            if (pPlanes && IsBoxCulled(mBounds, pLocal ? &pLocal->mWorldMatrix : nullptr, pPlanes, 6))
                continue;
            ppVisible[visibleCount++] = pView;
        }

    // Without a frame there is no heap for the record and no group either. StartFrameJob then runs
    // the routine before it returns, so a record on this stack lives long enough.
    ParticleBucketJob localJob;
    ParticleBucketJob* pJob = pHeap ? TakeRecord<ParticleBucketJob>(*pHeap) : &localJob;
    if (!pJob)
        pJob = &localJob;
    pJob->mpBucket = this;
    pJob->mpJobGroup = pGroup;
    pJob->mFrameTime = dt;
    pJob->mpViewRoutine = &ParticleBucket::ViewJob;
    // The address of the record on the stack is not kept, since it ends with this call.
    mpLastJob = pJob == &localJob ? nullptr : pJob;

    // A count above 0 implies a frame, a heap and an update list, so this block uses them without
    // testing again.
    if (visibleCount > 0)
    {
        const ParticleSprite* pSprite = mKey.mhSprite.GetObject();
        const ParticleProperties* pProperties = mKey.mhProperties.GetObject();
        if (mRenderDirty & eDirty_EffectVariant)
            SelectEffects(pProperties);
        if (!pSprite)
        {
            // Leaving early must free the view list too, or the thread's temporary stack would
            // stay that much fuller.
            FastTempStack::FreeToMark(mark);
            return false;
        }
        // Lights are evaluated only when the instance or the dirty flags ask for it. With no
        // visible view the flags stay set, and the work waits for the first frame that shows the
        // bucket.
        if (mpLightGroupInstance && (mpLightGroupInstance->mbNeedsUpdate || (mRenderDirty & eDirty_Lighting)))
        {
            UpdateLights(mpLightGroupInstance);
            WriteLightBlock(pFrame);
            mpLightGroupInstance->mbNeedsUpdate = false;
        }
        // Joins the blend mode's flags with the light features; the lights were brought up to date
        // just above, so the second word is current.
        uint32_t variant = mEffectFlags[0] | mEffectFlags[1];
        if (RenderQuality::IsFeatureEnabled(kFeatureParticleLinearDepth) || mKey.mbLowResolution)
            variant |= 0x8000u;
        const uint32_t frameNumber = uint32_t(pFrame->GetFrameNumber());

        // Textures: the sprite's, the properties' four slots, and the depth targets.
        R3Texture* textures[5] = {pSprite->mhTexture[0].GetObject(), nullptr, nullptr, nullptr, nullptr};
        for (int32_t slot = 0; slot < 4; ++slot)
            textures[slot + 1] = pProperties ? pProperties->GetTexture(slot) : nullptr;
        R3EffectParameterMask textureMask;
        for (int32_t entry = 0; entry < 5; ++entry)
        {
            R3Texture* pTexture = textures[entry];
            if (!pTexture || pTexture->IsEmpty())
            {
                // A missing or empty texture stays out of the mask, so the group below reserves no
                // entry for it.
                textures[entry] = nullptr;
                continue;
            }
            textureMask.Set(kEffectBufferCount + entry);
            R3Texture::RecordUse(pTexture, 2, 0.0f, pUpdates);
            R3RenderResource::SetLastUsedFrame(pTexture, frameNumber);
        }
        textureMask.Set(kEffectBufferCount + kDepthEntry);
        textureMask.Set(kEffectBufferCount + kLinearDepthEntry);
        R3EffectParameterGroupList frameParameters;
        if (R3EffectParameterGroup* pTextures = R3EffectParameterGroup::Create(*pHeap, textureMask))
        {
            for (int32_t entry = 0; entry < 5; ++entry)
                if (textures[entry])
                    pTextures->SetTexture(kEffectBufferCount + entry, textures[entry]);
            pTextures->SetTextureHandle(kEffectBufferCount + kDepthEntry, mKey.mbLowResolution ? 12 : 3);
            pTextures->SetTextureHandle(kEffectBufferCount + kLinearDepthEntry, mKey.mbLowResolution ? 13 : 7);
            frameParameters.PushFront(*pHeap, pTextures);
        }
        // The frame gets a copy of the bucket's own parameters. There are none when the parameter
        // block could not be allocated, and the draw then takes the defaults.
        if (mParameters.GetCount() > 0)
            if (R3EffectParameterGroup* pOwn = mParameters.CopyTo(*pHeap))
            {
                pOwn->TouchResources(frameNumber);
                frameParameters.PushFront(*pHeap, pOwn);
            }

        // This frame's vertices go into the other set of buffers than those of the last frame that
        // drew the bucket, so that data is not overwritten. The switch happens only when a view
        // sees the bucket.
        const int32_t pair = mCurrentBuffer;
        mCurrentBuffer = 1 - mCurrentBuffer;
        pJob->mppViews = static_cast<ParticleBucketViewRecord**>(
            pHeap->Allocate(sizeof(ParticleBucketViewRecord*) * size_t(visibleCount), 16));
        // The count is set only when the array exists. Without it no view is drawn, but the step
        // below still runs.
        if (pJob->mppViews)
            pJob->mViewCount = uint32_t(visibleCount);
        Scene* pScene = GetScene();
        const bool sceneDof = pScene && pScene->mSettings.GetBool("FX DOF Enabled");
        Camera* pSceneCamera = pScene ? pScene->GetActiveCamera() : nullptr;
        Ptr<Agent> cameraAgent = pSceneCamera ? pSceneCamera->GetAgent() : Ptr<Agent>();
        const bool hasCamera = cameraAgent != nullptr;
        const Vector3 cameraPosition = hasCamera ? cameraAgent->GetWorldTransform().mTrans : Vector3(0.0f, 0.0f, 0.0f);
        Matrix4 world;
        if (pLocal)
            world = pLocal->mWorldMatrix;
        for (uint32_t v = 0; v < pJob->mViewCount; ++v)
        {
            RenderView* pView = ppVisible[v];
            Camera* pCamera = pView->mDesc.mpCamera;
            RenderPass* pPass = FindPass(pView);
            // The extra depth draw is made only when the key asks for it, the device has four
            // targets, and the scene or this camera uses depth of field.
            const bool linearDepth = mKey.mbForceLinearDepthWrite &&
                                     RenderDevice::HasCapability(RenderDevice::eCap_FourTargets) &&
                                     (sceneDof || pCamera->mbDOFEnabled);
            const Matrix4& viewMatrix = pCamera->GetViewMatrix();
            // Row vectors go through the left matrix first: from the emitter's space to the world,
            // then to the view. CollectVisible takes the depth of each particle from this product.
            const Matrix4 objectToView = pLocal ? pLocal->mWorldMatrix * viewMatrix : viewMatrix;

            DrawCall* pMain = pPass ? pPass->NewDrawCall(frameParameters) : nullptr;
            if (pMain)
            {
                pMain->mSortKey = DrawSortKey::Fixed(2, mKey.mRenderLayer, 0);
                pMain->mRenderState = mRenderStates;
                pMain->mpProgram = ProgramFor(*pFrame, mMainProgram, variant);
            }
            DrawCall* pDepth = nullptr;
            if (linearDepth)
                if (RenderPass* pDepthPass = pView->GetPass(kLinearDepthPass))
                    if ((pDepth = pDepthPass->NewDrawCall(frameParameters)) != nullptr)
                    {
                        pDepth->mSortKey = DrawSortKey::Fixed(2, mKey.mRenderLayer, 0);
                        // Starts from the main draw's states and changes the depth and blend
                        // fields in this copy alone, so both draws agree on the rest.
                        pDepth->mRenderState = mRenderStates;
                        pDepth->mRenderState.SetField(kStateDepthWrite, 0);
                        pDepth->mRenderState.SetField(kStateDepthTest, 1);
                        pDepth->mRenderState.SetField(kStateDepthFunc, 3);
                        pDepth->mRenderState.SetField(kStateBlend, 0);
                        pDepth->mpProgram = ProgramFor(*pFrame, mDepthProgram, variant | 0x20000u);
                    }

            // Both records come from the frame's heap because they are used after this call: the
            // view job fills one, and FixupDrawCalls reads the other.
            auto* pDrawPair = TakeRecord<ParticleBucketDrawPair>(*pHeap);
            auto* pRecord = TakeRecord<ParticleBucketViewRecord>(*pHeap);
            if (!pDrawPair || !pRecord)
            {
                // Ends the list at the views that are fully set up, so SimulateJob starts no view
                // job on an unset pointer.
                pJob->mViewCount = v;
                break;
            }
            pDrawPair->mpHeap = pHeap;
            pDrawPair->mpMain = pMain;
            pDrawPair->mpDepth = pDepth;
            pRecord->mObjectToView = objectToView;
            pRecord->mpJobGroup = pGroup;
            pRecord->mpProperties = pProperties;
            pRecord->mpSprite = pSprite;
            pRecord->mpBucket = this;
            pRecord->mbShaderModel3 = shaderModel3;
            pRecord->mbHasCamera = hasCamera;
            pRecord->mCameraPosition = cameraPosition;
            // The link between the two records: ViewJob writes the number of particles through
            // this pointer, and FixupDrawCalls reads it from the draw pair.
            pRecord->mpDrawCount = &pDrawPair->mParticleCount;
            pJob->mppViews[v] = pRecord;

            // Room for every particle (one draw reaches at most so many through the shared indices),
            // rounded up so that a live count wandering above the reservation does not make the
            // device buffer anew every few frames.
            const int32_t particles = VertexCountForView(shaderModel3) / (shaderModel3 ? 1 : 4);
            // With 70 particles this gives (70 + 63) / 64 * 64 = 128, so the room stays the same
            // up to 128. The number is taken before the step, which removes particles but adds
            // none.
            const int32_t rounded = particles > 0 ? (particles + kVertexGrain - 1) / kVertexGrain * kVertexGrain : 0;
            // Counted in vertices of the buffer: one per particle with shader model 3, else four.
            // Rounded to 128 particles this is 128 or, if one draw can hold that many quads, 512.
            const int32_t count = shaderModel3 ? std::min(rounded, 0xFFFF) : std::min(rounded, MaxQuadsPerDraw()) * 4;
            ViewBuffers* pBuffers = GetViewBuffers(pair, int32_t(v));
            if (count > 0)
                pRecord->mpVertices = static_cast<uint8_t*>(pUpdates->RecordVertexData(
                    pBuffers->mpBuffer, pBuffers->mpArray, count, mVertexStride, R3VertexBuffer::eUsage_Dynamic));
            // Capacity 0 tells BuildVertices to write nothing when no staging memory was given. It
            // uses the same unit as count.
            pRecord->mCapacity = pRecord->mpVertices ? count : 0;
            pUpdates->UseResource(pBuffers->mpBuffer);
            pUpdates->UseResource(pBuffers->mpArray);
            // The number of particles is not known until the view job has run, so the draw calls
            // get their primitives in this callback.
            pFrame->AddJobCallback(&ParticleBucket::FixupDrawCalls, pDrawPair);
            for (DrawCall* pDraw : {pMain, pDepth})
            {
                if (!pDraw)
                    continue;
                pDraw->mpVertexArray = pBuffers->mpArray;
                R3EffectParameterMask objectMask;
                objectMask.Set(kObjectBuffer);
                R3EffectParameterGroup* pObject = pDraw->mParameters.AddGroup(*pHeap, objectMask);
                if (float* pData = pObject ? pObject->GetData(kObjectBuffer) : nullptr)
                    FillObjectBuffer(pData, world, ObjectParameters());
            }
        }
        // Reached only when a view was drawn, so changes made while the bucket was out of sight
        // are still marked when it is seen again.
        ClearAllRenderDirty();
    }
    FastTempStack::FreeToMark(mark);

    // The simulation runs also when no view sees the bucket: particles live on off screen.
    StartFrameJob(&ParticleBucket::SimulateJob, pJob, pGroup);
    // Without the frame's group the job ran here: the draw calls can be completed at once.
    if (pFrame && !pGroup)
        pFrame->FinishJobs();
    return true;
}

void ParticleBucket::SimulateJob(void* pData, JobThread*)
{
    auto* pJob = static_cast<ParticleBucketJob*>(pData);
    ParticleBucket* pBucket = pJob->mpBucket;
    // The step must be finished before a view job starts, because those jobs read the particle
    // array and the step reorders it.
    pBucket->Simulate(pJob->mFrameTime);
    // View jobs leave the particles unchanged, so they can run side by side. They raise the group
    // before this job's Done below, so the group cannot look finished in between.
    if (pJob->mViewCount > 0 && pBucket->GetParticleCount() > 0)
        for (uint32_t v = 0; v < pJob->mViewCount; ++v)
            StartFrameJob(pJob->mpViewRoutine, pJob->mppViews[v], pJob->mpJobGroup);
    if (pJob->mpJobGroup)
        pJob->mpJobGroup->Done(true);
}

void ParticleBucket::ViewJob(void* pData, JobThread*)
{
    auto* pRecord = static_cast<ParticleBucketViewRecord*>(pData);
    pRecord->mpBucket->BuildVertices(*pRecord);
    // The count is stored before Done, so it is there when the group reports that its jobs have
    // ended.
    if (pRecord->mpDrawCount)
        *pRecord->mpDrawCount = pRecord->mParticleCount;
    if (pRecord->mpJobGroup)
        pRecord->mpJobGroup->Done(true);
}

void ParticleBucket::FixupDrawCalls(void* pData)
{
    auto* pPair = static_cast<ParticleBucketDrawPair*>(pData);
    const uint32_t count = pPair->mParticleCount;
    // When no particle was written, the draw calls keep the empty ranges they were made with.
    if (count == 0)
        return;
    const bool shaderModel3 = RenderDevice::HasCapability(RenderDevice::eCap_VertexShader3);
    for (DrawCall* pDraw : {pPair->mpMain, pPair->mpDepth})
    {
        if (!pDraw)
            continue;
        if (shaderModel3)
        {
            // One quad of four vertices and two triangles, repeated once per particle; the repeat
            // count is held in 16 bits, hence the cap.
            pDraw->SetVertexRange(0, 3);
            pDraw->SetPrimitives(kTriangleList, 0, 2, uint16_t(std::min<uint32_t>(count, 0xFFFF)));
        }
        else
        {
            // Without instancing the quads lie one after another in the buffer: 10 particles use
            // vertices 0 to 39 and 20 triangles. The shared index buffer limits how many quads a
            // draw can reach.
            const uint32_t quads = std::min<uint32_t>(count, uint32_t(MaxQuadsPerDraw()));
            pDraw->SetVertexRange(0, uint16_t(std::min<uint32_t>(quads * 4 - 1, 0xFFFF)));
            pDraw->SetPrimitives(kTriangleList, 0, uint16_t(std::min<uint32_t>(quads * 2, 0xFFFF)), 1);
        }
    }
}

// ---- layouts ----

template <int N>
void ParticleBucketImpl<N>::RotateOrientation(ParticleEntry& entry, float t)
{
    const Quaternion q = entry.mOrientation;
    Quaternion p;
    // The turn of this time span is built as a rotation of its own: angular velocity times time
    // gives the three Euler angles.
    p.SetEuler(entry.mAngularVelocity.x * t, entry.mAngularVelocity.y * t, entry.mAngularVelocity.z * t);
    // The quaternion product of the old orientation and the turn, in that order. Swapping the two
    // would turn the particle about other axes.
    Quaternion r(q.x * p.w + q.w * p.x + q.y * p.z - q.z * p.y, q.y * p.w + q.w * p.y + q.z * p.x - q.x * p.z,
                 q.z * p.w + q.w * p.z + q.x * p.y - q.y * p.x, q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z);
    const float lengthSquared = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
    // Scaling back to length 1 stops rounding errors from growing step by step. A length near
    // zero, or not-a-number, fails this test and gives the identity.
    if (lengthSquared - 1e-20f >= 0.0f)
    {
        const float length = std::sqrt(lengthSquared);
        r = Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
    }
    else
        r = Quaternion::Identity();
    entry.mOrientation = r;
}

template <int N>
void ParticleBucketImpl<N>::AddParticles(const ParticleSpawnRecord* pRecords, int32_t count)
{
    (void)mKey.mhProperties.GetObject();
    ParticleAffectorGroupParams group;
    if (mpAffectorGroup)
        mpAffectorGroup->GetParams(group);
    const Vector3 G = group.mForce;
    // Makes room for the whole batch at once. The reserve keeps at least mReservedCount places,
    // and a negative count is taken as 0.
    const int32_t wanted = std::max(mReservedCount, mParticles.GetSize() + std::max(count, 0));
    mParticles.Reserve(wanted);
    if (count <= 0 || !pRecords)
    {
        // A call without records still makes room and marks the bucket as in use.
        mIdleTime = 0.0f;
        return;
    }
    const int32_t animations = GetPropertyAnimationCount();
    // No animations: every particle takes row 0 instead of dividing by zero.
    const float q = animations > 0 ? 1.0f / float(animations) : 0.0f;
    for (int32_t r = 0; r < count; ++r)
    {
        const ParticleSpawnRecord& record = pRecords[r];
        ParticleEntry* pEntry = mParticles.AddDefault();
        if (!pEntry)
            break; // the heap gave nothing: the rest are not kept
        ParticleEntry& e = *pEntry;
        e.mpState = record.mpState;
        // Stored at half the given colour. BuildVertices multiplies it by the emitter's tint and
        // the property sample and clips the product to the range 0 to 1.
        e.mColor[0] = record.mColor.r * 0.5f;
        e.mColor[1] = record.mColor.g * 0.5f;
        e.mColor[2] = record.mColor.b * 0.5f;
        e.mColor[3] = record.mColor.a * 0.5f;
        e.mPosition = record.mPosition;
        e.mVelocity = record.mVelocity;
        e.mLifespan = record.mLifespan;
        e.mFrameRate = record.mFrameRate;
        e.mBounceFactor = record.mBounce;
        e.mSpriteAnimation = record.mSpriteAnimIndex;
        // The record's size is relative to the sprite, so it is scaled here once. The radius is
        // the larger side and later serves the bounds and the drag.
        e.mSize = Vector2(record.mSize.x * mSpriteSize.x, record.mSize.y * mSpriteSize.y);
        e.mRadius = e.mSize.y > e.mSize.x ? e.mSize.y : e.mSize.x;
        e.mAge = record.mAge;
        if constexpr (kCpuProperties)
            e.mPropertyAnimation = record.mPropertyAnimIndex;
        else
            e.mPropertyRow = animations > 0 ? float(record.mPropertyAnimIndex) * q + q * 0.5f : 0.0f;
        if constexpr (!kQuad)
        {
            e.mRotation = record.mRotation;
            e.mRotationSpeed = record.mRotationSpeed;
        }
        else
        {
            e.mOrientation = record.mOrientation;
            e.mAngularVelocity = record.mRotationSpeed3D;
        }
        // The facing field exists in layouts that stretch or turn particles along their motion;
        // BuildVertices writes it next to the velocity.
        if constexpr (kFacing)
            e.mScaleBySpeed = record.mScaleBySpeed;
        const float t = record.mAge;
        // A record may arrive with an age, and the motion it missed is then made up in one piece.
        if (t > 1e-6f)
        {
            const float W = record.mpState ? record.mpState->mSpeedWeight : 1.0f;
            // The position must come before the velocity, as the formula uses the starting speed.
            // With velocity (2, 0, 0), force (0, -10, 0), weight 1 and age 0.5 the particle moves
            // by (1, -1.25, 0), and its velocity becomes (2, -5, 0).
            e.mPosition = e.mPosition + (e.mVelocity * t + G * (t * t * 0.5f) * W);
            e.mVelocity = e.mVelocity + G * t;
            if constexpr (!kQuad)
                e.mRotation += e.mRotationSpeed * t;
            else
                RotateOrientation(e, t);
        }
    }
    mIdleTime = 0.0f;
}

template <int N>
void ParticleBucketImpl<N>::RemoveDead(int32_t i)
{
    // The count falls while the dead particle is still in its place; after the move below its
    // state would be lost. Emitters may have particles in several buckets stepped by different
    // jobs, so the subtraction is atomic.
    if (ParticleEmitterState* pState = mParticles[i].mpState.Get())
        pState->mParticleCount.fetch_sub(1);
    const int32_t last = mParticles.GetSize() - 1;
    // The last particle fills the gap, so removal costs the same at any index but changes the
    // order. Removing index 1 of 5 moves particle 4 to index 1. A caller walking the array must
    // look at index i again.
    if (i != last)
        mParticles[i] = mParticles[last];
    mParticles.RemoveElement(last);
}

template <int N>
void ParticleBucketImpl<N>::ReleaseAllParticles()
{
    // The emitters' live counts fall with their particles.
    for (ParticleEntry& e : mParticles)
        if (ParticleEmitterState* pState = e.mpState.Get())
            pState->mParticleCount.fetch_sub(1);
    mParticles.Clear();
}

template <int N>
void ParticleBucketImpl<N>::Simulate(float dt)
{
    // Taken before TakeGroupParams, so the local-space copies and the counters are released
    // together at the end.
    const int32_t mark = FastTempStack::GetMark();
    ParticleAffectorGroupParams group;
    TakeGroupParams(group);
    uint32_t* pCounters = nullptr;
    // There is one counter per kill set, filled anew for each particle below.
    if (group.mKillSetCount > 0)
    {
        pCounters = static_cast<uint32_t*>(FastTempStack::Allocate(sizeof(uint32_t) * group.mKillSetCount, 16));
        if (!pCounters)
            group.mKillPlaneCount = 0; // no room for the counters: the kill planes wait a step
    }
    constexpr float kBig = std::numeric_limits<float>::max();
    // The box starts inside out, so the first survivor sets both ends. If all particles die it
    // stays inside out.
    float loX = kBig, loY = kBig, loZ = kBig;
    float hiX = -kBig, hiY = -kBig, hiZ = -kBig;
    const bool local = mKey.mpLocalSpaceState.Get() != nullptr;
    // A particle that has lost its emitter is stepped with the default values of a state.
    static const ParticleEmitterState kNoState;

    for (int32_t i = 0; i < mParticles.GetSize();)
    {
        ParticleEntry& e = mParticles[i];
        const ParticleEmitterState* pS = e.mpState.Get();
        const ParticleEmitterState& S = pS ? *pS : kNoState;
        // A particle told to die is aged to its lifespan, so the ordinary test below ends it even
        // when the step's time is 0.
        if (S.mbKillParticles)
            e.mAge = e.mLifespan;
        // Each emitter has its own time scale, so particles of one bucket can run at different
        // speeds.
        const float dts = S.mTimeScale * dt;
        e.mAge += S.mLifeUpdate * dts;
        // Written as a negation, so an age equal to the lifespan is dead and a not-a-number in
        // either one ends the particle as well.
        bool dies = !(e.mLifespan > e.mAge);

        if (!dies && group.mKillPlaneCount > 0)
        {
            // The counters must start from the table for each particle, as the loop below counts
            // them down.
            for (uint32_t k = 0; k < group.mKillSetCount; ++k)
                pCounters[k] = group.mpKillSets[k];
            for (uint32_t k = 0; k < group.mKillPlaneCount && !dies; ++k)
            {
                const ParticleKillPlaneParams& plane = group.mpKillPlanes[k];
                const float d = plane.mPlane[0] * e.mPosition.x + plane.mPlane[1] * e.mPosition.y +
                                plane.mPlane[2] * e.mPosition.z + plane.mPlane[3];
                if (d >= 0.0f && plane.mKillSet < group.mKillSetCount)
                {
                    uint32_t& counter = pCounters[plane.mKillSet];
                    // A plain kill plane has 0 and kills at once. An inside kill box has 5: a
                    // particle behind all six faces counts 5, 4, 3, 2, 1, 0 and dies on the sixth,
                    // while one outside a face gets at most five hits and lives.
                    if (counter == 0)
                        dies = true;
                    else
                        --counter;
                }
            }
        }

        if (!dies)
        {
            for (uint32_t k = 0; k < group.mCollisionPlaneCount; ++k)
            {
                const ParticleCollisionPlaneParams& plane = group.mpCollisionPlanes[k];
                const Vector3 n(plane.mPlane[0], plane.mPlane[1], plane.mPlane[2]);
                // At 0 or more the particle has passed the plane, whose normal points to the side
                // it must not enter.
                const float dist = Dot(n, e.mPosition) + plane.mPlane[3];
                if (!(dist >= 0.0f))
                    continue;
                const float speedSquared = e.mVelocity.LengthSquared();
                // A particle at rest divides by 1 instead of 0, which leaves its direction at
                // about zero.
                const float speed = speedSquared < 1e-20f ? 1.0f : std::sqrt(speedSquared);
                const Vector3 u = e.mVelocity / speed;
                // The share of the motion that goes into the plane, so dist / en is how far back
                // along the path the crossing lies. The floor covers motion along the plane or
                // away from it.
                const float en = std::max(Dot(n, u), 1e-6f);
                const float s = dist / en;
                // More than 0.1 units past the crossing is not treated as a bounce. A particle
                // 0.05 deep that moves straight in has s = 0.05 and bounces; at a flat angle with
                // en = 0.1 it has s = 0.5 and dies.
                if (s > 0.1f)
                {
                    dies = true;
                    break;
                }
                // Goes back slightly further than the crossing: for s = 0.05 it is 0.0515. Stopped
                // exactly on the plane, the particle would count as through it again.
                e.mPosition = e.mPosition - u * (s * 1.01f + 0.001f);
                // Mirrors the velocity at the plane. With normal (0, -1, 0) and velocity (0, -4,
                // 0) r is -8, which gives (0, 4, 0); a combined bounce of 0.5 leaves (0, 2, 0).
                const float r = -2.0f * Dot(n, e.mVelocity);
                e.mVelocity = (e.mVelocity + n * r) * (plane.mBounce * e.mBounceFactor * S.mBounce);
                // The drain is a share of the lifespan per second: 0.5 with a lifespan of 4 and a
                // step of 0.1 adds 0.2 to the age.
                e.mAge += plane.mLifeDrain * e.mLifespan * dts;
                if (e.mAge > e.mLifespan)
                    dies = true;
                break; // only the first plane that holds the particle
            }
        }

        Vector3 F = group.mForce * S.mForce;
        for (uint32_t k = 0; k < group.mAttractorCount && !dies; ++k)
        {
            const ParticleAttractorParams& a = group.mpAttractors[k];
            const Vector3 d = a.mPosition - e.mPosition;
            const float lengthSquared = d.LengthSquared();
            // At the attractor's own position the offset is zero; dividing by 1 keeps the pull at
            // zero instead of not-a-number.
            const float L = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
            // The pull fades in a straight line and ends at the maximum distance. For a maximum of
            // 10 and a distance of 4 the factor is 1 - 0.1 * 4 = 0.6, so a strength of 5 pulls
            // with 3.
            const float fall = std::max(0.0f, 1.0f - a.mInvMaxDistance * L);
            F = F + d / L * a.mStrength * fall * S.mAttraction;
            // The absolute value makes an emitter that is pushed away, with a negative attraction,
            // lose life as well instead of gaining it.
            e.mAge += a.mLifeDrain * fall * e.mLifespan * dts * std::fabs(S.mAttraction);
            if (e.mAge > e.mLifespan)
                dies = true;
        }

        if (dies)
        {
            // The index is not advanced, because another particle may now stand at i. The
            // reference e must not be used after this call.
            RemoveDead(i);
            continue;
        }
        // Particles in the emitter's space follow its matrix anyway; adding the offset there would
        // move them twice.
        if (!local)
            e.mPosition = e.mPosition + S.mTeleportOffset;
        // Moves with the velocity from before this step's forces. The speed weight scales the way
        // covered and not the stored velocity.
        e.mPosition = e.mPosition + e.mVelocity * dts * S.mSpeedWeight;
        // Drag comes after the forces, so it also slows what they just added. With drag 0.2, a
        // step of 0.1 and a radius of 0.5 the particle loses 0.04 of its velocity; a larger radius
        // loses less.
        e.mVelocity = e.mVelocity + (F * dts + S.mAcceleration * dts);
        // A particle of no size has nothing for drag to act on.
        if (e.mRadius != 0.0f)
            e.mVelocity = e.mVelocity + e.mVelocity * -(S.mDrag * dts / e.mRadius);
        if constexpr (!kQuad)
            e.mRotation += e.mRotationSpeed * dts;
        else
            RotateOrientation(e, dts);
        // Widening by the radius keeps the box around the particle's extent and not just its
        // centre.
        const float r = e.mRadius;
        loX = std::min(loX, e.mPosition.x - r);
        loY = std::min(loY, e.mPosition.y - r);
        loZ = std::min(loZ, e.mPosition.z - r);
        hiX = std::max(hiX, e.mPosition.x + r);
        hiY = std::max(hiY, e.mPosition.y + r);
        hiZ = std::max(hiZ, e.mPosition.z + r);
        ++i;
    }
    // This box is what BuildFrame culls with in the next frame, so culling works with positions
    // one step old.
    mBounds = BoundingBox(Vector3(loX, loY, loZ), Vector3(hiX, hiY, hiZ));
    FastTempStack::FreeToMark(mark);
}


// ---- the manager's particle side ----

ParticleBucket* FindOrCreateParticleBucket(ParticleManager* pManager, const ParticleBucketKey& key)
{
    if (!pManager)
        return nullptr;
    for (ParticleManagerRecord* p = pManager->mBuckets.GetHead(); p; p = p->mpNext)
    {
        auto* pBucket = static_cast<ParticleBucket*>(p);
        if (pBucket->mKey.Matches(key))
            return pBucket;
    }
    // Reached when no bucket has a matching key. The new one goes into the manager's list, so the
    // next call with an equal key finds it.
    ParticleBucket* pBucket = ParticleBucket::Create(key, pManager);
    pManager->AddBucket(pBucket);
    return pBucket;
}

void UpdateParticleManager(ParticleManager* pManager, float frameTime)
{
    if (!pManager)
        return;
    // The order matters: affectors mark their groups dirty, the groups then rebuild, and the
    // emitters run with current forces. Rebuilding before the affectors had moved would use the
    // placement of the frame before.
    for (ParticleManagerMember* p = pManager->mAffectors.GetHead(); p; p = p->mpNext)
        static_cast<ParticleAffector*>(p)->Update();
    for (ParticleManagerRecord* p = pManager->mAffectorGroups.GetHead(); p; p = p->mpNext)
        static_cast<ParticleAffectorGroup*>(p)->Rebuild();
    for (ParticleManagerMember* p = pManager->mEmitters.GetHead(); p;)
    {
        // The next entry is read first, so the loop goes on even if this emitter leaves the list
        // during its run.
        ParticleManagerMember* pNext = p->mpNext;
        static_cast<ParticleEmitter*>(p)->RunEmitterSimulation(frameTime);
        p = pNext;
    }
    for (ParticleManagerRecord* p = pManager->mBuckets.GetHead(); p;)
    {
        ParticleManagerRecord* pNext = p->mpNext;
        if (static_cast<ParticleBucket*>(p)->IsRetired())
        {
            // The bucket is taken out of the list before it is deleted, and pNext was read while
            // it still existed.
            pManager->mBuckets.Remove(p);
            delete p;
        }
        p = pNext;
    }
}

// ---- views and vertices ----

int32_t ParticleBucket::VertexStride(int32_t layout, bool shaderModel3)
{
    // Must match the attributes set in GetViewBuffers. With all optional fields it is 52 + 16 + 16
    // + 8 = 92 bytes, the 23 floats of the record in BuildVertices.
    int32_t stride = 52;
    if (layout & eLayout_Facing)
        stride += 16;
    if (layout & eLayout_Quad)
        stride += 16;
    if (!shaderModel3)
        stride += 8;
    return stride;
}

int32_t ParticleBucket::VertexCountForView(bool shaderModel3) const
{
    // The reserved count keeps the size steady while few particles are alive.
    const int32_t count = std::max(mReservedCount, GetParticleCount());
    return shaderModel3 ? count : count * 4;
}

template <int N>
int32_t ParticleBucketImpl<N>::CollectVisible(const Matrix4& m, ParticleSortKey* pKeys) const
{
    const int32_t sortMode = mKey.mSortMode;
    int32_t kept = 0;
    for (int32_t i = 0; i < mParticles.GetSize(); ++i)
    {
        const ParticleEntry& e = mParticles[i];
        const ParticleEmitterState* pS = e.mpState.Get();
        if (pS && !pS->mbVisible)
            continue;
        const Vector3& p = e.mPosition;
        // The view looks along its negative z axis, so the sign is turned to make depth positive
        // in front of the camera.
        const float depth = -(p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
        // A particle without a state gets the range from 0 to 0, which no depth can lie inside, so
        // it is not drawn.
        const float nearEnd = pS ? pS->mFadeNearEnd : 0.0f;
        const float farEnd = pS ? pS->mFadeFarEnd : 0.0f;
        if (!(nearEnd < depth && depth < farEnd))
            continue;
        float key = 0.0f;
        switch (sortMode)
        {
        // Keys are sorted from high to low, so distance draws the farthest first. For the youngest
        // first the age is negated: ages 1 and 3 give -1 and -3, and -1 comes first.
        case eParticleSortMode_ByDistance: key = depth; break;
        case eParticleSortMode_YoungestFirst: key = -e.mAge; break;
        case eParticleSortMode_OldestFirst: key = e.mAge; break;
        default: break;
        }
        pKeys[kept++] = ParticleSortKey{i, depth, key};
    }
    if (sortMode != eParticleSortMode_None)
        std::sort(pKeys, pKeys + kept, [](const ParticleSortKey& a, const ParticleSortKey& b) { return a.mKey > b.mKey; });
    // Equal keys come out in no fixed order. Without a sort mode the order is that of the array,
    // which RemoveDead changes.
    return kept;
}

namespace
{
uint8_t ColourByte(float v)
{
    const float c = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; // NaN gives 0
    // The fraction is cut off, not rounded: 0.5 gives 127.
    return uint8_t(c * 255.0f);
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The camera-angle factor of a particle's emitter: 1 without a camera to measure from, 0 for a
// detached emitter. The bucket's emitters are all of its scene, whose active camera the view
// record carries.
float CameraAngleFactor(const ParticleEmitterState& S, const ParticleVertexView& view)
{
    if (!S.mpEmitter)
        return 0.0f;
    const float k = S.mCameraAngleAlpha;
    // A setting of 0 turns the effect off, and the work below is skipped.
    if (k == 0.0f)
        return 1.0f;
    if (!view.mbHasCamera)
        return 1.0f;
    const Vector3 P = view.mCameraPosition;
    Vector3 v = S.mpEmitter->mPrevWorldPos - P;
    const float lengthSquared = v.LengthSquared();
    // An emitter exactly at the camera divides by 1 and keeps a zero direction.
    v = v / (lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared));
    // The cosine, without its sign, between the line of sight and the emitter's z axis: 1 when
    // looking along the axis, 0 from the side.
    const float u = std::fabs(v.x * S.mWorldMatrix.m[2][0] + v.y * S.mWorldMatrix.m[2][1] +
                              v.z * S.mWorldMatrix.m[2][2] + S.mWorldMatrix.m[2][3]);
    // For k = 1 the result is 1 - u, so particles fade when seen along the axis. For k = -1 it is
    // u, and they fade when seen from the side. Between these the effect is weaker: k = 0.5 still
    // leaves 0.75 along the axis.
    const float x = k * (1.0f - u);
    const float h = (k + 1.0f) * 0.5f;
    const float y = (1.0f - h) * (1.0f - std::fabs(x)) + h * x;
    const float g = 1.0f - std::fabs(k) + y;
    return g >= 1.0f ? 1.0f : g;
}
} // namespace

template <int N>
bool ParticleBucketImpl<N>::BuildVertices(ParticleVertexView& view) const
{
    // Set first, so a return without vertices reports none to draw.
    view.mParticleCount = 0;
    const int32_t mark = FastTempStack::GetMark();
    const int32_t total = mParticles.GetSize();
    auto* pKeys = total > 0 ? static_cast<ParticleSortKey*>(
                                  FastTempStack::Allocate(sizeof(ParticleSortKey) * size_t(total), 16))
                            : nullptr;
    // The sort keys did not fit on the temporary stack, so this view draws nothing in this frame.
    // Nothing was allocated that would need freeing.
    if (total > 0 && !pKeys)
        return false;
    const int32_t n = total > 0 ? CollectVisible(view.mObjectToView, pKeys) : 0;
    const int32_t stride = VertexStride(N, view.mbShaderModel3);
    const int32_t perParticle = view.mbShaderModel3 ? 1 : 4;
    static const ParticleEmitterState kNoState;
    int32_t written = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        // Tests that the whole particle fits before a byte is written. The particles come in sort
        // order, so the last ones in that order are left out.
        if ((written + 1) * perParticle > view.mCapacity || !view.mpVertices)
            break; // the region holds no more
        const ParticleEntry& e = mParticles[pKeys[k].mIndex];
        const ParticleEmitterState& S = e.mpState ? *e.mpState.Get() : kNoState;
        const float d = pKeys[k].mDepth;

        // Sprite frames; a sprite without the animation or without frames stays on frame 0.
        float frameA = 0.0f;
        float frameB = 0.0f;
        const ParticleSprite* pSprite = view.mpSprite;
        if (pSprite && e.mSpriteAnimation >= 0 && e.mSpriteAnimation < pSprite->mAnimations.GetSize())
        {
            const ParticleSprite::Animation& a = pSprite->mAnimations[e.mSpriteAnimation];
            const float s0 = float(a.mStartFrame);
            const float m = float(a.mFrameCount);
            if (m > 0.0f)
            {
                // Frames since birth, wrapped to the animation's length. With start 16, 8 frames,
                // rate 10 and age 0.95 the 9.5 frames wrap to 1.5, so frameA is 17.5 and frameB
                // 18.
                float t = std::fmod(e.mFrameRate * e.mAge, m);
                // Holds the position just under the length, so it does not round up into the frame
                // after the animation's last one.
                if (t - (m - 0.01f) >= 0.0f)
                    t = m - 0.01f;
                // The following frame wraps around: at t = 7.6 of 8 it is frame 0, which lets the
                // end blend into the start.
                const float f1 = std::fmod(std::floor(t) + 1.0f, m);
                frameA = s0 + t;
                frameB = s0 + f1;
            }
            else
                frameA = frameB = s0;
        }

        // Rises from 0 at the near end of the visible range; the far fade falls to 0 at the far
        // end. With a near end of 2 and a scale of 0.5, a depth of 3 gives 0.5.
        const float nearFade = Clamp01((d - S.mFadeNearEnd) * S.mFadeNearScale);
        const float farFade = Clamp01((S.mFadeFarEnd - d) * S.mFadeFarScale);
        const float alpha = farFade * nearFade * S.mGlobalAlpha * CameraAngleFactor(S, view);

        float sample[12];
        // Neutral values are set first, so particles without samples go through the same
        // arithmetic below.
        ParticlePropertySamples::Neutral(sample);
        bool sampled = false;
        if constexpr (kCpuProperties)
        {
            const ParticleProperties* pProps = view.mpProperties;
            if (pProps && e.mPropertyAnimation >= 0 && e.mPropertyAnimation < pProps->mAnimations.GetSize())
                if (const ParticlePropertySamples* pSamples = pProps->mAnimations[e.mPropertyAnimation].mpSamples)
                {
                    // The age as a position in the sample table: with 64 samples, an age of 1 and
                    // a lifespan of 4 it is 16. A lifespan of 0 reads from the start.
                    const float time = e.mLifespan != 0.0f ? float(pSamples->mSampleCount) * e.mAge / e.mLifespan : 0.0f;
                    pSamples->Evaluate(sample, time);
                    sampled = true;
                }
        }

        float record[23] = {};
        record[0] = e.mPosition.x + sample[0];
        record[1] = e.mPosition.y + sample[1];
        record[2] = e.mPosition.z + sample[2];
        record[3] = S.mColorCorrection;
        // In facing and quad layouts the particle's own rotation is not used: a quad writes its
        // orientation further down, and a facing particle writes its velocity.
        const float theta = (kFacing || kQuad) ? S.mGeometryRotation : e.mRotation + S.mGeometryRotation;
        // Rotation and size in one 2 by 2 matrix, whose columns are scaled by width and height.
        // Without rotation a size of (2, 3) gives 2, 0, 0, 3.
        const float R0 = e.mSize.x * std::cos(theta), R1 = -e.mSize.y * std::sin(theta);
        const float R2 = e.mSize.x * std::sin(theta), R3 = e.mSize.y * std::cos(theta);
        // Without a sample the matrix is R itself: times the identity a zero's sign could change.
        record[4] = sampled ? R0 * sample[4] + R1 * sample[6] : R0;
        record[5] = sampled ? R0 * sample[5] + R1 * sample[7] : R1;
        record[6] = sampled ? R2 * sample[4] + R3 * sample[6] : R2;
        record[7] = sampled ? R2 * sample[5] + R3 * sample[7] : R3;
        if constexpr (!kCpuProperties)
        {
            // For the shader to sample the properties itself: how much of the life has passed, and
            // the row AddParticles worked out.
            record[8] = e.mLifespan != 0.0f ? e.mAge / e.mLifespan : 0.0f;
            record[9] = e.mPropertyRow;
        }
        record[10] = frameA;
        record[11] = frameB;
        uint8_t colour[4] = {ColourByte(S.mTint.r * e.mColor[0] * sample[8]),
                             ColourByte(S.mTint.g * e.mColor[1] * sample[9]),
                             ColourByte(S.mTint.b * e.mColor[2] * sample[10]),
                             ColourByte(S.mTint.a * (e.mColor[3] * sample[11] * alpha))};
        // The four colour bytes share one float's place in the record and are copied as raw bytes;
        // the slot is never used as a number.
        std::memcpy(&record[12], colour, 4);
        // Optional fields are packed without gaps: 13 to 16 for the first one present, 17 to 20
        // for a second, and the corner after them. The longest record ends at index 22.
        int32_t next = 13;
        if constexpr (kFacing)
        {
            record[next++] = e.mVelocity.x;
            record[next++] = e.mVelocity.y;
            record[next++] = e.mVelocity.z;
            record[next++] = e.mScaleBySpeed;
        }
        if constexpr (kQuad)
        {
            record[next++] = e.mOrientation.x;
            record[next++] = e.mOrientation.y;
            record[next++] = e.mOrientation.z;
            record[next++] = e.mOrientation.w;
        }
        uint8_t* pOut = view.mpVertices + size_t(written) * size_t(perParticle) * size_t(stride);
        // Odd layouts leave the life fraction and the property row as they were.
        auto put = [&](uint8_t* pVertex) {
            // Copies in three parts: bytes 0 to 31 hold position and matrix, 32 to 39 the life
            // fraction and the row, and the rest runs from the frames at byte 40 to the stride.
            std::memcpy(pVertex, record, 32);
            if constexpr (!kCpuProperties)
                std::memcpy(pVertex + 32, &record[8], 8);
            std::memcpy(pVertex + 40, &record[10], size_t(stride) - 40);
        };
        if (view.mbShaderModel3)
            put(pOut);
        else
        {
            static constexpr float kCorners[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
            for (int c = 0; c < 4; ++c)
            {
                // Without instancing the same record is written four times, with nothing but the
                // corner changed, in the order the shared quad indices expect.
                record[next] = kCorners[c][0];
                record[next + 1] = kCorners[c][1];
                put(pOut + size_t(c) * size_t(stride));
            }
        }
        ++written;
    }
    // Counts particles and not vertices, in both modes; FixupDrawCalls works out vertices and
    // triangles from it.
    view.mParticleCount = uint32_t(written);
    FastTempStack::FreeToMark(mark);
    return true;
}

// The layouts' methods are defined in this source file, so each layout that kMakers can create is
// instantiated here, below the last definition. A new layout bit would need more lines here and
// more entries in that table.
template class ParticleBucketImpl<0>;
template class ParticleBucketImpl<1>;
template class ParticleBucketImpl<2>;
template class ParticleBucketImpl<3>;
template class ParticleBucketImpl<4>;
template class ParticleBucketImpl<5>;
template class ParticleBucketImpl<6>;
template class ParticleBucketImpl<7>;
