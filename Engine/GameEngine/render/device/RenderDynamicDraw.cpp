/*
 * Recycles vertex and index buffers for geometry rebuilt each frame. Acquire takes a fitting free
 * record out of the shared cache or makes one, puts it on the caller's frame list and stages its
 * memory through the update list. ReleaseDynamicDrawList later stamps that list with the cache's
 * counter and hands it back, and EndFrame advances the counter and destroys records long idle. A
 * record is thus on a frame list or in the cache, not both, and the same two links serve either
 * place.
 */
#include "render/device/RenderDynamicDraw.h"

#include <atomic>

#include "core/CriticalSection.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderFrameUpdateList.h"

namespace
{
struct Cache
{
    // Advanced once per EndFrame and compared with release stamps. It is atomic because Acquire
    // and ReleaseDynamicDrawList read it before they take the lock; the list and its count change
    // only under the lock.
    std::atomic<int32_t> mCounter{0};
    CriticalSection mLock;
    DynamicDrawData* mpFirst = nullptr;
    DynamicDrawData* mpLast = nullptr;
    int32_t mCount = 0;
};
// Null until Initialize and again after Shutdown; the functions below treat null as an empty
// cache.
Cache* sRenderDynamicDrawCache = nullptr;

// The caller holds the cache's lock. Both links are cleared, so a record taken out can be chained
// elsewhere without dragging old neighbours along.
void Unlink(Cache& cache, DynamicDrawData* record)
{
    if (record->mpPrev)
        record->mpPrev->mpNext = record->mpNext;
    else
        cache.mpFirst = record->mpNext;
    if (record->mpNext)
        record->mpNext->mpPrev = record->mpPrev;
    else
        cache.mpLast = record->mpPrev;
    record->mpPrev = record->mpNext = nullptr;
    --cache.mCount;
}

// Adds about a third of headroom and rounds to a multiple of 16, so slightly different counts can
// share a record: 100 gives 133, then 148, then 144. Zero stays zero, which keeps records without
// indices at index capacity 0.
int32_t Capacity(int32_t count)
{
    return ((4 * count / 3) + 15) & ~15;
}

// Buffers that were never made count as zero, as the index buffer of any record not of index kind
// 2.
int64_t RecordBytes(const DynamicDrawData& record)
{
    int64_t bytes = record.mpVertexBuffer ? record.mpVertexBuffer->GetByteSize() : 0;
    bytes += record.mpIndexBuffer ? record.mpIndexBuffer->GetByteSize() : 0;
    bytes += record.mpVertexArray ? record.mpVertexArray->GetByteSize() : 0;
    return bytes;
}

void DestroyRecord(DynamicDrawData* record)
{
    // The vertex array refers to both buffers, so it goes first.
    R3RenderResource::Destroy(record->mpVertexArray);
    R3RenderResource::Destroy(record->mpVertexBuffer);
    R3RenderResource::Destroy(record->mpIndexBuffer);
    delete record;
}

// Destroys a chain of records taken out of the cache (linked through mpNext), in order.
void DestroyChain(DynamicDrawData* first)
{
    while (first)
    {
        DynamicDrawData* next = first->mpNext;
        DestroyRecord(first);
        first = next;
    }
}
} // namespace

// Offsets are bytes within one interleaved vertex, and the sum of the attribute sizes is the
// stride. Format 11 puts a 12-byte position at 0, an 8-byte texture coordinate at 12 and a 4-byte
// colour at 20, 24 bytes in all.
int32_t DynamicVertexFormat::Apply(R3VertexBuffer& b, int32_t format)
{
    switch (format)
    {
    case 0: return b.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    case 1: return b.SetAttribute(eVertexAttribute_Position, 0, 2, eVTypeFloat);
    case 2: return b.SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    case 3: return b.SetAttribute(eVertexAttribute_TexCoord0, 0, 2, eVTypeFloat);
    case 4: return b.SetAttribute(eVertexAttribute_Color1, 0, 1, eVTypeFloat);
    case 5: return b.SetAttribute(eVertexAttribute_BlendWeight, 0, 4, eVTypeS16N);
    case 6: return b.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat) + b.SetAttribute(eVertexAttribute_Color0, 12, 4, eVTypeU8N);
    case 7: return b.SetAttribute(eVertexAttribute_Position, 0, 2, eVTypeFloat) + b.SetAttribute(eVertexAttribute_Color0, 8, 4, eVTypeU8N);
    case 8: return b.SetAttribute(eVertexAttribute_Position, 0, 2, eVTypeFloat) + b.SetAttribute(eVertexAttribute_TexCoord0, 8, 2, eVTypeFloat);
    case 9: return b.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat) + b.SetAttribute(eVertexAttribute_TexCoord0, 12, 2, eVTypeFloat);
    case 10: return b.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat) + b.SetAttribute(eVertexAttribute_TexCoord0, 12, 3, eVTypeFloat);
    case 11:
        return b.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat) + b.SetAttribute(eVertexAttribute_TexCoord0, 12, 2, eVTypeFloat) +
               b.SetAttribute(eVertexAttribute_Color0, 20, 4, eVTypeU8N);
    default: return 0;
    }
}

void* DynamicDrawData::Acquire(DynamicDrawData*& frameList, DynamicDrawHandle& handle, int32_t format, int32_t vertexCount,
                               int32_t indexCount, int32_t indexKind, int32_t extraStream, RenderFrameUpdateList* updates,
                               int32_t frameNumber)
{
    DynamicDrawDataCache::Initialize();
    Cache& cache = *sRenderDynamicDrawCache;
    const int32_t counter = cache.mCounter.load();
    DynamicDrawData* record = nullptr;
    {
        // The smallest record that fits, but the first that wastes no more than a new one would
        // ends the search: a frame of many same-sized draws would otherwise walk the whole list
        // for each of them.
        const int32_t enough = Capacity(vertexCount);
        ScopedCriticalSection lock(cache.mLock);
        // A record released at counter 5 is first reusable at 7, so two EndFrame calls lie between
        // its release and its next use. Format, index kind and extra stream must match exactly
        // because a reused record keeps its attributes and bindings; only the capacities may be
        // larger.
        for (DynamicDrawData* r = cache.mpFirst; r; r = r->mpNext)
            if (r->mReleaseStamp + 1 < counter && r->mVertexCapacity >= vertexCount && r->mIndexCapacity >= indexCount &&
                r->mFormat == format && r->mIndexKind == indexKind && r->mExtraStream == extraStream &&
                (!record || r->mVertexCapacity < record->mVertexCapacity))
            {
                record = r;
                // For 100 vertices a record of up to 144 ends the search at once, while one of 400
                // is only kept as a candidate until something smaller turns up.
                if (r->mVertexCapacity <= enough)
                    break;
            }
        // Unlinked under the same lock as the search, so no other caller can pick the same record.
        if (record)
            Unlink(cache, record);
    }
    if (!record)
    {
        // Built outside the lock, since nobody else can see the new record yet.
        record = new DynamicDrawData();
        record->mpVertexArray = new R3VertexArray();
        record->mpVertexBuffer = new R3VertexBuffer();
        record->mpVertexBuffer->SetResourceType(eRenderResource_DynamicMesh);
        record->mFormat = format;
        record->mIndexKind = indexKind;
        record->mExtraStream = extraStream;
        record->mVertexSize = DynamicVertexFormat::Apply(*record->mpVertexBuffer, format);
        record->mpVertexArray->SetVertexBuffer(record->mpVertexBuffer);
        record->mVertexCapacity = Capacity(vertexCount);
        record->mIndexCapacity = Capacity(indexCount);
        // Other index kinds leave the index buffer null, and the staging step below tests for
        // exactly that.
        if (indexKind == 2)
        {
            record->mpIndexBuffer = new R3IndexBuffer();
            record->mpIndexBuffer->SetResourceType(eRenderResource_DynamicMesh);
            record->mpVertexArray->SetIndexBuffer(record->mpIndexBuffer);
        }
    }
    // The record goes to the front of the frame's list even if staging fails below, so it still
    // returns to the cache with the rest of the frame.
    record->mpPrev = nullptr;
    record->mpNext = frameList;
    if (frameList)
        frameList->mpPrev = record;
    frameList = record;
    record->mLastUsedFrame = frameNumber;
    R3RenderResource::SetLastUsedFrame(record->mpVertexBuffer, static_cast<uint32_t>(frameNumber));
    R3RenderResource::SetLastUsedFrame(record->mpVertexArray, static_cast<uint32_t>(frameNumber));
    // Clears whatever an earlier use left, so the staging pointers stay null when there is no
    // update list.
    handle = DynamicDrawHandle();
    handle.mpRecord = record;
    handle.mpVertexArray = record->mpVertexArray;
    if (updates)
    {
        // Staged for the record's whole capacity (a buffer made anew takes all of it), but only
        // the vertices asked for are copied to the device.
        handle.mpVertices = updates->RecordVertexData(record->mpVertexBuffer, record->mpVertexArray, record->mVertexCapacity,
                                                      record->mVertexSize, 1, vertexCount);
        if (record->mpIndexBuffer)
        {
            R3RenderResource::SetLastUsedFrame(record->mpIndexBuffer, static_cast<uint32_t>(frameNumber));
            handle.mpIndices = updates->RecordIndexData(record->mpIndexBuffer, record->mpVertexArray, record->mIndexCapacity, 1);
        }
    }
    return handle.mpVertices;
}

void ReleaseDynamicDrawList(DynamicDrawData*& frameList)
{
    if (!frameList || !sRenderDynamicDrawCache)
    {
        frameList = nullptr;
        return;
    }
    Cache& cache = *sRenderDynamicDrawCache;
    const int32_t counter = cache.mCounter.load();
    DynamicDrawData* last = nullptr;
    int32_t count = 0;
    // The frame list still belongs to the caller here, so it is stamped and counted before the
    // lock is taken. The walk also finds the tail needed for the splice.
    for (DynamicDrawData* r = frameList; r; r = r->mpNext)
    {
        r->mReleaseStamp = counter;
        last = r;
        ++count;
    }
    ScopedCriticalSection lock(cache.mLock);
    // The whole list is joined to the cache's end in one step, however many records it holds.
    frameList->mpPrev = cache.mpLast;
    if (cache.mpLast)
        cache.mpLast->mpNext = frameList;
    else
        cache.mpFirst = frameList;
    cache.mpLast = last;
    cache.mCount += count;
    frameList = nullptr;
}

namespace DynamicDrawDataCache
{
void Initialize()
{
    if (!sRenderDynamicDrawCache)
        sRenderDynamicDrawCache = new Cache();
}

bool Exists()
{
    return sRenderDynamicDrawCache != nullptr;
}

void FreeAll()
{
    if (!sRenderDynamicDrawCache)
        return;
    // The chain is detached under the lock and destroyed after it, so other threads do not wait
    // for the buffers to go. Release stamps and ages are not looked at.
    DynamicDrawData* doomed = nullptr;
    {
        ScopedCriticalSection lock(sRenderDynamicDrawCache->mLock);
        doomed = sRenderDynamicDrawCache->mpFirst;
        sRenderDynamicDrawCache->mpFirst = sRenderDynamicDrawCache->mpLast = nullptr;
        sRenderDynamicDrawCache->mCount = 0;
    }
    DestroyChain(doomed);
}

void Shutdown()
{
    FreeAll();
    delete sRenderDynamicDrawCache;
    sRenderDynamicDrawCache = nullptr;
}

int64_t Trim(int32_t currentFrame, int32_t minimumAge, int64_t byteLimit)
{
    if (!sRenderDynamicDrawCache)
        return 0;
    // The records that go are chained through their own links, so trimming allocates nothing;
    // they are destroyed outside the lock.
    DynamicDrawData* doomed = nullptr;
    DynamicDrawData* doomedLast = nullptr;
    int64_t bytes = 0;
    {
        ScopedCriticalSection lock(sRenderDynamicDrawCache->mLock);
        for (DynamicDrawData* r = sRenderDynamicDrawCache->mpFirst; r;)
        {
            // Checked before each record, so the total may pass the limit by part of the last one:
            // with a limit of 1000 and records of 600 bytes, two go and 1200 is returned.
            if (byteLimit > 0 && bytes >= byteLimit)
                break;
            // Read before Unlink, which clears the record's links.
            DynamicDrawData* next = r->mpNext;
            if (currentFrame - r->mLastUsedFrame >= minimumAge)
            {
                // The cleared link also ends the doomed chain at its newest record.
                Unlink(*sRenderDynamicDrawCache, r);
                bytes += RecordBytes(*r);
                if (doomedLast)
                    doomedLast->mpNext = r;
                else
                    doomed = r;
                doomedLast = r;
            }
            r = next;
        }
    }
    DestroyChain(doomed);
    return bytes;
}

void EndFrame(int32_t currentFrame)
{
    if (!sRenderDynamicDrawCache)
        return;
    // A limit of 0 means no limit, so every free record idle for 900 frames goes at once.
    Trim(currentFrame, 900, 0);
    sRenderDynamicDrawCache->mCounter.fetch_add(1);
}

int64_t ReleaseForMemoryPressure(int64_t byteLimit, int32_t currentFrame)
{
    // The age of 8 frames spares records drawn with recently, even if the byte limit is then not
    // reached.
    return Trim(currentFrame, 8, byteLimit);
}

int32_t GetFreeCount()
{
    if (!sRenderDynamicDrawCache)
        return 0;
    ScopedCriticalSection lock(sRenderDynamicDrawCache->mLock);
    return sRenderDynamicDrawCache->mCount;
}

int32_t GetFrameCounter()
{
    return sRenderDynamicDrawCache ? sRenderDynamicDrawCache->mCounter.load() : 0;
}
} // namespace DynamicDrawDataCache

void* DynamicDrawData::AcquireVertices(DynamicDrawData*& frameList, DynamicDrawHandle& handle,
                                       RenderFrameUpdateList* updates, int32_t format, int32_t vertexCount,
                                       int32_t indexKind, int32_t frameNumber, int32_t extraStream)
{
    // Any index kind other than 1 is treated as 0. An index count of 0 fits every record, so only
    // the vertex capacity decides.
    return Acquire(frameList, handle, format, vertexCount, 0, indexKind == 1 ? 1 : 0, extraStream, updates, frameNumber);
}

void* DynamicDrawData::AcquireIndexed(DynamicDrawData*& frameList, DynamicDrawHandle& handle,
                                      RenderFrameUpdateList* updates, int32_t format, int32_t vertexCount,
                                      int32_t indexCount, int32_t frameNumber, int32_t extraStream)
{
    return Acquire(frameList, handle, format, vertexCount, indexCount, 2, extraStream, updates, frameNumber);
}

R3VertexArray* DynamicDrawData::TakeVertexArray(DynamicDrawHandle& handle)
{
    // Only the record pointer is cleared, so asking again returns the array stored in the handle.
    // The record itself stays on its frame list and is given back with it.
    R3VertexArray* array = handle.mpRecord ? handle.mpRecord->mpVertexArray : handle.mpVertexArray;
    handle.mpRecord = nullptr;
    return array;
}

bool CreateDynamicVertexBuffer(R3VertexBuffer& buffer, int32_t format, int32_t count)
{
    // The format is applied before the count is checked, so the buffer's attributes are set even
    // when a count of zero makes this return false.
    const int32_t size = DynamicVertexFormat::Apply(buffer, format);
    return size > 0 && count > 0 && buffer.CreateFromData(count, size, R3VertexBuffer::eUsage_Static, nullptr);
}

void* CreateAndLockVertexBuffer(R3VertexBuffer& buffer, int32_t format, int32_t count)
{
    // A failed lock also returns null, but the buffer has been created by then.
    if (!CreateDynamicVertexBuffer(buffer, format, count) || !buffer.Lock(false))
        return nullptr;
    return buffer.GetLockedData();
}

void UnlockVertexBuffer(R3VertexBuffer& buffer)
{
    buffer.Unlock();
}

void* CreateAndLockIndexBuffer(R3IndexBuffer& buffer, int32_t count)
{
    if (count <= 0 || !buffer.CreateFromData(count, 101, 0, nullptr) || !buffer.Lock())
        return nullptr;
    return buffer.GetLockedData();
}

void UnlockIndexBuffer(R3IndexBuffer& buffer)
{
    buffer.Unlock();
}

void* RecordDynamicVertexData(R3VertexBuffer* buffer, RenderFrameUpdateList* updates, int32_t format, int32_t count,
                              R3VertexArray* array)
{
    if (!buffer || !updates)
        return nullptr;
    // Applied on every call, as the stride it returns sizes the staging memory; an unknown format
    // gives 0 and records nothing.
    const int32_t size = DynamicVertexFormat::Apply(*buffer, format);
    if (size <= 0 || count <= 0)
        return nullptr;
    return updates->RecordVertexData(buffer, array, count, size, 0);
}
