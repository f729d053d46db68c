/*
 * Constructors put resources on a manager list, and Destroy moves them toward deletion while
 * frames may still draw with them. List 0 holds live resources, list 1 those created during a
 * device-lost walk, list 2 released ones waiting for their last frame, and list 3 ones released on
 * other threads. ProcessReleasedResources carries list 3 over to list 2, and
 * DeleteReleasedResources frees from list 2 whatever was last used before the given frame. Byte
 * sizes feed shared atomic totals along the way.
 */
#include "render/device/R3RenderResource.h"

#include "core/Heap.h"
#include "core/Thread.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderThread.h"

namespace
{
R3RenderResourceManager* sManager = nullptr;

bool OnRenderThread()
{
    return ThreadContext::GetCurrentId() == eThreadContext_RenderThread;
}

bool OnMainThread()
{
    return ThreadContext::GetCurrentId() == eThreadContext_MainThread;
}
} // namespace

R3RenderResource::R3RenderResource()
{
    R3RenderResourceManager* manager = sManager;
    // Without a manager the resource stays at list index -1, which makes a later UnlinkFromList
    // return at once.
    if (!manager)
        return;
    // While OnDeviceLost walks list 0 its counter is above zero, so a new resource goes to list 1
    // and the walk neither visits it nor has its list changed.
    LinkToList(manager, manager->mWalkCounter.load() <= 0 ? 0 : 1);
}

R3RenderResource::~R3RenderResource()
{
    if (sManager)
    {
        UnlinkFromList(sManager);
        sManager->mTotalBytes -= mByteSize.load();
        if (mType >= 0 && mType < eRenderResource_Count)
            sManager->mTypeBytes[mType] -= mByteSize.load();
    }
    RenderThread::RemoveResourceFromPendingFrames(this);
}

void R3RenderResource::Destroy(R3RenderResource* resource)
{
    if (!resource)
        return;
    // With no render thread, or on that thread itself, the object is deleted at once. Neither
    // MarkReleased nor OnFinalRelease runs on this path.
    if (OnRenderThread() || !RenderThread::Exists() || !sManager)
    {
        delete resource;
        return;
    }
    if (OnMainThread())
    {
        // The frame's update list has to drop the pointer first, since the resource is now on its
        // way to deletion.
        if (RenderFrameUpdateList* list = RenderThread::GetCurrentFrameUpdateList())
            list->RemoveResource(resource);
        resource->MarkReleased();
        // Frames already built may still draw with it: it lives until the frame being built now
        // has been executed (not every user marks what it draws: a mesh's vertex array is not).
        SetLastUsedFrame(resource, static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber()));
        resource->UnlinkFromList(sManager);
        resource->LinkToList(sManager, 2);
        return;
    }
    // Any other thread only parks the resource on list 3. The released flag, the
    // OnReleaseRequested hook and the frame stamp follow in ProcessReleasedResources, so
    // IsReleased does not turn true here.
    resource->UnlinkFromList(sManager);
    resource->LinkToList(sManager, 3);
}

// Bypasses the release lists and waits for no frame, so the caller must know that nothing still
// uses the resource.
void R3RenderResource::DeleteNow(R3RenderResource* resource)
{
    delete resource;
}

void R3RenderResource::MarkReleased()
{
    mFlags |= 1u;
    OnReleaseRequested();
}

// Raises the stamp to the larger of the old and new frame without a lock. With a stamp of 7, frame
// 5 changes nothing and frame 9 stores 9. If another thread stores 12 in between, the failed
// exchange reloads current as 12 and the loop ends, so the stamp never moves backwards.
void R3RenderResource::SetLastUsedFrame(R3RenderResource* resource, uint32_t frame)
{
    if (!resource)
        return;
    uint32_t current = resource->mLastUsedFrame.load();
    while (frame > current && !resource->mLastUsedFrame.compare_exchange_weak(current, frame))
    {
    }
}

void R3RenderResource::MarkUsedThisFrame(R3RenderResource* resource)
{
    SetLastUsedFrame(resource, static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber()));
}

void R3RenderResource::SetResourceType(R3RenderResourceType type)
{
    if (type == mType)
        return;
    // The bytes already counted move from the old type's total to the new one's. The overall total
    // stays the same, so type and size may be set in either order.
    if (sManager)
    {
        const int32_t bytes = mByteSize.load();
        if (mType >= 0 && mType < eRenderResource_Count)
            sManager->mTypeBytes[mType] -= bytes;
        if (type >= 0 && type < eRenderResource_Count)
            sManager->mTypeBytes[type] += bytes;
    }
    mType = type;
}

void R3RenderResource::SetByteSize(int32_t bytes)
{
    const int32_t old = mByteSize.load();
    if (bytes == old)
        return;
    mByteSize = bytes;
    if (sManager)
    {
        // Only the difference is added: growing from 100 to 160 bytes adds 60 to both totals, and
        // shrinking back adds -60.
        sManager->mTotalBytes += bytes - old;
        if (mType >= 0 && mType < eRenderResource_Count)
            sManager->mTypeBytes[mType] += bytes - old;
    }
}

void R3RenderResource::AddByteSize(int32_t delta)
{
    mByteSize += delta;
    if (sManager)
    {
        sManager->mTotalBytes += delta;
        if (mType >= 0 && mType < eRenderResource_Count)
            sManager->mTypeBytes[mType] += delta;
    }
}

void R3RenderResource::RemoveFromTotals()
{
    if (!sManager)
        return;
    sManager->mTotalBytes -= mByteSize.load();
    if (mType >= 0 && mType < eRenderResource_Count)
        sManager->mTypeBytes[mType] -= mByteSize.load();
}

const char* R3RenderResource::GetResourceTypeName(int32_t type)
{
    // The order must match R3RenderResourceType, so index 10 gives "Static Mesh". The array length
    // comes from eRenderResource_Count, so a new enum value without a name here would leave a null
    // entry.
    static const char* const kNames[eRenderResource_Count] = {
        "Unknown",         "Render Target", "Diffuse Texture", "Normalmap Texture", "Lightmap Texture", "Detail Texture",
        "AO Texture",      "Font Texture",  "Particle Texture", "Misc Texture",     "Static Mesh",      "Text Mesh",
        "Dynamic Mesh",    "Particle Mesh", "Effect",           "Effect Parameter"};
    if (type < 0 || type >= eRenderResource_Count)
        return "Unknown";
    return kNames[type];
}

// The resource must be on no list when this is called, because Append overwrites its links without
// looking at them.
void R3RenderResource::LinkToList(R3RenderResourceManager* manager, int32_t list)
{
    if (!manager || list < 0 || list > 3)
        return;
    mListIndex = list;
    ScopedCriticalSection lock(manager->mLocks[list]);
    R3RenderResourceManager::Append(manager->mLists[list], this);
}

void R3RenderResource::UnlinkFromList(R3RenderResourceManager* manager)
{
    if (!manager || mListIndex < 0)
        return;
    const int32_t list = mListIndex;
    ScopedCriticalSection lock(manager->mLocks[list]);
    R3RenderResourceManager::Remove(manager->mLists[list], this);
    mListIndex = -1;
}

// ---------------------------------------------------------------- manager

void R3RenderResourceManager::Create()
{
    if (sManager)
        return;
    void* memory = Heap::Allocate(sizeof(R3RenderResourceManager), alignof(R3RenderResourceManager));
    // A failed allocation leaves sManager null; the size queries then report 0 and new resources
    // stay unregistered.
    if (!memory)
        return;
    sManager = new (memory) R3RenderResourceManager();
}

R3RenderResourceManager* R3RenderResourceManager::Get()
{
    return sManager;
}

int32_t R3RenderResourceManager::GetTotalByteSize()
{
    return sManager ? sManager->mTotalBytes.load() : 0;
}

int32_t R3RenderResource::GetTotalBytes()
{
    return R3RenderResourceManager::GetTotalByteSize();
}

int32_t R3RenderResourceManager::GetByteSizeOfType(int32_t type)
{
    if (!sManager || type < 0 || type >= eRenderResource_Count)
        return 0;
    return sManager->mTypeBytes[type].load();
}

void R3RenderResourceManager::Append(List& list, R3RenderResource* resource)
{
    resource->mpNext = nullptr;
    resource->mpPrev = list.mpTail;
    if (list.mpTail)
        list.mpTail->mpNext = resource;
    else
        list.mpHead = resource;
    list.mpTail = resource;
    ++list.mCount;
}

// The resource must really be in this list: a missing neighbour is taken to mean it is the head or
// tail. Removing the sole entry sets both ends to null and the count to 0.
void R3RenderResourceManager::Remove(List& list, R3RenderResource* resource)
{
    if (resource->mpPrev)
        resource->mpPrev->mpNext = resource->mpNext;
    else
        list.mpHead = resource->mpNext;
    if (resource->mpNext)
        resource->mpNext->mpPrev = resource->mpPrev;
    else
        list.mpTail = resource->mpPrev;
    resource->mpPrev = resource->mpNext = nullptr;
    --list.mCount;
}

R3RenderResource* R3RenderResourceManager::PopHead(List& list)
{
    R3RenderResource* head = list.mpHead;
    if (head)
        Remove(list, head);
    return head;
}

int32_t R3RenderResourceManager::GetListCount(int32_t n)
{
    if (n < 0 || n > 3)
        return 0;
    ScopedCriticalSection lock(mLocks[n]);
    return mLists[n].mCount;
}

// Empties list n into out by a swap, so the lock is held only briefly. Pass out empty, since its
// old contents would land in the shared list. The entries get index -1, as they now belong to the
// caller's private list.
void R3RenderResourceManager::TakeList(int32_t n, List& out)
{
    {
        ScopedCriticalSection lock(mLocks[n]);
        if (mLists[n].mCount == 0)
            return;
        std::swap(mLists[n], out);
    }
    for (R3RenderResource* r = out.mpHead; r; r = r->mpNext)
        r->mListIndex = -1;
}

// Moves entries one by one, because each needs its new list index. Their order is kept behind
// those already there, and the source list ends up empty.
void R3RenderResourceManager::AppendList(int32_t n, List& list)
{
    if (list.mCount == 0)
        return;
    ScopedCriticalSection lock(mLocks[n]);
    while (R3RenderResource* r = PopHead(list))
    {
        Append(mLists[n], r);
        r->mListIndex = n;
    }
}

void R3RenderResourceManager::ProcessReleasedResources()
{
    List taken;
    TakeList(3, taken);
    // Released on other threads: as in Destroy, the release counts as a use in the frame
    // being built.
    const uint32_t building = static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber());
    for (R3RenderResource* r = taken.mpHead; r; r = r->mpNext)
    {
        r->MarkReleased();
        R3RenderResource::SetLastUsedFrame(r, building);
    }
    AppendList(2, taken);
}

void R3RenderResourceManager::DeleteReleasedResources(uint32_t frame)
{
    List taken;
    TakeList(2, taken);
    List doomed;
    for (R3RenderResource* r = taken.mpHead; r;)
    {
        R3RenderResource* next = r->mpNext;
        // The comparison is strict: with frame 10, a resource stamped 9 is deleted and one stamped
        // 10 goes back to list 2.
        if (r->mLastUsedFrame.load() < frame)
        {
            Remove(taken, r);
            Append(doomed, r);
            // Every OnFinalRelease call happens before the first delete below, so the hooks run
            // while all doomed objects still exist.
            r->OnFinalRelease();
        }
        r = next;
    }
    // PopHead unlinks each object first, and its index is already -1, so the destructor leaves the
    // shared lists alone.
    while (R3RenderResource* r = PopHead(doomed))
        delete r;
    AppendList(2, taken);
}

void R3RenderResourceManager::OnDeviceLost()
{
    ++mWalkCounter;
    {
        ScopedCriticalSection lock(mLocks[0]);
        for (R3RenderResource* r = mLists[0].mpHead; r;)
        {
            R3RenderResource* next = r->mpNext;
            r->OnDeviceLost();
            r = next;
        }
    }
    // The counter drops before list 1 is emptied, so later resources go straight to list 0. In the
    // reverse order, one created in between would stay on list 1 until the next device loss.
    --mWalkCounter;
    List created;
    TakeList(1, created);
    AppendList(0, created);
}

// Only list 0 is visited, which by now includes resources created during the device-lost walk.
// Released ones on lists 2 and 3 get no callback.
void R3RenderResourceManager::OnDeviceReset()
{
    ScopedCriticalSection lock(mLocks[0]);
    for (R3RenderResource* r = mLists[0].mpHead; r;)
    {
        R3RenderResource* next = r->mpNext;
        r->OnDeviceReset();
        r = next;
    }
}
