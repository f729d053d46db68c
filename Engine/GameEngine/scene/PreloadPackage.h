#pragma once
// Preload packages at run time: a scene's package ("preloadpackagerts") lists every resource the
// scene needs, a dialog's package lists per dialog object the resources it uses with the times at
// which each is first and last seen. Preloading turns them into load requests, grouped in one
// batch, with start times, end times and priorities relative to the object cache's preload timer.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/SmallEngineTypes.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class ResourceAddress;
class Scene;

namespace PreloadPackage
{
struct ResourceKey
{
    Symbol mResourceName;
    uint64_t mMetaClassDescriptionCrc = 0;

    // As a map key only the name counts: the same resource under another type CRC is one key.
    friend bool operator<(const ResourceKey& a, const ResourceKey& b)
    {
        return a.mResourceName.GetCRC() < b.mResourceName.GetCRC();
    }
};

struct ResourceSeenTimes
{
    virtual ~ResourceSeenTimes() = default;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    float mfEarliest = 0.0f;
    float mfLatest = 0.0f;
    // Carried, copied and compared; nothing reads it.
    Set<Symbol> mAdditionalScenes;
};

// One group of load requests. The load queue hands it out, fills it and waits for it.
class Batch
{
public:
    virtual ~Batch() = default;
    void AddRef() { ++mRefCount; }
    // Deletes the batch when the last reference goes.
    void Release();
    bool IsClosed() const { return mbClosed; }
    void SetClosed() { mbClosed = true; }
    int32_t GetRefCount() const { return mRefCount; }

    // The handles of the requests made so far (they keep the records alive while queued).
    std::vector<HandleBase> mHandles;

private:
    int32_t mRefCount = 1;
    bool mbClosed = false;
};

// One load request as the preloads make it.
struct LoadRequest
{
    Symbol mResourceName;
    MetaClassDescription* mpType = nullptr;
    int32_t mMode = -1;         // -1: not waited for; 0: waited for or bounded
    float mStartOffset = 0.0f;  // seconds from the preload timer's now
    float mEndOffset = -1.0f;   // -1: no end
    int32_t mPriority = 0;
};

// Where preloads send their requests: by default the asynchronous load queue. Tests and later
// subsystems install their own.
class LoadQueue
{
public:
    virtual ~LoadQueue() = default;
    virtual Batch* NewBatch();
    virtual void Request(Batch& batch, const LoadRequest& request);
    virtual void CloseBatch(Batch& batch);
    virtual void WaitForBatch(Batch& batch);
    virtual bool IsMainThread();
    // Hands the pending frame to the render thread and waits until it has drawn everything.
    virtual void FlushRenderThread();
};
// Null restores the default queue.
void SetLoadQueue(LoadQueue* pQueue);
LoadQueue& GetLoadQueue();

class RuntimeDataScene
{
public:
    // Requests every listed resource of a known type, from startOffset seconds on; with filter
    // and the skip switch, render resources are left out.
    void Preload(float startOffset, int32_t priority, bool wait, bool filter);

    // Operation 22: the package is given its resource name after loading.
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

    DCArray<ResourceKey> mResources;
    String mName;
};

// Where a node lies in another dialog object's timeline.
struct StartNodeOffset
{
    DlgObjID mStartNodeChain;
    float fStartTimeSeconds = 0.0f;
    float mfMinDurationToPreload = 0.0f;
};

// A dialog's package ("preloadpackagertd"): per dialog object the resources its playback uses,
// with the times each is first and last used. Read only: the engine never builds one.
class RuntimeDataDialog
{
public:
    struct DialogResourceInfo
    {
        ResourceKey mResourceKey;
        ResourceSeenTimes mResourceSeenTimes;
    };
    struct DlgObjIdAndResourceVector
    {
        DlgObjID mID;
        DCArray<DialogResourceInfo> mVector; // sorted by mfEarliest
    };
    struct DlgObjIdAndStartNodeOffset
    {
        DlgObjID mID;
        StartNodeOffset mOffset;
    };

    // One dialog preload.
    struct Request
    {
        uint64_t mTargetId = 0;
        uint64_t mRequesterId = 0;
        float mDelay = 0.0f;
        float mWindow = 0.0f; // 0 or less: no window
        float mStartTime = 0.0f;
        int32_t mPriority = 0;
        bool mbFromStart = false;
        bool mbSceneFlag = false;
        bool mbWait = false;
        bool mbBounded = false;
        Batch* mpBatch = nullptr;
        int32_t mVectorIndex = -1;
        const RuntimeDataDialog* mpOwner = nullptr;
    };

    // Entry of the dialog runtime and the dialog preload script function.
    void PreloadFromNode(uint64_t id, float delay, float duration, int32_t priority, bool sceneFlag, bool wait,
                         bool bounded) const;
    // False when the target has no resource vector.
    bool RunPreload(Request& request) const;
    // Builds the request's batch and runs the range at once.
    void PreloadNow(Request& request) const;
    void PreloadRange(Request& request) const;

    int32_t FindResourceVector(uint64_t id) const;

    // Operation 22: the package keeps the name it was loaded under.
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

    DCArray<DlgObjIdAndResourceVector> mDialogResourceVectors;
    DCArray<DlgObjIdAndStartNodeOffset> mStartNodeOffsets;
    String mName;
};
using DialogResourceInfo = RuntimeDataDialog::DialogResourceInfo;

// The script switch that lets scene opens skip render resources.
void SetSkipRenderResourcesDuringPreload(bool skip);
bool GetSkipRenderResourcesDuringPreload();
// Requester ids of the last dialog preloads run, oldest first (at most 5).
const std::vector<uint64_t>& GetRecentDialogPreloads();
// Empties the history and lets go of the batch kept for the bottom scene.
void ClearRecords();

// Runs the scene's package when it is loaded: opening waits and filters render resources;
// adding neither waits nor filters. Answers whether a package ran.
bool PreloadScene(Scene* pScene, bool wait);

// Describes the types.
void Install();
} // namespace PreloadPackage

META_DESCRIBED(PreloadPackage::ResourceKey);
META_DESCRIBED(PreloadPackage::RuntimeDataScene);
META_DESCRIBED(PreloadPackage::ResourceSeenTimes);
META_DESCRIBED(PreloadPackage::StartNodeOffset);
META_DESCRIBED(PreloadPackage::RuntimeDataDialog::DialogResourceInfo);
META_DESCRIBED(PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector);
META_DESCRIBED(PreloadPackage::RuntimeDataDialog::DlgObjIdAndStartNodeOffset);
META_DESCRIBED(PreloadPackage::RuntimeDataDialog);
