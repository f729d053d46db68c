#pragma once
// The walkable floor of a scene ("wbox"): triangles over a shared vertex list, each with a
// footstep material and links to its neighbours. Authored quads become triangle pairs when a
// file is read. The derived data (normals, neighbour links, corner insets) belongs to the
// navigation area, which installs its rebuild routine here.
#include <cstdint>

#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/Meta.h"
#include "meta/SArray.h"
#include "meta/ValueTypes.h"

namespace SoundFootsteps
{
// The floor material a footstep sounds on; value names carry blanks ("Grass (Tall)").
struct EnumMaterial : EnumBase
{
    enum : int32_t
    {
        eMaterial_Default = 1,
        eMaterial_Wood = 18,
    };
    int32_t mVal = eMaterial_Default;
};

extern const MetaEnumValues kMaterialValues;
} // namespace SoundFootsteps

class WalkBoxes
{
public:
    enum : uint32_t
    {
        eEdgeFlag_Connected = 0x2,
        eTriFlag_Degenerate = 0x40,
    };

    struct Edge
    {
        uint32_t mRuntimeFlags = 0; // neither described nor stored
        int32_t mV1 = 0;
        int32_t mV2 = 0;
        int32_t mEdgeDest = 0;
        int32_t mEdgeDestEdge = 0;
        int32_t mEdgeDir = 0;
        float mMaxRadius = 0.0f;
    };

    struct Vert
    {
        Flags mFlags;
        Vector3 mPos;
    };

    struct Quad
    {
        SArray<int, 4> mVerts; // corners P, Q, R, S
    };

    struct Tri
    {
        SoundFootsteps::EnumMaterial mFootstepMaterial;
        Flags mFlags;
        int32_t mNormal = -1;
        int32_t mQuadBuddy = -1;
        float mMaxRadius = 0.0f;
        SArray<int, 3> mVerts;
        SArray<Edge, 3> mEdgeInfo;
        SArray<int, 3> mVertOffsets;
        SArray<float, 3> mVertScales;
    };

    String mName;
    DCArray<Tri> mTris;
    DCArray<Vert> mVerts;
    DCArray<Vector3> mNormals;
    DCArray<Quad> mQuads;

    // The index of a vertex at pos: unless alwaysAdd, the first vertex within a squared distance
    // of 1e-12 is reused; otherwise one is appended. -1 when the heap refuses.
    int32_t AddVert(const Vector3& pos, bool alwaysAdd);
    // Appends a default triangle over the vertices at u, v, w and rebuilds; its index, or -1.
    int32_t AddTri(const Vector3& u, const Vector3& v, const Vector3& w, bool alwaysAdd);
    // Recomputes the derived triangle data through the installed routine (none: unchanged).
    void Rebuild();

    // True when every triangle and quad corner names an existing vertex.
    bool CornersAreValid() const;

    // The navigation area's rebuild; null leaves derived data as read.
    static void SetRebuildRoutine(void (*rebuild)(WalkBoxes& boxes));
    // Scenes load the walk boxes they take (SceneServices::mpLoadWalkBoxes).
    static void InstallSceneLoading();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    // Appends a triangle without rebuilding; quad conversion rebuilds once at the end.
    int32_t AppendTri(int32_t a, int32_t b, int32_t c);
    void ConvertQuads();
};

META_DESCRIBED(SoundFootsteps::EnumMaterial);
META_DESCRIBED(WalkBoxes::Edge);
META_DESCRIBED(WalkBoxes::Vert);
META_DESCRIBED(WalkBoxes::Quad);
META_DESCRIBED(WalkBoxes::Tri);
META_DESCRIBED(WalkBoxes);
