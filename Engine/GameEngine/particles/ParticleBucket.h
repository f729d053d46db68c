#pragma once
// A particle bucket: the live particles of every emitter of one scene that share a bucket key,
// stored in one of eight layouts, advanced once per rendered frame and drawn as one batch.
// The manager (kept by the scene) lists the buckets; the functions at the end are its
// particle-side operations.
#include <cstdint>
#include <vector>

#include "core/BoundingBox.h"
#include "core/Matrix4.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "particles/ParticleTypes.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderStateBlock.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneRenderLists.h"

class Camera;
class LinearHeap;
class FrameJobGroup;
class JobThread;
class LightGroupInstance;
class R3VertexArray;
class R3VertexBuffer;
class RenderFrame;
class RenderPass;
class RenderView;
struct CameraPlane;
struct DrawCall;
struct R3EffectCacheBucket;
class ParticleProperties;
class ParticleSprite;
struct ParticleEntry;

// One visible particle of a view: its index, its view depth and the key it is sorted by.
struct ParticleSortKey
{
    int32_t mIndex;
    float mDepth;
    float mKey;
};

// What one view's vertex work needs: the object-to-view matrix (row vectors, translation in the
// last row), the key's resources, and the view's vertex region with room for `mCapacity`
// vertices of the bucket's stride.
struct ParticleVertexView
{
    Matrix4 mObjectToView;
    const ParticleProperties* mpProperties = nullptr;
    const ParticleSprite* mpSprite = nullptr;
    uint8_t* mpVertices = nullptr;
    int32_t mCapacity = 0;
    bool mbShaderModel3 = true;
    // Where the scene's active camera stands, for the camera-angle fade (looked up on the main
    // thread: the vertex jobs read no agent); without one the fade is 1.
    bool mbHasCamera = false;
    Vector3 mCameraPosition = Vector3(0.0f, 0.0f, 0.0f);
    uint32_t mParticleCount = 0; // written: the particles drawn
};

class ParticleBucket;

// A frame's draw calls of one view, and the number of particles the view's job wrote for them
// (their primitive counts are set from it once the frame's jobs are done).
struct ParticleBucketDrawPair
{
    LinearHeap* mpHeap = nullptr;
    DrawCall* mpMain = nullptr;
    DrawCall* mpDepth = nullptr;
    uint32_t mParticleCount = 0;
};

// One visible view's vertex work in a frame.
struct ParticleBucketViewRecord : ParticleVertexView
{
    FrameJobGroup* mpJobGroup = nullptr;
    ParticleBucket* mpBucket = nullptr;
    uint32_t* mpDrawCount = nullptr;
};

// A bucket's frame work: the simulation step, then the vertices of each visible view.
struct ParticleBucketJob
{
    using ViewRoutine = void (*)(void* pRecord, JobThread* pWorker);
    ParticleBucket* mpBucket = nullptr;
    FrameJobGroup* mpJobGroup = nullptr;
    float mFrameTime = 0.0f;
    ViewRoutine mpViewRoutine = nullptr;
    uint32_t mViewCount = 0;
    ParticleBucketViewRecord** mppViews = nullptr;
};

class ParticleAffectorGroup;
struct ParticleAffectorGroupParams;

class ParticleBucket : public ParticleManagerRecord, public RenderObjectInterface
{
public:
    // Layout bits: processor-side property animation, velocity facing, oriented quads.
    enum LayoutBits : int32_t
    {
        eLayout_CpuProperties = 1,
        eLayout_Facing = 2,
        eLayout_Quad = 4,
    };
    static constexpr float kRetireIdleSeconds = 5.0f;

    explicit ParticleBucket(const Ptr<Scene>& scene);
    ~ParticleBucket() override;

    // Makes the bucket of a key with the layout the key and the device call for.
    static ParticleBucket* Create(const ParticleBucketKey& key, ParticleManager* pManager);
    static int32_t ChooseLayout(const ParticleBucketKey& key, bool vertexTextures);

    void AddUser() { ++mUserCount; }
    void RemoveUser() { --mUserCount; }
    int32_t AddReservedCount(int32_t delta)
    {
        mReservedCount += delta;
        return delta;
    }
    bool IsQuadGeometry() const { return mKey.mGeometryType == eParticleGeometry_Quad; }
    bool IsRetired() const { return mUserCount == 0 && mIdleTime > kRetireIdleSeconds; }

    virtual void AddParticles(const ParticleSpawnRecord* pRecords, int32_t count) = 0;
    // One simulation step of every particle.
    virtual void Simulate(float dt) = 0;
    virtual int32_t GetParticleCount() const = 0;
    virtual const DCArray<ParticleEntry>& GetParticles() const = 0;
    // Fills keys (room for every particle) with the particles visible in a view, in draw order.
    virtual int32_t CollectVisible(const Matrix4& objectToView, ParticleSortKey* pKeys) const = 0;
    // Writes the vertices of the visible particles into the view's region; false when the
    // temporary stack could not hold the sort keys (nothing written, count 0).
    virtual bool BuildVertices(ParticleVertexView& view) const = 0;
    // Bytes per vertex of a layout, with or without the one-vertex-per-particle submission.
    static int32_t VertexStride(int32_t layout, bool shaderModel3);
    // Vertices a view reserves: the larger of the reservation and the live count, four each
    // without the one-vertex submission.
    int32_t VertexCountForView(bool shaderModel3) const;
    // Drops every particle (the emitters' live counts fall with them).
    virtual void ReleaseAllParticles() = 0;
    // The frame's work with the frame time given: idle time without particles, else the frame
    // (a view list without a frame only steps the simulation).
    void PrepareRender(const RenderObjectViews& views, RenderFrame* pFrame, float dt);
    // The same without views or frame (headless steps); false when the bucket let its particles go.
    bool PrepareFrame(float dt);
    // The render object's per-frame call (the frame is the context): idle time without
    // particles, else the frame's draw calls and its job. A bucket that cannot be drawn any
    // more (quality level changed, sprite gone) lets its particles go.
    void Render(const RenderObjectViews& views, void* context) override;
    // Culls against the views, adds the draw calls and reserves their vertices, then starts the
    // job that simulates and writes the vertices (run at once without the frame's job group).
    // False when nothing can be drawn with this bucket any more.
    bool BuildFrame(const RenderObjectViews& views, RenderFrame* pFrame, float dt);
    // The main and depth effect buckets for the key's features.
    void SelectEffects(const ParticleProperties* pProperties);
    // The light-group instance follows the scene's group of its name and is evaluated at the origin.
    void UpdateLights(LightGroupInstance* pInstance);
    // Main thread, after the frame's jobs: the draw calls get their primitives from the count.
    static void FixupDrawCalls(void* pDrawPair);
    static void SimulateJob(void* pJob, JobThread* pWorker);
    static void ViewJob(void* pRecord, JobThread* pWorker);

    int32_t GetLayout() const { return mLayout; }
    // The last frame's job record (in that frame's heap; valid while the frame lives), or null.
    const ParticleBucketJob* GetLastJob() const { return mpLastJob; }
    // True when some frustum plane has the whole box on its outer side.
    static bool IsBoxCulled(const BoundingBox& box, const Matrix4* pToWorld, const CameraPlane* pPlanes, int32_t count);
    // The pass a view draws the bucket in: its pass of the bucket's index; null when the view is
    // disabled or has no such pass (it draws no particles).
    RenderPass* FindPass(RenderView* pView) const;
    // The quad count one draw can reach through the shared quad indices.
    static int32_t MaxQuadsPerDraw();

    ParticleBucketKey mKey;
    ParticleAffectorGroup* mpAffectorGroup = nullptr;
    Vector2 mSpriteSize = Vector2(0.0f, 0.0f);
    float mIdleTime = 0.0f;
    int32_t mUserCount = 0;
    int32_t mReservedCount = 0;
    BoundingBox mBounds;
    int32_t mRenderPass = 5;
    int32_t mBlendMode = 1;
    int32_t mLayout = 0;
    int32_t mCurrentBuffer = 0;

    // Drawing, fixed for the bucket's life.
    R3RenderStateBlock mRenderStates;
    uint32_t mEffectFlags[2] = {0, 0};
    bool mbSoftDepth = false;
    R3EffectCacheBucket* mMainProgram = nullptr;
    R3EffectCacheBucket* mDepthProgram = nullptr;
    int32_t mParameterLayout[kEffectBufferCount];
    R3EffectParameterBuffer* mpParameterBuffer = nullptr;
    R3EffectParameterGroup mParameters;
    LightGroupInstance* mpLightGroupInstance = nullptr;
    int32_t mVertexStride = 52;
    // Per buffer pair, one vertex buffer and array for each view drawn in a frame (made when a
    // frame first shows that many views).
    struct ViewBuffers
    {
        R3VertexBuffer* mpBuffer = nullptr;
        R3VertexArray* mpArray = nullptr;
    };
    std::vector<ViewBuffers> mBuffers[2];

protected:
    R3ParameterWord* mpParameterBlock = nullptr;
    const ParticleBucketJob* mpLastJob = nullptr;

    // Writes the light block of the frame from the instance (default block without one).
    void WriteLightBlock(RenderFrame* pFrame);
    ViewBuffers* GetViewBuffers(int32_t pair, int32_t view);
    void SetUpDrawing(ParticleManager* pManager);

    // The group's arrays for this step, in the particles' space; false without a group.
    bool TakeGroupParams(ParticleAffectorGroupParams& out) const;
    // Number of animations of the key's properties, 0 when none are loaded.
    int32_t GetPropertyAnimationCount() const;
};

// One live particle. Every layout keeps the common fields; the layout bits decide which of the
// rest are used.
struct ParticleEntry
{
    Ptr<ParticleEmitterState> mpState;
    float mColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Vector3 mPosition = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 mVelocity = Vector3(0.0f, 0.0f, 0.0f);
    Vector2 mSize = Vector2(0.0f, 0.0f);
    float mRadius = 0.0f;
    float mBounceFactor = 0.0f;
    float mLifespan = 0.0f;
    float mFrameRate = 0.0f;
    float mAge = 0.0f;
    int32_t mSpriteAnimation = 0;
    float mPropertyRow = 0.0f;       // even layouts
    int32_t mPropertyAnimation = 0;  // odd layouts
    float mScaleBySpeed = 0.0f;      // facing layouts
    float mRotation = 0.0f;          // flat layouts
    float mRotationSpeed = 0.0f;
    Quaternion mOrientation;         // quad layouts
    Vector3 mAngularVelocity = Vector3(0.0f, 0.0f, 0.0f);
};

template <int N>
class ParticleBucketImpl final : public ParticleBucket
{
public:
    static constexpr bool kCpuProperties = (N & eLayout_CpuProperties) != 0;
    static constexpr bool kFacing = (N & eLayout_Facing) != 0;
    static constexpr bool kQuad = (N & eLayout_Quad) != 0;

    explicit ParticleBucketImpl(const Ptr<Scene>& scene) : ParticleBucket(scene) { mLayout = N; }
    ~ParticleBucketImpl() override { ReleaseAllParticles(); }

    void AddParticles(const ParticleSpawnRecord* pRecords, int32_t count) override;
    void Simulate(float dt) override;
    int32_t GetParticleCount() const override { return mParticles.GetSize(); }
    const DCArray<ParticleEntry>& GetParticles() const override { return mParticles; }
    int32_t CollectVisible(const Matrix4& objectToView, ParticleSortKey* pKeys) const override;
    bool BuildVertices(ParticleVertexView& view) const override;
    void ReleaseAllParticles() override;

    static void RotateOrientation(ParticleEntry& entry, float t);

    DCArray<ParticleEntry> mParticles;

private:
    // Moves the last particle into slot i (the dead one's reference goes with the overwrite).
    void RemoveDead(int32_t i);
};

META_DESCRIBED(ParticleEntry);

// The particle side of the scene's manager.
ParticleBucket* FindOrCreateParticleBucket(ParticleManager* pManager, const ParticleBucketKey& key);
// Affectors, affector groups, emitter ticks, then retirement of idle buckets.
void UpdateParticleManager(ParticleManager* pManager, float frameTime);
