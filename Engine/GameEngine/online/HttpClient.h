#pragma once
// The engine's only way to talk HTTP(S): blocking requests over libcurl on the calling thread.
// Peers are verified (system CAs, or the file named by "KESTRUNE_CA_FILE"), TLS 1.2 or later.
#include <cstdint>
#include <map>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"

class ResourceConcreteLocation;

// Header names compare without regard to letter case, as HTTP has them.
using HttpHeaderMap = Map<String, String, StringCompareCaseInsensitive>;

struct HttpResponse
{
    String mBody;
    String mError; // empty on success
    int32_t mStatus = 0;
    HttpHeaderMap mHeaders;
};

// True aborts the transfer.
using HttpProgressCallback = bool (*)(void* userData, int64_t now, int64_t total);

enum HttpMethod : int32_t
{
    eHttpMethod_Get = 1,
    eHttpMethod_Post = 2,
    eHttpMethod_Put = 3,
};

// What one finished request leaves in the event log.
struct HttpEventRecord
{
    enum Kind : int32_t
    {
        eFileRequest,
        eFilePush,
        eFetchString,
    };
    Kind mKind = eFetchString;
    uint64_t mUrlCrc = 0;  // the URL as a Symbol: the text itself never reaches a log
    uint64_t mNameCrc = 0; // the resource name as a Symbol (file transfers)
    int32_t mMethod = 0;
    int64_t mElapsedSeconds = 0;
    bool mbCurlError = false;
    int64_t mCode = 0; // the libcurl error number or the response code
};

// The event logs plug their recorder in; none records nothing.
using HttpEventRecorder = void (*)(const HttpEventRecord& record);
void SetHttpEventRecorder(HttpEventRecorder recorder);

// Feeds raw header lines (each ending "\n") to a collector over the map, as libcurl would; for
// tests and the fuzz target.
void HttpCollectHeaderBytes(HttpHeaderMap& target, const char* data, size_t size);

class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void* AcquireHandle(bool forceNew);
    void ReleaseHandle(void* handle, bool destroy);

    // Downloads into the named resource, resuming a shorter stored one (expected size not 0);
    // true when the resource holds the whole content, its MD5 in mBody.
    bool HttpFileRequest(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                         int32_t expectedSize, const HttpHeaderMap& headers, HttpResponse& response,
                         HttpProgressCallback progress, void* userData);
    // Uploads the named resource as the body; its MD5 in mBody on success.
    bool HttpFilePush(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                      int32_t size, const HttpHeaderMap& headers, HttpResponse& response,
                      HttpProgressCallback progress, void* userData);
    // GET (any other method number), POST (2) or PUT (3); true when a response text arrived.
    bool HttpFetchString(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                         const HttpHeaderMap& headers, HttpResponse& response);

    int32_t GetPooledHandleCount();

    // File transfers give up below 5 bytes/s over this many seconds (10; tests shorten it).
    static void SetLowSpeedSeconds(int32_t seconds);
    // Consulted by every transfer's progress: once set, running file transfers abort.
    static void SetAbortFileTransfers(bool abort);

private:
    void* NewPooledHandle();

    CriticalSection mLock;
    std::map<void*, bool> mHandles; // handle -> in use, in address order
};
