/*
 * Keeps a list of the event-log files in the user folder with their sizes, and deletes from its
 * front when a new file would pass the limit. A save calls ReserveSpace first and CommitFile once
 * it has begun, so the used total follows the files. Uploaded names gather in a locked set, which
 * Update merges into the saved record at intervals. PurgeUploadedFiles later deletes what the
 * record lists and scans the folder anew. Until Initialize has opened the record the manager is
 * inactive, and these calls do nothing or return false.
 */
#include "save/EventLogFileManager.h"

#include <algorithm>
#include <cstring>

#include "core/JobScheduler.h"
#include "core/SystemTimer.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "save/EventStorage.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
EventLogFileManager* sManager = nullptr;
EventLogFileManager::Clock sClock = nullptr;

const char kFileListName[] = "elfdl.prop";
const Symbol kFileListKey("FileList");

double Now()
{
    if (sClock)
        return sClock();
    return double(SystemTimer::GetTicks()) * SystemTimer::GetSecondsPerTick();
}

bool EndsWith(const String& name, const char* suffix)
{
    // The length test comes first, so the pointer handed to memcmp cannot start before the name.
    const size_t n = name.size();
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(name.c_str() + n - m, suffix, m) == 0;
}

// Leaves out untouched when there is no set or no list under the key, so callers pass in an empty
// one.
void ReadFileList(PropertySet* set, Set<String>& out)
{
    Set<String> list;
    if (set && set->GetKeyValue(kFileListKey, list))
        out = list;
}
} // namespace

EventLogFileManager::EventLogFileManager() = default;

EventLogFileManager::~EventLogFileManager()
{
    if (mbActive)
    {
        // Names still waiting are written now, whatever the gate says, so their files are not
        // sent again by the next run.
        mLastFlush = -1e300;
        FlushUploadedNames();
        // The record's write is waited for here, before the handle to it is cleared below.
        if (PropertySet* set = mhFileList.GetObject())
            set->FinishPendingSave();
    }
    ScopedCriticalSection lock(mLock);
    mhFileList.Clear();
    mUploadedNames.clear();
    mpLocation = nullptr;
    mFiles.clear();
    if (sManager == this)
        sManager = nullptr;
}

EventLogFileManager* EventLogFileManager::Get()
{
    return sManager;
}

EventLogFileManager* EventLogFileManager::GetActive()
{
    return sManager && sManager->mbActive ? sManager : nullptr;
}

void EventLogFileManager::Create()
{
    if (!sManager)
        sManager = new EventLogFileManager();
}

void EventLogFileManager::Destroy()
{
    delete sManager;
    sManager = nullptr;
}

void EventLogFileManager::SetClock(Clock clock)
{
    sClock = clock;
}

// Repeated calls add prefixes to those already known. On the first call mbActive is still false,
// so no scan happens here; PurgeUploadedFiles then does the first one.
void EventLogFileManager::Initialize(int32_t limit, const std::vector<String>& prefixes, const String& currentBase)
{
    mLimit = limit;
    mpLocation = ResourceConcreteLocation::Find(Symbol("<User>/"));
    if (!mpLocation)
        return;
    for (const String& prefix : prefixes)
        mPrefixes.insert(prefix);
    mCurrentStoreFile = currentBase;
    mCurrentStoreFile += ".estore";
    if (mbActive)
        Rescan();
    if (OpenRecord())
        mbActive = true;
}

void EventLogFileManager::ReleaseForRestart()
{
    ScopedCriticalSection lock(mLock);
    mhFileList.Clear();
    mpLocation = nullptr;
}

bool EventLogFileManager::Reattach()
{
    if (!mbActive)
        return false;
    mpLocation = ResourceConcreteLocation::Find(Symbol("<User>/"));
    ScopedCriticalSection lock(mLock);
    return mpLocation && OpenRecord();
}

// Leaves mhFileList on a loaded record and returns whether that worked: a new empty one when the
// file does not exist, else the stored one.
bool EventLogFileManager::OpenRecord()
{
    ObjectCache* cache = ObjectCache::Get();
    if (!cache || !mpLocation)
        return false;
    const Symbol name = ResourceAddressRegistry::NameSymbol(kFileListName);
    const ResourceAddress address = ResourceAddressMakeChild(mpLocation->GetAddress(), name);
    if (!mpLocation->HasResource(name))
    {
        // No empty stand-in first: the save writes beside the name and renames once whole, so a
        // full disk leaves no file at all.
        auto* set = new PropertySet();
        mhFileList = cache->AddObject(address, set, GetMetaClassDescription<PropertySet>());
        set->SetKeyValue(kFileListKey, Set<String>());
        mhFileList.Save();
    }
    else
    {
        mhFileList = cache->FindOrCreateHandle(address, GetMetaClassDescription<PropertySet>());
        // The file is there but gave no object, so an empty list takes its place under the same
        // handle and is saved over it.
        if (!mhFileList.GetObject() && mhFileList.GetHandleObjectInfo())
        {
            auto* set = new PropertySet();
            mhFileList.GetHandleObjectInfo()->SetObject(set);
            set->SetKeyValue(kFileListKey, Set<String>());
            mhFileList.Save();
        }
    }
    return mhFileList.GetObject() != nullptr;
}

// Rebuilds the list and the used total from what is on disk, so sizes noted by CommitFile are
// replaced by real ones.
void EventLogFileManager::Rescan()
{
    mUsed = 0;
    mFiles.clear();
    if (!mpLocation)
        return;
    for (const String& prefix : mPrefixes)
        for (const char* extension : {"*.estore", "*.epage"})
        {
            String mask = prefix;
            mask += extension;
            ResourceNameSet names;
            mpLocation->GetResourceNames(names, &mask);
            for (const String& name : names)
            {
                Ptr<DataStream> stream = mpLocation->OpenStream(Symbol(name), eResourceStream_Read, 0);
                const uint64_t size = stream ? stream->GetSize() : 0;
                // Sizes are kept in 32 bits; a larger file counts as INT32_MAX.
                const int32_t size32 = size > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(size);
                mUsed += size32;
                mFiles.push_back({name, size32});
            }
        }
    // ReserveSpace deletes from the front, so this bytewise name order decides which files go
    // first; CommitFile then appends behind it.
    std::sort(mFiles.begin(), mFiles.end(),
              [](const FileEntry& a, const FileEntry& b) { return std::strcmp(a.mName.c_str(), b.mName.c_str()) < 0; });
}

bool EventLogFileManager::SaveRecord()
{
    return mhFileList.Save();
}

void EventLogFileManager::PurgeUploadedFiles()
{
    if (!mbActive || !mpLocation)
        return;
    {
        ScopedCriticalSection lock(mLock);
        if (PropertySet* set = mhFileList.GetObject())
        {
            Set<String> list;
            ReadFileList(set, list);
            for (const String& name : list)
            {
                const Symbol symbol(name);
                if (mpLocation->HasResource(symbol))
                    mpLocation->DeleteResource(symbol);
            }
            // The list is emptied once its files have been handled, so the next start does not go
            // through the same names again.
            set->SetKeyValue(kFileListKey, Set<String>());
            SaveRecord();
        }
    }
    Rescan();
}

// Deletes listed files until bytes more would fit, and returns whether they do. With a limit of
// 1000, 900 used and 300 wanted, deleting a 250-byte file leaves 650 + 300 = 950, which fits.
// Nothing is booked here; that is CommitFile's part.
bool EventLogFileManager::ReserveSpace(const String& fileName, int32_t bytes)
{
    if (!mbActive || !mpLocation)
        return false;
    // Added in 64 bits, because two large 32-bit sizes could overflow. The index moves on only
    // past a file that stays, since erasing brings the next one to i.
    for (size_t i = 0; i < mFiles.size() && int64_t(mUsed) + bytes > mLimit;)
    {
        const FileEntry& entry = mFiles[i];
        // The file about to be written and the current store are never deleted to make room.
        if (entry.mName == fileName || entry.mName == mCurrentStoreFile)
        {
            ++i;
            continue;
        }
        if (EndsWith(entry.mName, ".epage"))
        {
            // A page still being written is waited for, not cut off.
            if (ObjectCache* cache = ObjectCache::Get())
            {
                HandleBase handle = cache->FindHandle(ResourceAddressMakeChild(mpLocation->GetAddress(), Symbol(entry.mName)));
                if (handle.IsLoaded() && handle.GetTypeDescription() == GetMetaClassDescription<EventStoragePage>())
                    static_cast<EventStoragePage*>(handle.GetObject())->FinishPendingSave();
            }
        }
        if (mpLocation->DeleteResource(Symbol(entry.mName)))
        {
            // The size is taken off before the erase, because entry refers into mFiles.
            mUsed -= entry.mSize;
            mFiles.erase(mFiles.begin() + std::ptrdiff_t(i));
        }
        else
            ++i;
    }
    return int64_t(mUsed) + bytes <= mLimit;
}

bool EventLogFileManager::CommitFile(const String& fileName, int32_t bytes)
{
    if (!mbActive)
        return false;
    for (size_t i = 0; i < mFiles.size(); ++i)
        if (mFiles[i].mName == fileName)
        {
            // Only the difference is booked: a file growing from 100 to 140 bytes adds 40. Its
            // entry moves to the end, so it is among the last to be deleted.
            mUsed += bytes - mFiles[i].mSize;
            mFiles.erase(mFiles.begin() + std::ptrdiff_t(i));
            mFiles.push_back({fileName, bytes});
            return true;
        }
    mUsed += bytes;
    mFiles.push_back({fileName, bytes});
    return true;
}

void EventLogFileManager::AddUploadedName(const String& fileName)
{
    ScopedCriticalSection lock(mLock);
    mUploadedNames.insert(fileName);
}

int32_t EventLogFileManager::GetWaitingUploadedCount()
{
    ScopedCriticalSection lock(mLock);
    return int32_t(mUploadedNames.size());
}

void EventLogFileManager::Update()
{
    if (mbActive)
        FlushUploadedNames();
}

// Merges the waiting names into the stored list, so names recorded earlier are kept. When the gate
// is closed or the record is not loaded, it returns with the names still waiting for a later
// Update.
void EventLogFileManager::FlushUploadedNames()
{
    ScopedCriticalSection lock(mLock);
    if (mUploadedNames.empty())
        return;
    // The gate measures from the last write, so names arriving later are written within 30 s.
    const double now = Now();
    if (now - mLastFlush <= kFlushIntervalSeconds)
        return;
    PropertySet* set = mhFileList.GetObject();
    if (!set)
        return;
    Set<String> list;
    ReadFileList(set, list);
    for (const String& name : mUploadedNames)
        list.insert(name);
    // Cleared only after the names are in list, under the same lock AddUploadedName takes, so none
    // can slip in between and be lost.
    mUploadedNames.clear();
    set->SetKeyValue(kFileListKey, list);
    SaveRecord();
    mLastFlush = now;
}
