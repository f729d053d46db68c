/*
 * Keeps the engine's one HttpClient behind an atomic pointer and hands it to the request wrappers.
 * Each wrapper fills in headers, counts itself in flight, then asks for the client and returns
 * false when it gets none. Destroy works the other way round: it raises the shutdown flag, then
 * waits for the count to reach zero before it frees the client. That pairing holds only while
 * every user of the client counts itself before asking for it.
 */
#include "online/HttpClientService.h"

#include <atomic>

#include "core/Thread.h"
#include "platform/EngineFeature.h"

namespace
{
std::atomic<HttpClient*> spClient{nullptr};
std::atomic<int32_t> sInFlight{0};
std::atomic<bool> sbShuttingDown{false};
std::atomic<uint32_t> sPollMilliseconds{100};

// Counts a request in flight for its whole run, so shutdown never frees the client under it.
class RequestScope
{
public:
    RequestScope() { HttpClientService::BeginRequest(); }
    ~RequestScope() { HttpClientService::EndRequest(); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
};
} // namespace

void HttpClientService::Create()
{
    if (!spClient.load())
    {
        sInFlight.store(0);
        spClient.store(new HttpClient());
    }
    // Cleared before the shutdown flag, so no newly admitted request starts with aborting still
    // switched on. Both lines also run when a client already exists, which is then kept.
    HttpClient::SetAbortFileTransfers(false);
    sbShuttingDown.store(false);
}

void HttpClientService::Destroy()
{
    HttpClient* client = spClient.load();
    if (!client)
        return;
    // Must come before the count is read: a request that counts itself after the wait has ended
    // then gets null from GetClient instead of a client about to be deleted.
    sbShuttingDown.store(true);
    // Running downloads and uploads give up at their next progress report.
    HttpClient::SetAbortFileTransfers(true);
    while (sInFlight.load() > 0)
        Thread::Sleep(sPollMilliseconds.load());
    spClient.store(nullptr);
    delete client;
}

void HttpClientService::BeginRequest()
{
    sInFlight.fetch_add(1);
}

void HttpClientService::EndRequest()
{
    sInFlight.fetch_sub(1);
}

bool HttpClientService::Exists()
{
    return spClient.load() != nullptr;
}

bool HttpClientService::IsShuttingDown()
{
    return sbShuttingDown.load();
}

int32_t HttpClientService::GetRequestsInFlight()
{
    return sInFlight.load();
}

HttpClient* HttpClientService::GetClient()
{
    // While Destroy waits, the pointer is still set and Exists() is true, yet new callers already
    // get null here.
    return sbShuttingDown.load() ? nullptr : spClient.load();
}

void HttpClientService::SetShutdownPollMilliseconds(uint32_t milliseconds)
{
    // Zero becomes 1, so the shutdown loop sleeps between looks.
    sPollMilliseconds.store(milliseconds ? milliseconds : 1);
}

void HttpSetDefaultJsonHeaders(HttpHeaderMap& headers)
{
    if (!headers.Find(String("Content-Type")))
        headers["Content-Type"] = "application/json";
    if (!headers.Find(String("Accept")))
        headers["Accept"] = "application/json";
}

String HttpGetETag(const HttpResponse& response)
{
    const String* value = const_cast<HttpHeaderMap&>(response.mHeaders).Find(String("ETag"));
    if (!value)
        return String();
    String text = *value;
    text.Trim();
    // "\"abc\"" has size 5 and yields the 3 characters from index 1, "abc". A weak tag such as
    // W/"abc" does not start with a quote and yields an empty string.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.Substring(1, text.size() - 2);
    return String();
}

bool HttpDownloadToResource(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                            int32_t expectedSize, HttpHeaderMap& headers, HttpResponse& response,
                            HttpProgressCallback progress, void* userData)
{
    headers["Content-Type"] = "application/octet-stream";
    headers["Accept"] = "application/octet-stream";
    // Adds nothing here, as both names were just set over whatever the caller had. An upload sets
    // only the content type, so there this call can still supply "Accept".
    HttpSetDefaultJsonHeaders(headers);
    // Declared before GetClient is called and alive until the return value is ready, so the client
    // outlasts the whole transfer.
    RequestScope scope;
    HttpClient* client = HttpClientService::GetClient();
    if (!client)
        return false;
    return client->HttpFileRequest(url, location, name, expectedSize, headers, response, progress, userData);
}

bool HttpUploadResource(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                        int32_t size, HttpHeaderMap& headers, HttpResponse& response, HttpProgressCallback progress,
                        void* userData)
{
    headers["Content-Type"] = "application/octet-stream";
    HttpSetDefaultJsonHeaders(headers);
    RequestScope scope;
    HttpClient* client = HttpClientService::GetClient();
    if (!client)
        return false;
    return client->HttpFilePush(url, location, name, size, headers, response, progress, userData);
}

bool HttpRequestString(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                       HttpHeaderMap& headers, HttpResponse& response)
{
    HttpSetDefaultJsonHeaders(headers);
    RequestScope scope;
    HttpClient* client = HttpClientService::GetClient();
    if (!client)
        return false;
    return client->HttpFetchString(url, method, body, timeoutSeconds, headers, response);
}

void EngineFeatureLevel::Set()
{
    SetEngineFeatureLevel(5);
}

int32_t EngineFeatureLevel::Get()
{
    return GetEngineFeatureLevel();
}
