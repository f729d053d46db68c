// The sound layer's system on the audio thread: its memory pool and file access through the
// engine, the master banks that choose event-system mode, and the event banks kept by owner.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Console.h"
#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/Thread.h"
#include "core/TlsfHeap.h"
#include "resources/ResourceRoots.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

namespace SoundSystemInternal::AudioThread
{
// Raised when the pool cannot serve a request or when the sound layer reports a failed allocation.
// It is atomic because the hooks may run on different threads.
std::atomic<bool> sAllocationFailed{false};

namespace
{
constexpr size_t kPoolBytes = 0x5000000; // 80 MiB

// Engine thread contexts lent to the layer's own threads, given back with the system.
struct ThreadContextList
{
    CriticalSection mLock;
    std::vector<ThreadContext*> mContexts;

    // A thread that already has a context is left alone and not recorded, so ReleaseAll gives back
    // only contexts acquired here. The pool hooks and the file hooks keep separate lists;
    // whichever hook runs first on a thread records it, and the other then finds a current
    // context.
    void EnsureForCallingThread()
    {
        if (ThreadContext::GetCurrent())
            return;
        if (ThreadContext::AcquireForExternalThread())
        {
            ScopedCriticalSection lock(mLock);
            mContexts.push_back(ThreadContext::GetCurrent());
        }
    }
    void ReleaseAll()
    {
        ScopedCriticalSection lock(mLock);
        for (ThreadContext* c : mContexts)
            ThreadContext::ReleaseExternal(c);
        mContexts.clear();
    }
};

// mLock guards the heap and both counters, since the heap is shared by all threads that allocate.
// The counters hold the heap's own block sizes, not the sizes asked for, so that a free subtracts
// exactly what its allocation added.
struct SoundPool
{
    CriticalSection mLock;
    void* mpMemory = nullptr;
    TlsfHeap* mpHeap = nullptr;
    int64_t mInUse = 0;
    int64_t mPeak = 0;
    ThreadContextList mThreads;
};
SoundPool sPool;
ThreadContextList sFileThreads;

void* PoolAlloc(uint32_t size, uint32_t, const char*)
{
    // Done before the pool lock is taken, because ReleasePool takes the list's lock while holding
    // the pool's. Taking them the other way round in a hook could deadlock.
    sPool.mThreads.EnsureForCallingThread();
    ScopedCriticalSection lock(sPool.mLock);
    void* block = sPool.mpHeap ? sPool.mpHeap->AllocateAligned(8, size) : nullptr;
    if (!block)
    {
        sAllocationFailed = true;
        return nullptr;
    }
    sPool.mInUse += int64_t(TlsfHeap::GetBlockSize(block));
    sPool.mPeak = std::max(sPool.mPeak, sPool.mInUse);
    return block;
}

void* PoolRealloc(void* block, uint32_t size, uint32_t, const char*)
{
    sPool.mThreads.EnsureForCallingThread();
    ScopedCriticalSection lock(sPool.mLock);
    if (!sPool.mpHeap)
        return nullptr;
    // The old size has to be read before Reallocate, which may move the block and leave the old
    // pointer dead. A null block counts as 0, so the call then works as a plain allocation.
    const int64_t old = block ? int64_t(TlsfHeap::GetBlockSize(block)) : 0;
    void* grown = sPool.mpHeap->Reallocate(block, size);
    if (!grown)
    {
        // On failure the counters stay as they were.
        sAllocationFailed = true;
        return nullptr;
    }
    // Only the difference is added: a block going from 64 to 160 bytes adds 96, and a shrinking
    // block subtracts.
    sPool.mInUse += int64_t(TlsfHeap::GetBlockSize(grown)) - old;
    sPool.mPeak = std::max(sPool.mPeak, sPool.mInUse);
    return grown;
}

void PoolFree(void* block, uint32_t, const char*)
{
    if (!block)
        return;
    sPool.mThreads.EnsureForCallingThread();
    ScopedCriticalSection lock(sPool.mLock);
    // Read the size while the block still belongs to the caller; after Free its header may be
    // reused.
    sPool.mInUse -= int64_t(TlsfHeap::GetBlockSize(block));
    if (sPool.mpHeap)
        sPool.mpHeap->Free(block);
}

// Can be called again while the pool exists and then changes nothing. A failure halfway undoes
// each step, so mpMemory stays null and a later call can start afresh.
bool CreatePool()
{
    ScopedCriticalSection lock(sPool.mLock);
    if (sPool.mpMemory)
        return true;
    sPool.mpMemory = Heap::Allocate(kPoolBytes, 32);
    if (!sPool.mpMemory)
        return false;
    sPool.mpHeap = new TlsfHeap();
    if (!sPool.mpHeap->Create(sPool.mpMemory, kPoolBytes))
    {
        delete sPool.mpHeap;
        sPool.mpHeap = nullptr;
        Heap::Free(sPool.mpMemory);
        sPool.mpMemory = nullptr;
        return false;
    }
    sPool.mInUse = 0;
    sPool.mPeak = 0;
    return true;
}

void ReleasePool()
{
    // The hooks are taken out of the sound layer first, so that it cannot call into a heap that is
    // about to be deleted. The studio system must already be released, since its memory lives in
    // this pool.
    HostAudio::Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0);
    ScopedCriticalSection lock(sPool.mLock);
    delete sPool.mpHeap;
    sPool.mpHeap = nullptr;
    Heap::Free(sPool.mpMemory);
    sPool.mpMemory = nullptr;
    // The peak is kept, so it can still be read after shutdown; the next CreatePool resets it.
    sPool.mInUse = 0;
    sPool.mThreads.ReleaseAll();
}

// ---- file hooks ----

struct FileHandle
{
    // Owns the open stream from FileOpen until FileClose deletes the handle.
    Ptr<DataStream> mpStream;
    uint32_t mPosition = 0;
};

// Names are not file names but the two hexadecimal checksums written by BankPath, such as
// "1a2b/ff03": the location, then the file in it. Every failure here is answered with
// kErrFileNotFound.
HostAudio::Result FileOpen(const char* name, uint32_t* fileSize, void** handle, void*)
{
    sFileThreads.EnsureForCallingThread();
    const char* slash = name ? std::strchr(name, '/') : nullptr;
    // Rules out a missing name, a name without a slash, and one with nothing before or after it.
    if (!slash || slash == name || slash[1] == 0)
        return HostAudio::kErrFileNotFound;
    char* end = nullptr;
    const uint64_t location = std::strtoull(name, &end, 16);
    // The number must reach exactly to the slash. An ordinary path such as "sounds/x" stops at its
    // first letter that is not a hexadecimal digit and is refused.
    if (end != slash)
        return HostAudio::kErrFileNotFound;
    const uint64_t file = std::strtoull(slash + 1, &end, 16);
    if (*end != 0)
        return HostAudio::kErrFileNotFound;
    Ptr<ResourceConcreteLocation> where = ResourceConcreteLocation::Find(Symbol(location));
    if (!where)
        return HostAudio::kErrFileNotFound;
    Ptr<DataStream> stream = where->OpenStream(Symbol(file), eResourceStream_Read, 0);
    if (!stream)
        return HostAudio::kErrFileNotFound;
    auto* h = new FileHandle();
    h->mpStream = stream;
    *fileSize = uint32_t(stream->GetSize());
    *handle = h;
    return HostAudio::kOk;
}

HostAudio::Result FileClose(void* handle, void*)
{
    delete static_cast<FileHandle*>(handle);
    return HostAudio::kOk;
}

HostAudio::Result FileRead(void* handle, void* buffer, uint32_t size, uint32_t* bytesRead, void*)
{
    sFileThreads.EnsureForCallingThread();
    auto* h = static_cast<FileHandle*>(handle);
    const uint32_t start = h->mPosition;
    h->mPosition += size;
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = size;
    op.mOffset = start;
    // The offset travels with the operation, so the read depends on the handle's position and not
    // on a position inside the stream.
    if (!h->mpStream->Read(op))
    {
        *bytesRead = 0;
        return HostAudio::kErrBadFile;
    }
    *bytesRead = op.mCompleted;
    // A short read still delivers its bytes: asking for 4096 with 1000 left reports 1000 bytes
    // together with end of file.
    return op.mCompleted < size ? HostAudio::kErrEndOfFile : HostAudio::kOk;
}

// Only records the position; the stream is touched by the next read, which is where a position
// past the end shows up.
HostAudio::Result FileSeek(void* handle, uint32_t position, void*)
{
    static_cast<FileHandle*>(handle)->mPosition = position;
    return HostAudio::kOk;
}

// When the device list changes or a device is lost, output moves to driver 0. With no driver left
// the selection is not touched, and a later list change gets another chance.
HostAudio::Result SelectOutputDriver(HostAudio::System* system, uint32_t type, void*, void*, void*)
{
    if (type == HostAudio::kSystemCallbackDeviceListChanged || type == HostAudio::kSystemCallbackDeviceLost)
    {
        int32_t count = 0;
        system->getNumDrivers(&count);
        if (count > 0)
            system->setDriver(0);
    }
    else if (type == HostAudio::kSystemCallbackMemoryAllocationFailed)
        sAllocationFailed = true;
    return HostAudio::kOk;
}

// All dialog banks are requested under this one owner, so a single unload drops the dialog's claim
// however many loads came before it, while other owners keep theirs.
const Symbol kDialogOwner("__INTERNAL__DIALOG__");

} // namespace

int64_t GetSoundPoolUse()
{
    ScopedCriticalSection lock(sPool.mLock);
    return sPool.mInUse;
}
int64_t GetSoundPoolPeak()
{
    ScopedCriticalSection lock(sPool.mLock);
    return sPool.mPeak;
}

bool SoundPoolExists()
{
    ScopedCriticalSection lock(sPool.mLock);
    return sPool.mpMemory != nullptr;
}

// Writes the form that FileOpen reads back, so the two must change together. Two 64-bit values
// need at most 16 digits each, so with the slash and the terminator 34 of the 48 bytes are used.
String BankPath(Symbol location, Symbol file)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%" PRIx64 "/%" PRIx64, location.GetCRC(), file.GetCRC());
    return String(text);
}

// A failure after the pool exists leaves the pool, and the studio system if it was made, in place;
// ReleaseStudioSystem takes them down again.
bool CreateStudioSystem(Context& context)
{
    if (!CreatePool())
        return false;
    // Must come before the system is created, so that its very first allocations already use the
    // pool and are later freed to the same place.
    HostAudio::Memory_Initialize(nullptr, 0, PoolAlloc, PoolRealloc, PoolFree, 0xFFFFFFFFu);
    HostAudio::Studio::System* studio = nullptr;
    if (HostAudio::Studio::System::create(&studio, HostAudio::kHeaderVersion) != HostAudio::kOk || !studio)
        return false;
    context.mpStudioSystem = studio;
    HostAudio::System* low = nullptr;
    if (studio->getLowLevelSystem(&low) != HostAudio::kOk || !low)
        return false;
    context.mpLowLevelSystem = low;
    // The file hooks go in before initialize and before any bank is loaded, because bank names
    // only make sense to FileOpen.
    low->setFileSystem(FileOpen, FileClose, FileRead, FileSeek, nullptr, nullptr, -1);
    low->setCallback(SelectOutputDriver, 7);
    uint32_t version = 0;
    low->getVersion(&version);
    int32_t rate = 0, speakerMode = 0, raw = 0;
    // The current format is read so that the sample rate and raw speaker count can be passed back
    // unchanged; only the speaker mode is replaced.
    low->getSoftwareFormat(&rate, &speakerMode, &raw);
    low->setSoftwareFormat(rate, 3, raw);
    return studio->initialize(128, 0, 4, nullptr) == HostAudio::kOk;
}

void ReleaseStudioSystem(Context& context)
{
    // Releasing the studio system comes first because it still frees memory and may close files
    // through the hooks. The low-level system was obtained from it and is not released separately;
    // the bank pointers are merely dropped.
    if (context.mpStudioSystem)
        context.mpStudioSystem->release();
    context.mpStudioSystem = nullptr;
    context.mpLowLevelSystem = nullptr;
    context.mpMasterBank = nullptr;
    context.mpStringsBank = nullptr;
    // The lent contexts go back only now, when the system whose threads used them is gone.
    sFileThreads.ReleaseAll();
    ReleasePool();
}

void FindMasterBankLocations(Symbol& master, Symbol& strings)
{
    // Cleared first, so that a bank that is not found leaves an empty symbol, which
    // LoadMasterBanks tests for.
    master = Symbol();
    strings = Symbol();
    // Each is looked for on its own, so that a pair missing one half can say which.
    if (Ptr<ResourceConcreteLocation> m = LocateResource(Symbol("Master Bank.bank")))
        master = m->GetName();
    if (Ptr<ResourceConcreteLocation> s = LocateResource(Symbol("Master Bank.strings.bank")))
        strings = s->GetName();
}

namespace
{
// The first cases match the file hooks: a name that FileOpen cannot resolve is kErrFileNotFound, a
// failed stream read is kErrBadFile and a short one kErrEndOfFile.
const char* BankFailure(HostAudio::Result result)
{
    switch (result)
    {
    case HostAudio::kErrFileNotFound:
        return "the file cannot be opened";
    case HostAudio::kErrBadFile:
    case HostAudio::kErrFormat:
        return "the file is damaged or not a bank";
    case HostAudio::kErrEndOfFile:
        return "the file ends early";
    case HostAudio::kErrMemory:
        return "out of sound memory";
    default:
        return "the sound layer refused it";
    }
}

// Loads one of the pair; a failure says which file and why.
HostAudio::Studio::Bank* LoadMasterBank(Context& context, Symbol location, const char* file)
{
    HostAudio::Studio::Bank* bank = nullptr;
    const HostAudio::Result result = context.mpStudioSystem->loadBankFile(BankPath(location, Symbol(file)).c_str(), 0, &bank);
    if (result == HostAudio::kOk && bank)
        return bank;
    ConsoleLogf(1, "Sound", "\"%s\" could not be loaded (%s, code %d): sound events are off\n", file,
                BankFailure(result), static_cast<int>(result));
    return nullptr;
}
} // namespace

// Loads both banks or neither. The context gets its pointers only after both have succeeded, so it
// never holds half a pair from this call.
bool LoadMasterBanks(Context& context, Symbol masterLocation, Symbol stringsLocation)
{
    if (!context.mpStudioSystem)
        return false;
    if (masterLocation.IsEmpty() && stringsLocation.IsEmpty())
    {
        // A game may have no event sounds at all: not a failure.
        ConsoleLogf(2, "Sound", "No \"Master Bank.bank\" in the game data: sound events are off\n");
        return false;
    }
    if (masterLocation.IsEmpty() || stringsLocation.IsEmpty())
    {
        ConsoleLogf(1, "Sound", "\"%s\" is missing from the game data: sound events are off\n",
                    masterLocation.IsEmpty() ? "Master Bank.bank" : "Master Bank.strings.bank");
        return false;
    }
    HostAudio::Studio::Bank* master = LoadMasterBank(context, masterLocation, "Master Bank.bank");
    if (!master)
        return false;
    HostAudio::Studio::Bank* strings = LoadMasterBank(context, stringsLocation, "Master Bank.strings.bank");
    if (!strings)
    {
        // The master bank alone is of no use here, and no pointer to it would remain, so it is
        // unloaded at once.
        master->unload();
        return false;
    }
    context.mpMasterBank = master;
    context.mpStringsBank = strings;
    return true;
}

// Unloads the sound data but keeps the studio system, the channel objects and the bank requests,
// from which RestartAudioAfterShutdown rebuilds. The order runs from users to providers: channels
// stop first, then sounds and event banks go, then the buses, and the master pair last.
void ShutdownAudioTemporarily(Context& context)
{
    for (auto& [id, channel] : context.mChannels)
        channel->Suspend();
    context.mSoundData.ReleaseAllSounds();
    context.mSoundData.UnloadBanks();
    TearDownBusesForShutdown(context);
    if (context.mpStringsBank)
        context.mpStringsBank->unload();
    if (context.mpMasterBank)
        context.mpMasterBank->unload();
    context.mpStringsBank = nullptr;
    context.mpMasterBank = nullptr;
    context.mbTemporarilyShutDown = true;
}

void RestartAudioAfterShutdown(Context& context)
{
    context.mbTemporarilyShutDown = false;
    // The locations were kept in the context, so the resource search is not repeated. Event banks,
    // the path table and the buses follow in that order, the reverse of the shutdown.
    if (context.mbEventSystem)
        LoadMasterBanks(context, context.mMasterBankLocation, context.mStringsBankLocation);
    context.mSoundData.ReloadBanks();
    BuildGuidPathTable(context);
    // The channels come back into the buses.
    RebuildBuses(context);
    for (auto& [id, channel] : context.mChannels)
        channel->Resume();
}

// ---- bank requests ----

void SoundDataStore::AddBankRequest(const SoundDataKey& key, Symbol owner)
{
    // Creates the record if the key is new. Nothing is loaded here: UpdateBanks does the work
    // later, so requests made in between are settled together.
    mBanks[key].mOwners.insert(owner);
    mbBankRequestsChanged = true;
}

void SoundDataStore::RemoveBankRequest(const SoundDataKey& key, Symbol owner)
{
    // find is used because indexing would create an ownerless record for an unknown key.
    auto it = mBanks.find(key);
    if (it == mBanks.end())
        return;
    it->second.mOwners.erase(owner);
    mbBankRequestsChanged = true;
}

void SoundDataStore::RemoveBankRequestByName(Symbol name, Symbol owner)
{
    // Without a location the full key cannot be formed, so the map is scanned for the file name,
    // ending at the first record that has it.
    for (auto& [key, record] : mBanks)
        if (key.mFile == name)
        {
            record.mOwners.erase(owner);
            mbBankRequestsChanged = true;
            return;
        }
}

void SoundDataStore::RemoveBankRequestEverywhere(Symbol owner)
{
    for (auto& [key, record] : mBanks)
        record.mOwners.erase(owner);
    mbBankRequestsChanged = true;
}

// Brings the loaded banks in line with the requests: ownerless records are unloaded and erased,
// then records without a valid bank are loaded. A bank released by one owner and requested by
// another before this runs keeps its record and is not reloaded.
void SoundDataStore::UpdateBanks()
{
    if (!mbBankRequestsChanged)
        return;
    mbBankRequestsChanged = false;
    const size_t before = mBanks.size();
    for (auto it = mBanks.begin(); it != mBanks.end();)
    {
        if (it->second.mOwners.empty())
        {
            if (it->second.mpBank && it->second.mpBank->isValid())
                it->second.mpBank->unload();
            // erase returns the next iterator; advancing the erased one would be undefined.
            it = mBanks.erase(it);
        }
        else
            ++it;
    }
    // This pass only removes records, so a different size means that at least one bank went and
    // the names taken from it are stale.
    if (mBanks.size() != before)
        mbNameTablesOutdated = true;
    HostAudio::Studio::System* studio = mpContext->mpStudioSystem;
    if (!studio)
        return;
    for (auto& [key, record] : mBanks)
    {
        // A record whose load failed stays without a bank and is tried again when the requests
        // next change, not on every call.
        if (record.mpBank && record.mpBank->isValid())
            continue;
        HostAudio::Studio::Bank* bank = nullptr;
        if (studio->loadBankFile(BankPath(key.mLocation, key.mFile).c_str(), 0, &bank) == HostAudio::kOk && bank)
        {
            record.mpBank = bank;
            mbNameTablesOutdated = true;
        }
    }
}

// Drops the banks but keeps the records and their owners, so that ReloadBanks knows what to bring
// back. Clearing the pointer is what marks a record for reloading.
void SoundDataStore::UnloadBanks()
{
    for (auto& [key, record] : mBanks)
    {
        if (record.mpBank && record.mpBank->isValid())
            record.mpBank->unload();
        record.mpBank = nullptr;
    }
}

void SoundDataStore::ReloadBanks()
{
    HostAudio::Studio::System* studio = mpContext->mpStudioSystem;
    if (!studio)
        return;
    for (auto& [key, record] : mBanks)
        if (!record.mpBank)
            studio->loadBankFile(BankPath(key.mLocation, key.mFile).c_str(), 0, &record.mpBank);
}

void HandleLoadEventBank(void* context, const uint8_t* payload)
{
    const auto p = Read<BankRequestPayload>(payload);
    Ctx(context).mSoundData.AddBankRequest({p.mBank, p.mLocation, false}, p.mOwner);
}

void HandleUnloadEventBank(void* context, const uint8_t* payload)
{
    const auto p = Read<BankRequestPayload>(payload);
    SoundDataStore& store = Ctx(context).mSoundData;
    // The payload's empty fields choose the scope: bank and location name one record, a bank alone
    // is searched by name, and an empty bank withdraws the owner from all records.
    if (!p.mBank.IsEmpty() && !p.mLocation.IsEmpty())
        store.RemoveBankRequest({p.mBank, p.mLocation, false}, p.mOwner);
    else if (!p.mBank.IsEmpty())
        store.RemoveBankRequestByName(p.mBank, p.mOwner);
    else
        store.RemoveBankRequestEverywhere(p.mOwner);
}

void HandleLoadDialogSoundBank(void* context, const uint8_t* payload)
{
    const auto p = Read<SoundDataKeyPayload>(payload);
    Ctx(context).mSoundData.AddBankRequest({p.mFile, p.mLocation, false}, kDialogOwner);
}

void HandleUnloadDialogSoundBank(void* context, const uint8_t* payload)
{
    const auto p = Read<SoundDataKeyPayload>(payload);
    // The key must be built exactly as in the load handler, or the record will not be found.
    Ctx(context).mSoundData.RemoveBankRequest({p.mFile, p.mLocation, false}, kDialogOwner);
}
} // namespace SoundSystemInternal::AudioThread
