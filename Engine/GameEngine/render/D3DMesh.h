/*
 * Declares plain data records that refer to one another by index or by symbol and not by pointer.
 * A triangle set picks its textures, bone palette and local transforms through index fields, while
 * the vertex-animation records are tied together by names and offsets. Many index and offset
 * fields start at -1, because 0 is a valid position and would hide an unset reference. The lines
 * after the class give every nested record a meta description.
 */
#pragma once
// The mesh resource ("d3dmesh") and the value records it keeps its tables in: triangle sets
// with their material settings, bone and local-transform palettes, skinning and bone records,
// texture references and the vertex-animation records. The records' descriptions are their
// stored layout; the mesh's own description and reading come with the mesh render code.
#include <cstdint>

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
#include "render/RenderResourceTypes.h"
#include "resources/Handle.h"

class D3DMesh
{
public:
    // The vertex count starts at 0 and the bounds belong to this one bone's entry, not to the
    // whole mesh.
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
        // Four 16-bit slots of fixed size, stored inside the record, so reading an entry allocates
        // nothing for them.
        SArray<unsigned short, 4> mBoneIndex; // zero until read
    };

    struct BoneEntry
    {
        Symbol mBoneName;
        uint32_t mTextureIndex = 0;
    };

    struct Texture
    {
        // Single bits that can be combined: a texture with lightmap and specular sets has 0x1 |
        // 0x4 = 0x5.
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
        // A ratio of areas cannot be negative, so -1 tells a value not yet filled in from a real
        // one.
        float mMaxObjAreaPerUVArea = -1.0f;
        float mAverageObjAreaPerUVArea = -1.0f;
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
        // Unlike the flags above these are exclusive values, kept whole in mUVGenMode and not
        // combined as bits.
        enum : int32_t
        {
            eUVGENDefault = 0,
            eUVGENPositionCameraSpace = 1,
        };

        TriangleSet()
        {
            // A new set both receives and casts shadows: 0x80 | 0x100 = 0x180. Code that assigns
            // mFlags afresh has to include these bits to keep that.
            mFlags.mFlags = eFlagReceiveShadows | eFlagCastShadows;
            // Iterates by reference so the slots themselves change. Left at 0, all 14 would point
            // at the first texture.
            for (int& index : mTxIndex)
                index = -1;
        }

        Flags mFlags;
        SArray<int, 14> mTxIndex;
        // These 48 bytes sit between stored fields, so the record in memory is not a byte image of
        // the stored one and has to be read field by field.
        uint32_t mRuntime[12] = {}; // neither described nor stored
        // The three -1 indices mean the set starts with no bone palette and no local transform
        // chosen.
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
        // Starts below zero, outside the range of a usual intensity, whereas mGlowIntensity starts
        // at a plain 0.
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
        // An offset of 0 would be the start of the buffer, so -1 marks an entry that has not been
        // placed.
        int32_t mBufferOffset = -1;
    };

    struct AnimatedVertexSubGroupEntry
    {
        Symbol mName;
        Map<Symbol, float> mResourceGroupMembership;
        DArray<int> mVertexIndices;
        int32_t mVertexOffset = -1;
        // Here the count starts at -1 too, which keeps an unset subgroup apart from one that has 0
        // vertices.
        int32_t mNumVertices = -1;
    };

    struct AnimatedVertexGroupEntry
    {
        Symbol mName;
        // Keyed by symbol, so a name leads to one subgroup. The map names the subgroup record as
        // its value type, which is why that record is declared first.
        Map<Symbol, AnimatedVertexSubGroupEntry> mSubEntries;
        int32_t mVertexOffset = -1;
    };
};

// Placed after the class because the nested types have to be complete and named from outside.
// D3DMesh itself is not in this list.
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
