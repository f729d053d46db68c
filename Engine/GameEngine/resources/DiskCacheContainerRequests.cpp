// How container streams ask the disk cache for a local copy of their source: one requester per
// registered container, which switches the container's current source to the copy when it is
// handed over and back to the original when the copy is cancelled.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/Thread.h"
#include "resources/DiskCache.h"
#include "streams/DataStreamContainer.h"

namespace {

class ContainerRequester : public DiskCacheRequester
{
public:
    explicit ContainerRequester(DataStreamContainerImpl* pImpl) : mpImpl(pImpl) {}

    bool AcceptCachedStream(const Ptr<DataStream>& stream) override;
    void RestoreSourceStream() override;

    // Set to null, under the lock, when the container unregisters: it may be freed right after.
    DataStreamContainerImpl* mpImpl;
};

// Containers register on the main thread, but the last stream of one may go on any thread and
// unregisters from there; the map and the requesters' container pointers are guarded, and a
// cancel asked off the main thread waits for the next update.
struct Requests
{
    std::mutex mLock;
    std::unordered_map<DataStreamContainerImpl*, ContainerRequester*> mRequesters;
    std::vector<ContainerRequester*> mDeferredCancels;
};

Requests& GetRequests()
{
    static Requests sRequests;
    return sRequests;
}

bool ContainerRequester::AcceptCachedStream(const Ptr<DataStream>& stream)
{
    std::lock_guard<std::mutex> lock(GetRequests().mLock);
    if (!mpImpl || !stream)
        return false;
    {
        ScopedCriticalSection implLock(mpImpl->mLock);
        // Caching was stopped meanwhile: the container reads its source again.
        if (mpImpl->mCacheState != 1 && mpImpl->mCacheState != 2)
            return false;
        mpImpl->mpCurrentSource = stream;
    }
    mpImpl->RefreshSourceInfo();
    return true;
}

void ContainerRequester::RestoreSourceStream()
{
    std::lock_guard<std::mutex> lock(GetRequests().mLock);
    if (!mpImpl)
        return;
    {
        ScopedCriticalSection implLock(mpImpl->mLock);
        mpImpl->mpCurrentSource = mpImpl->mpSource;
    }
    mpImpl->RefreshSourceInfo();
}

void CancelAndFree(ContainerRequester* pRequester)
{
    if (DiskCache* pCache = DiskCache::Get())
        pCache->Cancel(pRequester);
    delete pRequester;
}

bool Register(DataStreamContainerImpl* pImpl, const Ptr<DataStream>& source, const Symbol& name, int32_t mode)
{
    DiskCache* pCache = DiskCache::Get();
    if (!pCache || !pImpl || !source || (mode != 1 && mode != 2))
        return false;
    ContainerRequester* pRequester = nullptr;
    {
        Requests& requests = GetRequests();
        std::lock_guard<std::mutex> lock(requests.mLock);
        if (requests.mRequesters.count(pImpl))
            return true;
        pRequester = new ContainerRequester(pImpl);
        requests.mRequesters[pImpl] = pRequester;
    }
    return pCache->Request(pRequester, name.GetCRC(), source, mode == 1);
}

ContainerRequester* FindRequester(DataStreamContainerImpl* pImpl)
{
    Requests& requests = GetRequests();
    std::lock_guard<std::mutex> lock(requests.mLock);
    auto it = requests.mRequesters.find(pImpl);
    return it == requests.mRequesters.end() ? nullptr : it->second;
}

void Unregister(DataStreamContainerImpl* pImpl)
{
    ContainerRequester* pRequester = nullptr;
    {
        Requests& requests = GetRequests();
        std::lock_guard<std::mutex> lock(requests.mLock);
        auto it = requests.mRequesters.find(pImpl);
        if (it == requests.mRequesters.end())
            return;
        pRequester = it->second;
        requests.mRequesters.erase(it);
        pRequester->mpImpl = nullptr;
        if (!Thread::IsMainThread())
        {
            requests.mDeferredCancels.push_back(pRequester);
            return;
        }
    }
    CancelAndFree(pRequester);
}

bool IsPending(DataStreamContainerImpl* pImpl)
{
    DiskCache* pCache = DiskCache::Get();
    ContainerRequester* pRequester = FindRequester(pImpl);
    return pCache && pRequester && pCache->IsPending(pRequester);
}

void MakeSynchronous(DataStreamContainerImpl* pImpl)
{
    DiskCache* pCache = DiskCache::Get();
    if (ContainerRequester* pRequester = FindRequester(pImpl); pCache && pRequester)
        pCache->Prioritise(pRequester);
}

} // namespace

void InstallContainerDiskCacheHooks()
{
    ContainerDiskCacheHooks hooks;
    hooks.mpRegister = &Register;
    hooks.mpUnregister = &Unregister;
    hooks.mpIsPending = &IsPending;
    hooks.mpMakeSynchronous = &MakeSynchronous;
    SetContainerDiskCacheHooks(hooks);
}

void RemoveContainerDiskCacheHooks()
{
    SetContainerDiskCacheHooks(ContainerDiskCacheHooks());
    std::vector<ContainerRequester*> requesters;
    {
        Requests& requests = GetRequests();
        std::lock_guard<std::mutex> lock(requests.mLock);
        for (auto& [pImpl, pRequester] : requests.mRequesters)
        {
            pRequester->mpImpl = nullptr;
            requesters.push_back(pRequester);
        }
        requests.mRequesters.clear();
        requesters.insert(requesters.end(), requests.mDeferredCancels.begin(), requests.mDeferredCancels.end());
        requests.mDeferredCancels.clear();
    }
    for (ContainerRequester* pRequester : requesters)
        CancelAndFree(pRequester);
}

void RunDeferredContainerCancels()
{
    std::vector<ContainerRequester*> cancels;
    {
        Requests& requests = GetRequests();
        std::lock_guard<std::mutex> lock(requests.mLock);
        cancels.swap(requests.mDeferredCancels);
    }
    for (ContainerRequester* pRequester : cancels)
        CancelAndFree(pRequester);
}
