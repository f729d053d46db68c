/*
 * Mirrors named sets of files from a server into local folders, each set described by a manifest
 * of names, sizes and MD5 digests. A request is queued, started by Manager::Update, and refreshed
 * on a pool worker, which fetches the manifest and puts missing content in a shared temp folder
 * under its digest. A later Update sees the done flag, moves the content into the set's folder,
 * verifies it and posts the script completion. State 1 means that a folder matches its manifest;
 * other states make the next refresh fetch the manifest unconditionally. Mounting has to come
 * first, as it creates the data, temp and meta locations the rest relies on.
 */
#include "online/SyncFs.h"

#include <cstdint>
#include <cstdio>

#include "core/Md5.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "online/HttpClientService.h"
#include "online/ServiceHeaders.h"
#include "online/SyncNameRules.h"
#include "platform/EngineLife.h"
#include "platform/KRPlatform.h"
#include "resources/Handle.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceDirectory.h"
#include "script/ResourceFramer.h"
#include "script/ScriptReferences.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"

META_DESCRIBE(SyncFs::FileSystem*)
{
    b.Name("SyncFs::FileSystem*");
    b.Lifecycle(nullptr);
}

namespace SyncFs
{
namespace
{
// One flag serves every request. The worker sees it through the download progress callback, so
// raising it takes effect while a transfer is reporting.
std::atomic<bool> sCancel{false};

String MetaName(const String& name) { return name + ".json"; }
String UpdatedName(const String& name) { return name + ".updated.json"; }

Symbol LocationSymbol(const char* text)
{
    ResourceAddressRegistry::RecordNameText(Symbol(text), text);
    return Symbol(text);
}

// Places one file within the whole transfer: mDone is the bytes of the manifest entries before it,
// mLength its own size and mTotal the size of the whole manifest.
struct ProgressContext
{
    String mCallback;
    uint64_t mDone = 0;
    uint64_t mLength = 0;
    int64_t mTotal = 0;
};

// Returning true asks the download to stop, so the cancel flag is the result on both paths.
// Without a known size or a callback name there is nothing to report, but cancelling still works.
bool DownloadProgress(void* userData, int64_t received, int64_t expected)
{
    const auto* pContext = static_cast<const ProgressContext*>(userData);
    if (expected == 0 || pContext->mCallback.empty())
        return sCancel.load();
    // Counts back from the end of the file, so the position is right even if expected covers only
    // the rest of it. With mDone 300, mLength 200, expected 120 and received 20, the position is
    // 300 + 200 - 100 = 400; of a total of 1000 that is 0.4.
    const int64_t position = int64_t(pContext->mDone) + int64_t(pContext->mLength) - (expected - received);
    float fraction = pContext->mTotal > 0 ? float(double(position) / double(pContext->mTotal)) : 1.0f;
    if (fraction < 0.0f)
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    // The script gets the low 32 bits of both byte counts, while the fraction comes from the full
    // 64-bit values.
    const int32_t low = int32_t(uint32_t(uint64_t(position)));
    const int32_t total = int32_t(uint32_t(uint64_t(pContext->mTotal)));
    auto* pCall = new QueuedScriptCall(pContext->mCallback);
    pCall->AddArgument(&fraction, GetMetaClassDescription<float>());
    pCall->AddArgument(&low, GetMetaClassDescription<int32_t>());
    pCall->AddArgument(&total, GetMetaClassDescription<int32_t>());
    PostScriptCall(pCall);
    return sCancel.load();
}

// An empty configured address counts as not set, so the built-in one stays in use.
String ServiceBase()
{
    String base = kDefaultServiceBaseUrl;
    if (PropertySet* prefs = GameEngine::GetPrefsSet())
    {
        String configured;
        if (prefs->GetKeyValue(Symbol("Kestrune API URL"), configured, true) && !configured.empty())
            base = configured;
    }
    return base;
}

// The script's completion of a request: (success, the file system's last error); the name is
// emptied, so it answers once.
void PostCompletion(String& completion, bool success, const FileSystem* pFileSystem)
{
    if (completion.empty())
        return;
    auto* pCall = new QueuedScriptCall(completion);
    const String error = pFileSystem ? pFileSystem->GetLastError() : String();
    pCall->AddArgument(&success, GetMetaClassDescription<bool>());
    pCall->AddArgument(&error, GetMetaClassDescription<String>());
    PostScriptCall(pCall);
    completion.clear();
}
} // namespace

void SetCancel(bool cancel) { sCancel = cancel; }
bool IsCancelled() { return sCancel.load(); }

// Gives 32 lower-case hexadecimal digits, or the empty text when the location is null or the
// stream does not open. An empty file still has a digest, so callers can tell it from an
// unreadable one.
String ComputeFileMd5(const Ptr<ResourceConcreteLocation>& location, const Symbol& name)
{
    Ptr<DataStream> stream = location ? location->OpenStream(name, eResourceStream_Read, 0) : Ptr<DataStream>();
    if (!stream)
        return String();
    const uint64_t size = stream->GetSize();
    Md5Context context;
    Md5Init(&context);
    uint8_t block[1024];
    for (uint64_t done = 0; done < size;)
    {
        DataStreamOp op;
        op.mpBuffer = block;
        // The last block is cut to what is left: 2500 bytes are read as 1024, 1024 and 452. The
        // offset advances by the bytes really read, so a short read is continued from where it
        // stopped.
        op.mSize = uint32_t(size - done < sizeof(block) ? size - done : sizeof(block));
        op.mOffset = done;
        if (!stream->Read(op) || op.mCompleted == 0)
            break;
        Md5Update(&context, block, op.mCompleted);
        done += op.mCompleted;
    }
    uint8_t digest[16];
    Md5Final(digest, &context);
    char text[33];
    // Each write puts two digits and a terminator at 2 * i, and the next one overwrites that
    // terminator. The last starts at 30 and ends at 32, which fills the 33 characters exactly.
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return String(text);
}

// Copies through streams, so source and target may be different locations. With deleteSource false
// it is a plain copy, which SwitchTo uses when several names share one content.
bool MoveResource(const Ptr<ResourceConcreteLocation>& src, const Symbol& srcName,
                  const Ptr<ResourceConcreteLocation>& dst, const String& dstName, bool deleteSource)
{
    if (!src || !dst)
        return false;
    Ptr<DataStream> source = src->OpenStream(srcName, eResourceStream_Read, 0);
    if (!source)
        return false;
    Ptr<DataStream> target = dst->CreateStream(dstName, eResourceStream_Write);
    if (!target)
        return false;
    const uint64_t size = source->GetSize();
    // A copy cut short is no copy: the source must not go.
    const bool copied = size == 0 || source->Copy(target, 0, 0, size) == size;
    // Both streams are released before anything is deleted, so that neither file is still held
    // open by this function when it is removed.
    target = nullptr;
    source = nullptr;
    if (!copied)
    {
        dst->DeleteResource(Symbol(dstName));
        return false;
    }
    if (deleteSource)
        src->DeleteResource(srcName);
    return true;
}

// Drops the cached object of that name, so the next use loads the new file. An object that is not
// loaded or may not be unloaded now is left alone.
void UnloadByName(const String& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache)
        return;
    HandleBase handle = pCache->FindHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator));
    if (handle.GetHandleObjectInfo() && handle.IsLoaded() && handle.CanUnload())
        pCache->UnloadHandle(handle);
}

void DeleteAndUnload(const Ptr<ResourceConcreteLocation>& location, const String& name)
{
    if (location && location->HasResource(Symbol(name)))
        location->DeleteResource(Symbol(name));
    UnloadByName(name);
}

// Manifest entries with the same digest are linked through mpNext. The head comes from a lookup by
// digest, and this search tells whether a given name is one of those sharing the content.
FileInfo* FindInChain(const String& name, FileInfo* head)
{
    for (FileInfo* p = head; p; p = p->mpNext)
        if (p->mName == name)
            return p;
    return nullptr;
}

// Restores what an earlier run left in the meta folder: the committed manifest and perhaps an
// updated one not yet committed. A text that does not parse is deleted, after its stream is
// released, so the set starts as if it had no such manifest. The closing size check gives a first,
// cheap state without reading any content.
FileSystem::FileSystem(ResourceDirectory* pDirectory, const Ptr<ResourceConcreteLocation>& location,
                       const String& name, Manager& manager)
    : mName(name), mpManager(&manager), mpDirectory(pDirectory), mpLocation(location)
{
    Ptr<ResourceConcreteLocation> meta = manager.GetMetaLocation();
    if (meta)
    {
        if (Ptr<DataStream> stream = meta->OpenStream(Symbol(MetaName(name)), eResourceStream_Read, 0))
        {
            if (mCurrent.Parse(*stream))
                mCurrent.mTag = manager.GetTag(name);
            else
            {
                stream = nullptr;
                meta->DeleteResource(Symbol(MetaName(name)));
            }
        }
        if (Ptr<DataStream> stream = meta->OpenStream(Symbol(UpdatedName(name)), eResourceStream_Read, 0))
            if (!mUpdated.Parse(*stream))
            {
                stream = nullptr;
                meta->DeleteResource(Symbol(UpdatedName(name)));
            }
    }
    CheckSizes();
}

FileSystem::~FileSystem()
{
    mpLocation = nullptr;
    mCurrent.Clear();
    mUpdated.Clear();
}

// Compares file count, total and each single size with the current manifest. It reads no content,
// so a changed file of equal size passes here and is caught only by Verify. Both early returns
// leave the state as it was.
bool FileSystem::CheckSizes()
{
    mBytes = 0;
    if (!mpLocation)
        return false;
    ResourceSymbolSet symbols;
    mpLocation->GetResourceSymbols(symbols, nullptr);
    Map<Symbol, uint64_t> sizes;
    for (const Symbol& s : symbols)
    {
        Ptr<DataStream> stream = mpLocation->OpenStream(s, eResourceStream_Read, 0);
        if (!stream)
            return false;
        const uint64_t size = stream->GetSize();
        mBytes += size;
        sizes[s] = size;
    }
    bool ok = mCurrent.mbLoaded && mCurrent.mTotal == uint32_t(mBytes) && mCurrent.mFiles.size() == symbols.size();
    for (const FileInfo* pInfo : mCurrent.mFiles)
    {
        if (!ok)
            break;
        auto it = sizes.find(Symbol(pInfo->mName));
        // A listed file that is not in the folder counts as size 0.
        ok = (it == sizes.end() ? 0 : it->second) == pInfo->mContentLength;
    }
    SetState(ok);
    return ok;
}

// Fills mMd5s, from resource name to digest, only once; reading every file is the costly part.
// Since the flag then stays set in this code, every method that moves or deletes files must keep
// the map in step. A file whose digest cannot be computed is deleted, so that it counts as
// missing.
void FileSystem::ComputeMd5s()
{
    if (mbMd5Valid || !mpLocation)
        return;
    ResourceSymbolSet symbols;
    mpLocation->GetResourceSymbols(symbols, nullptr);
    for (const Symbol& s : symbols)
    {
        const String md5 = ComputeFileMd5(mpLocation, s);
        if (!md5.empty())
            mMd5s[s] = md5;
        else
            mpLocation->DeleteResource(s);
    }
    mbMd5Valid = true;
}

// Repairs as well as checks: unknown content is deleted and known content under a wrong name is
// renamed. What remains must cover every manifest entry, or the state is not 1.
bool FileSystem::Verify()
{
    if (!mCurrent.mbLoaded || !mpLocation)
    {
        mState = 2;
        return false;
    }
    ComputeMd5s();
    size_t count = 0;
    std::vector<FileInfo*> pending;
    // Renames go through the temp folder in two passes, because the right name may still be taken
    // by another misplaced file. If "a" and "b" have swapped contents, both first leave under
    // their digests and only then return under each other's name.
    Ptr<ResourceConcreteLocation> temp = mpManager->GetTempLocation();
    for (auto it = mMd5s.begin(); it != mMd5s.end();)
    {
        const Symbol s = it->first;
        const String md5 = it->second;
        const String name = mpLocation->GetResourceName(s);
        FileInfo* e = mCurrent.FindByMd5(md5);
        if (!e)
        {
            // Content the manifest does not know (or no longer matches) goes.
            mpLocation->DeleteResource(s);
            it = mMd5s.erase(it);
            continue;
        }
        if (FindInChain(name, e))
            ++count;
        else if (MoveResource(mpLocation, s, temp, md5, true))
        {
            pending.push_back(e);
            it = mMd5s.erase(it);
            continue;
        }
        ++it;
    }
    for (FileInfo* e : pending)
        if (MoveResource(temp, Symbol(e->mMd5), mpLocation, e->mName, true))
        {
            mMd5s[Symbol(e->mName)] = e->mMd5;
            ++count;
        }
    SetState(count == mCurrent.mFiles.size());
    return mState == 1;
}

// Adds to the folder's own bytes the content waiting in temp for this set. Files there are named
// by digest, so the manifest can tell which ones belong to it. The current manifest is asked
// first, the updated one only if no current one is loaded.
uint64_t FileSystem::GetSize()
{
    uint64_t size = mBytes;
    Ptr<ResourceConcreteLocation> temp = mpManager->GetTempLocation();
    if (!temp)
        return size;
    const Manifest* pManifest = mCurrent.mbLoaded ? &mCurrent : mUpdated.mbLoaded ? &mUpdated : nullptr;
    if (!pManifest)
        return size;
    ResourceNameSet names;
    temp->GetResourceNames(names, nullptr);
    for (const String& name : names)
    {
        ResourceLocationInfo info;
        if (pManifest->ContainsMd5(name) && temp->GetResourceInfo(Symbol(name), info))
            size += info.mSize;
    }
    return size;
}

// Runs on the worker for queued requests. True means that target is ready to be committed, with
// all its content in the folder or in temp. False means that there is nothing to commit, be it
// after a failure or because the manifest is unchanged and the folder already matches it.
bool FileSystem::Refresh(Manifest** target, const String& progressCallback)
{
    *target = &mCurrent;
    bool needDownload = mState != 1;
    bool ok = false;
    const String url = mpManager->ManifestUrl(mName);
    if (!mCurrent.mbLoaded)
        mCurrent.mTag.clear();
    // This is a copy, so dropping the condition below does not change the manager's shared header
    // map.
    HttpHeaderMap headers = *mpManager->ConditionalHeaders(mName);
    // A folder that does not match its manifest needs the manifest whatever its tag: an answer
    // "unchanged" would leave it broken for good.
    if (mState != 1)
        headers.erase(String("If-None-Match"));
    HttpResponse response;
    Ptr<ResourceConcreteLocation> meta = mpManager->GetMetaLocation();
    if (!meta || !HttpDownloadToResource(url, meta, UpdatedName(mName), 0, headers, response, nullptr, nullptr))
        return false;
    if (!mUpdated.Load(meta, Symbol(UpdatedName(mName))) || !mUpdated.mbLoaded)
        return false;
    ok = true;
    if (!mUpdated.Equals(mCurrent))
    {
        *target = &mUpdated;
        needDownload = true;
    }
    else if (mState == 1)
    {
        mUpdated.Clear();
        meta->DeleteResource(Symbol(UpdatedName(mName)));
    }
    else
    {
        *target = &mUpdated;
        needDownload = true;
    }
    (*target)->mTag = HttpGetETag(response);
    if (needDownload && ok)
        return DownloadMissing(**target, progressCallback);
    return false;
}

// Fetches only content the folder lacks, each digest once even if several names use it. After a
// failure the files already fetched stay in temp, where ScanMeta keeps them as long as a manifest
// lists them.
bool FileSystem::DownloadMissing(Manifest& m, const String& progressCallback)
{
    ComputeMd5s();
    Set<String> have;
    for (const auto& entry : mMd5s)
        have.insert(entry.second);
    uint64_t done = 0;
    Ptr<ResourceConcreteLocation> temp = mpManager->GetTempLocation();
    if (!temp)
        return false;
    for (const FileInfo* e : m.mFiles)
    {
        if (have.count(e->mMd5))
        {
            // Content already present still advances the position, so progress is measured against
            // the whole manifest and not just the missing part.
            done += e->mContentLength;
            continue;
        }
        ProgressContext context{progressCallback, done, e->mContentLength, int64_t(m.mTotal)};
        HttpHeaderMap headers;
        HttpResponse response;
        // A size the client cannot take as expected is fetched whole.
        const int32_t expected = e->mContentLength <= uint32_t(INT32_MAX) ? int32_t(e->mContentLength) : 0;
        bool ok = HttpDownloadToResource(e->mUrl, temp, e->mMd5, expected, headers, response,
                                         &DownloadProgress, &context);
        // The body is compared as the digest of what was stored. A mismatch gets one more try with
        // expected size 0, which fetches the file whole; a second mismatch fails the refresh.
        if (ok && response.mBody != e->mMd5)
        {
            HttpResponse again;
            HttpHeaderMap none;
            ok = HttpDownloadToResource(e->mUrl, temp, e->mMd5, 0, none, again, &DownloadProgress, &context) &&
                 again.mBody == e->mMd5;
        }
        if (!ok)
            return false;
        done += e->mContentLength;
        have.insert(e->mMd5);
    }
    return true;
}

// Works in two phases. The folder is emptied first, with still wanted content parked in temp under
// its digest, and then filled from temp under the new names. Emptying it first lets files trade
// names without overwriting each other.
bool FileSystem::SwitchTo(Manifest& m)
{
    bool ok = true;
    mBytes = 0;
    ComputeMd5s();
    Ptr<ResourceConcreteLocation> temp = mpManager->GetTempLocation();
    for (const auto& [s, md5] : mMd5s)
    {
        if (!ok)
            break;
        const String name = mpLocation->GetResourceName(s);
        mpLocation->MakeResourceWritable(s);
        // Content the new manifest lacks can go, and so can content temp already holds. The second
        // case also covers duplicates: the first copy is moved to temp, and the next one finds it
        // there and is deleted.
        if (!m.ContainsMd5(md5) || (temp && temp->HasResource(Symbol(md5))))
            DeleteAndUnload(mpLocation, name);
        else if (mpLocation->HasResource(s))
            ok = MoveResource(mpLocation, s, temp, md5, true);
    }
    if (ok)
        mMd5s.clear();
    if (ok)
    {
        for (const auto& [md5, head] : m.mByMd5)
        {
            // One temp file serves all names of the same digest. Each entry but the last takes a
            // copy, and the last one, with no mpNext, removes the source. For names a, b and c
            // that is two copies and one move.
            for (FileInfo* e = head; e && ok; e = e->mpNext)
            {
                if (mpLocation->HasResource(Symbol(e->mName)))
                    mpLocation->DeleteResource(Symbol(e->mName));
                ok = MoveResource(temp, Symbol(e->mMd5), mpLocation, e->mName, e->mpNext == nullptr);
                if (ok)
                {
                    UnloadByName(e->mName);
                    mBytes += e->mContentLength;
                    mMd5s[Symbol(e->mName)] = e->mMd5;
                }
            }
            if (!ok)
                break;
        }
    }
    // The new manifest becomes current even after a failure. The state is then not 1, so the next
    // refresh compares the folder with this manifest and leaves out the tag condition.
    mCurrent.Assign(m);
    SetState(ok);
    if (!ok)
        mLastError = "SyncFS: SwitchTo";
    return ok;
}

// Switches the files first and renames "name.updated.json" to "name.json" only if that worked, so
// the stored manifest never runs ahead of the folder. The tag is handed to the manager last. After
// a failed switch the updated manifest is dropped and the old stored one stays.
bool FileSystem::Commit(Manifest* m)
{
    // Taken before SwitchTo, which replaces mCurrent. A first manifest that lists no files is
    // committed, yet the call answers false.
    const bool empty = !mCurrent.mbLoaded && m->mTotal == 0 && m->mFiles.empty();
    const bool ok = SwitchTo(*m);
    if (m == &mUpdated)
    {
        Ptr<ResourceConcreteLocation> meta = mpManager->GetMetaLocation();
        if (ok)
        {
            if (meta && meta->HasResource(Symbol(MetaName(mName))))
                meta->DeleteResource(Symbol(MetaName(mName)));
            if (MoveResource(meta, Symbol(UpdatedName(mName)), meta, MetaName(mName), true))
                mpManager->SetTag(mName, mCurrent.mTag);
        }
        else
        {
            mUpdated.Clear();
            if (meta)
                meta->DeleteResource(Symbol(UpdatedName(mName)));
        }
    }
    return empty ? false : ok;
}

bool FileSystem::Reload()
{
    Manifest* target = nullptr;
    return Refresh(&target, String()) && Commit(target);
}

// Empties the folder but keeps the manifests in memory and on disk. With a null location the
// digest map stays empty, so the loop does not touch it.
bool FileSystem::Clear()
{
    ComputeMd5s();
    Ptr<ResourceConcreteLocation> temp = mpManager->GetTempLocation();
    for (const auto& [s, md5] : mMd5s)
    {
        const String name = mpLocation->GetResourceName(s);
        mpLocation->MakeResourceWritable(s);
        if (temp && temp->HasResource(Symbol(md5)))
            DeleteAndUnload(mpLocation, name);
        else if (mpLocation->HasResource(s))
            mpLocation->DeleteResource(s);
    }
    mMd5s.clear();
    mState = 2;
    return true;
}

// Goes through the folder and the manifest, because an object can still be loaded when only one of
// them knows its name.
void FileSystem::UnloadCached()
{
    ResourceNameSet names;
    if (mpLocation)
        mpLocation->GetResourceNames(names, nullptr);
    for (const String& name : names)
        UnloadByName(name);
    for (const FileInfo* e : mCurrent.mFiles)
        UnloadByName(e->mName);
}

void FileSystem::Register()
{
    // Sizes alone decided the state at construction: content is offered only once its
    // digests match the manifest.
    if (mState != 1 || !Verify() || !mpDirectory)
        return;
    if (ResourceFramer* pFramer = ResourceFramer::Get())
        pFramer->AddDirectory(Ptr<ResourceDirectory>(mpDirectory));
}

Manager& Manager::Get()
{
    static Manager manager;
    return manager;
}

Manager::Manager() = default;

Manager::~Manager()
{
    Reset();
    mCompletion.clear();
    mProgress.clear();
}

// Waits for the worker, not for the whole request. mbBusy falls only in Update or Reset, so
// waiting for that alone would hang a caller on the thread that runs Update. The lock is released
// between polls to let others in.
void Manager::WaitForRequest()
{
    for (;;)
    {
        {
            ScopedCriticalSection lock(mLock);
            if (!mbBusy || mbDone.load())
                return;
        }
        Thread::Sleep(1);
    }
}

bool Manager::IsBusy()
{
    ScopedCriticalSection lock(mLock);
    return mbBusy;
}

// The order matters: the worker ends, the open request is answered while its file system still
// exists, and only then are the file systems deleted and the locations released. Pointers obtained
// from GetFileSystem are invalid afterwards.
void Manager::Reset()
{
    SetCancel(true);
    // A refresh on a worker uses a file system and the shared folders: it ends first (the raised
    // flag stops its download), and its request is finished as failed.
    WaitForRequest();
    {
        ScopedCriticalSection lock(mLock);
        if (mbBusy)
        {
            mbResult = false;
            PostCompletion(mCompletion, false, mpFileSystem);
            mpFileSystem = nullptr;
            mpTarget = nullptr;
            mbBusy = false;
        }
    }
    mTags.clear();
    for (auto& entry : mFileSystems)
        delete entry.second;
    mFileSystems.clear();
    mpData = nullptr;
    mpMeta = nullptr;
    mpTemp = nullptr;
}

// Can be called again, as it starts from Reset. Without a user data folder it stops there and no
// location exists. Otherwise file systems are first built from the stored manifests and then
// registered, which verifies their content.
void Manager::Mount()
{
    Reset();
    String root;
    if (KRPlatform* pPlatform = KRPlatform::Get())
    {
        const String exe(GameEngine::GetExecutablePath() ? GameEngine::GetExecutablePath() : "");
        pPlatform->GetUserDataFolder(root, exe.FileName());
    }
    if (root.empty())
        return;
    root += "SyncFs/";
    mDataRoot = root + "Data/";
    mpData = ResourceConcreteLocation_Directory::Create(LocationSymbol("<SyncFs>/Data/"), mDataRoot, 1);
    mpTemp = ResourceConcreteLocation_Directory::Create(LocationSymbol("<SyncFs>/Temp/"), root + "Temp/", 1);
    mpMeta = ResourceConcreteLocation_Directory::Create(LocationSymbol("<SyncFs>/Meta/"), root + "Meta/", 1);
    ScanMeta();
    for (auto& entry : mFileSystems)
        entry.second->Register();
}

void Manager::ScanMeta()
{
    if (mpMeta)
    {
        ResourceNameSet names;
        const String mask("*.json");
        mpMeta->GetResourceNames(names, &mask);
        for (const String& file : names)
        {
            String name = file;
            name.RemoveExtension();
            // ".updated" has 8 characters, and the size test comes first so that the subtraction
            // cannot wrap. "base.json" creates the file system "base", while "base.updated.json"
            // is skipped here and read by that file system's constructor.
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".updated") != 0)
                GetFileSystem(name);
        }
    }
    // Removes temp content that no loaded manifest lists. Content of an unfinished download stays,
    // because its updated manifest still names it. With no file systems at all, temp is left as it
    // is.
    if (mpTemp && !mFileSystems.empty())
    {
        ResourceNameSet names;
        mpTemp->GetResourceNames(names, nullptr);
        for (const String& name : names)
        {
            bool listed = false;
            for (const auto& entry : mFileSystems)
            {
                const FileSystem& fs = *entry.second;
                listed = listed || (fs.mCurrent.mbLoaded && fs.mCurrent.ContainsMd5(name)) ||
                         (fs.mUpdated.mbLoaded && fs.mUpdated.ContainsMd5(name));
            }
            if (!listed)
                mpTemp->DeleteResource(Symbol(name));
        }
    }
}

// Creates the file system on first use, so even a query such as GetSize adds one. The name becomes
// part of a folder path and a request address, so one that fails the name check gives null. The
// manager owns the result.
FileSystem* Manager::GetFileSystem(const String& name)
{
    auto it = mFileSystems.find(name);
    if (it != mFileSystems.end())
        return it->second;
    if (!IsServerFileName(name))
        return nullptr;
    const String path = mDataRoot + name + "/";
    Ptr<ResourceDirectory> directory =
        mDataRoot.empty() ? Ptr<ResourceDirectory>() : ResourceDirectory::FindOrCreate(path, true);
    Ptr<ResourceConcreteLocation> location;
    if (directory)
    {
        const String locationName = "<SyncFs>/" + name + "/";
        const Symbol symbol = LocationSymbol(locationName.c_str());
        location = ResourceConcreteLocation::Find(symbol);
        if (!location)
            location = ResourceConcreteLocation_Directory::CreateForDirectory(symbol, directory.Get());
    }
    auto* pFileSystem = new FileSystem(directory.Get(), location, name, *this);
    mFileSystems[name] = pFileSystem;
    return pFileSystem;
}

String Manager::ManifestUrl(const String& name) const { return ServiceBase() + "/1/syncfs/" + name + ".json"; }

String Manager::GetTag(const String& name) const
{
    auto it = mTags.find(name);
    return it == mTags.end() ? String() : it->second;
}

// Tags are kept in memory and cleared by Reset. Until a commit sets one again, the manifest is
// requested without a condition.
void Manager::SetTag(const String& name, const String& tag) { mTags[name] = tag; }

// The tag is stored bare and quoted here, as the header's syntax requires. The returned map is
// shared and changes with the next call, so a caller that edits it or keeps it takes a copy.
HttpHeaderMap* Manager::ConditionalHeaders(const String& name)
{
    // Set or removed for every request: another file system's tag must not travel along.
    const String tag = GetTag(name);
    if (tag.empty())
        mHeaders.erase(String("If-None-Match"));
    else
        mHeaders[String("If-None-Match")] = "\"" + tag + "\"";
    return &mHeaders;
}

uint64_t Manager::GetSize(const String& name)
{
    FileSystem* pFileSystem = GetFileSystem(name);
    return pFileSystem ? pFileSystem->GetSize() : 0;
}

// Refused only while a request is using this file system. An unknown name still has its manifests
// deleted and gives true.
bool Manager::Erase(const String& name)
{
    {
        ScopedCriticalSection lock(mLock);
        auto it = mFileSystems.find(name);
        if (mbBusy && it != mFileSystems.end() && it->second == mpFileSystem)
            return false;
    }
    auto it = mFileSystems.find(name);
    if (it != mFileSystems.end())
    {
        FileSystem* pFileSystem = it->second;
        if (mpTemp)
        {
            ResourceNameSet names;
            mpTemp->GetResourceNames(names, nullptr);
            // Temp content is sorted out before the file system is deleted, because its manifests
            // are what tells which files belong to it.
            for (const String& file : names)
                if ((pFileSystem->mCurrent.mbLoaded && pFileSystem->mCurrent.ContainsMd5(file)) ||
                    (pFileSystem->mUpdated.mbLoaded && pFileSystem->mUpdated.ContainsMd5(file)))
                    mpTemp->DeleteResource(Symbol(file));
        }
        pFileSystem->Clear();
        delete pFileSystem;
        mFileSystems.erase(it);
    }
    if (mpMeta)
    {
        mpMeta->DeleteResource(Symbol(UpdatedName(name)));
        mpMeta->DeleteResource(Symbol(MetaName(name)));
    }
    return true;
}

// Unless skipVerify is set this may delete or rename files, since Verify repairs the folder. With
// it set, the answer is the state found last.
bool Manager::IsValid(const String& name, bool skipVerify)
{
    FileSystem* pFileSystem = GetFileSystem(name);
    if (!pFileSystem)
        return false;
    if (!skipVerify)
        pFileSystem->Verify();
    return pFileSystem->GetState() == 1;
}

bool Manager::VerifyAll(bool skipVerify)
{
    String busyName;
    {
        ScopedCriticalSection lock(mLock);
        if (mbBusy && mpFileSystem)
            busyName = mpFileSystem->mName;
    }
    // Passes over the set being refreshed and those already known not to match. Each remaining
    // name is in the map, so the lookup in IsValid adds nothing while the map is being walked.
    for (auto& entry : mFileSystems)
    {
        if (entry.first.EqualsNoCase(busyName) || entry.second->GetState() != 1)
            continue;
        if (!IsValid(entry.first, skipVerify))
            return false;
    }
    return true;
}

void Manager::RequestAsync(const String& name, const String& completion, const String& progress)
{
    SetCancel(false);
    ScopedCriticalSection lock(mLock);
    mQueue.push_back({name, completion, progress});
}

void Manager::Cancel() { SetCancel(true); }

// Runs on a pool worker without taking mLock. mbDone is set last, because Update reads the target
// and the result as soon as it sees the flag.
void RefreshJob(void* argument)
{
    Manager& m = *static_cast<Manager*>(argument);
    Manifest* target = nullptr;
    const bool result = m.mpFileSystem && m.mpFileSystem->Refresh(&target, m.mProgress);
    m.mpTarget = target;
    m.mbResult = result;
    m.mbDone = true;
}

bool Manager::StartRequest(const Request& request)
{
    // Cleared, like the names below are set, before the work is queued: the worker may run and
    // finish before QueueWorkItem returns, and a later reset would lose its signal.
    mbDone = false;
    mpFileSystem = GetFileSystem(request.mName);
    mCompletion = request.mCompletion;
    mProgress = request.mProgress;
    ThreadPool* pPool = ThreadPool::Get(0);
    if (mpFileSystem && pPool && pPool->QueueWorkItem(&RefreshJob, this))
        return true;
    // A request that cannot start still answers, or its script would wait for ever.
    PostCompletion(mCompletion, false, mpFileSystem);
    mpFileSystem = nullptr;
    return false;
}

// Runs inside Update with mLock held, so files are switched and objects unloaded there and not on
// the worker. Verify reuses the digests SwitchTo recorded and does not read the files again. The
// file system is let go only after the completion has taken its last error.
bool Manager::FinishRequest()
{
    const bool success =
        mbResult && mpFileSystem && mpTarget && mpFileSystem->Commit(mpTarget) && mpFileSystem->Verify();
    PostCompletion(mCompletion, success, mpFileSystem);
    mpFileSystem = nullptr;
    mpTarget = nullptr;
    return success;
}

// Needs to be called repeatedly, as nothing else starts or finishes requests. One call can finish
// a request and start the next; one that cannot start is answered at once and the loop goes on.
void Manager::Update()
{
    ScopedCriticalSection lock(mLock);
    if (mbBusy && mbDone.load())
    {
        FinishRequest();
        mbBusy = false;
    }
    while (!mbBusy && !mQueue.empty())
    {
        // The newest request is taken first: A, B and C queued before one call run as C, B, A.
        const Request request = mQueue.back();
        mQueue.pop_back();
        mbBusy = StartRequest(request);
    }
}

String Manager::CurrentFileSystemName()
{
    ScopedCriticalSection lock(mLock);
    return mpFileSystem ? mpFileSystem->mName : String();
}
} // namespace SyncFs
