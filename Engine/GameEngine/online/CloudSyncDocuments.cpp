// The records of cloud sync on paper: the location document, the request body around it, the
// rules by which a document from the service or a manifest is taken in, and the manifests.
#include "Host/os/HostJsonDocument.h"
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <vector>

#include "meta/Meta.h"
#include "online/CloudSync.h"
#include "online/SyncNameRules.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Indexed by the CloudSyncAction values, so the order must follow the enum: "conflict" stands at 5
// for eCloudSyncAction_Conflict. The same words stand in the "action" members of documents and
// manifests, so a changed word makes manifests already on disk read back as 0, "invalid".
const char* const kActionNames[] = {"invalid", "noaction", "upload",  "download", "delete",
                                    "conflict", "delete_on_server", "deleted", "error"};
// Slot 0 is empty on purpose: state 0 has no name, and BuildRequestBody refuses a location while
// one of its files is still at 0.
const char* const kStateNames[] = {"", "new", "changed", "deleted", "unchanged"};
// Indexed by the CloudLocationType values. The empty slot 0 is skipped by TypeFromName, so a
// document with an empty "type" does not pass for a known one.
const char* const kTypeNames[] = {"", "userdatasync", "userdatastore", "contentpatch", "contentdlc", "toolsync"};
const char* const kRequestNames[] = {"", "Sync", "Resync", "Commit"};

const char kCloudUser[] = "<CloudUser>/";

using JsonWriter = Host::JsonStringWriter;

void WriteText(JsonWriter& w, const String& text) { w.String(text.data(), rapidjson::SizeType(text.size())); }

// A missing member and one that is not a string both come back empty, so a caller cannot tell them
// from an empty text.
String StringMember(const Host::JsonValue& object, const char* key)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString())
        return String();
    return String(it->value.GetString(), it->value.GetStringLength());
}

// Gives 0 for a missing member and for a value that is no 64-bit integer, such as 1.5 or the text
// "12".
int64_t Int64Member(const Host::JsonValue& object, const char* key)
{
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : 0;
}

const Host::JsonValue* Member(const Host::JsonValue& object, const char* key)
{
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Accepts null and answers false for it, so the result of Member() can be passed on without a
// check.
bool IsString(const Host::JsonValue* value, const char* expected = nullptr)
{
    return value && value->IsString() && (!expected || std::strcmp(value->GetString(), expected) == 0);
}

int32_t TypeFromName(const Host::JsonValue* value)
{
    if (!IsString(value))
        return 0;
    for (int32_t i = 1; i <= 5; ++i)
        if (std::strcmp(value->GetString(), kTypeNames[i]) == 0)
            return i;
    return 0;
}

// What the service writes becomes a file name and an address: they must be fit for that.
bool IsFitFileElement(const Host::JsonValue& element)
{
    // The optional members read as empty when absent, which the tests below accept; the file name
    // has to pass in each case. The hash is checked because ApplyCommittedFiles builds a resource
    // name from it: hash, "_", file name.
    const String hash = StringMember(element, "serverhash");
    const String upload = StringMember(element, "uploadurl");
    const String download = StringMember(element, "downloadurl");
    return IsServerFileName(StringMember(element, "filename")) &&
           (hash.empty() || hash == "unknown" || IsLowerHexMd5(hash)) &&
           (upload.empty() || IsHttpsUrl(upload)) && (download.empty() || IsHttpsUrl(download));
}

// Initialize finds manifests by the mask "*.mft" and gets the location's name back by removing the
// extension, so the two must change together.
String ManifestName(const String& name) { return name + ".mft"; }
} // namespace

// Described by name only: engine code keeps these records, nothing serialises them.
META_DESCRIBE(CloudLocation) { b.Name("CloudLocation"); }
META_DESCRIBE(CloudSyncCallbacks) { b.Name("CloudSyncCallbacks"); }

const char* CloudSyncActionName(int32_t action) { return action >= 0 && action <= 8 ? kActionNames[action] : "???"; }

// A null or unknown name gives 0, eCloudSyncAction_Invalid, so a document with an unfamiliar
// action is still taken in.
int32_t CloudSyncActionFromName(const char* name)
{
    for (int32_t i = 0; name && i <= 8; ++i)
        if (std::strcmp(name, kActionNames[i]) == 0)
            return i;
    return 0;
}

const char* CloudFileStateName(int32_t state) { return state >= 1 && state <= 4 ? kStateNames[state] : ""; }
const char* CloudLocationTypeName(int32_t type) { return type >= 1 && type <= 5 ? kTypeNames[type] : ""; }
const char* CloudSyncRequestName(int32_t mode) { return mode >= 1 && mode <= 3 ? kRequestNames[mode] : ""; }

// Appends to out, so a caller that wants the document alone passes an empty string. The files are
// gathered first because "numfiles" is written ahead of the array and must count what the array
// will hold.
bool CloudLocation::WriteDocument(String& out) const
{
    // May be null when the content location is not registered; empty files are then written like
    // the others.
    Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(mContentLocation);
    std::vector<const CloudFileInfo*> written;
    for (const auto& [name, file] : mFiles)
    {
        // An empty file still in the folder is not offered (it is being written).
        if (file.mSize == 0 && content && content->HasResource(Symbol(name)))
            continue;
        written.push_back(&file);
    }
    Host::JsonStringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("type");
    w.String(CloudLocationTypeName(mType));
    w.Key("location");
    WriteText(w, mName);
    w.Key("status");
    w.String("success");
    // The count of what "files" holds: a manifest is taken back only when the two agree.
    w.Key("numfiles");
    w.Int(int32_t(written.size()));
    w.Key("conflicts");
    w.Int(0);
    w.Key("errors");
    w.Int(0);
    w.Key("files");
    w.StartArray();
    for (const CloudFileInfo* pFile : written)
    {
        w.StartObject();
        w.Key("action");
        // The committed action is written, not mAction: by the time a manifest is saved the
        // Commit's answer has replaced mAction. Read back at start, this word tells
        // ApplyCommittedFiles which copies and deletes to carry out.
        w.String(CloudSyncActionName(pFile->mCommittedAction));
        w.Key("filename");
        WriteText(w, pFile->mFileName);
        w.Key("hash");
        WriteText(w, pFile->mHash);
        w.Key("size");
        w.Int64(pFile->mSize);
        w.Key("filetime");
        w.Int64(pFile->mFileTime);
        w.Key("prevfiletime");
        w.Int64(pFile->mPrevFileTime);
        w.Key("prevhash");
        WriteText(w, pFile->mPrevHash);
        w.Key("serverhash");
        WriteText(w, pFile->mServerHash);
        w.Key("state");
        w.String(CloudFileStateName(pFile->mState));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    out.append(buffer.GetString(), buffer.GetSize());
    return true;
}

// Builds the text to post from the mode, the session flag and the location document. SendRequest
// refreshes the local files first so that the records have a state; on false, out is unchanged and
// nothing should be posted.
bool CloudLocation::BuildRequestBody(String& out) const
{
    if (mRequestMode == 0 || mType == 0)
        return false;
    for (const auto& entry : mFiles)
        if (entry.second.mState == 0)
            return false;
    // A session can be opened by a Sync alone. SendRequest lowers the flag once the Sync's body is
    // built, otherwise the Commit of the same cycle would be refused here.
    if (mbStartSyncSession && mRequestMode != eCloudSyncRequest_Sync)
        return false;
    String document;
    WriteDocument(document);
    Host::JsonStringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("action");
    w.String(CloudSyncRequestName(mRequestMode));
    w.Key("start_sync_session");
    w.Bool(mbStartSyncSession);
    w.Key("disable_sync_lock");
    w.Bool(false);
    w.Key("disable_transactions");
    w.Bool(false);
    w.Key("request");
    w.StartObject();
    w.EndObject();
    w.EndObject();
    String body(buffer.GetString(), buffer.GetSize());
    // The empty "request" object is a placeholder: "request":{} becomes "request":{"type":...}.
    // The other members are fixed words and booleans, so the pair of braces occurs once; a new
    // empty object among them would be replaced too.
    body.ReplaceAll("{}", document);
    out += body;
    return true;
}

// Checks the whole document before it changes the location, so false leaves the record as it was.
// The files are then merged in: a file the document does not name keeps its record, a new name
// gets one.
bool NetworkCloudSyncFileManager::ParseLocationDocument(CloudLocation& location, const String& text,
                                                        bool fromManifest)
{
    Host::JsonDocument document;
    // Iterative: containers nested however deep take heap, not the thread's stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject())
        return false;
    if (!IsString(Member(document, "location")) ||
        String(Member(document, "location")->GetString(), Member(document, "location")->GetStringLength()) !=
            location.mName)
        return false;
    if (!IsString(Member(document, "status"), "success"))
        return false;
    const Host::JsonValue* errors = Member(document, "errors");
    const Host::JsonValue* conflicts = Member(document, "conflicts");
    const Host::JsonValue* numfiles = Member(document, "numfiles");
    if (!errors || !errors->IsInt() || !conflicts || !conflicts->IsInt() || !numfiles || !numfiles->IsInt())
        return false;
    // A location without a type takes the document's; one that has a type accepts no other.
    const int32_t type = TypeFromName(Member(document, "type"));
    if (type == 0 || (location.mType != 0 && location.mType != type))
        return false;
    const Host::JsonValue* files = Member(document, "files");
    const int32_t count = numfiles->GetInt();
    // With a count of 0, "files" may be missing, null or an empty array. Any other count must
    // equal the array's size, and a negative one is refused.
    if (count != 0)
    {
        if (!files || !files->IsArray() || files->Size() != rapidjson::SizeType(count) || count < 0)
            return false;
    }
    else if (files && !files->IsNull() && !(files->IsArray() && files->Empty()))
        return false;
    if (files && files->IsArray())
        for (const Host::JsonValue& element : files->GetArray())
            if (!element.IsObject() || !IsString(Member(element, "filename")) || !IsFitFileElement(element))
                return false;

    location.mType = type;
    location.mErrorCount = errors->GetInt();
    location.mConflictCount = conflicts->GetInt();
    bool pending = false;
    if (files && files->IsArray())
    {
        for (const Host::JsonValue& element : files->GetArray())
        {
            const String name = StringMember(element, "filename");
            const int32_t action = CloudSyncActionFromName(StringMember(element, "action").c_str());
            // Creates the record when the name is new; mFileName is empty then and filled below.
            CloudFileInfo& file = location.mFiles[name];
            if (file.mFileName.empty())
                file.mFileName = name;
            file.mUploadUrl = StringMember(element, "uploadurl");
            file.mDownloadUrl = StringMember(element, "downloadurl");
            file.mHandlerId = StringMember(element, "handlerid");
            file.mServerHash = StringMember(element, "serverhash");
            file.mServerSize = Int64Member(element, "serversize");
            file.mServerFileTime = Int64Member(element, "serverfiletime");
            // In this mode a committed action of 0 marks a fresh record, as when a manifest is
            // read: its action becomes the committed one and nothing is left to do. A record that
            // already went through a Sync, say with "download" committed, keeps that, and only
            // mAction takes the answer.
            if (location.mRequestMode == eCloudSyncRequest_Commit)
            {
                if (file.mCommittedAction == 0)
                {
                    file.mCommittedAction = action;
                    file.mAction = eCloudSyncAction_NoAction;
                }
                else
                    file.mAction = action;
            }
            else
            {
                // A file the user chose to delete on the server stays so, even if the service
                // still calls it a conflict; taking the answer would undo the choice.
                const bool keep = action == eCloudSyncAction_Conflict &&
                                  (file.mAction == eCloudSyncAction_DeleteOnServer || fromManifest);
                if (!keep)
                    file.mAction = action;
                // Remembered here because the Commit's answer will overwrite mAction, while
                // ApplyCommittedFiles needs to know what the Sync asked for.
                if (location.mRequestMode == eCloudSyncRequest_Sync)
                    file.mCommittedAction = file.mAction;
                if (file.mAction == eCloudSyncAction_Upload || file.mAction == eCloudSyncAction_Download ||
                    file.mAction == eCloudSyncAction_Delete)
                    pending = true;
            }
        }
    }
    if (pending)
        location.mFlags |= CloudLocation::eFlag_TransfersPending;
    return true;
}

// The session wish is kept twice: mbStartSyncSession goes into the Sync's body and is then
// lowered, mbSessionRequested lasts until the cycle's report.
void CloudLocation::ResetForSync(bool session)
{
    mbStartSyncSession = session;
    mbSessionRequested = session;
    mbServerCodeSeen = false;
    mbContentChanged = false;
    mCommitAttempts = 0;
    mFlags &= ~(eFlag_Error | eFlag_TransferFailed);
    mErrorText.clear();
    for (auto& entry : mFiles)
    {
        // NoAction rather than 0, since ParseLocationDocument takes a committed action of 0 for a
        // fresh record when the Commit is answered.
        entry.second.mAction = eCloudSyncAction_NoAction;
        entry.second.mCommittedAction = eCloudSyncAction_NoAction;
    }
}

// Called as the Sync is posted; PrepareCommit puts these hashes back, so the Commit names the same
// previous hashes as the Sync whatever changed mPrevHash in between.
void CloudLocation::SaveHashesForSync()
{
    for (auto& entry : mFiles)
        entry.second.mSavedHash = entry.second.mPrevHash;
}

// Must follow the refresh of the local files, whose hashes it replaces. A downloaded file is not
// in the content folder until the Commit succeeds, so its record takes the server's hash now; a
// deleted one gets none. An upload keeps its own hash.
void CloudLocation::PrepareCommit()
{
    for (auto& [name, file] : mFiles)
    {
        file.mPrevHash = file.mSavedHash;
        if (file.mAction == eCloudSyncAction_NoAction || file.mAction == eCloudSyncAction_Download)
            file.mHash = file.mServerHash;
        else if (file.mAction == eCloudSyncAction_Delete)
            file.mHash.clear();
    }
}

void CloudLocation::ClearDeletedServerHashes()
{
    for (auto& entry : mFiles)
        if (entry.second.mAction == eCloudSyncAction_Deleted)
            entry.second.mServerHash.clear();
}

// Sets the base the next Sync compares against: a file in step takes the server's hash as its
// previous one, a deleted file has none. Files with other actions keep theirs.
void CloudLocation::PrepareManifest()
{
    for (auto& entry : mFiles)
    {
        CloudFileInfo& file = entry.second;
        if (file.mAction == eCloudSyncAction_NoAction)
            file.mPrevHash = file.mServerHash;
        else if (file.mAction == eCloudSyncAction_Delete || file.mAction == eCloudSyncAction_Deleted)
            file.mPrevHash.clear();
    }
}

bool CloudLocation::AnyFileWithAction(int32_t action) const
{
    for (const auto& entry : mFiles)
        if (entry.second.mAction == action)
            return true;
    return false;
}

// The addresses the service offered decide what is possible. With both, the choice is upload or
// download. With a download alone and no local hash, keeping local means deleting on the server.
// With an upload alone and no server hash, keeping the server's side means deleting here. Any
// other mix stays a conflict and gives false.
bool ResolveFileConflict(CloudFileInfo& file, bool keepLocal)
{
    if (file.mAction != eCloudSyncAction_Conflict)
        return false;
    const bool download = !file.mDownloadUrl.empty();
    const bool upload = !file.mUploadUrl.empty();
    int32_t action = eCloudSyncAction_Conflict;
    if (download && upload)
        action = keepLocal ? eCloudSyncAction_Upload : eCloudSyncAction_Download;
    else if (download && file.mHash.empty())
        action = keepLocal ? eCloudSyncAction_DeleteOnServer : eCloudSyncAction_Download;
    else if (upload && file.mServerHash.empty())
        action = keepLocal ? eCloudSyncAction_Upload : eCloudSyncAction_Delete;
    if (action == eCloudSyncAction_Conflict)
        return false;
    if (action == eCloudSyncAction_DeleteOnServer)
        file.mPrevHash = file.mServerHash;
    file.mAction = action;
    file.mCommittedAction = action;
    // Progress and totals count from mSize. With 300 bytes here and 1000 on the server the total
    // would be 700; a file fetched anew has to count all 1000.
    if (action == eCloudSyncAction_Download)
        file.mSize = 0;
    return true;
}

bool CloudLocation::ResolveConflicts(bool keepLocal)
{
    bool changed = false;
    // The call stands before "|| changed" so that it runs for every file; the other way round the
    // first change would stop the rest from being resolved.
    for (auto& entry : mFiles)
        changed = ResolveFileConflict(entry.second, keepLocal) || changed;
    if (changed)
    {
        // StartTransfers refuses a location that has the error flag or lacks the pending one, so
        // both are set right here.
        mFlags &= ~eFlag_Error;
        mFlags |= eFlag_TransfersPending;
    }
    return changed;
}

// A missing manifest is just false; one that is empty, too large or not read in full is deleted as
// well, so it is not met again at the next start.
bool NetworkCloudSyncFileManager::ReadManifest(const String& name, String& out)
{
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol(kCloudUser));
    const Symbol manifest(ManifestName(name));
    if (!user || !user->HasResource(manifest))
        return false;
    Ptr<DataStream> stream = user->OpenStream(manifest, eResourceStream_Read, 0);
    const uint64_t size = stream ? stream->GetSize() : 0;
    bool ok = stream && size > 0 && size < 0x7fffffff;
    if (ok)
    {
        // The extra zero byte ends the text for strlen, which also cuts it at an earlier zero byte
        // in the file.
        std::vector<char> buffer(size + 1, 0);
        DataStreamOp op;
        op.mpBuffer = buffer.data();
        op.mSize = uint32_t(size);
        ok = stream->Read(op) && op.mCompleted == size;
        if (ok)
            out.assign(buffer.data(), std::strlen(buffer.data()));
    }
    // Released before the delete, so that this stream does not hold the file open.
    stream = nullptr;
    if (!ok)
        user->DeleteResource(manifest);
    return ok;
}

bool NetworkCloudSyncFileManager::WriteManifest(const String& name, const String& text)
{
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol(kCloudUser));
    if (!user)
        return false;
    // The old manifest stays until the new one is whole: a failed write loses nothing.
    const String fresh = ManifestName(name) + ".new";
    Ptr<DataStream> stream = user->CreateStream(fresh, eResourceStream_Write);
    if (!stream)
        return false;
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(text.data());
    op.mSize = uint32_t(text.size());
    const bool written = stream->Write(op) && op.mCompleted == text.size();
    stream = nullptr;
    if (!written)
    {
        user->DeleteResource(Symbol(fresh));
        return false;
    }
    // Enough where a rename may replace an existing file. Otherwise the old manifest is removed,
    // now that the new one is complete, and the rename is tried once more.
    if (user->RenameResource(Symbol(fresh), ManifestName(name)))
        return true;
    user->DeleteResource(Symbol(ManifestName(name)));
    if (user->RenameResource(Symbol(fresh), ManifestName(name)))
        return true;
    user->DeleteResource(Symbol(fresh));
    return false;
}

void CloudLocation::SaveManifest(const String& document)
{
    // The manifest goes first: Initialize carries out the committed actions of a manifest again,
    // so copies cut short by a stop are made up for at the next start.
    NetworkCloudSyncFileManager::WriteManifest(mName, document);
    ApplyCommittedFiles();
    mRequestMode = eCloudSyncRequest_None;
}

// Brings the content folder in line after a Commit, and again at each start from the manifest, so
// it has to bear being repeated. Downloads wait in the download location under hash, "_" and file
// name, and are copied for three location types; files of the other types stay there.
void CloudLocation::ApplyCommittedFiles()
{
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    Ptr<ResourceConcreteLocation> download = pQueue ? pQueue->GetUserSpaceLocation() : Ptr<ResourceConcreteLocation>();
    Ptr<ResourceConcreteLocation> content = ResourceConcreteLocation::Find(mContentLocation);
    for (auto& [name, file] : mFiles)
    {
        if (file.mCommittedAction == eCloudSyncAction_Download &&
            (mType == eCloudLocation_UserDataSync || mType == eCloudLocation_ContentPatch ||
             mType == eCloudLocation_ToolSync))
        {
            if (download && content)
                CloudFileTransferQueue::CopyResource(download.Get(), file.mServerHash + "_" + file.mFileName,
                                                     content.Get(), file.mFileName, true);
        }
        else if (file.mCommittedAction == eCloudSyncAction_Delete && download &&
                 download->HasResource(Symbol(file.mFileName)))
        {
            // The mark goes last: if the work stops after the first delete, the mark still stands
            // and the delete is repeated at the next start.
            if (content)
                CloudFileTransferQueue::DeleteResource(content.Get(), file.mFileName);
            CloudFileTransferQueue::DeleteResource(download.Get(), file.mFileName);
        }
    }
}
