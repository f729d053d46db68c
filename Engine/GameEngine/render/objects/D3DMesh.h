#pragma once
// The mesh resource ("d3dmesh") and the value records it keeps its tables in: triangle sets
// with their material settings, bone and local-transform palettes, skinning and bone records,
// texture references and the vertex-animation records. The records' descriptions are their
// stored layout. After the described members a file carries the index buffer and up to sixteen
// vertex streams; loading checks every range a triangle set draws with against them.
#include <cstdint>

#include "core/CallbackList.h"
#include "core/String.h"
#include "core/Vector.h"

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Sphere.h"
#include "core/Transform.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/SArray.h"
#include "meta/ValueTypes.h"
#include "render/device/RenderResourceTypes.h"
#include "render/objects/D3DMeshFwd.h"
#include "render/objects/VertexSample.h"
#include "resources/Handle.h"
#include "resources/ToolProps.h"

class MetaStream;
class PropertySet;
class R3IndexBuffer;
class R3VertexBuffer;
class R3VertexArray;

class D3DMesh
{
public:
    enum : uint32_t
    {
        eHasIndexBuffer = 0x1,
        eHasPosStream = 0x2,
        eHasNormStream = 0x4,
        eHasSmoothNormStream = 0x8,
        eHasBlendWeightStream = 0x10,
        eHasBlendIdxStream = 0x20,
        eHasUV1Stream = 0x40,
        eHasUV2Stream = 0x80,
        eHasUV3Stream = 0x100,
        eHasUV4Stream = 0x200,
        eHasTangentStream = 0x400,
        eHasColorStream = 0x800,
        eHasColor2Stream = 0x1000,    // unnamed in the flag list
        eHasUV5Stream = 0x2000,       // unnamed in the flag list
        eHasVertexAnimation = 0x10000,
        eTriangleSetsFixedUp = 0x40000,
        eHasZeroVertexAlpha = 0x80000,
        eIsManualSort = 0x100000,
        eHasInterleavedStream = 0x200000,
        eHasSoftwareSkinningStream = 0x400000,
        eDeformable = 0x800000,
        eHasInterleaved2Stream = 0x2000000, // unnamed in the flag list
    };

    // The vertex streams in member order.
    enum Stream : int32_t
    {
        eStream_Position = 0,
        eStream_Normal,
        eStream_SmoothNormal,
        eStream_BlendWeight,
        eStream_BlendIndex,
        eStream_UV1,
        eStream_UV2,
        eStream_UV3,
        eStream_UV4,
        eStream_Tangent,
        eStream_Color,
        eStream_Color2,
        eStream_UV5,
        eStream_Interleaved,
        eStream_Interleaved2,
        eStream_SoftwareSkinning,
        eStream_Count,
    };
    static constexpr int32_t kTextureKindCount = 14;

    struct PaletteEntry
    {
        Symbol mBoneName;
        BoundingBox mBoundingBox;
        Sphere mBoundingSphere;
        int32_t mNumVerts = 0;
    };

    struct LocalTransformEntry
    {
        Transform mTransform;
        int32_t mCameraFacingType = -1;
    };

    struct SkinningEntry
    {
        uint32_t mNumVerts = 0;
        uint32_t mBoneCount = 0;
        uint32_t mTextureIndex = 0;
        SArray<unsigned short, 4> mBoneIndex; // zero until read
    };

    struct BoneEntry
    {
        Symbol mBoneName;
        uint32_t mTextureIndex = 0;
    };

    struct Texture
    {
        enum : uint32_t
        {
            eFlagHasLightmap = 0x1,
            eFlagHasNonLightmap = 0x2,
            eFlagHasSpecular = 0x4,
        };
        Handle<R3Texture> mName;
        Flags mFlags;
        Symbol mNameSymbol;
        BoundingBox mBoundingBox;
        Sphere mBoundingSphere;
        float mMaxObjAreaPerUVArea = -1.0f;
        float mAverageObjAreaPerUVArea = -1.0f;

        // Writes this texture's keys of its kind into the mesh property set.
        void AddPropertyKeys(int32_t kind, PropertySet* pSet) const;
    };

    // One drawable range with its material. Fields are declared in the record's own order; the
    // description lists them in the stored order.
    struct TriangleSet
    {
        enum : uint32_t
        {
            eFlagReceiveShadows = 0x80,
            eFlagCastShadows = 0x100,
        };
        enum : int32_t
        {
            eUVGENDefault = 0,
            eUVGENPositionCameraSpace = 1,
        };

        TriangleSet()
        {
            mFlags.mFlags = eFlagReceiveShadows | eFlagCastShadows;
            for (int& index : mTxIndex)
                index = -1;
        }

        Flags mFlags;
        SArray<int, 14> mTxIndex;
        int32_t mBonePaletteIndex = -1;
        int32_t mLocalTransformPaletteIndex = -1;
        int32_t mLocalTransformIndex = -1;
        int32_t mMinVertIndex = 0;
        int32_t mMaxVertIndex = 0;
        int32_t mStartIndex = 0;
        int32_t mNumPrimitives = 0;
        BoundingBox mBoundingBox;
        Sphere mBoundingSphere;
        Color mToonOutlineColor = Color(1.0f, 0.0f, 0.0f, 1.0f);
        Color mToonOutlineInvertColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
        float mToonOutlineSize = 3.0f;
        int32_t mToonShades = 0;
        float mToonMaxZConstOutlineSize = 5.0f;
        float mToonMinZConstOutlineSize = 2.0f;
        float mSubsurfaceScateringRadius = 0.0f;
        DCArray<unsigned short> mTriStrips;
        int32_t mNumTotalIndices = 0;
        float mfBumpHeight = 1.0f;
        float mfDetailBumpHeight = 1.0f;
        float mSpecularPower = 0.0f;
        float mReceiveShadowIntensity = -1.0f;
        Color mDiffuseColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
        float mGlowIntensity = 0.0f;
        Color mSpecularColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
        Color mAmbientColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
        int32_t mAlphaMode = 0;
        float mfReflectivity = 0.0f;
        float mSpecularOnAlpha = 0.0f;
        float mUVScreenSpaceScaling = 0.5f;
        int32_t mUVGenMode = eUVGENDefault;

        // Run-time: the effect-program keys of the ten draw slots and the shader features.
        int32_t mEffectSlots[10] = {};
        uint64_t mFeatures = 0;
        // Set by the load when a range of this set lies outside the mesh's buffers or lists:
        // the set is never drawn.
        bool mbRangeInvalid = false;
    };

    struct VertexAnimation
    {
        Symbol mName;
        Map<Symbol, float> mResourceGroupMembership;
        int32_t mStartIndex = 0;
        int32_t mNumVertices = 0;
    };

    struct AnimatedVertexEntry
    {
        Symbol mGroupName;
        Symbol mSubGroupName;
        DArray<int> mBufferIndices;
        Map<Symbol, float> mResourceGroupMembership;
        int32_t mBufferOffset = -1;
    };

    struct AnimatedVertexSubGroupEntry
    {
        Symbol mName;
        Map<Symbol, float> mResourceGroupMembership;
        DArray<int> mVertexIndices;
        int32_t mVertexOffset = -1;
        int32_t mNumVertices = -1;
    };

    struct AnimatedVertexGroupEntry
    {
        Symbol mName;
        Map<Symbol, AnimatedVertexSubGroupEntry> mSubEntries;
        int32_t mVertexOffset = -1;
    };

    D3DMesh();
    D3DMesh(const D3DMesh& other);
    D3DMesh& operator=(const D3DMesh&) = delete;
    ~D3DMesh();

    // Destroys every device buffer after telling the change callbacks.
    void ReleaseBuffers();
    R3IndexBuffer* GetIndexBuffer() const { return mpIndexBuffer; }
    R3VertexBuffer* GetStream(int32_t stream) const { return mpStreams[stream]; }
    // Takes ownership; the stream's flag follows at the next write.
    void SetIndexBuffer(R3IndexBuffer* pBuffer);
    void SetStream(int32_t stream, R3VertexBuffer* pBuffer);

    bool HasVertexAttribute(int32_t slot) const;
    R3VertexBuffer* GetVertexBufferForAttribute(int32_t slot) const;
    // The smallest vertex count of the streams (0 without streams).
    int32_t GetVertexCount() const;
    // The mean alpha (0 to 1) of the colour stream; 0 without one or when it cannot be read.
    float GetAverageVertexAlpha() const;
    const VertexAnimation* FindVertexAnimation(const Symbol& name, int32_t& index) const;
    void SetShaderQuality(int32_t tier);
    // The effect key a triangle set keeps in a slot (0 "Mesh", 1 "ScenePreZ", ... 9
    // "ForceLinearDepth"); 0 for a set or slot out of range.
    int32_t GetTriangleSetEffect(int32_t set, int32_t slot) const;
    // Raises the last-used stamp of the index buffer and of every vertex stream.
    void StampBuffers(uint32_t stamp);
    static uint64_t ComputeTriangleSetFeatures(const D3DMesh& mesh, const TriangleSet& set);
    void CreateMeshProperties();
    void SetupAnimatedVertexSamples();
    // Marks every triangle set whose ranges the buffers and lists cannot serve; answers how many.
    int32_t ValidateTriangleSets();

    CallbackList& GetChangeCallbacks() { return mChangeCallbacks; }

    // The vertex arrays of the mesh's own buffers that every instance of it draws with, made at
    // first use and released with the buffers (after the change callbacks were told): all
    // streams with the index buffer, the same without the colour stream (only for a mesh of zero
    // vertex alpha, else null), and the same without the index buffer. Draws of one mesh share
    // the array, so that consecutive draws bind its streams once.
    enum SharedArray : int32_t
    {
        eSharedArray_Main,
        eSharedArray_WithoutColor,
        eSharedArray_WithoutIndices,
        eSharedArray_Count
    };
    R3VertexArray* GetSharedVertexArray(int32_t kind);

    // Operation 74: the described members, then the index buffer and the vertex streams.
    static int32_t Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Op54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_DeviceBytes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // Described members, in stored order.
    String mName;
    int32_t mVersion = 0;
    Flags mFlags;
    BoundingBox mBoundingBox;
    Sphere mBoundingSphere;
    DCArray<TriangleSet> mTriangleSets;
    DCArray<VertexAnimation> mVertexAnimations;
    DCArray<DCArray<PaletteEntry>> mBonePalettes;
    DCArray<SkinningEntry> mSkinningData;
    DCArray<BoneEntry> mBoneData;
    DCArray<DCArray<LocalTransformEntry>> mLocalTransformPalettes;
    int32_t mTriangleStripState = 1;
    int32_t mAnimatedVertexCount = 0;
    SArray<DCArray<Texture>, 14> mTextures;
    Vector2 mDiffuseScale = Vector2(1.0f, 1.0f);
    Vector2 mLightMapScale = Vector2(1.0f, 1.0f);
    Vector2 mShadowMapScale = Vector2(1.0f, 1.0f);
    Vector2 mDetailScale = Vector2(1.0f, 1.0f);
    Vector2 mScaledUVScale = Vector2(1.0f, 1.0f);
    DCArray<AnimatedVertexEntry> mToolAnimatedVertexEntries;
    Map<Symbol, AnimatedVertexGroupEntry> mToolAnimatedVertexGroupEntries;
    ToolProps mToolProps;

    // Run-time members.
    Symbol mMeshKeyPrefix;
    float mBoundsCubeMin = 0.0f;
    float mBoundsCubeMax = 0.0f;
    int32_t mShaderQuality = 2;
    HandleLock<PropertySet> mhMeshProperties;
    R3PositionSample mAnimatedBasePositions;
    R3NormalSample mAnimatedBaseNormals;

private:
    R3IndexBuffer* mpIndexBuffer = nullptr;
    R3VertexBuffer* mpStreams[eStream_Count] = {};
    CallbackList mChangeCallbacks;
    // Tells the change callbacks and lets the shared arrays go (a buffer is about to change).
    void DropSharedArrays();
    R3VertexArray* mpSharedArrays[eSharedArray_Count] = {};
    bool mbSharedArraysBuilt = false;
};

// META_DESCRIBED(D3DMesh) is in render/D3DMeshFwd.h.
META_DESCRIBED(D3DMesh::PaletteEntry);
META_DESCRIBED(D3DMesh::LocalTransformEntry);
META_DESCRIBED(D3DMesh::SkinningEntry);
META_DESCRIBED(D3DMesh::BoneEntry);
META_DESCRIBED(D3DMesh::Texture);
META_DESCRIBED(D3DMesh::TriangleSet);
META_DESCRIBED(D3DMesh::VertexAnimation);
META_DESCRIBED(D3DMesh::AnimatedVertexEntry);
META_DESCRIBED(D3DMesh::AnimatedVertexSubGroupEntry);
META_DESCRIBED(D3DMesh::AnimatedVertexGroupEntry);
