/*
 * Turns a scene's or a dialog's resource list into load requests, gathered in a batch that can be
 * waited on. Scene preloads enter through PreloadScene and request the whole list; dialog preloads
 * enter through PreloadFromNode, which picks a target and a time span before PreloadRange walks
 * the entries. Both go through the queue returned by GetLoadQueue and follow one order: get a
 * batch, request, close, wait if asked, release. File-level state holds the installed queue, the
 * skip switch, the recent dialog ids and the batch shared by bounded dialog preloads; ClearRecords
 * resets the last two. Nothing here locks that state.
 */
#include "scene/PreloadPackage.h"

#include <algorithm>

#include "core/Thread.h"
#include "meta/Meta.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/ObjectCache.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"

META_DESCRIBE(PreloadPackage::ResourceKey)
{
    b.Name("PreloadPackage::ResourceKey");
    b.Member("mResourceName", &PreloadPackage::ResourceKey::mResourceName);
    b.Member("mMetaClassDescriptionCrc", &PreloadPackage::ResourceKey::mMetaClassDescriptionCrc);
}

META_DESCRIBE(PreloadPackage::RuntimeDataScene)
{
    b.Name("PreloadPackage::RuntimeDataScene");
    b.Extension("preloadpackagerts");
    b.Member("mResources", &PreloadPackage::RuntimeDataScene::mResources);
    // The name is not a described member; it arrives only through this operation. Preload derives
    // the effect pack's name from it, so with an empty name no pack is asked for.
    b.Operation(eMetaOp22, &PreloadPackage::RuntimeDataScene::MetaOperation_SetName);
}

MetaClassDescription* PreloadPackage::ResourceSeenTimes::GetMetaClassDescription() const
{
    // The leading :: is needed: inside the class, this member function hides the global template
    // of the same name.
    return ::GetMetaClassDescription<PreloadPackage::ResourceSeenTimes>();
}

META_DESCRIBE(PreloadPackage::ResourceSeenTimes)
{
    b.Name("PreloadPackage::ResourceSeenTimes");
    b.Member("mfEarliest", &PreloadPackage::ResourceSeenTimes::mfEarliest);
    b.Member("mfLatest", &PreloadPackage::ResourceSeenTimes::mfLatest);
    b.Member("mAdditionalScenes", &PreloadPackage::ResourceSeenTimes::mAdditionalScenes);
}

META_DESCRIBE(PreloadPackage::StartNodeOffset)
{
    b.Name("PreloadPackage::StartNodeOffset");
    b.Member("mStartNodeChain", &PreloadPackage::StartNodeOffset::mStartNodeChain);
    b.Member("fStartTimeSeconds", &PreloadPackage::StartNodeOffset::fStartTimeSeconds);
    b.Member("mfMinDurationToPreload", &PreloadPackage::StartNodeOffset::mfMinDurationToPreload);
}

META_DESCRIBE(PreloadPackage::RuntimeDataDialog::DialogResourceInfo)
{
    b.Name("PreloadPackage::RuntimeDataDialog::DialogResourceInfo");
    b.Member("mResourceKey", &PreloadPackage::RuntimeDataDialog::DialogResourceInfo::mResourceKey);
    b.Member("mResourceSeenTimes", &PreloadPackage::RuntimeDataDialog::DialogResourceInfo::mResourceSeenTimes);
}

META_DESCRIBE(PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector)
{
    b.Name("PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector");
    b.Member("mID", &PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector::mID);
    b.Member("mVector", &PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector::mVector);
}

META_DESCRIBE(PreloadPackage::RuntimeDataDialog::DlgObjIdAndStartNodeOffset)
{
    b.Name("PreloadPackage::RuntimeDataDialog::DlgObjIdAndStartNodeOffset");
    b.Member("mID", &PreloadPackage::RuntimeDataDialog::DlgObjIdAndStartNodeOffset::mID);
    b.Member("mOffset", &PreloadPackage::RuntimeDataDialog::DlgObjIdAndStartNodeOffset::mOffset);
}

META_DESCRIBE(PreloadPackage::RuntimeDataDialog)
{
    b.Name("PreloadPackage::RuntimeDataDialog");
    b.Extension("preloadpackagertd");
    b.Member("mDialogResourceVectors", &PreloadPackage::RuntimeDataDialog::mDialogResourceVectors);
    b.Member("mStartNodeOffsets", &PreloadPackage::RuntimeDataDialog::mStartNodeOffsets);
    b.Operation(eMetaOp22, &PreloadPackage::RuntimeDataDialog::MetaOperation_SetName);
}

namespace PreloadPackage
{
namespace
{
// Bit 21 of a type's flags marks the render-resource types.
constexpr uint32_t kRenderResourceTypeFlag = 0x200000;
constexpr size_t kRecentDialogPreloads = 5;

// Has an effect only on scene preloads that also pass filter; dialog preloads don't consult it.
bool sSkipRenderResourcesDuringPreload = false;
LoadQueue* spQueue = nullptr;

std::vector<uint64_t>& Recent()
{
    static std::vector<uint64_t> sRecentDialogPreloads;
    return sRecentDialogPreloads;
}

// The batch the bounded dialog preloads of the bottom scene share, and whose scene it is.
Batch* spSceneBatch = nullptr;
Scene* spSceneBatchScene = nullptr;
Symbol sSceneBatchName;

// The time base that request offsets are measured from; without an object cache it reads 0.
float PreloadTimerNow()
{
    ObjectCache* pCache = ObjectCache::Get();
    return pCache ? pCache->GetPreloadTimer().mElapsed : 0.0f;
}

// Returns the shared batch with an extra reference for the caller, who must release it; the
// reference kept in spSceneBatch lets the batch outlive single preloads. Null means there is no
// bottom scene, or the queue gave no batch.
Batch* BottomSceneBatch()
{
    Ptr<Scene> bottom = Scene::GetBottomScene();
    if (!bottom)
        return nullptr;
    // The scene pointer is only compared, never followed, since the scene may be gone by now. The
    // name is checked as well because a new scene can be allocated at the old one's address.
    // Releasing drops just the kept reference, so a preload still holding the batch is not
    // affected.
    if (spSceneBatch && (spSceneBatchScene != bottom.Get() || !(sSceneBatchName == Symbol(bottom->mName))))
    {
        spSceneBatch->Release();
        spSceneBatch = nullptr;
    }
    if (!spSceneBatch)
    {
        spSceneBatch = GetLoadQueue().NewBatch();
        spSceneBatchScene = bottom.Get();
        sSceneBatchName = Symbol(bottom->mName);
    }
    if (spSceneBatch)
        spSceneBatch->AddRef();
    return spSceneBatch;
}

// The effect programs the scene used when its pack was recorded, named after the scene; a scene
// without one asks for nothing.
void LoadSceneEffectPreloadPack(const String& packageName, float timeOffset)
{
    const SceneServices& services = GetSceneServices();
    if (!services.mpLoadEffectPreloadPack || packageName.empty())
        return;
    // The record is named after its scene ("sample.scene.preloadpackagerts"); the pack is the
    // scene's name given the pack's extension ("sample.r3fxpreloadpack").
    String name = packageName;
    // Without this step only the last extension would be replaced, giving
    // "sample.scene.r3fxpreloadpack".
    if (name.Extension() == "preloadpackagerts")
        name.RemoveExtension();
    name.SetExtension("r3fxpreloadpack");
    services.mpLoadEffectPreloadPack(
        ResourceAddress(ResourceAddressRegistry::NameSymbol(name), eResourceScheme_Locator), timeOffset);
}

bool ByEarliest(const DialogResourceInfo& info, float time)
{
    return info.mResourceSeenTimes.mfEarliest < time;
}
} // namespace

// A batch starts with a count of 1, owned by whoever asked for it, so one Release without any
// AddRef deletes it. The pointer must not be used after the caller's own Release.
void Batch::Release()
{
    if (--mRefCount <= 0)
        delete this;
}

Batch* LoadQueue::NewBatch()
{
    return new Batch();
}

void LoadQueue::Request(Batch& batch, const LoadRequest& request)
{
    // Without a load queue or a type the request is dropped silently and the batch gains no handle
    // from it.
    if (!AsyncLoadQueue::Exists() || !request.mpType)
        return;
    // The current timer value goes along with the offsets, which are relative to it. The request's
    // mMode is not passed on; it matters only to a queue that overrides this method.
    AsyncLoadQueue::Preload(batch.mHandles, PreloadTimerNow(), nullptr,
                            ResourceAddress(request.mResourceName, eResourceScheme_Locator), request.mpType,
                            request.mPriority, request.mStartOffset, request.mEndOffset, 0, false);
}

void LoadQueue::CloseBatch(Batch& batch)
{
    batch.SetClosed();
}

// On another thread this returns at once, so a caller there can't take the return as proof that
// the resources are loaded.
void LoadQueue::WaitForBatch(Batch& batch)
{
    // The load queue's waits run on the main thread only.
    if (AsyncLoadQueue::Exists() && IsMainThread())
        AsyncLoadQueue::WaitForAll(batch.mHandles);
}

bool LoadQueue::IsMainThread()
{
    return Thread::IsMainThread();
}

void LoadQueue::FlushRenderThread()
{
    // The renderer sits above the scene: it installs the hand-over.
    if (const auto flush = GetSceneServices().mpFlushRenderThread)
        flush();
}

// The queue is not owned: whoever installs it must keep it alive until another one, or null, is
// set.
void SetLoadQueue(LoadQueue* pQueue)
{
    spQueue = pQueue;
}

LoadQueue& GetLoadQueue()
{
    static LoadQueue sDefault;
    return spQueue ? *spQueue : sDefault;
}

void SetSkipRenderResourcesDuringPreload(bool skip)
{
    sSkipRenderResourcesDuringPreload = skip;
}

bool GetSkipRenderResourcesDuringPreload()
{
    return sSkipRenderResourcesDuringPreload;
}

const std::vector<uint64_t>& GetRecentDialogPreloads()
{
    return Recent();
}

// Releases only the kept reference. The scene pointer and name are reset with it so that the next
// bounded preload starts a new batch.
void ClearRecords()
{
    Recent().clear();
    if (spSceneBatch)
        spSceneBatch->Release();
    spSceneBatch = nullptr;
    spSceneBatchScene = nullptr;
    sSceneBatchName = Symbol();
}

// ---- scene packages ----

int32_t RuntimeDataScene::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                void* pUserData)
{
    if (pObj && pUserData)
        static_cast<RuntimeDataScene*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Requests the whole list in one batch, then starts the effect pack, and only then waits, so both
// kinds of work overlap. An empty list still runs through the close, the pack and the wait.
void RuntimeDataScene::Preload(float startOffset, int32_t priority, bool wait, bool filter)
{
    LoadQueue& queue = GetLoadQueue();
    const bool mainThread = queue.IsMainThread();
    Batch* pBatch = queue.NewBatch();
    if (!pBatch)
        return;
    LoadRequest request;
    request.mMode = wait ? 0 : -1;
    request.mStartOffset = startOffset;
    request.mEndOffset = -1.0f;
    request.mPriority = priority;
    for (const ResourceKey& key : mResources)
    {
        // A type CRC with no registered description is skipped, so one unknown entry doesn't stop
        // the rest of the list.
        MetaClassDescription* pType = MetaClassDescription::FindByCrc(key.mMetaClassDescriptionCrc);
        if (!pType)
            continue;
        // Three conditions must hold to leave a resource out: the caller filters, the switch is on
        // and the type carries the render flag.
        if (filter && sSkipRenderResourcesDuringPreload && pType->HasFlag(kRenderResourceTypeFlag))
            continue;
        request.mResourceName = key.mResourceName;
        request.mpType = pType;
        queue.Request(*pBatch, request);
    }
    queue.CloseBatch(*pBatch);
    // The programs build while the resources load.
    LoadSceneEffectPreloadPack(mName, startOffset);
    if (wait)
    {
        queue.WaitForBatch(*pBatch);
        // The flush follows the wait, and only on the main thread; other threads skip it.
        if (mainThread)
            queue.FlushRenderThread();
    }
    pBatch->Release();
}

// Returns true once Preload has been called, which without wait says nothing about the resources
// being loaded yet.
bool PreloadScene(Scene* pScene, bool wait)
{
    if (!pScene || !pScene->mhPreloadRuntimeData.IsLoaded())
        return false;
    // GetObject's result is cast without a check of its own, so the handle's type has to be
    // compared first; a handle to another type counts as having no package.
    if (pScene->mhPreloadRuntimeData.GetTypeDescription() != GetMetaClassDescription<RuntimeDataScene>())
        return false;
    RuntimeDataScene* pPackage = static_cast<RuntimeDataScene*>(pScene->mhPreloadRuntimeData.GetObject());
    if (!pPackage)
        return false;
    if (wait)
        pPackage->Preload(0.0f, 0, true, true);
    else
        pPackage->Preload(0.0f, -1, false, false);
    return true;
}

// ---- dialog packages ----

int32_t RuntimeDataDialog::FindResourceVector(uint64_t id) const
{
    // Linear search by the id's CRC; with duplicate ids the first entry wins.
    for (int32_t i = 0; i < mDialogResourceVectors.GetSize(); ++i)
        if (mDialogResourceVectors[i].mID.mID.GetCRC() == id)
            return i;
    return -1;
}

int32_t RuntimeDataDialog::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                 void* pUserData)
{
    if (pObj && pUserData)
        static_cast<RuntimeDataDialog*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Tries the node's own resource vector first, from time 0. If it has none, the node's start offset
// entry names another dialog object and the time at which this node lies in it, and that object's
// vector is used from there. Without such an entry nothing is requested.
void RuntimeDataDialog::PreloadFromNode(uint64_t id, float delay, float duration, int32_t priority, bool sceneFlag,
                                        bool wait, bool bounded) const
{
    const DlgObjIdAndStartNodeOffset* pStart = nullptr;
    for (const DlgObjIdAndStartNodeOffset& entry : mStartNodeOffsets)
        if (entry.mID.mID.GetCRC() == id)
        {
            pStart = &entry;
            break;
        }
    // The entry's minimum duration is added to the window even when the node has its own vector: a
    // duration of 5 with a minimum of 3 gives 8. A sum of 0 or less means no window.
    const float window = pStart ? duration + pStart->mOffset.mfMinDurationToPreload : duration;
    Request request;
    request.mTargetId = id;
    request.mRequesterId = id;
    request.mDelay = delay;
    request.mWindow = window;
    request.mStartTime = 0.0f;
    request.mPriority = priority;
    request.mbFromStart = true;
    request.mbSceneFlag = sceneFlag;
    request.mbWait = wait;
    request.mbBounded = bounded;
    // True also covers a node found in the recent history, so a repeated request doesn't fall
    // through to the chained object.
    if (RunPreload(request) || !pStart)
        return;
    Request chained = request;
    // Only the target changes. The requester id stays that of the node asked for, so the history
    // records the node and not the object whose vector was used.
    chained.mTargetId = pStart->mOffset.mStartNodeChain.mID.GetCRC();
    chained.mStartTime = pStart->mOffset.fStartTimeSeconds;
    chained.mbFromStart = false;
    chained.mpBatch = nullptr;
    chained.mVectorIndex = -1;
    RunPreload(chained);
}

// Runs the preload unless the requester is among the recent ids, in which case it reports success
// without loading. False is returned before anything is recorded, which leaves the requester free
// for the chained attempt.
bool RuntimeDataDialog::RunPreload(Request& request) const
{
    std::vector<uint64_t>& recent = Recent();
    if (std::find(recent.begin(), recent.end(), request.mRequesterId) != recent.end())
        return true;
    const int32_t index = FindResourceVector(request.mTargetId);
    if (index < 0)
        return false;
    request.mVectorIndex = index;
    request.mpOwner = this;
    PreloadNow(request);
    recent.push_back(request.mRequesterId);
    // With five ids stored, a sixth pushes out the oldest, and that node can then be preloaded
    // again.
    if (recent.size() > kRecentDialogPreloads)
        recent.erase(recent.begin());
    return true;
}

void RuntimeDataDialog::PreloadNow(Request& request) const
{
    // Bounded requests join the bottom scene's batch; without one they fall back to a batch of
    // their own. Either way this call holds one reference, which PreloadRange releases, so the
    // pointer is cleared afterwards.
    Batch* pBatch = request.mbBounded ? BottomSceneBatch() : nullptr;
    if (!pBatch)
        pBatch = GetLoadQueue().NewBatch();
    if (!pBatch)
        return;
    request.mpBatch = pBatch;
    request.mpOwner = this;
    PreloadRange(request);
    request.mpBatch = nullptr;
}

void RuntimeDataDialog::PreloadRange(Request& request) const
{
    LoadQueue& queue = GetLoadQueue();
    Batch* pBatch = request.mpBatch;
    if (!pBatch)
        return;
    if (request.mVectorIndex >= 0 && request.mVectorIndex < mDialogResourceVectors.GetSize())
    {
        const DCArray<DialogResourceInfo>& entries = mDialogResourceVectors[request.mVectorIndex].mVector;
        auto first = entries.begin();
        // The binary search relies on entries sorted by mfEarliest and skips those first seen
        // before the start time, even if still in use then. A waiting request walks from the
        // beginning to include them: with start 10, an entry seen from 8 to 11 is requested only
        // when waiting.
        if (!request.mbFromStart && !request.mbWait)
            first = std::lower_bound(entries.begin(), entries.end(), request.mStartTime, &ByEarliest);
        LoadRequest load;
        load.mMode = request.mbBounded || request.mbWait ? 0 : -1;
        load.mPriority = request.mPriority;
        for (auto it = first; it != entries.end(); ++it)
        {
            MetaClassDescription* pType = MetaClassDescription::FindByCrc(it->mResourceKey.mMetaClassDescriptionCrc);
            if (!pType)
                continue;
            const ResourceSeenTimes& times = it->mResourceSeenTimes;
            // Sorting makes it right to stop here, as later entries begin no earlier. With start
            // 10 and window 5, an entry at 15 is still taken and one at 16 ends the loop.
            if (request.mWindow > 0.0f && times.mfEarliest > request.mStartTime + request.mWindow)
                break;
            // Already over at the start time. This is a continue because a later entry may still
            // be in use.
            if (request.mStartTime > times.mfLatest)
                continue;
            // Shifts timeline times to seconds from now: with start 10 and delay 1, an entry seen
            // from 12 to 15 gets offsets 3 and 6. Results below 0 are raised to 0, which also
            // keeps a bounded end from reading as -1, no end.
            load.mStartOffset = std::max(times.mfEarliest - request.mStartTime + request.mDelay, 0.0f);
            load.mEndOffset =
                request.mbBounded ? std::max(times.mfLatest - request.mStartTime + request.mDelay, 0.0f) : -1.0f;
            load.mResourceName = it->mResourceKey.mResourceName;
            load.mpType = pType;
            queue.Request(*pBatch, load);
        }
    }
    queue.CloseBatch(*pBatch);
    if (request.mbWait)
        queue.WaitForBatch(*pBatch);
    pBatch->Release();
}

void Install()
{
    GetMetaClassDescription<ResourceKey>();
    GetMetaClassDescription<DCArray<ResourceKey>>();
    GetMetaClassDescription<RuntimeDataScene>();
    GetMetaClassDescription<RuntimeDataDialog>();
}
} // namespace PreloadPackage
