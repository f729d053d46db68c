// The object cache's memory policy: the eviction queue, the reclaims and the per-frame
// memory-pressure check.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/Seams.h"
#include "core/Console.h"
#include "core/Heap.h"
#include "core/JobScheduler.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

namespace {

// Type flag tested by IsRenderType. It decides which queue modes accept a record and whether the
// reclaims ask for its render bytes.
constexpr uint32_t kRenderTypeFlag = 0x200000;
// In frames. A record with no near request and no future need moves from tier 3 to tier 1 once its
// age reaches this value: age 119 is still recent, 120 is stale.
constexpr int32_t kStaleAge = 120;
// In frames, compared with "greater than", so 31 is the first age that passes. The walk applies it
// when it queues a record, and Update applies it again before a pressure eviction.
constexpr int32_t kMinQueueAge = 30;

std::mutex sEnvironmentLock;
ObjectCacheEnvironment sEnvironment;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sObjectCacheEnvironmentSeams("ObjectCacheEnvironment", {
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetHeapUse),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetHeapBudget),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetSeconds),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetTotalGameTime),
    SEAM_MEMBER(sEnvironment, GetLowMemoryWarnings),
    SEAM_MEMBER(sEnvironment, GetRecentWarnings),
    SEAM_MEMBER(sEnvironment, CollectGarbage),
    SEAM_MEMBER(sEnvironment, ReleaseFreeBlocks),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, PauseWorkers),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetRenderBytes),
    SEAM_MEMBER(sEnvironment, GetRenderUse),
    SEAM_MEMBER_WITH_DEFAULT(sEnvironment, GetRenderBudget),
    SEAM_MEMBER(sEnvironment, ReleaseDrawBuffers),
    SEAM_MEMBER(sEnvironment, ReleaseUnusedRenderResources),
    SEAM_MEMBER(sEnvironment, DetachScriptObject),
    SEAM_MEMBER(sEnvironment, ReleaseEntryScriptObject),
});

uint64_t DefaultHeapUse()
{
    return Heap::GetUsed(-1);
}

uint64_t DefaultHeapBudget()
{
    return Heap::GetBudget(-1);
}

double DefaultSeconds()
{
    return double(SystemTimer::GetTicks()) * SystemTimer::GetSecondsPerTick();
}

float DefaultGameTime()
{
    return GetEngineElapsedTime();
}

// Does nothing while no scheduler exists, so the reclaims can also run before the scheduler is
// created or after it is gone.
void DefaultPause(bool pause)
{
    JobScheduler* pScheduler = JobScheduler::Get();
    if (!pScheduler)
        return;
    if (pause)
        pScheduler->PauseQueue(1);
    else
        pScheduler->ResumeQueue(1);
}

const ObjectCacheEnvironment& Env()
{
    return sEnvironment;
}

double Seconds()
{
    return Env().GetSeconds ? Env().GetSeconds() : DefaultSeconds();
}

float GameTime()
{
    return Env().GetTotalGameTime ? Env().GetTotalGameTime() : DefaultGameTime();
}

void CollectGarbage()
{
    if (Env().CollectGarbage)
        Env().CollectGarbage();
}

void ReleaseFreeBlocks()
{
    if (Env().ReleaseFreeBlocks)
        Env().ReleaseFreeBlocks();
}

// An installed routine replaces the default instead of adding to it: scheduler queue 1 is then
// left alone. Each pause here needs its matching resume on the same path.
void PauseWorkers(bool pause)
{
    if (Env().PauseWorkers)
        Env().PauseWorkers(pause);
    else
        DefaultPause(pause);
}

// Records of this type may enter the queue even while they are counted as in use; see
// EvictionWalk::Visit.
bool IsDlg(const HandleObjectInfo* pInfo)
{
    static const Symbol kDlg("Dlg");
    return pInfo->GetType() && pInfo->GetType()->GetSymbol() == kDlg;
}

bool IsRenderType(const HandleObjectInfo* pInfo)
{
    return pInfo->GetType() && pInfo->GetType()->HasFlag(kRenderTypeFlag);
}

// Unsigned subtraction keeps the distance right when the frame counter wraps: last used at
// 2147483647 and now at -2147483648 gives an age of 1.
uint32_t AgeOf(const HandleObjectInfo* pInfo)
{
    return static_cast<uint32_t>(ResourceClock::GetFrameNumber()) - static_cast<uint32_t>(pInfo->mLastUsedFrame);
}

// Not pinned, not auto-release, not loading, not locked, holding an object, not drawn in the
// current render frame.
bool ObjectCacheEvictionIsUnused(const HandleObjectInfo* pInfo)
{
    // The handle count is not tested: a record that handles still refer to can qualify, and only a
    // lock or one of the flags keeps its object. The render frame is a counter separate from the
    // frame number that AgeOf uses.
    return !pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_AutoRelease |
                           HandleObjectInfo::eFlag_Loading) &&
           pInfo->GetLockCount() <= 0 && pInfo->GetObjectPointer() &&
           pInfo->mLastRenderFrame != ResourceClock::GetRenderFrame();
}

uint64_t RenderBytesOf(HandleObjectInfo* pInfo)
{
    if (Env().GetRenderBytes)
        return Env().GetRenderBytes(pInfo);
    MetaClassDescription* pType = pInfo->GetType();
    if (!pType || !pInfo->GetObjectPointer())
        return 0;
    // The type's own operation comes first, then the default one. With neither, or with an
    // operation that writes nothing, the object counts as 0 bytes.
    MetaOperation op = pType->GetOperation(eMetaOp77);
    if (!op)
        op = Meta::GetDefaultOperation(eMetaOp77);
    uint64_t bytes = 0;
    if (op)
        op(pInfo->GetObjectPointer(), pType, nullptr, &bytes);
    return bytes;
}

// The queue's hold on a record.
void Release(HandleObjectInfo* pInfo)
{
    // The flag is cleared while the queue's reference still holds the record. Once the count has
    // dropped, the caller must not touch the record unless it has a reference of its own.
    pInfo->SetFlag(HandleObjectInfo::eFlag_Queued, false);
    pInfo->AdjustHandleCount(-1);
}

} // namespace

// Replaces the whole table, so members left null fall back to their defaults. To change one
// routine, start from a copy of GetEnvironment().
void ObjectCache::SetEnvironment(const ObjectCacheEnvironment& environment)
{
    std::lock_guard<std::mutex> lock(sEnvironmentLock);
    sEnvironment = environment;
}

const ObjectCacheEnvironment& ObjectCache::GetEnvironment()
{
    return sEnvironment;
}

uint64_t ObjectCache::GetHeapUse()
{
    return Env().GetHeapUse ? Env().GetHeapUse() : DefaultHeapUse();
}

uint64_t ObjectCache::GetHeapBudget()
{
    return Env().GetHeapBudget ? Env().GetHeapBudget() : DefaultHeapBudget();
}

uint64_t ObjectCache::GetHeapFree()
{
    uint64_t budget = GetHeapBudget();
    uint64_t use = GetHeapUse();
    // Clamped because the unsigned difference would wrap to a huge free figure once use passes the
    // budget, and the pressure checks would then see no shortage.
    return use >= budget ? 0 : budget - use;
}

bool ObjectCache::HasRequestTimer(const HandleObjectInfo* pInfo) const
{
    // The cache's timer is the only one; a record that names another (or none) has lost it.
    return pInfo->mpRequester == &mPreloadTimer;
}

namespace {

// The figures the eviction order depends on, taken once per record so that a sort compares values
// that do not change while it runs.
struct EvictionFacts
{
    bool mbSoon = false;
    bool mbHeld = false;
    float mRemaining = 0.0f;
    uint32_t mAge = 0;
    float mNeededAt = 0.0f;

    // Lower tiers are unloaded sooner: 0 is a request that is about to end or has ended, 1 stale,
    // 2 needed at a later game time, 3 recently used. The order of the tests matters: a record
    // needed later stays in tier 2 even at an age of 500 frames.
    int32_t Tier() const
    {
        if (mbSoon)
            return 0;
        if (mbHeld)
            return 2;
        return mAge >= uint32_t(kStaleAge) ? 1 : 3;
    }
};

EvictionFacts FactsOf(const ObjectCache& cache, const HandleObjectInfo* pInfo, float elapsed, float gameTime)
{
    EvictionFacts facts;
    float until = cache.HasRequestTimer(pInfo) ? pInfo->mNeededUntil : 0.0f;
    // An end time of 0 means no request. Minus infinity marks that case, and the finite test below
    // keeps it out of tier 0, where a plain "less than 4" would put it.
    facts.mRemaining = until == 0.0f ? -std::numeric_limits<float>::infinity() : until - elapsed;
    // Expired requests count too. With an end time of 10, an elapsed time of 7 leaves 3 and one of
    // 12 leaves -2; both are tier 0, and the expired one goes first.
    facts.mbSoon = std::isfinite(facts.mRemaining) && facts.mRemaining < 4.0f;
    facts.mNeededAt = pInfo->mNeededAt;
    // A need time of 0 means none is set. The half second of margin stops a record from counting
    // as held when its time is about to arrive.
    facts.mbHeld = pInfo->mNeededAt != 0.0f && pInfo->mNeededAt > gameTime + 0.5f;
    facts.mAge = AgeOf(pInfo);
    return facts;
}

// Within the stale and recent tiers the more recently used entry goes first.
bool FactsBefore(const EvictionFacts& a, const EvictionFacts& b)
{
    int32_t ta = a.Tier();
    int32_t tb = b.Tier();
    if (ta != tb)
        return ta < tb;
    switch (ta)
    {
    case 0:
        return a.mRemaining < b.mRemaining;
    case 2:
        // The entry needed furthest in the future goes first, since it has the most time to be
        // loaded again.
        return a.mNeededAt > b.mNeededAt;
    default:
        return a.mAge < b.mAge;
    }
}

} // namespace

bool ObjectCache::EvictsBefore(const HandleObjectInfo* a, const HandleObjectInfo* b)
{
    // Both records are judged against one reading of each clock, so the answer cannot change
    // through a tick between the two.
    float elapsed = mPreloadTimer.mElapsed;
    float gameTime = GameTime();
    return FactsBefore(FactsOf(*this, a, elapsed, gameTime), FactsOf(*this, b, elapsed, gameTime));
}

// ---- the eviction queue ----

ObjectCacheEvictionQueue::ObjectCacheEvictionQueue(ObjectCache& cache, float factor, int32_t mode)
    : mFactor(factor), mMode(mode), mCache(cache)
{
}

ObjectCacheEvictionQueue::~ObjectCacheEvictionQueue()
{
    Clear();
}

// Gives back the queue's references and restarts both sorts. The table cursor is kept, so the next
// refill goes on from where the last walk stopped.
void ObjectCacheEvictionQueue::Clear()
{
    while (HandleObjectInfo* pInfo = PopFront())
        Release(pInfo);
    mStridePhase = 0;
    mWindowStart = 0;
}

// Does not check for duplicates: the caller must pass a record that is not yet marked queued, as
// the walk does. A null record or a full ring returns false and takes no reference.
bool ObjectCacheEvictionQueue::Append(HandleObjectInfo* pInfo)
{
    if (!pInfo || mCount >= kCapacity)
        return false;
    pInfo->AdjustHandleCount(1);
    pInfo->SetFlag(HandleObjectInfo::eFlag_Queued, true);
    // Wraps around the ring: with the front at 1020 and 10 entries, the new one lands in slot 1030
    // % 1024 = 6.
    mRing[(mFront + mCount) % kCapacity] = pInfo;
    ++mCount;
    return true;
}

// Hands the queue's reference to the caller, who must pass the record to Release. PopBack works
// the same way.
HandleObjectInfo* ObjectCacheEvictionQueue::PopFront()
{
    if (mCount == 0)
        return nullptr;
    HandleObjectInfo* pInfo = mRing[mFront];
    mRing[mFront] = nullptr;
    mFront = (mFront + 1) % kCapacity;
    --mCount;
    return pInfo;
}

HandleObjectInfo* ObjectCacheEvictionQueue::PopBack()
{
    if (mCount == 0)
        return nullptr;
    int32_t at = (mFront + mCount - 1) % kCapacity;
    HandleObjectInfo* pInfo = mRing[at];
    mRing[at] = nullptr;
    --mCount;
    return pInfo;
}

// Both partial sorts cover at most 64 entries: the window is 64 long and a stride of 16 over
// the whole ring meets 64. They sort on the stack, so a frame makes no heap allocation.
constexpr int32_t kMaxSorted = 64;
static_assert(ObjectCacheEvictionQueue::kCapacity / 16 <= kMaxSorted, "a strided pass must fit the sort buffer");

// Positions count from the front of the queue, not from slot 0 of the ring. The entries are only
// rearranged among the given positions, so no reference count changes.
void ObjectCacheEvictionQueue::SortPositions(int32_t first, int32_t step, int32_t count)
{
    struct Item
    {
        EvictionFacts mFacts;
        HandleObjectInfo* mpInfo;
    };
    Item items[kMaxSorted];
    count = std::min(count, kMaxSorted);
    float elapsed = mCache.GetPreloadTimer().mElapsed;
    float gameTime = GameTime();
    for (int32_t i = 0; i < count; ++i)
    {
        HandleObjectInfo* pInfo = At(first + i * step);
        // The facts are computed once per entry; the comparisons below then need no further look
        // at the record or the clocks.
        items[i] = Item{FactsOf(mCache, pInfo, elapsed, gameTime), pInfo};
    }
    // Insertion sort keeps equal entries in order (as a stable sort) and is near linear on
    // the mostly sorted stretches the queue hands it each frame.
    for (int32_t i = 1; i < count; ++i)
    {
        Item item = items[i];
        int32_t j = i;
        for (; j > 0 && FactsBefore(item.mFacts, items[j - 1].mFacts); --j)
            items[j] = items[j - 1];
        items[j] = item;
    }
    for (int32_t i = 0; i < count; ++i)
        mRing[(mFront + first + i * step) % kCapacity] = items[i].mpInfo;
}

bool ObjectCacheEvictionQueue::UnderPressure()
{
    switch (mMode)
    {
    case eMode_NonRender:
    case eMode_All:
        // With the per-frame factor of 0.18 and a budget of 1000 MB, pressure begins when less
        // than 180 MB is free.
        return mCache.GetHeapFree() < static_cast<uint64_t>(double(mCache.GetHeapBudget()) * double(mFactor));
    case eMode_Render:
        return false; // no render budget is ever set
    default:
        return false;
    }
}

// The table visitor behind the refill. One pass both queues unload candidates and removes records
// that hold nothing, which keeps the table from filling up with empty entries.
struct EvictionWalk
{
    ObjectCacheEvictionQueue* mpQueue = nullptr;

    static HandleObjectInfoTable::VisitResult Visit(HandleObjectInfo* pInfo, void* pContext)
    {
        ObjectCacheEvictionQueue& q = *static_cast<EvictionWalk*>(pContext)->mpQueue;
        bool remove = false;
        // The queued test prevents a second entry, and with it a second reference, for the same
        // record. Records counted as in use are passed over unless a reclaim has made the queue
        // aggressive or the type is the exempt one.
        bool skip = pInfo->HasFlag(HandleObjectInfo::eFlag_Queued) ||
                    (!q.mbAggressive && !IsDlg(pInfo) && pInfo->HasFlag(HandleObjectInfo::eFlag_CountedAsInUse));
        if (!skip)
        {
            bool render = IsRenderType(pInfo);
            bool suits = render ? q.mMode != ObjectCacheEvictionQueue::eMode_NonRender
                                : q.mMode != ObjectCacheEvictionQueue::eMode_Render;
            // The else matters: Append raises the handle count, and a record that was just queued
            // must not be considered for removal.
            if (ObjectCacheEvictionIsUnused(pInfo) && AgeOf(pInfo) > uint32_t(kMinQueueAge) && suits)
                q.Append(pInfo);
            else if (!pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_Loaded) &&
                     pInfo->GetHandleCount() == 1)
                remove = true;
        }
        // Skipped records use up the budget as well, so one frame looks at no more than 32 records
        // however few qualify. A pending removal is returned together with the stop; otherwise it
        // would be lost.
        if (--q.mWalkBudget <= 0 || q.mCount >= ObjectCacheEvictionQueue::kCapacity)
            return remove ? HandleObjectInfoTable::eVisit_RemoveAndStop : HandleObjectInfoTable::eVisit_Stop;
        return remove ? HandleObjectInfoTable::eVisit_Remove : HandleObjectInfoTable::eVisit_Continue;
    }
};

// The order of the steps matters: the refill appends at the back without regard to order, the two
// sorts then move entries towards their place, and only after that is the front unloaded.
int32_t ObjectCacheEvictionQueue::Update()
{
    // Trim or refill.
    if (mCount >= kTrimAt)
    {
        // The back holds the entries least due for eviction. They lose only their place in the
        // queue, and a later walk can pick them up again. Trimming 900 entries leaves 868, so the
        // refill below still runs in the same step.
        for (int32_t i = 0; i < kTrimCount; ++i)
        {
            if (HandleObjectInfo* pInfo = PopBack())
                Release(pInfo);
        }
    }
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (mCount < kTrimAt && pTable)
    {
        mWalkBudget = kWalkBudget;
        HandleObjectInfoTable::Cursor cursor;
        cursor.mStripe = mCursorStripe;
        cursor.mName = mCursorName;
        EvictionWalk walk;
        walk.mpQueue = this;
        // A true result makes the next refill start from a fresh cursor. Otherwise the stripe and
        // name are saved, so the walk holds no record between frames.
        if (pTable->ForEachResumable(cursor, &EvictionWalk::Visit, &walk))
            cursor = HandleObjectInfoTable::Cursor();
        mCursorStripe = cursor.mStripe;
        mCursorName = cursor.mName;
    }

    // Strided sort: one of 16 interleaved subsequences.
    const int32_t n = mCount;
    const int32_t m = mStridePhase % 16;
    // Finds the last position not above n that is a whole number of strides from m. With n = 100
    // and m = 3 that is 99, an exclusive end, and positions 3, 19, 35, 51, 67 and 83 are sorted.
    // The added 16 handles a negative n - m: n = 2 and m = 5 give -11, and the pass is skipped.
    const int32_t e = n - (((n - m) % 16) + 16) % 16;
    if (m < e && e < n)
        SortPositions(m, 16, (e - m + 15) / 16);
    mStridePhase = (mStridePhase + 1) % 16;

    // Window sort: a moving 64-entry stretch.
    const int32_t lo = std::min(n, mWindowStart);
    // The window moves on by 32, half its length, so an entry can cross from one stretch to the
    // next. With 100 entries and no evictions it starts at 0, 32, 64 and 96; at 128 nothing is
    // left, and that step only resets it.
    const int32_t hi = std::min(n, mWindowStart + 64);
    if (lo < hi)
    {
        SortPositions(lo, 1, hi - lo);
        mWindowStart += 32;
    }
    else
    {
        mWindowStart = 0;
    }

    // Read once per step: unloads made in the loop do not end the pressure before the next Update.
    const bool pressure = UnderPressure();
    int32_t unloaded = 0;
    // Only the front is examined, and the first entry that may not go ends the step. Failed
    // unloads count towards the 32 but not towards the 8.
    for (int32_t i = 0; i < 32 && unloaded < 8 && mCount > 0; ++i)
    {
        HandleObjectInfo* pFront = At(0);
        if (!(pressure && AgeOf(pFront) > uint32_t(kMinQueueAge)))
        {
            // Without pressure only an expired request lets the entry go.
            if (!mCache.HasRequestTimer(pFront))
                break;
            float until = pFront->mNeededUntil;
            if (until == 0.0f || !(mCache.GetPreloadTimer().mElapsed > until))
                break;
        }
        PopFront();
        // The record leaves the queue whether or not the unload succeeds; one that refuses would
        // otherwise block the front. It stays valid through the call because the queue's reference
        // is given back only afterwards.
        if (pFront->Unload())
            ++unloaded;
        Release(pFront);
        // Removing the front moves each remaining entry down one position. Phase and window follow
        // by one, modulo 16 for the phase (5 becomes 4, 0 becomes 15), so the next sorts cover the
        // entries they would have covered.
        mStridePhase = (mStridePhase + 15) % 16;
        if (mWindowStart > 0)
            --mWindowStart;
    }
    return unloaded;
}

// ---- per frame ----

void ObjectCache::Update(float scaledFrameTime)
{
    // The timer moves first so that the queue step judges requests by this frame's time. The
    // atomic copy is the one that can be read from another thread.
    mPreloadTimer.mElapsed += scaledFrameTime;
    mPreloadTimer.mPublished.store(mPreloadTimer.mElapsed);
    // Set again each frame, so a factor or mode changed elsewhere lasts only until the next call.
    mQueue.mFactor = 0.18f;
    mQueue.mMode = ObjectCacheEvictionQueue::eMode_All;
    mQueue.Update();
}

// Runs many queue steps in one call, with in-use records allowed into the queue. Off the main
// thread it does nothing and returns false.
bool ObjectCache::ReclaimWithQueue(float factor, uint64_t bytes)
{
    if (!Thread::IsMainThread())
        return false;
    CollectGarbage();
    if (GetHeapFree() < bytes)
    {
        PauseWorkers(true);
        ReleaseFreeBlocks();
        PauseWorkers(false);
    }
    // The clock starts after the script collection and the release of free blocks, so their time
    // does not count against the 0.05 seconds.
    const double start = Seconds();
    uint64_t free = GetHeapFree();
    const float keptFactor = mQueue.mFactor;
    mQueue.mbAggressive = true;
    mQueue.mFactor = factor;
    // The run cap only guards against a clock that stands still.
    for (int32_t runs = 0; runs < 100000 && Seconds() - start < 0.05 && free < bytes;)
    {
        mQueue.Update();
        // Free memory is read on each tenth run only, so the loop can go on for up to nine steps,
        // of at most 8 unloads each, after the goal is met.
        if (++runs % 10 == 0)
            free = GetHeapFree();
    }
    mQueue.mFactor = keptFactor;
    mQueue.mbAggressive = false;
    // Strictly more than the request is needed: free memory of exactly that many bytes ends the
    // loop but returns false.
    return bytes < GetHeapFree();
}

namespace {

// A copy of the sort keys, so that unloading one record does not disturb the order of those still
// waiting. The record pointer carries a reference, which ReleaseCandidates gives back.
struct Candidate
{
    HandleObjectInfo* mpInfo = nullptr;
    int32_t mLastUsed = 0;
    uint64_t mSize = 0;
    uint64_t mRenderSize = 0;
};

// The old list is unloaded first; the recent one is touched only by an aggressive reclaim that is
// still short of its target.
struct CollectContext
{
    std::vector<Candidate> mOld;
    std::vector<Candidate> mRecent;
    size_t mCapacity = 0;
    bool mbRenderOnly = false;
};

HandleObjectInfoTable::VisitResult CollectCandidate(HandleObjectInfo* pInfo, void* pContext)
{
    CollectContext& c = *static_cast<CollectContext*>(pContext);
    if (!ObjectCacheEvictionIsUnused(pInfo))
        return HandleObjectInfoTable::eVisit_Continue;
    bool render = IsRenderType(pInfo);
    if (c.mbRenderOnly && !render)
        return HandleObjectInfoTable::eVisit_Continue;
    Candidate candidate;
    candidate.mpInfo = pInfo;
    candidate.mLastUsed = pInfo->mLastUsedFrame;
    // Widened before the multiplication, so a size of 4 GB or more does not overflow 32 bits.
    candidate.mSize = uint64_t(pInfo->GetSizeKb()) * 1024u;
    if (render)
    {
        uint64_t renderBytes = RenderBytesOf(pInfo);
        // A render reclaim sorts by render bytes alone; a heap reclaim adds them to the object's
        // size and sorts by the sum.
        if (c.mbRenderOnly)
            candidate.mRenderSize = renderBytes;
        else
            candidate.mSize += renderBytes;
    }
    // The candidates keep their records alive while others are unloaded.
    pInfo->AdjustHandleCount(1);
    // Old means last used at least two frames ago and not counted as in use.
    if (AgeOf(pInfo) > 1 && !pInfo->HasFlag(HandleObjectInfo::eFlag_CountedAsInUse))
        c.mOld.push_back(candidate);
    else
        c.mRecent.push_back(candidate);
    // The capacity is also what ReclaimHeap reserves, so stopping here keeps its lists from
    // reallocating in the middle of the walk.
    if (c.mOld.size() >= c.mCapacity || c.mRecent.size() >= c.mCapacity)
        return HandleObjectInfoTable::eVisit_Stop;
    return HandleObjectInfoTable::eVisit_Continue;
}

void ReleaseCandidates(std::vector<Candidate>& candidates)
{
    for (Candidate& candidate : candidates)
        candidate.mpInfo->AdjustHandleCount(-1);
    candidates.clear();
}

// The later last-used frame first; among equal frames the smaller first.
void SortCandidates(std::vector<Candidate>& candidates, bool byRender)
{
    std::stable_sort(candidates.begin(), candidates.end(), [byRender](const Candidate& a, const Candidate& b) {
        if (a.mLastUsed != b.mLastUsed)
            return a.mLastUsed > b.mLastUsed;
        return byRender ? a.mRenderSize < b.mRenderSize : a.mSize < b.mSize;
    });
}

// Drops records without an object whose count of 1 shows no holder beyond the table. It has to run
// after ReleaseCandidates, because a candidate's extra reference makes the count at least 2.
HandleObjectInfoTable::VisitResult DropEmpty(HandleObjectInfo* pInfo, void*)
{
    return !pInfo->GetObjectPointer() && pInfo->GetHandleCount() == 1 ? HandleObjectInfoTable::eVisit_Remove
                                                                       : HandleObjectInfoTable::eVisit_Continue;
}

} // namespace

void ObjectCache::CollectAndReleaseFreeBlocks()
{
    // The collection comes first so that blocks it empties can be given back in the same call.
    CollectGarbage();
    PauseWorkers(true);
    ReleaseFreeBlocks();
    PauseWorkers(false);
}

// The workers stay paused from the first release to the last removal. An early return added in
// between would have to resume them.
bool ObjectCache::ReclaimHeap(uint64_t bytes, int32_t, bool aggressive)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    PauseWorkers(true);
    // Read before the free blocks and draw buffers are released, so whatever those give back
    // counts towards the request.
    const uint64_t startUse = GetHeapUse();
    ReleaseFreeBlocks();
    if (Env().ReleaseDrawBuffers)
        Env().ReleaseDrawBuffers(bytes);
    CollectContext context;
    context.mCapacity = pTable ? std::max<size_t>(1, size_t(pTable->Count())) : 1;
    context.mOld.reserve(context.mCapacity);
    context.mRecent.reserve(context.mCapacity);
    // With a start use of 1000 and a request of 300 the target is 700. The request is limited to
    // the current use, and a result of zero or less becomes 0 before the conversion to unsigned.
    const float targetF = float(startUse) - float(std::min(GetHeapUse(), bytes));
    const uint64_t target = targetF <= 0.0f ? 0 : static_cast<uint64_t>(targetF);
    if (pTable)
        pTable->ForEach(&CollectCandidate, &context);
    SortCandidates(context.mOld, false);
    // Use is read after each unload, so the first old candidate goes even when the releases
    // above already met the target.
    uint64_t use = GetHeapUse();
    auto unloadUntilTarget = [&](const std::vector<Candidate>& candidates) {
        for (const Candidate& candidate : candidates)
        {
            candidate.mpInfo->Unload();
            use = GetHeapUse();
            if (use <= target)
                return true;
        }
        return false;
    };
    const bool reached = unloadUntilTarget(context.mOld);
    if (!reached && use > target && aggressive)
    {
        SortCandidates(context.mRecent, false);
        unloadUntilTarget(context.mRecent);
    }
    ReleaseCandidates(context.mOld);
    ReleaseCandidates(context.mRecent);
    if (pTable)
        pTable->ForEach(&DropEmpty, nullptr);
    PauseWorkers(false);
    // Unloading stops at use equal to the target, but the answer is true only below it. With a
    // target of 0 it is therefore always false.
    return GetHeapUse() < target;
}

uint64_t ObjectCache::GetRenderUse()
{
    return Env().GetRenderUse ? Env().GetRenderUse() : 0;
}

uint64_t ObjectCache::GetRenderBudget()
{
    return Env().GetRenderBudget ? Env().GetRenderBudget() : 0;
}

uint64_t ObjectCache::GetRenderFree()
{
    const uint64_t use = GetRenderUse();
    const uint64_t budget = GetRenderBudget();
    return use > budget ? 0 : budget - use;
}

// Progress is measured by render use, read after each unload. With no render budget the use
// reads 0 and so does the target: the first old candidate goes and the answer is false. The
// job scheduler keeps running and no record is dropped.
bool ObjectCache::ReclaimRender(uint64_t bytes, bool aggressive)
{
    if (Env().ReleaseDrawBuffers)
        Env().ReleaseDrawBuffers(bytes);
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pTable)
        return false;
    // Read after the draw buffers were released, so unlike in ReclaimHeap their bytes do not count
    // towards the request.
    const uint64_t startUse = GetRenderUse();
    const float targetF = float(startUse) - float(std::min(GetRenderUse(), bytes));
    const uint64_t target = targetF <= 0.0f ? 0 : static_cast<uint64_t>(targetF);
    CollectContext context;
    context.mbRenderOnly = true;
    context.mCapacity = std::max<size_t>(1, size_t(pTable->Count()));
    pTable->ForEach(&CollectCandidate, &context);
    uint64_t use = startUse;
    auto unloadUntilTarget = [&](std::vector<Candidate>& candidates) {
        // Sorting inside the lambda means the recent list is sorted only when an aggressive
        // reclaim gets that far.
        SortCandidates(candidates, true);
        for (const Candidate& candidate : candidates)
        {
            candidate.mpInfo->Unload();
            use = GetRenderUse();
            if (use <= target)
                return true;
        }
        return false;
    };
    const bool reached = unloadUntilTarget(context.mOld);
    if (!reached && use > target && aggressive)
        unloadUntilTarget(context.mRecent);
    ReleaseCandidates(context.mOld);
    ReleaseCandidates(context.mRecent);
    return GetRenderUse() < target;
}

// Works in two stages: the time-boxed queue reclaim first, and the hard reclaim only if free
// memory is still under the low mark.
void ObjectCache::UpdateMemoryPressure(int32_t extra)
{
    // Guards against re-entry: collections and unloads started below may lead back here. The flag
    // is cleared only at the end, so a return added in between would switch the check off for
    // good.
    if (mbInPressureCheck)
        return;
    mbInPressureCheck = true;
    const double now = Seconds();
    // The first call only starts the five-second interval; without a warning or extra pressure, it
    // reclaims nothing.
    if (!mbPressureChecked)
    {
        mbPressureChecked = true;
        mLastHeapCheck = now;
    }
    const int32_t warnings = Env().GetLowMemoryWarnings ? Env().GetLowMemoryWarnings() : 0;
    const int32_t pressure = (Env().GetRecentWarnings ? Env().GetRecentWarnings() : 0) + extra;
    // Scales both marks. At pressure 0 they are 10% and 20% of the budget, at pressure 2 they are
    // 30% and 60%.
    const float f = float(pressure + 1);
    const uint64_t budget = GetHeapBudget();
    uint64_t lowMark = static_cast<uint64_t>(float(budget) * f * 0.1f);
    uint64_t goal = static_cast<uint64_t>(float(budget) * f * 0.2f);
    uint64_t free = GetHeapFree();
    const bool due = now - mLastHeapCheck > 5.0 || warnings > 0 || extra > 0;
    const int32_t frame = ResourceClock::GetFrameNumber();
    // Applied once per frame, however often the check runs. It lifts the low mark above what is
    // free, so a reclaim follows even with plenty left: a budget of 1000 with 400 free raises both
    // marks to 500.
    if (warnings > 0 && frame != mLastWarningFrame)
    {
        lowMark = std::max(lowMark, free + static_cast<uint64_t>(float(budget) * 0.1f));
        goal = std::max(goal, lowMark);
        mLastWarningFrame = frame;
    }
    if (free < lowMark && due)
    {
        ReclaimWithQueue(0.5f, goal);
        free = GetHeapFree();
        // A queue reclaim that reached the low mark ends the heap step without moving the
        // last check time: the next shortfall is taken up at once.
        if (free < lowMark)
        {
            CollectGarbage();
            ConsolePrintf("Received %d low memory warnings this frame, current memory pressure is %d\n", warnings,
                          pressure);
            for (int32_t attempt = 0; attempt < 30 && free < goal; ++attempt)
            {
                const uint64_t use = GetHeapUse();
                // The larger of the two is taken so that the subtraction cannot wrap. With use 900
                // and goal 200 the target is 700 and 200 bytes are asked for; with use 150 the
                // target is 0 and the request is 150.
                const uint64_t target = std::max(use, goal) - goal;
                if (use > target)
                {
                    // Recently used objects are given up only with at least two warnings this
                    // frame and a pressure of 11 or more.
                    if (ReclaimHeap(use - target, -1, warnings > 1 && pressure > 10))
                        break;
                }
                // An attempt that left the use unchanged would most likely be repeated without
                // effect, so the loop ends before its 30 tries.
                if (GetHeapUse() == use)
                    break;
                free = GetHeapFree();
            }
            // Takes the time from the start of the check. The next hard reclaim then waits more
            // than five seconds unless a warning or extra pressure makes it due earlier.
            mLastHeapCheck = now;
        }
    }
    mbInPressureCheck = false;
}
