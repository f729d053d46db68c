#pragma once
// Requests that run on the default thread pool (index 0): jobs that call a completion on the
// pool thread and may post a script call, and sleep handlers a waiting script thread holds.
#include <cstdint>

#include "core/ThreadEvent.h"
#include "online/HttpClient.h"
#include "script/ScriptThread.h"

struct HttpRequest
{
    // The headers are copied only for a non-empty URL.
    HttpRequest(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                const HttpHeaderMap* headers);

    // False when the client is missing or shutting down (the response is then untouched).
    bool Perform();
    // With an item key in the answer, the body becomes the first document's content.
    void ResolveDocument();

    String mUrl;
    int32_t mMethod;
    String mBody;
    HttpHeaderMap mHeaders;
    int32_t mTimeout;
    HttpResponse mResponse;
};

class HttpRequestJob
{
public:
    using Completion = void (*)(HttpRequestJob* job, void* userData);

    // Counts one request in flight until the job is destroyed.
    HttpRequestJob(const String& url, const String& scriptFunction, Completion completion, void* userData,
                   int32_t method, const String& body, int32_t timeoutSeconds, const HttpHeaderMap* headers);
    ~HttpRequestJob();
    HttpRequestJob(const HttpRequestJob&) = delete;
    HttpRequestJob& operator=(const HttpRequestJob&) = delete;

    // The pool function: performs, completes, posts the script call, deletes the job.
    static void Run(void* job);
    // Queues the job on pool 0; without a pool it runs here and now.
    static void Queue(HttpRequestJob* job);

    HttpRequest mRequest;
    Completion mpCompletion;
    void* mpUserData;
    String mScriptFunction;
};

// A sleep handler whose work runs on an engine thread pool; done once the work has finished.
class ScriptSleepHandlerThreaded : public ScriptSleepHandler
{
public:
    explicit ScriptSleepHandlerThreaded(int32_t poolIndex);
    ~ScriptSleepHandlerThreaded() override;
    void Update() override;
    virtual void Start();
    virtual void Work() = 0;

    // Blocks until the work has finished (shutdown and tests).
    void WaitForWork();

private:
    static void RunWork(void* handler);

    int32_t mPoolIndex;
    ThreadEvent mCompletion;
};

class HttpGetSleepHandler : public ScriptSleepHandlerThreaded
{
public:
    HttpGetSleepHandler(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                        const HttpHeaderMap* headers);
    void PushResults(lua_State* L) override;
    void Start() override;
    void Work() override;

    HttpRequest mRequest;
};
