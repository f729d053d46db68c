/*
 * A resource carries its own list index, byte size and last-used stamp, so the manager can move it
 * between lists without allocating. Subclasses take part through four virtual hooks that do
 * nothing by default. The manager keeps its byte totals as atomics, so a size change needs no list
 * lock.
 */
#pragma once
// The base of everything that owns device memory: registered for device resets, counted in
// bytes per type, stamped with the last frame that used it, and deleted only after the render
// thread finished every frame that could still name it.
#include <atomic>
#include <cstdint>

#include "core/CriticalSection.h"
#include "core/ListNode.h"

enum R3RenderResourceType : int32_t
{
    eRenderResource_Unknown = 0,
    eRenderResource_RenderTarget = 1,
    eRenderResource_DiffuseTexture = 2,
    eRenderResource_NormalmapTexture = 3,
    eRenderResource_LightmapTexture = 4,
    eRenderResource_DetailTexture = 5,
    eRenderResource_AOTexture = 6,
    eRenderResource_FontTexture = 7,
    eRenderResource_ParticleTexture = 8,
    eRenderResource_MiscTexture = 9,
    eRenderResource_StaticMesh = 10,
    eRenderResource_TextMesh = 11,
    eRenderResource_DynamicMesh = 12,
    eRenderResource_ParticleMesh = 13,
    eRenderResource_Effect = 14,
    eRenderResource_EffectParameter = 15,
    // Sizes the per-type totals and the name table, so it must stay last and the values above must
    // stay contiguous from 0.
    eRenderResource_Count = 16,
};

class R3RenderResource;
class R3RenderResourceManager;

class R3RenderResource : public ListNode<R3RenderResource, 0>
{
public:
    R3RenderResource();
    virtual ~R3RenderResource();
    R3RenderResource(const R3RenderResource&) = delete;
    R3RenderResource& operator=(const R3RenderResource&) = delete;

    // Runs from MarkReleased, when the release is recorded and the object may still be drawn by
    // frames already built.
    virtual void OnReleaseRequested() {}
    // Runs just before deletion from list 2, once the last-used frame has passed.
    virtual void OnFinalRelease() {}
    // Called with the lock of list 0 held, as is OnDeviceReset.
    virtual void OnDeviceLost() {}
    virtual void OnDeviceReset() {}

    // The only way to get rid of a resource (null is ignored).
    static void Destroy(R3RenderResource* resource);
    static void DeleteNow(R3RenderResource* resource);
    void MarkReleased();

    static void SetLastUsedFrame(R3RenderResource* resource, uint32_t frame);
    static void MarkUsedThisFrame(R3RenderResource* resource);
    uint32_t GetLastUsedFrame() const { return mLastUsedFrame.load(); }

    void SetResourceType(R3RenderResourceType type);
    R3RenderResourceType GetResourceType() const { return mType; }
    void SetByteSize(int32_t bytes);
    void AddByteSize(int32_t delta);
    int32_t GetByteSize() const { return mByteSize.load(); }
    void RemoveFromTotals();
    static const char* GetResourceTypeName(int32_t type);
    // Bytes held by every render resource; 0 before the resource manager exists.
    static int32_t GetTotalBytes();

    void LinkToList(R3RenderResourceManager* manager, int32_t list);
    void UnlinkFromList(R3RenderResourceManager* manager);
    int32_t GetListIndex() const { return mListIndex; }
    bool IsReleased() const { return (mFlags & 1u) != 0; }

private:
    friend class R3RenderResourceManager;
    std::atomic<uint32_t> mLastUsedFrame{0};
    R3RenderResourceType mType = eRenderResource_Unknown;
    // The manager list holding this resource, 0 to 3, or -1 for none. It is also -1 while the
    // resource sits in a private list filled by TakeList.
    int32_t mListIndex = -1;
    std::atomic<int32_t> mByteSize{0};
    // Bit 0 is set by MarkReleased and read by IsReleased.
    uint32_t mFlags = 0;
};

class R3RenderResourceManager
{
public:
    struct List
    {
        int32_t mCount = 0;
        R3RenderResource* mpHead = nullptr;
        R3RenderResource* mpTail = nullptr;
    };

    static void Create();
    static R3RenderResourceManager* Get();
    static int32_t GetTotalByteSize();
    static int32_t GetByteSizeOfType(int32_t type);

    void TakeList(int32_t n, List& out);
    void AppendList(int32_t n, List& list);
    void ProcessReleasedResources();
    // Expects a frame number such that all earlier frames are finished, since everything stamped
    // below it is deleted.
    void DeleteReleasedResources(uint32_t frame);
    void OnDeviceLost();
    void OnDeviceReset();
    int32_t GetListCount(int32_t n);

    // Plain list operations, no lock.
    static void Append(List& list, R3RenderResource* resource);
    static void Remove(List& list, R3RenderResource* resource);
    static R3RenderResource* PopHead(List& list);

private:
    friend class R3RenderResource;
    // Lock n guards list n. Transfers go through a private list, so TakeList and AppendList never
    // hold two of these locks together.
    CriticalSection mLocks[4];
    std::atomic<int32_t> mTotalBytes{0};
    std::atomic<int32_t> mTypeBytes[eRenderResource_Count] = {};
    List mLists[4];
    // Above zero while OnDeviceLost is walking list 0; the resource constructor reads it to choose
    // between lists 0 and 1.
    std::atomic<int32_t> mWalkCounter{0};
};
