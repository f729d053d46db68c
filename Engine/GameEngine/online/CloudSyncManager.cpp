// The request cycle of a cloud location: Sync (or Resync), the transfers the service asks for,
// Commit, the manifest. Every step after the first runs on a pool thread or, for transfer
// completions, on the main thread's frame; the manager's lock keeps the steps of the threads
// apart and callbacks are called after it is left.
#include "Host/os/HostJsonDocument.h"

#include <atomic>
#include <vector>

#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "online/CloudSync.h"
#include "online/HttpClientService.h"
#include "online/HttpRequest.h"
#include "online/NetworkDocumentList.h"
#include "online/ResourceDirectory_CloudSync.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "platform/KRPlatform.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "script/ResourceFramer.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Completions fetch the manager through Get() when they run instead of keeping a pointer, so one
// that comes after Destroy finds null and just frees its own data.
NetworkCloudSyncFileManager* spManager = nullptr;
// Atomic because it may be set on one thread while RetryLater reads it on another.
std::atomic<uint32_t> sRetryDelayMs{1000};

const char kCloudSyncManagerCloudUser[] = "<CloudUser>/";
const char kCloudUserSpace[] = "<CloudUserSpace>/";

// What a step reports, gathered under the lock and delivered after it.
struct Report
{
    // Copies, like the name, so that delivery needs nothing from the location, which may be erased
    // once the lock is left.
    CloudSyncCallbacks mCallbacks;
    String mName;
    int64_t mDone = 0;
    int64_t mTotal = 0;
    bool mbSession = false;
    bool mbServerCode = false;
    bool mbChanged = false;
    bool mbConflict = false;
    bool mbFailed = false;
    String mError;
};

// Call it without the manager's lock: a callback may start the next sync or erase the location.
// The status function comes first, with finished set to 1, then the done function; an error text
// is passed on just for a failed report.
void Deliver(const std::vector<Report>& reports)
{
    for (const Report& r : reports)
    {
        if (r.mCallbacks.mStatusCallback)
            r.mCallbacks.mStatusCallback(r.mName, 1, r.mDone, r.mTotal, r.mCallbacks.mStatusUserData);
        if (r.mCallbacks.mDoneCallback)
            r.mCallbacks.mDoneCallback(r.mName, r.mbSession, r.mbServerCode, false, r.mbChanged, r.mbConflict,
                                       r.mbFailed, r.mbFailed ? r.mError : String(), r.mCallbacks.mDoneUserData);
    }
}

// Changes nothing in the location. Byte counts stay 0 and the changed and conflict marks false,
// whatever the cycle had done by then.
Report FailureReport(const CloudLocation& location, const String& error)
{
    Report r;
    r.mCallbacks = location.mCallbacks;
    r.mName = location.mName;
    r.mbSession = location.mbSessionRequested;
    r.mbFailed = true;
    r.mError = error;
    return r;
}

// Made by PostRequest and freed, with its list, by OnSyncResponse. It holds names instead of
// pointers, so a location erased while the request is out is simply not found.
struct RequestContext
{
    bool mbAutoContinue = false;
    NetworkDocumentList* mpList = nullptr;
    Set<String> mNames;
};

// One queued transfer: the location by name, so nothing dangles when it is gone.
struct TransferTag
{
    String mLocation;
    int64_t mSent = 0; // bytes of an upload reported so far
};

// A transfer decided under the manager's lock and handed to the queue after it: the queue calls
// completions under its own lock, and they take the manager's.
struct QueuedTransfer
{
    // Points into the location's file map. Erase and DefineLocation refuse while transfers run,
    // which keeps this record and the location in place until the completion.
    CloudFileInfo* mpFile;
    CloudLocation* mpLocation;
    Symbol mContent;
    TransferTag* mpTag;
};
using QueuedTransfers = std::vector<QueuedTransfer>;

// The default for b matches nothing, as the actions start at 0.
bool AnyFile(const CloudLocation& location, int32_t a, int32_t b = -1)
{
    for (const auto& entry : location.mFiles)
        if (entry.second.mAction == a || entry.second.mAction == b)
            return true;
    return false;
}

// Tested before PostRequest allocates anything: a name such as "a/b" is refused with the
// location's flags untouched.
bool IsPostableName(const String& name) { return !name.empty() && name.find_first_of("!*/<>?") == String::npos; }

// Null without a transfer queue or when the queue has no such location; callers have to check.
Ptr<ResourceConcreteLocation> DownloadLocation()
{
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    return pQueue ? pQueue->GetUserSpaceLocation() : Ptr<ResourceConcreteLocation>();
}
} // namespace

// Tests shorten the wait before a refused Commit is posted again.
void CloudSyncSetRetryDelayMilliseconds(uint32_t milliseconds) { sRetryDelayMs = milliseconds; }

// The steps of a cycle, as static functions that can serve as callbacks. PostRequest sends a
// request; OnSyncResponse takes in the answer and goes on to StartTransfers or Outcome; the last
// OnTransferDone sends the Commit, whose answer comes back to OnSyncResponse. Steps that run under
// the lock just collect reports and transfers; the outermost caller hands them to Enqueue and
// Deliver once the lock is left.
class CloudSyncSteps
{
public:
    static bool PostRequest(NetworkCloudSyncFileManager& m, CloudLocation& location, bool autoContinue);
    static void OnSyncResponse(HttpRequestJob* job, void* userData);
    static bool StartTransfers(NetworkCloudSyncFileManager& m, const String& name, const CloudSyncCallbacks& callbacks,
                               bool continueCycle, std::vector<Report>& reports, QueuedTransfers& transfers);
    static void Enqueue(const QueuedTransfers& transfers);
    static int32_t OnTransferProgress(CloudFileInfo* pInfo, uint64_t, uint64_t, uint64_t total, uint64_t done,
                                      void* pUserData);
    static void OnTransferDone(CloudFileInfo* pInfo, const String& error, CloudFileTransfer*, void* pUserData);
    static void OnDeleteOnServerDone(const String& name, bool session, bool serverCode, bool cancelled, bool changed,
                                     bool conflict, bool failed, const String& error, void* pUserData);
    static void RetryLater(const String& name);
    static void Outcome(NetworkCloudSyncFileManager& m, CloudLocation& location, bool autoContinue, bool serverCode,
                        const String& error, std::vector<Report>& reports);
};

void NetworkCloudSyncFileManager::Create()
{
    if (spManager)
        return;
    spManager = new NetworkCloudSyncFileManager();
    spManager->Initialize();
}

void NetworkCloudSyncFileManager::Destroy()
{
    delete spManager;
    spManager = nullptr;
}

NetworkCloudSyncFileManager* NetworkCloudSyncFileManager::Get() { return spManager; }

// Text that is no JSON object, or whose "code" is missing or not an integer, counts as no code, so
// a plain error page can be passed in.
int32_t NetworkCloudSyncFileManager::ServiceCodeOf(const String& text)
{
    Host::JsonDocument document;
    // Iterative, as every reader of the service's answers: nesting takes heap, not stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject())
        return 0;
    // Read through a const view: comparing two non-const member iterators is ambiguous in C++20.
    const Host::JsonDocument& read = document;
    const auto it = read.FindMember("code");
    if (it == read.MemberEnd() || !it->value.IsInt())
        return 0;
    return it->value.GetInt();
}

NetworkCloudSyncFileManager::~NetworkCloudSyncFileManager()
{
    ScopedCriticalSection lock(mLock);
    // The ResourceFramer may still hold these directories after the manager is gone, so they are
    // detached before the records they serve are destroyed.
    for (auto& entry : mLocations)
        if (entry.second.mpDirectory)
            entry.second.mpDirectory->Detach();
    mPendingCallbacks.clear();
    mpCloudUserDirectory = nullptr;
    mpCloudUserSpaceDirectory = nullptr;
    mUserSpacePath.clear();
    mLocations.clear();
}

namespace
{
void MountDirectory(CloudLocation& location)
{
    if (!location.mpDirectory)
        return;
    if (ResourceFramer* pFramer = ResourceFramer::Get())
        pFramer->AddDirectory(Ptr<ResourceDirectory>(location.mpDirectory));
    location.mbMounted = true;
}
} // namespace

// The order matters: both cloud locations are registered before the transfer queue picks its
// download location, and the queue stands before the manifests are applied, since that copies out
// of the download location. Without a user data folder the queue is still set up, but no manifest
// is read.
void NetworkCloudSyncFileManager::Initialize()
{
    KRPlatform* pPlatform = KRPlatform::Get();
    const String exe(GameEngine::GetExecutablePath() ? GameEngine::GetExecutablePath() : "");
    String folder;
    if (pPlatform)
        pPlatform->GetUserDataFolder(folder, exe);
    Ptr<ResourceDirectory> user = folder.empty() ? Ptr<ResourceDirectory>() : ResourceDirectory::FindOrCreate(folder, true);
    Ptr<ResourceDirectory> space;
    if (user)
    {
        ResourceAddressRegistry::RecordNameText(Symbol(kCloudSyncManagerCloudUser), kCloudSyncManagerCloudUser);
        ResourceAddressRegistry::RecordNameText(Symbol(kCloudUserSpace), kCloudUserSpace);
        // A location already registered under this name is left in place.
        if (!ResourceConcreteLocation::Find(Symbol(kCloudSyncManagerCloudUser)))
            ResourceConcreteLocation_Directory::CreateForDirectory(Symbol(kCloudSyncManagerCloudUser), user.Get());
        // Joined without a separator, so the folder's path is expected to end in one.
        space = ResourceDirectory::FindOrCreate(folder + "Net/", true);
        if (space && !ResourceConcreteLocation::Find(Symbol(kCloudUserSpace)))
            ResourceConcreteLocation_Directory::CreateForDirectory(Symbol(kCloudUserSpace), space.Get());
    }
    // The queue takes "<CloudUserSpace>/" as its download location, else "<User>/".
    CloudFileTransferQueue::Initialize();
    if (!user)
        return;

    ScopedCriticalSection lock(mLock);
    mpCloudUserDirectory = user;
    mpCloudUserSpaceDirectory = space;
    mUserSpacePath = folder + "Net/";
    ResourceNameSet manifests;
    const String mask("*.mft");
    user->GetResourceNames(manifests, &mask);
    for (const String& file : manifests)
    {
        String name = file;
        name.RemoveExtension();
        CloudLocation location;
        location.mName = name;
        // Makes ParseLocationDocument treat the manifest like a Commit's answer: the written
        // action becomes the committed one and mAction becomes NoAction, so nothing is transferred
        // again.
        location.mRequestMode = eCloudSyncRequest_Commit;
        String text;
        // One bad manifest does not stop the others. ReadManifest has deleted an unreadable one;
        // one that reads but does not parse stays on disk and is skipped.
        if (!ReadManifest(name, text) || !ParseLocationDocument(location, text, true))
            continue;
        // The parser does not take "prevhash" from the document. The fresh records stand at
        // NoAction, so this gives them the manifest's server hash as the previous one.
        location.PrepareManifest();
        CloudLocation& stored = mLocations[name] = std::move(location);
        // The directory and the content location of the location's kind.
        Ptr<ResourceDirectory> inner;
        Symbol content;
        // User data lives in the user folder itself, patches and DLC in the download location. A
        // tool location gets its directory and content location later, from DefineLocation.
        if (stored.mType == eCloudLocation_UserDataSync || stored.mType == eCloudLocation_UserDataStore)
        {
            inner = user;
            content = Symbol(kCloudSyncManagerCloudUser);
        }
        else if (stored.mType == eCloudLocation_ContentPatch || stored.mType == eCloudLocation_ContentDlc)
        {
            inner = space;
            if (Ptr<ResourceConcreteLocation> download = DownloadLocation())
                content = download->GetName();
        }
        if (inner)
        {
            stored.mContentLocation = content;
            stored.mpDirectory = ResourceDirectory_CloudSync::Obtain(inner, name);
            MountDirectory(stored);
        }
        // Finishes copies and deletes that a stop after the manifest was written may have left
        // undone.
        stored.ApplyCommittedFiles();
    }
}

CloudLocation* NetworkCloudSyncFileManager::FindLocation(const String& name)
{
    // Many callers hold the lock already, so it must be one that the same thread can enter again.
    // The pointer returned is good until the location is erased; keep the lock for as long as it
    // is used.
    ScopedCriticalSection lock(mLock);
    auto it = mLocations.find(name);
    return it == mLocations.end() ? nullptr : &it->second;
}

bool NetworkCloudSyncFileManager::HasLocation(const String& name) { return FindLocation(name) != nullptr; }

// Creates the location or adds files to one that exists: records already there keep their hashes
// and actions, and a file that no longer matches is not removed.
bool NetworkCloudSyncFileManager::DefineLocation(const String& name, int32_t type, const Set<String>& patterns)
{
    ScopedCriticalSection lock(mLock);
    CloudLocation& location = mLocations[name];
    // While its transfers run, the transfer threads own the records and count the transfers
    // still to finish: a definition would reset that count and rewrite the records.
    if (location.mFlags & CloudLocation::eFlag_TransfersRunning)
        return false;
    // Type 0 means the record was just made, or never got a type; the type and name are set this
    // once.
    if (location.mType == 0)
    {
        location.mType = type;
        location.mName = name;
        location.mbMounted = false;
    }
    // Returns true so that each successful way out can end with it.
    auto resetCounters = [&location] {
        location.mErrorCount = 0;
        location.mConflictCount = 0;
        location.mTransfersInFlight = 0;
        location.mBytesTotal = 0;
        location.mBytesDone = 0;
        return true;
    };
    if (type < eCloudLocation_UserDataSync || type > eCloudLocation_ToolSync)
        return resetCounters();
    if (type == eCloudLocation_ContentPatch || type == eCloudLocation_ContentDlc)
    {
        // The download location is also the content of patches and DLC. The patterns are not used:
        // their files become known from the service's documents.
        Ptr<ResourceConcreteLocation> download = DownloadLocation();
        if (!download || !mpCloudUserSpaceDirectory)
            return false;
        location.mContentLocation = download->GetName();
        location.mpDirectory = ResourceDirectory_CloudSync::Obtain(mpCloudUserSpaceDirectory, name);
        return resetCounters();
    }
    const Symbol contentName(type == eCloudLocation_ToolSync ? "<Tool>/" : kCloudSyncManagerCloudUser);
    Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(contentName);
    if (!content)
        return false;
    location.mContentLocation = contentName;
    location.mpDirectory = ResourceDirectory_CloudSync::Obtain(mpCloudUserDirectory, name);
    // Without patterns the whole folder is taken; with several, their matches are collected in one
    // set.
    ResourceNameSet names;
    if (patterns.empty())
        content->GetResourceNames(names, nullptr);
    for (const String& pattern : patterns)
        content->GetResourceNames(names, &pattern);
    for (const String& file : names)
    {
        CloudFileInfo& info = location.mFiles[file];
        if (info.mFileName.empty())
            info.mFileName = file;
        // The service may send "unknown" as a server hash, and PrepareManifest can carry that into
        // mPrevHash. It is no hash to compare with, so it counts as none.
        if (info.mPrevHash == "unknown")
            info.mPrevHash.clear();
    }
    return resetCounters();
}

bool NetworkCloudSyncFileManager::StartSync(const String& name, bool session, bool autoContinue,
                                            CloudSyncDoneFunction done, void* doneData, CloudSyncStatusFunction status,
                                            void* statusData)
{
    ScopedCriticalSection lock(mLock);
    CloudLocation* pLocation = FindLocation(name);
    // One cycle per location: while its transfers run or a request of it is on its way, a new
    // one is refused before it resets the actions, flags and session or takes the callbacks.
    if (!pLocation ||
        (pLocation->mFlags & (CloudLocation::eFlag_TransfersRunning | CloudLocation::eFlag_RequestPending)))
        return false;
    // Must come before SendRequest: the session flag set here goes into the Sync's body.
    pLocation->ResetForSync(session);
    // The struct lists the status function first and the done function second, the reverse of this
    // method's parameters.
    return SendRequest(name, eCloudSyncRequest_Sync, autoContinue, {status, statusData, done, doneData});
}

// Records mode and callbacks, refreshes the local files, then builds the body and posts it. False
// means that no request went out and none of the callbacks will hear from it, so the caller has to
// report. The mode and callbacks may have changed even then.
bool NetworkCloudSyncFileManager::SendRequest(const String& name, int32_t mode, bool autoContinue,
                                              const CloudSyncCallbacks& callbacks)
{
    ScopedCriticalSection lock(mLock);
    CloudLocation* pLocation = FindLocation(name);
    if (!pLocation || (pLocation->mFlags & CloudLocation::eFlag_TransfersRunning))
        return false;
    pLocation->mRequestMode = mode;
    // The argument may be the location's own mCallbacks, as when Outcome sends the Commit;
    // assigning it to itself does no harm.
    pLocation->mCallbacks = callbacks;
    if (!RefreshLocalFiles(*pLocation, false))
        return false;
    // After the refresh, whose hashes it corrects, and before the body is built from them.
    if (mode == eCloudSyncRequest_Commit)
        pLocation->PrepareCommit();
    pLocation->mRequestBody.clear();
    // The text is kept in the location, not in a local, because a Commit posted again sends the
    // same body.
    if (!pLocation->BuildRequestBody(pLocation->mRequestBody))
        return false;
    // Lowered once it is in the body: the Commit that follows would be refused with it.
    pLocation->mbStartSyncSession = false;
    return CloudSyncSteps::PostRequest(*this, *pLocation, autoContinue);
}

// False while transfers run or when the content location is not registered. With skipHashing the
// caller wants just the sizes, as GetLocalSize does.
bool NetworkCloudSyncFileManager::RefreshLocalFiles(CloudLocation& location, bool skipHashing)
{
    ScopedCriticalSection lock(mLock);
    // While transfers run, their records belong to the transfer threads.
    if (location.mFlags & CloudLocation::eFlag_TransfersRunning)
        return false;
    Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(location.mContentLocation);
    if (!content)
        return false;
    // A file marked for deletion on the server is left as the conflict resolution set it.
    for (auto& entry : location.mFiles)
        if (entry.second.mAction != eCloudSyncAction_DeleteOnServer)
            CloudFileTransferQueue::UpdateFileState(entry.second, content.Get(), skipHashing);
    // A refresh that gets this far lifts an earlier error, which would otherwise keep
    // StartTransfers from running.
    if (location.mFlags & CloudLocation::eFlag_Error)
        location.mFlags &= ~CloudLocation::eFlag_Error;
    return true;
}

// Posts the body already in mRequestBody. On true the context belongs to the request and
// OnSyncResponse frees it; on false nothing was sent and nothing is left allocated.
bool CloudSyncSteps::PostRequest(NetworkCloudSyncFileManager& m, CloudLocation& location, bool autoContinue)
{
    ScopedCriticalSection lock(m.GetLock());
    if (!IsPostableName(location.mName))
        return false;
    auto* pContext = new RequestContext();
    pContext->mpList = new NetworkDocumentList();
    if (!pContext->mpList->AddDocument(location.mName, location.mRequestBody))
    {
        delete pContext->mpList;
        delete pContext;
        return false;
    }
    pContext->mpList->Close();
    // A Sync notes the previous hashes that its Commit will restore. A Commit is counted each time
    // it is posted, repeats included.
    if (location.mRequestMode == eCloudSyncRequest_Sync)
        location.SaveHashesForSync();
    else if (location.mRequestMode == eCloudSyncRequest_Commit)
        ++location.mCommitAttempts;
    HttpHeaderMap headers;
    AddServiceRequestHeaders(headers);
    String url;
    BuildServiceUrl(eServiceKind_CloudSync, url);
    pContext->mbAutoContinue = autoContinue;
    pContext->mNames.insert(location.mName);
    auto* pJob = new HttpRequestJob(url, String(), &CloudSyncSteps::OnSyncResponse, pContext, eHttpMethod_Post,
                                    pContext->mpList->GetText(), 10, &headers);
    HttpRequestJob::Queue(pJob);
    // Set while the lock is still held. The answer may come on another thread at once, but it
    // waits for the lock before it clears the flag; set outside, the flag could be raised after
    // the answer and block the location for good.
    location.mFlags |= CloudLocation::eFlag_RequestPending;
    return true;
}

// Works in two parts. Under the lock it takes in the answer for each location and collects
// reports, transfers and retries; after it, it frees the context and acts on them. Without a
// manager it just frees the context.
void CloudSyncSteps::OnSyncResponse(HttpRequestJob* job, void* userData)
{
    auto* pContext = static_cast<RequestContext*>(userData);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    std::vector<Report> reports;
    std::vector<String> retries;
    QueuedTransfers transfers;
    if (pManager)
    {
        ScopedCriticalSection lock(pManager->GetLock());
        const HttpResponse& response = job->mRequest.mResponse;
        if (!response.mError.empty() || response.mStatus != 200)
        {
            // An answer that came is named by its status; the client's text only when none came.
            const bool answered = response.mStatus != 0 && response.mStatus != 200;
            // A status of 503 gives "HTTP status 503". With status 0 and a client text, that text
            // is passed on; it is also used when a 200 came along with an error text.
            const String error = !answered && !response.mError.empty() ? response.mError
                                                                       : String::Format("HTTP status %d", response.mStatus);
            for (const String& name : pContext->mNames)
                if (CloudLocation* pLocation = pManager->FindLocation(name))
                {
                    pLocation->mFlags &= ~CloudLocation::eFlag_RequestPending;
                    reports.push_back(FailureReport(*pLocation, error));
                }
        }
        else
        {
            String parseError;
            ParseDocumentManifest(*pContext->mpList, parseError, response.mBody, GetItemKey(response.mHeaders));
            for (const String& name : pContext->mNames)
            {
                CloudLocation* pLocation = pManager->FindLocation(name);
                if (!pLocation)
                    continue;
                pLocation->mFlags &= ~CloudLocation::eFlag_RequestPending;
                String error;
                bool serverCode = false;
                NetworkDocument* pDocument = pContext->mpList->Find(name);
                // The service answered but said nothing about this location; its cycle ends with
                // "NoDocument".
                if (!pDocument || !(pDocument->mFlags & (NetworkDocument::eReceived | NetworkDocument::eError)))
                {
                    reports.push_back(FailureReport(*pLocation, "NoDocument"));
                    continue;
                }
                if (pDocument->mFlags & NetworkDocument::eError)
                {
                    error = pDocument->mError;
                    pLocation->mErrorText = error;
                    pLocation->mFlags |= CloudLocation::eFlag_Error;
                    String content;
                    // The refused document's own text is read for its "code", apart from the error
                    // text that goes to the caller.
                    pContext->mpList->GetDocumentContent(name, content);
                    const int32_t code = NetworkCloudSyncFileManager::ServiceCodeOf(content);
                    if (code == 1823 || code == 1824)
                    {
                        // The count includes the first post. Refusals at counts 1 to 5 are posted
                        // again, so a Commit goes out six times at most; the sixth refusal is
                        // final. The body is kept for this, where other codes clear it.
                        if (pLocation->mRequestMode == eCloudSyncRequest_Commit && pLocation->mCommitAttempts <= 5)
                        {
                            retries.push_back(name);
                            pLocation->mFlags |= CloudLocation::eFlag_RequestPending;
                        }
                    }
                    else
                    {
                        // These two codes are passed to the done function as its server code
                        // argument; the same pair is looked for in a failed transfer's response.
                        serverCode = code == 1830 || code == 1832;
                        pLocation->mRequestBody.clear();
                    }
                }
                else
                {
                    pLocation->mRequestBody.clear();
                    String content;
                    // The returned text is an error; empty means that content was filled.
                    const String missing = pContext->mpList->GetDocumentContent(name, content);
                    if (!missing.empty())
                        error = missing;
                    else if (NetworkCloudSyncFileManager::ParseLocationDocument(*pLocation, content, false))
                    {
                        // StartTransfers requires the accepted flag, so nothing is transferred for
                        // a location before a document was taken in.
                        pLocation->mFlags = (pLocation->mFlags & ~CloudLocation::eFlag_Error) | CloudLocation::eFlag_Accepted;
                        // A file the service reports as deleted has no server copy; an old hash
                        // would go into the next document.
                        pLocation->ClearDeletedServerHashes();
                    }
                    else
                    {
                        error = "ParseError";
                        pLocation->mErrorText = error;
                        pLocation->mFlags |= CloudLocation::eFlag_Error;
                    }
                }
                // Without autoContinue the pending transfers are not started here; Outcome judges
                // the location as it stands.
                if (pContext->mbAutoContinue && !(pLocation->mFlags & CloudLocation::eFlag_Error) &&
                    (pLocation->mFlags & CloudLocation::eFlag_TransfersPending))
                {
                    // False is passed for continueCycle because Outcome sends the Commit when
                    // nothing had to move; with true it could go out twice. On success the pending
                    // flag tells the two cases apart: still set, transfers run and OnTransferDone
                    // goes on; cleared, Outcome follows at once.
                    if (!StartTransfers(*pManager, name, pLocation->mCallbacks, false, reports, transfers))
                    {
                        error = "ProcessError";
                        pLocation->mFlags |= CloudLocation::eFlag_Error;
                    }
                    else if (pLocation->mFlags & CloudLocation::eFlag_TransfersPending)
                        continue;
                }
                Outcome(*pManager, *pLocation, pContext->mbAutoContinue, serverCode, error, reports);
            }
        }
    }
    delete pContext->mpList;
    delete pContext;
    // The transfers go to the queue before the callbacks run, and both after the lock is left.
    Enqueue(transfers);
    Deliver(reports);
    // Last, because each retry sleeps on this thread and would hold up the callbacks.
    for (const String& name : retries)
        RetryLater(name);
}

// Decides what follows an answer. Without conflict or failure a Sync or Resync goes on to the
// Commit and reports nothing yet, while an answered Commit writes the manifest. In the other cases
// the cycle ends with a report for the caller to deliver.
void CloudSyncSteps::Outcome(NetworkCloudSyncFileManager& m, CloudLocation& location, bool autoContinue,
                             bool serverCode, const String& error, std::vector<Report>& reports)
{
    const bool changed =
        AnyFile(location, eCloudSyncAction_Download, eCloudSyncAction_Delete) || location.mbContentChanged;
    // Kept in the location because the Commit's answer replaces the actions: a download seen after
    // the Sync would no longer show when the final report is made.
    location.mbContentChanged = changed;
    const bool conflict = AnyFile(location, eCloudSyncAction_Conflict);
    // mErrorText lasts until the next ResetForSync, so an error noted earlier in the cycle still
    // counts here.
    bool failed = (location.mFlags & (CloudLocation::eFlag_Error | CloudLocation::eFlag_TransferFailed)) ||
                  !location.mErrorText.empty() || AnyFile(location, eCloudSyncAction_Error) || !error.empty();
    String text = error;
    if (!conflict && !failed)
    {
        if (location.mRequestMode != eCloudSyncRequest_Commit)
        {
            // Runs with the lock held by the caller. On true the report is left to the Commit's
            // own answer, which comes back here with the mode set to Commit.
            if (m.SendRequest(location.mName, eCloudSyncRequest_Commit, autoContinue, location.mCallbacks))
                return;
            // A Commit that cannot go out ends the cycle: the caller hears of it.
            failed = true;
            text = "ProcessError";
            location.mFlags |= CloudLocation::eFlag_Error;
        }
        else
        {
            // Before the document is written, since that takes "prevhash" from the records set
            // here.
            location.PrepareManifest();
            String document;
            location.WriteDocument(document);
            location.SaveManifest(document);
        }
    }
    Report r;
    r.mCallbacks = location.mCallbacks;
    r.mName = location.mName;
    r.mbSession = location.mbSessionRequested;
    r.mbServerCode = serverCode;
    r.mbChanged = changed;
    r.mbConflict = conflict;
    r.mbFailed = failed;
    r.mError = text;
    reports.push_back(r);
}

// Call it without the manager's lock. With no queue each transfer is completed as failed, so that
// its tag is freed and the count of running transfers still reaches 0.
void CloudSyncSteps::Enqueue(const QueuedTransfers& transfers)
{
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    for (const QueuedTransfer& t : transfers)
    {
        if (pQueue)
            pQueue->Enqueue(t.mpFile, t.mpLocation, t.mContent, &CloudSyncSteps::OnTransferDone,
                            &CloudSyncSteps::OnTransferProgress, t.mpTag);
        else
            OnTransferDone(t.mpFile, String("ProcessError"), nullptr, t.mpTag);
    }
}

// Prepares the transfers a document asked for and leaves queueing them to the caller. True means
// that transfers are waiting in the list or that nothing had to move; continueCycle says whether a
// location with nothing but deletes goes on to its Commit from here.
bool CloudSyncSteps::StartTransfers(NetworkCloudSyncFileManager& m, const String& name,
                                    const CloudSyncCallbacks& callbacks, bool continueCycle,
                                    std::vector<Report>& reports, QueuedTransfers& transfers)
{
    ScopedCriticalSection lock(m.GetLock());
    CloudLocation* pLocation = m.FindLocation(name);
    if (!pLocation)
        return false;
    CloudLocation& location = *pLocation;
    const uint32_t flags = location.mFlags;
    // All of this must hold before anything changes: a document taken in, work pending, no error,
    // no transfers already running.
    if (!(flags & CloudLocation::eFlag_Accepted) || !(flags & CloudLocation::eFlag_TransfersPending) ||
        (flags & (CloudLocation::eFlag_Error | CloudLocation::eFlag_TransfersRunning)) ||
        AnyFile(location, eCloudSyncAction_Error))
        return false;
    Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(location.mContentLocation);
    Ptr<ResourceConcreteLocation> download = DownloadLocation();
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    if (!content || !pQueue ||
        ((location.mType == eCloudLocation_ContentPatch || location.mType == eCloudLocation_ContentDlc) && !download))
        return false;
    // Read before the work below, which may send a request and so change the records.
    const bool conflict = AnyFile(location, eCloudSyncAction_Conflict);
    const bool deletes = location.mRequestMode != eCloudSyncRequest_Commit && AnyFile(location, eCloudSyncAction_Delete);
    const bool deletesOnServer = AnyFile(location, eCloudSyncAction_DeleteOnServer);
    const bool errors = AnyFile(location, eCloudSyncAction_Error);
    location.mTransfersInFlight = 0;
    location.mBytesTotal = 0;
    // One unresolved conflict holds back the whole location, the files that could be moved
    // included.
    if (!conflict)
    {
        for (auto& [fileName, file] : location.mFiles)
        {
            if (file.mAction == eCloudSyncAction_Upload || file.mAction == eCloudSyncAction_Download)
            {
                ++location.mTransfersInFlight;
                // A download counts what is still to come. An upload of 500 bytes and a download
                // with 300 of 1000 bytes here make 500 + 700 = 1200.
                location.mBytesTotal += file.mAction == eCloudSyncAction_Upload ? file.mSize : file.mServerSize - file.mSize;
                // The tag belongs to the completion: OnTransferDone deletes it, on failure too.
                transfers.push_back({&file, &location, location.mContentLocation, new TransferTag{name}});
            }
            else if (file.mAction == eCloudSyncAction_Delete && download)
            {
                // The empty mark of a delete that the Commit carries out.
                Ptr<DataStream> mark = download->CreateStream(file.mFileName, eResourceStream_Write);
            }
        }
    }
    location.mFlags &= ~CloudLocation::eFlag_TransferFailed;
    location.mBytesDone = 0;
    location.mCallbacks = callbacks;
    if (location.mTransfersInFlight > 0)
    {
        // The running flag makes StartSync, SendRequest, RefreshLocalFiles, DefineLocation and
        // Erase refuse until the last completion clears it. It is raised under the lock, before
        // the first transfer reaches the queue.
        location.mFlags |= CloudLocation::eFlag_TransfersPending | CloudLocation::eFlag_TransfersRunning;
        if (location.mpDirectory)
            location.mpDirectory->BeginTransfers(location);
        return true;
    }
    // With nothing to move no completion will clear these flags. SendRequest refuses while the
    // running flag is set, and OnSyncResponse reads the cleared pending flag as "go on to
    // Outcome".
    location.mFlags &= ~(CloudLocation::eFlag_TransfersPending | CloudLocation::eFlag_TransfersRunning |
                         CloudLocation::eFlag_TransferFailed);
    if (deletesOnServer)
    {
        // Nothing to move: the Resync carries the deletes to the service now, with the callbacks a
        // resolution kept. Its refusal is this call's answer; nothing is reported.
        auto pending = m.mPendingCallbacks.find(name);
        if (pending == m.mPendingCallbacks.end())
            return false;
        // Copied first: the entry is gone after the erase, and SendRequest still needs the
        // callbacks.
        const CloudSyncCallbacks kept = pending->second;
        m.mPendingCallbacks.erase(pending);
        return m.SendRequest(name, eCloudSyncRequest_Resync, true, kept);
    }
    // Deletes alone have no transfer completion to send their Commit. A conflict resolution asks
    // for it here through continueCycle; OnSyncResponse passes false and leaves it to Outcome.
    if (deletes && !conflict)
    {
        auto pending = m.mPendingCallbacks.find(name);
        if (pending != m.mPendingCallbacks.end())
        {
            Report r;
            r.mCallbacks = {nullptr, nullptr, pending->second.mDoneCallback, pending->second.mDoneUserData};
            r.mName = name;
            r.mbSession = location.mbSessionRequested;
            r.mbChanged = true;
            r.mbFailed = errors;
            m.mPendingCallbacks.erase(pending);
            reports.push_back(r);
        }
        else if (continueCycle)
            m.SendRequest(name, eCloudSyncRequest_Commit, true, callbacks);
    }
    return true;
}

// Keeps the byte counts and passes them to the cycle's status function. The return value answers
// the transfer: 1 asks it to stop, 0 lets it go on, also when the location is gone.
int32_t CloudSyncSteps::OnTransferProgress(CloudFileInfo* pInfo, uint64_t, uint64_t, uint64_t total, uint64_t done,
                                           void* pUserData)
{
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    auto* pTag = static_cast<TransferTag*>(pUserData);
    if (!pManager || !pInfo || !pTag)
        return 0;
    CloudSyncCallbacks callbacks;
    int64_t bytesDone = 0, bytesTotal = 0;
    {
        ScopedCriticalSection lock(pManager->GetLock());
        CloudLocation* pLocation = pManager->FindLocation(pTag->mLocation);
        if (!pLocation)
            return 0;
        if (pInfo->mAction == eCloudSyncAction_Upload)
        {
            // An upload's record keeps the file's size; only the count moves.
            pLocation->mBytesDone += int64_t(done) - pTag->mSent;
            pTag->mSent = int64_t(done);
        }
        else
        {
            // A download continues from the local part: its position counts from there.
            const int64_t position = int64_t(done) + pInfo->mServerSize - int64_t(total);
            pLocation->mBytesDone += position - pInfo->mSize;
            pInfo->mSize = position;
        }
        // Copied under the lock, since the status function is called after it is left.
        callbacks = pLocation->mCallbacks;
        bytesDone = pLocation->mBytesDone;
        bytesTotal = pLocation->mBytesTotal;
    }
    // Only a cycle with a status function (a content sync's progress routine) is cancelled: user-data
    // syncs and the transfers of a resolution run to their end.
    if (!callbacks.mStatusCallback)
        return 0;
    // The 0 says "not finished"; Deliver passes 1 at the end of a cycle.
    callbacks.mStatusCallback(pTag->mLocation, 0, bytesDone, bytesTotal, callbacks.mStatusUserData);
    return NetworkCloudSyncFileManager::IsCancelled() ? 1 : 0;
}

void CloudSyncSteps::OnTransferDone(CloudFileInfo*, const String& error, CloudFileTransfer* pTransfer, void* pUserData)
{
    auto* pTag = static_cast<TransferTag*>(pUserData);
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    std::vector<Report> reports;
    if (pManager && pTag)
    {
        ScopedCriticalSection lock(pManager->GetLock());
        if (CloudLocation* pLocation = pManager->FindLocation(pTag->mLocation))
        {
            CloudLocation& location = *pLocation;
            // A transfer that did not succeed fails the cycle even without a text (an aborted or failed
            // download or upload has none): reported as success, its Commit would record a file that
            // never arrived.
            const bool transferFailed = !error.empty() || (pTransfer && !pTransfer->mbSucceeded);
            // The first failure sets the error text and is searched for a code; later ones just
            // count down, so the caller hears the first cause.
            if (transferFailed && !(location.mFlags & CloudLocation::eFlag_TransferFailed))
            {
                location.mFlags |= CloudLocation::eFlag_TransferFailed;
                location.mErrorText = error;
                const int32_t code = pTransfer ? NetworkCloudSyncFileManager::ServiceCodeOf(pTransfer->mResponse) : 0;
                if (code == 1830 || code == 1832)
                    location.mbServerCodeSeen = true;
            }
            // Each completion counts down and the last one goes on: of three transfers the first
            // two end here. A failure does not stop the others, and the cycle waits for all of
            // them.
            if (--location.mTransfersInFlight <= 0)
            {
                location.mTransfersInFlight = 0;
                // Cleared before the Commit is sent below, because SendRequest refuses while the
                // running flag is set.
                location.mFlags &= ~(CloudLocation::eFlag_TransfersPending | CloudLocation::eFlag_TransfersRunning);
                // Ends what BeginTransfers opened in StartTransfers.
                if (location.mpDirectory)
                    location.mpDirectory->Unbind();
                const bool failed = (location.mFlags & (CloudLocation::eFlag_Error | CloudLocation::eFlag_TransferFailed)) ||
                                    !location.mErrorText.empty() || AnyFile(location, eCloudSyncAction_Error);
                bool changed = false, conflict = false;
                if (!failed)
                {
                    // Remembered in the location, as the Commit's report is made after its answer
                    // has replaced the actions.
                    location.mbContentChanged |= AnyFile(location, eCloudSyncAction_Download, eCloudSyncAction_Delete);
                    changed = location.mbContentChanged;
                    conflict = AnyFile(location, eCloudSyncAction_Conflict);
                }
                bool sent = false;
                bool refused = false;
                // The Commit takes over the caller's callbacks. If it went out, Outcome reports
                // when it is answered; if not, the report is made right here.
                if (!failed && !conflict && !location.mbServerCodeSeen)
                {
                    sent = pManager->SendRequest(location.mName, eCloudSyncRequest_Commit, true, location.mCallbacks);
                    refused = !sent;
                }
                if (!sent)
                {
                    Report r;
                    r.mCallbacks = location.mCallbacks;
                    r.mName = location.mName;
                    r.mDone = location.mBytesDone;
                    r.mTotal = location.mBytesTotal;
                    r.mbSession = location.mbSessionRequested;
                    r.mbServerCode = location.mbServerCodeSeen;
                    r.mbChanged = changed;
                    r.mbConflict = conflict;
                    r.mbFailed = failed || refused;
                    // The text of a failed transfer may be empty; the failed mark in the report
                    // then has to tell the caller.
                    r.mError = failed ? location.mErrorText : refused ? String("ProcessError") : String();
                    if (refused)
                        location.mFlags |= CloudLocation::eFlag_Error;
                    reports.push_back(r);
                }
            }
        }
    }
    // Freed also when the manager or the location is gone.
    delete pTag;
    Deliver(reports);
}

// Stands in as the done function while a resolution that deletes on the server first moves its
// other files; the caller's own callbacks wait in mPendingCallbacks. After a success it sends the
// Resync that carries the deletes and lets that report to the caller; a failure is passed on at
// once.
void CloudSyncSteps::OnDeleteOnServerDone(const String& name, bool session, bool serverCode, bool cancelled,
                                          bool changed, bool conflict, bool failed, const String& error, void*)
{
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    if (!pManager)
        return;
    CloudSyncCallbacks kept;
    bool found = false;
    {
        ScopedCriticalSection lock(pManager->GetLock());
        auto it = pManager->mPendingCallbacks.find(name);
        // Without the location or the kept callbacks, as after an Erase, nobody is left to tell.
        if (pManager->FindLocation(name) && it != pManager->mPendingCallbacks.end())
        {
            kept = it->second;
            found = true;
            // Taken out before the Resync is sent, so that these callbacks are not found and used
            // a second time.
            pManager->mPendingCallbacks.erase(it);
            if (!failed && pManager->SendRequest(name, eCloudSyncRequest_Resync, true, kept))
                return;
            if (!failed)
            {
                failed = true;
                if (CloudLocation* pLocation = pManager->FindLocation(name))
                    pLocation->mFlags |= CloudLocation::eFlag_Error;
            }
        }
    }
    // After the lock is left, like other callbacks. A failure without a text is given
    // "ProcessError".
    if (found && kept.mDoneCallback)
        kept.mDoneCallback(name, session, serverCode, cancelled, changed, conflict, failed,
                           failed && error.empty() ? String("ProcessError") : error, kept.mDoneUserData);
}

void CloudSyncSteps::RetryLater(const String& name)
{
    // Sleeps before taking the lock, so other steps go on meanwhile. The manager or the location
    // may be gone afterwards, so both are looked up again.
    Thread::Sleep(sRetryDelayMs.load());
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    if (!pManager)
        return;
    ScopedCriticalSection lock(pManager->GetLock());
    // If nothing can be posted the flag has to come down, since StartSync refuses the location
    // while it is set.
    if (CloudLocation* pLocation = pManager->FindLocation(name))
        if (pLocation->mRequestBody.empty() || !PostRequest(*pManager, *pLocation, true))
            pLocation->mFlags &= ~CloudLocation::eFlag_RequestPending;
}

// Applies one choice to the files in conflict and starts what follows from it. False without any
// callback means that the location is unknown, that no file could be resolved, or that the
// transfers could not be started.
bool NetworkCloudSyncFileManager::ResolveConflict(const String& name, bool keepLocal, CloudSyncDoneFunction done,
                                                  void* doneData)
{
    std::vector<Report> reports;
    QueuedTransfers transfers;
    bool result = false;
    {
        ScopedCriticalSection lock(mLock);
        CloudLocation* pLocation = FindLocation(name);
        if (!pLocation || !pLocation->ResolveConflicts(keepLocal))
            return false;
        if (AnyFile(*pLocation, eCloudSyncAction_DeleteOnServer))
        {
            // Stored before StartTransfers, which looks them up when nothing has to be moved and
            // sends the Resync itself.
            mPendingCallbacks[name] = {nullptr, nullptr, done, doneData};
            result = CloudSyncSteps::StartTransfers(*this, name,
                                                    {nullptr, nullptr, &CloudSyncSteps::OnDeleteOnServerDone, nullptr},
                                                    true, reports, transfers);
        }
        else
            result = CloudSyncSteps::StartTransfers(*this, name, {nullptr, nullptr, done, doneData}, true, reports,
                                                    transfers);
    }
    CloudSyncSteps::Enqueue(transfers);
    Deliver(reports);
    return result;
}

// True also for an unknown name, as there is nothing left to remove. False means that transfers
// are running and the call has to be made again after they end.
bool NetworkCloudSyncFileManager::Erase(const String& name)
{
    std::vector<Report> reports;
    {
        ScopedCriticalSection lock(mLock);
        auto it = mLocations.find(name);
        if (it == mLocations.end())
            return true;
        CloudLocation& location = it->second;
        // The queue holds the records of running transfers: the location stays until they end.
        if (location.mFlags & CloudLocation::eFlag_TransfersRunning)
            return false;
        // A cycle whose request is on its way would never report: its answer finds no location.
        if (location.mFlags & CloudLocation::eFlag_RequestPending)
            reports.push_back(FailureReport(location, "Erased"));
        EraseLocked(it);
    }
    Deliver(reports);
    return true;
}

void NetworkCloudSyncFileManager::EraseLocked(Map<String, CloudLocation>::iterator it)
{
    const String name = it->first;
    CloudLocation& location = it->second;
    // Content files are deleted for DLC alone; for the other types they stay in place and just the
    // manifest and the record go.
    if (location.mType == eCloudLocation_ContentDlc)
        if (Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(location.mContentLocation))
            for (const auto& entry : location.mFiles)
                if (content->HasResource(Symbol(entry.first)))
                    CloudFileTransferQueue::DeleteResource(content.Get(), entry.first);
    if (Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol(kCloudSyncManagerCloudUser)))
        if (user->HasResource(Symbol(name + ".mft")))
            user->DeleteResource(Symbol(name + ".mft"));
    // Before the record is destroyed, because the directory may still be mounted and live on.
    if (location.mpDirectory)
        location.mpDirectory->Detach();
    mPendingCallbacks.erase(name);
    mLocations.erase(it);
}

void NetworkCloudSyncFileManager::Mount(const String& name)
{
    ScopedCriticalSection lock(mLock);
    if (CloudLocation* pLocation = FindLocation(name); pLocation && pLocation->mpDirectory)
        MountDirectory(*pLocation);
}

// Leaves out locations already mounted and those whose last transfers failed; Mount makes neither
// check.
void NetworkCloudSyncFileManager::MountAll()
{
    ScopedCriticalSection lock(mLock);
    for (auto& entry : mLocations)
        if (!entry.second.mbMounted && !(entry.second.mFlags & CloudLocation::eFlag_TransferFailed))
            MountDirectory(entry.second);
}

int64_t NetworkCloudSyncFileManager::GetLocalSize(const String& name)
{
    ScopedCriticalSection lock(mLock);
    CloudLocation* pLocation = FindLocation(name);
    if (!pLocation)
        return 0;
    // Refused while transfers run; the sum is then made from the sizes the records hold at that
    // moment. Hashing is skipped because just the sizes are wanted.
    RefreshLocalFiles(*pLocation, true);
    int64_t total = 0;
    for (const auto& entry : pLocation->mFiles)
        total += entry.second.mSize;
    return total;
}

String NetworkCloudSyncFileManager::GetPatchPath()
{
    Ptr<ResourceConcreteLocation> download = DownloadLocation();
    ScopedCriticalSection lock(mLock);
    // Empty when the queue fell back to another download location, since mUserSpacePath would not
    // be where the downloads are.
    return download && download->GetName() == Symbol(kCloudUserSpace) ? mUserSpacePath : String();
}

namespace
{
// One flag for all locations: while it is raised, any running transfer whose cycle has a status
// function is asked to stop at its next progress report. Atomic, as it is read there without the
// lock.
std::atomic<bool> sCancelled{false};
}

void NetworkCloudSyncFileManager::SetCancelled(bool cancelled) { sCancelled = cancelled; }
bool NetworkCloudSyncFileManager::IsCancelled() { return sCancelled.load(); }
