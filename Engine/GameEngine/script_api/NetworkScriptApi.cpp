// Script functions for web requests, script values as JSON and the documents of the
// bulk-resource service.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>

#include "core/Console.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "online/HttpClientService.h"
#include "online/HttpRequest.h"
#include "online/NetworkResourceManager.h"
#include "online/ScriptJson.h"
#include "online/ServiceHeaders.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceConcreteLocation.h"

using namespace ScriptArgs;

namespace {

// Used when the call ends before its timeout argument.
constexpr int32_t kDefaultTimeout = 30;

// Tells the shared request code where one script function keeps each of its arguments. Positions
// are Lua's, counted from 1, which leaves 0 free to mean that the function has no such argument.
struct HttpCallShape
{
    int32_t mMethod;
    int mUrl, mCallback, mTimeout, mBody, mHeaders;
    int mServiceHeaderArgument; // 0: never
    // True suspends the calling script until the answer comes; false queues the request and lets
    // the script run on.
    bool mbWaits;
};

// Builds the request from the arguments and starts it. False (nothing started) without a URL.
bool SubmitScriptHttpRequest(lua_State* L, const HttpCallShape& shape)
{
    // The count is fixed before the header walk below pushes its own values onto the stack.
    const int count = lua_gettop(L);
    if (count < shape.mUrl || shape.mUrl == 0)
        return false;
    const String url = Str(L, shape.mUrl);
    // Each optional argument needs both a position in the shape and a call long enough to reach
    // it; otherwise its default stands.
    const String callback = shape.mCallback && count >= shape.mCallback ? Str(L, shape.mCallback) : String();
    int32_t timeout = kDefaultTimeout;
    if (shape.mTimeout && count >= shape.mTimeout)
        timeout = Int(L, shape.mTimeout);
    const String body = shape.mBody && count >= shape.mBody ? Str(L, shape.mBody) : String();
    HttpHeaderMap headers;
    // Anything but a table in the headers position is ignored, and the request goes out without
    // script headers.
    if (shape.mHeaders && count >= shape.mHeaders && lua_type(L, shape.mHeaders) == LUA_TTABLE)
    {
        // A nil key makes lua_next start at the table's first entry.
        lua_pushnil(L);
        while (lua_next(L, shape.mHeaders) != 0)
        {
            // Copies: converting the key in place would break the walk.
            lua_pushvalue(L, -2);
            // The stack top is now key, value, key copy, so -1 is the copy and -2 the value. Only
            // the original key must stay unconverted for lua_next.
            const String key = Str(L, -1);
            const String value = Str(L, -2);
            // Drops the key copy and the value, and leaves the original key on top for the next
            // lua_next.
            lua_pop(L, 2);
            // Keys that convert to the same text share one header, and the one visited last wins;
            // Lua gives no fixed order for the walk.
            headers[key] = value;
        }
    }
    // Presence alone counts: any value there, nil and false too.
    if (shape.mServiceHeaderArgument && count >= shape.mServiceHeaderArgument)
        AddServiceRequestHeaders(headers);
    lua_settop(L, 0);
    if (!shape.mbWaits)
    {
        // No sleep handler is involved here: the name of the script callback travels with the job.
        HttpRequestJob::Queue(
            new HttpRequestJob(url, callback, nullptr, nullptr, shape.mMethod, body, timeout, &headers));
        return true;
    }
    HttpGetSleepHandler* handler = new HttpGetSleepHandler(url, shape.mMethod, body, timeout, &headers);
    handler->Start();
    // Nothing here deletes the handler once it is passed on, and it must not be touched
    // afterwards.
    SetCurrentThreadSleepHandler(L, handler);
    return true;
}

// The script gets no return value, whether or not a request was started; a missing URL shows only
// on the console.
int RunAsync(lua_State* L, const HttpCallShape& shape)
{
    if (!SubmitScriptHttpRequest(L, shape))
        ConsolePrintf("Http request without a URL\n");
    lua_settop(L, 0);
    return 0;
}

// Returns nil when nothing was started or when there is no script thread to suspend. Otherwise it
// yields, and the script goes on once the handler is done.
int RunAndWait(lua_State* L, const HttpCallShape& shape)
{
    if (!SubmitScriptHttpRequest(L, shape))
    {
        ConsolePrintf("Http request without a URL\n");
        lua_settop(L, 0);
        lua_pushnil(L);
        return 1;
    }
    // This test follows the submission, so the request is already under way even when the script
    // gets nil here.
    if (!GetCurrentScriptThread(L))
    {
        // Not inside a script thread there is nothing to suspend: the handler went to the orphans.
        lua_pushnil(L);
        return 1;
    }
    // Lua requires a yield to be the return expression of a C function; no code may follow it
    // here.
    return lua_yield(L, 0);
}

// HttpGetAsync(url, callback, timeout, headers, service): the body position is 0, so a GET goes
// out with an empty body.
int HttpGetAsync(lua_State* L) { return RunAsync(L, {eHttpMethod_Get, 1, 2, 3, 0, 4, 5, false}); }
// HttpPostAsync(url, callback, timeout, body, headers, service): the body at 4 moves the last two
// arguments one place up from the GET form.
int HttpPostAsync(lua_State* L) { return RunAsync(L, {eHttpMethod_Post, 1, 2, 3, 4, 5, 6, false}); }
// HttpGetAndWait(url, timeout, headers, service): with no callback, everything after the URL moves
// one place down from HttpGetAsync.
int HttpGetAndWait(lua_State* L) { return RunAndWait(L, {eHttpMethod_Get, 1, 0, 2, 0, 3, 4, true}); }
// HttpPostAndWait(url, body, timeout, headers, service): here the body comes before the timeout,
// the reverse of HttpPostAsync.
int HttpPostAndWait(lua_State* L) { return RunAndWait(L, {eHttpMethod_Post, 1, 0, 3, 2, 4, 5, true}); }
// The four signed forms keep the argument order of their plain counterparts, but take no headers
// table and never add the service headers. Here arguments after the third are ignored.
int HttpSignedGetAsync(lua_State* L) { return RunAsync(L, {eHttpMethod_Get, 1, 2, 3, 0, 0, 0, false}); }
int HttpSignedPostAsync(lua_State* L) { return RunAsync(L, {eHttpMethod_Post, 1, 2, 3, 4, 0, 0, false}); }
int HttpSignedGetAndWait(lua_State* L) { return RunAndWait(L, {eHttpMethod_Get, 1, 0, 2, 0, 0, 0, true}); }
int HttpSignedPostAndWait(lua_State* L) { return RunAndWait(L, {eHttpMethod_Post, 1, 0, 3, 2, 0, 0, true}); }

// HttpToJson(value): the writer reads the value from stack index 1, so the stack is cleared only
// after the text is complete.
int HttpToJson(lua_State* L)
{
    ScriptJsonWriter writer;
    const String text = writer.Write(L, 1);
    lua_settop(L, 0);
    PushString(L, text);
    return 1;
}

// HttpParseJson(text): the parsed value, or nil with a console message. Missing and empty text are
// treated alike and never reach the reader.
int HttpParseJson(lua_State* L)
{
    const String text = lua_gettop(L) >= 1 ? Str(L, 1) : String();
    lua_settop(L, 0);
    if (text.empty())
    {
        ConsolePrintf("HttpParseJson: no text\n");
        lua_pushnil(L);
        return 1;
    }
    ScriptJsonReader reader(L);
    if (!reader.Read(text))
    {
        // Clears whatever the reader had pushed before it failed, so that the nil below is the
        // only value left.
        lua_settop(L, 0);
        ConsolePrintf("HttpParseJson: %s\n", reader.GetErrorText().c_str());
        lua_pushnil(L);
        return 1;
    }
    // On success the reader has left the value on the stack, and it is returned from there.
    return 1;
}

// UploadCachedObjectToServer(object[, name[, held]]): nothing is returned to the script; failures
// show only on the console.
int UploadCachedObjectToServer(lua_State* L)
{
    const int count = lua_gettop(L);
    HandleBase handle = ScriptManager::ToHandle(L, 1);
    const String name = count >= 2 ? Str(L, 2) : String();
    const bool held = count >= 3 && Bool(L, 3);
    lua_settop(L, 0);
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    // An object that cannot be had is reported by the CRC of its name and never reaches the
    // manager.
    if (!handle.GetObject())
    {
        ConsolePrintf("UploadCachedObjectToServer: no object %llu\n", (unsigned long long)handle.GetObjectName().GetCRC());
        return 0;
    }
    if (!manager || !manager->UploadCachedObject(handle, name, held, nullptr, 0))
        ConsolePrintf("UploadCachedObjectToServer: %llu not uploaded\n", (unsigned long long)handle.GetObjectName().GetCRC());
    return 0;
}

// UploadPendingObjectsToServer(): passes no completion callback, so the script is not told how the
// uploads end.
int UploadPendingObjectsToServer(lua_State* L)
{
    lua_settop(L, 0);
    if (NetworkResourceManager* manager = NetworkResourceManager::Get())
        manager->UploadPendingObjects(nullptr, nullptr);
    return 0;
}

// SerializeDownloadedObject(object, name): returns nothing; the reason for a failure goes to the
// console.
int SerializeDownloadedObject(lua_State* L)
{
    HandleBase handle = ScriptManager::ToHandle(L, 1);
    const String name = Str(L, 2);
    lua_settop(L, 0);
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    // This text is printed when there is no manager, because the call that could replace it is
    // then skipped.
    String why = "no network resource manager";
    if (!manager || !manager->SerializeDownloadedObject(handle, name, true, &why))
        ConsolePrintf("SerializeDownloadedObject: %s: %s\n", name.c_str(), why.c_str());
    return 0;
}

// DownloadDocumentRetrieve(name): the document's text, or nil when there is no manager or it
// cannot supply the document. An empty document comes back as an empty string, not nil.
int DownloadDocumentRetrieve(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    String text;
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    if (!manager || !manager->RetrieveDocument(text, name, true))
    {
        ConsolePrintf("DownloadDocumentRetrieve: %s\n", name.c_str());
        lua_pushnil(L);
        return 1;
    }
    PushString(L, text);
    return 1;
}

// Completion callback of DownloadDocumentsFromServer. It posts callback(true) when the error text
// is empty and callback(false, error) otherwise, so the script sees the second argument only on
// failure.
void OnDocumentsDownloaded(const std::set<NetworkResourceInfo*>&, const String& error, void* user)
{
    // The user pointer is the heap String with the callback's name. This function owns it and
    // deletes it at the end, so it must run only once per download.
    String* name = static_cast<String*>(user);
    if (!name)
        return;
    QueuedScriptCall* call = new QueuedScriptCall(*name);
    const bool ok = error.empty();
    call->AddArgument(&ok, GetMetaClassDescription<bool>());
    if (!ok)
        call->AddArgument(&error, GetMetaClassDescription<String>());
    PostScriptCall(call);
    delete name;
}

// DownloadDocumentsFromServer(callback, names): only the values of the names table count, not its
// keys, and the set drops duplicates.
int DownloadDocumentsFromServer(lua_State* L)
{
    const int count = lua_gettop(L);
    const String callback = Str(L, 1);
    std::set<String> names;
    if (count >= 2 && lua_type(L, 2) == LUA_TTABLE)
    {
        lua_pushnil(L);
        while (lua_next(L, 2) != 0)
        {
            // Converts a copy of the value. The pop of two then removes copy and value, and the
            // key stays for lua_next.
            lua_pushvalue(L, -1);
            names.insert(Str(L, -1));
            lua_pop(L, 2);
        }
    }
    lua_settop(L, 0);
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    if (!manager)
        return 0;
    // Without a callback name no completion is asked for. With one, a heap copy of the name goes
    // along, because the local string is gone by the time a later answer arrives.
    if (callback.empty())
        manager->DownloadDocuments(&names, nullptr, nullptr);
    else
        manager->DownloadDocuments(&names, &OnDocumentsDownloaded, new String(callback));
    return 0;
}

// Reads the downloaded document into a new property set and puts it where the address says:
// kept in the cache (pinned) for a cache address, else written to the address's place as well.
// What the cache held there before goes first. A document that does not read leaves the cache
// and the document as they were.
bool StoreDownloadedSet(NetworkResourceManager& manager, ObjectCache& cache, const String& document,
                        const ParsedResourceAddress& address)
{
    // Stays null for a cache address; further down that alone decides whether the set is also
    // saved.
    Ptr<ResourceConcreteLocation> location;
    if (address.mScheme != eResourceScheme_KrCache)
    {
        const ResourceAddress* parent = address.GetLocationAddress();
        location = parent ? ResourceConcreteLocation::FindByAddress(*parent) : nullptr;
        // The place is looked up before anything is created or dropped, so an unknown one costs
        // nothing and leaves the cache alone.
        if (!location)
        {
            NoteMissing("SaveDownloadedDocumentAsPropertySet", "place for", address.AsString());
            return false;
        }
    }
    MetaClassDescription* type = GetMetaClassDescription<PropertySet>();
    // Until the cache accepts the set, this function owns it, and each failure path must delete it
    // through the same type description.
    auto* set = static_cast<PropertySet*>(type->New());
    if (!set)
        return false;
    String objectName = address.GetResourceName();
    Meta::PerformOperation(set, type, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &objectName);
    // Reading comes before the old entry is dropped; in the other order, an unreadable document
    // would cost the cache its present object.
    if (!manager.LoadDownloadedPropertySet(*set, document, true))
    {
        ConsolePrintf("SaveDownloadedDocumentAsPropertySet: %s does not read as a property set\n", document.c_str());
        type->Delete(set);
        return false;
    }
    const ResourceAddress key = address.ToAddress();
    HandleBase old = cache.FindHandle(key);
    if (!old.IsEmpty())
    {
        // A cache entry can exist without a loaded object, so there is something to unload only
        // when the pointer is set.
        if (old.GetHandleObjectInfo()->GetObjectPointer())
            cache.UnloadHandle(old);
        // The old entry has to go before the new set is added below under the same key.
        cache.ReleaseHandle(old);
    }
    if (location)
    {
        // The stream itself is not used, only whether one could be created.
        const bool writable = location->CreateStream(objectName, eResourceStream_Write) != nullptr;
        HandleBase handle = cache.AddObject(key, set, type);
        if (handle.IsEmpty())
        {
            type->Delete(set);
            return false;
        }
        // A place that gives no write stream counts as success with the set in the cache alone; a
        // writable one succeeds only if the save does.
        return !writable || handle.Save();
    }
    HandleBase handle = cache.AddObject(key, set, type);
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    if (!info)
    {
        type->Delete(set);
        return false;
    }
    // This branch writes the set nowhere else, so purging it from the cache would lose it.
    info->SetNonPurgeable(true);
    return true;
}

// SaveDownloadedDocumentAsPropertySet(name, address): true only when the set was stored. An
// unusable address, a missing manager or cache, and a document that is not pending all give false
// and a console message.
int SaveDownloadedDocumentAsPropertySet(lua_State* L)
{
    const String name = Str(L, 1);
    const String addressText = Str(L, 2);
    const ParsedResourceAddress address(std::string_view(addressText.data(), addressText.size()), eResourceScheme_KrCache);
    lua_settop(L, 0);
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    ObjectCache* cache = ObjectCache::Get();
    bool result = false;
    if (address.IsEmpty() || address.mScheme == eResourceScheme_Locator)
        ConsolePrintf("SaveDownloadedDocumentAsPropertySet: no usable address\n");
    else if (!manager || !cache || !manager->IsPending(name, false))
        ConsolePrintf("SaveDownloadedDocumentAsPropertySet: %s\n", name.c_str());
    else
        result = StoreDownloadedSet(*manager, *cache, name, address);
    lua_pushboolean(L, result ? 1 : 0);
    return 1;
}

// Waits for the service's answer to one upload; the answer arrives on a pool thread.
class UploadWaitHandler : public ScriptSleepHandler
{
public:
    // Shared by the waiting handler and the upload callback, since either may finish first; the
    // last one to let go frees it.
    struct Outcome
    {
        // Set after mError is written and tested before it is read, so the waiting side never sees
        // a half-written text.
        std::atomic<bool> mbArrived{false};
        String mError;
    };

    explicit UploadWaitHandler(std::shared_ptr<Outcome> outcome) : mOutcome(std::move(outcome)) {}
    // Polls the flag without blocking, so the script stays suspended until an update finds the
    // answer.
    void Update() override
    {
        if (mOutcome->mbArrived.load())
            mbDone = true;
    }
    // The script receives true, nil after a successful upload and false, error after a failed one.
    void PushResults(lua_State* L) override
    {
        if (mOutcome->mError.empty())
        {
            lua_pushboolean(L, 1);
            lua_pushnil(L);
        }
        else
        {
            lua_pushboolean(L, 0);
            PushString(L, mOutcome->mError);
        }
    }

    // The user value is a pointer to a heap-allocated shared_ptr, because a shared_ptr itself does
    // not fit through a plain integer.
    static void OnUploaded(NetworkResourceInfo*, const String& error, uintptr_t user)
    {
        auto* box = reinterpret_cast<std::shared_ptr<Outcome>*>(user);
        (*box)->mError = error;
        (*box)->mbArrived.store(true);
        // Gives up the callback's share. If the handler is already gone, the outcome dies here
        // too.
        delete box;
    }

private:
    std::shared_ptr<Outcome> mOutcome;
};

// NetworkResourceUploadJSON(name, text[, wait]): returns nothing unless wait is true and the call
// comes from a script thread. Empty text or a missing manager also returns nothing, even with
// wait.
int NetworkResourceUploadJSON(lua_State* L)
{
    const int count = lua_gettop(L);
    const String name = Str(L, 1);
    size_t length = 0;
    const char* text = count >= 2 ? Text(L, 2, &length) : "";
    const bool wait = count >= 3 && Bool(L, 3);
    // Copies the text, because the Lua string may be collected once the stack is cleared.
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>(text, length);
    lua_settop(L, 0);
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    if (bytes->empty() || !manager)
        return 0;
    // The shared bytes are passed along with the pointer into them, so that the buffer can outlive
    // this function.
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol(name), eResourceScheme_Memory),
                                                bytes->data(), bytes->size(), bytes);
    if (!stream)
        return 0;
    if (!wait || !GetCurrentScriptThread(L))
    {
        manager->UploadJSON(stream, name, true, nullptr, 0);
        return 0;
    }
    auto outcome = std::make_shared<UploadWaitHandler::Outcome>();
    auto* box = new std::shared_ptr<UploadWaitHandler::Outcome>(outcome);
    // A refused upload is taken to mean that the callback will not run, so the box is deleted
    // here; otherwise OnUploaded deletes it.
    if (!manager->UploadJSON(stream, name, false, &UploadWaitHandler::OnUploaded, reinterpret_cast<uintptr_t>(box)))
    {
        delete box;
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "Upload Failed");
        return 2;
    }
    // An answer that arrives before this line is not lost: it waits in the outcome until the
    // handler's first update.
    SetCurrentThreadSleepHandler(L, new UploadWaitHandler(outcome));
    return lua_yield(L, 0);
}

const ScriptFunctionRegistration kNetworkFunctions[] = {
    {"HttpGetAsync", HttpGetAsync},
    {"HttpPostAsync", HttpPostAsync},
    {"HttpGetAndWait", HttpGetAndWait},
    {"HttpPostAndWait", HttpPostAndWait},
    {"HttpSignedGetAsync", HttpSignedGetAsync},
    {"HttpSignedPostAsync", HttpSignedPostAsync},
    {"HttpSignedGetAndWait", HttpSignedGetAndWait},
    {"HttpSignedPostAndWait", HttpSignedPostAndWait},
    {"HttpGetLastError", ReturnEmptyText},
    {"GetKestruneApplicationID", ReturnEmptyText},
    {"HttpToJson", HttpToJson},
    {"HttpParseJson", HttpParseJson},
    {"UploadCachedObjectToServer", UploadCachedObjectToServer},
    {"UploadPendingObjectsToServer", UploadPendingObjectsToServer},
    {"SerializeDownloadedObject", SerializeDownloadedObject},
    {"DownloadDocumentRetrieve", DownloadDocumentRetrieve},
    {"DownloadDocumentsFromServer", DownloadDocumentsFromServer},
    {"SaveDownloadedDocumentAsPropertySet", SaveDownloadedDocumentAsPropertySet},
    {"NetworkResourceUploadJSON", NetworkResourceUploadJSON},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiNetworkList, nullptr, kNetworkFunctions);
