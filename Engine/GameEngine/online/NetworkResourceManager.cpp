/*
 * Moves documents between game objects or streams and the bulk-resource service, keeping a heap
 * record and a file for each one in transit. An upload method writes or adopts a file, AddUpload
 * registers the record, and the document goes out at once or in a batch from UploadPendingObjects.
 * OnUploadComplete matches the answer to records by request number and send name, runs the
 * callbacks and removes the confirmed records. In the other direction DownloadDocuments asks,
 * OnDownloadComplete registers records for the received files, and the reading methods open those
 * files and can remove them. The record sets, name counters and request number are shared under
 * mLock, which nested calls enter again on the same thread, so it has to be re-entrant.
 */
#include "online/NetworkResourceManager.h"

#include <cstring>
#include <vector>

#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "online/HttpClient.h"
#include "online/HttpRequest.h"
#include "online/NetworkDocumentList.h"
#include "online/ServiceHeaders.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream_JSON.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
NetworkResourceManager* spNetworkResourceManagerManager = nullptr;
constexpr int32_t kServiceTimeout = 600;

// Allocated when a request is queued and passed through the job as its untyped argument. The
// completion function that receives it deletes it as its last step.
struct NetworkResourceManagerRequestContext
{
    NetworkResourceManager* mpManager;
    NetworkResourceBatchCallback mpBatch;
    void* mpUser;
    uint32_t mRequest; // the upload request whose records the answer confirms (0: a download)
    // Starts empty and is filled from the answer; the outgoing body is built in a separate list.
    NetworkDocumentList mList;
};

// Leaves the lock on every return path, which the many early returns below depend on. It holds a
// reference, so the lock must outlive it.
class ScopedLock
{
public:
    explicit ScopedLock(CriticalSection& lock) : mLock(lock) { mLock.Enter(); }
    ~ScopedLock() { mLock.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& mLock;
};

// Callers refuse a size of zero, so an empty stream is neither uploaded, retrieved nor copied.
uint64_t StreamSize(const Ptr<DataStream>& stream)
{
    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Size);
    return info.mSize;
}

// Walks the set without locking, so the caller holds mLock. It compares file names rather than
// document names, because the file is what two records must not share.
bool UsesFile(const std::set<NetworkResourceInfo*>& records, const String& fileName)
{
    for (const NetworkResourceInfo* info : records)
        if (info->mFileName == fileName)
            return true;
    return false;
}

// "name:3" names sequence 3 of name; false (base the whole name, sequence 0) for a name without
// a numeric suffix.
bool SplitSendName(const String& sent, String& base, int32_t& sequence)
{
    base = sent;
    sequence = 0;
    const size_t colon = sent.rfind(':');
    // The last test counts the colon, so at most nine digits pass and the largest value,
    // 999999999, fits in int32_t. A name ending in a colon has no digits and is refused too.
    if (colon == String::npos || colon + 1 >= sent.size() || sent.size() - colon > 10)
        return false;
    int32_t value = 0;
    for (size_t i = colon + 1; i < sent.size(); ++i)
    {
        if (sent[i] < '0' || sent[i] > '9')
            return false;
        // For "save:12" the value goes 1, then 12, giving base "save" and sequence 12. The outputs
        // are changed only after every character has proved to be a digit, so "save:1x" leaves the
        // whole name and 0.
        value = value * 10 + (sent[i] - '0');
    }
    base = sent.Substring(0, colon);
    sequence = value;
    return true;
}
} // namespace

// A second call keeps the existing manager. The pointer is set and cleared without a lock, so
// neither this nor Shutdown may run while other threads are calling Get.
void NetworkResourceManager::Initialize()
{
    if (!spNetworkResourceManagerManager)
        spNetworkResourceManagerManager = new NetworkResourceManager();
}

void NetworkResourceManager::Shutdown()
{
    delete spNetworkResourceManagerManager;
    spNetworkResourceManagerManager = nullptr;
}

// Null before Initialize and after Shutdown.
NetworkResourceManager* NetworkResourceManager::Get()
{
    return spNetworkResourceManagerManager;
}

bool NetworkResourceManager::Exists()
{
    return spNetworkResourceManagerManager != nullptr;
}

NetworkResourceManager::~NetworkResourceManager()
{
    ScopedLock lock(mLock);
    // Taken from the front each time, because Remove erases the record from its set and would
    // invalidate an iterator kept across the call.
    while (!mDownloads.empty())
        Remove(*mDownloads.begin(), true);
    while (!mUploads.empty())
    {
        // A caller still waiting for its answer is told, so nothing waits on a record that is gone.
        NetworkResourceInfo* info = *mUploads.begin();
        // Called before Remove, since the callback receives the record itself and Remove frees it.
        if (info->mpCallback)
            info->mpCallback(info, String("Shutdown"), info->mUser);
        Remove(info, true);
    }
    mTempLocation = nullptr;
}

Ptr<ResourceConcreteLocation> NetworkResourceManager::GetTempLocation()
{
    // Looked up under the lock: the pool threads make records too.
    ScopedLock lock(mLock);
    // Only a location that was found is kept; after a null result the next call looks again.
    if (!mTempLocation)
        mTempLocation = FindTempLocation();
    return mTempLocation;
}

// The record is not in either set until Add, so until then the caller owns it. Both checks come
// before the allocation, so a null return leaves nothing to free. A download gets its location and
// file name from OnDownloadComplete instead.
NetworkResourceInfo* NetworkResourceManager::CreateInfo(const String& name, bool upload,
                                                        NetworkResourceCallback callback, uintptr_t user)
{
    Ptr<ResourceConcreteLocation> temp = GetTempLocation();
    if (!temp || !IsSafeDocumentFileName(name))
        return nullptr;
    NetworkResourceInfo* info = new NetworkResourceInfo();
    info->mName = name;
    info->mpCallback = callback;
    info->mUser = user;
    info->mFlags = upload ? uint32_t(NetworkResourceInfo::eUpload) : 0u;
    if (upload)
    {
        info->mLocation = temp;
        info->mFileName = DocumentFileName("OUT_", name);
        // Records of one name each keep a file of their own: a shared one would give every
        // record the last text written and go with the first record confirmed.
        ScopedLock lock(mLock);
        const String first = info->mFileName;
        // The suffix is put on the first name each time, not on the previous try: with "OUT_save"
        // taken the next are "OUT_save~1" and "OUT_save~2".
        for (int32_t copy = 1; UsesFile(mUploads, info->mFileName); ++copy)
            info->mFileName = first + "~" + String(copy);
    }
    return info;
}

void NetworkResourceManager::Add(NetworkResourceInfo* info)
{
    ScopedLock lock(mLock);
    const bool upload = (info->mFlags & NetworkResourceInfo::eUpload) != 0;
    std::set<NetworkResourceInfo*>& records = upload ? mUploads : mDownloads;
    std::map<String, int32_t>& counters = upload ? mUploadCounters : mDownloadCounters;
    // A counter holds the number of records with that name minus one: the first record stores 0,
    // the second makes it 1. Remove mirrors this, and UploadPendingObjects reads a value above 0
    // as several records.
    auto counter = counters.find(info->mName);
    if (counter == counters.end())
        counters[info->mName] = 0;
    else
        ++counter->second;
    // The lowest number no record of this name holds, so an answer names exactly one record.
    std::set<int32_t> used;
    for (NetworkResourceInfo* other : records)
        if (other->mName == info->mName)
            used.insert(other->mSequence);
    // Gaps are filled first: with 0 and 2 in use the new record gets 1. The counter cannot serve
    // as the number, since it would give 2 here, which is taken.
    int32_t sequence = 0;
    while (used.count(sequence))
        ++sequence;
    info->mSequence = sequence;
    records.insert(info);
}

// Frees the record, so no pointer to it may be used afterwards. Only records that went through Add
// may come here, because the counter for the name is lowered whether or not the record is in the
// set.
void NetworkResourceManager::Remove(NetworkResourceInfo* info, bool deleteFile)
{
    ScopedLock lock(mLock);
    const bool upload = (info->mFlags & NetworkResourceInfo::eUpload) != 0;
    std::map<String, int32_t>& counters = upload ? mUploadCounters : mDownloadCounters;
    auto counter = counters.find(info->mName);
    if (counter != counters.end())
    {
        // Zero means this was the last record of the name, so the entry goes and the next Add
        // starts afresh.
        if (counter->second == 0)
            counters.erase(counter);
        else
            --counter->second;
    }
    (upload ? mUploads : mDownloads).erase(info);
    if (deleteFile && info->mLocation && !info->mFileName.empty())
        info->mLocation->DeleteResource(Symbol(info->mFileName));
    delete info;
}

// The lock is released on return, so a caller that goes on to use the record holds mLock itself
// around the call; otherwise another thread could remove the record in between.
NetworkResourceInfo* NetworkResourceManager::Find(const String& name, int32_t sequence, bool upload)
{
    ScopedLock lock(mLock);
    for (NetworkResourceInfo* info : upload ? mUploads : mDownloads)
        if (info->mName == name && info->mSequence == sequence)
            return info;
    return nullptr;
}

// For uploads this covers held, waiting and sent records alike; for downloads, those not yet
// removed by a reader.
bool NetworkResourceManager::IsPending(const String& name, bool upload)
{
    ScopedLock lock(mLock);
    for (NetworkResourceInfo* info : upload ? mUploads : mDownloads)
        if (info->mName == name)
            return true;
    return false;
}

int32_t NetworkResourceManager::GetCount(bool upload)
{
    ScopedLock lock(mLock);
    return int32_t((upload ? mUploads : mDownloads).size());
}

// The object is written to the file during this call, so the document is a snapshot: later changes
// to the object are not uploaded, even when deferred is set. False means no record was made and
// the callback will not be called.
bool NetworkResourceManager::UploadCachedObject(const HandleBase& handle, const String& name, bool deferred,
                                                NetworkResourceCallback callback, uintptr_t user)
{
    void* object = handle.GetObject();
    MetaClassDescription* type = handle.GetTypeDescription();
    if (!object || !type)
        return false;
    NetworkResourceInfo* info = CreateInfo(name, true, callback, user);
    if (!info)
        return false;
    bool ok = false;
    // The stream exists only inside this if, so its reference is gone before the file is deleted
    // on failure or read back by AddUpload.
    if (Ptr<DataStream> stream = info->mLocation->CreateStream(info->mFileName, eResourceStream_Write))
    {
        // The versioned form: the plain one drops the values that sit beside objects (a property
        // set's parent and key counts, its value types), and the document could not be read back.
        MetaStream_JSON meta(eMetaStreamJSON_Versioned);
        if (meta.Attach(stream, eMetaStreamMode_Write, nullptr))
        {
            ok = Meta::PerformSerialize(object, type, nullptr, meta) == 1 &&
                 Meta::PerformSerializeFinish(object, type, nullptr, nullptr) == 1;
            // Closing can fail after both serialize steps succeeded, so its result counts as well.
            if (meta.Close() == kMetaStreamCloseFailed)
                ok = false;
        }
    }
    if (!ok)
    {
        info->mLocation->DeleteResource(Symbol(info->mFileName));
        // Deleted directly rather than through Remove: the record was never added, and Remove
        // would lower the counter that belongs to other records of the same name.
        delete info;
        return false;
    }
    return AddUpload(info, deferred);
}

bool NetworkResourceManager::UploadJSON(const Ptr<DataStream>& stream, const String& name, bool deferred,
                                        NetworkResourceCallback callback, uintptr_t user)
{
    if (!stream)
        return false;
    // Measured before a record is created, so an empty stream is refused with nothing to undo.
    const uint64_t size = StreamSize(stream);
    if (size == 0)
        return false;
    NetworkResourceInfo* info = CreateInfo(name, true, callback, user);
    if (!info)
        return false;
    Ptr<DataStream> file = info->mLocation->CreateStream(info->mFileName, eResourceStream_Write);
    bool ok = false;
    if (file)
    {
        DataStreamCopyOp op(file, 0, 0, size);
        // A short copy counts as failure, so a truncated document is never registered.
        ok = stream->Copy(op) && op.mCompleted == size;
    }
    if (!ok)
    {
        info->mLocation->DeleteResource(Symbol(info->mFileName));
        delete info;
        return false;
    }
    return AddUpload(info, deferred);
}

bool NetworkResourceManager::UploadFile(const Ptr<ResourceConcreteLocation>& location, const String& fileName,
                                        const String& name, bool deferred, NetworkResourceCallback callback,
                                        uintptr_t user)
{
    NetworkResourceInfo* info = CreateInfo(name, true, callback, user);
    if (!info)
        return false;
    // Replaces the temporary file chosen by CreateInfo, which was never written. The caller's file
    // is now the record's file: it is read when the document is sent, so it must stay until then,
    // and it is deleted when the answer names the document or the manager is destroyed.
    info->mLocation = location;
    info->mFileName = fileName;
    return AddUpload(info, deferred);
}

// Takes over the record. True means it was registered, not that the service accepted it; that
// outcome arrives through the callback.
bool NetworkResourceManager::AddUpload(NetworkResourceInfo* info, bool deferred)
{
    Add(info);
    if (!deferred && !(info->mFlags & NetworkResourceInfo::eSent))
    {
        String body;
        uint32_t request = 0;
        {
            ScopedLock lock(mLock);
            NetworkDocumentList list;
            list.AddDocumentFromResource(info->mName, info->mLocation, info->mFileName);
            // The request number and the sent flag are set before the request is queued, because
            // FindCarried needs both to match the answer to this record.
            request = NextRequest();
            info->mFlags |= NetworkResourceInfo::eSent;
            info->mRequest = request;
            list.Close();
            // Copied out because the list ends with this block, while the request is queued after
            // the lock is released.
            body = list.GetText();
        }
        QueueUploadRequest(request, body, nullptr, nullptr);
    }
    return true;
}

uint32_t NetworkResourceManager::NextRequest()
{
    ScopedLock lock(mLock);
    // Zero marks a download request and a record that was never sent, so the wrap from 0xFFFFFFFF
    // skips to 1.
    if (++mLastRequest == 0)
        mLastRequest = 1;
    return mLastRequest;
}

void NetworkResourceManager::QueueUploadRequest(uint32_t request, const String& body,
                                                NetworkResourceBatchCallback batchCallback, void* user)
{
    // The context now belongs to the request; OnUploadComplete deletes it.
    NetworkResourceManagerRequestContext* context =
        new NetworkResourceManagerRequestContext{this, batchCallback, user, request, {}};
    HttpHeaderMap headers;
    AddServiceRequestHeaders(headers);
    String url;
    BuildServiceUrl(eServiceKind_BulkResource, url);
    HttpRequestJob::Queue(new HttpRequestJob(url, String(), &NetworkResourceManager::OnUploadComplete, context,
                                             eHttpMethod_Post, body, kServiceTimeout, &headers));
}

// Sends all waiting uploads in one body. False means that nothing was queued, either because no
// record was waiting or because none could be read, and the batch callback is then not called.
bool NetworkResourceManager::UploadPendingObjects(NetworkResourceBatchCallback batchCallback, void* user)
{
    ScopedLock lock(mLock);
    std::vector<NetworkResourceInfo*> waiting;
    for (NetworkResourceInfo* info : mUploads)
        if (!(info->mFlags & (NetworkResourceInfo::eHeld | NetworkResourceInfo::eSent)))
            waiting.push_back(info);
    if (waiting.empty())
        return false;
    NetworkDocumentList list;
    const uint32_t request = NextRequest();
    int32_t added = 0;
    for (NetworkResourceInfo* info : waiting)
    {
        auto counter = mUploadCounters.find(info->mName);
        // Two records of "save" go out as "save:0" and "save:1", since members of one body need
        // distinct names. The counter includes held and already sent records, so a name can be
        // numbered even when only one of them travels now.
        const bool several = counter != mUploadCounters.end() && counter->second > 0;
        const String sendName = several ? info->mName + ":" + String(info->mSequence) : info->mName;
        // A record whose file cannot be read keeps its flags and is tried again by the next call.
        if (list.AddDocumentFromResource(sendName, info->mLocation, info->mFileName))
        {
            ++added;
            info->mFlags |= NetworkResourceInfo::eSent;
            info->mRequest = request;
        }
    }
    if (added == 0)
        return false;
    list.Close();
    QueueUploadRequest(request, list.GetText(), batchCallback, user);
    return true;
}

// The request number is part of the match, so an answer cannot confirm a record of the same name
// that another request carried.
NetworkResourceInfo* NetworkResourceManager::FindCarried(const String& sendName, uint32_t request)
{
    ScopedLock lock(mLock);
    String base;
    int32_t sequence = 0;
    const bool numbered = SplitSendName(sendName, base, sequence);
    // A name sent plain is the only record of that name its request carried; a numbered one is
    // the record of that number. A name that only looks numbered is tried whole as well.
    for (int pass = numbered ? 0 : 1; pass < 2; ++pass)
        for (NetworkResourceInfo* info : mUploads)
            if (info->mRequest == request && (info->mFlags & NetworkResourceInfo::eSent) &&
                (pass == 0 ? info->mName == base && info->mSequence == sequence : info->mName == sendName))
                return info;
    return nullptr;
}

void NetworkResourceManager::OnUploadComplete(HttpRequestJob* job, void* argument)
{
    NetworkResourceManagerRequestContext* context = static_cast<NetworkResourceManagerRequestContext*>(argument);
    NetworkResourceManager* self = context->mpManager;
    const HttpResponse& response = job->mRequest.mResponse;
    String overall;
    ParseDocumentManifest(context->mList, overall, response.mBody, GetItemKey(response.mHeaders));
    std::set<NetworkResourceInfo*> handled;
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    {
        ScopedLock lock(self->mLock);
        for (auto& entry : context->mList.GetDocuments())
        {
            const NetworkDocument* document = entry.second;
            // The answer's echo of a document is not a download: its file goes at once.
            if (temp && !document->mTempName.empty())
                temp->DeleteResource(Symbol(document->mTempName));
            NetworkResourceInfo* info = self->FindCarried(entry.first, context->mRequest);
            // Names the request did not carry are ignored, and a record is reported once even if
            // two names in the answer lead to it.
            if (!info || handled.count(info))
                continue;
            info->mFlags &= ~NetworkResourceInfo::eSent;
            handled.insert(info);
            if (info->mpCallback)
            {
                // An error for the whole answer outranks the document's own. Either way the record
                // counts as handled, so it is removed below even when the service reported an
                // error for it.
                const String error = !overall.empty()                                ? overall
                                     : (document->mFlags & NetworkDocument::eError) ? document->mError
                                                                                     : String();
                info->mpCallback(info, error, info->mUser);
            }
        }
        // A record this request carried that the answer does not confirm (a refused or failed
        // request, an answer without it) stays sent, and no later answer can confirm it: its
        // callback hears the failure now, once, or whoever waits on it waits until shutdown.
        const String failure = !response.mError.empty() ? response.mError
                               : !overall.empty()       ? overall
                                                        : String("Missing");
        // Collected first, so that a callback which adds an upload does not change the set while
        // it is being walked.
        std::vector<NetworkResourceInfo*> unanswered;
        for (NetworkResourceInfo* info : self->mUploads)
            if (info->mRequest == context->mRequest && (info->mFlags & NetworkResourceInfo::eSent) &&
                info->mpCallback && !handled.count(info))
                unanswered.push_back(info);
        for (NetworkResourceInfo* info : unanswered)
        {
            const NetworkResourceCallback callback = info->mpCallback;
            // Cleared before the call so that the destructor does not report "Shutdown" for the
            // same record later.
            info->mpCallback = nullptr;
            callback(info, failure, info->mUser);
        }
    }
    // Runs after the lock is released but before the records are freed: the pointers in the set
    // are valid during the call and must not be kept after it.
    if (context->mpBatch)
        context->mpBatch(handled, response.mError, context->mpUser);
    for (NetworkResourceInfo* info : handled)
        self->Remove(info, true);
    delete context;
}

bool NetworkResourceManager::DownloadDocuments(const std::set<String>* includeOnly,
                                               NetworkResourceBatchCallback batchCallback, void* user)
{
    String joined;
    // The names {"a", "b"} become "a,b". With a null or empty set the header is left out and the
    // request names no documents.
    if (includeOnly)
        for (const String& name : *includeOnly)
        {
            if (!joined.empty())
                joined += ",";
            joined += name;
        }
    HttpHeaderMap headers;
    AddServiceRequestHeaders(headers);
    if (!joined.empty())
        headers["X-KRG-includeOnly"] = joined;
    String url;
    BuildServiceUrl(eServiceKind_BulkResource, url);
    NetworkResourceManagerRequestContext* context =
        new NetworkResourceManagerRequestContext{this, batchCallback, user, 0, {}};
    HttpRequestJob::Queue(new HttpRequestJob(url, String(), &NetworkResourceManager::OnDownloadComplete, context,
                                             eHttpMethod_Get, String(), kServiceTimeout, &headers));
    return true;
}

void NetworkResourceManager::OnDownloadComplete(HttpRequestJob* job, void* argument)
{
    NetworkResourceManagerRequestContext* context = static_cast<NetworkResourceManagerRequestContext*>(argument);
    NetworkResourceManager* self = context->mpManager;
    const HttpResponse& response = job->mRequest.mResponse;
    String overall;
    ParseDocumentManifest(context->mList, overall, response.mBody, GetItemKey(response.mHeaders));
    std::set<NetworkResourceInfo*> handled;
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    for (auto& entry : context->mList.GetDocuments())
    {
        const NetworkDocument* document = entry.second;
        if (!(document->mFlags & NetworkDocument::eReceived))
            continue;
        // Held from the search to Add, so no other thread sees a half-filled record or adds one of
        // the same name in between. As the earlier record is removed first, the new one gets
        // sequence 0, which OpenDownloaded relies on.
        ScopedLock lock(self->mLock);
        // The new document was just written over the same file.
        if (NetworkResourceInfo* earlier = self->Find(entry.first, 0, false))
            self->Remove(earlier, false);
        NetworkResourceInfo* info = self->CreateInfo(entry.first, false, nullptr, 0);
        if (!info)
            continue;
        info->mLocation = temp;
        info->mFileName = document->mTempName;
        self->Add(info);
        handled.insert(info);
    }
    // Unlike uploads, these records stay after the callback until a reader removes them. A
    // callback that reads a document with remove set frees its record, so that pointer in the set
    // is then dead.
    if (context->mpBatch)
        context->mpBatch(handled, response.mError, context->mpUser);
    delete context;
}

// The caller holds mLock for as long as it uses info. An empty stream is the sign of failure; info
// alone is not, as it can be set when the file does not open.
Ptr<DataStream> NetworkResourceManager::OpenDownloaded(const String& name, NetworkResourceInfo*& info)
{
    info = Find(name, 0, false);
    if (!info || !info->mLocation)
        return Ptr<DataStream>();
    return info->mLocation->OpenStream(Symbol(info->mFileName), eResourceStream_Read, 0);
}

bool NetworkResourceManager::SerializeDownloadedObject(const HandleBase& handle, const String& name, bool remove,
                                                       String* pWhy)
{
    ScopedLock lock(mLock);
    NetworkResourceInfo* info = nullptr;
    Ptr<DataStream> stream = OpenDownloaded(name, info);
    void* object = handle.GetObject();
    MetaClassDescription* type = handle.GetTypeDescription();
    const auto fail = [pWhy](const char* why) {
        if (pWhy)
            *pWhy = why;
        return false;
    };
    if (!stream)
        return fail("no such downloaded document");
    if (!object || !type)
        return fail("the resource is not loaded");
    bool ok = false;
    bool unreadable = false;
    {
        MetaStream_JSON meta(eMetaStreamJSON_Versioned);
        if (meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        {
            // Reading can return success and still have reported errors, so the result is accepted
            // only after the checks that follow.
            ok = Meta::PerformSerialize(object, type, nullptr, meta) == 1 &&
                 Meta::PerformSerializeFinish(object, type, nullptr, nullptr) == 1;
            // A document that does not parse, or whose read reports errors, leaves the object
            // half-filled: unload it so that the next use reloads it, and keep the document.
            const bool parsed = !meta.HasParseError();
            const bool errors = meta.ReportMessages();
            meta.Close();
            if (!parsed || errors)
            {
                unreadable = true;
                if (pWhy)
                    *pWhy = meta.GetLastReportFirstError();
            }
        }
        else
        {
            unreadable = true;
            if (pWhy)
                *pWhy = "the document is empty or cannot be read";
        }
    }
    // The stream is released before Remove deletes the file under it; the other readers keep the
    // same order.
    stream = nullptr;
    if (unreadable)
    {
        if (HandleObjectInfo* record = handle.GetHandleObjectInfo())
            record->Unload();
        return false;
    }
    if (!ok)
        return fail("the resource's type did not read the document");
    // Reached only after a full read, so a failed attempt keeps the document whatever remove says.
    if (remove)
        Remove(info, true);
    return true;
}

bool NetworkResourceManager::RetrieveDocument(String& out, const String& name, bool remove)
{
    ScopedLock lock(mLock);
    NetworkResourceInfo* info = nullptr;
    Ptr<DataStream> stream = OpenDownloaded(name, info);
    if (!stream)
        return false;
    const uint64_t size = StreamSize(stream);
    // Checked before the narrowing to uint32_t below, which would otherwise cut a larger size.
    if (size == 0 || size > uint64_t(INT32_MAX))
        return false;
    String text;
    text.resize(size_t(size));
    DataStreamOp op;
    op.mpBuffer = text.data();
    op.mSize = uint32_t(size);
    op.mOffset = 0;
    if (!stream->Read(op) || op.mCompleted != size)
        return false;
    stream = nullptr;
    // The text ends at its first zero byte: a file holding "{}", a newline and a zero byte has
    // size 4, is cut to 3 and trimmed to "{}". The caller's string is assigned only after this, so
    // a failure leaves it unchanged.
    text.resize(std::strlen(text.c_str()));
    text.TrimTrailingNewlines();
    out = text;
    if (remove)
        Remove(info, true);
    return true;
}

bool NetworkResourceManager::LoadDownloadedPropertySet(PropertySet& target, const String& name, bool remove)
{
    ScopedLock lock(mLock);
    NetworkResourceInfo* info = nullptr;
    Ptr<DataStream> stream = OpenDownloaded(name, info);
    if (!stream)
        return false;
    const bool ok = PropertySet::ReadJson(target, stream);
    stream = nullptr;
    // A document that did not read stays registered and can be tried again.
    if (ok && remove)
        Remove(info, true);
    return ok;
}

bool NetworkResourceManager::CopyDownloadedTo(const Ptr<DataStream>& target, const String& name, bool remove)
{
    ScopedLock lock(mLock);
    NetworkResourceInfo* info = nullptr;
    Ptr<DataStream> stream = OpenDownloaded(name, info);
    if (!stream || !target)
        return false;
    const uint64_t size = StreamSize(stream);
    if (size == 0)
        return false;
    DataStreamCopyOp op(target, 0, 0, size);
    // A partial copy returns false and keeps the document, though the target may already hold some
    // of its bytes.
    const bool ok = stream->Copy(op) && op.mCompleted == size;
    stream = nullptr;
    if (ok && remove)
        Remove(info, true);
    return ok;
}
