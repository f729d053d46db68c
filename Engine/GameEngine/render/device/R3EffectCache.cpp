/*
 * Keeps the effect programs that shader packages describe and turns them into device programs on
 * demand. Loading a package fills buckets, one per effect type, reduced static features and
 * quality, with program records; a lookup finds the bucket, then the program by its dynamic
 * features, and may start a chain of jobs that reads code, creates shaders and links passes.
 * Programs move between the Loaded, Building, Ready and Failed lists under mProgramLock, while
 * mBucketLock guards the bucket index and mHeapLock the record heap. Create must come before
 * loading and lookups, and eviction returns long-unused Ready programs to Loaded so that a later
 * request builds them again.
 */
#include "render/device/R3EffectCache.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include <boost/noncopyable.hpp>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/JobScheduler.h"
#include "core/Wildcard.h"
#include "meta/Symbol.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3ShaderPackageReader.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamCursor.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
R3EffectCache* sCache = nullptr;
bool sPackagesLoaded = false;

// Links live inside the item, so an item can be on one list at a time. The old links are
// overwritten without a look: take the item off its former list first. The list does no locking; a
// list other threads can see needs its lock held by the caller.
template <class T>
void ListAppend(R3EffectCache::List<T>& list, T* item)
{
    item->mpPrev = list.mpTail;
    item->mpNext = nullptr;
    if (list.mpTail)
        list.mpTail->mpNext = item;
    else
        list.mpHead = item;
    list.mpTail = item;
    ++list.mCount;
}

// The item must be on this very list, since nothing here checks it. An item with no neighbours
// that belongs elsewhere would empty this list's head and tail and still lower its count.
template <class T>
void ListRemove(R3EffectCache::List<T>& list, T* item)
{
    if (item->mpPrev)
        item->mpPrev->mpNext = item->mpNext;
    else
        list.mpHead = item->mpNext;
    if (item->mpNext)
        item->mpNext->mpPrev = item->mpPrev;
    else
        list.mpTail = item->mpPrev;
    // Cleared links let the item go straight onto another list, as MoveToState and the end of a
    // package load do.
    item->mpPrev = item->mpNext = nullptr;
    --list.mCount;
}

// Four bytes at a time; a short read leaves the value as it was.
bool ReadWord(DataStreamCursor& cursor, uint32_t& value)
{
    uint32_t bytes = 0;
    uint32_t word = 0;
    // The read goes to a local first, so callers can preset a default and keep it when the stream
    // ends early; the pass indices in LoadShaderPackageContent count on this.
    if (!cursor.Read(&word, 4, &bytes) || bytes != 4)
        return false;
    value = word;
    return true;
}

// A group stops at the first word the stream cannot deliver in full.
void ReadWords(DataStreamCursor& cursor, uint32_t* words, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!ReadWord(cursor, words[i]))
            return;
}

// One pass as the package stores it, held here until the whole program record has been read and
// its shader indices checked. Only then is heap memory taken for the real pass. An index of -1
// means the pass has no shader for that stage.
struct PassRecord
{
    uint32_t mValue[3] = {};
    uint32_t mMask[3] = {};
    int32_t mVertex = -1;
    int32_t mPixel = -1;
};

// The platform number feature reduction is asked for.
int32_t GetPlatformId()
{
    return kEffectPlatformPC;
}

// Only ids 0-67 are parameters; the bits above them are dropped.
void TrimMask(R3EffectParameterMask& mask)
{
    // The third word covers ids 64 and up: with 68 parameters the shift is 68 - 64 = 4, and (1 <<
    // 4) - 1 = 0xF keeps ids 64 to 67.
    mask.mWords[2] &= (1u << (kEffectParameterCount - 64)) - 1u;
}
} // namespace

// --- life ---

void R3EffectCache::Create()
{
    // A second call keeps the existing cache and everything loaded into it.
    if (sCache)
        return;
    // The counter outlives the cache, so a cache made after Shutdown gets a higher number than the
    // one before it; the first gets 1.
    static uint32_t sGenerations = 0;
    sCache = new R3EffectCache();
    sCache->mGeneration = ++sGenerations;
    sPackagesLoaded = false;
}

// Null before Create and again after Shutdown, so callers have to test it, as LoadShaderPackages
// does.
R3EffectCache* R3EffectCache::Get()
{
    return sCache;
}

bool R3EffectCache::ArePackagesLoaded()
{
    return sPackagesLoaded;
}

R3EffectCache::~R3EffectCache()
{
    // Builds in flight reach into the cache (its lock, lists and records): every one ends
    // before anything goes. Their program jobs move programs between the state lists, so the
    // handles are gathered under the lock and waited for outside it, and the lists are walked
    // only once nothing runs. Without a scheduler no build is in flight: one shut down first
    // dropped the queued builds, and their program jobs failed the triggers.
    while (JobScheduler::Exists())
    {
        std::vector<JobHandle> pending;
        {
            ScopedCriticalSection lock(mProgramLock);
            for (List<R3EffectCacheProgram>* list : {&mFailed, &mBuilding, &mLoaded, &mReady})
                for (R3EffectCacheProgram* program = list->mpHead; program; program = program->mpNext)
                    if (!program->mHandle.IsEmpty() && !JobScheduler::IsDone(program->mHandle))
                        pending.push_back(program->mHandle);
            for (R3EffectCacheShader* shader = mShaders.mpHead; shader; shader = shader->mpNext)
                if (!shader->mHandle.IsEmpty() && !JobScheduler::IsDone(shader->mHandle))
                    pending.push_back(shader->mHandle);
        }
        // The loop gathers again after each wait and ends when a full pass under the lock finds no
        // handle still running.
        if (pending.empty())
            break;
        JobScheduler::Get()->Wait(JobScheduler::MakeHandle(pending.data(), static_cast<uint32_t>(pending.size())));
    }
    // Records were built with placement new in memory from mHeap, so their destructors are called
    // by hand and nothing is deleted singly. The next pointer is read before the destructor runs,
    // because the link is part of the record.
    for (List<R3EffectCacheProgram>* list : {&mFailed, &mBuilding, &mLoaded, &mReady})
    {
        for (R3EffectCacheProgram* program = list->mpHead; program;)
        {
            R3EffectCacheProgram* next = program->mpNext;
            for (int32_t i = 0; i < program->mPassCount; ++i)
                GFXPlatformDestroyProgram(program->mpPasses[i].mpDeviceProgram);
            program->~R3EffectCacheProgram();
            program = next;
        }
    }
    for (R3EffectCacheShader* shader = mShaders.mpHead; shader;)
    {
        R3EffectCacheShader* next = shader->mpNext;
        GFXPlatformDestroyShader(shader->mpDeviceShader);
        shader->~R3EffectCacheShader();
        shader = next;
    }
    for (R3EffectCacheBucket* bucket = mBuckets.mpHead; bucket;)
    {
        R3EffectCacheBucket* next = bucket->mpNext;
        bucket->~R3EffectCacheBucket();
        bucket = next;
    }
}

void R3EffectCache::Shutdown()
{
    // The destructor waits for running builds, so this call can block. Without a cache the delete
    // does nothing.
    delete sCache;
    sCache = nullptr;
    sPackagesLoaded = false;
}

// Hands out raw memory: the caller constructs the object in it, and must test for null first.
// There is no matching free; records stay until the cache goes. The heap has a lock of its own
// because callers arrive with different locks held, such as mBucketLock in FindOrCreateBucket.
void* R3EffectCache::AllocateRecord(size_t bytes, size_t alignment)
{
    ScopedCriticalSection lock(mHeapLock);
    return mHeap.Allocate(bytes, alignment);
}

// Every value without a case of its own, eState_None included, gives the Loaded list. Code that
// removes a program must therefore rule out eState_None first, as MoveToState does.
R3EffectCache::List<R3EffectCacheProgram>& R3EffectCache::StateList(int32_t state)
{
    switch (state)
    {
    case R3EffectCacheProgram::eState_Failed: return mFailed;
    case R3EffectCacheProgram::eState_Building: return mBuilding;
    case R3EffectCacheProgram::eState_Ready: return mReady;
    default: return mLoaded;
    }
}

// Keeps a program's state and its list in step, so callers hold mProgramLock. The program joins
// the tail of the new list; asking for the state it already has changes nothing, its place in the
// list included. A program in eState_None is on no state list and is just appended.
void R3EffectCache::MoveToState(R3EffectCacheProgram* program, int32_t state)
{
    if (program->mState == state)
        return;
    if (program->mState != R3EffectCacheProgram::eState_None)
        ListRemove(StateList(program->mState), program);
    program->mState = state;
    ListAppend(StateList(state), program);
}

// --- keys and lookups ---

int32_t R3EffectCache::ResolveQuality(int32_t qualityLevel)
{
    // -1 asks for the current quality level, folded to two values: a current level of 0 stays 0
    // and any other, say 3, becomes 1. An explicit level passes through unchanged and is
    // range-checked later in FindOrCreateBucket.
    if (qualityLevel != -1)
        return qualityLevel;
    return RenderQuality::GetCurQualityLevel() == 0 ? 0 : 1;
}

uint64_t R3EffectCache::BucketKey(int32_t effectType, const R3EffectStaticFeatureSet& features, int32_t qualityLevel)
{
    // The key hashes the variant's name, built from the effect tables, which never change once
    // built: each thread remembers the keys it made, two places for each request picked by a hash
    // of it, since a frame asks for the same few dozen variants again and again.
    struct Remembered
    {
        int32_t mEffectType = -1; // -1: empty
        int32_t mQualityLevel = 0;
        uint32_t mWords[2] = {};
        uint64_t mKey = 0;
    };
    // Has to stay a power of two, since kRemembered - 1 serves as a bit mask below.
    constexpr uint32_t kRemembered = 128;
    thread_local Remembered tRemembered[kRemembered];
    // A name built before the tables are ready may differ from the later one, so keys are neither
    // looked up nor remembered until then.
    const bool tablesBuilt = R3EffectTables::IsInitialized();
    const uint32_t hash = (features.mWords[0] * 0x9E3779B1u) ^ (features.mWords[1] * 0x85EBCA77u) ^
                          (static_cast<uint32_t>(effectType) * 0xC2B2AE3Du) ^ static_cast<uint32_t>(qualityLevel);
    // The top eight bits of the hash, cut to seven, pick the first place, and its neighbour is the
    // second. With a top byte of 0xFF, 255 & 127 gives slot 127, and the neighbour wraps to 128 &
    // 127 = 0.
    const uint32_t slot = (hash >> 24) & (kRemembered - 1);
    Remembered* const places[2] = {&tRemembered[slot], &tRemembered[(slot + 1) & (kRemembered - 1)]};
    if (tablesBuilt)
        for (const Remembered* r : places)
            if (r->mEffectType == effectType && r->mQualityLevel == qualityLevel &&
                r->mWords[0] == features.mWords[0] && r->mWords[1] == features.mWords[1])
                return r->mKey;
    char name[1024];
    const int32_t length = R3EffectTables::BuildVariantName(name, sizeof(name), effectType,
                                                            R3EffectTables::Combine(features, {}), qualityLevel,
                                                            false, nullptr);
    const uint64_t key = Crc64Update(0, name, static_cast<size_t>(length));
    // A negative effect type is not stored, because -1 in that field marks an empty place.
    if (tablesBuilt && effectType >= 0)
    {
        // The second place is taken when the first is full and the second still empty; otherwise
        // the first is overwritten. The full request is compared on lookup, so a hash clash costs
        // a rebuilt name and never returns another request's key.
        Remembered& r = places[0]->mEffectType >= 0 && places[1]->mEffectType < 0 ? *places[1] : *places[0];
        r.mEffectType = effectType;
        r.mQualityLevel = qualityLevel;
        r.mWords[0] = features.mWords[0];
        r.mWords[1] = features.mWords[1];
        r.mKey = key;
    }
    return key;
}

namespace
{
// Index of the first entry whose key is not below the one asked for, or the array's size if there
// is none; the array must be sorted by mKey. Among equal keys it gives the first: for keys 3, 7,
// 7, 9 and key 7 the range narrows from 0-4 to 0-2, 0-1 and 1-1, and the result is 1. Callers
// compare the key there and otherwise use the index as the insertion point.
template <class Array, class Key>
size_t LowerBound(const Array& array, Key key)
{
    size_t lo = 0;
    size_t hi = array.size();
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        if (array[mid].mKey < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
} // namespace

// Looks up the features as asked, then reduced to those the effect type and quality use. A bucket
// is made under the reduced key only, so different requests that reduce alike share it. Null means
// a type or quality out of range, no such bucket while create is false, or no memory. A miss is
// not stored in the index, so a package loaded later can still supply the bucket.
R3EffectCacheBucket* R3EffectCache::FindOrCreateBucket(int32_t effectType, const R3EffectStaticFeatureSet& features,
                                                       int32_t qualityLevel, bool create)
{
    if (effectType < 0 || effectType >= kEffectTypeCount || qualityLevel < 0 || qualityLevel >= kEffectQualityCount)
        return nullptr;
    ScopedCriticalSection lock(mBucketLock);
    const uint64_t key = BucketKey(effectType, features, qualityLevel);
    size_t at = LowerBound(mBucketIndex, key);
    // The usual path: a request seen before is found by its own key, with no reduction.
    if (at < mBucketIndex.size() && mBucketIndex[at].mKey == key)
        return mBucketIndex[at].mpBucket;
    R3EffectStaticFeatureSet reduced;
    R3EffectTables::ReduceStaticFeatures(reduced, effectType, features, qualityLevel);
    const uint64_t reducedKey = BucketKey(effectType, reduced, qualityLevel);
    R3EffectCacheBucket* bucket = nullptr;
    at = LowerBound(mBucketIndex, reducedKey);
    if (at < mBucketIndex.size() && mBucketIndex[at].mKey == reducedKey)
        bucket = mBucketIndex[at].mpBucket;
    else if (create)
    {
        void* memory = AllocateRecord(sizeof(R3EffectCacheBucket), alignof(R3EffectCacheBucket));
        if (!memory)
            return nullptr;
        bucket = new (memory) R3EffectCacheBucket();
        bucket->mStaticFeatures = reduced;
        bucket->mEffectType = effectType;
        bucket->mQualityLevel = qualityLevel;
        ListAppend(mBuckets, bucket);
        // The index at still holds the lower bound of the reduced key, so inserting there keeps
        // the index sorted.
        mBucketIndex.insert(mBucketIndex.begin() + static_cast<ptrdiff_t>(at), R3EffectCacheBucketKey{reducedKey, bucket});
    }
    // Adds the key as asked as a second entry for the same bucket, even on a plain lookup. If key
    // 50 reduces to 20, the index then holds both 20 and 50, and the next request for 50 ends at
    // the first search.
    if (bucket && reducedKey != key)
    {
        // Searched again because at now refers to the reduced key and the insertion above may have
        // shifted the entries.
        at = LowerBound(mBucketIndex, key);
        mBucketIndex.insert(mBucketIndex.begin() + static_cast<ptrdiff_t>(at), R3EffectCacheBucketKey{key, bucket});
    }
    return bucket;
}

R3EffectCacheBucket* R3EffectCache::FindBucket(int32_t effectType, const R3EffectStaticFeatureSet& features,
                                               int32_t qualityLevel)
{
    return FindOrCreateBucket(effectType, features, ResolveQuality(qualityLevel), false);
}

// Same two-step search as for buckets, within one bucket and under mProgramLock. The first word of
// the dynamic features is the whole key. A null bucket gives null, so the result of FindBucket can
// be passed in untested.
R3EffectCacheProgram* R3EffectCache::FindProgram(R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features)
{
    if (!bucket)
        return nullptr;
    ScopedCriticalSection lock(mProgramLock);
    std::vector<R3EffectCacheProgramKey>& programs = bucket->mPrograms;
    const uint32_t key = features.mWords[0];
    size_t at = LowerBound(programs, key);
    R3EffectCacheProgram* found = nullptr;
    if (at < programs.size() && programs[at].mKey == key)
        found = programs[at].mpProgram;
    else
    {
        R3EffectDynamicFeatureSet reduced;
        R3EffectTables::ReduceDynamicFeatures(reduced, bucket->mEffectType, bucket->mStaticFeatures, features,
                                              bucket->mQualityLevel, GetPlatformId());
        const size_t reducedAt = LowerBound(programs, reduced.mWords[0]);
        if (reducedAt < programs.size() && programs[reducedAt].mKey == reduced.mWords[0])
        {
            found = programs[reducedAt].mpProgram;
            // Nothing was inserted since the first search, so at is still the right place for the
            // key as asked. The entry is an alias: one program may stand in the bucket under
            // several keys.
            if (reduced.mWords[0] != key)
                programs.insert(programs.begin() + static_cast<ptrdiff_t>(at), R3EffectCacheProgramKey{found, key});
        }
    }
    // A requested Ready program goes to the tail, which leaves the longest unrequested ones at the
    // head, where EvictUnused starts. The order of the other lists is left alone.
    if (found && found->mState == R3EffectCacheProgram::eState_Ready)
    {
        ListRemove(mReady, found);
        ListAppend(mReady, found);
    }
    return found;
}

namespace
{
// A program handed out for drawing goes into a running effect preload recording. The draw's
// blend mode is not known here; the features its blend mode implies are already among the
// dynamic ones, so the use is recorded without a blend mode.
void RecordUse(const R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features)
{
    if (R3EffectPreloadRecorder::IsRecording())
        R3EffectPreloadRecorder::RecordEffectUse(bucket->mEffectType, bucket->mStaticFeatures, features, -1);
}
} // namespace

// For a program the caller kept from an earlier request: the use is recorded without a lookup, and
// neither its last-used frame nor its place in the Ready list changes.
void R3EffectCache::RecordKeptProgramUse(const R3EffectCacheProgram* program, const R3EffectDynamicFeatureSet& features)
{
    if (program && program->mpBucket)
        RecordUse(program->mpBucket, features);
}

// Returns the program in whatever state it is, Failed and Building included, so the caller has to
// check before drawing. The frame is stamped on every request, because EvictUnused measures age
// from it.
R3EffectCacheProgram* R3EffectCache::GetProgram(std::list<R3EffectCacheProgram*>* pending, uint32_t frame,
                                                R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features)
{
    R3EffectCacheProgram* program = FindProgram(bucket, features);
    if (program)
    {
        program->mLastUsedFrame.store(frame);
        RecordUse(bucket, features);
        RequestBuild(program, pending);
    }
    return program;
}

R3EffectCacheProgram* R3EffectCache::GetProgramForEffect(std::list<R3EffectCacheProgram*>* pending, uint32_t frame,
                                                         int32_t effectType,
                                                         const R3EffectStaticFeatureSet& staticFeatures,
                                                         const R3EffectDynamicFeatureSet& dynamicFeatures,
                                                         int32_t qualityLevel)
{
    return GetProgram(pending, frame, FindBucket(effectType, staticFeatures, qualityLevel), dynamicFeatures);
}

// Here building is set when the program still has a build handle. That can be a build that has
// already ended but whose handle nobody has cleared; IsProgramPending tells the two apart.
R3EffectCacheProgram* R3EffectCache::GetProgram(R3EffectCacheProgram*& building, uint32_t frame,
                                                R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features,
                                                int32_t* pState)
{
    building = nullptr;
    R3EffectCacheProgram* program = FindProgram(bucket, features);
    if (program)
    {
        program->mLastUsedFrame.store(frame);
        RecordUse(bucket, features);
        if (RequestBuild(program, pState))
            building = program;
    }
    return program;
}

R3EffectCacheProgram* R3EffectCache::GetProgramForEffect(R3EffectCacheProgram*& building, uint32_t frame,
                                                         int32_t effectType,
                                                         const R3EffectStaticFeatureSet& staticFeatures,
                                                         const R3EffectDynamicFeatureSet& dynamicFeatures,
                                                         int32_t qualityLevel, int32_t* pState)
{
    return GetProgram(building, frame, FindBucket(effectType, staticFeatures, qualityLevel), dynamicFeatures, pState);
}

R3EffectCacheProgram* R3EffectCache::RequestProgram(RenderFrameUpdateList* pending, uint32_t frame,
                                                    int32_t effectType, const R3EffectStaticFeatureSet& staticFeatures,
                                                    const R3EffectDynamicFeatureSet& dynamicFeatures,
                                                    int32_t qualityLevel)
{
    // Answered from the state the request left, under the cache's lock: a build it starts is
    // never done at once, however fast the jobs run; one ending meanwhile serves the next request.
    R3EffectCacheProgram* building = nullptr;
    int32_t state = R3EffectCacheProgram::eState_None;
    R3EffectCacheProgram* program =
        GetProgramForEffect(building, frame, effectType, staticFeatures, dynamicFeatures, qualityLevel, &state);
    if (!program)
        return nullptr;
    // Ready once linked, though its build's last job may still be ending. Without build jobs a
    // loaded program's first draw makes its passes on the render thread.
    if (state == R3EffectCacheProgram::eState_Ready || state == R3EffectCacheProgram::eState_Loaded)
        return program;
    // A build whose stages could not be made has ended without linking: nothing to wait for.
    if (building && pending && IsProgramPending(building))
        pending->AddEffectJob(building->mHandle);
    return nullptr; // still building, or a build that failed
}

// --- builds ---

void R3EffectCache::RequestBuild(R3EffectCacheProgram* program, std::list<R3EffectCacheProgram*>* pending)
{
    if (RequestBuild(program) && pending)
        pending->push_back(program);
}

// Starts a build for a Loaded program only, so one that is Building, Ready or Failed is not
// started a second time. The state is copied out under the same lock, so it matches this request
// even if a job changes it right after. The result says whether a build handle exists, not whether
// this call started the build.
bool R3EffectCache::RequestBuild(R3EffectCacheProgram* program, int32_t* pState)
{
    if (!program)
        return false;
    ScopedCriticalSection lock(mProgramLock);
    if (program->mState == R3EffectCacheProgram::eState_Loaded && GFXPlatformHasCapability(0))
        StartBuild(program);
    if (pState)
        *pState = program->mState.load();
    return !program->mHandle.IsEmpty();
}

// Starts the build ahead of any draw. It stamps no frame and records no use, so preloading does
// not count as drawing. The state is tested under a fresh lock, since FindProgram released its own
// and another thread may have started the build in between.
void R3EffectCache::PreloadProgram(int32_t effectType, const R3EffectFeatureSet& features, int32_t qualityLevel)
{
    R3EffectCacheProgram* program = FindProgram(
        FindBucket(effectType, R3EffectTables::ToStaticFeatures(features), qualityLevel),
        R3EffectTables::ToDynamicFeatures(features));
    if (!program)
        return;
    ScopedCriticalSection lock(mProgramLock);
    if (program->mState == R3EffectCacheProgram::eState_Loaded && GFXPlatformHasCapability(0))
        StartBuild(program);
}

// A build is a chain of jobs: per shader without a device object, a read of its code and a
// creation job after it; then one program job that links the passes once those finished. The
// program's handle names a trigger that the program job finishes, so waiting on the handle
// waits for the whole chain.
// Reads a shader's code from the package into a buffer of its own. The read waits as this
// worker (helping run jobs meanwhile), so a busy scheduler cannot starve it.
class R3EffectCacheReadJob final : public Job, private boost::noncopyable
{
public:
    R3EffectCacheReadJob(const Ptr<DataStream>& stream, uint32_t offset, uint32_t size)
        : Job(1, eJobFlag_GlobalLimit, JobPriority(), 0), mpStream(stream), mBuffer(size)
    {
        mOp.mOffset = offset;
        mOp.mSize = size;
    }
    Job* Run(JobThread* worker) override
    {
        mOp.mpBuffer = mBuffer.data();
        mOp.mpWaitContext = worker;
        // A read that delivers fewer bytes than asked counts as failed, so the shader job never
        // gets a cut-off blob.
        const bool ok = mpStream && mpStream->Read(mOp) && mOp.mCompleted == mOp.mSize;
        SetResult(ok ? eJobResult_Success : eJobResult_Failed);
        return nullptr;
    }
    // Points into the job itself, as does the buffer the operation names: both can be used only
    // while the job exists.
    void* GetOutput() override { return &mOp; }

private:
    Ptr<DataStream> mpStream;
    std::vector<uint8_t> mBuffer;
    DataStreamOp mOp;
};

// Fills in one shader record from the bytes its read job delivered. The record may be shared by
// several programs; the program passed in supplies just the effect type. The outcome is left in
// the record, so there is no job output.
class R3EffectCacheCreateShaderJob final : public Job, private boost::noncopyable
{
public:
    R3EffectCacheCreateShaderJob(R3EffectCache* cache, R3EffectCacheProgram* program, R3EffectCacheShader* record)
        : Job(1, eJobFlag_GlobalLimit | eJobFlag_StoreDependency, JobPriority(), 0), mpCache(cache), mpProgram(program),
          mpRecord(record)
    {
    }
    Job* Run(JobThread*) override;
    void* GetOutput() override { return nullptr; }

private:
    R3EffectCache* mpCache;
    R3EffectCacheProgram* mpProgram;
    R3EffectCacheShader* mpRecord;
};

// Last link of a build: makes the device programs of all passes, settles the program's state and
// finishes the trigger that waiters hold.
class R3EffectCacheCreateProgramJob final : public Job, private boost::noncopyable
{
public:
    R3EffectCacheCreateProgramJob(R3EffectCache* cache, R3EffectCacheProgram* program)
        : Job(1, eJobFlag_GlobalLimit | eJobFlag_StoreDependency, JobPriority(), 0), mpCache(cache), mpProgram(program)
    {
    }
    ~R3EffectCacheCreateProgramJob() override;
    Job* Run(JobThread*) override;
    void* GetOutput() override { return nullptr; }

private:
    R3EffectCache* mpCache;
    R3EffectCacheProgram* mpProgram;
    // Set as Run begins; tells the destructor whether the trigger is still its to finish.
    bool mbRan = false;
};

// A program job dropped without running (the scheduler shut down with its chain queued) still
// finishes the trigger, failed: the program's handle reports the end of its build, and the
// trigger's record goes with that handle. The cache is alive here: it waits for its builds.
R3EffectCacheCreateProgramJob::~R3EffectCacheCreateProgramJob()
{
    if (mbRan)
        return;
    JobTrigger<void*>::MyJob* trigger = nullptr;
    {
        // Taking the trigger out of the program under the lock gives it one owner, so it cannot be
        // finished twice.
        ScopedCriticalSection lock(mpCache->mProgramLock);
        trigger = mpProgram->mpTrigger;
        mpProgram->mpTrigger = nullptr;
    }
    if (trigger && JobScheduler::Exists())
    {
        trigger->SetResult(eJobResult_Failed);
        JobScheduler::Get()->FinishJob(trigger);
    }
}

namespace
{
// Empty, or finished with success.
bool DependencySucceeded(const JobHandle& dependency)
{
    // An empty handle counts as success: a program whose shaders all exist already has nothing to
    // wait for.
    return dependency.GetCount() == 0 || JobScheduler::GetResult(dependency) == eJobResult_Success;
}
} // namespace

Job* R3EffectCacheCreateShaderJob::Run(JobThread*)
{
    R3ShaderObject* shader = nullptr;
    const JobHandle& read = GetDependency();
    // An empty dependency passes the success test but has no output, so exactly one finished read
    // is required as well.
    if (DependencySucceeded(read) && read.GetCount() == 1)
    {
        const auto* op = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(read));
        if (op && op->mpBuffer && op->mCompleted == mpRecord->mSize)
        {
            // The read job's buffer is the blob: no stream around it, so no read waits here.
            GFXPlatformBeginCreate();
            shader = GFXPlatformCreateShader(mpProgram->mpBucket ? mpProgram->mpBucket->mEffectType : 0,
                                             mpRecord->mKind, op->mpBuffer, op->mCompleted);
            GFXPlatformEndCreate();
        }
    }
    bool made = false;
    {
        // Creation ran without the lock, so the record is checked again before the new shader goes
        // in. Clearing the local hands ownership to the record; a surplus shader stays in the
        // local and is destroyed after the lock is released.
        ScopedCriticalSection lock(mpCache->mProgramLock);
        // The render thread may have made it meanwhile (a Loaded program drawn first).
        if (shader && !mpRecord->mpDeviceShader)
        {
            mpRecord->mpDeviceShader = shader;
            shader = nullptr;
        }
        // Success means the record has a shader, whoever made it, even when this job's own read
        // failed.
        made = mpRecord->mpDeviceShader != nullptr;
        // An empty handle marks the record as free, so that a build after an eviction starts new
        // jobs for it.
        mpRecord->mHandle.Clear();
    }
    GFXPlatformDestroyShader(shader);
    SetResult(made ? eJobResult_Success : eJobResult_Failed);
    return nullptr;
}

Job* R3EffectCacheCreateProgramJob::Run(JobThread*)
{
    mbRan = true;
    R3EffectCacheProgram* program = mpProgram;
    const bool dependencyOk = DependencySucceeded(GetDependency());
    bool ok = dependencyOk;
    if (ok)
    {
        GFXPlatformBeginCreate();
        // A shader given back since its job ran is made again here, from the package.
        for (int32_t i = 0; i < program->mPassCount && ok; ++i)
            ok = mpCache->GetPassProgram(program, i) != nullptr;
        GFXPlatformEndCreate();
    }
    JobTrigger<void*>::MyJob* trigger = nullptr;
    {
        ScopedCriticalSection lock(mpCache->mProgramLock);
        // A failed shader leaves the program Building: it is drawn nowhere.
        if (dependencyOk)
            mpCache->MoveToState(program,
                                 ok ? R3EffectCacheProgram::eState_Ready : R3EffectCacheProgram::eState_Failed);
        // The state is settled before the trigger is finished, so whoever waited on the handle
        // sees the final state. Finishing happens outside the lock, which woken waiters such as
        // WaitForProgram take next.
        trigger = program->mpTrigger;
        program->mpTrigger = nullptr;
    }
    if (trigger)
    {
        trigger->mOutput = nullptr;
        trigger->SetResult(ok ? eJobResult_Success : eJobResult_Failed);
        JobScheduler::Get()->FinishJob(trigger);
    }
    SetResult(ok ? eJobResult_Success : eJobResult_Failed);
    return nullptr;
}

// Call with mProgramLock held. Without a scheduler the program stays Loaded, and GetPassProgram
// makes its passes when they are asked for.
void R3EffectCache::StartBuild(R3EffectCacheProgram* program)
{
    if (program->mState != R3EffectCacheProgram::eState_Loaded || !JobScheduler::Exists())
        return;
    JobScheduler* scheduler = JobScheduler::Get();
    // Leaving Loaded is what keeps a second request from queuing a second chain for the same
    // program.
    MoveToState(program, R3EffectCacheProgram::eState_Building);
    program->mpTrigger = JobTrigger<void*>::CreateJob();
    program->mHandle = JobHandle::Adopt(program->mpTrigger);
    // Sized for every shader up front: how many are still building hangs on timing.
    std::vector<JobHandle> dependencies;
    // Two per pass, one vertex and one pixel shader.
    dependencies.reserve(size_t(std::max(program->mPassCount, 0)) * 2);
    // Without a stream the size is 0, so the range test below fails for every record and no read
    // starts.
    const uint64_t packageSize = program->mpStream ? program->mpStream->GetSize() : 0;
    for (int32_t i = 0; i < program->mPassCount; ++i)
        for (R3EffectCacheShader* record : {program->mpPasses[i].mpVertexShader, program->mpPasses[i].mpPixelShader})
        {
            if (!record || record->mpDeviceShader)
                continue;
            // A shader that another program's build is already making has a handle; this build
            // then depends on that job and starts none of its own.
            if (record->mHandle.IsEmpty())
            {
                // No read for code outside the package: the shader job then fails at once.
                JobHandle read;
                // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 is 0x100000010 and
                // fails the test, where 32 bits would wrap to 0x10 and pass.
                if (record->mSize > 0 && uint64_t(record->mOffset) + record->mSize <= packageSize)
                    read = scheduler->StartJobAfter(
                        new R3EffectCacheReadJob(program->mpStream, record->mOffset, record->mSize), JobHandle());
                else
                    read = scheduler->GetFinishedJob(eJobResult_Failed);
                record->mHandle =
                    scheduler->StartJobAfter(new R3EffectCacheCreateShaderJob(this, program, record), read);
            }
            if (!record->mpDeviceShader && !record->mHandle.IsEmpty())
                dependencies.push_back(record->mHandle);
        }
    const JobHandle after = dependencies.empty()
                                ? JobHandle()
                                : JobScheduler::MakeHandle(dependencies.data(), static_cast<uint32_t>(dependencies.size()));
    scheduler->StartJobAfter(new R3EffectCacheCreateProgramJob(this, program), after);
}

// Blocks until the build chain has ended, and returns at once when no build is known. The wait
// happens without mProgramLock, because the jobs need that lock to finish and would otherwise
// deadlock with the waiter.
void R3EffectCache::WaitForProgram(R3EffectCacheProgram* program)
{
    if (!program || program->mHandle.IsEmpty() || !JobScheduler::Exists())
        return;
    JobScheduler::Get()->Wait(program->mHandle);
    ScopedCriticalSection lock(mProgramLock);
    program->mHandle.Clear();
}

// Waits out a running build before it reads the record. On a null program it returns false and
// leaves both outputs as they were.
bool R3EffectCache::GetProgramInfo(R3EffectCacheProgram* program, R3EffectParameterMask& mask, int32_t& passCount)
{
    if (!program)
        return false;
    WaitForProgram(program);
    mask = program->mMask;
    passCount = program->mPassCount;
    return true;
}

bool R3EffectCache::IsProgramPending(R3EffectCacheProgram* program)
{
    if (!program)
        return false;
    ScopedCriticalSection lock(mProgramLock);
    if (program->mHandle.IsEmpty())
        return false;
    if (!JobScheduler::IsDone(program->mHandle))
        return true;
    // Dropping the handle of an ended build makes later calls answer from the empty test, and
    // RequestBuild then stops reporting a build for this program.
    program->mHandle.Clear();
    return false;
}

namespace
{
// The direct way to a shader, reading through a part of the package stream instead of a job's
// buffer. GetPassProgram calls it with mProgramLock held, so the other users of the lock wait for
// as long as it takes.
R3ShaderObject* CreateShaderFromPackage(R3EffectCacheProgram* program, R3EffectCacheShader* record)
{
    if (!program->mpStream || record->mSize == 0)
        return nullptr;
    // The code must lie inside the package; a record pointing elsewhere fails its build.
    const uint64_t packageSize = program->mpStream->GetSize();
    if (uint64_t(record->mOffset) + record->mSize > packageSize)
        return nullptr;
    return GFXPlatformCreateShader(program->mpBucket ? program->mpBucket->mEffectType : 0, record->mKind,
                                   program->mpStream->GetSubStream(record->mOffset, record->mSize));
}
} // namespace

// Returns the pass's device program, making it and any shader it lacks on the spot. Called both
// from the program job and directly, it does the whole step under mProgramLock so the two cannot
// make the same pass twice. Null means a bad index or a shader or link that failed.
R3ProgramObject* R3EffectCache::GetPassProgram(R3EffectCacheProgram* program, int32_t passIndex)
{
    if (!program || passIndex < 0 || passIndex >= program->mPassCount)
        return nullptr;
    ScopedCriticalSection lock(mProgramLock);
    R3EffectCachePass& pass = program->mpPasses[passIndex];
    if (pass.mpDeviceProgram)
        return pass.mpDeviceProgram;
    for (R3EffectCacheShader* record : {pass.mpVertexShader, pass.mpPixelShader})
    {
        if (!record)
            continue;
        if (!record->mpDeviceShader)
            record->mpDeviceShader = CreateShaderFromPackage(program, record);
        // Leaves before any use is counted, so a failed pass has no counts to undo; a shader
        // already made stays in its record for the next try.
        if (!record->mpDeviceShader)
            return nullptr;
    }
    // Each device program holds one use of each shader it links. The counts go up before the link
    // and down again if it fails; EvictUnused gives them back when it destroys the program.
    for (R3EffectCacheShader* record : {pass.mpVertexShader, pass.mpPixelShader})
        if (record)
            record->mUseCount.fetch_add(1);
    R3ProgramObject* made =
        GFXPlatformCreateProgram(pass.mpVertexShader ? pass.mpVertexShader->mpDeviceShader : nullptr,
                                 pass.mpPixelShader ? pass.mpPixelShader->mpDeviceShader : nullptr);
    if (!made)
        for (R3EffectCacheShader* record : {pass.mpVertexShader, pass.mpPixelShader})
            if (record)
                record->mUseCount.fetch_sub(1);
    // Published complete: the drawing thread reads it without the lock.
    pass.PublishDeviceProgram(made);
    return made;
}

// Frees the device objects of Ready programs not used for kEvictAfterFrames frames, at most
// kEvictPerCall programs a call. The records and their keys stay, so the next request finds the
// program as Loaded and builds it anew.
void R3EffectCache::EvictUnused(uint32_t frame)
{
    std::vector<R3EffectCacheProgram*> taken;
    {
        ScopedCriticalSection lock(mProgramLock);
        int32_t passed = 0;
        while (mReady.mpHead && static_cast<int32_t>(taken.size()) < kEvictPerCall)
        {
            R3EffectCacheProgram* program = mReady.mpHead;
            const uint32_t last = program->mLastUsedFrame.load();
            // The first test guards the unsigned subtraction: with frame 100 and last use 103 the
            // difference would wrap to a huge number and a program just used would look ancient.
            // An age of exactly kEvictAfterFrames is old enough to evict.
            if (last >= frame || frame - last < static_cast<uint32_t>(kEvictAfterFrames))
            {
                // A program a draw keeps among its choices is marked used without being requested,
                // so it stays where its last request put it: it goes behind the others (a few a
                // frame) and the ones after it are looked at, or it would hold them back for good.
                if (passed >= kEvictPassesPerCall || program == mReady.mpTail)
                    break;
                ListRemove(mReady, program);
                ListAppend(mReady, program);
                ++passed;
                continue;
            }
            ListRemove(mReady, program);
            // The program has left the Ready list by hand, so its state has to say that it is on
            // none; otherwise MoveToState below would try to remove it a second time.
            program->mState = R3EffectCacheProgram::eState_None;
            taken.push_back(program);
        }
        for (R3EffectCacheProgram* program : taken)
        {
            for (int32_t i = 0; i < program->mPassCount; ++i)
            {
                R3EffectCachePass& pass = program->mpPasses[i];
                // A pass without a device program holds no shader uses, so there is nothing to
                // give back.
                if (!pass.mpDeviceProgram)
                    continue;
                for (R3EffectCacheShader* record : {pass.mpVertexShader, pass.mpPixelShader})
                {
                    if (!record)
                        continue;
                    // A count never goes below zero; the shader goes with its last user.
                    if (record->mUseCount.load() > 0 && record->mUseCount.fetch_sub(1) == 1)
                    {
                        GFXPlatformDestroyShader(record->mpDeviceShader);
                        record->mpDeviceShader = nullptr;
                    }
                }
                // Eviction runs on the thread that draws, the only one reading without the lock.
                R3ProgramObject* device = pass.mpDeviceProgram;
                // The pointer is taken down before the object is destroyed, so the pass never
                // names a dead program.
                pass.PublishDeviceProgram(nullptr);
                GFXPlatformDestroyProgram(device);
            }
            MoveToState(program, R3EffectCacheProgram::eState_Loaded);
        }
    }
}

// Prints the variant names that match the pattern; a null or empty pattern prints all. The lock is
// held throughout, so other users of the program lists wait while it prints.
void R3EffectCache::DebugListShaders(const char* pattern)
{
    const char* text = pattern ? pattern : "";
    ConsolePrintf("DebugListShader matching %s\n", text);
    ScopedCriticalSection lock(mProgramLock);
    for (List<R3EffectCacheProgram>* list : {&mFailed, &mBuilding, &mLoaded, &mReady})
        for (R3EffectCacheProgram* program = list->mpHead; program; program = program->mpNext)
        {
            if (!program->mpBucket)
                continue;
            R3EffectDynamicFeatureSet dynamicSet;
            // The key is the first word of the dynamic features, which is enough to rebuild the
            // name.
            dynamicSet.mWords[0] = program->mKey;
            char name[128];
            R3EffectTables::BuildVariantName(name, sizeof(name), program->mpBucket->mEffectType,
                                             R3EffectTables::Combine(program->mpBucket->mStaticFeatures, dynamicSet),
                                             program->mpBucket->mQualityLevel, false, nullptr);
            if (!*text || WildcardMatch(text, name, nullptr, 0))
                ConsolePrintf("\t%s\n", name);
        }
}

// Appends to the vector without clearing it, in the order Failed, Building, Loaded, Ready. The
// programs still belong to the cache and the pointers end with it.
void R3EffectCache::GetPrograms(std::vector<R3EffectCacheProgram*>& out)
{
    ScopedCriticalSection lock(mProgramLock);
    for (List<R3EffectCacheProgram>* list : {&mFailed, &mBuilding, &mLoaded, &mReady})
        for (R3EffectCacheProgram* program = list->mpHead; program; program = program->mpNext)
            out.push_back(program);
}

// Counts index entries, not buckets: a bucket reached under three different keys counts three
// times.
int32_t R3EffectCache::GetBucketIndexSize()
{
    ScopedCriticalSection lock(mBucketLock);
    return static_cast<int32_t>(mBucketIndex.size());
}

int32_t R3EffectCache::GetProgramCount(int32_t state)
{
    ScopedCriticalSection lock(mProgramLock);
    return StateList(state).mCount;
}

// --- packages ---

bool R3EffectCache::LoadShaderPackage(const Ptr<DataStream>& source, const char** pWhy)
{
    const char* why = nullptr;
    const bool loaded = LoadShaderPackageContent(source, why);
    if (pWhy)
        *pWhy = loaded ? nullptr : why;
    return loaded;
}

bool R3EffectCache::LoadShaderPackageContent(const Ptr<DataStream>& source, const char*& why)
{
    why = "the file cannot be read";
    if (!source)
        return false;
    uint64_t payload = 0;
    Ptr<DataStream> stream = DataStream_Container::Open(source, &payload);
    why = "its container is damaged";
    if (!stream)
        return false;
    const uint64_t contentSize = stream->GetSize();
    DataStreamCursor cursor(stream, uint64_t(0), 0);
    uint32_t counts[3] = {};
    {
        // A second cursor reads the first two words just to choose the failure text; the main
        // cursor stays at the start for ReadShaderPackageHeader.
        DataStreamCursor peek(stream, uint64_t(0), 0);
        uint32_t magic = 0;
        uint32_t version = 0;
        ReadWord(peek, magic);
        ReadWord(peek, version);
        why = magic != kPackageMagic ? "it is not a shader package" : "it was made for another package version";
    }
    if (!ReadShaderPackageHeader(counts, cursor, true))
        return false;
    why = "no memory for its shader table";
    const uint32_t programCount = counts[0];
    // A count the content cannot hold is cut to what it can: no entry is ever invented.
    const uint32_t shaderCount = static_cast<uint32_t>(std::min<uint64_t>(counts[1], contentSize / 24));
    ShaderPackageTable table(shaderCount);
    if (table.GetCount() != shaderCount)
        return false; // no memory for the table
    table.Read(cursor);

    // New programs wait on this private list, where no lookup can see them, and join the cache
    // together at the end.
    List<R3EffectCacheProgram> fresh;
    std::vector<R3EffectCacheSamplerOverride> overrides;
    std::vector<PassRecord> passes;
    for (uint32_t p = 0; p < programCount && cursor.GetPosition() < contentSize; ++p)
    {
        ShaderPackageProgramHead head;
        ReadShaderPackageProgram(head, cursor);
        const uint32_t effectType = head.mEffectType;
        const R3EffectFeatureSet& features = head.mFeatures;
        const uint32_t quality = head.mQualityLevel;
        const uint32_t passCount = head.mVariantCount;
        const uint32_t overrideCount = head.mBindingCount;
        // Where the next record starts, taken from the sizes in the head, so a record can be left
        // out without reading its body.
        const uint64_t skipTo = cursor.GetPosition() + head.GetBodySize();
        if (effectType >= kEffectTypeCount || quality >= kEffectQualityCount)
        {
            // An effect type or quality outside the known range costs just this record; the rest
            // of the package still loads.
            cursor.SetPosition(skipTo);
            continue;
        }
        if (skipTo > contentSize)
            break; // a record longer than what is left: the package ends here
        R3EffectCacheBucket* bucket =
            FindOrCreateBucket(static_cast<int32_t>(effectType), R3EffectTables::ToStaticFeatures(features),
                               static_cast<int32_t>(quality), true);
        const uint32_t key = R3EffectTables::ToDynamicFeatures(features).mWords[0];
        // An earlier package's record wins. Records of this package join the buckets at its end,
        // so a key it holds twice gives two programs, and a lookup finds the earlier (the sort
        // keeps file order among equal keys).
        bool known = !bucket;
        if (bucket)
        {
            ScopedCriticalSection lock(mProgramLock);
            // Every key in the bucket counts, including the aliases that FindProgram added.
            for (const R3EffectCacheProgramKey& entry : bucket->mPrograms)
                known = known || entry.mKey == key;
        }
        if (known)
        {
            cursor.SetPosition(skipTo);
            continue;
        }
        // The body is read in file order: three words per override, then eight per pass. It is
        // read to its end even when an index proves bad, so that the cursor stands at the next
        // record.
        overrides.assign(overrideCount, R3EffectCacheSamplerOverride());
        for (R3EffectCacheSamplerOverride& o : overrides)
        {
            ReadWord(cursor, o.mSlot);
            ReadWord(cursor, o.mValue);
            ReadWord(cursor, o.mMask);
        }
        passes.assign(passCount, PassRecord());
        bool valid = true;
        for (PassRecord& pass : passes)
        {
            ReadWords(cursor, pass.mValue, 3);
            ReadWords(cursor, pass.mMask, 3);
            // All bits set becomes -1 as a signed index, meaning no shader. It is also what
            // remains if the stream ends here.
            uint32_t vertex = 0xFFFFFFFFu;
            uint32_t pixel = 0xFFFFFFFFu;
            ReadWord(cursor, vertex);
            ReadWord(cursor, pixel);
            pass.mVertex = static_cast<int32_t>(vertex);
            pass.mPixel = static_cast<int32_t>(pixel);
            // An index past the shader table would name no code: the program is left out.
            if (pass.mVertex >= static_cast<int32_t>(table.GetCount()) ||
                pass.mPixel >= static_cast<int32_t>(table.GetCount()))
                valid = false;
        }
        if (!valid)
            continue;

        void* memory = AllocateRecord(sizeof(R3EffectCacheProgram), alignof(R3EffectCacheProgram));
        void* passMemory = passCount ? AllocateRecord(sizeof(R3EffectCachePass) * passCount, alignof(R3EffectCachePass))
                                     : nullptr;
        void* overrideMemory = overrideCount ? AllocateRecord(sizeof(R3EffectCacheSamplerOverride) * overrideCount, 4)
                                             : nullptr;
        // Out of memory ends the reading, but the programs gathered so far are still added and the
        // load counts as successful.
        if (!memory || (passCount && !passMemory) || (overrideCount && !overrideMemory))
            break;
        auto* program = new (memory) R3EffectCacheProgram();
        program->mpBucket = bucket;
        program->mKey = key;
        // Each program keeps the package stream, since shader code is read from it only when a
        // build needs it.
        program->mpStream = stream;
        program->mPassCount = static_cast<int32_t>(passCount);
        program->mOverrideCount = static_cast<int32_t>(overrideCount);
        program->mpPasses = static_cast<R3EffectCachePass*>(passMemory);
        program->mpOverrides = static_cast<R3EffectCacheSamplerOverride*>(overrideMemory);
        // The arrays are raw heap memory until each element is constructed here and in the loop
        // below.
        for (uint32_t i = 0; i < overrideCount; ++i)
            new (&program->mpOverrides[i]) R3EffectCacheSamplerOverride(overrides[i]);
        for (uint32_t i = 0; i < passCount; ++i)
        {
            auto* pass = new (&program->mpPasses[i]) R3EffectCachePass();
            for (int32_t w = 0; w < 3; ++w)
            {
                pass->mStateValue.mData[w] = passes[i].mValue[w];
                pass->mStateMask.mData[w] = passes[i].mMask[w];
            }
            for (int32_t which = 0; which < 2; ++which)
            {
                const int32_t index = which == 0 ? passes[i].mVertex : passes[i].mPixel;
                if (index < 0)
                    continue;
                ShaderPackageTable::Record& entry = table[static_cast<uint32_t>(index)];
                // The record is made at the first pass that names this entry and then shared by
                // all later ones, which lets programs share one device shader. Entries that no
                // program names get no record.
                if (!entry.mpShader)
                {
                    void* shaderMemory = AllocateRecord(sizeof(R3EffectCacheShader), alignof(R3EffectCacheShader));
                    if (!shaderMemory)
                        continue;
                    entry.mpShader = new (shaderMemory) R3EffectCacheShader();
                    entry.mpShader->mKind = entry.mKind;
                    entry.mpShader->mMask = entry.mMask;
                    entry.mpShader->mOffset = entry.mOffset;
                    entry.mpShader->mSize = entry.mSize;
                    // mShaders is guarded by mProgramLock, not by the heap's lock.
                    ScopedCriticalSection lock(mProgramLock);
                    ListAppend(mShaders, entry.mpShader);
                }
                (which == 0 ? pass->mpVertexShader : pass->mpPixelShader) = entry.mpShader;
                // A pass's mask is the union of its shaders' parameters and a program's the union
                // of its passes': shaders using parameters 1 and 5 give a pass that uses both.
                pass->mMask |= entry.mpShader->mMask;
                program->mMask |= entry.mpShader->mMask;
            }
        }
        ListAppend(fresh, program);
    }

    // One hold of the lock covers both adding and sorting. The keys are appended at the end of
    // each bucket's array, so until the sort is done a binary search there could miss entries.
    ScopedCriticalSection lock(mProgramLock);
    while (R3EffectCacheProgram* program = fresh.mpHead)
    {
        // The private list and the state lists use the same links, so the program leaves the one
        // before it joins the other.
        ListRemove(fresh, program);
        MoveToState(program, R3EffectCacheProgram::eState_Loaded);
        program->mpBucket->mPrograms.push_back(R3EffectCacheProgramKey{program, program->mKey});
    }
    for (R3EffectCacheBucket* bucket = mBuckets.mpHead; bucket; bucket = bucket->mpNext)
        std::stable_sort(bucket->mPrograms.begin(), bucket->mPrograms.end(),
                         [](const R3EffectCacheProgramKey& a, const R3EffectCacheProgramKey& b) { return a.mKey < b.mKey; });
    return true;
}

// Reads magic, version and three counts, and leaves the cursor at the shader table. With
// checkVersion off any version is accepted. On a mismatch the counts are untouched; a count cut
// short by the end of the stream keeps the caller's value.
bool ReadShaderPackageHeader(uint32_t counts[3], DataStreamCursor& cursor, bool checkVersion)
{
    uint32_t magic = 0;
    uint32_t version = 0;
    ReadWord(cursor, magic);
    ReadWord(cursor, version);
    if (magic != R3EffectCache::kPackageMagic || (checkVersion && version != R3EffectCache::kPackageVersion))
        return false;
    for (int32_t i = 0; i < 3; ++i)
        ReadWord(cursor, counts[i]);
    return true;
}

// Reads the seven fixed words, 28 bytes, that open a program record. The last two counts size the
// body that follows. Words missing at the end of the stream keep the values head came with.
void ReadShaderPackageProgram(ShaderPackageProgramHead& head, DataStreamCursor& cursor)
{
    ReadWord(cursor, head.mEffectType);
    ReadWords(cursor, head.mFeatures.mWords, 3);
    ReadWord(cursor, head.mQualityLevel);
    ReadWord(cursor, head.mVariantCount);
    ReadWord(cursor, head.mBindingCount);
}

// Fills the entries made by the constructor, six words each, from a cursor that
// ReadShaderPackageHeader left just past the counts.
void ShaderPackageTable::Read(DataStreamCursor& cursor)
{
    for (uint32_t i = 0; i < mCount; ++i)
    {
        Record& record = mpRecords[i];
        ReadWord(cursor, record.mKind);
        ReadWords(cursor, record.mMask.mWords, 3);
        TrimMask(record.mMask);
        ReadWord(cursor, record.mOffset);
        ReadWord(cursor, record.mSize);
    }
}

// Loads every package the resource locations list, once per cache: later calls return at once
// until Create or Shutdown resets the flag. Load order matters, because the first package to bring
// a program keeps it.
void LoadShaderPackages()
{
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache || R3EffectCache::ArePackagesLoaded())
        return;
    ResourceLocationMap locations;
    const String mask("*.r3fxpack");
    GetResourceLocations(locations, &mask);
    // The names as text, for the failure lines; the packages load in the order of their symbols.
    ResourceNameSet names;
    GetResourceNames(names, &mask);
    std::map<Symbol, String> text;
    for (const String& name : names)
        text[Symbol(name)] = name;
    for (auto& [name, location] : locations)
    {
        if (!location)
            continue;
        const auto known = text.find(name);
        // A symbol with no known text is shown by its number.
        const String shown = known != text.end() ? known->second : String(name.AsDecimalText());
        Ptr<DataStream> stream = location->OpenStream(name, eResourceStream_Read, 0);
        if (!stream)
        {
            ConsoleLogf(1, "Render", "Shader package \"%s\" cannot be opened\n", shown.c_str());
            // A package that cannot be opened or loaded is logged and passed over; the others
            // still load.
            continue;
        }
        ConsolePrintf("Loading shader package %s\n", name.AsDecimalText());
        const char* why = nullptr;
        if (!cache->LoadShaderPackage(stream, &why))
            ConsoleLogf(1, "Render", "Shader package \"%s\" was not loaded: %s\n", shown.c_str(), why ? why : "");
    }
    // Set even if some packages failed, so those are not tried again for this cache.
    sPackagesLoaded = true;
}

// The effect vocabulary, then the registry, then the cache.
void R3EffectTables::Initialize()
{
    // Comes first because bucket keys and feature reduction in the cache work from these tables.
    InitializeTables();
    R3EffectParameters::Initialize();
    R3EffectCache::Create();
}
