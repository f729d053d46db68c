#pragma once
// Owns the single HTTP client for the engine's life, counts requests in flight and refuses new
// ones once shutdown began. Every web request of the engine goes through the wrappers here.
#include <cstdint>

#include "online/HttpClient.h"

class HttpClientService
{
public:
    static void Create();
    // Refuses new requests, waits until none is in flight, then frees the client.
    static void Destroy();
    static void BeginRequest();
    static void EndRequest();
    static bool Exists();
    static bool IsShuttingDown();
    static int32_t GetRequestsInFlight();
    // The client while requests may be made, else null.
    static HttpClient* GetClient();
    // Milliseconds between looks at the in-flight count during shutdown (tests shorten it).
    static void SetShutdownPollMilliseconds(uint32_t milliseconds);
};

// "Content-Type" and "Accept" as "application/json" unless the map has them.
void HttpSetDefaultJsonHeaders(HttpHeaderMap& headers);
// The entity tag between its double quotes, or empty.
String HttpGetETag(const HttpResponse& response);
bool HttpDownloadToResource(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                            int32_t expectedSize, HttpHeaderMap& headers, HttpResponse& response,
                            HttpProgressCallback progress, void* userData);
bool HttpUploadResource(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                        int32_t size, HttpHeaderMap& headers, HttpResponse& response, HttpProgressCallback progress,
                        void* userData);
bool HttpRequestString(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                       HttpHeaderMap& headers, HttpResponse& response);

class EngineFeatureLevel
{
public:
    // Engine initialise: the level becomes 5.
    static void Set();
    static int32_t Get();
};
