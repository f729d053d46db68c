#pragma once
// Where shadows can fall on screen, coarsely: the main camera's screen in 20 x 10 cells; per
// shadow light the depth range of receivers in each cell; per shadow map the part of each cell
// its casters' shadow volumes reach within that range. Jobs fill the results; the frame waits
// on a FrameJobGroup before it reads them.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Matrix4.h"
#include "core/ThreadEvent.h"
#include "core/Vector.h"

class Camera;
class LinearHeap;
class R3VertexArray;
class R3VertexBuffer;
class RenderFrameUpdateList;

// Counts outstanding frame jobs; its event is set while none is outstanding.
class FrameJobGroup
{
public:
    FrameJobGroup();
    FrameJobGroup(const FrameJobGroup&) = delete;
    FrameJobGroup& operator=(const FrameJobGroup&) = delete;
    void Add();
    void Done(bool success);
    // True when no job failed.
    bool Wait();
    int32_t GetOutstanding() const { return mOutstanding.load(); }

private:
    ThreadEvent mEvent;
    std::atomic<int32_t> mOutstanding{0};
    std::atomic<int32_t> mFailed{0};
};

struct ShadowPlane
{
    Vector3 mNormal;
    float mDistance = 0.0f;
    float Distance(const Vector3& p) const { return Dot(mNormal, p) + mDistance; }
};

struct ShadowGrid
{
    static constexpr int32_t kColumns = 20;
    static constexpr int32_t kRows = 10;

    ShadowGrid(LinearHeap* pHeap, int32_t columns, int32_t rows, Camera& camera);
    Vector3 ToView(const Vector3& world) const { return world * mViewMatrix; }
    // The visible rectangle at a depth: left, bottom, right, top.
    void ViewRectangle(float depth, float out[4]) const;

    LinearHeap* mpHeap;
    Camera* mpCamera;
    ShadowPlane mFrustum[6];
    Matrix4 mViewMatrix;
    float mNear, mFar;
    float mTangent, mAspect;
    int32_t mColumns, mRows;
};

struct ShadowReceiverCell
{
    float mMinDepth = 3.4028235e38f;
    float mMaxDepth = -3.4028235e38f;
    Vector3 mCorners[8];
    bool HasReceivers() const { return mMaxDepth >= 0.0f; }
};

struct ShadowReceiverGrid
{
    // The cells are not read before Finish (which writes every one).
    bool Init(ShadowGrid& grid);
    // The cells a view-space box covers and its depth range clamped to the camera's; false when
    // it lies wholly before the near or beyond the far plane.
    bool CellRange(const Vector3& min, const Vector3& max, int32_t cells[4], float depths[2]) const;
    void AddSphere(const Vector3& worldCentre, float radius);
    // Sets the cells' depth ranges from the spheres added, and their corners (zero in cells
    // without receivers).
    void Finish();
    ShadowReceiverCell& Cell(int32_t column, int32_t row) { return mpCells[row * mColumns + column]; }
    const ShadowReceiverCell& Cell(int32_t column, int32_t row) const { return mpCells[row * mColumns + column]; }

    ShadowGrid* mpGrid = nullptr;
    ShadowReceiverCell* mpCells = nullptr;
    // The depth ranges while spheres are added, cell by cell in rows.
    float* mpMinDepths = nullptr;
    float* mpMaxDepths = nullptr;
    // Per row, bit c: cell c has receivers; set by Finish for a grid of at most 64 columns (else
    // null). The jobs read a caster's covered cells from it instead of testing each depth.
    uint64_t* mpRowsWith = nullptr;
    int32_t mColumns = 0, mRows = 0;
    // No corner coordinate of a finished cell is larger (at least 1; not finite when some is not).
    float mCornerBound = 1.0f;
};

struct ShadowResultCell
{
    float mX0 = 1.0f, mY0 = 1.0f, mX1 = -1.0f, mY1 = -1.0f;
    float mMinDepth = 3.4028235e38f, mMaxDepth = -1.0f;
};

struct ShadowGridResult;

// The light draw's cell quads of a caster and all they are made from: the counted cells of its
// result (their places and bits), the grid's size, the number of cells, the depth range, the camera
// projection's depth terms and whether the quads are kept within their cells. Each frame the cache
// takes those (Take) in place of the last frame's; when every one is bit for bit as then, the quads
// are those of the last frame (nothing else enters them) and are drawn from the cache's buffer as
// the device holds them (made again, MakeVertices, only for a device that may not). New quads are
// written straight into the buffer through the frame's updates (StageQuads). The caches of all
// casters together hold at most kLimitBytes: past that a caster's quads are made anew each frame.
// The quads are drawn from one vertex buffer of the cache's own, made once and written in place
// through the update list of a frame that draws them: the render thread runs a frame's uploads
// after the frames built before it were drawn, so none of those sees the new quads.
struct ShadowCellQuadCache
{
    static constexpr size_t kLimitBytes = size_t(8) << 20;
    static constexpr int32_t kFloatsPerQuad = 20;
    // The quads' dynamic vertex format: position 3 floats, texture coordinate 2 floats.
    static constexpr int32_t kVertexFormat = 9;
    // The key's floats: near, far, the projection's m22, m32, m23, m33, and 1 for quads kept
    // within their cells (0 for the cells' own rectangles).
    static constexpr int32_t kKeyFloats = 7;

    ShadowCellQuadCache() = default;
    ShadowCellQuadCache(const ShadowCellQuadCache&) = delete;
    ShadowCellQuadCache& operator=(const ShadowCellQuadCache&) = delete;
    ~ShadowCellQuadCache() { Clear(); }
    // Takes a frame's cells (count places from ShadowGridResult::ListCells, in order) and key:
    // true when they are bit for bit those kept (the quads made, or to be made, are theirs). Else
    // the key and places are kept, and the caller copies the cells into KeptCells (the next frame
    // compares with them); false also for no cells, or past the bytes' limit (nothing kept then).
    bool Take(const ShadowGridResult& result, const uint16_t* cells, int32_t count, const float key[kKeyFloats]);
    // Where the cells taken go (mCount of them), or null when nothing is kept.
    ShadowResultCell* KeptCells() { return mCount > 0 ? mCells.data() : nullptr; }
    // Room for the quads of the cells kept (mCount quads, kFloatsPerQuad floats each), for the
    // caller to write and then set mbMade; null past the bytes' limit (nothing kept then).
    float* MakeVertices();
    // The buffer's vertex array holding the quads of the cells kept (made, or on the device), else
    // null. Until the device is known to hold them, the frame writes the quads made into the buffer
    // through updates (null without updates, or when the frame already drew the buffer holding
    // other quads).
    R3VertexArray* Reuse(RenderFrameUpdateList* updates, uint32_t frameNumber);
    // Room for new quads of the cells taken (mCount of them, for the caller to write before the
    // frame is handed over), staged for the buffer through the frame's updates: a moving caster's
    // quads go straight to the device, drawn with mpArray. Null without updates, when the frame
    // already drew the buffer, or past the bytes' limit.
    float* StageQuads(RenderFrameUpdateList* updates, uint32_t frameNumber);
    // The kept quads go, with the buffer and the storage.
    void Clear();
    // Whether the device holds the kept quads: the last frame that wrote them has run its uploads.
    bool IsOnDevice() const;
    // What every cache holds together.
    static size_t GetHeldBytes();

    std::vector<ShadowResultCell> mCells; // the counted cells, in the order listed
    std::vector<uint16_t> mPlaces;        // their places: row << 8 | column
    std::vector<float> mVertices;         // their quads, kFloatsPerQuad floats each, once made
    bool mbMade = false;                  // mVertices holds the quads of the cells kept
    R3VertexArray* mpArray = nullptr;
    R3VertexBuffer* mpBuffer = nullptr;
    int32_t mBufferQuads = 0;    // the quads the buffer's device copy has room for
    uint32_t mWrites = 0;        // the writes of new quads into the buffer, counted
    bool mbWritten = false;      // the last write holds the kept quads
    uint32_t mDrawnFrame = ~0u;  // the last frame that drew the buffer
    float mKey[kKeyFloats] = {};
    int32_t mColumns = 0, mRows = 0, mCount = -1;
    size_t mBytes = 0;

private:
    // Stages room for the quads of the cells kept in the buffer (made on first use, grown as
    // needed; the room past them zero), followed by the mark that tells when the device holds them.
    float* Stage(RenderFrameUpdateList& updates);
    // Stages the quads made.
    bool WriteBuffer(RenderFrameUpdateList& updates);
    // False (and everything kept goes) when the caches would hold more than kLimitBytes with this
    // one holding bytes.
    bool Fits(size_t bytes);
    void CountBytes();
};

struct ShadowGridResult
{
    bool Init(ShadowReceiverGrid& receivers, const Vector3& worldDirection);
    // As Init, with the direction of a result made on the same grid for the same world direction.
    bool InitLike(ShadowReceiverGrid& receivers, const ShadowGridResult& same);
    int32_t CountCells(float nearDepth, float farDepth) const;
    // The most cells ListCells lists: the engine's grid.
    static constexpr int32_t kListCells = ShadowGrid::kColumns * ShadowGrid::kRows;
    // CountCells, listing the places of the cells counted (row << 8 | column, row by row); -1 for
    // a grid of more than kListCells cells (nothing listed).
    int32_t ListCells(float nearDepth, float farDepth, uint16_t list[kListCells]) const;
    static bool CellCounts(const ShadowResultCell& cell, float nearDepth, float farDepth)
    {
        return cell.mMinDepth <= farDepth && cell.mMaxDepth >= nearDepth;
    }
    // The cells a walk for a depth range must visit (first column, first row, last column, last
    // row): those written, unless a cell never written counts in the range too.
    void CellsToVisit(float nearDepth, float farDepth, int32_t out[4]) const;

    ShadowReceiverGrid* mpReceivers = nullptr;
    ShadowGrid* mpGrid = nullptr;
    CriticalSection mLock;
    ShadowResultCell* mpCells = nullptr;
    Vector3 mDirection;
    int32_t mColumns = 0, mRows = 0;
    // The rectangle of cells the jobs wrote (first column, first row, last column, last row;
    // empty while last < first): a caster covers a few of the grid's cells, the rest stay as made.
    int32_t mWritten[4] = {0, 0, -1, -1};
    // The cell quads kept for the result's one caster between frames (none for shared results).
    ShadowCellQuadCache* mpQuadCache = nullptr;

private:
    bool InitCells(ShadowReceiverGrid& receivers);
};

// What a caster's grid job found cell by cell, kept between frames (one per caster and light):
// a job whose hull, grid and cell depth ranges are bit for bit those of the last frame copies the
// clipped boxes instead of clipping again. Nothing else decides a cell's box, so an unchanged key
// cannot hide a moved caster, light, camera or receiver.
struct ShadowCasterMemo
{
    struct Cell
    {
        bool mbKept = false; // something remained of the cell
        float mMinDepth = 0.0f, mMaxDepth = 0.0f; // the receivers' depths it was clipped for
        ShadowResultCell mShare; // what the kept part adds to the result's cell
    };
    // Set while a job of a frame uses it.
    std::atomic<bool> mbBusy{false};
    ShadowPlane mHull[8];
    int32_t mHullCount = -1;
    float mAspect = 0.0f, mTangent = 0.0f;
    int32_t mColumns = 0, mRows = 0;
    int32_t mCells[4] = {0, 0, -1, -1};
    std::vector<Cell> mResults; // the covered cells, row by row
    std::vector<uint64_t> mKnown; // per covered row, the cells of mResults clipped for the key
    // The receivers' depth ranges over the covered cells when the job last ran (minima row by
    // row, then maxima): unchanged, no cell needs looking at.
    std::vector<float> mReceiverDepths;
    int32_t mClipped = 0, mCopied = 0; // the last job's cells, clipped and copied
    bool mbMoved = false; // the last job's key was not the one before it
    // Read and written by the frame's light draw, after the jobs.
    ShadowCellQuadCache mQuads;
};

struct ShadowCasterJob
{
    Vector3 mCentre;
    // World space, in the order the caster mesh gives them (RenderObject_Mesh::GetShadowCasterBounds):
    // (x, y, z) from the box's minimum (0) to its maximum (1) as 000, 001, 011, 010, 100, 101, 111, 110.
    Vector3 mCorners[8];
    ShadowGridResult* mpResult = nullptr;
    FrameJobGroup* mpGroup = nullptr;
    ShadowCasterMemo* mpMemo = nullptr; // none: every cell is clipped
    ShadowCasterJob* mpNextInJob = nullptr; // run by the same job after this one (set by Start)
};

struct ShadowConeJob
{
    Quaternion mRotation;
    Vector3 mPosition;
    float mSpotAngle = 0.0f;
    ShadowGridResult* mpResult = nullptr;
    FrameJobGroup* mpGroup = nullptr;
};

namespace ShadowGridJobs
{
void RunCasterShadowJob(ShadowGridResult& result, const ShadowCasterJob& job);
void RunConeShadowJob(ShadowGridResult& result, const ShadowConeJob& job);
// The two above as they clip each covered cell on its own (ShadowHullCellTest, then ClipBoxByHull by
// the planes it keeps), without the caster's memo: the cells the jobs must give, bit for bit.
void RunCasterShadowJobReference(ShadowGridResult& result, const ShadowCasterJob& job);
void RunConeShadowJobReference(ShadowGridResult& result, const ShadowConeJob& job);
// The silhouette planes of a view-space box (corners by bits as below) swept along d, facing
// inwards; their count (at most eight).
int32_t BuildCasterHull(const Vector3 corners[8], const Vector3& centre, const Vector3& d, ShadowPlane hull[8]);
// Clips a view-space box (8 corners, bit 0 x, bit 1 y, bit 2 z) by up to eight planes; false
// when nothing remains, else the remaining part's bounds.
bool ClipBoxByHull(const ShadowPlane* planes, int32_t planeCount, const Vector3 corners[8], Vector3& outMin, Vector3& outMax);
// True when the jobs are cheaper to run on the calling thread: no cones and at most four
// casters, each with a memo whose last run clipped no cell.
bool RunsInline(ShadowCasterJob* const* casters, int32_t casterCount, int32_t coneCount);
// Runs the jobs on the scheduler's workers (inline without a scheduler or when RunsInline),
// several casters to a job when there are many; each caster and cone signals its group.
int32_t CastersPerJob(int32_t casterCount);
void Start(ShadowCasterJob* const* casters, int32_t casterCount, ShadowConeJob* const* cones, int32_t coneCount);
} // namespace ShadowGridJobs
