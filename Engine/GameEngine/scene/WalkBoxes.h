#pragma once
// The walkable floor of a scene ("wbox"): triangles over a shared vertex list, each with a
// footstep material and links to its neighbours. Authored quads become triangle pairs when a
// file is read. The derived data (normals, neighbour links, corner insets) belongs to the
// navigation area, which installs its rebuild routine here.
#include <cstdint>
#include <functional>
#include <vector>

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

    // Footstep banks keep their sounds in maps ordered by material.
    friend bool operator<(const EnumMaterial& a, const EnumMaterial& b) { return a.mVal < b.mVal; }
    friend bool operator==(const EnumMaterial& a, const EnumMaterial& b) { return a.mVal == b.mVal; }
};

extern const MetaEnumValues kMaterialValues;
} // namespace SoundFootsteps

struct BoundingBox;
struct Transform;
template <class T, class Cmp>
class Set;
class WalkBoxes;
class WalkPath;

// The walk-box queries the footsteps ask (the sound area lies below navigation, which fills
// these from its engine steps). Null: the footsteps find no floor.
struct WalkBoxFootstepQueries
{
    // Snaps pos onto the enabled triangles (tolerance = the shrink radius); false when off them.
    bool (*mpGetPosOnWalkBoxes)(const WalkBoxes& boxes, const Vector3& pos, float tolerance, Vector3* pOut,
                                bool includeDisabled, float height) = nullptr;
    // The triangle under pos whose plane is nearest; -1 when none.
    int32_t (*mpGetNearestTriangle)(const WalkBoxes& boxes, const Vector3& pos) = nullptr;
};

class WalkBoxes
{
public:
    enum : uint32_t
    {
        eEdgeFlag_Connected = 0x2,
        eVertFlag_Selected = 0x1,
        eVertFlag_Split = 0x4, // made or touched by SplitSelectedVerts; never snapped onto
        eTriFlag_Selected = 0x1,
        eTriFlag_Visited = 0x10,
        eTriFlag_Disabled = 0x20,
        eTriFlag_Degenerate = 0x40,
        eTriFlag_NoPick = 0x800,
        // Either bit keeps a triangle out of snapping, ray tests and the path search.
        eTriFlag_NotWalkable = eTriFlag_Disabled | eTriFlag_Degenerate,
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

    // Where GetTriangleAtPos looks: the level triangles (normal straight up or down) by the cells
    // of a grid over the floor plan that their shape, with the test's tolerance, can reach; every
    // other triangle is always tested. Derived data made by the rebuild, neither described nor
    // stored. Out of use (every triangle tested) once the arrays' sizes or storage differ from
    // the rebuild's, or after DropTriangleIndex.
    struct TriangleIndex
    {
        std::vector<int32_t> mCellStarts; // per cell, its first entry in mCellTris; one more at the end
        std::vector<int32_t> mCellTris;   // ascending within each cell
        std::vector<int32_t> mOtherTris;  // ascending
        float mMinX = 0.0f;
        float mMinZ = 0.0f;
        float mCellsPerUnit = 0.0f;
        int32_t mColumns = 0;
        int32_t mRows = 0;
        const void* mpTris = nullptr;
        const void* mpVerts = nullptr;
        const void* mpNormals = nullptr;
        int32_t mTriCount = -1;
        int32_t mVertCount = -1;
        int32_t mNormalCount = -1;
    };

    String mName;
    DCArray<Tri> mTris;
    DCArray<Vert> mVerts;
    DCArray<Vector3> mNormals;
    DCArray<Quad> mQuads;
    TriangleIndex mTriangleIndex;

    // The index of a vertex at pos: unless alwaysAdd, the first vertex within a squared distance
    // of 1e-12 is reused; otherwise one is appended. -1 when the heap refuses.
    int32_t AddVert(const Vector3& pos, bool alwaysAdd);
    // Appends a default triangle over the vertices at u, v, w and rebuilds; its index, or -1.
    int32_t AddTri(const Vector3& u, const Vector3& v, const Vector3& w, bool alwaysAdd);
    // Recomputes the derived triangle data through the installed routine (none: unchanged).
    void Rebuild();

    // True when every triangle and quad corner names an existing vertex.
    bool CornersAreValid() const;

    // ---- queries (the navigation area's); a triangle index out of range answers false/-1 ----
    // Projects p on the triangle's plane; inside test against the triangle shrunk by radius.
    // With pOut and not projectOnly: the nearest point of the shrunk triangle, and true.
    bool TestPointOnTri(int32_t tri, const Vector3& p, float radius, Vector3* pOut, bool projectOnly) const;
    // The containing triangle (disabled ones too) whose plane is nearest along its normal.
    int32_t GetTriangleAtPos(const Vector3& p) const;
    // height -1.0: the first walkable triangle whose shrunk area holds p straight above or below;
    // otherwise a vertical ray within that height band. False off the mesh, pOut then the
    // nearest candidate.
    bool GetPosOnWalkBoxes(const Vector3& p, float radius, Vector3* pOut, bool includeDisabled, float height) const;
    // Where the line through origin along dir meets the walk boxes; false (pOut the nearest
    // candidate) when it hits no walkable triangle exactly.
    bool IntersectRay(Vector3 origin, Vector3 dir, float radius, Vector3* pOut, bool includeDisabled,
                      float height) const;
    // The ends of edge k pulled toward each other by radius; false for a bad index.
    bool GetInsetEdge(int32_t tri, int32_t edge, float radius, Vector3& outA, Vector3& outB) const;
    void EnableAll();
    // Every triangle that touches the box (placed in the world by xf) is enabled or disabled.
    void SetAreaEnabled(const BoundingBox& box, const Transform& xf, bool enable);
    // The scripts' per-triangle switch; false (nothing changed) for a bad index.
    bool SetTriDisabled(int32_t tri, bool disabled);
    // Moves one vertex without a rebuild (the derived data stays as it was); false for a bad index.
    bool SetVertPos(int32_t vert, const Vector3& pos);
    // Fills mTriangleIndex from the triangles as they are (the rebuild's last step).
    void IndexTriangles();
    // Puts mTriangleIndex out of use: a step that changes corners in place without a rebuild.
    void DropTriangleIndex() { mTriangleIndex = TriangleIndex(); }
    // A walkable route from start to end (both snapped onto the boxes) as straight segments;
    // an unreachable goal gives the route to the nearest reachable point. False, with only
    // the requested points in the path, when either end lies on no triangle. Callers pass
    // retry false. Marks triangles visited: one search at a time per mesh.
    bool FindPath(const Vector3& start, const Vector3& end, float radius, WalkPath& path, bool retry);

    // ---- preparation ----
    // The index of a pooled unit vector within squared distance 1.0000001e-6, or of a new one.
    int32_t AddNormal(float x, float y, float z);
    static void SetFootstepQueries(const WalkBoxFootstepQueries& queries);
    static const WalkBoxFootstepQueries& GetFootstepQueries();

    // ---- editing (tools only) ----
    void SelectVert(int32_t index, bool clearOthers);
    void SelectTri(int32_t index, bool clearOthers);
    void SelectTrisOfSelectedVerts();
    Set<int, std::less<int>> GetSelectedTris() const;
    Set<int, std::less<int>> GetSelectedVerts() const;
    Set<int, std::less<int>> GetVertsOfSelectedTris() const;
    Set<int, std::less<int>> GetTrisUsingVert(int32_t vert) const;
    void MergeCoincidentVerts();
    void RemoveUnusedVerts();
    void DeleteTri(int32_t index);
    void SplitSelectedVerts();
    void MoveSelectedVerts(const Vector3& offset);
    void SnapSelectionOffset(Vector3& offset, bool snap) const;
    int32_t PickTri(const Vector3& origin, const Vector3& dir, float* pDistance = nullptr) const;
    int32_t PickVert(const Vector3& origin, const Vector3& dir, float* pDistance = nullptr) const;
    // triangle x 256 + edge index; -1 when none.
    int32_t PickEdge(const Vector3& origin, const Vector3& dir, float* pDistance = nullptr) const;
    Set<int, std::less<int>> PickEdgeVerts(const Vector3& origin, const Vector3& dir) const;
    bool TestPointInPrism(int32_t tri, const Vector3& p) const;
    Vector3 GetEdgeClosestPoints(int32_t tri, int32_t edge, float radius, const Vector3& a, const Vector3& b) const;

    // The navigation area's rebuild; null leaves derived data as read.
    static void SetRebuildRoutine(void (*rebuild)(WalkBoxes& boxes));
    // Describes the walk-box types, so that scenes can load the walk boxes they take.
    static void InstallSceneLoading();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

private:
    // Appends a triangle without rebuilding; quad conversion rebuilds once at the end.
    int32_t AppendTri(int32_t a, int32_t b, int32_t c);
    void ConvertQuads();
    // One path search's open set and entries (made by FindPath, which holds the first ring).
    struct PathSearch;
    // FindPath's search loop from the first ring in `search` toward the goal triangle.
    bool SearchPath(const Vector3& start, const Vector3& goal, int32_t startTri, int32_t goalTri, float radius,
                    WalkPath& path, bool retry, PathSearch& search);
};

META_DESCRIBED(SoundFootsteps::EnumMaterial);
META_DESCRIBED(WalkBoxes::Edge);
META_DESCRIBED(WalkBoxes::Vert);
META_DESCRIBED(WalkBoxes::Quad);
META_DESCRIBED(WalkBoxes::Tri);
META_DESCRIBED(WalkBoxes);
