/*
 * Serves reads from container streams, either a plain payload behind a 12-byte header or a table
 * of deflated and optionally enciphered chunks, and writes such containers. Opening checks the
 * header and builds one counted impl, which the windows cut from that stream share. A plain read
 * is shifted and passed on to the current source, while a chunked read inflates whole chunks into
 * the caller's buffer and takes partial ones from a process-wide least-recently-used cache. The
 * impl's slots and the cache entries point at each other, so code that needs both locks takes the
 * impl's mLock first and the cache lock second. The last stream to close must detach the cached
 * chunks, because each filled entry holds a reference on the impl.
 */
#include "streams/DataStreamContainer.h"

#include "core/Seams.h"
#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "core/Compression.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamJobs.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"

// An inflated chunk: the bytes stay alive while a reader copies out of them, even when the
// cache entry that held them is reused meanwhile.
struct ContainerChunk
{
    std::unique_ptr<uint8_t[]> mpData;
    uint32_t mSize = 0;
};

// One reusable cache slot. A filled entry and its impl's mChunkCache[mChunkIndex] refer to each
// other, so whoever reassigns the entry must clear the impl's slot first, or a reader would find
// another chunk's bytes there.
class ContainerCacheEntry
{
public:
    DATA_STREAM_POOLED("ContainerCacheEntry")

    ContainerCacheEntry* mpPrev = nullptr;
    ContainerCacheEntry* mpNext = nullptr;
    // True only while the entry is on the LRU list. An entry being refilled is off the list and
    // belongs to the thread that unlinked it.
    bool mbListed = false;
    std::shared_ptr<ContainerChunk> mpChunk;
    DataStreamContainerImpl* mpImpl = nullptr; // counted
    int32_t mChunkIndex = -1;
};

namespace
{
// Every use tests its slot for null before the call, so the container also works with no disk
// cache registered.
ContainerDiskCacheHooks sDiskCacheHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sContainerDiskCacheHooksSeams("ContainerDiskCacheHooks", {
    SEAM_MEMBER(sDiskCacheHooks, mpRegister),
    SEAM_MEMBER(sDiskCacheHooks, mpUnregister),
    SEAM_MEMBER(sDiskCacheHooks, mpIsPending),
    SEAM_MEMBER(sDiskCacheHooks, mpMakeSynchronous),
});

// The shared LRU list. mEntries owns every entry for as long as the cache exists, while the list
// holds only those free to be reused, so mCount can fall below mEntries.size() during a refill.
struct Cache
{
    CriticalSection mLock;
    int32_t mCount = 0;
    ContainerCacheEntry* mpHead = nullptr; // least recently used
    ContainerCacheEntry* mpTail = nullptr; // most recently used
    std::vector<ContainerCacheEntry*> mEntries;
    bool mbCreated = false;
};

// A function-local static is built on first use, so the cache does not depend on the order in
// which static objects are initialized.
Cache& GetCache()
{
    static Cache sCache;
    return sCache;
}

// Under the cache lock.
void Unlink(Cache& c, ContainerCacheEntry* e)
{
    // Makes a second unlink harmless; without the test mCount would drop twice and the head or
    // tail could be overwritten with null.
    if (!e->mbListed)
        return;
    if (e->mpPrev)
        e->mpPrev->mpNext = e->mpNext;
    else
        c.mpHead = e->mpNext;
    if (e->mpNext)
        e->mpNext->mpPrev = e->mpPrev;
    else
        c.mpTail = e->mpPrev;
    e->mpPrev = e->mpNext = nullptr;
    e->mbListed = false;
    --c.mCount;
}

// Marks the entry as most recently used. It must be off the list on entry, since its old
// neighbours are not patched here; the caller holds the cache lock.
void LinkTail(Cache& c, ContainerCacheEntry* e)
{
    e->mpPrev = c.mpTail;
    e->mpNext = nullptr;
    if (c.mpTail)
        c.mpTail->mpNext = e;
    else
        c.mpHead = e;
    c.mpTail = e;
    e->mbListed = true;
    ++c.mCount;
}

// Puts the entry where InstallChunk takes its next victim, so entries without a useful chunk are
// spent before live ones. Same preconditions as LinkTail.
void LinkHead(Cache& c, ContainerCacheEntry* e)
{
    e->mpNext = c.mpHead;
    e->mpPrev = nullptr;
    if (c.mpHead)
        c.mpHead->mpPrev = e;
    else
        c.mpTail = e;
    c.mpHead = e;
    e->mbListed = true;
    ++c.mCount;
}

// Builds the default-sized cache when the first chunk is installed, unless ContainerCache::Create
// has already chosen a size.
void EnsureCache()
{
    Cache& c = GetCache();
    ScopedCriticalSection lock(c.mLock);
    if (c.mbCreated)
        return;
    c.mbCreated = true;
    for (int32_t i = 0; i < ContainerCache::kDefaultEntryCount; ++i)
    {
        ContainerCacheEntry* e = new ContainerCacheEntry();
        c.mEntries.push_back(e);
        LinkTail(c, e);
    }
}

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// ReadU32 reverses it.
void WriteU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void WriteU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

// Synchronous read of exactly size bytes; false on failure or a short read.
bool ReadExact(DataStream* stream, void* buffer, uint32_t size, uint64_t offset, JobThread* waitContext = nullptr)
{
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = size;
    op.mOffset = offset;
    op.mpWaitContext = waitContext;
    // A stream may succeed with fewer bytes at its end, so the count is compared as well as the
    // result.
    return stream->Read(op) && op.mCompleted == size;
}

bool WriteExact(DataStream* stream, const void* buffer, uint32_t size, uint64_t offset)
{
    DataStreamOp op;
    op.mpBuffer = const_cast<void*>(buffer);
    op.mSize = size;
    op.mOffset = offset;
    return stream->Write(op) && op.mCompleted == size;
}

// Level 1 raw deflate into a buffer sized so that any chunk fits, incompressible ones too.
bool DeflateChunk(const uint8_t* in, uint32_t inSize, std::vector<uint8_t>& out)
{
    // size carries the buffer's capacity into CompressBuffer and the deflated length out of it,
    // which is why the vector is resized a second time.
    out.resize(compressBound(inSize));
    uint32_t size = uint32_t(out.size());
    if (!CompressBuffer(out.data(), &size, in, inSize))
        return false;
    out.resize(size);
    return true;
}

// The most a stored chunk of our writer can take; larger stored chunks are refused at open.
uint64_t MaxStoredChunkSize(uint32_t chunkSize)
{
    // Open applies this limit to every table entry, which also bounds the buffer FetchChunk
    // allocates for the stored bytes.
    return compressBound(chunkSize) + 64;
}
} // namespace

void SetContainerDiskCacheHooks(const ContainerDiskCacheHooks& hooks)
{
    sDiskCacheHooks = hooks;
}

// DataStreamContainerImpl

DataStreamContainerImpl::DataStreamContainerImpl(const Ptr<DataStream>& source, uint64_t baseOffset, uint32_t chunkSize,
                                                 bool encrypted)
    : mpSource(source), mpCurrentSource(source), mBaseOffset(baseOffset), mChunkSize(chunkSize), mbEncrypted(encrypted)
{
    RefreshSourceInfo();
}

DataStreamContainerImpl::~DataStreamContainerImpl() = default;

void DataStreamContainerImpl::Release()
{
    // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and deletes.
    if (mRefCount.fetch_sub(1) == 1)
        delete this;
}

// Copies the source's device kind and sort key so that GetInfo needs no call into the source. It
// takes mLock through GetCurrentSource, so callers run it after leaving their own locked scope,
// and again whenever the current source changes.
void DataStreamContainerImpl::RefreshSourceInfo()
{
    Ptr<DataStream> source = GetCurrentSource();
    DataStreamInfo info;
    source->GetInfo(info, 6);
    mDeviceKind = info.GetEffectiveKind();
    mSortKeyBase = info.mSortKeyBase;
}

Ptr<DataStream> DataStreamContainerImpl::GetCurrentSource()
{
    // Returns a counted pointer taken under the lock, so a read already under way keeps its source
    // alive when StartCaching or StopCaching swaps it.
    ScopedCriticalSection lock(mLock);
    return mpCurrentSource;
}

uint64_t DataStreamContainerImpl::GetPayloadSize() const
{
    // A chunked payload counts whole chunks, including the zeros the writer pads with: 1000 bytes
    // written in chunks of 400 report 1200. A plain container has chunk size 0 and reports its own
    // stored figure.
    return mChunkSize ? uint64_t(GetChunkCount()) * mChunkSize : mPlainPayloadSize;
}

// Reads, deciphers and inflates one chunk into dest, which must have room for mChunkSize bytes. It
// neither looks in the cache nor fills it; that is left to LookupChunk and FetchShared.
bool DataStreamContainerImpl::FetchChunk(uint32_t index, void* dest, JobThread* waitContext)
{
    if (index >= GetChunkCount())
        return false;
    // The table has one entry more than there are chunks, so index + 1 is valid for the last chunk
    // too. With offsets 44, 144, 250 chunk 1 takes 106 bytes.
    uint64_t stored = mChunkOffsets[index + 1] - mChunkOffsets[index];
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[stored ? stored : 1]);
    if (!buffer)
        return false;
    Ptr<DataStream> source = GetCurrentSource();
    if (!ReadExact(source.Get(), buffer.get(), uint32_t(stored), mBaseOffset + mChunkOffsets[index], waitContext))
        return false;
    if (mbEncrypted)
    {
        Blowfish* cipher = Blowfish::GetShared();
        if (!cipher)
            return false;
        // The cipher works on 8-byte blocks and the writer leaves the tail as it is: of 1003
        // stored bytes the first 1000 are deciphered and the last 3 are used unchanged. Both sides
        // must round the same way.
        cipher->Decrypt(buffer.get(), uint32_t(stored & ~uint64_t(7)));
    }
    mInflateCount.fetch_add(1);
    uint32_t size = mChunkSize;
    return DecompressBuffer(dest, &size, buffer.get(), uint32_t(stored));
}

// Returns the cached chunk, or null on a miss, and marks it as recently used. The shared pointer
// is copied under mLock, so the bytes outlive any later reuse of the entry.
std::shared_ptr<ContainerChunk> DataStreamContainerImpl::LookupChunk(uint32_t index)
{
    ContainerCacheEntry* entry;
    std::shared_ptr<ContainerChunk> chunk;
    {
        ScopedCriticalSection lock(mLock);
        entry = mChunkCache[index];
        if (!entry)
            return nullptr;
        chunk = entry->mpChunk;
    }
    Cache& c = GetCache();
    ScopedCriticalSection lock(c.mLock);
    // Between the two locks another thread may have taken the entry for a refill. It is then off
    // the list, and linking it again here would let a second thread take it as well.
    if (entry->mbListed)
    {
        Unlink(c, entry);
        LinkTail(c, entry);
    }
    return chunk;
}

// Readers meeting on a missing chunk (jobs reading neighbouring parts of one file) would each
// inflate their own copy, and how many copies get made would hang on thread timing. One reader
// inflates it; the others wait and share its copy. A wait lasting far longer than an inflate
// (the inflating reader may itself wait for a job a waiting reader holds up) gives up and
// inflates a copy of its own, as before.
std::shared_ptr<ContainerChunk> DataStreamContainerImpl::FetchShared(uint32_t index, JobThread* waitContext)
{
    constexpr uint32_t kYieldRounds = 16;
    constexpr uint32_t kMostWaitRounds = kYieldRounds + 500; // about half a second
    bool claimed = false;
    for (uint32_t round = 0; round < kMostWaitRounds; ++round)
    {
        {
            ScopedCriticalSection lock(mLock);
            // Testing and setting the flag under one lock lets a single reader claim the chunk.
            // The others go round the loop, looking for its result each time.
            if (index < mChunkFetching.size() && !mChunkFetching[index])
            {
                mChunkFetching[index] = 1;
                claimed = true;
            }
        }
        // Looked up again when claimed too: the last inflate may have ended since our miss.
        if (std::shared_ptr<ContainerChunk> chunk = LookupChunk(index))
        {
            if (claimed)
            {
                // The claim has to be given up on this path as well, or later readers missing this
                // chunk would wait out every round.
                ScopedCriticalSection lock(mLock);
                mChunkFetching[index] = 0;
            }
            return chunk;
        }
        // The claimer goes on to inflate; an index without a flag has nobody to wait for, so that
        // reader inflates too.
        if (claimed || index >= mChunkFetching.size())
            break;
        // The first 16 rounds only yield, which suits an inflate about to finish; after that each
        // round sleeps for a millisecond instead of spinning.
        Thread::Sleep(round < kYieldRounds ? 0 : 1);
    }
    std::shared_ptr<ContainerChunk> chunk;
    auto fresh = std::make_shared<ContainerChunk>();
    fresh->mpData.reset(new (std::nothrow) uint8_t[mChunkSize]);
    if (fresh->mpData && FetchChunk(index, fresh->mpData.get(), waitContext)) // a failed chunk is not cached
    {
        fresh->mSize = mChunkSize;
        chunk = InstallChunk(index, std::move(fresh));
    }
    // Cleared only after InstallChunk, so the next reader to claim finds the chunk in its lookup.
    // A failed fetch clears it too, which lets a waiting reader try for itself. A reader that gave
    // up waiting never claimed, and must leave the other reader's flag alone.
    if (claimed)
    {
        ScopedCriticalSection lock(mLock);
        mChunkFetching[index] = 0;
    }
    return chunk;
}

// Takes the least recently used entry, detaches it from its previous owner and attaches it to this
// chunk. The returned chunk is the one to read from, which may be another reader's copy instead of
// the argument.
std::shared_ptr<ContainerChunk> DataStreamContainerImpl::InstallChunk(uint32_t index, std::shared_ptr<ContainerChunk> chunk)
{
    EnsureCache();
    Cache& c = GetCache();
    ContainerCacheEntry* entry;
    {
        ScopedCriticalSection lock(c.mLock);
        entry = c.mpHead;
        // Happens when the cache was created with no entries or all of them are being refilled at
        // this moment. The caller's shared pointer is then the sole owner of the bytes.
        if (!entry)
            return chunk; // no entry free: served uncached
        Unlink(c, entry);
    }
    // The entry is off the list now, so it is ours alone.
    if (DataStreamContainerImpl* previous = entry->mpImpl)
    {
        {
            ScopedCriticalSection lock(previous->mLock);
            if (entry->mChunkIndex >= 0 && size_t(entry->mChunkIndex) < previous->mChunkCache.size() &&
                previous->mChunkCache[entry->mChunkIndex] == entry)
                previous->mChunkCache[entry->mChunkIndex] = nullptr;
        }
        entry->mpImpl = nullptr;
        // Called after previous->mLock is left, since the last release deletes the object that
        // contains the lock.
        previous->Release();
    }
    entry->mpChunk = chunk;
    // The entry's own reference on the impl, given back when the entry is reused, when
    // ReleaseCachedChunks runs or when the cache is destroyed.
    AddRef();
    entry->mpImpl = this;
    entry->mChunkIndex = int32_t(index);

    std::shared_ptr<ContainerChunk> result = chunk;
    DataStreamContainerImpl* dropped = nullptr;
    {
        ScopedCriticalSection lock(mLock);
        if (ContainerCacheEntry* winner = mChunkCache[index])
        {
            // Another reader installed the chunk first: use theirs and give the entry back.
            result = winner->mpChunk;
            entry->mpChunk.reset();
            dropped = entry->mpImpl;
            entry->mpImpl = nullptr;
            entry->mChunkIndex = -1;
            ScopedCriticalSection cacheLock(c.mLock);
            // The unused entry goes to the head, so the next install takes it before it evicts a
            // chunk still in use.
            LinkHead(c, entry);
        }
        else
        {
            // The slot is filled before the entry is listed, both under mLock. Once listed, the
            // entry can be taken by another thread, which then needs mLock to clear the slot.
            mChunkCache[index] = entry;
            ScopedCriticalSection cacheLock(c.mLock);
            LinkTail(c, entry);
        }
    }
    if (dropped)
        dropped->Release();
    return result;
}

// Detaches every cached chunk of this impl so that the entries stop holding references to it. The
// entries go to the head of the list for early reuse and keep their bytes until they are refilled
// or destroyed.
void DataStreamContainerImpl::ReleaseCachedChunks()
{
    std::vector<ContainerCacheEntry*> released;
    {
        ScopedCriticalSection lock(mLock);
        Cache& c = GetCache();
        for (ContainerCacheEntry*& slot : mChunkCache)
        {
            ContainerCacheEntry* entry = slot;
            if (!entry)
                continue;
            slot = nullptr;
            ScopedCriticalSection cacheLock(c.mLock);
            if (entry->mpImpl != this)
                continue;
            if (entry->mbListed)
            {
                Unlink(c, entry);
                LinkHead(c, entry);
            }
            entry->mpImpl = nullptr;
            entry->mChunkIndex = -1;
            // Only collected here: the references are dropped after mLock is left.
            released.push_back(entry);
        }
    }
    // The caller's stream still holds a reference, so these never delete this.
    for (size_t i = 0; i < released.size(); ++i)
        Release();
}

// Walks the chunks that cover [position, position + size). With chunks of 400, a read of 700 at
// 1000 starts in chunk 2 at offset 200 and takes 200 from the cache, 400 straight into dest and
// 100 from the cache. Running out of chunks is a success with a smaller completed. mChunkSize must
// not be 0; Read handles plain containers before it gets here.
bool DataStreamContainerImpl::ReadPayload(void* buffer, uint64_t position, uint32_t size, uint32_t& completed,
                                          JobThread* waitContext)
{
    uint8_t* dest = static_cast<uint8_t*>(buffer);
    uint32_t n = GetChunkCount();
    uint64_t chunkIndex = position / mChunkSize;
    uint32_t offsetInChunk = uint32_t(position % mChunkSize);
    uint32_t remaining = size;
    while (remaining > 0 && chunkIndex < n)
    {
        uint32_t take = std::min(remaining, mChunkSize - offsetInChunk);
        if (offsetInChunk == 0 && take == mChunkSize)
        {
            // A whole chunk inflates straight into the caller's buffer.
            if (!FetchChunk(uint32_t(chunkIndex), dest, waitContext))
                return false;
        }
        else
        {
            std::shared_ptr<ContainerChunk> chunk = LookupChunk(uint32_t(chunkIndex));
            if (!chunk)
                chunk = FetchShared(uint32_t(chunkIndex), waitContext);
            if (!chunk || chunk->mSize < offsetInChunk + take)
                return false;
            std::memcpy(dest, chunk->mpData.get() + offsetInChunk, take);
        }
        completed += take;
        dest += take;
        remaining -= take;
        // Only the first chunk can start in the middle; the later ones are read from their
        // beginning.
        offsetInChunk = 0;
        ++chunkIndex;
    }
    return true;
}

// Mode 0 switches reading to a memory copy of the source; other modes are offered to the disk
// cache hook. The result is true even when no cache could be set up, as reads then simply go on
// using the original source.
bool DataStreamContainerImpl::StartCaching(int32_t mode)
{
    Ptr<DataStream> source;
    {
        ScopedCriticalSection lock(mLock);
        // A source that has already been replaced is left alone, so a repeated call makes no
        // second copy.
        if (mpCurrentSource != mpSource)
            return true;
        source = mpSource;
    }
    if (mode == 0)
    {
        Ptr<DataStream> copy = CreateMemoryCopy(source);
        if (!copy)
            return true;
        {
            ScopedCriticalSection lock(mLock);
            mpCurrentSource = copy;
        }
        RefreshSourceInfo();
        return true;
    }
    // The state is recorded only when the hook accepts, so StopCaching unregisters nothing that
    // was never registered.
    if (sDiskCacheHooks.mpRegister && sDiskCacheHooks.mpRegister(this, source, source->mResourceName.mName, mode))
        mCacheState = mode;
    return true;
}

// Unregisters from the disk cache if needed and returns to the original source. Calling it with no
// caching active only refreshes the source info, so the destructor calls it unconditionally.
bool DataStreamContainerImpl::StopCaching()
{
    if ((mCacheState == 1 || mCacheState == 2) && sDiskCacheHooks.mpUnregister)
        sDiskCacheHooks.mpUnregister(this);
    {
        ScopedCriticalSection lock(mLock);
        mpCurrentSource = mpSource;
        mCacheState = -1;
    }
    RefreshSourceInfo();
    return true;
}

// DataStream_Container

DataStream_Container::DataStream_Container(const ResourceAddress& name, DataStreamContainerImpl* impl, uint64_t offset,
                                           uint64_t size)
    : DataStream(name), mpImpl(impl), mOffset(offset), mSize(size)
{
    mpImpl->AddRef();
    // mStreamCount counts streams only, while the reference count also includes cache entries. The
    // separate count shows when the last stream goes even though cached chunks still hold the
    // impl.
    mpImpl->mStreamCount.fetch_add(1);
}

DataStream_Container::~DataStream_Container()
{
    if (mpImpl->mStreamCount.fetch_sub(1) == 1)
    {
        // Both steps need a live impl, so this stream's own reference is released after them.
        mpImpl->StopCaching();
        mpImpl->ReleaseCachedChunks();
    }
    mpImpl->Release();
}

namespace
{
// A plain container's request as its source sees it: moved past the header, cut to the window
// and never past the declared payload.
DataStreamOp ShiftToPlainSource(const DataStreamOp& op, const DataStreamContainerImpl& impl, uint64_t offset,
                                uint64_t size)
{
    DataStreamOp shifted = op;
    shifted.mCompleted = 0;
    // With a payload of 1000 behind the 12-byte header and an open-ended window at 100, a request
    // for 200 bytes at 850 has position 950: it is cut to 50 bytes and goes to source offset 962.
    // A position at or past 1000 gives size 0, which also keeps the subtraction from wrapping.
    const uint64_t position = op.mOffset + offset;
    const uint64_t payload = impl.mPlainPayloadSize;
    shifted.mSize = position >= payload
                        ? 0
                        : uint32_t(std::min<uint64_t>(DataStreamWindow{offset, size}.Limit(op.mOffset, op.mSize),
                                                      payload - position));
    shifted.mOffset = impl.mBaseOffset + std::min(position, payload);
    return shifted;
}

// The job of an asynchronous chunked read: the chunks are read and inflated on the worker that
// runs it (its waits for the source give the worker's slot away), straight into the request's
// buffer or one the job allocates.
class ContainerReadTask : public Job
{
public:
    ContainerReadTask(const Ptr<DataStream>& stream, const DataStreamOp& op)
        : Job(eStreamJobQueue_Process, 0, JobPriority{op.mPriority, op.mTime}, op.mSortKey), mpStream(stream), mOp(op)
    {
        mOp.mCompleted = 0;
    }

    Job* Run(JobThread* worker) override
    {
        if (!mOp.mpBuffer && mOp.mSize != 0)
            mOp.mpBuffer = mOwnedBuffer.Allocate(mOp.mSize);
        if (!mOp.mpBuffer && mOp.mSize != 0)
        {
            SetResult(eJobResult_Failed);
            return nullptr;
        }
        // Reading through a copy lets the worker serve as the wait context without that pointer
        // showing up in the output record; only the byte count is copied back.
        DataStreamOp request = mOp;
        request.mpWaitContext = worker;
        const bool ok = mpStream->Read(request);
        mOp.mCompleted = request.mCompleted;
        SetResult(ok ? eJobResult_Success : eJobResult_Failed);
        return nullptr;
    }
    void* GetOutput() override { return &mOp; }

private:
    Ptr<DataStream> mpStream;
    DataStreamOp mOp;
    StreamJobBuffer mOwnedBuffer;
};
} // namespace

bool DataStream_Container::Read(DataStreamOp& op)
{
    // Runs on the calling thread, without a job for the container itself. A request that starts
    // past the end succeeds with mCompleted at 0, whereas a failed chunk fails the whole request.
    op.mCompleted = 0;
    if (mpImpl->mChunkSize == 0)
    {
        DataStreamOp shifted = ShiftToPlainSource(op, *mpImpl, mOffset, mSize);
        if (shifted.mSize == 0)
            return true;
        Ptr<DataStream> source = mpImpl->GetCurrentSource();
        bool ok = source->Read(shifted);
        op.mCompleted = shifted.mCompleted;
        return ok;
    }
    uint64_t position = op.mOffset + mOffset;
    uint32_t size = DataStreamWindow{mOffset, mSize}.Limit(op.mOffset, op.mSize);
    if (!op.mpBuffer && size)
        return false;
    uint32_t completed = 0;
    bool ok = mpImpl->ReadPayload(op.mpBuffer, position, size, completed, op.mpWaitContext);
    // Chunks copied before a failure are not reported, so the caller must treat the whole buffer
    // as undefined.
    op.mCompleted = ok ? completed : 0;
    return ok;
}

// A plain container needs no job of its own, because the shifted request goes to the source's
// AsyncRead. A chunked one needs a worker to inflate on, and gives the empty handle when there is
// no scheduler.
JobHandle DataStream_Container::AsyncRead(const DataStreamOp& op)
{
    if (mpImpl->mChunkSize == 0)
        return mpImpl->GetCurrentSource()->AsyncRead(ShiftToPlainSource(op, *mpImpl, mOffset, mSize));
    JobScheduler* scheduler = JobScheduler::Get();
    if (!scheduler)
        return JobHandle();
    Job* task = new ContainerReadTask(Ptr<DataStream>(this), op);
    JobHandle handle = JobHandle::Adopt(task);
    scheduler->Submit(task, true);
    return handle;
}

// The primitive transfer is refused: container reads have to go through Read or AsyncRead, which
// know about chunks.
bool DataStream_Container::DoRead(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

// Containers are read-only through this class; new ones are produced by WriteContainer.
bool DataStream_Container::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

void DataStream_Container::GetInfo(DataStreamInfo& info, uint32_t)
{
    info.mDeviceKind = mpImpl->mDeviceKind;
    // The sort key moves with the window, so requests on neighbouring windows of one container
    // sort by their position in the payload.
    info.mSortKeyBase = mpImpl->mSortKeyBase + mOffset;
    info.mSize = DataStreamWindow{mOffset, mSize}.ClampSize(mpImpl->GetPayloadSize());
}

Ptr<DataStream> DataStream_Container::GetSubStream(const DataStreamRange& range)
{
    // A range starting at or past the end of a bounded window gets a null stream. So does one that
    // Compose cannot place, which means callers receive a stream rather than a null pointer.
    if (mSize != 0 && range.mOffset >= mSize)
        return CreateNullStream(range.mAddress);
    DataStreamWindow window;
    if (!DataStreamWindow::Compose({mOffset, mSize}, {range.mOffset, range.mSize}, window))
        return CreateNullStream(range.mAddress);
    // The new window sits directly on the shared impl, so nested windows add no forwarding layers
    // and use the same cached chunks.
    return Ptr<DataStream>(new DataStream_Container(range.mAddress, mpImpl, window.mOffset, window.mSize));
}

// Returns null for a missing source, an unknown magic or a header that fails its checks. The
// header is 12 bytes: the magic, then either a 64-bit payload size or a 32-bit chunk size and a
// 32-bit chunk count.
Ptr<DataStream> DataStream_Container::Open(const Ptr<DataStream>& source, uint64_t* payloadSize)
{
    if (payloadSize)
        *payloadSize = 0;
    if (!source)
        return nullptr;
    uint64_t sourceSize = source->GetSize();
    uint8_t header[12] = {};
    DataStreamOp op;
    op.mpBuffer = header;
    op.mSize = sizeof(header);
    op.mOffset = 0;
    if (!source->Read(op))
        return nullptr;
    uint32_t magic = ReadU32(header);
    DataStreamContainerImpl* impl = nullptr;
    if (magic == kContainerMagicPlain)
    {
        if (op.mCompleted < 12)
            return nullptr;
        // Base offset 12 skips the header; chunk size 0 is what marks the container as plain
        // everywhere else.
        impl = new DataStreamContainerImpl(source, 12, 0, false);
        // Reads are limited to the bytes really present, while *payloadSize reports the size as
        // declared in the header. The 12 bytes just read keep the subtraction from wrapping.
        impl->mPlainPayloadSize = std::min(ReadU64(header + 4), sourceSize - 12);
        if (payloadSize)
            *payloadSize = ReadU64(header + 4);
    }
    else if (magic == kContainerMagicCompressed || magic == kContainerMagicEncrypted)
    {
        if (op.mCompleted < 12)
            return nullptr;
        uint32_t chunkSize = ReadU32(header + 4);
        uint32_t count = ReadU32(header + 8);
        if (chunkSize == 0 || chunkSize > kContainerMaxChunkSize || count == 0 || count > kContainerMaxChunkCount)
            return nullptr;
        // The offset table must be there before it is allocated.
        uint64_t tableBytes = 8 * (uint64_t(count) + 1);
        if (sourceSize < 12 + tableBytes)
            return nullptr;
        std::vector<uint8_t> table(tableBytes);
        if (!ReadExact(source.Get(), table.data(), uint32_t(tableBytes), 12))
            return nullptr;
        std::vector<uint64_t> offsets(count + 1);
        uint64_t limit = MaxStoredChunkSize(chunkSize);
        for (uint32_t i = 0; i <= count; ++i)
            offsets[i] = ReadU64(table.data() + 8 * i);
        // Offsets must start after the table, never go down, and stay inside the file; a stored
        // chunk larger than any deflated chunk can be is refused before anything reads it. An
        // empty chunk (a chunk its writer could not store) only fails the reads that need it.
        if (offsets[0] < 12 + tableBytes || offsets[count] > sourceSize)
            return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            if (offsets[i + 1] < offsets[i] || offsets[i + 1] - offsets[i] > limit)
                return nullptr;
        // The table holds offsets from the start of the source, so the base offset is 0 here.
        impl = new DataStreamContainerImpl(source, 0, chunkSize, magic == kContainerMagicEncrypted);
        impl->mChunkOffsets = std::move(offsets);
        impl->mChunkCache.assign(count, nullptr);
        impl->mChunkFetching.assign(count, 0);
        if (payloadSize)
            *payloadSize = impl->mChunkOffsets[count];
    }
    else
        return nullptr;
    // A temporary reference covers the construction; after the Release below, the stream's own
    // reference keeps the impl alive.
    impl->AddRef();
    Ptr<DataStream> stream(new DataStream_Container(source->mResourceName, impl, 0, 0));
    impl->Release();
    return stream;
}

// Returns the container's total size, or 0 on failure. Even an empty source yields a nonzero size,
// so 0 is unambiguous.
uint64_t DataStream_Container::WriteContainer(const Ptr<DataStream>& destination, const Ptr<DataStream>& source,
                                              uint32_t chunkSize, bool compress, bool encipher)
{
    if (!destination || !source)
        return 0;
    uint64_t total = source->GetSize();
    if (!compress && !encipher)
    {
        uint8_t header[12];
        WriteU32(header, kContainerMagicPlain);
        WriteU64(header + 4, total);
        if (!WriteExact(destination.Get(), header, 12, 0))
            return 0;
        // An empty source skips the call because a copy size of 0 means the whole stream.
        uint64_t copied = total ? source->Copy(destination, 12, 0, total) : 0;
        if (copied != total)
            return 0;
        return 12 + copied;
    }
    // Enciphered chunks are always deflated first: the reader inflates every chunk.
    if (chunkSize == 0 || chunkSize > kContainerMaxChunkSize)
        return 0;
    // Rounds up, with at least one chunk: 1000 bytes in chunks of 400 make 3, and an empty source
    // makes one chunk of zeros, since Open refuses a count of 0.
    uint64_t count = std::max<uint64_t>(1, (total + chunkSize - 1) / chunkSize);
    if (count > kContainerMaxChunkCount)
        return 0;
    Blowfish* cipher = encipher ? Blowfish::GetShared() : nullptr;
    if (encipher && !cipher)
        return 0;
    std::vector<uint64_t> offsets(count + 1);
    // Same as 12 + 8 * (count + 1), the header and its table: 44 for 3 chunks. The chunks are
    // written before the header, so the destination must accept writes beyond its current end.
    uint64_t position = 20 + 8 * count;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkSize]);
    std::vector<uint8_t> stored;
    for (uint64_t i = 0; i < count; ++i)
    {
        uint64_t start = i * chunkSize;
        uint32_t n = uint32_t(std::min<uint64_t>(chunkSize, total > start ? total - start : 0));
        // Each chunk is deflated at full size, so the unused tail is zeroed; otherwise it would
        // carry bytes of the previous chunk. For 1000 bytes in chunks of 400, the third chunk
        // holds 200 bytes and 200 zeros.
        std::memset(chunk.get() + n, 0, chunkSize - n);
        if (n && !ReadExact(source.Get(), chunk.get(), n, start))
            return 0;
        if (!DeflateChunk(chunk.get(), chunkSize, stored))
            return 0;
        // Only whole 8-byte blocks are enciphered, in place, so the stored size does not change.
        // FetchChunk rounds the same way.
        if (cipher)
            cipher->Encrypt(stored.data(), uint32_t(stored.size() & ~size_t(7)));
        if (!WriteExact(destination.Get(), stored.data(), uint32_t(stored.size()), position))
            return 0;
        offsets[i] = position;
        position += stored.size();
    }
    offsets[count] = position;
    std::vector<uint8_t> header(12 + 8 * (count + 1));
    WriteU32(header.data(), encipher ? kContainerMagicEncrypted : kContainerMagicCompressed);
    WriteU32(header.data() + 4, chunkSize);
    WriteU32(header.data() + 8, uint32_t(count));
    for (uint64_t i = 0; i <= count; ++i)
        WriteU64(header.data() + 12 + 8 * i, offsets[i]);
    // Written last because the offsets are known only once every chunk has been deflated. A
    // failure before this point leaves no header behind.
    if (!WriteExact(destination.Get(), header.data(), uint32_t(header.size()), 0))
        return 0;
    return position;
}

// The pointer is not counted, so it is valid only while the stream is. Streams of other types, and
// null ones, give null.
DataStreamContainerImpl* DataStream_Container::GetImpl(const Ptr<DataStream>& stream)
{
    auto* container = dynamic_cast<DataStream_Container*>(stream.Get());
    return container ? container->mpImpl : nullptr;
}

// Estimates how many stored bytes a payload range costs, taking each chunk's share in proportion:
// 200 bytes of a 400-byte chunk stored in 100 count as 50. Plain containers and other streams cost
// their own size. Here a size of 0 means nothing, not the rest of the stream.
uint64_t DataStream_Container::GetStoredSize(const Ptr<DataStream>& stream, uint64_t offset, uint64_t size)
{
    auto* container = dynamic_cast<DataStream_Container*>(stream.Get());
    if (!container || container->mpImpl->mChunkSize == 0)
        return size;
    if (size == 0)
        return 0;
    DataStreamContainerImpl* impl = container->mpImpl;
    uint64_t position = offset + container->mOffset;
    uint64_t chunk = position / impl->mChunkSize;
    uint64_t inChunk = position % impl->mChunkSize;
    uint64_t remaining = size;
    uint64_t stored = 0;
    for (uint32_t n = impl->GetChunkCount(); chunk < n && remaining > 0; ++chunk)
    {
        uint64_t t = std::min<uint64_t>(remaining, impl->mChunkSize - inChunk);
        stored += t * (impl->mChunkOffsets[chunk + 1] - impl->mChunkOffsets[chunk]) / impl->mChunkSize;
        remaining -= t;
        inChunk = 0;
    }
    return stored;
}

bool DataStream_Container::IsCompressed(const Ptr<DataStream>& stream)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    // Compares the end of the stored data, header and table included, with the inflated size.
    // Three chunks of 400 stored up to byte 344 count as compressed; a chunked container that did
    // not shrink does not.
    return impl && impl->mChunkSize && impl->mChunkOffsets.back() < uint64_t(impl->GetChunkCount()) * impl->mChunkSize;
}

bool DataStream_Container::IsEncrypted(const Ptr<DataStream>& stream)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    return impl && impl->mbEncrypted;
}

bool DataStream_Container::StartCaching(const Ptr<DataStream>& stream, int32_t mode)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    return impl && impl->StartCaching(mode);
}

bool DataStream_Container::StopCaching(const Ptr<DataStream>& stream)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    return impl && impl->StopCaching();
}

bool DataStream_Container::IsCaching(const Ptr<DataStream>& stream)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    // The hook is asked rather than mCacheState, since the state records only that a registration
    // was accepted, not whether work is still outstanding.
    return impl && sDiskCacheHooks.mpIsPending && sDiskCacheHooks.mpIsPending(impl);
}

bool DataStream_Container::MakeCachingSynchronous(const Ptr<DataStream>& stream)
{
    DataStreamContainerImpl* impl = GetImpl(stream);
    // Only state 2 can change to 1; any other state returns false and is left as it is.
    if (!impl || impl->mCacheState != 2)
        return false;
    impl->mCacheState = 1;
    if (sDiskCacheHooks.mpMakeSynchronous)
        sDiskCacheHooks.mpMakeSynchronous(impl);
    return true;
}

// ContainerCache

void ContainerCache::Create(int32_t entryCount)
{
    Cache& c = GetCache();
    ScopedCriticalSection lock(c.mLock);
    if (c.mbCreated)
        return;
    c.mbCreated = true;
    for (int32_t i = 0; i < entryCount; ++i)
    {
        ContainerCacheEntry* e = new ContainerCacheEntry();
        c.mEntries.push_back(e);
        LinkTail(c, e);
    }
}

// Empties the cache and lets a later Create or chunk read build it afresh.
void ContainerCache::Destroy()
{
    Cache& c = GetCache();
    std::vector<ContainerCacheEntry*> entries;
    {
        ScopedCriticalSection lock(c.mLock);
        // Everything is taken out under the cache lock and the impls are handled after it is
        // released. Taking an impl's mLock inside it would reverse the order InstallChunk uses and
        // could deadlock.
        entries.swap(c.mEntries);
        c.mpHead = c.mpTail = nullptr;
        c.mCount = 0;
        c.mbCreated = false;
    }
    for (ContainerCacheEntry* e : entries)
    {
        if (DataStreamContainerImpl* impl = e->mpImpl)
        {
            {
                ScopedCriticalSection lock(impl->mLock);
                if (e->mChunkIndex >= 0 && size_t(e->mChunkIndex) < impl->mChunkCache.size() &&
                    impl->mChunkCache[e->mChunkIndex] == e)
                    impl->mChunkCache[e->mChunkIndex] = nullptr;
            }
            // Gives back the entry's reference, outside mLock because this may delete the impl.
            // Readers still holding the chunk keep its bytes through their shared pointer.
            impl->Release();
        }
        delete e;
    }
}

int32_t ContainerCache::GetEntryCount()
{
    Cache& c = GetCache();
    ScopedCriticalSection lock(c.mLock);
    return int32_t(c.mEntries.size());
}

// Clears the disk cache hooks but registers the meta stream hooks again, so meta streams can still
// open and write containers afterwards.
void ContainerStream::Shutdown()
{
    SetContainerDiskCacheHooks(ContainerDiskCacheHooks());
    RegisterContainerStreamHooks();
}

void RegisterContainerStreamHooks()
{
    MetaStreamContainerHooks hooks;
    hooks.Open = [](const Ptr<DataStream>& source) { return DataStream_Container::Open(source); };
    // Containers written through this hook are always compressed and never enciphered; the caller
    // chooses only the chunk size.
    hooks.Write = [](const Ptr<DataStream>& dest, const Ptr<DataStream>& source, uint32_t chunkSize) {
        return DataStream_Container::WriteContainer(dest, source, chunkSize, true, false);
    };
    SetMetaStreamContainerHooks(hooks);
}
