#pragma once
// The mesh render object: what an agent under "module_renderable.prop" draws. Its keys only
// store values and raise dirty bits; the run-time data (mesh instances, texture instances,
// light-group instances, bounds) is built lazily by PrepareToDraw, and Render turns it into draw
// calls per view. Vertex-animation mixers and texture animated values come from the animation
// area through MeshAnimationHooks (that area sits above this one).
#include <cstdint>
#include <memory>

#include "core/BoundingBox.h"
#include "core/Frustum.h"
#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Ptr.h"
#include "core/Sphere.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/SArray.h"
#include "meta/Symbol.h"
#include "render/device/BlendMode.h"
#include "render/objects/D3DMesh.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectParameters.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3RenderStateBlock.h"
#include "resources/Handle.h"
#include "scene/LightGroupInstance.h"
#include "scene/LightProbeData.h"
#include "scene/SceneLights.h"
#include "scene/Node.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneRenderSettings.h"
#include "scene/ScenePtr.h"

#include "meta/Enumerations.h"
#include "meta/Set.h"

class Agent;
class ScratchBuffer;
class AnimationValueInterfaceBase;
class Camera;
class LinearHeap;
class MoviePlayer;
class PlaybackController;
class PropertySet;
class R3EffectCache;
class R3EffectParameterGroup;
struct R3EffectCacheProgram;
class R3Texture;
class R3VertexArray;
class R3VertexBuffer;
class RenderFrame;
class RenderView;
class Scene;
class Skeleton;
class SkeletonInstance;

// What the animation area does for the mesh object's animated values (null: nothing).
struct MeshAnimationHooks
{
    // A new mixer for the value's type (operation 7 of its description).
    AnimationValueInterfaceBase* (*mpCreateMixer)(AnimationValueInterfaceBase* pValue) = nullptr;
    void (*mpAddValue)(AnimationValueInterfaceBase* pMixer, PlaybackController* pController, AnimationValueInterfaceBase* pValue) = nullptr;
    bool (*mpRemoveValuesOfController)(AnimationValueInterfaceBase* pMixer, PlaybackController* pController) = nullptr;
    void (*mpDestroy)(AnimationValueInterfaceBase* pMixer) = nullptr;
    // The value's name and its kind code (the high byte of its flags).
    Symbol (*mpGetValueName)(AnimationValueInterfaceBase* pValue) = nullptr;
    int32_t (*mpGetKindCode)(AnimationValueInterfaceBase* pValue) = nullptr;
    // Mixes a float, text or bool mixer: value, additive part and contribution.
    float (*mpComputeFloat)(AnimationValueInterfaceBase* pMixer, float& additive, float& contribution) = nullptr;
    String (*mpComputeText)(AnimationValueInterfaceBase* pMixer, float& contribution) = nullptr;
    bool (*mpComputeBool)(AnimationValueInterfaceBase* pMixer, float& contribution) = nullptr;
    // Mixes a vertex-sample mixer into the sample; answers the contribution.
    float (*mpComputeVertices)(AnimationValueInterfaceBase* pMixer, R3VertexSampleDataBase*& pSample) = nullptr;
    // SkeletonInstance::UpdatePose (the animation area defines it; root motion: the root bone only).
    void (*mpUpdateSkeletonPose)(SkeletonInstance* pSkeleton, bool rootMotion, bool force) = nullptr;
};
void SetMeshAnimationHooks(const MeshAnimationHooks& hooks);
const MeshAnimationHooks& GetMeshAnimationHooks();


class RenderTexture;

class RenderObject_Mesh : public NodeListener, public RenderObjectInterface
{
public:
    // Objects come from the "RenderObject_Mesh" pool.
    ENGINE_POOLED_CLASS(RenderObject_Mesh)
    static constexpr int32_t kTextureKindCount = 14;
    // The parameter type of the object's own block ("BufferObject").
    static constexpr int32_t kObjectParameters = 2;
    // The sampler parameter each texture kind binds to (-1: none).
    static constexpr int32_t kSamplerOfKind[kTextureKindCount] = {14, 21, 16, 20, 15, 17, 18, -1, 23, -1, 22, 19, -1, 27};

    // The animated values of one diffuse texture: fifteen mixers (codes 17 to 31).
    struct TextureAnimatedValues
    {
        AnimationValueInterfaceBase* mpValues[15] = {};
    };

    class TextureInstance
    {
    public:
        TextureInstance() = default;
        // A copy takes the owned records over from its source: growing arrays move instances
        // by copy, and an owned record must never have two owners.
        TextureInstance(const TextureInstance& other);
        TextureInstance& operator=(const TextureInstance& other);
        ~TextureInstance();

        void Init(RenderObject_Mesh* pOwner, const D3DMesh::Texture& texture);
        void Merge(const D3DMesh::Texture& texture);
        void RegisterPropertyCallbacks(int32_t kind, PropertySet* pProps);
        void Release(PropertySet* pProps);
        R3Texture* GetTexture();
        void SetOverrideTexture(const Handle<R3Texture>& texture);
        void SetTexture(const Handle<R3Texture>& texture);
        void SetVisible(bool visible) { mbHidden = !visible; }
        // The hide script operation: the visibility is locked against later override maps.
        void SetHidden(bool hidden)
        {
            mbHidden = hidden;
            mbOverrideLocked = true;
        }
        void SetMoviePlayer(MoviePlayer* pPlayer);
        // The texture drawn is going away: it is looked up again, and the owner's sets rebuild
        // their texture blocks (dirty 0x04).
        void OnTextureChanged(R3Texture* pTexture);
        // A float key: stores the value when it differs (NaN always differs) and raises bits.
        void SetFloat(float& member, float value, uint32_t bits);
        void SetAlphaMode(const BlendMode& mode);
        void SetLightEnableRim(bool value);
        void SetLightColorDiffuse(const Color& color);
        void SetLightColorSpecular(const Color& color);
        void SetRenderScene(const Symbol& name);
        void SetRenderCamera(const Symbol& name);
        void SetRenderSize(int32_t size);
        void SetRenderClearColor(const Color& color);
        void SetRenderScale(const Vector3& scale);
        // The thirteen UV values in member order.
        const float* GetTransformValues() const { return &mMoveU; }

        Handle<R3Texture> mhTexture;
        Symbol mTextureName;
        Symbol mKeyPrefix;
        Symbol mLightGroupName = Symbol("default");
        int32_t mLightGroupInstanceIndex = -1;
        bool mbHidden = false;
        BoundingBox mBoundingBox;
        Sphere mBoundingSphere;
        float mTexelDensity = 0.0f;
        bool mTextureFlags[6] = {};
        bool mbLightEnableRim = true;
        bool mbOverrideLocked = false;
        Vector3 mRenderScale = Vector3(1.0f, 1.0f, 1.0f);
        int32_t mAlphaMode = BlendMode::eDefault;
        float mMoveU = 0.0f, mMoveV = 0.0f, mScaleU = 1.0f, mScaleV = 1.0f, mScaleOriginU = 0.0f, mScaleOriginV = 0.0f,
              mShearU = 0.0f, mShearV = 0.0f, mShearOriginU = 0.0f, mShearOriginV = 0.0f, mRotate = 0.0f,
              mRotateOriginU = 0.0f, mRotateOriginV = 0.0f;
        float mAlpha = 1.0f, mAlphaRef = -1.0f, mGlowIntensity = -1.0f;
        float mBumpScale = 1.0f, mLightIntensityDiffuse = 1.0f, mLightIntensitySpecular = 1.0f,
              mLightIntensityEmissive = 1.0f, mLightIntensity = 1.0f, mGloss = 1.0f, mSoftDepthOpacity = 1.0f;
        Color mLightColorDiffuse = Color(1, 1, 1, 1);
        Color mLightColorSpecular = Color(1, 1, 1, 1);
        TextureAnimatedValues* mpAnimatedValues = nullptr;
        // The render-to-texture source (scene, camera, size and clear colour), owned.
        RenderTexture* mpRenderTexture = nullptr;
        RenderObject_Mesh* mpOwner = nullptr;
        Handle<R3Texture> mhOverrideTexture;
        R3Texture* mpCallbackTexture = nullptr;
        MoviePlayer* mpMoviePlayer = nullptr;

    private:
        void TakeOwned(TextureInstance& from);
        void FreeOwned();
        // Stops hearing from the texture drawn (and forgets it).
        void ForgetCallbackTexture();
        RenderTexture* EnsureRenderTexture();
    };

    struct TriangleSetInstance
    {
        uint32_t mFeatures = 0;
        uint32_t mFeatureMask = 0;
        float mSpecularTerms[3] = {};
        // The shared blocks of "BufferMaterial", "BufferTexture" and "BufferOutline" it holds.
        R3SharedParameterHandle mMaterialBlock;
        R3SharedParameterHandle mTextureBlock;
        R3SharedParameterHandle mOutlineBlock;
        // Its entries in the mesh instance's parameter block.
        R3EffectParameterGroup mParameters;
        int32_t mLightGroupInstance = -1;
        uint32_t mDirty = 0xFF;
        R3RenderStateBlock mRenderState;
        bool mbAlpha = false;
        int32_t mBlendMode = 0;
        // The vertex array the last draw used (0 to 4).
        int32_t mVertexArrayIndex = 0;
        // The programs its draws took last, so that a steady frame does not search the effect
        // cache for each draw; an entry holds while its cache lives and its program is built.
        // Room for every program one set's draws take in a frame (pre-pass, main, outline, caster,
        // glow, motion blur, and a main draw per view), or the oldest would be pushed out by the
        // newest each frame.
        struct ProgramChoice
        {
            uint64_t mStaticFeatures = 0;
            uint32_t mDynamic = 0;
            int32_t mEffect = -1;
            int32_t mQuality = 0;
            uint32_t mGeneration = 0;
            R3EffectCacheProgram* mpProgram = nullptr;
        };
        static constexpr int32_t kProgramChoices = 8;
        ProgramChoice mPrograms[kProgramChoices];
        int32_t mNextProgramChoice = 0;
        // Where the search starts: after the entry the last request took, since a frame asks
        // for the set's programs in the order the one before did.
        int32_t mProgramHint = 0;
    };

    class VertexAnimationInstance
    {
    public:
        VertexAnimationInstance() = default;
        // Copies take the mixers over (one owner each).
        VertexAnimationInstance(const VertexAnimationInstance& other);
        VertexAnimationInstance& operator=(const VertexAnimationInstance& other);
        ~VertexAnimationInstance();

        AnimationValueInterfaceBase* mpPositionMixer = nullptr;
        AnimationValueInterfaceBase* mpNormalMixer = nullptr;

    private:
        void Reset();
    };

    struct BonePaletteInstance
    {
        DCArray<int> mBoneIndices;
    };

    class MeshInstance
    {
    public:
        MeshInstance() = default;
        // A copy of a built instance takes its device buffers, arrays and callbacks over; the
        // source is left unbuilt, so nothing is released twice.
        MeshInstance(const MeshInstance& other);
        MeshInstance& operator=(const MeshInstance& other);
        ~MeshInstance();

        void SetVisible(bool visible) { mbVisible = visible; }
        void OnMeshChanged(D3DMesh* pMesh);
        // Lets the vertex arrays go: those the instance made are destroyed, the mesh's shared
        // ones only forgotten.
        void DropVertexArrays();

        RenderObject_Mesh* mpOwner = nullptr;
        Sphere mBoundingSphere;
        BoundingBox mBoundingBox;
        Handle<D3DMesh> mhD3DMesh;
        HandleLock<PropertySet> mhSceneProperties;
        HandleLock<PropertySet> mhMeshProperties;
        // The parameter entries of every triangle set, back to back (owned, zero-filled).
        R3ParameterWord* mParameterBlock = nullptr;
        SArray<DCArray<int>, 14> mTextureIndices;
        DCArray<TriangleSetInstance> mTriangleSets;
        DCArray<VertexAnimationInstance> mVertexAnimationInstances;
        DCArray<BonePaletteInstance> mBonePaletteInstances;
        DCArray<int> mBoneIndices;
        // The skeleton (a Handle<Skeleton>) the two arrays above were built for.
        HandleBase mhSkeleton;
        // The loaded skeleton they were built from (instances made without a handle have only it).
        const Skeleton* mpBoundSkeleton = nullptr;
        R3VertexBuffer* mpAnimatedPositions = nullptr;
        R3VertexBuffer* mpAnimatedNormals = nullptr;
        R3VertexBuffer* mpVertexLightingStream = nullptr;
        // 0 all streams, 1 without colour, 2 animated, 3 animated without colour, 4 vertex
        // lighting, 5 without indices; 0, 1 and 5 are the mesh's shared arrays.
        R3VertexArray* mVertexArrays[6] = {};
        // The arrays above the instance made itself (bit per entry).
        uint8_t mOwnedArrays = 0;
        R3PositionSample mPositionAccumulator;
        R3NormalSample mNormalAccumulator;
        bool mbVertexArraysDirty = true;
        bool mbMeshCallback = false;
        bool mbPositionsAnimated = false;
        bool mbNormalsAnimated = false;
        bool mbDeformable = false;
        bool mbHasSoftDepthTest = false;
        bool mbBuilt = false;
        bool mbVisible = true;

    private:
        void TakeOver(MeshInstance& from);
        void ReleaseBlocks();
    };

    // What one view of this frame needs (built by Render).
    struct ViewRecord
    {
        RenderView* mpView = nullptr;
        // The camera's planes in object space (zero when the view was not culled).
        Frustum mFrustum;
        bool mbCull = false;
        // An earlier record of the same camera: its planes are these, so are its culling results.
        int32_t mCullSource = -1;
        float mDepth = 0.0f;
        // The view's flags without the features the object turns off (FX colour 0x80, environment
        // reflection 0x10), with 0x40 when the object reaches into the scene's fog.
        uint32_t mPassFlags = 0;
        // The groups every draw of this view starts from: the object's group, with the view's
        // own group (fog override: type 1; camera facing: type 2) in front when one applies.
        R3EffectParameterGroupList mParameters;
        R3EffectParameterGroup* mpViewGroup = nullptr;
    };
    // The skinning groups of one mesh instance's draw: bone palettes, and local-transform
    // palettes per view ([view * mLocalCount + palette]).
    struct PaletteGroups
    {
        const R3EffectParameterGroupList* mpBones = nullptr;
        int32_t mBoneCount = 0;
        const R3EffectParameterGroupList* mpLocal = nullptr;
        int32_t mLocalCount = 0;
    };
    struct DrawInfo
    {
        bool mbMotionBlur = false;
        bool mbLinearDepth = true;
        float mShadowReceive = -1.0f;
        // Whether the scene draws brush effects: only the pre-pass draws of some views ask, so
        // the scene's keys are read at the first question of a Render.
        const Scene* mpScene = nullptr;
        mutable int8_t mBrushEffects = -1; // -1: not asked yet
        bool BrushEffects() const;
        // What every draw's program search asks, the same for the whole Render: the effect
        // cache, the quality level (at least 0) and whether an effect preload recording runs.
        R3EffectCache* mpEffectCache = nullptr;
        int32_t mProgramQuality = 0;
        bool mbRecording = false;
    };

    // Room for count view records, all zero, in the buffer (the thread's fast temp stack when
    // it has room); null when count is 0 or nothing could be had.
    static ViewRecord* AllocateViewRecords(ScratchBuffer& buffer, int32_t count);
    // What the object block holds besides the object matrix, from the current state.
    ObjectParameters GetObjectParameters() const;

    explicit RenderObject_Mesh(const Ptr<Scene>& scene);
    ~RenderObject_Mesh() override;

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // Fills the agent-module step, the module defaults, the scene hooks and the frame-clock
    // figure; once is enough.
    static void Install();
    static void RegisterTypes();

    // NodeListener
    void NodeChanged() override { mTransformUpdatesPending = 2; }
    void BindPropertyCallbacks(const Ptr<Agent>& agent);
    // RenderObjectInterface
    void PrepareToDraw(void* arg) override;
    void Render(const RenderObjectViews& views, void* context) override;
    MetaClassDescription* GetMetaClassDescription() override;
    void* GetMetaObjectPointer() override { return this; }

    void PrepareToDraw();
    void BuildMeshInstance(MeshInstance& instance, Set<void*>& built);
    void ReleaseMeshInstance(MeshInstance& instance);
    void BuildTextureInstances(Set<void*>& built);
    void ClearTextureInstances();
    int32_t FindOrAddTextureInstance(int32_t kind, const D3DMesh::Texture& texture);
    void BuildLightGroupInstances();
    void ClearLightGroupInstances();
    // The group of diffuse textures the lighting-groups map leaves out.
    Symbol ChooseFallbackLightGroup() const;
    void UpdateBounds();
    // Loads the override textures the instance's texture instances name (at once) and marks
    // them used this frame.
    void LoadOverrideTextures(MeshInstance& instance);
    void PropagateDirtyBits();
    void UpdateWorldTransform(const Transform& world);
    // Skinning: the skeleton instance drawn with (the shared agent's, else the own agent's),
    // the bone indices of each palette, the skinned box, and the world box for shadow maps.
    SkeletonInstance* GetSkeletonInstance();
    void BindSkeleton(MeshInstance& instance, const HandleBase& skeleton);
    void BindSkeleton(MeshInstance& instance, const HandleBase& skeleton, const Skeleton* pSkeleton);
    int32_t AddSkinnedBounds(MeshInstance& instance, const SkeletonInstance& skeleton, BoundingBox& box);
    void UpdateSkinnedBounds(SkeletonInstance* pSkeleton, bool rootMotion, bool force);
    void GetShadowCasterBounds(Vector3& centre, Vector3 corners[8]);
    // Whether the light is in the shadow-cast (receive) group, or without one set, in a group
    // of the object's light-group instances.
    bool CastsShadowFromLight(LightInstance* pLight);
    bool ReceivesShadowFromLight(LightInstance* pLight);
    // An agent hung on a bone (its node's parent) of a mesh that shares a skeleton follows that
    // bone: world becomes the bone's place in the carrier's world times the node's local.
    bool ApplyBoneAttachment(Transform& world);
    // Evaluates the marked light-group instances and rebuilds the light blocks of the marked ones
    // and, with the lighting dirty bit, of all; true when some instance was evaluated.
    bool UpdateLightGroupInstances(RenderFrame* pFrame, bool withSample);
    // The light block of one instance: the scene's ambient (linear under gamma-correct drawing),
    // the environment's reflection terms and, with the sample, the probe light the object took
    // at its light-environment node.
    void BuildLightEnvironmentParameters(LightGroupInstance& instance, RenderFrame* pFrame, bool withSample);
    // The probe light at the "Render LightEnv Node" bone (else the agent's node), sampled again
    // when the environment changed (dirty 0x80) or the node moved; a new sample marks the light
    // blocks dirty (0x08).
    void UpdateLightEnvironment(Scene* pScene);
    // Lets go of the light-environment node (a bone whose skeleton is gone is only forgotten).
    void ReleaseLightEnvNode();
    // Per-vertex colour streams: made while a light group reports changed lights.
    void UpdateVertexLightingStreams();
    // Texture streaming: mip requests by the nearest camera's distance (answers whether they
    // were made), and the use of every shown texture.
    bool RequestTextureDetail(RenderFrame* pFrame, bool record, Camera* pCamera);
    void TouchTextures(RenderFrame* pFrame, bool request, bool all);
    void UpdateVertexLightingStream(MeshInstance& instance);
    // The world matrix with the skeleton's "root" bone applied first (culling and sphere tests).
    Matrix4 SkinnedObjectMatrix(SkeletonInstance* pSkeleton) const;
    // One parameter link per bone palette of the instance, in the frame heap, each holding the
    // palette's "BufferSkinning" group (empty links for empty palettes); count is the palette count.
    R3EffectParameterGroupList* BuildBonePaletteParameters(LinearHeap& heap, MeshInstance& instance, const D3DMesh& mesh,
                                                           const SkeletonInstance& skeleton, int32_t& count);
    // One link per local-transform palette of the mesh and per view, in the frame heap: entry
    // [view * count + palette]; count is the palette count (0: none).
    R3EffectParameterGroupList* BuildLocalTransformParameters(LinearHeap& heap, const D3DMesh& mesh,
                                                              const ViewRecord* records, int32_t viewCount, int32_t& count);
    // The parameter types a triangle set draws with laid out (its specular terms derived on the
    // way); answers the words the layout needs.
    static int32_t LayoutTriangleSetParameters(R3EffectParameterGroup::Layout& layout, const D3DMesh::TriangleSet& set,
                                               TriangleSetInstance& instance);
    // The vertex array, vertex range and primitives of a triangle set's draws.
    void SetDrawGeometry(DrawCall& draw, MeshInstance& instance, const D3DMesh& mesh, const D3DMesh::TriangleSet& set);
    Sphere GetWorldBoundingSphere();
    int32_t GetMeshInstanceCount() const { return 1 + mMeshInstanceList.GetSize(); }
    MeshInstance& GetMeshInstance(int32_t index) { return index == 0 ? mBaseMeshInstance : mMeshInstanceList[index - 1]; }

    TextureInstance* FindTextureInstance(const Symbol& name);
    // The first diffuse texture instance drawing that texture instead of its own (null: none).
    TextureInstance* FindTextureInstanceByOverride(const Handle<R3Texture>& texture);
    int32_t GetTextureInstanceCount(int32_t kind) { PrepareToDraw(); return mTextureInstances[kind].GetSize(); }
    TextureInstance& GetTextureInstance(int32_t kind, int32_t index) { PrepareToDraw(); return mTextureInstances[kind][index]; }
    TextureInstance& GetDiffuseTextureInstance(int32_t index) { return GetTextureInstance(0, index); }
    TextureInstance& GetLightMapTextureInstance(int32_t index) { return GetTextureInstance(1, index); }
    Map<Symbol, Symbol>& GetLightingGroups(Map<Symbol, Symbol>& out) const
    {
        out = mLightGroups;
        return out;
    }
    // Every resource the object draws with: its meshes and the textures its instances show (the
    // handle table's records).
    void CollectResources(Set<HandleObjectInfo*>& out);
    // Operation 62 of the description: CollectResources into the Set<HandleObjectInfo*> given.
    static int32_t MetaOperation_CollectResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData);
    // Operation 54: the float goes to the mesh handle's record of every mesh instance (base and
    // list) that has one, which accepts it; always succeeds.
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData);
    // A light-group instance takes a diffuse texture in: bounds and material flags.
    static void AddTextureToLightGroupInstance(LightGroupInstance& group, const TextureInstance& texture);
    // Every light-group instance's bounds and flags again from its textures (dirty 0x40).
    void RebuildLightGroupBounds();
    Handle<D3DMesh> GetMeshHandle() const { return mBaseMeshInstance.mhD3DMesh; }
    // Marks every mesh object of the open scenes that draws the mesh (as its own or a listed
    // mesh) with the dirty bits: what a script changes in the mesh's triangle sets is cached in
    // the objects' triangle-set blocks and render states until they are rebuilt.
    static void SetRenderDirtyOfMeshUsers(const HandleBase& mesh, uint32_t bits);

    // Animation entry points.
    bool AddMeshAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue);
    bool AddTextureAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue);
    bool AddVertexAnimationValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue);
    void SetUpMeshes() { PrepareToDraw(); }
    void UpdateAnimation() { ApplyTextureAnimatedValues(); }
    void ApplyTextureAnimatedValues();
    void ApplyVertexAnimation(MeshInstance& instance);
    void RemoveControllerValues(PlaybackController* pController);

    // Key callbacks (the member they store is named after Set).
    void SetMesh(const Handle<D3DMesh>& mesh);
    void SetMeshList(const DCArray<Handle<D3DMesh>>& list);
    void SetLightingGroups(const Map<Symbol, Symbol>& groups);
    void SetCastShadows(bool value) { mbCastShadows = value; }
    void SetMotionBlurEnabled(bool value) { mbMotionBlurEnabled = value; }
    void SetRenderToonOutline(bool value) { mbRenderToonOutline = value; }
    void SetOverrideToonOutlineColor(bool value);
    void SetToonOutlineColor(Color color);
    void SetFogColor(Color& color);
    void SetTextureOverrides(const Map<String, String>& overrides);
    void SetLightMapOverrides(const Map<String, String>& overrides);
    void SetObjectScale(float value);
    void SetAxisScale(const Vector3& value);
    void SetConstantAlpha(float value);
    void SetFloatKey(float& member, float value, uint32_t bits);
    void SetBoolKey(bool& member, bool value, uint32_t bits);
    void SetColorKey(Color& member, const Color& value, uint32_t bits, int32_t components, bool storeAlpha);
    void SetShadowCastGroup(const Symbol& name);
    void SetShadowReceiveGroup(const Symbol& name);
    void SetDisableLightBake(bool value);
    void SetLightEnvNode(const Symbol& name);
    void SetReceiveShadows(bool value);
    void SetEmissionColor(const Color& color);
    void SetColorCorrection(float value);

    // Described members.
    MeshInstance mBaseMeshInstance;
    DCArray<MeshInstance> mMeshInstanceList;
    Agent* mpAgent = nullptr;
    // The object on its scene's list of agent drawables.
    class AgentDrawable final : public SceneDrawable
    {
    public:
        explicit AgentDrawable(const RenderObject_Mesh* pOwner) : mpOwner(pOwner) {}
        Agent* GetDrawableAgent() const override { return mpOwner->mpAgent; }

    private:
        const RenderObject_Mesh* mpOwner;
    };
    AgentDrawable mAgentDrawable{this};
    SArray<DCArray<TextureInstance>, 14> mTextureInstances;
    // Bit k: kind k may hold instances (set where they are added, cleared with them), so that the
    // per-frame walks skip the empty kinds.
    uint32_t mTextureKinds = 0;
    // The object's own parameters (type 2), uploaded when they change; made by the first preparation.
    R3EffectParameterBuffer* mpParameterBuffer = nullptr;
    DCArray<LightGroupInstance> mLightGroupInstances;
    Symbol mLightGroupFallback;
    bool mbVertexLightingStreams = false;
    int32_t mQualityLevel = 2;
    Sphere mBoundingSphere;
    BoundingBox mBoundingBox;
    BoundingBox mSkinnedBoundingBox;
    bool mbAnyDeformable = false;
    bool mbAnySoftDepthTest = false;
    bool mbDraw = true;
    bool mbCameraFacing = false;
    CameraFacingTypes mCamFacingType;
    bool mbZTest = true;
    bool mbZWrite = true;
    bool mbZWriteAlpha = false;
    bool mbZ3DAlpha = false;
    ZTestFunction mZFunc;
    bool mbColorWrite = true;
    bool mbCulling = true;
    bool mbForceAsAlpha = false;
    bool mbHasGlow = false;
    bool mbHasAlpha = false;
    float mObjectScale = 1.0f;
    Vector3 mAxisScale = Vector3(1.0f, 1.0f, 1.0f);
    Vector3 mScale = Vector3(1.0f, 1.0f, 1.0f);
    float mMaxScale = 1.0f;
    bool mbScaledUp = false;
    Symbol mSharedSkeletonAgentName;
    float mSortedAlphaRef = 0.0f;
    Color mConstantEmission = Color(0, 0, 0, 1);
    Color mDiffuseColor = Color(1, 1, 1, 1);
    Color mSpecularColor = Color(0, 0, 0, 1);
    float mSpecularIntensity = 1.0f;
    float mRimBumpScale = 1.0f;
    int32_t mRenderMaskWrite = 1;
    int32_t mRenderMaskTest = 1;
    bool mbDisableLightBake = false;
    bool mbSeenByCamera = true;
    Map<Symbol, Symbol> mLightGroups;
    Symbol mShadowCastGroupName;
    Symbol mShadowReceiveGroupName;
    // The groups this object registered with as a shadow caster and receiver.
    WeakPtr<LightGroup> mShadowCastLightGroup;
    WeakPtr<LightGroup> mShadowReceiveLightGroup;
    Symbol mLightEnvNodeName;
    float mLightEnvIntensity = 0.0f;
    float mLightEnvReflectionIntensity = 0.0f;
    bool mbLightEnvEnable = false;
    // The probe light at the light-environment node: nine colours, (0, 0, 0, 1) until the first
    // sample, and where the last lookup ended (the next starts there).
    struct LightEnvironmentSample
    {
        Color mColors[9] = {Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1),
                            Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1)};
        float mWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int32_t mCell = -1;
    };
    std::unique_ptr<LightEnvironmentSample> mpLightEnvSample;
    Ptr<Node> mpLightEnvNode;
    // The skeleton whose bone mpLightEnvNode is, while it is one (its nodes die with it).
    WeakPtr<SkeletonInstance> mLightEnvSkeleton;
    bool mbLightEnvNodeIsBone = false;
    Vector3 mLightEnvSamplePosition = Vector3(0.0f, 0.0f, 0.0f);
    bool mbLightEnvReflectionEnable = false;
    bool mbCastShadows = false;
    bool mbReceiveShadowsNew = true;
    bool mbRecieveShadowsDecal = false;
    bool mbRecieveShadowsDoublesided = false;
    float mRecShadowsIntensity = 1.0f;
    bool mbMotionBlurEnabled = true;
    bool mbFogOverride = false;
    bool mbFogEnabled = false;
    Color mFogColor = Color(1, 1, 1, 1);
    float mFogNearPlane = 10.0f;
    float mFogFarPlane = 100.0f;
    bool mbFXColorActive = false;
    bool mbRenderToonOutline = true;
    bool mbOverrideToonOutlineColor = false;
    Color mToonOutlineColor = Color(0, 0, 0, 1);
    bool mbRenderAfterPostEffects = false;
    bool mbForceLinearDepthWrite = false;
    float mBrushScale = 1.0f;
    float mBrushNearDetailBias = 0.0f;
    float mBrushFarDetailBias = 0.0f;
    bool mbBrushForceEnable = false;
    bool mbBrushScaleByVertex = false;
    float mAlphaStreamValue = -1.0f;
    float mAlphaMultiply = 1.0f;
    bool mbConstantAlpha = false;
    float mAmbientOcclusion = 1.0f;
    float mAmbientOcclusionLightmap = 0.5f;
    float mAmbientOcclusionFalloff = 1.0f;
    bool mbPreparedToDraw = false;
    int32_t mLastSkeletonFrame = -1;
    WeakPtr<Camera> mDrawReference;
    int32_t mDrawCounter = 0;
    Transform mWorldTransform;
    Matrix4 mWorldMatrix;
    Matrix4 mInverseWorldMatrix;
    Matrix4 mPrevWorldMatrix;
    float mLastTextureDetailDistance = 1000000.0f;
    int32_t mTransformUpdatesPending = 1;
    EnumMeshDebugRenderType mDebugRender;
    bool mbDebugRenderBoneBounds = false;
    bool mbShowNormals = false;
    bool mbShowTangents = false;
    bool mbShowBitangents = false;
    bool mbShowBounds = false;

    // Figures of the last Render (tests and the frame clock read them).
    int32_t mLastDrawCallCount = 0;

protected:
    RenderObject_Mesh* AsMesh() override { return this; }

private:
    void RecomputeScale();
    // The per-view group of fog override (the object's fog block in place of the view scene's)
    // and camera facing (null when neither applies).
    R3EffectParameterGroup* MakeViewGroup(LinearHeap& heap, RenderView& view, bool fogOverride);
    void DrawMeshInstance(RenderFrame* pFrame, MeshInstance& instance, const DrawInfo& info, ViewRecord* records,
                          int32_t count, SkeletonInstance* pSkeleton);
    bool DrawTriangleSet(RenderFrame* pFrame, MeshInstance& instance, D3DMesh& mesh, int32_t index,
                         const DrawInfo& info, ViewRecord* records, int32_t count, const PaletteGroups& palettes);
    void BuildVertexArrays(MeshInstance& instance, D3DMesh& mesh);
    void DestroyVertexArrays(MeshInstance& instance);
};

META_DESCRIBED(RenderObject_Mesh);
META_DESCRIBED(RenderObject_Mesh::MeshInstance);
META_DESCRIBED(RenderObject_Mesh::TextureInstance);
META_DESCRIBED(RenderObject_Mesh::TriangleSetInstance);
META_DESCRIBED(RenderObject_Mesh::VertexAnimationInstance);
META_DESCRIBED(RenderObject_Mesh::BonePaletteInstance);

// Rotation matrices (row vectors, rows the object's axes) turning a camera-facing object:
// completely (type 0), about the world up axis (type 1), about the object's own up axis (type 2).
Matrix4 MakeMeshFacing(int32_t type, const Quaternion& camera, const Quaternion& object);

// A camera cut for motion blur (the camera of the last draw was pLast).
bool RenderObject_MeshCameraCut(Camera& camera, const Camera* pLast);

// Sets the frame clock's mesh figure (milliseconds spent in mesh Render this frame).
void AddMeshRenderTime(float milliseconds);
