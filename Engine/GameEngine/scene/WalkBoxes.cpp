/*
 * Describes the walk-box mesh to the meta system, brings a streamed mesh into a usable state, and
 * adds vertices and triangles to it. The serialize operation runs the default serialization,
 * checks corner indices, turns quads into triangles over shared vertices and then calls the
 * rebuild routine. The check must precede the conversion, which indexes the vertex list untested.
 * AddTri looks for a reusable vertex by linear scan, while quad conversion uses a hashed grid that
 * gives the same answer. The rebuild routine and footstep queries are process-wide slots; with no
 * routine set, Rebuild does nothing.
 */
#include "scene/WalkBoxes.h"

#include "core/Seams.h"
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "meta/EnumWrapper.inl"
#include "streams/MetaSerialize.h"
#include "resources/Handle.h"
#include "streams/MetaStream.h"

namespace SoundFootsteps
{
namespace
{
// The values must agree with EnumMaterial, which names just the two ends, 1 and 18; the materials
// between them are listed here alone.
const MetaEnumValue kMaterialTable[] = {
    {"Default", 1},        {"Carpet", 2},         {"Concrete", 3},      {"Concrete (Wet)", 4}, {"Dirt", 5},
    {"Grass", 6},          {"Grass (Tall)", 7},   {"Gravel", 8},        {"Leaves", 9},         {"Linoleum", 10},
    {"Metal (Thick)", 11}, {"Metal (Thin)", 12},  {"Mud", 13},          {"Puddle", 14},        {"Sand", 15},
    {"Snow", 16},          {"Tile (Hard)", 17},   {"Wood", 18},
};
} // namespace
const MetaEnumValues kMaterialValues = {kMaterialTable, sizeof(kMaterialTable) / sizeof(kMaterialTable[0])};
} // namespace SoundFootsteps

META_DESCRIBE(SoundFootsteps::EnumMaterial)
{
    DescribeEnumWrapper(b, "SoundFootsteps::EnumMaterial", SoundFootsteps::kMaterialValues);
}

META_DESCRIBE(WalkBoxes::Edge)
{
    b.Name("WalkBoxes::Edge");
    b.Member("mV1", &WalkBoxes::Edge::mV1);
    b.Member("mV2", &WalkBoxes::Edge::mV2);
    b.Member("mEdgeDest", &WalkBoxes::Edge::mEdgeDest);
    b.Member("mEdgeDestEdge", &WalkBoxes::Edge::mEdgeDestEdge);
    b.Member("mEdgeDir", &WalkBoxes::Edge::mEdgeDir);
    b.Member("mMaxRadius", &WalkBoxes::Edge::mMaxRadius);
}

META_DESCRIBE(WalkBoxes::Vert)
{
    b.Name("WalkBoxes::Vert");
    b.Member("mFlags", &WalkBoxes::Vert::mFlags);
    b.Member("mPos", &WalkBoxes::Vert::mPos);
}

META_DESCRIBE(WalkBoxes::Quad)
{
    b.Name("WalkBoxes::Quad");
    b.Member("mVerts", &WalkBoxes::Quad::mVerts);
}

META_DESCRIBE(WalkBoxes::Tri)
{
    b.Name("WalkBoxes::Tri");
    b.Member("mFootstepMaterial", &WalkBoxes::Tri::mFootstepMaterial);
    b.Member("mFlags", &WalkBoxes::Tri::mFlags);
    b.Member("mNormal", &WalkBoxes::Tri::mNormal);
    b.Member("mQuadBuddy", &WalkBoxes::Tri::mQuadBuddy);
    b.Member("mMaxRadius", &WalkBoxes::Tri::mMaxRadius);
    b.Member("mVerts", &WalkBoxes::Tri::mVerts);
    b.Member("mEdgeInfo", &WalkBoxes::Tri::mEdgeInfo);
    b.Member("mVertOffsets", &WalkBoxes::Tri::mVertOffsets);
    b.Member("mVertScales", &WalkBoxes::Tri::mVertScales);
}

META_DESCRIBE(WalkBoxes)
{
    b.Name("WalkBoxes");
    b.Extension("wbox");
    b.Member("mName", &WalkBoxes::mName);
    b.Member("mTris", &WalkBoxes::mTris);
    b.Member("mVerts", &WalkBoxes::mVerts);
    b.Member("mNormals", &WalkBoxes::mNormals);
    b.Member("mQuads", &WalkBoxes::mQuads, MemberFlag_0x20);
    // Replaces the default serialization for this type; the replacement calls the default itself
    // and then does the follow-up work.
    b.Operation(eMetaOpSerialize, &WalkBoxes::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &WalkBoxes::MetaOperation_SetName);
}

namespace
{
void (*gpRebuild)(WalkBoxes&) = nullptr;

constexpr float kSameVertexDistanceSquared = 1e-12f;

// Grows by max(4, capacity) when full, as the navigation code expects of both arrays.
template <class T>
bool MakeRoomForOne(DCArray<T>& array)
{
    if (array.GetSize() < array.GetCapacity())
        return true;
    // A capacity of 0 grows to 4, 4 to 8 and 10 to 20, so repeated appends seldom reallocate.
    int32_t capacity = array.GetCapacity();
    return array.Reserve(capacity + (capacity > 4 ? capacity : 4));
}

// Finds the first (lowest-index) vertex near a position quickly: vertices are bucketed by a
// grid much coarser than the match distance, so a match lies in the position's own cell or,
// near a cell border, in the neighbouring one on that axis.
class VertexIndex
{
public:
    explicit VertexIndex(const DCArray<WalkBoxes::Vert>& verts) : mVerts(verts)
    {
        for (int32_t i = 0; i < verts.GetSize(); ++i)
            Insert(i);
    }

    // Returns the same index as a linear scan from 0 would, or -1. Matches are compared by real
    // distance, so two cells that happen to share a key cost time but cannot give a wrong vertex.
    int32_t Find(const Vector3& pos) const
    {
        // A coordinate that is not finite is never near anything (its distance is not a number).
        if (!IsFinitePosition(pos))
            return -1;
        int64_t lo[3], hi[3];
        const float p[3] = {pos.x, pos.y, pos.z};
        for (int axis = 0; axis < 3; ++axis)
        {
            // With 1024 cells per unit, x = 0.5 reaches from 511.998 to 512.002, so cells 511 and
            // 512 are both searched. For coordinates too large for kReach to change them, both
            // ends are equal and the loop runs once; that matters because Cell then returns bit
            // patterns, not neighbouring numbers.
            lo[axis] = Cell(p[axis] - kReach);
            hi[axis] = Cell(p[axis] + kReach);
        }
        int32_t best = -1;
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t z = lo[2]; z <= hi[2]; ++z)
                {
                    auto range = mCells.equal_range(Key(x, y, z));
                    for (auto it = range.first; it != range.second; ++it)
                    {
                        int32_t index = it->second;
                        // Entries under one key come in no useful order, so the lowest index is
                        // kept explicitly; testing the index first also skips needless distance
                        // work.
                        if ((best < 0 || index < best) &&
                            (mVerts[index].mPos - pos).LengthSquared() < kSameVertexDistanceSquared)
                            best = index;
                    }
                }
        return best;
    }

    void Insert(int32_t index)
    {
        const Vector3& pos = mVerts[index].mPos;
        if (!IsFinitePosition(pos))
            return;
        mCells.emplace(Key(Cell(pos.x), Cell(pos.y), Cell(pos.z)), index);
    }

private:
    static constexpr float kCellSize = 1.0f / 1024.0f;
    // Twice the match distance of 1e-6 (the root of kSameVertexDistanceSquared), and far below
    // kCellSize, so a search spans at most two cells per axis. Raising the match distance means
    // raising this too.
    static constexpr float kReach = 2e-6f;

    static bool IsFinitePosition(const Vector3& pos)
    {
        return std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z);
    }

    static int64_t Cell(float value)
    {
        double cell = std::floor(double(value) / kCellSize);
        // The range is tested before the cast because converting a double that does not fit
        // int64_t is undefined. Ordinary cells stay under 1e15 in size, well below the 2^60 base
        // used further down, so the two kinds never coincide.
        if (cell > -1e15 && cell < 1e15)
            return int64_t(cell);
        // So far out a float's spacing dwarfs the match distance and only equal coordinates
        // match: the value's bits are its cell. One shared cell made damaged data (thousands of
        // such vertices) cost the square of its count.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        return (int64_t(1) << 60) + int64_t(bits);
    }
    static uint64_t Key(int64_t x, int64_t y, int64_t z)
    {
        uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return h;
    }

    // Refers to the array object, not its elements, so it stays good when the vertex storage
    // moves. The array must outlive the index.
    const DCArray<WalkBoxes::Vert>& mVerts;
    std::unordered_multimap<uint64_t, int32_t> mCells;
};

// Finds or appends a vertex and returns its index, or -1 when no room can be made. A given pIndex
// must cover boxes.mVerts. pos must not refer into boxes.mVerts, since making room can move the
// elements before pos is copied.
int32_t AddVertIndexed(WalkBoxes& boxes, VertexIndex* pIndex, const Vector3& pos, bool alwaysAdd)
{
    if (!alwaysAdd)
    {
        if (pIndex)
        {
            int32_t found = pIndex->Find(pos);
            if (found >= 0)
                return found;
        }
        else
        {
            for (int32_t i = 0; i < boxes.mVerts.GetSize(); ++i)
                if ((boxes.mVerts[i].mPos - pos).LengthSquared() < kSameVertexDistanceSquared)
                    return i;
        }
    }
    if (!MakeRoomForOne(boxes.mVerts))
        return -1;
    WalkBoxes::Vert* pVert = boxes.mVerts.AddDefault();
    if (!pVert)
        return -1;
    pVert->mPos = pos;
    int32_t index = boxes.mVerts.GetSize() - 1;
    // Keeps the grid in step with the array, so a later lookup in the same conversion can reuse
    // this vertex.
    if (pIndex)
        pIndex->Insert(index);
    return index;
}
} // namespace

namespace
{
WalkBoxFootstepQueries sFootstepQueries;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sWalkBoxFootstepQueriesSeams("WalkBoxFootstepQueries", {
    SEAM_MEMBER(sFootstepQueries, mpGetPosOnWalkBoxes),
    SEAM_MEMBER(sFootstepQueries, mpGetNearestTriangle),
});
} // namespace

void WalkBoxes::SetFootstepQueries(const WalkBoxFootstepQueries& queries)
{
    // Replaces both slots at once: a query left null in the argument clears the one set before.
    sFootstepQueries = queries;
}

const WalkBoxFootstepQueries& WalkBoxes::GetFootstepQueries()
{
    return sFootstepQueries;
}

void WalkBoxes::SetRebuildRoutine(void (*rebuild)(WalkBoxes& boxes))
{
    gpRebuild = rebuild;
}

void WalkBoxes::Rebuild()
{
    if (gpRebuild)
        gpRebuild(*this);
}

int32_t WalkBoxes::AddVert(const Vector3& pos, bool alwaysAdd)
{
    return AddVertIndexed(*this, nullptr, pos, alwaysAdd);
}

int32_t WalkBoxes::AppendTri(int32_t a, int32_t b, int32_t c)
{
    // A -1 from a failed vertex append arrives here as a corner and stops the triangle. Upper
    // bounds are not tested.
    if (a < 0 || b < 0 || c < 0 || !MakeRoomForOne(mTris))
        return -1;
    Tri* pTri = mTris.AddDefault();
    if (!pTri)
        return -1;
    pTri->mVerts[0] = a;
    pTri->mVerts[1] = b;
    pTri->mVerts[2] = c;
    return mTris.GetSize() - 1;
}

int32_t WalkBoxes::AddTri(const Vector3& u, const Vector3& v, const Vector3& w, bool alwaysAdd)
{
    int32_t a = AddVert(u, alwaysAdd);
    int32_t b = AddVert(v, alwaysAdd);
    int32_t c = AddVert(w, alwaysAdd);
    // If this fails, vertices appended above stay in the list, and no rebuild runs.
    int32_t index = AppendTri(a, b, c);
    if (index >= 0)
        Rebuild();
    return index;
}

// Quads are checked as well as triangles because ConvertQuads uses their corners as indices
// directly. An empty mesh passes.
bool WalkBoxes::CornersAreValid() const
{
    const int32_t count = mVerts.GetSize();
    for (const Tri& tri : mTris)
        for (int corner = 0; corner < 3; ++corner)
            if (tri.mVerts[corner] < 0 || tri.mVerts[corner] >= count)
                return false;
    for (const Quad& quad : mQuads)
        for (int corner = 0; corner < 4; ++corner)
            if (quad.mVerts[corner] < 0 || quad.mVerts[corner] >= count)
                return false;
    return true;
}

void WalkBoxes::ConvertQuads()
{
    if (mQuads.GetSize() == 0)
        return;
    VertexIndex index(mVerts);
    for (int32_t q = 0; q < mQuads.GetSize(); ++q)
    {
        // Positions are copied first: adding a vertex may move the vertex storage.
        const Quad& quad = mQuads[q];
        const Vector3 p = mVerts[quad.mVerts[0]].mPos;
        const Vector3 qq = mVerts[quad.mVerts[1]].mPos;
        const Vector3 r = mVerts[quad.mVerts[2]].mPos;
        const Vector3 s = mVerts[quad.mVerts[3]].mPos;
        // Corners are looked up by position, not taken from the quad, so coincident vertices are
        // merged: if vertices 2 and 7 share a position, a quad naming 7 yields triangles naming 2.
        int32_t vp = AddVertIndexed(*this, &index, p, false);
        int32_t vq = AddVertIndexed(*this, &index, qq, false);
        int32_t vr = AddVertIndexed(*this, &index, r, false);
        AppendTri(vp, vq, vr);
        int32_t vs = AddVertIndexed(*this, &index, s, false);
        vr = AddVertIndexed(*this, &index, r, false);
        vq = AddVertIndexed(*this, &index, qq, false);
        // Corners 0, 1, 2, 3 give triangles (0, 1, 2) and (3, 2, 1). They share the diagonal 1-2
        // and run along it in opposite directions, which keeps both facing the same way.
        AppendTri(vs, vr, vq);
    }
    // Emptying the list makes a second call a no-op, so the same quads are not converted twice.
    mQuads.SetSize(0);
}

int32_t WalkBoxes::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData)
{
    WalkBoxes* self = static_cast<WalkBoxes*>(pObj);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    const bool reading = pStream && pStream->IsRead();
    // A failed read, or corners naming vertices that do not exist, leave nothing to walk on:
    // the derived data would index past the vertex list.
    if ((reading && result != eMetaOp_Succeed) || !self->CornersAreValid())
    {
        // A failed write leaves the mesh in memory as it was; just a read discards triangles and
        // quads.
        if (reading)
        {
            self->mTris.Clear();
            self->mQuads.Clear();
        }
        return eMetaOp_Fail;
    }
    // Conversion and rebuild follow a write too, so saving a mesh that still holds quads changes
    // it in memory.
    self->ConvertQuads();
    // Overrides whatever mName the default serialization has just read.
    if (reading)
        self->mName = pStream->GetName().AsDecimalString();
    self->Rebuild();
    return result;
}

int32_t WalkBoxes::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // pUserData must point to a String. With either pointer null nothing is set, yet the operation
    // still reports success.
    if (pObj && pUserData)
        static_cast<WalkBoxes*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

void WalkBoxes::InstallSceneLoading()
{
    GetMetaClassDescription<WalkBoxes>();
    GetMetaClassDescription<Handle<WalkBoxes>>();
}
