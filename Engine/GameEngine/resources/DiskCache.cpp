/*
 * Runs a queue of file copies as a small state machine stepped by Update. A request becomes an
 * entry that waits in the urgent or background list, is begun by StartEntry, advanced by
 * PollEntry, and then rests in the finished list until it is cancelled or the cache is destroyed.
 * Alongside, file records move between mInUse and mCached, and only those in mCached may be
 * deleted to make room. The lists have no lock, so calls must come from one thread; job
 * completions touch just the entry's two atomic counters.
 */
#include "resources/DiskCache.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ResourcePatchSet.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

DiskCache* sInstance = nullptr;
DiskCachePlatform sPlatform;

const char kChannel[] = "ResourceLocation";

void PlatformSleep(uint32_t ms)
{
    if (sPlatform.Sleep)
        sPlatform.Sleep(ms);
    else
        Thread::Sleep(ms);
}

void CommitStorage()
{
    if (sPlatform.CommitStorage)
        sPlatform.CommitStorage();
}

uint8_t* TakeBuffer()
{
    // Gives null rather than throwing when memory is short, which StartEntry checks. GiveBuffer
    // must pass the same alignment of 128, since aligned memory has to be freed by the matching
    // operator.
    return static_cast<uint8_t*>(::operator new(DiskCache::kBufferSize, std::align_val_t(128), std::nothrow));
}

void GiveBuffer(uint8_t* pBuffer)
{
    if (!pBuffer)
        return;
    ::operator delete(pBuffer, std::align_val_t(128));
}

Job* JobDone(void* pUserData, int32_t result)
{
    DiskCache::Entry* pEntry = static_cast<DiskCache::Entry*>(pUserData);
    // The failure is counted before the outstanding count drops, so a poll that sees no
    // outstanding jobs also sees the failure. After the drop the entry may be deleted, so nothing
    // may touch it from there on.
    if (result != eJobResult_Success)
        pEntry->mFailedJobs.fetch_add(1);
    pEntry->mOutstanding.fetch_sub(1);
    return nullptr;
}

Symbol NameSymbol(const String& text)
{
    return ResourceAddressRegistry::NameSymbol(text.c_str());
}

void UpdateHook()
{
    if (DiskCache* pCache = DiskCache::Get())
        pCache->Update();
}

} // namespace

void DiskCache::Create()
{
    // A second call keeps the existing instance and only sets the hooks again.
    if (!sInstance)
        sInstance = new DiskCache();
    SetResourcePatchSetDiskCacheHook(&UpdateHook);
    InstallContainerDiskCacheHooks();
}

void DiskCache::ReleaseLocation()
{
    if (sInstance)
        sInstance->mpLocation = nullptr;
}

void DiskCache::Destroy()
{
    SetResourcePatchSetDiskCacheHook(nullptr);
    // Must come before the delete: the cancels it runs reach the cache through Get, and they put
    // the containers back on their own sources.
    if (sInstance)
        RemoveContainerDiskCacheHooks();
    delete sInstance;
    sInstance = nullptr;
}

DiskCache* DiskCache::Get()
{
    return sInstance;
}

void DiskCache::SetPlatform(const DiskCachePlatform& platform)
{
    sPlatform = platform;
}

DiskCache::~DiskCache()
{
    for (std::list<Entry*>* pList : {&mUrgent, &mBackground, &mFinished})
    {
        // DestroyEntry waits for the entry's jobs, which still use its buffer and counters.
        // Requesters are not told here; Cancel is what restores their sources.
        for (Entry* pEntry : *pList)
            DestroyEntry(pEntry);
        pList->clear();
    }
    if (mpActive)
        DestroyEntry(mpActive);
    mpActive = nullptr;
    mCached.clear();
    mInUse.clear();
    mpLocation = nullptr;
}

String DiskCache::MakeName(uint64_t key, uint64_t size)
{
    char text[48];
    // The key is in hexadecimal and the size in decimal: key 0x1a2b with 4096 bytes gives
    // "1a2b_4096". The longest result, 16 digits, the underscore and 20 characters, fits the
    // buffer.
    std::snprintf(text, sizeof(text), "%llx_%lld", static_cast<unsigned long long>(key), static_cast<long long>(size));
    return String(text);
}

bool DiskCache::Request(DiskCacheRequester* pRequester, uint64_t key, const Ptr<DataStream>& source, bool urgent)
{
    Entry* pEntry = new Entry;
    pEntry->mpRequester = pRequester;
    pEntry->mKey = key;
    pEntry->mpSource = source;
    pEntry->mbUrgent = urgent;
    // The size is fixed now and becomes part of the file name, so a source that changes size gets
    // a different cache file. A null source counts as 0 bytes and cannot be copied later.
    pEntry->mSize = source ? source->GetSize() : 0;
    pEntry->mName = MakeName(key, pEntry->mSize);
    pEntry->mTempName = pEntry->mName + ".temp";
    bool found = false;
    for (auto it = mCached.begin(); it != mCached.end(); ++it)
    {
        if (it->mText == pEntry->mName)
        {
            // The record moves to the in-use list, out of MakeRoom's reach. Its size is already in
            // mTotalSize, so nothing is added.
            mInUse.splice(mInUse.end(), mCached, it);
            found = true;
            break;
        }
    }
    if (!found)
    {
        // The size is counted before the file exists. Requests made before the first Update land
        // here even if the file is on disk, and FirstUpdate then corrects the record.
        FileRecord record;
        record.mText = pEntry->mName;
        record.mName = NameSymbol(pEntry->mName);
        record.mSize = pEntry->mSize;
        mInUse.push_back(record);
        mTotalSize += record.mSize;
    }
    ResourceLogf(2, kChannel, "Disk cache request %s\n", pEntry->mName.c_str());
    (urgent ? mUrgent : mBackground).push_back(pEntry);
    return true;
}

bool DiskCache::IsQueued(DiskCacheRequester* pRequester)
{
    for (std::list<Entry*>* pList : {&mUrgent, &mBackground})
        for (Entry* pEntry : *pList)
            if (pEntry->mpRequester == pRequester)
                return true;
    return false;
}

bool DiskCache::IsPending(DiskCacheRequester* pRequester)
{
    return (mpActive && mpActive->mpRequester == pRequester) || IsQueued(pRequester);
}

bool DiskCache::Prioritise(DiskCacheRequester* pRequester)
{
    // Only a waiting background entry can be moved. One that is already being copied, or has
    // finished, gives false and carries on as it was.
    for (auto it = mBackground.begin(); it != mBackground.end(); ++it)
    {
        if ((*it)->mpRequester == pRequester)
        {
            (*it)->mbUrgent = true;
            mUrgent.splice(mUrgent.end(), mBackground, it);
            return true;
        }
    }
    return false;
}

const DiskCache::Entry* DiskCache::FindEntry(DiskCacheRequester* pRequester) const
{
    if (mpActive && mpActive->mpRequester == pRequester)
        return mpActive;
    for (const std::list<Entry*>* pList : {&mUrgent, &mBackground, &mFinished})
        for (const Entry* pEntry : *pList)
            if (pEntry->mpRequester == pRequester)
                return pEntry;
    return nullptr;
}

// Forgets the requester wherever its entries are, finished ones included, since a finished entry
// is what ties the requester to its local copy. The cached file itself stays on disk.
void DiskCache::Cancel(DiskCacheRequester* pRequester)
{
    std::list<Entry*> taken;
    for (std::list<Entry*>* pList : {&mBackground, &mUrgent, &mFinished})
    {
        for (auto it = pList->begin(); it != pList->end();)
        {
            // Taken before the splice, which moves the node into the other list and would lead the
            // loop there.
            auto next = std::next(it);
            if ((*it)->mpRequester == pRequester)
                taken.splice(taken.end(), *pList, it);
            it = next;
        }
    }
    if (mpActive && mpActive->mpRequester == pRequester)
    {
        taken.push_back(mpActive);
        mpActive = nullptr;
    }
    for (Entry* pEntry : taken)
    {
        // The jobs must end before the entry goes, as they read into and write from its buffer.
        ReleaseJobs(pEntry);
        pRequester->RestoreSourceStream();
        for (auto it = mInUse.begin(); it != mInUse.end(); ++it)
        {
            if (it->mText == pEntry->mName)
            {
                ResourceLogf(2, kChannel, "Disk cache release %s\n", it->mText.c_str());
                // The file becomes a candidate for deletion again, and mTotalSize stays the same
                // because the file is still counted.
                mCached.splice(mCached.end(), mInUse, it);
                break;
            }
        }
        DestroyEntry(pEntry);
    }
}

void DiskCache::DestroyEntry(Entry* pEntry)
{
    ReleaseJobs(pEntry);
    delete pEntry;
}

bool DiskCache::FirstUpdate()
{
    // Until this location is found, Update starts no copies and requests simply stay queued.
    mpLocation = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<DiskCache>/"));
    if (!mpLocation)
        return false;
    ResourceNameSet names;
    mpLocation->GetResourceNames(names, nullptr);
    for (const String& name : names)
    {
        Symbol symbol = NameSymbol(name);
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".temp") == 0)
        {
            // A copy that never finished.
            mpLocation->DeleteResource(symbol);
            continue;
        }
        ResourceLocationInfo info;
        if (!mpLocation->GetResourceInfo(symbol, info))
            continue;
        bool inUse = false;
        for (FileRecord& record : mInUse)
        {
            if (record.mText == name)
            {
                // Swaps the size assumed at the request for the one on disk: a record of 1000
                // bytes whose file holds 400 lowers the total by 600.
                mTotalSize = mTotalSize + info.mSize - record.mSize;
                record.mSize = info.mSize;
                inUse = true;
                break;
            }
        }
        if (!inUse)
        {
            FileRecord record;
            record.mText = name;
            record.mName = symbol;
            record.mSize = info.mSize;
            mCached.push_back(record);
            mTotalSize += info.mSize;
        }
    }
    return true;
}

void DiskCache::Update()
{
    // Done first, and even without a location, so that entries of containers that have gone are
    // removed before any of them could be started or polled.
    RunDeferredContainerCancels();
    if (!mpLocation && !FirstUpdate())
        return;
    // Urgent copies block: each one runs to its end inside this call, sleeping 1 ms between polls.
    while (!mUrgent.empty())
    {
        Entry* pEntry = mUrgent.front();
        mUrgent.pop_front();
        if (StartEntry(pEntry))
        {
            while (PollEntry(pEntry))
                PlatformSleep(1);
        }
        mFinished.push_back(pEntry);
    }
    // A finished background copy frees its place here, so the loop below can begin the next one in
    // the same call.
    if (mpActive && !PollEntry(mpActive))
    {
        mFinished.push_back(mpActive);
        mpActive = nullptr;
    }
    // Entries that end at once, because they were already cached or could not start, do not use up
    // the frame; the loop goes on until one copy is running or the list is empty.
    while (!mpActive && !mBackground.empty())
    {
        Entry* pEntry = mBackground.front();
        mBackground.pop_front();
        if (StartEntry(pEntry))
            mpActive = pEntry;
        else
            mFinished.push_back(pEntry);
    }
}

// Opens the local copy and gives it to the requester. A file whose size is not the source's
// (cut short, or written by an older build past the end) is never handed over.
bool DiskCache::HandOver(Entry* pEntry)
{
    Symbol name = NameSymbol(pEntry->mName);
    Ptr<DataStream> local = mpLocation->OpenStream(name, eResourceStream_Read, 0);
    if (!local)
        return false;
    if (local->GetSize() != pEntry->mSize)
    {
        // Lets go of the stream before returning, as StartEntry goes on to delete the file.
        local = nullptr;
        ResourceLogf(1, kChannel, "Disk cache file %s has the wrong size\n", pEntry->mName.c_str());
        return false;
    }
    if (!pEntry->mpRequester || !pEntry->mpRequester->AcceptCachedStream(local))
        return false;
    pEntry->mState = 2;
    return true;
}

void DiskCache::Watch(Entry* pEntry, const JobHandle& job)
{
    JobScheduler* pScheduler = JobScheduler::Get();
    if (pScheduler)
        pScheduler->WhenAllDone(job, &JobDone, pEntry);
    else
        JobDone(pEntry, JobScheduler::GetResult(job));
}

bool DiskCache::StartRead(Entry* pEntry, uint64_t offset, uint32_t half)
{
    // The offset must be below the size, or the subtraction wraps; both callers check this.
    uint64_t left = pEntry->mSize - offset;
    DataStreamOp op;
    op.mpBuffer = pEntry->mpBuffer + half;
    op.mSize = static_cast<uint32_t>(left < kChunkSize ? left : kChunkSize);
    op.mOffset = offset;
    // Raised before the job starts, because its completion may run before Watch returns. An empty
    // handle means no completion will come, so the count is taken back.
    pEntry->mOutstanding.fetch_add(1);
    pEntry->mReadJob = pEntry->mpSource->AsyncRead(op);
    if (pEntry->mReadJob.IsEmpty())
    {
        pEntry->mOutstanding.fetch_sub(1);
        return false;
    }
    Watch(pEntry, pEntry->mReadJob);
    return true;
}

bool DiskCache::StartEntry(Entry* pEntry)
{
    // False does not mean failure here: mState is 2 when the existing file was accepted.
    if (HandOver(pEntry))
        return false; // already cached
    Symbol name = NameSymbol(pEntry->mName);
    if (mpLocation->HasResource(name))
    {
        // A file of this name that cannot be used is replaced by a fresh copy.
        mpLocation->DeleteResource(name);
    }
    uint64_t freeSpace = sPlatform.GetFreeDiskSpace ? sPlatform.GetFreeDiskSpace() : 0;
    // Asks for half as much again as the file needs: 1,000,000 bytes need 1,500,000, so with
    // 1,200,000 free, MakeRoom is asked for 300,000. Without a figure from the platform the free
    // space counts as 0 and the whole need is asked for.
    uint64_t need = pEntry->mSize * 3 / 2;
    if (freeSpace < need)
        MakeRoom(need - freeSpace);
    // Written under the temporary name, so a copy cut short is never found under the final one;
    // FirstUpdate deletes such leftovers.
    pEntry->mpWriteStream = mpLocation->CreateStream(pEntry->mTempName, eResourceStream_Write);
    if (!pEntry->mpWriteStream || !pEntry->mpSource)
    {
        pEntry->mpWriteStream = nullptr;
        ++mFailedEntries;
        return false;
    }
    pEntry->mWriteOffset = 0;
    pEntry->mHalf = 0;
    pEntry->mpBuffer = TakeBuffer();
    // An empty source needs no read: the first poll finds nothing left to write and completes the
    // file.
    if (!pEntry->mpBuffer || (pEntry->mSize > 0 && !StartRead(pEntry, 0, 0)))
    {
        ReleaseJobs(pEntry);
        ++mFailedEntries;
        return false;
    }
    pEntry->mState = 1;
    return true;
}

// Moves a copy one step and returns true while it is still running. Each step writes the half just
// read and reads the next chunk into the other half. For 1,200,000 bytes the writes are 524288,
// 524288 and 151424 bytes, and one more poll, after the last write has ended, completes the copy.
bool DiskCache::PollEntry(Entry* pEntry)
{
    if (pEntry->mState != 1)
        return false;
    // Both the write and the read of a step must end before the halves change roles, or a read
    // would overwrite bytes still being written.
    if (pEntry->mOutstanding.load() > 0)
    {
        ++pEntry->mBusyPolls;
        return true;
    }
    if (pEntry->mFailedJobs.load() > 0)
    {
        pEntry->mState = 0;
    }
    else if (pEntry->mWriteOffset < pEntry->mSize)
    {
        // Only the bytes the chunk holds: a whole half would leave stale bytes past the end.
        uint64_t left = pEntry->mSize - pEntry->mWriteOffset;
        DataStreamOp op;
        op.mpBuffer = pEntry->mpBuffer + pEntry->mHalf;
        op.mSize = static_cast<uint32_t>(left < kChunkSize ? left : kChunkSize);
        op.mOffset = pEntry->mWriteOffset;
        pEntry->mOutstanding.fetch_add(1);
        pEntry->mWriteJob = pEntry->mpWriteStream->AsyncWrite(op);
        if (pEntry->mWriteJob.IsEmpty())
        {
            pEntry->mOutstanding.fetch_sub(1);
            pEntry->mState = 0;
        }
        else
        {
            Watch(pEntry, pEntry->mWriteJob);
            // Advances by a full chunk even after a short last one, so the offset can end past the
            // size; the tests therefore compare with < and >=.
            pEntry->mWriteOffset += kChunkSize;
            // mHalf is a byte offset into the buffer that flips between 0 and 524288.
            pEntry->mHalf ^= kChunkSize;
            if (pEntry->mWriteOffset < pEntry->mSize && !StartRead(pEntry, pEntry->mWriteOffset, pEntry->mHalf))
                pEntry->mState = 0;
        }
    }
    else
    {
        pEntry->mState = 0; // complete
    }
    ++pEntry->mPolls;
    if (pEntry->mState == 1)
        return true;

    // State 0 is set for success and failure alike, so the two are told apart here. A write or
    // read that could not start leaves the offset below the size, and a job that failed shows in
    // the counter.
    bool complete = pEntry->mWriteOffset >= pEntry->mSize && pEntry->mFailedJobs.load() == 0;
    // Drops the write stream before the rename, and waits for a write still running when the
    // following read could not start.
    ReleaseJobs(pEntry);
    if (complete)
    {
        if (mpLocation->RenameResource(NameSymbol(pEntry->mTempName), pEntry->mName))
        {
            CommitStorage();
            ResourceLogf(2, kChannel, "Disk cache wrote %s\n", pEntry->mName.c_str());
            HandOver(pEntry);
        }
        else
        {
            ResourceLogf(1, kChannel, "Disk cache could not rename %s to %s\n", pEntry->mTempName.c_str(),
                         pEntry->mName.c_str());
        }
    }
    // Also counts a copy that was written in full but could not be renamed or was not accepted.
    if (pEntry->mState != 2)
        ++mFailedEntries;
    return false;
}

// May be called again on the same entry: the handles are then empty and the buffer null.
void DiskCache::ReleaseJobs(Entry* pEntry)
{
    JobScheduler* pScheduler = JobScheduler::Get();
    if (pScheduler)
    {
        if (!pEntry->mReadJob.IsEmpty())
            pScheduler->Wait(pEntry->mReadJob);
        if (!pEntry->mWriteJob.IsEmpty())
            pScheduler->Wait(pEntry->mWriteJob);
    }
    // The completion callbacks may still be on their way after the jobs are done.
    while (pEntry->mOutstanding.load() > 0)
        std::this_thread::yield();
    pEntry->mReadJob.Clear();
    pEntry->mWriteJob.Clear();
    GiveBuffer(pEntry->mpBuffer);
    pEntry->mpBuffer = nullptr;
    pEntry->mpWriteStream = nullptr;
    if (pEntry->mState == 1)
        pEntry->mState = 0;
}

bool DiskCache::MakeRoom(uint64_t bytes)
{
    if (bytes == 0)
        return false;
    uint64_t freed = 0;
    // Deletes the largest file first, which frees the space with few deletions, and may free more
    // than asked: for 300 bytes with files of 200 and 500, only the 500 goes. It stops short when
    // no unused file is left.
    while (freed < bytes && !mCached.empty())
    {
        auto largest = mCached.begin();
        for (auto it = mCached.begin(); it != mCached.end(); ++it)
            if (it->mSize > largest->mSize)
                largest = it;
        ResourceLogf(2, kChannel, "Disk cache delete %s\n", largest->mText.c_str());
        if (mpLocation)
            mpLocation->DeleteResource(largest->mName);
        mTotalSize -= largest->mSize;
        freed += largest->mSize;
        mCached.erase(largest);
    }
    CommitStorage();
    return freed > 0;
}
